// The data file of a table (".DAT") and its record cache.
//
// File layout:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 127 | header (TDataHeader, engine/common/data_header.h) |
// | 127 | 768 x field count | field definitions (TFieldDefinition) in position order |
// | H = 127 + 768 x field count | record size x physical records | records; record N at H + (N - 1) x record size |
//
// When the header's encrypted byte is 1, the field-definition block (as one
// buffer) and every record (each on its own) are scrambled with the data
// key, and the characters of the description and of the password with the
// string key (engine/support/compression.h). The rest of the header is
// plain. The header is kept in memory as the 127 bytes of the file, strings
// still scrambled; its byte 111 is the changed flag of the kept copy.
//
// Record cache. Every record a caller fetches is a TRecord of this file.
// Invariants:
//   - `records_` holds the cached records by record number (a table
//     indexed by number, walked in ascending order; record.h), each number
//     at most once; the two recency chains together run over exactly the
//     same objects. The list's changed set is exactly its records whose
//     changed flag is set.
//   - `recent_` is the most-recently-used chain that eviction searches from
//     its least recent end. A changed record that search steps over moves
//     to `parked_` (in the order met), so that a transaction that changes
//     most of the cache does not make every search walk it again; a parked
//     record returns to `recent_` when it is fetched, or at the least
//     recent end when a flush leaves it clean.
//   - A held record (use count > 0) is never evicted and never overwritten
//     by a read; a changed record is never evicted without being written,
//     and a read never overwrites it either (the cached image wins).
//   - The list holds at most `capacity_` records. The capacity starts at
//     the target min(MaxTableDataBufferSize div record size,
//     MaxTableDataBufferCount) of the session (at least 1) and grows by 64
//     only when every record is held or changed and flushing is not allowed
//     or did not help; AdjustRecordBuffers brings it back.
//   - Records are written only by FlushRecordBuffers: one write per run of
//     consecutive changed, unheld records, none inside a read in progress.
//
// Change detection: the kept header carries the change stamp of the last
// header read or written. CheckForChanges compares it with the stamp on
// disk; the table then discards the cache (data_table.h).
//
// Threads: a data file is used by the thread that uses its table. File
// regions are read and written under the file handle's lock
// (TFileHandlerGuard), because handles of one disk file share one file
// pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/data_header.h"
#include "engine/common/field_definition.h"
#include "engine/core/table/record.h"
#include "engine/core/table/record_cursor_hooks.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/file_handler.h"

namespace tessel {

class TDataTable;

// Most records and bytes a data file may grow to.
inline constexpr int32_t MAX_RECORD_COUNT = 200000000;
inline constexpr int64_t MAX_DATA_FILE_SIZE = 4000000000LL;
// Bytes one read-ahead fetches at most.
inline constexpr int32_t READ_BLOCK_SIZE = 8192;
// Steps in which the read and write buffers grow.
inline constexpr size_t FILE_BUFFER_STEP = 4096;
// Steps in which a cache that cannot evict grows.
inline constexpr int32_t RECORD_CACHE_GROWTH = 64;
// Largest run of an external sort, in bytes.
inline constexpr int32_t SORT_RUN_BYTES = 1048576;
// Last record identifier and blob signature before they wrap to 1.
inline constexpr int32_t MAX_IDENTIFIER = 2147483647;
// Direction byte of reads: 1 forward, anything else backward.
inline constexpr uint8_t READ_FORWARD = 1;
inline constexpr uint8_t READ_BACKWARD = 2;

// A callback of the sort (group, average, having): the user data, a flag
// and two record images (the record and the group record).
using TSortRecordCallback = bool (*)(void* userData, bool flag, uint8_t* record,
                                     uint8_t* groupRecord);

// Counters of the record cache (each 32-bit, wrapping).
struct TRecordCacheStats {
  uint32_t Hits = 0;    // requests served from the cache, and new records
  uint32_t Misses = 0;  // requests that had to read
  uint32_t Reads = 0;   // file reads
  uint32_t Writes = 0;  // file writes
  uint32_t VictimSteps = 0;  // cached records the search for one to evict stepped over
};

class TDataFile : public TFileHandler {
 public:
  // A closed data file of `table`, which must outlive it.
  explicit TDataFile(TDataTable& table);
  // Frees the cache (changed records are lost; close the file first to keep
  // them) and closes the handle; never raises.
  ~TDataFile() override;

  TDataTable& Table() const { return table_; }

  // --- Open, create, close ---------------------------------------------------

  // Opens the file through the file layer, reads the header (12035 for a
  // version other than 5; 8961 when the file is too short for it, the
  // record size is below 9 or the field count above 1024), reads the field
  // definitions (8961 when the file is too short for them) and sizes the
  // cache. On failure the file is closed again and the error passes on.
  void OpenFile() override;
  // Discards the cache (without writing: flush first), frees the field
  // definitions and closes the handle.
  void CloseFile() override;
  // Builds the header and field definitions of a new table from a
  // validated definition and creates the file with them: 9498 for a 129th
  // blob field, 9477 for a record size above 65535 (nothing is
  // created then). Leaves the file open.
  void CreateDataFile(const TTableDefinition& definition);

  // --- Header ----------------------------------------------------------------

  // Reads the 127 header bytes at offset 0 under the file handle's lock and
  // clears the changed flag; 8961 when the file is shorter than that.
  void ReadHeader();
  // Only when the header was changed or `force`: increments the change
  // stamp, sets the engine version and the last-updated time, writes the
  // 127 bytes at offset 0 under the file handle's lock, sets the table's
  // header-written flag and clears the changed flag. Returns whether it
  // wrote.
  bool WriteHeader(bool force);
  // Increments the change stamp, marks the header changed and sets the
  // table's header-written flag, without writing.
  void UpdateHeaderStamp();
  // Empties the table: cuts the file after the field definitions (flushing
  // the operating system's buffers when the session forces flushes) and
  // resets change stamp, first free record, next record number and last
  // record identifier; marks the header changed. The cache is the table's
  // to discard.
  void ClearHeader();
  // The kept 127 header bytes.
  void GetHeader(TDataHeader& header) const { header = header_; }
  // 12035 unless the version is 5.
  void CheckHeaderVersion() const;
  // The full check of a table's first opening; 8961 for damage (a field
  // that breaks the definition rules or sits at a wrong offset, a wrong
  // record size, a file size that is not the header plus whole records, a
  // wrong next record number or first free record), 12035 for a wrong
  // version, 15878 for a language the platform lacks.
  void CheckHeader();
  // Reads the header from disk under the file handle's lock and reports
  // whether its change stamp differs from the kept one; the new header is
  // kept then. 8961 (the kept header stays) when the header on disk no
  // longer fits the open file (version, record size or field count
  // changed) or its record counts do not fit the file's size as the full
  // check demands.
  bool CheckForChanges();
  // Whether the record counts of `header` fit a data file of `size` bytes:
  // whole records after the definitions, the next record number at most one
  // past them and the first free record among the records it counts (or 0).
  // Whole records beyond the count are what an append leaves when its
  // process dies between writing the record and the header that counts it;
  // the next append writes over them.
  static bool RecordCountsFitFile(const TDataHeader& header, int64_t size);
  // Re-reads header and field definitions of the open file with the checks
  // of OpenFile, and resizes read blocks and cache to them. The cache must
  // be empty.
  void ReloadHeaderAndFields();
  // Replaces the kept change stamp (the next header write stores it + 1).
  void SetLastUpdateStamp(int32_t stamp) { header_.ChangeStamp = stamp; }
  bool HeaderChanged() const { return header_.HeaderChanged != 0; }
  void MarkHeaderChanged() { header_.HeaderChanged = 1; }
  // Repair's access to a damaged header: replaces the kept header and marks
  // it changed.
  void ReplaceHeader(const TDataHeader& header) {
    header_ = header;
    MarkHeaderChanged();
  }
  // Cuts the file at `size` bytes (flushing the operating system's buffers
  // when the session forces flushes). The cache is the caller's to discard.
  void CutFile(int64_t size);

  // --- Field definitions -------------------------------------------------------

  // Reads the field-definition block (deciphering it when encrypted); 8961
  // when the file is too short for it.
  void ReadFields();
  // Only when the fields were changed: writes the block at offset 127
  // (enciphered when encrypted) under the file handle's lock, flushes the
  // operating system's buffers when the session forces flushes, clears the
  // mark. Returns whether it wrote.
  bool WriteFields();
  void FreeFieldDefinitions() { fields_.clear(); }
  bool FieldsChanged() const { return fieldsChanged_; }

  // Copies the definition at `position` (1-based); false when there is none.
  bool GetFieldDefinitionByPos(int32_t position, TFieldDefinition& field) const;
  // The first field with that number or name (ignoring case); the copy's
  // Position member holds the position found. False (nothing copied) when
  // there is no match.
  bool GetFieldDefinitionByNumber(int32_t number, TFieldDefinition& field) const;
  bool GetFieldDefinitionByName(const std::string& name, TFieldDefinition& field) const;
  // Position of the named field, or 0.
  int32_t GetFieldNumber(const std::string& name) const;
  // Replaces number, name, subtype, description, required flag, minimum,
  // maximum and default of the field at `position` and marks the fields
  // changed; type, sizes, offset and character case stay. False when there
  // is no such position.
  bool UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& field);
  // The definition at `position` in place (1-based; REQUIRES a valid one).
  const TFieldDefinition& Field(int32_t position) const { return *fields_[position - 1]; }

  // --- Header values -------------------------------------------------------------

  // "3.00" for 5, "2.00" for 4, "1.08", "1.04", "1.02", "1.00" for 3 to 0;
  // empty for anything else.
  static std::string VersionToStr(uint8_t version);
  uint16_t GetFieldCount() const { return header_.FieldCount; }
  uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount; }
  uint16_t GetRecordSize() const { return header_.RecordSize; }
  uint32_t GetBlobBlockSize() const {
    return header_.BlobBlockSize == 0 ? DEFAULT_BLOB_BLOCK_SIZE : header_.BlobBlockSize;
  }
  uint16_t GetLanguageID() const { return header_.LanguageID; }
  uint16_t GetSortID() const { return header_.SortID; }
  uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion; }
  std::string GetVersionNum() const { return VersionToStr(header_.Version); }
  uint8_t GetVersion() const { return header_.Version; }
  // Deciphered; the password of a table that is not encrypted is empty.
  std::string GetDescription() const;
  std::string GetPassword() const;
  bool GetEncrypted() const { return header_.Encrypted != 0; }
  // The framework date-time of the last header write.
  double GetLastUpdated() const { return header_.LastUpdated + DATE_DELTA; }
  int32_t GetLastRecordID() const { return header_.LastRecordID; }
  int32_t GetPhysicalRecordsUsed() const { return header_.NextRecordNumber - 1; }
  int32_t GetNextRecordNumber() const { return header_.NextRecordNumber; }
  int32_t GetFirstFreeRecord() const { return header_.FirstFreeRecord; }
  int32_t GetLastUpdateStamp() const { return header_.ChangeStamp; }
  // Header, definitions and every physical record, in bytes.
  int64_t GetFileSize() const;
  // Offset of record 1.
  int64_t GetFirstRecordOffset() const {
    return static_cast<int64_t>(DATA_HEADER_SIZE) +
           static_cast<int64_t>(FIELD_DEFINITION_SIZE) * header_.FieldCount;
  }
  int32_t RecordsPerBlock() const { return recordsPerBlock_; }

  // Replaces password (enciphered, at most 15 characters, only when the
  // table is encrypted; emptied otherwise), description (at most 50,
  // enciphered when encrypted), user versions and the last record
  // identifier; marks the header changed.
  void UpdateHeader(const std::string& password, const std::string& description,
                    uint16_t userMajor, uint16_t userMinor, int32_t lastAutoInc);

  // --- Identifiers and the free chain ----------------------------------------

  // The next record identifier (2147483647 is followed by 1), stored in the
  // header, which is marked changed.
  int32_t GetNextFreeRecordID();
  void SetNextFreeRecordID(int32_t id);
  // The same for blob signatures.
  int32_t GetNextFreeBlobSignature();
  // The number a new record takes: the first free record, or the next
  // record number when the chain is empty or the table has no primary index
  // (such tables never reuse deleted records).
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t number);
  // Fetches (held) the record a new record takes, appending when that is
  // the next record number, and advances the chain to the record's link (0
  // for an appended record). False as for GetRecord. 8961 when the chain is
  // damaged: its head or a link outside the table, a record on it that is
  // not deleted, or a record linked to itself.
  bool GetNextFreeRecord(TRecordCursorHooks* cursor, TRecord*& record);
  // Frees a (held) record: deleted status, linked to the current first free
  // record (0 when new records do not reuse: empty chain or no primary
  // index), and made the first free record. Marks record and header changed.
  void SetNextFreeRecord(TRecord* record);

  // --- Record cache (record_cache.cpp) -------------------------------------------

  // Fetches record `recordNumber` held (use count + 1). A cached record is
  // served from the cache. Otherwise the read lock is taken through
  // `cursor` (or by the table itself when it is null, and released again
  // after the read) unless the cursor uses strict change detection; when
  // that finds changes the call returns false at once and the caller starts
  // over. Then one file read brings in the record with up to a block of its
  // neighbours: forward from it (`direction` 1) or backward ending at it;
  // how many is 1 without `readAhead`, the cursor's count when
  // `navigating`, else as many as a block holds and the table has. A read
  // never changes the table: 8962 for record number 0 and for any number
  // from the next record number on, and for a record the file does not
  // hold; file errors pass on.
  bool GetRecord(TRecordCursorHooks* cursor, int32_t recordNumber, bool readAhead,
                 bool navigating, uint8_t direction, TRecord*& record);
  // Appends a new, empty record at the next record number and hands it out
  // held and changed; the next record number grows by one and the header
  // is marked changed. 9479 beyond 200 000 000 records or 4 000 000 000
  // bytes.
  void AppendRecord(TRecord*& record);
  // Releases a record fetched by GetRecord or AppendRecord.
  void PutRecord(TRecord* record);
  // PutRecord for a pass that reads the records one after the other and
  // does not come back (a filter's evaluation, a count of the active
  // records): a record nobody but the pass asked for since it was read
  // moves to the tail of the chain, to be evicted first. A full pass thus
  // recycles a block's worth of buffers instead of pushing every other
  // record out of the cache.
  void PutScannedRecord(TRecord* record);
  // Writes every changed, unheld record (outside a read in progress), one
  // write per run of consecutive record numbers, under the file handle's
  // lock; each write sets the table's header-written flag. Returns whether
  // anything was written.
  bool FlushRecordBuffers();
  // Discards every cached record, changed ones included. A record a caller
  // still holds leaves the cache at once and returns to the pool when it
  // is released, so the caller's pointer stays valid until PutRecord.
  void FreeRecordBuffers();
  // Evicts clean, unheld records (flushing once when none is left) until
  // the cache is within its target; then capacity = max(count, target).
  void AdjustRecordBuffers();
  // Recomputes the capacity target from the session's budgets (at least
  // 1 record); the capacity becomes max(cached records, target).
  void SizeRecordCache();
  // Reads `count` consecutive records with one read: from `recordNumber`
  // forward, or backward so that `recordNumber` is the last one read; only
  // records the file holds are taken. Held or changed cached images stay.
  void ReadRecordBuffers(int32_t recordNumber, int32_t count, uint8_t direction);

  // The cached record with that number, or nullptr.
  TRecord* FindRecordBuffer(int32_t recordNumber);
  size_t CachedRecordCount() const { return records_.size(); }
  // Bytes of memory the cached records (objects and images, allocation
  // headers not counted) and their slot pages take.
  size_t RecordCacheBytes() const;
  int32_t CacheCapacity() const { return capacity_; }
  int32_t CacheCapacityTarget() const { return capacityTarget_; }
  const TRecordCacheStats& CacheStats() const { return stats_; }
  void ResetCacheStats() { stats_ = {}; }

  // --- Sorting (record_sort.cpp) -------------------------------------------------

  // Sorts the table's records in place by the `fieldCount` sort fields
  // (copies of the table's definitions; Descending set per field), and
  // keeps them as the flags say: `unique` drops records whose key equals
  // the previous one; a group callback keeps the first record of each run
  // of equal keys as its group record and folds the others into it
  // (average and having on each finished group; a group having refuses is
  // dropped); `greatestCount` >= 0 keeps at most that many. Kept records
  // get record number and identifier 1, 2, ... in key order; equal keys
  // keep their identifiers' order. All records cached: sorted in memory
  // and written with one write; else sorted runs of at most 1 MiB (and at
  // most the session's record count) in temporary ".TMP" files in the
  // session's private directory, merged back into the file. With unique,
  // group or a greatest count the file is cut after the last kept record.
  // The cache is discarded in every case. REQUIRES: the caller has the
  // table exclusively and it has no indexes. Run files are removed also on
  // failure.
  void SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields, bool caseInsensitive,
                         bool unique, void* userData, bool hasGroup, TSortRecordCallback group,
                         bool hasAverage, TSortRecordCallback average, bool hasHaving,
                         TSortRecordCallback having, int32_t greatestCount);
  // Fills the record's sort key with the sort fields' segments and its
  // identifier (REQUIRES a sort in progress).
  void GetSortKeyValues(TRecord& record) const;
  // Compares two sort keys: -1, 0 or 1; the identifiers decide equal
  // fields only with `wholeKey`.
  int CompareSortKeys(const uint8_t* left, const uint8_t* right, bool wholeKey) const;
  int32_t SortKeySize() const { return sortKeySize_; }

 private:
  // The `length` characters of a header string, deciphered when the table
  // is encrypted.
  std::string DecipherHeaderString(const uint8_t* chars, size_t length) const;
  // Stores `text` (cut to `capacity`) as a length-byte string at
  // `lengthByte`, its characters enciphered with the string key when
  // `encipher`; the unused bytes stay zero.
  void StoreHeaderString(uint8_t* lengthByte, size_t capacity, const std::string& text,
                         bool encipher);
  // The session's flush policy.
  bool ForceBufferFlush() const;
  // Raises `code` with the table's contexts.
  [[noreturn]] void RaiseTable(uint16_t code, const std::string& field = {}) const;

  // Cache internals (record_cache.cpp).
  void LinkAsFirst(TRecord* record);
  void Unlink(TRecord* record);
  void MoveToFirstRecordBuffer(TRecord* record);
  void MoveToLastRecordBuffer(TRecord* record);
  // A record for a new entry: a pooled one while below capacity, else the
  // least recently used clean unheld record (flushing once when there is
  // none and no transaction holds the table), else the capacity grows. The
  // record is numbered and cleared, at the head of the chain and in the
  // list. `forRead`: the caller reads the whole image into it at once, so a
  // reused record's old image need not be zeroed.
  TRecord* GetNewRecordBuffer(int32_t recordNumber, bool forRead = false);
  void InsertRecordBuffer(std::unique_ptr<TRecord> record);
  // The least recently used record that is neither changed nor held; the
  // changed records stepped over are parked.
  TRecord* FindRecordBufferToDelete();
  // Puts the parked records a flush left clean back at the least recent
  // end of `recent_`, keeping their order.
  void ReturnParkedRecordBuffers();
  // Removes a record from list and chain and returns it.
  std::unique_ptr<TRecord> RemoveRecordBuffer(TRecord* record);
  // Grows a buffer in steps of 4096 bytes to hold `size` bytes.
  static void GrowBuffer(std::vector<uint8_t>& buffer, size_t size);
  // Reads `count` bytes at `offset` with one positional call (no seek, no
  // file section); returns the bytes read (short at the end of the file).
  int32_t ReadAt(int64_t offset, void* buffer, int32_t count);
  void WriteAt(int64_t offset, const void* buffer, int32_t count);

  TDataTable& table_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
  int32_t recordsPerBlock_ = 1;
  TDataHeader header_{};
  bool fieldsChanged_ = false;
  std::vector<std::unique_ptr<TFieldDefinition>> fields_;

  // Record cache.
  TRecordList records_;
  static constexpr uint8_t RECENT_CHAIN = 0;
  static constexpr uint8_t PARKED_CHAIN = 1;
  TRecencyChain<TRecord> recent_;
  TRecencyChain<TRecord> parked_;
  int32_t capacityTarget_ = 1;
  int32_t capacity_ = 1;
  TRecordCacheStats stats_;
  int64_t readOffset_ = -1;  // file range of a read in progress
  int64_t readLength_ = 0;
  // The records a flush writes, kept to reuse its storage.
  std::vector<TRecord*> flushList_;
  // Records discarded from the cache while a caller still held them; each
  // goes back to the pool when it is released.
  std::vector<std::unique_ptr<TRecord>> detached_;
  TRecordStack recordPool_;

  // Sort state: the sort fields, the case flag and the key size.
  std::vector<TFieldDefinition> sortFields_;
  bool sortCaseInsensitive_ = false;
  int32_t sortKeySize_ = 0;
};

}  // namespace tessel
