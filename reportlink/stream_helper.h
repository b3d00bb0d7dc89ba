// TStreamHelper: the byte-level reader and writer of the report project
// container.
//
//   count   variable length, big-endian payload:
//           0-127             1 byte  0xxxxxxx
//           128-16383         2 bytes 10xxxxxx xxxxxxxx
//           16384-2097151     3 bytes 110xxxxx + 2 bytes
//           2097152-536870911 4 bytes 111xxxxx + 3 bytes
//   string  count, then that many bytes (the empty string is the byte 0)
//   block   method (1 byte: 0 none, 2 LZW, lzw.h), 32-bit little-endian
//           length of the bytes that follow, the (compressed) content
//
// Reading past the end of the stream raises the stream's EReadError; a
// block of another method raises ELumoException "Unknown compression
// method %s".
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/streams.h"

namespace tessel {

inline constexpr uint32_t LUMO_MAX_COUNT = 536870911;
inline constexpr uint8_t LUMO_BLOCK_STORED = 0;
inline constexpr uint8_t LUMO_BLOCK_LZW = 2;

class TStreamHelper {
 public:
  explicit TStreamHelper(TStream& stream) : stream_(stream) {}

  TStream& Stream() { return stream_; }
  bool AtEnd();

  uint8_t ReadByte();
  void WriteByte(uint8_t value);
  int32_t ReadInt32();
  void WriteInt32(int32_t value);
  // A count above LUMO_MAX_COUNT raises ELumoException.
  uint32_t ReadCount();
  void WriteCount(uint32_t value);
  std::string ReadString();
  void WriteString(const std::string& value);
  // The content of the next block, decompressed.
  std::string ReadBlock();
  // Writes `content` as a block of `method` (new blocks use LZW).
  void WriteBlock(const std::string& content, uint8_t method = LUMO_BLOCK_LZW);

 private:
  TStream& stream_;
};

// The count encoding of `value` alone.
std::string EncodeCount(uint32_t value);

}  // namespace tessel
