// Cached records (`TRecord`) and the pool of spare ones (`TRecordStack`).
//
// A TRecord holds one record image of a data file (table_definition.h has
// the layout) with the bookkeeping of the record cache (data_file.h): its
// record number, a changed flag (set by every change of the image, cleared
// when it is read from or written to the file), a use count (callers that
// hold it; a held record is never evicted or overwritten by a read) and the
// links of the recency chains (the data file keeps them). While a table is sorted it also
// carries a sort key and the number of the run it was read from.
//
// A TRecordList is the data file's table of cached records by record number
// (see data_file.h for the cache's invariants).
//
// Threads: a record belongs to one data file and is used by the thread that
// uses its table.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/support/cache_index.h"

namespace tessel {

class TDataFile;
class TRecordList;

// Records buffers and sort keys grow in steps of this many bytes.
inline constexpr size_t RECORD_BUFFER_STEP = 64;
// Spare records a pool keeps at most.
inline constexpr size_t RECORD_STACK_CAPACITY = 64;

// The image of a record made by Create lies in the same allocation, right
// after the object, so that a cached record costs one allocation and no
// separate buffer header; an image that outgrows that room moves to a
// buffer of its own.
class TRecord : public TCacheEntry<TRecord> {
 public:
  // An empty record of `dataFile` (which must outlive it), number 0, whose
  // image has a buffer of its own.
  explicit TRecord(TDataFile* dataFile) : TRecord(dataFile, 0) {}
  // An empty record of `dataFile` sized to `recordSize`, its image in the
  // record's own allocation.
  static std::unique_ptr<TRecord> Create(TDataFile* dataFile, uint16_t recordSize);
  ~TRecord();
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;
  // Records made by Create are larger than the class: they are freed
  // without a size.
  static void operator delete(void* memory) { ::operator delete(memory); }

  TDataFile* DataFile() const { return dataFile_; }
  void SetDataFile(TDataFile* dataFile) { dataFile_ = dataFile; }

  // Zeroes the image, gives it a new record identifier when `newID` (taken
  // from the data file's header, which is marked changed), writes the
  // record number into bytes 1-4 and clears the changed flag.
  void Initialize(bool newID);
  // Takes `recordSize` bytes from the file image at `source`: deciphered
  // when the table is encrypted; an active record gets its own number in
  // bytes 1-4. Clears the changed flag.
  void Read(const void* source);
  // Copies the image to `destination` (record size bytes), enciphered when
  // the table is encrypted. Clears the changed flag.
  void Write(void* destination);

  bool GetIsDeleted() const;
  void SetIsDeleted(bool deleted);
  int32_t GetRecordID() const;
  void SetRecordID(int32_t id);
  // Bytes 1-4 of a free record: the next record of the free chain.
  int32_t GetNextFreeRecord() const;
  void SetNextFreeRecord(int32_t number);

  int32_t RecordNumber() const { return recordNumber_; }
  void SetRecordNumber(int32_t number) { recordNumber_ = number; }
  uint16_t RecordSize() const { return recordSize_; }
  // Sizes the image (growing its buffer in steps of 64 bytes); new bytes
  // are zero.
  void SetRecordSize(uint16_t size) {
    // A buffer once sized for `size` is big enough for it.
    if (size != recordSize_ || imageCapacity_ == 0) ResizeRecord(size);
  }
  int32_t SortKeySize() const { return sortKey_ != nullptr ? sortKey_->Size : 0; }
  void SetSortKeySize(int32_t size);

  // Takes the whole image of `other` (same record size) and marks changed.
  void Copy(const TRecord& other);
  // Status and whole image equal.
  bool IsEqualTo(const TRecord& other) const;
  // The whole image equals `buffer` (record size bytes).
  bool IsEqualToRecordBuffer(const void* buffer) const;
  // Takes bytes 9 onward (the fields) of `buffer` and marks changed.
  void CopyRecordBuffer(const void* buffer);

  uint8_t* GetRecordBufferPtr() { return image_; }
  const uint8_t* GetRecordBufferPtr() const { return image_; }
  uint8_t* GetSortKeyBufferPtr() { return sortKey_ != nullptr ? sortKey_->Bytes.get() : nullptr; }
  const uint8_t* GetSortKeyBufferPtr() const {
    return sortKey_ != nullptr ? sortKey_->Bytes.get() : nullptr;
  }

  bool Changed() const { return changed_; }
  // Marks the image changed (every caller that edits the image through its
  // pointer does so) or clean. A cached record enters or leaves its list's
  // set of changed records with it.
  inline void SetChanged(bool changed);

  uint16_t UseCount() const { return useCount_; }
  bool IsHeld() const { return useCount_ > 0; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() { useCount_ = 0; }

  // How often the record was handed out since it entered the cache,
  // saturating at 255: a streaming pass tells by it whether anyone but the
  // pass itself asked for the record (see TDataFile::PutScannedRecord).
  uint8_t Requests() const { return requests_; }
  void CountRequest() {
    if (requests_ < 255) ++requests_;
  }

  int32_t RunNumber() const { return sortKey_ != nullptr ? sortKey_->Run : 0; }
  void SetRunNumber(int32_t run);

  // Zeroes image and sort key, number, flags, use count and links, keeping
  // the buffers allocated; used when the record is reused. REQUIRES: the
  // record is in no list.
  void Clear();
  // Clear for a record whose whole image is replaced next (by Read): the
  // number, flags, use count and links are reset, the image and sort key
  // are left for the caller to overwrite. REQUIRES: the record is in no
  // list.
  void ClearForRead();

 private:
  friend class TRecordList;
  TRecord(TDataFile* dataFile, uint32_t inlineCapacity);
  void ResizeRecord(uint16_t size);
  // Frees an image buffer of its own.
  void FreeOwnImage() {
    if (!inlineImage_) delete[] image_;
  }

  // What only a sort uses, made at its first use: the sort key (its bytes,
  // grown in steps of 64) and the run the record was read from.
  struct TSortState {
    std::unique_ptr<uint8_t[]> Bytes;
    int32_t Size = 0;
    int32_t Capacity = 0;
    int32_t Run = 0;
  };
  TSortState& SortState();

  TDataFile* dataFile_;
  // The list the record is cached in, or nullptr.
  TRecordList* list_ = nullptr;
  // The image: in the record's own allocation (`inlineImage_`), or a buffer
  // of its own, freed with the record.
  uint8_t* image_ = nullptr;
  std::unique_ptr<TSortState> sortKey_;
  // Its place in the list's set of changed records, or -1.
  int32_t changedSlot_ = -1;
  int32_t recordNumber_ = 0;
  // Bytes the image buffer holds (a multiple of 64).
  uint32_t imageCapacity_ = 0;
  uint16_t useCount_ = 0;
  uint16_t recordSize_ = 0;
  bool changed_ = false;
  uint8_t requests_ = 0;
  bool inlineImage_ = false;
};
// The image that follows a record made by Create starts 8-byte aligned.
static_assert(sizeof(TRecord) % alignof(uint64_t) == 0);

// The cached records of one data file by record number: a table of pages
// of 256 slots, page p holding records 256 p + 1 to 256 p + 256, so that
// finding, adding and removing a record take constant time whatever the
// number of records cached, and a walk over the list visits the records in
// ascending record number. Pages are created as records arrive and kept
// as spares (up to a few) when they empty. The list owns its records.
//
// The list also keeps the set of its records whose changed flag is set
// (TRecord::SetChanged reports to it), so that writing them back and
// looking for a clean record need not visit every cached record.
class TRecordList {
  static constexpr int PAGE_BITS = 8;
  static constexpr uint32_t PAGE_SLOTS = 1u << PAGE_BITS;
  // Emptied pages kept for reuse at most.
  static constexpr size_t SPARE_PAGES = 16;

  struct TPage {
    std::array<std::unique_ptr<TRecord>, PAGE_SLOTS> Slots;
    uint32_t Count = 0;
  };

 public:
  TRecordList() = default;
  TRecordList(const TRecordList&) = delete;
  TRecordList& operator=(const TRecordList&) = delete;
  ~TRecordList() { clear(); }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Bytes the slot pages take (in use and spare).
  size_t PageBytes() const {
    size_t pages = sparePages_.size();
    for (const auto& page : pages_) pages += page != nullptr ? 1 : 0;
    return pages * sizeof(TPage) + pages_.capacity() * sizeof(pages_[0]);
  }

  // The cached record with that number, or nullptr (also for numbers below
  // 1).
  TRecord* Find(int32_t recordNumber) const {
    // Numbers below 1 wrap to slot indexes beyond every page.
    const uint32_t index = static_cast<uint32_t>(recordNumber) - 1u;
    const size_t page = index >> PAGE_BITS;
    if (page >= pages_.size() || pages_[page] == nullptr) return nullptr;
    return pages_[page]->Slots[index & (PAGE_SLOTS - 1)].get();
  }
  // Takes `record` into the list under its record number. REQUIRES: the
  // number is at least 1 and not in the list, the record is in no list.
  void Insert(std::unique_ptr<TRecord> record);
  // Takes `record` out of the list (and out of the changed set) and hands
  // it back. REQUIRES: it is in this list.
  std::unique_ptr<TRecord> Remove(TRecord* record);
  // Takes every record out, in ascending record number, handing each to
  // `take(std::unique_ptr<TRecord>)`; the list is empty afterwards.
  template <typename TTake>
  void TakeAll(TTake take);
  // Frees every record.
  void clear();

  // The records whose changed flag is set, in no particular order.
  const std::vector<TRecord*>& ChangedRecords() const { return changed_; }
  size_t ChangedCount() const { return changed_.size(); }

  // Forward walk over the records in ascending record number; yields the
  // owning slots, which the walk's user must not empty.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::unique_ptr<TRecord>;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;

    iterator() = default;
    reference operator*() const { return list_->pages_[page_]->Slots[slot_]; }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++slot_;
      Settle();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const {
      return page_ == other.page_ && slot_ == other.slot_;
    }

   private:
    friend class TRecordList;
    iterator(const TRecordList* list, size_t page) : list_(list), page_(page) { Settle(); }
    // Moves to the first occupied slot at or after the current one.
    void Settle() {
      const auto& pages = list_->pages_;
      while (page_ < pages.size()) {
        const TPage* page = pages[page_].get();
        if (page != nullptr && page->Count > 0) {
          while (slot_ < PAGE_SLOTS && page->Slots[slot_] == nullptr) ++slot_;
          if (slot_ < PAGE_SLOTS) return;
        }
        ++page_;
        slot_ = 0;
      }
      slot_ = 0;
    }

    const TRecordList* list_ = nullptr;
    size_t page_ = 0;
    uint32_t slot_ = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, pages_.size()); }

 private:
  friend class TRecord;
  // Sets the record's changed flag and brings the changed set in line
  // with it (the flag is left as it was when the set cannot grow).
  void TrackChanged(TRecord& record, bool changed) {
    if (changed) {
      if (record.changedSlot_ < 0) {
        changed_.push_back(&record);
        record.changedSlot_ = static_cast<int32_t>(changed_.size() - 1);
      }
    } else if (record.changedSlot_ >= 0) {
      Untrack(record);
    }
    record.changed_ = changed;
  }
  void Untrack(TRecord& record) {
    TRecord* last = changed_.back();
    changed_[static_cast<size_t>(record.changedSlot_)] = last;
    last->changedSlot_ = record.changedSlot_;
    changed_.pop_back();
    record.changedSlot_ = -1;
  }
  // Returns an emptied page to the spares (or frees it).
  void ReleasePage(size_t page);

  std::vector<std::unique_ptr<TPage>> pages_;
  std::vector<std::unique_ptr<TPage>> sparePages_;
  std::vector<TRecord*> changed_;
  size_t count_ = 0;
};

inline void TRecord::SetChanged(bool changed) {
  if (list_ != nullptr) {
    list_->TrackChanged(*this, changed);
  } else {
    changed_ = changed;
  }
}

template <typename TTake>
void TRecordList::TakeAll(TTake take) {
  for (size_t p = 0; p < pages_.size(); ++p) {
    TPage* page = pages_[p].get();
    if (page == nullptr) continue;
    for (uint32_t s = 0; s < PAGE_SLOTS && page->Count > 0; ++s) {
      if (page->Slots[s] == nullptr) continue;
      std::unique_ptr<TRecord> record = std::move(page->Slots[s]);
      --page->Count;
      --count_;
      if (record->changedSlot_ >= 0) Untrack(*record);
      record->list_ = nullptr;
      take(std::move(record));
    }
    ReleasePage(p);
  }
}

// A pool of spare records: keeps at most 64, frees the rest, and hands out
// a kept record cleared (or a new one).
class TRecordStack {
 public:
  TRecordStack() = default;
  TRecordStack(const TRecordStack&) = delete;
  TRecordStack& operator=(const TRecordStack&) = delete;

  // A cleared record of `dataFile` sized to `recordSize`.
  std::unique_ptr<TRecord> Pop(TDataFile* dataFile, uint16_t recordSize);
  // Takes a record back (frees it when 64 are kept already).
  void Push(std::unique_ptr<TRecord> record);
  size_t Count() const { return records_.size(); }
  void Clear() { records_.clear(); }

 private:
  std::vector<std::unique_ptr<TRecord>> records_;
};

}  // namespace tessel
