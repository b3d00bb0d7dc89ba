// The generic property format of the report project container, written by
// TLumoWriter and read by TLumoReader (the project's own properties and the
// content of every item block).
//
// An object is the byte 8, its properties, then an empty string. A property
// is its name (string) and a tagged value:
//   0 identifier or reference (string)     6 string
//   1 integer 0..268435455 (count)         7 set: member names, then ""
//   2 integer -268435455..-1 (count of     8 nested object: properties, then ""
//     its magnitude)                       9 list of references: names, then ""
//   3 any other 32-bit integer (4 bytes)  10 list of objects: per object its
//   4 character (1 byte)                     class name and properties (as 8),
//   5 floating value (10-byte extended)      then ""
// A custom property (one a class defines for itself) is its name, a count
// and the bytes the framework's writer produced for it; the reader is told
// which names are custom. Strings and counts are TStreamHelper's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reportlink/stream_helper.h"

namespace tessel {

enum TLumoTag : uint8_t {
  ltIdent = 0,
  ltCount = 1,
  ltNegativeCount = 2,
  ltInteger = 3,
  ltChar = 4,
  ltFloat = 5,
  ltString = 6,
  ltSet = 7,
  ltObject = 8,
  ltReferences = 9,
  ltObjects = 10,
  ltCustom = 255,  // not a tag: a custom property's bytes
};

struct TLumoProperty;
using TLumoProperties = std::vector<TLumoProperty>;

struct TLumoObjectEntry {
  std::string ClassName;
  TLumoProperties Properties;
  bool operator==(const TLumoObjectEntry&) const;
};

struct TLumoValue {
  TLumoTag Tag = ltString;
  int32_t Int = 0;                 // integers (tags 1-3) and characters (4)
  double Float = 0;                // tag 5
  std::string Text;                // identifiers, strings, custom bytes
  std::vector<std::string> Names;  // set members, references
  TLumoProperties Properties;      // nested object
  std::vector<TLumoObjectEntry> Objects;

  static TLumoValue Integer(int32_t value);  // picks tag 1, 2 or 3
  static TLumoValue Ident(std::string name);
  static TLumoValue String(std::string text);
  static TLumoValue Char(uint8_t c);
  static TLumoValue Real(double value);
  static TLumoValue Set(std::vector<std::string> members);
  static TLumoValue Object(TLumoProperties properties);
  static TLumoValue References(std::vector<std::string> names);
  static TLumoValue ObjectList(std::vector<TLumoObjectEntry> objects);
  static TLumoValue Custom(std::string bytes);
  bool operator==(const TLumoValue&) const;
};

struct TLumoProperty {
  std::string Name;
  TLumoValue Value;
  bool operator==(const TLumoProperty&) const;
};

// The property named `name` (ignoring case) in `properties`, or null.
const TLumoProperty* FindProperty(const TLumoProperties& properties, const std::string& name);

class TLumoWriter {
 public:
  explicit TLumoWriter(TStreamHelper& helper) : helper_(helper) {}
  // The byte 8, the properties, an empty string.
  void WriteObject(const TLumoProperties& properties);
  // The properties and the closing empty string.
  void WriteProperties(const TLumoProperties& properties);
  // One property; a value of no known tag raises ELumoException "Attempt to
  // write invalid class type.".
  void WriteProperty(const TLumoProperty& property);

 private:
  void WriteValue(const TLumoValue& value);
  TStreamHelper& helper_;
};

class TLumoReader {
 public:
  using TCustomTest = std::function<bool(const std::string& name)>;
  explicit TLumoReader(TStreamHelper& helper, TCustomTest is_custom = {})
      : helper_(helper), is_custom_(std::move(is_custom)) {}
  // Expects the byte 8 ("Invalid property format" otherwise).
  TLumoProperties ReadObject();
  TLumoProperties ReadProperties();

 private:
  TLumoValue ReadValue(int depth);
  TLumoProperties ReadPropertiesAt(int depth);
  std::vector<std::string> ReadNames();
  TStreamHelper& helper_;
  TCustomTest is_custom_;
};

}  // namespace tessel
