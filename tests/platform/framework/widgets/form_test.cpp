/*
 * Checks that forms described as text become working Qt widgets, and how modal forms end and
 * controls are freed. The login form registers its handlers by name and then reads its text, which
 * creates the controls and connects them. Tests compare both sides of each control: the
 * framework's object and the Qt widget behind it. Since modal calls block, their input is
 * scheduled with timers first and delivered while the modal loop runs.
 */
#include "platform/framework/widgets/form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/framework/application_services.h"
#include "platform/framework/form_reader.h"
#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/edit.h"
#include "platform/framework/widgets/label.h"
#include "platform/framework/widgets/login_dialog.h"
#include "test_display.h"

namespace tessel {
namespace {

// Covers several ways to write a value: #8211 between quoted parts is the character U+2013,
// ModalResult appears once as a name and once as a number, and in '&Name && more' a single & marks
// the access key while a double one stands for a plain &.
constexpr const char* kLoginForm = R"(object LoginForm: TForm
  Left = 40
  Top = 30
  Width = 300
  Height = 140
  Caption = 'Log in '#8211' test'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = [fsBold]
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object NameLabel: TLabel
    Left = 8
    Top = 12
    Width = 60
    Height = 13
    Caption = '&Name && more'
  end
  object NameEdit: TEdit
    Left = 80
    Top = 8
    Width = 200
    Height = 21
    OnChange = NameEditChange
    PasswordChar = '*'
    TabOrder = 0
    Text = 'secret'
  end
  object OkButton: TButton
    Left = 120
    Top = 72
    Width = 75
    Height = 25
    Caption = 'OK'
    Default = True
    ModalResult = mrOk
    TabOrder = 1
    OnClick = OkButtonClick
  end
  object CancelButton: TButton
    Left = 200
    Top = 72
    Width = 75
    Height = 25
    Cancel = True
    Caption = 'Cancel'
    ModalResult = 2
    TabOrder = 2
  end
end
)";

// A form class as a program writes one: handlers by name, then its text.
class TLoginForm : public TForm {
 public:
  // The text refers to handlers by name, so they are registered before it is read. FormCreate has
  // already run when the constructor returns.
  explicit TLoginForm(TComponent* owner) : TForm(owner) {
    RegisterMethod<TNotifyEvent>("FormCreate", [this](TComponent*) { created = true; });
    RegisterMethod<TNotifyEvent>("NameEditChange", [this](TComponent*) { ++changes; });
    RegisterMethod<TNotifyEvent>("OkButtonClick", [this](TComponent*) { ++clicks; });
    InitializeFromText(kLoginForm);
    // The controls exist once the text has been read, so they can be looked up by name from here
    // on.
    edit = &ComponentAs<TEdit>("NameEdit");
    ok = &ComponentAs<TButton>("OkButton");
  }
  TEdit* edit = nullptr;
  TButton* ok = nullptr;
  bool created = false;
  int changes = 0;
  int clicks = 0;
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::PrepareDisplay(); }
};

TEST_F(FormTest, StreamedFormBecomesQtWidgetsWithItsSettingsAndHandlers) {
  TLoginForm form(nullptr);
  EXPECT_TRUE(form.created);
  QWidget* window = form.Widget();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Log in \u2013 test"));
  EXPECT_EQ(window->width(), 300);
  EXPECT_EQ(window->height(), 140);
  EXPECT_TRUE(window->font().bold());
  // A negative Font.Height gives the character height in pixels: -11 becomes a pixel size of 11.
  EXPECT_EQ(window->font().pixelSize(), 11);
  auto* label = qobject_cast<QLabel*>(form.ComponentAs<TLabel>("NameLabel").Widget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Name & more");
  EXPECT_EQ(label->parentWidget(), window);
  auto* line = qobject_cast<QLineEdit*>(form.edit->Widget());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->echoMode(), QLineEdit::Password);
  EXPECT_EQ(line->text(), "secret");
  EXPECT_EQ(line->geometry(), QRect(80, 8, 200, 21));
  auto* button = qobject_cast<QPushButton*>(form.ok->Widget());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "OK");
  EXPECT_EQ(form.DefaultButton(), form.ok);
  EXPECT_EQ(form.CancelButton(), &form.ComponentAs<TButton>("CancelButton"));
  // OnChange follows the text, typed or set, but not while the form was
  // read; the value read back is bytes.
  EXPECT_EQ(form.changes, 0);
  const int before = form.changes;
  line->setText(QString::fromUtf8("caf\u00e9"));
  // The framework holds the text in a single-byte encoding: U+00E9 comes back as the one byte E9,
  // not as the two bytes of UTF-8.
  EXPECT_EQ(form.edit->Text(), "caf\xE9");
  form.edit->SetText("x");
  // One change came from the Qt side and one from SetText; each must fire OnChange exactly once.
  EXPECT_EQ(form.changes, before + 2);
  // A Qt click runs OnClick through the button.
  button->click();
  EXPECT_EQ(form.clicks, 1);
}

TEST_F(FormTest, ShowModalEndsWithTheModalResultOfButtonKeyOrClose) {
  TLoginForm form(nullptr);
  // One form is shown five times in a row, so a result left over from one round must not end or
  // falsify the next.
  const struct {
    const char* how;
    std::function<void()> act;
    int32_t result;
  } cases[] = {
      {"OK clicked", [&] { qobject_cast<QPushButton*>(form.ok->Widget())->click(); }, mrOk},
      {"Enter", [&] {
         // The key goes to the form's window, not to a button, so the form itself has to pass
         // Enter on to its default button.
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QApplication::sendEvent(form.Widget(), &key);
       }, mrOk},
      {"Escape", [&] {
         // Escape likewise has to reach the button marked Cancel, whose ModalResult of 2 must
         // equal mrCancel.
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(form.Widget(), &key);
       }, mrCancel},
      {"window closed", [&] { form.Widget()->close(); }, mrCancel},
      {"code", [&] { form.SetModalResult(mrRetry); }, mrRetry},
  };
  for (const auto& c : cases) {
    // A zero timer fires as soon as events are handled, which here is inside ShowModal, so the
    // action finds the form already modal.
    QTimer::singleShot(0, [&] { c.act(); });
    EXPECT_EQ(form.ShowModal(), c.result) << c.how;
    EXPECT_FALSE(form.Showing()) << c.how;
  }
  EXPECT_EQ(form.clicks, 2);  // the click and Enter ran OnClick
}

TEST_F(FormTest, FreeingAFormFreesItsControlsAndRunsOnDestroyFirst) {
  auto* form = new TForm(nullptr);
  auto* button = new TButton(form);
  button->SetParent(form);
  auto* edit = new TEdit(nullptr);  // placed on the form, owned by nobody
  edit->SetParent(form);
  bool destroyed_with_children = false;
  // The count is 1 because the button is owned by the form while the edit merely has it as parent.
  // Seeing 1 shows that OnDestroy runs before the owned components are freed.
  form->SetOnDestroy([&](TComponent*) { destroyed_with_children = form->ComponentCount() == 1; });
  // QPointer turns null when its widget is deleted, so the check after the delete never touches
  // freed memory.
  QPointer<QWidget> button_widget = button->Widget();
  delete form;
  EXPECT_TRUE(destroyed_with_children);
  EXPECT_TRUE(button_widget.isNull());
  // The edit outlived its parent's window and still has its widget.
  ASSERT_NE(edit->Widget(), nullptr);
  // The form let go of the edit instead of deleting it, so the edit is still the test's to free.
  EXPECT_EQ(edit->Parent(), nullptr);
  delete edit;
}

// Once a visible window titled `title` is up, hands it to `act`.
void WhenWindowShows(const QString& title, std::function<void(QWidget&)> act) {
  // Looks again every 10 ms until the window is up. Title and action are captured by value, since
  // the caller may have moved on by then.
  QTimer::singleShot(10, [title, act] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && window->windowTitle() == title) {
        // Returns right after the action, which may close the window, rather than walking on
        // through the list.
        act(*window);
        return;
      }
    }
    WhenWindowShows(title, act);
  });
}

TEST_F(FormTest, RemoteLoginDialogGivesBackWhatWasTypedOnlyForOK) {
  std::string user = "guest";
  std::string password;
  // Scheduled before the dialog is opened, because the call below does not return until a button
  // has ended it.
  WhenWindowShows("Remote Login", [](QWidget& window) {
    auto* edit = window.findChild<QLineEdit*>("PasswordEdit");
    EXPECT_EQ(window.findChild<QLineEdit*>("UserNameEdit")->text(), "guest");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText("s3cret");
    window.findChild<QPushButton*>("OKButton")->click();
  });
  // Through the framework's entry, as a session component calls it.
  EXPECT_TRUE(RemoteLoginDialog(user, password));
  EXPECT_EQ(password, "s3cret");
  WhenWindowShows("Remote Login", [](QWidget& window) {
    window.findChild<QLineEdit*>("UserNameEdit")->setText("other");
    window.findChild<QPushButton*>("CancelButton")->click();
  });
  EXPECT_FALSE(ShowRemoteLoginDialog(user, password));
  // "other" was typed before Cancel was pressed, yet the caller's variable keeps "guest".
  EXPECT_EQ(user, "guest");
}

}  // namespace
}  // namespace tessel
