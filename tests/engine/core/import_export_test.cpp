// Import and export of delimited text through a cursor: the tokeniser, a
// round trip over every type, the errors that name the line, lines that
// cross the read blocks, and progress.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/maintenance/import_export.h"
#include "engine/core/maintenance/import_parser.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// ---- Tokeniser ---------------------------------------------------------

struct TTokenCase {
  std::string text;
  // Kind and text of each token up to the end of the text.
  std::vector<std::pair<int, std::string>> tokens;
};

// Kind 1 is unquoted text, 3 single-quoted and 4 double-quoted; delimiters and line ends use their
// character code. Inside quotes only a doubled quote of the enclosing kind becomes one, so 'a""b'
// keeps both, while unquoted text folds both kinds. Leading blanks of an unquoted token are
// dropped and trailing ones kept: "  x  " gives "x  ".
TEST(ImportParserTest, TokensAndTheirTexts) {
  const std::vector<TTokenCase> cases = {
      {"a,b", {{1, "a"}, {',', ","}, {1, "b"}}},
      {"  x  ,", {{1, "x  "}, {',', ","}}},
      {"'it''s',\"say \"\"hi\"\"\"", {{3, "it's"}, {',', ","}, {4, "say \"hi\""}}},
      {"'a\"\"b'", {{3, "a\"\"b"}}},
      {"ab''c\"\"d", {{1, "ab'c\"d"}}},
      {"\"x\r\ny\"\r\n", {{4, "x\r\ny"}, {13, "\r"}, {10, "\n"}}},
      {"\"a,b\",", {{4, "a,b"}, {',', ","}}},
      {"''", {{3, ""}}},
  };
  for (const TTokenCase& c : cases) {
    TImportParser parser;
    parser.SetExpression(c.text);
    for (const auto& [kind, text] : c.tokens) {
      ASSERT_EQ(parser.NextToken(), kind) << c.text;
      EXPECT_EQ(parser.TokenAsString(), text) << c.text;
    }
    EXPECT_EQ(parser.NextToken(), TOKEN_END) << c.text;
    EXPECT_EQ(parser.NextToken(), TOKEN_END) << "the end is not consumed: " << c.text;
  }
}

TEST(ImportParserTest, ComparesAndPositions) {
  TImportParser parser;
  // The delimiter must be set before the text is read, since it decides where the unquoted token
  // Name ends and which character forms a token of its own.
  parser.SetDelimiter(';');
  const std::string text = " Name;'NAME'";
  parser.SetExpression(text);
  parser.NextToken();
  // The position is that of the token's first character, counted from 0, so the leading blank
  // makes it 1.
  EXPECT_EQ(parser.GetCurPos(), 1u);
  // Both checks ignore case and differ in the kind of token they accept: CheckTokenSymbol takes
  // the unquoted Name and CheckTokenString the quoted 'NAME', and each refuses the other.
  EXPECT_TRUE(parser.CheckTokenSymbol("name"));
  EXPECT_FALSE(parser.CheckTokenString("name"));
  parser.NextToken();
  EXPECT_TRUE(parser.CheckToken(';'));
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("name"));
  EXPECT_FALSE(parser.CheckTokenSymbol("name"));
}

TEST(ImportParserTest, UnterminatedQuoteRaisesWithTheRestUnlessMoreMayFollow) {
  TImportParser parser;
  parser.SetTableName("T");
  // The parser is told its line number here, and the 7 comes back in the error text below.
  parser.SetLineNumber(7);
  const std::string open = "a,\"open end";
  parser.SetExpression(open);
  // Two calls consume "a" and the comma, so the third starts on the open quote.
  parser.NextToken();
  parser.NextToken();
  try {
    parser.NextToken();
    FAIL() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11300);
    EXPECT_EQ(e.ErrorText, "Missing double quote after 'open end' in import data on line 7");
    EXPECT_EQ(e.ErrorTable, "T");
  }
  // When more text may follow, a token that touches the end cannot be judged yet. An open quote
  // may still close and "unquoted" may still grow, so both give TOKEN_INCOMPLETE instead of an
  // error or a short value. "done," is complete because the comma ends it.
  parser.SetFinal(false);
  const std::string quoted = "'open end";
  const std::string unquoted = "unquoted";
  const std::string done = "done,";
  parser.SetExpression(quoted);
  EXPECT_EQ(parser.NextToken(), TOKEN_INCOMPLETE);
  parser.SetExpression(unquoted);
  EXPECT_EQ(parser.NextToken(), TOKEN_INCOMPLETE);
  parser.SetExpression(done);
  EXPECT_EQ(parser.NextToken(), TOKEN_UNQUOTED);
}

// ---- Through a cursor ----------------------------------------------------

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the line ends as stored, which the byte compares of exported files rely on.
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are on file before an import opens it.
// An earlier file of the same name is replaced, which lets a test reuse one name.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string DATE_FORMAT = "yyyy-mm-dd";
// Minutes are written nn, because mm is the month in the date format.
const std::string TIME_FORMAT = "hh:nn:ss.zzz";

// Fixture for transfers through a cursor. A test creates a table, writes a text file into the test
// directory, imports or exports it through a cursor opened by name, and then checks the records or
// the bytes of the file.
class TImportExportTest : public TTableTest {
 protected:
  // A table of every stored type.
  static TTableDefinition AllTypes() {
    return Definition({Field(1, "S", dtString, 40), Field(2, "D", dtDate),
                       Field(3, "B", dtBoolean), Field(4, "SI", dtSmallInt),
                       Field(5, "I", dtInteger), Field(6, "F", dtFloat),
                       Field(7, "C", dtBCD, 0, 0, 2), Field(8, "Y", dtBytes, 3),
                       Field(9, "T", dtTime), Field(10, "TS", dtTimeStamp),
                       Field(11, "W", dtWord), Field(12, "L", dtLargeInt),
                       Field(13, "M", dtBlob, 0, stMemo)});
  }
  // S string(10), I integer, D date.
  static TTableDefinition Small() {
    return Definition({Field(1, "S", dtString, 10), Field(2, "I", dtInteger), Field(3, "D", dtDate)});
  }

  // The table is closed again at once; the tests reach it by name through Cursor.
  void MakeTable(const std::string& name, const TTableDefinition& definition) {
    Close(&Create(name, definition));
  }

  std::unique_ptr<TDataCursor> Cursor(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  // Every field of the cursor, in order.
  static std::vector<TFieldDefinition> Fields(TDataCursor& cursor) {
    std::vector<TFieldDefinition> fields;
    for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) fields.push_back(cursor.GetFieldDefinition(n));
    return fields;
  }
  // The slots point into the given vector, so it must outlive them and must not grow meanwhile.
  // Import and Export keep the vector in a local variable until the transfer has ended.
  static std::vector<const TFieldDefinition*> Slots(const std::vector<TFieldDefinition>& fields) {
    std::vector<const TFieldDefinition*> slots;
    for (const TFieldDefinition& f : fields) slots.push_back(&f);
    return slots;
  }

  void Import(TDataCursor& cursor, const std::string& file, bool headers = true, char delimiter = ',',
              char decimalSeparator = '.') {
    const std::vector<TFieldDefinition> fields = Fields(cursor);
    const auto slots = Slots(fields);
    // With headers the field count is 0 and the first line of the file names the fields. Without
    // headers the slots give the columns, here each field of the table in its order.
    cursor.ImportTable(file, delimiter, headers ? 0 : static_cast<uint16_t>(slots.size()),
                       slots.data(), DATE_FORMAT, TIME_FORMAT, decimalSeparator, headers);
  }
  void Export(TDataCursor& cursor, const std::string& file, bool headers = true, char delimiter = ',') {
    const std::vector<TFieldDefinition> fields = Fields(cursor);
    const auto slots = Slots(fields);
    // An export needs the field list in either case; the headers flag just decides whether a line
    // of names is written first.
    cursor.ExportTable(file, delimiter, static_cast<uint16_t>(slots.size()), slots.data(),
                       DATE_FORMAT, TIME_FORMAT, '.', headers);
  }

  // Each record as one text per field: "null" or the value's bytes in hex.
  static std::vector<std::vector<std::string>> Contents(TDataCursor& cursor) {
    std::vector<std::vector<std::string>> rows;
    std::vector<uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::vector<std::string> row;
      for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) {
        const TFieldDefinition field = cursor.GetFieldDefinition(n);
        // Blob columns are left out of the rows, so this compare says nothing about them.
        if (field.DataType == dtBlob) continue;
        // The buffer is cleared for each field, so bytes that GetField leaves untouched, such as
        // those behind a short string, read as 00 in both tables.
        uint8_t value[VALUE_BUFFER_SIZE] = {};
        bool isNull = false;
        cursor.GetField(n, record.data(), value, isNull);
        std::string text = isNull ? "null" : "";
        if (!isNull) {
          static const char* hex = "0123456789abcdef";
          // Comparing the stored bytes in hex is exact for each type, with no rounding or
          // formatting in between: the byte 0x2f becomes "2f".
          for (size_t i = 0; i < field.PhysicalSize; ++i) {
            text += hex[value[i] >> 4];
            text += hex[value[i] & 15];
          }
        }
        row.push_back(text);
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string StringField(TDataCursor& cursor, int32_t recordNumber, int32_t field,
                                 bool* isNullOut = nullptr) {
    std::vector<uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    // Record numbers start at 1, and the n-th record is reached by reading n times from the
    // beginning, so the result follows the cursor's current order.
    for (int32_t i = 0; i < recordNumber; ++i) EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    char value[VALUE_BUFFER_SIZE] = {};
    bool isNull = false;
    cursor.GetField(field, record.data(), value, isNull);
    if (isNullOut != nullptr) *isNullOut = isNull;
    return value;
  }

  // The engine error `f` raises; code 0 when none.
  static ETesselEngineError* Failure(const std::function<void()>& f,
                                     std::unique_ptr<ETesselEngineError>& holder) {
    try {
      f();
    } catch (const ETesselEngineError& e) {
      // The copy belongs to the holder, so the returned pointer stays valid after the catch block
      // and for as long as the holder keeps it. Without an engine error the result is nullptr, and
      // other exceptions pass through.
      holder = std::make_unique<ETesselEngineError>(e);
      return holder.get();
    }
    return nullptr;
  }
};

// A hand-written file over every type with quotes of both kinds, delimiters
// and line breaks inside values, blanks around values, an empty string and
// nulls, a blank line and a last line without its line end.
const std::string ALL_TYPES_FILE =
    "S,D,B,SI,I,F,C,Y,T,TS,W,L,M\r\n"
    "\"plain\",2024-02-29,True,-5,123456,1.5,12.34,,13:05:09.005,2024-02-29 13:05:09.005,"
    "65535,-9000000000,\r\n"
    "\"a,b \"\"q\"\" 'x'\",0001-01-01,False,32767,-2147483648,-0.25,-0.01,,00:00:00.000,"
    "9999-12-31 23:59:59.999,0,9223372036854775807,ignored memo\r\n"
    "\"line1\r\nline2\nline3\r\",1999-12-31,,,,,,,,,,,\r\n"
    "\r\n"
    "\"\",,,,,,,,,,,,\r\n"
    "   '  single ''q'' and blanks  '   ,2000-01-01\r\n"
    "unquoted with trailing blanks   ,,,,7\r\n"
    ",,,,,,,,,,,,\r\n"
    "last line,,true";

// The first export is the reference, not the hand-written file, because the import already changes
// details such as trailing blanks and the memo text. What A exports must load into B with the same
// bytes per field and leave B as the same file again.
TEST_F(TImportExportTest, RoundTripOfEveryTypeGivesIdenticalTablesAndFiles) {
  MakeTable("A", AllTypes());
  MakeTable("B", AllTypes());
  WriteFile(dir_.File("in.txt"), ALL_TYPES_FILE);
  auto a = Cursor("A");
  Import(*a, dir_.File("in.txt"));
  // The blank line makes no record, but the line of commas does, and so does the last line without
  // a line end.
  ASSERT_EQ(a->GetRecordCount(), 8);

  EXPECT_EQ(StringField(*a, 1, 1), "plain");
  EXPECT_EQ(StringField(*a, 2, 1), "a,b \"q\" 'x'");
  EXPECT_EQ(StringField(*a, 3, 1), "line1\r\nline2\nline3\r");
  // The table keeps leading blanks; it stores strings without their
  // trailing blanks and an empty string as null.
  EXPECT_EQ(StringField(*a, 5, 1), "  single 'q' and blanks");
  EXPECT_EQ(StringField(*a, 6, 1), "unquoted with trailing blanks");
  bool isNull = false;
  StringField(*a, 7, 1, &isNull);
  EXPECT_TRUE(isNull) << "nothing between delimiters is null";
  // Record 2 carries the text "ignored memo" in this column, so the null shows that the value was
  // dropped and not just absent.
  StringField(*a, 2, 13, &isNull);
  EXPECT_TRUE(isNull) << "a blob column imports as null";

  Export(*a, dir_.File("a.txt"));
  auto b = Cursor("B");
  Import(*b, dir_.File("a.txt"));
  EXPECT_EQ(Contents(*b), Contents(*a));
  Export(*b, dir_.File("b.txt"));
  EXPECT_EQ(ReadFile(dir_.File("b.txt")), ReadFile(dir_.File("a.txt")));

  const std::string exported = ReadFile(dir_.File("a.txt"));
  EXPECT_EQ(exported.substr(0, exported.find("\r\n")), "S,D,B,SI,I,F,C,Y,T,TS,W,L,M");
  // The line comes back as it was written except for the memo, which leaves an empty value after
  // the last comma.
  EXPECT_NE(exported.find("\"a,b \"\"q\"\" 'x'\",0001-01-01,False,32767,-2147483648,-0.25,-0.01,,"
                          "00:00:00.000,9999-12-31 23:59:59.999,0,9223372036854775807,\r\n"),
            std::string::npos)
      << exported;
  EXPECT_NE(exported.find("\r\n,,,,,,,,,,,,\r\n"), std::string::npos) << "a row of nulls";
}

TEST_F(TImportExportTest, OtherDelimiterFormatsAndFieldList) {
  MakeTable("A", Small());
  auto a = Cursor("A");
  // Columns: I, (skipped), D, and a field this table does not have.
  const TFieldDefinition i = a->GetFieldDefinition(2);
  const TFieldDefinition d = a->GetFieldDefinition(3);
  const TFieldDefinition missing = Field(9, "Nope", dtString, 5);
  // The position in the array is the column in the file. A null slot skips the column on import.
  // On export it leaves both the heading and the values empty, while a field unknown to the table
  // keeps its heading and has empty values.
  const TFieldDefinition* slots[] = {&i, nullptr, &d, &missing};
  WriteFile(dir_.File("in.txt"), "5;whatever;31/12/2024;x\r\n6;;01/02/2003;\r\n");
  // The file has no header line, so its first line is already data.
  a->ImportTable(dir_.File("in.txt"), ';', 4, slots, "dd/mm/yyyy", TIME_FORMAT, ',', false);
  ASSERT_EQ(a->GetRecordCount(), 2);
  // Another date format shows that the dates were read as dates: 01/02/2003 in day-first order is
  // 1 February and comes out as 02.01.2003.
  a->ExportTable(dir_.File("out.txt"), '\t', 4, slots, "mm.dd.yyyy", TIME_FORMAT, ',', true);
  EXPECT_EQ(ReadFile(dir_.File("out.txt")),
            "I\t\tD\tNope\r\n5\t\t12.31.2024\t\r\n6\t\t02.01.2003\t\r\n");
}

TEST_F(TImportExportTest, DecimalSeparatorOfFloatAndBcd) {
  MakeTable("A", Definition({Field(1, "F", dtFloat), Field(2, "C", dtBCD, 0, 0, 2)}));
  auto a = Cursor("A");
  WriteFile(dir_.File("in.txt"), "F;C\r\n-1,25;3,5\r\n");
  // The delimiter must differ from the decimal separator, or -1,25 would be split into two values.
  Import(*a, dir_.File("in.txt"), true, ';', ',');
  const std::vector<TFieldDefinition> fields = Fields(*a);
  const auto slots = Slots(fields);
  a->ExportTable(dir_.File("out.txt"), ';', 2, slots.data(), DATE_FORMAT, TIME_FORMAT, ',', false);
  // The numbers return with their comma and without added zeros: 3,5 stays 3,5.
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), "-1,25;3,5\r\n");
}

struct TBadFile {
  std::string name;
  // The content may hold zero bytes. Such cases give the length explicitly, because a string built
  // from a plain literal would end at the first zero.
  std::string bytes;
  uint16_t code;
  std::string text;  // a part of the error's text
  int32_t rowsKept;
};

TEST_F(TImportExportTest, BadFilesStopWithAnErrorNamingTheLineAndKeepTheRowsBefore) {
  const std::string header = "S,I,D\r\n";
  const std::vector<TBadFile> cases = {
      {"bad integer", header + "a,1\r\nb,2\r\nc,xyz\r\n", 11300,
       "Invalid data value in import data on line 4: 'xyz'", 2},
      {"date in another format", header + "a,1,2024-01-02\r\nb,2,02/01/2024\r\n", 11300,
       "Invalid data value in import data on line 3: '02/01/2024'", 1},
      {"more values than fields", header + "a,1\r\nb,2,2024-01-01,extra\r\n", 11300,
       "Invalid number of fields in import data on line 3", 1},
      {"unterminated quote", header + "a\r\n\"never closed,1\r\n", 11300,
       "Missing double quote after 'never closed,1\r\n' in import data on line 3", 1},
      {"carriage return alone", header + "a\rb\r\n", 11300,
       "Missing line feed after carriage return in import data on line 2", 0},
      {"zero byte", header + "a\r\nb" + std::string(1, '\0') + "c\r\n", 11300,
       "Embedded NULL (0x00) found in import data on line 3", 1},
      {"empty header line", "\r\na,1\r\n", 11300, "No fields specified for import data on line 1", 0},
      {"header name of no field", "S,Nope\r\na,1\r\n", 9985, "", 0},
      {"line longer than a block", header + "a\r\n" + std::string(3 << 20, 'x') + "\r\n", 11300,
       "Line longer than 65536 bytes in import data on line 3", 1},
      {"not text", header + std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + std::string(200, '\xff'),
       11300, "Embedded NULL (0x00) found in import data on line 2", 0},
      {"not text from the start", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), 9985, "", 0},
  };
  int tableNumber = 0;
  for (const TBadFile& c : cases) {
    SCOPED_TRACE(c.name);
    // A table of its own for each case keeps the record counts apart and lets the error's table
    // name be checked.
    const std::string table = "E" + std::to_string(++tableNumber);
    MakeTable(table, Small());
    WriteFile(dir_.File("bad.txt"), c.bytes);
    auto cursor = Cursor(table);
    std::unique_ptr<ETesselEngineError> holder;
    const ETesselEngineError* e = Failure([&] { Import(*cursor, dir_.File("bad.txt")); }, holder);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ErrorCode, c.code) << e->what();
    EXPECT_NE(e->ErrorText.find(c.text), std::string::npos) << e->ErrorText;
    EXPECT_EQ(e->ErrorTable, table);
    EXPECT_EQ(cursor->GetRecordCount(), c.rowsKept);
  }
}

TEST_F(TImportExportTest, FieldOfTheBadValueIsNamed) {
  MakeTable("A", Small());
  WriteFile(dir_.File("bad.txt"), "x,notanumber\r\n");
  auto a = Cursor("A");
  std::unique_ptr<ETesselEngineError> holder;
  const ETesselEngineError* e = Failure([&] { Import(*a, dir_.File("bad.txt"), false); }, holder);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ErrorField, "I");
  EXPECT_NE(std::string(e->what()).find("on line 1"), std::string::npos) << e->what();
}

TEST_F(TImportExportTest, NoFieldsAndAMissingFile) {
  MakeTable("A", Small());
  auto a = Cursor("A");
  // The two directions report an empty field list with different codes, 11300 for import and 11301
  // for export.
  EXPECT_EQ(ErrorOf([&] { a->ImportTable(dir_.File("x"), ',', 0, nullptr, "", "", '.', false); }),
            11300);
  EXPECT_EQ(ErrorOf([&] { a->ExportTable(dir_.File("x"), ',', 0, nullptr, "", "", '.', true); }),
            11301);
  // The code for a missing file is left open; the import just has to raise an engine error.
  EXPECT_NE(ErrorOf([&] { Import(*a, dir_.File("does-not-exist.txt")); }), 0);
}

// Values with line breaks inside quotes, across many 64-KiB blocks: every
// line arrives whole, and a bad value far into the file is named by its
// file line.
TEST_F(TImportExportTest, LinesCrossingBlocksAndLineNumbersCountBreaksInsideValues) {
  MakeTable("A", Small());
  std::string bytes = "S,I\r\n";
  const int32_t rows = 9000;
  // Each record takes two lines of the file because of the break inside its quotes. The remainder
  // keeps the string at 6 characters or fewer, which fits the field of 10.
  for (int32_t r = 1; r <= rows; ++r) bytes += "\"r\r\n" + std::to_string(r % 1000) + "\"," + std::to_string(r) + "\r\n";
  // The test means nothing unless the file covers several blocks. The 9000 rows give about 133000
  // bytes, just above two blocks of 64 KiB, so fewer rows would fail here.
  ASSERT_GT(bytes.size(), 2 * TRANSFER_BLOCK_SIZE);
  WriteFile(dir_.File("in.txt"), bytes);
  auto a = Cursor("A");
  Import(*a, dir_.File("in.txt"));
  ASSERT_EQ(a->GetRecordCount(), rows);
  std::vector<uint8_t> record(a->GetRecordBufferSize());
  a->SetToBegin();
  // The records must come back in file order with both values intact; a line cut or joined wrongly
  // at a block end would show as a wrong string or number.
  for (int32_t r = 1; r <= rows; ++r) {
    ASSERT_EQ(a->GetNextRecord(record.data()), 0);
    char s[VALUE_BUFFER_SIZE] = {};
    int32_t i = 0;
    bool isNull = false;
    a->GetField(1, record.data(), s, isNull);
    a->GetField(2, record.data(), &i, isNull);
    ASSERT_EQ(std::string(s), "r\r\n" + std::to_string(r % 1000));
    ASSERT_EQ(i, r);
  }

  MakeTable("B", Small());
  bytes += "\"bad\r\nrow\",oops\r\n";
  WriteFile(dir_.File("in.txt"), bytes);
  auto b = Cursor("B");
  std::unique_ptr<ETesselEngineError> holder;
  const ETesselEngineError* e = Failure([&] { Import(*b, dir_.File("in.txt")); }, holder);
  ASSERT_NE(e, nullptr);
  // The row starts on line 2 + 2 * rows; its bad value is on the next.
  EXPECT_NE(e->ErrorText.find("on line " + std::to_string(3 + 2 * rows)), std::string::npos)
      << e->ErrorText;
  // The good rows before the error stay in the table, even those from earlier blocks.
  EXPECT_EQ(b->GetRecordCount(), rows);
}

TEST_F(TImportExportTest, BareLineFeedsEndLinesAndBlankLinesAreSkipped) {
  MakeTable("A", Small());
  WriteFile(dir_.File("in.txt"), "S,I\n\na,1\n\n\r\nb,2\nc\n");
  auto a = Cursor("A");
  Import(*a, dir_.File("in.txt"));
  EXPECT_EQ(a->GetRecordCount(), 3);
}

TEST_F(TImportExportTest, ExportOfAnEmptyCursorWritesNothing) {
  MakeTable("A", Small());
  auto a = Cursor("A");
  // The old contents show that the export empties an existing file. Without them a file that was
  // never written would also read as an empty string.
  WriteFile(dir_.File("out.txt"), "old contents");
  // Headers are asked for here, yet a cursor without records writes no header line either.
  Export(*a, dir_.File("out.txt"));
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), "");
}

TEST_F(TImportExportTest, ProgressRisesByStepsToOneHundred) {
  MakeTable("A", Small());
  std::string bytes = "S,I\r\n";
  // The 40000 lines of 8 bytes make 320000 bytes, enough for several blocks and so for more than
  // one report.
  for (int32_t r = 0; r < 40000; ++r) bytes += "name,1\r\n";
  WriteFile(dir_.File("in.txt"), bytes);
  auto a = Cursor("A");
  std::vector<int32_t> seen;
  // The function captures nothing; the list reaches it through the owner pointer given along with
  // it.
  const auto record = [](void* owner, TDataCursor&, int32_t percent) {
    static_cast<std::vector<int32_t>*>(owner)->push_back(percent);
    return true;
  };
  // The import has to run first, because it fills the table that the export then reads.
  for (const bool import : {true, false}) {
    // Both directions report into the same list, so it is emptied first; otherwise the export
    // would start after the import's 100 and seem to fall.
    seen.clear();
    if (import) {
      a->SetImportProgressCallback(&seen, record);
      Import(*a, dir_.File("in.txt"));
    } else {
      a->SetExportProgressCallback(&seen, record);
      Export(*a, dir_.File("out.txt"));
    }
    ASSERT_GE(seen.size(), 2u) << import;
    EXPECT_EQ(seen.back(), 100);
    // Two reports are at least 5 apart, and this also holds for the closing 100: a report of 96
    // just before it would fail.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1] + 5) << import;
  }
}

}  // namespace
}  // namespace tessel::testing
