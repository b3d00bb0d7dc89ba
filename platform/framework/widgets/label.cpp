/*
 * Shows a caption in a Qt label with the accelerator marks taken out, while Caption() still
 * returns the text as it was given.
 */
#include "platform/framework/widgets/label.h"

#include <QLabel>

#include "platform/framework/widgets/qt_text.h"

namespace tessel {

TLabel::TLabel(TComponent* owner) : TControl(owner, NewWidget<QLabel>()) {}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  std::string shown;
  for (size_t i = 0; i < caption.size(); ++i) {
    // "&User" shows as "User" and "A&&B" as "A&B"; a lone "&" at the end is dropped.
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        shown.push_back('&');
        ++i;
      }
      continue;
    }
    shown.push_back(caption[i]);
  }
  if (auto* label = static_cast<QLabel*>(Widget())) label->setText(ToQString(shown));
}

}  // namespace tessel
