// The byte-range lock regions through which processes share a table.
//
// Every process that opens a table locks exactly these regions of its three
// files; they are the whole of the multi-process protocol, so the offsets
// and lengths must never change. All offsets have their upper 32 bits zero
// and lie beyond any real data.
//
// FILE   | REGION        | OFFSET                  | LENGTH      | MEANING
// -------+---------------+-------------------------+-------------+------------------------------
// .DAT   | write byte    | 0xFFFFFFFF              | 1           | one writer at a time: held for
//        |               |                         |             | one update or a transaction
// .DAT   | record n      | 0xFFFFFFFE - n          | 1           | write lock of physical record
//        |               |                         |             | n >= 1 (record 1: 0xFFFFFFFD)
// .DAT   | table         | 0xF4143DFD              | 0x0BEBC201  | user lock of the whole table;
//        |               |                         |             | covers records 1..200 000 001
// .DAT   | semaphore n   | 0xF4143DFC - n          | 1           | user semaphore 1 <= n <= 1024
//        |               |                         |             | (0xF4143DFB down to 0xF41439FC)
// .IDX,  | write region  | 0xFFFEFFFF              | 0x10000     | the writer of the file; covers
// .BLB   |               |                         |             | every read slot
// .IDX,  | read slot r   | 0xFFFFFFFF - r          | 1           | one reader, r drawn at random
// .BLB   |               |                         |             | from 1..65 535
// .JNL   | liveness      | 0xFFFFFFFF              | 1           | the writer of a commit, or a
//        |               |                         |             | process rolling one back
//        |               |                         |             | (journal.h; no other lock
//        |               |                         |             | uses the journal file)
//
// Consequences: the table region covers the byte of every record it allows,
// so a table lock and a record lock held by anyone else exclude each other;
// two readers collide only when they drew the same slot; a writer's region
// excludes every reader.
#pragma once

#include <cstdint>

namespace tessel {

// Data file.
inline constexpr int64_t DATA_WRITE_LOCK_OFFSET = 0xFFFFFFFF;
inline constexpr int64_t DATA_WRITE_LOCK_LENGTH = 1;
inline constexpr int64_t RECORD_LOCK_BASE = 0xFFFFFFFE;
inline constexpr int64_t RECORD_LOCK_LENGTH = 1;
inline constexpr int64_t TABLE_LOCK_OFFSET = 0xF4143DFD;
inline constexpr int64_t TABLE_LOCK_LENGTH = 0x0BEBC201;
inline constexpr int64_t SEMAPHORE_LOCK_BASE = 0xF4143DFC;
inline constexpr int64_t SEMAPHORE_LOCK_LENGTH = 1;
inline constexpr int32_t SEMAPHORE_FIRST = 1;
inline constexpr int32_t SEMAPHORE_LAST = 1024;

// Index and blob files.
inline constexpr int64_t FILE_WRITE_LOCK_OFFSET = 0xFFFEFFFF;
inline constexpr int64_t FILE_WRITE_LOCK_LENGTH = 0x10000;
inline constexpr int64_t READ_SLOT_BASE = 0xFFFFFFFF;
inline constexpr int64_t READ_SLOT_LENGTH = 1;
inline constexpr int32_t READ_SLOT_FIRST = 1;
inline constexpr int32_t READ_SLOT_LAST = 65535;

// The highest record number with a lock byte of its own: the last one the
// table region covers. The bytes of higher numbers fall on the semaphores
// and below them, where a record lock would neither exclude a table lock
// nor stay clear of a semaphore; such numbers are refused (a table holds at
// most 200 000 000 records anyway).
inline constexpr int32_t RECORD_LOCK_LAST = 200000001;

// Record n's byte. REQUIRES 1 <= n <= RECORD_LOCK_LAST.
constexpr int64_t RecordLockOffset(int32_t n) { return RECORD_LOCK_BASE - n; }
// Semaphore n's byte. REQUIRES SEMAPHORE_FIRST <= n <= SEMAPHORE_LAST.
constexpr int64_t SemaphoreLockOffset(int32_t n) { return SEMAPHORE_LOCK_BASE - n; }
// Read slot r's byte. REQUIRES READ_SLOT_FIRST <= r <= READ_SLOT_LAST.
constexpr int64_t ReadSlotOffset(int32_t r) { return READ_SLOT_BASE - r; }
// The last byte of a region.
constexpr int64_t RegionEnd(int64_t offset, int64_t length) { return offset + length - 1; }

static_assert(RecordLockOffset(1) == 0xFFFFFFFD);
static_assert(RegionEnd(TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH) == 0xFFFFFFFD,
              "the table region ends at record 1's byte");
static_assert(RecordLockOffset(200000001) == TABLE_LOCK_OFFSET,
              "the table region starts at the byte of record 200 000 001");
static_assert(RecordLockOffset(RECORD_LOCK_LAST) == TABLE_LOCK_OFFSET &&
                  RecordLockOffset(RECORD_LOCK_LAST + 1) > SemaphoreLockOffset(SEMAPHORE_FIRST),
              "every record lock byte lies in the table region, none on a semaphore");
static_assert(SemaphoreLockOffset(SEMAPHORE_FIRST) == 0xF4143DFB);
static_assert(SemaphoreLockOffset(SEMAPHORE_LAST) == 0xF41439FC);
static_assert(SemaphoreLockOffset(SEMAPHORE_FIRST) < TABLE_LOCK_OFFSET,
              "semaphores lie below the table region");
static_assert(RegionEnd(FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH) == 0xFFFFFFFE);
static_assert(ReadSlotOffset(READ_SLOT_FIRST) == 0xFFFFFFFE &&
                  ReadSlotOffset(READ_SLOT_LAST) == 0xFFFF0000 &&
                  ReadSlotOffset(READ_SLOT_LAST) >= FILE_WRITE_LOCK_OFFSET,
              "every read slot lies inside the write region");
static_assert(RegionEnd(DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH) == 0xFFFFFFFF,
              "the highest region still has its upper 32 bits zero");

}  // namespace tessel
