// The classes a form resource may name, and how to set their properties.
//
// Each class is registered by name with its parent class and, when forms
// may create it, a factory. Properties are registered per class with a
// setter that takes the value as read from the text form; a class has the
// properties of its parents too (a class may register a property again to
// override its parent's). Class and property names ignore case; dotted
// property names ("Font.Style") are registered whole.
//
//   TClassBuilder<TButton>(registry, "TButton", "TControl")
//       .String("Caption", &TButton::SetCaption)
//       .Event<TNotifyEvent>("OnClick", &TButton::SetOnClick);
//
// The conversion helpers (ValueAsInteger, ...) raise EInvalidPropertyValue
// for a value of the wrong kind; the form reader adds the component and
// property to its message.
//
// Threads: register classes before forms are read (registration and lookup
// are locked, so any thread may do either).
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/framework/component.h"
#include "platform/framework/form_parser.h"
#include "platform/framework/form_reader.h"

namespace tessel {

using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
using TPropertySetter =
    std::function<void(TComponent& target, const TFormValue& value, TFormReader& reader)>;

// Conversions of a read value; each raises EInvalidPropertyValue for another
// kind. Integers must fit the type; Booleans are the identifiers True and
// False; a float accepts an integer too; a string list is a list of strings.
int64_t ValueAsInteger(const TFormValue& value, int64_t low, int64_t high);
int32_t ValueAsInt32(const TFormValue& value);
double ValueAsFloat(const TFormValue& value);
bool ValueAsBoolean(const TFormValue& value);
const std::string& ValueAsString(const TFormValue& value);
const std::string& ValueAsIdent(const TFormValue& value);
std::vector<std::string> ValueAsStrings(const TFormValue& value);
const std::vector<std::string>& ValueAsSet(const TFormValue& value);

class TClassRegistry {
 public:
  // A registry that knows TComponent (with Tag, and the designer's Left and
  // Top of non-visual components).
  TClassRegistry();
  TClassRegistry(const TClassRegistry&) = delete;
  TClassRegistry& operator=(const TClassRegistry&) = delete;

  // The registry the application's forms use.
  static TClassRegistry& Global();

  // Registers (or replaces) a class. `parentName` may be empty; `factory`
  // may be empty for classes forms cannot create (a form's own class).
  void RegisterClass(const std::string& className, const std::string& parentName,
                     TComponentFactory factory);
  void RegisterProperty(std::string_view className, const std::string& propertyName,
                        TPropertySetter setter);

  bool IsRegistered(std::string_view className) const;
  // Whether `className` is `ancestorName` or derives from it.
  bool InheritsFrom(std::string_view className, std::string_view ancestorName) const;
  // A new component of that class owned by `owner`. Raises EClassNotFound
  // for a class that is not registered or has no factory.
  TComponent* CreateComponent(std::string_view className, TComponent* owner) const;
  // The setter of that property for that class or its nearest parent that
  // has it; null when none has it.
  TPropertySetter FindProperty(std::string_view className, std::string_view propertyName) const;

 private:
  struct TClassInfo {
    std::string name;
    std::string parent;
    TComponentFactory factory;
    std::map<std::string, TPropertySetter> properties;  // by lower-case name
  };
  const TClassInfo* Find(std::string_view className) const;

  mutable std::recursive_mutex mutex_;
  std::map<std::string, TClassInfo> classes_;  // by lower-case name
};

// Typed registration of one class.
template <typename T>
class TClassBuilder {
 public:
  // Registers T under `name` with `parent`; T gets a factory when it can be
  // made from an owner alone and `creatable` is true.
  TClassBuilder(TClassRegistry& registry, std::string name, std::string parent,
                bool creatable = true)
      : registry_(registry), name_(std::move(name)) {
    TComponentFactory factory;
    if constexpr (std::is_constructible_v<T, TComponent*>) {
      if (creatable) factory = [](TComponent* owner) -> TComponent* { return new T(owner); };
    }
    registry_.RegisterClass(name_, parent, std::move(factory));
  }

  TClassBuilder& Property(const std::string& name,
                          std::function<void(T&, const TFormValue&, TFormReader&)> setter) {
    // The form text names the class, but an inherited object or the root
    // may be of another class than the text says: such a target does not
    // have the property.
    registry_.RegisterProperty(
        name_, name,
        [name, setter = std::move(setter)](TComponent& target, const TFormValue& value,
                                           TFormReader& reader) {
          T* typed = dynamic_cast<T*>(&target);
          if (typed == nullptr) throw EPropertyError("Property " + name + " does not exist");
          setter(*typed, value, reader);
        });
    return *this;
  }
  // A property the designer stores and a running program does not use
  // (design-time positions and the like): read and dropped.
  TClassBuilder& Ignored(const std::string& name) {
    registry_.RegisterProperty(name_, name, [](TComponent&, const TFormValue&, TFormReader&) {});
    return *this;
  }
  template <typename C, typename V>
  TClassBuilder& Integer(const std::string& name, void (C::*set)(V)) {
    return Property(name, [set](T& t, const TFormValue& v, TFormReader&) {
      (t.*set)(static_cast<V>(ValueAsInteger(v, static_cast<int64_t>(std::numeric_limits<V>::min()),
                                             static_cast<int64_t>(std::numeric_limits<V>::max()))));
    });
  }
  template <typename C>
  TClassBuilder& Float(const std::string& name, void (C::*set)(double)) {
    return Property(name,
                    [set](T& t, const TFormValue& v, TFormReader&) { (t.*set)(ValueAsFloat(v)); });
  }
  template <typename C>
  TClassBuilder& Boolean(const std::string& name, void (C::*set)(bool)) {
    return Property(
        name, [set](T& t, const TFormValue& v, TFormReader&) { (t.*set)(ValueAsBoolean(v)); });
  }
  template <typename C>
  TClassBuilder& String(const std::string& name, void (C::*set)(const std::string&)) {
    return Property(
        name, [set](T& t, const TFormValue& v, TFormReader&) { (t.*set)(ValueAsString(v)); });
  }
  // An enumeration written as one of the given identifiers (ignoring case).
  template <typename C, typename E>
  TClassBuilder& Enum(const std::string& name, void (C::*set)(E),
                      std::vector<std::pair<std::string, E>> names) {
    return Property(name, [set, names = std::move(names)](T& t, const TFormValue& v,
                                                          TFormReader&) {
      const std::string& ident = ValueAsIdent(v);
      for (const auto& [text, value] : names) {
        if (SameName(text, ident)) {
          (t.*set)(value);
          return;
        }
      }
      throw EInvalidPropertyValue();
    });
  }
  // A reference to another component of the form, by name; set once the
  // whole form is read (so it may name a later component). `nil` sets null.
  template <typename Target, typename C>
  TClassBuilder& Reference(const std::string& name, void (C::*set)(Target*)) {
    return Property(name, [set](T& t, const TFormValue& v, TFormReader& reader) {
      const std::string& target = ValueAsIdent(v);
      if (SameName(target, "nil")) {
        (t.*set)(nullptr);
        return;
      }
      T* self = &t;
      reader.AddFixup(target, [self, set](TComponent* found) {
        auto* typed = dynamic_cast<Target*>(found);
        if (typed == nullptr) throw EInvalidPropertyValue();
        (self->*set)(typed);
      });
    });
  }
  // An event bound by name to a handler of the root's method table, of
  // exactly the type F; `nil` clears it.
  template <typename F, typename C, typename P>
  TClassBuilder& Event(const std::string& name, void (C::*set)(P)) {
    return Property(name, [set](T& t, const TFormValue& v, TFormReader& reader) {
      const std::string& method = ValueAsIdent(v);
      if (SameName(method, "nil")) {
        (t.*set)(F());
        return;
      }
      (t.*set)(reader.FindMethod<F>(method));
    });
  }
  // The same for an event kept in a public std::function member.
  template <typename C, typename F>
    requires std::is_member_object_pointer_v<F C::*>
  TClassBuilder& EventMember(const std::string& name, F C::*member) {
    return Property(name, [member](T& t, const TFormValue& v, TFormReader& reader) {
      const std::string& method = ValueAsIdent(v);
      t.*member = SameName(method, "nil") ? F() : reader.FindMethod<F>(method);
    });
  }

 private:
  TClassRegistry& registry_;
  std::string name_;
};

}  // namespace tessel
