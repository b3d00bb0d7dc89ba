/*
 * Checks the conversions between calendar dates, the three number forms and text. A TDateTime
 * counts days from 1899-12-30 with the time as fraction, the engine day number counts from
 * 0001-01-01 as day 1, and the engine timestamp is that day number times the milliseconds of a day
 * plus the time. Expected values are written out as numbers, so an error shared by both directions
 * of a conversion still shows. Tests that depend on the current year replace the clock and must
 * put the former one back before they end.
 */
#include "platform/framework/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/framework/convert_error.h"

namespace tessel {
namespace {

// The two numbers of a case always differ by 693594, the day number of the zero day: 38418 +
// 693594 = 732012.
struct TDateCase {
  int32_t year, month, day;
  double value;      // TDateTime
  int32_t dayNumber; // engine day number
};

TEST(DateTimeTest, DatesEncodeToDaysSince18991230AndEngineDayNumbers) {
  const TDateCase cases[] = {
      {1, 1, 1, -693593, 1},          {1800, 1, 1, -36522, 657072},
      {1899, 12, 30, 0, 693594},      {2005, 3, 7, 38418, 732012},
      {2000, 2, 29, 36585, 730179},   {9999, 12, 31, 2958465, 3652059},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    const TDateTime value = EncodeDate(c.year, c.month, c.day);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(DateTimeToDayNumber(value), c.dayNumber);
    EXPECT_EQ(DayNumberToDateTime(c.dayNumber), value);
    int32_t y = 0, m = 0, d = 0;
    // The added time of 18:00 must not move the date, neither after the zero day nor before it,
    // where the value is negative.
    DecodeDate(ComposeDateTime(value, 0.75), y, m, d);
    // Joins the parts into one number, such as 20050307, so that a single check covers all three.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
  }
  // Days count from Sunday as 1. The second date has the value -1, where a plain remainder would
  // go negative.
  EXPECT_EQ(DayOfWeek(EncodeDate(2005, 3, 7)), 2);  // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 29)), 6);  // Friday, before the zero day
}

TEST(DateTimeTest, EncodeRejectsInvalidComponents) {
  // 1900 is divisible by 100 but not by 400 and so has no 29 February. Years run from 1 to 9999.
  const int32_t badDates[][3] = {{2005, 2, 29}, {1900, 2, 29}, {2005, 13, 1}, {2005, 4, 31},
                                 {2005, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : badDates) {
    // A value that no case would produce, so that any write by the failed call is seen.
    TDateTime value = 42;
    EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], value)) << d[0] << "-" << d[1] << "-" << d[2];
    EXPECT_EQ(value, 42) << "a failed encode leaves the value alone";
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError);
  }
  const int32_t badTimes[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                                 {-1, 0, 0, 0}};
  for (const auto& t : badTimes) {
    TDateTime value = 0;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], value));
    EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError);
  }
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTimeTest, TimesBeforeTheZeroDayAreSubtracted) {
  // 1899-12-29 06:00 is -1.25: the date part counts back, the time forward.
  const TDateTime value = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  // The time is taken away from -1. Adding it would give -0.75, which reads as 18:00 on the zero
  // day.
  EXPECT_EQ(value, -1.25);
  int32_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  // The engine timestamp is the chronological millisecond count.
  EXPECT_EQ(DateTimeToMSecs(value), 693593.0 * MSECS_PER_DAY + 6 * 3600000.0);
  // The way back has to turn the forward count of a quarter day into the subtracted fraction.
  EXPECT_EQ(MSecsToDateTime(693593.0 * MSECS_PER_DAY + 6 * 3600000.0), -1.25);
}

TEST(DateTimeTest, EngineFormsRoundToTheMillisecondAndCarryMidnight) {
  const TDateTime stamp = EncodeDate(2005, 2, 28) + EncodeTime(10, 0, 0, 0);
  // Day number 732005 times 86400000, plus 36000000 for ten hours.
  EXPECT_EQ(DateTimeToMSecs(stamp), 63245268000000.0);
  EXPECT_EQ(MSecsToDateTime(63245268000000.4), stamp) << "the double is rounded first";
  // The first valid day is day 1, so its midnight is one full day of milliseconds and not zero.
  EXPECT_EQ(DateTimeToMSecs(EncodeDate(1, 1, 1)), 86400000.0);
  EXPECT_EQ(DateTimeToTimeMSecs(EncodeTime(13, 5, 9, 120)), 47109120);
  EXPECT_EQ(TimeMSecsToDateTime(47109120), EncodeTime(13, 5, 9, 120));

  // A value a fraction of a millisecond before midnight is the next day.
  const TDateTime almost = EncodeDate(2005, 2, 28) + (MSECS_PER_DAY - 0.2) / MSECS_PER_DAY;
  // Day and time must round together: 0.2 ms before midnight gives day 732005 + 1 and time 0.
  // Rounding only the time would lose a day.
  EXPECT_EQ(DateTimeToDayNumber(almost), 732006);
  EXPECT_EQ(DateTimeToTimeMSecs(almost), 0);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almost), "2005-03-01 00:00:00.000");

  // Every millisecond of a day survives the trip through the fraction.
  for (int32_t ms = 0; ms < MSECS_PER_DAY; ms += 997) {
    ASSERT_EQ(DateTimeToTimeMSecs(TimeMSecsToDateTime(ms)), ms);
  }
}

TEST(DateTimeTest, ValuesOutsideTheCalendarRaise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int32_t y, m, d;
  EXPECT_THROW(DecodeDate(nan, y, m, d), EConvertError);
  EXPECT_THROW(DecodeDate(1e300, y, m, d), EConvertError);
  // 0001-01-01 has the value -693593, so this one lies in the day before it.
  EXPECT_THROW(DecodeDate(-693594.5, y, m, d), EConvertError);  // before 0001-01-01
  EXPECT_THROW(FormatDateTime("yyyy", 3e6), EConvertError);
  EXPECT_THROW(DayNumberToDateTime(0), EConvertError);
  // One more than 3652059, the day number of 9999-12-31.
  EXPECT_THROW(DayNumberToDateTime(3652060), EConvertError);
  // Times run from 0 to one millisecond less than a day; a full day is refused and not carried
  // over.
  EXPECT_THROW(TimeMSecsToDateTime(MSECS_PER_DAY), EConvertError);
  EXPECT_THROW(TimeMSecsToDateTime(-1), EConvertError);
  EXPECT_THROW(MSecsToDateTime(nan), EConvertError);
  EXPECT_THROW(MSecsToDateTime(0), EConvertError) << "day 0 is not a date";
  EXPECT_THROW(MSecsToDateTime(-86400000.0), EConvertError);
}

TEST(DateTimeTest, FormatLetters) {
  TFormatSettings settings;  // separators "-" and ":", English names
  // A slash in a format becomes this separator, while the short date keeps its dashes: "d/m/yy"
  // gives 7.3.05, but "ddddd" gives 2005-03-07.
  settings.DateSeparator = '.';
  const TDateTime afternoon = EncodeDate(2005, 3, 7) + EncodeTime(13, 5, 9, 45);
  // The year 5 lies before the zero day, so the time has to be composed and cannot simply be
  // added.
  const TDateTime night = ComposeDateTime(EncodeDate(5, 1, 2), EncodeTime(0, 30, 0, 0));
  // An am/pm marker switches the hours to the 12-hour clock, with midnight as 12. Quoted text and
  // unknown characters are copied as they are, and "c" leaves out the time when it is midnight.
  const struct {
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"d/m/yy", afternoon, "7.3.05"},
      {"dd/mm/yyyy", afternoon, "07.03.2005"},
      {"ddd dddd", afternoon, "Mon Monday"},
      {"mmm mmmm", afternoon, "Mar March"},
      {"hh:mm", afternoon, "13:05"},  // m after h is minutes
      {"h:n:s", afternoon, "13:5:9"},
      {"hh:nn:ss.zzz z", afternoon, "13:05:09.045 45"},
      {"hh:mm am/pm", afternoon, "01:05 pm"},
      {"h AM/PM", night, "12 AM"},
      {"h a/p", afternoon, "1 p"},
      {"hh:mm ampm", afternoon, "01:05 PM"},
      {"'mm' mm \"dd\"", afternoon, "mm 03 dd"},
      {"yyyy mm", night, "0005 01"},
      {"yy", night, "05"},
      {"ddddd", afternoon, "2005-03-07"},
      {"c", afternoon, "2005-03-07 01:05:09 PM"},
      {"c", EncodeDate(2005, 3, 7), "2005-03-07"},
      {"tt", night, "12:30:00 AM"},
      {"x#q", afternoon, "x#q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, c.value, settings), c.text) << c.format;
  }
}

// The window reaches back from the current year, and the result is the first matching year from
// there on. With 50 in 2006 it starts at 1956, so 56 gives 1956 but 55 gives 2055. A window of 0
// keeps the current century.
TEST(DateTimeTest, TwoDigitYearWindow) {
  const int32_t cases[][4] = {
      // year, window, current year, result
      {3, 50, 2006, 2003}, {80, 50, 2006, 1980}, {56, 50, 2006, 1956}, {55, 50, 2006, 2055},
      {99, 0, 2006, 2099}, {5, 0, 2006, 2005},   {48, 50, 1999, 2048}, {49, 50, 1999, 1949},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandTwoDigitYear(c[0], c[1], c[2]), c[3]) << c[0] << " window " << c[1];
  }
}

TDateTime InMid2006() { return EncodeDate(2006, 6, 15) + 0.5; }

TEST(DateTimeTest, ClockCanBeReplaced) {
  // SetClock returns the clock it replaces. Without putting that one back, later code in the
  // process would still see 2006.
  const TClock previous = SetClock(&InMid2006);
  EXPECT_EQ(Now(), EncodeDate(2006, 6, 15) + 0.5);
  EXPECT_EQ(CurrentYear(), 2006);
  EXPECT_EQ(SetClock(previous), &InMid2006);
  EXPECT_GE(CurrentYear(), 2024) << "the wall clock is back";
}

TEST(DateTimeTest, RegionalTextsFollowTheSettings) {
  TFormatSettings german;
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DecimalSeparator = ',';
  // A fixed year is needed because "07.03" takes the current year and "7.3.80" finds its century
  // from it.
  const TClock previous = SetClock(&InMid2006);
  // Blanks around a date are accepted, but the separator must be that of the settings, and text
  // after the date is an error.
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } dates[] = {
      {"07.03.2005", true, EncodeDate(2005, 3, 7)},
      {" 7.3.05 ", true, EncodeDate(2005, 3, 7)},
      {"7.3.80", true, EncodeDate(1980, 3, 7)},
      {"07.03", true, EncodeDate(2006, 3, 7)},  // day and month: the current year
      {"31.02.2005", false, 0},
      {"07-03-2005", false, 0},
      {"07.03.2005 x", false, 0},
      {"", false, 0},
  };
  for (const auto& c : dates) {
    TDateTime value = 0;
    EXPECT_EQ(TryStrToDate(c.text, value, german), c.ok) << c.text;
    // Rejected texts have only a filler value in the table, so the result is compared only on
    // success.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // Milliseconds follow the decimal separator, here a comma. An hour alone is a time only with a
  // marker, which may stand before or after it, and with a marker 13 is no valid hour.
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } times[] = {
      {"13:05", true, EncodeTime(13, 5, 0, 0)},
      {"13:05:09,120", true, EncodeTime(13, 5, 9, 120)},
      {"1:05 pm", true, EncodeTime(13, 5, 0, 0)},
      {"12:00 AM", true, 0},
      {"PM 3:00", true, EncodeTime(15, 0, 0, 0)},
      {"11 PM", true, EncodeTime(23, 0, 0, 0)},
      {"13:05 PM", false, 0},
      {"24:00", false, 0},
      {"13", false, 0},
  };
  for (const auto& c : times) {
    TDateTime value = 0;
    EXPECT_EQ(TryStrToTime(c.text, value, german), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToDateTime("07.03.2005  13:05", german),
            EncodeDate(2005, 3, 7) + EncodeTime(13, 5, 0, 0));
  // A text with only a time gives a bare fraction on the zero day; one with only a date gives
  // midnight.
  EXPECT_EQ(StrToDateTime("13:05", german), EncodeTime(13, 5, 0, 0));
  EXPECT_EQ(StrToDateTime("07.03.2005", german), EncodeDate(2005, 3, 7));
  try {
    StrToDate("31.02.2005", german);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'31.02.2005' is not a valid date");
  }
  EXPECT_THROW(StrToTime("x", german), EConvertError);
  EXPECT_THROW(StrToDateTime("07.03.2005 x", german), EConvertError);
  EXPECT_EQ(DateToStr(EncodeDate(2005, 3, 7), german), "07.03.2005");
  // EXPECT goes on after a failure, so this line is still reached. An ASSERT above would return
  // with the replaced clock in place.
  SetClock(previous);
}

}  // namespace
}  // namespace tessel
