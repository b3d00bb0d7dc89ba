// The cursor in index order: walks, searches, ranges, logical record numbers
// and bookmarks as keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Rows of the test table: Id (auto-increment), Name (string 10), Value
// (integer).
struct TRow {
  const char* name;
  int32_t value;
};

class IndexSearchTest : public TTableTest {
 protected:
  // Table "T" with the rows in this physical order, a primary index on
  // Value, a secondary index "ByName" on (Name, Value) and a non-unique
  // secondary index "Names" on Name.
  void MakeTable(const std::vector<TRow>& rows) {
    TDataTable& table = Create("T", SmallDefinition());
    AppendRecords(table, static_cast<int32_t>(rows.size()), [&](uint8_t* image, int32_t n) {
      TFieldDefinition field{};
      table.GetFieldDefinitionByPos(2, field);
      PutFieldValue(image, field, rows[n - 1].name, false, 0, 0);
      table.GetFieldDefinitionByPos(3, field);
      PutFieldValue(image, field, &rows[n - 1].value, false, 0, 0);
    });
    TIndexFile& index = table.IndexFile();
    TIndexDefinition primary{};
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 3;
    index.AddPrimaryIndex(primary);
    TIndexDefinition byName{};
    byName.IndexName = "ByName";
    byName.Unique = 1;
    byName.KeyFieldCount = 2;
    byName.KeyFields[0] = 2;
    byName.KeyFields[1] = 3;
    index.AddSecondaryIndex(byName);
    TIndexDefinition names{};
    names.IndexName = "Names";
    names.KeyFieldCount = 1;
    names.KeyFields[0] = 2;
    index.AddSecondaryIndex(names);
    for (int32_t n = 1; n <= static_cast<int32_t>(rows.size()); ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
      for (int slot : {0, 1, 2}) {
        std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
        index.GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
        index.InsertKey(slot, key.data(), n);
      }
      table.PutRecord(record);
    }
    index.SetActualRecordCount(static_cast<int32_t>(rows.size()));
    table.FlushBuffers(false, true, true, false, false);
    Close(&table);
  }

  std::unique_ptr<TDataCursor> OpenCursor() {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName("T");
    cursor->OpenCursor();
    return cursor;
  }

  static int32_t Value(const TDataCursor& cursor, const uint8_t* buffer) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(3, buffer, &value, isNull);
    return isNull ? -1 : value;
  }

  static int32_t CurrentValue(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    if (cursor.GetCurrentRecord(buffer.data()) != 0) return 0;
    return Value(cursor, buffer.data());
  }

  static std::vector<int32_t> Walk(TDataCursor& cursor, bool forward) {
    std::vector<int32_t> values;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    if (forward) {
      cursor.SetToBegin();
    } else {
      cursor.SetToEnd();
    }
    while ((forward ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data())) ==
           0) {
      values.push_back(Value(cursor, buffer.data()));
    }
    return values;
  }

  // A record image with Name and Value, for building search keys.
  std::vector<uint8_t> Image(const TDataCursor& cursor, const char* name, int32_t value) {
    std::vector<uint8_t> image(cursor.GetRecordBufferSize(), 0);
    cursor.PutField(2, image.data(), name);
    cursor.PutField(3, image.data(), &value);
    return image;
  }

  // Physical order of the rows: values 50 10 40 20 30 and names.
  const std::vector<TRow> rows_ = {
      {"ABD", 50}, {"XY", 10}, {"ABC", 40}, {"AB", 20}, {"ABC", 30}};
};

TEST_F(IndexSearchTest, WalksEveryOrderInBothDirections) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  EXPECT_FALSE(cursor->GetIsPhysicalNavigation());
  EXPECT_EQ(cursor->GetBookmarkSize(), 5 + 4) << "key and record number";
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({10, 20, 30, 40, 50}));
  EXPECT_EQ(Walk(*cursor, false), std::vector<int32_t>({50, 40, 30, 20, 10}));

  cursor->SetIndexName("byname");  // names ignore case
  EXPECT_EQ(cursor->GetIndexName(), "ByName");
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({20, 30, 40, 50, 10}));
  cursor->SetIndexName("Names");
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({20, 40, 30, 50, 10}))
      << "equal names in record-identifier order";
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({50, 10, 40, 20, 30}));

  EXPECT_EQ(ErrorOf([&] { cursor->SetIndexName("Nope"); }), TESSEL_INVALIDINDEXNAME);
  cursor->SetIndexName("");
  EXPECT_EQ(cursor->GetIndexPos(), PRIMARY_INDEX_POS);

  // Logical numbers and physical numbers in index order; switching the
  // order keeps the record.
  ASSERT_TRUE(cursor->SetToRecordNumber(4));
  EXPECT_EQ(CurrentValue(*cursor), 40);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3);
  cursor->SetIndexName("ByName");
  EXPECT_EQ(CurrentValue(*cursor), 40);
  EXPECT_EQ(cursor->GetRecordNumber(), 3);
  EXPECT_FALSE(cursor->SetToRecordNumber(6));
  EXPECT_TRUE(cursor->AtEnd());

  // A second cursor walks the same pages and records from the caches.
  auto second = OpenCursor();
  TDataTable& table = cursor->Table();
  ASSERT_EQ(&second->Table(), &table);
  const uint32_t pageReads = table.IndexFile().CacheStats().Reads;
  const uint32_t recordReads = table.GetDataRecordReads();
  EXPECT_EQ(Walk(*second, true), std::vector<int32_t>({10, 20, 30, 40, 50}));
  EXPECT_EQ(table.IndexFile().CacheStats().Reads, pageReads);
  EXPECT_EQ(table.GetDataRecordReads(), recordReads);
}

TEST_F(IndexSearchTest, FindExactPartialAndNearest) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  std::vector<uint8_t> found(cursor->GetRecordBufferSize());
  struct TCase {
    const char* what;
    const char* index;
    const char* name;
    int32_t value;
    int32_t fieldCount;
    int32_t partialLength;
    bool nearest;
    bool result;
    int32_t landsOn;
  };
  const TCase cases[] = {
      {"exact primary key", "", "", 30, 0, 0, false, true, 30},
      {"missing key, nearest: the next one", "", "", 35, 0, 0, true, false, 40},
      {"beyond the last key: the last record", "", "", 99, 0, 0, true, false, 50},
      {"first field of two: the first match", "ByName", "ABC", 0, 1, 0, false, true, 30},
      {"two characters of the first field", "ByName", "ABX", 0, 0, 2, false, true, 20},
      {"three characters: ABC before ABD", "ByName", "ABC", 0, 0, 3, false, true, 30},
      {"non-unique index, whole value", "Names", "ABD", 0, 0, 0, false, true, 50},
      {"non-unique index, missing value", "Names", "ABE", 0, 0, 0, true, false, 10},
  };
  for (const TCase& c : cases) {
    cursor->SetIndexName(c.index);
    const std::vector<uint8_t> image = Image(*cursor, c.name, c.value);
    EXPECT_EQ(cursor->Find(false, image.data(), c.fieldCount, c.nearest, c.partialLength,
                           found.data()),
              c.result)
        << c.what;
    EXPECT_EQ(Value(*cursor, found.data()), c.landsOn) << c.what;
    EXPECT_FALSE(cursor->AtEnd()) << c.what;
  }

  cursor->SetIndexName("");
  const std::vector<uint8_t> image = Image(*cursor, "", 40);
  std::vector<uint8_t> key(cursor->GetKeySize());
  cursor->GetKeyValues(image.data(), key.data());
  EXPECT_TRUE(cursor->SearchIndexKeys(key.data()));
  const std::vector<uint8_t> missing = Image(*cursor, "", 41);
  cursor->GetKeyValues(missing.data(), key.data());
  EXPECT_FALSE(cursor->SearchIndexKeys(key.data()));
}

TEST_F(IndexSearchTest, RangesWithPartialKeysAndTheirRecordNumbers) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  cursor->SetIndexName("ByName");
  const std::vector<uint8_t> abc = Image(*cursor, "ABC", 0);
  const std::vector<uint8_t> abd = Image(*cursor, "ABD", 0);
  cursor->SetRange(false, abc.data(), 1, abd.data(), 1);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({30, 40, 50}));
  EXPECT_EQ(Walk(*cursor, false), std::vector<int32_t>({50, 40, 30}));
  ASSERT_TRUE(cursor->SetToRecordNumber(1));
  EXPECT_EQ(CurrentValue(*cursor), 30);
  EXPECT_EQ(cursor->GetRecordNumber(), 1);
  cursor->GotoLogicalRecordNumber(3);
  EXPECT_EQ(CurrentValue(*cursor), 50);

  // A search outside the range stops at its bounds.
  std::vector<uint8_t> found(cursor->GetRecordBufferSize());
  const std::vector<uint8_t> xy = Image(*cursor, "XY", 10);
  cursor->Find(false, xy.data(), 0, true, 0, found.data());
  EXPECT_EQ(Value(*cursor, found.data()), 50);

  ASSERT_TRUE(cursor->SetToRecordNumber(1));
  cursor->CancelRange();
  EXPECT_EQ(CurrentValue(*cursor), 30) << "the cursor keeps its record";
  EXPECT_EQ(cursor->GetRecordNumber(), 2) << "its place in the whole index";
  EXPECT_EQ(cursor->GetRecordCount(), 5);

  // One value of a non-unique index covers every record with it.
  cursor->SetIndexName("Names");
  cursor->SetRange(false, abc.data(), 0, abc.data(), 0);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({40, 30}));

  // A start above the end is an empty range.
  cursor->SetRange(false, abd.data(), 0, abc.data(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  cursor->SetToBegin();
  EXPECT_TRUE(cursor->AtBeginning());
  EXPECT_TRUE(cursor->AtEnd());
  EXPECT_EQ(cursor->GetNextRecord(found.data()), TESSEL_EOF);
}

TEST_F(IndexSearchTest, KeyBookmarksSurviveChangesByAnotherCursor) {
  MakeTable(rows_);
  auto reader = OpenCursor();
  auto writer = OpenCursor();
  ASSERT_TRUE(reader->SetToRecordNumber(3));  // value 30, physical record 5
  std::vector<uint8_t> thirty(static_cast<size_t>(reader->GetBookmarkSize()));
  reader->GetBookmark(thirty.data());
  ASSERT_TRUE(reader->SetToRecordNumber(4));
  std::vector<uint8_t> forty(thirty.size());
  reader->GetBookmark(forty.data());
  EXPECT_EQ(reader->CompareBookmarks(thirty.data(), forty.data()), -1);

  // The other cursor deletes record 5 (value 30) with its keys.
  TDataTable& table = writer->Table();
  table.WriteLockTable();
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 5, false, false, READ_FORWARD, record));
  for (int slot : {0, 1, 2}) {
    std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
    table.IndexFile().GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
    table.IndexFile().DeleteKey(slot, key.data());
  }
  table.SetNextFreeRecord(record);
  record->SetChanged(true);
  table.PutRecord(record);
  table.IndexFile().DecActualRecordCount();
  table.FlushBuffers(false, true, true, false, false);
  table.WriteUnlockTable();

  EXPECT_EQ(CurrentValue(*reader), 40) << "still on its record";
  EXPECT_EQ(reader->GetRecordNumber(), 3) << "now the third";
  EXPECT_EQ(reader->GetRecordCount(), 4);
  EXPECT_FALSE(reader->SetToBookmark(thirty.data()));
  EXPECT_EQ(CurrentValue(*reader), 40) << "the next key";
  EXPECT_TRUE(reader->SetToBookmark(forty.data()));
}

TEST_F(IndexSearchTest, RecordBlocksInIndexOrder) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  const uint16_t size = cursor->GetRecordBufferSize();
  const auto markSize = static_cast<size_t>(cursor->GetBookmarkSize());
  std::vector<uint8_t> buffers(size * 4u);
  std::vector<uint8_t> marks(markSize * 4u);
  int32_t count = 4;
  EXPECT_EQ(cursor->ReadLastRecordBlock(count, buffers.data(), marks.data()), 0);
  std::vector<int32_t> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(Value(*cursor, buffers.data() + i * size));
  EXPECT_EQ(values, std::vector<int32_t>({20, 30, 40, 50}));
  count = 2;
  EXPECT_EQ(cursor->ReadBookmarkRecordBlock(count, marks.data() + markSize, buffers.data(),
                                            nullptr, false),
            0);
  EXPECT_EQ(Value(*cursor, buffers.data()), 30);
  EXPECT_EQ(Value(*cursor, buffers.data() + size), 40);
}

}  // namespace
}  // namespace tessel::testing
