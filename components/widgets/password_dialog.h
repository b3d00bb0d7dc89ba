// The dialog a session shows when the engine needs the password of an
// encrypted table and no OnPassword handler is set: "Enter password", with
// a masked edit, "&Add", "&Remove", "Re&move all", "&OK" and "Cancel".
//
// "&Add" and "&Remove" are enabled while the edit holds text; "&OK" while
// it holds text or a password was added in this dialog. "&OK" adds the
// edit's text and ends the dialog with OK.
#pragma once

#include "components/tessel_session.h"
#include "platform/framework/widgets/form.h"

namespace tessel {

class TButton;
class TEdit;

class TTesselPasswordDialog : public TForm {
 public:
  TTesselPasswordDialog(TComponent* owner, TTesselSession& session);
  std::string ClassName() const override { return "TTesselPasswordDialog"; }

  TEdit& PasswordEdit() const { return *edit_; }
  TButton& AddButton() const { return *add_; }
  TButton& RemoveButton() const { return *remove_; }
  TButton& RemoveAllButton() const { return *removeAll_; }
  TButton& OKButton() const { return *ok_; }
  TButton& CancelButton() const { return *cancel_; }

 private:
  void UpdateButtons();

  TTesselSession& session_;
  bool added_ = false;
  TEdit* edit_ = nullptr;
  TButton* add_ = nullptr;
  TButton* remove_ = nullptr;
  TButton* removeAll_ = nullptr;
  TButton* ok_ = nullptr;
  TButton* cancel_ = nullptr;
};

// Shows the dialog modally for `session`; true only when it ended with OK.
bool PasswordDialog(TTesselSession& session);
// Makes sessions without an OnPassword handler show this dialog.
void InstallPasswordDialog();

}  // namespace tessel
