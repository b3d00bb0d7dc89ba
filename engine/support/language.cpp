// The language table's names and the sort orders.
#include "engine/support/language.h"

#include "engine/support/language_table.h"

namespace tessel {
namespace {

constexpr int SORT_COUNT = 2;
constexpr const char* SORT_NAMES[SORT_COUNT] = {"Default Order", "German Phone Book Order"};
constexpr const char* SORT_CONSTANTS[SORT_COUNT] = {"SRT_DEFAULT", "SRT_GERMAN_PHONE_BOOK"};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

int FindLanguageName(std::string_view name) {
  const auto rows = LanguageRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (SameText(rows[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// How many sort orders the row offers: its default order, and the phone
// book order for the German languages.
int SortCount(int row) {
  if (row < 0 || row >= LANGUAGE_COUNT) return 0;
  return LanguageRows()[static_cast<size_t>(row)].PhoneBookOrder ? 2 : 1;
}

// The sort identifier a name selects among the row's sort orders, or -1.
// Both the display name ("German Phone Book Order") and the constant
// ("SRT_GERMAN_PHONE_BOOK") are accepted.
int FindSortName(int row, std::string_view name) {
  for (int i = 0; i < SortCount(row); ++i) {
    if (SameText(SORT_NAMES[i], name) || SameText(SORT_CONSTANTS[i], name)) return i;
  }
  return -1;
}

}  // namespace

bool IsValidLanguageConstant(std::string_view name) { return FindLanguageName(name) >= 0; }

uint16_t ConvertLanguageConstantToID(std::string_view name) {
  const int row = FindLanguageName(name);
  return row < 0 ? 0 : LanguageRows()[static_cast<size_t>(row)].ID;
}

uint16_t GetLanguageIDFromIndex(int index) {
  if (index < 0 || index >= LANGUAGE_COUNT) return 0;
  return LanguageRows()[static_cast<size_t>(index)].ID;
}

int GetIndexFromLanguageID(uint16_t language) { return FindLanguageRow(language); }

std::string GetLanguageNameFromIndex(int index) {
  if (index < 0 || index >= LANGUAGE_COUNT) return {};
  return LanguageRows()[static_cast<size_t>(index)].Name;
}

bool IsValidSortConstant(uint16_t language, std::string_view name) {
  return FindSortName(FindLanguageRow(language), name) >= 0;
}

uint16_t ConvertSortConstantToID(uint16_t language, std::string_view name) {
  const int sort = FindSortName(FindLanguageRow(language), name);
  return sort < 0 ? SORT_DEFAULT : static_cast<uint16_t>(sort);
}

void GetSortIDs(int languageIndex, TStringList& names) {
  names.Clear();
  for (int i = 0; i < SortCount(languageIndex); ++i) names.Add(SORT_NAMES[i]);
}

uint16_t GetSortIDFromIndex(int index) {
  return (index >= 0 && index < SORT_COUNT) ? static_cast<uint16_t>(index) : SORT_DEFAULT;
}

int GetIndexFromSortID(uint16_t sort) { return sort < SORT_COUNT ? sort : -1; }

std::string GetSortIDStringFromIndex(int index) {
  if (index < 0 || index >= SORT_COUNT) return {};
  return SORT_CONSTANTS[index];
}

void InitializeLanguages() {
  // The table itself is constant; resolving language 0's case mapping here
  // keeps the first comparison from paying for it. Case mapping works in
  // place on every platform this layer supports, so no copy is needed.
  DefaultCaseLocale();
}

void FinalizeLanguages() { FreeAllCharMaps(); }

}  // namespace tessel
