// The framework's packed-decimal value, the stored form of BCD fields.
//
// TBcd (34 bytes):
//
//   OFFSET | SIZE | DESCRIPTION
//   -------+------+------------------------------------------------------------
//        0 |    1 | Precision: number of digits held, 0-64 (0 is the value zero)
//        1 |    1 | SignSpecialPlaces: bit 7 set for a negative value; bit 6
//          |      | special value (never set here); bits 0-5 the number of
//          |      | decimal places, 0-63
//        2 |   32 | Fraction: the Precision digits, two per byte, high nibble
//          |      | first; nibbles past Precision are zero
//
// The value is the Precision digits read as an integer, divided by
// 10^places: 12.34 with Precision 4 and 2 places is bytes 04 02 12 34 00 ….
// Places may exceed Precision (0.001 can be Precision 1, 3 places, digit 1).
// A record is valid when Precision is at most 64 and every digit it covers
// is 0-9.
//
// Threads: reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/framework/format_settings.h"
#include "platform/framework/number_text.h"

namespace tessel {

#pragma pack(push, 1)
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
#pragma pack(pop)

static_assert(sizeof(TBcd) == 34);
static_assert(offsetof(TBcd, Precision) == 0);
static_assert(offsetof(TBcd, SignSpecialPlaces) == 1);
static_assert(offsetof(TBcd, Fraction) == 2);
static_assert(std::is_trivially_copyable_v<TBcd>);

inline constexpr int BCD_MAX_PRECISION = 64;
inline constexpr int BCD_MAX_PLACES = 63;
inline constexpr uint8_t BCD_NEGATIVE = 0x80;
inline constexpr uint8_t BCD_SPECIAL = 0x40;
inline constexpr uint8_t BCD_PLACES_MASK = 0x3F;

inline int BcdPrecision(const TBcd& bcd) { return bcd.Precision; }
inline int BcdScale(const TBcd& bcd) { return bcd.SignSpecialPlaces & BCD_PLACES_MASK; }
inline bool BcdIsNegative(const TBcd& bcd) { return (bcd.SignSpecialPlaces & BCD_NEGATIVE) != 0; }
// The zero record (Precision 0).
inline TBcd NullBcd() { return TBcd{}; }
bool IsValidBcd(const TBcd& bcd);

// Rescales `in` into `out` with exactly `precision` digits of which `places`
// are decimals, padding with zeros or rounding dropped decimals half away
// from zero. Requires precision 1-64 and places 0..min(precision, 63).
// Returns false (out unchanged) for an invalid record or arguments, or when
// the integer digits do not fit in precision - places. `out` may be `in`.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);

// A currency value as a BCD of `precision` digits and `decimals` places
// (rounding when decimals is below four). False as for NormalizeBcd.
bool CurrToBCD(TCurrency value, TBcd& bcd, int precision = 32, int decimals = 4);
// The value rounded to four decimals; Precision 0 gives 0. False for an
// invalid record or a value outside the currency range.
bool BCDToCurr(const TBcd& bcd, TCurrency& value);

// Shortest text: no leading integer zeros (but "0"), no trailing decimal
// zeros, the settings' decimal separator, "-" for a negative non-zero value.
// Raises EConvertError "Invalid BCD value" for an invalid record.
std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings = FormatSettings());
// Reads an optional sign, digits and at most one decimal separator (at least
// one digit; blanks around it ignored) into the shortest record: Precision is
// the significant digits (1 for zero), places the decimals after dropping
// trailing zeros. TryStrToBcd returns false, StrToBcd raises EConvertError
// "'<text>' is not a valid BCD value", for a bad text or more than 64
// significant digits (or 63 places).
bool TryStrToBcd(const std::string& text, TBcd& bcd,
                 const TFormatSettings& settings = FormatSettings());
TBcd StrToBcd(const std::string& text, const TFormatSettings& settings = FormatSettings());

// -1, 0 or 1 by value, whatever the precision and places (negative zero
// equals zero). Raises EConvertError "Invalid BCD value" for an invalid record.
int BcdCompare(const TBcd& left, const TBcd& right);

}  // namespace tessel
