// The record cache: a sequential walk of table T in physical order, against
// plain sequential reads of the same file (the physical limit) and against
// SQLite scanning the same rows; random record fetches at the default cache
// and at a cache as large as the table, against SQLite lookups by rowid.
//
// Run: build/release/bench/record_cache_bench [--rows=N]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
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
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "platform/os/os.h"

namespace tessel::bench {
namespace {

int32_t gRows = 1000000;
constexpr int32_t kRandomFetches = 100000;

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0) {
  return MakeFieldDefinition(number, name, type, size);
}

// Table T on disk for both engines, built once per run.
class TData {
 public:
  TData() : dir_("record-cache") {
    engine_ = std::make_unique<TEngineGuard>();
    BuildTessel();
    BuildSQLite();
  }
  ~TData() {
    if (db_ != nullptr) sqlite3_close(db_);
  }

  const std::string& Directory() const { return directory_; }
  std::string DataFile() const { return directory_ + "T.DAT"; }
  sqlite3* SQLite() const { return db_; }

 private:
  void BuildTessel() {
    directory_ = dir_.Path();
    TDataSession& session = GetCurrentDataSession();
    TDataDirectory* database = session.OpenDataDirectory("bench", directory_);
    TTableDefinition definition;
    definition.Fields = {Field(1, "id", dtInteger), Field(2, "name", dtString, 30),
                         Field(3, "city", dtString, 20), Field(4, "amount", dtFloat),
                         Field(5, "born", dtDate),       Field(6, "note", dtString, 100)};
    TDataTable* table = nullptr;
    if (database->CreateDataTable("T", false, false, definition, table) < 0) std::abort();
    TRowGenerator rows;
    std::array<TFieldDefinition, 6> fields;
    for (int i = 0; i < 6; ++i) table->GetFieldDefinitionByPos(i + 1, fields[i]);
    for (int32_t id = 1; id <= gRows; ++id) {
      const TBenchRow row = rows.Row(id);
      TRecord* record = nullptr;
      if (!table->GetNextFreeRecord(nullptr, record)) std::abort();
      record->Initialize(true);
      uint8_t* image = record->GetRecordBufferPtr();
      PutFieldValue(image, fields[0], &row.id, false, 0, 0);
      PutFieldValue(image, fields[1], row.name.c_str(), false, 0, 0);
      PutFieldValue(image, fields[2], row.city.c_str(), false, 0, 0);
      PutFieldValue(image, fields[3], &row.amount, false, 0, 0);
      PutFieldValue(image, fields[4], &row.born, false, 0, 0);
      PutFieldValue(image, fields[5], row.note.c_str(), false, 0, 0);
      record->SetChanged(true);
      table->PutRecord(record);
    }
    table->FlushBuffers(true, true, true, true, false);
    (void)database->CloseDataTable(table, false, false, false);
    session.CloseDataDirectory(database);
  }

  void BuildSQLite() {
    const std::string path = directory_ + "t.sqlite";
    sqlite3_open(path.c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL,"
                 " born INTEGER, note TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
    TRowGenerator rows;
    for (int32_t id = 1; id <= gRows; ++id) {
      const TBenchRow row = rows.Row(id);
      BindBenchRow(insert, row);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  }

  TBenchDir dir_;
  std::string directory_;
  std::unique_ptr<TEngineGuard> engine_;
  sqlite3* db_ = nullptr;
};

TData& Data() {
  static TData data;
  return data;
}

// Cache argument of the random fetches: the whole table.
constexpr int64_t kWholeTable = -1;

// Opens T for a benchmark with the given cache budget in records (0: the
// defaults; kWholeTable: room for every record).
class TOpenT {
 public:
  explicit TOpenT(int64_t cacheRecords) {
    TDataSession& session = GetCurrentDataSession();
    if (cacheRecords == kWholeTable) cacheRecords = gRows + gRows / 10;
    if (cacheRecords > 0) {
      // Both budgets are 32-bit: the byte budget is computed in 64 bits and
      // capped, so that tables above 5.37 M records do not wrap it.
      const int64_t bytes = cacheRecords * 400;
      session.MaxTableDataBufferCount = static_cast<int32_t>(std::min<int64_t>(cacheRecords, INT32_MAX));
      session.MaxTableDataBufferSize = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    }
    database_ = session.OpenDataDirectory("bench", Data().Directory());
    if (database_->OpenDataTable("T", table_, true, false, false, false, false, false, false) < 0) {
      std::abort();
    }
  }
  ~TOpenT() {
    (void)database_->CloseDataTable(table_, false, false, false);
    TDataSession& session = GetCurrentDataSession();
    session.CloseDataDirectory(database_);
    session.MaxTableDataBufferCount = DEFAULT_TABLE_DATA_BUFFER_COUNT;
    session.MaxTableDataBufferSize = DEFAULT_TABLE_DATA_BUFFER_SIZE;
  }
  TDataTable& Table() { return *table_; }

 private:
  TDataDirectory* database_ = nullptr;
  TDataTable* table_ = nullptr;
};

int64_t Touch(const TRecord* record) {
  const uint8_t* image = record->GetRecordBufferPtr();
  int32_t id;
  std::memcpy(&id, image + 10, sizeof id);
  return id;
}

// How the fetches are grouped into operations, on both sides alike.
enum TFetchLocking : int64_t {
  // Every fetch is an operation of its own: Tessel takes the table's read
  // lock and checks the change stamps on each miss (2 fcntl and 2 stamp
  // reads around the record's pread); SQLite runs each lookup in
  // autocommit, taking and dropping its shared lock and checking its
  // change counter per statement.
  flPerFetch = 0,
  // All fetches of one pass inside one read lock: Tessel under the user
  // read lock (a miss is then the record's pread alone), SQLite inside
  // BEGIN ... COMMIT.
  flOneLock = 1,
};

// The result both scans check: every one of the six columns decoded, the
// numbers summed with the lengths of name and city and the first letter of
// the note (whose trailing blank, when the generator cut it after a word,
// only SQLite keeps).
struct TScanSum {
  int64_t Value = 0;
  void Add(int64_t id, int64_t born, double amount, size_t name, size_t city, const void* note) {
    Value += id + born + std::llround(amount * 100.0) + static_cast<int64_t>(name + city) +
             *static_cast<const unsigned char*>(note);
  }
};

// The checksum of the first walk, which every later pass (of either
// engine) must reproduce.
int64_t gScanSum = -1;

void CheckScanSum(benchmark::State& state, int64_t sum) {
  if (gScanSum < 0) gScanSum = sum;
  if (sum != gScanSum) state.SkipWithError("the scans disagree on the checksum");
}

// Decodes one record image the way the SQLite scan reads its columns: all
// six fields, each with GetFieldValue.
class TSixFields {
 public:
  explicit TSixFields(const std::array<TFieldDefinition, 6>& fields) : fields_(fields) {}
  void operator()(const uint8_t* image, TScanSum& sum) const {
    int32_t id = 0;
    int32_t born = 0;
    double amount = 0;
    char name[32];
    char city[32];
    char note[112];
    GetFieldValue(image, fields_[0], &id);
    GetFieldValue(image, fields_[1], name);
    GetFieldValue(image, fields_[2], city);
    GetFieldValue(image, fields_[3], &amount);
    GetFieldValue(image, fields_[4], &born);
    GetFieldValue(image, fields_[5], note);
    sum.Add(id, born, amount, std::strlen(name), std::strlen(city), note);
  }

 private:
  std::array<TFieldDefinition, 6> fields_;
};

// range(0): TFetchLocking. SQLite's scan is one statement, which holds its
// shared lock from the first row to the last: flOneLock is its equal.
void BM_TesselSequentialWalk(benchmark::State& state) {
  Data();
  const bool oneLock = state.range(0) == flOneLock;
  TOpenT open(0);
  TDataTable& table = open.Table();
  std::array<TFieldDefinition, 6> fields;
  for (int i = 0; i < 6; ++i) table.GetFieldDefinitionByPos(i + 1, fields[i]);
  const TSixFields decode(fields);
  for (auto _ : state) {
    table.FreeBuffers(true, false);
    if (oneLock) table.UserReadLockTable();
    TScanSum sum;
    for (int32_t n = 1; n <= gRows; ++n) {
      TRecord* record = nullptr;
      if (!table.GetRecord(nullptr, n, true, false, 1, record)) std::abort();
      decode(record->GetRecordBufferPtr(), sum);
      table.PutRecord(record);
    }
    if (oneLock) table.UserReadUnlockTable();
    CheckScanSum(state, sum.Value);
  }
  state.SetItemsProcessed(state.iterations() * gRows);
  state.counters["reads"] = table.GetDataRecordReads();
}

// range(0): bytes per read; range(1): 1 to decode the six fields of every
// record as the walk does (the reads then start at record 1 and hold whole
// records: as many as the walk's 8192-byte read block holds, or as many as
// fit into range(0) bytes).
void BM_PlainSequentialRead(benchmark::State& state) {
  Data();
  const bool decodeFields = state.range(1) != 0;
  std::array<TFieldDefinition, 6> fields;
  int64_t first = 0;
  int32_t recordSize = 1;
  {
    TOpenT open(0);
    for (int i = 0; i < 6; ++i) open.Table().GetFieldDefinitionByPos(i + 1, fields[i]);
    first = open.Table().DataFile().GetFirstRecordOffset();
    recordSize = open.Table().GetRecordSize();
  }
  const TSixFields decode(fields);
  const int32_t perRead = std::max<int32_t>(1, static_cast<int32_t>(state.range(0)) / recordSize);
  const int32_t chunk = decodeFields ? perRead * recordSize : static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  for (auto _ : state) {
    const os::TOSHandle handle =
        os::OSFileOpen(Data().DataFile(), os::OS_ACCESS_READ | os::OS_SHARE_DENYNONE, false);
    TScanSum sum;
    int64_t offset = decodeFields ? first : 0;
    int32_t got;
    while ((got = os::OSFileReadAt(handle, offset, buffer.data(), chunk)) > 0) {
      offset += got;
      if (decodeFields) {
        for (int32_t at = 0; at + recordSize <= got; at += recordSize) {
          decode(buffer.data() + at, sum);
        }
      } else {
        sum.Value += buffer[0];
      }
    }
    os::OSFileClose(handle);
    if (decodeFields) CheckScanSum(state, sum.Value);
    benchmark::DoNotOptimize(sum.Value);
  }
  state.SetItemsProcessed(state.iterations() * gRows);
}

void BM_SQLiteScan(benchmark::State& state) {
  sqlite3* db = Data().SQLite();
  sqlite3_exec(db, "PRAGMA cache_size=-16;", nullptr, nullptr, nullptr);
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, city, amount, born, note FROM t", -1, &scan, nullptr);
  for (auto _ : state) {
    TScanSum sum;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int(scan, 0);
      const unsigned char* name = sqlite3_column_text(scan, 1);
      const unsigned char* city = sqlite3_column_text(scan, 2);
      const double amount = sqlite3_column_double(scan, 3);
      const int64_t born = sqlite3_column_int(scan, 4);
      const unsigned char* note = sqlite3_column_text(scan, 5);
      sum.Add(id, born, amount, std::strlen(reinterpret_cast<const char*>(name)),
              std::strlen(reinterpret_cast<const char*>(city)), note);
    }
    sqlite3_reset(scan);
    CheckScanSum(state, sum.Value);
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(state.iterations() * gRows);
}

std::vector<int32_t> RandomNumbers() {
  std::mt19937 random(BENCH_SEED);
  std::vector<int32_t> numbers(kRandomFetches);
  for (int32_t& n : numbers) n = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(gRows));
  return numbers;
}

// Resident memory of the process in bytes.
int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      int64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// range(0): cache size in records (0 for the defaults, kWholeTable);
// range(1): TFetchLocking.
void BM_TesselRandomFetch(benchmark::State& state) {
  Data();
  const std::vector<int32_t> numbers = RandomNumbers();
  const bool oneLock = state.range(1) == flOneLock;
  const int64_t before = ResidentBytes();
  TOpenT open(state.range(0));
  TDataTable& table = open.Table();
  auto pass = [&] {
    if (oneLock) table.UserReadLockTable();
    int64_t sum = 0;
    for (const int32_t n : numbers) {
      TRecord* record = nullptr;
      if (!table.GetRecord(nullptr, n, false, false, 1, record)) std::abort();
      sum += Touch(record);
      table.PutRecord(record);
    }
    if (oneLock) table.UserReadUnlockTable();
    return sum;
  };
  benchmark::DoNotOptimize(pass());  // warm-up, outside the timing
  const uint32_t missesBefore = table.GetDataRecordCacheMisses();
  for (auto _ : state) benchmark::DoNotOptimize(pass());
  state.SetItemsProcessed(state.iterations() * kRandomFetches);
  state.counters["miss_rate"] =
      static_cast<double>(table.GetDataRecordCacheMisses() - missesBefore) /
      static_cast<double>(state.iterations() * kRandomFetches);
  const size_t cached = table.DataFile().CachedRecordCount();
  state.counters["cached"] = static_cast<double>(cached);
  if (cached > 10000) {
    state.counters["bytes_per_cached_record"] =
        static_cast<double>(ResidentBytes() - before) / static_cast<double>(cached);
  }
}

// The memory of a record cache that holds every record of T: the walk
// (read-ahead, one lock) with room for the whole table, once; the growth of
// the resident memory divided by the records cached. The heap's free memory
// is returned before the figure is taken, on both readings.
void BM_TesselWholeTableMemory(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    ResetPeakMemory();
    const int64_t before = ResidentBytes();
    TOpenT open(kWholeTable);
    TDataTable& table = open.Table();
    table.UserReadLockTable();
    int64_t sum = 0;
    for (int32_t n = 1; n <= gRows; ++n) {
      TRecord* record = nullptr;
      if (!table.GetRecord(nullptr, n, true, false, 1, record)) std::abort();
      sum += Touch(record);
      table.PutRecord(record);
    }
    table.UserReadUnlockTable();
    benchmark::DoNotOptimize(sum);
    malloc_trim(0);
    const size_t cached = table.DataFile().CachedRecordCount();
    state.counters["cached"] = static_cast<double>(cached);
    state.counters["bytes_per_cached_record"] =
        static_cast<double>(ResidentBytes() - before) / static_cast<double>(cached);
  }
  state.SetItemsProcessed(state.iterations() * gRows);
}

// range(0): SQLite cache size in KiB (the same bytes as Tessel's cache:
// 16 KiB by default; 400 bytes per row for the whole table); range(1):
// TFetchLocking.
void BM_SQLiteRandomLookup(benchmark::State& state) {
  sqlite3* db = Data().SQLite();
  const int64_t kib = state.range(0) == kWholeTable ? (gRows + gRows / 10) * 400 / 1024
                                                    : state.range(0);
  const std::string pragma = "PRAGMA cache_size=-" + std::to_string(kib) + ";";
  sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  const bool oneLock = state.range(1) == flOneLock;
  const std::vector<int32_t> numbers = RandomNumbers();
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, city, amount, born, note FROM t WHERE id = ?", -1,
                     &lookup, nullptr);
  int64_t memoryBefore = sqlite3_memory_used();
  auto pass = [&] {
    if (oneLock) sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    int64_t sum = 0;
    for (const int32_t n : numbers) {
      sqlite3_bind_int(lookup, 1, n);
      if (sqlite3_step(lookup) == SQLITE_ROW) sum += sqlite3_column_int(lookup, 0);
      sqlite3_reset(lookup);
    }
    if (oneLock) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    return sum;
  };
  // Warm-up outside the timing. Without a lock held between statements
  // SQLite keeps its cache only while the file's change counter stays.
  benchmark::DoNotOptimize(pass());
  for (auto _ : state) benchmark::DoNotOptimize(pass());
  state.counters["cache_bytes"] = static_cast<double>(sqlite3_memory_used() - memoryBefore);
  sqlite3_finalize(lookup);
  state.SetItemsProcessed(state.iterations() * kRandomFetches);
}

BENCHMARK(BM_TesselSequentialWalk)
    ->Arg(flPerFetch)
    ->Arg(flOneLock)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSequentialRead)
    ->Args({8192, 0})
    ->Args({1 << 20, 0})
    ->Args({8192, 1})
    ->Args({1 << 20, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteScan)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselRandomFetch)
    ->Args({0, flPerFetch})
    ->Args({0, flOneLock})
    ->Args({kWholeTable, flOneLock})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselWholeTableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteRandomLookup)
    ->Args({16, flPerFetch})
    ->Args({16, flOneLock})
    ->Args({kWholeTable, flOneLock})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
