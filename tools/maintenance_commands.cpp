// tessel verify and tessel repair: the engine's log lines on standard
// output, its progress on standard error.
#include <iostream>
#include <memory>
#include <string>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/maintenance/table_repair.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// Exit code of a table that verify found faults in (or that repair could
// not make clean).
constexpr int EXIT_TABLE_FAULTS = 3;

// What a pass prints: log lines on the results stream; progress on the
// message stream as a bar that a terminal redraws, else one line per step
// when it ends; nothing with --quiet.
class TReportPrinter {
 public:
  TReportPrinter(const TToolStreams& streams, bool quiet) : streams_(streams), quiet_(quiet) {}
  ~TReportPrinter() { EndBar(); }
  TReportPrinter(const TReportPrinter&) = delete;
  TReportPrinter& operator=(const TReportPrinter&) = delete;

  void Attach(TMaintenanceReport& report) {
    report.SetLogCallback(&TReportPrinter::Log, this);
    if (!quiet_) report.SetProgressCallback(&TReportPrinter::Progress, this);
  }

 private:
  static void Log(void* data, const std::string& line) {
    auto* self = static_cast<TReportPrinter*>(data);
    self->EndBar();
    self->streams_.out << line << "\n";
  }
  static void Progress(void* data, const std::string& step, uint16_t percent) {
    auto* self = static_cast<TReportPrinter*>(data);
    if (self->streams_.showProgress) {
      self->streams_.err << "\r" << step << " " << percent << "%" << std::flush;
      self->barShown_ = percent < 100;
      if (percent == 100) self->streams_.err << "\n";
    } else if (percent == 100) {
      self->streams_.err << step << " 100%\n";
    }
  }
  void EndBar() {
    if (!barShown_) return;
    streams_.err << "\n";
    barShown_ = false;
  }

  const TToolStreams& streams_;
  bool quiet_;
  bool barShown_ = false;
};

// One verify or repair pass over DIR TABLE with the table exclusively.
bool RunPass(const TCommandLine& line, const TToolStreams& streams, bool verifyOnly) {
  const std::string& directory = line.Operands()[0];
  const TOpenDatabase database(directory);
  TDataCursor cursor(database.Database());
  cursor.SetTableName(line.Operands()[1]);
  cursor.SetExclusive(true);
  TMaintenanceReport report;
  TReportPrinter printer(streams, line.Has("--quiet"));
  printer.Attach(report);
  TRepairOptions options;
  options.VerifyOnly = verifyOnly;
  options.ForceIndexRebuild = !verifyOnly && line.Has("--rebuild-indexes");
  return RepairTable(cursor, options, report);
}

int RunVerify(const TCommandLine& line, const TToolStreams& streams) {
  return RunPass(line, streams, true) ? 0 : EXIT_TABLE_FAULTS;
}

int RunRepair(const TCommandLine& line, const TToolStreams& streams) {
  RunPass(line, streams, false);
  return RunPass(line, streams, true) ? 0 : EXIT_TABLE_FAULTS;
}

const TOptionSpec kQuiet{"--quiet", "", "print no progress"};

}  // namespace

const TToolCommand& VerifyCommand() {
  static const TToolCommand command{
      {"verify",
       "DIR TABLE",
       "check the headers, records, indexes and blobs of TABLE and report every fault",
       "Takes the table exclusively and changes nothing. Prints the check's log lines;\n"
       "exits with 0 when the table is correct and with 3 when faults were found.\n",
       {kQuiet},
       2,
       2},
      RunVerify};
  return command;
}

const TToolCommand& RepairCommand() {
  static const TToolCommand command{
      {"repair",
       "DIR TABLE",
       "fix the faults verify finds in TABLE and rebuild indexes that do not match it",
       "Takes the table exclusively. Prints the repair's log lines, then those of a\n"
       "verification of the result; exits with 0 when the table verifies clean\n"
       "afterwards and with 3 otherwise. A record whose own bytes were destroyed,\n"
       "a blob whose chain is broken and a record whose key duplicates another's in\n"
       "a unique index are given up, each with its log line.\n",
       {kQuiet, {"--rebuild-indexes", "", "rebuild every index even when it matches"}},
       2,
       2},
      RunRepair};
  return command;
}

}  // namespace tessel::tool
