#include "engine/support/compression.h"

#include <zlib.h>

#include "engine/common/engine_error.h"

namespace tessel {
namespace {

constexpr uint32_t kGrowStep = 256;

// Ends a zlib stream however the enclosing function leaves.
template <int (*End)(z_streamp)>
struct TStreamGuard {
  z_stream* stream;
  ~TStreamGuard() { End(stream); }
};

}  // namespace

void CompressBuffer(const void* input, uint32_t length, std::vector<uint8_t>& output) {
  output.clear();
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) RaiseError(TESSEL_COMPRESS);
  TStreamGuard<deflateEnd> guard{&stream};

  // Start at (n + n/10 + 267) rounded down to a multiple of 256 and grow by
  // 256 whenever deflate runs out of room.
  uint64_t capacity = (uint64_t{length} + length / 10 + 267) & ~uint64_t{kGrowStep - 1};
  std::vector<uint8_t> buffer(capacity);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  stream.avail_in = length;
  for (;;) {
    stream.next_out = buffer.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(buffer.size() - stream.total_out);
    const int rc = deflate(&stream, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) RaiseError(TESSEL_COMPRESS);
    buffer.resize(buffer.size() + kGrowStep);
  }
  buffer.resize(stream.total_out);
  output = std::move(buffer);
}

void DecompressBuffer(const void* input, uint32_t length, std::vector<uint8_t>& output,
                      uint64_t limit) {
  output.clear();
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) RaiseError(TESSEL_UNCOMPRESS);
  TStreamGuard<inflateEnd> guard{&stream};

  // Start at the input length rounded up to a multiple of 256, growing by
  // that amount.
  const uint64_t step = std::max<uint64_t>(
      kGrowStep, (uint64_t{length} + kGrowStep - 1) & ~uint64_t{kGrowStep - 1});
  std::vector<uint8_t> buffer(step);
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  stream.avail_in = length;
  for (;;) {
    stream.next_out = buffer.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(buffer.size() - stream.total_out);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && stream.avail_out == 0) {
      // Out of room only: grow. Any other stall means the input ended early.
    } else if (rc != Z_OK) {
      RaiseError(TESSEL_UNCOMPRESS);
    }
    if (stream.avail_out != 0) {
      if (stream.avail_in == 0) RaiseError(TESSEL_UNCOMPRESS);  // truncated stream
      continue;
    }
    if (buffer.size() + step > limit) RaiseError(TESSEL_UNCOMPRESS);
    buffer.resize(buffer.size() + step);
  }
  if (stream.avail_in != 0) RaiseError(TESSEL_UNCOMPRESS);  // bytes after the stream end
  buffer.resize(stream.total_out);
  output = std::move(buffer);
}

void EncryptBuffer(void* buffer, uint32_t length, uint8_t keyA, uint8_t keyB) {
  if ((length & 0xFFFF) == 0) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; ++i) {
    const auto mask = static_cast<uint8_t>(static_cast<uint8_t>(keyA + i) ^
                                           static_cast<uint8_t>(keyB - i));
    bytes[i] ^= mask;
  }
}

void DecryptBuffer(void* buffer, uint32_t length, uint8_t keyA, uint8_t keyB) {
  EncryptBuffer(buffer, length, keyA, keyB);
}

TScrambleKeySettings& ScrambleKeySettings() {
  static TScrambleKeySettings settings;
  return settings;
}

}  // namespace tessel
