// The server's settings and its users file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/remote_server.h"
#include "server/server_config.h"
#include "server/user_store.h"
#include "tests/support/temp_dir.h"

namespace tessel::server {
namespace {

using tessel::testing::ReadFileBytes;
using tessel::testing::TTempDir;
using tessel::testing::WriteFileBytes;

// `args` is taken by value because argv points into its strings, which have to live through the
// call. The program name goes first since a command line starts with it. The help flag is dropped
// here, so the test of --help calls the parser directly.
int Parse(std::vector<std::string> args, TServerConfig& config, std::string& message) {
  args.insert(args.begin(), "tessel-server");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  bool help = false;
  return ParseServerArguments(static_cast<int>(argv.size()), argv.data(), config, message, help);
}

TEST(ServerSettings, CommandLineAndConfigurationFile) {
  TTempDir dir;
  WriteFileBytes(dir.File("server.conf"),
                 "# settings\nport = 4000\ndatabase = Sales=/data/sales\nlog-level = debug\n");
  TServerConfig c;
  std::string message;
  ASSERT_EQ(Parse({"--config", dir.File("server.conf"), "--port", "4001", "--users", "u",
                   "--database=Stock=/data/stock"},
                  c, message),
            0)
      << message;
  // Both sources set the port, 4000 in the file and 4001 on the command line, and the command line
  // wins.
  EXPECT_EQ(c.Port, 4001);
  // Neither source names an address, so this is the default.
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.LogLevel, TLogLevel::llDebug);
  // Databases add up instead of replacing each other: the file's Sales comes first, then Stock
  // from the command line. Only the first "=" after the option name splits name from directory.
  ASSERT_EQ(c.Databases.size(), 2u);
  EXPECT_EQ(c.Databases[0].first, "Sales");
  EXPECT_EQ(c.Databases[1].second, "/data/stock");

  // Each row breaks the command line in one way and has to give 2. A fresh config per row keeps
  // one row's values out of the next, and the last argument names the row that failed.
  const std::vector<std::vector<std::string>> usage = {
      {"--port", "1"},                                   // no users file
      {"--users", "u", "--port", "70000"},
      {"--users", "u", "--database", "NoDirectory"},
      {"--users", "u", "--database", "../up=/x"},
      {"--users", "u", "--max-message", "12"},
      {"--users", "u", "--colour", "blue"},
      {"--users", "u", "stray"},
      {"--users"},
  };
  for (const auto& args : usage) {
    TServerConfig d;
    EXPECT_EQ(Parse(args, d, message), 2) << args.back();
  }
  TServerConfig d;
  // The line lacks its "=". A bad configuration file gives 1, which sets it apart from the 2 of a
  // wrong command line.
  WriteFileBytes(dir.File("bad.conf"), "port 4000\n");
  EXPECT_EQ(Parse({"--config", dir.File("bad.conf"), "--users", "u"}, d, message), 1);
  bool help = false;
  std::string a0 = "tessel-server", a1 = "--help";
  char* argv[] = {a0.data(), a1.data()};
  EXPECT_EQ(ParseServerArguments(2, argv, d, message, help), 0);
  EXPECT_TRUE(help);
  EXPECT_NE(message.find("--database NAME=DIR"), std::string::npos);
}

TEST(ServerSettings, UsersAreStoredAsSaltedHashesOnlyTheServerReads) {
  TTempDir dir;
  std::string error;
  TUserStore users;
  ASSERT_TRUE(users.Load(dir.File("users"), error));
  users.SetUser("Alice", "pass word", false, 1000);
  users.SetUser("bob", "pass word", true, 1000);
  ASSERT_TRUE(users.Save(error)) << error;
  const auto perms = std::filesystem::status(dir.File("users")).permissions();
  // Compared for equality, so one extra bit for group or others fails the test too.
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string text = ReadFileBytes(dir.File("users"));
  EXPECT_EQ(text.find("pass word"), std::string::npos);
  // The same password under two salts gives two hashes.
  const size_t a = text.find("Alice:"), b = text.find("bob:");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The hash is the last field of a user's line: from the name, find the line's end, step back to
  // the last colon and take the 64 characters after it.
  EXPECT_NE(text.substr(text.rfind(':', text.find('\n', a)) + 1, 64),
            text.substr(text.rfind(':', text.find('\n', b)) + 1, 64));

  TUserStore again;
  ASSERT_TRUE(again.Load(dir.File("users"), error));
  // Starts as true so that the false expected below proves that Check wrote it.
  bool admin = true;
  // User names match in any case, "Alice" being found as "alice" and "bob" as "BOB", while "Pass
  // word" below shows that passwords do not.
  EXPECT_TRUE(again.Check("alice", "pass word", admin));
  EXPECT_FALSE(admin);
  EXPECT_TRUE(again.Check("BOB", "pass word", admin));
  EXPECT_TRUE(admin);
  EXPECT_FALSE(again.Check("alice", "Pass word", admin));
  EXPECT_FALSE(again.Check("carol", "pass word", admin));
  // The check of BOB had set this to true; a failed check must not leave administrator rights
  // behind.
  EXPECT_FALSE(admin);
  EXPECT_FALSE(again.Check("", "", admin));

  WriteFileBytes(dir.File("damaged"), "alice:1:1000:zz:00\n");
  EXPECT_FALSE(again.Load(dir.File("damaged"), error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

TEST(ServerSettings, TheFirstStartCreatesTheAdministrator) {
  TTempDir dir;
  TServerConfig config;
  // Port 0 lets the system pick a free port. This also lets the second and third servers below be
  // alive together without a clash.
  config.Port = 0;
  config.UsersFile = dir.File("users");
  config.LogLevel = TLogLevel::llError;
  std::string error, generated;
  {
    // The inner block ends the first server before its users file is read back and a second server
    // starts on it.
    TRemoteServer server(config);
    ASSERT_TRUE(server.Start(error, generated)) << error;
    EXPECT_NE(server.Port(), 0);
  }
  EXPECT_GE(generated.size(), 16u);
  TUserStore users;
  ASSERT_TRUE(users.Load(config.UsersFile, error));
  bool admin = false;
  EXPECT_TRUE(users.Check("admin", generated, admin));
  EXPECT_TRUE(admin);
  // A second start keeps the users and generates nothing.
  std::string second;
  TRemoteServer server(config);
  ASSERT_TRUE(server.Start(error, second)) << error;
  EXPECT_TRUE(second.empty());
  // A configured password instead of a generated one.
  TTempDir other;
  // The line break that ends the file is not part of the password, as the check at the end shows.
  // The new directory has no users file yet, so the administrator is created again.
  WriteFileBytes(other.File("admin.pw"), "chosen one\n");
  config.UsersFile = other.File("users");
  config.AdminPasswordFile = other.File("admin.pw");
  TRemoteServer third(config);
  std::string none;
  ASSERT_TRUE(third.Start(error, none)) << error;
  EXPECT_TRUE(none.empty());
  TUserStore chosen;
  ASSERT_TRUE(chosen.Load(config.UsersFile, error));
  EXPECT_TRUE(chosen.Check("admin", "chosen one", admin));
}

}  // namespace
}  // namespace tessel::server
