#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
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
  void SetUp() override { Close(&Create("T", SmallDefinition())); }
  int32_t OpenT(TDataTable*& table, bool exclusive, bool overrideExclusive = false,
                bool resultSet = false, bool sourceTable = false) {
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
    EXPECT_EQ(db_->Tables().size(), 1u);
    Close(first);
    EXPECT_TRUE(db_->Tables().empty()) << "the last close frees the table";
  }
  TDataTable stranger(*db_);
  EXPECT_EQ(db_->CloseDataTable(&stranger, false, false, false), -TESSEL_OSENOENT);
}

TEST_F(DataDirectoryTablesTest, ClientUseCountSkipsOneSidedOpens) {
  TDataTable* table = nullptr;
  ASSERT_EQ(OpenT(table, false), 0);
  ASSERT_EQ(OpenT(table, false, false, true, false), 0);  // a result set only
  ASSERT_EQ(OpenT(table, false, false, true, true), 0);   // both flags count
  EXPECT_EQ(table->UseCount(), 3);
  EXPECT_EQ(table->ClientUseCount(), 2);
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
  ASSERT_EQ(db_->RenameDataTable("U", false, "U", true), 0);
  EXPECT_FALSE(Exists(dir_.File("U.DAT")));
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
  ASSERT_EQ(db_->OpenDataTable("M", table, true, true, false, true, false, false, false), 0);
  EXPECT_NO_THROW(table->CheckHeader());
  EXPECT_EQ(table->GetPhysicalRecordsUsed(), 3);
  Close(table);
  ASSERT_EQ(db_->DeleteDataTable("M", true), 0);
  EXPECT_FALSE(db_->DataTableExists("M", true));
}

}  // namespace
}  // namespace tessel
