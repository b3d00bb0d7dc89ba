#include "engine/core/maintenance/table_upgrade.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/blob_header.h"
#include "engine/common/codec.h"
#include "engine/common/data_header.h"
#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/field_definition.h"
#include "engine/common/index_header.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/maintenance/table_swap.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/compression.h"
#include "engine/support/file_handler.h"
#include "engine/support/language.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/date_time.h"
#include "platform/framework/exception.h"

namespace tessel {
namespace {

// Field definitions of versions 0 to 2 (265 bytes).
constexpr size_t OLD_FIELD_SIZE = 265;
constexpr size_t OLD_FIELD_NAME = 2;
constexpr size_t OLD_FIELD_DESCRIPTION = 33;
constexpr size_t OLD_FIELD_TYPE = 84;
constexpr size_t OLD_FIELD_SUBTYPE = 85;
constexpr size_t OLD_FIELD_SIZE_BYTE = 86;
constexpr size_t OLD_FIELD_DECIMALS = 87;
constexpr size_t OLD_FIELD_OFFSET = 88;
constexpr size_t OLD_FIELD_REQUIRED = 90;
constexpr size_t OLD_FIELD_MIN = 92;
constexpr size_t OLD_FIELD_MAX = 143;
constexpr size_t OLD_FIELD_DEFAULT = 194;

// Index header of versions 0 to 2: 2560 bytes, 76-byte definitions from
// offset 14, the index count at 13.
constexpr size_t OLD_INDEX_HEADER_SIZE = 2560;
constexpr size_t OLD_INDEX_COUNT = 13;
constexpr size_t OLD_INDEX_DEFINITIONS = 14;
constexpr size_t OLD_INDEX_DEFINITION_SIZE = 76;

// Blob fields of versions 0 to 3: has-value byte and reference.
constexpr size_t OLD_BLOB_FIELD_SIZE = 5;
// Old BCD values: has-value byte and a 64-bit integer.
constexpr size_t OLD_BCD_FIELD_SIZE = 9;

constexpr const char* DATA_UPGRADE_EXTENSION = ".DUP";
constexpr const char* INDEX_UPGRADE_EXTENSION = ".IUP";
constexpr const char* BLOB_UPGRADE_EXTENSION = ".BUP";

// Records read and written per file access.
constexpr int32_t RECORDS_PER_BLOCK = 256;

std::string NowText() { return AnsiDateTimeToStr(true, Now()); }

template <size_t N>
TShortString<N> ShortStringAt(const uint8_t* bytes) {
  TShortString<N> text{};
  std::memcpy(&text, bytes, sizeof text);
  if (text.length > N) text.length = static_cast<uint8_t>(N);
  return text;
}

// A byte offset into an old blob file as the block number it starts.
int32_t BlockOfOffset(int32_t offset, uint32_t blockSize) {
  return static_cast<int32_t>((static_cast<int64_t>(offset) - 512) / blockSize + 1);
}

void ConvertLinkAt(uint8_t* bytes, uint32_t blockSize) {
  const auto value = static_cast<int32_t>(LoadLe32(bytes));
  if (value > 0) StoreLe32(bytes, static_cast<uint32_t>(BlockOfOffset(value, blockSize)));
}

// An old BCD value: its decimal digits end in the number of places.
TCurrency OldBcdToCurrency(int64_t stored) {
  const bool negative = stored < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(stored) : static_cast<uint64_t>(stored);
  const int places = static_cast<int>(magnitude % 10);
  const auto digits = static_cast<int64_t>(magnitude / 10);
  // Scaled to the currency's four places; more places are rounded half
  // away from zero.
  int64_t scaled = digits;
  if (places <= 4) {
    for (int p = places; p < 4; ++p) scaled *= 10;
  } else {
    int64_t divisor = 1;
    for (int p = 4; p < places; ++p) divisor *= 10;
    scaled = digits / divisor + (digits % divisor * 2 >= divisor ? 1 : 0);
  }
  return TCurrency{negative ? -scaled : scaled};
}

// How one old field maps onto the new record.
struct TFieldMove {
  TFieldDefinition Field;
  uint16_t OldOffset = 0;
  uint8_t OldDecimals = 0;
};

// Installs a table's language settings for the conversion of its value
// texts and puts the previous ones back, under the settings lock.
class TTableLanguage {
 public:
  TTableLanguage(uint16_t language, uint16_t sort) {
    GetLanguageSettings(previous_);
    TLanguageSettings settings;
    GetDefaultLanguageSettings(language, sort, settings);
    SetLanguageSettings(settings);
  }
  ~TTableLanguage() { SetLanguageSettings(previous_); }
  TTableLanguage(const TTableLanguage&) = delete;
  TTableLanguage& operator=(const TTableLanguage&) = delete;

 private:
  TLanguageSettingsGuard guard_;
  TLanguageSettings previous_;
};

class TTableUpgrade {
 public:
  TTableUpgrade(TDataCursor& cursor, TMaintenanceReport& report)
      : cursor_(cursor),
        report_(report),
        database_(cursor.Database()),
        name_(cursor.TableName()),
        inMemory_(cursor.InMemory()),
        base_((inMemory_ ? std::string() : database_.Path()) + TrimBlanks(name_)) {}

  bool Run();

 private:
  [[noreturn]] void Corrupt(const std::string& field = {}) const {
    RaiseTableError(TESSEL_HEADERCORRUPT, database_.GetProperDataDirectoryName(), name_, field);
  }
  std::string FileOf(const std::string& base, const char* extension) const {
    return EnsureFileExt(base, DATA_FILE_EXTENSION, extension);
  }
  std::string Latest() const { return " upgraded to latest table version " + V5(); }
  static std::string V5() { return "3.00"; }
  void Scramble(uint8_t* bytes, size_t length) const {
    if (!encrypted_) return;
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    EncryptBuffer(bytes, static_cast<uint32_t>(length), key.A, key.B);
  }
  void CheckPassword() const;
  void ReadFields(TFileHandler& data);
  void WriteData(TFileHandler& data);
  void UpgradeIndexFile();
  uint16_t KeySizeOf(const TIndexDefinition& index, bool primary) const;
  void UpgradeBlobFile();
  // Puts the new file `fresh` in place of `old`, keeping the old one under
  // `keepExtension` (on disk).
  void Swap(TFileHandler& old, TFileHandler& fresh, const char* keepExtension);

  TDataCursor& cursor_;
  TMaintenanceReport& report_;
  TDataDirectory& database_;
  std::string name_;
  bool inMemory_;
  std::string base_;
  std::string tempBase_;
  TDataHeader oldHeader_{};
  TDataHeader header_{};
  uint8_t version_ = 0;
  bool encrypted_ = false;
  uint32_t blockSize_ = 512;
  std::vector<TFieldMove> moves_;
};

void TTableUpgrade::CheckPassword() const {
  if (!encrypted_) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&oldHeader_) + offsetof(TDataHeader, Password);
  std::string password(reinterpret_cast<const char*>(bytes + 1),
                       std::min<size_t>(bytes[0], TABLE_PASSWORD_MAX));
  const TScrambleKey key = ScrambleKeySettings().StringKey;
  DecryptBuffer(password.data(), static_cast<uint32_t>(password.size()), key.A, key.B);
  if (!database_.Session().CheckForPassword(password)) {
    RaiseTableError(TESSEL_NOTSUFFTABLERIGHTS, database_.GetProperDataDirectoryName(), name_);
  }
}

void TTableUpgrade::ReadFields(TFileHandler& data) {
  const size_t count = oldHeader_.FieldCount;
  if (count == 0 || count > MAX_FIELD_COUNT) Corrupt();
  const size_t size = version_ <= 2 ? OLD_FIELD_SIZE : FIELD_DEFINITION_SIZE;
  std::vector<uint8_t> block(count * size);
  if (static_cast<int64_t>(DATA_HEADER_SIZE + block.size()) > data.GetSize()) Corrupt();
  (void)data.ReadAt(DATA_HEADER_SIZE, block.data(), static_cast<int32_t>(block.size()));
  Scramble(block.data(), version_ <= 3 ? block.size() % 65536 : block.size());

  TTableLanguage language(oldHeader_.LanguageID, oldHeader_.SortID);
  uint32_t offset = RECORD_HEADER_SIZE;
  report_.BeginStep("Upgrading field definitions for " + name_);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* old = block.data() + i * size;
    TFieldMove move;
    TFieldDefinition& field = move.Field;
    field = TFieldDefinition{};
    if (version_ <= 2) {
      field.FieldNumber = LoadLe16(old);
      field.FieldName = ShortStringAt<30>(old + OLD_FIELD_NAME);
      field.Description = ShortStringAt<50>(old + OLD_FIELD_DESCRIPTION);
      field.DataType = old[OLD_FIELD_TYPE];
      field.SubType = old[OLD_FIELD_SUBTYPE];
      field.Size = old[OLD_FIELD_SIZE_BYTE];
      field.Decimals = old[OLD_FIELD_DECIMALS];
      field.Required = old[OLD_FIELD_REQUIRED];
      field.MinValue = ShortStringAt<50>(old + OLD_FIELD_MIN);
      field.MaxValue = ShortStringAt<50>(old + OLD_FIELD_MAX);
      field.DefaultValue = ShortStringAt<50>(old + OLD_FIELD_DEFAULT);
      move.OldOffset = LoadLe16(old + OLD_FIELD_OFFSET);
      move.OldDecimals = field.Decimals;
    } else {
      TFieldDefinition stored{};
      std::memcpy(&stored, old, FIELD_DEFINITION_SIZE);
      field.FieldNumber = stored.FieldNumber;
      field.FieldName = ShortStringAt<30>(old + offsetof(TFieldDefinition, FieldName));
      field.Description = ShortStringAt<50>(old + offsetof(TFieldDefinition, Description));
      field.DataType = stored.DataType;
      field.SubType = stored.SubType;
      field.Size = stored.Size;
      field.Decimals = stored.Decimals;
      field.Required = stored.Required;
      field.CharCase = version_ == 4 ? stored.CharCase : 0;
      field.MinValue = ShortStringAt<50>(old + offsetof(TFieldDefinition, MinValue));
      field.MaxValue = ShortStringAt<50>(old + offsetof(TFieldDefinition, MaxValue));
      field.DefaultValue = ShortStringAt<50>(old + offsetof(TFieldDefinition, DefaultValue));
      move.OldOffset = stored.Offset;
      move.OldDecimals = stored.PhysicalDecimals;
    }
    try {
      const auto type = static_cast<TDataType>(field.DataType);
      field.MinValue = ConvertExpressionToAnsi(field.MinValue.Str(), type);
      field.MaxValue = ConvertExpressionToAnsi(field.MaxValue.Str(), type);
      field.DefaultValue = ConvertExpressionToAnsi(field.DefaultValue.Str(), type);
    } catch (const Exception&) {
      RaiseTableError(TESSEL_INVALIDVCHKSTRUCT, database_.GetProperDataDirectoryName(), name_,
                      field.FieldName.Str());
    }
    UpdateFieldSize(field);
    field.PhysicalDecimals = field.Decimals;
    if (IsAutoIncField(field)) {
      field.Offset = RECORD_ID_OFFSET;
    } else {
      field.Offset = static_cast<uint16_t>(offset);
      offset += field.PhysicalSize + 1u;
      if (offset > static_cast<uint32_t>(MAX_RECORD_SIZE)) Corrupt(field.FieldName.Str());
    }
    // The old bytes the field is read from must lie inside the old record.
    size_t oldLength = field.PhysicalSize + 1u;
    if (field.DataType == dtBlob && version_ <= 3) oldLength = OLD_BLOB_FIELD_SIZE;
    if (field.DataType == dtBCD) oldLength = OLD_BCD_FIELD_SIZE;
    if (!IsAutoIncField(field) &&
        (move.OldOffset < RECORD_HEADER_SIZE || move.OldOffset + oldLength > oldHeader_.RecordSize)) {
      Corrupt(field.FieldName.Str());
    }
    moves_.push_back(move);
    report_.Progress(static_cast<int64_t>(i + 1), static_cast<int64_t>(count));
  }
  report_.EndStep();
  header_.RecordSize = static_cast<uint16_t>(offset);
}

void TTableUpgrade::WriteData(TFileHandler& data) {
  TFileHandler fresh(FileOf(tempBase_, DATA_FILE_EXTENSION), inMemory_);
  fresh.CreateFile();
  try {
    fresh.WriteAt(0, &header_, static_cast<int32_t>(DATA_HEADER_SIZE));
    std::vector<uint8_t> definitions(moves_.size() * FIELD_DEFINITION_SIZE);
    for (size_t i = 0; i < moves_.size(); ++i) {
      std::memcpy(definitions.data() + i * FIELD_DEFINITION_SIZE, &moves_[i].Field,
                  FIELD_DEFINITION_SIZE);
    }
    Scramble(definitions.data(), definitions.size());
    fresh.WriteAt(DATA_HEADER_SIZE, definitions.data(), static_cast<int32_t>(definitions.size()));
    report_.Log("Field definitions of " + name_ + Latest());

    const size_t oldSize = oldHeader_.RecordSize;
    const size_t newSize = header_.RecordSize;
    const int64_t oldFirst = DATA_HEADER_SIZE + static_cast<int64_t>(oldHeader_.FieldCount) *
                                                    (version_ <= 2 ? OLD_FIELD_SIZE : FIELD_DEFINITION_SIZE);
    const int64_t newFirst = DATA_HEADER_SIZE + static_cast<int64_t>(definitions.size());
    const int32_t records = std::max(oldHeader_.NextRecordNumber - 1, 0);
    if (oldFirst + static_cast<int64_t>(records) * static_cast<int64_t>(oldSize) > data.GetSize()) {
      Corrupt();
    }
    const uint16_t blobCount = oldHeader_.BlobFieldCount;
    std::vector<uint8_t> in(oldSize * RECORDS_PER_BLOCK);
    std::vector<uint8_t> out(newSize * RECORDS_PER_BLOCK);
    report_.BeginStep("Upgrading records for " + name_);
    for (int32_t first = 0; first < records; first += RECORDS_PER_BLOCK) {
      const int32_t n = std::min(RECORDS_PER_BLOCK, records - first);
      (void)data.ReadAt(oldFirst + static_cast<int64_t>(first) * static_cast<int64_t>(oldSize),
                        in.data(), static_cast<int32_t>(oldSize * static_cast<size_t>(n)));
      std::fill(out.begin(), out.end(), uint8_t{0});
      for (int32_t r = 0; r < n; ++r) {
        uint8_t* from = in.data() + static_cast<size_t>(r) * oldSize;
        uint8_t* to = out.data() + static_cast<size_t>(r) * newSize;
        Scramble(from, oldSize);
        std::memcpy(to, from, RECORD_HEADER_SIZE);
        const int64_t ordinal = first + r + 1;
        int32_t blobOrdinal = 0;
        for (const TFieldMove& move : moves_) {
          const TFieldDefinition& field = move.Field;
          if (IsAutoIncField(field)) continue;
          const uint8_t* source = from + move.OldOffset;
          uint8_t* target = to + field.Offset;
          if (field.DataType == dtBlob) {
            ++blobOrdinal;
            if (version_ == 4) {
              std::memcpy(target, source, 9);
            } else {
              std::memcpy(target, source, OLD_BLOB_FIELD_SIZE);
              StoreLe32(target + 5, static_cast<uint32_t>((ordinal - 1) * blobCount + blobOrdinal));
            }
            ConvertLinkAt(target + 1, blockSize_);
          } else if (field.DataType == dtBCD) {
            target[0] = source[0];
            TBcd bcd{};
            if (source[0] != 0 &&
                CurrToBCD(OldBcdToCurrency(static_cast<int64_t>(LoadLe64(source + 1))), bcd, 32,
                          move.OldDecimals)) {
              std::memcpy(target + 1, &bcd, sizeof bcd);
            } else {
              target[0] = 0;
            }
          } else {
            std::memcpy(target, source, field.PhysicalSize + 1u);
          }
        }
        Scramble(to, newSize);
        report_.Progress(ordinal, records);
      }
      fresh.WriteAt(newFirst + static_cast<int64_t>(first) * static_cast<int64_t>(newSize),
                    out.data(), static_cast<int32_t>(newSize * static_cast<size_t>(n)));
    }
    report_.EndStep();
    report_.Log(std::to_string(records) + " records of " + name_ + Latest());
  } catch (...) {
    fresh.CloseFile();
    fresh.DeleteFile();
    throw;
  }
  Swap(data, fresh, DATA_UPGRADE_EXTENSION);
}

uint16_t TTableUpgrade::KeySizeOf(const TIndexDefinition& index, bool primary) const {
  uint32_t size = 0;
  for (size_t k = 0; k < std::min<size_t>(index.KeyFieldCount, INDEX_KEY_FIELDS); ++k) {
    const auto at = std::find_if(moves_.begin(), moves_.end(), [&](const TFieldMove& m) {
      return m.Field.FieldNumber == index.KeyFields[k];
    });
    // A key field the table does not have is left to the repair pass.
    if (at == moves_.end()) return index.KeySize;
    size += GetIndexedSize(at->Field) + 1u;
  }
  if (!primary && index.Unique == 0) size += RECORD_ID_SUFFIX_SIZE;
  return static_cast<uint16_t>(std::min<uint32_t>(size, MAX_KEY_SIZE));
}

void TTableUpgrade::UpgradeIndexFile() {
  TFileHandler old(FileOf(base_, INDEX_FILE_EXTENSION), inMemory_);
  // Without an index file the repair pass builds a new one.
  if (!old.Exists()) return;
  old.OpenFile();
  TIndexHeader header{};
  try {
    if (version_ >= 3) {
      if (old.GetSize() < static_cast<int64_t>(INDEX_HEADER_SIZE)) Corrupt();
      (void)old.ReadAt(0, &header, static_cast<int32_t>(INDEX_HEADER_SIZE));
      Scramble(reinterpret_cast<uint8_t*>(&header), INDEX_HEADER_SIZE);
      header.Version = INDEX_FILE_VERSION;
      report_.Log("Index header of " + name_ + Latest());
    } else {
      std::vector<uint8_t> bytes(OLD_INDEX_HEADER_SIZE);
      if (old.GetSize() < static_cast<int64_t>(bytes.size())) Corrupt();
      (void)old.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
      Scramble(bytes.data(), bytes.size());
      header.ChangeStamp = static_cast<int32_t>(LoadLe32(bytes.data()));
      header.Version = INDEX_FILE_VERSION;
      header.NextPageNumber = 1;
      header.IndexCount = bytes[OLD_INDEX_COUNT];
      if (header.IndexCount > MAX_SECONDARY_INDEXES) Corrupt();
      report_.BeginStep("Upgrading index definitions for " + name_);
      for (int slot = 0; slot <= header.IndexCount; ++slot) {
        const uint8_t* d = bytes.data() + OLD_INDEX_DEFINITIONS +
                           static_cast<size_t>(slot) * OLD_INDEX_DEFINITION_SIZE;
        TIndexDefinition& index = header.Indexes[slot];
        index.IndexName = ShortStringAt<30>(d);
        index.KeySize = d[31];
        index.Descending = d[32];
        std::fill(std::begin(index.FieldDescending), std::end(index.FieldDescending), d[32]);
        index.CaseInsensitive = d[33];
        index.Unique = d[34];
        index.KeyFieldCount = d[35];
        for (size_t k = 0; k < INDEX_KEY_FIELDS; ++k) index.KeyFields[k] = LoadLe16(d + 36 + 2 * k);
        report_.Progress(slot + 1, header.IndexCount + 1);
      }
      // The record index and the full-text slot as a new index file has
      // them: the older header carried neither.
      TIndexDefinition& deleted = header.Indexes[SYS_DELETED_INDEX_SLOT];
      deleted.IndexName = SYS_DELETED_INDEX_NAME;
      deleted.KeySize = SYS_DELETED_KEY_SIZE;
      TIndexDefinition& text = header.Indexes[SYS_TEXT_INDEX_SLOT];
      text.IndexName = SYS_TEXT_INDEX_NAME;
      text.KeySize = SYS_TEXT_KEY_SIZE;
      text.Compression = icFull;
      report_.EndStep();
      report_.Log("Index definitions of " + name_ + Latest());
    }
  } catch (...) {
    old.CloseFile();
    throw;
  }
  // The new file holds the header alone: no page of the old file is
  // carried over, so every page reference starts empty (the repair pass
  // builds the trees), and each key size is the one the current key layout
  // gives the index's fields.
  header.NextPageNumber = 1;
  header.ActualRecordCount = 0;
  for (int slot = 0; slot < static_cast<int>(std::size(header.Indexes)); ++slot) {
    TIndexDefinition& index = header.Indexes[slot];
    index.RootPage = 0;
    index.FreePage = 0;
    index.DataRootPage = 0;
    if (slot <= header.IndexCount) index.KeySize = KeySizeOf(index, slot == 0);
  }
  Scramble(reinterpret_cast<uint8_t*>(&header), INDEX_HEADER_SIZE);
  TFileHandler fresh(FileOf(tempBase_, INDEX_FILE_EXTENSION), inMemory_);
  fresh.CreateFile();
  try {
    fresh.WriteAt(0, &header, static_cast<int32_t>(INDEX_HEADER_SIZE));
  } catch (...) {
    old.CloseFile();
    fresh.CloseFile();
    fresh.DeleteFile();
    throw;
  }
  Swap(old, fresh, INDEX_UPGRADE_EXTENSION);
}

void TTableUpgrade::UpgradeBlobFile() {
  const bool hasBlobs = std::any_of(moves_.begin(), moves_.end(), [](const TFieldMove& m) {
    return m.Field.DataType == dtBlob;
  });
  TFileHandler old(FileOf(base_, BLOB_FILE_EXTENSION), inMemory_);
  if (!hasBlobs || !old.Exists()) return;
  old.OpenFile();
  TFileHandler fresh(FileOf(tempBase_, BLOB_FILE_EXTENSION), inMemory_);
  try {
    if (old.GetSize() < static_cast<int64_t>(BLOB_HEADER_SIZE)) Corrupt();
    std::vector<uint8_t> header(BLOB_HEADER_SIZE);
    (void)old.ReadAt(0, header.data(), static_cast<int32_t>(header.size()));
    Scramble(header.data(), header.size());
    header[offsetof(TBlobHeader, Version)] = BLOB_FILE_VERSION;
    for (const size_t at : {offsetof(TBlobHeader, FirstFreeBlock), offsetof(TBlobHeader, NextBlockNumber)}) {
      const auto value = static_cast<int32_t>(LoadLe32(header.data() + at));
      if (value != 0) StoreLe32(header.data() + at, static_cast<uint32_t>(BlockOfOffset(value, blockSize_)));
    }
    const int32_t next = static_cast<int32_t>(LoadLe32(header.data() + offsetof(TBlobHeader, NextBlockNumber)));
    const int64_t present = (old.GetSize() - static_cast<int64_t>(BLOB_HEADER_SIZE)) / blockSize_;
    if (next < 1 || next - 1 > present) Corrupt();
    report_.Log("BLOB header of " + name_ + Latest());
    Scramble(header.data(), header.size());
    fresh.CreateFile();
    fresh.WriteAt(0, header.data(), static_cast<int32_t>(header.size()));
    std::vector<uint8_t> block(blockSize_);
    const int32_t blocks = next - 1;
    report_.BeginStep("Upgrading BLOB blocks for " + name_);
    for (int32_t k = 1; k <= blocks; ++k) {
      const int64_t at = static_cast<int64_t>(BLOB_HEADER_SIZE) + static_cast<int64_t>(k - 1) * blockSize_;
      (void)old.ReadAt(at, block.data(), static_cast<int32_t>(blockSize_));
      Scramble(block.data(), block.size());
      ConvertLinkAt(block.data(), blockSize_);
      ConvertLinkAt(block.data() + 4, blockSize_);
      // The current format scrambles a block's header and its data apart.
      Scramble(block.data(), BLOB_BLOCK_HEADER_SIZE);
      Scramble(block.data() + BLOB_BLOCK_HEADER_SIZE, block.size() - BLOB_BLOCK_HEADER_SIZE);
      fresh.WriteAt(at, block.data(), static_cast<int32_t>(blockSize_));
      report_.Progress(k, blocks);
    }
    report_.EndStep();
    report_.Log(std::to_string(blocks) + " BLOB blocks of " + name_ + Latest());
  } catch (...) {
    old.CloseFile();
    if (fresh.IsOpen()) {
      fresh.CloseFile();
      fresh.DeleteFile();
    }
    throw;
  }
  Swap(old, fresh, BLOB_UPGRADE_EXTENSION);
}

void TTableUpgrade::Swap(TFileHandler& old, TFileHandler& fresh, const char* keepExtension) {
  old.CloseFile();
  fresh.Flush();
  fresh.CloseFile();
  const std::string name = old.FileName();
  if (inMemory_) {
    old.DeleteFile();
  } else {
    TFileHandler kept(name.substr(0, name.find_last_of('.')) + keepExtension, false);
    if (kept.Exists()) kept.DeleteFile();
    old.RenameFile(kept.FileName());
  }
  fresh.RenameFile(name);
}

bool TTableUpgrade::Run() {
  TFileHandler data(FileOf(base_, DATA_FILE_EXTENSION), inMemory_);
  data.OpenFile();
  try {
    if (data.GetSize() < static_cast<int64_t>(DATA_HEADER_SIZE)) Corrupt();
    (void)data.ReadAt(0, &oldHeader_, static_cast<int32_t>(DATA_HEADER_SIZE));
    version_ = oldHeader_.Version;
    if (version_ == DATA_FILE_VERSION) {
      report_.Log(name_ + " is already at the highest table version of " + V5() +
                  ", upgrade aborted");
      data.CloseFile();
      return false;
    }
    if (version_ > DATA_FILE_VERSION) {
      report_.Log(name_ +
                  " is already at a higher table version then the current engine version, "
                  "upgrade aborted");
      data.CloseFile();
      return false;
    }
    encrypted_ = oldHeader_.Encrypted == 1;
    CheckPassword();
    blockSize_ = oldHeader_.BlobBlockSize == 0 ? 512 : oldHeader_.BlobBlockSize;
    if (blockSize_ < MIN_BLOB_BLOCK_SIZE || blockSize_ > MAX_BLOB_BLOCK_SIZE) Corrupt();
    report_.Log("Upgrade of table " + name_ + " to version " + V5() + " started at " + NowText());
    header_ = oldHeader_;
    header_.Version = DATA_FILE_VERSION;
    if (version_ <= 3) {
      header_.LastBlobSignature =
          oldHeader_.BlobFieldCount * std::max(oldHeader_.NextRecordNumber - 1, 0);
    }
    header_.EngineVersion = ENGINE_VERSION;
    ReadFields(data);
    tempBase_ = (inMemory_ ? std::string() : database_.Path()) +
                StripDataExtension(database_.GetTempDataTableName(inMemory_));
    WriteData(data);
  } catch (...) {
    if (data.IsOpen()) data.CloseFile();
    throw;
  }
  UpgradeIndexFile();
  UpgradeBlobFile();

  TRepairOptions repair;
  repair.VerifyOnly = false;
  repair.AdoptSignatures = true;
  repair.ForceIndexRebuild = true;
  (void)RepairTable(cursor_, repair, report_);
  report_.Log("Upgrade of table " + name_ + " to version " + V5() + " completed at " + NowText());
  return true;
}

}  // namespace

bool UpgradeTable(TDataCursor& cursor, TMaintenanceReport& report) {
  if (cursor.GetIsRemote()) [[unlikely]]
    return TRemoteTableOperations::UpgradeTable(
        *cursor.RemoteCursor(), TRemoteTableOperations::TargetOf(cursor), report);
  cursor.CheckNotOpen();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  return TTableUpgrade(cursor, report).Run();
}

}  // namespace tessel
