// Words of texts for the full-text index: character sets, word lists,
// splitting a text into words, the 68-byte entry key of a word, the
// table's text-index parameters and the record-level TEXTSEARCH and
// TEXTOCCURS.
//
// Splitting (BuildWordList). A text is read byte by byte. A space
// character ends the current word; an include character joins it while the
// word has fewer than TEXT_WORD_MAX (60) characters; any other character is
// dropped without ending the word, so "don't" gives "dont" while "e-mail"
// gives "e" and "mail". With wildcards allowed (search texts) "*" always
// joins the word, even when it is a space character. Code 0 never joins a
// word: keys and comparisons treat it as the end of a word.
//
// Word lists are sorted under the table's language and sort order ignoring
// case (OSCompareStrings), so "Data" and "DATA" are one word, kept in the
// form first seen, with an occurrence count that stops at 65535.
//
// Entry key of a word (BuildTextKey): 68 bytes, see TEXT_KEY_SIZE in
// key_compare.h. The word is upper-cased in the key under the table's
// language, so every spelling of one word gives one key.
//
// Threads: word lists and parameter objects belong to one thread at a
// time; the functions touch only what they are given (and the language
// layer, which has its own locks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/support/key_compare.h"
#include "engine/support/language.h"

namespace tessel {

class TExpToken;

// Most characters of a word; the rest of a longer run is dropped.
inline constexpr size_t TEXT_WORD_MAX = 60;
// Most characters of a stop word kept in the parameters.
inline constexpr size_t TEXT_STOP_WORD_MAX = 255;
// Highest occurrence count of a word in a word list.
inline constexpr uint16_t TEXT_WORD_COUNT_MAX = 65535;
// The wildcard of search texts: a word ending in it is a prefix.
inline constexpr char TEXT_WILDCARD = '*';

// A set of the 256 character codes, stored as 32 bytes: code c is bit
// (c mod 8) of byte (c div 8).
#pragma pack(push, 1)
struct TCharSet {
  std::array<uint8_t, 32> Bits{};

  bool Contains(uint8_t c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
  void Include(uint8_t c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7))); }
  void Exclude(uint8_t c) {
    Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] & ~(1u << (c & 7)));
  }
  // Includes every code from `first` to `last`.
  void IncludeRange(uint8_t first, uint8_t last) {
    for (int c = first; c <= last; ++c) Include(static_cast<uint8_t>(c));
  }
  bool Empty() const {
    for (uint8_t b : Bits) {
      if (b != 0) return false;
    }
    return true;
  }
  bool operator==(const TCharSet&) const = default;
};
#pragma pack(pop)

inline constexpr size_t CHAR_SET_SIZE = 32;
static_assert(sizeof(TCharSet) == CHAR_SET_SIZE);
static_assert(std::is_trivially_copyable_v<TCharSet>);

// Character classes of the default sets. IsAlpha: A-Z, "_", a-z and codes
// 128-254; IsNumeric: 0-9; IsSpace: codes 1-32 and the characters
// * + , - . / : ; < = > (codes 42-47, 58-62), the backslash (92) and the
// grave accent (96).
bool IsAlpha(uint8_t c);
bool IsNumeric(uint8_t c);
bool IsAlphaNumeric(uint8_t c);
bool IsSpace(uint8_t c);

// Codes 1-32 plus every code from 33 to 255 for which IsSpace holds.
TCharSet GetDefaultTextIndexSpaceChars();
// Every code from 33 to 255 for which IsAlphaNumeric holds.
TCharSet GetDefaultTextIndexIncludeChars();

// The members of `set` as a text, one character per member in ascending
// code order, codes 1 to 255 (code 0 is never listed): at most 255
// characters.
std::string CharSetToString(const TCharSet& set);
// The set of the characters of `text` (every byte, code 0 included).
TCharSet StringToCharSet(std::string_view text);

// A list of distinct words with their occurrence counts, sorted under a
// language and sort order ignoring case.
class TTextWordList {
 public:
  explicit TTextWordList(uint16_t language = 0, uint16_t sort = 0)
      : language_(language), sortID_(sort) {}

  uint16_t Language() const { return language_; }
  uint16_t SortID() const { return sortID_; }
  // Changes the comparison; the list is emptied (its order would no
  // longer hold).
  void SetLanguage(uint16_t language, uint16_t sort);

  int Count() const { return static_cast<int>(words_.size()); }
  bool Empty() const { return words_.empty(); }
  const std::string& Word(int index) const { return words_.at(static_cast<size_t>(index)); }
  uint16_t Occurrences(int index) const { return counts_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Words() const { return words_; }
  void Clear();

  // Binary search: true when an equal word is in the list; `index` becomes
  // where it is or would be inserted.
  bool Find(std::string_view word, int& index) const;
  // Enters a word: a word already present gets its count raised by one
  // (up to 65535) when `counting` is set; a new word is inserted in order
  // with count 1. Returns the word's index.
  int Enter(std::string_view word, bool counting = true);
  // Removes the word at `index`.
  void Delete(int index);
  // Appends a word with its count. REQUIRES: the word sorts after every
  // word in the list (a list built from words sorted beforehand).
  void AppendSorted(std::string_view word, uint16_t count);

 private:
  bool FindString(const std::string& word, int& index) const;

  uint16_t language_;
  uint16_t sortID_;
  std::vector<std::string> words_;
  std::vector<uint16_t> counts_;
};

// Fills `list` with the words of the first `length` bytes of `text` (the
// list is emptied first and keeps its language). A word is entered when a
// space character ends it and at the end of the text; `counting` makes
// repeated words count their occurrences (see TTextWordList::Enter). A
// negative length counts as 0. Raises nothing.
void BuildWordList(const char* text, int32_t length, TTextWordList& list, bool allowWildcard,
                   bool counting, const TCharSet& includeChars, const TCharSet& spaceChars);

// Writes the 68-byte entry key of `word` in field `fieldNumber` into
// `key`: zeros; byte 0 = 1; the field number (FlipWordBits) at 1-2; at most
// the first 60 characters of the word (up to a code 0) at 3, upper-cased in
// place under (`language`, `sort`); the record identifier (FlipIntegerBits)
// at 64-67. Raises only the language layer's errors.
void BuildTextKey(uint16_t fieldNumber, std::string_view word, int32_t recordID,
                  uint16_t language, uint16_t sort, uint8_t* key);

// The text-index parameters of a table.
//
// StopWords is sorted under the table's language ignoring case and ignores
// duplicates; a word of a word list is a stop word when the list holds it.
class TTextIndexParams {
 public:
  // No stop words, both sets empty, language 0 (what a remote cursor on an
  // old server has).
  TTextIndexParams();

  uint16_t Language() const { return stopWords_.Language(); }
  uint16_t SortID() const { return stopWords_.SortID(); }
  // Changes the comparison of the stop words; they are sorted again, and
  // words that became equal under the new comparison are kept once.
  void SetLanguage(uint16_t language, uint16_t sort);

  const TLanguageStringList& StopWords() const { return stopWords_; }
  // Replaces the stop words by the words of `words` (each cut to 255
  // characters; duplicates under the comparison dropped).
  void SetStopWords(const std::vector<std::string>& words);
  // Adds one stop word (cut to 255 characters; ignored when present).
  void AddStopWord(std::string_view word);
  void ClearStopWords() { stopWords_.Clear(); }
  bool IsStopWord(const std::string& word) const;

  TCharSet SpaceChars;
  TCharSet IncludeChars;

  // The defaults: the 22 default stop words and the two default sets; the
  // language stays.
  void SetDefaults();
  // Empties both sets and the stop words; the language stays.
  void Clear();

 private:
  TLanguageStringList stopWords_;
};

// Splitting for entry keys where a language compares words as their
// upper-cased bytes (language 0 and languages without a locale): two
// spellings are one word exactly when their upper-cased bytes are equal,
// so the words need no sorting under a collation to be told apart. Each
// byte's class (space, joining, dropped) and upper-case form come from two
// tables built once from the parameters, and the stop words are looked up
// by their upper-cased bytes in a hash set.
class TTextKeyWords {
 public:
  // Takes the sets and stop words of `params`; false (and nothing to split
  // with) when the language compares through a collation.
  bool Prepare(const TTextIndexParams& params);
  bool Prepared() const { return prepared_; }
  void Reset() { prepared_ = false; }
  // The distinct words of text[0, length) that are not stop words, as
  // BuildWordList splits them, each upper-cased as BuildTextKey writes it,
  // in the order first met. Valid until the next call.
  const std::vector<std::string_view>& Split(const char* text, int32_t length);
  // HashTextWord of each word of the last Split, in the same order.
  const std::vector<uint32_t>& Hashes() const { return hashes_; }

 private:
  bool IsStopWord(std::string_view upper, uint32_t hash) const;
  bool prepared_ = false;
  std::array<uint8_t, 256> class_{};  // 0 ends a word, 1 is dropped, 2 joins
  std::array<uint8_t, 256> upper_{};
  std::vector<std::string> stopWords_;       // upper-cased
  std::vector<uint32_t> stopSlots_;          // 1 + index into stopWords_, 0 free
  std::string chars_;                        // the words of the text, upper-cased
  std::vector<uint32_t> wordSlots_;          // 1 + index into words_, 0 free
  std::vector<uint32_t> slotsUsed_;
  std::vector<std::string_view> words_;
  std::vector<uint32_t> hashes_;
};

// A hash of a word's bytes (FNV-1a), the one TTextKeyWords gives its words.
uint32_t HashTextWord(std::string_view word);

// Puts the 22 default stop words ("A", "AN", "AND", "BE", "FOR", "HOW",
// "IN", "IS", "IT", "OF", "ON", "OR", "THAT", "THE", "THIS", "TO", "WAS",
// "WHAT", "WHEN", "WHICH", "WHY", "WILL") into `list` (added to what it
// holds) and returns the two default sets.
void GetDefaultTextIndexParams(TStringList& list, TCharSet& spaceChars, TCharSet& includeChars);

// The words of `text` under the parameters: BuildWordList in counting mode
// with the parameters' sets, `list` taking the parameters' language.
void CreateWordsList(const TTextIndexParams& params, const char* text, int32_t length,
                     bool allowWildcard, TTextWordList& list);

// Record-level TEXTSEARCH: whether the column text holds every search
// word. The search text is split with wildcards, the column text without.
// A search word ending in "*" needs a column word beginning with the
// characters before that "*" (compared ignoring case under the language;
// a lone "*" needs any column word); any other search word needs to be a
// stop word or a column word. No search words, or only stop words: true.
bool TextSearch(const TTextIndexParams& params, const char* search, int32_t searchLength,
                const char* column, int32_t columnLength);
// Record-level TEXTOCCURS: for each search word, the counts of the column
// words it matches (every column word beginning with a prefix word's
// characters; the equal column word for any other word that is not a stop
// word), summed; a column word counts once for each search word matching
// it. The sum stops at 2147483647.
int32_t TextOccurs(const TTextIndexParams& params, const char* search, int32_t searchLength,
                   const char* column, int32_t columnLength);

// One word of a TEXTSEARCH condition as the filter scans it in the text
// index: `Key` is the entry key with zero bytes in place of the record
// identifier (and without the "*" of a prefix); a prefix term matches every entry of the field whose
// word begins with the `PrefixLength` characters at key offset 3, any other
// term the entries whose first 64 bytes equal the key.
struct TTextSearchTerm {
  std::array<uint8_t, TEXT_KEY_SIZE> Key{};
  bool Prefix = false;
  size_t PrefixLength = 0;
};
// The terms of a search text for the field `fieldNumber`, in word-list
// order, stop words left out. No terms means the condition selects no
// record.
std::vector<TTextSearchTerm> BuildTextSearchTerms(const TTextIndexParams& params,
                                                  uint16_t fieldNumber, const char* search,
                                                  int32_t searchLength);

// True for a function node whose operator is TEXTSEARCH.
bool IsTextSearchFunc(const TExpToken* node);

}  // namespace tessel
