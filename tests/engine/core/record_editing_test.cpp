// Record editing through the cursor: new records and validation, append,
// modify, delete and cancel with their keys, full text and blobs, editing
// between two processes, and write failures in the middle of a change.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/cursor/computed_fields.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// Shared helpers for the editing tests. MakeRows lays down predictable rows, Row gives the same
// values for comparison, and the remaining helpers look at the index file directly, past the
// cursor, to show that the keys agree with the records.
class RecordEditingTest : public TEditTest {
 protected:
  // The table with rows A..count (Name "N<i>", Value i * 10, Notes "note
  // i"), appended through a cursor.
  void MakeRows(int32_t count) {
    MakeTable();
    auto cursor = OpenCursor();
    // The cursor is local, so it is closed again when MakeRows returns, and tests that fork or
    // open the table exclusively start with no cursor left over.
    for (int32_t i = 1; i <= count; ++i) Append(*cursor, Row(i));
  }
  // Row(3) is identifier 3, code "C", name "N3", value 30 and notes "note 3". The code is one
  // letter counted from 'A', so i should stay within 1 to 26. The identifier matches a stored row
  // only if the table hands out the same number, which holds for rows appended in order to a new
  // table.
  static TRow Row(int32_t i) {
    TRow row;
    row.Id = i;
    row.Code = std::string(1, static_cast<char>('A' + i - 1));
    row.Name = "N" + std::to_string(i);
    row.Value = i * 10;
    row.Notes = "note " + std::to_string(i);
    return row;
  }
  // The key of slot 31 for a record identifier with that status.
  static bool HasDeletedKey(TDataTable& table, uint8_t status, int32_t id) {
    // The image is zero apart from the status and the identifier, as the key is built from these
    // two. The same identifier thus gives one key as an active record and another as a deleted
    // one, and a test can ask for either.
    std::vector<uint8_t> image(table.GetRecordSize(), 0);
    image[0] = status;
    PutRecordID(image.data(), id);
    uint8_t key[SYS_DELETED_KEY_SIZE];
    TIndexFile::GetDeletedKeyValues(image.data(), key);
    bool found = false;
    EXPECT_TRUE(table.IndexFile().SearchKey(nullptr, SYS_DELETED_INDEX_SLOT, key, found));
    return found;
  }
  static int32_t KeyCount(TDataTable& table, int slot) {
    int32_t count = 0;
    EXPECT_TRUE(table.IndexFile().GetKeyCount(nullptr, slot, count));
    return count;
  }
  void ExpectTreesSound(TDataCursor& cursor) {
    // The check walks the index file directly, so the read lock is held until the result is
    // complete. Each problem is reported as a failure of its own and the test goes on.
    TOwnReadLock lock(cursor.Table());
    const TIndexCheckResult result = CheckIndexFile(cursor.Table().IndexFile());
    for (const std::string& problem : result.Problems) ADD_FAILURE() << problem;
  }
};

// Checks the same five rows by several independent routes: the cursor's order, its record count,
// the count kept by the index file, the keys in the internal slot and the full text index. ByValue
// ends with Row(5) because its value 50 is the highest.
TEST_F(RecordEditingTest, AppendedRowsReadBackInEveryIndexOrder) {
  MakeRows(5);
  auto cursor = OpenCursor();
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(2), Row(3), Row(4), Row(5)}));
  cursor->SetIndexName("ByValue");
  EXPECT_EQ(Rows(*cursor).back(), Row(5));
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  EXPECT_EQ(cursor->Table().IndexFile().GetActualRecordCount(), 5);
  EXPECT_EQ(KeyCount(cursor->Table(), SYS_DELETED_INDEX_SLOT), 5);
  EXPECT_TRUE(cursor->TextIndex().TextSearch("note", 4, "note 3", 6));
  ExpectTreesSound(*cursor);
}

// A delete does not remove the record's key from the internal slot but replaces it with one for
// the deleted status, so the slot still has 8 keys after two deletes. An append that takes a freed
// record swaps that key for an active one with a new identifier.
TEST_F(RecordEditingTest, AppendReusesFreeRecordsAndReplacesTheirInternalKey) {
  MakeRows(8);
  auto cursor = OpenCursor();
  // Physical order lets the loop go to records 3 and 7 by number. They also have the identifiers 3
  // and 7, since the rows were appended in order.
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  for (const int32_t n : {3, 7}) {
    cursor->GotoPhysicalRecordNumber(n);
    std::vector<uint8_t> buffer = Current(*cursor);
    cursor->DeleteRecord(buffer.data());
  }
  TDataTable& table = cursor->Table();
  EXPECT_TRUE(HasDeletedKey(table, RECORD_DELETED, 3));
  EXPECT_TRUE(HasDeletedKey(table, RECORD_DELETED, 7));
  EXPECT_EQ(KeyCount(table, SYS_DELETED_INDEX_SLOT), 8);

  // The free chain is 7, then 3; the third new record goes at the end.
  const std::vector<int32_t> expected = {7, 3, 9};
  for (int32_t i = 0; i < 3; ++i) {
    Append(*cursor, Row(9 + i));
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), expected[static_cast<size_t>(i)]);
  }
  EXPECT_FALSE(HasDeletedKey(table, RECORD_DELETED, 3));
  EXPECT_FALSE(HasDeletedKey(table, RECORD_DELETED, 7));
  for (const int32_t id : {9, 10, 11}) EXPECT_TRUE(HasDeletedKey(table, RECORD_ACTIVE, id));
  EXPECT_EQ(KeyCount(table, SYS_DELETED_INDEX_SLOT), 9) << "one key per physical record";
  EXPECT_EQ(table.GetPhysicalRecordsUsed(), 9);
  EXPECT_EQ(cursor->GetRecordCount(), 9);
  EXPECT_EQ(table.IndexFile().GetActualRecordCount(), 9);
  ExpectTreesSound(*cursor);
}

// Follows the table's last identifier through each case. Three rows leave it at 3, an append with
// 8 raises it to 8, an append with 5 leaves it there, and a modify to 20 raises it again. With
// suppression off, the 2 put in the buffer is ignored and the row gets 21.
TEST_F(RecordEditingTest, SuppressedAutoIncValuesKeepTheCallersIdentifiers) {
  MakeRows(3);
  auto cursor = OpenCursor();
  cursor->SetSuppressAutoIncValues(true);
  auto appendWithID = [&](int32_t id, const std::string& code) {
    TRow row = Row(id);
    row.Code = code;
    // The name is made from the code so that it cannot clash with the unique names N1 to N3. The
    // violation for identifier 2 can then come from the identifier alone.
    row.Name = "S" + code;
    std::vector<uint8_t> buffer = NewRecord(*cursor, row);
    cursor->PutField(F_ID, buffer.data(), &id);
    cursor->AppendRecord(buffer.data());
  };
  appendWithID(8, "X");
  EXPECT_EQ(cursor->Table().GetLastRecordID(), 8) << "raised to the identifier given";
  EXPECT_EQ(ErrorOf([&] { appendWithID(2, "Y"); }), TESSEL_KEYVIOL);
  appendWithID(5, "Z");
  EXPECT_EQ(cursor->Table().GetLastRecordID(), 8) << "never lowered";

  // A modify may change the identifier, but not to one in use.
  Seek(*cursor, "Z");
  // The edit survives the refused post: the same buffer is given another identifier and posted
  // again, without reading the record a second time.
  std::vector<uint8_t> buffer = Current(*cursor, true);
  const int32_t taken = 1;
  cursor->PutField(F_ID, buffer.data(), &taken);
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(buffer.data()); }), TESSEL_KEYVIOL);
  const int32_t fresh = 20;
  cursor->PutField(F_ID, buffer.data(), &fresh);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(cursor->Table().GetLastRecordID(), 20);
  EXPECT_TRUE(HasDeletedKey(cursor->Table(), RECORD_ACTIVE, 20));
  EXPECT_FALSE(HasDeletedKey(cursor->Table(), RECORD_ACTIVE, 5));

  // Without suppression the identifier comes from the table.
  cursor->SetSuppressAutoIncValues(false);
  appendWithID(2, "W");
  EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Id, 21);
  ExpectTreesSound(*cursor);
}

// Compares the index file byte for byte, so even a page rewritten with equal keys but a new stamp
// would show. The data stamp must still move, since other sessions rely on it to notice the
// change.
TEST_F(RecordEditingTest, AModifyThatChangesNoKeyTouchesNoIndexPage) {
  MakeRows(4);
  auto cursor = OpenCursor();
  const std::string indexBefore = FileBytes(FilePath(".IDX"));
  const int32_t indexStamp = cursor->Table().GetLastIndexUpdateStamp();
  const int32_t dataStamp = cursor->Table().GetLastDataUpdateStamp();
  Seek(*cursor, "B");
  std::vector<uint8_t> buffer = Current(*cursor, true);
  const int32_t extra = 77;
  cursor->PutField(F_EXTRA, buffer.data(), &extra);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(FileBytes(FilePath(".IDX")), indexBefore);
  EXPECT_EQ(cursor->Table().GetLastIndexUpdateStamp(), indexStamp);
  EXPECT_NE(cursor->Table().GetLastDataUpdateStamp(), dataStamp);
  EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Extra, 77);

  // A key that changes does reach the index file.
  buffer = Current(*cursor, true);
  // Row B goes from value 20 to 5, below the 10 of row A, so it must become the first row in
  // ByValue order.
  const int32_t value = 5;
  cursor->PutField(F_VALUE, buffer.data(), &value);
  cursor->ModifyRecord(buffer.data());
  EXPECT_NE(FileBytes(FilePath(".IDX")), indexBefore);
  cursor->SetIndexName("ByValue");
  EXPECT_EQ(Rows(*cursor).front().Code, "B");
  ExpectTreesSound(*cursor);
}

// A refused post must leave the data, index and blob files as they were, byte for byte. That
// requires the keys to be checked before the first write, including the writes of a new memo.
TEST_F(RecordEditingTest, AKeyViolationChangesNothingAtAll) {
  MakeRows(3);
  auto cursor = OpenCursor();
  const std::vector<std::string> files = {".DAT", ".IDX", ".BLB"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(FileBytes(FilePath(file)));
  auto unchanged = [&] {
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(FileBytes(FilePath(files[i])), before[i]) << files[i];
    }
  };

  struct TCase {
    const char* what;
    TRow row;
  };
  // Each row clashes on one index only: Row(9) would have code "I" and name "N9", both of them
  // free, and one of the two is then replaced by a value in use.
  TRow sameName = Row(9);
  sameName.Name = "N2";  // unique index ByName
  TRow sameCode = Row(9);
  sameCode.Code = "A";  // primary index
  for (const TCase& c : {TCase{"name", sameName}, TCase{"code", sameCode}}) {
    std::vector<uint8_t> buffer = NewRecord(*cursor, c.row);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(buffer.data()); }), TESSEL_KEYVIOL) << c.what;
    unchanged();
    // The edit goes on: its blob is still open, and a valid key posts it.
    cursor->PutField(F_NAME, buffer.data(), "Fresh");
    cursor->PutField(F_CODE, buffer.data(), "Q");
    cursor->AppendRecord(buffer.data());
    EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Notes, c.row.Notes);
    Seek(*cursor, "Q");
    std::vector<uint8_t> posted = Current(*cursor);
    cursor->DeleteRecord(posted.data());
    // The successful append and the delete have changed the files, though the rows are the same
    // three as before. The reference bytes must be taken again or the next comparison would fail.
    before.clear();
    for (const std::string& file : files) before.push_back(FileBytes(FilePath(file)));
  }

  // A modify that would duplicate a key: nothing changes either, the memo
  // change included.
  Seek(*cursor, "C");
  std::vector<uint8_t> buffer = Current(*cursor, true);
  TRow changed = Row(3);
  changed.Name = "N1";
  changed.Notes = "replaced words";
  PutRow(*cursor, buffer.data(), changed);
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(buffer.data()); }), TESSEL_KEYVIOL);
  unchanged();
  // The refused modify leaves the edit open. Cancelling it drops the pending memo, and after that
  // neither the rows nor the full text index may show the replaced words.
  cursor->CancelRecord();
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(2), Row(3)}));
  EXPECT_FALSE(cursor->TextIndex().TextSearch("replaced", 8, "", 0));
  ExpectTreesSound(*cursor);
}

// The memo starts at 3000 bytes and no later size exceeds that, so the blob file has no need to
// grow. If a modify failed to give back the old blocks, the count of used blocks would rise within
// the loop.
TEST_F(RecordEditingTest, ABlobReplacedInAModifyLeavesNoOrphanBlock) {
  MakeTable();
  {
    auto cursor = OpenCursor();
    TRow row = Row(1);
    row.Notes = std::string(3000, 'x');
    Append(*cursor, row);
    const int32_t blocks = cursor->Table().BlobFile().GetPhysicalBlocksUsed();
    for (const size_t size : {700u, 3000u, 2999u, 40u, 3000u}) {
      Seek(*cursor, "A");
      std::vector<uint8_t> buffer = Current(*cursor, true);
      // The fill letter depends on the size, so neighbouring rounds store different text: 700
      // gives 'y', 3000 gives 'k' and 2999 gives 'j'. A memo left over from the round before would
      // be noticed.
      row.Notes = std::string(size, static_cast<char>('a' + size % 26));
      PutRow(*cursor, buffer.data(), row);
      cursor->ModifyRecord(buffer.data());
      EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Notes, row.Notes);
      EXPECT_EQ(cursor->Table().BlobFile().GetPhysicalBlocksUsed(), blocks) << size;
    }
    Seek(*cursor, "A");
    std::vector<uint8_t> buffer = Current(*cursor);
    cursor->DeleteRecord(buffer.data());
  }
  // Every block of the file is free once the only record is gone.
  TDataTable* table = Open("T");
  TBlobFile& blob = table->BlobFile();
  int32_t free = 0;
  // Follows the chain of free blocks and counts its members. The bound on free ends the walk if
  // the chain runs in a circle; the count is then one more than the number of blocks and the
  // comparison fails.
  for (int32_t n = blob.GetNextFreeBlockNumber(); n != 0 && free <= blob.GetPhysicalBlocksUsed();
       ++free) {
    TBlock* block = blob.FetchBlock(n, 1);
    // The next number has to be read while the block is still held, before PutBlock gives it back.
    n = block->GetNextBlockNumber();
    blob.PutBlock(block);
  }
  EXPECT_EQ(free, blob.GetPhysicalBlocksUsed());
  Close(table);
}

TEST_F(RecordEditingTest, DeleteRemovesKeysFullTextAndRepositions) {
  MakeRows(4);
  auto cursor = OpenCursor();
  Seek(*cursor, "B");
  std::vector<uint8_t> buffer = Current(*cursor);
  cursor->DeleteRecord(buffer.data());
  EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Code, "C") << "the next record";
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(3), Row(4)}));
  EXPECT_FALSE(cursor->TextIndex().TextSearch("N2", 2, "", 0));
  EXPECT_EQ(cursor->Table().IndexFile().GetActualRecordCount(), 3);
  // A stale buffer is refused.
  Seek(*cursor, "C");
  std::vector<uint8_t> stale = Current(*cursor);
  // One flipped bit in the last byte is enough to make the buffer differ from the stored record.
  // The delete compares the two and refuses with the error for a record that is gone or changed,
  // and row C stays.
  stale[stale.size() - 1] ^= 1;
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteRecord(stale.data()); }), TESSEL_KEYORRECDELETED);
  EXPECT_EQ(Rows(*cursor).size(), 3u);
  ExpectTreesSound(*cursor);
}

TEST_F(RecordEditingTest, ModifyMovesTheRecordInIndexOrderAndFollowsIt) {
  MakeRows(5);
  auto cursor = OpenCursor();
  cursor->SetIndexName("ByValue");
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);  // A, value 10
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
  // The values are 10 to 50, so moving row A from 10 to 45 gives 20, 30, 40, 45, 50. The cursor
  // follows the record to position 4, and the next record is E with 50 and not B, which followed A
  // before the change.
  const int32_t value = 45;
  cursor->PutField(F_VALUE, buffer.data(), &value);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(ReadRow(*cursor, cursor->GetCurrentRecordBuffer()).Code, "A");
  EXPECT_EQ(cursor->GetRecordNumber(), 4);
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(ReadRow(*cursor, buffer.data()).Code, "E");
  EXPECT_EQ(cursor->LockedRecord(), 0) << "the unlock flag released the edit lock";
}

TEST_F(RecordEditingTest, ValidationRefusesRequiredMinimumAndMaximum) {
  TTableDefinition definition =
      Definition({Field(1, "Name", dtString, 10), Field(2, "Amount", dtInteger),
                  Field(3, "Day", dtDate), Field(4, "Price", dtBCD, 0, 0, 2),
                  Field(5, "Ratio", dtFloat), Field(6, "Small", dtSmallInt)});
  // The limits mix types on purpose, since they are stored as text and must be compared as the
  // field's own type: as text, "9" would not be below "10".
  definition.Fields[0].Required = 1;
  definition.Fields[1].MinValue = "10";
  definition.Fields[1].MaxValue = "20";
  definition.Fields[2].MinValue = "2020-01-01";
  definition.Fields[3].MaxValue = "9.99";
  definition.Fields[4].MinValue = "-0.5";
  definition.Fields[5].MaxValue = "-3";
  Close(&Create("V", definition));
  auto cursor = OpenCursor(*db_, "V");
  // Fills a record that passes each check, with Price, Ratio and Small exactly at their limits,
  // which shows that limits are inclusive. Each case starts from here and changes one field, so an
  // error can come from that field alone.
  auto good = [&](std::vector<uint8_t>& buffer) {
    cursor->InitRecord(buffer.data());
    cursor->PutField(1, buffer.data(), "Ann");
    const int32_t amount = 15;
    cursor->PutField(2, buffer.data(), &amount);
    const int32_t day = DateTimeToDayNumber(StrToAnsiDate("2021-06-01"));
    cursor->PutField(3, buffer.data(), &day);
    TBcd price{};
    ASSERT_TRUE(CurrToBCD(StrToAnsiCurr("9.99"), price, 32, 2));
    cursor->PutField(4, buffer.data(), &price);
    const double ratio = -0.5;
    cursor->PutField(5, buffer.data(), &ratio);
    const int16_t small = -3;
    cursor->PutField(6, buffer.data(), &small);
  };
  struct TCase {
    const char* what;
    int32_t field;
    std::string text;  // a value text of the field's type; empty stores null
    uint16_t error;
  };
  // A string of blanks counts as missing for a required field. A null Amount is not exempt from
  // its minimum of 10 and fails it, while Small accepts -32768 because it has a maximum and no
  // minimum.
  const std::vector<TCase> cases = {
      {"required string of blanks", 1, "   ", TESSEL_REQDERR},
      {"required null", 1, "", TESSEL_REQDERR},
      {"below the minimum", 2, "9", TESSEL_MINVALERR},
      {"null below a minimum of 10", 2, "", TESSEL_MINVALERR},
      {"above the maximum", 2, "21", TESSEL_MAXVALERR},
      {"at the maximum", 2, "20", 0},
      {"date before its minimum", 3, "2019-12-31", TESSEL_MINVALERR},
      {"BCD above its maximum", 4, "10.00", TESSEL_MAXVALERR},
      {"float below its minimum", 5, "-0.51", TESSEL_MINVALERR},
      {"signed small integer above", 6, "-2", TESSEL_MAXVALERR},
      {"signed small integer below", 6, "-32768", 0},
  };
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  for (const TCase& c : cases) {
    good(buffer);
    const TFieldDefinition field = cursor->GetFieldDefinition(c.field);
    if (c.text.empty()) {
      cursor->PutField(c.field, buffer.data(), nullptr);
    } else if (field.DataType == dtString) {
      cursor->PutField(c.field, buffer.data(), c.text.c_str());
    } else {
      std::vector<uint8_t> value(VALUE_BUFFER_SIZE + 1, 0);
      std::memcpy(value.data(), c.text.c_str(), c.text.size());
      // Converts the text to the field's type in place, so the buffer has to be large enough for
      // either form. The length passed includes the terminating zero, which the zero-filled buffer
      // provides.
      ASSERT_TRUE(ConvertExpression(dtString, static_cast<int32_t>(c.text.size()) + 1, 0,
                                    value.data(), field.Decimals, field.PhysicalSize,
                                    field.DataType))
          << c.what;
      cursor->PutField(c.field, buffer.data(), value.data());
    }
    try {
      cursor->CheckRecordValidity(buffer.data());
      // Reached when the check raised nothing, which is right only for cases that expect 0. A case
      // that expects 0 but raises is caught below, where its code differs from 0.
      EXPECT_EQ(c.error, 0) << c.what;
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.error) << c.what;
      EXPECT_EQ(e.ErrorField, field.FieldName.Str()) << c.what;
    }
  }
  // Appending validates first: nothing reaches the table.
  good(buffer);
  cursor->PutField(2, buffer.data(), nullptr);
  EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(buffer.data()); }), TESSEL_MINVALERR);
  EXPECT_EQ(cursor->GetRecordCount(), 0);
}

// A fixed clock for the defaults that depend on the time. Its date, time and milliseconds are all
// non-zero, so a part that gets lost shows up in the text.
TDateTime FixedNow() { return EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 250); }

TEST_F(RecordEditingTest, InitRecordStoresTheDefaults) {
  struct TCase {
    uint8_t type;
    uint8_t size;
    uint8_t decimals;
    const char* text;
    std::string expected;  // the value as text
  };
  // Keywords are accepted in either case, as the lower-case date shows. A timestamp set from
  // CURRENT_DATE gets midnight as its time, and one set from CURRENT_TIME gets day zero of the
  // TDateTime count, which prints as 1899-12-30.
  const std::vector<TCase> cases = {
      {dtString, 10, 0, "abc", "abc"},
      {dtDate, 0, 0, "current_date", "2024-02-29"},
      {dtDate, 0, 0, "1999-12-31", "1999-12-31"},
      {dtTime, 0, 0, "CURRENT_TIME", "13:45:30.250"},
      {dtTime, 0, 0, "10:30", "10:30"},
      {dtTimeStamp, 0, 0, "CURRENT_DATE", "2024-02-29 00:00"},
      {dtTimeStamp, 0, 0, "CURRENT_TIMESTAMP", "2024-02-29 13:45:30.250"},
      {dtTimeStamp, 0, 0, "CURRENT_TIME", "1899-12-30 13:45:30.250"},
      {dtBoolean, 0, 0, "True", "True"},
      {dtSmallInt, 0, 0, "-12", "-12"},
      {dtInteger, 0, 0, "42", "42"},
      {dtWord, 0, 0, "65535", "65535"},
      {dtLargeInt, 0, 0, "-9000000000", "-9000000000"},
      {dtFloat, 0, 0, "1.5", "1.5"},
      {dtBCD, 0, 2, "12.34", "12.34"},
  };
  std::vector<TFieldDefinition> fields;
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    fields.push_back(Field(static_cast<uint16_t>(i + 1), "F" + std::to_string(i + 1), c.type,
                           c.size, 0, c.decimals));
    fields.back().DefaultValue = c.text;
  }
  fields.push_back(Field(static_cast<uint16_t>(fields.size() + 1), "Plain", dtInteger));
  Close(&Create("D", Definition(fields)));
  // The clock is shared by the whole process, so the old one is saved here and put back straight
  // after InitRecord, before an expectation can end the test.
  const TClock previous = SetClock(&FixedNow);
  auto cursor = OpenCursor(*db_, "D");
  // The buffer is filled with 0xEE so that a byte InitRecord leaves alone does not pass for a zero
  // or a null flag. The field Plain depends on this at the end.
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize(), 0xEE);
  cursor->InitRecord(buffer.data());
  SetClock(previous);
  for (size_t i = 0; i < cases.size(); ++i) {
    const TFieldDefinition field = cursor->GetFieldDefinition(static_cast<int32_t>(i + 1));
    // The stored value is read into an expression token of the field's type, size and scale and
    // turned into text, so one comparison serves all the types. The string is cut to 4 bytes,
    // "abc" and its terminator, instead of the full field size.
    TExpTokenPtr node = GetNewExpTokenInstance();
    node->DataType = field.DataType;
    node->Scale = field.Decimals;
    node->SetDataSize(field.PhysicalSize);
    bool isNull = true;
    cursor->GetField(static_cast<int32_t>(i + 1), buffer.data(), node->ValueData(), isNull);
    node->IsNull = isNull;
    if (field.DataType == dtString) node->SetDataSize(4);
    EXPECT_EQ(ExpressionValueToText(*node), cases[i].expected) << cases[i].text;
  }
  bool isNull = false;
  int32_t plain = 0;
  cursor->GetField(static_cast<int32_t>(cases.size() + 1), buffer.data(), &plain, isNull);
  EXPECT_TRUE(isNull) << "a field without a default stays null";
}

// Column lookup for a computed field's expression: the stored fields of a
// cursor by name.
bool ResolveCursorColumn(void* owner, TExpToken& node) {
  // The owner is the cursor given to VerifyExpressionToken, passed through as an untyped pointer,
  // so a caller that passes something else breaks this cast.
  auto& cursor = *static_cast<TDataCursor*>(owner);
  // An unknown name returns false and leaves the token as it was. For a known one the number,
  // type, scale and size are filled in, which the expression needs in order to fetch and evaluate
  // the column.
  if (!cursor.FieldExists(node.FieldName)) return false;
  const TFieldDefinition field = cursor.GetFieldDefinitionByName(node.FieldName);
  node.FieldNumber = field.FieldNumber;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.Scale = field.Decimals;
  node.SetDataSize(field.PhysicalSize);
  return true;
}

// The computed value is worked out again at three points: on reading, on storing a field in the
// buffer and after posting. Row B gives 20 * 2 + 6 = 46, with 6 for the length of "note 2", and
// 206 once Value is 100.
TEST_F(RecordEditingTest, ComputedFieldsFollowEveryStoredChange) {
  MakeRows(2);
  auto cursor = OpenCursor();
  TExpressionParser parser;
  parser.ErrorCode = TESSEL_INVALIDFILTER;
  parser.SetExpression("Value * 2 + LENGTH(Notes)");
  // Reads the first token, which the parser needs before ParseExpression1 can start.
  parser.NextToken();
  TExpTokenPtr tree = parser.ParseExpression1(pmAllowExtPredicates);
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "db", "T", false, false, ResolveCursorColumn,
                        cursor.get(), nullptr, tree.get(), "computed field");
  // The registry takes over the tree, and the field definition carries just the handle. The handle
  // must stay registered for as long as a cursor uses the field.
  const uint32_t handle = RegisterComputedExpression(std::move(tree));
  std::vector<TFieldDefinition> fields = cursor->Fields();
  TFieldDefinition computed = Field(7, "Twice", dtInteger);
  computed.Computed = 1;
  computed.CompiledExpression = handle;
  fields.push_back(computed);
  cursor->SetFieldMapping(fields);
  auto twice = [&](const uint8_t* buffer) {
    int32_t value = 0;
    bool isNull = true;
    cursor->GetField(7, buffer, &value, isNull);
    // Null is shown as -1, a result that the expression cannot give for the values used here.
    return isNull ? -1 : value;
  };
  Seek(*cursor, "B");
  EXPECT_EQ(twice(cursor->GetCurrentRecordBuffer()), 20 * 2 + 6) << "on reading";
  std::vector<uint8_t> buffer = Current(*cursor, true);
  const int32_t value = 100;
  cursor->PutField(F_VALUE, buffer.data(), &value);
  EXPECT_EQ(twice(buffer.data()), 206) << "on storing a field";
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(twice(cursor->GetCurrentRecordBuffer()), 206) << "after posting";
  // The cursor is closed before the expression is released, because its field mapping still holds
  // the handle.
  cursor->CloseCursor(false);
  ReleaseComputedExpression(handle);
}

TEST_F(RecordEditingTest, RecordBlocksAddUpdateAndDelete) {
  MakeRows(2);
  auto cursor = OpenCursor();
  // The values after the 5-byte result area; the memo's data at the end.
  const std::string notes = "block words";
  // Builds one record in the block format: a 5-byte result area, then for each field a has-value
  // byte and its value, and the memo text at the end. A blob field takes 9 bytes: the has-value
  // byte, a 4-byte length and a 4-byte offset.
  auto block = [&](const TRow& row) {
    std::vector<uint8_t> bytes(5);
    for (const TFieldDefinition& field : cursor->Fields()) {
      const size_t at = bytes.size();
      if (field.DataType == dtBlob) {
        bytes.resize(at + 9, 0);
        continue;
      }
      bytes.resize(at + field.PhysicalSize + 1, 0);
      const std::string* text = field.FieldNumber == F_CODE   ? &row.Code
                                : field.FieldNumber == F_NAME ? &row.Name
                                                              : nullptr;
      const int32_t number = field.FieldNumber == F_VALUE ? row.Value : row.Extra;
      // The identifier keeps its place in the block, but its has-value byte stays 0, so the table
      // assigns the number. Skipping before the resize would shift the fields behind it.
      if (field.FieldNumber == F_ID) continue;
      bytes[at] = 1;
      if (text != nullptr) {
        std::memcpy(bytes.data() + at + 1, text->data(), text->size());
      } else {
        std::memcpy(bytes.data() + at + 1, &number, sizeof number);
      }
    }
    const TFieldDefinition memo = cursor->GetFieldDefinition(F_NOTES);
    // Walks the fields once more with the same sizes to find where the memo's entry starts. The
    // two loops must agree on these sizes, or the length and offset land in another field.
    size_t entry = 5;
    for (const TFieldDefinition& field : cursor->Fields()) {
      if (field.FieldNumber == memo.FieldNumber) break;
      entry += field.DataType == dtBlob ? 9 : field.PhysicalSize + 1u;
    }
    bytes[entry] = 1;
    StoreLe32(bytes.data() + entry + 1, static_cast<uint32_t>(row.Notes.size()));
    // The offset counts from the start of the block, result area included. It is taken before the
    // text is added, so the current size is the place where the text will begin.
    StoreLe32(bytes.data() + entry + 5, static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), row.Notes.begin(), row.Notes.end());
    return bytes;
  };
  TRow added = Row(3);
  added.Notes = notes;
  std::vector<uint8_t> bytes = block(added);
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor->GetBookmarkSize()));
  int32_t count = 0;
  cursor->AddRecordBlock(count, bytes.data(), static_cast<int32_t>(bytes.size()), bookmark.data());
  ASSERT_EQ(bytes[0], BLOCK_RECORD_READ) << LoadLe32(bytes.data() + 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Rows(*cursor).back(), added);

  TRow updated = added;
  updated.Name = "Renamed";
  updated.Notes = "other words";
  bytes = block(updated);
  // The same bookmark is passed in to find the record and out to receive its new position. The
  // delete below depends on it still fitting after the rename.
  cursor->UpdateRecordBlock(count, bookmark.data(), bytes.data(),
                            static_cast<int32_t>(bytes.size()), bookmark.data());
  ASSERT_EQ(bytes[0], BLOCK_RECORD_READ) << LoadLe32(bytes.data() + 1);
  EXPECT_EQ(Rows(*cursor).back(), updated);

  // A duplicate key fails for the record only.
  TRow duplicate = Row(4);
  duplicate.Name = "N1";
  bytes = block(duplicate);
  // The failure is reported in the block and not raised: the first byte holds the status, the next
  // four the error code, and count says that no record was added.
  cursor->AddRecordBlock(count, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
  EXPECT_EQ(bytes[0], BLOCK_RECORD_FAILED);
  EXPECT_EQ(LoadLe32(bytes.data() + 1), TESSEL_KEYVIOL);
  EXPECT_EQ(count, 0);
  // At 20 bytes the block ends before its values do, so it must be refused on its length before
  // anything is read beyond the end.
  bytes.resize(20);
  cursor->AddRecordBlock(count, bytes.data(), 20, nullptr);
  EXPECT_EQ(LoadLe32(bytes.data() + 1), TESSEL_INVALIDBLOBLEN) << "values beyond the block";

  // Delete the added record and record A; a bookmark of nothing is gone.
  Seek(*cursor, "A");
  // Three bookmarks are lined up: row A, the added record and the added record again. The third
  // finds its record already deleted, so all three results say gone while count reports just 2
  // deletions.
  std::vector<uint8_t> marks(bookmark.size() * 3, 0);
  cursor->GetBookmark(marks.data());
  std::copy(bookmark.begin(), bookmark.end(), marks.begin() + static_cast<long>(bookmark.size()));
  std::copy(bookmark.begin(), bookmark.end(),
            marks.begin() + static_cast<long>(2 * bookmark.size()));
  // Five bytes for each of the three results. The fill value makes sure that a status of gone was
  // really written.
  std::vector<uint8_t> results(15, 0xEE);
  count = 3;
  cursor->DeleteRecordBlock(count, marks.data(), results.data());
  EXPECT_EQ(count, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[static_cast<size_t>(i) * 5], BLOCK_RECORD_GONE) << i;
  }
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(2)}));
  ExpectTreesSound(*cursor);
}

// While the table is open exclusively, an append, a modify and a delete stay in the buffers and
// the data file keeps its old bytes. Closing the cursor at the end of the inner block writes them,
// and a new cursor must then see rows A, C and D.
TEST_F(RecordEditingTest, AnExclusiveCursorEditsInMemoryAndWritesAtClose) {
  MakeRows(3);
  const std::string before = FileBytes(FilePath(".DAT"));
  {
    auto cursor = OpenCursor(true);
    Append(*cursor, Row(4));
    Seek(*cursor, "A");
    std::vector<uint8_t> buffer = Current(*cursor, true);
    TRow changed = Row(1);
    changed.Value = 99;
    PutRow(*cursor, buffer.data(), changed);
    cursor->ModifyRecord(buffer.data());
    Seek(*cursor, "B");
    buffer = Current(*cursor);
    cursor->DeleteRecord(buffer.data());
    EXPECT_EQ(FileBytes(FilePath(".DAT")), before) << "written when the table closes";
  }
  auto cursor = OpenCursor();
  TRow changed = Row(1);
  changed.Value = 99;
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({changed, Row(3), Row(4)}));
  ExpectTreesSound(*cursor);
  cursor->CloseCursor(false);
  // The read-only flag is set while the cursor is closed and applies from the next open. An append
  // is then refused with an access error, even though the record itself is valid.
  cursor->SetReadOnly(true);
  cursor->OpenCursor();
  std::vector<uint8_t> buffer = NewRecord(*cursor, Row(5));
  EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(buffer.data()); }), TESSEL_OSEACCES);
}

TEST_F(RecordEditingTest, EditsThroughAFilteredCursorKeepItsViewInStep) {
  MakeRows(4);  // values 10, 20, 30, 40
  // The same steps run in physical order and in an index order, since a filtered view could go
  // wrong in one and not in the other.
  for (const uint8_t order : {PHYSICAL_ORDER_POS, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(order));
    auto cursor = OpenCursor();
    cursor->SetIndexPos(order);
    TFilter* filter = cursor->AddFilter(nullptr, "Value > 25", nullptr, false, nullptr, {});
    cursor->ActivateFilter(filter);
    auto codes = [&] {
      std::string all;
      for (const TRow& row : Rows(*cursor)) all += row.Code;
      return all;
    };
    ASSERT_EQ(codes(), "CD");
    TRow low = Row(5);
    low.Value = 5;
    Append(*cursor, low);
    EXPECT_EQ(codes(), "CD") << "a new record that fails the filter stays hidden";
    // The first visible record is C with value 30. It is fetched again with the lock flag before
    // the edit, and changing it to 1 takes it out of the filter's range.
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    const int32_t value = 1;
    cursor->PutField(F_VALUE, buffer.data(), &value);
    cursor->ModifyRecord(buffer.data());
    EXPECT_EQ(codes(), "D") << "a record changed to fail leaves the view";
    TRow high = Row(6);
    high.Value = 60;
    Append(*cursor, high);
    EXPECT_EQ(codes(), "DF");
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    cursor->DeleteRecord(buffer.data());
    EXPECT_EQ(codes(), "F");
    cursor->DropAllFilters();
    // With the filters gone, A, B, C, E and F remain: four rows, two appended and D deleted. The
    // count before this, 2, covered just the rows that the filter let through.
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    // Back to the four rows for the next order.
    cursor->CloseCursor(false);
    ASSERT_EQ(db_->DeleteDataTable("T", false), 0);
    MakeRows(4);
  }
}

// --- Two processes ----------------------------------------------------------------

TEST_F(RecordEditingTest, OptimisticConflictBetweenProcessesRaisesAndKeepsBothRecords) {
  MakeRows(2);
  session_->SetLockProtocol(lpOptimistic);
  auto cursor = OpenCursor();
  Seek(*cursor, "A");
  std::vector<uint8_t> buffer = Current(*cursor, true);
  cursor->CloseCursor(false);  // no handle of the table crosses the fork

  TPipe done;
  const std::string directory = dir_.Path();
  const pid_t child = Fork([&] {
    // The child opens its own session and shares nothing with the parent but the files, so what it
    // posts reaches the parent through the disk alone.
    TDataSession session(false);
    session.SetLockProtocol(lpOptimistic);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    auto other = OpenCursor(*db);
    Seek(*other, "A");
    std::vector<uint8_t> theirs = Current(*other, true);
    const int32_t value = 111;
    other->PutField(F_VALUE, theirs.data(), &value);
    other->ModifyRecord(theirs.data());
    done.Signal();
    return 0;
  });
  ASSERT_TRUE(done.Wait());
  ASSERT_EQ(WaitChild(child), 0);

  cursor = OpenCursor();
  Seek(*cursor, "A");
  // The edit began on the old image: both posts of it fail.
  cursor->GetCurrentRecord(buffer.data(), false);  // our view refreshes
  std::vector<uint8_t> mine = buffer;
  const int32_t value = 222;
  cursor->PutField(F_VALUE, mine.data(), &value);
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(mine.data()); }), 0)
      << "a record read after the other change is no conflict";
  // Now the other way round: an image read before another change.
  Seek(*cursor, "B");
  std::vector<uint8_t> before = Current(*cursor, true);
  const pid_t second = Fork([&] {
    TDataSession session(false);
    session.SetLockProtocol(lpOptimistic);
    auto other = OpenCursor(*session.OpenDataDirectory("db", directory));
    Seek(*other, "B");
    std::vector<uint8_t> theirs = Current(*other, true);
    const int32_t v = 333;
    other->PutField(F_VALUE, theirs.data(), &v);
    other->ModifyRecord(theirs.data());
    return 0;
  });
  // Waiting for the child to exit is enough to order the two changes: 333 is on disk before the
  // post of 444 is tried with the older image.
  ASSERT_EQ(WaitChild(second), 0);
  const int32_t late = 444;
  cursor->PutField(F_VALUE, before.data(), &late);
  // Under the optimistic protocol no lock kept the child out, so the post compares the old image
  // with the record and finds the difference. The refusal stays in force until CancelRecord, so a
  // plain retry cannot overwrite the 333.
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(before.data()); }), TESSEL_KEYORRECDELETED);
  EXPECT_TRUE(cursor->OptimisticConflict());
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(before.data()); }), TESSEL_KEYORRECDELETED)
      << "until the edit is cancelled";
  cursor->CancelRecord();
  std::vector<TRow> rows = Rows(*cursor);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Value, 222);
  EXPECT_EQ(rows[1].Value, 333) << "the other process's change stays";
  EXPECT_EQ(rows[1].Name, "N2");
  Seek(*cursor, "B");
  std::vector<uint8_t> fresh = Current(*cursor, true);
  cursor->PutField(F_VALUE, fresh.data(), &late);
  cursor->ModifyRecord(fresh.data());
  EXPECT_EQ(Rows(*cursor)[1].Value, 444);
}

TEST_F(RecordEditingTest, ARecordLockedByAnotherProcessFailsAfterTheRetries) {
  MakeRows(2);
  TPipe locked;
  TPipe release;
  const std::string directory = dir_.Path();
  const pid_t child = Fork([&] {
    TDataSession session(false);
    auto other = OpenCursor(*session.OpenDataDirectory("db", directory));
    Seek(*other, "A");
    std::vector<uint8_t> theirs = Current(*other, true);  // pessimistic: locked
    locked.Signal();
    // The child keeps the record locked until the parent signals. If the pipe ends early it exits
    // with 2, which fails the parent's check of the exit code.
    if (!release.Wait()) return 2;
    other->CancelRecord();
    return 0;
  });
  ASSERT_TRUE(locked.Wait());
  // Few retries and a short wait keep the test quick, since three calls below have to run through
  // them before they fail.
  session_->SetLockRetries(2);
  session_->SetLockWait(5);
  auto cursor = OpenCursor();
  Seek(*cursor, "A");
  // A read without the lock flag succeeds although the record is locked elsewhere. The fetch with
  // the flag, the modify and the delete each ask for the record lock themselves and fail.
  std::vector<uint8_t> buffer = Current(*cursor);
  EXPECT_EQ(ErrorOf([&] { cursor->GetCurrentRecord(buffer.data(), true); }),
            TESSEL_RECLOCKFAILED);
  const int32_t value = 5;
  cursor->PutField(F_VALUE, buffer.data(), &value);
  EXPECT_EQ(ErrorOf([&] { cursor->ModifyRecord(buffer.data()); }), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteRecord(Current(*cursor).data()); }),
            TESSEL_RECLOCKFAILED);
  Seek(*cursor, "B");
  std::vector<uint8_t> other = Current(*cursor, true);
  cursor->PutField(F_VALUE, other.data(), &value);
  cursor->ModifyRecord(other.data());  // another record is free
  release.Signal();
  ASSERT_EQ(WaitChild(child), 0);
  std::vector<TRow> rows = Rows(*cursor);
  EXPECT_EQ(rows[0], Row(1));
  EXPECT_EQ(rows[1].Value, 5);
}

// --- Write failures ---------------------------------------------------------------

TEST_F(RecordEditingTest, AWriteFailureAtAnyWriteLeavesNoLockAndASoundOrFlaggedTable) {
  enum TOp { opAppend, opModify, opDelete };
  for (const TOp op : {opAppend, opModify, opDelete}) {
    for (uint32_t nth = 1;; ++nth) {
      const std::string name = "W" + std::to_string(op) + "_" + std::to_string(nth);
      MakeTable(name);
      {
        auto setup = OpenCursor(*db_, name);
        for (int32_t i = 1; i <= 3; ++i) Append(*setup, Row(i));
      }
      auto cursor = OpenCursor(*db_, name);
      // The modify changes the indexed name and a 1500-byte memo together, so that it has to write
      // record, keys and blob data and offers many points to fail.
      TRow changed = Row(2);
      changed.Name = "Changed";
      changed.Notes = std::string(1500, 'z');
      std::vector<uint8_t> buffer;
      if (op == opAppend) {
        buffer = NewRecord(*cursor, Row(4));
      } else {
        Seek(*cursor, "B");
        buffer = Current(*cursor, true);
        if (op == opModify) PutRow(*cursor, buffer.data(), changed);
      }
      os::TFaultInjectionOS faults;
      uint16_t code = 0;
      bool fired = false;
      {
        // The fault is active for the single operation only. Building the table before and
        // checking it afterwards must not be disturbed, nor may their writes be counted.
        os::TScopedOS installed(faults);
        faults.FailCall(os::opFileWriteAt, nth, EIO);
        code = ErrorOf([&] {
          if (op == opAppend) cursor->AppendRecord(buffer.data());
          if (op == opModify) cursor->ModifyRecord(buffer.data());
          if (op == opDelete) cursor->DeleteRecord(buffer.data());
        });
        fired = faults.CallCount(os::opFileWriteAt) >= nth;
        faults.ClearFaults();
      }
      // No write was left to fail, so the operation must have succeeded. A round that ends with
      // nth at 1 would mean that nothing was written and nothing tested.
      if (!fired) {
        EXPECT_EQ(code, 0) << op << " without a failure";
        EXPECT_GT(nth, 1u) << op << " writes something";
        break;
      }
      SCOPED_TRACE("operation " + std::to_string(op) + ", write " + std::to_string(nth));
      EXPECT_NE(code, 0);
      EXPECT_FALSE(cursor->Table().Locks().WriteLocked());
      EXPECT_FALSE(cursor->Table().Locks().ReadLocked());
      // The table locks must be gone at once. A record lock may remain for a modify or a delete,
      // as it was taken when the edit began and belongs to the edit; CancelRecord gives it back.
      EXPECT_TRUE(cursor->Table().Locks().HeldRecords().IsEmpty() ||
                  (op != opAppend && cursor->LockedRecord() != 0))
          << "only the edit's own lock stays";
      cursor->CancelRecord();
      EXPECT_TRUE(cursor->Table().Locks().HeldRecords().IsEmpty());
      cursor.reset();

      // Another session takes every lock at once. Every record that can be
      // read is the old or the new row whole; the trees are sound or the
      // checker says what is wrong; a damaged header is refused (8961).
      TDataSession otherSession(false);
      // Without retries a lock left behind fails the open or the write lock at once, and as lock
      // errors are not in the list accepted below, the test reports it.
      otherSession.SetLockRetries(0);
      TDataDirectory* otherDb = otherSession.OpenDataDirectory("db", dir_.Path());
      // Covers each outcome: Row(2) before a modify and changed after it, Row(4) for an append
      // that got through. A mix of old and new columns matches none of them.
      const std::vector<TRow> allowed = {Row(1), Row(2), Row(3), Row(4), changed};
      try {
        auto other = OpenCursor(*otherDb, name);
        other->WriteLockTable();
        other->WriteUnlockTable();
        other->SetIndexPos(PHYSICAL_ORDER_POS);
        for (TRow row : Rows(*other)) {
          // A memo whose chain did not reach the disk is refused when read.
          const bool memoRefused = row.Notes.rfind("<error", 0) == 0;
          const bool whole = std::any_of(allowed.begin(), allowed.end(), [&](TRow candidate) {
            // The candidate is a copy, so taking over the error text in its notes leaves the
            // allowed rows intact. The other columns still have to match.
            if (memoRefused) candidate.Notes = row.Notes;
            return candidate == row;
          });
          EXPECT_TRUE(whole) << row;
        }
        // The result of the check is ignored on purpose. It is enough that the checker gets
        // through the damaged index or raises one of the errors listed below.
        TOwnReadLock lock(other->Table());
        (void)CheckIndexFile(other->Table().IndexFile());
      } catch (const ETesselEngineError& e) {
        EXPECT_TRUE(e.ErrorCode == TESSEL_HEADERCORRUPT || e.ErrorCode == TESSEL_FILECORRUPT ||
                    e.ErrorCode == TESSEL_INDEXCORRUPT || e.ErrorCode == TESSEL_MEMOCORRUPT ||
                    e.ErrorCode == TESSEL_KEYORRECDELETED)
            << e.Message();
      }
    }
  }
}

}  // namespace
}  // namespace tessel::testing
