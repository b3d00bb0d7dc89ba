// The lock state of one open table object and every lock operation on it.
//
// A table object (one per open table per database of a session) coordinates
// with other processes, and with the other sessions of this process, only
// through the byte-range regions of lock_regions.h on its three files. Locks
// are exclusive and never wait; all waiting here is sleep-and-retry. Two
// table objects of one process conflict exactly like two processes, because
// both lock through the same shared file object.
//
// State (memory only, as long as the table object lives):
//
//   tableLocked         the user table lock: the data file's table region.
//   readLocked          the internal read lock: one read slot of the index
//                       file and, when the table has blob fields and its
//                       blob file is open, one of the blob file. Held for the
//                       length of one cursor operation.
//   userReadLocked      the user's read lock: slots of its own.
//   writeLocked         the internal write lock of one update: the data
//                       write byte (unless the transaction lock holds it),
//                       then the index write region, then the blob write
//                       region (with blob fields and an open blob file).
//   transactionLocked   the data write byte, held for a whole transaction,
//                       and whether the user table lock was held when it
//                       began.
//   deferredTableUnlock a table unlock asked for while a cursor still edits a
//                       record; the next record unlock performs it.
//   held records        records whose region this object holds.
//   cursor records      records a cursor of this table edits (kept by the
//                       cursors; a table unlock waits for it to be empty).
//   deferred records    held records whose unlock was asked for inside a
//                       transaction; released when the transaction ends.
//
// Invariants:
//   - Exclusive tables and tables whose files carry the read-only attribute
//     never touch a region: every operation does nothing and succeeds.
//   - Remote tables keep the bookkeeping (flags and bitmaps) only; their
//     server holds the regions.
//   - Order of acquisition: data write byte, index write region, blob write
//     region; readers take the index slot, then the blob slot. When a later
//     step of a lock fails, the regions the same call took are released
//     before the error is raised, so a failed lock never leaves anything
//     held.
//   - While the user table lock is held, record locks succeed without
//     touching the file (the table region covers every record byte).
//   - A record lock released inside a transaction stays held by the file
//     until the transaction ends.
//   - The read and write locks do not nest with each other: a read lock is
//     not taken while any table-wide lock is held, and a held lock is not
//     taken again.
//   - A region whose release fails is forgotten all the same (it could not
//     be released later through the same file either); the failure is
//     raised once every other region of the call has been released.
//
// Retries: the file-level write and read locks try up to 32 767 times, 3 ms
// apart (a read lock draws a new slot each time); the user locks follow the
// session: after each failure, give up once LockRetries failures are
// exceeded, otherwise sleep LockWait ms. The data write byte of the write
// and transaction locks follows the session too while what holds it is
// another user's open transaction (the byte held, the index file's write
// region free), since that can last for ever; an update at work is waited
// for by the file-level retry. Sleeping and slot numbers go
// through the operating-system layer (OSSleep, OSRandom).
//
// Errors are raised as ETesselEngineError naming the table and carrying its
// directory: TESSEL_LOCKED (user table lock not obtained), TESSEL_RECLOCKFAILED
// (record lock not obtained, record 0), TESSEL_LOCKTIMEOUT (internal read or
// write lock not obtained, internal write unlock failed), TESSEL_UNLOCKFAILED
// (unlock of a record or table not held or refused, read unlock failed).
// Semaphore operations never raise.
//
// Threads: used by the one thread that uses the table's session.
#pragma once

#include <cstdint>
#include <string>

#include "engine/support/file_handler.h"
#include "engine/support/records_bitmap.h"

namespace tessel {

class TDataSession;

// --- Region primitives of the table files -----------------------------------
//
// Each returns whether it succeeded and never raises. A null or closed file
// fails at once. The retried ones try FILE_LOCK_RETRIES + 1 times with
// FILE_LOCK_RETRY_WAIT ms of OSSleep between tries; the others try once.

inline constexpr int32_t FILE_LOCK_RETRIES = 32766;
inline constexpr uint32_t FILE_LOCK_RETRY_WAIT = 3;  // milliseconds

// The data file's write byte (retried) and its release.
bool LockDataWriteByte(TFileHandler* data);
bool UnlockDataWriteByte(TFileHandler* data);
// Record n's byte; false for n < 1.
bool LockRecordRegion(TFileHandler* data, int32_t n);
bool UnlockRecordRegion(TFileHandler* data, int32_t n);
// The table region.
bool LockTableRegion(TFileHandler* data);
bool UnlockTableRegion(TFileHandler* data);
// Semaphore n's byte; false outside 1..1024.
bool LockSemaphoreRegion(TFileHandler* data, int32_t n);
bool UnlockSemaphoreRegion(TFileHandler* data, int32_t n);
// The write region of an index or blob file (retried) and its release.
bool LockFileWriteRegion(TFileHandler* file);
bool UnlockFileWriteRegion(TFileHandler* file);
// One read slot of an index or blob file (retried; each try draws a slot
// with OSRandom(65536), 0 standing for 1). On success `slot` is the slot
// held, on failure 0.
bool LockFileReadSlot(TFileHandler* file, int32_t& slot);
// Releases slot `slot`; false for a slot outside 1..65535.
bool UnlockFileReadSlot(TFileHandler* file, int32_t slot);

// --- What the lock state needs from the table object that owns it ---------

class TTableLockHost {
 public:
  virtual ~TTableLockHost() = default;

  // The session whose LockRetries, LockWait and StrictChangeDetection apply.
  virtual const TDataSession& Session() const = 0;
  // Error contexts: the table name, and the table's directory.
  virtual std::string TableName() const = 0;
  virtual std::string TableDirectory() const = 0;

  // The table is open exclusively.
  virtual bool IsExclusive() const = 0;
  // The table's files carry the read-only attribute (a table whose files
  // cannot be locked at all answers true as well).
  virtual bool IsReadOnlyByAttribute() const = 0;
  // The table lives on a server.
  virtual bool IsRemote() const = 0;
  // The table has blob fields (its blob file takes part when open).
  virtual bool HasBlobFields() const = 0;
  // A transaction is in progress on the table.
  virtual bool InTransaction() const = 0;

  // Compares the change stamps of the file headers on disk with the kept
  // ones and drops every buffer gone stale; true when anything changed.
  // Called right after a lock that makes the headers stable was taken (and
  // recorded, so that an error raised here leaves the lock for the caller's
  // cleanup to release).
  virtual bool PerformChangeDetection() = 0;
  // Called when the internal write lock is about to be released, while it
  // is still held: the end of one update's writes.
  virtual void BeforeWriteUnlock() {}
};

// --- The lock state of one table object ------------------------------------

class TTableLocks {
 public:
  // The lock state over the table's data, index and blob file. The host and
  // the files must outlive this object; `blob` may be null. Nothing is
  // held.
  TTableLocks(TTableLockHost& host, TFileHandler* data, TFileHandler* index, TFileHandler* blob);
  // Releases nothing: the owner calls ReleaseAll before closing the files
  // (closing the last handle of a file drops whatever is still held).
  ~TTableLocks() = default;
  TTableLocks(const TTableLocks&) = delete;
  TTableLocks& operator=(const TTableLocks&) = delete;

  // --- User record locks ----------------------------------------------------

  // Locks record n for writing. Does nothing (false) while the user table
  // lock is held, or on an exclusive or read-only-attribute table. Inside a
  // transaction, a record already held is done (false) and no longer
  // deferred: locked again, it stays held after the transaction.
  // Local tables: unless StrictChangeDetection is on, takes the internal
  // read lock first (running change detection); then tries record n's
  // region under the session's retry rule, releasing the read lock after
  // each failure and taking it again (also in strict mode) before the next
  // try. On success the internal read lock stays held for the caller's
  // operation to release; on failure nothing is held.
  // Afterwards n is held and not deferred. Returns whether any change
  // detection reported changes.
  // Raises TESSEL_RECLOCKFAILED for n < 1, for a record this object already
  // holds outside a transaction (only its own unlock could free it), and
  // when the retries give up; TESSEL_LOCKTIMEOUT from the read lock.
  bool UserWriteLockRecord(int32_t n);
  // Unlocks record n. With a deferred table unlock pending, performs
  // UserWriteUnlockTable instead. Does nothing while the user table lock is
  // held, or on an exclusive or read-only-attribute table. Inside a
  // transaction n is only marked deferred: its region stays locked until
  // the transaction ends. Otherwise releases n's region (local tables) and
  // forgets n.
  // Raises TESSEL_UNLOCKFAILED for n < 1, for a record not held, and when
  // the release is refused (n is forgotten all the same).
  void UserWriteUnlockRecord(int32_t n);
  // Releases the held records in ascending order: with `onlyDeferred`
  // those marked deferred (always really released: this is how a
  // transaction's end lets them go); otherwise every held record, which
  // inside a transaction only marks them deferred. Raises the first
  // TESSEL_UNLOCKFAILED after trying them all.
  void WriteUnlockAllRecords(bool onlyDeferred);

  // Whether record n is locked: true while the user table lock is held or
  // this object holds n; false for n < 1, and on remote, exclusive and
  // read-only-attribute tables otherwise. Local tables probe: lock n's
  // region and, when that succeeds, release it at once and answer false; a
  // failed probe answers true. Leaves no lock behind; raises
  // TESSEL_UNLOCKFAILED if the probe could not be released.
  bool RecordIsLocked(int32_t n);

  // --- User table locks -----------------------------------------------------

  // Locks the whole table for writing. Does nothing (false) when held
  // already, inside a transaction, or on an exclusive or read-only-attribute
  // table. Local tables try the table region under the session's retry
  // rule; giving up raises TESSEL_LOCKED. Afterwards the lock is held and no
  // table unlock is deferred; returns the change detection's result (local
  // tables; false for remote ones).
  bool UserWriteLockTable();
  // Does nothing when not held. While a cursor still edits a record (the
  // cursor records are not empty) only defers the unlock: the lock stays
  // held until the next UserWriteUnlockRecord. Otherwise releases the table
  // region (local tables) and clears the lock; a refused release raises
  // TESSEL_UNLOCKFAILED (the lock is cleared all the same).
  void UserWriteUnlockTable();
  bool TableIsLocked() const { return tableLocked_; }
  bool TableUnlockDeferred() const { return deferredTableUnlock_; }

  // The user's read lock: as ReadLockTable, with a flag and slots of its
  // own. UserReadUnlockTable does nothing when not held.
  bool UserReadLockTable();
  void UserReadUnlockTable();
  bool UserReadLocked() const { return userReadLocked_; }

  // --- Internal table locks -------------------------------------------------

  // Takes the internal read lock: the index file's read slot, then the blob
  // file's (with blob fields and an open blob file). Does nothing (false)
  // while a read lock of either kind, the user table lock, the transaction
  // lock or the internal write lock is held, or on an exclusive,
  // read-only-attribute or remote table. Returns the change detection's
  // result. Raises TESSEL_LOCKTIMEOUT when a slot cannot be had (nothing
  // held then).
  bool ReadLockTable();
  // Releases the blob slot (if taken), then the index slot. Does nothing
  // when not held. Raises TESSEL_UNLOCKFAILED when a release is refused
  // (the lock is cleared all the same).
  void ReadUnlockTable();
  bool ReadLocked() const { return readLocked_; }

  // Takes the internal write lock of one update: the data write byte
  // (skipped while the transaction lock holds it), the index write region,
  // the blob write region (with blob fields and an open blob file). Does
  // nothing (false) when held already, or on an exclusive,
  // read-only-attribute or remote table. Returns the change detection's
  // result, or false inside a transaction (whose lock already keeps other
  // writers out). Raises TESSEL_LOCKTIMEOUT when a region cannot be had;
  // the regions taken by this call are released first.
  bool WriteLockTable();
  // Releases in reverse order: blob write region, index write region, data
  // write byte (not the one the transaction lock holds). Does nothing when
  // not held. Raises TESSEL_LOCKTIMEOUT when a release is refused (the lock
  // is cleared all the same).
  void WriteUnlockTable();
  bool WriteLocked() const { return writeLocked_; }

  // Takes the transaction lock: on a local, non-exclusive table the data
  // write byte (retried; TESSEL_LOCKTIMEOUT when not obtained). Does nothing
  // (false) when held already. Remembers whether the user table lock is
  // held, and returns the change detection's result (local, non-exclusive
  // tables; false otherwise).
  bool TransactionWriteLockTable();
  // Releases the data write byte (TESSEL_LOCKTIMEOUT when refused, after
  // the steps below) and clears the lock; then, unless the table is
  // exclusive: without the user table lock, releases the deferred records;
  // with it, releases it if it was taken during the transaction. Does
  // nothing when not held.
  void TransactionWriteUnlockTable();
  bool TransactionLocked() const { return transactionLocked_; }
  bool TableLockedAtTransactionStart() const { return wasTableLocked_; }

  // --- Semaphores -----------------------------------------------------------

  // Semaphore n, independent of every other lock and of transactions: false
  // for n outside 1..1024; otherwise the semaphore's region under the
  // session's retry rule (false when it gives up). Exclusive and
  // read-only-attribute tables succeed without touching the file. Never
  // raise.
  bool UserLockSemaphore(int32_t n);
  bool UserUnlockSemaphore(int32_t n);

  // --- Record bitmaps -------------------------------------------------------

  // Held records. Add marks n held and not deferred; Remove forgets both.
  // Record numbers below 1 are ignored (Check answers false). Neither
  // touches a region.
  void AddRecordWriteLock(int32_t n);
  void RemoveRecordWriteLock(int32_t n);
  bool CheckForRecordWriteLock(int32_t n) const;
  bool CheckForDeferredRecordUnlock(int32_t n) const;
  // Records a cursor of this table object edits; kept by the cursors (a
  // second cursor locking a record found here fails with
  // TESSEL_RECLOCKFAILED).
  void AddCursorRecordWriteLock(int32_t n);
  void RemoveCursorRecordWriteLock(int32_t n);
  bool CheckForCursorRecordWriteLock(int32_t n) const;
  bool HasCursorRecordWriteLocks() const { return !cursorRecords_->IsEmpty(); }
  void ClearCursorRecordWriteLocks() { cursorRecords_->ClearBits(); }

  const TRecordsBitmap& HeldRecords() const { return *heldRecords_; }
  const TRecordsBitmap& CursorRecords() const { return *cursorRecords_; }
  const TRecordsBitmap& DeferredRecords() const { return *deferredRecords_; }

  // --- Closing --------------------------------------------------------------

  // The close path: releases the user table lock (not deferred), every held
  // record (not deferred), the cursor records, the user and internal read
  // locks, the internal write lock and the transaction lock. Afterwards no
  // region is held but semaphores, and every flag and bitmap is clear.
  // Tries every step, then raises the first failure.
  void ReleaseAll();

 private:
  struct TReadSlots {
    int32_t index = 0;
    int32_t blob = 0;
  };

  [[noreturn]] void Raise(uint16_t code) const;
  // Exclusive or read-only by attribute: no region is ever touched.
  bool Untouchable() const;
  // The blob file takes part in table-wide locks.
  bool BlobInUse() const;
  // Tries `attempt` under the session's retry rule; false when it gives up
  // (at once when `file` is not open).
  template <typename TAttempt>
  bool RetryUserLock(TFileHandler* file, TAttempt attempt);
  // The data write byte for an update or a transaction; false when it
  // gives up. Held together with the index file's write region, it belongs
  // to another writer's update, which ends soon: waited for by the
  // file-level retry. Held alone, it belongs to a transaction another user
  // keeps open for as long as that user likes: waited for under the
  // session's retry rule, as the user locks are.
  bool TakeDataWriteByte();
  // Takes the read slots (TESSEL_LOCKTIMEOUT, nothing held on failure).
  void TakeReadSlots(TReadSlots& slots);
  // Releases and forgets the slots; false when a release was refused.
  bool ReleaseReadSlots(TReadSlots& slots);
  // The change detection of a read lock just taken (`held`, `slots`); when
  // it raises, the lock is released again before the error passes on.
  bool DetectChangesUnderReadLock(bool& held, TReadSlots& slots);
  // Releases the table region and clears the lock; raises
  // TESSEL_UNLOCKFAILED when refused.
  void ReleaseTableLock();
  // Releases record n's region (local tables) and forgets it; raises
  // TESSEL_UNLOCKFAILED when refused.
  void ReleaseRecord(int32_t n);
  // Grows the three bitmaps to cover record n.
  void CoverRecord(int32_t n);

  TTableLockHost& host_;
  TFileHandler* data_;
  TFileHandler* index_;
  TFileHandler* blob_;

  bool tableLocked_ = false;
  bool deferredTableUnlock_ = false;
  bool readLocked_ = false;
  TReadSlots readSlots_;
  bool userReadLocked_ = false;
  TReadSlots userReadSlots_;
  bool writeLocked_ = false;
  bool writeDataByte_ = false;  // the write lock took the data write byte
  bool writeBlob_ = false;      // the write lock took the blob write region
  bool transactionLocked_ = false;
  bool transactionDataByte_ = false;  // the transaction lock holds the data write byte
  bool wasTableLocked_ = false;

  TPooledRecordsBitmap heldRecords_;
  TPooledRecordsBitmap cursorRecords_;
  TPooledRecordsBitmap deferredRecords_;
};

}  // namespace tessel
