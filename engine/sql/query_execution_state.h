// The execution state of a query (internal to the SQL engine).
//
// `TQueryExecution` hangs on its query (TDataQuery::Execution) from the
// first PrepareQuery until the query is freed. It owns the source cursors
// (each TSourceTable::Cursor points at one of them), the canned result
// table's cursor, the databases it opened, the filters' bookkeeping and the
// plan of the combined-row loop that SELECT, UPDATE and DELETE share.
//
// Combined rows. The source tables are read in `Levels` order by nested
// loops: level 0 is the master source table, every later level is a table
// joined to one before it. A level's cursor carries the single-table WHERE
// conditions as filters (so indexes answer them), plus, for each row of the
// levels before it, a join filter built from its join comparisons with the
// values of those rows. Conditions that neither form can carry are checked
// on the row: `Checks` of the level once its record is read (for a left
// outer join they decide whether the record matches), and `ScanChecks`
// once the whole combined row is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/sql/data_query.h"
#include "engine/support/exp_token.h"

namespace tessel {

class TDataCursor;
class TDataDirectory;
class TFilter;
struct TSelectExecution;

// A comparison of a column of the level's table with an expression over
// the tables of earlier levels: `Column` op `Value`.
struct TJoinComparison {
  TExpToken* Column = nullptr;  // borrowed from a condition tree
  TExpOperator Operator = eoEQ;
  TExpToken* Value = nullptr;  // borrowed
  TExpToken* Conjunct = nullptr;  // the whole comparison
};

// One level of the combined-row loop.
struct TJoinLevel {
  TSourceTable* Table = nullptr;
  size_t Parent = 0;  // level of the table it is joined to (0 for level 0)
  TJoinType Kind = jtInner;
  std::vector<TJoinComparison> Comparisons;  // become the join filter
  std::vector<TExpToken*> Checks;            // borrowed; checked per record read
  TFilter* JoinFilter = nullptr;
  // With an equality comparison the level is read through a hash of its
  // records (under the filters) by the compared columns, built once per
  // execution; the other comparisons are then checked per record.
  bool HashBuilt = false;
  std::unordered_map<std::string, std::vector<int32_t>> Hash;
  std::vector<TExpToken*> HashChecks;
  // Loop state.
  bool Matched = false;
};

// Order of the source table that stands for a query's result record (HAVING,
// and the rows of the SELECT feeding an INSERT).
inline constexpr uint16_t RESULT_SOURCE_ORDER = 0xFFFF;

struct TQueryExecution {
  explicit TQueryExecution(TDataQuery& query);
  ~TQueryExecution();
  TQueryExecution(const TQueryExecution&) = delete;
  TQueryExecution& operator=(const TQueryExecution&) = delete;

  TDataQuery& Query;
  TDataDirectory& Database;  // the statement's database
  bool Prepared = false;

  // Source cursors, parallel to Query.SourceTables; the databases opened
  // for them and for the result (closed again with the execution).
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
  std::vector<TDataDirectory*> OpenedDirectories;

  // --- SELECT -----------------------------------------------------------------
  bool IsLive = false;
  bool SingleRowResult = false;
  bool SimpleFunctionResult = false;
  bool Grouped = false;
  bool OrderMatchesGrouping = false;
  bool HasBlobColumns = false;
  bool Merged = false;  // the UNION chain was merged in this execution
  // Row building, aggregates and sub-select values (select_execution.cpp).
  std::shared_ptr<TSelectExecution> Select;
  // Computed columns of a live mapping (registered expression handles).
  std::vector<uint32_t> ComputedHandles;
  // The result table (canned) and its cursor; for a live result the
  // master source cursor.
  TDataCursor* ResultCursor = nullptr;
  std::unique_ptr<TDataCursor> ResultTable;
  TDataDirectory* ResultDirectory = nullptr;
  std::vector<TFieldDefinition> ResultDefinitions;  // result table fields
  // Result columns the caller sees; those after them are kept for ORDER BY.
  size_t VisibleColumns = 0;
  std::vector<uint8_t> ResultRecord;
  std::vector<uint8_t> GroupRecord;
  // HAVING columns are resolved to the result record through this table.
  TSourceTable ResultSource;
  // Sort fields of DISTINCT / GROUP BY / ORDER BY (result field definitions).
  std::vector<TFieldDefinition> GroupFields;
  std::vector<TFieldDefinition> OrderFields;
  std::vector<TFieldDefinition> DistinctFields;
  // RUNSUM totals carried from group to group.
  std::vector<double> RunSumCarry;
  std::vector<bool> RunSumCarried;
  bool FirstGroup = true;

  // --- Combined rows ----------------------------------------------------------
  std::vector<TJoinLevel> Levels;
  // Conditions checked on every combined row (borrowed from the WHERE and
  // ON trees, which the query keeps).
  std::vector<TExpToken*> ScanChecks;
  // Single-table WHERE conditions placed as filters: (table, condition).
  std::vector<std::pair<TSourceTable*, TExpToken*>> TableConditions;
  // The order each source cursor reads in when no index range serves it
  // (physical order, or a live result's ORDER BY index).
  std::vector<uint8_t> BaseIndexPos;
  // The order rows are read in does not show in the result.
  bool RowOrderFree = false;
  // Record images of the last index range's bounds.
  std::vector<uint8_t> RangeLow;
  std::vector<uint8_t> RangeHigh;
  // Source table indexes in level order, and each table's join kind.
  std::vector<size_t> JoinOrder;
  std::vector<TJoinType> JoinKinds;
  // Statements other than SELECT keep their target at level 0.
  bool TargetFirst = false;

  // Tables named by LASTAUTOINC() and IDENT_CURRENT() and their cursors.
  std::vector<std::unique_ptr<TSourceTable>> ExtraTables;
  std::vector<std::unique_ptr<TDataCursor>> ExtraCursors;

  // --- INSERT, UPDATE, DELETE -------------------------------------------------
  // The target's fields by UpdateFields position: definition and 1-based
  // position in the target cursor's field list.
  std::vector<TFieldDefinition> TargetFields;
  std::vector<int32_t> TargetPositions;

  // The cursor of source table `table`.
  TDataCursor& CursorOf(const TSourceTable& table) const { return *table.Cursor; }
  // The table's 0-based place in Query.SourceTables.
  size_t IndexOf(const TSourceTable* table) const;
};

// Installs the evaluator's providers of sub-selects and of LASTAUTOINC()
// and IDENT_CURRENT() (once per process).
void InstallExpressionHooks();
// The query's execution state, made on first use.
TQueryExecution& ExecutionOf(TDataQuery& query);

// --- Shared by the statement kinds (source_tables.cpp) -------------------------

// Calls `visit` on every node of the tree (Left, Right and the arguments),
// without recursion.
template <typename TNode, typename TVisit>
void VisitTree(TNode* root, TVisit visit) {
  std::vector<TNode*> stack{root};
  while (!stack.empty()) {
    TNode* node = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    visit(*node);
    stack.push_back(node->Left);
    stack.push_back(node->Right);
    for (TNode* argument : node->Arguments) stack.push_back(argument);
  }
}

// The table options of a statement (description, blob block size,
// encryption, user versions) with the given language and sort.
struct TTableDefinition;
void ApplyTableOptions(const TDataQuery& query, uint16_t language, uint16_t sort,
                       TTableDefinition& definition);

// Closes the source cursors earlier statements of the script left open
// (before a statement that needs its table to itself).
class TQueryStatement;
void ReleaseParkedCursors(TQueryStatement& statement);
// Raises 11949 with `message` as the SQL error's text.
[[noreturn]] void RaiseSqlError(const std::string& message);
// Opens the source tables of the query (read-only unless `writable`), each
// in its database, refusing names that leave the database directory.
void OpenSourceTables(TQueryExecution& execution, bool writable);
// The database a table of the query lives in: the in-memory database, or
// the statement's database; a directory part naming any other directory is
// refused, so SQL text reaches no file outside the database directory.
TDataDirectory& ResolveTableDatabase(TQueryExecution& execution, const std::string& databaseName,
                                     bool inMemory, const std::string& tableName);
// Refuses a table name that holds a path separator or "..".
void CheckPlainTableName(const std::string& name);
// Verifies `node` with its columns resolved against the source tables.
// With `condition` a lone Boolean column or function becomes "X = True".
void VerifySourceExpression(TQueryExecution& execution, TExpToken* node,
                            const std::string& context, bool condition = false);
// A column of the source tables by table (alias) and name.
bool FindQueryColumn(TQueryExecution& execution, const std::string& tableName,
                     const std::string& fieldName, TSourceTable*& table,
                     const TFieldDefinition*& field);
// The value callback of source-table columns (and result columns of HAVING).
void SourceColumnValue(void* owner, const uint8_t* record, TExpToken& node);
// Evaluates `node` against the current rows of the source tables.
TExpTokenPtr EvaluateSourceExpression(TQueryExecution& execution, const TExpToken* node);
// A text standing for the value such that equal values (numbers of any
// type by value) give equal texts; for hashing and IN sets.
std::string ValueKey(const TExpToken& value);
// Whether the tree evaluates to true on the current rows.
bool SourceConditionHolds(TQueryExecution& execution, const TExpToken* node);
// Plans the combined-row loop: levels from the joins, WHERE split into
// filters, join comparisons and row checks.
void PlanCombinedRows(TQueryExecution& execution);
// Reorders the levels of an inner-join query so that the table with the
// fewest records under its filters drives and each next level is tied to
// the ones before it.
void OptimizeJoinOrder(TQueryExecution& execution);
// Drops the filters of every source table, places the single-table WHERE
// conditions again and then optimizes the join order.
void PlaceWhereFilters(TQueryExecution& execution);
// Walks every combined row; `visit` returns false to stop. `rereadTarget`
// is asked after each visit whether the master cursor must be re-read at
// its position (its record was deleted or changed place) instead of moved.
using TCombinedRowVisit = bool (*)(void* context, TQueryExecution& execution);
void ForEachCombinedRow(TQueryExecution& execution, void* context, TCombinedRowVisit visit,
                        bool repositionTarget);
// The language and sort order the query's expressions use.
uint16_t QueryLanguage(const TQueryExecution& execution);
uint16_t QuerySort(const TQueryExecution& execution);
// Stores the constant `value` into field `field` of `record` (a record of
// `cursor`), converted to the field's type: blobs through the cursor's blob
// operations; NULL for a value that does not convert unless `mismatch` is
// given, which is then called.
void PutValueIntoField(TDataCursor& cursor, int32_t position, const TFieldDefinition& field,
                       uint8_t* record, const TExpToken& value, bool truncateBlob,
                       const std::string* mismatchSuffix, const std::string& valueText);
// The implicit transaction of data-changing statements with its commit
// interval.
class TImplicitTransaction {
 public:
  TImplicitTransaction(TDataQuery& query, TDataCursor& target);
  ~TImplicitTransaction();
  // After each row counted.
  void RowDone(int32_t count);
  void Finish();
  TImplicitTransaction(const TImplicitTransaction&) = delete;
  TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;

 private:
  TDataQuery& query_;
  TDataCursor& target_;
  TDataDirectory& database_;
  bool own_ = false;
  bool done_ = false;
  int32_t interval_ = 0;
};

}  // namespace tessel
