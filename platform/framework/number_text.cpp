#include "platform/framework/number_text.h"
#include "platform/framework/string_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/framework/convert_error.h"

namespace tessel {

namespace {

constexpr const char* FLOAT_MESSAGE = "'%s' is not a valid floating point value";

// A decimal number 0.<Digits> × 10^Exponent. Digits has no leading and no
// trailing zeros; empty Digits is zero.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  // 123.45 is Digits "12345" with Exponent 3; 0.00123 is "123" with Exponent -2.
  int64_t Exponent = 0;
};

void StripZeros(TDecimal& d) {
  size_t lead = 0;
  while (lead < d.Digits.size() && d.Digits[lead] == '0') ++lead;
  d.Digits.erase(0, lead);
  // Only leading zeros move the decimal point. "00120" with Exponent 3 becomes "12" with Exponent
  // 1, which is still 1.2.
  d.Exponent -= static_cast<int64_t>(lead);
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits.empty()) d.Exponent = 0;
}

// Keeps the first `keep` digits, rounding half away from zero.
void KeepDigits(TDecimal& d, int64_t keep) {
  if (keep >= static_cast<int64_t>(d.Digits.size())) return;
  // The first digit lies at least one place beyond the rounding digit, so the value is too small
  // to round up. With `keep` at exactly 0 it still can: 0.07 to one decimal gives 0.1.
  if (keep < 0) {
    d.Digits.clear();
    d.Exponent = 0;
    return;
  }
  const bool up = d.Digits[static_cast<size_t>(keep)] >= '5';
  d.Digits.resize(static_cast<size_t>(keep));
  if (up) {
    size_t i = d.Digits.size();
    while (i > 0 && d.Digits[i - 1] == '9') d.Digits[--i] = '0';
    // The carry ran through every kept digit. 9.96 kept to two digits turns "99" into "00", then
    // "100" with Exponent 2, which is 10.
    if (i == 0) {
      d.Digits.insert(d.Digits.begin(), '1');
      ++d.Exponent;
    } else {
      ++d.Digits[i - 1];
    }
  }
  StripZeros(d);
}

// Exponent counts the digits before the decimal point. 12.345 to two decimals keeps 2 + 2 digits
// and gives 12.35.
void RoundToDecimals(TDecimal& d, int decimals) { KeepDigits(d, d.Exponent + decimals); }

// The double rounded to `precision` significant digits.
TDecimal FromDouble(double value, int precision) {
  TDecimal d;
  d.Negative = std::signbit(value);
  // Scientific form rounded to `precision` digits, as printf's "%.*e"
  // gives it, without going through the format machinery. Callers pass
  // finite values only.
  char buffer[64];
  // One digit stands before the point, hence `precision` - 1 after it.
  const std::to_chars_result written = std::to_chars(
      buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, precision - 1);
  const char* e = std::find(buffer, written.ptr, 'e');
  for (const char* c = buffer; c < e; ++c) {
    if (*c != '.') d.Digits += *c;
  }
  int64_t exponent = 0;
  const char* digits = e + 1;
  // from_chars does not accept a plus sign, so it is skipped here.
  if (digits < written.ptr && *digits == '+') ++digits;
  std::from_chars(digits, written.ptr, exponent);
  // Moves the point in front of the first digit: 1500 is written as 1.5e+03 and becomes "15" with
  // Exponent 4.
  d.Exponent = exponent + 1;
  StripZeros(d);
  return d;
}

TDecimal FromCurrency(TCurrency value) {
  TDecimal d;
  d.Negative = value.Scaled < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
  const uint64_t magnitude = d.Negative ? 0 - static_cast<uint64_t>(value.Scaled)
                                        : static_cast<uint64_t>(value.Scaled);
  if (magnitude == 0) return d;
  d.Digits = std::to_string(magnitude);
  // Scaled counts ten-thousandths, so the point sits four digits from the right: 15000 gives
  // Exponent 1, which is 1.5.
  d.Exponent = static_cast<int64_t>(d.Digits.size()) - 4;
  StripZeros(d);
  return d;
}

bool ToCurrency(TDecimal d, TCurrency& value) {
  if (d.Digits.empty()) {
    value.Scaled = 0;
    return true;
  }
  const int64_t integerDigits = d.Exponent + 4;
  // At most 19 digits may pass, which keeps stoull below within the unsigned 64-bit range.
  if (integerDigits > 19) return false;
  KeepDigits(d, integerDigits);
  if (d.Digits.empty()) {
    value.Scaled = 0;
    return true;
  }
  // Tested again because rounding can carry into one more digit.
  if (d.Exponent + 4 > 19) return false;
  std::string digits = d.Digits;
  // Puts back the zeros StripZeros removed: 1.5 has "15" and Exponent 1, so three zeros make
  // 15000. KeepDigits leaves no more digits than this length, so the subtraction cannot wrap.
  digits.append(static_cast<size_t>(d.Exponent + 4) - digits.size(), '0');
  const uint64_t magnitude = std::stoull(digits);
  constexpr uint64_t MAX_POSITIVE = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative range reaches one unit further than the positive one.
  if (magnitude > MAX_POSITIVE + (d.Negative ? 1 : 0)) return false;
  value.Scaled = d.Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the number grammar of the header into a decimal.
bool ParseDecimal(const std::string& text, char separator, TDecimal& d) {
  const std::string s = Trim(text);
  size_t pos = 0;
  d = TDecimal{};
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) d.Negative = s[pos++] == '-';
  size_t integerDigits = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    d.Digits += s[pos++];
    // Leading zeros are counted too, and StripZeros takes them off again: "007.5" starts with
    // Exponent 3 and ends as "75" with Exponent 1.
    ++integerDigits;
  }
  if (pos < s.size() && s[pos] == separator) {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) d.Digits += s[pos++];
  }
  // Refuses a lone sign or separator, while "5." and ".5" are accepted.
  if (d.Digits.empty()) return false;
  int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e')) {
    ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
    if (pos == s.size() || !IsDigit(s[pos])) return false;
    while (pos < s.size() && IsDigit(s[pos])) {
      // Capped: anything this far out is beyond every range anyway.
      exponent = std::min<int64_t>(exponent * 10 + (s[pos++] - '0'), 1000000);
    }
    if (negative) exponent = -exponent;
  }
  // Anything left over makes the text invalid, including a thousand separator.
  if (pos != s.size()) return false;
  d.Exponent = static_cast<int64_t>(integerDigits) + exponent;
  StripZeros(d);
  return true;
}

bool ToDouble(const TDecimal& d, double& value) {
  if (d.Digits.empty()) {
    value = d.Negative ? -0.0 : 0.0;
    return true;
  }
  // Always written with a point, whatever the settings say, because from_chars expects one.
  const std::string text = "0." + d.Digits + "e" + std::to_string(d.Exponent);
  double result = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (ec == std::errc::result_out_of_range) {
    // The same error code reports both ends of the range. A positive exponent means too large,
    // which fails; otherwise the value is too small and reads as zero.
    if (d.Exponent > 0) return false;
    result = 0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return false;
  }
  value = d.Negative ? -result : result;
  return true;
}

void GroupThousands(std::string& integer, char separator) {
  // Works from the right so that positions still to come do not shift: "1234567" becomes
  // "1234,567", then "1,234,567". Stopping above 0 avoids a separator in front.
  for (int i = static_cast<int>(integer.size()) - 3; i > 0; i -= 3) {
    integer.insert(static_cast<size_t>(i), 1, separator);
  }
}

// The unsigned fixed text of a decimal with exactly `decimals` decimals
// (the decimal must already be rounded to them).
std::string FixedDigits(const TDecimal& d, int decimals, bool thousands,
                        const TFormatSettings& settings) {
  const int64_t count = static_cast<int64_t>(d.Digits.size());
  std::string integer;
  if (d.Exponent > 0) {
    integer = d.Digits.substr(0, static_cast<size_t>(std::min(count, d.Exponent)));
    // Whole-number zeros that are not stored are added back: "12" with Exponent 4 gives 1200.
    integer.append(static_cast<size_t>(std::max<int64_t>(0, d.Exponent - count)), '0');
  } else {
    integer = "0";
  }
  if (thousands) GroupThousands(integer, settings.ThousandSeparator);
  if (decimals <= 0) return integer;
  std::string fraction;
  for (int64_t i = 0; i < decimals; ++i) {
    const int64_t at = d.Exponent + i;  // index into Digits of this decimal
    // A negative index is a zero between the point and the first digit: 0.05 is "5" with Exponent
    // -1, so the positions -1 and 0 give "05".
    fraction += at >= 0 && at < count ? d.Digits[static_cast<size_t>(at)] : '0';
  }
  return integer + settings.DecimalSeparator + fraction;
}

std::string Signed(const TDecimal& d, std::string text) {
  // A value rounded to zero loses its sign: -0.004 with two decimals reads "0.00".
  return d.Negative && !d.Digits.empty() ? "-" + text : text;
}

int NeededDecimals(const TDecimal& d) {
  // 1.25 is "125" with Exponent 1 and needs two decimals; 1200 is "12" with Exponent 4 and needs
  // none.
  return static_cast<int>(std::max<int64_t>(0, static_cast<int64_t>(d.Digits.size()) - d.Exponent));
}

// General layout of a decimal rounded to `precision` significant digits.
std::string GeneralText(const TDecimal& d, int precision, const TFormatSettings& settings) {
  if (d.Digits.empty()) return "0";
  const int64_t exponent = d.Exponent - 1;  // of the first digit
  // With a precision of 15, 0.0001 stays fixed and 0.00001 becomes "1E-5"; at the upper end 1E15
  // is the first power of ten in exponent form.
  if (exponent >= -4 && exponent < precision) {
    return Signed(d, FixedDigits(d, NeededDecimals(d), false, settings));
  }
  std::string mantissa(1, d.Digits[0]);
  if (d.Digits.size() > 1) mantissa += settings.DecimalSeparator + d.Digits.substr(1);
  return Signed(d, mantissa + "E" + std::to_string(exponent));
}

std::string ExponentText(TDecimal d, int precision, int digits, const TFormatSettings& settings) {
  KeepDigits(d, precision);
  const int64_t exponent = d.Digits.empty() ? 0 : d.Exponent - 1;
  std::string mantissa = d.Digits.empty() ? std::string("0") : d.Digits;
  // Restores stripped zeros so that exactly `precision` digits appear: 1500 with precision 4 and
  // two exponent digits gives "1.500E+03".
  mantissa.append(static_cast<size_t>(precision) - mantissa.size(), '0');
  std::string text(1, mantissa[0]);
  if (precision > 1) text += settings.DecimalSeparator + mantissa.substr(1);
  std::string power = std::to_string(exponent < 0 ? -exponent : exponent);
  const size_t width = static_cast<size_t>(std::clamp(digits, 0, 4));
  if (power.size() < width) power.insert(0, width - power.size(), '0');
  return Signed(d, text + "E" + (exponent < 0 ? "-" : "+") + power);
}

std::string CurrencyText(const TDecimal& d, int decimals, const TFormatSettings& settings) {
  const std::string n = FixedDigits(d, decimals, true, settings);
  const std::string& c = settings.CurrencyString;
  // A negative amount that was rounded to zero takes the positive layout.
  if (!d.Negative || d.Digits.empty()) {
    switch (settings.CurrencyFormat) {
      case 1: return n + c;
      case 2: return c + " " + n;
      case 3: return n + " " + c;
      default: return c + n;
    }
  }
  switch (settings.NegCurrFormat) {
    case 1: return "-" + c + n;
    case 2: return c + "-" + n;
    case 3: return c + n + "-";
    case 4: return "(" + n + c + ")";
    case 5: return "-" + n + c;
    case 6: return n + "-" + c;
    case 7: return n + c + "-";
    case 8: return "-" + n + " " + c;
    case 9: return "-" + c + " " + n;
    case 10: return n + " " + c + "-";
    case 11: return c + " " + n + "-";
    case 12: return c + " -" + n;
    case 13: return n + "- " + c;
    case 14: return "(" + c + " " + n + ")";
    case 15: return "(" + n + " " + c + ")";
    // Covers 0 and any value above 15. With "$" as currency text, -1234.5 to two decimals gives
    // "($1,234.50)".
    default: return "(" + c + n + ")";
  }
}

// Fixed, number and currency layouts with `decimals` decimals.
std::string DecimalsText(TDecimal d, TFloatFormat format, int decimals,
                         const TFormatSettings& settings) {
  // Must come before the layout, since FixedDigits cuts digits without rounding and the sign
  // depends on whether any digit is left.
  RoundToDecimals(d, decimals);
  if (format == ffCurrency) return CurrencyText(d, decimals, settings);
  return Signed(d, FixedDigits(d, decimals, format == ffNumber, settings));
}

}  // namespace

std::string FloatToStr(double value, const TFormatSettings& settings) {
  return FloatToStrF(value, ffGeneral, 15, 0, settings);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  // Not-a-number and infinities must leave here, because FromDouble handles finite values only.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  precision = std::clamp(precision, 1, 17);
  digits = std::clamp(digits, 0, 18);
  const TDecimal d = FromDouble(value, precision);
  switch (format) {
    case ffExponent:
      return ExponentText(d, precision, digits, settings);
    case ffFixed:
    case ffNumber:
    case ffCurrency:
      // Compared after rounding to `precision`: 123456 with precision 3 has Exponent 6 and gives
      // "1.23E5", instead of a fixed text with invented zeros.
      if (d.Exponent > precision) return GeneralText(d, precision, settings);
      return DecimalsText(d, format, digits, settings);
    default:
      return GeneralText(d, precision, settings);
  }
}

bool TryStrToFloat(const std::string& text, double& value, const TFormatSettings& settings) {
  TDecimal d;
  // `value` is left unchanged when either step fails.
  return ParseDecimal(text, settings.DecimalSeparator, d) && ToDouble(d, value);
}

double StrToFloat(const std::string& text, const TFormatSettings& settings) {
  double value = 0;
  if (!TryStrToFloat(text, value, settings)) {
    throw EConvertError(FormatConvertMessage(FLOAT_MESSAGE, text));
  }
  return value;
}

std::string CurrToStr(TCurrency value, const TFormatSettings& settings) {
  return CurrToStrF(value, ffGeneral, 0, settings);
}

std::string CurrToStrF(TCurrency value, TFloatFormat format, int digits,
                       const TFormatSettings& settings) {
  const TDecimal d = FromCurrency(value);
  digits = std::clamp(digits, 0, 18);
  switch (format) {
    case ffExponent:
      // Nineteen digits hold any 64-bit scaled value, so nothing is rounded.
      return ExponentText(d, 19, digits, settings);
    case ffFixed:
    case ffNumber:
    case ffCurrency:
      return DecimalsText(d, format, digits, settings);
    default:
      // Never uses exponent form. The last possible digit is a ten-thousandth, so at most four
      // decimals appear.
      return Signed(d, FixedDigits(d, NeededDecimals(d), false, settings));
  }
}

bool TryStrToCurr(const std::string& text, TCurrency& value, const TFormatSettings& settings) {
  TDecimal d;
  return ParseDecimal(text, settings.DecimalSeparator, d) && ToCurrency(d, value);
}

TCurrency StrToCurr(const std::string& text, const TFormatSettings& settings) {
  TCurrency value;
  if (!TryStrToCurr(text, value, settings)) {
    throw EConvertError(FormatConvertMessage(FLOAT_MESSAGE, text));
  }
  return value;
}

bool TryFloatToCurr(double value, TCurrency& currency) {
  if (!std::isfinite(value)) return false;
  // Fifteen digits read a double as the decimal it was written as (1.00005,
  // not 1.0000499999…); larger values need more to keep their decimals.
  TDecimal d = FromDouble(value, 15);
  // Fifteen digits leave four decimals only up to eleven integer digits; from twelve on, a fourth
  // decimal would be lost.
  if (d.Exponent > 11) d = FromDouble(value, 17);
  return ToCurrency(d, currency);
}

double CurrToFloat(TCurrency value) {
  // Scaled values beyond 2^53 may be rounded when they are converted to double, so large amounts
  // need not convert back exactly.
  return static_cast<double>(value.Scaled) / static_cast<double>(TCurrency::SCALE);
}

}  // namespace tessel
