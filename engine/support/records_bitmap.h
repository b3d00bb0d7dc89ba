// Sets of record numbers as bitmaps, and the process-wide pool of spare
// bitmaps.
//
// Layout: 32-bit words; record n (1-based) is bit (n - 1) mod 32, least
// significant first, of word (n - 1) div 32. The bitmap covers records 1 to
// NumOfBits; WordCount = ceil(NumOfBits / 32) words hold them. The buffer is
// allocated in steps of 256 bytes and never shrinks while the bitmap lives.
//
// Invariants:
//   - Record numbers outside 1..NumOfBits are never read or written: IsBitSet
//     answers false for them, SetBit and ClearBit ignore them.
//   - Bits of the buffer beyond NumOfBits (the tail of the last word, and the
//     words past WordCount) may hold anything: SetBits, ClearBits and NotBits
//     work on whole words. Counting and scanning mask them out, and a bitmap
//     that grows clears the records it newly covers, so a record is never
//     reported set unless it was set while covered.
//
// Threads: a bitmap is used by one thread at a time. The pool guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/critical_section.h"

namespace tessel {

// Allocation step of a bitmap's buffer, in bytes.
inline constexpr int32_t RECORDS_BITMAP_CAPACITY_STEP = 256;
// Spare bitmaps the pool keeps at most.
inline constexpr size_t RECORDS_BITMAP_POOL_CAPACITY = 64;

class TRecordsBitmap {
 public:
  // An empty bitmap: NumOfBits 0, nothing allocated.
  TRecordsBitmap() = default;
  // A bitmap covering records 1..numOfBits, all clear.
  explicit TRecordsBitmap(int32_t numOfBits);
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  int32_t NumOfBits() const { return numOfBits_; }
  // NumOfBits rounded up to a multiple of 32.
  int32_t RoundedBits() const { return wordCount_ * 32; }
  int32_t WordCount() const { return wordCount_; }
  // Allocated bytes (a multiple of 256).
  int32_t Capacity() const { return static_cast<int32_t>(words_.size() * sizeof(uint32_t)); }
  // The words; WordCount() of them are meaningful.
  const uint32_t* Words() const { return words_.data(); }

  // Covers records 1..n afterwards (n below 0 counts as 0). Records kept
  // covered keep their bits; records newly covered are clear. The buffer
  // grows as needed, never shrinks.
  void SetNumOfBits(int32_t n);

  // Bit of record n; false outside 1..NumOfBits.
  bool IsBitSet(int32_t n) const;
  // Set or clear record n; nothing outside 1..NumOfBits.
  void SetBit(int32_t n);
  void ClearBit(int32_t n);

  // Set or clear every bit of the allocated buffer.
  void SetBits();
  void ClearBits();

  // Word by word with `other` over this bitmap's WordCount, meant for
  // bitmaps of the same size. Words `other` does not have count as clear.
  void AndBits(const TRecordsBitmap& other);
  void OrBits(const TRecordsBitmap& other);
  void XorBits(const TRecordsBitmap& other);
  // Inverts this bitmap's WordCount words.
  void NotBits();
  // Takes the size and the bits of `other`.
  void Assign(const TRecordsBitmap& other);

  // Whether no record in 1..NumOfBits is set.
  bool IsEmpty() const;
  // Set records in 1..NumOfBits.
  int32_t GetTotalBitsSet() const;
  // Set records before record n (in 1..min(n - 1, NumOfBits)).
  int32_t GetPreviousTotalBitsSet(int32_t n) const;

  // Looks for up to `wanted` set records after `position` (ascending, from
  // position + 1; a position below 0 counts as 0). Afterwards `position` is
  // the last record found (unchanged when none was) and `count` has grown by
  // the number found. Returns whether all `wanted` were found (true for
  // wanted <= 0, which finds nothing).
  bool GetNextBitsSet(int32_t& position, int32_t wanted, int32_t& count) const;
  // The same descending, from position - 1 (a position beyond NumOfBits
  // counts as NumOfBits + 1).
  bool GetPreviousBitsSet(int32_t& position, int32_t wanted, int32_t& count) const;

 private:
  // Bits of the last meaningful word that belong to records (all ones when
  // NumOfBits is a multiple of 32).
  uint32_t LastWordMask() const;

  std::vector<uint32_t> words_;
  int32_t numOfBits_ = 0;
  int32_t wordCount_ = 0;
};

class TRecordsBitmapStack;

// Gives a pooled bitmap back to its pool (or frees it without one).
struct TRecordsBitmapReturn {
  TRecordsBitmapStack* stack = nullptr;
  void operator()(TRecordsBitmap* bitmap) const noexcept;
};

using TPooledRecordsBitmap = std::unique_ptr<TRecordsBitmap, TRecordsBitmapReturn>;

// A pool of spare bitmaps with room for 64. Taking one hands out a spare
// (bits cleared, its NumOfBits kept; the taker sets it again) or a new empty
// bitmap; dropping the handle returns it, or frees it when the pool is full.
//
// Threads: Take and the return take the pool's critical section.
class TRecordsBitmapStack {
 public:
  TRecordsBitmapStack() = default;
  // Frees the spares. REQUIRES: no handle of this pool is still alive.
  ~TRecordsBitmapStack() = default;
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  TPooledRecordsBitmap Take();
  // Keeps `bitmap` as a spare, or frees it when 64 are kept already.
  void Return(std::unique_ptr<TRecordsBitmap> bitmap) noexcept;
  // Number of spares kept.
  size_t Count();
  // Frees every spare.
  void Clear();

 private:
  os::TCriticalSection section_;
  std::vector<std::unique_ptr<TRecordsBitmap>> spares_;
};

// The pool of the process. Created on first use and kept until the process
// ends, so handles may outlive every other static object.
TRecordsBitmapStack& RecordsBitmapStack();

}  // namespace tessel
