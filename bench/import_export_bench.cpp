// Workload l: import of N rows of table T from a CSV file and export of T to
// one, Tessel through a cursor's ImportTable and ExportTable against the
// sqlite3 shell's `.import` and `.mode csv` output, in the same run on the
// same file.
//
//   import_export_bench [--rows N]
//
// SQLite runs twice: at its defaults and with synchronous=OFF (Tessel does
// not force writes to disk). Both sides read the same file; each side's row
// count and the size of what it exported are printed beside the figures.
// Times are wall times; CPU times are the process's own for Tessel and the
// child's for the shell.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel::bench {
namespace {

// Day number of 1970-01-01 when 0001-01-01 is day 1.
constexpr int32_t UNIX_EPOCH_DAY = 719163;

std::string DateText(int32_t day) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day - UNIX_EPOCH_DAY}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

void WriteCsv(const std::string& path, int32_t rows) {
  TRowGenerator generator;
  std::ofstream out(path, std::ios::binary);
  out << "id,name,city,amount,born,note\r\n";
  char amount[32];
  for (int32_t id = 1; id <= rows; ++id) {
    const TBenchRow row = generator.Row(id);
    std::snprintf(amount, sizeof amount, "%.2f", row.amount);
    out << row.id << ",\"" << row.name << "\",\"" << row.city << "\"," << amount << ","
        << DateText(row.born) << ",\"" << row.note << "\"\r\n";
  }
}

TTableDefinition Definition() {
  return BenchTableDefinition(true);
}

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct TTiming {
  double wall = 0;
  double cpu = 0;
};

// Runs the shell on `script`; its first output line is returned.
std::string RunShell(const std::string& database, const std::string& script, TTiming& timing) {
  const std::string scriptPath = database + ".sql";
  std::ofstream(scriptPath) << script;
  const double cpu = ChildCpuSeconds();
  const TStopwatch watch;
  std::string command = "sqlite3 -batch " + database + " < " + scriptPath;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) std::abort();
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pclose(pipe) != 0) {
    std::fprintf(stderr, "sqlite3 failed: %s\n", output.c_str());
    std::exit(1);
  }
  timing.wall = watch.Wall();
  timing.cpu = ChildCpuSeconds() - cpu;
  return output.substr(0, output.find('\n'));
}

void Print(const char* side, const char* work, int32_t rows, const TTiming& timing,
           const std::string& check) {
  std::printf("%-28s %-7s %9.0f rows/s wall  %9.0f rows/s cpu   %s\n", side, work, rows / timing.wall,
              rows / timing.cpu, check.c_str());
}

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  using namespace tessel;
  using namespace tessel::bench;
  int32_t rows = 1000000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rows") rows = std::atoi(argv[i + 1]);
  }
  if (std::system("sqlite3 -version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "the sqlite3 shell is not installed\n");
    return 1;
  }
  TBenchDir dir("import-export");
  const std::string csv = dir.Path() + "T.csv";
  WriteCsv(csv, rows);
  std::printf("workload l, %d rows, %.1f MiB of CSV\n", rows,
              static_cast<double>(std::filesystem::file_size(csv)) / (1 << 20));

  // Tessel at its defaults.
  {
    TDataSession session(false);
    TDataDirectory* database = session.OpenDataDirectory("bench", dir.Path());
    TDataTable* table = nullptr;
    if (database->CreateDataTable("T", false, false, Definition(), table) < 0) std::abort();
    (void)database->CloseDataTable(table, false, false, false);
    {
      TDataCursor cursor(*database);
      cursor.SetTableName("T");
      cursor.OpenCursor();
      TTiming timing;
      {
        const TStopwatch watch;
        cursor.ImportTable(csv, ',', 0, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.', true);
        timing.wall = watch.Wall();
        timing.cpu = watch.Cpu();
      }
      Print("Tessel", "import", rows, timing, "rows " + std::to_string(cursor.GetRecordCount()));
      std::vector<TFieldDefinition> fields;
      for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) fields.push_back(cursor.GetFieldDefinition(n));
      std::vector<const TFieldDefinition*> slots;
      for (const TFieldDefinition& f : fields) slots.push_back(&f);
      const std::string out = dir.Path() + "tessel-out.csv";
      {
        const TStopwatch watch;
        cursor.ExportTable(out, ',', static_cast<uint16_t>(slots.size()), slots.data(), "yyyy-mm-dd",
                           "hh:nn:ss", '.', true);
        timing.wall = watch.Wall();
        timing.cpu = watch.Cpu();
      }
      Print("Tessel", "export", rows, timing,
            "bytes " + std::to_string(std::filesystem::file_size(out)) +
                (std::filesystem::file_size(out) == std::filesystem::file_size(csv) ? " (= input)" : ""));
      cursor.CloseCursor(true);
    }
    session.CloseDataDirectory(database);
  }

  for (const bool syncOff : {false, true}) {
    const std::string side = syncOff ? "sqlite3 shell, sync off" : "sqlite3 shell, defaults";
    const std::string database = dir.Path() + (syncOff ? "off.db" : "default.db");
    TTiming timing;
    const std::string count = RunShell(
        database,
        std::string(syncOff ? "PRAGMA synchronous=OFF;\n" : "") +
            "CREATE TABLE T(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, born TEXT, "
            "note TEXT);\n.mode csv\n.import --skip 1 " + csv + " T\nSELECT count(*) FROM T;\n",
        timing);
    Print(side.c_str(), "import", rows, timing, "rows " + count);
    const std::string out = database + "-out.csv";
    RunShell(database, ".headers on\n.mode csv\n.output " + out + "\nSELECT * FROM T;\n", timing);
    Print(side.c_str(), "export", rows, timing,
          "bytes " + std::to_string(std::filesystem::file_size(out)));
  }
  return 0;
}
