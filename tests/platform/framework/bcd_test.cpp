/*
 * Pins down the packed decimal record byte by byte and checks text, currency, comparison and
 * rescaling against it. Byte 0 holds the number of digits, byte 1 the sign in its top bit and the
 * decimal places below, and the digits follow two to a byte: 4, 0x82, 0x12, 0x34 is -12.34. Bytes
 * and Image turn byte lists into records and back, so a test can state the exact layout or start
 * from a record that no conversion would build. Other tests compare by value, where the layout
 * does not matter.
 */
#include "platform/framework/bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/framework/convert_error.h"

namespace tessel {
namespace {

// A record from its first bytes; the rest stays zero.
TBcd Bytes(std::vector<uint8_t> bytes) {
  // The list must not be longer than the record, as memcpy does not check it.
  TBcd bcd{};
  std::memcpy(&bcd, bytes.data(), bytes.size());
  return bcd;
}

// Takes in the bytes after the last digit too, so comparing images also shows that the unused part
// is zero.
std::vector<uint8_t> Image(const TBcd& bcd) {
  std::vector<uint8_t> bytes(sizeof bcd);
  std::memcpy(bytes.data(), &bcd, sizeof bcd);
  return bytes;
}

// Zeros that do not count are dropped: "007.500" becomes 75 with one place. The precision still
// covers the places, so 0.05 keeps two digits, and an odd number of digits leaves the last nibble
// zero.
TEST(BcdTest, StrToBcdBuildsTheShortestPackedRecord) {
  const TFormatSettings settings;
  const struct {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"-12.34", {4, 0x82, 0x12, 0x34}},
      {"12.3", {3, 0x01, 0x12, 0x30}},
      {"007.500", {2, 0x01, 0x75}},
      {"0", {1, 0x00, 0x00}},
      {"-0.0", {1, 0x00, 0x00}},  // no negative zero
      {"0.05", {2, 0x02, 0x05}},
      {" +123 ", {3, 0x00, 0x12, 0x30}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(sizeof(TBcd));
    EXPECT_EQ(Image(StrToBcd(c.text, settings)), expected) << c.text;
  }
}

// These records need not be in shortest form. Six digits 001230 with two places read as 12.3, and
// one digit with three places is filled up with zeros to 0.001.
TEST(BcdTest, BcdToStrReadsHandBuiltRecords) {
  const TFormatSettings settings;
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{4, 0x82, 0x12, 0x34}, "-12.34"},
      {{1, 0x03, 0x10}, "0.001"},  // more places than digits
      {{6, 0x02, 0x00, 0x12, 0x30}, "12.3"},
      {{0, 0x00}, "0"},
      {{2, 0x80, 0x00}, "0"},  // negative zero reads as zero
      {{3, 0x00, 0x99, 0x90}, "999"},
  };
  for (const auto& c : cases) EXPECT_EQ(BcdToStr(Bytes(c.bytes), settings), c.text);
  // The separator belongs to the text only; the record is the same with either one.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(Bytes({4, 0x82, 0x12, 0x34}), comma), "-12,34");
  EXPECT_EQ(Image(StrToBcd("-12,34", comma)), Image(Bytes({4, 0x82, 0x12, 0x34})));
}

TEST(BcdTest, InvalidRecordsAndTextsAreRejected) {
  // The first has the nibble A among its two digits; the second claims 65 digits where 64 is the
  // limit.
  const TBcd badNibble = Bytes({2, 0x00, 0x1A});
  const TBcd tooLong = Bytes({65, 0x00});
  TCurrency c;
  for (const TBcd& bad : {badNibble, tooLong}) {
    EXPECT_FALSE(IsValidBcd(bad));
    EXPECT_FALSE(BCDToCurr(bad, c));
    EXPECT_THROW(BcdToStr(bad), EConvertError);
    EXPECT_THROW(BcdCompare(bad, NullBcd()), EConvertError);
    TBcd out{};
    EXPECT_FALSE(NormalizeBcd(bad, out, 10, 2));
  }
  // A nibble past the precision is not a digit and does not matter.
  EXPECT_TRUE(IsValidBcd(Bytes({1, 0x00, 0x1F})));

  const TFormatSettings settings;
  TBcd bcd{};
  // A number needs at least one digit and must take up the whole text; exponents and inner blanks
  // are refused.
  for (const char* text : {"", "-", ".", "1.2.3", "abc", "1e3", "1 2"}) {
    EXPECT_FALSE(TryStrToBcd(text, bcd, settings)) << text;
  }
  EXPECT_TRUE(TryStrToBcd(std::string(64, '9'), bcd, settings));
  EXPECT_FALSE(TryStrToBcd(std::string(65, '9'), bcd, settings));
  EXPECT_FALSE(TryStrToBcd("0." + std::string(63, '0') + "1", bcd, settings)) << "64 places";
  try {
    StrToBcd("1x", settings);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'1x' is not a valid BCD value");
  }
}

TEST(BcdTest, CurrencyFillsTheFixedWidthForm) {
  TBcd bcd{};
  ASSERT_TRUE(CurrToBCD(TCurrency{123400}, bcd));  // 12.34, 32 digits, 4 places
  // Two leading bytes and 32 bytes for up to 64 digits. Of the 32 digits used here, 28 stand
  // before the point and fill 14 bytes.
  std::vector<uint8_t> expected(34, 0);
  expected[0] = 32;
  expected[1] = 4;
  expected[2 + 13] = 0x12;  // digits 27-28 of 32: the last two integer digits
  expected[2 + 14] = 0x34;
  EXPECT_EQ(Image(bcd), expected);

  // A currency counts ten-thousandths, so -10050 is -1.005. The half rounds away from zero to
  // -1.01, stored as 0000000101.
  ASSERT_TRUE(CurrToBCD(TCurrency{-10050}, bcd, 10, 2));  // -1.005 to two places
  EXPECT_EQ(Image(bcd), Image(Bytes({10, 0x82, 0x00, 0x00, 0x00, 0x01, 0x01})));
  EXPECT_FALSE(CurrToBCD(TCurrency{123450000}, bcd, 4, 0)) << "12345 needs five digits";
  EXPECT_FALSE(CurrToBCD(TCurrency{1}, bcd, 65, 4));
  EXPECT_FALSE(CurrToBCD(TCurrency{1}, bcd, 4, 5)) << "more places than digits";
}

TEST(BcdTest, CurrencyRoundTrips) {
  const int64_t values[] = {0,          1,  -1, 10000, -123456789, 99999999999,
                            std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min()};
  for (const int64_t scaled : values) {
    for (const int places : {4, 6, 32}) {
      TBcd bcd{};
      // A start value that is not among the cases shows up a call that reports success without
      // storing a result.
      TCurrency back{-7};
      // 32 places need the full 64 digits, since a precision of 32 would leave none before the
      // point.
      ASSERT_TRUE(CurrToBCD(TCurrency{scaled}, bcd, places == 32 ? 64 : 32, places));
      ASSERT_TRUE(BCDToCurr(bcd, back));
      EXPECT_EQ(back.Scaled, scaled) << scaled << " with " << places << " places";
    }
  }
  TCurrency c{-7};
  ASSERT_TRUE(BCDToCurr(NullBcd(), c));
  EXPECT_EQ(c.Scaled, 0) << "precision 0 is zero";
  ASSERT_TRUE(BCDToCurr(StrToBcd("-0.00005"), c));
  EXPECT_EQ(c.Scaled, -1) << "extra places round half away from zero";
  // The 64-bit range reaches one step further below zero than above it, so the same digits fit
  // only with the minus sign.
  EXPECT_FALSE(BCDToCurr(StrToBcd("922337203685477.5808"), c));
  EXPECT_TRUE(BCDToCurr(StrToBcd("-922337203685477.5808"), c));
}

TEST(BcdTest, CompareByValueWhateverTheScale) {
  const struct {
    const char* left;
    const char* right;
    int result;
  } cases[] = {
      {"1.50", "1.5", 0},    {"-0", "0", 0},      {"-1", "0.5", -1},  {"10", "9.99", 1},
      {"-10", "-9.99", -1},  {"0.001", "0.0009", 1}, {"0.5", "0.49", 1}, {"123", "123.0001", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BcdCompare(StrToBcd(c.left), StrToBcd(c.right)), c.result) << c.left << " " << c.right;
    // The swapped operands must give the opposite sign, and equal values zero both ways.
    EXPECT_EQ(BcdCompare(StrToBcd(c.right), StrToBcd(c.left)), -c.result);
  }
  TBcd wide{};
  ASSERT_TRUE(CurrToBCD(TCurrency{15000}, wide));
  EXPECT_EQ(BcdCompare(wide, StrToBcd("1.5")), 0);
}

TEST(BcdTest, NormalizeRescalesAndRounds) {
  TBcd bcd = StrToBcd("12.345");
  // Source and target are the same record, so the result must not be spoiled by digits written too
  // early. 12.345 becomes 12.35, stored as 01235.
  ASSERT_TRUE(NormalizeBcd(bcd, bcd, 5, 2));  // in place
  EXPECT_EQ(Image(bcd), Image(Bytes({5, 0x02, 0x01, 0x23, 0x50})));
  TBcd out{};
  EXPECT_FALSE(NormalizeBcd(StrToBcd("99.995"), out, 4, 2)) << "rounds to 100.00";
  // One more digit makes room for the carry that failed with four.
  ASSERT_TRUE(NormalizeBcd(StrToBcd("99.995"), out, 5, 2));
  EXPECT_EQ(BcdToStr(out), "100");
  ASSERT_TRUE(NormalizeBcd(StrToBcd("-0.004"), out, 3, 2));
  EXPECT_FALSE(BcdIsNegative(out)) << "rounded to zero";
  EXPECT_EQ(BcdScale(out), 2);
  // A precision of 0 is no valid target, although such a record reads as zero elsewhere.
  EXPECT_FALSE(NormalizeBcd(StrToBcd("1"), out, 0, 0));
  EXPECT_FALSE(NormalizeBcd(StrToBcd("1"), out, 64, 64));
}

}  // namespace
}  // namespace tessel
