/*
 * Converts a variant's stored value to the type a caller asks for, and compares variants. The
 * conversions go by Type(), which is the index of the alternative held, so TVarType and the
 * std::variant list must keep the same order. Text is trimmed before it is parsed, and an array
 * fits no scalar type, so asking for one ends in EConvertError.
 */
#include "platform/framework/variant.h"

#include <cmath>
#include <stdexcept>

#include "platform/framework/convert_error.h"
#include "platform/framework/number_text.h"
#include "platform/framework/string_utils.h"

namespace tessel {

bool TVariant::AsBoolean() const {
  switch (Type()) {
    case varNull: return false;
    case varBoolean: return std::get<bool>(value_);
    case varInteger: return std::get<int64_t>(value_) != 0;
    case varFloat: return std::get<double>(value_) != 0;
    case varDateTime: return std::get<TDateTimeBox>(value_).value != 0;
    // Only the two words count: the text "1" raises, although the integer 1 converts to true.
    case varString: {
      const std::string t = Trim(std::get<std::string>(value_));
      if (SameText(t, "True")) return true;
      if (SameText(t, "False")) return false;
      throw EConvertError(FormatConvertMessage("'%s' is not a valid boolean value", t));
    }
    case varArray: break;
  }
  throw EConvertError("Invalid variant type conversion");
}

int64_t TVariant::AsInteger() const {
  switch (Type()) {
    case varNull: return 0;
    case varBoolean: return std::get<bool>(value_) ? 1 : 0;
    case varInteger: return std::get<int64_t>(value_);
    // Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3. The
    // date-time below is cast instead, which drops the fraction.
    case varFloat: return static_cast<int64_t>(std::llround(std::get<double>(value_)));
    case varDateTime: return static_cast<int64_t>(std::get<TDateTimeBox>(value_).value);
    case varString: {
      const std::string t = Trim(std::get<std::string>(value_));
      try {
        size_t used = 0;
        const long long v = std::stoll(t, &used, 10);
        // stoll stops at the first character it cannot read: "12abc" gives 12 with used at 2 of 5,
        // so it is refused. Empty or out-of-range text makes stoll throw, and the catch leads to
        // the same EConvertError.
        if (used == t.size()) return v;
      } catch (const std::exception&) {
      }
      throw EConvertError(FormatConvertMessage("'%s' is not a valid integer value", t));
    }
    case varArray: break;
  }
  throw EConvertError("Invalid variant type conversion");
}

double TVariant::AsFloat() const {
  switch (Type()) {
    case varNull: return 0;
    case varBoolean: return std::get<bool>(value_) ? 1 : 0;
    case varInteger: return static_cast<double>(std::get<int64_t>(value_));
    case varFloat: return std::get<double>(value_);
    case varDateTime: return std::get<TDateTimeBox>(value_).value;
    case varString: return StrToFloat(Trim(std::get<std::string>(value_)));
    case varArray: break;
  }
  throw EConvertError("Invalid variant type conversion");
}

TDateTime TVariant::AsDateTime() const {
  if (Type() == varString) return StrToDateTime(Trim(std::get<std::string>(value_)));
  // The other types go through AsFloat, so null gives 0 and an array raises.
  return AsFloat();
}

std::string TVariant::AsString() const {
  switch (Type()) {
    case varNull: return {};
    case varBoolean: return std::get<bool>(value_) ? "True" : "False";
    case varInteger: return std::to_string(std::get<int64_t>(value_));
    case varFloat: return FloatToStr(std::get<double>(value_));
    case varDateTime: return DateTimeToStr(std::get<TDateTimeBox>(value_).value);
    case varString: return std::get<std::string>(value_);
    case varArray: break;
  }
  throw EConvertError("Invalid variant type conversion");
}

// Null does not read as an empty array but raises. The reference points into this variant.
const std::vector<TVariant>& TVariant::AsArray() const {
  if (Type() != varArray) throw EConvertError("Invalid variant type conversion");
  return std::get<std::vector<TVariant>>(value_);
}

// std::variant compares the held type first, so integer 1 and float 1.0 differ, while two nulls
// are equal.
bool TVariant::operator==(const TVariant& other) const { return value_ == other.value_; }

}  // namespace tessel
