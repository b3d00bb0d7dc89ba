/*
 * Pure functions over names and paths: they return a fresh string or a bool and share no state.
 * The path functions accept both "/" and "\" as separators, but IncludeTrailingSeparator is the
 * one that rewrites them.
 */
#include "engine/common/names.h"

#include "platform/framework/string_utils.h"

#include <algorithm>

namespace tessel {
namespace {

// Bytes outside a-z pass unchanged, so accented letters match by exact value whatever the locale.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string TrimBlanks(std::string_view text) { return Trim(text); }

bool SameNameIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(),
                    [](char a, char b) { return AsciiUpper(a) == AsciiUpper(b); });
}

std::string IncludeTrailingSeparator(std::string_view directory) {
  std::string result = TrimBlanks(directory);
  std::replace(result.begin(), result.end(), '\\', '/');
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

std::string ChangeFileExt(std::string_view name, std::string_view extension) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of("/\\");
  std::string base(name);
  // A dot inside a directory name is not an extension: "a.b/Test" has its dot at 1 and its slash
  // at 3, so the extension is appended.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    base.resize(dot);
  }
  return base + std::string(extension);
}

std::string ExtractFileBaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

}  // namespace tessel
