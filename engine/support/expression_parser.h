// The expression language's scanner and recursive-descent parser.
//
// The parser turns text into a tree of TExpToken nodes (exp_token.h). It is
// purely syntactic: nodes get a class, an operator and, where the syntax
// alone fixes it, a provisional data type; column names are resolved later,
// by verification. The SQL statement parser drives the same instance for its
// own keywords through the token operations (NextToken, CheckToken,
// TokenAsString, ...) and calls the ParseExpression levels for every
// expression inside a statement.
//
// Use: set ErrorCode, ErrorTableName and Context, call SetExpression, call
// NextToken once to load the first token, then ParseExpression1 (or another
// level). Every parse leaves the first token after what it consumed current.
//
// Tokens (NextToken). Blanks (codes 1 to 32) and /* comments */ are skipped.
// The kind of a token is decided by its first character:
//   end of text (code 0)                    tkEnd          0
//   A-Z a-z _ or code 128-254               tkSymbol       1  identifier; then also
//                                                             digits and ! $ @
//   [                                       tkBracketed    2  up to the next ]
//   '                                       tkSingleQuoted 3  '' stands for '
//   "                                       tkDoubleQuoted 4  "" stands for "
//   #                                       tkCharCode     5  # and the digits after it
//   digit                                   tkInteger      6  digits; when . E e + or -
//                                           tkFloat        7  follows, the number goes on
//                                                             as a float over digits . E e,
//                                                             + and - only right after E/e
//   . followed by a digit                   tkFloat        7
//   anything else                           its own character code ("(" is 40)
// There are no two-character operators: "<>", "<=", ">=" and "||" are two
// tokens each. Keywords are identifiers compared ignoring case.
//
// Grammar, loosest to tightest (levels 1, 2, 5 and 6 are left-associative;
// level 4 takes at most one comparison, so "A = B = C" stops before the
// second "="):
//   1 OR   2 AND   3 prefix NOT (once)   4 comparisons and extended predicates
//   5 + - ||   6 * /   7 prefix + - (once)   8 primaries
//
// Failures: every syntax error raises ErrorCode with ErrorTableName in the
// table slot and the message text in the text slot; for filters (10051) that
// reads "Filter error for the table '<table>' - <message>", for SQL (11949)
// "SQL error - <message>". Messages end in " in " + Context. The tree built so
// far is freed. Nesting deeper than EXPRESSION_MAX_DEPTH levels gets an
// error too: "Expression nested too deeply (more than 1024 levels) in " +
// Context. Chains of operators (A OR B OR ...) have no limit but memory:
// the parser builds them in loops, and every walk over a tree goes along a
// chain without recursion.
//
// Threads: a parser belongs to one cursor or one statement and is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/error_codes.h"
#include "engine/support/exp_token.h"

namespace tessel {

// Token kinds of the scanner; a punctuation character is its own kind.
inline constexpr uint8_t tkEnd = 0;
inline constexpr uint8_t tkSymbol = 1;
inline constexpr uint8_t tkBracketed = 2;
inline constexpr uint8_t tkSingleQuoted = 3;
inline constexpr uint8_t tkDoubleQuoted = 4;
inline constexpr uint8_t tkCharCode = 5;
inline constexpr uint8_t tkInteger = 6;
inline constexpr uint8_t tkFloat = 7;

// What a parse may accept; passed down through every level.
using TParseModifiers = uint8_t;
inline constexpr TParseModifiers pmNone = 0;
inline constexpr TParseModifiers pmAllowAggregates = 1 << 0;
inline constexpr TParseModifiers pmAllowAllFields = 1 << 1;
inline constexpr TParseModifiers pmAllowExtPredicates = 1 << 2;
inline constexpr TParseModifiers pmAllowParameters = 1 << 3;
inline constexpr TParseModifiers pmAllowSubSelects = 1 << 4;

// Nesting: parenthesized groups, primaries inside them, function and
// aggregate calls and sub-selects open inside one another, each one level
// (so (((A))) is four). The parser recurses through about ten functions per
// level, and the recursive walks over its trees (verification, evaluation)
// by a few frames per level, so this bounds their stack; it allows the
// thousand levels generated SQL may hold.
inline constexpr int32_t EXPRESSION_MAX_DEPTH = 1024;

class TExpressionParser;

// The statement that owns a parser: sub-selects and "?" parameters are
// registered with it.
class TExpressionParserOwner {
 public:
  virtual ~TExpressionParserOwner() = default;
  // Appends a "?" node to the statement's parameters (numbered in order of
  // appearance). The node stays owned by its tree: when the parse raises,
  // the tree is freed, so the statement must drop the parameters it was
  // given before using them again.
  virtual void AddParameterToken(TExpToken* node) = 0;
  // Creates a query on the statement, adds it to the statement's queries and
  // lets it parse a nested SELECT with `parser`, starting at the current
  // token (the SELECT keyword) and leaving the first token after the
  // statement current. The query stays owned by the statement. Raises the
  // parser's error on bad syntax.
  virtual TDataQuery* ParseSubSelect(TExpressionParser& parser) = 0;
};

class TExpressionParser {
 public:
  // A parser without text. `owner` may be nil (filters): then "?" nodes are
  // not registered anywhere and sub-selects are refused.
  explicit TExpressionParser(TExpressionParserOwner* owner = nullptr);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  TExpressionParserOwner* Owner;
  // Raised on every syntax error: TESSEL_INVALIDFILTER for filters,
  // TESSEL_SQLPARSE for SQL.
  uint16_t ErrorCode = TESSEL_INVALIDFILTER;
  // Table name given to the raised error (up to 255 characters are used).
  std::string ErrorTableName;
  // Phrase that ends every message after " in " ("filter expression").
  std::string Context;

  // ---- Text and tokens -----------------------------------------------------

  // Copies `text` (a zero byte inside it ends the text for the scanner) and
  // positions at its start; no token is current until NextToken.
  void SetExpression(std::string_view text);
  // Releases the text; the parser then stands at the end of an empty text.
  void FreeExpression();

  // Scans the next token and gives its kind. Raises ErrorCode with
  // "Missing ending comment slash and asterisk in " + Context for an
  // unterminated comment, and with "Missing single quote after '",
  // "Missing double quote after '" or "Missing right bracket after '" + the
  // literal's text + "' in " + Context for an unterminated literal.
  uint8_t NextToken();
  // Kind of the current token.
  uint8_t TokenKind() const { return tokenKind_; }
  // For quoted and bracketed tokens the text between the delimiters with
  // doubled quotes reduced to one; for other tokens the characters as
  // written; empty at the end of the text.
  std::string TokenAsString() const;
  // The current token is of `kind` (a punctuation character is its kind).
  bool CheckToken(uint8_t kind) const { return tokenKind_ == kind; }
  // The current token is an identifier equal to `word` ignoring case.
  bool CheckTokenSymbol(std::string_view word) const;
  // The current token is a quoted string equal to `word` ignoring case.
  bool CheckTokenString(std::string_view word) const;
  // Identifier, bracketed name or quoted string.
  bool TokenIsSymbolOrString() const;
  // Quoted string (either quote).
  bool TokenIsString() const;
  // Offset of the current token from the start of the text.
  int32_t GetCurPos() const { return static_cast<int32_t>(tokenStart_); }
  // Remembers the current token's start for ExpressionAsString.
  void MarkExpressionLiteral() { literalStart_ = tokenStart_; }
  // The text from the remembered start up to where the scan for the current
  // token began, with every CR and LF removed.
  std::string ExpressionAsString() const;

  // Raises ErrorCode naming ErrorTableName with `message` as it stands (the
  // SQL grammar adds its own context).
  [[noreturn]] void RaiseParseError(std::string_view message) const;

  // ---- Expressions ---------------------------------------------------------

  // Parse one expression at the given level, starting at the current token,
  // and give its root; the first token after it is then current. The end of
  // the text is not required. Level 1 is a complete expression; the SQL
  // grammar also uses level 5 (no comparisons), 7 (a signed primary) and 8
  // (one primary).
  TExpTokenPtr ParseExpression1(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression2(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression3(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression4(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression5(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression6(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression7(TParseModifiers modifiers);
  TExpTokenPtr ParseExpression8(TParseModifiers modifiers);

  // Parses a data type name (SMALLINT, VARCHAR(20), DECIMAL(10,2), ...) at
  // the current token into node's DataType and SubType, and its size or
  // precision and its scale into arguments 1 and 2 of the node (each a
  // primary; argument 0 is left alone, and the list is extended with nil as
  // needed). Gives true when a type was parsed. When no type keyword is
  // current and `optional` is set, gives false and consumes nothing;
  // otherwise raises "SQL data type keyword expected, instead found '" ...
  bool ParseDataTypeExpression(TExpToken& node, TParseModifiers modifiers, bool optional);

 private:
  class TDepthGuard;

  // Raise ErrorCode with a + b + c, then: " in " + Context (FailIn); the
  // current token, "' in " and Context (FailFound); the current token,
  // "' found in " and Context (FailFoundIn).
  [[noreturn]] void FailIn(std::string_view a, std::string_view b = {},
                           std::string_view c = {}) const;
  [[noreturn]] void FailFound(std::string_view a, std::string_view b = {},
                              std::string_view c = {}) const;
  [[noreturn]] void FailFoundIn(std::string_view a) const;
  // Consume the current token when it is `kind` / the identifier `word`,
  // else FailFound(a, b, c).
  void Expect(uint8_t kind, std::string_view a, std::string_view b = {}, std::string_view c = {});
  void ExpectSymbol(std::string_view word, std::string_view a, std::string_view b = {},
                    std::string_view c = {});
  // One more nesting level, raising beyond the limit.
  void Nest();

  // The character at `position`, 0 at and beyond the end.
  unsigned char At(size_t position) const {
    return position < source_.size() ? static_cast<unsigned char>(source_[position]) : 0;
  }
  void ScanQuoted(char quote, uint8_t kind, std::string_view missing);
  void ScanNumber();

  TExpTokenPtr NewNode(TExpNodeClass nodeClass, TExpOperator op, std::string text);
  TExpTokenPtr Binary(TExpOperator op, std::string text, TExpTokenPtr left, TExpTokenPtr right,
                      uint8_t dataType);
  TExpTokenPtr Extended(TExpOperator op, std::string text, TExpTokenPtr left);
  TExpTokenPtr ParsePredicate(TParseModifiers modifiers, TExpTokenPtr left);
  TExpTokenPtr ParseInList(TParseModifiers modifiers, TExpTokenPtr left, bool negated,
                           std::string text);
  TExpTokenPtr ParseIdentifier(TParseModifiers modifiers);
  TExpTokenPtr ParseQualified(TParseModifiers modifiers, std::string table);
  TExpTokenPtr ParseAggregate(TParseModifiers modifiers, TExpOperator op);
  TExpTokenPtr ParseCurrent(TExpTokenPtr node, std::string_view keyword);
  TExpTokenPtr ParseFunction(TParseModifiers modifiers, TExpOperator op, std::string_view keyword);
  TExpTokenPtr ParseStringConstant(TParseModifiers modifiers);
  TExpTokenPtr ParseCharConstant();
  TExpTokenPtr ParseNumber();
  TExpTokenPtr ParseArgument(TParseModifiers modifiers);

  std::string source_;       // the text; the scanner reads 0 beyond its end
  size_t current_ = 0;       // next character to scan
  size_t tokenStart_ = 0;    // first character of the current token
  size_t tokenEnd_ = 0;      // end of the current token
  uint8_t tokenKind_ = tkEnd;
  size_t literalStart_ = 0;  // set by MarkExpressionLiteral
  size_t previousEnd_ = 0;   // where the scan for the current token began
  int32_t depth_ = 0;        // nesting levels open (EXPRESSION_MAX_DEPTH)
};

}  // namespace tessel
