// The cursor's side of change detection and of the locking protocol: its
// copy of the change stamps, the read lock that the caches take through
// it, the user locks, and returning to its position whenever a lock shows
// that others changed the table.

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"

namespace tessel {

// --- Change detection --------------------------------------------------------------

void TDataCursor::SynchLastUpdateStamps() {
  // With all three stamps copied, PerformChangeDetection answers false until one of the table's
  // stamps moves again.
  lastDataStamp_ = table_->GetLastDataUpdateStamp();
  lastIndexStamp_ = table_->GetLastIndexUpdateStamp();
  lastBlobStamp_ = table_->GetLastBlobUpdateStamp();
}

// Tests for inequality, not for a newer value, so a difference in any one stamp counts as a
// change. An exclusive cursor reports none unless overrideExclusive_ is set.
bool TDataCursor::PerformChangeDetection() const {
  if (table_ == nullptr || (exclusive_ && !overrideExclusive_)) return false;
  return lastDataStamp_ != table_->GetLastDataUpdateStamp() ||
         lastIndexStamp_ != table_->GetLastIndexUpdateStamp() ||
         lastBlobStamp_ != table_->GetLastBlobUpdateStamp();
}

bool TDataCursor::CheckForCursorChanges() {
  if (!PerformChangeDetection()) return false;
  // Must come before the reposition: RepositionAfterChange compares the stamps again through
  // ReadLockTable, and old copies would report the same change twice.
  SynchLastUpdateStamps();
  // A rebuild is already running further up the call stack. Repositioning here would nest inside
  // it, so the flag makes the loop in RepositionAfterChange run another pass instead.
  if (updating_ || inReposition_) {
    changedDuringReposition_ = true;
  } else {
    RepositionAfterChange();
  }
  return true;
}

void TDataCursor::CheckForChangeDetection() {
  if (!open_) return;
  if (StrictChangeDetection()) {
    // The lock is still held on return; the TCursorBracket that called for the check releases it
    // when it closes.
    ReadLockTable();
  } else {
    CheckForCursorChanges();
  }
}

bool TDataCursor::StrictChangeDetection() const {
  return database_.Session().StrictChangeDetection();
}

// The result tells whether a change was found, not whether the lock was obtained: an exclusive
// cursor gets false and takes no lock.
bool TDataCursor::ReadLockTable() {
  if (table_ == nullptr || exclusive_) return false;
  const bool tableChanged = table_->ReadLockTable();
  // The table may report nothing new from this call while the cursor's copies are still behind, so
  // both answers are needed.
  if (!tableChanged && !PerformChangeDetection()) return false;
  SynchLastUpdateStamps();
  if (updating_ || inReposition_) {
    changedDuringReposition_ = true;
  } else {
    RepositionAfterChange();
  }
  return true;
}

void TDataCursor::ReadUnlockTable() {
  if (remote_) [[unlikely]] return;
  if (table_ == nullptr || exclusive_) return;
  // Brackets call this even when no read lock was taken during the operation, hence the test
  // first.
  if (table_->ReadLocked()) table_->ReadUnlockTable();
}

void TDataCursor::Refresh() {
  if (remote_) [[unlikely]] return RefreshCurrentRecord();
  if (!open_) return;
  // The lock (and a reposition that raises inside it) ends with the call.
  TCursorBracket bracket(*this, TCursorBracket::TUnlockOnly{});
  // On true, ReadLockTable has already repositioned or flagged the change. On false, which
  // includes exclusive cursors, the rebuild is still owed.
  if (!ReadLockTable()) RepositionAfterChange();
  // Closing explicitly lets an unlock error reach the caller; the bracket's destructor swallows
  // it.
  bracket.Close();
}

void TDataCursor::FlushBuffers(bool force, bool adjust, bool dataHeader, bool indexHeader,
                               bool blobHeader) {
  if (remote_) [[unlikely]] return;
  if (!exclusive_ || force) {
    table_->FlushBuffers(adjust, dataHeader, indexHeader, blobHeader, false);
  } else {
    table_->UpdateHeaderStamps(dataHeader, indexHeader, blobHeader);
  }
  // Takes over the stamps as the flush left them, so that the cursor does not mistake its own
  // write for someone else's change.
  SynchLastUpdateStamps();
}

void TDataCursor::FreeBuffers() {
  if (remote_) [[unlikely]] return;
  // Repositioning reads from disk, which takes the read lock lazily.
  TCursorBracket bracket(*this, TCursorBracket::TUnlockOnly{});
  table_->FreeBuffers(true, true);
  SynchLastUpdateStamps();
  RepositionAfterChange();
  bracket.Close();
}

void TDataCursor::FlushOSBuffers() {
  // The server's engine writes the tables of a remote cursor.
  if (remote_) [[unlikely]] return;
  table_->FlushOSBuffers();
}

// --- Locks --------------------------------------------------------------------------

bool TDataCursor::TableIsLocked() const {
  if (remote_) [[unlikely]] return const_cast<TDataCursor*>(this)->RemoteLock(REQUEST_TABLEISLOCKED, 0);
  if (table_ == nullptr || exclusive_) return false;
  return table_->TableIsLocked();
}

bool TDataCursor::RecordIsLocked() {
  if (remote_) [[unlikely]] return RemoteLock(REQUEST_RECORDISLOCKED, 0);
  if (table_ == nullptr || exclusive_) return false;
  return table_->RecordIsLocked(CurrentPhysicalRecord());
}

// Call this once the lock is held, passing what the lock call returned, so that any reposition
// reads under that lock.
void TDataCursor::AfterLock(bool tableChanged) {
  if (tableChanged || PerformChangeDetection()) {
    SynchLastUpdateStamps();
    if (updating_ || inReposition_) {
      changedDuringReposition_ = true;
    } else {
      RepositionAfterChange();
    }
  }
}

void TDataCursor::UserWriteLockRecord(int32_t n) {
  if (remote_) [[unlikely]] RaiseNotRemote("UserWriteLockRecord");
  if (table_ == nullptr || exclusive_) return;
  if (n == 0) n = CurrentPhysicalRecord();
  // Without a current record there is nothing to lock, and that fails with the same error as a
  // record the lock list already holds.
  if (n == 0 || table_->Locks().CheckForCursorRecordWriteLock(n)) {
    RaiseTable(TESSEL_RECLOCKFAILED);
  }
  const bool changed = table_->UserWriteLockRecord(n);
  // Booked after the table grants the lock, so a lock call that throws leaves no entry behind, and
  // before AfterLock, which can move the cursor.
  table_->Locks().AddCursorRecordWriteLock(n);
  lockedRecord_ = n;
  AfterLock(changed);
  // The record lock leaves the table's read lock held for the operation
  // that asked for it; asked for on its own, nothing else releases it.
  if (bracketDepth_ == 0) ReadUnlockTable();
}

void TDataCursor::UserWriteUnlockRecord(int32_t n, bool unlockedByServer) {
  if (remote_) [[unlikely]] {
    RemoteLock(REQUEST_WRITEUNLOCKRECORD, n);
    return;
  }
  if (table_ == nullptr || exclusive_) return;
  // Zero prefers the remembered record over the current one. If record 7 was locked and the
  // reposition then landed on 9, unlocking with 0 still frees 7.
  if (n == 0) n = lockedRecord_ != 0 ? lockedRecord_ : CurrentPhysicalRecord();
  table_->Locks().RemoveCursorRecordWriteLock(n);
  // After locking 5 and then 9, unlocking 5 keeps 9 remembered.
  if (n == lockedRecord_) lockedRecord_ = 0;
  // With unlockedByServer set, just the bookkeeping above is undone and the table is not asked to
  // unlock.
  if (!unlockedByServer) table_->UserWriteUnlockRecord(n);
}

void TDataCursor::UserWriteLockTable() {
  if (remote_) [[unlikely]] {
    RemoteLock(REQUEST_WRITELOCKTABLE, 0);
    return;
  }
  if (table_ == nullptr || exclusive_) return;
  // The lock stays held after this returns, until UserWriteUnlockTable.
  AfterLock(table_->UserWriteLockTable());
}

void TDataCursor::UserWriteUnlockTable() {
  if (remote_) [[unlikely]] {
    RemoteLock(REQUEST_WRITEUNLOCKTABLE, 0);
    return;
  }
  if (table_ == nullptr || exclusive_) return;
  table_->UserWriteUnlockTable();
}

void TDataCursor::UserReadLockTable() {
  if (remote_) [[unlikely]] RaiseNotRemote("UserReadLockTable");
  if (table_ == nullptr || exclusive_) return;
  AfterLock(table_->UserReadLockTable());
}

void TDataCursor::UserReadUnlockTable() {
  if (remote_) [[unlikely]] RaiseNotRemote("UserReadUnlockTable");
  if (table_ == nullptr || exclusive_) return;
  table_->UserReadUnlockTable();
}

void TDataCursor::WriteLockTable() {
  if (table_ == nullptr || exclusive_) return;
  AfterLock(table_->WriteLockTable());
}

void TDataCursor::WriteUnlockTable() {
  if (table_ == nullptr || exclusive_) return;
  table_->WriteUnlockTable();
}

bool TDataCursor::UserLockSemaphore(int32_t n) {
  if (remote_) [[unlikely]] return RemoteLock(REQUEST_LOCKSEMAPHORE, n);
  if (table_ == nullptr) return false;
  // An exclusive cursor takes no semaphore and merely checks the range: 1 and 1024 succeed, 0 and
  // 1025 fail, and repeating a number succeeds again.
  if (exclusive_) return n >= 1 && n <= 1024;
  return table_->UserLockSemaphore(n);
}

bool TDataCursor::UserUnlockSemaphore(int32_t n) {
  if (remote_) [[unlikely]] return RemoteLock(REQUEST_UNLOCKSEMAPHORE, n);
  if (table_ == nullptr) return false;
  // Answers by range alone, whether or not the number was locked before.
  if (exclusive_) return n >= 1 && n <= 1024;
  return table_->UserUnlockSemaphore(n);
}

bool TDataCursor::TransactionInProgress() const {
  // A remote cursor asks its database object, since the table is not consulted on this path.
  if (remote_) [[unlikely]] return database_.TransactionInProgress();
  return table_ != nullptr && table_->GetTransactionInProgress();
}

}  // namespace tessel
