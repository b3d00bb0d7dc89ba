// The value-text check of column defaults, minimums and maximums. Kept
// apart from the definition code because the value-text conversions and the
// data header declare the date offset each in their own type.

#include <charconv>
#include <limits>

#include "engine/common/names.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/exception.h"

namespace tessel {

namespace {

bool SameText(const std::string& text, const char* word) {
  return SameNameIgnoringCase(TrimBlanks(text), word);
}

// Runs a parser of the fixed value texts; a conversion error means "no".
template <typename F>
bool Parses(F&& parse) {
  try {
    parse();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A decimal integer with an optional sign, blanks around it ignored.
bool IntegerInRange(const std::string& text, int64_t low, int64_t high) {
  std::string t = TrimBlanks(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  return error == std::errc() && end == t.data() + t.size() && value >= low && value <= high;
}

}  // namespace

bool VerifyValueText(const TFieldDefinition& field, const std::string& text) {
  if (text.empty()) return true;
  switch (field.DataType) {
    case dtDate:
      return SameText(text, "CURRENT_DATE") || Parses([&] { StrToAnsiDate(text); });
    case dtTime:
      return SameText(text, "CURRENT_TIME") || Parses([&] { StrToAnsiTime(text); });
    case dtTimeStamp:
      return SameText(text, "CURRENT_TIMESTAMP") || SameText(text, "CURRENT_DATE") ||
             SameText(text, "CURRENT_TIME") || Parses([&] { StrToAnsiDateTime(text); });
    case dtBoolean:
      return Parses([&] { StrToAnsiBoolean(text); });
    case dtFloat:
      return Parses([&] { StrToAnsiFloat(text); });
    case dtBCD: {
      // The fixed text uses "."; the BCD reader takes the settings'
      // separator, so read it through settings whose separator is ".".
      TFormatSettings settings = FormatSettings();
      settings.DecimalSeparator = '.';
      TBcd bcd{};
      return TryStrToBcd(text, bcd, settings);
    }
    case dtSmallInt:
      return IntegerInRange(text, std::numeric_limits<int16_t>::min(),
                            std::numeric_limits<int16_t>::max());
    case dtWord:
      return IntegerInRange(text, 0, std::numeric_limits<uint16_t>::max());
    case dtInteger:
      return IntegerInRange(text, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
    case dtLargeInt:
      return IntegerInRange(text, std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
    default:
      return true;
  }
}

}  // namespace tessel
