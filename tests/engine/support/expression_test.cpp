// Expression typing and evaluation: parsed as a filter is, verified against a
// small fixed row of columns, evaluated, and the result read back as text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "engine/support/language.h"
#include "engine/support/like_match.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"

namespace tessel {
namespace {

// One column of the fixture row and its value (nullptr text: NULL).
struct TColumn {
  // Resolve compares this name without regard to case. "Last Name" holds a blank, so the tests
  // reach it through a quoted text, which a filter may read as a column.
  const char* name;
  uint8_t type;
  uint8_t subType;
  // Bytes of the stored value. For strings this counts the closing zero, so 31 leaves room for 30
  // characters. The memo has 0 because its text has no fixed size, and FieldValue treats it apart
  // for that reason.
  int32_t size;
  uint8_t scale;
  // FieldValue copies this text into a buffer of VALUE_BUFFER_SIZE bytes without checking its
  // length, so it must be shorter than that, closing zero included. It must also convert to the
  // column's type at the column's scale and size.
  const char* value;  // fixed text of the value, read with ConvertExpression
};

// Values chosen so that each case below can name its operands.
const std::vector<TColumn>& Columns() {
  // The position in this list plus one is the field number that Resolve hands out and FieldValue
  // turns back into an index. The column "Smith" holds its own name on purpose: it makes 'Name' =
  // 'Smith' a comparison in which both texts name a column. No column is called "Jones", so that
  // text stays a constant.
  static const std::vector<TColumn> columns = {
      {"Name", dtString, stNone, 31, 0, "Smith"},
      {"City", dtString, stNone, 21, 0, nullptr},
      {"Last Name", dtString, stNone, 31, 0, "Jones"},
      {"Amount", dtFloat, stMoney, 8, 0, "2.5"},
      {"Qty", dtInteger, stNone, 4, 0, "2"},
      {"Small", dtSmallInt, stNone, 2, 0, "-3"},
      {"W", dtWord, stNone, 2, 0, "65535"},
      {"Big", dtLargeInt, stNone, 8, 0, "4000000000"},
      {"Price", dtBCD, stNone, 34, 2, "12.5"},
      {"Born", dtDate, stNone, 4, 0, "2005-03-07"},
      {"Alarm", dtTime, stNone, 4, 0, "23:59:59"},
      {"At", dtTimeStamp, stNone, 8, 0, "2005-03-07 10:30"},
      {"Active", dtBoolean, stNone, 2, 0, "True"},
      {"Unknown", dtBoolean, stNone, 2, 0, nullptr},
      {"Nothing", dtInteger, stNone, 4, 0, nullptr},
      {"Note", dtBlob, stMemo, 0, 0, "memo text"},
      {"Raw", dtBytes, stNone, 4, 0, "ABCD"},
      {"Smith", dtString, stNone, 11, 0, "Smith"},
  };
  return columns;
}

// Column lookup passed to VerifyExpressionToken. It fills the token with the number and the typing
// of the column, on which verification builds the result types. Only FieldName is looked at, so a
// table name written before the column plays no part. A false return ends in the "Invalid column
// name" error that TypeErrorsCarryTheirMessages expects.
bool Resolve(void*, TExpToken& node) {
  const auto& columns = Columns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (strcasecmp(columns[i].name, node.FieldName.c_str()) != 0) continue;
    // Numbers start at 1. FieldValue subtracts the 1 again, so the two must change together.
    node.FieldNumber = static_cast<uint16_t>(i + 1);
    node.DataType = columns[i].type;
    node.SubType = columns[i].subType;
    node.Scale = columns[i].scale;
    node.SetDataSize(columns[i].size);
    return true;
  }
  return false;
}

// Value lookup passed to EvaluateExpressionToken; it writes the current value of the column into
// the token. The token must have been through Resolve first, because the field number is used as
// an index without a check.
void FieldValue(void*, const uint8_t*, TExpToken& node) {
  const TColumn& column = Columns()[node.FieldNumber - 1];
  // A NULL column leaves through SetExpNull and skips the conversion, which would otherwise read
  // from a null text pointer.
  if (column.value == nullptr) {
    SetExpNull(node);
    return;
  }
  // The memo's declared size is 0, so the fixed-size copy at the end would move no bytes.
  // SetExpString stores the text itself.
  if (column.type == dtBlob) {
    SetExpString(node, column.value);
    return;
  }
  // The buffer starts as zeros because the copy takes the characters without the closing zero; the
  // byte after them ends the string.
  uint8_t buffer[VALUE_BUFFER_SIZE] = {};
  std::memcpy(buffer, column.value, std::strlen(column.value));
  // The conversion works in place: the text goes in as a string of up to 251 bytes and the same
  // buffer holds the column's binary form afterwards. ASSERT_TRUE returns from the function on
  // failure, which is allowed only because this callback returns void.
  ASSERT_TRUE(ConvertExpression(dtString, 251, 0, buffer, column.scale, column.size, column.type))
      << column.name;
  // Just the column's own size is copied: 4 bytes for an integer, 31 for Name.
  std::memcpy(node.ValueData(), buffer, static_cast<size_t>(column.size));
  // Copying bytes does not touch the flag, so it has to be cleared here for the value to count.
  node.IsNull = false;
}

// Parses without verifying: columns are still bare names and no types are worked out. Tests that
// need other verification flags than Prepare uses start from here.
TExpTokenPtr Parse(const std::string& text) {
  TExpressionParser parser;
  // These three settings end up in errors: ErrorOf checks the code and the table name, and the
  // context gives the closing words "in filter expression" of the messages.
  parser.ErrorCode = TESSEL_INVALIDFILTER;
  parser.ErrorTableName = "T";
  parser.Context = "filter expression";
  parser.SetExpression(text);
  // The parser works on a current token, so the first one has to be read before ParseExpression1
  // is called.
  parser.NextToken();
  return parser.ParseExpression1(pmAllowExtPredicates);
}

// Parsed and verified as a filter: string literals may name columns, lone
// Booleans are wrapped.
TExpTokenPtr Prepare(const std::string& text) {
  TExpTokenPtr root = Parse(text);
  // Verification changes the tree in place: it resolves columns through Resolve, works out types
  // and may insert nodes. It is given the same error code, table name and context as the parser,
  // so ErrorOf can check a failure without knowing which of the two steps raised it.
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "DB", "T", true, true, Resolve, nullptr, nullptr,
                        root.get(), "filter expression");
  return root;
}

// "<type> <value>", or "NULL".
std::string Eval(const std::string& text) {
  TExpTokenPtr root = Prepare(text);
  // The null third pointer means there is no table for full-text functions to search. Columns get
  // their values from FieldValue during this call.
  TExpTokenPtr result = EvaluateExpressionToken(root.get(), nullptr, nullptr, 0, 0, FieldValue);
  EXPECT_EQ(result->NodeClass, enCONST);
  // The type is dropped for NULL, so an expected "NULL" says nothing about the type of the result.
  // TypingOfResults checks types without evaluating.
  if (result->IsNull) return "NULL";
  return std::string(GetDataTypeName(result->DataType, result->SubType)) + " " +
         ExpressionValueToText(*result);
}

// The text of the error a preparation raises, or "" when it raises none.
std::string ErrorOf(const std::string& text) {
  // Engine errors alone are caught here; another kind of exception leaves the function and fails
  // the calling test.
  try {
    Prepare(text);
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTable, "T");
    return e.ErrorText;
  }
  // No expected message is empty, so an expression that is wrongly accepted shows up as a mismatch
  // in the caller.
  return "";
}

struct TCase {
  const char* expression;
  const char* expected;
};

void ExpectCases(const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    // The try block sits inside the loop so that an expression that raises is reported with its
    // own text and the remaining cases still run.
    try {
      EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    } catch (const ETesselEngineError& e) {
      ADD_FAILURE() << c.expression << ": " << e.Message();
    }
  }
}

// A NULL literal and a NULL column behave differently under "<>". NULL <> 5 asks whether 5 has a
// value and is true, while Qty <> Nothing compares a value with a NULL column and is false. Two
// NULLs count as equal, so "=" and ">=" are true for them and ">" is false.
TEST(ExpressionTest, ComparisonsAndNulls) {
  // Operands of different types are brought to a common one before comparing. At > Born is true
  // because the date counts as midnight of 2005-03-07 and At is 10:30 that day. Big > 2147483647
  // and Small < W would fail if the operands were cut to 32 signed or 16 bits. String order is by
  // case-sensitive text.
  ExpectCases({
      {"NULL = NULL", "boolean True"},
      {"NULL <> NULL", "boolean False"},
      // "<> NULL" reads as "has a value", on either side.
      {"NULL <> 5", "boolean True"},
      {"NULL > 5", "boolean False"},
      {"Nothing = NULL", "boolean True"},
      {"Nothing >= Nothing", "boolean True"},
      {"Nothing > Nothing", "boolean False"},
      {"Qty <> Nothing", "boolean False"},
      {"Qty = 2.0", "boolean True"},
      {"Price = 12.5", "boolean True"},
      {"Price > Qty", "boolean True"},
      {"Big > 2147483647", "boolean True"},
      {"Small < W", "boolean True"},
      {"'abc' < 'abd'", "boolean True"},
      {"Name = 'Smith'", "boolean True"},
      {"Name = 'smith'", "boolean False"},
      // A NULL string orders as the empty text.
      {"City < 'a'", "boolean True"},
      {"Name > City", "boolean True"},
      {"Note = 'memo text'", "boolean True"},
      {"Raw = Raw", "boolean True"},
      {"Born = '2005-03-07'", "boolean True"},
      {"At > Born", "boolean True"},
      {"At > '2005-03-07 10:29'", "boolean True"},
      {"Alarm > '23:00'", "boolean True"},
      {"Active = TRUE", "boolean True"},
  });
}

TEST(ExpressionTest, NotEqualGivesTheSameOnEitherSide) {
  // A NULL literal (NULL, or the empty text '') against a value, a NULL
  // column, a text and another NULL literal.
  const struct {
    // Operands are kept as text so that the loop can join them in both orders. Compound ones carry
    // their own parentheses to stay whole on either side.
    const char* left;
    const char* right;
    const char* expected;
  } cases[] = {
      {"5", "NULL", "boolean True"},         {"Nothing", "NULL", "boolean False"},
      {"'a'", "''", "boolean True"},         {"City", "''", "boolean False"},
      {"Name", "NULL", "boolean True"},      {"NULL", "NULL", "boolean False"},
      {"''", "NULL", "boolean False"},       {"Qty", "Nothing", "boolean False"},
      {"(Qty + 1)", "NULL", "boolean True"}, {"(Nothing + 1)", "NULL", "boolean False"},
  };
  // Each pair is evaluated three times: as written, with the sides swapped, and swapped again
  // inside a larger expression. All three must give the same answer, so a rule applied to only one
  // side would be noticed.
  for (const auto& c : cases) {
    const std::string forward = std::string(c.left) + " <> " + c.right;
    const std::string backward = std::string(c.right) + " <> " + c.left;
    EXPECT_EQ(Eval(forward), c.expected) << forward;
    EXPECT_EQ(Eval(backward), c.expected) << backward;
    // The same as the operand of a logical operator, where only its truth
    // is read.
    EXPECT_EQ(Eval("TRUE AND (" + backward + ")"), c.expected) << backward;
  }
}

// AND looks at its left operand first, and this shows with NULL. "Active AND NULL" has a true left
// side and takes the value of the right one, NULL; "NULL AND Active" is already decided by its
// left side and is false. Changing the order of evaluation would change these results.
TEST(ExpressionTest, LogicAndPrecedence) {
  // NOT Unknown is true because the column is first wrapped as Unknown = True, which is false for
  // NULL. Precedence from tight to loose is: unary minus, "*" and "/", then "+", "-" and "||",
  // comparisons, NOT, AND, OR. "2 * 3 - 4 / 2" gives a float because the division does, and the
  // subtraction 6 - 2.0 takes over that type.
  ExpectCases({
      {"Active", "boolean True"},
      {"NOT Unknown", "boolean True"},
      {"NOT Active", "boolean False"},
      // A lone Boolean column becomes "X = True", so a NULL one reads false;
      // a NULL operand of its own stays NULL under AND.
      {"Active AND Unknown", "boolean False"},
      {"Active AND NULL", "NULL"},
      {"NULL AND Active", "boolean False"},
      {"Active OR NULL", "boolean True"},
      {"Active OR Unknown", "boolean True"},
      {"NOT Active OR Unknown", "boolean False"},
      {"1 + 2 * 3", "integer 7"},
      {"(1 + 2) * 3", "integer 9"},
      {"2 * 3 - 4 / 2", "float 4"},
      {"-2 * 3", "integer -6"},
      {"NOT 1 = 2 AND 2 = 2", "boolean True"},
      {"1 = 1 OR 1 = 2 AND 1 = 3", "boolean True"},
      {"(1 = 1 OR 1 = 2) AND 1 = 3", "boolean False"},
      {"'a' || 'b' = 'ab'", "boolean True"},
      {"10 - 4 - 3", "integer 3"},
  });
}

// The result type depends on the operand types and not on the value: integer division gives a
// float even when it is exact, integers wrap at their own width, and a largeint operand makes the
// result largeint. Division by zero and arithmetic on NULL give NULL, but "||" treats NULL as the
// empty text.
TEST(ExpressionTest, Arithmetic) {
  // Dates count in days, times in milliseconds. Alarm + 1000 goes from 23:59:59 past midnight to
  // 00:00. At minus a timestamp is in milliseconds: from 1899-12-30 10:00 there are 38418 days of
  // 86400000 plus 1800000 for the half hour, together 3319317000000. At - Born counts whole days,
  // so it is 0. BCD results keep their scale: 12.5 / 4 = 3.125 becomes 3.13 at scale 2.
  ExpectCases({
      {"7 / 2", "float 3.5"},
      {"7 / 0", "NULL"},
      {"5 + NULL", "NULL"},
      {"Nothing * 2", "NULL"},
      {"'abc' || NULL", "string abc"},
      {"City || 'x'", "string x"},
      {"Name || ' ' || Name", "string Smith Smith"},
      {"Note + '!'", "memo memo text!"},
      {"2147483647 + 1", "integer -2147483648"},
      {"Small * W", "integer -196605"},
      {"Big * 3", "largeint 12000000000"},
      {"9223372036854775807 + 1", "largeint -9223372036854775808"},
      {"Qty + 1.5", "float 3.5"},
      {"Amount * 2", "money 5"},
      {"2 * Amount", "money 5"},
      {"Amount - Amount", "money 0"},
      {"Price + 1", "bcd 13.5"},
      {"Price * 3", "bcd 37.5"},
      {"Price * Price", "bcd 156.25"},
      {"Price / 4", "bcd 3.13"},
      {"1 / Price", "bcd 0.08"},
      {"Price / 0", "NULL"},
      {"Price + 0.25", "float 12.75"},
      {"-Price", "bcd -12.5"},
      {"Born + 1", "date 2005-03-08"},
      {"1 + Born", "date 2005-03-08"},
      {"Born - 7", "date 2005-02-28"},
      {"Born - '2005-03-01'", "integer 6"},
      {"At + 1", "timestamp 2005-03-08 10:30"},
      {"At - 1", "timestamp 2005-03-06 10:30"},
      {"At - (At - 1)", "float 86400000"},
      {"At - Born", "integer 0"},
      {"At - CAST('10:00' AS TIME)", "integer 1800000"},
      {"At - '1899-12-30 10:00'", "float 3319317000000"},
      {"Alarm + 1000", "time 00:00"},
      {"Alarm - 59000", "time 23:59"},
      {"Alarm - '23:00'", "integer 3599000"},
  });
}

// Adding 0 to the last day still works, adding 1 does not. The 64-bit operands check that a sum
// cannot wrap back into the valid range. Negation follows the same rule: -Alarm is below zero and
// gives NULL, but minus midnight is zero and is still a time.
TEST(ExpressionTest, DatesStayInsideTheCalendar) {
  // A date or timestamp result outside 0001-01-01 .. 9999-12-31 is NULL,
  // never a day number that is not a date.
  ExpectCases({
      {"CAST('9999-12-31' AS DATE) + 0", "date 9999-12-31"},
      {"CAST('9999-12-31' AS DATE) + 1", "NULL"},
      {"1 + CAST('9999-12-31' AS DATE)", "NULL"},
      {"CAST('0001-01-01' AS DATE) - 1", "NULL"},
      {"Born + 2147483647", "NULL"},
      {"Born - 2147483647", "NULL"},
      {"Born + 9223372036854775807", "NULL"},
      {"CAST('9999-12-31 23:59' AS TIMESTAMP) + 1", "NULL"},
      {"CAST('0001-01-01 00:00' AS TIMESTAMP) - 1", "NULL"},
      {"At + 9223372036854775807", "NULL"},
      {"-Born", "NULL"},
      {"-At", "NULL"},
      {"-Alarm", "NULL"},
      {"-(Alarm - Alarm + CAST('00:00' AS TIME))", "time 00:00"},
      {"(CAST('9999-12-31' AS DATE) + 1) IS NULL", "boolean True"},
  });
}

// An empty result comes back as NULL, as with a TRIM that removes everything or a SUBSTRING
// starting past the end. A NULL input gives NULL as well, except in POS and OCCURS, which answer
// 0. Code that tests the length of such a result has to expect NULL instead of 0.
TEST(ExpressionTest, StringFunctions) {
  // Positions start at 1, and FROM 0 is read like FROM 1. SUBSTRING(Name FROM Qty FOR Qty) takes
  // two characters from the second one: "mi" of "Smith". OCCURS counts matches that do not
  // overlap, so 'aa' is found twice in 'aaaa' and not three times. TRIM compares the case: 'A'
  // removes only the last letter of 'abA'.
  ExpectCases({
      {"UPPER(Name)", "string SMITH"},
      {"LOWER('MiXeD')", "string mixed"},
      {"UPPER(City)", "NULL"},
      {"UPPER(Note)", "memo MEMO TEXT"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "string ab"},
      {"SUBSTRING('abcdef' FROM 3)", "string cdef"},
      {"SUBSTRING('abcdef' FROM 5 FOR 10)", "string ef"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(City FROM 1)", "NULL"},
      {"SUBSTRING(Name FROM Qty FOR Qty)", "string mi"},
      {"REPLACE('a' WITH 'bb' IN 'aXa')", "string bbXbb"},
      {"REPLACE('aa' WITH 'b' IN 'aaaa')", "string bb"},
      {"REPLACE('x' WITH 'y' IN 'abc')", "string abc"},
      {"REPLACE('a' WITH '' IN 'banana')", "string bnn"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      {"REPLACE('a' WITH 'b' IN City)", "NULL"},
      {"POS('c' IN 'abcabc')", "integer 3"},
      {"POS('z' IN 'abc')", "integer 0"},
      {"POS('a' IN City)", "integer 0"},
      {"POS('' IN 'abc')", "integer 0"},
      {"OCCURS('aa' IN 'aaaa')", "integer 2"},
      {"OCCURS('b' IN 'abcb')", "integer 2"},
      {"OCCURS('a' IN City)", "integer 0"},
      {"TRIM(BOTH '*' FROM '**a**')", "string a"},
      {"TRIM(LEADING '*' FROM '**a**')", "string a**"},
      {"TRIM(TRAILING '*' FROM '**a**')", "string **a"},
      {"TRIM(BOTH '*' FROM '****')", "NULL"},
      {"TRIM(BOTH 'A' FROM 'abA')", "string ab"},
      {"LENGTH('abc')", "integer 3"},
      {"LENGTH(Name)", "integer 5"},
      {"LENGTH(City)", "NULL"},
      {"LENGTH(Note)", "integer 9"},
  });
}

// Rounding moves halves away from zero: 2.5 gives 3 and -2.5 gives -3. ROUND(1e300 TO 32) has to
// return its argument, because multiplying by 10^32 first would leave the range of a double. ROUND
// and ABS keep the type of their argument.
TEST(ExpressionTest, NumericAndDateFunctions) {
  // DAYOFWEEK runs from Monday as 1 to Sunday as 7. Weeks follow the ISO rule, so days near New
  // Year may belong to a week of the neighbouring year: Saturday 2005-01-01 is still in week 53,
  // and Monday 2008-12-29 is already in week 1. A date has hour 0, and a bare time gives the year
  // 1899.
  ExpectCases({
      {"ROUND(2.5)", "float 3"},
      {"ROUND(-2.5)", "float -3"},
      {"ROUND(-2.4)", "float -2"},
      {"ROUND(0.0)", "float 0"},
      {"ROUND(1.2345 TO 2)", "float 1.23"},
      {"ROUND(1.235 TO 2)", "float 1.24"},
      {"ROUND(1.125 TO 2)", "float 1.13"},
      {"ROUND(-1.125 TO 2)", "float -1.13"},
      {"ROUND(123.5 TO 0)", "float 124"},
      {"ROUND(1e300 TO 32)", "float 1E300"},
      {"ROUND(Price)", "bcd 13"},
      {"ROUND(-Price TO 1)", "bcd -12.5"},
      {"ROUND(CAST(-2.345 AS DECIMAL(10,4)) TO 2)", "bcd -2.35"},
      {"ABS(-5)", "integer 5"},
      {"ABS(Small)", "smallint 3"},
      {"ABS(W)", "word 65535"},
      {"ABS(-2.5)", "float 2.5"},
      {"ABS(-Price)", "bcd 12.5"},
      {"ABS(Nothing)", "NULL"},
      {"EXTRACT(YEAR FROM Born)", "integer 2005"},
      {"EXTRACT(MONTH FROM Born)", "integer 3"},
      {"EXTRACT(DAY FROM Born)", "integer 7"},
      {"EXTRACT(DAYOFWEEK FROM '2005-03-06')", "integer 7"},
      {"EXTRACT(DAYOFWEEK FROM Born)", "integer 1"},
      {"EXTRACT(WEEK FROM '2005-01-01')", "integer 53"},
      {"EXTRACT(WEEK FROM '2005-01-03')", "integer 1"},
      {"EXTRACT(WEEK FROM '2008-12-29')", "integer 1"},
      {"EXTRACT(DAYOFYEAR FROM '2004-12-31')", "integer 366"},
      {"EXTRACT(HOUR FROM Born)", "integer 0"},
      {"EXTRACT(HOUR FROM At)", "integer 10"},
      {"EXTRACT(MINUTE FROM At)", "integer 30"},
      {"EXTRACT(SECOND FROM '10:11:12.5')", "integer 12"},
      {"EXTRACT(YEAR FROM Alarm)", "integer 1899"},
      {"EXTRACT(DAY FROM '2005-02-28 23:59')", "integer 28"},
      // Outside SQL no table is named, so no identifier is known.
      {"LASTAUTOINC('T')", "integer 0"},
  });
}

// Text and numbers fail differently. The text '70000' does not fit a smallint and gives NULL,
// while the number 70000 keeps its low 16 bits: 70000 - 65536 = 4464. Conversion to an integer
// cuts the fraction off towards zero (2.9 to 2, -2.9 to -2), whereas conversion of '3.14159' to a
// BCD with 4 decimals rounds to 3.1416.
TEST(ExpressionTest, ConversionsAndChoices) {
  // A choice has one type, whichever branch is taken. IF(Qty > 5 THEN Qty ELSE 2.5) is an integer
  // like its first branch, so the chosen 2.5 becomes 2. For strings the room is that of the longer
  // branch, or 'much longer' would be cut. CHAR(3) keeps three characters, and BYTES(2) shows as
  // the hexadecimal codes of "S" and "m": 53 and 6d.
  ExpectCases({
      {"CAST('12' AS INTEGER)", "integer 12"},
      {"CAST('12x' AS INTEGER)", "NULL"},
      {"CAST(2.9 AS INTEGER)", "integer 2"},
      {"CAST(-2.9 AS INTEGER)", "integer -2"},
      {"CAST('70000' AS SMALLINT)", "NULL"},
      {"CAST(70000 AS SMALLINT)", "smallint 4464"},
      {"CAST(5 AS BOOLEAN)", "boolean True"},
      {"CAST(0 AS BOOLEAN)", "boolean False"},
      {"CAST('true' AS BOOLEAN)", "boolean True"},
      {"CAST(Active AS SMALLINT)", "smallint 1"},
      {"CAST(1.23456 AS DECIMAL(10,2))", "bcd 1.23"},
      {"CAST('3.14159' AS NUMERIC(10,4))", "bcd 3.1416"},
      {"CAST(Price AS INTEGER)", "integer 12"},
      {"CAST(Price AS FLOAT)", "float 12.5"},
      {"CAST(Price AS CHAR(10))", "string 12.5"},
      {"CAST(Qty AS VARCHAR(10)) || '!'", "string 2!"},
      {"CAST(Name AS CHAR(3))", "string Smi"},
      {"CAST(Born AS CHAR(20))", "string 2005-03-07"},
      {"CAST(At AS CHAR(30))", "string 2005-03-07 10:30"},
      {"CAST(Alarm AS CHAR(10))", "string 23:59:59"},
      {"CAST(Born AS TIMESTAMP)", "timestamp 2005-03-07 00:00"},
      {"CAST(At AS DATE)", "date 2005-03-07"},
      {"CAST(At AS TIME)", "time 10:30"},
      {"CAST('2005-02-30' AS DATE)", "NULL"},
      {"CAST(Active AS CHAR(5))", "string True"},
      {"CAST(Raw AS CHAR(4))", "string ABCD"},
      {"CAST(Name AS BYTES(2))", "bytes 536d"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST(1.5 AS CHAR(10))", "string 1.5"},
      {"IF(Active THEN 'yes' ELSE 'no')", "string yes"},
      {"IF(Unknown, 'yes', 'no')", "string no"},
      {"IF(Qty > 1 THEN Qty ELSE 2.5)", "integer 2"},
      {"IF(Qty > 5 THEN Qty ELSE 2.5)", "integer 2"},
      {"IF(Qty > 5 THEN 'short' ELSE 'much longer') || '!'", "string much longer!"},
      {"IFNULL(NULL THEN 1 ELSE 2)", "integer 1"},
      {"IFNULL(City, 'none', City)", "string none"},
      {"IFNULL(Name, 'none', Name)", "string Smith"},
      {"COALESCE(City, Name)", "string Smith"},
      {"COALESCE(Nothing, NULL, 7)", "integer 7"},
      {"COALESCE(Nothing, Nothing)", "NULL"},
      {"COALESCE(Qty, 2.5) + 1", "integer 3"},
  });
}

// A NULL value matches no pattern, not even '%', so LIKE is false and NOT LIKE is true for it. The
// literal '' is NULL too and behaves the same. IN, however, finds a NULL value when the list
// contains NULL.
TEST(ExpressionTest, LikeAndExtendedPredicates) {
  // BETWEEN does not swap its bounds: 3 AND 1 is an empty range. In the pattern '5_\%' the
  // backslash is an ordinary character; it meets the "%" of '50%' and the match fails. List
  // members and bounds are converted to suit the column, so 2.0 equals the integer 2 and texts are
  // read as dates for Born.
  ExpectCases({
      {"'abc' LIKE 'a%'", "boolean True"},
      {"'abc' LIKE 'a_c'", "boolean True"},
      {"'abc' LIKE 'a_'", "boolean False"},
      {"'ABC' LIKE 'a%'", "boolean False"},
      {"City LIKE '%'", "boolean False"},
      {"City NOT LIKE 'x'", "boolean True"},
      {"'a' LIKE 'a%'", "boolean True"},
      {"'a' LIKE 'a%%'", "boolean True"},
      {"'' LIKE '%'", "boolean False"},
      {"'mississippi' LIKE '%iss%ppi'", "boolean True"},
      {"'mississippi' LIKE '%iss%pi%x'", "boolean False"},
      {"'abcabd' LIKE '%abd'", "boolean True"},
      {"'50%' LIKE '5_\\%'", "boolean False"},
      {"Note LIKE 'memo%'", "boolean True"},
      {"Name NOT LIKE 'S%'", "boolean False"},
      {"Qty IN (1, 2, 3)", "boolean True"},
      {"Qty IN (1, 3)", "boolean False"},
      {"Qty NOT IN (1, 3)", "boolean True"},
      {"Qty IN (1.5, 2.0)", "boolean True"},
      {"Nothing IN (1, NULL)", "boolean True"},
      {"Name IN ('Jones', 'Smith')", "boolean True"},
      {"Born IN ('2005-03-06', '2005-03-07')", "boolean True"},
      {"Qty BETWEEN 1 AND 2", "boolean True"},
      {"Qty BETWEEN 3 AND 1", "boolean False"},
      {"Qty NOT BETWEEN 3 AND 4", "boolean True"},
      {"Nothing BETWEEN 1 AND 2", "boolean False"},
      {"Born BETWEEN '2005-01-01' AND '2005-12-31'", "boolean True"},
      {"Name BETWEEN 'A' AND 'T'", "boolean True"},
      {"Nothing IS NULL", "boolean True"},
      {"Name IS NOT NULL", "boolean True"},
      {"Note IS NOT NULL", "boolean True"},
  });
}

// The pattern's characters match one another only as written: there is no
// escape in filters, "_" and "%" are the only wildcards; a caller with an
// escape character makes them literal.
TEST(ExpressionTest, LikeStringWildcardsAndEscapes) {
  struct TLike {
    const char* value;
    const char* pattern;
    // A zero character means that no escape is in force; the backslash in a pattern then has to
    // appear in the value too.
    char escape;
    bool matches;
  } cases[] = {
      {"", "", '\0', true},
      {"", "%", '\0', true},
      {"", "_", '\0', false},
      {"a", "", '\0', false},
      {"abc", "%%c", '\0', true},
      {"abc", "%b%", '\0', true},
      {"abc", "_b_", '\0', true},
      {"abc", "__", '\0', false},
      {"aaab", "%ab", '\0', true},
      {"50%", "50\\%", '\0', false},
      {"50\\%", "50\\%", '\0', true},
      {"50%", "50\\%", '\\', true},
      {"500", "50\\%", '\\', false},
      {"a_b", "a\\_b", '\\', true},
      {"axb", "a\\_b", '\\', false},
      {"a\\", "a\\", '\\', true},
      {"ab", "a!b", '!', true},
      {"a!b", "a!!b", '!', true},
  };
  // Here an empty value does match "%", unlike '' LIKE '%' in a filter, where the value is NULL
  // before any matching starts. An escape at the very end of the pattern stands for itself, and
  // one before an ordinary character simply drops out: "a!b" with escape '!' matches "ab".
  for (const TLike& c : cases) {
    EXPECT_EQ(LikeString(0, 0, c.value, c.pattern, c.escape), c.matches)
        << "'" << c.value << "' LIKE '" << c.pattern << "' escape '" << c.escape << "'";
  }
}

// What LIKE means, written the plain way: matched[i][j] tells whether the
// first i value characters match the first j pattern elements.
bool ReferenceLike(uint16_t language, const std::string& value, const std::string& pattern,
                   char escape) {
  // One unit of the pattern once escapes are resolved. The flag keeps an escaped "%" or "_" apart
  // from the wildcard of the same character, which the character alone could not do.
  struct TElement {
    char c;
    bool literal;
  };
  std::vector<TElement> elements;
  for (size_t k = 0; k < pattern.size(); ++k) {
    // The second character of an escape pair is taken over whatever it is, and the index moves
    // past it. The test for a following character makes a trailing escape fall into the other
    // branch, where it counts as itself.
    if (escape != '\0' && pattern[k] == escape && k + 1 < pattern.size()) {
      elements.push_back({pattern[++k], true});
    } else {
      elements.push_back({pattern[k], false});
    }
  }
  // Language 0 compares plain characters. With a language, the characters are also equal when they
  // differ only in what the accent-free comparison ignores, so 0xE9 meets 'e'.
  const auto same = [&](char a, char b) {
    return a == b || (language != 0 && OSCompareCharNoAccent(language, 0, a, b) == 0);
  };
  const size_t n = value.size();
  const size_t m = elements.size();
  // Row i and column j stand for prefixes of that length, so there is one more row and column than
  // there are characters and elements. Row 0 is the empty value and column 0 the empty pattern.
  std::vector<std::vector<char>> matched(n + 1, std::vector<char>(m + 1, 0));
  // Empty matches empty. The rest of column 0 stays 0, because an empty pattern matches no longer
  // value, and the inner loop starts at 1 so as not to overwrite that.
  matched[0][0] = 1;
  // The outer loop includes 0 because a pattern made of "%" alone matches the empty value. Each
  // cell needs the cell to its left, the one above and the one diagonally above, all of which are
  // filled in this order.
  for (size_t i = 0; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const TElement& e = elements[j - 1];
      if (!e.literal && e.c == '%') {
        // Either "%" takes nothing and the shorter pattern already matched, or it takes the last
        // character as well and stays in use. For "ab" against "a%": cell (1,1) is set by the 'a',
        // (1,2) follows from its left neighbour, and (2,2) from the cell above it.
        matched[i][j] = matched[i][j - 1] || (i > 0 && matched[i - 1][j]);
      } else if (i > 0) {
        // Any other element uses up exactly one character, so the answer comes from the diagonal
        // cell. With an empty value there is no character to use, and the cell keeps its 0.
        matched[i][j] = matched[i - 1][j - 1] &&
                        ((!e.literal && e.c == '_') || same(value[i - 1], e.c));
      }
    }
  }
  return matched[n][m] != 0;
}

TEST(ExpressionTest, LikeAgreesWithItsDefinitionOnShortAndLongValues) {
  // Few letters, so that partial matches and restarts are frequent; 'E9' is
  // an accented e, equal to 'e' under a language.
  const std::string letters = "aab\xE9" "e";
  // The seed is fixed and the numbers are used through "%" instead of a distribution, so each run
  // draws the same values and patterns and a failure can be repeated.
  std::mt19937 rng(7);
  const auto draw = [&](size_t length, bool isPattern) {
    std::string s;
    for (size_t k = 0; k < length; ++k) {
      // Drawn for values too, although only patterns use it. Taking it out for values would change
      // the whole sequence that follows.
      const uint32_t r = rng() % 10;
      // In a pattern each of "%", "_" and "!" comes up once in ten draws. The "!" is the escape in
      // half of the comparisons below and a plain character in the others. Values contain letters
      // only.
      if (isPattern && r == 0) s += '%';
      else if (isPattern && r == 1) s += '_';
      else if (isPattern && r == 2) s += '!';
      else s += letters[rng() % letters.size()];
    }
    return s;
  };
  // Each round compares one pair under two languages and two escapes, 12000 comparisons in all.
  // Every fifth round draws a value of up to 1999 characters, the others up to 23.
  for (int round = 0; round < 3000; ++round) {
    // Values long enough, now and then, for the pattern to be tried at many
    // places.
    const std::string value = draw(rng() % (round % 5 == 0 ? 2000 : 24), false);
    // Length 0 to 13, so the empty pattern is drawn as well.
    const std::string pattern = draw(rng() % 14, true);
    for (uint16_t language : {uint16_t{0}, uint16_t{0x0409}}) {
      for (char escape : {'\0', '!'}) {
        // The assertion ends the test at the first difference, since one value with its pattern is
        // enough to reproduce it and a faulty matcher could otherwise print thousands. Neither
        // string contains a zero character, so passing them as C strings loses nothing.
        ASSERT_EQ(LikeString(language, 0, value.c_str(), pattern.c_str(), escape),
                  ReferenceLike(language, value, pattern, escape))
            << "'" << value << "' LIKE '" << pattern << "' language " << language
            << " escape '" << escape << "'";
      }
    }
  }
}

// There is no time limit in the code; a matcher that retries everywhere would show as a test that
// takes far too long. The results are checked as well, so that a shortcut cannot trade correctness
// for speed.
TEST(ExpressionTest, LikeOnALongValueDoesNotRetryThePatternAtEveryCharacter) {
  // A long run of near matches: trying the pattern again after each "%"
  // position would cost value length × pattern length (2 * 10^9 steps here).
  const std::string value(2'000'000, 'a');
  const std::string run(1000, 'a');
  // The value has no 'b' at all, yet each place matches a thousand characters before the pattern
  // fails.
  EXPECT_FALSE(LikeString(0, 0, value.c_str(), ("%" + run + "b%").c_str()));
  EXPECT_FALSE(LikeString(0, 0, value.c_str(), ("%" + run + "_b").c_str()));
  EXPECT_TRUE(LikeString(0, 0, (value + "b").c_str(), ("%" + run + "b").c_str()));
  // Two runs with a "_" between them need 2002 of the 2000001 characters. The match exists only if
  // the last run is placed at the very end, next to the single 'b'.
  EXPECT_TRUE(LikeString(0, 0, (value + "b").c_str(), ("%" + run + "_%" + run + "b").c_str()));
  // The same near match with a language, where characters are compared through the language's
  // rules instead of directly.
  EXPECT_FALSE(LikeString(0x0409, 0, value.c_str(), ("%" + run + "b%").c_str()));
}

TEST(ExpressionTest, StringResultsAreBoundedBeforeTheyAreBuilt) {
  // Each REPLACE level makes every character a thousand: a few levels ask
  // for gigabytes. The limit is checked on the size worked out in 64 bits
  // before anything is allocated, and raises its own engine error.
  const std::string thousand(1000, 'a');
  // Wraps an expression in one more REPLACE, so calls can be nested. The expression text grows by
  // about a thousand characters per level, while the result grows a thousandfold.
  const auto replace = [&](const std::string& in) {
    return "REPLACE('a' WITH '" + thousand + "' IN " + in + ")";
  };
  // 34 characters, a thousand times longer at each of two levels: 34 * 1000 * 1000 = 34000000
  // characters.
  const std::string level2 = replace(replace("'" + std::string(34, 'a') + "'"));
  const struct {
    std::string expression;
    // Includes the closing zero, hence the 1 at the end of each number: 2 * 1000 * 1000 * 1000 + 1
    // = 2000000001. Two joined texts share one zero: 2 * 34000000 + 1 = 68000001.
    std::string size;  // bytes the refused result would need
  } refused[] = {
      // 2 * 10^9 bytes: past 2^31, where a 32-bit size would wrap.
      {"LENGTH(" + replace(replace(replace("'aa'"))) + ") > 0", "2000000001"},
      // Refused at the third level already, the fourth is never reached.
      {"LENGTH(" + replace(replace(replace(replace("'a'")))) + ") > 0", "1000000001"},
      // Two results of 34 000 000 characters each, joined.
      {"LENGTH(" + level2 + " || " + level2 + ") > 0", "68000001"},
  };
  for (const auto& c : refused) {
    try {
      Eval(c.expression);
      ADD_FAILURE() << "no error for a result of " << c.size << " bytes";
    } catch (const ETesselEngineError& e) {
      // The limit has a code of its own, so a caller can tell it from a filter that is wrong in
      // itself. The text must name both the size asked for and the limit.
      EXPECT_EQ(e.ErrorCode, TESSEL_EXPRESSIONLIMIT) << e.Message();
      EXPECT_NE(e.ErrorText.find(c.size), std::string::npos) << e.Message();
      EXPECT_NE(e.ErrorText.find(std::to_string(EXPRESSION_MAX_STRING_SIZE)), std::string::npos)
          << e.Message();
    }
  }
  // Just inside the limit the result is built.
  EXPECT_EQ(Eval("LENGTH(" + level2 + ")"), "integer 34000000");
  // A verified concatenation whose declared size alone passes the limit.
  TExpTokenPtr root = Parse("Name || Name");
  // Verification has to come first: it gives both operands their string type and size, which
  // UpdateBinaryToken then combines.
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "DB", "T", true, true, Resolve, nullptr, nullptr,
                        root.get(), "filter expression");
  // Sets the declared size directly, without building such a text. Joined with the 31 bytes of the
  // right Name and minus one shared zero, the result would be 30 bytes over the limit.
  root->Left->DataSize = static_cast<int32_t>(EXPRESSION_MAX_STRING_SIZE);
  EXPECT_THROW(UpdateBinaryToken(*root, *root->Left, *root->Right), ETesselEngineError);
}

// A chain of equal operators parses into a tree as deep as the chain is long. Preparing,
// evaluating and freeing it must therefore not take one nested call per link, or 20000 links could
// use up the stack. Parentheses and function calls are nested far less deeply, down to the
// parser's limit.
TEST(ExpressionTest, LongChainsAndDeepNestingEvaluate) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const int n = 20000;
  // Each result depends on the whole chain. 1 followed by 20000 additions of 1 gives 20001. In the
  // nested cases the number of levels is even, so the signs and negations cancel: 330 minus signs
  // leave Qty at 2, and 500 NOTs turn the false innermost comparison back into false.
  const std::pair<std::string, std::string> cases[] = {
      // The deciding operand at either end of the chain.
      {repeat("Qty = 1 OR ", n) + "Qty = 2", "boolean True"},
      {"Qty = 2" + repeat(" OR Qty = 1", n), "boolean True"},
      {repeat("Qty = 1 OR ", n) + "Qty = 3", "boolean False"},
      {"Qty = 1" + repeat(" AND Qty = 2", n), "boolean False"},
      {repeat("Qty = 2 AND ", n) + "Nothing = 1", "boolean False"},
      {repeat("Qty = 2 AND ", n) + "Qty = 2", "boolean True"},
      {repeat("Qty = 2 AND ", n) + "(Qty = 1 OR Qty = 2)", "boolean True"},
      // Mixed: a OR b AND c is a OR (b AND c).
      {"Qty = 1" + repeat(" OR Qty = 1 AND Qty = 2", n), "boolean False"},
      {"1" + repeat(" + 1", n), "integer 20001"},
      {"Qty" + repeat(" * 1 + Qty - Qty", n), "integer 2"},
      {"LENGTH('a'" + repeat(" || 'a'", n) + ")", "integer 20001"},
      {"LENGTH(Name" + repeat(" || City", n) + ")", "integer 5"},
      {"1" + repeat(" + 1", n) + " = 20001", "boolean True"},
      // Nesting at the parser's limit, in the shapes that make the recursive
      // walks deepest.
      {repeat("(", 1000) + "Qty" + repeat(")", 1000), "integer 2"},
      {repeat("0 + 1 * -(", 330) + "Qty" + repeat(")", 330), "integer 2"},
      {repeat("UPPER(", 1000) + "Name" + repeat(")", 1000), "string SMITH"},
      {repeat("NOT (Qty = 1 OR ", 500) + "Qty = 1" + repeat(")", 500), "boolean False"},
  };
  for (const auto& [expression, expected] : cases) {
    // Only the first 60 characters go into a failure message; the longest expressions run to
    // hundreds of thousands.
    EXPECT_EQ(Eval(expression), expected) << expression.substr(0, 60);
  }
}

// The full text is compared, since users see it. Operands are described by kind: "column 'Name'",
// "constant '1'", "expression '+'" and "function 'UPPER'". A change of wording or of the order in
// which operands are checked will show here.
TEST(ExpressionTest, TypeErrorsCarryTheirMessages) {
  const std::string in = " in filter expression";
  // Where several arguments are wrong or the surrounding comparison would fail too, the message
  // belongs to the check that comes first. Most function calls are compared with a value of a
  // fitting type, so that the argument is the only thing to complain about. The message for the
  // BCD scale has no "in" before the context, which is why it is written out in full.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Missing = 1", "Invalid column name 'Missing' or table correlation name '' specified" + in},
      {"T.Missing = 1", "Invalid column name 'Missing' or table correlation name 'T' specified" + in},
      {"Name = 1", "Type mismatch between column 'Name' and constant '1'" + in},
      {"Qty + 1 = 'x'", "Type mismatch between expression '+' and constant 'x'" + in},
      {"UPPER(Name) > 2", "Type mismatch between function 'UPPER' and constant '2'" + in},
      {"Active > Active", "Type mismatch between column 'Active' and column 'Active'" + in},
      {"Note = Raw", "Type mismatch between column 'Note' and column 'Raw'" + in},
      {"Born + Born = Born", "Type mismatch between column 'Born' and column 'Born'" + in},
      {"Alarm + 1.5 = Alarm", "Type mismatch between column 'Alarm' and constant '1.5'" + in},
      {"NOT Qty", "Type mismatch between 'NOT' operator and 'Qty'" + in},
      {"-W = 1", "Type mismatch between '-' operator and 'W'" + in},
      {"-Name = 'a'", "Type mismatch between '-' operator and 'Name'" + in},
      {"Born = 'never'", "Date, time, or timestamp expression expected, instead found 'never'" + in},
      {"Born IN ('2005-01-01', 'x')",
       "Date, time, or timestamp expression expected, instead found 'x'" + in},
      {"Qty LIKE 'a'", "Type mismatch between LIKE operator and expression 'Qty'" + in},
      {"Name NOT LIKE 1", "Type mismatch between NOT LIKE operator and expression '1'" + in},
      {"Qty IN (1, 'a')", "Type mismatch between IN operator and expression 'a'" + in},
      {"Qty NOT BETWEEN 'a' AND 2",
       "Type mismatch between NOT BETWEEN operator and expression 'a'" + in},
      {"UPPER(Qty) = 'A'", "Type mismatch between UPPER function and function argument" + in},
      {"LOWER(1) = 'A'", "Type mismatch between LOWER function and function argument" + in},
      {"LENGTH(Qty) = 1", "Type mismatch between LENGTH function and function argument" + in},
      {"SUBSTRING(Qty FROM 1) = 'a'",
       "Expression argument of SUBSTRING function must be a string or memo" + in},
      {"SUBSTRING(Name FROM 'a') = 'a'",
       "FROM argument of SUBSTRING function must be an integer value" + in},
      {"SUBSTRING(Name FROM 1 FOR 1.5) = 'a'",
       "FOR argument of SUBSTRING function must be an integer value" + in},
      // The integer arguments are 32-bit: other integer types, and constants
      // past 2^31 (which are 64-bit), are refused with the same message.
      {"SUBSTRING(Name FROM Small) = 'a'",
       "FROM argument of SUBSTRING function must be an integer value" + in},
      {"SUBSTRING(Name FROM 4294967297) = 'a'",
       "FROM argument of SUBSTRING function must be an integer value" + in},
      {"SUBSTRING(Name FROM 1 FOR Big) = 'a'",
       "FOR argument of SUBSTRING function must be an integer value" + in},
      {"SUBSTRING(Name FROM 1 FOR W) = 'a'",
       "FOR argument of SUBSTRING function must be an integer value" + in},
      {"CAST(Qty AS CHAR(4294967297)) = 'a'", "Length argument must be an integer" + in},
      {"CAST(Qty AS VARBYTES(2147483648)) = Raw", "Length argument must be an integer" + in},
      {"ROUND(Amount TO 4294967298) = 1",
       "Decimal places argument of ROUND function must be an integer constant" + in},
      {"CAST(Name AS BLOB(4294967297, 1)) = 'a'",
       "First BLOB type argument must be an integer" + in},
      {"CAST(Name AS BLOB(1, 4294967297)) = 'a'", "BLOB type argument must be an integer" + in},
      {"REPLACE('a' WITH 'b' IN Qty) = 'a'",
       "IN argument of REPLACE function must be a string or memo" + in},
      {"REPLACE(1 WITH 'b' IN Name) = 'a'",
       "Type mismatch between REPLACE function and search string argument" + in},
      {"REPLACE('a' WITH 1 IN Name) = 'a'",
       "Type mismatch between REPLACE function and WITH argument" + in},
      {"POS('a' IN Qty) = 1", "Type mismatch between POS function and IN argument" + in},
      {"OCCURS(1 IN Name) = 1",
       "Type mismatch between OCCURS function and search string argument" + in},
      {"TRIM(BOTH 'a' FROM Qty) = 'a'", "FROM argument of TRIM function must be a string or memo" + in},
      {"TRIM(BOTH 'ab' FROM Name) = 'a'",
       "Trim character argument of TRIM function must be a single character constant" + in},
      {"TRIM(BOTH Name FROM Name) = 'a'",
       "Trim character argument of TRIM function must be a single character constant" + in},
      {"CAST(Born AS INTEGER) = 1", "Type mismatch between column 'Born' and AS argument" + in},
      {"CAST(2.5 AS BOOLEAN)", "Type mismatch between constant '2.5' and AS argument" + in},
      {"CAST(Qty AS DATE) = Born", "Type mismatch between column 'Qty' and AS argument" + in},
      {"CAST(Qty AS CHAR(0)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to 250" + in},
      {"CAST(Qty AS CHAR(251)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to 250" + in},
      {"CAST(Qty AS CHAR('a')) = 'a'", "Length argument must be an integer" + in},
      {"CAST(Qty AS DECIMAL(10,5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "for the BCD data type filter expression"},
      {"CAST(Qty AS DECIMAL(10,'a')) = 1", "Scale argument must be an integer" + in},
      {"CAST(Name AS BLOB(1, 4)) = 'a'",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + in},
      {"CAST(Name AS BLOB('a', 1)) = 'a'", "First BLOB type argument must be an integer" + in},
      {"CAST(Name AS BLOB(1, 'a')) = 'a'", "BLOB type argument must be an integer" + in},
      {"EXTRACT(YEAR FROM Qty) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp" + in},
      {"EXTRACT(YEAR FROM 'soon') = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp" + in},
      {"IF(Qty THEN 1 ELSE 2) = 1",
       "First expression argument of IF function must be a boolean type" + in},
      {"IF(Active THEN 1 ELSE 'a') = 1", "Type mismatch between IF expression arguments" + in},
      {"IF(Active THEN NULL ELSE NULL) = 1",
       "At least one of the IF expression arguments" + in + " must be a non-NULL value"},
      {"IFNULL(Qty, 'a', Born) = 1", "Type mismatch between IFNULL expression arguments" + in},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments" + in + " must be a non-NULL value"},
      {"COALESCE(1, NULL, 'a') = 1", "Type mismatch between COALESCE expression arguments" + in},
      {"ABS(Name) = 1",
       "Expression argument of ABS function must be an integer, floating-point, or BCD type" + in},
      {"ROUND(Qty) = 1",
       "Expression argument of ROUND function must be a floating-point or BCD type" + in},
      {"ROUND(Amount TO Qty) = 1",
       "Decimal places argument of ROUND function must be an integer constant" + in},
      {"ROUND(Amount TO 33) = 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32" +
           in},
      {"TEXTSEARCH(1 IN Name)",
       "Type mismatch between TEXTSEARCH function and search text function argument" + in},
      {"TEXTSEARCH(Name IN Name)",
       "TEXTSEARCH search text function argument must be a string constant" + in},
      {"TEXTOCCURS('a' IN 'zz') = 1",
       "TEXTOCCURS function column argument must be a valid column name" + in},
      {"TEXTSEARCH('a' IN Qty)",
       "Type mismatch between TEXTSEARCH function and column function argument" + in},
      {"LASTAUTOINC(1) = 1",
       "Type mismatch between LASTAUTOINC function and table name function argument" + in},
      {"IDENT_CURRENT(Name) = 1",
       "IDENT_CURRENT table name function argument must be a string constant" + in},
  };
  for (const auto& [expression, message] : cases) {
    // An expression that raises nothing gives "", which differs from each expected message and
    // fails under the expression's own name.
    EXPECT_EQ(ErrorOf(expression), message) << expression;
  }
}

// Callers allocate and convert by these four values, so they must be right before anything is
// evaluated. Some rules depend on the side: Amount / 2 stays money, while 2 - Amount is a plain
// float.
TEST(ExpressionTest, TypingOfResults) {
  struct TTyping {
    const char* expression;
    uint8_t type;
    uint8_t subType;
    // String sizes count the closing zero once: Name || City needs 31 + 21 - 1 = 51, CHAR(5) needs
    // 6, but BYTES(5) stays 5. A choice takes the larger size, so the literal of 36 characters
    // makes the COALESCE 37 bytes wide although City has 21.
    int32_t size;
    // BCD operands give the larger scale: 2 for Price and 4 for the cast make 4. ROUND(Price TO 1)
    // changes the value only, and the scale stays 2.
    uint8_t scale;
  } cases[] = {
      {"Name || City", dtString, stNone, 51, 0},
      {"Name || Note", dtBlob, stMemo, 30, 0},
      {"Small + W", dtInteger, stNone, 4, 0},
      {"Qty * Big", dtLargeInt, stNone, 8, 0},
      {"Qty / Qty", dtFloat, stNone, 8, 0},
      {"Price / Qty", dtBCD, stNone, 34, 2},
      {"Price + CAST(1 AS DECIMAL(5,4))", dtBCD, stNone, 34, 4},
      {"Amount / 2", dtFloat, stMoney, 8, 0},
      {"2 - Amount", dtFloat, stNone, 8, 0},
      {"Born - Born", dtInteger, stNone, 4, 0},
      {"At - At", dtFloat, stNone, 8, 0},
      {"UPPER(Name)", dtString, stNone, 31, 0},
      {"SUBSTRING(Note FROM 2)", dtBlob, stMemo, 0, 0},
      {"CAST(Qty AS CHAR(5))", dtString, stNone, 6, 0},
      {"CAST(Qty AS BYTES(5))", dtBytes, stNone, 5, 0},
      {"CAST(Name AS BLOB(1, 1))", dtBlob, stMemo, 31, 0},
      {"CAST(Name AS BLOB(1, 2))", dtBlob, stBinary, 31, 0},
      {"IF(Active THEN Name ELSE 'x')", dtString, stNone, 31, 0},
      {"COALESCE(City, 'abcdefghijklmnopqrstuvwxyz0123456789')", dtString, stNone, 37, 0},
      {"ROUND(Price TO 1)", dtBCD, stNone, 34, 2},
      {"EXTRACT(WEEK FROM At)", dtInteger, stNone, 4, 0},
      {"Qty IN (1, 2)", dtBoolean, stNone, 2, 0},
  };
  for (const TTyping& c : cases) {
    // The tree is prepared but not evaluated, so the root shows what verification alone worked
    // out.
    TExpTokenPtr root = Prepare(c.expression);
    EXPECT_EQ(root->DataType, c.type) << c.expression;
    EXPECT_EQ(root->SubType, c.subType) << c.expression;
    EXPECT_EQ(root->DataSize, c.size) << c.expression;
    EXPECT_EQ(root->Scale, c.scale) << c.expression;
  }
}

// Filters read a string literal as a column when the table has one of that
// name; when both sides turn out to be columns the Right side is read back
// as the text.
TEST(ExpressionTest, LiteralsNameColumnsInFilters) {
  // 'Last Name' = 'Jones' compares the column with a text, since no column is called Jones. In
  // 'Name' = 'Smith' both sides name columns, so the right one goes back to being the text
  // "Smith". 'Name' = 'Jones' is false because the left side is the value "Smith" and not the word
  // "Name".
  ExpectCases({
      {"'Last Name' = 'Jones'", "boolean True"},
      {"'Name' = 'Smith'", "boolean True"},
      {"'Jones' = 'Last Name'", "boolean True"},
      {"'Name' = 'Jones'", "boolean False"},
      {"'nobody' = 'nobody'", "boolean True"},
      {"'Qty' + 1 = 3", "boolean True"},
  });
  TExpTokenPtr root = Prepare("'Name' = 'Smith'");
  EXPECT_EQ(root->Left->NodeClass, enFIELD);
  // This flag records that the column was written as a quoted text. Without it the step back from
  // column to text could not tell such a token from a real column reference.
  EXPECT_TRUE(root->Left->FromLiteral);
  EXPECT_EQ(root->Right->NodeClass, enCONST);
  EXPECT_EQ(root->Right->DataType, dtString);
  // Five characters and the closing zero. The size of the column Smith, 11, must not remain after
  // the token has become a constant again.
  EXPECT_EQ(root->Right->DataSize, 6);
  // The name has to go too, or the constant would still look like a column to code that reads
  // FieldName.
  EXPECT_TRUE(root->Right->FieldName.empty());
  // LIKE patterns and IN lists never name columns.
  EXPECT_EQ(Eval("'Smith' LIKE 'Smith'"), "boolean True");
  EXPECT_EQ(Eval("Name IN ('Smith')"), "boolean True");

  // Without the flag (SQL) a literal stays a literal.
  TExpTokenPtr sql = Parse("'Name' = 'Smith'");
  // Resolve is passed here as well, and 'Name' would be found by it; it is the false flag that
  // keeps the literal a constant.
  VerifyExpressionToken(TESSEL_SQLPARSE, "", "", false, false, Resolve, nullptr, nullptr,
                        sql.get(), "SQL statement");
  EXPECT_EQ(sql->Left->NodeClass, enCONST);
}

// Wrapping puts a new "=" node between a Boolean and its parent. The links in both directions have
// to be set again, which is why the Parent pointers are checked along with the operators.
TEST(ExpressionTest, LoneBooleansAreWrapped) {
  TExpTokenPtr root = Prepare("Active AND NOT Unknown");
  ASSERT_EQ(root->Operator, eoAND);
  EXPECT_EQ(root->Left->Operator, eoEQ);
  EXPECT_EQ(root->Left->Left->FieldName, "Active");
  // The column now hangs under the new node, and the next check ties that node to the AND above
  // it. A Parent still pointing at the AND would break code that walks up the tree.
  EXPECT_EQ(root->Left->Left->Parent, root->Left);
  EXPECT_EQ(root->Left->Parent, root.get());
  // The right side of the AND is the NOT. Its operand is wrapped, not the NOT itself, so a NULL
  // Unknown becomes false first and is then turned into true.
  EXPECT_EQ(root->Right->Left->Operator, eoEQ);
  // A Boolean compared with something is left alone.
  TExpTokenPtr compared = Prepare("Active = Unknown");
  // The column is already an operand of a comparison, so no second "=" is put around it.
  EXPECT_EQ(compared->Left->NodeClass, enFIELD);
  EXPECT_EQ(Eval("CAST(Qty AS BOOLEAN)"), "boolean True");
  // Not only columns are wrapped: a cast to Boolean standing alone at the root gets its "= True"
  // as well.
  EXPECT_EQ(Prepare("CAST(Qty AS BOOLEAN)")->Operator, eoEQ);
}

TEST(ExpressionTest, EvaluationWithoutCallbacks) {
  // A column without a value callback is an internal error; a literal read
  // as a column keeps its bytes.
  TExpTokenPtr root = Prepare("Qty = 1");
  try {
    EvaluateExpressionToken(root.get(), nullptr, nullptr, 0, 0, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    // The code is TESSEL_SQLPARSE although the filter was prepared with TESSEL_INVALIDFILTER:
    // evaluation reports with its own code and does not remember the one given to verification.
    EXPECT_EQ(e.ErrorCode, TESSEL_SQLPARSE);
    EXPECT_EQ(e.ErrorText, "Internal error: Column 'Qty' specified illegally");
  }
  TExpTokenPtr literal = Prepare("'Smith' = 'x'");
  // The check matters for the next step: had 'Smith' not been taken as a column, its value would
  // be an ordinary constant and the missing callback would prove nothing.
  ASSERT_TRUE(literal->Left->FromLiteral);
  TExpTokenPtr value =
      EvaluateExpressionToken(literal->Left, nullptr, nullptr, 0, 0, nullptr);
  EXPECT_EQ(GetExpString(*value), "Smith");

  // TEXTSEARCH needs the full-text provider.
  TExpTokenPtr search = Prepare("TEXTSEARCH('smith' IN Name)");
  // Any address will do as the table here, because the hooks below ignore it. It only has to be
  // different from null, which means that there is no table to search.
  int owner = 0;
  try {
    EvaluateExpressionToken(search.get(), nullptr, &owner, 0, 0, FieldValue);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_SQLPARSE);
    EXPECT_NE(e.ErrorText.find("TEXTSEARCH"), std::string::npos) << e.ErrorText;
  }
  // The hooks are not tied to an expression or a table, so they stay in force for what runs later
  // until they are replaced. The first answers whether the words are found, the second how often.
  SetTextSearchHooks(
      [](void*, const TExpToken&, const char* words, const char* text) {
        return strcasecmp(words, text) == 0;
      },
      [](void*, const TExpToken&, const char*, const char*) { return int32_t{4}; });
  // A Boolean result is read as an integer, with 0 for false. 'smith' finds the value "Smith"
  // because the hook ignores case.
  EXPECT_TRUE(GetExpInteger(*EvaluateExpressionToken(search.get(), nullptr, &owner, 0, 0,
                                                     FieldValue)));
  TExpTokenPtr occurs = Prepare("TEXTOCCURS('x' IN Name) = 4");
  EXPECT_TRUE(GetExpInteger(*EvaluateExpressionToken(occurs.get(), nullptr, &owner, 0, 0,
                                                     FieldValue)));
  // Without a table to search the answer is no.
  EXPECT_FALSE(GetExpInteger(*EvaluateExpressionToken(search.get(), nullptr, nullptr, 0, 0,
                                                      FieldValue)));
  // Takes the hooks out again, so that later tests in the same process see the state without a
  // full-text provider.
  SetTextSearchHooks(nullptr, nullptr);
}

TEST(ExpressionTest, ConvertExpressionBetweenTypes) {
  // Converts raw bytes and gives the result as text, or "failed". It takes a pointer and a byte
  // count, so values can be passed that no expression would produce, such as an impossible day or
  // a broken BCD.
  const auto convert = [](uint8_t from, int32_t fromSize, const void* value, size_t bytes,
                          uint8_t to, int32_t toSize, uint8_t scale, std::string& text) {
    uint8_t buffer[VALUE_BUFFER_SIZE] = {};
    std::memcpy(buffer, value, bytes);
    const bool ok = ConvertExpression(from, fromSize, 0, buffer, scale, toSize, to);
    // The converted bytes are put into a token of the target type, because ExpressionValueToText
    // reads type, scale and size from there.
    TExpTokenPtr node = GetNewExpTokenInstance();
    node->DataType = to;
    node->Scale = scale;
    node->SetDataSize(toSize);
    std::memcpy(node->ValueData(), buffer, VALUE_BUFFER_SIZE);
    text = ok ? ExpressionValueToText(*node) : "failed";
    // A failed conversion must leave zeros behind and not half a result. A byte that is not zero
    // changes the text, so the caller's comparison with "failed" does not hold.
    for (uint8_t b : buffer) {
      if (!ok && b != 0) text = "failed, buffer not zeroed";
    }
  };
  std::string text;
  const int32_t day = 732012;  // 2005-03-07
  convert(dtDate, 4, &day, 4, dtTimeStamp, 8, 0, text);
  EXPECT_EQ(text, "2005-03-07 00:00");
  convert(dtDate, 4, &day, 4, dtBytes, 4, 0, text);
  // The four bytes of the day number, lowest first: 732012 is 0x000B2B6C.
  EXPECT_EQ(text, "6c2b0b00");
  // Day numbers start at 1 for 0001-01-01, so 0 is not a date and must be refused instead of
  // printed.
  const int32_t bad = 0;
  convert(dtDate, 4, &bad, 4, dtString, 20, 0, text);
  EXPECT_EQ(text, "failed");
  const double huge = 1e30;
  convert(dtFloat, 8, &huge, 8, dtInteger, 4, 0, text);
  // A float outside the integer range fails, unlike the 64-bit integer below, which is cut to its
  // low 32 bits.
  EXPECT_EQ(text, "failed");
  convert(dtFloat, 8, &huge, 8, dtBCD, 34, 2, text);
  EXPECT_EQ(text, "failed");
  const int64_t big = 5000000000;
  convert(dtLargeInt, 8, &big, 8, dtInteger, 4, 0, text);
  // 5000000000 - 4294967296 = 705032704, the low 32 bits.
  EXPECT_EQ(text, "705032704");
  convert(dtLargeInt, 8, &big, 8, dtBCD, 34, 0, text);
  EXPECT_EQ(text, "5000000000");
  const char* longText = "abcdefghij";
  convert(dtString, 11, longText, 10, dtString, 4, 0, text);
  // The target size of 4 includes the closing zero, so three characters remain. Cutting a string
  // is not a failure.
  EXPECT_EQ(text, "abc");
  convert(dtString, 11, "-32768", 6, dtSmallInt, 2, 0, text);
  EXPECT_EQ(text, "-32768");
  // One more than a word can hold. As with CAST, a number given as text has to fit, while one
  // given as an integer wraps.
  convert(dtString, 11, "65536", 5, dtWord, 2, 0, text);
  EXPECT_EQ(text, "failed");
  // Blanks around a number in text are ignored; other extra characters make the conversion fail.
  convert(dtString, 11, " 12 ", 4, dtLargeInt, 8, 0, text);
  EXPECT_EQ(text, "12");
  convert(dtString, 11, "1.5", 3, dtBCD, 34, 4, text);
  EXPECT_EQ(text, "1.5");
  const uint8_t junk[34] = {4, 0, 0xAB};  // a digit nibble above 9
  convert(dtBytes, 34, junk, 34, dtBCD, 34, 0, text);
  EXPECT_EQ(text, "failed");
  const uint16_t yes = 1;
  convert(dtBoolean, 2, &yes, 2, dtBCD, 34, 2, text);
  EXPECT_EQ(text, "1");
  // A Boolean converts to BCD, as just seen, but not to a float.
  convert(dtBoolean, 2, &yes, 2, dtFloat, 8, 0, text);
  EXPECT_EQ(text, "failed");
}

// SQL assignments put a value into a typed target; NULL and failures make
// the target NULL, blobs copy bytes.
TEST(ExpressionTest, AssignmentWithConversion) {
  TExpTokenPtr target = GetNewExpTokenInstance();
  target->DataType = dtString;
  // Room for three characters and the closing zero, so "a long memo" arrives as "a l".
  target->SetDataSize(4);
  TExpTokenPtr value = GetNewExpTokenInstance();
  value->DataType = dtBlob;
  value->SubType = stMemo;
  SetExpString(*value, "a long memo");
  EvaluateExpression(*target, *value);
  EXPECT_FALSE(target->IsNull);
  EXPECT_EQ(GetExpString(*target), "a l");

  // Only the type changes, and the size is left at 4. A blob target takes its size from the value:
  // 11 characters and the closing zero make 12.
  target->DataType = dtBlob;
  EvaluateExpression(*target, *value);
  EXPECT_EQ(target->DataSize, 12);
  EXPECT_EQ(GetExpString(*target), "a long memo");

  target->DataType = dtInteger;
  // The previous assignment left a size of 12, so it has to be set again for the new type.
  target->SetDataSize(4);
  value->DataType = dtString;
  SetExpString(*value, "x12");
  // "x12" is no number. The target turns NULL and no error is raised, so a caller has to look at
  // IsNull.
  EvaluateExpression(*target, *value);
  EXPECT_TRUE(target->IsNull);
  SetExpString(*value, "12");
  EvaluateExpression(*target, *value);
  EXPECT_EQ(GetExpInteger(*target), 12);
  SetExpNull(*value);
  EvaluateExpression(*target, *value);
  EXPECT_TRUE(target->IsNull);
  // The target held 12 before. Reading 0 shows that becoming NULL also clears the old value and
  // does not just set the flag.
  EXPECT_EQ(GetExpInteger(*target), 0);
}

// Filter preparation folds column-free parts into constants of the
// column's type, but only where the value survives the conversion.
TEST(ExpressionTest, ConstantFolding) {
  // Stands for the column that the constant will be compared with. Just its type, scale and size
  // matter, so it is filled by hand and reused with new settings for each case.
  TExpTokenPtr column = GetNewExpTokenInstance();
  column->NodeClass = enFIELD;
  column->DataType = dtInteger;
  column->SetDataSize(4);
  struct TFold {
    const char* expression;
    uint8_t columnType;
    // Equal to the column's type when the value survives the conversion, otherwise the type that
    // the expression had by itself. 2.0 * 3 becomes the integer 6, but 2.5 stays a float, since
    // cutting it to 2 would change what the comparison selects. The text '12' and NULL are left as
    // they are.
    uint8_t resultType;
    const char* value;
  } cases[] = {
      {"1 + 2", dtInteger, dtInteger, "3"},
      {"2.0 * 3", dtInteger, dtInteger, "6"},
      {"2.5", dtInteger, dtFloat, "2.5"},
      {"5000000000", dtInteger, dtLargeInt, "5000000000"},
      {"5000000000", dtLargeInt, dtLargeInt, "5000000000"},
      {"3", dtFloat, dtFloat, "3"},
      {"3", dtBCD, dtBCD, "3"},
      {"1.25", dtBCD, dtFloat, "1.25"},
      {"1.5", dtBCD, dtBCD, "1.5"},
      {"'12'", dtInteger, dtString, "12"},
      {"NULL", dtInteger, dtNone, "NULL"},
      {"CURRENT_DATE - CURRENT_DATE", dtInteger, dtInteger, "0"},
      {"CAST('2005-03-07' AS DATE)", dtTimeStamp, dtTimeStamp, "2005-03-07 00:00"},
  };
  for (const TFold& c : cases) {
    column->DataType = c.columnType;
    // One decimal place separates the two BCD cases: 1.5 can be held exactly and is converted,
    // while 1.25 would have to be rounded and stays a float.
    column->Scale = c.columnType == dtBCD ? 1 : 0;
    column->SetDataSize(GetDataTypeValueSize(c.columnType));
    // "IS NULL" gives the expression a parent to hang from and takes an operand of each type used
    // here, so the operand reaches the folding with its own type.
    TExpTokenPtr parent = Prepare(std::string(c.expression) + " IS NULL");
    // Folding replaces the operand inside its parent. The checks therefore go through parent->Left
    // again instead of keeping an earlier pointer.
    EvaluateConstant(parent->Left, column.get(), 0, 0);
    ASSERT_NE(parent->Left, nullptr);
    EXPECT_EQ(parent->Left->NodeClass, enCONST) << c.expression;
    // The new constant has to point back to the node it now belongs to.
    EXPECT_EQ(parent->Left->Parent, parent.get()) << c.expression;
    EXPECT_EQ(parent->Left->DataType, c.resultType) << c.expression;
    EXPECT_EQ(ExpressionValueToText(*parent->Left), c.value) << c.expression;
  }
}

// The text must be valid as a whole and in range for the type, so "12a" and a smallint of 32768
// are refused while -32768 is accepted. Empty text is accepted even for an integer. A timestamp
// may be given as a date alone, a time alone or a word such as CURRENT_DATE, but a date does not
// take CURRENT_TIME.
TEST(ExpressionTest, LiteralTextsOfColumnTypes) {
  struct TLiteral {
    const char* text;
    uint8_t type;
    bool valid;
  } cases[] = {
      {"", dtInteger, true},
      {"anything", dtString, true},
      {"current_date", dtDate, true},
      {"2005-02-28", dtDate, true},
      {"2005-02-30", dtDate, false},
      {"CURRENT_TIME", dtDate, false},
      {"CURRENT_TIME", dtTime, true},
      {"25:00", dtTime, false},
      {"CURRENT_DATE", dtTimeStamp, true},
      {"2005-02-28 10:00", dtTimeStamp, true},
      {"10:00", dtTimeStamp, true},
      {"true", dtBoolean, true},
      {"yes", dtBoolean, false},
      {"1.5E3", dtFloat, true},
      {"1,5", dtFloat, false},
      {"12.3456", dtBCD, true},
      {"-32768", dtSmallInt, true},
      {"32768", dtSmallInt, false},
      {"65535", dtWord, true},
      {"-1", dtWord, false},
      {"2147483648", dtInteger, false},
      {"9223372036854775807", dtLargeInt, true},
      {"9223372036854775808", dtLargeInt, false},
      {"12a", dtInteger, false},
  };
  for (const TLiteral& c : cases) {
    // The type is a uint8_t, which a stream would print as a character; int() makes it a readable
    // number.
    EXPECT_EQ(VerifyExpression(c.text, c.type), c.valid) << c.text << " as type " << int(c.type);
  }
}

TEST(ExpressionTest, TypeRuleTables) {
  // NULL meets everything; blobs other than memos compare with NULL only.
  EXPECT_TRUE(CheckBinaryTypes(eoEQ, dtBlob, stBinary, dtNone, stNone));
  // Two binary blobs cannot be compared even for equality, while a memo is treated like a string.
  EXPECT_FALSE(CheckBinaryTypes(eoEQ, dtBlob, stBinary, dtBlob, stBinary));
  EXPECT_TRUE(CheckBinaryTypes(eoEQ, dtBlob, stMemo, dtString, stNone));
  // Booleans have no order, so only equality is open to them.
  EXPECT_FALSE(CheckBinaryTypes(eoGT, dtBoolean, stNone, dtBoolean, stNone));
  EXPECT_TRUE(CheckBinaryTypes(eoADD, dtInteger, stNone, dtDate, stNone));
  // Dates move by whole days, so an integer may be added on either side but a float may not.
  EXPECT_FALSE(CheckBinaryTypes(eoADD, dtFloat, stNone, dtDate, stNone));
  EXPECT_TRUE(CheckBinaryTypes(eoSUB, dtTimeStamp, stNone, dtTime, stNone));
  // Subtraction is not symmetric: a timestamp may have a date or a time taken from it, but a date
  // may not have a timestamp taken from it.
  EXPECT_FALSE(CheckBinaryTypes(eoSUB, dtDate, stNone, dtTimeStamp, stNone));
  EXPECT_TRUE(CheckUnaryTypes(eoPLUS, dtWord, stNone));
  // A word is unsigned, so its negative has no place in the type; a plus sign leaves the value
  // alone and is allowed.
  EXPECT_FALSE(CheckUnaryTypes(eoMINUS, dtWord, stNone));
  // The target type comes first and the source second. An integer can thus become a Boolean, but a
  // Boolean can become a smallint and not an integer, as the next lines show.
  EXPECT_TRUE(CheckCastTypes(dtBoolean, dtLargeInt));
  EXPECT_FALSE(CheckCastTypes(dtBoolean, dtFloat));
  EXPECT_FALSE(CheckCastTypes(dtInteger, dtBoolean));
  EXPECT_TRUE(CheckCastTypes(dtSmallInt, dtBoolean));
  // dtNone is the type of NULL, which may be cast to a time as well.
  EXPECT_TRUE(CheckCastTypes(dtTime, dtNone));
  EXPECT_FALSE(CheckCastTypes(dtTime, dtDate));
  EXPECT_EQ(GetBinaryResultDataType(eoDIV, dtBCD, stNone, dtFloat, stNone), dtFloat);
  EXPECT_EQ(GetBinaryResultDataType(eoMUL, dtWord, stNone, dtLargeInt, stNone), dtLargeInt);
}

// Aggregates (allowed in SQL only) type from their argument and yield the
// current record's value.
TEST(ExpressionTest, AggregatesTypeFromTheirArgument) {
  struct TAggregate {
    const char* expression;
    const char* typed;  // type name of the result, or the error text
    // Null marks the cases in which verification must raise an error; typed then holds the
    // message.
    const char* value;
  } cases[] = {
      {"SUM(Small)", "integer", "integer -3"},
      {"SUM(Qty)", "largeint", "largeint 2"},
      {"RUNSUM(Amount)", "money", "money 2.5"},
      {"AVG(Qty)", "float", "float 2"},
      {"MIN(Born)", "date", "date 2005-03-07"},
      {"MAX(Price)", "bcd", "bcd 12.5"},
      {"COUNT(Nothing)", "integer", "integer 0"},
      {"COUNT(Name)", "integer", "integer 1"},
      {"SUM(Name)", "SUM aggregate function must contain a numeric expression in SQL statement",
       nullptr},
      {"max(Active)",
       "MAX aggregate function must contain a numeric, date, time, or timestamp expression in "
       "SQL statement",
       nullptr},
  };
  for (const TAggregate& c : cases) {
    // Prepare cannot be used here: it parses in the mode for filters, while aggregates need
    // pmAllowAggregates and the flags that SQL passes to verification.
    TExpressionParser parser;
    parser.ErrorCode = TESSEL_SQLPARSE;
    parser.Context = "SQL statement";
    parser.SetExpression(c.expression);
    parser.NextToken();
    TExpTokenPtr root = parser.ParseExpression1(pmAllowAggregates);
    try {
      VerifyExpressionToken(TESSEL_SQLPARSE, "", "", false, false, Resolve, nullptr, nullptr,
                            root.get(), "SQL statement");
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorText, c.typed) << c.expression;
      // An error is only right where no value is expected. A case that should have worked fails
      // here, even if its message happened to fit.
      EXPECT_EQ(c.value, nullptr) << c.expression;
      // The tree was not fully verified, so neither its type nor its value can be used.
      continue;
    }
    EXPECT_STREQ(GetDataTypeName(root->DataType, root->SubType), c.typed) << c.expression;
    // Reached without an error. If one was expected, the null value would be handed to a string
    // comparison below, so the test stops here.
    ASSERT_NE(c.value, nullptr) << c.expression;
    // With a single record the aggregate yields that record's value, already in its result type:
    // the sum of an integer column is a largeint and an average is a float. COUNT gives 1 for a
    // value and 0 for NULL.
    TExpTokenPtr result = EvaluateExpressionToken(root.get(), nullptr, nullptr, 0, 0, FieldValue);
    const std::string text =
        result->IsNull ? "NULL"
                       : std::string(GetDataTypeName(result->DataType, result->SubType)) + " " +
                             ExpressionValueToText(*result);
    EXPECT_EQ(text, c.value) << c.expression;
  }
}

// The comparison that filter preparation makes of "=" and "<>" with a
// string: NULLs count as values, case and the compared length as asked.
TEST(ExpressionTest, PreparedStringComparisons) {
  struct TPrepared {
    uint8_t op;
    const char* left;  // nullptr: NULL
    const char* right;
    bool caseInsensitive;
    // Number of characters to compare, or 0 for the whole text. With 2, "Smythe" equals "Sm"; with
    // 0, "Smith" does not.
    int32_t partialLength;
    bool expected;
  } cases[] = {
      {eoNE, nullptr, "a", false, 0, true},
      {eoNE, nullptr, nullptr, false, 0, false},
      {eoEQ, nullptr, nullptr, false, 0, true},
      {eoEQ, "a", nullptr, false, 0, false},
      {eoEQ, "Smith", "Sm", false, 2, true},
      {eoEQ, "Smythe", "Sm", false, 2, true},
      {eoEQ, "Sn", "Sm", false, 2, false},
      {eoEQ, "Smith", "Sm", false, 0, false},
      {eoEQ, "SMITH", "smith", true, 0, true},
      {eoEQ, "SMITH", "smith", false, 0, false},
      {eoNE, "SMITH", "smi", true, 3, false},
  };
  for (const TPrepared& c : cases) {
    TExpTokenPtr left = GetNewExpTokenInstance();
    TExpTokenPtr right = GetNewExpTokenInstance();
    TExpTokenPtr result = GetNewExpTokenInstance();
    // Both operands are set up alike, as strings of up to 10 characters. The pairs hold plain
    // pointers; left and right still own the tokens.
    for (auto [node, text] : {std::pair{left.get(), c.left}, std::pair{right.get(), c.right}}) {
      node->DataType = dtString;
      node->SetDataSize(11);
      if (text == nullptr) {
        SetExpNull(*node);
      } else {
        SetExpString(*node, text);
      }
    }
    result->DataType = dtBoolean;
    result->SetDataSize(2);
    // The options of the comparison travel in the result token, so they have to be set before
    // EvaluateCompare is called, along with the result's type and size.
    result->CaseInsensitive = c.caseInsensitive;
    result->PartialLength = c.partialLength;
    EvaluateCompare(c.op, *left, *right, 0, 0, *result);
    // In the last case the first three letters are equal once case is ignored, so "<>" is false
    // although the full texts differ in length.
    EXPECT_EQ(GetExpInteger(*result) != 0, c.expected)
        << (c.left ? c.left : "NULL") << (c.op == eoEQ ? " = " : " <> ")
        << (c.right ? c.right : "NULL") << " partial " << c.partialLength;
  }
}

TEST(ExpressionTest, StringAndRoundingHelpers) {
  // The arguments are the text to find, the replacement and the text to search. Replacing "ab" by
  // itself must come to an end and not find its own output again.
  EXPECT_EQ(ReplaceString("ab", "ab", "abab"), "abab");
  // An empty search text matches nowhere and leaves the input as it is; OccursString below counts
  // it as 0 for the same reason.
  EXPECT_EQ(ReplaceString("", "x", "abc"), "abc");
  // The first two letters become one "a" and the third is left over, giving "aa". If the output
  // were searched again, only "a" would remain.
  EXPECT_EQ(ReplaceString("aa", "a", "aaa"), "aa");
  // The size of the result in bytes with its closing zero: "bbXbb" has 5 characters and needs 6.
  // An empty result still needs 1. This is worked out without building the text, which is what the
  // size limit relies on.
  EXPECT_EQ(CalculateReplaceSize("a", "bb", "aXa"), 6);
  EXPECT_EQ(CalculateReplaceSize("aa", "", "aaaa"), 1);
  EXPECT_EQ(OccursString("", "abc"), 0);
  std::string s = "xxaxx";
  LeftTrimString(s, 'x');
  EXPECT_EQ(s, "axx");
  RightTrimString(s, 'x');
  EXPECT_EQ(s, "a");
  // Scaled counts ten-thousandths, so currency values are exact and the halves below are true
  // halves, not approximations.
  EXPECT_EQ(RoundCurr(2, TCurrency{12345}).Scaled, 12300);   // 1.2345 -> 1.23
  EXPECT_EQ(RoundCurr(2, TCurrency{12350}).Scaled, 12400);   // 1.235 -> 1.24
  EXPECT_EQ(RoundCurr(2, TCurrency{-12350}).Scaled, -12400);
  // Halves move away from zero on the negative side too, the same rule that ROUND follows for
  // floats and BCD values.
  EXPECT_EQ(RoundCurr(0, TCurrency{-5000}).Scaled, -10000);  // -0.5 -> -1
  // More places than the four that are stored leave nothing to round, and the value must come back
  // unchanged.
  EXPECT_EQ(RoundCurr(9, TCurrency{12345}).Scaled, 12345);
  // Compared exactly, without a tolerance: the result has to be the very double that the literal
  // 0.1 gives.
  EXPECT_EQ(RoundFloat(1, 0.05), 0.1);
  EXPECT_EQ(RoundFloat(0, -0.5), -1.0);
}

}  // namespace
}  // namespace tessel
