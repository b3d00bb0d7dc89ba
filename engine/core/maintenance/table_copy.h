// Optimizing a table and copying it into another table.
//
// Optimize rewrites every active record, in the order of an index, into a
// new table of the same definition (fields, indexes, full-text index and
// parameters, language, sort, blob block size, description, password,
// encryption, user versions) and lets the new table take the old one's
// place: deleted records and unused index pages and blob blocks are gone,
// and the records lie in the file in the index's order. The new table is
// built under a temporary name in the same directory and only replaces
// the old one once it is complete; the old files are kept as ".DBK",
// ".IBK" and ".BBK" unless no backup is asked (or the table is in memory).
//
// Copy writes the active records of an open cursor, in its current order,
// into a new table (replacing an existing table of that name) in the same
// database, another database directory or the in-memory database
// ("Memory"). The new table has the cursor's fields except hidden ones,
// computed fields becoming stored ones, and, when asked, the source's
// indexes (temporary ones left out) and full-text index.
//
// Both keep every record's identifier and values as they are (null fields
// stay null; blobs get chains of their own) and give the new table the
// source's last record identifier. They report progress and log lines
// through a TMaintenanceReport.
#pragma once

#include <string>

#include "engine/core/maintenance/maintenance_report.h"

namespace tessel {

class TDataCursor;

// The name given to the in-memory database as a copy destination.
inline constexpr const char* COPY_TO_MEMORY = "Memory";

struct TOptimizeOptions {
  // The index whose order the records are written in: empty for the
  // primary index (physical order when the table has none).
  std::string IndexName;
  // Delete the old files instead of keeping them under backup extensions.
  bool NoBackup = false;
};

// Runs on a closed, exclusive, writable cursor (10031, 10253, 11013) and
// closes it again, also on failure; an unknown index name raises 10022. Any
// failure leaves the old table as it was and removes the new one.
void OptimizeTable(TDataCursor& cursor, const TOptimizeOptions& options,
                   TMaintenanceReport& report);

struct TCopyOptions {
  // A directory, empty for the source's database, or "Memory"; for a
  // cursor of a remote session the name of a database of its server.
  std::string Destination;
  // The new table's name: a name, never a path (a name with a directory
  // separator or a drive colon, or "." or "..", raises 11013).
  std::string TableName;
  bool CopyIndexes = true;
};

// Runs on an open cursor and leaves it open, under the table's read lock
// for the duration; the new table is created exclusively. A failure passes
// on after the new table has been deleted again. Copying a table onto
// itself raises 11013.
void CopyTable(TDataCursor& cursor, const TCopyOptions& options, TMaintenanceReport& report);

// Whether `name` is usable as the name of a table of a database directory:
// not empty, no directory separator or drive colon, not "." or "..".
bool IsPlainTableName(const std::string& name);

}  // namespace tessel
