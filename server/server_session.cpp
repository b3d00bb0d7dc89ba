#include "server/server_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/filter/filter.h"
#include "engine/core/remote/request_codes.h"
#include "engine/sql/query_statement.h"
#include "platform/framework/string_list.h"
#include "server/database_rights.h"
#include "server/server_context.h"
#include "server/statement_requests.h"

namespace tessel::server {

namespace {

// Largest read-ahead or block a single reply carries.
constexpr int32_t MAX_RECORDS_PER_REPLY = 10000;

[[noreturn]] void Invalid(std::string_view text = {}) {
  RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, text);
}


}  // namespace

void CheckTableName(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 255 && name.find("..") == std::string::npos &&
            name[0] != '.';
  for (char ch : name)
    if (ch == '/' || ch == '\\' || ch == ':' || static_cast<unsigned char>(ch) < 32) ok = false;
  if (!ok) RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, name, {}, {}, "invalid table name");
}

TServerSession::TServerSession(TServerContext& context, int32_t id,
                               const TConnectionParams& params, std::string peer)
    : context_(context),
      id_(id),
      processText_(params.ProcessText),
      peer_(std::move(peer)),
      lan_(params.LAN),
      engine_(std::make_unique<TDataSession>(true)) {
  ++context_.Sessions;
}

TServerSession::~TServerSession() {
  for (auto& [id, d] : directories_) {
    try {
      if (d->TransactionInProgress()) d->RollbackTransaction();
    } catch (const std::exception&) {
    }
  }
  statements_.clear();
  for (auto& [id, e] : cursors_) {
    if (!e.owned) continue;
    try {
      if (e.owned->IsOpen()) e.owned->CloseCursor(true);
    } catch (const std::exception&) {
    }
  }
  cursors_.clear();
  try {
    engine_.reset();
  } catch (...) {
  }
  --context_.Sessions;
}

uint16_t TServerSession::Handle(TRemoteMessage& request, TRemoteMessage& reply,
                                TCallbackChannel& channel) {
  const uint16_t code = request.Code();
  channel_ = &channel;
  errorPosition_ = -1;
  try {
    reply.BeginPack();
    Dispatch(code, request, reply);
    return 0;
  } catch (const ETesselEngineError& e) {
    reply.BeginPack();
    TErrorContexts c{e.ErrorUser.empty() ? user_ : e.ErrorUser, e.ErrorDatabase, e.ErrorTable,
                     e.ErrorField, e.ErrorIndex, e.ErrorText};
    PackErrorContexts(reply, c);
    if (errorPosition_ >= 0) reply.Pack32(static_cast<uint32_t>(errorPosition_));
    context_.Log.Write(TLogLevel::llWarning, "request-failed",
                       {{"session", std::to_string(id_)},
                        {"peer", peer_},
                        {"user", user_},
                        {"request", TranslateMessageConstant(code).empty()
                                        ? std::to_string(code)
                                        : TranslateMessageConstant(code)},
                        {"code", std::to_string(e.ErrorCode)},
                        {"error", e.Message()}});
    return e.ErrorCode;
  } catch (const std::bad_alloc&) {
    reply.BeginPack();
    PackErrorContexts(reply, TErrorContexts{user_, {}, {}, {}, {}, {}});
    return TESSEL_OSENOMEM;
  } catch (const std::exception& e) {
    reply.BeginPack();
    PackErrorContexts(reply, TErrorContexts{user_, {}, {}, {}, {}, e.what()});
    context_.Log.Write(TLogLevel::llError, "request-failed",
                       {{"session", std::to_string(id_)}, {"peer", peer_},
                        {"request", std::to_string(code)}, {"error", e.what()}});
    return TESSEL_REMOTEUNKNOWN;
  }
}

void TServerSession::RefuseLogin(const std::string& user, uint16_t code) const {
  context_.Log.Write(TLogLevel::llWarning, "login-refused",
                     {{"session", std::to_string(id_)}, {"peer", peer_}, {"user", user},
                      {"code", std::to_string(code)}});
  RaiseError(code, {}, user);
}

void TServerSession::Login(TRemoteMessage& in) {
  const std::string user = in.UnpackText();
  const std::string password = in.UnpackText();
  bool admin = false;
  const std::string address = peer_.substr(0, peer_.rfind(':'));
  if (const uint16_t refused = context_.Catalog.CheckAddress(address)) RefuseLogin(user, refused);
  if (!context_.Users.Check(user, password, admin)) {
    const int32_t failures = context_.NoteFailedLogin(address);
    ++failedLogins_;
    context_.Log.Write(TLogLevel::llWarning, "login-failed",
                       {{"session", std::to_string(id_)}, {"peer", peer_}, {"user", user},
                        {"failures", std::to_string(failures)}});
    // Slower with every failure from the address; the same answer whether
    // or not the user exists.
    const int64_t delay = std::min<int64_t>(int64_t{context_.Config.LoginDelayMs} * failures, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    RaiseError(TESSEL_REMOTEINVLOGIN, {}, user);
  }
  context_.ClearFailedLogins(address);
  if (const uint16_t refused = context_.Catalog.CheckLogin(admin)) RefuseLogin(user, refused);
  loggedIn_ = true;
  admin_ = admin;
  user_ = user;
  context_.Log.Write(TLogLevel::llInfo, "login",
                     {{"session", std::to_string(id_)}, {"peer", peer_}, {"user", user}});
}

void TServerSession::RequireAdmin() const {
  if (!admin_) RaiseError(TESSEL_REMOTENOTADMIN, {}, user_);
}

TDataDirectory& TServerSession::Directory(uint32_t id) const {
  const auto it = directories_.find(id);
  if (it == directories_.end()) Invalid("unknown database handle");
  return *it->second;
}

TServerSession::TCursorEntry& TServerSession::Entry(uint32_t id) {
  const auto it = cursors_.find(id);
  if (it == cursors_.end()) Invalid("unknown cursor handle");
  return it->second;
}

TDataCursor& TServerSession::OpenCursorOf(uint32_t id) {
  TCursorEntry& e = Entry(id);
  if (!e.cursor->IsOpen()) Invalid("cursor not open");
  return *e.cursor;
}

TDataCursor& TServerSession::Position(TRemoteMessage& in, uint32_t* id) {
  const TCursorPrefix p = TCursorPrefix::Unpack(in, 4096);
  TDataCursor& c = OpenCursorOf(p.CursorID);
  if (id) *id = p.CursorID;
  if (p.AtBeginning) {
    if (!c.AtBeginning()) c.SetToBegin();
  } else if (p.AtEnd) {
    if (!c.AtEnd()) c.SetToEnd();
  } else {
    if (static_cast<int32_t>(p.Bookmark.size()) != c.GetBookmarkSize()) Invalid("bookmark size");
    std::vector<uint8_t> current(p.Bookmark.size());
    c.GetBookmark(current.data());
    if (c.AtBeginning() || c.AtEnd() || current != p.Bookmark)
      c.SetToBookmark(p.Bookmark.data(), true);
  }
  return c;
}

void TServerSession::PackInfo(TDataCursor& c, TRemoteMessage& out) const {
  TRemoteCursorInfo info;
  info.RecordCount = c.GetRecordCount();
  info.RecordNumber = c.GetRecordNumber();
  info.LockedRecord = c.LockedRecord();
  info.Bookmark.resize(static_cast<size_t>(c.GetBookmarkSize()));
  c.GetBookmark(info.Bookmark.data());
  info.AtBeginning = c.AtBeginning();
  info.AtEnd = c.AtEnd();
  info.Pack(out);
}

void TServerSession::PackIndexInfo(TDataCursor& c, TRemoteMessage& out) const {
  out.PackByte(c.GetIsPhysicalNavigation() ? PHYSICAL_ORDER_POS : c.GetIndexPos());
  out.Pack16(c.GetKeySize());
}

void TServerSession::PackRecordEntry(TDataCursor& c, uint16_t status, const uint8_t* record,
                                     TRemoteMessage& out) const {
  out.Pack16(status);
  PackInfo(c, out);
  out.Pack(record, status == 0 ? c.GetRecordBufferSize() : 0);
}

void TServerSession::ReadRecordInto(TRemoteMessage& in, TDataCursor& c,
                                    std::vector<uint8_t>& buffer) const {
  const std::string_view item = in.UnpackItem();
  if (item.size() != c.GetRecordBufferSize()) Invalid("record size");
  buffer.assign(item.begin(), item.end());
}

std::string TServerSession::ConfinedFileName(TDataCursor& c, const std::string& name) const {
  CheckTableName(name);
  return c.Database().Path() + name;
}

void TServerSession::DropStatementResult(uint32_t statement) {
  for (auto it = cursors_.begin(); it != cursors_.end();) {
    if (!it->second.owned && it->second.statement == statement)
      it = cursors_.erase(it);
    else
      ++it;
  }
}

void TServerSession::ReadSearchData(TRemoteMessage& in, TDataCursor& c, bool keyGiven,
                                    std::vector<uint8_t>& data) const {
  const std::string_view item = in.UnpackItem();
  const size_t size = keyGiven ? c.GetKeySize() : c.GetRecordBufferSize();
  if (size == 0 || item.size() != size) Invalid(keyGiven ? "key size" : "record size");
  // Room for the largest key, whatever the index, as the cursor's key
  // buffers expect.
  data.assign(std::max(size, RANGE_KEY_BUFFER_SIZE), 0);
  std::memcpy(data.data(), item.data(), item.size());
}

void TServerSession::CursorRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out) {
  switch (code) {
    case REQUEST_FIND: {
      TDataCursor& c = Position(in);
      const bool keyGiven = in.UnpackBool();
      std::vector<uint8_t> data;
      ReadSearchData(in, c, keyGiven, data);
      const int32_t fieldCount = static_cast<int32_t>(in.Unpack32());
      const bool nearest = in.UnpackBool();
      const int32_t partial = static_cast<int32_t>(in.Unpack32());
      std::vector<uint8_t> record(c.GetRecordBufferSize());
      out.PackBool(c.Find(keyGiven, data.data(), fieldCount, nearest, partial, record.data()));
      const uint16_t status = c.AtBeginning() || c.AtEnd() ? TESSEL_NOCURRREC : 0;
      PackRecordEntry(c, status, record.data(), out);
      return;
    }
    case REQUEST_SETRANGE: {
      TDataCursor& c = Position(in);
      const bool keyGiven = in.UnpackBool();
      std::vector<uint8_t> start, end;
      ReadSearchData(in, c, keyGiven, start);
      const int32_t startCount = static_cast<int32_t>(in.Unpack32());
      ReadSearchData(in, c, keyGiven, end);
      const int32_t endCount = static_cast<int32_t>(in.Unpack32());
      c.SetRange(keyGiven, start.data(), startCount, end.data(), endCount);
      PackInfo(c, out);
      return;
    }
    case REQUEST_CLONECURRECORD: {
      TDataCursor& c = Position(in);
      std::vector<uint8_t> record(c.GetRecordBufferSize());
      out.Pack16(c.CloneCurrentRecord(record.data()));
      PackInfo(c, out);
      out.Pack(record.data(), static_cast<int32_t>(record.size()));
      return;
    }
    case REQUEST_RESETRANGE: {
      TDataCursor& c = Position(in);
      c.CancelRange();
      PackInfo(c, out);
      return;
    }
    case REQUEST_RECORDISLOCKED: out.PackBool(Position(in).RecordIsLocked()); return;
    case REQUEST_WRITELOCKTABLE: {
      TDataCursor& c = Position(in);
      c.UserWriteLockTable();
      PackInfo(c, out);
      return;
    }
    default: break;
  }
  TDataCursor& c = OpenCursorOf(in.Unpack32());
  switch (code) {
    case REQUEST_TABLEISLOCKED: out.PackBool(c.TableIsLocked()); return;
    case REQUEST_WRITEUNLOCKTABLE: c.UserWriteUnlockTable(); return;
    case REQUEST_WRITEUNLOCKRECORD:
      c.UserWriteUnlockRecord(static_cast<int32_t>(in.Unpack32()));
      out.Pack32(static_cast<uint32_t>(c.LockedRecord()));
      return;
    case REQUEST_LOCKSEMAPHORE:
      out.PackBool(c.UserLockSemaphore(static_cast<int32_t>(in.Unpack32())));
      return;
    case REQUEST_UNLOCKSEMAPHORE:
      out.PackBool(c.UserUnlockSemaphore(static_cast<int32_t>(in.Unpack32())));
      return;
    default: Invalid();
  }
}

void TServerSession::BlobRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out) {
  TDataCursor& c = OpenCursorOf(in.Unpack32());
  if (code == REQUEST_FREEALLBLOBS) {
    c.FreeAllBlobs(nullptr);
    return;
  }
  // The client's record buffer carries the blob's reference, an open
  // blob's as its negated handle; the blob itself stays with this cursor.
  const int32_t n = static_cast<int32_t>(in.Unpack32());
  std::vector<uint8_t> record;
  ReadRecordInto(in, c, record);
  switch (code) {
    case REQUEST_OPENBLOB: {
      const uint8_t mode = in.UnpackByte();
      if (mode > bmReadWrite) Invalid("blob mode");
      int32_t handle = 0;
      out.Pack16(c.OpenBlob(n, record.data(), false, handle, static_cast<TBlobOpenMode>(mode)));
      out.Pack32(static_cast<uint32_t>(handle));
      break;
    }
    case REQUEST_FREEBLOB: out.Pack16(c.FreeBlob(n, record.data(), false)); break;
    case REQUEST_GETBLOB: {
      const int32_t wanted = static_cast<int32_t>(in.Unpack32());
      const int32_t offset = static_cast<int32_t>(in.Unpack32());
      // A read larger than half the message limit is answered in part; the
      // client sees fewer bytes read.
      const int32_t count = std::clamp(wanted, 0, context_.Config.MaxMessageSize / 2);
      std::vector<uint8_t> data(static_cast<size_t>(count));
      int32_t read = 0;
      const uint16_t status = wanted < 0 ? uint16_t{TESSEL_INVALIDBLOBLEN}
                                         : c.GetBlob(n, record.data(), false, read, count,
                                                     data.data(), offset);
      out.Pack16(status);
      out.Pack(data.data(), std::clamp(read, 0, count));
      return;
    }
    case REQUEST_PUTBLOB: {
      const int32_t offset = static_cast<int32_t>(in.Unpack32());
      const std::string_view data = in.UnpackItem();
      out.Pack16(c.PutBlob(n, record.data(), false, static_cast<int32_t>(data.size()), data.data(),
                           offset));
      break;
    }
    case REQUEST_TRUNCATEBLOB:
      out.Pack16(c.TruncateBlob(n, record.data(), false, static_cast<int32_t>(in.Unpack32())));
      break;
    case REQUEST_GETBLOBSIZE: {
      int32_t size = 0;
      out.Pack16(c.GetBlobSize(n, record.data(), false, size));
      out.Pack32(static_cast<uint32_t>(size));
      return;
    }
    default: Invalid();
  }
  out.Pack(record.data(), static_cast<int32_t>(record.size()));
}

void TServerSession::Dispatch(uint16_t code, TRemoteMessage& in, TRemoteMessage& out) {
  if (code == REQUEST_LOGIN) {
    Login(in);
    return;
  }
  if (!loggedIn_) Invalid("login first");
  switch (code) {
    case REQUEST_SESSIONPARAMS: {
      const TSessionParams p = TSessionParams::Unpack(in, true);
      engine_->SetForceBufferFlush(p.ForceBufferFlush);
      engine_->SetStrictChangeDetection(p.StrictChangeDetection);
      engine_->SetLockRetries(p.LockRetries);
      engine_->SetLockWait(std::min<uint16_t>(p.LockWait, 5000));
      engine_->SetLockProtocol(p.LockProtocol == lpOptimistic ? lpOptimistic : lpPessimistic);
      engine_->SetProgress(p.ProgressSteps);
      return;
    }
    case REQUEST_ADDPASSWORD: engine_->AddPassword(in.UnpackText()); return;
    case REQUEST_DELPASSWORD: engine_->DeletePassword(in.UnpackText()); return;
    case REQUEST_DELALLPASSWORDS: engine_->DeleteAllPasswords(); return;
    case REQUEST_GETDBNAMES: {
      PackNames(out, context_.Catalog.DatabaseNames());
      return;
    }
    case REQUEST_OPENDATADIR: {
      const std::string name = in.UnpackText();
      const std::string dir = context_.DatabaseDirectory(name);
      if (dir.empty()) RaiseError(TESSEL_REMOTENODB, {}, user_, name);
      uint8_t rights = 0;
      if (!context_.Catalog.RightsOf(name, user_, admin_, rights))
        RaiseError(TESSEL_REMOTENOTAUTH, {}, user_, name);
      TDataDirectory* d = engine_->OpenDataDirectory(name, dir);
      d->SetRights(rights);
      const uint32_t id = NextID();
      directories_[id] = d;
      out.Pack32(id);
      return;
    }
    case REQUEST_CLOSEDATADIR: {
      const uint32_t id = in.Unpack32();
      TDataDirectory& d = Directory(id);
      for (const auto& [cid, e] : cursors_)
        if (&e.cursor->Database() == &d) Invalid("cursors of the database are still open");
      for (const auto& [sid, s] : statements_)
        if (&s->directory == &d) Invalid("statements of the database are still open");
      if (d.TransactionInProgress()) d.RollbackTransaction();
      engine_->CloseDataDirectory(&d);
      directories_.erase(id);
      return;
    }
    case REQUEST_GETTABLENAMES: {
      TStringList names;
      Directory(in.Unpack32()).ListTableNames(names);
      std::vector<std::string> list;
      for (int i = 0; i < names.Count(); ++i) list.push_back(names[i]);
      PackNames(out, list);
      return;
    }
    case REQUEST_TABLEEXISTS: {
      TDataDirectory& d = Directory(in.Unpack32());
      const std::string name = in.UnpackText();
      CheckTableName(name);
      out.PackBool(d.DataTableExists(name, false));
      return;
    }
    case REQUEST_STARTTXN: Directory(in.Unpack32()).StartTransaction(); return;
    case REQUEST_COMMITTXN: Directory(in.Unpack32()).CommitTransaction(); return;
    case REQUEST_ROLLBACKTXN: Directory(in.Unpack32()).RollbackTransaction(); return;
    case REQUEST_CREATECURSOR: {
      TDataDirectory& d = Directory(in.Unpack32());
      const uint32_t id = NextID();
      TCursorEntry& e = cursors_[id];
      e.owned = std::make_unique<TDataCursor>(d);
      e.cursor = e.owned.get();
      out.Pack32(id);
      return;
    }
    case REQUEST_OPENCURSOR: {
      TCursorEntry& e = Entry(in.Unpack32());
      if (!e.owned || e.owned->IsOpen()) Invalid("cursor already open");
      const std::string table = in.UnpackText();
      CheckTableName(table);
      const bool exclusive = in.UnpackBool();
      const bool readOnly = in.UnpackBool();
      // In-memory tables live in the server's memory, shared by every
      // client: they are not offered remotely.
      if (in.UnpackBool()) Invalid("in-memory tables are not served");
      TDataCursor& c = *e.owned;
      c.SetTableName(table);
      c.SetExclusive(exclusive);
      c.SetReadOnly(readOnly);
      RequireRight(c.Database(), drRead);
      c.OpenCursor();
      TRemoteTableInfo{c.Fields(), c.GetRecordBufferSize(), c.GetBookmarkSize()}.Pack(out);
      PackInfo(c, out);
      PackIndexInfo(c, out);
      return;
    }
    case REQUEST_CLOSECURSOR: {
      TCursorEntry& e = Entry(in.Unpack32());
      if (e.owned && e.owned->IsOpen()) {
        e.filters.clear();
        e.owned->CloseCursor(false);
      }
      return;
    }
    case REQUEST_FREECURSOR: {
      const uint32_t id = in.Unpack32();
      TCursorEntry& e = Entry(id);
      if (e.owned && e.owned->IsOpen()) e.owned->CloseCursor(true);
      cursors_.erase(id);
      return;
    }
    case REQUEST_SETINDEXNAME: {
      TDataCursor& c = Position(in);
      c.SetIndexName(in.UnpackText());
      PackInfo(c, out);
      PackIndexInfo(c, out);
      return;
    }
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND: {
      TDataCursor& c = OpenCursorOf(TCursorPrefix::Unpack(in, 4096).CursorID);
      if (code == REQUEST_SETTOBEGIN)
        c.SetToBegin();
      else
        c.SetToEnd();
      PackInfo(c, out);
      return;
    }
    case REQUEST_SETTORECNO: {
      TDataCursor& c = Position(in);
      const int32_t n = static_cast<int32_t>(in.Unpack32());
      out.PackBool(c.SetToRecordNumber(n));
      PackInfo(c, out);
      return;
    }
    case REQUEST_SETTOBOOKMARK: {
      TDataCursor& c = Position(in);
      const std::string_view b = in.UnpackItem();
      if (static_cast<int32_t>(b.size()) != c.GetBookmarkSize()) Invalid("bookmark size");
      out.PackBool(c.SetToBookmark(b.data(), in.UnpackBool()));
      PackInfo(c, out);
      return;
    }
    case REQUEST_GETCURRECORD: {
      TDataCursor& c = Position(in);
      const bool lock = in.UnpackBool();
      std::vector<uint8_t> buffer(c.GetRecordBufferSize());
      // A lock compares the record with the one the client read.
      if (lock) ReadRecordInto(in, c, buffer);
      const uint16_t status = c.GetCurrentRecord(buffer.data(), lock);
      PackRecordEntry(c, status, buffer.data(), out);
      return;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
      TDataCursor& c = Position(in);
      const int32_t wanted = static_cast<int32_t>(in.Unpack32());
      const int32_t limit = std::max<int32_t>(
          1, context_.Config.MaxMessageSize / 2 / (c.GetRecordBufferSize() + c.GetBookmarkSize() + 64));
      const int32_t count = std::clamp(wanted, 1, std::min(limit, MAX_RECORDS_PER_REPLY));
      std::vector<uint8_t> buffer(c.GetRecordBufferSize());
      for (int32_t i = 0; i < count; ++i) {
        const uint16_t status = code == REQUEST_GETNEXTRECORD ? c.GetNextRecord(buffer.data())
                                                              : c.GetPriorRecord(buffer.data());
        PackRecordEntry(c, status, buffer.data(), out);
        if (status != 0) break;
      }
      return;
    }
    case REQUEST_READRECORDBLOCK: {
      TDataCursor& c = Position(in);
      const int32_t wanted = static_cast<int32_t>(in.Unpack32());
      const int32_t limit = std::max<int32_t>(
          1, context_.Config.MaxMessageSize / 2 / (c.GetRecordBufferSize() + 1));
      int32_t count = std::clamp(wanted, 0, std::min(limit, 1 << 20));
      std::vector<uint8_t> buffers(static_cast<size_t>(count) * c.GetRecordBufferSize());
      const uint16_t status = c.ReadNextRecordBlock(count, buffers.data(), nullptr);
      out.Pack16(status);
      PackInfo(c, out);
      out.Pack32(static_cast<uint32_t>(count));
      out.Pack(buffers.data(), count * c.GetRecordBufferSize());
      return;
    }
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD: {
      TDataCursor& c = Position(in);
      std::vector<uint8_t> buffer;
      ReadRecordInto(in, c, buffer);
      RequireRight(c.Database(), code == REQUEST_APPENDRECORD   ? drInsert
                                 : code == REQUEST_MODIFYRECORD ? drUpdate
                                                                : drDelete);
      if (code == REQUEST_APPENDRECORD)
        c.AppendRecord(buffer.data());
      else if (code == REQUEST_MODIFYRECORD)
        c.ModifyRecord(buffer.data());
      else
        c.DeleteRecord(buffer.data());
      PackInfo(c, out);
      out.Pack(buffer.data(), static_cast<int32_t>(buffer.size()));
      return;
    }
    case REQUEST_CANCELRECORD: {
      TDataCursor& c = Position(in);
      c.CancelRecord();
      PackInfo(c, out);
      return;
    }
    case REQUEST_CLONECURRECORD:
    case REQUEST_FIND:
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE:
    case REQUEST_TABLEISLOCKED:
    case REQUEST_RECORDISLOCKED:
    case REQUEST_WRITELOCKTABLE:
    case REQUEST_WRITEUNLOCKTABLE:
    case REQUEST_WRITEUNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: CursorRequest(code, in, out); return;
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE: BlobRequest(code, in, out); return;
    case REQUEST_ADDEXPRFILTER: {
      const uint32_t id = in.Unpack32();
      TCursorEntry& e = Entry(id);
      if (!e.cursor->IsOpen()) Invalid("cursor not open");
      const std::string text = in.UnpackText();
      TFilterOptions options;
      options.CaseInsensitive = in.UnpackBool();
      TFilter* f = e.cursor->AddFilter(nullptr, text, nullptr, false, nullptr, options);
      const uint32_t fid = NextID();
      e.filters[fid] = f;
      out.Pack32(fid);
      return;
    }
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: {
      uint32_t id = 0;
      TDataCursor& c = Position(in, &id);
      TCursorEntry& e = Entry(id);
      const auto it = e.filters.find(in.Unpack32());
      if (it == e.filters.end()) RaiseError(TESSEL_NOSUCHFILTER);
      if (code == REQUEST_DROPFILTER) {
        c.DropFilter(it->second);
        e.filters.erase(it);
      } else if (code == REQUEST_ACTIVATEFILTER) {
        c.ActivateFilter(it->second);
      } else {
        c.DeactivateFilter(it->second);
      }
      PackInfo(c, out);
      return;
    }
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: {
      TDataCursor& c = Position(in);
      const std::string file = ConfinedFileName(c, in.UnpackText());
      const char delimiter = static_cast<char>(in.UnpackByte());
      const uint16_t fieldCount = in.Unpack16();
      if (fieldCount > 4096) Invalid("field count");
      std::vector<TFieldDefinition> fields(fieldCount);
      for (TFieldDefinition& f : fields) {
        if (in.Unpack(&f, FIELD_DEFINITION_SIZE) != FIELD_DEFINITION_SIZE) Invalid("field");
        f.CompiledExpression = 0;
      }
      std::vector<const TFieldDefinition*> pointers;
      for (const TFieldDefinition& f : fields) pointers.push_back(&f);
      const std::string dateFormat = in.UnpackText();
      const std::string timeFormat = in.UnpackText();
      const char decimal = static_cast<char>(in.UnpackByte());
      const bool headers = in.UnpackBool();
      const bool progress = in.UnpackBool();
      // Progress goes back to the client as server callbacks.
      struct TProgress {
        TCallbackChannel* channel;
        uint8_t kind;
        static bool Report(void* owner, TDataCursor&, int32_t percent) {
          auto* p = static_cast<TProgress*>(owner);
          TRemoteMessage m;
          m.BeginPack();
          m.PackByte(p->kind);
          m.Pack16(static_cast<uint16_t>(percent));
          p->channel->Callback(m, false);
          return false;
        }
      } report{channel_, code == REQUEST_IMPORTTABLE ? uint8_t{rcImportProgress}
                                                    : uint8_t{rcExportProgress}};
      RequireRight(c.Database(), code == REQUEST_IMPORTTABLE ? drInsert : drRead);
      if (code == REQUEST_IMPORTTABLE) {
        c.SetImportProgressCallback(&report, progress ? &TProgress::Report : nullptr);
        c.ImportTable(file, delimiter, fieldCount, pointers.data(), dateFormat, timeFormat,
                      decimal, headers, progress);
        c.SetImportProgressCallback(nullptr, nullptr);
      } else {
        c.SetExportProgressCallback(&report, progress ? &TProgress::Report : nullptr);
        c.ExportTable(file, delimiter, fieldCount, pointers.data(), dateFormat, timeFormat,
                      decimal, headers, progress);
        c.SetExportProgressCallback(nullptr, nullptr);
      }
      PackInfo(c, out);
      return;
    }
    case REQUEST_GETUPTIME: {
      const auto up = std::chrono::steady_clock::now() - context_.Started;
      out.Pack64(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(up).count()));
      return;
    }
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME: {
      const double v = ServerDateTime(code == REQUEST_GETUTCDATETIME);
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      out.Pack64(bits);
      return;
    }
    case REQUEST_GETSERVERNAME: out.PackText(context_.Catalog.Login().ServerName); return;
    case REQUEST_GETMAINADDRESS: out.PackText(context_.Config.Address); return;
    case REQUEST_GETMAINPORT: out.Pack32(context_.Config.Port); return;
    case REQUEST_GETSESSIONS:
      RequireAdmin();
      out.Pack32(static_cast<uint32_t>(context_.Sessions.load()));
      return;
    case REQUEST_GETCONNECTEDSESSIONS:
      RequireAdmin();
      out.Pack32(static_cast<uint32_t>(context_.Connections.load()));
      return;
    case REQUEST_GETUSERNAMES:
      RequireAdmin();
      PackNames(out, context_.Users.UserNames());
      return;
    default:
      if (DispatchStatementRequest(code, in, out) || DispatchTableRequest(code, in, out) ||
          DispatchAdminRequest(code, in, out))
        return;
      Invalid("request " + std::to_string(code) + " is not served");
  }
}

}  // namespace tessel::server
