// Dispatch of prepared queries by statement kind, the transaction
// statements and the implicit transaction of data-changing statements.
#include "engine/sql/query_execution.h"

#include <algorithm>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/sql/query_execution_state.h"
#include "engine/sql/query_statement.h"
#include "platform/os/os.h"

namespace tessel {

// The test of query.Execution comes first because ExecutionOf would create the state just to find
// it unprepared. The Prepared flag makes a repeated call harmless, so ExecuteQuery can call this
// every time.
void PrepareQuery(TDataQuery& query) {
  InstallExpressionHooks();
  if (query.Execution && ExecutionOf(query).Prepared) return;
  switch (query.StatementType) {
    case skSelect: PrepareSelectQuery(query); break;
    case skInsert: PrepareInsertQuery(query); break;
    case skUpdate: PrepareUpdateQuery(query); break;
    case skDelete: PrepareDeleteQuery(query); break;
    // Kinds without a preparation of their own are only marked as prepared. An unknown kind passes
    // here too and is refused by the default branch of ExecuteQuery.
    default: ExecutionOf(query).Prepared = true; break;
  }
}

void ExecuteQuery(TDataQuery& query) {
  PrepareQuery(query);
  const uint32_t start = os::OSGetTickCount();
  // Cleared on every run, so a kind that counts no rows reports 0 and not the count of an earlier
  // execution.
  query.RowsAffected = 0;
  // Data-definition statements need their table to themselves.
  if (query.StatementType >= skCreateTable && query.StatementType <= skDropIndex) {
    // The range test relies on the data-definition kinds being numbered without a gap, from 5
    // (CREATE TABLE) to 9 (DROP INDEX).
    ReleaseParkedCursors(*query.Statement);
  }
  switch (query.StatementType) {
    case skSelect: ExecuteSelectQuery(query); break;
    case skInsert:
      if (query.InsertFromSelect) {
        ExecuteSubSelectInsertQuery(query);
      } else {
        ExecuteInsertQuery(query);
      }
      break;
    case skUpdate: ExecuteUpdateQuery(query); break;
    case skDelete: ExecuteDeleteQuery(query); break;
    case skCreateTable: ExecuteCreateTableQuery(query); break;
    case skAlterTable: ExecuteAlterTableQuery(query); break;
    case skDropTable: ExecuteDropTableQuery(query); break;
    case skCreateIndex: ExecuteCreateIndexQuery(query); break;
    case skDropIndex: ExecuteDropIndexQuery(query); break;
    case skStartTransaction: ExecuteStartTransactionQuery(query); break;
    case skRollback: ExecuteRollbackQuery(query); break;
    case skCommit: ExecuteCommitQuery(query); break;
    default:
      RaiseSqlError("Internal error: statement kind " +
                    InternalStatementTypeToString(query.StatementType) + " cannot be executed");
  }
  // After the script's last statement nothing more takes the cursors the
  // earlier ones left.
  TQueryStatement& statement = *query.Statement;
  // The master runs after the other queries of its statement, so the queries that feed it are done
  // by now.
  if (&query == statement.Master && statement.Parser && statement.Parser->CheckToken(tkEnd)) {
    ReleaseParkedCursors(statement);
  }
  const uint32_t end = os::OSGetTickCount();
  // Ticks 5000 and 6500 give 1.5 seconds. If the counter wrapped in between, end is below start
  // and the unsigned difference would be meaningless, so 0 is reported.
  query.ExecutionTime = end >= start ? (end - start) / 1000.0 : 0;
  query.Executed = true;
}

// --- Transaction statements ---------------------------------------------------------------

namespace {

TDataDirectory& StatementDatabase(TDataQuery& query) { return *query.Statement->Directory; }

std::string DatabaseText(const TDataDirectory& database) {
  return "'" + database.GetProperDataDirectoryName() + "'";
}

}  // namespace

void ExecuteStartTransactionQuery(TDataQuery& query) {
  TDataDirectory& database = StatementDatabase(query);
  if (database.TransactionInProgress()) {
    RaiseSqlError("Transaction already in progress for database " + DatabaseText(database));
  }
  database.StartTransaction();
}

void ExecuteRollbackQuery(TDataQuery& query) {
  TDataDirectory& database = StatementDatabase(query);
  if (!database.TransactionInProgress()) {
    RaiseSqlError("Transaction not in progress for database " + DatabaseText(database));
  }
  database.RollbackTransaction();
}

void ExecuteCommitQuery(TDataQuery& query) {
  TDataDirectory& database = StatementDatabase(query);
  if (!database.TransactionInProgress()) {
    RaiseSqlError("Transaction not in progress for database " + DatabaseText(database));
  }
  database.CommitTransaction(true, query.CommitFlush);
}

// --- Implicit transactions ----------------------------------------------------------------

TImplicitTransaction::TImplicitTransaction(TDataQuery& query, TDataCursor& target)
    : query_(query), target_(target), database_(target.Database()) {
  // Set before the early return, so a given interval also counts inside a transaction that was
  // open already. Without one, interval_ stays 0 there and RowDone commits nothing.
  if (query.CommitIntervalGiven) interval_ = query.CommitInterval;
  if (database_.TransactionInProgress()) return;
  if (!query.CommitIntervalGiven) {
    const TDataSession& session = database_.Session();
    const int32_t recordSize = std::max<int32_t>(target.GetPhysicalRecordSize(), 1);
    // Rows that fill two table buffers, capped by the buffer count: 32768 bytes and 100-byte
    // records give 65536 / 100 = 655, or 512 if that is the cap. The minimum record size of 1
    // prevents a division by zero.
    interval_ = std::min(2 * session.MaxTableDataBufferSize / recordSize,
                         session.MaxTableDataBufferCount);
  }
  database_.StartTransaction();
  own_ = true;
}

TImplicitTransaction::~TImplicitTransaction() {
  // True when the statement is left without Finish, as when an exception unwinds it. A transaction
  // that was open before the statement is left to whoever started it.
  if (own_ && !done_ && database_.TransactionInProgress()) {
    try {
      database_.RollbackTransaction();
    } catch (...) {
      // The statement's own error is the one reported.
    }
  }
}

void TImplicitTransaction::RowDone(int32_t count) {
  // With an interval of 100 the commits come at rows 100, 200 and so on. The test of count is
  // needed because 0 % 100 is 0 as well.
  if (interval_ <= 0 || count <= 0 || count % interval_ != 0) return;
  if (!database_.TransactionInProgress()) return;
  database_.CommitTransaction(false, query_.CommitFlush);
  target_.SynchLastUpdateStamps();
}

void TImplicitTransaction::Finish() {
  // If this commit throws, done_ is still false and the destructor rolls back.
  if (own_ && !done_) database_.CommitTransaction(true, query_.CommitFlush);
  done_ = true;
}

}  // namespace tessel
