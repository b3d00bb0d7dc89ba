/*
 * Turns form text into a tree of plain values by recursive descent with one token of lookahead.
 * The parse methods start with token_ on the first token of their construct and leave it on the
 * token after it, while pos_ stays just past token_. Next chooses the scanner from the first
 * character of a token. Binary values are read straight from the text instead, which makes the
 * order of calls around them matter. Errors go through Fail, which throws, so a caller gets a
 * complete tree or none.
 */
#include "platform/framework/form_parser.h"

#include <cmath>
#include <cerrno>
#include <cstdlib>

#include "platform/framework/component.h"
#include "platform/locale/code_page.h"

namespace tessel {

namespace {

// Objects and values share this count, and depth 200 itself still passes. A list element lies one
// level below its list, while a value inside a collection item lies two below the collection.
constexpr int kMaxDepth = 200;

enum TTokenKind { tkEnd, tkIdent, tkInteger, tkFloat, tkString, tkSymbol };

// The kind tells which of the other members holds the content; a fresh token is already the end
// token.
struct TToken {
  TTokenKind kind = tkEnd;
  std::string text;  // identifier, string bytes, or the symbol character
  int64_t integer = 0;
  double number = 0;
  int line = 1;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The result -1 also serves as the scanners' test for the end of a run of digits.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character code of a string: up to 255 it is the byte itself; above, the
// character is written in the framework's code page 1252 ("?" when that
// has no byte for it).
void AppendCode(std::string& out, uint32_t code) {
  if (code < 0x100) {
    out.push_back(static_cast<char>(code));
    return;
  }
  static const locale::TCodePage* page = locale::TCodePage::Find(1252);
  std::string encoded;
  // The range test has to come before the cast to 16 bits, or code $10041 would be cut to $41 and
  // come out as 'A'. In range, #8364 (the euro sign) becomes the single byte $80.
  if (page == nullptr || code > 0xFFFF ||
      !page->Encode(std::u16string(1, static_cast<char16_t>(code)), encoded) ||
      encoded.size() != 1) {
    out.push_back('?');
    return;
  }
  out += encoded;
}

class TParser {
 public:
  explicit TParser(std::string_view text) : text_(text) { Next(); }

  TFormObject ParseRoot() {
    TFormObject root = ParseObject(0);
    if (token_.kind != tkEnd) Fail("End of file expected");
    return root;
  }

 private:
  // Reports the line where the current token began, so a scanner that may have moved past that
  // line sets token_.line first. Being noreturn, it may end a branch that returns no value.
  [[noreturn]] void Fail(const std::string& what) const {
    throw EParserError(what + " on line " + std::to_string(token_.line));
  }

  // A quoted '(' is a tkString token and so does not match here.
  bool IsSymbol(char c) const {
    return token_.kind == tkSymbol && token_.text.size() == 1 && token_.text[0] == c;
  }
  bool IsKeyword(std::string_view word) const {
    return token_.kind == tkIdent && SameName(token_.text, word);
  }
  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Fail(std::string("'") + c + "' expected");
    Next();
  }
  std::string ExpectIdent() {
    if (token_.kind != tkIdent) Fail("Identifier expected");
    // The name must be copied before Next, which overwrites token_.
    std::string name = token_.text;
    Next();
    return name;
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Only the line feed counts, so a CR LF pair is one line.
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
        break;
      }
      ++pos_;
    }
  }

  // Reads the next token into token_.
  void Next() {
    SkipBlanks();
    // Resetting first means that at the end of the text the token is tkEnd, however often Next is
    // called again.
    token_ = TToken{};
    token_.line = line_;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    if (IsLetter(c)) {
      // Identifiers, with dots inside for qualified names ("Font.Style").
      const size_t start = pos_;
      // A dot is taken only when a letter follows, so "Font.Style" is one identifier while
      // "Font.2" ends before the dot.
      while (pos_ < text_.size() &&
             (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) ||
              (text_[pos_] == '.' && pos_ + 1 < text_.size() && IsLetter(text_[pos_ + 1])))) {
        ++pos_;
      }
      token_.kind = tkIdent;
      token_.text = std::string(text_.substr(start, pos_ - start));
      return;
    }
    if (c == '\'' || c == '#') {
      ReadString();
      return;
    }
    // A sign belongs to a number only directly before a digit or '$'; otherwise '+' stays a
    // symbol, which the joining of strings relies on.
    if (IsDigit(c) || c == '$' ||
        ((c == '-' || c == '+') && pos_ + 1 < text_.size() &&
         (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == '$'))) {
      ReadNumber();
      return;
    }
    // Any other character becomes a symbol, and the parse methods reject those they do not expect.
    token_.kind = tkSymbol;
    token_.text = std::string(1, c);
    ++pos_;
  }

  // A run of quoted pieces and #nn codes.
  void ReadString() {
    // The pieces must touch, as a blank ends the token: 'a'#13#10'b' is one token of four bytes,
    // while 'a' 'b' is two tokens.
    token_.kind = tkString;
    std::string& out = token_.text;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\'') {
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r') {
            token_.line = line_;
            Fail("Unterminated string");
          }
          if (text_[pos_] == '\'') {
            // A doubled quote stands for one quote and the piece goes on: 'it''s' gives it's.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
              out.push_back('\'');
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          out.push_back(text_[pos_++]);
        }
      } else if (c == '#') {
        ++pos_;
        uint32_t code = 0;
        int digits = 0;
        if (pos_ < text_.size() && text_[pos_] == '$') {
          ++pos_;
          while (pos_ < text_.size() && HexDigit(text_[pos_]) >= 0) {
            code = code * 16 + static_cast<uint32_t>(HexDigit(text_[pos_++]));
            // Testing after each digit keeps the code from overflowing: the largest value before a
            // test is $10FFFFF, well within 32 bits.
            if (code > 0x10FFFF) Fail("Invalid character code");
            ++digits;
          }
        } else {
          while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            code = code * 10 + static_cast<uint32_t>(text_[pos_++] - '0');
            if (code > 0x10FFFF) Fail("Invalid character code");
            ++digits;
          }
        }
        if (digits == 0) Fail("Invalid character code");
        AppendCode(out, code);
      } else {
        break;
      }
    }
  }

  void ReadNumber() {
    const size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-' || text_[pos_] == '+') negative = text_[pos_++] == '-';
    if (pos_ < text_.size() && text_[pos_] == '$') {
      ++pos_;
      uint64_t value = 0;
      int digits = 0;
      while (pos_ < text_.size() && HexDigit(text_[pos_]) >= 0) {
        // Sixteen digits fill 64 bits, and leading zeros count too. $FFFFFFFFFFFFFFFF is accepted
        // and becomes -1.
        if (++digits > 16) Fail("Integer out of range");
        value = value * 16 + static_cast<uint64_t>(HexDigit(text_[pos_++]));
      }
      if (digits == 0) Fail("Invalid number");
      token_.kind = tkInteger;
      // Negates in unsigned arithmetic, where no overflow is undefined: -$10 gives -16.
      token_.integer = static_cast<int64_t>(negative ? (~value + 1) : value);
      return;
    }
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    bool isFloat = false;
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
      isFloat = true;
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // Looks ahead with p and moves pos_ only if the exponent has a digit. "2e" therefore stops
      // at the 'e' and fails the letter test below.
      size_t p = pos_ + 1;
      if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) ++p;
      if (p < text_.size() && IsDigit(text_[p])) {
        isFloat = true;
        pos_ = p;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      }
    }
    // Taken before a type letter is skipped, so "12.5c" is converted from "12.5".
    const std::string digits(text_.substr(start, pos_ - start));
    // A type letter after a float (single, currency, date) only says how it
    // was stored.
    if (isFloat && pos_ < text_.size() &&
        (text_[pos_] == 's' || text_[pos_] == 'S' || text_[pos_] == 'c' || text_[pos_] == 'C' ||
         text_[pos_] == 'd' || text_[pos_] == 'D')) {
      ++pos_;
    }
    // Catches "12abc", and "12c" as well, because a type letter is accepted only after a float.
    if (pos_ < text_.size() && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]))) {
      Fail("Invalid number");
    }
    if (isFloat) {
      token_.kind = tkFloat;
      token_.number = std::strtod(digits.c_str(), nullptr);
      if (!std::isfinite(token_.number)) Fail("Invalid number");
      return;
    }
    // strtoll sets errno only on failure, so an old value must be cleared first. The sign is part
    // of the text, which lets the lowest 64-bit integer through.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE) Fail("Integer out of range");
    token_.kind = tkInteger;
    token_.integer = value;
  }

  TFormObject ParseObject(int depth) {
    if (depth > kMaxDepth) Fail("Objects nested too deeply");
    TFormObject object;
    object.line = token_.line;
    if (IsKeyword("object")) {
      object.kind = okObject;
    } else if (IsKeyword("inherited")) {
      object.kind = okInherited;
    } else if (IsKeyword("inline")) {
      object.kind = okInline;
    } else {
      Fail("'object' expected");
    }
    Next();
    // Whether this is the name or the class is known only once the next token is seen: with a ':'
    // it is the name, without one the class.
    std::string first = ExpectIdent();
    if (IsSymbol(':')) {
      Next();
      object.name = std::move(first);
      object.className = ExpectIdent();
    } else {
      object.className = std::move(first);
    }
    // Identifier tokens may contain dots, so both names get a check of their own. An unnamed
    // object passes an empty name here.
    if (!IsValidComponentName(object.name) || !IsValidComponentName(object.className)) {
      Fail("Identifier expected");
    }
    // The index is checked for form but not kept in the tree.
    if (IsSymbol('[')) {  // the position among an ancestor's children
      Next();
      if (token_.kind != tkInteger) Fail("Integer expected");
      Next();
      ExpectSymbol(']');
    }
    // Properties and nested objects may be mixed; each list keeps its own written order. The
    // keywords are tested first, so no property here can be called "end" or "object".
    for (;;) {
      if (IsKeyword("end")) {
        Next();
        return object;
      }
      if (IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline")) {
        object.children.push_back(ParseObject(depth + 1));
        continue;
      }
      if (token_.kind == tkEnd) Fail("'end' expected");
      object.properties.push_back(ParseProperty(depth));
    }
  }

  TFormProperty ParseProperty(int depth) {
    TFormProperty property;
    // Taken before the name is consumed, so it is the line on which the property starts.
    property.line = token_.line;
    property.name = ExpectIdent();
    ExpectSymbol('=');
    property.value = ParseValue(depth + 1);
    return property;
  }

  TFormValue ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("Values nested too deeply");
    TFormValue value;
    switch (token_.kind) {
      case tkInteger:
        value.kind = vkInteger;
        value.integer = token_.integer;
        Next();
        return value;
      case tkFloat:
        value.kind = vkFloat;
        value.number = token_.number;
        Next();
        return value;
      case tkString:
        value.kind = vkString;
        value.text = std::move(token_.text);
        Next();
        // 'long' + 'text' across lines
        while (IsSymbol('+')) {
          Next();
          if (token_.kind != tkString) Fail("String expected");
          value.text += token_.text;
          Next();
        }
        return value;
      case tkIdent:
        value.kind = vkIdent;
        value.text = std::move(token_.text);
        Next();
        return value;
      case tkEnd:
        Fail("Invalid property value");
      case tkSymbol:
        break;
    }
    // Only symbol tokens get this far, and they hold exactly one character.
    const char symbol = token_.text[0];
    if (symbol == '[') {
      value.kind = vkSet;
      Next();
      if (!IsSymbol(']')) {
        // After a comma a name is required, so "[a,]" fails. The closing bracket is left for the
        // Next that also serves the empty set.
        for (;;) {
          value.names.push_back(ExpectIdent());
          if (IsSymbol(']')) break;
          ExpectSymbol(',');
        }
      }
      Next();
      return value;
    }
    if (symbol == '(') {
      value.kind = vkList;
      Next();
      // Elements have no separator: (1 -2) holds two integers, and ('a' + 'b') holds one string.
      while (!IsSymbol(')')) {
        if (token_.kind == tkEnd) Fail("')' expected");
        value.items.push_back(ParseValue(depth + 1));
      }
      Next();
      return value;
    }
    if (symbol == '<') {
      value.kind = vkCollection;
      Next();
      while (!IsSymbol('>')) {
        // The end of the text fails this test too, so the loop cannot run on without a closing
        // '>'.
        if (!IsKeyword("item")) Fail("'item' expected");
        Next();
        if (IsSymbol('[')) {  // an item's index, as ancestors write it
          Next();
          if (token_.kind != tkInteger) Fail("Integer expected");
          Next();
          ExpectSymbol(']');
        }
        TFormItem item;
        while (!IsKeyword("end")) {
          if (token_.kind == tkEnd) Fail("'end' expected");
          item.properties.push_back(ParseProperty(depth + 1));
        }
        Next();
        value.collection.push_back(std::move(item));
      }
      Next();
      return value;
    }
    if (symbol == '{') {
      value.kind = vkBinary;
      // Must run before Next: pos_ is just behind the '{', and Next would split the hexadecimal
      // digits into identifiers and numbers.
      ReadBinary(value.text);
      Next();
      return value;
    }
    Fail("Invalid property value");
  }

  // Hexadecimal digits up to '}', read straight from the text (the token
  // was the '{').
  void ReadBinary(std::string& out) {
    // Holds the first digit of a pair, or -1 between pairs. "0A1B" gives bytes 10 and 27, and a
    // pair may be split by blanks or line breaks.
    int high = -1;
    for (;;) {
      if (pos_ >= text_.size()) {
        token_.line = line_;
        Fail("'}' expected");
      }
      const char c = text_[pos_++];
      if (c == '}') break;
      if (c == '\n') {
        // SkipBlanks does not see these lines, so they are counted here to keep later error lines
        // right.
        ++line_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') continue;
      const int digit = HexDigit(c);
      if (digit < 0) {
        token_.line = line_;
        Fail("Invalid binary value");
      }
      if (high < 0) {
        high = digit;
      } else {
        out.push_back(static_cast<char>(high * 16 + digit));
        high = -1;
      }
    }
    // A digit left over means an odd number of them.
    if (high >= 0) {
      token_.line = line_;
      Fail("Invalid binary value");
    }
  }

  // Only a view, so the caller's text must outlive the parser; the tree holds its own copies.
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  TToken token_;
};

}  // namespace

TFormObject ParseTextForm(std::string_view text) { return TParser(text).ParseRoot(); }

}  // namespace tessel
