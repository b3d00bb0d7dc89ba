/*
 * Orders two index keys by picking one of three routes from the index slot and the language. Plain
 * byte order serves language 0 and the deleted-record index, while the text index and locale
 * collations walk the key part by part. Each walk stops at the first part that differs, so later
 * parts only break ties. The caller's TKeyCompareInfo, filled through AddField in key order,
 * supplies the field sizes that locate each segment.
 */
#include "engine/support/key_compare.h"

#include <algorithm>

#include "engine/support/language.h"

namespace tessel {

namespace {

// `length` characters of two string areas under the collation. A length of
// 0 compares nothing (the locale comparison would read 0 as "up to the
// terminating zero" and look past the compared prefix).
int CompareStringArea(uint16_t language, uint16_t sort, const uint8_t* left, const uint8_t* right,
                      size_t length) {
  if (length == 0) return 0;
  if (language == 0) return CompareBytes(left, right, length, false);
  return OSCompareStrings(language, sort, reinterpret_cast<const char*>(left), false,
                          static_cast<int32_t>(length), reinterpret_cast<const char*>(right));
}

int CompareTextKeys(const TKeyCompareInfo& info, const uint8_t* left, const uint8_t* right,
                    size_t n) {
  // With n = 10 this compares 3 bytes here, then 7 characters of the word, and stops; with n = 68
  // it is 3, 61 and 4.
  int r = CompareBytes(left, right, std::min(n, TEXT_KEY_WORD_OFFSET), false);
  if (r != 0 || n <= TEXT_KEY_WORD_OFFSET) return r;
  r = CompareStringArea(info.Language, info.SortID, left + TEXT_KEY_WORD_OFFSET,
                        right + TEXT_KEY_WORD_OFFSET,
                        std::min(n - TEXT_KEY_WORD_OFFSET, TEXT_KEY_WORD_SIZE));
  if (r != 0 || n <= TEXT_KEY_RECORD_ID_OFFSET) return r;
  return CompareBytes(left + TEXT_KEY_RECORD_ID_OFFSET, right + TEXT_KEY_RECORD_ID_OFFSET,
                      std::min(n - TEXT_KEY_RECORD_ID_OFFSET, TEXT_KEY_RECORD_ID_SIZE), false);
}

int CompareLanguageKeys(const TKeyCompareInfo& info, const uint8_t* left, const uint8_t* right,
                        size_t n) {
  size_t offset = 0;
  const size_t fieldCount = std::min<size_t>(info.FieldCount, MAX_KEY_FIELDS);
  for (size_t i = 0; i < fieldCount && offset < n; ++i) {
    const TKeyFieldInfo& field = info.Fields[i];
    // The two flags combine by OR, so a descending field in a descending index is still negated
    // once, not twice.
    const bool reverse = info.Descending || field.Descending;
    int r;
    if (field.DataType == dtString) {
      r = CompareBytes(left + offset, right + offset, 1, reverse);
      if (r != 0) return r;
      // The loop guarantees offset < n, so the subtraction cannot wrap. With indexed size 21,
      // offset 0 and n = 10, 9 characters are compared and offset becomes 10, ending the walk.
      const size_t length = std::min<size_t>(field.IndexedSize, n - offset - 1);
      r = CompareStringArea(info.Language, info.SortID, left + offset + 1, right + offset + 1,
                            length);
      // The collation call takes no reverse flag, so its result is negated here; the has-value
      // byte was already negated by CompareBytes.
      if (reverse) r = -r;
      offset += length + 1;
    } else {
      const size_t length = std::min<size_t>(field.IndexedSize + 1u, n - offset);
      r = CompareBytes(left + offset, right + offset, length, reverse);
      offset += length;
    }
    if (r != 0) return r;
  }
  if (offset >= n) return 0;
  return CompareBytes(left + offset, right + offset, n - offset, info.Descending);
}

}  // namespace

void TKeyCompareInfo::AddField(const TFieldDefinition& field, bool descending) {
  // A field dropped here has no entry to walk, so under a locale its bytes fall into the byte-wise
  // tail comparison.
  if (FieldCount >= MAX_KEY_FIELDS) return;
  Fields[FieldCount++] = TKeyFieldInfo{field.DataType, GetIndexedSize(field), descending};
}

int CompareChar(uint16_t language, uint16_t sort, char left, char right) {
  if (language == 0) {
    const auto l = static_cast<uint8_t>(left);
    const auto r = static_cast<uint8_t>(right);
    return (l > r) - (l < r);
  }
  const int c = OSCompareCharNoAccent(language, sort, left, right);
  return (c > 0) - (c < 0);
}

int CompareLanguageChars(uint16_t language, uint16_t sort, const char* left, const char* right) {
  return CompareChar(language, sort, *left, *right);
}

int CompareKeys(const TKeyCompareInfo& info, const uint8_t* left, const uint8_t* right, size_t n) {
  if (info.IndexSlot == SYS_TEXT_INDEX_SLOT) return CompareTextKeys(info, left, right, n);
  if (info.IndexSlot == SYS_DELETED_INDEX_SLOT) return CompareBytes(left, right, n, false);
  // Field flags are not consulted: descending segments were already inverted when built, and
  // negating again would undo that.
  if (info.Language == 0) return CompareBytes(left, right, n, info.Descending);
  return CompareLanguageKeys(info, left, right, n);
}

}  // namespace tessel
