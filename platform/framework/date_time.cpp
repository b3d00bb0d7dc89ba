/*
 * Converts TDateTime values, which count days from 1899-12-30 with the time as a fraction, to and
 * from calendar parts, text, day numbers and milliseconds. Decoding and formatting go through
 * SplitDateTime, which rounds to a whole millisecond once, so the date and time parts of a value
 * agree. Parsing runs the Scan functions over trimmed text with a shared position, then checks the
 * ranges in TryEncodeDate and TryEncodeTime. The current time comes from a replaceable clock, the
 * only mutable state here, and it also affects parsing of dates with a missing or two-digit year.
 */
#include "platform/framework/date_time.h"
#include "platform/framework/string_utils.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/framework/convert_error.h"

namespace tessel {

namespace {

constexpr int64_t MIN_DAYS = MIN_DAY_NUMBER - DATE_DELTA;  // 0001-01-01 as TDateTime days
constexpr int64_t MAX_DAYS = MAX_DAY_NUMBER - DATE_DELTA;  // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at the end. The day of the year then follows from one formula without a leap test.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
  // negative years, which keeps yoe within 0-399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01. For that date itself: era 4, yoe 369,
  // doy 306 and doe 135080, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras. Day 0 gives doe
// 135080, yoe 369, doy 306 and mp 10, which is 1 January, and the year is 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365. Without these corrections,
  // days late in an era would land in the following year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// 1970-01-01 on the TDateTime day count.
constexpr int64_t UNIX_EPOCH_DAYS = 25569;

// Whole days since 1899-12-30 and the millisecond of the day, rounded and
// carried. False for a value outside the calendar.
bool SplitDateTime(TDateTime value, int64_t& days, int32_t& msec) {
  // The finite and range tests come before the cast to an integer, which is undefined for NaN or
  // huge values. One day of slack leaves room for the time fraction at both ends; the last line
  // applies the exact limits.
  if (!std::isfinite(value) || value < MIN_DAYS - 1.0 || value > MAX_DAYS + 1.0) return false;
  days = static_cast<int64_t>(std::trunc(value));
  // The fraction counts forward in time even for negative values: -2.25 is day -2 at 06:00, not
  // 18:00 on day -3. ComposeDateTime builds values by the same rule.
  const double fraction = std::fabs(value - static_cast<double>(days));
  int64_t ms = std::llround(fraction * MSECS_PER_DAY);
  // A time within half a millisecond of midnight rounds to a full day and becomes 00:00 of the
  // next day. The final range test must follow this carry, as it can step past the last date.
  if (ms >= MSECS_PER_DAY) {
    ms -= MSECS_PER_DAY;
    ++days;
  }
  msec = static_cast<int32_t>(ms);
  return days >= MIN_DAYS && days <= MAX_DAYS;
}

void SplitOrRaise(TDateTime value, int64_t& days, int32_t& msec) {
  if (!SplitDateTime(value, days, msec)) throw EConvertError("Invalid date-time value");
}

// Null means the wall clock. It is atomic so that SetClock can run while other threads call Now.
std::atomic<TClock> clock_override{nullptr};

TDateTime WallClock() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Local time has no milliseconds of its own; they come from the same clock reading as the
  // seconds, so the two belong together.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
  // A leap second (tm_sec 60) is kept inside the minute.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int32_t>(ms), time);
  return ComposeDateTime(date, time);
}

// The cast is needed because std::tolower is undefined for negative char values.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(const std::string& s, size_t pos, const std::string& what) {
  // The position is compared first so that the unsigned subtraction cannot wrap. An empty `what`
  // does not match, so an empty AM or PM setting is not found everywhere.
  if (what.empty() || pos > s.size() || s.size() - pos < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i) {
    if (Lower(s[pos + i]) != Lower(what[i])) return false;
  }
  return true;
}

// Pads with zeros on the left; a value wider than `width` is kept whole.
std::string Padded(int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Whether a format holds one of the 12-hour markers outside quotes.
bool HasAmPm(const std::string& format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      // An open quote takes in the rest of the format, so no marker can follow it. Append treats
      // such a quote the same way.
      if (close == std::string::npos) return false;
      i = close;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
               StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

// The month and the day of week are 1-based, with Sunday as day 1, so the name tables are indexed
// with one subtracted.
struct TDateTimeParts {
  int32_t year, month, day, hour, minute, second, msec, dayOfWeek;
};

// Splits the value once in the constructor, then writes it through Append for the format and for
// the settings' formats nested in it. It keeps a reference to the settings, which must outlive it.
class TDateTimeFormatter {
 public:
  TDateTimeFormatter(TDateTime value, const TFormatSettings& settings) : settings_(settings) {
    int64_t days = 0;
    SplitOrRaise(value, days, parts_.msec);
    CivilFromDays(days - UNIX_EPOCH_DAYS, parts_.year, parts_.month, parts_.day);
    // 1899-12-30 was a Saturday.
    parts_.dayOfWeek = static_cast<int32_t>(((days % 7) + 7 + 6) % 7) + 1;
    // Until the last line of the constructor, msec holds the milliseconds of the whole day, so it
    // must be reduced last: 45296789 gives 12:34:56 and then 789.
    parts_.hour = parts_.msec / 3600000;
    parts_.minute = parts_.msec / 60000 % 60;
    parts_.second = parts_.msec / 1000 % 60;
    parts_.msec %= 1000;
  }

  // Takes runs of the same letter, ignoring case, and lets the run length choose the form. Depth
  // is 0 for the caller's format and 1 for one taken from the settings. At depth 1 the codes that
  // stand for a settings format write nothing, which stops a format that names itself from
  // recursing forever.
  void Append(const std::string& format, std::string& out, int depth) {
    // The marker can come after the hour, so the whole format is searched first. A nested format
    // is searched on its own: its marker does not change the hours of the outer one.
    const bool twelveHour = HasAmPm(format);
    // Set by an hour code and cleared by the other letter codes, so that "m" can mean minutes.
    // Separators, quoted text and plain characters leave it alone, so "hh:mm" writes minutes while
    // "mm" in "yyyy-mm" writes the month.
    bool afterHour = false;
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      const char lc = Lower(c);
      size_t run = 1;
      while (i + run < format.size() && Lower(format[i + run]) == lc) ++run;
      switch (lc) {
        case '\'':
        case '"': {
          size_t close = format.find(c, i + 1);
          // An unclosed quote copies the rest of the format; i then lies past the end and the loop
          // stops.
          if (close == std::string::npos) close = format.size();
          out.append(format, i + 1, close - i - 1);
          i = close + 1;
          continue;
        }
        case 'd':
          AppendDay(run, out, depth);
          afterHour = false;
          break;
        case 'm':
          // Three or more letters name the month even straight after an hour.
          if (afterHour && run <= 2) {
            out += run == 1 ? std::to_string(parts_.minute) : Padded(parts_.minute, 2);
          } else if (run == 1) {
            out += std::to_string(parts_.month);
          } else if (run == 2) {
            out += Padded(parts_.month, 2);
          } else if (run == 3) {
            out += settings_.ShortMonthNames[parts_.month - 1];
          } else {
            out += settings_.LongMonthNames[parts_.month - 1];
          }
          afterHour = false;
          break;
        case 'y':
          out += run <= 2 ? Padded(parts_.year % 100, 2) : Padded(parts_.year, 4);
          afterHour = false;
          break;
        case 'h': {
          int32_t hour = parts_.hour;
          if (twelveHour) {
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          out += run == 1 ? std::to_string(hour) : Padded(hour, 2);
          afterHour = true;
          break;
        }
        case 'n':
          out += run == 1 ? std::to_string(parts_.minute) : Padded(parts_.minute, 2);
          afterHour = false;
          break;
        case 's':
          out += run == 1 ? std::to_string(parts_.second) : Padded(parts_.second, 2);
          afterHour = false;
          break;
        case 'z':
          out += run < 3 ? std::to_string(parts_.msec) : Padded(parts_.msec, 3);
          afterHour = false;
          break;
        case 't':
          if (depth == 0) Append(run == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat,
                                 out, depth + 1);
          afterHour = false;
          break;
        case 'c':
          if (depth == 0) {
            Append(settings_.ShortDateFormat, out, depth + 1);
            // A value at exactly midnight shows its date alone.
            if (parts_.hour != 0 || parts_.minute != 0 || parts_.second != 0 || parts_.msec != 0) {
              out += ' ';
              Append(settings_.LongTimeFormat, out, depth + 1);
            }
          }
          afterHour = false;
          break;
        case 'a': {
          const bool pm = parts_.hour >= 12;
          if (StartsWithNoCase(format, i, "am/pm")) {
            // The letters are copied from the format, so its case is kept: "AM/pm" writes "AM" in
            // the morning and "pm" from noon on.
            std::string text = pm ? std::string(1, format[i + 3]) + format[i + 4]
                                  : std::string(1, format[i]) + format[i + 1];
            out += text;
            // The run counted only repeated letters "a", so it is replaced by the length of the
            // marker; otherwise the rest of it would be read as further codes.
            run = 5;
          } else if (StartsWithNoCase(format, i, "a/p")) {
            out += pm ? format[i + 2] : format[i];
            run = 3;
          } else if (StartsWithNoCase(format, i, "ampm")) {
            out += pm ? settings_.TimePMString : settings_.TimeAMString;
            run = 4;
          } else {
            out += c;
            run = 1;
          }
          afterHour = false;
          break;
        }
        case '/':
          out += settings_.DateSeparator;
          // Separators are written one at a time, so "//" gives two of them.
          run = 1;
          break;
        case ':':
          out += settings_.TimeSeparator;
          run = 1;
          break;
        default:
          out += c;
          run = 1;
          break;
      }
      i += run;
    }
  }

 private:
  // One to four letters write the day number or name, five the short date format and six or more
  // the long one.
  void AppendDay(size_t run, std::string& out, int depth) {
    switch (run) {
      case 1: out += std::to_string(parts_.day); break;
      case 2: out += Padded(parts_.day, 2); break;
      case 3: out += settings_.ShortDayNames[parts_.dayOfWeek - 1]; break;
      case 4: out += settings_.LongDayNames[parts_.dayOfWeek - 1]; break;
      case 5:
        if (depth == 0) Append(settings_.ShortDateFormat, out, depth + 1);
        break;
      default:
        if (depth == 0) Append(settings_.LongDateFormat, out, depth + 1);
        break;
    }
  }

  const TFormatSettings& settings_;
  TDateTimeParts parts_{};
};

// A run of 1-9 digits at `pos`.
bool ScanNumber(const std::string& s, size_t& pos, int32_t& value, int& digits) {
  size_t end = pos;
  while (end < s.size() && IsDigit(s[end])) ++end;
  digits = static_cast<int>(end - pos);
  // Nine digits always fit in int32, so stoi cannot overflow. On failure the position stays where
  // it was.
  if (digits == 0 || digits > 9) return false;
  value = std::stoi(s.substr(pos, end - pos));
  pos = end;
  return true;
}

bool ScanChar(const std::string& s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

void SkipBlanks(const std::string& s, size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Order of day, month and year in a date format: order[i] is 'd', 'm' or
// 'y'. A format that does not name all three gives year, month, day.
void DateOrder(const std::string& format, char order[3]) {
  // Only the first appearance of each letter counts, so "dd/mm/yyyy" gives d, m, y. Quoted text is
  // skipped because its letters are not codes.
  int found = 0;
  for (size_t i = 0; i < format.size() && found < 3; ++i) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t close = format.find(c, i + 1);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    const char lc = Lower(c);
    if (lc != 'd' && lc != 'm' && lc != 'y') continue;
    bool seen = false;
    for (int k = 0; k < found; ++k) seen = seen || order[k] == lc;
    if (!seen) order[found++] = lc;
  }
  if (found < 3) {
    order[0] = 'y';
    order[1] = 'm';
    order[2] = 'd';
  }
}

// Reads two or three numbers parted by the date separator and assigns them in the order of the
// short date format. On failure the position may already have moved, so a caller that tries
// another reading must start again from the beginning.
bool ScanDate(const std::string& s, size_t& pos, const TFormatSettings& settings,
              TDateTime& value) {
  int32_t numbers[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int count = 0;
  if (!ScanNumber(s, pos, numbers[0], digits[0])) return false;
  count = 1;
  while (count < 3 && pos < s.size() && s[pos] == settings.DateSeparator) {
    size_t next = pos + 1;
    // A separator without a number after it is not consumed. It stays in the text, where the
    // callers reject it as leftover.
    if (!ScanNumber(s, next, numbers[count], digits[count])) break;
    pos = next;
    ++count;
  }
  if (count < 2) return false;
  char order[3];
  DateOrder(settings.ShortDateFormat, order);
  int32_t year = 0, month = 0, day = 0;
  int yearDigits = 4;
  int next = 0;
  for (const char part : order) {
    // Two numbers mean that the year was left out. The year's place is skipped without using up a
    // number: with month, day, year order, "3/15" is 15 March of the current year.
    if (part == 'y' && count == 2) {
      year = CurrentYear();
      continue;
    }
    const int32_t n = numbers[next];
    if (part == 'y') {
      year = n;
      yearDigits = digits[next];
    } else if (part == 'm') {
      month = n;
    } else {
      day = n;
    }
    ++next;
  }
  // Goes by the digits typed, not the value: "05" is expanded, while "0005" stays year 5. A year
  // filled in from the clock keeps yearDigits at 4 and is not expanded.
  if (yearDigits <= 2) {
    year = ExpandTwoDigitYear(year, settings.TwoDigitYearCenturyWindow, CurrentYear());
  }
  return TryEncodeDate(year, month, day, value);
}

// An AM or PM text at `pos`; the longest match wins.
bool ScanDesignator(const std::string& s, size_t& pos, const TFormatSettings& settings, bool& pm) {
  // The settings' texts come first, followed by the fixed "AM" and "PM". Morning texts sit at even
  // places and afternoon texts at odd ones, which is how pm is derived below.
  const std::string* candidates[4] = {&settings.TimeAMString, &settings.TimePMString, nullptr,
                                      nullptr};
  static const std::string am = "AM";
  static const std::string pmText = "PM";
  candidates[2] = &am;
  candidates[3] = &pmText;
  size_t best = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string& text = *candidates[k];
    if (text.size() > best && StartsWithNoCase(s, pos, text)) {
      best = text.size();
      pm = (k % 2) == 1;
    }
  }
  pos += best;
  return best != 0;
}

// Accepts the designator before or after the digits. Minutes may be left out only when there is
// one, so "5 PM" is a time and a bare "5" is not.
bool ScanTime(const std::string& s, size_t& pos, const TFormatSettings& settings,
              TDateTime& value) {
  bool pm = false;
  bool designator = ScanDesignator(s, pos, settings, pm);
  if (designator) SkipBlanks(s, pos);
  int32_t hour = 0, minute = 0, second = 0, msec = 0;
  int digits = 0;
  if (!ScanNumber(s, pos, hour, digits)) return false;
  bool hasMinute = false;
  if (ScanChar(s, pos, settings.TimeSeparator)) {
    if (!ScanNumber(s, pos, minute, digits)) return false;
    hasMinute = true;
    if (ScanChar(s, pos, settings.TimeSeparator)) {
      if (!ScanNumber(s, pos, second, digits)) return false;
      if (ScanChar(s, pos, '.') || ScanChar(s, pos, settings.DecimalSeparator)) {
        if (!ScanNumber(s, pos, msec, digits)) return false;
      }
    }
  }
  if (!designator) {
    // Blanks are skipped on a copy of the position, so they stay unread when no designator follows
    // them.
    size_t after = pos;
    SkipBlanks(s, after);
    if (ScanDesignator(s, after, settings, pm)) {
      designator = true;
      pos = after;
    }
  }
  if (!hasMinute && !designator) return false;
  if (designator) {
    // With a designator the hour is on the 12-hour clock: 12 AM becomes 0, 12 PM becomes 12 and 1
    // PM becomes 13.
    if (hour > 12) return false;
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 for a bad month makes TryEncodeDate refuse it, since every day from 1 up is then too
  // large.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& value) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  value = static_cast<TDateTime>(DaysFromCivil(year, month, day) + UNIX_EPOCH_DAYS);
  return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return value;
}

bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999) {
    return false;
  }
  // The sum is at most 86399999, which fits in int32. The division must be in floating point, or
  // the result would be 0.
  value = (hour * 3600000 + minute * 60000 + second * 1000 + msec) /
          static_cast<double>(MSECS_PER_DAY);
  return true;
}

TDateTime EncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t msec) {
  TDateTime value = 0;
  if (!TryEncodeTime(hour, minute, second, msec, value)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return value;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // The time moves away from zero on days before the epoch: day -2 at 06:00 is -2.25. Plain
  // addition would give -1.75, which reads back as day -1 at 18:00.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int32_t& year, int32_t& month, int32_t& day) {
  int64_t days = 0;
  int32_t msec = 0;
  SplitOrRaise(value, days, msec);
  CivilFromDays(days - UNIX_EPOCH_DAYS, year, month, day);
}

void DecodeTime(TDateTime value, int32_t& hour, int32_t& minute, int32_t& second,
                int32_t& msec) {
  int64_t days = 0;
  int32_t ms = 0;
  SplitOrRaise(value, days, ms);
  hour = ms / 3600000;
  minute = ms / 60000 % 60;
  second = ms / 1000 % 60;
  msec = ms % 1000;
}

void DecodeDateTime(TDateTime value, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                    int32_t& minute, int32_t& second, int32_t& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
}

int32_t DayOfWeek(TDateTime value) {
  int64_t days = 0;
  int32_t msec = 0;
  SplitOrRaise(value, days, msec);
  // Day 0 gives (0 + 7 + 6) % 7 + 1 = 7, a Saturday. Adding 7 keeps the remainder from being
  // negative for dates before the epoch.
  return static_cast<int32_t>(((days % 7) + 7 + 6) % 7) + 1;
}

std::string FormatDateTime(const std::string& format, TDateTime value,
                           const TFormatSettings& settings) {
  TDateTimeFormatter formatter(value, settings);
  std::string out;
  formatter.Append(format, out, 0);
  return out;
}

bool TryStrToDate(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  const std::string s = Trim(text);
  size_t pos = 0;
  TDateTime date = 0;
  // The whole trimmed text must be used up, and `value` is written only on success.
  if (!ScanDate(s, pos, settings, date) || pos != s.size()) return false;
  value = date;
  return true;
}

bool TryStrToTime(const std::string& text, TDateTime& value, const TFormatSettings& settings) {
  const std::string s = Trim(text);
  size_t pos = 0;
  TDateTime time = 0;
  if (!ScanTime(s, pos, settings, time) || pos != s.size()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value,
                      const TFormatSettings& settings) {
  const std::string s = Trim(text);
  size_t pos = 0;
  TDateTime date = 0;
  TDateTime time = 0;
  if (ScanDate(s, pos, settings, date)) {
    if (pos != s.size()) {
      const size_t blanks = pos;
      SkipBlanks(s, pos);
      // At least one blank must part the date from the time. Once a date has been read, a bad
      // remainder fails the whole text instead of being tried as a time.
      if (pos == blanks || !ScanTime(s, pos, settings, time) || pos != s.size()) return false;
    }
    value = ComposeDateTime(date, time);
    return true;
  }
  // Reached when the text does not start with a valid date, as for "10:30" with another date
  // separator; the scan starts again at the first character.
  return TryStrToTime(s, value, settings);
}

TDateTime StrToDate(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value, settings)) {
    throw EConvertError(FormatConvertMessage("'%s' is not a valid date", text));
  }
  return value;
}

TDateTime StrToTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) {
    throw EConvertError(FormatConvertMessage("'%s' is not a valid time", text));
  }
  return value;
}

TDateTime StrToDateTime(const std::string& text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings)) {
    throw EConvertError(FormatConvertMessage("'%s' is not a valid date and time", text));
  }
  return value;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

TDateTime Now() {
  const TClock clock = clock_override.load();
  return clock != nullptr ? clock() : WallClock();
}

// Returns the clock that was set before, so a caller can put it back; null brings back the wall
// clock.
TClock SetClock(TClock clock) { return clock_override.exchange(clock); }

int32_t CurrentYear() {
  int32_t year = 0, month = 0, day = 0;
  DecodeDate(Now(), year, month, day);
  return year;
}

// Places the year in the hundred years that start `window` years before the current one. With 2024
// and a window of 50 the threshold is 1974: 80 becomes 1980, while 30 becomes 1930 and then 2030.
// A window of 0 keeps the current century.
int32_t ExpandTwoDigitYear(int32_t year, int32_t window, int32_t currentYear) {
  const int32_t threshold = currentYear - window;
  year += threshold / 100 * 100;
  if (window != 0 && year < threshold) year += 100;
  return year;
}

int32_t DateTimeToDayNumber(TDateTime value) {
  int64_t days = 0;
  int32_t msec = 0;
  SplitOrRaise(value, days, msec);
  return static_cast<int32_t>(days + DATE_DELTA);
}

TDateTime DayNumberToDateTime(int32_t dayNumber) {
  if (dayNumber < MIN_DAY_NUMBER || dayNumber > MAX_DAY_NUMBER) {
    throw EConvertError("Invalid date value " + std::to_string(dayNumber));
  }
  return static_cast<TDateTime>(dayNumber - DATE_DELTA);
}

int32_t DateTimeToTimeMSecs(TDateTime value) {
  int64_t days = 0;
  int32_t msec = 0;
  SplitOrRaise(value, days, msec);
  return msec;
}

TDateTime TimeMSecsToDateTime(int32_t msecs) {
  if (msecs < 0 || msecs >= MSECS_PER_DAY) {
    throw EConvertError("Invalid time value " + std::to_string(msecs));
  }
  return msecs / static_cast<double>(MSECS_PER_DAY);
}

double DateTimeToMSecs(TDateTime value) {
  int64_t days = 0;
  int32_t msec = 0;
  SplitOrRaise(value, days, msec);
  return static_cast<double>((days + DATE_DELTA) * MSECS_PER_DAY + msec);
}

TDateTime MSecsToDateTime(double msecs) {
  constexpr double LIMIT = static_cast<double>(MAX_DAY_NUMBER + 1) * MSECS_PER_DAY;
  // Bounding the value first keeps llround within int64. Rounding can still reach the day after
  // the last one, so the day number is tested again below.
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= LIMIT) {
    throw EConvertError("Invalid timestamp value");
  }
  const int64_t total = std::llround(msecs);
  const int64_t dayNumber = total / MSECS_PER_DAY;
  const int64_t msOfDay = total % MSECS_PER_DAY;
  if (dayNumber < MIN_DAY_NUMBER || dayNumber > MAX_DAY_NUMBER) {
    throw EConvertError("Invalid timestamp value");
  }
  // Day numbers before the epoch give a negative date, so the parts must go through
  // ComposeDateTime and not be added.
  return ComposeDateTime(static_cast<TDateTime>(dayNumber - DATE_DELTA),
                         msOfDay / static_cast<double>(MSECS_PER_DAY));
}

}  // namespace tessel
