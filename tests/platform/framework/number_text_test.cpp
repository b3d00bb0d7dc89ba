/*
 * Turns doubles and TCurrency amounts into text and back and compares the results with fixed
 * tables. A TCurrency holds a signed 64-bit count of ten-thousandths, so 15000 stands for 1.5.
 * Separators and currency layout come from a TFormatSettings passed to each text conversion, and
 * the tests with CommaSettings show that it is obeyed. The Try functions report bad input through
 * their result, while StrToFloat and StrToCurr throw EConvertError.
 */
#include "platform/framework/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/framework/convert_error.h"

namespace tessel {
namespace {

// Swaps the two separators, so a conversion that ignored its settings and used a fixed point would
// give a different text.
TFormatSettings CommaSettings() {
  TFormatSettings settings;
  settings.DecimalSeparator = ',';
  settings.ThousandSeparator = '.';
  return settings;
}

// Up to fifteen integer digits are written out, and larger values take the exponent form. Small
// values switch between 0.0001, still written out, and 0.00001, which becomes "1E-5". 0.1 + 0.2 is
// slightly more than 0.3 in binary, but the excess lies beyond the fifteenth digit and disappears.
// Negative zero loses its sign.
TEST(NumberTextTest, FloatToStrGivesFifteenSignificantDigitsAndExponentForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345, "123456789012345"},
      {999999999999999.4, "999999999999999"},
      {999999999999999.6, "1E15"},  // rounds up to sixteen integer digits
      {1234567890123456, "1.23456789012346E15"},
      {-1e15, "-1E15"},
      {1e300, "1E300"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  const TFormatSettings settings;
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value, settings), c.text) << c.text;
  EXPECT_EQ(FloatToStr(1.5, CommaSettings()), "1,5");
  EXPECT_EQ(FloatToStr(-1.25e-20, CommaSettings()), "-1,25E-20");
}

// For ffExponent, precision counts the significant digits and digits is the least width of the
// exponent: precision 3 and digits 0 give "-1.50E-4". The double nearest 1.005 lies just below it,
// so rounding the binary value would give 1.00; "1.01" needs the decimal digits first. A value
// that rounds to zero drops its minus sign.
TEST(NumberTextTest, FloatToStrFKinds) {
  TFormatSettings settings;
  settings.CurrencyString = "$";
  const struct {
    double value;
    TFloatFormat format;
    int precision, digits;
    const char* text;
  } cases[] = {
      {1.005, ffFixed, 15, 2, "1.01"},  // decimal rounding, half away from zero
      {-1.005, ffFixed, 15, 2, "-1.01"},
      {-0.004, ffFixed, 15, 2, "0.00"},
      {2.5, ffFixed, 15, 0, "3"},
      {1234567.891, ffNumber, 15, 2, "1,234,567.89"},
      {123, ffNumber, 15, 0, "123"},
      {1234.5, ffExponent, 15, 2, "1.23450000000000E+03"},
      {-0.00015, ffExponent, 3, 0, "-1.50E-4"},
      {1234.5, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, ffCurrency, 15, 2, "($1,234.50)"},
      {1e20, ffFixed, 15, 2, "1E20"},  // too many integer digits for the precision
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, settings), c.text) << c.text;
  }
}

// Blanks around the number are accepted, blanks inside are not. A value too small for a double
// reads as zero, one too large fails, and a zero mantissa stays zero whatever its exponent.
TEST(NumberTextTest, StrToFloatReadsTheSettingsSeparatorOnly) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},    {" -2.5e3 ", true, -2500},  {"+.5", true, 0.5},
      {"5.", true, 5},       {"1E-400", true, 0},        {"0e999999999999", true, 0},
      {"1e400", false, 0},   {"", false, 0},             {".", false, 0},
      {"1,5", false, 0},     {"1e", false, 0},           {"--1", false, 0},
      {"1 2", false, 0},     {"0x10", false, 0},         {"1.2.3", false, 0},
  };
  const TFormatSettings settings;
  for (const auto& c : cases) {
    // No row expects -1, so a call that reports success without storing a result is caught.
    double value = -1;
    EXPECT_EQ(TryStrToFloat(c.text, value, settings), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToFloat("1,5", CommaSettings()), 1.5);
  // The point is the thousand separator here, and it is still refused: grouped input is not read.
  EXPECT_THROW(StrToFloat("1.5", CommaSettings()), EConvertError);
  try {
    StrToFloat("abc", settings);
    // Without this line the test would pass when nothing is thrown.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

TEST(NumberTextTest, FloatTextReadsBack) {
  const TFormatSettings settings;
  // Each value has at most fifteen significant digits, so the text keeps all of them and exact
  // comparison is right. A value such as 1.0 / 3 would not come back equal.
  for (const double v : {0.1, 123.456, -98765.4321, 1e-10, 3.14159265358979, 6.02214076e23}) {
    EXPECT_EQ(StrToFloat(FloatToStr(v, settings), settings), v) << v;
  }
}

TEST(NumberTextTest, CurrencyTexts) {
  TFormatSettings settings;
  settings.CurrencyString = "EUR";
  settings.CurrencyFormat = 3;  // "1 $"
  settings.NegCurrFormat = 8;   // "-1 $"
  // The smallest 64-bit integer has no positive counterpart, so formatting cannot simply negate
  // the amount and print the digits.
  const int64_t minimum = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t scaled;
    TFloatFormat format;
    int digits;
    const char* text;
  } cases[] = {
      {15000, ffGeneral, 0, "1.5"},
      {-1, ffGeneral, 0, "-0.0001"},
      {120000, ffGeneral, 0, "12"},
      {0, ffGeneral, 0, "0"},
      {minimum, ffGeneral, 0, "-922337203685477.5808"},
      {10050, ffFixed, 2, "1.01"},
      {-10050, ffFixed, 2, "-1.01"},
      {-40, ffFixed, 2, "0.00"},
      {15000, ffFixed, 6, "1.500000"},
      {12345678910, ffNumber, 2, "1,234,567.89"},
      {12345678910, ffCurrency, 2, "1,234,567.89 EUR"},
      {-15000, ffCurrency, 2, "-1.50 EUR"},
      {15000, ffExponent, 2, "1.500000000000000000E+00"},
  };
  // 10050 is 1.005 and rounds away from zero to 1.01, while -40 is -0.004 and becomes "0.00"
  // without a sign.
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStrF(TCurrency{c.scaled}, c.format, c.digits, settings), c.text) << c.text;
  }
  EXPECT_EQ(CurrToStr(TCurrency{15000}, CommaSettings()), "1,5");
}

// The limits have nineteen digits, more than a double can hold, so going through StrToFloat would
// miss them. A fifth decimal rounds half away from zero: "-0.00005" is half a unit and becomes -1.
// The range applies after rounding.
TEST(NumberTextTest, StrToCurrIsExactAndRounds) {
  const struct {
    const char* text;
    bool ok;
    int64_t scaled;
  } cases[] = {
      {"1.23456", true, 12346},
      {"-0.00005", true, -1},
      {"0.00004", true, 0},
      {"1e3", true, 10000000},
      {"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
      {"-922337203685477.5808", true, std::numeric_limits<int64_t>::min()},
      {"922337203685477.5808", false, 0},
      {"922337203685477.58075", false, 0},  // rounds up beyond the range
      {"1e15", false, 0},
      {"1e-999999999", true, 0},
      {"abc", false, 0},
  };
  const TFormatSettings settings;
  for (const auto& c : cases) {
    TCurrency value{-7};
    EXPECT_EQ(TryStrToCurr(c.text, value, settings), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value.Scaled, c.scaled) << c.text;
    }
  }
  EXPECT_THROW(StrToCurr("1e15", settings), EConvertError);
  EXPECT_EQ(StrToCurr("2,5", CommaSettings()).Scaled, 25000);
}

TEST(NumberTextTest, FloatToCurrRoundsTheDecimalValue) {
  TCurrency c;
  ASSERT_TRUE(TryFloatToCurr(1.00005, c));
  EXPECT_EQ(c.Scaled, 10001);
  ASSERT_TRUE(TryFloatToCurr(-2.5, c));
  EXPECT_EQ(c.Scaled, -25000);
  // Sixteen digits must survive here; cutting the value to fifteen as FloatToStr does would give
  // 9223372036854780.
  ASSERT_TRUE(TryFloatToCurr(922337203685.4775, c));
  EXPECT_EQ(c.Scaled, 9223372036854775);
  EXPECT_FALSE(TryFloatToCurr(1e20, c));
  EXPECT_FALSE(TryFloatToCurr(std::nan(""), c));
  EXPECT_EQ(CurrToFloat(TCurrency{-25000}), -2.5);
}

}  // namespace
}  // namespace tessel
