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

TRecord::TRecord(TDataFile* dataFile) : dataFile_(dataFile) {}

void TRecord::ResizeRecord(uint16_t size) {
  // Never below the fixed part, so the status, number and identifier
  // accessors stay within the buffer whatever size is asked for.
  const size_t needed = std::max<size_t>(size, RECORD_HEADER_SIZE);
  if (buffer_.size() < needed) buffer_.resize(RoundUpToStep(needed), 0);
  if (size < recordSize_) std::fill(buffer_.begin() + size, buffer_.begin() + recordSize_, 0);
  recordSize_ = size;
}

void TRecord::SetSortKeySize(int32_t size) {
  const size_t needed = static_cast<size_t>(std::max(size, 0));
  if (sortKey_.size() < needed) sortKey_.resize(RoundUpToStep(needed), 0);
  sortKeySize_ = size;
}

void TRecord::Initialize(bool newID) {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (newID && dataFile_ != nullptr) PutRecordID(buffer_.data(), dataFile_->GetNextFreeRecordID());
  PutRecordNo(buffer_.data(), recordNumber_);
  SetChanged(false);
}

void TRecord::Read(const void* source) {
  std::memcpy(buffer_.data(), source, recordSize_);
  if (dataFile_ != nullptr && dataFile_->GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    DecryptBuffer(buffer_.data(), recordSize_, key.A, key.B);
  }
  if (GetRecordStatus(buffer_.data()) == RECORD_ACTIVE) PutRecordNo(buffer_.data(), recordNumber_);
  SetChanged(false);
}

void TRecord::Write(void* destination) {
  std::memcpy(destination, buffer_.data(), recordSize_);
  if (dataFile_ != nullptr && dataFile_->GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    EncryptBuffer(destination, recordSize_, key.A, key.B);
  }
  SetChanged(false);
}

bool TRecord::GetIsDeleted() const { return GetRecordStatus(buffer_.data()) == RECORD_DELETED; }

void TRecord::SetIsDeleted(bool deleted) {
  PutRecordStatus(buffer_.data(), deleted ? RECORD_DELETED : RECORD_ACTIVE);
  SetChanged(true);
}

int32_t TRecord::GetRecordID() const { return tessel::GetRecordID(buffer_.data()); }

void TRecord::SetRecordID(int32_t id) {
  PutRecordID(buffer_.data(), id);
  SetChanged(true);
}

int32_t TRecord::GetNextFreeRecord() const { return GetRecordNo(buffer_.data()); }

void TRecord::SetNextFreeRecord(int32_t number) {
  PutRecordNo(buffer_.data(), number);
  SetChanged(true);
}

void TRecord::Copy(const TRecord& other) {
  std::memcpy(buffer_.data(), other.buffer_.data(), std::min(recordSize_, other.recordSize_));
  SetChanged(true);
}

bool TRecord::IsEqualTo(const TRecord& other) const {
  return recordSize_ == other.recordSize_ &&
         GetRecordStatus(buffer_.data()) == GetRecordStatus(other.buffer_.data()) &&
         std::memcmp(buffer_.data(), other.buffer_.data(), recordSize_) == 0;
}

bool TRecord::IsEqualToRecordBuffer(const void* buffer) const {
  return std::memcmp(buffer_.data(), buffer, recordSize_) == 0;
}

void TRecord::CopyRecordBuffer(const void* buffer) {
  if (recordSize_ > RECORD_HEADER_SIZE) {
    std::memcpy(buffer_.data() + RECORD_HEADER_SIZE,
                static_cast<const uint8_t*>(buffer) + RECORD_HEADER_SIZE,
                recordSize_ - RECORD_HEADER_SIZE);
  }
  SetChanged(true);
}

void TRecord::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  std::fill(sortKey_.begin(), sortKey_.end(), 0);
  SetChanged(false);
  useCount_ = 0;
  requests_ = 0;
  recordNumber_ = 0;
  runNumber_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
}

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
    entered.changedSlot_ = static_cast<int32_t>(changed_.size() - 1);
  }
  slot->Slots[index & (PAGE_SLOTS - 1)] = std::move(record);
  ++slot->Count;
  ++count_;
  entered.list_ = this;
}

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

void TRecord::ClearForRead() {
  SetChanged(false);
  useCount_ = 0;
  requests_ = 0;
  recordNumber_ = 0;
  runNumber_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
}

std::unique_ptr<TRecord> TRecordStack::Pop(TDataFile* dataFile, uint16_t recordSize) {
  std::unique_ptr<TRecord> record;
  if (!records_.empty()) {
    record = std::move(records_.back());
    records_.pop_back();
    record->Clear();
    record->SetDataFile(dataFile);
  } else {
    record = std::make_unique<TRecord>(dataFile);
  }
  record->SetRecordSize(recordSize);
  return record;
}

void TRecordStack::Push(std::unique_ptr<TRecord> record) {
  if (record == nullptr || records_.size() >= RECORD_STACK_CAPACITY) return;
  records_.push_back(std::move(record));
}

}  // namespace tessel
