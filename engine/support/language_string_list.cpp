// The language-ordered string list.
#include <algorithm>

#include "engine/support/language.h"

namespace tessel {
namespace {

// The list's binary search: `compare(entry)` is the entry against the
// sought string. An equal entry records a match; unless duplicates are
// accepted the search keeps going left so that the first equal entry is
// found. `index` becomes where the string is or would be inserted.
template <typename Compare>
bool Search(const std::vector<std::string>& items, TDuplicates duplicates, int low, int& index,
            Compare compare) {
  int high = static_cast<int>(items.size()) - 1;
  bool found = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = compare(items[static_cast<size_t>(middle)]);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        if (duplicates != dupAccept) low = middle;
      }
    }
  }
  index = low;
  return found;
}

}  // namespace

TLanguageStringList::TLanguageStringList(uint16_t language, uint16_t sort)
    : language_(language), sortID_(sort) {}

void TLanguageStringList::SetLanguage(uint16_t language, uint16_t sort) {
  language_ = language;
  sortID_ = sort;
  if (Sorted()) Sort();
}

int TLanguageStringList::CompareStrings(const std::string& left, const std::string& right) const {
  return OSCompareStrings(language_, sortID_, left.c_str(), true, 0, right.c_str());
}

bool TLanguageStringList::Find(const std::string& s, int& index) const {
  return Search(items_, Duplicates(), 0, index, [&](const std::string& entry) {
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, 0, s.c_str());
  });
}

bool TLanguageStringList::FindUsingPartials(const std::string& s, int& index) const {
  return Search(items_, Duplicates(), 0, index, [&](const std::string& entry) {
    if (entry.empty() || entry.back() != '*') {
      return OSCompareStrings(language_, sortID_, entry.c_str(), true, 0, s.c_str());
    }
    // A lone "*" has no characters to compare and matches everything.
    const auto prefix = static_cast<int32_t>(entry.size() - 1);
    if (prefix == 0) return 0;
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, prefix, s.c_str());
  });
}

bool TLanguageStringList::FindPartial(const std::string& s, int& index, int32_t length) const {
  const int start = std::clamp(index, 0, Count());
  return Search(items_, Duplicates(), start, index, [&](const std::string& entry) {
    return OSCompareStrings(language_, sortID_, entry.c_str(), true, length, s.c_str());
  });
}

}  // namespace tessel
