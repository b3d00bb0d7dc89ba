// The field definition (`TFieldDefinition`), 768 bytes, stored for each field
// after the data file header in position order. Cursors use the same record
// in memory; their extra members live in bytes the file leaves zero.
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 2 | field number (unique, 1-based; equals the position in a stored table) |
// | 2 | 31 | field name, length byte + 30 characters |
// | 33 | 51 | description, length byte + 50 characters |
// | 84 | 1 | data type (TDataType) |
// | 85 | 1 | subtype (TFieldSubType) |
// | 86 | 1 | declared size: 1-250 for string, bytes and variable bytes; else 0 |
// | 87 | 1 | declared decimals: scale of BCD values; else 0 |
// | 88 | 1 | physical size of the stored value |
// | 89 | 1 | physical decimals (equal to the declared decimals) |
// | 90 | 2 | offset of the field in the record |
// | 92 | 1 | required |
// | 93 | 1 | character case (TFieldCharCase) |
// | 94 | 51 | minimum value as text (empty = none) |
// | 145 | 51 | maximum value as text |
// | 196 | 51 | default value as text |
// | 247 | 1 | computed (never set in a stored table) |
// | 248 | 4 | in memory only: handle of a computed field's compiled expression |
// | 252 | 1 | hidden (internal field of an SQL result table) |
// | 253 | 1 | in memory only: descending flag of a sort field |
// | 254 | 101 | in memory only: source name, table + "." + field |
// | 355 | 2 | in memory only: source field number |
// | 357 | 2 | in memory only: position in the list it was fetched from |
// | 359 | 101 | in memory only: source database |
// | 460 | 308 | zero |
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/common/data_types.h"
#include "engine/common/short_string.h"

namespace tessel {

enum TFieldSubType : uint8_t {
  stNone = 0,
  stMoney = 21,        // on float
  stMemo = 22,         // on blob
  stBinary = 23,       // on blob
  stFmtMemo = 24,      // on blob
  stGraphic = 26,      // on blob
  stTypedBinary = 28,  // on blob
  stAutoInc = 29,      // on 32-bit integer
  stFixed = 31,        // on string
  stWide = 32,         // on string
};

enum TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// Type numbers without a framework field type: 32-bit unsigned and 80-bit
// extended float.
inline constexpr uint8_t DATA_TYPE_UINT32 = 13;
inline constexpr uint8_t DATA_TYPE_EXTENDED = 14;

inline constexpr uint8_t MAX_DECLARED_SIZE = 250;
inline constexpr size_t FIELD_NAME_MAX = 30;

#pragma pack(push, 1)
struct TFieldDefinition {
  uint16_t FieldNumber;
  TShortString<30> FieldName;
  TShortString<50> Description;
  uint8_t DataType;
  uint8_t SubType;
  uint8_t Size;
  uint8_t Decimals;
  uint8_t PhysicalSize;
  uint8_t PhysicalDecimals;
  uint16_t Offset;
  uint8_t Required;
  uint8_t CharCase;
  TShortString<50> MinValue;
  TShortString<50> MaxValue;
  TShortString<50> DefaultValue;
  uint8_t Computed;
  uint32_t CompiledExpression;
  uint8_t Hidden;
  uint8_t Descending;
  TShortString<100> SourceName;
  uint16_t SourceFieldNumber;
  uint16_t Position;
  TShortString<100> SourceDatabase;
  uint8_t Reserved[308];
};
#pragma pack(pop)

inline constexpr size_t FIELD_DEFINITION_SIZE = 768;
static_assert(sizeof(TFieldDefinition) == FIELD_DEFINITION_SIZE);
static_assert(std::is_trivially_copyable_v<TFieldDefinition>);
static_assert(offsetof(TFieldDefinition, FieldNumber) == 0);
static_assert(offsetof(TFieldDefinition, FieldName) == 2);
static_assert(offsetof(TFieldDefinition, Description) == 33);
static_assert(offsetof(TFieldDefinition, DataType) == 84);
static_assert(offsetof(TFieldDefinition, SubType) == 85);
static_assert(offsetof(TFieldDefinition, Size) == 86);
static_assert(offsetof(TFieldDefinition, Decimals) == 87);
static_assert(offsetof(TFieldDefinition, PhysicalSize) == 88);
static_assert(offsetof(TFieldDefinition, PhysicalDecimals) == 89);
static_assert(offsetof(TFieldDefinition, Offset) == 90);
static_assert(offsetof(TFieldDefinition, Required) == 92);
static_assert(offsetof(TFieldDefinition, CharCase) == 93);
static_assert(offsetof(TFieldDefinition, MinValue) == 94);
static_assert(offsetof(TFieldDefinition, MaxValue) == 145);
static_assert(offsetof(TFieldDefinition, DefaultValue) == 196);
static_assert(offsetof(TFieldDefinition, Computed) == 247);
static_assert(offsetof(TFieldDefinition, CompiledExpression) == 248);
static_assert(offsetof(TFieldDefinition, Hidden) == 252);
static_assert(offsetof(TFieldDefinition, Descending) == 253);
static_assert(offsetof(TFieldDefinition, SourceName) == 254);
static_assert(offsetof(TFieldDefinition, SourceFieldNumber) == 355);
static_assert(offsetof(TFieldDefinition, Position) == 357);
static_assert(offsetof(TFieldDefinition, SourceDatabase) == 359);
static_assert(offsetof(TFieldDefinition, Reserved) == 460);

// A zeroed definition.
inline TFieldDefinition EmptyFieldDefinition() { return TFieldDefinition{}; }

// A definition with the members a table definition names; everything else
// zero.
inline TFieldDefinition MakeFieldDefinition(uint16_t number, std::string_view name,
                                            uint8_t dataType, uint8_t size = 0,
                                            uint8_t subType = stNone, uint8_t decimals = 0) {
  TFieldDefinition d{};
  d.FieldNumber = number;
  d.FieldName = name;
  d.DataType = dataType;
  d.SubType = subType;
  d.Size = size;
  d.Decimals = decimals;
  return d;
}

inline bool IsAutoIncField(const TFieldDefinition& d) {
  return d.DataType == dtInteger && d.SubType == stAutoInc;
}

// Sets the physical size from the type: string declared size + 1; date,
// integer, time and 32-bit unsigned 4; blob, float, timestamp and large
// integer 8; Boolean, small integer and word 2; BCD 34; extended 10; any
// other type keeps the declared size.
void UpdateFieldSize(TFieldDefinition& d);
// Copies the declared decimals into the physical decimals.
inline void UpdateFieldDecimals(TFieldDefinition& d) { d.PhysicalDecimals = d.Decimals; }
// Value bytes of the field in an index key: 8 for BCD, else the physical size.
uint8_t GetIndexedSize(const TFieldDefinition& d);

// The name of a type for people and tools: string, date, blob, boolean,
// smallint, integer, autoinc, float, money, bcd, bytes, time, timestamp,
// word, varbytes, largeint; blob subtypes memo, fmtmemo, graphic,
// typedbinary; string subtypes fixedstring, widestring; "uint32" and
// "extended" for 13 and 14, "unknown" for anything else.
const char* GetDataTypeName(uint8_t dataType, uint8_t subType = stNone);

}  // namespace tessel
