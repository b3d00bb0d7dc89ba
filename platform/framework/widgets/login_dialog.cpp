/*
 * Builds the login form in code, without a form resource, and runs it modally. The constructor
 * lays out two labelled edits and two buttons whose modal results end the loop in ShowModal.
 * ShowRemoteLoginDialog fills the edits, waits for that result and copies the texts back.
 */
#include "platform/framework/widgets/login_dialog.h"

#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/edit.h"
#include "platform/framework/widgets/label.h"

namespace tessel {

namespace {

// Makes the form both owner and parent of the new control; the returned pointer is for further
// setup and does not pass ownership.
template <typename T>
T* Place(TForm& form, const char* name, int32_t left, int32_t top, int32_t width,
         int32_t height) {
  auto* control = new T(&form);
  control->SetName(name);
  control->SetParent(&form);
  control->SetBounds(left, top, width, height);
  return control;
}

}  // namespace

TRemoteLoginForm::TRemoteLoginForm(TComponent* owner) : TForm(owner) {
  SetCaption("Remote Login");
  SetBounds(0, 0, 300, 130);
  Place<TLabel>(*this, "UserNameLabel", 10, 14, 80, 16)->SetCaption("&User Name");
  user_name_ = Place<TEdit>(*this, "UserNameEdit", 100, 10, 185, 22);
  Place<TLabel>(*this, "PasswordLabel", 10, 46, 80, 16)->SetCaption("&Password");
  password_ = Place<TEdit>(*this, "PasswordEdit", 100, 42, 185, 22);
  // Changes the display alone; Text() still returns what was typed.
  password_->SetPasswordChar('*');
  auto* ok = Place<TButton>(*this, "OKButton", 120, 86, 75, 25);
  ok->SetCaption("OK");
  ok->SetDefault(true);
  ok->SetModalResult(mrOk);
  auto* cancel = Place<TButton>(*this, "CancelButton", 210, 86, 75, 25);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
}

// Both strings are input and output, and stay untouched unless the result is mrOk. The focus
// starts in the user name when that is empty, otherwise in the password.
bool ShowRemoteLoginDialog(std::string& userName, std::string& password) {
  TRemoteLoginForm form(nullptr);
  form.UserName()->SetText(userName);
  form.Password()->SetText(password);
  (userName.empty() ? form.UserName() : form.Password())->SetFocus();
  if (form.ShowModal() != mrOk) return false;
  userName = form.UserName()->Text();
  password = form.Password()->Text();
  return true;
}

}  // namespace tessel
