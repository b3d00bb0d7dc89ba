// The cursor's life (open, clone, close) and its field list.

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/remote/table_protocol.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/exp_token.h"

namespace tessel {

// Opens, clones and closes a cursor on a table obtained from the data directory, and keeps the
// cursor's field list with the flags derived from it. Options are set while the cursor is closed;
// OpenCursor then takes the table and builds blobs, fields, text index, record image and position,
// and CloseCursor undoes this and gives the table back. fields_ is the cursor's own view and may
// differ from the stored definitions in table_ once SetFieldMapping has replaced it. With remote_
// set, table_ stays null, and the physical getters that support a remote cursor answer from
// fields_.
TDataCursor::TDataCursor(TDataDirectory& database, bool noRequest)
    : database_(database),
      filterBitmap_(RecordsBitmapStack().Take()),
      activeBitmap_(RecordsBitmapStack().Take()),
      rangeBitmap_(RecordsBitmapStack().Take()) {
  // With noRequest the cursor stays without remote_ even on a remote database; the other
  // constructor relies on this, as it brings its own TRemoteCursor.
  if (database.RemoteDatabase() != nullptr && !noRequest) [[unlikely]]
    remote_ = std::make_unique<TRemoteCursor>(*database.RemoteDatabase());
  filterBitmap_->SetNumOfBits(0);
  activeBitmap_->SetNumOfBits(0);
  rangeBitmap_->SetNumOfBits(0);
  RegisterCursor(this);
  // Filters evaluated on a cursor find its full-text index through this
  // resolver; a layer with its own (the SQL engine) keeps that one.
  InstallTextSearchHooksIfAbsent(&TDataCursor::ResolveTextIndex);
}

// Takes over a server cursor that is already open, so the object is open when the constructor
// returns. Once the delegated constructor has finished, a raise in this body still runs the
// destructor, which takes the cursor out of the live set again.
TDataCursor::TDataCursor(TDataDirectory& database, std::unique_ptr<TRemoteCursor> remote)
    : TDataCursor(database, true) {
  if (remote == nullptr || database.RemoteDatabase() == nullptr) RaiseTable(TESSEL_OSEBADF);
  remote_ = std::move(remote);
  TakeRemoteTable();
}

TDataCursor::~TDataCursor() {
  // Leaving the live set comes first, so that ResolveTextIndex no longer accepts this address
  // while the cursor is being taken apart.
  UnregisterCursor(this);
  try {
    CloseCursor(true);
  } catch (...) {
    // A destructor must not raise; the table is given back all the same.
  }
}

// --- Options ------------------------------------------------------------------

void TDataCursor::SetTableName(const std::string& name) {
  // Options may change only while the cursor is closed, because OpenCursor passes them to
  // OpenDataTable; a later change would no longer describe the table being held.
  CheckNotOpen();
  tableName_ = ClampString(ExtractFileBaseName(TrimBlanks(name)), FILE_NAME_MAX);
}

void TDataCursor::SetExclusive(bool value) {
  CheckNotOpen();
  exclusive_ = value;
}

void TDataCursor::SetOverrideExclusive(bool value) {
  CheckNotOpen();
  overrideExclusive_ = value;
}

void TDataCursor::SetReadOnly(bool value) {
  CheckNotOpen();
  readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value) {
  CheckNotOpen();
  inMemory_ = value;
}

void TDataCursor::SetIsTemporary(bool value) {
  CheckNotOpen();
  temporary_ = value;
}

// CloseCursor passes this flag to CloseDataTable again, so it has to keep the value the table was
// opened with.
void TDataCursor::SetIsSourceTable(bool value) {
  CheckNotOpen();
  sourceTable_ = value;
}

void TDataCursor::CheckExclusive() const {
  if (!exclusive_) RaiseTable(TESSEL_NEEDEXCLACCESS);
}

// readOnly_ may be true without the caller having asked for it: OpenCursor sets it for a read-only
// table and for one opened without locking.
void TDataCursor::CheckNotReadOnly() const {
  if (readOnly_) RaiseTable(TESSEL_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  if (open_) RaiseTable(TESSEL_TABLEOPEN);
}

std::string TDataCursor::DatabaseContext() const {
  return database_.GetProperDataDirectoryName();
}

void TDataCursor::RaiseTable(uint16_t code, const std::string& text) const {
  RaiseTableError(code, DatabaseContext(), tableName_, {}, {}, text);
}

void TDataCursor::RaiseFieldError(const std::string& field) const {
  RaiseTableError(TESSEL_OUTOFRANGE, DatabaseContext(), tableName_, field);
}

// --- Open and close ---------------------------------------------------------------

void TDataCursor::CheckPassword() {
  if (!table_->GetEncrypted()) return;
  const std::string password = table_->GetPassword();
  // The session's passwords are tried again after each successful callback, so the callback has to
  // add the password to the session before it returns true. A missing callback or a false return
  // ends the loop with an error.
  while (!database_.Session().CheckForPassword(password)) {
    if (passwordCallback_ == nullptr || !passwordCallback_(passwordUserData_)) {
      RaiseTable(TESSEL_NOTSUFFTABLERIGHTS);
    }
  }
}

// Opening an open cursor does nothing. Once the table has been obtained, a failure in a later step
// goes through CloseCursor, so the caller gets either an open cursor or a closed one with the
// table given back.
void TDataCursor::OpenCursor(bool /*noRequest*/) {
  if (remote_) [[unlikely]] return RemoteOpen();
  if (open_) return;
  fields_.clear();
  TDataTable* table = nullptr;
  const int32_t result =
      database_.OpenDataTable(tableName_, table, !repairing_, exclusive_, overrideExclusive_,
                              inMemory_, temporary_, resultSet_, sourceTable_, readOnly_);
  // Errors come back as negated codes: a result of -n raises code n.
  if (result < 0) RaiseTable(static_cast<uint16_t>(-result));
  table_ = table;
  // Set before the remaining steps, because CloseCursor in the handler below returns at once when
  // open_ is false and the table would never be given back.
  open_ = true;
  try {
    blobs_ = std::make_unique<TCursorBlobs>(*table_, this);
    if (table_->ReadOnly()) readOnly_ = true;
    if (table_->NoLock()) {
      noLock_ = true;
      readOnly_ = true;
    }
    // The headers are checked by the table's first user only, and not during repair or
    // restructuring. Inside a transaction that has already written the header, the check is
    // skipped as well.
    if (!repairing_ && !restructuring_ && table_->UseCount() == 1 &&
        (!table_->GetTransactionInProgress() || !table_->HeaderWritten())) {
      TOwnReadLock lock(*table_);
      table_->CheckHeader();
      if (!table_->IndexWasMissing()) table_->IndexFile().CheckHeader();
      if (table_->GetBlobFieldCount() > 0 && table_->BlobFile().IsOpen()) {
        table_->BlobFile().CheckHeader();
      }
      lock.Release();
    }
    // The password is settled before the cursor takes over any field definition or reads a record.
    CheckPassword();
    // Language, sort order and fields have to be known before CreateTextIndex, which passes the
    // first two to the index and picks its text fields from the third.
    languageID_ = table_->GetLanguageID();
    sortID_ = table_->GetSortID();
    GetLanguageCharMap(languageID_, sortID_, charMap_);
    recordBufferSize_ = table_->GetRecordSize();
    SynchLastUpdateStamps();
    GetPhysicalFields();
    CreateTextIndex();

    currentRecord_.assign(recordBufferSize_, 0);
    physRecNo_ = 0;
    logicalRecNo_ = 1;
    rangeActive_ = false;
    rangeStart_.assign(RANGE_KEY_BUFFER_SIZE, 0);
    rangeEnd_.assign(RANGE_KEY_BUFFER_SIZE, 0);
    bitmapInUse_ = false;
    visibleCount_ = 0;
    bof_ = false;
    eof_ = false;
    // A repair gets an open cursor with no order selected and no record read, since the steps
    // below would go through the index and the records.
    if (repairing_) return;
    // A table whose index file was missing had its record index rebuilt
    // by the table's open.
    indexPos_ = sourceTable_ ? PHYSICAL_ORDER_POS : PRIMARY_INDEX_POS;
    // The order is chosen first, then range and filters, and the move to the beginning comes last,
    // because which record is first depends on both.
    InternalSetIndexPos(indexPos_);
    UpdateRangeAndFilters();
    SetToBegin();
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
}

// Leaves the cursor at both ends at once, with no record. lockedRecord_ is only forgotten here, so
// CloseCursor has to release the lock beforehand.
void TDataCursor::ClearOpenState() {
  bitmapInUse_ = false;
  filterBitmap_->SetNumOfBits(0);
  activeBitmap_->SetNumOfBits(0);
  rangeBitmap_->SetNumOfBits(0);
  visibleCount_ = 0;
  rangeActive_ = false;
  rangeStart_.clear();
  rangeEnd_.clear();
  currentRecord_.clear();
  physRecNo_ = 0;
  logicalRecNo_ = 0;
  bof_ = true;
  eof_ = true;
  lockedRecord_ = 0;
}

void TDataCursor::CloseCursor(bool force) {
  if (remote_) [[unlikely]] return RemoteClose();
  if (!open_) return;
  // All filters are dropped.
  filters_.clear();
  filtersActive_ = false;
  // Every open blob is freed, changed or not: its buffer refers to the
  // table, which is given back below, and an edit not posted is lost.
  if (blobs_ != nullptr) {
    blobs_->FreeAllBlobs(nullptr);
    blobs_.reset();
  }
  // Releasing the lock, writing the parameters and giving back the table are each tried even if an
  // earlier one failed. The first error is kept and raised at the very end, when the cursor is
  // already closed.
  std::exception_ptr failure;
  if (lockedRecord_ != 0) {
    // A record still locked for editing is given back, or it would stay
    // locked for the other users of the table object.
    try {
      UserWriteUnlockRecord(lockedRecord_);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (text_ != nullptr) {
    // Changed full-text parameters are stored before the table goes; the
    // cache is forgotten either way, so the next open reads the file.
    try {
      // This needs open_ and text_ still in place, because Text() raises without them.
      WriteTextIndexParams();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    text_.reset();
  }
  ClearOpenState();
  // The member is cleared before the call, so that a failing close cannot leave the cursor
  // pointing at a table it has given up.
  TDataTable* table = table_;
  table_ = nullptr;
  try {
    const int32_t result = database_.CloseDataTable(table, force, sourceTable_, resultSet_);
    if (result < 0) RaiseTable(static_cast<uint16_t>(-result));
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  languageID_ = 0;
  sortID_ = 0;
  fields_.clear();
  recordBufferSize_ = 0;
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  hasAutoInc_ = false;
  open_ = false;
  if (failure) std::rethrow_exception(failure);
}

// Opens a second cursor on the same table and brings it to the same state. The order matters:
// options before the open, then fields, index order, range and filters, and the position last,
// since it has to be found within all of these.
std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  if (remote_) [[unlikely]] return RemoteClone();
  TCursorBracket bracket(*this);
  auto clone = std::make_unique<TDataCursor>(database_);
  clone->SetTableName(tableName_);
  clone->SetExclusive(exclusive_);
  clone->SetOverrideExclusive(exclusive_);
  clone->SetReadOnly(readOnly_);
  clone->SetInMemory(inMemory_);
  clone->SetIsResultSet(resultSet_);
  clone->SetIsSourceTable(sourceTable_);
  clone->SetPasswordCallback(passwordCallback_, passwordUserData_);
  clone->OpenCursor();
  // Runs after the open because SetFieldMapping measures the fields against the record size of the
  // clone's own table.
  clone->SetFieldMapping(fields_);
  if (clone->GetIndexPos() != indexPos_) clone->SetIndexPos(indexPos_);
  if (rangeActive_) {
    // The limits are copied as finished key bytes, which are valid only in the order they were
    // built for; that is why the index position is matched first.
    clone->rangeStart_ = rangeStart_;
    clone->rangeEnd_ = rangeEnd_;
    clone->rangeActive_ = true;
    clone->UpdateRangeAndFilters();
  }
  // Each filter is copied: its flags, callback and dataset on a copy of its
  // tree, active when it is active here.
  for (const auto& filter : filters_) {
    // The clone gets a tree of its own and owns it, so either cursor can drop its filter without
    // touching the other's.
    TExpToken* tree = CopyExpressionTokens(filter->Expression).release();
    TFilter* copy = clone->AddFilter(filter->Dataset, {}, tree, true, filter->Callback,
                                     filter->Options);
    if (filter->Active) clone->ActivateFilter(copy);
  }
  clone->SetToDataCursor(*this);
  bracket.Close();
  return clone;
}

// --- Field list --------------------------------------------------------------------

void TDataCursor::GetPhysicalFields() {
  const uint16_t count = table_->GetFieldCount();
  fields_.assign(count, TFieldDefinition{});
  hasAutoInc_ = false;
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  const std::string sourceDatabase =
      database_.Session().ServerMode() ? database_.Name() : database_.Path();
  for (uint16_t position = 1; position <= count; ++position) {
    TFieldDefinition& field = fields_[position - 1];
    table_->GetFieldDefinitionByPos(position, field);
    if (IsAutoIncField(field)) hasAutoInc_ = true;
    if (field.Required != 0 || !field.MinValue.Empty() || !field.MaxValue.Empty()) {
      hasValidityChecks_ = true;
    }
    if (!field.DefaultValue.Empty()) hasDefaults_ = true;
    field.Position = position;
    // An ordinary table names itself as the source: field Id of table orders gets the source name
    // orders.Id. A result set records only the field number, and a result set that is also a
    // source table keeps the source entries the table supplied.
    if (!resultSet_) {
      field.SourceName = ClampString(tableName_ + "." + field.FieldName.Str(), SOURCE_NAME_MAX);
      field.SourceFieldNumber = field.FieldNumber;
      field.SourceDatabase = sourceDatabase;
    } else if (!sourceTable_) {
      field.SourceFieldNumber = field.FieldNumber;
    }
  }
  recordBufferSize_ = table_->GetRecordSize();
}

// Works on a copy of the list and replaces fields_ only after the checks have passed, so a
// rejected mapping leaves the cursor as it was.
void TDataCursor::SetFieldMapping(const std::vector<TFieldDefinition>& fields) {
  if (remote_) [[unlikely]] RaiseNotRemote("SetFieldMapping");
  if (fields.size() > static_cast<size_t>(MAX_CURSOR_FIELDS)) RaiseTable(TESSEL_FLDLIMIT);
  TTableDefinition definition;
  definition.LanguageID = languageID_;
  definition.SortID = sortID_;
  definition.Fields = fields;
  TValidationOptions options;
  // Stored fields must keep the offsets they came with, because these point into the record as it
  // lies in the table.
  options.AssignOffsets = false;
  options.AllowComputed = true;
  ValidateTableDefinition(definition, DatabaseContext(), tableName_, options);

  int32_t size = table_->GetRecordSize();
  bool computed = false;
  bool autoInc = false;
  bool checks = false;
  bool defaults = false;
  for (TFieldDefinition& field : definition.Fields) {
    // Computed fields are laid out behind the stored record, each taking one byte more than its
    // PhysicalSize. With a stored size of 100 and computed fields of 4 and 20 bytes, the offsets
    // are 100 and 105 and the buffer size is 126.
    if (field.Computed != 0) {
      computed = true;
      field.Offset = static_cast<uint16_t>(size);
      size += field.PhysicalSize + 1;
      // Checked after each field, before the sum is narrowed to 16 bits for the next offset or for
      // recordBufferSize_.
      if (size > MAX_RECORD_SIZE) RaiseTable(TESSEL_RECTOOBIG);
    } else if (field.Offset + field.PhysicalSize + 1 > table_->GetRecordSize() &&
               !IsAutoIncField(field)) {
      // A stored field must lie inside the stored record.
      RaiseTableError(TESSEL_INVALIDFLDTYPE, DatabaseContext(), tableName_,
                      field.FieldName.Str());
    }
    if (IsAutoIncField(field)) autoInc = true;
    if (field.Required != 0 || !field.MinValue.Empty() || !field.MaxValue.Empty()) checks = true;
    if (!field.DefaultValue.Empty()) defaults = true;
  }
  fields_ = std::move(definition.Fields);
  recordBufferSize_ = static_cast<uint16_t>(size);
  hasComputedFields_ = computed;
  hasAutoInc_ = autoInc;
  hasValidityChecks_ = checks;
  hasDefaults_ = defaults;
  // The image gets the new size and loses its contents, so a cursor standing on a record reads
  // that record again below. Buffers that callers sized for the old mapping no longer fit.
  currentRecord_.assign(recordBufferSize_, 0);
  UpdateTextIndexFields();
  if (physRecNo_ != 0 && !bof_ && !eof_) {
    TCursorBracket bracket(*this);
    RefreshCurrentRecord(READ_FORWARD);
    bracket.Close();
  }
}

// Sends the current list through SetFieldMapping again, which derives the computed offsets, the
// buffer size and the flags anew.
void TDataCursor::SetDefaultFieldMapping() {
  const std::vector<TFieldDefinition> fields = fields_;
  SetFieldMapping(fields);
}

// Positions count from 1: with three fields, 1 to 3 are accepted, while 0 and 4 raise. The
// reference points into fields_ and does not outlive a new mapping or a close.
const TFieldDefinition& TDataCursor::FieldAt(int32_t position) const {
  if (position < 1 || position > static_cast<int32_t>(fields_.size())) {
    RaiseFieldError(std::to_string(position));
  }
  return fields_[static_cast<size_t>(position - 1)];
}

// During restructuring n is a field number, otherwise a position; the two can differ.
TFieldDefinition TDataCursor::GetFieldDefinition(int32_t n) const {
  if (restructuring_) return GetFieldDefinitionByNumber(n);
  return FieldAt(n);
}

TFieldDefinition TDataCursor::GetFieldDefinitionByPos(int32_t position) const {
  return FieldAt(position);
}

TFieldDefinition TDataCursor::GetFieldDefinitionByNumber(int32_t number) const {
  for (const TFieldDefinition& field : fields_) {
    if (field.FieldNumber == number) return field;
  }
  RaiseFieldError(std::to_string(number));
}

TFieldDefinition TDataCursor::GetFieldDefinitionByName(const std::string& name) const {
  const std::string wanted = TrimBlanks(name);
  // The comparison ignores case and surrounding blanks, and the first match wins.
  for (const TFieldDefinition& field : fields_) {
    if (SameNameIgnoringCase(field.FieldName.Str(), wanted)) return field;
  }
  RaiseFieldError(name);
}

TFieldDefinition TDataCursor::GetPhysicalFieldDefinition(int32_t n) const {
  if (restructuring_) return GetPhysicalFieldDefinitionByNumber(n);
  return GetPhysicalFieldDefinitionByPos(n);
}

TFieldDefinition TDataCursor::GetPhysicalFieldDefinitionByPos(int32_t position) const {
  // The field list of a remote cursor is the server's table's.
  if (remote_) [[unlikely]] return GetFieldDefinitionByPos(position);
  TFieldDefinition field{};
  // A closed cursor has no table and raises the same out-of-range error as an unknown position.
  if (table_ == nullptr || !table_->GetFieldDefinitionByPos(position, field)) {
    RaiseFieldError(std::to_string(position));
  }
  return field;
}

TFieldDefinition TDataCursor::GetPhysicalFieldDefinitionByNumber(int32_t number) const {
  if (remote_) [[unlikely]] return GetFieldDefinitionByNumber(number);
  TFieldDefinition field{};
  if (table_ == nullptr || !table_->GetFieldDefinitionByNumber(number, field)) {
    RaiseFieldError(std::to_string(number));
  }
  return field;
}

TFieldDefinition TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& name) const {
  if (remote_) [[unlikely]] return GetFieldDefinitionByName(name);
  TFieldDefinition field{};
  if (table_ == nullptr || !table_->GetFieldDefinitionByName(TrimBlanks(name), field)) {
    RaiseFieldError(name);
  }
  return field;
}

// Leads from a name in the cursor's list to the stored field behind it by way of
// SourceFieldNumber. The first field with that name decides: if its source number is 0, as for a
// field without a stored source, the result is false.
bool TDataCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& name,
                                                         TFieldDefinition& field) const {
  const std::string wanted = TrimBlanks(name);
  for (const TFieldDefinition& candidate : fields_) {
    if (!SameNameIgnoringCase(candidate.FieldName.Str(), wanted)) continue;
    if (candidate.SourceFieldNumber == 0 || table_ == nullptr) return false;
    return table_->GetFieldDefinitionByNumber(candidate.SourceFieldNumber, field);
  }
  return false;
}

int32_t TDataCursor::GetPhysicalFieldNumber(const std::string& name) const {
  // An unknown name has to give 0, so its existence is tested first; the lookup by name would
  // raise.
  if (remote_) [[unlikely]] return FieldExists(name) ? GetFieldDefinitionByName(name).Position : 0;
  return table_ == nullptr ? 0 : table_->GetFieldNumber(TrimBlanks(name));
}

bool TDataCursor::FieldExists(const std::string& name) const {
  const std::string wanted = TrimBlanks(name);
  for (const TFieldDefinition& field : fields_) {
    if (SameNameIgnoringCase(field.FieldName.Str(), wanted)) return true;
  }
  return false;
}

void TDataCursor::UpdateFieldDefinitionByPos(int32_t position, const TFieldDefinition& field) {
  // Called only for its range check.
  FieldAt(position);
  // Just the entry is replaced; flags, buffer size and computed offsets stay as they were until a
  // mapping is set again.
  fields_[static_cast<size_t>(position - 1)] = field;
}

// Changes the definition held by the table, not the cursor's copy in fields_.
void TDataCursor::UpdatePhysicalFieldDefinitionByPos(int32_t position,
                                                     const TFieldDefinition& field) {
  if (table_ == nullptr || !table_->UpdateFieldDefinitionByPos(position, field)) {
    RaiseFieldError(std::to_string(position));
  }
}

uint16_t TDataCursor::GetPhysicalFieldCount() const {
  if (remote_) [[unlikely]] return GetFieldCount();
  return table_ == nullptr ? 0 : table_->GetFieldCount();
}

// This is the stored size without the computed fields, so it may be smaller than
// recordBufferSize_, which caller buffers must hold: 100 against 126 in a mapping with 26 bytes of
// computed fields.
uint16_t TDataCursor::GetPhysicalRecordSize() const {
  if (remote_) [[unlikely]] return recordBufferSize_;
  return table_ == nullptr ? 0 : table_->GetRecordSize();
}

uint16_t TDataCursor::GetBlobFieldCount() const {
  if (remote_) [[unlikely]] {
    return static_cast<uint16_t>(std::count_if(fields_.begin(), fields_.end(), [](const auto& f) {
      return f.DataType == dtBlob;
    }));
  }
  return table_ == nullptr ? 0 : table_->GetBlobFieldCount();
}

void TDataCursor::GetField(int32_t n, const void* record, void* value, bool& isNull) const {
  isNull = GetFieldValue(record, FieldAt(n), value);
}

void TDataCursor::PutField(int32_t n, void* record, const void* value, bool writeComputed,
                           bool blobFlag) const {
  const TFieldDefinition& field = FieldAt(n);
  // A null value pointer stores a null field.
  PutFieldValue(record, field, value, value == nullptr, languageID_, sortID_, blobFlag,
                writeComputed);
  // Computed fields may depend on the stored one just written, so they are worked out again in the
  // same record. Writing a computed field does not start this.
  if (field.Computed == 0) CalculateExpressionFields(record);
}

void TDataCursor::GetPhysicalField(int32_t n, const void* record, void* value,
                                   bool& isNull) const {
  isNull = GetFieldValue(record, GetPhysicalFieldDefinitionByPos(n), value);
}

// Uses the table's own layout and, unlike PutField, leaves the computed fields as they are.
void TDataCursor::PutPhysicalField(int32_t n, void* record, const void* value,
                                   bool blobFlag) const {
  PutFieldValue(record, GetPhysicalFieldDefinitionByPos(n), value, value == nullptr, languageID_,
                sortID_, blobFlag, false);
}

void TDataCursor::ClearRecord(void* record) const {
  // The buffer must hold recordBufferSize_ bytes, computed fields included. On a closed cursor the
  // size is 0 and nothing is written.
  if (recordBufferSize_ > 0) std::memset(record, 0, recordBufferSize_);
}

}  // namespace tessel
