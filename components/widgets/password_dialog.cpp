/*
 * Builds a small modal form from a text description and ties its buttons to the password list of a
 * session. Handlers are registered by name, the text is loaded, and the widget pointers are then
 * looked up for later use. Each button changes the session at once, so Cancel does not undo what
 * was added or removed before it.
 */
#include "components/widgets/password_dialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/edit.h"
#include "platform/framework/widgets/label.h"

namespace tessel {

namespace {

// The handler and component names in this text must match the names registered and looked up in
// the constructor.
constexpr const char* kPasswordForm = R"(object PasswordDialog: TForm
  Width = 300
  Height = 150
  Caption = 'Enter password'
  BorderStyle = bsDialog
  Position = poScreenCenter
  object PasswordGroup: TLabel
    Left = 8
    Top = 8
    Width = 200
    Height = 16
    Caption = 'Password'
  end
  object PasswordEdit: TEdit
    Left = 8
    Top = 28
    Width = 284
    Height = 24
    PasswordChar = '*'
    MaxLength = 255
    OnChange = PasswordEditChange
  end
  object AddButton: TButton
    Left = 8
    Top = 60
    Width = 88
    Height = 26
    Caption = '&Add'
    Enabled = False
    OnClick = AddButtonClick
  end
  object RemoveButton: TButton
    Left = 106
    Top = 60
    Width = 88
    Height = 26
    Caption = '&Remove'
    Enabled = False
    OnClick = RemoveButtonClick
  end
  object RemoveAllButton: TButton
    Left = 204
    Top = 60
    Width = 88
    Height = 26
    Caption = 'Re&move all'
    OnClick = RemoveAllButtonClick
  end
  object OKButton: TButton
    Left = 106
    Top = 110
    Width = 88
    Height = 28
    Caption = '&OK'
    Default = True
    Enabled = False
    OnClick = OKButtonClick
  end
  object CancelButton: TButton
    Left = 204
    Top = 110
    Width = 88
    Height = 28
    Caption = 'Cancel'
    Cancel = True
    ModalResult = mrCancel
  end
end
)";

bool ShowPasswordDialog(TTesselSession& session) { return PasswordDialog(session); }

}  // namespace

TTesselPasswordDialog::TTesselPasswordDialog(TComponent* owner, TTesselSession& session)
    : TForm(owner), session_(session) {
  // Registration comes before InitializeFromText, because the form text refers to these handlers
  // by name. The handlers use edit_ and the button pointers, which are set only after loading.
  RegisterMethod<TNotifyEvent>("PasswordEditChange", [this](TComponent*) { UpdateButtons(); });
  RegisterMethod<TNotifyEvent>("AddButtonClick", [this](TComponent*) {
    session_.AddPassword(edit_->Text());
    // Set before UpdateButtons, so that OK stays enabled although the edit has just been emptied.
    added_ = true;
    edit_->SetText("");
    edit_->SetFocus();
    UpdateButtons();
  });
  RegisterMethod<TNotifyEvent>("RemoveButtonClick", [this](TComponent*) {
    session_.RemovePassword(edit_->Text());
    edit_->SetText("");
    edit_->SetFocus();
    UpdateButtons();
  });
  RegisterMethod<TNotifyEvent>("RemoveAllButtonClick", [this](TComponent*) {
    session_.RemoveAllPasswords();
    edit_->SetFocus();
  });
  RegisterMethod<TNotifyEvent>("OKButtonClick", [this](TComponent*) {
    session_.AddPassword(edit_->Text());
    SetModalResult(mrOk);
  });
  InitializeFromText(kPasswordForm);
  edit_ = &ComponentAs<TEdit>("PasswordEdit");
  add_ = &ComponentAs<TButton>("AddButton");
  remove_ = &ComponentAs<TButton>("RemoveButton");
  removeAll_ = &ComponentAs<TButton>("RemoveAllButton");
  ok_ = &ComponentAs<TButton>("OKButton");
  cancel_ = &ComponentAs<TButton>("CancelButton");
  // Centred on the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The area's own origin is added because it need not be 0,0. With an area 1920 wide starting
    // at x = 0 and a form 300 wide, Left is 810.
    const QRect area = screen->availableGeometry();
    SetLeft(area.x() + (area.width() - Width()) / 2);
    SetTop(area.y() + (area.height() - Height()) / 2);
  }
}

// Reads the edit afresh, so it has to run after a change of either the text or added_.
void TTesselPasswordDialog::UpdateButtons() {
  const bool hasText = !edit_->Text().empty();
  add_->SetEnabled(hasText);
  remove_->SetEnabled(hasText);
  ok_->SetEnabled(hasText || added_);
}

bool PasswordDialog(TTesselSession& session) {
  // The dialog has no owner and lives on the stack, so it is gone when this returns.
  TTesselPasswordDialog dialog(nullptr, session);
  return dialog.ShowModal() == mrOk;
}

void InstallPasswordDialog() { SetPasswordDialogFunction(&ShowPasswordDialog); }

}  // namespace tessel
