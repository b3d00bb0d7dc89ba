// A text on a form. An "&" in the caption marks the next letter as the
// accelerator and is not shown ("&&" shows one "&").
#pragma once

#include <string>

#include "platform/framework/widgets/control.h"

namespace tessel {

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);
  std::string ClassName() const override { return "TLabel"; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

 private:
  std::string caption_;
};

}  // namespace tessel
