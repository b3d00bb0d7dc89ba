// The combined-row loop of SELECT, UPDATE and DELETE: the plan of levels
// (joins), the WHERE conditions placed as filters on their tables, join
// filters re-targeted for every row of the levels before, and the nested
// loops over the source cursors.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/filter/filter_prepare.h"
#include "engine/sql/query_statement.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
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
  VisitTree(root, [&](const TExpToken& node) {
    if (node.NodeClass != enFIELD || node.SourceTable == nullptr) return;
    for (size_t i = 0; i < execution.Levels.size(); ++i) {
      if (execution.Levels[i].Table == node.SourceTable) levels |= uint64_t{1} << i;
    }
  });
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
    comparison = {conjunct->Left, conjunct->Operator, conjunct->Right, conjunct};
  } else if (conjunct->Right->NodeClass == enFIELD && right == own && left != 0 &&
             (left & own) == 0) {
    comparison = {conjunct->Right, ReverseComparison(conjunct->Operator), conjunct->Left,
                  conjunct};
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
      VisitTree(static_cast<const TExpToken*>(conjunct), [&](const TExpToken& node) {
        if (node.NodeClass != enFIELD || node.SourceTable == nullptr) return;
        const size_t i = execution.IndexOf(node.SourceTable);
        if (i < n) tables |= uint64_t{1} << i;
      });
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
  VisitTree(copy.get(), [](TExpToken& node) {
    if (node.NodeClass == enCONST) node.IsParameter = false;
  });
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

namespace {

// The bounds one column's conditions give: a value each, inclusive.
struct TColumnBounds {
  const TExpToken* Column = nullptr;
  TExpTokenPtr Low;
  TExpTokenPtr High;
  bool Equal = false;  // one value: an equality
  std::vector<const TExpToken*> Conditions;  // the conditions the bounds stand for
};

TExpTokenPtr ConstantOf(TQueryExecution& execution, const TExpToken* node) {
  if (node == nullptr || ContainsFields(node)) return nullptr;
  TExpTokenPtr value = EvaluateSourceExpression(execution, node);
  if (value->IsNull) return nullptr;
  return value;
}

// Moves an integer bound one step (x > 5 is x >= 6 for integers).
bool StepInteger(TExpToken& value, int64_t step) {
  if (!IsIntegerDataType(value.DataType)) return false;
  const int64_t v = GetExpInteger(value);
  if ((step > 0 && v == INT64_MAX) || (step < 0 && v == INT64_MIN)) return false;
  value.DataType = dtLargeInt;
  value.SetDataSize(8);
  SetExpInteger(value, v + step);
  return true;
}

// Adds `condition` to the bounds of its column when it is a comparison of
// a plain column with a constant (or a BETWEEN of constants).
bool AddBound(TQueryExecution& execution, const TExpToken* condition,
              std::vector<TColumnBounds>& columns) {
  const TExpToken* column = nullptr;
  TExpTokenPtr low;
  TExpTokenPtr high;
  bool equal = false;
  if (condition->NodeClass == enEXTBINARY && condition->Operator == eoBETWEEN &&
      condition->GetArgumentCount() == 3) {
    column = condition->GetArgumentExpToken(0);
    low = ConstantOf(execution, condition->GetArgumentExpToken(1));
    high = ConstantOf(execution, condition->GetArgumentExpToken(2));
    if (!low || !high) return false;
  } else if (IsComparison(condition) && condition->Left != nullptr && condition->Right != nullptr) {
    TExpOperator op = condition->Operator;
    const TExpToken* other = condition->Right;
    column = condition->Left;
    if (column->NodeClass != enFIELD) {
      std::swap(column, other);
      op = ReverseComparison(op);
    }
    TExpTokenPtr value = ConstantOf(execution, other);
    if (!value) return false;
    switch (op) {
      case eoEQ:
        low = CopyExpressionTokens(value.get());
        high = std::move(value);
        equal = true;
        break;
      case eoGE: low = std::move(value); break;
      case eoLE: high = std::move(value); break;
      case eoGT: if (!StepInteger(*value, 1)) return false; low = std::move(value); break;
      case eoLT: if (!StepInteger(*value, -1)) return false; high = std::move(value); break;
      default: return false;
    }
  } else {
    return false;
  }
  if (column == nullptr || column->NodeClass != enFIELD) return false;
  // Strings compare by collation and case in ways an index may not share.
  if (column->DataType == dtBlob || column->DataType == dtString ||
      column->DataType == dtBoolean) {
    return false;
  }
  auto it = std::find_if(columns.begin(), columns.end(), [&](const TColumnBounds& b) {
    return b.Column->FieldNumber == column->FieldNumber;
  });
  if (it == columns.end()) {
    columns.emplace_back();
    it = std::prev(columns.end());
    it->Column = column;
  }
  // A second bound of the same side keeps the first; the other condition
  // then stays a filter.
  if ((low && it->Low) || (high && it->High)) return false;
  if (low) it->Low = std::move(low);
  if (high) it->High = std::move(high);
  it->Equal = equal;
  it->Conditions.push_back(condition);
  return true;
}

// Stores `value` converted to `field` into a record image.
bool PutBound(const TExpToken& value, const TFieldDefinition& field, uint8_t* record) {
  uint8_t buffer[VALUE_BUFFER_SIZE] = {};
  std::memcpy(buffer, value.ValueData(),
              std::min<size_t>(static_cast<size_t>(std::max(value.DataSize, 0)), sizeof buffer));
  if (value.DataType != field.DataType &&
      !ConvertExpression(value.DataType, value.DataSize, value.Scale, buffer, field.Decimals,
                         field.PhysicalSize, field.DataType)) {
    return false;
  }
  // A value the column cannot hold exactly (5.5 for an integer) would move
  // the bound: such conditions stay filters.
  if (IsIntegerDataType(field.DataType) && !IsIntegerDataType(value.DataType)) return false;
  PutFieldValue(record, field, buffer, false, 0, 0);
  return true;
}

// The first index slot whose leading key field is `fieldNumber`, ascending;
// -1 when none. Unless `anyOrder`, only an index of that field alone: an
// equality then reads its records in the order they were added, as
// physical order does (but for records that took a deleted one's place).
int LeadingIndexOf(TDataCursor& cursor, uint16_t fieldNumber, bool anyOrder) {
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    if (slot == 0 && cursor.GetNoPrimaryIndex()) continue;
    const TIndexDefinition index = cursor.GetIndexDefinition(slot);
    if (index.KeyFieldCount == 0 || index.KeyFields[0] != fieldNumber) continue;
    if (!anyOrder && index.KeyFieldCount != 1) continue;
    if (index.Descending != 0 || index.FieldDescending[0] != 0) continue;
    return slot;
  }
  return -1;
}

}  // namespace

// Conditions an index range answers exactly (a plain column of a leading
// index field compared with constants from both sides) become the range of
// the table's cursor: reading it then walks the index between the bounds,
// and a lookup or a count costs what the tree costs. Returns the conditions
// left for the filter.
static std::vector<const TExpToken*> PlaceIndexRange(TQueryExecution& execution,
                                                     TSourceTable& source,
                                                     const std::vector<const TExpToken*>& conditions,
                                                     uint8_t baseOrder, bool fixedOrder,
                                                     bool orderFree) {
  std::vector<TColumnBounds> columns;
  std::vector<const TExpToken*> rest;
  for (const TExpToken* condition : conditions) {
    if (!AddBound(execution, condition, columns)) rest.push_back(condition);
  }
  TDataCursor& cursor = *source.Cursor;
  for (TColumnBounds& bounds : columns) {
    if (!bounds.Low || !bounds.High || (!orderFree && !bounds.Equal)) continue;
    const int slot = LeadingIndexOf(cursor, bounds.Column->FieldNumber, orderFree);
    if (slot < 0 || (fixedOrder && slot != baseOrder)) continue;
    TFieldDefinition field{};
    if (!cursor.Table().GetFieldDefinitionByNumber(bounds.Column->FieldNumber, field)) continue;
    std::vector<uint8_t>& low = execution.RangeLow;
    std::vector<uint8_t>& high = execution.RangeHigh;
    low.assign(cursor.GetRecordBufferSize(), 0);
    high.assign(cursor.GetRecordBufferSize(), 0);
    if (!PutBound(*bounds.Low, field, low.data()) || !PutBound(*bounds.High, field, high.data())) {
      continue;
    }
    // Switching the order rebuilds the visible records: only when it changes.
    if (cursor.GetIndexPos() != slot) cursor.SetIndexPos(static_cast<uint8_t>(slot));
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    // The other columns' bounds stay conditions of the filter.
    for (TColumnBounds& other : columns) {
      if (&other == &bounds) continue;
      rest.insert(rest.end(), other.Conditions.begin(), other.Conditions.end());
    }
    return rest;
  }
  if (cursor.GetRangeActive()) cursor.CancelRange();
  if (cursor.GetIndexPos() != baseOrder) cursor.SetIndexPos(baseOrder);
  return conditions;
}

void PlaceWhereFilters(TQueryExecution& execution) {
  for (auto& level : execution.Levels) {
    level.JoinFilter = nullptr;
    level.HashBuilt = false;
    level.Hash.clear();
  }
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
  for (size_t i = 0; i < execution.Query.SourceTables.size(); ++i) {
    auto& source = execution.Query.SourceTables[i];
    TDataCursor& cursor = *source->Cursor;
    const uint8_t order = i < execution.BaseIndexPos.size() ? execution.BaseIndexPos[i]
                                                            : cursor.GetIndexPos();
    std::vector<const TExpToken*> conditions;
    for (const auto& [table, condition] : execution.TableConditions) {
      if (table == source.get()) conditions.push_back(condition);
    }
    // Data-changing statements walk their target in physical order. A range
    // may read in another order than the table's only where the rows are
    // sorted afterwards, counted, or not the result's (a data-changing
    // statement's other tables).
    if (!(execution.TargetFirst && i == 0)) {
      conditions = PlaceIndexRange(execution, *source, conditions, order,
                                   execution.IsLive && order != PHYSICAL_ORDER_POS,
                                   execution.RowOrderFree);
    }
    TExpTokenPtr combined;
    for (const TExpToken* condition : conditions) {
      combined = MakeAnd(std::move(combined), FilterCopy(condition));
    }
    if (!combined) continue;
    TExpTokenPtr prepared = BuildNextFilterExpression(*combined, QueryLanguage(execution),
                                                      QuerySort(execution), SourceFilterOptions());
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
  // Progress by records of the master table: its count, the records done,
  // the last percentage reported and the step between reports.
  int32_t Total = 0;
  int32_t Done = 0;
  int32_t Reported = 0;
  int32_t Step = 5;
};

// Reports the percentage of master records done when it has grown by the
// step; false when the caller's callback asks to stop.
bool ReportProgress(TLoop& loop, bool last) {
  const int32_t percent =
      last ? 100
           : static_cast<int32_t>((static_cast<int64_t>(loop.Done) * 100 + loop.Total / 2) /
                                  std::max(loop.Total, 1));
  if (percent < loop.Reported + loop.Step && !(last && loop.Reported != 100)) return true;
  loop.Reported = percent;
  bool abort = false;
  loop.Execution.Query.Statement->DoQueryProgress(percent, abort);
  return !abort;
}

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

// The hash key of the level's equality columns in the record `buffer`
// (false when one is NULL).
bool RecordKey(TJoinLevel& level, const uint8_t* buffer, TExpToken& scratch, std::string& key) {
  key.clear();
  for (const TJoinComparison& comparison : level.Comparisons) {
    if (comparison.Operator != eoEQ) continue;
    scratch.FieldNumber = comparison.Column->FieldNumber;
    level.Table->Cursor->EvaluateCalculatedFieldData(buffer, scratch);
    if (scratch.IsNull) return false;
    scratch.DataType = comparison.Column->DataType;
    scratch.SubType = comparison.Column->SubType;
    scratch.Scale = comparison.Column->Scale;
    key += ValueKey(scratch);
    key += '\x1f';
  }
  return true;
}

bool ParentKey(TQueryExecution& execution, TJoinLevel& level, std::string& key) {
  key.clear();
  for (const TJoinComparison& comparison : level.Comparisons) {
    if (comparison.Operator != eoEQ) continue;
    TExpTokenPtr value = EvaluateSourceExpression(execution, comparison.Value);
    if (value->IsNull) return false;
    key += ValueKey(*value);
    key += '\x1f';
  }
  return true;
}

void BuildLevelHash(TJoinLevel& level) {
  TDataCursor& cursor = *level.Table->Cursor;
  uint8_t* buffer = level.Table->RecordBuffer.data();
  TExpTokenPtr scratch = GetNewExpTokenInstance();
  std::string key;
  level.Hash.clear();
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer) == 0) {
    if (!RecordKey(level, buffer, *scratch, key)) continue;
    level.Hash[key].push_back(cursor.GetPhysicalRecordNumber());
  }
  level.HashChecks.clear();
  for (const TJoinComparison& comparison : level.Comparisons) {
    if (comparison.Operator != eoEQ) level.HashChecks.push_back(comparison.Conjunct);
  }
  level.HashBuilt = true;
}

bool RunLevel(TLoop& loop, size_t index);

// A level read through its hash: the records whose columns equal the
// parent's values.
bool RunHashedLevel(TLoop& loop, size_t index) {
  TQueryExecution& execution = loop.Execution;
  TJoinLevel& level = execution.Levels[index];
  TSourceTable& table = *level.Table;
  TDataCursor& cursor = *table.Cursor;
  if (!level.HashBuilt) BuildLevelHash(level);
  std::string key;
  if (!ParentKey(execution, level, key)) return true;
  const auto found = level.Hash.find(key);
  if (found == level.Hash.end()) return true;
  uint8_t* buffer = table.RecordBuffer.data();
  for (const int32_t record : found->second) {
    cursor.GotoPhysicalRecordNumber(record);
    if (cursor.GetPhysicalRecordNumber() != record || cursor.GetCurrentRecord(buffer) != 0) {
      continue;
    }
    if (!ChecksHold(execution, level.HashChecks) || !ChecksHold(execution, level.Checks)) {
      continue;
    }
    level.Matched = true;
    if (!RunLevel(loop, index + 1)) return false;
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
  level.Matched = false;
  const bool hashed =
      index > 0 && std::any_of(level.Comparisons.begin(), level.Comparisons.end(),
                               [](const TJoinComparison& c) { return c.Operator == eoEQ; });
  bool any = true;
  if (hashed) {
    if (!RunHashedLevel(loop, index)) return false;
    any = false;
  } else if (!level.Comparisons.empty()) {
    any = TargetJoinFilter(execution, level);
  }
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
      if (index == 0) {
        ++loop.Done;
        if (!ReportProgress(loop, false)) return false;
      }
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
  loop.Total = execution.Levels.front().Table->Cursor->GetRecordCount();
  const uint16_t steps = execution.Database.Session().ProgressSteps();
  loop.Step = std::max(1, 100 / std::max<int32_t>(steps, 1));
  // A stop the callback asks for ends the rows without error.
  if (RunLevel(loop, 0)) ReportProgress(loop, true);
}

}  // namespace tessel
