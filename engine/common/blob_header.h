// The blob file's header (`TBlobHeader`, the first 512 bytes of a ".BLB"
// file) and the header of each blob block (`TBlobBlockHeader`, the first 18
// bytes of every block). All integers are little-endian.
//
// Blob file: the header, then blocks of B bytes (the table's blob block
// size, 64 to 65535); block n >= 1 starts at 512 + (n - 1) x B. One blob is
// a doubly linked chain of blocks, each stamped with the blob's signature;
// free blocks form a singly linked chain through their next links.
//
// Header:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 4 | change stamp, 32-bit signed: +1 on every header write |
// | 4 | 4 | reserved, zero |
// | 8 | 1 | file format version: 5 |
// | 9 | 4 | first block of the free-block chain, 32-bit signed; 0 = none |
// | 13 | 4 | next block number, 32-bit signed: blocks 1 .. value - 1 exist; 1 in an empty file |
// | 17 | 1 | header-changed flag of the writer; stored as 0, not interpreted on reading |
// | 18 | 494 | reserved, zero |
//
// Block:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 4 | previous block of the chain, 32-bit signed; 0 for the first block |
// | 4 | 4 | next block of the chain (or of the free chain), 32-bit signed; 0 = last |
// | 8 | 2 | data bytes used in this block, 16-bit unsigned |
// | 10 | 4 | blob signature of the owning blob, 32-bit signed; 0 in a free block |
// | 14 | 4 | total length of the blob in bytes, 32-bit signed; first block only, else 0 |
// | 18 | B - 18 | data |
//
// When the table is encrypted (data header), the 512-byte header is
// scrambled as a whole with the data key, and in every block the 18-byte
// block header and the data part are scrambled separately, each from its
// own first byte (engine/support/compression.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tessel {

static_assert(std::endian::native == std::endian::little,
              "stored records are read in place on a little-endian host");

inline constexpr uint8_t BLOB_FILE_VERSION = 5;
inline constexpr size_t BLOB_HEADER_SIZE = 512;
inline constexpr size_t BLOB_BLOCK_HEADER_SIZE = 18;
// Largest blob block size B (the smallest, 64, is MIN_BLOB_BLOCK_SIZE of
// engine/core/table/table_definition.h).
inline constexpr uint32_t MAX_BLOB_BLOCK_SIZE = 65535;

#pragma pack(push, 1)
struct TBlobHeader {
  int32_t ChangeStamp;
  uint8_t Reserved1[4];
  uint8_t Version;
  int32_t FirstFreeBlock;
  int32_t NextBlockNumber;
  uint8_t HeaderChanged;
  uint8_t Reserved2[494];
};

struct TBlobBlockHeader {
  int32_t PrevBlock;
  int32_t NextBlock;
  uint16_t BlockLength;
  int32_t BlobSignature;
  int32_t BlobLength;
};
#pragma pack(pop)

static_assert(sizeof(TBlobHeader) == BLOB_HEADER_SIZE);
static_assert(std::is_trivially_copyable_v<TBlobHeader>);
static_assert(offsetof(TBlobHeader, ChangeStamp) == 0);
static_assert(offsetof(TBlobHeader, Reserved1) == 4);
static_assert(offsetof(TBlobHeader, Version) == 8);
static_assert(offsetof(TBlobHeader, FirstFreeBlock) == 9);
static_assert(offsetof(TBlobHeader, NextBlockNumber) == 13);
static_assert(offsetof(TBlobHeader, HeaderChanged) == 17);
static_assert(offsetof(TBlobHeader, Reserved2) == 18);

static_assert(sizeof(TBlobBlockHeader) == BLOB_BLOCK_HEADER_SIZE);
static_assert(std::is_trivially_copyable_v<TBlobBlockHeader>);
static_assert(offsetof(TBlobBlockHeader, PrevBlock) == 0);
static_assert(offsetof(TBlobBlockHeader, NextBlock) == 4);
static_assert(offsetof(TBlobBlockHeader, BlockLength) == 8);
static_assert(offsetof(TBlobBlockHeader, BlobSignature) == 10);
static_assert(offsetof(TBlobBlockHeader, BlobLength) == 14);

}  // namespace tessel
