/*
 * Checks what ValidateTableDefinition accepts, refuses and changes, and how field values then move
 * in and out of a record image. The error tests start from a definition that passes, break one
 * thing per case and compare the raised error's code and names. The layout and value tests need a
 * validated definition, because validation trims names, clears sizes that don't apply and assigns
 * the offsets that PutFieldValue and GetFieldValue work with. One test goes further and creates
 * real tables through the TTableTest fixture, then closes and reopens them to read back the
 * full-text definition.
 */
#include "engine/core/table/table_definition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/table/data_table.h"
#include "engine/core/text/text_index.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::Definition;
using testing::ErrorOf;
using testing::Field;

// The starting point that the cases spoil. The cases address fields by position, so the order
// matters: Fields[1] is Name, Fields[2] is Price and Fields[3] is When.
TTableDefinition Valid() {
  return Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 20),
                     Field(3, "Price", dtBCD, 0, 0, 2), Field(4, "When", dtDate)});
}

TEST(TableDefinitionTest, EachRuleRaisesItsErrorWithTheFieldName) {
  // One broken rule: the lambda spoils a fresh definition, and code and field are what the error
  // must carry. The field is empty where the fault belongs to the table as a whole, and also for
  // the blank name, which is trimmed to nothing.
  struct TCase {
    const char* what;
    std::function<void(TTableDefinition&)> change;
    uint16_t code;
    const char* field;
  };
  // Some cases show more than their label. " name " on the fourth field clashes with "Name" on the
  // second, so names are compared without outer blanks and without regard to case. The 33 indexes
  // added by resize have had nothing set in them, yet the answer is the index limit, so their
  // number is checked before their contents.
  const std::vector<TCase> cases = {
      {"encrypted without password", [](auto& d) { d.Encrypted = true; d.Password = "  "; },
       TESSEL_INVALIDPASSWORD, ""},
      {"password of 16", [](auto& d) { d.Encrypted = true; d.Password = std::string(16, 'p'); },
       TESSEL_INVALIDPASSWORD, ""},
      {"unknown language", [](auto& d) { d.LanguageID = 0x7FFF; }, TESSEL_CANNOTLOADLDDRV, ""},
      {"1025 fields",
       [](auto& d) {
         d.Fields.clear();
         // Names F1 to F1025 and numbers 1 to 1025 are distinct and the type is valid, so no rule
         // about a single field or about duplicates can answer in place of the limit.
         for (uint16_t i = 1; i <= 1025; ++i) d.Fields.push_back(Field(i, "F" + std::to_string(i), dtInteger));
       },
       TESSEL_FLDLIMIT, ""},
      {"33 secondary indexes", [](auto& d) { d.SecondaryIndexes.resize(33); }, TESSEL_INDEXLIMIT, ""},
      {"blob block of 63", [](auto& d) { d.BlobBlockSize = 63; }, TESSEL_BLOBLIMIT, ""},
      {"name starts with a digit", [](auto& d) { d.Fields[1].FieldName = "2Name"; },
       TESSEL_INVALIDFIELDNAME, "2Name"},
      {"blank name", [](auto& d) { d.Fields[1].FieldName = "   "; }, TESSEL_INVALIDFIELDNAME, ""},
      // A duplicate is reported at the first of the two fields.
      {"same name in other case", [](auto& d) { d.Fields[3].FieldName = " name "; },
       TESSEL_INVALIDFIELDNAME, "Name"},
      {"same number", [](auto& d) { d.Fields[3].FieldNumber = 2; }, TESSEL_INVALIDFLDTYPE, "Name"},
      {"type 0", [](auto& d) { d.Fields[3].DataType = dtNone; }, TESSEL_INVALIDFLDTYPE, "When"},
      {"string of 0", [](auto& d) { d.Fields[1].Size = 0; }, TESSEL_INVALIDFLDTYPE, "Name"},
      {"string of 251", [](auto& d) { d.Fields[1].Size = 251; }, TESSEL_INVALIDFLDTYPE, "Name"},
      {"bad date default", [](auto& d) { d.Fields[3].DefaultValue = "2005-02-30"; },
       TESSEL_INVALIDVCHKSTRUCT, "When"},
      {"bad BCD maximum", [](auto& d) { d.Fields[2].MaxValue = "1,5"; }, TESSEL_INVALIDVCHKSTRUCT,
       "Price"},
      {"computed field", [](auto& d) { d.Fields[3].Computed = 1; }, TESSEL_INVALIDFLDTYPE, "When"},
  };
  for (const TCase& c : cases) {
    // A fresh copy per case, because the change spoils it and the validation writes into it as
    // well; a shared one would carry faults from case to case.
    TTableDefinition d = Valid();
    c.change(d);
    try {
      // The directory and the table name have no files behind them here; they come back in the
      // error as ErrorDatabase and ErrorTable, which the checks below compare.
      ValidateTableDefinition(d, "/db/", "T");
      // Reached only when nothing was raised. ADD_FAILURE records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << c.what;
      EXPECT_EQ(e.ErrorTable, "T") << c.what;
      EXPECT_EQ(e.ErrorDatabase, "/db/") << c.what;
      EXPECT_EQ(e.ErrorField, c.field) << c.what;
    }
  }
}

// Two faults at once show which check comes first. Callers see only one error per validation, so
// moving a check changes the code they get for such definitions.
TEST(TableDefinitionTest, ChecksRunInTheirOrder) {
  // Both the password and a field are wrong: the password is checked first.
  TTableDefinition d = Valid();
  d.Encrypted = true;
  d.Fields[1].FieldName = "1x";
  EXPECT_EQ(ErrorOf([&] { ValidateTableDefinition(d, "", "T"); }), TESSEL_INVALIDPASSWORD);
  // A bad name and a bad type in one field: the name wins.
  d = Valid();
  // A leading underscore is refused just like a leading digit. With the type spoiled in the same
  // field, TESSEL_INVALIDFLDTYPE would mean that types are looked at before names.
  d.Fields[3].FieldName = "_x";
  d.Fields[3].DataType = dtNone;
  EXPECT_EQ(ErrorOf([&] { ValidateTableDefinition(d, "", "T"); }), TESSEL_INVALIDFIELDNAME);
}

// Fields for index checks: key fields of 252 + 252 + 18 = 522 bytes, an
// integer and a blob.
TIndexDescription Index(const std::string& name, std::vector<uint16_t> fields) {
  TIndexDescription index;
  index.Name = name;
  index.Fields = std::move(fields);
  return index;
}

// Field 5 is used by no index here, so cases can add it or spoil it freely. Widest sits at the
// limit: a string of 250 takes 252 key bytes and one of 16 takes 18, so fields 2, 3 and 4 make
// 522. It is also unique and fully compressed, which must not get in the way.
TTableDefinition IndexedDefinition() {
  TTableDefinition d =
      Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "A", dtString, 250),
                  Field(3, "B", dtString, 250), Field(4, "C", dtString, 16),
                  Field(5, "N", dtInteger), Field(6, "Memo", dtBlob, 0, stMemo)});
  d.PrimaryIndex.Fields = {1};
  d.SecondaryIndexes = {Index("ByA", {2}), Index("Widest", {2, 3, 4})};
  d.SecondaryIndexes[1].Unique = true;
  d.SecondaryIndexes[1].Compression = icFull;
  return d;
}

TEST(TableDefinitionTest, IndexesRaiseTheErrorsOfTheIndexFile) {
  TTableDefinition valid = IndexedDefinition();
  // The unchanged definition has to pass first; otherwise the errors below could come from the
  // common setup and not from the change of the case.
  ValidateTableDefinition(valid, "", "T");  // 522 bytes of key fields pass
  struct TCase {
    const char* what;
    std::function<void(TTableDefinition&)> change;
    uint16_t code;
    const char* index;
    // For a key field that doesn't exist there is no name to report, so the number itself is given
    // as text, as in "9".
    const char* field;
  };
  // The changes are chosen so that one rule answers. Seventeen times field 5 is only 17 * 5 = 85
  // key bytes, so the number of fields is what fails. Fields 2 to 5 are just four, but 522 + 5 =
  // 527 bytes is too wide. The primary and the full-text index have no name of their own in the
  // definition and are reported as "Primary" and "Sys Text".
  const std::vector<TCase> cases = {
      {"no primary fields, none allowed",
       [](auto& d) { d.PrimaryIndex.Fields.clear(); d.AllowEmptyPrimary = false; },
       TESSEL_INVALIDKEY, "Primary", ""},
      {"17 primary fields", [](auto& d) { d.PrimaryIndex.Fields.assign(17, 5); },
       TESSEL_INDEXLIMIT, "Primary", ""},
      {"primary on a blob", [](auto& d) { d.PrimaryIndex.Fields = {6}; }, TESSEL_SEARCHCOLREQD,
       "Primary", "Memo"},
      {"primary of 527 bytes", [](auto& d) { d.PrimaryIndex.Fields = {2, 3, 4, 5}; },
       TESSEL_INVALIDKEY, "Primary", ""},
      {"31st secondary",
       [](auto& d) {
         d.SecondaryIndexes.clear();
         // The names I1 to I31 differ and the key is a plain integer, so only the count can fail.
         // The error must name I31, the first index past the limit, and not the table in general.
         for (int i = 1; i <= 31; ++i) d.SecondaryIndexes.push_back(Index("I" + std::to_string(i), {5}));
       },
       TESSEL_INDEXLIMIT, "I31", ""},
      {"17 key fields", [](auto& d) { d.SecondaryIndexes[0].Fields.assign(17, 5); },
       TESSEL_INDEXLIMIT, "ByA", ""},
      {"blank name", [](auto& d) { d.SecondaryIndexes[0].Name = "  "; }, TESSEL_INDEXNAMEREQUIRED,
       "", ""},
      {"name starts with a digit", [](auto& d) { d.SecondaryIndexes[0].Name = "1A"; },
       TESSEL_INVALIDINDEXNAME, "1A", ""},
      {"name of 31", [](auto& d) { d.SecondaryIndexes[0].Name = std::string(31, 'x'); },
       TESSEL_INVALIDINDEXNAME, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", ""},
      // A duplicate is reported at the second of the two indexes.
      {"same name in other case", [](auto& d) { d.SecondaryIndexes[1].Name = " bya "; },
       TESSEL_INDEXEXISTS, "bya", ""},
      {"compression 4",
       [](auto& d) { d.SecondaryIndexes[1].Compression = static_cast<TIndexCompression>(4); },
       TESSEL_INVALIDIDXDESC, "Widest", ""},
      {"missing field", [](auto& d) { d.SecondaryIndexes[0].Fields = {2, 9}; },
       TESSEL_SEARCHCOLREQD, "ByA", "9"},
      {"no key fields", [](auto& d) { d.SecondaryIndexes[0].Fields.clear(); }, TESSEL_INVALIDKEY,
       "ByA", ""},
      {"523 bytes", [](auto& d) { d.SecondaryIndexes[1].Fields = {2, 3, 4, 5}; },
       TESSEL_INVALIDKEY, "Widest", ""},
      {"17 full-text fields", [](auto& d) { d.TextIndex.Fields.assign(17, 2); },
       TESSEL_INDEXLIMIT, "Sys Text", ""},
      {"full-text field missing", [](auto& d) { d.TextIndex.Fields = {2, 9}; },
       TESSEL_SEARCHCOLREQD, "Sys Text", "9"},
  };
  for (const TCase& c : cases) {
    TTableDefinition d = IndexedDefinition();
    c.change(d);
    try {
      ValidateTableDefinition(d, "/db/", "T");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << c.what;
      EXPECT_EQ(e.ErrorTable, "T") << c.what;
      // The index name is reported trimmed but in the caller's letters: " bya " comes back as
      // "bya", not as the "ByA" it clashes with.
      EXPECT_EQ(e.ErrorIndex, c.index) << c.what;
      EXPECT_EQ(e.ErrorField, c.field) << c.what;
    }
  }
  // The indexes are checked after the fields, whose sizes they use.
  TTableDefinition d = IndexedDefinition();
  d.SecondaryIndexes[0].Name = "1A";
  // Fields[4] is field 5, which is in none of the indexes. Its bad type still wins over the bad
  // index name, so the fields are checked completely before the first index is looked at.
  d.Fields[4].DataType = dtNone;
  EXPECT_EQ(ErrorOf([&] { ValidateTableDefinition(d, "", "T"); }), TESSEL_INVALIDFLDTYPE);
}

// Adds nothing to TTableTest; it gives these tests a suite name of their own while each still gets
// a fresh directory and session.
class TableCreationTest : public testing::TTableTest {};

TEST_F(TableCreationTest, TheFullTextDefinitionIsStoredWithTheNewTable) {
  struct TCase {
    const char* what;
    std::function<void(TTextIndexDescription&)> describe;
    std::vector<uint16_t> fields;
    std::vector<std::string> stopWords;  // as read back
    // Whether the space characters read back equal the built-in set; false only for the case that
    // supplies its own.
    bool defaultSets;
  };
  // The order {6, 2} must survive as given, so the fields of the full-text index are not sorted.
  const std::vector<TCase> cases = {
      {"none", [](auto&) {}, {}, {}, true},
      {"fields only", [](auto& t) { t.Fields = {6, 2}; }, {6, 2}, {}, true},
      {"fields and parameters",
       [](auto& t) {
         t.Fields = {2};
         t.HasStopWords = true;
         // Three words go in and two come back: "Beta" repeats "beta" in another case, and the
         // rest is returned in sorted order.
         t.StopWords = {"beta", "alpha", "Beta"};
         t.SpaceChars = StringToCharSet(" ;");
       },
       {2},
       {"alpha", "beta"},
       false},
  };
  int n = 0;
  for (const TCase& c : cases) {
    TTableDefinition d = IndexedDefinition();
    c.describe(d.TextIndex);
    // All cases share one database directory, so each needs its own table name: T1, T2, T3.
    const std::string name = "T" + std::to_string(++n);
    // Create hands the table out open and in use, so it is closed before the same name is opened
    // again for reading back.
    Close(&Create(name, d));
    TDataTable* table = Open(name);
    const TIndexDefinition slot = table->IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    // KeyFields is a fixed array of which only the first KeyFieldCount entries count; the vector
    // is built from that part. With no full-text fields the slot must show zero of them.
    EXPECT_EQ(std::vector<uint16_t>(slot.KeyFields, slot.KeyFields + slot.KeyFieldCount), c.fields)
        << c.what;
    TTextIndexParams params;
    TIndexFileTextParams(table->IndexFile(), nullptr, "db", name).ReadTextIndexParams(params);
    if (c.stopWords.empty()) {
      EXPECT_EQ(params.StopWords().Count(), 22) << c.what << ": the default stop words";
    } else {
      // An ASSERT, because the loop below reads the list by position and must not run past its
      // end.
      ASSERT_EQ(params.StopWords().Count(), static_cast<int>(c.stopWords.size())) << c.what;
      for (size_t i = 0; i < c.stopWords.size(); ++i) {
        EXPECT_EQ(params.StopWords()[static_cast<int>(i)], c.stopWords[i]) << c.what;
      }
    }
    EXPECT_EQ(params.SpaceChars == GetDefaultTextIndexSpaceChars(), c.defaultSets) << c.what;
    EXPECT_TRUE(params.IncludeChars == GetDefaultTextIndexIncludeChars())
        << c.what << ": an empty set keeps the default";
    EXPECT_TRUE(CheckIndexFile(table->IndexFile()).Ok()) << c.what;
    Close(table);
  }
}

// Validation is also the step that lays out the record. Field data starts at byte 9 and each field
// takes its physical size plus one byte: 5 for the integer, 252 for the string, 35 for the BCD and
// 3 for the Boolean. That gives the offsets 9, 14, 266 and 301 and a record of 304 bytes. The
// auto-increment field takes no room in this row.
TEST(TableDefinitionTest, UpdatesTheFieldsInPlace) {
  TTableDefinition d = Definition({Field(1, "  Padded ", dtInteger, 7, 0, 3),
                                   Field(2, "Id", dtInteger, 0, stAutoInc),
                                   Field(3, "Text", dtString, 250), Field(4, "Amount", dtBCD, 9, 0, 4),
                                   Field(5, "Flag", dtBoolean)});
  ValidateTableDefinition(d, "", "T");
  const auto& f = d.Fields;
  EXPECT_EQ(f[0].FieldName.Str(), "Padded");
  EXPECT_EQ(f[0].Size, 0) << "declared size only for strings and bytes";
  EXPECT_EQ(f[0].Decimals, 0) << "decimals only for BCD";
  // The unary plus yields a temporary copy, so EXPECT_EQ doesn't bind a reference to the member
  // itself.
  EXPECT_EQ(+f[0].Offset, 9);
  EXPECT_EQ(+f[1].Offset, RECORD_ID_OFFSET) << "auto-increment is the record identifier";
  EXPECT_EQ(f[2].PhysicalSize, 251);
  EXPECT_EQ(+f[2].Offset, 9 + 5);
  EXPECT_EQ(+f[3].Offset, 9 + 5 + 252) << "a 250-character string takes 252 bytes";
  EXPECT_EQ(f[3].PhysicalSize, 34);
  EXPECT_EQ(f[3].PhysicalDecimals, 4);
  EXPECT_EQ(+f[4].Offset, 9 + 5 + 252 + 35);
  EXPECT_EQ(ComputeRecordSize(f.data(), f.size()), 9 + 5 + 252 + 35 + 3);

  TTableDefinition autoIncOnly = Definition({Field(1, "Id", dtInteger, 0, stAutoInc)});
  ValidateTableDefinition(autoIncOnly, "", "T");
  // With the identifier kept in the leading 9 bytes, a table of only an auto-increment field has
  // no field data after them.
  EXPECT_EQ(ComputeRecordSize(autoIncOnly.Fields.data(), 1), 9);
}

TEST(TableDefinitionTest, ValueTextsByType) {
  struct TCase {
    uint8_t type;
    const char* text;
    bool valid;
  };
  // The integer rows sit on the edges of their types: -32768 fits dtSmallInt and 32768 doesn't.
  // CURRENT_TIME is refused for a date but accepted for a time stamp, which also takes a time
  // without a date. Keywords may be in lower case.
  const std::vector<TCase> cases = {
      {dtString, "anything at all", true},  {dtDate, "current_date", true},
      {dtDate, "2005-03-07", true},         {dtDate, "CURRENT_TIME", false},
      {dtTime, "13:05:09.5", true},         {dtTime, "25:00", false},
      {dtTimeStamp, "CURRENT_TIME", true},  {dtTimeStamp, "10:00", true},
      {dtTimeStamp, "2005-02-28 10:00", true}, {dtBoolean, "true", true},
      {dtBoolean, "yes", false},            {dtFloat, "1.5", true},
      {dtFloat, "x", false},                {dtBCD, "-12.345", true},
      {dtSmallInt, "-32768", true},         {dtSmallInt, "32768", false},
      {dtWord, "65535", true},              {dtWord, "-1", false},
      {dtInteger, "+2147483647", true},     {dtInteger, "2147483648", false},
      {dtLargeInt, "-9223372036854775808", true}, {dtLargeInt, "1e3", false},
      {dtBytes, "whatever", true},
  };
  for (const TCase& c : cases) {
    // Built with size 0 and not validated, so the type alone separates the cases.
    TFieldDefinition field = Field(1, "F", c.type);
    // The type is a uint8_t, which a stream would print as a character; the cast shows the number.
    EXPECT_EQ(VerifyValueText(field, c.text), c.valid) << int(c.type) << " '" << c.text << "'";
  }
}

TEST(TableDefinitionTest, StoresAndReadsValues) {
  TTableDefinition d = Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                   Field(2, "Name", dtString, 6), Field(3, "Upper", dtString, 4),
                                   Field(4, "Memo", dtBlob, 0, stMemo), Field(5, "Flag", dtBoolean),
                                   Field(6, "Count", dtInteger)});
  d.Fields[2].CharCase = fcUpperCase;
  ValidateTableDefinition(d, "", "T");
  const auto& f = d.Fields;
  // Filled with 0xEE so that a flag, terminator or zero that the store fails to write shows up.
  // The size and offsets exist only after the validation above.
  std::vector<uint8_t> image(ComputeRecordSize(f.data(), f.size()), 0xEE);

  // Blanks only: stored empty, and the field stays null.
  PutFieldValue(image.data(), f[1], "      ", false, 0, 0);
  EXPECT_EQ(image[f[1].Offset], 0);
  // Reading up to the first zero byte works only if the terminator was written; otherwise the 0xEE
  // filling would follow.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[f[1].Offset + 1])), "");
  // Trailing blanks go, the case is applied, the text is cut to its size.
  PutFieldValue(image.data(), f[1], "ab  ", false, 0, 0);
  EXPECT_EQ(image[f[1].Offset], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[f[1].Offset + 1])), "ab");
  PutFieldValue(image.data(), f[2], "wxyz", false, 0, 0);
  // Four characters fill the field completely, so the comparison takes five bytes to include the
  // terminator behind them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[f[2].Offset + 1]), 5), std::string("WXYZ\0", 5));

  // Blob handles: positive has a value, 0 none, a negative one the opposite
  // of the caller's flag.
  const std::vector<std::pair<int32_t, bool>> blobs = {{5, false}, {0, false}, {-1, true}};
  for (const auto& [handle, flag] : blobs) {
    uint8_t bytes[4];
    StoreLe32(bytes, static_cast<uint32_t>(handle));
    PutFieldValue(image.data(), f[3], bytes, false, 0, 0, flag);
    EXPECT_EQ(image[f[3].Offset], handle > 0 ? 1 : 0) << handle;
  }
  PutBlobSignature(image.data(), f[3], 77);
  EXPECT_EQ(GetBlobSignature(image.data(), f[3]), 77);
  // The signature lies behind the flag byte and the four bytes of the handle, hence offset 1 + 4 =
  // 5.
  EXPECT_EQ(LoadLe32(&image[f[3].Offset + 5]), 77u);

  const uint16_t five = 5;
  PutFieldValue(image.data(), f[4], &five, false, 0, 0);
  // The caller passes 16 bits, and the value is stored low byte first behind the flag byte.
  EXPECT_EQ(LoadLe16(&image[f[4].Offset + 1]), 1) << "any true value is stored as 1";

  const int32_t id = 4242;
  PutFieldValue(image.data(), f[0], &id, false, 0, 0);
  EXPECT_EQ(GetRecordID(image.data()), 4242);
  PutFieldValue(image.data(), f[0], nullptr, true, 0, 0);
  EXPECT_EQ(GetRecordID(image.data()), 4242) << "null leaves auto-increment alone";
  int32_t read = 0;
  // GetFieldValue returns true for null, so false here means that a value was found.
  EXPECT_FALSE(GetFieldValue(image.data(), f[0], &read));
  EXPECT_EQ(read, 4242);

  const int32_t count = -7;
  PutFieldValue(image.data(), f[5], &count, false, 0, 0);
  EXPECT_FALSE(GetFieldValue(image.data(), f[5], &read));
  EXPECT_EQ(read, -7);
  PutFieldValue(image.data(), f[5], nullptr, true, 0, 0);
  EXPECT_TRUE(GetFieldValue(image.data(), f[5], &read));
  // The variable still held -7 from the read before, so a zero proves that the output is written
  // for null as well.
  EXPECT_EQ(read, 0) << "a null value is zero-filled";
}

}  // namespace
}  // namespace tessel
