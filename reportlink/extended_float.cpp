/*
 * Converts between a double and the 10-byte extended form by taking apart and rebuilding sign,
 * exponent and significand. Storing only shifts and rebiases bits, so nothing is rounded; loading
 * scales the significand with ldexp and rounds where it has more bits than a double can hold.
 */
#include "reportlink/extended_float.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/codec.h"

namespace tessel {

void StoreExtended(uint8_t* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t significand = 0;
  // Zero keeps both fields at 0 and only its sign is stored, so -0.0 survives.
  uint16_t biased = 0;
  if (exponent == 0x7FF) {  // infinity or NaN
    biased = 0x7FFF;
    significand = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent == 0) {
    if (fraction != 0) {  // subnormal double: normalise
      int shift = 0;
      while ((fraction & (uint64_t{1} << 52)) == 0) {
        fraction <<= 1;
        ++shift;
      }
      // Each shift lowers the exponent by one from -1022. The smallest subnormal has fraction 1,
      // shifts 52 times and gets 15309, which stands for 2^-1074.
      biased = static_cast<uint16_t>(16383 - 1022 - shift);
      significand = fraction << 11;
    }
  } else {
    // For 1.0 the exponent 1023 becomes 16383 and the significand is just the integer bit.
    biased = static_cast<uint16_t>(exponent - 1023 + 16383);
    significand = (uint64_t{1} << 63) | (fraction << 11);
  }
  StoreLe64(out, significand);
  StoreLe16(out + 8, static_cast<uint16_t>(sign | biased));
}

double LoadExtended(const uint8_t* in) {
  const uint64_t significand = LoadLe64(in);
  const uint16_t top = LoadLe16(in + 8);
  const bool negative = (top & 0x8000) != 0;
  const int biased = top & 0x7FFF;
  double magnitude;
  if (biased == 0x7FFF) {
    // The shift drops the integer bit, so only the fraction separates infinity from NaN.
    magnitude = (significand << 1) == 0 ? std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::quiet_NaN();
  } else if (significand == 0) {
    magnitude = 0.0;
  } else if (biased != 0 && (significand >> 63) == 0) {
    magnitude = std::numeric_limits<double>::quiet_NaN();  // unnormal
  } else {
    // value = significand * 2^(biased - 16383 - 63); ldexp rounds once.
    const int exponent = (biased == 0 ? 1 : biased) - 16383 - 63;
    // Split so that converting the 64-bit significand does not round twice:
    // the high 32 bits and the low 32 bits are each exact in a double.
    const double high = std::ldexp(static_cast<double>(significand >> 32), exponent + 32);
    const double low = std::ldexp(static_cast<double>(significand & 0xFFFFFFFFu), exponent);
    magnitude = high + low;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace tessel
