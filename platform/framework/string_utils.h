// Small text helpers of the framework stand-in.
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// Removes blanks and control characters (bytes up to 32) from both ends.
inline std::string Trim(std::string_view s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= ' ') --last;
  return std::string(s.substr(first, last - first));
}

}  // namespace tessel
