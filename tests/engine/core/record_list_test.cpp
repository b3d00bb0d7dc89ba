/*
 * Checks how records are kept in memory, from one record's image up to a table's cache. The first
 * tests drive single records and a TRecordList by hand: records are built detached, handed over by
 * ownership, then watched through raw pointers kept aside. The list must walk in record-number
 * order and follow the changed flag of the records it holds, and of those alone. The last test
 * drives a whole table at random beside a plain vector of expected values; a fetched record is
 * paired with a PutRecord, and edits reach the file through flushes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/table/data_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/record.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::AppendRecords;
using testing::FillSmall;
using testing::SmallDefinition;
using testing::SmallValue;

// The image is header-sized, with no fields behind it, which is enough for tests about record
// numbers, the record ID and the changed flag.
std::unique_ptr<TRecord> Numbered(int32_t number) {
  auto record = std::make_unique<TRecord>(nullptr);
  record->SetRecordSize(RECORD_HEADER_SIZE);
  record->SetRecordNumber(number);
  return record;
}

std::vector<int32_t> Walk(const TRecordList& list) {
  std::vector<int32_t> numbers;
  for (const auto& record : list) numbers.push_back(record->RecordNumber());
  return numbers;
}

// Sorted here because the tests compare which records are in the set, not the order in which the
// list reports them.
std::vector<int32_t> ChangedNumbers(const TRecordList& list) {
  std::vector<int32_t> numbers;
  for (const TRecord* record : list.ChangedRecords()) numbers.push_back(record->RecordNumber());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST(RecordTest, AnImageKeepsItsBytesWhenItOutgrowsTheRoomItWasMadeWith) {
  // Made for 20 bytes (room for 64); grown past that room, then shrunk and
  // grown again within it, and reused from the pool at another size.
  std::unique_ptr<TRecord> record = TRecord::Create(nullptr, 20);
  ASSERT_EQ(record->RecordSize(), 20);
  uint8_t* image = record->GetRecordBufferPtr();
  for (int i = 0; i < 20; ++i) image[i] = static_cast<uint8_t>(i + 1);
  record->SetRecordSize(200);
  // The pointer is fetched again after the resize: 200 bytes do not fit the room of 64, so the old
  // one may point to storage given up.
  image = record->GetRecordBufferPtr();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(image[i], i + 1) << i;
  for (int i = 20; i < 200; ++i) ASSERT_EQ(image[i], 0) << i;
  image[199] = 0xEE;
  record->SetRecordSize(150);
  record->SetRecordSize(200);
  EXPECT_EQ(record->GetRecordBufferPtr()[199], 0) << "bytes given up by a shrink come back zero";
  EXPECT_EQ(record->GetRecordBufferPtr()[0], 1);

  EXPECT_EQ(record->GetSortKeyBufferPtr(), nullptr) << "no sort key until a sort asks for one";
  record->SetSortKeySize(70);
  record->SetRunNumber(3);
  record->GetSortKeyBufferPtr()[69] = 9;
  // Unlike the image, the sort key is not cleared: byte 69 lies outside the 10 bytes kept in
  // between and still reads 9 afterwards.
  record->SetSortKeySize(10);
  record->SetSortKeySize(70);
  EXPECT_EQ(record->GetSortKeyBufferPtr()[69], 9);
  EXPECT_EQ(record->RunNumber(), 3);

  TRecordStack pool;
  pool.Push(std::move(record));
  std::unique_ptr<TRecord> reused = pool.Pop(nullptr, 30);
  EXPECT_EQ(reused->RecordSize(), 30);
  EXPECT_EQ(reused->RunNumber(), 0);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(reused->GetRecordBufferPtr()[i], 0) << i;
  // Read without another SetSortKeySize, so the key room made earlier stays with the pooled
  // record, but the 9 in it is gone.
  EXPECT_EQ(reused->GetSortKeyBufferPtr()[69], 0);
}

TEST(RecordListTest, FindsWalksAndRemovesAcrossPages) {
  // Page edges (256 records a page), a lone far page and the largest table.
  std::vector<int32_t> numbers = {1, 2, 255, 256, 257, 512, 513, 100000, 200000000};
  std::vector<int32_t> order = numbers;
  std::mt19937 random(7);
  std::shuffle(order.begin(), order.end(), random);
  TRecordList list;
  std::map<int32_t, TRecord*> entered;
  for (const int32_t n : order) {
    std::unique_ptr<TRecord> record = Numbered(n);
    // The raw pointer is taken before the move, as the list owns the record from then on.
    entered[n] = record.get();
    list.Insert(std::move(record));
  }
  EXPECT_EQ(list.size(), numbers.size());
  EXPECT_EQ(Walk(list), numbers) << "the walk is in record-number order";
  for (const int32_t n : numbers) EXPECT_EQ(list.Find(n), entered[n]) << n;
  // Zero, negative numbers, gaps next to stored records and numbers past the last one have to give
  // nullptr rather than reach for a page that is not there.
  for (const int32_t n : {0, -1, INT_MIN, 3, 258, 99999, 200000001, INT_MAX}) {
    EXPECT_EQ(list.Find(n), nullptr) << n;
  }

  for (const int32_t n : {256, 1, 200000000}) {
    // Remove hands ownership back, so the record lives to the end of this pass and the pointer
    // comparison below is on a live object.
    std::unique_ptr<TRecord> removed = list.Remove(entered[n]);
    EXPECT_EQ(removed.get(), entered[n]);
    EXPECT_EQ(list.Find(n), nullptr) << n;
  }
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{2, 255, 257, 512, 513, 100000}));
  // A page emptied and filled again.
  list.Remove(entered[100000]);
  // Dividing by 256 gives 390 for both 100000 and 100001, so the new record lands on the page that
  // has just lost its only one.
  list.Insert(Numbered(100001));
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{2, 255, 257, 512, 513, 100001}));

  std::vector<int32_t> taken;
  list.TakeAll([&](std::unique_ptr<TRecord> record) { taken.push_back(record->RecordNumber()); });
  EXPECT_EQ(taken, (std::vector<int32_t>{2, 255, 257, 512, 513, 100001}));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(Walk(list).empty());
  EXPECT_EQ(list.Find(2), nullptr);
}

TEST(RecordListTest, TheChangedSetFollowsTheChangedFlagOfCachedRecords) {
  TRecordList list;
  std::vector<TRecord*> r(7);
  for (int32_t n = 1; n <= 6; ++n) {
    std::unique_ptr<TRecord> record = Numbered(n * 100);
    if (n == 2) record->SetChanged(true);  // changed before it is cached
    r[n] = record.get();
    list.Insert(std::move(record));
  }
  // Insert has to look at the flag itself, since record 200 was marked before it belonged to the
  // list.
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200}));

  r[3]->SetChanged(true);
  r[3]->SetChanged(true);  // once only
  r[5]->SetRecordID(9);    // every change of the image marks it
  r[6]->SetChanged(true);
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200, 300, 500, 600}));
  uint8_t image[RECORD_HEADER_SIZE] = {};
  r[3]->Write(image);  // written: clean again
  r[1]->SetChanged(false);
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200, 500, 600}));

  std::unique_ptr<TRecord> removed = list.Remove(r[5]);
  EXPECT_TRUE(removed->Changed()) << "the flag stays with the record";
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200, 600}));
  removed->SetChanged(false);
  removed->SetChanged(true);  // outside the list: not tracked
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200, 600}));
  list.Insert(std::move(removed));
  EXPECT_EQ(ChangedNumbers(list), (std::vector<int32_t>{200, 500, 600}));

  std::vector<std::unique_ptr<TRecord>> taken;
  // Records 200, 500 and 600 are still marked when they leave, so the count has to fall to zero
  // through the handover itself.
  list.TakeAll([&](std::unique_ptr<TRecord> record) { taken.push_back(std::move(record)); });
  EXPECT_EQ(list.ChangedCount(), 0u);
  taken[0]->SetChanged(false);  // no longer reports to the list
  EXPECT_EQ(list.ChangedCount(), 0u);
}

// Random fetches, edits, holds, flushes, transactions and cache
// adjustments on one table, checked against a model of every record's
// value: no change may be lost or overwritten by a read, and the cache stays
// within its capacity.
class RecordCacheModelTest : public testing::TTableTest {};

TEST_F(RecordCacheModelTest, RandomUseKeepsEveryChange) {
  constexpr int32_t kRecords = 700;
  // Capacities of 7 and 40 force records out during the run, while 2000 has room for all 700.
  for (const int32_t cacheRecords : {7, 40, 2000}) {
    session_->MaxTableDataBufferCount = cacheRecords;
    const uint32_t seed = 20240611u + static_cast<uint32_t>(cacheRecords);
    SCOPED_TRACE("cache " + std::to_string(cacheRecords) + ", seed " + std::to_string(seed));
    TDataTable& table = Create("Model" + std::to_string(cacheRecords), SmallDefinition());
    AppendRecords(table, kRecords, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    table.FreeBuffers(true, false);
    TFieldDefinition value{};
    table.GetFieldDefinitionByPos(3, value);
    std::vector<int32_t> model(kRecords + 1);
    for (int32_t n = 1; n <= kRecords; ++n) model[n] = n;

    std::mt19937 random(seed);
    auto pick = [&](int32_t low, int32_t high) {
      return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
    };
    std::vector<TRecord*> held;
    bool inTransaction = false;
    int32_t last = 1;
    for (int step = 0; step < 4000; ++step) {
      // Of 100 draws, 70 fetch a record. A branch whose guard fails passes the draw on: 75 with
      // nothing held flushes outside a transaction and ends the transaction inside one, while 93
      // inside a transaction does nothing.
      const int32_t op = pick(0, 99);
      if (op < 70) {
        // Mostly runs of neighbours, as navigation asks for them.
        const int32_t n = op < 35 ? std::clamp(last + pick(-2, 2), 1, kRecords) : pick(1, kRecords);
        last = n;
        TRecord* r = nullptr;
        ASSERT_TRUE(table.GetRecord(nullptr, n, pick(0, 1) == 1, false,
                                    pick(0, 1) == 1 ? READ_FORWARD : READ_BACKWARD, r));
        ASSERT_EQ(r->RecordNumber(), n);
        ASSERT_EQ(SmallValue(table, *r), model[n]) << "record " << n << " at step " << step;
        if (pick(0, 2) == 0) {
          // Edited values start at 1000, above the 700 initial ones, so a lost first edit cannot
          // pass for the new value.
          model[n] = pick(1000, 1000000);
          PutFieldValue(r->GetRecordBufferPtr(), value, &model[n], false, 0, 0);
          // PutFieldValue sees only the image bytes, so the record must be marked by hand or a
          // flush would not know to write it.
          r->SetChanged(true);
        }
        // At most three stay held, below the smallest capacity of 7, so a fetch can still find
        // room. The same record may be held twice; each fetch then gets its own PutRecord.
        if (held.size() < 3 && pick(0, 9) == 0) {
          held.push_back(r);
        } else {
          table.PutRecord(r);
        }
      } else if (op < 80 && !held.empty()) {
        table.PutRecord(held.back());
        held.pop_back();
      } else if (op < 88 && !inTransaction) {
        table.DataFile().FlushRecordBuffers();
      } else if (op < 92) {
        if (inTransaction) {
          table.TransactionWriteUnlockTable();
        } else {
          table.TransactionWriteLockTable();
        }
        inTransaction = !inTransaction;
      } else if (op < 96 && !inTransaction) {
        table.DataFile().AdjustRecordBuffers();
        ASSERT_LE(table.DataFile().CachedRecordCount(),
                  std::max<size_t>(static_cast<size_t>(table.DataFile().CacheCapacityTarget()),
                                   held.size()));
      } else if (!inTransaction && held.empty()) {
        // Written back and read again from the file.
        table.DataFile().FlushRecordBuffers();
        // Reached only with nothing held, because held pointers refer to cached records; the flush
        // before it keeps the edits from going with the buffers.
        table.FreeBuffers(true, false);
      }
      ASSERT_LE(table.DataFile().CachedRecordCount(),
                static_cast<size_t>(table.DataFile().CacheCapacity()));
    }
    // Holds are returned and an open transaction is ended before the flush, so that the last pass
    // compares what reached the file.
    for (TRecord* r : held) table.PutRecord(r);
    if (inTransaction) table.TransactionWriteUnlockTable();
    table.DataFile().FlushRecordBuffers();
    table.FreeBuffers(true, false);
    for (int32_t n = 1; n <= kRecords; ++n) {
      TRecord* r = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, n, true, false, READ_FORWARD, r));
      EXPECT_EQ(SmallValue(table, *r), model[n]) << "record " << n << " on disk";
      table.PutRecord(r);
    }
    Close(&table);
  }
}

}  // namespace
}  // namespace tessel
