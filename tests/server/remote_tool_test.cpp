// The tool's sql command against a tessel-server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Runs the tool through the shell; stdout (with stderr after it when
// `withErrors`) and the exit status.
std::pair<std::string, int> Tool(const std::string& arguments, const std::string& password,
                                 bool withErrors = false) {
  const std::string command = "TESSEL_PASSWORD='" + password + "' " + TESSEL_TOOL_PATH + " " +
                              arguments + (withErrors ? " 2>&1" : " 2>/dev/null") + " </dev/null";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RemoteTool, SqlRunsOnTheServerAndWritesCsv) {
  TServerProcess server;
  server.Start();
  const std::string remote = "sql --remote 127.0.0.1:" + std::to_string(server.Port()) +
                             " --user " + TEST_USER + " Main ";
  const auto [created, code] = Tool(
      remote + "\"CREATE TABLE P (k INTEGER, n CHAR(8), PRIMARY KEY (k)); "
               "INSERT INTO P VALUES (1, 'one'); INSERT INTO P VALUES (2, 'two, too'); "
               "SELECT * FROM P ORDER BY k;\"",
      TEST_PASSWORD);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(created, "k,n\r\n1,one\r\n2,\"two, too\"\r\n");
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
  const std::string setup =
      "\"CREATE TABLE P (k INTEGER, n CHAR(8), m MEMO, PRIMARY KEY (k)); "
      "INSERT INTO P VALUES (1, 'one', 'long text'); INSERT INTO P VALUES (2, NULL, NULL);\"";
  ASSERT_EQ(Tool("sql " + local.Path() + " " + setup, "").second, 0);
  ASSERT_EQ(Tool(remote + setup, TEST_PASSWORD).second, 0);
  for (const std::string options :
       {"--csv", "--json", "--table", "--json --param 1=2", "--csv --param 1=1 --param 2='one'"}) {
    const std::string select = options.find("--param 2") != std::string::npos
                                   ? " \"SELECT * FROM P WHERE k = ? AND n = ?\""
                                   : options.find("--param") != std::string::npos
                                         ? " \"SELECT k, n FROM P WHERE k = ?\""
                                         : " \"SELECT * FROM P ORDER BY k; SELECT COUNT(*) FROM P\"";
    const auto expected = Tool("sql " + options + " " + local.Path() + select, "");
    EXPECT_EQ(expected.second, 0) << options;
    EXPECT_FALSE(expected.first.empty()) << options;
    EXPECT_EQ(Tool(remote + options + select, TEST_PASSWORD), expected) << options;
  }
  // A syntax error in the second statement: the same message and place.
  const std::string bad = " \"SELECT k FROM P;\nSELECT k FROM P WHERE k = = 1\"";
  const auto localError = Tool("sql " + local.Path() + bad, "", true);
  EXPECT_EQ(localError.second, 1);
  EXPECT_NE(localError.first.find("line 2, column"), std::string::npos) << localError.first;
  EXPECT_EQ(Tool(remote + bad, TEST_PASSWORD, true), localError);
}

}  // namespace
}  // namespace tessel::testing
