/*
 * Checks how locale patterns written in ICU's notation become the engine's date pictures, clock
 * flags, separators and numbered currency layouts. The first three tests feed literal patterns to
 * the single converters and need no locale. The last two find real locales and let
 * ReadLocaleFormats fill a whole TLocaleFormats, so they also depend on the installed ICU data.
 * Its strings are bytes of the code page given to Find.
 */
#include "platform/locale/locale_formats.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::locale {
namespace {

// Writes each non-ASCII unit as '#', so a directional mark left in a picture shows up as a
// mismatch instead of vanishing.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (const char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '#');
  return out;
}

// Weekday letters E and c become d, and the standalone month L becomes M. A single y always widens
// to yyyy in these rows, but yy does so only when fourDigitYears is set. Quoted words keep their
// quotes.
TEST(LocaleFormatsTest, DatePatternsBecomeEnginePictures) {
  struct TCase {
    const char16_t* pattern;
    bool fourDigitYears;
    const char* picture;
  };
  const TCase cases[] = {
      {u"M/d/yy", true, "M/d/yyyy"},
      {u"M/d/yy", false, "M/d/yy"},
      {u"dd.MM.y", true, "dd.MM.yyyy"},
      {u"EEEE, MMMM d, y", true, "dddd, MMMM d, yyyy"},
      {u"EEE d LLL y", true, "ddd d MMM yyyy"},
      {u"d 'de' MMMM 'de' y", true, "d 'de' MMMM 'de' yyyy"},
      {u"d MMMM G y", true, "d MMMM yyyy"},           // the era is dropped
      {u"d\u200F/M\u200F/y", true, "d/M/yyyy"},      // directional marks go
      {u"y. MM. dd.", true, "yyyy. MM. dd."},
      {u"cccc d. MMMM y", true, "dddd d. MMMM yyyy"},
      {u"h 'o''clock'", true, "'oclock'"},            // no hour in a date picture
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(Narrow(ConvertDatePattern(c.pattern, c.fourDigitYears)), c.picture);
  }
  EXPECT_EQ(PatternSeparator(u"dd.MM.yy"), u'.');
  EXPECT_EQ(PatternSeparator(u"d\u200F/M\u200F/y"), u'/');
  // The blank after the point is not taken as part of the separator.
  EXPECT_EQ(PatternSeparator(u"y. MM. dd."), u'.');
  // Only blanks and quoted text stand around the fields, which gives 0 for no separator.
  EXPECT_EQ(PatternSeparator(u"'le' d MMMM y"), 0);
}

TEST(LocaleFormatsTest, ClockFactsOfTimePatterns) {
  struct TCase {
    const char16_t* pattern;
    bool twentyFour, leadingZero;
    char16_t separator;
  };
  // Letters inside quotes must not count as fields, since k is itself an hour letter in ICU
  // patterns. The point after 'kl' is no separator either, because it stands before the hour. K,
  // the hour from 0 to 11, means a twelve-hour clock.
  const TCase cases[] = {
      {u"h:mm a", false, false, u':'},
      {u"HH:mm", true, true, u':'},
      {u"H.mm", true, false, u'.'},
      {u"a hh:mm", false, true, u':'},
      {u"'kl'. HH:mm", true, true, u':'},
      {u"K:mm a", false, false, u':'},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.pattern));
    const auto facts = ReadClockFacts(c.pattern);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->TwentyFourHour, c.twentyFour);
    EXPECT_EQ(facts->LeadingZero, c.leadingZero);
    EXPECT_EQ(facts->Separator, c.separator);
  }
  // A pattern without an hour gives no facts at all, not a default clock.
  EXPECT_FALSE(ReadClockFacts(u"mm:ss").has_value());
}

// Positive layouts are 0 "$1", 1 "1$", 2 "$ 1" and 3 "1 $". A pattern without a part after the
// semicolon gets a leading minus, so 0 pairs with 1 "-$1" and 3 with 8 "-1 $". An explicit
// negative part decides for itself: a minus right after the sign gives 2 "$-1", one after a blank
// gives 12 "$ -1". No-break spaces count as blanks.
TEST(LocaleFormatsTest, CurrencyPatternShapes) {
  struct TCase {
    const char16_t* pattern;
    int positive, negative;
  };
  const TCase cases[] = {
      {u"\u00A4#,##0.00", 0, 1},
      {u"#,##0.00\u00A0\u00A4", 3, 8},
      {u"\u00A4 #,##0.00;\u00A4 -#,##0.00", 2, 12},
      {u"\u00A4 #,##0.00;\u00A4-#,##0.00", 2, 2},
      {u"\u00A4#,##0.00;(\u00A4#,##0.00)", 0, 0},
      {u"\u200F#,##0.00\u00A0\u00A4;\u200F-#,##0.00\u00A0\u00A4", 3, 8},
      {u"#,##0.00\u00A4", 1, 5},
      {u"#,##0.00 \u00A4;(#,##0.00 \u00A4)", 3, 15},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Narrow(c.pattern));
    EXPECT_EQ(PositiveCurrencyFormat(c.pattern), c.positive);
    EXPECT_EQ(NegativeCurrencyFormat(c.pattern), c.negative);
  }
  EXPECT_FALSE(PositiveCurrencyFormat(u"#,##0.00").has_value()) << "no currency sign";
}

TEST(LocaleFormatsTest, ReadsGermanFrenchAndEnglishFormats) {
  const TPlatformLocale* german = TPlatformLocale::Find("de_DE@collation=phonebook", 1252);
  const TPlatformLocale* french = TPlatformLocale::Find("fr_FR", 1252);
  const TPlatformLocale* english = TPlatformLocale::Find("en_US", 1252);
  ASSERT_TRUE(german && french && english);

  const TLocaleFormats de = ReadLocaleFormats(*german);
  EXPECT_EQ(de.CurrencyString, "\x80");  // the euro sign of code page 1252
  EXPECT_EQ(de.CurrencyFormat, 3);
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.TwentyFourHourClock, true);
  EXPECT_EQ(de.HourLeadingZero, true);
  // Month names count from zero, so index 2 is March, and the umlaut is its single byte in code
  // page 1252.
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  // Day names start with Sunday at index 0; the French check below finds Monday at 1.
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");

  const TLocaleFormats fr = ReadLocaleFormats(*french);
  EXPECT_EQ(fr.ThousandSeparator, '\xA0') << "a narrow no-break space becomes a no-break space";
  EXPECT_EQ(fr.LongDayNames[1], "lundi");

  const TLocaleFormats en = ReadLocaleFormats(*english);
  EXPECT_EQ(en.CurrencyString, "$");
  EXPECT_EQ(en.NegCurrFormat, 1);
  EXPECT_EQ(en.CurrencyDecimals, 2);
  EXPECT_EQ(en.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(en.LongDateFormat, "dddd, MMMM d, yyyy");
  EXPECT_EQ(en.TwentyFourHourClock, false);
  EXPECT_EQ(en.HourLeadingZero, false);
  EXPECT_EQ(en.TimeAMString, "AM");
  EXPECT_EQ(en.ShortMonthNames[0], "Jan");
}

// A symbol without a byte must not end up as the question mark that Encode writes. The currency
// falls back to its three-letter code, the decimal separator to a point.
TEST(LocaleFormatsTest, SymbolsTheCodePageCannotWriteAreLeftOutOrReplaced) {
  const TPlatformLocale* russian = TPlatformLocale::Find("ru_RU", 1251);
  const TPlatformLocale* saudi = TPlatformLocale::Find("ar_SA", 1256);
  ASSERT_TRUE(russian && saudi);
  const TLocaleFormats ru = ReadLocaleFormats(*russian);
  EXPECT_EQ(ru.CurrencyString, "RUB") << "the rouble sign has no byte in code page 1251";
  EXPECT_EQ(ru.DecimalSeparator, ',');
  const TLocaleFormats ar = ReadLocaleFormats(*saudi);
  EXPECT_EQ(ar.DecimalSeparator, '.') << "Latin digits, so the Latin decimal point";
  EXPECT_EQ(ar.DateSeparator, '/');
  // Only the presence is checked, as the text itself would be Arabic bytes.
  EXPECT_TRUE(ar.TimeAMString.has_value());
}

}  // namespace
}  // namespace tessel::locale
