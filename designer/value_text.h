// The text a report shows for one value of a data connection's row.
#pragma once

#include <string>

#include "reportlink/data_consumer.h"

namespace tessel::designer {

// The display text the connection sent when there is one; otherwise the
// value by its column's type: texts and memos as they are (line breaks
// become " / "), numbers in C locale, dates "yyyy-mm-dd", times "hh:nn:ss",
// Booleans "True"/"False", blobs and graphics "(N bytes)"; a null is empty.
std::string ValueText(TKPDataType type, const TKPValue& value);

}  // namespace tessel::designer
