// Record editing: new records with their defaults, validation, and the
// three changes (append, modify, delete) with their locks, keys, full-text
// entries, blobs, flushing and repositioning. The lock order and the
// failure rules are at the editing section of data_cursor.h.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/language.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/exception.h"

namespace tessel {

// The locks of one change. The write lock is owned only when this change
// took it (a caller may hold it already); the record lock taken here is
// released before the write lock. Left by an exception, both are released
// quietly, so that the change's own error is the one reported.
class TEditLocks {
 public:
  explicit TEditLocks(TDataCursor& cursor) : cursor_(cursor) {}
  ~TEditLocks() {
    try {
      UnlockRecord();
    } catch (...) {
      // The change's own error is the one to report.
    }
    try {
      UnlockTable();
    } catch (...) {
      // As above.
    }
  }
  TEditLocks(const TEditLocks&) = delete;
  TEditLocks& operator=(const TEditLocks&) = delete;

  // Inside a transaction nothing reaches the disk before the commit, which
  // takes the full write lock, and the transaction's data write byte keeps
  // every other writer out: a change then needs no lock regions of its own.
  // Another cursor of this process may have changed the table meanwhile:
  // the cursor's own change check still runs.
  void LockTable() {
    if (cursor_.exclusive_ || cursor_.table_->Locks().WriteLocked()) return;
    if (cursor_.table_->GetTransactionInProgress()) {
      cursor_.AfterLock(false);
      return;
    }
    cursor_.WriteLockTable();
    table_ = true;
  }
  // Locks record n for this change; the cursor's own locked record (an
  // edit in progress on another record) is kept.
  void LockRecord(int32_t n) {
    if (cursor_.exclusive_) return;
    const int32_t kept = cursor_.lockedRecord_;
    cursor_.UserWriteLockRecord(n);
    cursor_.lockedRecord_ = kept;
    record_ = n;
  }
  void UnlockRecord() {
    if (record_ == 0) return;
    const int32_t n = record_;
    record_ = 0;
    const int32_t kept = cursor_.lockedRecord_;
    cursor_.UserWriteUnlockRecord(n);
    cursor_.lockedRecord_ = kept == n ? 0 : kept;
  }
  void UnlockTable() {
    if (!table_) return;
    table_ = false;
    cursor_.WriteUnlockTable();
  }
  void Release() {
    UnlockRecord();
    UnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool table_ = false;
  int32_t record_ = 0;
};

namespace {

constexpr uint8_t LIMIT_MINIMUM = 1;
constexpr uint8_t LIMIT_MAXIMUM = 2;

// A record fetched from the table's cache, released when it goes.
class TRecordHold {
 public:
  TRecordHold(TDataTable& table, TRecord* record) : table_(table), record_(record) {}
  ~TRecordHold() { Release(); }
  TRecordHold(const TRecordHold&) = delete;
  TRecordHold& operator=(const TRecordHold&) = delete;
  void Release() {
    if (record_ != nullptr) table_.PutRecord(record_);
    record_ = nullptr;
  }

 private:
  TDataTable& table_;
  TRecord* record_;
};

int32_t NextIdentifier(int32_t last) { return last >= MAX_IDENTIFIER || last < 0 ? 1 : last + 1; }

// The keys of one record for a list of slots, each MAX_KEY_SIZE bytes, in
// storage the cursor reuses from change to change.
class TKeySet {
 public:
  explicit TKeySet(std::vector<uint8_t>& storage) : keys_(storage) {}
  void Build(TIndexFile& index, const std::vector<int>& slots, const uint8_t* record) {
    if (keys_.size() < slots.size() * MAX_KEY_SIZE) keys_.resize(slots.size() * MAX_KEY_SIZE);
    for (size_t i = 0; i < slots.size(); ++i) index.GetKeyValues(slots[i], record, Key(i));
  }
  uint8_t* Key(size_t i) { return keys_.data() + i * MAX_KEY_SIZE; }
  const uint8_t* Data() const { return keys_.data(); }

 private:
  std::vector<uint8_t>& keys_;
};

bool SameKey(const TIndexFile& index, int slot, const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, index.GetKeySize(slot)) == 0;
}

// The "Sys Deleted" key of `record` with `status` in place of its own.
std::array<uint8_t, SYS_DELETED_KEY_SIZE> DeletedKey(const uint8_t* record, uint8_t status) {
  std::array<uint8_t, SYS_DELETED_KEY_SIZE> key{};
  TIndexFile::GetDeletedKeyValues(record, key.data());
  key[0] = status;
  return key;
}

// A decimal integer of a default text (blanks around it and a "+" allowed).
template <typename T>
bool ParseInteger(const std::string& text, T& value) {
  std::string t = TrimBlanks(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int64_t wide = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), wide);
  if (t.empty() || error != std::errc() || end != t.data() + t.size()) return false;
  if (wide < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      wide > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  value = static_cast<T>(wide);
  return true;
}

bool IsWord(const std::string& text, const char* word) {
  return SameNameIgnoringCase(TrimBlanks(text), word);
}

// Reads a value text (a default or a limit) in the field's type into
// `value` (VALUE_BUFFER_SIZE bytes, zeroed), in the field's stored form.
// The clock words count for defaults only (`clockWords`). False when the
// text does not read.
bool ReadValueText(const TFieldDefinition& field, const std::string& text, bool clockWords,
                   uint8_t* value) {
  try {
    const TDateTime now = clockWords ? Now() : 0;
    switch (field.DataType) {
      case dtString: {
        const size_t n = std::min<size_t>(text.size(), MAX_DECLARED_SIZE);
        std::memcpy(value, text.data(), n);
        return true;
      }
      case dtDate: {
        const int32_t day = clockWords && IsWord(text, "CURRENT_DATE")
                                ? DateTimeToDayNumber(std::floor(now))
                                : DateTimeToDayNumber(StrToAnsiDate(text));
        std::memcpy(value, &day, sizeof day);
        return true;
      }
      case dtTime: {
        const int32_t msecs = clockWords && IsWord(text, "CURRENT_TIME")
                                  ? DateTimeToTimeMSecs(now)
                                  : DateTimeToTimeMSecs(StrToAnsiTime(text));
        std::memcpy(value, &msecs, sizeof msecs);
        return true;
      }
      case dtTimeStamp: {
        TDateTime moment = 0;
        if (clockWords && IsWord(text, "CURRENT_TIMESTAMP")) {
          moment = now;
        } else if (clockWords && IsWord(text, "CURRENT_DATE")) {
          moment = std::floor(now);
        } else if (clockWords && IsWord(text, "CURRENT_TIME")) {
          // The time of day on day 0 of the framework's scale.
          moment = now - std::floor(now);
        } else {
          moment = StrToAnsiDateTime(text);
        }
        const double msecs = DateTimeToMSecs(moment);
        std::memcpy(value, &msecs, sizeof msecs);
        return true;
      }
      case dtBoolean: {
        const uint16_t b = StrToAnsiBoolean(text) ? 1 : 0;
        std::memcpy(value, &b, sizeof b);
        return true;
      }
      case dtSmallInt: {
        int16_t v = 0;
        if (!ParseInteger(text, v)) return false;
        std::memcpy(value, &v, sizeof v);
        return true;
      }
      case dtWord: {
        uint16_t v = 0;
        if (!ParseInteger(text, v)) return false;
        std::memcpy(value, &v, sizeof v);
        return true;
      }
      case dtInteger: {
        int32_t v = 0;
        if (!ParseInteger(text, v)) return false;
        std::memcpy(value, &v, sizeof v);
        return true;
      }
      case dtLargeInt: {
        int64_t v = 0;
        if (!ParseInteger(text, v)) return false;
        std::memcpy(value, &v, sizeof v);
        return true;
      }
      case dtFloat: {
        const double v = StrToAnsiFloat(text);
        std::memcpy(value, &v, sizeof v);
        return true;
      }
      case dtBCD: {
        TBcd bcd{};
        if (!CurrToBCD(StrToAnsiCurr(text), bcd, 32, field.Decimals)) return false;
        std::memcpy(value, &bcd, sizeof bcd);
        return true;
      }
      default:
        // Any other type stores a zero value.
        return true;
    }
  } catch (const Exception&) {
    return false;
  }
}

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// --- New records and validation ------------------------------------------------------

void TDataCursor::InitRecord(void* buffer) {
  ClearRecord(buffer);
  if (hasDefaults_) {
    for (const TFieldDefinition& field : fields_) {
      if (!IsStoredField(field) || field.DefaultValue.Empty()) continue;
      std::array<uint8_t, VALUE_BUFFER_SIZE + 1> value{};
      if (!ReadValueText(field, field.DefaultValue.Str(), true, value.data())) {
        RaiseTableError(TESSEL_INVALIDVCHKSTRUCT, DatabaseContext(), tableName_,
                        field.FieldName.Str());
      }
      PutFieldValue(buffer, field, value.data(), false, languageID_, sortID_);
    }
  }
  CalculateExpressionFields(buffer);
}

bool TDataCursor::CheckField(const std::string& limit, uint8_t kind, const TFieldDefinition& field,
                             const void* value) const {
  std::array<uint8_t, VALUE_BUFFER_SIZE + 1> bound{};
  if (!ReadValueText(field, limit, false, bound.data())) return true;
  int order = 0;  // value against the limit
  switch (field.DataType) {
    case dtString: {
      order = OSCompareStrings(languageID_, sortID_, static_cast<const char*>(value), false, 0,
                               reinterpret_cast<const char*>(bound.data()));
      break;
    }
    case dtDate:
    case dtTime:
    case dtInteger:
      order = Compare(Load<int32_t>(value), Load<int32_t>(bound.data()));
      break;
    case dtTimeStamp:
    case dtFloat:
      order = Compare(Load<double>(value), Load<double>(bound.data()));
      break;
    case dtSmallInt:
      order = Compare(Load<int16_t>(value), Load<int16_t>(bound.data()));
      break;
    case dtWord:
      order = Compare(Load<uint16_t>(value), Load<uint16_t>(bound.data()));
      break;
    case dtLargeInt:
      order = Compare(Load<int64_t>(value), Load<int64_t>(bound.data()));
      break;
    case dtBCD: {
      TCurrency a{};
      TCurrency b{};
      const TBcd left = Load<TBcd>(value);
      const TBcd right = Load<TBcd>(bound.data());
      // A null value reads as zero.
      if (left.Precision != 0 && !BCDToCurr(left, a)) return true;
      if (!BCDToCurr(right, b)) return true;
      order = Compare(a, b);
      break;
    }
    default:
      return true;
  }
  return kind == LIMIT_MINIMUM ? order >= 0 : order <= 0;
}

void TDataCursor::CheckRecordValidity(const void* buffer) const {
  if (!hasValidityChecks_) return;
  for (const TFieldDefinition& field : fields_) {
    if (field.Computed != 0) continue;
    const bool hasMin = !field.MinValue.Empty();
    const bool hasMax = !field.MaxValue.Empty();
    if (field.Required == 0 && !hasMin && !hasMax) continue;
    std::array<uint8_t, VALUE_BUFFER_SIZE + 1> value{};
    bool isNull = field.DataType == dtBlob
                      ? static_cast<const uint8_t*>(buffer)[field.Offset] == 0
                      : GetFieldValue(buffer, field, value.data());
    if (!isNull && field.DataType == dtString) {
      // A string of blanks stores as empty: it is null.
      const auto* chars = reinterpret_cast<const char*>(value.data());
      isNull = TrimBlanks(std::string(chars, strnlen(chars, field.PhysicalSize))).empty();
    }
    if (isNull) value.fill(0);
    auto fail = [&](uint16_t code) {
      RaiseTableError(code, DatabaseContext(), tableName_, field.FieldName.Str());
    };
    if (field.Required != 0 && isNull) fail(TESSEL_REQDERR);
    if (field.DataType == dtBlob) continue;
    if (hasMin && !CheckField(field.MinValue.Str(), LIMIT_MINIMUM, field, value.data())) {
      fail(TESSEL_MINVALERR);
    }
    if (hasMax && !CheckField(field.MaxValue.Str(), LIMIT_MAXIMUM, field, value.data())) {
      fail(TESSEL_MAXVALERR);
    }
  }
}

void TDataCursor::SetSuppressAutoIncValues(bool value) {
  if (!hasAutoInc_) return;
  suppressAutoIncValues_ = value;
  if (remote_) [[unlikely]] TRemoteTableOperations::SetSuppressAutoIncValues(*remote_, value);
}

// --- Keys -----------------------------------------------------------------------------

void TDataCursor::GetEditSlots(std::vector<int>& slots) const {
  slots.clear();
  const TIndexFile* index = IndexFileOf();
  if (index == nullptr) return;
  if (index->HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_SLOT);
  for (int slot = 1; slot <= index->GetIndexCount(); ++slot) slots.push_back(slot);
}

void TDataCursor::CheckForKeyViolations(const std::vector<int>& slots, const uint8_t* keys,
                                        const uint8_t* oldKeys, const uint8_t* deletedKey) {
  if (resultSet_ && !sourceTable_) return;
  TIndexFile& index = table_->IndexFile();
  for (size_t i = 0; i < slots.size(); ++i) {
    const uint8_t* key = keys + i * MAX_KEY_SIZE;
    if (oldKeys != nullptr && SameKey(index, slots[i], key, oldKeys + i * MAX_KEY_SIZE)) continue;
    index.CheckForKeyViolation(slots[i], key);
  }
  if (deletedKey != nullptr) {
    // The internal index is unique whatever its definition says.
    bool found = false;
    (void)index.SearchKey(nullptr, SYS_DELETED_INDEX_SLOT, deletedKey, found);
    if (found) index.RaiseKeyViolationError(SYS_DELETED_INDEX_SLOT);
  }
}

// --- After a change ---------------------------------------------------------------------

void TDataCursor::PositionAfterChange(bool reposition, int32_t recordNumber,
                                      const uint8_t* record, const std::vector<uint8_t>& bookmark) {
  if (!GetIsPhysicalNavigation()) IndexUpdateRange();
  // Before the first or after the last record the cursor stays so; the
  // next move finds its way from the counts.
  if (!reposition && (bof_ || eof_)) return;
  if (reposition && GetIsPhysicalNavigation()) {
    PhysicalGotoRecord(recordNumber);
  } else if (reposition && record != nullptr) {
    IndexPositionOnRecord(record);
  } else {
    RepositionOnBookmark(bookmark.data());
  }
  if (eof_ && !bof_ && !GetIsPhysicalNavigation() && reposition) IndexGotoLast();
  RefreshCurrentRecord(READ_FORWARD);
}

void TDataCursor::DiscardFailedChange() noexcept {
  if (table_ == nullptr || exclusive_ || table_->GetTransactionInProgress()) return;
  try {
    table_->FreeBuffers(true, true);
  } catch (...) {
    // The headers are read again by the next lock's change detection.
  }
}

// --- Append ---------------------------------------------------------------------------

void TDataCursor::AppendRecord(void* buffer, bool reposition) {
  if (remote_) [[unlikely]] return RemoteEdit(REQUEST_APPENDRECORD, buffer);
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  CheckNotReadOnly();
  auto* caller = static_cast<uint8_t*>(buffer);
  CheckRecordValidity(caller);
  std::vector<uint8_t>& bookmark = editBookmark_;
  bookmark.resize(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(bookmark.data());
  TEditLocks locks(*this);
  locks.LockTable();
  bool changed = false;
  bool blobsPosted = false;
  try {
    TIndexFile& index = table_->IndexFile();
    const uint16_t recordSize = table_->GetRecordSize();
    const int32_t number = table_->GetNextFreeRecordNumber();
    const bool atEnd = number == table_->GetNextRecordNumber();
    if (atEnd && (number > MAX_RECORD_COUNT ||
                  table_->DataFile().GetFirstRecordOffset() +
                          static_cast<int64_t>(number) * recordSize >
                      MAX_DATA_FILE_SIZE)) {
      RaiseTable(TESSEL_TABLEFULL);
    }
    // Inside a transaction the table's data write byte keeps every other
    // writer out until the end, and the new record is invisible to others
    // until then: its record lock would only be held (deferred) to the end
    // too, so it is not taken, and a long transaction does not pile up one
    // byte-range lock per appended record.
    if (!table_->GetTransactionInProgress()) locks.LockRecord(number);

    // The image the keys are built from: the buffer as an active record
    // with its number and identifier.
    std::vector<uint8_t>& image = editImage_;
    image.assign(caller, caller + recordBufferSize_);
    PutRecordStatus(image.data(), RECORD_ACTIVE);
    PutRecordNo(image.data(), number);
    int32_t id = GetRecordID(caller);
    if (!suppressAutoIncValues_) {
      id = NextIdentifier(table_->GetLastRecordID());
      PutRecordID(image.data(), id);
      PutRecordID(caller, id);
    }
    std::vector<int>& slots = editSlots_;
    GetEditSlots(slots);
    TKeySet keys(editKeys_);
    keys.Build(index, slots, image.data());
    const auto deletedKey = DeletedKey(image.data(), RECORD_ACTIVE);
    CheckForKeyViolations(slots, keys.Data(), nullptr,
                          suppressAutoIncValues_ ? deletedKey.data() : nullptr);
    changed = true;
    for (size_t i = 0; i < slots.size(); ++i) index.InsertKey(slots[i], keys.Key(i), number);

    TRecord* record = nullptr;
    if (!table_->GetNextFreeRecord(nullptr, record)) RaiseTable(TESSEL_LOCKTIMEOUT);
    TRecordHold hold(*table_, record);
    if (atEnd) {
      index.InsertKey(SYS_DELETED_INDEX_SLOT, deletedKey.data(), number);
    } else {
      const auto freeKey = DeletedKey(record->GetRecordBufferPtr(),
                                      GetRecordStatus(record->GetRecordBufferPtr()));
      index.UpdateKey(SYS_DELETED_INDEX_SLOT, freeKey.data(), deletedKey.data(), number);
    }
    if (suppressAutoIncValues_) {
      record->Initialize(false);
      if (id > table_->GetLastRecordID()) table_->SetNextFreeRecordID(id);
    } else {
      record->Initialize(true);
    }
    record->CopyRecordBuffer(image.data());
    record->SetRecordID(id);
    index.IncActualRecordCount();
    uint8_t* stored = record->GetRecordBufferPtr();
    if (!TextIndex().TextFields().empty()) TextIndex().AddTextIndexes(stored, recordSize);
    bool wroteBlob = false;
    if (table_->GetBlobFieldCount() > 0) {
      blobsPosted = true;
      UpdateBlobSignatures(stored);
      wroteBlob = FlushBlobBuffers();
      UpdateBlobBlocks(stored);
      FreeAllBlobs(stored);
      record->SetChanged(true);
    }
    std::memcpy(currentRecord_.data(), stored, std::min<size_t>(recordSize, currentRecord_.size()));
    hold.Release();
    FlushBuffers(false, false, true, true, wroteBlob);

    CalculateExpressionFields(currentRecord_.data());
    UpdateRecordInBitmap(number, currentRecord_.data());
    PositionAfterChange(reposition, number, currentRecord_.data(), bookmark);
    locks.Release();
  } catch (...) {
    if (changed) DiscardFailedChange();
    if (blobsPosted) CancelAllBlobs(nullptr);
    throw;
  }
}

// --- Modify ---------------------------------------------------------------------------

void TDataCursor::ModifyRecord(void* buffer, bool unlock, bool reposition) {
  if (remote_) [[unlikely]] return RemoteEdit(REQUEST_MODIFYRECORD, buffer);
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  CheckNotReadOnly();
  auto* caller = static_cast<uint8_t*>(buffer);
  CheckRecordValidity(caller);
  if (bof_ || eof_) RaiseTable(TESSEL_NOCURRREC);
  const uint16_t recordSize = table_->GetRecordSize();
  const bool optimistic = database_.Session().LockProtocol() == lpOptimistic;
  const int32_t number = CurrentPhysicalRecord();
  // Pessimistic editing holds the record since its fetch; a record this
  // cursor does not hold is checked and locked here, as optimistic
  // editing does, so that a change by someone else is never overwritten.
  const bool held = exclusive_ || (lockedRecord_ == number && number != 0);
  const bool checkCopy = !exclusive_ && (optimistic || !held);
  const std::vector<uint8_t> copy(currentRecord_.begin(), currentRecord_.begin() + recordSize);
  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(bookmark.data());

  TEditLocks locks(*this);
  locks.LockTable();
  bool changed = false;
  bool blobsPosted = false;
  std::vector<uint8_t> old;
  try {
    if (checkCopy) {
      if ((optimistic && optimisticConflict_) || bof_ || eof_ ||
          CurrentPhysicalRecord() != number ||
          std::memcmp(currentRecord_.data(), copy.data(), recordSize) != 0) {
        if (optimistic) optimisticConflict_ = true;
        RaiseTable(TESSEL_KEYORRECDELETED);
      }
      locks.LockRecord(number);
    }
    TIndexFile& index = table_->IndexFile();
    old.assign(currentRecord_.begin(), currentRecord_.begin() + recordSize);

    std::vector<uint8_t> image(caller, caller + recordBufferSize_);
    PutRecordStatus(image.data(), RECORD_ACTIVE);
    PutRecordNo(image.data(), number);
    if (!suppressAutoIncValues_) {
      PutRecordID(image.data(), GetRecordID(old.data()));
      PutRecordID(caller, GetRecordID(old.data()));
    }
    const int32_t id = GetRecordID(image.data());
    std::vector<int>& slots = editSlots_;
    GetEditSlots(slots);
    TKeySet newKeys(editKeys_);
    TKeySet oldKeys(editOldKeys_);
    newKeys.Build(index, slots, image.data());
    oldKeys.Build(index, slots, old.data());
    const auto newDeletedKey = DeletedKey(image.data(), RECORD_ACTIVE);
    const bool newID = suppressAutoIncValues_ && id != GetRecordID(old.data());
    CheckForKeyViolations(slots, newKeys.Data(), oldKeys.Data(),
                          newID ? newDeletedKey.data() : nullptr);
    changed = true;
    if (suppressAutoIncValues_ && id > table_->GetLastRecordID()) table_->SetNextFreeRecordID(id);
    bool indexChanged = false;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (SameKey(index, slots[i], newKeys.Key(i), oldKeys.Key(i))) continue;
      index.UpdateKey(slots[i], oldKeys.Key(i), newKeys.Key(i), number);
      indexChanged = true;
    }
    if (newID) {
      const auto oldKey = DeletedKey(old.data(), RECORD_ACTIVE);
      index.UpdateKey(SYS_DELETED_INDEX_SLOT, oldKey.data(), newDeletedKey.data(), number);
      indexChanged = true;
    }
    if (!TextIndex().TextFields().empty()) {
      indexChanged = TextIndex().ModifyTextIndexes(image.data(), old.data(), recordSize) ||
                     indexChanged;
    }

    std::memcpy(currentRecord_.data() + RECORD_HEADER_SIZE, image.data() + RECORD_HEADER_SIZE,
                recordSize - RECORD_HEADER_SIZE);
    PutRecordID(currentRecord_.data(), id);
    bool wroteBlob = false;
    if (table_->GetBlobFieldCount() > 0) {
      blobsPosted = true;
      UpdateBlobSignatures(currentRecord_.data());
      wroteBlob = FlushBlobBuffers();
      UpdateBlobBlocks(currentRecord_.data());
      FreeAllBlobs(currentRecord_.data());
    }
    TRecord* record = nullptr;
    if (!table_->GetRecord(nullptr, number, false, false, READ_FORWARD, record)) {
      RaiseTable(TESSEL_LOCKTIMEOUT);
    }
    TRecordHold hold(*table_, record);
    std::memcpy(record->GetRecordBufferPtr(), currentRecord_.data(), recordSize);
    record->SetChanged(true);
    hold.Release();
    FlushBuffers(false, false, true, indexChanged, wroteBlob);

    if (!optimistic && held && unlock) UserWriteUnlockRecord(number);
    CalculateExpressionFields(currentRecord_.data());
    UpdateRecordInBitmap(number, currentRecord_.data());
    PositionAfterChange(reposition, number, currentRecord_.data(), bookmark);
    locks.Release();
  } catch (...) {
    if (changed) {
      DiscardFailedChange();
      std::copy(old.begin(), old.end(), currentRecord_.begin());
    }
    if (blobsPosted) CancelAllBlobs(nullptr);
    throw;
  }
}

// --- Cancel ---------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  if (remote_) [[unlikely]] return RemoteEdit(REQUEST_CANCELRECORD, nullptr);
  if (!open_) return;
  CancelAllBlobs(nullptr);
  if (database_.Session().LockProtocol() == lpOptimistic) {
    optimisticConflict_ = false;
  } else if (lockedRecord_ != 0) {
    UserWriteUnlockRecord(lockedRecord_);
  }
}

// --- Delete ---------------------------------------------------------------------------

bool TDataCursor::RemoveStoredRecord(const uint8_t* stored, int32_t number, int skipSlot,
                                     bool& blobsPosted) {
  TIndexFile& index = table_->IndexFile();
  const uint16_t recordSize = table_->GetRecordSize();
  std::vector<uint8_t> image(stored, stored + recordSize);
  std::vector<int>& slots = editSlots_;
  GetEditSlots(slots);
  TKeySet keys(editKeys_);
  keys.Build(index, slots, image.data());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != skipSlot) index.DeleteKey(slots[i], keys.Key(i));
  }
  const auto activeKey = DeletedKey(image.data(), RECORD_ACTIVE);
  const auto deletedKey = DeletedKey(image.data(), RECORD_DELETED);
  index.UpdateKey(SYS_DELETED_INDEX_SLOT, activeKey.data(), deletedKey.data(), number);
  index.DecActualRecordCount();

  bool wroteBlob = false;
  const bool text = !TextIndex().TextFields().empty();
  if (table_->GetBlobFieldCount() > 0) {
    blobsPosted = true;
    // The blob work goes through a copy: the freed record keeps its old
    // references, like every other field of a free record, so that a
    // record whose deletion never reached the disk still reads whole.
    std::vector<uint8_t> references = image;
    if (text) {
      // The memos of the full-text index are read first, so that the
      // entries of their words can be removed.
      for (const TTextIndexField& f : TextIndex().TextFields()) {
        if (f.Field.DataType != dtBlob) continue;
        if (static_cast<int32_t>(LoadLe32(references.data() + f.Field.Offset + 1)) <= 0) continue;
        int32_t handle = 0;
        const uint16_t code =
            blobs_->OpenBlob(f.Field, references.data(), bmRead, true, handle);
        if (code != TESSEL_NONE) {
          RaiseTableError(code, DatabaseContext(), tableName_, f.Field.FieldName.Str());
        }
      }
      TextIndex().RemoveTextIndexes(image.data(), recordSize);
    }
    DeleteAllBlobs(references.data());
    wroteBlob = FlushBlobBuffers();
    FreeAllBlobs(references.data());
  } else if (text) {
    TextIndex().RemoveTextIndexes(image.data(), recordSize);
  }

  TRecord* record = nullptr;
  if (!table_->GetRecord(nullptr, number, false, false, READ_FORWARD, record)) {
    RaiseTable(TESSEL_LOCKTIMEOUT);
  }
  TRecordHold hold(*table_, record);
  std::memcpy(record->GetRecordBufferPtr(), image.data(), recordSize);
  table_->SetNextFreeRecord(record);
  record->SetChanged(true);
  return wroteBlob;
}


void TDataCursor::DeleteRecord(void* buffer, bool reposition) {
  if (remote_) [[unlikely]] return RemoteEdit(REQUEST_DELETERECORD, buffer);
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  CheckNotReadOnly();
  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()));
  TEditLocks locks(*this);
  locks.LockTable();
  bool changed = false;
  bool blobsPosted = false;
  try {
    if (bof_ || eof_) RaiseTable(TESSEL_NOCURRREC);
    GetBookmark(bookmark.data());
    const uint16_t recordSize = table_->GetRecordSize();
    const int32_t number = CurrentPhysicalRecord();
    bool ownLock = false;
    if (!exclusive_ && table_->Locks().CheckForCursorRecordWriteLock(number)) {
      if (lockedRecord_ != number) RaiseTable(TESSEL_RECLOCKFAILED);
      CancelAllBlobs(buffer);
      ownLock = true;
    } else {
      if (!exclusive_ && std::memcmp(currentRecord_.data(), buffer, recordSize) != 0) {
        RaiseTable(TESSEL_KEYORRECDELETED);
      }
      locks.LockRecord(number);
    }

    changed = true;
    const bool wroteBlob = RemoveStoredRecord(currentRecord_.data(), number, -1, blobsPosted);
    FlushBuffers(false, false, true, true, wroteBlob);

    DeleteRecordInBitmap(number);
    PositionAfterChange(reposition, number, nullptr, bookmark);
    if (ownLock) UserWriteUnlockRecord(number);
    locks.Release();
  } catch (...) {
    if (changed) DiscardFailedChange();
    if (blobsPosted) CancelAllBlobs(nullptr);
    throw;
  }
}

}  // namespace tessel
