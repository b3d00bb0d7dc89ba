// String functions, the rounding rules, and the calendar arithmetic of
// expressions.
#include <cmath>
#include <cstring>

#include <string>

#include "engine/common/engine_error.h"
#include "engine/support/expression.h"
#include "platform/framework/date_time.h"

namespace tessel {

// ---- Strings -------------------------------------------------------------

void LeftTrimString(std::string& s, char c) {
  // The scan finds the first byte to keep before anything is erased, so the text shifts once. A
  // string made only of c becomes empty, and an empty one stays so.
  size_t first = 0;
  while (first < s.size() && s[first] == c) ++first;
  s.erase(0, first);
}

void RightTrimString(std::string& s, char c) {
  size_t last = s.size();
  while (last > 0 && s[last - 1] == c) --last;
  s.resize(last);
}

void TrimString(std::string& s, char c) {
  // Trimming the right end first leaves fewer bytes for the erase at the left end to move.
  RightTrimString(s, c);
  LeftTrimString(s, c);
}

// Every code page of the engine's languages is single-byte, so a byte search
// is the character search.
int32_t PosString(std::string_view search, std::string_view s) {
  // Positions count from 1, which leaves 0 free to mean not found; an empty search text also gives
  // 0.
  if (search.empty()) return 0;
  const size_t at = s.find(search);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

int32_t OccursString(std::string_view search, std::string_view s) {
  // An empty search text would match again at the same place and the loop below would not end.
  if (search.empty()) return 0;
  int32_t count = 0;
  // The search resumes behind each match, so overlapping matches are not counted: "aa" occurs once
  // in "aaa".
  for (size_t at = s.find(search); at != std::string_view::npos;
       at = s.find(search, at + search.size())) {
    ++count;
  }
  return count;
}

// Raises TESSEL_EXPRESSIONLIMIT when a result would be too large; a size equal to the limit still
// passes. Callers pass the computed size before they build the string.
void CheckStringResultSize(int64_t bytes, std::string_view operation) {
  if (bytes <= EXPRESSION_MAX_STRING_SIZE) return;
  std::string text = "the result of ";
  text.append(operation)
      .append(" would need ")
      .append(std::to_string(bytes))
      .append(" bytes, more than ")
      .append(std::to_string(EXPRESSION_MAX_STRING_SIZE));
  RaiseError(TESSEL_EXPRESSIONLIMIT, {}, {}, {}, {}, {}, {}, text);
}

std::string ReplaceString(std::string_view search, std::string_view replacement,
                          std::string_view s) {
  // The size is checked before any memory is reserved. It is one byte more than the text:
  // replacing "a" by "bb" in "banana" gives 6 + 3 * (2 - 1) + 1 = 10 for a result of 9 bytes.
  const int64_t size = CalculateReplaceSize(search, replacement, s);
  CheckStringResultSize(size, "REPLACE");
  if (search.empty() || search == replacement) return std::string(s);
  std::string result;
  result.reserve(static_cast<size_t>(size));
  size_t from = 0;
  // The search continues in the source behind the match, so inserted replacement text is not
  // searched again. This also keeps the matches equal to those OccursString counted for the size.
  for (size_t at = s.find(search); at != std::string_view::npos; at = s.find(search, from)) {
    result.append(s.substr(from, at - from));
    result.append(replacement);
    from = at + search.size();
  }
  result.append(s.substr(from));
  return result;
}

int64_t CalculateReplaceSize(std::string_view search, std::string_view replacement,
                             std::string_view s) {
  // This shortcut must stay the same as the one in ReplaceString, which returns s unchanged in
  // these cases.
  if (search.empty() || search == replacement) return static_cast<int64_t>(s.size()) + 1;
  const int64_t occurrences = OccursString(search, s);
  return static_cast<int64_t>(s.size()) +
         occurrences *
             (static_cast<int64_t>(replacement.size()) - static_cast<int64_t>(search.size())) +
         1;
}

// ---- Rounding ------------------------------------------------------------

// The scale is an exact power of ten (exact in a double up to 10^22), so a
// half that the double holds exactly, such as 1.125, rounds away from zero.
double RoundFloat(int32_t places, double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  // Zero or negative places leave the power at 1 and round to a whole number. With 2 places, 1.125
  // scales to 112.5, rounds to 113 and returns as 1.13.
  double power = 1.0;
  for (int32_t i = 0; i < places; ++i) power *= 10.0;
  const double scaled = x * power;
  // Beyond 2^52 a double has no fraction left to round away (and a huge
  // value scaled up may no longer be finite).
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return x;
  return std::round(scaled) / power;
}

TCurrency RoundCurr(int32_t places, TCurrency c) {
  if (places >= 4) return c;
  if (places < 0) places = 0;
  // Scaled holds ten-thousandths, so the unit is 100 for 2 places: 12350 splits into 123 and rest
  // 50, goes up to 124 and returns as 12400.
  int64_t unit = 1;
  for (int32_t i = places; i < 4; ++i) unit *= 10;
  int64_t whole = c.Scaled / unit;
  // The rest takes the sign of the amount, so one test below serves positive and the other
  // negative amounts, and halves move away from zero on both sides.
  const int64_t rest = c.Scaled % unit;
  if (rest * 2 >= unit) ++whole;
  if (rest * 2 <= -unit) --whole;
  return TCurrency{whole * unit};
}

// ---- Calendar ------------------------------------------------------------

namespace {

// Engine day number of 1970-01-01, the zero of the civil-day algorithms.
constexpr int64_t UNIX_EPOCH_DAY = 719163;

// Proleptic Gregorian year, month and day of a day count since 1970-01-01
// (counting in 400-year eras of 146097 days, years starting in March).
void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  // Moves the zero to March 1 of year 0. With years starting in March, the leap day is the last
  // day of its year and cannot shift the months before it.
  z += 719468;
  // Division truncates toward zero; the correction makes it round down, so the day within the era
  // stays in 0 to 146096 for negative counts too.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t DaysFromCivil(int32_t year, int32_t month, int32_t day) {
  // January and February count as months 10 and 11 of the previous March-based year, the inverse
  // of the step in CivilFromDays.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

void DecodeDayNumber(int32_t dayNumber, int32_t& year, int32_t& month, int32_t& day) {
  // Widening before the subtraction keeps very low day numbers from overflowing.
  CivilFromDays(static_cast<int64_t>(dayNumber) - UNIX_EPOCH_DAY, year, month, day);
}

int32_t EncodeDayNumber(int32_t year, int32_t month, int32_t day) {
  return static_cast<int32_t>(DaysFromCivil(year, month, day) + UNIX_EPOCH_DAY);
}

// Day 1 (0001-01-01) is a Monday.
int32_t IsoDayOfWeek(int32_t dayNumber) {
  // Monday is 1 and Sunday 7. Day 0 leaves remainder -1, which becomes 6 and gives Sunday.
  const int64_t r = (static_cast<int64_t>(dayNumber) - 1) % 7;
  return static_cast<int32_t>((r < 0 ? r + 7 : r) + 1);
}

// The week belongs to the year of its Thursday; week 1 is the one holding
// that year's first Thursday (so also January 4).
int32_t IsoWeekOfDay(int32_t dayNumber) {
  // For Monday 1969-12-29, day 719160, the Thursday is day 719163, 1970-01-01, so the result is
  // week 1 of 1970.
  const int32_t thursday = dayNumber - IsoDayOfWeek(dayNumber) + 4;
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(thursday, year, month, day);
  return (thursday - EncodeDayNumber(year, 1, 1)) / 7 + 1;
}

void SplitTimeStamp(double timeStamp, int64_t& day, int32_t& msec) {
  const double rounded = std::nearbyint(timeStamp);
  // Beyond the calendar the split is meaningless; keep it finite.
  const int64_t ms = std::fabs(rounded) < 9.0e15 ? static_cast<int64_t>(rounded) : 0;
  day = ms / MSECS_PER_DAY;
  int64_t rest = ms % MSECS_PER_DAY;
  // Keeps msec non-negative before day 0: -1 becomes day -1 with the last millisecond of that day.
  if (rest < 0) {
    rest += MSECS_PER_DAY;
    --day;
  }
  msec = static_cast<int32_t>(rest);
}

double ComposeTimeStamp(int64_t day, int32_t msec) {
  return static_cast<double>(day) * MSECS_PER_DAY + msec;
}

bool IsCalendarDay(int64_t dayNumber) {
  return dayNumber >= MIN_DAY_NUMBER && dayNumber <= MAX_DAY_NUMBER;
}

bool IsCalendarTime(int64_t msecs) { return msecs >= 0 && msecs < MSECS_PER_DAY; }

bool IsCalendarTimeStamp(double timeStamp) {
  int64_t day = 0;
  int32_t msec = 0;
  SplitTimeStamp(timeStamp, day, msec);
  return IsCalendarDay(day);
}

double AddDaysToTimeStamp(double timeStamp, int64_t days) {
  int64_t day = 0;
  int32_t msec = 0;
  SplitTimeStamp(timeStamp, day, msec);
  return ComposeTimeStamp(day + days, msec);
}

int32_t AddMSecsToTime(int32_t time, int64_t msecs) {
  // Reducing msecs first keeps the sum from overflowing. The time wraps at midnight in both
  // directions: 0 minus 1 millisecond gives MSECS_PER_DAY - 1.
  int64_t t = (static_cast<int64_t>(time) + msecs % MSECS_PER_DAY) % MSECS_PER_DAY;
  if (t < 0) t += MSECS_PER_DAY;
  return static_cast<int32_t>(t);
}

// Returns false and leaves part untouched for other data types, values out of range and unknown
// operators. A date has the time 0, so its hour, minute and second are 0.
bool ExtractFromValue(uint8_t op, uint8_t dataType, const uint8_t* value, int32_t& part) {
  int64_t day = 0;
  int32_t msec = 0;
  if (dataType == dtDate) {
    int32_t d = 0;
    // The bytes are copied because value need not be aligned for the type it holds.
    std::memcpy(&d, value, sizeof d);
    day = d;
  } else if (dataType == dtTime) {
    // A time has no date of its own, so calendar parts are taken from the day DATE_DELTA.
    day = DATE_DELTA;
    std::memcpy(&msec, value, sizeof msec);
  } else if (dataType == dtTimeStamp) {
    double ts = 0;
    std::memcpy(&ts, value, sizeof ts);
    SplitTimeStamp(ts, day, msec);
  } else {
    return false;
  }
  // This must come before the narrowing cast below, since a timestamp can split into a day beyond
  // int32_t.
  if (day < MIN_DAY_NUMBER || day > MAX_DAY_NUMBER || msec < 0 || msec >= MSECS_PER_DAY) {
    return false;
  }
  const auto dayNumber = static_cast<int32_t>(day);
  int32_t year = 0, month = 0, dayOfMonth = 0;
  DecodeDayNumber(dayNumber, year, month, dayOfMonth);
  switch (op) {
    case eoEXTRACTYEAR: part = year; return true;
    case eoEXTRACTMONTH: part = month; return true;
    case eoEXTRACTWEEK: part = IsoWeekOfDay(dayNumber); return true;
    case eoEXTRACTDAY: part = dayOfMonth; return true;
    case eoEXTRACTDAYOFWEEK: part = IsoDayOfWeek(dayNumber); return true;
    case eoEXTRACTDAYOFYEAR:
      part = dayNumber - EncodeDayNumber(year, 1, 1) + 1;
      return true;
    case eoEXTRACTHOUR: part = msec / 3600000; return true;
    case eoEXTRACTMINUTE: part = msec / 60000 % 60; return true;
    case eoEXTRACTSECOND: part = msec / 1000 % 60; return true;
    default: return false;
  }
}

}  // namespace tessel
