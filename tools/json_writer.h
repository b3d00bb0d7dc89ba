// A small writer of JSON text: objects, arrays, strings with escapes,
// numbers and Booleans, written in order with the commas placed for you.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::tool {

class TJsonWriter {
 public:
  explicit TJsonWriter(std::ostream& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member of the current object.
  void Key(std::string_view key);
  void String(std::string_view value);
  void Number(int64_t value);
  void Bool(bool value);

  // Shorthands for a member.
  void Member(std::string_view key, std::string_view value) { Key(key), String(value); }
  void Member(std::string_view key, const char* value) { Key(key), String(value); }
  void Member(std::string_view key, int64_t value) { Key(key), Number(value); }
  void MemberBool(std::string_view key, bool value) { Key(key), Bool(value); }

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();

  std::ostream& out_;
  std::vector<bool> first_;  // per open level: no member written yet
  bool afterKey_ = false;
};

// The JSON form of a string: quoted, with control characters, quotes and
// backslashes escaped; bytes of 0x80 and above are read as Latin-1.
std::string JsonQuote(std::string_view text);

}  // namespace tessel::tool
