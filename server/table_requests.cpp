// The table-level requests of a session: creating, restructuring,
// repairing, upgrading, optimizing, copying, renaming, emptying and
// deleting tables, their indexes and data headers. Each runs the engine's
// own operation on the session's cursor; log lines and progress go back to
// the client as server callbacks while the request runs, and the
// restructure's data-loss question waits for the client's answer.
#include <memory>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/maintenance/maintenance_report.h"
#include "engine/core/maintenance/restructure.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/maintenance/table_upgrade.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/remote/table_protocol.h"
#include "engine/core/table/data_table.h"
#include "server/database_rights.h"
#include "server/server_context.h"
#include "server/server_session.h"

namespace tessel::server {

namespace {

[[noreturn]] void Invalid(std::string_view text) {
  RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, text);
}

// Sends the report's log lines and progress to the client as callbacks of
// the given kinds. A progress kind with the step text first (repair,
// upgrade) sends text and percentage; the others the percentage, then the
// step text.
class TCallbackReport {
 public:
  TCallbackReport(TCallbackChannel& channel, uint8_t progressKind, uint8_t logKind,
                  bool textFirst)
      : channel_(channel), progressKind_(progressKind), logKind_(logKind), textFirst_(textFirst) {
    report_.SetLogCallback(&TCallbackReport::Log, this);
    report_.SetProgressCallback(&TCallbackReport::Progress, this);
  }
  TMaintenanceReport& Report() { return report_; }

 private:
  static void Log(void* data, const std::string& line) {
    auto* self = static_cast<TCallbackReport*>(data);
    TRemoteMessage m;
    m.PackByte(self->logKind_);
    m.PackText(line);
    self->channel_.Callback(m, false);
  }
  static void Progress(void* data, const std::string& step, uint16_t percent) {
    auto* self = static_cast<TCallbackReport*>(data);
    TRemoteMessage m;
    m.PackByte(self->progressKind_);
    if (self->textFirst_) {
      m.PackText(step);
      m.Pack16(percent);
    } else {
      m.Pack16(percent);
      m.PackText(step);
    }
    self->channel_.Callback(m, false);
  }

  TMaintenanceReport report_;
  TCallbackChannel& channel_;
  uint8_t progressKind_;
  uint8_t logKind_;
  bool textFirst_;
};

void SendPercent(TCallbackChannel& channel, uint8_t kind, uint16_t percent) {
  TRemoteMessage m;
  m.PackByte(kind);
  m.Pack16(percent);
  channel.Callback(m, false);
}

// The restructure's and index builds' callbacks, relayed to the client.
struct TRelay {
  TCallbackChannel* channel;

  static void DataLost(void* data, TDataCursor&, uint8_t cause, const std::string& context,
                       bool& continueRestructure, bool& stopAsking) {
    auto* self = static_cast<TRelay*>(data);
    TRemoteMessage m;
    m.PackByte(rcDataLost);
    m.PackByte(cause);
    m.PackText(context);
    m.PackBool(continueRestructure);
    m.PackBool(stopAsking);
    TRemoteMessage* answer = self->channel->Callback(m, true);
    continueRestructure = answer->UnpackBool();
    stopAsking = answer->UnpackBool();
  }
  static void RestructureProgress(void* data, TDataCursor&, uint16_t percent) {
    SendPercent(*static_cast<TRelay*>(data)->channel, rcRestructureProgress, percent);
  }
  static void IndexProgress(void* data, int32_t percent) {
    SendPercent(*static_cast<TRelay*>(data)->channel, rcIndexProgress,
                static_cast<uint16_t>(percent));
  }
};

// Leaves the cursor closed however the work ends.
struct TCloseAfter {
  TDataCursor& cursor;
  ~TCloseAfter() {
    try {
      if (cursor.IsOpen()) cursor.CloseCursor(false);
    } catch (...) {
      // The work's own error is the one to report.
    }
  }
};

// Takes the index progress callback off the cursor however the build ends.
struct TIndexProgressScope {
  TDataCursor& cursor;
  TIndexProgressScope(TDataCursor& c, TRelay* relay, bool wanted) : cursor(c) {
    if (wanted) cursor.SetIndexProgressCallback(&TRelay::IndexProgress, relay);
  }
  ~TIndexProgressScope() { cursor.SetIndexProgressCallback(nullptr, nullptr); }
};

}  // namespace

bool TServerSession::DispatchTableRequest(uint16_t code, TRemoteMessage& in,
                                          TRemoteMessage& out) {
  // The session's closed cursor named by the request, set to the table.
  auto closedTable = [&](TDatabaseRight right, bool mayBeOpen = false) -> TDataCursor& {
    const TTableTarget t = TTableTarget::Unpack(in);
    TCursorEntry& e = Entry(t.CursorID);
    RequireRight(e.cursor->Database(), right);
    if (e.cursor->IsOpen()) {
      if (mayBeOpen) return *e.cursor;
      RaiseError(TESSEL_TABLEOPEN, {}, user_, e.cursor->Database().Name(), t.Table);
    }
    if (!e.owned) Invalid("not a table cursor");
    CheckTableName(t.Table);
    e.owned->SetTableName(t.Table);
    e.owned->SetExclusive(t.Exclusive);
    e.owned->SetReadOnly(t.ReadOnly);
    return *e.owned;
  };
  TRelay relay{channel_};
  // The session's open cursor at the client's position, with the right the
  // request needs.
  auto openTable = [&](TDatabaseRight right) -> TDataCursor& {
    TDataCursor& c = Position(in);
    RequireRight(c.Database(), right);
    return c;
  };

  switch (code) {
    case REQUEST_GETDATAHEADER: {
      TDataCursor& c = closedTable(drRead, true);
      const bool details = in.UnpackBool();
      if (details) {
        if (c.IsOpen()) {
          TRemoteTableDescription::Describe(c.Table(), &c).Pack(out);
          return true;
        }
        // Opened shared and read-only, as a local description reads it:
        // no file is created or changed.
        c.SetReadOnly(true);
        TCloseAfter close{c};
        c.OpenCursor();
        TRemoteTableDescription::Describe(c.Table(), &c).Pack(out);
        return true;
      }
      TDataHeader header{};
      c.GetDataHeader(header);
      header.Password = std::string_view();
      out.Pack(&header, static_cast<int32_t>(DATA_HEADER_SIZE));
      return true;
    }
    case REQUEST_CREATETABLE: {
      TDataCursor& c = closedTable(drCreate);
      const TTableDefinition definition = UnpackTableDefinition(in);
      c.CreateTable(definition, in.UnpackBool());
      return true;
    }
    case REQUEST_RESTRUCTURETABLE: {
      TDataCursor& c = closedTable(drAlter);
      TTableDefinition definition = UnpackTableDefinition(in);
      TRestructureOptions options;
      options.LastAutoInc = static_cast<int32_t>(in.Unpack32());
      options.NoBackup = in.UnpackBool();
      if (in.UnpackBool()) {
        options.DataLost = &TRelay::DataLost;
        options.DataLostUserData = &relay;
      }
      if (in.UnpackBool()) {
        options.Progress = &TRelay::RestructureProgress;
        options.ProgressUserData = &relay;
      }
      out.PackByte(RestructureTable(c, std::move(definition), options));
      return true;
    }
    case REQUEST_REPAIRTABLE: {
      // The options follow the target: the right is checked once they are
      // read, before the work starts.
      TDataCursor& c = closedTable(drRead);
      const TRepairOptions options = UnpackRepairOptions(in);
      if (!options.VerifyOnly) RequireRight(c.Database(), drAlter);
      TCallbackReport report(*channel_, rcRepairProgress, rcRepairLog, true);
      TCloseAfter close{c};
      out.PackBool(RepairTable(c, options, report.Report()));
      return true;
    }
    case REQUEST_UPGRADETABLE: {
      TDataCursor& c = closedTable(drAlter);
      TCallbackReport report(*channel_, rcUpgradeProgress, rcUpgradeLog, true);
      TCloseAfter close{c};
      out.PackBool(UpgradeTable(c, report.Report()));
      return true;
    }
    case REQUEST_OPTIMIZETABLE: {
      TDataCursor& c = closedTable(drAlter);
      const TOptimizeOptions options = UnpackOptimizeOptions(in);
      TCallbackReport report(*channel_, rcOptimizeProgress, rcRepairLog, false);
      TCloseAfter close{c};
      OptimizeTable(c, options, report.Report());
      return true;
    }
    case REQUEST_DELETETABLE: closedTable(drDrop).DeleteTable(); return true;
    case REQUEST_RENAMETABLE: {
      TDataCursor& c = closedTable(drDrop);
      const std::string newName = in.UnpackText();
      CheckTableName(newName);
      c.RenameTable(newName);
      return true;
    }
    case REQUEST_EMPTYTABLE: {
      TDataCursor& c = openTable(drDrop);
      c.EmptyTable();
      PackInfo(c, out);
      return true;
    }
    case REQUEST_COPYTABLE: {
      TDataCursor& c = openTable(drRead);
      const std::string database = in.UnpackText();
      TCopyOptions options;
      options.TableName = in.UnpackText();
      options.CopyIndexes = in.UnpackBool();
      CheckTableName(options.TableName);
      // Only into the server's own databases: a name, never a directory.
      if (!database.empty()) {
        options.Destination = context_.DatabaseDirectory(database);
        if (options.Destination.empty()) RaiseError(TESSEL_REMOTENODB, {}, user_, database);
        uint8_t rights = 0;
        if (!context_.Catalog.RightsOf(database, user_, admin_, rights) ||
            ((rights >> drCreate) & 1) == 0)
          RaiseError(TESSEL_REMOTENOTAUTH, {}, user_, database, {}, {}, {}, "no create right");
      } else {
        RequireRight(c.Database(), drCreate);
      }
      TCallbackReport report(*channel_, rcCopyProgress, rcRepairLog, false);
      CopyTable(c, options, report.Report());
      PackInfo(c, out);
      return true;
    }
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX: {
      TDataCursor& c = openTable(drAlter);
      TIndexDefinition definition = UnpackIndexDefinition(in);
      const TIndexProgressScope progress(c, &relay, in.UnpackBool());
      if (code == REQUEST_ADDPRIMARYINDEX) {
        c.AddPrimaryIndex(definition);
      } else {
        out.Pack32(static_cast<uint32_t>(c.AddSecondaryIndex(definition)));
      }
      PackInfo(c, out);
      return true;
    }
    case REQUEST_DELETEINDEX: {
      TDataCursor& c = openTable(drAlter);
      const std::string name = in.UnpackText();
      c.DeleteIndex(name, in.UnpackBool());
      PackInfo(c, out);
      return true;
    }
    case REQUEST_DELETEALLINDEXES: {
      TDataCursor& c = openTable(drAlter);
      c.DeleteAllIndexes();
      PackInfo(c, out);
      return true;
    }
    case REQUEST_SUPPRESSAUTOINC: {
      const uint32_t id = in.Unpack32();
      OpenCursorOf(id).SetSuppressAutoIncValues(in.UnpackBool());
      return true;
    }
    default: return false;
  }
}

}  // namespace tessel::server
