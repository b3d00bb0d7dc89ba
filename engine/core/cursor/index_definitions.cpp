// Index definitions of an open table: adding an index and building its tree
// over the records, deleting an index and freeing its pages, the definition
// accessors, and the rebuild of "Sys Deleted" after a lost index file.
//
// Building a tree: the keys of all active records are gathered in one pass
// over the records (with read-ahead), sorted, and laid down bottom up
// (TIndexFile::BuildTree), which writes every page once. The sort keeps
// records with equal keys in physical order, so that for a unique index the
// first record in physical order keeps its key and each later one is a
// duplicate, removed from the table before the tree is laid down.

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/table_protocol.h"
#include "engine/core/index/index_file.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

// The index progress callback as a remote request reports it.
std::function<void(uint16_t)> RemoteProgress(TDataCursor::TIndexProgressCallback callback,
                                             void* userData) {
  // A null callback gives an empty function rather than a wrapper, so nothing downstream can end
  // up calling through a null pointer.
  if (callback == nullptr) return nullptr;
  // Both values are captured by copy, so the function stays usable after this call returns. The
  // argument order is swapped here: the local callback takes the user data first.
  return [callback, userData](uint16_t percent) { callback(userData, percent); };
}

}  // namespace

namespace {

// A record fetched from the table's cache, released when it goes.
class THeldRecord {
 public:
  // GetRecord is repeated until it returns true, so a constructed holder has its record. If
  // GetRecord throws, the destructor does not run and PutRecord is not called.
  THeldRecord(TDataTable& table, int32_t number) : table_(table) {
    while (!table.GetRecord(nullptr, number, true, false, READ_FORWARD, record_)) {
    }
  }
  ~THeldRecord() { table_.PutRecord(record_); }
  // Not copyable, because each copy would hand the same record back to the table again.
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord& operator*() const { return *record_; }
  TRecord* operator->() const { return record_; }

 private:
  TDataTable& table_;
  TRecord* record_ = nullptr;
};

// The first eight key bytes as a number that orders as the bytes do (the
// reverse for a descending index), zero-padded for shorter keys.
uint64_t KeyPrefix(const uint8_t* key, size_t keySize, bool descending) {
  // A two-byte key 01 02 gives 0x0102000000000000, and 0xFEFDFFFFFFFFFFFF when descending. Equal
  // prefixes do not prove equal keys, so the caller must still compare the full keys on a tie.
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < keySize ? key[i] : 0);
  return descending ? ~prefix : prefix;
}

// The write lock of an index change on a table others share (a temporary
// index), taken through the cursor and released when it goes.
class TIndexChangeLock {
 public:
  explicit TIndexChangeLock(TDataCursor& cursor) : cursor_(cursor) {
    // With exclusive use, a write lock already held or a transaction in progress, no lock is taken
    // here. locked_ then stays false, so neither Release nor the destructor gives up a lock that
    // belongs to someone else.
    if (cursor.Exclusive() || cursor.Table().Locks().WriteLocked() ||
        cursor.Table().GetTransactionInProgress()) {
      return;
    }
    cursor.WriteLockTable();
    locked_ = true;
  }
  // Does the unlocking only when the change left early, by an exception, before Release. An error
  // must not escape here, since throwing while another exception unwinds would end the process.
  ~TIndexChangeLock() {
    if (!locked_) return;
    try {
      cursor_.WriteUnlockTable();
    } catch (...) {
      // The change's own error, if any, is the one to report.
    }
  }
  TIndexChangeLock(const TIndexChangeLock&) = delete;
  TIndexChangeLock& operator=(const TIndexChangeLock&) = delete;
  // The normal way out: unlike the destructor, it lets an unlock error reach the caller.
  void Release() {
    if (!locked_) return;
    // Cleared before the unlock, so that if the unlock throws, the destructor does not try it a
    // second time.
    locked_ = false;
    cursor_.WriteUnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool locked_ = false;
};

}  // namespace

// A temporary index needs only an open table, which is why its callers also take TIndexChangeLock.
// A permanent change demands exclusive, writable access.
void TDataCursor::CheckIndexChange(bool temporary) const {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  if (temporary) return;
  CheckExclusive();
  CheckNotReadOnly();
}

void TDataCursor::ReportIndexProgress(int32_t percent, int32_t& reported) {
  if (indexProgress_ == nullptr) return;
  const int32_t step = database_.Session().GetProgressPercent();
  // The caller keeps the last reported value between calls. With a step of 5 and 10 last reported,
  // 14 is silent and 15 is passed on. The second test lets 100 through even when the remaining
  // distance is shorter than a step.
  if (percent - reported >= step || (percent == 100 && reported < 100)) {
    reported = percent;
    indexProgress_(indexProgressUserData_, percent);
  }
}

// --- Adding
// ----------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& definition, bool /*noRequest*/) {
  if (remote_) [[unlikely]] {
    TRemoteTableOperations::AddPrimaryIndex(*remote_, definition, RemoteProgress(indexProgress_, indexProgressUserData_));
    // The description held for the remote table predates the new index, so it is dropped before
    // the state is taken over.
    remoteDescription_.reset();
    TakeRemoteState();
    return;
  }
  CheckIndexChange(false);
  TIndexFile& index = table_->IndexFile();
  index.AddPrimaryIndex(definition);
  if (index.HasPrimaryIndex()) BuildIndexTree(PRIMARY_INDEX_SLOT);
}

int TDataCursor::AddSecondaryIndex(const TIndexDefinition& definition, bool /*noRequest*/) {
  if (remote_) [[unlikely]] {
    const int slot =
        TRemoteTableOperations::AddSecondaryIndex(*remote_, definition, RemoteProgress(indexProgress_, indexProgressUserData_));
    remoteDescription_.reset();
    TakeRemoteState();
    return slot;
  }
  CheckIndexChange(definition.Temporary != 0);
  TIndexChangeLock lock(*this);
  const int slot = table_->IndexFile().AddSecondaryIndex(definition);
  BuildIndexTree(slot);
  // Released explicitly, after the tree is built and flushed, so that a failing unlock is raised
  // instead of swallowed by the destructor.
  lock.Release();
  return slot;
}

// Fills the tree of a slot whose definition is already in the index file. The cursor keeps its
// selected index but ends at the beginning. A table without physical records skips the build, yet
// is still flushed and repositioned.
void TDataCursor::BuildIndexTree(int slot) {
  TIndexFile& index = table_->IndexFile();
  const uint8_t previous = indexPos_;
  const int32_t used = table_->GetPhysicalRecordsUsed();
  if (used > 0) {
    const size_t keySize = index.GetKeySize(slot);
    const TKeyCompareInfo info = index.GetKeyCompareInfo(slot);
    const bool unique = index.GetKeyUnique(slot);

    // One pass over the records: the key and record number of every
    // active record, in physical order.
    std::vector<uint8_t> keys;
    std::vector<int32_t> numbers;
    // The recorded count only sizes the reservation. It is clamped between zero and the physical
    // record count, and the vectors still grow if it proves too low.
    const auto expected = static_cast<size_t>(std::max(0, index.GetActualRecordCount()));
    keys.reserve(std::min(expected, static_cast<size_t>(used)) * keySize);
    numbers.reserve(std::min(expected, static_cast<size_t>(used)));
    int32_t reported = 0;
    for (int32_t n = 1; n <= used; ++n) {
      {
        // The inner scope gives the record back before the progress callback can run.
        THeldRecord record(*table_, n);
        if (!record->GetIsDeleted()) {
          // Keys are packed without gaps, so the key of numbers[i] starts at i * keySize. Both
          // vectors must grow together to keep that true.
          keys.resize(keys.size() + keySize);
          index.GetKeyValues(slot, record->GetRecordBufferPtr(),
                             keys.data() + keys.size() - keySize);
          numbers.push_back(n);
        }
      }
      // Rounded to the nearest percent: for 3 records the values are 33, 67 and 100. The product
      // is 64-bit because n * 100 would overflow 32 bits beyond 21,474,836 records.
      const auto percent = static_cast<int32_t>((static_cast<int64_t>(n) * 100 + used / 2) / used);
      ReportIndexProgress(percent, reported);
    }

    // Key order; equal keys in physical order. Under byte order most
    // comparisons end at the first eight bytes.
    struct TEntry {
      // The sort moves these small entries instead of whole keys. Index is the position in both
      // numbers and the packed keys.
      uint64_t Prefix;
      uint32_t Index;
    };
    const size_t count = numbers.size();
    // Raw bytes give the right order only without a language and outside the system text index.
    // Otherwise every prefix is 0 and CompareKeys decides each comparison.
    const bool byteOrder = info.Language == 0 && slot != SYS_TEXT_INDEX_SLOT;
    std::vector<TEntry> order(count);
    for (size_t i = 0; i < count; ++i) {
      order[i] = {byteOrder ? KeyPrefix(keys.data() + i * keySize, keySize, info.Descending) : 0,
                  static_cast<uint32_t>(i)};
    }
    // The packed keys must not grow from here on: this pointer and those in sortedKeys point into
    // their buffer until BuildTree has returned.
    const uint8_t* base = keys.data();
    std::sort(order.begin(), order.end(), [&](const TEntry& a, const TEntry& b) {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
      const int c =
          tessel::CompareKeys(info, base + a.Index * keySize, base + b.Index * keySize, keySize);
      // std::sort is not stable, so the tie is broken explicitly. Index rises with the record
      // number, which puts equal keys in physical order.
      return c != 0 ? c < 0 : a.Index < b.Index;
    });

    std::vector<const uint8_t*> sortedKeys;
    std::vector<int32_t> sortedNumbers;
    std::vector<int32_t> duplicates;
    sortedKeys.reserve(count);
    sortedNumbers.reserve(count);
    for (const TEntry& entry : order) {
      const uint8_t* key = base + entry.Index * keySize;
      // Equal keys are neighbours after the sort, so comparing with the last kept key is enough.
      // If records 4, 9 and 12 share a key, 4 stays while 9 and 12 are marked for removal.
      if (unique && !sortedKeys.empty() &&
          tessel::CompareKeys(info, sortedKeys.back(), key, keySize) == 0) {
        duplicates.push_back(numbers[entry.Index]);
        continue;
      }
      sortedKeys.push_back(key);
      sortedNumbers.push_back(numbers[entry.Index]);
    }
    // They were collected in key order; sorting makes the removal run through the table in record
    // order.
    std::sort(duplicates.begin(), duplicates.end());
    for (const int32_t number : duplicates) RemoveDuplicateRecord(number, slot);
    index.BuildTree(slot, sortedKeys.size(), sortedKeys.data(), sortedNumbers.data());
    ReportIndexProgress(100, reported);
  }
  FlushBuffers(false, false, true, true, false);
  TCursorBracket bracket(*this);
  InternalSetIndexPos(previous);
  UpdateRangeAndFilters();
  bracket.Close();
  SetToBegin();
}

// Takes one record out of the table while the tree of buildingSlot does not exist yet. The stored
// bytes are copied first, so the cached record is already given back when the removal starts.
void TDataCursor::RemoveDuplicateRecord(int32_t number, int buildingSlot) {
  std::vector<uint8_t> image;
  {
    THeldRecord record(*table_, number);
    const uint8_t* stored = record->GetRecordBufferPtr();
    image.assign(stored, stored + table_->GetRecordSize());
  }
  bool blobsPosted = false;
  (void)RemoveStoredRecord(image.data(), number, buildingSlot, blobsPosted);
  DeleteRecordInBitmap(number);
}

// --- Deleting
// ----------------------------------------------------------------------------

void TDataCursor::DeleteIndexByPos(int slot, bool removeDefinition) {
  if (remote_) [[unlikely]] RaiseNotRemote("Deleting an index by its slot");
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  TIndexFile& index = table_->IndexFile();
  // Slot 0 is the primary index and the secondary ones follow, so the count itself is still a
  // valid slot: with 3 secondary indexes, 0 to 3 are accepted.
  if (slot < 0 || slot > index.GetIndexCount()) {
    RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {},
                    std::to_string(slot));
  }
  // The primary index is never treated as temporary, so deleting it always requires exclusive
  // access.
  CheckIndexChange(slot != PRIMARY_INDEX_SLOT && index.GetIndexDefinition(slot).Temporary != 0);
  TIndexChangeLock lock(*this);
  // The pages go first, while the slot still refers to this index; DeleteIndex below can move
  // later indexes into it.
  index.FreeIndexPages(slot);
  uint8_t position = indexPos_;
  if (removeDefinition) {
    index.DeleteIndex(slot);
    // Keeps the cursor on the same index after the slots close up. Deleting slot 2 moves a cursor
    // on 4 to 3, and a cursor on 2 falls back to the primary position. Deleting the primary index
    // shifts nothing, and positions above MAX_SECONDARY_INDEXES are left alone.
    if (position == slot) {
      position = PRIMARY_INDEX_POS;
    } else if (slot != PRIMARY_INDEX_SLOT && position > slot && position <= MAX_SECONDARY_INDEXES) {
      --position;
    }
  }
  FlushBuffers(false, false, true, false, false);
  lock.Release();
  TCursorBracket bracket(*this);
  InternalSetIndexPos(position);
  UpdateRangeAndFilters();
  bracket.Close();
  SetToBegin();
}

// Resolves the name to a slot and leaves the work to DeleteIndexByPos. Unlike that method, it then
// always puts the cursor in primary order, whichever index was selected before.
void TDataCursor::DeleteIndex(const std::string& name, bool removeDefinition) {
  if (remote_) [[unlikely]] {
    TRemoteTableOperations::DeleteIndex(*remote_, name, removeDefinition);
    remoteDescription_.reset();
    TakeRemoteState();
    return;
  }
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  const int slot = table_->IndexFile().IndexExists(name);
  if (slot < 0) RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {}, name);
  DeleteIndexByPos(slot, removeDefinition);
  TCursorBracket bracket(*this);
  InternalSetIndexPos(PRIMARY_INDEX_POS);
  UpdateRangeAndFilters();
  bracket.Close();
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  if (remote_) [[unlikely]] {
    TRemoteTableOperations::DeleteAllIndexes(*remote_);
    remoteDescription_.reset();
    TakeRemoteState();
    return;
  }
  CheckIndexChange(false);
  // Runs from the highest slot down, because a deletion renumbers only the slots above it. Going
  // upwards would skip indexes. The primary index goes last.
  for (int slot = table_->IndexFile().GetIndexCount(); slot >= 0; --slot) {
    DeleteIndexByPos(slot, true);
  }
}

void TDataCursor::DeleteNextIndexPage(int32_t page) {
  CheckIndexChange(false);
  // The subtree is freed in the currently selected index, and physical navigation has none
  // selected.
  if (GetIsPhysicalNavigation()) {
    RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {},
                    std::to_string(indexPos_));
  }
  table_->IndexFile().FreeIndexSubtree(indexPos_, page);
}

// --- Definitions
// ---------------------------------------------------------------------------

void TDataCursor::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  CheckIndexChange(false);
  TIndexFile& index = table_->IndexFile();
  (void)GetIndexDefinition(slot);
  // An existing tree was built for the old definition, so its pages are freed before that is
  // replaced. No new tree is built here.
  if (index.GetRootPageNumber(slot) != 0) index.FreeIndexPages(slot);
  index.SetIndexDefinition(slot, definition);
  // Selecting the same position again makes the cursor take up the changed definition.
  if (indexPos_ == slot) InternalSetIndexPos(indexPos_);
}

// In contrast to SetIndexDefinition, the existing tree pages are kept.
void TDataCursor::UpdateIndexDefinition(int slot, const TIndexDefinition& definition) {
  CheckIndexChange(false);
  (void)GetIndexDefinition(slot);
  table_->IndexFile().UpdateIndexDefinition(slot, definition);
  if (indexPos_ == slot) InternalSetIndexPos(indexPos_);
}

int TDataCursor::IndexExists(const std::string& name) const {
  if (remote_) [[unlikely]] {
    for (const auto& index : RemoteDescription().Indexes) {
      if (SameNameIgnoringCase(TrimBlanks(index.Definition.IndexName.Str()), TrimBlanks(name)))
        return index.Slot;
    }
    return -1;
  }
  const TIndexFile* index = IndexFileOf();
  return index == nullptr ? -1 : index->IndexExists(name);
}

int TDataCursor::GetIndexCount() const {
  if (remote_) [[unlikely]] {
    int count = 0;
    // The highest slot is taken, not the number of entries: slots 0, 1 and 3 give 3, and a primary
    // index alone gives 0.
    for (const auto& index : RemoteDescription().Indexes) count = std::max(count, index.Slot);
    return count;
  }
  const TIndexFile* index = IndexFileOf();
  return index == nullptr ? 0 : index->GetIndexCount();
}

void TDataCursor::SetIndexCount(int count) {
  CheckIndexChange(false);
  table_->IndexFile().SetIndexCount(count);
}

TIndexDefinition TDataCursor::GetIndexDefinition(int slot) const {
  if (remote_) [[unlikely]]
    return RemoteIndexDefinition(slot, nullptr);
  const TIndexFile* index = IndexFileOf();
  if (index == nullptr || slot < 0 || slot >= INDEX_SLOT_COUNT) {
    RaiseTableError(TESSEL_INVALIDINDEXNAME, DatabaseContext(), tableName_, {},
                    std::to_string(slot));
  }
  return index->GetIndexDefinition(slot);
}

std::vector<uint16_t> TDataCursor::GetKeyFields(int slot) const {
  if (remote_) [[unlikely]] {
    std::vector<uint16_t> keys;
    RemoteIndexDefinition(slot, &keys);
    return keys;
  }
  (void)GetIndexDefinition(slot);
  // The call above has already raised an error for a bad slot or an absent index file, so the
  // pointer is not null here.
  return IndexFileOf()->GetKeyFields(slot);
}

bool TDataCursor::GetNoPrimaryIndex() const {
  if (remote_) [[unlikely]] {
    for (const auto& index : RemoteDescription().Indexes)
      if (index.Slot == 0) return false;
    return true;
  }
  const TIndexFile* index = IndexFileOf();
  // A table without an index file counts as having no primary index.
  return index == nullptr || index->GetNoPrimaryIndex();
}

void TDataCursor::SetNoPrimaryIndex(bool value) {
  CheckIndexChange(false);
  table_->IndexFile().SetNoPrimaryIndex(value);
  InternalSetIndexPos(indexPos_);
}

// --- A lost index file
// ----------------------------------------------------------------------

void TDataCursor::RebuildMissingIndex() {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  // Writable access is enough, without exclusive use; on a shared table the lock below covers the
  // rebuild.
  CheckNotReadOnly();
  TIndexChangeLock lock(*this);
  table_->RebuildMissingIndex();
  FlushBuffers(true, false, false, true, false);
  lock.Release();
  TCursorBracket bracket(*this);
  // The position is selected again on the rebuilt file. Unlike the index changes above, this does
  // not move the cursor to the beginning.
  InternalSetIndexPos(indexPos_);
  UpdateRangeAndFilters();
  bracket.Close();
}

}  // namespace tessel
