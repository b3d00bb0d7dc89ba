// A streamed form on a real X server, driven from outside through the X
// server's test input, as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/edit.h"
#include "platform/framework/widgets/form.h"
#include "platform/framework/widgets/label.h"
#include "test_display.h"

namespace tessel {
namespace {

// The positions matter to the test: the mouse clicks further down are aimed at the middle of the
// edit and of the button.
constexpr const char* kGreeterForm = R"(object GreeterForm: TForm
  Left = 0
  Top = 0
  Width = 320
  Height = 120
  Caption = 'Widget Test Form'
  object NameEdit: TEdit
    Left = 20
    Top = 20
    Width = 200
    Height = 24
    OnChange = NameEditChange
  end
  object GreetButton: TButton
    Left = 20
    Top = 60
    Width = 100
    Height = 30
    Caption = 'Greet'
    OnClick = GreetButtonClick
  end
  object Greeting: TLabel
    Left = 140
    Top = 66
    Width = 160
    Height = 20
  end
end
)";

class TGreeterForm : public TForm {
 public:
  // Handlers are registered under the names that OnChange and OnClick use in the text, before the
  // text is read.
  explicit TGreeterForm(TComponent* owner) : TForm(owner) {
    RegisterMethod<TNotifyEvent>("NameEditChange", [this](TComponent*) { ++changes; });
    RegisterMethod<TNotifyEvent>("GreetButtonClick", [this](TComponent* sender) {
      greeted_by_button = sender == &ComponentAs<TButton>("GreetButton");
      ComponentAs<TLabel>("Greeting").SetCaption("Hello " + ComponentAs<TEdit>("NameEdit").Text());
      // Counted last: the user thread polls clicks, and once it sees 1 the greeting has already
      // been set.
      ++clicks;
    });
    InitializeFromText(kGreeterForm);
  }
  // Atomic because the main thread changes the counters in the handlers while the user thread
  // reads clicks.
  std::atomic<int> changes{0};
  std::atomic<int> clicks{0};
  bool greeted_by_button = false;
};

TEST(DisplayTest, StreamedFormIsTypedIntoAndClickedThroughTheXServer) {
  if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  if (!testing::XdotoolInstalled()) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(testing::PrepareDisplay());
  TGreeterForm form(nullptr);
  form.Show();

  const std::string shot =
      std::string(TESSEL_TEST_ARTIFACTS) + "/framework_widgets/streamed_form.png";
  std::atomic<bool> done{false};
  std::string failure;
  bool shot_taken = false;
  // The user's part needs its own thread, because the main thread has to keep handling events for
  // the form to react. An exception leaving a std::thread would end the program, so its text is
  // kept in `failure` and checked after the join.
  std::thread user([&] {
    try {
      const std::string window = testing::WaitForWindow("Widget Test Form");
      if (window.empty()) throw std::runtime_error("the form's window did not show");
      // The edit spans x 20 to 220 and y 20 to 44, so its middle is (120, 32).
      testing::ClickAt(window, 120, 32);  // into the edit
      testing::TypeText(window, "Ada");
      // Middle of the button: 20 + 100 / 2 = 70 and 60 + 30 / 2 = 75.
      testing::ClickAt(window, 70, 75);  // on the button
      // Waits at most about 2 seconds, 100 x 20 ms; a click that never arrives shows up in the
      // checks after the join.
      for (int i = 0; i < 100 && form.clicks == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it repaint
      shot_taken = testing::TakeScreenshot(TESSEL_SCREENSHOT_PROGRAM, shot);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Handles events in short turns, so typing, clicks and repainting go on until the user thread is
  // done or 20 seconds have passed.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    Application().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  user.join();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(form.ComponentAs<TEdit>("NameEdit").Text(), "Ada");
  EXPECT_EQ(form.changes, 3);  // one per letter
  EXPECT_EQ(form.clicks, 1);
  EXPECT_TRUE(form.greeted_by_button);
  EXPECT_EQ(form.ComponentAs<TLabel>("Greeting").Caption(), "Hello Ada");
  ASSERT_TRUE(shot_taken);
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "\x89PNG");
}

}  // namespace
}  // namespace tessel
