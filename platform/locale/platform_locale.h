// One locale of the platform's locale services: an ICU locale whose strings
// are bytes of a single-byte ANSI code page. It compares strings and
// characters (collation), and upper- and lower-cases them.
//
// Collation never ignores punctuation: hyphens, apostrophes and other
// symbols are compared as ordinary characters. Three strengths are offered:
//   csFull               - accents and case count (ICU tertiary strength);
//   csIgnoreAccents      - base letters and case count, accents do not
//                          (primary strength with the case level on);
//   csIgnoreAccentsAndCase - only base letters count (primary strength).
// A locale id may carry ICU's collation keyword, for example
// "de_DE@collation=phonebook" (German phone book order, where an umlaut
// sorts as the vowel followed by "e").
//
// Case mapping is per character and keeps the byte length: each byte is
// mapped through ICU's locale-sensitive case mapping, and a character whose
// mapping is not a single character of the code page keeps its byte.
//
// Threads: a locale is created fully configured and is immutable
// afterwards; every operation may run on any thread at the same time.
// Locales are cached and live until the process ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/locale/code_page.h"

namespace tessel::locale {

enum TCollationStrength { csFull = 0, csIgnoreAccents = 1, csIgnoreAccentsAndCase = 2 };

class TPlatformLocale {
 public:
  // The locale with ICU id `localeId` (language, optional script and
  // region, optional "@collation=..." keyword) over code page `codePage`.
  // Returns nullptr when ICU has no data for that language, script and
  // region, no such collation variant for it, or no converter for the code
  // page. Cached: the same arguments return the same object.
  static const TPlatformLocale* Find(std::string_view localeId, uint16_t codePage);

  const std::string& LocaleId() const { return localeId_; }
  const TCodePage& CodePage() const { return *codePage_; }

  // -1, 0 or 1: `left` (leftLength bytes) against `right`. Every byte is a
  // character, zero bytes included (ICU ignores U+0000 entirely). Allocates
  // only while a thread's scratch buffers grow.
  int Compare(TCollationStrength strength, const char* left, size_t leftLength, const char* right,
              size_t rightLength) const;
  // -1, 0 or 1: one character against one.
  int CompareChar(TCollationStrength strength, uint8_t left, uint8_t right) const;

  uint8_t UpperChar(uint8_t c) const { return upper_[c]; }
  uint8_t LowerChar(uint8_t c) const { return lower_[c]; }
  // Case-maps `length` bytes in place.
  void Upper(char* s, size_t length) const;
  void Lower(char* s, size_t length) const;

  ~TPlatformLocale();
  TPlatformLocale(const TPlatformLocale&) = delete;
  TPlatformLocale& operator=(const TPlatformLocale&) = delete;

 private:
  struct TCollators;
  TPlatformLocale() = default;

  std::string localeId_;
  const TCodePage* codePage_ = nullptr;
  std::unique_ptr<TCollators> collators_;
  std::array<uint8_t, 256> upper_{};
  std::array<uint8_t, 256> lower_{};
};

}  // namespace tessel::locale
