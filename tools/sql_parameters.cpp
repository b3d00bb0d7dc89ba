/*
 * Turns command-line texts into typed parameter values packed in one byte buffer, with a
 * definition that says where each one lies. FromOptions checks and orders the N=VALUE options,
 * then calls Add once per value. Add picks a type from the look of the text and appends the
 * value's bytes and its definition together, so the order of the calls is the order of the
 * placeholders.
 */
#include "tools/sql_parameters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "engine/common/codec.h"
#include "tools/command_line.h"

namespace tessel::tool {
namespace {

// Takes one leading sign and needs at least one digit after it, so "-" alone fails.
bool IsWholeNumber(const std::string& text) {
  const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

bool IsDecimalNumber(const std::string& text, double& value) {
  // Without a point or an exponent the text is no decimal, and the character check keeps out the
  // words and hexadecimal forms that strtod would read as well.
  if (text.empty() || text.find_first_of(".eE") == std::string::npos) return false;
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The whole text must be used, so "1.2.3" fails, and a value out of a double's range fails
  // through errno.
  return end == text.c_str() + text.size() && errno == 0;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

TSqlParameters TSqlParameters::FromOptions(const std::vector<std::string>& options) {
  // The map sorts by number, so the options may come in any order: 2=b and 1=a are added as a,
  // then b.
  std::map<size_t, std::string> values;
  for (const std::string& option : options) {
    const size_t equals = option.find('=');
    const std::string number = option.substr(0, equals);
    // The order of the tests matters: stoul is reached only with one to five digits, so it can
    // neither fail to parse nor overflow.
    if (equals == std::string::npos || !IsWholeNumber(number) || number[0] == '-' ||
        number[0] == '+' || number.size() > 5 || std::stoul(number) == 0) {
      throw TUsageError{"--param takes N=VALUE, N the number of a ? in the statement (from 1), not '" +
                        option + "'"};
    }
    const size_t n = std::stoul(number);
    // The key is the parsed number, so "1" and "01" count as the same parameter.
    if (!values.emplace(n, option.substr(equals + 1)).second) {
      throw TUsageError{"--param " + number + " is given twice"};
    }
  }
  TSqlParameters parameters;
  size_t expected = 1;
  for (const auto& [n, value] : values) {
    // In sorted order the first mismatch is the gap: with 1 and 3 given, 3 meets an expected 2,
    // and 2 is reported.
    if (n != expected) throw TUsageError{"--param " + std::to_string(expected) + " is missing"};
    parameters.Add(value);
    ++expected;
  }
  return parameters;
}

void TSqlParameters::Add(const std::string& text) {
  TFieldDefinition definition{};
  definition.FieldNumber = static_cast<uint16_t>(definitions_.size() + 1);
  std::vector<uint8_t> value;
  bool isNull = false;
  double decimal = 0;
  std::string string = text;
  // Stays true unless a branch below settles on another type, so text that only resembles a number
  // is bound as written.
  bool isString = true;
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    string.clear();
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      string += text[i];
      // Skips the second quote of a pair, so 'it''s' gives it's.
      if (text[i] == '\'' && text[i + 1] == '\'' && i + 2 < text.size()) ++i;
    }
  } else if (UpperAscii(text) == "NULL") {
    isNull = true;
    isString = false;
    definition.DataType = dtString;
    definition.Size = definition.PhysicalSize = 1;
    // A null still takes up a one-byte string value; the flag byte before it marks it as null.
    value.assign(1, 0);
  } else if (IsWholeNumber(text)) {
    errno = 0;
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    // A whole number beyond 64 bits sets errno and stays a string, digits unchanged. Otherwise
    // 2147483647 is stored in 4 bytes and 2147483648 in 8.
    if (errno == 0) {
      isString = false;
      if (number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max()) {
        definition.DataType = dtInteger;
        value.resize(4);
        StoreLe32(value.data(), static_cast<uint32_t>(number));
      } else {
        definition.DataType = dtLargeInt;
        value.resize(8);
        StoreLe64(value.data(), static_cast<uint64_t>(number));
      }
    }
  } else if (IsDecimalNumber(text, decimal)) {
    isString = false;
    definition.DataType = dtFloat;
    value.resize(8);
    std::memcpy(value.data(), &decimal, sizeof decimal);
  }
  if (isString) {
    if (string.size() < MAX_DECLARED_SIZE) {
      definition.DataType = dtString;
      value.assign(string.begin(), string.end());
      value.push_back(0);
    } else {
      // Longer than a string column holds: a memo, its bytes referred to.
      definition.DataType = dtBlob;
      definition.SubType = stMemo;
      // The entry holds a 4-byte length and the address of these bytes. A deque leaves its
      // elements in place when it grows at the end, so addresses stored earlier stay valid; a
      // vector could move the strings.
      blobs_.push_back(string);
      const std::string& bytes = blobs_.back();
      const char* address = bytes.data();
      value.resize(4 + sizeof address);
      StoreLe32(value.data(), static_cast<uint32_t>(bytes.size()));
      std::memcpy(value.data() + 4, &address, sizeof address);
    }
  }
  if (definition.DataType != dtBlob) {
    definition.Size = definition.DataType == dtString ? static_cast<uint8_t>(value.size()) : 0;
    definition.PhysicalSize = static_cast<uint8_t>(value.size());
  }
  // The offset points at the flag byte, 1 for a value and 0 for null, with the value right after
  // it. For 5 and then 'ab', the first entry takes bytes 0 to 4 and the second starts at 5 with
  // its flag, two letters and a closing zero.
  definition.Offset = static_cast<uint16_t>(buffer_.size());
  buffer_.push_back(isNull ? 0 : 1);
  buffer_.insert(buffer_.end(), value.begin(), value.end());
  definitions_.push_back(definition);
}

}  // namespace tessel::tool
