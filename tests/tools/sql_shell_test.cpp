// The interactive shell of tessel sql driven through a pseudo-terminal: a
// test types statements, dot-commands and editing keys as a person would
// and reads what the terminal shows.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

class TPtyShell {
 public:
  // Starts `tessel sql DIR` on a new pseudo-terminal of 120 columns; with
  // `output`, its standard output goes to that file instead.
  TPtyShell(const std::string& directory, const std::string& history,
            const std::string& output = "") {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      ::setenv("TESSEL_SQL_HISTORY", history.c_str(), 1);
      if (!output.empty() && std::freopen(output.c_str(), "w", stdout) == nullptr) ::_exit(126);
      ::execl(TESSEL_TOOL_PATH, TESSEL_TOOL_PATH, "sql", directory.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TPtyShell() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TPtyShell(const TPtyShell&) = delete;
  TPtyShell& operator=(const TPtyShell&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  void Type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
      const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Reads the screen until `text` shows after what earlier waits consumed;
  // false after 10 seconds without it. The text up to its end is consumed.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const size_t found = screen_.find(text, consumed_);
      if (found != std::string::npos) {
        consumed_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
  }

  // Waits for the shell to end and gives its exit code (-1 when it did
  // not end within 10 seconds or was killed). The terminal keeps being
  // read meanwhile; once the shell closed it, reads fail at once, so the
  // wait paces itself.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const bool read = ReadSome(50);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (!read) ::usleep(10000);
    }
    return -1;
  }

  // What the terminal showed after the last text waited for.
  std::string Rest() const { return screen_.substr(consumed_); }
  const std::string& Screen() const { return screen_; }

 private:
  bool ReadSome(int milliseconds) {
    pollfd poll{master_, POLLIN, 0};
    if (::poll(&poll, 1, milliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string screen_;
  size_t consumed_ = 0;
};

TEST(SqlShellTest, ATerminalGetsAnInteractiveShell) {
  testing::TTempDir dir;
  const std::string history = dir.File("history");
  TPtyShell shell(dir.Path(), history);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  shell.Type("CREATE TABLE p (id INTEGER, name VARCHAR(10));\r");
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type("INSERT INTO p VALUES (1, 'one');\r");
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  // A statement over two lines: the continuation prompt until the ";",
  // then the result as a table (standard output is the terminal).
  shell.Type("SELECT id, name\r");
  ASSERT_TRUE(shell.WaitFor("   ...> ")) << shell.Screen();
  shell.Type("FROM p;\r");
  ASSERT_TRUE(shell.WaitFor("id | name")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor(" 1 | one")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  // An error prints the engine's message and the shell goes on.
  shell.Type("SELECT nosuch FROM p;\r");
  ASSERT_TRUE(shell.WaitFor("Tessel Engine Error")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type(".frobnicate\r");
  ASSERT_TRUE(shell.WaitFor("Unknown command '.frobnicate'")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  shell.Type(".tables\r");
  ASSERT_TRUE(shell.WaitFor("\np\r\n")) << shell.Screen();
  shell.Type(".mode csv\r");
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  // Line editing: the cursor moved left inserts in the middle of the line;
  // the up arrow brings the last line back.
  std::string left;
  for (int i = 0; i < 10; ++i) left += "\x1b[D";  // to just after "SELECT n"
  shell.Type("SELECT nme FROM p;" + left + "a\r");
  ASSERT_TRUE(shell.WaitFor("name\r\r\none\r\r\n")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type("\x1b[A\r");
  ASSERT_TRUE(shell.WaitFor("name\r\r\none\r\r\n")) << shell.Screen();
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();

  shell.Type(".quit\r");
  EXPECT_EQ(shell.Wait(), 0) << shell.Screen();
  // The history file keeps the lines, blanks written as \040.
  std::string kept = testing::ReadFileBytes(history);
  for (size_t at; (at = kept.find("\\040")) != std::string::npos;) kept.replace(at, 4, " ");
  EXPECT_NE(kept.find("\nSELECT name FROM p;\n"), std::string::npos) << kept;
}

TEST(SqlShellTest, ResultsRedirectedFromTheTerminalHoldNoPrompts) {
  testing::TTempDir dir;
  const std::string output = dir.File("out.csv");
  TPtyShell shell(dir.Path(), "", output);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type("CREATE TABLE r (a INTEGER);\r");
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type("INSERT INTO r VALUES (5);\r");
  ASSERT_TRUE(shell.WaitFor("tessel> ")) << shell.Screen();
  shell.Type("SELECT a\r");
  ASSERT_TRUE(shell.WaitFor("   ...> ")) << shell.Screen();
  shell.Type("FROM r;\r.quit\r");
  EXPECT_EQ(shell.Wait(), 0) << shell.Screen();
  // Standard output is no terminal: CSV, and nothing of the dialogue.
  EXPECT_EQ(testing::ReadFileBytes(output), "a\r\n5\r\n");
}

}  // namespace
}  // namespace tessel
