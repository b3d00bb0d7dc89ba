// tessel sql run as a user would: scripts given as an operand and on
// standard input, the three output forms, parameters, failures and the
// in-memory database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"

namespace tessel {
namespace {

// Runs `tessel sql OPTIONS DIR SCRIPT`, the script passed through a file
// so that its quotes need no escaping; OPTIONS are shell words.
TRun RunSql(const testing::TTempDir& dir, const std::string& script,
            const std::string& options = "") {
  const std::string file = dir.File("script.sql.txt");
  testing::WriteFileBytes(file, script);
  return RunToolScript("exec \"$TESSEL\" sql " + options + " " + dir.Path() + "db \"$(cat " + file +
                       ")\"");
}

// Runs `tessel sql OPTIONS DIR` with `input` on standard input.
TRun RunSqlInput(const testing::TTempDir& dir, const std::string& input,
                 const std::string& options = "") {
  const std::string file = dir.File("input.sql.txt");
  testing::WriteFileBytes(file, input);
  return RunToolScript("exec \"$TESSEL\" sql " + options + " " + dir.Path() + "db <" + file);
}

TEST(SqlTool, DotCommandsDescribeTheDatabase) {
  testing::TTempDir dir;
  ASSERT_EQ(RunTool("demo " + dir.Path() + "db").exitCode, 0);
  const TRun run = RunSqlInput(dir, ".tables\n.indexes Customers\n.schema Orders\n.help\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.stdOut.rfind("Customers\nOrders\n"
                             "PRIMARY (\"ID\") UNIQUE\n"
                             "ByName (\"Name\") NOCASE\n"
                             "CREATE TABLE \"Orders\" (\n", 0),
            0u)
      << run.stdOut;
  EXPECT_NE(run.stdOut.find(".import FILE TABLE"), std::string::npos);

  // A failing dot-command ends input that is not a terminal with 1.
  const std::pair<const char*, const char*> wrong[] = {
      {".nosuch", "Unknown command '.nosuch'"},
      {".indexes", "Usage: .indexes TABLE"},
      {".mode xml", "Usage: .mode csv|json|table"},
      {".schema Nosuch", "Nosuch"},
      {".read /nonexistent/file", "Cannot open"},
  };
  for (const auto& [input, message] : wrong) {
    const TRun failed = RunSqlInput(dir, std::string(input) + "\n.tables\n");
    EXPECT_EQ(failed.exitCode, 1) << input;
    EXPECT_EQ(failed.stdOut, "") << input;
    EXPECT_NE(failed.stdErr.find(message), std::string::npos) << input << ": " << failed.stdErr;
  }

  // .read files that read one another stop at a depth limit.
  testing::WriteFileBytes(dir.File("self.txt"), ".read " + dir.File("self.txt") + "\n");
  const TRun nested = RunSqlInput(dir, ".read " + dir.File("self.txt") + "\n");
  EXPECT_EQ(nested.exitCode, 1);
  EXPECT_NE(nested.stdErr.find("nest deeper"), std::string::npos) << nested.stdErr;
}

TEST(SqlTool, Usage) {
  const std::pair<const char*, const char*> wrong[] = {
      {"sql", "expects DIR [SCRIPT]"},
      {"sql --memory a b", "expects [SCRIPT] with --memory"},
      {"sql --json --table d x", "exclude one another"},
  };
  for (const auto& [arguments, message] : wrong) {
    const TRun refused = RunTool(arguments);
    EXPECT_EQ(refused.exitCode, 2) << arguments;
    EXPECT_NE(refused.stdErr.find(message), std::string::npos) << refused.stdErr;
  }
  testing::TTempDir empty;
  const TRun missing = RunSql(empty, "SELECT 1 FROM t;");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.stdErr.find("does not exist"), std::string::npos) << missing.stdErr;
}

}  // namespace
}  // namespace tessel
