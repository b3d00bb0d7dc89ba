/*
 * Tells the class registry how values read from a form become setter calls on the widgets. Simple
 * properties name a setter directly; those that need conversion or checking use a lambda, which
 * throws EInvalidPropertyValue for a value it cannot map. Position, size, font and the other
 * common properties are registered on TControl, which the four widget classes name as their
 * parent. RegisterWidgetClasses is the way in and lets the registration run once.
 */
#include "platform/framework/widgets/widget_classes.h"

#include <mutex>

#include "platform/framework/class_registry.h"
#include "platform/framework/widgets/button.h"
#include "platform/framework/widgets/edit.h"
#include "platform/framework/widgets/form.h"
#include "platform/framework/widgets/label.h"

namespace tessel {

namespace {

// Colours come as identifiers (clBtnFace) or numbers.
std::string ColorText(const TFormValue& value) {
  // Both kinds end up as text for SetColor: clBtnFace passes unchanged, and the number 255 becomes
  // "255". Other kinds are refused.
  if (value.kind == vkIdent) return value.text;
  if (value.kind == vkInteger) return std::to_string(value.integer);
  throw EInvalidPropertyValue();
}

void RegisterControl(TClassRegistry& registry) {
  using TSetFont = std::function<void(TFontSettings&, const TFormValue&)>;
  // Turns a setter for one font field into a property handler. It copies the control's present
  // font, changes the copy and sets it back, so Font.Name and Font.Height can come in either order
  // without undoing each other. If the setter throws, SetFont is not reached and the control keeps
  // its font.
  auto font = [](TSetFont set) {
    return [set](TControl& control, const TFormValue& value, TFormReader&) {
      TFontSettings settings = control.Font();
      set(settings, value);
      control.SetFont(settings);
    };
  };
  TClassBuilder<TControl>(registry, "TControl", "TComponent", false)
      .Integer("Left", &TControl::SetLeft)
      .Integer("Top", &TControl::SetTop)
      .Integer("Width", &TControl::SetWidth)
      .Integer("Height", &TControl::SetHeight)
      .Boolean("Visible", &TControl::SetVisible)
      .Boolean("Enabled", &TControl::SetEnabled)
      .Integer("TabOrder", &TControl::SetTabOrder)
      .Property("Color",
                [](TControl& c, const TFormValue& v, TFormReader&) { c.SetColor(ColorText(v)); })
      .Property("Font.Name", font([](TFontSettings& f, const TFormValue& v) {
                  f.name = ValueAsString(v);
                }))
      .Property("Font.Height", font([](TFontSettings& f, const TFormValue& v) {
                  f.height = ValueAsInt32(v);
                }))
      .Property("Font.Style", font([](TFontSettings& f, const TFormValue& v) {
                  // The set lists the whole style, so the four flags are cleared first: [fsBold]
                  // on an italic font leaves bold alone, and an empty set leaves a plain font.
                  f.bold = f.italic = f.underline = f.strikeOut = false;
                  for (const std::string& style : ValueAsSet(v)) {
                    if (SameName(style, "fsBold")) {
                      f.bold = true;
                    } else if (SameName(style, "fsItalic")) {
                      f.italic = true;
                    } else if (SameName(style, "fsUnderline")) {
                      f.underline = true;
                    } else if (SameName(style, "fsStrikeOut")) {
                      f.strikeOut = true;
                    } else {
                      // An unknown style name rejects the whole value, including the styles
                      // already matched, since they were changed in a copy.
                      throw EInvalidPropertyValue();
                    }
                  }
                }))
      // Kept by forms for other systems' fonts and colours; Qt's own serve.
      .Ignored("Font.Charset")
      .Ignored("Font.Color")
      .Ignored("ParentFont")
      .Ignored("ParentColor")
      .Ignored("TabStop")
      .Ignored("Anchors")
      .Ignored("Hint")
      .Ignored("ShowHint");
}

void RegisterAll() {
  TClassRegistry& registry = TClassRegistry::Global();
  RegisterControl(registry);
  // ClientWidth and ClientHeight end in SetWidth and SetHeight, the setters that Width and Height
  // use as well. When a form gives both, the one read last stands.
  TClassBuilder<TForm>(registry, "TForm", "TControl")
      .String("Caption", &TForm::SetCaption)
      .Integer("ClientWidth", &TForm::SetClientWidth)
      .Integer("ClientHeight", &TForm::SetClientHeight)
      .Event<TNotifyEvent>("OnCreate", &TForm::SetOnCreate)
      .Event<TNotifyEvent>("OnDestroy", &TForm::SetOnDestroy)
      .Event<TNotifyEvent>("OnShow", &TForm::SetOnShow)
      // Screen metrics and placement of the form's designer.
      .Ignored("OldCreateOrder")
      .Ignored("PixelsPerInch")
      .Ignored("TextHeight")
      .Ignored("Position")
      .Ignored("BorderStyle")
      .Ignored("BorderIcons")
      .Ignored("Scaled");
  TClassBuilder<TButton>(registry, "TButton", "TControl")
      .String("Caption", &TButton::SetCaption)
      .Event<TNotifyEvent>("OnClick", &TButton::SetOnClick)
      .Property("ModalResult",
                [](TButton& b, const TFormValue& v, TFormReader&) {
                  // Stored as a number; the names read too.
                  static const std::pair<const char*, int32_t> names[] = {
                      {"mrNone", mrNone},   {"mrOk", mrOk},       {"mrCancel", mrCancel},
                      {"mrAbort", mrAbort}, {"mrRetry", mrRetry}, {"mrIgnore", mrIgnore},
                      {"mrYes", mrYes},     {"mrNo", mrNo},       {"mrAll", mrAll},
                      {"mrNoToAll", mrNoToAll}, {"mrYesToAll", mrYesToAll}};
                  // A name has to match the table, compared with SameName: mrOk sets the constant
                  // mrOk, while an unlisted name throws. A number skips the table and is passed on
                  // as it is, so results outside the listed ones can be used.
                  if (v.kind == vkIdent) {
                    for (const auto& [name, result] : names) {
                      if (SameName(name, v.text)) {
                        b.SetModalResult(result);
                        return;
                      }
                    }
                    throw EInvalidPropertyValue();
                  }
                  b.SetModalResult(ValueAsInt32(v));
                })
      .Boolean("Default", &TButton::SetDefault)
      .Boolean("Cancel", &TButton::SetCancel);
  // Text goes through SetText like a change made by code; the edit's own loading check is what
  // keeps OnChange quiet during the read.
  TClassBuilder<TEdit>(registry, "TEdit", "TControl")
      .Property("Text",
                [](TEdit& e, const TFormValue& v, TFormReader&) { e.SetText(ValueAsString(v)); })
      .Property("PasswordChar",
                [](TEdit& e, const TFormValue& v, TFormReader&) {
                  const std::string& c = ValueAsString(v);
                  // The value is a string of at most one character: "*" masks the text, an empty
                  // string becomes '\0' and shows it plainly, and "**" throws.
                  if (c.size() > 1) throw EInvalidPropertyValue();
                  e.SetPasswordChar(c.empty() ? '\0' : c[0]);
                })
      .Integer("MaxLength", &TEdit::SetMaxLength)
      .Boolean("ReadOnly", &TEdit::SetReadOnly)
      .Event<TNotifyEvent>("OnChange", &TEdit::SetOnChange);
  TClassBuilder<TLabel>(registry, "TLabel", "TControl")
      .String("Caption", &TLabel::SetCaption)
      .Ignored("AutoSize")
      .Ignored("Transparent")
      .Ignored("FocusControl");
}

}  // namespace

void RegisterWidgetClasses() {
  static std::once_flag once;
  // Later calls do nothing, and a call made while another thread is registering waits for it to
  // finish. If RegisterAll throws, the flag stays unset and the next call runs it again from the
  // start.
  std::call_once(once, RegisterAll);
}

}  // namespace tessel
