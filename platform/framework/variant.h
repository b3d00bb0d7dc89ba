// The framework's variant: the value type of field values, key values,
// parameters and lookup results. Null, a Boolean, a 64-bit integer, a
// double, a date-time, a string, or an array of variants.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/framework/date_time.h"

namespace tessel {

enum TVarType { varNull, varBoolean, varInteger, varFloat, varDateTime, varString, varArray };

class TVariant {
 public:
  TVariant() = default;
  TVariant(bool v) : value_(v) {}
  TVariant(int v) : value_(int64_t{v}) {}
  TVariant(int64_t v) : value_(v) {}
  TVariant(double v) : value_(v) {}
  TVariant(const char* v) : value_(std::string(v)) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(std::vector<TVariant> v) : value_(std::move(v)) {}
  static TVariant DateTime(TDateTime v) {
    TVariant r;
    r.value_ = TDateTimeBox{v};
    return r;
  }

  TVarType Type() const { return static_cast<TVarType>(value_.index()); }
  bool IsNull() const { return Type() == varNull; }
  bool IsArray() const { return Type() == varArray; }

  // Conversions; a null converts to false, 0 or "". A string that does not
  // read as the asked type raises EConvertError.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  // Numbers with "." as decimal separator, Booleans "True"/"False", dates in
  // the framework's default format.
  std::string AsString() const;
  const std::vector<TVariant>& AsArray() const;

  bool operator==(const TVariant& other) const;

 private:
  struct TDateTimeBox {
    TDateTime value;
    bool operator==(const TDateTimeBox&) const = default;
  };
  std::variant<std::monostate, bool, int64_t, double, TDateTimeBox, std::string,
               std::vector<TVariant>>
      value_;
};

inline TVariant Null() { return TVariant(); }

}  // namespace tessel
