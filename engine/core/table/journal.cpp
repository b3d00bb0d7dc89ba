#include "engine/core/table/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/table/table_locks.h"
#include "platform/os/os.h"

namespace tessel {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'J', 'N', 'L', 0x0D, 0x0A, 0x1A, 0x00};
// The largest range one entry may save: a guard against a length read from
// a damaged journal.
constexpr int64_t kMaxEntryBytes = int64_t{1} << 30;

uint32_t Checksum(const uint8_t* bytes, size_t length, uint32_t seed = 0) {
  uLong crc = seed == 0 ? crc32(0L, Z_NULL, 0) : seed;
  // zlib takes lengths of at most 4 GiB - 1 per call; entries are smaller.
  return static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(length)));
}

// Cuts the file at `size` under its handle's section (a cut goes through
// the shared file pointer).
void CutFile(TFileHandler& file, int64_t size) {
  file.LockFileHandler();
  try {
    file.Seek(size, 0);
    file.Write(nullptr, 0);
  } catch (...) {
    file.UnlockFileHandler();
    throw;
  }
  file.UnlockFileHandler();
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

TJournal::TJournal(std::string journalName, const std::string names[JOURNAL_FILES])
    : file_(std::move(journalName)) {
  for (int f = 0; f < JOURNAL_FILES; ++f) names_[f] = names[f];
}

TJournal::~TJournal() {
  try {
    ReleaseLiveness();
    file_.CloseFile();
  } catch (...) {
    // A destructor must not raise.
  }
}

uint64_t TJournal::FilesIdentity(const std::string names[JOURNAL_FILES]) {
  uint64_t device = 0, inode = 0;
  if (!os::OSFileIdentityOfName(names[jfData], device, inode)) return 0;
  uint64_t h = Mix(Mix(0x6A6E6C, device), inode);
  if (os::OSFileIdentityOfName(names[jfIndex], device, inode)) h = Mix(Mix(h, device), inode);
  return h == 0 ? 1 : h;
}

void TJournal::Close() {
  ReleaseLiveness();
  active_ = false;
  file_.CloseFile();
}

bool TJournal::OpenIfExists() {
  if (file_.IsOpen()) return true;
  if (!os::OSFileExists(file_.FileName())) return false;
  try {
    file_.OpenFile();
  } catch (const ETesselEngineError& e) {
    // Deleted between the look and the open.
    if (e.ErrorCode == TESSEL_OSENOENT) return false;
    throw;
  }
  return true;
}

bool TJournal::CreateIfMissing() {
  if (OpenIfExists()) return false;
  EnsureCreated();
  return true;
}

void TJournal::EnsureCreated() {
  if (OpenIfExists()) return;
  // Created under the table's write lock, so no other writer creates it at
  // the same time; the creation's exclusive handle is given up at once.
  file_.CreateFile();
  WriteHeader(JOURNAL_IDLE, 0);
  file_.CloseFile();
  file_.OpenFile();
}

TJournalState TJournal::ReadHeader(THeader& header) {
  if (!OpenIfExists()) return jsAbsent;
  uint8_t bytes[JOURNAL_HEADER_SIZE];
  // Read at every lock of the table: through the file's view of its first
  // page when it has one (no system call).
  const int32_t got = file_.ReadHeadAt(0, bytes, JOURNAL_HEADER_SIZE, true);
  if (got < JOURNAL_HEADER_SIZE || std::memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
      LoadLe16(bytes + 8) != JOURNAL_VERSION || LoadLe16(bytes + 10) != JOURNAL_HEADER_SIZE ||
      LoadLe32(bytes + 60) != Checksum(bytes, 60)) {
    return jsDamaged;
  }
  header.State = LoadLe32(bytes + 12);
  header.Salt = LoadLe32(bytes + 16);
  header.Identity = LoadLe64(bytes + 24);
  if (header.State == JOURNAL_IDLE) return jsIdle;
  if (header.State != JOURNAL_ACTIVE) return jsDamaged;
  if (identity_ == 0) identity_ = FilesIdentity(names_);
  return header.Identity == identity_ ? jsActive : jsForeign;
}

TJournalState TJournal::Inspect() {
  THeader header;
  return ReadHeader(header);
}

void TJournal::WriteHeader(uint32_t state, uint32_t salt) {
  uint8_t bytes[JOURNAL_HEADER_SIZE] = {};
  std::memcpy(bytes, kMagic, sizeof kMagic);
  StoreLe16(bytes + 8, JOURNAL_VERSION);
  StoreLe16(bytes + 10, JOURNAL_HEADER_SIZE);
  StoreLe32(bytes + 12, state);
  StoreLe32(bytes + 16, salt);
  if (state == JOURNAL_ACTIVE) {
    if (identity_ == 0) identity_ = FilesIdentity(names_);
    StoreLe64(bytes + 24, identity_);
  }
  StoreLe32(bytes + 60, Checksum(bytes, 60));
  file_.WriteAt(0, bytes, JOURNAL_HEADER_SIZE);
}

bool TJournal::TakeLiveness(bool forWriting) {
  if (liveHeld_) return true;
  for (int32_t attempt = 0; attempt <= FILE_LOCK_RETRIES; ++attempt) {
    if (file_.LockRegion(JOURNAL_LIVE_OFFSET, JOURNAL_LIVE_LENGTH, true)) {
      liveHeld_ = true;
      return true;
    }
    if (!forWriting) {
      THeader header;
      if (ReadHeader(header) != jsActive) return false;
    }
    os::OSSleep(FILE_LOCK_RETRY_WAIT);
  }
  RaiseError(TESSEL_LOCKTIMEOUT, {}, {}, {}, file_.FileName());
}

void TJournal::ReleaseLiveness() {
  if (!liveHeld_) return;
  liveHeld_ = false;
  (void)file_.LockRegion(JOURNAL_LIVE_OFFSET, JOURNAL_LIVE_LENGTH, false);
}

void TJournal::ForgetCommit() {
  active_ = false;
  failed_ = false;
  deferring_ = false;
  deferred_.clear();
  unsynced_ = false;
  for (int f = 0; f < JOURNAL_FILES; ++f) {
    oldSize_[f] = -1;
    saved_[f].clear();
  }
}

// --- Writing --------------------------------------------------------------------------

void TJournal::BeginDeferral(TDurability durability) {
  deferring_ = durability == duFull;
}

void TJournal::ApplyDeferred() {
  deferring_ = false;
  if (deferred_.empty()) return;
  std::vector<TDeferred> writes = std::move(deferred_);
  deferred_.clear();
  try {
    if (unsynced_) {
      file_.Flush();
      unsynced_ = false;
    }
    for (const TDeferred& write : writes) {
      write.Handler->WriteAt(write.Offset, write.Bytes.data(),
                             static_cast<int32_t>(write.Bytes.size()));
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void TJournal::DiscardDeferred() {
  deferring_ = false;
  deferred_.clear();
}

bool TJournal::BeforeWrite(TDurability durability, TJournalFile file, TFileHandler& handler,
                           int64_t offset, int32_t count, const void* bytes) {
  if (!active_) {
    EnsureCreated();
    TakeLiveness(true);
    try {
      // A fresh salt keeps the entries of earlier commits, still in the
      // file after the header, from passing as this commit's.
      salt_ = (salt_ * 1103515245u + 12345u) ^ os::OSRandom(0xFFFFFFFFu) ^ os::OSGetTickCount();
      if (salt_ == 0) salt_ = 1;
      sequence_ = 0;
      end_ = JOURNAL_HEADER_SIZE;
      durability_ = durability;
      WriteHeader(JOURNAL_ACTIVE, salt_);
    } catch (...) {
      ReleaseLiveness();
      throw;
    }
    active_ = true;
    unsynced_ = true;
  }
  if (durability > durability_) durability_ = durability;
  const bool defer = deferring_ && durability_ == duFull;
  try {
    SaveRange(file, handler, offset, count, static_cast<const uint8_t*>(bytes), !defer);
  } catch (...) {
    failed_ = true;
    throw;
  }
  if (!defer) return false;
  const auto* first = static_cast<const uint8_t*>(bytes);
  deferred_.push_back(TDeferred{&handler, offset, std::vector<uint8_t>(first, first + count)});
  return true;
}

void TJournal::SaveRange(TJournalFile file, TFileHandler& handler, int64_t offset,
                         int32_t count, const uint8_t* bytes, bool syncNow) {
  const bool first = oldSize_[file] < 0;
  if (first) oldSize_[file] = handler.GetSize();
  const int64_t limit = std::min<int64_t>(offset + count, oldSize_[file]);
  // The parts of [offset, limit) not saved yet. Of each, only the span from
  // its first to its last byte that the write changes is saved: a byte the
  // write leaves as it is still holds its old value in the file.
  std::map<int64_t, int64_t>& saved = saved_[file];
  int64_t at = offset;
  bool wroteEntry = false;
  while (at < limit) {
    auto next = saved.upper_bound(at);
    if (next != saved.begin()) {
      auto previous = std::prev(next);
      if (previous->second > at) {
        at = previous->second;
        continue;
      }
    }
    const int64_t stop = next == saved.end() ? limit : std::min(limit, next->first);
    const int32_t length = static_cast<int32_t>(stop - at);
    // The old bytes go after room for the entry's header, so that the
    // header can be put right before the span that is saved.
    const size_t needed = static_cast<size_t>(JOURNAL_ENTRY_HEADER_SIZE) + static_cast<size_t>(length);
    if (buffer_.size() < needed) buffer_.resize(needed);
    uint8_t* old = buffer_.data() + JOURNAL_ENTRY_HEADER_SIZE;
    handler.ReadAt(at, old, length);
    const uint8_t* written = bytes + (at - offset);
    int32_t from = 0;
    while (from < length && old[from] == written[from]) ++from;
    int32_t to = length;
    while (to > from && old[to - 1] == written[to - 1]) --to;
    if (from < to) {
      AppendEntry(file, at + from, buffer_.data() + from, to - from, oldSize_[file]);
      wroteEntry = true;
      // Merge [at + from, at + to) with its neighbours.
      int64_t start = at + from, end = at + to;
      auto it = saved.lower_bound(start);
      if (it != saved.begin() && std::prev(it)->second == start) {
        --it;
        start = it->first;
        it = saved.erase(it);
      }
      if (it != saved.end() && it->first == end) {
        end = it->second;
        saved.erase(it);
      }
      saved[start] = end;
    }
    at = stop;
  }
  // The first write of a file records its old size even when it saves no
  // byte (an append), so that a rollback can cut the file back.
  if (first && !wroteEntry) {
    uint8_t entry[JOURNAL_ENTRY_HEADER_SIZE];
    AppendEntry(file, offset, entry, 0, oldSize_[file]);
  }
  if (syncNow && durability_ == duFull && unsynced_) {
    file_.Flush();
    unsynced_ = false;
  }
}

void TJournal::AppendEntry(TJournalFile file, int64_t offset, uint8_t* entry, int32_t length,
                           int64_t oldSize) {
  const size_t total = static_cast<size_t>(JOURNAL_ENTRY_HEADER_SIZE) + static_cast<size_t>(length);
  std::memset(entry, 0, JOURNAL_ENTRY_HEADER_SIZE);
  StoreLe32(entry, JOURNAL_ENTRY_MAGIC);
  StoreLe32(entry + 4, salt_);
  StoreLe32(entry + 8, sequence_);
  entry[12] = static_cast<uint8_t>(file);
  StoreLe64(entry + 16, static_cast<uint64_t>(offset));
  StoreLe64(entry + 24, static_cast<uint64_t>(oldSize));
  StoreLe32(entry + 32, static_cast<uint32_t>(length));
  uint32_t crc = Checksum(entry, 36);
  if (length > 0) crc = Checksum(entry + JOURNAL_ENTRY_HEADER_SIZE, static_cast<size_t>(length), crc);
  StoreLe32(entry + 36, crc);
  file_.WriteAt(end_, entry, static_cast<int32_t>(total));
  end_ += static_cast<int64_t>(total);
  ++sequence_;
  unsynced_ = true;
}

void TJournal::Commit(TFileHandler* const handlers[JOURNAL_FILES]) {
  if (!active_) return;
  try {
    CompleteCommit(handlers);
  } catch (...) {
    // Left active on disk: the next lock on the table rolls it back.
    ForgetCommit();
    ReleaseLiveness();
    throw;
  }
}

void TJournal::CompleteCommit(TFileHandler* const handlers[JOURNAL_FILES]) {
  if (durability_ == duFull) {
    for (int f = 0; f < JOURNAL_FILES; ++f) {
      if (oldSize_[f] >= 0 && handlers[f] != nullptr && handlers[f]->IsOpen()) handlers[f]->Flush();
    }
  }
  WriteHeader(JOURNAL_IDLE, salt_);
  if (durability_ == duFull) file_.Flush();
  if (end_ > JOURNAL_KEEP_BYTES) {
    try {
      CutFile(file_, JOURNAL_HEADER_SIZE);
    } catch (...) {
      // Only space is lost.
    }
  }
  ForgetCommit();
  ReleaseLiveness();
}

void TJournal::Rollback(TFileHandler* const handlers[JOURNAL_FILES]) {
  if (!active_) return;
  try {
    Restore(ReadEntries(salt_), handlers);
    WriteHeader(JOURNAL_IDLE, salt_);
    file_.Flush();
  } catch (...) {
    ForgetCommit();
    ReleaseLiveness();
    throw;
  }
  ForgetCommit();
  ReleaseLiveness();
}

// --- Recovery -------------------------------------------------------------------------

std::vector<TJournal::TEntry> TJournal::ReadEntries(uint32_t salt) {
  std::vector<TEntry> entries;
  int64_t at = JOURNAL_HEADER_SIZE;
  uint8_t head[JOURNAL_ENTRY_HEADER_SIZE];
  std::vector<uint8_t> bytes;
  for (uint32_t sequence = 0;; ++sequence) {
    if (file_.ReadAt(at, head, JOURNAL_ENTRY_HEADER_SIZE, true) < JOURNAL_ENTRY_HEADER_SIZE) break;
    const int64_t length = LoadLe32(head + 32);
    const int64_t offset = static_cast<int64_t>(LoadLe64(head + 16));
    const int64_t oldSize = static_cast<int64_t>(LoadLe64(head + 24));
    if (LoadLe32(head) != JOURNAL_ENTRY_MAGIC || LoadLe32(head + 4) != salt ||
        LoadLe32(head + 8) != sequence || head[12] >= JOURNAL_FILES || length > kMaxEntryBytes ||
        offset < 0 || oldSize < 0) {
      break;
    }
    bytes.resize(static_cast<size_t>(length));
    if (length > 0 &&
        file_.ReadAt(at + JOURNAL_ENTRY_HEADER_SIZE, bytes.data(), static_cast<int32_t>(length),
                     true) < length) {
      break;
    }
    uint32_t crc = Checksum(head, 36);
    if (length > 0) crc = Checksum(bytes.data(), bytes.size(), crc);
    // A torn entry ends the journal: its range was not written in place,
    // since every write waits for its entry.
    if (crc != LoadLe32(head + 36)) break;
    entries.push_back(TEntry{head[12], offset, static_cast<int32_t>(length), oldSize,
                             at + JOURNAL_ENTRY_HEADER_SIZE});
    at += JOURNAL_ENTRY_HEADER_SIZE + length;
  }
  return entries;
}

namespace {

// Bytes of the change stamp at the start of each table file's header.
constexpr int32_t kStampBytes = 4;

// A stamp that equals neither `a` nor `b` and follows the larger of them
// (stamps are compared for equality only; they wrap as 32-bit values).
int32_t NextStamp(int32_t a, int32_t b) {
  uint32_t next = static_cast<uint32_t>(std::max(a, b)) + 1u;
  while (static_cast<int32_t>(next) == a || static_cast<int32_t>(next) == b) ++next;
  return static_cast<int32_t>(next);
}

}  // namespace

void TJournal::Restore(const std::vector<TEntry>& entries,
                       TFileHandler* const handlers[JOURNAL_FILES]) {
  std::unique_ptr<TFileHandler> opened[JOURNAL_FILES];
  TFileHandler* target[JOURNAL_FILES] = {};
  int64_t oldSize[JOURNAL_FILES] = {-1, -1, -1};
  for (const TEntry& entry : entries) {
    if (oldSize[entry.File] < 0) oldSize[entry.File] = entry.OldSize;
  }
  for (int f = 0; f < JOURNAL_FILES; ++f) {
    if (oldSize[f] < 0) continue;
    if (handlers != nullptr && handlers[f] != nullptr && handlers[f]->IsOpen()) {
      target[f] = handlers[f];
    } else {
      opened[f] = std::make_unique<TFileHandler>(names_[f]);
      opened[f]->OpenFile();
      target[f] = opened[f].get();
    }
  }
  // Another process may have read the stamps the cut commit wrote (a
  // header read without a lock at open, or the stamp moved by a commit's
  // first write). Were the stamps put back as they were, a later commit
  // could store those values again over other contents and that process
  // would keep stale caches. So each restored file gets a stamp past both
  // the one on disk now and the one the saved bytes hold, and the saved
  // bytes are written back with that stamp in place of their own: the
  // stamp on disk never goes back, even when this recovery is cut short
  // and run again. Every process drops its caches after a recovery.
  uint8_t stamp[JOURNAL_FILES][kStampBytes] = {};
  bool hasStamp[JOURNAL_FILES] = {};
  for (int f = 0; f < JOURNAL_FILES; ++f) {
    if (target[f] == nullptr || oldSize[f] < kStampBytes) continue;
    hasStamp[f] = target[f]->ReadAt(0, stamp[f], kStampBytes, true) == kStampBytes;
  }
  auto stampPart = [](const TEntry& entry, int64_t& from, int64_t& to) {
    from = std::max<int64_t>(entry.Offset, 0);
    to = std::min<int64_t>(entry.Offset + entry.Length, kStampBytes);
    return from < to;
  };
  int64_t from = 0, to = 0;
  {
    // The stamp the saved bytes hold: the current one with the entries
    // that cover it applied in the order the restore writes them.
    uint8_t saved[JOURNAL_FILES][kStampBytes];
    std::memcpy(saved, stamp, sizeof(saved));
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!hasStamp[it->File] || !stampPart(*it, from, to)) continue;
      file_.ReadAt(it->Position + (from - it->Offset), saved[it->File] + from,
                   static_cast<int32_t>(to - from));
    }
    for (int f = 0; f < JOURNAL_FILES; ++f) {
      if (!hasStamp[f]) continue;
      StoreLe32(stamp[f], static_cast<uint32_t>(NextStamp(static_cast<int32_t>(LoadLe32(stamp[f])),
                                                          static_cast<int32_t>(LoadLe32(saved[f])))));
    }
  }
  std::vector<uint8_t> bytes;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Length == 0) continue;
    bytes.resize(static_cast<size_t>(it->Length));
    file_.ReadAt(it->Position, bytes.data(), it->Length);
    if (hasStamp[it->File] && stampPart(*it, from, to)) {
      std::memcpy(bytes.data() + (from - it->Offset), stamp[it->File] + from,
                  static_cast<size_t>(to - from));
    }
    target[it->File]->WriteAt(it->Offset, bytes.data(), it->Length);
  }
  for (int f = 0; f < JOURNAL_FILES; ++f) {
    if (target[f] == nullptr) continue;
    TFileHandler& handler = *target[f];
    if (handler.GetSize() > oldSize[f]) CutFile(handler, oldSize[f]);
    // Also when no saved range held the stamp: the commit may have changed
    // bytes others read under the current one.
    if (hasStamp[f]) handler.WriteAt(0, stamp[f], kStampBytes);
    // The journal is marked idle only after the restored bytes are safe.
    handler.Flush();
  }
}

bool TJournal::RecoverIfNeeded(TFileHandler* const handlers[JOURNAL_FILES]) {
  if (active_) return false;  // our own commit is in progress
  THeader header;
  const TJournalState state = ReadHeader(header);
  if (state == jsAbsent || state == jsIdle) return false;
  // Someone may be writing it or rolling it back: only the holder of the
  // liveness region acts on it.
  if (!TakeLiveness(false)) return false;
  bool rolledBack = false;
  try {
    const TJournalState now = ReadHeader(header);
    if (now == jsActive) {
      Restore(ReadEntries(header.Salt), handlers);
      rolledBack = true;
    }
    if (now != jsIdle && now != jsAbsent) {
      // Rolled back, or not ours to apply: either way it is done with.
      WriteHeader(JOURNAL_IDLE, header.Salt + 1);
      file_.Flush();
    }
  } catch (...) {
    ReleaseLiveness();
    throw;
  }
  ReleaseLiveness();
  return rolledBack;
}

}  // namespace tessel
