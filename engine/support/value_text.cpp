/*
 * Converts dates, times, timestamps, booleans, floats and currency to and from text, in a fixed
 * layout (2024-03-05, "." as decimal separator), in layouts a caller describes, and from regional
 * texts to the fixed layout. The Try readers report failure by false and the StrTo and FormatStrTo
 * functions built on them raise EConvertError. The Convert functions on a buffer work in place:
 * they read the whole value out, convert it, then overwrite the same VALUE_BUFFER_SIZE bytes.
 * Guarded turns a conversion error there into a cleared buffer and false, while a type the
 * function does not handle gives true and leaves the buffer alone.
 */
#include "engine/support/value_text.h"
#include "platform/framework/string_utils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/common/codec.h"
#include "platform/framework/bcd.h"
#include "platform/framework/convert_error.h"
#include "platform/framework/format_settings.h"

namespace tessel {

namespace {

constexpr const char* DATE_MESSAGE = "'%s' is not a valid date";
constexpr const char* TIME_MESSAGE = "'%s' is not a valid time";
constexpr const char* DATE_TIME_MESSAGE = "'%s' is not a valid date and time";
constexpr const char* BOOLEAN_MESSAGE = "'%s' is not a valid boolean";
// Serves currency and BCD texts as well as floats.
constexpr const char* FLOAT_MESSAGE = "'%s' is not a valid floating point value";

// Throws the one exception type Guarded catches, so a failure raised here inside a buffer
// conversion ends as false and not as an exception. Being noreturn, it can stand as the last
// statement of a function that returns a value, as in StrToAnsiBoolean.
[[noreturn]] void Raise(const char* pattern, const std::string& text) {
  throw EConvertError(FormatConvertMessage(pattern, text));
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Pads on the left with zeros up to `width` and never cuts: 5 at width 2 gives "05", 2024 at width
// 2 stays "2024".
std::string Padded(int32_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A decimal integer of 1-9 digits, blanks around it ignored. `digits` is
// the number of digits written.
bool ReadInteger(const std::string& text, int32_t& value, size_t* digits = nullptr) {
  const std::string s = Trim(text);
  // Nine digits give at most 999999999, which fits an int32_t, so std::stoi below cannot overflow.
  // Signs fail the digit test, so the result is never negative. On false, `value` and `digits`
  // keep what they held.
  if (s.empty() || s.size() > 9) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  value = std::stoi(s);
  // Leading zeros count: "05" reports 2 digits. FormatStrToDate relies on this to tell the year
  // "24" from "0024".
  if (digits != nullptr) *digits = s.size();
  return true;
}

std::string Replaced(std::string text, char from, char to) {
  // A zero character on either side means no separator is set, and the text is then left as it is.
  if (from != '\0' && to != '\0') std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The current settings with `separator` as the decimal separator (and a
// thousand separator that cannot be mistaken for it).
TFormatSettings NumberSettings(char separator) {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = separator;
  // With "." as decimal separator a "." for thousands becomes ","; with any other clash the
  // thousand separator becomes "." for "," and "," for the rest. The change is made on a copy, so
  // the current settings stay as they are.
  if (settings.ThousandSeparator == separator) settings.ThousandSeparator = separator == ',' ? '.' : ',';
  return settings;
}

// Settings under which a caller's date or time format writes its "/" and
// ":" as themselves and "ampm" as the AM/PM texts the readers look for.
TFormatSettings CallerFormatSettings() {
  TFormatSettings settings = FormatSettings();
  settings.DateSeparator = '/';
  settings.TimeSeparator = ':';
  settings.TimeAMString = "AM";
  settings.TimePMString = "PM";
  return settings;
}

// Cuts the first "AM" (or, failing that, "PM") out of `text`, any case.
// Returns 0 when neither is there, 1 for AM, 2 for PM.
int CutMeridiem(std::string& text) {
  const std::string upper = Upper(text);
  size_t at = upper.find("AM");
  int kind = 1;
  if (at == std::string::npos) {
    at = upper.find("PM");
    kind = 2;
  }
  if (at == std::string::npos) return 0;
  // Upper works byte for byte and keeps the length, so a position found in the upper-cased copy is
  // valid in `text`. Blanks around the marker stay behind; callers trim them.
  text.erase(at, 2);
  return kind;
}

// Hour of a 12-hour time: 12 AM is 0, other PM hours add 12.
int32_t TwelveHour(int32_t hour, int meridiem) {
  if (meridiem == 1 && hour == 12) return 0;
  if (meridiem == 2 && hour != 12) return hour + 12;
  return hour;
}

// Reads year-month-day split at the first two "-". A further "-" falls into the day part and fails
// the digit test. The year is taken literally: "24-03-05" means year 24, with no century added as
// FormatStrToDate does.
bool TryAnsiDate(const std::string& text, TDateTime& value) {
  const size_t first = text.find('-');
  if (first == std::string::npos) return false;
  const size_t second = text.find('-', first + 1);
  if (second == std::string::npos) return false;
  int32_t year = 0, month = 0, day = 0;
  return ReadInteger(text.substr(0, first), year) &&
         ReadInteger(text.substr(first + 1, second - first - 1), month) &&
         ReadInteger(text.substr(second + 1), day) && TryEncodeDate(year, month, day, value);
}

// Reads hour:minute, optionally followed by :second and .millisecond, with an optional AM or PM.
// The marker is cut out before the split, since it would otherwise stay attached to the last
// number: "1:30 PM" becomes "1:30" with PM noted, then 13:30.
bool TryAnsiTime(const std::string& text, TDateTime& value) {
  std::string s = text;
  const int meridiem = CutMeridiem(s);
  s = Trim(s);
  const size_t first = s.find(':');
  if (first == std::string::npos) return false;
  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  if (!ReadInteger(s.substr(0, first), hour)) return false;
  const size_t next = s.find(':', first + 1);
  if (next == std::string::npos) {
    if (!ReadInteger(s.substr(first + 1), minute)) return false;
  } else {
    if (!ReadInteger(s.substr(first + 1, next - first - 1), minute)) return false;
    const std::string rest = s.substr(next + 1);
    const size_t dot = rest.find('.');
    if (!ReadInteger(rest.substr(0, dot), second)) return false;
    // The digits after the dot are a count of milliseconds and not a decimal fraction: ".5" is 5
    // ms and ".500" is 500 ms. AnsiTimeToStr writes them the same way, so the two must change
    // together.
    if (dot != std::string::npos && !ReadInteger(rest.substr(dot + 1), msec)) return false;
  }
  // Without a marker the hour is taken as a 24-hour value.
  if (meridiem != 0) hour = TwelveHour(hour, meridiem);
  return TryEncodeTime(hour, minute, second, msec, value);
}

// Accepts a date and a time split by the first blank, or either one alone. A lone text counts as a
// time when it holds a ":", otherwise as a date.
bool TryAnsiDateTime(const std::string& text, TDateTime& value) {
  const std::string s = Trim(text);
  const size_t blank = s.find(' ');
  // With a blank the first word is always the date: "10:00 AM" is a time
  // text, not a timestamp text.
  if (blank != std::string::npos) {
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryAnsiDate(s.substr(0, blank), date) || !TryAnsiTime(s.substr(blank + 1), time)) {
      return false;
    }
    value = ComposeDateTime(date, time);
    return true;
  }
  if (s.find(':') != std::string::npos) return TryAnsiTime(s, value);
  return TryAnsiDate(s, value);
}

// A regional text that holds both a date and a time.
bool TryRegionalDateAndTime(const std::string& text, TDateTime& value) {
  TDateTime alone = 0;
  // Both single readers must refuse the text first, because the combined reader also takes a date
  // or a time alone. `alone` only receives a result nobody uses.
  if (TryStrToDate(text, alone) || TryStrToTime(text, alone)) return false;
  return TryStrToDateTime(text, value);
}

// Zero-terminated text of a buffer, never reading past its end.
std::string BufferText(const uint8_t* buffer) {
  const char* chars = reinterpret_cast<const char*>(buffer);
  // strnlen bounds the scan, so a buffer filled to its last byte with no zero still gives a text.
  // The result is a copy, which lets callers clear the buffer afterwards.
  return std::string(chars, strnlen(chars, VALUE_BUFFER_SIZE));
}

void ClearBuffer(uint8_t* buffer) { std::memset(buffer, 0, VALUE_BUFFER_SIZE); }

void StoreText(uint8_t* buffer, const std::string& text) {
  ClearBuffer(buffer);
  // At most VALUE_BUFFER_SIZE - 1 characters are copied, so the last byte stays zero and the text
  // is always terminated; a longer text is cut without an error.
  std::memcpy(buffer, text.data(), std::min(text.size(), VALUE_BUFFER_SIZE - 1));
}

bool IsDateTimeType(TDataType dataType) {
  return dataType == dtDate || dataType == dtTime || dataType == dtTimeStamp;
}

// Stores a date-time value in the internal form of `dataType`.
void StoreDateTime(uint8_t* buffer, TDataType dataType, TDateTime value) {
  int32_t day = 0;
  int32_t msecs = 0;
  double stamp = 0;
  // Convert before clearing, so that a raise leaves the caller's handler to
  // clear the buffer once.
  if (dataType == dtDate) day = DateTimeToDayNumber(value);
  if (dataType == dtTime) msecs = DateTimeToTimeMSecs(value);
  if (dataType == dtTimeStamp) stamp = DateTimeToMSecs(value);
  ClearBuffer(buffer);
  if (dataType == dtDate) StoreLe32(buffer, static_cast<uint32_t>(day));
  if (dataType == dtTime) StoreLe32(buffer, static_cast<uint32_t>(msecs));
  if (dataType == dtTimeStamp) StoreLeDouble(buffer, stamp);
}

// The date-time value of the internal form of `dataType` in `buffer`.
TDateTime LoadDateTime(const uint8_t* buffer, TDataType dataType) {
  if (dataType == dtDate) return DayNumberToDateTime(static_cast<int32_t>(LoadLe32(buffer)));
  if (dataType == dtTime) return TimeMSecsToDateTime(static_cast<int32_t>(LoadLe32(buffer)));
  return MSecsToDateTime(LoadLeDouble(buffer));
}

// Runs a conversion; a conversion error clears the buffer and gives false.
template <typename F>
bool Guarded(uint8_t* buffer, F&& convert) {
  try {
    convert();
    return true;
  } catch (const EConvertError&) {
    ClearBuffer(buffer);
    return false;
  }
}

// Format letters of a caller's date format and its separator.
void ScanDateFormat(const std::string& format, std::string& letters, char& separator) {
  separator = '\0';
  char previous = '\0';
  for (const char c : format) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'D' || u == 'M' || u == 'Y') {
      if (u != previous) letters += u;
      previous = u;
    } else if (c != ' ') {
      if (separator == '\0') separator = c;
      previous = '\0';
    }
  }
}

// Does for times what ScanDateFormat does for dates: "hh:nn:ss.zzz" gives "HMSZ" and ":". Only the
// first separator is kept; FormatStrToTime handles the dot before the milliseconds itself.
void ScanTimeFormat(const std::string& format, std::string& letters, char& separator,
                    bool& twelveHour) {
  separator = '\0';
  twelveHour = false;
  char previous = '\0';
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char following =
        i + 1 < format.size()
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(format[i + 1])))
            : '\0';
    // Both letters of the marker are skipped so that its M is not taken for minutes. "ampm" is
    // consumed as two such pairs, "am" and then "pm".
    if ((u == 'A' || u == 'P') && following == 'M') {
      twelveHour = true;
      previous = '\0';
      ++i;
      continue;
    }
    // Minutes may be written with N or M; both become M, the letter FormatStrToTime looks up.
    if (u == 'N') u = 'M';
    if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (u != previous) letters += u;
      previous = u;
    } else if (c != ' ') {
      if (separator == '\0') separator = c;
      previous = '\0';
    }
  }
}

}  // namespace

// ---- Fixed formats -------------------------------------------------------

std::string AnsiDateToStr(TDateTime value) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string AnsiTimeToStr(bool use24Hour, TDateTime value) {
  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  // Has to be taken before the hour is reduced to 12-hour form, which loses the half of the day.
  const bool pm = hour >= 12;
  if (!use24Hour) {
    // Midnight and noon both reduce to 0 and are shown as 12: 00:05 gives "12:05 AM", 13:05 gives
    // "01:05 PM".
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  std::string text = Padded(hour, 2) + ":" + Padded(minute, 2);
  // Seconds are written whenever the milliseconds need them, so the text
  // keeps the whole value.
  if (second != 0 || msec != 0) {
    text += ":" + Padded(second, 2);
    // Written without padding, because TryAnsiTime reads the digits as a plain count: 13:00:00 and
    // 7 ms gives "13:00:00.7".
    if (msec != 0) text += "." + std::to_string(msec);
  }
  if (!use24Hour) text += pm ? " PM" : " AM";
  return text;
}

std::string AnsiDateTimeToStr(bool use24Hour, TDateTime value) {
  return AnsiDateToStr(value) + " " + AnsiTimeToStr(use24Hour, value);
}

TDateTime StrToAnsiDate(const std::string& text) {
  TDateTime value = 0;
  if (!TryAnsiDate(text, value)) Raise(DATE_MESSAGE, text);
  return value;
}

TDateTime StrToAnsiTime(const std::string& text) {
  TDateTime value = 0;
  if (!TryAnsiTime(text, value)) Raise(TIME_MESSAGE, text);
  return value;
}

TDateTime StrToAnsiDateTime(const std::string& text) {
  TDateTime value = 0;
  if (!TryAnsiDateTime(text, value)) Raise(DATE_TIME_MESSAGE, text);
  return value;
}

std::string AnsiBooleanToStr(bool value) { return value ? "True" : "False"; }

// Accepts just "true" and "false", in any case and with blanks around them; digits or other words
// raise.
bool StrToAnsiBoolean(const std::string& text) {
  const std::string upper = Upper(Trim(text));
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  Raise(BOOLEAN_MESSAGE, text);
}

std::string AnsiFloatToStr(double value) { return FloatToStr(value, NumberSettings('.')); }

double StrToAnsiFloat(const std::string& text) { return FormatStrToFloat(text, '.'); }

std::string AnsiCurrToStr(TCurrency value) { return CurrToStr(value, NumberSettings('.')); }

std::string AnsiCurrToStrF(TFloatFormat format, int digits, TCurrency value) {
  return CurrToStrF(value, format, digits, NumberSettings('.'));
}

TCurrency StrToAnsiCurr(const std::string& text) { return FormatStrToCurr(text, '.'); }

// Replaces a fixed-layout text in `buffer` by the internal form of the same value. The text is
// copied out before StoreDateTime overwrites the buffer.
bool ConvertStringToDateTime(uint8_t* buffer, TDataType dataType) {
  if (!IsDateTimeType(dataType)) return true;
  return Guarded(buffer, [&] {
    const std::string text = BufferText(buffer);
    TDateTime value = 0;
    if (dataType == dtDate) value = StrToAnsiDate(text);
    if (dataType == dtTime) value = StrToAnsiTime(text);
    if (dataType == dtTimeStamp) value = StrToAnsiDateTime(text);
    StoreDateTime(buffer, dataType, value);
  });
}

// ---- Caller-chosen formats -----------------------------------------------

TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat) {
  std::string letters;
  char separator = '\0';
  ScanDateFormat(dateFormat, letters, separator);
  std::string parts[3];
  size_t pos = 0;
  for (int i = 0; i < 3 && pos <= text.size(); ++i) {
    const size_t at = separator == '\0' ? std::string::npos : text.find(separator, pos);
    parts[i] = text.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    if (at == std::string::npos) break;
    pos = at + 1;
  }
  int32_t year = 0, month = 0, day = 0;
  // Starting at 4 keeps a format without a year field from entering the two-digit expansion below.
  size_t yearDigits = 4;
  for (size_t i = 0; i < letters.size() && i < 3; ++i) {
    int32_t n = 0;
    size_t digits = 0;
    if (!ReadInteger(parts[i], n, &digits)) Raise(DATE_MESSAGE, text);
    if (letters[i] == 'D') day = n;
    if (letters[i] == 'M') month = n;
    if (letters[i] == 'Y') {
      year = n;
      yearDigits = digits;
    }
  }
  // Decided by the digits typed and not by the value or the format: "24" is expanded even under
  // "yyyy", while "0024" stays year 24.
  if (yearDigits <= 2) {
    year = ExpandTwoDigitYear(year, FormatSettings().TwoDigitYearCenturyWindow, CurrentYear());
  }
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value)) Raise(DATE_MESSAGE, text);
  return value;
}

TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat) {
  std::string letters;
  char separator = '\0';
  bool twelveHour = false;
  ScanTimeFormat(timeFormat, letters, separator, twelveHour);
  std::string parts[4];
  size_t count = 0;
  size_t pos = 0;
  while (count < 4) {
    size_t at = separator == '\0' ? std::string::npos : text.find(separator, pos);
    // Once the format's separator no longer occurs, a dot may still split off the milliseconds:
    // "10:20:30.5" under "hh:nn:ss.zzz" gives the parts 10, 20, 30 and 5.
    if (at == std::string::npos) at = text.find('.', pos);
    parts[count++] = text.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    if (at == std::string::npos) break;
    pos = at + 1;
  }
  int meridiem = 0;
  if (twelveHour) {
    // The marker may stand in any part, so all are searched. It has to go before ReadInteger,
    // which accepts digits and outer blanks only.
    for (size_t i = 0; i < count; ++i) {
      const int found = CutMeridiem(parts[i]);
      if (found != 0) {
        meridiem = found;
        parts[i] = Trim(parts[i]);
      }
    }
  }
  int32_t values[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  for (size_t i = 0; i < letters.size() && i < 4; ++i) {
    int32_t n = 0;
    if (!ReadInteger(parts[i], n)) Raise(TIME_MESSAGE, text);
    // The position of the letter in "HMSZ" is the index into `values`, so fields may come in any
    // order. ScanTimeFormat yields no other letters, which keeps the index within 0 to 3.
    values[std::string("HMSZ").find(letters[i])] = n;
  }
  if (meridiem != 0) values[0] = TwelveHour(values[0], meridiem);
  TDateTime value = 0;
  if (!TryEncodeTime(values[0], values[1], values[2], values[3], value)) Raise(TIME_MESSAGE, text);
  return value;
}

// The first blank ends the date, so the date text itself cannot contain blanks, while the time
// may: "05/03/2024 1:30 PM" splits into "05/03/2024" and "1:30 PM". An error in one half quotes
// only that half in its message.
TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                              const std::string& timeFormat) {
  const std::string s = Trim(text);
  const size_t blank = s.find(' ');
  const std::string datePart = s.substr(0, blank);
  const std::string timePart = blank == std::string::npos ? std::string() : Trim(s.substr(blank));
  if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
    Raise(DATE_TIME_MESSAGE, text);
  }
  return ComposeDateTime(FormatStrToDate(datePart, dateFormat),
                         FormatStrToTime(timePart, timeFormat));
}

bool ConvertFormatToDateTime(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  if (!IsDateTimeType(dataType)) return true;
  return Guarded(buffer, [&] {
    const std::string text = BufferText(buffer);
    TDateTime value = 0;
    if (dataType == dtDate) value = FormatStrToDate(text, dateFormat);
    if (dataType == dtTime) value = FormatStrToTime(text, timeFormat);
    if (dataType == dtTimeStamp) value = FormatStrToDateTime(text, dateFormat, timeFormat);
    StoreDateTime(buffer, dataType, value);
  });
}

// Builds the joined timestamp format and both settings once, so that many values can be converted
// with one object. The settings are taken at construction; later changes to the current settings
// do not reach an existing object.
TCallerFormats::TCallerFormats(const std::string& dateFormat, const std::string& timeFormat,
                               char separator)
    : DateFormat(dateFormat),
      TimeFormat(timeFormat),
      StampFormat(dateFormat + " " + timeFormat),
      Separator(separator),
      Numbers(NumberSettings(separator)),
      Dates(CallerFormatSettings()) {}

bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const TCallerFormats& formats) {
  if (!IsDateTimeType(dataType)) return true;
  return Guarded(buffer, [&] {
    // The value is loaded before StoreText clears the buffer it comes from.
    const TDateTime value = LoadDateTime(buffer, dataType);
    const std::string& format = dataType == dtDate   ? formats.DateFormat
                                : dataType == dtTime ? formats.TimeFormat
                                                     : formats.StampFormat;
    StoreText(buffer, FormatDateTime(format, value, formats.Dates));
  });
}

bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  if (!IsDateTimeType(dataType)) return true;
  // The "." only fills the number settings, which date and time conversions do not read.
  return ConvertDateTimeToFormat(buffer, dataType, TCallerFormats(dateFormat, timeFormat, '.'));
}

// Swaps the caller's separator for the regional one, because TryStrToFloat reads under the current
// settings: "1,5" with "," becomes "1.5" where the regional separator is ".". An error quotes the
// text as the caller gave it.
double FormatStrToFloat(const std::string& text, char separator) {
  double value = 0;
  if (!TryStrToFloat(Replaced(text, separator, FormatSettings().DecimalSeparator), value)) {
    Raise(FLOAT_MESSAGE, text);
  }
  return value;
}

TCurrency FormatStrToCurr(const std::string& text, char separator) {
  TCurrency value;
  if (!TryStrToCurr(Replaced(text, separator, FormatSettings().DecimalSeparator), value)) {
    Raise(FLOAT_MESSAGE, text);
  }
  return value;
}

std::string FloatToFormatStr(char separator, double value) {
  return FloatToStr(value, NumberSettings(separator));
}

std::string CurrToFormatStr(char separator, TCurrency value) {
  return CurrToStr(value, NumberSettings(separator));
}

bool ConvertFormatToNumber(uint8_t* buffer, TDataType dataType, int scale, char separator) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  return Guarded(buffer, [&] {
    const std::string text = BufferText(buffer);
    if (dataType == dtFloat) {
      const double value = FormatStrToFloat(text, separator);
      ClearBuffer(buffer);
      StoreLeDouble(buffer, value);
      return;
    }
    TBcd bcd{};
    // A BCD is reached through TCurrency, so it carries no more range or precision than that type
    // has. A value CurrToBCD refuses is reported like an unreadable text, which clears the buffer.
    if (!CurrToBCD(FormatStrToCurr(text, separator), bcd, 32, scale)) Raise(FLOAT_MESSAGE, text);
    ClearBuffer(buffer);
    std::memcpy(buffer, &bcd, sizeof bcd);
  });
}

bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, const TCallerFormats& formats) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  return Guarded(buffer, [&] {
    if (dataType == dtFloat) {
      StoreText(buffer, FloatToStr(LoadLeDouble(buffer), formats.Numbers));
      return;
    }
    TBcd bcd{};
    // Copied out so that the BCD survives the clearing in StoreText and needs no particular
    // alignment of the buffer.
    std::memcpy(&bcd, buffer, sizeof bcd);
    TCurrency value;
    // Guarded swallows this exception, so callers see false and a cleared buffer, not the message.
    if (!BCDToCurr(bcd, value)) throw EConvertError("Invalid BCD value");
    StoreText(buffer, CurrToStr(value, formats.Numbers));
  });
}

bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, char separator) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  // Number conversions read only the number settings, so the date and time formats can stay empty.
  return ConvertNumberToFormat(buffer, dataType, TCallerFormats({}, {}, separator));
}

// ---- Stored-text upgrade -------------------------------------------------

std::string ConvertExpressionToAnsi(const std::string& text, TDataType dataType) {
  // An empty text stays empty for every type and never reaches the number readers below.
  if (text.empty()) return text;
  const std::string word = Upper(Trim(text));
  TDateTime value = 0;
  switch (dataType) {
    case dtDate:
      // Keywords are compared trimmed and in upper case before any parsing. A text that is neither
      // a keyword nor a readable date is returned unchanged, so other expressions survive.
      if (word == "DATE") return "CURRENT_DATE";
      if (TryStrToDate(text, value)) return AnsiDateToStr(value);
      return text;
    case dtTime:
      if (word == "TIME") return "CURRENT_TIME";
      if (TryStrToTime(text, value)) return AnsiTimeToStr(true, value);
      return text;
    case dtTimeStamp:
      if (word == "NOW") return "CURRENT_TIMESTAMP";
      if (word == "DATE") return "CURRENT_DATE";
      if (word == "TIME") return "CURRENT_TIME";
      // A date and a time first, then a date alone, then a time alone, each
      // becoming its own fixed text. The regional date-and-time reader also
      // takes a date or a time alone; those keep their shorter texts.
      if (TryRegionalDateAndTime(text, value)) return AnsiDateTimeToStr(true, value);
      if (TryStrToDate(text, value)) return AnsiDateToStr(value);
      if (TryStrToTime(text, value)) return AnsiTimeToStr(true, value);
      return text;
    case dtFloat:
      // Numbers have no fallback to the original text, unlike the date and time cases: the text
      // goes straight to StrToFloat, and an exception from it would reach the caller.
      return AnsiFloatToStr(StrToFloat(text));
    case dtBCD:
      return AnsiCurrToStr(StrToCurr(text));
    default:
      return text;
  }
}

}  // namespace tessel
