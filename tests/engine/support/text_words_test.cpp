// Word splitting, the entry key of a word, the default parameters and the
// record-level TEXTSEARCH and TEXTOCCURS.
#include "engine/support/text_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/support/key_compare.h"
#include "engine/support/language.h"

namespace tessel {
namespace {

constexpr uint16_t FRENCH = 0x040C;

using TWordCounts = std::vector<std::pair<std::string, uint16_t>>;

TWordCounts Words(std::string_view text, bool wildcard, uint16_t language = 0) {
  TTextWordList list(language, 0);
  BuildWordList(text.data(), static_cast<int32_t>(text.size()), list, wildcard, true,
                GetDefaultTextIndexIncludeChars(), GetDefaultTextIndexSpaceChars());
  TWordCounts out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Word(i), list.Occurrences(i));
  return out;
}

TTextIndexParams DefaultParams(uint16_t language = 0) {
  TTextIndexParams params;
  params.SetLanguage(language, 0);
  params.SetDefaults();
  return params;
}

TEST(TextWords, SplitsTextsIntoCountedWords) {
  const std::string run75(75, 'x');
  struct TCase {
    std::string text;
    bool wildcard;
    TWordCounts expected;
  };
  const TCase cases[] = {
      // One word whatever its case, in the form first seen.
      {"The cat, the CAT.", false, {{"cat", 2}, {"The", 2}}},
      // Characters in neither set vanish from inside a word.
      {"don't (say) \"so\"", false, {{"dont", 1}, {"say", 1}, {"so", 1}}},
      {"e-mail", false, {{"e", 1}, {"mail", 1}}},
      // "*" is a space character in record text, a word character in searches.
      {"a*b", false, {{"a", 1}, {"b", 1}}},
      {"a*b data*", true, {{"a*b", 1}, {"data*", 1}}},
      // A long run keeps its first 60 characters and does not start a new word.
      {run75 + " y", false, {{std::string(60, 'x'), 1}, {"y", 1}}},
      // Code 0 never joins a word (memo data may hold it).
      {std::string("ab\0cd", 5), false, {{"abcd", 1}}},
      // Digits, underscore and codes 128-254 are word characters; 255 is not.
      {"x_1 \xE9t\xE9\xFF", false, {{"x_1", 1}, {"\xE9t\xE9", 1}}},
      {" \t\r\n.,;", false, {}},
      {"", false, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Words(c.text, c.wildcard), c.expected) << "text: " << c.text;
  }
}

TEST(TextWords, CountStopsAt65535) {
  std::string text;
  for (int i = 0; i < 70000; ++i) text += "go ";
  EXPECT_EQ(Words(text, false), (TWordCounts{{"go", 65535}}));
}

TEST(TextWords, LanguageDecidesWhichWordsAreOne) {
  // Under a locale accents are ignored, so both spellings are one word;
  // byte order keeps them apart.
  EXPECT_EQ(Words("caf\xE9 CAFE", false, FRENCH), (TWordCounts{{"caf\xE9", 2}}));
  EXPECT_EQ(Words("caf\xE9 CAFE", false, 0), (TWordCounts{{"CAFE", 1}, {"caf\xE9", 1}}));

  // Their keys compare equal in the text index under the locale.
  uint8_t left[TEXT_KEY_SIZE];
  uint8_t right[TEXT_KEY_SIZE];
  BuildTextKey(1, "caf\xE9", 9, FRENCH, 0, left);
  BuildTextKey(1, "cafe", 9, FRENCH, 0, right);
  TKeyCompareInfo info;
  info.IndexSlot = SYS_TEXT_INDEX_SLOT;
  info.Language = FRENCH;
  EXPECT_EQ(CompareKeys(info, left, right, TEXT_KEY_SIZE), 0);
  info.Language = 0;
  EXPECT_NE(CompareKeys(info, left, right, TEXT_KEY_SIZE), 0);
}

TEST(TextWords, TextKeyLayout) {
  uint8_t key[TEXT_KEY_SIZE];
  BuildTextKey(0x0102, "Data", 7, 0, 0, key);
  uint8_t expected[TEXT_KEY_SIZE] = {1, 0x01, 0x02, 'D', 'A', 'T', 'A'};
  expected[64] = 0x80;
  expected[67] = 7;
  EXPECT_EQ(0, std::memcmp(key, expected, TEXT_KEY_SIZE));

  // Upper-cased under the language; at most 60 characters, so byte 63 stays 0.
  BuildTextKey(1, "\xE9t\xE9" + std::string(70, 'q'), -1, FRENCH, 0, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 3), 5), "\xC9T\xC9QQ");
  EXPECT_EQ(key[62], 'Q');
  EXPECT_EQ(key[63], 0);
  EXPECT_EQ(key[64], 0x7F);  // -1 in the order-preserving form
}

// The splitter for keys gives, for each distinct word of the word list
// that is not a stop word, the word exactly as its entry key holds it.
TEST(TextWords, KeyWordsAgreeWithTheWordListAndTheKeys) {
  auto viaList = [](const TTextIndexParams& params, const std::string& text) {
    TTextWordList list;
    CreateWordsList(params, text.data(), static_cast<int32_t>(text.size()), false, list);
    std::vector<std::string> out;
    for (const std::string& w : list.Words()) {
      if (params.IsStopWord(w)) continue;
      uint8_t key[TEXT_KEY_SIZE];
      BuildTextKey(1, w, 0, params.Language(), params.SortID(), key);
      out.emplace_back(reinterpret_cast<const char*>(key + TEXT_KEY_WORD_OFFSET));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto viaSplitter = [](TTextKeyWords& words, const std::string& text) {
    std::vector<std::string> out;
    for (std::string_view w : words.Split(text.data(), static_cast<int32_t>(text.size()))) {
      out.emplace_back(w);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Every byte as a word of its own: the case mapping of each code and which
  // codes are one word.
  std::string everyCode;
  for (int c = 1; c < 256; ++c) {
    if (c == ' ') continue;
    everyCode += static_cast<char>(c);
    everyCode += ' ';
  }
  TTextIndexParams allJoin;
  allJoin.SpaceChars.Include(' ');
  for (int c = 1; c < 256; ++c) {
    if (c != ' ') allJoin.IncludeChars.Include(static_cast<uint8_t>(c));
  }
  allJoin.SetStopWords({"q", "\xe9"});
  const TTextIndexParams defaults = DefaultParams();
  // More distinct words than the lookup starts with.
  std::string many;
  for (int round = 0; round < 2; ++round) {
    for (int w = 0; w < 5000; ++w) many += (w % 3 ? "w" : "W") + std::to_string(w * 7919 % 5000) + " ";
  }
  const std::string texts[] = {
      many,
      "The cat, the CAT. And THE dog's e-mail",
      std::string(75, 'x') + " y " + std::string(61, 'X'),
      std::string("ab\0cd caf\xE9 CAF\xC9 caf\xe9 CAFE", 25),
      "x_1 \xE9t\xE9\xFF a*b",
      " \t\r\n.,;",
      "",
  };
  TTextKeyWords words;
  ASSERT_TRUE(words.Prepare(defaults));
  for (const std::string& text : texts) {
    EXPECT_EQ(viaSplitter(words, text), viaList(defaults, text)) << "text: " << text;
  }
  ASSERT_TRUE(words.Prepare(allJoin));
  EXPECT_EQ(viaSplitter(words, everyCode), viaList(allJoin, everyCode));
  EXPECT_EQ(viaSplitter(words, everyCode).size(), viaList(allJoin, everyCode).size());

  // A collation decides which spellings are one word: the word list it is.
  EXPECT_FALSE(words.Prepare(DefaultParams(FRENCH)));
  EXPECT_FALSE(words.Prepared());
}

TEST(TextWords, DefaultParameters) {
  const TTextIndexParams params = DefaultParams();
  EXPECT_EQ(params.StopWords().Count(), 22);
  EXPECT_TRUE(params.IsStopWord("which"));
  EXPECT_FALSE(params.IsStopWord("cat"));

  std::string space;
  for (int c = 1; c <= 32; ++c) space.push_back(static_cast<char>(c));
  space += "*+,-./:;<=>\\`";
  EXPECT_EQ(CharSetToString(params.SpaceChars), space);

  std::string include = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  for (int c = 128; c <= 254; ++c) include.push_back(static_cast<char>(c));
  EXPECT_EQ(CharSetToString(params.IncludeChars), include);

  EXPECT_EQ(StringToCharSet(space), params.SpaceChars);
  EXPECT_FALSE(params.SpaceChars.Contains(0));
  EXPECT_FALSE(params.IncludeChars.Contains(255));
  // Code 0 is a member StringToCharSet can set but CharSetToString never lists.
  EXPECT_TRUE(StringToCharSet(std::string(1, '\0')).Contains(0));
  EXPECT_EQ(CharSetToString(StringToCharSet(std::string(1, '\0'))), "");
}

TEST(TextWords, RecordLevelSearchAndOccurs) {
  const TTextIndexParams params = DefaultParams();
  struct TCase {
    const char* search;
    const char* column;
    bool found;
    int32_t occurs;
  };
  const TCase cases[] = {
      {"data*", "The database", true, 1},
      {"data*", "DATA", true, 1},
      {"data*", "dat", false, 0},
      {"cat dog", "a cat", false, 1},
      {"cat dog", "dog, cat, CAT", true, 3},
      // Stop words are ignored by both; a prefix is never a stop word.
      {"the", "nothing here", true, 0},
      {"the", "the the", true, 0},
      {"the*", "the these", true, 2},
      {"", "anything", true, 0},
      // A lone "*" needs some word; each search word counts its matches.
      {"*", "", false, 0},
      {"*", "x y y", true, 3},
      {"ca* cat", "cat car", true, 3},
      // Inside a search word the wildcard is a character.
      {"a*b", "a b", false, 0},
  };
  for (const TCase& c : cases) {
    const auto sl = static_cast<int32_t>(std::strlen(c.search));
    const auto cl = static_cast<int32_t>(std::strlen(c.column));
    EXPECT_EQ(TextSearch(params, c.search, sl, c.column, cl), c.found)
        << c.search << " IN " << c.column;
    EXPECT_EQ(TextOccurs(params, c.search, sl, c.column, cl), c.occurs)
        << c.search << " IN " << c.column;
  }
}

TEST(TextWords, SearchTermsForTheIndex) {
  const TTextIndexParams params = DefaultParams();
  const std::string search = "data* the Cat";
  const auto terms =
      BuildTextSearchTerms(params, 2, search.data(), static_cast<int32_t>(search.size()));
  ASSERT_EQ(terms.size(), 2u);

  uint8_t expected[TEXT_KEY_SIZE] = {1, 0, 2, 'C', 'A', 'T'};
  EXPECT_FALSE(terms[0].Prefix);
  EXPECT_EQ(0, std::memcmp(terms[0].Key.data(), expected, TEXT_KEY_SIZE));

  uint8_t prefix[TEXT_KEY_SIZE] = {1, 0, 2, 'D', 'A', 'T', 'A'};
  EXPECT_TRUE(terms[1].Prefix);
  EXPECT_EQ(terms[1].PrefixLength, 4u);
  EXPECT_EQ(0, std::memcmp(terms[1].Key.data(), prefix, TEXT_KEY_SIZE));

  const std::string stopOnly = "the, a, THIS";
  EXPECT_TRUE(
      BuildTextSearchTerms(params, 2, stopOnly.data(), static_cast<int32_t>(stopOnly.size()))
          .empty());
}

TEST(TextWords, StopWordsFollowTheLanguage) {
  TTextIndexParams params;
  params.SetStopWords({"caf\xE9", "CAFE", "le"});
  EXPECT_EQ(params.StopWords().Count(), 3);
  // Under a locale that ignores accents the two spellings become one.
  params.SetLanguage(FRENCH, 0);
  EXPECT_EQ(params.StopWords().Count(), 2);
  EXPECT_TRUE(params.IsStopWord("Cafe"));
  // Stop words are kept to 255 characters.
  params.SetStopWords({std::string(300, 'z')});
  EXPECT_EQ(params.StopWords()[0].size(), TEXT_STOP_WORD_MAX);
}

}  // namespace
}  // namespace tessel
