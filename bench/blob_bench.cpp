// Blob storage: writing and reading back 10 000 blobs of 10 KiB and 100
// blobs of 1 MiB, Tessel against SQLite storing the same bytes in the same
// run. Throughput is in MB/s (10^6 bytes) of blob data; the summary after
// the runs gives each Tessel figure as a ratio of each SQLite figure.
//
// Tessel: one table (Id, Memo blob) at the session's default cache budgets
// (records 16 KiB, index pages 16 KiB, blob blocks 32 KiB: 64 KiB in all),
// all blobs written and then one flush (the durability of a transaction
// without an operating-system flush), with the default block size of 512
// bytes and with blocks of 4096 bytes. Reads open the table afresh and read
// every blob whole.
// SQLite: t(id INTEGER PRIMARY KEY, data BLOB), all inserts in one
// transaction, reads by rowid with a fresh connection inside one read
// transaction: synchronous=OFF with the rollback journal and the same cache
// memory as Tessel (cache_size = -64 KiB), WAL with synchronous=NORMAL and
// that cache, and SQLite's defaults (synchronous=FULL, 2000 KiB of cache).
//
// Equal work: both sides store and read back the same bytes, and each read
// pass sums bytes of every blob read; both sums are printed. Each read run
// makes one untimed pass first (the files then lie in the operating
// system's cache for both sides alike), then 3 timed passes; writes run 3
// times. Reported per run: wall time (the figure, MB/s of blob data) and
// CPU time (cpu_MBps), what the caches really held at the end of the work
// (cache_KiB: Tessel's cached blocks with their bookkeeping; SQLite's
// SQLITE_DBSTATUS_CACHE_USED), and the process's peak resident memory during
// the run above what it held before (peak_MiB).
//
// Run: build/release/bench/blob_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

// Tessel's default cache budget per table (records, index pages, blocks).
constexpr int kSameCacheKiB = (DEFAULT_TABLE_DATA_BUFFER_SIZE + DEFAULT_TABLE_INDEX_BUFFER_SIZE +
                               DEFAULT_TABLE_BLOB_BUFFER_SIZE) /
                              1024;
constexpr int32_t kMemo = 2;

enum TSQLiteMode : int { smSyncOff = 0, smWalNormal = 1, smDefaults = 2 };
const char* const kModeNames[] = {"sync off, same cache", "WAL normal, same cache", "defaults"};

// The content of blob i: a slice of one random megabyte, its first four
// bytes the number i.
class TContent {
 public:
  TContent() : bytes_(1 << 20) {
    std::mt19937 random(BENCH_SEED);
    for (auto& b : bytes_) b = static_cast<uint8_t>(random());
  }
  const uint8_t* Blob(int32_t i, int32_t size) {
    const size_t room = bytes_.size() - static_cast<size_t>(size);
    const size_t at = room == 0 ? 0 : (static_cast<size_t>(i) * 7919u) % room;
    std::memcpy(bytes_.data() + at, &i, sizeof i);
    return bytes_.data() + at;
  }

 private:
  std::vector<uint8_t> bytes_;
};

TContent& Content() {
  static TContent content;
  return content;
}

TEngineGuard& Engine() {
  static TEngineGuard engine;
  return engine;
}

TBenchDir& Dir() {
  static TBenchDir dir("blob");
  return dir;
}

// --- Tessel ---------------------------------------------------------------------------

std::string TesselName(int32_t size, int32_t blockSize) {
  return "B" + std::to_string(size) + "_" + std::to_string(blockSize);
}

TFieldDefinition MakeField(uint16_t number, const char* name, uint8_t type) {
  TFieldDefinition field{};
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  return field;
}

// Writes `count` blobs of `size` bytes into a new table and flushes it;
// returns the blob cache's bytes before the flush.
size_t TesselWrite(const std::string& name, int32_t size, int32_t count, int32_t blockSize) {
  Engine();
  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory("bench", Dir().Path());
  try {
    (void)database->DeleteDataTable(name, false);
  } catch (const ETesselEngineError&) {
    // Not there yet.
  }
  TTableDefinition definition;
  definition.Fields = {MakeField(1, "Id", dtInteger), MakeField(2, "Memo", dtBlob)};
  definition.BlobBlockSize = static_cast<uint32_t>(blockSize);
  TDataTable* table = nullptr;
  if (database->CreateDataTable(name, false, false, definition, table) < 0) std::abort();
  TFieldDefinition memo{};
  table->GetFieldDefinitionByPos(kMemo, memo);
  TCursorBlobs blobs(*table, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    TRecord* record = nullptr;
    if (!table->GetNextFreeRecord(nullptr, record)) std::abort();
    record->Initialize(true);
    uint8_t* image = record->GetRecordBufferPtr();
    int32_t handle = 0;
    if (blobs.OpenBlob(memo, image, bmWrite, false, handle) != 0 ||
        blobs.PutBlob(memo, image, 0, size, Content().Blob(i, size)) != 0) {
      std::abort();
    }
    blobs.UpdateBlobSignatures(image);
    blobs.FlushBlobBuffers();
    blobs.UpdateBlobBlocks(image);
    blobs.FreeAllBlobs(image);
    record->SetChanged(true);
    table->PutRecord(record);
  }
  const size_t cacheBytes = table->BlobFile().BlockCacheBytes();
  table->FlushBuffers(true, true, true, true, false);
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
  return cacheBytes;
}

// Reads every blob of the table whole; returns a checksum, and the blob
// cache's bytes at the end in `cacheBytes`.
int64_t TesselRead(const std::string& name, int32_t size, int32_t count, size_t& cacheBytes) {
  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory("bench", Dir().Path());
  TDataTable* table = nullptr;
  if (database->OpenDataTable(name, table, true, true, false, false, false, false, false) < 0) {
    std::abort();
  }
  TFieldDefinition memo{};
  table->GetFieldDefinitionByPos(kMemo, memo);
  TCursorBlobs blobs(*table, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  std::vector<uint8_t> image;
  int64_t sum = 0;
  for (int32_t n = 1; n <= count; ++n) {
    TRecord* record = nullptr;
    if (!table->GetRecord(nullptr, n, true, false, 1, record)) std::abort();
    image.assign(record->GetRecordBufferPtr(), record->GetRecordBufferPtr() + record->RecordSize());
    table->PutRecord(record);
    int32_t handle = 0;
    int32_t read = 0;
    if (blobs.OpenBlob(memo, image.data(), bmRead, false, handle) != 0 ||
        blobs.GetBlob(memo, image.data(), 0, size, out.data(), read) != 0 || read != size) {
      std::abort();
    }
    (void)blobs.FreeBlob(memo, image.data());
    sum += out[0] + out[static_cast<size_t>(size) - 1];
  }
  cacheBytes = table->BlobFile().BlockCacheBytes();
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
  return sum;
}

std::string ResultName(const char* phase, int32_t size, const std::string& side) {
  return std::string(phase) + "/" + std::to_string(size) + "/" + side;
}

// Times `passes` calls of `work` (returning a checksum); records and
// reports the run.
template <typename F>
void Measure(benchmark::State& state, const std::string& name, int64_t bytes, F&& work) {
  TPeakMemory memory;
  TBenchResult result;
  for (auto _ : state) {
    const TStopwatch watch;
    result.Sum = work(result.CacheKiB);
    benchmark::DoNotOptimize(result.Sum);
    result.WallSeconds += watch.Wall();
    result.CpuSeconds += watch.Cpu();
    state.SetIterationTime(watch.Wall());
  }
  result.Units = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  result.PeakMiB = memory.MiB();
  BenchResults()[name] = result;
  state.counters["cpu_MBps"] = result.CpuUnitsPerSecond() / 1e6;
  state.counters["cache_KiB"] = result.CacheKiB;
  state.counters["peak_MiB"] = result.PeakMiB;
  if (result.Sum != 0) state.counters["sum"] = static_cast<double>(result.Sum);
  state.SetBytesProcessed(state.iterations() * bytes);
}

std::string TesselSide(int32_t blockSize) { return "Tessel " + std::to_string(blockSize); }

// range(0): blob size, range(1): count, range(2): blob block size.
void BM_TesselWrite(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto blockSize = static_cast<int32_t>(state.range(2));
  const std::string name = TesselName(size, blockSize);
  Measure(state, ResultName("Write", size, TesselSide(blockSize)),
          static_cast<int64_t>(size) * count, [&](double& cacheKiB) -> int64_t {
            cacheKiB = static_cast<double>(TesselWrite(name, size, count, blockSize)) / 1024.0;
            return 0;
          });
}

void BM_TesselRead(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto blockSize = static_cast<int32_t>(state.range(2));
  const std::string name = TesselName(size, blockSize) + "R";
  TesselWrite(name, size, count, blockSize);
  size_t cacheBytes = 0;
  benchmark::DoNotOptimize(TesselRead(name, size, count, cacheBytes));  // the untimed pass
  Measure(state, ResultName("Read", size, TesselSide(blockSize)),
          static_cast<int64_t>(size) * count, [&](double& cacheKiB) {
            const int64_t sum = TesselRead(name, size, count, cacheBytes);
            cacheKiB = static_cast<double>(cacheBytes) / 1024.0;
            return sum;
          });
}

// --- SQLite ---------------------------------------------------------------------------

std::string SQLitePath(int32_t size, int mode, const char* role) {
  return Dir().Path() + "s" + std::to_string(size) + "_" + std::to_string(mode) + role + ".sqlite";
}

sqlite3* OpenSQLite(const std::string& path, int mode) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(kSameCacheKiB) + ";";
  if (mode == smSyncOff) {
    sqlite3_exec(db, ("PRAGMA synchronous=OFF;" + cache).c_str(), nullptr, nullptr, nullptr);
  } else if (mode == smWalNormal) {
    sqlite3_exec(db, ("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" + cache).c_str(),
                 nullptr, nullptr, nullptr);
  }
  return db;
}

void RemoveSQLite(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path + suffix, ignored);
  }
}

// Bytes SQLite's page cache holds now, in KiB.
double SQLiteCacheKiB(sqlite3* db) {
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  return used / 1024.0;
}

// Returns the cache's KiB before the commit.
double SQLiteWrite(const std::string& path, int32_t size, int32_t count, int mode) {
  RemoveSQLite(path);
  sqlite3* db = OpenSQLite(path, mode);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB); BEGIN;", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_blob(insert, 2, Content().Blob(i, size), size, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const double cacheKiB = SQLiteCacheKiB(db);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return cacheKiB;
}

int64_t SQLiteRead(const std::string& path, int32_t size, int32_t count, int mode,
                   double& cacheKiB) {
  sqlite3* db = OpenSQLite(path, mode);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM t WHERE id = ?", -1, &select, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  int64_t sum = 0;
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (int32_t n = 1; n <= count; ++n) {
    sqlite3_bind_int(select, 1, n);
    if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_bytes(select, 0) != size) std::abort();
    std::memcpy(out.data(), sqlite3_column_blob(select, 0), static_cast<size_t>(size));
    sqlite3_reset(select);
    sum += out[0] + out[static_cast<size_t>(size) - 1];
  }
  cacheKiB = SQLiteCacheKiB(db);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_finalize(select);
  sqlite3_close(db);
  return sum;
}

// range(0): blob size, range(1): count, range(2): SQLite mode.
void BM_SQLiteWrite(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto mode = static_cast<int>(state.range(2));
  const std::string path = SQLitePath(size, mode, "w");
  Measure(state, ResultName("Write", size, kModeNames[mode]), static_cast<int64_t>(size) * count,
          [&](double& cacheKiB) -> int64_t {
            cacheKiB = SQLiteWrite(path, size, count, mode);
            return 0;
          });
  RemoveSQLite(path);
  state.SetLabel(kModeNames[mode]);
}

void BM_SQLiteRead(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto mode = static_cast<int>(state.range(2));
  const std::string path = SQLitePath(size, mode, "r");
  SQLiteWrite(path, size, count, mode);
  double cacheKiB = 0;
  benchmark::DoNotOptimize(SQLiteRead(path, size, count, mode, cacheKiB));  // the untimed pass
  Measure(state, ResultName("Read", size, kModeNames[mode]), static_cast<int64_t>(size) * count,
          [&](double& kib) { return SQLiteRead(path, size, count, mode, kib); });
  RemoveSQLite(path);
  state.SetLabel(kModeNames[mode]);
}

void Workloads(benchmark::internal::Benchmark* b, bool tessel) {
  for (const auto& [size, count] : {std::pair{10240, 10000}, std::pair{1048576, 100}}) {
    if (tessel) {
      for (const int blockSize : {512, 4096}) b->Args({size, count, blockSize});
    } else {
      for (const int mode : {smSyncOff, smWalNormal, smDefaults}) b->Args({size, count, mode});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

BENCHMARK(BM_TesselWrite)->Apply([](auto* b) { Workloads(b, true); });
BENCHMARK(BM_SQLiteWrite)->Apply([](auto* b) { Workloads(b, false); });
BENCHMARK(BM_TesselRead)->Apply([](auto* b) { Workloads(b, true); });
BENCHMARK(BM_SQLiteRead)->Apply([](auto* b) { Workloads(b, false); });

// --- Summary ----------------------------------------------------------------------------

void PrintSummary() {
  std::printf(
      "\nRatios (Tessel MB/s / SQLite MB/s) by wall time, by CPU time in brackets;\n"
      "cache = what each side's cache held (KiB), peak = peak memory of the run (MiB):\n");
  const auto& results = BenchResults();
  for (const char* phase : {"Write", "Read"}) {
    for (const auto& [size, count] : {std::pair{10240, 10000}, std::pair{1048576, 100}}) {
      for (const int blockSize : {512, 4096}) {
        const auto tessel = results.find(ResultName(phase, size, TesselSide(blockSize)));
        if (tessel == results.end()) continue;
        for (int mode = 0; mode < 3; ++mode) {
          const auto sqlite = results.find(ResultName(phase, size, kModeNames[mode]));
          if (sqlite == results.end()) continue;
          const TBenchResult& t = tessel->second;
          const TBenchResult& q = sqlite->second;
          std::printf(
              "  %-5s %5d x %7d B, blocks of %4d: %7.1f MB/s cache %5.0f peak %5.1f | SQLite "
              "%-22s %7.1f MB/s cache %5.0f peak %5.1f | ratio %.2f (%.2f)\n",
              phase, count, size, blockSize, t.WallUnitsPerSecond() / 1e6, t.CacheKiB, t.PeakMiB,
              kModeNames[mode], q.WallUnitsPerSecond() / 1e6, q.CacheKiB, q.PeakMiB,
              t.WallUnitsPerSecond() / q.WallUnitsPerSecond(),
              t.CpuUnitsPerSecond() / q.CpuUnitsPerSecond());
          if (t.Sum != 0 && t.Sum != q.Sum) {
            std::printf("  ** the sums differ: Tessel %lld, SQLite %lld\n",
                        static_cast<long long>(t.Sum), static_cast<long long>(q.Sum));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  tessel::bench::PrintSummary();
  benchmark::Shutdown();
  return 0;
}
