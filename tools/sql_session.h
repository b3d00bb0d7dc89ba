// One database opened for SQL, with the settings of the sql command, that
// runs statements one at a time and writes their results.
#pragma once

#include <ostream>
#include <string>

#include "tools/sql_output.h"
#include "tools/sql_parameters.h"
#include "tools/sql_script.h"
#include "tools/table_access.h"

namespace tessel::tool {

struct TSqlSettings {
  TOutputMode mode = TOutputMode::omCsv;
  bool verbose = false;  // row counts on standard error
  bool timer = false;    // each statement's time on standard error
};

class TSqlSession {
 public:
  // Opens the database directory `directory` in the current engine session,
  // or the in-memory database when `memory` (then `directory` is unused).
  TSqlSession(const std::string& directory, bool memory) : database_(directory, memory) {}

  TDataDirectory& Database() const { return database_.Database(); }

  TSqlSettings settings;
  // Values for the "?" of every statement that has them.
  TSqlParameters parameters;

  // Runs every statement of `script` in order. A failing statement raises
  // THintedFailure (the engine's message, and where in the script it is);
  // the statements before it stay done.
  void RunScript(const std::string& script, std::ostream& out, std::ostream& err);

  // Runs one statement: a SELECT's result goes to `out` (after an empty
  // line when an earlier result was written), counts and times to `err`.
  void RunStatement(const TScriptStatement& statement, std::ostream& out, std::ostream& err);

  // The next result starts without an empty line before it.
  void StartNewOutput() { resultsWritten_ = false; }

 private:
  TOpenDatabase database_;
  bool resultsWritten_ = false;
};

}  // namespace tessel::tool
