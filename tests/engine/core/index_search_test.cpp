// The cursor in index order: walks, searches, ranges, logical record numbers
// and bookmarks as keys.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/support/key_encoding.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Rows of the test table: Id (auto-increment), Name (string 10), Value
// (integer).
struct TRow {
  // The text is not copied; the rows in these tests point at string literals, which outlive the
  // table build.
  const char* name;
  // The tests recognise a record by this number, so it is distinct within each table they build.
  int32_t value;
};

// The fixture builds a table below the cursor layer: MakeTable appends records and enters keys
// through TDataTable and TIndexFile, closes the table, and the tests then reopen it through
// OpenCursor. Both use table_, so a test that renames it must do so before calling either.
class IndexSearchTest : public TTableTest {
 protected:
  // Table "T" with the rows in this physical order, a primary index on
  // Value, a secondary index "ByName" on (Name, Value), a non-unique
  // secondary index "Names" on Name, then the `extra` indexes; keys of
  // "Sys Deleted" for every record.
  void MakeTable(const std::vector<TRow>& rows, uint16_t language = 0,
                 const std::vector<TIndexDefinition>& extra = {}) {
    TTableDefinition definition = SmallDefinition();
    definition.LanguageID = language;
    TDataTable& table = Create(table_, definition);
    // Record numbers start at 1, so record n takes rows[n - 1]; the order of the vector becomes
    // the physical order.
    AppendRecords(table, static_cast<int32_t>(rows.size()), [&](uint8_t* image, int32_t n) {
      TFieldDefinition field{};
      table.GetFieldDefinitionByPos(2, field);
      PutFieldValue(image, field, rows[n - 1].name, false, 0, 0);
      table.GetFieldDefinitionByPos(3, field);
      PutFieldValue(image, field, &rows[n - 1].value, false, 0, 0);
    });
    TIndexFile& index = table.IndexFile();
    TIndexDefinition primary{};
    // KeyFields holds field positions counted from 1, so 3 is Value and 2 is Name.
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 3;
    index.AddPrimaryIndex(primary);
    TIndexDefinition byName{};
    byName.IndexName = "ByName";
    // The pair may be unique although two rows share the name ABC, because their values 40 and 30
    // differ.
    byName.Unique = 1;
    byName.KeyFieldCount = 2;
    byName.KeyFields[0] = 2;
    byName.KeyFields[1] = 3;
    index.AddSecondaryIndex(byName);
    TIndexDefinition names{};
    // Unique stays 0 here, since the two ABC rows give the same name twice.
    names.IndexName = "Names";
    names.KeyFieldCount = 1;
    names.KeyFields[0] = 2;
    index.AddSecondaryIndex(names);
    // The tests address indexes by slot number: 0 is the primary index, 1 "ByName", 2 "Names", and
    // the extra ones start at 3. Changing the order of these calls would shift the slots used
    // below.
    for (const TIndexDefinition& definition : extra) index.AddSecondaryIndex(definition);
    // The loop over GetIndexCount starts at 1, so the primary index and the "Sys Deleted" slot are
    // listed by hand.
    std::vector<int> slots{0, SYS_DELETED_INDEX_SLOT};
    for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(slot);
    for (int32_t n = 1; n <= static_cast<int32_t>(rows.size()); ++n) {
      TRecord* record = nullptr;
      // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
      // on with a half-built table.
      ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
      for (int slot : slots) {
        // The buffer has the largest key size, so one length serves every slot, and it starts as
        // zeros for each key.
        std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
        index.GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
        index.InsertKey(slot, key.data(), n);
      }
      // Each record taken with GetRecord is handed back with PutRecord once its keys are built.
      table.PutRecord(record);
    }
    // The record count is set separately from the keys; the last test plants a count that
    // disagrees with the tree and expects an error.
    index.SetActualRecordCount(static_cast<int32_t>(rows.size()));
    table.FlushBuffers(false, true, true, false, false);
    Close(&table);
  }

  // No index is chosen here, so the cursor starts in primary order, that is by Value.
  std::unique_ptr<TDataCursor> OpenCursor() {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName(table_);
    cursor->OpenCursor();
    return cursor;
  }

  // A null field reads as -1, which no test row uses, so a lost value cannot pass for a stored
  // one.
  static int32_t Value(const TDataCursor& cursor, const uint8_t* buffer) {
    int32_t value = 0;
    bool isNull = true;
    cursor.GetField(3, buffer, &value, isNull);
    return isNull ? -1 : value;
  }

  // A failed read gives 0 and a null field gives -1, so the two outcomes differ in a failure
  // message.
  static int32_t CurrentValue(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    if (cursor.GetCurrentRecord(buffer.data()) != 0) return 0;
    return Value(cursor, buffer.data());
  }

  // Collects the values from one end to the other. SetToBegin and SetToEnd stand outside the first
  // and last record, so the first Get call already delivers a row. Any nonzero code ends the loop,
  // and an active range limits the walk to its records.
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
    // Fields that are not set stay zero. The image is a whole record, so the same one can serve as
    // a search key for any index on Name or Value.
    std::vector<uint8_t> image(cursor.GetRecordBufferSize(), 0);
    cursor.PutField(2, image.data(), name);
    cursor.PutField(3, image.data(), &value);
    return image;
  }

  // Each pair is a field position and whether that field sorts descending; their order is the
  // order of the key fields.
  static TIndexDefinition Secondary(const char* name, bool unique,
                                    std::vector<std::pair<uint16_t, bool>> fields) {
    TIndexDefinition d{};
    d.IndexName = name;
    d.Unique = unique ? 1 : 0;
    d.KeyFieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      d.KeyFields[i] = fields[i].first;
      d.FieldDescending[i] = fields[i].second ? 1 : 0;
    }
    return d;
  }

  // One Find and where it lands.
  struct TFindCase {
    const char* what;
    // An empty name selects the primary index.
    const char* index;
    const char* name;
    int32_t value;
    // The number of leading key fields to compare. With 0 the whole key counts, or, when
    // partialLength is set, that many characters of the first field.
    int32_t fieldCount;
    int32_t partialLength;
    bool nearest;
    // What Find must return: true only for a match of the compared part. Landing on a neighbour
    // gives false.
    bool result;
    // The value of the record Find puts into the buffer, which it must fill even when it returns
    // false.
    int32_t landsOn;
  };
  // The cases run in order on one cursor, so each starts from where the previous one landed,
  // possibly under another index. The results must not depend on that.
  template <size_t N>
  void CheckFinds(TDataCursor& cursor, const TFindCase (&cases)[N]) {
    std::vector<uint8_t> found(cursor.GetRecordBufferSize());
    for (const TFindCase& c : cases) {
      cursor.SetIndexName(c.index);
      const std::vector<uint8_t> image = Image(cursor, c.name, c.value);
      EXPECT_EQ(cursor.Find(false, image.data(), c.fieldCount, c.nearest, c.partialLength,
                            found.data()),
                c.result)
          << c.what;
      EXPECT_EQ(Value(cursor, found.data()), c.landsOn) << c.what;
      // Even a search beyond the last key must stop on a record and not behind it.
      EXPECT_FALSE(cursor.AtEnd()) << c.what;
    }
  }

  // Tests that build several tables change this name, so that each table gets files of its own.
  std::string table_ = "T";
  // Physical order of the rows: values 50 10 40 20 30 and names.
  const std::vector<TRow> rows_ = {
      {"ABD", 50}, {"XY", 10}, {"ABC", 40}, {"AB", 20}, {"ABC", 30}};
};

TEST_F(IndexSearchTest, WalksEveryOrderInBothDirections) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  EXPECT_FALSE(cursor->GetIsPhysicalNavigation());
  // The key takes five bytes, one leading byte and the four of the integer; the record number adds
  // four.
  EXPECT_EQ(cursor->GetBookmarkSize(), 5 + 4) << "key and record number";
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({10, 20, 30, 40, 50}));
  EXPECT_EQ(Walk(*cursor, false), std::vector<int32_t>({50, 40, 30, 20, 10}));

  cursor->SetIndexName("byname");  // names ignore case
  EXPECT_EQ(cursor->GetIndexName(), "ByName");
  // By name and then value: AB 20, ABC 30, ABC 40, ABD 50, XY 10.
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({20, 30, 40, 50, 10}));
  cursor->SetIndexName("Names");
  // Both ABC rows have the same key field here, so 40 (record 3) comes before 30 (record 5), the
  // reverse of "ByName".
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
  // The fourth key of 10 20 30 40 50 is 40, and that row was appended third, hence physical number
  // 3.
  EXPECT_EQ(CurrentValue(*cursor), 40);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3);
  cursor->SetIndexName("ByName");
  EXPECT_EQ(CurrentValue(*cursor), 40);
  // The record stays, but its place changes: in 20 30 40 50 10 the value 40 is third, not fourth.
  EXPECT_EQ(cursor->GetRecordNumber(), 3);
  // There are five records, so number 6 fails and leaves the cursor at the end.
  EXPECT_FALSE(cursor->SetToRecordNumber(6));
  EXPECT_TRUE(cursor->AtEnd());

  // A second cursor walks the same pages and records from the caches.
  auto second = OpenCursor();
  TDataTable& table = cursor->Table();
  // The comparison of counters below means something only if both cursors work on one table
  // object.
  ASSERT_EQ(&second->Table(), &table);
  // The counters are read after the second cursor is open, so reads done by opening it are not
  // charged to the walk.
  const uint32_t pageReads = table.IndexFile().CacheStats().Reads;
  const uint32_t recordReads = table.GetDataRecordReads();
  EXPECT_EQ(Walk(*second, true), std::vector<int32_t>({10, 20, 30, 40, 50}));
  EXPECT_EQ(table.IndexFile().CacheStats().Reads, pageReads);
  EXPECT_EQ(table.GetDataRecordReads(), recordReads);
}

TEST_F(IndexSearchTest, FindExactPartialAndNearest) {
  MakeTable(rows_);
  auto cursor = OpenCursor();
  // The names sort as AB, ABC, ABC, ABD, XY. ABE falls between ABD and XY, so it lands on 50 or,
  // with nearest, on 10. ABCD falls behind both ABC rows, so the one below is ABC 40, not ABC 30.
  // With two characters, ABX is compared as AB only, and AB 20 is the first match.
  const TFindCase cases[] = {
      {"exact primary key", "", "", 30, 0, 0, false, true, 30},
      {"missing key, nearest: the next one", "", "", 35, 0, 0, true, false, 40},
      {"missing key, not nearest: the last one below", "", "", 35, 0, 0, false, false, 30},
      {"below every key, not nearest: the first", "", "", 5, 0, 0, false, false, 10},
      {"beyond the last key, not nearest: the last", "", "", 99, 0, 0, false, false, 50},
      {"beyond the last key: the last record", "", "", 99, 0, 0, true, false, 50},
      {"first field of two: the first match", "ByName", "ABC", 0, 1, 0, false, true, 30},
      {"two characters of the first field", "ByName", "ABX", 0, 0, 2, false, true, 20},
      {"three characters: ABC before ABD", "ByName", "ABC", 0, 0, 3, false, true, 30},
      {"non-unique index, whole value", "Names", "ABD", 0, 0, 0, false, true, 50},
      {"non-unique index, missing value", "Names", "ABE", 0, 0, 0, true, false, 10},
      {"non-unique index, missing value, not nearest", "Names", "ABE", 0, 0, 0, false, false, 50},
      {"first field of two, missing, not nearest", "ByName", "ABCD", 0, 1, 0, false, false, 40},
  };
  CheckFinds(*cursor, cases);

  // The finds above leave "ByName" selected. The primary index must be current again before
  // GetKeySize and GetKeyValues, which work for the current index.
  cursor->SetIndexName("");
  const std::vector<uint8_t> image = Image(*cursor, "", 40);
  std::vector<uint8_t> key(cursor->GetKeySize());
  cursor->GetKeyValues(image.data(), key.data());
  // SearchIndexKeys takes finished key bytes, not a record image, which is why GetKeyValues comes
  // first.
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
  // Only the first field bounds the range, so the value 0 in both images plays no part: ABC 30 is
  // not cut off at the start, and ABD 50 is still included at the end.
  cursor->SetRange(false, abc.data(), 1, abd.data(), 1);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({30, 40, 50}));
  EXPECT_EQ(Walk(*cursor, false), std::vector<int32_t>({50, 40, 30}));
  ASSERT_TRUE(cursor->SetToRecordNumber(1));
  EXPECT_EQ(CurrentValue(*cursor), 30);
  // Numbers count from the start of the range: ABC 30 is number 1 here and number 2 once the range
  // is cancelled.
  EXPECT_EQ(cursor->GetRecordNumber(), 1);
  cursor->GotoLogicalRecordNumber(3);
  EXPECT_EQ(CurrentValue(*cursor), 50);

  // A search outside the range stops at its bounds.
  std::vector<uint8_t> found(cursor->GetRecordBufferSize());
  const std::vector<uint8_t> xy = Image(*cursor, "XY", 10);
  // XY 10 exists in the index but lies behind the range, so the search ends on the last record
  // inside it, ABD 50.
  cursor->Find(false, xy.data(), 0, true, 0, found.data());
  EXPECT_EQ(Value(*cursor, found.data()), 50);

  ASSERT_TRUE(cursor->SetToRecordNumber(1));
  cursor->CancelRange();
  EXPECT_EQ(CurrentValue(*cursor), 30) << "the cursor keeps its record";
  EXPECT_EQ(cursor->GetRecordNumber(), 2) << "its place in the whole index";
  EXPECT_EQ(cursor->GetRecordCount(), 5);

  // One value of a non-unique index covers every record with it.
  cursor->SetIndexName("Names");
  // The images made under "ByName" still fit, because they are records and not keys. Equal bounds
  // must take in both ABC rows, records 3 and 5, in that order.
  cursor->SetRange(false, abc.data(), 0, abc.data(), 0);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({40, 30}));

  // A start above the end is an empty range.
  cursor->SetRange(false, abd.data(), 0, abc.data(), 0);
  // ABD sorts behind ABC, so nothing lies between the bounds; the cursor is then at its beginning
  // and its end at once.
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
  // The result -1 says that the first bookmark sorts before the second in the current order.
  EXPECT_EQ(reader->CompareBookmarks(thirty.data(), forty.data()), -1);

  // The other cursor deletes record 5 (value 30) with its keys.
  TDataTable& table = writer->Table();
  // The lock is held from before the first key is removed until the changes are flushed, so the
  // reader sees either the old state or the finished one.
  table.WriteLockTable();
  TRecord* record = nullptr;
  ASSERT_TRUE(table.GetRecord(nullptr, 5, false, false, READ_FORWARD, record));
  for (int slot : {0, 1, 2}) {
    std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
    // The keys are built while the record still has its old contents; SetNextFreeRecord further
    // down turns it into a free record.
    table.IndexFile().GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
    table.IndexFile().DeleteKey(slot, key.data());
  }
  table.SetNextFreeRecord(record);
  record->SetChanged(true);
  table.PutRecord(record);
  // The count is lowered by hand, as nothing else in this sequence does it; the reader expects
  // four records afterwards.
  table.IndexFile().DecActualRecordCount();
  table.FlushBuffers(false, true, true, false, false);
  table.WriteUnlockTable();

  EXPECT_EQ(CurrentValue(*reader), 40) << "still on its record";
  // The keys are now 10 20 40 50, so 40 has moved from fourth to third place without the cursor
  // moving.
  EXPECT_EQ(reader->GetRecordNumber(), 3) << "now the third";
  EXPECT_EQ(reader->GetRecordCount(), 4);
  // The key of 30 is gone, so the call reports false and settles on the key that follows it.
  EXPECT_FALSE(reader->SetToBookmark(thirty.data()));
  EXPECT_EQ(CurrentValue(*reader), 40) << "the next key";
  // The bookmark was taken when 40 was fourth and still finds it as third, since it holds the key
  // and not the position.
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
  // The count goes in as the room available and comes back as the number delivered. The block is
  // the last four records, but they stand in ascending order.
  EXPECT_EQ(cursor->ReadLastRecordBlock(count, buffers.data(), marks.data()), 0);
  std::vector<int32_t> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(Value(*cursor, buffers.data() + i * size));
  EXPECT_EQ(values, std::vector<int32_t>({20, 30, 40, 50}));
  count = 2;
  // Mark i belongs to buffer i, so the second mark is that of value 30; a block of two from there
  // gives 30 and 40. The null pointer stands where bookmarks would be returned.
  EXPECT_EQ(cursor->ReadBookmarkRecordBlock(count, marks.data() + markSize, buffers.data(),
                                            nullptr, false),
            0);
  EXPECT_EQ(Value(*cursor, buffers.data()), 30);
  EXPECT_EQ(Value(*cursor, buffers.data() + size), 40);
}

TEST_F(IndexSearchTest, PartialKeysFillEachDescendingFieldWithItsLowestValues) {
  // "NameValueDesc" (Name, Value descending): AB 20, ABC 40, ABC 30, ABD 50,
  // ABZ 60, XY 10. "NameDesc" (Name descending, not unique): XY, ABZ, ABD,
  // ABC 40, ABC 30, AB. The same under byte order and under a language,
  // where the bytes of a descending field are not inverted and compare
  // reversed, and the highest rest of a string is the letter the language
  // sorts last (byte 0xFF sorts as a y there, below ABZ).
  std::vector<TRow> rows = rows_;
  rows.push_back({"ABZ", 60});
  const std::vector<TIndexDefinition> extra = {
      Secondary("NameValueDesc", true, {{2, false}, {3, true}}),
      Secondary("NameDesc", false, {{2, true}})};
  for (const uint16_t language : {uint16_t{0}, uint16_t{0x0409}}) {
    SCOPED_TRACE(language);
    // Each pass builds its own table, T0 and then T1033, so the second does not meet the files of
    // the first.
    table_ = "T" + std::to_string(language);
    MakeTable(rows, language, extra);
    auto cursor = OpenCursor();
    // ABCD falls between ABC 30 and ABD 50, so nearest gives 50 and otherwise 30. In "NameDesc"
    // the first name beginning with AB is ABZ, hence 60. Equal names there keep record order, so
    // ABC gives 40 before 30.
    const TFindCase cases[] = {
        {"first field, descending second", "NameValueDesc", "ABC", 0, 1, 0, false, true, 40},
        {"missing first field, nearest", "NameValueDesc", "ABCD", 0, 1, 0, true, false, 50},
        {"missing first field, not nearest", "NameValueDesc", "ABCD", 0, 1, 0, false, false, 30},
        {"two characters of a descending field", "NameDesc", "ABX", 0, 0, 2, false, true, 60},
        {"whole value of a descending field", "NameDesc", "ABC", 0, 0, 0, false, true, 40},
    };
    CheckFinds(*cursor, cases);

    cursor->SetIndexName("NameValueDesc");
    const std::vector<uint8_t> abc = Image(*cursor, "ABC", 0);
    // Both bounds name only ABC. For the descending Value the start must be filled up with what
    // sorts first and the end with what sorts last, or the range would miss 40 or 30.
    cursor->SetRange(false, abc.data(), 1, abc.data(), 1);
    EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({40, 30}));
    cursor->SetIndexName("NameDesc");
    const std::vector<uint8_t> abd = Image(*cursor, "ABD", 0);
    // In a descending index the higher name comes first, so ABD is the start and ABC the end.
    cursor->SetRange(false, abd.data(), 0, abc.data(), 0);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({50, 40, 30}));
  }
}

TEST_F(IndexSearchTest, TreesWithoutCountsNavigateLikeCountedOnes) {
  // "Counted" and "Flat" index Value alike; "Flat" keeps no subtree
  // counts, over several levels.
  TIndexDefinition counted = Secondary("Counted", true, {{3, false}});
  TIndexDefinition flat = Secondary("Flat", true, {{3, false}});
  // This flag is the only difference in structure between the two indexes, so any difference in
  // the results comes from it.
  flat.NoKeyCounts = 1;
  std::vector<TRow> rows;
  // 37 and 1000 have no common factor, so the products give each value from 0 to 999 once, in
  // scattered order: 0, 37, 74 and so on.
  for (int32_t i = 0; i < 1000; ++i) rows.push_back({"N", (i * 37) % 1000});
  MakeTable(rows, 0, {counted, flat});
  {
    TDataTable* table = Open(table_, false);
    // Slot 4 is "Flat": "ByName" and "Names" take 1 and 2, "Counted" takes 3.
    const TIndexCheckResult check = CheckIndexTree(table->IndexFile(), 4);
    EXPECT_TRUE(check.Ok());
    // With a single page there would be no subtrees to count, so the test needs at least two
    // levels.
    EXPECT_GE(check.Depth, 2);
    Close(table);
  }
  auto cursor = OpenCursor();
  std::vector<uint8_t> found(cursor->GetRecordBufferSize());
  // Runs one fixed series of moves under the given index and returns all results as one list. The
  // two lists are then compared as a whole, so the steps and their order must be the same for
  // both.
  auto observe = [&](const char* index) {
    cursor->SetIndexName(index);
    cursor->CancelRange();
    std::vector<int32_t> seen;
    auto note = [&](int32_t a, int32_t b) {
      seen.push_back(a);
      seen.push_back(b);
    };
    note(cursor->GetRecordCount(), 0);
    for (const int32_t n : {1, 2, 454, 999, 1000}) {
      // The value is read in a statement of its own, because C++ does not fix the order in which
      // function arguments are evaluated.
      const int32_t value = cursor->SetToRecordNumber(n) ? CurrentValue(*cursor) : -1;
      note(value, cursor->GetRecordNumber());
    }
    // The values cover the first key, one in the middle, one searched with nearest, and one beyond
    // the last key, which lands on 999 without a match.
    for (const int32_t value : {0, 500, 777, 2000}) {
      const std::vector<uint8_t> image = Image(*cursor, "", value);
      const bool match = cursor->Find(false, image.data(), 0, value == 777, 0, found.data());
      note(match, Value(*cursor, found.data()));
      const int32_t number = cursor->GetRecordNumber();
      note(number, cursor->GetPhysicalRecordNumber());
    }
    const std::vector<uint8_t> low = Image(*cursor, "", 250);
    const std::vector<uint8_t> high = Image(*cursor, "", 749);
    cursor->SetRange(false, low.data(), 0, high.data(), 0);
    note(cursor->GetRecordCount(), 0);
    // The range from 250 to 749 holds 500 records, and number 300 in it is the value 549.
    cursor->GotoLogicalRecordNumber(300);
    const int32_t value = CurrentValue(*cursor);
    note(value, cursor->GetRecordNumber());
    const std::vector<int32_t> inRange = Walk(*cursor, false);
    seen.insert(seen.end(), inRange.begin(), inRange.end());
    cursor->CancelRange();
    const std::vector<int32_t> all = Walk(*cursor, true);
    seen.insert(seen.end(), all.begin(), all.end());
    return seen;
  };
  const std::vector<int32_t> expected = observe("Counted");
  // Checks the first entry, the record count, so that two equally wrong lists cannot pass as
  // equal.
  ASSERT_EQ(expected[0], 1000);
  EXPECT_EQ(observe("Flat"), expected);
}

TEST_F(IndexSearchTest, TheTextIndexIsWalkedAlongItsLeaves) {
  // Slot 32 holds words, not records: three words for each of 300 records,
  // entered straight into the tree.
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 300; ++i) rows.push_back({"N", i});
  MakeTable(rows);
  {
    TDataTable* table = Open(table_, false);
    TIndexFile& index = table->IndexFile();
    for (int32_t n = 1; n <= 300; ++n) {
      for (const char* word : {"ALPHA", "BETA", "GAMMA"}) {
        std::vector<uint8_t> key(TEXT_KEY_SIZE, 0);
        key[0] = 1;
        FlipWordBits(2, key.data() + 1);
        // The word is copied without its terminator; the zeros already in the key fill the rest of
        // its place.
        std::memcpy(key.data() + TEXT_KEY_WORD_OFFSET, word, std::strlen(word));
        FlipIntegerBits(n, key.data() + TEXT_KEY_RECORD_ID_OFFSET);
        index.InsertKey(SYS_TEXT_INDEX_SLOT, key.data(), n);
      }
    }
    table->FlushBuffers(false, true, true, false, false);
    // At least two levels mean several leaves, so the walk has to cross from one to the next.
    EXPECT_GE(CheckIndexTree(index, SYS_TEXT_INDEX_SLOT).Depth, 2);
    Close(table);
  }
  auto cursor = OpenCursor();
  cursor->SetIndexPos(SYS_TEXT_INDEX_SLOT);
  // Three words for each of 300 records make 900 entries, so the count here must come from the
  // tree and not from the number of records.
  EXPECT_EQ(cursor->GetRecordCount(), 900) << "every word entry";
  EXPECT_EQ(Walk(*cursor, true).size(), 900u);
  // The entries of one word: bytes 0-63 equal, any record.
  std::vector<uint8_t> beta(TEXT_KEY_SIZE, 0);
  beta[0] = 1;
  FlipWordBits(2, beta.data() + 1);
  std::memcpy(beta.data() + TEXT_KEY_WORD_OFFSET, "BETA", 4);
  std::vector<uint8_t> end = beta;
  // The start keeps zeros as record number and the end gets all bits set, so every record number
  // of the word BETA lies between them.
  std::memset(end.data() + TEXT_KEY_RECORD_ID_OFFSET, 0xFF, TEXT_KEY_RECORD_ID_SIZE);
  // The first argument is true because the bounds are finished keys; the other tests pass false
  // with record images.
  cursor->SetRange(true, beta.data(), 0, end.data(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 300);
  const std::vector<int32_t> values = Walk(*cursor, true);
  ASSERT_EQ(values.size(), 300u);
  EXPECT_EQ(values.front(), 1);
  EXPECT_EQ(values.back(), 300);
  ASSERT_TRUE(cursor->SetToRecordNumber(150));
  EXPECT_EQ(CurrentValue(*cursor), 150);
  cursor->CancelRange();
  EXPECT_EQ(CurrentValue(*cursor), 150) << "the cursor stays on its entry";
  // ALPHA sorts before BETA, so its 300 entries come first in the whole index.
  EXPECT_EQ(cursor->GetRecordNumber(), 300 + 150);
}

TEST_F(IndexSearchTest, SysDeletedShowsTheActiveRecordsOnly) {
  MakeTable(rows_);
  {
    // Records 2 and 4 (values 10 and 20) are freed; their "Sys Deleted"
    // keys now carry status 1 and sort after the active ones.
    TDataTable* table = Open(table_, true);
    TIndexFile& index = table->IndexFile();
    for (const int32_t n : {2, 4}) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table->GetRecord(nullptr, n, false, false, READ_FORWARD, record));
      std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
      // All old keys, including that of "Sys Deleted", are removed before the status changes,
      // because afterwards GetKeyValues would build a different key.
      for (int slot : {0, 1, 2, SYS_DELETED_INDEX_SLOT}) {
        index.GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
        index.DeleteKey(slot, key.data());
      }
      table->SetNextFreeRecord(record);
      record->SetChanged(true);
      // The key is built again after the record was freed, so that it carries the new status in
      // its first byte.
      index.GetKeyValues(SYS_DELETED_INDEX_SLOT, record->GetRecordBufferPtr(), key.data());
      ASSERT_EQ(key[0], 1);
      index.InsertKey(SYS_DELETED_INDEX_SLOT, key.data(), n);
      table->PutRecord(record);
      index.DecActualRecordCount();
    }
    table->FlushBuffers(false, true, true, false, false);
    Close(table);
  }
  auto cursor = OpenCursor();
  cursor->SetIndexPos(SYS_DELETED_INDEX_SLOT);
  // The tree still holds five keys, two of them for free records; only the three active ones may
  // be counted.
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*cursor, true), std::vector<int32_t>({50, 40, 30})) << "in identifier order";
  EXPECT_EQ(Walk(*cursor, false), std::vector<int32_t>({30, 40, 50}));
  // The fourth key belongs to a free record, so there is no record number 4.
  EXPECT_FALSE(cursor->SetToRecordNumber(4));
}

TEST_F(IndexSearchTest, DamagedEntriesAreEngineErrorsNeverRows) {
  struct TCase {
    const char* what;
    // Called with the table open for changes; the caller flushes and closes it afterwards.
    std::function<void(TDataTable&)> damage;
    int32_t rows = 0;  // else rows_
  };
  const TCase cases[] = {
      {"leaves chained out of key order",
       [](TDataTable& table) {
         // The second leaf of the primary index starts with the lowest key.
         TIndexFile& index = table.IndexFile();
         TPage* root = nullptr;
         ASSERT_TRUE(index.GetRootPage(nullptr, 0, root));
         // The case asks for 1000 rows so that the tree has an interior root and a second leaf to
         // spoil.
         ASSERT_TRUE(root->IsInterior());
         const int32_t second = root->GetRecordNumber(2);
         index.PutPage(root);
         TPage* leaf = nullptr;
         ASSERT_TRUE(index.GetPage(nullptr, 0, second, false, leaf));
         // The stored values run from 0 to 999, so -1 is lower than all of them. The offset of 1
         // skips the byte in front of the integer.
         FlipIntegerBits(-1, leaf->GetKeyEntryPtr(1) + 1);
         leaf->SetChanged(true);
         index.PutPage(leaf);
       },
       1000},
      {"an entry past the last record",
       [](TDataTable& table) {
         std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
         key[0] = 1;
         // The value 25 fits between the stored 20 and 30, so the key order stays right; only the
         // record number 6 is wrong in a table of five.
         FlipIntegerBits(25, key.data() + 1);
         table.IndexFile().InsertKey(0, key.data(), 6);
       }},
      {"an entry naming a free record",
       [](TDataTable& table) {
         TRecord* record = nullptr;
         ASSERT_TRUE(table.GetRecord(nullptr, 5, false, false, READ_FORWARD, record));
         // The record joins the free chain while its keys stay in the indexes.
         table.SetNextFreeRecord(record);
         record->SetChanged(true);
         table.PutRecord(record);
       }},
      {"a count of more keys than the tree holds",
       [](TDataTable& table) { table.IndexFile().SetActualRecordCount(9); }},
      {"a count with an empty tree",
       [](TDataTable& table) {
         std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
         TIndexFile& index = table.IndexFile();
         // Removes all five primary keys but leaves the count at 5.
         for (int32_t n = 1; n <= 5; ++n) {
           TRecord* record = nullptr;
           ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
           index.GetKeyValues(0, record->GetRecordBufferPtr(), key.data());
           index.DeleteKey(0, key.data());
           table.PutRecord(record);
         }
       }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    table_ = "D" + std::to_string(++n);
    std::vector<TRow> rows = rows_;
    if (c.rows > 0) {
      rows.clear();
      for (int32_t i = 0; i < c.rows; ++i) rows.push_back({"N", i});
    }
    MakeTable(rows);
    TDataTable* table = Open(table_, true);
    c.damage(*table);
    table->FlushBuffers(false, true, true, false, false);
    Close(table);
    // Measured after the damage is flushed, so that only growth caused by the failing walk would
    // show.
    const auto size = std::filesystem::file_size(DataPath(table_));
    std::unique_ptr<TDataCursor> cursor;
    // The error may come from opening or from walking, and rows in front of the damage may still
    // be delivered. A walk that simply ends raises nothing, and the check of the code below then
    // fails.
    const uint16_t code = ErrorOf([&] {
      cursor = OpenCursor();
      std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == 0) {
      }
    });
    EXPECT_EQ(code, TESSEL_INDEXCORRUPT) << c.what;
    // The cursor is released before the size is read again, so anything it would write on closing
    // is included.
    cursor.reset();
    EXPECT_EQ(std::filesystem::file_size(DataPath(table_)), size) << c.what << ": nothing appended";
  }
}

}  // namespace
}  // namespace tessel::testing
