// The process's current format settings: separators, date and time formats,
// month and day names, and the two-digit-year window. The value texts of the
// engine read them; a table's language settings are installed here
// temporarily (under the language-settings lock) when an operation needs
// that table's regional formats.
//
// Threads: one process-wide record. Readers and writers that may run at the
// same time as a temporary install hold the language-settings lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessel {

struct TFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 2;
  char DateSeparator = '-';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:mm AMPM";
  std::string LongTimeFormat = "hh:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
  // Two-digit years are placed within this many years before the current
  // year (0: the current century).
  int32_t TwoDigitYearCenturyWindow = 50;
};

// The current settings. Starts with the values above.
TFormatSettings& FormatSettings();

}  // namespace tessel
