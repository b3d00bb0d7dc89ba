/*
 * Checks how a library name becomes a file name and how a loaded library hands out its exports.
 * The loading test uses a small sample library that is found through DYNLIB_SAMPLE_DIR.
 */
#include "platform/dynlib/dynamic_library.h"

#include <gtest/gtest.h>

namespace tessel::dynlib {
namespace {

TEST(DynamicLibraryTest, DefaultExtensionOnlyWhenTheLastComponentHasNone) {
  struct Case {
    const char* name;
    // The directory's dot in "dir.v2/Lib" doesn't count as an extension, and a backslash comes out
    // as a slash.
    const char* file;
  } cases[] = {
      {"LumoSolo", "LumoSolo.so"},
      {"LumoSolo.so", "LumoSolo.so"},
      {"LUMO.DLL", "LUMO.DLL"},
      {"dir.v2/Lib", "dir.v2/Lib.so"},
      {"dir\\Lib", "dir/Lib.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileName(c.name), c.file) << c.name;
}

TEST(DynamicLibraryTest, LoadsByNameLooksUpExportsAndReportsFailures) {
  std::string error;
  auto library = TDynamicLibrary::Load(DYNLIB_SAMPLE_DIR "DynSample", &error);
  ASSERT_TRUE(library) << error;
  EXPECT_EQ(library->FileName(), DYNLIB_SAMPLE_DIR "DynSample.so");
  auto answer = library->LookupFunction<int (*)(int)>("SampleAnswer");
  ASSERT_NE(answer, nullptr);
  // SampleAnswer doubles and adds one: 20 * 2 + 1 = 41.
  EXPECT_EQ(answer(20), 41);
  EXPECT_EQ(*static_cast<int*>(library->Lookup("sample_value")), 42);
  EXPECT_EQ(library->Lookup("NoSuchExport"), nullptr);

  EXPECT_FALSE(TDynamicLibrary::Load(DYNLIB_SAMPLE_DIR "Missing", &error));
  // The message names the file with its added extension, not the name as passed in.
  EXPECT_NE(error.find("Missing.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace tessel::dynlib
