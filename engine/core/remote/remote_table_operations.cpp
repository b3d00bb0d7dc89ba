/*
 * Runs table-level operations on the server through a cursor's connection. An operation on a
 * closed table starts with BeginClosed, which packs the cursor's handle and the table's name and
 * flags; one on an open table starts from the cursor's own request. Both then add their arguments
 * and go through Call, which serves the server's callbacks until the final reply is in. Results
 * are unpacked after that, and operations that may change an open table finish with EndOpen, which
 * refreshes the client's mirror of the cursor.
 */
#include "engine/core/remote/remote_table_operations.h"

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_protocol.h"
#include "engine/core/remote/request_codes.h"

namespace tessel {

namespace {

// Progress callbacks carry the percentage and, after it, the step text;
// a server that sends no text gets `fallback` as the step.
void RelayProgress(TRemoteMessage& m, TMaintenanceReport* report, const char* fallback,
                   bool textFirst) {
  // The two layouts differ in order: repair and upgrade send the text and then the percentage, the
  // others the percentage and then perhaps a text. A copy callback holding only 40 is relayed as
  // "Copying" at 40. With textFirst the fallback is overwritten, which is why those callers pass
  // an empty one.
  std::string step = fallback;
  uint16_t percent = 0;
  if (textFirst) {
    step = m.UnpackText();
    percent = m.Unpack16();
  } else {
    percent = m.Unpack16();
    if (m.RemainingReplySize() > 0) step = m.UnpackText();
  }
  if (report != nullptr) report->Relay(step, percent);
}

}  // namespace

// The cursor ID stays 0 here, because BeginClosed sends the handle of the cursor it is given and
// not one from the target.
TTableTarget TRemoteTableOperations::TargetOf(const TDataCursor& cursor) {
  return TTableTarget{0, cursor.TableName(), cursor.Exclusive(), cursor.ReadOnly()};
}

// Sends the request already packed in the cursor's connection and returns when the final reply can
// be read. The lambda runs once per server callback, on the caller's stack, so the references it
// captures stay valid throughout. Operations without callbacks pass an empty set, and progress and
// log items are then dropped.
void TRemoteTableOperations::Call(TRemoteCursor& cursor,
                                  const TRemoteMaintenanceCallbacks& callbacks) {
  ++cursor.requestsSent_;
  cursor.connection_.Call([&](uint8_t kind, TRemoteMessage& m, TRemoteMessage& answer) {
    switch (kind) {
      case rcRepairProgress:
      case rcUpgradeProgress:
        RelayProgress(m, callbacks.Report, "", true);
        break;
      case rcRepairLog:
      case rcUpgradeLog:
        if (callbacks.Report != nullptr) callbacks.Report->Log(m.UnpackText());
        break;
      case rcCopyProgress:
        RelayProgress(m, callbacks.Report, "Copying", false);
        break;
      case rcOptimizeProgress:
        RelayProgress(m, callbacks.Report, "Optimizing", false);
        break;
      case rcIndexProgress:
      case rcRestructureProgress: {
        const uint16_t percent = m.Unpack16();
        if (callbacks.Progress) callbacks.Progress(percent);
        break;
      }
      case rcDataLost: {
        const uint8_t cause = m.UnpackByte();
        const std::string context = m.UnpackText();
        // The server sends its own two flags with the question, and they go back unchanged when no
        // handler is set. The braces matter: they guarantee that the two items are unpacked from
        // left to right.
        TDataLostAnswer a{m.UnpackBool(), m.UnpackBool()};
        if (callbacks.DataLost) a = callbacks.DataLost(cause, context);
        answer.PackBool(a.Continue);
        answer.PackBool(a.StopAsking);
        break;
      }
      default:
        // Kinds this request does not use: the password and filter
        // questions are answered "no" by the connection's default answer.
        if (CallbackExpectsAnswer(kind)) answer.PackBool(false);
        break;
    }
  });
}

// Starts a request for a table named by target, leaving the caller to append the operation's own
// items. An open cursor is refused before anything is packed, unless mayBeOpen is set, as it is
// for the two calls that only read the header or description.
void TRemoteTableOperations::BeginClosed(TRemoteCursor& cursor, uint16_t code,
                                         const TTableTarget& target, bool mayBeOpen) {
  if (cursor.IsOpen() && !mayBeOpen) RaiseError(TESSEL_TABLEOPEN, {}, {}, {}, target.Table);
  cursor.BeginCursorRequest(code, false);
  TTableTarget t = target;
  t.CursorID = cursor.Handle();
  // The handle went in already; the rest of the target follows.
  TRemoteMessage& m = cursor.connection_.Request();
  m.PackText(t.Table);
  m.PackBool(t.Exclusive);
  m.PackBool(t.ReadOnly);
}

// Must come last when reading a reply, since the cursor state follows any result of the operation
// itself. The bookmark size is taken from the bookmark just received, so the mirror agrees with it
// after an index was added or removed.
void TRemoteTableOperations::EndOpen(TRemoteCursor& cursor) {
  cursor.info_.Unpack(cursor.connection_.Reply());
  cursor.table_.BookmarkSize = static_cast<int32_t>(cursor.info_.Bookmark.size());
}

TDataHeader TRemoteTableOperations::GetDataHeader(TRemoteCursor& cursor,
                                                  const std::string& table) {
  BeginClosed(cursor, REQUEST_GETDATAHEADER, TTableTarget{0, table, false, true}, true);
  // The same request code serves both reads: false asks for the bare data header, true for the
  // full description that DescribeTable unpacks.
  cursor.connection_.Request().PackBool(false);
  Call(cursor, {});
  TDataHeader header{};
  // Any length other than DATA_HEADER_SIZE is an error, so a partly filled header is never
  // returned.
  if (cursor.connection_.Reply().Unpack(&header, static_cast<int32_t>(DATA_HEADER_SIZE)) !=
      static_cast<int32_t>(DATA_HEADER_SIZE))
    RaiseError(TESSEL_UNCOMPRESS);
  return header;
}

TRemoteTableDescription TRemoteTableOperations::DescribeTable(TRemoteCursor& cursor,
                                                              const std::string& table) {
  BeginClosed(cursor, REQUEST_GETDATAHEADER, TTableTarget{0, table, false, true}, true);
  cursor.connection_.Request().PackBool(true);
  Call(cursor, {});
  return TRemoteTableDescription::Unpack(cursor.connection_.Reply());
}

void TRemoteTableOperations::CreateTable(TRemoteCursor& cursor, const TTableTarget& target,
                                         const TTableDefinition& definition,
                                         bool replaceExisting) {
  BeginClosed(cursor, REQUEST_CREATETABLE, target);
  PackTableDefinition(cursor.connection_.Request(), definition);
  cursor.connection_.Request().PackBool(replaceExisting);
  Call(cursor, {});
}

TRestructurePath TRemoteTableOperations::RestructureTable(
    TRemoteCursor& cursor, const TTableTarget& target, const TTableDefinition& definition,
    int32_t lastAutoInc, bool noBackup, const TRemoteMaintenanceCallbacks& callbacks) {
  BeginClosed(cursor, REQUEST_RESTRUCTURETABLE, target);
  TRemoteMessage& m = cursor.connection_.Request();
  PackTableDefinition(m, definition);
  m.Pack32(static_cast<uint32_t>(lastAutoInc));
  m.PackBool(noBackup);
  // The server is told whether a data-loss handler and a progress handler exist. An empty
  // std::function converts to false, so the default callbacks send false twice.
  m.PackBool(static_cast<bool>(callbacks.DataLost));
  m.PackBool(static_cast<bool>(callbacks.Progress));
  Call(cursor, callbacks);
  const uint8_t path = cursor.connection_.Reply().UnpackByte();
  // The byte is checked before the cast, so a value above rpRewrite raises an error and does not
  // become an invalid enum value. A path added after rpRewrite would need this bound moved.
  if (path > rpRewrite) RaiseError(TESSEL_UNCOMPRESS);
  return static_cast<TRestructurePath>(path);
}

bool TRemoteTableOperations::RepairTable(TRemoteCursor& cursor, const TTableTarget& target,
                                         const TRepairOptions& options,
                                         TMaintenanceReport& report) {
  BeginClosed(cursor, REQUEST_REPAIRTABLE, target);
  PackRepairOptions(cursor.connection_.Request(), options);
  // Only the report is set; the null handlers become empty std::function objects, which Call tests
  // before using.
  Call(cursor, TRemoteMaintenanceCallbacks{&report, nullptr, nullptr});
  return cursor.connection_.Reply().UnpackBool();
}

bool TRemoteTableOperations::UpgradeTable(TRemoteCursor& cursor, const TTableTarget& target,
                                          TMaintenanceReport& report) {
  BeginClosed(cursor, REQUEST_UPGRADETABLE, target);
  Call(cursor, TRemoteMaintenanceCallbacks{&report, nullptr, nullptr});
  return cursor.connection_.Reply().UnpackBool();
}

void TRemoteTableOperations::OptimizeTable(TRemoteCursor& cursor, const TTableTarget& target,
                                           const TOptimizeOptions& options,
                                           TMaintenanceReport& report) {
  BeginClosed(cursor, REQUEST_OPTIMIZETABLE, target);
  PackOptimizeOptions(cursor.connection_.Request(), options);
  Call(cursor, TRemoteMaintenanceCallbacks{&report, nullptr, nullptr});
}

void TRemoteTableOperations::DeleteTable(TRemoteCursor& cursor, const TTableTarget& target) {
  BeginClosed(cursor, REQUEST_DELETETABLE, target);
  Call(cursor, {});
}

void TRemoteTableOperations::RenameTable(TRemoteCursor& cursor, const TTableTarget& target,
                                         const std::string& newName) {
  BeginClosed(cursor, REQUEST_RENAMETABLE, target);
  cursor.connection_.Request().PackText(newName);
  Call(cursor, {});
}

// Unlike the operations above, this acts on the table the cursor has open, so no name or flags are
// sent and the reply carries the cursor's new state.
void TRemoteTableOperations::EmptyTable(TRemoteCursor& cursor) {
  cursor.BeginCursorRequest(REQUEST_EMPTYTABLE);
  Call(cursor, {});
  EndOpen(cursor);
}

void TRemoteTableOperations::CopyTable(TRemoteCursor& cursor, const std::string& database,
                                       const std::string& tableName, bool copyIndexes,
                                       TMaintenanceReport& report) {
  cursor.BeginCursorRequest(REQUEST_COPYTABLE);
  TRemoteMessage& m = cursor.connection_.Request();
  m.PackText(database);
  m.PackText(tableName);
  m.PackBool(copyIndexes);
  Call(cursor, TRemoteMaintenanceCallbacks{&report, nullptr, nullptr});
  // The cursor is the source of the copy, and its state still comes back in the reply and is taken
  // over here.
  EndOpen(cursor);
}

void TRemoteTableOperations::AddPrimaryIndex(TRemoteCursor& cursor,
                                             const TIndexDefinition& definition,
                                             const std::function<void(uint16_t)>& progress) {
  cursor.BeginCursorRequest(REQUEST_ADDPRIMARYINDEX);
  PackIndexDefinition(cursor.connection_.Request(), definition);
  // Tells the server whether percentages are wanted; a null progress sends false.
  cursor.connection_.Request().PackBool(static_cast<bool>(progress));
  Call(cursor, TRemoteMaintenanceCallbacks{nullptr, nullptr, progress});
  EndOpen(cursor);
}

int TRemoteTableOperations::AddSecondaryIndex(TRemoteCursor& cursor,
                                              const TIndexDefinition& definition,
                                              const std::function<void(uint16_t)>& progress) {
  cursor.BeginCursorRequest(REQUEST_ADDSECONDARYINDEX);
  PackIndexDefinition(cursor.connection_.Request(), definition);
  cursor.connection_.Request().PackBool(static_cast<bool>(progress));
  Call(cursor, TRemoteMaintenanceCallbacks{nullptr, nullptr, progress});
  // The slot precedes the cursor state in the reply, so it has to be unpacked before EndOpen.
  const int slot = static_cast<int>(cursor.connection_.Reply().Unpack32());
  EndOpen(cursor);
  return slot;
}

void TRemoteTableOperations::DeleteIndex(TRemoteCursor& cursor, const std::string& name,
                                         bool removeDefinition) {
  cursor.BeginCursorRequest(REQUEST_DELETEINDEX);
  cursor.connection_.Request().PackText(name);
  cursor.connection_.Request().PackBool(removeDefinition);
  Call(cursor, {});
  EndOpen(cursor);
}

void TRemoteTableOperations::DeleteAllIndexes(TRemoteCursor& cursor) {
  cursor.BeginCursorRequest(REQUEST_DELETEALLINDEXES);
  Call(cursor, {});
  EndOpen(cursor);
}

void TRemoteTableOperations::SetSuppressAutoIncValues(TRemoteCursor& cursor, bool value) {
  // Sent with the same false argument as the closed-table requests, and no EndOpen follows: the
  // client's mirror of the cursor is left as it was.
  cursor.BeginCursorRequest(REQUEST_SUPPRESSAUTOINC, false);
  cursor.connection_.Request().PackBool(value);
  Call(cursor, {});
}

}  // namespace tessel
