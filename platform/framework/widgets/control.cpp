/*
 * Keeps each control's position, visibility and font in its own fields and passes them on to a Qt
 * widget. The widget is held by a QPointer, which turns null if Qt frees it first, so the methods
 * test it before use. SetParent keeps the control tree and the Qt widget tree in step, and it
 * reapplies bounds and visibility after a move. InvokeEvent is the barrier between Qt's callbacks
 * and handlers that throw.
 */
#include "platform/framework/widgets/control.h"

#include <QFont>
#include <algorithm>

#include "platform/framework/widgets/application.h"
#include "platform/framework/widgets/qt_text.h"

namespace tessel {

void InvokeEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Application().HandleException(e);
  } catch (...) {
    // A thrown value that is no std::exception carries no readable message, so an empty one stands
    // in.
    Application().HandleException(Exception(""));
  }
}

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {}

TControl::~TControl() {
  // Each SetParent(nullptr) takes the child out of controls_, which is what ends the loop. It must
  // come before the delete, since Qt deletes child widgets along with their parent.
  Destroying();
  // Children keep their own widgets: take them off this one first.
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
  SetParent(nullptr);
  delete widget_.data();
}

void TControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (widget_ != nullptr) widget_->setObjectName(ToQString(name));
}

void TControl::SetParent(TControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) {
    auto& siblings = parent_->controls_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (widget_ == nullptr) return;
  if (parent != nullptr) {
    parent->controls_.push_back(this);
    widget_->setParent(parent->Widget());
    // QWidget::setParent hides the widget and moves it to (0, 0), so the stored bounds and
    // visibility are applied again.
    UpdateBounds();
    widget_->setVisible(visible_);
  } else if (widget_->parentWidget() != nullptr) {
    // visible_ is left as it was, so placing the control on a parent later restores its
    // visibility.
    widget_->hide();
    widget_->setParent(nullptr);
  }
}

void TControl::SetParentComponent(TComponent* parent) {
  if (auto* control = dynamic_cast<TControl*>(parent)) SetParent(control);
}

void TControl::SetLeft(int32_t value) { SetBounds(value, top_, width_, height_); }
void TControl::SetTop(int32_t value) { SetBounds(left_, value, width_, height_); }
void TControl::SetWidth(int32_t value) { SetBounds(left_, top_, value, height_); }
void TControl::SetHeight(int32_t value) { SetBounds(left_, top_, width_, value); }

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  left_ = left;
  top_ = top;
  // Negative sizes become 0: a width of -5 is stored as 0. Left and top may be negative.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  UpdateBounds();
}

void TControl::UpdateBounds() {
  if (widget_ != nullptr) widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::SetVisible(bool value) {
  visible_ = value;
  // Without a parent the wish is only stored, as the widget would appear as a window of its own;
  // SetParent applies it later.
  if (widget_ != nullptr && parent_ != nullptr) widget_->setVisible(value);
}

// The state lives in the widget alone. Qt also reports false while a parent widget is disabled.
bool TControl::Enabled() const { return widget_ == nullptr || widget_->isEnabled(); }

void TControl::SetEnabled(bool value) {
  if (widget_ != nullptr) widget_->setEnabled(value);
}

void TControl::SetFont(const TFontSettings& font) {
  font_ = font;
  if (widget_ == nullptr) return;
  // Starts from the widget's present font, so an empty name or a height of 0 keeps the family or
  // size it has now.
  QFont qfont = widget_->font();
  if (!font.name.empty()) qfont.setFamily(ToQString(font.name));
  if (font.height != 0) qfont.setPixelSize(font.height < 0 ? -font.height : font.height);
  qfont.setBold(font.bold);
  qfont.setItalic(font.italic);
  qfont.setUnderline(font.underline);
  qfont.setStrikeOut(font.strikeOut);
  widget_->setFont(qfont);
}

uint64_t TControl::Handle() const {
  return widget_ == nullptr ? 0 : static_cast<uint64_t>(widget_->winId());
}

void TControl::SetFocus() {
  if (widget_ != nullptr) widget_->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const { return widget_ != nullptr && widget_->hasFocus(); }

}  // namespace tessel
