// The workloads a-m through SQL: Tessel's statement object against SQLite's
// prepared statements, on table T and table D (bench_support.h), in one run.
//
// Both sides prepare each statement once and execute it with new parameter
// values where the workload repeats it; both read every row a SELECT
// returns and decode the same columns into a checksum printed beside the
// figure. SQLite runs with synchronous=OFF and its rollback journal (c and
// m also in WAL with synchronous=NORMAL), with case-sensitive LIKE as
// Tessel's; both caches are set from one figure (--cache-mib, default 64).
//
//   a  INSERT of N rows in one transaction, primary key only
//   b  the same into a table with indexes on name and city
//   c  10 000 INSERTs, each in autocommit
//   d  100 000 SELECT * ... WHERE id = ?
//   e  100 000 SELECT * ... WHERE name = ? (index on name)
//   f  SELECT COUNT(*) ... WHERE id BETWEEN ? AND ? over 10 % of T, 100 times
//   g  SELECT COUNT(*) ... WHERE amount > ? AND city LIKE 'B%', 10 times
//   h  SELECT city, COUNT(*), SUM(amount) ... GROUP BY city
//   i  SELECT * ... ORDER BY name, the first 100 rows, no index on name
//   j  T joined to D on city, grouped by region
//   k  COUNT(*) of the rows whose note holds the chosen word, 1 000 times
//      (Tessel TEXTSEARCH on a text index, SQLite FTS5), and the index
//      build by INSERT ... SELECT
//   l  SQL has no import or export statement: INSERT INTO ... SELECT * of
//      all of T (the load side) and SELECT * of all of T read to the end
//      (the unload side)
//   m  4 processes each inserting 10 000 rows in autocommit into one table
//      at once, every lock failure counted and retried
//
// Results are canned unless --live asks for live ones where possible.
//
// Run: build/release/bench/sql_bench [--rows=N] [--cache-mib=M] [--lookups=N] [--live]
//      [--only=LETTERS]
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/sql/query_statement.h"

namespace tessel::bench {
namespace {

int32_t gRows = 100000;
int32_t gCacheMiB = 64;
std::string gOnly = "abcdefghijklm";
constexpr int32_t kAutocommitRows = 10000;
int32_t gLookups = 100000;
bool gLive = false;
constexpr int kRangeQueries = 100;
constexpr int kScans = 10;
constexpr int kSearches = 1000;
constexpr int32_t kWriters = 4;
constexpr double kAmountLimit = 5000.0;
constexpr const char* kChosenWord = "quokkaword";

bool Wanted(char workload) { return gOnly.find(workload) != std::string::npos; }

// The rows of T: the stored rows of bench_support.h, the chosen word
// leading every hundredth note.
const std::vector<TBenchRow>& Rows() {
  static const std::vector<TBenchRow> rows = [] {
    TRowGenerator generator;
    std::vector<TBenchRow> r;
    r.reserve(static_cast<size_t>(gRows));
    for (int32_t id = 1; id <= gRows; ++id) {
      TBenchRow row = generator.StoredRow(id);
      if (id % 100 == 0) row.note = std::string(kChosenWord) + " " + row.note.substr(std::strlen(kChosenWord) + 1);
      r.push_back(std::move(row));
    }
    return r;
  }();
  return rows;
}

std::string Region(const std::string& city) {
  return "Region " + std::to_string(static_cast<unsigned char>(city[1]) % 20);
}

// The 1 000 cities of T, in the order the generator made them.
std::vector<std::string> Cities() {
  std::vector<std::string> cities;
  for (const TBenchRow& row : Rows()) {
    if (cities.size() == 1000) break;
    if (std::find(cities.begin(), cities.end(), row.city) == cities.end()) cities.push_back(row.city);
  }
  return cities;
}

struct TResult {
  double seconds = 0;
  int64_t check = 0;
};

void Report(const char* name, const TResult& tessel, const TResult& sqlite, double work,
            const char* unit) {
  std::printf("%-46s tessel %11.0f %s   sqlite %11.0f %s   ratio %6.3fx   checks %lld / %lld%s\n",
              name, work / tessel.seconds, unit, work / sqlite.seconds, unit,
              sqlite.seconds / tessel.seconds, static_cast<long long>(tessel.check),
              static_cast<long long>(sqlite.check), tessel.check == sqlite.check ? "" : "   MISMATCH");
  std::fflush(stdout);
}

// --- Tessel ---------------------------------------------------------------------

// The parameter values of one execution, in the definition-and-buffer form
// of the statement object: per parameter a flag byte and the value.
class TParameters {
 public:
  void Clear() {
    definitions_.clear();
    buffer_.clear();
  }
  void Integer(int32_t value) {
    uint8_t bytes[4];
    StoreLe32(bytes, static_cast<uint32_t>(value));
    Add(dtInteger, bytes, 4);
  }
  void Float(double value) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    Add(dtFloat, bytes, 8);
  }
  void Date(int32_t day) {
    uint8_t bytes[4];
    StoreLe32(bytes, static_cast<uint32_t>(day));
    Add(dtDate, bytes, 4);
  }
  void String(const std::string& value) {
    Add(dtString, reinterpret_cast<const uint8_t*>(value.c_str()), value.size() + 1);
  }
  void Row(const TBenchRow& row) {
    Integer(row.id);
    String(row.name);
    String(row.city);
    Float(row.amount);
    Date(row.born);
    String(row.note);
  }
  uint16_t Count() const { return static_cast<uint16_t>(definitions_.size()); }
  const TFieldDefinition* Definitions() const { return definitions_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
  void Add(uint8_t type, const uint8_t* value, size_t size) {
    TFieldDefinition definition{};
    definition.DataType = type;
    definition.Size = type == dtString ? static_cast<uint8_t>(size) : 0;
    definition.PhysicalSize = static_cast<uint8_t>(size);
    definition.Offset = static_cast<uint16_t>(buffer_.size());
    buffer_.push_back(1);
    buffer_.insert(buffer_.end(), value, value + size);
    definitions_.push_back(definition);
  }

  std::vector<TFieldDefinition> definitions_;
  std::vector<uint8_t> buffer_;
};

// One prepared statement, executed any number of times.
class TTesselStatement {
 public:
  // `live`: ask for a live result (the table's own cursor under the WHERE
  // filters) where the SELECT allows one; else the result is canned (a
  // temporary result table filled by each execution).
  TTesselStatement(TDataDirectory& database, const std::string& sql, bool live = gLive)
      : statement_(std::make_unique<TQueryStatement>(database)) {
    statement_->RequestLive = live;
    statement_->PrepareStatement(sql);
  }
  // Executes with `parameters` and gives the result cursor (nullptr for a
  // statement without one).
  TDataCursor* Execute(const TParameters* parameters = nullptr) {
    TDataCursor* result = nullptr;
    if (parameters != nullptr) {
      statement_->ExecuteStatement(result, parameters->Count(), false, parameters->Buffer(),
                                   parameters->Count(), parameters->Definitions());
    } else {
      statement_->ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    }
    return result;
  }
  // Executes and reads every row of the result: the sum of its first
  // column read as an integer (a count, an id) plus the number of rows.
  int64_t ExecuteAndRead(const TParameters* parameters = nullptr) {
    TDataCursor* cursor = Execute(parameters);
    if (cursor == nullptr) return statement_->RowsAffected;
    return ReadAll(*cursor);
  }

  static int64_t ReadAll(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    std::vector<uint8_t> value(256);
    const TFieldDefinition first = cursor.GetFieldDefinition(1);
    int64_t sum = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == TESSEL_NONE) {
      bool isNull = false;
      // Every column is decoded, as SQLite's side reads every column.
      for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) {
        cursor.GetField(n, buffer.data(), value.data(), isNull);
        if (n == 1 && !isNull) {
          if (first.DataType == dtInteger) sum += static_cast<int32_t>(LoadLe32(value.data()));
          if (first.DataType == dtLargeInt) sum += static_cast<int64_t>(LoadLe64(value.data()));
        }
      }
      ++sum;
    }
    return sum;
  }

 private:
  std::unique_ptr<TQueryStatement> statement_;
};

class TTesselDatabase {
 public:
  TTesselDatabase(const std::string& directory, int64_t cacheBytes) {
    TDataSession& session = GetCurrentDataSession();
    // One budget for both caches: three quarters for records, a quarter for
    // index pages.
    session.MaxTableDataBufferSize = static_cast<int32_t>(cacheBytes / 4 * 3);
    session.MaxTableDataBufferCount = static_cast<int32_t>(cacheBytes / 64);
    session.MaxTableIndexBufferSize = static_cast<int32_t>(cacheBytes / 4);
    database_ = session.OpenDataDirectory("bench", directory);
  }
  ~TTesselDatabase() { GetCurrentDataSession().CloseDataDirectory(database_); }
  TTesselDatabase(const TTesselDatabase&) = delete;
  TTesselDatabase& operator=(const TTesselDatabase&) = delete;

  TDataDirectory& Database() { return *database_; }
  int64_t Run(const std::string& sql) { return TTesselStatement(*database_, sql).ExecuteAndRead(); }

 private:
  TDataDirectory* database_ = nullptr;
};

constexpr const char* kTesselColumns =
    "(id INTEGER, name VARCHAR(30), city VARCHAR(20), amount FLOAT, born DATE, note VARCHAR(100)";

void TesselCreate(TTesselDatabase& db, const std::string& table, const std::string& extra = "") {
  db.Run("CREATE TABLE " + table + " " + kTesselColumns + ", PRIMARY KEY (id)" + extra + ")");
}

TResult TesselInsert(TTesselDatabase& db, const std::string& table, int32_t rows, bool transaction) {
  TTesselStatement insert(db.Database(), "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)");
  TParameters parameters;
  TResult result;
  TStopwatch watch;
  if (transaction) db.Run("START TRANSACTION");
  for (int32_t i = 0; i < rows; ++i) {
    parameters.Clear();
    parameters.Row(Rows()[static_cast<size_t>(i)]);
    result.check += insert.ExecuteAndRead(&parameters);
  }
  if (transaction) db.Run("COMMIT");
  result.seconds = watch.Wall();
  return result;
}

// --- SQLite ---------------------------------------------------------------------

class TSqlite {
 public:
  TSqlite(const std::string& path, int64_t cacheBytes, bool wal) {
    sqlite3_open(path.c_str(), &db_);
    Exec(wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;" : "PRAGMA synchronous=OFF;");
    Exec("PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024) + "; PRAGMA case_sensitive_like=ON;");
    sqlite3_busy_timeout(db_, 10000);
  }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::printf("sqlite: %s: %s\n", sql.c_str(), error);
      std::abort();
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::printf("sqlite: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::abort();
    }
    return statement;
  }
  // Steps `statement` to its end as TTesselStatement::ExecuteAndRead reads.
  static int64_t StepAll(sqlite3_stmt* statement) {
    int64_t sum = 0;
    const int columns = sqlite3_column_count(statement);
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int c = 1; c < columns; ++c) (void)sqlite3_column_text(statement, c);
      if (sqlite3_column_type(statement, 0) == SQLITE_INTEGER) sum += sqlite3_column_int64(statement, 0);
      else (void)sqlite3_column_text(statement, 0);
      ++sum;
    }
    sqlite3_reset(statement);
    return status == SQLITE_DONE ? sum : -1;
  }
  int64_t Run(const std::string& sql) {
    sqlite3_stmt* statement = Prepare(sql);
    const int64_t sum = StepAll(statement);
    sqlite3_finalize(statement);
    return sum;
  }
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

constexpr const char* kSqliteColumns =
    "(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, born INTEGER, note TEXT)";

TResult SqliteInsert(TSqlite& db, const std::string& table, int32_t rows, bool transaction) {
  sqlite3_stmt* insert = db.Prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)");
  TResult result;
  TStopwatch watch;
  if (transaction) db.Exec("BEGIN");
  for (int32_t i = 0; i < rows; ++i) {
    BindBenchRow(insert, Rows()[static_cast<size_t>(i)]);
    if (sqlite3_step(insert) == SQLITE_DONE) ++result.check;
    sqlite3_reset(insert);
  }
  if (transaction) db.Exec("COMMIT");
  result.seconds = watch.Wall();
  sqlite3_finalize(insert);
  return result;
}

// --- The workloads --------------------------------------------------------------

std::vector<int32_t> RandomIds(int32_t count) {
  std::mt19937 random(BENCH_SEED + 7);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t& id : ids) id = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(gRows));
  return ids;
}

// d and e: each lookup executes the prepared statement with the key bound
// and reads its row.
void Lookups(TTesselDatabase& tessel, TSqlite& sqlite, bool byName) {
  const std::vector<int32_t> ids = RandomIds(gLookups);
  const std::string where = byName ? " WHERE name = ?" : " WHERE id = ?";
  TTesselStatement select(tessel.Database(), "SELECT * FROM T" + where);
  sqlite3_stmt* lookup = sqlite.Prepare("SELECT * FROM t" + where);
  TParameters parameters;
  TResult t;
  {
    TStopwatch watch;
    for (const int32_t id : ids) {
      parameters.Clear();
      if (byName) parameters.String(Rows()[static_cast<size_t>(id - 1)].name);
      else parameters.Integer(id);
      t.check += select.ExecuteAndRead(&parameters);
    }
    t.seconds = watch.Wall();
  }
  TResult s;
  {
    sqlite.Exec("BEGIN");
    TStopwatch watch;
    for (const int32_t id : ids) {
      if (byName) {
        const std::string& name = Rows()[static_cast<size_t>(id - 1)].name;
        sqlite3_bind_text(lookup, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_int(lookup, 1, id);
      }
      s.check += TSqlite::StepAll(lookup);
    }
    s.seconds = watch.Wall();
    sqlite.Exec("COMMIT");
  }
  sqlite3_finalize(lookup);
  // The same lookups with the key written into the text of a statement
  // prepared for each: the plan the filter optimiser makes for a constant.
  TResult literal;
  {
    const int32_t count = std::min<int32_t>(gLookups, 2000);
    TStopwatch watch;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = ids[static_cast<size_t>(i)];
      const std::string key = byName ? "'" + Rows()[static_cast<size_t>(id - 1)].name + "'" : std::to_string(id);
      literal.check += TTesselStatement(tessel.Database(), "SELECT * FROM T" + where.substr(0, where.size() - 1) + key)
                           .ExecuteAndRead();
    }
    literal.seconds = watch.Wall() * gLookups / count;
    literal.check = t.check;
  }
  const std::string name = std::string(byName ? "e  lookup by name (index), x" : "d  lookup by id (primary key), x") +
                           std::to_string(gLookups);
  Report(name.c_str(), t, s, gLookups, "q/s");
  Report(byName ? "e' the key as a literal, prepared each time" : "d' the key as a literal, prepared each time", literal,
         s, gLookups, "q/s");
}

// Runs the same SELECT `times` times on both sides, each reading its rows.
void Repeated(const char* name, TTesselDatabase& tessel, TSqlite& sqlite, const std::string& tesselSql,
              const std::string& sqliteSql, int times, double workPerRun, const char* unit,
              const std::vector<std::pair<int32_t, int32_t>>& ranges = {}) {
  TTesselStatement select(tessel.Database(), tesselSql);
  sqlite3_stmt* statement = sqlite.Prepare(sqliteSql);
  TParameters parameters;
  // One untimed run each: both sides read a warm file.
  if (ranges.empty()) {
    (void)select.ExecuteAndRead();
    (void)TSqlite::StepAll(statement);
  }
  TResult t;
  {
    TStopwatch watch;
    for (int i = 0; i < times; ++i) {
      if (ranges.empty()) {
        t.check += select.ExecuteAndRead();
      } else {
        parameters.Clear();
        parameters.Integer(ranges[static_cast<size_t>(i)].first);
        parameters.Integer(ranges[static_cast<size_t>(i)].second);
        t.check += select.ExecuteAndRead(&parameters);
      }
    }
    t.seconds = watch.Wall();
  }
  TResult s;
  {
    TStopwatch watch;
    for (int i = 0; i < times; ++i) {
      if (!ranges.empty()) {
        sqlite3_bind_int(statement, 1, ranges[static_cast<size_t>(i)].first);
        sqlite3_bind_int(statement, 2, ranges[static_cast<size_t>(i)].second);
      }
      s.check += TSqlite::StepAll(statement);
    }
    s.seconds = watch.Wall();
  }
  sqlite3_finalize(statement);
  Report(name, t, s, workPerRun * times, unit);
}

// m: the writers are forked, each with its own session or connection, and
// start together; a failed INSERT is retried, lock failures counted.
struct TWriterCounts {
  int64_t rows;
  int64_t lockFailures;
  int64_t otherFailures;
};

bool IsLockError(uint16_t code) {
  return code == TESSEL_LOCKED || code == TESSEL_UNLOCKFAILED || code == TESSEL_LOCKTIMEOUT ||
         code == TESSEL_RECLOCKFAILED;
}

void TesselWriter(const std::string& directory, int32_t w, TWriterCounts& counts) {
  TDataSession session(false);
  TDataDirectory* database = session.OpenDataDirectory("bench", directory);
  {
    TTesselStatement insert(*database, "INSERT INTO M VALUES (?, ?, ?, ?, ?, ?)");
    TParameters parameters;
    for (int32_t i = 0; i < kAutocommitRows; ++i) {
      TBenchRow row = Rows()[static_cast<size_t>(i)];
      row.id = w * kAutocommitRows + i + 1;
      parameters.Clear();
      parameters.Row(row);
      for (int attempt = 0; attempt < 1000; ++attempt) {
        try {
          insert.Execute(&parameters);
          ++counts.rows;
          break;
        } catch (const ETesselEngineError& e) {
          ++(IsLockError(e.ErrorCode) ? counts.lockFailures : counts.otherFailures);
        }
      }
    }
  }
  session.CloseDataDirectory(database);
}

void SqliteWriter(const std::string& path, int32_t w, TWriterCounts& counts) {
  TSqlite db(path, int64_t{2} << 20, true);
  sqlite3_stmt* insert = db.Prepare("INSERT INTO m VALUES (?, ?, ?, ?, ?, ?)");
  for (int32_t i = 0; i < kAutocommitRows; ++i) {
    TBenchRow row = Rows()[static_cast<size_t>(i)];
    row.id = w * kAutocommitRows + i + 1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      BindBenchRow(insert, row);
      const int status = sqlite3_step(insert);
      sqlite3_reset(insert);
      if (status == SQLITE_DONE) {
        ++counts.rows;
        break;
      }
      ++(status == SQLITE_BUSY || status == SQLITE_LOCKED ? counts.lockFailures : counts.otherFailures);
    }
  }
  sqlite3_finalize(insert);
}

// Forks the writers; gives the seconds until the last one ended and the
// counts summed over them.
TResult RunWriters(const std::function<void(int32_t, TWriterCounts&)>& writer, TWriterCounts& total) {
  auto* counts = static_cast<TWriterCounts*>(::mmap(nullptr, sizeof(TWriterCounts) * kWriters,
                                                    PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  int go[2];
  if (counts == MAP_FAILED || ::pipe(go) != 0) std::abort();
  std::vector<pid_t> children;
  for (int32_t w = 0; w < kWriters; ++w) {
    counts[w] = TWriterCounts{0, 0, 0};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // every writer starts when the pipe closes
      int code = 0;
      try {
        writer(w, counts[w]);
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  TStopwatch watch;
  ::close(go[1]);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  TResult result;
  result.seconds = watch.Wall();
  total = TWriterCounts{0, 0, 0};
  for (int32_t w = 0; w < kWriters; ++w) {
    total.rows += counts[w].rows;
    total.lockFailures += counts[w].lockFailures;
    total.otherFailures += counts[w].otherFailures;
  }
  result.check = total.rows;
  ::munmap(counts, sizeof(TWriterCounts) * kWriters);
  return result;
}

void Run() {
  TEngineGuard engine;
  TBenchDir dir("sql");
  const int64_t cacheBytes = static_cast<int64_t>(gCacheMiB) << 20;
  std::printf("sql_bench: %d rows, cache %d MiB each side, SQLite synchronous=OFF unless said\n", gRows,
              gCacheMiB);
  (void)Rows();
  TTesselDatabase tessel(dir.Path(), cacheBytes);
  TSqlite sqlite(dir.Path() + "t.sqlite", cacheBytes, false);

  // a: the load of T.
  TesselCreate(tessel, "T");
  sqlite.Exec(std::string("CREATE TABLE t ") + kSqliteColumns);
  {
    const TResult t = TesselInsert(tessel, "T", gRows, true);
    const TResult s = SqliteInsert(sqlite, "t", gRows, true);
    if (Wanted('a')) Report("a  INSERT in one transaction", t, s, gRows, "rows/s");
  }
  if (Wanted('b')) {
    TesselCreate(tessel, "TB");
    tessel.Run("CREATE INDEX tb_name ON TB (name)");
    tessel.Run("CREATE INDEX tb_city ON TB (city)");
    sqlite.Exec(std::string("CREATE TABLE tb ") + kSqliteColumns +
                "; CREATE INDEX tb_name ON tb(name); CREATE INDEX tb_city ON tb(city);");
    const TResult t = TesselInsert(tessel, "TB", gRows, true);
    const TResult s = SqliteInsert(sqlite, "tb", gRows, true);
    Report("b  INSERT in one transaction, 2 indexes", t, s, gRows, "rows/s");
    tessel.Run("DROP TABLE TB");
    sqlite.Exec("DROP TABLE tb");
  }
  if (Wanted('c')) {
    TesselCreate(tessel, "TC");
    sqlite.Exec(std::string("CREATE TABLE tc ") + kSqliteColumns);
    const TResult t = TesselInsert(tessel, "TC", kAutocommitRows, false);
    const TResult s = SqliteInsert(sqlite, "tc", kAutocommitRows, false);
    Report("c  INSERT x10 000 in autocommit", t, s, kAutocommitRows, "rows/s");
    TSqlite wal(dir.Path() + "c-wal.sqlite", cacheBytes, true);
    wal.Exec(std::string("CREATE TABLE tc ") + kSqliteColumns);
    const TResult w = SqliteInsert(wal, "tc", kAutocommitRows, false);
    Report("c  the same, SQLite WAL synchronous=NORMAL", t, w, kAutocommitRows, "rows/s");
    tessel.Run("DROP TABLE TC");
  }
  if (Wanted('d')) Lookups(tessel, sqlite, false);

  const std::vector<std::pair<int32_t, int32_t>> ranges = [] {
    std::mt19937 random(BENCH_SEED);
    std::vector<std::pair<int32_t, int32_t>> r;
    const int32_t span = gRows / 10;
    for (int i = 0; i < kRangeQueries; ++i) {
      const int32_t first = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(gRows - span + 1));
      r.emplace_back(first, first + span - 1);
    }
    return r;
  }();
  if (Wanted('f')) {
    Repeated("f  COUNT(*) of an id range (10 %), x100", tessel, sqlite,
             "SELECT COUNT(*) FROM T WHERE id BETWEEN ? AND ?", "SELECT count(*) FROM t WHERE id BETWEEN ? AND ?",
             kRangeQueries, 1, "q/s", ranges);
    // The bounds written into the text of a statement prepared for each.
    TResult literal;
    TStopwatch watch;
    for (const auto& [first, last] : ranges) {
      literal.check += tessel.Run("SELECT COUNT(*) FROM T WHERE id BETWEEN " + std::to_string(first) + " AND " +
                                  std::to_string(last));
    }
    literal.seconds = watch.Wall();
    TResult sqliteLiteral;
    {
      TStopwatch sqliteWatch;
      for (const auto& [first, last] : ranges) {
        sqliteLiteral.check += sqlite.Run("SELECT count(*) FROM t WHERE id BETWEEN " + std::to_string(first) +
                                          " AND " + std::to_string(last));
      }
      sqliteLiteral.seconds = sqliteWatch.Wall();
    }
    Report("f' the bounds as literals, prepared each time", literal, sqliteLiteral, kRangeQueries, "q/s");
  }
  const std::string limit = std::to_string(kAmountLimit);
  if (Wanted('g')) {
    Repeated("g  filtered full scan, x10", tessel, sqlite,
             "SELECT COUNT(*) FROM T WHERE amount > " + limit + " AND city LIKE 'B%'",
             "SELECT count(*) FROM t WHERE amount > " + limit + " AND city LIKE 'B%'", kScans, gRows, "rows/s");
  }
  if (Wanted('h')) {
    Repeated("h  GROUP BY city, COUNT and SUM", tessel, sqlite,
             "SELECT city, COUNT(*), SUM(amount) FROM T GROUP BY city",
             "SELECT city, count(*), sum(amount) FROM t GROUP BY city", 1, gRows, "rows/s");
  }
  if (Wanted('i')) {
    Repeated("i  ORDER BY name, first 100, no index", tessel, sqlite, "SELECT * FROM T ORDER BY name TOP 100",
             "SELECT * FROM t ORDER BY name LIMIT 100", 1, gRows, "rows/s");
  }
  if (Wanted('e')) {
    TStopwatch t;
    tessel.Run("CREATE INDEX t_name ON T (name)");
    const double tesselBuild = t.Wall();
    TStopwatch s;
    sqlite.Exec("CREATE INDEX t_name ON t(name)");
    std::printf("   index on name built: tessel %.2f s, sqlite %.2f s\n", tesselBuild, s.Wall());
    Lookups(tessel, sqlite, true);
  }
  if (Wanted('j')) {
    tessel.Run("CREATE TABLE D (city VARCHAR(20), region VARCHAR(20), PRIMARY KEY (city))");
    sqlite.Exec("CREATE TABLE d (city TEXT PRIMARY KEY, region TEXT)");
    TTesselStatement insertD(tessel.Database(), "INSERT INTO D VALUES (?, ?)");
    sqlite3_stmt* sqliteD = sqlite.Prepare("INSERT INTO d VALUES (?, ?)");
    TParameters parameters;
    for (const std::string& city : Cities()) {
      parameters.Clear();
      parameters.String(city);
      parameters.String(Region(city));
      insertD.Execute(&parameters);
      const std::string region = Region(city);
      sqlite3_bind_text(sqliteD, 1, city.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(sqliteD, 2, region.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(sqliteD);
      sqlite3_reset(sqliteD);
    }
    sqlite3_finalize(sqliteD);
    Repeated("j  T JOIN D ON city, GROUP BY region", tessel, sqlite,
             "SELECT COUNT(*), D.region, SUM(T.amount) FROM T INNER JOIN D ON T.city = D.city GROUP BY D.region",
             "SELECT count(*), d.region, sum(t.amount) FROM t JOIN d ON t.city = d.city GROUP BY d.region", 1,
             gRows, "rows/s");
  }
  if (Wanted('k')) {
    TResult t;
    {
      TesselCreate(tessel, "TK", " TEXT INDEX (note)");
      TStopwatch watch;
      t.check = tessel.Run("INSERT INTO TK SELECT * FROM T");
      t.seconds = watch.Wall();
    }
    TResult s;
    {
      sqlite.Exec("CREATE VIRTUAL TABLE fts USING fts5(note, detail=none)");
      TStopwatch watch;
      sqlite.Exec("INSERT INTO fts(rowid, note) SELECT id, note FROM t");
      s.seconds = watch.Wall();
      s.check = gRows;
    }
    Report("k  text index build by INSERT ... SELECT", t, s, gRows, "rows/s");
    Repeated("k  text search for the chosen word, x1 000", tessel, sqlite,
             std::string("SELECT COUNT(*) FROM TK WHERE TEXTSEARCH('") + kChosenWord + "' IN note)",
             std::string("SELECT count(*) FROM fts WHERE fts MATCH '") + kChosenWord + "'", kSearches, 1, "q/s");
  }
  if (Wanted('l')) {
    TesselCreate(tessel, "TL");
    sqlite.Exec(std::string("CREATE TABLE tl ") + kSqliteColumns);
    TResult t;
    {
      TStopwatch watch;
      t.check = tessel.Run("INSERT INTO TL SELECT * FROM T");
      t.seconds = watch.Wall();
    }
    TResult s;
    {
      TStopwatch watch;
      sqlite.Exec("INSERT INTO tl SELECT * FROM t");
      s.seconds = watch.Wall();
      s.check = sqlite3_changes(sqlite.Handle());
    }
    Report("l  load: INSERT INTO ... SELECT * FROM T", t, s, gRows, "rows/s");
    Repeated("l  unload: SELECT * FROM T read to the end", tessel, sqlite, "SELECT * FROM T", "SELECT * FROM t", 1,
             gRows, "rows/s");
  }
  if (Wanted('m')) {
    TesselCreate(tessel, "M");
    {
      TSqlite wal(dir.Path() + "m.sqlite", cacheBytes, true);
      wal.Exec(std::string("CREATE TABLE m ") + kSqliteColumns);
    }
    TWriterCounts tesselCounts{};
    TWriterCounts sqliteCounts{};
    const std::string directory = dir.Path();
    const TResult t = RunWriters(
        [&](int32_t w, TWriterCounts& counts) { TesselWriter(directory, w, counts); }, tesselCounts);
    const TResult s = RunWriters(
        [&](int32_t w, TWriterCounts& counts) { SqliteWriter(directory + "m.sqlite", w, counts); }, sqliteCounts);
    Report("m  4 processes x 10 000 INSERTs, autocommit (WAL)", t, s, kWriters * kAutocommitRows, "rows/s");
    std::printf("   lock failures: tessel %lld (other failures %lld), sqlite %lld (other %lld)\n",
                static_cast<long long>(tesselCounts.lockFailures), static_cast<long long>(tesselCounts.otherFailures),
                static_cast<long long>(sqliteCounts.lockFailures), static_cast<long long>(sqliteCounts.otherFailures));
  }
  std::printf("peak memory %.0f MiB\n", static_cast<double>(ProcessMemoryBytes(true)) / (1 << 20));
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--cache-mib=", 12) == 0) tessel::bench::gCacheMiB = std::atoi(argv[i] + 12);
    if (std::strncmp(argv[i], "--only=", 7) == 0) tessel::bench::gOnly = argv[i] + 7;
    if (std::strncmp(argv[i], "--lookups=", 10) == 0) tessel::bench::gLookups = std::atoi(argv[i] + 10);
    if (std::strcmp(argv[i], "--live") == 0) tessel::bench::gLive = true;
  }
  try {
    tessel::bench::Run();
  } catch (const tessel::ETesselEngineError& e) {
    std::printf("engine error: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
