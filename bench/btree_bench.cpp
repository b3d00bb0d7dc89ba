// The index B-tree against SQLite's, at equal cache memory.
//
// Work: N distinct integer keys (N = 1 000 000 by default, --keys=N) in a
// fixed random order go into a unique index of 5-byte keys (has-value byte
// and the key) with the key's position as record number; then 100 000 of
// them, picked at random, are looked up and their record numbers summed.
// SQLite does the same with a WITHOUT ROWID table k(key INTEGER PRIMARY
// KEY, rec INTEGER), one prepared statement reused for every insert and
// every lookup. Both sums are printed: equal work gives equal sums.
//
// Equal cache memory: each run takes one figure (the argument, in KiB) and
// gives it to both sides: Tessel's index cache budget
// (MaxTableIndexBufferSize; one page per 8192 bytes of budget) and SQLite's
// cache_size = -KiB. What each side's cache really held is reported beside
// the figure: Tessel's cached pages with their bookkeeping at their peak
// (cache_KiB), SQLite's SQLITE_DBSTATUS_CACHE_USED at the end of the work.
// A Tessel cache whose pages are all held grows by 64 pages, so its real
// size can lie above the budget; the report says so.
//
// Equal durability: Tessel writes changed pages when it evicts them and at
// one flush at the end, without forcing them to disk. SQLite runs all
// inserts in one transaction, with synchronous=OFF and the rollback
// journal ("sync off"), in WAL mode with synchronous=NORMAL ("WAL
// normal"), and at its defaults ("defaults": rollback journal,
// synchronous=FULL, its own cache of 2000 KiB whatever the figure).
//
// Lookups run on trees built beforehand (outside the timing), each side
// opened afresh with the figure's cache, one untimed pass to warm it, then
// a fixed number of timed passes; SQLite reads inside one transaction.
// Memory: the process's peak resident memory during each run above what it
// held when the run began (peak_MiB); for the lookups, Tessel's memory per
// cached page (bytes_per_page) and the pages of SQLite's file (file_pages:
// where its cache holds the whole tree, cache_KiB over it is SQLite's
// memory per cached page).
//
// After the runs a summary gives per figure the cost per operation of each
// side and the ratio (Tessel's throughput / SQLite's), and each side's page
// reads and page writes per operation (Tessel: its cache statistics, a
// write being one run of consecutive pages; SQLite: its cache misses and
// cache writes).
//
// Run: build/release/bench/btree_bench [--keys=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/key_encoding.h"

namespace tessel::bench {
namespace {

int32_t gKeys = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int kLookupPasses = 3;
constexpr int32_t kOffsetLookups = 200;
// The cache figures, in KiB: Tessel's default, and larger ones up to one
// that holds a tree of 1 000 000 keys whole.
constexpr int64_t kFigures[] = {16, 1024, 8192, 65536};
// The figure the trees for the lookups are built with.
constexpr int32_t kBuildBytes = 64 << 20;

enum TSQLiteMode : int { smSyncOff = 0, smWalNormal = 1, smDefaults = 2 };
const char* const kModeNames[] = {"sync off", "WAL normal", "defaults"};

std::string ResultName(const char* what, const char* side, int64_t figure) {
  return std::string(what) + "/" + side + "/" + std::to_string(figure);
}

// The keys in insertion order: distinct, in random order.
const std::vector<int32_t>& Keys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k(static_cast<size_t>(gKeys));
    for (int32_t i = 0; i < gKeys; ++i) k[static_cast<size_t>(i)] = i * 3 + 1;
    std::mt19937 random(BENCH_SEED);
    std::shuffle(k.begin(), k.end(), random);
    return k;
  }();
  return keys;
}

// Indexes into Keys() of the keys looked up.
const std::vector<int32_t>& LookupIndexes() {
  static const std::vector<int32_t> picks = [] {
    std::mt19937 random(BENCH_SEED + 1);
    std::vector<int32_t> p(kLookups);
    for (int32_t& i : p) i = static_cast<int32_t>(random() % static_cast<uint32_t>(gKeys));
    return p;
  }();
  return picks;
}

void EncodeKey(int32_t value, uint8_t* key) {
  key[0] = 1;
  FlipIntegerBits(value, key + 1);
}

TTableDefinition KeyTable() {
  TTableDefinition definition;
  definition.Fields = {MakeFieldDefinition(1, "Key", dtInteger)};
  return definition;
}

TIndexDefinition PrimaryOnKey() {
  TIndexDefinition d{};
  d.Unique = 1;
  d.KeyFields[0] = 1;
  d.KeyFieldCount = 1;
  return d;
}

// A session, a database on a scratch directory, and table `name` with a
// primary index on its integer field, open exclusively with an index cache
// of `cacheBytes`.
class TTesselTree {
 public:
  TTesselTree(const std::string& directory, const std::string& name, bool create,
              int64_t cacheBytes)
      : session_(false) {
    session_.MaxTableIndexBufferSize = static_cast<int32_t>(cacheBytes);
    database_ = session_.OpenDataDirectory("bench", directory);
    if (create) {
      if (database_->CreateDataTable(name, false, false, KeyTable(), table_) < 0) std::abort();
      table_->IndexFile().AddPrimaryIndex(PrimaryOnKey());
    } else if (database_->OpenDataTable(name, table_, true, true, false, false, false, false,
                                        false) < 0) {
      std::abort();
    }
  }
  ~TTesselTree() {
    (void)database_->CloseDataTable(table_, false, false, false);
    session_.CloseDataDirectory(database_);
  }
  TDataTable& Table() { return *table_; }
  TIndexFile& Index() { return table_->IndexFile(); }

  // Inserts every key and flushes; returns the cache's bytes at their
  // peak, just before the flush (the cache only fills and grows while the
  // keys go in; the flush trims it back to its budget).
  size_t InsertAll() {
    uint8_t key[5];
    const std::vector<int32_t>& keys = Keys();
    for (size_t i = 0; i < keys.size(); ++i) {
      EncodeKey(keys[i], key);
      Index().InsertKey(PRIMARY_INDEX_SLOT, key, static_cast<int32_t>(i) + 1);
    }
    const size_t peak = Index().PageCacheBytes();
    table_->FlushBuffers(true, false, false, false, false);
    return peak;
  }

  // Looks up every pick; the sum of their record numbers.
  int64_t LookupAll() {
    const std::vector<int32_t>& keys = Keys();
    uint8_t key[5];
    int64_t sum = 0;
    for (const int32_t p : LookupIndexes()) {
      EncodeKey(keys[static_cast<size_t>(p)], key);
      TIndexPosition position;
      TFindResult result = frEmpty;
      int32_t record = 0;
      if (!Index().FindKey(nullptr, PRIMARY_INDEX_SLOT, key, sizeof key, position, result) ||
          result != frFound ||
          !Index().ReadPositionKey(nullptr, position, nullptr, record)) {
        std::abort();
      }
      sum += record;
    }
    return sum;
  }

 private:
  TDataSession session_;
  TDataDirectory* database_ = nullptr;
  TDataTable* table_ = nullptr;
};

void RemoveSQLite(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path + suffix, ignored);
  }
}

sqlite3* OpenSQLite(const std::string& path, int64_t cacheKiB, int mode) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  std::string pragmas;
  if (mode != smDefaults) pragmas = "PRAGMA cache_size=-" + std::to_string(cacheKiB) + ";";
  if (mode == smSyncOff) pragmas += "PRAGMA synchronous=OFF;";
  if (mode == smWalNormal) pragmas += "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

// Page reads and page writes per operation of one run: what the cache
// could not hold (Tessel: reads and written runs of its index file;
// SQLite: SQLITE_DBSTATUS_CACHE_MISS and _CACHE_WRITE).
struct TCacheTraffic {
  double Reads = 0;
  double Writes = 0;
};
std::map<std::string, TCacheTraffic>& Traffic() {
  static std::map<std::string, TCacheTraffic> traffic;
  return traffic;
}

// SQLite's page misses and page writes since the last call (the counters
// are reset).
TCacheTraffic SQLiteTraffic(sqlite3* db) {
  int misses = 0;
  int writes = 0;
  int highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 1);
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &writes, &highwater, 1);
  return {static_cast<double>(misses), static_cast<double>(writes)};
}

TCacheTraffic PerOperation(TCacheTraffic traffic, double operations) {
  return {traffic.Reads / operations, traffic.Writes / operations};
}

// Bytes SQLite's page cache holds now.
double SQLiteCacheKiB(sqlite3* db) {
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  return used / 1024.0;
}

// Inserts every key in one transaction; returns the cache's KiB at the end
// and sets the page traffic of the inserts and the commit.
double SQLiteInsertAll(sqlite3* db, TCacheTraffic* traffic = nullptr) {
  sqlite3_exec(db,
               "DROP TABLE IF EXISTS k; CREATE TABLE k(key INTEGER PRIMARY KEY, rec INTEGER)"
               " WITHOUT ROWID; BEGIN;",
               nullptr, nullptr, nullptr);
  (void)SQLiteTraffic(db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
  const std::vector<int32_t>& keys = Keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_int(insert, 1, keys[i]);
    sqlite3_bind_int(insert, 2, static_cast<int>(i) + 1);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const double cache = SQLiteCacheKiB(db);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  if (traffic != nullptr) *traffic = SQLiteTraffic(db);
  return cache;
}

int64_t SQLiteLookupAll(sqlite3_stmt* lookup) {
  const std::vector<int32_t>& keys = Keys();
  int64_t sum = 0;
  for (const int32_t p : LookupIndexes()) {
    sqlite3_bind_int(lookup, 1, keys[static_cast<size_t>(p)]);
    if (sqlite3_step(lookup) != SQLITE_ROW) std::abort();
    sum += sqlite3_column_int(lookup, 0);
    sqlite3_reset(lookup);
  }
  return sum;
}

// The trees the lookups read, built once per run, outside any timing.
class TBuilt {
 public:
  TBuilt() : dir_("btree") {
    engine_ = std::make_unique<TEngineGuard>();
    {
      TTesselTree tree(dir_.Path(), "K", true, kBuildBytes);
      tree.InsertAll();
    }
    sqlite3* db = OpenSQLite(SQLitePath(), kBuildBytes / 1024, smSyncOff);
    SQLiteInsertAll(db);
    sqlite3_close(db);
  }
  std::string Directory() const { return dir_.Path(); }
  std::string SQLitePath() const { return dir_.Path() + "k.sqlite"; }

 private:
  TBenchDir dir_;
  std::unique_ptr<TEngineGuard> engine_;
};

TBuilt& Built() {
  static TBuilt built;
  return built;
}

void Record(benchmark::State& state, const std::string& name, double cpu, double wall,
            int64_t ops, double cacheKiB, double peakMiB, int64_t sum) {
  TBenchResult result;
  result.CpuSeconds = cpu;
  result.WallSeconds = wall;
  result.Units = static_cast<double>(ops);
  result.CacheKiB = cacheKiB;
  result.PeakMiB = peakMiB;
  result.Sum = sum;
  BenchResults()[name] = result;
  state.counters["ns_per_op"] = result.CpuNsPerUnit();
  state.counters["wall_ns_per_op"] = result.WallNsPerUnit();
  state.counters["cache_KiB"] = cacheKiB;
  state.counters["peak_MiB"] = peakMiB;
  if (sum != 0) state.counters["sum"] = static_cast<double>(sum);
}

// --- Inserts --------------------------------------------------------------------

// range(0): the cache figure in KiB.
void BM_TesselInsert(benchmark::State& state) {
  Built();
  const int64_t figure = state.range(0);
  TBenchDir dir("btree-insert");
  for (auto _ : state) {
    TPeakMemory memory;
    const TStopwatch watch;
    TTesselTree tree(dir.Path(), "I", true, figure * 1024);
    const size_t cacheBytes = tree.InsertAll();
    const double cpu = watch.Cpu();
    const double wall = watch.Wall();
    state.SetIterationTime(cpu);
    state.counters["pages"] = tree.Index().GetPhysicalPagesUsed();
    state.counters["cache_pages"] = tree.Index().PageCacheCapacity(PRIMARY_INDEX_SLOT);
    const TPageCacheStats& stats = tree.Index().CacheStats();
    Traffic()[ResultName("insert", "Tessel", figure)] =
        PerOperation({static_cast<double>(stats.Reads), static_cast<double>(stats.Writes)}, gKeys);
    Record(state, ResultName("insert", "Tessel", figure), cpu, wall, gKeys,
           static_cast<double>(cacheBytes) / 1024.0, memory.MiB(), 0);
  }
  state.SetItemsProcessed(state.iterations() * gKeys);
}

// range(0): the cache figure in KiB (0 for the defaults), range(1): mode.
void BM_SQLiteInsert(benchmark::State& state) {
  Built();
  const int64_t figure = state.range(0);
  const auto mode = static_cast<int>(state.range(1));
  TBenchDir dir("btree-insert-sqlite");
  const std::string path = dir.Path() + "i.sqlite";
  for (auto _ : state) {
    RemoveSQLite(path);
    TPeakMemory memory;
    const TStopwatch watch;
    sqlite3* db = OpenSQLite(path, figure, mode);
    TCacheTraffic traffic;
    const double cacheKiB = SQLiteInsertAll(db, &traffic);
    sqlite3_close(db);
    const double cpu = watch.Cpu();
    const double wall = watch.Wall();
    state.SetIterationTime(cpu);
    Traffic()[ResultName("insert", kModeNames[mode], figure)] = PerOperation(traffic, gKeys);
    Record(state, ResultName("insert", kModeNames[mode], figure), cpu, wall, gKeys, cacheKiB,
           memory.MiB(), 0);
  }
  state.SetLabel(kModeNames[mode]);
  state.SetItemsProcessed(state.iterations() * gKeys);
}

// --- Lookups ----------------------------------------------------------------------

void BM_TesselLookup(benchmark::State& state) {
  const int64_t figure = state.range(0);
  Built();  // before the memory is measured
  TPeakMemory memory;
  TTesselTree tree(Built().Directory(), "K", false, figure * 1024);
  int64_t sum = tree.LookupAll();  // warms the cache
  tree.Index().ResetCacheStats();
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const TStopwatch watch;
    sum = tree.LookupAll();
    benchmark::DoNotOptimize(sum);
    cpu += watch.Cpu();
    wall += watch.Wall();
    state.SetIterationTime(watch.Cpu());
  }
  state.counters["reads_per_lookup"] =
      static_cast<double>(tree.Index().CacheStats().Reads) /
      static_cast<double>(state.iterations() * kLookups);
  Traffic()[ResultName("lookup", "Tessel", figure)] =
      PerOperation({static_cast<double>(tree.Index().CacheStats().Reads), 0},
                   static_cast<double>(state.iterations() * kLookups));
  // Memory per cached page: the pages with their bookkeeping and spare
  // pages, over the pages held.
  const size_t cached = tree.Index().CachedPageCount(PRIMARY_INDEX_SLOT);
  if (cached > 0) {
    state.counters["bytes_per_page"] =
        static_cast<double>(tree.Index().PageCacheBytes()) / static_cast<double>(cached);
  }
  Record(state, ResultName("lookup", "Tessel", figure), cpu, wall, state.iterations() * kLookups,
         static_cast<double>(tree.Index().PageCacheBytes()) / 1024.0, memory.MiB(), sum);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_SQLiteLookup(benchmark::State& state) {
  const int64_t figure = state.range(0);
  Built();  // before the memory is measured
  TPeakMemory memory;
  sqlite3* db = OpenSQLite(Built().SQLitePath(), figure, smSyncOff);
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(db, "SELECT rec FROM k WHERE key = ?", -1, &lookup, nullptr);
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  int64_t sum = SQLiteLookupAll(lookup);  // warms the cache
  (void)SQLiteTraffic(db);
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const TStopwatch watch;
    sum = SQLiteLookupAll(lookup);
    benchmark::DoNotOptimize(sum);
    cpu += watch.Cpu();
    wall += watch.Wall();
    state.SetIterationTime(watch.Cpu());
  }
  const double cacheKiB = SQLiteCacheKiB(db);
  // The pages of SQLite's file: with a cache that holds the whole tree,
  // cache_KiB over this is its memory per cached page.
  sqlite3_stmt* pages = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &pages, nullptr);
  if (sqlite3_step(pages) == SQLITE_ROW) state.counters["file_pages"] = sqlite3_column_int(pages, 0);
  sqlite3_finalize(pages);
  state.counters["reads_per_lookup"] =
      SQLiteTraffic(db).Reads / static_cast<double>(state.iterations() * kLookups);
  Traffic()[ResultName("lookup", "SQLite", figure)] = {state.counters["reads_per_lookup"], 0};
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  Record(state, ResultName("lookup", "SQLite", figure), cpu, wall, state.iterations() * kLookups,
         cacheKiB, memory.MiB(), sum);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// --- Logical record numbers ---------------------------------------------------------

// Positions on the n-th key through the subtree counts, for 100 000 random
// n; compare with BM_TesselLookup, which positions by key.
void BM_TesselLogicalPosition(benchmark::State& state) {
  TTesselTree tree(Built().Directory(), "K", false, state.range(0) * 1024);
  auto pass = [&] {
    int64_t sum = 0;
    for (const int32_t p : LookupIndexes()) {
      TIndexPosition position;
      bool found = false;
      int32_t record = 0;
      (void)tree.Index().GotoLogicalKey(nullptr, PRIMARY_INDEX_SLOT, p + 1, position, found);
      (void)tree.Index().ReadPositionKey(nullptr, position, nullptr, record);
      sum += record;
    }
    return sum;
  };
  benchmark::DoNotOptimize(pass());
  for (auto _ : state) benchmark::DoNotOptimize(pass());
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// SQLite has no counts in its tree: the n-th key is found by stepping
// over n - 1 keys (200 random n).
void BM_SQLiteOffsetPosition(benchmark::State& state) {
  sqlite3* db = OpenSQLite(Built().SQLitePath(), state.range(0), smSyncOff);
  sqlite3_stmt* nth = nullptr;
  sqlite3_prepare_v2(db, "SELECT rec FROM k ORDER BY key LIMIT 1 OFFSET ?", -1, &nth, nullptr);
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t i = 0; i < kOffsetLookups; ++i) {
      sqlite3_bind_int(nth, 1, LookupIndexes()[static_cast<size_t>(i)]);
      if (sqlite3_step(nth) == SQLITE_ROW) sum += sqlite3_column_int(nth, 0);
      sqlite3_reset(nth);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_finalize(nth);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kOffsetLookups);
}

void Figures(benchmark::internal::Benchmark* b) {
  for (const int64_t figure : kFigures) b->Arg(figure);
}

BENCHMARK(BM_TesselInsert)
    ->Apply(Figures)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteInsert)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int64_t figure : kFigures) {
        for (const int mode : {smSyncOff, smWalNormal}) b->Args({figure, mode});
      }
      b->Args({0, smDefaults});
    })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselLookup)
    ->Apply(Figures)
    ->Iterations(kLookupPasses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLookup)
    ->Apply(Figures)
    ->Iterations(kLookupPasses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselLogicalPosition)->Arg(65536)->Iterations(kLookupPasses)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_SQLiteOffsetPosition)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintSummary() {
  const auto& results = BenchResults();
  auto find = [&](const std::string& name) -> const TBenchResult* {
    const auto it = results.find(name);
    return it == results.end() ? nullptr : &it->second;
  };
  std::printf("\n%d keys. CPU time per operation (wall time beside it); ratio = Tessel's\n"
              "throughput / SQLite's, by CPU time (by wall time in brackets).\n"
              "Cache: the figure given to both sides, and what each really held (KiB).\n",
              gKeys);
  for (const char* what : {"insert", "lookup"}) {
    for (const int64_t figure : kFigures) {
      const TBenchResult* tessel = find(ResultName(what, "Tessel", figure));
      if (tessel == nullptr) continue;
      std::vector<std::pair<const char*, const TBenchResult*>> others;
      if (std::strcmp(what, "insert") == 0) {
        for (const int mode : {smSyncOff, smWalNormal}) {
          others.emplace_back(kModeNames[mode],
                              find(ResultName(what, kModeNames[mode], figure)));
        }
        others.emplace_back(kModeNames[smDefaults], find(ResultName(what, "defaults", 0)));
      } else {
        others.emplace_back("read txn", find(ResultName(what, "SQLite", figure)));
      }
      for (const auto& [mode, sqlite] : others) {
        if (sqlite == nullptr) continue;
        std::printf(
            "  %-6s %6lld KiB: Tessel %6.0f ns (%6.0f) cache %7.0f KiB peak %6.1f MiB | SQLite"
            " %-10s %6.0f ns (%6.0f) cache %7.0f KiB peak %6.1f MiB | ratio %.2f (%.2f)\n",
            what, static_cast<long long>(figure), tessel->CpuNsPerUnit(),
            tessel->WallNsPerUnit(), tessel->CacheKiB, tessel->PeakMiB, mode,
            sqlite->CpuNsPerUnit(), sqlite->WallNsPerUnit(), sqlite->CacheKiB, sqlite->PeakMiB,
            sqlite->CpuNsPerUnit() / tessel->CpuNsPerUnit(),
            sqlite->WallNsPerUnit() / tessel->WallNsPerUnit());
        const auto mine = Traffic().find(ResultName(what, "Tessel", figure));
        const auto theirs = Traffic().find(
            std::strcmp(what, "lookup") == 0 ? ResultName(what, "SQLite", figure)
            : std::strcmp(mode, kModeNames[smDefaults]) == 0 ? ResultName(what, mode, 0)
                                                              : ResultName(what, mode, figure));
        if (mine != Traffic().end() && theirs != Traffic().end()) {
          std::printf("         page reads / writes per operation: Tessel %.3f / %.3f, SQLite"
                      " %.3f / %.3f\n",
                      mine->second.Reads, mine->second.Writes, theirs->second.Reads,
                      theirs->second.Writes);
        }
        if (tessel->Sum != 0 && tessel->Sum != sqlite->Sum) {
          std::printf("  ** the sums differ: Tessel %lld, SQLite %lld\n",
                      static_cast<long long>(tessel->Sum), static_cast<long long>(sqlite->Sum));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--keys=", 7) == 0) tessel::bench::gKeys = std::atoi(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  tessel::bench::PrintSummary();
  benchmark::Shutdown();
  return 0;
}
