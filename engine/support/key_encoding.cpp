#include "engine/support/key_encoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/common/codec.h"
#include "engine/support/language.h"
#include "platform/framework/bcd.h"

namespace tessel {

namespace {

// Cuts the decimals of a valid record beyond the fourth (toward zero): the
// key holds four decimals, and values that differ only beyond them must
// share a key. A value made only of such decimals becomes zero.
void TruncateToKeyPlaces(TBcd& bcd) {
  constexpr int KEY_PLACES = 4;
  const int places = BcdScale(bcd);
  if (places <= KEY_PLACES || !IsValidBcd(bcd)) return;
  const int drop = places - KEY_PLACES;
  const int precision = bcd.Precision > drop ? bcd.Precision - drop : 0;
  if (precision == 0) {
    bcd = NullBcd();
    return;
  }
  // Digits are packed two per byte from the high nibble; clear those past
  // the new precision so the record stays well formed.
  for (int i = precision; i < bcd.Precision; ++i) {
    bcd.Fraction[i / 2] &= (i % 2 == 0) ? 0x0F : 0xF0;
  }
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces =
      static_cast<uint8_t>((bcd.SignSpecialPlaces & ~BCD_PLACES_MASK) | KEY_PLACES);
}

// The currency form of a stored BCD value, cut to four decimals. Precision 0
// is 0. A record that is well formed but lies outside the currency range
// takes the end of the range on its side; a damaged record (digits above 9,
// precision above 64) takes 0.
int64_t BcdKeyValue(const void* source) {
  TBcd bcd;
  std::memcpy(&bcd, source, sizeof bcd);
  if (bcd.Precision == 0) return 0;
  TruncateToKeyPlaces(bcd);
  if (bcd.Precision == 0) return 0;
  TCurrency value;
  if (BCDToCurr(bcd, value)) return value.Scaled;
  if (!IsValidBcd(bcd)) return 0;
  return BcdIsNegative(bcd) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

}  // namespace

void PrepareDataForIndex(const TFieldDefinition& field, const void* source, uint8_t* segment,
                         bool caseInsensitive, bool descending, uint16_t language, uint16_t sort) {
  const size_t indexedSize = GetIndexedSize(field);
  uint8_t* value = segment + 1;
  const bool hasValue = segment[0] != 0 && source != nullptr;
  const auto* src = static_cast<const uint8_t*>(source);

  if (!hasValue) {
    std::memset(value, 0, indexedSize);
  } else {
    switch (field.DataType) {
      case dtString: {
        std::memset(value, 0, indexedSize);
        if (indexedSize == 0) break;
        // At most declared size characters, so the area stays zero-terminated.
        const size_t maxChars = indexedSize - 1;
        const void* zero = std::memchr(src, 0, maxChars);
        const size_t length =
            zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - src) : maxChars;
        std::memcpy(value, src, length);
        if (caseInsensitive && length > 0) {
          OSUpperBuffer(language, sort, reinterpret_cast<char*>(value),
                        static_cast<int32_t>(indexedSize));
        }
        break;
      }
      case dtDate:
      case dtInteger:
      case dtTime:
        FlipIntegerBits(static_cast<int32_t>(LoadLe32(src)), value);
        break;
      case dtSmallInt:
        FlipSmallIntBits(static_cast<int16_t>(LoadLe16(src)), value);
        break;
      case dtBoolean:
      case dtWord:
        FlipWordBits(LoadLe16(src), value);
        break;
      case dtFloat:
      case dtTimeStamp:
        FlipFloatBits(LoadLeDouble(src), value);
        break;
      case dtBCD:
        FlipCurrencyBits(BcdKeyValue(src), value);
        break;
      case dtLargeInt:
        FlipLargeIntBits(static_cast<int64_t>(LoadLe64(src)), value);
        break;
      default:
        std::memcpy(value, src, indexedSize);
        break;
    }
  }

  if (descending && language == 0) {
    FlipBuffer(segment, field.DataType == dtString ? indexedSize : indexedSize + 1);
  }
}

}  // namespace tessel
