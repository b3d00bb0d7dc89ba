// Cutting SQL text into its statements, with the engine's own scanner, so
// that a ";" inside a quoted string, a bracketed name or a comment is never
// taken for the end of a statement.
#pragma once

#include <string>
#include <vector>

namespace tessel::tool {

struct TScriptStatement {
  std::string text;  // from the statement's first token to its ";" (kept)
  size_t line = 1;   // line and column of the script at which it starts
  size_t column = 1;
};

// The statements of `script` in order, blanks and empty statements (";;")
// dropped. Text the scanner cannot read (an unterminated string or comment)
// is kept as one last statement, so the engine reports it.
std::vector<TScriptStatement> SplitStatements(const std::string& script);

// The text holds at least one statement ended by ";" and nothing after the
// last ";" but blanks: the shell then runs it. Text in an open string or
// comment is never complete.
bool EndsWithCompleteStatement(const std::string& text);

}  // namespace tessel::tool
