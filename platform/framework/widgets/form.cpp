/*
 * Ties a framework form to its Qt window and runs it, modeless or modal. Closing and key presses
 * arrive in TFormWindow, which passes them on to WindowClosing, KeyAccept and KeyCancel.
 * modal_result_ and modal_loop_ carry the modal state: ShowModal turns a nested event loop until a
 * result other than mrNone is stored, and the closing paths test modal_loop_ to choose between
 * ending that loop and, for the main form, ending the application.
 */
#include "platform/framework/widgets/form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QWidget>

#include "platform/framework/form_reader.h"
#include "platform/framework/form_resource.h"
#include "platform/framework/widgets/application.h"
#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/qt_text.h"

namespace tessel {

namespace {

// The form's window: hands closing and the Enter and Escape keys to the
// form.
class TFormWindow : public QWidget {
 public:
  // Set by the TForm constructor and cleared by its destructor; while it is null, the handlers
  // below leave the form alone.
  TForm* form = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (form != nullptr) InvokeEvent([this] { form->WindowClosing(); });
  }
  void keyPressEvent(QKeyEvent* event) override {
    // With a modifier held, as in Shift+Enter, the key goes on to Qt's own handling.
    if (form != nullptr && event->modifiers() == Qt::NoModifier) {
      if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        InvokeEvent([this] { form->KeyAccept(); });
        return;
      }
      if (event->key() == Qt::Key_Escape) {
        InvokeEvent([this] { form->KeyCancel(); });
        return;
      }
    }
    QWidget::keyPressEvent(event);
  }
};

TFormWindow* WindowOf(const TForm& form) { return static_cast<TFormWindow*>(form.Widget()); }

// The first button below `control` for which `pick` holds, depth first.
TButton* FindButton(const TControl& control, bool (*pick)(const TButton&)) {
  for (TControl* child : control.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(child)) {
      if (pick(*button) && button->Visible() && button->Enabled()) return button;
    }
    // Reached for a button that did not match too, so its own children are searched before the
    // next sibling.
    if (TButton* found = FindButton(*child, pick)) return found;
  }
  return nullptr;
}

}  // namespace

TForm::TForm(TComponent* owner) : TControl(owner, NewWidget<TFormWindow>()) {
  WindowOf(*this)->form = this;
  SetVisible(false);
  Application().Initialize();
}

TForm::~TForm() {
  // OnDestroy comes first, while the handler can still reach the form's components.
  if (on_destroy_) InvokeEvent([this] { on_destroy_(this); });
  Destroying();
  DestroyComponents();
  if (modal_loop_ != nullptr) modal_loop_->quit();
  // Cuts the window's link back, so that a late close or key event does not call into a destroyed
  // form.
  if (TFormWindow* window = WindowOf(*this)) window->form = nullptr;
}

void TForm::InitializeFromResource(std::string_view resourceName) {
  ReadFormResource(*this, resourceName);
  // Runs after the read, so an OnCreate handler named in the resource is already set and the
  // components exist.
  if (on_create_) on_create_(this);
}

void TForm::InitializeFromText(std::string_view text) {
  ReadForm(*this, text);
  if (on_create_) on_create_(this);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (Widget() != nullptr) Widget()->setWindowTitle(ToQString(caption));
}

void TForm::UpdateBounds() {
  QWidget* window = Widget();
  if (window == nullptr) return;
  if (Parent() != nullptr) {
    TControl::UpdateBounds();
    return;
  }
  // A form without a parent is a window of its own and is placed directly. The size is applied
  // once both sides are positive: with Width 300 and Height still 0, the window moves but keeps
  // its size.
  window->move(Left(), Top());
  if (Width() > 0 && Height() > 0) window->resize(Width(), Height());
}

void TForm::Show() {
  TControl::SetVisible(true);
  if (Widget() == nullptr) return;
  Widget()->show();
  Widget()->raise();
  Widget()->activateWindow();
  if (on_show_) on_show_(this);
}

void TForm::Hide() {
  TControl::SetVisible(false);
  if (Widget() != nullptr) Widget()->hide();
}

bool TForm::Showing() const { return Widget() != nullptr && Widget()->isVisible(); }

int32_t TForm::ShowModal() {
  // Refuses a second modal run of the same form; one that is merely shown passes.
  if (modal_loop_ != nullptr) throw EComponentError("Cannot make a visible window modal");
  QWidget* window = Widget();
  // Cleared before Show, so that a result set by an OnShow handler survives. The loop below then
  // ends without being entered.
  modal_result_ = mrNone;
  window->setWindowModality(Qt::ApplicationModal);
  Show();
  QEventLoop loop;
  modal_loop_ = &loop;
  // The conditions are tested again after each exec, so a loop that returns without a result is
  // entered once more unless the application is terminating or the widget is gone.
  while (modal_result_ == mrNone && !Application().Terminated() && Widget() != nullptr) {
    loop.exec();
  }
  modal_loop_ = nullptr;
  if (Widget() != nullptr) {
    Hide();
    Widget()->setWindowModality(Qt::NonModal);
  }
  // Ending without a result, as when the application terminates, counts as a cancel.
  if (modal_result_ == mrNone) modal_result_ = mrCancel;
  return modal_result_;
}

void TForm::SetModalResult(int32_t result) {
  modal_result_ = result;
  if (modal_loop_ != nullptr && result != mrNone) modal_loop_->quit();
}

// For a modal form this just stores a result, keeping one already set; ShowModal does the hiding
// once its loop returns.
void TForm::Close() {
  if (modal_loop_ != nullptr) {
    if (modal_result_ == mrNone) SetModalResult(mrCancel);
    return;
  }
  Hide();
  if (Application().MainForm() == this) Application().Terminate();
}

void TForm::WindowClosing() {
  // The window is already going away; the form follows.
  TControl::SetVisible(false);
  if (modal_loop_ != nullptr) {
    if (modal_result_ == mrNone) SetModalResult(mrCancel);
    return;
  }
  if (Application().MainForm() == this) Application().Terminate();
}

TButton* TForm::DefaultButton() const {
  return FindButton(*this, [](const TButton& b) { return b.Default(); });
}

TButton* TForm::CancelButton() const {
  return FindButton(*this, [](const TButton& b) { return b.Cancel(); });
}

void TForm::KeyAccept() {
  // A button with the focus takes Enter itself.
  QWidget* focus = Widget() == nullptr ? nullptr : Widget()->focusWidget();
  // A focused button wins over the Default one: with the focus on Cancel, Enter clicks Cancel.
  if (auto* button = dynamic_cast<QAbstractButton*>(focus)) {
    button->click();
    return;
  }
  if (TButton* button = DefaultButton()) button->Click();
}

void TForm::KeyCancel() {
  if (TButton* button = CancelButton()) button->Click();
}

}  // namespace tessel
