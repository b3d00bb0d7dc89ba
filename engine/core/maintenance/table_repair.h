// Verifying and repairing a table: one pass over headers, records, indexes,
// blobs and identifiers that reports every fault through the log and, when
// repairing, fixes it.
//
// The pass, in order: the data header (field names and types, record size,
// record counts against the file size, the free-record head, the blob field
// count), the index and blob headers and the full-text parameters; then
// every physical record (status, identifier, its keys in every index and in
// the record index, its blob chains, its full-text entries); the data
// file's free chain; the active record count; the index trees; and the
// last record identifier. Indexes that do not match the records are
// rebuilt from the records when repairing, the blob file's free chain is
// rebuilt from the blocks no blob uses, and the data file's free chain
// from the deleted records.
//
// What repair cannot keep: a record whose status byte is neither active
// nor deleted is freed; a blob whose chain is broken is set to null; a
// record whose key duplicates another record's key in a unique index is
// freed. Each is logged. An index file whose header cannot be read is moved
// to ".IBK" and the table reopens with a new one (only the record index
// survives; the index definitions were in the lost header).
#pragma once

#include "engine/core/maintenance/maintenance_report.h"

namespace tessel {

class TDataCursor;

struct TRepairOptions {
  bool VerifyOnly = true;
  // Blob blocks whose signature differs from the record's take the
  // record's signature instead of being reported (upgrades).
  bool AdoptSignatures = false;
  // Rebuild the indexes even when they match the records.
  bool ForceIndexRebuild = false;
};

// Runs on a closed, exclusive cursor (10031, 10253; repairing also needs
// it writable, 11013), opens and closes it. Returns whether the table was
// found correct. Faults never stop the pass; an error that leaves the
// table unreadable (a data file whose header cannot be read) passes on
// after the cursor is closed.
bool RepairTable(TDataCursor& cursor, const TRepairOptions& options, TMaintenanceReport& report);

}  // namespace tessel
