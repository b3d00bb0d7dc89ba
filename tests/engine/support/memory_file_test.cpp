/*
 * Checks a file whose contents live in one growing memory buffer. The contents, the buffer and the
 * region locks belong to the file, while each handle has its own position. The fixture opens one
 * handle, and the tests move it with Seek before they read or write. A position may lie beyond the
 * end: a read there returns nothing, a write fills the gap with zeros, and a write of zero bytes
 * cuts the file at the position. Failing calls must leave size, contents and position as they
 * were.
 */
#include "engine/support/memory_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/common/error_codes.h"

namespace tessel {
namespace {

std::string Bytes(size_t count, char fill) { return std::string(count, fill); }

class MemoryFileTest : public ::testing::Test {
 protected:
  // The first handle of a new file is 1. A failed ASSERT in SetUp keeps the test body from running
  // without a handle.
  void SetUp() override { handle_ = file_.CreateNew(); ASSERT_EQ(handle_, 1); }

  int32_t Write(const std::string& bytes) {
    return file_.Write(handle_, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Moves the shared handle, so a later Write without a Seek continues where this read ended. The
  // buffer starts as 0x7f, so bytes that Read counts but does not fill cannot pass for zeros. A
  // failed read (-1) and the end of the file both come back as an empty string.
  std::string ReadAt(int64_t position, int32_t count) {
    EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, position), position);
    std::string out(static_cast<size_t>(count), '\x7f');
    int32_t read = file_.Read(handle_, out.data(), count);
    out.resize(read < 0 ? 0 : static_cast<size_t>(read));
    return out;
  }

  TMemoryFile file_{"mem/test.dat", false, false};
  int32_t handle_ = 0;
};

TEST_F(MemoryFileTest, BufferGrowsInBlocksAndNeverShrinksExceptToNothing) {
  EXPECT_EQ(file_.Capacity(), 0);
  EXPECT_EQ(file_.GetFileBufferPtr(), nullptr);

  ASSERT_EQ(Write("a"), 1);
  // Capacity is rounded up to whole blocks of 4096: one byte takes one block, 4097 bytes take two.
  EXPECT_EQ(file_.Capacity(), 4096);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 4096), 4096);
  ASSERT_EQ(Write("b"), 1);
  EXPECT_EQ(file_.GetFileSize(), 4097);
  EXPECT_EQ(file_.Capacity(), 8192);
  // The gap the write jumped over reads as zeros.
  EXPECT_EQ(ReadAt(1, 4095), std::string(4095, '\0'));

  // Truncating keeps the capacity.
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 10), 10);
  // A write of zero bytes sets the size to the current position, here 10, and takes a null
  // pointer.
  ASSERT_EQ(file_.Write(handle_, nullptr, 0), 0);
  EXPECT_EQ(file_.GetFileSize(), 10);
  EXPECT_EQ(file_.Capacity(), 8192);

  // Asking for less than one byte frees the buffer and empties the file.
  EXPECT_TRUE(file_.ResizeFileBuffer(0));
  EXPECT_EQ(file_.Capacity(), 0);
  EXPECT_EQ(file_.GetFileBufferPtr(), nullptr);
  EXPECT_EQ(file_.GetFileSize(), 0);

  EXPECT_TRUE(file_.ResizeFileBuffer(5000));
  EXPECT_EQ(file_.Capacity(), 8192);
  // Asking for less than is there succeeds without giving anything back.
  EXPECT_TRUE(file_.ResizeFileBuffer(100));
  EXPECT_EQ(file_.Capacity(), 8192);
}

TEST_F(MemoryFileTest, GrowingBlockByBlockMovesTheContentsRarely) {
  // 16 MiB appended 4 KiB at a time: a buffer that moved on every block
  // would copy 32 GiB in all.
  const std::string block = Bytes(4096, 'g');
  const uint8_t* buffer = nullptr;
  int moves = 0;
  int64_t copied = 0;
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(Write(block), 4096);
    // Capacity() goes up one block per write even though the buffer must seldom move, so the room
    // held in reserve does not show in it.
    EXPECT_EQ(file_.Capacity(), int64_t{i + 1} * 4096);  // still the visible steps
    if (file_.GetFileBufferPtr() != buffer) {
      buffer = file_.GetFileBufferPtr();
      ++moves;
      // Before write i the file holds i blocks, which is what a move has to copy. The first
      // allocation counts as a move of 0 bytes.
      copied += int64_t{i} * 4096;
    }
  }
  // The limits leave the growth rule open. Plain doubling, for example, would need 13 allocations
  // and copy just under 16 MiB, well within 64 moves and 80 MiB.
  EXPECT_LE(moves, 64);
  EXPECT_LE(copied, int64_t{5} * 16 * 1024 * 1024);
  EXPECT_EQ(ReadAt(16 * 1024 * 1024 - 3, 10), "ggg");
  // The room reserved beyond the size reads as zeros when the file grows.
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 100), 100);
  ASSERT_EQ(file_.Write(handle_, nullptr, 0), 0);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 16 * 1024 * 1024 + 5000), 16 * 1024 * 1024 + 5000);
  ASSERT_EQ(Write("z"), 1);
  // Offset 100 held 'g' before the cut, so a zero here shows that old contents do not come back
  // with the new size.
  EXPECT_EQ(ReadAt(100, 4), std::string(4, '\0'));
  EXPECT_EQ(ReadAt(16 * 1024 * 1024 + 4999, 2), std::string(1, '\0') + "z");
}

TEST_F(MemoryFileTest, TruncatedBytesReadAsZerosWhenTheFileGrowsAgain) {
  ASSERT_EQ(Write(Bytes(100, 'x')), 100);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 10), 10);
  ASSERT_EQ(file_.Write(handle_, nullptr, 0), 0);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 50), 50);
  // Writing at 50 brings offsets 10 to 49 back into the file, where the x bytes used to be: 10
  // kept, 40 zeros and the y make 51.
  ASSERT_EQ(Write("y"), 1);
  EXPECT_EQ(file_.GetFileSize(), 51);
  EXPECT_EQ(ReadAt(0, 51), Bytes(10, 'x') + std::string(40, '\0') + "y");
}

TEST_F(MemoryFileTest, ReadsStopAtTheEnd) {
  ASSERT_EQ(Write(Bytes(100, 'r')), 100);
  EXPECT_EQ(ReadAt(90, 20), Bytes(10, 'r'));
  // The position moves by the 10 bytes actually read, not by the 20 asked for. Past the end it
  // does not move at all, as the 150 below shows.
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_CURRENT, 0), 100);
  EXPECT_EQ(ReadAt(100, 5), "");
  EXPECT_EQ(ReadAt(150, 5), "");
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_CURRENT, 0), 150);
}

TEST_F(MemoryFileTest, HandlesKeepTheirOwnPositionsAndNumbersAreNeverReused) {
  ASSERT_EQ(Write("0123456789"), 10);
  int32_t second = file_.Open();
  EXPECT_EQ(second, 2);
  char c = 0;
  ASSERT_EQ(file_.Read(second, &c, 1), 1);
  EXPECT_EQ(c, '0');
  // Reading through the second handle began at 0 and left the first one at 10.
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_CURRENT, 0), 10);

  ASSERT_EQ(file_.Close(second), 0);
  EXPECT_EQ(file_.Close(second), -TESSEL_OSEBADF);
  EXPECT_EQ(file_.Read(second, &c, 1), -1);
  // Number 2 is free again but is not handed out, so a stale handle cannot reach a file opened
  // later. Handles 1 and 3 are now open.
  EXPECT_EQ(file_.Open(), 3);
  EXPECT_EQ(file_.OpenCount(), 2);
}

TEST_F(MemoryFileTest, BadPositionsAndCountsFailWithoutChangingTheFile) {
  ASSERT_EQ(Write(Bytes(20, 'k')), 20);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, 5), 5);
  // With 20 bytes in the file this would be position -1. The next call would overflow when added
  // to 5, and 3 is no seek origin; position 5 survives all three.
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_END, -21), -1);
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_CURRENT, std::numeric_limits<int64_t>::max()), -1);
  EXPECT_EQ(file_.Seek(handle_, 3, 0), -1);
  EXPECT_EQ(file_.Seek(handle_, SEEK_FROM_CURRENT, 0), 5);

  char c = 'z';
  EXPECT_EQ(file_.Write(handle_, &c, -1), -1);
  EXPECT_EQ(file_.Read(handle_, &c, -1), -1);
  // A size no buffer can hold fails and leaves the file as it was.
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, int64_t{1} << 56), int64_t{1} << 56);
  // Seek accepts the huge position because only a write needs memory for it. In the next case the
  // end itself, maximum - 1 + 2, no longer fits in 64 bits.
  EXPECT_EQ(file_.Write(handle_, &c, 1), -1);
  ASSERT_EQ(file_.Seek(handle_, SEEK_FROM_BEGIN, std::numeric_limits<int64_t>::max() - 1),
            std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(file_.Write(handle_, "ab", 2), -1);
  EXPECT_EQ(file_.GetFileSize(), 20);
  EXPECT_EQ(ReadAt(0, 20), Bytes(20, 'k'));
}

TEST_F(MemoryFileTest, LockRegionsConflictWhenTheyOverlap) {
  ASSERT_TRUE(file_.Lock(10, 10));  // [10, 19]
  struct TCase {
    int64_t offset;
    int64_t length;
    bool granted;
  };
  const std::vector<TCase> cases = {
      {0, 10, true},    // [0, 9] ends just before
      {20, 5, true},    // [20, 24] starts just after
      {19, 1, false},   // last byte
      {5, 6, false},    // reaches the first byte
      {12, 2, false},   // inside
      {0, 100, false},  // covers it
      {10, 10, false},  // the same region again: locks are not re-entrant
      {0, 0, false},    // empty
      {-1, 5, false},   // negative offset
      {std::numeric_limits<int64_t>::max(), 2, false},  // overflows
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    bool granted = file_.Lock(c.offset, c.length);
    EXPECT_EQ(granted, c.granted);
    // A granted region is released at once, so each case meets only the first lock on 10 to 19 and
    // the order of the rows does not matter.
    if (granted) {
      EXPECT_TRUE(file_.Unlock(c.offset, c.length));
    }
  }
  EXPECT_TRUE(file_.Lock(4294967295LL, 1));  // far beyond the end of the file
}

TEST_F(MemoryFileTest, UnlockMustMatchALockExactlyAndLocksGoWithTheLastHandle) {
  ASSERT_TRUE(file_.Lock(100, 8));
  EXPECT_FALSE(file_.Unlock(100, 4));
  EXPECT_FALSE(file_.Unlock(101, 8));
  // The two refused unlocks must not have shortened or dropped the lock.
  EXPECT_FALSE(file_.Lock(100, 8));  // still held
  EXPECT_TRUE(file_.Unlock(100, 8));
  EXPECT_FALSE(file_.Unlock(100, 8));

  ASSERT_TRUE(file_.Lock(100, 8));
  // Closing the last handle releases the locks, so the reopened file can take the same region
  // again.
  ASSERT_EQ(file_.Close(handle_), 0);
  EXPECT_TRUE(file_.LockList().empty());
  EXPECT_FALSE(file_.Lock(0, 1));  // nothing open
  int32_t reopened = file_.Open();
  ASSERT_GT(reopened, 0);
  EXPECT_TRUE(file_.Lock(100, 8));
}

}  // namespace
}  // namespace tessel
