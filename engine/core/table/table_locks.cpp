#include "engine/core/table/table_locks.h"

#include <exception>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/table/lock_regions.h"
#include "platform/os/os.h"

namespace tessel {
namespace {

bool IsOpen(const TFileHandler* file) { return file != nullptr && file->IsOpen(); }

// A null or closed file counts as a refused lock, so callers need no check of their own. The last
// argument of LockRegion selects locking (true) or unlocking (false).
bool TryLock(TFileHandler* file, int64_t offset, int64_t length) {
  return IsOpen(file) && file->LockRegion(offset, length, true);
}

bool Unlock(TFileHandler* file, int64_t offset, int64_t length) {
  return IsOpen(file) && file->LockRegion(offset, length, false);
}

// The file-level retry: FILE_LOCK_RETRIES retries 3 ms apart, none for a
// file that is not open (its failure would never change).
bool RetryFileLock(TFileHandler* file, int64_t offset, int64_t length) {
  for (int32_t retries = 0;; ++retries) {
    if (TryLock(file, offset, length)) return true;
    // Tested before the sleep, so the last failure returns at once. Retries 0 to 32766 make 32767
    // tries with 32766 sleeps of 3 ms between them, about 98 seconds in the worst case.
    if (retries == FILE_LOCK_RETRIES || !IsOpen(file)) return false;
    os::OSSleep(FILE_LOCK_RETRY_WAIT);
  }
}

// Whether a writer holds the index file's write region now. Probed on the
// region's first byte, which no read slot covers, so that readers do not
// count; the probe is given back at once. A file that is not open answers
// true: nothing can tell a transaction from an update then.
bool IndexWriterAtWork(TFileHandler* index) {
  if (!IsOpen(index)) return true;
  if (!index->LockRegion(FILE_WRITE_LOCK_OFFSET, 1, true)) return true;
  (void)index->LockRegion(FILE_WRITE_LOCK_OFFSET, 1, false);
  return false;
}

// A region taken a moment ago that is released again when the guard goes,
// unless kept. Lets a lock of several regions undo its earlier steps when a
// later one fails.
class TRegionHold {
 public:
  // With `held` false the guard owns nothing. WriteLockTable needs this when the data write byte
  // belongs to the transaction: a later failure must not release that byte.
  TRegionHold(TFileHandler* file, int64_t offset, int64_t length, bool held)
      : file_(held ? file : nullptr), offset_(offset), length_(length) {}
  // Runs while an error is being raised, so a refused unlock is dropped here; throwing from a
  // destructor at that point would end the program.
  ~TRegionHold() {
    // The same offset and length were locked just now; should the system
    // still refuse, nothing better can be done than what closing the file
    // will do.
    if (file_ != nullptr) Unlock(file_, offset_, length_);
  }
  TRegionHold(const TRegionHold&) = delete;
  TRegionHold& operator=(const TRegionHold&) = delete;

  void Keep() { file_ = nullptr; }

 private:
  TFileHandler* file_;
  int64_t offset_;
  int64_t length_;
};

}  // namespace

// --- Region primitives -------------------------------------------------------

bool LockDataWriteByte(TFileHandler* data) {
  return RetryFileLock(data, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH);
}

bool UnlockDataWriteByte(TFileHandler* data) {
  return Unlock(data, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH);
}

bool LockRecordRegion(TFileHandler* data, int32_t n) {
  // Makes a single try. UserWriteLockRecord adds the session's retries around it, while
  // RecordIsLocked needs the answer at once.
  return n >= 1 && TryLock(data, RecordLockOffset(n), RECORD_LOCK_LENGTH);
}

bool UnlockRecordRegion(TFileHandler* data, int32_t n) {
  return n >= 1 && Unlock(data, RecordLockOffset(n), RECORD_LOCK_LENGTH);
}

bool LockTableRegion(TFileHandler* data) {
  return TryLock(data, TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH);
}

bool UnlockTableRegion(TFileHandler* data) {
  return Unlock(data, TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH);
}

bool LockSemaphoreRegion(TFileHandler* data, int32_t n) {
  return n >= SEMAPHORE_FIRST && n <= SEMAPHORE_LAST &&
         TryLock(data, SemaphoreLockOffset(n), SEMAPHORE_LOCK_LENGTH);
}

bool UnlockSemaphoreRegion(TFileHandler* data, int32_t n) {
  return n >= SEMAPHORE_FIRST && n <= SEMAPHORE_LAST &&
         Unlock(data, SemaphoreLockOffset(n), SEMAPHORE_LOCK_LENGTH);
}

bool LockFileWriteRegion(TFileHandler* file) {
  return RetryFileLock(file, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH);
}

bool UnlockFileWriteRegion(TFileHandler* file) {
  return Unlock(file, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH);
}

bool LockFileReadSlot(TFileHandler* file, int32_t& slot) {
  for (int32_t retries = 0;; ++retries) {
    // Draws a number from 0 to 65535 and raises 0 to 1. Since each round draws again, a reader
    // that meets a taken slot moves on to another one instead of waiting for that one.
    int32_t drawn = static_cast<int32_t>(os::OSRandom(READ_SLOT_LAST + 1));
    if (drawn < READ_SLOT_FIRST) drawn = READ_SLOT_FIRST;
    if (TryLock(file, ReadSlotOffset(drawn), READ_SLOT_LENGTH)) {
      slot = drawn;
      return true;
    }
    if (retries == FILE_LOCK_RETRIES || !IsOpen(file)) {
      // 0 is below the first slot, so it can stand for "none" in TReadSlots, and
      // UnlockFileReadSlot refuses it.
      slot = 0;
      return false;
    }
    os::OSSleep(FILE_LOCK_RETRY_WAIT);
  }
}

bool UnlockFileReadSlot(TFileHandler* file, int32_t slot) {
  return slot >= READ_SLOT_FIRST && slot <= READ_SLOT_LAST &&
         Unlock(file, ReadSlotOffset(slot), READ_SLOT_LENGTH);
}

// --- TTableLocks ---------------------------------------------------------------

TTableLocks::TTableLocks(TTableLockHost& host, TFileHandler* data, TFileHandler* index,
                         TFileHandler* blob)
    : host_(host),
      data_(data),
      index_(index),
      blob_(blob),
      heldRecords_(RecordsBitmapStack().Take()),
      cursorRecords_(RecordsBitmapStack().Take()),
      deferredRecords_(RecordsBitmapStack().Take()) {
  // Spares keep the size of their last use; these start empty.
  heldRecords_->SetNumOfBits(0);
  cursorRecords_->SetNumOfBits(0);
  deferredRecords_->SetNumOfBits(0);
}

void TTableLocks::Raise(uint16_t code) const {
  RaiseTableError(code, host_.TableDirectory(), host_.TableName());
}

bool TTableLocks::Untouchable() const {
  return host_.IsExclusive() || host_.IsReadOnlyByAttribute();
}

bool TTableLocks::BlobInUse() const { return host_.HasBlobFields() && IsOpen(blob_); }

template <typename TAttempt>
bool TTableLocks::RetryUserLock(TFileHandler* file, TAttempt attempt) {
  if (!IsOpen(file)) return false;
  const TDataSession& session = host_.Session();
  for (uint32_t failures = 0;;) {
    if (attempt()) return true;
    // LockRetries counts the tries after the first. With 2, failures 1 and 2 each lead to a sleep
    // and failure 3 gives up, so there are three tries; with 0 there is one.
    if (++failures > session.LockRetries()) return false;
    os::OSSleep(session.LockWait());
  }
}

bool TTableLocks::TakeDataWriteByte() {
  const TDataSession& session = host_.Session();
  uint32_t failures = 0;
  bool transactionBefore = false;
  for (int32_t retries = 0;; ++retries) {
    if (TryLock(data_, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH)) return true;
    if (retries == FILE_LOCK_RETRIES || !IsOpen(data_)) return false;
    // A writer takes the byte a moment before the index region and gives it
    // back a moment after: only a transaction seen on two tries in a row
    // counts.
    const bool transaction = !IndexWriterAtWork(index_);
    if (transaction && transactionBefore) {
      if (++failures > session.LockRetries()) return false;
      os::OSSleep(session.LockWait());
    } else {
      os::OSSleep(FILE_LOCK_RETRY_WAIT);
    }
    transactionBefore = transaction;
  }
}

void TTableLocks::CoverRecord(int32_t n) {
  // The three bitmaps grow together, so a record marked in one can be marked in the others without
  // a further resize. They are never made smaller here.
  for (TRecordsBitmap* bitmap :
       {heldRecords_.get(), cursorRecords_.get(), deferredRecords_.get()}) {
    if (bitmap->NumOfBits() < n) bitmap->SetNumOfBits(n);
  }
}

// --- User record locks --------------------------------------------------------

bool TTableLocks::UserWriteLockRecord(int32_t n) {
  // Comes before the range check, so under the table lock even an invalid n returns false without
  // an error. Nothing is entered in the bitmaps either.
  if (tableLocked_ || Untouchable()) return false;
  if (n < 1 || n > RECORD_LOCK_LAST) Raise(TESSEL_RECLOCKFAILED);
  if (heldRecords_->IsBitSet(n)) {
    if (!host_.InTransaction()) Raise(TESSEL_RECLOCKFAILED);
    // Held through the transaction; locked again, it must outlive it too.
    deferredRecords_->ClearBit(n);
    return false;
  }

  CoverRecord(n);  // before any region is taken, so that nothing is left held
  bool changed = false;
  if (!host_.IsRemote()) {
    const TDataSession& session = host_.Session();
    if (!session.StrictChangeDetection()) changed = ReadLockTable();
    uint32_t failures = 0;
    while (!LockRecordRegion(data_, n)) {
      // The read lock is given up before the wait, so that other users are not held off by it
      // while this one sleeps. It also means that nothing is held when the next line raises.
      ReadUnlockTable();
      if (++failures > session.LockRetries() || !IsOpen(data_)) Raise(TESSEL_RECLOCKFAILED);
      os::OSSleep(session.LockWait());
      // The call must stand first: with `changed` already true, the reverse order would skip it
      // and go on without the read lock. Changes seen in any round are kept for the result.
      changed = ReadLockTable() || changed;
    }
  }
  // Remote tables come here directly, without a region, and are recorded in the same way.
  heldRecords_->SetBit(n);
  deferredRecords_->ClearBit(n);
  return changed;
}

void TTableLocks::UserWriteUnlockRecord(int32_t n) {
  if (deferredTableUnlock_) {
    // The record was never locked on its own while the table lock was held.
    deferredTableUnlock_ = false;
    UserWriteUnlockTable();
    return;
  }
  if (tableLocked_ || Untouchable()) return;
  if (n < 1 || !heldRecords_->IsBitSet(n)) Raise(TESSEL_UNLOCKFAILED);
  if (host_.InTransaction()) {
    deferredRecords_->SetBit(n);
    return;
  }
  ReleaseRecord(n);
}

void TTableLocks::ReleaseRecord(int32_t n) {
  // Both marks go before the region does, so the record is forgotten even when the line below
  // raises.
  heldRecords_->ClearBit(n);
  deferredRecords_->ClearBit(n);
  if (!host_.IsRemote() && !UnlockRecordRegion(data_, n)) Raise(TESSEL_UNLOCKFAILED);
}

void TTableLocks::WriteUnlockAllRecords(bool onlyDeferred) {
  // With records 3, 7 and 9 held and 7 deferred, `onlyDeferred` releases just 7. Without it, all
  // three are released, or inside a transaction all three are marked deferred and stay locked.
  const bool defer = !onlyDeferred && host_.InTransaction();
  std::exception_ptr failure;
  int32_t position = 0;
  int32_t found = 0;
  // `position` is both input and result: from 0 on, each call moves it to the next held record.
  while (heldRecords_->GetNextBitsSet(position, 1, found)) {
    const int32_t n = position;
    if (onlyDeferred && !deferredRecords_->IsBitSet(n)) continue;
    if (defer) {
      deferredRecords_->SetBit(n);
      continue;
    }
    try {
      ReleaseRecord(n);
    } catch (const ETesselEngineError&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TTableLocks::RecordIsLocked(int32_t n) {
  if (tableLocked_) return true;
  if (n < 1 || n > RECORD_LOCK_LAST) return false;
  if (heldRecords_->IsBitSet(n)) return true;
  if (host_.IsRemote() || Untouchable()) return false;
  // Another holder makes the probe fail, and so does a closed data file, which therefore also
  // answers true. While the probe holds the region, another user trying the same record can be
  // refused.
  if (!LockRecordRegion(data_, n)) return true;
  if (!UnlockRecordRegion(data_, n)) Raise(TESSEL_UNLOCKFAILED);
  return false;
}

// --- User table locks ---------------------------------------------------------

bool TTableLocks::UserWriteLockTable() {
  if (tableLocked_ || host_.InTransaction() || Untouchable()) return false;
  const bool local = !host_.IsRemote();
  if (local && !RetryUserLock(data_, [this] { return LockTableRegion(data_); })) {
    Raise(TESSEL_LOCKED);
  }
  // Recorded before the change detection. If that raises, the table lock stays held and the caller
  // still has to unlock it, unlike the read locks, which undo themselves.
  tableLocked_ = true;
  deferredTableUnlock_ = false;
  return local && host_.PerformChangeDetection();
}

void TTableLocks::UserWriteUnlockTable() {
  if (!tableLocked_) return;
  if (HasCursorRecordWriteLocks()) {
    deferredTableUnlock_ = true;
    return;
  }
  ReleaseTableLock();
}

void TTableLocks::ReleaseTableLock() {
  tableLocked_ = false;
  deferredTableUnlock_ = false;
  if (!host_.IsRemote() && !UnlockTableRegion(data_)) Raise(TESSEL_UNLOCKFAILED);
}

bool TTableLocks::UserReadLockTable() {
  if (readLocked_ || userReadLocked_ || tableLocked_ || transactionLocked_ || writeLocked_ ||
      Untouchable() || host_.IsRemote()) {
    return false;
  }
  TakeReadSlots(userReadSlots_);
  userReadLocked_ = true;
  return DetectChangesUnderReadLock(userReadLocked_, userReadSlots_);
}

void TTableLocks::UserReadUnlockTable() {
  if (!userReadLocked_) return;
  // Cleared first, so that a refused release doesn't leave the lock marked as held.
  userReadLocked_ = false;
  if (!ReleaseReadSlots(userReadSlots_)) Raise(TESSEL_UNLOCKFAILED);
}

// --- Internal table locks -----------------------------------------------------

void TTableLocks::TakeReadSlots(TReadSlots& slots) {
  int32_t indexSlot = 0;
  if (!LockFileReadSlot(index_, indexSlot)) Raise(TESSEL_LOCKTIMEOUT);
  // Covers only the wait for the blob slot: if that raises, the index slot is released on the way
  // out.
  TRegionHold indexHold(index_, ReadSlotOffset(indexSlot), READ_SLOT_LENGTH, true);
  int32_t blobSlot = 0;
  if (BlobInUse() && !LockFileReadSlot(blob_, blobSlot)) Raise(TESSEL_LOCKTIMEOUT);
  indexHold.Keep();
  // Written only once both slots are held, so a failure leaves the caller's slots untouched.
  slots.index = indexSlot;
  slots.blob = blobSlot;
}

bool TTableLocks::ReleaseReadSlots(TReadSlots& slots) {
  bool released = true;
  // The unlock stands before `&& released`, so that it is still made after an earlier refusal. A
  // slot of 0 was never taken and is skipped.
  if (slots.blob != 0) released = UnlockFileReadSlot(blob_, slots.blob) && released;
  if (slots.index != 0) released = UnlockFileReadSlot(index_, slots.index) && released;
  slots = TReadSlots{};
  return released;
}

bool TTableLocks::ReadLockTable() {
  // False covers both "not taken" and "taken, no changes". A caller that must know whether it now
  // holds the lock has to ask ReadLocked, as BeginBufferLoad does.
  if (readLocked_ || userReadLocked_ || tableLocked_ || transactionLocked_ || writeLocked_ ||
      Untouchable() || host_.IsRemote()) {
    return false;
  }
  TakeReadSlots(readSlots_);
  readLocked_ = true;
  return DetectChangesUnderReadLock(readLocked_, readSlots_);
}

bool TTableLocks::DetectChangesUnderReadLock(bool& held, TReadSlots& slots) {
  try {
    return host_.PerformChangeDetection();
  } catch (...) {
    // A lock whose taking raised is one nobody will release.
    held = false;
    (void)ReleaseReadSlots(slots);
    throw;
  }
}

void TTableLocks::ReadUnlockTable() {
  if (!readLocked_) return;
  readLocked_ = false;
  if (!ReleaseReadSlots(readSlots_)) Raise(TESSEL_UNLOCKFAILED);
}

bool TTableLocks::WriteLockTable() {
  if (writeLocked_ || Untouchable() || host_.IsRemote()) return false;
  const bool takeDataByte = !transactionDataByte_;
  if (takeDataByte && !TakeDataWriteByte()) Raise(TESSEL_LOCKTIMEOUT);
  TRegionHold dataHold(data_, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH, takeDataByte);
  if (!LockFileWriteRegion(index_)) Raise(TESSEL_LOCKTIMEOUT);
  TRegionHold indexHold(index_, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH, true);
  const bool withBlob = BlobInUse();
  if (withBlob && !LockFileWriteRegion(blob_)) Raise(TESSEL_LOCKTIMEOUT);
  dataHold.Keep();
  indexHold.Keep();

  writeLocked_ = true;
  writeDataByte_ = takeDataByte;
  writeBlob_ = withBlob;
  return !host_.InTransaction() && host_.PerformChangeDetection();
}

void TTableLocks::WriteUnlockTable() {
  if (!writeLocked_) return;
  std::exception_ptr endError;
  try {
    host_.BeforeWriteUnlock();
  } catch (...) {
    endError = std::current_exception();
  }
  bool released = true;
  if (writeBlob_) released = UnlockFileWriteRegion(blob_) && released;
  released = UnlockFileWriteRegion(index_) && released;
  if (writeDataByte_) released = UnlockDataWriteByte(data_) && released;
  writeLocked_ = false;
  writeDataByte_ = false;
  writeBlob_ = false;
  if (endError) std::rethrow_exception(endError);
  if (!released) Raise(TESSEL_LOCKTIMEOUT);
}

bool TTableLocks::TransactionWriteLockTable() {
  if (transactionLocked_) return false;
  const bool touch = !host_.IsRemote() && !Untouchable();
  if (touch && !TakeDataWriteByte()) Raise(TESSEL_LOCKTIMEOUT);
  transactionDataByte_ = touch;
  wasTableLocked_ = tableLocked_;
  transactionLocked_ = true;
  return touch && host_.PerformChangeDetection();
}

void TTableLocks::TransactionWriteUnlockTable() {
  if (!transactionLocked_) return;
  // The result is only remembered here, so that a refusal doesn't keep the deferred records or the
  // table lock from being released below.
  const bool released = !transactionDataByte_ || UnlockDataWriteByte(data_);
  transactionDataByte_ = false;
  transactionLocked_ = false;
  if (!host_.IsExclusive()) {
    // Without the table lock the deferred records go now. A table lock that came during the
    // transaction is unlocked, or deferred again if a cursor still edits; one that was there
    // before stays as it is.
    if (!tableLocked_) {
      WriteUnlockAllRecords(true);
    } else if (!wasTableLocked_) {
      UserWriteUnlockTable();
    }
  }
  if (!released) Raise(TESSEL_LOCKTIMEOUT);
}

// --- Semaphores ---------------------------------------------------------------

bool TTableLocks::UserLockSemaphore(int32_t n) {
  if (n < SEMAPHORE_FIRST || n > SEMAPHORE_LAST) return false;
  if (Untouchable()) return true;
  // No flag or bitmap notes a semaphore, so the user must unlock it with the same number;
  // ReleaseAll doesn't know of it.
  return RetryUserLock(data_, [this, n] { return LockSemaphoreRegion(data_, n); });
}

bool TTableLocks::UserUnlockSemaphore(int32_t n) {
  if (n < SEMAPHORE_FIRST || n > SEMAPHORE_LAST) return false;
  if (Untouchable()) return true;
  return UnlockSemaphoreRegion(data_, n);
}

// --- Record bitmaps -----------------------------------------------------------

void TTableLocks::AddRecordWriteLock(int32_t n) {
  if (n < 1) return;
  CoverRecord(n);
  heldRecords_->SetBit(n);
  deferredRecords_->ClearBit(n);
}

void TTableLocks::RemoveRecordWriteLock(int32_t n) {
  heldRecords_->ClearBit(n);
  deferredRecords_->ClearBit(n);
}

bool TTableLocks::CheckForRecordWriteLock(int32_t n) const { return heldRecords_->IsBitSet(n); }

bool TTableLocks::CheckForDeferredRecordUnlock(int32_t n) const {
  return deferredRecords_->IsBitSet(n);
}

void TTableLocks::AddCursorRecordWriteLock(int32_t n) {
  if (n < 1) return;
  CoverRecord(n);
  // As long as any mark is set here, UserWriteUnlockTable only defers.
  cursorRecords_->SetBit(n);
}

void TTableLocks::RemoveCursorRecordWriteLock(int32_t n) { cursorRecords_->ClearBit(n); }

bool TTableLocks::CheckForCursorRecordWriteLock(int32_t n) const {
  return cursorRecords_->IsBitSet(n);
}

// --- Closing ------------------------------------------------------------------

void TTableLocks::ReleaseAll() {
  std::exception_ptr failure;
  // Runs one step and keeps the first engine error, so the later steps still run. Other exceptions
  // are not caught and end the release.
  const auto step = [&failure](auto&& action) {
    try {
      action();
    } catch (const ETesselEngineError&) {
      if (!failure) failure = std::current_exception();
    }
  };

  cursorRecords_->ClearBits();
  step([this] {
    if (tableLocked_) ReleaseTableLock();  // no cursor edit to wait for any more
  });
  step([this] {
    // Every held record, inside a transaction or not.
    deferredRecords_->Assign(*heldRecords_);
    // Must pass true: with false, a transaction in progress would only mark the records deferred
    // again and leave their regions locked.
    WriteUnlockAllRecords(true);
  });
  step([this] { UserReadUnlockTable(); });
  step([this] { ReadUnlockTable(); });
  // Comes before the transaction step. It releases the data write byte only if the write lock took
  // it; a byte held by the transaction is left to the last step.
  step([this] { WriteUnlockTable(); });
  step([this] {
    if (transactionLocked_) {
      transactionLocked_ = false;
      wasTableLocked_ = false;
      // Copied before the flag is cleared, because the unlock below may raise and the state must
      // be reset by then. TransactionWriteUnlockTable is not used, as the table and record locks
      // are already dealt with.
      const bool held = transactionDataByte_;
      transactionDataByte_ = false;
      if (held && !UnlockDataWriteByte(data_)) Raise(TESSEL_LOCKTIMEOUT);
    }
  });
  heldRecords_->ClearBits();
  deferredRecords_->ClearBits();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessel
