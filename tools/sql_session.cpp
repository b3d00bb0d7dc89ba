/*
 * Runs SQL statements against the session's open database and reports on them. RunScript cuts the
 * script up and passes each statement to RunStatement, which prepares it, checks the parameters,
 * executes it, and writes a SELECT's rows to one stream and counts and times to the other. An
 * engine error that carries a position is turned into a failure naming the place in the whole
 * script, and its exception ends the script there.
 */
#include "tools/sql_session.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// "line 2, column 8": the place of `offset` within `statement` of a
// script, counted in the script.
std::string PlaceInScript(const TScriptStatement& statement, size_t offset) {
  size_t line = statement.line;
  size_t column = statement.column;
  for (size_t i = 0; i < offset && i < statement.text.size(); ++i) {
    if (statement.text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string Rows(int64_t count) { return std::to_string(count) + (count == 1 ? " row" : " rows"); }

}  // namespace

void TSqlSession::RunScript(const std::string& script, std::ostream& out, std::ostream& err) {
  for (const TScriptStatement& statement : SplitStatements(script)) RunStatement(statement, out, err);
}

void TSqlSession::RunStatement(const TScriptStatement& statement, std::ostream& out,
                               std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  // Declared outside the try block because the handler reads its ErrorPosition.
  TQueryStatement query(Database());
  try {
    query.PrepareStatement(statement.text);
    TDataCursor* result = nullptr;
    // A statement without placeholders is given no values, so a script may mix both kinds. Values
    // beyond what a statement needs are accepted; too few raise the error below.
    const uint16_t count =
        query.ParameterCount > 0 ? parameters.Count() : static_cast<uint16_t>(0);
    if (query.ParameterCount > count) {
      RaiseError(TESSEL_SQLPARSE, {}, {}, {}, {}, {}, {},
                 "The statement has " + std::to_string(query.ParameterCount) +
                     " parameters and --param gives values for " + std::to_string(count));
    }
    query.ExecuteStatement(result, count, false, parameters.Buffer(), count,
                           parameters.Definitions());
    if (query.StatementType == skSelect && result != nullptr) {
      // The empty line between results uses the line ending of the output mode. The flag lasts
      // from statement to statement until StartNewOutput clears it.
      if (resultsWritten_) out << (settings.mode == TOutputMode::omCsv ? "\r\n" : "\n");
      const int64_t rows = WriteResult(*result, settings.mode, out);
      out.flush();
      resultsWritten_ = true;
      if (settings.verbose) err << Rows(rows) << "\n";
    } else if (settings.verbose) {
      err << InternalStatementTypeToString(query.StatementType) << ": " << Rows(query.RowsAffected)
          << "\n";
    }
  } catch (const ETesselEngineError& e) {
    // A negative position means that no place is known, so the error goes on unchanged.
    if (query.ErrorPosition < 0) throw;
    throw THintedFailure{e.Message(), "at " + PlaceInScript(statement, static_cast<size_t>(query.ErrorPosition))};
  }
  // Reached only when the statement succeeded. The time covers preparing, executing and writing
  // the rows.
  if (settings.timer) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds.count());
    err << "Time: " << text << " s\n";
  }
}

}  // namespace tessel::tool
