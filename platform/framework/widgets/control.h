// The framework's controls: components with a window on the screen, shown
// through Qt widgets.
//
// A control has a parent control (the form or container it sits in, given
// by SetParent or, when read from a form, by its enclosing object) and a
// position and size in pixels relative to that parent. Its widget is made
// with the control and freed with it; freeing a parent first takes its
// child controls' widgets off it, so each control frees only its own.
//
// Threads: the main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/component.h"

namespace tessel {

// The modal results of buttons, forms and message dialogs.
enum TModalResult : int32_t {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrNoToAll = 9,
  mrYesToAll = 10,
};

// Font settings as forms store them. Height below 0 is the character
// height in pixels, above 0 the cell height; 0 keeps Qt's default.
struct TFontSettings {
  std::string name;
  int32_t height = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

class TControl : public TComponent {
 public:
  // `widget` (made with NewWidget) becomes the control's; it is freed with
  // the control.
  TControl(TComponent* owner, QWidget* widget);
  ~TControl() override;
  std::string ClassName() const override { return "TControl"; }

  // Names the widget too (Qt's object name), so tests can find it.
  void SetName(const std::string& name) override;

  TControl* Parent() const { return parent_; }
  // Places the control on `parent` (null: on none, hidden).
  void SetParent(TControl* parent);
  void SetParentComponent(TComponent* parent) override;
  const std::vector<TControl*>& Controls() const { return controls_; }

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t value);
  void SetTop(int32_t value);
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool value);
  bool Enabled() const;
  void SetEnabled(bool value);
  int32_t TabOrder() const { return tab_order_; }
  void SetTabOrder(int32_t value) { tab_order_ = value; }
  const TFontSettings& Font() const { return font_; }
  void SetFont(const TFontSettings& font);
  // Colours are kept as the form gives them (a name such as "clBtnFace" or
  // a number); the widgets keep Qt's palette.
  const std::string& Color() const { return color_; }
  void SetColor(const std::string& color) { color_ = color; }
  void SetFocus();
  bool Focused() const;

  // The window system's id of the control's window (made on first use);
  // 0 without a widget.
  uint64_t Handle() const;
  // The Qt widget; null once Qt freed it.
  QWidget* Widget() const { return widget_; }

 protected:
  // Applies the bounds to the widget; forms place their window instead.
  virtual void UpdateBounds();

 private:
  QPointer<QWidget> widget_;
  TControl* parent_ = nullptr;
  std::vector<TControl*> controls_;
  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool visible_ = true;
  int32_t tab_order_ = 0;
  TFontSettings font_;
  std::string color_;
};

// Makes the Qt application object if there is none yet (every widget needs
// one), then a widget of type W.
void EnsureQtApplication();
template <typename W>
W* NewWidget() {
  EnsureQtApplication();
  return new W;
}

// Runs an event handler from Qt: an exception it raises goes to the
// application's exception display instead of through Qt.
void InvokeEvent(const std::function<void()>& handler);

}  // namespace tessel
