// The cursor of a remote database: every operation the protocol carries
// goes to the cursor's delegate on the server (TRemoteCursor), and the
// cursor keeps a mirror of the server's position so that its inline
// getters (AtBeginning, AtEnd, LockedRecord, the current-record image)
// answer without a request.

#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/remote/table_protocol.h"
#include "engine/support/exp_token.h"

namespace tessel {

// Serves a cursor whose table lives on a server: calls go out through remote_, and the answers are
// folded back into the same members a local cursor uses. RemoteOpen and the constructor that takes
// a ready server cursor both pass through TakeRemoteTable, which copies the table's shape and sets
// open_. Requests that move or edit raise when open_ is false and call TakeRemoteState once the
// server has answered; blob requests return a status code and leave the position alone. Filters
// are held twice, as TFilter objects and as server handles, and the two lists change together.
void TDataCursor::RaiseNotRemote(const char* operation) const {
  const std::string server =
      remote_ ? database_.Session().RemoteConnection().GetRemoteLocation() : std::string();
  RaiseError(TESSEL_REMOTEINVREQUEST, server, {}, DatabaseContext(), tableName_, {}, {},
             std::string(operation) + " is not available for a cursor of a remote session");
}

// Refreshes the four members the inline getters read. A request that can move the cursor or change
// its lock has to be followed by this call, or AtEnd and LockedRecord would go on reporting the
// state before it. When a request raises, the call is skipped and the mirror keeps its last
// values.
void TDataCursor::TakeRemoteState() {
  const TRemoteCursor& r = *remote_;
  bof_ = r.AtBeginning();
  eof_ = r.AtEnd();
  logicalRecNo_ = r.GetRecordNumber();
  lockedRecord_ = r.LockedRecord();
}

// Rebuilds what depends on the table's shape. It must run after the server's cursor is open and
// before the first record is read, because currentRecord_ gets its size here and the read methods
// copy recordBufferSize_ bytes into and out of it.
void TDataCursor::TakeRemoteTable() {
  TRemoteCursor& r = *remote_;
  fields_ = r.Fields();
  recordBufferSize_ = r.GetRecordBufferSize();
  hasAutoInc_ = false;
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  // One field is enough to set a flag, and no later field clears it: a single field with only a
  // MaxValue turns hasValidityChecks_ on. The flags start from false because a reopened cursor may
  // find other fields.
  for (const TFieldDefinition& field : fields_) {
    if (IsAutoIncField(field)) hasAutoInc_ = true;
    if (field.Required != 0 || !field.MinValue.Empty() || !field.MaxValue.Empty())
      hasValidityChecks_ = true;
    if (!field.DefaultValue.Empty()) hasDefaults_ = true;
    if (field.Computed != 0) hasComputedFields_ = true;
  }
  indexPos_ = r.IndexPos();
  keySize_ = r.KeySize();
  // A name kept from an earlier open would make RemoteClone and RemoteSetToCursor work with an
  // order this server cursor was never given.
  remoteIndexName_.clear();
  currentRecord_.assign(recordBufferSize_, 0);
  open_ = true;
  // Server callbacks during this cursor's requests: a table password is
  // asked of the password callback (after which the session's passwords
  // travel again), progress goes to the import and export callbacks.
  r.CallbackHandler = [this](uint8_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
    // Questions must get an answer, while progress reports pack none. False is the refusal: it is
    // the answer when no password callback is set, and for filter callbacks, since RemoteAddFilter
    // accepts only filters given as text.
    switch (kind) {
      case rcTablePassword:
        answer.PackBool(passwordCallback_ != nullptr && passwordCallback_(passwordUserData_));
        return;
      case rcCallbackFilter: answer.PackBool(false); return;
      case rcImportProgress:
        if (importProgress_ != nullptr)
          importProgress_(importProgressOwner_, *this, callback.Unpack16());
        return;
      case rcExportProgress:
        if (exportProgress_ != nullptr)
          exportProgress_(exportProgressOwner_, *this, callback.Unpack16());
        return;
      default:
        if (CallbackExpectsAnswer(kind)) answer.PackBool(false);
        return;
    }
  };
  TakeRemoteState();
}

void TDataCursor::RemoteOpen() {
  // In-memory tables would live in the server's memory, shared by all its
  // clients; they are not served.
  if (inMemory_) RaiseNotRemote("An in-memory table");
  if (open_) return;
  // The server's cursor must be open before TakeRemoteTable asks it for fields and sizes. If this
  // request raises, open_ is still false and the open may be tried again.
  remote_->OpenCursor(tableName_, exclusive_, readOnly_);
  TakeRemoteTable();
}

// The mirror is dropped first and the close request goes last: should the request raise, the
// cursor already counts as closed, and the destructor's CloseCursor returns at the open_ check.
// remote_ itself stays, so the same object can open a table again.
void TDataCursor::RemoteClose() {
  if (!open_) return;
  filters_.clear();
  remoteFilters_.clear();
  filtersActive_ = false;
  fields_.clear();
  recordBufferSize_ = 0;
  currentRecord_.clear();
  keySize_ = 0;
  bof_ = true;
  eof_ = true;
  logicalRecNo_ = 0;
  lockedRecord_ = 0;
  open_ = false;
  remoteDescription_.reset();
  remote_->CloseCursor();
}

// Codes other than next and prior read the current record, and only that path uses lock. The
// server's record lands in currentRecord_, and buffer, when given, receives a copy whatever the
// status is, so the caller has to look at the status before using the bytes.
uint16_t TDataCursor::RemoteRead(uint16_t code, void* buffer, bool lock) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  uint8_t* image = currentRecord_.data();
  uint16_t status;
  if (code == REQUEST_GETNEXTRECORD) {
    status = remote_->GetNextRecord(image);
  } else if (code == REQUEST_GETPRIORRECORD) {
    status = remote_->GetPriorRecord(image);
  } else {
    // A lock sends the record as the caller read it, for the comparison.
    if (lock && buffer != nullptr) std::memcpy(image, buffer, recordBufferSize_);
    status = remote_->GetCurrentRecord(image, lock);
  }
  TakeRemoteState();
  if (buffer != nullptr) std::memcpy(buffer, image, recordBufferSize_);
  return status;
}

// Only the position is taken over; currentRecord_ keeps the earlier record until a read fills it.
void TDataCursor::RemoteSetTo(uint16_t code) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (code == REQUEST_SETTOBEGIN)
    remote_->SetToBegin();
  else
    remote_->SetToEnd();
  TakeRemoteState();
}

bool TDataCursor::RemoteSetToRecordNumber(int32_t n) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const bool found = remote_->SetToRecordNumber(n);
  TakeRemoteState();
  return found;
}

bool TDataCursor::RemoteSetToBookmark(const void* bookmark, bool nearest) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const auto* bytes = static_cast<const uint8_t*>(bookmark);
  const bool found = remote_->SetToBookmark(
      std::vector<uint8_t>(bytes, bytes + remote_->GetBookmarkSize()), nearest);
  TakeRemoteState();
  return found;
}

void TDataCursor::RemoteGetBookmark(void* bookmark) const {
  const std::vector<uint8_t>& b = remote_->Bookmark();
  const size_t size = static_cast<size_t>(remote_->GetBookmarkSize());
  // Clearing the full size first pads a shorter bookmark with zeros, so two copies of one bookmark
  // are equal byte for byte, as the memcmp in RemoteCompareBookmarks needs. With a size of 12 and
  // 8 bytes held, the last 4 are zero.
  std::memset(bookmark, 0, size);
  std::memcpy(bookmark, b.data(), std::min(size, b.size()));
}

int TDataCursor::RemoteCompareBookmarks(const void* left, const void* right) const {
  const int32_t size = remote_->GetBookmarkSize();
  // Bookmarks of this size compare as 32-bit integers. Byte order would mislead on a little-endian
  // machine: 256 is stored as 00 01 00 00 and 1 as 01 00 00 00, so memcmp would put 256 first. The
  // memcpy calls spare the caller any alignment rule.
  if (size == PHYSICAL_BOOKMARK_SIZE) {
    int32_t a = 0, b = 0;
    std::memcpy(&a, left, sizeof a);
    std::memcpy(&b, right, sizeof b);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // Index bookmarks compare by the key's collation on the server; here
  // only equality is certain, and unequal ones order by their bytes.
  const int c = std::memcmp(left, right, static_cast<size_t>(size));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The record goes to the caller's buffer alone; currentRecord_ is not changed, unlike after an
// append in RemoteEdit.
uint16_t TDataCursor::RemoteCloneRecord(void* buffer) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const uint16_t status = remote_->CloneCurrentRecord(buffer);
  TakeRemoteState();
  return status;
}

uint16_t TDataCursor::RemoteSetToCursor(TDataCursor& other) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  // Bookmarks of the same order name the same record on the server.
  if (other.remote_ == nullptr || !other.open_ || other.indexPos_ != indexPos_ ||
      other.remoteIndexName_ != remoteIndexName_)
    RaiseNotRemote("SetToDataCursor to a cursor in another order");
  // The two ends are handled apart because a cursor standing there has no current record for a
  // bookmark to name.
  if (other.bof_) {
    RemoteSetTo(REQUEST_SETTOBEGIN);
    return bof_ ? TESSEL_NONE : TESSEL_RECNOTFOUND;
  }
  if (other.eof_) {
    RemoteSetTo(REQUEST_SETTOEND);
    return eof_ ? TESSEL_NONE : TESSEL_RECNOTFOUND;
  }
  const bool found = RemoteSetToBookmark(other.remote_->Bookmark().data(), false);
  // Moving by bookmark brings no record into currentRecord_, so this read fills it. The result
  // reports only whether the bookmark was found.
  RemoteRead(REQUEST_GETCURRECORD, nullptr);
  return found ? TESSEL_NONE : TESSEL_RECNOTFOUND;
}

// The clone is a second cursor on the server, set up by requests of its own. Options go in before
// OpenCursor, since the setters raise on an open cursor, and the index is chosen before the
// positioning, which demands the same order on both sides.
std::unique_ptr<TDataCursor> TDataCursor::RemoteClone() {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (rangeActive_) RaiseNotRemote("CloneCursor of a cursor with a range");
  auto clone = std::make_unique<TDataCursor>(database_);
  clone->SetTableName(tableName_);
  clone->SetExclusive(exclusive_);
  clone->SetOverrideExclusive(exclusive_);
  clone->SetReadOnly(readOnly_);
  clone->SetPasswordCallback(passwordCallback_, passwordUserData_);
  clone->OpenCursor();
  if (!remoteIndexName_.empty()) clone->SetIndexName(remoteIndexName_);
  for (const TRemoteFilter& f : remoteFilters_) {
    // The text comes from the remoteFilters_ entry, because RemoteAddFilter does not store it in
    // the TFilter; dataset, options and active state come from the TFilter.
    const TFilter& source = *filters_[FilterIndexOf(f.Filter)];
    TFilter* copy = clone->AddFilter(source.Dataset, f.Text, nullptr, false, nullptr, source.Options);
    if (source.Active) clone->ActivateFilter(copy);
  }
  clone->SetToDataCursor(*this);
  return clone;
}

uint16_t TDataCursor::RemoteReadBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks,
                                      bool first) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (bookmarks != nullptr) RaiseNotRemote("A record block with bookmarks");
  if (first) remote_->SetToBegin();
  const uint16_t status = remote_->ReadRecordBlock(count, buffers);
  TakeRemoteState();
  // The last record of the block becomes the current image: with a count of 3 and a record size of
  // 100, bytes 200 to 299 of buffers. A count of 0 leaves the old image.
  if (count > 0) {
    std::memcpy(currentRecord_.data(), buffers + size_t(count - 1) * recordBufferSize_,
                recordBufferSize_);
  }
  return status;
}

void TDataCursor::RemoteEdit(uint16_t code, void* buffer) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (code == REQUEST_APPENDRECORD)
    remote_->AppendRecord(buffer);
  else if (code == REQUEST_MODIFYRECORD)
    remote_->ModifyRecord(buffer);
  else if (code == REQUEST_DELETERECORD)
    remote_->DeleteRecord(buffer);
  else
    remote_->CancelRecord();
  TakeRemoteState();
  // After an append or a modification the caller's buffer becomes the current image; a deletion or
  // cancellation leaves the image alone. The copy waits for the request, so a raise keeps the old
  // image.
  if (code != REQUEST_DELETERECORD && code != REQUEST_CANCELRECORD)
    std::memcpy(currentRecord_.data(), buffer, recordBufferSize_);
}

void TDataCursor::RemoteSetIndexName(const std::string& name) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  remote_->SetIndexName(name);
  indexPos_ = remote_->IndexPos();
  keySize_ = remote_->KeySize();
  // The name is kept only for orders other than primary and physical, so two cursors in the
  // primary order match in RemoteSetToCursor whatever name each was given.
  remoteIndexName_ = indexPos_ == PRIMARY_INDEX_POS || indexPos_ == PHYSICAL_ORDER_POS
                         ? std::string()
                         : name;
  // Range limits are key values of the previous order and mean nothing in the new one.
  rangeActive_ = false;
  TakeRemoteState();
}

bool TDataCursor::RemoteFind(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
                             int32_t partialLength, void* record) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const bool found =
      remote_->Find(keyGiven, data, fieldCount, nearest, partialLength, currentRecord_.data());
  TakeRemoteState();
  // The caller's copy is made after a miss too; only the return value tells whether the record
  // matches.
  if (record != nullptr) std::memcpy(record, currentRecord_.data(), recordBufferSize_);
  return found;
}

void TDataCursor::RemoteSetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                                 const void* endData, int32_t endFieldCount) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  remote_->SetRange(keyGiven, startData, startFieldCount, endData, endFieldCount);
  // A range limits an index order, so under physical navigation the flag stays false. RemoteClone
  // refuses a cursor on which it is true.
  rangeActive_ = !GetIsPhysicalNavigation();
  TakeRemoteState();
}

void TDataCursor::RemoteCancelRange() {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  remote_->CancelRange();
  rangeActive_ = false;
  TakeRemoteState();
}

TFilter* TDataCursor::RemoteAddFilter(void* dataset, const std::string& text, TExpToken* tree,
                                      bool ownsExpression, TFilterCallback callback,
                                      const TFilterOptions& options) {
  // An owned tree is freed before the first check that can raise, because the caller has given it
  // up whatever the outcome. The pointer is not used after this.
  if (tree != nullptr && ownsExpression) FreeExpressionTokens(tree);
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  // Filters travel as their text: an expression tree or a callback of this
  // process has no form on the wire.
  if (text.empty() || callback != nullptr) RaiseNotRemote("A filter by expression tree or callback");
  if (filters_.size() >= MAX_CURSOR_FILTERS) RaiseTable(TESSEL_INTERNALLIMIT);
  const uint32_t handle = remote_->AddFilter(text, options.CaseInsensitive);
  auto filter = std::make_unique<TFilter>(*this);
  filter->Dataset = dataset;
  filter->Options = options;
  filter->OwnsExpression = false;
  TFilter* result = filter.get();
  filters_.push_back(std::move(filter));
  // The handle is paired with the TFilter so that RemoteFilterChange can get from one to the
  // other. filters_ owns the object; this entry holds a plain pointer to it.
  remoteFilters_.push_back({result, handle, text});
  return result;
}

// A change of 0 drops, 1 activates, and other values deactivate; a null filter stands for all
// filters of the cursor.
void TDataCursor::RemoteFilterChange(TFilter* filter, int change) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  std::vector<size_t> targets;
  if (filter == nullptr) {
    // Positions run from last to first because dropping erases by position. Three filters give 2,
    // 1, 0; going upwards, erasing 0 would shift the rest down and leave position 2 past the end.
    for (size_t i = remoteFilters_.size(); i-- > 0;) targets.push_back(i);
  } else {
    const size_t position = FilterIndexOf(filter);
    (void)position;
    for (size_t i = 0; i < remoteFilters_.size(); ++i)
      if (remoteFilters_[i].Filter == filter) targets.push_back(i);
  }
  for (size_t i : targets) {
    const uint32_t handle = remoteFilters_[i].Handle;
    const TFilter* f = remoteFilters_[i].Filter;
    if (change == 0) {
      remote_->DropFilter(handle);
      remoteFilters_.erase(remoteFilters_.begin() + static_cast<std::ptrdiff_t>(i));
      // This erase destroys the TFilter, so it comes after the entry that points to it has gone.
      // The caller's pointer is dead from here on.
      filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(FilterIndexOf(f)));
    } else {
      if (change == 1)
        remote_->ActivateFilter(handle);
      else
        remote_->DeactivateFilter(handle);
      filters_[FilterIndexOf(f)]->Active = change == 1;
    }
  }
  CheckForActiveFilters();
  TakeRemoteState();
}

// The table codes ignore n. The write lock and unlock codes return false on success too, so the
// result has meaning only for the two queries and the semaphores.
bool TDataCursor::RemoteLock(uint16_t code, int32_t n) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  bool result = false;
  switch (code) {
    case REQUEST_TABLEISLOCKED: result = remote_->TableIsLocked(); break;
    case REQUEST_RECORDISLOCKED: result = remote_->RecordIsLocked(); break;
    case REQUEST_WRITELOCKTABLE: remote_->WriteLockTable(); break;
    case REQUEST_WRITEUNLOCKTABLE: remote_->WriteUnlockTable(); break;
    case REQUEST_WRITEUNLOCKRECORD: remote_->WriteUnlockRecord(n); break;
    case REQUEST_LOCKSEMAPHORE: result = remote_->LockSemaphore(n); break;
    default: result = remote_->UnlockSemaphore(n); break;
  }
  TakeRemoteState();
  return result;
}

void TDataCursor::RemoteTransfer(bool import, const std::string& fileName, char delimiter,
                                 uint16_t fieldCount, const TFieldDefinition* const* fields,
                                 const std::string& dateFormat, const std::string& timeFormat,
                                 char decimalSeparator, bool headers, bool progress) {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  // The file lies in the database's directory on the server; an empty slot
  // travels as an empty definition, which names no field.
  std::vector<TFieldDefinition> slots(fields == nullptr ? 0 : fieldCount);
  for (size_t i = 0; i < slots.size(); ++i)
    if (fields[i] != nullptr) slots[i] = *fields[i];
  // Reports are also requested when just a callback is installed, since the handler set in
  // TakeRemoteTable passes them on to it.
  const bool report = progress || (import ? importProgress_ : exportProgress_) != nullptr;
  if (import) {
    remote_->ImportTable(fileName, delimiter, slots, dateFormat, timeFormat, decimalSeparator,
                         headers, report);
  } else {
    remote_->ExportTable(fileName, delimiter, slots, dateFormat, timeFormat, decimalSeparator,
                         headers, report);
  }
  TakeRemoteState();
}

// A closed cursor gets a status code here, where the other requests raise, and so does physical
// access. value is handed on only by the open, read and size requests.
uint16_t TDataCursor::RemoteBlob(uint16_t code, int32_t n, void* record, bool physical,
                                 int32_t& value, int32_t count, void* data, int32_t offset,
                                 TBlobOpenMode mode) {
  if (!open_ || physical) return TESSEL_INVALIDBLOBHANDLE;
  switch (code) {
    case REQUEST_OPENBLOB: return remote_->OpenBlob(n, record, mode, value);
    case REQUEST_FREEBLOB: return remote_->FreeBlob(n, record);
    case REQUEST_GETBLOB: return remote_->GetBlob(n, record, value, count, data, offset);
    case REQUEST_PUTBLOB: return remote_->PutBlob(n, record, count, data, offset);
    case REQUEST_TRUNCATEBLOB: return remote_->TruncateBlob(n, record, count);
    default: return remote_->GetBlobSize(n, record, value);
  }
}

}  // namespace tessel
