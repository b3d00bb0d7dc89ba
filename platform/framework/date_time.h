// The framework's date-time value and its calendar operations.
//
// A TDateTime is a double: the whole part counts days since 1899-12-30
// (negative before it), the fraction is the time of day. Before 1899-12-30
// the time is the absolute value of the fraction, so -1.25 is 1899-12-29
// 06:00; ComposeDateTime joins a date and a time under that rule. Valid
// values lie from 0001-01-01 to 9999-12-31 on the proleptic Gregorian
// calendar. Every split of a value into a day and a time of day rounds to
// the nearest millisecond and carries a rounded 24:00 into the next day, so
// the decoders, the formatter and the engine-form conversions agree.
//
// The engine keeps dates as day numbers (0001-01-01 is day 1, 1899-12-30
// day 693594), times as milliseconds since midnight and timestamps as a
// double of milliseconds since 0001-01-01 00:00; the conversions at the end
// of this header move between those forms and TDateTime.
//
// Threads: the functions are reentrant. The text operations read the format
// settings they are given (by default the process's current settings; see
// format_settings.h for who may change those). The clock is one atomic
// function pointer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framework/format_settings.h"

namespace tessel {

using TDateTime = double;

inline constexpr int32_t MSECS_PER_DAY = 86400000;
// Day number of 1899-12-30, the zero of TDateTime, on the engine's count.
inline constexpr int32_t DATE_DELTA = 693594;
// Engine day numbers of 0001-01-01 and 9999-12-31.
inline constexpr int32_t MIN_DAY_NUMBER = 1;
inline constexpr int32_t MAX_DAY_NUMBER = 3652059;

bool IsLeapYear(int32_t year);
// Days of `month` in `year`; 0 when the month is not 1-12.
int32_t DaysInMonth(int32_t year, int32_t month);

// The value of a date at midnight. Requires year 1-9999, month 1-12 and a
// day of that month; TryEncodeDate returns false (and leaves `value`
// unchanged) otherwise, EncodeDate raises EConvertError.
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& value);
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);

// The fraction of a day of a time. Requires hour 0-23, minute and second
// 0-59, millisecond 0-999; TryEncodeTime returns false otherwise,
// EncodeTime raises EConvertError.
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec, TDateTime& value);
TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec);

// `date` (whole days) and `time` (a fraction of a day in [0, 1)) as one
// value: added on or after 1899-12-30, subtracted before it.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Splits a value into its parts. Raises EConvertError for a value that is
// not finite or lies outside 0001-01-01 .. 9999-12-31.
void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day);
void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second, int32_t& msec);
void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& minute, int32_t& second, int32_t& msec);
// 1 for Sunday through 7 for Saturday. Raises like DecodeDate.
int32_t DayOfWeek(TDateTime value);

// The value as text by `format`. Format letters, in either case:
//   d / dd        day without / with a leading zero
//   ddd / dddd    short / long day name
//   ddddd/dddddd  the short / long date format of the settings
//   m / mm        month without / with a leading zero; minutes instead when
//                 the letter before (separators and literals aside) was h
//   mmm / mmmm    short / long month name
//   yy / yyyy     two-digit / four-digit year
//   h / hh        hour without / with a leading zero (12-hour clock when the
//                 format holds am/pm, a/p or ampm)
//   n / nn        minutes, s / ss seconds, z / zzz milliseconds
//   am/pm, a/p    "am"/"pm" or "a"/"p" in the letter case written
//   ampm          the settings' AM and PM texts
//   t / tt        the short / long time format of the settings
//   c             the short date format, then a blank and the long time
//                 format unless the time is midnight
//   /  :          the settings' date and time separators
//   '...' "..."   literal text
// Any other character is copied. Raises EConvertError like DecodeDate.
std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());

// Regional texts by the settings: a date is two or three numbers joined by
// the date separator, in the order of the short date format (day and month
// alone take the current year; a year of one or two digits goes through the
// two-digit-year window); a time is hour, separator, minute, optionally
// separator and seconds, optionally "." (or the decimal separator) and a
// millisecond count, with an optional AM or PM text (the settings' or
// "AM"/"PM", any case) before or after; a date and time is a date, blanks
// and a time, or either alone. Blanks around the text are ignored.
// The Try forms return false on a bad text; the others raise EConvertError
// with "'<text>' is not a valid date", "... time", "... date and time".
bool TryStrToDate(const std::string& text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(const std::string& text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(const std::string& text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
TDateTime StrToDate(const std::string& text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(const std::string& text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(const std::string& text,
                        const TFormatSettings& settings = FormatSettings());
// FormatDateTime with "ddddd", "tt" and "c".
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// The clock. Now() is the local wall-clock time unless a replacement clock
// is installed; SetClock installs one (nullptr restores the wall clock) and
// returns the one it replaced, so tests can fix "today".
using TClock = TDateTime (*)();
TDateTime Now();
TClock SetClock(TClock clock);
int32_t CurrentYear();

// Completes a year written with at most two digits: the century of
// currentYear - window is added, and another 100 when window is not zero
// and the result lies before currentYear - window. With window 50 in 2006,
// 3 becomes 2003 and 80 becomes 1980.
int32_t ExpandTwoDigitYear(int32_t year, int32_t window, int32_t currentYear);

// Engine forms. The "To" directions raise EConvertError for a value outside
// 0001-01-01 .. 9999-12-31 (or not finite); the "From" directions raise it
// for a day number outside 1 .. 3652059, a millisecond of the day outside
// 0 .. 86399999 or a timestamp outside those days.
int32_t DateTimeToDayNumber(TDateTime value);
TDateTime DayNumberToDateTime(int32_t dayNumber);
int32_t DateTimeToTimeMSecs(TDateTime value);
TDateTime TimeMSecsToDateTime(int32_t msecs);
// Milliseconds since 0001-01-01 00:00 (day number × 86400000 + ms of day).
double DateTimeToMSecs(TDateTime value);
// The reverse; the double is rounded to a whole millisecond first.
TDateTime MSecsToDateTime(double msecs);

}  // namespace tessel
