// The remote login dialog: caption "Remote Login", the user name and the
// password (shown as "*"), OK and Cancel. ShowRemoteLoginDialog runs it
// modally with the given proposals and, for OK only, returns true with what
// was typed. The application installs it as the framework's
// RemoteLoginDialog.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "platform/framework/widgets/form.h"

namespace tessel {

class TEdit;

class TRemoteLoginForm : public TForm {
 public:
  explicit TRemoteLoginForm(TComponent* owner);
  std::string ClassName() const override { return "TRemoteLoginForm"; }

  TEdit* UserName() const { return user_name_; }
  TEdit* Password() const { return password_; }

 private:
  TEdit* user_name_ = nullptr;
  TEdit* password_ = nullptr;
};

bool ShowRemoteLoginDialog(std::string& userName, std::string& password);

}  // namespace tessel
