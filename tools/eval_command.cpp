#include <ostream>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// tessel eval [--type] EXPRESSION: the value of a constant expression,
// parsed and verified as a filter expression is (language 0, no table, so
// no columns), in the engine's fixed text form. With --type its data type
// name comes first, on a line of its own.
int RunEval(const TCommandLine& line, const TToolStreams& streams) {
  const bool showType = line.Has("--type");
  const std::string* expression = &line.Operands()[0];
  std::ostream& out = streams.out;

  const std::string context = "filter expression";
  TExpressionParser parser;
  parser.ErrorCode = TESSEL_INVALIDFILTER;
  parser.Context = context;
  parser.SetExpression(*expression);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression1(pmAllowExtPredicates);
  // A filter ignores text after its expression; here it would only hide a
  // mistake, so it is refused.
  if (!parser.CheckToken(tkEnd)) {
    parser.RaiseParseError("Unknown or unexpected symbol '" + parser.TokenAsString() +
                           "' found in " + context);
  }
  VerifyExpressionToken(TESSEL_INVALIDFILTER, {}, {}, true, true, nullptr, nullptr, nullptr,
                        root.get(), context);
  const TExpTokenPtr result = EvaluateExpressionToken(root.get(), nullptr, nullptr, 0, 0, nullptr);
  if (showType) {
    out << (result->DataType == dtNone ? "null"
                                       : GetDataTypeName(result->DataType, result->SubType))
        << "\n";
  }
  out << ExpressionValueToText(*result) << "\n";
  return 0;
}

}  // namespace

const TToolCommand& EvalCommand() {
  static const TToolCommand command{
      {"eval", "EXPRESSION", "evaluate a constant expression and print its value",
       "The expression is one operand (quote it); NULL prints as NULL. An expression\n"
       "that starts with \"--\" follows \"--\".\n",
       {{"--type", "", "print the result's data type name first, on a line of its own"}},
       1, 1},
      RunEval};
  return command;
}

}  // namespace tessel::tool
