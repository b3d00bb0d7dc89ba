// The record cache of a data file: the ordered list, the most-recently-used
// chain, read-ahead and the writing of changed records. The invariants are
// listed in data_file.h.

#include <algorithm>
#include <optional>
#include <exception>

#include "engine/common/engine_error.h"
#include "engine/core/table/data_file.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

// Marks the file range of a read in progress for as long as it lives.
class TReadInProgress {
 public:
  TReadInProgress(int64_t& offset, int64_t& length, int64_t start, int64_t bytes)
      : offset_(offset), length_(length) {
    offset_ = start;
    length_ = bytes;
  }
  ~TReadInProgress() {
    offset_ = -1;
    length_ = 0;
  }
  TReadInProgress(const TReadInProgress&) = delete;
  TReadInProgress& operator=(const TReadInProgress&) = delete;

 private:
  int64_t& offset_;
  int64_t& length_;
};

}  // namespace

// --- The list and the chain ------------------------------------------------------

TRecord* TDataFile::FindRecordBuffer(int32_t recordNumber) { return records_.Find(recordNumber); }

void TDataFile::LinkAsFirst(TRecord* record) { recent_.PushFront(record, RECENT_CHAIN, 0); }

void TDataFile::Unlink(TRecord* record) {
  if (record->Chain == RECENT_CHAIN) {
    recent_.Remove(record);
  } else if (record->Chain == PARKED_CHAIN) {
    parked_.Remove(record);
  }
}

void TDataFile::MoveToFirstRecordBuffer(TRecord* record) {
  if (recent_.MostRecent() == record) return;
  Unlink(record);
  LinkAsFirst(record);
}

void TDataFile::MoveToLastRecordBuffer(TRecord* record) {
  if (recent_.LeastRecent() == record) return;
  Unlink(record);
  recent_.PushBack(record, RECENT_CHAIN, 0);
}

void TDataFile::InsertRecordBuffer(std::unique_ptr<TRecord> record) {
  records_.Insert(std::move(record));
}

std::unique_ptr<TRecord> TDataFile::RemoveRecordBuffer(TRecord* record) {
  Unlink(record);
  return records_.Remove(record);
}

TRecord* TDataFile::FindRecordBufferToDelete() {
  // Every cached record changed (appends, or a transaction's edits): no
  // walk over the chain can find one.
  if (records_.ChangedCount() >= records_.size()) return nullptr;
  TRecord* r = recent_.LeastRecent();
  while (r != nullptr) {
    ++stats_.VictimSteps;
    TRecord* next = r->MoreRecent;
    if (r->Changed()) {
      // It stays changed until a flush: no later search needs to meet it.
      recent_.Remove(r);
      parked_.PushFront(r, PARKED_CHAIN, 0);
    } else if (!r->IsHeld()) {
      return r;
    }
    r = next;
  }
  return nullptr;
}

void TDataFile::ReturnParkedRecordBuffers() {
  TRecord* r = parked_.MostRecent();
  while (r != nullptr) {
    TRecord* next = r->LessRecent;
    if (!r->Changed()) MoveToLastRecordBuffer(r);
    r = next;
  }
}

TRecord* TDataFile::GetNewRecordBuffer(int32_t recordNumber, bool forRead) {
  std::unique_ptr<TRecord> record;
  if (static_cast<int32_t>(records_.size()) < capacity_) {
    record = recordPool_.Pop(this, header_.RecordSize);
  } else {
    TRecord* victim = FindRecordBufferToDelete();
    if (victim == nullptr && !table_.TransactionLocked()) {
      FlushRecordBuffers();
      victim = FindRecordBufferToDelete();
    }
    if (victim != nullptr) {
      // The evicted record is renumbered and cleared in place; an image a
      // read replaces at once is not zeroed first.
      record = RemoveRecordBuffer(victim);
      if (forRead) {
        record->ClearForRead();
      } else {
        record->Clear();
      }
      record->SetRecordSize(header_.RecordSize);
    } else {
      capacity_ += RECORD_CACHE_GROWTH;
      record = recordPool_.Pop(this, header_.RecordSize);
    }
  }
  record->SetRecordNumber(recordNumber);
  TRecord* entered = record.get();
  // Into the list first: should that fail, the record was never linked.
  InsertRecordBuffer(std::move(record));
  LinkAsFirst(entered);
  return entered;
}

size_t TDataFile::RecordCacheBytes() const {
  const size_t image = std::max<size_t>(header_.RecordSize, RECORD_HEADER_SIZE);
  const size_t perRecord =
      sizeof(TRecord) + (image + RECORD_BUFFER_STEP - 1) / RECORD_BUFFER_STEP * RECORD_BUFFER_STEP;
  return (records_.size() + detached_.size()) * perRecord + records_.PageBytes();
}

void TDataFile::SizeRecordCache() {
  const TDataSession& session = table_.Session();
  int64_t target = session.MaxTableDataBufferCount;
  if (header_.RecordSize > 0) {
    target = std::min<int64_t>(session.MaxTableDataBufferSize / header_.RecordSize, target);
  }
  capacityTarget_ = static_cast<int32_t>(std::max<int64_t>(target, 1));
  capacity_ = std::max(static_cast<int32_t>(records_.size()), capacityTarget_);
}

void TDataFile::FreeRecordBuffers() {
  records_.TakeAll([this](std::unique_ptr<TRecord> record) {
    if (record->IsHeld()) {
      // A caller still holds it: it leaves the cache now and goes back to
      // the pool when released.
      record->MoreRecent = record->LessRecent = nullptr;
      record->Chain = NO_CACHE_CHAIN;
      detached_.push_back(std::move(record));
    } else {
      recordPool_.Push(std::move(record));
    }
  });
  recent_.Reset();
  parked_.Reset();
}

void TDataFile::AdjustRecordBuffers() {
  bool flushed = false;
  while (static_cast<int32_t>(records_.size()) > capacityTarget_) {
    TRecord* victim = FindRecordBufferToDelete();
    if (victim == nullptr) {
      if (flushed || table_.TransactionLocked()) break;
      FlushRecordBuffers();
      flushed = true;
      continue;
    }
    recordPool_.Push(RemoveRecordBuffer(victim));
  }
  capacity_ = std::max(static_cast<int32_t>(records_.size()), capacityTarget_);
}

// --- Fetching ----------------------------------------------------------------------

void TDataFile::AppendRecord(TRecord*& record) {
  record = nullptr;
  const int32_t number = header_.NextRecordNumber;
  if (number <= 0) RaiseTable(TESSEL_FILECORRUPT);
  const int64_t end = GetFirstRecordOffset() + static_cast<int64_t>(number) * header_.RecordSize;
  if (number > MAX_RECORD_COUNT || end > MAX_DATA_FILE_SIZE) RaiseTable(TESSEL_TABLEFULL);
  TRecord* created = GetNewRecordBuffer(number);
  // The new record must reach the file, or the file would end before the
  // next record number: it starts out changed.
  created->SetChanged(true);
  created->IncUseCount();
  created->CountRequest();
  record = created;
  header_.NextRecordNumber = number + 1;
  MarkHeaderChanged();
  ++stats_.Hits;
}

bool TDataFile::GetRecord(TRecordCursorHooks* cursor, int32_t recordNumber, bool readAhead,
                          bool navigating, uint8_t direction, TRecord*& record) {
  record = nullptr;
  // Only records the table has can be read: a number at or beyond the next
  // record number (a damaged index entry, say) must not grow the file.
  if (recordNumber <= 0 || recordNumber >= header_.NextRecordNumber) {
    RaiseTable(TESSEL_FILECORRUPT);
  }

  // The head of the chain is the record fetched last, often fetched again;
  // any other cached record is one lookup in the numbered table away (the
  // next few records of the chain would be found no faster by walking it).
  TRecord* found = recent_.MostRecent();
  if (found == nullptr || found->RecordNumber() != recordNumber) {
    found = records_.Find(recordNumber);
    if (found != nullptr) MoveToFirstRecordBuffer(found);
  }
  if (found != nullptr) {
    ++stats_.Hits;
    found->IncUseCount();
    found->CountRequest();
    record = found;
    return true;
  }

  // A miss: the disk is read, so its change stamps are checked first.
  std::optional<TOwnReadLock> ownLock;
  if (cursor != nullptr) {
    if (!cursor->StrictChangeDetection() && cursor->ReadLockTable()) return false;
  } else {
    ownLock.emplace(table_);
    if (ownLock->Changed()) {
      ownLock->Release();
      return false;
    }
  }
  {
    const int32_t available =
        direction == READ_FORWARD ? header_.NextRecordNumber - recordNumber : recordNumber;
    int32_t count = 1;
    if (readAhead) {
      if (navigating && cursor != nullptr) {
        count = cursor->GetNumReadAheadRecords(recordsPerBlock_, direction);
      } else {
        count = recordsPerBlock_;
      }
    }
    count = std::clamp(count, 1, std::max(1, std::min(available, recordsPerBlock_)));
    ReadRecordBuffers(recordNumber, count, direction);
    ++stats_.Misses;
    found = FindRecordBuffer(recordNumber);
    if (found == nullptr) RaiseTable(TESSEL_FILECORRUPT);
    MoveToFirstRecordBuffer(found);
    found->IncUseCount();
    found->CountRequest();
  }
  if (ownLock) ownLock->Release();
  record = found;
  return true;
}

void TDataFile::PutRecord(TRecord* record) {
  if (record == nullptr) return;
  record->DecUseCount();
  if (record->IsHeld() || detached_.empty()) return;
  for (auto it = detached_.begin(); it != detached_.end(); ++it) {
    if (it->get() == record) {
      recordPool_.Push(std::move(*it));
      detached_.erase(it);
      return;
    }
  }
}

void TDataFile::PutScannedRecord(TRecord* record) {
  if (record == nullptr) return;
  // A record detached by a discard of the cache may be gone after the
  // release: whether it is cached is asked first.
  const bool cached = records_.Find(record->RecordNumber()) == record;
  PutRecord(record);
  // Asked for by the pass alone, and still cached and free: the pass will
  // not come back to it, so it is the first to make room for the records
  // the pass reads next. Those recycle the buffers just used (still in the
  // processor's caches) and the records others use stay cached.
  if (cached && record->Requests() <= 1 && !record->IsHeld()) MoveToLastRecordBuffer(record);
}

void TDataFile::ReadRecordBuffers(int32_t recordNumber, int32_t count, uint8_t direction) {
  const int32_t recordSize = header_.RecordSize;
  const int32_t first = direction == READ_FORWARD ? recordNumber : recordNumber - count + 1;
  if (first < 1 || count < 1) RaiseTable(TESSEL_FILECORRUPT);
  const int64_t offset = GetFirstRecordOffset() + static_cast<int64_t>(first - 1) * recordSize;
  const int32_t bytes = count * recordSize;
  GrowBuffer(readBuffer_, static_cast<size_t>(bytes));
  TReadInProgress reading(readOffset_, readLength_, offset, bytes);
  const int32_t got = ReadAt(offset, readBuffer_.data(), bytes);
  ++stats_.Reads;
  const int32_t whole = std::max(got, 0) / recordSize;

  // The requested record is taken last, so that it ends at the head of the
  // chain and no eviction for its neighbours can touch it.
  auto take = [&](int32_t i) {
    const int32_t number = first + i;
    const uint8_t* image = readBuffer_.data() + static_cast<size_t>(i) * recordSize;
    TRecord* cached = records_.Find(number);
    if (cached != nullptr) {
      if (cached->IsHeld() || cached->Changed()) return;
      cached->Read(image);
      MoveToFirstRecordBuffer(cached);
      return;
    }
    GetNewRecordBuffer(number, true)->Read(image);
  };
  if (direction == READ_FORWARD) {
    for (int32_t i = whole - 1; i >= 0; --i) take(i);
  } else {
    for (int32_t i = 0; i < whole; ++i) take(i);
  }
}

// --- Writing -----------------------------------------------------------------------

bool TDataFile::FlushRecordBuffers() {
  // Called after every edit: most calls find nothing to write.
  if (records_.ChangedCount() == 0) {
    if (!parked_.Empty()) ReturnParkedRecordBuffers();
    return false;
  }
  const int32_t recordSize = header_.RecordSize;
  const int64_t h = GetFirstRecordOffset();
  auto flushable = [&](const TRecord& r) {
    if (r.IsHeld()) return false;
    if (readOffset_ < 0) return true;
    const int64_t at = h + static_cast<int64_t>(r.RecordNumber() - 1) * recordSize;
    return at + recordSize <= readOffset_ || at >= readOffset_ + readLength_;
  };
  // The changed set is unordered and shrinks as records are written: the
  // records to write are taken out of it first, in record-number order.
  std::vector<TRecord*>& pending = flushList_;
  pending.clear();
  for (TRecord* r : records_.ChangedRecords()) {
    if (flushable(*r)) pending.push_back(r);
  }
  std::sort(pending.begin(), pending.end(), [](const TRecord* l, const TRecord* r) {
    return l->RecordNumber() < r->RecordNumber();
  });

  bool wrote = false;
  size_t i = 0;
  while (i < pending.size()) {
    size_t end = i + 1;
    while (end < pending.size() &&
           pending[end]->RecordNumber() == pending[end - 1]->RecordNumber() + 1) {
      ++end;
    }
    const size_t count = end - i;
    GrowBuffer(writeBuffer_, count * recordSize);
    for (size_t k = 0; k < count; ++k) {
      pending[i + k]->Write(writeBuffer_.data() + k * recordSize);
    }
    try {
      WriteAt(h + static_cast<int64_t>(pending[i]->RecordNumber() - 1) * recordSize,
              writeBuffer_.data(), static_cast<int32_t>(count * recordSize));
    } catch (...) {
      // Not on disk: the records stay changed, to be written later.
      for (size_t k = 0; k < count; ++k) pending[i + k]->SetChanged(true);
      pending.clear();
      ReturnParkedRecordBuffers();
      throw;
    }
    ++stats_.Writes;
    table_.SetHeaderWritten(true);
    wrote = true;
    i = end;
  }
  pending.clear();
  ReturnParkedRecordBuffers();
  return wrote;
}

}  // namespace tessel
