// Values for the "?" placeholders of a statement, given on the command line
// as --param N=VALUE (N counts the placeholders of a statement from 1), in
// the definition-and-buffer form the statement object binds.
//
// VALUE is read as: 'text' in single quotes a string (a doubled quote
// inside stands for one), NULL (any case) a null, a whole number an
// integer, a decimal number (with "." or an exponent) a float, anything
// else a string as written.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"

namespace tessel::tool {

class TSqlParameters {
 public:
  // Raises TUsageError for a text without "=", a number that is not 1, 2,
  // ... or one given twice, and a gap in the numbers.
  static TSqlParameters FromOptions(const std::vector<std::string>& options);

  uint16_t Count() const { return static_cast<uint16_t>(definitions_.size()); }
  const TFieldDefinition* Definitions() const { return definitions_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }

 private:
  void Add(const std::string& value);

  std::vector<TFieldDefinition> definitions_;
  std::vector<uint8_t> buffer_;
  std::deque<std::string> blobs_;  // the bytes a long string's buffer entry points at
};

}  // namespace tessel::tool
