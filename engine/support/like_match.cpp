#include "engine/support/like_match.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/support/language.h"

namespace tessel {

namespace {

// Up to this many value × pattern characters the plain scan below is the
// quicker one; beyond it the pieces between "%" are searched in one pass
// over the value each.
constexpr size_t SHORT_MATCH_WORK = 4096;

// Left-to-right scan that remembers the last "%" seen: on a mismatch the
// scan goes back to just after that "%" with the value advanced by one
// character past where the "%" was last tried. Remembering only the last
// "%" is enough, because whatever an earlier "%" could absorb the later one
// can absorb as well. Costs up to value length × pattern length.
bool ScanLike(uint16_t language, uint16_t sort, const char* value, const char* pattern,
              char escape) {
  const auto same = [language, sort](char a, char b) {
    if (a == b) return true;
    return language != 0 && OSCompareCharNoAccent(language, sort, a, b) == 0;
  };
  const char* v = value;
  const char* p = pattern;
  const char* starPattern = nullptr;  // pattern position after the last "%"
  const char* starValue = nullptr;    // value position that "%" absorbs up to
  while (*v != '\0') {
    if (*p == '%') {
      while (*p == '%') ++p;
      if (*p == '\0') return true;  // a trailing "%" takes the rest at once
      starPattern = p;
      starValue = v;
      continue;
    }
    bool matched = false;
    const char* next = p;
    if (*p != '\0') {
      if (escape != '\0' && *p == escape && p[1] != '\0') {
        matched = same(*v, p[1]);
        next = p + 2;
      } else if (*p == '_') {
        matched = true;
        next = p + 1;
      } else {
        matched = same(*v, *p);
        next = p + 1;
      }
    }
    if (matched) {
      ++v;
      p = next;
      continue;
    }
    if (starPattern == nullptr) return false;
    p = starPattern;
    v = ++starValue;
  }
  // The value is used up: only "%" may remain, each matching nothing.
  while (*p == '%') ++p;
  return *p == '\0';
}

// Characters that compare equal under a language (accents ignored, case
// kept) share one class: the smallest such character. The relation is the
// collation's equality, so it is an equivalence. Worked out once per
// language and sort order.
using TCharClasses = std::array<uint8_t, 256>;

const TCharClasses& CharClasses(uint16_t language, uint16_t sort) {
  static const TCharClasses identity = [] {
    TCharClasses t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
    return t;
  }();
  if (language == 0) return identity;
  static std::mutex mutex;
  static std::map<std::pair<uint16_t, uint16_t>, TCharClasses> cache;
  const std::lock_guard lock(mutex);
  auto [it, added] = cache.try_emplace({language, sort});
  if (added) {
    TCharClasses& t = it->second;
    for (int c = 0; c < 256; ++c) {
      t[c] = static_cast<uint8_t>(c);
      for (int smaller = 0; smaller < c; ++smaller) {
        if (OSCompareCharNoAccent(language, sort, static_cast<char>(smaller),
                                  static_cast<char>(c)) == 0) {
          t[c] = t[smaller];
          break;
        }
      }
    }
  }
  return it->second;  // map nodes stay where they are
}

// One piece of the pattern between "%": per character its class, or
// WILDCARD for "_".
constexpr int16_t WILDCARD = -1;
using TPiece = std::vector<int16_t>;

bool MatchesAt(const TPiece& piece, const uint8_t* value, const TCharClasses& classes) {
  for (size_t k = 0; k < piece.size(); ++k) {
    if (piece[k] != WILDCARD && piece[k] != classes[value[k]]) return false;
  }
  return true;
}

// The end of the first occurrence of `piece` in value[from, to), or
// SIZE_MAX. Bit-parallel: bit k of the state says that the last k + 1 value
// characters match the first k + 1 piece characters, so every value
// character costs one step per 64 piece characters, whatever the value.
size_t FindPiece(const TPiece& piece, const uint8_t* value, size_t from, size_t to,
                 const TCharClasses& classes) {
  const size_t m = piece.size();
  const size_t words = (m + 63) / 64;
  // Row 0: the wildcards only (a class the piece does not hold); then one
  // row per class the piece holds.
  std::array<uint16_t, 256> rowOfClass{};
  std::vector<uint64_t> wildcards(words);
  for (size_t k = 0; k < m; ++k) {
    if (piece[k] == WILDCARD) wildcards[k / 64] |= uint64_t{1} << (k % 64);
  }
  std::vector<uint64_t> masks = wildcards;
  for (size_t k = 0; k < m; ++k) {
    if (piece[k] == WILDCARD || rowOfClass[piece[k]] != 0) continue;
    rowOfClass[piece[k]] = static_cast<uint16_t>(masks.size() / words);
    masks.insert(masks.end(), wildcards.begin(), wildcards.end());
  }
  for (size_t k = 0; k < m; ++k) {
    if (piece[k] == WILDCARD) continue;
    masks[rowOfClass[piece[k]] * words + k / 64] |= uint64_t{1} << (k % 64);
  }
  std::vector<uint64_t> state(words, 0);
  const size_t lastWord = (m - 1) / 64;
  const uint64_t lastBit = uint64_t{1} << ((m - 1) % 64);
  for (size_t i = from; i < to; ++i) {
    const uint64_t* mask = &masks[rowOfClass[classes[value[i]]] * words];
    uint64_t carry = 1;  // a match may start at every character
    for (size_t w = 0; w < words; ++w) {
      const uint64_t next = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & mask[w];
      carry = next;
    }
    if ((state[lastWord] & lastBit) != 0) return i + 1;
  }
  return SIZE_MAX;
}

// Pieces first, then: the first piece at the start, the last at the end,
// and each one between at its first place after the one before. The first
// place is always the right one: a later place leaves less room for the
// pieces still to come.
bool PiecewiseLike(uint16_t language, uint16_t sort, const char* value, const char* pattern,
                   char escape) {
  const TCharClasses& classes = CharClasses(language, sort);
  std::vector<TPiece> pieces(1);
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (escape != '\0' && *p == escape && p[1] != '\0') {
      pieces.back().push_back(classes[static_cast<uint8_t>(*++p)]);
    } else if (*p == '%') {
      pieces.emplace_back();
    } else if (*p == '_') {
      pieces.back().push_back(WILDCARD);
    } else {
      pieces.back().push_back(classes[static_cast<uint8_t>(*p)]);
    }
  }
  const auto* v = reinterpret_cast<const uint8_t*>(value);
  const size_t n = std::strlen(value);
  const TPiece& first = pieces.front();
  if (pieces.size() == 1) return n == first.size() && MatchesAt(first, v, classes);
  const TPiece& last = pieces.back();
  if (n < first.size() + last.size()) return false;
  if (!MatchesAt(first, v, classes) || !MatchesAt(last, v + n - last.size(), classes)) {
    return false;
  }
  size_t at = first.size();
  const size_t end = n - last.size();
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    if (pieces[k].empty()) continue;
    at = FindPiece(pieces[k], v, at, end, classes);
    if (at == SIZE_MAX) return false;
  }
  return true;
}

}  // namespace

bool LikeString(uint16_t language, uint16_t sort, const char* value, const char* pattern,
                char escape) {
  const size_t n = std::strlen(value);
  const size_t m = std::strlen(pattern);
  if (n <= 1 || m <= 1 || n <= SHORT_MATCH_WORK / m) {
    return ScanLike(language, sort, value, pattern, escape);
  }
  return PiecewiseLike(language, sort, value, pattern, escape);
}

}  // namespace tessel
