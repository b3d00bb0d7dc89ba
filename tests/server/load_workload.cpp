/*
 * Runs a random mix of requests against table L and later checks the stored rows against what the
 * writers logged. TWorker sends its requests through TTableAccess, implemented over a local cursor
 * and over a remote one, and keeps a map of the rows it believes stored. Changes are logged as an
 * intention before the request and as K or X after it, so a log that breaks off still shows what
 * was under way. TReplay turns the logs into the rows that must or may exist; Apply() has to see
 * every writer's log before Check() compares them with ReadRows().
 */
#include "tests/server/load_workload.h"

#include <cstring>
#include <random>
#include <sstream>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"

namespace tessel::testing {

namespace {

// v starts at 0, so a field that GetFieldValue leaves unwritten reads as 0, which Block() rejects
// as a key.
int32_t IntField(const uint8_t* record, const TFieldDefinition& field) {
  int32_t v = 0;
  GetFieldValue(record, field, &v);
  return v;
}

void FillRecord(const std::vector<TFieldDefinition>& fields, uint8_t* record, size_t size,
                int32_t key, int32_t value, int32_t writer) {
  // TWorker passes the same buffer for every append; clearing it keeps bytes outside the three
  // fields from carrying over from the previous row.
  std::memset(record, 0, size);
  PutFieldValue(record, fields[0], &key, false, 0, 0);
  PutFieldValue(record, fields[1], &value, false, 0, 0);
  PutFieldValue(record, fields[2], &writer, false, 0, 0);
}

std::string LookupSql(int32_t key) {
  return "SELECT V FROM L WHERE K = " + std::to_string(key);
}

// The first field of every record of a statement's result, local or remote.
template <typename TCursor>
std::vector<int32_t> FirstFields(TCursor* result) {
  std::vector<int32_t> values;
  // A statement that hands back no cursor gives an empty list, the same as a result without
  // records.
  if (result == nullptr) return values;
  std::vector<uint8_t> r(result->GetRecordBufferSize());
  result->SetToBegin();
  while (result->GetNextRecord(r.data()) == 0) values.push_back(IntField(r.data(), result->Fields()[0]));
  return values;
}

// The keys of `count` records read as one block into `buffers`.
std::vector<int32_t> BlockKeys(const std::vector<uint8_t>& buffers, int32_t count,
                               size_t recordSize, const TFieldDefinition& key) {
  // The list has count entries however many records the read delivered. The callers zero their
  // buffers first, so a slot left unfilled comes out as key 0.
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < count; ++i) keys.push_back(IntField(buffers.data() + i * recordSize, key));
  return keys;
}

// Serves requests inside this process. The cursor stays open on L for appends and block reads,
// while each SQL request gets a statement of its own on the same data directory, so both take part
// in the transactions started on db_.
class TLocalAccess : public TTableAccess {
 public:
  explicit TLocalAccess(const std::string& dir)
      : session_(false), db_(session_.OpenDataDirectory("Main", dir)), cursor_(*db_) {
    cursor_.SetTableName(LOAD_TABLE);
    cursor_.OpenCursor();
  }
  const std::vector<TFieldDefinition>& Fields() const override { return cursor_.Fields(); }
  size_t RecordSize() const override { return cursor_.GetRecordBufferSize(); }
  void Append(uint8_t* record) override { cursor_.AppendRecord(record); }
  int32_t Change(const std::string& sql) override {
    TQueryStatement s(*db_);
    s.PrepareStatement(sql);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    return s.RowsAffected;
  }
  std::vector<int32_t> Lookup(int32_t key) override {
    TQueryStatement s(*db_);
    s.PrepareStatement(LookupSql(key));
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    // FirstFields copies the values out while s, which produced the result, is still alive.
    return FirstFields(result);
  }
  std::vector<int32_t> ReadBlock(int32_t count) override {
    std::vector<uint8_t> buffers(static_cast<size_t>(count) * RecordSize());
    cursor_.SetToBegin();
    cursor_.ReadNextRecordBlock(count, buffers.data(), nullptr);
    return BlockKeys(buffers, count, RecordSize(), Fields()[0]);
  }
  void StartTransaction() override { db_->StartTransaction(); }
  void Commit() override { db_->CommitTransaction(); }
  void Rollback() override { db_->RollbackTransaction(); }

 private:
  // The order of these members matters: db_ comes from session_ and cursor_ is built on *db_, so
  // they must be initialized in this order, and the cursor is destroyed before the session.
  TDataSession session_;
  TDataDirectory* db_;
  TDataCursor cursor_;
};

// The counterpart of TLocalAccess over a connection that the caller supplies and keeps. It sends
// the same SQL and decodes records with the same helpers, so the workload sees no difference
// between the two.
class TRemoteAccess : public TTableAccess {
 public:
  explicit TRemoteAccess(TRemoteConnection& connection) : db_(connection, "Main"), cursor_(db_) {
    cursor_.OpenCursor(LOAD_TABLE);
  }
  const std::vector<TFieldDefinition>& Fields() const override { return cursor_.Fields(); }
  size_t RecordSize() const override { return cursor_.GetRecordBufferSize(); }
  void Append(uint8_t* record) override { cursor_.AppendRecord(record); }
  int32_t Change(const std::string& sql) override {
    TRemoteStatement s(db_);
    s.PrepareStatement(sql);
    s.ExecuteStatement();
    return s.RowsAffected;
  }
  std::vector<int32_t> Lookup(int32_t key) override {
    TRemoteStatement s(db_);
    s.PrepareStatement(LookupSql(key));
    s.ExecuteStatement();
    return FirstFields(s.Result());
  }
  std::vector<int32_t> ReadBlock(int32_t count) override {
    std::vector<uint8_t> buffers(static_cast<size_t>(count) * RecordSize());
    cursor_.SetToBegin();
    cursor_.ReadRecordBlock(count, buffers.data());
    return BlockKeys(buffers, count, RecordSize(), Fields()[0]);
  }
  void StartTransaction() override { db_.StartTransaction(); }
  void Commit() override { db_.CommitTransaction(); }
  void Rollback() override { db_.RollbackTransaction(); }

 private:
  // Must stay declared before cursor_, which is constructed from it and destroyed first.
  TRemoteDatabase db_;
  TRemoteCursor cursor_;
};

}  // namespace

// The connection went while a request was on its way.
struct EConnectionLost {};

// One writer: its own rows, their values, and the log.
class TWorker {
 public:
  TWorker(const TWorkloadOptions& options, std::ostream& log, TWorkloadStats& stats)
      : options_(options), log_(log), stats_(stats),
        random_(static_cast<uint32_t>(options.Writer)) {}

  // Can be called again after it returned false, with a freshly opened table: rows_, last_ and the
  // random sequence carry on from where the lost connection left them. The deadline is tested
  // between steps only, so a request or transaction already begun runs to its end.
  bool Run(TTableAccess& table, std::chrono::steady_clock::time_point until) {
    table_ = &table;
    record_.resize(table.RecordSize());
    try {
      while (std::chrono::steady_clock::now() < until) Step();
    } catch (const EConnectionLost&) {
      log_.flush();
      return false;
    }
    log_.flush();
    return true;
  }

 private:
  void Step() {
    const int choice = static_cast<int>(random_() % 100);
    // With no rows yet every choice becomes an append, because SomeRow() takes a remainder by
    // rows_.size() and must not be called on an empty map.
    if (choice < 40 || rows_.empty()) {
      Append();
    } else if (choice < 55) {
      Modify();
    } else if (choice < 62) {
      Delete();
    } else if (choice < 72 && options_.Transactions) {
      // Choices 62 to 71. With Transactions off they fall through to the reads, and with Reads off
      // as well they end as appends.
      Transaction();
    } else if (options_.Reads && (choice < 90 || !options_.BlockReads)) {
      // Takes 72 to 89, and also 90 to 99 when BlockReads is off.
      Lookup();
    } else if (options_.Reads) {
      Block();
    } else {
      Append();
    }
  }

  void Note(char event, int32_t key = 0, int32_t value = 0) {
    // Every line has three fields, unused ones as 0, so that TReplay can read them all alike; a
    // success is "K 0 0".
    log_ << event << ' ' << key << ' ' << value << '\n';
    // An intention must have left the process before its request is sent, or a killed writer could
    // have stored a row its log never mentions. Answers may wait for the next flush: losing one
    // only leaves the last intention in doubt.
    if (event != 'K' && event != 'X') log_.flush();
  }

  // Runs one request; true when it succeeded. A lock conflict is an
  // answer too; any other error is a failure of the run.
  template <typename TRequest>
  bool Request(TRequest request) {
    ++stats_.Operations;
    try {
      request();
      ++stats_.Answered;
      return true;
    } catch (const ETesselEngineError& e) {
      // Losing the connection is an accepted outcome only if the options allow it; otherwise it
      // ends in Fail() below like other unexpected errors.
      if (options_.ConnectionMayBeLost && IsConnectionLoss(e.ErrorCode)) {
        // What the request did is unknown; the rows it touched are left
        // alone from now on, and an open transaction is gone with the
        // server's session.
        ++stats_.Answered;
        Note('L');
        // Erases by key, since 0 stands for "no existing row" and then matches nothing. The
        // caller's iterator may be invalid after this, but the throw leaves the caller without
        // using it again.
        rows_.erase(lastTouched_);
        throw EConnectionLost();
      }
      if (IsLockConflict(e.ErrorCode)) {
        ++stats_.Answered;
        ++stats_.LockConflicts;
      } else {
        Fail(std::string(operation_) + ": " + e.Message());
      }
      return false;
    }
  }

  void Fail(const std::string& text) {
    // Only the first failure keeps its text; later ones just raise the count.
    if (stats_.Failures++ == 0)
      stats_.FirstFailure = "writer " + std::to_string(options_.Writer) + ": " + text;
  }

  // A number is used up even when its append fails, so a key in doubt is never written a second
  // time. A new TWorker for the same writer starts over at the same keys; with Writer 0 the first
  // is 1.
  int32_t NewKey() { return options_.Writer * KEYS_PER_WRITER + ++last_; }

  std::map<int32_t, int32_t>::iterator SomeRow() {
    auto it = rows_.begin();
    std::advance(it, static_cast<long>(random_() % rows_.size()));
    return it;
  }

  void Append() {
    operation_ = "append";
    const int32_t key = NewKey();
    lastTouched_ = 0;
    const int32_t value = static_cast<int32_t>(random_() % 1000000);
    FillRecord(table_->Fields(), record_.data(), record_.size(), key, value, options_.Writer);
    Note('A', key, value);
    if (Request([&] { table_->Append(record_.data()); })) {
      Note('K');
      rows_[key] = value;
    } else {
      Note('X');
    }
  }

  void Modify() {
    operation_ = "update";
    const auto it = SomeRow();
    lastTouched_ = it->first;
    const int32_t value = static_cast<int32_t>(random_() % 1000000);
    int32_t changed = 0;
    Note('M', it->first, value);
    if (Request([&] {
          changed = table_->Change("UPDATE L SET V = " + std::to_string(value) +
                                  " WHERE K = " + std::to_string(it->first));
        })) {
      // A request that ran without error but did not change exactly one row is logged as X and
      // counted as a failure, and rows_ keeps its old entry.
      Note(changed == 1 ? 'K' : 'X');
      if (changed != 1)
        Fail("update of " + std::to_string(it->first) + " changed " + std::to_string(changed) +
             " rows");
      else
        it->second = value;
    } else {
      Note('X');
    }
  }

  void Delete() {
    operation_ = "delete";
    const auto it = SomeRow();
    lastTouched_ = it->first;
    int32_t changed = 0;
    Note('D', it->first);
    if (Request([&] { changed = table_->Change("DELETE FROM L WHERE K = " + std::to_string(it->first)); })) {
      Note(changed == 1 ? 'K' : 'X');
      if (changed != 1)
        Fail("delete of " + std::to_string(it->first) + " changed " + std::to_string(changed) +
             " rows");
      else
        rows_.erase(it);
    } else {
      Note('X');
    }
  }

  // Two appends in a transaction, committed three times in four.
  void Transaction() {
    operation_ = "transaction";
    lastTouched_ = 0;
    Note('T');
    if (!Request([&] { table_->StartTransaction(); })) {
      Note('X');
      return;
    }
    Note('K');
    // These rows stay out of rows_ until the commit succeeds, so that no later step updates or
    // looks up a row that was rolled back.
    std::map<int32_t, int32_t> added;
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
      const int32_t key = NewKey();
      const int32_t value = static_cast<int32_t>(random_() % 1000000);
      FillRecord(table_->Fields(), record_.data(), record_.size(), key, value, options_.Writer);
      Note('A', key, value);
      ok = Request([&] { table_->Append(record_.data()); });
      Note(ok ? 'K' : 'X');
      if (ok) added[key] = value;
    }
    // Reached with ok false after a refused append: the whole transaction is then rolled back,
    // including a first row that went in.
    if (ok && random_() % 4 != 0) {
      Note('C');
      if (Request([&] { table_->Commit(); })) {
        Note('K');
        rows_.insert(added.begin(), added.end());
        return;
      }
      Note('X');
    }
    // Also follows a commit that was refused, to close the transaction before the next step.
    Note('R');
    Note(Request([&] { table_->Rollback(); }) ? 'K' : 'X');
  }

  // Reads one of its own rows back: exactly once, with its last value.
  void Lookup() {
    operation_ = "lookup";
    const auto it = SomeRow();
    lastTouched_ = 0;
    std::vector<int32_t> values;
    if (!Request([&] { values = table_->Lookup(it->first); })) return;
    // Comparing whole lists checks count and value at once: for a row holding 7, both {} and {7,
    // 7} fail, as does {8}.
    if (values != std::vector<int32_t>{it->second})
      Fail("key " + std::to_string(it->first) + " read back " + std::to_string(values.size()) +
           " times, first value " + (values.empty() ? "-" : std::to_string(values[0])) +
           ", expected " + std::to_string(it->second));
  }

  void Block() {
    operation_ = "block read";
    lastTouched_ = 0;
    std::vector<int32_t> keys;
    if (!Request([&] { keys = table_->ReadBlock(100); })) return;
    // Other writers' rows may be in the block, so only the sign of the keys is checked, not their
    // values.
    for (int32_t k : keys)
      if (k <= 0) return Fail("a record block holds key " + std::to_string(k));
  }

  TTableAccess* table_ = nullptr;
  TWorkloadOptions options_;
  std::ostream& log_;
  TWorkloadStats& stats_;
  std::mt19937 random_;
  std::vector<uint8_t> record_;
  std::map<int32_t, int32_t> rows_;  // own rows and their values
  int32_t last_ = 0;
  int32_t lastTouched_ = 0;  // the existing row the current request changes
  const char* operation_ = "";
};

TWorkload::TWorkload(const TWorkloadOptions& options, std::ostream& log, TWorkloadStats& stats)
    : worker_(std::make_unique<TWorker>(options, log, stats)) {}

// Defined here because destroying the worker needs the complete type TWorker.
TWorkload::~TWorkload() = default;

bool TWorkload::Run(TTableAccess& table, std::chrono::steady_clock::time_point until) {
  return worker_->Run(table, until);
}

bool IsConnectionLoss(uint16_t code) {
  return code == TESSEL_REMOTECOMMLOST || code == TESSEL_REMOTECONNECT ||
         code == TESSEL_REMOTEINVLOGIN;
}

// A code listed here makes Request() return false without recording a failure, so adding one hides
// that error from the result of the run.
bool IsLockConflict(uint16_t code) {
  return code == TESSEL_LOCKED || code == TESSEL_LOCKTIMEOUT || code == TESSEL_RECLOCKFAILED;
}

// Takes the whole log of one writer. The pending intention and the open transaction belong to this
// call, while known_, doubts_ and groups_ gather over all calls.
void TReplay::Apply(const std::string& log) {
  std::istringstream in(log);
  char event;
  int32_t key, value;
  // The intention waiting for its answer, and the appends of the open
  // transaction.
  char pending = 0;
  int32_t pendingKey = 0, pendingValue = 0;
  bool inTransaction = false;
  std::vector<std::pair<int32_t, int32_t>> transaction;
  // An intention whose answer never came: either outcome may be stored.
  const auto doubtPending = [&] {
    switch (pending) {
      case 'A':
        // An append inside an open transaction leaves no doubt: without a commit its row must not
        // be stored, and Check() reports it if it is.
        if (!inTransaction) doubts_[pendingKey] = TDoubt{{pendingValue}, true};
        break;
      case 'M': {
        const auto it = known_.find(pendingKey);
        if (it == known_.end()) break;
        // If key 5 held 10 and "M 5 20" got no answer, 10 and 20 are both accepted but the row
        // must exist. It leaves known_ because Check() looks there first and would insist on 10.
        doubts_[pendingKey] = TDoubt{{it->second, pendingValue}, false};
        known_.erase(it);
        break;
      }
      case 'D': {
        const auto it = known_.find(pendingKey);
        if (it == known_.end()) break;
        doubts_[pendingKey] = TDoubt{{it->second}, true};
        known_.erase(it);
        break;
      }
      case 'C':
        // The commit may have happened or not, but only as a whole, so its rows are kept together
        // for Check().
        groups_.push_back(transaction);
        break;
      default: break;
    }
    pending = 0;
    inTransaction = false;
    transaction.clear();
  };
  while (in >> event >> key >> value) {
    if (event == 'L') {
      doubtPending();
    } else if (event == 'K' || event == 'X') {
      const bool ok = event == 'K';
      switch (pending) {
        case 'A':
          if (ok && inTransaction) {
            // Held back until the answer to C, since a rollback discards it.
            transaction.emplace_back(pendingKey, pendingValue);
          } else if (ok) {
            known_[pendingKey] = pendingValue;
          }
          break;
        case 'M':
          if (ok) known_[pendingKey] = pendingValue;
          break;
        case 'D':
          if (ok) known_.erase(pendingKey);
          break;
        case 'T':
          inTransaction = ok;
          transaction.clear();
          break;
        case 'C':
          if (ok)
            for (const auto& [k, v] : transaction) known_[k] = v;
          // A refused commit drops the collected rows just as a rollback does.
          [[fallthrough]];
        case 'R':
          inTransaction = false;
          transaction.clear();
          break;
        default: break;
      }
      // An answer settles one intention; a further K or X without a new one changes nothing.
      pending = 0;
    } else {
      pending = event;
      pendingKey = key;
      pendingValue = value;
    }
  }
  doubtPending();
}

// Returns an empty string when the rows agree with the logs. The table may hold only rows of
// writers whose logs were applied, as others are reported as uncommitted.
std::string TReplay::Check(const std::multimap<int32_t, int32_t>& rows) const {
  std::ostringstream problems;
  int reported = 0;
  const auto report = [&](const std::string& text) {
    if (reported++ < 10) problems << text << "\n";
  };
  std::set<int32_t> grouped;
  for (const auto& group : groups_) {
    size_t present = 0;
    for (const auto& [k, v] : group) {
      grouped.insert(k);
      const auto it = rows.find(k);
      if (it != rows.end() && it->second == v) ++present;
    }
    // For a transaction of two rows, 0 or 2 present is fine and 1 means it was torn. A row with
    // another value does not count as present.
    if (present != 0 && present != group.size())
      report("a commit cut short by the failure left " + std::to_string(present) + " of " +
             std::to_string(group.size()) + " rows");
  }
  // upper_bound skips to the next distinct key, so a key stored three times is reported once, with
  // its count.
  for (auto it = rows.begin(); it != rows.end(); it = rows.upper_bound(it->first)) {
    const int32_t k = it->first;
    const size_t count = rows.count(k);
    if (count > 1) report("key " + std::to_string(k) + " stored " + std::to_string(count) + " times");
    if (known_.count(k)) {
      if (known_.at(k) != it->second)
        report("key " + std::to_string(k) + " has " + std::to_string(it->second) +
               ", the log says " + std::to_string(known_.at(k)));
    } else if (doubts_.count(k)) {
      if (!doubts_.at(k).values.count(it->second))
        report("key " + std::to_string(k) + " has " + std::to_string(it->second) +
               ", which no logged change gave it");
    } else if (!grouped.count(k)) {
      report("key " + std::to_string(k) + " is stored but no log committed it");
    }
  }
  for (const auto& [k, v] : known_)
    if (!rows.count(k)) report("committed key " + std::to_string(k) + " is missing");
  for (const auto& [k, d] : doubts_)
    if (!d.mayBeAbsent && !rows.count(k)) report("key " + std::to_string(k) + " is missing");
  // With 13 problems the text has ten lines and then "... 3 more".
  if (reported > 10) problems << "... " << reported - 10 << " more\n";
  return problems.str();
}

void CreateLoadTable(const std::string& dir) {
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("Main", dir);
  // The column order is relied on elsewhere: FillRecord() writes K, V and W as fields 0 to 2, and
  // ReadRows() takes 0 and 1. The index is not declared UNIQUE, which leaves it to Check() to find
  // a key stored twice.
  for (const char* sql : {"CREATE TABLE L (K INTEGER, V INTEGER, W INTEGER)",
                          "CREATE INDEX LK ON L (K)"}) {
    TQueryStatement s(*db);
    s.PrepareStatement(sql);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  }
}

std::unique_ptr<TTableAccess> OpenLocalAccess(const std::string& dir) {
  return std::make_unique<TLocalAccess>(dir);
}

std::unique_ptr<TTableAccess> OpenRemoteAccess(TRemoteConnection& connection) {
  return std::make_unique<TRemoteAccess>(connection);
}

// Tries the lock from a session of its own and releases it at once. Returns 0 if it was granted,
// otherwise the engine's error code, which may also come from opening the directory or table.
uint16_t WriteLockLocally(const std::string& dir, uint8_t retries) {
  try {
    TDataSession session(false);
    session.SetLockRetries(retries);
    TDataCursor c(*session.OpenDataDirectory("Main", dir));
    c.SetTableName(LOAD_TABLE);
    c.OpenCursor();
    c.UserWriteLockTable();
    c.UserWriteUnlockTable();
  } catch (const ETesselEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

std::multimap<int32_t, int32_t> ReadRows(const std::string& dir) {
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("Main", dir);
  TDataCursor c(*db);
  c.SetTableName(LOAD_TABLE);
  c.OpenCursor();
  // A multimap, so that a key stored twice keeps both entries for Check() to count.
  std::multimap<int32_t, int32_t> rows;
  std::vector<uint8_t> r(c.GetRecordBufferSize());
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0)
    rows.emplace(IntField(r.data(), c.Fields()[0]), IntField(r.data(), c.Fields()[1]));
  return rows;
}

}  // namespace tessel::testing
