// The tokeniser of import lines (`TImportParser`).
//
// It reads a zero-terminated text of delimited values:
//
//   kind 0        end of the text (the zero byte); it is not consumed
//   kind 1        an unquoted run up to the next zero byte, line feed,
//                 carriage return or delimiter
//   kind 3, 4     a text in single or double quotes; the closing quote is the
//                 first one of that kind not followed by another
//   kind 10, 13   a line feed or carriage return
//   delimiter     the delimiter's character code
//
// Blanks (character 32) before a token are skipped. The token's text is the
// text between the quotes with each doubled quote of that kind made single;
// for every other token the text with each doubled single or double quote
// made single.
//
// A text may be a window on a longer file. While `SetFinal(false)` is in
// force, a token that reaches the end of the text may continue beyond it:
// `NextToken` then returns TOKEN_INCOMPLETE and the caller reads more and
// starts the line again. Once the text is final, a quoted token without its
// closing quote raises the parser's error code with "Missing single quote
// after '" (or "double") + the rest + "' in " + the context text, naming the
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tessel {

inline constexpr int TOKEN_END = 0;
inline constexpr int TOKEN_UNQUOTED = 1;
inline constexpr int TOKEN_SINGLE_QUOTED = 3;
inline constexpr int TOKEN_DOUBLE_QUOTED = 4;
inline constexpr int TOKEN_LINE_FEED = 10;
inline constexpr int TOKEN_CARRIAGE_RETURN = 13;
// Not a token of the text: the token may go on past the end of the window.
inline constexpr int TOKEN_INCOMPLETE = -1;

class TImportParser {
 public:
  TImportParser() = default;
  static std::unique_ptr<TImportParser> Create();

  void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
  char Delimiter() const { return delimiter_; }
  void SetErrorCode(uint16_t code) { errorCode_ = code; }
  void SetTableName(std::string name) { tableName_ = std::move(name); }
  void SetContext(std::string context) { context_ = std::move(context); }
  // The file line the text is at, named by the parser's errors ("on line
  // 12"); 0 names none.
  void SetLineNumber(int64_t line) { lineNumber_ = line; }
  // Whether the text ends where the data ends (see above). Default true.
  void SetFinal(bool final) { final_ = final; }

  // Reads `text` (zero-terminated at text[length]) from its start; the
  // current token is cleared.
  void SetExpression(const char* text, size_t length);
  void SetExpression(const std::string& text) { SetExpression(text.c_str(), text.size()); }
  // The parser keeps a pointer to the text, so a temporary would dangle.
  void SetExpression(std::string&&) = delete;
  // Moves the next position to `offset` (the start of a line read before).
  void SetPosition(size_t offset) { next_ = offset; }

  int NextToken();
  bool CheckToken(int kind) const { return kind_ == kind; }
  int TokenKind() const { return kind_; }
  // The token's text with doubled quotes made single (see above).
  std::string TokenAsString() const;
  // Appends the token's text to `out`, at most `limit` characters.
  void AppendTokenText(std::string& out, size_t limit) const;
  // Offset of the current token's start (its opening quote for a quoted
  // token) and of the next character.
  size_t GetCurPos() const { return tokenStart_; }
  size_t NextPos() const { return next_; }
  // The raw characters of the current token, quotes included.
  std::string_view RawToken() const {
    return std::string_view(text_ + tokenStart_, tokenEnd_ - tokenStart_);
  }
  // Whether the current token is unquoted (CheckTokenSymbol) or quoted
  // (CheckTokenString) and equal to `text` ignoring case.
  bool CheckTokenSymbol(const std::string& text) const;
  bool CheckTokenString(const std::string& text) const;

 private:
  bool TokenTextEquals(const std::string& text) const;

  const char* text_ = "";
  size_t length_ = 0;
  size_t next_ = 0;
  size_t tokenStart_ = 0;
  size_t tokenEnd_ = 0;
  int kind_ = TOKEN_END;
  char delimiter_ = ',';
  bool final_ = true;
  uint16_t errorCode_ = 11300;
  std::string tableName_;
  std::string context_ = "import data";
  int64_t lineNumber_ = 0;
};

}  // namespace tessel
