// Sorting a table's records in place: in memory when every record is
// cached, otherwise by sorted runs in temporary files and a merge.
//
// The sort key of a record is, for each sort field, its has-value byte and
// its index encoding (key_encoding.h), followed by the record identifier in
// the order-preserving 4-byte form; records are ordered by the whole key, so
// equal fields keep their identifiers' order. Keeping (unique, group,
// greatest count) compares the fields only.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/table/data_file.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/support/compression.h"
#include "engine/support/key_compare.h"
#include "engine/support/key_encoding.h"
#include "engine/support/language.h"
#include "platform/os/os.h"

namespace tessel {

namespace {

inline constexpr const char* RUN_FILE_EXTENSION = ".TMP";

// Where kept records go: the image of record k is slot k - 1.
class TSortOutput {
 public:
  virtual ~TSortOutput() = default;
  virtual void Append(const uint8_t* image) = 0;
  virtual uint8_t* Last() = 0;
  virtual void RemoveLast() = 0;
};

// Step by step keeping of sorted records (unique, group, average, having,
// greatest count).
class TSortKeeper {
 public:
  TSortKeeper(const TDataFile& file, TSortOutput& output, bool unique, void* userData,
              TSortRecordCallback group, TSortRecordCallback average, TSortRecordCallback having,
              int32_t greatestCount)
      : file_(file),
        output_(output),
        unique_(unique),
        userData_(userData),
        group_(group),
        average_(average),
        having_(having),
        greatest_(greatestCount),
        lastKey_(static_cast<size_t>(file.SortKeySize())) {}

  int32_t Kept() const { return kept_; }
  bool Stopped() const { return stopped_; }

  // Takes the next record in key order; false once the sort has stopped.
  bool Take(TRecord& record) {
    if (stopped_) return false;
    uint8_t* image = record.GetRecordBufferPtr();
    const uint8_t* key = record.GetSortKeyBufferPtr();
    const bool newRun = !haveLast_ || file_.CompareSortKeys(key, lastKey_.data(), false) != 0;
    std::memcpy(lastKey_.data(), key, lastKey_.size());
    haveLast_ = true;
    if (group_ != nullptr) {
      if (newRun) {
        // The new record is told first that it starts a group; then the
        // previous group, which its run has just ended, gets its average
        // and having calls.
        group_(userData_, true, image, image);
        if (groupOpen_) {
          FinishGroup();
          // A group may still grow until its run ends, so the greatest
          // count is checked only once the previous group is complete and
          // has passed: stopping as soon as a group record is kept would
          // leave the rest of its run out of its aggregates.
          if (Full()) {
            stopped_ = true;
            return false;
          }
        }
        Keep(image);
        groupOpen_ = true;
      } else {
        group_(userData_, false, image, output_.Last());
      }
      return true;
    }
    if (!unique_ || newRun) Keep(image);
    if (Full()) stopped_ = true;
    return !stopped_;
  }

  // After the last record: the last group gets its average and having.
  void Finish() {
    if (groupOpen_) FinishGroup();
  }

 private:
  bool Full() const { return greatest_ >= 0 && kept_ >= greatest_; }

  void Keep(uint8_t* image) {
    ++kept_;
    PutRecordNo(image, kept_);
    PutRecordID(image, kept_);
    output_.Append(image);
  }

  void FinishGroup() {
    groupOpen_ = false;
    uint8_t* last = output_.Last();
    if (average_ != nullptr) average_(userData_, false, last, last);
    if (having_ != nullptr && !having_(userData_, false, last, last)) {
      output_.RemoveLast();
      --kept_;
    }
  }

  const TDataFile& file_;
  TSortOutput& output_;
  bool unique_;
  void* userData_;
  TSortRecordCallback group_;
  TSortRecordCallback average_;
  TSortRecordCallback having_;
  int32_t greatest_;
  std::vector<uint8_t> lastKey_;
  bool haveLast_ = false;
  bool groupOpen_ = false;
  bool stopped_ = false;
  int32_t kept_ = 0;
};

// Kept records in one buffer of plain images.
class TBufferOutput : public TSortOutput {
 public:
  TBufferOutput(std::vector<uint8_t>& buffer, size_t recordSize)
      : buffer_(buffer), recordSize_(recordSize) {}
  void Append(const uint8_t* image) override {
    if ((count_ + 1) * recordSize_ > buffer_.size()) buffer_.resize((count_ + 1) * recordSize_);
    std::memcpy(buffer_.data() + count_ * recordSize_, image, recordSize_);
    ++count_;
  }
  uint8_t* Last() override { return buffer_.data() + (count_ - 1) * recordSize_; }
  void RemoveLast() override { --count_; }
  size_t Count() const { return count_; }
  void Reset() { count_ = 0; }

 protected:
  std::vector<uint8_t>& buffer_;
  size_t recordSize_;
  size_t count_ = 0;
};

// Kept records of the merge: a buffer of one run's size, written at the
// file's current record position whenever it is full and another record
// comes.
class TMergeOutput : public TBufferOutput {
 public:
  TMergeOutput(std::vector<uint8_t>& buffer, size_t recordSize, size_t capacity,
               std::function<void(const uint8_t*, size_t)> write)
      : TBufferOutput(buffer, recordSize), capacity_(capacity), write_(std::move(write)) {}
  void Append(const uint8_t* image) override {
    if (count_ == capacity_) Flush();
    TBufferOutput::Append(image);
  }
  void Flush() {
    if (count_ > 0) write_(buffer_.data(), count_);
    count_ = 0;
  }

 private:
  size_t capacity_;
  std::function<void(const uint8_t*, size_t)> write_;
};

bool KeyLess(const TDataFile& file, const TRecord* left, const TRecord* right) {
  const int c = file.CompareSortKeys(left->GetSortKeyBufferPtr(), right->GetSortKeyBufferPtr(), true);
  if (c != 0) return c < 0;
  return left->RunNumber() < right->RunNumber();
}

// Orders the records of [first, last), which are in ascending record
// number, by key with equal keys in that order. With `keep` >= 0 only the
// first `keep` are put in order (a partial sort: the rest are never kept);
// returns how many are ordered.
template <typename It, typename TGet>
size_t OrderRecords(const TDataFile& file, It first, It last, int32_t keep, TGet get) {
  const size_t count = static_cast<size_t>(last - first);
  if (keep < 0 || static_cast<size_t>(keep) >= count) {
    std::stable_sort(first, last,
                     [&](const auto& l, const auto& r) { return KeyLess(file, get(l), get(r)); });
    return count;
  }
  std::partial_sort(first, first + keep, last, [&](const auto& l, const auto& r) {
    if (KeyLess(file, get(l), get(r))) return true;
    if (KeyLess(file, get(r), get(l))) return false;
    return get(l)->RecordNumber() < get(r)->RecordNumber();
  });
  return static_cast<size_t>(keep);
}

}  // namespace

// --- Keys --------------------------------------------------------------------------

void TDataFile::GetSortKeyValues(TRecord& record) const {
  uint8_t* key = record.GetSortKeyBufferPtr();
  std::memset(key, 0, static_cast<size_t>(sortKeySize_));
  const uint8_t* image = record.GetRecordBufferPtr();
  size_t at = 0;
  for (const TFieldDefinition& field : sortFields_) {
    const bool autoInc = IsAutoIncField(field);
    const uint8_t hasValue = autoInc ? 1 : (image[field.Offset] != 0 ? 1 : 0);
    const uint8_t* source = autoInc ? image + RECORD_ID_OFFSET : image + field.Offset + 1;
    key[at] = hasValue;
    PrepareDataForIndex(field, hasValue != 0 ? source : nullptr, key + at, sortCaseInsensitive_,
                        field.Descending != 0, header_.LanguageID, header_.SortID);
    at += GetIndexedSize(field) + 1u;
  }
  FlipIntegerBits(record.GetRecordID(), key + at);
}

int TDataFile::CompareSortKeys(const uint8_t* left, const uint8_t* right, bool wholeKey) const {
  const size_t fieldBytes = static_cast<size_t>(sortKeySize_) - 4;
  const uint16_t language = header_.LanguageID;
  if (language == 0) {
    const int c = CompareBytes(left, right, fieldBytes, false);
    if (c != 0) return c;
  } else {
    size_t at = 0;
    for (const TFieldDefinition& field : sortFields_) {
      if (at >= fieldBytes) break;
      const size_t size = GetIndexedSize(field);
      const bool descending = field.Descending != 0;
      int c = 0;
      if (field.DataType == dtString) {
        c = CompareBytes(left + at, right + at, 1, descending);
        if (c == 0 && size > 0) {
          c = OSCompareStrings(language, header_.SortID, reinterpret_cast<const char*>(left + at + 1),
                               false, static_cast<int32_t>(size),
                               reinterpret_cast<const char*>(right + at + 1));
          if (descending) c = -c;
        }
      } else {
        c = CompareBytes(left + at, right + at, size + 1, descending);
      }
      if (c != 0) return c < 0 ? -1 : 1;
      at += size + 1;
    }
  }
  return wholeKey ? CompareBytes(left + fieldBytes, right + fieldBytes, 4, false) : 0;
}

// --- The sort ---------------------------------------------------------------------

void TDataFile::SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields,
                                  bool caseInsensitive, bool unique, void* userData, bool hasGroup,
                                  TSortRecordCallback group, bool hasAverage,
                                  TSortRecordCallback average, bool hasHaving,
                                  TSortRecordCallback having, int32_t greatestCount) {
  const int32_t recordSize = header_.RecordSize;
  sortFields_.assign(fields, fields + std::max(fieldCount, 0));
  sortCaseInsensitive_ = caseInsensitive;
  sortKeySize_ = 4;
  for (const TFieldDefinition& field : sortFields_) {
    // A sort field must lie inside the record; the definitions come from
    // the table, so anything else is a damaged definition.
    if (!IsAutoIncField(field) && field.Offset + field.PhysicalSize + 1 > recordSize) {
      RaiseTable(TESSEL_HEADERCORRUPT, field.FieldName.Str());
    }
    sortKeySize_ += GetIndexedSize(field) + 1;
  }
  if (!hasGroup) group = nullptr;
  if (!hasAverage) average = nullptr;
  if (!hasHaving) having = nullptr;
  const bool cuts = unique || group != nullptr || greatestCount >= 0;
  // Only a plain greatest count tells how many records can be kept before
  // they are taken (unique and group records drop some of them).
  const int32_t bound = (!unique && group == nullptr) ? greatestCount : -1;
  const int64_t h = GetFirstRecordOffset();
  const int32_t total = GetPhysicalRecordsUsed();
  const bool encrypted = GetEncrypted();
  const TScrambleKey dataKey = ScrambleKeySettings().DataKey;
  // Kept images are plain; they are scrambled record by record as written.
  auto writeImages = [&](int64_t offset, uint8_t* images, size_t count) {
    if (encrypted) {
      for (size_t i = 0; i < count; ++i) {
        EncryptBuffer(images + i * recordSize, static_cast<uint32_t>(recordSize), dataKey.A,
                      dataKey.B);
      }
    }
    WriteAt(offset, images, static_cast<int32_t>(count * recordSize));
  };

  int32_t kept = 0;
  std::exception_ptr failure;
  std::vector<std::unique_ptr<TFileHandler>> runs;
  std::vector<std::unique_ptr<TRecord>> sortList;
  try {
    if (total == static_cast<int32_t>(records_.size())) {
      // Every record is cached: sort the cached images.
      std::vector<TRecord*> list;
      list.reserve(records_.size());
      for (auto& record : records_) {
        record->SetSortKeySize(sortKeySize_);
        GetSortKeyValues(*record);
        list.push_back(record.get());
      }
      list.resize(OrderRecords(*this, list.begin(), list.end(), bound,
                               [](TRecord* r) { return r; }));
      GrowBuffer(writeBuffer_, list.size() * recordSize);
      TBufferOutput output(writeBuffer_, static_cast<size_t>(recordSize));
      TSortKeeper keeper(*this, output, unique, userData, group, average, having, greatestCount);
      for (TRecord* record : list) {
        if (!keeper.Take(*record)) break;
      }
      keeper.Finish();
      kept = keeper.Kept();
      if (output.Count() > 0) {
        writeImages(h, writeBuffer_.data(), output.Count());
        ++stats_.Writes;
      }
    } else {
      FlushRecordBuffers();
      FreeRecordBuffers();
      const int32_t chunk = std::max<int32_t>(
          1, std::min<int32_t>(table_.Session().MaxTableDataBufferCount, SORT_RUN_BYTES / recordSize));
      const bool inMemory = table_.InMemory();
      const std::string directory = table_.Session().GetPrivateDirectory();
      const std::string prefix = std::to_string(
          std::llabs(static_cast<int64_t>(static_cast<int32_t>(os::OSGetThreadID())))).substr(0, 5);
      int32_t counter = 0;
      std::vector<int32_t> runCounts;

      // Sorted runs.
      GrowBuffer(readBuffer_, static_cast<size_t>(chunk) * recordSize);
      for (int32_t start = 1; start <= total; start += chunk) {
        const int32_t count = std::min(chunk, total - start + 1);
        const int32_t bytes = count * recordSize;
        if (ReadAt(h + static_cast<int64_t>(start - 1) * recordSize, readBuffer_.data(), bytes) !=
            bytes) {
          RaiseTable(TESSEL_FILECORRUPT);
        }
        ++stats_.Reads;
        for (int32_t i = 0; i < count; ++i) {
          std::unique_ptr<TRecord> record = recordPool_.Pop(this, header_.RecordSize);
          record->SetRecordNumber(start + i);
          record->Read(readBuffer_.data() + static_cast<size_t>(i) * recordSize);
          record->SetSortKeySize(sortKeySize_);
          GetSortKeyValues(*record);
          sortList.push_back(std::move(record));
        }
        const int32_t ordered = static_cast<int32_t>(
            OrderRecords(*this, sortList.begin(), sortList.end(), bound,
                         [](const std::unique_ptr<TRecord>& r) { return r.get(); }));
        GrowBuffer(writeBuffer_, static_cast<size_t>(bytes));
        for (int32_t i = 0; i < ordered; ++i) {
          sortList[i]->Write(writeBuffer_.data() + static_cast<size_t>(i) * recordSize);
        }
        for (auto& record : sortList) recordPool_.Push(std::move(record));
        sortList.clear();

        auto run = std::make_unique<TFileHandler>(std::string(), inMemory);
        std::string name;
        do {
          name = directory + prefix + std::to_string(counter++) + RUN_FILE_EXTENSION;
          run->SetFileName(name);
        } while (run->Exists());
        run->SetTemporary(true);
        runs.push_back(std::move(run));
        runs.back()->CreateFile();
        runs.back()->Write(writeBuffer_.data(), ordered * recordSize);
        runCounts.push_back(ordered);
      }

      // The merge: the heads of the runs, kept sorted, smallest first.
      std::vector<int32_t> taken(runs.size(), 0);
      std::vector<uint8_t> image(static_cast<size_t>(recordSize));
      auto readHead = [&](size_t run) -> std::unique_ptr<TRecord> {
        TFileHandler& file = *runs[run];
        {
          TFileHandlerGuard guard(file);
          file.Seek(static_cast<int64_t>(taken[run]) * recordSize, SEEK_FROM_BEGIN);
          file.Read(image.data(), recordSize);
        }
        ++taken[run];
        std::unique_ptr<TRecord> record = recordPool_.Pop(this, header_.RecordSize);
        record->Read(image.data());
        record->SetRunNumber(static_cast<int32_t>(run));
        record->SetSortKeySize(sortKeySize_);
        GetSortKeyValues(*record);
        return record;
      };
      auto insertHead = [&](std::unique_ptr<TRecord> record) {
        const auto at = std::upper_bound(
            sortList.begin(), sortList.end(), record,
            [&](const auto& l, const auto& r) { return KeyLess(*this, l.get(), r.get()); });
        sortList.insert(at, std::move(record));
      };
      for (size_t run = 0; run < runs.size(); ++run) insertHead(readHead(run));

      int64_t position = h;
      GrowBuffer(writeBuffer_, static_cast<size_t>(chunk) * recordSize);
      TMergeOutput output(writeBuffer_, static_cast<size_t>(recordSize), static_cast<size_t>(chunk),
                          [&](const uint8_t* images, size_t count) {
                            writeImages(position, const_cast<uint8_t*>(images), count);
                            ++stats_.Writes;
                            position += static_cast<int64_t>(count) * recordSize;
                          });
      TSortKeeper keeper(*this, output, unique, userData, group, average, having, greatestCount);
      while (!sortList.empty()) {
        std::unique_ptr<TRecord> head = std::move(sortList.front());
        sortList.erase(sortList.begin());
        const bool more = keeper.Take(*head);
        const size_t run = static_cast<size_t>(head->RunNumber());
        recordPool_.Push(std::move(head));
        if (!more) break;
        if (taken[run] < runCounts[run]) insertHead(readHead(run));
      }
      keeper.Finish();
      output.Flush();
      kept = keeper.Kept();
    }

    if (cuts) {
      {
        TFileHandlerGuard guard(*this);
        Seek(h + static_cast<int64_t>(kept) * recordSize, SEEK_FROM_BEGIN);
        Write(nullptr, 0);
      }
      header_.NextRecordNumber = kept + 1;
      MarkHeaderChanged();
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Run files go in every case; their errors never hide the sort's own.
  for (auto& run : runs) {
    try {
      run->CloseFile();
      if (run->Exists()) run->DeleteFile();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  for (auto& record : sortList) recordPool_.Push(std::move(record));
  FreeRecordBuffers();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessel
