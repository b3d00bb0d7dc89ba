// Rating a filter tree and reordering its AND chains.

#include "engine/core/filter/filter_rating.h"

#include <algorithm>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/filter/filter.h"
#include "engine/core/filter/filter_condition.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

// Also guarantees that both operands exist, so callers may dereference Left and Right without
// another test.
bool IsLogical(const TExpToken& node, uint8_t op) {
  return (node.NodeClass == enBINARY || node.NodeClass == enCOMPARE) && node.Operator == op &&
         node.Left != nullptr && node.Right != nullptr;
}

// An unknown cost on either side makes the sum unknown. Known sums are formed in 64 bits and
// capped: 2000000000 + 500000000 becomes INT32_MAX instead of wrapping to a negative number, which
// would read as unknown.
int32_t SumCosts(int32_t a, int32_t b) {
  if (a < 0 || b < 0) return -1;
  const int64_t sum = static_cast<int64_t>(a) + b;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Rates a tree bottom-up: operands first, then the node from their results. The leaves are the
// conditions that GetFilterCondition recognizes.
class TRater {
 public:
  TRater(TDataCursor& cursor, bool count, bool costCheck)
      : cursor_(cursor), count_(count), costCheck_(costCheck) {}

  // False when a count had to restart.
  bool Rate(TExpToken& node) {
    // Clears an earlier rating, since a tree is rated again after a restart or a rewrite. The -1
    // values mean unknown.
    node.OptimizeLevel = olNone;
    node.CostDowngraded = false;
    node.EstimatedCount = -1;
    node.Cost = -1;
    if (IsLogical(node, eoAND)) return RateAnd(node);
    if (IsLogical(node, eoOR)) {
      if (!Rate(*node.Left) || !Rate(*node.Right)) return false;
      const TExpToken& l = *node.Left;
      const TExpToken& r = *node.Right;
      // An OR has no partial level: a record missed by the indexed side may still match the other,
      // so one unindexed side leaves the whole OR to be evaluated per record.
      node.OptimizeLevel = (l.OptimizeLevel == olFull && r.OptimizeLevel == olFull) ? olFull
                                                                                     : olNone;
      if (l.EstimatedCount >= 0 && r.EstimatedCount >= 0) {
        node.EstimatedCount = std::max(l.EstimatedCount, r.EstimatedCount);
      }
      node.Cost = SumCosts(l.Cost, r.Cost);
      return true;
    }
    // A unary node takes over its operand's rating, including the downgrade mark, which RateAnd
    // looks at on its direct operands.
    if (node.NodeClass == enUNARY &&
        (node.Operator == eoNOT || node.Operator == eoMINUS || node.Operator == eoPLUS) &&
        node.Left != nullptr) {
      if (!Rate(*node.Left)) return false;
      node.OptimizeLevel = node.Left->OptimizeLevel;
      node.EstimatedCount = node.Left->EstimatedCount;
      node.Cost = node.Left->Cost;
      node.CostDowngraded = node.Left->CostDowngraded;
      return true;
    }
    TFilterCondition condition;
    // True here means that rating went on normally; a condition no index can answer simply keeps
    // olNone and unknown numbers.
    if (!GetFilterCondition(cursor_, node, condition)) return true;
    node.OptimizeLevel = olFull;
    // Without a count the condition stays olFull with count and cost unknown, so the share limit
    // below cannot downgrade it.
    if (!count_ || condition.Kind == fcTextSearch) return true;
    int32_t keys = 0;
    if (!CountIndexedRecords(cursor_, node, condition, keys)) return false;
    node.EstimatedCount = keys;
    // For example, 3000 keys of 20 bytes cost 60000. The product is formed in 64 bits and capped
    // like the sums.
    const int64_t cost =
        static_cast<int64_t>(keys) * cursor_.Table().IndexFile().GetKeySize(condition.Slot);
    node.Cost = cost > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cost);
    if (costCheck_) {
      // The limit is cut to a whole number and must be exceeded. At a share of 0.9, 1005 records
      // give 904: a condition with 904 keys keeps its index and one with 905 loses it. Count and
      // cost stay set after a downgrade, so parents still use them.
      const auto limit = static_cast<int32_t>(cursor_.GetActualRecordCount() *
                                              FILTER_INDEX_SHARE_LIMIT);
      if (keys > limit) {
        node.OptimizeLevel = olNone;
        node.CostDowngraded = true;
      }
    }
    return true;
  }

 private:
  bool RateAnd(TExpToken& node) {
    if (!Rate(*node.Left) || !Rate(*node.Right)) return false;
    TExpToken& l = *node.Left;
    TExpToken& r = *node.Right;
    // The other side must be olFull; two downgraded sides do not restore each other, nor does a
    // partial side restore one. This has to come before the levels are read for the combination
    // below.
    if (costCheck_) {
      // Next to a fully indexed side, a side dropped only by the count rule
      // is read from its index again: it narrows an already small set.
      if (l.OptimizeLevel == olFull && r.CostDowngraded) {
        r.OptimizeLevel = olFull;
        r.CostDowngraded = false;
      } else if (r.OptimizeLevel == olFull && l.CostDowngraded) {
        l.OptimizeLevel = olFull;
        l.CostDowngraded = false;
      }
    }
    const TOptimizeLevel left = l.OptimizeLevel;
    const TOptimizeLevel right = r.OptimizeLevel;
    if (left == olFull && right == olFull) {
      node.OptimizeLevel = olFull;
    } else if (left != olNone) {
      node.OptimizeLevel = olPartial;
    } else if (right != olNone) {
      node.OptimizeLevel = olPartial;
      // Swapping happens only when the left side has no index use at all; a partial left side
      // stays in place even next to a full right one. Afterwards l and r still name the same
      // nodes, though no longer by position.
      std::swap(node.Left, node.Right);
    } else {
      node.OptimizeLevel = olNone;
    }
    // An AND selects no more than its smaller side: 40 and 900 give 40. With one count unknown,
    // the maximum picks the known one, 40 over -1, and two unknown counts stay -1.
    if (l.EstimatedCount >= 0 && r.EstimatedCount >= 0) {
      node.EstimatedCount = std::min(l.EstimatedCount, r.EstimatedCount);
    } else {
      node.EstimatedCount = std::max(l.EstimatedCount, r.EstimatedCount);
    }
    node.Cost = SumCosts(l.Cost, r.Cost);
    return true;
  }

  TDataCursor& cursor_;
  bool count_;
  bool costCheck_;
};

// Whether `a` should be evaluated before `b`.
bool Cheaper(const TExpToken* a, const TExpToken* b) {
  if (a->Cost >= 0 && b->Cost >= 0) return a->Cost < b->Cost;
  if ((a->OptimizeLevel != olNone) != (b->OptimizeLevel != olNone)) {
    return a->OptimizeLevel != olNone;
  }
  return a->OptimizeLevel == olFull && b->OptimizeLevel == olPartial;
}

// The conditions of the AND chain at `node` (left to right) and its AND
// nodes.
void CollectChain(TExpToken* node, std::vector<TExpToken*>& conditions,
                  std::vector<TExpToken*>& ands) {
  if (IsLogical(*node, eoAND)) {
    ands.push_back(node);
    CollectChain(node->Left, conditions, ands);
    CollectChain(node->Right, conditions, ands);
    return;
  }
  conditions.push_back(node);
}

}  // namespace

TOptimizeLevel GetExpressionOptimizeLevel(TDataCursor& cursor, TExpToken* root, bool count,
                                          bool costCheck) {
  if (root == nullptr) return olNone;
  TRater rater(cursor, count, costCheck);
  // Each pass starts at the root, and Rate resets each node it visits, so results of a broken-off
  // pass do not survive.
  while (!rater.Rate(*root)) {
    // A count met a change on disk: the caches were discarded; rate again.
  }
  return root->OptimizeLevel;
}

// Reorders by relinking the existing nodes, so the caller's root pointer stays valid and nothing
// is created or freed. The AND nodes keep their old ratings, which no longer fit their new
// operands.
void RewriteExpression(TExpToken* root) {
  if (root == nullptr) return;
  if (IsLogical(*root, eoAND)) {
    std::vector<TExpToken*> conditions;
    std::vector<TExpToken*> ands;
    CollectChain(root, conditions, ands);
    std::stable_sort(conditions.begin(), conditions.end(), Cheaper);
    // Rebuilt right-leaning on the same AND nodes: the first condition is
    // the Left of the root and is evaluated first.
    for (size_t i = 0; i < ands.size(); ++i) {
      TExpToken* node = ands[i];
      node->Depth = static_cast<int32_t>(i + 1);
      node->Left = conditions[i];
      node->Left->Parent = node;
      node->Right = (i + 1 < ands.size()) ? ands[i + 1] : conditions[i + 1];
      node->Right->Parent = node;
    }
    // The conditions are not ANDs themselves but may hold AND chains further down, under an OR or
    // NOT, and each of those is sorted on its own.
    for (TExpToken* condition : conditions) RewriteExpression(condition);
    return;
  }
  if (root->Left != nullptr) RewriteExpression(root->Left);
  if (root->Right != nullptr) RewriteExpression(root->Right);
}

TOptimizeLevel CombineOptimizeLevels(const TOptimizeLevel* levels, size_t count) {
  // An empty list has to be caught first: the loop would leave both flags true and the result
  // would be olFull.
  if (count == 0) return olNone;
  bool allFull = true;
  bool allNone = true;
  for (size_t i = 0; i < count; ++i) {
    if (levels[i] != olFull) allFull = false;
    if (levels[i] != olNone) allNone = false;
  }
  if (allFull) return olFull;
  if (allNone) return olNone;
  // Reached by mixed lists, such as full and none, and by any list containing a partial level,
  // even a single one.
  return olPartial;
}

}  // namespace tessel
