// The statement requests: create, prepare, parameters, execute, save the
// result, free. docs/protocol/remote.md lists their items.
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/remote/request_codes.h"
#include "engine/sql/query_statement.h"
#include "server/database_rights.h"
#include "server/statement_requests.h"

namespace tessel::server {

namespace {

[[noreturn]] void UnknownStatement() {
  RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, "unknown statement handle");
}

}  // namespace

bool TServerSession::DispatchStatementRequest(uint16_t code, TRemoteMessage& in,
                                              TRemoteMessage& out) {
  if (code == REQUEST_CREATESTMT) {
    TDataDirectory& d = Directory(in.Unpack32());
    const uint32_t id = NextID();
    statements_[id] = std::make_unique<TStatementEntry>(d);
    GuardStatementRights(statements_[id]->statement, d);
    out.Pack32(id);
    return true;
  }
  if (code != REQUEST_PREPARESTMT && code != REQUEST_SETSTMTPARAMS &&
      code != REQUEST_EXECUTESTMT && code != REQUEST_SAVERESULT && code != REQUEST_FREESTMT)
    return false;
  const uint32_t id = in.Unpack32();
  const auto it = statements_.find(id);
  if (it == statements_.end()) {
    // Freeing what is gone already is no failure.
    if (code == REQUEST_FREESTMT) return true;
    UnknownStatement();
  }
  TStatementEntry& entry = *it->second;
  TQueryStatement& s = entry.statement;
  // A failed parse tells the client where in the text it failed.
  struct TErrorPlace {
    TQueryStatement& statement;
    int32_t& position;
    ~TErrorPlace() {
      if (std::uncaught_exceptions() > 0) position = statement.ErrorPosition;
    }
  };
  switch (code) {
    case REQUEST_PREPARESTMT: {
      const std::string text = in.UnpackText();
      const bool requestLive = in.UnpackBool();
      const int32_t maxRows = static_cast<int32_t>(in.Unpack32());
      DropStatementResult(id);
      entry.parameters.Clear();
      s.RequestLive = requestLive;
      s.MaxRows = maxRows;
      TErrorPlace place{s, errorPosition_};
      s.PrepareStatement(text);
      out.PackByte(s.StatementType);
      out.PackBool(s.ResultIsLive);
      out.PackBool(s.ResultIsUpdatable);
      out.PackBool(s.SelectsAllColumns);
      out.Pack16(static_cast<uint16_t>(s.ParameterCount));
      return true;
    }
    case REQUEST_SETSTMTPARAMS:
      entry.parameters.Unpack(in);
      return true;
    case REQUEST_EXECUTESTMT: {
      TStatementParameters inline_;
      inline_.Unpack(in);
      const bool progress = in.UnpackBool();
      // Values of a separate parameter request serve when the execute
      // request brings none.
      const TStatementParameters& p = inline_.Count() != 0 ? inline_ : entry.parameters;
      DropStatementResult(id);
      TDataCursor* result = nullptr;
      {
        TErrorPlace place{s, errorPosition_};
        s.ExecuteStatement(result, p.Count(), progress, p.Buffer(), p.Count(), p.Definitions());
      }
      uint64_t bits;
      std::memcpy(&bits, &s.ExecutionTime, sizeof bits);
      out.Pack64(bits);
      out.Pack32(static_cast<uint32_t>(s.RowsAffected));
      out.PackByte(s.StatementType);
      if (result != nullptr && result->IsOpen()) {
        const uint32_t cid = NextID();
        TCursorEntry& e = cursors_[cid];
        e.cursor = result;
        e.statement = id;
        out.Pack32(cid);
        TRemoteTableInfo{result->Fields(), result->GetRecordBufferSize(),
                         result->GetBookmarkSize()}
            .Pack(out);
        PackInfo(*result, out);
      } else {
        out.Pack32(0);
      }
      return true;
    }
    case REQUEST_SAVERESULT: {
      const std::string table = in.UnpackText();
      const std::string database = in.UnpackText();
      const bool progress = in.UnpackBool();
      // Only into the statement's own database: the engine refuses a table
      // name that names a directory, and in-memory tables are not served.
      if (!database.empty() && !SameNameIgnoringCase(database, entry.directory.Name()))
        RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, database, table, {}, {},
                   "a result is saved into the statement's database only");
      // Saving makes a table: the create right of the database.
      RequireRight(entry.directory, drCreate);
      s.SaveResultToTable(table, {}, progress);
      return true;
    }
    case REQUEST_FREESTMT:
      DropStatementResult(id);
      statements_.erase(it);
      return true;
  }
  return false;
}

}  // namespace tessel::server
