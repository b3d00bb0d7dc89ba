/*
 * Checks comparison and case mapping of single-byte text under the rules of an ICU locale.
 * TPlatformLocale::Find pairs a locale id with a code page, and all strings here are bytes of that
 * page. The tests borrow the objects it returns and never free them; equal requests give the same
 * object, which several threads may compare with at once. Comparisons return exactly -1, 0 or 1.
 */
#include "platform/locale/platform_locale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessel::locale {
namespace {

// Throws because the fatal gtest assertions work only in functions returning void. The exception
// ends the calling test before a null locale is used.
const TPlatformLocale& Get(const char* id, uint16_t codePage) {
  const TPlatformLocale* locale = TPlatformLocale::Find(id, codePage);
  if (!locale) throw std::runtime_error(std::string("no locale ") + id);
  return *locale;
}

int Compare(const TPlatformLocale& locale, TCollationStrength strength, const std::string& a,
            const std::string& b) {
  return locale.Compare(strength, a.data(), a.size(), b.data(), b.size());
}

// ICU itself falls back to a parent or root locale for unknown ids, so Find has to notice that and
// return null. The same goes for a collation the language does not have.
TEST(PlatformLocaleTest, FindRejectsWhatIcuCannotProvide) {
  EXPECT_NE(TPlatformLocale::Find("de_DE", 1252), nullptr);
  EXPECT_EQ(TPlatformLocale::Find("de_DE", 1252), TPlatformLocale::Find("de_DE", 1252));
  EXPECT_NE(TPlatformLocale::Find("de_DE@collation=phonebook", 1252), nullptr);
  EXPECT_EQ(TPlatformLocale::Find("xx_YY", 1252), nullptr) << "no locale data";
  EXPECT_EQ(TPlatformLocale::Find("en_US@collation=phonebook", 1252), nullptr)
      << "English has no phone book order";
  EXPECT_EQ(TPlatformLocale::Find("en_US", 9999), nullptr) << "no such code page";
  EXPECT_EQ(TPlatformLocale::Find("", 1252), nullptr);
}

// Each row gives the result at three strengths. Ignoring accents still tells case apart, so
// "\xC9T\xC9" against "ete" stays 1 until case is ignored as well. If hyphens and apostrophes were
// skipped, "co-op" and "coop" would compare equal.
TEST(PlatformLocaleTest, StrengthsDecideWhatCounts) {
  const TPlatformLocale& french = Get("fr_FR", 1252);
  struct TCase {
    const char* left;
    const char* right;
    int full, noAccent, noAccentNoCase;
  };
  const TCase cases[] = {
      {"a", "B", -1, -1, -1},
      {"\xE9t\xE9", "ete", 1, 0, 0},    // accents
      {"abc", "ABC", -1, -1, 0},        // case: lower before upper
      {"\xC9T\xC9", "ete", 1, 1, 0},    // accents and case
      {"co-op", "coop", -1, -1, -1},    // punctuation is never ignored
      {"l'eau", "leau", -1, -1, -1},
      {"", "a", -1, -1, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " / " + c.right);
    EXPECT_EQ(Compare(french, csFull, c.left, c.right), c.full);
    EXPECT_EQ(Compare(french, csIgnoreAccents, c.left, c.right), c.noAccent);
    EXPECT_EQ(Compare(french, csIgnoreAccentsAndCase, c.left, c.right), c.noAccentNoCase);
    // Swapping the operands must flip the sign, or sorting with this order would be undefined.
    EXPECT_EQ(Compare(french, csFull, c.right, c.left), -c.full) << "antisymmetric";
  }
  EXPECT_EQ(french.CompareChar(csFull, 0xE9, 'e'), 1);
  EXPECT_EQ(french.CompareChar(csIgnoreAccents, 0xE9, 'e'), 0);
  EXPECT_EQ(french.CompareChar(csIgnoreAccents, 'E', 'e'), 1);
}

TEST(PlatformLocaleTest, PhoneBookOrderSortsUmlautsAsVowelAndE) {
  const TPlatformLocale& standard = Get("de_DE", 1252);
  const TPlatformLocale& phoneBook = Get("de_DE@collation=phonebook", 1252);
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  const std::string umlaut = "\xC4" "b";  // Äb
  // The phone book treats the umlaut as Ae, which puts "Aeb" between "Ad" and "Af". The standard
  // order sees an accented A, so the same word sorts as "Ab" before "Ad".
  EXPECT_EQ(Compare(phoneBook, csIgnoreAccents, umlaut, "Ad"), 1);
  EXPECT_EQ(Compare(phoneBook, csIgnoreAccents, umlaut, "Af"), -1);
  EXPECT_EQ(Compare(phoneBook, csIgnoreAccentsAndCase, "M\xFCller", "Mueller"), 0);
  EXPECT_EQ(Compare(standard, csIgnoreAccents, umlaut, "Ad"), -1);
  EXPECT_EQ(Compare(standard, csIgnoreAccents, "M\xFCller", "Muller"), 0);
}

// Upper and Lower work in place and keep one byte per character. A letter whose counterpart would
// need two, such as sharp s, stays as it is.
TEST(PlatformLocaleTest, CaseMappingFollowsTheLocaleAndKeepsTheLength) {
  const TPlatformLocale& english = Get("en_US", 1252);
  const TPlatformLocale& turkish = Get("tr_TR", 1254);
  struct TCase {
    const TPlatformLocale* locale;
    const char* text;
    const char* upper;
    const char* lower;
  };
  const TCase cases[] = {
      {&english, "abc xyz", "ABC XYZ", "abc xyz"},
      {&english, "i", "I", "i"},
      {&turkish, "i", "\xDD", "i"},        // i -> capital I with dot
      {&turkish, "I", "I", "\xFD"},        // I -> dotless i
      {&english, "\xE9\xFF", "\xC9\x9F", "\xE9\xFF"},  // é ÿ -> É Ÿ
      {&english, "\xDF", "\xDF", "\xDF"},  // sharp s would become two letters
      {&english, "1-2_3", "1-2_3", "1-2_3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each mapping gets its own copy because it overwrites the buffer.
    std::string upper = c.text, lower = c.text;
    c.locale->Upper(upper.data(), upper.size());
    c.locale->Lower(lower.data(), lower.size());
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(lower, c.lower);
  }
}

TEST(PlatformLocaleTest, ConcurrentComparisonsAgree) {
  const TPlatformLocale& german = Get("de_DE", 1252);
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string a = "Stra\xDF" "e" + std::to_string(i);
        const std::string b = "Strasse" + std::to_string(i);
        if (Compare(german, csIgnoreAccentsAndCase, a, b) != 0) ++failures[t];
        // The differing first letters decide, so the result must be -1 whatever follows.
        if (Compare(german, csIgnoreAccents, "a" + a, "b" + b) != -1) ++failures[t];
      }
    });
  }
  // The counters may be read only after all threads have ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tessel::locale
