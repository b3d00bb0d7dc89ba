// Table workloads through the cursor against SQLite in the same run (the
// workloads a to e of the benchmark notes): bulk insert in one transaction
// with the primary index only (a) and with secondary indexes on name and
// city (b), 10 000 inserts each committed on its own (c), 100 000 random
// lookups by primary key (d) and by name through its index (e).
//
// Both engines get one cache figure (--cache-mib, 16 by default): SQLite's
// cache_size, and Tessel's record and index budgets, half each. SQLite runs
// with synchronous=OFF (rollback journal), WAL with synchronous=NORMAL, and
// its defaults. Every lookup decodes all six columns on both sides; the
// checksums printed beside the figures must agree.
//
// Durability pairs (with a or c): the same workloads at each of Tessel's
// durability levels (off, normal, full) against SQLite in WAL mode with
// synchronous OFF, NORMAL and FULL. At the full level both sides force
// every commit to disk, so c runs a tenth of the rows there, scaled.
//
// Run: build/release/bench/table_bench [--rows=N] [--cache-mib=M] [--only=abcde]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

// Must be final before the first call of Rows(), which builds its vector from this count once and
// keeps it for the rest of the run.
int32_t gRows = 1000000;
int32_t gCacheMiB = 16;
// The workloads to run (letters a to e).
std::string gOnly = "abcde";
// The letters of gOnly form a set whose order does not matter: with "da", Runs('a') and Runs('d')
// hold and the other workloads are skipped.
bool Runs(char workload) { return gOnly.find(workload) != std::string::npos; }
// --tessel-only skips SQLite (for profiling).
bool gSQLite = true;
// Workload c indexes Rows() from 0 up to this count, so gRows has to be at least this large when c
// runs.
constexpr int32_t kAutocommitRows = 10000;
constexpr int32_t kLookups = 100000;

// Field positions of T.
constexpr int32_t F_ID = 1;
constexpr int32_t F_NAME = 2;
constexpr int32_t F_CITY = 3;
constexpr int32_t F_AMOUNT = 4;
constexpr int32_t F_BORN = 5;
constexpr int32_t F_NOTE = 6;

// Wall time on the monotonic clock, so a change of the system time cannot distort it. Calls may
// nest: TesselBulk times its commit inside the timing of the whole load.
double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows of T, generated once.
const std::vector<TBenchRow>& Rows() {
  // Built on the first call only. Run() makes that call before any workload, so that generating
  // the rows never falls inside a timed section.
  static const std::vector<TBenchRow> rows = [] {
    TRowGenerator generator;
    std::vector<TBenchRow> r;
    r.reserve(static_cast<size_t>(gRows));
    for (int32_t i = 1; i <= gRows; ++i) {
      // Ids start at 1 and are pushed in order, so the row with id n sits at index n - 1. The
      // lookups rely on this.
      r.push_back(generator.StoredRow(i));
    }
    return r;
  }();
  return rows;
}

// The ids looked up (d) and the rows whose names are looked up (e).
std::vector<int32_t> Picks() {
  // The generator is seeded afresh on each call, so Tessel and every SQLite mode look up the same
  // ids in the same order. The remainder gives 0 to gRows - 1 and the added 1 shifts it to valid
  // ids: with 1000000 rows, a draw of 2500000 becomes 500001. Ids may repeat.
  std::mt19937 random(BENCH_SEED + 7);
  std::vector<int32_t> picks(kLookups);
  for (int32_t& p : picks) p = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(gRows));
  return picks;
}

// The checksum of one decoded row: every column counts.
uint64_t RowSum(int32_t id, const char* name, const char* city, double amount, int32_t born,
                const char* note) {
  // The lengths carry different weights so that a character moved from one text column to another
  // changes the sum. Id 5, name "Ann", city "Rome", amount 12.5, born 100 and note "abc" give 5 +
  // 21 + 44 + 1250 + 100 + 39 = 1459. Only the lengths of the texts count, not their letters, and
  // none of the pointers may be null.
  return static_cast<uint64_t>(id) + std::strlen(name) * 7 + std::strlen(city) * 11 +
         static_cast<uint64_t>(amount * 100) + static_cast<uint64_t>(born) +
         std::strlen(note) * 13;
}

// --- Tessel -----------------------------------------------------------------------

TTableDefinition Definition(bool secondary) {
  TTableDefinition d = BenchTableDefinition(true);
  if (secondary) {
    TIndexDescription name;
    name.Name = "ByName";
    name.Fields = {F_NAME};
    TIndexDescription city;
    city.Name = "ByCity";
    city.Fields = {F_CITY};
    d.SecondaryIndexes = {name, city};
  }
  return d;
}

class TTessel {
 public:
  explicit TTessel(const std::string& directory, TDurability durability = duNormal)
      : session_(false) {
    session_.SetDurability(durability);
    session_.MaxTableDataBufferSize = gCacheMiB << 19;
    session_.MaxTableIndexBufferSize = gCacheMiB << 19;
    database_ = session_.OpenDataDirectory("bench", directory);
  }
  ~TTessel() { session_.CloseDataDirectory(database_); }

  // The table is closed again at once; the workloads reach it through a cursor from Open().
  void Create(const std::string& name, bool secondary) {
    TDataTable* table = nullptr;
    if (database_->CreateDataTable(name, false, false, Definition(secondary), table) < 0) {
      std::abort();
    }
    (void)database_->CloseDataTable(table, false, false, false);
  }
  std::unique_ptr<TDataCursor> Open(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(*database_);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }
  TDataDirectory& Database() { return *database_; }

 private:
  TDataSession session_;
  TDataDirectory* database_ = nullptr;
};

// The caller passes one buffer for all rows, to keep allocation out of the timing. InitRecord
// therefore comes first for each row, before the six fields are put. Numbers are passed by
// address, texts as C strings.
void Append(TDataCursor& cursor, std::vector<uint8_t>& buffer, const TBenchRow& row) {
  cursor.InitRecord(buffer.data());
  cursor.PutField(F_ID, buffer.data(), &row.id);
  cursor.PutField(F_NAME, buffer.data(), row.name.c_str());
  cursor.PutField(F_CITY, buffer.data(), row.city.c_str());
  cursor.PutField(F_AMOUNT, buffer.data(), &row.amount);
  cursor.PutField(F_BORN, buffer.data(), &row.born);
  cursor.PutField(F_NOTE, buffer.data(), row.note.c_str());
  cursor.AppendRecord(buffer.data(), false);
}

// The locals start at zero or empty, so a column that GetField leaves unwritten counts as 0 or as
// an empty text. The arrays leave room for the declared 30, 20 and 100 characters and a
// terminator. The null flag is required by the call but plays no part in the sum.
uint64_t Decode(TDataCursor& cursor, const uint8_t* buffer) {
  int32_t id = 0;
  char name[32] = {};
  char city[32] = {};
  double amount = 0;
  int32_t born = 0;
  char note[104] = {};
  bool isNull = false;
  cursor.GetField(F_ID, buffer, &id, isNull);
  cursor.GetField(F_NAME, buffer, name, isNull);
  cursor.GetField(F_CITY, buffer, city, isNull);
  cursor.GetField(F_AMOUNT, buffer, &amount, isNull);
  cursor.GetField(F_BORN, buffer, &born, isNull);
  cursor.GetField(F_NOTE, buffer, note, isNull);
  return RowSum(id, name, city, amount, born, note);
}

// Set by each TesselBulk call and read by Run() for the report that follows. This time is also
// contained in the total that TesselBulk returns.
double gCommitSeconds = 0;

double TesselBulk(const std::string& directory, bool secondary, size_t& cached,
                  TDurability durability = duNormal, const std::string& suffix = {}) {
  TTessel tessel(directory, durability);
  const std::string name = (secondary ? "B" : "A") + suffix;
  tessel.Create(name, secondary);
  auto cursor = tessel.Open(name);
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  const double seconds = Seconds([&] {
    tessel.Database().StartTransaction();
    for (const TBenchRow& row : Rows()) Append(*cursor, buffer, row);
    cached = cursor->Table().DataFile().CachedRecordCount();
    gCommitSeconds = Seconds([&] { tessel.Database().CommitTransaction(); });
  });
  return seconds;
}

// `rows` inserts, the time scaled to kAutocommitRows.
double TesselAutocommit(const std::string& directory, TDurability durability = duNormal,
                        const std::string& suffix = {}, int32_t rows = kAutocommitRows) {
  TTessel tessel(directory, durability);
  tessel.Create("C" + suffix, false);
  auto cursor = tessel.Open("C" + suffix);
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  return Seconds([&] {
           for (int32_t i = 0; i < rows; ++i) {
             Append(*cursor, buffer, Rows()[static_cast<size_t>(i)]);
           }
         }) *
         kAutocommitRows / rows;
}

// One side's lookups: the best of kLookupPasses timed passes after an
// untimed warm-up pass, what its caches held at the end and the peak
// memory from the opening of the table to the end.
constexpr int kLookupPasses = 3;
// The figure is the pass's CPU time (user and system: the kernel's work in
// the locks and reads counts), which stays comparable on a loaded machine;
// the wall time of the same pass is kept beside it.
struct TLookupRun {
  double Seconds = 1e300;
  double WallSeconds = 0;
  double CacheKiB = 0;
  double PeakMiB = 0;
  uint64_t Sum = 0;
};

// Runs `pass` (which returns its checksum) once untimed and kLookupPasses
// times timed, keeping the pass of least CPU time; every pass must give the
// warm-up's checksum.
template <typename TPass>
TLookupRun TimeLookups(TPass pass) {
  TLookupRun run;
  run.Sum = pass();
  for (int i = 0; i < kLookupPasses; ++i) {
    const TStopwatch watch;
    const uint64_t sum = pass();
    if (watch.Cpu() < run.Seconds) {
      run.Seconds = watch.Cpu();
      run.WallSeconds = watch.Wall();
    }
    if (sum != run.Sum) {
      std::fprintf(stderr, "lookups: a pass gave another checksum\n");
      std::exit(1);
    }
  }
  return run;
}

// With `heldLock` each pass runs under one user read lock, taken and
// released inside the timing: the table's headers are checked once a pass,
// as SQLite checks its file once per read transaction. Without it every
// lookup that reads the disk takes the table's read lock and checks the
// change stamps on its own, as SQLite does for every statement in
// autocommit.
TLookupRun TesselLookups(const std::string& directory, bool byName, bool heldLock) {
  const TPeakMemory peak;
  TTessel tessel(directory);
  auto cursor = tessel.Open("B");
  if (byName) cursor->SetIndexName("ByName");
  std::vector<uint8_t> key(cursor->GetRecordBufferSize(), 0);
  std::vector<uint8_t> record(cursor->GetRecordBufferSize(), 0);
  const std::vector<int32_t> picks = Picks();
  TLookupRun run = TimeLookups([&] {
    uint64_t sum = 0;
    if (heldLock) cursor->UserReadLockTable();
    for (const int32_t id : picks) {
      const TBenchRow& row = Rows()[static_cast<size_t>(id - 1)];
      if (byName) {
        cursor->PutField(F_NAME, key.data(), row.name.c_str());
      } else {
        cursor->PutField(F_ID, key.data(), &id);
      }
      if (cursor->Find(false, key.data(), byName ? 1 : 0, false, 0, record.data())) {
        sum += Decode(*cursor, record.data());
      }
    }
    if (heldLock) cursor->UserReadUnlockTable();
    return sum;
  });
  TDataTable& table = cursor->Table();
  run.CacheKiB = static_cast<double>(table.DataFile().RecordCacheBytes() +
                                     table.IndexFile().PageCacheBytes()) /
                 1024.0;
  run.PeakMiB = peak.MiB();
  return run;
}

// --- SQLite -------------------------------------------------------------------------

enum TSQLiteMode { smSyncOff, smWalNormal, smDefault, smWalOff, smWalFull };
const char* const kModeNames[] = {"sync off", "WAL normal", "defaults", "WAL off", "WAL full"};

sqlite3* OpenSQLite(const std::string& path, TSQLiteMode mode) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string pragmas = "PRAGMA cache_size=-" + std::to_string(gCacheMiB * 1024) + ";";
  if (mode == smSyncOff) pragmas += "PRAGMA synchronous=OFF;";
  if (mode == smWalNormal) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  if (mode == smWalOff) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;";
  if (mode == smWalFull) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

// The indexes exist before the first row arrives, so the timed inserts maintain them row by row,
// as on the Tessel side. The id needs no index of its own, because an INTEGER PRIMARY KEY is the
// rowid.
void SQLiteCreate(sqlite3* db, bool secondary) {
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, "
               "born INTEGER, note TEXT)",
               nullptr, nullptr, nullptr);
  if (secondary) {
    sqlite3_exec(db, "CREATE INDEX t_name ON t(name); CREATE INDEX t_city ON t(city);", nullptr,
                 nullptr, nullptr);
  }
}

// The reset makes the statement ready for the next row's bindings. Outside a BEGIN, each call is a
// transaction of its own.
void SQLiteInsert(sqlite3_stmt* insert, const TBenchRow& row) {
  BindBenchRow(insert, row);
  sqlite3_step(insert);
  sqlite3_reset(insert);
}

const char* const kInsertSQL = "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)";

double SQLiteBulk(const std::string& path, TSQLiteMode mode, bool secondary) {
  // With SQLite switched off, 1 stands for the seconds, because Report() divides by them. The
  // SQLite columns then carry no measurement.
  if (!gSQLite) return 1;
  // A file left at this path would make CREATE TABLE fail. It does not matter if there is none to
  // remove.
  std::remove(path.c_str());
  sqlite3* db = OpenSQLite(path, mode);
  SQLiteCreate(db, secondary);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsertSQL, -1, &insert, nullptr);
  const double seconds = Seconds([&] {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const TBenchRow& row : Rows()) SQLiteInsert(insert, row);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  });
  // The order counts: sqlite3_close refuses to close a connection that still has an unfinalized
  // statement.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return seconds;
}

// SQLite's defaults and WAL full sync every commit: a tenth of the rows is
// enough there.
int32_t AutocommitRows(TSQLiteMode mode) {
  return mode == smDefault || mode == smWalFull ? kAutocommitRows / 10 : kAutocommitRows;
}

double SQLiteAutocommit(const std::string& path, TSQLiteMode mode) {
  if (!gSQLite) return 1;
  std::remove(path.c_str());
  sqlite3* db = OpenSQLite(path, mode);
  SQLiteCreate(db, false);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kInsertSQL, -1, &insert, nullptr);
  // Covers AutocommitRows(mode) inserts and is then scaled up. If the defaults take 2 s for their
  // 1000 rows, the result is 20 s, which Report() sets against 10000 rows for the same 500 per
  // second.
  double seconds = Seconds([&] {
    for (int32_t i = 0; i < AutocommitRows(mode); ++i) {
      SQLiteInsert(insert, Rows()[static_cast<size_t>(i)]);
    }
  });
  // Scaled to the whole count.
  seconds *= static_cast<double>(kAutocommitRows) / AutocommitRows(mode);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return seconds;
}

// In one read transaction, or with `autocommit` each statement on its own.
TLookupRun SQLiteLookups(const std::string& path, TSQLiteMode mode, bool byName,
                         bool autocommit) {
  if (!gSQLite) return TLookupRun{1, 0, 0, 0};
  const TPeakMemory peak;
  sqlite3* db = OpenSQLite(path, mode);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     byName ? "SELECT id, name, city, amount, born, note FROM t WHERE name = ?"
                            : "SELECT id, name, city, amount, born, note FROM t WHERE id = ?",
                     -1, &select, nullptr);
  const std::vector<int32_t> picks = Picks();
  TLookupRun run = TimeLookups([&] {
    uint64_t sum = 0;
    if (!autocommit) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const int32_t id : picks) {
      const TBenchRow& row = Rows()[static_cast<size_t>(id - 1)];
      if (byName) {
        sqlite3_bind_text(select, 1, row.name.c_str(), static_cast<int>(row.name.size()),
                          SQLITE_STATIC);
      } else {
        sqlite3_bind_int(select, 1, id);
      }
      // The first row, as the cursor's search gives the first key.
      if (sqlite3_step(select) == SQLITE_ROW) {
        sum += RowSum(sqlite3_column_int(select, 0),
                      reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                      reinterpret_cast<const char*>(sqlite3_column_text(select, 2)),
                      sqlite3_column_double(select, 3), sqlite3_column_int(select, 4),
                      reinterpret_cast<const char*>(sqlite3_column_text(select, 5)));
      }
      sqlite3_reset(select);
    }
    if (!autocommit) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return sum;
  });
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  run.CacheKiB = used / 1024.0;
  run.PeakMiB = peak.MiB();
  sqlite3_finalize(select);
  sqlite3_close(db);
  return run;
}

// --- Report -------------------------------------------------------------------------

void Report(const char* workload, double count, double tessel, const double sqlite[3],
            const std::string& note = {}) {
  // The times are in seconds. The ratio is SQLite's time over Tessel's, so above 1 Tessel is
  // faster: a million rows in 2 s against 5 s print as 500000/s, 200000/s and 2.50.
  std::printf("%-2s tessel %10.0f/s", workload, count / tessel);
  for (int m = 0; m < 3; ++m) {
    std::printf(" | sqlite %s %10.0f/s ratio %5.2f", kModeNames[m], count / sqlite[m],
                sqlite[m] / tessel);
  }
  std::printf("%s%s\n", note.empty() ? "" : "  ", note.c_str());
}

void Run() {
  TEngineGuard engine;
  TBenchDir dir("table");
  std::printf("rows %d, cache %d MiB each side\n", gRows, gCacheMiB);
  Rows();
  double sqlite[3];
  size_t cached = 0;

  for (const bool secondary : {false, true}) {
    if (!Runs(secondary ? 'b' : 'a') && !(secondary && (Runs('d') || Runs('e')))) continue;
    const double tessel = TesselBulk(dir.Path(), secondary, cached);
    for (int m = 0; m < 3; ++m) {
      sqlite[m] = SQLiteBulk(dir.Path() + (secondary ? "b" : "a") + std::to_string(m) + ".db",
                             static_cast<TSQLiteMode>(m), secondary);
    }
    Report(secondary ? "b" : "a", gRows, tessel, sqlite,
           "(tessel held " + std::to_string(cached) + " records until the commit, which took " +
               std::to_string(static_cast<int>(gCommitSeconds * 1000)) + " ms)");
  }

  if (Runs('c')) {
    const double autocommit = TesselAutocommit(dir.Path());
    for (int m = 0; m < 3; ++m) {
      sqlite[m] = SQLiteAutocommit(dir.Path() + "c" + std::to_string(m) + ".db",
                                   static_cast<TSQLiteMode>(m));
    }
    Report("c", kAutocommitRows, autocommit, sqlite);
  }

  // Each durability level against SQLite's matching WAL setting.
  const struct {
    TDurability durability;
    TSQLiteMode sqlite;
    const char* name;
  } pairs[] = {{duOff, smWalOff, "off"}, {duNormal, smWalNormal, "normal"}, {duFull, smWalFull, "full"}};
  for (const auto& pair : pairs) {
    const std::string suffix = std::string("_") + pair.name;
    if (Runs('a')) {
      const double tessel = TesselBulk(dir.Path(), false, cached, pair.durability, suffix);
      const double other = SQLiteBulk(dir.Path() + "a" + suffix + ".db", pair.sqlite, false);
      std::printf("a  durability %-6s tessel %10.0f/s | sqlite %-8s %10.0f/s ratio %5.2f\n",
                  pair.name, gRows / tessel, kModeNames[pair.sqlite], gRows / other,
                  other / tessel);
    }
    if (Runs('c')) {
      const int32_t rows = pair.durability == duFull ? kAutocommitRows / 10 : kAutocommitRows;
      const double tessel = TesselAutocommit(dir.Path(), pair.durability, suffix, rows);
      const double other = SQLiteAutocommit(dir.Path() + "c" + suffix + ".db", pair.sqlite);
      std::printf("c  durability %-6s tessel %10.0f/s | sqlite %-8s %10.0f/s ratio %5.2f\n",
                  pair.name, kAutocommitRows / tessel, kModeNames[pair.sqlite],
                  kAutocommitRows / other, other / tessel);
    }
  }

  // d and e: Tessel locking each lookup that reads the disk against SQLite
  // in one read transaction (the figure kept since the start); dL/eL: both
  // sides checking once for the whole loop (Tessel under a user read lock);
  // dA/eA: both sides locking and checking every lookup (SQLite in
  // autocommit).
  for (const bool byName : {false, true}) {
    if (!Runs(byName ? 'e' : 'd')) continue;
    const std::string name = byName ? "e" : "d";
    const TLookupRun perLookup = TesselLookups(dir.Path(), byName, false);
    const TLookupRun held = TesselLookups(dir.Path(), byName, true);
    TLookupRun transaction[3];
    TLookupRun autocommit[3];
    double transactionSeconds[3];
    double autocommitSeconds[3];
    for (int m = 0; m < 3; ++m) {
      const std::string path = dir.Path() + "b" + std::to_string(m) + ".db";
      transaction[m] = SQLiteLookups(path, static_cast<TSQLiteMode>(m), byName, false);
      autocommit[m] = SQLiteLookups(path, static_cast<TSQLiteMode>(m), byName, true);
      transactionSeconds[m] = transaction[m].Seconds;
      autocommitSeconds[m] = autocommit[m].Seconds;
    }
    auto checks = [](const TLookupRun& tessel, const TLookupRun& sqlite) {
      return "checksums " + std::to_string(tessel.Sum) + " / " + std::to_string(sqlite.Sum);
    };
    Report(name.c_str(), kLookups, perLookup.Seconds, transactionSeconds,
           checks(perLookup, transaction[0]));
    Report((name + "L").c_str(), kLookups, held.Seconds, transactionSeconds,
           checks(held, transaction[0]));
    Report((name + "A").c_str(), kLookups, perLookup.Seconds, autocommitSeconds,
           checks(perLookup, autocommit[0]));
    std::printf("%s  memory: tessel cache %.0f KiB, peak %.1f MiB (locked %.1f MiB)", name.c_str(),
                perLookup.CacheKiB, perLookup.PeakMiB, held.PeakMiB);
    for (int m = 0; m < 3; ++m) {
      std::printf(" | sqlite %s cache %.0f KiB, peak %.1f MiB", kModeNames[m],
                  transaction[m].CacheKiB, transaction[m].PeakMiB);
    }
    std::printf("  (best of %d passes after a warm-up, CPU time; wall ms: tessel %.0f / %.0f",
                kLookupPasses, perLookup.WallSeconds * 1000, held.WallSeconds * 1000);
    for (int m = 0; m < 3; ++m) {
      std::printf(", sqlite %s %.0f / %.0f", kModeNames[m], transaction[m].WallSeconds * 1000,
                  autocommit[m].WallSeconds * 1000);
    }
    std::printf(")\n");
  }

}

}  // namespace
}  // namespace tessel::bench

// Options are read before Run(), because the rows are generated from gRows once. The offsets 7 and
// 12 are the lengths of the prefixes. A repeated option takes its last value, and unknown
// arguments are ignored.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--only=", 7) == 0) tessel::bench::gOnly = argv[i] + 7;
    if (std::strcmp(argv[i], "--tessel-only") == 0) tessel::bench::gSQLite = false;
    if (std::strncmp(argv[i], "--cache-mib=", 12) == 0) {
      tessel::bench::gCacheMiB = std::atoi(argv[i] + 12);
    }
  }
  tessel::bench::Run();
  return 0;
}
