/*
 * Returns the framework's current date-time, so callers need not include its header.
 */
#include "engine/core/table/header_clock.h"

#include "platform/framework/date_time.h"

namespace tessel {

double CurrentHeaderDateTime() { return Now(); }

}  // namespace tessel
