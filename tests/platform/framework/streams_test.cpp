#include "platform/framework/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

TEST(StreamsTest, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream stream;
  stream.WriteString("hello");
  EXPECT_EQ(stream.Position(), 5);
  // A write past the end leaves zeros in the gap.
  stream.Seek(2, soEnd);
  stream.WriteBuffer("!", 1);
  EXPECT_EQ(stream.DataString(), std::string("hello\0\0!", 8));
  // Reading at or past the end moves nothing; ReadBuffer insists.
  char buffer[8];
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  stream.Seek(20, soBeginning);
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  stream.SetPosition(6);
  EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
  EXPECT_THROW(stream.Seek(-1, soBeginning), EStreamError);
  stream.SetPosition(1);
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "ell");
  EXPECT_EQ(stream.Seek(-2, soCurrent), 2);
  // Shrinking pulls a position past the new end back to it.
  stream.SetPosition(7);
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.DataString(), "hel");
  EXPECT_EQ(stream.ReadRest(), "");
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadRest(), "hel");
  // A 2 GiB memory stream is the limit.
  stream.Seek(int64_t{1} << 31, soBeginning);
  EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
}

TEST(StreamsTest, FileStreamCreatesOpensAndCopies) {
  testing::TTempDir dir;
  const std::string name = dir.File("data.bin");
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  {
    TFileStream file(name, fmCreate);
    TMemoryStream source(big);
    source.SetPosition(100);
    EXPECT_EQ(file.CopyFrom(source, 0), static_cast<int64_t>(big.size()));  // 0: whole source
    EXPECT_EQ(file.Size(), static_cast<int64_t>(big.size()));
  }
  TMemoryStream loaded;
  loaded.LoadFromFile(name);
  EXPECT_EQ(loaded.DataString(), big);
  {
    TFileStream file(name, fmOpenReadWrite | fmShareExclusive);
    file.SetPosition(10);
    file.SetSize(5);
    EXPECT_EQ(file.Position(), 5);
    file.SetPosition(0);
    EXPECT_EQ(file.ReadRest(), big.substr(0, 5));
    // Sharing is the layer's: a second open of an exclusive file fails.
    EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
  }
  try {
    TFileStream missing(dir.File("missing.bin"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + dir.File("missing.bin") + "\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(TFileStream(dir.File("no/such/dir.bin"), fmCreate), EFCreateError);
}

TEST(StreamsTest, FailuresOfTheFileLayerRaiseStreamErrors) {
  testing::TTempDir dir;
  os::TFaultInjectionOS faults;
  os::TScopedOS installed(faults);
  {
    TFileStream file(dir.File("f.bin"), fmCreate);
    faults.FailCall(os::opFileWrite, 1, EIO);
    EXPECT_THROW(file.WriteBuffer("abc", 3), EWriteError);
    file.WriteBuffer("abc", 3);
    file.SetPosition(0);
    faults.FailCall(os::opFileRead, 1, EIO);
    char buffer[3];
    EXPECT_THROW(file.ReadBuffer(buffer, 3), EReadError);
  }
  // A handle stream leaves the handle open when it goes.
  const os::TOSHandle handle = os::OSFileOpen(dir.File("f.bin"), os::OS_ACCESS_READ, false);
  ASSERT_NE(handle, os::OS_INVALID_HANDLE);
  { THandleStream stream(handle); EXPECT_EQ(stream.ReadRest(), "abc"); }
  EXPECT_TRUE(os::OSFileClose(handle));
}

}  // namespace
}  // namespace tessel
