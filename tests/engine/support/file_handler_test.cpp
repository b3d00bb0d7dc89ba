/*
 * Checks file handlers through their public calls, for the most part running one test body twice,
 * on a disk file and on an in-memory file, so that the two kinds stay interchangeable. The fixture
 * makes a file with known bytes and reopens it, and the tests compare contents, positions, sizes
 * and raised error codes. Later tests bring in a second process, injected system failures and
 * competing threads. Handlers on one name meet in a process-wide file registry, which is freed
 * after each test. On disk they also share one file position, so a Seek and the Read that depends
 * on it need a guard, while positional calls do not.
 */
#include "engine/support/file_handler.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "platform/os/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

using testing::TTempDir;

// Runs `action` and returns the engine error it raised (code 0 if none).
ETesselEngineError Raised(const std::function<void()>& action) {
  // An exception of another type passes through and fails the test, so it cannot be mistaken for
  // "no error".
  try {
    action();
  } catch (const ETesselEngineError& e) {
    return e;
  }
  // With nothing raised the result carries code 0, so a test that expects a particular TESSEL_
  // code fails in its comparison instead of passing silently.
  std::string contexts[ERROR_CONTEXT_COUNT];
  return ETesselEngineError("", 0, 0, 0, contexts, TSourceLocation::Current());
}

// The order at the end of a test matters: handlers local to the test body go first, then TearDown
// frees the registry, and dir_ is destroyed last. In-memory files of one test therefore do not
// reach the next.
class FileHandlerTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeGlobalFileList(); }

  // A handler on a file of `size` bytes 0, 1, 2 ... (mod 256), left open.
  void MakeOpen(TFileHandler& handler, int32_t size) {
    // The close and reopen below are needed: a created file stays exclusive until its handle
    // closes, and a fresh open starts again at position 0. Without them no second handler could
    // join, and the first read would start at the end of the data.
    handler.CreateFile();
    std::string bytes(static_cast<size_t>(size), '\0');
    // A byte's value tells its offset, so a read at 90 must give 90. Tests that compare values
    // directly stay below 128, where the sign of char does not matter.
    for (int32_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    handler.Write(bytes.data(), size);
    handler.CloseFile();
    handler.OpenFile();
  }

  TTempDir dir_;
};

// The parameter is true for an in-memory file and false for a disk file. Tests that need a real
// file, such as those with injected system calls, use FileHandlerTest directly.
class FileHandlerKindTest : public FileHandlerTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
  std::string Name(const std::string& base) const { return dir_.File(base); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileHandlerKindTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// The error carries the name the handler was given, and the failed open must leave the handler
// closed without creating the file.
TEST_P(FileHandlerKindTest, OpeningAMissingFileRaisesNoEntryNamingTheFile) {
  TFileHandler handler(Name("Missing.DAT"), InMemory());
  ETesselEngineError e = Raised([&] { handler.OpenFile(); });
  EXPECT_EQ(e.ErrorCode, TESSEL_OSENOENT);
  EXPECT_EQ(e.ErrorTable, Name("Missing.DAT"));
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_FALSE(handler.Exists());
}

TEST_P(FileHandlerKindTest, SeekReadAndTruncate) {
  TFileHandler handler(Name("Data.DAT"), InMemory());
  MakeOpen(handler, 100);
  // Offsets from the end are added to the size: 100 - 10 = 90.
  EXPECT_EQ(handler.Seek(-10, SEEK_FROM_END), 90);
  char buffer[20] = {};
  // The last argument accepts a short read: 20 bytes are wanted, 10 are left, and 10 is returned
  // with the position moved to the end.
  EXPECT_EQ(handler.Read(buffer, 20, true), 10);
  EXPECT_EQ(buffer[0], 90);
  EXPECT_EQ(handler.GetPos(), 100);

  handler.Seek(95, SEEK_FROM_BEGIN);
  // Without that argument a short read is an error. From 95 just 5 of the 10 bytes exist.
  ETesselEngineError e = Raised([&] { handler.Read(buffer, 10); });
  EXPECT_EQ(e.ErrorCode, TESSEL_READERR);
  EXPECT_EQ(e.ErrorTable, Name("Data.DAT"));

  // A seek that fails raises and leaves the position alone.
  handler.Seek(30, SEEK_FROM_BEGIN);
  // 30 - 31 would be -1, a position before the start of the file.
  EXPECT_EQ(Raised([&] { handler.Seek(-31, SEEK_FROM_CURRENT); }).ErrorCode, TESSEL_READERR);
  EXPECT_EQ(handler.GetPos(), 30);
  // Asking for the size must not disturb the position either, which is why GetPos is checked on
  // both sides of it.
  EXPECT_EQ(handler.GetSize(), 100);
  EXPECT_EQ(handler.GetPos(), 30);

  // A zero-byte write cuts the file at the position.
  handler.Seek(-50, SEEK_FROM_END);
  handler.Write(nullptr, 0);
  EXPECT_EQ(handler.GetSize(), 50);
  EXPECT_EQ(handler.GetPos(), 50);
  handler.Seek(0, SEEK_FROM_BEGIN);
  // The buffer is larger than the cut file, so bytes left beyond the cut would raise the count
  // above 50.
  char all[60] = {};
  EXPECT_EQ(handler.Read(all, 60, true), 50);
  EXPECT_EQ(all[49], 49);
  handler.CloseFile();
}

TEST_P(FileHandlerKindTest, PositionalReadsAndWritesLeaveThePosition) {
  TFileHandler handler(Name("At.DAT"), InMemory());
  MakeOpen(handler, 100);
  // A second handler on the same file shows both that writes are visible to it at once and whose
  // position moves.
  TFileHandler other(Name("At.DAT"), InMemory());
  other.OpenFile();
  handler.Seek(10, SEEK_FROM_BEGIN);  // a disk file's handlers share this position

  char buffer[20] = {};
  EXPECT_EQ(handler.ReadAt(50, buffer, 8), 8);
  EXPECT_EQ(buffer[0], 50);
  EXPECT_EQ(buffer[7], 57);
  EXPECT_EQ(handler.ReadAt(95, buffer, 10, true), 5);
  EXPECT_EQ(handler.ReadAt(100, buffer, 10, true), 0);
  // An offset far past the end counts as an empty short read, not as a failure, as long as short
  // reads are accepted.
  EXPECT_EQ(handler.ReadAt(int64_t{1} << 50, buffer, 10, true), 0);
  // The size becomes 120 + 2 = 122, and bytes 100 to 119 were never written.
  handler.WriteAt(120, "xy", 2);  // past the end: the gap reads as zeros
  handler.WriteAt(30, nullptr, 0);  // nothing, and no cut
  EXPECT_EQ(handler.GetSize(), 122);
  // Covers offsets 99 to 118: the last original byte, then 19 bytes of the gap.
  EXPECT_EQ(other.ReadAt(99, buffer, 20, true), 20);
  EXPECT_EQ(buffer[0], 99);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[19], 0);
  EXPECT_EQ(other.ReadAt(120, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");

  // Neither handle's position moved: a classic read continues where it was.
  EXPECT_EQ(handler.GetPos(), 10);
  // In-memory handles each keep their own position, so the other handler is still at 0. On disk it
  // sees the position 10 set through the first handler.
  EXPECT_EQ(other.GetPos(), InMemory() ? 0 : 10);
  char next = 0;
  // This one-byte read moves the position from 10 to 11, the value checked after the failing
  // cases.
  handler.Read(&next, 1);
  EXPECT_EQ(next, 10);

  struct TCase {
    const char* what;
    std::function<void()> action;
    uint16_t expected;
  };
  // The short read at 118 finds 4 of 10 bytes. Negative offsets and counts are refused even where
  // short reads are accepted, and INT64_MAX - 1 plus 2 bytes would overflow a 64-bit end offset,
  // so the range has to be checked without computing that sum.
  const std::vector<TCase> cases = {
      {"short read", [&] { handler.ReadAt(118, buffer, 10); }, TESSEL_READERR},
      {"read past the end", [&] { handler.ReadAt(200, buffer, 1); }, TESSEL_READERR},
      {"negative read offset", [&] { handler.ReadAt(-1, buffer, 1, true); }, TESSEL_READERR},
      {"negative read count", [&] { handler.ReadAt(0, buffer, -1, true); }, TESSEL_READERR},
      {"negative write offset", [&] { handler.WriteAt(-1, "x", 1); }, TESSEL_WRITEERR},
      {"write beyond any size", [&] { handler.WriteAt(INT64_MAX - 1, "xy", 2); },
       TESSEL_WRITEERR},
      // -1 is also the file layer's failure value: it must not pass as done.
      {"negative write count", [&] { handler.Write("x", -1); }, TESSEL_WRITEERR},
      {"negative positional write count", [&] { handler.WriteAt(0, "x", -1); }, TESSEL_WRITEERR},
      {"other negative count", [&] { handler.Write("x", -7); }, TESSEL_WRITEERR},
  };
  for (const TCase& c : cases) {
    ETesselEngineError e = Raised(c.action);
    EXPECT_EQ(e.ErrorCode, c.expected) << c.what;
    EXPECT_EQ(e.ErrorTable, Name("At.DAT")) << c.what;
  }
  EXPECT_EQ(handler.GetSize(), 122) << "failed writes changed nothing";
  EXPECT_EQ(handler.GetPos(), 11);
  other.CloseFile();
  handler.CloseFile();
}

// Header reads must reflect the file's present state, whoever changed it and even after it shrank
// to nothing. A copy of the header kept by the handler would fail here.
TEST_P(FileHandlerKindTest, HeaderReadsSeeEveryWriteAndSurviveAFileCutToNothing) {
  TFileHandler handler(Name("Head.DAT"), InMemory());
  MakeOpen(handler, 100);
  TFileHandler other(Name("Head.DAT"), InMemory());
  other.OpenFile();
  uint8_t buffer[8] = {};
  ASSERT_EQ(handler.ReadHeadAt(0, buffer, 8), 8);
  EXPECT_EQ(buffer[7], 7);

  // A write through another handler, and one by another process, show in
  // the next header read at once.
  other.WriteAt(2, "ab", 2);
  ASSERT_EQ(handler.ReadHeadAt(0, buffer, 4), 4);
  EXPECT_EQ(buffer[2], 'a');
  EXPECT_EQ(buffer[3], 'b');
  // An in-memory file belongs to this process, and a forked child would change its own copy, so
  // the second writer is tried on disk alone.
  if (!InMemory()) {
    const pid_t child = fork();
    // The child uses plain system calls and leaves through _exit, which skips the destructors and
    // exit handlers inherited from the test process. Its exit code is 0 if the one-byte write
    // succeeded.
    if (child == 0) {
      const int fd = ::open(Name("Head.DAT").c_str(), O_WRONLY);
      _exit(fd >= 0 && ::pwrite(fd, "Z", 1, 3) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(handler.ReadHeadAt(3, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'Z');
  }
  // Past the first page the reads are ordinary ones.
  other.WriteAt(5000, "q", 1);
  // The write at 5000 also extended the file from 100 to 5001 bytes, so the read must see the new
  // size as well.
  ASSERT_EQ(handler.ReadHeadAt(5000, buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'q');

  // Cut to nothing by someone else: a short read, or the read error, never
  // a crash.
  other.Seek(0, SEEK_FROM_BEGIN);
  other.Write(nullptr, 0);
  EXPECT_EQ(handler.ReadHeadAt(0, buffer, 4, true), 0);
  EXPECT_EQ(Raised([&] { handler.ReadHeadAt(0, buffer, 4); }).ErrorCode, TESSEL_READERR);
  // After growing again from nothing the header must be readable once more: the earlier empty
  // state may not stick.
  other.WriteAt(0, "abcd", 4);
  ASSERT_EQ(handler.ReadHeadAt(0, buffer, 4), 4);
  EXPECT_EQ(buffer[3], 'd');
  other.CloseFile();
  handler.CloseFile();
}

TEST_P(FileHandlerKindTest, RegionLocksConflictAcrossHandlersAndNeedAnExactUnlock) {
  TFileHandler first(Name("Locks.DAT"), InMemory());
  MakeOpen(first, 10);
  // The differing case still leads to the same file, and the equal File() pointers prove it.
  // Without one shared object the lock conflicts below would mean nothing.
  TFileHandler second(Name("locks.dat"), InMemory());
  second.OpenFile();
  ASSERT_EQ(first.File(), second.File());

  // The region starts at 4294967195, far beyond the 10 bytes of the file and beyond a signed
  // 32-bit value. Locks are taken on offsets, whether or not data exists there.
  const int64_t offset = 4294967295LL - 100;
  EXPECT_TRUE(first.LockRegion(offset, 10, true));
  // Locks do not nest: the handler that holds a region is refused a second lock on it.
  EXPECT_FALSE(first.LockRegion(offset, 10, true));
  // One byte inside the locked ten is enough for a conflict.
  EXPECT_FALSE(second.LockRegion(offset + 5, 1, true));
  // Unlocking needs the same offset and length. Releasing 5 of the 10 bytes is refused and leaves
  // the whole lock in place, as the next line confirms.
  EXPECT_FALSE(first.LockRegion(offset, 5, false));
  EXPECT_FALSE(second.LockRegion(offset, 10, true));  // still held
  EXPECT_TRUE(second.LockRegion(offset, 10, false));  // the file's lock, whoever took it
  EXPECT_TRUE(second.LockRegion(offset, 10, true));

  second.CloseFile();
  // On a closed handler the lock call answers false and raises nothing, unlike reads and writes.
  EXPECT_FALSE(second.LockRegion(0, 1, true));  // closed
  first.CloseFile();
  first.OpenFile();
  EXPECT_TRUE(first.LockRegion(offset, 10, true));  // gone with the last handle
}

TEST_P(FileHandlerKindTest, LifecycleOfAFile) {
  TFileHandler handler(Name("Life.DAT"), InMemory());
  handler.CreateFile();
  EXPECT_TRUE(handler.IsOpen());
  EXPECT_FALSE(handler.ReadOnly());
  handler.Write("abc", 3);
  // Clearing the property closes the file: the handler drops its file object and its handle
  // returns to 0, yet the file still exists.
  handler.SetIsOpen(false);
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_EQ(handler.File(), nullptr);
  EXPECT_EQ(handler.Handle(), 0);
  EXPECT_TRUE(handler.Exists());

  // Closing the last handle keeps the contents for the next open.
  handler.SetIsOpen(true);
  EXPECT_TRUE(handler.IsOpen());
  char buffer[3] = {};
  // The new handle starts at position 0, so the three bytes come back without a seek.
  handler.Read(buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Renaming is refused even when the open handle is the handler's own.
  EXPECT_EQ(Raised([&] { handler.RenameFile(Name("Moved.DAT")); }).ErrorCode, TESSEL_OSEACCES);
  handler.CloseFile();

  handler.RenameFile(Name("Moved.DAT"));
  // A successful rename also changes the handler's own name, so the Exists and DeleteFile calls
  // below act on the moved file.
  EXPECT_EQ(handler.FileName(), Name("Moved.DAT"));
  EXPECT_TRUE(handler.Exists());
  handler.DeleteFile();
  EXPECT_FALSE(handler.Exists());
  EXPECT_EQ(Raised([&] { handler.DeleteFile(); }).ErrorCode, TESSEL_OSENOENT);
}

TEST_P(FileHandlerKindTest, ExclusiveHandlersKeepOthersOut) {
  TFileHandler owner(Name("Excl.DAT"), InMemory());
  MakeOpen(owner, 10);
  // Outer blanks and case do not make a different file, but the error must repeat the name exactly
  // as the handler was given it.
  const std::string blanked = " " + Name("EXCL.DAT") + " ";
  TFileHandler intruder(blanked, InMemory());
  intruder.SetExclusive(true);
  // Exclusive use is refused while an ordinary handle exists. Once the owner has closed, the roles
  // turn round and the owner's ordinary open is the one refused.
  ETesselEngineError e = Raised([&] { intruder.OpenFile(); });
  EXPECT_EQ(e.ErrorCode, TESSEL_OSEACCES);
  EXPECT_EQ(e.ErrorTable, blanked);
  owner.CloseFile();
  intruder.OpenFile();
  EXPECT_EQ(Raised([&] { owner.OpenFile(); }).ErrorCode, TESSEL_OSEACCES);
}

TEST_P(FileHandlerKindTest, CopiesThroughTheHandler) {
  TFileHandler handler(Name("Orig.DAT"), InMemory());
  MakeOpen(handler, 1000);
  handler.CopyToFile(Name("Orig.BAK"), false, nullptr, nullptr, 5);
  handler.Seek(0, SEEK_FROM_BEGIN);
  // Overwrites the first bytes so that the copy back has something to restore: offset 0 must read
  // 0 again instead of 'c'.
  handler.Write("changed", 7);
  handler.CopyFromFile(Name("Orig.BAK"), false, nullptr, nullptr, 5);
  handler.Seek(0, SEEK_FROM_BEGIN);
  char first = 'x';
  handler.Read(&first, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(handler.GetSize(), 1000);
  EXPECT_EQ(Raised([&] { handler.CopyFromFile(Name("None.BAK"), false, nullptr, nullptr, 5); })
                .ErrorCode,
            TESSEL_OSENOENT);
}

TEST_F(FileHandlerTest, AClosedHandlerRefusesWork) {
  TFileHandler handler(dir_.File("Closed.DAT"));
  char c = 0;
  // The handler was never opened, and the file does not exist. The calls must raise the bad-handle
  // error with the handler's name before touching the disk.
  const std::vector<std::function<void()>> actions = {
      [&] { handler.Read(&c, 1); },
      [&] { handler.Write(&c, 1); },
      [&] { handler.ReadAt(0, &c, 1); },
      [&] { handler.WriteAt(0, &c, 1); },
      [&] { handler.Flush(); },
      [&] { handler.Seek(0, SEEK_FROM_BEGIN); },
      [&] { handler.GetSize(); },
      [&] { handler.CopyToFile(dir_.File("Closed.BAK"), false, nullptr, nullptr, 5); },
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    ETesselEngineError e = Raised(actions[i]);
    EXPECT_EQ(e.ErrorCode, TESSEL_OSEBADF) << "action " << i;
    EXPECT_EQ(e.ErrorTable, dir_.File("Closed.DAT")) << "action " << i;
  }
  EXPECT_FALSE(handler.LockRegion(0, 1, true));
  // The refused copy must not have created its destination.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Closed.BAK")));
}

TEST_F(FileHandlerTest, AFileOpenInAnotherProcessCannotBeDeletedOrRenamed) {
  const std::string name = dir_.File("Held.DAT");
  const std::string moved = dir_.File("Moved.DAT");
  testing::WriteFileBytes(name, "data");
  // Two pipes put the processes in step: the child reports that it holds the file, and the parent
  // later tells it to let go.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the file open until told to go.
    char answer = 0;
    // If opening raises, the handler below still sends 0, so the parent's read returns and its
    // check fails instead of waiting for ever.
    try {
      TFileHandler holder(name);
      holder.OpenFile();
      answer = holder.IsOpen() ? 1 : 0;
      (void)!::write(fromChild[1], &answer, 1);
      (void)!::read(toChild[0], &answer, 1);
    } catch (...) {
      (void)!::write(fromChild[1], &answer, 1);
    }
    ::_exit(0);
  }
  char ready = 0;
  // Blocks until the child has opened the file. Without this wait the delete could run first and
  // succeed.
  ASSERT_EQ(::read(fromChild[0], &ready, 1), 1);
  ASSERT_EQ(ready, 1);

  TFileHandler handler(name);
  EXPECT_EQ(Raised([&] { handler.DeleteFile(); }).ErrorCode, TESSEL_OSEACCES);
  EXPECT_EQ(Raised([&] { handler.RenameFile(moved); }).ErrorCode, TESSEL_OSEACCES);
  // A refused rename must leave the handler's name as it was, because the later rename starts from
  // it.
  EXPECT_EQ(handler.FileName(), name);
  EXPECT_EQ(testing::ReadFileBytes(name), "data");
  EXPECT_FALSE(std::filesystem::exists(moved));

  (void)!::write(toChild[1], &ready, 1);
  int status = 0;
  // Waiting for the child's end guarantees that its descriptor is closed, after which the same
  // rename and delete must succeed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  handler.RenameFile(moved);
  handler.DeleteFile();
  EXPECT_FALSE(std::filesystem::exists(moved));
}

TEST_F(FileHandlerTest, ReadOnlyFilesOpenForReading) {
  const std::string name = dir_.File("Locked.DAT");
  testing::WriteFileBytes(name, "data");
  std::filesystem::permissions(name, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  TFileHandler handler(name);
  handler.OpenFile();
  EXPECT_TRUE(handler.ReadOnly());
  EXPECT_TRUE(handler.ReadOnlyAttribute());
  // The handler opened without complaint, so the lack of write access shows at the first write.
  EXPECT_EQ(Raised([&] { handler.Write("x", 1); }).ErrorCode, TESSEL_WRITEERR);
  handler.CloseFile();

  // A file that only refuses writing opens read-only, without the attribute.
  const std::string other = dir_.File("Refuses.DAT");
  testing::WriteFileBytes(other, "data");
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  // Only the first open fails, with EACCES. The handler is expected to try again for reading,
  // which makes the two calls counted below.
  faults.FailCall(os::opFileOpen, 1, EACCES);
  TFileHandler refusing(other);
  refusing.OpenFile();
  EXPECT_TRUE(refusing.ReadOnly());
  EXPECT_FALSE(refusing.ReadOnlyAttribute());
  EXPECT_EQ(faults.CallCount(os::opFileOpen), 2u);
}

TEST_F(FileHandlerTest, OperatingSystemFailuresBecomeEngineErrors) {
  struct TCase {
    const char* what;
    os::TOSOperation operation;
    int32_t error;
    std::function<void(TFileHandler&)> action;
    uint16_t expected;
  };
  char buffer[4] = {};
  // A zero-byte write reaches the truncate call, and a failing positional read raises although
  // short reads are accepted, so a failure is not taken for the end of the file. The open and
  // attribute cases close first, since the handler arrives open.
  const std::vector<TCase> cases = {
      {"read", os::opFileRead, EIO, [&](TFileHandler& h) { h.Read(buffer, 4); }, TESSEL_READERR},
      {"write", os::opFileWrite, ENOSPC, [&](TFileHandler& h) { h.Write(buffer, 4); },
       TESSEL_WRITEERR},
      {"positional read", os::opFileReadAt, EIO,
       [&](TFileHandler& h) { h.ReadAt(0, buffer, 4, true); }, TESSEL_READERR},
      {"positional write", os::opFileWriteAt, ENOSPC,
       [&](TFileHandler& h) { h.WriteAt(0, buffer, 4); }, TESSEL_WRITEERR},
      {"truncate", os::opSetEndOfFile, EIO, [&](TFileHandler& h) { h.Write(nullptr, 0); },
       TESSEL_WRITEERR},
      {"flush", os::opFileFlush, EIO, [&](TFileHandler& h) { h.Flush(); }, TESSEL_WRITEERR},
      {"seek", os::opFileSeek, EIO, [&](TFileHandler& h) { h.Seek(0, SEEK_FROM_BEGIN); },
       TESSEL_READERR},
      {"open", os::opFileOpen, EMFILE,
       [&](TFileHandler& h) {
         h.CloseFile();
         h.OpenFile();
       },
       TESSEL_OSEMFILE},
      {"attributes", os::opFileAttr, EACCES,
       [&](TFileHandler& h) {
         h.CloseFile();
         h.OpenFile();
       },
       TESSEL_OSEACCES},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir_.File(std::string(c.what) + ".DAT");
    TFileHandler handler(name);
    // The file is prepared before the faults are installed, so the failure hits the action under
    // test and not the setup.
    MakeOpen(handler, 16);
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    faults.FailCall(c.operation, 1, c.error, true);
    ETesselEngineError e = Raised([&] { c.action(handler); });
    EXPECT_EQ(e.ErrorCode, c.expected);
    EXPECT_EQ(e.ErrorTable, name);
  }
}

TEST_F(FileHandlerTest, GuardedSeeksAndReadsOfTwoThreadsDoNotMix) {
  const int32_t words = 4096;
  const std::string name = dir_.File("Shared.DAT");
  {
    TFileHandler writer(name);
    writer.CreateFile();
    // Word i holds the value i at offset 4 * i, so a read from the wrong place gives itself away.
    for (int32_t i = 0; i < words; ++i) writer.Write(&i, sizeof i);
    writer.CloseFile();
  }
  // Keeps one handle open throughout, so the shared disk object and its position outlive either
  // thread's handler.
  TFileHandler keep(name);
  keep.OpenFile();
  auto reader = [&](int32_t start, int32_t& mismatches) {
    TFileHandler handler(name);
    handler.OpenFile();
    for (int32_t n = 0; n < 2000; ++n) {
      const int32_t index = (start + n * 7) % words;
      // -1 is not a stored value, so a read that delivers nothing counts as a mismatch.
      int32_t value = -1;
      {
        // The guard has to cover both calls. Otherwise the other thread's Seek could fall between
        // them and this Read would start at the wrong word.
        TFileHandlerGuard guard(handler);
        handler.Seek(int64_t{index} * 4, SEEK_FROM_BEGIN);
        handler.Read(&value, sizeof value);
      }
      if (value != index) ++mismatches;
    }
    handler.CloseFile();
  };
  int32_t mismatchesA = 0;
  int32_t mismatchesB = 0;
  // Each thread counts into its own variable, read after the joins, so the counters need no lock.
  // std::ref is needed because std::thread copies its arguments.
  std::thread a(reader, 0, std::ref(mismatchesA));
  std::thread b(reader, 1000, std::ref(mismatchesB));
  a.join();
  b.join();
  EXPECT_EQ(mismatchesA, 0);
  EXPECT_EQ(mismatchesB, 0);
  keep.CloseFile();
}

// Positional reads take no section and leave the shared file pointer alone,
// so they may run between another thread's guarded Seek and Read.
TEST_F(FileHandlerTest, PositionalReadsRunBesideGuardedSeeksAndReads) {
  const int32_t words = 4096;
  const std::string name = dir_.File("Mixed.DAT");
  {
    TFileHandler writer(name);
    writer.CreateFile();
    for (int32_t i = 0; i < words; ++i) writer.Write(&i, sizeof i);
    writer.CloseFile();
  }
  auto reader = [&](int32_t start, bool positional, int32_t& mismatches) {
    TFileHandler handler(name);
    handler.OpenFile();
    for (int32_t n = 0; n < 3000; ++n) {
      const int32_t index = (start + n * 7) % words;
      int32_t value = -1;
      if (positional) {
        // Taken without a guard on purpose: the offset travels with the call, so no shared
        // position is involved.
        handler.ReadAt(int64_t{index} * 4, &value, sizeof value);
      } else {
        TFileHandlerGuard guard(handler);
        handler.Seek(int64_t{index} * 4, SEEK_FROM_BEGIN);
        handler.Read(&value, sizeof value);
      }
      if (value != index) ++mismatches;
    }
    handler.CloseFile();
  };
  int32_t mismatches[3] = {};
  // One thread depends on the shared position while two read positionally. A positional read that
  // moved it would show up in the first counter.
  std::thread classic(reader, 0, false, std::ref(mismatches[0]));
  std::thread a(reader, 1000, true, std::ref(mismatches[1]));
  std::thread b(reader, 2000, true, std::ref(mismatches[2]));
  classic.join();
  a.join();
  b.join();
  EXPECT_EQ(mismatches[0], 0) << "a positional read moved the shared pointer";
  EXPECT_EQ(mismatches[1], 0);
  EXPECT_EQ(mismatches[2], 0);
}

// A positional write that was never flushed is lost with a power failure,
// and one that was flushed is kept.
TEST_F(FileHandlerTest, UnflushedPositionalWritesAreDropped) {
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  TFileHandler handler(dir_.File("Drop.DAT"));
  MakeOpen(handler, 16);
  handler.WriteAt(2, "kept", 4);
  // Also makes the 16 bytes from MakeOpen permanent, since the fault layer was installed before
  // they were written.
  handler.Flush();
  handler.WriteAt(8, "lost", 4);
  handler.WriteAt(30, "grown", 5);
  EXPECT_EQ(handler.GetSize(), 35);
  // Both later writes vanish: the overwritten bytes 8 to 11 get their old values back, and the
  // growth from 16 to 35 bytes is undone.
  faults.DropUnflushedWrites();
  EXPECT_EQ(handler.GetSize(), 16);
  char buffer[16] = {};
  EXPECT_EQ(handler.ReadAt(0, buffer, 16), 16);
  EXPECT_EQ(std::string(buffer + 2, 4), "kept");
  EXPECT_EQ(buffer[8], 8) << "the unflushed write is undone";
  EXPECT_EQ(buffer[11], 11);
  handler.CloseFile();
}

}  // namespace
}  // namespace tessel
