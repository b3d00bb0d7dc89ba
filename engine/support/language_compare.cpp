// String and character comparison and case mapping under a language.
//
// Language 0 (and any identifier without a locale) is byte order; its
// case-insensitive comparison and its case mapping use English (USA). Every
// other language goes through its platform locale. Both paths read a
// string of explicit length only up to its first zero byte, so a shorter
// zero-terminated string is never read beyond its end.
#include <cstring>

#include "engine/support/language.h"
#include "engine/support/language_table.h"

namespace tessel {
namespace {

using locale::TPlatformLocale;

size_t Extent(const char* s, int32_t length) {
  return length > 0 ? ::strnlen(s, static_cast<size_t>(length)) : std::strlen(s);
}

uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Byte order: `length` bytes, or up to and including the left string's
// zero when length is 0; both sides upper-cased first when asked.
int CompareBytes(const char* left, const char* right, int32_t length, bool caseInsensitive) {
  const TPlatformLocale* english = caseInsensitive ? DefaultCaseLocale() : nullptr;
  const size_t limit = length > 0 ? static_cast<size_t>(length) : SIZE_MAX;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t a = static_cast<uint8_t>(left[i]);
    uint8_t b = static_cast<uint8_t>(right[i]);
    if (caseInsensitive) {
      a = english ? english->UpperChar(a) : AsciiUpper(a);
      b = english ? english->UpperChar(b) : AsciiUpper(b);
    }
    if (a != b) return a < b ? -1 : 1;
    // Equal bytes: a zero ends both strings (only zero upper-cases to zero).
    if (a == 0) return 0;
  }
  return 0;
}

void MapCase(uint16_t language, uint16_t sort, char* s, size_t length, bool upper) {
  const TPlatformLocale* locale = LanguageLocale(language, sort);
  if (!locale) locale = DefaultCaseLocale();
  if (locale) {
    upper ? locale->Upper(s, length) : locale->Lower(s, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (upper) {
      s[i] = static_cast<char>(AsciiUpper(c));
    } else if (c >= 'A' && c <= 'Z') {
      s[i] = static_cast<char>(c + 32);
    }
  }
}

}  // namespace

int OSCompareStrings(uint16_t language, uint16_t sort, const char* left, bool caseInsensitive,
                     int32_t length, const char* right) {
  const TPlatformLocale* locale = LanguageLocale(language, sort);
  if (!locale) return CompareBytes(left, right, length, caseInsensitive);
  return locale->Compare(caseInsensitive ? locale::csIgnoreAccentsAndCase : locale::csIgnoreAccents,
                         left, Extent(left, length), right, Extent(right, length));
}

int OSCompareChar(uint16_t language, uint16_t sort, char left, char right) {
  const auto a = static_cast<uint8_t>(left);
  const auto b = static_cast<uint8_t>(right);
  const TPlatformLocale* locale = LanguageLocale(language, sort);
  if (!locale) return a == b ? 0 : (a < b ? -1 : 1);
  return locale->CompareChar(locale::csFull, a, b);
}

int OSCompareCharNoAccent(uint16_t language, uint16_t sort, char left, char right) {
  const auto a = static_cast<uint8_t>(left);
  const auto b = static_cast<uint8_t>(right);
  const TPlatformLocale* locale = LanguageLocale(language, sort);
  if (!locale) return a == b ? 0 : (a < b ? -1 : 1);
  return locale->CompareChar(locale::csIgnoreAccents, a, b);
}

void OSUpperString(uint16_t language, uint16_t sort, std::string& s) {
  MapCase(language, sort, s.data(), s.size(), true);
}

void OSLowerString(uint16_t language, uint16_t sort, std::string& s) {
  MapCase(language, sort, s.data(), s.size(), false);
}

void OSUpperBuffer(uint16_t language, uint16_t sort, char* buffer, int32_t length) {
  MapCase(language, sort, buffer, Extent(buffer, length), true);
}

}  // namespace tessel
