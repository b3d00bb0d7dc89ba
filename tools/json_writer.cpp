/*
 * Writes JSON straight to a stream, keeping just enough state to place the commas: one flag per
 * open object or array, and a mark that a key was just written. Keys and values alike pass through
 * BeforeValue, which settles the comma. Nothing is buffered or checked, so callers must nest their
 * calls correctly.
 */
#include "tools/json_writer.h"

#include <cstdio>

namespace tessel::tool {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", b);
          out += escape;
        } else if (b >= 0x80) {
          // Stored strings are single-byte code-page text; Latin-1 keeps every
          // byte distinct and the output valid UTF-8.
          out += static_cast<char>(0xC0 | (b >> 6));
          // For example, 0xE9 becomes the two bytes 0xC3 0xA9.
          out += static_cast<char>(0x80 | (b & 0x3F));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void TJsonWriter::BeforeValue() {
  // A value right after its key takes no comma; the key has already placed it.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ << ",";
    first_.back() = false;
  }
}

void TJsonWriter::Open(char bracket) {
  BeforeValue();
  out_ << bracket;
  first_.push_back(true);
}

void TJsonWriter::Close(char bracket) {
  // Needs a matching Open, since pop_back on an empty vector is undefined. Closing the outermost
  // level ends the line.
  first_.pop_back();
  out_ << bracket;
  if (first_.empty()) out_ << "\n";
}

void TJsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ << JsonQuote(key) << ":";
  afterKey_ = true;
}

void TJsonWriter::String(std::string_view value) {
  BeforeValue();
  out_ << JsonQuote(value);
}

void TJsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ << value;
}

void TJsonWriter::Bool(bool value) {
  BeforeValue();
  out_ << (value ? "true" : "false");
}

}  // namespace tessel::tool
