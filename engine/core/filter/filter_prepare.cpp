// Preparing a filter text into the tree a filter keeps.

#include "engine/core/filter/filter_prepare.h"

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"

namespace tessel {

namespace {

constexpr const char* FILTER_CONTEXT = "filter expression";

// A range test, so it depends on the comparison operators sitting together in the enum from eoEQ
// to eoLE with no other operator between them.
bool IsComparison(uint8_t op) { return op >= eoEQ && op <= eoLE; }

bool IsComparisonNode(const TExpToken* node) {
  return node != nullptr && (node->NodeClass == enBINARY || node->NodeClass == enCOMPARE) &&
         IsComparison(node->Operator);
}

// The operator to use once the operands change places, which is not its negation: 5 < x becomes x
// > 5, not x >= 5. Operators that read the same both ways, = and <>, fall through unchanged.
uint8_t Mirror(uint8_t op) {
  switch (op) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return op;
  }
}

// Swaps only when the left side has no field and the right side has one, so 10 < Qty becomes Qty >
// 10. A comparison between two fields or between two constants keeps its order. Operands and
// operator have to change together, or the condition changes its meaning.
void NormalizeComparison(TExpToken* node) {
  if (!IsComparisonNode(node) || node->Left == nullptr || node->Right == nullptr) return;
  if (ContainsFields(node->Left) || !ContainsFields(node->Right)) return;
  std::swap(node->Left, node->Right);
  node->Operator = static_cast<TExpOperator>(Mirror(node->Operator));
}

// Comparisons at the root, or under a root NOT, get the column on the left.
void NormalizeFilter(TExpToken* root) {
  // Comparisons below AND or OR are not reached from here, which is why PrepareComparison later
  // accepts the constant on either side.
  if (root == nullptr) return;
  if (root->NodeClass == enUNARY && root->Operator == eoNOT) {
    NormalizeComparison(root->Left);
  } else {
    NormalizeComparison(root);
  }
}

bool IsCaseFunction(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFUNC &&
         (node->Operator == eoUPPER || node->Operator == eoLOWER) &&
         node->GetArgumentCount() == 1;
}

// UPPER(column) against UPPER(constant), or LOWER against LOWER.
bool CaseFunctionPair(const TExpToken* column, const TExpToken* constant) {
  // Both sides must still be calls, so this has to be asked before Fold turns UPPER('abc') into a
  // plain constant.
  return IsCaseFunction(column) && IsCaseFunction(constant) &&
         column->Operator == constant->Operator && ContainsFields(column) &&
         !ContainsFields(constant);
}

// True for a constant as well, since Fold also converts literals to the column's type. Parameters
// are refused at any depth, so their values are not frozen into the prepared tree.
bool Foldable(const TExpToken* node) {
  if (node == nullptr || ContainsFields(node) || ContainsAggregates(node)) return false;
  if (node->NodeClass == enTUPLE || node->IsParameter) return false;
  // A tree holding a sub-select is left to its query.
  bool plain = true;
  std::vector<const TExpToken*> stack{node};
  while (!stack.empty()) {
    const TExpToken* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->NodeClass == enTUPLE || n->IsParameter) plain = false;
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (const TExpToken* a : n->Arguments) stack.push_back(a);
  }
  return plain;
}

// The column side a constant is converted to: a column, or UPPER / LOWER
// of one.
const TExpToken* ColumnSide(const TExpToken* node) {
  if (node == nullptr) return nullptr;
  if (node->NodeClass == enFIELD) return node;
  // The call itself is returned, not the column inside it, so a constant is converted to the type
  // of the call's result.
  if (IsCaseFunction(node) && node->GetArgumentExpToken(0) != nullptr &&
      node->GetArgumentExpToken(0)->NodeClass == enFIELD) {
    return node;
  }
  return nullptr;
}

bool IsStringConstant(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enCONST && !node->IsNull &&
         !node->IsParameter && node->DataType == dtString;
}

class TFilterPreparer {
 public:
  TFilterPreparer(uint16_t language, uint16_t sort, const TFilterOptions& options)
      : language_(language), sort_(sort), options_(options) {}

  // Works from the leaves up, and a node folds its operands but never itself. UPPER('abc')
  // therefore survives its own visit and is still a call when the comparison above it looks for a
  // case function pair. Operands of AND and OR are left unfolded.
  void Prepare(TExpToken* node) {
    if (node == nullptr) return;
    Prepare(node->Left);
    Prepare(node->Right);
    for (TExpToken* argument : node->Arguments) Prepare(argument);
    if (IsComparisonNode(node) && node->Left != nullptr && node->Right != nullptr) {
      PrepareComparison(*node);
    } else if (node->NodeClass == enEXTBINARY) {
      PrepareExtended(*node);
    } else if (node->NodeClass == enBINARY || node->NodeClass == enFUNC) {
      if (node->NodeClass == enBINARY && (node->Operator == eoAND || node->Operator == eoOR)) {
        return;
      }
      if (ContainsAggregates(node)) return;
      Fold(node->Left, nullptr);
      Fold(node->Right, nullptr);
      if (node->NodeClass == enFUNC && node->Operator != eoCAST) {
        for (TExpToken*& argument : node->Arguments) {
          if (argument != nullptr && argument->NodeClass != enCONST) Fold(argument, nullptr);
        }
      }
    }
  }

 private:
  // Computes a column-free operand once (converted to the type of
  // `column`, when given). An operand that computes to NULL stays as it
  // is: as a NULL literal it would turn "x <> ..." into IS NOT NULL.
  void Fold(TExpToken*& node, const TExpToken* column) {
    if (!Foldable(node)) return;
    // This first evaluation only tests for NULL and its value is dropped; EvaluateConstant does
    // the actual conversion. A literal skips the test, so a NULL written in the filter text still
    // goes through.
    if (node->NodeClass != enCONST) {
      const TExpTokenPtr value =
          EvaluateExpressionToken(node, nullptr, nullptr, sort_, language_, nullptr);
      if (value->IsNull) return;
    }
    EvaluateConstant(node, column, language_, sort_);
  }

  void PrepareComparison(TExpToken& node) {
    if (CaseFunctionPair(node.Left, node.Right) || CaseFunctionPair(node.Right, node.Left)) {
      node.CaseInsensitive = true;
    }
    // After the right side is folded to a constant, ColumnSide gives null for it, so the left side
    // is then folded without a target type. With the constant on the left, the second call does
    // the conversion instead.
    Fold(node.Right, ColumnSide(node.Left));
    Fold(node.Left, ColumnSide(node.Right));
    // Ordering comparisons stop here: they may have been marked CaseInsensitive above, but a
    // trailing * in their constant stays ordinary text.
    if (node.Operator != eoEQ && node.Operator != eoNE) return;
    TExpToken* constant = IsStringConstant(node.Right) ? node.Right
                          : IsStringConstant(node.Left) ? node.Left
                                                        : nullptr;
    if (constant == nullptr) return;
    const TExpToken* other = constant == node.Right ? node.Left : node.Right;
    if (!ContainsFields(other) || !IsTextDataType(other->DataType, other->SubType)) return;
    const std::string text = GetExpString(*constant);
    const bool wildcard = EndsWithWildCard(text, '*');
    // With neither a wildcard nor the case option, the node stays an ordinary comparison.
    if (!options_.CaseInsensitive && !wildcard) return;
    node.NodeClass = enCOMPARE;
    node.CaseInsensitive = node.CaseInsensitive || options_.CaseInsensitive;
    node.PartialLength = 0;
    // Name = 'Sm*' becomes a comparison with 'Sm' and PartialLength 2. Under NoPartialCompare the
    // constant keeps its *, and PartialLength 0 makes the whole value count.
    if (wildcard && !options_.NoPartialCompare) {
      const std::string prefix = text.substr(0, text.find('*'));
      SetExpString(*constant, prefix);
      node.PartialLength = static_cast<int32_t>(prefix.size());
    }
  }

  void PrepareExtended(TExpToken& node) {
    const uint8_t op = node.Operator;
    if (node.GetArgumentCount() < 2) return;
    TExpToken* x = node.Arguments[0];
    if (op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN) {
      // One unmatched value is enough to keep the mark off: UPPER(Name) IN (UPPER('a'), 'B') is
      // not marked, since the mark would apply to 'B' too.
      bool allCase = IsCaseFunction(x) && ContainsFields(x);
      for (int32_t i = 1; i < node.GetArgumentCount(); ++i) {
        if (!CaseFunctionPair(x, node.Arguments[static_cast<size_t>(i)])) allCase = false;
      }
      if (allCase) node.CaseInsensitive = true;
    } else if (op == eoLIKE || op == eoNOTLIKE) {
      if (CaseFunctionPair(x, node.Arguments[1])) node.CaseInsensitive = true;
    } else {
      return;
    }
    const TExpToken* column = ColumnSide(x);
    // A LIKE pattern is folded without the column's type, because it is a pattern and not a value
    // of the column.
    for (size_t i = 1; i < node.Arguments.size(); ++i) {
      Fold(node.Arguments[i], op == eoLIKE || op == eoNOTLIKE ? nullptr : column);
    }
    if ((op == eoLIKE || op == eoNOTLIKE) && node.GetArgumentCount() == 2 &&
        IsStringConstant(node.Arguments[1]) && ContainsFields(x)) {
      TExpToken* pattern = node.Arguments[1];
      const std::string text = GetExpString(*pattern);
      // Only a plain prefix pattern can become a comparison. 'Sm%' qualifies; 'Sm', '%', 'S%m%'
      // and anything holding _ stay LIKE.
      if (!EndsWithWildCard(text, '%') || text.find('_') != std::string::npos) return;
      const std::string prefix = text.substr(0, text.find('%'));
      SetExpString(*pattern, prefix);
      // Name LIKE 'Sm%' turns into = against 'Sm' with PartialLength 2, and NOT LIKE into <>. The
      // two operands move to Left and Right before Arguments is cleared, so each hangs in the tree
      // only once.
      node.NodeClass = enCOMPARE;
      node.Operator = op == eoLIKE ? eoEQ : eoNE;
      node.Left = x;
      node.Right = pattern;
      node.Arguments.clear();
      node.PartialLength = static_cast<int32_t>(prefix.size());
    }
  }

  uint16_t language_;
  uint16_t sort_;
  const TFilterOptions& options_;
};

}  // namespace

// True when the text has a non-empty prefix followed by nothing but wildcards: 'Sm*' and 'Sm**'
// pass, while '*', 'S*m*' and the empty text do not. Callers can therefore cut at the first
// wildcard and have the whole prefix.
bool EndsWithWildCard(const std::string& text, char wildcard) {
  if (text.empty() || text[0] == wildcard) return false;
  const size_t first = text.find(wildcard);
  if (first == std::string::npos) return false;
  return text.find_first_not_of(wildcard, first) == std::string::npos;
}

// Works on a copy and leaves `root` as it was, so the same tree can be prepared again with other
// options.
TExpTokenPtr BuildNextFilterExpression(const TExpToken& root, uint16_t language, uint16_t sort,
                                       const TFilterOptions& options) {
  TExpTokenPtr copy = CopyExpressionTokens(&root);
  TExpToken* top = copy.get();
  if (top == nullptr) return copy;
  TFilterPreparer(language, sort, options).Prepare(top);
  // A copy's parents point into the original: set them afresh.
  std::vector<TExpToken*> stack{top};
  // Runs after Prepare, since folding can replace nodes and a converted LIKE moves its operands.
  top->Parent = nullptr;
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    for (TExpToken* child : {n->Left, n->Right}) {
      if (child == nullptr) continue;
      child->Parent = n;
      stack.push_back(child);
    }
    for (TExpToken* argument : n->Arguments) {
      if (argument == nullptr) continue;
      argument->Parent = n;
      stack.push_back(argument);
    }
  }
  return copy;
}

// Parses the text, resolves and checks its columns against the cursor, puts columns on the left,
// then hands the tree to BuildNextFilterExpression and returns the prepared copy. The tree parsed
// here is released on return.
TExpTokenPtr PrepareFilterText(TDataCursor& cursor, const std::string& text,
                               const TFilterOptions& options) {
  const std::string database = cursor.Database().GetProperDataDirectoryName();
  TExpressionParser parser;
  parser.ErrorCode = TESSEL_INVALIDFILTER;
  parser.ErrorTableName = cursor.TableName();
  parser.Context = FILTER_CONTEXT;
  parser.SetExpression(text);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression1(pmAllowExtPredicates);
  // The code below dereferences root, so it relies on RaiseTableError not returning.
  if (!root) {
    RaiseTableError(TESSEL_INVALIDFILTER, database, cursor.TableName(), {}, {},
                    "filter expression is invalid");
  }
  VerifyExpressionToken(TESSEL_INVALIDFILTER, database, cursor.TableName(), true, true,
                        TDataCursor::FilterResolveColumn, &cursor, nullptr, root.get(),
                        FILTER_CONTEXT);
  // Tested after the columns are resolved; a filter such as Qty + 1 parses but is rejected here.
  if (root->DataType != dtBoolean) {
    RaiseTableError(TESSEL_INVALIDFILTER, database, cursor.TableName(), {}, {},
                    "filter expression must be a boolean expression");
  }
  NormalizeFilter(root.get());
  return BuildNextFilterExpression(*root, cursor.LanguageID(), cursor.SortID(), options);
}

}  // namespace tessel
