#include "engine/core/remote/remote_message.h"

#include <cstring>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/support/compression.h"

namespace tessel {

TMessageHeader TMessageHeader::Decode(const uint8_t* bytes) {
  TMessageHeader h;
  h.TotalLength = static_cast<int32_t>(LoadLe32(bytes));
  h.Code = LoadLe16(bytes + 4);
  h.PayloadLength = static_cast<int32_t>(LoadLe32(bytes + 6));
  return h;
}

void TMessageHeader::Encode(uint8_t* bytes) const {
  StoreLe32(bytes, static_cast<uint32_t>(TotalLength));
  StoreLe16(bytes + 4, Code);
  StoreLe32(bytes + 6, static_cast<uint32_t>(PayloadLength));
}

void TRemoteMessage::Reserve(size_t size) {
  if (data_.size() < size)
    data_.resize((size + MESSAGE_BUFFER_STEP - 1) / MESSAGE_BUFFER_STEP * MESSAGE_BUFFER_STEP);
}

void TRemoteMessage::BeginPack() {
  Reserve(MESSAGE_HEADER_SIZE);
  std::memset(data_.data(), 0, MESSAGE_HEADER_SIZE);
  size_ = MESSAGE_HEADER_SIZE;
  position_ = MESSAGE_HEADER_SIZE;
}

int32_t TRemoteMessage::Pack(const void* data, int32_t length) {
  if (length < 0 || size_ + 4 + static_cast<size_t>(length) > INT32_MAX)
    RaiseError(TESSEL_REMOTEINVREQUEST);
  Reserve(size_ + 4 + static_cast<size_t>(length));
  StoreLe32(data_.data() + size_, static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(data_.data() + size_ + 4, data, static_cast<size_t>(length));
  size_ += 4 + static_cast<size_t>(length);
  return length;
}

void TRemoteMessage::Pack16(uint16_t v) {
  uint8_t b[2];
  StoreLe16(b, v);
  Pack(b, 2);
}

void TRemoteMessage::Pack32(uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  Pack(b, 4);
}

void TRemoteMessage::Pack64(uint64_t v) {
  uint8_t b[8];
  StoreLe64(b, v);
  Pack(b, 8);
}

void TRemoteMessage::EndPack(uint16_t code, bool compress) {
  int32_t payload = static_cast<int32_t>(size_) - MESSAGE_HEADER_SIZE;
  if (compress && payload > 0) {
    std::vector<uint8_t> packed;
    CompressBuffer(data_.data() + MESSAGE_HEADER_SIZE, static_cast<uint32_t>(payload), packed);
    Reserve(MESSAGE_HEADER_SIZE + packed.size());
    std::memcpy(data_.data() + MESSAGE_HEADER_SIZE, packed.data(), packed.size());
    payload = static_cast<int32_t>(packed.size());
    size_ = MESSAGE_HEADER_SIZE + packed.size();
  }
  TMessageHeader{static_cast<int32_t>(size_), code, payload}.Encode(data_.data());
  position_ = MESSAGE_HEADER_SIZE;
}

void TRemoteMessage::ResizeForReceive(int32_t total) {
  if (total < MESSAGE_HEADER_SIZE) RaiseError(TESSEL_UNCOMPRESS);
  Reserve(static_cast<size_t>(total));
  size_ = static_cast<size_t>(total);
  position_ = MESSAGE_HEADER_SIZE;
}

void TRemoteMessage::BeginUnpack(bool decompress, int32_t maxSize) {
  if (size_ < MESSAGE_HEADER_SIZE) RaiseError(TESSEL_UNCOMPRESS);
  TMessageHeader h = TMessageHeader::Decode(data_.data());
  if (h.TotalLength != static_cast<int32_t>(size_) ||
      h.PayloadLength != h.TotalLength - MESSAGE_HEADER_SIZE)
    RaiseError(TESSEL_UNCOMPRESS);
  if (decompress && h.PayloadLength > 0) {
    std::vector<uint8_t> plain;
    DecompressBuffer(data_.data() + MESSAGE_HEADER_SIZE, static_cast<uint32_t>(h.PayloadLength),
                     plain, static_cast<uint64_t>(maxSize - MESSAGE_HEADER_SIZE));
    Reserve(MESSAGE_HEADER_SIZE + plain.size());
    std::memcpy(data_.data() + MESSAGE_HEADER_SIZE, plain.data(), plain.size());
    size_ = MESSAGE_HEADER_SIZE + plain.size();
    h.TotalLength = static_cast<int32_t>(size_);
    h.PayloadLength = static_cast<int32_t>(plain.size());
    h.Encode(data_.data());
  }
  position_ = MESSAGE_HEADER_SIZE;
}

std::string_view TRemoteMessage::UnpackItem() {
  if (RemainingReplySize() < 4) RaiseError(TESSEL_UNCOMPRESS);
  const int32_t length = static_cast<int32_t>(LoadLe32(data_.data() + position_));
  if (length < 0 || length > RemainingReplySize() - 4) RaiseError(TESSEL_UNCOMPRESS);
  const char* start = reinterpret_cast<const char*>(data_.data() + position_ + 4);
  position_ += 4 + length;
  return {start, static_cast<size_t>(length)};
}

int32_t TRemoteMessage::Unpack(void* destination, int32_t capacity) {
  const std::string_view item = UnpackItem();
  if (static_cast<int64_t>(item.size()) > capacity) RaiseError(TESSEL_UNCOMPRESS);
  if (!item.empty()) std::memcpy(destination, item.data(), item.size());
  return static_cast<int32_t>(item.size());
}

std::string_view TRemoteMessage::FixedItem(int32_t length) {
  const std::string_view item = UnpackItem();
  if (static_cast<int32_t>(item.size()) != length) RaiseError(TESSEL_UNCOMPRESS);
  return item;
}

uint8_t TRemoteMessage::UnpackByte() { return static_cast<uint8_t>(FixedItem(1)[0]); }
uint16_t TRemoteMessage::Unpack16() { return LoadLe16(FixedItem(2).data()); }
uint32_t TRemoteMessage::Unpack32() { return LoadLe32(FixedItem(4).data()); }
uint64_t TRemoteMessage::Unpack64() { return LoadLe64(FixedItem(8).data()); }

uint16_t TRemoteMessage::Code() const { return LoadLe16(data_.data() + 4); }

}  // namespace tessel
