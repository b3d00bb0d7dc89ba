/*
 * Runs the server under test as a child process and hands out client connections to it. The
 * constructor prepares the database directory and the users file, Start forks the binary and
 * learns the port from its first output line, and Connect then uses that port. pid_ tells whether
 * a child is held: Stop and Kill both reap it and set pid_ back to -1. SpawnWriter and WaitFor do
 * the same work for a load client, whose record the caller keeps.
 */
#include "tests/server/server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "server/user_store.h"

namespace tessel::testing {

TServerProcess::TServerProcess() {
  databaseDir_ = dir_.File("db/");
  std::filesystem::create_directories(databaseDir_);
  usersFile_ = dir_.File("users");
  logFile_ = dir_.File("server.log");
  server::TUserStore users;
  std::string error;
  users.Load(usersFile_, error);
  users.SetUser("admin", "admin pass", true, 1000);
  users.SetUser(TEST_USER, TEST_PASSWORD, false, 1000);
  EXPECT_TRUE(users.Save(error)) << error;
}

TServerProcess::~TServerProcess() {
  if (pid_ > 0) Kill();
}

void TServerProcess::Start(const std::vector<std::string>& extra) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> args = {TESSEL_SERVER_PATH, "--users", usersFile_, "--database",
                                   "Main=" + databaseDir_, "--port", std::to_string(port_),
                                   "--login-delay", "50", "--log-level", "debug"};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = fork();
  if (pid_ == 0) {
    // Standard output feeds the pipe that the parent reads the port from. Standard error is
    // appended to the log, so the log of an earlier start survives a restart.
    dup2(out[1], 1);
    FILE* log = std::fopen(logFile_.c_str(), "a");
    if (log) dup2(fileno(log), 2);
    close(out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its own write end, or a child that dies without printing would never give
  // end-of-file and the loop below would hang.
  close(out[1]);
  // "listening 127.0.0.1:PORT"
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  const size_t colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "server did not start: " << Log();
  port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

bool TServerProcess::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TServerProcess::Log() const { return ReadFileBytes(logFile_); }

std::unique_ptr<TRemoteConnection> TServerProcess::Connect(bool login, bool lan) {
  auto c = std::make_unique<TRemoteConnection>();
  c->Settings().Port = port_;
  c->Settings().LAN = lan;
  c->Settings().Timeout = 30;
  c->Settings().UserName = TEST_USER;
  c->Settings().Password = TEST_PASSWORD;
  if (login)
    c->Login();
  else
    c->Connect();
  return c;
}

TWriterProcess SpawnWriter(const TTempDir& dir, const std::string& mode, const std::string& where,
                           int32_t writer, int seconds) {
  TWriterProcess p;
  p.log = dir.File("writer" + std::to_string(writer) + ".log");
  p.errors = dir.File("writer" + std::to_string(writer) + ".err");
  std::vector<std::string> args = {TESSEL_LOAD_CLIENT_PATH, mode, where, std::to_string(writer),
                                   std::to_string(seconds), p.log};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Opened before the fork: between fork and exec only plain system calls.
  const int err = open(p.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  p.pid = fork();
  if (p.pid == 0) {
    // dup2 clears close-on-exec on the copy, so descriptor 2 survives the exec while err itself is
    // closed by it.
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err);
  return p;
}

int WaitFor(const TWriterProcess& p) {
  int status = 0;
  waitpid(p.pid, &status, 0);
  // A writer killed by SIGKILL (9) gives 137; one whose exec failed gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessel::testing
