// Concurrent writers (workload m of the benchmark notes): 4 processes, each
// inserting 10 000 rows of table T in autocommit into one table at the same
// time, against SQLite in the same run.
//
// The writers are forked, open their session (or connection) and prepare
// their statement, then wait on a pipe; the parent closes it once every
// writer is ready, so that all start together. Each writer times its own
// rows from that moment; the run's rows/s is the total over the wall time
// until the last writer is done, and the slowest writer's rows/s shows a
// writer that was starved. Every lock failure is counted per writer and
// the row retried: on Tessel's side the lock errors the engine raises
// after its own retries, on SQLite's SQLITE_BUSY (and SQLITE_LOCKED).
// The final row count of each table is checked against 4 × 10 000.
//
// Tessel runs at its defaults (lock retries, lock wait, buffers). SQLite
// runs in WAL with synchronous=NORMAL and in its default mode (rollback
// journal), each with a 10 s busy timeout and its default cache.
//
// Durability pairs (p): Tessel at durability off, normal and full against
// SQLite WAL with synchronous OFF, NORMAL and FULL. The full pair writes a
// tenth of the rows per writer, since both sides force every commit.
//
// Run: build/release/bench/multi_process_bench [--writers=W] [--rows=N]
//        [--only=twdp] (t Tessel, w SQLite WAL, d SQLite default mode,
//        p durability pairs)
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "platform/os/os.h"

namespace tessel::bench {
namespace {

int32_t gWriters = 4;
int32_t gRowsPerWriter = 10000;
std::string gOnly = "twdp";
bool Runs(char side) { return gOnly.find(side) != std::string::npos; }

constexpr int32_t kMaxWriters = 64;
// A row that fails for any other reason than a lock is given up after
// this many attempts (and the run reports it).
constexpr int32_t kMaxOtherFailures = 100;

constexpr int32_t F_ID = 1;
constexpr int32_t F_NAME = 2;
constexpr int32_t F_CITY = 3;
constexpr int32_t F_AMOUNT = 4;
constexpr int32_t F_BORN = 5;
constexpr int32_t F_NOTE = 6;

// What one writer reports back, in memory shared with the parent.
struct TWriterResult {
  int64_t Rows;
  int64_t LockFailures;
  int64_t OtherFailures;
  double Seconds;
  char FirstOther[120];
};

class TSharedResults {
 public:
  TSharedResults() {
    void* memory = ::mmap(nullptr, sizeof(TWriterResult) * kMaxWriters, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    results_ = static_cast<TWriterResult*>(memory);
    std::memset(static_cast<void*>(results_), 0, sizeof(TWriterResult) * kMaxWriters);
  }
  ~TSharedResults() { ::munmap(results_, sizeof(TWriterResult) * kMaxWriters); }
  TSharedResults(const TSharedResults&) = delete;
  TSharedResults& operator=(const TSharedResults&) = delete;
  TWriterResult& operator[](int32_t n) { return results_[n]; }

 private:
  TWriterResult* results_;
};

// The rows of T for all writers, generated once before the fork (writer w
// inserts rows w * N + 1 to (w + 1) * N).
const std::vector<TBenchRow>& Rows() {
  static const std::vector<TBenchRow> rows = [] {
    TRowGenerator generator;
    std::vector<TBenchRow> r;
    const int32_t total = gWriters * gRowsPerWriter;
    r.reserve(static_cast<size_t>(total));
    for (int32_t i = 1; i <= total; ++i) {
      r.push_back(generator.StoredRow(i));
    }
    return r;
  }();
  return rows;
}

// The start barrier: each writer signals `ready` once set up and blocks on
// `go` until the parent closes its writing end (every reader then sees the
// end of the pipe at once).
struct TBarrier {
  int Ready[2];
  int Go[2];
  TBarrier() {
    if (::pipe(Ready) != 0 || ::pipe(Go) != 0) std::abort();
  }
  ~TBarrier() {
    for (const int fd : {Ready[0], Ready[1], Go[0], Go[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // In a writer, once set up.
  void ArriveAndWait() {
    ::close(Go[1]);
    (void)!::write(Ready[1], "r", 1);
    char c;
    (void)!::read(Go[0], &c, 1);
  }
  // In the parent: waits for `writers` to be ready, then releases them.
  void Release(int32_t writers) {
    for (int32_t i = 0; i < writers; ++i) {
      char c;
      if (::read(Ready[0], &c, 1) != 1) std::abort();
    }
    ::close(Go[1]);
    Go[1] = -1;
  }
};

// Forks the writers, starts them together and waits for all; `writer(w,
// barrier, result)` runs in child w. Returns the wall seconds from the
// release to the last writer's exit.
double RunWriters(TSharedResults& results,
                  const std::function<void(int32_t, TBarrier&, TWriterResult&)>& writer) {
  TBarrier barrier;
  std::vector<pid_t> children;
  for (int32_t w = 0; w < gWriters; ++w) {
    results[w] = TWriterResult{};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      try {
        writer(w, barrier, results[w]);
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  barrier.Release(gWriters);
  const auto start = std::chrono::steady_clock::now();
  for (const pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("  a writer failed (status %d)\n", status);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `insert(row)` over the writer's rows from the moment the barrier
// lets it go. `insert` returns 0 when the row is in, 1 after a lock
// failure (the row is retried), 2 after any other failure (text in
// FirstOther; retried up to a limit).
void WriteRows(int32_t w, TBarrier& barrier, TWriterResult& result,
               const std::function<int(const TBenchRow&)>& insert) {
  barrier.ArriveAndWait();
  const auto start = std::chrono::steady_clock::now();
  const size_t first = static_cast<size_t>(w) * static_cast<size_t>(gRowsPerWriter);
  for (int32_t i = 0; i < gRowsPerWriter; ++i) {
    const TBenchRow& row = Rows()[first + static_cast<size_t>(i)];
    int32_t others = 0;
    for (;;) {
      const int outcome = insert(row);
      if (outcome == 0) {
        ++result.Rows;
        break;
      }
      if (outcome == 1) {
        ++result.LockFailures;
      } else {
        ++result.OtherFailures;
        if (++others == kMaxOtherFailures) break;
      }
    }
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --- Tessel -----------------------------------------------------------------------

TTableDefinition Definition() {
  return BenchTableDefinition(true);
}

bool IsLockError(uint16_t code) {
  return code == TESSEL_LOCKED || code == TESSEL_UNLOCKFAILED || code == TESSEL_LOCKTIMEOUT ||
         code == TESSEL_RECLOCKFAILED;
}

void TesselCreate(const std::string& directory) {
  TDataSession session(false);
  TDataDirectory* database = session.OpenDataDirectory("bench", directory);
  TDataTable* table = nullptr;
  if (database->CreateDataTable("T", false, false, Definition(), table) < 0) std::abort();
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
}

void TesselWriter(const std::string& directory, int32_t w, TBarrier& barrier,
                  TWriterResult& result, TDurability durability) {
  TDataSession session(false);
  session.SetDurability(durability);
  TDataDirectory* database = session.OpenDataDirectory("bench", directory);
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    WriteRows(w, barrier, result, [&](const TBenchRow& row) {
      try {
        cursor.InitRecord(buffer.data());
        cursor.PutField(F_ID, buffer.data(), &row.id);
        cursor.PutField(F_NAME, buffer.data(), row.name.c_str());
        cursor.PutField(F_CITY, buffer.data(), row.city.c_str());
        cursor.PutField(F_AMOUNT, buffer.data(), &row.amount);
        cursor.PutField(F_BORN, buffer.data(), &row.born);
        cursor.PutField(F_NOTE, buffer.data(), row.note.c_str());
        cursor.AppendRecord(buffer.data(), false);
        return 0;
      } catch (const ETesselEngineError& e) {
        cursor.CancelRecord();
        if (IsLockError(e.ErrorCode)) return 1;
        if (result.FirstOther[0] == 0) {
          std::snprintf(result.FirstOther, sizeof result.FirstOther, "%u %s", e.ErrorCode,
                        e.Message().c_str());
        }
        return 2;
      }
    });
  }
  session.CloseDataDirectory(database);
}

int64_t TesselCount(const std::string& directory) {
  TDataSession session(false);
  TDataDirectory* database = session.OpenDataDirectory("bench", directory);
  int64_t count = 0;
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    count = cursor.GetRecordCount();
  }
  session.CloseDataDirectory(database);
  return count;
}

// --- SQLite -------------------------------------------------------------------------

enum TSQLiteMode { smWalNormal, smDefault, smWalOff, smWalFull };
const char* const kModeNames[] = {"WAL normal", "default (rollback journal)", "WAL off",
                                  "WAL full"};

sqlite3* OpenSQLite(const std::string& path, TSQLiteMode mode) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(db, 10000);
  const char* const pragmas[] = {"PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", "",
                                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;",
                                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"};
  sqlite3_exec(db, pragmas[mode], nullptr, nullptr, nullptr);
  return db;
}

void SQLiteCreate(const std::string& path, TSQLiteMode mode) {
  std::remove(path.c_str());
  sqlite3* db = OpenSQLite(path, mode);
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, "
               "born INTEGER, note TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void SQLiteWriter(const std::string& path, TSQLiteMode mode, int32_t w, TBarrier& barrier,
                  TWriterResult& result) {
  sqlite3* db = OpenSQLite(path, mode);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) !=
      SQLITE_OK) {
    std::abort();
  }
  WriteRows(w, barrier, result, [&](const TBenchRow& row) {
    BindBenchRow(insert, row);
    const int code = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (code == SQLITE_DONE) return 0;
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) return 1;
    if (result.FirstOther[0] == 0) {
      std::snprintf(result.FirstOther, sizeof result.FirstOther, "%d %s", code,
                    sqlite3_errmsg(db));
    }
    return 2;
  });
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

int64_t SQLiteCount(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &select, nullptr);
  const int64_t count = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int64(select, 0) : -1;
  sqlite3_finalize(select);
  sqlite3_close(db);
  return count;
}

// --- Report -------------------------------------------------------------------------

struct TRunFigures {
  double RowsPerSecond = 0;
  double SlowestRowsPerSecond = 0;
};

TRunFigures Report(const char* label, double wall, TSharedResults& results, int64_t count) {
  const int64_t expected = static_cast<int64_t>(gWriters) * gRowsPerWriter;
  TRunFigures figures;
  figures.RowsPerSecond = static_cast<double>(count) / wall;
  double slowest = 0;
  int64_t locks = 0;
  std::string perWriter;
  for (int32_t w = 0; w < gWriters; ++w) {
    const TWriterResult& r = results[w];
    slowest = std::max(slowest, r.Seconds);
    locks += r.LockFailures;
    perWriter += " " + std::to_string(r.LockFailures);
  }
  figures.SlowestRowsPerSecond = slowest > 0 ? gRowsPerWriter / slowest : 0;
  std::printf("%-34s %9.0f rows/s (%.2f s), slowest writer %9.0f rows/s, lock failures %lld "
              "(per writer:%s), rows %lld of %lld%s\n",
              label, figures.RowsPerSecond, wall, figures.SlowestRowsPerSecond,
              static_cast<long long>(locks), perWriter.c_str(), static_cast<long long>(count),
              static_cast<long long>(expected), count == expected ? "" : "  ROW COUNT WRONG");
  for (int32_t w = 0; w < gWriters; ++w) {
    const TWriterResult& r = results[w];
    std::printf("    writer %d: %lld rows in %.2f s (%.0f rows/s), %lld lock failures",
                w, static_cast<long long>(r.Rows), r.Seconds,
                r.Seconds > 0 ? static_cast<double>(r.Rows) / r.Seconds : 0.0,
                static_cast<long long>(r.LockFailures));
    if (r.OtherFailures > 0) {
      std::printf(", %lld other failures (first: %s)", static_cast<long long>(r.OtherFailures),
                  r.FirstOther);
    }
    std::printf("\n");
  }
  return figures;
}

void RunDurabilityPairs(TBenchDir& dir, TSharedResults& results) {
  const struct {
    TDurability durability;
    TSQLiteMode sqlite;
    const char* name;
  } pairs[] = {{duOff, smWalOff, "off"}, {duNormal, smWalNormal, "normal"}, {duFull, smWalFull, "full"}};
  const int32_t rows = gRowsPerWriter;
  for (const auto& pair : pairs) {
    gRowsPerWriter = pair.durability == duFull ? std::max(1, rows / 10) : rows;
    const std::string tesselDir = dir.Path() + pair.name + "/";
    (void)os::OSCreateDirectory(tesselDir);
    TesselCreate(tesselDir);
    double wall = RunWriters(results, [&](int32_t w, TBarrier& barrier, TWriterResult& r) {
      TesselWriter(tesselDir, w, barrier, r, pair.durability);
    });
    const TRunFigures tessel = Report((std::string("tessel durability ") + pair.name).c_str(),
                                      wall, results, TesselCount(tesselDir));
    const std::string path = dir.Path() + "pair_" + pair.name + ".db";
    SQLiteCreate(path, pair.sqlite);
    wall = RunWriters(results, [&](int32_t w, TBarrier& barrier, TWriterResult& r) {
      SQLiteWriter(path, pair.sqlite, w, barrier, r);
    });
    const TRunFigures sqlite = Report((std::string("sqlite ") + kModeNames[pair.sqlite]).c_str(),
                                      wall, results, SQLiteCount(path));
    if (sqlite.RowsPerSecond > 0) {
      std::printf("ratio tessel %s / sqlite %s: %.2f\n", pair.name, kModeNames[pair.sqlite],
                  tessel.RowsPerSecond / sqlite.RowsPerSecond);
    }
  }
  gRowsPerWriter = rows;
}

void Run() {
  TEngineGuard engine;
  TBenchDir dir("multi_process");
  std::printf("%d writers × %d rows in autocommit, one table\n", gWriters, gRowsPerWriter);
  Rows();
  TSharedResults results;
  TRunFigures tessel;
  TRunFigures sqlite[2];

  if (Runs('t')) {
    TesselCreate(dir.Path());
    const double wall = RunWriters(results, [&](int32_t w, TBarrier& barrier, TWriterResult& r) {
      TesselWriter(dir.Path(), w, barrier, r, duNormal);
    });
    tessel = Report("tessel (defaults)", wall, results, TesselCount(dir.Path()));
  }
  if (Runs('p')) RunDurabilityPairs(dir, results);
  for (const TSQLiteMode mode : {smWalNormal, smDefault}) {
    if (!Runs(mode == smWalNormal ? 'w' : 'd')) continue;
    const std::string path = dir.Path() + (mode == smWalNormal ? "wal.db" : "default.db");
    SQLiteCreate(path, mode);
    const double wall = RunWriters(results, [&](int32_t w, TBarrier& barrier, TWriterResult& r) {
      SQLiteWriter(path, mode, w, barrier, r);
    });
    sqlite[mode] = Report((std::string("sqlite ") + kModeNames[mode]).c_str(), wall, results,
                          SQLiteCount(path));
  }
  if (Runs('t')) {
    for (const TSQLiteMode mode : {smWalNormal, smDefault}) {
      if (!Runs(mode == smWalNormal ? 'w' : 'd') || sqlite[mode].RowsPerSecond == 0) continue;
      std::printf("ratio tessel / sqlite %s: %.2f (slowest writers %.2f)\n", kModeNames[mode],
                  tessel.RowsPerSecond / sqlite[mode].RowsPerSecond,
                  sqlite[mode].SlowestRowsPerSecond > 0
                      ? tessel.SlowestRowsPerSecond / sqlite[mode].SlowestRowsPerSecond
                      : 0.0);
    }
  }
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--writers=", 10) == 0) {
      tessel::bench::gWriters =
          std::clamp(std::atoi(argv[i] + 10), 1, tessel::bench::kMaxWriters);
    }
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      tessel::bench::gRowsPerWriter = std::max(1, std::atoi(argv[i] + 7));
    }
    if (std::strncmp(argv[i], "--only=", 7) == 0) tessel::bench::gOnly = argv[i] + 7;
  }
  tessel::bench::Run();
  return 0;
}
