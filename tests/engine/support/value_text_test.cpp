/*
 * Checks conversions between text and date, time, boolean and number values, both in the fixed
 * format and in formats given by the caller. Table-driven tests run rows of text and expected
 * value through the string functions and compare either the result or the full error text, which
 * Message catches. The buffer tests work in place: TextBuffer lays a text into a value buffer
 * padded with garbage, the conversion overwrites it, and the buffer's remaining bytes are checked
 * so that leftovers show. Format settings and the clock are shared by the whole process, so a test
 * that changes them creates a TSettingsGuard first.
 */
#include "engine/support/value_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "engine/common/codec.h"
#include "platform/framework/bcd.h"
#include "platform/framework/convert_error.h"
#include "platform/framework/format_settings.h"

namespace tessel {
namespace {

// Restores the process's format settings and clock after a test changes them.
class TSettingsGuard {
 public:
  // SetClock returns the clock it replaces, so installing null and at once putting the result back
  // reads the current clock without a lasting change.
  TSettingsGuard() : saved_(FormatSettings()), clock_(SetClock(nullptr)) { SetClock(clock_); }
  ~TSettingsGuard() {
    FormatSettings() = saved_;
    SetClock(clock_);
  }
  // A copy would write the saved settings back a second time, at the end of its own lifetime.
  TSettingsGuard(const TSettingsGuard&) = delete;
  TSettingsGuard& operator=(const TSettingsGuard&) = delete;

 private:
  TFormatSettings saved_;
  TClock clock_;
};

// A fixed clock for the two-digit year window, whose start depends on the current year; with the
// real clock the expected centuries would shift as years pass.
TDateTime In2006() { return EncodeDate(2006, 6, 15); }

// German-style regional settings: "dd.mm.yyyy", decimal comma.
void UseGermanSettings() {
  // The reference reaches the process-wide settings, so the caller must already hold a
  // TSettingsGuard or later tests would run with German separators.
  TFormatSettings& s = FormatSettings();
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
}

TDateTime Date(int32_t y, int32_t m, int32_t d) { return EncodeDate(y, m, d); }
TDateTime Time(int32_t h, int32_t n, int32_t s = 0, int32_t ms = 0) { return EncodeTime(h, n, s, ms); }

// Runs f and returns the text of the EConvertError it raises. Another exception type passes
// through and fails the test, and a call that raises nothing yields "no error", which matches no
// expected message.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "no error";
}

// A value buffer holding `text`, with garbage after the terminating zero.
std::vector<uint8_t> TextBuffer(const std::string& text) {
  // The text and its zero must fit into VALUE_BUFFER_SIZE bytes. The 0xAB filler makes it visible
  // when a conversion reads past the zero or leaves old bytes behind its result.
  std::vector<uint8_t> buffer(VALUE_BUFFER_SIZE, 0xAB);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return buffer;
}

bool AllZero(const std::vector<uint8_t>& buffer) {
  for (const uint8_t b : buffer) {
    if (b != 0) return false;
  }
  return true;
}

// Reads up to the first zero byte, so the buffer must hold one.
std::string BufferString(const std::vector<uint8_t>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

TEST(ValueTextTest, FixedDates) {
  EXPECT_EQ(AnsiDateToStr(Date(2005, 3, 7)), "2005-03-07");
  // The half day is dropped and the year is padded to four digits, so year 5 at noon gives
  // 0005-01-02.
  EXPECT_EQ(AnsiDateToStr(ComposeDateTime(Date(5, 1, 2), 0.5)), "0005-01-02");
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2005-03-07", true, Date(2005, 3, 7)},
      {"2005-3-7", true, Date(2005, 3, 7)},
      {"0005-01-02", true, Date(5, 1, 2)},
      {"5-1-2", true, Date(5, 1, 2)},  // no window for the fixed format
      {"1800-01-01", true, Date(1800, 1, 1)},
      {"2005-2-30", false, 0},
      {"2005-02", false, 0},
      {"2005/03/07", false, 0},
      {"-5-01-01", false, 0},
      {"2005-03-07 10:00", false, 0},
      {"10000-01-01", false, 0},
      {"", false, 0},
  };
  // Accepted texts are compared as exact values. A refused text must come back unchanged inside
  // the message, including the empty one, which gives two adjacent quotes.
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(StrToAnsiDate(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(Message([&] { StrToAnsiDate(c.text); }),
                std::string("'") + c.text + "' is not a valid date");
    }
  }
}

// The digits after the point are a plain count of milliseconds, not a decimal fraction: 5 ms is
// written ".5" and reads back as 5 ms, while ".500" is 500 ms. Seconds are left out only when both
// they and the milliseconds are zero.
TEST(ValueTextTest, FixedTimesInBothClocksReadBack) {
  const struct {
    TDateTime value;
    const char* text24;
    const char* text12;
  } cases[] = {
      {Time(13, 5), "13:05", "01:05 PM"},
      {Time(13, 5, 9), "13:05:09", "01:05:09 PM"},
      {Time(13, 5, 9, 120), "13:05:09.120", "01:05:09.120 PM"},
      {Time(13, 5, 9, 5), "13:05:09.5", "01:05:09.5 PM"},
      // Milliseconds bring their seconds along so the text keeps the value.
      {Time(13, 5, 0, 500), "13:05:00.500", "01:05:00.500 PM"},
      {Time(0, 30), "00:30", "12:30 AM"},
      {Time(12, 30), "12:30", "12:30 PM"},
      {Time(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
      {Date(2005, 3, 7) + Time(9, 0), "09:00", "09:00 AM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiTimeToStr(true, c.value), c.text24);
    EXPECT_EQ(AnsiTimeToStr(false, c.value), c.text12);
    // Reduces the value to its time of day, because the text carries no date: the row for
    // 2005-03-07 09:00 must read back as 09:00 alone. Dividing whole milliseconds by the length of
    // a day allows an exact comparison of doubles.
    const TDateTime time = DateTimeToTimeMSecs(c.value) / static_cast<double>(MSECS_PER_DAY);
    EXPECT_EQ(StrToAnsiTime(c.text24), time) << c.text24;
    EXPECT_EQ(StrToAnsiTime(c.text12), time) << c.text12;
  }
}

// Fields may lack leading zeros and have blanks around them, and the AM/PM mark may stand on
// either side in upper or lower case. With a mark the hour must fit a 12-hour clock, so "13:00 PM"
// is refused, and 12 AM is midnight. Milliseconds end at 999, and a point with no digits after it
// is an error.
TEST(ValueTextTest, FixedTimeReading) {
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"1:2", true, Time(1, 2)},
      {"12:00 am", true, 0},
      {"12:00 PM", true, Time(12, 0)},
      {"1:00 pm", true, Time(13, 0)},
      {"pm 1:00", true, Time(13, 0)},
      {" 10 : 20 : 30.40 ", true, Time(10, 20, 30, 40)},
      {"25:00", false, 0},
      {"13:00 PM", false, 0},
      {"10:60", false, 0},
      {"10:00:00.1000", false, 0},
      {"10:00:00.", false, 0},
      {"1000", false, 0},
      {"a:b", false, 0},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(StrToAnsiTime(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(Message([&] { StrToAnsiTime(c.text); }),
                std::string("'") + c.text + "' is not a valid time");
    }
  }
}

// A timestamp may consist of a date, a time or both. Whichever part fails, the message quotes the
// whole text and calls it a date and time.
TEST(ValueTextTest, FixedTimestamps) {
  const struct {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"2005-02-28 10:00", true, Date(2005, 2, 28) + Time(10, 0)},
      {"2005-02-28 1:30:05.7 PM", true, Date(2005, 2, 28) + Time(13, 30, 5, 7)},
      {"10:00", true, Time(10, 0)},  // on 1899-12-30
      // The word before the first blank is the date, so a 12-hour time alone
      // is not a timestamp; after a date it is.
      {"10:00 AM", false, 0},
      {"2005-02-28 10:00 AM", true, Date(2005, 2, 28) + Time(10, 0)},
      {"2005-02-28 12:00 am", true, Date(2005, 2, 28)},
      {"2005-02-28", true, Date(2005, 2, 28)},
      // Before 1899-12-30 the time is kept as TDateTime keeps it.
      {"1800-01-01 06:00", true, ComposeDateTime(Date(1800, 1, 1), Time(6, 0))},
      {"2005-02-28 25:00", false, 0},
      {"2005-02-30 10:00", false, 0},
      {"tomorrow", false, 0},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(StrToAnsiDateTime(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(Message([&] { StrToAnsiDateTime(c.text); }),
                std::string("'") + c.text + "' is not a valid date and time");
    }
  }
  // Before day 0 the time fraction counts away from zero: 1800-01-01 is day -36522, and 06:00
  // makes it -36522.25. Plain addition would give -36521.75, which reads as 18:00 on the following
  // day, so the trip back to text guards the sign.
  const TDateTime old = StrToAnsiDateTime("1800-01-01 06:00");
  EXPECT_EQ(AnsiDateTimeToStr(true, old), "1800-01-01 06:00");
  // Midnight is still written out, so a timestamp's text does not shrink to a bare date.
  EXPECT_EQ(AnsiDateTimeToStr(false, Date(2005, 2, 28)), "2005-02-28 12:00 AM");
}

// Reading ignores case but accepts only the two words, and writing uses a capital first letter, so
// "true" comes back as "True".
TEST(ValueTextTest, Booleans) {
  EXPECT_TRUE(StrToAnsiBoolean("true"));
  EXPECT_EQ(AnsiBooleanToStr(StrToAnsiBoolean("true")), "True");
  EXPECT_FALSE(StrToAnsiBoolean("FaLsE"));
  EXPECT_EQ(AnsiBooleanToStr(false), "False");
  EXPECT_EQ(Message([] { StrToAnsiBoolean("yes"); }), "'yes' is not a valid boolean");
  EXPECT_EQ(Message([] { StrToAnsiBoolean(""); }), "'' is not a valid boolean");
}

// The guard comes before the German settings so that it saves the original ones. Under those
// settings the point is the thousand separator, yet the fixed format must still read and write it
// as the decimal point.
TEST(ValueTextTest, FixedNumbersIgnoreTheRegionalSeparators) {
  TSettingsGuard guard;
  UseGermanSettings();
  EXPECT_EQ(AnsiFloatToStr(1.5), "1.5");
  // The sixteen digits are rounded to fifteen significant ones, which turns the final 3456 into
  // 346.
  EXPECT_EQ(AnsiFloatToStr(1234567890123456.0), "1.23456789012346E15");
  EXPECT_EQ(StrToAnsiFloat("1.5"), 1.5);
  EXPECT_EQ(StrToAnsiFloat("-2.5E-3"), -0.0025);
  EXPECT_EQ(AnsiCurrToStr(TCurrency{-12345}), "-1.2345");
  // A currency is an integer count of ten-thousandths, so the fifth decimal is rounded away:
  // 1.23456 becomes 12346.
  EXPECT_EQ(StrToAnsiCurr("1.23456").Scaled, 12346);
  // The regional thousand separator "." must not be confused with the point.
  EXPECT_EQ(AnsiCurrToStrF(ffNumber, 2, TCurrency{12345000}), "1,234.50");
  // 25000 stands for 2.5, and the half goes away from zero to 3; rounding halves to even would
  // give 2.
  EXPECT_EQ(AnsiCurrToStrF(ffFixed, 0, TCurrency{25000}), "3");
  EXPECT_EQ(Message([] { StrToAnsiFloat("1.5x"); }),
            "'1.5x' is not a valid floating point value");
  EXPECT_THROW(StrToAnsiCurr("x"), EConvertError);
}

// A date is stored as a 32-bit day number with 0001-01-01 as day 1, and a time as 32-bit
// milliseconds since midnight, both with the low byte first. Day 732012 is 0x0B2B6C, hence the
// bytes 6C 2B 0B 00.
TEST(ValueTextTest, FixedTextBecomesTheInternalValueInPlace) {
  const struct {
    TDataType type;
    const char* text;
    std::vector<uint8_t> value;  // expected leading bytes; the rest zero
  } cases[] = {
      {dtDate, "2005-03-07", {0x6C, 0x2B, 0x0B, 0x00}},  // day 732012
      {dtDate, "0001-01-01", {0x01, 0x00, 0x00, 0x00}},
      {dtTime, "13:05:09.120", {0x00, 0xD4, 0xCE, 0x02}},  // 47109120 ms
      {dtTime, "00:00", {}},
  };
  for (const auto& c : cases) {
    auto buffer = TextBuffer(c.text);
    ASSERT_TRUE(ConvertStringToDateTime(buffer.data(), c.type)) << c.text;
    std::vector<uint8_t> expected = c.value;
    // Padding to the full buffer size makes the comparison cover the tail too, so leftover text or
    // 0xAB filler fails the test.
    expected.resize(VALUE_BUFFER_SIZE, 0);
    EXPECT_EQ(buffer, expected) << c.text;
  }
  auto stamp = TextBuffer("2005-02-28 10:00");
  ASSERT_TRUE(ConvertStringToDateTime(stamp.data(), dtTimeStamp));
  // A timestamp is a double of milliseconds that includes the day number: 732005 days times
  // 86400000, plus 36000000 for ten hours. Day 1 therefore starts at 86400000 and not at zero, as
  // the next check shows.
  EXPECT_EQ(LoadLeDouble(stamp.data()), 63245268000000.0);
  auto first = TextBuffer("0001-01-01");
  ASSERT_TRUE(ConvertStringToDateTime(first.data(), dtTimeStamp));
  EXPECT_EQ(LoadLeDouble(first.data()), 86400000.0);

  auto text = TextBuffer("2005-03-07");
  const auto before = text;
  EXPECT_TRUE(ConvertStringToDateTime(text.data(), dtString)) << "other types pass";
  EXPECT_EQ(text, before);
}

// The buffer functions report failure by returning false, and they zero the whole buffer so that
// no half-converted value stays behind.
TEST(ValueTextTest, BufferConversionsFailWithoutRaising) {
  const struct {
    TDataType type;
    const char* text;
  } bad[] = {
      {dtDate, "2005-02-30"}, {dtTime, "25:00"}, {dtTimeStamp, "2005-02-28 x"}, {dtDate, ""},
  };
  for (const auto& c : bad) {
    auto buffer = TextBuffer(c.text);
    EXPECT_FALSE(ConvertStringToDateTime(buffer.data(), c.type)) << c.text;
    EXPECT_TRUE(AllZero(buffer)) << c.text;
    // The failed call has just cleared the buffer, so the text has to be laid in again for the
    // second function.
    buffer = TextBuffer(c.text);
    EXPECT_FALSE(ConvertFormatToDateTime(buffer.data(), c.type, "yyyy-mm-dd", "hh:mm")) << c.text;
    EXPECT_TRUE(AllZero(buffer)) << c.text;
  }
  // A text filling the whole buffer without a terminating zero is read to
  // the buffer's end and no further.
  std::vector<uint8_t> full(VALUE_BUFFER_SIZE, '7');
  EXPECT_FALSE(ConvertStringToDateTime(full.data(), dtDate));
  EXPECT_TRUE(AllZero(full));

  // Internal values outside the calendar have no text.
  std::vector<uint8_t> day0(VALUE_BUFFER_SIZE, 0);
  // Day numbers start at 1, so a buffer of zeros holds no date.
  EXPECT_FALSE(ConvertDateTimeToFormat(day0.data(), dtDate, "yyyy-mm-dd", "hh:mm"));
  std::vector<uint8_t> lateTime(VALUE_BUFFER_SIZE, 0);
  // One past the last millisecond of a day, 86399999. The byte set at index 100 lies far behind
  // the value and shows that clearing reaches the rest of the buffer.
  StoreLe32(lateTime.data(), 86400000);
  lateTime[100] = 1;
  EXPECT_FALSE(ConvertDateTimeToFormat(lateTime.data(), dtTime, "yyyy-mm-dd", "hh:mm"));
  EXPECT_TRUE(AllZero(lateTime));

  auto number = TextBuffer("1,5x");
  EXPECT_FALSE(ConvertFormatToNumber(number.data(), dtFloat, 0, ','));
  EXPECT_TRUE(AllZero(number));
  number = TextBuffer("1e300");
  EXPECT_FALSE(ConvertFormatToNumber(number.data(), dtBCD, 2, ',')) << "beyond the currency range";
  EXPECT_TRUE(AllZero(number));
  std::vector<uint8_t> badBcd(VALUE_BUFFER_SIZE, 0);
  // A precision of two digits, followed from byte 2 by the packed digits. 0xAA holds the nibble 10
  // twice, which is no decimal digit, so the number has no text.
  badBcd[0] = 2;
  badBcd[2] = 0xAA;
  EXPECT_FALSE(ConvertNumberToFormat(badBcd.data(), dtBCD, ','));
  EXPECT_TRUE(AllZero(badBcd));
}

TEST(ValueTextTest, CallerDateFormatsAndTheTwoDigitWindow) {
  TSettingsGuard guard;
  // With the clock in 2006 a window of 50 starts at 1956: "56" and "80" stay in the 1900s, while
  // "03" would fall before the start and moves to 2003.
  FormatSettings().TwoDigitYearCenturyWindow = 50;
  SetClock(&In2006);
  const struct {
    const char* text;
    const char* format;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"01.02.03", "dd.mm.yy", true, Date(2003, 2, 1)},
      {"01.02.80", "dd.mm.yy", true, Date(1980, 2, 1)},
      {"01.02.56", "dd.mm.yy", true, Date(1956, 2, 1)},
      {"01.02.0056", "dd.mm.yyyy", true, Date(56, 2, 1)},  // four digits: no window
      {"03/07/2005", "mm/dd/yyyy", true, Date(2005, 3, 7)},
      {"2005-3-7", "YYYY-M-D", true, Date(2005, 3, 7)},
      {" 7 / 3 / 2005 ", "dd / mm / yyyy", true, Date(2005, 3, 7)},
      {"07.03.2005.junk", "dd.mm.yyyy", true, Date(2005, 3, 7)},
      {"07.03", "dd.mm.yyyy", false, 0},
      {"07/03/2005", "dd.mm.yyyy", false, 0},
      {"30.02.2005", "dd.mm.yyyy", false, 0},
      {"07.03.2005", "ddmmyyyy", false, 0},
  };
  // The format decides the order of the parts, and its letters match in either case. Text after
  // the third part is ignored, but a missing part, a separator other than the format's, or a
  // format with no separators is an error.
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(FormatStrToDate(c.text, c.format), c.value) << c.text << " by " << c.format;
    } else {
      EXPECT_EQ(Message([&] { FormatStrToDate(c.text, c.format); }),
                std::string("'") + c.text + "' is not a valid date");
    }
  }
}

TEST(ValueTextTest, CallerTimeAndTimestampFormats) {
  const struct {
    const char* text;
    const char* format;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"10:30 PM", "hh:mm ampm", true, Time(22, 30)},
      {"12:15 am", "hh:mm am/pm", true, Time(0, 15)},
      {"12:15 PM", "hh:mm AMPM", true, Time(12, 15)},
      {"10:20:30.500", "hh:mm:ss.zzz", true, Time(10, 20, 30, 500)},
      {"10.20", "hh:mm", true, Time(10, 20)},  // "." where the separator is missing
      {"30-10", "mm-hh", true, Time(10, 30)},
      {"10:30", "hh:nn", true, Time(10, 30)},
      {"10:30:15", "hh:mm", true, Time(10, 30)},
      {"10:30 PM", "hh:mm", false, 0},  // not a 12-hour format
      {"13:00 PM", "hh:mm ampm", false, 0},
      {"25:00", "hh:mm", false, 0},
      {"10:30", "hh:mm:ss", false, 0},
  };
  // The format's order counts, so "30-10" by "mm-hh" is 10:30. Surplus seconds in the text are
  // ignored, whereas seconds the format asks for must be present. An AM/PM mark is accepted only
  // when the format names one.
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(FormatStrToTime(c.text, c.format), c.value) << c.text << " by " << c.format;
    } else {
      EXPECT_EQ(Message([&] { FormatStrToTime(c.text, c.format); }),
                std::string("'") + c.text + "' is not a valid time");
    }
  }
  // The split is at the first blank, which leaves "10:30 PM" together as the time part.
  EXPECT_EQ(FormatStrToDateTime("01.02.2005 10:30 PM", "dd.mm.yyyy", "hh:mm ampm"),
            Date(2005, 2, 1) + Time(22, 30));
  // An empty part or an empty format stops the conversion before either part is read, so the
  // message quotes the whole text.
  for (const auto& [text, dateFormat, timeFormat] :
       {std::tuple{"01.02.2005", "dd.mm.yyyy", "hh:mm"}, std::tuple{"01.02.2005 10:30", "", "hh:mm"},
        std::tuple{"01.02.2005 10:30", "dd.mm.yyyy", ""}, std::tuple{" 10:30", "dd.mm.yyyy", "hh:mm"}}) {
    EXPECT_EQ(Message([&] { FormatStrToDateTime(text, dateFormat, timeFormat); }),
              std::string("'") + text + "' is not a valid date and time");
  }
  EXPECT_EQ(Message([] { FormatStrToDateTime("01.02.2005 25:00", "dd.mm.yyyy", "hh:mm"); }),
            "'25:00' is not a valid time")
      << "a part that does not read names that part";
}

TEST(ValueTextTest, CallerFormatsRoundTripThroughBuffers) {
  TSettingsGuard guard;
  // The settings are set against the expected texts on purpose: the results must show the caller's
  // "/" and a plain "AM", not "-" or "vorm.".
  FormatSettings().DateSeparator = '-';  // differs from the caller's "/"
  FormatSettings().TimeAMString = "vorm.";
  const struct {
    TDataType type;
    const char* dateFormat;
    const char* timeFormat;
    TDateTime value;
    const char* text;
  } cases[] = {
      {dtDate, "mm/dd/yyyy", "", Date(2005, 3, 7), "03/07/2005"},
      {dtDate, "d.m.yyyy", "", Date(5, 1, 2), "2.1.0005"},
      {dtTime, "", "hh:mm:ss ampm", Time(9, 5, 9), "09:05:09 AM"},
      {dtTime, "", "hh:nn:ss.zzz", Time(13, 5, 9, 45), "13:05:09.045"},
      {dtTimeStamp, "dd.mm.yyyy", "hh:mm", Date(2005, 2, 28) + Time(22, 30), "28.02.2005 22:30"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(VALUE_BUFFER_SIZE, 0);
    // Each type has its own storage form, and the buffer starts out zeroed so that the bytes
    // behind the value are already as a conversion leaves them.
    if (c.type == dtDate) StoreLe32(buffer.data(), static_cast<uint32_t>(DateTimeToDayNumber(c.value)));
    if (c.type == dtTime) StoreLe32(buffer.data(), static_cast<uint32_t>(DateTimeToTimeMSecs(c.value)));
    if (c.type == dtTimeStamp) StoreLeDouble(buffer.data(), DateTimeToMSecs(c.value));
    const auto internal = buffer;
    ASSERT_TRUE(ConvertDateTimeToFormat(buffer.data(), c.type, c.dateFormat, c.timeFormat));
    EXPECT_EQ(BufferString(buffer), c.text);
    // Reads the text just written in the same buffer. Comparing with the saved copy proves that
    // the value returns and that the longer text leaves no bytes behind.
    ASSERT_TRUE(ConvertFormatToDateTime(buffer.data(), c.type, c.dateFormat, c.timeFormat)) << c.text;
    EXPECT_EQ(buffer, internal) << c.text;
  }
}

TEST(ValueTextTest, CallerDecimalSeparator) {
  TSettingsGuard guard;
  EXPECT_EQ(FloatToFormatStr(',', 1.5), "1,5");
  EXPECT_EQ(FormatStrToFloat("1,5", ','), 1.5);
  EXPECT_EQ(CurrToFormatStr(';', TCurrency{-12345}), "-1;2345");
  EXPECT_EQ(FormatStrToCurr("-1;2345", ';').Scaled, -12345);
  EXPECT_EQ(Message([] { FormatStrToFloat("1,5,", ','); }),
            "'1,5,' is not a valid floating point value");

  auto number = TextBuffer("1,5");
  ASSERT_TRUE(ConvertFormatToNumber(number.data(), dtFloat, 0, ','));
  EXPECT_EQ(LoadLeDouble(number.data()), 1.5);
  // The double takes eight bytes; everything behind it must be zero.
  EXPECT_TRUE(std::all_of(number.begin() + 8, number.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_TRUE(ConvertNumberToFormat(number.data(), dtFloat, ','));
  EXPECT_EQ(BufferString(number), "1,5");

  auto bcd = TextBuffer("-12,345");
  // The requested scale of 2 rounds -12.345 away from zero to -12.35, and the precision is 32
  // whatever the number of digits.
  ASSERT_TRUE(ConvertFormatToNumber(bcd.data(), dtBCD, 2, ','));
  TBcd value{};
  std::memcpy(&value, bcd.data(), sizeof value);
  EXPECT_EQ(value.Precision, 32);
  EXPECT_EQ(BcdScale(value), 2);
  EXPECT_EQ(BcdToStr(value, TFormatSettings{}), "-12.35");
  // A TBcd takes 34 bytes: precision, sign with scale, and 32 bytes of digits.
  EXPECT_TRUE(std::all_of(bcd.begin() + 34, bcd.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_TRUE(ConvertNumberToFormat(bcd.data(), dtBCD, ','));
  EXPECT_EQ(BufferString(bcd), "-12,35");

  auto text = TextBuffer("abc");
  const auto before = text;
  // Types these functions do not convert succeed and leave the text as it is.
  EXPECT_TRUE(ConvertFormatToNumber(text.data(), dtString, 0, ','));
  EXPECT_TRUE(ConvertNumberToFormat(text.data(), dtInteger, ','));
  EXPECT_EQ(text, before);
}

// Regional text is rewritten in the fixed format, and the words for the current moment become SQL
// names according to the type: "now" counts for a timestamp, but stays as it is for a date. BCD
// text is rounded to four decimals, so 12,34567 gives 12.3457.
TEST(ValueTextTest, StoredTextUpgrade) {
  TSettingsGuard guard;
  UseGermanSettings();
  const struct {
    TDataType type;
    const char* text;
    const char* result;
  } cases[] = {
      {dtDate, "date", "CURRENT_DATE"},
      {dtDate, "07.03.2005", "2005-03-07"},
      {dtDate, "31.02.2005", "31.02.2005"},
      {dtDate, "NOW", "NOW"},
      {dtTime, "Time", "CURRENT_TIME"},
      {dtTime, "1:05 PM", "13:05"},
      {dtTime, "13:05:09,5", "13:05:09.5"},
      {dtTime, "noon", "noon"},
      {dtTimeStamp, "now", "CURRENT_TIMESTAMP"},
      {dtTimeStamp, "DATE", "CURRENT_DATE"},
      {dtTimeStamp, "time", "CURRENT_TIME"},
      {dtTimeStamp, "07.03.2005 13:05", "2005-03-07 13:05"},
      {dtTimeStamp, "07.03.2005", "2005-03-07"},
      {dtTimeStamp, "1:05 PM", "13:05"},
      {dtTimeStamp, "later", "later"},
      {dtFloat, "1,5", "1.5"},
      {dtFloat, "-1,25E-20", "-1.25E-20"},
      {dtBCD, "12,34567", "12.3457"},
      {dtString, "07.03.2005", "07.03.2005"},
      {dtInteger, "1,5", "1,5"},
      {dtDate, "", ""},
      {dtFloat, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertExpressionToAnsi(c.text, c.type), c.result)
        << c.text << " as type " << static_cast<int>(c.type);
  }
  // Unlike a date or time that cannot be read, which is returned unchanged, a bad number raises an
  // error. Empty text is exempt and stays empty.
  EXPECT_EQ(Message([] { ConvertExpressionToAnsi("abc", dtFloat); }),
            "'abc' is not a valid floating point value");
  EXPECT_THROW(ConvertExpressionToAnsi("1.5.0", dtBCD), EConvertError);
}

}  // namespace
}  // namespace tessel
