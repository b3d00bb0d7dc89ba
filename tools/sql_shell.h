// The statements and dot-commands of `tessel sql` read line by line: from
// a terminal as an interactive shell (prompts, line editing and history),
// or from any other input as one script.
//
// A line that starts with "." while no statement is open is a
// dot-command; any other line is added to the open statement, which runs
// once it ends with ";".
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "tools/sql_session.h"

namespace tessel::tool {

class TSqlShell {
 public:
  TSqlShell(TSqlSession& session, std::ostream& out, std::ostream& err)
      : session_(session), out_(out), err_(err) {}

  // Runs what `in` holds. The first failure raises (the statements before
  // it stay done); .quit ends early.
  void RunInput(std::istream& in);

  // The interactive shell on the terminal: a failure prints its message
  // and the shell goes on, until .quit or the end of input (Ctrl-D).
  void RunInteractive();

 private:
  // One line; false after .quit.
  bool AddLine(const std::string& line, std::string& pending);
  // What remains in `pending` at the end of the input runs as it is.
  void Finish(std::string& pending);
  // Runs the lines of `in` with a statement buffer of their own.
  bool RunLines(std::istream& in);
  // One dot-command; false for .quit.
  bool DotCommand(const std::string& line);
  void Import(const std::string& file, const std::string& table);
  void Export(const std::string& table, const std::string& file);
  void ReportFailure();

  TSqlSession& session_;
  std::ostream& out_;
  std::ostream& err_;
  int readDepth_ = 0;
};

}  // namespace tessel::tool
