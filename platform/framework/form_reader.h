// Reads a text form onto its root component: creates the components it
// describes and sets their properties, then activates them.
//
// Order of work for ReadForm(root, text):
//   1. The text is parsed whole (EParserError on a malformed text; nothing
//      is created then).
//   2. The root gets csLoading and csReading, and its properties are set.
//   3. Each nested `object` is created through the class registry, owned by
//      the root, in the order written (depth first): it gets csLoading and
//      csReading, its name, its enclosing component (SetParentComponent),
//      then its properties and nested objects, and loses csReading. An
//      `inherited` or `inline` object is the root's existing component of
//      that name (made by the form's own class), read the same way.
//   4. References to other components (set once all exist) are resolved.
//   5. Loaded is called on the root and then on each component in creation
//      order. Components that hold settings back while loading (an Active or
//      Connected property) apply them here, so the first component's
//      activation may use the second's settings but not its activation.
// When anything fails, every component read so far loses csLoading and
// csReading, and the exception passes on: the components created stay
// owned by the root (freeing the root frees them).
//
// Errors. A property no class in the chain knows raises EReadError "Error
// reading Button1.Foo: Property Foo does not exist"; a value of the wrong
// kind "Error reading Button1.Left: Invalid property value", a handler the
// root does not have "Error reading Button1.OnClick: Method X not found",
// a reference to a missing component "Error reading Link.DataSet: Component
// X not found" (each followed by " on line N"); an unknown class raises
// EClassNotFound "Class TFoo not found". Exceptions a setter or a Loaded
// raises for other reasons (an engine error, a duplicate name) pass
// unchanged.
//
// Threads: the main thread, while nobody else uses the root.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/component.h"
#include "platform/framework/form_parser.h"
#include "platform/framework/method_table.h"
#include "platform/framework/streams.h"

namespace tessel {

class TClassRegistry;

// A class name a form resource uses is not registered ("Class TFoo not
// found").
class EClassNotFound : public EReadError {
 public:
  explicit EClassNotFound(std::string message) : EReadError(std::move(message)) {}
};
// A property could not be set from its value; the reader passes it on as an
// EReadError that names the component, the property and the line.
class EPropertyError : public EReadError {
 public:
  explicit EPropertyError(std::string message) : EReadError(std::move(message)) {}
};
// A value of the wrong kind for its property ("Invalid property value").
class EInvalidPropertyValue : public EPropertyError {
 public:
  EInvalidPropertyValue() : EPropertyError("Invalid property value") {}
};

class TFormReader {
 public:
  explicit TFormReader(TComponent& root);
  TFormReader(TComponent& root, const TClassRegistry& registry);
  TFormReader(const TFormReader&) = delete;
  TFormReader& operator=(const TFormReader&) = delete;

  // Steps 2 to 5 above for a parsed form.
  void Read(const TFormObject& form);

  TComponent& Root() const { return root_; }
  // The component whose properties are being set.
  TComponent* Current() const { return current_; }

  // Calls `apply` with the component named `name` (the root itself, one of
  // the root's components, or "RootName.Component") once the whole form
  // has been read.
  void AddFixup(const std::string& name, std::function<void(TComponent*)> apply);
  // The root's handler of that name and type; raises EPropertyError when
  // the root has none ("Method X not found") and EInvalidPropertyValue when
  // its handler of that name has another type.
  template <typename F>
  F FindMethod(const std::string& name) const {
    const TMethodTable* table = root_.Methods();
    const F* method = table == nullptr ? nullptr : table->template Find<F>(name);
    if (method == nullptr) {
      if (table != nullptr && table->Contains(name)) throw EInvalidPropertyValue();
      throw EPropertyError("Method " + name + " not found");
    }
    return *method;
  }
  // The component `name` refers to as above, or null.
  TComponent* FindReference(std::string_view name) const;

 private:
  struct TFixup {
    std::string name;
    std::function<void(TComponent*)> apply;
    std::string context;  // "Link.DataSet"
    int line;
  };

  void ReadObject(const TFormObject& object, TComponent& component);
  void ReadChild(const TFormObject& object, TComponent& parent);
  void SetProperty(TComponent& component, const std::string& className,
                   const TFormProperty& property);

  TComponent& root_;
  const TClassRegistry& registry_;
  TComponent* current_ = nullptr;
  const TFormProperty* property_ = nullptr;
  std::vector<TComponent*> loaded_;
  std::vector<TFixup> fixups_;
};

// Parses `text` and reads it onto `root` (see above).
void ReadForm(TComponent& root, std::string_view text);
void ReadForm(TComponent& root, std::string_view text, const TClassRegistry& registry);

}  // namespace tessel
