/*
 * Runs databases and cursors that live on the server, each known here by a handle the server gave
 * out. A cursor sends its last known position with most navigating requests and takes the new one
 * from the reply into info_, so the two sides stay in step through that exchange. Sequential reads
 * fetch several records at once and serve later reads from a private copy of the reply. All
 * objects on a connection share its request and reply buffers, so a request must be packed, sent
 * and unpacked before another one starts. Destructors send a release only while the connection
 * exists and is connected.
 */
#include "engine/core/remote/remote_cursor.h"

#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/remote/request_codes.h"

namespace tessel {

namespace {

// Requests that leave the cursor's position and reply cache alone.
bool KeepsReplyCache(uint16_t code) {
  // A code listed here neither drops the cached records nor becomes lastRequest_, so a sequential
  // read goes on from the cache afterwards. Leaving out a harmless code costs one extra fetch;
  // listing one that moves the cursor or changes records would hand out stale entries. The two
  // sequential read codes must stay out, or lastRequest_ would never name them.
  return code == 17 || code == 31 || code == 32 || code == 38 || code == 39 ||
         (code >= 41 && code <= 45) || (code >= 61 && code <= 70) || code == 75 ||
         (code >= 83 && code <= 85) || code == 120;
}

// Meant for destructors: an exception leaving one ends the program, so a release that fails is
// given up silently.
template <typename F>
void IgnoringFailures(F&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

// --- database

TRemoteDatabase::TRemoteDatabase(TRemoteConnection& connection, const std::string& name)
    : connection_(connection), alive_(connection.Liveness()), name_(name) {
  // The later methods make no such check; they rely on SendReceive to reopen a dropped connection.
  // If opening fails, the constructor throws and the destructor does not run, so no close is sent
  // for a handle never received.
  connection_.CheckForConnection();
  connection_.BeginRequest(REQUEST_OPENDATADIR);
  connection_.Request().PackText(name);
  connection_.Call();
  handle_ = connection_.Reply().Unpack32();
}

TRemoteDatabase::~TRemoteDatabase() {
  IgnoringFailures([&] {
    // The flag must be tested first: once it is false, connection_ refers to a destroyed object
    // and even Connected may not be called. A closed connection is not reopened just to release a
    // handle.
    if (!*alive_ || !connection_.Connected()) return;
    connection_.BeginRequest(REQUEST_CLOSEDATADIR);
    connection_.Request().Pack32(handle_);
    connection_.Call();
  });
}

std::vector<std::string> TRemoteDatabase::GetTableNames() {
  connection_.BeginRequest(REQUEST_GETTABLENAMES);
  connection_.Request().Pack32(handle_);
  connection_.Call();
  return UnpackNames(connection_.Reply());
}

bool TRemoteDatabase::DataTableExists(const std::string& name) {
  connection_.BeginRequest(REQUEST_TABLEEXISTS);
  connection_.Request().Pack32(handle_);
  connection_.Request().PackText(name);
  connection_.Call();
  return connection_.Reply().UnpackBool();
}

// No result is read here or in the commit and rollback below; a refusal by the server comes out of
// Call as an exception.
void TRemoteDatabase::StartTransaction() {
  connection_.BeginRequest(REQUEST_STARTTXN);
  connection_.Request().Pack32(handle_);
  connection_.Call();
}

void TRemoteDatabase::CommitTransaction() {
  connection_.BeginRequest(REQUEST_COMMITTXN);
  connection_.Request().Pack32(handle_);
  connection_.Call();
}

void TRemoteDatabase::RollbackTransaction() {
  connection_.BeginRequest(REQUEST_ROLLBACKTXN);
  connection_.Request().Pack32(handle_);
  connection_.Call();
}

// --- cursor

TRemoteCursor::TRemoteCursor(TRemoteDatabase& database)
    : database_(database), connection_(database.Connection()), alive_(connection_.Liveness()) {
  // Creates the cursor under the database's handle, without a table. OpenCursor later opens one
  // under the handle received here.
  connection_.BeginRequest(REQUEST_CREATECURSOR);
  connection_.Request().Pack32(database.Handle());
  connection_.Call();
  handle_ = connection_.Reply().Unpack32();
}

// Wraps a result the server has already opened, so no request is sent. The reply must stand at the
// table description, with the position following it, and both are consumed here.
TRemoteCursor::TRemoteCursor(TRemoteDatabase& database, uint32_t handle, TRemoteMessage& reply)
    : database_(database),
      connection_(database.Connection()),
      alive_(connection_.Liveness()),
      handle_(handle),
      open_(true),
      // The server drops a statement's result itself when the statement is
      // prepared, executed again or freed: closing and freeing it here
      // send nothing.
      ownsHandle_(false) {
  table_ = TRemoteTableInfo::Unpack(reply);
  info_.Unpack(reply);
}

TRemoteCursor::~TRemoteCursor() {
  IgnoringFailures([&] {
    // The same order as in TRemoteDatabase's destructor: the flag comes before any use of
    // connection_.
    if (!ownsHandle_ || !*alive_ || !connection_.Connected()) return;
    connection_.BeginRequest(REQUEST_FREECURSOR);
    connection_.Request().Pack32(handle_);
    connection_.Call();
  });
}

// Starts each cursor request, either with the full position or with the handle alone. The position
// is that of the last record handed to the caller, not the last one fetched: after a fetch of 10
// records of which 3 were read, info_ holds the third one's bookmark, so the next positioned
// request starts there. The cache is dropped before sending, so it stays invalid even when the
// request fails.
void TRemoteCursor::BeginCursorRequest(uint16_t code, bool withPrefix) {
  if (!KeepsReplyCache(code)) {
    lastRequest_ = code;
    cacheValid_ = false;
  }
  connection_.BeginRequest(code);
  if (withPrefix) {
    TCursorPrefix p{handle_, info_.Bookmark, info_.AtBeginning, info_.AtEnd};
    p.Pack(connection_.Request());
  } else {
    connection_.Request().Pack32(handle_);
  }
}

void TRemoteCursor::PositionRequest(uint16_t code) {
  BeginCursorRequest(code);
  Call();
  info_.Unpack(connection_.Reply());
}

// A null `number` adds no item; otherwise the value follows the handle or position. The reply is
// one flag, and info_ is left alone.
bool TRemoteCursor::FlagRequest(uint16_t code, bool withPrefix, const int32_t* number) {
  BeginCursorRequest(code, withPrefix);
  if (number != nullptr) connection_.Request().Pack32(static_cast<uint32_t>(*number));
  Call();
  return connection_.Reply().UnpackBool();
}

void TRemoteCursor::Call() {
  // Counts calls, also failed ones; a repetition made inside the connection is not counted.
  ++requestsSent_;
  connection_.Call(CallbackHandler);
}

void TRemoteCursor::OpenCursor(const std::string& table, bool exclusive, bool readOnly) {
  // Sent with the handle alone, as no position exists before a table is open.
  BeginCursorRequest(REQUEST_OPENCURSOR, false);
  TRemoteMessage& m = connection_.Request();
  m.PackText(table);
  m.PackBool(exclusive);
  m.PackBool(readOnly);
  m.PackBool(false);
  Call();
  // The reply holds the table description, the position and then the index data, and must be read
  // in that order. open_ is set last, so a failure on the way does not mark the cursor open.
  table_ = TRemoteTableInfo::Unpack(connection_.Reply());
  info_.Unpack(connection_.Reply());
  ReadIndexInfo(connection_.Reply());
  open_ = true;
}

void TRemoteCursor::ReadIndexInfo(TRemoteMessage& m) {
  // The index data may be absent, and then the earlier values stay.
  if (m.RemainingReplySize() <= 0) return;
  indexPos_ = m.UnpackByte();
  keySize_ = m.Unpack16();
}

void TRemoteCursor::CloseCursor() {
  if (!open_) return;
  // Only local state changes for a result the server releases itself, or when the connection is
  // gone. Otherwise the flag is cleared after the server has agreed, so a failed close leaves the
  // cursor marked open. The handle remains until the destructor frees it.
  if (!ownsHandle_ || !*alive_) {
    open_ = false;
    cacheValid_ = false;
    return;
  }
  BeginCursorRequest(REQUEST_CLOSECURSOR, false);
  Call();
  open_ = false;
}

void TRemoteCursor::SetIndexName(const std::string& name) {
  BeginCursorRequest(REQUEST_SETINDEXNAME);
  connection_.Request().PackText(name);
  Call();
  info_.Unpack(connection_.Reply());
  // The key size changes with the index. Find and SetRange measure the caller's key buffers by it,
  // so skipping this read would make them send the wrong number of bytes.
  ReadIndexInfo(connection_.Reply());
}

void TRemoteCursor::SetToBegin() { PositionRequest(REQUEST_SETTOBEGIN); }

void TRemoteCursor::SetToEnd() { PositionRequest(REQUEST_SETTOEND); }

bool TRemoteCursor::SetToRecordNumber(int32_t n) {
  BeginCursorRequest(REQUEST_SETTORECNO);
  connection_.Request().Pack32(static_cast<uint32_t>(n));
  Call();
  // The position follows the flag and is taken even when the record was not found, so info_
  // matches the server's cursor in both cases. SetToBookmark works the same way.
  const bool found = connection_.Reply().UnpackBool();
  info_.Unpack(connection_.Reply());
  return found;
}

bool TRemoteCursor::SetToBookmark(const std::vector<uint8_t>& bookmark, bool nearest) {
  BeginCursorRequest(REQUEST_SETTOBOOKMARK);
  connection_.Request().Pack(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  connection_.Request().PackBool(nearest);
  Call();
  const bool found = connection_.Reply().UnpackBool();
  info_.Unpack(connection_.Reply());
  return found;
}

// Reads one entry: status, position, record image. Because the position is stored per entry,
// walking through cached entries moves info_ along just as separate requests would.
uint16_t TRemoteCursor::ReadEntry(TRemoteMessage& m, void* buffer) {
  const uint16_t status = m.Unpack16();
  info_.Unpack(m);
  // The image is consumed even when the caller passes no buffer; otherwise the next cached entry
  // would be read from the middle of this one.
  const std::string_view record = m.UnpackItem();
  if (buffer == nullptr) return status;
  if (status != 0) {
    // A read without a record clears the buffer, so the caller does not mistake the previous
    // record for a new one.
    std::memset(buffer, 0, GetRecordBufferSize());
  } else {
    // The copy is made only when the size matches exactly, since the caller's buffer has room for
    // just one record.
    if (record.size() != GetRecordBufferSize()) RaiseError(TESSEL_UNCOMPRESS);
    std::memcpy(buffer, record.data(), record.size());
  }
  return status;
}

uint16_t TRemoteCursor::ReadCached(uint16_t code, void* buffer) {
  // The cache serves only the request code that filled it. Turning from next to prior therefore
  // sends a new request, which starts at the record last handed out. Cached entries show the
  // records as they were when fetched.
  if (cacheValid_ && lastRequest_ == code && cache_.RemainingReplySize() > 0)
    return ReadEntry(cache_, buffer);
  BeginCursorRequest(code);
  // At least one record is requested. With ReadAheadCount at 20 and a full reply, the first read
  // sends a request, the next 19 come from the cache and the 21st sends again.
  connection_.Request().Pack32(static_cast<uint32_t>(ReadAheadCount < 1 ? 1 : ReadAheadCount));
  Call();
  // The whole reply is kept; its entries answer the reads that follow.
  TRemoteMessage& reply = connection_.Reply();
  // A copy is needed because the connection's reply buffer is overwritten by the next request,
  // including those that leave the cache valid. The read position is copied too, so that the cache
  // starts at the first entry.
  cache_.ResizeForReceive(reply.TotalLength());
  std::memcpy(cache_.Bytes(), reply.Bytes(), static_cast<size_t>(reply.TotalLength()));
  cache_.SetReadPosition(reply.ReadPosition());
  cacheValid_ = true;
  const uint16_t status = ReadEntry(cache_, buffer);
  // After the end no later entry exists; the next read asks again.
  if (status != 0) cacheValid_ = false;
  return status;
}

uint16_t TRemoteCursor::GetNextRecord(void* buffer) {
  return ReadCached(REQUEST_GETNEXTRECORD, buffer);
}

uint16_t TRemoteCursor::GetPriorRecord(void* buffer) {
  return ReadCached(REQUEST_GETPRIORRECORD, buffer);
}

uint16_t TRemoteCursor::GetCurrentRecord(void* buffer, bool lock) {
  BeginCursorRequest(REQUEST_GETCURRECORD);
  connection_.Request().PackBool(lock);
  // When locking, the caller's own record image goes along, so the buffer must already hold a full
  // record. Without the lock nothing is read from it, and it may be null.
  if (lock) connection_.Request().Pack(buffer, GetRecordBufferSize());
  Call();
  return ReadEntry(connection_.Reply(), buffer);
}

uint16_t TRemoteCursor::CloneCurrentRecord(void* buffer) {
  BeginCursorRequest(REQUEST_CLONECURRECORD);
  Call();
  TRemoteMessage& r = connection_.Reply();
  const uint16_t status = r.Unpack16();
  info_.Unpack(r);
  // Unlike ReadEntry, this copies the image whatever the status is, so the buffer may not be null.
  TakeRecord(r, buffer);
  return status;
}

// On entry `count` is the room in `buffers`, in records; on return it is the number read. One
// position covers the whole block.
uint16_t TRemoteCursor::ReadRecordBlock(int32_t& count, uint8_t* buffers) {
  BeginCursorRequest(REQUEST_READRECORDBLOCK);
  connection_.Request().Pack32(static_cast<uint32_t>(count < 0 ? 0 : count));
  Call();
  TRemoteMessage& r = connection_.Reply();
  const uint16_t status = r.Unpack16();
  info_.Unpack(r);
  const int32_t read = static_cast<int32_t>(r.Unpack32());
  const std::string_view images = r.UnpackItem();
  // Both limits are checked before copying. With room for 10 records of 100 bytes, a reply that
  // claims 4 must bring exactly 400 bytes; a claim of 11 is refused. The negative test comes first
  // because the cast to size_t would turn such a value into a huge one.
  if (read < 0 || read > count ||
      images.size() != static_cast<size_t>(read) * GetRecordBufferSize())
    RaiseError(TESSEL_UNCOMPRESS);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!images.empty()) std::memcpy(buffers, images.data(), images.size());
  count = read;
  return status;
}

void TRemoteCursor::AppendRecord(void* buffer) {
  BeginCursorRequest(REQUEST_APPENDRECORD);
  connection_.Request().Pack(buffer, GetRecordBufferSize());
  Call();
  info_.Unpack(connection_.Reply());
  // The buffer works in both directions: the record goes out and is then overwritten with the
  // image the server returns. ModifyRecord does the same; DeleteRecord takes back only the
  // position.
  connection_.Reply().Unpack(buffer, GetRecordBufferSize());
}

void TRemoteCursor::ModifyRecord(void* buffer) {
  BeginCursorRequest(REQUEST_MODIFYRECORD);
  connection_.Request().Pack(buffer, GetRecordBufferSize());
  Call();
  info_.Unpack(connection_.Reply());
  connection_.Reply().Unpack(buffer, GetRecordBufferSize());
}

void TRemoteCursor::DeleteRecord(void* buffer) {
  BeginCursorRequest(REQUEST_DELETERECORD);
  connection_.Request().Pack(buffer, GetRecordBufferSize());
  Call();
  info_.Unpack(connection_.Reply());
}

void TRemoteCursor::CancelRecord() { PositionRequest(REQUEST_CANCELRECORD); }

bool TRemoteCursor::Find(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
                         int32_t partialLength, void* record) {
  // A key can be measured only when the index data gave a size. The refusal comes before the
  // request begins, so the cached records and the position remain usable.
  if (keyGiven && keySize_ == 0) RaiseError(TESSEL_REMOTEINVREQUEST, connection_.GetRemoteLocation());
  BeginCursorRequest(REQUEST_FIND);
  TRemoteMessage& m = connection_.Request();
  m.PackBool(keyGiven);
  // `data` must point to keySize_ bytes for a key, or to a whole record buffer otherwise.
  m.Pack(data, keyGiven ? keySize_ : GetRecordBufferSize());
  m.Pack32(static_cast<uint32_t>(fieldCount));
  m.PackBool(nearest);
  m.Pack32(static_cast<uint32_t>(partialLength));
  Call();
  TRemoteMessage& r = connection_.Reply();
  // The flag tells whether the search matched, while the entry after it has its own status, by
  // which ReadEntry fills or clears the record. Callers should judge by the returned flag, not by
  // the buffer. A null record is allowed.
  const bool found = r.UnpackBool();
  ReadEntry(r, record);
  return found;
}

void TRemoteCursor::SetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                             const void* endData, int32_t endFieldCount) {
  if (keyGiven && keySize_ == 0) RaiseError(TESSEL_REMOTEINVREQUEST, connection_.GetRemoteLocation());
  BeginCursorRequest(REQUEST_SETRANGE);
  TRemoteMessage& m = connection_.Request();
  // One size serves both ends of the range: with a 12-byte key, 12 bytes are read from each
  // pointer, however few fields are counted.
  const int32_t size = keyGiven ? keySize_ : GetRecordBufferSize();
  m.PackBool(keyGiven);
  m.Pack(startData, size);
  m.Pack32(static_cast<uint32_t>(startFieldCount));
  m.Pack(endData, size);
  m.Pack32(static_cast<uint32_t>(endFieldCount));
  Call();
  info_.Unpack(connection_.Reply());
}

void TRemoteCursor::CancelRange() { PositionRequest(REQUEST_RESETRANGE); }

bool TRemoteCursor::TableIsLocked() { return FlagRequest(REQUEST_TABLEISLOCKED, false); }

// Concerns the current record, so the position goes along; the table's lock above needs just the
// handle.
bool TRemoteCursor::RecordIsLocked() { return FlagRequest(REQUEST_RECORDISLOCKED, true); }

void TRemoteCursor::WriteLockTable() { PositionRequest(REQUEST_WRITELOCKTABLE); }

void TRemoteCursor::WriteUnlockTable() {
  BeginCursorRequest(REQUEST_WRITEUNLOCKTABLE, false);
  Call();
}

void TRemoteCursor::WriteUnlockRecord(int32_t n) {
  BeginCursorRequest(REQUEST_WRITEUNLOCKRECORD, false);
  connection_.Request().Pack32(static_cast<uint32_t>(n));
  Call();
  // The reply brings only the record lock that is still held, so this one member is set and the
  // rest of the position stays.
  info_.LockedRecord = static_cast<int32_t>(connection_.Reply().Unpack32());
}

bool TRemoteCursor::LockSemaphore(int32_t n) { return FlagRequest(REQUEST_LOCKSEMAPHORE, false, &n); }

bool TRemoteCursor::UnlockSemaphore(int32_t n) { return FlagRequest(REQUEST_UNLOCKSEMAPHORE, false, &n); }

// Packs the start common to the BLOB requests: handle, BLOB number and the caller's whole record
// image. The image travels because the caller's buffer may differ from the server's copy. Callers
// add their own items after it, before Call.
void TRemoteCursor::BeginBlobRequest(uint16_t code, int32_t n, const void* record) {
  BeginCursorRequest(code, false);
  connection_.Request().Pack32(static_cast<uint32_t>(n));
  connection_.Request().Pack(record, GetRecordBufferSize());
}

void TRemoteCursor::TakeRecord(TRemoteMessage& m, void* record) {
  const std::string_view image = m.UnpackItem();
  // A wrong size is raised, never cut or padded, as the record buffer has one fixed size. Null is
  // not accepted here.
  if (image.size() != GetRecordBufferSize()) RaiseError(TESSEL_UNCOMPRESS);
  std::memcpy(record, image.data(), image.size());
}

uint16_t TRemoteCursor::OpenBlob(int32_t n, void* record, uint8_t mode, int32_t& handle) {
  BeginBlobRequest(REQUEST_OPENBLOB, n, record);
  connection_.Request().PackByte(mode);
  Call();
  TRemoteMessage& r = connection_.Reply();
  const uint16_t status = r.Unpack16();
  handle = static_cast<int32_t>(r.Unpack32());
  // The image is taken back whatever the status says, and replaces the caller's record. FreeBlob,
  // PutBlob and TruncateBlob do this too; GetBlob and GetBlobSize take a const record and leave it
  // unchanged.
  TakeRecord(r, record);
  return status;
}

uint16_t TRemoteCursor::FreeBlob(int32_t n, void* record) {
  BeginBlobRequest(REQUEST_FREEBLOB, n, record);
  Call();
  const uint16_t status = connection_.Reply().Unpack16();
  TakeRecord(connection_.Reply(), record);
  return status;
}

uint16_t TRemoteCursor::GetBlob(int32_t n, const void* record, int32_t& read, int32_t count,
                                void* destination, int32_t offset) {
  BeginBlobRequest(REQUEST_GETBLOB, n, record);
  connection_.Request().Pack32(static_cast<uint32_t>(count));
  connection_.Request().Pack32(static_cast<uint32_t>(offset));
  Call();
  TRemoteMessage& r = connection_.Reply();
  const uint16_t status = r.Unpack16();
  const std::string_view data = r.UnpackItem();
  // `destination` has room for `count` bytes, so more is refused. The sign is tested first, since
  // -1 as size_t would let any size pass. Fewer bytes are normal: asking for 4096 when 1000 come
  // back sets `read` to 1000.
  if (count < 0 || data.size() > static_cast<size_t>(count)) RaiseError(TESSEL_UNCOMPRESS);
  if (!data.empty()) std::memcpy(destination, data.data(), data.size());
  read = static_cast<int32_t>(data.size());
  return status;
}

uint16_t TRemoteCursor::PutBlob(int32_t n, void* record, int32_t count, const void* source,
                                int32_t offset) {
  // Returned as a status without sending anything, because the length also sets how many bytes are
  // read from `source`.
  if (count < 0) return TESSEL_INVALIDBLOBLEN;
  BeginBlobRequest(REQUEST_PUTBLOB, n, record);
  // The offset comes before the data here, while GetBlob sends its count before the offset; the
  // two layouts are not interchangeable.
  connection_.Request().Pack32(static_cast<uint32_t>(offset));
  connection_.Request().Pack(source, count);
  Call();
  const uint16_t status = connection_.Reply().Unpack16();
  TakeRecord(connection_.Reply(), record);
  return status;
}

uint16_t TRemoteCursor::TruncateBlob(int32_t n, void* record, int32_t length) {
  BeginBlobRequest(REQUEST_TRUNCATEBLOB, n, record);
  connection_.Request().Pack32(static_cast<uint32_t>(length));
  Call();
  const uint16_t status = connection_.Reply().Unpack16();
  TakeRecord(connection_.Reply(), record);
  return status;
}

uint16_t TRemoteCursor::GetBlobSize(int32_t n, const void* record, int32_t& size) {
  BeginBlobRequest(REQUEST_GETBLOBSIZE, n, record);
  Call();
  const uint16_t status = connection_.Reply().Unpack16();
  // The size is set whatever the status is, so look at the status before using it.
  size = static_cast<int32_t>(connection_.Reply().Unpack32());
  return status;
}

void TRemoteCursor::FreeAllBlobs() {
  BeginCursorRequest(REQUEST_FREEALLBLOBS, false);
  Call();
}

// The number returned identifies the filter in the three calls below. Adding one brings back no
// position, whereas activating, deactivating and dropping do, and info_ must take it over.
uint32_t TRemoteCursor::AddFilter(const std::string& text, bool caseInsensitive) {
  BeginCursorRequest(REQUEST_ADDEXPRFILTER, false);
  connection_.Request().PackText(text);
  connection_.Request().PackBool(caseInsensitive);
  Call();
  return connection_.Reply().Unpack32();
}

void TRemoteCursor::ActivateFilter(uint32_t filter) {
  BeginCursorRequest(REQUEST_ACTIVATEFILTER);
  connection_.Request().Pack32(filter);
  Call();
  info_.Unpack(connection_.Reply());
}

void TRemoteCursor::DeactivateFilter(uint32_t filter) {
  BeginCursorRequest(REQUEST_DEACTIVATEFILTER);
  connection_.Request().Pack32(filter);
  Call();
  info_.Unpack(connection_.Reply());
}

void TRemoteCursor::DropFilter(uint32_t filter) {
  BeginCursorRequest(REQUEST_DROPFILTER);
  connection_.Request().Pack32(filter);
  Call();
  info_.Unpack(connection_.Reply());
}

// Import and export share one layout and differ only in the request code. The file is not opened
// here; only its name is sent.
void TRemoteCursor::Transfer(uint16_t code, const std::string& fileName, char delimiter,
                             const std::vector<TFieldDefinition>& fields,
                             const std::string& dateFormat, const std::string& timeFormat,
                             char decimalSeparator, bool headers, bool progress) {
  BeginCursorRequest(code);
  TRemoteMessage& m = connection_.Request();
  m.PackText(fileName);
  m.PackByte(static_cast<uint8_t>(delimiter));
  // The count goes ahead of the definitions and has 16 bits, so the list may hold at most 65535
  // fields.
  m.Pack16(static_cast<uint16_t>(fields.size()));
  // Each definition is sent as its raw bytes in memory, which makes the layout of TFieldDefinition
  // part of the protocol: a member moved or resized there changes what the server receives.
  for (const TFieldDefinition& f : fields) m.Pack(&f, FIELD_DEFINITION_SIZE);
  m.PackText(dateFormat);
  m.PackText(timeFormat);
  m.PackByte(static_cast<uint8_t>(decimalSeparator));
  m.PackBool(headers);
  m.PackBool(progress);
  Call();
  info_.Unpack(connection_.Reply());
}

void TRemoteCursor::ImportTable(const std::string& fileName, char delimiter,
                                const std::vector<TFieldDefinition>& fields,
                                const std::string& dateFormat, const std::string& timeFormat,
                                char decimalSeparator, bool headers, bool progress) {
  Transfer(REQUEST_IMPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
           decimalSeparator, headers, progress);
}

void TRemoteCursor::ExportTable(const std::string& fileName, char delimiter,
                                const std::vector<TFieldDefinition>& fields,
                                const std::string& dateFormat, const std::string& timeFormat,
                                char decimalSeparator, bool headers, bool progress) {
  Transfer(REQUEST_EXPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
           decimalSeparator, headers, progress);
}

}  // namespace tessel
