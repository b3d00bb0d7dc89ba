/*
 * Checks a bitmap of record numbers, counted from 1, against a plain vector of bools that receives
 * the same bits. The bitmap keeps 32 records to a word and works on whole words, so the tests
 * crowd around word edges and the spare bits behind the last record. Those spare bits must not
 * show in a count, a search or a later enlargement. Searches are compared with simple loops that
 * visit one record at a time. Random bits come from fixed seeds, so a failure can be repeated. The
 * last test covers the pool that lends out bitmaps and takes them back.
 */
#include "engine/support/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tessel {
namespace {

// A bitmap and the plain set it should equal.
struct TModel {
  TRecordsBitmap bitmap;
  std::vector<bool> bits;  // bits[n] for record n; bits[0] unused

  // One extra entry lets record n sit at index n.
  explicit TModel(int32_t n) : bitmap(n), bits(n + 1, false) {}
  // Changes both sides together. The vector is not range-checked, so n must not exceed the size
  // given to the constructor.
  void Set(int32_t n) {
    bitmap.SetBit(n);
    bits[n] = true;
  }
};

// Reference for GetNextBitsSet: looks strictly after position and stops after wanted hits.
// Position ends on the last hit even if there were too few, and count is added to, not set. With
// records 3 and 5 set, position 0 and wanted 3, it returns 2, leaves position at 5 and raises
// count by 2.
int32_t ModelNext(const std::vector<bool>& bits, int32_t& position, int32_t wanted,
                  int32_t& count) {
  int32_t found = 0;
  for (int32_t n = std::max(position, 0) + 1;
       n < static_cast<int32_t>(bits.size()) && found < wanted; ++n) {
    if (bits[n]) {
      ++found;
      position = n;
    }
  }
  count += found;
  return found;
}

// The mirror image, looking strictly before position. The vector has one entry more than there are
// records, so with 1000 records a start of 2000 is cut to 1001 and the first record looked at is
// 1000.
int32_t ModelPrevious(const std::vector<bool>& bits, int32_t& position, int32_t wanted,
                      int32_t& count) {
  int32_t found = 0;
  const int32_t size = static_cast<int32_t>(bits.size());
  for (int32_t n = std::min(position, size) - 1; n >= 1 && found < wanted; --n) {
    if (bits[n]) {
      ++found;
      position = n;
    }
  }
  count += found;
  return found;
}

TEST(RecordsBitmapTest, SizesAndBitsAtTheWordEdges) {
  struct {
    // Words are the bits divided by 32, rounded up, and capacity is in bytes, in steps of 256. So
    // 2049 bits take 65 words or 260 bytes, just over one step, which gives 512.
    int32_t bits, words, capacity;
  } const cases[] = {{0, 0, 0}, {31, 1, 256}, {32, 1, 256}, {33, 2, 256},
                     {1000, 32, 256}, {2049, 65, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    TModel m(c.bits);
    EXPECT_EQ(m.bitmap.NumOfBits(), c.bits);
    EXPECT_EQ(m.bitmap.WordCount(), c.words);
    EXPECT_EQ(m.bitmap.RoundedBits(), c.words * 32);
    EXPECT_EQ(m.bitmap.Capacity(), c.capacity);
    EXPECT_TRUE(m.bitmap.IsEmpty());

    for (int32_t n = 1; n <= c.bits; n += 3) m.Set(n);
    // Sets the last record whatever the step of 3 hits, so the edge of the final word is in use.
    if (c.bits > 0) m.Set(c.bits);
    // Outside 1..NumOfBits nothing is read or written.
    for (int32_t n : {-1, 0, c.bits + 1, c.bits + 32, 1 << 30}) {
      // Goes to the bitmap directly, because TModel::Set would index the vector out of range. The
      // totals below would show a bit set by mistake.
      m.bitmap.SetBit(n);
      EXPECT_FALSE(m.bitmap.IsBitSet(n)) << n;
    }
    m.bitmap.ClearBit(0);

    int32_t total = 0;
    for (int32_t n = 1; n <= c.bits; ++n) {
      ASSERT_EQ(m.bitmap.IsBitSet(n), m.bits[n]) << n;
      // The count covers the records before n, not n itself, so total is compared first and raised
      // afterwards.
      EXPECT_EQ(m.bitmap.GetPreviousTotalBitsSet(n), total) << n;
      total += m.bits[n];
    }
    EXPECT_EQ(m.bitmap.GetTotalBitsSet(), total);
    EXPECT_EQ(m.bitmap.GetPreviousTotalBitsSet(c.bits + 100), total);
    EXPECT_EQ(m.bitmap.IsEmpty(), total == 0);

    // Whole-buffer and whole-word operations never leak into the count.
    m.bitmap.NotBits();
    // With 33 records there are 64 stored bits, and inverting whole words may also turn on the 31
    // spare ones; the total must ignore them.
    EXPECT_EQ(m.bitmap.GetTotalBitsSet(), c.bits - total);
    m.bitmap.SetBits();
    EXPECT_EQ(m.bitmap.GetTotalBitsSet(), c.bits);
    if (c.bits > 0) {
      m.bitmap.ClearBit(c.bits);
      EXPECT_FALSE(m.bitmap.IsBitSet(c.bits));
      EXPECT_EQ(m.bitmap.GetTotalBitsSet(), c.bits - 1);
    }
    m.bitmap.ClearBits();
    EXPECT_TRUE(m.bitmap.IsEmpty());
  }
}

TEST(RecordsBitmapTest, ResizingKeepsBitsAndNeverRevivesStaleOnes) {
  TRecordsBitmap b(1000);
  b.SetBit(1);
  b.SetBit(500);
  b.SetBit(1000);
  // Drops records 500 and 1000 while their words stay in the buffer, which is why growing back has
  // to clear them.
  b.SetNumOfBits(33);
  EXPECT_EQ(b.Capacity(), 256) << "the buffer never shrinks";
  EXPECT_EQ(b.GetTotalBitsSet(), 1);
  b.SetNumOfBits(1000);
  EXPECT_TRUE(b.IsBitSet(1));
  EXPECT_FALSE(b.IsBitSet(500)) << "a record covered again starts clear";
  EXPECT_FALSE(b.IsBitSet(1000));

  // Bits beyond NumOfBits set by SetBits or NotBits stay invisible after growth.
  TRecordsBitmap c(33);
  c.SetBits();
  c.SetNumOfBits(70);
  EXPECT_EQ(c.GetTotalBitsSet(), 33);
  c.NotBits();
  c.SetNumOfBits(3000);
  EXPECT_EQ(c.Capacity(), 512);
  // Inverting 70 records of which 1 to 33 were set leaves 34 to 70, that is 37. Record 71 shares a
  // word with 70, so it shows whether the spare bits were cleared on growth.
  EXPECT_EQ(c.GetTotalBitsSet(), 70 - 33);
  EXPECT_FALSE(c.IsBitSet(71));
  EXPECT_TRUE(c.IsBitSet(34));

  c.SetNumOfBits(-5);
  EXPECT_EQ(c.NumOfBits(), 0);
  EXPECT_TRUE(c.IsEmpty());
}

TEST(RecordsBitmapTest, WordOperationsAndAssign) {
  const uint32_t seed = 20241218;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  for (int32_t size : {31, 32, 33, 1000}) {
    SCOPED_TRACE(size);
    TModel a(size), b(size);
    for (int32_t n = 1; n <= size; ++n) {
      if (random() % 2) a.Set(n);
      if (random() % 3 == 0) b.Set(n);
    }
    TRecordsBitmap andBits, orBits, xorBits;
    // The targets start out empty, so Assign must bring the size along with the bits.
    andBits.Assign(a.bitmap);
    orBits.Assign(a.bitmap);
    xorBits.Assign(a.bitmap);
    EXPECT_EQ(andBits.NumOfBits(), size);
    andBits.AndBits(b.bitmap);
    orBits.OrBits(b.bitmap);
    xorBits.XorBits(b.bitmap);
    for (int32_t n = 1; n <= size; ++n) {
      ASSERT_EQ(andBits.IsBitSet(n), a.bits[n] && b.bits[n]) << n;
      ASSERT_EQ(orBits.IsBitSet(n), a.bits[n] || b.bits[n]) << n;
      ASSERT_EQ(xorBits.IsBitSet(n), a.bits[n] != b.bits[n]) << n;
    }
  }

  // A smaller operand is read only as far as it reaches; AND treats the rest
  // as clear, OR and XOR leave it.
  TRecordsBitmap big(100), small(10);
  big.SetBits();
  small.SetBit(3);
  TRecordsBitmap orBig;
  orBig.Assign(big);
  orBig.OrBits(small);
  EXPECT_EQ(orBig.GetTotalBitsSet(), 100);
  big.AndBits(small);
  EXPECT_EQ(big.GetTotalBitsSet(), 1);
  EXPECT_TRUE(big.IsBitSet(3));
  // The larger operand does not enlarge the target: of its 100 set records only the first 10 fit.
  small.OrBits(orBig);
  EXPECT_EQ(small.GetTotalBitsSet(), 10);
}

TEST(RecordsBitmapTest, NextAndPreviousSetBitsAcrossFullWordRuns) {
  const uint32_t seed = 7001;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  TModel m(1000);
  for (int32_t n = 40; n <= 330; ++n) m.Set(n);  // full words 2..9 and ragged ends
  // The run stops one record before 704, the end of a word (22 * 32), so a word it leaves ragged
  // follows directly on full ones.
  for (int32_t n = 600; n <= 703; ++n) m.Set(n);
  for (int32_t i = 0; i < 40; ++i) m.Set(1 + static_cast<int32_t>(random() % 1000));
  m.Set(1000);

  // Counts around one and two words, then 291, the length of the run from 40 to 330, and 5000,
  // which is more than there are records.
  const int32_t wants[] = {1, 2, 31, 32, 33, 64, 100, 291, 5000};
  for (int32_t start : {-3, 0, 1, 39, 40, 63, 64, 95, 96, 200, 330, 331, 599, 704, 999, 1000,
                        1001, 2000}) {
    for (int32_t wanted : wants) {
      SCOPED_TRACE(::testing::Message() << "start " << start << " wanted " << wanted);
      // Starting count at 5 shows that the call adds to it instead of overwriting it.
      int32_t position = start, count = 5;
      int32_t modelPosition = start, modelCount = 5;
      const int32_t found = ModelNext(m.bits, modelPosition, wanted, modelCount);
      EXPECT_EQ(m.bitmap.GetNextBitsSet(position, wanted, count), found == wanted);
      // Compared even when too few bits were found, since position and count then still report the
      // part that was.
      EXPECT_EQ(position, modelPosition);
      EXPECT_EQ(count, modelCount);

      position = start, count = 0;
      modelPosition = start, modelCount = 0;
      const int32_t back = ModelPrevious(m.bits, modelPosition, wanted, modelCount);
      EXPECT_EQ(m.bitmap.GetPreviousBitsSet(position, wanted, count), back == wanted);
      EXPECT_EQ(position, modelPosition);
      EXPECT_EQ(count, modelCount);
    }
  }

  // Nothing wanted is always found; an empty bitmap finds nothing.
  int32_t position = 10, count = 0;
  EXPECT_TRUE(m.bitmap.GetNextBitsSet(position, 0, count));
  EXPECT_EQ(position, 10);
  TRecordsBitmap empty;
  EXPECT_FALSE(empty.GetNextBitsSet(position, 1, count));
  EXPECT_FALSE(empty.GetPreviousBitsSet(position, 1, count));
  EXPECT_EQ(position, 10);
  EXPECT_EQ(count, 0);
}

TEST(RecordsBitmapTest, PoolHandsOutClearedBitmapsAndKeepsAtMost64) {
  // Must outlive the handles taken from it, because they hand their bitmaps back when destroyed;
  // here it is declared before them.
  TRecordsBitmapStack pool;
  const TRecordsBitmap* first = nullptr;
  {
    TPooledRecordsBitmap b = pool.Take();
    b->SetNumOfBits(100);
    b->SetBit(7);
    // Kept to compare addresses later, not to reach the bitmap after its handle is gone.
    first = b.get();
  }
  EXPECT_EQ(pool.Count(), 1u);
  {
    TPooledRecordsBitmap again = pool.Take();
    EXPECT_EQ(again.get(), first) << "the spare is reused";
    EXPECT_EQ(again->NumOfBits(), 100) << "its size is kept for the taker to set";
    EXPECT_TRUE(again->IsEmpty());
    EXPECT_EQ(pool.Count(), 0u);
  }

  std::vector<TPooledRecordsBitmap> taken;
  for (int i = 0; i < 70; ++i) taken.push_back(pool.Take());
  // Gives back 70 bitmaps at once; the pool keeps as many as its capacity and does not hold on to
  // the rest.
  taken.clear();
  EXPECT_EQ(pool.Count(), RECORDS_BITMAP_POOL_CAPACITY);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0u);
}

}  // namespace
}  // namespace tessel
