/*
 * Moves column values between a dataset's raw record bytes and variants. TField carries the common
 * path: GetValue fetches the bytes into a temporary buffer for the subclass's FromNative, and
 * SetValue has ToNative fill such a buffer before SetData passes it on. Null is settled before
 * either conversion is called. ToNative reports a bad value as EConvertError, which SetValue turns
 * into a database error naming the field. Blob fields step around this and exchange whole strings
 * with the dataset.
 */
#include "platform/framework/fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/framework/bcd.h"
#include "platform/framework/convert_error.h"
#include "platform/framework/dataset.h"
#include "platform/framework/number_text.h"

namespace tessel {

// Without a dataset the answer is false, the same as for a null value.
bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) return false;
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetClosed, fieldName_);
  dataSet_->SetFieldData(this, buffer);
}

bool TField::IsNull() const {
  if (IsBlob()) {
    std::string data;
    return !dataSet_->GetBlobFieldData(const_cast<TField*>(this), data);
  }
  // The extra byte keeps the vector non-empty when DataSize is 0, so data() still points at real
  // storage.
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()) + 1);
  return !GetData(buffer.data());
}

TVariant TField::GetValue() const {
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()) + 1);
  if (!GetData(buffer.data())) return {};
  return FromNative(buffer.data());
}

void TField::SetValue(const TVariant& value) {
  if (value.IsNull()) {
    SetData(nullptr);
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()) + 1);
  // Conversion runs on the local buffer, so a value refused here has not touched the record.
  try {
    ToNative(value, buffer.data());
  } catch (const EConvertError&) {
    DatabaseErrorFmt(SInvalidFieldValue, value.AsString(), DisplayName());
  }
  SetData(buffer.data());
}

std::string TField::AsString() const { return GetValue().AsString(); }

void TField::SetAsString(const std::string& text) {
  // Empty text becomes null, except for ftString, which keeps it as an empty string.
  if (text.empty() && DataType() != ftString) {
    SetData(nullptr);
    return;
  }
  SetValue(TVariant(text));
}

std::string TField::DisplayText() const {
  std::string text = AsString();
  if (OnGetText) OnGetText(const_cast<TField&>(*this), text);
  return text;
}

TVariant TStringField::FromNative(const void* buffer) const {
  const char* text = static_cast<const char*>(buffer);
  // Stops at the first zero or after Size bytes, so a full-width value does not depend on its
  // terminator.
  return TVariant(std::string(text, strnlen(text, static_cast<size_t>(Size()))));
}

// Longer text is cut without an error. With Size 5, 'abcdefg' clears 6 bytes and copies 5, leaving
// 'abcde' and the closing zero.
void TStringField::ToNative(const TVariant& value, void* buffer) const {
  const std::string text = value.AsString();
  const size_t n = std::min(text.size(), static_cast<size_t>(Size()));
  std::memset(buffer, 0, static_cast<size_t>(DataSize()));
  std::memcpy(buffer, text.data(), n);
}

int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint: case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

// The type decides the sign: bytes FF FF read as -1 for ftSmallint but as 65535 for ftWord.
// Copying with memcpy avoids any alignment demand on the byte buffer.
TVariant TIntegerField::FromNative(const void* buffer) const {
  switch (DataType()) {
    case ftSmallint: { int16_t v; std::memcpy(&v, buffer, 2); return TVariant(int64_t{v}); }
    case ftWord: { uint16_t v; std::memcpy(&v, buffer, 2); return TVariant(int64_t{v}); }
    case ftLargeint: { int64_t v; std::memcpy(&v, buffer, 8); return TVariant(v); }
    default: { int32_t v; std::memcpy(&v, buffer, 4); return TVariant(int64_t{v}); }
  }
}

void TIntegerField::ToNative(const TVariant& value, void* buffer) const {
  const int64_t v = value.AsInteger();
  // Tests the 64-bit value before it is narrowed, since a cast would wrap: 40000 fits ftWord, but
  // as ftSmallint it would turn into -25536.
  auto check = [&](int64_t low, int64_t high) {
    if (v < low || v > high) throw EConvertError("out of range");
  };
  switch (DataType()) {
    case ftSmallint: { check(-32768, 32767); const int16_t x = static_cast<int16_t>(v); std::memcpy(buffer, &x, 2); break; }
    case ftWord: { check(0, 65535); const uint16_t x = static_cast<uint16_t>(v); std::memcpy(buffer, &x, 2); break; }
    case ftLargeint: std::memcpy(buffer, &v, 8); break;
    default: {
      check(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(buffer, &x, 4);
    }
  }
}

TVariant TFloatField::FromNative(const void* buffer) const {
  double v;
  std::memcpy(&v, buffer, 8);
  return TVariant(v);
}

void TFloatField::ToNative(const TVariant& value, void* buffer) const {
  const double v = value.AsFloat();
  std::memcpy(buffer, &v, 8);
}

TVariant TBooleanField::FromNative(const void* buffer) const {
  uint16_t v;
  std::memcpy(&v, buffer, 2);
  return TVariant(v != 0);
}

void TBooleanField::ToNative(const TVariant& value, void* buffer) const {
  const uint16_t v = value.AsBoolean() ? 1 : 0;
  std::memcpy(buffer, &v, 2);
}

TVariant TDateTimeField::FromNative(const void* buffer) const {
  if (DataType() == ftDate) {
    int32_t day;
    std::memcpy(&day, buffer, 4);
    return TVariant::DateTime(DayNumberToDateTime(day));
  }
  if (DataType() == ftTime) {
    int32_t ms;
    std::memcpy(&ms, buffer, 4);
    return TVariant::DateTime(TimeMSecsToDateTime(ms));
  }
  double ms;
  std::memcpy(&ms, buffer, 8);
  return TVariant::DateTime(MSecsToDateTime(ms));
}

void TDateTimeField::ToNative(const TVariant& value, void* buffer) const {
  TDateTime v;
  // Text goes to the parser for the field's own type, other variants through AsDateTime. The
  // parser's result must be tested before v is used.
  if (value.Type() == varString) {
    const std::string text = value.AsString();
    bool ok = DataType() == ftDate   ? TryStrToDate(text, v)
              : DataType() == ftTime ? TryStrToTime(text, v)
                                     : TryStrToDateTime(text, v);
    if (!ok) throw EConvertError("bad date");
  } else {
    v = value.AsDateTime();
  }
  if (DataType() == ftDate) {
    const int32_t day = DateTimeToDayNumber(v);
    std::memcpy(buffer, &day, 4);
  } else if (DataType() == ftTime) {
    // Half past one in the morning is stored as 5400000.
    const int32_t ms = DateTimeToTimeMSecs(v);
    std::memcpy(buffer, &ms, 4);
  } else {
    const double ms = DateTimeToMSecs(v);
    std::memcpy(buffer, &ms, 8);
  }
}

std::string TDateTimeField::AsString() const {
  const TVariant v = GetValue();
  if (v.IsNull()) return {};
  if (DataType() == ftDate) return DateToStr(v.AsDateTime());
  if (DataType() == ftTime) return TimeToStr(v.AsDateTime());
  return DateTimeToStr(v.AsDateTime());
}

// The number passes through text on its way to a double, with '.' set in a local copy of the
// settings so that both steps agree. A double holds about 15 to 17 significant digits, so longer
// values are rounded here.
TVariant TBCDField::FromNative(const void* buffer) const {
  TBcd bcd;
  std::memcpy(&bcd, buffer, sizeof bcd);
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  return TVariant(StrToFloat(BcdToStr(bcd, settings), settings));
}

void TBCDField::ToNative(const TVariant& value, void* buffer) const {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  std::string text = value.Type() == varString ? value.AsString()
                                               : FloatToStr(value.AsFloat(), settings);
  TBcd bcd{};
  if (!TryStrToBcd(text, bcd, settings)) throw EConvertError("bad BCD");
  // Fits the number to 32 digits and Size decimals; a refusal ends in the same error as unreadable
  // text.
  TBcd out{};
  if (!NormalizeBcd(bcd, out, 32, Size())) throw EConvertError("bad BCD");
  std::memcpy(buffer, &out, sizeof out);
}

// Formats the record directly instead of calling GetValue, so digits beyond a double's precision
// survive.
std::string TBCDField::AsString() const {
  std::vector<uint8_t> buffer(sizeof(TBcd));
  if (!GetData(buffer.data())) return {};
  TBcd bcd;
  std::memcpy(&bcd, buffer.data(), sizeof bcd);
  return BcdToStr(bcd);
}

void TBCDField::SetAsString(const std::string& text) {
  if (text.empty()) {
    SetData(nullptr);
    return;
  }
  SetValue(TVariant(text));
}

TVariant TBytesField::FromNative(const void* buffer) const {
  return TVariant(std::string(static_cast<const char*>(buffer), static_cast<size_t>(Size())));
}

// Short input is padded with zeros and long input cut: with Size 4, bytes 41 42 are stored as 41
// 42 00 00 and read back as four bytes.
void TBytesField::ToNative(const TVariant& value, void* buffer) const {
  const std::string bytes = value.AsString();
  std::memset(buffer, 0, static_cast<size_t>(Size()));
  std::memcpy(buffer, bytes.data(), std::min(bytes.size(), static_cast<size_t>(Size())));
}

TVariant TBlobField::GetValue() const {
  std::string data;
  if (DataSet() == nullptr || !DataSet()->GetBlobFieldData(const_cast<TBlobField*>(this), data))
    return {};
  return TVariant(std::move(data));
}

void TBlobField::SetValue(const TVariant& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(SDataSetClosed, FieldName());
  // Null and an empty string are both handed over as empty data.
  DataSet()->SetBlobFieldData(this, value.IsNull() ? std::string() : value.AsString());
}

std::unique_ptr<TField> CreateField(TFieldType type, int32_t size) {
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid:
      return std::make_unique<TStringField>(type, size);
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      return std::make_unique<TIntegerField>(type);
    case ftFloat: case ftCurrency:
      return std::make_unique<TFloatField>(type);
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftDate: case ftTime: case ftDateTime:
      return std::make_unique<TDateTimeField>(type);
    case ftBCD:
      return std::make_unique<TBCDField>(size);
    case ftBytes: case ftVarBytes:
      return std::make_unique<TBytesField>(type, size);
    default:
      // Blob types are recognised by IsBlobType instead of being listed; for types left over the
      // caller must expect null.
      if (IsBlobType(type)) return std::make_unique<TBlobField>(type);
      return nullptr;
  }
}

}  // namespace tessel
