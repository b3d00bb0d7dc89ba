// Writing the rows of a SELECT's result: CSV with a header line (the
// conventions of dump), JSON lines (one object a row), or an aligned table
// for a person at a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tessel {
class TDataCursor;
}

namespace tessel::tool {

enum class TOutputMode { omCsv, omJson, omTable };

// "csv", "json" or "table"; false for any other name.
bool OutputModeFromName(const std::string& name, TOutputMode& mode);

// Writes every row of `cursor` from its first to `out` in `mode` and gives
// the number of rows written. CSV and JSON lines are written one by one,
// each whole; a table is measured first, so it is written once all rows
// are read.
int64_t WriteResult(TDataCursor& cursor, TOutputMode mode, std::ostream& out);

}  // namespace tessel::tool
