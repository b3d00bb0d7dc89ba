// tessel verify, repair, optimize, upgrade and copy: the engine's log
// lines on standard output, its progress on standard error.
#include <iostream>
#include <memory>
#include <string>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/maintenance/table_upgrade.h"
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
  // Also runs when the work throws in the middle of a step: at 40% the bar is still open, and
  // without this line break the next message would continue on the same line.
  ~TReportPrinter() { EndBar(); }
  // Attach gives the report this object's address, so a copy would have a bar state that the
  // callbacks do not update.
  TReportPrinter(const TReportPrinter&) = delete;
  TReportPrinter& operator=(const TReportPrinter&) = delete;

  // The printer must stay in place for as long as the report may call it. --quiet leaves out the
  // progress callback alone; log lines are wired in either way.
  void Attach(TMaintenanceReport& report) {
    report.SetLogCallback(&TReportPrinter::Log, this);
    if (!quiet_) report.SetProgressCallback(&TReportPrinter::Progress, this);
  }

 private:
  // `data` is the printer given in Attach. An open bar is ended first, so that on a terminal
  // showing both streams the log line does not run on from the percentage.
  static void Log(void* data, const std::string& line) {
    auto* self = static_cast<TReportPrinter*>(data);
    self->EndBar();
    self->streams_.out << line << "\n";
  }
  static void Progress(void* data, const std::string& step, uint16_t percent) {
    auto* self = static_cast<TReportPrinter*>(data);
    // The carriage return lets 41% overwrite 40%, and the flush is needed because no line break
    // follows. At 100% the line is ended here and `barShown_` becomes false, so EndBar adds no
    // second break. After a log line in mid-step, the next call starts a new bar below it.
    if (self->streams_.showProgress) {
      self->streams_.err << "\r" << step << " " << percent << "%" << std::flush;
      self->barShown_ = percent < 100;
      if (percent == 100) self->streams_.err << "\n";
    } else if (percent == 100) {
      self->streams_.err << step << " 100%\n";
    }
  }
  // Writes nothing when no bar is open; clearing the flag keeps a run of log lines from adding an
  // empty line each.
  void EndBar() {
    if (!barShown_) return;
    streams_.err << "\n";
    barShown_ = false;
  }

  const TToolStreams& streams_;
  bool quiet_;
  bool barShown_ = false;
};

// Runs `work` on a closed cursor of TABLE in DIR (operands 0 and 1) that
// has the table exclusively, with a report printed as above.
template <typename TWork>
auto WithReport(const TCommandLine& line, const TToolStreams& streams, TWork work) {
  // Operands 0 and 1 are read without a count check, so the caller must have both. The directory
  // is checked before the table operand and the database use it.
  const std::string& directory = line.Operands()[0];
  RequireDatabaseDirectory(directory);
  const std::string table = TableOperand(line.Operands()[1], directory);
  // Locals are destroyed in reverse order: the printer ends its bar first, then the report and the
  // cursor go, and the database last, since the cursor was made from it.
  const TOpenDatabase database(directory);
  TDataCursor cursor(database.Database());
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  TMaintenanceReport report;
  TReportPrinter printer(streams, line.Has("--quiet"));
  printer.Attach(report);
  // The result type is that of `work`. For optimize it is void, and C++ allows returning a void
  // call, so one template serves both kinds.
  return work(cursor, report);
}

// One verify or repair pass over DIR TABLE with the table exclusively.
bool RunPass(const TCommandLine& line, const TToolStreams& streams, bool verifyOnly) {
  return WithReport(line, streams, [&](TDataCursor& cursor, TMaintenanceReport& report) {
    TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    // The verification after a repair reads the same command line, so --rebuild-indexes has to be
    // masked out there.
    options.ForceIndexRebuild = !verifyOnly && line.Has("--rebuild-indexes");
    return RepairTable(cursor, options, report);
  });
}

int RunVerify(const TCommandLine& line, const TToolStreams& streams) {
  return RunPass(line, streams, true) ? 0 : EXIT_TABLE_FAULTS;
}

// The first pass repairs and its result is dropped; the second checks what the first left behind
// and alone decides the exit code. Each pass opens its own database and cursor. A table that had
// faults but now verifies gives 0, one that still has some gives 3.
int RunRepair(const TCommandLine& line, const TToolStreams& streams) {
  RunPass(line, streams, false);
  return RunPass(line, streams, true) ? 0 : EXIT_TABLE_FAULTS;
}

// No result of OptimizeTable is looked at: the code is 0 whenever it returns, and a failure can
// leave here only as an exception.
int RunOptimize(const TCommandLine& line, const TToolStreams& streams) {
  WithReport(line, streams, [&](TDataCursor& cursor, TMaintenanceReport& report) {
    TOptimizeOptions options;
    options.IndexName = line.Value("--index");
    options.NoBackup = line.Has("--no-backup");
    OptimizeTable(cursor, options, report);
  });
  return 0;
}

int RunUpgrade(const TCommandLine& line, const TToolStreams& streams) {
  // False skips the verification and gives 0. On true, WithReport has already released its cursor
  // and database, so the verify pass can take the table exclusively again; that pass then chooses
  // between 0 and 3.
  const bool upgraded = WithReport(line, streams, [&](TDataCursor& cursor,
                                                      TMaintenanceReport& report) {
    return UpgradeTable(cursor, report);
  });
  // An upgraded table is verified like a repaired one.
  return !upgraded || RunPass(line, streams, true) ? 0 : EXIT_TABLE_FAULTS;
}

// Sets up its own cursor instead of using WithReport: the source is opened read-only rather than
// exclusively, and CopyTable receives the cursor already open.
int RunCopy(const TCommandLine& line, const TToolStreams& streams) {
  const std::string& directory = line.Operands()[0];
  RequireDatabaseDirectory(directory);
  const std::string table = TableOperand(line.Operands()[1], directory);
  const std::string target = TableOperand(line.Operands()[2], directory);
  const std::string& to = line.Value("--to");
  if (!to.empty()) RequireDatabaseDirectory(to);
  const TOpenDatabase database(directory);
  TDataCursor cursor(database.Database());
  cursor.SetTableName(table);
  cursor.SetReadOnly(true);
  cursor.OpenCursor();
  // Chosen before CopyTable runs, because the records are copied in the cursor's order. Without
  // --index the cursor keeps the order it opened with.
  if (!line.Value("--index").empty()) cursor.SetIndexName(line.Value("--index"));
  TMaintenanceReport report;
  TReportPrinter printer(streams, line.Has("--quiet"));
  printer.Attach(report);
  TCopyOptions options;
  options.Destination = to;
  options.TableName = target;
  options.CopyIndexes = !line.Has("--no-indexes");
  CopyTable(cursor, options, report);
  cursor.CloseCursor(false);
  return 0;
}

const TOptionSpec kQuiet{"--quiet", "", "print no progress"};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The other
// command functions work the same way.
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

const TToolCommand& OptimizeCommand() {
  static const TToolCommand command{
      {"optimize",
       "DIR TABLE",
       "rewrite TABLE in the order of an index, dropping deleted records and unused space",
       "Takes the table exclusively. The records are written into a new table in the\n"
       "order of the index (the primary index without --index, physical order when\n"
       "the table has none), which then replaces the old one. The old files are kept\n"
       "as TABLE.DBK, TABLE.IBK and TABLE.BBK unless --no-backup is given. On a\n"
       "failure the old table stays as it was.\n",
       {kQuiet,
        {"--index", "NAME", "write the records in the order of the index NAME"},
        {"--no-backup", "", "delete the old files instead of keeping them"}},
       2,
       2},
      RunOptimize};
  return command;
}

const TToolCommand& UpgradeCommand() {
  static const TToolCommand command{
      {"upgrade",
       "DIR TABLE",
       "convert TABLE from an older file format to the current one",
       "Takes the table exclusively. Each file is written anew and the old one kept\n"
       "as TABLE.DUP, TABLE.IUP or TABLE.BUP; the indexes are then rebuilt by a\n"
       "repair pass and the result verified. A table already at the current version\n"
       "is left alone. Exits with 0 when the upgraded table verifies clean (or there\n"
       "was nothing to do) and with 3 otherwise.\n",
       {kQuiet},
       2,
       2},
      RunUpgrade};
  return command;
}

const TToolCommand& CopyCommand() {
  static const TToolCommand command{
      {"copy",
       "DIR TABLE NEWNAME",
       "copy the records of TABLE into a new table NEWNAME",
       "Reads TABLE under its read lock, in the order of --index (the primary index\n"
       "without it), into NEWNAME in DIR, or in the database directory given with\n"
       "--to; an existing table NEWNAME there is replaced. The copy has TABLE's\n"
       "fields and, unless --no-indexes is given, its indexes. Names are table\n"
       "names, not paths.\n",
       {kQuiet,
        {"--to", "DIR2", "create NEWNAME in the database directory DIR2"},
        {"--index", "NAME", "copy the records in the order of the index NAME"},
        {"--no-indexes", "", "give the copy no indexes"}},
       3,
       3},
      RunCopy};
  return command;
}

}  // namespace tessel::tool
