// Single-byte ANSI code pages (1250-1258, 874) and their conversion to and
// from UTF-16.
//
// A code page is read once from the ICU converter of the same name
// ("windows-1252", ...) into a 256-entry table, so decoding a byte is one
// array access and needs no converter afterwards. Bytes the code page leaves
// undefined decode to the private-use character U+F700 + byte, which keeps
// every byte distinct and makes the table reversible.
//
// Threads: code page objects are created once, under a lock, and are
// immutable afterwards; any thread may use them. They live until the
// process ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::locale {

class TCodePage {
 public:
  // The code page with Windows number `number` (1252, 1250, ..., 874).
  // Returns nullptr when ICU has no converter for it. The object is cached:
  // every call with the same number returns the same object.
  static const TCodePage* Find(uint16_t number);

  uint16_t Number() const { return number_; }

  // The UTF-16 character of one byte.
  char16_t ToUnicode(uint8_t byte) const { return toUnicode_[byte]; }
  // The byte of one UTF-16 character; false when the code page has none.
  bool FromUnicode(char16_t c, uint8_t& byte) const;

  // Replaces `out` with the decoded form of `bytes`; same length.
  void Decode(std::string_view bytes, std::u16string& out) const;
  // Replaces `out` with the encoded form of `text`. A character with no byte
  // of its own takes the converter's fall-back byte where it has one (Farsi
  // yeh as Arabic yeh in code page 1256), else is tried as its canonical
  // decomposition (a precomposed letter as base letter plus combining marks,
  // the way code page 1258 writes Vietnamese). Returns false when some
  // character still has no byte; it is written as "?".
  bool Encode(std::u16string_view text, std::string& out) const;

  TCodePage(const TCodePage&) = delete;
  TCodePage& operator=(const TCodePage&) = delete;

 private:
  TCodePage() = default;
  bool EncodeCodePoint(char32_t c, std::string& out) const;

  uint16_t number_ = 0;
  std::array<char16_t, 256> toUnicode_{};
  // (character, byte), sorted by character: the exact mappings, and the
  // one-way fall-backs of the converter.
  std::array<std::pair<char16_t, uint8_t>, 256> fromUnicode_{};
  std::vector<std::pair<char16_t, uint8_t>> fallbacks_;
};

}  // namespace tessel::locale
