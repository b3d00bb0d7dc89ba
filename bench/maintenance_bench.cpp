// Verify and optimize of a loaded table T against SQLite's PRAGMA
// integrity_check and VACUUM in the same run.
//
// Both sides load the same N rows first (outside the timing) with the
// primary index on id and the secondary index on name. Then, each
// --passes times (the best pass counts): Tessel verifies the table
// (headers, every record, its keys in every index and the index trees)
// and optimizes it (every record rewritten in primary-index order into a
// new table with both indexes, which replaces the old one, the old files
// kept as backups and deleted outside the timing); SQLite runs PRAGMA
// integrity_check and VACUUM. One cache figure (--cache-mib, 16 by
// default) is SQLite's cache_size and Tessel's record and index budgets,
// half each. SQLite runs with synchronous=OFF, WAL with
// synchronous=NORMAL and its defaults. Checks printed beside the figures:
// Tessel's verification finds the table correct and the optimized table
// holds N records; SQLite's check answers "ok" and the table counts N
// rows after VACUUM.
//
// Run: build/release/bench/maintenance_bench [--rows=N] [--cache-mib=M] [--passes=P]
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

int32_t gRows = 1000000;
int32_t gCacheMiB = 16;
int gPasses = 1;

using TTiming = TBestTiming;

struct TSide {
  TTiming Verify;
  TTiming Optimize;
  bool Correct = true;
  int64_t Count = 0;
};

// --- Tessel ----------------------------------------------------------------------------

TSide RunTessel(const std::vector<TBenchRow>& rows) {
  TBenchDir dir("maintenance-tessel");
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
    // Written before the build, which then finds its records unchanged in
    // the cache.
    cursor.FlushBuffers(true, false, true, true, true);
    TIndexDefinition byName{};
    byName.IndexName = "ByName";
    byName.KeyFields[0] = 2;
    byName.KeyFieldCount = 1;
    cursor.AddSecondaryIndex(byName);
    cursor.CloseCursor(false);
  }
  TSide side;
  for (int pass = 0; pass < gPasses; ++pass) {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    TPeakMemory peak;
    TStopwatch watch;
    side.Correct = RepairTable(cursor, {}, report) && side.Correct;
    side.Verify.Take(watch, peak);
  }
  for (int pass = 0; pass < gPasses; ++pass) {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    TPeakMemory peak;
    TStopwatch watch;
    OptimizeTable(cursor, {}, report);
    side.Optimize.Take(watch, peak);
    for (const char* backup : {"T.DBK", "T.IBK", "T.BBK"}) {
      std::filesystem::remove(dir.Path() + backup);
    }
  }
  {
    TDataCursor cursor(*database);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    side.Count = cursor.GetActualRecordCount();
    cursor.CloseCursor(false);
  }
  session.CloseDataDirectory(database);
  return side;
}

// --- SQLite ----------------------------------------------------------------------------

enum TSQLiteMode { smSyncOff, smWalNormal, smDefault };
const char* const kModeNames[] = {"sync off", "WAL normal", "defaults"};

TSide RunSQLite(const std::vector<TBenchRow>& rows, TSQLiteMode mode) {
  TBenchDir dir("maintenance-sqlite");
  sqlite3* db = nullptr;
  sqlite3_open((dir.Path() + "t.db").c_str(), &db);
  std::string pragmas = "PRAGMA cache_size=-" + std::to_string(gCacheMiB * 1024) + ";";
  if (mode == smSyncOff) pragmas += "PRAGMA synchronous=OFF;";
  if (mode == smWalNormal) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  LoadSQLiteBenchTable(db, rows);
  sqlite3_exec(db, "CREATE INDEX t_name ON t(name)", nullptr, nullptr, nullptr);
  TSide side;
  for (int pass = 0; pass < gPasses; ++pass) {
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    TPeakMemory peak;
    TStopwatch watch;
    const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                    std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    side.Verify.Take(watch, peak);
    sqlite3_finalize(check);
    side.Correct = ok && side.Correct;
  }
  for (int pass = 0; pass < gPasses; ++pass) {
    TPeakMemory peak;
    TStopwatch watch;
    if (sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    side.Optimize.Take(watch, peak);
  }
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  side.Count = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return side;
}

void Print(const char* label, const TTiming& timing, const TTiming* tessel) {
  std::printf("    %-22s %8.3f s wall %8.3f s cpu  %9.0f rows/s cpu  %7.1f MiB peak", label,
              timing.Wall, timing.Cpu, gRows / timing.Cpu, timing.PeakMiB);
  if (tessel != nullptr) {
    std::printf("  ratio %.2fx wall, %.2fx cpu", timing.Wall / tessel->Wall,
                timing.Cpu / tessel->Cpu);
  }
  std::printf("\n");
}

void Run() {
  std::vector<TBenchRow> rows;
  {
    TRowGenerator generator;
    rows.reserve(static_cast<size_t>(gRows));
    for (int32_t i = 1; i <= gRows; ++i) rows.push_back(generator.Row(i));
  }
  std::printf("verify and optimize: %d rows (primary index and name index), cache %d MiB, "
              "best of %d passes; ratio = SQLite's time / Tessel's\n",
              gRows, gCacheMiB, gPasses);
  const TSide tessel = RunTessel(rows);
  std::printf("  tessel (verification %s, %lld records after optimize)\n",
              tessel.Correct ? "correct" : "FOUND FAULTS", static_cast<long long>(tessel.Count));
  Print("verify", tessel.Verify, nullptr);
  Print("optimize", tessel.Optimize, nullptr);
  for (const TSQLiteMode mode : {smSyncOff, smWalNormal, smDefault}) {
    const TSide sqlite = RunSQLite(rows, mode);
    std::printf("  sqlite %s (integrity_check %s, %lld rows after VACUUM)\n", kModeNames[mode],
                sqlite.Correct ? "ok" : "NOT OK", static_cast<long long>(sqlite.Count));
    Print("integrity_check", sqlite.Verify, &tessel.Verify);
    Print("VACUUM", sqlite.Optimize, &tessel.Optimize);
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
