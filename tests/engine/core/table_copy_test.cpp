// Optimize and copy: the rewritten or copied table holds the same rows
// (identifiers, nulls and blobs included) and verifies clean; optimize
// lays the records out in the chosen index's order and keeps or drops the
// backup files; a failure leaves the old table and no temporary table;
// copy names that would leave the database directory are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "engine/common/engine_error.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "tests/engine/core/editing_fixture.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Collects what a maintenance run reports. The callbacks are static and get the collector back
// through the `data` pointer, so a TLines must outlive the last use of the report it is attached
// to.
struct TLines {
  std::vector<std::string> Lines;
  std::vector<uint16_t> Percents;
  static void Log(void* data, const std::string& line) {
    static_cast<TLines*>(data)->Lines.push_back(line);
  }
  static void Progress(void* data, const std::string&, uint16_t percent) {
    static_cast<TLines*>(data)->Percents.push_back(percent);
  }
  void Attach(TMaintenanceReport& report) {
    report.SetLogCallback(&TLines::Log, this);
    report.SetProgressCallback(&TLines::Progress, this);
  }
};

// The files of the directory, without the commit journal that stays beside
// every table that was written.
std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".JNL") continue;
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator returns entries in no particular order; sorting makes the list comparable
  // with a literal one.
  std::sort(names.begin(), names.end());
  return names;
}

class TableCopyTest : public TEditTest {
 protected:
  // Twelve rows with values falling as codes rise, some without notes or
  // name; rows 2, 5 and 9 deleted.
  void MakeRows() {
    MakeTable();
    auto cursor = OpenCursor();
    // Codes run from C101 to C112 while values fall from 99 to 88, so the order by value is the
    // reverse of the order by code and cannot be mistaken for the order of insertion. Notes grow
    // by 300 characters a row, up to 3300 for row 11, which gives the blob file entries of
    // differing sizes; rows 3, 6, 9 and 12 have none.
    for (int32_t i = 1; i <= 12; ++i) {
      Append(*cursor, {0, "C" + std::to_string(100 + i), i == 7 ? "" : "Name " + std::to_string(i),
                       100 - i, i % 3 == 0 ? "" : std::string(static_cast<size_t>(i) * 300, 'a' + i),
                       i});
    }
    for (const char* code : {"C102", "C105", "C109"}) {
      Seek(*cursor, code);
      std::vector<uint8_t> buffer = Current(*cursor);
      cursor->DeleteRecord(buffer.data());
    }
    cursor->CloseCursor(false);
  }

  // Runs RepairTable on a cursor that is set up but not opened, and exclusively, so other cursors
  // on the table must be closed first. A database with an empty path is taken as the in-memory
  // one. The log is printed just when the check fails, to show what was found.
  bool Verifies(const std::string& name = "T", TDataDirectory* db = nullptr) {
    TDataCursor cursor(db != nullptr ? *db : *db_);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetInMemory(db != nullptr && db->Path().empty());
    TLines lines;
    TMaintenanceReport report;
    lines.Attach(report);
    const bool clean = RepairTable(cursor, {}, report);
    if (!clean) {
      for (const std::string& line : lines.Lines) std::cerr << line << "\n";
    }
    return clean;
  }

  // Sorting by code makes two row sets comparable whatever index or physical order they were read
  // in.
  std::vector<TRow> SortedRows(TDataCursor& cursor) {
    std::vector<TRow> rows = Rows(cursor);
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Code < b.Code; });
    return rows;
  }

  // The cursor is handed over unopened and asks for exclusive access, so a test has to close its
  // own cursors before calling this.
  void Optimize(const TOptimizeOptions& options, TLines& lines) {
    TDataCursor cursor(*db_);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    lines.Attach(report);
    OptimizeTable(cursor, options, report);
  }
};

TEST_F(TableCopyTest, OptimizeRewritesInIndexOrderAndKeepsEveryRow) {
  struct TCase {
    const char* Index;
    bool NoBackup;
  };
  for (const TCase& c : {TCase{"ByValue", false}, TCase{"", true}}) {
    SCOPED_TRACE(c.Index);
    // The second pass creates T again, and backups left by the first pass would spoil the check
    // that NoBackup leaves none.
    for (const char* e : {".DAT", ".IDX", ".BLB", ".DBK", ".IBK", ".BBK"}) {
      std::filesystem::remove(FilePath(e));
    }
    MakeRows();
    std::vector<TRow> before;
    int32_t lastId = 0;
    {
      // The block ends this cursor's life before Optimize asks for exclusive access.
      auto cursor = OpenCursor();
      before = SortedRows(*cursor);
      lastId = cursor->Table().GetLastRecordID();
    }
    TLines lines;
    Optimize({c.Index, c.NoBackup}, lines);
    ASSERT_GE(lines.Lines.size(), 3u);
    EXPECT_EQ(lines.Lines.front().rfind("Optimization of table T started at ", 0), 0u);
    EXPECT_EQ(lines.Lines.back().rfind("Optimization of table T completed at ", 0), 0u);
    EXPECT_EQ(lines.Percents.back(), 100);

    auto cursor = OpenCursor();
    EXPECT_EQ(SortedRows(*cursor), before);
    EXPECT_EQ(cursor->Table().GetLastRecordID(), lastId);
    // Twelve rows less three deleted: the freed records are not carried into the rewritten file.
    EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 9);
    // Physical order now is the index's order.
    cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    std::vector<TRow> physical = Rows(*cursor);
    // Compared unsorted this time. Reading by the chosen index must give the same sequence as
    // reading the records where they lie.
    cursor->SetIndexName(c.Index);
    EXPECT_EQ(physical, Rows(*cursor));
    cursor->CloseCursor(false);
    EXPECT_TRUE(Verifies());
    for (const char* e : {".DBK", ".IBK", ".BBK"}) {
      EXPECT_EQ(std::filesystem::exists(FilePath(e)), !c.NoBackup) << e;
    }
    // The three table files, plus three backups unless they were declined. A leftover temporary
    // table would raise the count.
    EXPECT_EQ(Listing(dir_.Path()).size(), c.NoBackup ? 3u : 6u);
  }
}

TEST_F(TableCopyTest, FailedOptimizeLeavesTheTableAndNoTemporaryTable) {
  MakeRows();
  const std::string data = FileBytes(FilePath(".DAT"));
  TLines lines;
  try {
    Optimize({"NoSuchIndex", false}, lines);
    FAIL() << "optimize with an unknown index";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDINDEXNAME);
  }
  // The data file must be unchanged byte for byte, not merely hold equal rows.
  EXPECT_EQ(FileBytes(FilePath(".DAT")), data);
  EXPECT_EQ(Listing(dir_.Path()), (std::vector<std::string>{"T.BLB", "T.DAT", "T.IDX"}));
  // Optimize wants the table closed and exclusively.
  TDataCursor shared(*db_);
  shared.SetTableName("T");
  TMaintenanceReport report;
  try {
    // This cursor never asked for exclusive access, so the call must be refused before any work is
    // done.
    OptimizeTable(shared, {}, report);
    FAIL() << "optimize of a shared table";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_NEEDEXCLACCESS);
  }
}

TEST_F(TableCopyTest, CopyToTheSameDatabaseAnotherDirectoryAndMemory) {
  MakeRows();
  TTempDir other;
  auto source = OpenCursor();
  // The active index decides the order in which the copy is written, which the physical-order
  // check further down relies on.
  source->SetIndexName("ByValue");
  const std::vector<TRow> expected = SortedRows(*source);
  struct TCase {
    std::string Destination;
    bool CopyIndexes;
  };
  // An empty destination stands for the source's own database, "memory" for the in-memory one, and
  // anything else is a directory.
  for (const TCase& c : {TCase{"", true}, TCase{other.Path(), false}, TCase{"memory", true}}) {
    SCOPED_TRACE(c.Destination);
    TLines lines;
    TMaintenanceReport report;
    lines.Attach(report);
    CopyTable(*source, {c.Destination, "Copy", c.CopyIndexes}, report);
    ASSERT_FALSE(lines.Lines.empty());
    EXPECT_EQ(lines.Lines.front().rfind("Copy of table T to Copy started at ", 0), 0u);
    EXPECT_EQ(lines.Percents.back(), 100);

    const bool memory = c.Destination == "memory";
    TDataDirectory* db = c.Destination.empty() ? db_
                         : memory ? session_->OpenDataDirectory("Memory", "")
                                  : session_->OpenDataDirectory("other", c.Destination);
    {
      TDataCursor copy(*db);
      copy.SetTableName("Copy");
      copy.SetInMemory(memory);
      copy.OpenCursor();
      // Copied in the source's order, with the source's identifiers.
      copy.SetIndexPos(PHYSICAL_ORDER_POS);
      std::vector<TRow> rows = Rows(copy);
      // Selected again in each pass, so the comparison does not depend on the index or position
      // the source was left with.
      source->SetIndexName("ByValue");
      EXPECT_EQ(rows, Rows(*source));
      EXPECT_EQ(SortedRows(copy), expected);
      EXPECT_EQ(copy.GetIndexCount() > 0, c.CopyIndexes);
      EXPECT_EQ(copy.Table().GetLastRecordID(), source->Table().GetLastRecordID());
      // Verifies opens the copy exclusively, so this cursor has to be closed first.
      copy.CloseCursor(false);
    }
    if (!memory) {
      EXPECT_TRUE(Verifies("Copy", db));
    }
    // db_ belongs to the fixture and stays open for the next pass; just the databases opened in
    // this loop are closed.
    if (db != db_) session_->CloseDataDirectory(db);
  }
  EXPECT_TRUE(std::filesystem::exists(other.File("Copy.DAT")));
  EXPECT_TRUE(std::filesystem::exists(FilePath(".DAT", "Copy")));
}

TEST_F(TableCopyTest, CopyRefusesNamesThatLeaveTheDatabase) {
  MakeRows();
  TTempDir other;
  auto source = OpenCursor();
  // Path() ends with a separator, so parent_path() merely strips it and filename() gives the
  // directory's own name. For a directory "/tmp/a/" the name becomes "../a/X", which reaches a
  // real directory when both temporary directories share a parent.
  const std::string escape = "../" + std::filesystem::path(other.Path()).parent_path().filename().string() + "/X";
  // Besides paths with either kind of slash, the list has a bare parent directory, a drive prefix,
  // a blank name and the source table's own name, which a copy would overwrite.
  for (const std::string& name : {escape, std::string("sub/X"), std::string("..\\X"),
                                  std::string(".."), std::string("C:X"), std::string(" "),
                                  std::string("T")}) {
    SCOPED_TRACE(name);
    TMaintenanceReport report;
    try {
      CopyTable(*source, {"", name, true}, report);
      FAIL() << "copy to " << name;
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_OSEACCES);
    }
  }
  // Raising the error is not enough: neither directory may have gained a file.
  EXPECT_TRUE(Listing(other.Path()).empty());
  EXPECT_EQ(Listing(dir_.Path()), (std::vector<std::string>{"T.BLB", "T.DAT", "T.IDX"}));
}

}  // namespace
}  // namespace tessel::testing
