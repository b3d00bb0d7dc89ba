// A form's handlers by name, so that event properties read from a form
// resource ("OnClick = Button1Click") can be bound to them. Each handler is
// kept with its own function type (TNotifyEvent, or a component's event
// type); finding it under another type finds nothing.
//
// Threads: filled while the form is made, read while its resource is read.
#pragma once

#include <any>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/framework/component.h"

namespace tessel {

class TMethodTable {
 public:
  template <typename F>
  void Add(const std::string& name, F method) {
    methods_[Key(name)] = std::any(std::move(method));
  }
  bool Contains(std::string_view name) const { return methods_.count(Key(name)) != 0; }
  // The handler of that name and type; null when there is none of that
  // name, or it has another type.
  template <typename F>
  const F* Find(std::string_view name) const {
    const auto it = methods_.find(Key(name));
    return it == methods_.end() ? nullptr : std::any_cast<F>(&it->second);
  }

 private:
  static std::string Key(std::string_view name) { return LowerCaseName(name); }
  std::map<std::string, std::any> methods_;
};

}  // namespace tessel
