// The report engine's exception, raised for report project container errors.
#pragma once

#include <string>
#include <utility>

#include "platform/framework/exception.h"

namespace tessel {

class ELumoException : public Exception {
 public:
  explicit ELumoException(std::string message) : Exception(std::move(message)) {}
};

}  // namespace tessel
