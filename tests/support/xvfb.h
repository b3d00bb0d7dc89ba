// A private X display for tests that show windows, and the tools that drive
// and photograph it.
//
//   if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
//   testing::TXvfb display;             // DISPLAY now names it
//   ... start the program or make the Qt application ...
//   std::string window = testing::WaitForWindow("Test Form");
//   testing::ClickAt(window, 160, 80);
//
// TXvfb starts Xvfb on a display number the server picks itself among the
// free ones (-displayfd), waits until the server accepts clients (it
// reports its number only then), and sets DISPLAY; its destructor stops the
// server and puts DISPLAY back. The xdotool helpers run Debian's xdotool.
//
// Screenshots come from the X server through the small Qt program
// tessel_screenshot (tests/platform/framework/widgets/): a test target that
// wants them adds
//   target_compile_definitions(<tests> PRIVATE
//       TESSEL_SCREENSHOT_PROGRAM="$<TARGET_FILE:tessel_screenshot>"
//       TESSEL_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/test_artifacts")
//   add_dependencies(<tests> tessel_screenshot)
// and calls TakeScreenshot(TESSEL_SCREENSHOT_PROGRAM, path).
#pragma once

#include <string>

namespace tessel::testing {

bool XvfbInstalled();
bool XdotoolInstalled();

class TXvfb {
 public:
  // Raises std::runtime_error when the server does not come up in 10 s.
  explicit TXvfb(int width = 1280, int height = 1024);
  ~TXvfb();
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  // ":N".
  const std::string& Display() const { return display_; }

 private:
  std::string display_;
  std::string pid_;
  std::string previous_display_;
  bool had_display_ = false;
  std::string work_dir_;
};

// Runs "xdotool <arguments>" on the current DISPLAY; returns its standard
// output without the final line break, or throws std::runtime_error when it
// fails. Arguments are passed to the shell as written: quote with
// ShellQuote.
std::string RunXdotool(const std::string& arguments);
std::string ShellQuote(const std::string& text);
// The id of a visible window whose title is exactly `title`, waiting up to
// `timeoutMs`; empty when none showed up.
std::string WaitForWindow(const std::string& title, int timeoutMs = 10000);
// A click of the left button at (x, y) inside the window.
void ClickAt(const std::string& window, int x, int y);
// Gives the window the keyboard focus, then presses keys ("Return",
// "Escape", "ctrl+a") or types text through the X server's test input.
void PressKeys(const std::string& window, const std::string& keys);
void TypeText(const std::string& window, const std::string& text);

// Photographs the whole screen into a PNG file with the given program;
// returns whether the file was written.
bool TakeScreenshot(const std::string& program, const std::string& pngPath);

}  // namespace tessel::testing
