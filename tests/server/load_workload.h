// The mixed workload of the load and failure tests, the same for a client
// thread of the test, a client process and a local writer process, and the
// replay of its logs against the table.
//
// Table L has K (the key, indexed but not unique, so that a row stored twice
// shows), V (a value) and W (the writer). Every writer owns the keys
// W * 1 000 000 + n and changes only its own rows, so the table's final
// state follows from the writers' logs alone, whatever the interleaving.
//
// The log is one line per event: an intention ("A k v" append, "M k v"
// modify, "D k 0" delete, "T 0 0" start a transaction, "C 0 0" commit,
// "R 0 0" roll back) written and flushed before the request goes out, then
// "K 0 0" when it was answered with success or "X 0 0" when it was
// answered with an error. An intention without an answer (the process was
// killed, or the server was, while it was on its way) may or may not have
// happened; the replay accepts both, but a commit only all or nothing.
// "L 0 0" after an intention marks a connection lost on its way: the server
// went down with the session, so an open transaction is gone too.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/field_definition.h"

namespace tessel {
class TRemoteConnection;
}

namespace tessel::testing {

inline constexpr const char* LOAD_TABLE = "L";
inline constexpr int32_t KEYS_PER_WRITER = 1000000;

// What a writer does with the table, locally or through the server.
class TTableAccess {
 public:
  virtual ~TTableAccess() = default;
  virtual const std::vector<TFieldDefinition>& Fields() const = 0;
  virtual size_t RecordSize() const = 0;
  virtual void Append(uint8_t* record) = 0;
  // Runs an UPDATE or DELETE; the rows it changed.
  virtual int32_t Change(const std::string& sql) = 0;
  // Runs "SELECT V FROM L WHERE K = key"; the values found.
  virtual std::vector<int32_t> Lookup(int32_t key) = 0;
  // Reads up to `count` records from the start; the keys read.
  virtual std::vector<int32_t> ReadBlock(int32_t count) = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

struct TWorkloadStats {
  int64_t Operations = 0;    // requests made
  int64_t Answered = 0;      // answered with success or a lock conflict
  int64_t LockConflicts = 0;
  int64_t Failures = 0;      // any other error, or a read that saw a wrong value
  std::string FirstFailure;
};

struct TWorkloadOptions {
  int32_t Writer = 1;
  bool Transactions = true;  // some appends in transactions, committed or rolled back
  bool Reads = true;         // lookups of own rows and block reads
  bool BlockReads = true;    // with Reads: block reads as well as lookups
  // A lost connection ends Run (see TWorkload) instead of counting as a
  // failure: for runs in which the server is killed.
  bool ConnectionMayBeLost = false;
};

class TWorker;

// One writer's workload; its own rows and their values last across runs,
// so that it can carry on through a new connection.
class TWorkload {
 public:
  TWorkload(const TWorkloadOptions& options, std::ostream& log, TWorkloadStats& stats);
  ~TWorkload();
  // Runs the mixed workload until `until`, logging to the log (flushed at
  // every intention). False when the connection was lost on the way.
  bool Run(TTableAccess& table, std::chrono::steady_clock::time_point until);

 private:
  std::unique_ptr<TWorker> worker_;
};

inline void RunWorkload(TTableAccess& table, const TWorkloadOptions& options,
                        std::chrono::steady_clock::time_point until, std::ostream& log,
                        TWorkloadStats& stats) {
  TWorkload(options, log, stats).Run(table, until);
}

// Errors that mean the server could not be reached or no longer knows the
// session.
bool IsConnectionLoss(uint16_t code);

bool IsLockConflict(uint16_t code);

// The state the logs allow: rows known to be there, rows that may or may
// not be (with the values they may have), and commits that are all or
// nothing.
class TReplay {
 public:
  void Apply(const std::string& log);
  // Compares with the table's rows (key -> every value stored under it);
  // an empty result when they agree, else the first disagreements.
  std::string Check(const std::multimap<int32_t, int32_t>& rows) const;
  size_t Committed() const { return known_.size(); }

 private:
  std::map<int32_t, int32_t> known_;
  // A key whose last change is in doubt: the values it may have, and
  // whether it may be missing.
  struct TDoubt {
    std::set<int32_t> values;
    bool mayBeAbsent = false;
  };
  std::map<int32_t, TDoubt> doubts_;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> groups_;
};

// Makes table L in the database directory `dir`.
void CreateLoadTable(const std::string& dir);
// Table L through a local session on `dir`, or through the server a
// logged-in connection leads to (its database "Main").
std::unique_ptr<TTableAccess> OpenLocalAccess(const std::string& dir);
std::unique_ptr<TTableAccess> OpenRemoteAccess(TRemoteConnection& connection);

// Takes and releases table L's write lock through a local session with
// `retries` lock retries; the error code, 0 when the lock was had.
uint16_t WriteLockLocally(const std::string& dir, uint8_t retries);

// Every row of the table, read through a local session.
std::multimap<int32_t, int32_t> ReadRows(const std::string& dir);

}  // namespace tessel::testing
