// The cursor (`TDataCursor`): one client's view of one table.
//
// A cursor opens a table through its database, checks the files on the
// table's first opening, holds the table's password check, copies the field
// definitions into a field list of its own, and keeps a position in
// physical record order or in the order of one index, a current record
// image, bookmarks, an optional key range and (later) filters. Every read a
// dataset component asks for goes through it.
//
// Position states:
//   before the first record   beginning flag set, end flag clear
//   on a record               both clear; the current physical record number
//                             and the logical record number (its place in
//                             the navigation order and range, 1-based) are
//                             set
//   after the last record     end flag set, beginning flag clear
//   no record at all          both set (empty table, empty range); record
//                             numbers 0
//
// Physical order (index position 255, or 0 on a table without a primary
// index): ascending physical record numbers restricted to the visible
// records, a bitmap over the physical records (`FilterBitmap`) that holds
// the active records passing the range and the filters. Its set-bit count
// is the visible count; the logical number of a record is the number of
// visible records up to and including it.
//
// Index order: the keys of the current index, from its B-tree, bounded by
// the range when one is active (index_search.cpp).
//
// Change detection. The cursor keeps its own copy of the three change
// stamps (data, index, blob) of its table. Every read operation runs in a
// bracket: CheckForChangeDetection at its start and ReadUnlockTable at its
// end. Without strict change detection the bracket compares only the
// in-memory stamps of the table with the cursor's copy (another cursor of
// this process wrote); the disk headers are checked lazily, when the record
// cache or the page cache must read from disk and asks the cursor for the
// table's read lock (TRecordCursorHooks::ReadLockTable). With strict change
// detection the bracket takes the read lock at once and holds it
// throughout. Whenever a change is seen, the cursor takes over the table's
// stamps, rebuilds its range and visible-records bitmap and returns to its
// bookmark (the nearest record when that one is gone), keeping a position
// before the first or after the last record as it was. No read lock
// outlives one operation.
//
// Record buffers exchanged with the cursor are `GetRecordBufferSize()`
// bytes: the stored record image (table_definition.h) followed by the
// computed fields. In the buffers of the record-block operations bytes 0-4
// carry a result instead of the status and record number: status 0 read,
// 1 gone (bytes 1-4 hold 8708), 2 failed (bytes 1-4 hold the error code).
//
// Bookmarks: 4 bytes in physical order (the physical record number); in
// index order the current key entry (key, then the record number).
//
// Full-text index: an open cursor holds the table's full-text index over
// its own field list (the text-indexed fields of slot 32) and its own cached
// copy of the parameters: read from the index file at the first use, kept
// for the cursor's life, written back by CloseCursor when changed, and
// forgotten then, so that a cursor opened afterwards reads what was written.
// Expressions evaluated with the cursor as their owner find this index for
// TEXTSEARCH and TEXTOCCURS (ResolveTextIndex).
//
// Errors: engine failures are raised as ETesselEngineError naming the
// table and its database. Navigation results that are not failures
// (beginning, end, no current record, record not found) are returned as
// codes: TESSEL_BOF 8705, TESSEL_EOF 8706, TESSEL_NOCURRREC 8709,
// TESSEL_RECNOTFOUND 8710.
//
// Threads: a cursor is used by the one thread that uses its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/blob/blob_buffer.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/filter/filter.h"
#include "engine/core/table/data_file.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/record_cursor_hooks.h"
#include "engine/core/text/text_index.h"
#include "engine/support/key_compare.h"
#include "engine/support/language.h"
#include "engine/support/records_bitmap.h"

namespace tessel {

class TDataDirectory;
class TDataSession;
class TDataTable;
struct TTableDefinition;
class TExpToken;
class TIndexFile;
class TCursorTextHost;
class TCursorTextParams;
class TEditLocks;
class TRemoteCursor;
struct TRemoteTableDescription;

// The full-text index of an open cursor with its host and parameter
// storage (cursor_text_index.cpp).
struct TCursorTextIndex;
struct TCursorTextIndexDeleter {
  void operator()(TCursorTextIndex* text) const;
};

// Asked for the password of an encrypted table whose password the session
// does not know; answers whether to try again (the callee may have added
// passwords to the session).
using TPasswordCallback = bool (*)(void* userData);

// Index positions: 0 the primary index, 1-30 secondary indexes, 31 and 32
// the internal indexes, 255 physical order.
inline constexpr uint8_t PRIMARY_INDEX_POS = 0;
inline constexpr uint8_t PHYSICAL_ORDER_POS = 255;
// Bytes of a range key buffer.
// Bytes of a range key buffer: room for the largest key, which has 522
// bytes of fields and the 4-byte identifier of a non-unique index.
inline constexpr size_t RANGE_KEY_BUFFER_SIZE = 526;
// Bytes of a physical-order bookmark.
inline constexpr int32_t PHYSICAL_BOOKMARK_SIZE = 4;
// Most fields of a cursor's field list.
inline constexpr int32_t MAX_CURSOR_FIELDS = 1024;
// Most characters of a field's source name.
inline constexpr size_t SOURCE_NAME_MAX = 100;

// Result statuses in byte 0 of a record-block buffer.
inline constexpr uint8_t BLOCK_RECORD_READ = 0;
inline constexpr uint8_t BLOCK_RECORD_GONE = 1;
inline constexpr uint8_t BLOCK_RECORD_FAILED = 2;

class TDataCursor : public TRecordCursorHooks {
 public:
  // A closed cursor of `database`, which must outlive it. On a remote
  // database the cursor is made on the server at once (unless
  // `noRequest`) and every operation below that the protocol carries is
  // forwarded to it; the others raise TESSEL_REMOTEINVREQUEST naming the
  // operation, so nothing of a remote session ever reaches local files.
  explicit TDataCursor(TDataDirectory& database, bool noRequest = false);
  // An open cursor that wraps `remote`, a cursor the server made already
  // (a statement's result, TRemoteStatement::TakeResult): its fields,
  // record buffer size, position and records are the remote cursor's, and
  // every operation forwards to it as for a cursor opened by name.
  // `database` must be the remote database the cursor belongs to. Closing
  // the wrapper frees the remote cursor.
  TDataCursor(TDataDirectory& database, std::unique_ptr<TRemoteCursor> remote);
  // Closes with force; never raises.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // --- Life (data_cursor.cpp) ----------------------------------------------

  TDataDirectory& Database() const { return database_; }
  // Whether the cursor forwards to a server, and its delegate there (null
  // for a local cursor).
  bool GetIsRemote() const { return remote_ != nullptr; }
  TRemoteCursor* RemoteCursor() const { return remote_.get(); }
  // The open table. REQUIRES: open.
  TDataTable& Table() const { return *table_; }
  bool IsOpen() const { return open_; }

  // Options, changed only while closed (else 10031): the name is stored
  // without path and extension.
  void SetTableName(const std::string& name);
  const std::string& TableName() const { return tableName_; }
  void SetExclusive(bool value);
  bool Exclusive() const { return exclusive_; }
  void SetOverrideExclusive(bool value);
  bool OverrideExclusive() const { return overrideExclusive_; }
  void SetReadOnly(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetInMemory(bool value);
  bool InMemory() const { return inMemory_; }
  void SetIsTemporary(bool value);
  bool IsTemporary() const { return temporary_; }
  void SetIsSourceTable(bool value);
  bool IsSourceTable() const { return sourceTable_; }
  // Allowed at any time.
  void SetIsResultSet(bool value) { resultSet_ = value; }
  bool IsResultSet() const { return resultSet_; }
  bool NoLock() const { return noLock_; }
  // Set only while repair or restructure use the cursor.
  void SetRepairing(bool value) { repairing_ = value; }
  void SetRestructuring(bool value) { restructuring_ = value; }
  void SetPasswordCallback(TPasswordCallback callback, void* userData) {
    passwordCallback_ = callback;
    passwordUserData_ = userData;
  }

  // Opens the table (nothing when open already). The first cursor of the
  // table, when no transaction has written a header since it began, takes
  // the table's read lock and runs the full header checks (8961, 12035,
  // 15878). An encrypted table needs its password in the session (the
  // password callback is asked until it is there or the callback declines:
  // 10498). Afterwards the field list is the table's, the order is the
  // primary index (physical order for a source table, or a table without
  // one) and the cursor is before the first record. The errors of
  // TDataDirectory::OpenDataTable are raised with the table and database
  // names; any failure closes the cursor again.
  void OpenCursor(bool noRequest = false);
  // Closes the cursor and gives its use of the table back (nothing when
  // closed). Every open blob is freed first; changes not posted are lost.
  // Changed full-text parameters are written (WriteTextIndexParams) and the
  // cached ones forgotten. Afterwards the cursor is closed even when
  // writing the parameters or closing the table raised; the first such
  // error then passes on.
  void CloseCursor(bool force);
  // A new open cursor on the same table with the same options (override
  // exclusive set equal to exclusive, so it can share an exclusive table
  // with this one), field mapping, index, range and position. A failure
  // frees the clone and passes on.
  std::unique_ptr<TDataCursor> CloneCursor();

  // 10253 unless exclusive; 11013 when read-only; 10031 when open.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckNotOpen() const;

  // --- Field list (data_cursor.cpp) ----------------------------------------

  // Copies the table's field definitions into the field list and derives
  // the has-auto-increment, has-validity-checks and has-defaults flags.
  // Each copy gets its source name (table + "." + field, at most 100
  // characters), source field number and source database, except in a
  // result set (which keeps only the source field number, and not even that
  // when it is a source table).
  void GetPhysicalFields();
  // Replaces the field list by `fields`, validated by the table-definition
  // rules with computed fields allowed and offsets kept (10038, 10000,
  // 10006); computed fields are placed after the stored record, each
  // growing the record buffer size by its physical size + 1.
  void SetFieldMapping(const std::vector<TFieldDefinition>& fields);
  // The same for the list already present.
  void SetDefaultFieldMapping();
  const std::vector<TFieldDefinition>& Fields() const { return fields_; }
  uint16_t GetFieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  uint16_t GetRecordBufferSize() const { return recordBufferSize_; }

  // The definition at position n of the field list (during a restructure:
  // the one whose field number is n); 9985 with the position when there is
  // none.
  TFieldDefinition GetFieldDefinition(int32_t n) const;
  TFieldDefinition GetFieldDefinitionByPos(int32_t position) const;
  // 9985 with the number or the name when there is none; names compare
  // ignoring case.
  TFieldDefinition GetFieldDefinitionByNumber(int32_t number) const;
  TFieldDefinition GetFieldDefinitionByName(const std::string& name) const;
  // The same over the table's stored definitions.
  TFieldDefinition GetPhysicalFieldDefinition(int32_t n) const;
  TFieldDefinition GetPhysicalFieldDefinitionByPos(int32_t position) const;
  TFieldDefinition GetPhysicalFieldDefinitionByNumber(int32_t number) const;
  TFieldDefinition GetPhysicalFieldDefinitionByName(const std::string& name) const;
  // The stored definition of the source field of the named cursor field;
  // false (nothing copied) when there is no such field or it has no source.
  bool GetPhysicalFieldDefinitionForFieldName(const std::string& name,
                                              TFieldDefinition& field) const;
  // Position of the named stored field, 0 when there is none.
  int32_t GetPhysicalFieldNumber(const std::string& name) const;
  bool FieldExists(const std::string& name) const;
  // Replaces the definition at that position (9985 when there is none).
  void UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& field);
  // The table's UpdateFieldDefinitionByPos (9985 when there is none).
  void UpdatePhysicalFieldDefinitionByPos(int32_t position, const TFieldDefinition& field);
  uint16_t GetPhysicalFieldCount() const;
  uint16_t GetPhysicalRecordSize() const;
  uint16_t GetBlobFieldCount() const;

  // Reads the field at position n of a cursor record buffer into `value`
  // (at its stored size) and returns whether it is null (`isNull`). 9985
  // for a position outside the field list.
  void GetField(int32_t n, const void* record, void* value, bool& isNull) const;
  // Stores a value (null without `value`); a computed field only with
  // `writeComputed`; `blobFlag` decides negative blob handles. 9985 as
  // above.
  void PutField(int32_t n, void* record, const void* value, bool writeComputed = false,
                bool blobFlag = false) const;
  // The same by the table's stored definitions.
  void GetPhysicalField(int32_t n, const void* record, void* value, bool& isNull) const;
  void PutPhysicalField(int32_t n, void* record, const void* value, bool blobFlag = false) const;
  // Zero-fills a cursor record buffer.
  void ClearRecord(void* record) const;

  bool HasAutoInc() const { return hasAutoInc_; }
  bool HasValidityChecks() const { return hasValidityChecks_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputedFields_; }
  uint16_t LanguageID() const { return languageID_; }
  uint16_t SortID() const { return sortID_; }
  const TCharMap& CharMap() const { return charMap_; }

  // --- Navigation (cursor_navigation.cpp) ------------------------------------
  //
  // Each runs inside the change-detection bracket (see the top of this
  // file) and raises only for engine failures (file errors, locks, damaged
  // records).

  // Before the first record (no record at all on an empty table or range);
  // the first record is read ahead.
  void SetToBegin();
  // After the last record; the last record is read ahead backward.
  void SetToEnd();
  // Goes to logical record number n of the order and range: true when that
  // is where the cursor is afterwards; past the last record the cursor is
  // at the end and the result is false.
  bool SetToRecordNumber(int32_t n);
  // Moves one record forward (from before the first record: to the first)
  // and copies it into `buffer` (when given). 8706 at the end (the buffer
  // is zeroed), else 0.
  uint16_t GetNextRecord(void* buffer);
  // Moves one record back (from after the last: to the last). 8705 at the
  // beginning (the buffer is zeroed), else 0.
  uint16_t GetPriorRecord(void* buffer);
  // Copies the current record into `buffer`: 8709 without any record (the
  // buffer zeroed), 8705 before the first, 8706 after the last, else 0.
  // With `lock`, first locks the current record (pessimistic protocol; not
  // for an exclusive cursor) and compares it with `buffer` as the caller
  // read it: 8708 is raised when they differ (the lock is released again).
  // The optimistic protocol only compares.
  uint16_t GetCurrentRecord(void* buffer, bool lock = false);
  // 8709 without a current record; else the buffer is zeroed and every
  // field that is not null copied, the record identifier too when
  // auto-increment values are supplied by the caller. A blob is copied as
  // a new open blob of the buffer holding the same data (changed, no chain
  // yet), so that posting the buffer as a new record writes a chain of its
  // own; raises the blob codes (9494 and those of reading the chain).
  uint16_t CloneCurrentRecord(void* buffer);
  // Re-reads the current record from the table's cache into the
  // current-record image, on a miss with read-ahead in `direction`
  // (READ_FORWARD or READ_BACKWARD) unless `readAhead` is false; clears the
  // image when there is no current physical record.
  void RefreshCurrentRecord(uint8_t direction = READ_FORWARD, bool readAhead = true);
  // Physical order only (nothing in index order or for n = 0): the first
  // visible record at or after n (n below 1 counts as 1, beyond the last
  // physical record as the last), else the last one before it; no visible
  // record at all: no position. The current record is re-read.
  void GotoPhysicalRecordNumber(int32_t n);
  // The logical number of the current record in order and range (0 without
  // one).
  int32_t GetRecordNumber();
  // The physical record number of the current record (0 without records).
  int32_t GetPhysicalRecordNumber();
  // Records in order and range: the visible count in physical order; in
  // index order the keys within the range, or without a range the table's
  // active record count (the keys of "Sys Text", whose keys are words).
  int32_t GetRecordCount();
  // Active records of the table, whatever the range and filters.
  int32_t GetActualRecordCount();
  int32_t GetPhysicalRecordsUsed() const;
  // The current-record image (record buffer size bytes), valid until the
  // next operation.
  const uint8_t* GetCurrentRecordBuffer() const { return currentRecord_.data(); }
  // Goes to the current record of `other` (a cursor of the same table) or
  // of the record in `buffer`; 8710 when the record reached is not that
  // one, else 0.
  uint16_t SetToDataCursor(TDataCursor& other);
  uint16_t SetToRecordBuffer(const void* buffer, bool noChangeDetection = false);
  // Raises `code` with `text` as the text context unless it is 0.
  void CheckStatus(uint16_t code, const std::string& text = {}) const;

  bool AtBeginning() const { return bof_; }
  bool AtEnd() const { return eof_; }

  // --- Bookmarks (cursor_bookmarks.cpp) ----------------------------------------

  int32_t GetBookmarkSize() const;
  // The bookmark of the current position (GetBookmarkSize bytes): the
  // physical record number, or the current key entry (zeros without one).
  void GetBookmark(void* bookmark) const;
  void ClearBookmark(void* bookmark) const;
  // Goes to the bookmark, or the nearest record when its record is gone
  // (inside the change-detection bracket unless `noChangeDetection`), and
  // re-reads the current record. True with `nearest`; otherwise true only
  // when the cursor is on the bookmarked record.
  bool SetToBookmark(const void* bookmark, bool nearest = false, bool noChangeDetection = false);
  // -1, 0 or 1 by physical record number, or by key entry in index order.
  int CompareBookmarks(const void* left, const void* right) const;

  // --- Change detection and buffers (cursor_locks.cpp) -----------------------------

  // Copies the table's three change stamps.
  void SynchLastUpdateStamps();
  // Whether any stamp of the table differs from the cursor's copy; always
  // false for a cursor that has the table exclusively (without override).
  bool PerformChangeDetection() const;
  // On a change: takes over the stamps, rebuilds range and filters and
  // returns to the bookmark. Returns whether there was a change.
  bool CheckForCursorChanges();
  // The start of every read operation: ReadLockTable with strict change
  // detection, CheckForCursorChanges without.
  void CheckForChangeDetection();
  // Takes the table's read lock (its change detection runs) and returns to
  // the bookmark after rebuilding range and filters in any case.
  void Refresh();
  // Flushes the table (unless the cursor has it exclusively and `force` is
  // not set: then only the flagged stamps are incremented in memory) and
  // takes over its stamps.
  void FlushBuffers(bool force, bool adjust, bool dataHeader, bool indexHeader, bool blobHeader);
  // Discards the table's buffers (re-reading its headers) and repositions.
  void FreeBuffers();
  void FlushOSBuffers();
  // Visible records next to the current one, moving in `direction`, that
  // have consecutive physical record numbers, up to `count` and at least 1.
  int32_t CountSequentialRawRecords(int32_t count, uint8_t direction);

  // TRecordCursorHooks.
  // Takes the table's read lock (nothing for an exclusive cursor) and, when
  // the table or the cursor sees changes, repositions (see the top of this
  // file) and returns true. Raises TESSEL_LOCKTIMEOUT.
  bool ReadLockTable() override;
  int32_t GetNumReadAheadRecords(int32_t count, uint8_t direction) override;
  bool StrictChangeDetection() const override;

  // --- Locks (cursor_locks.cpp) ----------------------------------------------------
  //
  // An exclusive cursor does nothing in any of them (queries answer
  // false). After a lock through which changes were seen the cursor returns
  // to its bookmark as in ReadLockTable.

  // Releases the table's read lock (TESSEL_UNLOCKFAILED).
  void ReadUnlockTable();
  bool TableIsLocked() const;
  // Whether the current record is locked (by anyone).
  bool RecordIsLocked();
  // Locks record n (0: the current record) for editing. TESSEL_RECLOCKFAILED
  // when a cursor of this table object edits it already, or the lock is not
  // obtained.
  void UserWriteLockRecord(int32_t n = 0);
  // Unlocks the record this cursor locked (n, 0 for its locked record);
  // `unlockedByServer` skips the table unlock.
  void UserWriteUnlockRecord(int32_t n = 0, bool unlockedByServer = false);
  void UserWriteLockTable();
  void UserWriteUnlockTable();
  void UserReadLockTable();
  void UserReadUnlockTable();
  void WriteLockTable();
  void WriteUnlockTable();
  bool UserLockSemaphore(int32_t n);
  bool UserUnlockSemaphore(int32_t n);
  bool TransactionInProgress() const;
  int32_t LockedRecord() const { return lockedRecord_; }

  // --- Filters (cursor_filters.cpp, cursor_filter_scan.cpp) ---
  // Builds the bitmap of every active filter from the active records and
  // the range; false when a read had to restart.
  bool UpdateAllFilters();
  // The range's records in rangeBitmap_; false as above.
  bool BuildRangeBitmap();
  // The position of `filter` in the list; 10050 when it is not there.
  size_t FilterIndexOf(const TFilter* filter) const;
  // Whether index-order navigation skips records that do not pass.
  bool FilterScanActive() const { return filtersActive_ && bitmapInUse_; }
  // Moves `position` (logical `logical`) in the direction to the first key
  // at or beyond it, within the range, whose record passes; `found` false
  // when there is none. False when a read had to restart.
  bool FilterScan(TIndexPosition& position, bool forward, bool& found);
  // The filtered forms of the index-order positioning primitives.
  void FilterIndexGotoLogical(int32_t n);
  void FilterIndexGotoEdge(bool last);
  void FilterIndexSkip(int32_t n);
  int32_t FilterIndexRecordNumber();
  // After a key search: on the key found when it passes, else the next
  // passing key (the last with the end flag when none follows).
  void FilterIndexAfterLocate();

  // --- Record blocks (record_blocks.cpp) ---------------------------------------------
  //
  // `buffers` holds `count` cursor record buffers one after the other,
  // `bookmarks` as many bookmarks of GetBookmarkSize bytes (may be null
  // where no bookmarks are wanted). `count` comes in as the slots wanted and
  // goes out as the slots filled. The result is 0, or the code that stopped
  // the filling: 8706 when the data ends, for backward reads too (unlike
  // GetPriorRecord's 8705); engine failures pass on with `count` set to the
  // slots filled.
  //
  // A block from a position or a bookmark starts with that record:
  // ReadAbsoluteRecordBlock(1, ...) begins with the first record, as
  // logical record numbers count from 1; ReadBookmarkRecordBlock begins
  // with the bookmarked record whatever the block's size.

  uint16_t ReadRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  // Fills backward from the current position, the last slot first; when
  // fewer are filled than asked, the filled slots are the last ones.
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  // The last records in order, filled backward; fewer than asked are moved
  // to the front.
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  // From logical position `position` (1-based) forward.
  uint16_t ReadAbsoluteRecordBlock(int32_t position, int32_t& count, uint8_t* buffers,
                                   uint8_t* bookmarks);
  // From the bookmarked record forward (8706 and count 0 when it is not
  // found); with `restore` the cursor returns to the bookmark afterwards.
  uint16_t ReadBookmarkRecordBlock(int32_t& count, const void* bookmark, uint8_t* buffers,
                                   uint8_t* bookmarks, bool restore);
  // Re-reads the records of `count` bookmarks: status 0 with the record and
  // its current bookmark, 1 with 8708 when it is gone, 2 with the error
  // code when reading it failed (11047 for a failure that is no engine
  // error). Never raises for one record.
  void RefreshRecordBlock(int32_t count, uint8_t* buffers, uint8_t* bookmarks);

  // The editing blocks. A record travels as field values in the cursor's
  // field order after a 5-byte result area (bytes 0-4 as above): per field
  // a has-value byte and the value at its physical size; a blob field has a
  // 9-byte entry instead: the has-value byte, the 32-bit length of its data
  // and the 32-bit offset of that data from the start of the block buffer.
  // Computed fields have their entry, which is ignored. Never raise for the
  // record: success gives status 0, `count` 1 and the record's new bookmark
  // in `bookmark`; a failure cancels the edit (its blob changes too) and
  // gives status 2 with the error code and `count` 0.
  //
  // AddRecordBlock initialises a new record (InitRecord), stores the values
  // and appends it. UpdateRecordBlock first goes to `target` (not found:
  // status 1 with 8708), fetches the record with its lock, stores the
  // values and modifies it. `size` is the block buffer's length in bytes
  // (TESSEL_INVALIDBLOBLEN when an entry or blob data lies outside it).
  void AddRecordBlock(int32_t& count, uint8_t* block, int32_t size, uint8_t* bookmark);
  void UpdateRecordBlock(int32_t& count, const void* target, uint8_t* block, int32_t size,
                         uint8_t* bookmark);
  // Deletes the records of `count` bookmarks: for each, goes to it and
  // deletes it, then steps one record back. Slot i of `results` (5 bytes
  // each) gets status 1 with 8708 for a record deleted or not found, status
  // 2 with the code for a failure (the next bookmark is tried). `count`
  // becomes the number deleted.
  void DeleteRecordBlock(int32_t& count, const uint8_t* bookmarks, uint8_t* results);

  // --- Blobs (cursor_blob_access.cpp) -------------------------------------------------
  //
  // Blob field n is the field at position n of the field list, or of the
  // table's stored definitions when `physical` is set; `record` is a cursor
  // record buffer (or a stored record image with `physical`). An open blob
  // lives in memory (cursor_blobs.h): while it is open, the field's
  // reference in `record` holds the negated handle of its buffer, so the
  // other operations find it through the same record buffer. The cursor
  // keeps at most 128 blobs open; closing it frees them all, changed or not.
  //
  // These operations return 0 or an engine error code and never raise:
  // 9985 for a field position outside the list, 10753 when the field is no
  // blob, 10030 when its blob is not open, 9998 for a negative reference
  // that is no open handle, 9494 for a 129th open blob, 8711 for a read
  // past the end, 10029 for a negative offset, count or length, and the
  // codes of reading a chain (8708 replaced by another user, 8963 corrupt,
  // file and lock errors). 10030 on a closed cursor.

  // Opens the blob of field n in `record` after the cursor's change check
  // (a reference that is already an open handle counts one use more): the
  // chain is read whole, the reference replaced by the negated handle.
  // `handle` receives the handle (0 on failure). A field of the full-text
  // index keeps a copy of the content as read. Takes and releases the
  // table's read lock when blocks must come from disk.
  [[nodiscard]] uint16_t OpenBlob(int32_t n, void* record, bool physical, int32_t& handle,
                                  TBlobOpenMode mode = bmRead);
  // One use less; at none an unchanged blob is released and the reference
  // in `record` gets its first block number back. A changed blob stays open
  // until the edit is posted or cancelled.
  [[nodiscard]] uint16_t FreeBlob(int32_t n, void* record, bool physical);
  // Copies up to `count` bytes from `offset` into `destination`; `read`
  // receives the number copied. A range past the end copies what lies
  // before the end (nothing from an offset at or beyond it) and returns
  // 8711.
  [[nodiscard]] uint16_t GetBlob(int32_t n, const void* record, bool physical, int32_t& read,
                                 int32_t count, void* destination, int32_t offset);
  // Stores `count` bytes at `offset`, growing the blob to offset + count
  // (a gap is zero-filled); the blob is changed and has a value.
  [[nodiscard]] uint16_t PutBlob(int32_t n, void* record, bool physical, int32_t count,
                                 const void* source, int32_t offset);
  // Sets the blob's length (growing with zeros); the blob is changed and
  // has a value when the length is not 0.
  [[nodiscard]] uint16_t TruncateBlob(int32_t n, void* record, bool physical, int32_t length);
  [[nodiscard]] uint16_t GetBlobSize(int32_t n, const void* record, bool physical,
                                     int32_t& size);
  // Whether field n's reference in `record` is an open handle of this
  // cursor (false for a bad position or a field that is no blob); whether
  // `handle` is one.
  bool ValidBlobHandle(int32_t n, const void* record, bool physical) const;
  bool ValidBlobBufferHandle(int32_t handle) const;
  size_t OpenBlobCount() const;

  // Record editing; these raise like the rest of it (with the table's name)
  // and work on the stored record image being posted. Posting, inside the
  // table's write lock: UpdateBlobSignatures, FlushBlobBuffers,
  // UpdateBlobBlocks, FreeAllBlobs; deleting a record: DeleteAllBlobs
  // first; cancelling an edit: CancelAllBlobs. Nothing on a closed cursor.
  void UpdateBlobSignatures(void* record);
  // Returns whether blob data was written. REQUIRES: the table's write lock
  // (or the table open exclusively).
  bool FlushBlobBuffers();
  void UpdateBlobBlocks(void* record);
  void DeleteAllBlobs(void* record);
  // `record` may be null in both: the references are then left as they are.
  void CancelAllBlobs(void* record);
  void FreeAllBlobs(void* record = nullptr);

  // The table's blob block size, and the data bytes of one block (block
  // size - 18). REQUIRES: open.
  uint32_t GetBlobBlockSize() const;
  uint32_t GetBlobBlockBufferSize() const;
  // Hands out the table's next blob signature. REQUIRES: open.
  int32_t GetNextFreeBlobSignature();

  // --- Full-text index (cursor_text_index.cpp) --------------------------------------
  //
  // All of these raise 11014 (TESSEL_OSEBADF) on a closed cursor.

  // The cursor's full-text index: entries of the record images of this
  // cursor's field list, record-level TEXTSEARCH and TEXTOCCURS under the
  // cursor's parameters. Valid until the cursor closes.
  TTextIndex& TextIndex();
  // Loads the parameters once per open cursor (nothing when loaded), inside
  // the change-detection bracket: the chain of slot 32 is read under the
  // table's read lock when its pages must come from disk; a table without
  // stored parameters (or without an index file) has the defaults. Raises
  // TESSEL_INDEXCORRUPT for a damaged chain.
  void GetTextIndexParams();
  // Load, then the cached stop words (valid until the next change) or a
  // copy of a set.
  const TLanguageStringList& GetTextStopWords();
  TCharSet GetTextSpaceChars();
  TCharSet GetTextIncludeChars();
  // Replaces the cached parameters (no list clears the stop words) and marks
  // them changed; they reach the index file when the cursor closes (or at
  // WriteTextIndexParams). The sets are taken as given. 11013 on a
  // read-only cursor, whose close could not store them.
  void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // Writes changed parameters into the index file and flushes it (nothing
  // when unchanged): under the table's write lock unless the cursor has the
  // table exclusively or the lock is held already; changes that the lock
  // reveals reposition the cursor first. Raises TESSEL_LOCKTIMEOUT,
  // TESSEL_INDEXCORRUPT for a damaged chain, TESSEL_TABLEFULL, file errors;
  // the parameters then stay changed.
  void WriteTextIndexParams();
  // The evaluator's resolver of TEXTSEARCH and TEXTOCCURS: the text index
  // of `owner` when it is an open cursor of this process (its parameters
  // loaded), nullptr otherwise, and for a column of an SQL source table,
  // whose query resolves it. Installed by the first cursor constructed,
  // unless another resolver is installed already.
  static TTextIndex* ResolveTextIndex(void* owner, const TExpToken& column);

  // --- Record editing (record_editing.cpp) ------------------------------------------
  //
  // Every change runs under the table's write lock and the lock of the
  // record it changes, the write lock taken first and released last:
  //
  //   append            write lock, record lock on the number the new record
  //                     takes, keys, record, full text, blobs, flush, record
  //                     unlock, write unlock
  //   modify, pessimistic  the record is locked since the fetch for editing
  //                     (GetCurrentRecord with lock); write lock, keys,
  //                     record, flush, record unlock when asked, write unlock
  //   modify, optimistic   write lock (its change detection re-reads the
  //                     record), conflict check, record lock, keys, record,
  //                     flush, record unlock, write unlock
  //   delete            write lock, record lock (or this cursor's own lock
  //                     from the fetch), keys, record to the free chain,
  //                     blobs, flush, record unlock, write unlock
  //
  // Keys: the primary index (when the table has one), every secondary index
  // and the internal record index (slot 31, one key per physical record:
  // its status and record identifier). Every unique key is checked before
  // anything changes, so a key violation (9729) leaves data, indexes, blobs
  // and full text as they were. The flush writes records and pages before
  // the headers, so another process that sees the new change stamps reads
  // the whole change; inside a transaction nothing is written until commit,
  // and an exclusive cursor only moves the stamps in memory.
  //
  // A failure after the first change (a file error, a damaged index) leaves
  // no lock held. Outside a transaction and exclusive use, every cache of
  // the table is discarded and the headers re-read, so the process goes on
  // from what the disk holds (a failure in the middle of the flush may
  // leave the index file damaged; the tree checker and repair find it).
  // Inside a transaction or with exclusive use the caches stay as they are
  // (rollback, or closing without the change, is the caller's).
  //
  // `buffer` is a cursor record buffer (GetRecordBufferSize bytes); for
  // ModifyRecord and DeleteRecord it holds the record as the caller read it.
  // Errors: 11013 on a read-only cursor; 9732 (required), 9730 (minimum),
  // 9731 (maximum) from validation; 9729 for a duplicate key; 8708 when the
  // record changed since it was read; 10258 when another cursor of this
  // process edits the record or another user holds its lock after the
  // session's retries; 10249 when the write lock is not obtained; 9479 when
  // the table cannot grow; file errors.

  // Zero-fills `buffer` and stores the default of every stored field that
  // has one (CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP read the clock);
  // then computes the computed fields.
  void InitRecord(void* buffer);
  // Raises on the first stored field, in position order, that is required
  // and null (9732), below its minimum (9730) or above its maximum (9731).
  // A null value reads as zero or the empty string for the limits. A string
  // of blanks is null.
  void CheckRecordValidity(const void* buffer) const;
  // Whether `value` (a field value in its stored form) satisfies the limit
  // text: kind 1 minimum (fails when the value is below), kind 2 maximum
  // (fails when above). Strings compare by the table's collation, dates,
  // times and date-times as points in time, integers as signed (word
  // unsigned), floats as doubles, BCD values as currency; other types and
  // limits that do not read always pass.
  bool CheckField(const std::string& limit, uint8_t kind, const TFieldDefinition& field,
                  const void* value) const;
  // Appends `buffer` as a new record: the first free record is reused (its
  // internal-index key replaced), else one is added at the end. Unless
  // auto-increment values are suppressed the record gets the next record
  // identifier, also written into bytes 5-8 of `buffer`. Open blobs of the
  // buffer are written and freed. With `reposition` the cursor moves to the
  // new record.
  void AppendRecord(void* buffer, bool reposition = true);
  // Replaces the current record by `buffer`. The record identifier stays
  // (unless auto-increment values are suppressed); only keys that differ are
  // replaced, so a modify that changes no key field changes no index page.
  // Pessimistic protocol: the record must be locked (GetCurrentRecord with
  // lock; a record this cursor does not hold is locked and checked as in
  // the optimistic protocol); `unlock` releases it at the end. Optimistic
  // protocol: 8708 when the current record changed since the edit began,
  // and again for every further modify until CancelRecord. With
  // `reposition` the cursor moves to the record at its new place.
  void ModifyRecord(void* buffer, bool unlock = true, bool reposition = true);
  // Ends an edit without posting it: pessimistic protocol, the record this
  // cursor locked is unlocked; optimistic, the conflict flag is cleared.
  // Changed open blobs are dropped.
  void CancelRecord();
  // Deletes the current record, which must equal `buffer` (8708 otherwise)
  // unless this cursor holds its lock: keys removed, its internal-index key
  // marked deleted, its blobs and full-text entries removed, the record put
  // on the free chain. With `reposition` the cursor moves to the record
  // that followed it.
  void DeleteRecord(void* buffer, bool reposition = true);
  // Appended and modified records keep the record identifier the buffer
  // carries (their auto-increment value), checked for uniqueness through
  // the internal record index; the header's last record identifier never
  // decreases. Ignored unless the table has an auto-increment field.
  void SetSuppressAutoIncValues(bool value);
  bool SuppressAutoIncValues() const { return suppressAutoIncValues_; }
  bool OptimisticConflict() const { return optimisticConflict_; }

  // --- Import and export (maintenance/import_export.cpp) -----------------------------
  //
  // Delimited text: lines end with carriage return and line feed, values are
  // separated by `delimiter`. Slot i of `fields` (at most 1024, `fieldCount`
  // used) describes column i of the file; a null slot, or one naming no
  // field of the cursor, skips that column on import and writes nothing on
  // export. Dates, times and time stamps use `dateFormat` and `timeFormat`,
  // floats and BCD values `decimalSeparator` (value_text.h); other types
  // the engine's fixed text. Export writes strings in double quotes (a quote
  // inside doubled); null values and blobs as nothing. Import accepts
  // values quoted either way or unquoted, skips blanks before a value and
  // leaves a field whose value is empty at its default.
  //
  // Import reads the file in 64-KiB blocks (a line must fit in one) and
  // appends each line that has content (a bare line feed also ends a line;
  // blank lines are skipped); with `headers` the first line names the
  // fields of the columns instead of `fields`. Outside a transaction it runs
  // its own, written every IMPORT_COMMIT_ROWS lines (import_export.h).
  // Failures raise 11300 naming the file line (and the value and field
  // where one is at fault), or 9985 for a header name that is no field; the
  // lines before the one at fault stay in the table (unless an append
  // failed part way: the lines since the last write are then rolled back).
  //
  // Export follows the cursor's order, range and filters under the table's
  // read lock, and writes the header line (with `headers`) before the first
  // record; a cursor without records gives an empty file. Failures raise
  // 11301; the file keeps what was written.
  //
  // Progress: the callback gets the percentage (bytes read, or lines
  // written) each time it moved on by the session's progress step, and 100
  // at the end. Its result is not used. `progress` is for remote cursors.
  using TTransferProgressCallback = bool (*)(void* owner, TDataCursor& cursor, int32_t percent);
  void SetImportProgressCallback(void* owner, TTransferProgressCallback callback) {
    importProgressOwner_ = owner;
    importProgress_ = callback;
  }
  void SetExportProgressCallback(void* owner, TTransferProgressCallback callback) {
    exportProgressOwner_ = owner;
    exportProgress_ = callback;
  }
  void ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                   const TFieldDefinition* const* fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator, bool headers,
                   bool progress = false);
  void ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                   const TFieldDefinition* const* fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator, bool headers,
                   bool progress = false);

  // --- Computed fields (computed_fields.cpp) -----------------------------------------
  //
  // A computed field of the field list carries in CompiledExpression the
  // handle of a verified expression tree (RegisterComputedExpression); its
  // column nodes name stored fields of this cursor by field number.

  // Evaluates every computed field that has an expression against `buffer`
  // and stores the result (null for a null result). Nothing without
  // computed fields, and nothing while an evaluation of this cursor runs.
  void CalculateExpressionFields(void* buffer) const;
  // The value of the stored field `token` names (its FieldNumber) in
  // `buffer`: a blob read whole (a memo with a terminating zero; errors of
  // opening and reading raised with the table's name), any other type at
  // its physical size. Nothing while another request is being answered.
  void EvaluateCalculatedFieldData(const void* buffer, TExpToken& token) const;

  // --- Table image and sort (record_blocks.cpp) ----------------------------------------

  void BeginBufferLoad();
  int32_t LoadFromBuffer(void* destination, int32_t offset, int32_t length);
  void EndBufferLoad();
  void BeginBufferSave();
  int32_t SaveToBuffer(const void* source, int32_t offset, int32_t length);
  // Writes the image back; the cursor then goes to the beginning.
  void EndBufferSave();
  int32_t GetBufferSize() const;
  // TDataTable::SortRecordBuffers; 10253 unless the cursor is exclusive.
  void SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields, bool caseInsensitive,
                         bool unique, void* userData, bool hasGroup, TSortRecordCallback group,
                         bool hasAverage, TSortRecordCallback average, bool hasHaving,
                         TSortRecordCallback having, int32_t greatestCount);

  // --- Index order, search and ranges (index_search.cpp) -------------------------------

  // Whether navigation is in physical order: index position 255, or 0 on a
  // table without a primary index.
  bool GetIsPhysicalNavigation() const;
  uint8_t GetIndexPos() const { return indexPos_; }
  // The current index's name: empty for the primary index and physical
  // order.
  std::string GetIndexName() const;
  // Switch the order under the read lock: the range is cancelled, the
  // visible records rebuilt and the cursor stays on its current record.
  // SetIndexName compares names ignoring case (the primary index has the
  // empty name): 10022 when no index has it. SetIndexPos takes 0-32 or 255
  // (10022 for a slot the table does not have). Both raise 9 (bad handle)
  // on a cursor that is not open.
  void SetIndexPos(uint8_t position);
  void SetIndexName(const std::string& name);
  // Only switches and loads the key information.
  void InternalSetIndexPos(uint8_t position);

  // The current index: key size (bookmarks in index order are the key
  // and a 4-byte record number), key fields, uniqueness. 0 / false in
  // physical order.
  uint16_t GetKeySize() const { return keySize_; }
  uint8_t GetKeyFieldCount() const { return keyFieldCount_; }
  bool GetKeyUnique() const { return keyUnique_; }
  bool GetKeyDescending() const { return keyDescending_; }
  // The cursor's definition of key field i (1-based); 9985 when there is
  // none.
  TFieldDefinition GetKeyFieldDefinition(int32_t i) const;
  // The key of the current index for a record image (stored layout).
  void GetKeyValues(const void* record, uint8_t* key);
  // Compares the first `length` bytes of two keys of the current index.
  int CompareKeys(const uint8_t* left, const uint8_t* right, size_t length) const;

  // Searches `data` and returns whether a key matches it: `data` is a key
  // (`keyGiven`) or a record image the key is built from; `fieldCount` key
  // fields are compared (0: all), and with `partialLength` > 0 that many
  // leading characters of the next (string) field; the bytes after the
  // compared ones are the lowest any key holds there, field by field. A
  // match leaves the cursor on the first matching key. Without one, with
  // `nearest` the cursor ends on the next greater key, without it on the
  // last key below (the first key when there is none); a search past the
  // last key ends on the last one. The record reached is copied into
  // `record` when given. Physical order: false, nothing moves. 8965 when
  // the tree does not hold the keys the order counts, or a key names a
  // free record or none.
  bool Find(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
            int32_t partialLength, void* record);
  // Positions on `key` (a whole key of the current index): true when it is
  // there; else with `nearest` on the next key, or the last one with the
  // end flag; without `nearest` on the last key below it (the first key
  // of the order at least). Keys outside an active range go to the range's
  // first or last key. With `keepFlags` a cursor before the first (after the last)
  // record stays so when the key found is the first (last).
  bool FindIndexKey(const uint8_t* key, bool nearest, bool keepFlags = false);
  // Whether the whole key `key` is in the current index (no positioning).
  bool SearchIndexKeys(const uint8_t* key);

  // Restricts index order to the keys from the start to the end key, both
  // built like Find's: a ready key or a record image; with a field count
  // below the key's (or a non-unique index, where 0 means all fields) the
  // bytes after the counted fields become the lowest (start) or highest
  // (end) any key holds there in index order, field by field. The cursor stays on its record when it is in range,
  // else it moves to the nearest record of the range. Nothing in physical
  // order.
  void SetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                const void* endData, int32_t endFieldCount);
  // Recomputes the range after its keys or the data changed.
  void ResetRange();
  // Activates the range kept in the key buffers (not in physical order).
  void ActivateRange();
  // Copies a key into the range's start or end buffer.
  void SetBeginIndexRange(const uint8_t* key);
  void SetEndIndexRange(const uint8_t* key);
  // Whether a range is active.
  bool GetRangeActive() const { return rangeActive_; }
  // Cancels the range (the cursor stays on its record).
  void CancelRange();
  // Whether `key` lies within the active range (true without one).
  bool CheckWithinRangeBounds(const uint8_t* key) const;
  // The logical positions of the range's first and last key in the whole
  // index (0 for an empty range).
  int32_t GetRangeFirst() const { return rangeFirst_; }
  int32_t GetRangeLast() const { return rangeLast_; }

  // Logical record number n of the order and range: below 1 before the
  // first record, beyond the count after the last. The record is re-read.
  void GotoLogicalRecordNumber(int32_t n);

  // --- Table catalog (table_catalog.cpp) --------------------------------------------------
  //
  // Operations on the whole table named by the cursor (its table name,
  // in-memory flag and database). A new name given to RenameTable is a
  // name in the same database: one with a directory in it (a "/", "\\" or
  // drive colon) is refused with 11013, so no file outside the database's
  // directory is reached through a table name.

  // Creates the table from `definition` and closes it again. The cursor
  // must be set exclusive (10253), not read-only (11013) and closed
  // (10031). An existing table raises 13060 unless `replaceExisting`; the
  // validation errors of the definition, 11013 while the table is in use,
  // and file errors pass on. The full-text parameters of the definition
  // are stored with it.
  void CreateTable(const TTableDefinition& definition, bool replaceExisting = false);
  // Deletes the closed table's files (10031 when the cursor is open; the
  // header is read first, so an encrypted table needs its password:
  // 10498); 11013 while another cursor uses the table, 11010 for a missing
  // data or index file.
  void DeleteTable();
  // Renames the closed table's files (errors as DeleteTable, and 11013 for
  // a new name with a directory).
  void RenameTable(const std::string& newName);
  // Moves the closed table's files to the backup extensions (".DBK",
  // ".IBK", ".BBK"), replacing older backups.
  void InternalBackupTable();
  // Removes every record of the open table, which the cursor must have
  // exclusively and writable: all three files are cut back to their
  // headers; the full-text parameters are kept. The cursor is at the
  // beginning afterwards.
  void EmptyTable();
  // Empties every tree of the index file and discards its pages (the
  // records stay; repair rebuilds the indexes). Exclusive and writable.
  void EmptyIndex();
  // The data file header of the table: of the open table, or read from the
  // data file of a closed one (a table of another version gives a zeroed
  // header with only its version byte). An encrypted table needs its
  // password in the session (the password callback is asked; 10498).
  void GetDataHeader(TDataHeader& header);
  uint16_t GetLanguageID();
  uint16_t GetSortID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  // The version as text ("4.00" for version 5).
  std::string GetVersionNum();
  bool GetEncrypted();
  std::string GetPassword();
  std::string GetDescription();
  double GetLastUpdated();
  int32_t GetLastRecordID();

  // --- Index definitions (index_definitions.cpp) -------------------------------------
  //
  // Adding and deleting indexes of an open table. Every change needs the
  // table exclusively (10253) and writable (11013), except adding or
  // deleting a temporary secondary index, which lives only in this open
  // table and needs neither. The registration errors of the index file
  // (9487, 10010, 10022, 10027, 9993, 12292, 10026) leave the header as it
  // was; an error while a tree is built leaves the definition registered
  // with an empty or partial tree, which repair rebuilds. Afterwards the
  // cursor is back on the index it had (adding) or on the primary index
  // (deleting by name), before the first record.

  // Called while a tree is built with the percentage done: whenever it has
  // grown by the session's progress step since the last call, and with 100
  // at the end.
  using TIndexProgressCallback = void (*)(void* userData, int32_t percent);
  void SetIndexProgressCallback(TIndexProgressCallback callback, void* userData) {
    indexProgress_ = callback;
    indexProgressUserData_ = userData;
  }
  // Registers the primary index (a definition without key fields only
  // marks the table as having none) and builds its tree over the records.
  // The key must be unique: of records with equal keys the first in
  // physical order stays and every other is removed from the table
  // (RemoveDuplicateRecord). `noRequest` is for remote cursors.
  void AddPrimaryIndex(const TIndexDefinition& definition, bool noRequest = false);
  // The same for a secondary index; a unique one removes duplicates as
  // above. Returns the new slot.
  int AddSecondaryIndex(const TIndexDefinition& definition, bool noRequest = false);
  // Frees every page of the named index (trimmed, ignoring case; the
  // primary index has the empty name; 10022 when there is none) onto its
  // free chain and, with `removeDefinition`, removes the definition: the
  // primary slot becomes "no primary index", the secondary slots after it
  // move down one. Without it the definition stays with an empty tree for
  // the caller to replace. The cursor goes to the primary index and the
  // beginning.
  void DeleteIndex(const std::string& name, bool removeDefinition = true);
  // The same for slot 0 .. index count, without switching the cursor's
  // index (unless it was on that slot or a later one).
  void DeleteIndexByPos(int slot, bool removeDefinition = true);
  // Deletes the secondary indexes from the last down, then the primary.
  void DeleteAllIndexes();
  // Puts page `page` of the current index and every page below it on the
  // index's free chain, children before their parents.
  void DeleteNextIndexPage(int32_t page);
  // Replaces a slot's definition, with an empty tree (the old tree's pages
  // go to the free chain first).
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  // Replaces only the name and the key field numbers of a slot.
  void UpdateIndexDefinition(int slot, const TIndexDefinition& definition);
  // The slot of the named index among 0 .. index count (trimmed, ignoring
  // case; the primary index has the empty name), -1 when there is none.
  int IndexExists(const std::string& name) const;
  int GetIndexCount() const;
  void SetIndexCount(int count);
  // 10022 for a slot outside 0 .. 32.
  TIndexDefinition GetIndexDefinition(int slot) const;
  std::vector<uint16_t> GetKeyFields(int slot) const;
  bool GetNoPrimaryIndex() const;
  void SetNoPrimaryIndex(bool value);
  // Removes physical record `number` from the table while the tree of
  // `buildingSlot` is being built: its keys leave every other index (and
  // slot 0 only when the table has a primary index), its "Sys Deleted" key
  // turns deleted, the active count drops, its blobs and full-text entries
  // go and the record joins the free chain.
  void RemoveDuplicateRecord(int32_t number, int buildingSlot);
  // Rebuilds "Sys Deleted" from the records after the index file had to be
  // created anew (TDataTable::RebuildMissingIndex under the table's write
  // lock, then a flush); the cursor keeps its index.
  void RebuildMissingIndex();
  // --- Filters (cursor_filters.cpp, cursor_filter_scan.cpp) ---------------------------
  //
  // Up to 64 filters (engine/core/filter/filter.h). While any filter is
  // active, navigation in either order shows only the records that pass
  // every active filter (and the range): in physical order through the
  // visible-records bitmap, in index order by stepping over the keys whose
  // record does not pass. The record count is then the number of passing
  // records; a logical record number in index order counts the passing
  // keys before it.

  // A new, inactive filter: from `text` (prepared and rated; 10051 for
  // texts that do not verify), else from `tree` (used as it is; owned with
  // `ownsExpression`), else a callback filter on `callback` (10051 without
  // one). 9482 when the cursor has 64 filters.
  TFilter* AddFilter(void* dataset, const std::string& text, TExpToken* tree,
                     bool ownsExpression, TFilterCallback callback,
                     const TFilterOptions& options);
  // One filter, or every filter for nullptr; 10050 for a filter that is
  // not the cursor's. Afterwards the visible records are rebuilt and the
  // cursor returns to its record (the nearest one that passes).
  void DropFilter(TFilter* filter);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Replaces the expression of an active filter (10050 when it is not
  // active) and rebuilds it.
  void ResetFilter(TExpToken* tree, TFilter* filter);
  void DropAllFilters() { DropFilter(nullptr); }
  void ActivateAllFilters() { ActivateFilter(nullptr); }
  void DeactivateAllFilters() { DeactivateFilter(nullptr); }
  // Recomputes whether filters are active and returns it.
  bool CheckForActiveFilters();
  bool GetFiltersActive() const { return filtersActive_; }
  size_t GetFilterCount() const { return filters_.size(); }
  // The combined optimize level of all filters.
  TOptimizeLevel GetFilterOptimizeLevel() const;
  // The conditions the active filters read from indexes at their last
  // build.
  std::vector<TFilterIndexUse> GetFilterIndexUses() const;
  // With false every filter is evaluated record by record (the reference
  // the optimized bitmaps are checked against); rebuilds the filters.
  void SetFilterOptimization(bool value);
  // Keep the bitmaps right after this cursor wrote record n (its image in
  // `record`) or deleted it.
  void UpdateRecordInBitmap(int32_t n, const void* record);
  void DeleteRecordInBitmap(int32_t n);

  // The column lookup and value callback of filter expressions: columns by
  // name ignoring case among the cursor's fields; values from a record
  // image of this cursor's table (memos read through the cursor).
  static bool FilterResolveColumn(void* owner, TExpToken& node);
  static void FilterColumnValue(void* owner, const uint8_t* record, TExpToken& node);

  // Re-finds the current record (after its data or the order changed) and
  // re-reads it.
  void RepositionCurrentRecord();

 private:
  friend class TCursorBracket;
  friend class TEditLocks;
  friend class TCursorTextHost;
  friend class TCursorTextParams;

  // --- Positioning primitives (cursor_navigation.cpp) ---
  void ResetPosition();
  // First or last position in order and range (ResetPosition when there is
  // none).
  void GotoFirstPosition();
  void GotoLastPosition();
  // n > 0 forward, n < 0 back; off the end the end flag (off the start the
  // beginning flag) is set and the cursor stays on the last record reached.
  void SkipRecords(int32_t n);
  // From before the first record, n records forward.
  void GotoLogicalPosition(int32_t n);
  void PhysicalGotoRecord(int32_t n);
  // Copies the current-record image into `buffer` (record buffer size).
  void CopyCurrentRecord(void* buffer) const;
  // The physical record number of the position (the current key's record
  // in index order), 0 without one.
  int32_t CurrentPhysicalRecord() const;
  // GetRecordNumber, GetRecordCount and the table's active record count,
  // without the bracket.
  int32_t CurrentRecordNumber();
  int32_t CurrentRecordCount();
  int32_t ActiveRecordCount();
  // Goes to the record `recordNumber` whose image is `image`: by number in
  // physical order, by its key in index order.
  void PositionOnRecord(int32_t recordNumber, const uint8_t* image);
  // Goes to a bookmark (the nearest record when its record is gone),
  // without bracket and without re-reading the record.
  void RepositionOnBookmark(const void* bookmark);
  // After a lock: when the table (`tableChanged`) or the cursor's stamps
  // show changes, takes over the stamps and returns to the position.
  void AfterLock(bool tableChanged);
  // Whether the position equals `bookmark`.
  bool OnBookmark(const void* bookmark) const;

  // --- Record blocks (record_blocks.cpp) ---
  uint8_t* BlockSlot(uint8_t* buffers, int32_t i) const;
  // Copies the current record (and its bookmark) into slot i.
  void FillSlot(int32_t i, uint8_t* buffers, uint8_t* bookmarks) const;
  // Fill up to `count` slots moving forward (first slot first) or
  // backward (last slot first); `count` becomes the slots filled.
  uint16_t FillForward(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  uint16_t FillBackward(int32_t& count, uint8_t* buffers, uint8_t* bookmarks);
  // Stores the field values of an editing block into `record` (see
  // AddRecordBlock); blobs through the blob operations.
  void StoreBlockValues(const uint8_t* block, int32_t size, uint8_t* record);

  // --- Visible records (cursor_navigation.cpp) ---
  // Marks the active records of the table in `active` (sized to the
  // physical records used); false when a read found changes on disk and
  // the scan must start over.
  bool ScanActiveRecords(TRecordsBitmap& active);
  // Rebuilds the active-records, range and filter bitmaps and the visible
  // count; restarts when a read reports changes.
  void UpdateVisibleRecords();
  // Rebuilds range and filters (Parts that use them hook in here) and the
  // visible records in physical order.
  void UpdateRangeAndFilters();
  // Takes the table's read lock for a rebuild of range and bitmaps; a
  // change it finds brings the caches up to date and is left to the
  // rebuild that follows, not repositioned on at once.
  void TakeReadLockForRebuild();
  // Remembers the position, rebuilds range and filters and returns to it,
  // keeping a position before the first or after the last record.
  void RepositionAfterChange();

  // --- Index order (index_search.cpp) ---
  // The index-order forms of the positioning primitives above.
  void IndexResetPosition();
  void IndexGotoFirst();
  void IndexGotoLast();
  void IndexSkip(int32_t n);
  void IndexGotoLogical(int32_t n);
  int32_t IndexCurrentRecord() const;
  int32_t IndexRecordNumber();
  int32_t IndexRecordCount();
  void IndexUpdateRange();
  void IndexPositionOnRecord(const uint8_t* image);
  int32_t IndexReadAheadCount(int32_t count, uint8_t direction);
  int32_t IndexBookmarkSize() const;
  void IndexGetBookmark(void* bookmark) const;
  void IndexGotoBookmark(const void* bookmark);
  int IndexCompareBookmarks(const void* left, const void* right) const;
  // The table's index file, null while it has none.
  TIndexFile* IndexFileOf() const;
  // Takes `position` as the current key (reads key and record number);
  // false when the read had to restart.
  bool TakeIndexPosition(const TIndexPosition& position);
  // The key of `data` (a key or a record image) with the bytes after the
  // first `fieldCount` key fields (plus `partialLength` + 1 bytes) set to
  // the lowest (`high` false) or highest possible; returns the compared
  // prefix length.
  size_t BuildSearchKey(bool keyGiven, const void* data, int32_t fieldCount,
                        int32_t partialLength, bool high, std::vector<uint8_t>& key);
  // The nearest-key positioning of FindIndexKey without its flag handling;
  // returns whether the key was found.
  bool LocateKey(const uint8_t* key, bool nearest);

  // --- Blobs (cursor_blob_access.cpp) ---
  // The definition of blob field n (see the blob section above); a code
  // when there is none or the cursor is closed.
  uint16_t BlobFieldOf(int32_t n, bool physical, TFieldDefinition& field) const;
  // Whether `field` is one of the table's full-text indexed fields.
  bool IsTextIndexed(const TFieldDefinition& field) const;
  // Copies the blob of `field` from the current-record image into a new
  // blob of `target`, holding the same data (CloneCurrentRecord).
  void CloneBlob(const TFieldDefinition& field, uint8_t* target);

  // --- Full-text index (cursor_text_index.cpp) ---
  // Creates the text index of the table just opened (fields from the
  // field list, parameters not loaded).
  void CreateTextIndex();
  // Takes slot 32's fields anew from the field list (after a new mapping).
  void UpdateTextIndexFields();
  // The text index, or TESSEL_OSEBADF when closed.
  TCursorTextIndex& Text();
  // The host's memo texts: the open blob of `field` that an edit would
  // post; the whole stored memo of `field` in the record image (false when
  // null), opened for reading and freed again; its failures raise with the
  // table and field names.
  bool GetOpenTextMemo(const TFieldDefinition& field, TOpenMemo& memo) const;
  bool ReadTextMemo(const TFieldDefinition& field, const uint8_t* record, std::string& data);
  // The whole stored blob of `field` in the record image `record` (which
  // must hold a value and may be read-only): opened for reading through a
  // copy of its reference, copied into `data` and freed again. Failures
  // raise with the table and field names. Requires open blobs (`blobs_`).
  void ReadStoredBlob(const TFieldDefinition& field, const uint8_t* record,
                      std::string& data) const;
  // The cursors alive in this process, which ResolveTextIndex accepts as
  // owners.
  static void RegisterCursor(const TDataCursor* cursor);
  static void UnregisterCursor(const TDataCursor* cursor);

  // --- Remote cursors (cursor_remote.cpp) ---
  // The forms of the public operations for a cursor with a delegate on the
  // server. Each public entry point tests `remote_` once and hands over;
  // afterwards the cursor's position flags, record number, locked record
  // and current-record image mirror the server's cursor.
  void RemoteOpen();
  void RemoteClose();
  // Takes the field list and sizes of the delegate just opened.
  void TakeRemoteTable();
  // Copies the delegate's position state into the cursor's own members.
  void TakeRemoteState();
  [[noreturn]] void RaiseNotRemote(const char* operation) const;
  const TRemoteTableDescription& RemoteDescription() const;
  // The index definition of `slot` of a remote cursor's table; 10022 for a
  // slot the table does not have.
  const TIndexDefinition& RemoteIndexDefinition(int slot, std::vector<uint16_t>* keys) const;
  void RemoteGetKeyValues(const void* record, uint8_t* key) const;
  uint16_t RemoteRead(uint16_t code, void* buffer, bool lock = false);
  void RemoteSetTo(uint16_t code);
  bool RemoteSetToRecordNumber(int32_t n);
  bool RemoteSetToBookmark(const void* bookmark, bool nearest);
  void RemoteGetBookmark(void* bookmark) const;
  int RemoteCompareBookmarks(const void* left, const void* right) const;
  uint16_t RemoteCloneRecord(void* buffer);
  uint16_t RemoteSetToCursor(TDataCursor& other);
  std::unique_ptr<TDataCursor> RemoteClone();
  uint16_t RemoteReadBlock(int32_t& count, uint8_t* buffers, uint8_t* bookmarks, bool first);
  void RemoteEdit(uint16_t code, void* buffer);
  void RemoteSetIndexName(const std::string& name);
  bool RemoteFind(bool keyGiven, const void* data, int32_t fieldCount, bool nearest,
                  int32_t partialLength, void* record);
  void RemoteSetRange(bool keyGiven, const void* startData, int32_t startFieldCount,
                      const void* endData, int32_t endFieldCount);
  void RemoteCancelRange();
  TFilter* RemoteAddFilter(void* dataset, const std::string& text, TExpToken* tree,
                           bool ownsExpression, TFilterCallback callback,
                           const TFilterOptions& options);
  // Drop (0), activate (1) or deactivate (2) one filter, or all for null.
  void RemoteFilterChange(TFilter* filter, int change);
  bool RemoteLock(uint16_t code, int32_t n);
  void RemoteTransfer(bool import, const std::string& fileName, char delimiter,
                      uint16_t fieldCount, const TFieldDefinition* const* fields,
                      const std::string& dateFormat, const std::string& timeFormat,
                      char decimalSeparator, bool headers, bool progress);
  // The blob operations; 10030 (not open) on a stored record image, which
  // the client cannot size.
  uint16_t RemoteBlob(uint16_t code, int32_t n, void* record, bool physical, int32_t& value,
                      int32_t count, void* data, int32_t offset, TBlobOpenMode mode = bmRead);

  // --- Field helpers (data_cursor.cpp) ---
  [[noreturn]] void RaiseFieldError(const std::string& field) const;
  [[noreturn]] void RaiseTable(uint16_t code, const std::string& text = {}) const;
  const TFieldDefinition& FieldAt(int32_t position) const;
  std::string DatabaseContext() const;
  void ClearOpenState();
  void CheckPassword();

  TDataDirectory& database_;
  TDataTable* table_ = nullptr;
  // The server's cursor of a cursor on a remote database (null for a local
  // one) and the server's handles of its filters.
  std::unique_ptr<TRemoteCursor> remote_;
  struct TRemoteFilter {
    const TFilter* Filter;
    uint32_t Handle;
    std::string Text;  // kept for clones
  };
  std::vector<TRemoteFilter> remoteFilters_;
  std::string remoteIndexName_;
  // The index definitions of a remote cursor's table, asked for once when
  // first needed and forgotten when the cursor closes
  // (cursor_remote_indexes.cpp). A change of the table's indexes through
  // this cursor must forget them too.
  mutable std::unique_ptr<TRemoteTableDescription> remoteDescription_;
  std::string tableName_;
  int32_t lastDataStamp_ = 0;
  int32_t lastIndexStamp_ = 0;
  int32_t lastBlobStamp_ = 0;
  bool open_ = false;
  bool exclusive_ = false;
  bool overrideExclusive_ = false;
  bool readOnly_ = false;
  bool noLock_ = false;
  bool inMemory_ = false;
  bool resultSet_ = false;
  bool temporary_ = false;
  bool sourceTable_ = false;
  bool repairing_ = false;
  bool restructuring_ = false;
  bool suppressAutoIncValues_ = false;
  void* importProgressOwner_ = nullptr;
  TTransferProgressCallback importProgress_ = nullptr;
  void* exportProgressOwner_ = nullptr;
  TTransferProgressCallback exportProgress_ = nullptr;

  std::vector<uint8_t> currentRecord_;
  uint8_t indexPos_ = PRIMARY_INDEX_POS;
  int32_t physRecNo_ = 0;
  int32_t logicalRecNo_ = 0;
  bool bof_ = true;
  bool eof_ = true;

  // Visible records in physical order (the filter bitmap), the active
  // records, and the records within the range.
  TPooledRecordsBitmap filterBitmap_;
  TPooledRecordsBitmap activeBitmap_;
  TPooledRecordsBitmap rangeBitmap_;
  bool bitmapInUse_ = false;
  int32_t visibleCount_ = 0;
  // Set while the visible records are rebuilt, and while the cursor
  // returns to its position after a change; a change seen by a read in
  // between only sets changedDuringReposition_, and the rebuild repeats.
  bool updating_ = false;
  bool inReposition_ = false;
  bool changedDuringReposition_ = false;

  // The filters in evaluation order; whether any is active; off for the
  // per-record reference.
  std::vector<std::unique_ptr<TFilter>> filters_;
  bool filtersActive_ = false;
  bool optimizeFilters_ = true;

  bool rangeActive_ = false;
  std::vector<uint8_t> rangeStart_;
  std::vector<uint8_t> rangeEnd_;
  int32_t rangeFirst_ = 0;
  int32_t rangeLast_ = 0;

  // The current index (index order only): its comparison settings, the
  // tree position of the current key and that key.
  TKeyCompareInfo keyInfo_{};
  uint16_t keySize_ = 0;
  uint8_t keyFieldCount_ = 0;
  bool keyUnique_ = false;
  bool keyDescending_ = false;
  TIndexPosition indexPosition_{};
  std::vector<uint8_t> currentKey_;
  // Scratch buffers of Find (the search key) and of taking a position (the
  // key read, which then trades places with currentKey_).
  std::vector<uint8_t> searchKey_;
  std::vector<uint8_t> positionKey_;

  std::vector<TFieldDefinition> fields_;
  uint16_t recordBufferSize_ = 0;
  uint16_t languageID_ = 0;
  uint16_t sortID_ = 0;
  TCharMap charMap_{};
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;
  bool hasAutoInc_ = false;

  // The open blobs; exists while the cursor is open.
  std::unique_ptr<TCursorBlobs> blobs_;
  // The full-text index; exists while the cursor is open.
  std::unique_ptr<TCursorTextIndex, TCursorTextIndexDeleter> text_;

  TPasswordCallback passwordCallback_ = nullptr;
  void* passwordUserData_ = nullptr;

  int32_t lockedRecord_ = 0;
  // Open change-detection brackets; only the outermost checks and unlocks.
  int32_t bracketDepth_ = 0;

  // --- Record editing (record_editing.cpp) ---
  // The slots a change keeps in step, in order: the primary index (when the
  // table has one) and the secondary indexes.
  void GetEditSlots(std::vector<int>& slots) const;
  // 9729 when a key a change would add is in its tree already: `keys` holds
  // the new key of each slot (MAX_KEY_SIZE bytes apart); with `oldKeys`
  // (the same layout) only keys that differ are checked; `deletedKey`, when
  // given, is checked in slot 31.
  void CheckForKeyViolations(const std::vector<int>& slots, const uint8_t* keys,
                             const uint8_t* oldKeys, const uint8_t* deletedKey);
  // The position after a change: with `reposition` on record
  // `recordNumber` (its image `record`; the nearest record after a delete),
  // otherwise back where `bookmark` was (the nearest record when it moved
  // or went). The range is recomputed in index order.
  void PositionAfterChange(bool reposition, int32_t recordNumber, const uint8_t* record,
                           const std::vector<uint8_t>& bookmark);
  // After a change failed part-way: the caches that may disagree with the
  // disk are discarded and the headers re-read (outside a transaction and
  // exclusive use; see the editing section above).
  void DiscardFailedChange() noexcept;

  // Removes the stored record `image` (record size bytes) at physical
  // number `number`: keys of every edit slot except `skipSlot`, the "Sys
  // Deleted" key turned deleted, the active count, full-text entries and
  // blobs, the record to the free chain. Returns whether blob blocks were
  // written; `blobsPosted` is set once blob work began.
  bool RemoveStoredRecord(const uint8_t* image, int32_t number, int skipSlot, bool& blobsPosted);
  // --- Table catalog (table_catalog.cpp) ---
  // The table whose header the getters read: the open table, or `holder`
  // filled from the closed table's data file (password checked).
  const TDataTable& HeaderTable(std::unique_ptr<TDataTable>& holder);
  // One value of that header.
  template <typename TValue>
  TValue HeaderValue(TValue (TDataTable::*getter)() const);
  // Raises a negated result of a directory operation.
  void CheckResult(int32_t result) const;
  // --- Index definitions (index_definitions.cpp) ---
  // The checks of a definition change: exclusive and writable unless
  // `temporary`.
  void CheckIndexChange(bool temporary) const;
  // Builds the tree of a just-registered slot over the records (keys
  // sorted, duplicates of a unique index removed, tree laid down bottom
  // up), reporting progress.
  void BuildIndexTree(int slot);
  void ReportIndexProgress(int32_t percent, int32_t& reported);

  TIndexProgressCallback indexProgress_ = nullptr;
  void* indexProgressUserData_ = nullptr;

  bool optimisticConflict_ = false;
  // Storage the changes reuse: slots, new and old keys.
  std::vector<int> editSlots_;
  std::vector<uint8_t> editKeys_;
  std::vector<uint8_t> editOldKeys_;
  std::vector<uint8_t> editImage_;
  std::vector<uint8_t> editBookmark_;
  // Set while CalculateExpressionFields evaluates.
  mutable bool evaluating_ = false;
};

// The change-detection bracket of one read operation: CheckForChangeDetection
// when it opens, ReadUnlockTable when it closes. Brackets nest (an operation
// that calls another); only the outermost checks and unlocks. Close raises
// what the unlock raises; a bracket left by an exception releases the lock
// quietly, so that the operation's own error is the one reported.
class TCursorBracket {
 public:
  // With `skip` the bracket does nothing (callers that must not look at
  // changes, such as a reposition in progress).
  explicit TCursorBracket(TDataCursor& cursor, bool skip = false);
  // A bracket that checks nothing when it opens but, as the outermost one,
  // releases whatever read lock the operation took when it closes: for
  // operations that take the lock their own way (Refresh, FreeBuffers).
  struct TUnlockOnly {};
  TCursorBracket(TDataCursor& cursor, TUnlockOnly);
  ~TCursorBracket();
  TCursorBracket(const TCursorBracket&) = delete;
  TCursorBracket& operator=(const TCursorBracket&) = delete;
  void Close();

 private:
  TDataCursor& cursor_;
  bool active_;
  bool closed_ = false;
};

}  // namespace tessel
