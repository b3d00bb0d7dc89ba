/*
 * Drives the application object, its message boxes and its main loop with real Qt widgets. A
 * message box and Run both block the calling thread, so whatever will end them is arranged
 * beforehand: a timer that fires inside the box's own event loop and presses a button, or a worker
 * thread that closes the main form. The application object is shared by all tests here, so the
 * fixture takes the exception handler off again after each one.
 */
#include "platform/framework/widgets/application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/framework/thread.h"
#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/dialogs.h"
#include "platform/framework/widgets/form.h"
#include "test_display.h"

namespace tessel {
namespace {

struct TSeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
};

// Once the next message box is up, notes what it shows and presses the
// button with caption `press`.
void AnswerNextBox(TSeenBox& seen, const QString& press) {
  // Tries again every 10 ms until a modal message box is active. `seen` is captured by reference,
  // so the caller's variable must live until the box has been answered.
  QTimer::singleShot(10, [&seen, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(seen, press);  // not up yet
      return;
    }
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
    }
    // Pressing comes after all the notes are taken, since a click can close the box. The caption
    // must match in full, mnemonic mark included: "&No", not "No".
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == press) button->click();
    }
  });
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::PrepareDisplay(); }
  void TearDown() override { Application().SetOnException(nullptr); }
};

TEST_F(ApplicationTest, AnExceptionOfAHandlerGoesToTheStandardDisplayAndTheProgramGoesOn) {
  TForm form(nullptr);
  auto* button = new TButton(&form);
  button->SetParent(&form);
  int clicks = 0;
  // The throw must not escape from qt->click(): the second click below still reaches the handler,
  // so clicks ends at 2 with two messages handled.
  button->SetOnClick([&](TComponent*) {
    ++clicks;
    throw EComponentError("Table 'x' does not exist");
  });
  std::vector<std::string> handled;
  Application().SetOnException([&](const std::exception& e) { handled.push_back(e.what()); });
  auto* qt = qobject_cast<QPushButton*>(button->Widget());
  qt->click();
  qt->click();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(handled, (std::vector<std::string>{"Table 'x' does not exist", "Table 'x' does not exist"}));
  // Without a handler: the message box with the message.
  Application().SetOnException(nullptr);
  Application().SetTitle("Tessel Test");
  TSeenBox seen;
  AnswerNextBox(seen, "OK");
  // This click returns when the box is closed, so the answer had to be scheduled before it.
  qt->click();
  EXPECT_EQ(seen.title, "Tessel Test");
  EXPECT_EQ(seen.text, "Table 'x' does not exist");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
}

TEST_F(ApplicationTest, MessageDlgShowsItsTypeAndButtonsAndReturnsTheChoice) {
  // Each row gives the box to open, the button to press and what must be seen. The mtError row
  // passes an empty button set and expects a lone OK button.
  const struct {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    QString press;
    QString title;
    QMessageBox::Icon icon;
    QStringList shown;
    int32_t result;
  } cases[] = {
      {mtConfirmation, mbYesNoCancel, "&No", "Confirm", QMessageBox::Question,
       {"&Yes", "&No", "Cancel"}, mrNo},
      {mtWarning, mbOKCancel, "Cancel", "Warning", QMessageBox::Warning, {"OK", "Cancel"},
       mrCancel},
      {mtError, TMsgDlgButtons{}, "OK", "Error", QMessageBox::Critical, {"OK"}, mrOk},
      {mtInformation, mbAbortRetryIgnore, "&Retry", "Information", QMessageBox::Information,
       {"&Abort", "&Retry", "&Ignore"}, mrRetry},
  };
  for (const auto& c : cases) {
    TSeenBox seen;
    AnswerNextBox(seen, c.press);
    EXPECT_EQ(MessageDlg("Go on?", c.type, c.buttons), c.result) << c.title.toStdString();
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.text, "Go on?");
    EXPECT_EQ(seen.icon, c.icon);
    // Both lists are sorted because the captions matter here, not the order in which the box
    // returns its buttons.
    QStringList sorted_seen = seen.buttons, sorted_expected = c.shown;
    sorted_seen.sort();
    sorted_expected.sort();
    EXPECT_EQ(sorted_seen, sorted_expected) << c.title.toStdString();
  }
}

TEST_F(ApplicationTest, RunServesOtherThreadsUntilTheMainFormCloses) {
  TForm* form = nullptr;
  Application().CreateForm(form);
  EXPECT_EQ(Application().MainForm(), form);
  // A thread like a connection's listener: hands its work to the main
  // thread, then asks the main form to close.
  class TWorker : public TThread {
   public:
    TForm* form = nullptr;
    bool on_main = false;
    bool form_showing = false;

   protected:
    void Execute() override {
      // Synchronize waits until Run on the main thread has made the call, so both flags are set
      // before the close is queued.
      Synchronize([this] {
        on_main = IsMainThread();
        form_showing = form->Showing();
      });
      Queue([this] { form->Close(); });
    }
  } worker;
  // The worker reads this pointer as soon as it runs, so it is set before Start.
  worker.form = form;
  worker.Start();
  Application().Run();
  worker.WaitFor();
  EXPECT_TRUE(worker.on_main);
  EXPECT_TRUE(worker.form_showing);
  EXPECT_FALSE(form->Showing());
  delete form;
  // Deleting the main form must also clear the application's pointer to it.
  EXPECT_EQ(Application().MainForm(), nullptr);
}

}  // namespace
}  // namespace tessel
