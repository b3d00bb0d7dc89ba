/*
 * Reads a locale's number, currency, date and time conventions from ICU and rewrites them as code
 * page bytes and small numeric codes. ReadLocaleFormats drives the work: it fetches ICU symbols
 * and patterns, hands the patterns to the parsing functions above it, and encodes the results with
 * EncodeText or EncodeChar. The parsers track quotes, since a quoted letter is literal text in an
 * ICU pattern. Once the locale is set up, each ICU group is checked on its own, so one failure
 * leaves the other groups' members filled.
 */
#include "platform/locale/locale_formats.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace tessel::locale {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Directional marks some locales put into their patterns and symbols.
bool IsBidiMark(char16_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

bool IsSpace(char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x202F || c == 0x2009; }

std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

// The view borrows the string's buffer, so it is valid only while that string lives unchanged. A
// temporary passed straight into a call lasts until the call returns.
std::u16string_view View(const icu::UnicodeString& s) {
  return std::u16string_view(s.getBuffer(), static_cast<size_t>(s.length()));
}

// Splits a pattern at its first unquoted ';'.
std::u16string_view SubPattern(std::u16string_view pattern, bool negative) {
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (pattern[i] == u'\'') quoted = !quoted;
    if (pattern[i] == u';' && !quoted) {
      return negative ? pattern.substr(i + 1) : pattern.substr(0, i);
    }
  }
  // Without a ';' the positive part is the whole pattern and the negative part is empty, which
  // NegativeCurrencyFormat tests for.
  return negative ? std::u16string_view() : pattern;
}

// The shape of a currency subpattern: "$" for the currency sign, "1" for the
// number, "-", "(", ")" and one " " for any run of spacing.
std::u16string CurrencyShape(std::u16string_view pattern) {
  // For "#,##0.00 ¤" the digits, comma and point collapse into one '1', the space adds ' ' and the
  // sign adds '$', giving "1 $". Characters with no token, such as directional marks, are skipped
  // so that they cannot keep a pattern from matching a known shape.
  std::u16string shape;
  bool quoted = false;
  bool numberSeen = false;
  for (const char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    char16_t token = 0;
    if (!quoted && (c == u'#' || c == u'@' || c == u',' || c == u'.' || (c >= u'0' && c <= u'9'))) {
      if (numberSeen && !shape.empty() && shape.back() == u'1') continue;
      numberSeen = true;
      token = u'1';
    } else if (c == 0x00A4) {
      token = u'$';
    } else if (!quoted && (c == u'-' || c == u'(' || c == u')')) {
      token = c;
    } else if (IsSpace(c)) {
      token = u' ';
    } else {
      continue;
    }
    if ((token == u'$' || token == u' ') && !shape.empty() && shape.back() == token) continue;
    shape.push_back(token);
  }
  // Spacing at either end does not place anything.
  while (!shape.empty() && shape.front() == u' ') shape.erase(shape.begin());
  while (!shape.empty() && shape.back() == u' ') shape.pop_back();
  return shape;
}

// The index in the table is the returned value, so the order of a table's entries must follow the
// numbering in TLocaleFormats.
std::optional<uint8_t> MatchShape(const std::u16string& shape, const char16_t* const* shapes,
                                  int count) {
  for (int i = 0; i < count; ++i) {
    if (shape == shapes[i]) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// The letters of the engine's pictures for a run of `count` ICU pattern
// letters `letter`; empty for a field the engine cannot show.
std::u16string PictureField(char16_t letter, size_t count, bool fourDigitYears) {
  // Runs of more than four letters fall to the short name: MMMMM gives MMM, EEEEE gives ddd. A
  // single y gives yyyy whatever the flag says; just a run of two can give yy.
  switch (letter) {
    case u'd':
      return count == 1 ? u"d" : u"dd";
    case u'M':
    case u'L':
      if (count <= 2) return std::u16string(count, u'M');
      return count == 4 ? u"MMMM" : u"MMM";
    case u'y':
    case u'u':
    case u'r':
    case u'Y':
    case u'U':
      return count == 2 && !fourDigitYears ? u"yy" : u"yyyy";
    case u'E':
      return count == 4 ? u"dddd" : u"ddd";
    case u'c':
    case u'e':
      if (count <= 2) return u"";  // the weekday as a number
      return count == 4 ? u"dddd" : u"ddd";
    default:
      return u"";
  }
}

// Encodes a symbol that must be one character of the code page. Narrow and
// thin no-break spaces become the plain no-break space most code pages have.
std::optional<char> EncodeChar(const TCodePage& page, std::u16string text) {
  std::u16string cleaned;
  for (char16_t c : text) {
    if (IsBidiMark(c)) continue;
    if (c == 0x202F || c == 0x2009) c = 0x00A0;
    cleaned.push_back(c);
  }
  std::string bytes;
  // The test counts bytes, not characters, because decomposition can turn one character into
  // several bytes. A U+202F separator reaches this point as U+00A0.
  if (cleaned.empty() || !page.Encode(cleaned, bytes) || bytes.size() != 1) return std::nullopt;
  return bytes[0];
}

std::optional<std::string> EncodeText(const TCodePage& page, std::u16string_view text) {
  std::string bytes;
  // Encode writes '?' for what it cannot map; such text is discarded rather than returned with
  // gaps.
  if (text.empty() || !page.Encode(text, bytes)) return std::nullopt;
  return bytes;
}

std::u16string Pattern(const icu::DateFormat* format) {
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
  // Also taken for a null format, since dynamic_cast of null gives null. Callers read an empty
  // pattern as no value.
  if (!simple) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return FromIcu(pattern);
}

void ReadNames(const TCodePage& page, const icu::UnicodeString* names, int32_t count, int32_t first,
               std::optional<std::string>* out, int32_t wanted) {
  for (int32_t i = 0; i < wanted && first + i < count; ++i) {
    out[i] = EncodeText(page, View(names[first + i]));
  }
}

}  // namespace

// "EEEE, d 'de' MMMM 'de' y" becomes "dddd, d 'de' MMMM 'de' yyyy". "M/d/yy" becomes "M/d/yyyy"
// with `fourDigitYears` set and stays "M/d/yy" without it.
std::u16string ConvertDatePattern(std::u16string_view pattern, bool fourDigitYears) {
  std::u16string out;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (c == u'\'') {
      // Quoted text stays quoted; a doubled quote (a literal apostrophe)
      // would open a quote in a picture and is dropped.
      size_t end = i + 1;
      std::u16string text;
      while (end < pattern.size()) {
        if (pattern[end] == u'\'') {
          if (end + 1 < pattern.size() && pattern[end + 1] == u'\'') {
            end += 2;
            continue;
          }
          break;
        }
        text.push_back(pattern[end++]);
      }
      if (!text.empty()) out += u"'" + text + u"'";
      // With an unterminated quote `end` stops at the pattern's size; the text still gets its
      // closing quote, and `i` passes the end, which stops the loop.
      i = end + 1;
      continue;
    }
    if (IsAsciiLetter(c)) {
      size_t end = i;
      while (end < pattern.size() && pattern[end] == c) ++end;
      out += PictureField(c, end - i, fourDigitYears);
      i = end;
      continue;
    }
    if (!IsBidiMark(c)) out.push_back(IsSpace(c) ? u' ' : c);
    ++i;
  }
  // Dropped fields leave doubled or dangling blanks.
  std::u16string cleaned;
  // "d MMMM y G" arrives here as "d MMMM yyyy " because the era was dropped, and the loop below
  // trims the last blank. A leading blank goes here, while `cleaned` is still empty.
  for (const char16_t c : out) {
    if (c == u' ' && (cleaned.empty() || cleaned.back() == u' ')) continue;
    cleaned.push_back(c);
  }
  while (!cleaned.empty() && cleaned.back() == u' ') cleaned.pop_back();
  return cleaned;
}

char16_t PatternSeparator(std::u16string_view pattern) {
  bool quoted = false;
  bool fieldSeen = false;
  for (const char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (IsAsciiLetter(c)) {
      fieldSeen = true;
      continue;
    }
    // Characters before the first field separate nothing and are passed over. "d. M. y" yields
    // '.'.
    if (fieldSeen && !IsSpace(c) && !IsBidiMark(c)) return c;
  }
  return 0;
}

std::optional<TClockFacts> ReadClockFacts(std::u16string_view pattern) {
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (c == u'\'') quoted = !quoted;
    // H and k are the 24-hour fields, h and K the 12-hour ones. Inside quotes they are plain text.
    if (quoted || (c != u'h' && c != u'H' && c != u'k' && c != u'K')) continue;
    size_t end = i;
    while (end < pattern.size() && pattern[end] == c) ++end;
    TClockFacts facts;
    facts.TwentyFourHour = c == u'H' || c == u'k';
    facts.LeadingZero = end - i >= 2;
    for (size_t j = end; j < pattern.size(); ++j) {
      const char16_t s = pattern[j];
      // The next field or quoted text ends the search: "HH:mm" yields ':', while "HH 'h' mm"
      // yields 0, as the space is skipped and the quote stops the scan.
      if (IsAsciiLetter(s) || s == u'\'') break;
      if (!IsSpace(s) && !IsBidiMark(s)) {
        facts.Separator = s;
        break;
      }
    }
    return facts;
  }
  return std::nullopt;
}

std::optional<uint8_t> PositiveCurrencyFormat(std::u16string_view pattern) {
  static const char16_t* const shapes[] = {u"$1", u"1$", u"$ 1", u"1 $"};
  return MatchShape(CurrencyShape(SubPattern(pattern, false)), shapes, 4);
}

std::optional<uint8_t> NegativeCurrencyFormat(std::u16string_view pattern) {
  static const char16_t* const shapes[] = {u"($1)", u"-$1",  u"$-1",  u"$1-",  u"(1$)",  u"-1$",
                                           u"1-$",  u"1$-",  u"-1 $", u"-$ 1", u"1 $-",  u"$ 1-",
                                           u"$ -1", u"1- $", u"($ 1)", u"(1 $)"};
  // "¤#,##0.00;(¤#,##0.00)" gives "($1)", value 0. "#,##0.00 ¤" has no negative part, so "-" goes
  // before "1 $", giving "-1 $", value 8.
  const std::u16string_view negative = SubPattern(pattern, true);
  // Without a negative subpattern the minus sign goes in front of the
  // positive one.
  const std::u16string shape = negative.empty() ? u"-" + CurrencyShape(SubPattern(pattern, false))
                                                : CurrencyShape(negative);
  return MatchShape(shape, shapes, 16);
}

TLocaleFormats ReadLocaleFormats(const TPlatformLocale& locale) {
  TLocaleFormats formats;
  const TCodePage& page = locale.CodePage();
  // getBaseName drops the keywords, turning "de_DE@collation=phonebook" into "de_DE". Digits and
  // calendar are keywords as well, so they must be set after this step.
  icu::Locale icuLocale(icu::Locale(locale.LocaleId().c_str()).getBaseName());
  UErrorCode status = U_ZERO_ERROR;
  icuLocale.setKeywordValue("numbers", "latn", status);
  icuLocale.setKeywordValue("calendar", "gregorian", status);
  if (U_FAILURE(status)) return formats;

  // Numbers and currency.
  status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(icuLocale, status);
  if (U_SUCCESS(status)) {
    using S = icu::DecimalFormatSymbols;
    formats.CurrencyString = EncodeText(page, View(symbols.getSymbol(S::kCurrencySymbol)));
    // A sign the code page cannot write is shown as the currency's code.
    if (!formats.CurrencyString) {
      formats.CurrencyString = EncodeText(page, View(symbols.getSymbol(S::kIntlCurrencySymbol)));
    }
    formats.ThousandSeparator =
        EncodeChar(page, FromIcu(symbols.getSymbol(S::kGroupingSeparatorSymbol)));
    formats.DecimalSeparator =
        EncodeChar(page, FromIcu(symbols.getSymbol(S::kDecimalSeparatorSymbol)));
  }
  // ICU calls do nothing when handed a failed status, so it is reset before each group; otherwise
  // one failure would also empty the groups that follow.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> currency(
      icu::NumberFormat::createInstance(icuLocale, UNUM_CURRENCY, status));
  if (U_SUCCESS(status) && currency) {
    formats.CurrencyDecimals = currency->getMinimumFractionDigits();
    if (const auto* decimal = dynamic_cast<const icu::DecimalFormat*>(currency.get())) {
      icu::UnicodeString pattern;
      decimal->toPattern(pattern);
      formats.CurrencyFormat = PositiveCurrencyFormat(View(pattern));
      formats.NegCurrFormat = NegativeCurrencyFormat(View(pattern));
    }
  }

  // Dates and times.
  std::unique_ptr<icu::DateFormat> shortDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icuLocale));
  std::unique_ptr<icu::DateFormat> fullDate(
      icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icuLocale));
  std::unique_ptr<icu::DateFormat> shortTime(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale));
  const std::u16string shortPattern = Pattern(shortDate.get());
  if (!shortPattern.empty()) {
    formats.ShortDateFormat = EncodeText(page, ConvertDatePattern(shortPattern, true));
    if (const char16_t separator = PatternSeparator(shortPattern)) {
      formats.DateSeparator = EncodeChar(page, std::u16string(1, separator));
    }
  }
  const std::u16string fullPattern = Pattern(fullDate.get());
  if (!fullPattern.empty()) {
    formats.LongDateFormat = EncodeText(page, ConvertDatePattern(fullPattern, true));
  }
  // The temporary pattern may end with the call, because TClockFacts holds values and no views. An
  // empty pattern gives nullopt and leaves the clock members empty.
  if (const auto clock = ReadClockFacts(Pattern(shortTime.get()))) {
    formats.TwentyFourHourClock = clock->TwentyFourHour;
    formats.HourLeadingZero = clock->LeadingZero;
    if (clock->Separator) formats.TimeSeparator = EncodeChar(page, std::u16string(1, clock->Separator));
  }

  status = U_ZERO_ERROR;
  const icu::DateFormatSymbols names(icuLocale, status);
  if (U_SUCCESS(status)) {
    using D = icu::DateFormatSymbols;
    int32_t count = 0;
    const icu::UnicodeString* amPm = names.getAmPmStrings(count);
    if (count >= 2) {
      formats.TimeAMString = EncodeText(page, View(amPm[0]));
      formats.TimePMString = EncodeText(page, View(amPm[1]));
    }
    // Standalone forms are the names as written alone, which in some languages differ from the
    // form used inside a date. Each call overwrites `count`, so it belongs to the list just
    // fetched.
    const icu::UnicodeString* list = names.getMonths(count, D::STANDALONE, D::ABBREVIATED);
    ReadNames(page, list, count, 0, formats.ShortMonthNames.data(), 12);
    list = names.getMonths(count, D::STANDALONE, D::WIDE);
    ReadNames(page, list, count, 0, formats.LongMonthNames.data(), 12);
    // ICU's weekday lists start with an empty entry; Sunday is 1.
    list = names.getWeekdays(count, D::STANDALONE, D::ABBREVIATED);
    // Starting at entry 1 puts Sunday at index 0 and Saturday, ICU's entry 7, at index 6.
    ReadNames(page, list, count, 1, formats.ShortDayNames.data(), 7);
    list = names.getWeekdays(count, D::STANDALONE, D::WIDE);
    ReadNames(page, list, count, 1, formats.LongDayNames.data(), 7);
  }
  return formats;
}

}  // namespace tessel::locale
