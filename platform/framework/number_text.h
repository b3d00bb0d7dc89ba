// The framework's number texts: floating point and currency values to and
// from text under the format settings.
//
// A currency value is a 64-bit integer holding the value × 10 000, so it is
// exact to four decimal places (-922 337 203 685 477.5808 ..
// 922 337 203 685 477.5807).
//
// Texts read: blanks around the text, an optional sign, digits with at most
// one decimal separator (the settings'), at least one digit, and an optional
// exponent ("E" or "e", optional sign, digits). No thousand separators.
// Rounding to fewer digits is half away from zero on the decimal digits.
//
// Threads: reentrant; each operation reads the settings it is given (by
// default the process's current settings).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/framework/format_settings.h"

namespace tessel {

struct TCurrency {
  static constexpr int64_t SCALE = 10000;
  int64_t Scaled = 0;  // the value × 10 000

  friend constexpr auto operator<=>(const TCurrency&, const TCurrency&) = default;
};

enum TFloatFormat : uint8_t {
  ffGeneral,   // shortest text, exponent form when fixed notation would not fit
  ffExponent,  // d.ddd…E+xx: `precision` digits, at least `digits` exponent digits
  ffFixed,     // ddd.dd: `digits` decimals
  ffNumber,    // d,ddd.dd: fixed with thousand separators
  ffCurrency,  // number with the currency text placed by CurrencyFormat / NegCurrFormat
};

// The general text: at most 15 significant digits, trailing zeros dropped,
// fixed notation when the decimal exponent is from -4 up to 14, otherwise
// mantissa, "E", "-" for a negative exponent and the exponent ("1.5E20",
// "1E-5"). Not-a-number and infinities give "NAN", "INF" and "-INF".
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());
// `precision` significant digits (clamped to 1-17), `digits` as the format
// uses it (decimals 0-18; exponent digits 0-4). ffFixed, ffNumber and
// ffCurrency fall back to the general text for values with more integer
// digits than `precision`.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings = FormatSettings());

// Raise EConvertError "'<text>' is not a valid floating point value" for a
// bad text or a value beyond the double range (a value below its smallest
// magnitude reads as zero).
double StrToFloat(const std::string& text, const TFormatSettings& settings = FormatSettings());
bool TryStrToFloat(const std::string& text, double& value,
                   const TFormatSettings& settings = FormatSettings());

// The general currency text: the decimals needed, at most four ("1.5",
// "-0.0001", "12").
std::string CurrToStr(TCurrency value, const TFormatSettings& settings = FormatSettings());
// By format kind; `digits` is the number of decimals (0-18; rounding when
// below four) for ffFixed, ffNumber and ffCurrency, the exponent digits for
// ffExponent (19 significant digits); ffGeneral ignores it.
std::string CurrToStrF(TCurrency value, TFloatFormat format, int digits,
                       const TFormatSettings& settings = FormatSettings());

// Reads a number exactly and rounds it to four decimals. Raises
// EConvertError "'<text>' is not a valid floating point value" for a bad text
// or a value outside the currency range.
TCurrency StrToCurr(const std::string& text, const TFormatSettings& settings = FormatSettings());
bool TryStrToCurr(const std::string& text, TCurrency& value,
                  const TFormatSettings& settings = FormatSettings());

// Between currency and double; the double is rounded to four decimals and
// must lie within the currency range, else false.
bool TryFloatToCurr(double value, TCurrency& currency);
double CurrToFloat(TCurrency value);

}  // namespace tessel
