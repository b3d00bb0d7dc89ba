// An SQL statement run on the server: the client's side of a statement
// object, holding the server's handle of its counterpart and mirroring what
// the server reports after preparing and executing.
//
// A statement is prepared once and may be executed many times with new
// parameter values; executing again does not prepare again. The result
// cursor of an execution lives on the server until the statement is
// prepared, executed again or freed.
//
// Threads: as its connection, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/common/field_definition.h"
#include "engine/core/remote/remote_cursor.h"

namespace tessel {

// Servers from this version on take the parameters with the execute
// request; older ones in a parameter request of their own before it.
inline constexpr int64_t EXECUTE_PARAMETERS_ENGINE_VERSION = 30900;

class TRemoteStatement {
 public:
  // A new statement of `database` on the server (REQUEST_CREATESTMT).
  explicit TRemoteStatement(TRemoteDatabase& database);
  // Frees the server's statement and its result; failures are ignored. A
  // statement that outlived its session (database and connection gone)
  // frees only its own memory.
  ~TRemoteStatement();
  TRemoteStatement(const TRemoteStatement&) = delete;
  TRemoteStatement& operator=(const TRemoteStatement&) = delete;

  TRemoteDatabase& Database() const { return database_; }

  // Parses and prepares the first statement of `text` on the server. A
  // syntax error comes back as the server raised it, with ErrorPosition
  // set to the offset in `text` where it was found.
  void PrepareStatement(const std::string& text, bool requestLive = false, int32_t maxRows = -1);
  // Runs the prepared script with `count` parameters in the form the local
  // statement binds (a flag byte at each definition's offset, then the
  // value; for a blob its 32-bit length and the address of its bytes). A
  // result set is then Result().
  void ExecuteStatement(uint16_t count = 0, const TFieldDefinition* definitions = nullptr,
                        const uint8_t* buffer = nullptr, bool progress = false);
  // Copies the last result into table `table` of database `database` (the
  // statement's own when empty) on the server.
  void SaveResultToTable(const std::string& table, const std::string& database, bool progress);

  uint8_t StatementType = 0;
  bool ResultIsLive = false;
  bool ResultIsUpdatable = false;
  bool SelectsAllColumns = false;
  uint16_t ParameterCount = 0;
  int32_t ErrorPosition = -1;
  int32_t RowsAffected = 0;
  double ExecutionTime = 0;

  // The last execution's result cursor, or nil.
  TRemoteCursor* Result() const { return result_.get(); }
  // Hands the result cursor over to the caller (the statement forgets it).
  std::unique_ptr<TRemoteCursor> TakeResult() { return std::move(result_); }

 private:
  // Sends the request packed and receives its reply; a failure's reply
  // gives ErrorPosition from the item after its contexts.
  void CallReadingErrorPosition();

  TRemoteDatabase& database_;
  // Taken at construction, so that the destructor reaches neither a freed
  // database nor a freed connection.
  TRemoteConnection& connection_;
  std::shared_ptr<const bool> alive_;
  uint32_t handle_ = 0;
  std::unique_ptr<TRemoteCursor> result_;
};

}  // namespace tessel
