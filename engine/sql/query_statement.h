// The SQL statement object (`TQueryStatement`): one script of SQL
// statements separated by ";", prepared once and executed any number of
// times.
//
// Preparing parses the first statement of the script into queries
// (data_query.h) and prepares them; executing binds the parameters, runs the
// prepared statement and then parses, prepares and runs each following
// statement of the script in turn. After a script has run, the queries are
// those of its last statement and the parser stands at the end of the text,
// so executing again runs only that statement.
//
// Queries: index 0 is the Master, the statement being worked on; the others
// are the SELECT that feeds an INSERT, the later members of a UNION and the
// sub-selects of expressions, in the order the parser made them.
//
// Parameters: the "?" nodes of the current statement in order of
// appearance. They stay owned by their trees; binding writes into them.
// Only the first statement of a script gets parameter values.
//
// Failures: every syntax error raises TESSEL_SQLPARSE (11949, "SQL error -
// <message>") with an empty table name; ErrorPosition then holds the offset
// in the text of the token at which parsing stopped. Parsing stops at the
// first error; the queries made so far stay until the statement is freed.
//
// Remote: a statement of a database of a remote session is a statement on
// the server. Preparing, executing (with the parameters), saving the result
// and the figures after each go there; the result set is a cursor that
// reads the server's result (owned by the statement, valid until it is
// prepared or executed again). The local queries stay empty.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/sql/data_query.h"
#include "engine/support/expression_parser.h"

namespace tessel {

class TDataDirectory;
class TDataCursor;
class TRemoteStatement;

// Callbacks a caller may install; each gets the user data given with it.
// The password callback answers whether a password was given (0: none).
using TSqlPasswordCallback = int32_t (*)(void* userData, std::string& password);
// Percentage done; setting `abort` stops the query.
using TSqlProgressCallback = void (*)(void* userData, int32_t percent, bool& abort);
// After preparing: the statement kind and the result flags.
using TSqlStatementCallback = void (*)(void* userData, uint8_t statementType,
                                       bool selectsAllColumns, bool resultIsUpdatable,
                                       bool resultIsLive);

// Longest script the statement accepts, in bytes; a longer text is refused
// with a syntax error before anything is parsed.
inline constexpr size_t SQL_TEXT_MAX = size_t{64} * 1024 * 1024;
// Deepest nesting of queries inside one another (sub-selects); each level
// also counts toward the expression parser's own nesting limit.
inline constexpr int32_t SQL_QUERY_MAX_DEPTH = 256;

class TQueryStatement : public TExpressionParserOwner {
 public:
  // A statement on `directory` with a fresh Master, an empty parameter list
  // and its own parser.
  explicit TQueryStatement(TDataDirectory& directory);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  TDataDirectory* Directory;
  std::vector<std::unique_ptr<TDataQuery>> Queries;
  TDataQuery* Master = nullptr;
  std::vector<TExpToken*> Parameters;
  std::unique_ptr<TExpressionParser> Parser;
  uint8_t StatementType = skUnknown;
  bool RequestLive = false;
  int32_t MaxRows = -1;
  bool ResultIsLive = false;
  bool ResultIsUpdatable = false;
  bool SelectsAllColumns = false;
  int32_t ParameterCount = 0;
  double ExecutionTime = 0;
  int32_t RowsAffected = 0;
  bool InScript = false;
  // Offset in the text of the token where the last syntax error was found;
  // -1 when the last parse succeeded.
  int32_t ErrorPosition = -1;
  // The executor's source cursors kept open from one statement of a script
  // to the next (query_execution.h); freed with the statement, after its
  // queries.
  std::shared_ptr<void> ExecutionCache;

  // Parses and prepares the first statement of `text` (a zero byte ends
  // it).
  void PrepareStatement(std::string_view text);
  // The parsing half of PrepareStatement: the first statement of `text`
  // becomes the statement's queries, nothing is prepared (a syntax check).
  void ParseStatement(std::string_view text);
  // The next statement of the script, from the parser's current token: the
  // queries are freed, a new Master is made and the statement is parsed
  // into it (not prepared). The script loop's step before preparing.
  void ParseNextStatement();

  // Binds `count` parameters (when not 0) and runs the whole script. `result`
  // receives the result cursor of the last statement run (nil when it gives
  // no result set). `definitions` holds `capacity` entries.
  void ExecuteStatement(TDataCursor*& result, uint16_t count, bool progress, const uint8_t* buffer,
                        int32_t capacity, const TFieldDefinition* definitions);

  // Binds values to the parameters: for i below both `count` and the number
  // of Parameters, parameter i takes definition i's type and the value at
  // its offset in `buffer` (a flag byte, 1 for a value and 0 for NULL, then
  // the value; for a blob a 32-bit length and the address of the bytes).
  void SetStatementParameters(uint16_t count, const TFieldDefinition* definitions,
                              const uint8_t* buffer);

  // Stores MaxRows and passes it to the Master.
  void SetMaxNumOfRows(int32_t maxRows);
  // The result cursor of the Master.
  TDataCursor* GetResultTable() const;
  // Copies the Master's result into a table.
  void SaveResultToTable(const std::string& tableName, const std::string& databaseName,
                         bool progress);

  // Appends a query to Queries; moves one within Queries (the query at
  // position 0 then is the Master).
  TDataQuery& AddDataQuery(std::unique_ptr<TDataQuery> query);
  void MoveDataQuery(size_t from, size_t to);

  void SetPasswordCallback(void* userData, TSqlPasswordCallback callback);
  void SetQueryProgressCallback(void* userData, TSqlProgressCallback callback);
  void SetQueryStatementCallback(void* userData, TSqlStatementCallback callback);
  void SetSaveProgressCallback(void* userData, TSqlProgressCallback callback);
  int32_t AskForPassword(std::string& password);
  void DoQueryProgress(int32_t percent, bool& abort);
  void DoQueryStatement();
  void DoSaveProgress(int32_t percent, bool& abort);

  // ---- TExpressionParserOwner.
  void AddParameterToken(TExpToken* node) override;
  TDataQuery* ParseSubSelect(TExpressionParser& parser) override;

  // Nesting of queries being parsed (sub-selects inside one another).
  int32_t QueryDepth() const { return queryDepth_; }
  // Whether the statement runs on a server.
  bool GetIsRemote() const { return remote_ != nullptr; }

 private:
  friend class TSqlParser;
  // Frees every query and makes a new Master.
  void ResetQueries();
  // Parses the statement at the parser's current token into the Master,
  // recording ErrorPosition when it fails.
  void ParseMaster();
  // Sets the Master's kind into StatementType, fixes the Masters' live flag
  // and row limit, prepares every query from the last to the first and
  // copies the Master's results.
  void PrepareDataQueries();
  // Runs the queries of the current statement; the time and rows go to the
  // Master.
  void ExecuteDataQueries(TDataCursor*& result, bool progress);

  // The remote forms of preparing and executing.
  void PrepareRemote(std::string_view text);
  void ExecuteRemote(TDataCursor*& result, uint16_t count, bool progress, const uint8_t* buffer,
                     const TFieldDefinition* definitions);

  // The server's statement and the cursor over its result (remote only).
  std::unique_ptr<TRemoteStatement> remote_;
  std::unique_ptr<TDataCursor> remoteResult_;
  void* passwordData_ = nullptr;
  TSqlPasswordCallback password_ = nullptr;
  void* progressData_ = nullptr;
  TSqlProgressCallback progress_ = nullptr;
  void* statementData_ = nullptr;
  TSqlStatementCallback statement_ = nullptr;
  void* saveData_ = nullptr;
  TSqlProgressCallback save_ = nullptr;
  int32_t queryDepth_ = 0;
};

}  // namespace tessel
