// Table definitions and the record image.
//
// A record of a data file is `record size` bytes:
//
// | OFFSET | SIZE | DESCRIPTION |
// |---|---|---|
// | 0 | 1 | status: 0 active, 1 deleted (free) |
// | 1 | 4 | 32-bit signed: an active record's own number; a free record's link to the next free record (0 ends the chain) |
// | 5 | 4 | 32-bit signed record identifier; also the value of every auto-increment field |
// | 9 | ... | the stored fields in position order: one has-value byte (1 value, 0 null) and the value at its physical size, zero-filled when null |
//
// An auto-increment field (integer, subtype stAutoInc) has no bytes of its
// own: its offset is 5 and its value is the record identifier. Computed
// fields are not stored. The record size is 9 + the sum of (physical size +
// 1) over the other stored fields and is at most 65535.
//
// Stored forms of the values, by type: string: characters, zero-terminated,
// trailing blanks removed (declared size + 1 bytes); date: 32-bit day number
// (0001-01-01 = 1); blob: 4-byte handle, 4-byte blob signature; Boolean:
// 16-bit 0 or 1; small integer: 16-bit signed; integer: 32-bit signed;
// float, money: IEEE double; BCD: the 34-byte TBcd; bytes, variable bytes:
// declared size raw bytes; time: 32-bit milliseconds of the day; date-time:
// IEEE double, milliseconds since 0001-01-01 00:00; word: 16-bit unsigned;
// type 13: 32-bit unsigned; type 14: 10-byte extended float; large
// integer: 64-bit signed. All little-endian.
//
// Threads: everything here works on the buffers it is given and is
// reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/field_definition.h"
#include "engine/common/index_header.h"
#include "engine/support/text_words.h"

namespace tessel {

inline constexpr uint16_t RECORD_HEADER_SIZE = 9;
inline constexpr uint16_t RECORD_STATUS_OFFSET = 0;
inline constexpr uint16_t RECORD_NUMBER_OFFSET = 1;
inline constexpr uint16_t RECORD_ID_OFFSET = 5;
inline constexpr uint8_t RECORD_ACTIVE = 0;
inline constexpr uint8_t RECORD_DELETED = 1;
// Largest record size: the header keeps it in 16 bits, so a record of
// 65536 bytes (which would read back as 0) is refused as well.
inline constexpr int32_t MAX_RECORD_SIZE = 65535;
// Most secondary index definitions a table definition may carry.
inline constexpr int32_t MAX_SECONDARY_INDEX_DEFINITIONS = 32;
inline constexpr uint32_t MIN_BLOB_BLOCK_SIZE = 64;
inline constexpr size_t TABLE_PASSWORD_MAX = 15;
inline constexpr size_t TABLE_DESCRIPTION_MAX = 50;
inline constexpr size_t FIELD_TEXT_MAX = 50;

// One index of a new table, from which the index file's definition
// record is made (MakeIndexDefinition).
struct TIndexDescription {
  // Secondary indexes: 1 to 30 characters, the first a letter; unique
  // among the table's secondary indexes (trimmed, ignoring case). Not used
  // for the primary index.
  std::string Name;
  // Numbers of the key fields in key order, at most 16. A primary index
  // without fields stands for "no primary index".
  std::vector<uint16_t> Fields;
  // Descending flag of each key field, in the order of Fields; a missing
  // flag is ascending. Ignored when the whole index is descending.
  std::vector<bool> FieldDescending;
  bool Descending = false;
  bool CaseInsensitive = false;
  // The primary index is always unique.
  bool Unique = false;
  TIndexCompression Compression = icNone;
};

// The definition record of `description`: name, flags, compression, the
// field count (which may exceed 16: the index file refuses it) and the
// first 16 key fields; key size, tree pages and the temporary flag zero.
TIndexDefinition MakeIndexDefinition(const TIndexDescription& description);

// The full-text index of a new table (index slot 32) and its parameters.
struct TTextIndexDescription {
  // Numbers of the text-indexed fields in order, at most 16; only string
  // and memo fields take part (entries ignore any other). None: the table
  // keeps no full-text entries.
  std::vector<uint16_t> Fields;
  // The stop words; without a list the 22 default words are kept.
  bool HasStopWords = false;
  std::vector<std::string> StopWords;
  // The space and include characters; an empty set keeps the default.
  TCharSet SpaceChars;
  TCharSet IncludeChars;

  // Whether any parameter differs from the defaults a table starts with.
  bool HasParams() const { return HasStopWords || !SpaceChars.Empty() || !IncludeChars.Empty(); }
};

// Everything a new table is made of. Its indexes are added to the index
// file in order after it is created: the primary index, then the
// secondary indexes.
struct TTableDefinition {
  uint16_t LanguageID = 0;
  uint16_t SortID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint32_t BlobBlockSize = 512;
  std::vector<TFieldDefinition> Fields;
  // The primary index: its Fields (none: the table has no primary index),
  // Descending, FieldDescending and Compression are used.
  TIndexDescription PrimaryIndex;
  // The secondary indexes in creation order.
  std::vector<TIndexDescription> SecondaryIndexes;
  // The full-text index, stored in slot 32 with its parameters.
  TTextIndexDescription TextIndex;
  // Lets a primary index definition without key fields stand for "no
  // primary index"; every caller sets it.
  bool AllowEmptyPrimary = true;
};

// How a definition is validated.
struct TValidationOptions {
  // Give every field its offset (restructure and create do; a cursor's
  // field mapping keeps its own).
  bool AssignOffsets = true;
  // Accept computed fields (only cursor field mappings do).
  bool AllowComputed = false;
  // A restructure also checks the last auto-increment value it carries
  // over, which must be at least -1.
  bool CheckLastAutoInc = false;
  int32_t LastAutoInc = 0;
};

// Validates `definition` and updates its fields in place (trimmed names,
// declared sizes and decimals cleared where the type has none, physical
// sizes, offsets). The checks run in this order; the first failure raises,
// with `database` and `table` as contexts (and the field name for field
// errors):
//   encrypted with a trimmed password empty or of 16+ characters: 10015;
//   a non-zero language that is no valid locale with the sort: 15878;
//   more than 1024 fields (or a last auto-increment below -1): 9492;
//   more than 32 secondary indexes: 9487; a blob block size below 64: 9498;
//   per field: a name that is empty or does not start with a letter, or a
//   duplicate name: 10038; a duplicate number, type 0, a declared size
//   outside 1-250 for string, bytes and variable bytes, or a computed field
//   not allowed: 10000; a default, minimum or maximum text that is not a
//   value of the type: 10006;
//   then the indexes, with the index name as context ("Primary" for the
//   primary index), the primary index first and the secondary indexes in
//   order, with the errors the index file would raise when adding them:
//   a primary index without fields unless AllowEmptyPrimary: 10026;
//   a 31st secondary index or more than 16 key fields: 9487; an empty
//   name: 10010; a name that does not start with a letter or is longer
//   than 30 characters: 10022; a name used by an earlier secondary index:
//   10027; a compression above 3: 10023; a key field that is missing or a
//   blob (with the field as context): 12292; a secondary index without
//   key fields, or key fields of more than 522 bytes (each field's
//   indexed size + 1): 10026;
//   then the full-text index ("Sys Text" as context): more than 16 fields:
//   9487; a field number the table does not have: 12292.
// So a definition that passes can be created with all its indexes.
void ValidateTableDefinition(TTableDefinition& definition, const std::string& database,
                             const std::string& table, const TValidationOptions& options = {});

// Whether `c` is a letter of the engine's alphabet: the ASCII letters and
// the letters of the Western code page (code page 1252).
bool IsAlphabetChar(uint8_t c);
// The name rule of field names: not empty, at most 30 characters, first
// character a letter after upper-casing under the language.
bool IsValidFieldName(const std::string& trimmedName, uint16_t language, uint16_t sort);

// Whether `text` is an acceptable default, minimum or maximum for the
// field's type: empty is; strings, bytes and variable bytes take anything;
// a date "CURRENT_DATE" (any case) or a date text; a time "CURRENT_TIME" or
// a time text; a date-time any of the three words, a date, a date and time,
// or a time text; Boolean, float and BCD their texts; small integer -32768
// to 32767, word 0 to 65535, integer and large integer their ranges; any
// other type anything.
bool VerifyValueText(const TFieldDefinition& field, const std::string& text);

// Whether the field has bytes of its own in the record image (neither
// computed nor auto-increment).
bool IsStoredField(const TFieldDefinition& field);
// 9 + the sum of (physical size + 1) over the stored fields; the physical
// sizes must be set.
int32_t ComputeRecordSize(const TFieldDefinition* fields, size_t count);

// --- Record image helpers ---------------------------------------------------
// REQUIRES: `record` holds at least RECORD_HEADER_SIZE bytes; the field
// helpers also that the field lies within the image (true for every table
// that passed validation or the header check).

inline uint8_t GetRecordStatus(const void* record) {
  return static_cast<const uint8_t*>(record)[RECORD_STATUS_OFFSET];
}
inline void PutRecordStatus(void* record, uint8_t status) {
  static_cast<uint8_t*>(record)[RECORD_STATUS_OFFSET] = status;
}
inline int32_t GetRecordNo(const void* record) {
  return static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(record) + RECORD_NUMBER_OFFSET));
}
inline void PutRecordNo(void* record, int32_t number) {
  StoreLe32(static_cast<uint8_t*>(record) + RECORD_NUMBER_OFFSET, static_cast<uint32_t>(number));
}
inline int32_t GetRecordID(const void* record) {
  return static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(record) + RECORD_ID_OFFSET));
}
inline void PutRecordID(void* record, int32_t id) {
  StoreLe32(static_cast<uint8_t*>(record) + RECORD_ID_OFFSET, static_cast<uint32_t>(id));
}
// The blob signature: the last 4 bytes of a blob field's value.
inline int32_t GetBlobSignature(const void* record, const TFieldDefinition& field) {
  return static_cast<int32_t>(LoadLe32(static_cast<const uint8_t*>(record) + field.Offset + 5));
}
inline void PutBlobSignature(void* record, const TFieldDefinition& field, int32_t signature) {
  StoreLe32(static_cast<uint8_t*>(record) + field.Offset + 5, static_cast<uint32_t>(signature));
}

// Stores a value into a record image by the field's type. `value` points at
// the value in its stored form (a string: characters up to a zero or the
// physical size; a blob: the 4-byte handle; a Boolean: 16 bits); it is not
// read when `isNull`.
//   null: has-value 0 and the value zero-filled (a blob only its handle);
//     an auto-increment field is left unchanged;
//   string: cut to the physical size, trailing blanks removed, the field's
//     character case applied under (language, sort), stored zero-terminated
//     (at most declared size characters); has-value 1 only when not empty;
//   blob: the handle; has-value 1 for a positive handle, 0 for 0, and
//     !negativeHandleFlag for a negative one;
//   Boolean: 0 or 1; auto-increment: bytes 5-8; any other type: the
//     physical size bytes; has-value 1.
// A computed field is written only with `writeComputed`.
void PutFieldValue(void* record, const TFieldDefinition& field, const void* value, bool isNull,
                   uint16_t language, uint16_t sort, bool negativeHandleFlag = false,
                   bool writeComputed = false);
// Copies the value out at its physical size (a blob its 4-byte handle, an
// auto-increment field bytes 5-8) and returns whether it is null. An
// auto-increment field is never null.
bool GetFieldValue(const void* record, const TFieldDefinition& field, void* value);
// Bytes GetFieldValue copies for the field.
uint8_t GetFieldValueSize(const TFieldDefinition& field);

}  // namespace tessel
