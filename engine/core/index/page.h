// One B-tree page of an index file in memory (`TPage`) and the pool of
// spare pages (`TPageStack`).
//
// A page on disk is 4096 bytes at offset n x 4096 of the index file (page 1
// follows the header), scrambled with the data key as one buffer when the
// table is encrypted:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 1 | page type: 0 root with children, 1 interior, 2 leaf, 3 root that is a leaf, 4 data page |
// | 1 | 2 | number of key entries, 16-bit unsigned; 0 for a page on a free chain |
// | 3 | 4 | left sibling page number (same level), 0 = none |
// | 7 | 4 | right sibling page number, 0 = none; on a free chain the next free page |
// | 11 | 2 | packed size of the entries of a compressed leaf; 0 otherwise |
// | 13 | 4083 | entries, packed one after the other; the rest zero |
//
// Entries, with K the index's key size:
//
// | PAGE | ENTRY | SIZE |
// |---|---|---|
// | interior (0, 1) | key (the first key of the child's subtree), child page number, subtree key count (left out for "Sys Text" and trees without counts) | K + 8 (K + 4) |
// | leaf, no compression | key, record number | K + 4 |
// | leaf, duplicate bytes | d, key bytes d .. K, record number | K - d + 5 |
// | leaf, trailing bytes | t, key without its t trailing zero bytes, record number | K - t + 5 |
// | leaf, both | d, t, key bytes d .. K - t, record number | K - d - t + 6 |
// | data page (4) | 4083 raw bytes, chained through the right link | |
//
// d counts the leading bytes the key shares with the previous entry's key
// (0 for a page's first entry, at most min(K, 254)); t counts the trailing
// zero bytes left out (at most 254). For an index that is not unique the
// last 4 key bytes are the record-identifier suffix: t counts the zeros
// before it, and the entry holds the shortened head, then the 4 suffix
// bytes. With both compressions no zeros are left out when K - d < 5, and
// the zeros never reach into the shared prefix. Compressed leaves hold as
// many entries as pack into 4083 bytes; other pages 4083 div entry size.
//
// In memory every entry has a fixed size (the stride), so in-page searches
// are plain binary searches: the key, the record or child page number (4,
// little-endian), then on interior pages with counts the subtree key count
// (4) - exactly the entry as on disk, so such pages read and write as one
// copy - and on compressed leaves the key is expanded to K bytes and
// followed by the number, a count of 1 and the entry's d and t (K + 10). A
// compressed leaf keeps its packed size up to date with every change, so
// an overflow is seen at once. Entries are numbered from 1.
//
// Threads: a page belongs to the cache of one index file and is used by the
// thread that uses its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/common/index_header.h"
#include "engine/support/cache_index.h"
#include "engine/support/key_compare.h"

namespace tessel {

inline constexpr size_t INDEX_PAGE_SIZE = 4096;
inline constexpr size_t PAGE_HEADER_SIZE = 13;
inline constexpr size_t PAGE_DATA_SIZE = 4083;
// The deepest tree a descent follows.
inline constexpr int MAX_INDEX_LEVELS = 64;
// Spare pages a pool keeps at most.
inline constexpr size_t PAGE_STACK_CAPACITY = 64;
// Bytes a page buffer holds beyond its entries, so that a key may be
// read 8 bytes at a time up to its last byte.
inline constexpr size_t PAGE_READ_SLACK = 8;
// The memory a pool may keep, per page it may keep.
inline constexpr size_t PAGE_STACK_BYTES_PER_PAGE = 8192;

enum TPageType : uint8_t {
  ptRoot = 0,      // root with children
  ptInterior = 1,  // interior page below the root
  ptLeaf = 2,      // leaf below the root
  ptRootLeaf = 3,  // root that is a leaf (a single-page tree)
  ptData = 4,      // raw data page
};

// The settings of the index a page belongs to.
struct TPageSettings {
  uint8_t Slot = 0;
  uint16_t KeySize = 0;  // 1..MAX_KEY_SIZE
  bool Descending = false;
  bool Unique = true;
  bool NoKeyCounts = false;
  uint8_t Compression = icNone;

  bool operator==(const TPageSettings&) const = default;
};

// The cache bookkeeping it derives (recency links, chain, tick) belongs to
// the index file that caches it.
class TPage : public TCacheEntry<TPage> {
 public:
  TPage() = default;
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // --- Whole page -----------------------------------------------------------

  // An empty leaf (type 2) numbered `number` with `settings`: no entries, no
  // links, not changed, not free, use count 0. REQUIRES 1 <= KeySize <=
  // MAX_KEY_SIZE. Without `zeroEntries` the entry bytes keep what they
  // held, for a page whose image is read from disk next.
  void Initialize(int32_t number, const TPageSettings& settings, bool zeroEntries = true);
  // Expands a 4096-byte image (already deciphered; it may be the page's own
  // ImageBuffer) into the page. A page
  // with no entries (other than a data page) is a free page. Returns false,
  // leaving the page empty, when the image is no page of these settings:
  // an unknown type, entries that run past the page, compression bytes out
  // of range, a compressed leaf whose entries do not pack into 4083 bytes.
  [[nodiscard]] bool Read(const uint8_t* image);
  // Empties the page as Initialize does (an in-use leaf without entries or
  // links), keeping its number, settings and cache bookkeeping.
  void Clear();
  // Packs the page into 4096 bytes (to be enciphered by the caller); a free
  // page is written with no entries. Returns false (nothing usable written)
  // when the entries do not fit, which only a page left overflowed by a
  // failed split can be.
  [[nodiscard]] bool Write(uint8_t* image) const;
  // The page's image as Write would pack it, built in ImageBuffer without
  // a copy of the entries (the bytes past them are zeroed), ready to be
  // written as it is; nullptr for a compressed leaf with entries (it must
  // be packed) or an overflowed page. The buffer is the page's own: it must
  // not be enciphered in place.
  uint8_t* ImageInPlace();
  // Takes type, links, entries and flags of `other` (same settings).
  void Copy(const TPage& other);

  int32_t PageNumber() const { return pageNumber_; }
  void SetPageNumber(int32_t number) { pageNumber_ = number; }
  const TPageSettings& Settings() const { return settings_; }
  // Moves the page to another index slot of the same settings.
  void SetSlot(uint8_t slot) { settings_.Slot = slot; }
  uint8_t PageType() const { return type_; }
  // Sets the type; a compressed page that turns leaf or interior has its
  // packed size recomputed.
  void SetPageType(uint8_t type);
  bool IsLeaf() const { return type_ == ptLeaf || type_ == ptRootLeaf; }
  bool IsInterior() const { return type_ == ptRoot || type_ == ptInterior; }
  bool IsRootType() const { return type_ == ptRoot || type_ == ptRootLeaf; }
  int32_t LeftPageNumber() const { return left_; }
  int32_t RightPageNumber() const { return right_; }
  void SetLeftPageNumber(int32_t number) { left_ = number; }
  void SetRightPageNumber(int32_t number) { right_ = number; }
  int NumberOfKeyEntries() const { return count_; }
  // Drops every entry (the count becomes `count` only when it is 0).
  void SetNumberOfKeyEntries(int count);
  // Packed bytes of a compressed leaf's entries; 0 for other pages.
  int PackedSize() const { return packedSize_; }
  // Whether interior entries of this tree carry subtree key counts.
  bool HasKeyCounts() const;
  bool IsCompressedLeaf() const { return IsLeaf() && settings_.Compression != icNone; }

  // Entries that fit: interior 4083 div (K + 8) (K + 4 without counts),
  // leaves 4083 div (K + 4). Compressed leaves are bounded by their packed
  // size instead.
  int GetMaximumKeyEntries() const;
  // More entries than fit: a packed size above 4083 on compressed leaves,
  // more than GetMaximumKeyEntries on every other page.
  bool PageDataOverflowed() const;
  // Recomputes every entry's d and t and the packed size; returns it (0 for
  // pages that are not compressed leaves).
  int CalculateCompressedSize();

  // --- Entries (1-based; REQUIRE 1 <= entry <= count) -----------------------

  uint8_t* GetKeyEntryPtr(int entry) { return EntryPtr(entry); }
  const uint8_t* GetKeyEntryPtr(int entry) const { return EntryPtr(entry); }
  // The record number (leaves) or child page number (interior pages).
  int32_t GetRecordNumber(int entry) const;
  void SetRecordNumber(int entry, int32_t number);
  // The keys below an interior entry; a leaf entry counts 1, and trees
  // without counts read 0 and ignore the setter.
  int32_t GetLowerKeyEntryCount(int entry) const;
  void SetLowerKeyEntryCount(int entry, int32_t count);
  // The sum over the entries (the number of entries on a leaf).
  int64_t GetTotalLowerKeyEntryCount() const;
  // The sum over entries 1 .. before (the keys left of entry before + 1).
  int64_t GetPageKeyCount(int before) const;
  // The same given the sum over all entries (the count of the parent's
  // entry for this page; negative when unknown): a descent adds up the
  // counts on the shorter side of the entry it takes.
  int64_t GetPageKeyCount(int before, int64_t pageTotal) const;

  // Inserts an entry after entry `after` (0 = first): it becomes entry
  // after + 1. REQUIRES room for one more entry (a page holds one entry
  // beyond its maximum until it is split).
  void InsertKeyEntry(int after, const uint8_t* key, int32_t number, int32_t lowerCount = 1);
  // Replaces the key of an entry.
  void UpdateKeyEntry(int entry, const uint8_t* key);
  // Removes an entry.
  void DeleteKeyEntry(int entry);

  // --- In-page searches (REQUIRE at least one entry) -------------------------
  //
  // Binary searches comparing whole keys with CompareKeys under `info`.

  // The last entry whose key is <= `key`, at least 1; `match` when that
  // entry equals `key` and the page is a leaf.
  int SearchScan(const TKeyCompareInfo& info, const uint8_t* key, bool& match) const;
  // The number of entries whose key is <= `key` (0 .. count): a new key is
  // inserted after that entry, so equal keys keep their arrival order.
  int InsertScan(const TKeyCompareInfo& info, const uint8_t* key) const;
  // The last entry whose key is <= `key`, at least 1.
  int DeleteScan(const TKeyCompareInfo& info, const uint8_t* key) const;
  // The first entry whose first `length` key bytes compare >= `key` (1 ..
  // count + 1).
  int LowerBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const;
  // The number of entries whose first `length` key bytes compare <= `key`
  // (0 .. count).
  int UpperBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const;
  // How many entries, starting at `entry` and moving forward (or backward),
  // point to consecutive record numbers (n, n + 1, ... forward; n, n - 1,
  // ... backward): 1 .. max.
  int CountSequentialRecords(int entry, bool forward, int max) const;
  // The number of entries whose first `length` key bytes compare below
  // `key` (or not above it, with `orEqual`): what the bound scans build on.
  int BoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length,
                bool orEqual) const;

  // --- Restructuring (both pages of the same index) ---------------------------

  // Moves the upper n div 2 entries into the empty page `right`; this page
  // keeps the first ceil(n / 2). Compressed leaves then move the boundary
  // one entry at a time until both halves pack into 4083 bytes; false when
  // that cannot be reached (entries are then back on this page). Links and
  // types are the caller's.
  [[nodiscard]] bool SplitIntoPage(TPage& right);
  // Appends every entry of this page to `left`, leaving this page empty.
  void MergeWithLeftPage(TPage& left);
  // Puts every entry of this page in front of those of `right`, leaving
  // this page empty.
  void MergeWithRightPage(TPage& right);
  // Shares the entries of `left` and this page (the right one) so that the
  // left page holds total - total div 2.
  void BalanceWithLeftPage(TPage& left);
  // The same with this page on the left.
  void BalanceWithRightPage(TPage& right);

  // The 4083 raw bytes of a data page.
  uint8_t* DataBytes() { return Entries(); }
  const uint8_t* DataBytes() const { return Entries(); }

  // A buffer of INDEX_PAGE_SIZE bytes inside the page that a disk image may
  // be read into and then passed to Read, which then expands it in place
  // (fixed-size entries need no copy at all). Valid until the next call
  // that changes the page.
  uint8_t* ImageBuffer() { return image_.data(); }
  // Bytes of memory the page takes: its object and its buffer.
  size_t MemoryBytes() const { return sizeof(TPage) + image_.capacity(); }
  // The bytes a page initialized with `settings` takes: its buffer holds
  // one entry more than fits in each form (about 4.1 KB for pages of
  // fixed-size entries), and a page of compressed leaves every entry that
  // may pack into it expanded, several times the 4096 bytes it packs into.
  static size_t MemoryBytesFor(const TPageSettings& settings);

  // --- Cache bookkeeping ---------------------------------------------------

  bool Changed() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  // A page on a free chain: written with no entries, its right link the
  // next free page.
  bool IsFree() const { return free_; }
  // Makes the page free (entries dropped) or in use.
  void SetFree(bool free);
  uint16_t UseCount() const { return useCount_; }
  bool IsHeld() const { return useCount_ > 0; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() { useCount_ = 0; }
  // Left the cache while held; goes back to the pool when released.
  bool Detached() const { return detached_; }
  void SetDetached(bool detached) { detached_ = detached; }

 private:
  size_t Stride() const { return stride_; }
  // The entry size in memory of a page of `type` with these settings.
  size_t StrideFor(uint8_t type) const;
  // Rewrites the entries in the form of `stride`; `wasLeaf` gives entries
  // that had no count field their count (1 for leaf entries).
  void Relayout(size_t stride, bool wasLeaf);
  uint8_t* EntryPtr(int entry) {
    return Entries() + static_cast<size_t>(entry - 1) * Stride();
  }
  const uint8_t* EntryPtr(int entry) const {
    return Entries() + static_cast<size_t>(entry - 1) * Stride();
  }
  // Bytes of the key before the record-identifier suffix.
  int BodyLength() const;
  // Packed bytes of an entry with these d and t.
  int EntrySize(int d, int t) const;
  // Recomputes d and t of `entry` against `previous` (nullptr for a first
  // entry) and returns its packed size.
  int RecalculateEntry(int entry, const uint8_t* previousKey);
  // Recomputes one entry and corrects the packed size by the difference.
  void RefreshEntry(int entry);
  // Packed size of entries from .. to as if `from` were a first entry.
  int RangePackedSize(int from, int to) const;
  // Moves `n` entries of `source` starting at `from` into this page after
  // entry `after`. The packed sizes are the caller's.
  void TakeEntries(TPage& source, int from, int n, int after);
  // Shares the entries of left and right so that left holds `leftCount`.
  static void Redistribute(TPage& left, TPage& right, int leftCount);
  int Capacity() const { return capacity_; }
  // The sum of the count fields of entries from .. to (interior pages).
  int64_t SumCounts(int from, int to) const;
  // Grows the buffer, when needed, to hold `entries` entries of the
  // current stride.
  void Reserve(int entries);

  int32_t pageNumber_ = 0;
  TPageSettings settings_;
  uint8_t type_ = ptLeaf;
  int count_ = 0;
  int32_t left_ = 0;
  int32_t right_ = 0;
  int packedSize_ = 0;
  int capacity_ = 0;  // entries the buffer holds (one beyond what fits)
  size_t stride_ = 10;  // bytes per entry in memory
  // A page image's header room (13 bytes), then the entries: an image read
  // into the buffer has its fixed-size entries in place.
  std::vector<uint8_t> image_;
  uint8_t* Entries() { return image_.data() + PAGE_HEADER_SIZE; }
  const uint8_t* Entries() const { return image_.data() + PAGE_HEADER_SIZE; }
  bool changed_ = false;
  bool free_ = false;
  bool detached_ = false;
  uint16_t useCount_ = 0;
};

// A pool of spare pages: keeps at most 64, and no more memory than 64
// pages of 8192 bytes, and hands out a kept page initialized (or a new
// one).
class TPageStack {
 public:
  TPageStack() = default;
  TPageStack(const TPageStack&) = delete;
  TPageStack& operator=(const TPageStack&) = delete;

  std::unique_ptr<TPage> Pop(int32_t number, const TPageSettings& settings,
                             bool zeroEntries = true);
  void Push(std::unique_ptr<TPage> page);
  size_t Count() const { return pages_.size(); }
  size_t MemoryBytes() const { return bytes_; }
  void Clear() {
    pages_.clear();
    bytes_ = 0;
  }

 private:
  std::vector<std::unique_ptr<TPage>> pages_;
  size_t bytes_ = 0;
};

}  // namespace tessel
