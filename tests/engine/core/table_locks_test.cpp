// The locking protocol of tables. The scenarios between users run twice:
// against table objects of this process (they share the file objects, so
// they conflict like processes do) and against table objects in a forked
// child process.
#include "tests/support/engine_errors.h"
#include "engine/core/table/table_locks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/table/lock_regions.h"
#include "platform/os/fault_injection.h"
#include "platform/os/os.h"
#include "tests/support/delegating_os.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

// Shares one int32_t with engine error codes, 0 for a false result and -1 for an unknown operation
// or a dead child, so that an outcome can cross the pipe as a single number.
constexpr int32_t OK = 1;  // result of an operation that returned without error

// The operating system as the engine sees it in these tests: calls are
// counted by the fault-injection layer; sleeps are counted, not slept; read
// slots can be scripted.
class TTestOS final : public testing::TDelegatingOS {
 public:
  TTestOS() : TDelegatingOS(faults) {}

  os::TFaultInjectionOS faults;
  std::map<uint32_t, size_t> sleeps;  // milliseconds -> number of sleeps
  std::deque<uint32_t> randoms;       // answers of Random before the real ones

  // Counts sleeps of exactly this length. Waits by the session's settings and the short waits for
  // file regions have different lengths, so the tests can tell which of the two retry loops ran.
  size_t Sleeps(uint32_t milliseconds) const {
    const auto it = sleeps.find(milliseconds);
    return it == sleeps.end() ? 0 : it->second;
  }
  // Counts lock and unlock calls made in this process. A forked child works on its own copy of the
  // counters, so its calls do not show here. Tests compare the count before and after a step to
  // prove that the step never went to the file.
  uint64_t RegionCalls() const {
    return faults.CallCount(os::opFileLock) + faults.CallCount(os::opFileUnlock);
  }

  // Returns at once, so scenarios that run out of retries cost no real time.
  void Sleep(uint32_t milliseconds) override { ++sleeps[milliseconds]; }
  // A scripted answer is reduced by the range just as a real one would be: with a range of 65536,
  // a scripted 65537 comes out as 1. Once the script is used up, answers come from the layer
  // below.
  uint32_t Random(uint32_t range) override {
    if (randoms.empty()) return faults.Random(range);
    const uint32_t value = randoms.front();
    randoms.pop_front();
    return value % range;
  }
};

enum TFileKind : int32_t { fkData, fkIndex, fkBlob };

// One open table object over the fixture's files, with the table-object
// side of the lock state played by plain flags.
struct TParty final : TTableLockHost {
  TParty(const std::string& directory, uint8_t retries)
      : directory(directory),
        data(directory + "T.DAT"),
        index(directory + "T.IDX"),
        blob(directory + "T.BLB") {
    // The number of retries belongs to the session, which each party has for itself, so one user
    // can fail at once while another waits.
    session.SetLockRetries(retries);
    data.OpenFile();
    index.OpenFile();
    blob.OpenFile();
  }

  const TDataSession& Session() const override { return session; }
  std::string TableName() const override { return "T"; }
  std::string TableDirectory() const override { return directory; }
  bool IsExclusive() const override { return exclusive; }
  bool IsReadOnlyByAttribute() const override { return data.ReadOnlyAttribute(); }
  bool IsRemote() const override { return remote; }
  bool HasBlobFields() const override { return hasBlob; }
  bool InTransaction() const override { return inTransaction; }
  // Counts the calls and returns a canned answer, so a test can check both when a lock method
  // looks for changes and that it passes the answer on.
  bool PerformChangeDetection() override {
    ++detections;
    return changes;
  }

  TFileHandler& File(int32_t kind) {
    return kind == fkData ? data : kind == fkIndex ? index : blob;
  }

  std::string directory;
  TDataSession session{false};
  TFileHandler data, index, blob;
  bool exclusive = false;
  bool remote = false;
  bool hasBlob = true;
  bool inTransaction = false;
  bool changes = false;
  int detections = 0;
  // Declared last because it is built from *this and the three handlers. Members are destroyed in
  // reverse order, so the lock state goes while the handlers still exist.
  TTableLocks locks{*this, &data, &index, &blob};
};

using testing::ErrorOf;

// --- The other users -----------------------------------------------------------

enum TOp : int32_t {
  opQuit,
  opLockRecord,  // as a cursor operation: the read lock it leaves is released
  opUnlockRecord,
  opLockTable,
  opUnlockTable,
  opLockSemaphore,
  opWriteLockTable,
  opWriteUnlockTable,
  opTryRegion,
  opReleaseRegion,
};

// One request to another user, plain bytes so it can cross a pipe.
struct TCommand {
  // Fixed-width fields and no pointers: a value means the same on both sides of the fork. The
  // brace lists in TOthers rely on this order of members.
  int32_t party;
  int32_t op;
  int32_t file;
  int32_t n;
  int64_t offset;
  int64_t length;
};

// OK or 0 for the Boolean result, or the engine error raised.
int32_t Execute(TParty& p, const TCommand& c) {
  try {
    switch (c.op) {
      case opLockRecord:
        // If this raises, the read unlock below is skipped. That is right, because a failed record
        // lock leaves no read lock behind, which the retry test checks.
        p.locks.UserWriteLockRecord(c.n);
        p.locks.ReadUnlockTable();
        return OK;
      case opUnlockRecord: p.locks.UserWriteUnlockRecord(c.n); return OK;
      case opLockTable: p.locks.UserWriteLockTable(); return OK;
      case opUnlockTable: p.locks.UserWriteUnlockTable(); return OK;
      case opLockSemaphore: return p.locks.UserLockSemaphore(c.n) ? OK : 0;
      case opWriteLockTable: p.locks.WriteLockTable(); return OK;
      case opWriteUnlockTable: p.locks.WriteUnlockTable(); return OK;
      case opTryRegion: return p.File(c.file).LockRegion(c.offset, c.length, true) ? OK : 0;
      case opReleaseRegion: return p.File(c.file).LockRegion(c.offset, c.length, false) ? OK : 0;
    }
  } catch (const ETesselEngineError& e) {
    // Engine errors alone become results. Anything else leaves this function: in this process it
    // fails the test, in the child it ends the service loop with exit code 1.
    return e.ErrorCode;
  }
  return -1;
}

// Two table objects of other users (parties 0 and 1), each on its own file
// handlers, with LockRetries 0 so that they fail at once.
class TOthers {
 public:
  virtual ~TOthers() = default;

  int32_t LockRecord(int party, int32_t n) { return Run({party, opLockRecord, 0, n, 0, 0}); }
  int32_t UnlockRecord(int party, int32_t n) { return Run({party, opUnlockRecord, 0, n, 0, 0}); }
  int32_t LockTable(int party) { return Run({party, opLockTable, 0, 0, 0, 0}); }
  int32_t UnlockTable(int party) { return Run({party, opUnlockTable, 0, 0, 0, 0}); }
  int32_t LockSemaphore(int party, int32_t n) { return Run({party, opLockSemaphore, 0, n, 0, 0}); }
  int32_t WriteLockTable(int party) { return Run({party, opWriteLockTable, 0, 0, 0, 0}); }
  int32_t WriteUnlockTable(int party) { return Run({party, opWriteUnlockTable, 0, 0, 0, 0}); }
  // Takes a raw file region past the lock protocol, in one attempt. Tests use it to stage states
  // that no single protocol call leaves behind, such as the data write byte held without the index
  // region.
  int32_t Hold(int party, TFileKind file, int64_t offset, int64_t length) {
    return Run({party, opTryRegion, file, 0, offset, length});
  }
  int32_t Release(int party, TFileKind file, int64_t offset, int64_t length) {
    return Run({party, opReleaseRegion, file, 0, offset, length});
  }
  // Whether the region is free for this party right now (left free again).
  bool CanLock(int party, TFileKind file, int64_t offset, int64_t length) {
    // The probe has to come from a party that does not hold the region itself, since the release
    // after a successful probe would give up that party's own lock as well.
    if (Hold(party, file, offset, length) != OK) return false;
    EXPECT_EQ(Release(party, file, offset, length), OK);
    return true;
  }

 protected:
  virtual int32_t Run(const TCommand& command) = 0;
};

class TInProcessOthers final : public TOthers {
 public:
  // Each party opens the files through its own handlers and has no retries, so a conflict is
  // answered at once.
  explicit TInProcessOthers(const std::string& directory)
      : parties_{std::make_unique<TParty>(directory, 0), std::make_unique<TParty>(directory, 0)} {}

 protected:
  int32_t Run(const TCommand& command) override {
    return Execute(*parties_[command.party], command);
  }

 private:
  std::unique_ptr<TParty> parties_[2];
};

// A forked child holding the two table objects. It never returns into the
// test framework: it leaves through _exit.
class TChildProcessOthers final : public TOthers {
 public:
  explicit TChildProcessOthers(const std::string& directory) {
    int commands[2], results[2];
    if (::pipe(commands) != 0 || ::pipe(results) != 0) std::abort();
    // From here both processes run the same code. The child branch ends in Serve, which does not
    // return, so the lines after it belong to the parent.
    child_ = ::fork();
    if (child_ < 0) std::abort();
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(results[0]);
      // Must come before Serve opens the table files, or the child would close its own handlers.
      // The two pipe ends it still needs are passed in and spared.
      CloseInheritedFiles(commands[0], results[1]);
      Serve(directory, commands[0], results[1]);
    }
    ::close(commands[0]);
    ::close(results[1]);
    toChild_ = commands[1];
    fromChild_ = results[0];
  }

  ~TChildProcessOthers() override {
    // Asks the child to leave its loop, then waits for it, so that no zombie remains and its exit
    // status can be checked. A status other than 0 means that an exception ended the service loop.
    const TCommand quit{0, opQuit, 0, 0, 0, 0};
    if (::write(toChild_, &quit, sizeof quit) != sizeof quit) ADD_FAILURE() << "child gone";
    ::close(toChild_);
    ::close(fromChild_);
    int status = 0;
    ::waitpid(child_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

 protected:
  int32_t Run(const TCommand& command) override {
    int32_t result = -1;
    // Strictly one request, one answer. The parent does not send a second command before it has
    // read the result of the first, so the two pipes cannot get out of step.
    if (::write(toChild_, &command, sizeof command) != sizeof command ||
        ::read(fromChild_, &result, sizeof result) != sizeof result) {
      ADD_FAILURE() << "the child process stopped answering";
      return -1;
    }
    return result;
  }

 private:
  // A descriptor inherited from the parent shares the parent's open file
  // description, and with it the parent's locks; the child must not keep one.
  static void CloseInheritedFiles(int keepA, int keepB) {
    // Linux lists a process's open descriptors here, one entry per number. Where the directory
    // cannot be opened, nothing is closed.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    std::vector<int> inherited;
    while (const dirent* entry = ::readdir(dir)) {
      // "." and ".." turn into 0 and fall out together with the standard streams. The descriptor
      // of the listing itself is skipped because closedir closes it.
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != keepA && fd != keepB && fd != ::dirfd(dir)) inherited.push_back(fd);
    }
    ::closedir(dir);
    // Closed after the listing is finished, so that the directory does not change while it is
    // being read.
    for (int fd : inherited) ::close(fd);
  }

  [[noreturn]] static void Serve(const std::string& directory, int in, int out) {
    int code = 0;
    try {
      // Opened after the fork and after the inherited descriptors are gone, so these files have
      // open file descriptions of their own and conflict with the parent's. Both objects are
      // destroyed at the end of the try block, before _exit ends the process.
      TParty a(directory, 0), b(directory, 0);
      TCommand command{};
      // A closed pipe or a short read ends the loop like opQuit, so the child does not outlive a
      // parent that has gone away.
      while (::read(in, &command, sizeof command) == sizeof command && command.op != opQuit) {
        const int32_t result = Execute(command.party == 0 ? a : b, command);
        if (::write(out, &result, sizeof result) != sizeof result) break;
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }

  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

// --- Fixtures --------------------------------------------------------------------

class TableLocksTest : public ::testing::Test {
 protected:
  // The files need to exist so that the parties can open them. Zeros will do: these tests lock
  // byte ranges, which may lie far beyond the end of a 512-byte file, and look at no contents.
  void SetUp() override {
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"}) {
      testing::WriteFileBytes(dir_.File(name), std::string(512, '\0'));
    }
  }

  testing::TTempDir dir_;
  TTestOS os_;
  // Declared after os_ and therefore destroyed before it, so the installation ends while the
  // object it refers to still exists.
  os::TScopedOS installed_{os_};
};

enum TPlacement { plSameProcess, plOtherProcess };

class TableLocksSharedTest : public TableLocksTest,
                             public ::testing::WithParamInterface<TPlacement> {
 protected:
  void SetUp() override {
    // The base writes the table files first, since parties in either process open them in their
    // constructors.
    TableLocksTest::SetUp();
    // The child is forked before this process opens the files.
    if (GetParam() == plSameProcess) {
      others_ = std::make_unique<TInProcessOthers>(dir_.Path());
    } else {
      others_ = std::make_unique<TChildProcessOthers>(dir_.Path());
    }
    self_ = std::make_unique<TParty>(dir_.Path(), DEFAULT_LOCK_RETRIES);
  }
  void TearDown() override {
    self_.reset();
    others_.reset();
  }

  std::unique_ptr<TOthers> others_;
  std::unique_ptr<TParty> self_;
};

// --- Scenarios between users --------------------------------------------------

TEST_P(TableLocksSharedTest, RecordLocksExcludeWithTheSessionsRetries) {
  TTableLocks& self = self_->locks;
  // The other user's record lock stays in place through all the failing attempts that follow.
  ASSERT_EQ(others_->LockRecord(0, 5), OK);

  self_->session.SetLockRetries(0);
  os_.sleeps.clear();
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockRecord(5); }), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(os_.Sleeps(DEFAULT_LOCK_WAIT), 0u) << "LockRetries 0: one attempt, no sleep";
  EXPECT_FALSE(self.ReadLocked()) << "a failed record lock holds nothing";

  self_->session.SetLockRetries(DEFAULT_LOCK_RETRIES);
  os_.sleeps.clear();
  self_->detections = 0;
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockRecord(5); }), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(os_.Sleeps(DEFAULT_LOCK_WAIT), 15u) << "16 attempts, 15 sleeps";
  EXPECT_EQ(self_->detections, 16) << "the read lock is taken again before every attempt";
  EXPECT_FALSE(self.ReadLocked());
  EXPECT_FALSE(self.CheckForRecordWriteLock(5));

  // Strict change detection: the caller already holds the read lock for the
  // first attempt; the retries take it again.
  self_->session.SetStrictChangeDetection(true);
  // Two retries make three attempts. Without strict detection that would be three detections; here
  // the first attempt relies on the caller's read lock, which leaves two.
  self_->session.SetLockRetries(2);
  self_->detections = 0;
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockRecord(5); }), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(self_->detections, 2);
  self_->session.SetStrictChangeDetection(false);

  EXPECT_EQ(others_->LockRecord(1, 5), TESSEL_RECLOCKFAILED) << "still held by its owner";
  // The result of the lock methods tells whether another user changed the table, not whether the
  // lock was had. Failure is an exception, so a successful lock with no changes returns false, as
  // further down for record 5.
  self_->changes = true;
  EXPECT_TRUE(self.UserWriteLockRecord(6)) << "another record is free; changes are reported";
  EXPECT_TRUE(self.ReadLocked()) << "the read lock stays for the caller's operation";
  self.ReadUnlockTable();
  self_->changes = false;

  ASSERT_EQ(others_->UnlockRecord(0, 5), OK);
  EXPECT_FALSE(self.UserWriteLockRecord(5));
  self.ReadUnlockTable();
  // Both records are now held by self, although its read lock has been released: record locks live
  // on independently of it.
  EXPECT_EQ(others_->LockRecord(0, 5), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(others_->LockRecord(0, 6), TESSEL_RECLOCKFAILED);
  self.UserWriteUnlockRecord(5);
  self.UserWriteUnlockRecord(6);
  EXPECT_EQ(others_->LockRecord(0, 5), OK);
  EXPECT_EQ(others_->LockRecord(1, 6), OK);
}

TEST_P(TableLocksSharedTest, TableAndRecordLocksExcludeEachOther) {
  TTableLocks& self = self_->locks;
  ASSERT_EQ(others_->LockTable(0), OK);
  self_->session.SetLockRetries(0);
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockRecord(7); }), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockTable(); }), TESSEL_LOCKED);
  // Nobody locked record 7 by itself. The other user's table lock covers the bytes of the records,
  // so the record counts as locked.
  EXPECT_TRUE(self.RecordIsLocked(7));
  EXPECT_EQ(others_->LockRecord(1, 7), TESSEL_RECLOCKFAILED);

  self_->session.SetLockRetries(DEFAULT_LOCK_RETRIES);
  os_.sleeps.clear();
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockTable(); }), TESSEL_LOCKED);
  EXPECT_EQ(os_.Sleeps(DEFAULT_LOCK_WAIT), 15u);
  EXPECT_FALSE(self.TableIsLocked());

  ASSERT_EQ(others_->UnlockTable(0), OK);
  self.UserWriteLockRecord(7);
  self.ReadUnlockTable();
  EXPECT_EQ(others_->LockTable(1), TESSEL_LOCKED) << "a record lock keeps the table lock out";
  self.UserWriteUnlockRecord(7);
  ASSERT_EQ(others_->LockTable(1), OK);
  ASSERT_EQ(others_->UnlockTable(1), OK);

  // While the table lock is held, record locks succeed without the file.
  self_->changes = true;
  EXPECT_TRUE(self.UserWriteLockTable());
  EXPECT_TRUE(self.TableIsLocked());
  // Nothing from here to the comparison below may reach the file: the table lock already held
  // answers the lock, the unlock and the question.
  const uint64_t calls = os_.RegionCalls();
  // False although `changes` is set: under the own table lock no change detection runs for a
  // record lock.
  EXPECT_FALSE(self.UserWriteLockRecord(9));
  // Does not raise, though record 9 was never registered. Without the table lock, unlocking a
  // record that is not held is an error.
  self.UserWriteUnlockRecord(9);
  EXPECT_TRUE(self.RecordIsLocked(9));
  EXPECT_EQ(os_.RegionCalls(), calls);
  EXPECT_EQ(others_->LockRecord(0, 9), TESSEL_RECLOCKFAILED);
  // The table region covers records 1 to 200 000 001, and no more.
  EXPECT_FALSE(others_->CanLock(0, fkData, RecordLockOffset(200000001), 1));
  EXPECT_TRUE(others_->CanLock(0, fkData, RecordLockOffset(200000002), 1));
  // The write byte lies outside the table region, so holding a table lock does not by itself
  // occupy the byte that writers and transactions use.
  EXPECT_TRUE(others_->CanLock(0, fkData, DATA_WRITE_LOCK_OFFSET, 1));
  self.UserWriteUnlockTable();
  EXPECT_FALSE(self.TableIsLocked());
  EXPECT_EQ(others_->LockRecord(0, 9), OK);
}

TEST_P(TableLocksSharedTest, SemaphoresUseTheirOwnBytes) {
  TTableLocks& self = self_->locks;
  // Valid semaphores are 1 to 1024. Numbers outside that range give false and do not raise, unlike
  // bad record numbers.
  for (int32_t n : {0, -1, 1025}) {
    EXPECT_FALSE(self.UserLockSemaphore(n)) << n;
    EXPECT_FALSE(self.UserUnlockSemaphore(n)) << n;
  }
  // Record numbers past the table region would lock bytes of semaphores
  // 1 and 1024 (or the bytes below them): refused, and nothing is taken.
  for (int32_t n : {200000002, 200000003, 200001026, 2147483647}) {
    EXPECT_EQ(ErrorOf([&] { self.UserWriteLockRecord(n); }), TESSEL_RECLOCKFAILED) << n;
    EXPECT_FALSE(self.ReadLocked()) << n;
    EXPECT_FALSE(self.RecordIsLocked(n)) << n;
  }
  EXPECT_TRUE(others_->CanLock(0, fkData, 0xF4143DFB, 1));
  EXPECT_TRUE(others_->CanLock(0, fkData, 0xF41439FC, 1));
  EXPECT_TRUE(self.UserLockSemaphore(1));
  EXPECT_TRUE(self.UserLockSemaphore(1024));
  // Offsets fall as semaphore numbers rise: number n sits at 0xF4143DFC - n, so 1 is at 0xF4143DFB
  // and 1024 (0x400) at 0xF41439FC. The bytes for 0 and 1025 on either side must stay free, which
  // the next checks show.
  EXPECT_FALSE(others_->CanLock(0, fkData, 0xF4143DFB, 1));
  EXPECT_FALSE(others_->CanLock(0, fkData, 0xF41439FC, 1));
  EXPECT_TRUE(others_->CanLock(0, fkData, 0xF4143DFC, 1)) << "no semaphore 0";
  EXPECT_TRUE(others_->CanLock(0, fkData, 0xF41439FB, 1)) << "no semaphore 1025";
  EXPECT_EQ(others_->LockSemaphore(0, 1), 0);
  EXPECT_EQ(others_->LockSemaphore(0, 2), OK);

  os_.sleeps.clear();
  // Waits by the session's retries just as a record lock does, then reports the failure through
  // the result.
  EXPECT_FALSE(self.UserLockSemaphore(2)) << "semaphores never raise";
  EXPECT_EQ(os_.Sleeps(DEFAULT_LOCK_WAIT), 15u);

  // Independent of the other locks.
  EXPECT_EQ(others_->LockTable(1), OK);
  EXPECT_TRUE(self.UserLockSemaphore(3));
  EXPECT_TRUE(self.UserUnlockSemaphore(1));
  // A second unlock is answered with false, where a record that is not held would raise
  // TESSEL_UNLOCKFAILED.
  EXPECT_FALSE(self.UserUnlockSemaphore(1)) << "not held any more";
  EXPECT_EQ(others_->LockSemaphore(1, 1), OK);
}

TEST_P(TableLocksSharedTest, RecordIsLockedLeavesNoLockBehind) {
  TTableLocks& self = self_->locks;
  ASSERT_EQ(others_->LockRecord(0, 9), OK);
  // The answer comes from trying the region. A probe that fails must not disturb the owner, and
  // one that succeeds has to give the region back.
  EXPECT_TRUE(self.RecordIsLocked(9));
  EXPECT_EQ(others_->LockRecord(1, 9), TESSEL_RECLOCKFAILED) << "still only the owner's";
  ASSERT_EQ(others_->UnlockRecord(0, 9), OK);

  EXPECT_FALSE(self.RecordIsLocked(9));
  EXPECT_FALSE(self.RecordIsLocked(0));
  // A successful probe must not be entered among the locks this table object holds either.
  EXPECT_FALSE(self.CheckForRecordWriteLock(9));
  EXPECT_EQ(others_->LockRecord(1, 9), OK) << "the probe released what it took";

  self.UserWriteLockRecord(11);
  self.ReadUnlockTable();
  // The read lock has been released by now, so the own record lock alone has to give the answer
  // below.
  const uint64_t calls = os_.RegionCalls();
  EXPECT_TRUE(self.RecordIsLocked(11)) << "own locks answer without probing";
  EXPECT_EQ(os_.RegionCalls(), calls);
}

TEST_P(TableLocksSharedTest, RecordUnlockInsideATransactionWaitsForItsEnd) {
  TTableLocks& self = self_->locks;
  // Set before the first lock, because the lock methods ask the host whether a transaction is open
  // to decide if an unlock is postponed.
  self_->inTransaction = true;
  ASSERT_FALSE(self.TransactionWriteLockTable());
  ASSERT_TRUE(self.TransactionLocked());
  EXPECT_EQ(others_->WriteLockTable(0), TESSEL_LOCKTIMEOUT)
      << "the transaction holds the write byte";

  self.UserWriteLockRecord(4);
  self.UserWriteLockRecord(6);
  // Inside the transaction these calls just mark the records. The file locks stay, so no other
  // user can edit a row whose new values are not yet final.
  self.UserWriteUnlockRecord(4);
  self.UserWriteUnlockRecord(6);
  EXPECT_TRUE(self.CheckForDeferredRecordUnlock(4));
  EXPECT_TRUE(self.CheckForRecordWriteLock(4));
  // Locking a record again whose unlock is pending cancels the pending unlock. Outside this case a
  // second lock of an own record is an error.
  EXPECT_FALSE(self.UserWriteLockRecord(6)) << "held already: done";
  EXPECT_FALSE(self.CheckForDeferredRecordUnlock(6)) << "locked again, so kept";
  EXPECT_EQ(others_->LockRecord(0, 4), TESSEL_RECLOCKFAILED);
  // ErrorOf gives 0 when nothing is raised: the call returns normally and takes nothing, so
  // callers cannot infer from the missing error that they hold the table.
  EXPECT_EQ(ErrorOf([&] { self.UserWriteLockTable(); }), 0);
  EXPECT_FALSE(self.TableIsLocked()) << "no table lock inside a transaction";

  self_->inTransaction = false;
  // Carries out the pending unlocks along with releasing the write lock. Record 4 becomes free,
  // while record 6, locked again meanwhile, stays with its owner.
  self.TransactionWriteUnlockTable();
  EXPECT_FALSE(self.TransactionLocked());
  EXPECT_FALSE(self.CheckForRecordWriteLock(4));
  EXPECT_TRUE(self.CheckForRecordWriteLock(6));
  EXPECT_EQ(others_->LockRecord(0, 4), OK);
  EXPECT_EQ(others_->LockRecord(0, 6), TESSEL_RECLOCKFAILED);
  EXPECT_EQ(others_->WriteLockTable(0), OK);
  EXPECT_EQ(others_->WriteUnlockTable(0), OK);
}

TEST_P(TableLocksSharedTest, TableUnlockWaitsForTheRecordsBeingEdited) {
  TTableLocks& self = self_->locks;
  self.UserWriteLockTable();
  for (int32_t n : {3, 5}) {
    // Registers the record as being edited by a cursor. The record lock below leaves no entry of
    // its own under the table lock, so this registration is what tells the table unlock to wait.
    self.AddCursorRecordWriteLock(n);
    EXPECT_FALSE(self.UserWriteLockRecord(n));
    EXPECT_FALSE(self.CheckForRecordWriteLock(n)) << "never locked on its own";
  }
  // Two edited records are registered, so the call notes the wish and keeps the region.
  self.UserWriteUnlockTable();
  EXPECT_TRUE(self.TableIsLocked());
  EXPECT_TRUE(self.TableUnlockDeferred());
  EXPECT_EQ(others_->LockRecord(0, 8), TESSEL_RECLOCKFAILED);

  // The registration goes first and the record unlock second. The unlock then looks at what is
  // still registered, and the one that finds nothing left releases the table too.
  self.RemoveCursorRecordWriteLock(3);
  self.UserWriteUnlockRecord(3);
  EXPECT_TRUE(self.TableIsLocked()) << "record 5 is still edited";
  EXPECT_TRUE(self.TableUnlockDeferred());
  EXPECT_EQ(others_->LockTable(0), TESSEL_LOCKED);

  self.RemoveCursorRecordWriteLock(5);
  self.UserWriteUnlockRecord(5);
  EXPECT_FALSE(self.TableIsLocked());
  EXPECT_FALSE(self.TableUnlockDeferred());
  EXPECT_EQ(others_->LockRecord(0, 8), OK);
}

TEST_P(TableLocksSharedTest, AnOpenTransactionOfAnotherUserIsWaitedForByTheSessionsRetries) {
  TTableLocks& self = self_->locks;
  // Two retries of 10 ms are unlike the fixed file-lock retries in both number and length, so the
  // counts below show which way of waiting was used.
  self_->session.SetLockRetries(2);
  self_->session.SetLockWait(10);
  // Another user's transaction between its operations: the data write byte
  // alone.
  ASSERT_EQ(others_->Hold(0, fkData, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH), OK);
  // Both ways of taking the write byte must behave alike, so each case pairs the locking call with
  // the question whether the lock is held.
  const struct {
    const char* what;
    std::function<void()> lock;
    std::function<bool()> held;
  } cases[] = {
      {"write lock", [&] { self.WriteLockTable(); }, [&] { return self.WriteLocked(); }},
      {"transaction lock", [&] { self.TransactionWriteLockTable(); },
       [&] { return self.TransactionLocked(); }},
  };
  for (const auto& c : cases) {
    os_.sleeps.clear();
    EXPECT_EQ(ErrorOf(c.lock), TESSEL_LOCKTIMEOUT) << c.what;
    EXPECT_EQ(os_.Sleeps(10), 2u) << c.what << ": the session's two retries";
    // A first short wait is allowed, since the method may try again before it finds that the index
    // file is free and that a transaction, not an update, is in the way.
    EXPECT_LE(os_.Sleeps(FILE_LOCK_RETRY_WAIT), 1u) << c.what;
    EXPECT_FALSE(c.held()) << c.what;
    EXPECT_TRUE(others_->CanLock(1, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH))
        << c.what << ": the probe of the index file left nothing held";
  }

  // An update at work holds the index file's write region as well: it ends
  // soon, and is waited for as long as ever, whatever the session says.
  ASSERT_EQ(others_->Hold(0, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);
  os_.sleeps.clear();
  EXPECT_EQ(ErrorOf([&] { self.WriteLockTable(); }), TESSEL_LOCKTIMEOUT);
  EXPECT_EQ(os_.Sleeps(FILE_LOCK_RETRY_WAIT), static_cast<size_t>(FILE_LOCK_RETRIES));
  // Not a single wait by the session's settings: the two kinds of waiting are alternatives and do
  // not add up.
  EXPECT_EQ(os_.Sleeps(10), 0u);
  ASSERT_EQ(others_->Release(0, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);

  // The transaction ended: the lock is had at once.
  ASSERT_EQ(others_->Release(0, fkData, DATA_WRITE_LOCK_OFFSET, DATA_WRITE_LOCK_LENGTH), OK);
  EXPECT_FALSE(self.WriteLockTable());
  EXPECT_TRUE(self.WriteLocked());
  self.WriteUnlockTable();
}

TEST_P(TableLocksSharedTest, AFailedLockReleasesWhatTheSameCallTook) {
  TTableLocks& self = self_->locks;
  // The index file's writer region is busy: the data write byte taken first
  // must be free again.
  ASSERT_EQ(others_->Hold(0, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);
  os_.sleeps.clear();
  EXPECT_EQ(ErrorOf([&] { self.WriteLockTable(); }), TESSEL_LOCKTIMEOUT);
  EXPECT_EQ(os_.Sleeps(FILE_LOCK_RETRY_WAIT), static_cast<size_t>(FILE_LOCK_RETRIES));
  EXPECT_FALSE(self.WriteLocked());
  EXPECT_TRUE(others_->CanLock(1, fkData, DATA_WRITE_LOCK_OFFSET, 1));
  ASSERT_EQ(others_->Release(0, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);

  // The blob file's is busy: the data byte and the index region are free.
  ASSERT_EQ(others_->Hold(0, fkBlob, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);
  // Regions are taken in the order data, index, blob, so a failure at the last one has two earlier
  // ones to give back.
  EXPECT_EQ(ErrorOf([&] { self.WriteLockTable(); }), TESSEL_LOCKTIMEOUT);
  EXPECT_TRUE(others_->CanLock(1, fkData, DATA_WRITE_LOCK_OFFSET, 1));
  EXPECT_TRUE(others_->CanLock(1, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH));
  // A reader whose blob slot cannot be had leaves no index slot.
  EXPECT_EQ(ErrorOf([&] { self.ReadLockTable(); }), TESSEL_LOCKTIMEOUT);
  EXPECT_FALSE(self.ReadLocked());
  // A reader holds one slot within this region. That the whole region can be locked proves that no
  // slot was left behind, whichever one was drawn.
  EXPECT_TRUE(others_->CanLock(1, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH));
  ASSERT_EQ(others_->Release(0, fkBlob, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);

  // Without blob fields the blob file takes no part.
  self_->hasBlob = false;
  // The blob region is busy again, and the write lock has to succeed all the same, because the
  // table reports no blob fields.
  ASSERT_EQ(others_->Hold(0, fkBlob, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);
  EXPECT_FALSE(self.WriteLockTable());
  EXPECT_TRUE(self.WriteLocked());
  self.WriteUnlockTable();
  ASSERT_EQ(others_->Release(0, fkBlob, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH), OK);
  self_->hasBlob = true;

  EXPECT_FALSE(self.WriteLockTable());
  EXPECT_TRUE(self.WriteLocked());
  EXPECT_FALSE(others_->CanLock(1, fkData, DATA_WRITE_LOCK_OFFSET, 1));
  // Probing the last slot of one file and the first slot of the other shows that a writer's region
  // takes in the slots of readers, which keeps readers and writers apart.
  EXPECT_FALSE(others_->CanLock(1, fkIndex, ReadSlotOffset(READ_SLOT_LAST), 1));
  EXPECT_FALSE(others_->CanLock(1, fkBlob, ReadSlotOffset(READ_SLOT_FIRST), 1));
  self.WriteUnlockTable();
  EXPECT_TRUE(others_->CanLock(1, fkData, DATA_WRITE_LOCK_OFFSET, 1));
  EXPECT_TRUE(others_->CanLock(1, fkIndex, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH));
  EXPECT_TRUE(others_->CanLock(1, fkBlob, FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH));
}

// Runs each shared scenario once per placement. The generator gives the runs readable names, which
// GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Placement, TableLocksSharedTest,
                         ::testing::Values(plSameProcess, plOtherProcess),
                         [](const ::testing::TestParamInfo<TPlacement>& info) {
                           return info.param == plSameProcess ? "SameProcess" : "OtherProcess";
                         });

// --- One table object ----------------------------------------------------------

TEST_F(TableLocksTest, ExclusiveAndReadOnlyTablesTouchNoRegion) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only attribute" : "exclusive");
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"}) {
      // Set before the party opens the files. The exclusive pass runs first with write permission,
      // so the read-only pass is the last to touch the permissions.
      std::filesystem::permissions(dir_.File(name),
                                   readOnly ? std::filesystem::perms::owner_read
                                            : std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
    }
    TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
    p.exclusive = !readOnly;
    ASSERT_EQ(p.IsReadOnlyByAttribute(), readOnly);
    TTableLocks& locks = p.locks;
    // Taken after the files were opened, so that just the lock operations count.
    const uint64_t calls = os_.RegionCalls();

    EXPECT_FALSE(locks.UserWriteLockRecord(1));
    locks.UserWriteUnlockRecord(1);
    EXPECT_FALSE(locks.RecordIsLocked(1));
    EXPECT_FALSE(locks.UserWriteLockTable());
    // Right after a table lock that reported no error: with no other user to keep out, the call
    // does not even record the lock.
    EXPECT_FALSE(locks.TableIsLocked());
    locks.UserWriteUnlockTable();
    EXPECT_FALSE(locks.UserReadLockTable());
    locks.UserReadUnlockTable();
    EXPECT_FALSE(locks.ReadLockTable());
    locks.ReadUnlockTable();
    EXPECT_FALSE(locks.WriteLockTable());
    locks.WriteUnlockTable();
    EXPECT_FALSE(locks.TransactionWriteLockTable());
    // The transaction lock is remembered even here, unlike the table lock above, although no
    // region is taken.
    EXPECT_TRUE(locks.TransactionLocked());
    locks.TransactionWriteUnlockTable();
    EXPECT_TRUE(locks.UserLockSemaphore(1));
    EXPECT_TRUE(locks.UserUnlockSemaphore(1));
    locks.ReleaseAll();

    EXPECT_EQ(os_.RegionCalls(), calls);
    // Without a region lock there is no point at which another user's changes could be looked for,
    // so the host is not asked.
    EXPECT_EQ(p.detections, 0);
  }
}

TEST_F(TableLocksTest, RemoteTablesKeepOnlyTheBookkeeping) {
  TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
  p.remote = true;
  TTableLocks& locks = p.locks;
  const uint64_t calls = os_.RegionCalls();

  EXPECT_FALSE(locks.UserWriteLockRecord(5));
  // The lock is registered although no file region was taken, unlike in the exclusive case, where
  // the table lock leaves no trace.
  EXPECT_TRUE(locks.CheckForRecordWriteLock(5));
  EXPECT_TRUE(locks.RecordIsLocked(5));
  EXPECT_FALSE(locks.RecordIsLocked(6)) << "the local answer stands";
  locks.UserWriteUnlockRecord(5);
  EXPECT_FALSE(locks.CheckForRecordWriteLock(5));
  EXPECT_FALSE(locks.UserWriteLockTable());
  EXPECT_TRUE(locks.TableIsLocked());
  locks.UserWriteUnlockTable();
  EXPECT_FALSE(locks.TableIsLocked());
  EXPECT_FALSE(locks.ReadLockTable());
  EXPECT_FALSE(locks.WriteLockTable());
  EXPECT_FALSE(locks.TransactionWriteLockTable());
  locks.TransactionWriteUnlockTable();

  EXPECT_EQ(os_.RegionCalls(), calls);
  EXPECT_EQ(p.detections, 0);
}

TEST_F(TableLocksTest, BadRecordNumbersAndOwnLocksFailAtOnce) {
  TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
  TParty q(dir_.Path(), 0);
  TTableLocks& locks = p.locks;

  // Each action must fail with its own code: TESSEL_RECLOCKFAILED for locking and
  // TESSEL_UNLOCKFAILED for unlocking, the latter also for a valid number that is not held.
  struct {
    std::function<void()> action;
    uint16_t code;
  } const cases[] = {
      {[&] { locks.UserWriteLockRecord(0); }, TESSEL_RECLOCKFAILED},
      {[&] { locks.UserWriteLockRecord(-1); }, TESSEL_RECLOCKFAILED},
      {[&] { locks.UserWriteUnlockRecord(0); }, TESSEL_UNLOCKFAILED},
      {[&] { locks.UserWriteUnlockRecord(-1); }, TESSEL_UNLOCKFAILED},
      {[&] { locks.UserWriteUnlockRecord(12); }, TESSEL_UNLOCKFAILED},  // not held
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ErrorOf(cases[i].action), cases[i].code) << "case " << i;
  }
  // Record -1 would be the data write byte's offset.
  EXPECT_EQ(ErrorOf([&] { q.locks.WriteLockTable(); }), 0);
  EXPECT_TRUE(q.locks.WriteLocked());
  q.locks.WriteUnlockTable();

  locks.UserWriteLockRecord(12);
  locks.ReadUnlockTable();
  os_.sleeps.clear();
  // Spelled out instead of using ErrorOf, because the error also has to carry the table name and
  // directory that the host reports.
  try {
    locks.UserWriteLockRecord(12);
    ADD_FAILURE() << "a second lock of an own record succeeded";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_RECLOCKFAILED);
    EXPECT_EQ(e.ErrorTable, "T");
    EXPECT_EQ(e.ErrorDatabase, dir_.Path());
  }
  EXPECT_EQ(os_.Sleeps(DEFAULT_LOCK_WAIT), 0u) << "waiting for oneself cannot help";
  // The refused second attempt must not cost the first lock, neither in the bookkeeping nor, as
  // the next line shows, in the file.
  EXPECT_TRUE(locks.CheckForRecordWriteLock(12));
  EXPECT_EQ(ErrorOf([&] { q.locks.UserWriteLockRecord(12); }), TESSEL_RECLOCKFAILED);
}

TEST_F(TableLocksTest, ReadSlotsAreDrawnAgainOnEveryTry) {
  TParty a(dir_.Path(), DEFAULT_LOCK_RETRIES), b(dir_.Path(), DEFAULT_LOCK_RETRIES);
  TParty probe(dir_.Path(), 0);
  // Without blob fields a read lock draws one slot per try, for the index file alone, so the
  // scripted answers match the tries one to one.
  a.hasBlob = b.hasBlob = false;

  os_.randoms = {0};  // 0 stands for slot 1
  EXPECT_FALSE(a.locks.ReadLockTable());
  // The probe bypasses the protocol and asks for one byte: it fails because the slot drawn by the
  // first reader is taken.
  EXPECT_FALSE(probe.index.LockRegion(ReadSlotOffset(1), 1, true));

  os_.randoms = {65536 + 1, 1, 7};  // slot 1 twice (busy), then slot 7
  os_.sleeps.clear();
  EXPECT_FALSE(b.locks.ReadLockTable());
  // Three draws, two of them busy, make two waits. Reusing the first draw would never get past the
  // other reader's slot.
  EXPECT_EQ(os_.Sleeps(FILE_LOCK_RETRY_WAIT), 2u);
  EXPECT_FALSE(probe.index.LockRegion(ReadSlotOffset(7), 1, true));

  // A read lock does not nest and is not taken under a table-wide lock.
  EXPECT_FALSE(a.locks.ReadLockTable());
  EXPECT_FALSE(a.locks.UserReadLockTable());
  EXPECT_EQ(a.detections, 1);
  a.locks.ReadUnlockTable();
  b.locks.ReadUnlockTable();
  // Locks the whole writer region to show that both readers' slots are gone, and releases it at
  // once so that the table lock below meets no obstacle.
  EXPECT_TRUE(probe.index.LockRegion(FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH, true));
  EXPECT_TRUE(probe.index.LockRegion(FILE_WRITE_LOCK_OFFSET, FILE_WRITE_LOCK_LENGTH, false));

  // The table lock already keeps other users' changes out, so the read lock request returns
  // without being recorded.
  a.locks.UserWriteLockTable();
  EXPECT_FALSE(a.locks.ReadLockTable());
  EXPECT_FALSE(a.locks.ReadLocked());
}

TEST_F(TableLocksTest, ChangeDetectionRunsWhereALockMakesTheHeadersStable) {
  TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
  TTableLocks& locks = p.locks;
  p.changes = true;
  EXPECT_TRUE(locks.UserWriteLockTable());
  locks.UserWriteUnlockTable();
  EXPECT_TRUE(locks.UserReadLockTable());
  locks.UserReadUnlockTable();
  EXPECT_TRUE(locks.WriteLockTable());
  // `changes` is still set, so false here means that detection was not run: a lock that is held
  // already cannot have missed a change.
  EXPECT_FALSE(locks.WriteLockTable()) << "held already";
  locks.WriteUnlockTable();
  EXPECT_EQ(p.detections, 3);

  p.inTransaction = true;
  EXPECT_TRUE(locks.TransactionWriteLockTable());
  EXPECT_FALSE(locks.WriteLockTable()) << "the transaction's lock keeps writers out already";
  // The write lock is noted as held although the transaction's lock did the work, so callers can
  // pair it with an unlock as usual.
  EXPECT_TRUE(locks.WriteLocked());
  EXPECT_EQ(p.detections, 4);
  // Gives up the inner lock first; the write byte itself belongs to the transaction until the call
  // below.
  locks.WriteUnlockTable();
  p.inTransaction = false;
  locks.TransactionWriteUnlockTable();
}

TEST_F(TableLocksTest, ReleaseAllLeavesNoRegionHeld) {
  TParty probe(dir_.Path(), 0);
  // Takes and releases each region through separate handlers without retries. A single byte still
  // held by the party under test makes one of these fail.
  const auto everythingFree = [&] {
    EXPECT_TRUE(probe.data.LockRegion(TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH, true));
    EXPECT_TRUE(probe.data.LockRegion(TABLE_LOCK_OFFSET, TABLE_LOCK_LENGTH, false));
    for (TFileHandler* file : {&probe.data, &probe.index, &probe.blob}) {
      EXPECT_TRUE(file->LockRegion(FILE_WRITE_LOCK_OFFSET, 0x10001, true)) << file->FileName();
      EXPECT_TRUE(file->LockRegion(FILE_WRITE_LOCK_OFFSET, 0x10001, false));
    }
  };

  {
    // A transaction with its write lock and record locks, one deferred.
    TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
    p.inTransaction = true;
    // Taken before the transaction's write lock, and its unlock is never asked for. ReleaseAll
    // thus meets a plainly held record beside the deferred record 3.
    p.locks.UserWriteLockRecord(2);
    p.locks.ReadUnlockTable();
    p.locks.TransactionWriteLockTable();
    p.locks.UserWriteLockRecord(3);
    p.locks.UserWriteUnlockRecord(3);
    p.locks.AddCursorRecordWriteLock(2);
    p.locks.WriteLockTable();
    // Must clear the regions and the bookkeeping together: held, deferred and cursor records as
    // well as the lock flags.
    p.locks.ReleaseAll();
    EXPECT_FALSE(p.locks.TransactionLocked() || p.locks.WriteLocked());
    EXPECT_TRUE(p.locks.HeldRecords().IsEmpty());
    EXPECT_TRUE(p.locks.DeferredRecords().IsEmpty());
    EXPECT_FALSE(p.locks.HasCursorRecordWriteLocks());
    // Runs while the party still has its files open, so the regions are free because of ReleaseAll
    // and not because closing the files dropped the locks.
    everythingFree();
  }
  {
    // A user table lock whose unlock waits for an edited record, and the
    // user's read lock.
    TParty p(dir_.Path(), DEFAULT_LOCK_RETRIES);
    p.locks.UserReadLockTable();
    p.locks.UserWriteLockTable();
    p.locks.AddCursorRecordWriteLock(4);
    // Stays pending because record 4 is registered as edited, and nothing in this block removes
    // that registration. ReleaseAll has to free the table regardless.
    p.locks.UserWriteUnlockTable();
    ASSERT_TRUE(p.locks.TableUnlockDeferred());
    p.locks.ReleaseAll();
    EXPECT_FALSE(p.locks.TableIsLocked() || p.locks.TableUnlockDeferred() ||
                 p.locks.UserReadLocked());
    everythingFree();
  }
}

}  // namespace
}  // namespace tessel
