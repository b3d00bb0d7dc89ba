// Upgrading a table written by an older file format to the current one.
//
// Format versions 0 to 4 ("1.00", "1.02", "1.04", "1.08", "2.00") keep the
// 127-byte data header of the current format but differ in the rest:
//   versions 0-2  265-byte field definitions (offset at 88, no physical
//                 size, decimals or character case); a 2560-byte index
//                 header with 76-byte index definitions;
//   versions 0-3  5-byte blob fields (has-value byte, reference) without a
//                 blob signature;
//   all older     blob references and the blob file's links are byte
//                 offsets into the blob file instead of block numbers, and
//                 BCD values are 8-byte integers whose last decimal digit
//                 gives the number of decimal places.
// The upgrade writes each of the three files anew under a temporary name
// in the table's directory and swaps it in when it is complete: the old
// file is kept as ".DUP", ".IUP" or ".BUP" (a table in memory keeps none).
// Only the index header is carried over; the indexes themselves, the record
// index and the blob signatures of the blocks are rebuilt by a repair pass
// at the end, whose progress and log lines go to the same report.
#pragma once

#include "engine/core/maintenance/maintenance_report.h"

namespace tessel {

class TDataCursor;

// Runs on a closed, exclusive, writable cursor (10031, 10253, 11013).
// Returns true when the table was upgraded; a table already at the current
// version or at a newer one is left alone with a log line (false). An
// encrypted table needs its password in the session (10498). Files whose
// sizes or counts contradict their headers raise 8961; a default, minimum
// or maximum text that does not read in the table's language raises 10006.
bool UpgradeTable(TDataCursor& cursor, TMaintenanceReport& report);

}  // namespace tessel
