// Parameters of a query: named, typed values that a statement's text refers
// to. A parameter without a value is unbound.
#pragma once

#include <string>
#include <vector>

#include "platform/framework/field_defs.h"
#include "platform/framework/variant.h"

namespace tessel {

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;

  const TVariant& Value() const { return value_; }
  // Stores the value; an unknown type takes one from the value.
  void SetValue(const TVariant& value);
  // Takes a value (and its type) from elsewhere, leaving the parameter
  // marked not bound (values copied from a master dataset).
  void TakeValue(const TVariant& value, TFieldType type) {
    value_ = value;
    DataType = type;
  }
  bool IsNull() const { return value_.IsNull(); }
  bool Bound() const { return bound_; }
  void Clear() {
    value_ = {};
    bound_ = false;
  }

 private:
  TVariant value_;
  bool bound_ = false;
};

class TParams {
 public:
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
  const TParam& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
  void Clear() { items_.clear(); }
  // Ignoring case; null when absent.
  TParam* FindParam(const std::string& name);
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(const std::string& name);
  // Copies the values of the parameters of `other` with the same names.
  void AssignValues(const TParams& other);
  // Finds the ":name" parameters of an SQL text, skipping quoted texts ("::"
  // is a literal colon), and returns the text with a "?" in place of each.
  // With `create` the list is cleared and gets each name once, in order of
  // first appearance. `markers`, when given, receives the name of every
  // marker in order (a name used twice appears twice).
  std::string ParseSQL(const std::string& sql, bool create = true,
                       std::vector<std::string>* markers = nullptr);

 private:
  std::vector<TParam> items_;
};

}  // namespace tessel
