// The framework's base exception: an exception that carries its message text.
// Everything the engine, the components and the report link throw derives
// from it.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tessel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace tessel
