// Feeds arbitrary bytes to the expression parser and to both packed-form
// decoders. Every input must end in a tree or an engine error, never a crash,
// a hang or an out-of-bounds access; and what does come out must hold:
//   - a parsed tree survives both packed forms unchanged;
//   - decoded bytes pack back to exactly the same bytes.
// The first byte chooses the modifiers of the parse; the rest is the text
// and, at the same time, the packed data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/support/exp_token.h"
#include "engine/support/expression_parser.h"

namespace {

// Parameters are kept; a sub-select is a column and a table, parsed with the
// same parser, as the SQL statement does it.
class TFuzzStatement : public tessel::TExpressionParserOwner {
 public:
  void AddParameterToken(tessel::TExpToken*) override {}
  tessel::TDataQuery* ParseSubSelect(tessel::TExpressionParser& parser) override {
    parser.NextToken();
    parser.NextToken();
    if (parser.CheckTokenSymbol("WHERE")) {
      parser.NextToken();
      tessel::TExpTokenPtr condition =
          parser.ParseExpression1(tessel::pmAllowExtPredicates | tessel::pmAllowSubSelects);
    }
    return nullptr;
  }
};

// Clears what the packed forms do not carry.
void ClearUnpacked(tessel::TExpToken* n) {
  if (n == nullptr) return;
  n->TableName.clear();
  n->IsParameter = false;
  ClearUnpacked(n->Left);
  ClearUnpacked(n->Right);
  for (tessel::TExpToken* a : n->Arguments) ClearUnpacked(a);
}

void CheckRoundTrips(tessel::TExpToken* root) {
  ClearUnpacked(root);
  std::vector<uint8_t> packed;
  tessel::PackExpressionTokens(root, packed);
  tessel::TExpTokenPtr back = tessel::UnpackExpressionTokens(packed.data(), packed.size());
  if (!tessel::CompareExpressionTokens(root, back.get())) std::abort();

  tessel::TExpTokenPtr old = tessel::CopyExpressionTokens(root);
  try {
    tessel::ConvertToOldExpressionTokens(old.get());
    tessel::OldPackExpressionTokens(old.get(), packed);
  } catch (const tessel::ETesselEngineError&) {
    return;  // a tree the old form cannot carry
  }
  back = tessel::OldUnpackExpressionTokens(packed.data(), packed.size());
  tessel::ConvertFromOldExpressionTokens(back.get());
  if (!tessel::CompareExpressionTokens(root, back.get())) std::abort();
}

void ParseText(const uint8_t* data, size_t size) {
  if (size == 0) return;
  TFuzzStatement statement;
  tessel::TExpressionParser parser(&statement);
  parser.Context = "filter expression";
  parser.SetExpression(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    parser.NextToken();
    tessel::TExpTokenPtr root = parser.ParseExpression1(data[0] & 0x1F);
    CheckRoundTrips(root.get());
    // Data types parse at the token after the expression.
    tessel::TExpTokenPtr node = tessel::GetNewExpTokenInstance();
    parser.ParseDataTypeExpression(*node, data[0] & 0x1F, (data[0] & 0x20) != 0);
  } catch (const tessel::ETesselEngineError&) {
  }
}

void DecodeBytes(const uint8_t* data, size_t size, bool old) {
  try {
    tessel::TExpTokenPtr root = old ? tessel::OldUnpackExpressionTokens(data, size)
                                    : tessel::UnpackExpressionTokens(data, size);
    if (root == nullptr) return;
    std::vector<uint8_t> again;
    if (old) {
      tessel::OldPackExpressionTokens(root.get(), again);
    } else {
      tessel::PackExpressionTokens(root.get(), again);
    }
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    tessel::TExpTokenPtr copy = tessel::CopyExpressionTokens(root.get());
    if (old) tessel::ConvertFromOldExpressionTokens(root.get());
    (void)tessel::GetFieldToken(root.get());
  } catch (const tessel::ETesselEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseText(data, size);
  DecodeBytes(data, size, false);
  DecodeBytes(data, size, true);
  // Spare nodes would look like allocations that outlive the input, and make
  // the fuzzer search for leaks after every run.
  tessel::ExpTokenStack().Clear();
  return 0;
}
