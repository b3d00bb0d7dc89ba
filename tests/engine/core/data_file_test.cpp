/*
 * Checks the table file both byte by byte and by behaviour: the tests build small tables through
 * the fixture, close them so that the file is complete, then read or alter raw bytes at fixed
 * offsets and open the table again. The header takes 127 bytes and each field definition 768, with
 * the records behind them, so a three-field table starts its records at byte 2431. Later tests
 * patch counters, free-chain links and sizes to see which damage the open refuses, which
 * CheckHeader reports and which a record read catches. Records fetched successfully are handed
 * back with PutRecord before the table closes.
 */
#include "engine/core/table/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/table/data_table.h"
#include "engine/support/compression.h"
#include "platform/framework/bcd.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::AppendRecords;
using testing::Definition;
using testing::ErrorOf;
using testing::Field;
using testing::FillSmall;
using testing::ReadFileBytes;
using testing::SmallDefinition;
using testing::WriteFileBytes;

uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Writes a length byte and then the characters, without a terminator. The length must fit one byte
// and the text its slot. Bytes after the text are left alone, so in the zero-filled image they
// also check that the file's padding is zero.
void PutShort(uint8_t* at, const std::string& text) {
  at[0] = static_cast<uint8_t>(text.size());
  std::memcpy(at + 1, text.data(), text.size());
}

class DataFileTest : public testing::TTableTest {};

// The expected file is built from plain numbers instead of the engine's own structures, so a moved
// or resized member shows up even when the engine's reading and writing agree with each other.
TEST_F(DataFileTest, HeaderAndDefinitionsMatchTheirByteLayout) {
  TTableDefinition d = Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                   Field(2, "Name", dtString, 20), Field(3, "Price", dtBCD, 0, 0, 2)});
  d.UserMajorVersion = 2;
  d.UserMinorVersion = 7;
  d.Description = "Parts list";
  d.Fields[1].Required = 1;
  d.Fields[1].CharCase = fcUpperCase;
  d.Fields[1].DefaultValue = "abc";
  d.Fields[2].Description = "Unit price";
  d.Fields[2].MinValue = "0";
  d.Fields[2].MaxValue = "1000.5";
  Close(&Create("Parts", d));

  std::string expected(127 + 3 * 768, '\0');
  uint8_t* p = Bytes(expected);
  StoreLe32(p + 0, 1);  // the stamp of the one header write so far
  StoreLe32(p + 4, 512);
  p[8] = 5;
  StoreLe32(p + 13, 1);
  // Record size: 9 leading bytes, which include the four of the auto-increment field, then Name
  // with 1 flag byte and 21 stored bytes, then Price with 1 and 34. The sum is 66, and the offsets
  // 9 and 31 in the field table come from the same addition.
  StoreLe16(p + 21, 9 + 22 + 35);
  StoreLe16(p + 23, 3);
  PutShort(p + 35, "Parts list");
  StoreLe16(p + 107, 2);
  StoreLe16(p + 109, 7);
  p[111] = 1;  // written while the header was marked changed
  StoreLe64(p + 116, 33000);
  struct TExpectedField {
    uint16_t number;
    const char* name;
    uint8_t type, subType, size, decimals, physical;
    uint16_t offset;
    uint8_t required, charCase;
    const char *description, *minimum, *maximum, *defaultValue;
  };
  const TExpectedField fields[] = {
      {1, "Id", 6, 29, 0, 0, 4, 5, 0, 0, "", "", "", ""},
      {2, "Name", 1, 0, 20, 0, 21, 9, 1, 2, "", "", "", "abc"},
      {3, "Price", 8, 0, 0, 2, 34, 31, 0, 0, "Unit price", "0", "1000.5", ""},
  };
  for (int i = 0; i < 3; ++i) {
    // Definition i starts at 127 + 768 * i, so Price, the third, begins at byte 1663.
    uint8_t* q = p + 127 + 768 * i;
    const TExpectedField& f = fields[i];
    StoreLe16(q + 0, f.number);
    PutShort(q + 2, f.name);
    PutShort(q + 33, f.description);
    q[84] = f.type;
    q[85] = f.subType;
    q[86] = f.size;
    q[87] = f.decimals;
    q[88] = f.physical;
    // The decimals are stored on both sides of the physical size; Price has 2 in both places.
    q[89] = f.decimals;
    StoreLe16(q + 90, f.offset);
    q[92] = f.required;
    q[93] = f.charCase;
    PutShort(q + 94, f.minimum);
    PutShort(q + 145, f.maximum);
    PutShort(q + 196, f.defaultValue);
  }

  std::string actual = ReadFileBytes(DataPath("Parts"));
  ASSERT_EQ(actual.size(), expected.size());
  // The eight bytes at 27 hold a time that differs from run to run. They are checked for being set
  // and then zeroed to match the expected image.
  EXPECT_NE(LoadLeDouble(Bytes(actual) + 27), 0.0) << "last updated is set";
  std::memset(Bytes(actual) + 27, 0, 8);
  // Comparing one byte at a time puts the first differing offset into the failure message. The
  // sizes were asserted equal before, so the index is valid in both strings.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(actual[i]), static_cast<uint8_t>(expected[i])) << "byte " << i;
  }

  TDataTable* table = Open("Parts");
  EXPECT_NO_THROW(table->CheckHeader());
  EXPECT_EQ(table->GetDescription(), "Parts list");
  EXPECT_EQ(table->GetVersionNum(), "3.00");
  // The lookup ignores case and surrounding blanks, so this finds Price as number 3.
  EXPECT_EQ(table->GetFieldNumber(" price "), 3);
  TFieldDefinition field{};
  ASSERT_TRUE(table->GetFieldDefinitionByNumber(2, field));
  EXPECT_EQ(field.FieldName.Str(), "Name");
  EXPECT_EQ(+field.Position, 2);
  EXPECT_FALSE(table->GetFieldDefinitionByName("Missing", field));
  Close(table);
}

// Appends one record holding a value for each case, compares its raw bytes once the table is
// closed, then reads the values back through a reopened table. Only the string, blob and boolean
// rows have a stored form that differs from the value put in.
TEST_F(DataFileTest, EveryTypeHasItsStoredForm) {
  TBcd bcd{};
  TFormatSettings settings;
  ASSERT_TRUE(TryStrToBcd("12.34", bcd, settings));
  auto le32 = [](uint32_t v) { std::string s(4, '\0'); StoreLe32(s.data(), v); return s; };
  auto le64 = [](uint64_t v) { std::string s(8, '\0'); StoreLe64(s.data(), v); return s; };
  auto dbl = [](double v) { std::string s(8, '\0'); StoreLeDouble(s.data(), v); return s; };
  struct TCase {
    TFieldDefinition field;
    std::string value;   // what is stored, in the value's own form
    std::string stored;  // the value bytes in the record
  };
  // The string loses its trailing blanks and is filled up with zeros, the 4-byte blob value is
  // followed by four zero bytes, and the boolean 5 becomes 1. Literals that contain a zero byte
  // are given an explicit length, because the string would otherwise end there.
  const std::vector<TCase> cases = {
      {Field(1, "S", dtString, 5), std::string("ab  \0\0", 6), std::string("ab\0\0\0\0", 6)},
      {Field(2, "D", dtDate), le32(730000), le32(730000)},
      {Field(3, "B", dtBlob, 0, stMemo), le32(7), le32(7) + le32(0)},
      {Field(4, "L", dtBoolean), std::string("\x05\x00", 2), std::string("\x01\x00", 2)},
      {Field(5, "I16", dtSmallInt), std::string("\xFE\xFF", 2), std::string("\xFE\xFF", 2)},
      {Field(6, "I32", dtInteger), le32(static_cast<uint32_t>(-100000)), le32(static_cast<uint32_t>(-100000))},
      {Field(7, "F", dtFloat), dbl(1.5), dbl(1.5)},
      {Field(8, "M", dtFloat, 0, stMoney), dbl(2.25), dbl(2.25)},
      {Field(9, "N", dtBCD, 0, 0, 2), std::string(reinterpret_cast<char*>(&bcd), 34),
       std::string(reinterpret_cast<char*>(&bcd), 34)},
      {Field(10, "Y", dtBytes, 3), "\x01\x02\x03", "\x01\x02\x03"},
      {Field(11, "T", dtTime), le32(3600000), le32(3600000)},
      {Field(12, "TS", dtTimeStamp), dbl(63e12), dbl(63e12)},
      {Field(13, "W", dtWord), "\xFF\xFF", "\xFF\xFF"},
      {Field(14, "U", DATA_TYPE_UINT32), le32(0xDEADBEEF), le32(0xDEADBEEF)},
      {Field(15, "X", DATA_TYPE_EXTENDED), "0123456789", "0123456789"},
      {Field(16, "V", dtVarBytes, 4), "\x09\x08\x07\x06", "\x09\x08\x07\x06"},
      {Field(17, "L64", dtLargeInt), le64(static_cast<uint64_t>(-5)), le64(static_cast<uint64_t>(-5))},
  };
  std::vector<TFieldDefinition> fields = {Field(18, "A", dtInteger, 0, stAutoInc),
                                          Field(19, "Null", dtInteger)};
  for (const TCase& c : cases) fields.push_back(c.field);
  TDataTable& table = Create("Forms", Definition(fields));
  // Two fields come ahead of the cases, so case i sits at index i + 2 but at position i + 3, as
  // positions count from 1.
  const size_t first = 2;
  AppendRecords(table, 1, [&](uint8_t* image, int32_t) {
    for (size_t i = 0; i < cases.size(); ++i) {
      TFieldDefinition f{};
      table.GetFieldDefinitionByPos(static_cast<int32_t>(first + i + 1), f);
      PutFieldValue(image, f, cases[i].value.data(), false, 0, 0);
    }
  });
  // The record offset and the definitions with their computed offsets are fetched while the table
  // is still open, because the raw checks after Close depend on them.
  const int64_t h = table.DataFile().GetFirstRecordOffset();
  std::vector<TFieldDefinition> stored(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    table.GetFieldDefinitionByPos(static_cast<int32_t>(i + 1), stored[i]);
  }
  Close(&table);

  const std::string file = ReadFileBytes(DataPath("Forms"));
  const std::string record = file.substr(h);
  ASSERT_EQ(record.size(), static_cast<size_t>(ComputeRecordSize(stored.data(), stored.size())));
  EXPECT_EQ(record.substr(0, 9), std::string("\x00\x01\x00\x00\x00\x01\x00\x00\x00", 9))
      << "active, record 1, identifier 1 (also the auto-increment value)";
  EXPECT_EQ(+stored[0].Offset, 5);
  // A null field keeps its place in the record. The append callback put nothing here, so the flag
  // byte and the four value bytes are all zero.
  EXPECT_EQ(record.substr(stored[1].Offset, 5), std::string(5, '\0')) << "null integer";
  for (size_t i = 0; i < cases.size(); ++i) {
    const TFieldDefinition& f = stored[first + i];
    // A filled field is a flag byte of 1 followed by PhysicalSize bytes, hence the extra 1 in the
    // length.
    EXPECT_EQ(record.substr(f.Offset, 1 + f.PhysicalSize), "\x01" + cases[i].stored)
        << f.FieldName.Str();
  }

  // And back from the file.
  TDataTable* reopened = Open("Forms");
  TRecord* r = nullptr;
  ASSERT_TRUE(reopened->GetRecord(nullptr, 1, false, false, READ_FORWARD, r));
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string value(GetFieldValueSize(stored[first + i]), '\0');
    EXPECT_FALSE(GetFieldValue(r->GetRecordBufferPtr(), stored[first + i], value.data()));
    // The value can be shorter than its stored form, so the stored bytes are cut to the value's
    // size before comparing.
    EXPECT_EQ(value, cases[i].stored.substr(0, value.size())) << stored[first + i].FieldName.Str();
  }
  reopened->PutRecord(r);
  Close(reopened);
}

// Searches the raw file for texts that were put into the table, none of which may appear as
// written, and then checks that reopening gives the texts and the record values back.
TEST_F(DataFileTest, EncryptedTablesScrambleDefinitionsRecordsAndStrings) {
  TTableDefinition d = SmallDefinition();
  d.Encrypted = true;
  d.Password = "secret";
  d.Description = "Hidden things";
  TDataTable& table = Create("Secret", d);
  AppendRecords(table, 3, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
  Close(&table);

  const std::string file = ReadFileBytes(DataPath("Secret"));
  // Byte 86 is the encrypted flag. The password follows as a length byte at 87, here 6, and then
  // its characters.
  EXPECT_EQ(file[86], 1);
  EXPECT_EQ(file[87], 6) << "length bytes stay plain";
  EXPECT_EQ(file.find("secret"), std::string::npos);
  EXPECT_EQ(file.find("Hidden"), std::string::npos);
  EXPECT_EQ(file.find("Name"), std::string::npos);
  EXPECT_EQ(file.find("R2"), std::string::npos);

  TDataTable* reopened = Open("Secret");
  EXPECT_NO_THROW(reopened->CheckHeader());
  EXPECT_EQ(reopened->GetPassword(), "secret");
  EXPECT_EQ(reopened->GetDescription(), "Hidden things");
  for (int32_t n = 1; n <= 3; ++n) {
    TRecord* r = nullptr;
    ASSERT_TRUE(reopened->GetRecord(nullptr, n, true, false, READ_FORWARD, r));
    EXPECT_EQ(testing::SmallValue(*reopened, *r), n);
    reopened->PutRecord(r);
  }
  Close(reopened);
}

// Tries each limit at its largest accepted value and one above. Code 0 stands for success, and the
// outcome has to agree in three places: the error code, the returned table pointer and the
// existence of the table on disk.
TEST_F(DataFileTest, CreationLimits) {
  struct TCase {
    const char* what;
    std::vector<TFieldDefinition> fields;
    uint16_t code;
  };
  auto blobs = [](int n) {
    std::vector<TFieldDefinition> f;
    for (int i = 1; i <= n; ++i) f.push_back(Field(i, "B" + std::to_string(i), dtBlob));
    return f;
  };
  // 260 strings of 250 take 260 x 252 bytes; a bytes field of n then gives
  // a record of 9 + 65520 + n + 1 bytes.
  auto wide = [](uint8_t last) {
    std::vector<TFieldDefinition> f;
    for (int i = 1; i <= 260; ++i) f.push_back(Field(i, "S" + std::to_string(i), dtString, 250));
    f.push_back(Field(261, "Last", dtBytes, last));
    return f;
  };
  const std::vector<TCase> cases = {
      {"128 blob fields", blobs(128), 0},
      {"129 blob fields", blobs(129), TESSEL_BLOBLIMIT},
      {"record of 65535 bytes", wide(5), 0},
      {"record of 65536 bytes", wide(6), TESSEL_RECTOOBIG},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string name = "Limit" + std::to_string(++n);
    TDataTable* table = nullptr;
    const uint16_t code = ErrorOf([&] {
      (void)db_->CreateDataTable(name, false, false, Definition(c.fields), table);
    });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(table != nullptr, c.code == 0) << c.what;
    if (table != nullptr) Close(table);
    EXPECT_EQ(db_->DataTableExists(name, false), c.code == 0) << c.what << ": files made";
  }
}

// The two counters hold the last identifier given out, for records at byte 17 and for blobs at
// byte 112. From 2147483646 the next is 2147483647, after which counting restarts at 1, so neither
// zero nor a negative identifier is produced by the overflow.
TEST_F(DataFileTest, IdentifiersWrapAfterTheLargest) {
  TDataTable& table = Create("Ids", SmallDefinition());
  Close(&table);
  struct TCase {
    size_t offset;
    std::function<int32_t(TDataTable&)> next;
  };
  const std::vector<TCase> cases = {
      {17, [](TDataTable& t) { return t.GetNextFreeRecordID(); }},
      {112, [](TDataTable& t) { return t.GetNextFreeBlobSignature(); }},
  };
  for (const TCase& c : cases) {
    std::string file = ReadFileBytes(DataPath("Ids"));
    StoreLe32(Bytes(file) + c.offset, 2147483646);
    WriteFileBytes(DataPath("Ids"), file);
    TDataTable* t = Open("Ids");
    EXPECT_EQ(c.next(*t), 2147483647);
    EXPECT_EQ(c.next(*t), 1);
    EXPECT_EQ(c.next(*t), 2);
    Close(t);
    EXPECT_EQ(LoadLe32(ReadFileBytes(DataPath("Ids")).data() + c.offset), 2u)
        << "the header is marked changed and written on close";
  }
}

// Deletes records 3 and 7 of ten and watches which numbers come next. With a primary index the
// last deleted is reused first: 7, then 3 through its link, then 11 at the end. Without one, new
// records go to 11, 12 and 13.
TEST_F(DataFileTest, DeletedRecordsAreReusedOnlyWithAPrimaryIndex) {
  for (const bool primary : {true, false}) {
    const std::string name = primary ? "WithKey" : "NoKey";
    TDataTable& table = Create(name, SmallDefinition());
    AppendRecords(table, 10, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    table.SetHasPrimaryIndex(primary);
    for (const int32_t n : {3, 7}) {
      TRecord* r = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, r));
      table.SetNextFreeRecord(r);
      EXPECT_TRUE(r->GetIsDeleted());
      table.PutRecord(r);
    }
    EXPECT_EQ(table.DataFile().GetFirstFreeRecord(), 7);
    TRecord* seven = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, 7, false, false, READ_FORWARD, seven));
    // With a key, record 7 links to 3, the earlier head. Without one it gets no link, although the
    // header names 7 in both cases.
    EXPECT_EQ(seven->GetNextFreeRecord(), primary ? 3 : 0);
    table.PutRecord(seven);

    const std::vector<int32_t> expected = primary ? std::vector<int32_t>{7, 3, 11}
                                                  : std::vector<int32_t>{11, 12, 13};
    for (const int32_t number : expected) {
      // Asking for the number does not use it up: the GetNextFreeRecord call that follows has to
      // return the same one.
      EXPECT_EQ(table.GetNextFreeRecordNumber(), number) << name;
      TRecord* r = nullptr;
      ASSERT_TRUE(table.GetNextFreeRecord(nullptr, r));
      EXPECT_EQ(r->RecordNumber(), number) << name;
      r->Initialize(true);
      r->SetChanged(true);
      table.PutRecord(r);
    }
    EXPECT_EQ(table.DataFile().GetFirstFreeRecord(), 0);
    EXPECT_EQ(table.GetNextRecordNumber(), primary ? 12 : 14);
    Close(&table);
  }
}

// Writes free chains by hand into copies of a good five-record file and tries to take three
// records from each. A broken chain has to stop with an error before an active record is handed
// out.
TEST_F(DataFileTest, ADamagedFreeChainNeverHandsOutAnActiveRecord) {
  TDataTable& created = Create("Chain", SmallDefinition());
  AppendRecords(created, 5, [&](uint8_t* image, int32_t n) { FillSmall(created, image, n); });
  created.SetHasPrimaryIndex(true);
  Close(&created);
  const std::string pristine = ReadFileBytes(DataPath("Chain"));
  const size_t h = 127 + 3 * 768;

  struct TLink {
    int32_t record;
    int32_t next;  // the record is made free with this link
  };
  struct TCase {
    const char* what;
    int32_t head;
    std::vector<TLink> free;
    std::vector<int32_t> taken;  // the numbers handed out before the error
    uint16_t code;
  };
  // A link out of range or to the record itself is refused before that record is handed out, so
  // nothing is taken. A link to the active record 4 is noticed one step later: 3 is handed out,
  // and the error comes when 4 is due. In the loop 3 and 4 are taken, and the third attempt meets
  // 3 again, which is active by then.
  const std::vector<TCase> cases = {
      {"intact chain", 3, {{3, 4}, {4, 0}}, {3, 4, 6}, 0},
      {"head names an active record", 2, {}, {}, TESSEL_HEADERCORRUPT},
      {"head beyond the table", 9, {}, {}, TESSEL_HEADERCORRUPT},
      {"record linked to itself", 3, {{3, 3}}, {}, TESSEL_HEADERCORRUPT},
      {"link to an active record", 3, {{3, 4}}, {3}, TESSEL_HEADERCORRUPT},
      {"link beyond the table", 3, {{3, 9}}, {}, TESSEL_HEADERCORRUPT},
      {"negative link", 3, {{3, -2}}, {}, TESSEL_HEADERCORRUPT},
      {"two records linked in a loop", 3, {{3, 4}, {4, 3}}, {3, 4}, TESSEL_HEADERCORRUPT},
  };
  for (const TCase& c : cases) {
    std::string file = pristine;
    StoreLe32(Bytes(file) + 9, static_cast<uint32_t>(c.head));
    for (const TLink& link : c.free) {
      // Records are 26 bytes and numbered from 1, so record 4 starts 78 bytes after the first. A
      // free record has 1 in its first byte and its link where an active record keeps its own
      // number.
      uint8_t* record = Bytes(file) + h + (link.record - 1) * 26;
      record[0] = 1;
      StoreLe32(record + 1, static_cast<uint32_t>(link.next));
    }
    WriteFileBytes(DataPath("Chain"), file);
    TDataTable* t = Open("Chain");
    std::vector<int32_t> taken;
    const uint16_t code = ErrorOf([&] {
      for (size_t i = 0; i < 3; ++i) {
        TRecord* r = nullptr;
        ASSERT_TRUE(t->GetNextFreeRecord(nullptr, r));
        taken.push_back(r->RecordNumber());
        // This makes the record active again. The loop case relies on it, since that is how the
        // second visit to record 3 is recognised.
        r->Initialize(true);
        r->SetChanged(true);
        t->PutRecord(r);
      }
    });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(taken, c.taken) << c.what;
    // Records 1, 2 and 5 are active in every case and hold values equal to their numbers, so one
    // that had been handed out and initialised would show a different value or a changed mark.
    for (const int32_t active : {1, 2, 5}) {
      TRecord* r = nullptr;
      ASSERT_TRUE(t->GetRecord(nullptr, active, false, false, READ_FORWARD, r));
      EXPECT_EQ(testing::SmallValue(*t, *r), active) << c.what << ": never handed out";
      EXPECT_FALSE(r->Changed()) << c.what;
      t->PutRecord(r);
    }
    t->FreeBuffers(false, true);
    Close(t);
  }
}

// Reads outside the existing records have to fail without touching the header, and appends have to
// stop once the table is full. The second half patches only the next record number, so no huge
// file is needed.
TEST_F(DataFileTest, RecordNumbersOutsideTheTableAndFullTables) {
  TDataTable& small = Create("Small", SmallDefinition());
  AppendRecords(small, 2, [&](uint8_t* image, int32_t n) { FillSmall(small, image, n); });
  // 3 is the next record number: a read of it (a damaged index entry one
  // past the end) must not append.
  for (const int32_t bad : {0, -1, 3, 4, 2147483647}) {
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorOf([&] { small.GetRecord(nullptr, bad, true, false, READ_FORWARD, r); }),
              TESSEL_FILECORRUPT)
        << bad;
    EXPECT_EQ(small.GetNextRecordNumber(), 3) << bad;
    EXPECT_FALSE(small.DataFile().HeaderChanged()) << bad;
  }
  Close(&small);
  EXPECT_EQ(ReadFileBytes(DataPath("Small")).size(), 127 + 3 * 768 + 2 * 26u);
  Close(&Create("Tiny", Definition({Field(1, "Id", dtInteger, 0, stAutoInc)})));

  struct TCase {
    const char* table;
    // Tiny is stopped by the number itself: 200000000 is the last one allowed. Small is stopped by
    // file size: record 153846060 ends at 26 * 153846060 + 2431 = 3999999991 bytes, while
    // 153846100 would end at 4000001031, so its limit lies between the two.
    int32_t next;
    uint16_t code;
  };
  // Tiny records take 9 bytes, Small ones 26 behind a 2431-byte head.
  const std::vector<TCase> cases = {
      {"Tiny", 200000000, 0},
      {"Tiny", 200000001, TESSEL_TABLEFULL},
      {"Small", 153846060, 0},
      {"Small", 153846100, TESSEL_TABLEFULL},
  };
  for (const TCase& c : cases) {
    std::string file = ReadFileBytes(DataPath(c.table));
    StoreLe32(Bytes(file) + 13, static_cast<uint32_t>(c.next));
    WriteFileBytes(DataPath(c.table), file);
    TDataTable* t = Open(c.table);
    TRecord* r = nullptr;
    // When AppendRecord fails, the error leaves the lambda before PutRecord, so no missing record
    // is handed back.
    EXPECT_EQ(ErrorOf([&] {
                t->AppendRecord(r);
                t->PutRecord(r);
              }),
              c.code)
        << c.table << " " << c.next;
    if (c.code == 0) {
      EXPECT_EQ(t->GetNextRecordNumber(), c.next + 1);
    }
    t->FreeBuffers(false, true);  // nothing of this reaches the file
    Close(t);
  }
}

// Damaged files: each case starts from the same five-record table.
class DataFileDamageTest : public testing::TTableTest {
 protected:
  void SetUp() override {
    TDataTable& table = Create("T", SmallDefinition());
    AppendRecords(table, 5, [&](uint8_t* image, int32_t n) { FillSmall(table, image, n); });
    Close(&table);
    pristine_ = ReadFileBytes(DataPath("T"));
  }
  std::string pristine_;
};

// Separates damage by where it is caught. The open refuses a file whose version, length or counts
// make it unusable, while disagreements among otherwise loadable members wait for CheckHeader. A
// failed open ends the case, so the second code then has no effect.
TEST_F(DataFileDamageTest, DamageIsReportedNeverCrashes) {
  const size_t h = 127 + 3 * 768;
  struct TCase {
    const char* what;
    std::function<void(std::string&)> damage;
    uint16_t atOpen;
    uint16_t atCheck;
  };
  // These build damage functions. Offset and value are captured by copy, because the parameters
  // are gone by the time a case runs.
  auto set16 = [](size_t at, uint16_t v) { return [=](std::string& f) { StoreLe16(Bytes(f) + at, v); }; };
  auto set32 = [](size_t at, uint32_t v) { return [=](std::string& f) { StoreLe32(Bytes(f) + at, v); }; };
  // Five records make the next record number 6, so 7 disagrees with the file. Forty fields would
  // need 127 + 40 * 768 = 30847 bytes, but the file has 2431 + 5 * 26 = 2561, so that count fails
  // at open although it is below 1024.
  const std::vector<TCase> cases = {
      {"intact", [](std::string&) {}, 0, 0},
      {"size not a whole number of records", [](std::string& f) { f += 'x'; }, 0, TESSEL_HEADERCORRUPT},
      // An append that died before its header: the record is not counted.
      {"a whole record beyond the count", [](std::string& f) { f.append(LoadLe16(Bytes(f) + 21), '\0'); }, 0, 0},
      {"first free record beyond the count", [](std::string& f) {
         f.append(LoadLe16(Bytes(f) + 21), '\0');
         StoreLe32(Bytes(f) + 9, 6);
       }, 0, TESSEL_HEADERCORRUPT},
      {"wrong next record number", set32(13, 7), 0, TESSEL_HEADERCORRUPT},
      {"first free record beyond the records", set32(9, 6), 0, TESSEL_HEADERCORRUPT},
      {"record size disagrees with the fields", set16(21, 27), 0, TESSEL_HEADERCORRUPT},
      {"field with a bad offset", set16(127 + 768 + 90, 10), 0, TESSEL_HEADERCORRUPT},
      {"field number not its position", set16(127 + 2 * 768, 9), 0, TESSEL_HEADERCORRUPT},
      {"field type 0", [](std::string& f) { f[127 + 768 + 84] = 0; }, 0, TESSEL_HEADERCORRUPT},
      {"field name length byte above 30",
       [](std::string& f) {
         f[127 + 768 + 2] = 31;
         std::memset(Bytes(f) + 127 + 768 + 3, 'N', 30);
       },
       0, TESSEL_HEADERCORRUPT},
      {"records cut off", [&](std::string& f) { f.resize(h + 2 * 26); }, 0, TESSEL_HEADERCORRUPT},
      {"older version", [](std::string& f) { f[8] = 4; }, TESSEL_OLDVERSION, 0},
      {"too short for its header", [](std::string& f) { f.resize(100); }, TESSEL_HEADERCORRUPT, 0},
      {"empty", [](std::string& f) { f.clear(); }, TESSEL_HEADERCORRUPT, 0},
      {"field count over 1024", set16(23, 1025), TESSEL_HEADERCORRUPT, 0},
      {"more fields than the file holds", set16(23, 40), TESSEL_HEADERCORRUPT, 0},
      {"record size below 9", set16(21, 0), TESSEL_HEADERCORRUPT, 0},
  };
  for (const TCase& c : cases) {
    std::string file = pristine_;
    c.damage(file);
    WriteFileBytes(DataPath("T"), file);
    TDataTable* table = nullptr;
    const uint16_t open = ErrorOf([&] {
      (void)db_->OpenDataTable("T", table, true, true, false, false, false, false, false);
    });
    EXPECT_EQ(open, c.atOpen) << c.what;
    if (open != 0) {
      EXPECT_EQ(table, nullptr);
      EXPECT_TRUE(db_->Tables().empty()) << c.what << ": a failed open leaves no table behind";
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { table->CheckHeader(); }), c.atCheck) << c.what;
    Close(table);
  }
}

// Opening succeeds even though records are missing. Record 3 begins at byte 2483 and would end at
// 2509, but the file stops at 2496; record 5 would start beyond the end altogether.
TEST_F(DataFileDamageTest, ReadsStayWithinTheFile) {
  // The header promises five records; the file holds two and a half.
  std::string file = pristine_;
  file.resize(127 + 3 * 768 + 2 * 26 + 13);
  WriteFileBytes(DataPath("T"), file);
  TDataTable* table = Open("T");
  for (const int32_t n : {1, 2}) {
    TRecord* r = nullptr;
    ASSERT_TRUE(table->GetRecord(nullptr, n, true, false, READ_FORWARD, r));
    EXPECT_EQ(testing::SmallValue(*table, *r), n);
    table->PutRecord(r);
  }
  for (const int32_t n : {3, 5}) {
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorOf([&] { table->GetRecord(nullptr, n, true, false, READ_FORWARD, r); }),
              TESSEL_FILECORRUPT)
        << n;
  }
  Close(table);
}

TEST_F(DataFileDamageTest, RandomHeaderDamageGivesEngineErrorsOnly) {
  // A fixed seed gives the same damage on each run, and the traces name the seed and round, so a
  // failure can be repeated.
  const uint32_t seed = 20261218;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const size_t head = 127 + 3 * 768;
  for (int round = 0; round < 300; ++round) {
    std::string file = pristine_;
    const int hits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < hits; ++i) {
      // Mostly the fixed header, where the counts and sizes live.
      const size_t at = random() % 2 == 0 ? random() % 127 : random() % head;
      file[at] = static_cast<char>(random());
    }
    // About one round in eight also cuts the file to a random shorter length, possibly to nothing.
    if (random() % 8 == 0) file.resize(random() % file.size());
    WriteFileBytes(DataPath("T"), file);
    SCOPED_TRACE("round " + std::to_string(round));
    // Every step ends in an engine error (anything else escapes and fails
    // the test) or gives what the file holds where its header says.
    TDataTable* table = nullptr;
    if (ErrorOf([&] {
          (void)db_->OpenDataTable("T", table, true, true, false, false, false, false, false);
        }) != 0) {
      EXPECT_EQ(table, nullptr);
      continue;
    }
    ASSERT_NE(table, nullptr);
    const uint16_t check = ErrorOf([&] { table->CheckHeader(); });
    const int64_t first = table->DataFile().GetFirstRecordOffset();
    const size_t size = table->GetRecordSize();
    int32_t read = 0;
    // A damaged count can promise a vast number of records, so no more than 50 are tried.
    const int32_t last = std::min(table->GetPhysicalRecordsUsed(), 50);
    for (int32_t n = 1; n <= last; ++n) {
      TRecord* r = nullptr;
      bool fetched = false;
      if (ErrorOf([&] { fetched = table->GetRecord(nullptr, n, true, false, READ_FORWARD, r); }) !=
          0) {
        continue;
      }
      ASSERT_TRUE(fetched);
      // The position follows from the offset and record size the engine loaded, so the read has to
      // be consistent even with a damaged size.
      const size_t at = static_cast<size_t>(first) + (n - 1) * size;
      ASSERT_LE(at + size, file.size()) << "record " << n << " read from beyond the file";
      std::string expected = file.substr(at, size);
      if (table->GetEncrypted()) {
        // Damage can set the encrypted flag on a plain table. The engine then decrypts what it
        // reads, so the expected bytes need the same treatment, and before the next step, which
        // tests the first byte in its decrypted form.
        const TScrambleKey key = ScrambleKeySettings().DataKey;
        DecryptBuffer(expected.data(), static_cast<uint32_t>(size), key.A, key.B);
      }
      // An active record in the buffer carries the number it was fetched by, whatever the file
      // holds there, so the expected bytes get that number. A record with another first byte is
      // compared as it stands.
      if (expected[0] == 0) StoreLe32(Bytes(expected) + 1, static_cast<uint32_t>(n));
      EXPECT_EQ(std::memcmp(r->GetRecordBufferPtr(), expected.data(), size), 0) << "record " << n;
      table->PutRecord(r);
      ++read;
    }
    if (check == 0) {
      EXPECT_EQ(read, table->GetPhysicalRecordsUsed()) << "a header that passes reads every record";
    }
    table->FreeBuffers(false, false);
    Close(table);
  }
}

}  // namespace
}  // namespace tessel
