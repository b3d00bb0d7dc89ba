// The framework's form: a top-level window holding controls, usually read
// from its form resource.
//
// A form class registers its handlers by name, then reads its resource:
//
//   TTestForm::TTestForm(TComponent* owner) : TForm(owner) {
//     RegisterMethod<TNotifyEvent>("Button1Click", [this](TComponent* s) { Button1Click(s); });
//     InitializeFromResource("TTESTFORM");   // reads it, then OnCreate
//     Button1 = &ComponentAs<TButton>("Button1");
//   }
//
// Show shows the window; ShowModal shows it and runs a loop of its own
// until ModalResult is set (by a button with a ModalResult, by code, or by
// closing: mrCancel), then hides it and returns the result. Close hides the
// window and, for the application's main form, ends the application's loop.
// Enter clicks the form's Default button and Escape its Cancel button
// (when they are visible and enabled). OnDestroy runs when the form is
// freed, before its components go.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/framework/method_table.h"
#include "platform/framework/widgets/control.h"

class QEventLoop;

namespace tessel {

class TButton;

class TForm : public TControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }

  // Reads the named form resource onto this form, then runs OnCreate.
  void InitializeFromResource(std::string_view resourceName);
  // The same from a text form.
  void InitializeFromText(std::string_view text);

  template <typename F>
  void RegisterMethod(const std::string& name, F method) {
    methods_.Add<F>(name, std::move(method));
  }
  const TMethodTable* Methods() const override { return &methods_; }
  // The owned component of that name and class; EComponentError otherwise.
  template <typename T>
  T& ComponentAs(std::string_view name) const {
    T* component = dynamic_cast<T*>(FindComponent(name));
    if (component == nullptr) {
      throw EComponentError("Component " + std::string(name) + " not found");
    }
    return *component;
  }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  void SetClientWidth(int32_t value) { SetWidth(value); }
  void SetClientHeight(int32_t value) { SetHeight(value); }

  void Show();
  void Hide();
  bool Showing() const;
  int32_t ShowModal();
  int32_t ModalResult() const { return modal_result_; }
  void SetModalResult(int32_t result);
  void Close();

  TNotifyEvent OnCreate() const { return on_create_; }
  void SetOnCreate(const TNotifyEvent& event) { on_create_ = event; }
  void SetOnDestroy(const TNotifyEvent& event) { on_destroy_ = event; }
  void SetOnShow(const TNotifyEvent& event) { on_show_ = event; }

  // The Default (Enter) and Cancel (Escape) buttons among its controls.
  TButton* DefaultButton() const;
  TButton* CancelButton() const;
  // What the window does on Enter, Escape and closing by the user.
  void KeyAccept();
  void KeyCancel();
  void WindowClosing();

 protected:
  void UpdateBounds() override;

 private:
  TMethodTable methods_;
  std::string caption_;
  int32_t modal_result_ = mrNone;
  QEventLoop* modal_loop_ = nullptr;
  TNotifyEvent on_create_;
  TNotifyEvent on_destroy_;
  TNotifyEvent on_show_;
};

}  // namespace tessel
