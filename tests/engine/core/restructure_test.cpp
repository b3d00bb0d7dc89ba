// Restructuring a table with records: the three paths, values carried over
// between changed field types and sizes, the data-loss answers, progress,
// backups, and the old table left as it was when a restructure is given up.
#include "engine/core/maintenance/restructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/error_codes.h"
#include "engine/core/cursor/data_cursor.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

using TBytes = std::vector<uint8_t>;

// Copies the value's bytes in memory order, the form in which field values are passed to and from
// a cursor. T has to be trivially copyable for memcpy.
template <typename T>
TBytes Raw(T value) {
  // The parentheses matter: braces would make a vector with one element that holds the size.
  TBytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}
// The parameter type fixes the width, so I32(5) has 4 bytes and I64(5) has 8. Comparing values
// thereby also checks that a field has the expected stored size.
TBytes I16(int16_t v) { return Raw(v); }
TBytes I32(int32_t v) { return Raw(v); }
TBytes I64(int64_t v) { return Raw(v); }
TBytes F64(double v) { return Raw(v); }
// Includes the terminator, so "Ann" gives 4 bytes. Rows() builds its strings with the same
// function, which keeps both sides comparable.
TBytes Str(const std::string& s) { return TBytes(s.c_str(), s.c_str() + s.size() + 1); }

// A stored value as the tests compare it: null, or its bytes (a string up
// to its terminator, a blob its content).
struct TValue {
  // Both members take part in the comparison, so a null must have empty Bytes to equal kNull. An
  // empty blob that is not null differs from it by this flag alone.
  bool Null = true;
  TBytes Bytes;
  bool operator==(const TValue&) const = default;
};
TValue Val(TBytes bytes) { return {false, std::move(bytes)}; }
const TValue kNull{};

std::ostream& operator<<(std::ostream& out, const TValue& v) {
  if (v.Null) return out << "null";
  for (uint8_t b : v.Bytes) out << static_cast<int>(b) << ' ';
  return out;
}

// Every report the callback received, and how it answers.
struct TLossLog {
  std::vector<std::pair<uint8_t, std::string>> Reports;
  bool Continue = true;
  // Answer stop-asking at this report (1-based; 0 never).
  size_t StopAskingAt = 0;

  // Static, so that it can be given as a plain function pointer, with the log arriving as user
  // data. It also checks that the answers come in preset to continue and to keep asking.
  static void Callback(void* user, TDataCursor&, uint8_t cause, const std::string& context,
                       bool& goOn, bool& stopAsking) {
    auto& log = *static_cast<TLossLog*>(user);
    EXPECT_TRUE(goOn);
    EXPECT_FALSE(stopAsking);
    log.Reports.emplace_back(cause, context);
    goOn = log.Continue;
    // The report has been added already, so the size is its 1-based number. With StopAskingAt 2
    // the second report gets the answer, and 0 can't match.
    if (log.Reports.size() == log.StopAskingAt) stopAsking = true;
  }
};

class TRestructureTest : public TTableTest {
 protected:
  // Remembers the definition so that tests can copy and alter it. The table is closed again
  // because a restructure refuses an open cursor.
  void MakeTable(const TTableDefinition& definition) {
    definition_ = definition;
    Close(&Create("T", definition));
  }

  // Pass false to get a cursor that is ready but not open, as RestructureTable() requires.
  // Exclusive use is set in both cases, since a shared cursor is refused too.
  std::unique_ptr<TDataCursor> Cursor(bool open = true) {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName("T");
    cursor->SetExclusive(true);
    if (open) cursor->OpenCursor();
    return cursor;
  }

  // Appends a row; `values` by field position (1-based: values[0] is
  // position 1), an auto-increment position takes no value. Blob fields
  // get their bytes as content.
  void AddRow(const std::vector<TValue>& values) {
    auto cursor = Cursor();
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->InitRecord(buffer.data());
    for (size_t i = 0; i < values.size(); ++i) {
      const auto n = static_cast<int32_t>(i + 1);
      const TFieldDefinition field = cursor->GetFieldDefinitionByPos(n);
      // A skipped field keeps what InitRecord() put in the buffer; a value given for an
      // auto-increment position is ignored.
      if (IsAutoIncField(field) || values[i].Null) continue;
      if (field.DataType == dtBlob) {
        int32_t handle = 0;
        // The blob is opened, written and released while the row is still only in the buffer, and
        // the append follows. A failing ASSERT returns from AddRow() only, so the calling test
        // goes on with the row missing.
        ASSERT_EQ(cursor->OpenBlob(n, buffer.data(), false, handle, bmReadWrite), 0);
        ASSERT_EQ(cursor->PutBlob(n, buffer.data(), false,
                                  static_cast<int32_t>(values[i].Bytes.size()),
                                  values[i].Bytes.data(), 0),
                  0);
        ASSERT_EQ(cursor->FreeBlob(n, buffer.data(), false), 0);
      } else {
        TBytes value = values[i].Bytes;
        // Pads the value with zeros to the full buffer size, so PutField() gets a buffer large
        // enough for whatever field type it copies.
        value.resize(VALUE_BUFFER_SIZE);
        cursor->PutField(n, buffer.data(), value.data());
      }
    }
    cursor->AppendRecord(buffer.data());
    cursor->CloseCursor(false);
  }

  // Every row in physical order, each value by position.
  std::vector<std::vector<TValue>> Rows() {
    auto cursor = Cursor();
    // Physical order makes the result independent of the indexes, which many of these tests
    // change.
    cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    std::vector<std::vector<TValue>> rows;
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      std::vector<TValue> row;
      for (int32_t n = 1; n <= cursor->GetFieldCount(); ++n) {
        const TFieldDefinition field = cursor->GetFieldDefinitionByPos(n);
        uint8_t value[VALUE_BUFFER_SIZE] = {};
        bool isNull = false;
        cursor->GetField(n, buffer.data(), value, isNull);
        TValue v;
        v.Null = isNull;
        if (!isNull && field.DataType == dtBlob) {
          int32_t handle = 0, size = 0, read = 0;
          EXPECT_EQ(cursor->OpenBlob(n, buffer.data(), false, handle, bmRead), 0);
          EXPECT_EQ(cursor->GetBlobSize(n, buffer.data(), false, size), 0);
          v.Bytes.resize(static_cast<size_t>(size));
          // An empty blob skips the read and stays as a value with no bytes, which is not the same
          // as null.
          if (size > 0) {
            EXPECT_EQ(cursor->GetBlob(n, buffer.data(), false, read, size, v.Bytes.data(), 0), 0);
          }
          EXPECT_EQ(cursor->FreeBlob(n, buffer.data(), false), 0);
        } else if (!isNull && field.DataType == dtString) {
          v.Bytes = Str(reinterpret_cast<const char*>(value));
        } else if (!isNull) {
          // Takes only the bytes that belong to the field type; the rest of the value buffer must
          // not enter the comparison.
          v.Bytes.assign(value, value + GetFieldValueSize(field));
        }
        row.push_back(std::move(v));
      }
      rows.push_back(std::move(row));
    }
    cursor->FreeAllBlobs();
    cursor->CloseCursor(false);
    return rows;
  }

  // Without a log no loss callback is installed by this method. The options are a copy, so a
  // caller can use its own again for a second run.
  TRestructurePath Restructure(const TTableDefinition& definition, TLossLog* log = nullptr,
                               TRestructureOptions options = {}) {
    if (log != nullptr) {
      options.DataLost = &TLossLog::Callback;
      options.DataLostUserData = log;
    }
    auto cursor = Cursor(false);
    return RestructureTable(*cursor, definition, options);
  }

  bool Exists(const std::string& file) const { return std::filesystem::exists(dir_.File(file)); }

  // The definition given to the last MakeTable(). Restructure() does not update it, so a test that
  // restructures twice has to go on from its own changed copy.
  TTableDefinition definition_;
};

// Id auto-increment, Name string(20) with the unique index "ByName", Value
// integer with the index "ByValue", Notes memo; three rows.
class TPeopleTest : public TRestructureTest {
 protected:
  // ByName is secondary index 0 and ByValue is 1, and tests address them by these positions. Ann
  // and Cy share the value 10 and Bob has no note, which gives the tests a duplicate key and a
  // null to work with.
  void SetUp() override {
    TTableDefinition definition =
        Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 20),
                    Field(3, "Value", dtInteger), Field(4, "Notes", dtBlob, 0, stMemo)});
    definition.PrimaryIndex.Fields = {1};
    TIndexDescription byName;
    byName.Name = "ByName";
    byName.Fields = {2};
    byName.Unique = true;
    TIndexDescription byValue;
    byValue.Name = "ByValue";
    byValue.Fields = {3};
    definition.SecondaryIndexes = {byName, byValue};
    MakeTable(definition);
    AddRow({kNull, Val(Str("Ann")), Val(I32(10)), Val(Str("first note"))});
    AddRow({kNull, Val(Str("Bob")), Val(I32(20)), kNull});
    AddRow({kNull, Val(Str("Cy")), Val(I32(10)), Val(Str("third"))});
  }
  // The rows of SetUp() with the identifiers 1 to 3 assigned in the order they were added. Both
  // places have to be changed together.
  std::vector<std::vector<TValue>> Original() {
    return {{Val(I32(1)), Val(Str("Ann")), Val(I32(10)), Val(Str("first note"))},
            {Val(I32(2)), Val(Str("Bob")), Val(I32(20)), kNull},
            {Val(I32(3)), Val(Str("Cy")), Val(I32(10)), Val(Str("third"))}};
  }
};

// --- Conversions -------------------------------------------------------------

struct TConversionCase {
  const char* Name;
  // From and To use the same field number and name, so the restructure sees one changed field
  // instead of one dropped and one added.
  TFieldDefinition From;
  TValue Source;
  TFieldDefinition To;
  // The value afterwards, and whether the loss was reported.
  TValue Expected;
  bool Lost;
};

TEST_F(TRestructureTest, ConversionsKeepValuesOrReportTheLoss) {
  // A timestamp holds milliseconds; a date is its day number of them.
  const double day = 86400000.0;
  // A number that cannot be converted becomes 0, not null and not a wrapped value: 70000 would
  // wrap to 4464 in 16 bits. A string that is too long is cut, and a memo turned into a string
  // becomes null even if it would fit. These count as losses, but the 5 seconds dropped from a
  // timestamp do not.
  const std::vector<TConversionCase> cases = {
      {"int to string", Field(2, "A", dtInteger), Val(I32(-42)), Field(2, "A", dtString, 10),
       Val(Str("-42")), false},
      {"string to int", Field(2, "A", dtString, 10), Val(Str("123")), Field(2, "A", dtInteger),
       Val(I32(123)), false},
      {"text that is no number", Field(2, "A", dtString, 10), Val(Str("abc")),
       Field(2, "A", dtInteger), Val(I32(0)), true},
      {"int to large int", Field(2, "A", dtInteger), Val(I32(-7)), Field(2, "A", dtLargeInt),
       Val(I64(-7)), false},
      {"int to float", Field(2, "A", dtInteger), Val(I32(5)), Field(2, "A", dtFloat),
       Val(F64(5.0)), false},
      {"small int to int", Field(2, "A", dtSmallInt), Val(I16(-300)), Field(2, "A", dtInteger),
       Val(I32(-300)), false},
      {"int too large for small int", Field(2, "A", dtInteger), Val(I32(70000)),
       Field(2, "A", dtSmallInt), Val(I16(0)), true},
      {"large int too large for int", Field(2, "A", dtLargeInt), Val(I64(1LL << 40)),
       Field(2, "A", dtInteger), Val(I32(0)), true},
      {"string widened", Field(2, "A", dtString, 5), Val(Str("abcde")), Field(2, "A", dtString, 20),
       Val(Str("abcde")), false},
      {"string narrowed, value fits", Field(2, "A", dtString, 20), Val(Str("abc")),
       Field(2, "A", dtString, 3), Val(Str("abc")), false},
      {"string narrowed, value cut", Field(2, "A", dtString, 20), Val(Str("abcdef")),
       Field(2, "A", dtString, 3), Val(Str("abc")), true},
      {"string to date", Field(2, "A", dtString, 12), Val(Str("2024-01-15")), Field(2, "A", dtDate),
       Val(I32(738900)), false},
      {"date to string", Field(2, "A", dtDate), Val(I32(738900)), Field(2, "A", dtString, 12),
       Val(Str("2024-01-15")), false},
      {"date to timestamp", Field(2, "A", dtDate), Val(I32(738900)), Field(2, "A", dtTimeStamp),
       Val(F64(738900 * day)), false},
      {"timestamp to date", Field(2, "A", dtTimeStamp), Val(F64(738900 * day + 5000.0)),
       Field(2, "A", dtDate), Val(I32(738900)), false},
      {"boolean to string", Field(2, "A", dtBoolean), Val(I16(1)), Field(2, "A", dtString, 10),
       Val(Str("True")), false},
      {"string to memo", Field(2, "A", dtString, 20), Val(Str("some text")),
       Field(2, "A", dtBlob, 0, stMemo), Val(TBytes{'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't'}),
       false},
      {"memo to binary blob", Field(2, "A", dtBlob, 0, stMemo), Val(TBytes{'x', 0, 'y'}),
       Field(2, "A", dtBlob, 0, stBinary), Val(TBytes{'x', 0, 'y'}), false},
      {"memo to string", Field(2, "A", dtBlob, 0, stMemo), Val(TBytes{'x', 'y'}),
       Field(2, "A", dtString, 10), kNull, true},
  };
  for (const TConversionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The field under test sits between two others, so a mistake in the new record layout would
    // also show in Id or B.
    MakeTable(Definition({Field(1, "Id", dtInteger, 0, stAutoInc), c.From, Field(3, "B", dtInteger)}));
    AddRow({kNull, c.Source, Val(I32(77))});
    // A null source has to stay null whatever the types are. As exactly one report is expected for
    // a lossy case, this row must not cause one.
    AddRow({kNull, kNull, Val(I32(78))});
    TTableDefinition changed = definition_;
    changed.Fields[1] = c.To;
    TLossLog log;
    EXPECT_EQ(Restructure(changed, &log), rpRewrite);
    const std::vector<std::vector<TValue>> expected = {{Val(I32(1)), c.Expected, Val(I32(77))},
                                                       {Val(I32(2)), kNull, Val(I32(78))}};
    EXPECT_EQ(Rows(), expected);
    if (c.Lost) {
      ASSERT_EQ(log.Reports.size(), 1u);
      EXPECT_EQ(log.Reports[0].first, dlFieldConversion);
      EXPECT_EQ(log.Reports[0].second, "A");
    } else {
      EXPECT_TRUE(log.Reports.empty());
    }
    // The next case creates "T" again, so the table has to be gone by then.
    ASSERT_EQ(db_->DeleteDataTable("T", false), 0);
  }
}

// --- Fields --------------------------------------------------------------------

TEST_F(TPeopleTest, AddingAFieldGivesItsDefaultAndKeepsTheRest) {
  TTableDefinition changed = definition_;
  // Number 9 is not used by the old table, which marks the field as new. It goes in at index 2,
  // between Name and Value.
  TFieldDefinition added = Field(9, "Score", dtInteger);
  added.DefaultValue = "5";
  changed.Fields.insert(changed.Fields.begin() + 2, added);
  TLossLog log;
  EXPECT_EQ(Restructure(changed, &log), rpRewrite);
  EXPECT_TRUE(log.Reports.empty());
  auto expected = Original();
  // Existing rows receive the default too, converted from the text "5" to an integer.
  for (auto& row : expected) row.insert(row.begin() + 2, Val(I32(5)));
  EXPECT_EQ(Rows(), expected);
  // Fields are numbered by position afterwards; the indexes still find rows.
  auto cursor = Cursor();
  // Value had number 3 and moves to position 4, so it is now number 4. ByValue was defined on
  // field 3 and has to follow it to keep working.
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(4).FieldNumber, 4);
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(4).FieldName.Str(), "Value");
  cursor->SetIndexName("ByValue");
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  cursor->SetIndexName("ByName");
  EXPECT_EQ(cursor->GetRecordCount(), 3);
}

TEST_F(TPeopleTest, DroppingAFieldReportsEachRecordUntilStopAsking) {
  TTableDefinition changed = definition_;
  changed.Fields.erase(changed.Fields.begin() + 3);  // Notes
  TLossLog log;
  // After the second answer the restructure carries on without asking again, and the field is
  // still dropped from all three rows.
  log.StopAskingAt = 2;
  EXPECT_EQ(Restructure(changed, &log), rpRewrite);
  ASSERT_EQ(log.Reports.size(), 2u);
  EXPECT_EQ(log.Reports[0], std::make_pair(uint8_t{dlFieldDeletion}, std::string("Notes")));
  auto expected = Original();
  for (auto& row : expected) row.pop_back();
  EXPECT_EQ(Rows(), expected);
}

// Losses are reported per record, so dropping a field with no records behind it asks nothing.
TEST_F(TRestructureTest, DroppingAFieldOfAnEmptyTableReportsNothing) {
  MakeTable(Definition({Field(1, "A", dtInteger), Field(2, "B", dtInteger)}));
  TTableDefinition changed = definition_;
  changed.Fields.pop_back();
  TLossLog log;
  EXPECT_EQ(Restructure(changed, &log), rpRewrite);
  EXPECT_TRUE(log.Reports.empty());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(TPeopleTest, ReorderingFieldsKeepsEveryValueUnderItsNumber) {
  TTableDefinition changed = definition_;
  // The order goes from Id, Name, Value, Notes to Id, Notes, Value, Name and then to Id, Notes,
  // Name, Value. The fields keep their old numbers 1, 4, 2, 3 in the request, which is how their
  // values are found; afterwards they are numbered by position.
  std::swap(changed.Fields[1], changed.Fields[3]);  // Notes, Value, Name
  std::swap(changed.Fields[2], changed.Fields[3]);  // Notes, Name, Value
  TLossLog log;
  EXPECT_EQ(Restructure(changed, &log), rpRewrite);
  EXPECT_TRUE(log.Reports.empty());
  auto expected = Original();
  // The list on the right copies the values before the assignment, so reading from the row that is
  // being replaced works.
  for (auto& row : expected) row = {row[0], row[3], row[1], row[2]};
  EXPECT_EQ(Rows(), expected);
  auto cursor = Cursor();
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).FieldName.Str(), "Notes");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).FieldNumber, 2);
}

TEST_F(TPeopleTest, WithoutACallbackLossesAreAcceptedSilently) {
  TTableDefinition changed = definition_;
  // Changing a memo to a string loses the content, as in the conversion cases, so all three rows
  // end with null.
  changed.Fields[3] = Field(4, "Notes", dtString, 5);
  EXPECT_EQ(Restructure(changed), rpRewrite);
  auto expected = Original();
  for (auto& row : expected) row[3] = kNull;
  EXPECT_EQ(Rows(), expected);
}

// --- Indexes -------------------------------------------------------------------

TEST_F(TPeopleTest, ADuplicateInANewUniqueIndexIsReportedAndItsRecordLeftOut) {
  TTableDefinition changed = definition_;
  // Row 1 comes first and keeps the key 10. Row 3 repeats it and is left out, which is why the
  // last expected row is removed.
  changed.SecondaryIndexes[1].Unique = true;  // ByValue: rows 1 and 3 share 10
  TLossLog log;
  Restructure(changed, &log);
  ASSERT_EQ(log.Reports.size(), 1u);
  EXPECT_EQ(log.Reports[0], std::make_pair(uint8_t{dlKeyViolation}, std::string("ByValue")));
  auto expected = Original();
  expected.pop_back();
  EXPECT_EQ(Rows(), expected);
}

TEST_F(TPeopleTest, AddingAndDroppingIndexesKeepsTheRows) {
  TTableDefinition changed = definition_;
  TIndexDescription byNotes;
  byNotes.Name = "ByNameValue";
  byNotes.Fields = {3, 2};
  // Drops ByName, keeps ByValue and adds an index on Value followed by Name. The test only demands
  // that more than the definition is updated and leaves open which of the other two paths is
  // taken.
  changed.SecondaryIndexes = {changed.SecondaryIndexes[1], byNotes};
  EXPECT_NE(Restructure(changed), rpDefinitionUpdate);
  EXPECT_EQ(Rows(), Original());
  auto cursor = Cursor();
  EXPECT_EQ(cursor->Table().SecondaryIndexCount(), 2);
  cursor->SetIndexName("ByNameValue");
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  std::vector<int32_t> ids;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(buffer.data()) == 0) ids.push_back(GetRecordID(buffer.data()));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 2}));  // (10 Ann) (10 Cy) (20 Bob)
}

TEST_F(TPeopleTest, AddingANonUniqueIndexRebuildsOnlyTheIndexFile) {
  TTableDefinition changed = definition_;
  TIndexDescription byValueName;
  byValueName.Name = "ByValueName";
  byValueName.Fields = {3, 2};
  // Inserting at the front moves the two existing indexes back by one position. All three are
  // therefore read through below, by name.
  changed.SecondaryIndexes.insert(changed.SecondaryIndexes.begin(), byValueName);
  EXPECT_EQ(Restructure(changed), rpIndexRebuild);
  EXPECT_TRUE(Exists("T.IBK"));
  // Only the index file is replaced, so it has a backup and the data file has none.
  EXPECT_FALSE(Exists("T.DBK"));
  EXPECT_EQ(Rows(), Original());
  auto cursor = Cursor();
  EXPECT_EQ(cursor->Table().SecondaryIndexCount(), 3);
  // Ann and Cy tie on 10 in ByValue and come out in identifier order, giving 1, 3, 2. ByName gives
  // 1, 2, 3, as the names were added alphabetically.
  for (const auto& [name, ids] : std::vector<std::pair<std::string, std::vector<int32_t>>>{
           {"ByValueName", {1, 3, 2}}, {"ByName", {1, 2, 3}}, {"ByValue", {1, 3, 2}}}) {
    SCOPED_TRACE(name);
    cursor->SetIndexName(name);
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    std::vector<int32_t> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) seen.push_back(GetRecordID(buffer.data()));
    EXPECT_EQ(seen, ids);
  }
  cursor->CloseCursor(false);
}

// --- Paths ---------------------------------------------------------------------

TEST_F(TPeopleTest, NamesAndDescriptionsAreUpdatedInPlace) {
  TTableDefinition changed = definition_;
  changed.Fields[1].FieldName = "FullName";
  changed.Fields[1].Description = "who";
  changed.Fields[2].DefaultValue = "";
  changed.SecondaryIndexes[0].Name = "ByFullName";
  changed.Description = "people";
  // These changes don't touch the layout of records or index keys, so neither a rewrite nor a
  // backup of the data file is expected.
  EXPECT_EQ(Restructure(changed), rpDefinitionUpdate);
  EXPECT_FALSE(Exists("T.DBK"));
  EXPECT_EQ(Rows(), Original());
  auto cursor = Cursor();
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).FieldName.Str(), "FullName");
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(2).Description.Str(), "who");
  EXPECT_EQ(cursor->Table().GetDescription(), "people");
  EXPECT_EQ(cursor->Table().IndexFile().IndexExists("ByFullName"), 1);
}

// Defaults are compared without regard to case. "abc" to "ABC" only updates the definition, while
// "abd" is another value and leads to a rewrite.
TEST_F(TRestructureTest, TheCaseOfADefaultIsNoChangeButItsValueIs) {
  TTableDefinition definition = Definition({Field(1, "A", dtString, 10)});
  definition.Fields[0].DefaultValue = "abc";
  MakeTable(definition);
  TTableDefinition changed = definition_;
  changed.Fields[0].DefaultValue = "ABC";
  EXPECT_EQ(Restructure(changed), rpDefinitionUpdate);
  changed.Fields[0].DefaultValue = "abd";
  EXPECT_EQ(Restructure(changed), rpRewrite);
}

TEST_F(TPeopleTest, ARewriteKeepsBackupsUnlessToldNot) {
  TTableDefinition changed = definition_;
  changed.Fields[2] = Field(3, "Value", dtLargeInt);
  EXPECT_EQ(Restructure(changed), rpRewrite);
  EXPECT_TRUE(Exists("T.DBK"));
  EXPECT_TRUE(Exists("T.IBK"));
  EXPECT_TRUE(Exists("T.BBK"));
  TRestructureOptions options;
  options.NoBackup = true;
  // The first rewrite left this backup. It must be removed, or its presence after the second run
  // would say nothing about NoBackup.
  std::filesystem::remove(dir_.File("T.DBK"));
  // Going back to integer forces a second rewrite and lets the rows be compared with Original(),
  // whose values are 4 bytes wide.
  changed.Fields[2] = Field(3, "Value", dtInteger);
  EXPECT_EQ(Restructure(changed, nullptr, options), rpRewrite);
  EXPECT_FALSE(Exists("T.DBK"));
  EXPECT_EQ(Rows(), Original());
  // Nothing of the temporary table is left behind.
  int dataFiles = 0;
  // A rewrite builds a second table in the same directory, so exactly one .DAT file shows that the
  // temporary one is gone.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    if (entry.path().extension() == ".DAT") ++dataFiles;
  }
  EXPECT_EQ(dataFiles, 1);
}

TEST_F(TPeopleTest, AnsweringStopLeavesTheTableAsItWas) {
  const std::string data = ReadFileBytes(DataPath("T"));
  const std::string index = ReadFileBytes(dir_.File("T.IDX"));
  TTableDefinition changed = definition_;
  changed.Fields.pop_back();
  TLossLog log;
  // The first report is answered with stop. One report in the log then means that no further
  // record was asked about.
  log.Continue = false;
  Restructure(changed, &log);
  EXPECT_EQ(log.Reports.size(), 1u);
  // Comparing inside EXPECT_TRUE keeps the contents of the whole file out of the message if the
  // check fails.
  EXPECT_TRUE(ReadFileBytes(DataPath("T")) == data);
  EXPECT_TRUE(ReadFileBytes(dir_.File("T.IDX")) == index);
  EXPECT_FALSE(Exists("T.DBK"));
  EXPECT_EQ(Rows(), Original());
  int dataFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    if (entry.path().extension() == ".DAT") ++dataFiles;
  }
  EXPECT_EQ(dataFiles, 1);
}

TEST_F(TPeopleTest, LastAutoIncrementValueOnlyRaisesTheIdentifierInARewrite) {
  TTableDefinition changed = definition_;
  changed.Fields[2] = Field(3, "Value", dtLargeInt);
  TRestructureOptions options;
  // The table has already reached identifier 3, so a lower value is ignored. The later value of
  // 100 is above it and takes effect, and the next row gets 101.
  options.LastAutoInc = 1;
  Restructure(changed, nullptr, options);
  // The temporary cursor is destroyed at the end of the statement, so it is out of the way for the
  // restructure that follows.
  EXPECT_EQ(Cursor()->Table().GetLastRecordID(), 3);
  changed.Fields[2] = Field(3, "Value", dtInteger);
  options.LastAutoInc = 100;
  Restructure(changed, nullptr, options);
  EXPECT_EQ(Cursor()->Table().GetLastRecordID(), 100);
  AddRow({kNull, Val(Str("Dee")), Val(I32(1)), kNull});
  EXPECT_EQ(Rows().back()[0], Val(I32(101)));
}

TEST_F(TPeopleTest, ProgressRisesToOneHundred) {
  std::vector<uint16_t> seen;
  TRestructureOptions options;
  // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
  // it through ProgressUserData.
  options.Progress = [](void* user, TDataCursor&, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(user)->push_back(percent);
  };
  options.ProgressUserData = &seen;
  TTableDefinition changed = definition_;
  changed.Fields[2] = Field(3, "Value", dtLargeInt);
  Restructure(changed, nullptr, options);
  // Must stop the test if nothing was reported, because back() on an empty vector is undefined.
  ASSERT_FALSE(seen.empty());
  // Equal neighbours pass this check, so the same percentage may be reported more than once.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}

TEST_F(TPeopleTest, RefusesAnOpenSharedOrInvalidRequest) {
  // The cursor is exclusive, so the refusal comes from its being open. It is closed before the
  // next request, which uses a cursor that is not open but lacks exclusive use.
  auto open = Cursor();
  EXPECT_EQ(ErrorOf([&] { RestructureTable(*open, definition_); }), TESSEL_TABLEOPEN);
  open->CloseCursor(false);
  TDataCursor shared(*db_);
  shared.SetTableName("T");
  EXPECT_EQ(ErrorOf([&] { RestructureTable(shared, definition_); }), TESSEL_NEEDEXCLACCESS);
  TRestructureOptions options;
  options.LastAutoInc = -2;
  EXPECT_EQ(ErrorOf([&] { Restructure(definition_, nullptr, options); }), 9492);
  TTableDefinition badKey = definition_;
  // No field has the number 42. Any error code is accepted here, as long as the request is
  // refused.
  badKey.SecondaryIndexes[0].Fields = {42};
  EXPECT_NE(ErrorOf([&] { Restructure(badKey); }), 0);
  // All four refusals must come before anything is changed, so the rows are compared once at the
  // end.
  EXPECT_EQ(Rows(), Original());
}

}  // namespace
}  // namespace tessel::testing
