// A one-line text edit. OnChange runs whenever the text changes, by typing
// or by SetText, except while the edit is being read from its form. A PasswordChar other than #0 shows that character for
// each character typed.
#pragma once

#include <string>

#include "platform/framework/widgets/control.h"

namespace tessel {

class TEdit : public TControl {
 public:
  explicit TEdit(TComponent* owner);
  std::string ClassName() const override { return "TEdit"; }

  std::string Text() const;
  void SetText(const std::string& text);
  char PasswordChar() const { return password_char_; }
  void SetPasswordChar(char c);
  int32_t MaxLength() const { return max_length_; }
  // 0: no limit.
  void SetMaxLength(int32_t length);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  void SetOnChange(const TNotifyEvent& event) { on_change_ = event; }

 private:
  char password_char_ = '\0';
  int32_t max_length_ = 0;
  TNotifyEvent on_change_;
};

}  // namespace tessel
