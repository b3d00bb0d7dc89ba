// The language-ordered string list.
#include <algorithm>

#include "engine/support/language.h"

namespace tessel {

TLanguageStringList::TLanguageStringList(uint16_t language, uint16_t sort)
    : language_(language), sortID_(sort) {}

void TLanguageStringList::SetLanguage(uint16_t language, uint16_t sort) {
  language_ = language;
  sortID_ = sort;
  // Both members are set first, so CompareStrings already answers for the new language. Entries
  // left in the old order would mislead the binary searches.
  if (Sorted()) Sort();
}

// Length 0 compares up to the first zero byte, so anything behind an embedded zero is ignored.
int TLanguageStringList::CompareStrings(const std::string& left, const std::string& right) const {
  return OSCompareStrings(language_, sortID_, left.c_str(), true, 0, right.c_str());
}

// The entry goes on the left, as in CompareStrings, so the sign agrees with the list's order.
bool TLanguageStringList::Find(const std::string& s, int& index) const {
  return BinarySearchStrings(items_, Duplicates(), 0, index, [&](const std::string& entry) {
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, 0, s.c_str());
  });
}

bool TLanguageStringList::FindUsingPartials(const std::string& s, int& index) const {
  return BinarySearchStrings(items_, Duplicates(), 0, index, [&](const std::string& entry) {
    if (entry.empty() || entry.back() != '*') {
      return OSCompareStrings(language_, sortID_, entry.c_str(), true, 0, s.c_str());
    }
    // A lone "*" has no characters to compare and matches everything.
    const auto prefix = static_cast<int32_t>(entry.size() - 1);
    // Passing 0 on as the length would mean whole strings and compare the "*" itself. "ab*" gives
    // 2.
    if (prefix == 0) return 0;
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, prefix, s.c_str());
  });
}

bool TLanguageStringList::FindPartial(const std::string& s, int& index, int32_t length) const {
  // Read before the search overwrites index. An index of -1 starts at 0; one past the end leaves
  // nothing to search.
  const int start = std::clamp(index, 0, Count());
  return BinarySearchStrings(items_, Duplicates(), start, index, [&](const std::string& entry) {
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, length, s.c_str());
  });
}

}  // namespace tessel
