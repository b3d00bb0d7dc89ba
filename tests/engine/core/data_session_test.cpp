/*
 * Tests sessions, their settings and the directories opened through them. One session is current
 * between InitializeTessel and ExitTessel, and the first test moves through those states, while
 * the others build their own session objects. A session shares one directory object among opens of
 * the same path and counts its users. The directory tests use temporary folders for disk tables
 * and the global file list for memory tables.
 */
#include "engine/core/data_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/common/engine_error.h"
#include "tests/support/engine_errors.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine.h"
#include "engine/support/file_list.h"
#include "platform/os/os.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

using testing::ErrorOf;

// The temporary stream is destroyed at the end of the statement, so the file is written and closed
// on return.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(EngineTest, StartAndStopKeepOneCurrentSession) {
  // Stopping first gives a known state, whatever ran earlier in the same process.
  ExitTessel();
  EXPECT_EQ(ErrorOf([] { GetCurrentDataSession(); }), TESSEL_NOTINITIALIZED);
  InitializeTessel();
  TDataSession* first = &GetCurrentDataSession();
  InitializeTessel();  // a second start changes nothing
  EXPECT_EQ(&GetCurrentDataSession(), first);
  EXPECT_FALSE(first->ServerMode());

  std::unique_ptr<TDataSession> other;
  StartDataSession(other, true);
  SetCurrentDataSession(other.get());
  EXPECT_TRUE(GetCurrentDataSession().ServerMode());
  // The first session is made current again before the other is closed, so that the current
  // session is not one that has gone. The close also clears the caller's pointer.
  SetCurrentDataSession(first);
  CloseDataSession(other);
  EXPECT_EQ(other, nullptr);
  ExitTessel();
  EXPECT_FALSE(TesselInitialized());
}

TEST(DataSessionTest, DefaultsAndSettings) {
  TDataSession session(false);
  EXPECT_EQ(session.LockRetries(), 15);
  EXPECT_EQ(session.LockWait(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_FALSE(session.ForceBufferFlush());
  EXPECT_FALSE(session.StrictChangeDetection());
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_EQ(session.MaxTableDataBufferSize, 16384);
  EXPECT_EQ(session.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(session.MaxTableIndexBufferSize, 16384);
  EXPECT_EQ(session.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(session.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_TRUE(session.IsLAN());
  EXPECT_EQ(session.GetCurrentDirectory(), os::OSGetCurrentDirectory());
  EXPECT_EQ(session.GetPrivateDirectory(), os::OSGetTempDirectory());

  // The percentage is 100 divided by the steps and rounded down, so 3 steps give 33. Zero steps
  // give 100 instead of a division by zero.
  const std::pair<uint16_t, uint16_t> percents[] = {{20, 5}, {0, 100}, {3, 33}, {1, 100}};
  for (auto [steps, percent] : percents) {
    session.SetProgress(steps);
    EXPECT_EQ(session.GetProgressPercent(), percent) << steps << " steps";
  }

  // Blanks around the path are removed and a closing separator is added.
  session.SetPrivateDirectory("  /var/tmp/work ");
  EXPECT_EQ(session.GetPrivateDirectory(), "/var/tmp/work/");
  session.SetPrivateDirectory("");
  EXPECT_EQ(session.GetPrivateDirectory(), session.GetCurrentDirectory())
      << "an empty private directory falls back to the current directory";
}

// Repeated and empty passwords are dropped, so the first three calls leave one entry. Spellings
// that differ in case are separate entries, and deleting one keeps the other.
TEST(DataSessionTest, PasswordsCompareExactly) {
  TDataSession session(false);
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  session.AddPassword("");
  EXPECT_EQ(session.Passwords().size(), 1u);
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_FALSE(session.CheckForPassword("secret"));
  session.AddPassword("secret");
  EXPECT_EQ(session.Passwords().size(), 2u);
  session.DeletePassword("Secret");
  EXPECT_FALSE(session.CheckForPassword("Secret"));
  EXPECT_TRUE(session.CheckForPassword("secret"));
  session.DeleteAllPasswords();
  EXPECT_TRUE(session.Passwords().empty());
}

TEST(DataSessionTest, CallbacksRunOnlyWhenSet) {
  TDataSession session(true);
  std::string path = "kept";
  session.DoGetPath("db", path, 255);
  EXPECT_EQ(path, "kept") << "without a callback the out-value is untouched";

  int marker = 0;
  session.SetGetPathCallback(
      [](void* user, const std::string& name, std::string& out, int32_t) {
        out = "/data/" + name + "/" + std::to_string(*static_cast<int*>(user));
      },
      &marker);
  // Changing the variable after registration shows that the session keeps the pointer: the
  // callback reads 7, not 0. The variable must therefore live as long as the callback can run.
  marker = 7;
  session.DoGetPath("db", path, 255);
  EXPECT_EQ(path, "/data/db/7");
  int other = 9;
  session.CheckCallbacks(&other);
  session.DoGetPath("db", path, 255);
  EXPECT_EQ(path, "/data/db/9") << "CheckCallbacks replaces the user data";
}

TEST(DataDirectoryTest, OpenSharesDirectoriesByPathIgnoringCase) {
  testing::TTempDir dir;
  TDataSession session(false);
  TDataDirectory* a = session.OpenDataDirectory("One", dir.Path());
  std::string variant = dir.Path();
  variant.back() = ' ';  // trailing blank instead of the separator
  // The cast to unsigned char is needed because toupper is undefined for negative character
  // values.
  for (char& c : variant) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TDataDirectory* b = session.OpenDataDirectory("Two", variant);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  EXPECT_EQ(a->Name(), "One");
  EXPECT_EQ(a->GetProperDataDirectoryName(), dir.Path()) << "a local database is known by path";

  // Two opens need two closes: the first leaves the directory open for the other user, and the
  // second ends its use.
  session.CloseDataDirectory(a);
  EXPECT_TRUE(session.GetHasOpenDirectories());
  session.CloseDataDirectory(a);
  EXPECT_FALSE(session.GetHasOpenDirectories());
  session.CloseDataDirectory(nullptr);  // ignored

  // An empty path means the current directory, except under the memory database's name, where the
  // path stays empty.
  TDataDirectory* current = session.OpenDataDirectory("Other", "");
  EXPECT_EQ(current->Path(), session.GetCurrentDirectory());
  TDataDirectory* memory = session.OpenDataDirectory("memory", "");
  EXPECT_TRUE(memory->Path().empty());
  EXPECT_TRUE(memory->IsMemoryDatabase());
  EXPECT_NE(memory, current);

  TDataSession server(true);
  TDataDirectory* named = server.OpenDataDirectory("Sales", dir.Path());
  EXPECT_EQ(named->GetProperDataDirectoryName(), "Sales");
}

TEST(DataDirectoryTest, ListsDiskTablesOrMemoryTablesOnly) {
  testing::TTempDir dir;
  Touch(dir.File("Orders.DAT"));
  Touch(dir.File("Customers.dat"));
  Touch(dir.File("Orders.IDX"));
  Touch(dir.File("notes.txt"));
  TDataSession session(false);
  TDataDirectory* disk = session.OpenDataDirectory("Disk", dir.Path());
  TStringList names;
  // This entry checks that the listing empties the list before filling it.
  names.Add("stale");
  disk->ListTableNames(names);
  // Sorting makes the checks independent of the order in which the system returns the files.
  names.SetSorted(true);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "Customers");
  EXPECT_EQ(names[1], "Orders");
  EXPECT_TRUE(disk->DataTableExists("orders", false));
  EXPECT_TRUE(disk->DataTableExists("Orders.DAT", false));
  EXPECT_FALSE(disk->DataTableExists("Orders", true));
  EXPECT_FALSE(disk->DataTableExists("Missing", false));

  // This list outlives the session, so the file created here is closed and deleted at the end;
  // otherwise later tests could find it.
  TFileList& files = GlobalFileList();
  TAbstractFile* file = nullptr;
  const int32_t handle = files.CreateFile("Scratch.DAT", true, file, false);
  ASSERT_GT(handle, 0);
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  memory->ListTableNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "Scratch");
  EXPECT_TRUE(memory->DataTableExists("scratch", true));
  // The file list reports failure as a negative error code in the return value.
  EXPECT_EQ(files.DeleteFile("Scratch.DAT", true), -TESSEL_OSEACCES)
      << "a memory file with an open handle cannot be deleted";
  EXPECT_EQ(files.CloseFile(file, true, handle), 0);
  EXPECT_EQ(files.DeleteFile("Scratch.DAT", true), 0);
}

// The prefix is the first five digits of the number without its sign. The name adds the first
// counter not yet taken, so 0 is followed by 1 once the first file exists.
TEST(DataDirectoryTest, TemporaryTableNames) {
  EXPECT_EQ(TempTableNamePrefix(123456789), "12345");
  EXPECT_EQ(TempTableNamePrefix(-42), "42");
  testing::TTempDir dir;
  TDataSession session(false);
  TDataDirectory* database = session.OpenDataDirectory("T", dir.Path());
  const std::string prefix = TempTableNamePrefix(static_cast<int32_t>(os::OSGetThreadID()));
  EXPECT_EQ(database->GetTempDataTableName(false), prefix + "0.DAT");
  Touch(dir.File(prefix + "0.DAT"));
  EXPECT_EQ(database->GetTempDataTableName(false), prefix + "1.DAT");
  EXPECT_EQ(database->GetTempDataTableName(true), prefix + "0.DAT")
      << "memory names are counted among memory files";
}

}  // namespace
}  // namespace tessel
