// Text forms of values.
//
// The engine writes and reads one fixed text per type for everything it
// stores or parses itself (column default, minimum and maximum texts,
// literals of expressions and SQL), whatever the regional settings:
//
//   date       "yyyy-mm-dd" (year padded to four digits)
//   time       "hh:mm", then ":ss" when the seconds or milliseconds are not
//              zero, then "." and the milliseconds as a plain number when
//              they are not zero ("13:05:09.5" is 5 ms); or the 12-hour
//              form "hh:mm[:ss[.z]] AM" / "... PM" (hour 0 written 12)
//   timestamp  date text, one blank, time text
//   Boolean    "True" / "False"
//   numbers    the framework's general float or currency text with "."
//
// Import and export use date, time and number formats chosen by the caller
// instead (the Format* and Convert*Format* operations), and a table upgrade
// rewrites old, regionally formatted column texts into the fixed texts
// (ConvertExpressionToAnsi).
//
// Value buffers are VALUE_BUFFER_SIZE (251) bytes. An internal value sits at
// the start of the buffer, little-endian: date int32 day number, time int32
// milliseconds of the day, timestamp and float a double (milliseconds since
// 0001-01-01 00:00 for a timestamp), BCD the 34-byte TBcd. A text in a buffer
// is zero-terminated and at most 250 characters.
//
// Failures: the parse operations raise EConvertError with "'<text>' is not
// a valid date", "... time", "... date and time" or "... boolean"; number
// parsing raises the framework's conversion errors. The buffer conversions
// never raise: a text or value that does not convert leaves the buffer all
// zero and returns false.
//
// Threads: reentrant. Number texts and the stored-text upgrade read the
// current format settings; a caller that runs while another thread installs
// a table's language settings holds the language-settings lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/data_types.h"
#include "platform/framework/date_time.h"
#include "platform/framework/number_text.h"

namespace tessel {

// ---- Fixed formats -------------------------------------------------------

// Raise EConvertError for a value outside 0001-01-01 .. 9999-12-31.
std::string AnsiDateToStr(TDateTime value);
std::string AnsiTimeToStr(bool use24Hour, TDateTime value);
std::string AnsiDateTimeToStr(bool use24Hour, TDateTime value);

// "year-month-day", each a decimal number, forming a valid date.
TDateTime StrToAnsiDate(const std::string& text);
// "hour:minute" or "hour:minute:second[.milliseconds]", optionally with AM
// or PM (any case, anywhere; 12 AM is hour 0, other PM hours add 12),
// forming a valid time. The value is the time on 1899-12-30.
TDateTime StrToAnsiTime(const std::string& text);
// "date time" (split at the first blank: the first word is always the date,
// so "10:00 AM" fails), else a time alone (a text with ":", on 1899-12-30)
// or a date alone (at midnight). Before 1899-12-30 the time is subtracted
// from the date, as TDateTime keeps it (ComposeDateTime).
TDateTime StrToAnsiDateTime(const std::string& text);

std::string AnsiBooleanToStr(bool value);
// "TRUE" or "FALSE" in any case, blanks around it ignored.
bool StrToAnsiBoolean(const std::string& text);

std::string AnsiFloatToStr(double value);
// "." stands for the decimal separator (the current one is accepted too).
double StrToAnsiFloat(const std::string& text);
std::string AnsiCurrToStr(TCurrency value);
std::string AnsiCurrToStrF(TFloatFormat format, int digits, TCurrency value);
TCurrency StrToAnsiCurr(const std::string& text);

// Reads the fixed text in `buffer` as a value of `dataType` and replaces it
// with the internal value. Types other than date, time and timestamp are
// left alone and give true. Never raises.
bool ConvertStringToDateTime(uint8_t* buffer, TDataType dataType);

// ---- Caller-chosen formats (import and export) ---------------------------

// The format's letters D, M and Y (either case; a run of one letter counts
// once) give the order of the parts; blanks are ignored; its first other
// character is the separator. The text is split into three parts at the
// separator (anything after a third one is ignored; missing parts are
// empty, which fails), each a decimal number; a year of at most two digits
// goes through the two-digit-year window of the current settings and the
// current year of the clock.
TDateTime FormatStrToDate(const std::string& text, const std::string& dateFormat);
// Letters H, M (or N), S and Z give the order of hours, minutes, seconds and
// milliseconds; "AM"/"PM" in the format ("A" or "P" followed by "M") makes
// it a 12-hour format; blanks are ignored; the first other character is the
// separator. The text is split into up to four parts at the separator, or
// at "." where no separator follows; in a 12-hour format an "AM" or "PM" in
// a part is removed and PM adds 12 hours (12 AM is hour 0).
TDateTime FormatStrToTime(const std::string& text, const std::string& timeFormat);
// Date part up to the first blank, time part after it; an empty part or
// format raises the date-and-time error.
TDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                              const std::string& timeFormat);

// Text in `buffer` (by the formats above) → internal value of `dataType`.
// Other types are left alone and give true. Never raises.
bool ConvertFormatToDateTime(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat);
// Internal value of `dataType` in `buffer` → text by FormatDateTime with the
// date format (dates), the time format (times) or both joined by a blank
// (timestamps). The format's "/" and ":" are written as themselves and
// "ampm" as "AM"/"PM", so the text reads back with the same formats. Other
// types are left alone and give true. Never raises.
bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const std::string& dateFormat,
                             const std::string& timeFormat);

// The caller's formats of an import or export with the settings their texts
// are written through, resolved once for the whole run instead of per value.
struct TCallerFormats {
  TCallerFormats(const std::string& dateFormat, const std::string& timeFormat, char separator);
  std::string DateFormat;
  std::string TimeFormat;
  std::string StampFormat;  // the date and time formats joined by a blank
  char Separator;
  TFormatSettings Numbers;  // the current settings with `Separator` as decimal separator
  TFormatSettings Dates;    // the current settings with "/", ":", "AM" and "PM"
};
// As the forms above, through formats resolved once.
bool ConvertDateTimeToFormat(uint8_t* buffer, TDataType dataType, const TCallerFormats& formats);
bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, const TCallerFormats& formats);

// `separator` stands for the decimal separator (the current one is accepted
// too). Raise the framework's conversion errors.
double FormatStrToFloat(const std::string& text, char separator);
TCurrency FormatStrToCurr(const std::string& text, char separator);
std::string FloatToFormatStr(char separator, double value);
std::string CurrToFormatStr(char separator, TCurrency value);

// Text in `buffer` → internal float, or BCD (32 digits) with `scale`
// decimals. Other types are left alone and give true. Never raises.
bool ConvertFormatToNumber(uint8_t* buffer, TDataType dataType, int scale, char separator);
// Internal float or BCD in `buffer` → text. Other types are left alone and
// give true. Never raises.
bool ConvertNumberToFormat(uint8_t* buffer, TDataType dataType, char separator);

// ---- Stored-text upgrade -------------------------------------------------

// Rewrites a column's default, minimum or maximum text from the regional
// format of the current settings into the fixed format of `dataType`:
//   date       "DATE" (any case) → "CURRENT_DATE"; a regional date → date text
//   time       "TIME" → "CURRENT_TIME"; a regional time → 24-hour time text
//   timestamp  "NOW" → "CURRENT_TIMESTAMP", "DATE" → "CURRENT_DATE", "TIME" →
//              "CURRENT_TIME"; a regional date and time → timestamp text;
//              else a regional date alone → date text; else a regional time
//              alone → 24-hour time text
//   float      regional float → fixed float text
//   BCD        regional currency → fixed currency text
// Empty texts, texts of other types and date or time texts that do not read
// are returned unchanged. A float or BCD text that does not read raises
// EConvertError.
std::string ConvertExpressionToAnsi(const std::string& text, TDataType dataType);

}  // namespace tessel
