/*
 * Exercises the language layer from its table of rows up to sorted lists and format settings. Most
 * tests walk a table of cases and hand a language and a sort identifier to free functions, with
 * SCOPED_TRACE naming the row that fails. Language 0 means byte order and fixed settings, an
 * identifier from the table means that language's locale, and an identifier outside the table
 * takes a fall-back; the three paths are checked side by side. Texts hold one byte per character
 * in the language's code page, hence the hex escapes. The last settings test is the one that
 * installs new current settings, and it holds a guard while it does so.
 */
#include "engine/support/language.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/support/language_table.h"
#include "platform/framework/format_settings.h"

namespace tessel {
namespace {

constexpr uint16_t ENGLISH = 0x0409;
constexpr uint16_t GERMAN = 0x0407;
constexpr uint16_t FRENCH = 0x040C;
constexpr uint16_t TURKISH = 0x041F;
constexpr uint16_t CASTILIAN = 0x040A;
constexpr uint16_t MODERN_SPANISH = 0x0C0A;
constexpr uint16_t JAPANESE = 0x0411;  // a platform identifier outside the table

TEST(LanguageTableTest, HasTheRowsInListOrderWithPlatformIdentifiers) {
  const auto rows = LanguageRows();
  // Other tests rest on this count: index 99 is the first one out of range, and the loop over
  // sorts runs from 0 to 98.
  ASSERT_EQ(rows.size(), 99u);
  struct TTelling {
    int index;
    const char* name;
    uint16_t id;
  };
  const TTelling telling[] = {
      {0, "ANSI Standard", 0x0000},         {18, "Arabic (Qatar)", 0x4001},
      {28, "English (USA)", 0x0409},        {43, "French (Standard)", 0x040C},
      {48, "German (Standard)", 0x0407},    {52, "German (Liechtenstein)", 0x1407},
      {65, "Portuguese (Standard)", 0x0816}, {66, "Portuguese (Brazilian)", 0x0416},
      {73, "Spanish (Castilian)", 0x040A},  {75, "Spanish (Modern)", 0x0C0A},
      {97, "Ukranian", 0x0422},             {98, "Vietnamese", 0x042A},
  };
  // Each sample goes through the lookups in both directions, so row 48 must give "German
  // (Standard)" and 0x0407 and be found again from either. A row inserted or moved in the table
  // shifts the indexes and fails here.
  for (const TTelling& t : telling) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(GetLanguageNameFromIndex(t.index), t.name);
    EXPECT_EQ(GetLanguageIDFromIndex(t.index), t.id);
    EXPECT_EQ(GetIndexFromLanguageID(t.id), t.index);
    EXPECT_EQ(ConvertLanguageConstantToID(t.name), t.id);
  }
  // The set folds equal names together, so 99 entries left over means no two rows share a name and
  // a lookup by name has one answer.
  std::set<std::string> names;
  for (const auto& row : rows) names.insert(row.Name);
  EXPECT_EQ(names.size(), 99u);
}

TEST(LanguageTableTest, EveryRowHasALocaleAndCodePageTheSystemProvides) {
  // These are Windows code pages with one byte per character, which is what lets comparison and
  // case mapping work on single chars.
  const std::set<uint16_t> ansi = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874};
  for (const auto& row : LanguageRows()) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(ansi.count(row.CodePage));
    EXPECT_TRUE(OSValidLocale(row.ID, SORT_DEFAULT));
    // Language 0 is expected to accept the phone book sort too; any other row accepts it exactly
    // when its PhoneBookOrder flag is set.
    EXPECT_EQ(OSValidLocale(row.ID, SORT_GERMAN_PHONE_BOOK), row.ID == 0 || row.PhoneBookOrder);
    if (row.ID != 0) {
      const locale::TPlatformLocale* platform = LanguageLocale(row.ID, SORT_DEFAULT);
      // Stops the test on null, because the next line dereferences the pointer.
      ASSERT_NE(platform, nullptr);
      EXPECT_EQ(platform->CodePage().Number(), row.CodePage);
    }
  }
  EXPECT_FALSE(OSValidLocale(JAPANESE, SORT_DEFAULT));
  // A sort identifier that stands for no sort is refused even for German, which does offer a
  // second one.
  EXPECT_FALSE(OSValidLocale(GERMAN, 2));
}

TEST(LanguageTableTest, LookupsOfNamesAndSorts) {
  EXPECT_TRUE(IsValidLanguageConstant("english (usa)"));
  EXPECT_EQ(ConvertLanguageConstantToID("GERMAN (SWISS)"), 0x0807);
  EXPECT_FALSE(IsValidLanguageConstant("Klingon"));
  // An unknown name gives 0, which is also the identifier of "ANSI Standard". A caller that must
  // tell the two apart has to ask IsValidLanguageConstant; the same holds for the 0 returned for
  // index 99 below.
  EXPECT_EQ(ConvertLanguageConstantToID("Klingon"), 0);
  EXPECT_FALSE(IsValidLanguageConstant(""));
  EXPECT_EQ(GetIndexFromLanguageID(JAPANESE), -1);
  EXPECT_EQ(GetLanguageIDFromIndex(99), 0);
  EXPECT_EQ(GetLanguageNameFromIndex(-1), "");

  TStringList names;
  GetSortIDs(GetIndexFromLanguageID(0x0807), names);  // German (Swiss)
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "Default Order");
  EXPECT_EQ(names[1], "German Phone Book Order");
  // The same list is passed again and its count drops from 2 to 1, so GetSortIDs replaces the
  // contents rather than adding to them.
  GetSortIDs(GetIndexFromLanguageID(FRENCH), names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "Default Order");
  for (int index = 0; index < 99; ++index) {
    GetSortIDs(index, names);
    // Rows 48 to 52 are the German ones, from "German (Standard)" to "German (Liechtenstein)", and
    // they alone offer two sorts.
    EXPECT_EQ(names.Count(), index >= 48 && index <= 52 ? 2 : 1) << index;
  }

  EXPECT_TRUE(IsValidSortConstant(GERMAN, "german phone book order"));
  EXPECT_EQ(ConvertSortConstantToID(GERMAN, "German Phone Book Order"), SORT_GERMAN_PHONE_BOOK);
  // A sort may be given by its display name or by its SRT_ identifier string; both lead to the
  // same value.
  EXPECT_EQ(ConvertSortConstantToID(GERMAN, "SRT_GERMAN_PHONE_BOOK"), SORT_GERMAN_PHONE_BOOK);
  EXPECT_FALSE(IsValidSortConstant(FRENCH, "German Phone Book Order"));
  EXPECT_TRUE(IsValidSortConstant(0, "Default Order"));
  // Outside the table no sort is valid, not even the default, although OSCompareStrings still
  // takes such a language and compares bytes.
  EXPECT_FALSE(IsValidSortConstant(JAPANESE, "Default Order"));
  EXPECT_EQ(GetSortIDStringFromIndex(0), "SRT_DEFAULT");
  EXPECT_EQ(GetSortIDStringFromIndex(1), "SRT_GERMAN_PHONE_BOOK");
  EXPECT_EQ(GetSortIDStringFromIndex(2), "");
  EXPECT_EQ(GetSortIDFromIndex(1), SORT_GERMAN_PHONE_BOOK);
  EXPECT_EQ(GetIndexFromSortID(1), 1);
  EXPECT_EQ(GetIndexFromSortID(7), -1);
}

TEST(LanguageCompareTest, StringsUnderLanguages) {
  struct TCase {
    uint16_t language, sort;
    const char* left;
    bool caseInsensitive;
    int32_t length;
    const char* right;
    // The exact return value, -1, 0 or 1, not merely its sign.
    int expected;
  };
  // Traced examples: in byte order 'a' (0x61) lies above 'B' (0x42), hence 1. In phone book order
  // "\xC4" "b" reads as "Aeb", above "Ad" and below "Af", while the default order reads it as
  // "Ab", below "Ad". The literals are split there because a hex escape swallows every hex digit
  // that follows, and b is one.
  const TCase cases[] = {
      // Byte order under language 0, dictionary order under a language.
      {0, 0, "a", false, 0, "B", 1},
      {ENGLISH, 0, "a", false, 0, "B", -1},
      // Accents never count under a language; they do under language 0.
      {FRENCH, 0, "\xE9t\xE9", false, 0, "ete", 0},
      {GERMAN, 0, "M\xFCller", false, 0, "Muller", 0},
      {0, 0, "\xE9", false, 0, "e", 1},
      // Case counts unless asked not to.
      {0, 0, "abc", true, 0, "ABC", 0},
      {0, 0, "abc", false, 0, "ABC", 1},
      {0, 0, "\xE9t\xE9", true, 0, "\xC9T\xC9", 0},  // English upper-casing, not ASCII
      {ENGLISH, 0, "abc", false, 0, "ABC", -1},
      {ENGLISH, 0, "abc", true, 0, "ABC", 0},
      {FRENCH, 0, "\xE9t\xE9", true, 0, "ETE", 0},
      // Length 0 ends at the left string's zero; a length compares a prefix.
      {0, 0, "abc", false, 0, "abcd", -1},
      {0, 0, "abcX", false, 3, "abcY", 0},
      {0, 0, "abcX", false, 4, "abcY", -1},
      {ENGLISH, 0, "abcX", false, 3, "abcY", 0},
      {ENGLISH, 0, "abcX", false, 4, "abcY", -1},
      // A side shorter than the length ends at its zero.
      {0, 0, "data", false, 8, "dat", 1},
      {ENGLISH, 0, "data", true, 8, "dat", 1},
      {ENGLISH, 0, "dat", true, 8, "DAT", 0},
      // Punctuation is compared, not ignored.
      {ENGLISH, 0, "co-op", false, 0, "coop", -1},
      // German phone book order reads an umlaut as the vowel and e.
      {GERMAN, SORT_GERMAN_PHONE_BOOK, "\xC4" "b", false, 0, "Ad", 1},
      {GERMAN, SORT_GERMAN_PHONE_BOOK, "\xC4" "b", false, 0, "Af", -1},
      {GERMAN, SORT_DEFAULT, "\xC4" "b", false, 0, "Ad", -1},
      // Castilian is the traditional order, with ch a letter after c.
      {CASTILIAN, 0, "chico", false, 0, "cuna", 1},
      {MODERN_SPANISH, 0, "chico", false, 0, "cuna", -1},
      // Outside the table: byte order; an unoffered sort: the default order.
      {JAPANESE, 0, "a", false, 0, "B", 1},
      {FRENCH, SORT_GERMAN_PHONE_BOOK, "a", false, 0, "B", -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.sort) + ": " + c.left +
                 " vs " + c.right + " length " + std::to_string(c.length));
    EXPECT_EQ(OSCompareStrings(c.language, c.sort, c.left, c.caseInsensitive, c.length, c.right),
              c.expected);
    // Swapping the sides must negate the result, so each row tests two calls: "abc" against "abcd"
    // gives -1, the reverse gives 1. The length is the same in both calls, whichever side is
    // shorter.
    EXPECT_EQ(OSCompareStrings(c.language, c.sort, c.right, c.caseInsensitive, c.length, c.left),
              -c.expected);
  }
}

TEST(LanguageCompareTest, CharactersWithAndWithoutAccents) {
  // Single characters do tell accents apart under a language, unlike whole strings, where the same
  // pair would compare equal. OSCompareCharNoAccent is the variant that drops the accent.
  EXPECT_EQ(OSCompareChar(FRENCH, 0, '\xE9', 'e'), 1);
  EXPECT_EQ(OSCompareCharNoAccent(FRENCH, 0, '\xE9', 'e'), 0);
  EXPECT_EQ(OSCompareCharNoAccent(FRENCH, 0, 'E', 'e'), 1) << "case still counts";
  EXPECT_EQ(OSCompareChar(ENGLISH, 0, 'a', 'B'), -1);
  EXPECT_EQ(OSCompareChar(0, 0, 'a', 'B'), 1);
  // Under language 0 the accent-blind variant still compares bytes, 0xE9 against 0x65.
  EXPECT_EQ(OSCompareCharNoAccent(0, 0, '\xE9', 'e'), 1);
  // Where char is signed, '\x80' is -128 and would sort below '\x7F'; read as unsigned it is 128
  // against 127.
  EXPECT_EQ(OSCompareChar(0, 0, '\x80', '\x7F'), 1) << "bytes compare unsigned";
}

TEST(LanguageCompareTest, CaseMappingUnderLanguages) {
  struct TCase {
    uint16_t language;
    const char* text;
    const char* upper;
    const char* lower;
  };
  // Mapping goes character by character within the code page and keeps the length, so sharp s,
  // which has no one-byte capital there, stays as it is. The Russian row mixes cases on purpose:
  // 0xE0 rises to 0xC0 while 0xC1 is already upper case.
  const TCase cases[] = {
      {0, "abc\xE9", "ABC\xC9", "abc\xE9"},
      {ENGLISH, "i", "I", "i"},
      {TURKISH, "i", "\xDD", "i"},  // capital I with dot, code page 1254
      {TURKISH, "I", "I", "\xFD"},  // dotless i
      {GERMAN, "stra\xDF" "e", "STRA\xDF" "E", "stra\xDF" "e"},
      {0x0419, "\xE0\xC1", "\xC0\xC1", "\xE0\xE1"},  // Russian, code page 1251
      {JAPANESE, "abc", "ABC", "abc"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Both functions change the string in place, so each direction starts from its own copy.
    std::string upper = c.text, lower = c.text;
    OSUpperString(c.language, 0, upper);
    OSLowerString(c.language, 0, lower);
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(lower, c.lower);
  }
  char buffer[] = "abc\0def";
  // Length 0 means up to the first zero, so "def" behind it must stay in lower case. The check
  // below compares 7 bytes explicitly, since a C string comparison would stop at that zero.
  OSUpperBuffer(ENGLISH, 0, buffer, 0);
  EXPECT_EQ(std::string(buffer, 7), std::string("ABC\0def", 7));
  char prefix[] = "abcdef";
  OSUpperBuffer(ENGLISH, 0, prefix, 2);
  EXPECT_STREQ(prefix, "ABcdef");
}

TEST(LanguageStringListTest, KeepsLanguageOrderIgnoringCase) {
  TLanguageStringList list(ENGLISH, 0);
  // Sorting is switched on before the first Add, so each Add finds its place and notices an equal
  // entry as it goes.
  list.SetSorted(true);
  for (const char* s : {"b", "C", "a", "\xC9t\xE9", "B"}) list.Add(s);
  // "B" equals "b" ignoring case and is dropped.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[1], "b");
  EXPECT_EQ(list[2], "C");
  EXPECT_EQ(list[3], "\xC9t\xE9");
  int index = -1;
  // Neither case nor accents count here, so "ETE" finds the accented entry at index 3.
  EXPECT_TRUE(list.Find("ETE", index));
  EXPECT_EQ(index, 3);
  // On a miss, index receives the place where the text would be inserted: "bb" belongs after "b"
  // at 1 and before "C", so 2.
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 2);

  // Under language 0 the upper-cased bytes decide: "ETE" sorts before "É".
  list.Add("ete2");
  // Changing the language sorts the existing entries anew. Under English the accented word came
  // before "ete2"; in upper-cased bytes 'E' is 0x45 and the accented capital 0xC9, so the two
  // change places.
  list.SetLanguage(0, 0);
  EXPECT_EQ(list[3], "ete2");
  EXPECT_EQ(list[4], "\xC9t\xE9");

  TLanguageStringList duplicates(ENGLISH, 0);
  duplicates.SetSorted(true);
  duplicates.SetDuplicates(dupAccept);
  for (const char* s : {"x", "X", "x", "y"}) duplicates.Add(s);
  EXPECT_EQ(duplicates.Count(), 4);
  EXPECT_TRUE(duplicates.Find("x", index));
  EXPECT_EQ(index, 0) << "accepting duplicates, the search goes on to the first equal entry";
  // Entries already accepted stay in the list; only the way Find searches changes. With four
  // entries the midpoint of 0 and 3 is 1, which already matches.
  duplicates.SetDuplicates(dupIgnore);
  EXPECT_TRUE(duplicates.Find("x", index));
  EXPECT_EQ(index, 1) << "otherwise it stops at the first match it meets";
}

TEST(LanguageStringListTest, PartialMatches) {
  TLanguageStringList words(ENGLISH, 0);
  words.SetSorted(true);
  for (const char* s : {"alpha", "data*", "zeta"}) words.Add(s);
  int index = -1;
  // The wildcard sits in the list, not in the text looked for: the entry "data*" matches any text
  // that starts with "data", including "data" itself, but not the shorter "dat".
  EXPECT_TRUE(words.FindUsingPartials("database", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(words.FindUsingPartials("DATA", index));
  EXPECT_FALSE(words.FindUsingPartials("dat", index));
  EXPECT_FALSE(words.Find("database", index)) << "plain Find takes the * literally";

  TLanguageStringList any(0, 0);
  any.SetSorted(true);
  any.Add("*");
  EXPECT_TRUE(any.FindUsingPartials("whatever", index));

  TLanguageStringList list(ENGLISH, 0);
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  for (const char* s : {"apple", "banana", "band", "bandit", "cherry"}) list.Add(s);
  index = 0;
  // Here the text is the prefix and the entries are the longer side. The last argument says how
  // many characters must agree, and index is both the start of the search and its result.
  EXPECT_TRUE(list.FindPartial("BAN", index, 3));
  EXPECT_EQ(index, 1) << "the first entry starting with ban";
  index = 3;
  EXPECT_TRUE(list.FindPartial("band", index, 4));
  EXPECT_EQ(index, 3) << "the search starts at the index passed in";
  index = 0;
  // After a miss, index is the place the text would take: "bo" sorts after "bandit" at 3 and
  // before "cherry" at 4.
  EXPECT_FALSE(list.FindPartial("bo", index, 2));
  EXPECT_EQ(index, 4);
  index = 0;
  EXPECT_FALSE(list.FindPartial("bandits", index, 7)) << "the entry is shorter than the length";
  EXPECT_EQ(index, 4);
}

TEST(LanguageSettingsTest, DefaultsOfLanguageZeroAreFixed) {
  TLanguageSettings s;
  GetDefaultLanguageSettings(0, 0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm AMPM");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss AMPM");
  // The name arrays count from zero: months run from January at 0 to December at 11, days from
  // Sunday at 0 to Saturday at 6.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LanguageSettingsTest, OtherLanguagesReadTheirLocale) {
  TLanguageSettings de;
  GetDefaultLanguageSettings(GERMAN, 0, de);
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DateSeparator, '.');
  // Byte 0x80 is the euro sign in code page 1252.
  EXPECT_EQ(de.CurrencyString, "\x80");
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm") << "24-hour clock with leading zeros";
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(de.LongMonthNames[0], "Januar");

  TLanguageSettings en;
  GetDefaultLanguageSettings(ENGLISH, 0, en);
  EXPECT_EQ(en.CurrencyString, "$");
  EXPECT_EQ(en.DateSeparator, '/');
  EXPECT_EQ(en.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(en.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(en.LongTimeFormat, "h:mm:ss AMPM");

  // Without a locale every member takes its fall-back.
  TLanguageSettings none;
  // These fall-backs are not the values of language 0: the currency string is "$" instead of
  // empty, and the date separator is '/' instead of '-'.
  GetDefaultLanguageSettings(JAPANESE, 0, none);
  EXPECT_EQ(none.CurrencyString, "$");
  EXPECT_EQ(none.DateSeparator, '/');
  EXPECT_EQ(none.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(none.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(none.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(none.LongMonthNames[0], "January");

  // Every language of the table yields a complete record.
  for (const auto& row : LanguageRows()) {
    SCOPED_TRACE(row.Name);
    // A fresh record for each row, so a member left unset cannot pass with the value of the row
    // before.
    TLanguageSettings s;
    GetDefaultLanguageSettings(row.ID, 0, s);
    EXPECT_FALSE(s.ShortDateFormat.empty());
    EXPECT_FALSE(s.LongDateFormat.empty());
    // With equal separators a number such as 1.234 could not be read back unambiguously.
    EXPECT_NE(s.DecimalSeparator, s.ThousandSeparator);
    for (const auto& name : s.LongMonthNames) EXPECT_FALSE(name.empty());
    for (const auto& name : s.ShortDayNames) EXPECT_FALSE(name.empty());
  }
}

TEST(LanguageSettingsTest, SetInstallsAndGetReadsTheCurrentSettings) {
  // Declared first, so it is destroyed last, after the changes made below. Those changes show
  // through the shared FormatSettings(), where other tests could meet them.
  const TLanguageSettingsGuard guard;
  TLanguageSettings previous;
  GetLanguageSettings(previous);
  TLanguageSettings fixed;
  GetDefaultLanguageSettings(0, 0, fixed);
  // Holds only while no earlier test in the same run has left other settings installed.
  EXPECT_EQ(previous.ShortDateFormat, fixed.ShortDateFormat) << "language 0 until changed";

  TLanguageSettings german;
  GetDefaultLanguageSettings(GERMAN, 0, german);
  SetLanguageSettings(german);
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(FormatSettings().LongMonthNames[0], "Januar");
  TLanguageSettings read;
  // Reads the settings back into a new record to show that installing and reading lose nothing of
  // the members compared.
  GetLanguageSettings(read);
  EXPECT_EQ(read.ShortDateFormat, german.ShortDateFormat);
  EXPECT_EQ(read.CurrencyString, german.CurrencyString);
  EXPECT_EQ(read.ShortDayNames, german.ShortDayNames);
  SetLanguageSettings(previous);
  EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
}

}  // namespace
}  // namespace tessel
