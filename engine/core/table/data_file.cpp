#include "engine/core/table/data_file.h"

#include <algorithm>
#include <cstring>

#include "engine/common/blob_header.h"
#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/header_clock.h"
#include "engine/support/compression.h"
#include "engine/support/language.h"

namespace tessel {

TDataFile::TDataFile(TDataTable& table) : TFileHandler({}, table.InMemory()), table_(table) {}

TDataFile::~TDataFile() {
  // The chains point into records_; drop them first.
  recent_.Reset();
  parked_.Reset();
  records_.clear();
  detached_.clear();
}

void TDataFile::RaiseTable(uint16_t code, const std::string& field) const {
  RaiseTableError(code, table_.DatabaseName(), table_.Name(), field);
}

bool TDataFile::ForceBufferFlush() const { return table_.Session().ForceBufferFlush(); }

// Rounds up to whole steps, so a request for 5000 bytes gives 8192. A buffer that is already large
// enough keeps its size, and bytes already in it survive the growth.
void TDataFile::GrowBuffer(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() >= size) return;
  buffer.resize((size + FILE_BUFFER_STEP - 1) / FILE_BUFFER_STEP * FILE_BUFFER_STEP);
}

int32_t TDataFile::ReadAt(int64_t offset, void* buffer, int32_t count) {
  return TFileHandler::ReadAt(offset, buffer, count, true);
}

void TDataFile::WriteAt(int64_t offset, const void* buffer, int32_t count) {
  table_.JournaledWriteAt(jfData, *this, offset, buffer, count);
}

// --- Open, create, close -------------------------------------------------------

void TDataFile::OpenFile() {
  // A second open is a no-op: the kept header is not read again, so changes made in the file since
  // then are found through CheckForChanges.
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    ReloadHeaderAndFields();
  } catch (...) {
    try {
      CloseFile();
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
}

void TDataFile::ReloadHeaderAndFields() {
  ReadHeader();
  CheckHeaderVersion();
  // Every record holds at least its status, number and identifier; a
  // smaller size cannot come from a table the engine wrote.
  if (header_.RecordSize < RECORD_HEADER_SIZE) RaiseTable(TESSEL_HEADERCORRUPT);
  // A 100-byte record gives 8192 / 100 = 81 records per block. Records larger than a block would
  // give 0, hence the minimum of 1. The size test above also keeps the divisor from being zero.
  recordsPerBlock_ = std::max(1, READ_BLOCK_SIZE / header_.RecordSize);
  if (header_.FieldCount > MAX_FIELD_COUNT) RaiseTable(TESSEL_HEADERCORRUPT);
  // The blob file's blocks hold an 18-byte header and at least some data.
  if (header_.BlobFieldCount > 0 &&
      (GetBlobBlockSize() < MIN_BLOB_BLOCK_SIZE || GetBlobBlockSize() > MAX_BLOB_BLOCK_SIZE)) {
    // A stored block size of 0 is tested as the default size, because GetBlobBlockSize substitutes
    // it. Tables without blob fields skip the test, whatever the header holds.
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  // Needs the header's field count and encrypted byte, and the limit on the count must already
  // have been tested, since it sets how much is allocated and read.
  ReadFields();
  SizeRecordCache();
}

// The order matters: FreeRecordBuffers moves records that callers still hold to detached_, and the
// next line destroys them. No record pointer of this file may be used after the close. The kept
// header is not reset.
void TDataFile::CloseFile() {
  FreeRecordBuffers();
  detached_.clear();
  recordPool_.Clear();
  FreeFieldDefinitions();
  fieldsChanged_ = false;
  readBuffer_ = {};
  writeBuffer_ = {};
  TFileHandler::CloseFile();
}

// Writes capacity + 1 bytes from lengthByte on, so the target must be that large. With capacity 15
// and the text "abc", byte 0 becomes 3, bytes 1-3 hold the characters and bytes 4-15 are zero. The
// length byte stays plain even when enciphering, as the reader needs it to know how many
// characters to decipher.
void TDataFile::StoreHeaderString(uint8_t* lengthByte, size_t capacity, const std::string& text,
                                  bool encipher) {
  const size_t length = std::min(text.size(), capacity);
  std::memset(lengthByte, 0, capacity + 1);
  lengthByte[0] = static_cast<uint8_t>(length);
  std::memcpy(lengthByte + 1, text.data(), length);
  if (encipher) {
    const TScrambleKey key = ScrambleKeySettings().StringKey;
    EncryptBuffer(lengthByte + 1, static_cast<uint32_t>(length), key.A, key.B);
  }
}

// Deciphers a copy, so the kept header stays exactly as it is stored in the file and can be
// written back without enciphering it again.
std::string TDataFile::DecipherHeaderString(const uint8_t* chars, size_t length) const {
  std::string text(reinterpret_cast<const char*>(chars), length);
  if (GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().StringKey;
    DecryptBuffer(text.data(), static_cast<uint32_t>(text.size()), key.A, key.B);
  }
  return text;
}

// The image and the definitions are built in locals, and the limits are tested before CreateFile.
// An error up to that point therefore leaves no new file and does not disturb the members.
void TDataFile::CreateDataFile(const TTableDefinition& definition) {
  TDataHeader header{};
  header.LanguageID = definition.LanguageID;
  header.SortID = definition.SortID;
  header.UserMajorVersion = definition.UserMajorVersion;
  header.UserMinorVersion = definition.UserMinorVersion;
  header.Encrypted = definition.Encrypted ? 1 : 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&header);
  StoreHeaderString(bytes + offsetof(TDataHeader, Password), TABLE_PASSWORD_MAX,
                    definition.Encrypted ? definition.Password : std::string(),
                    definition.Encrypted);
  StoreHeaderString(bytes + offsetof(TDataHeader, Description), TABLE_DESCRIPTION_MAX,
                    definition.Description, definition.Encrypted);

  // Tested before the narrowing to 16 bits below, where a larger count would be cut silently. The
  // record size is treated the same way further down.
  if (definition.Fields.size() > MAX_FIELD_COUNT) RaiseTable(TESSEL_FLDLIMIT);
  header.FieldCount = static_cast<uint16_t>(definition.Fields.size());
  header.BlobBlockSize = definition.BlobBlockSize;
  if (definition.BlobBlockSize > MAX_BLOB_BLOCK_SIZE) RaiseTable(TESSEL_BLOBLIMIT);
  std::vector<std::unique_ptr<TFieldDefinition>> fields;
  uint16_t blobFields = 0;
  for (const TFieldDefinition& field : definition.Fields) {
    // The definitions are copied as they stand, so their sizes and offsets must already be set;
    // ComputeRecordSize below only yields the total.
    fields.push_back(std::make_unique<TFieldDefinition>(field));
    // The counter grows only for blob fields, because the right side of && is not evaluated for
    // others. The error names the first field beyond the limit.
    if (field.DataType == dtBlob && ++blobFields > MAX_BLOB_FIELD_COUNT) {
      RaiseTable(TESSEL_BLOBLIMIT, field.FieldName.Str());
    }
  }
  header.BlobFieldCount = blobFields;

  header.Version = DATA_FILE_VERSION;
  header.FirstFreeRecord = 0;
  header.NextRecordNumber = 1;
  header.LastRecordID = 0;
  header.ChangeStamp = 0;
  const int32_t recordSize = ComputeRecordSize(definition.Fields.data(), definition.Fields.size());
  if (recordSize > MAX_RECORD_SIZE) RaiseTable(TESSEL_RECTOOBIG);
  header.RecordSize = static_cast<uint16_t>(recordSize);
  // Without this mark WriteHeader(false) below would write nothing; fieldsChanged_ does the same
  // for WriteFields. The stamp starts at 0, so the first header in the file carries 1.
  header.HeaderChanged = 1;

  TFileHandler::CreateFile();
  header_ = header;
  fields_ = std::move(fields);
  fieldsChanged_ = true;
  recordsPerBlock_ = std::max(1, READ_BLOCK_SIZE / header_.RecordSize);
  SizeRecordCache();
  WriteHeader(false);
  WriteFields();
}

// --- Header ----------------------------------------------------------------------

void TDataFile::ReadHeader() {
  // Read into a local, so a short file raises an error and leaves the kept header as it was.
  TDataHeader header{};
  if (ReadAt(0, &header, DATA_HEADER_SIZE) != static_cast<int32_t>(DATA_HEADER_SIZE)) {
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  // WriteHeader stores the image before it clears this byte, so a header from disk can carry a 1
  // here that says nothing about the kept copy.
  header.HeaderChanged = 0;
  header_ = header;
}

bool TDataFile::WriteHeader(bool force) {
  if (!HeaderChanged() && !force) return false;
  // The stamp and times go into a copy that replaces the kept header only after the write. If
  // WriteAt raises, the old stamp and the changed flag remain and a later call tries again.
  TDataHeader header = header_;
  // The addition is unsigned so that 2147483647 wraps to the lowest negative value instead of
  // overflowing a signed integer. Stamps are compared only for equality, so the wrap does no harm
  // to the comparison.
  header.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header.ChangeStamp) + 1u);
  header.EngineVersion = ENGINE_VERSION;
  header.LastUpdated = CurrentHeaderDateTime() - DATE_DELTA;
  WriteAt(0, &header, DATA_HEADER_SIZE);
  header.HeaderChanged = 0;
  header_ = header;
  table_.SetHeaderWritten(true);
  return true;
}

// The next WriteHeader adds one more: a stamp of 7 becomes 8 here and 9 in the file. Until that
// write the kept stamp differs from the one on disk, so CheckForChanges would report a change and
// replace the kept header.
void TDataFile::UpdateHeaderStamp() {
  header_.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeStamp) + 1u);
  MarkHeaderChanged();
  table_.SetHeaderWritten(true);
}

void TDataFile::CutFile(int64_t size) {
  {
    // Seek and write must happen under one guard, since another handle could move the shared file
    // position between them. The write of zero bytes is what cuts the file at that position.
    TFileHandlerGuard guard(*this);
    Seek(size, SEEK_FROM_BEGIN);
    Write(nullptr, 0);
  }
  if (ForceBufferFlush()) Flush();
}

void TDataFile::ClearHeader() {
  table_.EndCommitBeforeCut();
  {
    TFileHandlerGuard guard(*this);
    Seek(GetFirstRecordOffset(), SEEK_FROM_BEGIN);
    Write(nullptr, 0);
  }
  if (ForceBufferFlush()) Flush();
  header_.ChangeStamp = 0;
  header_.FirstFreeRecord = 0;
  header_.NextRecordNumber = 1;
  header_.LastRecordID = 0;
  MarkHeaderChanged();
}

void TDataFile::CheckHeaderVersion() const {
  if (header_.Version != DATA_FILE_VERSION) RaiseTable(TESSEL_OLDVERSION);
}

bool TDataFile::CheckForChanges() {
  TDataHeader header{};
  // Every read lock comes here: the header is read through the file's view
  // of its first page when it has one (no system call).
  if (ReadHeadAt(0, &header, DATA_HEADER_SIZE, true) != static_cast<int32_t>(DATA_HEADER_SIZE)) {
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  if (header.ChangeStamp == header_.ChangeStamp) return false;
  // Records and definitions in memory were laid out for the kept header; a
  // header that describes another layout cannot be taken over.
  if (header.Version != header_.Version || header.RecordSize != header_.RecordSize ||
      header.FieldCount != header_.FieldCount ||
      (header_.BlobFieldCount > 0 && header.BlobBlockSize != header_.BlobBlockSize)) {
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  // Caches and bitmaps are sized from the record counts: a damaged count
  // must not be adopted, just as the open check would refuse it.
  if (!RecordCountsFitFile(header, GetSize())) RaiseTable(TESSEL_HEADERCORRUPT);
  header.HeaderChanged = 0;
  header_ = header;
  return true;
}

void TDataFile::CheckHeader() {
  CheckHeaderVersion();
  if (header_.LanguageID != 0 && !OSValidLocale(header_.LanguageID, header_.SortID)) {
    RaiseTable(TESSEL_CANNOTLOADLDDRV);
  }
  const int32_t count = static_cast<int32_t>(fields_.size());
  if (count != header_.FieldCount) RaiseTable(TESSEL_HEADERCORRUPT);
  // Running offset where the next ordinary field must start. Physical sizes of 4 and 20 put the
  // fields at 9 and 14 and end at 35, which must then be the record size.
  int32_t offset = RECORD_HEADER_SIZE;
  for (int32_t p = 1; p <= count; ++p) {
    TFieldDefinition& field = *fields_[p - 1];
    const std::string name = TrimBlanks(field.FieldName.Str());
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    auto corrupt = [&] { RaiseTable(TESSEL_HEADERCORRUPT, name); };
    // A longer name than its bytes hold is damage, not a name to cut.
    if (field.FieldName.length > FIELD_NAME_MAX) corrupt();
    if (!IsValidFieldName(name, header_.LanguageID, header_.SortID)) corrupt();
    for (int32_t q = 1; q <= count; ++q) {
      if (q == p) continue;
      const TFieldDefinition& other = *fields_[q - 1];
      if (SameNameIgnoringCase(TrimBlanks(other.FieldName.Str()), name)) corrupt();
      if (other.FieldNumber == field.FieldNumber) corrupt();
    }
    if (field.DataType == dtNone) corrupt();
    const bool sized =
        field.DataType == dtString || field.DataType == dtBytes || field.DataType == dtVarBytes;
    // Only the three types with a declared length may carry a size, up to the maximum; for other
    // types a size other than 0 is damage.
    if (sized ? field.Size > MAX_DECLARED_SIZE : field.Size != 0) corrupt();
    if (!VerifyValueText(field, field.DefaultValue.Str()) ||
        !VerifyValueText(field, field.MinValue.Str()) ||
        !VerifyValueText(field, field.MaxValue.Str())) {
      corrupt();
    }
    if (field.DataType != dtBCD && field.Decimals != 0) corrupt();
    if (IsAutoIncField(field)) {
      // An autoincrement field is the record identifier itself, inside the record's leading bytes.
      // It takes no space of its own, so the running offset does not move.
      if (field.Offset != RECORD_ID_OFFSET) corrupt();
    } else {
      if (field.Offset != offset) corrupt();
      offset += field.PhysicalSize + 1;
    }
    if (field.FieldNumber != p) corrupt();
  }
  if (offset != header_.RecordSize) RaiseTable(TESSEL_HEADERCORRUPT);

  if (!RecordCountsFitFile(header_, GetSize())) RaiseTable(TESSEL_HEADERCORRUPT);
}

bool TDataFile::RecordCountsFitFile(const TDataHeader& header, int64_t size) {
  // Guards the remainder and division below; CheckForChanges passes a header that comes straight
  // from disk.
  if (header.RecordSize == 0) return false;
  const int64_t h = static_cast<int64_t>(DATA_HEADER_SIZE) +
                    static_cast<int64_t>(FIELD_DEFINITION_SIZE) * header.FieldCount;
  // With one field the definitions end at 127 + 768 = 895. A file of 1195 bytes with 100-byte
  // records then holds 3, so the next record number may be 1 to 4. A file shorter than its
  // definitions counts as holding no records.
  const int64_t dataBytes = size > h ? size - h : 0;
  if (dataBytes % header.RecordSize != 0) return false;
  const int64_t records = dataBytes / header.RecordSize;
  return header.NextRecordNumber >= 1 && header.NextRecordNumber <= records + 1 &&
         header.FirstFreeRecord >= 0 && header.FirstFreeRecord < header.NextRecordNumber;
}

// --- Field definitions -------------------------------------------------------------

void TDataFile::ReadFields() {
  fields_.clear();
  const size_t count = header_.FieldCount;
  const size_t bytes = count * FIELD_DEFINITION_SIZE;
  std::vector<uint8_t> block(bytes);
  if (bytes > 0 && ReadAt(DATA_HEADER_SIZE, block.data(), static_cast<int32_t>(bytes)) !=
                       static_cast<int32_t>(bytes)) {
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  if (GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    // The block was enciphered as one buffer, so it is deciphered whole before it is split into
    // definitions.
    DecryptBuffer(block.data(), static_cast<uint32_t>(bytes), key.A, key.B);
  }
  fields_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto field = std::make_unique<TFieldDefinition>();
    // The file bytes are laid over the object as they are, so the start of TFieldDefinition must
    // keep the file's layout. WriteFields relies on the same.
    std::memcpy(field.get(), block.data() + i * FIELD_DEFINITION_SIZE, FIELD_DEFINITION_SIZE);
    fields_.push_back(std::move(field));
  }
  fieldsChanged_ = false;
}

bool TDataFile::WriteFields() {
  if (!fieldsChanged_) return false;
  const size_t bytes = fields_.size() * FIELD_DEFINITION_SIZE;
  // Enciphering works on this copy, which leaves the definitions in memory readable. The mark is
  // cleared last, so it survives a failed write or flush.
  std::vector<uint8_t> block(bytes);
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::memcpy(block.data() + i * FIELD_DEFINITION_SIZE, fields_[i].get(), FIELD_DEFINITION_SIZE);
  }
  if (GetEncrypted()) {
    const TScrambleKey key = ScrambleKeySettings().DataKey;
    EncryptBuffer(block.data(), static_cast<uint32_t>(bytes), key.A, key.B);
  }
  if (bytes > 0) WriteAt(DATA_HEADER_SIZE, block.data(), static_cast<int32_t>(bytes));
  if (ForceBufferFlush()) Flush();
  fieldsChanged_ = false;
  return true;
}

bool TDataFile::GetFieldDefinitionByPos(int32_t position, TFieldDefinition& field) const {
  if (position < 1 || position > static_cast<int32_t>(fields_.size())) return false;
  // Position is copied as stored; unlike the lookups by number and by name, this one does not set
  // it.
  field = *fields_[position - 1];
  return true;
}

bool TDataFile::GetFieldDefinitionByNumber(int32_t number, TFieldDefinition& field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->FieldNumber == number) {
      field = *fields_[i];
      field.Position = static_cast<uint16_t>(i + 1);
      return true;
    }
  }
  return false;
}

bool TDataFile::GetFieldDefinitionByName(const std::string& name, TFieldDefinition& field) const {
  const int32_t position = GetFieldNumber(name);
  if (position == 0) return false;
  field = *fields_[position - 1];
  field.Position = static_cast<uint16_t>(position);
  return true;
}

int32_t TDataFile::GetFieldNumber(const std::string& name) const {
  const std::string wanted = TrimBlanks(name);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (SameNameIgnoringCase(TrimBlanks(fields_[i]->FieldName.Str()), wanted)) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}

bool TDataFile::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& field) {
  if (position < 1 || position > static_cast<int32_t>(fields_.size())) return false;
  TFieldDefinition& target = *fields_[position - 1];
  target.FieldNumber = field.FieldNumber;
  target.FieldName = field.FieldName;
  target.SubType = field.SubType;
  target.Description = field.Description;
  target.Required = field.Required;
  target.MinValue = field.MinValue;
  target.MaxValue = field.MaxValue;
  target.DefaultValue = field.DefaultValue;
  fieldsChanged_ = true;
  return true;
}

// --- Header values -------------------------------------------------------------------

std::string TDataFile::VersionToStr(uint8_t version) {
  // The version is the index, and the test below keeps it in range only while there is one text
  // for each version up to DATA_FILE_VERSION. Raising that constant requires a new text here.
  static const char* const kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  return version <= DATA_FILE_VERSION ? kTexts[version] : std::string();
}

std::string TDataFile::GetDescription() const {
  const TShortString<50> description = header_.Description;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header_) + offsetof(TDataHeader, Description);
  return DecipherHeaderString(bytes + 1, description.Size());
}

std::string TDataFile::GetPassword() const {
  if (!GetEncrypted()) return {};
  const TShortString<15> password = header_.Password;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header_) + offsetof(TDataHeader, Password);
  return DecipherHeaderString(bytes + 1, password.Size());
}

// Computed from the header's count, not from the disk. Records that lie in the file beyond the
// count are left out.
int64_t TDataFile::GetFileSize() const {
  return static_cast<int64_t>(GetPhysicalRecordsUsed()) * header_.RecordSize +
         GetFirstRecordOffset();
}

void TDataFile::UpdateHeader(const std::string& password, const std::string& description,
                             uint16_t userMajor, uint16_t userMinor, int32_t lastAutoInc) {
  auto* bytes = reinterpret_cast<uint8_t*>(&header_);
  const bool encrypted = GetEncrypted();
  StoreHeaderString(bytes + offsetof(TDataHeader, Password), TABLE_PASSWORD_MAX,
                    encrypted ? password : std::string(), encrypted);
  StoreHeaderString(bytes + offsetof(TDataHeader, Description), TABLE_DESCRIPTION_MAX, description,
                    encrypted);
  header_.UserMajorVersion = userMajor;
  header_.UserMinorVersion = userMinor;
  header_.LastRecordID = lastAutoInc;
  MarkHeaderChanged();
}

// --- Identifiers and the free chain ----------------------------------------------

namespace {

// The maximum is tested before adding, which avoids signed overflow and makes the sequence go on
// at 1, skipping 0.
int32_t NextIdentifier(int32_t last) { return last == MAX_IDENTIFIER ? 1 : last + 1; }

}  // namespace

int32_t TDataFile::GetNextFreeRecordID() {
  header_.LastRecordID = NextIdentifier(header_.LastRecordID);
  MarkHeaderChanged();
  return header_.LastRecordID;
}

// Stores the last identifier given out, not the next: after a call with 41, GetNextFreeRecordID
// returns 42.
void TDataFile::SetNextFreeRecordID(int32_t id) {
  header_.LastRecordID = id;
  MarkHeaderChanged();
}

int32_t TDataFile::GetNextFreeBlobSignature() {
  header_.LastBlobSignature = NextIdentifier(header_.LastBlobSignature);
  MarkHeaderChanged();
  return header_.LastBlobSignature;
}

// Returning the next record number doubles as the signal to append; GetNextFreeRecord and
// SetNextFreeRecord both compare against it to learn whether deleted records are reused.
int32_t TDataFile::GetNextFreeRecordNumber() const {
  if (header_.FirstFreeRecord == 0 || !table_.HasPrimaryIndex()) return header_.NextRecordNumber;
  return header_.FirstFreeRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t number) {
  header_.FirstFreeRecord = number;
  MarkHeaderChanged();
}

// With head 5, record 5 linked to 2 and record 2 linked to 0, successive calls hand out 5, then 2,
// and then append.
bool TDataFile::GetNextFreeRecord(TRecordCursorHooks* cursor, TRecord*& record) {
  const int32_t number = GetNextFreeRecordNumber();
  if (number == header_.NextRecordNumber) {
    AppendRecord(record);
    // In a table without a primary index this drops a head left by an earlier deletion, since its
    // records are not reused.
    SetNextFreeRecordNumber(0);
    return true;
  }
  if (number < 0 || number > header_.NextRecordNumber) RaiseTable(TESSEL_HEADERCORRUPT);
  // On false the chain has not moved, so the caller can start over and gets the current head
  // again.
  if (!GetRecord(cursor, number, false, false, READ_FORWARD, record)) return false;
  // The chain is read from the file: a link to an active record would hand
  // that record out to be overwritten, a link to itself or outside the
  // table would loop or read nowhere. A chain through other records that
  // comes back is caught when it reaches the record taken first, which is
  // active by then.
  const int32_t link = record->GetNextFreeRecord();
  if (!record->GetIsDeleted() || link == number || link < 0 ||
      link >= header_.NextRecordNumber) {
    // Released before the error is raised; otherwise the use count would keep the record from
    // being evicted.
    PutRecord(record);
    record = nullptr;
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
  // The record is handed out still deleted and with its old link in place; making it active is up
  // to the caller.
  SetNextFreeRecordNumber(link);
  return true;
}

void TDataFile::SetNextFreeRecord(TRecord* record) {
  const bool reuses = GetNextFreeRecordNumber() != header_.NextRecordNumber;
  record->SetIsDeleted(true);
  // The old head has to be stored in the record before the next line replaces it. Freeing record 8
  // while the head is 5 links 8 to 5 and makes 8 the head.
  record->SetNextFreeRecord(reuses ? header_.FirstFreeRecord : 0);
  SetNextFreeRecordNumber(record->RecordNumber());
}

}  // namespace tessel
