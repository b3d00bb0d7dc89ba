// Filters through the cursor against SQLite, on table T (bench_support.h):
//
//   f  the count of the rows whose id lies in a range covering 10 % of the
//      table, 100 times: Tessel from the logical record numbers of a range
//      on the primary index (and, for reference, through a filter on id,
//      answered from that index); SQLite count(*) ... WHERE id BETWEEN.
//   g  a full scan with "amount > x AND city LIKE 'B%'" on unindexed
//      columns, 10 times: Tessel activates the filter on a cursor in
//      physical order (per-record evaluation of every record through the
//      compiled program) and reads the count; SQLite count(*) with the same
//      WHERE (case-sensitive LIKE, as Tessel's).
//
// Equal work: both sides decode the same columns of every row they test and
// produce the same count (printed). Equal memory: both caches are set from
// one figure (--cache-mib, default 64): SQLite's cache_size, Tessel's data
// and index buffer budgets; Tessel at its defaults is reported as well.
// Both sides read a warm file (one untimed pass first).
//
// Run: build/release/bench/filter_bench [--rows=N] [--cache-mib=M]
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/filter/filter.h"
#include "engine/core/filter/filter_program.h"
#include "engine/core/index/index_file.h"
#include "engine/core/index/page.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

int32_t gRows = 1000000;
int32_t gCacheMiB = 64;
constexpr int kRangeQueries = 100;
constexpr int kScans = 10;
// Used by both sides: written into the text of kScanFilter for Tessel and bound as a parameter in
// SQLiteScans.
constexpr double kAmountLimit = 5000.0;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0) {
  return MakeFieldDefinition(number, name, type, size);
}

// Loads T below the cursor level, so the loop itself does what an append involves: take a free
// record, fill its image, insert the key, mark the record changed and hand it back. The table and
// directory are closed at the end, and TTesselT opens them again for measuring.
void BuildTessel(const std::string& directory) {
  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory("bench", directory);
  TTableDefinition definition;
  definition.Fields = {Field(1, "id", dtInteger),      Field(2, "name", dtString, 30),
                       Field(3, "city", dtString, 20), Field(4, "amount", dtFloat),
                       Field(5, "born", dtDate),       Field(6, "note", dtString, 100)};
  definition.PrimaryIndex.Fields = {1};
  TDataTable* table = nullptr;
  if (database->CreateDataTable("T", false, false, definition, table) < 0) std::abort();
  TRowGenerator rows;
  std::array<TFieldDefinition, 6> fields;
  // Field positions count from 1, the array from 0. The values are written with the definitions
  // read back from the created table, not with the ones passed in.
  for (int i = 0; i < 6; ++i) table->GetFieldDefinitionByPos(i + 1, fields[static_cast<size_t>(i)]);
  TIndexFile& index = table->IndexFile();
  // One buffer of the largest key size serves every row. GetKeyValues fills it from the record
  // image, so the id must already be in the image by then.
  std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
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
    index.GetKeyValues(PRIMARY_INDEX_SLOT, image, key.data());
    // The id also serves as the record number given with the key, so the loop must fill an empty
    // table from 1 upwards without gaps.
    index.InsertKey(PRIMARY_INDEX_SLOT, key.data(), id);  // appended in id order
    record->SetChanged(true);
    table->PutRecord(record);
  }
  // The keys went in one by one through InsertKey, and the record count is set once here for the
  // whole load.
  index.SetActualRecordCount(gRows);
  table->FlushBuffers(true, true, true, true, false);
  (void)database->CloseDataTable(table, false, false, false);
  session.CloseDataDirectory(database);
}

// Asks a fresh generator for the same ids in the same order as BuildTessel. The connection is
// returned open; Run uses it for every SQLite workload and closes it.
sqlite3* BuildSQLite(const std::string& directory) {
  const std::string path = directory + "t.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The BEGIN at the end puts all inserts in one transaction, ended by the COMMIT after the loop.
  // Without it every insert would commit on its own.
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL,"
               " born INTEGER, note TEXT); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
  TRowGenerator rows;
  for (int32_t id = 1; id <= gRows; ++id) {
    const TBenchRow row = rows.Row(id);
    BindBenchRow(insert, row);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return db;
}

// The ranges of workload f: a tenth of the ids each, from a fixed seed.
std::vector<int32_t> RangeStarts() {
  // The constant seed gives the same starts on each call, so the three range workloads query the
  // same ranges and their sums can be compared.
  std::mt19937 random(BENCH_SEED);
  std::vector<int32_t> starts(kRangeQueries);
  const int32_t span = gRows / 10;
  // Keeps the whole range inside the table. With 1,000,000 rows the span is 100,000, the remainder
  // is 0 to 900,000 and a start is 1 to 900,001; the highest start ends exactly at id 1,000,000.
  for (int32_t& s : starts) s = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(gRows - span + 1));
  return starts;
}

// The time of the measured loop and the sum of the counts from all its repetitions. At the default
// size, 100 range queries add up to 10,000,000.
struct TResult {
  double seconds = 0;
  int64_t check = 0;
};

// An open cursor on T with the session's cache budgets set from `cacheBytes`
// (0: the defaults).
class TTesselT {
 public:
  // The limits are set on the current session before the directory and the table are opened, so
  // the table is opened under the chosen budget.
  TTesselT(const std::string& directory, int64_t cacheBytes) {
    TDataSession& session = GetCurrentDataSession();
    if (cacheBytes > 0) {
      // One budget for both caches: three quarters for records, a quarter
      // for index pages.
      session.MaxTableDataBufferSize = static_cast<int32_t>(cacheBytes / 4 * 3);
      // Three quarters of the bytes against one sixty-fourth as a count means the count limit
      // would bind first only for records under 48 bytes. The string fields of T alone are
      // declared with 150 characters, so the byte budget decides.
      session.MaxTableDataBufferCount = static_cast<int32_t>(cacheBytes / 64);
      session.MaxTableIndexBufferSize = static_cast<int32_t>(cacheBytes / 4);
    }
    database_ = session.OpenDataDirectory("bench", directory);
    cursor_ = std::make_unique<TDataCursor>(*database_);
    cursor_->SetTableName("T");
    cursor_->SetExclusive(true);
    cursor_->OpenCursor();
  }
  ~TTesselT() {
    cursor_->CloseCursor(false);
    // The cursor was built on the directory, so it is destroyed before the directory is closed.
    cursor_.reset();
    TDataSession& session = GetCurrentDataSession();
    session.CloseDataDirectory(database_);
    // The session outlives this object. Without the reset, the second round, which passes 0 to get
    // the defaults, would still run with the first round's budgets.
    session.MaxTableDataBufferSize = DEFAULT_TABLE_DATA_BUFFER_SIZE;
    session.MaxTableDataBufferCount = DEFAULT_TABLE_DATA_BUFFER_COUNT;
    session.MaxTableIndexBufferSize = DEFAULT_TABLE_INDEX_BUFFER_SIZE;
  }
  TDataCursor& Cursor() { return *cursor_; }

 private:
  TDataDirectory* database_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// Times setting the range and reading its count, with no loop over the records. The two record
// buffers only carry the bounds in field 1.
TResult TesselRangeCounts(TDataCursor& cursor) {
  cursor.SetIndexPos(PRIMARY_INDEX_POS);
  const std::vector<int32_t> starts = RangeStarts();
  std::vector<uint8_t> low(cursor.GetRecordBufferSize(), 0);
  std::vector<uint8_t> high(cursor.GetRecordBufferSize(), 0);
  TResult result;
  const auto start = TClock::now();
  for (const int32_t first : starts) {
    // Both ends belong to the range, hence the minus 1: a start of 1 in a million rows ends at
    // 100,000 and covers 100,000 ids, as BETWEEN does on the SQLite side.
    const int32_t last = first + gRows / 10 - 1;
    cursor.PutField(1, low.data(), &first);
    cursor.PutField(1, high.data(), &last);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    result.check += cursor.GetRecordCount();
  }
  result.seconds = SecondsSince(start);
  // The cursor is shared, and a range left on it would narrow the workloads that follow.
  cursor.CancelRange();
  return result;
}

// Every query has its own filter text, so adding, activating and dropping the filter all fall
// inside the timing. `queries` must not exceed kRangeQueries, the number of starts available.
TResult TesselFilterCounts(TDataCursor& cursor, int queries) {
  cursor.SetIndexPos(PHYSICAL_ORDER_POS);
  const std::vector<int32_t> starts = RangeStarts();
  TFilterOptions options;
  options.CountCosts = true;
  TResult result;
  const auto start = TClock::now();
  for (int i = 0; i < queries; ++i) {
    const int32_t first = starts[static_cast<size_t>(i)];
    const std::string text = "id BETWEEN " + std::to_string(first) + " AND " +
                             std::to_string(first + gRows / 10 - 1);
    TFilter* filter = cursor.AddFilter(nullptr, text, nullptr, true, nullptr, options);
    cursor.ActivateFilter(filter);
    result.check += cursor.GetRecordCount();
    // Dropped before the next query, so that each count is narrowed by its own filter alone.
    cursor.DropFilter(filter);
  }
  result.seconds = SecondsSince(start);
  return result;
}

// std::to_string writes six decimals, so the text reads "amount > 5000.000000 AND city LIKE 'B%'".
const std::string kScanFilter = "amount > " + std::to_string(kAmountLimit) + " AND city LIKE 'B%'";

// The filter is added once, before the clock starts; the loop times activation, count and
// deactivation.
TResult TesselScans(TDataCursor& cursor, bool optimize, int scans) {
  cursor.SetIndexPos(PHYSICAL_ORDER_POS);
  cursor.SetFilterOptimization(optimize);
  TFilter* filter = cursor.AddFilter(nullptr, kScanFilter, nullptr, true, nullptr, {});
  TResult result;
  const auto start = TClock::now();
  for (int i = 0; i < scans; ++i) {
    cursor.ActivateFilter(filter);
    result.check += cursor.GetRecordCount();
    // Each pass has to start with the filter inactive, so that activating it is part of every
    // measured scan.
    cursor.DeactivateFilter(filter);
  }
  result.seconds = SecondsSince(start);
  cursor.DropFilter(filter);
  // Set back to on whatever was passed in, so that a call with false does not change later
  // workloads on this cursor.
  cursor.SetFilterOptimization(true);
  return result;
}

// The tree evaluator in place of the compiled program, on the same record
// reads: the figure the program is measured against.
TResult TesselTreeScans(TDataCursor& cursor, int scans) {
  // Added only for its parsed Expression and never activated; the loop below does the testing
  // itself.
  TFilter* filter = cursor.AddFilter(nullptr, kScanFilter, nullptr, true, nullptr, {});
  TDataTable& table = cursor.Table();
  TResult result;
  const auto start = TClock::now();
  for (int i = 0; i < scans; ++i) {
    // Walks the record numbers directly, without the cursor's order. Every record is tested as a
    // live row, which relies on nothing being deleted from T after the load.
    for (int32_t n = 1; n <= table.GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      if (!table.GetRecord(&cursor, n, true, false, READ_FORWARD, record)) std::abort();
      const TExpTokenPtr value =
          EvaluateExpressionToken(filter->Expression, record->GetRecordBufferPtr(), &cursor,
                                  cursor.SortID(), cursor.LanguageID(),
                                  TDataCursor::FilterColumnValue);
      // A null result counts as no match, as in an SQL WHERE, and is tested first so that no
      // integer is taken from it. The comparison adds 1 or 0.
      result.check += !value->IsNull && GetExpInteger(*value) != 0;
      // Each record obtained by GetRecord is handed back before the next one is fetched.
      table.PutRecord(record);
    }
  }
  result.seconds = SecondsSince(start);
  cursor.DropFilter(filter);
  return result;
}

TResult SQLiteRangeCounts(sqlite3* db) {
  sqlite3_stmt* count = nullptr;
  // Prepared once outside the timing; each query then costs only bind, step and reset.
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE id BETWEEN ? AND ?", -1, &count, nullptr);
  const std::vector<int32_t> starts = RangeStarts();
  TResult result;
  const auto start = TClock::now();
  for (const int32_t first : starts) {
    sqlite3_bind_int(count, 1, first);
    sqlite3_bind_int(count, 2, first + gRows / 10 - 1);
    if (sqlite3_step(count) == SQLITE_ROW) result.check += sqlite3_column_int64(count, 0);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(count);
  }
  result.seconds = SecondsSince(start);
  sqlite3_finalize(count);
  return result;
}

TResult SQLiteScans(sqlite3* db, int scans) {
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE amount > ? AND city LIKE 'B%'", -1,
                     &count, nullptr);
  TResult result;
  const auto start = TClock::now();
  for (int i = 0; i < scans; ++i) {
    sqlite3_bind_double(count, 1, kAmountLimit);
    if (sqlite3_step(count) == SQLITE_ROW) result.check += sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
  }
  result.seconds = SecondsSince(start);
  sqlite3_finalize(count);
  return result;
}

// `work` is the number of units done in the whole timed run. The ratio is SQLite's time over
// Tessel's, so above 1 Tessel is faster: 100 queries in 0.5 s against 1 s print as 200 and 100 q/s
// and 2.00x. Differing checks are only marked in the output; the run goes on.
void Report(const char* name, const TResult& tessel, const TResult& sqlite, double work,
            const char* unit) {
  std::printf("%-44s tessel %12.0f %s   sqlite %12.0f %s   ratio %7.2fx   checks %lld / %lld%s\n",
              name, work / tessel.seconds, unit, work / sqlite.seconds, unit,
              sqlite.seconds / tessel.seconds, static_cast<long long>(tessel.check),
              static_cast<long long>(sqlite.check),
              tessel.check == sqlite.check ? "" : "   MISMATCH");
}

// What each side's cache holds now, in MiB: Tessel's cached records and
// index pages, SQLite's page cache.
void ReportCaches(TDataCursor& cursor, sqlite3* db) {
  TDataTable& table = cursor.Table();
  // Cached records times the record size, so the figure covers record data and not the cache's own
  // overhead. The conversion to double comes first, which keeps the product out of integer
  // arithmetic.
  const double records = static_cast<double>(table.DataFile().CachedRecordCount()) *
                         table.GetRecordSize() / (1 << 20);
  const TIndexFile& index = table.IndexFile();
  const double pages = static_cast<double>(index.CachedPageCount(PRIMARY_INDEX_SLOT)) *
                       INDEX_PAGE_SIZE / (1 << 20);
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  std::printf("   caches held: tessel %.1f MiB records + %.1f MiB index pages, sqlite %.1f MiB\n",
              records, pages, used / double(1 << 20));
}

void Run() {
  // The guard and the directory are declared first and so destroyed last, after each TTesselT has
  // closed its table and the SQLite connection is closed.
  TEngineGuard engine;
  TBenchDir dir("filter");
  std::printf("building T with %d rows ...\n", gRows);
  BuildTessel(dir.Path());
  sqlite3* db = BuildSQLite(dir.Path());
  // Widened before the shift, as 2048 MiB and more would not fit in 32 bits. The default of 64
  // gives 67,108,864 bytes.
  const int64_t cacheBytes = static_cast<int64_t>(gCacheMiB) << 20;
  // A negative cache_size is read as KiB, a positive one as pages. 64 MiB becomes -65536.
  const std::string pragmas = "PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024) +
                              "; PRAGMA case_sensitive_like=ON;";
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  // One transaction spans all SQLite measurements, so the read lock taken by the first query is
  // kept and not taken anew for each one.
  sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
  std::printf("cache %d MiB each side; %d rows\n", gCacheMiB, gRows);

  // Warm passes, untimed.
  (void)SQLiteScans(db, 1);
  (void)SQLiteRangeCounts(db);
  // Only Tessel's budget changes between the rounds; SQLite keeps the cache set above in both.
  for (const int64_t budget : {cacheBytes, int64_t{0}}) {
    // A new object per round, because the limits are applied when it opens the table. Its caches
    // start afresh, hence the untimed passes that follow.
    TTesselT t(dir.Path(), budget);
    (void)TesselScans(t.Cursor(), true, 1);
    (void)TesselRangeCounts(t.Cursor());
    const char* label = budget > 0 ? "equal cache" : "Tessel defaults";
    std::printf("-- %s\n", label);
    const TResult sqliteF = SQLiteRangeCounts(db);
    const TResult tesselF = TesselRangeCounts(t.Cursor());
    Report("f  range count, 10 % of T, x100", tesselF, sqliteF, kRangeQueries, "q/s");
    const TResult tesselFF = TesselFilterCounts(t.Cursor(), 10);
    // SQLite is not run again for the ten filter queries. Its time is a tenth of the 100-query
    // run, and its check is computed: every range holds gRows / 10 existing ids, so ten of them
    // give 1,000,000 at the default size.
    TResult sqliteF10 = sqliteF;
    sqliteF10.seconds = sqliteF.seconds / 10;
    sqliteF10.check = 0;
    for (int i = 0; i < 10; ++i) sqliteF10.check += gRows / 10;
    Report("f' the same through a filter on id, x10", tesselFF, sqliteF10, 10, "q/s");
    const TResult sqliteG = SQLiteScans(db, kScans);
    const TResult tesselG = TesselScans(t.Cursor(), true, kScans);
    Report("g  filtered full scan, x10", tesselG, sqliteG,
           static_cast<double>(kScans) * gRows, "rows/s");
    ReportCaches(t.Cursor(), db);
    if (budget > 0) {
      // Runs only in the equal-cache round and is set against the SQLite scan already measured
      // there.
      const TResult tree = TesselTreeScans(t.Cursor(), kScans);
      Report("g  with the tree evaluator (reference)", tree, sqliteG,
             static_cast<double>(kScans) * gRows, "rows/s");
    }
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  // The lengths 7 and 12 cover the option names with their equals sign, so the number starts right
  // after them. Other arguments are ignored, and a repeated option takes its last value.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--cache-mib=", 12) == 0) {
      tessel::bench::gCacheMiB = std::atoi(argv[i] + 12);
    }
  }
  tessel::bench::Run();
  return 0;
}
