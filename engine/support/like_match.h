// LIKE matching of a value against a pattern.
//
// "%" matches any run of characters, also an empty one; "_" matches exactly
// one character; every other pattern character must equal the value
// character under the language's character comparison that ignores accents
// but not case (language 0: byte equality). Filters and SQL patterns have no
// escape character; a caller that has one passes it, and that character
// then makes the pattern character after it literal (a "%" or "_" included).
//
// Threads: reentrant.
#pragma once

#include <cstdint>

namespace tessel {

// Whether the zero-terminated `value` matches the zero-terminated
// `pattern`. `escape` 0 means no escape character; an escape character at
// the very end of the pattern stands for itself. Never recursive; with a
// long value each piece of the pattern between "%" is searched in one pass
// over the value (one step per 64 characters of the piece), so the cost
// grows linearly with the value, not with value length × pattern length.
bool LikeString(uint16_t language, uint16_t sort, const char* value, const char* pattern,
                char escape = '\0');

}  // namespace tessel
