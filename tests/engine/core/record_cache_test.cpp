/*
 * Tests how a table keeps its records in memory: which ones a read brings in, which ones give way
 * when room is short, and when changed ones reach the file. Tests usually fill a table, drop its
 * buffers and zero the counters, so that the counts they check come from their own fetches alone.
 * Records are borrowed with GetRecord and given back with PutRecord or PutScannedRecord; in
 * between they count as held, which shields them from eviction and flushing. FindRecordBuffer and
 * the read, write and lock counters then show what the cache did. The last test moves a whole
 * table through a memory image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/table/data_file.h"
#include "engine/core/table/data_table.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::AppendRecords;
using testing::Definition;
using testing::ErrorOf;
using testing::Field;
using testing::FillSmall;
using testing::SmallDefinition;
using testing::SmallValue;

// Records of exactly 100 bytes: 9 + a string of 89 (90 bytes + has-value).
TTableDefinition HundredByteDefinition() {
  return Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Text", dtString, 89)});
}

// Records of 9000 bytes: 9 + 35 x 251 + 206.
TTableDefinition NineThousandByteDefinition() {
  std::vector<TFieldDefinition> fields;
  for (uint16_t i = 1; i <= 35; ++i) fields.push_back(Field(i, "B" + std::to_string(i), dtBytes, 250));
  // The tail brings the record to its exact size: 9 + 35 x 251 = 8794, and a string of 204 adds
  // 206, which makes 9000.
  fields.push_back(Field(36, "Tail", dtString, 204));
  return Definition(fields);
}

// A cursor that asks for a fixed read-ahead and counts its lock calls.
class TFixedCursor : public TRecordCursorHooks {
 public:
  TFixedCursor(int32_t count, bool strict = false) : count_(count), strict_(strict) {}
  bool ReadLockTable() override {
    // Counting here lets a test tell whether a fetch went through the cursor's lock or was served
    // without it.
    ++locks;
    return false;
  }
  // Caps the offered count instead of replacing it, so the cursor never asks for more records than
  // the table proposes.
  int32_t GetNumReadAheadRecords(int32_t count, uint8_t) override { return std::min(count, count_); }
  bool StrictChangeDetection() const override { return strict_; }
  int locks = 0;

 private:
  int32_t count_;
  bool strict_;
};

// Works on a record the caller still holds. The new value goes into the cached image only; the
// changed flag is what later makes a flush pick the record up, so a test that clears the flag
// afterwards leaves memory and file different on purpose.
void SetValue(TDataTable& table, TRecord& record, int32_t value) {
  TFieldDefinition field{};
  table.GetFieldDefinitionByPos(3, field);
  PutFieldValue(record.GetRecordBufferPtr(), field, &value, false, 0, 0);
  record.SetChanged(true);
}

// The helpers hand back tables with an empty cache and zeroed statistics. Both steps are needed:
// appending leaves records cached and moves the counters, which would hide the first reads of a
// test.
class RecordCacheTest : public testing::TTableTest {
 protected:
  TDataTable& Fill(const std::string& name, const TTableDefinition& d, int32_t count) {
    TDataTable& table = Create(name, d);
    // The images are left as they come, since users of this helper look at counts and record
    // numbers and not at field values.
    AppendRecords(table, count, [](uint8_t*, int32_t) {});
    table.FreeBuffers(true, false);
    table.DataFile().ResetCacheStats();
    return table;
  }
  TDataTable& FillSmallTable(const std::string& name, int32_t count) {
    TDataTable& table = Create(name, SmallDefinition());
    // Record n gets the value n, which is why later checks expect 7 in an untouched record 7.
    AppendRecords(table, count, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    table.FreeBuffers(true, false);
    table.DataFile().ResetCacheStats();
    return table;
  }
  // Fetches and releases record n.
  void Touch(TDataTable& table, int32_t n, bool readAhead, uint8_t direction = READ_FORWARD,
             TRecordCursorHooks* cursor = nullptr, bool navigating = false) {
    // A failed assertion here leaves only this helper, not the calling test. The record is put
    // back at once, so afterwards it is cached but not held.
    TRecord* r = nullptr;
    ASSERT_TRUE(table.GetRecord(cursor, n, readAhead, navigating, direction, r));
    ASSERT_EQ(r->RecordNumber(), n);
    table.PutRecord(r);
  }
};

TEST_F(RecordCacheTest, SequentialWalksReadABlockPerFileRead) {
  struct TCase {
    const char* what;
    TTableDefinition definition;
    int32_t records;
    uint8_t direction;
    int32_t perBlock;
    uint32_t reads;
  };
  // The expected reads are the records divided by the records per block, rounded up: 1000 / 81 is
  // 12.3, so 13 reads, and with one record to a block 5 records take 5 reads.
  const std::vector<TCase> cases = {
      {"100-byte records forward", HundredByteDefinition(), 1000, READ_FORWARD, 81, 13},
      {"100-byte records backward", HundredByteDefinition(), 1000, READ_BACKWARD, 81, 13},
      {"9000-byte records", NineThousandByteDefinition(), 5, READ_FORWARD, 1, 5},
  };
  int n = 0;
  for (const TCase& c : cases) {
    TDataTable& table = Fill("Walk" + std::to_string(++n), c.definition, c.records);
    EXPECT_EQ(table.DataFile().RecordsPerBlock(), c.perBlock) << c.what;
    for (int32_t i = 1; i <= c.records; ++i) {
      // Backward, i = 1 fetches record 1000 and i = 1000 fetches record 1, so both directions
      // visit the same records.
      Touch(table, c.direction == READ_FORWARD ? i : c.records + 1 - i, true, c.direction);
    }
    EXPECT_EQ(table.GetDataRecordReads(), c.reads) << c.what;
    EXPECT_EQ(table.GetDataRecordCacheMisses(), c.reads) << c.what;
    // The first fetch in each block misses and the rest hit: 1000 - 13 = 987 hits for the 100-byte
    // records.
    EXPECT_EQ(table.GetDataRecordCacheHits(), c.records - c.reads) << c.what;
    EXPECT_LE(table.DataFile().CachedRecordCount(),
              static_cast<size_t>(table.DataFile().CacheCapacityTarget()))
        << c.what;
    Close(&table);
  }
}

TEST_F(RecordCacheTest, NavigatingReadsTakeTheCursorsCount) {
  TDataTable& table = FillSmallTable("Nav", 20);
  TFixedCursor cursor(3);
  // Going backward, the read-ahead ends at the requested record: asking for 3 with a count of 3
  // loads 1 to 3 and leaves 4 out.
  Touch(table, 3, true, READ_BACKWARD, &cursor, true);
  EXPECT_EQ(table.GetDataRecordReads(), 1u);
  EXPECT_EQ(cursor.locks, 1) << "a read from disk takes the cursor's read lock";
  for (int32_t n = 1; n <= 3; ++n) EXPECT_NE(table.DataFile().FindRecordBuffer(n), nullptr) << n;
  EXPECT_EQ(table.DataFile().FindRecordBuffer(4), nullptr);

  TFixedCursor five(5);
  Touch(table, 10, true, READ_FORWARD, &five, true);
  for (int32_t n = 10; n <= 14; ++n) EXPECT_NE(table.DataFile().FindRecordBuffer(n), nullptr) << n;
  EXPECT_EQ(table.DataFile().FindRecordBuffer(15), nullptr);
  Touch(table, 12, true, READ_FORWARD, &five, true);
  EXPECT_EQ(table.GetDataRecordReads(), 2u) << "a cached record needs no read and no lock";
  EXPECT_EQ(five.locks, 1);

  TFixedCursor strict(1, true);
  // Record 18 is in neither range loaded so far, 1 to 3 or 10 to 14, so this fetch does go to the
  // file and a lock call would have been counted.
  Touch(table, 18, false, READ_FORWARD, &strict);
  EXPECT_EQ(strict.locks, 0) << "under strict change detection the caller holds the lock";
  Close(&table);
}

TEST_F(RecordCacheTest, CachedImagesThatAreHeldOrChangedWinOverReads) {
  TDataTable& table = FillSmallTable("Wins", 10);
  TRecord* changed = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 5, false, false, READ_FORWARD, changed));
  SetValue(table, *changed, 500);
  table.PutRecord(changed);
  TRecord* held = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 6, false, false, READ_FORWARD, held));
  SetValue(table, *held, 600);
  // Memory now says 600 while the file still says 6 and the flag is clear, so being held is the
  // only thing that can keep this image from being overwritten.
  held->SetChanged(false);  // only held

  Touch(table, 1, true);  // reads 1 to 10 in one read
  // Two single fetches without read-ahead, for 5 and 6, and then the one that covers the whole
  // table.
  EXPECT_EQ(table.GetDataRecordReads(), 3u);
  EXPECT_EQ(SmallValue(table, *table.DataFile().FindRecordBuffer(5)), 500);
  EXPECT_EQ(SmallValue(table, *table.DataFile().FindRecordBuffer(6)), 600);
  EXPECT_EQ(SmallValue(table, *table.DataFile().FindRecordBuffer(7)), 7);
  table.PutRecord(held);
  Close(&table);
}

TEST_F(RecordCacheTest, AFlushWritesEachRunOfChangedRecordsOnce) {
  // Only the data file's writes are counted: no commit journal.
  session_->SetDurability(duOff);
  os::TFaultInjectionOS faults;
  // Declared after the fault layer, so it is uninstalled before that layer is destroyed, and
  // before the table is created, so that the table's writes pass through the counter.
  os::TScopedOS installed(faults);
  TDataTable& table = FillSmallTable("Runs", 20);
  for (const int32_t n : {2, 3, 4, 7, 8, 10}) {
    TRecord* r = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, r));
    SetValue(table, *r, n * 100);
    table.PutRecord(r);
  }
  TRecord* held = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 12, false, false, READ_FORWARD, held));
  SetValue(table, *held, 1200);

  faults.ResetCounts();
  EXPECT_TRUE(table.DataFile().FlushRecordBuffers());
  EXPECT_EQ(faults.CallCount(os::opFileWriteAt), 3u) << "runs 2-4, 7-8 and 10";
  EXPECT_EQ(table.GetDataRecordWrites(), 3u);
  EXPECT_TRUE(held->Changed()) << "a held record is not written";
  EXPECT_FALSE(table.DataFile().FlushRecordBuffers()) << "nothing left but the held record";
  table.PutRecord(held);

  // Record 12 was put back with its change still unwritten. Dropping the buffers this way discards
  // that change, so the loop below expects 12 from the file and not 1200.
  table.FreeBuffers(false, false);
  for (int32_t n = 1; n <= 12; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, n, true, false, READ_FORWARD, r));
    const bool written = n == 2 || n == 3 || n == 4 || n == 7 || n == 8 || n == 10;
    EXPECT_EQ(SmallValue(table, *r), written ? n * 100 : n) << n;
    table.PutRecord(r);
  }
  Close(&table);
}

TEST_F(RecordCacheTest, AFullCacheEvictsFlushesOrGrows) {
  // Set before the tables are created, since each one is expected to start with a capacity of 4.
  session_->MaxTableDataBufferCount = 4;
  struct TCase {
    const char* what;
    bool hold;
    bool change;
    bool transaction;
    int32_t capacity;
    uint32_t writes;
  };
  // Four records fill the cache and the fifth needs room. Changed records 1 to 4 are adjacent, so
  // making room costs a single write; where nothing may leave, the capacity grows by 64 to 68.
  const std::vector<TCase> cases = {
      {"clean records are evicted", false, false, false, 4, 0},
      {"changed records are flushed to make room", false, true, false, 4, 1},
      {"held records make the cache grow", true, false, false, 4 + 64, 0},
      {"in a transaction changed records make it grow", false, true, true, 4 + 64, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    TDataTable& table = FillSmallTable("Full" + std::to_string(++n), 10);
    ASSERT_EQ(table.DataFile().CacheCapacity(), 4);
    if (c.transaction) table.TransactionWriteLockTable();
    std::vector<TRecord*> held;
    for (int32_t r = 1; r <= 4; ++r) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, r, false, false, READ_FORWARD, record));
      if (c.change) SetValue(table, *record, r * 10);
      if (c.hold) {
        held.push_back(record);
      } else {
        table.PutRecord(record);
      }
    }
    Touch(table, 5, false);
    EXPECT_EQ(table.DataFile().CacheCapacity(), c.capacity) << c.what;
    EXPECT_EQ(table.GetDataRecordWrites(), c.writes) << c.what;
    for (TRecord* record : held) {
      EXPECT_NE(table.DataFile().FindRecordBuffer(record->RecordNumber()), nullptr) << c.what;
      table.PutRecord(record);
    }
    if (c.transaction) table.TransactionWriteUnlockTable();
    // Growth is temporary: once the records are given back and the transaction lock is gone, this
    // call brings the cache back to its limit of 4.
    table.DataFile().AdjustRecordBuffers();
    EXPECT_EQ(table.DataFile().CacheCapacity(), 4) << c.what;
    EXPECT_LE(table.DataFile().CachedRecordCount(), 4u) << c.what;
    Close(&table);
  }
}

TEST_F(RecordCacheTest, AStreamingPassRecyclesItsOwnBuffers) {
  // 100-byte records, 81 to a read; the cache holds 500 of the 1 000.
  session_->MaxTableDataBufferCount = 500;
  // The count has to be the limit that binds: 500 images of 100 bytes take 50,000, far below
  // 1,048,576.
  session_->MaxTableDataBufferSize = 1 << 20;
  TDataTable& table = Fill("Scan", HundredByteDefinition(), 1000);
  TDataFile& file = table.DataFile();
  // Record 450 lies in the block the pass recycles first.
  Touch(table, 450, false);
  Touch(table, 450, false);  // asked for by another user as well
  auto pass = [&] {
    for (int32_t n = 1; n <= 1000; ++n) {
      TRecord* r = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, n, true, false, READ_FORWARD, r));
      ASSERT_EQ(r->RecordNumber(), n);
      file.PutScannedRecord(r);
    }
  };
  pass();
  EXPECT_NE(file.FindRecordBuffer(450), nullptr) << "a record others use survives the pass";
  EXPECT_LE(file.CachedRecordCount(), 500u);
  // Plain least-recently-used order would leave only the pass's last
  // records, and a second pass would miss on every block.
  EXPECT_NE(file.FindRecordBuffer(1), nullptr) << "the first records read stay";
  file.ResetCacheStats();
  pass();
  // The pass keeps the first records it read but the last block of them,
  // which made room for the blocks after it: about 400 records.
  EXPECT_LE(table.GetDataRecordReads(), 8u) << "13 reads when nothing is cached";
  EXPECT_LE(file.CachedRecordCount(), 500u);

  // A record held while the pass releases it, or detached by a discard of
  // the cache meanwhile, is released without being moved.
  TRecord* held = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 900, false, false, READ_FORWARD, held));
  TRecord* again = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 900, false, false, READ_FORWARD, again));
  file.PutScannedRecord(again);
  table.FreeBuffers(false, false);
  file.PutScannedRecord(held);
  Touch(table, 900, false);
  Close(&table);
}

// A transaction keeps its changes in memory: with one clean record held,
// every append looks for a record to evict among a cache of changed ones.
// Each changed record is stepped over once, not once per append; after the
// commit's flush the records are evictable again.
TEST_F(RecordCacheTest, ATransactionsAppendsStepOverEachChangedRecordOnce) {
  session_->MaxTableDataBufferCount = 4;
  TDataTable& table = FillSmallTable("Long", 10);
  table.TransactionWriteLockTable();
  TRecord* clean = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 1, false, false, READ_FORWARD, clean));
  constexpr int32_t appends = 5000;
  AppendRecords(table, appends, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
  // Steps are bounded by 3 x 5000 = 15,000. Walking over all earlier changed records on each
  // append would take about 5000 x 5000 / 2, or 12.5 million.
  EXPECT_LE(table.DataFile().CacheStats().VictimSteps, 3u * appends);
  EXPECT_GE(table.DataFile().CachedRecordCount(), static_cast<size_t>(appends));
  table.PutRecord(clean);
  table.TransactionWriteUnlockTable();
  // The flush comes before the trim: changed records have to be on file before the cache can
  // shrink to 4.
  table.FlushBuffers(false, true, false, false, false);
  table.DataFile().AdjustRecordBuffers();
  EXPECT_LE(table.DataFile().CachedRecordCount(), 4u);
  table.FreeBuffers(true, false);
  // Samples records 1, 998, 1995 and so on up to 4986, now with empty buffers, so the appended
  // records have to come back from the file.
  for (int32_t n = 1; n <= 10 + appends; n += 997) Touch(table, n, false);
  Close(&table);
}

TEST_F(RecordCacheTest, AnotherTableObjectSeesFlushedChangesAfterChangeDetection) {
  Close(&FillSmallTable("Shared", 5));
  // A second session in this process stands for another process: the files
  // are shared through one object, the caches are not.
  TDataSession otherSession(false);
  TDataDirectory* other = otherSession.OpenDataDirectory("other", dir_.Path());
  TDataTable* writer = Open("Shared", false);
  TDataTable* reader = nullptr;
  ASSERT_EQ(other->OpenDataTable("Shared", reader, true, false, false, false, false, false, false), 0);
  ASSERT_NE(writer, reader);

  Touch(*reader, 1, true);
  EXPECT_FALSE(reader->PerformChangeDetection()) << "nothing changed yet";
  TRecord* kept = nullptr;
  // Held across the coming discard, to show that a detached record stays valid until its holder
  // puts it back.
  ASSERT_TRUE(reader->GetRecord(nullptr, 2, false, false, READ_FORWARD, kept));

  TRecord* r = nullptr;
  ASSERT_TRUE(writer->GetRecord(nullptr, 1, false, false, READ_FORWARD, r));
  SetValue(*writer, *r, 111);
  writer->PutRecord(r);
  writer->FlushBuffers(false, true, false, false, false);

  TRecord* stale = nullptr;
  ASSERT_TRUE(reader->GetRecord(nullptr, 1, false, false, READ_FORWARD, stale));
  EXPECT_EQ(SmallValue(*reader, *stale), 1) << "until it looks, the reader trusts its cache";
  reader->PutRecord(stale);

  EXPECT_TRUE(reader->PerformChangeDetection());
  EXPECT_EQ(reader->DataFile().CachedRecordCount(), 0u) << "stale records are discarded";
  EXPECT_EQ(reader->GetLastDataUpdateStamp(), writer->GetLastDataUpdateStamp());
  reader->PutRecord(kept);  // held through the discard, released safely
  // Fetched without read-ahead, so record 4 stays out of the reader's cache and the later fetch of
  // it is a real miss.
  Touch(*reader, 1, false);
  EXPECT_EQ(SmallValue(*reader, *reader->DataFile().FindRecordBuffer(1)), 111);
  EXPECT_FALSE(reader->PerformChangeDetection());

  // A miss takes the read lock, which finds the next change itself: the
  // fetch reports it once, and the caller starts over on fresh records.
  ASSERT_TRUE(writer->GetRecord(nullptr, 4, false, false, READ_FORWARD, r));
  SetValue(*writer, *r, 444);
  writer->PutRecord(r);
  writer->FlushBuffers(false, true, false, false, false);
  TRecord* fresh = nullptr;
  EXPECT_FALSE(reader->GetRecord(nullptr, 4, false, false, READ_FORWARD, fresh));
  ASSERT_TRUE(reader->GetRecord(nullptr, 4, false, false, READ_FORWARD, fresh));
  EXPECT_EQ(SmallValue(*reader, *fresh), 444);
  reader->PutRecord(fresh);
  EXPECT_FALSE(reader->ReadLocked()) << "the lock the table took for the read is released";

  EXPECT_EQ(other->CloseDataTable(reader, false, false, false), 0);
  Close(writer);
}

TEST_F(RecordCacheTest, TableImagesRoundTripAndEmptyTables) {
  TDataTable& source = FillSmallTable("Source", 4);
  TRecord* unflushed = nullptr;
  ASSERT_TRUE(source.GetRecord(nullptr, 2, false, false, READ_FORWARD, unflushed));
  SetValue(source, *unflushed, 222);
  source.PutRecord(unflushed);

  source.BeginBufferLoad();
  std::vector<uint8_t> image(static_cast<size_t>(source.GetBufferSize()));
  std::vector<uint8_t> chunk(1000);
  // Copies in pieces of 1000 and relies on the returned length, because the last piece is usually
  // shorter. A read that starts at the very end yields 0.
  for (int32_t at = 0; at < source.GetBufferSize(); at += 1000) {
    const int32_t got = source.LoadFromBuffer(chunk.data(), at, 1000);
    std::memcpy(image.data() + at, chunk.data(), static_cast<size_t>(got));
  }
  EXPECT_EQ(source.LoadFromBuffer(chunk.data(), source.GetBufferSize(), 10), 0);
  source.EndBufferLoad();
  const int64_t dataSize = source.GetFileSize();
  ASSERT_EQ(image.size(), static_cast<size_t>(4 + dataSize + 4 + 4096))
      << "an index file of its header alone, no blob part";
  EXPECT_EQ(LoadLe32(image.data()), static_cast<uint32_t>(dataSize));
  EXPECT_EQ(LoadLe32(image.data() + 4 + dataSize), 4096u);
  Close(&source);

  TDataTable& target = Create("Target", Definition({Field(1, "Other", dtFloat)}));
  const int32_t stampBefore = target.GetLastDataUpdateStamp();
  // A damaged image is refused before anything is written.
  std::vector<uint8_t> bad = image;
  // The first four bytes give the length of the data part. Set to the size of the whole image,
  // they claim a part that would end 4 bytes past the buffer.
  StoreLe32(bad.data(), static_cast<uint32_t>(image.size()));
  target.BeginBufferSave();
  target.SaveToBuffer(bad.data(), 0, static_cast<int32_t>(bad.size()));
  EXPECT_EQ(ErrorOf([&] { target.EndBufferSave(); }), TESSEL_HEADERCORRUPT);
  EXPECT_EQ(target.GetFieldCount(), 1);

  target.BeginBufferSave();
  // The pieces arrive out of order, bytes from 100 on first and then the first 100, so nothing can
  // be judged or applied until EndBufferSave.
  EXPECT_EQ(target.SaveToBuffer(image.data() + 100, 100, static_cast<int32_t>(image.size()) - 100),
            static_cast<int32_t>(image.size()) - 100);
  EXPECT_EQ(target.SaveToBuffer(image.data(), 0, 100), 100);
  target.EndBufferSave();
  // The target had one field of its own; three show that the image replaced the definition along
  // with the records.
  EXPECT_EQ(target.GetFieldCount(), 3);
  EXPECT_NO_THROW(target.CheckHeader());
  EXPECT_GT(target.GetLastDataUpdateStamp(), stampBefore);
  for (int32_t n = 1; n <= 4; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(target.GetRecord(nullptr, n, true, false, READ_FORWARD, r));
    EXPECT_EQ(SmallValue(target, *r), n == 2 ? 222 : n) << "image holds the cached change";
    target.PutRecord(r);
  }

  target.BeginBufferSave();
  target.EndBufferSave();
  EXPECT_EQ(target.GetPhysicalRecordsUsed(), 0) << "an empty image empties the table";
  EXPECT_NO_THROW(target.CheckHeader());
  Close(&target);
}

}  // namespace
}  // namespace tessel
