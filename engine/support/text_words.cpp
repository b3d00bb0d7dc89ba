// Words of texts for the full-text index.
#include "engine/support/text_words.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/support/exp_token.h"
#include "engine/support/key_encoding.h"
#include "engine/support/language_table.h"

namespace tessel {

namespace {

constexpr const char* DEFAULT_STOP_WORDS[] = {
    "A",  "AN", "AND",  "BE",  "FOR", "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Looks at the last character alone; a wildcard inside a word has no prefix meaning.
bool EndsInWildcard(const std::string& word) {
  return !word.empty() && word.back() == TEXT_WILDCARD;
}

// Whether `columnWord` begins with the first `prefixLength` characters of
// `prefixWord`, ignoring case under the language.
bool BeginsWith(uint16_t language, uint16_t sort, const std::string& prefixWord,
                size_t prefixLength, const std::string& columnWord) {
  // A lone wildcard has an empty prefix, which matches any column word. It is answered here
  // because elsewhere in this code a length of 0 passed to OSCompareStrings goes with comparing
  // whole words.
  if (prefixLength == 0) return true;
  return OSCompareStrings(language, sort, prefixWord.c_str(), true,
                          static_cast<int32_t>(prefixLength), columnWord.c_str()) == 0;
}

}  // namespace

// --- Character classes and sets ---------------------------------------------

bool IsAlpha(uint8_t c) {
  // Works on single bytes: 128 to 254 count as letters whatever the language, while 255 does not.
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254);
}

bool IsNumeric(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsAlphaNumeric(uint8_t c) { return IsAlpha(c) || IsNumeric(c); }

// Byte 0 is not a space. The word builders drop it separately, so it does not end a word unless
// the caller's space set contains it.
bool IsSpace(uint8_t c) {
  if (c >= 1 && c <= 32) return true;
  switch (c) {
    case '*': case '+': case ',': case '-': case '.': case '/':
    case ':': case ';': case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

TCharSet GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  set.IncludeRange(1, 32);
  for (int c = 33; c <= 255; ++c) {
    if (IsSpace(static_cast<uint8_t>(c))) set.Include(static_cast<uint8_t>(c));
  }
  return set;
}

TCharSet GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 33; c <= 255; ++c) {
    if (IsAlphaNumeric(static_cast<uint8_t>(c))) set.Include(static_cast<uint8_t>(c));
  }
  return set;
}

std::string CharSetToString(const TCharSet& set) {
  std::string text;
  // Starts at 1 because a zero byte would cut the text short for code that reads it as a C string.
  // A set containing byte 0 therefore does not survive a round trip through StringToCharSet.
  for (int c = 1; c <= 255; ++c) {
    if (set.Contains(static_cast<uint8_t>(c))) text.push_back(static_cast<char>(c));
  }
  return text;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.Include(static_cast<uint8_t>(c));
  return set;
}

// --- Word lists -----------------------------------------------------------------

void TTextWordList::SetLanguage(uint16_t language, uint16_t sort) {
  language_ = language;
  sortID_ = sort;
  // The entries were ordered under the old language, and a binary search under the new one could
  // miss them, so the list starts empty.
  Clear();
}

void TTextWordList::Clear() {
  words_.clear();
  counts_.clear();
}

bool TTextWordList::Find(std::string_view word, int& index) const {
  return FindString(std::string(word), index);
}

// On a miss, index is the place where the word belongs, which Enter uses to insert it in order.
bool TTextWordList::FindString(const std::string& word, int& index) const {
  return BinarySearchStrings(words_, dupIgnore, 0, index, [&](const std::string& entry) {
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, 0, word.c_str());
  });
}

int TTextWordList::Enter(std::string_view word, bool counting) {
  std::string entered(word);
  int index = 0;
  if (FindString(entered, index)) {
    uint16_t& count = counts_[static_cast<size_t>(index)];
    // The count stops at its maximum instead of wrapping round to 0. Without counting, a repeated
    // word leaves it unchanged.
    if (counting && count < TEXT_WORD_COUNT_MAX) ++count;
    return index;
  }
  // words_ and counts_ are parallel lists, so each insertion or removal must use the same index in
  // both.
  words_.insert(words_.begin() + index, std::move(entered));
  counts_.insert(counts_.begin() + index, 1);
  return index;
}

void TTextWordList::Delete(int index) {
  words_.erase(words_.begin() + index);
  counts_.erase(counts_.begin() + index);
}

// Does no search: the caller must pass words in the list's own order and without equals, or later
// lookups fail. BuildWordList ensures this by sorting and merging first.
void TTextWordList::AppendSorted(std::string_view word, uint16_t count) {
  words_.emplace_back(word);
  counts_.push_back(count);
}

void BuildWordList(const char* text, int32_t length, TTextWordList& list, bool allowWildcard,
                   bool counting, const TCharSet& includeChars, const TCharSet& spaceChars) {
  list.Clear();
  if (text == nullptr || length <= 0) return;
  // The words are gathered first (each ended by a zero byte), then sorted
  // once, keeping the order they came in among equal words, and merged:
  // the list that Enter gives word by word (the first spelling of a word
  // kept, its occurrences counted) without inserting into the middle of
  // a sorted list for every word.
  thread_local std::string chars;
  thread_local std::vector<uint32_t> starts;
  thread_local std::vector<uint32_t> order;
  chars.clear();
  starts.clear();
  size_t wordLength = 0;
  auto endWord = [&] {
    if (wordLength == 0) return;
    chars.push_back('\0');
    wordLength = 0;
  };
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    const bool wildcard = allowWildcard && c == static_cast<uint8_t>(TEXT_WILDCARD);
    // The wildcard test overrides the space set, because '*' is one of the default space
    // characters and would otherwise end the word before it was stored.
    if (!spaceChars.Contains(c) || wildcard) {
      // A character in neither set is dropped without ending the word, so with the default sets
      // "don't" becomes "dont". Characters past TEXT_WORD_MAX are dropped the same way until a
      // space ends the word.
      if ((includeChars.Contains(c) || wildcard) && c != 0 && wordLength < TEXT_WORD_MAX) {
        if (wordLength == 0) starts.push_back(static_cast<uint32_t>(chars.size()));
        chars.push_back(static_cast<char>(c));
        ++wordLength;
      }
    } else {
      endWord();
    }
  }
  // The text may end without a space, so the last word is closed here. Without this it would lack
  // its own zero byte.
  endWord();
  if (starts.empty()) return;
  const uint16_t language = list.Language();
  const uint16_t sort = list.SortID();
  // Words are addressed by offset, not by pointer, because chars may move while it grows.
  auto word = [&](uint32_t w) { return chars.data() + starts[w]; };
  auto compare = [&](uint32_t a, uint32_t b) {
    return OSCompareStrings(language, sort, word(a), true, 0, word(b));
  };
  order.resize(starts.size());
  for (uint32_t w = 0; w < order.size(); ++w) order[w] = w;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
  // Each pass takes one run of equal words. With counting, "the cat The" sorts to cat, the, The
  // and yields "cat" with 1 and "the" with 2; the stable sort puts the earlier spelling first in
  // its run.
  for (size_t g = 0; g < order.size();) {
    size_t end = g + 1;
    while (end < order.size() && compare(order[g], order[end]) == 0) ++end;
    const size_t n = counting ? std::min(end - g, size_t{TEXT_WORD_COUNT_MAX}) : 1;
    list.AppendSorted(word(order[g]), static_cast<uint16_t>(n));
    g = end;
  }
}

// Lays out a fixed-size key: a byte 1, the field number, the word in upper case padded with zeros,
// and the record number. The buffer must have room for TEXT_KEY_SIZE bytes.
void BuildTextKey(uint16_t fieldNumber, std::string_view word, int32_t recordID,
                  uint16_t language, uint16_t sort, uint8_t* key) {
  std::memset(key, 0, TEXT_KEY_SIZE);
  key[0] = 1;
  FlipWordBits(fieldNumber, key + 1);
  size_t n = std::min(word.size(), TEXT_WORD_MAX);
  // A zero byte ends the word, so that nothing follows the padding that marks its end within the
  // key.
  const size_t zero = word.substr(0, n).find('\0');
  if (zero != std::string_view::npos) n = zero;
  std::memcpy(key + TEXT_KEY_WORD_OFFSET, word.data(), n);
  if (n > 0) {
    OSUpperBuffer(language, sort, reinterpret_cast<char*>(key + TEXT_KEY_WORD_OFFSET),
                  static_cast<int32_t>(n));
  }
  FlipIntegerBits(recordID, key + TEXT_KEY_RECORD_ID_OFFSET);
}

// --- Words for entry keys without a collation ------------------------------------------

namespace {

constexpr uint32_t WORD_HASH_BASIS = 2166136261u;
constexpr uint32_t WORD_HASH_PRIME = 16777619u;

// A power of two of at least twice `count` slots (and 16), so probes stay short.
size_t SlotCount(size_t count) {
  // For 22 stop words this doubles 16 to 32 and then to 64, the first power of two that is at
  // least 44. A power of two lets a mask replace the division when probing.
  size_t n = 16;
  while (n < 2 * count) n <<= 1;
  return n;
}

}  // namespace

// Split computes the same hash one character at a time, and its lookups in the stop word table
// rely on both giving equal results. A change to the formula must be made in both places.
uint32_t HashTextWord(std::string_view word) {
  uint32_t h = WORD_HASH_BASIS;
  for (char c : word) h = (h ^ static_cast<uint8_t>(c)) * WORD_HASH_PRIME;
  return h;
}

// Builds per-byte tables so that Split needs no language calls. It returns false when the language
// has a locale, since the tables map each byte on its own; prepared_ is reset first so that this
// exit leaves no stale state marked ready.
bool TTextKeyWords::Prepare(const TTextIndexParams& params) {
  prepared_ = false;
  if (LanguageLocale(params.Language(), params.SortID()) != nullptr) return false;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    // Class 0 ends a word, 2 is kept and 1 is dropped without ending the word. Space is tested
    // first, so a byte in both sets separates words, as in BuildWordList without wildcards.
    class_[b] = params.SpaceChars.Contains(b)                   ? 0
                : (params.IncludeChars.Contains(b) && b != 0) ? 2
                                                                : 1;
    char one[2] = {static_cast<char>(b), 0};
    if (b != 0) OSUpperBuffer(params.Language(), params.SortID(), one, 1);
    upper_[b] = static_cast<uint8_t>(one[0]);
  }
  stopWords_.clear();
  for (const std::string& w : params.StopWords().Items()) {
    std::string upper(w.c_str());
    // Stop words go through the same table as the text, so a plain byte comparison is enough to
    // recognise them later.
    for (char& c : upper) c = static_cast<char>(upper_[static_cast<uint8_t>(c)]);
    stopWords_.push_back(std::move(upper));
  }
  stopSlots_.assign(SlotCount(stopWords_.size()), 0);
  const size_t mask = stopSlots_.size() - 1;
  for (size_t i = 0; i < stopWords_.size(); ++i) {
    size_t at = HashTextWord(stopWords_[i]) & mask;
    while (stopSlots_[at] != 0) at = (at + 1) & mask;
    // Slots hold the index plus one, which leaves 0 free to mean empty. The table is at most half
    // full, so a probe reaches an empty slot and ends.
    stopSlots_[at] = static_cast<uint32_t>(i + 1);
  }
  prepared_ = true;
  return true;
}

// Expects a word already in upper case together with its HashTextWord value; a hash from any other
// formula would start the probe at the wrong slot.
bool TTextKeyWords::IsStopWord(std::string_view upper, uint32_t hash) const {
  if (stopWords_.empty()) return false;
  const size_t mask = stopSlots_.size() - 1;
  for (size_t at = hash & mask; stopSlots_[at] != 0; at = (at + 1) & mask) {
    if (stopWords_[stopSlots_[at] - 1] == upper) return true;
  }
  return false;
}

// Returns the distinct words in upper case, without stop words, in order of first appearance. The
// result and its views point into this object's buffers, so the next call overwrites them.
const std::vector<std::string_view>& TTextKeyWords::Split(const char* text, int32_t length) {
  words_.clear();
  hashes_.clear();
  if (text == nullptr || length <= 0) return words_;
  const auto n = static_cast<size_t>(length);
  // Every byte adds at most one character, so the views into chars_ stay
  // valid. The lookup starts at room for the words of a short text (at
  // most (n + 1) / 2) and doubles as distinct words fill half of it.
  chars_.resize(n);
  // A text of 10 bytes has at most 5 words and starts with 16 slots. The limit of 2048 words
  // starts a long text at 4096 slots, however many bytes it has.
  size_t slots = SlotCount(std::min<size_t>((n + 1) / 2, 2048));
  if (wordSlots_.size() < slots) wordSlots_.assign(slots, 0);
  size_t mask = slots - 1;
  // Doubling changes the mask and with it the home slot of each word, so the used slots are
  // emptied and the words entered again from their stored hashes.
  auto grow = [&] {
    for (uint32_t at : slotsUsed_) wordSlots_[at] = 0;
    slotsUsed_.clear();
    slots *= 2;
    mask = slots - 1;
    if (wordSlots_.size() < slots) wordSlots_.assign(slots, 0);
    for (size_t w = 0; w < words_.size(); ++w) {
      size_t at = hashes_[w] & mask;
      while (wordSlots_[at] != 0) at = (at + 1) & mask;
      wordSlots_[at] = static_cast<uint32_t>(w + 1);
      slotsUsed_.push_back(static_cast<uint32_t>(at));
    }
  };
  char* out = chars_.data();
  size_t used = 0;
  size_t start = 0;
  size_t wordLength = 0;
  uint32_t hash = WORD_HASH_BASIS;
  auto endWord = [&] {
    if (wordLength == 0) return;
    const std::string_view word(out + start, wordLength);
    const uint32_t wordHash = hash;
    // The word's length and hash are saved and reset before the lookup, because a duplicate or a
    // stop word leaves early and the next word must still start fresh.
    wordLength = 0;
    hash = WORD_HASH_BASIS;
    size_t at = wordHash & mask;
    for (; wordSlots_[at] != 0; at = (at + 1) & mask) {
      if (words_[wordSlots_[at] - 1] == word) return;
    }
    // Stop words are tested after the duplicate lookup, so a repeated ordinary word is answered
    // without probing the stop table.
    if (IsStopWord(word, wordHash)) return;
    words_.push_back(word);
    hashes_.push_back(wordHash);
    // With 16 slots the ninth distinct word triggers the doubling. grow enters that word too, as
    // it is already in words_, and the slot found above is then out of date, hence the early
    // return.
    if (2 * words_.size() > slots) {
      grow();
      return;
    }
    wordSlots_[at] = static_cast<uint32_t>(words_.size());
    slotsUsed_.push_back(static_cast<uint32_t>(at));
  };
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    const uint8_t kind = class_[c];
    if (kind == 0) {
      endWord();
    } else if (kind == 2 && wordLength < TEXT_WORD_MAX) {
      // A word starts at the current end of the output. Characters of skipped words stay there
      // unused, which still fits because each input byte writes at most one character.
      if (wordLength == 0) start = used;
      const uint8_t u = upper_[c];
      out[used++] = static_cast<char>(u);
      hash = (hash ^ u) * WORD_HASH_PRIME;
      ++wordLength;
    }
  }
  endWord();
  // Empties just the slots in use, which costs less than wiping a large table after a short text.
  // The next call relies on finding the table zeroed.
  for (uint32_t at : slotsUsed_) wordSlots_[at] = 0;
  slotsUsed_.clear();
  return words_;
}

// --- Parameters -------------------------------------------------------------------

TTextIndexParams::TTextIndexParams() {
  stopWords_.SetSorted(true);
  stopWords_.SetDuplicates(dupIgnore);
}

void TTextIndexParams::SetLanguage(uint16_t language, uint16_t sort) {
  if (language == Language() && sort == SortID()) return;
  // Copies the words before clearing, then adds them again so that they are ordered and matched
  // under the new language.
  const std::vector<std::string> words = stopWords_.Items();
  stopWords_.Clear();
  stopWords_.SetLanguage(language, sort);
  for (const std::string& w : words) stopWords_.Add(w);
}

void TTextIndexParams::SetStopWords(const std::vector<std::string>& words) {
  stopWords_.Clear();
  for (const std::string& w : words) AddStopWord(w);
}

void TTextIndexParams::AddStopWord(std::string_view word) {
  stopWords_.Add(ClampString(word, TEXT_STOP_WORD_MAX));
}

bool TTextIndexParams::IsStopWord(const std::string& word) const {
  if (stopWords_.Count() == 0) return false;
  int index = 0;
  return stopWords_.Find(word, index);
}

void TTextIndexParams::SetDefaults() {
  // GetDefaultTextIndexParams adds to the list it is given, so earlier stop words must be removed
  // first.
  stopWords_.Clear();
  GetDefaultTextIndexParams(stopWords_, SpaceChars, IncludeChars);
}

void TTextIndexParams::Clear() {
  stopWords_.Clear();
  SpaceChars = TCharSet{};
  IncludeChars = TCharSet{};
}

void GetDefaultTextIndexParams(TStringList& list, TCharSet& spaceChars, TCharSet& includeChars) {
  for (const char* w : DEFAULT_STOP_WORDS) list.Add(w);
  spaceChars = GetDefaultTextIndexSpaceChars();
  includeChars = GetDefaultTextIndexIncludeChars();
}

void CreateWordsList(const TTextIndexParams& params, const char* text, int32_t length,
                     bool allowWildcard, TTextWordList& list) {
  // The list sorts and merges with its own language, so it has to match the parameters before it
  // is built.
  if (list.Language() != params.Language() || list.SortID() != params.SortID()) {
    list.SetLanguage(params.Language(), params.SortID());
  }
  BuildWordList(text, length, list, allowWildcard, true, params.IncludeChars, params.SpaceChars);
}

// --- Record-level functions ----------------------------------------------------------

bool TextSearch(const TTextIndexParams& params, const char* search, int32_t searchLength,
                const char* column, int32_t columnLength) {
  TTextWordList searchWords;
  CreateWordsList(params, search, searchLength, true, searchWords);
  TTextWordList columnWords;
  bool columnBuilt = false;
  for (const std::string& word : searchWords.Words()) {
    const bool prefix = EndsInWildcard(word);
    // A word with a wildcard is a prefix, not a stop word, and is looked for in any case.
    if (!prefix && params.IsStopWord(word)) continue;
    // The column is split when the first word that needs it turns up, which saves the work when
    // the search holds stop words alone.
    if (!columnBuilt) {
      CreateWordsList(params, column, columnLength, false, columnWords);
      columnBuilt = true;
    }
    if (prefix) {
      const size_t n = word.size() - 1;
      const bool any = std::any_of(
          columnWords.Words().begin(), columnWords.Words().end(), [&](const std::string& w) {
            return BeginsWith(params.Language(), params.SortID(), word, n, w);
          });
      if (!any) return false;
    } else {
      int index = 0;
      if (!columnWords.Find(word, index)) return false;
    }
  }
  return true;
}

// Adds up occurrences per search word, so a column word matched by two of them counts twice:
// searching "cat cat*" in a column with one "cat" gives 2. An empty search gives 0, unlike
// TextSearch.
int32_t TextOccurs(const TTextIndexParams& params, const char* search, int32_t searchLength,
                   const char* column, int32_t columnLength) {
  TTextWordList searchWords;
  CreateWordsList(params, search, searchLength, true, searchWords);
  if (searchWords.Empty()) return 0;
  TTextWordList columnWords;
  CreateWordsList(params, column, columnLength, false, columnWords);
  int64_t total = 0;
  for (const std::string& word : searchWords.Words()) {
    if (EndsInWildcard(word)) {
      const size_t n = word.size() - 1;
      for (int i = 0; i < columnWords.Count(); ++i) {
        if (BeginsWith(params.Language(), params.SortID(), word, n, columnWords.Word(i))) {
          total += columnWords.Occurrences(i);
        }
      }
    } else if (!params.IsStopWord(word)) {
      int index = 0;
      if (columnWords.Find(word, index)) total += columnWords.Occurrences(index);
    }
  }
  // The sum is kept in 64 bits and capped, so a very large total cannot turn negative.
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

std::vector<TTextSearchTerm> BuildTextSearchTerms(const TTextIndexParams& params,
                                                  uint16_t fieldNumber, const char* search,
                                                  int32_t searchLength) {
  TTextWordList words;
  CreateWordsList(params, search, searchLength, true, words);
  std::vector<TTextSearchTerm> terms;
  for (const std::string& word : words.Words()) {
    if (params.IsStopWord(word)) continue;
    TTextSearchTerm term;
    BuildTextKey(fieldNumber, word, 0, params.Language(), params.SortID(), term.Key.data());
    // Replaces the encoded record number 0 with zero bytes, so the term's key carries no record
    // number.
    std::memset(term.Key.data() + TEXT_KEY_RECORD_ID_OFFSET, 0, TEXT_KEY_RECORD_ID_SIZE);
    const size_t n = std::min(word.size(), TEXT_WORD_MAX);
    // Words from the list are never empty, so n is at least 1 and the index stays inside the word
    // area.
    uint8_t& last = term.Key[TEXT_KEY_WORD_OFFSET + n - 1];
    // For "data*" the key's word becomes "DATA" padded with zeros, with Prefix set and
    // PrefixLength 4. A lone "*" gives an empty word and length 0.
    if (last == static_cast<uint8_t>(TEXT_WILDCARD)) {
      last = 0;
      term.Prefix = true;
      term.PrefixLength = n - 1;
    }
    terms.push_back(term);
  }
  return terms;
}

bool IsTextSearchFunc(const TExpToken* node) {
  return node != nullptr && node->NodeClass == enFUNC && node->Operator == eoTEXTSEARCH;
}

}  // namespace tessel
