// The commit journal of a table (".JNL" beside the table's three files):
// an undo log that makes each commit all or nothing.
//
// A commit is every write one update makes to the data, index and blob
// files between taking the table's write lock and releasing it (one record
// change, or a transaction's commit), or, on a table open exclusively,
// between one flush and the next. Before the first byte of a commit is
// overwritten in place, the journal is marked active; before each write,
// the bytes it overwrites (as they were when the commit began, each byte
// saved once) and the size its file had then go to the journal. When the
// commit is complete the journal is marked idle again. A writer that dies
// in between leaves an active journal; whoever takes a lock on the table
// next finds it, writes the saved bytes back in reverse order, cuts each
// file to its old size and marks the journal idle, before it reads
// anything. The files are then as they were before the commit, but for
// their change stamps, which move past any value the cut commit wrote.
//
// Liveness: the writer holds the journal's own lock region (byte
// JOURNAL_LIVE_OFFSET of the ".JNL" file) from marking the journal active
// to marking it idle, and so does a process rolling a journal back. An
// active journal whose region can be taken belongs to a writer that died;
// one whose region is held is being written or rolled back, and the caller
// waits until it is idle.
//
// Durability (the session's setting): duOff never touches the journal;
// duNormal writes it with ordinary writes, which a killed process cannot
// lose (the operating system has them) but a power loss can; duFull forces
// the journal to disk before any byte of the commit is written in place,
// and forces the table files and then the idle mark to disk before the
// commit returns.
//
// The file format is in docs/formats/journal.md. A journal that is not
// ours (wrong magic, bad check sum, too short) or that names other files
// (another table, or this table's files since replaced) is never applied:
// it is reset to idle.
//
// Threads: used by the one thread that uses its table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/support/file_handler.h"

namespace tessel {

inline constexpr const char* JOURNAL_FILE_EXTENSION = ".JNL";

// The three table files, as the journal numbers them.
enum TJournalFile : uint8_t { jfData = 0, jfIndex = 1, jfBlob = 2 };
inline constexpr int JOURNAL_FILES = 3;

// Layout constants (docs/formats/journal.md).
inline constexpr int32_t JOURNAL_HEADER_SIZE = 64;
inline constexpr int32_t JOURNAL_ENTRY_HEADER_SIZE = 40;
inline constexpr uint32_t JOURNAL_ENTRY_MAGIC = 0x544E454A;  // "JENT"
inline constexpr uint16_t JOURNAL_VERSION = 1;
inline constexpr uint32_t JOURNAL_IDLE = 0;
inline constexpr uint32_t JOURNAL_ACTIVE = 1;
// The liveness region of the journal file: no other lock uses this file.
inline constexpr int64_t JOURNAL_LIVE_OFFSET = 0xFFFFFFFF;
inline constexpr int64_t JOURNAL_LIVE_LENGTH = 1;
// A journal longer than this is cut back to its header at the next idle
// mark, so that one large commit does not keep its space.
inline constexpr int64_t JOURNAL_KEEP_BYTES = 1 << 20;

// What a rollback of a journal found, for tests and the tool.
enum TJournalState : uint8_t {
  jsAbsent,     // no journal file
  jsIdle,       // nothing to do
  jsActive,     // a commit in progress or interrupted
  jsForeign,    // names other files than this table's
  jsDamaged,    // not a journal: bad magic, version, check sum or size
};

class TJournal {
 public:
  // The journal of the files named `names` (data, index, blob; the blob
  // name may belong to no file). `journalName` is the ".JNL" path.
  TJournal(std::string journalName, const std::string names[JOURNAL_FILES]);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& FileName() const { return file_.FileName(); }
  // Whether a commit is being journalled now.
  bool Active() const { return active_; }
  // Whether the journal file is open (it is looked at on every lock then).
  bool IsOpen() const { return file_.IsOpen(); }
  // Opens the journal file when it exists; false when it does not.
  bool OpenIfPresent() { return OpenIfExists(); }
  // Creates the journal file (idle) when it does not exist; returns whether
  // it did. REQUIRES the table's write lock.
  bool CreateIfMissing();
  // A write of the active commit failed (its journal entry or the write in
  // place): the commit must be rolled back rather than completed.
  bool Failed() const { return failed_; }
  void MarkFailed() {
    if (active_) failed_ = true;
  }

  // --- Writing ---------------------------------------------------------------

  // Called before `count` bytes at `offset` of `file` (written through
  // `handler`) are overwritten: begins a commit when none is active (the
  // journal file is created when missing, the liveness region taken, the
  // journal marked active), then saves the bytes of the range that lie
  // inside the file's size at the start of the commit and were not saved
  // yet. At duFull the journal is forced to disk before this returns.
  // Raises the file layer's errors (TESSEL_WRITEERR ...); the caller must
  // not write then. Returns true when the journal took the write over (a
  // deferred flush, below): the caller must not write it itself.
  bool BeforeWrite(TDurability durability, TJournalFile file, TFileHandler& handler,
                   int64_t offset, int32_t count, const void* bytes);
  // Between BeginDeferral and ApplyDeferred the writes of an active commit
  // at duFull are only journalled and kept: ApplyDeferred forces the
  // journal to disk once and then writes them in place in their order, so
  // a flush costs one forced journal write rather than one per write. Only
  // for writes that nothing reads back before ApplyDeferred (a flush of
  // the caches). DiscardDeferred drops them (the commit is rolled back).
  void BeginDeferral(TDurability durability);
  void ApplyDeferred();
  void DiscardDeferred();
  // Ends the active commit as complete: at duFull the written table files
  // are forced to disk first, and the idle mark after it. Nothing when no
  // commit is active.
  void Commit(TFileHandler* const handlers[JOURNAL_FILES]);
  // Undoes the active commit through `handlers` (the caller holds the
  // write lock) and marks the journal idle. Nothing when none is active.
  void Rollback(TFileHandler* const handlers[JOURNAL_FILES]);

  // --- Recovery ----------------------------------------------------------------

  // Looks at the journal file (opening it when it has appeared). When it
  // is active and its writer is gone, rolls the interrupted commit back
  // through `handlers` (null entries: files opened here by name for the
  // rollback) and returns true. When its writer is still at work, waits
  // until it is idle (TESSEL_LOCKTIMEOUT after about 98 s). A journal that
  // is damaged or foreign is reset to idle and the table left as it is.
  // Costs one read of the journal header when nothing is to be done.
  bool RecoverIfNeeded(TFileHandler* const handlers[JOURNAL_FILES]);
  // The state the journal file is in, without changing anything.
  TJournalState Inspect();
  // Closes the journal file; an active commit is left as it is.
  void Close();

  // The identity of the files named `names` as the header stores it: a
  // hash of the device and inode of the data and the index file; 0 when
  // the data file does not exist.
  static uint64_t FilesIdentity(const std::string names[JOURNAL_FILES]);

 private:
  struct THeader {
    uint32_t State = JOURNAL_IDLE;
    uint32_t Salt = 0;
    uint64_t Identity = 0;
  };
  // One saved range of a table file, as found in the journal.
  struct TEntry {
    uint8_t File;
    int64_t Offset;
    int32_t Length;
    int64_t OldSize;
    int64_t Position;  // of the saved bytes in the journal
  };

  // Opens the journal file when it exists; false when it does not.
  bool OpenIfExists();
  void EnsureCreated();
  // Reads and checks the header: jsAbsent, jsIdle, jsActive, jsDamaged or
  // jsForeign (an active journal naming other files).
  TJournalState ReadHeader(THeader& header);
  void WriteHeader(uint32_t state, uint32_t salt);
  // Appends one entry at the end: `entry` holds room for the entry header
  // followed by the `length` saved bytes of the range at `offset`.
  void AppendEntry(TJournalFile file, int64_t offset, uint8_t* entry, int32_t length,
                   int64_t oldSize);
  // The valid entries of the journal whose header has `salt`, in order.
  std::vector<TEntry> ReadEntries(uint32_t salt);
  // Writes the entries back in reverse order and cuts the files to their
  // old sizes; forces them to disk.
  void Restore(const std::vector<TEntry>& entries, TFileHandler* const handlers[JOURNAL_FILES]);
  // Takes the liveness region, waiting while someone else holds it and the
  // journal is active. Returns false when the journal became idle meanwhile
  // (the region is not held then).
  bool TakeLiveness(bool forWriting);
  void ReleaseLiveness();
  void ForgetCommit();
  // Commit's work: files forced (duFull), idle mark, space given back.
  void CompleteCommit(TFileHandler* const handlers[JOURNAL_FILES]);
  // BeforeWrite's saving of the range, once the commit is active.
  void SaveRange(TJournalFile file, TFileHandler& handler, int64_t offset, int32_t count,
                 const uint8_t* bytes, bool syncNow);

  std::string names_[JOURNAL_FILES];
  TFileHandler file_;
  uint64_t identity_ = 0;
  bool active_ = false;
  bool failed_ = false;
  bool liveHeld_ = false;
  bool unsynced_ = false;
  TDurability durability_ = duNormal;
  uint32_t salt_ = 0;
  uint32_t sequence_ = 0;
  int64_t end_ = JOURNAL_HEADER_SIZE;
  // Per file, during a commit: its size when the commit began (-1 until
  // first written) and the ranges saved so far (start -> end, disjoint).
  int64_t oldSize_[JOURNAL_FILES] = {-1, -1, -1};
  std::map<int64_t, int64_t> saved_[JOURNAL_FILES];
  std::vector<uint8_t> buffer_;
  // Deferred writes in place.
  struct TDeferred {
    TFileHandler* Handler;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
  };
  bool deferring_ = false;
  std::vector<TDeferred> deferred_;
};

}  // namespace tessel
