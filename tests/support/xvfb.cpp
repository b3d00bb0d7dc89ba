/*
 * Drives a private X server and the windows on it by running shell commands. TXvfb starts the
 * server in the background, polls a file for its display number and then points DISPLAY at it,
 * which the programs and xdotool calls that follow inherit. The window helpers all go through
 * RunXdotool, which turns a failing command into an exception; WaitForWindow catches it and tries
 * again. DISPLAY belongs to the whole process, so TXvfb objects that overlap must end in reverse
 * order to restore it properly.
 */
#include "tests/support/xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tessel::testing {

namespace {

namespace fs = std::filesystem;

bool OnPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that does not exist yet reads as empty text, which is what the polling in TXvfb relies
// on.
std::string ReadTrimmed(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool XvfbInstalled() { return OnPath("Xvfb"); }
bool XdotoolInstalled() { return OnPath("xdotool"); }

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

TXvfb::TXvfb(int width, int height) {
  std::random_device random;
  work_dir_ = (fs::temp_directory_path() / ("tessel-xvfb-" + std::to_string(random()))).string();
  fs::create_directories(work_dir_);
  const std::string number_file = work_dir_ + "/display";
  const std::string pid_file = work_dir_ + "/pid";
  // Xvfb writes the display number to descriptor 3 once it accepts
  // clients.
  const std::string command = "Xvfb -displayfd 3 -screen 0 " + std::to_string(width) + "x" +
                              std::to_string(height) + "x24 -nolisten tcp 3>" +
                              ShellQuote(number_file) + " >/dev/null 2>&1 & echo $! >" +
                              ShellQuote(pid_file);
  // The server runs in the background, so the status is that of the final echo and does not tell
  // whether Xvfb came up. The pid file, however, is complete once this returns.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start Xvfb");
  pid_ = ReadTrimmed(pid_file);
  std::string number;
  // 200 rounds of 50 ms make the 10 seconds.
  for (int i = 0; i < 200 && number.empty(); ++i) {
    number = ReadTrimmed(number_file);
    if (number.empty()) SleepMs(50);
  }
  // A constructor that throws gets no destructor call, so the process and the directory are
  // cleaned up here.
  if (number.empty()) {
    std::system(("kill " + pid_ + " 2>/dev/null").c_str());
    fs::remove_all(work_dir_);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
  // The old value is copied before setenv, which may invalidate the pointer. The flag keeps an
  // unset DISPLAY apart from an empty one.
  if (const char* previous = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = previous;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

TXvfb::~TXvfb() {
  if (had_display_) {
    setenv("DISPLAY", previous_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (!pid_.empty()) {
    std::system(("kill " + pid_ + " 2>/dev/null").c_str());
    // Wait for it to go, so that its display number is free again.
    for (int i = 0; i < 100; ++i) {
      // Signal 0 only asks whether the process exists. The wait is bounded at 100 rounds of 20 ms,
      // about 2 seconds.
      if (std::system(("kill -0 " + pid_ + " 2>/dev/null").c_str()) != 0) break;
      SleepMs(20);
    }
  }
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(work_dir_, ignored);
}

std::string RunXdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run xdotool");
  std::string output;
  char buffer[256];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("xdotool " + arguments + " failed");
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string WaitForWindow(const std::string& title, int timeoutMs) {
  // The anchors make the whole title count: without them "Test" would also find "Test Form".
  const std::string pattern = "^" + title + "$";
  // Counts only the pauses, not the time xdotool takes. A timeout of 0 still makes one attempt.
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    try {
      std::string ids = RunXdotool("search --onlyvisible --name " + ShellQuote(pattern));
      // Several matches come one id per line; the first is taken.
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    } catch (const std::runtime_error&) {
      // none yet
    }
    SleepMs(100);
  }
  return "";
}

void ClickAt(const std::string& window, int x, int y) {
  RunXdotool("mousemove --sync --window " + window + " " + std::to_string(x) + " " +
             std::to_string(y) + " click 1");
}

void PressKeys(const std::string& window, const std::string& keys) {
  // Keys go to whichever window has the focus, so --sync waits for the change before any are sent.
  RunXdotool("windowfocus --sync " + window);
  // Left unquoted so that several keys can be given with blanks between them, whereas TypeText
  // quotes its text to keep it literal.
  RunXdotool("key --delay 20 " + keys);
}

void TypeText(const std::string& window, const std::string& text) {
  RunXdotool("windowfocus --sync " + window);
  RunXdotool("type --delay 20 " + ShellQuote(text));
}

bool TakeScreenshot(const std::string& program, const std::string& pngPath) {
  fs::create_directories(fs::path(pngPath).parent_path());
  const std::string command = ShellQuote(program) + " " + ShellQuote(pngPath) + " >/dev/null 2>&1";
  // The order matters: file_size throws for a missing file, so exists is asked first.
  return std::system(command.c_str()) == 0 && fs::exists(pngPath) && fs::file_size(pngPath) > 0;
}

}  // namespace tessel::testing

// Programs that show windows load the desktop's system libraries, some of
// which keep allocations to the end on purpose (the bus connection, the font
// configuration); the leak checker of sanitizer builds is told to pass over
// them. Every program using this file gets the list.
extern "C" const char* __lsan_default_suppressions() {
  // The leak checker looks this function up by its unmangled name; each line names a library whose
  // leaks are not reported.
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig.so\n";
}
