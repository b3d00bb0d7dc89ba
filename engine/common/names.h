// Name and path helpers shared by the engine: table, database, field and
// index names compare ignoring case; directories keep a trailing separator.
#pragma once

#include <string>
#include <string_view>

namespace tessel {

// Removes blanks (and control characters) from both ends.
std::string TrimBlanks(std::string_view text);
// Compares ignoring ASCII case.
bool SameNameIgnoringCase(std::string_view left, std::string_view right);
// The trimmed directory with "\" read as "/" and a trailing "/"; an empty
// text stays empty.
std::string IncludeTrailingSeparator(std::string_view directory);
// The name with its extension replaced (or added): "Test" -> "Test.DAT".
std::string ChangeFileExt(std::string_view name, std::string_view extension);
// The name without directory and without extension.
std::string ExtractFileBaseName(std::string_view name);

}  // namespace tessel
