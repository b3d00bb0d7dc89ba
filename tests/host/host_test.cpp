// tessel-host end to end: its form on a real X server, the designer it
// launches reading the table "Test" through the data connection, a list
// report made, previewed, exported and saved into Test.lmo, and that
// project opened again by a second run; and the errors of a missing
// directory, table or designer library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "designer/list_report.h"
#include "reportlink/lumo_project_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace tessel {
namespace designer {
void PrintTo(const TListColumn& c, std::ostream* out) { *out << c.FieldName << "/" << c.Caption << "/" << c.Width; }
}  // namespace designer
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Artifact(const std::string& name) {
  return std::string(TESSEL_TEST_ARTIFACTS) + "/host/" + name;
}

// One run of tessel-host with D: mapped to `drive`, started in `cwd`, in a
// scope of named objects of its own.
class THostRun {
 public:
  THostRun(const std::string& program, const std::string& drive, const std::string& cwd,
           const std::string& scope, const std::string& logs)
      : logs_(logs) {
    const std::string command = "(cd " + ShellQuote(cwd) + " && TESSEL_DRIVE_D=" + ShellQuote(drive) +
                                " TESSEL_IPC_SCOPE=" + ShellQuote(scope) + " " + ShellQuote(program) +
                                " >" + ShellQuote(logs + "out") + " 2>" + ShellQuote(logs + "err") +
                                " & echo $! >" + ShellQuote(logs + "pid") + "; wait $!; echo $? >" +
                                ShellQuote(logs + "rc") + ") &";
    fs::remove(logs + "rc");
    fs::remove(logs + "pid");
    EXPECT_EQ(std::system(command.c_str()), 0);
    for (int i = 0; i < 100 && !fs::exists(logs + "pid"); ++i) SleepMs(50);
    SleepMs(20);
    pid_ = ReadFile(logs + "pid");
    while (!pid_.empty() && pid_.back() == '\n') pid_.pop_back();
  }
  ~THostRun() {
    if (!ExitCode()) Kill();
  }
  // The exit code once the program has ended.
  std::optional<int> ExitCode() const {
    const std::string rc = ReadFile(logs_ + "rc");
    if (rc.empty()) return std::nullopt;
    return std::atoi(rc.c_str());
  }
  std::optional<int> WaitForExit(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      if (auto rc = ExitCode()) return rc;
      SleepMs(50);
    }
    return ExitCode();
  }
  // The window is never closed by a window manager here (Xvfb has none),
  // so a run that got its work done is ended by a signal.
  void Kill() {
    if (!pid_.empty()) std::system(("kill " + pid_ + " 2>/dev/null").c_str());
    WaitForExit(10000);
  }
  std::string Errors() const { return ReadFile(logs_ + "err"); }

 private:
  std::string logs_;
  std::string pid_;
};

bool WaitGone(const std::string& title, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    try {
      if (testing::RunXdotool("search --onlyvisible --name " + ShellQuote("^" + title + "$")).empty()) return true;
    } catch (const std::runtime_error&) {
      return true;  // none found
    }
    SleepMs(100);
  }
  return false;
}

// The list report of the project file, or none.
std::optional<designer::TListReport> SavedReport(const std::string& file) {
  try {
    TLumoProjectManager project;
    project.LoadFromFile(file);
    for (const TLumoItem& item : project.Items()) {
      if (designer::IsListReport(item) && !item.Properties.empty()) return designer::ReadListReport(item);
    }
  } catch (const std::exception&) {
    // being written
  }
  return std::nullopt;
}

template <typename F>
bool WaitUntil(int timeoutMs, F done) {
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    if (done()) return true;
    SleepMs(100);
  }
  return false;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbInstalled() || !testing::XdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool missing";
    display_ = std::make_unique<testing::TXvfb>();
    scope_ = "hosttest" + std::to_string(std::random_device{}());
    drive_ = dir_.Path() + "drive/";
    temp_ = drive_ + "Temp/";
    logs_ = dir_.Path();
  }
  void PrepareDemo(int rows) {
    const std::string command = ShellQuote(TESSEL_HOST_DEMO_PROGRAM) + " " + ShellQuote(temp_) + " " +
                                std::to_string(rows) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::unique_ptr<THostRun> StartHost(const std::string& program = TESSEL_HOST_PROGRAM) {
    fs::create_directories(drive_);
    return std::make_unique<THostRun>(program, drive_, fs::exists(temp_) ? temp_ : drive_, scope_, logs_);
  }
  void Shot(const std::string& name) {
    EXPECT_TRUE(testing::TakeScreenshot(TESSEL_SCREENSHOT_PROGRAM, Artifact(name))) << name;
  }
  // Clicks "Launch Lumo" and waits for the designer.
  std::string LaunchDesigner(const std::string& form) {
    testing::ClickAt(form, 210, 84);
    return testing::WaitForWindow("Lumo Designer", 20000);
  }

  testing::TTempDir dir_;
  std::unique_ptr<testing::TXvfb> display_;
  std::string scope_, drive_, temp_, logs_;
};

TEST_F(HostTest, DesignerReadsTheTableAndSavesAListReportThatASecondRunOpens) {
  constexpr int kRows = 120;
  PrepareDemo(kRows);
  const std::string project = temp_ + "Test.lmo";
  {
    auto host = StartHost();
    const std::string form = testing::WaitForWindow("Test Form", 20000);
    ASSERT_FALSE(form.empty()) << host->Errors();
    SleepMs(300);  // let it paint
    Shot("form.png");
    const std::string designer = LaunchDesigner(form);
    ASSERT_FALSE(designer.empty()) << host->Errors();
    SleepMs(500);
    Shot("designer.png");

    testing::PressKeys(designer, "ctrl+n");
    testing::TypeText(designer, "Staff List");
    testing::PressKeys(designer, "alt+h");
    testing::TypeText(designer, "Tessel demo, page %p");
    testing::PressKeys(designer, "ctrl+p");
    SleepMs(500);
    Shot("preview.png");

    // The preview to PDF, through the designer's file dialog.
    const std::string pdf = dir_.Path() + "staff.pdf";
    testing::PressKeys(designer, "ctrl+e");
    const std::string dialog = testing::WaitForWindow("Export PDF", 10000);
    ASSERT_FALSE(dialog.empty());
    testing::TypeText(dialog, pdf);
    testing::PressKeys(dialog, "Return");
    ASSERT_TRUE(WaitUntil(10000, [&] { return fs::exists(pdf) && ReadFile(pdf).find("%%EOF") != std::string::npos; }));
    const std::string bytes = ReadFile(pdf);
    size_t pages = 0;
    for (size_t at = bytes.find("/Type /Page\n"); at != std::string::npos; at = bytes.find("/Type /Page\n", at + 1)) ++pages;
    // Every row came through the connection: 120 rows need three pages.
    EXPECT_EQ(pages, 3u);

    testing::PressKeys(designer, "ctrl+s");
    ASSERT_TRUE(WaitUntil(10000, [&] { return SavedReport(project).has_value(); })) << host->Errors();
    testing::PressKeys(designer, "ctrl+q");
    EXPECT_TRUE(WaitGone("Lumo Designer", 10000));
  }
  const auto first = SavedReport(project);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Connection, "TestConnection");
  EXPECT_EQ(first->Title, "Staff List");
  EXPECT_EQ(first->PageHeader, "Tessel demo, page %p");
  ASSERT_EQ(first->Columns.size(), 15u);  // all but the three binary fields
  EXPECT_EQ(first->Columns.front().FieldName, "ID");
  EXPECT_EQ(first->Columns.back().FieldName, "Notes");
  EXPECT_TRUE(fs::exists(temp_ + "Test.~lm"));  // the project as it was

  // A second run opens the saved report with the columns the first run
  // chose, and changes its title and columns.
  {
    auto host = StartHost();
    const std::string form = testing::WaitForWindow("Test Form", 20000);
    ASSERT_FALSE(form.empty()) << host->Errors();
    const std::string designer = LaunchDesigner(form);
    ASSERT_FALSE(designer.empty()) << host->Errors();
    testing::PressKeys(designer, "alt+t");
    testing::TypeText(designer, "Second Run");
    // ID left out, Name moved below City and captioned anew.
    testing::PressKeys(designer, "alt+l space Down alt+d Right F2 ctrl+a");
    testing::TypeText(designer, "Full name");
    testing::PressKeys(designer, "Return");
    SleepMs(300);
    Shot("reopened.png");
    testing::PressKeys(designer, "ctrl+s");
    ASSERT_TRUE(WaitUntil(10000, [&] {
      const auto report = SavedReport(project);
      return report && report->Title == "Second Run";
    }));
    testing::PressKeys(designer, "ctrl+q");
    EXPECT_TRUE(WaitGone("Lumo Designer", 10000));
  }
  const auto second = SavedReport(project);
  ASSERT_TRUE(second.has_value());
  std::vector<designer::TListColumn> expected(first->Columns.begin() + 1, first->Columns.end());
  std::swap(expected[0], expected[1]);
  expected[1].Caption = "Full name";
  EXPECT_EQ(second->Columns, expected);
  EXPECT_EQ(second->PageHeader, first->PageHeader);
}

TEST_F(HostTest, MissingDirectoryOrTableShowsOneErrorBoxAndEndsWithZero) {
  struct Case {
    const char* name;
    bool directory;
    const char* message;
  };
  for (const Case& c : {Case{"no_directory", false, "Tessel Engine Error # "},
                        Case{"no_table", true, "Test.DAT' does not exist"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_);
    if (c.directory) fs::create_directories(temp_);
    auto host = StartHost();
    const std::string box = testing::WaitForWindow("tessel-host", 20000);
    ASSERT_FALSE(box.empty()) << host->Errors();
    EXPECT_TRUE(testing::WaitForWindow("Test Form", 0).empty());
    Shot(std::string(c.name) + ".png");
    EXPECT_NE(host->Errors().find(c.message), std::string::npos) << host->Errors();
    testing::PressKeys(box, "Return");
    EXPECT_EQ(host->WaitForExit(10000), 0);
  }
}

TEST_F(HostTest, MissingDesignerLibraryIsReportedByTheProjectComponent) {
  PrepareDemo(3);
  // The program alone, without the library beside it.
  const std::string alone = dir_.Path() + "alone/tessel-host";
  fs::create_directories(dir_.Path() + "alone");
  fs::copy_file(TESSEL_HOST_PROGRAM, alone);
  auto host = StartHost(alone);
  const std::string form = testing::WaitForWindow("Test Form", 20000);
  ASSERT_FALSE(form.empty()) << host->Errors();
  testing::ClickAt(form, 210, 84);
  const std::string box = testing::WaitForWindow("tessel-host", 10000);
  ASSERT_FALSE(box.empty());
  Shot("no_designer.png");
  EXPECT_NE(host->Errors().find("Error loading LumoSolo"), std::string::npos) << host->Errors();
  testing::PressKeys(box, "Return");
  EXPECT_TRUE(WaitGone("tessel-host", 5000));
  EXPECT_FALSE(testing::WaitForWindow("Test Form", 0).empty());  // the host goes on
}

}  // namespace
}  // namespace tessel
