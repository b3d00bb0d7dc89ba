/*
 * Tests how a data directory opens, shares, renames, deletes and rebuilds tables. One fixture
 * starts with a closed table T and follows the directory's list of open tables, its use counts and
 * the files on disk. The other starts with a table whose index file has been removed and opens it
 * with and without the right to write, comparing the data file with a copy taken beforehand. Opens
 * and closes must balance within a test, since the use counts decide when a table leaves the list
 * and whether it may be renamed or deleted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/index/index_checker.h"
#include "platform/os/fault_injection.h"
#include "platform/os/os.h"
#include "engine/core/table/data_table.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel {
namespace {

using testing::ErrorOf;
using testing::SmallDefinition;
using testing::TTempDir;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class DataDirectoryTablesTest : public testing::TTableTest {
 protected:
  // Closing the new table at once leaves T on disk with no use counted, so each test starts from
  // zero opens.
  void SetUp() override { Close(&Create("T", SmallDefinition())); }
  int32_t OpenT(TDataTable*& table, bool exclusive, bool overrideExclusive = false,
                bool resultSet = false, bool sourceTable = false) {
    // The blanks and lower case are deliberate: the name must still find the table created as T,
    // so every open through this helper also checks name matching.
    return db_->OpenDataTable(" t ", table, true, exclusive, overrideExclusive, false, false,
                              resultSet, sourceTable);
  }
};

TEST_F(DataDirectoryTablesTest, OpensShareOneTableUnlessExclusive) {
  struct TCase {
    bool firstExclusive;
    bool secondExclusive;
    bool overrideExclusive;
    int32_t result;
  };
  // Without the override, an exclusive open on either side makes the second open fail: shared then
  // exclusive is refused, and so is exclusive then shared. The last row shows that the override
  // lets even two exclusive opens share the table.
  const std::vector<TCase> cases = {
      {false, false, false, 0},
      {false, true, false, -TESSEL_OSEACCES},
      {true, false, false, -TESSEL_OSEACCES},
      {true, true, true, 0},
  };
  for (const TCase& c : cases) {
    TDataTable* first = nullptr;
    ASSERT_EQ(OpenT(first, c.firstExclusive), 0);
    TDataTable* second = nullptr;
    EXPECT_EQ(OpenT(second, c.secondExclusive, c.overrideExclusive), c.result);
    if (c.result == 0) {
      EXPECT_EQ(second, first);
      EXPECT_EQ(first->UseCount(), 2);
      Close(second);
    }
    // Holds on both paths: a refused open adds no entry, and after a shared open the close of the
    // second use leaves the first one holding the table.
    EXPECT_EQ(db_->Tables().size(), 1u);
    Close(first);
    EXPECT_TRUE(db_->Tables().empty()) << "the last close frees the table";
  }
  // Built directly rather than opened through the directory, so it is not in the table list and
  // the close must report it as not found.
  TDataTable stranger(*db_);
  EXPECT_EQ(db_->CloseDataTable(&stranger, false, false, false), -TESSEL_OSENOENT);
}

TEST_F(DataDirectoryTablesTest, ClientUseCountSkipsOneSidedOpens) {
  TDataTable* table = nullptr;
  ASSERT_EQ(OpenT(table, false), 0);
  ASSERT_EQ(OpenT(table, false, false, true, false), 0);  // a result set only
  // Of the three opens, only the one with the result set flag alone is left out of the client
  // count, which gives 3 uses but 2 client uses.
  ASSERT_EQ(OpenT(table, false, false, true, true), 0);   // both flags count
  EXPECT_EQ(table->UseCount(), 3);
  EXPECT_EQ(table->ClientUseCount(), 2);
  // The last argument tells the close which kind of open is ending. Ending the result set open
  // takes the uses from 3 to 2 and leaves the client count at 2; the next close, without the flag,
  // lowers it to 1.
  EXPECT_EQ(db_->CloseDataTable(table, false, false, true), 0);
  EXPECT_EQ(table->ClientUseCount(), 2);
  EXPECT_EQ(db_->CloseDataTable(table, false, false, false), 0);
  EXPECT_EQ(table->ClientUseCount(), 1);
  Close(table);
}

TEST_F(DataDirectoryTablesTest, TablesInUseCannotBeCreatedRenamedOrDeleted) {
  TDataTable* table = nullptr;
  ASSERT_EQ(OpenT(table, false), 0);
  TDataTable* created = nullptr;
  // A table in use is reported through a negative return value, and the open table stays usable,
  // so it can still be closed normally below.
  EXPECT_EQ(db_->CreateDataTable("T", false, false, SmallDefinition(), created), -TESSEL_OSEACCES);
  EXPECT_EQ(db_->RenameDataTable("T", false, "U"), -TESSEL_OSEACCES);
  EXPECT_EQ(db_->DeleteDataTable("T", false), -TESSEL_OSEACCES);
  Close(table);
}

TEST_F(DataDirectoryTablesTest, RenamesMoveEveryFile) {
  ASSERT_EQ(db_->RenameDataTable("T", false, "U"), 0);
  EXPECT_FALSE(Exists(dir_.File("T.DAT")));
  EXPECT_TRUE(Exists(dir_.File("U.DAT")));
  EXPECT_TRUE(Exists(dir_.File("U.IDX")));

  // A backup rename replaces an older backup.
  testing::WriteFileBytes(dir_.File("U.DBK"), "old");
  // The name stays U on both sides; the final argument makes this a backup rename, which changes
  // only the extensions, .DAT to .DBK and .IDX to .IBK.
  ASSERT_EQ(db_->RenameDataTable("U", false, "U", true), 0);
  EXPECT_FALSE(Exists(dir_.File("U.DAT")));
  // The planted backup holds 3 bytes, so a larger file proves that the table's data took its
  // place.
  EXPECT_GT(std::filesystem::file_size(dir_.File("U.DBK")), 3u);
  EXPECT_TRUE(Exists(dir_.File("U.IBK")));
  EXPECT_FALSE(Exists(dir_.File("U.BBK"))) << "no blob file, nothing to move";

  // A name with a directory moves the files there.
  Close(&Create("V", SmallDefinition()));
  TTempDir elsewhere;
  ASSERT_EQ(db_->RenameDataTable("V", false, elsewhere.File("W")), 0);
  EXPECT_TRUE(Exists(elsewhere.File("W.DAT")));
  EXPECT_TRUE(Exists(elsewhere.File("W.IDX")));
  EXPECT_FALSE(Exists(dir_.File("V.DAT")));
}

TEST_F(DataDirectoryTablesTest, DeletesRemoveTheFiles) {
  ASSERT_EQ(db_->DeleteDataTable("t", false), 0);
  EXPECT_FALSE(Exists(dir_.File("T.DAT")));
  EXPECT_FALSE(Exists(dir_.File("T.IDX")));
  // The return value is dropped because a missing table is reported as an error with a positive
  // code, unlike the negative codes returned for a table in use.
  EXPECT_EQ(ErrorOf([&] { (void)db_->DeleteDataTable("T", false); }), TESSEL_OSENOENT);
}

TEST_F(DataDirectoryTablesTest, InMemoryTablesLiveInTheFileList) {
  TDataTable* table = nullptr;
  ASSERT_EQ(db_->CreateDataTable("M", true, false, SmallDefinition(), table), 0);
  testing::AppendRecords(*table, 3, [&](uint8_t* image, int32_t n) {
    testing::FillSmall(*table, image, n);
  });
  Close(table);
  EXPECT_FALSE(Exists(dir_.File("M.DAT")));
  EXPECT_TRUE(db_->DataTableExists("M", true));
  // The sixth argument asks for the in-memory table. Finding 3 records after this reopen shows
  // that the contents outlive the close when the table is not temporary.
  ASSERT_EQ(db_->OpenDataTable("M", table, true, true, false, true, false, false, false), 0);
  EXPECT_NO_THROW(table->CheckHeader());
  EXPECT_EQ(table->GetPhysicalRecordsUsed(), 3);
  Close(table);
  ASSERT_EQ(db_->DeleteDataTable("M", true), 0);
  EXPECT_FALSE(db_->DataTableExists("M", true));
}

// A temporary table in memory lives from its creation to the close of its
// last temporary open, so the first temporary name is free again after it.
TEST_F(DataDirectoryTablesTest, TemporaryInMemoryTablesGoWithTheirLastClose) {
  for (int round = 0; round < 3; ++round) {
    const std::string name = db_->GetTempDataTableName(true);
    EXPECT_EQ(name, TempTableNamePrefix(static_cast<int32_t>(os::OSGetThreadID())) + "0.DAT")
        << "round " << round;
    TDataTable* table = nullptr;
    ASSERT_EQ(db_->CreateDataTable(name, true, true, SmallDefinition(), table), 0);
    Close(table);
    ASSERT_TRUE(db_->DataTableExists(name, true)) << "a created table stays until opened";
    // The seventh argument marks the open as temporary, and it is the close of this open that
    // removes the table. The creation's own close above does not.
    ASSERT_EQ(db_->OpenDataTable(name, table, true, true, false, true, true, false, false), 0);
    testing::AppendRecords(*table, 2, [&](uint8_t* image, int32_t n) {
      testing::FillSmall(*table, image, n);
    });
    Close(table);
    EXPECT_FALSE(db_->DataTableExists(name, true)) << "round " << round;
  }
}

// A table of 10 records of which 3, 6 and 9 are free, whose index file
// was then deleted.
class MissingIndexTest : public testing::TTableTest {
 protected:
  void SetUp() override {
    TDataTable& table = Create("M", SmallDefinition());
    testing::AppendRecords(table, 10,
                           [&](uint8_t* image, int32_t n) { testing::FillSmall(table, image, n); });
    for (const int32_t n : {3, 6, 9}) testing::FreeRecord(table, n);
    Close(&table);
    // The copy is taken after the close, so it holds the finished file, and later comparisons show
    // whether a rebuild changed any byte of it.
    dataBytes_ = testing::ReadFileBytes(dir_.File("M.DAT"));
    std::filesystem::remove(dir_.File("M.IDX"));
  }

  // The rebuilt index as a cursor and the tree checker see it.
  void ExpectRebuilt(TDataTable& table, const std::string& what) {
    // 10 records less the free ones 3, 6 and 9 leave 7. The record index checked below still has
    // 10 keys, because free records keep theirs.
    EXPECT_EQ(table.IndexFile().GetActualRecordCount(), 7) << what;
    EXPECT_FALSE(table.HasPrimaryIndex()) << what;
    const TIndexCheckResult check = CheckIndexTree(table.IndexFile(), SYS_DELETED_INDEX_SLOT);
    EXPECT_TRUE(check.Ok()) << what << ": " << (check.Ok() ? "" : check.Problems[0]);
    EXPECT_EQ(check.Keys, 10) << what << ": one record-index key per physical record";
  }
  void ExpectCursorCounts(bool readOnly, const std::string& what) {
    TDataCursor cursor(*db_);
    cursor.SetTableName("M");
    cursor.SetReadOnly(readOnly);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetRecordCount(), 7) << what;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    // Walking the records checks the rebuilt index separately from the stored count: a free record
    // that was not skipped would push the total past 7.
    int32_t walked = 0;
    while (cursor.GetNextRecord(buffer.data()) == 0) ++walked;
    EXPECT_EQ(walked, 7) << what;
    cursor.CloseCursor(false);
  }

  std::string dataBytes_;
};

TEST_F(MissingIndexTest, AWritableOpenRebuildsTheRecordIndexOnDisk) {
  TDataTable* table = Open("M", false);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->IndexWasMissing());
  EXPECT_FALSE(table->IndexInMemoryOnly());
  EXPECT_FALSE(table->ReadOnly());
  EXPECT_FALSE(table->ReadLocked() || table->Locks().WriteLocked()) << "the rebuild's lock ends";
  ExpectRebuilt(*table, "at the open");
  Close(table);
  ASSERT_TRUE(Exists(dir_.File("M.IDX")));

  table = Open("M", false);
  // The first open wrote the index file, so this one must find it and not rebuild again.
  EXPECT_FALSE(table->IndexWasMissing());
  ExpectRebuilt(*table, "after reopening");
  Close(table);
  ExpectCursorCounts(false, "a cursor of the rebuilt table");
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("M.DAT")), dataBytes_) << "the records stay";
}

TEST_F(MissingIndexTest, AnOpenThatMayNotWriteKeepsTheRebuiltIndexInMemory) {
  struct TCase {
    const char* what;
    bool readOnly;
    bool refuseCreate;  // the directory refuses new files
  };
  const std::vector<TCase> cases = {
      {"read-only open", true, false},
      {"directory that refuses the new file", false, true},
  };
  for (const TCase& c : cases) {
    // A new instance for each case starts the call counts at zero. It is declared before the scope
    // that installs it, so it outlives its use, and the refusal ends with the loop body.
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    // Here the open itself asks for write access, so the table can become read-only only because
    // the index file could not be created.
    if (c.refuseCreate) faults.FailCall(os::opFileCreate, 1, EACCES, true);
    TDataTable* table = nullptr;
    ASSERT_EQ(db_->OpenDataTable("M", table, true, false, false, false, false, false, false,
                                 c.readOnly),
              0)
        << c.what;
    EXPECT_TRUE(table->IndexWasMissing()) << c.what;
    EXPECT_TRUE(table->IndexInMemoryOnly()) << c.what;
    EXPECT_TRUE(table->ReadOnly()) << c.what;
    ExpectRebuilt(*table, c.what);
    if (!c.refuseCreate) ExpectCursorCounts(true, c.what);
    Close(table);
    // This also prepares the next case, which needs the index file to be missing still.
    EXPECT_FALSE(Exists(dir_.File("M.IDX"))) << c.what << ": no file is created";
    EXPECT_EQ(faults.CallCount(os::opFileWrite) + faults.CallCount(os::opFileWriteAt), 0u)
        << c.what << ": nothing is written";
    EXPECT_EQ(testing::ReadFileBytes(dir_.File("M.DAT")), dataBytes_) << c.what;
  }
  // What a read-only open found is not kept: the next writable open
  // rebuilds on disk.
  TDataTable* table = Open("M", false);
  EXPECT_FALSE(table->IndexInMemoryOnly());
  EXPECT_FALSE(table->ReadOnly());
  Close(table);
  EXPECT_TRUE(Exists(dir_.File("M.IDX")));
}

}  // namespace
}  // namespace tessel
