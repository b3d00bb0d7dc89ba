/*
 * Runs an SQL script statement by statement, either in the local engine or, for a remote
 * directory, through a statement object on the server. Locally, each parse fills Queries, whose
 * first element is Master, and the queries are prepared and executed from the last to the first.
 * PrepareStatement handles only the first statement of the script; ExecuteStatement must follow
 * it, fills in the parameters, runs that statement and then parses, prepares and runs the others
 * until the parser reaches the end. Result cursors handed out stay owned here and die with the
 * next parse, or the next remote prepare or execution.
 */
#include "engine/sql/query_statement.h"

#include <cstring>

#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/sql/query_execution.h"
#include "engine/support/expression.h"

namespace tessel {
namespace {

// The executor's entry points, one place for the statement's script loop.
void PrepareQueryOfKind(TDataQuery& query) { PrepareQuery(query); }

// Runs one prepared query; `result` gets its result cursor (nil when it
// gives none).
void ExecuteQueryOfKind(TDataQuery& query, TDataCursor*& result, bool progress) {
  (void)progress;
  ExecuteQuery(query);
  result = GetResultCursor(query);
}

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory& directory)
    : Directory(&directory), Parser(std::make_unique<TExpressionParser>(this)) {
  // Gives Master a query at once, since SetMaxNumOfRows and GetResultTable go through it even
  // before any text is parsed.
  ResetQueries();
  if (directory.GetIsRemote()) {
    if (directory.RemoteDatabase() == nullptr) RaiseError(TESSEL_REMOTEINVREQUEST);
    // From here on a set remote_ is what sends preparing, executing and saving to the server.
    remote_ = std::make_unique<TRemoteStatement>(*directory.RemoteDatabase());
  }
}

TQueryStatement::~TQueryStatement() {
  // The result cursor reads the server's statement: it goes first.
  remoteResult_.reset();
  remote_.reset();
  // The parameter nodes belong to the queries' trees.
  Parameters.clear();
  Queries.clear();
}

void TQueryStatement::ResetQueries() {
  // Parameters holds plain pointers into the queries' trees, so it is emptied before the queries
  // are freed. Freeing them also ends the result cursors they own.
  Parameters.clear();
  Master = nullptr;
  Queries.clear();
  AddDataQuery(std::make_unique<TDataQuery>(*this));
}

TDataQuery& TQueryStatement::AddDataQuery(std::unique_ptr<TDataQuery> query) {
  // The vector may reallocate, but the queries are held by pointer, so references to earlier ones
  // stay valid while sub-selects are added during a parse.
  Queries.push_back(std::move(query));
  Master = Queries.front().get();
  return *Queries.back();
}

void TQueryStatement::MoveDataQuery(size_t from, size_t to) {
  // `to` is the place in the finished list: moving 3 to 1 turns A B C D into A D B C, and moving 0
  // to 2 gives B C A D. An index out of range changes nothing.
  if (from >= Queries.size() || to >= Queries.size() || from == to) return;
  std::unique_ptr<TDataQuery> moved = std::move(Queries[from]);
  Queries.erase(Queries.begin() + static_cast<std::ptrdiff_t>(from));
  Queries.insert(Queries.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  Master = Queries.front().get();
}

// ---- Parsing ----------------------------------------------------------------------

void TQueryStatement::ParseMaster() {
  Parameters.clear();
  ErrorPosition = -1;
  queryDepth_ = 0;
  try {
    Master->ParseQuery(false, false, nullptr);
  } catch (...) {
    // Read here while the parser still stands where it failed; -1 means that no error occurred.
    ErrorPosition = Parser->GetCurPos();
    // The trees holding the parameter nodes may be gone.
    Parameters.clear();
    throw;
  }
}

void TQueryStatement::AddParameterToken(TExpToken* node) { Parameters.push_back(node); }

TDataQuery* TQueryStatement::ParseSubSelect(TExpressionParser& parser) {
  (void)parser;
  // queryDepth_ counts the sub-selects open around this one, not all in the statement: two side by
  // side both start at the same depth. The limit bounds the recursion of the parser.
  if (queryDepth_ >= SQL_QUERY_MAX_DEPTH) {
    Parser->RaiseParseError("Sub-select queries nested too deeply (more than " +
                            std::to_string(SQL_QUERY_MAX_DEPTH) + " levels) in " + Parser->Context);
  }
  // Appended behind the query that contains it, so the backward loops prepare and execute the
  // sub-select first.
  TDataQuery& query = AddDataQuery(std::make_unique<TDataQuery>(*this));
  ++queryDepth_;
  struct TDepthBack {
    int32_t& depth;
    // A destructor restores the depth even when parsing throws.
    ~TDepthBack() { --depth; }
  } back{queryDepth_};
  // Parsing resets the query; the live request is set afterwards.
  query.ParseQuery(true, false, nullptr);
  query.LiveRequested = true;
  return &query;
}

void TQueryStatement::PrepareStatement(std::string_view text) {
  if (remote_) [[unlikely]] {
    PrepareRemote(text);
    return;
  }
  ParseStatement(text);
  PrepareDataQueries();
}

void TQueryStatement::ParseStatement(std::string_view text) {
  ResetQueries();
  Parser->ErrorCode = TESSEL_SQLPARSE;
  Parser->ErrorTableName.clear();
  Parser->Context = "SQL statement";
  Parser->SetExpression(text);
  try {
    // Loads the first token, on which ParseMaster starts. ParseNextStatement needs no such step,
    // as the parser already stands behind the previous statement. ParseMaster's handler does not
    // cover this call, hence the separate one.
    Parser->NextToken();
  } catch (...) {
    ErrorPosition = Parser->GetCurPos();
    throw;
  }
  ParseMaster();
}

void TQueryStatement::ParseNextStatement() {
  ResetQueries();
  ParseMaster();
}

void TQueryStatement::PrepareDataQueries() {
  StatementType = Master->StatementType;
  if (StatementType == skSelect) {
    // A result written INTO a table is never the live source.
    const bool into = Master->InMemoryTarget || !Master->TargetTableName.empty();
    Master->LiveRequested = RequestLive && !into;
    Master->MaxRows = MaxRows;
  } else {
    Master->LiveRequested = true;
    // The caller's row limit is for the result of a SELECT; the other kinds get -1 whatever was
    // set.
    Master->MaxRows = -1;
  }
  // Later queries feed earlier ones: prepare from the last to the first.
  for (size_t i = Queries.size(); i-- > 0;) PrepareQueryOfKind(*Queries[i]);
  Master->ResultIsLive = Master->ResultIsUpdatable = GetResultIsLive(*Master);
  ResultIsLive = Master->ResultIsLive;
  ResultIsUpdatable = Master->ResultIsUpdatable;
  SelectsAllColumns = Master->SelectsAllColumns;
  ParameterCount = static_cast<int32_t>(Parameters.size());
  // Called last, because the callback is passed the fields set above. It runs once for each
  // statement of a script.
  DoQueryStatement();
}

// ---- Executing ---------------------------------------------------------------------

void TQueryStatement::ExecuteDataQueries(TDataCursor*& result, bool progress) {
  bool hasUnion = false;
  for (const std::unique_ptr<TDataQuery>& query : Queries) {
    hasUnion = hasUnion || query->HasUnion || query->UnionMember;
  }
  double time = 0;
  int32_t rows = 0;
  auto run = [&](TDataQuery& query, TDataCursor*& cursor) {
    ExecuteQueryOfKind(query, cursor, progress);
    query.Executed = true;
    time += query.ExecutionTime;
    // Only a UNION adds up the counts of its queries. Otherwise the master's count alone is
    // reported, so the rows read by the SELECT of an INSERT do not show.
    if (hasUnion) rows += query.RowsAffected;
  };
  // Stops before index 0: three queries run as 2, 1 and then the master, whose cursor alone goes
  // to the caller. The other cursors stay with their queries.
  for (size_t i = Queries.size(); i-- > 1;) {
    TDataCursor* own = nullptr;
    run(*Queries[i], own);
  }
  run(*Master, result);
  ExecutionTime = time;
  RowsAffected = hasUnion ? rows : Master->RowsAffected;
}

void TQueryStatement::ExecuteStatement(TDataCursor*& result, uint16_t count, bool progress,
                                       const uint8_t* buffer, int32_t capacity,
                                       const TFieldDefinition* definitions) {
  InScript = false;
  result = nullptr;
  if (remote_) [[unlikely]] {
    const int32_t usable = capacity < 0 ? 0 : capacity;
    // The count is limited to what the buffer holds: 5 parameters with a capacity of 3 become 3,
    // and a negative capacity becomes 0.
    ExecuteRemote(result, static_cast<uint16_t>(std::min<int32_t>(count, usable)), progress,
                  buffer, definitions);
    return;
  }
  if (count != 0) {
    const int32_t usable = capacity < 0 ? 0 : capacity;
    SetStatementParameters(static_cast<uint16_t>(std::min<int32_t>(count, usable)), definitions,
                           buffer);
  }
  ExecuteDataQueries(result, progress);
  double time = ExecutionTime;
  int32_t rows = RowsAffected;
  int32_t saved = rows;
  while (!Parser->CheckToken(tkEnd)) {
    InScript = true;
    // Cleared before the next parse frees the query that owns the cursor, so the caller keeps no
    // dangling pointer if that parse throws.
    result = nullptr;
    ParseNextStatement();
    // Only the first statement's parameters get values; a later one would
    // run with placeholders that hold nothing.
    if (!Parameters.empty()) {
      Parser->RaiseParseError("Parameters are not allowed after the first statement of a script");
    }
    PrepareDataQueries();
    ExecuteDataQueries(result, progress);
    time += ExecutionTime;
    if (Master->StatementType == skStartTransaction) {
      saved = rows;
    } else if (Master->StatementType == skRollback) {
      // Rows changed since START TRANSACTION no longer count: 5 updated, then START TRANSACTION,
      // 10 deleted and ROLLBACK gives 5, not 15.
      rows = saved;
    } else {
      rows += RowsAffected;
    }
    // ExecuteDataQueries left the values of this statement alone in the fields. Putting the totals
    // back on every pass keeps them right if a later statement fails.
    ExecutionTime = time;
    RowsAffected = rows;
  }
  ExecutionTime = time;
  RowsAffected = rows;
}

void TQueryStatement::SetStatementParameters(uint16_t count, const TFieldDefinition* definitions,
                                             const uint8_t* buffer) {
  if (definitions == nullptr || buffer == nullptr) return;
  // Surplus definitions are ignored, and parameters beyond the count keep their nodes as parsed.
  for (size_t i = 0; i < count && i < Parameters.size(); ++i) {
    // A copy, so that UpdateFieldSize below does not write into the caller's array.
    TFieldDefinition definition = definitions[i];
    TExpToken& node = *Parameters[i];
    const uint8_t* at = buffer + definition.Offset;
    node.DataType = definition.DataType;
    node.SubType = definition.SubType;
    // A flag byte, 0 for NULL, precedes the value: with Offset 10 and a 4-byte integer the flag is
    // at 10 and the value at 11 to 14. The value bytes are read for NULL too, so the buffer must
    // hold them.
    node.IsNull = at[0] == 0;
    const uint8_t* value = at + 1;
    if (definition.DataType != dtBlob) {
      // The value bytes are the field's stored size.
      if (definition.PhysicalSize == 0) UpdateFieldSize(definition);
      node.SetDataSize(definition.PhysicalSize);
      node.Scale = definition.Decimals;
      std::memcpy(node.ValueData(), value, definition.PhysicalSize);
      continue;
    }
    uint32_t length;
    const uint8_t* bytes;
    // A blob's slot holds a 4-byte length and then a pointer to the data. Neither need be aligned,
    // so both are copied out bytewise.
    std::memcpy(&length, value, sizeof length);
    std::memcpy(&bytes, value + sizeof length, sizeof bytes);
    if (bytes == nullptr) length = 0;
    const bool memo = definition.SubType == stMemo;
    // A parameter value is an expression operand: it keeps to the bound of
    // every value an expression handles (a length near 4 GiB would not even
    // fit the node's size).
    CheckStringResultSize(int64_t{length} + (memo ? 1 : 0), "a blob parameter");
    node.SetDataSize(0);
    // A memo gets one byte more for its terminating zero: 5 characters take 6 bytes. The cast
    // relies on the size check above.
    node.SetDataSize(static_cast<int32_t>(length) + (memo ? 1 : 0));
    node.Scale = 0;
    if (length != 0) std::memcpy(node.ValueData(), bytes, length);
    if (memo) node.ValueData()[length] = 0;
  }
}

// ---- Remote statements ------------------------------------------------------------

void TQueryStatement::PrepareRemote(std::string_view text) {
  // The old result reads the server's statement, so it is released before that statement is
  // prepared again.
  remoteResult_.reset();
  // The server's parser checks the text as a local one would.
  try {
    remote_->PrepareStatement(std::string(text), RequestLive, MaxRows);
  } catch (...) {
    ErrorPosition = remote_->ErrorPosition;
    throw;
  }
  ErrorPosition = -1;
  StatementType = remote_->StatementType;
  ResultIsLive = remote_->ResultIsLive;
  ResultIsUpdatable = remote_->ResultIsUpdatable;
  SelectsAllColumns = remote_->SelectsAllColumns;
  ParameterCount = remote_->ParameterCount;
  DoQueryStatement();
}

void TQueryStatement::ExecuteRemote(TDataCursor*& result, uint16_t count, bool progress,
                                    const uint8_t* buffer, const TFieldDefinition* definitions) {
  remoteResult_.reset();
  try {
    remote_->ExecuteStatement(count, definitions, buffer, progress);
  } catch (...) {
    ErrorPosition = remote_->ErrorPosition;
    throw;
  }
  ExecutionTime = remote_->ExecutionTime;
  RowsAffected = remote_->RowsAffected;
  StatementType = remote_->StatementType;
  // The database mirrors the transaction the script left on the server.
  if (StatementType == skStartTransaction) {
    // The local state is tested first in each branch, so a directory that already agrees with the
    // server is not changed a second time.
    if (!Directory->TransactionInProgress()) Directory->StartTransaction(true);
  } else if (StatementType == skRollback) {
    if (Directory->TransactionInProgress()) Directory->RollbackTransaction(true);
  } else if (StatementType == skCommit) {
    if (Directory->TransactionInProgress()) Directory->CommitTransaction(true, false, true);
  }
  if (remote_->Result() != nullptr) {
    // The cursor takes over the server's result and remoteResult_ owns it; the caller only borrows
    // the pointer. Without a result the caller's pointer stays null, as ExecuteStatement set it.
    remoteResult_ = std::make_unique<TDataCursor>(*Directory, remote_->TakeResult());
    // As locally: a canned result is a result set, a live one the cursor of
    // its table.
    remoteResult_->SetIsResultSet(!ResultIsLive);
    result = remoteResult_.get();
  }
}

// ---- Results and settings ------------------------------------------------------------

void TQueryStatement::SetMaxNumOfRows(int32_t maxRows) {
  MaxRows = maxRows;
  // Both copies are needed: this one reaches a statement that is already prepared, while MaxRows
  // is what PrepareDataQueries and PrepareRemote read for the next one.
  Master->MaxRows = maxRows;
}

TDataCursor* TQueryStatement::GetResultTable() const {
  if (remote_) [[unlikely]]
    return remoteResult_.get();
  return GetResultCursor(*Master);
}

void TQueryStatement::SaveResultToTable(const std::string& tableName,
                                        const std::string& databaseName, bool progress) {
  if (remote_) [[unlikely]] {
    remote_->SaveResultToTable(tableName, databaseName, progress);
    return;
  }
  // The qualification is required, as the plain name would find this member function instead of
  // the executor's function.
  tessel::SaveResultToTable(*Master, tableName, databaseName, progress);
}

// ---- Callbacks ----------------------------------------------------------------------

void TQueryStatement::SetPasswordCallback(void* userData, TSqlPasswordCallback callback) {
  // The pointer is stored as given and handed back on each call, so it must stay valid while the
  // callback is set. A null callback switches the request off.
  passwordData_ = userData;
  password_ = callback;
}
void TQueryStatement::SetQueryProgressCallback(void* userData, TSqlProgressCallback callback) {
  progressData_ = userData;
  progress_ = callback;
}
void TQueryStatement::SetQueryStatementCallback(void* userData, TSqlStatementCallback callback) {
  statementData_ = userData;
  statement_ = callback;
}
void TQueryStatement::SetSaveProgressCallback(void* userData, TSqlProgressCallback callback) {
  saveData_ = userData;
  save_ = callback;
}

int32_t TQueryStatement::AskForPassword(std::string& password) {
  // Without a callback the answer is 0 and `password` is left as it was.
  return password_ == nullptr ? 0 : password_(passwordData_, password);
}
void TQueryStatement::DoQueryProgress(int32_t percent, bool& abort) {
  // Without a callback `abort` is not written, so the caller must initialise it.
  if (progress_ != nullptr) progress_(progressData_, percent, abort);
}
void TQueryStatement::DoQueryStatement() {
  if (statement_ != nullptr) {
    statement_(statementData_, StatementType, SelectsAllColumns, ResultIsUpdatable, ResultIsLive);
  }
}
void TQueryStatement::DoSaveProgress(int32_t percent, bool& abort) {
  // `abort` follows the same rule as in DoQueryProgress.
  if (save_ != nullptr) save_(saveData_, percent, abort);
}

}  // namespace tessel
