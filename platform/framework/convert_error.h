// The framework's conversion error: raised when a text does not read as a
// value of the type asked for (dates, times, numbers, Booleans, BCD), or a
// value has no text form.
#pragma once

#include <string>
#include <utility>

#include "platform/framework/exception.h"

namespace tessel {

class EConvertError : public Exception {
 public:
  explicit EConvertError(std::string message) : Exception(std::move(message)) {}
};

// Replaces the first "%s" of `pattern` by `text` ("'%s' is not a valid date").
inline std::string FormatConvertMessage(const std::string& pattern, const std::string& text) {
  std::string message = pattern;
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
  return message;
}

}  // namespace tessel
