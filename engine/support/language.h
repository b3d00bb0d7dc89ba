// Languages, sort orders and collation.
//
// Every table carries a 16-bit language identifier (primary language in bits
// 0-9, sub-language in bits 10-15) and a 16-bit sort identifier (0 default,
// 1 German phone book). Language 0 ("ANSI Standard") is plain byte order and
// the fixed formats; any other language is a locale compared through the
// platform's locale services (platform/locale). Strings are bytes in the
// language's ANSI code page.
//
// Threads: the language table is built once at start-up and read-only
// afterwards; the character-map cache and the current format settings have
// their own process-wide locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/framework/string_list.h"

namespace tessel {

inline constexpr uint16_t SORT_DEFAULT = 0;
inline constexpr uint16_t SORT_GERMAN_PHONE_BOOK = 1;
inline constexpr int LANGUAGE_COUNT = 99;

constexpr uint16_t OSLanguageID(uint16_t primary, uint16_t sub) {
  return static_cast<uint16_t>(sub * 1024 + primary);
}
constexpr uint32_t OSLocaleID(uint16_t language, uint16_t sort) {
  return static_cast<uint32_t>(sort) * 65536u + language;
}
// Whether the platform has a locale for the pair (language 0 always).
bool OSValidLocale(uint16_t language, uint16_t sort);

// Compares two strings: -1, 0 or 1. Length 0 means up to the terminating
// zero, otherwise exactly `length` characters of each side. Language 0
// compares bytes (upper-casing both sides with the English (USA) locale
// when case-insensitive); any other language uses the locale's collation,
// ignoring accents, and ignoring case when asked.
int OSCompareStrings(uint16_t language, uint16_t sort, const char* left, bool caseInsensitive,
                     int32_t length, const char* right);
// One character against one (language 0: bytes).
int OSCompareChar(uint16_t language, uint16_t sort, char left, char right);
int OSCompareCharNoAccent(uint16_t language, uint16_t sort, char left, char right);
// Case mapping in place, under the locale (English (USA) for language 0).
void OSUpperString(uint16_t language, uint16_t sort, std::string& s);
void OSLowerString(uint16_t language, uint16_t sort, std::string& s);
// The same on a zero-terminated buffer of `length` bytes (0: up to the zero).
void OSUpperBuffer(uint16_t language, uint16_t sort, char* buffer, int32_t length);

// The language table.
bool IsValidLanguageConstant(std::string_view name);
uint16_t ConvertLanguageConstantToID(std::string_view name);  // 0 when unknown
uint16_t GetLanguageIDFromIndex(int index);
int GetIndexFromLanguageID(uint16_t language);  // -1 when absent
std::string GetLanguageNameFromIndex(int index);
// Sort orders a language offers ("Default Order", "German Phone Book Order").
bool IsValidSortConstant(uint16_t language, std::string_view name);
uint16_t ConvertSortConstantToID(uint16_t language, std::string_view name);
void GetSortIDs(int languageIndex, TStringList& names);
uint16_t GetSortIDFromIndex(int index);
int GetIndexFromSortID(uint16_t sort);
std::string GetSortIDStringFromIndex(int index);  // "SRT_DEFAULT", "SRT_GERMAN_PHONE_BOOK"

// Character maps: the byte values 0-255 in the collation order of a locale,
// compared one character at a time without accents; identity for language 0.
using TCharMap = std::array<uint8_t, 256>;
void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map);
void LockCharMaps();
void UnlockCharMaps();
void FreeAllCharMaps();

// A sorted string list comparing case-insensitively under a language.
class TLanguageStringList : public TStringList {
 public:
  TLanguageStringList(uint16_t language = 0, uint16_t sort = 0);
  uint16_t Language() const { return language_; }
  uint16_t SortID() const { return sortID_; }
  void SetLanguage(uint16_t language, uint16_t sort);

  int CompareStrings(const std::string& left, const std::string& right) const override;
  bool Find(const std::string& s, int& index) const override;
  // An entry ending with "*" matches every string that starts with the
  // characters before the "*".
  bool FindUsingPartials(const std::string& s, int& index) const;
  // Compares only the first `length` characters, starting the search at the
  // index passed in.
  bool FindPartial(const std::string& s, int& index, int32_t length) const;

 private:
  uint16_t language_;
  uint16_t sortID_;
};

// The format settings of a locale.
struct TLanguageSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
};

void GetDefaultLanguageSettings(uint16_t language, uint16_t sort, TLanguageSettings& settings);
// The process's current format settings (those of language 0 until changed).
void GetLanguageSettings(TLanguageSettings& settings);
void SetLanguageSettings(const TLanguageSettings& settings);
void LockLanguageSettings();
void UnlockLanguageSettings();

// Builds the language table and the case-mapping probe; frees them.
void InitializeLanguages();
void FinalizeLanguages();

}  // namespace tessel
