/*
 * Wraps a Qt line edit as a framework control. The text and the read-only state live in the Qt
 * widget and are fetched from it, while the password character and the length limit are also kept
 * here as the framework set them. Strings cross between the two sides through ToQString and
 * FromQString.
 */
#include "platform/framework/widgets/edit.h"

#include <QLineEdit>

#include "platform/framework/widgets/qt_text.h"

namespace tessel {

namespace {

QLineEdit* LineEdit(const TControl& control) { return static_cast<QLineEdit*>(control.Widget()); }

}  // namespace

TEdit::TEdit(TComponent* owner) : TControl(owner, NewWidget<QLineEdit>()) {
  QObject::connect(LineEdit(*this), &QLineEdit::textChanged, [this] {
    // Not while the form is read: the handler's form is not whole yet.
    if (on_change_ && !HasState(csLoading)) InvokeEvent([this] { on_change_(this); });
  });
}

std::string TEdit::Text() const {
  return LineEdit(*this) == nullptr ? std::string() : FromQString(LineEdit(*this)->text());
}

void TEdit::SetText(const std::string& text) {
  if (QLineEdit* edit = LineEdit(*this)) edit->setText(ToQString(text));
}

void TEdit::SetPasswordChar(char c) {
  password_char_ = c;
  QLineEdit* edit = LineEdit(*this);
  if (edit == nullptr) return;
  if (c == '\0') {
    edit->setEchoMode(QLineEdit::Normal);
    edit->setStyleSheet(QString());
    return;
  }
  edit->setEchoMode(QLineEdit::Password);
  // The style sheet takes the character's Unicode number, so the byte is converted first: '*'
  // gives 42.
  const QString shown = ToQString(std::string(1, c));
  edit->setStyleSheet(QString("QLineEdit { lineedit-password-character: %1; }")
                          .arg(static_cast<int>(shown.at(0).unicode())));
}

// A negative length counts as 0, and 0 reaches Qt as 32767, the line edit's default limit, while
// MaxLength() still returns 0. Setting a limit shorter than the present text cuts the text.
void TEdit::SetMaxLength(int32_t length) {
  max_length_ = length < 0 ? 0 : length;
  if (QLineEdit* edit = LineEdit(*this)) edit->setMaxLength(max_length_ == 0 ? 32767 : max_length_);
}

bool TEdit::ReadOnly() const { return LineEdit(*this) != nullptr && LineEdit(*this)->isReadOnly(); }

void TEdit::SetReadOnly(bool value) {
  if (QLineEdit* edit = LineEdit(*this)) edit->setReadOnly(value);
}

}  // namespace tessel
