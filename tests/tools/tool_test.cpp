// Runs the tessel tool as a user would and checks its output and exit codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

struct TRun {
  int exitCode;
  std::string out;  // standard output and standard error, in that order
};

TRun RunTool(const std::string& arguments) {
  // The tool's exit code is appended after a "#" so one pipe carries both.
  const std::string wrapped =
      "sh -c '" + std::string(TESSEL_TOOL_PATH) + " " + arguments + " 2>&1; echo \"#$?\"'";
  TRun run{-1, {}};
  FILE* pipe = popen(wrapped.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  pclose(pipe);
  const size_t mark = run.out.rfind('#');
  if (mark != std::string::npos) {
    run.exitCode = std::stoi(run.out.substr(mark + 1));
    run.out.resize(mark);
  }
  return run;
}

TEST(ToolTest, VersionHelpAndUsageErrors) {
  const TRun version = RunTool("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("tessel ", 0), 0u) << version.out;

  const TRun help = RunTool("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("tables DIR"), std::string::npos);

  for (const char* wrong : {"", "frobnicate", "tables", "tables a b"}) {
    EXPECT_EQ(RunTool(wrong).exitCode, 2) << "'" << wrong << "'";
  }
}

TEST(ToolTest, TablesListsNamesSortedIgnoringCase) {
  testing::TTempDir dir;
  for (const char* name : {"orders.DAT", "Customers.DAT", "bills.dat", "Orders.IDX", "x.txt"}) {
    std::ofstream(dir.File(name)) << "x";
  }
  const TRun run = RunTool(dir.Path());
  EXPECT_EQ(run.exitCode, 2) << "a directory alone is not a command";
  const TRun tables = RunTool("tables " + dir.Path());
  EXPECT_EQ(tables.exitCode, 0) << tables.out;
  EXPECT_EQ(tables.out, "bills\nCustomers\norders\n");
}

TEST(ToolTest, DemoTablesDescribeThemselves) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  EXPECT_EQ(RunTool("tables " + demo).out, "Customers\nOrders\n");

  const TRun json = RunTool("info --json " + demo + " customers");
  ASSERT_EQ(json.exitCode, 0) << json.out;
  for (const char* key :
       {"\"version\":\"3.00\"", "\"recordSize\":80", "\"fieldCount\":6", "\"blobFieldCount\":0",
        "\"blobBlockSize\":512", "\"physicalRecords\":5", "\"firstFreeRecord\":0",
        "\"lastRecordID\":5", "\"lastUpdated\":\"", "\"encrypted\":false", "\"languageID\":0",
        "\"language\":\"ANSI Standard\"", "\"sortID\":0", "\"description\":\"Customers of the demo\"",
        "\"userMajorVersion\":0", "\"userMinorVersion\":0", "\"changeStamp\":",
        "{\"number\":1,\"name\":\"ID\",\"description\":\"\",\"type\":6,\"typeName\":\"autoinc\","
        "\"subType\":29,\"size\":0,\"decimals\":0,\"physicalSize\":4,\"offset\":5,"
        "\"required\":false,\"charCase\":0,\"min\":\"\",\"max\":\"\",\"default\":\"\"}",
        "\"typeName\":\"money\"", "\"name\":\"Name\",\"description\":\"\",\"type\":1"}) {
    EXPECT_NE(json.out.find(key), std::string::npos) << key << " in " << json.out;
  }
  const TRun text = RunTool("info " + demo + " Orders");
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("OrderNo  autoinc"), std::string::npos) << text.out;
}

TEST(ToolTest, DamagedTablesGiveTheErrorAndNoPartialOutput) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  const std::string file = demo + "/Customers.DAT";
  std::string bytes = testing::ReadFileBytes(file);
  testing::WriteFileBytes(file, bytes.substr(0, bytes.size() - 3));  // not whole records
  const TRun damaged = RunTool("info --json " + demo + " Customers");
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(damaged.out.rfind("Tessel Engine Error # 8961 ", 0), 0u) << damaged.out;
  EXPECT_EQ(damaged.out.find('{'), std::string::npos) << "no partial output";

  const TRun missing = RunTool("info " + demo + " Nobody");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out.rfind("Tessel Engine Error # 11010 ", 0), 0u) << missing.out;
}

TEST(ToolTest, FailuresPrintTheEngineMessage) {
  const TRun missing = RunTool("tables /nonexistent/tessel-dir");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out.rfind("Tessel Engine Error # ", 0), 0u) << missing.out;
}

}  // namespace
}  // namespace tessel
