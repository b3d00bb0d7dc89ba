/*
 * Reads and writes counts, strings and blocks on a stream that the helper refers to but does not
 * own. Strings are built on counts and blocks on a byte and a 32-bit length, and block content
 * passes through the LZW coder when the method asks for it. Calls advance the shared stream
 * position, so reads must follow the order of the writes.
 */
#include "reportlink/stream_helper.h"

#include "engine/common/codec.h"
#include "reportlink/kp_define.h"
#include "reportlink/lumo_exception.h"
#include "reportlink/lzw.h"

namespace tessel {

std::string EncodeCount(uint32_t value) {
  std::string out;
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x4000) {
    // The high bits of the first byte tell the size, the rest belongs to the value. 300 is 0x12C
    // and becomes 81 2C in hex; ReadCount drops the marker bit, keeps 1 and shifts in 2C to get
    // 300 again.
    out.push_back(static_cast<char>(0x80 | (value >> 8)));
    out.push_back(static_cast<char>(value & 0xFF));
  } else if (value < 0x200000) {
    out.push_back(static_cast<char>(0xC0 | (value >> 16)));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
  } else if (value <= LUMO_MAX_COUNT) {
    // The limit 536870911 is 0x1FFFFFFF, so the top byte is at most 0x1F and cannot spill into the
    // three marker bits.
    out.push_back(static_cast<char>(0xE0 | (value >> 24)));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
  } else {
    throw ELumoException(Translate("Count too large to write"));
  }
  return out;
}

bool TStreamHelper::AtEnd() { return stream_.Position() >= stream_.Size(); }

uint8_t TStreamHelper::ReadByte() {
  uint8_t value;
  stream_.ReadBuffer(&value, 1);
  return value;
}

void TStreamHelper::WriteByte(uint8_t value) { stream_.WriteBuffer(&value, 1); }

int32_t TStreamHelper::ReadInt32() {
  uint8_t b[4];
  stream_.ReadBuffer(b, 4);
  return static_cast<int32_t>(LoadLe32(b));
}

void TStreamHelper::WriteInt32(int32_t value) {
  uint8_t b[4];
  StoreLe32(b, static_cast<uint32_t>(value));
  stream_.WriteBuffer(b, 4);
}

uint32_t TStreamHelper::ReadCount() {
  const uint8_t first = ReadByte();
  int more;
  uint32_t value;
  if (first < 0x80) {
    return first;
  } else if (first < 0xC0) {
    more = 1;
    value = first & 0x3F;
  } else if (first < 0xE0) {
    more = 2;
    value = first & 0x1F;
  } else {
    more = 3;
    value = first & 0x1F;
  }
  // The most significant byte comes first, so each step moves the earlier bytes up by eight bits.
  // Longer forms than needed are accepted: 80 05 in hex reads as 5.
  for (int i = 0; i < more; ++i) value = (value << 8) | ReadByte();
  return value;
}

void TStreamHelper::WriteCount(uint32_t value) { stream_.WriteString(EncodeCount(value)); }

std::string TStreamHelper::ReadString() {
  const uint32_t length = ReadCount();
  // The length is checked against the stream before anything is allocated.
  if (static_cast<int64_t>(length) > stream_.Size() - stream_.Position()) {
    throw EReadError("Stream read error");
  }
  std::string value(length, '\0');
  // A count is at most 536870911, so the cast to a signed 32-bit length cannot turn negative.
  if (length) stream_.ReadBuffer(value.data(), static_cast<int32_t>(length));
  return value;
}

void TStreamHelper::WriteString(const std::string& value) {
  WriteCount(static_cast<uint32_t>(value.size()));
  stream_.WriteString(value);
}

std::string TStreamHelper::ReadBlock() {
  const uint8_t method = ReadByte();
  const int32_t length = ReadInt32();
  // The sign is tested before the length is cast to size_t, where -1 would become an enormous
  // size.
  if (length < 0 || static_cast<int64_t>(length) > stream_.Size() - stream_.Position()) {
    throw EReadError("Stream read error");
  }
  std::string content(static_cast<size_t>(length), '\0');
  if (length) stream_.ReadBuffer(content.data(), length);
  // The content has been consumed by now, so even for an unknown method the stream stands behind
  // the block when the exception is raised.
  if (method == LUMO_BLOCK_STORED) return content;
  if (method == LUMO_BLOCK_LZW) return LzwDecode(content);
  throw ELumoException(
      FormatMessage(Translate("Unknown compression method %s"), {std::to_string(method)}));
}

void TStreamHelper::WriteBlock(const std::string& content, uint8_t method) {
  WriteByte(method);
  const int64_t length_at = stream_.Position();
  WriteInt32(0);  // patched once the content is written
  const std::string bytes = method == LUMO_BLOCK_LZW ? LzwEncode(content) : content;
  stream_.WriteString(bytes);
  const int64_t end = stream_.Position();
  // The stored length counts the bytes after compression, not those of content. Going back needs a
  // stream that can seek, and the position must return to the end or the next write would
  // overwrite this block.
  stream_.SetPosition(length_at);
  WriteInt32(static_cast<int32_t>(bytes.size()));
  stream_.SetPosition(end);
}

}  // namespace tessel
