/*
 * Exercises TFaultInjectionOS, which passes file calls on to another OS layer while counting them,
 * failing chosen ones and remembering what is needed to undo unflushed writes. Each test works on
 * real files in its own temporary directory. Calls under test go through faults_, while file
 * contents are prepared and checked with helpers that it does not count. FailCall arms a fault,
 * ClearFaults removes it, and DropUnflushedWrites plays a power loss by putting files back to
 * their last flushed state.
 */
#include "platform/os/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "tests/support/temp_dir.h"

namespace tessel::os {
namespace {

using testing::ReadFileBytes;
using testing::TTempDir;
using testing::WriteFileBytes;

// Denying nothing lets a second handle open the same file while handle_ is still open.
constexpr uint8_t MODE_SHARED = OS_ACCESS_READWRITE | OS_SHARE_DENYNONE;

class OSFaultInjectionTest : public ::testing::Test {
 protected:
  // Faults go first so that the final close is not failed by one left armed. A test that closes
  // handle_ itself must set it to OS_INVALID_HANDLE, or it would be closed twice here.
  void TearDown() override {
    faults_.ClearFaults();
    if (handle_ != OS_INVALID_HANDLE) faults_.FileClose(handle_);
  }

  // Replaces handle_ without closing the old one, so an earlier handle must be closed before.
  TOSHandle Open(const std::string& name) {
    handle_ = faults_.FileOpen(name, MODE_SHARED, false);
    EXPECT_NE(handle_, OS_INVALID_HANDLE);
    return handle_;
  }
  // Counts as one seek and one write, and leaves the file pointer behind the written bytes. A
  // failed assertion leaves only this helper, not the calling test.
  void WriteAt(int64_t offset, const std::string& bytes) {
    ASSERT_EQ(faults_.FileSeek(handle_, OS_SEEK_BEGIN, offset), offset);
    ASSERT_EQ(faults_.FileWrite(handle_, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
  }
  // Sets the file size to the offset, which also grows the file when the offset lies past its end.
  void TruncateAt(int64_t offset) {
    ASSERT_EQ(faults_.FileSeek(handle_, OS_SEEK_BEGIN, offset), offset);
    ASSERT_TRUE(faults_.SetEndOfFile(handle_));
  }

  // The directory is declared first because file_ is built from it, and so it is also destroyed
  // last.
  TTempDir dir_;
  std::string file_ = dir_.File("FAULT.DAT");
  TFaultInjectionOS faults_;
  TOSHandle handle_ = OS_INVALID_HANDLE;
};

TEST_F(OSFaultInjectionTest, FailsTheNthCallOnce) {
  WriteFileBytes(file_, "");
  Open(file_);
  faults_.FailCall(opFileWrite, 2, EIO);
  EXPECT_EQ(faults_.FileWrite(handle_, "a", 1), 1);
  EXPECT_EQ(faults_.FileWrite(handle_, "b", 1), -1);
  EXPECT_EQ(OSLastError(), EIO);
  EXPECT_EQ(faults_.FileWrite(handle_, "c", 1), 1);
  EXPECT_EQ(ReadFileBytes(file_), "ac");  // the failed call never reached the file
  // The failed write is counted too. Together with the open this makes four calls under opAnyFile.
  EXPECT_EQ(faults_.CallCount(opFileWrite), 3u);
  EXPECT_EQ(faults_.CallCount(opFileOpen), 1u);
  EXPECT_EQ(faults_.CallCount(opAnyFile), 4u);
  faults_.ResetCounts();
  EXPECT_EQ(faults_.CallCount(opAnyFile), 0u);
}

TEST_F(OSFaultInjectionTest, FailsForGoodUntilCleared) {
  WriteFileBytes(file_, "abc");
  Open(file_);
  char buffer[3];
  // The last argument keeps the fault armed, so the second read and all later ones fail.
  faults_.FailCall(opFileRead, 2, ENOSPC, true);
  EXPECT_EQ(faults_.FileRead(handle_, buffer, 1), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(faults_.FileRead(handle_, buffer, 1), -1);
    EXPECT_EQ(OSLastError(), ENOSPC);
  }
  // The position is still 1, so the failed reads did not move the pointer, and two bytes remain
  // for the read below.
  EXPECT_EQ(faults_.FileSeek(handle_, OS_SEEK_CURRENT, 0), 1);  // other kinds pass
  faults_.ClearFaults();
  EXPECT_EQ(faults_.FileRead(handle_, buffer, 2), 2);
}

TEST_F(OSFaultInjectionTest, AnyFileOperationCountsEveryKind) {
  WriteFileBytes(file_, "abc");
  // The calls of all kinds share one count: DirectoryExists is the first, the open the second and
  // the write the third, which fails.
  faults_.FailCall(opAnyFile, 3, EROFS);
  EXPECT_TRUE(faults_.DirectoryExists(dir_.Path()));
  Open(file_);
  EXPECT_EQ(faults_.FileWrite(handle_, "x", 1), -1);
  EXPECT_EQ(OSLastError(), EROFS);
  EXPECT_EQ(faults_.FileWrite(handle_, "x", 1), 1);
  // System facts are neither counted nor failed.
  faults_.FailCall(opAnyFile, 1, EIO, true);
  EXPECT_FALSE(faults_.GetTempDirectory().empty());
  // The four are DirectoryExists, the open and two writes. GetTempDirectory works although every
  // file operation is now set to fail.
  EXPECT_EQ(faults_.CallCount(opAnyFile), 4u);
}

// Callers see only the return value and OSLastError, so an injected failure must use the value its
// function reserves for errors: an invalid handle, false, -1, or 0 for a size or time stamp. Each
// row arms one fault and spends it with one call, so nothing carries over to the next row.
TEST_F(OSFaultInjectionTest, FailedCallsReturnWhatRealFailuresReturn) {
  WriteFileBytes(file_, "abc");
  Open(file_);
  char buffer[1];
  uint64_t device, inode;
  // Starts filled because a failed ListFiles must empty the list; with an empty one the check
  // would prove nothing.
  std::vector<std::string> names = {"stale"};
  struct Case {
    TOSOperation operation;
    std::function<bool()> failed;  // calls once, tells whether it looked failed
  } cases[] = {
      {opFileOpen,
       [&] { return faults_.FileOpen(file_, MODE_SHARED, false) == OS_INVALID_HANDLE; }},
      {opFileCreate,
       [&] { return faults_.FileCreate(dir_.File("N"), false) == OS_INVALID_HANDLE; }},
      {opFileDelete, [&] { return !faults_.FileDelete(file_); }},
      {opFileRename, [&] { return !faults_.FileRename(file_, dir_.File("R")); }},
      {opFileLock, [&] { return !faults_.FileLock(handle_, 0, 1); }},
      {opFileUnlock, [&] { return !faults_.FileUnlock(handle_, 0, 1); }},
      {opFileSeek, [&] { return faults_.FileSeek(handle_, OS_SEEK_BEGIN, 0) == -1; }},
      {opFileRead, [&] { return faults_.FileRead(handle_, buffer, 1) == -1; }},
      {opFileWrite, [&] { return faults_.FileWrite(handle_, "x", 1) == -1; }},
      {opFileReadAt, [&] { return faults_.FileReadAt(handle_, 0, buffer, 1) == -1; }},
      {opFileWriteAt, [&] { return faults_.FileWriteAt(handle_, 0, "x", 1) == -1; }},
      {opSetEndOfFile, [&] { return !faults_.SetEndOfFile(handle_); }},
      {opFileFlush, [&] { return !faults_.FileFlush(handle_); }},
      {opFileIdentity, [&] { return !faults_.FileIdentity(handle_, device, inode); }},
      {opFileAttr, [&] { return faults_.FileAttr(file_) < 0; }},
      {opFileAge, [&] { return faults_.FileAge(file_) == -1; }},
      {opSizeOfFile, [&] { return faults_.SizeOfFile(file_) == 0; }},
      {opTimeStampOfFile, [&] { return faults_.TimeStampOfFile(file_) == 0.0; }},
      {opListFiles,
       [&] {
         faults_.ListFiles(names, dir_.Path() + "*", true);
         return names.empty();
       }},
      {opDirectoryExists, [&] { return !faults_.DirectoryExists(dir_.Path()); }},
      {opCreateDirectory, [&] { return !faults_.CreateDirectory(dir_.File("sub")); }},
  };
  // The open above is already counted and would make the count for opFileOpen 2 instead of 1.
  faults_.ResetCounts();
  for (const Case& c : cases) {
    faults_.FailCall(c.operation, 1, EXDEV);
    EXPECT_TRUE(c.failed()) << int(c.operation);
    EXPECT_EQ(OSLastError(), EXDEV) << int(c.operation);
    EXPECT_EQ(faults_.CallCount(c.operation), 1u) << int(c.operation);
  }
  // The path still holds its old bytes, so the failed delete, rename and truncation were not
  // carried out either.
  EXPECT_EQ(ReadFileBytes(file_), "abc");  // nothing reached the file
}

TEST_F(OSFaultInjectionTest, FailedCloseStillReleasesTheHandle) {
  WriteFileBytes(file_, "abc");
  // Kept in a local variable so that TearDown does not close it a second time.
  const TOSHandle handle = faults_.FileOpen(file_, OS_ACCESS_READWRITE | OS_SHARE_EXCLUSIVE, false);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  faults_.FailCall(opFileClose, 1, EIO);
  EXPECT_FALSE(faults_.FileClose(handle));
  EXPECT_EQ(OSLastError(), EIO);
  char buffer[1];
  // Asking the native layer directly shows that the descriptor is really closed. No file may be
  // opened before this read, since the system could hand out the same number again.
  EXPECT_EQ(NativeOS().FileRead(handle, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  Open(file_);  // its exclusive share lock went with it
}

TEST_F(OSFaultInjectionTest, ScopedInstallRoutesTheFreeFunctions) {
  {
    // The free functions use whatever CurrentOS returns. The scope object installs faults_ and
    // puts the previous layer back when it ends, so nested scopes must end in reverse order.
    TScopedOS installed(faults_);
    EXPECT_EQ(&CurrentOS(), &faults_);
    faults_.FailCall(opFileAge, 1, ENOENT);
    // The directory exists; the answer is false because OSFileExists relies on FileAge, which
    // fails here.
    EXPECT_FALSE(OSFileExists(dir_.Path()));
    {
      // Without the cast the copy constructor would be chosen, giving a copy of faults_ instead of
      // a wrapper around it.
      TFaultInjectionOS outer(static_cast<TOSInterface&>(faults_));  // wrappers stack
      TScopedOS nested(outer);
      // The call passes through outer to faults_ and is counted in both, which the last check of
      // the test confirms.
      OSFileAttr(dir_.Path());
      EXPECT_EQ(outer.CallCount(opFileAttr), 1u);
    }
    EXPECT_EQ(&CurrentOS(), &faults_);
  }
  EXPECT_EQ(&CurrentOS(), &NativeOS());
  // This goes to the native layer again, so the count of faults_ stays at the one call made inside
  // the scope.
  OSFileAge(dir_.Path());
  EXPECT_EQ(faults_.CallCount(opFileAge), 1u);
  EXPECT_EQ(faults_.CallCount(opFileAttr), 1u);
}

// After the flush the file holds "01ab456789". The later edits grow it to 12 bytes, cut it to 5
// and extend it to 23, so the drop must bring back both overwritten and cut-off bytes and the size
// of ten.
TEST_F(OSFaultInjectionTest, DropRestoresTheLastFlushedContentAndSize) {
  WriteFileBytes(file_, "0123456789");
  Open(file_);
  WriteAt(2, "ab");
  ASSERT_TRUE(faults_.FileFlush(handle_));
  WriteAt(8, "XYZW");  // overwrites the end and grows the file
  TruncateAt(5);
  WriteAt(20, "far");  // leaves a hole
  ASSERT_EQ(faults_.FileSeek(handle_, OS_SEEK_BEGIN, 3), 3);

  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "01ab456789");
  EXPECT_EQ(faults_.FileSeek(handle_, OS_SEEK_CURRENT, 0), 3);  // the pointer stays

  // A dropped state is the new base; a later drop undoes only later writes.
  WriteAt(0, "!");
  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "01ab456789");
}

// FileReadAt and FileWriteAt have their own counts and faults and do not use the file pointer.
// Their writes still share one undo history with classic writes, so overlapping edits of both
// kinds must be undone together.
TEST_F(OSFaultInjectionTest, PositionalCallsAreTheirOwnKindAndTheirWritesAreUndone) {
  WriteFileBytes(file_, "0123456789");
  Open(file_);
  ASSERT_EQ(faults_.FileSeek(handle_, OS_SEEK_BEGIN, 4), 4);
  faults_.ResetCounts();
  faults_.FailCall(opFileRead, 1, EIO, true);  // classic reads fail, positional ones do not
  char buffer[4] = {};
  EXPECT_EQ(faults_.FileReadAt(handle_, 7, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  faults_.ClearFaults();
  ASSERT_EQ(faults_.FileWriteAt(handle_, 1, "ab", 2), 2);
  ASSERT_TRUE(faults_.FileFlush(handle_));
  ASSERT_EQ(faults_.FileWriteAt(handle_, 8, "XYZW", 4), 4);  // overwrites the end, grows
  ASSERT_EQ(faults_.FileWriteAt(handle_, 16, "far", 3), 3);  // leaves a hole
  WriteAt(0, "!");                                          // a classic write in between
  ASSERT_EQ(faults_.FileWriteAt(handle_, 2, "cd", 2), 2);
  EXPECT_EQ(faults_.CallCount(opFileReadAt), 1u);
  EXPECT_EQ(faults_.CallCount(opFileWriteAt), 4u);
  EXPECT_EQ(faults_.CallCount(opFileRead), 0u);
  EXPECT_EQ(faults_.CallCount(opFileWrite), 1u);
  // The length is given because the hole contains zero bytes, at which a plain literal would end.
  // The file is 12 bytes of text, four zeros and "far".
  EXPECT_EQ(ReadFileBytes(file_), std::string("!acd4567XYZW\0\0\0\0far", 19));
  // The classic write above moved the pointer, so it is set anew to see whether the drop moves it.
  ASSERT_EQ(faults_.FileSeek(handle_, OS_SEEK_BEGIN, 6), 6);

  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "0ab3456789");
  EXPECT_EQ(faults_.FileSeek(handle_, OS_SEEK_CURRENT, 0), 6) << "the pointer stays";

  // A handle asked for writing only may not read, positionally either.
  const TOSHandle writer = faults_.FileOpen(file_, OS_ACCESS_WRITE | OS_SHARE_DENYNONE, false);
  ASSERT_NE(writer, OS_INVALID_HANDLE);
  EXPECT_EQ(faults_.FileReadAt(writer, 0, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  // This handle cannot read the old byte back, yet the drop below must restore the 9 it
  // overwrites.
  ASSERT_EQ(faults_.FileWriteAt(writer, 9, "?", 1), 1);
  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "0ab3456789");
  EXPECT_TRUE(faults_.FileClose(writer));
}

TEST_F(OSFaultInjectionTest, DropReachesClosedAndNeverFlushedFiles) {
  WriteFileBytes(file_, "original");
  Open(file_);
  WriteAt(0, "CHANGED!!");
  ASSERT_TRUE(faults_.FileClose(handle_));  // closing does not flush
  handle_ = OS_INVALID_HANDLE;

  const std::string created = dir_.File("NEW.DAT");
  const TOSHandle handle = faults_.FileCreate(created, false);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  ASSERT_EQ(faults_.FileWrite(handle, "data", 4), 4);

  // The undo works by file, not by open handle: the first file is closed already, the second still
  // open. Creating a file is not undone, so the new one remains but is empty.
  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "original");
  EXPECT_EQ(ReadFileBytes(created), "");
  EXPECT_TRUE(faults_.FileClose(handle));

  // A deleted file is skipped, and so is another one under its name.
  Open(file_);
  WriteAt(0, "X");
  ASSERT_TRUE(faults_.FileClose(handle_));
  handle_ = OS_INVALID_HANDLE;
  ASSERT_TRUE(faults_.FileDelete(file_));
  // Same name but a different file. Undoing by name alone would write the deleted file's bytes
  // into it.
  WriteFileBytes(file_, "replacement");
  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), "replacement");
}

// Runs the same random edits on the file and on a string. content mirrors the file as it is now,
// flushed what a drop must restore. Of twenty equally likely actions, twelve write, three set the
// size, three flush and two drop.
TEST_F(OSFaultInjectionTest, DropMatchesAModelOverRandomEdits) {
  const uint32_t seed = 20240611;
  std::cout << "random seed " << seed << "\n";
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // Gives a number from 0 to n - 1. n must not be 0, as n - 1 would wrap around to the largest
  // value.
  auto below = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
  };

  WriteFileBytes(file_, "");
  Open(file_);
  std::string content, flushed;
  for (int step = 0; step < 400; ++step) {
    const uint32_t action = below(20);
    if (action < 12) {
      // Up to 49 bytes past the end, so some writes leave a hole.
      const int64_t offset = below(static_cast<uint32_t>(content.size()) + 50);
      std::string bytes(below(64) + 1, '\0');
      for (char& c : bytes) c = static_cast<char>('a' + below(26));
      WriteAt(offset, bytes);
      // The string grows first, filled with zeros like a hole in the file; replace would throw if
      // the offset lay beyond its end.
      if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
      content.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    } else if (action < 15) {
      // Up to 19 bytes past the end, so this step can also grow the file with zeros.
      const int64_t offset = below(static_cast<uint32_t>(content.size()) + 20);
      TruncateAt(offset);
      content.resize(static_cast<size_t>(offset), '\0');
    } else if (action < 18) {
      ASSERT_TRUE(faults_.FileFlush(handle_));
      flushed = content;
    } else {
      faults_.DropUnflushedWrites();
      content = flushed;
      // Stops at the first mismatch, since the model and the file would disagree from there on.
      ASSERT_EQ(ReadFileBytes(file_), content) << "step " << step;
    }
  }
  // Covers the edits made since the last drop. Without any flush the expected content would be the
  // empty file from the start.
  faults_.DropUnflushedWrites();
  EXPECT_EQ(ReadFileBytes(file_), flushed);
}

}  // namespace
}  // namespace tessel::os
