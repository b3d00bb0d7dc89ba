// Byte-range locks and share modes. The scenarios between two users run
// twice: against a second handle in this process and against a child
// process, since both must see the same conflicts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/os.h"
#include "tests/support/temp_dir.h"

namespace tessel::os {
namespace {

constexpr uint8_t MODE_SHARED = OS_ACCESS_READWRITE | OS_SHARE_DENYNONE;
constexpr uint8_t MODE_EXCLUSIVE = OS_ACCESS_READWRITE | OS_SHARE_EXCLUSIVE;
constexpr int64_t HIGH_OFFSET = 4294967295;

struct TResult {
  bool ok;
  int error;
};

// One request to a peer, plain bytes so it can cross a pipe.
struct TCommand {
  // 'o' open, 'c' create, 'l' lock, 'u' unlock, 'x' close, 'd' delete,
  // 'r' rename (name to name2), 'p' give up root's rights, 'q' quit
  char op;
  uint8_t mode;
  int64_t offset;
  int64_t length;
  char name[256];
  char name2[256];
};

// Carries out a command on the peer's one handle.
TResult Execute(const TCommand& command, TOSHandle& handle) {
  bool ok = false;
  switch (command.op) {
    case 'o':
      handle = OSFileOpen(command.name, command.mode, false);
      ok = handle != OS_INVALID_HANDLE;
      break;
    case 'c':
      handle = OSFileCreate(command.name, false);
      ok = handle != OS_INVALID_HANDLE;
      break;
    case 'l':
      ok = OSFileLock(handle, command.offset, command.length);
      break;
    case 'u':
      ok = OSFileUnlock(handle, command.offset, command.length);
      break;
    case 'x':
      ok = OSFileClose(handle);
      handle = OS_INVALID_HANDLE;
      break;
    case 'd':
      ok = OSFileDelete(command.name);
      break;
    case 'r':
      ok = OSFileRename(command.name, command.name2);
      break;
    case 'p':
      // Run as an ordinary user from now on, so that files without write
      // permission can only be opened for reading.
      ok = ::getuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
      break;
  }
  return {ok, ok ? 0 : OSLastError()};
}

// The other user of a file.
class TPeer {
 public:
  virtual ~TPeer() = default;
  TResult Open(const std::string& name, uint8_t mode) { return Send('o', name, mode, 0, 0); }
  TResult Create(const std::string& name) { return Send('c', name, 0, 0, 0); }
  TResult Lock(int64_t offset, int64_t length) { return Send('l', "", 0, offset, length); }
  TResult Unlock(int64_t offset, int64_t length) { return Send('u', "", 0, offset, length); }
  TResult Close() { return Send('x', "", 0, 0, 0); }
  TResult Delete(const std::string& name) { return Send('d', name, 0, 0, 0); }
  TResult Rename(const std::string& from, const std::string& to) {
    return Send('r', from, 0, 0, 0, to);
  }
  TResult DropRights() { return Send('p', "", 0, 0, 0); }

 protected:
  virtual TResult Run(const TCommand& command) = 0;

 private:
  TResult Send(char op, const std::string& name, uint8_t mode, int64_t offset, int64_t length,
               const std::string& name2 = {}) {
    TCommand command{};
    command.op = op;
    command.mode = mode;
    command.offset = offset;
    command.length = length;
    std::strncpy(command.name, name.c_str(), sizeof command.name - 1);
    std::strncpy(command.name2, name2.c_str(), sizeof command.name2 - 1);
    return Run(command);
  }
};

class TInProcessPeer final : public TPeer {
 public:
  ~TInProcessPeer() override {
    if (handle_ != OS_INVALID_HANDLE) OSFileClose(handle_);
  }

 protected:
  TResult Run(const TCommand& command) override { return Execute(command, handle_); }

 private:
  TOSHandle handle_ = OS_INVALID_HANDLE;
};

// A forked child that carries out one command at a time. It never returns
// into the test framework: it leaves through _exit.
class TChildProcessPeer final : public TPeer {
 public:
  TChildProcessPeer() {
    int commands[2], results[2];
    if (::pipe(commands) != 0 || ::pipe(results) != 0) std::abort();
    child_ = ::fork();
    if (child_ < 0) std::abort();
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(results[0]);
      CloseInheritedFiles(commands[0], results[1]);
      Serve(commands[0], results[1]);
    }
    ::close(commands[0]);
    ::close(results[1]);
    toChild_ = commands[1];
    fromChild_ = results[0];
  }

  ~TChildProcessPeer() override {
    TCommand quit{};
    quit.op = 'q';
    (void)!::write(toChild_, &quit, sizeof quit);
    ::close(toChild_);
    ::close(fromChild_);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }

 protected:
  TResult Run(const TCommand& command) override {
    TResult result{false, EIO};
    if (::write(toChild_, &command, sizeof command) != sizeof command ||
        ::read(fromChild_, &result, sizeof result) != sizeof result) {
      ADD_FAILURE() << "the child process stopped answering";
      return {false, EIO};
    }
    return result;
  }

 private:
  // A descriptor inherited from the parent shares the parent's open file
  // description, and with it the parent's locks; the child must not keep one.
  static void CloseInheritedFiles(int keepA, int keepB) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    std::vector<int> inherited;
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != keepA && fd != keepB && fd != ::dirfd(dir)) inherited.push_back(fd);
    }
    ::closedir(dir);
    for (int fd : inherited) ::close(fd);
  }

  [[noreturn]] static void Serve(int in, int out) {
    TOSHandle handle = OS_INVALID_HANDLE;
    TCommand command{};
    while (::read(in, &command, sizeof command) == sizeof command && command.op != 'q') {
      const TResult result = Execute(command, handle);
      if (::write(out, &result, sizeof result) != sizeof result) break;
    }
    ::_exit(0);
  }

  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

enum TPeerKind { pkSameProcess, pkOtherProcess };

class OSLockPeerTest : public ::testing::TestWithParam<TPeerKind> {
 protected:
  void SetUp() override {
    // Fork before this process opens anything.
    peer_ = GetParam() == pkSameProcess ? std::unique_ptr<TPeer>(new TInProcessPeer())
                                        : std::unique_ptr<TPeer>(new TChildProcessPeer());
    testing::WriteFileBytes(file_, "0123456789");
  }
  void TearDown() override {
    if (handle_ != OS_INVALID_HANDLE) OSFileClose(handle_);
    peer_.reset();
  }

  // Opens the file through this process's own handle.
  void OpenOwn(uint8_t mode = MODE_SHARED) {
    handle_ = OSFileOpen(file_, mode, false);
    ASSERT_NE(handle_, OS_INVALID_HANDLE) << std::strerror(OSLastError());
  }
  void CloseOwn() {
    EXPECT_TRUE(OSFileClose(handle_));
    handle_ = OS_INVALID_HANDLE;
  }
  // A lock attempt that must fail because somebody holds the region.
  void ExpectBusy(int64_t offset, int64_t length) {
    EXPECT_FALSE(OSFileLock(handle_, offset, length)) << offset << "+" << length;
    EXPECT_TRUE(OSIsLockConflict(OSLastError())) << std::strerror(OSLastError());
  }

  testing::TTempDir dir_;
  std::string file_ = dir_.File("TABLE.DAT");
  std::unique_ptr<TPeer> peer_;
  TOSHandle handle_ = OS_INVALID_HANDLE;
};

TEST_P(OSLockPeerTest, RegionHeldByPeerFailsAtOnceUntilPeerCloses) {
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);
  ASSERT_TRUE(peer_->Lock(100, 10).ok);
  OpenOwn();

  ExpectBusy(100, 10);
  ExpectBusy(109, 5);                         // overlaps the last byte
  ExpectBusy(95, 6);                          // overlaps the first byte
  EXPECT_TRUE(OSFileLock(handle_, 90, 10));   // ends right before
  EXPECT_TRUE(OSFileLock(handle_, 110, 10));  // starts right after

  ASSERT_TRUE(peer_->Close().ok);  // its locks go with its handle
  EXPECT_TRUE(OSFileLock(handle_, 100, 10));
}

TEST_P(OSLockPeerTest, HighRegionsBeyondEndOfFileConflict) {
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);
  ASSERT_TRUE(peer_->Lock(HIGH_OFFSET, 1).ok);
  OpenOwn();

  ExpectBusy(HIGH_OFFSET, 1);
  ExpectBusy(HIGH_OFFSET - 10, 11);
  EXPECT_TRUE(OSFileLock(handle_, HIGH_OFFSET - 10, 10));
  EXPECT_TRUE(OSFileLock(handle_, HIGH_OFFSET + 1, 1));

  ASSERT_TRUE(peer_->Unlock(HIGH_OFFSET, 1).ok);
  EXPECT_TRUE(OSFileLock(handle_, HIGH_OFFSET, 1));
}

TEST_P(OSLockPeerTest, WrongUnlockKeepsTheLock) {
  OpenOwn();
  ASSERT_TRUE(OSFileLock(handle_, 200, 10));
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);

  for (const auto& [offset, length] : {std::pair<int64_t, int64_t>{200, 5}, {200, 11}, {201, 9}}) {
    EXPECT_FALSE(OSFileUnlock(handle_, offset, length)) << offset << "+" << length;
    EXPECT_FALSE(OSIsLockConflict(OSLastError()));
  }
  const TResult stillHeld = peer_->Lock(205, 1);
  EXPECT_FALSE(stillHeld.ok);
  EXPECT_TRUE(OSIsLockConflict(stillHeld.error));

  EXPECT_TRUE(OSFileUnlock(handle_, 200, 10));
  EXPECT_TRUE(peer_->Lock(200, 10).ok);
  ExpectBusy(200, 10);
}

TEST_P(OSLockPeerTest, OpensConflictWhenOneDeniesWhatTheOtherAsks) {
  constexpr uint8_t R = OS_ACCESS_READ;
  constexpr uint8_t W = OS_ACCESS_WRITE;
  constexpr uint8_t RW = OS_ACCESS_READWRITE;
  struct Case {
    uint8_t peerMode;
    uint8_t ownMode;
    bool ownOpens;
  } cases[] = {
      {MODE_EXCLUSIVE, MODE_SHARED, false},
      {MODE_SHARED, MODE_EXCLUSIVE, false},
      {MODE_EXCLUSIVE, MODE_EXCLUSIVE, false},
      {MODE_SHARED, MODE_SHARED, true},
      // Read-only opens take part the same way.
      {R | OS_SHARE_EXCLUSIVE, R | OS_SHARE_DENYNONE, false},
      {R | OS_SHARE_DENYNONE, R | OS_SHARE_EXCLUSIVE, false},
      // Mode 0 (and 1) in the sharing bits mean no sharing too.
      {RW, MODE_SHARED, false},
      {RW | 0x10, R | OS_SHARE_DENYNONE, false},
      // "Others may read" lets readers in and keeps writers out, also a
      // writer that was there first.
      {RW | OS_SHARE_DENYWRITE, R | OS_SHARE_DENYNONE, true},
      {RW | OS_SHARE_DENYWRITE, RW | OS_SHARE_DENYNONE, false},
      {R | OS_SHARE_DENYWRITE, R | OS_SHARE_DENYWRITE, true},
      {W | OS_SHARE_DENYNONE, R | OS_SHARE_DENYWRITE, false},
      // "Others may write" the other way round.
      {R | OS_SHARE_DENYREAD, W | OS_SHARE_DENYNONE, true},
      {R | OS_SHARE_DENYREAD, R | OS_SHARE_DENYNONE, false},
      {RW | OS_SHARE_DENYWRITE, R | OS_SHARE_DENYREAD, false},
      {W | OS_SHARE_DENYREAD, W | OS_SHARE_DENYREAD, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "peer mode " << int(c.peerMode) << ", own mode " << int(c.ownMode));
    ASSERT_TRUE(peer_->Open(file_, c.peerMode).ok);
    handle_ = OSFileOpen(file_, c.ownMode, false);
    if (c.ownOpens) {
      EXPECT_NE(handle_, OS_INVALID_HANDLE);
      CloseOwn();
    } else {
      EXPECT_EQ(handle_, OS_INVALID_HANDLE);
      EXPECT_EQ(OSLastError(), EACCES);
      EXPECT_EQ(OSLastNativeError(), 11013);  // TESSEL_OSEACCES
    }
    ASSERT_TRUE(peer_->Close().ok);
  }
  // Nothing is left behind by the refused opens.
  OpenOwn(MODE_EXCLUSIVE);
}

TEST_P(OSLockPeerTest, FileOpenAnywhereCannotBeDeletedOrRenamed) {
  const std::string moved = dir_.File("MOVED.DAT");
  for (const uint8_t peerMode : {MODE_SHARED, uint8_t(OS_ACCESS_READ | OS_SHARE_DENYNONE)}) {
    SCOPED_TRACE(::testing::Message() << "peer mode " << int(peerMode));
    ASSERT_TRUE(peer_->Open(file_, peerMode).ok);
    EXPECT_FALSE(OSFileDelete(file_));
    EXPECT_EQ(OSLastNativeError(), 11013);  // TESSEL_OSEACCES
    EXPECT_FALSE(OSFileRename(file_, moved));
    EXPECT_EQ(OSLastNativeError(), 11013);
    // Also under a name that differs in case only.
    EXPECT_FALSE(OSFileDelete(dir_.File("table.dat")));
    EXPECT_EQ(OSLastNativeError(), 11013);
    EXPECT_EQ(testing::ReadFileBytes(file_), "0123456789");
    EXPECT_FALSE(OSFileExists(moved));
    ASSERT_TRUE(peer_->Close().ok);
  }
  // The refused attempts held nothing back.
  ASSERT_TRUE(OSFileRename(file_, moved));
  EXPECT_FALSE(OSFileExists(file_));
  EXPECT_TRUE(OSFileDelete(moved));
}

TEST_P(OSLockPeerTest, PeerCannotDeleteWhatThisProcessHasOpen) {
  OpenOwn(OS_ACCESS_READ | OS_SHARE_DENYNONE);
  const TResult deleted = peer_->Delete(file_);
  EXPECT_FALSE(deleted.ok);
  EXPECT_EQ(deleted.error, EACCES);
  const TResult renamed = peer_->Rename(file_, dir_.File("MOVED.DAT"));
  EXPECT_FALSE(renamed.ok);
  EXPECT_EQ(renamed.error, EACCES);
  // Writes through the handle still reach the file under its name.
  CloseOwn();
  EXPECT_TRUE(peer_->Delete(file_).ok);
  EXPECT_FALSE(OSFileExists(file_));
}

TEST_P(OSLockPeerTest, CreateLeavesAFileOpenElsewhereUntouched) {
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);
  EXPECT_EQ(OSFileCreate(file_, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSLastError(), EACCES);
  EXPECT_EQ(testing::ReadFileBytes(file_), "0123456789");

  ASSERT_TRUE(peer_->Close().ok);
  handle_ = OSFileCreate(file_, false);
  ASSERT_NE(handle_, OS_INVALID_HANDLE);
  EXPECT_EQ(OSSizeOfFile(file_), 0);
  // The created file is exclusive.
  const TResult refused = peer_->Open(file_, MODE_SHARED);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, EACCES);
}

TEST_P(OSLockPeerTest, TemporaryFileGoesWithItsLastHandle) {
  handle_ = OSFileOpen(file_, MODE_SHARED, true);
  ASSERT_NE(handle_, OS_INVALID_HANDLE);
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);
  ASSERT_TRUE(peer_->Close().ok);
  EXPECT_TRUE(OSFileExists(file_));
  CloseOwn();
  EXPECT_FALSE(OSFileExists(file_));

  // While the peer still has it open, closing the temporary handle keeps it.
  testing::WriteFileBytes(file_, "x");
  handle_ = OSFileOpen(file_, MODE_SHARED, true);
  ASSERT_NE(handle_, OS_INVALID_HANDLE);
  ASSERT_TRUE(peer_->Open(file_, MODE_SHARED).ok);
  CloseOwn();
  EXPECT_TRUE(OSFileExists(file_));
  ASSERT_TRUE(peer_->Close().ok);
}

INSTANTIATE_TEST_SUITE_P(Peers, OSLockPeerTest, ::testing::Values(pkSameProcess, pkOtherProcess),
                         [](const ::testing::TestParamInfo<TPeerKind>& info) {
                           return info.param == pkSameProcess ? "SameProcess" : "OtherProcess";
                         });

// Two processes that can only read the file: the kernel gives them shared
// locks only, yet their exclusive locks and opens must conflict as any
// others do.
class OSReadOnlyLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFileBytes(file_, "0123456789");
    // Readable for everybody, writable for nobody but root.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    ASSERT_TRUE(first_.DropRights().ok);
    ASSERT_TRUE(second_.DropRights().ok);
  }

  testing::TTempDir dir_;
  std::string file_ = dir_.File("TABLE.DAT");
  TChildProcessPeer first_;
  TChildProcessPeer second_;
};

TEST_F(OSReadOnlyLockTest, LocksConflictBetweenReaders) {
  const uint8_t mode = OS_ACCESS_READ | OS_SHARE_DENYNONE;
  ASSERT_TRUE(first_.Open(file_, mode).ok);
  ASSERT_TRUE(second_.Open(file_, mode).ok);
  ASSERT_TRUE(first_.Lock(100, 10).ok);
  for (const auto& [offset, length] : {std::pair<int64_t, int64_t>{100, 10}, {105, 1}, {95, 6}}) {
    const TResult busy = second_.Lock(offset, length);
    EXPECT_FALSE(busy.ok) << offset << "+" << length;
    EXPECT_TRUE(OSIsLockConflict(busy.error)) << offset << "+" << length;
  }
  EXPECT_TRUE(second_.Lock(110, 1).ok);
  // A refused attempt left nothing behind: the first reader's lock is the
  // only one, and once it goes the region is free.
  ASSERT_TRUE(first_.Unlock(100, 10).ok);
  EXPECT_TRUE(second_.Lock(100, 10).ok);
  EXPECT_FALSE(first_.Lock(109, 1).ok);

  // A writer conflicts with the readers both ways (their descriptors stay
  // read-only when the file becomes writable).
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  const TOSHandle writer = OSFileOpen(file_, MODE_SHARED, false);
  ASSERT_NE(writer, OS_INVALID_HANDLE);
  EXPECT_FALSE(OSFileLock(writer, 100, 1));
  EXPECT_TRUE(OSFileLock(writer, 200, 1));
  EXPECT_FALSE(first_.Lock(200, 1).ok);
  EXPECT_TRUE(OSFileClose(writer));
}

TEST_F(OSReadOnlyLockTest, ExclusiveOpensConflictBetweenReaders) {
  ASSERT_TRUE(first_.Open(file_, OS_ACCESS_READ | OS_SHARE_EXCLUSIVE).ok);
  const TResult refused = second_.Open(file_, OS_ACCESS_READ | OS_SHARE_DENYNONE);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, EACCES);
  EXPECT_FALSE(OSFileDelete(file_));
  ASSERT_TRUE(first_.Close().ok);
  EXPECT_TRUE(second_.Open(file_, OS_ACCESS_READ | OS_SHARE_DENYNONE).ok);
  EXPECT_FALSE(first_.Open(file_, OS_ACCESS_READ | OS_SHARE_EXCLUSIVE).ok);
}

// Locks through one handle: the kernel never makes them conflict, the
// layer's own table must.
class OSLockHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFileBytes(file_, "0123456789");
    handle_ = OSFileOpen(file_, MODE_SHARED, false);
    ASSERT_NE(handle_, OS_INVALID_HANDLE);
  }
  void TearDown() override { OSFileClose(handle_); }

  testing::TTempDir dir_;
  std::string file_ = dir_.File("TABLE.DAT");
  TOSHandle handle_ = OS_INVALID_HANDLE;
};

TEST_F(OSLockHandleTest, SecondLockOfAnOverlappingRegionFails) {
  ASSERT_TRUE(OSFileLock(handle_, 1000, 10));
  for (const auto& [offset, length] :
       {std::pair<int64_t, int64_t>{1000, 10}, {1000, 1}, {1009, 1}, {990, 11}, {0, 2000}}) {
    EXPECT_FALSE(OSFileLock(handle_, offset, length)) << offset << "+" << length;
    EXPECT_EQ(OSLastError(), EAGAIN);
  }
  EXPECT_TRUE(OSFileLock(handle_, 1010, 1));
  EXPECT_TRUE(OSFileLock(handle_, 999, 1));
}

TEST_F(OSLockHandleTest, UnlockMustMatchALockExactly) {
  EXPECT_FALSE(OSFileUnlock(handle_, 0, 1));  // never locked
  ASSERT_TRUE(OSFileLock(handle_, 500, 4));
  EXPECT_FALSE(OSFileUnlock(handle_, 500, 2));
  EXPECT_FALSE(OSFileLock(handle_, 500, 4));  // still held
  EXPECT_TRUE(OSFileUnlock(handle_, 500, 4));
  EXPECT_FALSE(OSFileUnlock(handle_, 500, 4));  // and only once
  EXPECT_TRUE(OSFileLock(handle_, 500, 4));
}

TEST_F(OSLockHandleTest, RegionAtTheTopOfThe32BitRangeLocksBeyondEndOfFile) {
  EXPECT_TRUE(OSFileLock(handle_, HIGH_OFFSET, 1));
  EXPECT_TRUE(OSFileLock(handle_, HIGH_OFFSET - 1024, 1024));
  EXPECT_FALSE(OSFileLock(handle_, HIGH_OFFSET, 1));
  EXPECT_TRUE(OSFileUnlock(handle_, HIGH_OFFSET, 1));
  EXPECT_EQ(OSSizeOfFile(file_), 10);  // locking did not grow the file
}

TEST_F(OSLockHandleTest, InvalidRequestsAreErrorsNotConflicts) {
  struct Case {
    TOSHandle handle;
    int64_t offset;
    int64_t length;
    int error;
  } cases[] = {
      {handle_, 0, 0, EINVAL},
      {handle_, 0, -1, EINVAL},
      {handle_, -1, 1, EINVAL},
      {handle_, OS_SHARE_REGION_OFFSET, 1, EINVAL},  // reserved for share modes
      {handle_, OS_SHARE_REGION_OFFSET - 1, 2, EINVAL},
      {handle_, INT64_MAX, INT64_MAX, EINVAL},
      {OS_INVALID_HANDLE, 0, 1, EBADF},
      {handle_ + 1000, 0, 1, EBADF},
      {1, 0, 1, EBADF},  // a descriptor this layer never handed out
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(OSFileLock(c.handle, c.offset, c.length)) << c.offset << "+" << c.length;
    EXPECT_EQ(OSLastError(), c.error) << c.offset << "+" << c.length;
    EXPECT_FALSE(OSIsLockConflict(OSLastError()));
  }
  // The refused requests did not disturb the handle's share lock.
  EXPECT_EQ(OSFileOpen(file_, MODE_EXCLUSIVE, false), OS_INVALID_HANDLE);
}

}  // namespace
}  // namespace tessel::os
