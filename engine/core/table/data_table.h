// The shared open-table object: one per table name and in-memory flag in a
// database, shared by every cursor of the session that opens the table.
// It owns the table's data, index and blob file objects, the lock state of
// the multi-process protocol (table_locks.h), the record cache (through its
// data file) and the change detection that keeps that cache honest.
//
// States: created closed by its database -> OpenTable (use count 1, files
// open) -> further opens count up -> CloseTable counts down; at 0 (and no
// transaction) the files close. CreateTable leaves the table open with use
// count 1.
//
// Change detection: every file header carries a change stamp that each
// header write increments. A process that changed a file writes its header
// before releasing its write lock; a process that takes a table lock first
// compares the stamps on disk with the ones it kept and discards every
// cached buffer of a file whose stamp moved (PerformChangeDetection, run by
// the read and write locks). Tables open exclusively take no locks and
// never look.
//
// The index file (index_file.h) is created with the table and the
// table's indexes, opened with it (created anew when
// missing, which sets index-was-missing: its indexes must be rebuilt),
// flushed (pages, then header) and closed with it, checked first by change
// detection, and carried in the table image up to the size its header
// gives. Whether the table has a primary index, which decides whether
// deleted records are reused, comes from the index header.
//
// The blob file (blob_file.h) exists only for tables with blob fields: it
// is created with the table's blob block size, opened, flushed, checked for
// changes and closed with the table, and carried in the table image.
//
// Threads: used by the one thread that uses its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/short_string.h"
#include "engine/core/blob/blob_file.h"
#include "engine/core/table/data_file.h"
#include "engine/core/table/journal.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/core/table/table_locks.h"
#include "engine/support/file_handler.h"

namespace tessel {

class TDataDirectory;
class TDataSession;

inline constexpr const char* INDEX_FILE_EXTENSION = ".IDX";
inline constexpr const char* BLOB_FILE_EXTENSION = ".BLB";
inline constexpr const char* DATA_BACKUP_EXTENSION = ".DBK";
inline constexpr const char* INDEX_BACKUP_EXTENSION = ".IBK";
inline constexpr const char* BLOB_BACKUP_EXTENSION = ".BBK";

// `name` with `newExtension`: the extension replaced when the trimmed name
// ends in `oldExtension` (ignoring case), appended otherwise.
std::string EnsureFileExt(const std::string& name, const std::string& oldExtension,
                          const std::string& newExtension);

class TDataTable : public TTableLockHost {
 public:
  // A closed table of `directory`, which must outlive it.
  explicit TDataTable(TDataDirectory& directory);
  // Closes the files without flushing; never raises.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // --- Identity and settings ---------------------------------------------------

  TDataDirectory& Directory() const { return directory_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = ClampString(name, FILE_NAME_MAX); }
  void SetTableName(const std::string& name) { SetName(name); }
  // The database context of this table's errors.
  std::string DatabaseName() const;
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value) { inMemory_ = value; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool NoLock() const { return noLock_; }
  bool IsTemporary() const { return temporary_; }
  void SetIsTemporary(bool value) { temporary_ = value; }
  bool IsOpen() const { return open_; }
  bool IndexWasMissing() const { return indexWasMissing_; }
  // Whether the index file was missing and this open, which may not create
  // files, keeps the rebuilt index in memory only: the table is then
  // read-only and takes no locks.
  bool IndexInMemoryOnly() const { return indexInMemoryOnly_; }
  // An open that reads only: a missing index file is rebuilt in memory
  // instead of on disk, so the open creates and changes no file. Set before
  // the first OpenTable; it does not make the table read-only otherwise.
  void SetOpenWithoutCreating(bool value) { openWithoutCreating_ = value; }
  bool HeaderWritten() const { return headerWritten_; }
  void SetHeaderWritten(bool value) { headerWritten_ = value; }

  uint16_t UseCount() const { return useCount_; }
  uint16_t ClientUseCount() const { return clientUseCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void IncClientUseCount() { ++clientUseCount_; }
  void DecClientUseCount() {
    if (clientUseCount_ > 0) --clientUseCount_;
  }

  // Whether the table has a primary index (the index header's no-primary-
  // index flag is clear; decides whether deleted records are reused), and
  // its secondary index count. SetHasPrimaryIndex sets that flag directly:
  // a hook for tests of record reuse and sorting.
  bool HasPrimaryIndex() const;
  void SetHasPrimaryIndex(bool value);
  int32_t SecondaryIndexCount() const;

  bool GetTransactionInProgress() const { return transactionInProgress_; }
  // Whether a transaction holds the table's write lock (the cache then
  // grows instead of writing to make room).
  bool TransactionLocked() const { return transactionInProgress_ || locks_.TransactionLocked(); }

  // --- Transactions (transactions.cpp) -----------------------------------------
  //
  //   not in transaction --StartTransaction--> in transaction (the data
  //   file's write byte held, every change kept in the caches)
  //   --BeginCommitTransaction--> full write lock --CommitTransaction-->
  //   everything written --EndCommitTransaction--> locks released, deferred
  //   record unlocks done, not in transaction;
  //   in transaction --RollbackTransaction--> caches dropped, headers
  //   re-read, locks released, not in transaction.
  //
  // A read-only table never takes part; an exclusive table takes no locks.
  // While in transaction FlushBuffers only moves the change stamps in
  // memory, the record cache grows instead of writing, record unlocks are
  // deferred, and the table stays open when its last cursor closes.

  // Nothing for a read-only table or one in a transaction already. An
  // exclusive table flushes its buffers first. Marks the table in
  // transaction, clears the header-written flag and takes the transaction
  // write lock, whose change detection makes the transaction start from
  // the disk's state. TESSEL_LOCKTIMEOUT (10249) when the lock is not
  // obtained; the table is out of transaction again then.
  void StartTransaction();
  // Takes the full write lock (the index and blob write regions beside the
  // data write byte the transaction holds); nothing outside a transaction.
  void BeginCommitTransaction();
  // Writes every changed record, page, block and header (the caches
  // adjusted when `adjust`; the operating system's buffers flushed too with
  // `forceFlush`); nothing outside a transaction. File errors pass on.
  void CommitTransaction(bool adjust, bool forceFlush);
  // Releases the full write lock. With `endTransaction` also the
  // transaction lock, with the deferred record unlocks (or the user table
  // lock taken during the transaction), and the table leaves the
  // transaction; without, the deferred unlocks are done and the
  // transaction goes on. Tries every release, then raises the first
  // failure.
  void EndCommitTransaction(bool endTransaction);
  // Drops every cached record, page and block, re-reads the headers and
  // releases the locks as EndCommitTransaction does; nothing outside a
  // transaction. Tries every step, then raises the first failure.
  void RollbackTransaction();

  // --- Open, close, create, delete, rename ---------------------------------------

  // The three file names: the database path and the table name, with the
  // extensions ".DAT", ".IDX" and ".BLB"; the files' in-memory, exclusive
  // and temporary flags follow the table's.
  void AssignTableParams();
  // Counts one more user; the first opens the data file (12035, 8961 and
  // the file layer's errors), then the index file. A missing index file is
  // created anew (setting index-was-missing) and its record index ("Sys
  // Deleted") and active record count are rebuilt from the records, under
  // the write lock; the lost file's other indexes cannot be known and the
  // table has none. When the open may not create files (see
  // SetOpenWithoutCreating) or the directory refuses the new file, the
  // rebuilt index lives in memory for this open only. Read-only is set when
  // the file layer opened a file for reading only. On failure the table is
  // closed with force and the error passes on.
  void OpenTable();
  // Enters the "Sys Deleted" key of every physical record (active or free)
  // into the empty index and sets the active record count from them; the
  // table has no primary index afterwards. REQUIRES: the write lock, or
  // no other user of the index file.
  void RebuildMissingIndex();
  // Counts one user less; the last closes the table unless a transaction
  // is in progress: an exclusive, writable table is flushed first (only
  // discarded when `force` is set on a temporary table), the locks are
  // released and the files closed. The files are closed also when the flush
  // fails; the error then passes on.
  void CloseTable(bool force);
  // Validates `definition` (errors as ValidateTableDefinition) and creates
  // the table's files with it: the data file, the index file with the
  // primary index (none when it has no key fields) and then the secondary
  // indexes in order, and the blob file when there are blob fields. The
  // table is open with use count 1 afterwards. On failure the table is
  // closed again and the files this call created are deleted; a
  // definition that fails validation creates none.
  void CreateTable(const TTableDefinition& definition);
  // Deletes the data and index files and the blob file when it exists.
  // REQUIRES: the table is closed. The file layer's errors pass on (11010
  // for a missing data or index file).
  void DeleteTable();
  // Renames the table's files to `newName` (the database path is put before
  // a name without a directory unless the table is in memory); with
  // `backup` to the backup extensions, replacing older backups. Missing
  // files are skipped. REQUIRES: the table is closed.
  void RenameTable(const std::string& newName, bool backup);
  // Clears the headers of all files (each file cut back to its header and
  // definitions) and discards every cached buffer.
  void EmptyTable();

  // --- Files and header values -----------------------------------------------------

  TDataFile& DataFile() { return *dataFile_; }
  const TDataFile& DataFile() const { return *dataFile_; }
  // The ".IDX" file.
  TIndexFile& IndexFile() { return *indexFile_; }
  const TIndexFile& IndexFile() const { return *indexFile_; }
  // The ".BLB" file; open only while the table has blob fields.
  TBlobFile& BlobFile() { return *blobFile_; }
  const TBlobFile& BlobFile() const { return *blobFile_; }

  uint16_t GetFieldCount() const { return dataFile_->GetFieldCount(); }
  uint16_t GetBlobFieldCount() const { return dataFile_->GetBlobFieldCount(); }
  uint16_t GetRecordSize() const { return dataFile_->GetRecordSize(); }
  uint32_t GetBlobBlockSize() const { return dataFile_->GetBlobBlockSize(); }
  uint16_t GetLanguageID() const { return dataFile_->GetLanguageID(); }
  uint16_t GetSortID() const { return dataFile_->GetSortID(); }
  uint16_t GetUserMajorVersion() const { return dataFile_->GetUserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return dataFile_->GetUserMinorVersion(); }
  std::string GetVersionNum() const { return dataFile_->GetVersionNum(); }
  std::string GetDescription() const { return dataFile_->GetDescription(); }
  std::string GetPassword() const { return dataFile_->GetPassword(); }
  bool GetEncrypted() const { return dataFile_->GetEncrypted(); }
  double GetLastUpdated() const { return dataFile_->GetLastUpdated(); }
  int32_t GetLastRecordID() const { return dataFile_->GetLastRecordID(); }
  int32_t GetPhysicalRecordsUsed() const { return dataFile_->GetPhysicalRecordsUsed(); }
  int32_t GetNextRecordNumber() const { return dataFile_->GetNextRecordNumber(); }
  int64_t GetFileSize() const { return dataFile_->GetFileSize(); }
  void GetDataHeader(TDataHeader& header) const { dataFile_->GetHeader(header); }
  void CheckHeader() { dataFile_->CheckHeader(); }
  void UpdateHeader(const std::string& password, const std::string& description,
                    uint16_t userMajor, uint16_t userMinor, int32_t lastAutoInc) {
    dataFile_->UpdateHeader(password, description, userMajor, userMinor, lastAutoInc);
  }
  bool GetFieldDefinitionByPos(int32_t position, TFieldDefinition& field) const {
    return dataFile_->GetFieldDefinitionByPos(position, field);
  }
  bool GetFieldDefinitionByNumber(int32_t number, TFieldDefinition& field) const {
    return dataFile_->GetFieldDefinitionByNumber(number, field);
  }
  bool GetFieldDefinitionByName(const std::string& name, TFieldDefinition& field) const {
    return dataFile_->GetFieldDefinitionByName(name, field);
  }
  int32_t GetFieldNumber(const std::string& name) const { return dataFile_->GetFieldNumber(name); }
  bool UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& field) {
    return dataFile_->UpdateFieldDefinitionByPos(position, field);
  }
  int32_t GetNextFreeRecordID() { return dataFile_->GetNextFreeRecordID(); }
  void SetNextFreeRecordID(int32_t id) { dataFile_->SetNextFreeRecordID(id); }
  int32_t GetNextFreeBlobSignature() { return dataFile_->GetNextFreeBlobSignature(); }
  int32_t GetNextFreeRecordNumber() const { return dataFile_->GetNextFreeRecordNumber(); }
  bool GetNextFreeRecord(TRecordCursorHooks* cursor, TRecord*& record) {
    return dataFile_->GetNextFreeRecord(cursor, record);
  }
  void SetNextFreeRecord(TRecord* record) { dataFile_->SetNextFreeRecord(record); }

  // --- Records and buffers ----------------------------------------------------------

  // Forward to the data file (data_file.h).
  bool GetRecord(TRecordCursorHooks* cursor, int32_t recordNumber, bool readAhead,
                 bool navigating, uint8_t direction, TRecord*& record) {
    return dataFile_->GetRecord(cursor, recordNumber, readAhead, navigating, direction, record);
  }
  void AppendRecord(TRecord*& record) { dataFile_->AppendRecord(record); }
  void PutRecord(TRecord* record) { dataFile_->PutRecord(record); }

  // Writes what is changed: nothing on a read-only table; inside a
  // transaction only the stamps of the force-flagged files are incremented
  // in memory; otherwise the data file's changed records, its header (when
  // changed or `forceData`) and its field definitions (when changed), with
  // an operating-system flush when anything was written and `forceOS` or
  // the session's forced flushes ask for it, and the cache adjusted when
  // `adjust`; then the same for the index file (and the blob file).
  void FlushBuffers(bool adjust, bool forceData, bool forceIndex, bool forceBlob, bool forceOS);
  // Increments the flagged files' change stamps in memory.
  void UpdateHeaderStamps(bool data, bool index, bool blob);
  // Discards every cached buffer (changed ones are lost); re-applies the
  // cache targets when `adjust`; re-reads the headers when `reread`.
  void FreeBuffers(bool adjust, bool reread);
  // Flushes the files' operating-system buffers, unless the table is
  // read-only or the session's forced flushes have done so already.
  void FlushOSBuffers();
  // Compares the stamps on disk with the kept ones and discards the
  // buffers of a file that changed: a changed index file discards index
  // pages and data records (the data header is re-read), a changed data
  // file its records, a changed blob file its blocks. Returns whether
  // anything changed; always false for a table open exclusively.
  bool PerformChangeDetection() override;
  int32_t GetLastDataUpdateStamp() const { return dataFile_->GetLastUpdateStamp(); }
  // The index file's kept stamp; 0 while it is not open.
  int32_t GetLastIndexUpdateStamp() const;
  // The blob file's kept stamp; 0 while it is not open.
  int32_t GetLastBlobUpdateStamp() const {
    return blobFile_->IsOpen() ? blobFile_->GetLastUpdateStamp() : 0;
  }

  uint32_t GetDataRecordCacheHits() const { return dataFile_->CacheStats().Hits; }
  uint32_t GetDataRecordCacheMisses() const { return dataFile_->CacheStats().Misses; }
  uint32_t GetDataRecordReads() const { return dataFile_->CacheStats().Reads; }
  uint32_t GetDataRecordWrites() const { return dataFile_->CacheStats().Writes; }

  // Sorts the records in place (TDataFile::SortRecordBuffers). 10253 unless
  // the table is open exclusively; a table with a primary or secondary
  // index is left as it is.
  void SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields, bool caseInsensitive,
                         bool unique, void* userData, bool hasGroup, TSortRecordCallback group,
                         bool hasAverage, TSortRecordCallback average, bool hasHaving,
                         TSortRecordCallback having, int32_t greatestCount);

  // --- Table image (table_image.cpp) ------------------------------------------------
  //
  // | PART | SIZE | CONTENT |
  // |---|---|---|
  // | 1 | 4 | data file size D, 32-bit signed (header, definitions, records) |
  // | 2 | D | the data file from offset 0 |
  // | 3 | 4 | index file size I |
  // | 4 | I | the index file from offset 0 |
  // | 5 | 4 | blob file size B (only with blob fields) |
  // | 6 | B | the blob file (only with blob fields) |

  // Flushes the table, takes the read lock and the files' handle locks and
  // builds the image of the three files. The handle locks are held until
  // EndBufferLoad.
  void BeginBufferLoad();
  // Copies up to `length` image bytes from `offset` (fewer at the end);
  // returns the number copied.
  int32_t LoadFromBuffer(void* destination, int32_t offset, int32_t length) const;
  // Frees the image and releases the locks.
  void EndBufferLoad();
  // Takes the write lock and the files' handle locks and starts an empty
  // image.
  void BeginBufferSave();
  // Stores `length` bytes at `offset` of the image, growing it (a gap is
  // zero-filled); a zero length resizes the image to `offset`. Returns the
  // number of bytes taken.
  int32_t SaveToBuffer(const void* source, int32_t offset, int32_t length);
  // An empty image empties the table (headers cleared and written). Any
  // other image is checked first (8961 for sizes that do not fit the
  // image or a data part that is no table, 12035 for another version;
  // nothing is written then), then written back over the files, each cut
  // to its part's size; the buffers are discarded, the header and field
  // definitions re-read, and the header written with a stamp no other
  // process has kept, so every other user discards its caches. The locks
  // are released and the image freed in every case.
  void EndBufferSave();
  // Bytes in the image.
  int32_t GetBufferSize() const { return static_cast<int32_t>(imageSize_); }

  // --- Locks (table_locks.h) ---------------------------------------------------------

  TTableLocks& Locks() { return locks_; }
  bool ReadLockTable() { return locks_.ReadLockTable(); }
  void ReadUnlockTable() { locks_.ReadUnlockTable(); }
  bool ReadLocked() const { return locks_.ReadLocked(); }
  bool WriteLockTable() { return locks_.WriteLockTable(); }
  void WriteUnlockTable() { locks_.WriteUnlockTable(); }
  bool UserWriteLockRecord(int32_t n) { return locks_.UserWriteLockRecord(n); }
  void UserWriteUnlockRecord(int32_t n) { locks_.UserWriteUnlockRecord(n); }
  bool UserWriteLockTable() { return locks_.UserWriteLockTable(); }
  void UserWriteUnlockTable() { locks_.UserWriteUnlockTable(); }
  bool UserReadLockTable() { return locks_.UserReadLockTable(); }
  void UserReadUnlockTable() { locks_.UserReadUnlockTable(); }
  bool TransactionWriteLockTable() { return locks_.TransactionWriteLockTable(); }
  void TransactionWriteUnlockTable() { locks_.TransactionWriteUnlockTable(); }
  bool UserLockSemaphore(int32_t n) { return locks_.UserLockSemaphore(n); }
  bool UserUnlockSemaphore(int32_t n) { return locks_.UserUnlockSemaphore(n); }
  bool TableIsLocked() const { return locks_.TableIsLocked(); }
  bool RecordIsLocked(int32_t n) { return locks_.RecordIsLocked(n); }

  // --- Commit journal (journal.h) ------------------------------------------------------
  //
  // Every table on disk that is not temporary has one while it is open. The
  // file objects call JournalWrite before each write in place and
  // JournalWriteFailed when one fails. A commit ends at the release of the
  // write lock, or at the end of a flush made without it (a table open
  // exclusively); a commit with a failed write is rolled back then instead,
  // and the caches dropped. Change detection rolls back what a dead writer
  // left before it compares any stamp.

  // Returns true when the journal took the write over (it writes it later).
  bool JournalWrite(TJournalFile file, TFileHandler& handler, int64_t offset, const void* bytes,
                    int32_t count) {
    // In-memory files (a rebuilt index kept for one open) do not outlive
    // the process, so they need no journal.
    if (journal_ == nullptr || handler.InMemory() ||
        (!journal_->Active() && Session().Durability() == duOff)) {
      return false;
    }
    if (!journal_->IsOpen() && !AnnounceJournal()) return false;
    return journal_->BeforeWrite(Session().Durability(), file, handler, offset, count, bytes);
  }
  void JournalWriteFailed() {
    if (journal_ != nullptr) journal_->MarkFailed();
  }
  // Writes through `handler` (one of the table's files), journalled.
  void JournaledWriteAt(TJournalFile file, TFileHandler& handler, int64_t offset,
                        const void* buffer, int32_t count) {
    if (JournalWrite(file, handler, offset, buffer, count)) return;
    try {
      handler.TFileHandler::WriteAt(offset, buffer, count);
    } catch (...) {
      JournalWriteFailed();
      throw;
    }
  }
  // The journal while the table is open (null for in-memory and temporary
  // tables).
  TJournal* Journal() { return journal_.get(); }
  // Completes the journal's active commit, or rolls it back when one of its
  // writes failed (the caches are dropped then and the headers re-read).
  void EndJournalCommit();
  // Called before one of the files is cut back to its header. The journal
  // saves old bytes only up to each file's size at the start of a commit
  // and cannot undo a cut, so a commit must not span one: what was written
  // so far is completed (or rolled back when a write failed) first, and
  // the writes after the cut begin a commit of their own on the shorter
  // file. On a table open exclusively a commit runs from one flush to the
  // next and may well have begun with pages the caches gave up.
  void EndCommitBeforeCut() { EndJournalCommit(); }

  // --- What the lock state asks of its table ------------------------------------------

  const TDataSession& Session() const override;
  std::string TableName() const override { return name_; }
  std::string TableDirectory() const override { return DatabaseName(); }
  bool IsExclusive() const override { return exclusive_; }
  bool IsReadOnlyByAttribute() const override { return readOnlyAttribute_ || noLock_; }
  bool IsRemote() const override;
  bool HasBlobFields() const override;
  bool InTransaction() const override { return transactionInProgress_; }
  void BeforeWriteUnlock() override { EndJournalCommit(); }

 private:
  // Closes every file that is open; raises the first failure after trying
  // them all.
  void CloseFiles();
  // Opens the ".IDX" file; a missing one is created with a fresh header
  // and no primary index, and index-was-missing is set.
  void OpenIndexFile();
  // The rebuild of a missing index at the open: under the write lock and
  // flushed for an index on disk, in memory only otherwise.
  void RebuildIndexAtOpen();
  // Stores the full-text definition of a new table in slot 32, and its
  // parameters when it has any of its own.
  void StoreTextIndexDefinition(const TTableDefinition& definition);
  // Releases the handle locks and the table lock of an image operation.
  void ReleaseImageLocks();
  // Makes the journal of an on-disk table and rolls back what a dead writer
  // left, before any file of the table is read.
  void OpenJournal();
  // Rolls the journal's active commit back and drops the caches; failures
  // are left to the next lock's recovery.
  void RollbackJournalCommit();
  // The first journalled write makes the journal file when there is none
  // and, before anything else is written, moves the data file's stamp: a
  // process that found no journal looks for one only when the stamps
  // moved, and this makes them move before the first commit that could
  // need a rollback.
  // False when the journal file cannot be made (a directory that takes no
  // new files): the table then writes without a journal, as at duOff,
  // rather than failing every commit.
  bool AnnounceJournal();
  // Rolls back what a dead writer left when the journal file is known, or
  // when it appeared since the open; drops the caches then. Whether it did.
  bool RecoverJournal(bool lookForNew);
  // Change detection's comparison of the three stamps (PerformChangeDetection).
  bool CompareStamps();
  // Deletes the ".JNL" file of the (closed) table when there is one.
  void RemoveJournalFile();
  // FlushBuffers' writes outside a transaction.
  void WriteBuffers(bool adjust, bool forceData, bool forceIndex, bool forceBlob, bool forceOS);

  TDataDirectory& directory_;
  uint16_t useCount_ = 0;
  uint16_t clientUseCount_ = 0;
  std::string name_;
  bool open_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  // The file layer reported a file that cannot be locked; such a table is
  // read-only and takes no locks. This file layer locks every file it
  // opens, so it never does.
  bool noLock_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  std::unique_ptr<TDataFile> dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  std::unique_ptr<TJournal> journal_;
  bool indexWasMissing_ = false;
  bool indexInMemoryOnly_ = false;
  bool openWithoutCreating_ = false;
  // Read-only as asked before the files were opened.
  bool readOnlyAsked_ = false;
  // The lock state: the files' read-only attribute, then everything
  // table_locks.h keeps.
  bool readOnlyAttribute_ = false;
  TTableLocks locks_;
  bool transactionInProgress_ = false;

  // Buffer-load state of the table image.
  enum TImageState : uint8_t { imNone, imLoading, imSaving };
  TImageState imageState_ = imNone;
  std::vector<uint8_t> image_;
  size_t imageSize_ = 0;
  bool imageReadLocked_ = false;
  bool imageWriteLocked_ = false;
  std::vector<std::unique_ptr<TFileHandlerGuard>> imageGuards_;

  bool headerWritten_ = false;
};

// The table's own read lock for one operation, taken only when nobody holds
// it yet. Construction takes it (Changed() tells whether its change detection
// discarded caches); Release() gives it back and raises a failed unlock; a
// lock still owned at destruction is given back quietly, because then an
// error of the operation is already on its way.
class TOwnReadLock {
 public:
  explicit TOwnReadLock(TDataTable& table) : table_(table) {
    const bool wasLocked = table.ReadLocked();
    changed_ = table.ReadLockTable();
    owned_ = !wasLocked && table.ReadLocked();
  }
  ~TOwnReadLock() {
    if (!owned_ || !table_.ReadLocked()) return;
    try {
      table_.ReadUnlockTable();
    } catch (...) {
      // The operation's own error is the one to report.
    }
  }
  TOwnReadLock(const TOwnReadLock&) = delete;
  TOwnReadLock& operator=(const TOwnReadLock&) = delete;

  bool Changed() const { return changed_; }
  void Release() {
    const bool release = owned_ && table_.ReadLocked();
    owned_ = false;
    if (release) table_.ReadUnlockTable();
  }

 private:
  TDataTable& table_;
  bool changed_ = false;
  bool owned_ = false;
};

}  // namespace tessel
