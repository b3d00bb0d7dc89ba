// Cached records (`TRecord`) and the pool of spare ones (`TRecordStack`).
//
// A TRecord holds one record image of a data file (table_definition.h has
// the layout) with the bookkeeping of the record cache (data_file.h): its
// record number, a changed flag (set by every change of the image, cleared
// when it is read from or written to the file), a use count (callers that
// hold it; a held record is never evicted or overwritten by a read) and the
// links of the most-recently-used chain. While a table is sorted it also
// carries a sort key and the number of the run it was read from.
//
// Threads: a record belongs to one data file and is used by the thread that
// uses its table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessel {

class TDataFile;

// Records buffers and sort keys grow in steps of this many bytes.
inline constexpr size_t RECORD_BUFFER_STEP = 64;
// Spare records a pool keeps at most.
inline constexpr size_t RECORD_STACK_CAPACITY = 64;

class TRecord {
 public:
  // An empty record of `dataFile` (which must outlive it), number 0.
  explicit TRecord(TDataFile* dataFile);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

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
  void SetRecordSize(uint16_t size);
  int32_t SortKeySize() const { return sortKeySize_; }
  void SetSortKeySize(int32_t size);

  // Takes the whole image of `other` (same record size) and marks changed.
  void Copy(const TRecord& other);
  // Status and whole image equal.
  bool IsEqualTo(const TRecord& other) const;
  // The whole image equals `buffer` (record size bytes).
  bool IsEqualToRecordBuffer(const void* buffer) const;
  // Takes bytes 9 onward (the fields) of `buffer` and marks changed.
  void CopyRecordBuffer(const void* buffer);

  uint8_t* GetRecordBufferPtr() { return buffer_.data(); }
  const uint8_t* GetRecordBufferPtr() const { return buffer_.data(); }
  uint8_t* GetSortKeyBufferPtr() { return sortKey_.data(); }
  const uint8_t* GetSortKeyBufferPtr() const { return sortKey_.data(); }

  bool Changed() const { return changed_; }
  // Marks the image changed (every caller that edits the image through its
  // pointer does so).
  void SetChanged(bool changed) { changed_ = changed; }

  uint16_t UseCount() const { return useCount_; }
  bool IsHeld() const { return useCount_ > 0; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() { useCount_ = 0; }

  int32_t RunNumber() const { return runNumber_; }
  void SetRunNumber(int32_t run) { runNumber_ = run; }

  // Zeroes image and sort key, number, flags, use count and links, keeping
  // the buffers allocated; used when the record is reused.
  void Clear();

  // Links of the most-recently-used chain; maintained by the data file.
  TRecord* MoreRecent = nullptr;
  TRecord* LessRecent = nullptr;

 private:
  TDataFile* dataFile_;
  bool changed_ = false;
  uint16_t useCount_ = 0;
  int32_t recordNumber_ = 0;
  uint16_t recordSize_ = 0;
  std::vector<uint8_t> buffer_;
  int32_t sortKeySize_ = 0;
  std::vector<uint8_t> sortKey_;
  int32_t runNumber_ = 0;
};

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
