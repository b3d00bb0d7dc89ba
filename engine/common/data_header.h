// The data file header (`TDataHeader`), the first 127 bytes of a ".DAT"
// file. All integers are little-endian.
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 4 | change stamp, 32-bit signed: +1 on every header write; 0 on creation |
// | 4 | 4 | blob block size, 32-bit unsigned; 0 reads as 512 |
// | 8 | 1 | file format version: 5 ("3.00"); older 0-4 must be upgraded |
// | 9 | 4 | first free record, 32-bit signed; 0 when the free chain is empty |
// | 13 | 4 | next record number (physical record count + 1), 32-bit signed |
// | 17 | 4 | last record identifier handed out (also last auto-increment value) |
// | 21 | 2 | record size in bytes, 16-bit unsigned |
// | 23 | 2 | field count (at most 1024), 16-bit unsigned |
// | 25 | 2 | blob field count (at most 128), 16-bit unsigned |
// | 27 | 8 | last updated: date-time value (days since 1899-12-30) - 693594, double |
// | 35 | 51 | description, length byte + 50 characters; enciphered when encrypted |
// | 86 | 1 | encrypted flag |
// | 87 | 16 | password, length byte + 15 characters, enciphered; empty when plain |
// | 103 | 2 | language identifier; 0 = none |
// | 105 | 2 | sort identifier |
// | 107 | 2 | user major version |
// | 109 | 2 | user minor version |
// | 111 | 1 | header-changed flag of the writer; not interpreted on reading |
// | 112 | 4 | last blob signature handed out, 32-bit signed |
// | 116 | 8 | engine version that last wrote the header: 33000, 64-bit signed |
// | 124 | 3 | reserved, zero |
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/common/short_string.h"
#include "platform/framework/date_time.h"

namespace tessel {

static_assert(std::endian::native == std::endian::little,
              "stored records are read in place on a little-endian host");

inline constexpr uint8_t DATA_FILE_VERSION = 5;
inline constexpr int64_t ENGINE_VERSION = 33000;
inline constexpr uint32_t DEFAULT_BLOB_BLOCK_SIZE = 512;
inline constexpr uint16_t MAX_FIELD_COUNT = 1024;
inline constexpr uint16_t MAX_BLOB_FIELD_COUNT = 128;
// The last-updated member holds the framework's date-time value less
// DATE_DELTA (693594 days, platform/framework/date_time.h).

#pragma pack(push, 1)
struct TDataHeader {
  int32_t ChangeStamp;
  uint32_t BlobBlockSize;
  uint8_t Version;
  int32_t FirstFreeRecord;
  int32_t NextRecordNumber;
  int32_t LastRecordID;
  uint16_t RecordSize;
  uint16_t FieldCount;
  uint16_t BlobFieldCount;
  double LastUpdated;
  TShortString<50> Description;
  uint8_t Encrypted;
  TShortString<15> Password;
  uint16_t LanguageID;
  uint16_t SortID;
  uint16_t UserMajorVersion;
  uint16_t UserMinorVersion;
  uint8_t HeaderChanged;
  int32_t LastBlobSignature;
  int64_t EngineVersion;
  uint8_t Reserved[3];
};
#pragma pack(pop)

inline constexpr size_t DATA_HEADER_SIZE = 127;
static_assert(sizeof(TDataHeader) == DATA_HEADER_SIZE);
static_assert(std::is_trivially_copyable_v<TDataHeader>);
static_assert(offsetof(TDataHeader, ChangeStamp) == 0);
static_assert(offsetof(TDataHeader, BlobBlockSize) == 4);
static_assert(offsetof(TDataHeader, Version) == 8);
static_assert(offsetof(TDataHeader, FirstFreeRecord) == 9);
static_assert(offsetof(TDataHeader, NextRecordNumber) == 13);
static_assert(offsetof(TDataHeader, LastRecordID) == 17);
static_assert(offsetof(TDataHeader, RecordSize) == 21);
static_assert(offsetof(TDataHeader, FieldCount) == 23);
static_assert(offsetof(TDataHeader, BlobFieldCount) == 25);
static_assert(offsetof(TDataHeader, LastUpdated) == 27);
static_assert(offsetof(TDataHeader, Description) == 35);
static_assert(offsetof(TDataHeader, Encrypted) == 86);
static_assert(offsetof(TDataHeader, Password) == 87);
static_assert(offsetof(TDataHeader, LanguageID) == 103);
static_assert(offsetof(TDataHeader, SortID) == 105);
static_assert(offsetof(TDataHeader, UserMajorVersion) == 107);
static_assert(offsetof(TDataHeader, UserMinorVersion) == 109);
static_assert(offsetof(TDataHeader, HeaderChanged) == 111);
static_assert(offsetof(TDataHeader, LastBlobSignature) == 112);
static_assert(offsetof(TDataHeader, EngineVersion) == 116);
static_assert(offsetof(TDataHeader, Reserved) == 124);

}  // namespace tessel
