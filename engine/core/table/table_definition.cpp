/*
 * Checks a table definition before files are made from it, and moves values between caller buffers
 * and the raw bytes of a record. ValidateTableDefinition first walks the fields, normalizing names
 * and sizes and, if asked, laying out offsets; it then checks the indexes, which need the physical
 * sizes set in that walk. PutFieldValue and GetFieldValue use a field's offset to find its
 * has-value byte and the value behind it. Auto-increment fields bypass this layout and share the
 * record identifier in the header. No state is kept between calls, and a failed check leaves
 * through RaiseTableError.
 */
#include "engine/core/table/table_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/common/data_header.h"
#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/support/language.h"

namespace tessel {

namespace {

// For these types the caller's Size is range-checked and kept; for the others validation resets it
// to 0.
bool UsesDeclaredSize(uint8_t type) {
  return type == dtString || type == dtBytes || type == dtVarBytes;
}

// The checks the index file makes when an index is added, made on the
// definition before any file exists, so that creating the table cannot
// fail halfway over its indexes. REQUIRES: the fields are validated (their
// physical sizes set).
void ValidateIndexes(const TTableDefinition& definition, const std::string& database,
                     const std::string& table) {
  // The checks below rely on this call not returning: the key field lookup, for one, dereferences
  // its iterator right after a failed search was reported.
  auto fail = [&](uint16_t code, const std::string& index, const std::string& field = {}) {
    RaiseTableError(code, database, table, field, index);
  };
  // Key fields: each must exist and not be a blob; their bytes are summed.
  auto keyFieldBytes = [&](const TIndexDescription& index, const std::string& name) {
    uint32_t bytes = 0;
    for (const uint16_t number : index.Fields) {
      const auto found =
          std::find_if(definition.Fields.begin(), definition.Fields.end(),
                       [number](const TFieldDefinition& f) { return f.FieldNumber == number; });
      // Number 0 is refused even if a field carries it. The number stands in for the field name in
      // the error, as there may be no field to name.
      if (number == 0 || found == definition.Fields.end()) {
        fail(TESSEL_SEARCHCOLREQD, name, std::to_string(number));
      }
      if (found->DataType == dtBlob) fail(TESSEL_SEARCHCOLREQD, name, found->FieldName.Str());
      // Each key field costs one byte beyond its indexed size, so one of indexed size 4 adds 5 to
      // the sum. A list with at least one field therefore never sums to 0.
      bytes += GetIndexedSize(*found) + 1u;
    }
    return bytes;
  };

  const TIndexDescription& primary = definition.PrimaryIndex;
  if (primary.Fields.empty()) {
    if (!definition.AllowEmptyPrimary) fail(TESSEL_INVALIDKEY, PRIMARY_INDEX_NAME);
  } else {
    if (primary.Fields.size() > INDEX_KEY_FIELDS) fail(TESSEL_INDEXLIMIT, PRIMARY_INDEX_NAME);
    if (primary.Compression > icFull) fail(TESSEL_INVALIDIDXDESC, PRIMARY_INDEX_NAME);
    if (keyFieldBytes(primary, PRIMARY_INDEX_NAME) > MAX_KEY_FIELD_BYTES) {
      fail(TESSEL_INVALIDKEY, PRIMARY_INDEX_NAME);
    }
  }

  const auto& secondary = definition.SecondaryIndexes;
  for (size_t i = 0; i < secondary.size(); ++i) {
    const TIndexDescription& index = secondary[i];
    const std::string name = TrimBlanks(index.Name);
    // Definitions past this limit but within MAX_SECONDARY_INDEX_DEFINITIONS get this far and are
    // reported by index name; a longer list was already refused without one. Faults in earlier
    // indexes are reported first.
    if (i >= static_cast<size_t>(MAX_SECONDARY_INDEXES)) fail(TESSEL_INDEXLIMIT, name);
    if (index.Fields.size() > INDEX_KEY_FIELDS) fail(TESSEL_INDEXLIMIT, name);
    // Must come before the letter test, which reads the first character.
    if (name.empty()) fail(TESSEL_INDEXNAMEREQUIRED, name);
    // A longer name would be cut to 30 characters in the file, and could
    // then clash with another or no longer be found by its full name.
    if (!IsAlphabetChar(static_cast<uint8_t>(name[0])) || name.size() > INDEX_NAME_MAX) {
      fail(TESSEL_INVALIDINDEXNAME, name);
    }
    // Looking only at earlier indexes makes the second of two equal names the one reported.
    for (size_t j = 0; j < i; ++j) {
      if (SameNameIgnoringCase(TrimBlanks(secondary[j].Name), name)) fail(TESSEL_INDEXEXISTS, name);
    }
    if (index.Compression > icFull) fail(TESSEL_INVALIDIDXDESC, name);
    const uint32_t bytes = keyFieldBytes(index, name);
    // A sum of 0 can only mean that the index has no key fields.
    if (bytes == 0 || bytes > MAX_KEY_FIELD_BYTES) fail(TESSEL_INVALIDKEY, name);
  }

  const std::vector<uint16_t>& text = definition.TextIndex.Fields;
  if (text.size() > INDEX_KEY_FIELDS) fail(TESSEL_INDEXLIMIT, SYS_TEXT_INDEX_NAME);
  // Unlike key fields, blob fields are accepted here and no byte total is kept. An empty list
  // passes.
  for (const uint16_t number : text) {
    const bool known =
        std::any_of(definition.Fields.begin(), definition.Fields.end(),
                    [number](const TFieldDefinition& f) { return f.FieldNumber == number; });
    if (number == 0 || !known) fail(TESSEL_SEARCHCOLREQD, SYS_TEXT_INDEX_NAME, std::to_string(number));
  }
}

}  // namespace

TIndexDefinition MakeIndexDefinition(const TIndexDescription& description) {
  TIndexDefinition d{};
  d.IndexName = TrimBlanks(description.Name);
  d.Descending = description.Descending ? 1 : 0;
  d.CaseInsensitive = description.CaseInsensitive ? 1 : 0;
  d.Unique = description.Unique ? 1 : 0;
  d.Compression = static_cast<uint8_t>(description.Compression);
  // Clamped rather than plainly cast: 272 fields would wrap to 16 and look like a valid count,
  // whereas 255 still exceeds the limit and is refused later.
  d.KeyFieldCount = static_cast<uint8_t>(std::min<size_t>(description.Fields.size(), UINT8_MAX));
  for (size_t i = 0; i < std::min(description.Fields.size(), INDEX_KEY_FIELDS); ++i) {
    d.KeyFields[i] = description.Fields[i];
    // The length test comes first because FieldDescending may be shorter than Fields.
    d.FieldDescending[i] =
        i < description.FieldDescending.size() && description.FieldDescending[i] ? 1 : 0;
  }
  return d;
}

bool IsAlphabetChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
      return true;
    default:
      // From 0xC0 up the code page holds letters, except the multiplication sign 0xD7 and the
      // division sign 0xF7.
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

bool IsValidFieldName(const std::string& trimmedName, uint16_t language, uint16_t sort) {
  if (trimmedName.empty() || trimmedName.size() > FIELD_NAME_MAX) return false;
  // Only this copy is upper-cased; the caller's name keeps its case.
  std::string upper = trimmedName;
  OSUpperString(language, sort, upper);
  return !upper.empty() && IsAlphabetChar(static_cast<uint8_t>(upper[0]));
}

bool IsStoredField(const TFieldDefinition& field) {
  return field.Computed == 0 && !IsAutoIncField(field);
}

int32_t ComputeRecordSize(const TFieldDefinition* fields, size_t count) {
  int32_t size = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < count; ++i) {
    // An integer of 4 bytes and a string of physical size 11 give 9 + 5 + 12 = 26; an
    // auto-increment field beside them adds nothing.
    if (IsStoredField(fields[i])) size += fields[i].PhysicalSize + 1;
  }
  return size;
}

void ValidateTableDefinition(TTableDefinition& definition, const std::string& database,
                             const std::string& table, const TValidationOptions& options) {
  auto fail = [&](uint16_t code, const std::string& field = {}) {
    RaiseTableError(code, database, table, field);
  };

  if (definition.Encrypted) {
    // The trimmed copy serves the length check only; definition.Password keeps its blanks.
    const std::string password = TrimBlanks(definition.Password);
    if (password.empty() || password.size() >= TABLE_PASSWORD_MAX + 1) fail(TESSEL_INVALIDPASSWORD);
  }
  if (definition.LanguageID != 0 && !OSValidLocale(definition.LanguageID, definition.SortID)) {
    fail(TESSEL_CANNOTLOADLDDRV);
  }
  if (definition.Fields.size() > MAX_FIELD_COUNT) fail(TESSEL_FLDLIMIT);
  if (options.CheckLastAutoInc && options.LastAutoInc < -1) fail(TESSEL_FLDLIMIT);
  if (definition.SecondaryIndexes.size() > static_cast<size_t>(MAX_SECONDARY_INDEX_DEFINITIONS)) {
    fail(TESSEL_INDEXLIMIT);
  }
  if (definition.BlobBlockSize < MIN_BLOB_BLOCK_SIZE) fail(TESSEL_BLOBLIMIT);

  auto& fields = definition.Fields;
  int32_t offset = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    const std::string name = TrimBlanks(field.FieldName.Str());
    // Written back before the checks, so a definition that fails has its fields updated up to and
    // including the failing one.
    field.FieldName = name;
    if (!IsValidFieldName(name, definition.LanguageID, definition.SortID)) {
      fail(TESSEL_INVALIDFIELDNAME, name);
    }
    // Later fields are compared too, so the first of two equal names is reported. Their names have
    // not been normalized yet, hence the trimming inside the loop.
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j == i) continue;
      if (SameNameIgnoringCase(TrimBlanks(fields[j].FieldName.Str()), name)) {
        fail(TESSEL_INVALIDFIELDNAME, name);
      }
    }
    for (size_t j = 0; j < fields.size(); ++j) {
      if (j != i && fields[j].FieldNumber == field.FieldNumber) fail(TESSEL_INVALIDFLDTYPE, name);
    }
    if (field.DataType == dtNone) fail(TESSEL_INVALIDFLDTYPE, name);
    if (UsesDeclaredSize(field.DataType)) {
      if (field.Size < 1 || field.Size > MAX_DECLARED_SIZE) fail(TESSEL_INVALIDFLDTYPE, name);
    } else {
      field.Size = 0;
    }
    if (!VerifyValueText(field, field.DefaultValue.Str()) ||
        !VerifyValueText(field, field.MinValue.Str()) ||
        !VerifyValueText(field, field.MaxValue.Str())) {
      fail(TESSEL_INVALIDVCHKSTRUCT, name);
    }
    if (field.Computed != 0 && !options.AllowComputed) fail(TESSEL_INVALIDFLDTYPE, name);
    if (field.DataType != dtBCD) field.Decimals = 0;
    // The physical size must be current before the offset step below and before ValidateIndexes
    // sums key bytes.
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    if (options.AssignOffsets) {
      if (IsAutoIncField(field)) {
        field.Offset = RECORD_ID_OFFSET;
      } else if (field.Computed == 0) {
        // The running offset may pass 65535 on a definition that is too
        // large; creating the table rejects its record size.
        field.Offset = static_cast<uint16_t>(offset);
        // The extra byte is the has-value flag. A string of physical size 11 followed by an
        // integer get offsets 9 and 21, and the running offset ends at 26, the same figure
        // ComputeRecordSize gives.
        offset += field.PhysicalSize + 1;
      }
    }
  }
  ValidateIndexes(definition, database, table);
}

uint8_t GetFieldValueSize(const TFieldDefinition& field) {
  // A blob's value also holds its signature in the last 4 bytes; leaving those out lets handle and
  // signature be written independently.
  return field.DataType == dtBlob ? 4 : field.PhysicalSize;
}

void PutFieldValue(void* record, const TFieldDefinition& field, const void* value, bool isNull,
                   uint16_t language, uint16_t sort, bool negativeHandleFlag,
                   bool writeComputed) {
  if (field.Computed != 0 && !writeComputed) return;
  auto* image = static_cast<uint8_t*>(record);
  if (IsAutoIncField(field)) {
    // There is no has-value byte to clear, so a null leaves the record identifier as it was.
    if (!isNull) std::memcpy(image + RECORD_ID_OFFSET, value, 4);
    return;
  }
  uint8_t* hasValue = image + field.Offset;
  uint8_t* data = hasValue + 1;
  if (isNull) {
    *hasValue = 0;
    // For a blob this clears the handle but keeps the signature.
    std::memset(data, 0, GetFieldValueSize(field));
    return;
  }
  switch (field.DataType) {
    case dtString: {
      const auto* text = static_cast<const char*>(value);
      // The scan stops at the physical size, so a value without a terminating zero is not read
      // past it.
      size_t length = 0;
      while (length < field.PhysicalSize && text[length] != '\0') ++length;
      if (field.CharCase == fcNoChange) {
        // No case to apply: trimmed and cut in place.
        while (length > 0 && text[length - 1] == ' ') --length;
        length = std::min<size_t>(length, field.Size);
        // Zeroing first supplies the terminator and clears remains of a longer old value. The
        // value must not point into this field's own bytes, since they are wiped before the copy.
        std::memset(data, 0, field.PhysicalSize);
        std::memcpy(data, text, length);
        *hasValue = length == 0 ? 0 : 1;
        break;
      }
      std::string s(text, length);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      if (field.CharCase == fcUpperCase) {
        OSUpperString(language, sort, s);
      } else if (field.CharCase == fcLowerCase) {
        OSLowerString(language, sort, s);
      }
      // Cut after the case change, so the result fits even if the conversion altered the length.
      if (s.size() > field.Size) s.resize(field.Size);
      std::memset(data, 0, field.PhysicalSize);
      std::memcpy(data, s.data(), s.size());
      *hasValue = s.empty() ? 0 : 1;
      break;
    }
    case dtBlob: {
      const auto handle = static_cast<int32_t>(LoadLe32(value));
      // The handle is stored whatever its sign; only the has-value byte depends on it.
      // PutBlobSignature fills the 4 bytes behind it.
      StoreLe32(data, static_cast<uint32_t>(handle));
      *hasValue = handle > 0 ? 1 : handle == 0 ? 0 : (negativeHandleFlag ? 0 : 1);
      break;
    }
    case dtBoolean:
      // Any non-zero input is normalized, so 0xFFFF is stored as 1.
      StoreLe16(data, LoadLe16(value) != 0 ? 1 : 0);
      *hasValue = 1;
      break;
    default:
      // Copied unchecked, so the caller's buffer must hold the full physical size.
      std::memcpy(data, value, field.PhysicalSize);
      *hasValue = 1;
      break;
  }
}

bool GetFieldValue(const void* record, const TFieldDefinition& field, void* value) {
  const auto* image = static_cast<const uint8_t*>(record);
  if (IsAutoIncField(field)) {
    std::memcpy(value, image + RECORD_ID_OFFSET, 4);
    return false;
  }
  // Copied even when the field is null, so the caller's buffer must have room for
  // GetFieldValueSize bytes either way; a field nulled by PutFieldValue yields zeros.
  std::memcpy(value, image + field.Offset + 1, GetFieldValueSize(field));
  return image[field.Offset] == 0;
}

}  // namespace tessel
