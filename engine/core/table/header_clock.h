// The clock of the data file header's "last updated" value, kept apart so
// that the header code does not need the framework's date-time header.
#pragma once

namespace tessel {

// The current local date and time as the framework's date-time value (days
// since 1899-12-30).
double CurrentHeaderDateTime();

}  // namespace tessel
