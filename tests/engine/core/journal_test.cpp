// The commit journal: a commit cut short at any of its writes (a killed
// process, a failed write, a power cut) leaves the table as it was before
// the commit or as after it, never in between; a journal that is damaged
// or belongs elsewhere is never applied.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <random>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/table/journal.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/editing_fixture.h"
#include "tests/support/delegating_os.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Memos of a few hundred to over a thousand bytes, so that a row's memo
// spans several blob blocks.
std::string Notes(int n, int version) {
  std::string text;
  while (text.size() < static_cast<size_t>(200 + (n * 397 + version * 131) % 1100)) {
    text += "row" + std::to_string(n) + "v" + std::to_string(version) + " ";
  }
  return text;
}

TRow MakeRow(int n, int version = 0) {
  return TRow{0,
              "C" + std::to_string(n),
              "N" + std::to_string(n) + "v" + std::to_string(version),
              n * 10 + version,
              Notes(n, version),
              version};
}

// How a commit is cut short.
enum TCut { ctKill, ctWriteFailure, ctPowerLoss };

class JournalTest : public TEditTest {
 protected:
  // The table with six rows, its files kept aside as the state before.
  void SetUp() override {
    MakeTable();
    {
      auto cursor = OpenCursor();
      for (int n = 1; n <= 6; ++n) Append(*cursor, MakeRow(n));
    }
    fs::create_directories(dir_.File("saved"));
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      fs::copy_file(FilePath(extension), dir_.File("saved/T") + extension);
    }
    before_ = TableRows();
  }

  // Puts the files of the state before back; no journal.
  void RestoreFiles() {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      fs::copy_file(dir_.File("saved/T") + extension, FilePath(extension),
                    fs::copy_options::overwrite_existing);
    }
    fs::remove(FilePath(".JNL"));
  }

  // The rows in primary-key order, through a session of its own (whose
  // open rolls back what a cut commit left), with the tree checker and a
  // verify pass clean.
  std::vector<TRow> TableRows(std::string* problems = nullptr) {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("check", dir_.Path());
    std::vector<TRow> rows;
    {
      auto cursor = OpenCursor(*db);
      rows = Rows(*cursor);
      for (const std::string& problem : CheckIndexFile(cursor->Table().IndexFile()).Problems) {
        if (problems != nullptr) *problems += problem + "; ";
      }
    }
    TDataCursor cursor(*db);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    TMaintenanceReport report;
    TRepairOptions options;
    if (!RepairTable(cursor, options, report) && problems != nullptr) *problems += "verify; ";
    return rows;
  }

  // The commit under test, through a session of its own at `durability`:
  // a transaction that appends three rows, changes one (name, value and
  // memo) and deletes one, or that change alone outside a transaction.
  // `arm` runs just before the commit's writes begin. Returns whether the
  // commit returned.
  static bool RunCommit(const std::string& directory, TDurability durability, bool transaction,
                        const std::function<void()>& arm) {
    TDataSession session(false);
    session.SetDurability(durability);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    auto cursor = std::make_unique<TDataCursor>(*db);
    cursor->SetTableName("T");
    cursor->OpenCursor();
    try {
      auto change = [&] {
        Seek(*cursor, "C2");
        std::vector<uint8_t> buffer = Current(*cursor, true);
        PutRow(*cursor, buffer.data(), MakeRow(2, 1));
        cursor->ModifyRecord(buffer.data());
      };
      if (!transaction) {
        arm();
        change();
        return true;
      }
      db->StartTransaction();
      for (int n = 7; n <= 9; ++n) Append(*cursor, MakeRow(n));
      change();
      Seek(*cursor, "C4");
      std::vector<uint8_t> buffer = Current(*cursor, true);
      cursor->DeleteRecord(buffer.data());
      arm();
      db->CommitTransaction();
      return true;
    } catch (const ETesselEngineError&) {
      return false;
    }
  }

  // Marks the idle journal of a completed commit, which still holds that
  // commit's entries, active again: as if its writer had been killed just
  // before the idle mark.
  void MarkJournalActive() {
    std::string journal = ReadFileBytes(FilePath(".JNL"));
    ASSERT_GT(journal.size(), static_cast<size_t>(JOURNAL_HEADER_SIZE));
    auto* header = reinterpret_cast<uint8_t*>(journal.data());
    const std::string names[JOURNAL_FILES] = {FilePath(".DAT"), FilePath(".IDX"),
                                              FilePath(".BLB")};
    StoreLe32(header + 12, JOURNAL_ACTIVE);
    StoreLe64(header + 24, TJournal::FilesIdentity(names));
    StoreLe32(header + 60, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), header, 60)));
    WriteFileBytes(FilePath(".JNL"), journal);
  }

  std::vector<TRow> before_;
};

// Every write of the commit in turn is where it stops: the kill leaves
// what the operating system already has, the write failure is seen by the
// engine, which rolls the commit back at once, and the power cut keeps a
// random part of what was not forced to disk.
TEST_F(JournalTest, ACommitCutShortAtAnyWriteIsWhollyThereOrWhollyAbsent) {
  struct TCase {
    const char* name;
    TCut cut;
    TDurability durability;
    bool transaction;
  };
  const TCase cases[] = {
      {"kill, transaction", ctKill, duNormal, true},
      {"kill, one change", ctKill, duNormal, false},
      {"write failure, transaction", ctWriteFailure, duNormal, true},
      {"write failure, one change", ctWriteFailure, duNormal, false},
      {"power loss at full, transaction", ctPowerLoss, duFull, true},
      {"power loss at full, one change", ctPowerLoss, duFull, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state after, and how many writes the commit makes.
    RestoreFiles();
    uint64_t writes = 0;
    {
      os::TFaultInjectionOS faults;
      os::TScopedOS installed(faults);
      ASSERT_TRUE(RunCommit(dir_.Path(), c.durability, c.transaction, [&] { faults.ResetCounts(); }));
      writes = faults.CallCount(os::opFileWrite) + faults.CallCount(os::opFileWriteAt);
    }
    const std::vector<TRow> after = TableRows();
    ASSERT_NE(after, before_);
    ASSERT_GT(writes, 4u);
    int asBefore = 0, asAfter = 0;
    for (uint32_t k = 1; k <= writes + 1; ++k) {
      SCOPED_TRACE("cut at write " + std::to_string(k) + " of " + std::to_string(writes));
      RestoreFiles();
      bool returned = false;
      {
        os::TFaultInjectionOS faults;
        os::TScopedOS installed(faults);
        returned = RunCommit(dir_.Path(), c.durability, c.transaction, [&] {
          if (c.cut == ctWriteFailure) {
            faults.FailCall(os::opFileWriteAt, k, EIO);
          } else {
            faults.PowerOffAtWrite(k);
          }
        });
        if (c.cut == ctKill) faults.RestorePower();
        if (c.cut == ctPowerLoss) faults.SimulatePowerLoss(k * 7919u);
      }
      std::string problems;
      const std::vector<TRow> rows = TableRows(&problems);
      EXPECT_EQ(problems, "");
      EXPECT_TRUE(rows == before_ || rows == after) << "a commit left in part";
      if (returned) {
        EXPECT_EQ(rows, after) << "a commit that returned is lost";
      }
      asBefore += rows == before_;
      asAfter += rows == after;
      if (HasFailure()) return;
    }
    EXPECT_GT(asBefore, 0);
    EXPECT_GT(asAfter, 0);
  }
}

// At the normal level nothing is forced to disk: a killed process loses
// nothing, but a power cut may keep any part of the commit's writes. This
// counts how often (the figure is in the journal's documentation), and
// checks only that recovery copes with whatever is left.
TEST_F(JournalTest, APowerLossAtTheNormalLevelIsCounted) {
  RestoreFiles();
  uint64_t writes = 0;
  {
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    ASSERT_TRUE(RunCommit(dir_.Path(), duNormal, true, [&] { faults.ResetCounts(); }));
    writes = faults.CallCount(os::opFileWrite) + faults.CallCount(os::opFileWriteAt);
  }
  const std::vector<TRow> after = TableRows();
  int whole = 0, torn = 0;
  for (uint32_t k = 1; k <= writes + 1; ++k) {
    RestoreFiles();
    {
      os::TFaultInjectionOS faults;
      os::TScopedOS installed(faults);
      (void)RunCommit(dir_.Path(), duNormal, true, [&] { faults.PowerOffAtWrite(k); });
      faults.SimulatePowerLoss(k * 7919u);
    }
    std::string problems;
    std::vector<TRow> rows;
    try {
      rows = TableRows(&problems);
    } catch (const ETesselEngineError&) {
      problems = "unreadable";
    }
    const bool sound = problems.empty() && (rows == before_ || rows == after);
    whole += sound;
    torn += !sound;
  }
  std::printf("power loss at the normal level: %d of %d cuts left the table whole, %d torn\n",
              whole, whole + torn, torn);
}

TEST_F(JournalTest, DurabilityDecidesJournalAndFlushes) {
  struct TCase {
    TDurability durability;
    bool journal;
    bool flushes;
  };
  for (const TCase c : {TCase{duOff, false, false}, TCase{duNormal, true, false},
                        TCase{duFull, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.durability));
    RestoreFiles();
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    ASSERT_TRUE(RunCommit(dir_.Path(), c.durability, true, [&] { faults.ResetCounts(); }));
    EXPECT_EQ(fs::exists(FilePath(".JNL")), c.journal);
    EXPECT_EQ(faults.CallCount(os::opFileFlush) > 0, c.flushes);
  }
  // A directory that takes no new file: the commits go on without a journal.
  RestoreFiles();
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  faults.FailCall(os::opFileCreate, 1, EACCES, true);
  EXPECT_TRUE(RunCommit(dir_.Path(), duNormal, true, [] {}));
  EXPECT_FALSE(fs::exists(FilePath(".JNL")));
}

// A journal file that is no journal, or that names the files of another
// table, is reset and never applied: the table stays as its last commit
// left it.
TEST_F(JournalTest, ADamagedOrForeignJournalIsNeverApplied) {
  // Table U, a copy of T, whose commit is killed half way: its journal is
  // active and names U's files.
  RestoreFiles();
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    fs::copy_file(FilePath(extension), FilePath(extension, "U"));
  }
  {
    fs::rename(FilePath(".DAT"), dir_.File("T.keep"));
    fs::rename(FilePath(".IDX"), dir_.File("I.keep"));
    fs::rename(FilePath(".BLB"), dir_.File("B.keep"));
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      fs::rename(FilePath(extension, "U"), FilePath(extension));
    }
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    (void)RunCommit(dir_.Path(), duNormal, true, [&] { faults.PowerOffAtWrite(6); });
    faults.RestorePower();
  }
  const std::string foreign = ReadFileBytes(FilePath(".JNL"));
  fs::remove(FilePath(".JNL"));
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    fs::rename(FilePath(extension), FilePath(extension, "U"));
  }
  fs::rename(dir_.File("T.keep"), FilePath(".DAT"));
  fs::rename(dir_.File("I.keep"), FilePath(".IDX"));
  fs::rename(dir_.File("B.keep"), FilePath(".BLB"));
  ASSERT_GT(foreign.size(), static_cast<size_t>(JOURNAL_HEADER_SIZE));

  // T after a commit that completed.
  ASSERT_TRUE(RunCommit(dir_.Path(), duNormal, true, [] {}));
  const std::vector<TRow> after = TableRows();
  std::mt19937 random(5);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  std::string badSum = foreign;
  badSum[20] ^= 0x40;
  struct TCase {
    const char* name;
    std::string bytes;
  };
  const TCase cases[] = {
      {"truncated", foreign.substr(0, 20)},
      {"garbage", garbage},
      {"bad check sum", badSum},
      {"another table's", foreign},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(FilePath(".JNL"), c.bytes);
    std::string problems;
    EXPECT_EQ(TableRows(&problems), after);
    EXPECT_EQ(problems, "");
    TJournal journal(FilePath(".JNL"), std::array<std::string, JOURNAL_FILES>{
                                           FilePath(".DAT"), FilePath(".IDX"), FilePath(".BLB")}
                                           .data());
    EXPECT_EQ(journal.Inspect(), jsIdle) << "reset by the open";
  }
  // U's own journal takes U back to the state before its commit.
  WriteFileBytes(FilePath(".JNL", "U"), foreign);
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("u", dir_.Path());
  auto cursor = OpenCursor(*db, "U");
  EXPECT_EQ(Rows(*cursor), before_);
}

// A table object opened before the table had a journal finds the journal
// only through moved stamps, after it has read the new headers. When another
// process is rolling back a commit cut short at that moment, the headers it
// read are the cut commit's: once the rollback is over (the wait for the
// journal ends there), they must be read again.
TEST_F(JournalTest, AJournalFoundLateWhileAnotherRollsItBackLeavesNoHeaderOfTheCutCommit) {
  RestoreFiles();
  TDataSession readerSession(false);
  TDataDirectory* db = readerSession.OpenDataDirectory("reader", dir_.Path());
  auto reader = OpenCursor(*db);
  ASSERT_EQ(Rows(*reader), before_);
  ASSERT_FALSE(fs::exists(FilePath(".JNL")));

  // The table's first journalled commit, killed just before its idle mark:
  // the commit runs whole, and its journal, which still holds its entries,
  // is marked active again.
  ASSERT_TRUE(RunCommit(dir_.Path(), duNormal, true, [] {}));
  ASSERT_NO_FATAL_FAILURE(MarkJournalActive());

  // Another process rolls it back: it holds the journal's liveness region
  // when the reader finds the journal, and is done by the reader's first
  // wait.
  TFileHandler live(FilePath(".JNL"));
  live.OpenFile();
  ASSERT_TRUE(live.LockRegion(JOURNAL_LIVE_OFFSET, JOURNAL_LIVE_LENGTH, true));
  class TRollbackAtFirstSleep final : public TDelegatingOS {
   public:
    explicit TRollbackAtFirstSleep(std::function<void()> rollback)
        : TDelegatingOS(os::NativeOS()), rollback_(std::move(rollback)) {}
    void Sleep(uint32_t) override {
      if (!rollback_) return;
      const std::function<void()> rollback = std::move(rollback_);
      rollback_ = nullptr;
      rollback();
    }
    bool Done() const { return !rollback_; }

   private:
    std::function<void()> rollback_;
  };
  TRollbackAtFirstSleep scripted([&] {
    ASSERT_TRUE(live.LockRegion(JOURNAL_LIVE_OFFSET, JOURNAL_LIVE_LENGTH, false));
    live.CloseFile();
    TDataSession session(false);
    auto cursor = OpenCursor(*session.OpenDataDirectory("other", dir_.Path()));
  });
  {
    os::TScopedOS installed(scripted);
    EXPECT_EQ(ErrorOf([&] { reader->Refresh(); }), 0);
  }
  ASSERT_TRUE(scripted.Done()) << "the reader never waited for the rollback";
  std::vector<TRow> rows;
  EXPECT_EQ(ErrorOf([&] { rows = Rows(*reader); }), 0);
  EXPECT_EQ(rows, before_);
  EXPECT_EQ(reader->Table().IndexFile().GetActualRecordCount(), 6);
}

// A process that read the stamps of a commit that was then rolled back
// must see the next commit, even one that moves the stamps as often as the
// cut one did: the rollback leaves stamps that no process has seen.
TEST_F(JournalTest, AProcessThatSawACutCommitSeesTheCommitAfterItsRollback) {
  // The commit runs whole and is seen by the reader; its journal, which
  // still holds its entries, is then marked active, as if its writer had
  // been killed before the idle mark.
  ASSERT_TRUE(RunCommit(dir_.Path(), duNormal, true, [] {}));
  TDataSession readerSession(false);
  auto reader = OpenCursor(*readerSession.OpenDataDirectory("reader", dir_.Path()));
  ASSERT_EQ(Rows(*reader).size(), 8u);
  auto dataStamp = [&] {
    const std::string bytes = ReadFileBytes(FilePath(".DAT"));
    return static_cast<int32_t>(LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data())));
  };
  const int32_t seen = dataStamp();
  ASSERT_NO_FATAL_FAILURE(MarkJournalActive());

  // Another process rolls it back, then appends one row per commit until
  // the data stamp has come back to the one the reader holds (were the
  // stamps restored as they were, the third commit would store it again).
  int appended = 0;
  {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("writer", dir_.Path());
    auto cursor = OpenCursor(*db);
    ASSERT_EQ(Rows(*cursor), before_);
    while (dataStamp() < seen) {
      db->StartTransaction();
      Append(*cursor, MakeRow(7 + appended++));
      db->CommitTransaction();
    }
  }
  std::vector<TRow> after;
  {
    TDataSession session(false);
    after = Rows(*OpenCursor(*session.OpenDataDirectory("check", dir_.Path())));
  }
  ASSERT_EQ(after.size(), before_.size() + static_cast<size_t>(appended));
  EXPECT_EQ(ErrorOf([&] { reader->Refresh(); }), 0);
  std::vector<TRow> rows;
  EXPECT_EQ(ErrorOf([&] { rows = Rows(*reader); }), 0);
  ASSERT_EQ(rows.size(), after.size());
  EXPECT_EQ(rows, after);
  EXPECT_EQ(reader->Table().IndexFile().GetActualRecordCount(), static_cast<int32_t>(after.size()));
}

}  // namespace
}  // namespace tessel::testing
