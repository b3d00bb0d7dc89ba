// Transactions of a database: changes kept in memory until commit, another
// process seeing them only then, rollback restoring the files, tables that
// join or leave while a transaction runs, and write failures at commit.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "engine/core/index/index_checker.h"
#include "engine/core/table/data_table.h"
#include "platform/os/fault_injection.h"
#include "tests/engine/core/editing_fixture.h"

namespace tessel::testing {
namespace {

// Drives transactions on small tables and compares what a cursor reads, what bytes the files hold
// and which locks remain. Tests build a table with MakeRows, start a transaction on the fixture's
// db_, edit through cursors, then commit or roll back. Change() makes the standard edit and
// Changed() gives the rows it must leave, so the two have to stay in step. Files() taken before
// and after a step shows whether anything reached the disk.
class TransactionTest : public TEditTest {
 protected:
  static TRow Row(int32_t i) {
    TRow row;
    row.Id = i;
    // The code is a single letter counted from A: Row(1) has "A", Row(3) has "C". Tests seek by
    // these letters, so i should stay within 1 to 26.
    row.Code = std::string(1, static_cast<char>('A' + i - 1));
    row.Name = "N" + std::to_string(i);
    row.Value = i;
    row.Notes = "memo " + std::to_string(i);
    return row;
  }
  void MakeRows(int32_t count, const std::string& name = "T") {
    MakeTable(name);
    auto cursor = OpenCursor(*db_, name);
    for (int32_t i = 1; i <= count; ++i) Append(*cursor, Row(i));
  }
  // The changes every test makes: C appended, A's value and memo changed,
  // B deleted.
  static void Change(TDataCursor& cursor) {
    Append(cursor, Row(3));
    Seek(cursor, "A");
    std::vector<uint8_t> buffer = Current(cursor, true);
    TRow changed = Row(1);
    changed.Value = 100;
    // Replaces the six characters of "memo 1" with 2000, so the memo data changes size as well as
    // content.
    changed.Notes = std::string(2000, 'm');
    PutRow(cursor, buffer.data(), changed);
    cursor.ModifyRecord(buffer.data());
    Seek(cursor, "B");
    buffer = Current(cursor);
    cursor.DeleteRecord(buffer.data());
  }
  // Expected rows after Change() on a two-row table, in the order Rows() returns them: A, then C,
  // with B gone.
  static std::vector<TRow> Changed() {
    TRow a = Row(1);
    a.Value = 100;
    a.Notes = std::string(2000, 'm');
    return {a, Row(3)};
  }
  // Whole contents of the table's three files in a fixed order, so comparing two results catches a
  // change to any byte of any of them.
  std::vector<std::string> Files(const std::string& name = "T") const {
    std::vector<std::string> bytes;
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
      bytes.push_back(FileBytes(FilePath(extension, name)));
    }
    return bytes;
  }
  static void ExpectTreesSound(TDataCursor& cursor) {
    // The read lock lasts until the function returns, so it covers the whole check. ADD_FAILURE
    // doesn't stop the loop, which lets every problem be reported.
    TOwnReadLock lock(cursor.Table());
    for (const std::string& problem : CheckIndexFile(cursor.Table().IndexFile()).Problems) {
      ADD_FAILURE() << problem;
    }
  }
};

TEST_F(TransactionTest, ChangesReachAnotherProcessOnlyAtCommit) {
  MakeRows(2);
  TPipe changed;
  TPipe checked;
  TPipe committed;
  const std::string directory = dir_.Path();
  const pid_t child = Fork([&] {
    TDataSession session(false);
    session.SetLockRetries(1);
    session.SetLockWait(5);
    TDataDirectory* db = session.OpenDataDirectory("db", directory);
    if (!changed.Wait()) return 2;
    // The checks while the transaction is open; the parent is told when
    // they are done, failed or not, so that it never waits for ever.
    const int during = [&] {
      auto cursor = OpenCursor(*db);
      if (Rows(*cursor) != std::vector<TRow>({Row(1), Row(2)})) return 3;
      // Record A was locked and released inside the transaction: its lock
      // is held until the transaction ends.
      Seek(*cursor, "A");
      std::vector<uint8_t> buffer = Current(*cursor);
      if (ErrorOf([&] { cursor->GetCurrentRecord(buffer.data(), true); }) !=
          TESSEL_RECLOCKFAILED) {
        return 4;
      }
      // The table lock covers that record: refused as well.
      if (ErrorOf([&] { cursor->UserWriteLockTable(); }) != TESSEL_LOCKED) return 8;
      // An append needs the data write byte, which the open transaction
      // holds: it gives up by this session's lock settings (one retry, 5 ms
      // apart), not after the internal locks' wait of about 98 s.
      const auto start = std::chrono::steady_clock::now();
      TRow row = Row(9);
      row.Code = "Z";
      if (ErrorOf([&] { Append(*cursor, row); }) != TESSEL_LOCKTIMEOUT) return 9;
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return 10;
      return 0;
    }();
    checked.Signal();
    if (during != 0) return during;
    if (!committed.Wait()) return 5;
    auto cursor = OpenCursor(*db);
    if (Rows(*cursor) != Changed()) return 6;
    Seek(*cursor, "A");
    std::vector<uint8_t> buffer = Current(*cursor);
    if (cursor->GetCurrentRecord(buffer.data(), true) != 0) return 7;
    cursor->CancelRecord();
    return 0;
  });

  const std::vector<std::string> before = Files();
  db_->StartTransaction();
  auto cursor = OpenCursor();
  EXPECT_TRUE(cursor->TransactionInProgress());
  Change(*cursor);
  EXPECT_EQ(Rows(*cursor), Changed()) << "the transaction sees its own changes";
  EXPECT_EQ(Files(), before) << "nothing is written before the commit";
  changed.Signal();
  ASSERT_TRUE(checked.Wait());
  db_->CommitTransaction();
  committed.Signal();
  EXPECT_EQ(WaitChild(child), 0) << "the child's step that failed";
  EXPECT_FALSE(cursor->TransactionInProgress());
  EXPECT_EQ(Rows(*cursor), Changed());
  ExpectTreesSound(*cursor);
}

TEST_F(TransactionTest, RollbackLeavesTheFilesAsTheyWere) {
  MakeRows(2);
  auto cursor = OpenCursor();
  const std::vector<std::string> before = Files();
  db_->StartTransaction();
  EXPECT_TRUE(cursor->TransactionInProgress()) << "an open table joins at the start";
  Change(*cursor);
  db_->RollbackTransaction();
  EXPECT_FALSE(db_->TransactionInProgress());
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(2)}));
  // "N3" is the name in the appended Row(3), so a hit here would mean the text index kept an entry
  // of the rolled-back record.
  EXPECT_FALSE(cursor->TextIndex().TextSearch("N3", 2, "", 0));
  EXPECT_TRUE(cursor->Table().Locks().HeldRecords().IsEmpty()) << "deferred unlocks are done";
  ExpectTreesSound(*cursor);
  // The table goes on normally.
  Change(*cursor);
  // Changed() expects Id 3 for the appended row, so this also shows that the identifier used
  // before the rollback is given out again.
  EXPECT_EQ(Rows(*cursor), Changed());
}

TEST_F(TransactionTest, ATableWhoseLastCursorClosedIsFreedAtTheEnd) {
  MakeRows(2);
  // Rollback goes first: it discards Row(3), and the second round then commits Row(4), which
  // receives the freed identifier 3.
  for (const bool commit : {false, true}) {
    db_->StartTransaction();
    {
      auto cursor = OpenCursor();
      EXPECT_TRUE(cursor->TransactionInProgress()) << "a table opened now joins";
      Append(*cursor, Row(commit ? 4 : 3));
    }
    TDataTable* kept = db_->FindDataTable("T", false);
    ASSERT_NE(kept, nullptr) << "kept by the transaction";
    EXPECT_EQ(kept->UseCount(), 0);
    if (commit) {
      db_->CommitTransaction();
    } else {
      db_->RollbackTransaction();
    }
    // Looked up by name again because the pointer in kept is no longer valid once the table is
    // freed.
    EXPECT_EQ(db_->FindDataTable("T", false), nullptr) << commit;
  }
  auto cursor = OpenCursor();
  TRow kept = Row(4);
  kept.Id = 3;  // the identifier the rolled-back record had is handed out again
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(2), kept}));
}

TEST_F(TransactionTest, AnIntermediateCommitWritesAndGoesOn) {
  MakeRows(2);
  auto cursor = OpenCursor();
  db_->StartTransaction();
  Append(*cursor, Row(3));
  db_->CommitTransaction(false);
  EXPECT_TRUE(db_->TransactionInProgress());
  EXPECT_TRUE(cursor->TransactionInProgress());
  // New baseline, taken after the intermediate commit: it includes Row(3), and the rollback must
  // return to it rather than to the two-row state.
  const std::vector<std::string> written = Files();
  Append(*cursor, Row(4));
  db_->RollbackTransaction();
  EXPECT_EQ(Files(), written) << "the rollback undoes only what followed the commit";
  EXPECT_EQ(Rows(*cursor), std::vector<TRow>({Row(1), Row(2), Row(3)}));
}

TEST_F(TransactionTest, ACursorSeesTheChangesOfAnotherCursorInsideTheTransaction) {
  MakeRows(2);
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction);
    auto first = OpenCursor();
    auto second = OpenCursor();
    if (transaction) db_->StartTransaction();
    Seek(*first, "A");
    const std::vector<uint8_t> stale = Current(*first);
    Seek(*second, "A");
    std::vector<uint8_t> buffer = Current(*second, true);
    // The name differs per round because the first round's change stays in the table; writing
    // "Renamed1" twice would leave the second round's stale image equal to the record.
    second->PutField(F_NAME, buffer.data(), transaction ? "Renamed2" : "Renamed1");
    second->ModifyRecord(buffer.data());
    // The first cursor's image is old: its delete is refused, and the
    // indexes stay sound (the old keys are never looked for).
    std::vector<uint8_t> old = stale;
    EXPECT_EQ(ErrorOf([&] { first->DeleteRecord(old.data()); }), TESSEL_KEYORRECDELETED);
    ExpectTreesSound(*first);
    if (transaction) db_->CommitTransaction();
    EXPECT_EQ(Rows(*first).size(), 2u);
  }
}

TEST_F(TransactionTest, AWriteFailureAtCommitReleasesEveryLockAndEndsTheTransaction) {
  // Fails the first write of a commit, then the second, and so on, until a commit needs fewer than
  // nth writes. With five writes, rounds 1 to 5 fail and round 6 succeeds and ends the loop. Every
  // round uses a fresh table, since a failed commit may leave its files half written.
  for (uint32_t nth = 1;; ++nth) {
    const std::string name = "C" + std::to_string(nth);
    MakeRows(2, name);
    auto cursor = OpenCursor(*db_, name);
    db_->StartTransaction();
    Change(*cursor);
    os::TFaultInjectionOS faults;
    uint16_t code = 0;
    bool fired = false;
    uint64_t flushes = 0;
    {
      // Installed only around the commit, so writes made while building the table don't count
      // towards nth.
      os::TScopedOS installed(faults);
      faults.FailCall(os::opFileWriteAt, nth, EIO);
      code = ErrorOf([&] { db_->CommitTransaction(true, true); });
      fired = faults.CallCount(os::opFileWriteAt) >= nth;
      flushes = faults.CallCount(os::opFileFlush);
      faults.ClearFaults();
    }
    EXPECT_FALSE(db_->TransactionInProgress());
    EXPECT_FALSE(cursor->TransactionInProgress());
    TTableLocks& locks = cursor->Table().Locks();
    EXPECT_FALSE(locks.WriteLocked() || locks.TransactionLocked() || locks.ReadLocked());
    EXPECT_TRUE(locks.HeldRecords().IsEmpty());
    if (!fired) {
      EXPECT_EQ(code, 0);
      // Success in the first round would mean the commit wrote nothing and no failure was ever
      // tried.
      EXPECT_GT(nth, 1u);
      EXPECT_GE(flushes, 3u) << "the forced commit flushes every file it wrote";
      EXPECT_EQ(Rows(*cursor), Changed());
      break;
    }
    SCOPED_TRACE("write " + std::to_string(nth));
    EXPECT_NE(code, 0);
    // Closed first, so that what follows goes through the other session's own cursor.
    cursor.reset();
    // Another session gets every lock, and finds the trees sound or flagged.
    TDataSession other(false);
    TDataDirectory* otherDb = other.OpenDataDirectory("db", dir_.Path());
    try {
      auto reader = OpenCursor(*otherDb, name);
      reader->WriteLockTable();
      reader->WriteUnlockTable();
      // Rows and check results are discarded: after a partial write their content is not
      // predictable, so reading may either finish or raise an engine error with a code.
      reader->SetIndexPos(PHYSICAL_ORDER_POS);
      (void)Rows(*reader);
      TOwnReadLock lock(reader->Table());
      (void)CheckIndexFile(reader->Table().IndexFile());
    } catch (const ETesselEngineError& e) {
      EXPECT_NE(e.ErrorCode, 0) << e.Message();
    }
  }
}

}  // namespace
}  // namespace tessel::testing
