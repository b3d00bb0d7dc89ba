// SELECT: the select list checked and typed, the result made live (the
// source cursor through a column mapping) or canned (a result table filled
// from the combined rows), DISTINCT, GROUP BY with aggregates and HAVING,
// ORDER BY, TOP, the row limit, UNION and sub-selects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/computed_fields.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_execution.h"
#include "engine/sql/query_execution_state.h"
#include "engine/sql/query_statement.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

// Turns a parsed SELECT into a result cursor in two phases. Preparing opens the source tables,
// types the select list and chooses between a live result, which is the source cursor behind a
// column mapping, and a canned one, which is a separate table. Executing a canned result empties
// that table, appends a row per combined source row, then collapses groups or duplicates by
// sorting, merges the UNION chain and sorts for ORDER BY. The phases share the query's execution
// object: its result definitions, sort fields and column plans are made while preparing and
// indexed by result position afterwards, so their order must stay in step with the select list.
constexpr size_t MAX_RESULT_COLUMNS = 1024;
// Both ways of shortening use this limit: the naming code keeps the last 30 characters, while the
// field definitions take the first 30.
constexpr size_t RESULT_NAME_MAX = 30;

bool IsAggregateOperator(uint8_t op) {
  return op == eoSUM || op == eoRUNSUM || op == eoMIN || op == eoMAX || op == eoAVG ||
         op == eoCOUNT;
}

// Looks at the root of the tree and no deeper. SUM(x) gives rcSum, whereas the root of SUM(x) + 1
// is an addition, so that column counts as rcNone. Preparing, row building and HAVING matching
// rely on the same classification.
TResultCalculation CalculationOf(const TExpToken* root) {
  if (root == nullptr || root->NodeClass != enFUNC) return rcNone;
  switch (root->Operator) {
    case eoSUM: return rcSum;
    case eoRUNSUM: return rcRunSum;
    case eoMIN: return rcMin;
    case eoMAX: return rcMax;
    case eoAVG: return rcAvg;
    case eoCOUNT: return rcCount;
    default: return rcNone;
  }
}

// The argument may hang in the argument list or on the left branch, so both places are tried. The
// result is null when neither holds one, and callers test for that before they use it, as with a
// COUNT that names nothing.
const TExpToken* AggregateArgument(const TExpToken* root) {
  return root->GetArgumentCount() > 0 ? root->GetArgumentExpToken(0) : root->Left;
}

bool IsAllColumns(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFIELD && node->FieldName == "*";
}

// Keeps the end of the text because the "_1", "_2" suffixes that make names unique stand there.
// Cutting from the end instead would drop the suffix and the search for a free name could go on
// without finding one.
std::string LastCharacters(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(text.size() - n);
}

std::string UnionWord(const TDataQuery& query) { return query.UnionAll ? "UNION ALL" : "UNION"; }

}  // namespace

// Per result column, what building a row needs.
struct TResultColumnPlan {
  // Points into the field list of the source cursor, so a plan is valid as long as that list is
  // not rebuilt. It stays null for expressions and COUNT(*), and row building uses that to tell a
  // column read from a table from one that must be evaluated.
  const TFieldDefinition* Source = nullptr;  // plain columns: the source field
  TSourceTable* Table = nullptr;
  const TExpToken* Value = nullptr;  // expressions: the tree (aggregates: the argument)
  // Set when source and result field agree in type, size and, for BCD, decimals, so that no
  // conversion is needed between reading the value and storing it.
  bool Direct = false;               // copied byte for byte
  // Counted from 1 like all result positions; 0 means the column has no count column. Subtract 1
  // before indexing the result definitions with it.
  uint16_t HiddenCount = 0;          // AVG: position of its count column
};

// Working state of one SELECT, kept from one execution to the next. A, B and R are scratch nodes
// reused for each value to spare an allocation per field; the row builder, the aggregate code and
// the UNION merge all overwrite them, so no value may be expected to survive in them across a call
// to one of those.
struct TSelectExecution {
  std::vector<TResultColumnPlan> Columns;
  std::unordered_set<std::string> SubSelectValues;
  // Cleared at the start of each execution, so that the IN values are collected again from the new
  // rows rather than answered from the previous run.
  bool SubSelectValuesBuilt = false;
  TExpTokenPtr A = GetNewExpTokenInstance();
  TExpTokenPtr B = GetNewExpTokenInstance();
  TExpTokenPtr R = GetNewExpTokenInstance();
  int32_t RowCount = 0;
};


namespace {

bool HasAverageColumns(const TDataQuery& query) {
  return std::any_of(query.ResultFields.begin(), query.ResultFields.end(),
                     [](const auto& c) { return c->Calculation == rcAvg; });
}

// Creates the state on first use, so preparing, executing and the sub-select hook may each ask for
// it without agreeing on who comes first.
TSelectExecution& SelectOf(TQueryExecution& execution) {
  if (!execution.Select) execution.Select = std::make_shared<TSelectExecution>();
  return *execution.Select;
}

[[noreturn]] void RaiseInvalidColumn(const std::string& column, const std::string& table,
                                     const char* clause) {
  RaiseSqlError("Invalid column name '" + column + "' or table correlation name '" + table +
                "'" + clause);
}

// Builds the node a written column reference would have, with both its parts and its text, for
// columns that the statement implies but does not spell out: those behind "*" and those carried
// for ORDER BY. The node is still unresolved; the caller has VerifySourceExpression bind it to a
// source field.
TExpTokenPtr MakeColumnNode(const std::string& table, const std::string& name) {
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = enFIELD;
  node->Operator = eoFIELD;
  node->FieldName = name;
  node->TableName = table;
  node->Text = table.empty() ? name : table + "." + name;
  return node;
}

// "*" and "t.*" replaced by the columns of their tables.
void ExpandAllColumns(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  std::vector<std::unique_ptr<TResultField>> expanded;
  for (auto& column : query.ResultFields) {
    // A column that is an aggregate is left alone here, because the star in COUNT(*) stands for
    // rows and not for a list of columns.
    const bool all = column->Calculation == rcNone &&
                     (IsAllColumns(column->Expression.get()) ||
                      (!column->Expression && column->FieldName == "*"));
    if (!all) {
      expanded.push_back(std::move(column));
      continue;
    }
    const std::string tableName =
        column->Expression ? column->Expression->TableName : column->TableName;
    // A correlation name can label one column, but a star may become several, so "* AS x" is
    // refused rather than giving the name to one of them.
    if (!column->AutoName) {
      RaiseSqlError("Invalid use of column correlation name '" + column->ResultName + "' for " +
                    column->ExpressionText + " specified in source columns");
    }
    // A bare "*" needs no matching table, so it starts out as found and takes the columns of all
    // source tables in their order. For "t.*" the flag stays false until some table's alias equals
    // t, ignoring case.
    bool found = tableName.empty();
    for (auto& source : query.SourceTables) {
      if (!tableName.empty() && !SameNameIgnoringCase(source->AliasName, tableName)) continue;
      found = true;
      for (const TFieldDefinition& field : source->Cursor->Fields()) {
        if (field.Hidden != 0) continue;
        auto added = std::make_unique<TResultField>(query);
        added->Expression = MakeColumnNode(source->AliasName, field.FieldName.Str());
        added->TableName = source->AliasName;
        added->SetFieldName(field.FieldName.Str());
        added->ExpressionText = field.FieldName.Str();
        expanded.push_back(std::move(added));
      }
    }
    if (!found) RaiseInvalidColumn("*", tableName, " specified in source columns");
  }
  query.ResultFields = std::move(expanded);
}

// A name given in the statement wins. Otherwise the name is made from the aggregate and its
// source: SUM(Price) gives "Sum Of Price", COUNT(*) gives "Count Of *", SUM(Price * 2) gives "Sum
// Of Expr" and a bare calculation gives "Expression".
std::string BaseResultName(const TResultField& column, bool hasSourceName) {
  if (!column.AutoName && !column.ResultName.empty()) {
    return LastCharacters(column.ResultName, RESULT_NAME_MAX);
  }
  // Both tables are indexed by the numeric value of TResultCalculation. Their entries must follow
  // the order of that enumeration, and a new kind of aggregate needs an entry in each.
  static const char* const named[] = {"", "Sum Of ", "Running Sum Of ", "Min Of ",
                                      "Max Of ", "Average Of ", "Count Of "};
  static const char* const unnamed[] = {"Expression", "Sum Of Expr", "Running Sum Of Expr",
                                        "Min Of Expr", "Max Of Expr", "Average Of Expr",
                                        "Count Of Expr"};
  const size_t kind = static_cast<size_t>(column.Calculation);
  if (column.CountAll) return std::string(named[kind]) + "*";
  if (hasSourceName) return named[kind] + column.FieldName;
  return unnamed[kind];
}

// Makes the names unique without regard to case, in select list order. Two unnamed calculations
// become "Expression" and "Expression_1". With a base of 30 characters the suffixed text has 32,
// so its first two are dropped and the suffix survives. The names are what ORDER BY, GROUP BY and
// HAVING look up first.
void AssignResultNames(TDataQuery& query, const std::vector<bool>& hasSourceName) {
  std::vector<std::string> names;
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    TResultField& column = *query.ResultFields[i];
    const std::string base = BaseResultName(column, hasSourceName[i]);
    std::string candidate = base;
    auto taken = [&](const std::string& name) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return SameNameIgnoringCase(n, name); });
    };
    for (int k = 1; taken(candidate); ++k) {
      candidate = LastCharacters(base + "_" + std::to_string(k), RESULT_NAME_MAX);
    }
    names.push_back(candidate);
    column.ResultName = candidate;
  }
}

// Resolves and types the select list from left to right, filling both the source side of a column
// (what is read) and the result side (what is stored). The source tables must be open by now,
// because expansion and type checks read their field lists. For a UNION the following member must
// already be prepared, since its column types are compared at the end.
void VerifyResultFields(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  // Must be worked out before the expansion below, which replaces the star by ordinary columns.
  // "t.*" does not qualify, nor does a star next to other columns; those go through a column
  // mapping when the result is live.
  query.SelectsAllColumns = query.ResultFields.size() == 1 &&
                            query.ResultFields[0]->Calculation == rcNone &&
                            IsAllColumns(query.ResultFields[0]->Expression.get()) &&
                            query.ResultFields[0]->Expression->TableName.empty();
  ExpandAllColumns(execution);
  if (query.ResultFields.size() > MAX_RESULT_COLUMNS) {
    RaiseSqlError("Maximum number of columns (1024) in result set exceeded");
  }
  std::vector<bool> hasSourceName;
  bool anyAggregate = false;
  bool anyRecordValue = false;
  uint16_t position = 1;
  for (auto& column : query.ResultFields) {
    TExpToken* root = column->Expression.get();
    if (root == nullptr) RaiseSqlError("Source column expression is empty");
    const TResultCalculation calculation = CalculationOf(root);
    column->Calculation = calculation;
    const TExpToken* argument = calculation == rcNone ? nullptr : AggregateArgument(root);
    column->CountAll = calculation == rcCount && (argument == nullptr || IsAllColumns(argument));
    if (column->CountAll) {
      // COUNT(*) counts rows; its argument names no column.
      root->DataType = dtInteger;
      root->SetDataSize(4);
    } else {
      VerifySourceExpression(execution, root, "source column expression");
      // The argument is fetched a second time because verifying works on the tree itself and the
      // node looked up earlier need not be the one in place now.
      argument = calculation == rcNone ? nullptr : AggregateArgument(root);
    }
    // A bare NULL has no type to give the result column. A parameter that happens to be NULL is
    // let through, as it can still receive a typed value.
    if (root->NodeClass == enCONST && root->IsNull && !root->IsParameter) {
      RaiseSqlError(
          "Column expression cannot be a NULL constant, use the CAST() function to specify a "
          "data type");
    }
    const TExpToken* valueNode = calculation == rcNone ? root : argument;
    // Plain means that the value comes straight from a field, or is a count of rows. An aggregate
    // over a field is plain as well: SUM(Price) is recorded with source field Price, which lets
    // the row builder read it without evaluating a tree.
    const bool plain = column->CountAll || (valueNode != nullptr && valueNode->NodeClass == enFIELD);
    column->IsExpression = !plain;
    if (plain && !column->CountAll) {
      column->TableName = valueNode->TableName;
      column->FieldName = valueNode->FieldName;
      column->SourceTable = valueNode->SourceTable;
      column->SourceFieldNumber = valueNode->FieldNumber;
    }
    if (column->CountAll && !query.SourceTables.empty()) {
      column->SourceTable = query.SourceTables.front().get();
      column->SourceFieldNumber = 1;
    }
    hasSourceName.push_back(plain && !column->CountAll);
    if (calculation != rcNone) anyAggregate = true;
    // Notes a column whose value depends on the current row. Constants do not count, so SELECT
    // 'Total', SUM(x) passes the GROUP BY check further down while SELECT Name, SUM(x) does not.
    if (calculation == rcNone && ContainsFields(root)) anyRecordValue = true;
    const TExpToken& source = valueNode != nullptr ? *valueNode : *root;
    column->SourceDataType = source.DataType;
    column->SourceSubType = source.SubType;
    column->SourceSize = source.DataSize;
    column->SourceScale = source.Scale;
    column->ResultDataType = root->DataType;
    // A result column is filled with values that already exist, so it must not generate numbers of
    // its own; the autoincrement subtype is dropped and the integer type kept.
    column->ResultSubType = root->SubType == stAutoInc ? uint8_t{stNone} : root->SubType;
    column->ResultSize = root->DataSize;
    column->ResultScale = root->Scale;
    // Sums widen, averages of integers are floats.
    if (calculation == rcSum || calculation == rcRunSum || calculation == rcAvg) {
      const uint8_t t = source.DataType;
      if (calculation == rcAvg && (t == dtSmallInt || t == dtInteger || t == dtWord ||
                                   t == dtLargeInt)) {
        column->ResultDataType = dtFloat;
        column->ResultSubType = stNone;
        column->ResultSize = 8;
      } else if (t == dtSmallInt || t == dtWord) {
        column->ResultDataType = dtInteger;
        column->ResultSubType = stNone;
        column->ResultSize = 4;
      } else if (t == dtInteger) {
        column->ResultDataType = dtLargeInt;
        column->ResultSubType = stNone;
        column->ResultSize = 8;
      } else if (calculation != rcAvg || t != dtBCD) {
        column->ResultDataType = t;
        column->ResultSubType = source.SubType == stAutoInc ? uint8_t{stNone} : source.SubType;
        column->ResultSize = source.DataSize;
        column->ResultScale = source.Scale;
      }
    }
    if (calculation == rcCount) {
      column->ResultDataType = dtInteger;
      column->ResultSubType = stNone;
      column->ResultSize = 4;
    }
    if (column->ResultDataType == dtString) {
      // String sizes include the terminating zero. 251 therefore stands for the longest column of
      // 250 characters, and it is also used when the expression tells no usable size (1 or less).
      if (column->ResultSize <= 1 || column->ResultSize > 251) column->ResultSize = 251;
    } else if (column->ResultDataType == dtBytes || column->ResultDataType == dtVarBytes) {
      if (column->ResultSize > 250) {
        RaiseSqlError("Column expression '" + column->ExpressionText +
                      "' exceeds the maximum allowable field size");
      }
      if (column->ResultSize == 0) column->ResultSize = 250;
    }
    if (column->ResultDataType == dtBlob) {
      execution.HasBlobColumns = true;
    }
    if (column->ResultDataType == dtNone) {
      RaiseSqlError(
          "Column expression cannot be a NULL constant, use the CAST() function to specify a "
          "data type");
    }
    column->ResultPosition = position++;
  }
  AssignResultNames(query, hasSourceName);
  const bool master = query.Statement->Master == &query;
  // Without GROUP BY all rows collapse into one, which leaves no single row to take a plain column
  // from. The test covers the Master and those queries that are not nested while the Master has no
  // GROUP BY either.
  if (anyAggregate && anyRecordValue && !query.HasGroupBy &&
      (master || (!query.Nested && query.Statement->Master != nullptr &&
                  !query.Statement->Master->HasGroupBy))) {
    RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }
  if (query.HasUnion && query.NextUnionQuery != nullptr) {
    const TDataQuery& next = *query.NextUnionQuery;
    const std::string word = UnionWord(query);
    if (next.ResultFields.size() != query.ResultFields.size()) {
      RaiseSqlError("The number of columns  in the " + word +
                    " query must match the  number of columns in the master query");
    }
    for (size_t i = 0; i < next.ResultFields.size(); ++i) {
      // Result types are compared, not source types, because the merge stores the values of the
      // next member in columns of this one. Sizes may differ: two string columns of 10 and 20
      // characters pass.
      if (next.ResultFields[i]->ResultDataType != query.ResultFields[i]->ResultDataType) {
        RaiseSqlError("Type mismatch between column expression '" +
                      next.ResultFields[i]->ExpressionText + "' in the " + word +
                      " query and column expression '" + query.ResultFields[i]->ExpressionText +
                      "' in the master query");
      }
    }
  }
}

// --- ORDER BY, GROUP BY and DISTINCT items ------------------------------------------

// The 1-based result position an item names.
uint16_t ResolveItem(const TDataQuery& query, uint16_t number, const std::string& table,
                     const std::string& name, const char* clause, bool blobAllowed) {
  const auto& columns = query.ResultFields;
  if (number != 0 || name.empty()) {
    if (number < 1 || number > columns.size() ||
        (!blobAllowed && columns[number - 1]->ResultDataType == dtBlob)) {
      RaiseSqlError("Invalid column number '" + std::to_string(number) + "'" + clause);
    }
    return number;
  }
  for (const auto& column : columns) {
    if (table.empty() && SameNameIgnoringCase(column->ResultName, name)) {
      if (!blobAllowed && column->ResultDataType == dtBlob) {
        RaiseSqlError("Invalid BLOB column '" + name + "'" + clause);
      }
      return column->ResultPosition;
    }
  }
  for (const auto& column : columns) {
    if (column->IsExpression || column->CountAll) continue;
    if (!SameNameIgnoringCase(column->FieldName, name)) continue;
    if (!table.empty() && !SameNameIgnoringCase(column->TableName, table)) continue;
    if (!blobAllowed && column->ResultDataType == dtBlob) {
      RaiseSqlError("Invalid BLOB column '" + name + "'" + clause);
    }
    return column->ResultPosition;
  }
  RaiseInvalidColumn(name, table, clause);
}

// The query whose ORDER BY orders the result: the last member of a UNION
// chain carries the chain's ORDER BY.
TDataQuery* OrderingQuery(TDataQuery& query) {
  if (!query.HasUnion) return query.HasOrderBy ? &query : nullptr;
  TDataQuery* ordering = nullptr;
  for (TDataQuery* member = &query; member != nullptr; member = member->NextUnionQuery) {
    if (member->HasOrderBy && !member->OrderByFields.empty()) ordering = member;
    if (!member->HasUnion) break;
  }
  return ordering;
}

// --- The result table ----------------------------------------------------------------

TFieldDefinition ResultFieldDefinition(const TResultField& column, uint16_t number) {
  TFieldDefinition field{};
  const TDataCursor* sourceCursor =
      column.SourceTable != nullptr ? column.SourceTable->Cursor : nullptr;
  if (!column.IsExpression && column.Calculation == rcNone && sourceCursor != nullptr) {
    for (const TFieldDefinition& f : sourceCursor->Fields()) {
      if (f.FieldNumber == column.SourceFieldNumber) field = f;
    }
    field.Required = 0;
    field.CharCase = fcNoChange;
    field.MinValue = "";
    field.MaxValue = "";
    field.DefaultValue = "";
    field.Computed = 0;
    field.CompiledExpression = 0;
    field.Hidden = 0;
    if (IsAutoIncField(field)) field.SubType = stNone;
  } else {
    field.DataType = column.ResultDataType;
    field.SubType = column.ResultSubType;
    if (field.DataType == dtString) {
      // The size is given in characters without the terminating zero, hence the subtraction: a
      // result size of 21 gives a column of 20 characters. Clamping keeps it within 1 to 250,
      // which also fits the single byte it is stored in.
      field.Size = static_cast<uint8_t>(std::clamp(column.ResultSize - 1, 1, 250));
    } else if (field.DataType == dtBytes || field.DataType == dtVarBytes) {
      field.Size = static_cast<uint8_t>(std::clamp(column.ResultSize, 1, 250));
    }
    if (field.DataType == dtBCD) field.Decimals = column.ResultScale;
  }
  field.FieldNumber = number;
  field.FieldName = column.ResultName.substr(0, RESULT_NAME_MAX);
  return field;
}

// Makes the table that a canned result is collected in, either the named target of the statement
// or a temporary one, and then the plan for filling each column. The columns must be complete
// before this runs, including the ones carried for ORDER BY, because the table's fields and the
// plans are laid out from them.
void CreateResultTable(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  TDataSession& session = execution.Database.Session();
  const bool named = !query.TargetTableName.empty();
  std::string tableName;
  TDataDirectory* database = nullptr;
  bool inMemory = query.InMemoryTarget;
  if (named) {
    CheckPlainTableName(query.TargetTableName);
    tableName = query.TargetTableName;
    database = &ResolveTableDatabase(execution, {}, inMemory, tableName);
  } else {
    // A canned result is a temporary table of the in-memory database: made,
    // filled and dropped with each statement at no file system cost (a
    // temporary table on disk costs the creation of its files each time).
    inMemory = true;
    database = &ResolveTableDatabase(execution, {}, true, "result");
    tableName = ExtractFileBaseName(database->GetTempDataTableName(true));
  }
  inMemory = inMemory || database->IsMemoryDatabase();
  TTableDefinition definition;
  ApplyTableOptions(query, query.LanguageID, query.SortID, definition);
  uint16_t number = 1;
  int averages = 0;
  auto& select = SelectOf(execution);
  select.Columns.assign(query.ResultFields.size(), TResultColumnPlan{});
  for (auto& column : query.ResultFields) {
    definition.Fields.push_back(ResultFieldDefinition(*column, number++));
  }
  // Count columns are appended after all select list columns, so the positions of those stay
  // unchanged. With three columns of which the second and third are averages, the counts become
  // fields 4 and 5, and the plans of columns 2 and 3 remember these numbers.
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    if (query.ResultFields[i]->Calculation != rcAvg) continue;
    TFieldDefinition count =
        MakeFieldDefinition(number, "Sys__Avg__Count" + std::to_string(++averages), dtInteger);
    count.Hidden = 1;
    query.ResultFields[i]->AverageCountField = number;
    select.Columns[i].HiddenCount = number++;
    definition.Fields.push_back(count);
  }
  auto cursor = std::make_unique<TDataCursor>(*database);
  cursor->SetTableName(tableName);
  cursor->SetInMemory(inMemory);
  cursor->SetExclusive(true);
  cursor->SetIsTemporary(!named);
  cursor->SetIsResultSet(true);
  // The password of an encrypted target has to be known to the session while the table is created
  // and opened. If it was not known before, it is taken away again on both the normal and the
  // failing path, so the statement leaves the session's passwords as it found them; a password the
  // session already had stays.
  const bool knownPassword = definition.Encrypted && session.CheckForPassword(definition.Password);
  if (definition.Encrypted && !knownPassword) session.AddPassword(definition.Password);
  try {
    cursor->CreateTable(definition);
    cursor->OpenCursor();
  } catch (...) {
    if (definition.Encrypted && !knownPassword) session.DeletePassword(definition.Password);
    throw;
  }
  if (definition.Encrypted && !knownPassword) session.DeletePassword(definition.Password);
  // Taken before the mapping below narrows the cursor's field list. Row building, grouping and
  // sorting index this copy by position and need the hidden columns too, which the mapped list no
  // longer shows.
  execution.ResultDefinitions = cursor->Fields();
  if (averages > 0 || execution.VisibleColumns < query.ResultFields.size()) {
    // The count columns of averages and the columns kept only for ORDER BY
    // stay out of the result's field list.
    std::vector<TFieldDefinition> visible(
        execution.ResultDefinitions.begin(),
        execution.ResultDefinitions.begin() +
            static_cast<std::ptrdiff_t>(execution.VisibleColumns));
    cursor->SetFieldMapping(visible);
  }
  // Both buffers are sized for the full stored record, hidden columns included. One holds the row
  // being built, the other the running totals of a result that consists of a single row.
  execution.ResultRecord.assign(cursor->GetRecordBufferSize(), 0);
  execution.GroupRecord.assign(cursor->GetRecordBufferSize(), 0);
  execution.ResultTable = std::move(cursor);
  execution.ResultCursor = execution.ResultTable.get();
  execution.ResultDirectory = database;
  execution.ResultSource.Cursor = execution.ResultCursor;
  // Row building.
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    TResultField& column = *query.ResultFields[i];
    TResultColumnPlan& plan = select.Columns[i];
    const TExpToken* root = column.Expression.get();
    // For an aggregate the plan holds the argument, not the aggregate itself: row building stores
    // the value of one row, and combining the rows is left to the grouping step.
    plan.Value = column.Calculation == rcNone ? root : AggregateArgument(root);
    if (!column.IsExpression && !column.CountAll && column.SourceTable != nullptr) {
      plan.Table = column.SourceTable;
      for (const TFieldDefinition& f : column.SourceTable->Cursor->Fields()) {
        if (f.FieldNumber == column.SourceFieldNumber) plan.Source = &f;
      }
      const TFieldDefinition& target = execution.ResultDefinitions[i];
      const uint8_t sourceType = plan.Source != nullptr ? plan.Source->DataType : uint8_t{dtNone};
      // COUNT is excluded because it stores 1 and not the value, and AVG because it also has to
      // fill its count column. Blobs are excluded because their field does not hold the data
      // itself, so they go through PutValueIntoField.
      plan.Direct = plan.Source != nullptr && sourceType != dtBlob &&
                    sourceType == target.DataType && column.Calculation != rcCount &&
                    column.Calculation != rcAvg &&
                    (sourceType != dtBCD || plan.Source->Decimals == target.Decimals) &&
                    plan.Source->PhysicalSize == target.PhysicalSize;
    }
  }
}

// --- Sort fields ------------------------------------------------------------------------

TFieldDefinition SortField(const TQueryExecution& execution, uint16_t position, bool descending) {
  TFieldDefinition field = execution.ResultDefinitions[position - 1u];
  field.Descending = descending ? 1 : 0;
  return field;
}

// Turns the clauses into sort keys over the result table. It reads the result definitions, so the
// table must exist already. The lists are emptied first, and either the grouping or the distinct
// keys are filled, not both.
void PrepareSortFields(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  execution.OrderFields.clear();
  execution.GroupFields.clear();
  execution.DistinctFields.clear();
  std::vector<uint16_t> orderPositions;
  std::vector<bool> orderDescending;
  // A later member of a UNION does no ordering of its own; the query at the head of the chain
  // sorts the merged rows by the ORDER BY found in the chain.
  TDataQuery* ordering = query.UnionMember ? nullptr : OrderingQuery(query);
  if (ordering != nullptr) {
    if (ordering->OrderByFields.size() > 16) {
      RaiseSqlError("Maximum number of columns (16) in ORDER BY clause exceeded");
    }
    for (auto& item : ordering->OrderByFields) {
      const uint16_t position = ResolveItem(query, item->FieldNumber, item->TableName,
                                            item->FieldName, " specified in ORDER BY clause",
                                            false);
      orderPositions.push_back(position);
      orderDescending.push_back(item->Descending);
      execution.OrderFields.push_back(SortField(execution, position, item->Descending));
    }
  }
  if (execution.Grouped && !execution.SingleRowResult) {
    for (auto& item : query.GroupByFields) {
      const uint16_t position = ResolveItem(query, item->FieldNumber, item->TableName,
                                            item->FieldName, " specified in GROUP BY clause",
                                            false);
      execution.GroupFields.push_back(SortField(execution, position, false));
    }
  } else if (query.Distinct) {
    for (auto& column : query.ResultFields) {
      if (column->ResultDataType == dtBlob) {
        RaiseSqlError("Invalid BLOB column '" + column->ResultName +
                      "' specified in DISTINCT clause");
      }
      execution.DistinctFields.push_back(SortField(execution, column->ResultPosition, false));
    }
  }
  // Grouping and DISTINCT leave the rows sorted ascending by their keys. When ORDER BY asks for
  // the same columns in the same sequence, ascending and case-sensitive, the second sort can be
  // spared: GROUP BY A, B with ORDER BY A, B qualifies, while ORDER BY B, A or ORDER BY A alone
  // does not.
  execution.OrderMatchesGrouping = false;
  if (ordering != nullptr && !query.HasUnion && !ordering->OrderByNoCase &&
      std::none_of(orderDescending.begin(), orderDescending.end(), [](bool d) { return d; })) {
    const auto& sortFields =
        !execution.GroupFields.empty() ? execution.GroupFields : execution.DistinctFields;
    if (!sortFields.empty() && sortFields.size() == orderPositions.size()) {
      bool same = true;
      for (size_t i = 0; i < sortFields.size(); ++i) {
        if (sortFields[i].FieldNumber != orderPositions[i]) same = false;
      }
      execution.OrderMatchesGrouping = same;
    }
  }
}

// --- HAVING ----------------------------------------------------------------------------

bool ResolveHavingColumn(void* owner, TExpToken& node) {
  auto& execution = *static_cast<TQueryExecution*>(owner);
  TDataQuery& query = execution.Query;
  if (node.SourceTable != &execution.ResultSource) {
    uint16_t position = 0;
    for (const auto& column : query.ResultFields) {
      if (node.TableName.empty() && SameNameIgnoringCase(column->ResultName, node.FieldName)) {
        position = column->ResultPosition;
        break;
      }
    }
    for (const auto& column : query.ResultFields) {
      if (position != 0) break;
      if (column->IsExpression || column->CountAll) continue;
      if (SameNameIgnoringCase(column->FieldName, node.FieldName) &&
          (node.TableName.empty() || SameNameIgnoringCase(column->TableName, node.TableName))) {
        position = column->ResultPosition;
      }
    }
    if (position == 0) return false;
    node.FieldNumber = position;
    node.SourceTable = &execution.ResultSource;
  }
  const TFieldDefinition& field = execution.ResultDefinitions[node.FieldNumber - 1u];
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.Scale = field.Decimals;
  node.SetDataSize(field.PhysicalSize);
  return true;
}

// Every aggregate of the HAVING tree becomes a reference to the result
// column computing the same aggregate.
void ReduceHaving(TQueryExecution& execution, TExpToken* node) {
  if (node == nullptr) return;
  if (node->NodeClass == enFUNC && IsAggregateOperator(node->Operator)) {
    // Verified on a copy so that its field names are resolved against the source tables, as those
    // of the select list were, and the two trees can be compared. The node itself is about to
    // refer to the result instead.
    TExpTokenPtr copy = CopyExpressionTokens(node);
    const TExpToken* argument = AggregateArgument(copy.get());
    const bool countAll =
        node->Operator == eoCOUNT && (argument == nullptr || IsAllColumns(argument));
    if (!countAll) VerifySourceExpression(execution, copy.get(), "HAVING clause");
    uint16_t position = 0;
    for (const auto& column : execution.Query.ResultFields) {
      const TExpToken* root = column->Expression.get();
      if (root == nullptr || CalculationOf(root) != CalculationOf(copy.get())) continue;
      if (countAll ? column->CountAll
                   : (!column->CountAll &&
                      CompareExpressionTokens(AggregateArgument(root),
                                              AggregateArgument(copy.get())))) {
        position = column->ResultPosition;
        break;
      }
    }
    if (position == 0) RaiseSqlError("Expression in HAVING clause not found in source columns");
    // The children must be freed before Initialize resets the node. The parent link and the text
    // are carried over by hand, because the surrounding tree still points to this node and
    // messages may quote its text.
    for (TExpToken*& argument : node->Arguments) FreeExpressionTokens(argument);
    FreeExpressionTokens(node->Left);
    FreeExpressionTokens(node->Right);
    TExpToken* parent = node->Parent;
    const std::string text = node->Text;
    node->Initialize();
    node->Parent = parent;
    node->NodeClass = enFIELD;
    node->Operator = eoFIELD;
    node->Text = text;
    node->FieldName = execution.Query.ResultFields[position - 1u]->ResultName;
    node->FieldNumber = position;
    node->SourceTable = &execution.ResultSource;
    return;
  }
  ReduceHaving(execution, node->Left);
  ReduceHaving(execution, node->Right);
  for (TExpToken* argument : node->Arguments) ReduceHaving(execution, argument);
}

// The aggregates must be reduced before the tree is verified, because the resolver used here knows
// result columns and would look for the arguments of an aggregate among them.
void PrepareHaving(TQueryExecution& execution) {
  TExpToken* having = execution.Query.HavingExpression.get();
  if (having == nullptr) return;
  ReduceHaving(execution, having);
  VerifyExpressionToken(TESSEL_SQLPARSE, {}, {}, false, true, &ResolveHavingColumn, &execution,
                        nullptr, having, "HAVING clause");
  if (having->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// ORDER BY items naming a source column that is not in the select list
// are carried as hidden columns of the result, so the rows can be sorted
// by them.
void AddHiddenOrderColumns(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  execution.VisibleColumns = query.ResultFields.size();
  // Extra columns would do harm here: they would take part in deciding which rows are equal under
  // DISTINCT, have no single value within a group, and upset the matching column counts of a
  // UNION.
  if (execution.Grouped || query.Distinct || query.HasUnion || query.UnionMember) return;
  int added = 0;
  for (auto& item : query.OrderByFields) {
    if (item->FieldNumber != 0 || item->FieldName.empty()) continue;
    const bool listed = std::any_of(
        query.ResultFields.begin(), query.ResultFields.end(), [&](const auto& column) {
          return (item->TableName.empty() &&
                  SameNameIgnoringCase(column->ResultName, item->FieldName)) ||
                 (!column->IsExpression && !column->CountAll &&
                  SameNameIgnoringCase(column->FieldName, item->FieldName) &&
                  (item->TableName.empty() ||
                   SameNameIgnoringCase(column->TableName, item->TableName)));
        });
    TSourceTable* table = nullptr;
    const TFieldDefinition* field = nullptr;
    // Names that cannot be found, and blobs, are passed over without an error. The item then fails
    // when the sort fields are prepared, which gives the message that belongs to ORDER BY.
    if (listed || !FindQueryColumn(execution, item->TableName, item->FieldName, table, field) ||
        field->DataType == dtBlob) {
      continue;
    }
    auto column = std::make_unique<TResultField>(query);
    column->Expression = MakeColumnNode(item->TableName, item->FieldName);
    TExpToken* node = column->Expression.get();
    VerifySourceExpression(execution, node, "source column expression");
    column->IsExpression = false;
    column->TableName = node->TableName;
    column->FieldName = node->FieldName;
    column->ExpressionText = node->Text;
    column->SourceTable = node->SourceTable;
    column->SourceFieldNumber = node->FieldNumber;
    column->SourceDataType = column->ResultDataType = node->DataType;
    column->SourceSubType = node->SubType;
    column->ResultSubType = node->SubType == stAutoInc ? uint8_t{stNone} : node->SubType;
    column->SourceSize = column->ResultSize = node->DataSize;
    column->SourceScale = column->ResultScale = node->Scale;
    column->ResultName = "Sys__Order__" + std::to_string(++added);
    column->AutoName = false;
    column->ResultPosition = static_cast<uint16_t>(query.ResultFields.size() + 1);
    query.ResultFields.push_back(std::move(column));
  }
}

// --- Live results -----------------------------------------------------------------------

// The index of the master table that gives the ORDER BY, or -1.
int FindLiveOrderIndex(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  TDataCursor& cursor = *query.SourceTables.front()->Cursor;
  std::vector<uint16_t> fields;
  std::vector<bool> descending;
  bool anyString = false;
  for (auto& item : query.OrderByFields) {
    const TFieldDefinition* field = nullptr;
    if (item->FieldNumber != 0 || item->FieldName.empty()) {
      const uint16_t n = item->FieldNumber;
      if (n < 1 || n > query.ResultFields.size() ||
          query.ResultFields[n - 1u]->ResultDataType == dtBlob) {
        RaiseSqlError("Invalid column number '" + std::to_string(n) +
                      "' specified in ORDER BY clause");
      }
      const TResultField& column = *query.ResultFields[n - 1u];
      if (column.IsExpression || column.Calculation != rcNone) return -1;
      for (const TFieldDefinition& f : cursor.Fields()) {
        if (f.FieldNumber == column.SourceFieldNumber) field = &f;
      }
    } else {
      TSourceTable* table = nullptr;
      if (!FindQueryColumn(execution, item->TableName, item->FieldName, table, field)) {
        for (const auto& column : query.ResultFields) {
          if (SameNameIgnoringCase(column->ResultName, item->FieldName)) {
            if (column->IsExpression || column->Calculation != rcNone) return -1;
            for (const TFieldDefinition& f : cursor.Fields()) {
              if (f.FieldNumber == column->SourceFieldNumber) field = &f;
            }
          }
        }
        if (field == nullptr) {
          RaiseInvalidColumn(item->FieldName, item->TableName, " specified in ORDER BY clause");
        }
      }
    }
    if (field == nullptr || field->DataType == dtBlob) return -1;
    fields.push_back(field->FieldNumber);
    descending.push_back(item->Descending);
    if (field->DataType == dtString) anyString = true;
  }
  if (fields.size() > 16) return -1;
  const int count = cursor.GetIndexCount();
  // Slot 0 is the primary index and is passed over when the table has none. The key must have
  // exactly the fields of the ORDER BY, in the same sequence and directions: an index on A, B is
  // not used for ORDER BY A.
  for (int slot = 0; slot <= count; ++slot) {
    if (slot == 0 && cursor.GetNoPrimaryIndex()) continue;
    const TIndexDefinition index = cursor.GetIndexDefinition(slot);
    if (index.KeyFieldCount != fields.size()) continue;
    bool same = true;
    for (size_t i = 0; i < fields.size() && same; ++i) {
      const bool down = index.Descending != 0 || index.FieldDescending[i] != 0;
      same = index.KeyFields[i] == fields[i] && down == descending[i];
    }
    // Case matters for strings alone, so with numeric keys the index's case setting is ignored.
    if (same && anyString && (index.CaseInsensitive != 0) != query.OrderByNoCase) same = false;
    if (same) return slot;
  }
  return -1;
}

// Decides whether the source cursor itself can serve as the result. That needs one table, nothing
// that combines, drops or reorders rows outside the cursor, and no other query in the statement.
// On success orderIndex is the index slot to use, or -1 when no order was asked for.
bool CanBeLive(TQueryExecution& execution, int& orderIndex) {
  TDataQuery& query = execution.Query;
  orderIndex = -1;
  if (!query.LiveRequested || !query.TargetTableName.empty() || query.Distinct ||
      query.SourceTables.size() != 1 || query.HasJoins || execution.Grouped ||
      query.HasHaving || query.TopCount >= 0 || query.Nested || query.UnionMember ||
      query.HasUnion) {
    return false;
  }
  if (query.Statement->Master != &query || query.Statement->Queries.size() != 1) return false;
  for (const auto& column : query.ResultFields) {
    if (column->IsExpression && column->ResultDataType == dtBlob) return false;
  }
  // Conditions left as row checks are tested while rows are combined. A live result is read
  // straight from the cursor without that step, so such rows would show up although they do not
  // match.
  if (!execution.ScanChecks.empty() || !execution.Levels.front().Checks.empty()) return false;
  // A live column stands for one source field, so SELECT Name, Name is made canned. Expressions
  // may repeat, as they are mapped as computed columns.
  if (!query.SelectsAllColumns) {
    std::vector<uint16_t> seen;
    for (const auto& column : query.ResultFields) {
      if (column->IsExpression) continue;
      if (std::find(seen.begin(), seen.end(), column->SourceFieldNumber) != seen.end()) {
        return false;
      }
      seen.push_back(column->SourceFieldNumber);
    }
  }
  if (query.HasOrderBy && !query.OrderByFields.empty()) {
    orderIndex = FindLiveOrderIndex(execution);
    if (orderIndex < 0) return false;
  }
  return true;
}

// Dresses the source cursor as the result: a column mapping unless the statement was a bare "*",
// and the index that gives the order. No rows are copied, which is why a live result is also the
// updatable one.
void SetupLiveMapping(TQueryExecution& execution, int orderIndex) {
  TDataQuery& query = execution.Query;
  TSourceTable& source = *query.SourceTables.front();
  TDataCursor& cursor = *source.Cursor;
  cursor.SetIsResultSet(true);
  if (!query.SelectsAllColumns) {
    std::vector<TFieldDefinition> mapping;
    // Computed columns get numbers above those of the stored fields, so they cannot be mistaken
    // for one. With 5 stored fields the first expression is number 6.
    uint16_t computedNumber = static_cast<uint16_t>(cursor.GetPhysicalFieldCount() + 1);
    for (const auto& column : query.ResultFields) {
      TFieldDefinition field{};
      if (!column->IsExpression) {
        for (const TFieldDefinition& f : cursor.Fields()) {
          if (f.FieldNumber == column->SourceFieldNumber) field = f;
        }
        field.SourceName = (source.TableName + "." + field.FieldName.Str()).substr(0, 100);
        field.SourceFieldNumber = column->SourceFieldNumber;
        field.SourceDatabase = source.DatabaseName.substr(0, 100);
      } else {
        field = ResultFieldDefinition(*column, computedNumber++);
        UpdateFieldSize(field);
        UpdateFieldDecimals(field);
        field.Computed = 1;
        // The registered tree is a copy, as the query keeps its own. The handle is put on record
        // in the execution as well as in the field, so the registration can be traced back from
        // the execution.
        const uint32_t handle =
            RegisterComputedExpression(CopyExpressionTokens(column->Expression.get()));
        execution.ComputedHandles.push_back(handle);
        field.CompiledExpression = handle;
      }
      field.FieldName = column->ResultName.substr(0, RESULT_NAME_MAX);
      mapping.push_back(field);
    }
    cursor.SetFieldMapping(mapping);
  }
  if (orderIndex >= 0) {
    cursor.SetIndexPos(static_cast<uint8_t>(orderIndex));
    execution.BaseIndexPos.front() = static_cast<uint8_t>(orderIndex);
  }
  execution.IsLive = true;
  execution.ResultCursor = &cursor;
}

}  // namespace

// The steps depend on each other: open tables give the field lists for the select list, the typed
// select list tells whether the result is grouped, and the row plan tells whether checks remain
// that rule out a live result. For a canned result, hidden columns come before the table, and
// HAVING and the sort keys after it, since both read its definitions. A second call returns at
// once.
void PrepareSelectQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  if (execution.Prepared) return;
  // GROUP BY items have to name result columns, so two groups differ in at least one column and
  // removing duplicates would find nothing to do.
  if (query.HasGroupBy) query.Distinct = false;
  OpenSourceTables(execution, query.LiveRequested);
  VerifyResultFields(execution);
  bool anyAggregate = false;
  bool othersConstant = true;
  for (const auto& column : query.ResultFields) {
    if (column->Calculation != rcNone) {
      anyAggregate = true;
    } else if (ContainsFields(column->Expression.get())) {
      othersConstant = false;
    }
  }
  if (!query.HasGroupBy) {
    if (query.HasHaving || query.HavingExpression) {
      RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
    }
    // Aggregates without GROUP BY treat the whole source as one group, provided the other columns
    // are constants. The totals are then gathered in a buffer and no sort is needed.
    execution.SingleRowResult = anyAggregate && othersConstant;
  }
  execution.Grouped = query.HasGroupBy || execution.SingleRowResult;
  execution.SimpleFunctionResult = query.SourceTables.size() == 1 &&
                                   query.ResultFields.size() == 1 &&
                                   query.ResultFields[0]->CountAll;
  PlanCombinedRows(execution);
  int orderIndex = -1;
  if (CanBeLive(execution, orderIndex)) {
    SetupLiveMapping(execution, orderIndex);
  } else {
    AddHiddenOrderColumns(execution);
    CreateResultTable(execution);
    PrepareHaving(execution);
    PrepareSortFields(execution);
  }
  // Tells the row producer that the sequence of the rows does not matter, because they are
  // counted, grouped or sorted afterwards. A live result keeps the sequence of its cursor, and an
  // unsorted canned one shows the rows as they were produced.
  execution.RowOrderFree =
      !execution.IsLive && (execution.SimpleFunctionResult || execution.Grouped || query.Distinct ||
                            !execution.OrderFields.empty());
  execution.Prepared = true;
  query.ResultIsLive = execution.IsLive;
  query.ResultIsUpdatable = execution.IsLive;
}

namespace {

// --- Building result rows -----------------------------------------------------------------

void PutInteger(const TQueryExecution& execution, size_t index, uint8_t* record, int32_t value) {
  PutFieldValue(record, execution.ResultDefinitions[index], &value, false, 0, 0);
}

// Stores one source row as if it were a group of its own: SUM, MIN, MAX and AVG columns take the
// value itself, COUNT takes 1, or stays NULL when its argument is NULL. Combining such rows later
// gives the aggregates. The record is cleared first, so columns that are skipped remain NULL.
void BuildResultRecord(TQueryExecution& execution, TSelectExecution& select) {
  TDataQuery& query = execution.Query;
  TDataCursor& result = *execution.ResultCursor;
  uint8_t* record = execution.ResultRecord.data();
  result.ClearRecord(record);
  uint8_t value[VALUE_BUFFER_SIZE + 8];
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    const TResultField& column = *query.ResultFields[i];
    const TResultColumnPlan& plan = select.Columns[i];
    const TFieldDefinition& target = execution.ResultDefinitions[i];
    bool isNull = true;
    if (column.CountAll) {
      PutInteger(execution, i, record, 1);
      continue;
    }
    if (plan.Source != nullptr) {
      // The table has no current row, so its buffer must not be read; the column stays NULL as the
      // cleared record left it. ExecuteSingleRowSelectQuery sets this flag itself to build a row
      // without sources.
      if (plan.Table->AtEndForward) {
        isNull = true;
      } else if (plan.Direct) {
        isNull = GetFieldValue(plan.Table->RecordBuffer.data(), *plan.Source, value);
        PutFieldValue(record, target, value, isNull, 0, 0);
        if (plan.HiddenCount != 0) PutInteger(execution, plan.HiddenCount - 1u, record, !isNull);
        continue;
      } else {
        TExpToken& node = *select.A;
        node.FieldNumber = plan.Source->FieldNumber;
        plan.Table->Cursor->EvaluateCalculatedFieldData(plan.Table->RecordBuffer.data(), node);
        node.DataType = plan.Source->DataType;
        node.SubType = plan.Source->SubType;
        node.Scale = plan.Source->Decimals;
        isNull = node.IsNull;
        if (column.Calculation == rcCount) {
          if (!isNull) PutInteger(execution, i, record, 1);
        } else {
          PutValueIntoField(result, static_cast<int32_t>(i + 1), target, record, node, false,
                            nullptr, {});
        }
      }
    } else {
      TExpTokenPtr computed = EvaluateSourceExpression(execution, plan.Value);
      isNull = computed->IsNull;
      if (column.Calculation == rcCount) {
        if (!isNull) PutInteger(execution, i, record, 1);
      } else {
        PutValueIntoField(result, static_cast<int32_t>(i + 1), target, record, *computed, false,
                          nullptr, {});
      }
    }
    // The count column of an average holds 1 for a value and 0 for NULL, so that adding it up
    // gives the number of values averaged and not the number of rows.
    if (plan.HiddenCount != 0) PutInteger(execution, plan.HiddenCount - 1u, record, !isNull);
  }
}

// --- Aggregates ---------------------------------------------------------------------------

// Reads result field `index` of `record` into `node`, typed for arithmetic
// (dates and times as 32-bit integers).
void LoadAggregateValue(const TQueryExecution& execution, size_t index, const uint8_t* record,
                        TExpToken& node) {
  const TFieldDefinition& field = execution.ResultDefinitions[index];
  node.FieldNumber = field.FieldNumber;
  node.SetDataSize(std::max<int32_t>(field.PhysicalSize, 1));
  node.IsNull = GetFieldValue(record, field, node.ValueData());
  // A string may fill its field to the last byte without a terminating zero, so the search for its
  // end is bounded by the field size. The node's size becomes the actual length plus one for the
  // zero.
  if (field.DataType == dtString) {
    const auto* chars = reinterpret_cast<const char*>(node.ValueData());
    node.SetDataSize(static_cast<int32_t>(strnlen(chars, field.PhysicalSize)) + 1);
  }
  node.DataType = (field.DataType == dtDate || field.DataType == dtTime) ? uint8_t{dtInteger}
                                                                         : field.DataType;
  node.SubType = field.SubType;
  node.Scale = field.Decimals;
}

void StoreAggregateValue(const TQueryExecution& execution, size_t index, uint8_t* record,
                         TExpToken& node) {
  const TFieldDefinition& field = execution.ResultDefinitions[index];
  // Loading turns dates and times into integers for the arithmetic. Setting the field's type again
  // stops the value from being converted as a number when it is stored. A NULL has nothing to
  // convert and is left as it is.
  if (!node.IsNull) node.DataType = field.DataType;
  PutValueIntoField(*execution.ResultCursor, static_cast<int32_t>(index + 1), field, record, node,
                    false, nullptr, {});
}

// Prepares a scratch node to receive a value. The larger of the model's size and the size of its
// type is taken, so a model that carries a short value cannot leave too little room.
void TypeLike(TExpToken& target, const TExpToken& model) {
  target.DataType = model.DataType;
  target.SubType = model.SubType;
  target.Scale = model.Scale;
  target.SetDataSize(std::max(model.DataSize, GetDataTypeValueSize(model.DataType)));
}

// Combines `record` into `group` (first: `record` starts the group).
void CombineRecord(TQueryExecution& execution, TSelectExecution& select, bool first,
                   const uint8_t* record, uint8_t* group) {
  TDataQuery& query = execution.Query;
  // The carries are sized on the first call after SortResult has emptied them, which also makes a
  // running sum start from nothing for each sort.
  if (execution.RunSumCarry.size() != query.ResultFields.size()) {
    execution.RunSumCarry.assign(query.ResultFields.size(), 0);
    execution.RunSumCarried.assign(query.ResultFields.size(), false);
  }
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    const TResultField& column = *query.ResultFields[i];
    const TResultCalculation calculation = column.Calculation;
    if (calculation == rcNone) continue;
    TExpToken& a = *select.A;
    TExpToken& b = *select.B;
    TExpToken& r = *select.R;
    if (first) {
      if (calculation == rcCount) {
        // Row building leaves a COUNT of a NULL argument as NULL. It becomes 0 here, so a group
        // with nothing but NULLs reports 0.
        LoadAggregateValue(execution, i, group, a);
        if (a.IsNull) PutInteger(execution, i, group, 0);
      } else if (calculation == rcRunSum) {
        // A running total over the groups in order.
        if (!execution.FirstGroup && execution.RunSumCarried[i]) {
          LoadAggregateValue(execution, i, group, a);
          TypeLike(b, a);
          if (a.IsNull) SetExpInteger(a, 0);
          if (IsIntegerDataType(a.DataType)) {
            SetExpInteger(b, static_cast<int64_t>(execution.RunSumCarry[i]));
          } else {
            SetExpFloat(b, execution.RunSumCarry[i]);
          }
          TypeLike(r, a);
          EvaluateBinary(eoADD, a, b, execution.Query.LanguageID, execution.Query.SortID, r);
          StoreAggregateValue(execution, i, group, r);
        }
      }
      continue;
    }
    LoadAggregateValue(execution, i, record, a);
    if (a.IsNull) continue;
    LoadAggregateValue(execution, i, group, b);
    TypeLike(r, b.IsNull ? a : b);
    switch (calculation) {
      case rcCount: {
        SetExpInteger(r, (b.IsNull ? 0 : GetExpInteger(b)) + 1);
        break;
      }
      case rcSum:
      case rcRunSum:
      case rcAvg: {
        if (b.IsNull) {
          r.Copy(a);
          r.Left = r.Right = nullptr;
          r.Arguments.clear();
        } else {
          TypeLike(r, a);
          EvaluateBinary(eoADD, b, a, query.LanguageID, query.SortID, r);
        }
        break;
      }
      case rcMin:
      case rcMax: {
        // A group without a value yet accepts any input, since comparing with NULL would give no
        // answer. Equal values are not taken, which saves a store.
        bool take = b.IsNull;
        if (!take) {
          TExpTokenPtr compare = GetNewExpTokenInstance();
          compare->DataType = dtBoolean;
          compare->SetDataSize(2);
          EvaluateBinary(calculation == rcMin ? eoLT : eoGT, a, b, query.LanguageID,
                         query.SortID, *compare);
          take = !compare->IsNull && GetExpInteger(*compare) != 0;
        }
        if (!take) continue;
        r.Copy(a);
        r.Left = r.Right = nullptr;
        r.Arguments.clear();
        break;
      }
      default: continue;
    }
    StoreAggregateValue(execution, i, group, r);
    // The column of an average holds a plain sum until the group is complete; its count advances
    // alongside. Values 10, NULL, 20 leave a sum of 30 and a count of 2.
    if (calculation == rcAvg && select.Columns[i].HiddenCount != 0) {
      const size_t hidden = select.Columns[i].HiddenCount - 1u;
      LoadAggregateValue(execution, hidden, record, a);
      LoadAggregateValue(execution, hidden, group, b);
      PutInteger(execution, hidden, group,
                 static_cast<int32_t>((a.IsNull ? 0 : GetExpInteger(a)) +
                                      (b.IsNull ? 0 : GetExpInteger(b))));
    }
  }
  // Remembers the running sum after each row, as nothing here announces the last row of a group.
  // Whatever stands when the next group begins is the finished total.
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    if (query.ResultFields[i]->Calculation != rcRunSum) continue;
    TExpToken& a = *select.A;
    LoadAggregateValue(execution, i, group, a);
    if (!a.IsNull) {
      execution.RunSumCarry[i] = GetExpFloat(a);
      execution.RunSumCarried[i] = true;
    }
  }
}

// Replaces sum by average in the same column: 30 with a count of 2 becomes 15. It must run once
// per group and after its last row, because a second run would divide the average again and a
// later row would be added to an average.
void FinishAverages(TQueryExecution& execution, TSelectExecution& select, uint8_t* group) {
  TDataQuery& query = execution.Query;
  for (size_t i = 0; i < query.ResultFields.size(); ++i) {
    if (query.ResultFields[i]->Calculation != rcAvg) continue;
    const TFieldDefinition& field = execution.ResultDefinitions[i];
    TExpToken& a = *select.A;
    TExpToken& b = *select.B;
    LoadAggregateValue(execution, i, group, a);
    LoadAggregateValue(execution, select.Columns[i].HiddenCount - 1u, group, b);
    const int64_t count = b.IsNull ? 0 : GetExpInteger(b);
    TExpToken& r = *select.R;
    TypeLike(r, a);
    if (count == 0) {
      // No value was averaged: the average is NULL, as a division by zero.
      r.IsNull = true;
    } else if (field.DataType == dtBCD) {
      // Divides the scaled integer behind the currency value and rounds to its last digit, so the
      // result does not pass through a binary fraction of the amount itself.
      TCurrency sum{};
      GetExpCurrency(a, sum);
      SetExpCurrency(r, TCurrency{static_cast<int64_t>(
                            std::llround(static_cast<double>(sum.Scaled) / count))});
    } else if (IsIntegerDataType(a.DataType)) {
      // Reached for sums that were loaded as integers, dates and times included. The average is
      // rounded to a whole number, halves away from zero: 203 over 2 values gives 102.
      SetExpInteger(r, std::llround(static_cast<double>(GetExpInteger(a)) / count));
    } else {
      SetExpFloat(r, GetExpFloat(a) / static_cast<double>(count));
    }
    StoreAggregateValue(execution, i, group, r);
  }
}

// Called by the sort for each row of a group. FirstGroup may be cleared only after the row was
// combined: while it is set, the running sum takes no carry. Returning true lets the sort go on.
bool GroupCallback(void* userData, bool first, uint8_t* record, uint8_t* group) {
  auto& execution = *static_cast<TQueryExecution*>(userData);
  CombineRecord(execution, SelectOf(execution), first, record, group);
  if (first) execution.FirstGroup = false;
  return true;
}

bool AverageCallback(void* userData, bool, uint8_t*, uint8_t* group) {
  auto& execution = *static_cast<TQueryExecution*>(userData);
  FinishAverages(execution, SelectOf(execution), group);
  return true;
}

// Judges a complete group by its result row, which is passed as the record the column references
// read. A condition that comes out as NULL rejects the group just as false does.
bool HavingCallback(void* userData, bool, uint8_t*, uint8_t* group) {
  auto& execution = *static_cast<TQueryExecution*>(userData);
  TExpTokenPtr value = EvaluateExpressionToken(
      execution.Query.HavingExpression.get(), group, &execution, execution.Query.SortID,
      execution.Query.LanguageID, &SourceColumnValue);
  return !value->IsNull && GetExpInteger(*value) != 0;
}

// The number of rows a grouping or distinct sort may stop at, or -1 for all. TOP can be applied
// there only if no later sort changes the order: TOP 3 with a different ORDER BY must keep all
// groups now and is cut to 3 by that last sort.
int32_t SortLimit(const TQueryExecution& execution, bool ordered) {
  const TDataQuery& query = execution.Query;
  if (query.TopCount < 0 || query.HasUnion) return -1;
  const bool hasOrder = !execution.OrderFields.empty();
  return (!ordered && hasOrder && !execution.OrderMatchesGrouping) ? -1 : query.TopCount;
}

// --- Producing rows -------------------------------------------------------------------------

struct TProduceContext {
  TQueryExecution* Execution;
  TSelectExecution* Select;
  bool Stopped = false;
};

// Appends one canned row and returns false to end the scan.
bool ProduceRow(void* context, TQueryExecution& execution) {
  auto& produce = *static_cast<TProduceContext*>(context);
  TDataQuery& query = execution.Query;
  const int32_t rows = produce.Select->RowCount;
  if (query.MaxRows >= 0 && rows >= query.MaxRows) return false;
  // TOP may stop the scan early when the rows are final as produced. If they are still to be
  // sorted, grouped, made distinct or merged, a later row may belong to the first ones, so all
  // have to be read.
  if (query.TopCount >= 0 && !query.HasUnion && execution.OrderFields.empty() &&
      !execution.Grouped && !query.Distinct && rows >= query.TopCount) {
    return false;
  }
  BuildResultRecord(execution, *produce.Select);
  execution.ResultCursor->AppendRecord(execution.ResultRecord.data(), false);
  ++produce.Select->RowCount;
  // The blobs of the current source rows have been copied into the result by now. Releasing them
  // per row keeps memory from growing with the number of rows read.
  if (execution.HasBlobColumns) {
    for (auto& source : query.SourceTables) source->Cursor->FreeAllBlobs();
  }
  return true;
}

// The single-group counterpart of ProduceRow: nothing is appended, the row is folded into the
// group buffer. The first row is copied there before combining, because CombineRecord expects the
// group to hold it already.
bool ProduceGroupRow(void* context, TQueryExecution& execution) {
  auto& produce = *static_cast<TProduceContext*>(context);
  BuildResultRecord(execution, *produce.Select);
  const bool first = produce.Select->RowCount == 0;
  if (first) execution.GroupRecord = execution.ResultRecord;
  CombineRecord(execution, *produce.Select, first, execution.ResultRecord.data(),
                execution.GroupRecord.data());
  ++produce.Select->RowCount;
  return true;
}

// Leaves one row in the result, or none when the row limit is 0. COUNT(*) on one table without
// remaining row checks is answered from the cursor's record count; everything else reads the rows
// and gathers them in the group buffer.
void ExecuteSingleRowSelectQuery(TQueryExecution& execution, TSelectExecution& select) {
  TDataQuery& query = execution.Query;
  TDataCursor& result = *execution.ResultCursor;
  if (execution.SimpleFunctionResult && execution.ScanChecks.empty() &&
      execution.Levels.front().Checks.empty()) {
    result.ClearRecord(execution.ResultRecord.data());
    PutInteger(execution, 0, execution.ResultRecord.data(),
               query.SourceTables.front()->Cursor->GetRecordCount());
    if (query.MaxRows != 0) result.AppendRecord(execution.ResultRecord.data(), false);
    return;
  }
  TProduceContext context{&execution, &select};
  ForEachCombinedRow(execution, &context, &ProduceGroupRow, false);
  if (select.RowCount == 0) {
    // No rows: counts are 0, every other aggregate NULL; constant columns
    // keep their values.
    for (auto& source : query.SourceTables) source->AtEndForward = true;
    BuildResultRecord(execution, select);
    for (auto& source : query.SourceTables) source->AtEndForward = false;
    execution.GroupRecord = execution.ResultRecord;
    for (size_t i = 0; i < query.ResultFields.size(); ++i) {
      const TResultField& column = *query.ResultFields[i];
      if (column.Calculation == rcNone) continue;
      if (column.Calculation == rcCount) {
        PutInteger(execution, i, execution.GroupRecord.data(), 0);
      } else {
        PutFieldValue(execution.GroupRecord.data(), execution.ResultDefinitions[i], nullptr,
                      true, 0, 0);
      }
      if (select.Columns[i].HiddenCount != 0) {
        PutInteger(execution, select.Columns[i].HiddenCount - 1u,
                   execution.GroupRecord.data(), 0);
      }
    }
  }
  // Runs for the empty case too: the count columns were set to 0 there, which makes the averages
  // NULL.
  FinishAverages(execution, select, execution.GroupRecord.data());
  if (query.MaxRows != 0) result.AppendRecord(execution.GroupRecord.data(), false);
}

// Holds a user read lock on every source table while a canned result is built.
class TSourceReadLocks {
 public:
  TSourceReadLocks(TDataQuery& query, bool take) {
    if (!take) return;
    for (auto& source : query.SourceTables) {
      source->Cursor->UserReadLockTable();
      locked_.push_back(source->Cursor);
    }
  }
  ~TSourceReadLocks() {
    for (TDataCursor* cursor : locked_) {
      // A destructor must not throw, least of all while another error is on its way. A failed
      // unlock is swallowed so that the remaining tables are still released.
      try {
        cursor->UserReadUnlockTable();
      } catch (...) {
      }
    }
  }
  // A copy would unlock the same tables a second time.
  TSourceReadLocks(const TSourceReadLocks&) = delete;
  TSourceReadLocks& operator=(const TSourceReadLocks&) = delete;

 private:
  std::vector<TDataCursor*> locked_;
};

// Sorts the result table in place. With unique set, rows with equal keys are reduced to one; with
// group set, they are folded through the callbacks, which find their way back by the execution
// passed as user data. The running sum state is reset here so that each sort starts a new total. A
// limit of -1 keeps all rows.
void SortResult(TQueryExecution& execution, const std::vector<TFieldDefinition>& fields,
                bool caseInsensitive, bool unique, bool group, int32_t limit) {
  TDataQuery& query = execution.Query;
  execution.FirstGroup = true;
  execution.RunSumCarry.clear();
  const bool having = group && query.HavingExpression != nullptr;
  execution.ResultCursor->SortRecordBuffers(
      static_cast<int32_t>(fields.size()), fields.data(), caseInsensitive, unique, &execution,
      group, &GroupCallback, group && HasAverageColumns(query), &AverageCallback, having,
      &HavingCallback, limit);
}

}  // namespace

// The last sort of a canned result, which also applies TOP. It is skipped when the rows already
// stand in the wanted order: for a live result through its index, and after a grouping or distinct
// sort on the same keys, where SortLimit has applied TOP already.
void ExecuteOrderBy(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  if (execution.IsLive || execution.OrderFields.empty() || execution.OrderMatchesGrouping) return;
  TDataQuery* ordering = OrderingQuery(query);
  const int32_t limit = query.TopCount >= 0 ? query.TopCount : -1;
  SortResult(execution, execution.OrderFields, ordering != nullptr && ordering->OrderByNoCase,
             false, false, limit);
}

// Folds the chain from its end: the next member first takes in its own successors, then its rows
// are appended here. The members must have been executed before, since their result tables are
// read and not filled. Merged makes a second call in the same run harmless; without it the rows
// would be appended twice.
void ExecuteUnionMerge(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  if (execution.Merged || !query.HasUnion || query.NextUnionQuery == nullptr) return;
  execution.Merged = true;
  TDataQuery& next = *query.NextUnionQuery;
  ExecuteUnionMerge(next);
  TQueryExecution& other = ExecutionOf(next);
  TDataCursor& from = *other.ResultCursor;
  TDataCursor& into = *execution.ResultCursor;
  TSelectExecution& select = SelectOf(execution);
  std::vector<uint8_t> row(from.GetRecordBufferSize());
  uint8_t* record = execution.ResultRecord.data();
  from.SetToBegin();
  // The select list size leaves out the count columns of averages, which stand behind it and may
  // differ between members. The averages themselves are finished by now.
  const size_t columns = query.ResultFields.size();
  while (from.GetNextRecord(row.data()) == 0) {
    into.ClearRecord(record);
    for (size_t i = 0; i < columns; ++i) {
      TExpToken& node = *select.A;
      const TFieldDefinition& field = other.ResultDefinitions[i];
      node.FieldNumber = field.FieldNumber;
      from.EvaluateCalculatedFieldData(row.data(), node);
      node.DataType = field.DataType;
      node.SubType = field.SubType;
      node.Scale = field.Decimals;
      PutValueIntoField(into, static_cast<int32_t>(i + 1), execution.ResultDefinitions[i], record,
                        node, false, nullptr, {});
    }
    into.AppendRecord(record, false);
  }
  // Without ALL, duplicates go by sorting on all columns and keeping one of each set of equal
  // rows. This also removes duplicates within one member, as two equal rows of the first SELECT
  // count as well.
  if (!query.UnionAll) {
    std::vector<TFieldDefinition> all(execution.ResultDefinitions.begin(),
                                      execution.ResultDefinitions.begin() +
                                          static_cast<std::ptrdiff_t>(columns));
    for (auto& f : all) f.Descending = 0;
    SortResult(execution, all, false, true, false, -1);
  }
  into.SetToBegin();
}

// Runs a prepared query, or prepares it first. A live result needs its filters and a rewind. A
// canned one is rebuilt from scratch: emptied, filled, grouped or made distinct, merged and
// sorted, in that order, because each step works on the complete output of the one before.
void ExecuteSelectQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  if (!execution.Prepared) PrepareSelectQuery(query);
  // A repeated execution fills the tables anew, so the UNION has to be merged again.
  execution.Merged = false;
  TSelectExecution& select = SelectOf(execution);
  select.SubSelectValuesBuilt = false;
  if (execution.IsLive) {
    PlaceWhereFilters(execution);
    execution.ResultCursor->SetToBegin();
    query.RowsAffected = execution.ResultCursor->GetRecordCount();
    return;
  }
  TDataCursor& result = *execution.ResultCursor;
  // The result table is made once when preparing and reused, so the rows of the previous run must
  // go before new ones are appended.
  result.EmptyTable();
  select.RowCount = 0;
  {
    // The block ends the read locks as soon as the source rows have been copied. The sorts that
    // follow touch the result table alone and need not keep others from writing to the sources.
    TSourceReadLocks locks(query, query.WithLocks);
    PlaceWhereFilters(execution);
    if (execution.SingleRowResult) {
      ExecuteSingleRowSelectQuery(execution, select);
    } else {
      TProduceContext context{&execution, &select};
      ForEachCombinedRow(execution, &context, &ProduceRow, false);
    }
  }
  if (execution.Grouped && !execution.SingleRowResult) {
    SortResult(execution, execution.GroupFields, false, false, true, SortLimit(execution, false));
  } else if (query.Distinct) {
    SortResult(execution, execution.DistinctFields, false, true, false,
               SortLimit(execution, false));
  }
  // A later member of a UNION stops here with its unordered rows; the head of the chain collects
  // and orders them.
  if (!query.UnionMember) {
    if (query.HasUnion) ExecuteUnionMerge(query);
    ExecuteOrderBy(query);
  }
  result.SetToBegin();
  query.RowsAffected = result.GetRecordCount();
}

// Copies the rows into a new stored table, creating it with the visible columns of the result. The
// result cursor is rewound, read to its end and left there, so a caller that wants to go on
// reading must position it again.
void SaveResultToTable(TDataQuery& query, const std::string& tableName,
                       const std::string& databaseName, bool) {
  TDataCursor* result = GetResultCursor(query);
  if (result == nullptr) RaiseSqlError("Internal error: the statement has no result set");
  TQueryExecution& execution = ExecutionOf(query);
  const bool inMemory = SameNameIgnoringCase(TrimBlanks(databaseName), MEMORY_DATABASE_NAME);
  TDataDirectory& database = ResolveTableDatabase(execution, databaseName, inMemory, tableName);
  // The result's columns, stored (a live result's computed columns too).
  TTableDefinition definition;
  ApplyTableOptions(query, result->LanguageID(), result->SortID(), definition);
  // The copy is made without encryption and password, whatever the query's table options say.
  definition.Encrypted = false;
  definition.Password.clear();
  uint16_t number = 1;
  // Fields are renumbered from 1, because a live result keeps the numbers of its source: mapped
  // fields 3 and 7 become 1 and 2. Building the definitions anew also leaves out computing,
  // defaults and other rules of the source, and autoincrement columns become ordinary ones that
  // keep the copied numbers.
  for (TFieldDefinition field : result->Fields()) {
    const TFieldDefinition stored = MakeFieldDefinition(
        number++, field.FieldName.Str(), field.DataType, field.Size,
        IsAutoIncField(field) ? uint8_t{stNone} : field.SubType, field.Decimals);
    definition.Fields.push_back(stored);
  }
  TDataCursor target(database);
  target.SetTableName(TrimBlanks(tableName));
  target.SetInMemory(inMemory || database.IsMemoryDatabase());
  target.SetExclusive(true);
  target.CreateTable(definition);
  target.OpenCursor();
  std::vector<uint8_t> row(result->GetRecordBufferSize());
  std::vector<uint8_t> record(target.GetRecordBufferSize());
  TExpTokenPtr node = GetNewExpTokenInstance();
  result->SetToBegin();
  while (result->GetNextRecord(row.data()) == 0) {
    target.InitRecord(record.data());
    for (size_t i = 0; i < result->Fields().size(); ++i) {
      const TFieldDefinition& from = result->Fields()[i];
      // A computed column has no stored bytes in the row, so its value is asked for by position
      // through GetField, which works it out. The target column is an ordinary one and receives
      // the outcome.
      if (from.Computed != 0) {
        uint8_t value[VALUE_BUFFER_SIZE + 8] = {};
        bool isNull = true;
        result->GetField(static_cast<int32_t>(i + 1), row.data(), value, isNull);
        PutFieldValue(record.data(), target.Fields()[i], value, isNull, 0, 0);
        continue;
      }
      node->FieldNumber = from.FieldNumber;
      result->EvaluateCalculatedFieldData(row.data(), *node);
      node->DataType = from.DataType;
      node->SubType = from.SubType;
      node->Scale = from.Decimals;
      PutValueIntoField(target, static_cast<int32_t>(i + 1), target.Fields()[i], record.data(),
                        *node, false, nullptr, {});
    }
    target.AppendRecord(record.data(), false);
  }
  target.CloseCursor(false);
}

// Null until the query has an execution with a result. The cursor stays owned by the execution or,
// for a live result, is the source table's own cursor, so callers must not free it.
TDataCursor* GetResultCursor(const TDataQuery& query) {
  if (!query.Execution) return nullptr;
  return (*query.Execution).ResultCursor;
}

bool GetResultIsLive(const TDataQuery& query) {
  return query.Execution && (*query.Execution).IsLive;
}

// --- Sub-selects -------------------------------------------------------------------------------

namespace {

int32_t SubSelectColumns(TDataQuery* query) {
  return query == nullptr ? 0 : static_cast<int32_t>(query->ResultFields.size());
}

// Gives the node the type of the sub-select's column, so that the expression around it can be
// checked. This works for exactly one column; with any other number the answer is false and the
// node is left untouched.
bool SubSelectType(TDataQuery* query, TExpToken& node) {
  if (query == nullptr || query->ResultFields.size() != 1) return false;
  const TResultField& column = *query->ResultFields.front();
  node.DataType = column.ResultDataType;
  node.SubType = column.ResultSubType;
  node.Scale = column.ResultScale;
  node.SetDataSize(column.ResultSize);
  return true;
}

// Answers IN from a set of value keys instead of scanning the result for each outer row. The set
// is built on the first question after an execution and holds the first column. A NULL on either
// side matches nothing: a NULL value returns false at once and NULL rows are not put into the set.
bool SubSelectIn(TDataQuery* query, const TExpToken& value, uint16_t, uint16_t) {
  if (query == nullptr || value.IsNull || !query->Execution) return false;
  TQueryExecution& execution = ExecutionOf(*query);
  TSelectExecution& select = SelectOf(execution);
  TDataCursor* result = execution.ResultCursor;
  if (result == nullptr) return false;
  if (!select.SubSelectValuesBuilt) {
    select.SubSelectValues.clear();
    std::vector<uint8_t> row(result->GetRecordBufferSize());
    const TFieldDefinition field = result->GetFieldDefinitionByPos(1);
    result->SetToBegin();
    TExpTokenPtr node = GetNewExpTokenInstance();
    while (result->GetNextRecord(row.data()) == 0) {
      node->FieldNumber = field.FieldNumber;
      result->EvaluateCalculatedFieldData(row.data(), *node);
      if (node->IsNull) continue;
      node->DataType = field.DataType;
      node->SubType = field.SubType;
      node->Scale = field.Decimals;
      // Type, subtype and scale are set before the key is made, because the key of a value is
      // compared with the one made from the outer value, and both must be formed from complete
      // nodes.
      select.SubSelectValues.insert(ValueKey(*node));
    }
    select.SubSelectValuesBuilt = true;
  }
  return select.SubSelectValues.count(ValueKey(value)) != 0;
}

}  // namespace

// Expression code reaches sub-selects through these function pointers and needs no knowledge of
// queries. They must be installed before an expression with a sub-select is checked or evaluated.
void InstallSubSelectHooks() {
  SetSubSelectHooks(&SubSelectColumns, &SubSelectType, &SubSelectIn);
}

}  // namespace tessel
