/*
 * Turns named markers in a statement's text into "?" and carries values between parameter lists by
 * name. ParseSQL can build the list, values arrive through SetValue or AssignValues, and a type
 * that is still unknown is taken from the value. Lookups run front to back, so the first of
 * several equal names wins.
 */
#include "platform/framework/params.h"

#include <cctype>

#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

void TParam::SetValue(const TVariant& value) {
  value_ = value;
  bound_ = true;
  if (DataType != ftUnknown) return;
  switch (value.Type()) {
    case varBoolean: DataType = ftBoolean; break;
    case varInteger: DataType = ftInteger; break;
    case varFloat: DataType = ftFloat; break;
    case varDateTime: DataType = ftDateTime; break;
    case varString: DataType = ftString; break;
    // Any other kind of value leaves the type unknown, though the parameter is already bound.
    default: break;
  }
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  TParam param;
  param.Name = name;
  param.DataType = type;
  param.ParamType = paramType;
  items_.push_back(param);
  // The reference, like a pointer from FindParam, lasts only until the list grows or is cleared.
  return items_.back();
}

TParam* TParams::FindParam(const std::string& name) {
  for (auto& param : items_)
    if (SameText(param.Name, name)) return &param;
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt(SParameterNotFound, name);
  return *param;
}

void TParams::AssignValues(const TParams& other) {
  for (const auto& source : other.items_) {
    TParam* param = FindParam(source.Name);
    if (param == nullptr) continue;
    if (source.Bound()) param->SetValue(source.Value()); else param->Clear();
    // SetValue may have chosen a type already; the source's type fills in only when none was
    // found, as after Clear.
    if (param->DataType == ftUnknown) param->DataType = source.DataType;
  }
}

std::string TParams::ParseSQL(const std::string& sql, bool create,
                              std::vector<std::string>* markers) {
  if (create) Clear();
  if (markers != nullptr) markers->clear();
  std::string text;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      // A doubled quote closes and at once reopens the quoted text, so 'it''s :x' passes through
      // unchanged.
      if (c == quote) quote = 0;
      text += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      text += c;
      continue;
    }
    if (c != ':') {
      text += c;
      continue;
    }
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      text += ':';
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < sql.size() &&
           (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
      ++end;
    if (end == i + 1) {
      text += c;
      continue;
    }
    const std::string name = sql.substr(i + 1, end - i - 1);
    if (create && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
    if (markers != nullptr) markers->push_back(name);
    text += '?';
    // The loop's ++i then steps past the name: in "a=:id" i goes from 2 to 4, then to 5.
    i = end - 1;
  }
  return text;
}

}  // namespace tessel
