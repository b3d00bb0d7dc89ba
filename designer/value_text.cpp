/*
 * Turns one connection value into the single-line text a report prints. ValueText settles nulls
 * and ready-made display texts first, then picks a helper by column type. The helpers keep no
 * state, and a date-time is the date and time helpers run on the same number.
 */
#include "designer/value_text.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/framework/date_time.h"

namespace tessel::designer {

namespace {

std::string OneLine(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dropping the carriage return leaves one separator per CRLF: "a\r\nb" becomes "a / b".
    if (text[i] == '\r') continue;
    if (text[i] == '\n') {
      out += " / ";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Number(double value, const char* format) {
  char buffer[64];
  // Output longer than 63 characters is cut, not overrun.
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string DateText(double days) {
  int32_t year = 0, month = 0, day = 0;
  try {
    DecodeDate(std::floor(days), year, month, day);
  } catch (const std::exception&) {
    // Prints the raw day number, fraction included, so the failure doesn't reach the caller.
    return Number(days, "%.6f");  // outside the calendar's range
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::string TimeText(double days) {
  const double fraction = days - std::floor(days);
  // 0.75 gives 64800 seconds, 18:00:00; the modulo turns a fraction rounded up to 86400 into
  // 00:00:00, never 24:00:00.
  const auto seconds = static_cast<int64_t>(std::llround(fraction * 86400.0)) % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

}  // namespace

std::string ValueText(TKPDataType type, const TKPValue& value) {
  if (value.IsNull) return {};
  if (!value.Display.empty()) return OneLine(value.Display);
  switch (type) {
    case kp::dtString:
    case kp::dtMemo:
      return OneLine(value.Bytes);
    case kp::dtBlob:
    case kp::dtGraphic:
      return "(" + std::to_string(value.Bytes.size()) + " bytes)";
    case kp::dtInteger:
    case kp::dtInt64:
      return std::to_string(value.Int);
    case kp::dtBoolean:
      return value.Int != 0 ? "True" : "False";
    case kp::dtFloat:
      // Fifteen significant digits keep 0.1 from showing binary rounding noise.
      return Number(value.Float, "%.15g");
    case kp::dtCurrency:
    case kp::dtBCD:
      return Number(value.Float, "%.4f");
    case kp::dtDate:
      return DateText(value.Float);
    case kp::dtTime:
      return TimeText(value.Float);
    case kp::dtDateTime:
      return DateText(value.Float) + " " + TimeText(value.Float);
  }
  // Reached only by types without a case above.
  return {};
}

}  // namespace tessel::designer
