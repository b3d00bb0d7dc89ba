/*
 * Keeps table records in memory as byte images and manages the containers that own them. A
 * record's image holds plain bytes, while encryption is applied or undone only as the bytes pass
 * through Write and Read. Editing methods raise the changed flag, and loading, writing out or
 * clearing drops it. TRecordList finds records by number through pages of slots and tracks the
 * changed ones beside them; TRecordStack keeps finished records so that their buffers can be used
 * again.
 */
#include "engine/core/table/record.h"

#include <algorithm>
#include <cstring>

#include "engine/core/table/data_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/compression.h"

namespace tessel {

namespace {

size_t RoundUpToStep(size_t size) {
  return (size + RECORD_BUFFER_STEP - 1) / RECORD_BUFFER_STEP * RECORD_BUFFER_STEP;
}

}  // namespace

// The image room of a record of `recordSize` bytes: never below the fixed
// part, so the status, number and identifier accessors stay within the
// buffer whatever size is asked for.
size_t ImageCapacity(size_t recordSize) {
  return RoundUpToStep(std::max<size_t>(recordSize, RECORD_HEADER_SIZE));
}

// A nonzero `inlineCapacity` promises that the object's memory block extends that many bytes past
// the object itself, as Create arranges; zero leaves the record without an image.
TRecord::TRecord(TDataFile* dataFile, uint32_t inlineCapacity) : dataFile_(dataFile) {
  if (inlineCapacity > 0) {
    // The room Create allocated right after the object.
    image_ = reinterpret_cast<uint8_t*>(this + 1);
    imageCapacity_ = inlineCapacity;
    inlineImage_ = true;
    std::memset(image_, 0, imageCapacity_);
  }
}

TRecord::~TRecord() { FreeOwnImage(); }

// Object and image share one allocation. The 16-bit record size keeps the capacity well inside the
// 32-bit field.
std::unique_ptr<TRecord> TRecord::Create(TDataFile* dataFile, uint16_t recordSize) {
  const size_t capacity = ImageCapacity(recordSize);
  void* memory = ::operator new(sizeof(TRecord) + capacity);
  std::unique_ptr<TRecord> record(::new (memory) TRecord(dataFile, static_cast<uint32_t>(capacity)));
  record->recordSize_ = recordSize;
  return record;
}

// Capacity only grows. Growth moves the image, so pointers into the old one must not be kept; the
// old bytes are copied before their buffer is given up.
void TRecord::ResizeRecord(uint16_t size) {
  const size_t needed = ImageCapacity(size);
  if (imageCapacity_ < needed) {
    auto grown = std::make_unique<uint8_t[]>(needed);  // zeroed
    if (image_ != nullptr) std::memcpy(grown.get(), image_, imageCapacity_);
    FreeOwnImage();
    image_ = grown.release();
    inlineImage_ = false;
    imageCapacity_ = static_cast<uint32_t>(needed);
  }
  // Going from 100 to 60 bytes clears bytes 60 to 99, so a later return to 100 within the same
  // capacity shows zeros and not the old fields.
  if (size < recordSize_) std::memset(image_ + size, 0, recordSize_ - size);
  recordSize_ = size;
}

TRecord::TSortState& TRecord::SortState() {
  if (sortKey_ == nullptr) sortKey_ = std::make_unique<TSortState>();
  return *sortKey_;
}

// Growing keeps the key bytes already stored; shrinking changes only the size and keeps the
// buffer.
void TRecord::SetSortKeySize(int32_t size) {
  TSortState& sort = SortState();
  const size_t needed = static_cast<size_t>(std::max(size, 0));
  if (static_cast<size_t>(sort.Capacity) < needed) {
    const size_t capacity = RoundUpToStep(needed);
    auto grown = std::make_unique<uint8_t[]>(capacity);  // zeroed
    if (sort.Bytes != nullptr) std::memcpy(grown.get(), sort.Bytes.get(), sort.Capacity);
    sort.Bytes = std::move(grown);
    sort.Capacity = static_cast<int32_t>(capacity);
  }
  sort.Size = size;
}

// Run 0 on a record without sort state is dropped, which spares allocating the state just to hold
// a zero.
void TRecord::SetRunNumber(int32_t run) {
  if (run != 0 || sortKey_ != nullptr) SortState().Run = run;
}

void TRecord::Initialize(bool newID) {
  if (image_ != nullptr) std::memset(image_, 0, imageCapacity_);
  if (newID && dataFile_ != nullptr) PutRecordID(image_, dataFile_->GetNextFreeRecordID());
  PutRecordNo(image_, recordNumber_);
  SetChanged(false);
}

// `source` must hold `recordSize_` bytes. Decryption works on the copy and leaves `source` as it
// was.
void TRecord::Read(const void* source) {
  std::memcpy(image_, source, recordSize_);
  if (dataFile_ != nullptr && dataFile_->GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    DecryptBuffer(image_, recordSize_, key.A, key.B);
  }
  // The status is readable only after decryption. A deleted record uses the number field as its
  // link to the next free record, so only an active one gets its own number stamped there.
  if (GetRecordStatus(image_) == RECORD_ACTIVE) PutRecordNo(image_, recordNumber_);
  SetChanged(false);
}

void TRecord::Write(void* destination) {
  std::memcpy(destination, image_, recordSize_);
  // Encrypts the copy in `destination`, so the image stays readable.
  if (dataFile_ != nullptr && dataFile_->GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    EncryptBuffer(destination, recordSize_, key.A, key.B);
  }
  SetChanged(false);
}

bool TRecord::GetIsDeleted() const { return GetRecordStatus(image_) == RECORD_DELETED; }

void TRecord::SetIsDeleted(bool deleted) {
  PutRecordStatus(image_, deleted ? RECORD_DELETED : RECORD_ACTIVE);
  SetChanged(true);
}

// The qualifier reaches the free function, which this member's name would otherwise hide.
int32_t TRecord::GetRecordID() const { return tessel::GetRecordID(image_); }

void TRecord::SetRecordID(int32_t id) {
  PutRecordID(image_, id);
  SetChanged(true);
}

int32_t TRecord::GetNextFreeRecord() const { return GetRecordNo(image_); }

void TRecord::SetNextFreeRecord(int32_t number) {
  PutRecordNo(image_, number);
  SetChanged(true);
}

// Copies the header too, so the status, identifier and number field come from `other`, while
// `recordNumber_` stays. If this record is longer, its remaining bytes are kept.
void TRecord::Copy(const TRecord& other) {
  std::memcpy(image_, other.image_, std::min(recordSize_, other.recordSize_));
  SetChanged(true);
}

// The size test comes first, as it keeps the comparison inside both images. Headers count, so
// equal fields under different identifiers are not equal.
bool TRecord::IsEqualTo(const TRecord& other) const {
  return recordSize_ == other.recordSize_ &&
         GetRecordStatus(image_) == GetRecordStatus(other.image_) &&
         std::memcmp(image_, other.image_, recordSize_) == 0;
}

bool TRecord::IsEqualToRecordBuffer(const void* buffer) const {
  return std::memcmp(image_, buffer, recordSize_) == 0;
}

void TRecord::CopyRecordBuffer(const void* buffer) {
  // Without this test a record shorter than the header would turn the subtraction into a huge
  // length. The header is left out so that the record keeps its own status, number and identifier.
  if (recordSize_ > RECORD_HEADER_SIZE) {
    std::memcpy(image_ + RECORD_HEADER_SIZE,
                static_cast<const uint8_t*>(buffer) + RECORD_HEADER_SIZE,
                recordSize_ - RECORD_HEADER_SIZE);
  }
  SetChanged(true);
}

// Wipes the record for another use but keeps its buffers. The neighbours' links are not mended, so
// the record must have left its cache chain before.
void TRecord::Clear() {
  if (image_ != nullptr) std::memset(image_, 0, imageCapacity_);
  if (sortKey_ != nullptr) {
    if (sortKey_->Bytes != nullptr) {
      std::memset(sortKey_->Bytes.get(), 0, static_cast<size_t>(sortKey_->Capacity));
    }
    sortKey_->Run = 0;
  }
  SetChanged(false);
  useCount_ = 0;
  requests_ = 0;
  recordNumber_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
}

// Numbers start at 1, so record 1 takes slot 0 of page 0. The slot must be empty: a record already
// there would be destroyed while the counts still rise.
void TRecordList::Insert(std::unique_ptr<TRecord> record) {
  const uint32_t index = static_cast<uint32_t>(record->RecordNumber()) - 1u;
  const size_t page = index >> PAGE_BITS;
  if (page >= pages_.size()) pages_.resize(page + 1);
  std::unique_ptr<TPage>& slot = pages_[page];
  if (slot == nullptr) {
    if (sparePages_.empty()) {
      slot = std::make_unique<TPage>();
    } else {
      slot = std::move(sparePages_.back());
      sparePages_.pop_back();
    }
  }
  // Everything that can fail comes before the record is entered.
  TRecord& entered = *record;
  if (entered.changed_) {
    changed_.push_back(&entered);
    // The position in `changed_` is kept in the record; Remove takes a value of 0 or more to mean
    // that the record is tracked.
    entered.changedSlot_ = static_cast<int32_t>(changed_.size() - 1);
  }
  slot->Slots[index & (PAGE_SLOTS - 1)] = std::move(record);
  ++slot->Count;
  ++count_;
  entered.list_ = this;
}

// The record must be in this list and still carry the number it was inserted under, since the slot
// is found from that number alone.
std::unique_ptr<TRecord> TRecordList::Remove(TRecord* record) {
  const uint32_t index = static_cast<uint32_t>(record->RecordNumber()) - 1u;
  const size_t page = index >> PAGE_BITS;
  std::unique_ptr<TRecord> removed = std::move(pages_[page]->Slots[index & (PAGE_SLOTS - 1)]);
  --count_;
  if (removed->changedSlot_ >= 0) Untrack(*removed);
  removed->list_ = nullptr;
  if (--pages_[page]->Count == 0) ReleasePage(page);
  return removed;
}

// Runs once the page's count is 0, so its slots are all null and Insert can reuse a spare page as
// it is. The entry in `pages_` becomes null either way, and the other pages keep their places.
void TRecordList::ReleasePage(size_t page) {
  if (sparePages_.size() < SPARE_PAGES) {
    sparePages_.push_back(std::move(pages_[page]));
  } else {
    pages_[page].reset();
  }
}

void TRecordList::clear() {
  TakeAll([](std::unique_ptr<TRecord>) {});
  pages_.clear();
}

// Unlike Clear, leaves the image and key bytes, which suits a caller about to overwrite the image.
// The record number must be set again before Read, which stamps it into active records.
void TRecord::ClearForRead() {
  SetChanged(false);
  useCount_ = 0;
  requests_ = 0;
  recordNumber_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
  if (sortKey_ != nullptr) sortKey_->Run = 0;
}

std::unique_ptr<TRecord> TRecordStack::Pop(TDataFile* dataFile, uint16_t recordSize) {
  std::unique_ptr<TRecord> record;
  if (!records_.empty()) {
    record = std::move(records_.back());
    records_.pop_back();
    // Clearing happens here and not in Push, so a record waiting on the stack still holds its old
    // contents.
    record->Clear();
    record->SetDataFile(dataFile);
    record->SetRecordSize(recordSize);
  } else {
    record = TRecord::Create(dataFile, recordSize);
  }
  return record;
}

void TRecordStack::Push(std::unique_ptr<TRecord> record) {
  // A record that finds the stack full is destroyed on return, as the parameter owns it.
  if (record == nullptr || records_.size() >= RECORD_STACK_CAPACITY) return;
  records_.push_back(std::move(record));
}

}  // namespace tessel
