// Shared pieces of the benchmarks: the deterministic rows of table T and
// their loading into Tessel and SQLite, a scratch directory that is removed
// afterwards, and the process's memory.
#pragma once

#include <malloc.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {

inline constexpr uint32_t BENCH_SEED = 20261218;

// A directory under the temporary directory, emptied on construction and
// removed with everything in it on destruction.
class TBenchDir {
 public:
  explicit TBenchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("tessel-bench-" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TBenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;

  std::string Path() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Row i of table T: id, name (8-30 letters), city (one of 1000), amount,
// born (a day number), note (95-100 characters of words).
struct TBenchRow {
  int32_t id;
  std::string name;
  std::string city;
  double amount;
  int32_t born;
  std::string note;
};

class TRowGenerator {
 public:
  explicit TRowGenerator(uint32_t seed = BENCH_SEED) : random_(seed) {
    std::mt19937 cities(seed + 1);
    for (auto& city : cities_) city = Letters(cities, 5, 20);
  }

  TBenchRow Row(int32_t id) {
    TBenchRow row;
    row.id = id;
    row.name = Letters(random_, 8, 30);
    row.city = cities_[random_() % cities_.size()];
    row.amount = static_cast<double>(random_() % 1000000) / 100.0;
    row.born = 700000 + static_cast<int32_t>(random_() % 30000);
    const size_t length = 95 + random_() % 6;
    while (row.note.size() < length) {
      row.note += Letters(random_, 2, 9);
      row.note += ' ';
    }
    row.note.resize(length);
    return row;
  }

  // Row `id` as the engine stores it: its strings drop trailing blanks, so
  // both sides of a comparison store the note without them and decode the
  // same text.
  TBenchRow StoredRow(int32_t id) {
    TBenchRow row = Row(id);
    while (!row.note.empty() && row.note.back() == ' ') row.note.pop_back();
    return row;
  }

 private:
  static std::string Letters(std::mt19937& random, size_t low, size_t high) {
    std::string s(low + random() % (high - low + 1), 'a');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    s[0] = static_cast<char>(s[0] - 32);
    return s;
  }

  std::mt19937 random_;
  std::array<std::string, 1000> cities_;
};

// Tessel's table T, id the primary index: the five columns id, name, city,
// amount and born, and the note as a sixth with `withNote`.
inline TTableDefinition BenchTableDefinition(bool withNote) {
  TTableDefinition definition;
  definition.Fields = {MakeFieldDefinition(1, "id", dtInteger),
                       MakeFieldDefinition(2, "name", dtString, 30),
                       MakeFieldDefinition(3, "city", dtString, 20),
                       MakeFieldDefinition(4, "amount", dtFloat),
                       MakeFieldDefinition(5, "born", dtDate)};
  if (withNote) definition.Fields.push_back(MakeFieldDefinition(6, "note", dtString, 100));
  definition.PrimaryIndex.Fields = {1};
  return definition;
}

// Appends `row` through the open `cursor`, building the record in `buffer`
// (of the cursor's record buffer size); the note only when the table has it.
inline void AppendBenchRow(TDataCursor& cursor, uint8_t* buffer, const TBenchRow& row,
                           bool withNote) {
  cursor.InitRecord(buffer);
  cursor.PutField(1, buffer, &row.id);
  cursor.PutField(2, buffer, row.name.c_str());
  cursor.PutField(3, buffer, row.city.c_str());
  cursor.PutField(4, buffer, &row.amount);
  cursor.PutField(5, buffer, &row.born);
  if (withNote) cursor.PutField(6, buffer, row.note.c_str());
  cursor.AppendRecord(buffer, false);
}

// Creates Tessel's table T in `database` (with the note column).
inline void CreateBenchTable(TDataDirectory& database) {
  TDataTable* table = nullptr;
  if (database.CreateDataTable("T", false, false, BenchTableDefinition(true), table) < 0) std::abort();
  (void)database.CloseDataTable(table, false, false, false);
}

// Appends every row, with its note, through the open `cursor`.
inline void AppendBenchRows(TDataCursor& cursor, const std::vector<TBenchRow>& rows) {
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  for (const TBenchRow& row : rows) AppendBenchRow(cursor, buffer.data(), row, true);
}

// Binds the six columns of `row` (id, name, city, amount, born, note) to
// the parameters 1-6 of an INSERT into SQLite's copy of T.
inline void BindBenchRow(sqlite3_stmt* insert, const TBenchRow& row) {
  sqlite3_bind_int(insert, 1, row.id);
  sqlite3_bind_text(insert, 2, row.name.c_str(), static_cast<int>(row.name.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(insert, 3, row.city.c_str(), static_cast<int>(row.city.size()),
                    SQLITE_STATIC);
  sqlite3_bind_double(insert, 4, row.amount);
  sqlite3_bind_int(insert, 5, row.born);
  sqlite3_bind_text(insert, 6, row.note.c_str(), static_cast<int>(row.note.size()),
                    SQLITE_STATIC);
}

// Creates SQLite's copy of T (id the integer primary key) and inserts
// `rows` in one transaction.
inline void LoadSQLiteBenchTable(sqlite3* db, const std::vector<TBenchRow>& rows) {
  sqlite3_exec(db,
               "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, "
               "born INTEGER, note TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (const TBenchRow& row : rows) {
    BindBenchRow(insert, row);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// The options of the benchmarks on table T: --rows=N, --passes=N (at least
// 1) and --cache-mib=N; other arguments are left alone.
inline void ReadTableBenchOptions(int argc, char** argv, int32_t& rows, int& passes,
                                  int32_t& cacheMiB) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) rows = std::atoi(arg.c_str() + 7);
    if (arg.rfind("--passes=", 0) == 0) passes = std::atoi(arg.c_str() + 9);
    if (arg.rfind("--cache-mib=", 0) == 0) cacheMiB = std::atoi(arg.c_str() + 12);
  }
  passes = std::max(1, passes);
}

// Resident memory of the process in bytes, from /proc/self/status: the
// current figure (VmRSS) or the peak (VmHWM). 0 where it is not available.
inline int64_t ProcessMemoryBytes(bool peak) {
  std::ifstream status("/proc/self/status");
  const std::string wanted = peak ? "VmHWM:" : "VmRSS:";
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, wanted.size(), wanted) == 0) {
      return std::stoll(line.substr(wanted.size())) * 1024;  // given in kB
    }
  }
  return 0;
}

// Starts a new peak: the heap's free memory goes back to the system and
// the peak becomes the current resident memory (Linux 4.0 and later), so
// that a peak read afterwards belongs to what ran since.
inline void ResetPeakMemory() {
  malloc_trim(0);
  if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", file);
    std::fclose(file);
  }
}

// Measures the peak resident memory of a run above what the process held
// when it began.
class TPeakMemory {
 public:
  TPeakMemory() {
    ResetPeakMemory();
    base_ = ProcessMemoryBytes(false);
  }
  double MiB() const {
    return static_cast<double>(std::max<int64_t>(0, ProcessMemoryBytes(true) - base_)) /
           (1 << 20);
  }

 private:
  int64_t base_ = 0;
};

// One measured run, kept by name for the summary a benchmark prints at the
// end: its times, the units of work done in them (operations or bytes),
// what the cache held, the peak memory and the checksum of the work.
struct TBenchResult {
  double CpuSeconds = 0;
  double WallSeconds = 0;
  double Units = 0;
  double CacheKiB = 0;
  double PeakMiB = 0;
  int64_t Sum = 0;
  double CpuNsPerUnit() const { return CpuSeconds * 1e9 / Units; }
  double WallNsPerUnit() const { return WallSeconds * 1e9 / Units; }
  double CpuUnitsPerSecond() const { return Units / CpuSeconds; }
  double WallUnitsPerSecond() const { return Units / WallSeconds; }
};
inline std::map<std::string, TBenchResult>& BenchResults() {
  static std::map<std::string, TBenchResult> results;
  return results;
}

// The process's CPU time (user and system) and the wall time since it was
// started. The machines the benchmarks run on are shared: CPU time is what
// stays comparable under load; wall time adds what waited (for the disk,
// for the processor).
class TStopwatch {
 public:
  TStopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(CpuSeconds()) {}
  double Cpu() const { return CpuSeconds() - cpu_; }
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }

 private:
  static double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

// The best of several timed passes: the one of least wall time, with its
// CPU time and peak memory.
struct TBestTiming {
  double Cpu = 1e300;
  double Wall = 1e300;
  double PeakMiB = 0;
  void Take(const TStopwatch& watch, const TPeakMemory& peak) {
    if (watch.Wall() < Wall) {
      Wall = watch.Wall();
      Cpu = watch.Cpu();
      PeakMiB = peak.MiB();
    }
  }
};

}  // namespace tessel::bench
