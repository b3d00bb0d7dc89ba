// Execution of parsed SQL statements.
//
// The statement object parses one statement of its script into queries
// (`TDataQuery`, data_query.h) and hands each query here: first
// `PrepareQuery` for every query of the statement, from the last created to
// the first (so that the SELECT feeding an INSERT, the later members of a
// UNION chain and the sub-selects are prepared before the query that uses
// them), then `ExecuteQuery` in the same order. Both dispatch on the
// query's statement kind:
//
//   1 SELECT              PrepareSelectQuery / ExecuteSelectQuery
//   2 INSERT              PrepareInsertQuery / ExecuteInsertQuery
//                         (ExecuteSubSelectInsertQuery for INSERT ... SELECT)
//   3 UPDATE              PrepareUpdateQuery / ExecuteUpdateQuery
//   4 DELETE              PrepareDeleteQuery / ExecuteDeleteQuery
//   5 CREATE TABLE        ExecuteCreateTableQuery
//   6 ALTER TABLE         ExecuteAlterTableQuery
//   7 DROP TABLE          ExecuteDropTableQuery
//   8 CREATE INDEX        ExecuteCreateIndexQuery
//   9 DROP INDEX          ExecuteDropIndexQuery
//  10 START TRANSACTION   ExecuteStartTransactionQuery
//  11 ROLLBACK            ExecuteRollbackQuery
//  12 COMMIT              ExecuteCommitQuery
//
// A prepared SELECT has a result cursor: *live* (the source table's own
// cursor seen through a column mapping, so edits reach the table) or
// *canned* (a result table of its own, usually temporary, filled by every
// execution). The cursor stays owned by the query's execution state and
// lives until the query is freed.
//
// After ExecuteQuery the query's RowsAffected holds the rows returned or
// changed and its ExecutionTime the seconds it took. Every failure is an
// ETesselEngineError: SQL errors are 11949 ("SQL error - ..."); errors of
// opening tables, of cursors and of evaluation pass through unchanged.
//
// Threads: a query runs on its statement's thread with the cursors of the
// statement's session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessel {

class TDataCursor;
class TDataQuery;

// The execution state of one query: its source cursors and record buffers,
// joins, filters, the result table and its cursor. Owned by the query
// (TDataQuery::Execution); created by PrepareQuery.
struct TQueryExecution;
struct TQueryExecutionDeleter {
  void operator()(TQueryExecution* execution) const noexcept;
};
using TQueryExecutionPtr = std::unique_ptr<TQueryExecution, TQueryExecutionDeleter>;

// --- Entry points of the statement's script loop ----------------------------

// Prepares `query` by its kind: SELECT opens its tables, types its columns,
// plans its joins and decides live or canned (creating the canned result
// table); INSERT, UPDATE and DELETE open and check their target; the
// data-definition statements choose their target's database. A query that
// is prepared already is left as it is. The execution state hangs on the
// query (TDataQuery::Execution) until the query is freed.
void PrepareQuery(TDataQuery& query);
// Executes the prepared `query` by its kind (preparing it first when
// needed) and sets its RowsAffected and ExecutionTime. A SELECT may be
// executed again: its filters are placed anew and a canned result is
// emptied and refilled. The first query of a UNION chain, executed after
// the later members, merges their rows and applies the chain's ORDER BY
// (ExecuteUnionMerge and ExecuteOrderBy do nothing more when called again).
void ExecuteQuery(TDataQuery& query);
// The result cursor of a prepared SELECT (nullptr for other kinds, or
// before preparing). Owned by the query.
TDataCursor* GetResultCursor(const TDataQuery& query);
// Whether the prepared SELECT's result is live.
bool GetResultIsLive(const TDataQuery& query);

// After the queries of a UNION chain ran: appends the rows of the chain's
// later members to `query`'s result (removing duplicates unless UNION ALL).
void ExecuteUnionMerge(TDataQuery& query);
// Sorts a canned result by the query's ORDER BY, keeping at most TOP rows.
void ExecuteOrderBy(TDataQuery& query);
// Copies the result of the executed SELECT into the table `tableName` of
// database `databaseName` (the statement's database when empty).
void SaveResultToTable(TDataQuery& query, const std::string& tableName,
                       const std::string& databaseName, bool progress);

// --- Per kind ----------------------------------------------------------------

void PrepareSelectQuery(TDataQuery& query);
void ExecuteSelectQuery(TDataQuery& query);

void PrepareInsertQuery(TDataQuery& query);
void ExecuteInsertQuery(TDataQuery& query);
void ExecuteSubSelectInsertQuery(TDataQuery& query);
void PrepareUpdateQuery(TDataQuery& query);
void ExecuteUpdateQuery(TDataQuery& query);
void PrepareDeleteQuery(TDataQuery& query);
void ExecuteDeleteQuery(TDataQuery& query);

void ExecuteCreateTableQuery(TDataQuery& query);
void ExecuteAlterTableQuery(TDataQuery& query);
void ExecuteDropTableQuery(TDataQuery& query);
void ExecuteCreateIndexQuery(TDataQuery& query);
void ExecuteDropIndexQuery(TDataQuery& query);

// On the statement's database: START TRANSACTION raises "Transaction
// already in progress for database '...'" when one is active; ROLLBACK and
// COMMIT (with FLUSH forcing the write to disk) raise "Transaction not in
// progress for database '...'" when none is.
void ExecuteStartTransactionQuery(TDataQuery& query);
void ExecuteRollbackQuery(TDataQuery& query);
void ExecuteCommitQuery(TDataQuery& query);

}  // namespace tessel
