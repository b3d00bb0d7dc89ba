/*
 * Tests the registry that maps names to open files, calling it directly and reading its plain
 * results: a positive handle, 0 for success, or a negated TESSEL_ code. The fixture's helpers
 * create, open and read files through one registry per test, and most tests run for disk and
 * in-memory files alike. They cover how names are matched, when handles share an object or exclude
 * each other, and when a file leaves the registry. Copy tests follow for the four pairings of
 * source and destination, then the global registry and the wildcard matcher.
 */
#include "engine/support/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/common/error_codes.h"
#include "engine/support/memory_file.h"
#include "platform/os/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

using testing::TTempDir;

const char* KindName(bool inMemory) { return inMemory ? "Memory" : "Disk"; }

// One registry per test, for files of either kind under a fresh directory.
class FileListTest : public ::testing::Test {
 protected:
  std::string Name(const std::string& base) const { return dir_.File(base); }

  // Creates `name` with `contents` and closes it again.
  void MakeFile(const std::string& name, bool inMemory, const std::string& contents = {}) {
    // The handle from CreateFile is exclusive, so it has to be closed before a test can open the
    // file. A failed ASSERT here leaves this helper alone and does not end the calling test.
    TAbstractFile* file = nullptr;
    int32_t handle = list_.CreateFile(name, inMemory, file, false);
    ASSERT_GT(handle, 0) << name;
    if (!contents.empty()) {
      ASSERT_EQ(file->Write(handle, contents.data(), static_cast<int32_t>(contents.size())),
                static_cast<int32_t>(contents.size()));
    }
    ASSERT_EQ(list_.CloseFile(file, inMemory, handle), 0);
  }

  // Gives back the handle or the negated error code unchanged, so refusals can be compared
  // directly. The read-only results are dropped, and the file is not opened as temporary.
  int32_t Open(const std::string& name, bool inMemory, TAbstractFile*& file,
               bool exclusive = false) {
    bool readOnly = false;
    bool readOnlyAttribute = false;
    return list_.OpenFile(name, inMemory, file, readOnly, readOnlyAttribute, exclusive, false);
  }

  std::string ReadAll(const std::string& name, bool inMemory) {
    TAbstractFile* file = nullptr;
    int32_t handle = Open(name, inMemory, file);
    // EXPECT with an explicit return, because the ASSERT macros work only in functions that return
    // void.
    EXPECT_GT(handle, 0) << name;
    if (handle <= 0) return {};
    // Sized by what the file reports, so a file that is too long shows up as extra bytes in the
    // caller's comparison.
    std::string out(static_cast<size_t>(file->GetFileSize()), '\0');
    EXPECT_EQ(file->Seek(handle, SEEK_FROM_BEGIN, 0), 0);
    EXPECT_EQ(file->Read(handle, out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(out.size()));
    EXPECT_EQ(list_.CloseFile(file, inMemory, handle), 0);
    return out;
  }

  TTempDir dir_;
  // Declared after dir_ and so destroyed before it: the registry lets go of its files while their
  // directory still exists.
  TFileList list_;
};

class FileListKindTest : public FileListTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool InMemory() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileListKindTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(KindName(info.param)); });

TEST_P(FileListKindTest, OneNameSharesOneObjectAndExclusiveOpensConflict) {
  const std::string name = Name("Shared.DAT");
  MakeFile(name, InMemory());

  TAbstractFile* first = nullptr;
  TAbstractFile* second = nullptr;
  TAbstractFile* other = nullptr;
  int32_t h1 = Open(name, InMemory(), first);
  // Blanks around the name and a different case still lead to the same object, for both kinds.
  int32_t h2 = Open("  " + Name("sHARED.dat") + " ", InMemory(), second);
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, h1);
  EXPECT_EQ(first, second);
  // Two handles on one object: each has to be closed, and the registry counts the file once.
  EXPECT_EQ(first->OpenCount(), 2);
  EXPECT_EQ(list_.Count(), 1u);
  // Exclusive use while others have it open.
  EXPECT_EQ(Open(name, InMemory(), other, true), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(first, InMemory(), h1), 0);
  ASSERT_EQ(list_.CloseFile(second, InMemory(), h2), 0);

  // With all handles closed exclusive use is granted, and from then on it keeps out ordinary and
  // exclusive opens alike.
  int32_t exclusive = Open(name, InMemory(), first, true);
  ASSERT_GT(exclusive, 0);
  EXPECT_EQ(Open(Name("SHARED.DAT"), InMemory(), other), -TESSEL_OSEACCES);
  EXPECT_EQ(Open(name, InMemory(), other, true), -TESSEL_OSEACCES);
  // A file open anywhere in the process cannot be created afresh.
  EXPECT_EQ(list_.CreateFile(name, InMemory(), other, false), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(first, InMemory(), exclusive), 0);

  // A created file stays exclusive until its handle closes.
  int32_t created = list_.CreateFile(name, InMemory(), first, false);
  ASSERT_GT(created, 0);
  EXPECT_EQ(Open(name, InMemory(), other), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(first, InMemory(), created), 0);
}

TEST_P(FileListKindTest, ContentsOutliveTheLastHandle) {
  const std::string name = Name("Keep.DAT");
  MakeFile(name, InMemory(), "hello");
  // Only an in-memory file stays registered without handles.
  EXPECT_EQ(list_.Count(), InMemory() ? 1u : 0u);
  EXPECT_TRUE(list_.FileExists(name, InMemory()));
  // The contents come back through a new handle: from the disk in one case, from the object that
  // stayed registered in the other.
  EXPECT_EQ(ReadAll(name, InMemory()), "hello");
}

TEST_P(FileListKindTest, MissingFilesAndUnknownHandles) {
  TAbstractFile* file = nullptr;
  EXPECT_FALSE(list_.FileExists(Name("Never.DAT"), InMemory()));
  EXPECT_EQ(Open(Name("Never.DAT"), InMemory(), file), -TESSEL_OSENOENT);
  // The failed open must not leave an entry behind.
  EXPECT_EQ(list_.Count(), 0u);

  MakeFile(Name("Open.DAT"), InMemory());
  int32_t handle = Open(Name("Open.DAT"), InMemory(), file);
  ASSERT_GT(handle, 0);
  // The file is known but the handle is not, which gives the bad-handle code. A wrong kind or an
  // unregistered object gives "no entry", because no such file is found in the first place.
  EXPECT_EQ(list_.CloseFile(file, InMemory(), handle + 100), -TESSEL_OSEBADF);
  EXPECT_EQ(list_.CloseFile(file, !InMemory(), handle), -TESSEL_OSENOENT);
  TMemoryFile stranger("x", false, false);
  EXPECT_EQ(list_.CloseFile(&stranger, InMemory(), handle), -TESSEL_OSENOENT);
  ASSERT_EQ(list_.CloseFile(file, InMemory(), handle), 0);
  // Checked for memory alone, where the object stays registered after its last handle. With no
  // handle left, a second close answers "no entry" and not "bad handle".
  if (InMemory()) {
    EXPECT_EQ(list_.CloseFile(file, InMemory(), handle), -TESSEL_OSENOENT);
  }
}

TEST_P(FileListKindTest, RenameAndDeleteOnlyWhatNobodyHasOpen) {
  const std::string name = Name("Old.DAT");
  const std::string renamed = Name("New.DAT");
  MakeFile(name, InMemory(), "abc");
  MakeFile(Name("Other.DAT"), InMemory());

  TAbstractFile* file = nullptr;
  int32_t handle = Open(name, InMemory(), file);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(list_.RenameFile(name, InMemory(), renamed), -TESSEL_OSEACCES);
  EXPECT_EQ(list_.DeleteFile(name, InMemory()), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(file, InMemory(), handle), 0);

  // Never onto an existing file (on disk the platform refuses to replace).
  EXPECT_EQ(list_.RenameFile(name, InMemory(), Name("Other.DAT")),
            InMemory() ? -TESSEL_OSEACCES : -TESSEL_OSUNKNOWN);
  // The source name goes through the same blank and case matching as an open, so this spelling
  // moves the file created as Old.DAT.
  EXPECT_EQ(list_.RenameFile(" " + Name("old.dat"), InMemory(), renamed), 0);
  EXPECT_FALSE(list_.FileExists(name, InMemory()));
  EXPECT_EQ(ReadAll(renamed, InMemory()), "abc");
  EXPECT_EQ(list_.RenameFile(name, InMemory(), renamed), -TESSEL_OSENOENT);

  EXPECT_EQ(list_.DeleteFile(renamed, InMemory()), 0);
  EXPECT_FALSE(list_.FileExists(renamed, InMemory()));
  EXPECT_EQ(list_.DeleteFile(renamed, InMemory()), -TESSEL_OSENOENT);
}

TEST_P(FileListKindTest, GetFileNamesMatchesWildcardsIgnoringCase) {
  for (const char* base : {"A.DAT", "b.dat", "C.IDX", "README"}) MakeFile(Name(base), InMemory());
  // A directory that itself fits "*" and "*.*", with a file inside that fits "*.DAT". Neither may
  // appear in a listing of the parent.
  std::filesystem::create_directory(dir_.Path() + "sub");
  MakeFile(Name("sub/D.DAT"), InMemory());

  struct TCase {
    std::string pattern;
    bool withExtensions;
    std::vector<std::string> expected;
  };
  // "*.*" also finds README, which has no dot. Without extensions A.DAT is listed as A. A
  // directory in the pattern chooses where to look but is not part of the names returned.
  const std::vector<TCase> cases = {
      {"*.DAT", false, {"A", "b"}},
      {"*.dat", true, {"A.DAT", "b.dat"}},
      {"?.idx", true, {"C.IDX"}},
      {"*.*", true, {"A.DAT", "C.IDX", "README", "b.dat"}},
      {"*", false, {"A", "C", "README", "b"}},
      {"sub/*.DAT", true, {"D.DAT"}},
      {"none*", true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    // The leftover entry proves that the list is replaced, not appended to.
    std::vector<std::string> names = {"left over"};
    list_.GetFileNames(InMemory(), Name(c.pattern), names, c.withExtensions);
    // Sorted because the order of a listing is not part of the test. Capitals come before small
    // letters, hence README before b.dat.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(FileListTest, MemoryAndDiskFilesOfOneNameAreDifferentFiles) {
  const std::string name = Name("Twin.DAT");
  MakeFile(name, true, "memory");
  // The in-memory file must not answer for a disk file of the same name, and creating the disk
  // file must not disturb it.
  EXPECT_FALSE(list_.FileExists(name, false));
  MakeFile(name, false, "disk");
  EXPECT_EQ(ReadAll(name, true), "memory");
  EXPECT_EQ(ReadAll(name, false), "disk");
}

TEST_F(FileListTest, TwoNamesOfOneDiskFileShareOneObject) {
  MakeFile(Name("a.dat"), false, "linked");
  // A hard link gives one file two unrelated names, so the registry has to recognise the file
  // itself and not compare names. Otherwise exclusive use could be sidestepped through the second
  // name.
  std::filesystem::create_hard_link(Name("a.dat"), Name("b.dat"));
  TAbstractFile* first = nullptr;
  TAbstractFile* second = nullptr;
  int32_t h1 = Open(Name("a.dat"), false, first);
  int32_t h2 = Open(Name("b.dat"), false, second);
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(list_.Count(), 1u);
  EXPECT_EQ(Open(Name("b.dat"), false, second, true), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(first, false, h1), 0);
  ASSERT_EQ(list_.CloseFile(first, false, h2), 0);
  EXPECT_EQ(list_.Count(), 0u);
}

TEST_F(FileListTest, DiskFilesWhoseNamesDifferInCaseAreTwoObjects) {
  testing::WriteFileBytes(Name("case.dat"), "lower");
  testing::WriteFileBytes(Name("CASE.DAT"), "upper");
  TAbstractFile* lower = nullptr;
  TAbstractFile* upper = nullptr;
  TAbstractFile* other = nullptr;
  // Both opens ask for exclusive use, so they succeed together only if the registry keeps the two
  // files apart. The test needs a file system that distinguishes case.
  const int32_t h1 = Open(Name("case.dat"), false, lower, true);
  const int32_t h2 = Open(Name("CASE.DAT"), false, upper, true);
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);  // exclusive use of one does not touch the other
  EXPECT_NE(lower, upper);
  EXPECT_EQ(list_.Count(), 2u);
  // Without an exact match, the case fallback picks one of them, always the
  // same, and finds it open.
  EXPECT_EQ(Open(Name("Case.Dat"), false, other), -TESSEL_OSEACCES);
  ASSERT_EQ(list_.CloseFile(lower, false, h1), 0);
  ASSERT_EQ(list_.CloseFile(upper, false, h2), 0);
  EXPECT_EQ(ReadAll(Name("case.dat"), false), "lower");
  EXPECT_EQ(ReadAll(Name("CASE.DAT"), false), "upper");
}

TEST_P(FileListKindTest, OnlyTheLastComponentFallsBackToCaseUnderTheLocale) {
  std::filesystem::create_directory(Name("Sub"));
  // One byte per letter, not UTF-8. The escape ends at 'r' because that is no hex digit; a letter
  // from a to f in its place would be read as part of the number.
  const std::string name = Name("Sub/\xC4rger.Dat");  // "Ä" in the code page
  MakeFile(name, InMemory(), "umlaut");
  // The second case also shows that a backslash separates directories and that outer blanks are
  // ignored.
  struct TCase {
    std::string name;
    bool found;
  } cases[] = {
      {Name("Sub/\xE4RGER.dAT"), true},  // "ä": the locale's lower case of "Ä"
      {"  " + Name("Sub\\\xC4rger.Dat") + " ", true},
      {Name("SUB/\xC4rger.Dat"), false},  // directories compare exactly
      {Name("Sub/Arger.Dat"), false},     // an accent is no case
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(list_.FileExists(c.name, InMemory()), c.found) << c.name;
    TAbstractFile* file = nullptr;
    const int32_t handle = Open(c.name, InMemory(), file);
    if (!c.found) {
      EXPECT_LT(handle, 0) << c.name;
      continue;
    }
    ASSERT_GT(handle, 0) << c.name;
    // 6 is the length of "umlaut", so the open reached the existing file and not a new, empty one.
    EXPECT_EQ(file->GetFileSize(), 6) << c.name;
    ASSERT_EQ(list_.CloseFile(file, InMemory(), handle), 0);
  }
}

TEST_P(FileListKindTest, TemporaryFileGoesWithItsLastHandle) {
  const std::string name = Name("Temp.DAT");
  // Created temporary, the file stays after its handle closes.
  TAbstractFile* file = nullptr;
  int32_t created = list_.CreateFile(name, InMemory(), file, true);
  ASSERT_GT(created, 0);
  ASSERT_EQ(list_.CloseFile(file, InMemory(), created), 0);
  ASSERT_TRUE(list_.FileExists(name, InMemory()));
  // Opened temporary, it goes when the last of its handles closes.
  bool readOnly = false;
  bool readOnlyAttribute = false;
  // The last argument marks the file as temporary. The mark belongs to the file and not to this
  // handle: closing h1 leaves the file in place, and closing the ordinary h2 removes it.
  int32_t h1 = list_.OpenFile(name, InMemory(), file, readOnly, readOnlyAttribute, false, true);
  ASSERT_GT(h1, 0);
  int32_t h2 = Open(name, InMemory(), file);
  ASSERT_GT(h2, 0);
  ASSERT_EQ(list_.CloseFile(file, InMemory(), h1), 0);
  EXPECT_TRUE(list_.FileExists(name, InMemory()));
  ASSERT_EQ(list_.CloseFile(file, InMemory(), h2), 0);
  EXPECT_FALSE(list_.FileExists(name, InMemory()));
  // Holds for memory too, where an ordinary file would have stayed registered.
  EXPECT_EQ(list_.Count(), 0u);
  // A new file of that name is an ordinary one again.
  MakeFile(name, InMemory(), "again");
  EXPECT_EQ(ReadAll(name, InMemory()), "again");
  EXPECT_TRUE(list_.FileExists(name, InMemory()));
}

// --- Copies -----------------------------------------------------------------

std::string RandomBytes(size_t count, uint32_t seed) {
  // The sequence of std::mt19937 is fixed by the standard, so a given count and seed produce the
  // same bytes in every run.
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Collects progress reports in order. Record is static because the copy takes a plain function and
// a user pointer, through which it finds its way back to the object.
struct TProgress {
  std::vector<int32_t> reports;
  static void Record(void* userData, int32_t percent) {
    static_cast<TProgress*>(userData)->reports.push_back(percent);
  }
};

struct TCopyKinds {
  bool sourceInMemory;
  bool destinationInMemory;
};

// Found by GoogleTest through the parameter's namespace, so a failure names the kinds instead of
// dumping raw bytes.
void PrintTo(const TCopyKinds& kinds, std::ostream* out) {
  *out << KindName(kinds.sourceInMemory) << " to " << KindName(kinds.destinationInMemory);
}

class FileListCopyTest : public FileListTest, public ::testing::WithParamInterface<TCopyKinds> {};

INSTANTIATE_TEST_SUITE_P(Kinds, FileListCopyTest,
                         ::testing::Values(TCopyKinds{false, false}, TCopyKinds{false, true},
                                           TCopyKinds{true, false}, TCopyKinds{true, true}),
                         [](const auto& info) {
                           // Test names may not contain blanks, hence "DiskToMemory" here and the
                           // spaced form in PrintTo.
                           return std::string(KindName(info.param.sourceInMemory)) + "To" +
                                  KindName(info.param.destinationInMemory);
                         });

TEST_P(FileListCopyTest, CopiesIn64KiBChunksReportingProgress) {
  const TCopyKinds kinds = GetParam();
  const uint32_t seed = 20240611;
  SCOPED_TRACE("random seed " + std::to_string(seed));
  const std::string contents = RandomBytes(300000, seed);
  MakeFile(Name("Source.DAT"), kinds.sourceInMemory, contents);

  os::TFaultInjectionOS counting;
  os::TScopedOS installed(counting);
  TAbstractFile* source = nullptr;
  int32_t handle = Open(Name("Source.DAT"), kinds.sourceInMemory, source);
  ASSERT_GT(handle, 0);
  // Drops the calls made while opening the source, so the counts below belong to the copy.
  counting.ResetCounts();

  TProgress progress;
  // Percentages are rounded to the nearest whole number: 65536 of 300000 is 21.8, reported as 22,
  // and 196608 is 65.5, reported as 66.
  ASSERT_EQ(list_.CopyToFile(source, handle, kinds.destinationInMemory, Name("Copy.DAT"), false,
                             &progress, &TProgress::Record, 5),
            0);
  // 4 full chunks and one of 37 856 bytes.
  EXPECT_EQ(progress.reports, (std::vector<int32_t>{22, 44, 66, 87, 100}));
  // Five reads for five chunks: the copy stops by size and makes no extra read to find the end. An
  // in-memory side makes no system calls at all.
  EXPECT_EQ(counting.CallCount(os::opFileRead), kinds.sourceInMemory ? 0u : 5u);
  EXPECT_EQ(counting.CallCount(os::opFileWrite), kinds.destinationInMemory ? 0u : 5u);
  EXPECT_EQ(ReadAll(Name("Copy.DAT"), kinds.destinationInMemory), contents);

  // A coarser step reports only when the percentage has grown that much.
  TProgress coarse;
  // Uses the same handle with no seek in between, so the copy has to find the start of the source
  // by itself.
  ASSERT_EQ(list_.CopyToFile(source, handle, kinds.destinationInMemory, Name("Copy2.DAT"), false,
                             &coarse, &TProgress::Record, 25),
            0);
  // With a step of 25, 22 is too small, 44 is reported, 66 is just 22 further, and 87 is reported.
  // The final 100 is 13 further and stays silent, so a callback cannot count on seeing it.
  EXPECT_EQ(coarse.reports, (std::vector<int32_t>{44, 87}));
  ASSERT_EQ(list_.CloseFile(source, kinds.sourceInMemory, handle), 0);
}

TEST_P(FileListCopyTest, CopyFromFileLeavesAnExactCopyOverALongerFile) {
  const TCopyKinds kinds = GetParam();
  // 70000 bytes take a full chunk of 65536 and a partial one of 4464.
  const std::string contents = RandomBytes(70000, 7);
  SCOPED_TRACE("random seed 7");
  MakeFile(Name("Backup.DAT"), kinds.sourceInMemory, contents);
  // 30000 bytes longer than the source: if the copy did not cut the target, a tail of 'L' would
  // remain and the comparison would fail.
  MakeFile(Name("Live.DAT"), kinds.destinationInMemory, std::string(100000, 'L'));

  TAbstractFile* live = nullptr;
  int32_t handle = Open(Name("Live.DAT"), kinds.destinationInMemory, live);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(list_.CopyFromFile(live, handle, kinds.sourceInMemory, Name("Backup.DAT"), false,
                               nullptr, nullptr, 0),
            0);
  ASSERT_EQ(list_.CloseFile(live, kinds.destinationInMemory, handle), 0);
  EXPECT_EQ(ReadAll(Name("Live.DAT"), kinds.destinationInMemory), contents);
  // The source was opened only for the copy.
  TAbstractFile* backup = nullptr;
  // Exclusive use is granted only when no handle is left, which makes it a test for a handle the
  // copy forgot to close.
  int32_t exclusive = Open(Name("Backup.DAT"), kinds.sourceInMemory, backup, true);
  EXPECT_GT(exclusive, 0);
  if (exclusive > 0) {
    EXPECT_EQ(list_.CloseFile(backup, kinds.sourceInMemory, exclusive), 0);
  }
}

TEST_F(FileListTest, EmptyCopyIsDoneAtOnce) {
  MakeFile(Name("Empty.DAT"), true);
  TAbstractFile* source = nullptr;
  int32_t handle = Open(Name("Empty.DAT"), true, source);
  ASSERT_GT(handle, 0);
  TProgress progress;
  ASSERT_EQ(list_.CopyToFile(source, handle, false, Name("Empty.BAK"), false, &progress,
                             &TProgress::Record, 5),
            0);
  // An empty file has no share to compute, yet the caller still gets one report that the copy is
  // complete.
  EXPECT_EQ(progress.reports, std::vector<int32_t>{100});
  EXPECT_EQ(ReadAll(Name("Empty.BAK"), false), "");
  // Onto itself: the file is open, so it cannot be created.
  EXPECT_EQ(list_.CopyToFile(source, handle, true, Name("empty.dat"), false, nullptr, nullptr, 5),
            -TESSEL_OSEACCES);
  // A handle that is not open is refused before anything is created.
  EXPECT_EQ(list_.CopyToFile(source, handle + 1, false, Name("X.BAK"), false, nullptr, nullptr, 5),
            -TESSEL_OSEBADF);
  // The refused handle must not leave an empty destination behind.
  EXPECT_FALSE(std::filesystem::exists(Name("X.BAK")));
  ASSERT_EQ(list_.CloseFile(source, true, handle), 0);
}

TEST_F(FileListTest, FailedCopiesCloseTheHandleTheyOpened) {
  const std::string contents = RandomBytes(200000, 11);
  SCOPED_TRACE("random seed 11");
  MakeFile(Name("Source.DAT"), false, contents);
  TAbstractFile* source = nullptr;
  int32_t handle = Open(Name("Source.DAT"), false, source);
  ASSERT_GT(handle, 0);
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);

  // The 200000 bytes need four chunks. The first is written and the second fails.
  faults.FailCall(os::opFileWrite, 2, EIO);
  EXPECT_EQ(list_.CopyToFile(source, handle, false, Name("Copy.DAT"), false, nullptr, nullptr, 5),
            -TESSEL_WRITEERR);
  // One entry remains, the source, so the failed copy has closed its destination.
  EXPECT_EQ(list_.Count(), 1u);
  TAbstractFile* copy = nullptr;
  // The partial copy still exists after the failure, and exclusive use shows that nothing holds
  // it.
  int32_t exclusive = Open(Name("Copy.DAT"), false, copy, true);
  ASSERT_GT(exclusive, 0);
  ASSERT_EQ(list_.CloseFile(copy, false, exclusive), 0);

  // The target is in memory, so the failing read below can come only from the disk source.
  MakeFile(Name("Target.DAT"), true);
  TAbstractFile* target = nullptr;
  int32_t targetHandle = Open(Name("Target.DAT"), true, target);
  ASSERT_GT(targetHandle, 0);
  // Closed first, so that a handle left open by the copy itself would be the one thing to block
  // the exclusive open at the end.
  ASSERT_EQ(list_.CloseFile(source, false, handle), 0);
  // Counted from this call on: the earlier copy has already read from the disk, yet 1 means the
  // next read.
  faults.FailCall(os::opFileRead, 1, EIO);
  EXPECT_EQ(list_.CopyFromFile(target, targetHandle, false, Name("Source.DAT"), false, nullptr,
                               nullptr, 5),
            -TESSEL_READERR);
  EXPECT_EQ(list_.Count(), 1u);
  exclusive = Open(Name("Source.DAT"), false, source, true);
  EXPECT_GT(exclusive, 0);
  if (exclusive > 0) {
    EXPECT_EQ(list_.CloseFile(source, false, exclusive), 0);
  }
  ASSERT_EQ(list_.CloseFile(target, true, targetHandle), 0);
}

TEST(GlobalFileListTest, FreeingTheRegistryFreesItsFiles) {
  CreateGlobalFileList();
  TAbstractFile* file = nullptr;
  // The directory need not exist, since for an in-memory file the path is just a name.
  int32_t handle = GlobalFileList().CreateFile("global/Left.DAT", true, file, false);
  ASSERT_GT(handle, 0);
  // Frees the registry while the handle is still open. The next use finds an empty registry
  // without another call to CreateGlobalFileList.
  FreeGlobalFileList();
  EXPECT_FALSE(GlobalFileList().FileExists("global/Left.DAT", true));
  // The stale object is only compared, never touched.
  EXPECT_EQ(GlobalFileList().CloseFile(file, true, handle), -TESSEL_OSENOENT);
  // Frees the registry that the two calls above used, so later tests start without it.
  FreeGlobalFileList();
}

TEST(FileMaskTest, WildcardsIgnoreCase) {
  struct TCase {
    const char* name;
    const char* mask;
    bool matches;
  };
  // A trailing ".*" also accepts a name with no dot, while "?" stands for exactly one character,
  // so AB fails. "abcabd" against "*abd" needs a second try: the star's first attempt matches
  // "ab", fails at 'c', and has to move on to offset 3.
  const std::vector<TCase> cases = {
      {"TABLE.DAT", "*.dat", true},  {"TABLE.DAT", "t?ble.*", true}, {"TABLE", "*.*", true},
      {"TABLE", "table.*", true},    {"TABLE.DAT", "*.IDX", false},  {"AB", "?", false},
      {"a.b.c", "*.c", true},        {"abcabd", "*abd", true},       {"", "*", true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

}  // namespace
}  // namespace tessel
