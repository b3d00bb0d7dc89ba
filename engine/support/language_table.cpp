/*
 * Maps 16-bit language identifiers to table rows and, on demand, to platform locales. The rows
 * stay in list order, while a second array of row indexes, sorted by identifier at compile time,
 * serves the binary search in FindLanguageRow. LanguageLocale builds on that search: it settles
 * which sort order applies, then resolves the locale once into a slot that later calls share. A
 * null locale is a normal answer, which the comparison code takes as byte order and the case
 * mapping as a cue to use DefaultCaseLocale. OSValidLocale is the strict check on the same path,
 * refusing sort orders that LanguageLocale would quietly replace by the default.
 */
#include "engine/support/language_table.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "engine/support/language.h"

namespace tessel {
namespace {

// The language table. The identifiers are the platform's well-known
// language identifiers (primary language in bits 0-9, sub-language in bits
// 10-15); each maps to the ICU locale that matches it and to the ANSI code
// page its strings are written in. Castilian Spanish is the traditional
// Spanish order, Modern Spanish today's order. The Caribbean English
// identifier has no locale data of its own and uses Antigua's.
constexpr std::array<TLanguageRow, LANGUAGE_COUNT> ROWS = {{
    {"ANSI Standard", 0x0000, "en_US", 1252, false},
    {"Afrikaans", 0x0436, "af_ZA", 1252, false},
    {"Albanian", 0x041C, "sq_AL", 1250, false},
    {"Arabic (Saudi Arabia)", 0x0401, "ar_SA", 1256, false},
    {"Arabic (Iraq)", 0x0801, "ar_IQ", 1256, false},
    {"Arabic (Egypt)", 0x0C01, "ar_EG", 1256, false},
    {"Arabic (Libya)", 0x1001, "ar_LY", 1256, false},
    {"Arabic (Algeria)", 0x1401, "ar_DZ", 1256, false},
    {"Arabic (Morocco)", 0x1801, "ar_MA", 1256, false},
    {"Arabic (Tunisia)", 0x1C01, "ar_TN", 1256, false},
    {"Arabic (Oman)", 0x2001, "ar_OM", 1256, false},
    {"Arabic (Yemen)", 0x2401, "ar_YE", 1256, false},
    {"Arabic (Syria)", 0x2801, "ar_SY", 1256, false},
    {"Arabic (Jordan)", 0x2C01, "ar_JO", 1256, false},
    {"Arabic (Lebanon)", 0x3001, "ar_LB", 1256, false},
    {"Arabic (Kuwait)", 0x3401, "ar_KW", 1256, false},
    {"Arabic (U.A.E)", 0x3801, "ar_AE", 1256, false},
    {"Arabic (Bahrain)", 0x3C01, "ar_BH", 1256, false},
    {"Arabic (Qatar)", 0x4001, "ar_QA", 1256, false},
    {"Basque", 0x042D, "eu_ES", 1252, false},
    {"Belarusian", 0x0423, "be_BY", 1251, false},
    {"Bulgarian", 0x0402, "bg_BG", 1251, false},
    {"Catalan", 0x0403, "ca_ES", 1252, false},
    {"Croatian", 0x041A, "hr_HR", 1250, false},
    {"Czech", 0x0405, "cs_CZ", 1250, false},
    {"Danish", 0x0406, "da_DK", 1252, false},
    {"Dutch (Standard)", 0x0413, "nl_NL", 1252, false},
    {"Dutch (Belgian)", 0x0813, "nl_BE", 1252, false},
    {"English (USA)", 0x0409, "en_US", 1252, false},
    {"English (UK)", 0x0809, "en_GB", 1252, false},
    {"English (Australian)", 0x0C09, "en_AU", 1252, false},
    {"English (Canadian)", 0x1009, "en_CA", 1252, false},
    {"English (New Zealand)", 0x1409, "en_NZ", 1252, false},
    {"English (Irish)", 0x1809, "en_IE", 1252, false},
    {"English (South Africa)", 0x1C09, "en_ZA", 1252, false},
    {"English (Jamaica)", 0x2009, "en_JM", 1252, false},
    {"English (Caribbean)", 0x2409, "en_AG", 1252, false},
    {"English (Belize)", 0x2809, "en_BZ", 1252, false},
    {"English (Trinidad)", 0x2C09, "en_TT", 1252, false},
    {"Estonian", 0x0425, "et_EE", 1257, false},
    {"Faeroese", 0x0438, "fo_FO", 1252, false},
    {"Farsi", 0x0429, "fa_IR", 1256, false},
    {"Finnish", 0x040B, "fi_FI", 1252, false},
    {"French (Standard)", 0x040C, "fr_FR", 1252, false},
    {"French (Belgian)", 0x080C, "fr_BE", 1252, false},
    {"French (Canadian)", 0x0C0C, "fr_CA", 1252, false},
    {"French (Swiss)", 0x100C, "fr_CH", 1252, false},
    {"French (Luxembourg)", 0x140C, "fr_LU", 1252, false},
    {"German (Standard)", 0x0407, "de_DE", 1252, true},
    {"German (Swiss)", 0x0807, "de_CH", 1252, true},
    {"German (Austrian)", 0x0C07, "de_AT", 1252, true},
    {"German (Luxembourg)", 0x1007, "de_LU", 1252, true},
    {"German (Liechtenstein)", 0x1407, "de_LI", 1252, true},
    {"Greek", 0x0408, "el_GR", 1253, false},
    {"Hebrew", 0x040D, "he_IL", 1255, false},
    {"Hungarian", 0x040E, "hu_HU", 1250, false},
    {"Icelandic", 0x040F, "is_IS", 1252, false},
    {"Indonesian", 0x0421, "id_ID", 1252, false},
    {"Italian (Standard)", 0x0410, "it_IT", 1252, false},
    {"Italian (Swiss)", 0x0810, "it_CH", 1252, false},
    {"Latvian", 0x0426, "lv_LV", 1257, false},
    {"Lithuanian", 0x0427, "lt_LT", 1257, false},
    {"Norwegian (Bokmal)", 0x0414, "nb_NO", 1252, false},
    {"Norwegian (Nynorsk)", 0x0814, "nn_NO", 1252, false},
    {"Polish", 0x0415, "pl_PL", 1250, false},
    {"Portuguese (Standard)", 0x0816, "pt_PT", 1252, false},
    {"Portuguese (Brazilian)", 0x0416, "pt_BR", 1252, false},
    {"Romanian", 0x0418, "ro_RO", 1250, false},
    {"Russian", 0x0419, "ru_RU", 1251, false},
    {"Serbian (Latin)", 0x081A, "sr_Latn_RS", 1250, false},
    {"Serbian (Cyrillic)", 0x0C1A, "sr_Cyrl_RS", 1251, false},
    {"Slovak", 0x041B, "sk_SK", 1250, false},
    {"Slovenian", 0x0424, "sl_SI", 1250, false},
    {"Spanish (Castilian)", 0x040A, "es_ES@collation=traditional", 1252, false},
    {"Spanish (Mexican)", 0x080A, "es_MX", 1252, false},
    {"Spanish (Modern)", 0x0C0A, "es_ES", 1252, false},
    {"Spanish (Guatemala)", 0x100A, "es_GT", 1252, false},
    {"Spanish (Costa Rica)", 0x140A, "es_CR", 1252, false},
    {"Spanish (Panama)", 0x180A, "es_PA", 1252, false},
    {"Spanish (Dominican Republic)", 0x1C0A, "es_DO", 1252, false},
    {"Spanish (Venezuela)", 0x200A, "es_VE", 1252, false},
    {"Spanish (Colombia)", 0x240A, "es_CO", 1252, false},
    {"Spanish (Peru)", 0x280A, "es_PE", 1252, false},
    {"Spanish (Argentina)", 0x2C0A, "es_AR", 1252, false},
    {"Spanish (Ecuador)", 0x300A, "es_EC", 1252, false},
    {"Spanish (Chile)", 0x340A, "es_CL", 1252, false},
    {"Spanish (Uruguay)", 0x380A, "es_UY", 1252, false},
    {"Spanish (Paraguay)", 0x3C0A, "es_PY", 1252, false},
    {"Spanish (Bolivia)", 0x400A, "es_BO", 1252, false},
    {"Spanish (El Salvador)", 0x440A, "es_SV", 1252, false},
    {"Spanish (Honduras)", 0x480A, "es_HN", 1252, false},
    {"Spanish (Nicaragua)", 0x4C0A, "es_NI", 1252, false},
    {"Spanish (Puerto Rico)", 0x500A, "es_PR", 1252, false},
    {"Swedish (Standard)", 0x041D, "sv_SE", 1252, false},
    {"Swedish (Finland)", 0x081D, "sv_FI", 1252, false},
    {"Thai", 0x041E, "th_TH", 874, false},
    {"Turkish", 0x041F, "tr_TR", 1254, false},
    {"Ukranian", 0x0422, "uk_UA", 1251, false},
    {"Vietnamese", 0x042A, "vi_VN", 1258, false},
}};

// Row indexes ordered by identifier, for FindLanguageRow.
constexpr std::array<uint8_t, LANGUAGE_COUNT> ById = [] {
  // A byte is enough for a row index as long as LANGUAGE_COUNT does not exceed 256.
  std::array<uint8_t, LANGUAGE_COUNT> order{};
  for (int i = 0; i < LANGUAGE_COUNT; ++i) order[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // Sorts the indexes and leaves the rows alone, because a row's position is also the list index
  // other functions hand out. The result begins 0, 3, 21: identifiers 0x0000, 0x0401 and 0x0402.
  std::sort(order.begin(), order.end(),
            [](uint8_t a, uint8_t b) { return ROWS[a].ID < ROWS[b].ID; });
  return order;
}();

// Equal identifiers end up side by side in ById, so comparing neighbours finds any duplicate.
constexpr bool IdentifiersAreUnique() {
  for (size_t i = 1; i < ById.size(); ++i) {
    if (ROWS[ById[i - 1]].ID == ROWS[ById[i]].ID) return false;
  }
  return true;
}
// With a duplicate, FindLanguageRow would return one of the two rows and the other could never be
// reached by identifier.
static_assert(IdentifiersAreUnique(), "two rows of the language table share an identifier");

// One resolved locale per row and sort order, created on first use.
struct TResolvedLocale {
  // A once_flag can be neither copied nor moved, so the slots live in a fixed array. A null locale
  // after the flag is set means the lookup found nothing, and that answer is kept too.
  std::once_flag once;
  const locale::TPlatformLocale* locale = nullptr;
};

// Neither index is checked: row must come from a successful FindLanguageRow, and sort must be 0
// (default) or 1 (phone book).
TResolvedLocale& Resolved(int row, uint16_t sort) {
  static std::array<std::array<TResolvedLocale, 2>, LANGUAGE_COUNT> resolved;
  return resolved[static_cast<size_t>(row)][sort];
}

}  // namespace

// The span views constant data with static lifetime, so callers may keep it.
std::span<const TLanguageRow> LanguageRows() { return ROWS; }

// Returns the list position, or -1. Language 0 is an ordinary row here and gives 0; 0x0407 gives
// 48.
int FindLanguageRow(uint16_t language) {
  const auto it = std::lower_bound(ById.begin(), ById.end(), language,
                                   [](uint8_t row, uint16_t id) { return ROWS[row].ID < id; });
  // The search stops at the first identifier not below the one asked for, which may be a larger
  // one: 0x0400 stops at 0x0401 and is rejected. It reaches the end for anything above 0x500A.
  if (it == ById.end() || ROWS[*it].ID != language) return -1;
  return *it;
}

// Null for language 0, an unknown identifier or a locale the platform cannot supply. The pointer
// stays in its slot, so callers must not free it.
const locale::TPlatformLocale* LanguageLocale(uint16_t language, uint16_t sort) {
  // Row 0 names a locale too, but it must not be resolved here, or language 0 would lose its byte
  // order.
  if (language == 0) return nullptr;
  const int row = FindLanguageRow(language);
  if (row < 0) return nullptr;
  const TLanguageRow& r = ROWS[static_cast<size_t>(row)];
  // Reduces any sort value to 0 or 1, which keeps the slot index in range. Sort 1 gives 1 for
  // 0x0407 but 0 for 0x0409.
  const uint16_t variant = (sort == SORT_GERMAN_PHONE_BOOK && r.PhoneBookOrder) ? 1 : 0;
  TResolvedLocale& slot = Resolved(row, variant);
  // Threads arriving together wait for the one doing the lookup and then see its result, so the
  // read after the call needs no lock. If the lookup throws, the flag stays unset and the next
  // call tries again.
  std::call_once(slot.once, [&] {
    std::string id = r.LocaleID;
    // "de_DE" becomes "de_DE@collation=phonebook". A row marked for the phone book order must
    // therefore have no "@" keyword of its own.
    if (variant == 1) id += "@collation=phonebook";
    slot.locale = locale::TPlatformLocale::Find(id, r.CodePage);
  });
  return slot.locale;
}

// Looked up once and kept, even when the result is null; case mapping and case-insensitive byte
// comparison then change only the letters a-z and A-Z.
const locale::TPlatformLocale* DefaultCaseLocale() {
  static const locale::TPlatformLocale* english = locale::TPlatformLocale::Find("en_US", 1252);
  return english;
}

bool OSValidLocale(uint16_t language, uint16_t sort) {
  // Byte order needs no locale, so the sort value is not looked at.
  if (language == 0) return true;
  const int row = FindLanguageRow(language);
  if (row < 0) return false;
  // Has to be tested here, because LanguageLocale would answer 0x0409 with sort 1 by giving the
  // default order's locale.
  if (sort != SORT_DEFAULT && !(sort == SORT_GERMAN_PHONE_BOOK && ROWS[static_cast<size_t>(row)].PhoneBookOrder)) {
    return false;
  }
  // Asking also resolves the locale and keeps it for later calls.
  return LanguageLocale(language, sort) != nullptr;
}

}  // namespace tessel
