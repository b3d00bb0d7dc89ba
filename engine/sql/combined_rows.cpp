// The combined-row loop of SELECT, UPDATE and DELETE: the plan of levels
// (joins), the WHERE conditions placed as filters on their tables, join
// filters re-targeted for every row of the levels before, and the nested
// loops over the source cursors.
#include <algorithm>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/filter/filter_prepare.h"
#include "engine/sql/query_execution_state.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

bool IsComparison(const TExpToken* node) {
  if (node == nullptr || (node->NodeClass != enBINARY && node->NodeClass != enCOMPARE)) {
    return false;
  }
  switch (node->Operator) {
    case eoEQ: case eoNE: case eoLT: case eoGT: case eoLE: case eoGE: return true;
    default: return false;
  }
}

TExpOperator ReverseComparison(TExpOperator op) {
  switch (op) {
    case eoLT: return eoGT;
    case eoGT: return eoLT;
    case eoLE: return eoGE;
    case eoGE: return eoLE;
    default: return op;
  }
}

// Levels referenced by the tree's columns, as a bit set (bit i: level i);
// tables of other queries (sub-selects) are not looked into.
uint64_t LevelsOf(const TQueryExecution& execution, const TExpToken* root) {
  uint64_t levels = 0;
  std::vector<const TExpToken*> stack{root};
  while (!stack.empty()) {
    const TExpToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enFIELD && node->SourceTable != nullptr) {
      for (size_t i = 0; i < execution.Levels.size(); ++i) {
        if (execution.Levels[i].Table == node->SourceTable) levels |= uint64_t{1} << i;
      }
    }
    stack.push_back(node->Left);
    stack.push_back(node->Right);
    for (const TExpToken* argument : node->Arguments) stack.push_back(argument);
  }
  return levels;
}

int HighestLevel(uint64_t levels) {
  int highest = -1;
  for (int i = 0; i < 64; ++i) {
    if ((levels >> i) & 1) highest = i;
  }
  return highest;
}

// The conjuncts of an AND chain.
void SplitConjuncts(TExpToken* root, std::vector<TExpToken*>& out) {
  std::vector<TExpToken*> stack{root};
  while (!stack.empty()) {
    TExpToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enBINARY && node->Operator == eoAND) {
      stack.push_back(node->Right);
      stack.push_back(node->Left);
    } else {
      out.push_back(node);
    }
  }
}

void CheckBoolean(const TExpToken* root, const char* message) {
  if (root != nullptr && root->DataType != dtBoolean) RaiseSqlError(message);
}

// Tries to take the conjunct as a join comparison of level `level`: a
// column of that level's table compared with an expression over earlier
// levels.
bool TakeJoinComparison(TQueryExecution& execution, size_t level, TExpToken* conjunct) {
  if (!IsComparison(conjunct) || conjunct->Left == nullptr || conjunct->Right == nullptr) {
    return false;
  }
  const uint64_t own = uint64_t{1} << level;
  const uint64_t left = LevelsOf(execution, conjunct->Left);
  const uint64_t right = LevelsOf(execution, conjunct->Right);
  TJoinComparison comparison;
  if (conjunct->Left->NodeClass == enFIELD && left == own && right != 0 && (right & own) == 0) {
    comparison = {conjunct->Left, conjunct->Operator, conjunct->Right};
  } else if (conjunct->Right->NodeClass == enFIELD && right == own && left != 0 &&
             (left & own) == 0) {
    comparison = {conjunct->Right, ReverseComparison(conjunct->Operator), conjunct->Left};
  } else {
    return false;
  }
  if (comparison.Column->DataType == dtBlob) return false;
  execution.Levels[level].Comparisons.push_back(comparison);
  return true;
}

std::string JoinTableText(const TSourceTable& table) { return "\"" + table.AliasName + "\""; }

}  // namespace

namespace {

// The join of each table after the first: its ON clause, else the implicit
// join of a FROM list.
std::vector<TJoinExpression*> JoinsOfTables(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  std::vector<TJoinExpression*> joinOf(query.SourceTables.size(), nullptr);
  for (auto& join : query.JoinExpressions) {
    const size_t i = execution.IndexOf(join->SourceTable);
    if (i == 0 || i >= joinOf.size()) {
      RaiseSqlError("Internal join error - JOIN clause expression for table " +
                    (join->SourceTable ? JoinTableText(*join->SourceTable) : std::string("\"\"")) +
                    " is invalid");
    }
    joinOf[i] = join.get();
  }
  return joinOf;
}

// The levels in `order` (source table indexes) with each table's join kind,
// and every condition placed on them.
void BuildLevels(TQueryExecution& execution, const std::vector<size_t>& order) {
  TDataQuery& query = execution.Query;
  execution.Levels.clear();
  execution.ScanChecks.clear();
  execution.TableConditions.clear();
  const std::vector<TJoinExpression*> joinOf = JoinsOfTables(execution);
  for (size_t i = 0; i < order.size(); ++i) {
    TJoinLevel level;
    level.Table = query.SourceTables[order[i]].get();
    level.Kind = i == 0 ? jtInner : execution.JoinKinds[order[i]];
    level.Parent = i == 0 ? 0 : i - 1;
    execution.Levels.push_back(std::move(level));
  }
  auto levelOfTable = [&](const TSourceTable* table) {
    for (size_t i = 0; i < execution.Levels.size(); ++i) {
      if (execution.Levels[i].Table == table) return i;
    }
    return size_t{0};
  };

  // WHERE conditions, and the ON conditions of inner joins, which mean the
  // same.
  std::vector<TExpToken*> conjuncts;
  SplitConjuncts(query.WhereExpression.get(), conjuncts);
  for (size_t i = 1; i < joinOf.size(); ++i) {
    if (joinOf[i] != nullptr && joinOf[i]->Condition && execution.JoinKinds[i] == jtInner &&
        joinOf[i]->JoinType != jtRightOuter) {
      SplitConjuncts(joinOf[i]->Condition.get(), conjuncts);
    }
  }

  // The ON conditions of an outer join belong to the level of the table it
  // joins (for a mirrored RIGHT OUTER JOIN, the table it was written after):
  // they decide which of its records match.
  for (size_t i = 1; i < joinOf.size(); ++i) {
    if (joinOf[i] == nullptr || !joinOf[i]->Condition) continue;
    if (execution.JoinKinds[i] == jtInner && joinOf[i]->JoinType != jtRightOuter) continue;
    const size_t level = joinOf[i]->JoinType == jtRightOuter
                             ? levelOfTable(query.SourceTables[i - 1].get())
                             : levelOfTable(query.SourceTables[i].get());
    std::vector<TExpToken*> conjuncts;
    SplitConjuncts(joinOf[i]->Condition.get(), conjuncts);
    for (TExpToken* conjunct : conjuncts) {
      const uint64_t levels = LevelsOf(execution, conjunct);
      const int highest = HighestLevel(levels);
      if (highest > static_cast<int>(level)) {
        RaiseSqlError("Internal join error - table correlation name " +
                      JoinTableText(*execution.Levels[level].Table) +
                      " in JOIN clause expression is invalid");
      }
      if (levels == (uint64_t{1} << level)) {
        execution.TableConditions.emplace_back(execution.Levels[level].Table, conjunct);
      } else if (!TakeJoinComparison(execution, level, conjunct)) {
        execution.Levels[level].Checks.push_back(conjunct);
      }
    }
  }

  // Single-table conditions become filters unless their table is the target
  // of an outer join (then, like conditions over a NULL-extended row, they
  // are checked on the combined row).
  for (TExpToken* conjunct : conjuncts) {
    const uint64_t levels = LevelsOf(execution, conjunct);
    const int highest = HighestLevel(levels);
    if (highest < 0) {
      execution.ScanChecks.push_back(conjunct);
      continue;
    }
    bool outer = false;
    for (size_t i = 0; i < execution.Levels.size(); ++i) {
      if (((levels >> i) & 1) && execution.Levels[i].Kind == jtLeftOuter) outer = true;
    }
    const size_t level = static_cast<size_t>(highest);
    if (outer) {
      execution.ScanChecks.push_back(conjunct);
    } else if (levels == (uint64_t{1} << level)) {
      execution.TableConditions.emplace_back(execution.Levels[level].Table, conjunct);
    } else if (!TakeJoinComparison(execution, level, conjunct)) {
      execution.Levels[level].Checks.push_back(conjunct);
    }
  }
}

}  // namespace

void PlanCombinedRows(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  execution.Levels.clear();
  if (query.SourceTables.empty()) return;
  if (query.SourceTables.size() > 64) RaiseSqlError("Internal join optimization error");
  const std::vector<TJoinExpression*> joinOf = JoinsOfTables(execution);
  for (TJoinExpression* join : joinOf) {
    if (join == nullptr) continue;
    VerifySourceExpression(execution, join->Condition.get(), "JOIN clause", true);
    CheckBoolean(join->Condition.get(), "WHERE or JOIN clause must be a boolean expression");
  }
  VerifySourceExpression(execution, query.WhereExpression.get(), "WHERE clause", true);
  CheckBoolean(query.WhereExpression.get(), "WHERE or JOIN clause must be a boolean expression");

  // Levels in list order; a RIGHT OUTER JOIN of the second table to the
  // first is read as the mirrored LEFT OUTER JOIN, the joined table driving.
  std::vector<size_t> order(query.SourceTables.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  execution.JoinKinds.assign(query.SourceTables.size(), jtInner);
  for (size_t i = 1; i < joinOf.size(); ++i) {
    if (joinOf[i] != nullptr && joinOf[i]->JoinType != jtNone) {
      execution.JoinKinds[i] = joinOf[i]->JoinType;
    }
  }
  for (size_t i = 1; i < execution.JoinKinds.size(); ++i) {
    if (execution.JoinKinds[i] != jtRightOuter) continue;
    if (i != 1 || execution.TargetFirst) {
      RaiseSqlError("Internal join error - table correlation name " +
                    JoinTableText(*query.SourceTables[i]) +
                    " cannot be the target of a RIGHT OUTER JOIN");
    }
    std::swap(order[0], order[1]);
    execution.JoinKinds[0] = jtLeftOuter;
    execution.JoinKinds[1] = jtInner;
  }
  execution.JoinOrder = order;
  BuildLevels(execution, order);
}

void OptimizeJoinOrder(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  const size_t n = query.SourceTables.size();
  if (n < 2 || query.NoJoinOptimize || execution.TargetFirst) return;
  if (std::any_of(execution.JoinKinds.begin(), execution.JoinKinds.end(),
                  [](TJoinType kind) { return kind != jtInner; })) {
    return;
  }
  // The conditions that tie tables together, as sets of source tables.
  std::vector<uint64_t> ties;
  auto collect = [&](TExpToken* root) {
    std::vector<TExpToken*> conjuncts;
    SplitConjuncts(root, conjuncts);
    for (TExpToken* conjunct : conjuncts) {
      uint64_t tables = 0;
      std::vector<const TExpToken*> stack{conjunct};
      while (!stack.empty()) {
        const TExpToken* node = stack.back();
        stack.pop_back();
        if (node == nullptr) continue;
        if (node->NodeClass == enFIELD && node->SourceTable != nullptr) {
          const size_t i = execution.IndexOf(node->SourceTable);
          if (i < n) tables |= uint64_t{1} << i;
        }
        stack.push_back(node->Left);
        stack.push_back(node->Right);
        for (const TExpToken* argument : node->Arguments) stack.push_back(argument);
      }
      if ((tables & (tables - 1)) != 0) ties.push_back(tables);
    }
  };
  collect(query.WhereExpression.get());
  for (auto& join : query.JoinExpressions) collect(join->Condition.get());
  std::vector<int32_t> counts(n);
  for (size_t i = 0; i < n; ++i) counts[i] = query.SourceTables[i]->Cursor->GetRecordCount();
  // The smallest table drives; each next level is the smallest table tied
  // to those before it (the smallest of all when none is).
  std::vector<size_t> order;
  uint64_t chosen = 0;
  while (order.size() < n) {
    size_t best = n;
    bool bestTied = false;
    for (size_t i = 0; i < n; ++i) {
      if ((chosen >> i) & 1) continue;
      bool tied = std::any_of(ties.begin(), ties.end(), [&](uint64_t t) {
        return ((t >> i) & 1) && (t & chosen) != 0;
      });
      if (best == n || (tied && !bestTied) ||
          (tied == bestTied && counts[i] < counts[best])) {
        best = i;
        bestTied = tied;
      }
    }
    order.push_back(best);
    chosen |= uint64_t{1} << best;
  }
  if (order == execution.JoinOrder) return;
  execution.JoinOrder = order;
  BuildLevels(execution, order);
}

namespace {

TExpTokenPtr MakeAnd(TExpTokenPtr left, TExpTokenPtr right) {
  if (!left) return right;
  if (!right) return left;
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enBINARY;
  node->Operator = eoAND;
  node->Text = "AND";
  node->DataType = dtBoolean;
  node->SetDataSize(2);
  node->Left = left.release();
  node->Right = right.release();
  node->Left->Parent = node.get();
  node->Right->Parent = node.get();
  return node;
}

// A copy of a single-table condition with a comparison's column put on the
// left, as filters read them.
TExpTokenPtr FilterCopy(const TExpToken* condition) {
  TExpTokenPtr copy = CopyExpressionTokens(condition);
  // Parameters hold their bound values by now: to the filter they are
  // constants, which indexes can answer.
  std::vector<TExpToken*> stack{copy.get()};
  while (!stack.empty()) {
    TExpToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    if (node->NodeClass == enCONST) node->IsParameter = false;
    stack.push_back(node->Left);
    stack.push_back(node->Right);
    for (TExpToken* argument : node->Arguments) stack.push_back(argument);
  }
  if (IsComparison(copy.get()) && copy->Left != nullptr && copy->Right != nullptr &&
      !ContainsFields(copy->Left) && copy->Right->NodeClass == enFIELD) {
    std::swap(copy->Left, copy->Right);
    copy->Operator = ReverseComparison(copy->Operator);
  }
  return copy;
}

TFilterOptions SourceFilterOptions() {
  TFilterOptions options;
  options.UseIndexHeuristics = true;
  return options;
}

}  // namespace

void PlaceWhereFilters(TQueryExecution& execution) {
  for (auto& level : execution.Levels) level.JoinFilter = nullptr;
  for (auto& source : execution.Query.SourceTables) {
    if (source->Cursor == nullptr) continue;
    if (source->Cursor->GetFilterCount() > 0) source->Cursor->DropAllFilters();
    // Changes other processes made since the last execution are taken in:
    // the read lock compares the headers on disk (and repositions only
    // after a change).
    TCursorBracket bracket(*source->Cursor, TCursorBracket::TUnlockOnly{});
    source->Cursor->ReadLockTable();
    bracket.Close();
  }
  for (auto& source : execution.Query.SourceTables) {
    TExpTokenPtr combined;
    for (const auto& [table, condition] : execution.TableConditions) {
      if (table == source.get()) combined = MakeAnd(std::move(combined), FilterCopy(condition));
    }
    if (!combined) continue;
    TExpTokenPtr prepared = BuildNextFilterExpression(*combined, QueryLanguage(execution),
                                                      QuerySort(execution), SourceFilterOptions());
    TDataCursor& cursor = *source->Cursor;
    TFilter* filter =
        cursor.AddFilter(nullptr, {}, prepared.release(), true, nullptr, SourceFilterOptions());
    cursor.ActivateFilter(filter);
  }
  // The record counts under the filters decide the join order.
  OptimizeJoinOrder(execution);
}

namespace {

struct TLoop {
  TQueryExecution& Execution;
  void* Context;
  TCombinedRowVisit Visit;
  bool RepositionTarget;
};

// Places the level's join filter for the current rows of the levels
// before it; false when a compared value is NULL (no record can match).
bool TargetJoinFilter(TQueryExecution& execution, TJoinLevel& level) {
  TExpTokenPtr combined;
  for (const TJoinComparison& comparison : level.Comparisons) {
    TExpTokenPtr value = EvaluateSourceExpression(execution, comparison.Value);
    if (value->IsNull) return false;
    TExpTokenPtr node = GetNewExpTokenInstance();
    node->NodeClass = enBINARY;
    node->Operator = comparison.Operator;
    node->Left = CopyExpressionTokens(comparison.Column).release();
    node->Right = value.release();
    node->Left->Parent = node.get();
    node->Right->Parent = node.get();
    UpdateBinaryToken(*node, *node->Left, *node->Right);
    node->DataType = dtBoolean;
    combined = MakeAnd(std::move(combined), std::move(node));
  }
  TExpTokenPtr prepared = BuildNextFilterExpression(*combined, QueryLanguage(execution),
                                                    QuerySort(execution), SourceFilterOptions());
  TDataCursor& cursor = *level.Table->Cursor;
  if (level.JoinFilter == nullptr) {
    level.JoinFilter =
        cursor.AddFilter(nullptr, {}, prepared.release(), true, nullptr, SourceFilterOptions());
    cursor.ActivateFilter(level.JoinFilter);
  } else {
    cursor.ResetFilter(prepared.release(), level.JoinFilter);
  }
  return true;
}

bool ChecksHold(TQueryExecution& execution, const std::vector<TExpToken*>& checks) {
  for (const TExpToken* check : checks) {
    if (!SourceConditionHolds(execution, check)) return false;
  }
  return true;
}

bool RunLevel(TLoop& loop, size_t index) {
  TQueryExecution& execution = loop.Execution;
  if (index == execution.Levels.size()) {
    if (!ChecksHold(execution, execution.ScanChecks)) return true;
    return loop.Visit(loop.Context, execution);
  }
  TJoinLevel& level = execution.Levels[index];
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  uint8_t* buffer = table.RecordBuffer.data();
  table.AtEndForward = false;
  bool any = true;
  if (!level.Comparisons.empty()) any = TargetJoinFilter(execution, level);
  level.Matched = false;
  if (any) {
    cursor.SetToBegin();
    bool reread = false;
    for (;;) {
      const uint16_t status = reread ? cursor.GetCurrentRecord(buffer) : cursor.GetNextRecord(buffer);
      reread = false;
      if (status != 0) break;
      if (!ChecksHold(execution, level.Checks)) continue;
      level.Matched = true;
      const int32_t record = cursor.GetPhysicalRecordNumber();
      if (!RunLevel(loop, index + 1)) return false;
      if (index == 0 && loop.RepositionTarget) {
        // The record may have been deleted, or left the filters: go on
        // from the first record after it.
        cursor.GotoPhysicalRecordNumber(record);
        const int32_t now = cursor.GetPhysicalRecordNumber();
        if (now == record) continue;
        if (now < record || now == 0 || cursor.AtEnd()) break;
        reread = true;
      }
    }
  }
  if (!level.Matched && index > 0 && level.Kind == jtLeftOuter) {
    cursor.ClearRecord(buffer);
    table.AtEndForward = true;
    const bool more = RunLevel(loop, index + 1);
    table.AtEndForward = false;
    return more;
  }
  return true;
}

}  // namespace

void ForEachCombinedRow(TQueryExecution& execution, void* context, TCombinedRowVisit visit,
                        bool repositionTarget) {
  if (execution.Levels.empty()) return;
  TLoop loop{execution, context, visit, repositionTarget};
  RunLevel(loop, 0);
}

}  // namespace tessel
