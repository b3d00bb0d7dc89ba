// The tool's sql command against a tessel-server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/server/server_process.h"

namespace tessel::testing {
namespace {

// Runs the tool through the shell; stdout and the exit status.
std::pair<std::string, int> Tool(const std::string& arguments, const std::string& password) {
  const std::string command = "TESSEL_PASSWORD='" + password + "' " + TESSEL_TOOL_PATH + " " +
                              arguments + " 2>/dev/null </dev/null";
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

}  // namespace
}  // namespace tessel::testing
