/*
 * Drives one server-side statement through its handle: requests pack the handle and arguments in a
 * fixed order, and the reply is read back from the same connection. Preparing and executing first
 * drop the previous result and reset ErrorPosition, then share a call that takes the error offset
 * out of a failed reply.
 */
#include "engine/core/remote/remote_statement.h"

#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/remote/statement_parameters.h"

namespace tessel {

TRemoteStatement::TRemoteStatement(TRemoteDatabase& database)
    : database_(database),
      connection_(database.Connection()),
      alive_(connection_.Liveness()) {
  TRemoteConnection& c = database.Connection();
  c.BeginRequest(REQUEST_CREATESTMT);
  c.Request().Pack32(database.Handle());
  c.Call();
  handle_ = c.Reply().Unpack32();
}

TRemoteStatement::~TRemoteStatement() {
  // The result cursor goes first, while the statement it came from still has its handle on the
  // server.
  result_.reset();
  try {
    TRemoteConnection& c = connection_;
    // The flag is tested before Connected() because connection_ may refer to a freed object once
    // the flag is false.
    if (!*alive_ || !c.Connected()) return;
    c.BeginRequest(REQUEST_FREESTMT);
    c.Request().Pack32(handle_);
    c.Call();
  } catch (...) {
  }
}

void TRemoteStatement::CallReadingErrorPosition() {
  TRemoteConnection& c = database_.Connection();
  try {
    c.Call();
  } catch (const ETesselEngineError&) {
    TRemoteMessage& r = c.Reply();
    // The position is optional: it is read only if enough of the reply remains, and a failure to
    // unpack it is swallowed so that the bare throw below still passes on the server's own error.
    if (r.RemainingReplySize() >= 8) {
      try {
        ErrorPosition = static_cast<int32_t>(r.Unpack32());
      } catch (const ETesselEngineError&) {
      }
    }
    throw;
  }
}

void TRemoteStatement::PrepareStatement(const std::string& text, bool requestLive,
                                        int32_t maxRows) {
  result_.reset();
  ErrorPosition = -1;
  TRemoteConnection& c = database_.Connection();
  c.BeginRequest(REQUEST_PREPARESTMT);
  c.Request().Pack32(handle_);
  c.Request().PackText(text);
  c.Request().PackBool(requestLive);
  c.Request().Pack32(static_cast<uint32_t>(maxRows));
  CallReadingErrorPosition();
  TRemoteMessage& r = c.Reply();
  StatementType = r.UnpackByte();
  ResultIsLive = r.UnpackBool();
  ResultIsUpdatable = r.UnpackBool();
  SelectsAllColumns = r.UnpackBool();
  ParameterCount = r.Unpack16();
}

void TRemoteStatement::ExecuteStatement(uint16_t count, const TFieldDefinition* definitions,
                                        const uint8_t* buffer, bool progress) {
  result_.reset();
  ErrorPosition = -1;
  TRemoteConnection& c = database_.Connection();
  const bool inline_ = c.RemoteEngineVersion() >= EXECUTE_PARAMETERS_ENGINE_VERSION;
  // With two parameters, a server at 30800 gets a parameter request and then the execute request,
  // while one at 30900 gets a single request. With none, the older server is sent no parameter
  // request, but the newer one still gets the parameter section with a count of 0.
  if (!inline_ && count != 0) {
    c.BeginRequest(REQUEST_SETSTMTPARAMS);
    c.Request().Pack32(handle_);
    PackStatementParameters(c.Request(), count, definitions, buffer);
    c.Call();
  }
  c.BeginRequest(REQUEST_EXECUTESTMT);
  c.Request().Pack32(handle_);
  if (inline_) PackStatementParameters(c.Request(), count, definitions, buffer);
  c.Request().PackBool(progress);
  CallReadingErrorPosition();
  TRemoteMessage& r = c.Reply();
  // The time travels as the 64 raw bits of a double, so the bits are copied and not converted as a
  // number.
  const uint64_t bits = r.Unpack64();
  std::memcpy(&ExecutionTime, &bits, sizeof ExecutionTime);
  RowsAffected = static_cast<int32_t>(r.Unpack32());
  StatementType = r.UnpackByte();
  const uint32_t cursor = r.Unpack32();
  // Handle 0 means the execution gave no result set. Otherwise the cursor takes over the reply at
  // this point, so the items above must be unpacked first.
  if (cursor != 0) result_.reset(new TRemoteCursor(database_, cursor, r));
}

void TRemoteStatement::SaveResultToTable(const std::string& table, const std::string& database,
                                         bool progress) {
  TRemoteConnection& c = database_.Connection();
  c.BeginRequest(REQUEST_SAVERESULT);
  c.Request().Pack32(handle_);
  c.Request().PackText(table);
  c.Request().PackText(database);
  c.Request().PackBool(progress);
  c.Call();
}

}  // namespace tessel
