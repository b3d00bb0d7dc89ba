// Navigation: positions in physical order over the visible-records bitmap,
// the index-order positions through index_search.cpp, fetching the current
// record, record counts and numbers, and the change-detection bracket.

#include <algorithm>
#include <cstring>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"

namespace tessel {

// --- The change-detection bracket -----------------------------------------------

TCursorBracket::TCursorBracket(TDataCursor& cursor, bool skip)
    : cursor_(cursor), active_(!skip && cursor.bracketDepth_ == 0) {
  // Only the outermost bracket checks for changes and releases the lock. Nested ones just count,
  // so the cursor is not repositioned halfway through an operation. A skipped bracket neither
  // checks nor releases.
  if (active_) {
    try {
      cursor_.CheckForChangeDetection();
    } catch (...) {
      // The destructor does not run when a constructor throws, so a lock taken by the check has to
      // be released here.
      try {
        cursor_.ReadUnlockTable();
      } catch (...) {
        // The check's own error is the one to report.
      }
      throw;
    }
  }
  // Counted after the check, so a failed check leaves the depth unchanged.
  ++cursor_.bracketDepth_;
}

// Makes no check on entry, but as the outermost bracket it still releases the read lock at the
// end.
TCursorBracket::TCursorBracket(TDataCursor& cursor, TUnlockOnly)
    : cursor_(cursor), active_(cursor.bracketDepth_ == 0) {
  ++cursor_.bracketDepth_;
}

// Reached with closed_ unset when an operation leaves without Close, normally through an
// exception. An unlock error is swallowed because throwing during unwinding would end the program.
TCursorBracket::~TCursorBracket() {
  if (closed_) return;
  closed_ = true;
  --cursor_.bracketDepth_;
  if (!active_) return;
  try {
    cursor_.ReadUnlockTable();
  } catch (...) {
    // Left by an exception: that one is reported.
  }
}

// The regular end of an operation, where an unlock error does reach the caller. closed_ is set
// first so that the destructor does not lower the depth a second time.
void TCursorBracket::Close() {
  if (closed_) return;
  closed_ = true;
  --cursor_.bracketDepth_;
  if (active_) cursor_.ReadUnlockTable();
}

// --- Positioning primitives ----------------------------------------------------------

void TDataCursor::ResetPosition() {
  physRecNo_ = 0;
  logicalRecNo_ = 0;
  // Both flags together mean there is no record at all; one alone means the cursor rests at that
  // boundary.
  bof_ = true;
  eof_ = true;
  if (!GetIsPhysicalNavigation()) IndexResetPosition();
}

void TDataCursor::GotoFirstPosition() {
  if (!GetIsPhysicalNavigation()) {
    IndexGotoFirst();
    return;
  }
  if (visibleCount_ == 0) {
    ResetPosition();
    return;
  }
  // The search looks beyond the given position, so starting at 0 lets record 1 be found.
  int32_t position = 0;
  int32_t found = 0;
  if (!filterBitmap_->GetNextBitsSet(position, 1, found)) {
    ResetPosition();
    return;
  }
  bof_ = false;
  eof_ = false;
  physRecNo_ = position;
  logicalRecNo_ = 1;
}

void TDataCursor::GotoLastPosition() {
  if (!GetIsPhysicalNavigation()) {
    IndexGotoLast();
    return;
  }
  if (visibleCount_ == 0) {
    ResetPosition();
    return;
  }
  // One past the last bit, so that the last record itself can be found.
  int32_t position = filterBitmap_->NumOfBits() + 1;
  int32_t found = 0;
  if (!filterBitmap_->GetPreviousBitsSet(position, 1, found)) {
    ResetPosition();
    return;
  }
  bof_ = false;
  eof_ = false;
  physRecNo_ = position;
  // The last visible record's ordinal is the number of visible records.
  logicalRecNo_ = visibleCount_;
}

void TDataCursor::SkipRecords(int32_t n) {
  if (!GetIsPhysicalNavigation()) {
    IndexSkip(n);
    return;
  }
  if (visibleCount_ == 0) {
    ResetPosition();
    return;
  }
  if (n == 0) return;
  int32_t position = physRecNo_;
  int32_t logical = logicalRecNo_;
  // Moving away from a boundary starts outside the records.
  if (n > 0 && bof_) {
    position = 0;
    logical = 0;
  } else if (n < 0 && eof_) {
    position = filterBitmap_->NumOfBits() + 1;
    logical = visibleCount_ + 1;
  }
  int32_t found = 0;
  if (n > 0) {
    if (filterBitmap_->GetNextBitsSet(position, n, found)) {
      physRecNo_ = position;
      logicalRecNo_ = logical + n;
      bof_ = false;
      eof_ = false;
    } else {
      // Off the end: on the last record reached, flagged at the end.
      if (found > 0) physRecNo_ = position;
      // found is the number of steps that succeeded. With 3, 5 and 9 visible, a skip of 4 from
      // record 5 (ordinal 2) finds one more: record 9, ordinal 3, eof_ set. With found at 0 the
      // position stays.
      logicalRecNo_ = found > 0 ? logical + found : logicalRecNo_;
      eof_ = true;
      bof_ = false;
    }
  } else {
    if (filterBitmap_->GetPreviousBitsSet(position, -n, found)) {
      physRecNo_ = position;
      // n is negative here: from ordinal 3 a skip of -2 gives 1.
      logicalRecNo_ = logical + n;
      bof_ = false;
      eof_ = false;
    } else {
      if (found > 0) physRecNo_ = position;
      logicalRecNo_ = found > 0 ? logical - found : logicalRecNo_;
      // Mirrors the forward case: the cursor rests on the earliest record reached, flagged at the
      // beginning.
      bof_ = true;
      eof_ = false;
    }
  }
}

void TDataCursor::GotoLogicalPosition(int32_t n) {
  if (!GetIsPhysicalNavigation()) {
    IndexGotoLogical(n);
    return;
  }
  if (visibleCount_ == 0) {
    ResetPosition();
    return;
  }
  // Numbers below 1 end before the first record, numbers beyond the count on the last one with
  // eof_ set.
  if (n < 1) {
    GotoFirstPosition();
    SkipRecords(-1);
    return;
  }
  int32_t position = 0;
  int32_t found = 0;
  // Counting n set bits from 0 finds the n-th visible record, so n is its ordinal as well.
  if (filterBitmap_->GetNextBitsSet(position, n, found)) {
    physRecNo_ = position;
    logicalRecNo_ = n;
    bof_ = false;
    eof_ = false;
  } else {
    GotoLastPosition();
    eof_ = true;
  }
}

void TDataCursor::PhysicalGotoRecord(int32_t n) {
  // Record 0 and calls in index order are ignored, and the position stays.
  if (!GetIsPhysicalNavigation() || n == 0) return;
  bof_ = false;
  eof_ = false;
  const int32_t used = filterBitmap_->NumOfBits();
  if (n < 0) n = 1;
  if (n > used) n = used;
  if (visibleCount_ == 0 || n < 1) {
    ResetPosition();
    return;
  }
  // Starting at n - 1 makes n itself the first candidate, then the next visible record after it.
  // With 3, 5 and 9 visible, going to 6 lands on 9. If nothing follows, the search turns back from
  // n + 1.
  int32_t position = n - 1;
  int32_t found = 0;
  if (!filterBitmap_->GetNextBitsSet(position, 1, found)) {
    position = n + 1;
    found = 0;
    if (!filterBitmap_->GetPreviousBitsSet(position, 1, found)) {
      ResetPosition();
      return;
    }
  }
  physRecNo_ = position;
  // The ordinal is the number of visible records before this one plus 1: record 9 after 3 and 5 is
  // number 3.
  logicalRecNo_ = filterBitmap_->GetPreviousTotalBitsSet(position) + 1;
}

// --- Visible records -------------------------------------------------------------------

bool TDataCursor::ScanActiveRecords(TRecordsBitmap& active) {
  // When the index header counts every physical record as active, nothing
  // is read. Otherwise every record's status is read, a block at a time:
  // the internal free-record index is not kept by every writer yet, so it
  // cannot be trusted to name the deleted records.
  const int32_t used = table_->GetPhysicalRecordsUsed();
  active.SetNumOfBits(used);
  const TIndexFile& index = table_->IndexFile();
  if (index.IsOpen() && index.GetActualRecordCount() == used) {
    active.SetBits();
    return true;
  }
  active.ClearBits();
  for (int32_t n = 1; n <= used; ++n) {
    TRecord* record = nullptr;
    if (!table_->GetRecord(this, n, true, false, READ_FORWARD, record)) return false;
    const bool deleted = record->GetIsDeleted();
    table_->DataFile().PutScannedRecord(record);
    if (!deleted) active.SetBit(n);
  }
  return true;
}

void TDataCursor::UpdateVisibleRecords() {
  const bool wasUpdating = updating_;
  // While this is set, a change found during the reads is only flagged. A reposition from inside
  // would enter this method again.
  updating_ = true;
  try {
    // A read that found changes on disk discarded the caches: start over.
    for (;;) {
      // The order matters: the range and filter bitmaps take their size from the active one. Any
      // failed step restarts all three, so that no bitmap mixes data from before and after the
      // change.
      if (!ScanActiveRecords(*activeBitmap_)) continue;
      if (rangeActive_ && !GetIsPhysicalNavigation() && !BuildRangeBitmap()) continue;
      if (filtersActive_ && !UpdateAllFilters()) continue;
      break;
    }
    const int32_t used = activeBitmap_->NumOfBits();
    filterBitmap_->Assign(*activeBitmap_);
    if (rangeActive_ && rangeBitmap_->NumOfBits() == used) filterBitmap_->AndBits(*rangeBitmap_);
    if (filtersActive_) {
      for (const auto& filter : filters_) {
        if (filter->Active) filterBitmap_->AndBits(*filter->Bitmap);
      }
    }
    visibleCount_ = filterBitmap_->GetTotalBitsSet();
  } catch (...) {
    // The former value is restored, not false, because the caller may itself be in the middle of
    // an update.
    updating_ = wasUpdating;
    throw;
  }
  updating_ = wasUpdating;
}

void TDataCursor::UpdateRangeAndFilters() {
  if (GetIsPhysicalNavigation()) {
    bitmapInUse_ = true;
    UpdateVisibleRecords();
    return;
  }
  // With active filters in index order the bitmaps are built and
  // navigation skips the keys whose records do not pass; without, they are
  // emptied.
  if (filtersActive_) {
    // The bitmaps are built over the range positions found first, from the
    // table object's headers and pages, which may be older than the files.
    // The read lock is taken before either is read, so that its change
    // detection brings them up to date and range and bitmaps come from one
    // state. Taken lazily by a page the bitmaps read instead, the lock could
    // show a later state after the range was found, and the bitmaps would
    // mark the keys at the old positions of the new tree. A change found
    // here is taken in by this rebuild; the caller places the cursor
    // afterwards and releases the lock with its own.
    TakeReadLockForRebuild();
    IndexUpdateRange();
    bitmapInUse_ = true;
    UpdateVisibleRecords();
    return;
  }
  IndexUpdateRange();
  bitmapInUse_ = false;
  visibleCount_ = 0;
  filterBitmap_->SetNumOfBits(0);
  activeBitmap_->SetNumOfBits(0);
  rangeBitmap_->SetNumOfBits(0);
}

void TDataCursor::TakeReadLockForRebuild() {
  const bool wasUpdating = updating_;
  updating_ = true;
  try {
    (void)ReadLockTable();
  } catch (...) {
    updating_ = wasUpdating;
    throw;
  }
  updating_ = wasUpdating;
}

void TDataCursor::RepositionAfterChange() {
  if (!open_) return;
  const bool wasRepositioning = inReposition_;
  inReposition_ = true;
  const bool atBeginning = bof_;
  const bool atEnd = eof_;
  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(bookmark.data());
  try {
    // The rebuild starts from the counts of the table object's headers,
    // which may be older than the files. It takes the read lock first, so
    // that its change detection brings them up to date and every page and
    // record the rebuild reads comes from that one state. Taken lazily by
    // the first read from disk instead, the lock could show a later state
    // half way, and the steps still to come would walk the new tree with
    // the old key count and positions. The operation that called the
    // rebuild releases the lock with its own.
    (void)ReadLockTable();
    do {
      changedDuringReposition_ = false;
      UpdateRangeAndFilters();
      if (atBeginning) {
        // Before the first record (or nowhere) stays so.
        GotoFirstPosition();
        SkipRecords(-1);
        RefreshCurrentRecord(READ_FORWARD);
      } else if (atEnd) {
        GotoLastPosition();
        SkipRecords(1);
        RefreshCurrentRecord(READ_BACKWARD);
      } else {
        RepositionOnBookmark(bookmark.data());
        RefreshCurrentRecord(READ_FORWARD);
      }
    } while (changedDuringReposition_);
  } catch (...) {
    inReposition_ = wasRepositioning;
    throw;
  }
  inReposition_ = wasRepositioning;
}

// --- Fetching the current record ------------------------------------------------------

void TDataCursor::RefreshCurrentRecord(uint8_t direction, bool readAhead) {
  if (remote_) [[unlikely]] {
    RemoteRead(REQUEST_GETCURRECORD, nullptr);
    return;
  }
  for (;;) {
    const int32_t number = CurrentPhysicalRecord();
    if (number == 0) {
      std::fill(currentRecord_.begin(), currentRecord_.end(), 0);
      break;
    }
    TRecord* record = nullptr;
    if (!table_->GetRecord(this, number, readAhead, true, direction, record)) {
      // Change detection discarded the caches and moved the cursor: fetch
      // again where it is now.
      continue;
    }
    if (!GetIsPhysicalNavigation() && record->GetIsDeleted()) {
      // Index order reaches active records only (in "Sys Deleted" the
      // active ones come first and the count ends there): an entry naming a
      // free record is damage.
      table_->PutRecord(record);
      RaiseTable(TESSEL_INDEXCORRUPT);
    }
    const size_t stored = std::min<size_t>(record->RecordSize(), currentRecord_.size());
    std::memcpy(currentRecord_.data(), record->GetRecordBufferPtr(), stored);
    std::fill(currentRecord_.begin() + static_cast<std::ptrdiff_t>(stored), currentRecord_.end(),
              0);
    table_->PutRecord(record);
    break;
  }
  CalculateExpressionFields(currentRecord_.data());
}

int32_t TDataCursor::CurrentPhysicalRecord() const {
  return GetIsPhysicalNavigation() ? physRecNo_ : IndexCurrentRecord();
}

void TDataCursor::CopyCurrentRecord(void* buffer) const {
  // The buffer must have room for the whole image; a null buffer is allowed and means the data is
  // not wanted.
  if (buffer != nullptr && !currentRecord_.empty()) {
    std::memcpy(buffer, currentRecord_.data(), currentRecord_.size());
  }
}

// --- Navigation ----------------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  if (remote_) [[unlikely]] return RemoteSetTo(REQUEST_SETTOBEGIN);
  TCursorBracket bracket(*this);
  GotoFirstPosition();
  SkipRecords(-1);
  RefreshCurrentRecord(READ_FORWARD);
  bracket.Close();
}

void TDataCursor::SetToEnd() {
  if (remote_) [[unlikely]] return RemoteSetTo(REQUEST_SETTOEND);
  TCursorBracket bracket(*this);
  GotoLastPosition();
  SkipRecords(1);
  RefreshCurrentRecord(READ_BACKWARD);
  bracket.Close();
}

bool TDataCursor::SetToRecordNumber(int32_t n) {
  if (remote_) [[unlikely]] return RemoteSetToRecordNumber(n);
  TCursorBracket bracket(*this);
  GotoLogicalPosition(n);
  RefreshCurrentRecord(READ_FORWARD);
  const bool arrived = !bof_ && !eof_ && CurrentRecordNumber() == n;
  bracket.Close();
  return arrived;
}

uint16_t TDataCursor::GetNextRecord(void* buffer) {
  if (remote_) [[unlikely]] return RemoteRead(REQUEST_GETNEXTRECORD, buffer);
  TCursorBracket bracket(*this);
  if (bof_) {
    GotoFirstPosition();
  } else {
    SkipRecords(1);
  }
  uint16_t result = TESSEL_NONE;
  if (eof_) {
    if (buffer != nullptr) ClearRecord(buffer);
    result = TESSEL_EOF;
  } else {
    RefreshCurrentRecord(READ_FORWARD);
    CopyCurrentRecord(buffer);
  }
  bracket.Close();
  return result;
}

uint16_t TDataCursor::GetPriorRecord(void* buffer) {
  if (remote_) [[unlikely]] return RemoteRead(REQUEST_GETPRIORRECORD, buffer);
  TCursorBracket bracket(*this);
  if (eof_) {
    GotoLastPosition();
  } else {
    SkipRecords(-1);
  }
  uint16_t result = TESSEL_NONE;
  if (bof_) {
    if (buffer != nullptr) ClearRecord(buffer);
    result = TESSEL_BOF;
  } else {
    RefreshCurrentRecord(READ_BACKWARD);
    CopyCurrentRecord(buffer);
  }
  bracket.Close();
  return result;
}

uint16_t TDataCursor::GetCurrentRecord(void* buffer, bool lock) {
  if (remote_) [[unlikely]] return RemoteRead(REQUEST_GETCURRECORD, buffer, lock);
  TCursorBracket bracket(*this);
  if (lock && !bof_ && !eof_ && buffer != nullptr) {
    const bool pessimistic = database_.Session().LockProtocol() == lpPessimistic;
    const size_t compared = std::min<size_t>(table_->GetRecordSize(), currentRecord_.size());
    if (pessimistic) {
      UserWriteLockRecord(0);
      if (!exclusive_) {
        RefreshCurrentRecord(READ_FORWARD);
        if (std::memcmp(currentRecord_.data(), buffer, compared) != 0) {
          UserWriteUnlockRecord(0);
          RaiseTable(TESSEL_KEYORRECDELETED);
        }
      }
    } else {
      RefreshCurrentRecord(READ_FORWARD);
      if (std::memcmp(currentRecord_.data(), buffer, compared) != 0) {
        RaiseTable(TESSEL_KEYORRECDELETED);
      }
    }
  }
  uint16_t result = TESSEL_NONE;
  if (bof_ && eof_) {
    if (buffer != nullptr) ClearRecord(buffer);
    result = TESSEL_NOCURRREC;
  } else if (bof_) {
    result = TESSEL_BOF;
  } else if (eof_) {
    result = TESSEL_EOF;
  } else {
    RefreshCurrentRecord(READ_FORWARD);
    CopyCurrentRecord(buffer);
  }
  bracket.Close();
  return result;
}

uint16_t TDataCursor::CloneCurrentRecord(void* buffer) {
  if (remote_) [[unlikely]] return RemoteCloneRecord(buffer);
  TCursorBracket bracket(*this);
  if (bof_ || eof_) {
    bracket.Close();
    return TESSEL_NOCURRREC;
  }
  RefreshCurrentRecord(READ_FORWARD);
  auto* target = static_cast<uint8_t*>(buffer);
  ClearRecord(target);
  for (const TFieldDefinition& field : fields_) {
    if (field.Computed != 0 || IsAutoIncField(field)) continue;
    if (currentRecord_[field.Offset] == 0) continue;
    if (field.DataType == dtBlob) {
      CloneBlob(field, target);
      continue;
    }
    std::memcpy(target + field.Offset, currentRecord_.data() + field.Offset,
                static_cast<size_t>(field.PhysicalSize) + 1);
  }
  if (suppressAutoIncValues_) PutRecordID(target, GetRecordID(currentRecord_.data()));
  bracket.Close();
  return TESSEL_NONE;
}

void TDataCursor::GotoPhysicalRecordNumber(int32_t n) {
  if (remote_) [[unlikely]] RaiseNotRemote("GotoPhysicalRecordNumber");
  TCursorBracket bracket(*this);
  if (GetIsPhysicalNavigation() && n != 0) {
    PhysicalGotoRecord(n);
    RefreshCurrentRecord(READ_FORWARD);
  }
  bracket.Close();
}

int32_t TDataCursor::CurrentRecordNumber() {
  if (!GetIsPhysicalNavigation()) return IndexRecordNumber();
  return (bof_ && eof_) ? 0 : logicalRecNo_;
}

int32_t TDataCursor::GetRecordNumber() {
  if (remote_) [[unlikely]] return logicalRecNo_;
  TCursorBracket bracket(*this);
  const int32_t number = CurrentRecordNumber();
  bracket.Close();
  return number;
}

int32_t TDataCursor::CurrentRecordCount() {
  // The bitmap count comes first, since it already takes the range and the filters into account.
  if (bitmapInUse_) return visibleCount_;
  if (GetIsPhysicalNavigation()) return ActiveRecordCount();
  return IndexRecordCount();
}

int32_t TDataCursor::GetRecordCount() {
  if (remote_) [[unlikely]] return remote_->GetRecordCount();
  TCursorBracket bracket(*this);
  const int32_t count = CurrentRecordCount();
  bracket.Close();
  return count;
}

int32_t TDataCursor::ActiveRecordCount() {
  // The bitmap can be reused only while its size still matches the table. Otherwise a scan fills a
  // pooled bitmap, leaving the one used for navigation untouched.
  if (bitmapInUse_ && activeBitmap_->NumOfBits() == table_->GetPhysicalRecordsUsed()) {
    return activeBitmap_->GetTotalBitsSet();
  }
  TPooledRecordsBitmap active = RecordsBitmapStack().Take();
  const bool wasUpdating = updating_;
  // Keeps a change found by the scan from moving the cursor in the middle of a count.
  updating_ = true;
  try {
    while (!ScanActiveRecords(*active)) {
      // Start over on fresh caches.
    }
  } catch (...) {
    updating_ = wasUpdating;
    throw;
  }
  updating_ = wasUpdating;
  return active->GetTotalBitsSet();
}

int32_t TDataCursor::GetActualRecordCount() {
  if (remote_) [[unlikely]] RaiseNotRemote("GetActualRecordCount");
  TCursorBracket bracket(*this);
  const int32_t count = ActiveRecordCount();
  bracket.Close();
  return count;
}

int32_t TDataCursor::GetPhysicalRecordNumber() {
  if (remote_) [[unlikely]] RaiseNotRemote("GetPhysicalRecordNumber");
  TCursorBracket bracket(*this);
  int32_t number = 0;
  if (CurrentRecordCount() != 0) number = CurrentPhysicalRecord();
  bracket.Close();
  return number;
}

int32_t TDataCursor::GetPhysicalRecordsUsed() const {
  if (remote_) [[unlikely]] RaiseNotRemote("GetPhysicalRecordsUsed");
  return table_ == nullptr ? 0 : table_->GetPhysicalRecordsUsed();
}

uint16_t TDataCursor::SetToDataCursor(TDataCursor& other) {
  if (remote_) [[unlikely]] return RemoteSetToCursor(other);
  TCursorBracket bracket(*this);
  int32_t wanted = 0;
  if (other.bof_ && other.eof_) {
    ResetPosition();
  } else if (other.bof_) {
    GotoFirstPosition();
    SkipRecords(-1);
  } else if (other.eof_) {
    GotoLastPosition();
    SkipRecords(1);
  } else {
    wanted = other.CurrentPhysicalRecord();
    PositionOnRecord(wanted, other.currentRecord_.data());
  }
  RefreshCurrentRecord(READ_FORWARD);
  const bool arrived = wanted == 0 ? (bof_ == other.bof_ && eof_ == other.eof_)
                                   : (!bof_ && !eof_ && CurrentPhysicalRecord() == wanted);
  bracket.Close();
  return arrived ? TESSEL_NONE : TESSEL_RECNOTFOUND;
}

uint16_t TDataCursor::SetToRecordBuffer(const void* buffer, bool noChangeDetection) {
  if (remote_) [[unlikely]] RaiseNotRemote("SetToRecordBuffer");
  TCursorBracket bracket(*this, noChangeDetection);
  const int32_t wanted = GetRecordNo(buffer);
  PositionOnRecord(wanted, static_cast<const uint8_t*>(buffer));
  RefreshCurrentRecord(READ_FORWARD);
  const bool arrived = !bof_ && !eof_ && CurrentPhysicalRecord() == wanted;
  bracket.Close();
  return arrived ? TESSEL_NONE : TESSEL_RECNOTFOUND;
}

void TDataCursor::PositionOnRecord(int32_t recordNumber, const uint8_t* image) {
  if (GetIsPhysicalNavigation()) {
    // PhysicalGotoRecord ignores 0, which would leave the old position in place; a record without
    // a number has to give no position.
    if (recordNumber == 0) {
      ResetPosition();
    } else {
      PhysicalGotoRecord(recordNumber);
    }
    return;
  }
  IndexPositionOnRecord(image);
}

void TDataCursor::CheckStatus(uint16_t code, const std::string& text) const {
  if (code != TESSEL_NONE) RaiseTable(code, text);
}

// --- Read-ahead ----------------------------------------------------------------------------

int32_t TDataCursor::CountSequentialRawRecords(int32_t count, uint8_t direction) {
  const int32_t step = direction == READ_FORWARD ? 1 : -1;
  // The current record counts as the first. With 5, 6, 7 and 9 visible, a request for 8 forwards
  // from 5 gives 3, because the gap at 8 ends the run.
  int32_t n = 1;
  int32_t next = physRecNo_ + step;
  // next can run to 0 or past the last bit, so the loop relies on IsBitSet being false there.
  while (n < count && filterBitmap_->IsBitSet(next)) {
    ++n;
    next += step;
  }
  return n;
}

int32_t TDataCursor::GetNumReadAheadRecords(int32_t count, uint8_t direction) {
  if (GetIsPhysicalNavigation()) return CountSequentialRawRecords(count, direction);
  return IndexReadAheadCount(count, direction);
}

}  // namespace tessel
