#include "tools/sql_script.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/support/expression_parser.h"

namespace tessel::tool {
namespace {

struct TScan {
  std::vector<size_t> ends;     // offset just after each ";"
  std::vector<size_t> starts;   // offset of the first token after each ";" (or the start)
  bool unreadable = false;      // the scanner stopped at an open literal or comment
  size_t unreadableFrom = 0;    // start of the statement in which it stopped
  bool tokensAfterLast = false; // tokens follow the last ";"
};

TScan Scan(const std::string& text) {
  TScan scan;
  TExpressionParser parser;
  parser.SetExpression(text);
  bool inStatement = false;
  size_t statementStart = 0;
  try {
    for (;;) {
      const uint8_t kind = parser.NextToken();
      if (kind == tkEnd) break;
      const size_t position = static_cast<size_t>(parser.GetCurPos());
      if (kind == ';') {
        if (inStatement) {
          scan.starts.push_back(statementStart);
          scan.ends.push_back(position + 1);
        }
        inStatement = false;
      } else if (!inStatement) {
        inStatement = true;
        statementStart = position;
      }
    }
  } catch (const ETesselEngineError&) {
    scan.unreadable = true;
    if (!inStatement) {
      // The open literal is the first token of its statement: it starts
      // after the blanks that follow the last ";".
      statementStart = scan.ends.empty() ? 0 : scan.ends.back();
      while (statementStart < text.size() &&
             (text[statementStart] == ' ' || text[statementStart] == '\t' ||
              text[statementStart] == '\r' || text[statementStart] == '\n')) {
        ++statementStart;
      }
      inStatement = true;
    }
    scan.unreadableFrom = statementStart;
  }
  if (inStatement && !scan.unreadable) {
    scan.tokensAfterLast = true;
    scan.unreadableFrom = statementStart;
  }
  return scan;
}

TScriptStatement StatementAt(const std::string& script, size_t start, size_t end) {
  TScriptStatement statement;
  statement.text = script.substr(start, end - start);
  statement.line = 1 + static_cast<size_t>(std::count(script.begin(), script.begin() + start, '\n'));
  const size_t lineStart = script.rfind('\n', start == 0 ? 0 : start - 1);
  statement.column = lineStart == std::string::npos || start == 0 ? start + 1 : start - lineStart;
  return statement;
}

}  // namespace

std::vector<TScriptStatement> SplitStatements(const std::string& script) {
  const TScan scan = Scan(script);
  std::vector<TScriptStatement> statements;
  for (size_t i = 0; i < scan.ends.size(); ++i) {
    statements.push_back(StatementAt(script, scan.starts[i], scan.ends[i]));
  }
  if (scan.unreadable || scan.tokensAfterLast) {
    statements.push_back(StatementAt(script, scan.unreadableFrom, script.size()));
  }
  return statements;
}

bool EndsWithCompleteStatement(const std::string& text) {
  const TScan scan = Scan(text);
  return !scan.ends.empty() && !scan.unreadable && !scan.tokensAfterLast;
}

}  // namespace tessel::tool
