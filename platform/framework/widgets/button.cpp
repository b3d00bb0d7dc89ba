/*
 * Joins a Qt push button to the framework's click event: Qt's signal and direct callers both end
 * in Click, which runs the handler and then may set the modal result of the enclosing form.
 */
#include "platform/framework/widgets/button.h"

#include <QPushButton>

#include "platform/framework/widgets/form.h"
#include "platform/framework/widgets/qt_text.h"

namespace tessel {

TButton::TButton(TComponent* owner) : TControl(owner, NewWidget<QPushButton>()) {
  auto* button = static_cast<QPushButton*>(Widget());
  button->setAutoDefault(false);
  // InvokeEvent catches what the handler throws, so nothing unwinds through Qt's signal code.
  QObject::connect(button, &QPushButton::clicked, [this] { InvokeEvent([this] { Click(); }); });
}

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (auto* button = static_cast<QPushButton*>(Widget())) button->setText(ToQString(caption));
}

void TButton::SetDefault(bool value) {
  default_ = value;
  if (auto* button = static_cast<QPushButton*>(Widget())) button->setDefault(value);
}

void TButton::Click() {
  if (on_click_) on_click_(this);
  // Read after the handler, so a result the handler sets counts; if it throws, the form's result
  // stays untouched.
  if (modal_result_ == mrNone) return;
  // The form this button sits on, however deep.
  for (TControl* control = Parent(); control != nullptr; control = control->Parent()) {
    if (auto* form = dynamic_cast<TForm*>(control)) {
      form->SetModalResult(modal_result_);
      return;
    }
  }
}

}  // namespace tessel
