/*
 * Checks the conversion of doubles to the ten-byte extended format and back against hand-made
 * bytes, then NaN and extended values that no double can hold.
 */
#include "reportlink/extended_float.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tessel {
namespace {

std::string Hex(const uint8_t* b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < EXTENDED_SIZE; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

TEST(ExtendedFloatTest, EncodesAgainstHandMadeBytesAndReadsBack) {
  // The last two bytes are the sign bit and an exponent biased by 16383, low byte first: -2.0 has
  // exponent 1, so 0x8000 + 0x4000 is stored as 00 C0. The leading 1 of the significand is stored
  // explicitly, hence the 80 before it.
  struct Case {
    double value;
    const char* bytes;  // significand (little-endian), then sign and exponent
  } cases[] = {
      {0.0, "00000000000000000000"},
      {1.0, "0000000000000080FF3F"},
      {-2.0, "000000000000008000C0"},
      {0.5, "0000000000000080FE3F"},
      {1.5, "00000000000000C0FF3F"},
      {std::numeric_limits<double>::infinity(), "0000000000000080FF7F"},
      {std::ldexp(1.0, -1074), "0000000000000080CD3B"},  // the smallest subnormal double
      {std::numeric_limits<double>::max(), "00F8FFFFFFFFFFFFFE43"},
  };
  for (const Case& c : cases) {
    uint8_t b[EXTENDED_SIZE];
    StoreExtended(b, c.value);
    EXPECT_EQ(Hex(b), c.bytes) << c.value;
    EXPECT_EQ(LoadExtended(b), c.value) << c.bytes;
  }
  uint8_t b[EXTENDED_SIZE];
  StoreExtended(b, std::nan(""));
  // NaN is unequal even to itself, so it cannot join the table above.
  EXPECT_TRUE(std::isnan(LoadExtended(b)));
  // Values past the double range read as infinity or zero.
  const uint8_t huge[EXTENDED_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
  EXPECT_EQ(LoadExtended(huge), std::numeric_limits<double>::infinity());
  const uint8_t tiny[EXTENDED_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00};
  EXPECT_EQ(LoadExtended(tiny), 0.0);
}

}  // namespace
}  // namespace tessel
