// The rows of the language table and the platform locale behind each
// (language, sort) pair. Used by the language functions of language.h; the
// rest of the engine goes through those.
//
// Threads: the rows are constant; locales are resolved once per pair, on
// first use, and may be used from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/locale/platform_locale.h"

namespace tessel {

struct TLanguageRow {
  const char* Name;       // the language constant, "English (USA)"
  uint16_t ID;            // the platform language identifier, 0x0409
  const char* LocaleID;   // the equivalent ICU locale, "en_US"
  uint16_t CodePage;      // the ANSI code page of its strings, 1252
  bool PhoneBookOrder;    // offers the German phone book order
};

// The 99 rows in list order; row 0 is "ANSI Standard".
std::span<const TLanguageRow> LanguageRows();
// The row of a language identifier, -1 when absent. A binary search.
int FindLanguageRow(uint16_t language);

// The locale comparing and case-mapping strings of a (language, sort) pair.
// nullptr for language 0, for identifiers outside the table and for pairs
// the platform cannot provide: callers then use byte order. A sort the
// language does not offer falls back to its default order.
const locale::TPlatformLocale* LanguageLocale(uint16_t language, uint16_t sort);
// English (USA) over code page 1252: the case mapping of language 0 and of
// languages without a locale. nullptr only if ICU lacks it entirely.
const locale::TPlatformLocale* DefaultCaseLocale();

}  // namespace tessel
