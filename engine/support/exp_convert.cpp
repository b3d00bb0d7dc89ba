// Node values and the conversions between data types: CAST, the branches
// of IF, IFNULL and COALESCE, SQL assignments, and the folding of filter
// constants.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/field_definition.h"
#include "engine/support/expression.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/convert_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

// Reads and writes the typed value held in an expression node and converts such values between
// data types. The getters and setters go through small load and store helpers that copy raw bytes,
// with TCurrency as the middle form for decimals. EvaluateExpression assigns one node to another:
// it copies the source into a fixed buffer, lets ConvertExpression rewrite that buffer, then moves
// the result into the target, while blobs bypass the buffer. A failed assignment leaves the target
// null instead of raising. ConvertConstant is stricter and accepts only conversions that keep the
// constant's meaning; VerifyExpression merely tests literal texts.
static_assert(std::endian::native == std::endian::little,
              "node values are kept in the host's byte order, which must be little-endian");

namespace {

// Copies the bytes instead of casting the pointer, because a value buffer is a plain byte array
// that need not be aligned for T.
template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// The division rounds down, so any whole number within plus or minus this bound can be multiplied
// by SCALE without overflowing 64 bits.
constexpr int64_t CURRENCY_MAX_WHOLE = std::numeric_limits<int64_t>::max() / TCurrency::SCALE;

bool IntegerToCurrency(int64_t value, TCurrency& c) {
  if (value > CURRENCY_MAX_WHOLE || value < -CURRENCY_MAX_WHOLE) return false;
  c.Scaled = value * TCurrency::SCALE;
  return true;
}

// Truncation toward zero of a finite double inside the 64-bit range.
bool FloatToInteger(double value, int64_t& result) {
  if (!std::isfinite(value)) return false;
  const double t = std::trunc(value);
  // The bounds are -2^63, which is allowed, and 2^63, which is not. The largest int64_t has no
  // exact double, hence the >= against the next power of two. Casting a value outside this range
  // would be undefined.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  result = static_cast<int64_t>(t);
  return true;
}

// Optional blanks, an optional sign, decimal digits, optional blanks.
bool ParseIntegerText(const std::string& text, int64_t& value) {
  const std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Refuses empty or blank text and a sign with no digits after it.
  if (i == t.size()) return false;
  uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    const auto digit = static_cast<uint64_t>(t[i] - '0');
    // Keeps the multiplication below from wrapping. The limit is 922337203685477580; at exactly
    // that value one more digit gives at most 9223372036854775809, which the check after the
    // addition catches.
    if (magnitude > (uint64_t{1} << 63) / 10) return false;
    magnitude = magnitude * 10 + digit;
    if (magnitude > (uint64_t{1} << 63)) return false;
  }
  // A magnitude of 2^63 is valid only with a minus sign: -9223372036854775808 parses, the same
  // digits without the sign do not.
  if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  // Negating in unsigned arithmetic avoids signed overflow for 2^63, whose negation has the same
  // bits and becomes the lowest int64_t.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Separate from StoreInteger, which does not check. Text and constant conversions call this first
// and refuse a number that is out of range.
bool IntegerFits(uint8_t dataType, int64_t value) {
  switch (dataType) {
    case dtSmallInt: return value >= -32768 && value <= 32767;
    case dtWord: return value >= 0 && value <= 65535;
    case dtInteger:
      return value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max();
    case dtLargeInt: return true;
    default: return false;
  }
}

// Narrows without a range check, keeping the low bits: 70000 stored as dtSmallInt becomes 4464. An
// unlisted type leaves the bytes untouched.
void StoreInteger(uint8_t* p, uint8_t dataType, int64_t value) {
  switch (dataType) {
    case dtSmallInt: Store(p, static_cast<int16_t>(value)); break;
    case dtWord: Store(p, static_cast<uint16_t>(value)); break;
    case dtInteger: Store(p, static_cast<int32_t>(value)); break;
    case dtLargeInt: Store(p, value); break;
    // A Boolean takes 16 bits and is normalised here, so that any nonzero number is stored as 1.
    case dtBoolean: Store(p, static_cast<uint16_t>(value != 0)); break;
    default: break;
  }
}

int64_t LoadInteger(const uint8_t* p, uint8_t dataType) {
  switch (dataType) {
    case dtSmallInt: return Load<int16_t>(p);
    case dtWord: return Load<uint16_t>(p);
    case dtInteger: return Load<int32_t>(p);
    case dtLargeInt: return Load<int64_t>(p);
    case dtBoolean: return Load<uint16_t>(p) != 0 ? 1 : 0;
    default: return 0;
  }
}

// Requests no more than four decimals even when the target's scale is larger. The destination is
// written only after the conversion succeeded.
bool StoreBcd(uint8_t* p, TCurrency c, uint8_t scale) {
  TBcd bcd{};
  if (!CurrToBCD(c, bcd, 32, std::min<int>(scale, 4))) return false;
  std::memcpy(p, &bcd, sizeof bcd);
  return true;
}

// Fails when the decimal cannot be expressed as a currency; several callers then fall back on the
// BCD itself.
bool LoadBcd(const uint8_t* p, TCurrency& c) {
  TBcd bcd;
  std::memcpy(&bcd, p, sizeof bcd);
  return BCDToCurr(bcd, c);
}

// Runs a text conversion of the framework, which raises on bad input.
template <typename F>
bool Guard(F f) {
  // Turns a raised conversion error into false. When the parse inside f raises, the store around
  // it has not run, so the output keeps its former bytes.
  try {
    f();
    return true;
  } catch (const EConvertError&) {
    return false;
  } catch (const Exception&) {
    return false;
  }
}

// Characters of a text in a value buffer, at most 250.
size_t TextLength(const uint8_t* buffer, int32_t size) {
  // A size of zero or less means that no size is known, so the search covers the buffer except its
  // last byte. The text ends at the first zero byte or at the limit, whichever comes first.
  const size_t limit = size > 0 ? std::min<size_t>(static_cast<size_t>(size), VALUE_BUFFER_SIZE - 1)
                                : VALUE_BUFFER_SIZE - 1;
  return ::strnlen(reinterpret_cast<const char*>(buffer), limit);
}

// The value of a non-text source as text in the fixed forms.
bool ValueToText(uint8_t type, const uint8_t* in, int32_t size, std::string& text) {
  switch (type) {
    case dtString:
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      // Raw types are read like text here and stop at the first zero byte: the bytes 41 00 42 give
      // "A".
      text.assign(reinterpret_cast<const char*>(in), TextLength(in, size));
      return true;
    case dtDate:
      return Guard([&] { text = AnsiDateToStr(DayNumberToDateTime(Load<int32_t>(in))); });
    case dtTime:
      return Guard([&] { text = AnsiTimeToStr(true, TimeMSecsToDateTime(Load<int32_t>(in))); });
    case dtTimeStamp:
      return Guard([&] { text = AnsiDateTimeToStr(true, MSecsToDateTime(Load<double>(in))); });
    case dtBoolean:
      text = AnsiBooleanToStr(Load<uint16_t>(in) != 0);
      return true;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      text = std::to_string(LoadInteger(in, type));
      return true;
    case dtFloat:
      return Guard([&] { text = AnsiFloatToStr(Load<double>(in)); });
    case dtBCD: {
      TCurrency c;
      if (!LoadBcd(in, c)) return false;
      return Guard([&] { text = CurrToStr(c); });
    }
    default:
      return false;
  }
}

// The conversion proper: `in` holds the source value, `out` (zeroed)
// receives the target value.
bool Convert(uint8_t st, int32_t sourceSize, uint8_t sourceScale, const uint8_t* in,
             uint8_t targetScale, int32_t targetSize, uint8_t tt, uint8_t* out) {
  const bool rawSource = st == dtBytes || st == dtVarBytes || st == dtBlob;
  const auto copyRaw = [&](int32_t bytes) {
    std::memcpy(out, in, static_cast<size_t>(std::clamp<int32_t>(bytes, 0, VALUE_BUFFER_SIZE)));
  };
  // Raw bytes and texts into raw bytes: the bytes, cut to the target size.
  if (tt == dtBytes || tt == dtVarBytes || tt == dtBlob) {
    // A text contributes its characters without the terminator, other types their stored bytes
    // with no conversion. The dtInteger 258 therefore becomes 02 01 00 00, given a target of at
    // least four bytes.
    int32_t bytes = st == dtString ? static_cast<int32_t>(TextLength(in, sourceSize))
                                   : (sourceSize > 0 ? sourceSize : GetDataTypeValueSize(st));
    if (targetSize > 0) bytes = std::min(bytes, targetSize);
    copyRaw(bytes);
    return true;
  }
  if (tt == dtString) {
    std::string text;
    if (!ValueToText(st, in, sourceSize, text)) return false;
    // Leaves one byte for the terminator, which is already there because `out` starts zeroed. A
    // target size of 10 holds 9 characters; longer text is cut without an error.
    const size_t room = targetSize > 1 ? std::min<size_t>(static_cast<size_t>(targetSize) - 1,
                                                          VALUE_BUFFER_SIZE - 1)
                                       : VALUE_BUFFER_SIZE - 1;
    std::memcpy(out, text.data(), std::min(text.size(), room));
    return true;
  }
  // Raw bytes into a fixed-size type: the target's bytes reinterpreted.
  if (rawSource) {
    // Copies the full width of the target even if the source is shorter, so the bytes after the
    // source must be zero, as they are in the buffer EvaluateExpression prepares.
    copyRaw(GetDataTypeValueSize(tt));
    // Arbitrary bytes can hold any 16-bit pattern, so the Boolean is brought back to 0 or 1.
    if (tt == dtBoolean) Store(out, static_cast<uint16_t>(Load<uint16_t>(out) != 0));
    if (tt == dtBCD) {
      TBcd bcd;
      std::memcpy(&bcd, out, sizeof bcd);
      // Not every byte pattern is a decimal, so a malformed one is refused before it can reach
      // arithmetic.
      if (!IsValidBcd(bcd)) return false;
    }
    return true;
  }
  if (st == dtString) {
    const std::string text(reinterpret_cast<const char*>(in), TextLength(in, sourceSize));
    switch (tt) {
      case dtDate:
      case dtTime:
      case dtTimeStamp:
        // The date conversion works in place: it finds the text in `out` and replaces it there
        // with the binary value. TextLength keeps the text short enough for a terminating zero to
        // remain.
        std::memcpy(out, text.data(), text.size());
        return ConvertStringToDateTime(out, static_cast<TDataType>(tt));
      case dtBoolean:
        return Guard([&] { Store(out, static_cast<uint16_t>(StrToAnsiBoolean(text))); });
      case dtFloat:
        return Guard([&] { Store(out, StrToAnsiFloat(text)); });
      case dtBCD: {
        TCurrency c;
        if (!TryStrToCurr(text, c)) return false;
        return StoreBcd(out, c, targetScale);
      }
      default: {
        int64_t value = 0;
        // Text outside the target's range fails here, whereas a numeric source is narrowed by
        // StoreInteger.
        if (!IsIntegerDataType(tt) || !ParseIntegerText(text, value) || !IntegerFits(tt, value)) {
          return false;
        }
        StoreInteger(out, tt, value);
        return true;
      }
    }
  }
  if (st == tt) {
    // A change of scale goes through currency. A decimal that does not fit in a currency falls
    // through to the plain copy and keeps its own scale.
    if (tt == dtBCD && sourceScale != targetScale) {
      TCurrency c;
      if (LoadBcd(in, c)) return StoreBcd(out, c, targetScale);
    }
    copyRaw(GetDataTypeValueSize(tt));
    return true;
  }
  switch (st) {
    case dtDate: {
      const int32_t day = Load<int32_t>(in);
      if (tt != dtTimeStamp) return false;
      // A date becomes midnight of its day.
      Store(out, ComposeTimeStamp(day, 0));
      return true;
    }
    case dtTime: {
      const int32_t msec = Load<int32_t>(in);
      if (tt != dtTimeStamp) return false;
      // A time has no day of its own, so DATE_DELTA supplies it.
      Store(out, ComposeTimeStamp(DATE_DELTA, msec));
      return true;
    }
    case dtTimeStamp: {
      int64_t day = 0;
      int32_t msec = 0;
      // Both parts are computed and one is kept: a date target drops the time of day, a time
      // target drops the day.
      SplitTimeStamp(Load<double>(in), day, msec);
      if (tt == dtDate) {
        Store(out, static_cast<int32_t>(day));
        return true;
      }
      if (tt == dtTime) {
        Store(out, msec);
        return true;
      }
      return false;
    }
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      const int64_t value = LoadInteger(in, st);
      if (IsIntegerDataType(tt) || tt == dtBoolean) {
        StoreInteger(out, tt, value);
        return true;
      }
      // Booleans are excluded here, so casting one to dtFloat fails, although casting one to dtBCD
      // gives 0 or 1.
      if (tt == dtFloat && st != dtBoolean) {
        Store(out, static_cast<double>(value));
        return true;
      }
      if (tt == dtBCD) {
        TCurrency c;
        return IntegerToCurrency(value, c) && StoreBcd(out, c, targetScale);
      }
      return false;
    }
    case dtFloat: {
      const double value = Load<double>(in);
      if (IsIntegerDataType(tt)) {
        int64_t whole = 0;
        // Fractions are cut toward zero, so -2.9 gives -2. Infinities, NaN and numbers beyond 64
        // bits fail.
        if (!FloatToInteger(value, whole)) return false;
        StoreInteger(out, tt, whole);
        return true;
      }
      if (tt == dtBCD) {
        TCurrency c;
        return TryFloatToCurr(value, c) && StoreBcd(out, c, targetScale);
      }
      return false;
    }
    case dtBCD: {
      TCurrency c;
      if (!LoadBcd(in, c)) return false;
      if (IsIntegerDataType(tt) || tt == dtBoolean) {
        // The Boolean test looks at the scaled number before the division, so 0.5 is true, while
        // an integer target truncates it to 0.
        StoreInteger(out, tt, tt == dtBoolean ? (c.Scaled != 0 ? 1 : 0) : c.Scaled / TCurrency::SCALE);
        return true;
      }
      if (tt == dtFloat) {
        Store(out, CurrToFloat(c));
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

// ---- Node values ---------------------------------------------------------

int64_t GetExpInteger(const TExpToken& node) {
  return LoadInteger(node.ValueData(), node.DataType);
}

// A timestamp is returned as its stored double, and a decimal that does not fit in a currency
// reads as 0. Integers beyond 2^53 may lose their last digits.
double GetExpFloat(const TExpToken& node) {
  const uint8_t t = node.DataType;
  if (t == dtFloat || t == dtTimeStamp) return Load<double>(node.ValueData());
  if (t == dtBCD) {
    TCurrency c;
    return LoadBcd(node.ValueData(), c) ? CurrToFloat(c) : 0.0;
  }
  return static_cast<double>(LoadInteger(node.ValueData(), t));
}

// On false, `value` must not be used: the number did not fit in a currency or the type has no such
// conversion.
bool GetExpCurrency(const TExpToken& node, TCurrency& value) {
  const uint8_t t = node.DataType;
  if (t == dtBCD) return LoadBcd(node.ValueData(), value);
  if (t == dtFloat) return TryFloatToCurr(Load<double>(node.ValueData()), value);
  if (IsIntegerDataType(t)) return IntegerToCurrency(LoadInteger(node.ValueData(), t), value);
  return false;
}

std::string GetExpString(const TExpToken& node) {
  // Bounded by the node's own buffer instead of VALUE_BUFFER_SIZE, so strings longer than the
  // conversion buffer come back whole.
  const size_t limit = node.DataSize > 0
                           ? std::min(static_cast<size_t>(node.DataSize), node.Value.size())
                           : node.Value.size();
  const char* text = reinterpret_cast<const char*>(node.ValueData());
  return std::string(text, ::strnlen(text, limit));
}

// Clears the bytes along with the flag but keeps type, size and scale, so the node can be assigned
// again.
void SetExpNull(TExpToken& node) {
  node.IsNull = true;
  std::memset(node.ValueData(), 0, node.Value.size());
}

void SetExpInteger(TExpToken& node, int64_t value) {
  node.IsNull = false;
  switch (node.DataType) {
    case dtFloat:
      Store(node.ValueData(), static_cast<double>(value));
      return;
    case dtBCD: {
      TCurrency c;
      // The function returns nothing, so a number too large for the decimal shows up only as a
      // null node.
      if (!IntegerToCurrency(value, c) || !StoreBcd(node.ValueData(), c, node.Scale)) {
        SetExpNull(node);
      }
      return;
    }
    default:
      StoreInteger(node.ValueData(), node.DataType, value);
  }
}

void SetExpFloat(TExpToken& node, double value) {
  node.IsNull = false;
  if (node.DataType == dtFloat || node.DataType == dtTimeStamp) {
    Store(node.ValueData(), value);
    return;
  }
  if (node.DataType == dtBCD) {
    TCurrency c;
    if (!TryFloatToCurr(value, c) || !StoreBcd(node.ValueData(), c, node.Scale)) {
      SetExpNull(node);
    }
    return;
  }
  // The remaining types take the whole part, cut toward zero; a value that has none in 64 bits
  // makes the node null.
  int64_t whole = 0;
  if (!FloatToInteger(value, whole)) {
    SetExpNull(node);
    return;
  }
  StoreInteger(node.ValueData(), node.DataType, whole);
}

// Reports false only when the decimal cannot be stored. Integer targets drop the fraction and
// still return true.
bool SetExpCurrency(TExpToken& node, TCurrency value) {
  node.IsNull = false;
  if (node.DataType == dtBCD) {
    if (StoreBcd(node.ValueData(), value, node.Scale)) return true;
    SetExpNull(node);
    return false;
  }
  if (node.DataType == dtFloat) {
    Store(node.ValueData(), CurrToFloat(value));
    return true;
  }
  StoreInteger(node.ValueData(), node.DataType, value.Scaled / TCurrency::SCALE);
  return true;
}

void SetExpBoolean(TExpToken& node, bool value) {
  node.IsNull = false;
  Store(node.ValueData(), static_cast<uint16_t>(value ? 1 : 0));
}

void SetExpString(TExpToken& node, std::string_view text) {
  // Runs before the node is touched, so an error raised here leaves the old value intact. The
  // extra one counts the terminator.
  CheckStringResultSize(static_cast<int64_t>(text.size()) + 1, "a string operation");
  node.IsNull = false;
  const auto needed = static_cast<int32_t>(text.size() + 1);
  // The buffer and DataSize grow to fit but never shrink: "abc" in a node of size 10 keeps size
  // 10, and bytes 3 to 9 are zeroed below so that no older text shows through.
  node.ResizeValueBuffer(std::max(node.DataSize, needed));
  if (node.DataSize < needed) node.DataSize = needed;
  std::memcpy(node.ValueData(), text.data(), text.size());
  std::memset(node.ValueData() + text.size(), 0, static_cast<size_t>(node.DataSize) - text.size());
}

// ---- Conversions ---------------------------------------------------------

std::string ExpressionValueToText(const TExpToken& node) {
  if (node.IsNull) return "NULL";
  const uint8_t t = node.DataType;
  // Must precede the raw types, so that whatever counts as text is shown as characters and not as
  // hex digits.
  if (IsTextDataType(t, node.SubType)) return GetExpString(node);
  if (t == dtBytes || t == dtVarBytes || t == dtBlob) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    const size_t size = std::min(static_cast<size_t>(std::max(node.DataSize, 0)), node.Value.size());
    for (size_t i = 0; i < size; ++i) {
      // High half first: the byte 0x2F yields "2f".
      hex += digits[node.Value[i] >> 4];
      hex += digits[node.Value[i] & 15];
    }
    return hex;
  }
  if (t == dtBCD) {
    TCurrency c;
    // Decimals too large for a currency are printed from their own digits instead, and bytes that
    // form no valid decimal print as "NULL".
    if (LoadBcd(node.ValueData(), c)) return AnsiCurrToStr(c);
    TBcd bcd;
    std::memcpy(&bcd, node.ValueData(), sizeof bcd);
    return IsValidBcd(bcd) ? BcdToStr(bcd, TFormatSettings{}) : "NULL";
  }
  std::string text;
  if (ValueToText(t, node.ValueData(), node.DataSize, text)) return text;
  // Reached when formatting failed, for instance for a date outside the calendar's range: the
  // stored number is printed instead, so the caller still gets a text.
  if (t == dtTimeStamp) return AnsiFloatToStr(Load<double>(node.ValueData()));
  return std::to_string(Load<int32_t>(node.ValueData()));
}

bool ConvertExpression(uint8_t sourceType, int32_t sourceSize, uint8_t sourceScale,
                       uint8_t* buffer, uint8_t targetScale, int32_t targetSize,
                       uint8_t targetType) {
  // The result is built apart because the source is still being read from `buffer`. The caller's
  // buffer must span VALUE_BUFFER_SIZE bytes, all of which are overwritten, with zeros on failure.
  uint8_t out[VALUE_BUFFER_SIZE] = {};
  const bool converted = Convert(sourceType, sourceSize, sourceScale, buffer, targetScale,
                                 targetSize, targetType, out);
  if (converted) {
    std::memcpy(buffer, out, VALUE_BUFFER_SIZE);
  } else {
    std::memset(buffer, 0, VALUE_BUFFER_SIZE);
  }
  return converted;
}

void EvaluateExpression(TExpToken& target, const TExpToken& value) {
  if (value.IsNull || value.DataType == dtNone || target.DataType == dtNone) {
    SetExpNull(target);
    return;
  }
  // Handled apart because a blob may be longer than the fixed conversion buffer. Its bytes are
  // copied unconverted.
  if (target.DataType == dtBlob || value.DataType == dtBlob) {
    const int32_t size = std::max(value.DataSize, 0);
    target.IsNull = false;
    if (target.DataType != dtString) {
      target.ResizeValueBuffer(size);
      target.DataSize = size;
      std::memset(target.ValueData(), 0, target.Value.size());
      std::memcpy(target.ValueData(), value.ValueData(), static_cast<size_t>(size));
      return;
    }
    // A string target keeps its declared size, so the blob is cut: with size 5 at most four
    // characters survive, the fifth byte being the terminator.
    const int32_t room = std::max(target.DataSize, 1);
    target.ResizeValueBuffer(room);
    std::memset(target.ValueData(), 0, target.Value.size());
    std::memcpy(target.ValueData(), value.ValueData(),
                static_cast<size_t>(std::min(size, room)));
    target.ValueData()[room - 1] = 0;
    return;
  }
  uint8_t buffer[VALUE_BUFFER_SIZE] = {};
  // Works on a copy, since the conversion overwrites its buffer and `value` must stay unchanged.
  // Longer values are cut at VALUE_BUFFER_SIZE, and the bytes after shorter ones stay zero.
  std::memcpy(buffer, value.ValueData(),
              std::min<size_t>(static_cast<size_t>(std::max(value.DataSize, 0)),
                               VALUE_BUFFER_SIZE));
  if (!ConvertExpression(value.DataType, value.DataSize, value.Scale, buffer, target.Scale,
                         target.DataSize, target.DataType)) {
    SetExpNull(target);
    return;
  }
  target.IsNull = false;
  std::memset(target.ValueData(), 0, target.Value.size());
  const size_t size = std::min<size_t>(static_cast<size_t>(std::max(target.DataSize, 0)),
                                       VALUE_BUFFER_SIZE);
  std::memcpy(target.ValueData(), buffer, size);
  if (target.DataType == dtString && target.DataSize > 0) {
    // Matters for a size of 1, for which Convert does not shorten the text: this byte then makes
    // the string empty.
    target.ValueData()[target.DataSize - 1] = 0;
  }
}

// Gives the constant the column's type if nothing is lost, and returns whether the types now
// agree. On false the node is unchanged, because it is modified only after every check has passed.
bool ConvertConstant(TExpToken& node, const TExpToken& column) {
  const uint8_t kt = node.DataType;
  const uint8_t ct = column.DataType;
  // Null and string constants are never converted here; they succeed only if the types already
  // match.
  if (node.IsNull || kt == dtString || kt == ct) return kt == ct;
  bool converted = false;
  TExpToken& n = node;
  uint8_t value[VALUE_BUFFER_SIZE] = {};
  if (IsIntegerDataType(ct) && IsNumericDataType(kt)) {
    // Only a whole number inside the column's range keeps its meaning.
    int64_t whole = 0;
    if (IsIntegerDataType(kt)) {
      whole = GetExpInteger(n);
      converted = true;
    } else if (kt == dtFloat) {
      const double f = GetExpFloat(n);
      // Converting back must reproduce the number: 3.0 becomes 3, but 3.5 is refused because 3
      // differs from it.
      converted = FloatToInteger(f, whole) && static_cast<double>(whole) == f;
    } else {
      TCurrency c;
      converted = GetExpCurrency(n, c) && c.Scaled % TCurrency::SCALE == 0;
      whole = c.Scaled / TCurrency::SCALE;
    }
    // A range check instead of narrowing: 70000 against a dtSmallInt column is refused, since the
    // wrapped value would match other rows.
    converted = converted && IntegerFits(ct, whole);
    if (converted) StoreInteger(value, ct, whole);
  } else if (ct == dtFloat && IsNumericDataType(kt)) {
    const double f = GetExpFloat(n);
    // From 2^53 on, neighbouring integers share a double: 9007199254740993 would become
    // 9007199254740992. Narrower integers are always exact.
    converted = kt != dtLargeInt || std::fabs(f) < 9007199254740992.0;
    if (converted) Store(value, f);
  } else if (ct == dtBCD && IsNumericDataType(kt)) {
    TCurrency c;
    // A float must survive the trip through currency, and rounding to the column's scale must
    // change nothing: with scale 2, 1.25 passes and 1.255 does not.
    converted = GetExpCurrency(n, c) && (kt != dtFloat || CurrToFloat(c) == GetExpFloat(n)) &&
                RoundCurr(column.Scale, c) == c && StoreBcd(value, c, column.Scale);
  } else if (ct == dtTimeStamp && kt == dtDate) {
    Store(value, ComposeTimeStamp(Load<int32_t>(n.ValueData()), 0));
    converted = true;
  }
  if (!converted) return false;
  n.DataType = column.DataType;
  n.SubType = column.SubType;
  n.Scale = column.Scale;
  // From here on the old bytes are gone, which is why the converted number was first built in
  // `value`.
  n.SetDataSize(column.DataSize);
  std::memset(n.ValueData(), 0, n.Value.size());
  std::memcpy(n.ValueData(), value, static_cast<size_t>(GetDataTypeValueSize(ct)));
  return true;
}

// ---- Literal texts -------------------------------------------------------

bool VerifyExpression(const std::string& text, uint8_t dataType) {
  if (text.empty()) return true;
  // Ignores case for ASCII letters by raising only the text, so `word` must be given in capitals.
  const auto is = [&](const char* word) {
    if (text.size() != std::strlen(word)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
      if (c != word[i]) return false;
    }
    return true;
  };
  switch (dataType) {
    case dtDate:
      return is("CURRENT_DATE") || Guard([&] { (void)StrToAnsiDate(text); });
    case dtTime:
      return is("CURRENT_TIME") || Guard([&] { (void)StrToAnsiTime(text); });
    case dtTimeStamp:
      // A timestamp accepts all three keywords, while a date and a time each accept only their
      // own.
      return is("CURRENT_TIMESTAMP") || is("CURRENT_DATE") || is("CURRENT_TIME") ||
             Guard([&] { (void)StrToAnsiDateTime(text); });
    case dtBoolean:
      return Guard([&] { (void)StrToAnsiBoolean(text); });
    case dtFloat:
      return Guard([&] { (void)StrToAnsiFloat(text); });
    case dtBCD:
      return Guard([&] { (void)StrToAnsiCurr(text); });
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt: {
      int64_t value = 0;
      // Same rules as the cast from text, so "70000" fails for dtSmallInt and "1.0" fails for
      // every integer type.
      return ParseIntegerText(text, value) && IntegerFits(dataType, value);
    }
    default:
      return true;
  }
}

}  // namespace tessel
