/*
 * Turns the text of one expression into a tree of pool nodes by recursive descent. SetExpression
 * loads the text and NextToken must then be called once, because each parse function expects its
 * first token to be current already and returns with the token after its construct current.
 * ParseExpression1 to ParseExpression7 are the precedence levels from OR down to the sign, each
 * calling the next, and ParseExpression8 reads primaries and leads back to the upper levels for
 * parentheses and functions. Nodes belong to a TExpTokenPtr until release hands them to their
 * parent, so an error raised midway frees what was built. The types set here are provisional;
 * verification settles them.
 */
#include "engine/support/expression_parser.h"

#include <cmath>
#include <limits>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/common/names.h"
#include "engine/support/value_text.h"
#include "platform/framework/convert_error.h"
#include "platform/framework/date_time.h"

namespace tessel {
namespace {

// Bounds FieldName, TableName and the table name given to an error. A longer name is cut by
// ClampString instead of being refused.
constexpr size_t EXP_NAME_MAX = 255;
// Longest string constant: its size with the terminating zero must fit the
// node's 32-bit DataSize with room for the buffer's rounding.
constexpr size_t STRING_CONSTANT_MAX = std::numeric_limits<int32_t>::max() - 512;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bytes 128 to 254 count as letters, so a name with national characters, UTF-8 included, needs no
// brackets. Byte 255 is left out and becomes a token of its own.
bool IsIdentifierStart(unsigned char c) {
  return IsLetter(c) || c == '_' || (c >= 128 && c <= 254);
}
// Digits, "!", "$" and "@" continue a name but cannot start one, so a1 is one symbol while 1a
// begins with a number.
bool IsIdentifierPart(unsigned char c) {
  return IsIdentifierStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

// Text between delimiters with each doubled delimiter reduced to one.
std::string Undouble(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // Skipping the second of a pair keeps it from starting a new pair: four quotes in a row become
    // two, not one.
    if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) ++i;
  }
  return out;
}

// Functions, recognized before column names.
enum TFunctionForm {
  ffOneArgument,   // KW(x)
  ffSearchIn,      // KW(words IN column), column a primary
  ffTable,         // KW(table), table a primary
  // KW(s FROM start [FOR count]), so the node gets two or three arguments.
  ffSubstring,
  // KW(a WITH b IN c), the arguments kept in that order.
  ffReplace,
  ffPosition,      // KW(search IN s)
  // KW(x AS type); the type goes into the function node itself and its size and scale follow x as
  // arguments 1 and 2.
  ffCast,
  // KW(LEADING, TRAILING or BOTH, then c FROM s), c a primary; the first word selects the operator
  // and is not an argument.
  ffTrim,
  ffExtract,
  // KW(x [TO places]), places a primary.
  ffRound,
  // KW(condition THEN a ELSE b); a comma may stand for THEN and for ELSE, independently of each
  // other.
  ffIf,
  ffIfNull,
  // KW(a, b, ...), with at least one argument.
  ffCoalesce,
};

// One row per function. ParseFunction finds its row again by op, so an operator may appear in one
// row only. For TRIM and EXTRACT the op is a placeholder that the word inside the parentheses
// replaces.
struct TFunctionInfo {
  const char* keyword;
  TExpOperator op;
  TFunctionForm form;
  uint8_t dataType;  // provisional type; dtNone when the syntax does not fix it
};

// These words are tried before column names, so a column called POS or LENGTH has to be written in
// brackets or after a table name and a dot. Whole words are compared, so the order of IF and
// IFNULL does not matter.
constexpr TFunctionInfo FUNCTIONS[] = {
    {"UPPER", eoUPPER, ffOneArgument, dtString},
    {"LOWER", eoLOWER, ffOneArgument, dtString},
    {"LENGTH", eoLENGTH, ffOneArgument, dtInteger},
    {"SUBSTRING", eoSUBSTRING, ffSubstring, dtString},
    {"REPLACE", eoREPLACE, ffReplace, dtString},
    {"POS", eoPOS, ffPosition, dtInteger},
    {"OCCURS", eoOCCURS, ffPosition, dtInteger},
    {"CAST", eoCAST, ffCast, dtNone},
    {"TRIM", eoTRIMBOTH, ffTrim, dtString},
    {"EXTRACT", eoEXTRACTYEAR, ffExtract, dtInteger},
    {"ABS", eoABS, ffOneArgument, dtNone},
    {"ROUND", eoROUND, ffRound, dtNone},
    {"IF", eoIF, ffIf, dtNone},
    {"IFNULL", eoIFNULL, ffIfNull, dtNone},
    {"COALESCE", eoCOALESCE, ffCoalesce, dtNone},
    {"TEXTSEARCH", eoTEXTSEARCH, ffSearchIn, dtBoolean},
    {"TEXTOCCURS", eoTEXTOCCURS, ffSearchIn, dtWord},
    {"LASTAUTOINC", eoLASTAUTOINC, ffTable, dtInteger},
    {"IDENT_CURRENT", eoIDENTCURRENT, ffTable, dtInteger},
};

// Matched as whole words, so DAY does not catch DAYOFWEEK whatever the order of the rows.
constexpr struct {
  const char* keyword;
  TExpOperator op;
} EXTRACT_PARTS[] = {
    {"YEAR", eoEXTRACTYEAR},       {"MONTH", eoEXTRACTMONTH},
    {"WEEK", eoEXTRACTWEEK},       {"DAY", eoEXTRACTDAY},
    {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR},       {"MINUTE", eoEXTRACTMINUTE},
    {"SECOND", eoEXTRACTSECOND},
};

// Data type keywords and what follows them.
enum TTypeArguments {
  taNone,
  taOptionalPair,  // optional "(" a ["," b] ")"
  taSize,          // required "(" size ")"
  taBlob,          // optional "(" a "," b ")", both required
};

// What a type keyword puts into the node and which argument syntax may follow it. Several keywords
// may share one code: VARBYTES and BINARY both give dtBytes, so the tree does not keep the
// difference.
struct TDataTypeInfo {
  const char* keyword;
  uint8_t dataType;
  uint8_t subType;
  TTypeArguments arguments;
};

// The sub type of the BLOB row holds for a plain BLOB without parentheses; with arguments
// ParseDataTypeExpression clears it again.
constexpr TDataTypeInfo DATA_TYPES[] = {
    {"SMALLINT", dtSmallInt, stNone, taNone},
    {"WORD", dtWord, stNone, taNone},
    {"INTEGER", dtInteger, stNone, taNone},
    {"INT", dtInteger, stNone, taNone},
    {"LARGEINT", dtLargeInt, stNone, taNone},
    {"AUTOINC", dtInteger, stAutoInc, taNone},
    {"DECIMAL", dtBCD, stNone, taOptionalPair},
    {"NUMERIC", dtBCD, stNone, taOptionalPair},
    {"FLOAT", dtFloat, stNone, taOptionalPair},
    {"MONEY", dtFloat, stMoney, taNone},
    {"CHARACTER", dtString, stNone, taSize},
    {"CHAR", dtString, stNone, taSize},
    {"VARCHAR", dtString, stNone, taSize},
    {"BYTES", dtBytes, stNone, taSize},
    {"VARBYTES", dtBytes, stNone, taSize},
    {"BINARY", dtBytes, stNone, taSize},
    {"VARBINARY", dtBytes, stNone, taSize},
    {"DATE", dtDate, stNone, taNone},
    {"TIME", dtTime, stNone, taNone},
    {"TIMESTAMP", dtTimeStamp, stNone, taNone},
    {"BOOLEAN", dtBoolean, stNone, taNone},
    {"BOOL", dtBoolean, stNone, taNone},
    {"BIT", dtBoolean, stNone, taNone},
    {"BLOB", dtBlob, stBinary, taBlob},
    {"LONGVARBINARY", dtBlob, stBinary, taNone},
    {"LONGVARCHAR", dtBlob, stMemo, taNone},
    {"MEMO", dtBlob, stMemo, taNone},
    {"GRAPHIC", dtBlob, stGraphic, taNone},
};

// Replaces argument i of `node`, freeing any tree that was there.
void PutArgument(TExpToken& node, int32_t i, TExpTokenPtr argument) {
  // The old tree has to be fetched and freed before the slot is overwritten, or no pointer to it
  // would remain. The new argument is parsed before this call, so a parse error leaves the old one
  // in place.
  TExpToken* previous = node.GetArgumentExpToken(i);
  FreeExpressionTokens(previous);
  node.SetArgumentExpToken(i, argument.release());
}

}  // namespace

// Counts the nesting levels a parse function opens, and takes them back
// when the function ends (also when a parse error leaves it).
class TExpressionParser::TDepthGuard {
 public:
  explicit TDepthGuard(TExpressionParser& parser) : parser_(parser) {}
  // Subtracts just the levels this guard opened, so guards of outer calls keep their own count
  // while an exception unwinds through them.
  ~TDepthGuard() { parser_.depth_ -= nested_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

  void Nest() {
    // Comes before the increment because it raises at the limit without raising depth_; counting
    // first would make the destructor take back a level that was not opened.
    parser_.Nest();
    ++nested_;
  }

 private:
  TExpressionParser& parser_;
  int32_t nested_ = 0;
};

TExpressionParser::TExpressionParser(TExpressionParserOwner* owner) : Owner(owner) {}

// ---- Errors ------------------------------------------------------------------

void TExpressionParser::RaiseParseError(std::string_view message) const {
  // The parse functions carry on after a Fail call as if it could not return, so this has to leave
  // by exception.
  RaiseError(ErrorCode, {}, {}, {}, ClampString(ErrorTableName, EXP_NAME_MAX), {}, {}, message);
}

// The failure paths build their messages out of line, so that the frames of
// the recursive parse functions stay small.

[[gnu::noinline, gnu::cold]] void TExpressionParser::FailIn(std::string_view a,
                                                             std::string_view b,
                                                             std::string_view c) const {
  std::string message;
  message.append(a).append(b).append(c).append(" in ").append(Context);
  RaiseParseError(message);
}

[[gnu::noinline, gnu::cold]] void TExpressionParser::FailFound(std::string_view a,
                                                                std::string_view b,
                                                                std::string_view c) const {
  // Callers end their text with an open quote, and the current token and the closing quote are
  // added here: with "]" current, "Right parentheses expected, instead found '" continues as "]'
  // in " and the context. At the end of the text the quotes are empty.
  std::string message;
  message.append(a).append(b).append(c).append(TokenAsString()).append("' in ").append(Context);
  RaiseParseError(message);
}

[[gnu::noinline, gnu::cold]] void TExpressionParser::FailFoundIn(std::string_view a) const {
  std::string message;
  message.append(a).append(TokenAsString()).append("' found in ").append(Context);
  RaiseParseError(message);
}

void TExpressionParser::Expect(uint8_t kind, std::string_view a, std::string_view b,
                               std::string_view c) {
  // The message comes in up to three pieces that are joined only on failure, so a successful check
  // builds no string. The check must come before NextToken, because FailFound quotes the current
  // token.
  if (!CheckToken(kind)) FailFound(a, b, c);
  NextToken();
}

void TExpressionParser::ExpectSymbol(std::string_view word, std::string_view a, std::string_view b,
                                     std::string_view c) {
  if (!CheckTokenSymbol(word)) FailFound(a, b, c);
  NextToken();
}

// Bounds the native stack used by parsing. Recursion from one expression into another passes
// through ParseExpression8, which opens a level here, and ParseInList opens one around a
// sub-select. The test precedes the increment, so exactly EXPRESSION_MAX_DEPTH levels may be open
// at once.
void TExpressionParser::Nest() {
  if (depth_ >= EXPRESSION_MAX_DEPTH) {
    FailIn("Expression nested too deeply (more than ", std::to_string(EXPRESSION_MAX_DEPTH),
           " levels)");
  }
  ++depth_;
}

// ---- Text and tokens -----------------------------------------------------------

void TExpressionParser::SetExpression(std::string_view text) {
  // The scanner takes a zero byte as the end of the text, so the text is cut at the first one; a
  // zero met later can then only mean the end. No token is read here: the kind stays tkEnd until
  // the caller's first NextToken.
  source_.assign(text.substr(0, text.find('\0')));
  current_ = tokenStart_ = tokenEnd_ = literalStart_ = previousEnd_ = 0;
  tokenKind_ = tkEnd;
  depth_ = 0;
}

void TExpressionParser::FreeExpression() { SetExpression({}); }

// Finds the closing delimiter and makes the token span both delimiters. Doubled delimiters stay in
// the source and are reduced when the token is read: 'it''s' is a token of seven characters whose
// text is it's.
void TExpressionParser::ScanQuoted(char quote, uint8_t kind, std::string_view missing) {
  size_t pos = tokenStart_ + 1;
  for (;;) {
    const unsigned char c = At(pos);
    if (c == 0) {
      // The position moves to the end before the error is raised, so the parser is not left in the
      // middle of the unclosed string.
      current_ = tokenEnd_ = source_.size();
      tokenKind_ = kind;
      FailIn(missing, Undouble(std::string_view(source_).substr(tokenStart_ + 1), quote), "'");
    }
    if (c == static_cast<unsigned char>(quote)) {
      // A delimiter followed by another is data, and both are stepped over; a single one ends the
      // string.
      if (At(pos + 1) != static_cast<unsigned char>(quote)) break;
      ++pos;
    }
    ++pos;
  }
  current_ = tokenEnd_ = pos + 1;
  tokenKind_ = kind;
}

// Takes the characters of a number loosely and leaves it to ParseNumber to refuse a form such as
// 1.2.3. Digits alone give tkInteger; a following point, E or sign gives tkFloat. The sign counts
// for the kind even when it is not part of the number, so 12+3 starts with a float 12 and 12 + 3
// with an integer.
void TExpressionParser::ScanNumber() {
  size_t pos = tokenStart_;
  tokenKind_ = tkFloat;
  if (At(pos) != '.') {
    while (IsDigit(At(pos))) ++pos;
    const unsigned char next = At(pos);
    tokenKind_ = tkInteger;
    if (next == '.' || next == 'E' || next == 'e' || next == '+' || next == '-') {
      tokenKind_ = tkFloat;
    }
  }
  if (tokenKind_ == tkFloat) {
    for (;;) {
      const unsigned char c = At(pos);
      if (IsDigit(c) || c == '.' || c == 'E' || c == 'e') {
        ++pos;
      } else if ((c == '+' || c == '-') && pos > tokenStart_ &&
                 (At(pos - 1) == 'E' || At(pos - 1) == 'e')) {
        // A sign belongs to the number only right after E: 1E-5 is one token, while in 1.5-2 the
        // token ends at 1.5.
        ++pos;
      } else {
        break;
      }
    }
  }
  current_ = tokenEnd_ = pos;
}

uint8_t TExpressionParser::NextToken() {
  // Remembers where the token being left ends, before blanks and comments are skipped, so
  // ExpressionAsString can stop there and exclude the new token.
  previousEnd_ = current_;
  for (;;) {
    const unsigned char c = At(current_);
    // Control characters count as blanks along with the space; zero is excluded because it ends
    // the text.
    if (c >= 1 && c <= 32) {
      ++current_;
    } else if (c == '/' && At(current_ + 1) == '*') {
      const size_t end = source_.find("*/", current_ + 2);
      if (end == std::string::npos) {
        current_ = tokenStart_ = tokenEnd_ = source_.size();
        tokenKind_ = tkEnd;
        FailIn("Missing ending comment slash and asterisk");
      }
      current_ = end + 2;
    } else {
      break;
    }
  }
  tokenStart_ = current_;
  const unsigned char c = At(current_);
  if (c == 0) {
    tokenKind_ = tkEnd;
    tokenEnd_ = current_;
  } else if (IsIdentifierStart(c)) {
    size_t pos = current_ + 1;
    while (IsIdentifierPart(At(pos))) ++pos;
    tokenKind_ = tkSymbol;
    current_ = tokenEnd_ = pos;
  } else if (c == '[') {
    // A bracketed name runs to the first right bracket and has no way to contain one. Blanks and
    // keywords inside are plain name characters.
    const size_t close = source_.find(']', current_ + 1);
    if (close == std::string::npos) {
      tokenKind_ = tkBracketed;
      current_ = tokenEnd_ = source_.size();
      FailIn("Missing right bracket after '", std::string_view(source_).substr(tokenStart_ + 1), "'");
    }
    tokenKind_ = tkBracketed;
    current_ = tokenEnd_ = close + 1;
  } else if (c == '\'') {
    ScanQuoted('\'', tkSingleQuoted, "Missing single quote after '");
  } else if (c == '"') {
    ScanQuoted('"', tkDoubleQuoted, "Missing double quote after '");
  } else if (c == '#') {
    // A "#" without digits still becomes a token here; ParseCharConstant refuses it.
    size_t pos = current_ + 1;
    while (IsDigit(At(pos))) ++pos;
    tokenKind_ = tkCharCode;
    current_ = tokenEnd_ = pos;
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(current_ + 1)))) {
    ScanNumber();
  } else {
    // Any other character is a token whose kind is its own code, which is why callers write
    // CheckToken('('). Operators of two characters arrive as two tokens, so "< =" with a blank is
    // read like "<=".
    tokenKind_ = c;
    current_ = tokenEnd_ = current_ + 1;
  }
  return tokenKind_;
}

std::string TExpressionParser::TokenAsString() const {
  const std::string_view text(source_);
  // The end token has no length and gives an empty text. A complete quoted or bracketed token
  // holds at least its two delimiters, so taking off 2 below does not go under zero.
  if (tokenEnd_ <= tokenStart_ || tokenEnd_ > source_.size()) return {};
  switch (tokenKind_) {
    case tkBracketed:
      return std::string(text.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2));
    case tkSingleQuoted:
      return Undouble(text.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2), '\'');
    case tkDoubleQuoted:
      return Undouble(text.substr(tokenStart_ + 1, tokenEnd_ - tokenStart_ - 2), '"');
    default:
      return std::string(text.substr(tokenStart_, tokenEnd_ - tokenStart_));
  }
}

bool TExpressionParser::CheckTokenSymbol(std::string_view word) const {
  // Keywords are recognized only in bare words: [AND] is a column name and 'AND' a string.
  if (tokenKind_ != tkSymbol) return false;
  return SameNameIgnoringCase(std::string_view(source_).substr(tokenStart_, tokenEnd_ - tokenStart_),
                              word);
}

bool TExpressionParser::CheckTokenString(std::string_view word) const {
  return TokenIsString() && SameNameIgnoringCase(TokenAsString(), word);
}

bool TExpressionParser::TokenIsSymbolOrString() const {
  return tokenKind_ == tkSymbol || tokenKind_ == tkBracketed || TokenIsString();
}

bool TExpressionParser::TokenIsString() const {
  return tokenKind_ == tkSingleQuoted || tokenKind_ == tkDoubleQuoted;
}

std::string TExpressionParser::ExpressionAsString() const {
  std::string out;
  // The current token has been read ahead and is not part of the expression yet, so the copy stops
  // at the end of the one before it.
  const size_t end = std::min(previousEnd_, source_.size());
  for (size_t i = literalStart_; i < end; ++i) {
    if (source_[i] != '\r' && source_[i] != '\n') out.push_back(source_[i]);
  }
  return out;
}

// ---- Node builders -------------------------------------------------------------

TExpTokenPtr TExpressionParser::NewNode(TExpNodeClass nodeClass, TExpOperator op,
                                        std::string text) {
  TExpTokenPtr node = GetNewExpTokenInstance();
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->Text = std::move(text);
  return node;
}

TExpTokenPtr TExpressionParser::Binary(TExpOperator op, std::string text, TExpTokenPtr left,
                                       TExpTokenPtr right, uint8_t dataType) {
  // The data type passed in is provisional. Ownership of both operands passes to the node, and
  // release must be the last use of each pointer.
  TExpTokenPtr node = NewNode(enBINARY, op, std::move(text));
  node->DataType = dataType;
  node->Left = left.release();
  node->Right = right.release();
  return node;
}

// Builds a predicate node. Its tested value is argument 0 and the caller appends the rest: the
// LIKE pattern as 1, the BETWEEN bounds as 1 and 2, the IN list or the sub-select from 1 on.
TExpTokenPtr TExpressionParser::Extended(TExpOperator op, std::string text, TExpTokenPtr left) {
  TExpTokenPtr node = NewNode(enEXTBINARY, op, std::move(text));
  node->DataType = dtBoolean;
  node->AddArgumentExpToken(left.release());
  return node;
}

// ---- Levels 1 to 7 ---------------------------------------------------------------

TExpTokenPtr TExpressionParser::ParseExpression1(TParseModifiers modifiers) {
  TExpTokenPtr left = ParseExpression2(modifiers);
  // The loop nests to the left: a OR b OR c becomes (a OR b) OR c. Since the operands are read one
  // level down, a OR b AND c becomes a OR (b AND c).
  while (CheckTokenSymbol("OR")) {
    std::string text = TokenAsString();
    NextToken();
    TExpTokenPtr right = ParseExpression2(modifiers);
    left = Binary(eoOR, std::move(text), std::move(left), std::move(right), dtBoolean);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression2(TParseModifiers modifiers) {
  TExpTokenPtr left = ParseExpression3(modifiers);
  while (CheckTokenSymbol("AND")) {
    std::string text = TokenAsString();
    NextToken();
    TExpTokenPtr right = ParseExpression3(modifiers);
    left = Binary(eoAND, std::move(text), std::move(left), std::move(right), dtBoolean);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression3(TParseModifiers modifiers) {
  // The operand is a whole comparison, so NOT a = b means NOT (a = b), while NOT a AND b means
  // (NOT a) AND b. A second NOT has to stand in parentheses.
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(modifiers);
  TExpTokenPtr node = NewNode(enUNARY, eoNOT, TokenAsString());
  node->DataType = dtBoolean;
  NextToken();
  node->Left = ParseExpression4(modifiers).release();
  return node;
}

// Reads at most one comparison or predicate; in a = b = c the second "=" is left for the caller,
// which does not accept it as an operator. A NOT found here follows a value and so belongs to NOT
// LIKE, NOT BETWEEN or NOT IN; the prefix NOT was taken one level above.
TExpTokenPtr TExpressionParser::ParseExpression4(TParseModifiers modifiers) {
  TExpTokenPtr left = ParseExpression5(modifiers);
  TExpOperator op = eoNOTDEFINED;
  std::string text;
  if (CheckToken('=')) {
    op = eoEQ;
    text = "=";
    NextToken();
  } else if (CheckToken('<') || CheckToken('>')) {
    const bool less = CheckToken('<');
    text = less ? "<" : ">";
    op = less ? eoLT : eoGT;
    NextToken();
    if (less && CheckToken('>')) {
      op = eoNE;
      text = "< >";
      NextToken();
    } else if (CheckToken('=')) {
      op = less ? eoLE : eoGE;
      text += " =";
      NextToken();
    }
  } else if (CheckTokenSymbol("IS") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") ||
             CheckTokenSymbol("IN") || CheckTokenSymbol("NOT")) {
    // The flag covers IS NULL as well, although that becomes an ordinary comparison node.
    if ((modifiers & pmAllowExtPredicates) == 0) {
      FailIn("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
    }
    return ParsePredicate(modifiers, std::move(left));
  } else {
    return left;
  }
  TExpTokenPtr right = ParseExpression5(modifiers);
  return Binary(op, std::move(text), std::move(left), std::move(right), dtBoolean);
}

TExpTokenPtr TExpressionParser::ParsePredicate(TParseModifiers modifiers, TExpTokenPtr left) {
  if (CheckTokenSymbol("IS")) {
    std::string text = TokenAsString();
    NextToken();
    // IS NULL gets no operator of its own: it becomes "=" and IS NOT NULL becomes "<>" with a NULL
    // constant on the right, so the evaluation of these two operators must keep treating a NULL
    // constant as a test for a value.
    TExpOperator op = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      text += " " + TokenAsString();
      NextToken();
      op = eoNE;
    }
    if (!CheckTokenSymbol("NULL")) FailFoundIn("Unknown or unexpected symbol '");
    text += " " + TokenAsString();
    NextToken();
    TExpTokenPtr null = NewNode(enCONST, eoNOTDEFINED, "NULL");
    null->IsNull = true;
    return Binary(op, std::move(text), std::move(left), std::move(null), dtBoolean);
  }

  bool negated = false;
  std::string text;
  if (CheckTokenSymbol("NOT")) {
    negated = true;
    text = TokenAsString() + " ";
    NextToken();
    // Checked before the word joins the text, so that the error quotes the word that follows NOT.
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN")) {
      FailFound("Unknown or unexpected symbol '");
    }
  }
  text += TokenAsString();

  if (CheckTokenSymbol("LIKE")) {
    NextToken();
    TExpTokenPtr node = Extended(negated ? eoNOTLIKE : eoLIKE, std::move(text), std::move(left));
    node->AddArgumentExpToken(ParseExpression5(modifiers).release());
    return node;
  }
  if (CheckTokenSymbol("BETWEEN")) {
    NextToken();
    TExpTokenPtr node =
        Extended(negated ? eoNOTBETWEEN : eoBETWEEN, std::move(text), std::move(left));
    // The bounds are read at the additive level, which stops at AND. In x BETWEEN 1 AND 5 AND y
    // the first AND separates the bounds and the second is left for ParseExpression2.
    node->AddArgumentExpToken(ParseExpression5(modifiers).release());
    ExpectSymbol("AND", negated
                            ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                            : "Expected AND operator in BETWEEN operator, instead found '");
    node->AddArgumentExpToken(ParseExpression5(modifiers).release());
    return node;
  }
  // Only IN is left at this point: the caller lets five words through, IS, LIKE and BETWEEN have
  // returned, and NOT was checked for its follower.
  return ParseInList(modifiers, std::move(left), negated, std::move(text));
}

TExpTokenPtr TExpressionParser::ParseInList(TParseModifiers modifiers, TExpTokenPtr left,
                                            bool negated, std::string text) {
  const std::string_view op = negated ? "NOT IN" : "IN";
  NextToken();
  Expect('(', "Expected left parentheses for ", op, " operator, instead found '");
  if (CheckTokenSymbol("SELECT")) {
    // The owner does the parsing of a sub-select, so without one it is refused even when the
    // modifiers allow it.
    if ((modifiers & pmAllowSubSelects) == 0 || Owner == nullptr) {
      FailIn("Sub-select queries are not allowed");
    }
    TExpTokenPtr node =
        Extended(negated ? eoNOTSUBIN : eoSUBIN, std::move(text), std::move(left));
    TExpTokenPtr tuple = NewNode(enTUPLE, eoNOTDEFINED, "SELECT");
    TExpToken* select = tuple.get();
    // The tuple joins its parent before the owner parses, so an error inside the sub-select frees
    // it together with the predicate. The raw pointer stays usable because the node itself does
    // not move.
    node->AddArgumentExpToken(tuple.release());
    {
      TDepthGuard guard(*this);
      // The owner receives this same parser and may call back into it, so the sub-select opens a
      // level too. The block closes the level before the right parenthesis is read.
      guard.Nest();
      select->SubQuery = Owner->ParseSubSelect(*this);
    }
    Expect(')', "Expected right parentheses for ", op, " operator, instead found '");
    return node;
  }
  // The list needs at least one element: for IN () the element is missing and ParseExpression8
  // reports the ")" as unexpected.
  TExpTokenPtr node = Extended(negated ? eoNOTIN : eoIN, std::move(text), std::move(left));
  node->AddArgumentExpToken(ParseExpression5(modifiers).release());
  while (CheckToken(',')) {
    NextToken();
    node->AddArgumentExpToken(ParseExpression5(modifiers).release());
  }
  Expect(')', "Expected right parentheses after ", op, " operator, instead found '");
  return node;
}

TExpTokenPtr TExpressionParser::ParseExpression5(TParseModifiers modifiers) {
  TExpTokenPtr left = ParseExpression6(modifiers);
  // Builds to the left, so 10 - 3 - 2 is (10 - 3) - 2 = 5.
  for (;;) {
    TExpOperator op;
    std::string text;
    if (CheckToken('+')) {
      op = eoADD;
      text = "+";
    } else if (CheckToken('-')) {
      op = eoSUB;
      text = "-";
    } else if (CheckToken('|')) {
      // Concatenation arrives as two "|" tokens and shares eoADD with "+"; the operand types
      // decide later which is meant.
      NextToken();
      if (!CheckToken('|')) {
        FailFound(
            "Second concatenation symbol '|' expected after first concatentation symbol, "
            "instead found '");
      }
      op = eoADD;
      text = "| |";
    } else {
      return left;
    }
    NextToken();
    TExpTokenPtr right = ParseExpression6(modifiers);
    // Read before the call because left is moved into its arguments, whose order of evaluation is
    // not fixed; left->DataType inside the call could meet an empty pointer.
    const uint8_t dataType = left->DataType;
    left = Binary(op, std::move(text), std::move(left), std::move(right), dataType);
  }
}

TExpTokenPtr TExpressionParser::ParseExpression6(TParseModifiers modifiers) {
  TExpTokenPtr left = ParseExpression7(modifiers);
  while (CheckToken('*') || CheckToken('/')) {
    const bool multiply = CheckToken('*');
    NextToken();
    TExpTokenPtr right = ParseExpression7(modifiers);
    const uint8_t dataType = left->DataType;
    left = Binary(multiply ? eoMUL : eoDIV, multiply ? "*" : "/", std::move(left),
                  std::move(right), dataType);
  }
  return left;
}

// The sign binds tighter than "*": -a * b is (-a) * b. One sign is taken, so a second needs
// parentheses. Number constants have no sign of their own; a negative one is a minus node over a
// positive constant.
TExpTokenPtr TExpressionParser::ParseExpression7(TParseModifiers modifiers) {
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(modifiers);
  const bool minus = CheckToken('-');
  TExpTokenPtr node = NewNode(enUNARY, minus ? eoMINUS : eoPLUS, minus ? "-" : "+");
  NextToken();
  node->Left = ParseExpression8(modifiers).release();
  node->DataType = node->Left->DataType;
  return node;
}

// ---- Primaries ---------------------------------------------------------------------

TExpTokenPtr TExpressionParser::ParseExpression8(TParseModifiers modifiers) {
  // Every nested expression comes through here, which makes this the place to count levels; the
  // guard keeps the level open until the primary is complete, arguments and inner parentheses
  // included.
  TDepthGuard guard(*this);
  guard.Nest();
  switch (tokenKind_) {
    case '(': {
      NextToken();
      // Parentheses leave no node behind; the shape of the tree alone keeps the grouping.
      TExpTokenPtr node = ParseExpression1(modifiers);
      Expect(')', "Right parentheses expected, instead found '");
      return node;
    }
    case tkSymbol:
      return ParseIdentifier(modifiers);
    case tkBracketed: {
      // A name in brackets skips the keyword checks of ParseIdentifier and is a column, or a table
      // when a dot follows.
      std::string name = TokenAsString();
      NextToken();
      if (CheckToken('.')) return ParseQualified(modifiers, std::move(name));
      TExpTokenPtr node = NewNode(enFIELD, eoNOTDEFINED, name);
      node->FieldName = ClampString(name, EXP_NAME_MAX);
      return node;
    }
    case tkSingleQuoted:
    case tkDoubleQuoted:
      return ParseStringConstant(modifiers);
    case tkCharCode:
      return ParseCharConstant();
    case tkInteger:
    case tkFloat:
      return ParseNumber();
    case '*': {
      // The asterisk gets here only where an operand is expected, as in COUNT(*); between two
      // operands ParseExpression6 has taken it as multiplication.
      if ((modifiers & pmAllowAllFields) == 0) {
        FailIn("* (all columns) symbol is not allowed");
      }
      TExpTokenPtr node = NewNode(enFIELD, eoNOTDEFINED, "*");
      node->FieldName = "*";
      NextToken();
      return node;
    }
    case '?': {
      if ((modifiers & pmAllowParameters) == 0) FailIn("Parameters are not allowed");
      TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, "?");
      node->IsParameter = true;
      // The owner is handed the node that sits in the tree, not a copy, while the tree keeps
      // ownership.
      if (Owner != nullptr) Owner->AddParameterToken(node.get());
      NextToken();
      return node;
    }
    default:
      FailFoundIn("Unknown or unexpected symbol '");
  }
}

// Tries the meanings of a bare word in a fixed order: function, aggregate, TRUE or FALSE, NULL,
// current date or time, and last a name. As the special words come first, a column sharing one of
// them is reached through brackets or a table prefix.
TExpTokenPtr TExpressionParser::ParseIdentifier(TParseModifiers modifiers) {
  for (const TFunctionInfo& f : FUNCTIONS) {
    if (CheckTokenSymbol(f.keyword)) return ParseFunction(modifiers, f.op, f.keyword);
  }
  std::string word = TokenAsString();
  const TExpOperator aggregate = GetOperatorForAggregate(word);
  if (aggregate != eoNOTDEFINED) return ParseAggregate(modifiers, aggregate);
  if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
    TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, word);
    node->DataType = dtBoolean;
    node->SetDataSize(2);
    StoreLe16(node->ValueData(), CheckTokenSymbol("TRUE") ? 1 : 0);
    NextToken();
    return node;
  }
  if (CheckTokenSymbol("NULL")) {
    TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, word);
    node->IsNull = true;
    NextToken();
    return node;
  }
  for (const char* keyword : {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"}) {
    if (CheckTokenSymbol(keyword)) {
      return ParseCurrent(NewNode(enCONST, eoNOTDEFINED, word), keyword);
    }
  }
  NextToken();
  // The known functions were handled above, so a parenthesis after the word means an unknown one;
  // without this test the word would pass as a column and the error would point at the
  // parenthesis.
  if (CheckToken('(')) {
    FailIn("Unknown or unexpected function '", word, "' found");
  }
  if (CheckToken('.')) return ParseQualified(modifiers, std::move(word));
  TExpTokenPtr node = NewNode(enFIELD, eoNOTDEFINED, word);
  node->FieldName = ClampString(word, EXP_NAME_MAX);
  return node;
}

TExpTokenPtr TExpressionParser::ParseQualified(TParseModifiers modifiers, std::string table) {
  // Entered with the dot current. After it a word is taken as it stands, so T.DATE and T.POS name
  // columns despite the keywords. Strings serve as names too, as in "T"."C".
  NextToken();
  std::string column;
  if (tokenKind_ == '*') {
    if ((modifiers & pmAllowAllFields) == 0) {
      FailIn("* (all columns) symbol is not allowed");
    }
    column = "*";
  } else if (TokenIsSymbolOrString()) {
    column = TokenAsString();
  } else {
    FailFound(
        "Symbol or string expression expected after table correlation name separator '.', "
        "instead found '");
  }
  NextToken();
  // The table part goes through ExtractFileBaseName before it is cut to length, and the node's
  // Text is built from the result, not from the name as written.
  const std::string tableName = ClampString(ExtractFileBaseName(table), EXP_NAME_MAX);
  TExpTokenPtr node = NewNode(enFIELD, eoNOTDEFINED, tableName + "." + column);
  node->FieldName = ClampString(column, EXP_NAME_MAX);
  node->TableName = tableName;
  return node;
}

TExpTokenPtr TExpressionParser::ParseAggregate(TParseModifiers modifiers, TExpOperator op) {
  const std::string name = TokenAsString();
  if ((modifiers & pmAllowAggregates) == 0) {
    FailIn("Aggregate functions are not allowed");
  }
  NextToken();
  Expect('(', "Left parentheses expected after aggregate function '", name,
         "', instead found '");
  TExpTokenPtr node = NewNode(enFUNC, op, name);
  // COUNT(*) needs pmAllowAllFields besides pmAllowAggregates, because the asterisk is read as an
  // ordinary primary. The node gets no data type here.
  node->AddArgumentExpToken(ParseExpression5(modifiers).release());
  Expect(')', "Right parentheses expected after aggregate ", name,
         " function argument, instead found '");
  return node;
}

// The clock is read while parsing and stored as a constant, so repeated evaluations of one tree
// see the same moment. Two such words in one expression read the clock separately. The pair of
// parentheses after the word is optional. The keyword must come in upper case, since it is
// compared exactly below.
TExpTokenPtr TExpressionParser::ParseCurrent(TExpTokenPtr node, std::string_view keyword) {
  NextToken();
  if (CheckToken('(')) {
    NextToken();
    Expect(')', "Right parentheses expected after first ", keyword,
           " function parentheses, instead found '");
  }
  const TDateTime now = Now();
  if (keyword == "CURRENT_DATE") {
    node->DataType = dtDate;
    node->SetDataSize(4);
    StoreLe32(node->ValueData(), static_cast<uint32_t>(DateTimeToDayNumber(now)));
  } else if (keyword == "CURRENT_TIME") {
    node->DataType = dtTime;
    node->SetDataSize(4);
    StoreLe32(node->ValueData(), static_cast<uint32_t>(DateTimeToTimeMSecs(now)));
  } else {
    node->DataType = dtTimeStamp;
    node->SetDataSize(8);
    StoreLeDouble(node->ValueData(), DateTimeToMSecs(now));
  }
  return node;
}

TExpTokenPtr TExpressionParser::ParseArgument(TParseModifiers modifiers) {
  // Arguments are read at the additive level, below comparisons and predicates. That leaves the
  // words between arguments to the function: in POS('a' IN s) the next level up would take IN as a
  // list predicate. A comparison as an argument needs parentheses.
  return ParseExpression5(modifiers);
}

TExpTokenPtr TExpressionParser::ParseFunction(TParseModifiers modifiers, TExpOperator op,
                                              std::string_view keyword) {
  const TFunctionInfo* info = nullptr;
  // The caller passes operators taken from this same table, so a row is found and info is not null
  // below.
  for (const TFunctionInfo& f : FUNCTIONS) {
    if (f.op == op) info = &f;
  }
  TExpTokenPtr node = NewNode(enFUNC, op, TokenAsString());
  node->DataType = info->dataType;
  NextToken();
  Expect('(', "Left parentheses expected after ", keyword, " keyword, instead found '");
  constexpr std::string_view closeAfter = "Right parentheses expected after ";
  constexpr std::string_view closeOne = " function argument, instead found '";
  constexpr std::string_view closeMany = " function arguments, instead found '";
  auto add = [&node](TExpTokenPtr argument) { node->AddArgumentExpToken(argument.release()); };

  switch (info->form) {
    case ffOneArgument:
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeOne);
      break;
    case ffSearchIn:
      add(ParseArgument(modifiers));
      ExpectSymbol("IN", "IN keyword expected after first ", keyword,
                   " function argument, instead found '");
      // The column is a primary, so an operator behind it is refused at the right parenthesis.
      add(ParseExpression8(modifiers));
      Expect(')', closeAfter, keyword, closeOne);
      break;
    case ffTable:
      add(ParseExpression8(modifiers));
      Expect(')', closeAfter, keyword, closeOne);
      break;
    case ffSubstring:
      add(ParseArgument(modifiers));
      ExpectSymbol("FROM",
                   "FROM keyword expected after first SUBSTRING function argument, instead found '");
      add(ParseArgument(modifiers));
      if (CheckTokenSymbol("FOR")) {
        NextToken();
        add(ParseArgument(modifiers));
      }
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffReplace:
      add(ParseArgument(modifiers));
      ExpectSymbol("WITH",
                   "WITH keyword expected after first REPLACE function argument, instead found '");
      add(ParseArgument(modifiers));
      ExpectSymbol("IN",
                   "IN keyword expected after second REPLACE function argument, instead found '");
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffPosition:
      add(ParseArgument(modifiers));
      ExpectSymbol("IN", "IN keyword expected after first ", keyword,
                   " function argument, instead found '");
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffCast:
      add(ParseArgument(modifiers));
      ExpectSymbol("AS", "AS keyword expected after first CAST function argument, instead found '");
      // Writes the target type over the provisional dtNone of this node. The operand must have
      // been added first, because the type's arguments take places 1 and 2.
      ParseDataTypeExpression(*node, modifiers, false);
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffTrim:
      if (CheckTokenSymbol("LEADING")) {
        node->Operator = eoTRIMLEADING;
      } else if (CheckTokenSymbol("TRAILING")) {
        node->Operator = eoTRIMTRAILING;
      } else if (CheckTokenSymbol("BOTH")) {
        node->Operator = eoTRIMBOTH;
      } else {
        FailFound(
            "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
      }
      NextToken();
      // The character to trim cannot be left out: TRIM(BOTH ' ' FROM s). It becomes argument 0 and
      // the string argument 1.
      add(ParseExpression8(modifiers));
      ExpectSymbol("FROM",
                   "FROM keyword expected after second TRIM function argument, instead found '");
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffExtract: {
      bool found = false;
      for (const auto& part : EXTRACT_PARTS) {
        if (CheckTokenSymbol(part.keyword)) {
          node->Operator = part.op;
          found = true;
          break;
        }
      }
      if (!found) {
        FailFound(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
            "expected after EXTRACT keyword, instead found '");
      }
      NextToken();
      ExpectSymbol("FROM",
                   "FROM keyword expected after second EXTRACT function argument, instead found '");
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeMany);
      break;
    }
    case ffRound: {
      TExpTokenPtr value = ParseArgument(modifiers);
      // The provisional type, size and scale are copied from the operand before std::move empties
      // the pointer.
      node->DataType = value->DataType;
      node->SetDataSize(value->DataSize);
      node->Scale = value->Scale;
      add(std::move(value));
      if (CheckTokenSymbol("TO")) {
        NextToken();
        add(ParseExpression8(modifiers));
      }
      Expect(')', closeAfter, keyword, closeMany);
      break;
    }
    case ffIf:
    case ffIfNull:
      // The condition of IF may use LIKE, IN, BETWEEN and IS NULL even where the caller does not
      // allow them; the added flag reaches everything nested in the condition but not the two
      // results. IFNULL keeps the caller's modifiers.
      add(info->form == ffIf ? ParseExpression1(modifiers | pmAllowExtPredicates)
                             : ParseExpression1(modifiers));
      if (!CheckTokenSymbol("THEN") && !CheckToken(',')) {
        FailFound("THEN keyword or comma expected after first ", keyword,
                  " function argument, instead found '");
      }
      NextToken();
      add(ParseArgument(modifiers));
      if (!CheckTokenSymbol("ELSE") && !CheckToken(',')) {
        FailFound("ELSE keyword or comma expected after second ", keyword,
                  " function argument, instead found '");
      }
      NextToken();
      add(ParseArgument(modifiers));
      Expect(')', closeAfter, keyword, closeMany);
      break;
    case ffCoalesce:
      add(ParseArgument(modifiers));
      while (CheckToken(',')) {
        NextToken();
        add(ParseArgument(modifiers));
      }
      Expect(')', "Expected right parentheses after COALESCE expression arguments, instead found '");
      break;
  }
  return node;
}

TExpTokenPtr TExpressionParser::ParseStringConstant(TParseModifiers modifiers) {
  std::string text = TokenAsString();
  NextToken();
  // A string followed by a dot is a table name, so this comes before the length check and the
  // building of a constant.
  if (CheckToken('.')) return ParseQualified(modifiers, std::move(text));
  if (text.size() > STRING_CONSTANT_MAX) FailIn("String constant is too long");
  TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, text);
  node->DataType = dtString;
  // Sizing comes before the copy, which writes straight into the buffer. The size counts the
  // terminating zero: 'abc' has size 4. The length check above keeps the sum within 32 bits.
  node->SetDataSize(static_cast<int32_t>(text.size() + 1));
  std::copy(text.begin(), text.end(), node->Value.begin());
  node->Value[text.size()] = 0;
  // An empty string is NULL, so a comparison with '' acts as one with NULL.
  node->IsNull = text.empty();
  return node;
}

TExpTokenPtr TExpressionParser::ParseCharConstant() {
  const std::string text = TokenAsString();
  // Stays -1 when no digit follows "#", which the range check then refuses together with large
  // codes. #65 goes through 6 to 65 and gives the string A.
  int32_t code = -1;
  for (size_t i = 1; i < text.size(); ++i) {
    code = (code < 0 ? 0 : code) * 10 + (text[i] - '0');
    // Stopping past 255 keeps a long run of digits from overflowing: the code is at most 255
    // before a step, so it cannot pass 2559.
    if (code > 255) break;
  }
  if (code < 0 || code > 255) {
    FailIn("Character constants (#) must be within the range of 0 to 255");
  }
  TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, text);
  node->DataType = dtString;
  node->SetDataSize(2);
  node->Value[0] = static_cast<uint8_t>(code);
  node->Value[1] = 0;
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParseNumber() {
  const std::string text = TokenAsString();
  TExpTokenPtr node = NewNode(enCONST, eoNOTDEFINED, text);
  bool integral = tokenKind_ == tkInteger;
  if (integral) {
    uint64_t value = 0;
    for (const char c : text) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests for overflow before multiplying. The 64-bit maximum ends in ...1615: with ...161
      // collected, a 5 still fits because (max - 5) / 10 is ...161, while a 6 gives ...160 and the
      // number falls back to a float.
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        integral = false;
        break;
      }
      value = value * 10 + digit;
    }
    // The smallest type that holds the value is chosen: 2147483647 is an integer, 2147483648 a
    // large integer, and from 9223372036854775808 on a float. As the sign is a separate node,
    // -2147483648 is a minus over a large integer.
    if (integral && value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      node->DataType = dtInteger;
      node->SetDataSize(4);
      StoreLe32(node->ValueData(), static_cast<uint32_t>(value));
    } else if (integral && value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      node->DataType = dtLargeInt;
      node->SetDataSize(8);
      StoreLe64(node->ValueData(), value);
    } else {
      integral = false;
    }
  }
  // Reached by float tokens and by integers too large for 64 bits. Malformed texts are left for
  // the conversion to refuse, and the finite test keeps an infinite result out of the tree.
  if (!integral) {
    double value = 0;
    bool valid = true;
    try {
      value = StrToAnsiFloat(text);
    } catch (const EConvertError&) {
      valid = false;
    }
    if (!valid || !std::isfinite(value)) {
      FailIn("Constant '", text, "' is not a valid number ");
    }
    node->DataType = dtFloat;
    node->SetDataSize(8);
    StoreLeDouble(node->ValueData(), value);
  }
  NextToken();
  return node;
}

// ---- Data types ----------------------------------------------------------------------

bool TExpressionParser::ParseDataTypeExpression(TExpToken& node, TParseModifiers modifiers,
                                                bool optional) {
  const TDataTypeInfo* info = nullptr;
  for (const TDataTypeInfo& t : DATA_TYPES) {
    if (CheckTokenSymbol(t.keyword)) {
      info = &t;
      break;
    }
  }
  if (info == nullptr) {
    if (optional) return false;
    FailFound("SQL data type keyword expected, instead found '");
  }
  const std::string_view keyword = info->keyword;
  node.DataType = info->dataType;
  node.SubType = info->subType;
  NextToken();
  constexpr std::string_view closeAfter = "Right parentheses expected after ";
  constexpr std::string_view close = " data type arguments, instead found '";
  constexpr std::string_view commaAfter = "Comma expected after first ";
  constexpr std::string_view comma = " argument, instead found '";
  switch (info->arguments) {
    case taNone:
      break;
    case taOptionalPair:
      if (!CheckToken('(')) break;
      NextToken();
      // Places 1 and 2 are used even for a node without an operand, so readers find size and scale
      // at the same index for a CAST and for a column type. Each is a primary, so a signed number
      // is not accepted without parentheses.
      PutArgument(node, 1, ParseExpression8(modifiers));
      if (CheckToken(',')) {
        NextToken();
        PutArgument(node, 2, ParseExpression8(modifiers));
      } else if (!CheckToken(')')) {
        // DECIMAL(10) is complete at the right parenthesis, so this is raised only when neither a
        // comma nor that parenthesis follows the first number.
        FailFound(commaAfter, keyword, comma);
      }
      Expect(')', closeAfter, keyword, close);
      break;
    case taSize:
      // The size is required here: VARCHAR alone is an error, while DECIMAL or BLOB may stand
      // without parentheses.
      Expect('(', "Left parentheses expected after ", keyword, " data type, instead found '");
      PutArgument(node, 1, ParseExpression8(modifiers));
      Expect(')', closeAfter, keyword, close);
      break;
    case taBlob:
      if (!CheckToken('(')) break;
      NextToken();
      PutArgument(node, 1, ParseExpression8(modifiers));
      Expect(',', commaAfter, keyword, comma);
      PutArgument(node, 2, ParseExpression8(modifiers));
      Expect(')', closeAfter, keyword, close);
      // With arguments the sub type comes from the second number, which verification turns into a
      // code: BLOB(1024, 1) ends as sub type 22. The stBinary from the table is dropped until
      // then.
      node.SubType = stNone;
      break;
  }
  return true;
}

}  // namespace tessel
