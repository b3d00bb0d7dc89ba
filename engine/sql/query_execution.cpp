// Executor entry points; bodies follow as the statement kinds are built.
#include "engine/sql/query_execution.h"

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"

namespace tessel {

struct TQueryExecution {};

void TQueryExecutionDeleter::operator()(TQueryExecution* execution) const noexcept {
  delete execution;
}

namespace {
[[noreturn]] void NotBuilt(const char* what) {
  RaiseError(TESSEL_SQLPARSE, {}, {}, {}, {}, {}, {},
             std::string("Internal error: ") + what + " is not available");
}
}  // namespace

void PrepareQuery(TDataQuery&) { NotBuilt("PrepareQuery"); }
void ExecuteQuery(TDataQuery&) { NotBuilt("ExecuteQuery"); }
TDataCursor* GetResultCursor(const TDataQuery&) { return nullptr; }
bool GetResultIsLive(const TDataQuery&) { return false; }
void ExecuteUnionMerge(TDataQuery&) { NotBuilt("ExecuteUnionMerge"); }
void ExecuteOrderBy(TDataQuery&) { NotBuilt("ExecuteOrderBy"); }
void SaveResultToTable(TDataQuery&, const std::string&, const std::string&, bool) {
  NotBuilt("SaveResultToTable");
}
void PrepareSelectQuery(TDataQuery&) { NotBuilt("PrepareSelectQuery"); }
void ExecuteSelectQuery(TDataQuery&) { NotBuilt("ExecuteSelectQuery"); }
void PrepareInsertQuery(TDataQuery&) { NotBuilt("PrepareInsertQuery"); }
void ExecuteInsertQuery(TDataQuery&) { NotBuilt("ExecuteInsertQuery"); }
void ExecuteSubSelectInsertQuery(TDataQuery&) { NotBuilt("ExecuteSubSelectInsertQuery"); }
void PrepareUpdateQuery(TDataQuery&) { NotBuilt("PrepareUpdateQuery"); }
void ExecuteUpdateQuery(TDataQuery&) { NotBuilt("ExecuteUpdateQuery"); }
void PrepareDeleteQuery(TDataQuery&) { NotBuilt("PrepareDeleteQuery"); }
void ExecuteDeleteQuery(TDataQuery&) { NotBuilt("ExecuteDeleteQuery"); }
void ExecuteCreateTableQuery(TDataQuery&) { NotBuilt("ExecuteCreateTableQuery"); }
void ExecuteAlterTableQuery(TDataQuery&) { NotBuilt("ExecuteAlterTableQuery"); }
void ExecuteDropTableQuery(TDataQuery&) { NotBuilt("ExecuteDropTableQuery"); }
void ExecuteCreateIndexQuery(TDataQuery&) { NotBuilt("ExecuteCreateIndexQuery"); }
void ExecuteDropIndexQuery(TDataQuery&) { NotBuilt("ExecuteDropIndexQuery"); }
void ExecuteStartTransactionQuery(TDataQuery&) { NotBuilt("ExecuteStartTransactionQuery"); }
void ExecuteRollbackQuery(TDataQuery&) { NotBuilt("ExecuteRollbackQuery"); }
void ExecuteCommitQuery(TDataQuery&) { NotBuilt("ExecuteCommitQuery"); }

}  // namespace tessel
