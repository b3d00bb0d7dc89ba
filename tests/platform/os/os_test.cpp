// Files, names and system facts of the native operating-system layer.
#include "platform/os/os.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tessel::os {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TTempDir;
using testing::WriteFileBytes;

// Read and write access that denies other openers nothing, so tests can hold several handles on
// one file at once.
constexpr uint8_t MODE_SHARED = OS_ACCESS_READWRITE | OS_SHARE_DENYNONE;

// Sets an environment variable for the guard's lifetime (empty: unset).
class TEnvironmentGuard {
 public:
  // Keeps the pointer `name`, not a copy, so callers pass a literal or another string that
  // outlives the guard. The old value is copied into a string before anything changes, because the
  // pointer from getenv may stop being valid once setenv or unsetenv runs.
  TEnvironmentGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  // Puts back exactly what the constructor found: a variable that was set to an empty string comes
  // back as empty, one that was absent is removed again. Two guards on one name nest correctly
  // because locals are destroyed in reverse order.
  ~TEnvironmentGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly while the first guard still needs
  // its own value in place.
  TEnvironmentGuard(const TEnvironmentGuard&) = delete;
  TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

 private:
  const char* name_;
  // Holds no value when the variable did not exist, which is a different state from existing with
  // an empty value.
  std::optional<std::string> old_;
};

// Reads from the start whatever the handle's position was, and leaves the file pointer behind the
// bytes it read. One call fetches at most 4096 bytes, so it suits only small test files; a failed
// read gives an empty string.
std::string ReadAll(TOSHandle handle) {
  std::string bytes(4096, '\0');
  OSFileSeek(handle, OS_SEEK_BEGIN, 0);
  const int32_t got = OSFileRead(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
  bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return bytes;
}

// The contents of `name` read through the layer, or "<error>".
std::string ReadThroughLayer(const std::string& name) {
  // Denies nothing to others, so the helper also works on a file that a test still holds open.
  const TOSHandle handle = OSFileOpen(name, OS_ACCESS_READ | OS_SHARE_DENYNONE, false);
  if (handle == OS_INVALID_HANDLE) return "<error>";
  std::string bytes = ReadAll(handle);
  OSFileClose(handle);
  return bytes;
}

// Takes calendar values as people write them (month 1 to 12, full year) and shifts them to the
// ranges of std::tm: 2021, 3 becomes tm_year 121, tm_mon 2.
void SetLocalModificationTime(const std::string& path, int year, int month, int day, int hour,
                              int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date. A fixed 0
  // would move summer dates by an hour in zones that use it.
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Checks the pure text mapping; none of the directories has to exist. "D:Temp" and "D:\Temp" give
// the same result, so a drive has no current directory of its own.
TEST(OSPathTest, MapPathTurnsSeparatorsAndDrives) {
  TEnvironmentGuard d("TESSEL_DRIVE_D", "/srv/data");
  TEnvironmentGuard e("TESSEL_DRIVE_E", "/srv/e/");
  // An empty value unsets the variable, so Q counts as unmapped even if the surrounding shell
  // defines it. Its names then go to a place under /proc, where no ordinary file can be created.
  TEnvironmentGuard q("TESSEL_DRIVE_Q", "");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"D:\\Temp\\Test.DAT", "/srv/data/Temp/Test.DAT"},
      {"d:\\Temp\\", "/srv/data/Temp/"},  // any case of letter; directories keep their "/"
      {"D:/Temp", "/srv/data/Temp"},
      {"D:Temp", "/srv/data/Temp"},
      {"D:\\", "/srv/data/"},
      {"D:", "/srv/data"},
      {"E:\\x", "/srv/e/x"},  // the variable's own trailing "/" is not doubled
      {"Q:\\Temp", "/proc/tessel-unmapped-drive/Q/Temp"},
      {"relative\\dir\\file.dat", "relative/dir/file.dat"},
      {"/already/linux", "/already/linux"},
      {"\\\\server\\share\\f", "//server/share/f"},
      {"1:\\x", "1:/x"},  // not a drive letter
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OSMapPath(c.in), c.out) << c.in;
}

// Takes the drive mapping through real file calls: what is created as T:\NEW.DAT must turn up in
// the directory the variable names.
TEST(OSPathTest, DriveLettersReachTheMappedDirectory) {
  TTempDir dir;
  TEnvironmentGuard mapped("TESSEL_DRIVE_T", dir.Path());
  TEnvironmentGuard unmapped("TESSEL_DRIVE_U", "");

  const TOSHandle handle = OSFileCreate("T:\\NEW.DAT", false);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  ASSERT_EQ(OSFileWrite(handle, "abc", 3), 3);
  ASSERT_TRUE(OSFileClose(handle));
  // Read without the layer, which proves that the file lies in the mapped directory under the
  // spelling given to the create call.
  EXPECT_EQ(ReadFileBytes(dir.File("NEW.DAT")), "abc");
  EXPECT_TRUE(OSDirectoryExists("t:\\"));
  // Two rules work together here: the drive letter matches in either case, and "new.dat" finds
  // NEW.DAT through the search that ignores case.
  EXPECT_TRUE(OSFileExists("t:\\new.dat"));

  EXPECT_FALSE(OSDirectoryExists("U:\\"));
  EXPECT_EQ(OSFileOpen("U:\\NEW.DAT", MODE_SHARED, false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSLastNativeError(), 11010);  // TESSEL_OSENOENT
  // A create must fail as well. If an unmapped drive fell back to the working directory, this call
  // would succeed and leave a stray file there.
  EXPECT_EQ(OSFileCreate("U:\\NEW.DAT", false), OS_INVALID_HANDLE);
  EXPECT_EQ(OSLastNativeError(), 11010);
}

// Needs a file system that tells upper from lower case; otherwise the other spelling would be
// found without the layer's own search.
TEST(OSPathTest, NamesFallBackToAMatchIgnoringCase) {
  TTempDir dir;
  WriteFileBytes(dir.File("Mixed.Dat"), "abc");
  const std::string other = dir.File("MIXED.DAT");  // absent under this exact name

  EXPECT_EQ(ReadThroughLayer(other), "abc");
  EXPECT_EQ(OSFileAttr(other), 0);
  EXPECT_NE(OSFileAge(other), -1);
  EXPECT_EQ(OSSizeOfFile(other), 3);
  EXPECT_GT(OSTimeStampOfFile(other), 0.0);
  // The old name is looked up ignoring case, "mixed.dat" finding Mixed.Dat, while the new name is
  // written as given. The next line reads it back by that exact spelling.
  ASSERT_TRUE(OSFileRename(dir.File("mixed.dat"), dir.File("Renamed.dat")));
  EXPECT_EQ(ReadFileBytes(dir.File("Renamed.dat")), "abc");
  ASSERT_TRUE(OSFileDelete(dir.File("RENAMED.DAT")));
  // Asked of the standard library with the true spelling, because the delete above was given
  // RENAMED.DAT.
  EXPECT_FALSE(fs::exists(dir.File("Renamed.dat")));

  // Only the last component ignores case.
  fs::create_directory(dir.File("Sub"));
  WriteFileBytes(dir.File("Sub/f.dat"), "x");
  // The directory is really called "Sub", so the search for f.dat has no directory to look in.
  EXPECT_FALSE(OSFileExists(dir.File("SUB/f.dat")));
}

// Two files whose names differ only in case must stay separate: the search ignoring case may run
// only after the exact name has failed.
TEST(OSPathTest, ExactNameWinsOverACaseVariant) {
  TTempDir dir;
  WriteFileBytes(dir.File("t.dat"), "lower");
  WriteFileBytes(dir.File("T.DAT"), "upper");
  EXPECT_EQ(ReadThroughLayer(dir.File("t.dat")), "lower");
  EXPECT_EQ(ReadThroughLayer(dir.File("T.DAT")), "upper");
  EXPECT_EQ(OSSizeOfFile(dir.File("t.dat")), 5);
  // The risky case: a delete that searched first could remove t.dat instead, and its contents are
  // checked next.
  ASSERT_TRUE(OSFileDelete(dir.File("T.DAT")));
  EXPECT_EQ(ReadFileBytes(dir.File("t.dat")), "lower");
}

// A file is read-only when nobody has a write bit, whoever is asking. Write permission for the
// group or for others alone already clears the attribute, and the result does not depend on the
// user running the test.
TEST(OSFileTest, ReadOnlyAttributeComesFromTheModeBits) {
  TTempDir dir;
  const std::string file = dir.File("RO.DAT");
  WriteFileBytes(file, "x");
  using fs::perms;
  struct Case {
    perms mode;
    int32_t attributes;
  } cases[] = {
      {perms::owner_read | perms::group_read | perms::others_read, OS_ATTR_READONLY},
      {perms::none, OS_ATTR_READONLY},
      {perms::owner_read | perms::owner_write, 0},
      {perms::group_write, 0},
      {perms::others_write, 0},
  };
  for (const Case& c : cases) {
    fs::permissions(file, c.mode);
    EXPECT_EQ(OSFileAttr(file), c.attributes) << static_cast<int>(c.mode);
  }
  // Masked because a directory may carry other attribute bits at the same time.
  EXPECT_EQ(OSFileAttr(dir.Path()) & OS_ATTR_DIRECTORY, OS_ATTR_DIRECTORY);
  // Attributes are never negative, so a negative result means failure and the reason is in
  // OSLastError.
  EXPECT_LT(OSFileAttr(dir.File("missing")), 0);
  EXPECT_EQ(OSLastError(), ENOENT);
}

// Covers two forms of the same local time: a packed 32-bit date and time, and a floating-point day
// number whose fraction is the time of day.
TEST(OSFileTest, AgeAndTimeStampAreLocalTimes) {
  TTempDir dir;
  const std::string file = dir.File("AGE.DAT");
  WriteFileBytes(file, "x");

  SetLocalModificationTime(file, 2021, 3, 4, 5, 6, 8);
  // The upper half is the date: (2021 - 1980) << 9 | 3 << 5 | 4 = 0x5264. The lower half is the
  // time: 5 << 11 | 6 << 5 | 8 / 2 = 0x28c4. Seconds are stored in steps of two, so the test uses
  // an even second to lose nothing.
  EXPECT_EQ(OSFileAge(file), static_cast<int32_t>(0x5264u << 16 | 0x28c4u));
  EXPECT_DOUBLE_EQ(OSTimeStampOfFile(file), 44259.0 + (5 * 3600 + 6 * 60 + 8) / 86400.0);

  SetLocalModificationTime(file, 2000, 1, 1, 12, 0, 0);
  // Midnight on 1 January 2000 is day 36526, and noon adds one half.
  EXPECT_DOUBLE_EQ(OSTimeStampOfFile(file), 36526.5);

  // Before 1980 the packed form has no value; the file must still exist.
  SetLocalModificationTime(file, 1975, 6, 1, 0, 0, 0);
  // Earlier dates are raised to the lowest valid one, 1 January 1980 at midnight: year 0, month 1
  // << 5, day 1 gives 0x0021. The result must differ from -1, which stands for no file.
  EXPECT_EQ(OSFileAge(file), static_cast<int32_t>(0x0021u << 16));
  EXPECT_TRUE(OSFileExists(file));

  // A directory has no age here, and the existence check agrees with that: both functions speak of
  // regular files only.
  EXPECT_EQ(OSFileAge(dir.Path()), -1);
  EXPECT_FALSE(OSFileExists(dir.Path()));
  EXPECT_EQ(OSFileAge(dir.File("missing")), -1);
  // Zero is also the size of an empty file, so size alone cannot tell a caller whether the file
  // exists.
  EXPECT_EQ(OSSizeOfFile(dir.File("missing")), 0);
  EXPECT_EQ(OSTimeStampOfFile(dir.File("missing")), 0.0);
}

// Patterns follow DOS habits: "*.*" and "noext.*" also match a name without any dot. In "l*e.d?t"
// the star stands for "ong.nam" and the question mark for "a".
TEST(OSFileTest, ListFilesMatchesWildcardsIgnoringCase) {
  TTempDir dir;
  for (const char* name : {"a.dat", "B.DAT", "c.idx", "noext", "long.name.dat"}) {
    WriteFileBytes(dir.File(name), "x");
  }
  // Its name fits "*.dat", so it would show up in the results if directories were not filtered
  // out.
  fs::create_directory(dir.File("dir.dat"));  // not a regular file
  struct Case {
    std::string pattern;
    bool withExtensions;
    std::vector<std::string> names;
  } cases[] = {
      {"*.dat", false, {"B", "a", "long.name"}},
      {"*.DAT", true, {"B.DAT", "a.dat", "long.name.dat"}},
      {"?.IDX", true, {"c.idx"}},
      {"*.*", true, {"B.DAT", "a.dat", "c.idx", "long.name.dat", "noext"}},
      {"noext.*", true, {"noext"}},
      {"*", false, {"B", "a", "c", "long.name", "noext"}},
      {"l*e.d?t", true, {"long.name.dat"}},
      {"x*", true, {}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish, as the function replaces the list rather than adding to it.
    std::vector<std::string> names = {"stale"};
    OSListFiles(names, dir.Path() + c.pattern, c.withExtensions);
    // The order of a directory listing is not fixed, so both sides are compared sorted. Capitals
    // sort before small letters, which puts "B" ahead of "a" in the expected lists.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  // A directory that does not exist must also clear the list, or the caller would take old names
  // for matches.
  std::vector<std::string> names = {"stale"};
  OSListFiles(names, dir.File("nowhere/*.dat"), true);
  EXPECT_TRUE(names.empty());
}

// One handle runs through the whole sequence, so every expected position builds on the steps
// before it.
TEST(OSFileTest, ReadWriteSeekAndTruncate) {
  TTempDir dir;
  const std::string file = dir.File("RW.DAT");
  const TOSHandle handle = OSFileCreate(file, false);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  std::string bytes(100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(OSFileWrite(handle, bytes.data(), 100), 100);

  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_END, -10), 90);
  char buffer[32];
  // 20 bytes are asked for at position 90 of 100, so 10 arrive and the pointer stops at 100. The
  // next read then returns 0, which is the end and not an error.
  EXPECT_EQ(OSFileRead(handle, buffer, 20), 10);  // short only at the end
  EXPECT_EQ(std::string(buffer, 10), bytes.substr(90));
  EXPECT_EQ(OSFileRead(handle, buffer, 20), 0);
  // The pointer stands at 100, so -60 leads to 40 and the following +10 to 50, the place where the
  // file is cut.
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_CURRENT, -60), 40);
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_CURRENT, 10), 50);
  ASSERT_TRUE(OSSetEndOfFile(handle));
  EXPECT_EQ(OSSizeOfFile(file), 50);
  EXPECT_EQ(OSFileWrite(handle, "", 0), 0);  // does nothing
  EXPECT_EQ(OSSizeOfFile(file), 50);
  // Seeking past the end is allowed and does not change the size by itself; the file grows only
  // with the next call.
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_BEGIN, 200), 200);
  ASSERT_TRUE(OSSetEndOfFile(handle));  // extends
  EXPECT_EQ(OSSizeOfFile(file), 200);
  EXPECT_TRUE(OSFileFlush(handle));

  // 3 is none of the three seek origins.
  EXPECT_EQ(OSFileSeek(handle, 3, 0), -1);
  EXPECT_EQ(OSLastError(), EINVAL);
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_BEGIN, -1), -1);
  EXPECT_EQ(OSFileRead(handle, buffer, -1), -1);
  EXPECT_EQ(OSLastError(), EINVAL);
  ASSERT_TRUE(OSFileClose(handle));

  // FileCreate on an existing file truncates it.
  const TOSHandle again = OSFileCreate(file, false);
  ASSERT_NE(again, OS_INVALID_HANDLE);
  EXPECT_EQ(OSSizeOfFile(file), 0);
  EXPECT_TRUE(OSFileClose(again));

  // Names ignore case: creating "rw.dat" replaces "RW.DAT" rather than adding
  // a second file beside it.
  WriteFileBytes(file, "old");
  // The handle belongs to the existing RW.DAT, found ignoring case and emptied by the create, as
  // the two checks after the close confirm.
  const TOSHandle variant = OSFileCreate(dir.File("rw.dat"), false);
  ASSERT_NE(variant, OS_INVALID_HANDLE);
  EXPECT_TRUE(OSFileClose(variant));
  EXPECT_FALSE(fs::exists(dir.File("rw.dat")));
  EXPECT_EQ(OSSizeOfFile(file), 0);
}

// The native positional calls and the interface's portable fallback (seek,
// transfer, seek back through the virtual calls) must behave alike.
class OSPositionalTest : public ::testing::TestWithParam<bool> {
 protected:
  // The qualified call os.TOSInterface::FileReadAt skips virtual dispatch and runs the base class
  // body on the native object. The plain call reaches the native override.
  int32_t ReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count) {
    TOSInterface& os = NativeOS();
    return GetParam() ? os.TOSInterface::FileReadAt(handle, offset, buffer, count)
                      : os.FileReadAt(handle, offset, buffer, count);
  }
  // The count always comes from the string, so a negative count can only be tested by calling the
  // interface directly.
  int32_t WriteAt(TOSHandle handle, int64_t offset, const std::string& bytes) {
    TOSInterface& os = NativeOS();
    const int32_t count = static_cast<int32_t>(bytes.size());
    return GetParam() ? os.TOSInterface::FileWriteAt(handle, offset, bytes.data(), count)
                      : os.FileWriteAt(handle, offset, bytes.data(), count);
  }
};

// Bool() yields false and true, so each test below runs twice, and the lambda gives the runs
// readable names instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Layers, OSPositionalTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fallback" : "Native"; });

// The pointer is parked at 3 before any positional call, and only the plain reads may move it.
TEST_P(OSPositionalTest, TransfersAtAnOffsetAndLeaveThePointer) {
  TTempDir dir;
  const std::string file = dir.File("POS.DAT");
  WriteFileBytes(file, "0123456789");
  const TOSHandle handle = OSFileOpen(file, MODE_SHARED, false);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  ASSERT_EQ(OSFileSeek(handle, OS_SEEK_BEGIN, 3), 3);

  char buffer[16] = {};
  EXPECT_EQ(ReadAt(handle, 6, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "678");
  EXPECT_EQ(ReadAt(handle, 8, buffer, 16), 2);  // short only at the end
  EXPECT_EQ(ReadAt(handle, 10, buffer, 4), 0);
  EXPECT_EQ(ReadAt(handle, 1000, buffer, 4), 0);
  EXPECT_EQ(WriteAt(handle, 1, "ab"), 2);
  EXPECT_EQ(WriteAt(handle, 12, "Z"), 1);  // past the end: a gap of zeros
  EXPECT_EQ(WriteAt(handle, 2, ""), 0);    // writes nothing, cuts nothing
  // "ab" replaced bytes 1 and 2, and "Z" at 12 left bytes 10 and 11 as zeros. The explicit length
  // 13 keeps the string from ending at the first zero.
  EXPECT_EQ(ReadFileBytes(file), std::string("0ab3456789\0\0Z", 13));
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_CURRENT, 0), 3) << "the pointer never moved";
  EXPECT_EQ(OSFileRead(handle, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "34");

  struct Case {
    int64_t offset;
    int32_t count;
  } invalid[] = {{-1, 1}, {0, -1}};
  // A negative offset and a negative count are each refused with EINVAL, before anything is
  // transferred.
  for (const Case& c : invalid) {
    EXPECT_EQ(ReadAt(handle, c.offset, buffer, c.count), -1) << c.offset << " " << c.count;
    EXPECT_EQ(OSLastError(), EINVAL);
    const std::string one = "x";
    EXPECT_EQ(GetParam() ? NativeOS().TOSInterface::FileWriteAt(handle, c.offset, one.data(),
                                                                 c.count)
                         : NativeOS().FileWriteAt(handle, c.offset, one.data(), c.count),
              -1);
    EXPECT_EQ(OSLastError(), EINVAL);
  }
  // 3 plus the two bytes read by the plain read; the refused calls have not moved it.
  EXPECT_EQ(OSFileSeek(handle, OS_SEEK_CURRENT, 0), 5);
  ASSERT_TRUE(OSFileClose(handle));
  EXPECT_EQ(ReadAt(handle, 0, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);

  const TOSHandle reader = OSFileOpen(file, OS_ACCESS_READ | OS_SHARE_DENYNONE, false);
  const TOSHandle writer = OSFileOpen(file, OS_ACCESS_WRITE | OS_SHARE_DENYNONE, false);
  ASSERT_NE(reader, OS_INVALID_HANDLE);
  ASSERT_NE(writer, OS_INVALID_HANDLE);
  // Positional transfers obey the access mode of the handle just as plain ones do. The last check
  // shows that the refused write changed nothing.
  EXPECT_EQ(WriteAt(reader, 0, "x"), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  EXPECT_EQ(ReadAt(writer, 0, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  EXPECT_TRUE(OSFileClose(writer));
  EXPECT_TRUE(OSFileClose(reader));
  EXPECT_EQ(ReadFileBytes(file).substr(0, 3), "0ab");
}

// A wrong access mode and an invalid handle both report EBADF, while a bad name or mode fails at
// open with an error of its own.
TEST(OSFileTest, AccessAndHandleErrors) {
  TTempDir dir;
  const std::string file = dir.File("ACC.DAT");
  WriteFileBytes(file, "abc");
  char buffer[4];

  const TOSHandle reader = OSFileOpen(file, OS_ACCESS_READ | OS_SHARE_DENYNONE, false);
  ASSERT_NE(reader, OS_INVALID_HANDLE);
  EXPECT_EQ(OSFileWrite(reader, "x", 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  EXPECT_FALSE(OSSetEndOfFile(reader));
  EXPECT_EQ(OSFileRead(reader, buffer, 3), 3);

  const TOSHandle writer = OSFileOpen(file, OS_ACCESS_WRITE | OS_SHARE_DENYNONE, false);
  ASSERT_NE(writer, OS_INVALID_HANDLE);
  EXPECT_EQ(OSFileRead(writer, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  EXPECT_EQ(OSFileWrite(writer, "X", 1), 1);
  EXPECT_EQ(ReadFileBytes(file), "Xbc");
  EXPECT_TRUE(OSFileClose(writer));
  EXPECT_TRUE(OSFileClose(reader));

  EXPECT_FALSE(OSFileClose(reader));      // already closed
  EXPECT_EQ(OSLastNativeError(), 11014);  // TESSEL_OSEBADF
  EXPECT_EQ(OSFileRead(reader, buffer, 1), -1);
  EXPECT_EQ(OSLastError(), EBADF);
  // The layer closes only handles it opened itself. If it passed any number to the system, this
  // call would silence the test's own error output.
  EXPECT_FALSE(OSFileClose(2));  // standard error was never handed out
  EXPECT_EQ(OSLastError(), EBADF);

  struct Case {
    std::string name;
    uint8_t mode;
    int error;
  } cases[] = {
      {file, 3, EINVAL},     // no such access
      {file, 0x52, EINVAL},  // no such sharing
      {dir.Path(), OS_ACCESS_READ | OS_SHARE_DENYNONE, EISDIR},
      {dir.File("missing"), MODE_SHARED, ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OSFileOpen(c.name, c.mode, false), OS_INVALID_HANDLE) << c.name << " " << int(c.mode);
    EXPECT_EQ(OSLastError(), c.error) << c.name << " " << int(c.mode);
  }
}

// The POSIX rename call replaces an existing target silently, so the layer has to refuse that case
// itself.
TEST(OSFileTest, RenameNeverReplacesAFile) {
  TTempDir dir;
  WriteFileBytes(dir.File("A.DAT"), "a");
  WriteFileBytes(dir.File("B.DAT"), "b");
  EXPECT_FALSE(OSFileRename(dir.File("A.DAT"), dir.File("B.DAT")));
  EXPECT_EQ(OSLastError(), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir.File("B.DAT")), "b");
  EXPECT_TRUE(OSFileRename(dir.File("A.DAT"), dir.File("C.DAT")));
  // A.DAT is already called C.DAT, so the source is now missing.
  EXPECT_FALSE(OSFileRename(dir.File("A.DAT"), dir.File("D.DAT")));
  EXPECT_EQ(OSLastNativeError(), 11010);
}

// Whether a file is deleted depends on the temporary flag given to an open, not on the one given
// to the create.
TEST(OSFileTest, OnlyTemporaryOpensDeleteOnClose) {
  TTempDir dir;
  const std::string file = dir.File("TMP.DAT");

  // A temporary create only marks the file.
  TOSHandle handle = OSFileCreate(file, true);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  ASSERT_TRUE(OSFileClose(handle));
  EXPECT_TRUE(fs::exists(file));

  handle = OSFileOpen(file, MODE_SHARED, true);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  ASSERT_TRUE(OSFileClose(handle));
  EXPECT_FALSE(fs::exists(file));

  // Another handle of this process closing last still deletes it.
  WriteFileBytes(file, "x");
  const TOSHandle temporary = OSFileOpen(file, MODE_SHARED, true);
  const TOSHandle normal = OSFileOpen(file, MODE_SHARED, false);
  ASSERT_NE(temporary, OS_INVALID_HANDLE);
  ASSERT_NE(normal, OS_INVALID_HANDLE);
  // The temporary handle closes first and the file must survive, because the normal handle still
  // uses it. The deletion happens with the last close.
  ASSERT_TRUE(OSFileClose(temporary));
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(OSFileClose(normal));
  EXPECT_FALSE(fs::exists(file));

  // A temporary file renamed while open (by a program outside this layer,
  // which refuses) goes under its new name; a new file under its old name
  // stays.
  WriteFileBytes(file, "x");
  handle = OSFileOpen(file, MODE_SHARED, true);
  ASSERT_NE(handle, OS_INVALID_HANDLE);
  fs::rename(file, dir.File("MOVED.DAT"));
  // A new file takes the old name, so deleting by remembered name alone would remove the wrong
  // one.
  WriteFileBytes(file, "new");
  ASSERT_TRUE(OSFileClose(handle));
  EXPECT_EQ(ReadFileBytes(file), "new");
}

// Several system errors share one engine code. 11047 is the general answer for those without a
// closer match, including 0.
TEST(OSErrorTest, ErrorNumbersMapOntoEngineCodes) {
  struct Case {
    int error;
    uint16_t code;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},
      {EACCES, 11013}, {EPERM, 11013},   {EROFS, 11013},  {EBADF, 11014},
      {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},
      {EIO, 11047},    {EEXIST, 11047},  {EAGAIN, 11047}, {0, 11047},
  };
  for (const Case& c : cases) EXPECT_EQ(OSMapErrorToEngineCode(c.error), c.code) << c.error;

  OSSetLastError(EXDEV);
  EXPECT_EQ(OSLastError(), EXDEV);
  EXPECT_EQ(OSLastNativeError(), 11025);
}

TEST(OSSystemTest, SystemFacts) {
  // Directory results end in "/", so callers can append a file name directly.
  EXPECT_EQ(OSGetCurrentDirectory(), fs::current_path().string() + "/");
  {
    TEnvironmentGuard tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(OSGetTempDirectory(), "/var/tmp/");
  }
  {
    TEnvironmentGuard tmp("TMPDIR", "");
    EXPECT_EQ(OSGetTempDirectory(), "/tmp/");
  }
  // Tied to the name of the test executable; renaming that target breaks this check.
  EXPECT_EQ(fs::path(OSGetModuleFileName()).filename(), "platform_os_tests");
  const std::string computer = OSGetComputerName();
  EXPECT_FALSE(computer.empty());
  EXPECT_LE(computer.size(), 15u);
  EXPECT_FALSE(OSGetUserName().empty());
  EXPECT_EQ(OSGetProcessID(), static_cast<uint32_t>(::getpid()));
  uint32_t otherThread = 0;
  std::thread([&] { otherThread = OSGetThreadID(); }).join();
  EXPECT_NE(otherThread, OSGetThreadID());
  EXPECT_NE(otherThread, 0u);

  // The tick count is in milliseconds: a sleep of 20 ms advances it by at
  // least 19, and never by more than the monotonic clock saw pass around it
  // (however long a loaded machine kept the thread waiting).
  const auto outerStart = std::chrono::steady_clock::now();
  const uint32_t before = OSGetTickCount();
  OSSleep(20);
  // Unsigned subtraction stays right across the wrap of the counter: from 0xFFFFFFF0 to 0x00000010
  // gives 32.
  const uint32_t elapsed = OSGetTickCount() - before;  // wraps correctly
  const auto outer = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - outerStart);
  EXPECT_GE(elapsed, 19u);
  // Both values are cut to whole milliseconds, so the tick difference can be one higher. From 10.9
  // to 31.0 ms the ticks differ by 21, while the measured 20.1 ms is cut to 20.
  EXPECT_LE(elapsed, static_cast<uint64_t>(outer.count()) + 1);

  // Results lie below the limit, so limits 0 and 1 both leave only 0.
  EXPECT_EQ(OSRandom(0), 0u);
  EXPECT_EQ(OSRandom(1), 0u);
  bool seen[7] = {};
  // With 500 even draws from seven values, the chance of missing one is far below one in a
  // billion.
  for (int i = 0; i < 500; ++i) {
    const uint32_t value = OSRandom(7);
    ASSERT_LT(value, 7u);
    seen[value] = true;
  }
  EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; }));

  // Every thread draws from its own generator; two never start alike.
  auto draws = [] {
    std::vector<uint32_t> values(8);
    for (uint32_t& value : values) value = OSRandom(0xFFFFFFFFu);
    return values;
  };
  std::vector<uint32_t> first, second;
  // The threads run one after the other, so the second may get a reused thread id and must still
  // start differently.
  std::thread([&] { first = draws(); }).join();
  std::thread([&] { second = draws(); }).join();
  EXPECT_NE(first, second);

  EXPECT_GT(OSGetVersion(), 2.0);
  EXPECT_EQ(OSGetPlatform(), OS_PLATFORM_POSIX);
  EXPECT_EQ(OSBackSlash() + OSForwardSlash() + OSColon() + OSExtSeparator(), "\\/:.");
  EXPECT_EQ(OSGetWindowsDirectory().back(), '/');
  EXPECT_EQ(OSGetSystemDirectory().back(), '/');
}

TEST(OSSystemTest, ResidentMemoryCountsTouchedPagesInBytes) {
  const int64_t before = OSGetResidentMemory();
  // More than one megabyte. A result counted in pages or kilobytes would normally fall short of
  // this.
  EXPECT_GT(before, 1 << 20);
  // 64 MB written page by page become resident; the figure grows by about
  // that much (at least half of it, whatever else the process frees).
  constexpr size_t SIZE = 64u << 20;
  std::vector<char> block(SIZE);
  for (size_t i = 0; i < SIZE; i += 4096) block[i] = static_cast<char>(i);
  // A wrong unit fails here too: 64 MB are only 16384 pages of 4096 bytes.
  EXPECT_GT(OSGetResidentMemory() - before, static_cast<int64_t>(SIZE / 2));
  EXPECT_LT(OSGetResidentMemory() - before, static_cast<int64_t>(SIZE * 2));
}

TEST(OSSystemTest, AForkedChildDrawsOtherNumbersThanItsParent) {
  // fork copies the generator's state, so without new seeding in the child both processes would
  // continue the same sequence.
  OSRandom(10);  // this thread's generator is seeded before the fork
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t values[8];
    for (uint32_t& value : values) value = OSRandom(0xFFFFFFFFu);
    // The child reports through the pipe and its exit code, since failures recorded in its copy of
    // the test framework never reach the parent.
    const bool sent = ::write(channel[1], values, sizeof values) == sizeof values;
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  uint32_t parent[8];
  for (uint32_t& value : parent) value = OSRandom(0xFFFFFFFFu);
  uint32_t fromChild[8] = {};
  EXPECT_EQ(::read(channel[0], fromChild, sizeof fromChild), ssize_t{sizeof fromChild});
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::equal(std::begin(parent), std::end(parent), std::begin(fromChild)))
      << "the child repeats its parent's sequence";
}

}  // namespace
}  // namespace tessel::os
