// The text form: the readable description of a form and the components on
// it, as kept in a form resource.
//
//   object TestForm: TTestForm
//     Left = 151
//     Caption = 'Test Form'
//     Font.Style = []
//     object Button1: TButton
//       Caption = 'Launch'#13#10'now'
//       OnClick = Button1Click
//     end
//   end
//
// An object starts with `object`, `inherited` (the component exists already,
// made by the form's own class) or `inline`, then `Name: TClass` (or just
// `TClass` for an unnamed one) and an optional `[index]`; then its
// properties, its nested objects, and `end`. A property is a dotted name,
// `=` and one value:
//   integer   12, -11, $FF (hexadecimal)
//   float     1.5, -2.5E3, 12.5c (a trailing type letter is ignored)
//   string    'text' pieces and #nn character codes, joined directly or by
//             `+` (also across lines); '' inside quotes is one quote. Codes
//             up to 255 are bytes; larger ones are characters, stored as
//             their byte in code page 1252 (the framework's strings are
//             bytes of that code page), "?" when it has none.
//   ident     clBtnFace, True, False, Form1.Table1
//   set       [fsBold, fsItalic] or []
//   list      ( value value ... )
//   items     < item name = value ... end item ... end >
//   binary    { 0A1B ... } hexadecimal digits, possibly across lines
//
// ParseTextForm checks the whole text and builds a tree of plain values; it
// creates no component (TFormReader does that). A malformed text raises
// EParserError naming the line ("Identifier expected on line 3"). Nesting of
// objects and values is limited to 200 levels, so no input can exhaust the
// stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/exception.h"

namespace tessel {

class EParserError : public Exception {
 public:
  explicit EParserError(std::string message) : Exception(std::move(message)) {}
};

struct TFormProperty;

enum TFormValueKind { vkInteger, vkFloat, vkString, vkIdent, vkSet, vkList, vkCollection, vkBinary };

// One item of a collection value: its properties in the order written.
struct TFormItem {
  std::vector<TFormProperty> properties;
};

struct TFormValue {
  TFormValueKind kind = vkInteger;
  int64_t integer = 0;
  double number = 0;
  std::string text;                // string bytes, identifier, binary bytes
  std::vector<std::string> names;  // set elements
  std::vector<TFormValue> items;   // list elements
  std::vector<TFormItem> collection;
};

struct TFormProperty {
  std::string name;  // dotted ("Font.Style")
  TFormValue value;
  int line = 0;
};

enum TFormObjectKind { okObject, okInherited, okInline };

struct TFormObject {
  TFormObjectKind kind = okObject;
  std::string name;  // may be empty
  std::string className;
  int line = 0;
  std::vector<TFormProperty> properties;
  std::vector<TFormObject> children;
};

// Parses one object (with everything nested in it) from `text`; nothing but
// white space may follow it. Raises EParserError.
TFormObject ParseTextForm(std::string_view text);

}  // namespace tessel
