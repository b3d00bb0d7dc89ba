// The regional formats of a locale: currency, number separators, date and
// time pictures, AM/PM strings, month and day names, all as bytes of the
// locale's code page.
//
// Values come from ICU's locale data as shipped (there are no user
// overrides on this platform), with Latin digits and the Gregorian
// calendar. A member is empty when the locale has no value for it that the
// code page can write; the caller supplies its own fall-back then.
//
// Date pictures use the engine's format letters: d, dd (day), ddd, dddd
// (day name), M, MM (month), MMM, MMMM (month name), yy, yyyy (year), text
// in single quotes taken literally, anything else a separator.
//
// Threads: every function may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/locale/platform_locale.h"

namespace tessel::locale {

struct TLocaleFormats {
  std::optional<std::string> CurrencyString;
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  std::optional<uint8_t> CurrencyFormat;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $",
  // 14 "($ 1)", 15 "(1 $)".
  std::optional<uint8_t> NegCurrFormat;
  std::optional<char> ThousandSeparator;
  std::optional<char> DecimalSeparator;
  std::optional<int32_t> CurrencyDecimals;
  std::optional<char> DateSeparator;
  std::optional<std::string> ShortDateFormat;
  std::optional<std::string> LongDateFormat;  // with the day name where the locale shows one
  std::optional<char> TimeSeparator;
  std::optional<std::string> TimeAMString;
  std::optional<std::string> TimePMString;
  std::optional<bool> TwentyFourHourClock;
  std::optional<bool> HourLeadingZero;
  std::array<std::optional<std::string>, 12> ShortMonthNames;
  std::array<std::optional<std::string>, 12> LongMonthNames;
  std::array<std::optional<std::string>, 7> ShortDayNames;  // Sunday first
  std::array<std::optional<std::string>, 7> LongDayNames;
};

// Reads the formats of `locale` (its collation keyword plays no part).
TLocaleFormats ReadLocaleFormats(const TPlatformLocale& locale);

// The pieces of ReadLocaleFormats that turn ICU patterns into the engine's
// forms; exposed for tests.
//
// An ICU date pattern in the engine's format letters. Era, week and other
// fields the engine cannot show are dropped; two-digit years become four
// digits when `fourDigitYears` is set.
std::u16string ConvertDatePattern(std::u16string_view pattern, bool fourDigitYears);
// The first separator character between the fields of a date or time
// pattern (0 when there is none).
char16_t PatternSeparator(std::u16string_view pattern);

struct TClockFacts {
  bool TwentyFourHour = false;
  bool LeadingZero = false;
  char16_t Separator = 0;  // the character after the hour field, 0 if none
};
// What an ICU time pattern says about hours; nullopt without an hour field.
std::optional<TClockFacts> ReadClockFacts(std::u16string_view pattern);

// The CurrencyFormat and NegCurrFormat values of an ICU currency pattern
// ("#,##0.00 ¤", "¤#,##0.00;(¤#,##0.00)"); nullopt for a shape that has no
// value.
std::optional<uint8_t> PositiveCurrencyFormat(std::u16string_view pattern);
std::optional<uint8_t> NegativeCurrencyFormat(std::u16string_view pattern);

}  // namespace tessel::locale
