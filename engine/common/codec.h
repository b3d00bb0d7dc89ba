// Explicit little-endian encoding of integers in stored and sent bytes.
// Written with shifts so that the result does not depend on the host.
#pragma once

#include <cstdint>
#include <cstring>

namespace tessel {

inline uint16_t LoadLe16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadLe32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t LoadLe64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(LoadLe32(b)) | (static_cast<uint64_t>(LoadLe32(b + 4)) << 32);
}

inline void StoreLe16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreLe64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  StoreLe32(b, static_cast<uint32_t>(v));
  StoreLe32(b + 4, static_cast<uint32_t>(v >> 32));
}

// IEEE-754 doubles are stored in their little-endian bit pattern.
inline double LoadLeDouble(const void* p) {
  const uint64_t bits = LoadLe64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void StoreLeDouble(void* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  StoreLe64(p, bits);
}

}  // namespace tessel
