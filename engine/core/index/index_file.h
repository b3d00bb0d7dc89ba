// The index file of a table (".IDX"): its header, one B-tree per index slot,
// the per-slot page caches, and the tree operations the cursor builds on.
//
// File layout: bytes 0-4095 the header (TIndexHeader, engine/common/
// index_header.h); page n >= 1 at offset n x 4096 (engine/core/index/page.h). A
// temporary index keeps its pages in a temporary page file of its own with
// the same numbering. Slots: 0 primary, 1-30 secondary, 31 "Sys Deleted"
// (every physical record, by status and record identifier), 32 "Sys Text".
//
// Invariants of a sound tree (index_checker.h verifies them):
//   - The root is type 0 (with children) or 3 (a single leaf); every other
//     page is type 1 (interior) or 2 (leaf); all leaves lie at one depth of
//     at most 64 levels. An empty tree has root page 0.
//   - Keys ascend under CompareKeys through each page and from each leaf to
//     its right sibling; every interior entry's key equals the first key of
//     its child's subtree and, unless the tree has no key counts, its count
//     is the number of keys in that subtree. So the keys left of an entry
//     (summed on the way down) give a key's logical position.
//   - Pages of one level are chained left to right; the ends are 0.
//   - Below the root, interior pages and uncompressed leaves hold at least
//     half their maximum entries (rounded down); a compressed leaf holds at
//     least one entry.
//   - Every page of the file lies in exactly one tree, or on exactly one
//     free chain (pages with no entries, chained by their right links).
//   - Every change to a tree marks the header changed; the header (with a
//     new change stamp) reaches the disk after the pages, at the table's
//     flush, so another process that sees the stamp move reads whole trees.
//
// Page cache (one list per slot: a map from page number, and recency
// chains of the pages no caller holds, one per rank and changed flag, so
// that every lookup, use, release and choice of a victim takes constant
// time): a page a caller holds (GetPage ... PutPage, or a TPageRef) is
// never evicted; a changed page is never evicted unwritten. A page counts
// as used when it is released, and a page written joins its clean chain
// as the most recent.
// The capacity target of each list is MaxTableIndexBufferSize div 8192
// pages (at least 1), a page counting its real memory: one that takes
// more than 8192 bytes (compressed leaves are expanded in memory, a
// full-text page takes about 53 KB) counts as that many times 8192, so a
// list of such pages holds fewer of them. A full list evicts the least recently used clean,
// unheld page of the lowest rank: leaves (and data and free pages) first,
// then interior pages, the root last, because the upper levels lie on
// every descent. With no clean page it writes only the page it evicts
// (with the changed leaves of consecutive numbers around it, in one
// write); a list whose pages are all held, or all changed while a
// transaction forbids writing, grows by 64; AdjustPageBuffers brings it
// back.
//
// Reads and restarts. A page that is not cached is read from disk. Before
// that, unless the session uses strict change detection, the cursor's lazy
// read lock is taken through its TRecordCursorHooks; when that lock finds
// that another process changed the table, every cache was discarded and the
// cursor has repositioned itself: the read operation returns false and the
// cursor starts its operation over. With a null cursor no lock is taken:
// the caller holds the table's read or write lock, or has the table
// exclusively. The write operations (InsertKey, DeleteKey, ...) take no
// cursor: they REQUIRE the table's write lock (or exclusive use).
//
// Bad input: a damaged file raises an engine error, never a crash or a
// hang: 12035 for another version, 8961 for a damaged header (an index
// count above 30, impossible definitions), 8965 for a damaged tree (a page
// number out of range, an empty page on a search path, a tree deeper than
// 64 levels, a sibling link that disagrees, a sibling or free chain that
// loops, a page that does not unpack).
//
// Threads: used by the one thread that uses the table's session.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/index_header.h"
#include "engine/core/index/page.h"
#include "engine/core/table/record_cursor_hooks.h"
#include "engine/support/cache_index.h"
#include "engine/support/file_handler.h"
#include "engine/support/key_compare.h"

namespace tessel {

class TDataTable;
// Builds the key of index `d` for the record image `record` into `key`
// (the definition's key size): per key field (`fields`, in key order) its
// has-value byte and PrepareDataForIndex segment (with the index's case
// flag, the field's descending flag unless the whole index is descending,
// and the table's `language` and `sort`), then for an index that is not
// `unique` the record identifier (FlipIntegerBits). False when the fields
// do not fit the key size, or (with `exactSize`) do not fill it.
// TIndexFile::GetKeyValues and the keys a remote cursor sends to its server
// are built here.
bool BuildIndexKey(const TIndexDefinition& d, const TFieldDefinition* const* fields,
                   size_t fieldCount, bool unique, uint16_t language, uint16_t sort,
                   const uint8_t* record, uint8_t* key, bool exactSize = true);

class TIndexFile;

// Most pages an index file (or temporary page file) may have, and the byte
// no page may end beyond.
inline constexpr int32_t MAX_INDEX_PAGE_NUMBER = 2000000000;
inline constexpr int64_t MAX_INDEX_FILE_SIZE = 4000000000LL;
// Bytes of session index buffer per cached page.
inline constexpr int32_t INDEX_BUFFER_BYTES_PER_PAGE = 8192;
// Steps in which a page list that cannot evict grows.
inline constexpr int32_t PAGE_CACHE_GROWTH = 64;

// Where a walk of one tree stands: a leaf entry and its logical position.
// Kept by the cursor between calls; every call re-fetches the leaf by its
// number, so the position stays valid while the tree is unchanged.
struct TIndexPosition {
  int Slot = 0;
  int32_t LeafPage = 0;         // 0: no position
  int Entry = 0;                // 1-based entry of LeafPage
  int32_t LogicalPosition = 0;  // 1-based place of the key among all keys
  // Consecutive page crossings in one direction (+1 right, -1 left): a walk
  // that crosses more pages than the file has follows a loop.
  int32_t Crossings = 0;
  int8_t CrossDirection = 0;

  bool Valid() const { return LeafPage != 0; }
  void Clear() {
    LeafPage = 0;
    Entry = 0;
    LogicalPosition = 0;
    Crossings = 0;
    CrossDirection = 0;
  }
};

// The outcome of a positioning search.
enum TFindResult : uint8_t {
  frEmpty,  // the tree holds no keys; the position is cleared
  frFound,  // positioned on a key whose compared bytes equal the search key
  frNext,   // no equal key: positioned on the neighbouring key (see FindKey, FindLastKey)
  frEdge,   // no key on that side: positioned on the last key (FindKey) or the first (FindLastKey)
};

// Statistics of the page caches (each 32-bit, wrapping).
struct TPageCacheStats {
  uint32_t Hits = 0;    // requests served from a cache, and new pages
  uint32_t Misses = 0;  // requests that had to read
  uint32_t Reads = 0;   // page reads
  uint32_t Writes = 0;  // file writes (one per run of consecutive pages)
};

// A held page: releases it (PutPage) when it goes. Move-only.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile* file, TPage* page) : file_(file), page_(page) {}
  ~TPageRef() { Release(); }
  TPageRef(TPageRef&& other) noexcept : file_(other.file_), page_(other.page_) {
    other.page_ = nullptr;
  }
  TPageRef& operator=(TPageRef&& other) noexcept;
  TPageRef(const TPageRef&) = delete;
  TPageRef& operator=(const TPageRef&) = delete;

  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  TPage* Get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  // Gives up the page without releasing it: the caller releases it.
  void Detach() { page_ = nullptr; }
  // Releases the page now.
  void Release();

 private:
  TIndexFile* file_ = nullptr;
  TPage* page_ = nullptr;
};

class TIndexFile : public TFileHandler {
 public:
  // A closed index file of `table`, which must outlive it.
  explicit TIndexFile(TDataTable& table);
  // Drops the caches (changed pages are lost: close the file first to keep
  // them) and closes the handles; never raises.
  ~TIndexFile() override;

  TDataTable& Table() const { return table_; }

  // --- Open, create, close -------------------------------------------------

  // Opens the file, reads the header and checks it (12035 for a version
  // other than 5; 8961 for a short header, an index count above 30, a next
  // page number outside 1 .. 2 000 000 000 or beyond the file's end, or a
  // definition in use with an impossible key size, field count,
  // compression or page number) and sizes the caches. On failure the file
  // is closed again.
  void OpenFile() override;
  // Drops the temporary indexes (closing and deleting their page file),
  // discards the caches without writing (flush first) and closes the file.
  void CloseFile() override;
  // Creates the file with the initial header (version 5, next page 1, slot
  // 31 "Sys Deleted" with key size 5, slot 32 "Sys Text" with key size 68
  // and full compression) and writes it; the file stays open.
  void CreateFile() override;

  // --- Header ----------------------------------------------------------------

  // Reads the 4096 header bytes with one positional read (deciphered when
  // the table is encrypted) and clears the changed flag; temporary
  // definitions of the open table are kept. 8961 for a short header, or
  // one that holds a temporary definition (those are never written).
  void ReadHeader();
  // When the header changed or `force`: increments the change stamp and
  // writes the header without its temporary definitions (enciphered when
  // encrypted) with one positional write; sets the table's
  // header-written flag. Returns whether it wrote.
  bool WriteHeader(bool force);
  // Whether the header needs writing.
  bool GetWriteHeader() const { return header_.HeaderChanged != 0; }
  void MarkHeaderChanged() { header_.HeaderChanged = 1; }
  // Increments the change stamp and marks the header changed, without
  // writing; sets the table's header-written flag.
  void UpdateHeaderStamp();
  // Empties every tree: cuts the file (and the temporary page file) back to
  // the header, resets version 5, next page 1, the actual record count and
  // every slot's root, free chain and data root; discards the caches and
  // marks the header changed.
  void ClearHeader();
  // 12035 unless the version is 5.
  void CheckHeaderVersion() const;
  // The checks of OpenFile after the version (8961).
  void CheckHeader() const;
  // 8961 when the file is shorter than the header's pages (GetFileSize).
  void CheckFileSize();
  // 8965 unless `page` names an existing page of `slot`'s file.
  void CheckPageNumber(int slot, int32_t page) const;
  // Reads the change stamp on disk (4 bytes, one positional read); when it
  // differs from the kept one, reads and checks the new header and returns
  // true (the caller discards the caches). False for a closed file.
  bool CheckForChanges();
  const TIndexHeader& GetHeader() const { return header_; }
  int32_t GetLastUpdateStamp() const { return header_.ChangeStamp; }
  // Replaces the kept change stamp (the next header write stores it + 1).
  void SetLastUpdateStamp(int32_t stamp) { header_.ChangeStamp = stamp; }

  // --- Header values ---------------------------------------------------------

  int32_t GetRootPageNumber(int slot) const { return header_.Indexes[slot].RootPage; }
  void SetRootPageNumber(int slot, int32_t page);
  int32_t GetDataRootPageNumber(int slot) const { return header_.Indexes[slot].DataRootPage; }
  void SetDataRootPageNumber(int slot, int32_t page);
  int32_t GetNextFreePageNumber(int slot) const { return header_.Indexes[slot].FreePage; }
  void SetNextFreePageNumber(int slot, int32_t page);
  // The next page number of the file (temporary slots: of their page file).
  int32_t GetNextEndingPageNumber(int slot) const;
  void SetNextEndingPageNumber(int slot, int32_t page);
  int32_t GetActualRecordCount() const { return header_.ActualRecordCount; }
  void SetActualRecordCount(int32_t count);
  void IncActualRecordCount() { SetActualRecordCount(header_.ActualRecordCount + 1); }
  void DecActualRecordCount() { SetActualRecordCount(header_.ActualRecordCount - 1); }
  bool GetNoPrimaryIndex() const { return header_.NoPrimaryIndex != 0; }
  void SetNoPrimaryIndex(bool value);
  // Whether slot 0 holds a primary index definition.
  bool HasPrimaryIndex() const {
    return !GetNoPrimaryIndex() && header_.Indexes[PRIMARY_INDEX_SLOT].KeyFieldCount > 0;
  }
  int GetIndexCount() const { return header_.IndexCount; }
  void SetIndexCount(int count);
  uint8_t GetKeyFieldCount(int slot) const { return header_.Indexes[slot].KeyFieldCount; }
  bool GetKeyUnique(int slot) const;
  bool GetKeyDescending(int slot) const { return header_.Indexes[slot].Descending != 0; }
  uint16_t GetKeySize(int slot) const { return header_.Indexes[slot].KeySize; }
  // Field numbers of the slot's key fields.
  std::vector<uint16_t> GetKeyFields(int slot) const;
  // File size from the header: (next page number - 1) x 4096 + 4096.
  int64_t GetFileSize() const;
  int32_t GetPhysicalPagesUsed() const { return header_.NextPageNumber - 1; }

  // --- Definitions -------------------------------------------------------------
  //
  // Slots run 0 .. 32; an operation given another slot raises 10022. Every
  // failure leaves the header as it was. Fields are looked up by number in
  // the table's data file.

  // The definition of `slot`.
  TIndexDefinition GetIndexDefinition(int slot) const;
  // Key size of `definition` for the table's fields: the sum of (indexed
  // size + 1) over its key fields (until a zero field number, at most 16),
  // + 4 when not unique (and not primary). Raises 12292 for a blob or
  // missing field, 10026 ("Primary" as the index name for slot 0) for a
  // secondary sum of 0 or any sum above 522.
  uint16_t ComputeKeySize(const TIndexDefinition& definition, bool primary) const;
  // Registers the primary index: 9993 when one exists, 9487 for more than
  // 16 fields, 12292 for a blob field, then the key-size errors. Without
  // key fields it only sets the no-primary-index flag. The definition
  // becomes unique with an empty name and an empty tree.
  void AddPrimaryIndex(const TIndexDefinition& definition);
  // Appends a secondary index with an empty tree and returns its slot: 9487
  // for a 31st secondary index or more than 16 fields, 10010 for an empty
  // name, 10022 for a name that does not start with a letter, 10027 for a
  // name in use by another secondary index (trimmed, ignoring case), 12292
  // for a blob field, then the key-size errors. A temporary definition
  // keeps its pages in a temporary page file created on first use.
  int AddSecondaryIndex(const TIndexDefinition& definition);
  // Slot 0: clears the definition and sets the no-primary-index flag. A
  // secondary slot: the following definitions move down one slot (with
  // their cached pages) and the count drops. The pages must have been
  // freed first (FreeIndexPages); the free chain of a permanent index is
  // handed to "Sys Deleted", so no page of the file is lost.
  void DeleteIndex(int slot);
  // Removes every temporary definition and closes and deletes the
  // temporary page file.
  void DeleteTemporaryIndexes();
  // Replaces the slot's definition with `definition` and an empty tree (the
  // old tree's pages are the caller's to free first).
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  // Replaces only the name and the key field numbers.
  void UpdateIndexDefinition(int slot, const TIndexDefinition& definition);
  // Zeroes the slot's definition.
  void ClearIndexDefinition(int slot);
  // The slot among 0 .. index count whose name matches (trimmed, ignoring
  // case; the primary index has the empty name), or -1.
  int IndexExists(const std::string& name) const;
  // The name errors give the slot: "Primary" for slot 0.
  std::string IndexName(int slot) const;

  // --- Keys (index_keys.cpp) -------------------------------------------------------

  // The comparison settings of `slot` (key fields, descending flags, the
  // table's language). Rebuilt after any definition or header change.
  const TKeyCompareInfo& GetKeyCompareInfo(int slot);
  // Builds the key of `slot` for the record image `record` (a stored
  // record, or a cursor buffer with the same layout) into `key` (key size
  // bytes): per key field its has-value byte and PrepareDataForIndex
  // segment (with the index's case flag, the field's descending flag unless
  // the whole index is descending, and the table's language), then for an
  // index that is not unique the record identifier (FlipIntegerBits).
  // Slot 31 builds the "Sys Deleted" key. 8965 when the definition does not
  // fit the table's fields.
  void GetKeyValues(int slot, const uint8_t* record, uint8_t* key);
  // The "Sys Deleted" key: the status byte, then the record identifier
  // (FlipIntegerBits); 5 bytes.
  static void GetDeletedKeyValues(const uint8_t* record, uint8_t* key);

  // --- Tree reads (btree_search.cpp) -------------------------------------------------
  //
  // Each returns false when change detection discarded the caches (see
  // "Reads and restarts" above); the outputs are then unspecified. Keys
  // hold at least the compared bytes (`length`; the key size for whole
  // keys). Damage raises 8965.

  // Positions on the first key whose first `length` bytes compare >=
  // `key`: frFound when they compare equal, frNext on a greater key, frEdge
  // on the last key when every key is smaller, frEmpty for an empty tree.
  // LogicalPosition is that key's position. In a tree without subtree
  // counts finding it walks every leaf to the left; a caller that only
  // walks keys from there passes `withPosition` false (LogicalPosition
  // then counts from the leaf's first entry only).
  [[nodiscard]] bool FindKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key,
                             size_t length, TIndexPosition& position, TFindResult& result,
                             bool withPosition = true);
  // Positions on the last key whose first `length` bytes compare <= `key`:
  // frFound when equal, frNext on a smaller key, frEdge on the first key
  // when every key is greater, frEmpty for an empty tree.
  [[nodiscard]] bool FindLastKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key,
                                 size_t length, TIndexPosition& position, TFindResult& result);
  // Whether the whole key `key` is in the tree (no positioning).
  [[nodiscard]] bool SearchKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key,
                               bool& found);
  // Positions on the first (last) key of the tree; `any` is false, and the
  // position cleared, for an empty tree.
  [[nodiscard]] bool GotoFirstKey(TRecordCursorHooks* cursor, int slot, TIndexPosition& position,
                                  bool& any);
  [[nodiscard]] bool GotoLastKey(TRecordCursorHooks* cursor, int slot, TIndexPosition& position,
                                 bool& any);
  // Moves one key forward (or backward), across to the sibling leaf at a
  // page end, keeping LogicalPosition in step. `moved` is false, and the
  // position unchanged, at the last (first) key; 8965 when the keys across
  // that page boundary are out of order. REQUIRES a valid position.
  [[nodiscard]] bool StepKey(TRecordCursorHooks* cursor, TIndexPosition& position, bool forward,
                             bool& moved);
  // Positions on the key at logical position `n` (1-based) through the
  // subtree counts (along the leaves in a tree without counts); `found` is
  // false (position cleared) when n lies outside 1 .. key count.
  [[nodiscard]] bool GotoLogicalKey(TRecordCursorHooks* cursor, int slot, int32_t n,
                                    TIndexPosition& position, bool& found);
  // The number of keys in the tree (the root's total; counted along the
  // leaves in a tree without counts; 0 when empty).
  [[nodiscard]] bool GetKeyCount(TRecordCursorHooks* cursor, int slot, int32_t& count);
  // Copies the key at the position (key size bytes, when `key` is not
  // null) and its record number. REQUIRES a valid position.
  [[nodiscard]] bool ReadPositionKey(TRecordCursorHooks* cursor, const TIndexPosition& position,
                                     uint8_t* key, int32_t& recordNumber);
  // Read-ahead: how many keys from the position on, within its leaf and in
  // the direction, point to consecutive record numbers (1 .. max).
  [[nodiscard]] bool CountSequentialRecords(TRecordCursorHooks* cursor,
                                            const TIndexPosition& position, bool forward, int max,
                                            int& count);

  // --- Tree changes (btree_insert.cpp, btree_delete.cpp) -----------------------------
  //
  // REQUIRE the table's write lock or exclusive use. Each marks the header
  // changed. Raise 8965 for damage found on the way (nothing is changed
  // when it is found before the leaf is reached) and 9479 when no page can
  // be added.

  // Inserts `key` (key size bytes) with `recordNumber`, after any equal
  // keys; splits full pages upward.
  void InsertKey(int slot, const uint8_t* key, int32_t recordNumber);
  // Inserts `count` keys given in ascending order (equal keys in the order
  // given), leaving exactly the tree that one InsertKey per key in that
  // order leaves; a key that belongs to the leaf the previous one went
  // into goes there without a new descent.
  void InsertSortedKeys(int slot, const uint8_t* const* keys, const int32_t* recordNumbers,
                        size_t count);
  // Removes `key`; 8965 when it is not in the tree. Merges or balances
  // pages that fall below half full; frees emptied pages onto the index's
  // free chain; an emptied tree gets root 0.
  void DeleteKey(int slot, const uint8_t* key);
  // DeleteKey(oldKey), then InsertKey(newKey, recordNumber).
  void UpdateKey(int slot, const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // For a unique index, "Sys Deleted" and "Sys Text": raises 9729 when
  // `key` is in the tree. Other indexes never violate.
  void CheckForKeyViolation(int slot, const uint8_t* key);
  // Raises 9729 naming the slot's index and the table.
  [[noreturn]] void RaiseKeyViolationError(int slot) const;
  // Puts every page of the slot's tree on its free chain, children before
  // their parents, and empties the tree (root 0).
  void FreeIndexPages(int slot);
  // Puts page `number` of the slot's tree and every page below it on the
  // free chain, children before their parents; the tree's root and the
  // parent's entry are the caller's. 8965 for a free or data page.
  void FreeIndexSubtree(int slot, int32_t number) { FreeSubtree(slot, number, 1); }
  // Builds the tree of a slot whose tree is empty from `count` entries in
  // ascending key order: entry i has the key `keys[i]` (key size bytes) and
  // the record number `records[i]`. No two keys may be equal (a unique
  // index is given each key once; other keys end in their record
  // identifier). The leaves are filled from left to right, then each level
  // above them from the first keys of the level below, so every page is
  // written once: uncompressed pages share a level's entries evenly (each
  // at least half full), compressed leaves are packed full. 8965 when the
  // tree is not empty; 9479 when the file cannot grow.
  void BuildTree(int slot, size_t count, const uint8_t* const* keys, const int32_t* records);
  // The same with the entries handed over one at a time, so they need not
  // all be in memory: Add each in ascending key order, then Finish. Each
  // level holds one open page; a page is filled (compressed leaves until
  // the next entry would not pack, other pages to their maximum), then
  // released as its right neighbour starts, and its first key goes to the
  // level above. At Finish the last page of a level of fixed-size entries
  // that is under half full takes entries from its left neighbour. Nothing
  // added leaves the tree empty. 8965 when the tree is not empty at the
  // start; 9479 when the file cannot grow.
  class TTreeBuilder {
   public:
    TTreeBuilder(TIndexFile& file, int slot);
    TTreeBuilder(const TTreeBuilder&) = delete;
    TTreeBuilder& operator=(const TTreeBuilder&) = delete;
    void Add(const uint8_t* key, int32_t record) { Put(0, key, record, 1); }
    void Finish();

   private:
    struct TLevel {
      TPageRef Page;  // the open page
      int32_t Pages = 0;
    };
    void Put(size_t level, const uint8_t* key, int32_t number, int32_t count);
    // Starts the next page of a level and hands the finished one upwards.
    void NextPage(size_t level);
    void StartPage(size_t level);

    TIndexFile& file_;
    int slot_;
    bool packedLeaves_;
    size_t keySize_;
    std::vector<TLevel> levels_;
  };

  // --- Pages -------------------------------------------------------------------

  // Fetches page `number` of `slot` held (use count + 1): 8965 for page 0,
  // a number beyond the file, or a page that does not unpack; `isNew`
  // creates the page equal to the next page number (without reading).
  // Returns false as the tree reads do.
  [[nodiscard]] bool GetPage(TRecordCursorHooks* cursor, int slot, int32_t number, bool isNew,
                             TPage*& page);
  // Releases a page fetched by GetPage.
  void PutPage(TPage* page);
  // GetPage of the slot's root; `page` is null for an empty tree.
  [[nodiscard]] bool GetRootPage(TRecordCursorHooks* cursor, int slot, TPage*& page);
  [[nodiscard]] bool GetDataRootPage(TRecordCursorHooks* cursor, int slot, TPage*& page);
  // A page for `slot`, held and changed: the head of its free chain (whose
  // right link becomes the new head; 8965 when the head is not a free
  // page), or a new page at the next page number (9479 beyond page 2 000
  // 000 000 or byte 4 000 000 000). It is initialized with the slot's
  // settings as an empty leaf. Marks the header changed.
  TPage* GetNextFreePage(int slot);
  // Puts a held page on the head of its slot's free chain (8965 when it is
  // free already) and marks the header changed; the page stays held.
  void SetNextFreePage(int slot, TPage* page);
  // The slot's page settings; 8965 for a slot whose key size is not
  // 1 .. 526.
  TPageSettings GetPageSettings(int slot) const;

  // --- Page caches ---------------------------------------------------------------

  // Writes every changed page that is not held, each run of consecutive
  // pages with one positional write (enciphered per page when encrypted);
  // 8965 for a page that does not pack. Returns
  // whether anything was written.
  bool FlushPageBuffers();
  // Discards every cached page, changed ones included. A held page leaves
  // the cache at once and goes back to the pool when it is released.
  void FreePageBuffers();
  // Evicts clean, unheld pages (flushing once when none is left) until each
  // list is within its target; then capacity = max(count, target).
  void AdjustPageBuffers();
  // Recomputes the capacity target from the session's budget.
  void SizePageCache();
  // The cached page, or nullptr.
  TPage* FindPageBuffer(int slot, int32_t number);
  size_t CachedPageCount(int slot) const { return lists_[slot].Pages.Size(); }
  int32_t PageCacheCapacity(int slot) const { return lists_[slot].Capacity; }
  int32_t PageCacheTarget() const { return capacityTarget_; }
  // Bytes of memory the cached pages, their bookkeeping and the spare
  // pages kept for reuse take.
  size_t PageCacheBytes() const;
  const TPageCacheStats& CacheStats() const { return stats_; }
  void ResetCacheStats() { stats_ = {}; }

  // --- Locks (the multi-process regions of table_locks.h) -------------------------

  bool WriteLock();
  bool WriteUnLock();
  bool ReadLock(int32_t& slot);
  bool ReadUnLock(int32_t slot);

 private:
  friend class TPageRef;
  // Eviction ranks (KeepRank in index_file.cpp): leaves, data and free
  // pages; interior pages; the root.
  static constexpr int KEEP_RANKS = 3;
  // One cache list: the pages by number, and the pages no caller holds in
  // one recency chain per rank and changed flag (chain rank x 2 + changed),
  // so that the victim is the least recent page of the first non-empty
  // clean chain. A held page is in no chain; it is filed when released.
  struct TPageList {
    TNumberMap<TPage> Pages;
    std::array<TRecencyChain<TPage>, KEEP_RANKS * 2> Chains;
    int32_t Capacity = 1;
    // Budget units of 8192 bytes one page of the list takes in memory
    // (set when a page is made for it): a page whose buffer expands
    // compressed entries counts for several.
    int32_t Weight = 1;
    // The weight of a page of the settings last weighed (computed once per
    // change of settings, not per page made).
    bool Weighed = false;
    TPageSettings WeighedSettings;
    int32_t PageWeight = 1;
    // The list's capacity target in pages: the session's budget in its
    // real bytes, at least one page.
    int32_t Target(int32_t units) const { return std::max<int32_t>(1, units / Weight); }
  };
  // One level of a descent: the page and the entry taken there.
  struct TPathStep {
    int32_t Page = 0;
    int Entry = 0;
  };
  using TPath = std::vector<TPathStep>;
  // The pages of a descent, held until it goes (then released from the
  // root down, so the leaf is the most recent).
  class THeldPath {
   public:
    explicit THeldPath(TIndexFile& file) : file_(file) {}
    ~THeldPath();
    THeldPath(const THeldPath&) = delete;
    THeldPath& operator=(const THeldPath&) = delete;
    // Takes over a held page as the next level's.
    void Keep(TPageRef page);
    size_t Count() const { return count_; }
    TPage* At(size_t level) const { return pages_[level]; }

   private:
    TIndexFile& file_;
    std::array<TPage*, MAX_INDEX_LEVELS> pages_;
    size_t count_ = 0;
  };
  // Lists of fewer pages do not hold the path of an insert.
  static constexpr int32_t HELD_PATH_MIN_CAPACITY = 32;

  [[noreturn]] void RaiseTable(uint16_t code, const std::string& index = {},
                               const std::string& field = {}) const;
  [[noreturn]] void RaiseCorrupt() const;
  void CheckSlot(int slot) const;
  bool IsTemporarySlot(int slot) const { return header_.Indexes[slot].Temporary != 0; }
  // The file that holds `slot`'s pages (the temporary page file is created
  // on first use).
  TFileHandler& PageFile(int slot);
  // Writes through `file` (this file or the temporary one), telling the
  // table's journal first when it is this file.
  void WriteFileAt(TFileHandler& file, int64_t offset, const void* buffer, int32_t count);
  void CloseTemporaryFile();
  // Decipher or encipher a header image or page image in place.
  void Scramble(uint8_t* bytes, size_t length) const;
  void InvalidateKeyInfo();
  // Hands the slot's free chain (a permanent slot other than "Sys
  // Deleted") to "Sys Deleted" and drops the slot's cached pages, so that
  // no page is lost when the definition goes.
  void HandFreeChain(int slot);

  // Cache internals.
  static int ChainOf(const TPage& page);
  // Files an unheld page as the most recent of its chain.
  void Track(TPageList& list, TPage* page);
  // Takes a page out of its chain (none when held).
  void Untrack(TPageList& list, TPage* page);
  // Files unheld pages again by their state, in the order of their last use.
  void Retrack(TPageList& list, TPage** pages, size_t count);
  std::unique_ptr<TPage> RemovePageBuffer(int slot, TPage* page);
  // The page to evict: unheld and (unless `changedToo`) unchanged; of
  // those the lowest KeepRank (leaves before interior pages before the
  // root), least recently used first. nullptr when there is none.
  TPage* FindPageBufferToDelete(TPageList& list, bool changedToo);
  // Writes the changed page `victim` together with the changed, unheld
  // leaves of consecutive numbers around it (up to 32 pages) in one write.
  void WriteVictimRun(int slot, TPage* victim);
  // Packs `count` pages of consecutive numbers, enciphered when encrypted,
  // and writes them with one positional write; they become unchanged.
  // 8965 for a page that does not pack.
  void WritePageRun(int slot, TPage* const* pages, size_t count);
  // A page object for `number` of `slot`: from the pool while the list is
  // below capacity, else by evicting a clean page, else (outside a
  // transaction) by writing and evicting a changed one, else the capacity
  // grows by 64. `forRead`: the page's image is read from disk next, so
  // its entries are not zeroed first.
  std::unique_ptr<TPage> GetNewPageBuffer(int slot, int32_t number, bool forRead);
  // Reads and unpacks page `number` into `page`; 8965 when it does not.
  void ReadPageBuffer(int slot, TPage& page);
  bool FlushPageList(int slot);
  void FreePageList(int slot);
  // Moves the cache list of `from` to `to` (secondary slots only, whose
  // pages share every setting but the slot number).
  void MovePageList(int from, int to);

  // Tree internals.
  // Fetches a page with no cursor (write operations); never returns empty.
  TPageRef FetchPage(int slot, int32_t number);
  // Fetches a page on a descent at `level` (1 = root): checks its type
  // against the level and that it has entries.
  [[nodiscard]] bool FetchTreePage(TRecordCursorHooks* cursor, int slot, int32_t number, int level,
                                   TPageRef& page);
  // Descends to the leaf holding `key` as the last entry <= key (insert:
  // InsertScan; delete: DeleteScan), recording the path.
  // With `held`, the pages of the path stay held there.
  void DescendForChange(int slot, const uint8_t* key, bool forInsert, TPath& path,
                        THeldPath* held = nullptr);
  // The page of `path` at `level` (0 = root), held once more: from `held`
  // when it holds that level, else fetched.
  TPageRef PathPage(int slot, const THeldPath& held, const TPath& path, size_t level);
  // Sets the key of the parent entries above `level` while the entry taken
  // there is the first.
  void UpdateUpperIndexKeys(int slot, const TPath& path, int level, const uint8_t* key);
  void SplitPage(int slot, TPath& path, int level);
  // InsertKey, leaving in `path` the descent to the leaf, whose entry is
  // the one inserted; false when a page split (the path is then stale).
  bool InsertKeyOnPath(int slot, const uint8_t* key, int32_t recordNumber, TPath& path);
  // 9479 when the pages a split along `path` may take do not fit.
  void CheckRoomForSplit(int slot, const TPath& path);
  void RebalancePage(int slot, TPath& path, int level);
  void FreeSubtree(int slot, int32_t number, int level);
  // Descends along the first (last) entries to a leaf.
  [[nodiscard]] bool DescendToEdge(TRecordCursorHooks* cursor, int slot, bool last,
                                   TIndexPosition& position, bool& any);
  // One page crossing of a walk; 8965 when it follows a loop.
  void CountCrossing(TIndexPosition& position, bool forward) const;
  // The leaf right (left) of `from`, which must be a leaf below the root
  // with entries that links back to `from` (else 8965). REQUIRES the link
  // is not 0.
  [[nodiscard]] bool FetchSiblingLeaf(TRecordCursorHooks* cursor, int slot, const TPage& from,
                                      bool forward, TPageRef& sibling);
  // Trees without counts: the keys on the leaves left of `leaf`, and the
  // key at logical position n, both by walking the leaves.
  [[nodiscard]] bool CountKeysLeftOf(TRecordCursorHooks* cursor, int slot, const TPage& leaf,
                                     int64_t& keys);
  [[nodiscard]] bool WalkToLogicalKey(TRecordCursorHooks* cursor, int slot, int32_t n,
                                      TIndexPosition& position, bool& found);

  TDataTable& table_;
  TIndexHeader header_{};
  std::array<TPageList, INDEX_SLOT_COUNT> lists_;
  int32_t capacityTarget_ = 1;
  uint64_t tick_ = 0;  // counts the filings of pages into chains
  TPageCacheStats stats_;
  TPageStack pagePool_;
  std::vector<std::unique_ptr<TPage>> detached_;
  std::vector<uint8_t> ioBuffer_;
  // The descent of the current InsertKey or DeleteKey (neither calls the
  // other; UpdateKey calls them one after the other).
  TPath changePath_;
  std::unique_ptr<TFileHandler> tempFile_;
  int32_t tempNextPage_ = 1;
  std::array<std::optional<TKeyCompareInfo>, INDEX_SLOT_COUNT> keyInfo_;
  // Field positions of each slot's key fields, found with keyInfo_.
  std::array<std::array<uint16_t, INDEX_KEY_FIELDS>, INDEX_SLOT_COUNT> keyPositions_{};
};

}  // namespace tessel
