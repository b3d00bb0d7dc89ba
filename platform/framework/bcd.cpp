/*
 * Converts packed decimal records to and from text and currency, and rescales and compares them,
 * by way of plain digit strings. Decode unpacks and checks a record into TBcdDigits, RoundPlaces
 * and CompareMagnitude work on those strings, and Encode rounds, checks the fit and packs the
 * result. Canonicalize runs after the digits are filled or rounded, because the zero test, the
 * size checks and the comparison rely on stripped zeros. The functions keep no state between
 * calls.
 */
#include "platform/framework/bcd.h"

#include <algorithm>

#include "platform/framework/convert_error.h"

namespace tessel {

namespace {

// A BCD value as digit texts: Integer without leading zeros, Fraction
// without trailing zeros (both empty for zero).
struct TBcdDigits {
  // Canonicalize clears this for zero, so a negative zero does not survive decoding or rounding.
  bool Negative = false;
  std::string Integer;
  std::string Fraction;

  bool IsZero() const { return Integer.empty() && Fraction.empty(); }
};

void Canonicalize(TBcdDigits& d) {
  size_t lead = 0;
  while (lead < d.Integer.size() && d.Integer[lead] == '0') ++lead;
  d.Integer.erase(0, lead);
  while (!d.Fraction.empty() && d.Fraction.back() == '0') d.Fraction.pop_back();
  if (d.IsZero()) d.Negative = false;
}

// An even index is the high nibble: index 3 reads the low nibble of byte 1. The index must stay
// below 64.
int Nibble(const TBcd& bcd, int index) {
  const uint8_t byte = bcd.Fraction[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

bool Decode(const TBcd& bcd, TBcdDigits& d) {
  const int precision = bcd.Precision;
  // Tested before any digit is read, since 64 digits fill all 32 bytes of Fraction.
  if (precision > BCD_MAX_PRECISION) return false;
  const int places = BcdScale(bcd);
  std::string digits;
  for (int i = 0; i < precision; ++i) {
    const int n = Nibble(bcd, i);
    if (n > 9) return false;
    digits += static_cast<char>('0' + n);
  }
  d = TBcdDigits{};
  d.Negative = BcdIsNegative(bcd);
  if (places <= precision) {
    d.Integer = digits.substr(0, static_cast<size_t>(precision - places));
    d.Fraction = digits.substr(static_cast<size_t>(precision - places));
  } else {
    // With more places than digits, the missing leading decimals are zeros: Precision 1, 3 places
    // and digit 1 give "00" + "1", which is 0.001.
    d.Fraction = std::string(static_cast<size_t>(places - precision), '0') + digits;
  }
  Canonicalize(d);
  return true;
}

// Rounds the fraction to `places` digits, half away from zero.
void RoundPlaces(TBcdDigits& d, int places) {
  if (d.Fraction.size() <= static_cast<size_t>(places)) return;
  // The first dropped digit alone decides. The sign is held apart, so rounding the magnitude up
  // moves away from zero for negative values too.
  const bool up = d.Fraction[static_cast<size_t>(places)] >= '5';
  d.Fraction.resize(static_cast<size_t>(places));
  if (up) {
    // Joining both parts lets a carry cross the decimal point: 9.996 to 2 places is "999", becomes
    // "000", gains a leading 1 and splits into "10" and "00". An empty string, as for 0.5 to 0
    // places, becomes "1".
    std::string all = d.Integer + d.Fraction;
    size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) {
      all.insert(all.begin(), '1');
    } else {
      ++all[i - 1];
    }
    d.Integer = all.substr(0, all.size() - d.Fraction.size());
    d.Fraction = all.substr(all.size() - d.Fraction.size());
  }
  Canonicalize(d);
}

bool Encode(TBcdDigits d, int precision, int places, TBcd& out) {
  if (precision < 1 || precision > BCD_MAX_PRECISION || places < 0 || places > precision ||
      places > BCD_MAX_PLACES) {
    return false;
  }
  // Rounding must come before the width test because a carry can add an integer digit: 99.96 with
  // precision 3 and 1 place becomes 100, which no longer fits in two integer digits.
  RoundPlaces(d, places);
  const size_t integerWidth = static_cast<size_t>(precision - places);
  if (d.Integer.size() > integerWidth) return false;
  // Zeros fill both ends to exactly `precision` digits: 12.3 with precision 6 and 2 places becomes
  // "001230".
  std::string digits = std::string(integerWidth - d.Integer.size(), '0') + d.Integer + d.Fraction;
  digits.append(static_cast<size_t>(places) - d.Fraction.size(), '0');
  TBcd result{};
  result.Precision = static_cast<uint8_t>(precision);
  result.SignSpecialPlaces =
      static_cast<uint8_t>((d.Negative ? BCD_NEGATIVE : 0) | static_cast<uint8_t>(places));
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto n = static_cast<uint8_t>(digits[i] - '0');
    result.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? n << 4 : n);
  }
  out = result;
  return true;
}

void DecodeOrRaise(const TBcd& bcd, TBcdDigits& d) {
  if (!Decode(bcd, d)) throw EConvertError("Invalid BCD value");
}

// Needs canonical digits: without leading zeros, the longer integer part is the larger one.
int CompareMagnitude(const TBcdDigits& a, const TBcdDigits& b) {
  if (a.Integer.size() != b.Integer.size()) return a.Integer.size() < b.Integer.size() ? -1 : 1;
  const int integer = a.Integer.compare(b.Integer);
  if (integer != 0) return integer < 0 ? -1 : 1;
  const int fraction = a.Fraction.compare(b.Fraction);  // no trailing zeros: plain order works
  return fraction < 0 ? -1 : (fraction > 0 ? 1 : 0);
}

}  // namespace

bool IsValidBcd(const TBcd& bcd) {
  TBcdDigits d;
  return Decode(bcd, d);
}

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
  TBcdDigits d;
  return Decode(in, d) && Encode(d, precision, places, out);
}

bool CurrToBCD(TCurrency value, TBcd& bcd, int precision, int decimals) {
  const bool negative = value.Scaled < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 value defined, whose magnitude does not
  // fit in int64.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.Scaled)
                                      : static_cast<uint64_t>(value.Scaled);
  std::string digits = std::to_string(magnitude);
  // At least five digits leave one before the four decimals: a Scaled of 5 becomes "00005", read
  // as 0.0005.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  TBcdDigits d;
  d.Negative = negative;
  d.Integer = digits.substr(0, digits.size() - 4);
  d.Fraction = digits.substr(digits.size() - 4);
  Canonicalize(d);
  return Encode(d, precision, decimals, bcd);
}

bool BCDToCurr(const TBcd& bcd, TCurrency& value) {
  TBcdDigits d;
  if (!Decode(bcd, d)) return false;
  RoundPlaces(d, 4);
  // Padding to four decimals yields the scaled integer directly: 12.5 becomes "125000".
  std::string digits = d.Integer + d.Fraction + std::string(4 - d.Fraction.size(), '0');
  size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  // Any 19-digit number fits in uint64, so stoull cannot overflow after this test.
  if (digits.size() > 19) return false;
  const uint64_t magnitude = std::stoull(digits);
  constexpr uint64_t MAX_POSITIVE = 9223372036854775807ull;
  // The negative range reaches one further than the positive one.
  if (magnitude > MAX_POSITIVE + (d.Negative ? 1 : 0)) return false;
  value.Scaled = d.Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
  TBcdDigits d;
  DecodeOrRaise(bcd, d);
  std::string text = d.Negative ? "-" : "";
  text += d.Integer.empty() ? "0" : d.Integer;
  if (!d.Fraction.empty()) text += settings.DecimalSeparator + d.Fraction;
  return text;
}

bool TryStrToBcd(const std::string& text, TBcd& bcd, const TFormatSettings& settings) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  TBcdDigits d;
  size_t pos = first;
  if (pos < last && (text[pos] == '-' || text[pos] == '+')) d.Negative = text[pos++] == '-';
  size_t digitCount = 0;
  while (pos < last && text[pos] >= '0' && text[pos] <= '9') {
    d.Integer += text[pos++];
    ++digitCount;
  }
  if (pos < last && text[pos] == settings.DecimalSeparator) {
    ++pos;
    while (pos < last && text[pos] >= '0' && text[pos] <= '9') {
      d.Fraction += text[pos++];
      ++digitCount;
    }
  }
  // Accepts "5." and ".5", but not a lone sign or separator, nor leftover characters.
  if (digitCount == 0 || pos != last) return false;
  Canonicalize(d);
  const int places = static_cast<int>(d.Fraction.size());
  // Zero has no digits left here, but Encode refuses a precision of 0.
  const int precision = std::max(1, static_cast<int>(d.Integer.size()) + places);
  return Encode(d, precision, places, bcd);
}

TBcd StrToBcd(const std::string& text, const TFormatSettings& settings) {
  TBcd bcd{};
  if (!TryStrToBcd(text, bcd, settings)) {
    throw EConvertError(FormatConvertMessage("'%s' is not a valid BCD value", text));
  }
  return bcd;
}

int BcdCompare(const TBcd& left, const TBcd& right) {
  TBcdDigits a;
  TBcdDigits b;
  DecodeOrRaise(left, a);
  DecodeOrRaise(right, b);
  if (a.Negative != b.Negative) return a.Negative ? -1 : 1;
  const int magnitude = CompareMagnitude(a, b);
  // Among negative values the larger magnitude is the smaller value.
  return a.Negative ? -magnitude : magnitude;
}

}  // namespace tessel
