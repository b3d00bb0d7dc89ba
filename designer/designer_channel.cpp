/*
 * Packs a tag and payload into one byte string and takes such frames off a growing buffer again.
 * Both sides build the length byte by byte, independent of the machine's byte order.
 */
#include "designer/designer_channel.h"

namespace tessel::designer {

std::string EncodeFrame(std::string_view tag, std::string_view payload) {
  std::string frame(tag.substr(0, 4));
  frame.resize(4, ' ');
  const auto size = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a size of 300 gives 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((size >> shift) & 0xff);
  frame.append(payload);
  return frame;
}

TFrameState TakeFrame(std::string& buffer, std::string& tag, std::string& payload) {
  if (buffer.size() < kFrameHeader) return TFrameState::fsIncomplete;
  uint32_t size = 0;
  // The uint8_t cast keeps bytes from 0x80 up from being sign-extended.
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[4 + i])) << (8 * i);
  if (size > kMaxFrame) return TFrameState::fsBroken;
  // Subtracting cannot wrap, as the header's presence was checked above.
  if (buffer.size() - kFrameHeader < size) return TFrameState::fsIncomplete;
  tag = buffer.substr(0, 4);
  payload = buffer.substr(kFrameHeader, size);
  buffer.erase(0, kFrameHeader + size);
  return TFrameState::fsFrame;
}

}  // namespace tessel::designer
