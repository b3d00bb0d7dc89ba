// The index file header (`TIndexHeader`, the first 4096 bytes of a ".IDX"
// file) and the index definition record (`TIndexDefinition`) it holds for
// each of its 33 slots. All integers are little-endian. When the table is
// encrypted the whole 4096-byte header is scrambled with the data key as one
// buffer.
//
// TIndexHeader:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 4 | change stamp, 32-bit signed: +1 on every header write |
// | 4 | 4 | reserved, zero |
// | 8 | 1 | file format version: 5 |
// | 9 | 4 | next page number, 32-bit signed: pages 1 .. value - 1 exist; 1 in an empty file |
// | 13 | 1 | number of secondary indexes, 0-30 |
// | 14 | 3960 | 33 index definitions of 120 bytes: slot 0 primary, 1-30 secondary in creation order (unused slots zero), 31 "Sys Deleted", 32 "Sys Text" |
// | 3974 | 4 | actual record count: active records of the table, 32-bit signed |
// | 3978 | 1 | no primary index: 1 when the table has none (slot 0 cleared) |
// | 3979 | 1 | header-changed flag of the writer |
// | 3980 | 116 | reserved, zero |
//
// TIndexDefinition:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 31 | index name, length byte + 30 characters; empty for the primary index |
// | 31 | 2 | key size in bytes, 16-bit unsigned |
// | 33 | 1 | descending (the whole index) |
// | 34 | 1 | case-insensitive |
// | 35 | 1 | unique (always 1 for the primary index) |
// | 36 | 1 | leaf compression: 0 none, 1 duplicate bytes, 2 trailing bytes, 3 both |
// | 37 | 1 | number of key fields, 0-16 |
// | 38 | 16 | descending flag of key field 1 .. 16 |
// | 54 | 32 | field numbers of key fields 1 .. 16, 16-bit unsigned each |
// | 86 | 4 | root page number, 32-bit signed; 0 = empty tree |
// | 90 | 4 | first page of the index's free-page chain; 0 = none |
// | 94 | 2 | reserved, zero |
// | 96 | 4 | first page of the index's data-page chain; 0 = none |
// | 100 | 1 | no key counts: interior entries carry no subtree key counts |
// | 101 | 1 | temporary: kept only while the table is open, never written to the file |
// | 102 | 18 | reserved, zero |
//
// The page layout behind the header is described in engine/core/index/page.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/common/short_string.h"

namespace tessel {

static_assert(std::endian::native == std::endian::little,
              "stored records are read in place on a little-endian host");

inline constexpr uint8_t INDEX_FILE_VERSION = 5;
inline constexpr size_t INDEX_HEADER_SIZE = 4096;
inline constexpr size_t INDEX_DEFINITION_SIZE = 120;
// Slots: 0 primary, 1-30 secondary, 31 "Sys Deleted", 32 "Sys Text".
inline constexpr int INDEX_SLOT_COUNT = 33;
inline constexpr int PRIMARY_INDEX_SLOT = 0;
inline constexpr int MAX_SECONDARY_INDEXES = 30;
inline constexpr size_t INDEX_NAME_MAX = 30;
inline constexpr size_t INDEX_KEY_FIELDS = 16;
// Bytes of key fields an index may have, and the largest key (with the
// 4-byte record-identifier suffix of a non-unique index).
inline constexpr uint16_t MAX_KEY_FIELD_BYTES = 522;
inline constexpr uint16_t MAX_KEY_SIZE = 526;
inline constexpr uint16_t RECORD_ID_SUFFIX_SIZE = 4;
// The hidden indexes.
inline constexpr const char* SYS_DELETED_INDEX_NAME = "Sys Deleted";
inline constexpr const char* SYS_TEXT_INDEX_NAME = "Sys Text";
inline constexpr uint16_t SYS_DELETED_KEY_SIZE = 5;
inline constexpr uint16_t SYS_TEXT_KEY_SIZE = 68;
// The name the primary index goes by in messages.
inline constexpr const char* PRIMARY_INDEX_NAME = "Primary";

// Leaf compression of an index.
enum TIndexCompression : uint8_t {
  icNone = 0,           // key and record number
  icDuplicateByte = 1,  // leading bytes shared with the previous key left out
  icTrailingByte = 2,   // trailing zero bytes left out
  icFull = 3,           // both
};

#pragma pack(push, 1)
struct TIndexDefinition {
  TShortString<30> IndexName;
  uint16_t KeySize;
  uint8_t Descending;
  uint8_t CaseInsensitive;
  uint8_t Unique;
  uint8_t Compression;
  uint8_t KeyFieldCount;
  uint8_t FieldDescending[16];
  uint16_t KeyFields[16];
  int32_t RootPage;
  int32_t FreePage;
  uint8_t Reserved1[2];
  int32_t DataRootPage;
  uint8_t NoKeyCounts;
  uint8_t Temporary;
  uint8_t Reserved2[18];
};

struct TIndexHeader {
  int32_t ChangeStamp;
  uint8_t Reserved1[4];
  uint8_t Version;
  int32_t NextPageNumber;
  uint8_t IndexCount;
  TIndexDefinition Indexes[33];
  int32_t ActualRecordCount;
  uint8_t NoPrimaryIndex;
  uint8_t HeaderChanged;
  uint8_t Reserved2[116];
};
#pragma pack(pop)

static_assert(sizeof(TIndexDefinition) == INDEX_DEFINITION_SIZE);
static_assert(std::is_trivially_copyable_v<TIndexDefinition>);
static_assert(offsetof(TIndexDefinition, IndexName) == 0);
static_assert(offsetof(TIndexDefinition, KeySize) == 31);
static_assert(offsetof(TIndexDefinition, Descending) == 33);
static_assert(offsetof(TIndexDefinition, CaseInsensitive) == 34);
static_assert(offsetof(TIndexDefinition, Unique) == 35);
static_assert(offsetof(TIndexDefinition, Compression) == 36);
static_assert(offsetof(TIndexDefinition, KeyFieldCount) == 37);
static_assert(offsetof(TIndexDefinition, FieldDescending) == 38);
static_assert(offsetof(TIndexDefinition, KeyFields) == 54);
static_assert(offsetof(TIndexDefinition, RootPage) == 86);
static_assert(offsetof(TIndexDefinition, FreePage) == 90);
static_assert(offsetof(TIndexDefinition, Reserved1) == 94);
static_assert(offsetof(TIndexDefinition, DataRootPage) == 96);
static_assert(offsetof(TIndexDefinition, NoKeyCounts) == 100);
static_assert(offsetof(TIndexDefinition, Temporary) == 101);
static_assert(offsetof(TIndexDefinition, Reserved2) == 102);

static_assert(sizeof(TIndexHeader) == INDEX_HEADER_SIZE);
static_assert(std::is_trivially_copyable_v<TIndexHeader>);
static_assert(offsetof(TIndexHeader, ChangeStamp) == 0);
static_assert(offsetof(TIndexHeader, Reserved1) == 4);
static_assert(offsetof(TIndexHeader, Version) == 8);
static_assert(offsetof(TIndexHeader, NextPageNumber) == 9);
static_assert(offsetof(TIndexHeader, IndexCount) == 13);
static_assert(offsetof(TIndexHeader, Indexes) == 14);
static_assert(offsetof(TIndexHeader, ActualRecordCount) == 3974);
static_assert(offsetof(TIndexHeader, NoPrimaryIndex) == 3978);
static_assert(offsetof(TIndexHeader, HeaderChanged) == 3979);
static_assert(offsetof(TIndexHeader, Reserved2) == 3980);

}  // namespace tessel
