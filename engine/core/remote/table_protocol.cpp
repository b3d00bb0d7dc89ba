#include "engine/core/remote/table_protocol.h"

#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/remote/remote_protocol.h"
#include "engine/core/table/data_table.h"
#include "engine/core/text/text_index.h"

namespace tessel {

namespace {

// Bounds a peer's counts are held to before anything is reserved; they lie
// above what a valid definition may carry, so that the operation itself
// reports a definition that is too large with its own error.
constexpr uint32_t MAX_REMOTE_FIELDS = 4096;
constexpr uint32_t MAX_REMOTE_INDEXES = 64;
constexpr uint32_t MAX_REMOTE_KEY_FIELDS = 64;
constexpr uint32_t MAX_REMOTE_STOP_WORDS = 1u << 16;

[[noreturn]] void Malformed() { RaiseError(TESSEL_UNCOMPRESS); }

void CheckCount(TRemoteMessage& m, uint32_t count, uint32_t limit, uint32_t minItemBytes) {
  if (count > limit || count > static_cast<uint32_t>(m.RemainingReplySize()) / minItemBytes)
    Malformed();
}

// A list of 16-bit numbers as one item.
void PackNumbers(TRemoteMessage& m, const std::vector<uint16_t>& numbers) {
  std::vector<uint8_t> bytes;
  for (uint16_t n : numbers) {
    bytes.push_back(static_cast<uint8_t>(n));
    bytes.push_back(static_cast<uint8_t>(n >> 8));
  }
  m.Pack(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::vector<uint16_t> UnpackNumbers(TRemoteMessage& m, uint32_t limit) {
  const std::string_view item = m.UnpackItem();
  if (item.size() % 2 != 0 || item.size() / 2 > limit) Malformed();
  std::vector<uint16_t> numbers;
  for (size_t i = 0; i < item.size(); i += 2)
    numbers.push_back(static_cast<uint16_t>(static_cast<uint8_t>(item[i]) |
                                            (static_cast<uint8_t>(item[i + 1]) << 8)));
  return numbers;
}

void PackField(TRemoteMessage& m, TFieldDefinition field) {
  field.CompiledExpression = 0;  // a handle of the sender's memory
  m.Pack(&field, FIELD_DEFINITION_SIZE);
}

TFieldDefinition UnpackField(TRemoteMessage& m) {
  TFieldDefinition field{};
  if (m.Unpack(&field, FIELD_DEFINITION_SIZE) != FIELD_DEFINITION_SIZE) Malformed();
  field.CompiledExpression = 0;
  return field;
}

std::vector<TFieldDefinition> UnpackFields(TRemoteMessage& m) {
  const uint32_t count = m.Unpack32();
  CheckCount(m, count, MAX_REMOTE_FIELDS, FIELD_DEFINITION_SIZE);
  std::vector<TFieldDefinition> fields;
  fields.reserve(count);
  for (uint32_t i = 0; i < count; ++i) fields.push_back(UnpackField(m));
  return fields;
}

void PackFields(TRemoteMessage& m, const std::vector<TFieldDefinition>& fields) {
  m.Pack32(static_cast<uint32_t>(fields.size()));
  for (const TFieldDefinition& f : fields) PackField(m, f);
}

void PackCharSet(TRemoteMessage& m, const TCharSet& set) {
  m.Pack(set.Bits.data(), static_cast<int32_t>(CHAR_SET_SIZE));
}

TCharSet UnpackCharSet(TRemoteMessage& m) {
  TCharSet set;
  if (m.Unpack(set.Bits.data(), static_cast<int32_t>(CHAR_SET_SIZE)) !=
      static_cast<int32_t>(CHAR_SET_SIZE))
    Malformed();
  return set;
}

void PackIndexDescription(TRemoteMessage& m, const TIndexDescription& d) {
  m.PackText(d.Name);
  PackNumbers(m, d.Fields);
  std::vector<uint8_t> descending;
  for (bool b : d.FieldDescending) descending.push_back(b ? 1 : 0);
  m.Pack(descending.data(), static_cast<int32_t>(descending.size()));
  m.PackBool(d.Descending);
  m.PackBool(d.CaseInsensitive);
  m.PackBool(d.Unique);
  m.PackByte(static_cast<uint8_t>(d.Compression));
}

TIndexDescription UnpackIndexDescription(TRemoteMessage& m) {
  TIndexDescription d;
  d.Name = m.UnpackText();
  d.Fields = UnpackNumbers(m, MAX_REMOTE_KEY_FIELDS);
  const std::string_view descending = m.UnpackItem();
  if (descending.size() > MAX_REMOTE_KEY_FIELDS) Malformed();
  for (char c : descending) d.FieldDescending.push_back(c != 0);
  d.Descending = m.UnpackBool();
  d.CaseInsensitive = m.UnpackBool();
  d.Unique = m.UnpackBool();
  d.Compression = static_cast<TIndexCompression>(m.UnpackByte());
  return d;
}

}  // namespace

void TTableTarget::Pack(TRemoteMessage& m) const {
  m.Pack32(CursorID);
  m.PackText(Table);
  m.PackBool(Exclusive);
  m.PackBool(ReadOnly);
}

TTableTarget TTableTarget::Unpack(TRemoteMessage& m) {
  TTableTarget t;
  t.CursorID = m.Unpack32();
  t.Table = m.UnpackText();
  t.Exclusive = m.UnpackBool();
  t.ReadOnly = m.UnpackBool();
  return t;
}

void PackTableDefinition(TRemoteMessage& m, const TTableDefinition& d) {
  m.Pack16(d.LanguageID);
  m.Pack16(d.SortID);
  m.Pack16(d.UserMajorVersion);
  m.Pack16(d.UserMinorVersion);
  m.PackBool(d.Encrypted);
  m.PackText(d.Password);
  m.PackText(d.Description);
  m.Pack32(d.BlobBlockSize);
  PackFields(m, d.Fields);
  PackIndexDescription(m, d.PrimaryIndex);
  m.Pack32(static_cast<uint32_t>(d.SecondaryIndexes.size()));
  for (const TIndexDescription& i : d.SecondaryIndexes) PackIndexDescription(m, i);
  PackNumbers(m, d.TextIndex.Fields);
  m.PackBool(d.TextIndex.HasStopWords);
  PackNames(m, d.TextIndex.StopWords);
  PackCharSet(m, d.TextIndex.SpaceChars);
  PackCharSet(m, d.TextIndex.IncludeChars);
  m.PackBool(d.AllowEmptyPrimary);
}

TTableDefinition UnpackTableDefinition(TRemoteMessage& m) {
  TTableDefinition d;
  d.LanguageID = m.Unpack16();
  d.SortID = m.Unpack16();
  d.UserMajorVersion = m.Unpack16();
  d.UserMinorVersion = m.Unpack16();
  d.Encrypted = m.UnpackBool();
  d.Password = m.UnpackText();
  d.Description = m.UnpackText();
  d.BlobBlockSize = m.Unpack32();
  d.Fields = UnpackFields(m);
  d.PrimaryIndex = UnpackIndexDescription(m);
  const uint32_t secondary = m.Unpack32();
  // An index description takes at least eight items.
  CheckCount(m, secondary, MAX_REMOTE_INDEXES, 8 * 4);
  for (uint32_t i = 0; i < secondary; ++i) d.SecondaryIndexes.push_back(UnpackIndexDescription(m));
  d.TextIndex.Fields = UnpackNumbers(m, MAX_REMOTE_KEY_FIELDS);
  d.TextIndex.HasStopWords = m.UnpackBool();
  d.TextIndex.StopWords = UnpackNames(m, MAX_REMOTE_STOP_WORDS);
  d.TextIndex.SpaceChars = UnpackCharSet(m);
  d.TextIndex.IncludeChars = UnpackCharSet(m);
  d.AllowEmptyPrimary = m.UnpackBool();
  return d;
}

void PackIndexDefinition(TRemoteMessage& m, const TIndexDefinition& definition) {
  m.Pack(&definition, static_cast<int32_t>(INDEX_DEFINITION_SIZE));
}

TIndexDefinition UnpackIndexDefinition(TRemoteMessage& m) {
  TIndexDefinition d{};
  if (m.Unpack(&d, static_cast<int32_t>(INDEX_DEFINITION_SIZE)) !=
      static_cast<int32_t>(INDEX_DEFINITION_SIZE))
    Malformed();
  return d;
}

void PackRepairOptions(TRemoteMessage& m, const TRepairOptions& o) {
  m.PackBool(o.VerifyOnly);
  m.PackBool(o.AdoptSignatures);
  m.PackBool(o.ForceIndexRebuild);
}

TRepairOptions UnpackRepairOptions(TRemoteMessage& m) {
  TRepairOptions o;
  o.VerifyOnly = m.UnpackBool();
  o.AdoptSignatures = m.UnpackBool();
  o.ForceIndexRebuild = m.UnpackBool();
  return o;
}

void PackOptimizeOptions(TRemoteMessage& m, const TOptimizeOptions& o) {
  m.PackText(o.IndexName);
  m.PackBool(o.NoBackup);
}

TOptimizeOptions UnpackOptimizeOptions(TRemoteMessage& m) {
  TOptimizeOptions o;
  o.IndexName = m.UnpackText();
  o.NoBackup = m.UnpackBool();
  return o;
}

TRemoteTableDescription TRemoteTableDescription::Describe(TDataTable& table,
                                                          TDataCursor* cursor) {
  TRemoteTableDescription d;
  table.GetDataHeader(d.Header);
  d.Header.Password = std::string_view();
  d.VersionText = table.GetVersionNum();
  d.LastUpdated = table.GetLastUpdated();
  d.PhysicalRecords = table.GetPhysicalRecordsUsed();
  d.BlobBlockSize = table.GetBlobBlockSize();
  for (int32_t position = 1; position <= d.Header.FieldCount; ++position) {
    TFieldDefinition field{};
    table.GetFieldDefinitionByPos(position, field);
    field.CompiledExpression = 0;
    d.Fields.push_back(field);
  }
  TIndexFile& index = table.IndexFile();
  d.HasIndexFile = index.IsOpen();
  if (!d.HasIndexFile) return d;
  std::vector<int> slots;
  if (index.HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_SLOT);
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(slot);
  for (int slot : slots)
    d.Indexes.push_back(TIndex{slot, index.GetIndexDefinition(slot), index.GetKeyUnique(slot),
                               index.GetKeyFields(slot)});
  d.TextFields = index.GetKeyFields(SYS_TEXT_INDEX_SLOT);
  if (cursor != nullptr) {
    // The cursor's own copy: it reads pages its exclusive table keeps in
    // memory as well as those on disk.
    d.StopWords = cursor->GetTextStopWords().Items();
    d.SpaceChars = cursor->GetTextSpaceChars();
    d.IncludeChars = cursor->GetTextIncludeChars();
    return d;
  }
  TTextIndexParams params;
  params.SetLanguage(table.GetLanguageID(), table.GetSortID());
  table.ReadLockTable();
  try {
    TIndexFileTextParams(index, nullptr, {}, table.Name()).ReadTextIndexParams(params);
  } catch (...) {
    try {
      table.ReadUnlockTable();
    } catch (...) {
      // The read's own error is the one to report.
    }
    throw;
  }
  table.ReadUnlockTable();
  d.StopWords = params.StopWords().Items();
  d.SpaceChars = params.SpaceChars;
  d.IncludeChars = params.IncludeChars;
  return d;
}

const TFieldDefinition* TRemoteTableDescription::FieldByNumber(uint16_t number) const {
  for (const TFieldDefinition& f : Fields)
    if (f.FieldNumber == number) return &f;
  return nullptr;
}

void TRemoteTableDescription::Pack(TRemoteMessage& m) const {
  m.Pack(&Header, static_cast<int32_t>(DATA_HEADER_SIZE));
  m.PackText(VersionText);
  uint64_t bits;
  std::memcpy(&bits, &LastUpdated, sizeof bits);
  m.Pack64(bits);
  m.Pack32(static_cast<uint32_t>(PhysicalRecords));
  m.Pack32(BlobBlockSize);
  PackFields(m, Fields);
  m.PackBool(HasIndexFile);
  m.Pack32(static_cast<uint32_t>(Indexes.size()));
  for (const TIndex& i : Indexes) {
    m.Pack32(static_cast<uint32_t>(i.Slot));
    PackIndexDefinition(m, i.Definition);
    m.PackBool(i.Unique);
    PackNumbers(m, i.KeyFields);
  }
  PackNumbers(m, TextFields);
  PackNames(m, StopWords);
  PackCharSet(m, SpaceChars);
  PackCharSet(m, IncludeChars);
}

TRemoteTableDescription TRemoteTableDescription::Unpack(TRemoteMessage& m) {
  TRemoteTableDescription d;
  if (m.Unpack(&d.Header, static_cast<int32_t>(DATA_HEADER_SIZE)) !=
      static_cast<int32_t>(DATA_HEADER_SIZE))
    Malformed();
  d.VersionText = m.UnpackText();
  const uint64_t bits = m.Unpack64();
  std::memcpy(&d.LastUpdated, &bits, sizeof bits);
  d.PhysicalRecords = static_cast<int32_t>(m.Unpack32());
  d.BlobBlockSize = m.Unpack32();
  d.Fields = UnpackFields(m);
  d.HasIndexFile = m.UnpackBool();
  const uint32_t count = m.Unpack32();
  CheckCount(m, count, MAX_REMOTE_INDEXES, 4 * 4 + INDEX_DEFINITION_SIZE);
  for (uint32_t n = 0; n < count; ++n) {
    TIndex i;
    i.Slot = static_cast<int32_t>(m.Unpack32());
    i.Definition = UnpackIndexDefinition(m);
    i.Unique = m.UnpackBool();
    i.KeyFields = UnpackNumbers(m, MAX_REMOTE_KEY_FIELDS);
    d.Indexes.push_back(std::move(i));
  }
  d.TextFields = UnpackNumbers(m, MAX_REMOTE_KEY_FIELDS);
  d.StopWords = UnpackNames(m, MAX_REMOTE_STOP_WORDS);
  d.SpaceChars = UnpackCharSet(m);
  d.IncludeChars = UnpackCharSet(m);
  return d;
}

}  // namespace tessel
