// The index B-tree: 1 000 000 random integer keys inserted into a unique
// index, then 100 000 of them looked up, against SQLite doing the same with
// a WITHOUT ROWID table; each at the default index cache (16 KiB) and at a
// cache as large as the tree (32 MiB), SQLite given the same budget. Also
// the cost of positioning by logical record number against positioning by
// key, and SQLite's way to the n-th key (OFFSET) for comparison.
//
// Run: build/release/bench/btree_bench [--keys=N]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/key_encoding.h"

namespace tessel::bench {
namespace {

int32_t gKeys = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kOffsetLookups = 200;
// Cache budgets: the default, and one that holds the whole tree.
constexpr int32_t kSmallBytes = DEFAULT_TABLE_INDEX_BUFFER_SIZE;
constexpr int32_t kLargeBytes = 32 << 20;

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
std::vector<int32_t> LookupIndexes() {
  std::mt19937 random(BENCH_SEED + 1);
  std::vector<int32_t> picks(kLookups);
  for (int32_t& p : picks) p = static_cast<int32_t>(random() % static_cast<uint32_t>(gKeys));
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
              int32_t cacheBytes)
      : session_(false) {
    session_.MaxTableIndexBufferSize = cacheBytes;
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

  void InsertAll() {
    uint8_t key[5];
    const std::vector<int32_t>& keys = Keys();
    for (size_t i = 0; i < keys.size(); ++i) {
      EncodeKey(keys[i], key);
      Index().InsertKey(PRIMARY_INDEX_SLOT, key, static_cast<int32_t>(i) + 1);
    }
    table_->FlushBuffers(true, false, false, false, false);
  }

 private:
  TDataSession session_;
  TDataDirectory* database_ = nullptr;
  TDataTable* table_ = nullptr;
};

sqlite3* OpenSQLite(const std::string& path, int32_t cacheBytes) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string pragmas = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
                              std::to_string(cacheBytes / 1024) + ";";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  return db;
}

void SQLiteInsertAll(sqlite3* db) {
  sqlite3_exec(db,
               "DROP TABLE IF EXISTS k; CREATE TABLE k(key INTEGER PRIMARY KEY, rec INTEGER)"
               " WITHOUT ROWID; BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
  const std::vector<int32_t>& keys = Keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_int(insert, 1, keys[i]);
    sqlite3_bind_int(insert, 2, static_cast<int>(i) + 1);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
}

// The trees the lookups read, built once per run.
class TBuilt {
 public:
  TBuilt() : dir_("btree") {
    engine_ = std::make_unique<TEngineGuard>();
    {
      TTesselTree tree(dir_.Path(), "K", true, kLargeBytes);
      tree.InsertAll();
    }
    sqlite3* db = OpenSQLite(SQLitePath(), kLargeBytes);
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

int32_t CacheBytes(const benchmark::State& state) {
  return state.range(0) == 0 ? kSmallBytes : kLargeBytes;
}

// --- Inserts --------------------------------------------------------------------

void BM_TesselInsert(benchmark::State& state) {
  Built();
  TBenchDir dir("btree-insert");
  int run = 0;
  for (auto _ : state) {
    TTesselTree tree(dir.Path(), "I" + std::to_string(run++), true, CacheBytes(state));
    tree.InsertAll();
    state.counters["pages"] = tree.Index().GetPhysicalPagesUsed();
    state.counters["reads"] = tree.Index().CacheStats().Reads;
    state.counters["writes"] = tree.Index().CacheStats().Writes;
  }
  state.SetItemsProcessed(state.iterations() * gKeys);
}

void BM_SQLiteInsert(benchmark::State& state) {
  Built();
  TBenchDir dir("btree-insert-sqlite");
  for (auto _ : state) {
    sqlite3* db = OpenSQLite(dir.Path() + "i.sqlite", CacheBytes(state));
    SQLiteInsertAll(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * gKeys);
}

// --- Lookups ----------------------------------------------------------------------

void BM_TesselLookup(benchmark::State& state) {
  TTesselTree tree(Built().Directory(), "K", false, CacheBytes(state));
  const std::vector<int32_t> picks = LookupIndexes();
  const std::vector<int32_t>& keys = Keys();
  uint8_t key[5];
  for (auto _ : state) {
    int64_t sum = 0;
    for (const int32_t p : picks) {
      EncodeKey(keys[static_cast<size_t>(p)], key);
      TIndexPosition position;
      TFindResult result = frEmpty;
      int32_t record = 0;
      (void)tree.Index().FindKey(nullptr, PRIMARY_INDEX_SLOT, key, sizeof key, position, result);
      (void)tree.Index().ReadPositionKey(nullptr, position, nullptr, record);
      sum += record;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["reads"] = tree.Index().CacheStats().Reads;
}

void BM_SQLiteLookup(benchmark::State& state) {
  sqlite3* db = OpenSQLite(Built().SQLitePath(), CacheBytes(state));
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(db, "SELECT rec FROM k WHERE key = ?", -1, &lookup, nullptr);
  const std::vector<int32_t> picks = LookupIndexes();
  const std::vector<int32_t>& keys = Keys();
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const int32_t p : picks) {
      sqlite3_bind_int(lookup, 1, keys[static_cast<size_t>(p)]);
      if (sqlite3_step(lookup) == SQLITE_ROW) sum += sqlite3_column_int(lookup, 0);
      sqlite3_reset(lookup);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// --- Logical record numbers ---------------------------------------------------------

// Positions on the n-th key through the subtree counts, for 100 000 random
// n; compare with BM_TesselLookup, which positions by key.
void BM_TesselLogicalPosition(benchmark::State& state) {
  TTesselTree tree(Built().Directory(), "K", false, CacheBytes(state));
  const std::vector<int32_t> picks = LookupIndexes();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const int32_t p : picks) {
      TIndexPosition position;
      bool found = false;
      int32_t record = 0;
      (void)tree.Index().GotoLogicalKey(nullptr, PRIMARY_INDEX_SLOT, p + 1, position, found);
      (void)tree.Index().ReadPositionKey(nullptr, position, nullptr, record);
      sum += record;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// SQLite has no counts in its tree: the n-th key is found by stepping
// over n - 1 keys (200 random n).
void BM_SQLiteOffsetPosition(benchmark::State& state) {
  sqlite3* db = OpenSQLite(Built().SQLitePath(), CacheBytes(state));
  sqlite3_stmt* nth = nullptr;
  sqlite3_prepare_v2(db, "SELECT rec FROM k ORDER BY key LIMIT 1 OFFSET ?", -1, &nth, nullptr);
  std::vector<int32_t> picks = LookupIndexes();
  picks.resize(kOffsetLookups);
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    for (const int32_t p : picks) {
      sqlite3_bind_int(nth, 1, p);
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

// range(0): 0 the default cache, 1 a cache as large as the tree.
BENCHMARK(BM_TesselInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselLogicalPosition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteOffsetPosition)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--keys=", 7) == 0) tessel::bench::gKeys = std::atoi(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
