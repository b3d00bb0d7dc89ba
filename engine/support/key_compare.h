// Comparison of key buffers and the ordering functions of sorted lists.
//
// Keys are built from the segments of key_encoding.h. Under the default
// collation (language 0) a whole key compares as unsigned bytes with one
// memcmp; under a locale collation string segments compare through the
// locale (accent-insensitive, case-sensitive) and every other segment byte
// by byte. Every comparison here answers -1, 0 or 1.
//
// Threads: the functions are pure apart from the locale comparison, which
// goes through the language layer and its own locks. Nothing here
// allocates on the language-0 path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/field_definition.h"

namespace tessel {

// Index slots with a fixed comparison.
inline constexpr int SYS_DELETED_INDEX_SLOT = 31;  // "Sys Deleted": status byte + record id
inline constexpr int SYS_TEXT_INDEX_SLOT = 32;     // "Sys Text": full-text word entries

// Layout of a full-text entry key.
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 1 | has-value byte (1) |
// | 1 | 2 | field number, FlipWordBits |
// | 3 | 61 | the word, upper-cased, zero-filled (at most 60 characters) |
// | 64 | 4 | record identifier, FlipIntegerBits |
inline constexpr size_t TEXT_KEY_SIZE = 68;
inline constexpr size_t TEXT_KEY_WORD_OFFSET = 3;
inline constexpr size_t TEXT_KEY_WORD_SIZE = 61;
inline constexpr size_t TEXT_KEY_RECORD_ID_OFFSET = 64;
inline constexpr size_t TEXT_KEY_RECORD_ID_SIZE = 4;

// The most key fields an index has.
inline constexpr size_t MAX_KEY_FIELDS = 16;

// What CompareKeys needs of one key field.
struct TKeyFieldInfo {
  uint8_t DataType = 0;     // TDataType of the field
  uint8_t IndexedSize = 0;  // GetIndexedSize of the field (value bytes after the has-value byte)
  bool Descending = false;  // this field's descending flag
};

// What CompareKeys needs of an index: a small copy the cursor builds when
// it selects an index, so that comparing keys touches no definition record.
struct TKeyCompareInfo {
  int IndexSlot = 0;        // 0 primary, 1-30 secondary, 31 "Sys Deleted", 32 "Sys Text"
  bool Descending = false;  // the index as a whole
  uint16_t Language = 0;    // the table's language identifier; 0 is byte order
  uint16_t SortID = 0;      // the table's sort identifier
  uint8_t FieldCount = 0;   // used entries of Fields
  std::array<TKeyFieldInfo, MAX_KEY_FIELDS> Fields{};

  // Appends a key field described by `field` (type and GetIndexedSize).
  // REQUIRES FieldCount < MAX_KEY_FIELDS; a call beyond that is ignored.
  void AddField(const TFieldDefinition& field, bool descending);
};

// Compares `n` bytes as unsigned values from the first: 0 when all are
// equal, otherwise -1 when left's first differing byte is smaller and 1
// when it is larger, negated when `reverse` is set. A null `left` compares
// as 1 whatever the other arguments; otherwise n = 0 gives 0, and a null
// `right` (with n > 0) compares as -1.
inline int CompareBytes(const void* left, const void* right, size_t n, bool reverse) {
  if (left == nullptr) return 1;
  if (n == 0) return 0;
  if (right == nullptr) return -1;
  const int c = std::memcmp(left, right, n);
  const int r = (c > 0) - (c < 0);
  return reverse ? -r : r;
}

// One character against one under (`language`, `sort`), without regard to
// accents: -1, 0 or 1. Language 0 compares the unsigned byte values.
int CompareChar(uint16_t language, uint16_t sort, char left, char right);
// The same for the first character of each buffer; both must be non-null.
int CompareLanguageChars(uint16_t language, uint16_t sort, const char* left, const char* right);

// Compares the first `n` bytes of two keys of the index described by
// `info`: -1, 0 or 1.
//  - "Sys Text" (slot 32): bytes 0-2 byte-wise, then the 61-byte word under
//    the table's collation (case-sensitive, accent-insensitive), then the 4
//    bytes at 64 byte-wise. A part that lies at or beyond `n` is not
//    compared, so a prefix shorter than the 68-byte entry compares only
//    what it holds.
//  - "Sys Deleted" (slot 31): n bytes byte-wise, ascending.
//  - any other index, language 0: n bytes byte-wise, negated when the
//    index is descending (descending fields were inverted when the key was
//    built).
//  - any other index with a language: field by field while fields remain
//    and bytes remain. A string field compares its has-value byte, then
//    min(indexed size, bytes left - 1) characters under the collation; any
//    other field compares min(indexed size + 1, bytes left) bytes. Each is
//    negated when the index or the field is descending. Bytes after the
//    last field (the record identifier of a non-unique index) compare
//    byte-wise, negated when the index is descending.
// REQUIRES both keys hold at least `n` bytes (68 for "Sys Text" when n is
// larger). Raises only the language layer's errors; takes no locks.
int CompareKeys(const TKeyCompareInfo& info, const uint8_t* left, const uint8_t* right, size_t n);

// Signed three-way comparisons of 32-bit numbers for the engine's sorted
// lists (the record, page and block objects supply their numbers).
constexpr int CompareRecordIDs(int32_t left, int32_t right) { return (left > right) - (left < right); }
constexpr int CompareRecordNumbers(int32_t recordNumber, int32_t number) {
  return (recordNumber > number) - (recordNumber < number);
}
constexpr int ComparePageNums(int32_t pageNumber, int32_t number) {
  return (pageNumber > number) - (pageNumber < number);
}
constexpr int CompareBlockNums(int32_t blockNumber, int32_t number) {
  return (blockNumber > number) - (blockNumber < number);
}

}  // namespace tessel
