// What the record cache needs of the cursor that fetches a record.
//
// A record that is not cached must be read from disk, and before that the
// table's read lock must be held so that the change stamps on disk are
// checked (a cache that another process made stale is discarded first).
// The cursor owns that step because it must reposition itself when a change
// is found; it also decides how many records a navigating read brings in.
// `TDataFile::GetRecord` takes a pointer to these hooks; with a null pointer
// the table takes (and afterwards releases) its own read lock and reads a
// whole block.
#pragma once

#include <cstdint>

namespace tessel {

class TRecordCursorHooks {
 public:
  virtual ~TRecordCursorHooks() = default;

  // Takes the cursor's read lock on the table (which runs the table's
  // change detection) and returns whether changes were detected; the
  // caches were then discarded and the cursor has repositioned itself. The
  // cursor releases the lock at the end of its operation.
  virtual bool ReadLockTable() = 0;
  // How many consecutive records a navigating read should bring in, at
  // most `count` and at least 1, moving in `direction` (1 forward, other
  // values backward) from the cursor's current record.
  virtual int32_t GetNumReadAheadRecords(int32_t count, uint8_t direction) = 0;
  // Whether the cursor's session checks the disk before every operation;
  // the read lock is then held already when the cache is asked.
  virtual bool StrictChangeDetection() const = 0;
};

}  // namespace tessel
