// One message of the remote protocol, request or reply, in its frame:
//
//   offset 0  int32  total length, these 10 header bytes included
//   offset 4  uint16 request code (request) or result code (reply)
//   offset 6  int32  payload length
//   offset 10        payload: items, each an int32 length and its bytes
//
// All integers are little-endian. A compressed message carries its payload
// as one zlib stream and the header describes the compressed bytes.
//
// Writing: BeginPack, one Pack per item, EndPack. Reading: BeginUnpack
// (checks the frame, inflates a compressed payload), then items in order.
// Reading past the message, or an item that does not have the size its
// reader expects, raises TESSEL_UNCOMPRESS: bytes from the network never
// reach memory they do not belong to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

inline constexpr int32_t MESSAGE_HEADER_SIZE = 10;
inline constexpr size_t MESSAGE_BUFFER_STEP = 32768;
// Largest message either side accepts unless configured otherwise.
inline constexpr int32_t DEFAULT_MAX_MESSAGE_SIZE = 64 * 1024 * 1024;

struct TMessageHeader {
  int32_t TotalLength = 0;
  uint16_t Code = 0;
  int32_t PayloadLength = 0;

  static TMessageHeader Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

class TRemoteMessage {
 public:
  TRemoteMessage() { BeginPack(); }

  // --- writing
  void BeginPack();
  // Appends one item; returns its length.
  int32_t Pack(const void* data, int32_t length);
  void PackByte(uint8_t v) { Pack(&v, 1); }
  void PackBool(bool v) { PackByte(v ? 1 : 0); }
  void Pack16(uint16_t v);
  void Pack32(uint32_t v);
  void Pack64(uint64_t v);
  void PackText(std::string_view text) {
    Pack(text.data(), static_cast<int32_t>(text.size()));
  }
  // Writes the header with `code`; with `compress` the payload is first
  // replaced by its compressed form.
  void EndPack(uint16_t code, bool compress);

  // --- reading
  // Takes the message now in Bytes() (see ResizeForReceive) as received:
  // the header must agree with the size; a compressed payload is inflated
  // (to at most `maxSize` bytes) and the header rewritten to match.
  void BeginUnpack(bool decompress, int32_t maxSize = DEFAULT_MAX_MESSAGE_SIZE);
  // The next item: a pointer into the message and its length.
  std::string_view UnpackItem();
  // Copies the next item into `destination` of `capacity` bytes; returns its
  // length. An item longer than the destination raises TESSEL_UNCOMPRESS.
  int32_t Unpack(void* destination, int32_t capacity);
  int32_t SkipUnpack() { return static_cast<int32_t>(UnpackItem().size()); }
  uint8_t UnpackByte();
  bool UnpackBool() { return UnpackByte() != 0; }
  uint16_t Unpack16();
  uint32_t Unpack32();
  uint64_t Unpack64();
  std::string UnpackText() { return std::string(UnpackItem()); }
  // Bytes after the read position.
  int32_t RemainingReplySize() const { return TotalLength() - position_; }
  int32_t ReadPosition() const { return position_; }
  void SetReadPosition(int32_t position) { position_ = position; }

  // --- the frame
  uint16_t Code() const;
  int32_t TotalLength() const { return static_cast<int32_t>(size_); }
  const uint8_t* Bytes() const { return data_.data(); }
  uint8_t* Bytes() { return data_.data(); }
  // Makes room for a received message of `total` bytes (grown in steps of
  // 32768 bytes and kept between messages).
  void ResizeForReceive(int32_t total);

 private:
  void Reserve(size_t size);
  std::string_view FixedItem(int32_t length);

  std::vector<uint8_t> data_;
  size_t size_ = 0;
  int32_t position_ = MESSAGE_HEADER_SIZE;
};

}  // namespace tessel
