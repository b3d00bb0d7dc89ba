// A push button. Clicking it (by the user, or Click) runs OnClick, then,
// when it has a ModalResult, sets that result on its form (which ends the
// form's ShowModal). A Default button answers Enter on its form, a Cancel
// button Escape.
#pragma once

#include <string>

#include "platform/framework/widgets/control.h"

namespace tessel {

class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner);
  std::string ClassName() const override { return "TButton"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  void SetOnClick(const TNotifyEvent& event) { on_click_ = event; }
  const TNotifyEvent& OnClick() const { return on_click_; }
  int32_t ModalResult() const { return modal_result_; }
  void SetModalResult(int32_t result) { modal_result_ = result; }
  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }

  // Does what a click does; exceptions of OnClick pass to the caller.
  void Click();

 private:
  std::string caption_;
  TNotifyEvent on_click_;
  int32_t modal_result_ = mrNone;
  bool default_ = false;
  bool cancel_ = false;
};

}  // namespace tessel
