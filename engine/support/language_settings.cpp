// Language settings: the regional formats of a language, and the process's
// current format settings.
#include "engine/support/language.h"
#include "engine/support/language_table.h"
#include "platform/framework/format_settings.h"
#include "platform/locale/locale_formats.h"

namespace tessel {
namespace {

// Indexed from January at 0. TakeNames copies the locale's names over these by position, so this
// order must match the order of the locale's arrays.
const std::array<std::string, 12> ENGLISH_SHORT_MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> ENGLISH_LONG_MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Indexed from Sunday at 0, the same order the locale's day names are taken in.
const std::array<std::string, 7> ENGLISH_SHORT_DAYS = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
const std::array<std::string, 7> ENGLISH_LONG_DAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};

// The leading blank belongs to the suffix, so a 24-hour format that leaves it out ends directly
// after the minutes or seconds.
constexpr const char* AMPM_SUFFIX = " AMPM";

void SetEnglishNames(TLanguageSettings& settings) {
  settings.ShortMonthNames = ENGLISH_SHORT_MONTHS;
  settings.LongMonthNames = ENGLISH_LONG_MONTHS;
  settings.ShortDayNames = ENGLISH_SHORT_DAYS;
  settings.LongDayNames = ENGLISH_LONG_DAYS;
}

// Leaves the member as it was when the locale has no value, which is how the fall-backs survive.
// The two types are separate parameters, so the value may convert on assignment.
template <typename T, typename U>
void Take(const std::optional<U>& value, T& member) {
  if (value) member = *value;
}

// Decides name by name: a locale lacking just one month name keeps the English name for that month
// and its own for the others.
template <size_t N>
void TakeNames(const std::array<std::optional<std::string>, N>& values,
               std::array<std::string, N>& members) {
  for (size_t i = 0; i < N; ++i) Take(values[i], members[i]);
}

// A function-local static is constructed on the first call, even when several threads arrive
// together, so the lock exists before anyone can enter it.
os::TCriticalSection& SettingsLock() {
  static os::TCriticalSection lock;
  return lock;
}

}  // namespace

// Builds the record in layers: common values, then either the fixed formats of language 0 or the
// fall-backs overlaid with the locale's values, and last the time formats. It works only on the
// caller's record, so it neither takes the settings lock nor changes the process's current
// settings.
void GetDefaultLanguageSettings(uint16_t language, uint16_t sort, TLanguageSettings& settings) {
  // Clears whatever the caller's record held, so no value of an earlier language shows through.
  settings = TLanguageSettings();
  settings.CurrencyFormat = 0;
  settings.NegCurrFormat = 0;
  settings.ThousandSeparator = ',';
  settings.DecimalSeparator = '.';
  settings.CurrencyDecimals = 2;
  settings.TimeSeparator = ':';
  settings.TimeAMString = "AM";
  settings.TimePMString = "PM";
  SetEnglishNames(settings);
  // LanguageLocale returns null for language 0 as well, so without this early return it would end
  // with the fall-backs below, such as "$" and "M/d/yyyy".
  if (language == 0) {
    settings.CurrencyString.clear();
    settings.DateSeparator = '-';
    settings.ShortDateFormat = "yyyy-mm-dd";
    settings.LongDateFormat = "dddd, mmmm dd, yyyy";
    settings.ShortTimeFormat = std::string("hh") + ":mm" + AMPM_SUFFIX;
    settings.LongTimeFormat = std::string("hh") + ":mm:ss" + AMPM_SUFFIX;
    return;
  }

  // Fall-backs first; the locale's own values replace them.
  settings.CurrencyString = "$";
  settings.DateSeparator = '/';
  settings.ShortDateFormat = "M/d/yyyy";
  settings.LongDateFormat = "dddd, MMMM dd, yyyy";
  // With both flags left false, as when there is no locale, the formats come out as "h:mm AMPM"
  // and "h:mm:ss AMPM".
  bool twentyFourHour = false;
  bool leadingZero = false;
  // Null for an identifier outside the table or a locale the platform lacks; the fall-backs then
  // stand. A sort order the language does not offer still reads the formats of its default order.
  if (const locale::TPlatformLocale* platform = LanguageLocale(language, sort)) {
    const locale::TLocaleFormats formats = locale::ReadLocaleFormats(*platform);
    Take(formats.CurrencyString, settings.CurrencyString);
    Take(formats.CurrencyFormat, settings.CurrencyFormat);
    Take(formats.NegCurrFormat, settings.NegCurrFormat);
    Take(formats.ThousandSeparator, settings.ThousandSeparator);
    Take(formats.DecimalSeparator, settings.DecimalSeparator);
    Take(formats.CurrencyDecimals, settings.CurrencyDecimals);
    Take(formats.DateSeparator, settings.DateSeparator);
    Take(formats.ShortDateFormat, settings.ShortDateFormat);
    Take(formats.LongDateFormat, settings.LongDateFormat);
    Take(formats.TimeSeparator, settings.TimeSeparator);
    Take(formats.TimeAMString, settings.TimeAMString);
    Take(formats.TimePMString, settings.TimePMString);
    // The clock style and the leading zero have no member in the settings; they only steer how the
    // time formats are put together below.
    Take(formats.TwentyFourHourClock, twentyFourHour);
    Take(formats.HourLeadingZero, leadingZero);
    TakeNames(formats.ShortMonthNames, settings.ShortMonthNames);
    TakeNames(formats.LongMonthNames, settings.LongMonthNames);
    TakeNames(formats.ShortDayNames, settings.ShortDayNames);
    TakeNames(formats.LongDayNames, settings.LongDayNames);
  }
  // Must follow the overlay, which sets both flags. A 24-hour locale with a leading zero gives
  // "hh:mm" and "hh:mm:ss". The colon in the format is fixed, even where TimeSeparator took
  // another character from the locale.
  const std::string hour = leadingZero ? "hh" : "h";
  const std::string suffix = twentyFourHour ? "" : AMPM_SUFFIX;
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
}

// Copies member by member because the framework keeps its own record type. A member added to
// TLanguageSettings must be added here and in SetLanguageSettings, or saving and restoring the
// settings would lose it.
void GetLanguageSettings(TLanguageSettings& settings) {
  const TLanguageSettingsGuard guard;
  // A reference to the live record, not a copy, so the guard has to be in place before the first
  // member is read.
  const TFormatSettings& current = FormatSettings();
  settings.CurrencyString = current.CurrencyString;
  settings.CurrencyFormat = current.CurrencyFormat;
  settings.NegCurrFormat = current.NegCurrFormat;
  settings.ThousandSeparator = current.ThousandSeparator;
  settings.DecimalSeparator = current.DecimalSeparator;
  settings.CurrencyDecimals = current.CurrencyDecimals;
  settings.DateSeparator = current.DateSeparator;
  settings.ShortDateFormat = current.ShortDateFormat;
  settings.LongDateFormat = current.LongDateFormat;
  settings.TimeSeparator = current.TimeSeparator;
  settings.TimeAMString = current.TimeAMString;
  settings.TimePMString = current.TimePMString;
  settings.ShortTimeFormat = current.ShortTimeFormat;
  settings.LongTimeFormat = current.LongTimeFormat;
  settings.ShortMonthNames = current.ShortMonthNames;
  settings.LongMonthNames = current.LongMonthNames;
  settings.ShortDayNames = current.ShortDayNames;
  settings.LongDayNames = current.LongDayNames;
}

// Overwrites the live record in full. To switch for a while, lock, save with GetLanguageSettings,
// call this, work, call it again with the saved record and unlock; the guard here nests inside
// that outer lock because the section is recursive.
void SetLanguageSettings(const TLanguageSettings& settings) {
  const TLanguageSettingsGuard guard;
  TFormatSettings& current = FormatSettings();
  current.CurrencyString = settings.CurrencyString;
  current.CurrencyFormat = settings.CurrencyFormat;
  current.NegCurrFormat = settings.NegCurrFormat;
  current.ThousandSeparator = settings.ThousandSeparator;
  current.DecimalSeparator = settings.DecimalSeparator;
  current.CurrencyDecimals = settings.CurrencyDecimals;
  current.DateSeparator = settings.DateSeparator;
  current.ShortDateFormat = settings.ShortDateFormat;
  current.LongDateFormat = settings.LongDateFormat;
  current.TimeSeparator = settings.TimeSeparator;
  current.TimeAMString = settings.TimeAMString;
  current.TimePMString = settings.TimePMString;
  current.ShortTimeFormat = settings.ShortTimeFormat;
  current.LongTimeFormat = settings.LongTimeFormat;
  current.ShortMonthNames = settings.ShortMonthNames;
  current.LongMonthNames = settings.LongMonthNames;
  current.ShortDayNames = settings.ShortDayNames;
  current.LongDayNames = settings.LongDayNames;
}

// Each call needs its own UnlockLanguageSettings on the same thread, since nested entries are
// counted. TLanguageSettingsGuard pairs them even when an exception leaves the scope.
void LockLanguageSettings() { SettingsLock().Enter(); }
void UnlockLanguageSettings() { SettingsLock().Leave(); }

}  // namespace tessel
