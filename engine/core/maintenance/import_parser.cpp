/*
 * Cuts text held in the caller's buffer into line ends, delimiters, quoted values and unquoted
 * values. NextToken moves through the buffer and records the bounds and kind of the token, which
 * AppendTokenText and the methods built on it then read, so a token's text has to be taken before
 * the next call of NextToken or SetExpression. Scanning stops at a zero byte, which means the
 * caller must put one right behind the text. When the text runs out and is not marked final,
 * NextToken gives TOKEN_INCOMPLETE and the caller has to supply more.
 */
#include "engine/core/maintenance/import_parser.h"

#include <algorithm>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"

namespace tessel {

namespace {

// Characters of the rest of the text shown after an unterminated quote.
constexpr size_t QUOTE_EXCERPT_MAX = 40;

}  // namespace

std::unique_ptr<TImportParser> TImportParser::Create() { return std::make_unique<TImportParser>(); }

void TImportParser::SetExpression(const char* text, size_t length) {
  text_ = text;
  length_ = length;
  next_ = 0;
  tokenStart_ = 0;
  tokenEnd_ = 0;
  kind_ = TOKEN_END;
}

int TImportParser::NextToken() {
  size_t pos = next_;
  if (delimiter_ != ' ') {
    while (text_[pos] == ' ') ++pos;
  }
  tokenStart_ = pos;
  const char c = text_[pos];
  if (c == '\0') {
    tokenEnd_ = pos;
    next_ = pos;
    kind_ = (pos >= length_ && !final_) ? TOKEN_INCOMPLETE : TOKEN_END;
    return kind_;
  }
  // Tested before the quotes, so a delimiter is recognised even where it is itself a quote
  // character.
  if (c == '\r' || c == '\n' || c == delimiter_) {
    tokenEnd_ = pos + 1;
    next_ = pos + 1;
    kind_ = static_cast<unsigned char>(c);
    return kind_;
  }
  if (c == '\'' || c == '"') {
    size_t p = pos + 1;
    for (;;) {
      const char d = text_[p];
      if (d == '\0') {
        if (p >= length_ && !final_) {
          kind_ = TOKEN_INCOMPLETE;
          tokenEnd_ = p;
          // Goes back to the start of the token, so no half-read value is passed over.
          next_ = pos;
          return kind_;
        }
        std::string message = c == '\'' ? "Missing single quote after '" : "Missing double quote after '";
        message.append(text_ + pos + 1, std::min(p - pos - 1, QUOTE_EXCERPT_MAX));
        message += "' in " + context_;
        if (lineNumber_ > 0) message += " on line " + std::to_string(lineNumber_);
        RaiseError(errorCode_, {}, {}, {}, tableName_, {}, {}, message);
      }
      if (d == c) {
        if (text_[p + 1] == c) {
          p += 2;
          continue;
        }
        break;
      }
      ++p;
    }
    tokenEnd_ = p + 1;
    next_ = p + 1;
    kind_ = c == '\'' ? TOKEN_SINGLE_QUOTED : TOKEN_DOUBLE_QUOTED;
    return kind_;
  }
  size_t p = pos + 1;
  for (;;) {
    const char d = text_[p];
    // A quote within the value does not end it, and neither does a space unless it is the
    // delimiter.
    if (d == '\0' || d == '\r' || d == '\n' || d == delimiter_) break;
    ++p;
  }
  if (text_[p] == '\0' && p >= length_ && !final_) {
    kind_ = TOKEN_INCOMPLETE;
    tokenEnd_ = p;
    next_ = pos;
    return kind_;
  }
  tokenEnd_ = p;
  next_ = p;
  kind_ = TOKEN_UNQUOTED;
  return kind_;
}

void TImportParser::AppendTokenText(std::string& out, size_t limit) const {
  size_t begin = tokenStart_;
  size_t end = tokenEnd_;
  char quote = 0;
  if (kind_ == TOKEN_SINGLE_QUOTED || kind_ == TOKEN_DOUBLE_QUOTED) {
    quote = text_[begin];
    ++begin;
    --end;
  }
  const auto mayDouble = [quote](char c) { return quote != 0 ? c == quote : (c == '\'' || c == '"'); };
  size_t added = 0;
  size_t p = begin;
  while (p < end && added < limit) {
    // The run up to the next quote character goes in whole.
    const size_t stop = p + std::min(end - p, limit - added);
    size_t q = p;
    while (q < stop && !mayDouble(text_[q])) ++q;
    out.append(text_ + p, q - p);
    added += q - p;
    p = q;
    if (p >= stop) break;
    // A quote character, written once where it is doubled.
    const char c = text_[p];
    out.push_back(c);
    ++added;
    // Skips the second of two equal quotes: for 'O''Neil' the run O goes in, then one quote, then
    // Neil. Unquoted values are treated alike, with either kind of quote.
    if (p + 1 < end && text_[p + 1] == c) ++p;
    ++p;
  }
}

std::string TImportParser::TokenAsString() const {
  std::string text;
  AppendTokenText(text, std::string::npos);
  return text;
}

bool TImportParser::TokenTextEquals(const std::string& text) const {
  return SameNameIgnoringCase(TokenAsString(), text);
}

bool TImportParser::CheckTokenSymbol(const std::string& text) const {
  // A quoted word is not a symbol, even if its text matches.
  return kind_ == TOKEN_UNQUOTED && TokenTextEquals(text);
}

bool TImportParser::CheckTokenString(const std::string& text) const {
  return (kind_ == TOKEN_SINGLE_QUOTED || kind_ == TOKEN_DOUBLE_QUOTED) && TokenTextEquals(text);
}

}  // namespace tessel
