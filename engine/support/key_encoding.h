// Order-preserving key encodings.
//
// An index key is a string of key segments, one per key field. A segment is
// one has-value byte (1 = the field has a value, 0 = null) followed by
// exactly GetIndexedSize(field) bytes of encoded value, zero when null. The
// encodings are chosen so that comparing two segments as unsigned bytes,
// first byte first, gives the order of the values; a null (has-value 0,
// value bytes 0) therefore sorts before every value, the empty string
// included.
//
// | TYPE | VALUE BYTES | ENCODING |
// |---|---|---|
// | string | declared size + 1 | the characters, zero-terminated, rest zero; upper-cased first when the index is case-insensitive |
// | date, integer, auto-increment, time | 4 | FlipIntegerBits |
// | small integer | 2 | FlipSmallIntBits |
// | Boolean, word | 2 | FlipWordBits |
// | float, money, date-time | 8 | FlipFloatBits |
// | BCD | 8 | the currency form (value x 10000, cut after four decimals), then FlipCurrencyBits |
// | large integer | 8 | FlipLargeIntBits |
// | blob, bytes, variable bytes, any other type | physical size | the stored bytes unchanged |
//
// Descending segments under the default collation (language 0) are
// inverted bit by bit, the has-value byte included, so that plain byte
// order still works for them: an inverted null (FF FF ...) then sorts after
// every value. Under a locale collation nothing is inverted; the comparison
// negates descending fields instead (key_compare.h).
//
// The Flip*Bits writers store big-endian through shifts, so they do not
// depend on the host's byte order and compile to a byte swap.
//
// Threads: every function here is pure apart from the buffers it is given;
// the case mapping of PrepareDataForIndex goes through the language layer,
// which has its own locks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/common/field_definition.h"

namespace tessel {

// Size of the value part of a BCD segment (the currency form).
inline constexpr uint8_t BCD_INDEXED_SIZE = 8;

namespace key_detail {

inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void StoreBe64(uint8_t* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace key_detail

// Writes 4 bytes at `dest`: the value big-endian with the top bit inverted,
// so that INT32_MIN is 00 00 00 00, -1 is 7F FF FF FF and 0 is 80 00 00 00.
inline void FlipIntegerBits(int32_t value, uint8_t* dest) {
  key_detail::StoreBe32(dest, static_cast<uint32_t>(value) ^ 0x80000000u);
}

// Writes 2 bytes at `dest`: the signed value big-endian, top bit inverted.
inline void FlipSmallIntBits(int16_t value, uint8_t* dest) {
  key_detail::StoreBe16(dest, static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u));
}

// Writes 2 bytes at `dest`: the unsigned value big-endian (65535 is FF FF).
inline void FlipWordBits(uint16_t value, uint8_t* dest) { key_detail::StoreBe16(dest, value); }

// Writes 8 bytes at `dest`. A value >= 0 is written big-endian with the top
// bit of the first byte set; -0.0 counts as >= 0 and so gives the same bytes
// as +0.0 (80 00 ... 00). Any other value, NaN included (NaN is not >= 0),
// is written big-endian with every bit inverted. Byte order then equals
// numeric order for every non-NaN value, infinities included. A NaN with a
// clear sign bit encodes like the positive subnormal whose bits are the
// complement of the NaN's low 63 bits (the quiet NaN 7FF8 0000 0000 0000
// gives 8007 FFFF FFFF FFFF), so it sorts among the smallest positive
// values; a NaN with the sign bit set sorts before -infinity.
inline void FlipFloatBits(double value, uint8_t* dest) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  key_detail::StoreBe64(dest, value >= 0.0 ? (bits | 0x8000000000000000ull) : ~bits);
}

// Writes 8 bytes at `dest`: the currency value (an integer count of
// 1/10000) big-endian with the top bit inverted.
inline void FlipCurrencyBits(int64_t value, uint8_t* dest) {
  key_detail::StoreBe64(dest, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

// Writes 8 bytes at `dest`: the 64-bit signed value big-endian with the top
// bit inverted.
inline void FlipLargeIntBits(int64_t value, uint8_t* dest) {
  key_detail::StoreBe64(dest, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

// Inverts every bit of the `n` bytes at `buffer`.
inline void FlipBuffer(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// The negated value, with two's complement wrap-around: the minimum of the
// type has no positive counterpart and stays as it is.
constexpr int32_t FlipIntegerSign(int32_t value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}
constexpr int64_t FlipCurrencySign(int64_t value) {
  return static_cast<int64_t>(0ull - static_cast<uint64_t>(value));
}

// Writes the value bytes of one key segment.
//
// REQUIRES: `segment` points at the segment's has-value byte, which the
// caller has already written (1 value, 0 null), followed by at least
// GetIndexedSize(field) bytes. `source` points at the value in its stored
// form (the record bytes after the field's has-value byte, physical size
// bytes); it is not read, and may be null, when the has-value byte is 0.
// `field` has its physical size set (UpdateFieldSize).
//
// After the call the GetIndexedSize(field) bytes after the has-value byte
// hold the encoding of the table above; a null value gives zero bytes. A
// string is copied up to its terminating zero, at most declared size
// characters, and the rest of its area is zero; with `caseInsensitive` the
// copy is upper-cased in place under (`language`, `sort`) (English (United
// States) for language 0); the source is never changed. A BCD value whose
// precision byte is 0 encodes as 0; one that cannot be converted to the
// currency form (damaged digits, or a value outside the currency range)
// encodes as the nearest end of the currency range, so a damaged record
// still gets a key.
//
// Then, when `descending` is set and `language` is 0, the segment is
// inverted from its has-value byte on: GetIndexedSize(field) bytes for a
// string (the has-value byte and the first declared-size bytes of the
// string area; the last byte of the area stays 0) and GetIndexedSize(field)
// + 1 bytes for every other type.
//
// Raises nothing itself; the case mapping may raise the language layer's
// errors. Takes no locks of its own.
void PrepareDataForIndex(const TFieldDefinition& field, const void* source, uint8_t* segment,
                         bool caseInsensitive, bool descending, uint16_t language, uint16_t sort);

}  // namespace tessel
