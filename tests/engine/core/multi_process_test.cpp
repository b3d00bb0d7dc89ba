// Many writers on one table at once: processes with several sessions each
// append, modify and delete rows, alone and in transactions, and every
// writer keeps a log of what it committed in memory shared with the test.
// The final table must equal the replay of those logs. A second test kills
// writers with SIGKILL at random points and checks, after each kill, that
// no lock outlives the writer, that everything that returned is there, and
// that only the indexes can be damaged.
//
// Settings (environment): TESSEL_STRESS_SECONDS (writing time of the
// first test, default 30), TESSEL_STRESS_KILLS (kills of the second test,
// default 500), TESSEL_STRESS_DURABILITY (the writers' durability in the
// second test: 0 off, 1 normal, 2 full; default 1), TESSEL_STRESS_SEED
// (default: printed and derived from the clock; give it to repeat a run's
// random choices).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/journal.h"
#include "engine/core/table/lock_regions.h"
#include "engine/core/text/text_index.h"
#include "platform/os/os.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// --- The table ----------------------------------------------------------------------
//
// Id (auto-increment), Code string(16) as the primary index (unique: the
// writer and its running number), Name string(24) with the index "ByName",
// Value integer with "ByValue", Owner and Version integers with the index
// "ByOwner" over both, Notes memo; full text over Name and Notes. The memo
// is a function of Code and Version, so a torn or stale blob shows.

constexpr int32_t S_CODE = 2;
constexpr int32_t S_NAME = 3;
constexpr int32_t S_VALUE = 4;
constexpr int32_t S_OWNER = 5;
constexpr int32_t S_VERSION = 6;
constexpr int32_t S_NOTES = 7;

const std::vector<std::string> kIndexNames = {"", "ByName", "ByValue", "ByOwner"};

TTableDefinition StressDefinition() {
  TTableDefinition definition = Definition(
      {Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Code", dtString, 16),
       Field(3, "Name", dtString, 24), Field(4, "Value", dtInteger), Field(5, "Owner", dtInteger),
       Field(6, "Version", dtInteger), Field(7, "Notes", dtBlob, 0, stMemo)});
  definition.PrimaryIndex.Fields = {S_CODE};
  auto index = [](const char* name, std::vector<uint16_t> fields) {
    TIndexDescription description;
    description.Name = name;
    description.Fields = std::move(fields);
    return description;
  };
  definition.SecondaryIndexes = {index("ByName", {S_NAME}), index("ByValue", {S_VALUE}),
                                 index("ByOwner", {S_OWNER, S_VERSION})};
  return definition;
}

// The memo of a row: words naming the row and its version, 0 to 1499
// bytes, so that some memos span several blob blocks.
std::string NotesOf(const std::string& code, int32_t version) {
  uint32_t h = 2166136261u;
  for (const char c : code) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  h = (h ^ static_cast<uint32_t>(version)) * 16777619u;
  const size_t length = (h >> 8) % 1500;
  std::string text;
  static const char* const words[] = {"amber", "basalt", "cobalt", "delta", "ember", "fjord"};
  while (text.size() < length) {
    text += words[h % 6];
    text += ' ';
    text += code;
    text += 'v';
    text += std::to_string(version);
    text += ' ';
    h = h * 1103515245u + 12345u;
  }
  text.resize(length);
  return text;
}

// One row as the log and the table hold it (the memo follows from Code and
// Version).
struct TStressRow {
  std::string Code;
  std::string Name;
  int32_t Value = 0;
  int32_t Owner = 0;
  int32_t Version = 0;
  std::string Notes;
  bool operator==(const TStressRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TStressRow& row) {
  return out << "{" << row.Code << " '" << row.Name << "' " << row.Value << " owner "
             << row.Owner << " v" << row.Version << " notes "
             << (row.Notes.rfind("<error", 0) == 0 ? row.Notes : std::to_string(row.Notes.size()))
             << "}";
}

// --- The logs, in memory shared between the writers and the test -----------------

enum TOpKind : int32_t { okAppend = 1, okModify = 2, okDelete = 3 };

// One committed operation: an append (Version 0), a modify to Version (from
// Version - 1), or a delete of the row at Version.
struct TOp {
  int32_t Kind;
  int32_t Version;
  int32_t Value;
  int32_t Owner;
  char Code[17];
  char Name[25];
};

TStressRow RowOf(const TOp& op) {
  return TStressRow{op.Code, op.Name, op.Value, op.Owner, op.Version, NotesOf(op.Code, op.Version)};
}

constexpr int32_t MAX_UNIT_OPS = 20;
constexpr int32_t MAX_DONE_OPS = 60000;

enum TPhase : int32_t { phIdle = 0, phWorking = 1, phCommitting = 2 };

// Written by one writer only. The writer describes the unit it works on
// (one operation in autocommit, or the operations of a transaction so far)
// in Pending, and when the unit has returned, copies it to Done and only
// then counts it in Units: a unit counted is committed, and a unit whose
// number is Units while the phase is not idle may or may not have reached
// the table when the writer died.
struct TWriterLog {
  std::atomic<int32_t> Phase;
  std::atomic<int32_t> Units;  // units committed
  int32_t PendingUnit;         // the number of the unit in Pending
  int32_t PendingCount;
  bool PendingInTransaction;
  TOp Pending[MAX_UNIT_OPS];
  std::atomic<int32_t> DoneCount;
  // Statistics.
  int32_t Transactions, Commits, Rollbacks;
  int32_t LockFailures[4];  // 8708, 10241/10242, 10249, 10258
  int32_t OtherFailures;
  int32_t FirstOtherError;
  char FirstOtherText[200];
  TOp Done[MAX_DONE_OPS];
};

// Anonymous shared memory for `count` logs, zeroed, unmapped at the end.
class TSharedLogs {
 public:
  explicit TSharedLogs(size_t count) : count_(count), bytes_(sizeof(TWriterLog) * count) {
    void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                          -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    logs_ = static_cast<TWriterLog*>(memory);
  }
  ~TSharedLogs() { ::munmap(logs_, bytes_); }
  TSharedLogs(const TSharedLogs&) = delete;
  TSharedLogs& operator=(const TSharedLogs&) = delete;
  TWriterLog& operator[](size_t n) { return logs_[n]; }
  size_t size() const { return count_; }
  void Clear(size_t n) { std::memset(static_cast<void*>(&logs_[n]), 0, sizeof(TWriterLog)); }

 private:
  size_t count_;
  size_t bytes_;
  TWriterLog* logs_;
};

// Counts a failed operation by its lock error; any other error is a fault.
void CountFailure(TWriterLog& log, const ETesselEngineError& e) {
  switch (e.ErrorCode) {
    case TESSEL_KEYORRECDELETED: ++log.LockFailures[0]; return;
    case TESSEL_LOCKED:
    case TESSEL_UNLOCKFAILED: ++log.LockFailures[1]; return;
    case TESSEL_LOCKTIMEOUT: ++log.LockFailures[2]; return;
    case TESSEL_RECLOCKFAILED: ++log.LockFailures[3]; return;
    default:
      if (log.OtherFailures++ == 0) {
        log.FirstOtherError = e.ErrorCode;
        std::snprintf(log.FirstOtherText, sizeof log.FirstOtherText, "%s", e.Message().c_str());
      }
  }
}

uint64_t SettingOr(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}

uint64_t Seed() {
  static const uint64_t seed = SettingOr(
      "TESSEL_STRESS_SEED",
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) % 1000000007u);
  return seed;
}

// --- Reading and writing rows through a cursor ----------------------------------

std::string GetString(TDataCursor& cursor, int32_t field, const uint8_t* buffer) {
  char text[64] = {};
  bool isNull = false;
  cursor.GetField(field, buffer, text, isNull);
  return isNull ? std::string() : std::string(text);
}

int32_t GetInteger(TDataCursor& cursor, int32_t field, const uint8_t* buffer) {
  int32_t value = 0;
  bool isNull = false;
  cursor.GetField(field, buffer, &value, isNull);
  return value;
}

// The row in `buffer`; a memo that cannot be read becomes "<error N>".
// Without `withNotes` the memo is not read (and left empty).
TStressRow ReadStressRow(TDataCursor& cursor, const uint8_t* buffer, bool withNotes = true) {
  TStressRow row{GetString(cursor, S_CODE, buffer), GetString(cursor, S_NAME, buffer),
                 GetInteger(cursor, S_VALUE, buffer), GetInteger(cursor, S_OWNER, buffer),
                 GetInteger(cursor, S_VERSION, buffer), {}};
  if (!withNotes) return row;
  std::vector<uint8_t> copy(buffer, buffer + cursor.GetRecordBufferSize());
  int32_t handle = 0;
  const uint16_t code = cursor.OpenBlob(S_NOTES, copy.data(), false, handle);
  if (code != 0) return row.Notes = "<error " + std::to_string(code) + ">", row;
  int32_t size = 0;
  uint16_t read = cursor.GetBlobSize(S_NOTES, copy.data(), false, size);
  row.Notes.resize(static_cast<size_t>(std::max(size, 0)));
  int32_t got = 0;
  if (read == 0 && size > 0) {
    read = cursor.GetBlob(S_NOTES, copy.data(), false, got, size, row.Notes.data(), 0);
  }
  (void)cursor.FreeBlob(S_NOTES, copy.data(), false);
  if (read != 0 || got != size) row.Notes = "<error " + std::to_string(read) + ">";
  return row;
}

// Stores the row's values into `buffer`, the memo through an open blob.
void PutStressRow(TDataCursor& cursor, uint8_t* buffer, const TStressRow& row) {
  cursor.PutField(S_CODE, buffer, row.Code.c_str());
  cursor.PutField(S_NAME, buffer, row.Name.c_str());
  cursor.PutField(S_VALUE, buffer, &row.Value);
  cursor.PutField(S_OWNER, buffer, &row.Owner);
  cursor.PutField(S_VERSION, buffer, &row.Version);
  int32_t handle = 0;
  if (cursor.OpenBlob(S_NOTES, buffer, false, handle, bmReadWrite) != 0 ||
      cursor.TruncateBlob(S_NOTES, buffer, false, 0) != 0 ||
      (!row.Notes.empty() &&
       cursor.PutBlob(S_NOTES, buffer, false, static_cast<int32_t>(row.Notes.size()),
                      row.Notes.data(), 0) != 0) ||
      cursor.FreeBlob(S_NOTES, buffer, false) != 0) {
    throw std::runtime_error("blob write of " + row.Code + " failed");
  }
}

TOp MakeOp(TOpKind kind, const TStressRow& row) {
  TOp op{};
  op.Kind = kind;
  op.Version = row.Version;
  op.Value = row.Value;
  op.Owner = row.Owner;
  std::snprintf(op.Code, sizeof op.Code, "%s", row.Code.c_str());
  std::snprintf(op.Name, sizeof op.Name, "%s", row.Name.c_str());
  return op;
}

std::string RandomName(std::mt19937_64& random) {
  static const char* const names[] = {"north", "south", "east", "west", "centre", "harbour"};
  return std::string(names[random() % 6]) + std::to_string(random() % 50);
}

// One writer: a session of its own on the table, and the log it keeps.
class TWriter {
 public:
  // Writer `id` names the rows it appends ("w<id>-<n>") and marks them as
  // owned by `owner`.
  TWriter(const std::string& directory, int32_t id, int32_t owner, TWriterLog& log,
          uint64_t seed, TLockProtocol protocol, TDurability durability = duNormal)
      : session_(false), id_(id), owner_(owner), log_(log), random_(seed) {
    session_.SetDurability(durability);
    session_.SetLockRetries(3);
    session_.SetLockWait(2);
    session_.SetLockProtocol(protocol);
    db_ = session_.OpenDataDirectory("db", directory);
    cursor_ = std::make_unique<TDataCursor>(*db_);
    cursor_->SetTableName("T");
    cursor_->OpenCursor();
    buffer_.resize(cursor_->GetRecordBufferSize());
  }
  ~TWriter() {
    try {
      if (db_->TransactionInProgress()) db_->RollbackTransaction();
    } catch (...) {
    }
  }

  int32_t Id() const { return id_; }
  std::mt19937_64& Random() { return random_; }
  TDataCursor& Cursor() { return *cursor_; }
  // The record buffer of the writer's edits; a pick leaves the row it
  // chose here, as read.
  std::vector<uint8_t>& Buffer() { return buffer_; }

  // A new row of this writer.
  TStressRow NewRow() {
    TStressRow row;
    row.Code = "w" + std::to_string(id_) + "-" + std::to_string(++appended_);
    row.Name = RandomName(random_);
    row.Value = static_cast<int32_t>(random_() % 1000);
    row.Owner = owner_;
    row.Notes = NotesOf(row.Code, 0);
    return row;
  }

  // Runs one unit of work: a transaction of 1 to 20 operations (a fifth
  // of them rolled back) with probability `transactions`, else one
  // operation in autocommit. An operation appends with `appendShare`
  // percent, modifies with `modifyShare`, else deletes; `pick` chooses the
  // row of a modify or delete, leaving it in Buffer as read (false: none
  // to change, the operation becomes an append). Afterwards the log's
  // Pending holds the operations the unit committed.
  template <typename TPick>
  void RunUnit(double transactions, uint32_t appendShare, uint32_t modifyShare, TPick pick) {
    appendShare_ = appendShare;
    modifyShare_ = modifyShare;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const bool inTransaction = unit(random_) < transactions;
    const int32_t count = inTransaction ? 1 + static_cast<int32_t>(random_() % MAX_UNIT_OPS) : 1;
    log_.PendingUnit = log_.Units.load();
    log_.PendingCount = 0;
    log_.PendingInTransaction = inTransaction;
    log_.Phase.store(phWorking);
    try {
      if (inTransaction) {
        ++log_.Transactions;
        db_->StartTransaction();
      }
      for (int32_t i = 0; i < count; ++i) RunOperation(inTransaction, pick);
      if (inTransaction) {
        if (random_() % 5 == 0) {
          db_->RollbackTransaction();
          ++log_.Rollbacks;
          log_.PendingCount = 0;
        } else {
          log_.Phase.store(phCommitting);
          try {
            db_->CommitTransaction();
          } catch (const ETesselEngineError& e) {
            // What a failed commit wrote is unknown: a fault here.
            ++log_.OtherFailures;
            log_.FirstOtherError = e.ErrorCode;
            std::snprintf(log_.FirstOtherText, sizeof log_.FirstOtherText, "commit: %s",
                          e.Message().c_str());
            log_.PendingCount = 0;
          }
          ++log_.Commits;
        }
      }
    } catch (const ETesselEngineError& e) {
      // StartTransaction or CommitTransaction failed: the first leaves no
      // transaction; a failed commit has ended it and what it wrote is
      // unknown, which counts as a fault unless it is a lock error raised
      // before anything was written.
      CountFailure(log_, e);
      log_.PendingCount = 0;
      if (db_->TransactionInProgress()) db_->RollbackTransaction();
    }
    Complete();
  }

 private:
  template <typename TPick>
  void RunOperation(bool inTransaction, TPick pick) {
    const uint32_t choice = static_cast<uint32_t>(random_() % 100);
    TStressRow target;
    TOpKind kind = okAppend;
    if (choice >= appendShare_ && pick(*this, target)) {
      kind = choice < appendShare_ + modifyShare_ ? okModify : okDelete;
    }
    if (kind == okAppend) target = NewRow();
    // An autocommit operation is described before it runs, so that a kill
    // in the middle leaves it as the unit that may or may not be there.
    TOp op{};
    try {
      if (kind == okAppend) {
        op = MakeOp(okAppend, target);
        if (!inTransaction) Describe(op);
        cursor_->InitRecord(buffer_.data());
        PutStressRow(*cursor_, buffer_.data(), target);
        cursor_->AppendRecord(buffer_.data());
      } else {
        // `target` is the row as read into buffer_; the fetch for editing
        // compares it with the record (8708) and, pessimistically, locks it.
        if (cursor_->GetCurrentRecord(buffer_.data(), true) != 0) return;
        if (kind == okModify) {
          TStressRow changed = target;
          changed.Version = target.Version + 1;
          changed.Name = RandomName(random_);
          changed.Value = static_cast<int32_t>(random_() % 1000);
          changed.Notes = NotesOf(changed.Code, changed.Version);
          op = MakeOp(okModify, changed);
          if (!inTransaction) Describe(op);
          PutStressRow(*cursor_, buffer_.data(), changed);
          cursor_->ModifyRecord(buffer_.data());
        } else {
          op = MakeOp(okDelete, target);
          if (!inTransaction) Describe(op);
          cursor_->DeleteRecord(buffer_.data());
        }
      }
      if (inTransaction) Describe(op);
    } catch (const ETesselEngineError& e) {
      CountFailure(log_, e);
      if (!inTransaction) log_.PendingCount = 0;
      cursor_->CancelRecord();
    }
  }

  void Describe(const TOp& op) {
    if (log_.PendingCount < MAX_UNIT_OPS) log_.Pending[log_.PendingCount++] = op;
  }

  // The unit returned: its operations join Done, then it is counted.
  void Complete() {
    int32_t done = log_.DoneCount.load();
    for (int32_t i = 0; i < log_.PendingCount && done < MAX_DONE_OPS; ++i) {
      log_.Done[done++] = log_.Pending[i];
    }
    log_.DoneCount.store(done);
    log_.Units.store(log_.PendingUnit + 1);
    log_.Phase.store(phIdle);
  }

  TDataSession session_;
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> buffer_;
  int32_t id_;
  int32_t owner_;
  int32_t appended_ = 0;
  TWriterLog& log_;
  std::mt19937_64 random_;
  uint32_t appendShare_ = 45;
  uint32_t modifyShare_ = 35;
};

// --- The test's view of the table ---------------------------------------------------

class MultiProcessTest : public TTableTest {
 protected:
  void MakeTable(const std::string& name = "T") {
    TDataTable& table = Create(name, StressDefinition());
    SetTextIndexFields(table, {S_NAME, S_NOTES});
    Close(&table);
  }

  // Every row of the table in physical order, read from the data file
  // without any index. A code seen twice is a failure.
  static std::map<std::string, TStressRow> PhysicalRows(TDataCursor& cursor) {
    std::map<std::string, TStressRow> rows;
    cursor.SetIndexPos(PHYSICAL_ORDER_POS);
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TStressRow row = ReadStressRow(cursor, buffer.data());
      const std::string code = row.Code;
      EXPECT_TRUE(rows.emplace(code, std::move(row)).second) << "row " << code << " twice";
    }
    return rows;
  }

  // What the indexes disagree on with the records: each index must hold
  // exactly the codes of `rows`, in its order, and the tree checker must
  // find nothing. Empty when they agree.
  static std::vector<std::string> IndexProblems(TDataCursor& cursor,
                                                const std::map<std::string, TStressRow>& rows) {
    std::vector<std::string> problems;
    for (const std::string& name : kIndexNames) {
      try {
        cursor.SetIndexName(name);
        std::vector<std::string> codes;
        std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.SetToBegin();
        TStressRow previous;
        while (cursor.GetNextRecord(buffer.data()) == 0 && codes.size() <= rows.size()) {
          const TStressRow row = ReadStressRow(cursor, buffer.data(), false);
          const bool ordered =
              codes.empty() || (name.empty()   ? previous.Code < row.Code
                                : name == "ByValue" ? previous.Value <= row.Value
                                : name == "ByOwner"
                                    ? std::pair(previous.Owner, previous.Version) <=
                                          std::pair(row.Owner, row.Version)
                                    : true);
          if (!ordered) problems.push_back("index '" + name + "' out of order at " + row.Code);
          codes.push_back(row.Code);
          previous = row;
        }
        std::sort(codes.begin(), codes.end());
        std::vector<std::string> expected;
        for (const auto& [code, row] : rows) expected.push_back(code);
        if (codes != expected) {
          problems.push_back("index '" + name + "' holds " + std::to_string(codes.size()) +
                             " rows, the records " + std::to_string(expected.size()));
        }
      } catch (const ETesselEngineError& e) {
        problems.push_back("index '" + name + "': " + e.Message());
      }
    }
    // Full text: every record has the entries of its words, and the index
    // holds no others; the internal record index has the record's status
    // and identifier, and one key per physical record.
    cursor.SetIndexPos(PHYSICAL_ORDER_POS);
    try {
      std::vector<std::pair<std::vector<uint8_t>, TStressRow>> records;
      std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) {
        TStressRow row = ReadStressRow(cursor, buffer.data(), false);
        const auto read = rows.find(row.Code);
        if (read != rows.end()) row.Notes = read->second.Notes;
        records.emplace_back(buffer, std::move(row));
      }
      TTextIndex& text = cursor.TextIndex();
      std::map<std::string, bool> stopWords;
      int64_t entries = 0;
      TOwnReadLock lock(cursor.Table());
      TIndexFile& index = cursor.Table().IndexFile();
      for (const auto& [record, row] : records) {
        for (const TTextIndexField& field : text.TextFields()) {
          const std::string& words = field.Field.FieldNumber == S_NAME ? row.Name : row.Notes;
          TTextWordList list;
          text.CreateWordsList(words.c_str(), static_cast<int32_t>(words.size()), false, list);
          for (const std::string& word : list.Words()) {
            auto stop = stopWords.find(word);
            if (stop == stopWords.end()) {
              int found = 0;
              stop = stopWords.emplace(word, text.GetTextStopWords().Find(word, found)).first;
            }
            entries += !stop->second;
          }
          if (!text.VerifyTextKeyValues(field.KeyFieldNumber, words.c_str(),
                                        static_cast<int32_t>(LoadLe32(record.data() + 1)),
                                        GetRecordID(record.data()),
                                        static_cast<int32_t>(words.size()))) {
            problems.push_back("full-text entries missing for " + row.Code);
          }
        }
        uint8_t key[SYS_DELETED_KEY_SIZE];
        TIndexFile::GetDeletedKeyValues(record.data(), key);
        bool found = false;
        if (!index.SearchKey(nullptr, SYS_DELETED_INDEX_SLOT, key, found) || !found) {
          problems.push_back("no internal key for " + row.Code);
        }
      }
      int32_t count = 0;
      if (!index.GetKeyCount(nullptr, SYS_TEXT_INDEX_SLOT, count) || count != entries) {
        problems.push_back("full-text index holds " + std::to_string(count) +
                           " entries, the records " + std::to_string(entries));
      }
      int32_t internal = 0;
      if (!index.GetKeyCount(nullptr, SYS_DELETED_INDEX_SLOT, internal) ||
          internal != cursor.Table().GetPhysicalRecordsUsed()) {
        problems.push_back("internal record index holds " + std::to_string(internal) +
                           " keys, the data file " +
                           std::to_string(cursor.Table().GetPhysicalRecordsUsed()) + " records");
      }
    } catch (const ETesselEngineError& e) {
      problems.push_back("full text: " + e.Message());
    }
    try {
      TOwnReadLock lock(cursor.Table());
      for (const std::string& problem : CheckIndexFile(cursor.Table().IndexFile()).Problems) {
        problems.push_back(problem);
      }
    } catch (const ETesselEngineError& e) {
      problems.push_back(std::string("tree checker: ") + e.Message());
    }
    return problems;
  }

  // Whether nobody holds any lock region of table `name`: one attempt at
  // each region that covers the others (the data file's write byte, its
  // table region over every record byte and its semaphores; the write
  // regions of the index and blob files, over every read slot), through
  // handles of this process that hold nothing else. Returns the regions
  // that could not be taken.
  std::vector<std::string> HeldRegions(const std::string& name = "T") const {
    struct TRegion {
      const char* extension;
      const char* what;
      int64_t offset;
      int64_t length;
    };
    const TRegion regions[] = {
        {".DAT", "data write byte", DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH},
        {".DAT", "table region", TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH},
        {".DAT", "semaphores", SemaphoreLockOffset(SEMAPHORE_LAST), SEMAPHORE_LAST},
        {".IDX", "index write region", FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH},
        {".BLB", "blob write region", FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH},
        {".JNL", "journal liveness region", JOURNAL_LIVE_OFFSET, JOURNAL_LIVE_LENGTH},
    };
    std::vector<std::string> held;
    for (const TRegion& region : regions) {
      const std::string path = dir_.File(name + region.extension);
      // Writers without a journal leave none.
      if (std::string(region.extension) == ".JNL" && !os::OSFileExists(path)) continue;
      const os::TOSHandle handle =
          os::CurrentOS().FileOpen(path, os::OS_ACCESS_READWRITE | os::OS_SHARE_DENYNONE, false);
      if (handle == os::OS_INVALID_HANDLE) {
        held.push_back(std::string(region.extension) + " does not open");
        continue;
      }
      if (os::CurrentOS().FileLock(handle, region.offset, region.length)) {
        (void)os::CurrentOS().FileUnlock(handle, region.offset, region.length);
      } else {
        held.push_back(region.what);
      }
      (void)os::CurrentOS().FileClose(handle);
    }
    return held;
  }

  // Builds table `name` afresh from `rows`: the repair of index damage.
  void RebuildTable(const std::map<std::string, TStressRow>& rows, const std::string& name = "T") {
    const std::string fresh = name + "NEW";
    MakeTable(fresh);
    {
      // Exclusive: nothing is written before the cursor closes.
      auto cursor = std::make_unique<TDataCursor>(*db_);
      cursor->SetTableName(fresh);
      cursor->SetExclusive(true);
      cursor->OpenCursor();
      std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
      for (const auto& [code, row] : rows) {
        cursor->InitRecord(buffer.data());
        PutStressRow(*cursor, buffer.data(), row);
        cursor->AppendRecord(buffer.data(), false);
      }
    }
    ASSERT_EQ(db_->DeleteDataTable(name, false), 0);
    ASSERT_EQ(db_->RenameDataTable(fresh, false, name), 0);
  }

  std::unique_ptr<TDataCursor> OpenStressCursor(TDataDirectory& db, const std::string& name = "T") {
    auto cursor = std::make_unique<TDataCursor>(db);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }
};

// The replay of every writer's committed operations. Any writer may modify
// or delete any row, but only the row as it read it (the fetch for editing
// refuses a changed record), so the modifies of one row form one chain of
// versions 0, 1, 2, ...: two modifies from the same version are a lost
// update, a gap is a phantom change.
std::map<std::string, TStressRow> Replay(TSharedLogs& logs, std::vector<std::string>& faults) {
  struct THistory {
    int appends = 0;
    std::map<int32_t, TOp> modifies;  // by the version they made
    std::vector<int32_t> deletes;     // versions deleted
    TOp append{};
  };
  std::map<std::string, THistory> histories;
  for (size_t w = 0; w < logs.size(); ++w) {
    const TWriterLog& log = logs[w];
    for (int32_t i = 0; i < log.DoneCount.load(); ++i) {
      const TOp& op = log.Done[i];
      THistory& history = histories[op.Code];
      if (op.Kind == okAppend) {
        ++history.appends;
        history.append = op;
      } else if (op.Kind == okModify) {
        if (!history.modifies.emplace(op.Version, op).second) {
          faults.push_back(std::string("two modifies of ") + op.Code + " to version " +
                           std::to_string(op.Version));
        }
      } else {
        history.deletes.push_back(op.Version);
      }
    }
  }
  std::map<std::string, TStressRow> rows;
  for (auto& [code, history] : histories) {
    if (history.appends != 1) {
      faults.push_back(code + " appended " + std::to_string(history.appends) + " times");
      continue;
    }
    TOp last = history.append;
    for (const auto& [version, op] : history.modifies) {
      if (version != last.Version + 1) {
        faults.push_back(code + " modified to version " + std::to_string(version) +
                         " after version " + std::to_string(last.Version));
      }
      last = op;
    }
    if (history.deletes.size() > 1) faults.push_back(code + " deleted twice");
    if (history.deletes.size() == 1 && history.deletes[0] != last.Version) {
      faults.push_back(code + " deleted at version " + std::to_string(history.deletes[0]) +
                       ", last version " + std::to_string(last.Version));
    }
    if (history.deletes.empty()) rows.emplace(code, RowOf(last));
  }
  return rows;
}

void PrintStatistics(const char* what, TSharedLogs& logs) {
  int64_t ops = 0, transactions = 0, commits = 0, rollbacks = 0, others = 0;
  int64_t failures[4] = {};
  int32_t fewest = MAX_DONE_OPS;
  for (size_t w = 0; w < logs.size(); ++w) {
    const TWriterLog& log = logs[w];
    ops += log.DoneCount.load();
    fewest = std::min(fewest, log.DoneCount.load());
    transactions += log.Transactions;
    commits += log.Commits;
    rollbacks += log.Rollbacks;
    others += log.OtherFailures;
    for (int i = 0; i < 4; ++i) failures[i] += log.LockFailures[i];
  }
  std::printf(
      "%s: %lld operations committed (fewest by one writer %d), %lld transactions (%lld "
      "committed, %lld rolled back); lock failures: %lld of 8708, %lld of 10241/10242, %lld of "
      "10249, %lld of 10258; other failures %lld\n",
      what, static_cast<long long>(ops), fewest, static_cast<long long>(transactions),
      static_cast<long long>(commits), static_cast<long long>(rollbacks),
      static_cast<long long>(failures[0]), static_cast<long long>(failures[1]),
      static_cast<long long>(failures[2]), static_cast<long long>(failures[3]),
      static_cast<long long>(others));
}

// Every failed operation raised a lock error; with `allowIndexDamage` a
// writer may also have met a damaged index (8965, its first other error,
// after which it stopped). Returns whether any writer did.
bool ExpectOnlyLockFailures(TSharedLogs& logs, bool allowIndexDamage = false) {
  bool damage = false;
  for (size_t w = 0; w < logs.size(); ++w) {
    if (allowIndexDamage && logs[w].FirstOtherError == TESSEL_INDEXCORRUPT) {
      damage = true;
      continue;
    }
    EXPECT_EQ(logs[w].OtherFailures, 0)
        << "writer " << w << ": " << logs[w].FirstOtherError << " " << logs[w].FirstOtherText;
  }
  return damage;
}

// Forks `processes` processes of `sessions` threads each; thread s of
// process p runs `body` for writer slot p * sessions + s. An engine error
// that escapes the body counts in that writer's log (a lock error as a
// failed operation), any other exception as a fault.
std::vector<pid_t> ForkWriters(int processes, int sessions, TSharedLogs& logs,
                               const std::function<void(int32_t slot, TWriterLog& log)>& body) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(Fork([&, p] {
      std::vector<std::thread> threads;
      for (int s = 0; s < sessions; ++s) {
        threads.emplace_back([&, p, s] {
          const int32_t slot = p * sessions + s;
          TWriterLog& log = logs[static_cast<size_t>(slot)];
          try {
            body(slot, log);
          } catch (const ETesselEngineError& e) {
            CountFailure(log, e);
          } catch (const std::exception& e) {
            ++log.OtherFailures;
            std::snprintf(log.FirstOtherText, sizeof log.FirstOtherText, "%s", e.what());
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      return 0;
    }));
  }
  return children;
}

// Picks a random record of the table in physical order as the row to
// change; false on an empty table.
bool PickAnyRow(TWriter& writer, TStressRow& row) {
  TDataCursor& cursor = writer.Cursor();
  cursor.SetIndexPos(PHYSICAL_ORDER_POS);
  const int32_t used = cursor.GetPhysicalRecordsUsed();
  if (used == 0) return false;
  cursor.GotoPhysicalRecordNumber(1 + static_cast<int32_t>(writer.Random()() % used));
  std::vector<uint8_t>& buffer = writer.Buffer();
  if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return false;
  row = ReadStressRow(cursor, buffer.data());
  return true;
}

TEST_F(MultiProcessTest, ConcurrentWritersLeaveExactlyTheReplayOfTheirLogs) {
  constexpr int kProcesses = 8;
  constexpr int kSessions = 4;
  const uint64_t seconds = SettingOr("TESSEL_STRESS_SECONDS", 30);
  std::printf("seed %llu (TESSEL_STRESS_SEED), %llu s of writing (TESSEL_STRESS_SECONDS)\n",
              static_cast<unsigned long long>(Seed()), static_cast<unsigned long long>(seconds));
  MakeTable();
  TSharedLogs logs(kProcesses * kSessions);
  const std::string directory = dir_.Path();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  const std::vector<pid_t> children =
      ForkWriters(kProcesses, kSessions, logs, [&](int32_t id, TWriterLog& log) {
        // Half the sessions edit optimistically.
        TWriter writer(directory, id, id, log, Seed() * 1000 + static_cast<uint64_t>(id),
                       id % 2 == 0 ? lpPessimistic : lpOptimistic);
        while (std::chrono::steady_clock::now() < deadline) {
          writer.RunUnit(0.3, 45, 35, PickAnyRow);
        }
      });
  for (const pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  const auto late = std::chrono::steady_clock::now() - deadline;
  std::printf("the last writer ended %lld ms after the deadline\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(late).count()));
  PrintStatistics("writers", logs);
  ExpectOnlyLockFailures(logs);

  std::vector<std::string> faults;
  const std::map<std::string, TStressRow> expected = Replay(logs, faults);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  auto cursor = OpenStressCursor(*db_);
  const std::map<std::string, TStressRow> actual = PhysicalRows(*cursor);
  for (const auto& [code, row] : expected) {
    const auto found = actual.find(code);
    if (found == actual.end()) {
      ADD_FAILURE() << "lost row " << row;
    } else {
      EXPECT_EQ(found->second, row) << "row " << code;
    }
  }
  for (const auto& [code, row] : actual) {
    if (expected.count(code) == 0) ADD_FAILURE() << "phantom row " << row;
  }
  std::printf("%zu rows at the end\n", actual.size());
  EXPECT_EQ(cursor->GetActualRecordCount(), static_cast<int32_t>(expected.size()));
  for (const std::string& problem : IndexProblems(*cursor, actual)) ADD_FAILURE() << problem;
}


// What a unit in flight when its writer died did to the rows it touches:
// every row is as before the unit, or as after it; anything else is torn.
enum TUnitOutcome { uoNone, uoAll, uoPartial, uoTorn };

// `before` holds the rows before the unit; the rows after it follow from
// its operations. `actual` is the table.
TUnitOutcome UnitOutcome(const std::map<std::string, TStressRow>& before, const TOp* ops,
                         int32_t count, const std::map<std::string, TStressRow>& actual,
                         std::vector<std::string>& torn) {
  std::map<std::string, TStressRow> after;
  std::set<std::string> codes;
  for (int32_t i = 0; i < count; ++i) codes.insert(ops[i].Code);
  for (const std::string& code : codes) {
    if (before.count(code) != 0) after[code] = before.at(code);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (ops[i].Kind == okDelete) {
      after.erase(ops[i].Code);
    } else {
      after[ops[i].Code] = RowOf(ops[i]);
    }
  }
  auto same = [&](const std::map<std::string, TStressRow>& rows, const std::string& code) {
    const auto a = actual.find(code);
    const auto r = rows.find(code);
    if (a == actual.end() || r == rows.end()) return a == actual.end() && r == rows.end();
    return a->second == r->second;
  };
  int32_t asBefore = 0, asAfter = 0;
  for (const std::string& code : codes) {
    const bool isBefore = same(before, code);
    const bool isAfter = same(after, code);
    if (!isBefore && !isAfter) {
      torn.push_back(code);
      continue;
    }
    // A row the unit left as it was counts for both.
    asBefore += isBefore;
    asAfter += isAfter;
  }
  const int32_t n = static_cast<int32_t>(codes.size());
  if (!torn.empty()) return uoTorn;
  if (asBefore == n) return uoNone;  // also a unit of no operation yet
  if (asAfter == n) return uoAll;
  return uoPartial;
}

void ApplyOp(std::map<std::string, TStressRow>& rows, const TOp& op) {
  if (op.Kind == okDelete) {
    rows.erase(op.Code);
  } else {
    rows[op.Code] = RowOf(op);
  }
}

// With the commit journal (every level but off) each kill must leave the
// unit in flight whole or absent and the indexes sound. The 500 kills of a
// CI run take about 20 s: fewer would leave too few kills inside commits
// (about one in six lands in one) to show that none is left in part.
TEST_F(MultiProcessTest, KilledWritersLeaveNoLockAndLoseNothingThatReturned) {
  constexpr int kProcesses = 2;
  constexpr int kSessions = 2;
  constexpr int kWriters = kProcesses * kSessions;
  const uint64_t kills = SettingOr("TESSEL_STRESS_KILLS", 500);
  const auto durability =
      static_cast<TDurability>(std::min<uint64_t>(SettingOr("TESSEL_STRESS_DURABILITY", 1), 2));
  // With the commit journal a kill leaves every unit whole or absent and
  // the indexes sound; without it only what returned is promised.
  const bool atomic = durability != duOff;
  std::printf("seed %llu (TESSEL_STRESS_SEED), %llu kills (TESSEL_STRESS_KILLS), durability %d "
              "(TESSEL_STRESS_DURABILITY)\n",
              static_cast<unsigned long long>(Seed()), static_cast<unsigned long long>(kills),
              static_cast<int>(durability));
  MakeTable();
  std::mt19937_64 random(Seed() + 1);
  TSharedLogs logs(kWriters);
  const std::string directory = dir_.Path();
  // The rows every writer that returned left, by code; writer slot s owns
  // the rows whose Owner is s and alone modifies and deletes them.
  std::map<std::string, TStressRow> model;
  struct TCounts {
    int kills = 0;
    int idle = 0;          // writers between units
    int inOperation = 0;   // inside an autocommit operation
    int inTransaction = 0; // inside a transaction, before its commit
    int inCommit = 0;      // inside CommitTransaction
    int commitAll = 0, commitNone = 0, commitPartial = 0;
    int commitTorn = 0;  // partial commits that left a record without its memo
    int tornRows = 0;
    int operationApplied = 0;
    int operationTorn = 0;  // a record without its memo
    int indexDamage = 0;
    int unopenable = 0;  // rounds after which no cursor could open
    int writerDamage = 0;  // rounds in which a writer met a damaged index
  } counts;
  std::string firstIndexProblem;

  for (int round = 1; counts.kills < static_cast<int>(kills); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int w = 0; w < kWriters; ++w) logs.Clear(static_cast<size_t>(w));
    const std::vector<pid_t> children =
        ForkWriters(kProcesses, kSessions, logs, [&](int32_t slot, TWriterLog& log) {
          std::vector<std::string> codes;
          for (const auto& [code, row] : model) {
            if (row.Owner == slot) codes.push_back(code);
          }
          auto pickOwn = [&codes](TWriter& writer, TStressRow& row) {
            if (codes.empty()) return false;
            const std::string code = codes[writer.Random()() % codes.size()];
            TDataCursor& cursor = writer.Cursor();
            cursor.SetIndexName("");
            std::vector<uint8_t>& buffer = writer.Buffer();
            std::fill(buffer.begin(), buffer.end(), 0);
            cursor.PutField(S_CODE, buffer.data(), code.c_str());
            if (!cursor.Find(false, buffer.data(), 0, false, 0, nullptr)) return false;
            if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return false;
            row = ReadStressRow(cursor, buffer.data());
            return row.Code == code;
          };
          const int32_t id = round * kWriters + slot;
          TWriter writer(directory, id, slot, log, Seed() * 1000 + static_cast<uint64_t>(id),
                         slot % 2 == 0 ? lpPessimistic : lpOptimistic, durability);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (std::chrono::steady_clock::now() < deadline && log.OtherFailures == 0) {
            writer.RunUnit(0.5, 30, 30, pickOwn);
            for (int32_t i = 0; i < log.PendingCount; ++i) {
              const TOp& op = log.Pending[i];
              if (op.Kind == okAppend) codes.push_back(op.Code);
              if (op.Kind == okDelete) std::erase(codes, std::string(op.Code));
            }
          }
        });
    // Both processes die at once: in odd rounds at a random moment, in
    // even ones a random moment (up to 0.3 ms) after a writer began a
    // commit, so that enough kills land inside commits.
    if (round % 2 == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
    } else {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      auto committing = [&] {
        for (int w = 0; w < kWriters; ++w) {
          if (logs[static_cast<size_t>(w)].Phase.load() == phCommitting) return true;
        }
        return false;
      };
      while (!committing() && std::chrono::steady_clock::now() < give_up) {
      }
      const auto moment =
          std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
      while (std::chrono::steady_clock::now() < moment) {
      }
    }
    // Every process is stopped before any dies: a process still running
    // when another is killed could otherwise take the locks the dead one
    // held and go on over what it left half written.
    std::vector<pid_t> stopped;
    for (const pid_t child : children) ::kill(child, SIGSTOP);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
      if (WIFSTOPPED(status)) stopped.push_back(child);
    }
    for (const pid_t child : stopped) ::kill(child, SIGKILL);
    for (const pid_t child : stopped) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++counts.kills;
    }

    // No lock outlives its process: with every writer gone, this process
    // takes each region at the first attempt.
    for (const std::string& region : HeldRegions()) ADD_FAILURE() << "stale lock: " << region;

    // The rows as the data file holds them.
    std::map<std::string, TStressRow> actual;
    std::vector<std::string> indexProblems;
    try {
      auto cursor = OpenStressCursor(*db_);
      actual = PhysicalRows(*cursor);
      indexProblems = IndexProblems(*cursor, actual);
    } catch (const ETesselEngineError& e) {
      // A cursor opens in primary-index order: an index damaged badly
      // enough keeps it from opening at all. Counted; the table is made
      // afresh from what returned (the units in flight are dropped).
      if (e.ErrorCode != TESSEL_INDEXCORRUPT || atomic) {
        ADD_FAILURE() << "the records cannot be read: " << e.Message();
        break;
      }
      ++counts.unopenable;
      ++counts.indexDamage;
      counts.writerDamage += ExpectOnlyLockFailures(logs, true);
      for (int w = 0; w < kWriters; ++w) {
        const TWriterLog& log = logs[static_cast<size_t>(w)];
        for (int32_t i = 0; i < log.DoneCount.load(); ++i) ApplyOp(model, log.Done[i]);
        if (log.Phase.load() != phIdle && log.PendingUnit == log.Units.load()) {
          for (int32_t i = 0; i < log.PendingCount; ++i) model.erase(log.Pending[i].Code);
        }
      }
      RebuildTable(model);
      continue;
    }
    // Rarely a writer meets index damage that the checks after the kill
    // before did not find; it stops, and the table is rebuilt after the
    // round. Counted.
    const bool writerDamage = ExpectOnlyLockFailures(logs, !atomic);
    counts.writerDamage += writerDamage;

    // Everything that returned is there; the unit each writer was in when
    // it died is there whole, not at all or (a commit only) in part.
    std::set<std::string> uncertain;
    std::set<std::string> dropped;
    bool diedWriting = writerDamage;  // a writer died inside a unit of work
    for (int w = 0; w < kWriters; ++w) {
      const TWriterLog& log = logs[static_cast<size_t>(w)];
      for (int32_t i = 0; i < log.DoneCount.load(); ++i) ApplyOp(model, log.Done[i]);
      const int32_t phase = log.Phase.load();
      if (phase == phIdle || log.PendingUnit != log.Units.load()) {
        ++counts.idle;
        continue;
      }
      std::vector<std::string> torn;
      const TUnitOutcome outcome = UnitOutcome(model, log.Pending, log.PendingCount, actual, torn);
      diedWriting = true;
      if (phase == phCommitting) {
        // A commit writes records, pages and blocks one after another: a
        // kill in the middle leaves part of the transaction, possibly a
        // record whose memo chain never reached the file. Counted; the
        // torn rows are dropped and the table rebuilt.
        ++counts.inCommit;
        counts.commitAll += outcome == uoAll;
        counts.commitNone += outcome == uoNone;
        counts.commitPartial += outcome == uoPartial || outcome == uoTorn;
        counts.commitTorn += outcome == uoTorn;
        counts.tornRows += static_cast<int>(torn.size());
        dropped.insert(torn.begin(), torn.end());
        if (atomic) {
          EXPECT_TRUE(outcome == uoAll || outcome == uoNone)
              << "writer " << w << ": a commit left in part";
        }
      } else if (log.PendingInTransaction) {
        ++counts.inTransaction;
        EXPECT_EQ(outcome, uoNone) << "writer " << w << ": a transaction reached the table "
                                   << "before its commit";
      } else {
        // One record change is written the same way (records, then pages,
        // then blocks), so it can be torn as well.
        ++counts.inOperation;
        counts.operationApplied += outcome == uoAll;
        counts.operationTorn += outcome == uoTorn;
        dropped.insert(torn.begin(), torn.end());
        if (atomic) {
          EXPECT_NE(outcome, uoTorn) << "writer " << w << ": a torn record change";
        }
      }
      for (int32_t i = 0; i < log.PendingCount; ++i) uncertain.insert(log.Pending[i].Code);
    }
    for (const std::string& code : uncertain) {
      model.erase(code);
      if (actual.count(code) != 0 && dropped.count(code) == 0) model[code] = actual[code];
    }
    for (const std::string& code : dropped) actual.erase(code);
    bool rowsMatch = true;
    for (const auto& [code, row] : model) {
      const auto found = actual.find(code);
      if (found == actual.end()) {
        ADD_FAILURE() << "lost row " << row;
      } else if (!(found->second == row)) {
        ADD_FAILURE() << "row " << found->second << " should be " << row;
      } else {
        continue;
      }
      rowsMatch = false;
    }
    for (const auto& [code, row] : actual) {
      if (model.count(code) == 0) ADD_FAILURE() << "phantom row " << row, rowsMatch = false;
    }
    if (!rowsMatch || HasFailure()) break;

    // Damage of the indexes only: a rebuild from the records mends it.
    // After every kill inside a unit of work the table is rebuilt, so that
    // each kill is judged on a sound table (damage the checks above cannot see,
    // such as a free chain of the blob file, would otherwise spread).
    if (atomic) {
      // Rolled back or complete: nothing for a rebuild to mend.
      for (const std::string& problem : indexProblems) ADD_FAILURE() << problem;
      if (HasFailure()) break;
    } else if (!indexProblems.empty() || !dropped.empty() || diedWriting) {
      counts.indexDamage += !indexProblems.empty();
      if (firstIndexProblem.empty() && !indexProblems.empty()) {
        firstIndexProblem = indexProblems.front();
      }
      RebuildTable(model);
      auto cursor = OpenStressCursor(*db_);
      EXPECT_EQ(PhysicalRows(*cursor), model);
      for (const std::string& problem : IndexProblems(*cursor, model)) {
        ADD_FAILURE() << "after the rebuild: " << problem;
      }
    }
  }
  std::printf(
      "%d kills; writers found idle %d, in an autocommit operation %d (applied %d, torn %d), "
      "in a "
      "transaction before its commit %d, inside its commit %d: wholly applied %d, not at all %d, "
      "partly %d (%d of them with %d records whose memo never reached the file); index damage "
      "after %d rounds (first: %s), %d of them keeping a cursor from opening; writers met "
      "index damage the checks had not found in %d rounds; %zu rows at the end\n",
      counts.kills, counts.idle, counts.inOperation, counts.operationApplied,
      counts.operationTorn, counts.inTransaction, counts.inCommit, counts.commitAll, counts.commitNone,
      counts.commitPartial, counts.commitTorn, counts.tornRows, counts.indexDamage,
      firstIndexProblem.empty() ? "none" : firstIndexProblem.c_str(), counts.unopenable,
      counts.writerDamage, model.size());
}

// A reader that holds the table's read lock over each whole scan sees every
// transaction whole: transaction t appends k = 1 + t % 20 rows marked with
// owner t and value k, and deletes the rows of transaction t - 3, while the
// writer is killed at random moments and a new one carries on. Every scan
// must find exactly k rows of each owner, each with its memo.
TEST_F(MultiProcessTest, AReaderNeverSeesAPartlyAppliedTransaction) {
  MakeTable();
  const std::string directory = dir_.Path();
  struct TShared {
    std::atomic<int32_t> Stop;
    std::atomic<int32_t> Scans;
    std::atomic<int32_t> Partial;
    std::atomic<int32_t> Errors;
    std::atomic<int32_t> Committing;  // the writer is inside CommitTransaction
    char FirstProblem[200];
  };
  void* memory =
      ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) TShared{};
  auto note = [shared](const std::string& problem) {
    if (shared->FirstProblem[0] == 0) {
      std::snprintf(shared->FirstProblem, sizeof shared->FirstProblem, "%s", problem.c_str());
    }
  };
  const pid_t reader = Fork([&] {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    auto cursor = OpenStressCursor(*db);
    cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    while (shared->Stop.load() == 0) {
      try {
        std::map<int32_t, std::pair<int32_t, int32_t>> owners;  // owner -> rows seen, rows due
        cursor->UserReadLockTable();
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) {
          const TStressRow row = ReadStressRow(*cursor, buffer.data());
          auto& [seen, due] = owners[row.Owner];
          ++seen;
          due = row.Value;
          if (row.Notes != NotesOf(row.Code, row.Version)) {
            ++shared->Partial;
            note("torn memo of " + row.Code);
          }
        }
        cursor->UserReadUnlockTable();
        for (const auto& [owner, counts] : owners) {
          if (counts.first != counts.second) {
            ++shared->Partial;
            note("transaction " + std::to_string(owner) + ": " + std::to_string(counts.first) +
                 " of " + std::to_string(counts.second) + " rows");
          }
        }
        ++shared->Scans;
        // Room for the writer, whose commit waits for the read lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } catch (const ETesselEngineError& e) {
        try {
          cursor->UserReadUnlockTable();
        } catch (...) {
        }
        if (e.ErrorCode != TESSEL_LOCKTIMEOUT) {
          ++shared->Errors;
          note(e.Message());
        }
      }
    }
    return 0;
  });
  std::mt19937_64 random(Seed() + 3);
  const int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t writer = Fork([&] {
      TDataSession session(false);
      TDataDirectory* db = session.OpenDataDirectory("db", directory);
      auto cursor = OpenStressCursor(*db);
      cursor->SetIndexPos(PHYSICAL_ORDER_POS);
      std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
      int32_t last = 0;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(buffer.data()) == 0) {
        last = std::max(last, ReadStressRow(*cursor, buffer.data(), false).Owner);
      }
      for (int32_t t = last + 1;; ++t) {
        try {
          db->StartTransaction();
          const int32_t k = 1 + t % 20;
          for (int32_t i = 0; i < k; ++i) {
            const TStressRow row{"t" + std::to_string(t) + "-" + std::to_string(i), "r", k, t, 0,
                                 NotesOf("t" + std::to_string(t) + "-" + std::to_string(i), 0)};
            cursor->InitRecord(buffer.data());
            PutStressRow(*cursor, buffer.data(), row);
            cursor->AppendRecord(buffer.data());
          }
          // One delete per scan: a scan goes on from a deleted record
          // unreliably.
          for (bool deleted = true; deleted;) {
            deleted = false;
            cursor->SetToBegin();
            while (!deleted && cursor->GetNextRecord(buffer.data()) == 0) {
              if (ReadStressRow(*cursor, buffer.data(), false).Owner <= t - 3) {
                cursor->DeleteRecord(buffer.data(), false);
                deleted = true;
              }
            }
          }
          shared->Committing.store(1);
          db->CommitTransaction();
          shared->Committing.store(0);
        } catch (const ETesselEngineError& e) {
          shared->Committing.store(0);
          if (db->TransactionInProgress()) db->RollbackTransaction();
          if (e.ErrorCode != TESSEL_LOCKTIMEOUT && e.ErrorCode != TESSEL_RECLOCKFAILED) return 1;
        }
      }
    });
    // Most kills land a random moment (up to 0.3 ms) after a commit began.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 40));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (shared->Committing.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
    }
    const auto moment = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
    while (std::chrono::steady_clock::now() < moment) {
    }
    ::kill(writer, SIGKILL);
    shared->Committing.store(0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
  }
  shared->Stop.store(1);
  EXPECT_EQ(WaitChild(reader), 0);
  std::printf("%d writers killed, %d scans by the reader, %d partial, %d errors\n", kRounds,
              shared->Scans.load(), shared->Partial.load(), shared->Errors.load());
  EXPECT_GT(shared->Scans.load(), kRounds);
  EXPECT_EQ(shared->Partial.load(), 0) << shared->FirstProblem;
  EXPECT_EQ(shared->Errors.load(), 0) << shared->FirstProblem;
  ::munmap(memory, sizeof(TShared));
}

}  // namespace
}  // namespace tessel::testing
