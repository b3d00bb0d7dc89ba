// Index order: choosing the current index, searching keys (exact, partial,
// nearest), ranges, and the index-order forms of positioning, counting,
// bookmarks and read-ahead.
//
// Positions in index order are logical positions: the 1-based place of a
// key among all keys of the index, which the B-tree's subtree counts give
// without scanning. The range is kept as the logical positions of its first
// and last key (rangeFirst_, rangeLast_; both 0 for an empty range, 1 and
// the key count without a range); the logical record number of the current
// key is its position - rangeFirst_ + 1.
//
// Restarts: every tree read returns false when the table's read lock found
// changes by another process. The caches were discarded then and the
// cursor has already returned to its bookmark (cursor_locks.cpp), so each
// operation below simply starts over from where the cursor now is; the
// position it works on is committed only when an attempt completes.

#include <algorithm>
#include <cstring>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

constexpr uint8_t LOW_KEY_BYTE = 0x00;
constexpr uint8_t HIGH_KEY_BYTE = 0xFF;

// Sets the key bytes from `from` to `keySize` to the lowest (`high` false)
// or highest values any key of the index can hold there, in index order.
// Each segment is filled under its own comparison: bytes compare unsigned,
// negated in a descending segment (the whole index, or under a language a
// descending field, whose bytes are not inverted); the text of a string
// under a language compares through the locale, where the empty rest of a
// string is the lowest and the character the language sorts last,
// repeated, the highest.
void FillKeyBytes(const TKeyCompareInfo& info, const TCharMap& map, uint8_t* key, size_t from,
                  size_t keySize, bool high) {
  auto fill = [&](size_t begin, size_t end, bool reverse, bool text) {
    begin = std::max(begin, from);
    end = std::min(end, keySize);
    if (begin >= end) return;
    const bool highest = high != reverse;
    uint8_t value = highest ? HIGH_KEY_BYTE : LOW_KEY_BYTE;
    if (text && info.Language != 0 && highest) value = map[map.size() - 1];
    std::memset(key + begin, value, end - begin);
  };
  if (info.IndexSlot == SYS_DELETED_INDEX_SLOT) {
    fill(0, keySize, false, false);
    return;
  }
  if (info.IndexSlot == SYS_TEXT_INDEX_SLOT) {
    fill(0, TEXT_KEY_WORD_OFFSET, false, false);
    fill(TEXT_KEY_WORD_OFFSET, TEXT_KEY_RECORD_ID_OFFSET, false, true);
    fill(TEXT_KEY_RECORD_ID_OFFSET, keySize, false, false);
    return;
  }
  size_t offset = 0;
  for (size_t i = 0; i < info.FieldCount && i < info.Fields.size(); ++i) {
    const TKeyFieldInfo& field = info.Fields[i];
    const bool reverse = info.Descending || (info.Language != 0 && field.Descending);
    const size_t value = offset + 1;
    fill(offset, value, reverse, false);
    fill(value, value + field.IndexedSize, reverse, field.DataType == dtString);
    offset = value + field.IndexedSize;
  }
  // The record identifier of a non-unique index.
  fill(offset, keySize, info.Descending, false);
}

// Runs `attempt` until it completes without a restart.
template <typename TAttempt>
void UntilComplete(TAttempt attempt) {
  while (!attempt()) {
  }
}

}  // namespace

// --- The current index ------------------------------------------------------------

TIndexFile* TDataCursor::IndexFileOf() const {
  if (table_ == nullptr) return nullptr;
  TIndexFile& file = table_->IndexFile();
  return file.IsOpen() ? &file : nullptr;
}

bool TDataCursor::GetIsPhysicalNavigation() const {
  if (indexPos_ == PHYSICAL_ORDER_POS) return true;
  // The server reports physical order of a remote cursor as position 255.
  if (remote_) [[unlikely]] return false;
  const TIndexFile* index = IndexFileOf();
  if (index == nullptr) return true;
  return indexPos_ == PRIMARY_INDEX_POS && !index->HasPrimaryIndex();
}

std::string TDataCursor::GetIndexName() const {
  if (remote_) [[unlikely]] return remoteIndexName_;
  const TIndexFile* index = IndexFileOf();
  if (indexPos_ == PHYSICAL_ORDER_POS || index == nullptr) return {};
  return index->GetIndexDefinition(indexPos_).IndexName.Str();
}

void TDataCursor::InternalSetIndexPos(uint8_t position) {
  indexPos_ = position;
  indexPosition_.Clear();
  keySize_ = 0;
  keyFieldCount_ = 0;
  keyUnique_ = false;
  keyDescending_ = false;
  keyInfo_ = TKeyCompareInfo{};
  if (GetIsPhysicalNavigation()) {
    currentKey_.clear();
    return;
  }
  TIndexFile& index = *IndexFileOf();
  keyInfo_ = index.GetKeyCompareInfo(position);
  keySize_ = index.GetKeySize(position);
  keyFieldCount_ = index.GetKeyFieldCount(position);
  keyUnique_ = index.GetKeyUnique(position);
  keyDescending_ = index.GetKeyDescending(position);
  currentKey_.assign(keySize_, 0);
}

TFieldDefinition TDataCursor::GetKeyFieldDefinition(int32_t i) const {
  if (remote_) [[unlikely]] RaiseNotRemote("GetKeyFieldDefinition");
  const TIndexFile* index = IndexFileOf();
  if (index == nullptr || GetIsPhysicalNavigation() || i < 1 || i > keyFieldCount_) {
    RaiseFieldError(std::to_string(i));
  }
  const std::vector<uint16_t> fields = index->GetKeyFields(indexPos_);
  return GetPhysicalFieldDefinitionByNumber(fields[static_cast<size_t>(i - 1)]);
}

void TDataCursor::GetKeyValues(const void* record, uint8_t* key) {
  if (remote_) [[unlikely]] return RemoteGetKeyValues(record, key);
  IndexFileOf()->GetKeyValues(indexPos_, static_cast<const uint8_t*>(record), key);
}

int TDataCursor::CompareKeys(const uint8_t* left, const uint8_t* right, size_t length) const {
  return tessel::CompareKeys(keyInfo_, left, right, length);
}

void TDataCursor::SetIndexPos(uint8_t position) {
  if (remote_) [[unlikely]] {
    // The server selects indexes by name; the primary index has the empty one.
    if (position != PRIMARY_INDEX_POS) RaiseNotRemote("SetIndexPos");
    return RemoteSetIndexName({});
  }
  // A closed cursor has no table to order.
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const TIndexFile* index = IndexFileOf();
  const bool known = position == PHYSICAL_ORDER_POS || position == PRIMARY_INDEX_POS ||
                     (index != nullptr && (position <= index->GetIndexCount() ||
                                           position == INDEX_SLOT_COUNT - 2 ||
                                           position == INDEX_SLOT_COUNT - 1));
  if (!known) {
    RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {},
                    std::to_string(position));
  }
  TCursorBracket bracket(*this);
  const std::vector<uint8_t> image = currentRecord_;
  const int32_t record = (bof_ || eof_) ? 0 : CurrentPhysicalRecord();
  const bool atBeginning = bof_;
  rangeActive_ = false;
  InternalSetIndexPos(position);
  UpdateRangeAndFilters();
  if (record != 0) {
    PositionOnRecord(record, image.data());
  } else if (atBeginning) {
    GotoFirstPosition();
    SkipRecords(-1);
  } else {
    GotoLastPosition();
    SkipRecords(1);
  }
  RefreshCurrentRecord(READ_FORWARD);
  bracket.Close();
}

void TDataCursor::SetIndexName(const std::string& name) {
  if (remote_) [[unlikely]] return RemoteSetIndexName(name);
  const TIndexFile* index = IndexFileOf();
  int slot = -1;
  if (index != nullptr) {
    slot = index->IndexExists(name);
  } else if (TrimBlanks(name).empty()) {
    slot = PRIMARY_INDEX_POS;
  }
  if (slot < 0) RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {}, name);
  SetIndexPos(static_cast<uint8_t>(slot));
}

// --- Positions ----------------------------------------------------------------------

bool TDataCursor::TakeIndexPosition(const TIndexPosition& position) {
  int32_t record = 0;
  // Read into the spare buffer, which becomes the current key only when the
  // entry holds up; the two buffers trade places, so no call allocates.
  positionKey_.resize(keySize_);
  if (!IndexFileOf()->ReadPositionKey(this, position, positionKey_.data(), record)) return false;
  // An entry must name a record of the data file; reading one past its end
  // would append a record.
  if (record < 1 || record > table_->GetPhysicalRecordsUsed()) RaiseTable(TESSEL_INDEXCORRUPT);
  indexPosition_ = position;
  currentKey_.swap(positionKey_);
  physRecNo_ = record;
  return true;
}

void TDataCursor::IndexResetPosition() {
  indexPosition_.Clear();
  std::fill(currentKey_.begin(), currentKey_.end(), 0);
}

void TDataCursor::IndexGotoLogical(int32_t n) {
  if (FilterScanActive()) {
    FilterIndexGotoLogical(n);
    return;
  }
  UntilComplete([&] {
    const int32_t count = IndexRecordCount();
    if (count == 0) {
      ResetPosition();
      return true;
    }
    const int32_t clamped = std::clamp(n, 1, count);
    TIndexPosition position;
    bool found = false;
    if (!IndexFileOf()->GotoLogicalKey(this, indexPos_, rangeFirst_ + clamped - 1, position,
                                       found)) {
      return false;
    }
    // The order counts more keys than the tree holds.
    if (!found) RaiseTable(TESSEL_INDEXCORRUPT);
    if (!TakeIndexPosition(position)) return false;
    bof_ = n < 1;
    eof_ = n > count;
    return true;
  });
}

void TDataCursor::IndexGotoFirst() { IndexGotoLogical(1); }

void TDataCursor::IndexGotoLast() {
  if (FilterScanActive()) {
    FilterIndexGotoEdge(true);
    return;
  }
  const int32_t count = IndexRecordCount();
  if (count == 0) {
    ResetPosition();
    return;
  }
  IndexGotoLogical(count);
}

void TDataCursor::IndexSkip(int32_t n) {
  if (n == 0) return;
  if (FilterScanActive()) {
    FilterIndexSkip(n);
    return;
  }
  UntilComplete([&] {
    const int32_t count = IndexRecordCount();
    if (count == 0) {
      ResetPosition();
      return true;
    }
    int32_t current = indexPosition_.LogicalPosition - rangeFirst_ + 1;
    if (n > 0 && bof_) current = 0;
    if (n < 0 && eof_) current = count + 1;
    if (!indexPosition_.Valid()) current = n > 0 ? 0 : count + 1;
    const int32_t target = current + n;
    if (target > count || target < 1) {
      // Off the end (start): on the last (first) key, flagged.
      const int32_t edge = target > count ? count : 1;
      TIndexPosition position;
      bool found = false;
      if (!IndexFileOf()->GotoLogicalKey(this, indexPos_, rangeFirst_ + edge - 1, position,
                                         found)) {
        return false;
      }
      if (!found) RaiseTable(TESSEL_INDEXCORRUPT);
      if (!TakeIndexPosition(position)) return false;
      eof_ = target > count;
      bof_ = target < 1;
      return true;
    }
    TIndexPosition position = indexPosition_;
    if ((n == 1 || n == -1) && indexPosition_.Valid() && !bof_ && !eof_) {
      bool moved = false;
      if (!IndexFileOf()->StepKey(this, position, n > 0, moved)) return false;
      if (!moved) RaiseTable(TESSEL_INDEXCORRUPT);
    } else {
      bool found = false;
      if (!IndexFileOf()->GotoLogicalKey(this, indexPos_, rangeFirst_ + target - 1, position,
                                         found)) {
        return false;
      }
      if (!found) RaiseTable(TESSEL_INDEXCORRUPT);
    }
    if (!TakeIndexPosition(position)) return false;
    bof_ = false;
    eof_ = false;
    return true;
  });
}

int32_t TDataCursor::IndexCurrentRecord() const { return physRecNo_; }

int32_t TDataCursor::IndexRecordNumber() {
  if (FilterScanActive()) return FilterIndexRecordNumber();
  if ((bof_ && eof_) || !indexPosition_.Valid()) return 0;
  const int32_t number = indexPosition_.LogicalPosition - rangeFirst_ + 1;
  return number > 0 ? number : 0;
}

int32_t TDataCursor::IndexRecordCount() {
  return (rangeFirst_ > 0 && rangeLast_ > 0) ? rangeLast_ - rangeFirst_ + 1 : 0;
}

void TDataCursor::IndexUpdateRange() {
  TIndexFile& index = *IndexFileOf();
  UntilComplete([&] {
    if (!rangeActive_) {
      // The whole order holds the table's active records: every index has
      // one key per active record, and "Sys Deleted", which also keeps the
      // free records, sorts the active ones first. Only "Sys Text", whose
      // keys are words, counts its keys.
      int32_t count = std::max(index.GetActualRecordCount(), 0);
      if (indexPos_ == SYS_TEXT_INDEX_SLOT && !index.GetKeyCount(this, indexPos_, count)) {
        return false;
      }
      rangeFirst_ = count > 0 ? 1 : 0;
      rangeLast_ = count;
      return true;
    }
    rangeFirst_ = 0;
    rangeLast_ = 0;
    if (index.GetRootPageNumber(indexPos_) == 0 ||
        CompareKeys(rangeStart_.data(), rangeEnd_.data(), keySize_) > 0) {
      return true;
    }
    TIndexPosition first;
    TIndexPosition last;
    TFindResult firstResult = frEmpty;
    TFindResult lastResult = frEmpty;
    if (!index.FindKey(this, indexPos_, rangeStart_.data(), keySize_, first, firstResult)) {
      return false;
    }
    if (!index.FindLastKey(this, indexPos_, rangeEnd_.data(), keySize_, last, lastResult)) {
      return false;
    }
    if (firstResult == frEmpty || firstResult == frEdge || lastResult == frEmpty ||
        lastResult == frEdge || first.LogicalPosition > last.LogicalPosition) {
      return true;  // no key inside the bounds
    }
    rangeFirst_ = first.LogicalPosition;
    rangeLast_ = last.LogicalPosition;
    return true;
  });
}

bool TDataCursor::LocateKey(const uint8_t* key, bool nearest) {
  bool found = false;
  UntilComplete([&] {
    found = false;
    const int32_t count = IndexRecordCount();
    if (count == 0) {
      ResetPosition();
      return true;
    }
    if (rangeActive_ && CompareKeys(key, rangeStart_.data(), keySize_) < 0) {
      IndexGotoFirst();
      return true;
    }
    if (rangeActive_ && CompareKeys(key, rangeEnd_.data(), keySize_) > 0) {
      IndexGotoLast();
      return true;
    }
    TIndexPosition position;
    TFindResult result = frEmpty;
    if (!IndexFileOf()->FindKey(this, indexPos_, key, keySize_, position, result)) return false;
    // The order holds keys, the tree none.
    if (result == frEmpty) RaiseTable(TESSEL_INDEXCORRUPT);
    const int32_t lastPosition = rangeFirst_ + count - 1;
    if (result == frEdge || position.LogicalPosition > lastPosition) {
      // Every key of the order lies below: on the last one, which is the
      // last key not above; a nearest search ends after it.
      IndexGotoLast();
      eof_ = nearest;
      bof_ = false;
      return true;
    }
    if (result == frNext && !nearest && position.LogicalPosition > rangeFirst_) {
      // Not nearest: the last key not above the search key, the one before
      // the next greater.
      bool moved = false;
      if (!IndexFileOf()->StepKey(this, position, false, moved)) return false;
      if (!moved) RaiseTable(TESSEL_INDEXCORRUPT);
    }
    if (!TakeIndexPosition(position)) return false;
    found = result == frFound;
    bof_ = false;
    eof_ = false;
    return true;
  });
  return found;
}

bool TDataCursor::FindIndexKey(const uint8_t* key, bool nearest, bool keepFlags) {
  if (remote_) [[unlikely]] RaiseNotRemote("FindIndexKey");
  const bool wasBeginning = bof_ && !eof_;
  const bool wasEnd = eof_ && !bof_;
  const bool found = LocateKey(key, nearest);
  if (keepFlags && !(bof_ && eof_)) {
    const int32_t number = IndexRecordNumber();
    if (wasBeginning && number == 1) {
      bof_ = true;
      eof_ = false;
    } else if (wasEnd && number == IndexRecordCount()) {
      eof_ = true;
      bof_ = false;
    }
  }
  // With active filters the key found must also pass; otherwise the
  // cursor moves on to the nearest key that does.
  if (FilterScanActive()) {
    const bool passes = !(bof_ && eof_) && !eof_ && filterBitmap_->IsBitSet(physRecNo_);
    FilterIndexAfterLocate();
    return found && passes;
  }
  return found;
}

bool TDataCursor::SearchIndexKeys(const uint8_t* key) {
  if (remote_) [[unlikely]] RaiseNotRemote("SearchIndexKeys");
  TIndexFile* index = IndexFileOf();
  if (index == nullptr || GetIsPhysicalNavigation()) return false;
  TCursorBracket bracket(*this);
  bool found = false;
  UntilComplete([&] { return index->SearchKey(this, indexPos_, key, found); });
  bracket.Close();
  return found;
}

size_t TDataCursor::BuildSearchKey(bool keyGiven, const void* data, int32_t fieldCount,
                                   int32_t partialLength, bool high, std::vector<uint8_t>& key) {
  key.assign(std::max<size_t>(keySize_, RANGE_KEY_BUFFER_SIZE), 0);
  if (data != nullptr) {
    if (keyGiven) {
      std::memcpy(key.data(), data, keySize_);
    } else {
      GetKeyValues(data, key.data());
    }
  }
  if (keyInfo_.FieldCount == 0) {
    // The internal indexes have no key fields: the whole key, or with a
    // partial length its first bytes.
    const size_t prefix = partialLength > 0 ? std::min<size_t>(partialLength, keySize_) : keySize_;
    FillKeyBytes(keyInfo_, charMap_, key.data(), prefix, keySize_, high);
    return prefix;
  }
  fieldCount = std::clamp<int32_t>(fieldCount, 0, keyFieldCount_);
  size_t prefix = 0;
  for (int32_t i = 0; i < fieldCount; ++i) {
    prefix += static_cast<size_t>(keyInfo_.Fields[static_cast<size_t>(i)].IndexedSize) + 1;
  }
  if (partialLength > 0 && fieldCount < keyFieldCount_) {
    const size_t next = keyInfo_.Fields[static_cast<size_t>(fieldCount)].IndexedSize;
    prefix += std::min<size_t>(static_cast<size_t>(partialLength), next) + 1;
  }
  prefix = std::min<size_t>(prefix, keySize_);
  FillKeyBytes(keyInfo_, charMap_, key.data(), prefix, keySize_, high);
  return prefix;
}

bool TDataCursor::Find(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
                       int32_t partialLength, void* record) {
  if (remote_) [[unlikely]] return RemoteFind(keyGiven, data, fieldCount, nearest, partialLength, record);
  if (GetIsPhysicalNavigation()) return false;
  TCursorBracket bracket(*this);
  const bool partial = (fieldCount > 0 && fieldCount < keyFieldCount_) || !keyUnique_ ||
                       (fieldCount == 0 && partialLength > 0);
  if (!keyUnique_ && fieldCount == 0 && partialLength == 0) fieldCount = keyFieldCount_;
  bool found = false;
  // The search key lives in the cursor so that repeated finds do not
  // allocate; nothing Find calls builds another key into it.
  std::vector<uint8_t>& key = searchKey_;
  if (partial) {
    // The search key ends in the lowest bytes, below every key that
    // matches it, so the nearest key is where the matches start.
    const size_t prefix = BuildSearchKey(keyGiven, data, fieldCount, partialLength, false, key);
    FindIndexKey(key.data(), true);
    found = IndexRecordCount() > 0 && !(bof_ && eof_) && !eof_ &&
            CompareKeys(currentKey_.data(), key.data(), prefix) == 0;
    // Not nearest and no match: the last key below the search key.
    if (!found && !nearest && !eof_ && IndexRecordNumber() > 1) IndexSkip(-1);
  } else {
    BuildSearchKey(keyGiven, data, keyFieldCount_, 0, false, key);
    found = FindIndexKey(key.data(), nearest);
  }
  if (eof_ && !bof_) IndexGotoLast();
  // A find lands anywhere: reading the records after it in advance would
  // mostly fill the cache with records nobody asks for. Moving on from
  // here reads ahead as usual.
  RefreshCurrentRecord(READ_FORWARD, false);
  if (record != nullptr) CopyCurrentRecord(record);
  bracket.Close();
  return found;
}

// --- Ranges ---------------------------------------------------------------------------

void TDataCursor::SetBeginIndexRange(const uint8_t* key) {
  rangeStart_.assign(RANGE_KEY_BUFFER_SIZE, 0);
  std::memcpy(rangeStart_.data(), key, keySize_);
}

void TDataCursor::SetEndIndexRange(const uint8_t* key) {
  rangeEnd_.assign(RANGE_KEY_BUFFER_SIZE, 0);
  std::memcpy(rangeEnd_.data(), key, keySize_);
}

bool TDataCursor::CheckWithinRangeBounds(const uint8_t* key) const {
  if (!rangeActive_) return true;
  return CompareKeys(key, rangeStart_.data(), keySize_) >= 0 &&
         CompareKeys(key, rangeEnd_.data(), keySize_) <= 0;
}

void TDataCursor::SetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                           const void* endData, int32_t endFieldCount) {
  if (remote_) [[unlikely]] return RemoteSetRange(keyGiven, startData, startFieldCount, endData, endFieldCount);
  if (GetIsPhysicalNavigation()) return;
  auto bound = [&](const void* data, int32_t fieldCount, bool high) {
    std::vector<uint8_t> key;
    if ((fieldCount > 0 && fieldCount < keyFieldCount_) || !keyUnique_) {
      BuildSearchKey(keyGiven, data, fieldCount == 0 ? keyFieldCount_ : fieldCount, 0, high, key);
    } else {
      BuildSearchKey(keyGiven, data, keyFieldCount_, 0, high, key);
    }
    return key;
  };
  const std::vector<uint8_t> start = bound(startData, startFieldCount, false);
  const std::vector<uint8_t> end = bound(endData, endFieldCount, true);
  TCursorBracket bracket(*this);
  SetBeginIndexRange(start.data());
  SetEndIndexRange(end.data());
  rangeActive_ = true;
  RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::ResetRange() {
  if (remote_) [[unlikely]] return;
  if (!rangeActive_) return;
  TCursorBracket bracket(*this);
  RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::ActivateRange() {
  if (remote_) [[unlikely]] RaiseNotRemote("ActivateRange");
  if (GetIsPhysicalNavigation() || rangeStart_.empty()) return;
  TCursorBracket bracket(*this);
  rangeActive_ = true;
  RepositionCurrentRecord();
  bracket.Close();
}

void TDataCursor::CancelRange() {
  if (remote_) [[unlikely]] return RemoteCancelRange();
  if (!rangeActive_) return;
  TCursorBracket bracket(*this);
  rangeActive_ = false;
  RepositionCurrentRecord();
  bracket.Close();
}

// --- Positioning by record --------------------------------------------------------------

void TDataCursor::IndexPositionOnRecord(const uint8_t* image) {
  std::vector<uint8_t> key(std::max<size_t>(keySize_, RANGE_KEY_BUFFER_SIZE), 0);
  GetKeyValues(image, key.data());
  FindIndexKey(key.data(), true);
}

void TDataCursor::RepositionCurrentRecord() {
  TCursorBracket bracket(*this);
  const std::vector<uint8_t> image = currentRecord_;
  const int32_t record = (bof_ || eof_) ? 0 : CurrentPhysicalRecord();
  const bool atBeginning = bof_;
  const bool atEnd = eof_ && !bof_;
  // A record's "Sys Text" entries are its words, which its image does not
  // name: there the cursor returns to the key it stands on.
  std::vector<uint8_t> key(std::max<size_t>(keySize_, RANGE_KEY_BUFFER_SIZE), 0);
  if (record != 0 && indexPos_ == SYS_TEXT_INDEX_SLOT) {
    std::copy(currentKey_.begin(), currentKey_.end(), key.begin());
  } else if (record != 0 && !GetIsPhysicalNavigation()) {
    GetKeyValues(image.data(), key.data());
  }
  UpdateRangeAndFilters();
  if (record != 0 && GetIsPhysicalNavigation()) {
    PhysicalGotoRecord(record);
  } else if (record != 0) {
    FindIndexKey(key.data(), true, true);
  } else if (atEnd) {
    GotoLastPosition();
    SkipRecords(1);
  } else {
    (void)atBeginning;
    GotoFirstPosition();
    SkipRecords(-1);
  }
  RefreshCurrentRecord(READ_FORWARD);
  bracket.Close();
}

void TDataCursor::GotoLogicalRecordNumber(int32_t n) {
  if (remote_) [[unlikely]] {
    RemoteSetToRecordNumber(n);
    return;
  }
  TCursorBracket bracket(*this);
  GotoLogicalPosition(n);
  RefreshCurrentRecord(READ_FORWARD);
  bracket.Close();
}

// --- Read-ahead and bookmarks ------------------------------------------------------------

int32_t TDataCursor::IndexReadAheadCount(int32_t count, uint8_t direction) {
  if (!indexPosition_.Valid() || count <= 1) return 1;
  int n = 1;
  if (!IndexFileOf()->CountSequentialRecords(this, indexPosition_, direction == READ_FORWARD,
                                             count, n)) {
    return 1;
  }
  return std::max(n, 1);
}

int32_t TDataCursor::IndexBookmarkSize() const { return keySize_ + 4; }

void TDataCursor::IndexGetBookmark(void* bookmark) const {
  auto* out = static_cast<uint8_t*>(bookmark);
  std::memset(out, 0, static_cast<size_t>(IndexBookmarkSize()));
  if ((bof_ && eof_) || !indexPosition_.Valid()) return;
  std::memcpy(out, currentKey_.data(), keySize_);
  StoreLe32(out + keySize_, static_cast<uint32_t>(physRecNo_));
}

void TDataCursor::IndexGotoBookmark(const void* bookmark) {
  const auto* in = static_cast<const uint8_t*>(bookmark);
  if (LoadLe32(in + keySize_) == 0) {
    GotoFirstPosition();
    SkipRecords(-1);
    return;
  }
  std::vector<uint8_t> key(std::max<size_t>(keySize_, RANGE_KEY_BUFFER_SIZE), 0);
  std::memcpy(key.data(), in, keySize_);
  FindIndexKey(key.data(), true);
}

int TDataCursor::IndexCompareBookmarks(const void* left, const void* right) const {
  const auto* a = static_cast<const uint8_t*>(left);
  const auto* b = static_cast<const uint8_t*>(right);
  const int byKey = CompareKeys(a, b, keySize_);
  if (byKey != 0) return byKey;
  const auto ra = static_cast<int32_t>(LoadLe32(a + keySize_));
  const auto rb = static_cast<int32_t>(LoadLe32(b + keySize_));
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

}  // namespace tessel
