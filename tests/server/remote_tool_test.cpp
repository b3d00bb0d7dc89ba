// The tool's sql command against a tessel-server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Runs the tool through the shell; stdout (with stderr after it when
// `withErrors`) and the exit status.
std::pair<std::string, int> Tool(const std::string& arguments, const std::string& password,
                                 bool withErrors = false) {
  // The password goes in through the environment, between single quotes, so it must not contain
  // one itself. Input comes from /dev/null, so the tool meets end of file at once if it tries to
  // read.
  const std::string command = "TESSEL_PASSWORD='" + password + "' " + TESSEL_TOOL_PATH + " " +
                              arguments + (withErrors ? " 2>&1" : " 2>/dev/null") + " </dev/null";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Appends by length, so zero bytes in the output are kept and a short read adds only what
  // arrived.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int status = pclose(p);
  // pclose() returns a wait status, not an exit code. A run that did not exit normally gives -1,
  // which no expected code equals.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RemoteTool, SqlRunsOnTheServerAndWritesCsv) {
  TServerProcess server;
  server.Start();
  // Ends in a space after the database name, so the quoted SQL can follow directly.
  const std::string remote = "sql --remote 127.0.0.1:" + std::to_string(server.Port()) +
                             " --user " + TEST_USER + " Main ";
  // The SQL sits in double quotes for the shell, which leaves the single quotes of its string
  // values for the tool.
  const auto [created, code] = Tool(
      remote + "\"CREATE TABLE P (k INTEGER, n CHAR(8), PRIMARY KEY (k)); "
               "INSERT INTO P VALUES (1, 'one'); INSERT INTO P VALUES (2, 'two, too'); "
               "SELECT * FROM P ORDER BY k;\"",
      TEST_PASSWORD);
  EXPECT_EQ(code, 0);
  // Only the SELECT writes anything. Lines end in CR LF, and the second name is quoted because it
  // contains the separator: two, too becomes "two, too".
  EXPECT_EQ(created, "k,n\r\n1,one\r\n2,\"two, too\"\r\n");
  // A refused login and a failing statement both exit with 1; a port that is not a number is a
  // usage error and exits with 2.
  EXPECT_EQ(Tool(remote + "\"SELECT * FROM P;\"", "wrong").second, 1);
  EXPECT_EQ(Tool(remote + "\"SELECT * FROM Missing;\"", TEST_PASSWORD).second, 1);
  EXPECT_EQ(Tool("sql --remote 127.0.0.1:x --user a Main \"SELECT 1;\"", TEST_PASSWORD).second, 2);
}

TEST(RemoteTool, OutputModesParametersAndErrorsAreThoseOfALocalDatabase) {
  TServerProcess server;
  server.Start();
  TTempDir local;
  const std::string remote = "sql --remote 127.0.0.1:" + std::to_string(server.Port()) +
                             " --user " + TEST_USER + " Main ";
  // The second row leaves both the text and the memo NULL, so each output mode has to show missing
  // values as well as present ones.
  const std::string setup =
      "\"CREATE TABLE P (k INTEGER, n CHAR(8), m MEMO, PRIMARY KEY (k)); "
      "INSERT INTO P VALUES (1, 'one', 'long text'); INSERT INTO P VALUES (2, NULL, NULL);\"";
  ASSERT_EQ(Tool("sql " + local.Path() + " " + setup, "").second, 0);
  ASSERT_EQ(Tool(remote + setup, TEST_PASSWORD).second, 0);
  for (const std::string options :
       {"--csv", "--json", "--table", "--json --param 1=2", "--csv --param 1=1 --param 2='one'"}) {
    // The test for "--param 2" must come first, because the options with two parameters contain
    // "--param" as well. Without parameters, two statements run, which also compares how several
    // results are written one after another.
    const std::string select = options.find("--param 2") != std::string::npos
                                   ? " \"SELECT * FROM P WHERE k = ? AND n = ?\""
                                   : options.find("--param") != std::string::npos
                                         ? " \"SELECT k, n FROM P WHERE k = ?\""
                                         : " \"SELECT * FROM P ORDER BY k; SELECT COUNT(*) FROM P\"";
    const auto expected = Tool("sql " + options + " " + local.Path() + select, "");
    EXPECT_EQ(expected.second, 0) << options;
    // An empty result on both sides would match, so the local output is first shown to hold
    // something.
    EXPECT_FALSE(expected.first.empty()) << options;
    // Compares output and exit code together, as Tool() returns them in a pair.
    EXPECT_EQ(Tool(remote + options + select, TEST_PASSWORD), expected) << options;
  }
  // A syntax error in the second statement: the same message and place.
  const std::string bad = " \"SELECT k FROM P;\nSELECT k FROM P WHERE k = = 1\"";
  const auto localError = Tool("sql " + local.Path() + bad, "", true);
  EXPECT_EQ(localError.second, 1);
  EXPECT_NE(localError.first.find("line 2, column"), std::string::npos) << localError.first;
  EXPECT_EQ(Tool(remote + bad, TEST_PASSWORD, true), localError);
}


// The table commands with --remote against the same commands run on a
// local copy of the same database: the same output and exit codes.
class TRemoteTableCommands : public ::testing::Test {
 protected:
  // Both databases are filled by the same demo command, and the server's before it starts. Any
  // difference later on then comes from the commands under test.
  void SetUp() override {
    ASSERT_EQ(Tool("demo " + local_.Path(), "").second, 0);
    ASSERT_EQ(Tool("demo " + server_.DatabaseDir(), "").second, 0);
    server_.Start();
    // Begins with a space, so it can be appended to a command and its options, giving for instance
    // "info --json --remote ... Main Orders".
    remote_ = " --remote 127.0.0.1:" + std::to_string(server_.Port()) + " --user " + TEST_USER;
  }
  // `command` with its options, then "DIR" standing for the database.
  std::pair<std::string, int> Local(const std::string& command, const std::string& rest) {
    // `rest` brings its own leading space, or is empty for commands without further arguments.
    return Tool(command + " " + local_.Path() + rest, "");
  }
  std::pair<std::string, int> Remote(const std::string& command, const std::string& rest) {
    return Tool(command + remote_ + " Main" + rest, TEST_PASSWORD);
  }
  // The bytes of every file of the server's database, by name.
  std::map<std::string, std::string> ServerFiles() const {
    // A map sorts by file name, so two snapshots compare equal whatever order the directory is
    // listed in.
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(server_.DatabaseDir()))
      files[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return files;
  }

  TTempDir local_;
  TServerProcess server_;
  std::string remote_;
};

// Log lines without their times of day.
std::string Untimed(const std::string& text) {
  static const std::regex time(R"(\d{4}-\d\d-\d\d[ T][0-9:.]+)");
  return std::regex_replace(text, time, "<time>");
}

TEST_F(TRemoteTableCommands, ReadingCommandsGiveTheLocalOutputAndWriteNothing) {
  const auto before = ServerFiles();
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"tables", ""},
      {"info", " Customers"},
      {"info --json", " Orders"},
      {"dump", " Customers"},
      {"dump --index ByCity --reverse", " Customers"},
      {"dump --filter \"Country = 'Germany'\"", " Customers"},
      {"verify --quiet", " Orders"},
      {"info", " Missing"},
      {"dump", " ../Customers"},
  };
  for (const auto& [command, rest] : commands) {
    const auto local = Local(command, rest);
    const auto remote = Remote(command, rest);
    // Tool() drops stderr here, so for the failing commands at the end of the list it is mainly
    // the exit code that is compared.
    EXPECT_EQ(Untimed(remote.first), Untimed(local.first)) << command << rest;
    EXPECT_EQ(remote.second, local.second) << command << rest;
    if (local.second == 0) {
      EXPECT_NE(local.first.find('\n'), std::string::npos) << command;
    }
  }
  // The loop only shows that both sides agree; this pins the code for a missing table to 1.
  EXPECT_EQ(Local("info", " Missing").second, 1);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the raw bytes of every file.
  EXPECT_TRUE(ServerFiles() == before);
  // A wrong password or a malformed server fails as for sql.
  EXPECT_EQ(Tool("tables" + remote_ + " Main", "wrong").second, 1);
  EXPECT_EQ(Tool("tables --remote 127.0.0.1:x --user a Main", TEST_PASSWORD).second, 2);
  // --user without --remote is a usage error, like the malformed port above.
  EXPECT_EQ(Tool("tables --user a Main", TEST_PASSWORD).second, 2);
}

TEST_F(TRemoteTableCommands, WritingCommandsChangeTheServersTablesAsLocally) {
  // The order matters: Copied is made, renamed to Moved, emptied and dropped, and the second drop
  // meets a table that is gone. The import reads the file the export wrote, and the last two
  // commands show the resulting records and tables.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"repair --quiet", " Orders"},
      {"optimize --quiet --no-backup", " Customers"},
      {"upgrade --quiet", " Customers"},
      {"copy --quiet --no-indexes", " Customers Copied"},
      {"rename", " Copied Moved"},
      {"empty", " Moved"},
      {"drop", " Moved"},
      {"drop", " Moved"},
      {"export --header", " Customers out.csv"},
      {"import --quiet --header", " Customers out.csv"},
      {"dump", " Customers"},
      {"tables", ""},
  };
  for (const auto& [command, rest] : commands) {
    // A local FILE is a path; remotely it names a file of the server's
    // database directory.
    std::string localRest = rest;
    const size_t file = localRest.find("out.csv");
    // Replaces the 7 characters of "out.csv" with a full path for the local run only; the remote
    // run keeps the bare name. Commands without a file pass through unchanged.
    if (file != std::string::npos) localRest.replace(file, 7, local_.File("out.csv"));
    const auto local = Local(command, localRest);
    const auto remote = Remote(command, rest);
    EXPECT_EQ(Untimed(remote.first), Untimed(local.first)) << command << rest;
    EXPECT_EQ(remote.second, local.second) << command << rest;
  }
  // The export does not show its data in the command's output, so the two files are compared byte
  // for byte.
  EXPECT_EQ(ReadFileBytes(server_.DatabaseDir() + "out.csv"), ReadFileBytes(local_.File("out.csv")));
  // Export to standard output cannot reach a file here; a path is refused.
  EXPECT_EQ(Remote("export", " Customers").second, 2);
  EXPECT_EQ(Remote("export", " Customers ../escape.csv").second, 1);
  EXPECT_FALSE(std::filesystem::exists(server_.DatabaseDir() + "../escape.csv"));
}

}  // namespace
}  // namespace tessel::testing
