// The 10-byte extended-precision float of the data connection and the
// project container: a 64-bit significand with an explicit integer bit, a
// 15-bit exponent biased by 16383 and a sign bit, little-endian (bytes 0-7
// the significand, bytes 8-9 sign and exponent).
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int EXTENDED_SIZE = 10;

// Exact for every double (infinities and NaN included).
void StoreExtended(uint8_t* out, double value);
// Rounds to the nearest double; values beyond the double range become
// infinities, values below it zero; unnormal encodings read as NaN.
double LoadExtended(const uint8_t* in);

}  // namespace tessel
