// Sizes of the import and export of delimited text (TDataCursor::ImportTable
// and ExportTable, data_cursor.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

// Bytes of the file read or written at a time; an import line must fit.
inline constexpr size_t TRANSFER_BLOCK_SIZE = 65536;
// Most columns of a field list.
inline constexpr uint16_t TRANSFER_FIELDS_MAX = 1024;
// Characters of an imported value that are converted.
inline constexpr size_t IMPORT_VALUE_MAX = 250;
// Lines an import running its own transaction appends between two writes.
inline constexpr int32_t IMPORT_COMMIT_ROWS = 50000;

}  // namespace tessel
