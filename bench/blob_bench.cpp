// Blob storage: writing and reading back 10 000 blobs of 10 KiB and 100
// blobs of 1 MiB, Tessel against SQLite storing the same bytes in the same
// run. Throughput is in MB/s (10^6 bytes) of blob data; the summary after
// the runs gives each Tessel figure as a ratio of each SQLite figure.
//
// Tessel: one table (Id, Memo blob) at the session's default cache budgets,
// all blobs written and then one flush (the durability of a transaction
// without an operating-system flush), with the default block size of 512
// bytes and with blocks of 4096 bytes. Reads open the table afresh and read
// every blob whole.
// SQLite: t(id INTEGER PRIMARY KEY, data BLOB), all inserts in one
// transaction, reads by rowid with a fresh connection: synchronous=OFF with
// the rollback journal and the same cache memory as Tessel (64 KiB), WAL
// with synchronous=NORMAL and that cache, and SQLite's defaults.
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

// Writes `count` blobs of `size` bytes into a new table and flushes it.
void TesselWrite(const std::string& name, int32_t size, int32_t count, int32_t blockSize) {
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
  table->FlushBuffers(true, true, true, true, false);
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
}

// Reads every blob of the table whole; returns a checksum.
int64_t TesselRead(const std::string& name, int32_t size, int32_t count) {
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
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
  return sum;
}

// range(0): blob size, range(1): count, range(2): blob block size.
void BM_TesselWrite(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto blockSize = static_cast<int32_t>(state.range(2));
  const std::string name = TesselName(size, blockSize);
  for (auto _ : state) TesselWrite(name, size, count, blockSize);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
}

void BM_TesselRead(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto blockSize = static_cast<int32_t>(state.range(2));
  const std::string name = TesselName(size, blockSize) + "R";
  TesselWrite(name, size, count, blockSize);
  for (auto _ : state) benchmark::DoNotOptimize(TesselRead(name, size, count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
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

void SQLiteWrite(const std::string& path, int32_t size, int32_t count, int mode) {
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
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

int64_t SQLiteRead(const std::string& path, int32_t size, int32_t count, int mode) {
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
  for (auto _ : state) SQLiteWrite(path, size, count, mode);
  RemoveSQLite(path);
  state.SetLabel(kModeNames[mode]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
}

void BM_SQLiteRead(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  const auto count = static_cast<int32_t>(state.range(1));
  const auto mode = static_cast<int>(state.range(2));
  const std::string path = SQLitePath(size, mode, "r");
  SQLiteWrite(path, size, count, mode);
  for (auto _ : state) benchmark::DoNotOptimize(SQLiteRead(path, size, count, mode));
  RemoveSQLite(path);
  state.SetLabel(kModeNames[mode]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * count);
}

void Workloads(benchmark::internal::Benchmark* b, bool tessel) {
  for (const auto& [size, count] : {std::pair{10240, 10000}, std::pair{1048576, 100}}) {
    if (tessel) {
      for (const int blockSize : {512, 4096}) b->Args({size, count, blockSize});
    } else {
      for (const int mode : {smSyncOff, smWalNormal, smDefaults}) b->Args({size, count, mode});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_TesselWrite)->Apply([](auto* b) { Workloads(b, true); });
BENCHMARK(BM_SQLiteWrite)->Apply([](auto* b) { Workloads(b, false); });
BENCHMARK(BM_TesselRead)->Apply([](auto* b) { Workloads(b, true); });
BENCHMARK(BM_SQLiteRead)->Apply([](auto* b) { Workloads(b, false); });

// --- Summary ----------------------------------------------------------------------------

// Prints the usual table and keeps each run's MB/s for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.real_accumulated_time <= 0) continue;
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes == run.counters.end()) continue;
      rates_[run.benchmark_name()] = bytes->second.value / 1e6;
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios (Tessel MB/s / SQLite MB/s):\n");
    for (const char* phase : {"Write", "Read"}) {
      for (const auto& [size, count] : {std::pair{10240, 10000}, std::pair{1048576, 100}}) {
        const std::string args = "/" + std::to_string(size) + "/" + std::to_string(count) + "/";
        for (const int blockSize : {512, 4096}) {
          const auto tessel = rates_.find("BM_Tessel" + std::string(phase) + args +
                                          std::to_string(blockSize) + "/iterations:3/real_time");
          if (tessel == rates_.end()) continue;
          for (int mode = 0; mode < 3; ++mode) {
            const auto sqlite = rates_.find("BM_SQLite" + std::string(phase) + args +
                                            std::to_string(mode) + "/iterations:3/real_time");
            if (sqlite == rates_.end() || sqlite->second <= 0) continue;
            std::printf(
                "  %-5s %4d x %7d B, blocks of %4d: %8.1f MB/s vs SQLite %-22s %8.1f MB/s"
                "  ratio %.2f\n",
                phase, count, size, blockSize, tessel->second, kModeNames[mode], sqlite->second,
                tessel->second / sqlite->second);
          }
        }
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tessel::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
