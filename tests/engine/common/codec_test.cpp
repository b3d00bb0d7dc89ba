/*
 * Checks the fixed-width little-endian stores and loads against bytes worked out by hand, then how
 * a fixed-capacity short string cuts long input, clears its tail and treats its length byte.
 */
#include "engine/common/codec.h"

#include <gtest/gtest.h>

#include "engine/common/short_string.h"

namespace tessel {
namespace {

TEST(CodecTest, LittleEndianRoundTripsAgainstHandBuiltBytes) {
  uint8_t b[8] = {};
  StoreLe16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  // The buffer is reused without clearing, so this four-byte store also replaces the two bytes
  // left by the 16-bit one.
  StoreLe32(b, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0xD4);
  EXPECT_EQ(b[3], 0xA1);
  EXPECT_EQ(LoadLe32(b), 0xA1B2C3D4u);
  StoreLe64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(LoadLe64(b), 0x0102030405060708ull);
  StoreLeDouble(b, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(LoadLeDouble(b), 1.0);
}

TEST(CodecTest, ShortStringClampsAndStoresLengthByte) {
  TShortString<4> s("abcdefg");
  EXPECT_EQ(s.Str(), "abcd");
  EXPECT_EQ(s.length, 4);
  s = "x";
  EXPECT_EQ(s.Str(), "x");
  EXPECT_EQ(s.chars[1], 0) << "unused bytes are cleared on assignment";
  s.length = 200;  // a damaged length byte never reads past the array
  EXPECT_EQ(s.Size(), 4u);
}

}  // namespace
}  // namespace tessel
