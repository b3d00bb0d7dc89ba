// Adding and deleting indexes of a table with records: trees built over the
// records, duplicates of a unique index removed, pages freed onto the free
// chains, key-size limits and the state a cursor needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_checker.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// Each test opens a TDataCursor on a table, adds or deletes indexes through it, and checks the
// outcome from two sides. Rows and Extras read the records back in the order of the active index,
// while ExpectSoundFile runs CheckIndexFile over the structure of the index file. SetUp supplies
// the default table, and the tests on long and wide keys create tables of their own. Index changes
// are made through an exclusively opened cursor, so a test closes one cursor, or lets its scope
// end, before it opens another.
class TIndexDefinitionTest : public TEditTest {
 protected:
  void SetUp() override { MakeTable(); }

  // Appends rows whose Extra values are `extras` (codes C1, C2, ...).
  void AppendExtras(TDataCursor& cursor, const std::vector<int32_t>& extras) {
    // Codes restart at C1 on every call, so within one call only Extra can repeat between rows. A
    // unique index on Extra therefore removes rows on account of that field alone.
    for (size_t i = 0; i < extras.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      Append(cursor,
             TRow{0, "C" + n, "N" + n, static_cast<int32_t>(i), "note word" + n, extras[i]});
    }
  }

  static std::vector<int32_t> Extras(TDataCursor& cursor) {
    std::vector<int32_t> extras;
    for (const TRow& row : Rows(cursor)) extras.push_back(row.Extra);
    return extras;
  }

  static void ExpectSoundFile(TDataCursor& cursor) {
    const TIndexCheckResult result = CheckIndexFile(cursor.Table().IndexFile());
    // The guard matters because front() on an empty vector is undefined, and this message is built
    // exactly when the check has failed.
    EXPECT_TRUE(result.Ok()) << (result.Problems.empty() ? "" : result.Problems.front());
  }
};

TEST_F(TIndexDefinitionTest, UniqueIndexOverDuplicatesKeepsTheFirstInPhysicalOrder) {
  auto cursor = OpenCursor(true);
  AppendExtras(*cursor, {5, 3, 5, 7, 3});
  // ByName sits in slot 1 and the table's own secondary indexes come first, so the new one lands
  // in slot 3.
  const int slot = cursor->AddSecondaryIndex(IndexDef("ByExtra", {F_EXTRA}, true));
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(cursor->GetActualRecordCount(), 3);
  ExpectSoundFile(*cursor);

  cursor->SetIndexName("ByExtra");
  // Ordered by Extra, the survivors are 3, 5 and 7, which were appended as rows 2, 1 and 4.
  const std::vector<TRow> rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), 3u);
  // Records 3 (the second 5) and 5 (the second 3) are gone, blobs and
  // full-text entries with them.
  EXPECT_EQ(rows[0].Code, "C2");
  EXPECT_EQ(rows[1].Code, "C1");
  EXPECT_EQ(rows[2].Code, "C4");
  EXPECT_EQ(rows[1].Notes, "note word1");
  // A non-zero head of the blob file's free chain shows that the removed records' note blocks were
  // released.
  EXPECT_NE(cursor->Table().BlobFile().GetNextFreeBlockNumber(), 0);

  // The other indexes lost the removed records' keys.
  cursor->SetIndexName("ByName");
  EXPECT_EQ(Rows(*cursor).size(), 3u);
  // Reading in physical order bypasses the indexes, so this proves that the records themselves are
  // gone and not merely their keys.
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  EXPECT_EQ(Rows(*cursor).size(), 3u);
  cursor->CloseCursor(false);

  // What was built reached the files.
  auto again = OpenCursor(true);
  ExpectSoundFile(*again);
  // The lower-case spelling also checks that index names are matched without regard to case.
  again->SetIndexName("byextra");
  EXPECT_EQ(Extras(*again), (std::vector<int32_t>{3, 5, 7}));
}

struct TBuildCase {
  const char* what;
  bool unique;
  uint8_t compression;
  bool descending;
};

TEST_F(TIndexDefinitionTest, BuiltTreeIsSoundAndInKeyOrder) {
  const TBuildCase cases[] = {
      {"not unique, uncompressed", false, icNone, false},
      {"not unique, compressed", false, icFull, false},
      {"unique, descending, duplicate bytes", true, icDuplicateByte, true},
      {"not unique, descending, trailing bytes", false, icTrailingByte, true},
  };
  // Enough rows for a tree of many leaves.
  std::vector<int32_t> extras;
  // 7919 shares no factor with 1000, so each value from 0 to 999 occurs exactly three times in
  // scattered order: 0, 919, 838 and so on. A unique index over these rows keeps 1000 of the 3000.
  for (int32_t i = 0; i < 3000; ++i) extras.push_back((i * 7919) % 1000);
  {
    // The inner block destroys this exclusive cursor before the loop opens its own.
    auto cursor = OpenCursor(true);
    AppendExtras(*cursor, extras);
  }
  for (const TBuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto cursor = OpenCursor(true);
    std::vector<int32_t> percents;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the data argument.
    cursor->SetIndexProgressCallback(
        [](void* data, int32_t percent) {
          static_cast<std::vector<int32_t>*>(data)->push_back(percent);
        },
        &percents);
    const int before = cursor->GetActualRecordCount();
    cursor->AddSecondaryIndex(IndexDef("Built", {F_EXTRA}, c.unique, c.compression, c.descending));
    ExpectSoundFile(*cursor);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Finding no adjacent pair less than 5 apart means progress is reported in steps of at least 5
    // points: 90, 95, 100 passes, while 95, 98, 100 fails.
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end(),
                                 [](int32_t a, int32_t b) { return b - a < 5; }),
              percents.end());

    // The values are read back from the table because earlier cases have already deleted some
    // rows. This happens before "Built" is made the active index, so the expected list does not
    // depend on the new tree's order.
    std::vector<int32_t> expected;
    for (const TRow& row : Rows(*cursor)) expected.push_back(row.Extra);
    if (c.unique) {
      // std::unique drops only neighbouring equals, hence the sort first. If the build had left a
      // duplicate behind, it would vanish from this list but still show up in the index, and the
      // comparison below would fail.
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    }
    std::sort(expected.begin(), expected.end());
    if (c.descending) std::reverse(expected.begin(), expected.end());
    cursor->SetIndexName("Built");
    EXPECT_EQ(Extras(*cursor), expected);
    EXPECT_EQ(cursor->GetActualRecordCount(),
              c.unique ? static_cast<int32_t>(expected.size()) : before);

    // The built tree takes further changes like any other.
    for (int i = 0; i < 200; ++i) {
      // Returning to the beginning each time removes the first record in "Built" order, so the 200
      // deletions empty leaves from one end of the tree.
      cursor->SetToBegin();
      ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
      std::vector<uint8_t> buffer = Current(*cursor);
      cursor->DeleteRecord(buffer.data());
    }
    ExpectSoundFile(*cursor);
    // Dropping the index frees the name "Built" for the next case.
    cursor->DeleteIndex("Built");
    ExpectSoundFile(*cursor);
    if (c.unique) {
      // The unique case removed records: later cases start from fresh rows.
      cursor->CloseCursor(false);
      MakeTable();
      auto refill = OpenCursor(true);
      AppendExtras(*refill, extras);
    }
  }
}

TEST_F(TIndexDefinitionTest, LongKeysBuildATreeOfSeveralLevels) {
  // Keys of 252 bytes: 15 to a page, so 1000 records need three levels.
  TDataTable& table = Create("Long", Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                                 Field(2, "Text", dtString, 250)}));
  TFieldDefinition text{};
  table.GetFieldDefinitionByPos(2, text);
  // Over 1000 consecutive n the formula yields every number from 0 to 999 once, so the unique
  // index finds no duplicates to remove.
  AppendRecords(table, 1000, [&](uint8_t* image, int32_t n) {
    const std::string value = std::to_string((n * 7919) % 1000);
    PutFieldValue(image, text, value.c_str(), false, 0, 0);
  });
  // The records went in below the cursor: their record index and count
  // come from the rebuild a lost index file gets.
  table.RebuildMissingIndex();
  Close(&table);
  auto cursor = OpenCursor(*db_, "Long", true);
  cursor->AddSecondaryIndex(IndexDef("ByText", {2}, true));
  const TIndexCheckResult result = CheckIndexTree(cursor->Table().IndexFile(), 1);
  EXPECT_TRUE(result.Ok()) << (result.Problems.empty() ? "" : result.Problems.front());
  EXPECT_EQ(result.Keys, 1000);
  // At 15 keys to a page, 1000 keys need at least 67 leaves, more than one root page of such long
  // keys can point to, so an interior level is required.
  EXPECT_GE(result.Depth, 3);
  ExpectSoundFile(*cursor);
  cursor->SetIndexName("ByText");
  std::vector<std::string> seen;
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    // The buffer is cleared on each pass and leaves room for the longest value, 250 characters,
    // with its terminator.
    char value[256] = {};
    bool isNull = false;
    cursor->GetField(2, buffer.data(), value, isNull);
    seen.push_back(value);
  }
  ASSERT_EQ(seen.size(), 1000u);
  // The numbers are stored as unpadded text, so the order is that of strings: "10" comes before
  // "2".
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Logical positions come from the counts of every level.
  ASSERT_TRUE(cursor->SetToRecordNumber(777));
  char value[256] = {};
  bool isNull = false;
  cursor->GetField(2, cursor->GetCurrentRecordBuffer(), value, isNull);
  // Record numbers start at 1 and the vector at 0, so record 777 is seen[776].
  EXPECT_EQ(value, seen[776]);
}

TEST_F(TIndexDefinitionTest, AddingToAnEmptyTableBuildsNothing) {
  auto cursor = OpenCursor(true);
  int calls = 0;
  cursor->SetIndexProgressCallback([](void* data, int32_t) { ++*static_cast<int*>(data); }, &calls);
  const int32_t pages = cursor->Table().IndexFile().GetPhysicalPagesUsed();
  const int slot = cursor->AddSecondaryIndex(IndexDef("ByExtra", {F_EXTRA}, false));
  EXPECT_EQ(cursor->IndexExists(" BYEXTRA "), slot);
  // The braces copy the packed member, because the macro binds its arguments by reference. Root
  // page 0 stands for an index without a tree.
  EXPECT_EQ(int32_t{cursor->GetIndexDefinition(slot).RootPage}, 0);
  EXPECT_EQ(cursor->Table().IndexFile().GetPhysicalPagesUsed(), pages);
  EXPECT_EQ(calls, 0);
}

TEST_F(TIndexDefinitionTest, DeletingThePrimaryIndexLeavesPhysicalOrder) {
  auto cursor = OpenCursor(true);
  AppendExtras(*cursor, {1, 2, 3});
  cursor->DeleteIndex("");
  EXPECT_TRUE(cursor->GetNoPrimaryIndex());
  EXPECT_TRUE(cursor->GetIsPhysicalNavigation());
  // Secondary slots do not move up when the primary index goes.
  EXPECT_EQ(cursor->IndexExists("ByName"), 1);
  EXPECT_EQ(Extras(*cursor), (std::vector<int32_t>{1, 2, 3}));
  ExpectSoundFile(*cursor);
  // Appends keep working without it, and it can be added again.
  Append(*cursor, TRow{0, "C1", "N9", 9, "", 4});
  // The row just appended repeats code "C1", which was possible only while no unique index covered
  // Code. Rebuilding the primary index brings the four records down to three.
  cursor->AddPrimaryIndex(IndexDef("", {F_CODE}, true));
  EXPECT_FALSE(cursor->GetNoPrimaryIndex());
  EXPECT_EQ(cursor->GetActualRecordCount(), 3);  // the second "C1" went
  ExpectSoundFile(*cursor);
}

TEST_F(TIndexDefinitionTest, DeletingASecondaryIndexFreesEveryPage) {
  auto cursor = OpenCursor(true);
  std::vector<int32_t> extras(1500);
  for (int32_t i = 0; i < 1500; ++i) extras[static_cast<size_t>(i)] = i;
  AppendExtras(*cursor, extras);
  TIndexFile& file = cursor->Table().IndexFile();
  const int slot = cursor->IndexExists("ByValue");
  // Page counts are taken before the deletion because afterwards the slot has no tree to measure.
  const int32_t treePages = CheckIndexTree(file, slot).TreePages;
  ASSERT_GT(treePages, 3);
  const int32_t freeBefore = CheckIndexTree(file, slot).FreePages;

  // Without removing the definition the pages stay on the index's chain.
  cursor->DeleteIndexByPos(slot, false);
  const TIndexCheckResult kept = CheckIndexTree(file, slot);
  EXPECT_EQ(int32_t{cursor->GetIndexDefinition(slot).RootPage}, 0);
  EXPECT_EQ(kept.FreePages, freeBefore + treePages);
  ExpectSoundFile(*cursor);

  // Removing it hands them on, so the file loses no page.
  const int32_t used = file.GetPhysicalPagesUsed();
  cursor->DeleteIndex("byvalue");
  EXPECT_EQ(cursor->IndexExists("ByValue"), -1);
  EXPECT_EQ(file.GetPhysicalPagesUsed(), used);
  ExpectSoundFile(*cursor);
  EXPECT_EQ(cursor->GetIndexPos(), PRIMARY_INDEX_POS);
}

TEST_F(TIndexDefinitionTest, KeysAboveTheLimitAreRejected) {
  std::vector<TFieldDefinition> fields;
  // A string segment is its size + 2 bytes: fifteen strings of 31 and one
  // of 25 or 26 make 522 or 523 key bytes.
  for (uint16_t i = 1; i <= 17; ++i) {
    const uint8_t size = i <= 15 ? 31 : (i == 16 ? 25 : 26);
    fields.push_back(Field(i, "F" + std::to_string(i), dtString, size));
  }
  TDataTable& table = Create("Wide", Definition(fields));
  Close(&table);
  auto cursor = OpenCursor(*db_, "Wide", true);
  std::vector<uint16_t> limit;
  for (uint16_t i = 1; i <= 16; ++i) limit.push_back(i);
  std::vector<uint16_t> over = limit;
  // The two definitions differ only in their last field: 15 * 33 + 27 = 522 bytes against 15 * 33
  // + 28 = 523, so a single byte decides.
  over.back() = 17;
  const int32_t indexCount = cursor->Table().IndexFile().GetHeader().IndexCount;

  EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(IndexDef("Over", over, true)); }),
            TESSEL_INVALIDKEY);
  EXPECT_EQ(ErrorOf([&] { cursor->AddPrimaryIndex(IndexDef("", over, true)); }), TESSEL_INVALIDKEY);
  // A rejected definition must leave the header as it was, which is also why the valid index below
  // still gets slot 1.
  EXPECT_EQ(cursor->Table().IndexFile().GetHeader().IndexCount, indexCount);
  EXPECT_TRUE(cursor->GetNoPrimaryIndex());
  EXPECT_EQ(cursor->AddSecondaryIndex(IndexDef("Limit", limit, true)), 1);
  EXPECT_EQ(uint16_t{cursor->GetIndexDefinition(1).KeySize}, 522);
}

TEST_F(TIndexDefinitionTest, ChangesNeedTheTableExclusivelyExceptTemporaryIndexes) {
  auto shared = OpenCursor(false);
  AppendExtras(*shared, {2, 1, 2});
  EXPECT_EQ(ErrorOf([&] { shared->AddSecondaryIndex(IndexDef("X", {F_EXTRA}, false)); }),
            TESSEL_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorOf([&] { shared->DeleteIndex("ByName"); }), TESSEL_NEEDEXCLACCESS);

  TIndexDefinition temporary = IndexDef("Scratch", {F_EXTRA}, false);
  temporary.Temporary = 1;
  const int slot = shared->AddSecondaryIndex(temporary);
  shared->SetIndexPos(static_cast<uint8_t>(slot));
  EXPECT_EQ(Extras(*shared), (std::vector<int32_t>{1, 2, 2}));
  ExpectSoundFile(*shared);
  shared->DeleteIndexByPos(slot);
  EXPECT_EQ(shared->IndexExists("Scratch"), -1);
  // The shared cursor has to be closed before the table can be opened exclusively.
  shared->CloseCursor(false);

  auto cursor = OpenCursor(true);
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteIndex("Missing"); }), TESSEL_INVALIDINDEXNAME);
  cursor->CloseCursor(false);
  auto readOnly = std::make_unique<TDataCursor>(*db_);
  readOnly->SetTableName("T");
  // With exclusive access granted, the refusal below can come only from the cursor being
  // read-only.
  readOnly->SetExclusive(true);
  readOnly->SetReadOnly(true);
  readOnly->OpenCursor();
  EXPECT_EQ(ErrorOf([&] { readOnly->AddSecondaryIndex(IndexDef("X", {F_EXTRA}, false)); }),
            TESSEL_OSEACCES);
}

TEST_F(TIndexDefinitionTest, DeleteAllIndexesLeavesOnlyTheInternalOnes) {
  auto cursor = OpenCursor(true);
  AppendExtras(*cursor, {3, 1, 2});
  cursor->DeleteAllIndexes();
  EXPECT_EQ(cursor->GetIndexCount(), 0);
  EXPECT_TRUE(cursor->GetNoPrimaryIndex());
  // With no index left the rows come in the order they were appended. An index on Extra would have
  // given 1, 2, 3.
  EXPECT_EQ(Extras(*cursor), (std::vector<int32_t>{3, 1, 2}));
  ExpectSoundFile(*cursor);
}

}  // namespace
}  // namespace tessel::testing
