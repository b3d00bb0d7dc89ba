#include "engine/support/like_match.h"

#include "engine/support/language.h"

namespace tessel {

// Left-to-right scan that remembers the last "%" seen: on a mismatch the
// scan goes back to just after that "%" with the value advanced by one
// character past where the "%" was last tried. Remembering only the last
// "%" is enough, because whatever an earlier "%" could absorb the later one
// can absorb as well.
bool LikeString(uint16_t language, uint16_t sort, const char* value, const char* pattern,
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

}  // namespace tessel
