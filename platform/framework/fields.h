// Field objects of a dataset: one per column, reading and writing the
// column's value in the dataset's current record buffer through the
// dataset (`GetFieldData`, `SetFieldData`).
//
// Every field holds its value in a native form of fixed size (`DataSize`),
// the same form the engine stores: strings zero-terminated in size + 1
// bytes; 16-bit small integers, words and Booleans; 32-bit integers, dates
// (day number, 0001-01-01 is day 1) and times (milliseconds since
// midnight); doubles for floats, currency and date-times (milliseconds since
// 0001-01-01); 64-bit integers; 34-byte BCD records; raw bytes. Blob fields
// have no native buffer; they read and write through the dataset's blob
// access.
//
// Data fields belong to a column of the source (`FieldNo` >= 1); calculated
// and lookup fields (`FieldNo` 0) live in the calculated part of each record
// buffer at `Offset` and get their values in the dataset's calc-fields
// step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/date_time.h"
#include "platform/framework/field_defs.h"
#include "platform/framework/variant.h"

namespace tessel {

class TDataSet;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField {
 public:
  TField(TFieldType type, int32_t size) : dataType_(type), size_(size) {}
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet) { dataSet_ = dataSet; }
  TFieldType DataType() const { return dataType_; }
  int32_t Size() const { return size_; }
  // Bytes of the native value buffer.
  virtual int32_t DataSize() const { return 0; }
  bool IsBlob() const { return IsBlobType(dataType_); }

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name) { fieldName_ = name; }
  // The caption of the field: the label set, else the field name.
  const std::string& DisplayLabel() const {
    return displayLabel_.empty() ? fieldName_ : displayLabel_;
  }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }

  int32_t FieldNo = 0;
  TFieldKind FieldKind = fkData;
  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  // Offset of a calculated field's not-null byte in the calculated part.
  int32_t Offset = 0;
  // Lookup fields: the dataset searched, its key fields, this dataset's key
  // fields and the result field.
  TDataSet* LookupDataSet = nullptr;
  std::string LookupKeyFields;
  std::string KeyFields;
  std::string LookupResultField;

  bool Calculated() const { return FieldKind != fkData; }

  // Native value of the current record; false when null.
  bool GetData(void* buffer) const;
  // Stores a native value (null without `buffer`).
  void SetData(const void* buffer);
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  // The value as a variant (null for a null value) and from one.
  virtual TVariant GetValue() const;
  virtual void SetValue(const TVariant& value);
  TVariant Value() const { return GetValue(); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& text);
  int32_t AsInteger() const { return static_cast<int32_t>(GetValue().AsInteger()); }
  void SetAsInteger(int32_t v) { SetValue(TVariant(int64_t{v})); }
  int64_t AsLargeInt() const { return GetValue().AsInteger(); }
  void SetAsLargeInt(int64_t v) { SetValue(TVariant(v)); }
  double AsFloat() const { return GetValue().AsFloat(); }
  void SetAsFloat(double v) { SetValue(TVariant(v)); }
  bool AsBoolean() const { return GetValue().AsBoolean(); }
  void SetAsBoolean(bool v) { SetValue(TVariant(v)); }
  TDateTime AsDateTime() const { return GetValue().AsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetValue(TVariant::DateTime(v)); }
  // The text shown for the value: OnGetText when assigned, else AsString.
  std::string DisplayText() const;

  std::function<void(TField&)> OnChange;
  // Called with the native value about to be stored (null for null).
  std::function<void(TField&, const void*)> OnValidate;
  std::function<void(TField&, std::string&)> OnGetText;

  // Called by the dataset before a value is written: OnValidate.
  void Validate(const void* buffer) {
    if (OnValidate) OnValidate(*this, buffer);
  }

 protected:
  // Native value <-> variant.
  virtual TVariant FromNative(const void* buffer) const = 0;
  virtual void ToNative(const TVariant& value, void* buffer) const = 0;

 private:
  TDataSet* dataSet_ = nullptr;
  TFieldType dataType_;
  int32_t size_;
  std::string fieldName_;
  std::string displayLabel_;
  std::string origin_;
};

// ftString, ftFixedChar, ftWideString, ftGuid.
class TStringField : public TField {
 public:
  TStringField(TFieldType type, int32_t size) : TField(type, size) {}
  int32_t DataSize() const override { return Size() + 1; }

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type) : TField(type, 0) {}
  int32_t DataSize() const override;

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// ftFloat, ftCurrency.
class TFloatField : public TField {
 public:
  explicit TFloatField(TFieldType type) : TField(type, 0) {}
  int32_t DataSize() const override { return 8; }

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int32_t DataSize() const override { return 2; }

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// ftDate, ftTime, ftDateTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
  int32_t DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
  std::string AsString() const override;

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// ftBCD: the value as text through the BCD record; precision 32.
class TBCDField : public TField {
 public:
  explicit TBCDField(int32_t size) : TField(ftBCD, size) {}
  int32_t DataSize() const override { return 34; }
  int32_t Precision = 32;
  std::string AsString() const override;
  void SetAsString(const std::string& text) override;

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// ftBytes, ftVarBytes: `Size` raw bytes, as a string of bytes.
class TBytesField : public TField {
 public:
  TBytesField(TFieldType type, int32_t size) : TField(type, size) {}
  int32_t DataSize() const override { return Size(); }

 protected:
  TVariant FromNative(const void* buffer) const override;
  void ToNative(const TVariant& value, void* buffer) const override;
};

// Blob, memo and graphic fields: the whole value as a string of bytes.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type) : TField(type, 0) {}
  TVariant GetValue() const override;
  void SetValue(const TVariant& value) override;
  std::string AsString() const override { return GetValue().AsString(); }
  void SetAsString(const std::string& text) override { SetValue(TVariant(text)); }

 protected:
  TVariant FromNative(const void*) const override { return {}; }
  void ToNative(const TVariant&, void*) const override {}
};

// A field object of the class that suits `type`; null for types without one.
std::unique_ptr<TField> CreateField(TFieldType type, int32_t size);

}  // namespace tessel
