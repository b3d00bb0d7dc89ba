/*
 * Turns expression texts into token trees and checks the trees, the error texts and the two packed
 * byte forms built from them. A text goes through TParse, which sets up a parser and reads the
 * first token, then ParseExpression1 builds the tree and Render writes it as one line to compare.
 * Packed forms are checked by unpacking and comparing with the source tree, after clearing what
 * the bytes do not carry; the old form also needs the tree converted before packing and converted
 * back after unpacking. Nodes come from a shared pool, so tests that count spares clear it first.
 */
#include "engine/support/expression_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/support/exp_token.h"
#include "platform/framework/date_time.h"

namespace tessel {
namespace {

// The five flags together open every construct the tests use; ModifiersGateTheirConstructs takes
// one out at a time to see which text is then refused.
constexpr TParseModifiers pmAll = pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                  pmAllowParameters | pmAllowSubSelects;

// ---- A statement stand-in --------------------------------------------------

// Registers parameters and parses "SELECT <column> FROM <table> [WHERE
// <condition>]" as a sub-select, with the same parser, the way the SQL
// statement does.
class TFakeStatement : public TExpressionParserOwner {
 public:
  // Borrowed pointers: the nodes belong to the parsed trees, so they may be read only while those
  // trees live. The order is the one in which the parser reports the question marks.
  std::vector<TExpToken*> parameters;
  std::vector<TExpTokenPtr> conditions;  // WHERE trees of the sub-selects
  char query = 0;                        // stands for the sub-select's query object

  void AddParameterToken(TExpToken* node) override { parameters.push_back(node); }

  // Entered with SELECT as the current token; each NextToken steps past the token named beside it.
  // For 'A IN (SELECT X FROM T)' it returns with the right parenthesis current, because the caller
  // checks for it and words the error when it is missing.
  TDataQuery* ParseSubSelect(TExpressionParser& parser) override {
    parser.NextToken();  // SELECT
    parser.NextToken();  // column
    if (!parser.CheckTokenSymbol("FROM")) parser.RaiseParseError("FROM expected");
    parser.NextToken();
    parser.NextToken();  // table
    if (parser.CheckTokenSymbol("WHERE")) {
      parser.NextToken();
      // The condition is parsed before push_back stores it, so a sub-select nested inside it
      // stores its own condition first and the innermost tree comes first in the vector.
      // Aggregates and the all-columns star are not among the modifiers, so a condition holding
      // them is refused.
      conditions.push_back(
          parser.ParseExpression1(pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects));
    }
    // Only the address counts: it ends up in the tuple node's SubQuery, where a test compares it,
    // and nothing here reads through the cast pointer.
    return reinterpret_cast<TDataQuery*>(&query);
  }
};

// ---- Helpers ---------------------------------------------------------------

struct TParse {
  TFakeStatement statement;
  // Takes the address of the member above, so the statement has to be declared first; members are
  // built in that order and destroyed in reverse.
  TExpressionParser parser{&statement};

  // Reads the first token, since ParseExpression1 starts from the current one. The scan can
  // already raise, as for '[Last' without its bracket, so the error settings are made before it
  // and callers that expect an error must construct the object inside their try block.
  explicit TParse(std::string_view text, uint16_t code = TESSEL_INVALIDFILTER) {
    parser.ErrorCode = code;
    parser.ErrorTableName = "Orders";
    parser.Context = "filter expression";
    parser.SetExpression(text);
    parser.NextToken();
  }
  TExpTokenPtr Run(TParseModifiers modifiers) { return parser.ParseExpression1(modifiers); }
};

// The statement dies on return, and with it the parameter list, the WHERE trees and the object a
// tuple's SubQuery points to. Tests that look at any of these, or at the token after the
// expression, keep a TParse of their own.
TExpTokenPtr Parse(std::string_view text, TParseModifiers modifiers = pmAll) {
  TParse p(text);
  return p.Run(modifiers);
}

// The text slot of the error the parse raises, or "no error".
std::string ParseError(std::string_view text, TParseModifiers modifiers = pmAll) {
  try {
    TParse p(text);
    TExpTokenPtr root = p.Run(modifiers);
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTable, "Orders");
    return e.ErrorText;
  }
  return "no error";
}

const std::map<int, const char*>& OperatorNames() {
  // Built once and kept for the life of the program, so OperatorName can hold iterators into it.
  // Two operators share the name pos: the sign is rendered as '(pos B)' and the function as
  // 'pos(...)', so the lines stay distinct.
  static const std::map<int, const char*> names = {
      {eoEQ, "="},          {eoNE, "<>"},          {eoGT, ">"},
      {eoLT, "<"},          {eoGE, ">="},          {eoLE, "<="},
      {eoNOT, "NOT"},       {eoAND, "AND"},        {eoOR, "OR"},
      {eoMINUS, "neg"},     {eoPLUS, "pos"},       {eoADD, "+"},
      {eoSUB, "-"},         {eoMUL, "*"},          {eoDIV, "/"},
      {eoSUM, "sum"},       {eoRUNSUM, "runsum"},  {eoCOUNT, "count"},
      {eoMIN, "min"},       {eoMAX, "max"},        {eoAVG, "avg"},
      {eoLIKE, "like"},     {eoNOTLIKE, "notlike"}, {eoIN, "in"},
      {eoNOTIN, "notin"},   {eoSUBIN, "subin"},    {eoNOTSUBIN, "notsubin"},
      {eoBETWEEN, "between"}, {eoNOTBETWEEN, "notbetween"},
      {eoUPPER, "upper"},   {eoLOWER, "lower"},    {eoLENGTH, "length"},
      {eoSUBSTRING, "substring"}, {eoREPLACE, "replace"}, {eoPOS, "pos"},
      {eoOCCURS, "occurs"}, {eoCAST, "cast"},      {eoTRIMLEADING, "trimleading"},
      {eoTRIMTRAILING, "trimtrailing"}, {eoTRIMBOTH, "trimboth"},
      {eoEXTRACTYEAR, "year"}, {eoEXTRACTMONTH, "month"}, {eoEXTRACTWEEK, "week"},
      {eoEXTRACTDAY, "day"}, {eoEXTRACTDAYOFWEEK, "dayofweek"},
      {eoEXTRACTDAYOFYEAR, "dayofyear"}, {eoEXTRACTHOUR, "hour"},
      {eoEXTRACTMINUTE, "minute"}, {eoEXTRACTSECOND, "second"},
      {eoIF, "if"},         {eoIFNULL, "ifnull"},  {eoCOALESCE, "coalesce"},
      {eoABS, "abs"},       {eoROUND, "round"},    {eoTEXTSEARCH, "textsearch"},
      {eoTEXTOCCURS, "textoccurs"}, {eoLASTAUTOINC, "lastautoinc"},
      {eoIDENTCURRENT, "identcurrent"},
  };
  return names;
}

std::string OperatorName(const TExpToken& n) {
  const auto it = OperatorNames().find(n.Operator);
  // An operator without an entry gives its number, such as op99, so the failing comparison still
  // tells which one was met.
  return it == OperatorNames().end() ? "op" + std::to_string(n.Operator) : it->second;
}

// The shape of a tree in one line: (L op R), (op X), name(args), columns by
// name, constants by text with strings quoted.
std::string Render(const TExpToken* n) {
  if (n == nullptr) return "nil";
  switch (n->NodeClass) {
    case enFIELD:
      return n->TableName.empty() ? n->FieldName : n->TableName + "." + n->FieldName;
    case enCONST:
      if (n->IsParameter) return "?";
      // Quotes keep the constant 'Amount' apart from the column Amount. The text is what was
      // written, not the value: #32 renders as '#32' although its value is a single space.
      if (n->DataType == dtString) return "'" + n->Text + "'";
      return n->Text;
    case enTUPLE:
      return "SELECT";
    case enUNARY:
      return "(" + OperatorName(*n) + " " + Render(n->Left) + ")";
    case enBINARY:
    case enCOMPARE:
      return "(" + Render(n->Left) + " " + OperatorName(*n) + " " + Render(n->Right) + ")";
    // Functions and extended predicates keep their operands in Arguments, with the tested column
    // first for a predicate: 'A IN (1)' gives in(A, 1). After ConvertToOldExpressionTokens the
    // operands sit in Left, Right and Third instead, and such a node would render with empty
    // parentheses.
    default: {
      std::string s = OperatorName(*n) + "(";
      for (size_t i = 0; i < n->Arguments.size(); ++i) {
        if (i > 0) s += ", ";
        s += Render(n->Arguments[i]);
      }
      return s + ")";
    }
  }
}

// Clears what the packed forms do not carry, so a tree compares equal with
// its unpacked copy.
void ClearUnpackedItems(TExpToken* n) {
  if (n == nullptr) return;
  // Of 'T.A = ?' this leaves a plain column A and an ordinary constant, which is what comes back
  // from the bytes. The walk follows Third and the arguments as well as Left and Right, so it
  // works before and after a conversion to the old layout.
  n->TableName.clear();
  n->IsParameter = false;
  ClearUnpackedItems(n->Left);
  ClearUnpackedItems(n->Right);
  ClearUnpackedItems(n->Third);
  for (TExpToken* a : n->Arguments) ClearUnpackedItems(a);
}

int32_t LoadI32(const TExpToken& n) { return static_cast<int32_t>(LoadLe32(n.ValueData())); }

// ---- Scanner -----------------------------------------------------------------

TEST(ExpressionScannerTest, TokenKindsAndTexts) {
  struct {
    std::string text;
    // A single-character token uses its character code as its kind, which is why '+' stands beside
    // the tk constants. '<>' comes as two tokens and the parser joins them, so '< >' with a blank
    // means the same.
    std::vector<std::pair<int, std::string>> tokens;  // kind and TokenAsString
  } const cases[] = {
      {"", {}},
      {"  \t\r\n", {}},
      {"Name _x a1!$@ b", {{tkSymbol, "Name"}, {tkSymbol, "_x"}, {tkSymbol, "a1!$@"},
                           {tkSymbol, "b"}}},
      {"\xC4rger", {{tkSymbol, "\xC4rger"}}},
      {"[Last Name] []", {{tkBracketed, "Last Name"}, {tkBracketed, ""}}},
      {"'it''s' \"say \"\"hi\"\"\"", {{tkSingleQuoted, "it's"}, {tkDoubleQuoted, "say \"hi\""}}},
      {"'a\"b' \"a'b\"", {{tkSingleQuoted, "a\"b"}, {tkDoubleQuoted, "a'b"}}},
      {"#65 #", {{tkCharCode, "#65"}, {tkCharCode, "#"}}},
      {"12 1.5 .5 1E+5 2e-3 7x", {{tkInteger, "12"}, {tkFloat, "1.5"}, {tkFloat, ".5"},
                                  {tkFloat, "1E+5"}, {tkFloat, "2e-3"}, {tkInteger, "7"},
                                  {tkSymbol, "x"}}},
      // A sign right after the digits makes the number a float without
      // taking the sign.
      {"1+2", {{tkFloat, "1"}, {'+', "+"}, {tkInteger, "2"}}},
      {"<>||(", {{'<', "<"}, {'>', ">"}, {'|', "|"}, {'|', "|"}, {'(', "("}}},
      {"/* a */A/**//* b */ = 1", {{tkSymbol, "A"}, {'=', "="}, {tkInteger, "1"}}},
      {"T.Name", {{tkSymbol, "T"}, {'.', "."}, {tkSymbol, "Name"}}},
      // Comments do not nest.
      {"/* a /* b */ */", {{'*', "*"}, {'/', "/"}}},
      // A zero byte ends the text.
      {std::string("A\0B", 3), {{tkSymbol, "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpressionParser parser;
    parser.SetExpression(c.text);
    // Kind and text have to be read in step, since TokenAsString describes the token NextToken
    // just reached. '7x' needs two rounds, the integer 7 and then the symbol x, because a letter
    // that starts no exponent ends a number.
    for (const auto& [kind, text] : c.tokens) {
      EXPECT_EQ(parser.NextToken(), kind);
      EXPECT_EQ(parser.TokenAsString(), text);
    }
    EXPECT_EQ(parser.NextToken(), tkEnd);
    EXPECT_EQ(parser.TokenAsString(), "");
  }
}

TEST(ExpressionScannerTest, TokenChecksPositionsAndLiteralText) {
  TExpressionParser parser;
  // The offsets below come from this text: two blanks put Name at offset 2, counted from zero, and
  // the line break is there to be dropped from the literal.
  parser.SetExpression("  Name = 'Abc'\r\n AND [x]");
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenSymbol("NAME"));
  EXPECT_TRUE(parser.TokenIsSymbolOrString());
  EXPECT_FALSE(parser.TokenIsString());
  EXPECT_EQ(parser.GetCurPos(), 2);
  parser.MarkExpressionLiteral();
  parser.NextToken();
  EXPECT_TRUE(parser.CheckToken('='));
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("abc"));
  // A quoted text fails the symbol check even when its letters match, so a quoted word cannot pass
  // for a keyword.
  EXPECT_FALSE(parser.CheckTokenSymbol("abc"));
  EXPECT_TRUE(parser.TokenIsString());
  parser.NextToken();
  parser.NextToken();
  EXPECT_TRUE(parser.CheckToken(tkBracketed));
  // Brackets do the same for names: [x] has a kind of its own, which lets a column be called
  // [Length] or [TRUE].
  EXPECT_FALSE(parser.CheckTokenSymbol("x"));
  // Up to where the scan for [x] began (just after AND), without CR and LF.
  EXPECT_EQ(parser.ExpressionAsString(), "Name = 'Abc' AND");
  parser.FreeExpression();
  EXPECT_EQ(parser.NextToken(), tkEnd);
}

TEST(ExpressionScannerTest, UnterminatedLiteralsAndComments) {
  const std::string tail = " in filter expression";
  struct {
    const char* text;
    // The quoted part is the text scanned so far with doubled quotes already reduced, so 'it''s
    // gives it's. The ending names the parser's Context, the wording each caller picks for its
    // clause or filter.
    std::string message;
  } const cases[] = {
      {"A = 'abc", "Missing single quote after 'abc'" + tail},
      {"A = 'it''s", "Missing single quote after 'it's'" + tail},
      {"A = \"abc", "Missing double quote after 'abc'" + tail},
      {"[Last", "Missing right bracket after 'Last'" + tail},
      {"A = 1 /* open", "Missing ending comment slash and asterisk" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text), c.message);
  }
}

// ---- Grammar -----------------------------------------------------------------

TEST(ExpressionParserTest, PrecedenceAndAssociativity) {
  struct {
    // From loosest to tightest: OR, AND, NOT, comparison, then + - and ||, then * and /, then a
    // sign. So 'NOT A = 1 AND B' negates the comparison only, and 'A || B + C' groups from the
    // left because || becomes the same operator as +.
    const char* text;
    const char* tree;
  } const cases[] = {
      {"A OR B AND C", "(A OR (B AND C))"},
      {"A AND B OR C AND D", "((A AND B) OR (C AND D))"},
      {"A OR B OR C", "((A OR B) OR C)"},
      {"NOT A = 1 AND B", "((NOT (A = 1)) AND B)"},
      {"A = 1 + 2 * 3", "(A = (1 + (2 * 3)))"},
      {"A - B - C", "((A - B) - C)"},
      {"A / B * C", "((A / B) * C)"},
      {"-A * +B", "((neg A) * (pos B))"},
      {"-5", "(neg 5)"},
      {"(A + B) * C", "((A + B) * C)"},
      {"A || B + C", "((A + B) + C)"},
      {"A <> 1", "(A <> 1)"},
      {"A < > 1", "(A <> 1)"},
      {"A <= 1 OR A < = 2", "((A <= 1) OR (A <= 2))"},
      {"A >= 1 AND A > = 2 AND A > 3 AND A < 4", "((((A >= 1) AND (A >= 2)) AND (A > 3)) AND (A < 4))"},
      {"A IS NULL", "(A = NULL)"},
      {"A is not null", "(A <> NULL)"},
      {"A like 'x%'", "like(A, 'x%')"},
      {"A NOT LIKE B || 'x'", "notlike(A, (B + 'x'))"},
      {"A Between 1 AND 2 + 3", "between(A, 1, (2 + 3))"},
      {"A NOT BETWEEN 1 AND 2 AND B", "(notbetween(A, 1, 2) AND B)"},
      {"A IN (1, 2 + 3, 'x')", "in(A, 1, (2 + 3), 'x')"},
      {"A NOT IN (1)", "notin(A, 1)"},
      {"A IN (SELECT X FROM T)", "subin(A, SELECT)"},
      {"A NOT IN (SELECT X FROM T)", "notsubin(A, SELECT)"},
      {"NOT A IN (1)", "(NOT in(A, 1))"},
      {"T.A = [Orders].\"B\" AND 'c:\\data\\Cust.dat'.* = \"Q\".[R]",
       "((T.A = Orders.B) AND (Cust.* = Q.R))"},
      {"'Amount' = \"Amount\"", "('Amount' = 'Amount')"},
      {"[Length] = [TRUE]", "(Length = TRUE)"},
  };
  // What follows a quoted text decides its meaning. Before a dot it is a table name, of which a
  // path keeps only the file's base name, so 'c:\data\Cust.dat'.* becomes Cust.*; without a dot it
  // is a string constant in either kind of quotes. BETWEEN takes the first AND after it as its own
  // separator, and later ones join conditions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr root = Parse(c.text);
    EXPECT_EQ(Render(root.get()), c.tree);
  }
}

TEST(ExpressionParserTest, StopsAfterOneCompleteExpression) {
  struct {
    const char* text;
    const char* tree;
    int nextKind;
    const char* nextText;
  } const cases[] = {
      {"A = B = C", "(A = B)", '=', "="},
      {"A B", "A", tkSymbol, "B"},
      {"A = 1 ;", "(A = 1)", ';', ";"},
      {"[x](1)", "x", '(', "("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The parser is kept, because the point is where it stops. A comparison takes one operator, so
    // 'A = B = C' ends before the second =, and a bracketed name is not a function name, so
    // '[x](1)' ends before the parenthesis. Whether more text is allowed is left to the caller.
    TParse p(c.text);
    TExpTokenPtr root = p.Run(pmAll);
    EXPECT_EQ(Render(root.get()), c.tree);
    EXPECT_EQ(p.parser.TokenKind(), c.nextKind);
    EXPECT_EQ(p.parser.TokenAsString(), c.nextText);
  }
}

TEST(ExpressionParserTest, NodeTextsClassesAndProvisionalTypes) {
  struct {
    const char* text;
    // Operators made of several tokens get their texts joined by one blank whatever the input had,
    // so 'A<>1' gives '< >', while keywords keep their letter case, as in 'is Not NULL'.
    const char* nodeText;
    TExpNodeClass nodeClass;
    // Types are provisional because columns are not resolved yet: a column is dtNone, but 'a' || B
    // is already a string and 1 * A an integer. COUNT stays dtNone at this stage as well.
    uint8_t dataType;
  } const cases[] = {
      {"A < > 1", "< >", enBINARY, dtBoolean},
      {"A<>1", "< >", enBINARY, dtBoolean},
      {"A >= 1", "> =", enBINARY, dtBoolean},
      {"A is Not NULL", "is Not NULL", enBINARY, dtBoolean},
      {"A not like 'x'", "not like", enEXTBINARY, dtBoolean},
      {"A or B", "or", enBINARY, dtBoolean},
      {"not A", "not", enUNARY, dtBoolean},
      {"'a' || B", "| |", enBINARY, dtString},
      {"1 * A", "*", enBINARY, dtInteger},
      {"-2.5", "-", enUNARY, dtFloat},
      {"T.Name", "T.Name", enFIELD, dtNone},
      {"[My Col]", "My Col", enFIELD, dtNone},
      {"Upper(A)", "Upper", enFUNC, dtString},
      {"LENGTH(A)", "LENGTH", enFUNC, dtInteger},
      {"TEXTSEARCH('x' IN A)", "TEXTSEARCH", enFUNC, dtBoolean},
      {"TEXTOCCURS('x' IN A)", "TEXTOCCURS", enFUNC, dtWord},
      {"ROUND(1.5 TO 1)", "ROUND", enFUNC, dtFloat},
      {"CAST(A AS DATE)", "CAST", enFUNC, dtDate},
      {"count(A)", "count", enFUNC, dtNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr root = Parse(c.text);
    EXPECT_EQ(root->Text, c.nodeText);
    EXPECT_EQ(root->NodeClass, c.nodeClass);
    EXPECT_EQ(root->DataType, c.dataType);
  }
  // IS NULL has no operator of its own: it is an equality whose right side is a null constant, and
  // the node's text is what keeps the keyword form.
  TExpTokenPtr isNull = Parse("A IS NULL");
  EXPECT_EQ(isNull->Right->NodeClass, enCONST);
  EXPECT_EQ(isNull->Right->Text, "NULL");
  EXPECT_TRUE(isNull->Right->IsNull);
}

TEST(ExpressionParserTest, Constants) {
  struct {
    const char* text;
    uint8_t dataType;
    // A string's size counts its closing zero, so 'abc' has 4. The empty string is null with size
    // 1, while #0 is a real one-character string of size 2, which is why the two do not compare
    // equal later on. An integer past 2147483647 takes eight bytes.
    int32_t dataSize;
    bool isNull;
    std::vector<uint8_t> value;  // leading value bytes
  } const cases[] = {
      {"0", dtInteger, 4, false, {0, 0, 0, 0}},
      {"2147483647", dtInteger, 4, false, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"2147483648", dtLargeInt, 8, false, {0, 0, 0, 0x80, 0, 0, 0, 0}},
      {"9223372036854775807", dtLargeInt, 8, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"'abc'", dtString, 4, false, {'a', 'b', 'c', 0}},
      {"\"a\"", dtString, 2, false, {'a', 0}},
      {"''", dtString, 1, true, {0}},
      {"#65", dtString, 2, false, {'A', 0}},
      {"#0", dtString, 2, false, {0, 0}},
      {"#255", dtString, 2, false, {255, 0}},
      {"TRUE", dtBoolean, 2, false, {1, 0}},
      {"false", dtBoolean, 2, false, {0, 0}},
      {"NULL", dtNone, 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr root = Parse(c.text);
    EXPECT_EQ(root->NodeClass, enCONST);
    EXPECT_EQ(root->DataType, c.dataType);
    EXPECT_EQ(root->DataSize, c.dataSize);
    EXPECT_EQ(root->IsNull, c.isNull);
    // The buffer is longer than the value, since even a fresh node has 251 bytes, so only the
    // listed leading bytes are compared. NULL lists none and passes this line with two empty
    // vectors; its size and null flag carry the check.
    EXPECT_EQ(std::vector<uint8_t>(root->Value.begin(), root->Value.begin() + c.value.size()),
              c.value);
  }
  struct {
    const char* text;
    // Digits without a point can end up here too: 18446744073709551616 is 2 to the power of 64,
    // too large for the eight-byte integer, so it becomes a double.
    double value;
  } const floats[] = {
      {"1.5", 1.5}, {".25", 0.25}, {"1E3", 1000.0}, {"2e-2", 0.02},
      {"18446744073709551616", 18446744073709551616.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& f : floats) {
    SCOPED_TRACE(f.text);
    TExpTokenPtr root = Parse(f.text);
    EXPECT_EQ(root->DataType, dtFloat);
    EXPECT_EQ(root->DataSize, 8);
    EXPECT_DOUBLE_EQ(LoadLeDouble(root->ValueData()), f.value);
  }
}

// A moment with every part nonzero, down to 250 milliseconds, so a part dropped in conversion
// would change the expected value.
TDateTime FixedNow() { return EncodeDate(2006, 3, 15) + EncodeTime(13, 5, 9, 250); }

TEST(ExpressionParserTest, CurrentDateAndTimeTakenAtParse) {
  const TClock previous = SetClock(&FixedNow);
  struct {
    const char* text;
    uint8_t dataType;
    int32_t dataSize;
  } const cases[] = {{"CURRENT_DATE", dtDate, 4},
                     {"current_time()", dtTime, 4},
                     {"CURRENT_TIMESTAMP ( )", dtTimeStamp, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The functions are turned into constants while parsing, so the replaced clock must be in
    // place before the parse, and the tree carries that moment from then on.
    TParse p(c.text);
    TExpTokenPtr root = p.Run(pmNone);
    EXPECT_EQ(root->NodeClass, enCONST);
    EXPECT_EQ(root->DataType, c.dataType);
    EXPECT_EQ(root->DataSize, c.dataSize);
    // The parentheses are optional and are used up when present, blanks inside them included, so
    // nothing is left over in any of the three spellings.
    EXPECT_TRUE(p.parser.CheckToken(tkEnd));
    const TDateTime now = FixedNow();
    if (c.dataType == dtDate) {
      EXPECT_EQ(LoadI32(*root), DateTimeToDayNumber(now));
    }
    if (c.dataType == dtTime) {
      // Milliseconds since midnight: 46800000 + 300000 + 9250 = 47109250, the last part being 9
      // seconds and 250 milliseconds.
      EXPECT_EQ(LoadI32(*root), 13 * 3600000 + 5 * 60000 + 9250);
    }
    if (c.dataType == dtTimeStamp) {
      EXPECT_DOUBLE_EQ(LoadLeDouble(root->ValueData()), DateTimeToMSecs(now));
    }
  }
  // Without this the tests after it would go on reading the fixed moment.
  SetClock(previous);
}

TEST(ExpressionParserTest, Functions) {
  struct {
    const char* text;
    // Arguments appear in the order written, so POS('c' IN A) puts the searched text second. Words
    // that select a variant become the operator and take no slot: TRIM(LEADING '*' FROM A) is
    // trimleading('*', A). CAST keeps length or precision and scale as arguments 1 and 2, and the
    // target type goes into the node's DataType.
    const char* tree;
  } const cases[] = {
      {"UPPER(A)", "upper(A)"},
      {"lower(A || 'x')", "lower((A + 'x'))"},
      {"LENGTH(A)", "length(A)"},
      {"SUBSTRING(A FROM 2)", "substring(A, 2)"},
      {"SUBSTRING(A FROM 2 FOR B + 1)", "substring(A, 2, (B + 1))"},
      {"REPLACE('a' WITH 'bb' IN A)", "replace('a', 'bb', A)"},
      {"POS('c' IN A)", "pos('c', A)"},
      {"OCCURS('c' IN A)", "occurs('c', A)"},
      {"CAST(A AS VARCHAR(20))", "cast(A, 20)"},
      {"CAST(A AS DECIMAL(10, 2))", "cast(A, 10, 2)"},
      {"TRIM(LEADING '*' FROM A)", "trimleading('*', A)"},
      {"TRIM(trailing ' ' FROM A)", "trimtrailing(' ', A)"},
      {"TRIM(BOTH #32 FROM A)", "trimboth('#32', A)"},
      {"EXTRACT(YEAR FROM A)", "year(A)"},
      {"EXTRACT(MONTH FROM A)", "month(A)"},
      {"EXTRACT(WEEK FROM A)", "week(A)"},
      {"EXTRACT(DAY FROM A)", "day(A)"},
      {"EXTRACT(DAYOFWEEK FROM A)", "dayofweek(A)"},
      {"EXTRACT(DAYOFYEAR FROM A)", "dayofyear(A)"},
      {"EXTRACT(HOUR FROM A)", "hour(A)"},
      {"EXTRACT(MINUTE FROM A)", "minute(A)"},
      {"EXTRACT(second FROM A)", "second(A)"},
      {"ABS(-A)", "abs((neg A))"},
      {"ROUND(A)", "round(A)"},
      {"ROUND(A TO 2)", "round(A, 2)"},
      {"IF(A IN (1, 2) THEN 'x' ELSE 'y')", "if(in(A, 1, 2), 'x', 'y')"},
      {"IF(A = 1 OR B, 1, 2)", "if(((A = 1) OR B), 1, 2)"},
      {"IFNULL(A THEN 1 ELSE 2)", "ifnull(A, 1, 2)"},
      {"IFNULL(A, 1, 2)", "ifnull(A, 1, 2)"},
      {"coalesce(A, B, 3)", "coalesce(A, B, 3)"},
      {"TEXTSEARCH('a b' IN Notes)", "textsearch('a b', Notes)"},
      {"TEXTOCCURS('a' IN T.Notes)", "textoccurs('a', T.Notes)"},
      {"LASTAUTOINC('Orders')", "lastautoinc('Orders')"},
      {"IDENT_CURRENT('Orders')", "identcurrent('Orders')"},
      {"SUM(A * 2)", "sum((A * 2))"},
      {"RunSum(A)", "runsum(A)"},
      {"COUNT(*)", "count(*)"},
      {"MIN(A) + MAX(A) + AVG(A)", "((min(A) + max(A)) + avg(A))"},
      {"UPPER(UPPER(A))", "upper(upper(A))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr root = Parse(c.text);
    EXPECT_EQ(Render(root.get()), c.tree);
  }
}

TEST(ExpressionParserTest, DataTypes) {
  struct {
    const char* text;
    uint8_t dataType;
    // AUTOINC and MONEY are an integer and a float marked by the subtype. BLOB without arguments
    // is stBinary, but BLOB(1, 2) stays at stNone and has its two numbers as arguments.
    uint8_t subType;
    // Slots 1 and 2, because slot 0 is where CAST has its operand; a type parsed alone leaves it
    // empty.
    const char* arg1;
    const char* arg2;
  } const cases[] = {
      {"SMALLINT", dtSmallInt, stNone, "nil", "nil"},
      {"word", dtWord, stNone, "nil", "nil"},
      {"INTEGER", dtInteger, stNone, "nil", "nil"},
      {"INT", dtInteger, stNone, "nil", "nil"},
      {"LARGEINT", dtLargeInt, stNone, "nil", "nil"},
      {"AUTOINC", dtInteger, stAutoInc, "nil", "nil"},
      {"DECIMAL", dtBCD, stNone, "nil", "nil"},
      {"DECIMAL(10)", dtBCD, stNone, "10", "nil"},
      {"NUMERIC(10,2)", dtBCD, stNone, "10", "2"},
      {"FLOAT(8, 2)", dtFloat, stNone, "8", "2"},
      {"MONEY", dtFloat, stMoney, "nil", "nil"},
      {"CHARACTER(5)", dtString, stNone, "5", "nil"},
      {"CHAR(5)", dtString, stNone, "5", "nil"},
      {"varchar(20)", dtString, stNone, "20", "nil"},
      {"BYTES(4)", dtBytes, stNone, "4", "nil"},
      {"VARBYTES(4)", dtBytes, stNone, "4", "nil"},
      {"BINARY(4)", dtBytes, stNone, "4", "nil"},
      {"VARBINARY(4)", dtBytes, stNone, "4", "nil"},
      {"DATE", dtDate, stNone, "nil", "nil"},
      {"TIME", dtTime, stNone, "nil", "nil"},
      {"TIMESTAMP", dtTimeStamp, stNone, "nil", "nil"},
      {"BOOLEAN", dtBoolean, stNone, "nil", "nil"},
      {"BOOL", dtBoolean, stNone, "nil", "nil"},
      {"BIT", dtBoolean, stNone, "nil", "nil"},
      {"BLOB", dtBlob, stBinary, "nil", "nil"},
      {"BLOB(1, 2)", dtBlob, stNone, "1", "2"},
      {"LONGVARBINARY", dtBlob, stBinary, "nil", "nil"},
      {"LONGVARCHAR", dtBlob, stMemo, "nil", "nil"},
      {"MEMO", dtBlob, stMemo, "nil", "nil"},
      {"GRAPHIC", dtBlob, stGraphic, "nil", "nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TParse p(c.text);
    TExpTokenPtr node = GetNewExpTokenInstance();
    // False for the last argument says the type must be there; with true a missing one is reported
    // by the return value, as the end of this test shows.
    EXPECT_TRUE(p.parser.ParseDataTypeExpression(*node, pmNone, false));
    EXPECT_EQ(node->DataType, c.dataType);
    EXPECT_EQ(node->SubType, c.subType);
    EXPECT_EQ(node->GetArgumentExpToken(0), nullptr);
    EXPECT_EQ(Render(node->GetArgumentExpToken(1)), c.arg1);
    EXPECT_EQ(Render(node->GetArgumentExpToken(2)), c.arg2);
    EXPECT_TRUE(p.parser.CheckToken(tkEnd));
  }
  // An optional type that is not there leaves node and tokens alone.
  TParse p("NOT NULL");
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->DataType = dtString;
  EXPECT_FALSE(p.parser.ParseDataTypeExpression(*node, pmNone, true));
  EXPECT_EQ(node->DataType, dtString);
  EXPECT_TRUE(p.parser.CheckTokenSymbol("NOT"));
}

TEST(ExpressionParserTest, ModifiersGateTheirConstructs) {
  const std::string tail = " in filter expression";
  struct {
    const char* text;
    // The one flag taken away. Each text is first parsed with all flags and then without this one,
    // so the failure has a single cause: 'A IN (SELECT X FROM T)' still has its extended
    // predicates and fails for the sub-select alone.
    TParseModifiers without;
    std::string message;
  } const cases[] = {
      {"A LIKE 'x'", pmAllowExtPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed" + tail},
      {"A IS NULL", pmAllowExtPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed" + tail},
      {"A NOT IN (1)", pmAllowExtPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed" + tail},
      {"A IN (SELECT X FROM T)", pmAllowSubSelects, "Sub-select queries are not allowed" + tail},
      {"*", pmAllowAllFields, "* (all columns) symbol is not allowed" + tail},
      {"T.*", pmAllowAllFields, "* (all columns) symbol is not allowed" + tail},
      {"A = ?", pmAllowParameters, "Parameters are not allowed" + tail},
      {"SUM(A)", pmAllowAggregates, "Aggregate functions are not allowed" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text, pmAll), "no error");
    EXPECT_EQ(ParseError(c.text, pmAll & ~c.without), c.message);
  }
  // IF adds extended predicates to its condition whatever the caller allows.
  EXPECT_EQ(ParseError("IF(A LIKE 'x' THEN 1 ELSE 2)", pmNone), "no error");
  EXPECT_EQ(ParseError("IFNULL(A LIKE 'x' THEN 1 ELSE 2)", pmNone),
            "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed" + tail);
  // Without an owning statement there is nothing to run a sub-select.
  TExpressionParser lone;
  lone.Context = "filter expression";
  lone.SetExpression("A IN (SELECT X FROM T)");
  lone.NextToken();
  try {
    // All flags are given, so the refusal can come only from the missing owner.
    lone.ParseExpression1(pmAll);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorText, "Sub-select queries are not allowed" + tail);
  }
}

TEST(ExpressionParserTest, ParametersAndSubSelectsGoToTheOwner) {
  TParse p("A = ? AND B IN (SELECT X FROM T WHERE Y = ?) AND C = ?");
  TExpTokenPtr root = p.Run(pmAll);
  // Numbered in order of appearance, the sub-select's own in between: it
  // was parsed by the same parser.
  ASSERT_EQ(p.statement.conditions.size(), 1u);
  EXPECT_EQ(Render(p.statement.conditions[0].get()), "(Y = ?)");
  ASSERT_EQ(p.statement.parameters.size(), 3u);
  // AND groups from the left, so the tree is ((A = ?) AND (B IN ...)) AND (C = ?): the first
  // parameter lies two steps to the left and the third on the right. The addresses are compared,
  // which shows the owner received the tree's own nodes and not copies.
  EXPECT_EQ(p.statement.parameters[0], root->Left->Left->Right);
  EXPECT_EQ(p.statement.parameters[1], p.statement.conditions[0]->Right);
  EXPECT_EQ(p.statement.parameters[2], root->Right->Right);
  EXPECT_TRUE(p.statement.parameters[0]->IsParameter);
  const TExpToken* tuple = root->Left->Right->GetArgumentExpToken(1);
  EXPECT_EQ(tuple->NodeClass, enTUPLE);
  EXPECT_EQ(tuple->Text, "SELECT");
  EXPECT_EQ(tuple->SubQuery, reinterpret_cast<TDataQuery*>(&p.statement.query));
}

TEST(ExpressionParserTest, SyntaxErrorMessages) {
  // Both endings close the quote around the offending token; the messages differ in whether
  // 'found' stands before or after it. At the end of the text the token is empty and the quotes
  // enclose nothing.
  const std::string in = "' in filter expression";
  const std::string foundIn = "' found in filter expression";
  struct {
    const char* text;
    // Function and type names appear in capitals however they were typed, as UPPER for 'upper A',
    // while an aggregate is named as written, as Sum for 'Sum(A B'. 'A = - - 1' fails because a
    // sign takes an operand and not a second sign; '1E' and '1E999' are scanned as one number and
    // refused at conversion.
    std::string message;
  } const cases[] = {
      {"A | B", "Second concatenation symbol '|' expected after first concatentation symbol, "
                "instead found 'B" + in},
      {"A BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR" + in},
      {"A NOT BETWEEN 1 2", "Expected AND operator in NOT BETWEEN operator, instead found '2" + in},
      {"A IN 1", "Expected left parentheses for IN operator, instead found '1" + in},
      {"A NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1" + in},
      {"A IN (1, 2", "Expected right parentheses after IN operator, instead found '" + in},
      {"A NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2" + in},
      {"A IN (SELECT X FROM T", "Expected right parentheses for IN operator, instead found '" + in},
      {"A NOT IN (SELECT X FROM T WHERE B", "Expected right parentheses for NOT IN operator, instead found '" + in},
      {"A IN ()", "Unknown or unexpected symbol ')" + foundIn},
      {"A NOT = 1", "Unknown or unexpected symbol '=" + in},
      {"A IS 1", "Unknown or unexpected symbol '1" + foundIn},
      {"A IS NOT 1", "Unknown or unexpected symbol '1" + foundIn},
      {"(A = 1", "Right parentheses expected, instead found '" + in},
      {"", "Unknown or unexpected symbol '" + foundIn},
      {"A = )", "Unknown or unexpected symbol ')" + foundIn},
      {"A = - - 1", "Unknown or unexpected symbol '-" + foundIn},
      {"MYFUNC(A)", "Unknown or unexpected function 'MYFUNC' found in filter expression"},
      {"T.(", "Symbol or string expression expected after table correlation name separator '.', "
              "instead found '(" + in},
      {"#256", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#99999999999999999999", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"1.2.3", "Constant '1.2.3' is not a valid number  in filter expression"},
      {"1E", "Constant '1E' is not a valid number  in filter expression"},
      {"1E999", "Constant '1E999' is not a valid number  in filter expression"},
      {"SUM A", "Left parentheses expected after aggregate function 'SUM', instead found 'A" + in},
      {"Sum(A B", "Right parentheses expected after aggregate Sum function argument, instead found 'B" + in},
      {"upper A", "Left parentheses expected after UPPER keyword, instead found 'A" + in},
      {"Length", "Left parentheses expected after LENGTH keyword, instead found '" + in},
      {"IDENT_CURRENT 'x'", "Left parentheses expected after IDENT_CURRENT keyword, instead found 'x" + in},
      {"LOWER(A B)", "Right parentheses expected after LOWER function argument, instead found 'B" + in},
      {"UPPER(A", "Right parentheses expected after UPPER function argument, instead found '" + in},
      {"LENGTH(A,", "Right parentheses expected after LENGTH function argument, instead found '," + in},
      {"ABS(A B)", "Right parentheses expected after ABS function argument, instead found 'B" + in},
      {"TEXTSEARCH('a' IN B C)", "Right parentheses expected after TEXTSEARCH function argument, instead found 'C" + in},
      {"TEXTOCCURS('a' IN B C)", "Right parentheses expected after TEXTOCCURS function argument, instead found 'C" + in},
      {"LASTAUTOINC('a' B)", "Right parentheses expected after LASTAUTOINC function argument, instead found 'B" + in},
      {"IDENT_CURRENT('a' B)", "Right parentheses expected after IDENT_CURRENT function argument, instead found 'B" + in},
      {"SUBSTRING(A FROM 1 FOR 2 3)", "Right parentheses expected after SUBSTRING function arguments, instead found '3" + in},
      {"REPLACE('a' WITH 'b' IN A B)", "Right parentheses expected after REPLACE function arguments, instead found 'B" + in},
      {"POS('a' IN A B)", "Right parentheses expected after POS function arguments, instead found 'B" + in},
      {"OCCURS('a' IN A B)", "Right parentheses expected after OCCURS function arguments, instead found 'B" + in},
      {"CAST(A AS INTEGER B)", "Right parentheses expected after CAST function arguments, instead found 'B" + in},
      {"TRIM(BOTH 'a' FROM A B)", "Right parentheses expected after TRIM function arguments, instead found 'B" + in},
      {"EXTRACT(DAY FROM A B)", "Right parentheses expected after EXTRACT function arguments, instead found 'B" + in},
      {"ROUND(A TO 2 B)", "Right parentheses expected after ROUND function arguments, instead found 'B" + in},
      {"IF(A THEN 1 ELSE 2 B)", "Right parentheses expected after IF function arguments, instead found 'B" + in},
      {"IFNULL(A, 1, 2 B)", "Right parentheses expected after IFNULL function arguments, instead found 'B" + in},
      {"COALESCE(A, B C)", "Expected right parentheses after COALESCE expression arguments, instead found 'C" + in},
      {"SUBSTRING(A, 1)", "FROM keyword expected after first SUBSTRING function argument, instead found '," + in},
      {"REPLACE('a' IN A)", "WITH keyword expected after first REPLACE function argument, instead found 'IN" + in},
      {"REPLACE('a' WITH 'b' FROM A)", "IN keyword expected after second REPLACE function argument, instead found 'FROM" + in},
      {"POS('a', A)", "IN keyword expected after first POS function argument, instead found '," + in},
      {"OCCURS('a' FROM A)", "IN keyword expected after first OCCURS function argument, instead found 'FROM" + in},
      {"TEXTSEARCH('a' FROM A)", "IN keyword expected after first TEXTSEARCH function argument, instead found 'FROM" + in},
      {"TEXTOCCURS('a', A)", "IN keyword expected after first TEXTOCCURS function argument, instead found '," + in},
      {"CAST(A TO INTEGER)", "AS keyword expected after first CAST function argument, instead found 'TO" + in},
      {"TRIM('a' FROM A)", "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a" + in},
      {"TRIM(LEADING 'a' IN A)", "FROM keyword expected after second TRIM function argument, instead found 'IN" + in},
      {"EXTRACT(CENTURY FROM A)", "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
                                  "expected after EXTRACT keyword, instead found 'CENTURY" + in},
      {"EXTRACT(YEAR IN A)", "FROM keyword expected after second EXTRACT function argument, instead found 'IN" + in},
      {"IF(A ELSE 1 ELSE 2)", "THEN keyword or comma expected after first IF function argument, instead found 'ELSE" + in},
      {"IF(A, 1)", "ELSE keyword or comma expected after second IF function argument, instead found ')" + in},
      {"IF(A THEN 1 THEN 2)", "ELSE keyword or comma expected after second IF function argument, instead found 'THEN" + in},
      {"IFNULL(A 1, 2)", "THEN keyword or comma expected after first IFNULL function argument, instead found '1" + in},
      {"IFNULL(A, 1 2)", "ELSE keyword or comma expected after second IFNULL function argument, instead found '2" + in},
      {"CURRENT_DATE(1)", "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1" + in},
      {"current_time(", "Right parentheses expected after first CURRENT_TIME function parentheses, instead found '" + in},
      {"CURRENT_TIMESTAMP(x)", "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found 'x" + in},
      {"CAST(A AS varchar 20)", "Left parentheses expected after VARCHAR data type, instead found '20" + in},
      {"CAST(A AS BYTES)", "Left parentheses expected after BYTES data type, instead found ')" + in},
      {"CAST(A AS CHAR(5 6))", "Right parentheses expected after CHAR data type arguments, instead found '6" + in},
      {"CAST(A AS DECIMAL(10, 2 3))", "Right parentheses expected after DECIMAL data type arguments, instead found '3" + in},
      {"CAST(A AS numeric(10 2))", "Comma expected after first NUMERIC argument, instead found '2" + in},
      {"CAST(A AS FLOAT(10 2))", "Comma expected after first FLOAT argument, instead found '2" + in},
      {"CAST(A AS BLOB(1))", "Comma expected after first BLOB argument, instead found ')" + in},
      {"CAST(A AS TEXT)", "SQL data type keyword expected, instead found 'TEXT" + in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compared in full, down to single blanks, so any change of wording in the parser has to be
    // made in this table too.
    EXPECT_EQ(ParseError(c.text), c.message);
  }
}

TEST(ExpressionParserTest, ErrorCarriesTheCallersCodeAndTable) {
  TParse filter("A =");
  try {
    filter.Run(pmAll);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_STREQ(e.what(),
                 "Tessel Engine Error # 10051 Filter error for the table 'Orders' - Unknown or "
                 "unexpected symbol '' found in filter expression");
  }
  TParse sql("A =", TESSEL_SQLPARSE);
  // These changes come after the first token was read and still show in the message, so the parser
  // looks at its settings when it raises and not earlier. An empty table name goes with a message
  // that names no table.
  sql.parser.ErrorTableName.clear();
  sql.parser.Context = "WHERE clause";
  try {
    sql.Run(pmAll);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_STREQ(e.what(),
                 "Tessel Engine Error # 11949 SQL error - Unknown or unexpected symbol '' "
                 "found in WHERE clause");
  }
}

// ---- Absurd input --------------------------------------------------------------

TEST(ExpressionParserTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const std::string nested =
      "Expression nested too deeply (more than 1024 levels) in filter expression";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Far above the limit of 1024, so recursion without the check would go through tens of thousands
  // of calls. Several texts lack their closing parentheses, since the limit is met long before the
  // end is read.
  const int n = 60000;
  const std::string cases[] = {
      repeat("(", n) + "A" + repeat(")", n),
      repeat("(", n),
      repeat("UPPER(", n) + "A" + repeat(")", n),
      repeat("IF(", n) + "A",
      repeat("-(", n) + "1",
      repeat("A IN (SELECT X FROM T WHERE ", n) + "B",
      repeat("A OR (", n) + "A" + repeat(")", n),
      // One level more than the limit: 1024 groups and the primary inside.
      repeat("(", 1024) + "A" + repeat(")", 1024),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(ParseError(text), nested);
  }
  // Chains of operators have no limit but memory. At the deepest nesting
  // and along long chains, the trees go through every walk over a tree and
  // both packed forms.
  const int chain = 20000;
  // The first two are exactly at the limit: 1023 groups or calls and the operand inside make 1024.
  // The others mix nesting with operator chains or are chains only: 'A AND A AND A' grows the tree
  // by one level per operator without counting as nesting.
  const std::string deepest[] = {
      repeat("(", 1023) + "A" + repeat(")", 1023),
      repeat("UPPER(", 1023) + "A" + repeat(")", 1023),
      repeat("A OR A AND NOT A = A + A * -(", 300) + "1" + repeat(")", 300),
      "A OR (A" + repeat(" + A", chain) + ")" + repeat(" OR A", chain),
      "A" + repeat(" AND A", chain),
      "A" + repeat(" || A", chain) + " = A" + repeat(" * A", chain),
      repeat("-(NOT A = ", 500) + "1" + repeat(")", 500),
  };
  for (const auto& text : deepest) {
    SCOPED_TRACE(text.substr(0, 40));
    TExpTokenPtr root = Parse(text);
    // Taken before ConvertToOldExpressionTokens rearranges root in place; the last comparison
    // needs a tree that was left alone.
    TExpTokenPtr copy = CopyExpressionTokens(root.get());
    EXPECT_TRUE(CompareExpressionTokens(root.get(), copy.get()));
    EXPECT_NE(GetFieldToken(root.get()), nullptr);
    std::vector<uint8_t> packed;
    PackExpressionTokens(root.get(), packed);
    TExpTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
    EXPECT_TRUE(CompareExpressionTokens(root.get(), back.get()));
    // The old form is tried last because the conversion changes root. Its bytes have to be
    // converted back after unpacking, since unpacking gives back the old operand layout.
    ConvertToOldExpressionTokens(root.get());
    OldPackExpressionTokens(root.get(), packed);
    back = OldUnpackExpressionTokens(packed.data(), packed.size());
    ConvertFromOldExpressionTokens(back.get());
    EXPECT_TRUE(CompareExpressionTokens(copy.get(), back.get()));
  }
  // Lists are flat, so any length parses.
  TExpTokenPtr list = Parse("A IN (" + repeat("1, ", n) + "2)");
  // The column takes argument 0, followed by n ones and the final 2: 60000 + 2 = 60002.
  EXPECT_EQ(list->GetArgumentCount(), n + 2);
}

TEST(ExpressionParserTest, HugeLiterals) {
  const std::string big(100000, 'x');
  TExpTokenPtr root = Parse("A = '" + big + "'");
  const TExpToken* constant = root->Right;
  EXPECT_EQ(constant->DataSize, 100001);
  EXPECT_EQ(constant->ValueCapacity % EXP_TOKEN_VALUE_STEP, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(constant->ValueData())), big);
  std::vector<uint8_t> packed;
  PackExpressionTokens(root.get(), packed);
  TExpTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
  EXPECT_TRUE(CompareExpressionTokens(root.get(), back.get()));
  // An unterminated huge string names its text (cut to the context's size).
  const std::string error = ParseError("'" + big);
  EXPECT_EQ(error.substr(0, 30), "Missing single quote after 'xx");
  // Long names are kept whole in the text and cut in the name fields.
  const std::string name(300, 'n');
  TExpTokenPtr column = Parse("[" + name + "]");
  EXPECT_EQ(column->Text, name);
  EXPECT_EQ(column->FieldName.size(), 255u);
  // Three hundred nines are still below the largest double, about 1.8e308, so the number loses
  // digits but parses. The 401-digit one after it is beyond the range.
  EXPECT_EQ(ParseError(std::string(300, '9') + ".5"), "no error");
  // Beyond the double range; the message is cut to the 255 characters of the
  // error's text.
  EXPECT_EQ(ParseError("1" + std::string(400, '0')),
            ClampContext("Constant '1" + std::string(400, '0') +
                         "' is not a valid number  in filter expression"));
}

// ---- Nodes, pool and tree operations -----------------------------------------------

TEST(ExpTokenTest, ValueBufferGrowsInStepsAndInitializeResets) {
  TExpTokenPtr node = GetNewExpTokenInstance();
  EXPECT_EQ(node->ValueCapacity, 251);
  EXPECT_EQ(node->EstimatedCount, -1);
  EXPECT_EQ(node->Cost, -1);
  struct {
    // The steps run on one node in this order, so each capacity depends on those before: 252 goes
    // to 256, 257 to 512, 100 keeps the 512 because the buffer does not shrink, and 1000 takes
    // four steps of 256, which is 1024.
    int32_t size, capacity;
  } const steps[] = {{10, 251}, {251, 251}, {252, 256}, {257, 512}, {100, 512}, {1000, 1024}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.size);
    node->SetDataSize(s.size);
    EXPECT_EQ(node->DataSize, s.size);
    EXPECT_EQ(node->ValueCapacity, s.capacity);
    EXPECT_EQ(node->Value.size(), static_cast<size_t>(s.capacity));
  }
  node->Value[1000] = 7;
  // A negative size is taken as zero rather than turned into a huge unsigned length.
  node->SetDataSize(-5);
  EXPECT_EQ(node->DataSize, 0);
  node->Text = "x";
  node->Operator = eoADD;
  node->Initialize();
  // Initialize brings the buffer back to its first size, so a spare node does not hold on to the
  // memory of a large value.
  EXPECT_EQ(node->ValueCapacity, 251);
  EXPECT_EQ(node->Text, "");
  EXPECT_EQ(node->Operator, eoNOTDEFINED);
  EXPECT_EQ(node->GetArgumentExpToken(0), nullptr);
  // Setting slot 2 on an empty list fills slots 0 and 1 with null, which is why the count becomes
  // 3.
  node->SetArgumentExpToken(2, node.get());
  EXPECT_EQ(node->GetArgumentCount(), 3);
  EXPECT_EQ(node->GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(node->GetArgumentExpToken(2), node.get());
  EXPECT_EQ(node->GetArgumentExpToken(-1), nullptr);
  // The node is its own argument at this point. The link must go before the node is freed, since
  // freeing follows the arguments and would meet the same node again.
  node->Arguments.clear();
}

TEST(ExpTokenTest, PoolKeepsAtMost256SparesAndReinitializesThem) {
  TExpTokenStack& pool = ExpTokenStack();
  pool.Clear();
  TExpToken* none = nullptr;
  // The function takes a reference and sets the caller's pointer to null, so it needs a variable;
  // a null pointer adds nothing to the pool.
  ReturnExpTokenInstance(none);
  EXPECT_EQ(pool.Count(), 0u);

  std::vector<TExpToken*> nodes;
  // All are taken before any is returned. Taking and returning in turn would hand out the same
  // spare again and the pool would not fill up.
  for (int i = 0; i < 300; ++i) nodes.push_back(GetNewExpTokenInstance().release());
  for (TExpToken*& n : nodes) {
    n->Text = "used";
    // A large buffer, a text and the null flag are left on purpose: the node taken again below
    // must show none of them.
    n->SetDataSize(5000);
    n->IsNull = true;
    ReturnExpTokenInstance(n);
    EXPECT_EQ(n, nullptr);
  }
  EXPECT_EQ(pool.Count(), EXP_TOKEN_POOL_CAPACITY);
  TExpTokenPtr again = GetNewExpTokenInstance();
  EXPECT_EQ(pool.Count(), EXP_TOKEN_POOL_CAPACITY - 1);
  EXPECT_EQ(again->Text, "");
  EXPECT_FALSE(again->IsNull);
  EXPECT_EQ(again->DataSize, 0);
  EXPECT_EQ(again->ValueCapacity, 251);
  EXPECT_EQ(again->Value[0], 0);
  again.reset();
  EXPECT_EQ(pool.Count(), EXP_TOKEN_POOL_CAPACITY);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0u);
}

TEST(ExpTokenTest, FreeingReturnsEveryNodeOfTheTree) {
  TExpTokenStack& pool = ExpTokenStack();
  pool.Clear();
  TExpToken* root = Parse("UPPER(A) = 'x' AND B IN (1, 2)").release();
  FreeExpressionTokens(root);
  EXPECT_EQ(root, nullptr);
  // AND, =, UPPER, A, 'x', IN, B, 1 and 2 make nine, so the arguments are returned as well as the
  // left and right operands.
  EXPECT_EQ(pool.Count(), 9u);
  // A chain far deeper than any recursion could handle.
  TExpToken* chain = nullptr;
  for (int i = 0; i < 150000; ++i) {
    TExpToken* n = GetNewExpTokenInstance().release();
    n->NodeClass = enUNARY;
    n->Left = chain;
    chain = n;
  }
  FreeExpressionTokens(chain);
  EXPECT_EQ(pool.Count(), EXP_TOKEN_POOL_CAPACITY);
  pool.Clear();
}

TEST(ExpTokenTest, CopyCompareAndFieldSearch) {
  TExpTokenPtr a = Parse("IF(T.A = 1 THEN 'x' ELSE B) + 2");
  TExpTokenPtr copy = CopyExpressionTokens(a.get());
  EXPECT_TRUE(CompareExpressionTokens(a.get(), copy.get()));
  EXPECT_NE(copy->Left, a->Left);
  EXPECT_EQ(Render(copy.get()), Render(a.get()));
  EXPECT_EQ(CopyExpressionTokens(nullptr), nullptr);
  EXPECT_TRUE(CompareExpressionTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareExpressionTokens(a.get(), nullptr));

  struct {
    const char* left;
    const char* right;
    // Names match without regard to case, but a constant's type counts as much as its value: 1 and
    // 1.0 differ as integer and float, '' and #0 as null and not null. COALESCE with two and three
    // arguments differs by count.
    bool equal;
  } const pairs[] = {
      {"A = 1", "a = 1", true},
      {"T.A = 1", "t.a = 1", true},
      {"A = 1", "B = 1", false},
      {"A = 1", "A = 2", false},
      {"A = 'x'", "A = 'y'", false},
      {"A = ''", "A = #0", false},
      {"COALESCE(A, B)", "COALESCE(A, B, C)", false},
      {"A = 1", "A <> 1", false},
      {"A = 1", "A = 1.0", false},
      {"A = ?", "A = NULL", false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p.left) + " / " + p.right);
    // Both trees are temporaries that live to the end of this statement, so the bare pointers stay
    // valid through the comparison.
    EXPECT_EQ(CompareExpressionTokens(Parse(p.left).get(), Parse(p.right).get()), p.equal);
  }

  // Third is not part of a deep copy.
  TExpTokenPtr withThird = Parse("A");
  withThird->Third = GetNewExpTokenInstance().release();
  TExpTokenPtr noThird = CopyExpressionTokens(withThird.get());
  EXPECT_EQ(noThird->Third, nullptr);

  struct {
    const char* text;
    const char* field;  // nil for none
  } const fields[] = {
      {"1 + B * C", "B"},
      {"-A", "A"},
      {"COALESCE(1, X, Y)", "X"},
      {"1 = 2", nullptr},
      {"Z IN (1)", "Z"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.text);
    TExpTokenPtr root = Parse(f.text);
    // The search goes left to right and returns the first column, skipping constants: B in '1 + B
    // * C', X in COALESCE(1, X, Y).
    const TExpToken* found = GetFieldToken(root.get());
    if (f.field == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->FieldName, f.field);
    }
  }
  EXPECT_EQ(GetOperatorForAggregate("runSum"), eoRUNSUM);
  EXPECT_EQ(GetOperatorForAggregate("COUNT"), eoCOUNT);
  EXPECT_EQ(GetOperatorForAggregate("TOTAL"), eoNOTDEFINED);
}

// ---- Packed forms -----------------------------------------------------------------

// Expressions covering every node class the parser builds, every function
// and every extended predicate.
const char* const ROUND_TRIP_TEXTS[] = {
    "A = 1 OR NOT B AND C <> 'x' || D",
    "-A * +2.5 / 3 - 9223372036854775807 >= B",
    "A IS NULL OR A IS NOT NULL",
    "A LIKE 'x%' AND A NOT LIKE '_y' AND A BETWEEN 1 AND 2 AND A NOT BETWEEN 3 AND 4",
    "A IN (1, 2, 3) AND A NOT IN ('a', '', #9)",
    "A IN (SELECT X FROM T) AND A NOT IN (SELECT X FROM T)",
    "UPPER(A) = LOWER(B) AND LENGTH(C) = ABS(D)",
    "SUBSTRING(A FROM 2) = SUBSTRING(A FROM 1 FOR 3)",
    "REPLACE('a' WITH 'b' IN A) = 'x' AND POS('a' IN A) = OCCURS('b' IN A)",
    "TRIM(LEADING 'a' FROM A) = TRIM(TRAILING 'b' FROM A) AND TRIM(BOTH 'c' FROM A) = A",
    "CAST(A AS INTEGER) = CAST(B AS VARCHAR(10)) AND CAST(C AS DECIMAL(10, 2)) = 1",
    "EXTRACT(YEAR FROM A) + EXTRACT(MONTH FROM A) + EXTRACT(WEEK FROM A) + EXTRACT(DAY FROM A) "
    "+ EXTRACT(DAYOFWEEK FROM A) + EXTRACT(DAYOFYEAR FROM A) + EXTRACT(HOUR FROM A) "
    "+ EXTRACT(MINUTE FROM A) + EXTRACT(SECOND FROM A) = 1",
    "ROUND(A) = ROUND(B TO 2)",
    "IF(A = 1 THEN B ELSE C) = 1",
    "SUM(A) + RUNSUM(A) + COUNT(*) + MIN(A) + MAX(A) + AVG(A) > 0",
    "IFNULL(A, 1, 2) = COALESCE(B, C) AND TEXTSEARCH('w' IN D)",
    "TEXTOCCURS('w' IN D) + LASTAUTOINC('T') + IDENT_CURRENT('T') = ? AND CURRENT_DATE = E",
    "T.A = 'Orders'.* AND TRUE AND FALSE AND NULL = [x y]",
};

TEST(ExpTokenPackTest, NewFormRoundTripsEveryNodeClass) {
  for (const char* text : ROUND_TRIP_TEXTS) {
    SCOPED_TRACE(text);
    TExpTokenPtr root = Parse(text);
    std::vector<uint8_t> packed;
    const int32_t size = PackExpressionTokens(root.get(), packed);
    EXPECT_EQ(size, static_cast<int32_t>(packed.size()));
    TExpTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
    // Only now, after packing, so that the packing works on the tree as parsed; the unpacked copy
    // has no table names or parameter flags to compare with.
    ClearUnpackedItems(root.get());
    EXPECT_TRUE(CompareExpressionTokens(root.get(), back.get()));
    EXPECT_EQ(Render(back.get()), Render(root.get()));
    // Everything packed comes back, texts included.
    std::vector<uint8_t> again;
    PackExpressionTokens(back.get(), again);
    EXPECT_EQ(again, packed);
  }
  // Classes the parser never builds.
  TExpTokenPtr compare = Parse("A = 'x'");
  compare->NodeClass = enCOMPARE;
  compare->PartialLength = 3;
  compare->CaseInsensitive = true;
  compare->OptimizeLevel = olFull;
  compare->Left->FieldNumber = 7;
  compare->Left->Scale = 2;
  compare->Left->SubType = stMoney;
  TExpTokenPtr nulls = Parse("COALESCE(A, B)");
  nulls->SetArgumentExpToken(3, nullptr);  // nil arguments
  nulls->NodeClass = enUDF;
  // With slot 3 set, slot 2 is null as well, so the list reads A, B, nil, nil and both nulls have
  // to come back in place.
  for (TExpToken* root : {compare.get(), nulls.get()}) {
    std::vector<uint8_t> packed;
    PackExpressionTokens(root, packed);
    TExpTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
    EXPECT_TRUE(CompareExpressionTokens(root, back.get()));
    EXPECT_EQ(back->OptimizeLevel, root->OptimizeLevel);
  }
  // Every class code, in both forms (the old one has no arguments).
  for (int code = enNULL; code <= EXP_NODE_CLASS_LAST; ++code) {
    SCOPED_TRACE(code);
    TExpTokenPtr node = Parse("'abc'");
    node->NodeClass = static_cast<TExpNodeClass>(code);
    node->Operator = eoIDENTCURRENT;
    // A left child under every class, constants and columns included: packing has to follow the
    // pointers and not decide by class whether there are children.
    node->Left = Parse("B").release();
    for (const bool old : {false, true}) {
      std::vector<uint8_t> packed;
      TExpTokenPtr back;
      if (old) {
        OldPackExpressionTokens(node.get(), packed);
        back = OldUnpackExpressionTokens(packed.data(), packed.size());
      } else {
        PackExpressionTokens(node.get(), packed);
        back = UnpackExpressionTokens(packed.data(), packed.size());
      }
      EXPECT_TRUE(CompareExpressionTokens(node.get(), back.get()));
      EXPECT_EQ(back->Text, "abc");
    }
  }
  std::vector<uint8_t> empty{1, 2, 3};
  EXPECT_EQ(PackExpressionTokens(nullptr, empty), 0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(UnpackExpressionTokens(nullptr, 10), nullptr);
  EXPECT_EQ(UnpackExpressionTokens(empty.data(), 0), nullptr);
}

TEST(ExpTokenPackTest, OldFormRoundTripsThroughTheChainLayout) {
  // Trees the old form can carry: no functions it lacks, no chained operand
  // with a Right of its own.
  const char* const texts[] = {
      "A = 1 OR NOT B AND C <> 'x' || D",
      "A LIKE 'x%' AND A NOT LIKE '_y' AND A BETWEEN 1 AND 2 AND A NOT BETWEEN 3 AND 4",
      "A IN (1, 2, 3) AND A NOT IN ('a', '', #9) AND A IN (SELECT X FROM T)",
      "UPPER(A) = LOWER(B) AND LENGTH(C) = ABS(D) AND SUM(A) > MAX(B)",
      "SUBSTRING(UPPER(A) FROM 2) = SUBSTRING(A FROM 1 FOR 3 + B)",
      "REPLACE('a' WITH 'b' IN LOWER(A)) = 'x' AND POS('a' IN A) = OCCURS('b' IN A)",
      "TRIM(LEADING 'a' FROM A) = TRIM(BOTH 'c' FROM A)",
      "CAST(A AS INTEGER) = CAST(B AS VARCHAR(10)) AND CAST(C AS DECIMAL(10, 2)) = 1",
      "EXTRACT(DAY FROM A) = 1 AND ROUND(A) = ROUND(B TO 2)",
      "IF(A = 1 THEN UPPER(B) ELSE C) = 1",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TExpTokenPtr root = Parse(text);
    ClearUnpackedItems(root.get());
    // The reference copy is taken after the clearing, so it lacks the same items as the unpacked
    // tree, and before the conversion, which rearranges root in place.
    TExpTokenPtr original = CopyExpressionTokens(root.get());
    ConvertToOldExpressionTokens(root.get());
    std::vector<uint8_t> packed;
    const int32_t size = OldPackExpressionTokens(root.get(), packed);
    EXPECT_EQ(size, static_cast<int32_t>(packed.size()));
    TExpTokenPtr back = OldUnpackExpressionTokens(packed.data(), packed.size());
    std::vector<uint8_t> again;
    // Packed again while still in the old layout; after converting back the operands would be in
    // Arguments, where the old form has no place for them.
    OldPackExpressionTokens(back.get(), again);
    EXPECT_EQ(again, packed);
    ConvertFromOldExpressionTokens(back.get());
    EXPECT_EQ(Render(back.get()), Render(original.get()));
    EXPECT_TRUE(CompareExpressionTokens(original.get(), back.get()));
    // The conversion has to undo itself without a trip through the bytes too, so a tree can be
    // used again after it was packed.
    ConvertFromOldExpressionTokens(root.get());
    EXPECT_TRUE(CompareExpressionTokens(original.get(), root.get()));
  }
}

TEST(ExpTokenPackTest, OldLayoutsAsTheOlderServersExpect) {
  struct {
    const char* text;
    const char* layout;  // node: Left | Right | Right.Right | Third
  } const cases[] = {
      {"UPPER(A)", "A|nil|nil|nil"},
      {"SUBSTRING(A FROM 2 FOR 3)", "A|2|3|nil"},
      {"REPLACE('s' WITH 'r' IN A)", "A|'s'|'r'|nil"},
      {"POS('s' IN A)", "A|'s'|nil|nil"},
      {"CAST(A AS CHAR(5))", "A|5|nil|nil"},
      {"IF(A THEN B ELSE C)", "A|B|nil|C"},
      {"ROUND(A TO 2)", "A|2|nil|nil"},
      {"A LIKE 'x'", "A|'x'|nil|nil"},
      {"A IN (1, 2, 3)", "A|1|2|nil"},
      {"A BETWEEN 1 AND 2", "A|1|2|nil"},
  };
  // The value operated on goes to Left whatever its place in the text: POS('s' IN A) has A second
  // and becomes A, 's'. Further operands hang on one another through Right, as 2 and 3 in
  // SUBSTRING; IF is different and keeps its ELSE value in Third.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr root = Parse(c.text);
    ConvertToOldExpressionTokens(root.get());
    EXPECT_EQ(root->GetArgumentCount(), 0);
    const TExpToken* rr = root->Right != nullptr ? root->Right->Right : nullptr;
    EXPECT_EQ(Render(root->Left) + "|" + Render(root->Right) + "|" + Render(rr) + "|" +
                  Render(root->Third),
              c.layout);
    ConvertFromOldExpressionTokens(root.get());
  }
  TExpTokenPtr list = Parse("A IN (1, 2, 3)");
  ConvertToOldExpressionTokens(list.get());
  // Each value is the Right of the one before, so the last of three is three steps down and the
  // length of a flat list turns into depth.
  EXPECT_EQ(Render(list->Right->Right->Right), "3");
  ConvertFromOldExpressionTokens(list.get());
}

TEST(ExpTokenPackTest, OldFormRefusesTreesItWouldChange) {
  const char* const texts[] = {
      "SUBSTRING(A FROM B + 1)",          // the chained start has a Right of its own
      "A IN (1, B - 1)",                  // a chained list value likewise
      "A BETWEEN 1 + 1 AND 2",
      "COALESCE(A, B) = 1",               // the old form has no such function
      "A IN (UPPER(B), 2)",               // a chained value keeps its arguments
  };
  std::string longList = "A IN (0";
  for (int i = 1; i <= EXP_TOKEN_MAX_PACKED_DEPTH / 2; ++i) longList += ", " + std::to_string(i);
  longList += ")";
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  all.push_back(longList);  // deeper than the decoders accept
  for (const std::string& text : all) {
    SCOPED_TRACE(text.substr(0, 40));
    TExpTokenPtr root = Parse(text);
    const std::string before = Render(root.get());
    try {
      // Either call may be the one that refuses, so both stand in the try block and both are given
      // the caller's code and table name to raise with.
      ConvertToOldExpressionTokens(root.get(), TESSEL_INVALIDFILTER, "Orders");
      std::vector<uint8_t> packed{1};
      OldPackExpressionTokens(root.get(), packed, TESSEL_INVALIDFILTER, "Orders");
      ADD_FAILURE() << "no error";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER);
      EXPECT_EQ(e.ErrorTable, "Orders");
      EXPECT_EQ(e.ErrorText, EXP_TOKEN_OLD_FORM_ERROR);
    }
    // Run whether or not the conversion got through: after a refusal this call must still end with
    // the tree in the form it was parsed in, so the caller can go on with it.
    ConvertFromOldExpressionTokens(root.get());
    EXPECT_EQ(Render(root.get()), before);
  }
}

// Builds records item by item, to write damaged ones.
struct TRecordBuilder {
  // One entry per item in record order, so a test can replace one by its index. Those changed
  // below are 1 class, 2 operator, 3 optimize level, 4 name, 5 field number, 6 data size, 8 null
  // flag, 10 case flag, 14 and 15 left and right offsets, and in the new form 16 and 17 argument
  // count and offset.
  std::vector<std::vector<uint8_t>> items;

  static std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> b(4);
    StoreLe32(b.data(), static_cast<uint32_t>(v));
    return b;
  }
  // A childless integer constant 7 in the new (18 items) or old (17) form.
  explicit TRecordBuilder(bool old = false) {
    // Item 7 holds the value, so its length of 4 has to agree with item 6. Zero offsets mean no
    // child, since a child cannot start where the root does.
    items = {{'7'}, {enCONST}, {eoNOTDEFINED}, {olNone}, {}, {0, 0}, I32(4), {7, 0, 0, 0},
             {0}, I32(0), {0}, {dtInteger}, {0}, {0}, I32(0), I32(0), I32(0)};
    if (!old) items.push_back(I32(0));
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (const auto& item : items) {
      // Each item is written as a four-byte little-endian length and then its bytes. An empty
      // item, such as the unset name, is the length 0 alone.
      const auto length = I32(static_cast<int32_t>(item.size()));
      out.insert(out.end(), length.begin(), length.end());
      out.insert(out.end(), item.begin(), item.end());
    }
    return out;
  }
};

TEST(ExpTokenPackTest, RecordLayoutIsFixed) {
  TExpTokenPtr seven = Parse("7");
  std::vector<uint8_t> packed;
  // 18 lengths of 4 bytes are 72, and the items themselves are 39, together 111. The empty name
  // adds only its length.
  EXPECT_EQ(PackExpressionTokens(seven.get(), packed), 4 * 18 + 1 + 1 + 1 + 1 + 2 + 4 + 4 + 1 + 4 +
                                                           1 + 1 + 1 + 1 + 4 + 4 + 4 + 4);
  EXPECT_EQ(packed, TRecordBuilder().Bytes());
  EXPECT_EQ(seven->GetTotalPackSize(), static_cast<int32_t>(packed.size()));
  // One four-byte item and its length fewer, so 111 - 8 = 103 bytes.
  OldPackExpressionTokens(seven.get(), packed);
  EXPECT_EQ(packed, TRecordBuilder(true).Bytes());
  EXPECT_EQ(seven->OldGetTotalPackSize(), static_cast<int32_t>(packed.size()));

  // Children follow their parent: Left right after it, then Right.
  TExpTokenPtr eq = Parse("A = 7");
  PackExpressionTokens(eq.get(), packed);
  // Packing writes the offsets into the nodes as well, counted from the start of the buffer, so
  // they can be read from the tree afterwards.
  EXPECT_EQ(eq->LeftOffset, eq->GetTotalPackSize());
  EXPECT_EQ(eq->RightOffset, eq->LeftOffset + eq->Left->GetTotalPackSize());
  EXPECT_EQ(eq->RightOffset + eq->Right->GetTotalPackSize(), static_cast<int32_t>(packed.size()));
  // A leaf's record has no offsets other than zero, so it is the same bytes wherever it stands,
  // and the last 111 bytes must equal the constant built by hand.
  const std::vector<uint8_t> tail(packed.end() - static_cast<ptrdiff_t>(TRecordBuilder().Bytes().size()),
                                  packed.end());
  EXPECT_EQ(tail, TRecordBuilder().Bytes());
}

// The text slot of the error decoding raises, or "no error".
std::string DecodeError(const std::vector<uint8_t>& bytes, bool old = false) {
  try {
    TExpTokenPtr root = old ? OldUnpackExpressionTokens(bytes.data(), bytes.size(),
                                                        TESSEL_SQLPARSE, "T")
                            : UnpackExpressionTokens(bytes.data(), bytes.size(), TESSEL_SQLPARSE,
                                                     "T");
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_SQLPARSE);
    return e.ErrorText;
  }
  return "no error";
}

TEST(ExpTokenPackTest, DamagedRecordsRaiseTheCallersError) {
  const std::string damaged = EXP_TOKEN_DAMAGED_ERROR;
  struct {
    const char* what;
    // Index into TRecordBuilder's items; each case swaps this one item and leaves the rest as in a
    // good record. The data size must match the value exactly, so with 4 value bytes both 5 and 3
    // are refused.
    size_t item;
    std::vector<uint8_t> value;
  } const cases[] = {
      {"class out of range", 1, {13}},
      {"operator out of range", 2, {73}},
      {"optimize level out of range", 3, {3}},
      {"class of two bytes", 1, {5, 0}},
      {"name of 256 characters", 4, std::vector<uint8_t>(256, 'n')},
      {"field number of one byte", 5, {0}},
      {"negative data size", 6, TRecordBuilder::I32(-1)},
      {"data size above the value", 6, TRecordBuilder::I32(5)},
      {"data size below the value", 6, TRecordBuilder::I32(3)},
      {"null flag of 2", 8, {2}},
      {"case flag of 2", 10, {2}},
      {"left offset pointing nowhere", 14, TRecordBuilder::I32(5)},
      {"negative right offset", 15, TRecordBuilder::I32(-4)},
      {"count without offset", 16, TRecordBuilder::I32(1)},
      {"offset without count", 17, TRecordBuilder::I32(4)},
  };
  // The untouched record has to decode, otherwise every refusal below could have another cause.
  EXPECT_EQ(DecodeError(TRecordBuilder().Bytes()), "no error");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRecordBuilder r;
    r.items[c.item] = c.value;
    EXPECT_EQ(DecodeError(r.Bytes()), damaged);
  }
  // A length running past the end, a huge argument count, trailing bytes.
  std::vector<uint8_t> bytes = TRecordBuilder().Bytes();
  // The largest length there is. Added to a position in 32 bits it would wrap around and look
  // small, so it has to be compared with the bytes left.
  StoreLe32(bytes.data(), 0xFFFFFFFF);
  EXPECT_EQ(DecodeError(bytes), damaged);
  TRecordBuilder counted;
  // The offset is right and one good argument follows, so the count alone is wrong; a decoder that
  // reserved room by it would ask for billions of entries.
  counted.items[16] = TRecordBuilder::I32(0x7FFFFFFF);
  counted.items[17] = TRecordBuilder::I32(static_cast<int32_t>(TRecordBuilder().Bytes().size()));
  std::vector<uint8_t> many = counted.Bytes();
  const auto arg = TRecordBuilder().Bytes();
  many.insert(many.end(), arg.begin(), arg.end());
  EXPECT_EQ(DecodeError(many), damaged);
  bytes = TRecordBuilder().Bytes();
  bytes.push_back(0);
  EXPECT_EQ(DecodeError(bytes), damaged);

  // Every cut of a real tree, in both forms.
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "old form" : "new form");
    TExpTokenPtr root = Parse("A BETWEEN 1 AND 2 OR UPPER(B) = 'x'");
    if (old) ConvertToOldExpressionTokens(root.get());
    std::vector<uint8_t> packed;
    if (old) {
      OldPackExpressionTokens(root.get(), packed);
    } else {
      PackExpressionTokens(root.get(), packed);
    }
    EXPECT_EQ(DecodeError(packed, old), "no error");
    // Starts at 1, because empty input is not damage but gives no tree. It stops short of the full
    // size, which was just decoded.
    for (size_t cut = 1; cut < packed.size(); ++cut) {
      const std::vector<uint8_t> prefix(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut));
      EXPECT_EQ(DecodeError(prefix, old), damaged) << "cut at " << cut;
    }
  }
}

TEST(ExpTokenPackTest, TreesDeeperThanTheLimitAreRefused) {
  // A chain of unary nodes, each record followed by its Left child.
  auto chain = [](int32_t depth) {
    std::vector<uint8_t> out;
    const size_t record = TRecordBuilder().Bytes().size();
    for (int32_t i = 0; i < depth; ++i) {
      TRecordBuilder r;
      r.items[1] = {enUNARY};
      // Only class and offset change, so each record keeps its 111 bytes and the child of record i
      // starts at 111 * (i + 1), for instance 222 for the second. The last record keeps offset 0
      // and ends the chain.
      if (i + 1 < depth) r.items[14] = TRecordBuilder::I32(static_cast<int32_t>(record * (i + 1)));
      const auto b = r.Bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  };
  EXPECT_EQ(DecodeError(chain(EXP_TOKEN_MAX_PACKED_DEPTH)), "no error");
  EXPECT_EQ(DecodeError(chain(EXP_TOKEN_MAX_PACKED_DEPTH + 1)), EXP_TOKEN_DAMAGED_ERROR);
  EXPECT_EQ(DecodeError(chain(100000)), EXP_TOKEN_DAMAGED_ERROR);
}

TEST(ExpTokenPackTest, MutatedBytesDecodeExactlyOrRaise) {
  // A fixed seed makes each run draw the same changes; it is printed so that a failing round can
  // be repeated after someone changes it.
  const uint32_t seed = 20240611;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  for (const bool old : {false, true}) {
    // COALESCE appears only in the text for the new form, since the old one has no such function
    // and would refuse it.
    TExpTokenPtr root = Parse(old ? "A IN (1, 'x') AND NOT B LIKE 'y%'"
                                  : "COALESCE(A, 1.5) IN (1, 'x') AND NOT B LIKE 'y%'");
    if (old) ConvertToOldExpressionTokens(root.get());
    std::vector<uint8_t> packed;
    if (old) {
      OldPackExpressionTokens(root.get(), packed);
    } else {
      PackExpressionTokens(root.get(), packed);
    }
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> bytes = packed;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // The new byte can equal the old one, so some rounds change fewer bytes or none.
        bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      }
      try {
        TExpTokenPtr back = old ? OldUnpackExpressionTokens(bytes.data(), bytes.size())
                                : UnpackExpressionTokens(bytes.data(), bytes.size());
        // Whatever decodes packs back to the very same bytes.
        std::vector<uint8_t> again;
        if (old) {
          OldPackExpressionTokens(back.get(), again);
        } else {
          PackExpressionTokens(back.get(), again);
        }
        // This rules out lenient decoding: a flag of 2 read as true would be written back as 1 and
        // differ.
        ASSERT_EQ(again, bytes) << "round " << round;
        ++decoded;
      } catch (const ETesselEngineError& e) {
        // Without a code given, decoding raises this one. Another kind of exception is not caught
        // here and fails the test.
        ASSERT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER);
      }
    }
    // Guards against a run in which all mutations were refused and the comparison above was not
    // reached.
    EXPECT_GT(decoded, 0);
  }
}

}  // namespace
}  // namespace tessel
