// The password dialog on a real X server: an encrypted table asks for its
// password, typed in through the X server's test input.
#include "components/widgets/password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "components/tessel_database.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "engine/common/engine_error.h"
#include "engine/core/table/table_definition.h"
#include "tests/platform/framework/widgets/test_display.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

// Enabled state of each button of the modal dialog, by caption.
std::map<std::string, bool> ButtonStates() {
  std::map<std::string, bool> states;
  // Without a modal dialog the map stays empty, which matches none of the expected states.
  QWidget* dialog = QApplication::activeModalWidget();
  if (dialog == nullptr) return states;
  for (QPushButton* button : dialog->findChildren<QPushButton*>())
    states[button->text().toStdString()] = button->isEnabled();
  return states;
}

class PasswordDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbInstalled() || !testing::XdotoolInstalled())
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_TRUE(testing::PrepareDisplay());
    InitializeTesselComponents();
    InstallPasswordDialog();
    owner_ = std::make_unique<TComponent>(nullptr);
    auto* database = new TTesselDatabase(owner_.get());
    database->SetDatabaseName("Vault");
    database->SetDirectory(dir_.Path());
    database->Open();
    // The table is created through an engine cursor, so the component's Open is its own first
    // contact with the encrypted table.
    TDataCursor cursor(*database->Handle());
    cursor.SetTableName("Secret");
    cursor.SetExclusive(true);
    TTableDefinition definition;
    definition.Encrypted = true;
    definition.Password = "Sesame";
    definition.Fields.push_back(MakeFieldDefinition(1, "Name", dtString, 10));
    cursor.CreateTable(definition);
    // The session must not know the password yet, or the table would open without asking.
    Session().RemoveAllPasswords();
    table_ = new TTesselTable(owner_.get());
    table_->SetDatabaseName("Vault");
    table_->SetTableName("Secret");
  }
  void TearDown() override {
    // The components go before the library they rest on is shut down.
    owner_.reset();
    FinalizeTesselComponents();
  }

  // Runs `user` on a thread while the table opens on this one (the dialog's
  // loop keeps serving the checks the user asks for through `phase`).
  void OpenWhile(const std::function<void(const std::string& window)>& user) {
    // Written by the driver thread and read here only after the join, so it needs no lock.
    std::string failure;
    std::thread driver([&] {
      try {
        const std::string window = testing::WaitForWindow("Enter password");
        if (window.empty()) throw std::runtime_error("the dialog did not show");
        user(window);
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the whole program, so it is kept as text and
        // checked on the main thread.
        failure = e.what();
        // Leave the dialog so that the open returns.
        testing::PressKeys(testing::WaitForWindow("Enter password", 100), "Escape");
      }
    });
    QTimer poll;
    // Open blocks this thread in the dialog's own loop, which still serves the timer. The buttons
    // are thus read on the thread that owns the widgets.
    QObject::connect(&poll, &QTimer::timeout, [this] {
      if (phase_ == 1 || phase_ == 3) {
        // The states are stored before the phase moves on, because that step releases the waiting
        // driver. Note(1) thus ends at 2 and Note(3) at 4.
        seen_[phase_] = ButtonStates();
        phase_ = phase_ + 1;
      }
    });
    poll.start(10);
    try {
      // Returns only when the dialog has been answered.
      table_->Open();
    } catch (const ETesselEngineError& e) {
      openError_ = e.ErrorCode;
    }
    poll.stop();
    driver.join();
    ASSERT_EQ(failure, "");
  }

  // Asks the dialog's loop to note the buttons now; waits for it.
  void Note(int phase) {
    // Gives typed keys time to reach the dialog before the buttons are noted.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    phase_ = phase;
    // Waits at most 300 times 10 ms, about 3 seconds. After that it goes on without the states,
    // and the comparison in the test fails.
    for (int i = 0; i < 300 && phase_ == phase; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  testing::TTempDir dir_;
  std::unique_ptr<TComponent> owner_;
  TTesselTable* table_ = nullptr;
  std::atomic<int> phase_{0};
  std::map<int, std::map<std::string, bool>> seen_;
  int openError_ = 0;
};

TEST_F(PasswordDialogTest, TypingEnablesTheButtonsAndOKOpensTheTable) {
  const std::string shot =
      std::string(TESSEL_TEST_ARTIFACTS) + "/components_widgets/password_dialog.png";
  bool shotTaken = false;
  OpenWhile([&](const std::string& window) {
    Note(1);
    testing::TypeText(window, "Sesame");
    Note(3);
    shotTaken = testing::TakeScreenshot(TESSEL_SCREENSHOT_PROGRAM, shot);
    testing::PressKeys(window, "Return");  // the default button, OK
  });
  // A phase that was never noted yields an empty map here.
  const std::map<std::string, bool> before = seen_[1];
  const std::map<std::string, bool> typed = seen_[3];
  // Before typing, only the two buttons that need no text are enabled. The "&" marks the shortcut
  // letter and is part of the caption.
  EXPECT_EQ(before, (std::map<std::string, bool>{{"&Add", false}, {"&Remove", false},
                                                 {"Re&move all", true}, {"&OK", false},
                                                 {"Cancel", true}}));
  EXPECT_EQ(typed, (std::map<std::string, bool>{{"&Add", true}, {"&Remove", true},
                                                {"Re&move all", true}, {"&OK", true},
                                                {"Cancel", true}}));
  EXPECT_EQ(openError_, 0);
  EXPECT_TRUE(table_->Active());
  EXPECT_TRUE(Session().EngineSession()->CheckForPassword("Sesame"));
  ASSERT_TRUE(shotTaken);
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  // A PNG file starts with the byte 0x89 and the letters PNG, so this shows that a picture was
  // really written.
  EXPECT_EQ(std::string(magic, 4), "\x89PNG");
}

TEST_F(PasswordDialogTest, CancelLeavesTheTableClosed) {
  OpenWhile([&](const std::string& window) {
    testing::TypeText(window, "wrong");
    // The text is typed but never confirmed; Escape has to discard it.
    testing::PressKeys(window, "Escape");
  });
  EXPECT_NE(openError_, 0);
  EXPECT_FALSE(table_->Active());
  EXPECT_EQ(table_->Database(), nullptr);
  // The failed open must also give back its hold on the database, which stays open itself.
  EXPECT_EQ(Session().FindDatabase("Vault")->RefCount(), 0);  // released
}

}  // namespace
}  // namespace tessel
