// Whole-table operations through a cursor: create, delete, rename, backup,
// empty and the header of a closed table, with the errors of a cursor in the
// wrong state and names that would leave the database directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// Runs operations on a whole table through a cursor and checks both the error code and the files
// left in the database directory. SetUp gives every test a ready table T. Closed supplies a cursor
// that is configured but not opened, the state from which creating, deleting, renaming and header
// reads start, while OpenCursor supplies opened ones. Files on disk and the session's passwords
// carry over from step to step within a test, so the order of the steps matters.
class TCatalogTest : public TEditTest {
 protected:
  void SetUp() override { MakeTable(); }
  // Exclusive by default, because CreateTable refuses a shared cursor; tests of shared access pass
  // false.
  std::unique_ptr<TDataCursor> Closed(const std::string& name = "T", bool exclusive = true) {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  bool Exists(const std::string& file) const { return std::filesystem::exists(dir_.File(file)); }
};

TEST_F(TCatalogTest, CreateNeedsAnExclusiveWritableClosedCursorAndANewName) {
  TTableDefinition definition = SmallDefinition();
  definition.Description = "small one";
  EXPECT_EQ(ErrorOf([&] { Closed("S", false)->CreateTable(definition); }), TESSEL_NEEDEXCLACCESS);
  auto readOnly = Closed("S");
  readOnly->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { readOnly->CreateTable(definition); }), TESSEL_OSEACCES);
  // Neither refused call may leave a data file behind, or the plain CreateTable below would fail
  // with TESSEL_TABLEEXISTS.
  EXPECT_FALSE(Exists("S.DAT"));

  auto cursor = Closed("S");
  cursor->CreateTable(definition);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->GetDescription(), "small one");
  // Without the second argument an existing table is refused; with true it is replaced, which the
  // changed description proves. Even true does not get past a cursor that is open itself.
  EXPECT_EQ(ErrorOf([&] { cursor->CreateTable(definition); }), TESSEL_TABLEEXISTS);
  definition.Description = "replaced";
  cursor->CreateTable(definition, true);
  EXPECT_EQ(cursor->GetDescription(), "replaced");
  cursor->OpenCursor();
  EXPECT_EQ(ErrorOf([&] { cursor->CreateTable(definition, true); }), TESSEL_TABLEOPEN);
}

TEST_F(TCatalogTest, DeleteAndRenameWorkOnClosedTablesOnly) {
  auto user = OpenCursor(false);
  auto cursor = Closed("T", false);
  // The cursor is closed, but user still holds T open, so the refusal comes from the other cursor.
  // When user tries the deletion itself, its own open state is reported instead.
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteTable(); }), TESSEL_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { cursor->RenameTable("U"); }), TESSEL_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { user->DeleteTable(); }), TESSEL_TABLEOPEN);
  user->CloseCursor(false);

  cursor->RenameTable("U");
  EXPECT_FALSE(Exists("T.DAT"));
  for (const char* file : {"U.DAT", "U.IDX", "U.BLB"}) EXPECT_TRUE(Exists(file)) << file;
  // The cursor still names T after the rename, so it now finds no files; reaching the table takes
  // a cursor named U.
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteTable(); }), TESSEL_OSENOENT);

  auto renamed = Closed("U");
  renamed->DeleteTable();
  for (const char* file : {"U.DAT", "U.IDX", "U.BLB"}) EXPECT_FALSE(Exists(file)) << file;
}

TEST_F(TCatalogTest, NamesNeverReachFilesOutsideTheDatabase) {
  TTempDir outside;
  // Climbs out of the database directory and down into the other temporary one. This leads to a
  // real directory only while both have the same parent.
  const std::string escape = "../" + std::filesystem::path(outside.Path()).filename().string();
  const std::vector<std::string> names = {escape + "/X", outside.File("X"), "sub/X", "..\\X",
                                          "C:X"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { Closed()->RenameTable(name); }), TESSEL_OSEACCES);
  }
  EXPECT_TRUE(Exists("T.DAT"));
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));

  // A cursor's own name keeps only its last part: "../T" is this
  // database's T.
  auto cursor = Closed(escape + "/T");
  EXPECT_EQ(cursor->TableName(), "T");
  // A decoy of the same name: if the path in the cursor's name were followed, this file would be
  // deleted instead of the database's T.
  std::ofstream(outside.File("T.DAT")) << "not a table";
  cursor->DeleteTable();
  EXPECT_FALSE(Exists("T.DAT"));
  EXPECT_TRUE(std::filesystem::exists(outside.File("T.DAT")));
}

TEST_F(TCatalogTest, BackupReplacesAnOlderBackup) {
  std::ofstream(dir_.File("T.DBK")) << "old";
  Closed()->InternalBackupTable();
  EXPECT_FALSE(Exists("T.DAT"));
  // The old backup is the three bytes "old", so a larger file can only be the new one.
  EXPECT_GT(std::filesystem::file_size(dir_.File("T.DBK")), 3u);
  EXPECT_TRUE(Exists("T.IBK"));
  EXPECT_TRUE(Exists("T.BBK"));
}

TEST_F(TCatalogTest, EmptyingRemovesTheRecordsAndKeepsTheFullTextParameters) {
  auto cursor = OpenCursor(true);
  for (int i = 1; i <= 50; ++i) {
    Append(*cursor, TRow{0, "C" + std::to_string(i), "N" + std::to_string(i), i, "some notes", 0});
  }
  const std::vector<std::string> stopWords = {"alpha", "beta"};
  cursor->SetTextIndexParams(&stopWords, cursor->GetTextSpaceChars(),
                             cursor->GetTextIncludeChars());
  cursor->WriteTextIndexParams();
  EXPECT_EQ(ErrorOf([&] { OpenCursor(false)->EmptyTable(); }), TESSEL_OSEACCES);

  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 0);
  Append(*cursor, TRow{0, "A", "B", 1, "fresh", 0});
  EXPECT_EQ(Rows(*cursor).size(), 1u);
  // The exact size of a data file with one record. Emptying must therefore have cut the file back:
  // had the space of the 50 former records stayed, it would be larger.
  const size_t oneRecord = DATA_HEADER_SIZE +
                           FIELD_DEFINITION_SIZE * cursor->GetPhysicalFieldCount() +
                           cursor->GetPhysicalRecordSize();
  cursor->CloseCursor(false);
  EXPECT_EQ(std::filesystem::file_size(dir_.File("T.DAT")), oneRecord);

  auto again = OpenCursor(true);
  EXPECT_EQ(again->GetTextStopWords().Items(), stopWords);
  EXPECT_EQ(Rows(*again).size(), 1u);
  EXPECT_TRUE(CheckIndexFile(again->Table().IndexFile()).Ok());
}

TEST_F(TCatalogTest, HeaderOfAClosedTable) {
  TTableDefinition definition = SmallDefinition();
  definition.UserMajorVersion = 3;
  definition.UserMinorVersion = 7;
  definition.LanguageID = 0;
  Closed("H")->CreateTable(definition);
  auto cursor = Closed("H");
  EXPECT_EQ(cursor->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor->GetUserMinorVersion(), 7);
  EXPECT_EQ(cursor->GetVersionNum(), "3.00");
  EXPECT_FALSE(cursor->GetEncrypted());

  // A table of the older format 4: its version reads, its header is
  // otherwise zero, and it does not open.
  {
    // Opening for both reading and writing keeps the content, so only the version byte changes;
    // output mode alone would truncate the file.
    std::fstream file(dir_.File("H.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offsetof(TDataHeader, Version));
    file.put(4);
  }
  // The same cursor answered "3.00" before the edit, so a closed cursor reads the header from disk
  // again.
  EXPECT_EQ(cursor->GetVersionNum(), "2.00");
  EXPECT_EQ(cursor->GetUserMajorVersion(), 0);
  EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), TESSEL_OLDVERSION);
  EXPECT_EQ(ErrorOf([&] { Closed("Missing")->GetVersionNum(); }), TESSEL_OSENOENT);
}

TEST_F(TCatalogTest, AnEncryptedTableNeedsItsPassword) {
  TTableDefinition definition = SmallDefinition();
  definition.Encrypted = true;
  definition.Password = "secret";
  session_->AddPassword("secret");
  Closed("E")->CreateTable(definition);
  // The table is created while the session knows the password; dropping it afterwards makes the
  // next cursor start without rights.
  session_->DeleteAllPasswords();
  auto cursor = Closed("E");
  EXPECT_EQ(ErrorOf([&] { cursor->GetDescription(); }), TESSEL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(ErrorOf([&] { cursor->DeleteTable(); }), TESSEL_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(Exists("E.DAT"));
  int asked = 0;
  struct TAsk {
    TDataSession* session;
    int* asked;
  } ask{session_.get(), &asked};
  cursor->SetPasswordCallback(
      [](void* data) {
        auto* a = static_cast<TAsk*>(data);
        ++*a->asked;
        a->session->AddPassword("secret");
        return true;
      },
      &ask);
  EXPECT_TRUE(cursor->GetEncrypted());
  EXPECT_EQ(cursor->GetPassword(), "secret");
  // One question serves both calls above, because the password added by the callback stays in the
  // session.
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tessel::testing
