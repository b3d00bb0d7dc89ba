// Languages, sort orders and collation.
//
// Every table carries a 16-bit language identifier (primary language in bits
// 0-9, sub-language in bits 10-15) and a 16-bit sort identifier (0 default,
// 1 German phone book). Language 0 ("ANSI Standard") is plain byte order and
// the fixed formats; any other language is a locale compared through the
// platform's locale services (platform/locale). Strings are bytes in the
// language's ANSI code page.
//
// Threads: the language table is constant and each language's locale is
// prepared once, on first use, by whichever thread needs it; comparison and
// case mapping may run on any thread at once. The character-map cache and
// the current format settings have their own process-wide locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/string_list.h"
#include "platform/os/critical_section.h"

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
// Whether the platform has a locale for the pair (language 0 always): the
// language is in the table, offers the sort order, and ICU has its locale
// and code page.
bool OSValidLocale(uint16_t language, uint16_t sort);

// Compares two strings: -1, 0 or 1. Length 0 means up to the terminating
// zero, otherwise the first `length` characters of each side, a side ending
// at its zero if that comes first (never read beyond it). Language 0
// compares bytes (upper-casing both sides with the English (USA) locale
// when case-insensitive); any other language uses the locale's collation,
// ignoring accents, and ignoring case when asked; punctuation always counts.
// An identifier outside the table compares like language 0; a sort order
// the language does not offer like its default order. Allocation-free once
// the calling thread's scratch buffers have grown.
int OSCompareStrings(uint16_t language, uint16_t sort, const char* left, bool caseInsensitive,
                     int32_t length, const char* right);
// One character against one (language 0: bytes), accents and case counting.
int OSCompareChar(uint16_t language, uint16_t sort, char left, char right);
// The same ignoring accents; case still counts.
int OSCompareCharNoAccent(uint16_t language, uint16_t sort, char left, char right);
// Case mapping in place, under the locale (English (USA) for language 0 and
// identifiers outside the table). Every byte maps to one byte: a character
// whose mapping the code page cannot write in one byte keeps its byte.
void OSUpperString(uint16_t language, uint16_t sort, std::string& s);
void OSLowerString(uint16_t language, uint16_t sort, std::string& s);
// The same on a zero-terminated buffer: its first `length` bytes, stopping
// at the zero (0: up to the zero).
void OSUpperBuffer(uint16_t language, uint16_t sort, char* buffer, int32_t length);

// The language table.
bool IsValidLanguageConstant(std::string_view name);
uint16_t ConvertLanguageConstantToID(std::string_view name);  // 0 when unknown
uint16_t GetLanguageIDFromIndex(int index);
int GetIndexFromLanguageID(uint16_t language);  // -1 when absent
std::string GetLanguageNameFromIndex(int index);
// Sort orders a language offers ("Default Order", "German Phone Book Order";
// the latter only for the five German languages). A sort name is matched
// ignoring case, as its display name or its constant ("SRT_DEFAULT").
// ConvertSortConstantToID gives SORT_DEFAULT for a name the language does
// not offer.
bool IsValidSortConstant(uint16_t language, std::string_view name);
uint16_t ConvertSortConstantToID(uint16_t language, std::string_view name);
// Replaces `names` with the display names of the sort orders the language
// at list position `languageIndex` offers (none for a position outside the
// table).
void GetSortIDs(int languageIndex, TStringList& names);
uint16_t GetSortIDFromIndex(int index);
int GetIndexFromSortID(uint16_t sort);  // -1 when unknown
std::string GetSortIDStringFromIndex(int index);  // "SRT_DEFAULT", "SRT_GERMAN_PHONE_BOOK"

// Character maps: the byte values 0-255 in the collation order of a locale,
// compared one character at a time without accents; identity for language 0.
using TCharMap = std::array<uint8_t, 256>;

// The process-wide cache of character maps, one per (language, sort) pair.
//
// Threads: every member takes the list's own lock (a recursive critical
// section), so a caller may also hold it across several calls through
// Lock/Unlock or TCharMapsGuard.
class TLanguageCharMapsList {
 public:
  TLanguageCharMapsList() = default;
  TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
  TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

  // Copies the pair's map into `map`, building and caching it on first use.
  void GetCharMap(uint16_t language, uint16_t sort, TCharMap& map);
  // Builds a map: the 256 byte values in OSCompareCharNoAccent order (bytes
  // that compare equal stay in numeric order); the identity for language 0.
  static void BuildCharMap(uint16_t language, uint16_t sort, TCharMap& map);
  // Number of cached maps.
  int Count();
  // Empties the cache.
  void FreeAll();

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

 private:
  struct TEntry {
    uint16_t Language;
    uint16_t SortID;
    TCharMap Map;
  };
  os::TCriticalSection lock_;
  std::vector<TEntry> entries_;
};

// The process's character-map cache.
TLanguageCharMapsList& LanguageCharMaps();

// Through the process's cache. The lock functions take and release its lock.
void GetLanguageCharMap(uint16_t language, uint16_t sort, TCharMap& map);
void LockCharMaps();
void UnlockCharMaps();
void FreeAllCharMaps();

// Holds the character-map lock for its lifetime.
class TCharMapsGuard {
 public:
  TCharMapsGuard() { LockCharMaps(); }
  ~TCharMapsGuard() { UnlockCharMaps(); }
  TCharMapsGuard(const TCharMapsGuard&) = delete;
  TCharMapsGuard& operator=(const TCharMapsGuard&) = delete;
};

// A sorted string list comparing case-insensitively under a language
// (OSCompareStrings), whatever the framework list's case setting.
//
// The searches are binary searches of a sorted list and return true when
// an equal entry is found; `index` becomes where the string is, or would be
// inserted. When duplicates are accepted the search goes on to the first
// equal entry; otherwise it stops at the first equal entry it meets (the
// only one in a list without duplicates).
class TLanguageStringList : public TStringList {
 public:
  TLanguageStringList(uint16_t language = 0, uint16_t sort = 0);
  uint16_t Language() const { return language_; }
  uint16_t SortID() const { return sortID_; }
  // Changes the language and sort order; a sorted list is sorted again.
  void SetLanguage(uint16_t language, uint16_t sort);

  int CompareStrings(const std::string& left, const std::string& right) const override;
  bool Find(const std::string& s, int& index) const override;
  // As Find, but an entry ending with "*" matches every string that starts
  // with the characters before the "*" (a lone "*" matches everything).
  bool FindUsingPartials(const std::string& s, int& index) const;
  // As Find, comparing only the first `length` characters of entry and
  // string (0: whole strings), the search starting at the index passed in.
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

// The settings of a (language, sort) pair. Language 0 has fixed values
// ("yyyy-mm-dd", "hh:mm AMPM", "." decimals, English names). Any other
// language reads its locale, each member falling back to the usual
// English (USA) value ("M/d/yyyy", "/" date separator, "$", ...) where the
// locale has none its code page can write; an identifier outside the table
// gets the fall-backs throughout. Time formats are the hour ("hh" with a
// leading zero, else "h"), ":mm" (":mm:ss" for the long one) and " AMPM"
// unless the locale uses a 24-hour clock.
void GetDefaultLanguageSettings(uint16_t language, uint16_t sort, TLanguageSettings& settings);
// The process's current format settings (those of language 0 until changed).
void GetLanguageSettings(TLanguageSettings& settings);
void SetLanguageSettings(const TLanguageSettings& settings);
// The one process-wide lock (recursive) of whoever installs another
// language's settings for a while: it installs them, works, restores the
// previous settings and only then unlocks. GetLanguageSettings and
// SetLanguageSettings take it too, so each copies a consistent record.
void LockLanguageSettings();
void UnlockLanguageSettings();

// Holds the language-settings lock for its lifetime.
class TLanguageSettingsGuard {
 public:
  TLanguageSettingsGuard() { LockLanguageSettings(); }
  ~TLanguageSettingsGuard() { UnlockLanguageSettings(); }
  TLanguageSettingsGuard(const TLanguageSettingsGuard&) = delete;
  TLanguageSettingsGuard& operator=(const TLanguageSettingsGuard&) = delete;
};

// Prepares the language functions (they also work without this, preparing
// what they need on first use); FinalizeLanguages empties the character-map
// cache. The language table itself is constant data. Case mapping always
// works in place here, so no copy is ever needed for it.
void InitializeLanguages();
void FinalizeLanguages();

}  // namespace tessel
