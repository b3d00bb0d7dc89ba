// Form resources compiled into the program: each text form is kept by
// name (the form class's name in upper case, "TTESTFORM") and read onto a
// form when it is made.
//
// The build turns a text form file into a header (tessel_form_resource in
// cmake/tessel.cmake); including that header registers the resource before
// main runs.
//
// Threads: registration happens during static initialisation; lookups may
// come from any thread afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/framework/component.h"
#include "platform/framework/exception.h"

namespace tessel {

// No resource of that name ("Resource TFOO not found").
class EResNotFound : public Exception {
 public:
  explicit EResNotFound(std::string message) : Exception(std::move(message)) {}
};

// Registers (or replaces) a resource; the text must outlive the program
// (the compiled-in constant does).
void RegisterFormResource(const std::string& name, std::string_view text);
// The text of a resource, by name ignoring case.
std::optional<std::string_view> FindFormResource(std::string_view name);
// Reads the resource onto `root` (see form_reader.h); raises EResNotFound
// when it is missing.
void ReadFormResource(TComponent& root, std::string_view name);

struct TFormResourceRegistration {
  TFormResourceRegistration(const char* name, std::string_view text) {
    RegisterFormResource(name, text);
  }
};

}  // namespace tessel
