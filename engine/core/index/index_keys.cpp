// Keys of the index file's slots: comparison settings, building a key from
// a record image, and key violations.
//
// | PART | SIZE | DESCRIPTION |
// |---|---|---|
// | per key field | 1 + indexed size | has-value byte, then the PrepareDataForIndex segment |
// | suffix (not unique) | 4 | the record identifier, FlipIntegerBits |
//
// The "Sys Deleted" key is the record's status byte (0 active, 1 deleted)
// followed by its record identifier (FlipIntegerBits): one key for every
// physical record, so an identifier is found whether its record is active
// or free.
#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/table/data_file.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/key_encoding.h"

namespace tessel {

const TKeyCompareInfo& TIndexFile::GetKeyCompareInfo(int slot) {
  CheckSlot(slot);
  if (keyInfo_[slot]) return *keyInfo_[slot];
  const TIndexDefinition& d = header_.Indexes[slot];
  TKeyCompareInfo info;
  info.IndexSlot = slot;
  info.Descending = slot != SYS_DELETED_INDEX_SLOT && d.Descending != 0;
  info.Language = table_.GetLanguageID();
  info.SortID = table_.GetSortID();
  if (slot != SYS_DELETED_INDEX_SLOT && slot != SYS_TEXT_INDEX_SLOT) {
    const TDataFile& data = table_.DataFile();
    const size_t fields = std::min<size_t>(d.KeyFieldCount, INDEX_KEY_FIELDS);
    for (size_t i = 0; i < fields; ++i) {
      TFieldDefinition field{};
      if (!data.GetFieldDefinitionByNumber(d.KeyFields[i], field)) RaiseCorrupt();
      keyPositions_[slot][i] = field.Position;
      info.AddField(field, d.FieldDescending[i] != 0);
    }
  }
  keyInfo_[slot] = info;
  return *keyInfo_[slot];
}

void TIndexFile::GetDeletedKeyValues(const uint8_t* record, uint8_t* key) {
  key[0] = GetRecordStatus(record);
  FlipIntegerBits(GetRecordID(record), key + 1);
}

bool BuildIndexKey(const TIndexDefinition& d, const TFieldDefinition* const* fields,
                   size_t fieldCount, bool unique, uint16_t language, uint16_t sort,
                   const uint8_t* record, uint8_t* key, bool exactSize) {
  const size_t keySize = d.KeySize;
  std::memset(key, 0, keySize);
  const bool wholeDescending = d.Descending != 0;
  size_t offset = 0;
  for (size_t i = 0; i < fieldCount; ++i) {
    const TFieldDefinition& field = *fields[i];
    const size_t size = GetIndexedSize(field);
    if (offset + 1 + size > keySize) return false;
    bool hasValue = true;
    const uint8_t* source = record + RECORD_ID_OFFSET;
    if (!IsAutoIncField(field)) {
      hasValue = record[field.Offset] != 0;
      source = record + field.Offset + 1;
    }
    key[offset] = hasValue ? 1 : 0;
    PrepareDataForIndex(field, hasValue ? source : nullptr, key + offset, d.CaseInsensitive != 0,
                        !wholeDescending && d.FieldDescending[i] != 0, language, sort);
    offset += 1 + size;
  }
  if (!unique) {
    if (offset + RECORD_ID_SUFFIX_SIZE != keySize) return false;
    FlipIntegerBits(GetRecordID(record), key + offset);
    return true;
  }
  return offset == keySize || !exactSize;
}

void TIndexFile::GetKeyValues(int slot, const uint8_t* record, uint8_t* key) {
  if (slot == SYS_DELETED_INDEX_SLOT) {
    GetDeletedKeyValues(record, key);
    return;
  }
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  const TDataFile& data = table_.DataFile();
  const TFieldDefinition* fields[INDEX_KEY_FIELDS];
  const size_t count = std::min<size_t>(info.FieldCount, INDEX_KEY_FIELDS);
  for (size_t i = 0; i < count; ++i) fields[i] = &data.Field(keyPositions_[slot][i]);
  // The text index's key need not fill its size.
  if (!BuildIndexKey(header_.Indexes[slot], fields, count, GetKeyUnique(slot), info.Language,
                     info.SortID, record, key, slot != SYS_TEXT_INDEX_SLOT))
    RaiseCorrupt();
}

void TIndexFile::CheckForKeyViolation(int slot, const uint8_t* key) {
  if (!GetKeyUnique(slot)) return;
  bool found = false;
  (void)SearchKey(nullptr, slot, key, found);
  if (found) RaiseKeyViolationError(slot);
}

void TIndexFile::RaiseKeyViolationError(int slot) const {
  RaiseTable(TESSEL_KEYVIOL, IndexName(slot));
}

}  // namespace tessel
