// Building the `name` index on a loaded table T against SQLite's CREATE
// INDEX in the same run (the index build of the benchmark notes' workload
// b, timed on its own).
//
// Both sides load the same N rows first (outside the timing) with their
// primary index only; then the index on `name` is built and committed:
// Tessel adds the secondary index through an exclusive cursor and closes it
// (the pages and header reach the file), SQLite runs CREATE INDEX in
// autocommit. Each build runs --passes times (the index dropped between
// passes) and the best pass counts. One cache figure (--cache-mib, 16 by
// default) is SQLite's cache_size and Tessel's record and index budgets,
// half each. SQLite runs with synchronous=OFF, WAL with synchronous=NORMAL
// and its defaults. The checks printed beside the figures: Tessel's tree
// holds N keys and passes the tree checker; SQLite's index answers a
// count of N.
//
// Run: build/release/bench/index_build_bench [--rows=N] [--cache-mib=M] [--passes=P]
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

int32_t gRows = 1000000;
int32_t gCacheMiB = 16;
int gPasses = 3;

constexpr uint16_t F_NAME = 2;

using TTiming = TBestTiming;

// --- Tessel ----------------------------------------------------------------------------

TTiming RunTessel(const std::vector<TBenchRow>& rows, int64_t& keys, bool& sound) {
  TBenchDir dir("index-build-tessel");
  TDataSession session(false);
  session.MaxTableDataBufferSize = gCacheMiB << 19;
  session.MaxTableIndexBufferSize = gCacheMiB << 19;
  TDataDirectory* database = session.OpenDataDirectory("bench", dir.Path());
  CreateBenchTable(*database);
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    AppendBenchRows(cursor, rows);
    cursor.CloseCursor(false);
  }
  TIndexDefinition byName{};
  byName.IndexName = "ByName";
  byName.KeyFields[0] = F_NAME;
  byName.KeyFieldCount = 1;
  TTiming timing;
  for (int pass = 0; pass < gPasses; ++pass) {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    if (pass > 0) {
      cursor.DeleteIndex("ByName");
      cursor.CloseCursor(false);
      cursor.OpenCursor();
    }
    TPeakMemory peak;
    TStopwatch watch;
    cursor.AddSecondaryIndex(byName);
    cursor.CloseCursor(false);
    timing.Take(watch, peak);
  }
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    const TIndexCheckResult check = CheckIndexTree(cursor.Table().IndexFile(), 1);
    keys = check.Keys;
    sound = check.Ok();
    cursor.CloseCursor(false);
  }
  session.CloseDataDirectory(database);
  return timing;
}

// --- SQLite ----------------------------------------------------------------------------

enum TSQLiteMode { smSyncOff, smWalNormal, smDefault };
const char* const kModeNames[] = {"sync off", "WAL normal", "defaults"};

TTiming RunSQLite(const std::vector<TBenchRow>& rows, TSQLiteMode mode, int64_t& count) {
  TBenchDir dir("index-build-sqlite");
  sqlite3* db = nullptr;
  sqlite3_open((dir.Path() + "t.db").c_str(), &db);
  std::string pragmas = "PRAGMA cache_size=-" + std::to_string(gCacheMiB * 1024) + ";";
  if (mode == smSyncOff) pragmas += "PRAGMA synchronous=OFF;";
  if (mode == smWalNormal) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  LoadSQLiteBenchTable(db, rows);
  TTiming timing;
  for (int pass = 0; pass < gPasses; ++pass) {
    if (pass > 0) sqlite3_exec(db, "DROP INDEX t_name", nullptr, nullptr, nullptr);
    TPeakMemory peak;
    TStopwatch watch;
    if (sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    timing.Take(watch, peak);
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t INDEXED BY t_name WHERE name >= ''", -1,
                     &select, nullptr);
  count = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int64(select, 0) : -1;
  sqlite3_finalize(select);
  sqlite3_close(db);
  return timing;
}

void Run() {
  std::vector<TBenchRow> rows;
  {
    TRowGenerator generator;
    rows.reserve(static_cast<size_t>(gRows));
    for (int32_t i = 1; i <= gRows; ++i) rows.push_back(generator.Row(i));
  }
  std::printf("index build on name: %d rows, cache %d MiB, best of %d passes\n", gRows,
              gCacheMiB, gPasses);
  int64_t keys = 0;
  bool sound = false;
  const TTiming tessel = RunTessel(rows, keys, sound);
  std::printf("  %-22s %8.3f s wall %8.3f s cpu  %7.1f MiB peak  keys %lld%s\n", "tessel",
              tessel.Wall, tessel.Cpu, tessel.PeakMiB, static_cast<long long>(keys),
              sound ? " (tree sound)" : " (TREE FAULTS)");
  for (const TSQLiteMode mode : {smSyncOff, smWalNormal, smDefault}) {
    int64_t count = 0;
    const TTiming sqlite = RunSQLite(rows, mode, count);
    std::printf("  sqlite %-15s %8.3f s wall %8.3f s cpu  %7.1f MiB peak  count %lld  "
                "ratio %.2fx wall, %.2fx cpu\n",
                kModeNames[mode], sqlite.Wall, sqlite.Cpu, sqlite.PeakMiB,
                static_cast<long long>(count), sqlite.Wall / tessel.Wall, sqlite.Cpu / tessel.Cpu);
  }
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  tessel::bench::ReadTableBenchOptions(argc, argv, tessel::bench::gRows, tessel::bench::gPasses,
                                       tessel::bench::gCacheMiB);
  tessel::bench::Run();
  return 0;
}
