/*
 * Implements a dataset over an engine cursor and, in the derived class, its tie to a database and
 * session. Opening creates the cursor, reads its sizes and field definitions, then sets up record
 * images, key buffers and filters; closing undoes this and gives the cursor up last. Field reads
 * and writes go through GetActiveRecBuf, which picks a record image by dataset state, so key
 * setting, filtering, Locate and Lookup switch the state for a moment and must restore it. The
 * cursor may stand elsewhere than the active record, so methods that move it call CursorPosChanged
 * or Resync. The derived class holds its database through a set of flag bits.
 */
#include "components/tessel_dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "components/component_messages.h"
#include "components/tessel_blob_stream.h"
#include "components/tessel_database.h"
#include "components/tessel_dataset_stream.h"
#include "components/tessel_session.h"
#include "components/tessel_session_list.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/remote/remote_cursor.h"
#include "platform/framework/application_services.h"
#include "platform/framework/string_utils.h"

namespace tessel {

// --- Type mapping ---------------------------------------------------------------

void FieldTypeToEngine(TFieldType type, uint8_t& dataType, uint8_t& subType) {
  // Reset first, so the cases that set just a data type leave no stale subtype in the caller's
  // variable.
  subType = stNone;
  switch (type) {
    case ftString: dataType = dtString; break;
    case ftSmallint: dataType = dtSmallInt; break;
    case ftInteger: dataType = dtInteger; break;
    case ftWord: dataType = dtWord; break;
    case ftBoolean: dataType = dtBoolean; break;
    case ftFloat: dataType = dtFloat; break;
    case ftCurrency: dataType = dtFloat; subType = stMoney; break;
    case ftBCD: dataType = dtBCD; break;
    case ftDate: dataType = dtDate; break;
    case ftTime: dataType = dtTime; break;
    case ftDateTime: dataType = dtTimeStamp; break;
    case ftBytes: dataType = dtBytes; break;
    case ftVarBytes: dataType = dtVarBytes; break;
    case ftAutoInc: dataType = dtInteger; subType = stAutoInc; break;
    case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftOraBlob: case ftOraClob:
      dataType = dtBlob; break;
    case ftMemo: dataType = dtBlob; subType = stMemo; break;
    case ftGraphic: dataType = dtBlob; subType = stGraphic; break;
    case ftFmtMemo: dataType = dtBlob; subType = stFmtMemo; break;
    case ftTypedBinary: dataType = dtBlob; subType = stTypedBinary; break;
    case ftCursor: dataType = 17; break;
    case ftFixedChar: dataType = dtString; subType = stFixed; break;
    case ftWideString: dataType = dtString; subType = stWide; break;
    case ftLargeint: dataType = dtLargeInt; break;
    case ftADT: dataType = 20; break;
    case ftArray: dataType = 21; break;
    case ftReference: dataType = 22; break;
    case ftDataSet: dataType = 23; break;
    case ftGuid: dataType = dtString; break;
    default: dataType = dtNone; break;
  }
}

// Not an exact mirror of FieldTypeToEngine: ftWideString and ftGuid are both stored as dtString
// and come back as ftString. An ftUnknown result makes FillFieldDefs leave the field out of the
// dataset.
TFieldType EngineToFieldType(const TFieldDefinition& d) {
  switch (d.DataType) {
    case dtString: return d.SubType == stFixed ? ftFixedChar : ftString;
    case dtDate: return ftDate;
    case dtBlob:
      switch (d.SubType) {
        case stMemo: return ftMemo;
        case stFmtMemo: return ftFmtMemo;
        case stGraphic: return ftGraphic;
        case stTypedBinary: return ftTypedBinary;
        default: return ftBlob;
      }
    case dtBoolean: return ftBoolean;
    case dtSmallInt: return ftSmallint;
    case dtInteger: return d.SubType == stAutoInc ? ftAutoInc : ftInteger;
    case dtFloat: return d.SubType == stMoney ? ftCurrency : ftFloat;
    case dtBCD: return ftBCD;
    case dtBytes: return ftBytes;
    case dtTime: return ftTime;
    case dtTimeStamp: return ftDateTime;
    case dtWord: return ftWord;
    case DATA_TYPE_UINT32: return ftInteger;
    case dtVarBytes: return ftVarBytes;
    case dtLargeInt: case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
  }
}

// --- TTesselDataSet ---------------------------------------------------------------

TTesselDataSet::TTesselDataSet(TComponent* owner) : TDataSet(owner) {}

TTesselDataSet::~TTesselDataSet() { CloseForDestroy(); }

// The cursor is touched only for a nonzero status, so a status of 0 passes even when no cursor
// exists.
void TTesselDataSet::CheckStatus(uint16_t status) const {
  if (status != 0) cursor_->CheckStatus(status);
}

// One block holds four parts in this order: record image, calculated fields, 8 bytes of record
// info, bookmark. With a record size of 100, 20 bytes of calculated fields and a bookmark of 12,
// the block is 140 bytes, the info starts at 120 and the bookmark at 128. The sizes must not
// change while such buffers are alive; SwitchIndexBuffers shows how to change them.
uint8_t* TTesselDataSet::AllocRecordBuffer() {
  const size_t size = static_cast<size_t>(recordSize_ + CalcFieldsSize() + 8 + bookmarkSize_);
  auto* buffer = new uint8_t[size];
  std::memset(buffer, 0, size);
  return buffer;
}

void TTesselDataSet::FreeRecordBuffer(uint8_t*& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TTesselDataSet::GetBookmarkData(const uint8_t* buffer, void* data) {
  std::memcpy(data, RecordInfo(buffer) + 8, static_cast<size_t>(bookmarkSize_));
}

// Byte 4 of the record info holds the flag; bytes 0 to 3 hold the record number that RecNo reads
// back.
TBookmarkFlag TTesselDataSet::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<TBookmarkFlag>(RecordInfo(buffer)[4]);
}

void TTesselDataSet::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
  RecordInfo(buffer)[4] = flag;
}

// Reads one record and fills in the info block behind it. Begin and end of the table are normal
// results; other failures raise when doCheck is set and otherwise become grError.
TGetResult TTesselDataSet::GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) {
  uint16_t status = 0;
  try {
    switch (mode) {
      case gmCurrent: status = cursor_->GetCurrentRecord(buffer, false); break;
      case gmNext: status = cursor_->GetNextRecord(buffer); break;
      case gmPrior: status = cursor_->GetPriorRecord(buffer); break;
    }
  } catch (const std::exception& e) {
    // Without doCheck an engine exception is turned into a status, so it takes the same path
    // through the switch below as a failure the cursor returned.
    if (doCheck) throw;
    status = ConvertExceptionToStatus(e);
  }
  switch (status) {
    case 0: {
      uint8_t* info = RecordInfo(buffer);
      // Number and bookmark are copied into the buffer now, while the cursor still stands on this
      // record. Later RecNo and InternalSetToRecord work from these copies, wherever the cursor
      // has gone.
      const int32_t recNo = cursor_->GetRecordNumber();
      std::memcpy(info, &recNo, 4);
      info[4] = bfCurrent;
      if (HasCalcFields() || OnCalcFields) CalculateFields(buffer);
      cursor_->GetBookmark(info + 8);
      return grOK;
    }
    case TESSEL_BOF: return grBOF;
    case TESSEL_EOF: return grEOF;
    default:
      if (doCheck) CheckStatus(status);
      return grError;
  }
}

// Refuses a buffer not flagged bfCurrent, such as a new record from InternalInitRecord, because
// the engine has no stored record for it yet. UpdateCursorPos brings the cursor back to the active
// record before the read.
bool TTesselDataSet::GetCurrentRecord(uint8_t* buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return cursor_->GetCurrentRecord(buffer, false) == 0;
}

// The handle must exist before the base class goes on, since InternalInitFieldDefs and
// InternalOpen dereference cursor_ without a test.
void TTesselDataSet::OpenCursor(bool infoQuery) {
  cursor_ = CreateHandle();
  if (!cursor_) DatabaseError(SHandleError);
  TDataSet::OpenCursor(infoQuery);
}

// Reverse order of OpenCursor: the base class finishes with the cursor before the handle goes.
void TTesselDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  DestroyHandle();
}

void TTesselDataSet::DestroyHandle() {
  if (!cursor_) return;
  // Moved out first, so cursor_ is already null while the engine closes the cursor and stays null
  // if that raises. A second call then returns at once.
  std::unique_ptr<TDataCursor> cursor = std::move(cursor_);
  if (cursor->IsResultSet()) {
    (void)cursor.release();  // owned by its statement
    return;
  }
  cursor->CloseCursor(true);
}

void TTesselDataSet::InternalInitFieldDefs() { FillFieldDefs(*cursor_); }

// Rebuilds the definitions from the cursor, leaving out hidden fields and types with no dataset
// counterpart.
void TTesselDataSet::FillFieldDefs(TDataCursor& cursor) {
  FieldDefs().Clear();
  for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    const TFieldDefinition d = cursor.GetFieldDefinition(n);
    if (d.Hidden) continue;
    const TFieldType type = EngineToFieldType(d);
    if (type == ftUnknown) continue;
    std::string name = d.FieldName.Str();
    // Names in a dataset must be unique, but a query can return the same name twice. Three columns
    // called Name become Name, Name_1 and Name_2; the search also steps over a candidate that an
    // earlier column already took.
    if (FieldDefs().IndexOf(name) >= 0) {
      for (int i = 1;; ++i) {
        const std::string candidate = name + "_" + std::to_string(i);
        if (FieldDefs().IndexOf(candidate) < 0) {
          name = candidate;
          break;
        }
      }
    }
    int32_t size = 0;
    if (IsSizedType(type)) size = d.Size;
    // For ftBCD the size carries the number of decimals, not a byte length.
    if (type == ftBCD) size = d.Decimals;
    TFieldDef& def = FieldDefs().Add(name, type, size, d.Required != 0);
    // The engine's own number is kept, not the position in the list. If field 2 of 3 is hidden,
    // the two definitions carry 1 and 3, which is what GetField and PutField expect.
    def.FieldNo = n;
    if (type == ftBCD) def.Precision = 32;
  }
}

// Caches the fields of the current order for key setting and Locate. Result sets and physical
// navigation leave the list empty: SetKeyFields then raises, SetFieldData skips its index check,
// and MapsToIndex fails for a nonempty field list.
void TTesselDataSet::ReadIndexInfo() {
  indexFields_.clear();
  indexCaseInsensitive_ = false;
  indexKeySize_ = 0;
  if (cursor_->IsResultSet() || cursor_->GetIsPhysicalNavigation()) return;
  const TIndexDefinition d = cursor_->GetIndexDefinition(cursor_->GetIndexPos());
  for (int i = 0; i < d.KeyFieldCount && i < 16; ++i) indexFields_.push_back(d.KeyFields[i]);
  indexCaseInsensitive_ = d.CaseInsensitive != 0;
  indexKeySize_ = d.KeySize;
}

// Order matters here: the sizes are needed by the buffers, the definitions by CreateFields, and
// bound fields by ApplyDisplayLabels, which looks each one up by FieldNo.
void TTesselDataSet::InternalOpen() {
  recordSize_ = cursor_->GetRecordBufferSize();
  bookmarkSize_ = cursor_->GetBookmarkSize();
  canModify_ = !cursor_->ReadOnly();
  FieldDefs().SetUpdated(false);
  InternalInitFieldDefs();
  FieldDefs().SetUpdated(true);
  ReadIndexInfo();
  CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  oldBuffer_.assign(static_cast<size_t>(recordSize_), 0);
  // Six key buffers, one for each TKeyIndex value from 0 to 5. They are allocated zeroed and then
  // given the engine's cleared record by InitKeyBuffer.
  keyBuffers_.assign(6, std::vector<uint8_t>(KeyBufferSize(), 0));
  for (int i = 0; i < 6; ++i) InitKeyBuffer(static_cast<TKeyIndex>(i));
  cursor_->SetToBegin();
  PrepareCursor();
  // Filters are added whether or not Filtered is set, but activated only when it is. SetFiltered
  // and FindRecord can therefore switch them on later without building them.
  CreateFilterHandles();
  if (Filtered()) ActivateFilterHandles(true);
}

// The filter pointers are merely forgotten here; DropFilterHandles is the method that removes
// filters from a live cursor. Sizes stay as they were and are read anew by the next InternalOpen.
void TTesselDataSet::InternalClose() {
  exprFilter_ = funcFilter_ = nullptr;
  keyBuffers_.clear();
  oldBuffer_.clear();
  blobModified_.clear();
  BindFields(false);
  DestroyFields();
  indexFields_.clear();
  canModify_ = false;
}

// A pending edit, insert or key setting is cancelled, not posted, and this happens before the base
// class does its own part of closing.
void TTesselDataSet::DoBeforeClose() {
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TDataSet::DoBeforeClose();
}

void TTesselDataSet::ApplyDisplayLabels() {
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    // Calculated and lookup fields have no engine definition to ask for.
    if (field->FieldKind != fkData || field->FieldNo < 1) continue;
    const TFieldDefinition d = cursor_->GetFieldDefinition(field->FieldNo);
    // An empty description leaves the label alone, while the origin below is set regardless of
    // autoDisplayLabels_.
    if (autoDisplayLabels_ && d.Description.length > 0)
      field->SetDisplayLabel(d.Description.Str());
    field->SetOrigin(d.SourceName.Str());
  }
}

// Switching the option off keeps the labels that were already applied.
void TTesselDataSet::SetAutoDisplayLabels(bool value) {
  autoDisplayLabels_ = value;
  if (cursor_ && value) ApplyDisplayLabels();
}

void TTesselDataSet::SwitchIndexBuffers() {
  // Bookmarks change size with the order: buffers are made anew.
  FreeBuffers();
  // Read after the old buffers are freed and before new ones are made, because AllocRecordBuffer
  // takes its size from these two members.
  recordSize_ = cursor_->GetRecordBufferSize();
  bookmarkSize_ = cursor_->GetBookmarkSize();
  try {
    AllocateBuffers();
  } catch (...) {
    // The old buffers are gone at this point, so a dataset that could not get new ones has to be
    // closed instead of staying open without any.
    CloseForDestroy();
    throw;
  }
  // indexFields_ must follow the new order, or key values would be checked against the fields of
  // the old one.
  ReadIndexInfo();
}

void TTesselDataSet::InternalFirst() { cursor_->SetToBegin(); }

void TTesselDataSet::InternalLast() { cursor_->SetToEnd(); }

void TTesselDataSet::InternalInitRecord(uint8_t* buffer) {
  cursor_->InitRecord(buffer);
  uint8_t* info = RecordInfo(buffer);
  // No record number exists before the record is posted, so RecNo returns -1 for it. The
  // bfInserted flag is what makes GetCurrentRecord turn the buffer down.
  const int32_t recNo = -1;
  std::memcpy(info, &recNo, 4);
  info[4] = bfInserted;
}

// Zeroing also clears the flag byte in front of each calculated value, so the fields read as null
// until they are computed.
void TTesselDataSet::ClearCalcFields(uint8_t* buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// The record is read again so that the edit starts from what the table holds now. A copy goes to
// oldBuffer_, which is where fields read from in state dsOldValue.
void TTesselDataSet::InternalEdit() {
  CheckStatus(cursor_->GetCurrentRecord(ActiveBuffer(), true));
  std::memcpy(oldBuffer_.data(), ActiveBuffer(), static_cast<size_t>(recordSize_));
  blobModified_.clear();
}

void TTesselDataSet::InternalPost() {
  // Every state other than dsEdit appends. blobModified_ is cleared after the engine call, so a
  // post that raises keeps the list for another try.
  if (State() == dsEdit) {
    cursor_->ModifyRecord(ActiveBuffer(), true, true);
  } else {
    cursor_->AppendRecord(ActiveBuffer(), true);
  }
  blobModified_.clear();
}

void TTesselDataSet::InternalAddRecord(uint8_t* buffer, bool) {
  cursor_->AppendRecord(buffer, true);
}

void TTesselDataSet::InternalCancel() {
  // An inserted record exists just in the buffer until InternalPost appends it, so there is an
  // edit to take back on the cursor only in dsEdit. Blobs opened on the buffer are freed in both
  // cases.
  if (State() == dsEdit) cursor_->CancelRecord();
  // Local sessions report engine version 0 here, so the open blobs are freed.
  cursor_->FreeAllBlobs(ActiveBuffer());
  blobModified_.clear();
}

void TTesselDataSet::InternalDelete() { cursor_->DeleteRecord(ActiveBuffer(), true); }

void TTesselDataSet::InternalRefresh() { cursor_->Refresh(); }

void TTesselDataSet::InternalGotoBookmark(const void* bookmark) {
  cursor_->SetToBookmark(bookmark);
}

// Uses the bookmark GetRecord stored behind the record, so the buffer must have been filled by a
// successful read.
void TTesselDataSet::InternalSetToRecord(uint8_t* buffer) {
  cursor_->SetToBookmark(RecordInfo(buffer) + 8);
}

void TTesselDataSet::DoOnNewRecord() {
  // The read into the scratch buffer is a test that the cursor stands on a readable record. If
  // not, the new record starts empty even with CopyOnAppend set.
  if (CopyOnAppend && !IsEmpty() && cursor_->GetCurrentRecord(TempBuffer(), false) == 0) {
    CheckStatus(cursor_->CloneCurrentRecord(ActiveBuffer()));
    // The clone also becomes the old value, so the copied fields compare as unchanged.
    std::memcpy(oldBuffer_.data(), ActiveBuffer(), static_cast<size_t>(recordSize_));
  } else {
    cursor_->ClearRecord(oldBuffer_.data());
  }
  // Called last so that the application's handler for new records sees the copied values and can
  // overwrite them.
  TDataSet::DoOnNewRecord();
}

// Empty bookmarks are equal to each other and sort after filled ones, and they never reach the
// engine. An engine result of 2 is reported as 0.
int TTesselDataSet::CompareBookmarks(const TBookmark& left, const TBookmark& right) {
  if (left.empty() && right.empty()) return 0;
  if (right.empty()) return -1;
  if (left.empty()) return 1;
  const int result = cursor_->CompareBookmarks(left.data(), right.data());
  return result == 2 ? 0 : result;
}

bool TTesselDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!cursor_ || bookmark.empty()) return false;
  // The test really moves the cursor and leaves it there, so the framework is told beforehand that
  // the cursor no longer matches the active record.
  CursorPosChanged();
  return cursor_->SetToBookmark(bookmark.data());
}

int32_t TTesselDataSet::RecordCount() {
  CheckActive();
  return cursor_->GetRecordCount();
}

// Answers from the number saved in the buffer without asking the cursor. Closed or empty datasets
// and a record not yet posted give -1.
int32_t TTesselDataSet::RecNo() {
  const uint8_t* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || !Active() || IsEmpty()) return -1;
  int32_t recNo;
  std::memcpy(&recNo, RecordInfo(buffer), 4);
  return recNo;
}

void TTesselDataSet::SetRecNo(int32_t value) {
  CheckBrowseMode();
  // Going to the current number is a no-op and fires no scroll events.
  if (value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  cursor_->SetToRecordNumber(value);
  Resync(rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

// --- Field access ------------------------------------------------------------------

uint8_t* TTesselDataSet::GetActiveRecBuf() {
  // The single place that decides which memory a field reads or writes. A null result makes
  // GetFieldData and GetBlobFieldData report a null field, as for an empty dataset in browse
  // state.
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
    case dsSetKey: return KeyRecord(keyIndex_);
    case dsCalcFields: return CalcBuffer();
    // The const is cast away because LocateRecord writes its key values through this same pointer
    // into an image of its own. In RecordFilter the pointer is the engine's record.
    case dsFilter: return const_cast<uint8_t*>(filterRecord_);
    case dsOldValue: return oldBuffer_.empty() ? nullptr : oldBuffer_.data();
    case dsBlockRead:
      // Records lie back to back without info or bookmark: with a record size of 100, position 3
      // starts at byte 300.
      return blockBuffer_.empty()
                 ? nullptr
                 : blockBuffer_.data() + static_cast<size_t>(blockPosition_) * recordSize_;
    default: return nullptr;
  }
}

bool TTesselDataSet::GetFieldData(TField* field, void* buffer) {
  uint8_t* record = GetActiveRecBuf();
  if (record == nullptr) return false;
  if (field->FieldNo > 0) {
    bool isNull = true;
    cursor_->GetField(field->FieldNo, record, buffer, isNull);
    return !isNull;
  }
  // Calculated and lookup fields live behind the record image (in block
  // reading, in the scratch buffer they were computed into).
  const uint8_t* calc =
      (State() == dsBlockRead ? TempBuffer() : (State() == dsCalcFields ? CalcBuffer() : record)) +
      recordSize_ + field->Offset;
  // The first byte tells whether there is a value, and the value follows it. With a record size of
  // 100 and an offset of 5, the flag is byte 105 and the data starts at 106. A null buffer just
  // asks whether the field has a value.
  if (calc[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, calc + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TTesselDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  if (state == dsOldValue) DatabaseErrorFmt(SFieldReadOnly, field->DisplayName());
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue && state != dsInternalCalc)
    DatabaseError(SNotEditing);
  // While a key is being set, only fields of the current index are accepted. The test is skipped
  // when there are no index fields to compare with.
  if (state == dsSetKey && !indexFields_.empty()) {
    const bool inIndex = field->FieldNo > 0 &&
                         std::find(indexFields_.begin(), indexFields_.end(),
                                   static_cast<uint16_t>(field->FieldNo)) != indexFields_.end();
    if (!inIndex) DatabaseErrorFmt(SNotIndexField, field->DisplayName());
  }
  uint8_t* record = GetActiveRecBuf();
  if (field->FieldNo < 1) {
    uint8_t* calc = record + recordSize_ + field->Offset;
    // Same layout as GetFieldData reads: flag byte, then value. A null buffer clears the flag and
    // wipes the old value.
    calc[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(calc + 1, buffer, static_cast<size_t>(field->DataSize()));
    else std::memset(calc + 1, 0, static_cast<size_t>(field->DataSize()));
  } else {
    // A calculation handler may change calculated fields but not the stored ones.
    if (state == dsCalcFields) DatabaseError(SNotEditing);
    // Read-only protects the table's record. Keys and search values are written to separate
    // images, so a read-only field may be used for both.
    if (field->ReadOnly && state != dsSetKey && state != dsFilter)
      DatabaseErrorFmt(SFieldReadOnly, field->DisplayName());
    // Runs before PutField, so a value that validation rejects never gets into the record.
    field->Validate(buffer);
    cursor_->PutField(field->FieldNo, record, buffer);
  }
  // Calculation, filter and new-value writes are internal and stay silent. LocateRecord depends on
  // this to fill in its search values without stirring up attached controls.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

bool TTesselDataSet::GetBlobFieldData(TField* field, std::string& data) {
  data.clear();
  uint8_t* record = GetActiveRecBuf();
  if (record == nullptr || field->FieldNo < 1) return false;
  int32_t handle = 0;
  uint16_t status = cursor_->OpenBlob(field->FieldNo, record, false, handle, bmRead);
  // Another user may have changed or deleted the record since it was read. The cursor is
  // refreshed, the record read again and the open tried once more; a second failure is handled
  // like any other.
  if (status == TESSEL_KEYORRECDELETED) {
    cursor_->Refresh();
    cursor_->GetCurrentRecord(record);
    status = cursor_->OpenBlob(field->FieldNo, record, false, handle, bmRead);
  }
  if (status != 0) {
    // Block reading treats a blob it cannot open as null instead of breaking off the run.
    if (State() == dsBlockRead) return false;
    CheckBlobStatus(status, field->FieldName());
  }
  int32_t size = 0;
  status = cursor_->GetBlobSize(field->FieldNo, record, false, size);
  if (status == 0 && size > 0) {
    data.resize(static_cast<size_t>(size));
    int32_t read = 0;
    status = cursor_->GetBlob(field->FieldNo, record, false, read, size, data.data(), 0);
    // Reaching the end of the blob is not an error here. The string is then cut to the bytes
    // really delivered, which may be fewer than the size announced.
    if (status == TESSEL_ENDOFBLOB) status = 0;
    data.resize(static_cast<size_t>(read));
  }
  (void)cursor_->FreeBlob(field->FieldNo, record, false);
  // Checked after the blob has been freed, so a failing read status does not leave it open. An
  // empty blob returns false, the same as a null one.
  CheckBlobStatus(status, field->FieldName());
  return size > 0;
}

std::unique_ptr<TStream> TTesselDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  return std::make_unique<TTesselBlobStream>(field, mode);
}

bool TTesselDataSet::BlobModified(TField* field) const {
  return std::find(blobModified_.begin(), blobModified_.end(), field) != blobModified_.end();
}

void TTesselDataSet::NotifyFieldChange(TField* field) {
  try {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  } catch (const std::exception& e) {
    // A stream's close must not fail: the application shows the error.
    HandleApplicationException(e);
  }
}

void TTesselDataSet::FlushBuffers() {
  CheckActive();
  // The engine's own buffers are flushed only for exclusive use outside a transaction; the
  // operating system's buffers are flushed in either case.
  if (cursor_->Exclusive() && !cursor_->TransactionInProgress())
    cursor_->FlushBuffers(true, false, false, false, false);
  cursor_->FlushOSBuffers();
}

TFilterOptimizeLevel TTesselDataSet::GetFilterOptimizeLevel() const {
  if (!cursor_) return foNone;
  switch (cursor_->GetFilterOptimizeLevel()) {
    case olFull: return foFull;
    case olPartial: return foPartial;
    default: return foNone;
  }
}

bool TTesselDataSet::SuppressAutoIncValues() const {
  return cursor_ != nullptr && cursor_->SuppressAutoIncValues();
}

void TTesselDataSet::SetSuppressAutoIncValues(bool value) {
  CheckActive();
  cursor_->SetSuppressAutoIncValues(value);
}

// --- Keys ----------------------------------------------------------------------------

int32_t TTesselDataSet::KeyFieldCountOf(TKeyIndex index) const {
  int32_t count;
  std::memcpy(&count, keyBuffers_[index].data() + 4, 4);
  return count;
}

void TTesselDataSet::SetKeyFieldCountOf(TKeyIndex index, int32_t count) {
  std::memcpy(keyBuffers_[index].data() + 4, &count, 4);
}

void TTesselDataSet::InitKeyBuffer(TKeyIndex index) {
  // Zeroing comes first, since ClearRecord then writes the engine's empty record into the same
  // buffer and must not be wiped again. The key field count becomes 0 as well.
  std::fill(keyBuffers_[index].begin(), keyBuffers_[index].end(), 0);
  cursor_->ClearRecord(KeyRecord(index));
}

void TTesselDataSet::SetKeyFields(TKeyIndex index, const std::vector<TVariant>& values) {
  if (indexFields_.empty()) DatabaseError(SNoFieldIndexes);
  // Fields write to the buffer chosen by state and keyIndex_, so both are switched for the
  // assignments and put back on every caught failure as well as on success. Modified is restored
  // so that setting a key does not make the record look edited.
  const TKeyIndex savedIndex = keyIndex_;
  const bool savedModified = Modified();
  const TDataSetState saved = SetTempState(dsSetKey);
  keyIndex_ = index;
  try {
    InitKeyBuffer(index);
    for (size_t i = 0; i < values.size(); ++i) {
      // Values belong to the leading index fields in order. With an index on Country and City, one
      // value sets Country and the count becomes 1; a third value would raise.
      if (i >= indexFields_.size()) DatabaseError(SFieldIndexError);
      TField* field = nullptr;
      for (int f = 0; f < FieldCount(); ++f)
        if (Fields(f)->FieldNo == indexFields_[i]) field = Fields(f);
      // The index may use a field that the dataset has no field component for; the error names it
      // from the engine's definition.
      if (field == nullptr)
        DatabaseErrorFmt(SIndexFieldMissing,
                         cursor_->GetFieldDefinition(indexFields_[i]).FieldName.Str());
      field->SetValue(values[i]);
    }
    SetKeyFieldCountOf(index, static_cast<int32_t>(values.size()));
    SetKeyModified(index, Modified());
  } catch (...) {
    keyIndex_ = savedIndex;
    RestoreState(saved);
    SetModified(savedModified);
    throw;
  }
  keyIndex_ = savedIndex;
  RestoreState(saved);
  SetModified(savedModified);
}

// --- Filters -----------------------------------------------------------------------------

void TTesselDataSet::CreateFilterHandles() {
  // Up to two filters exist side by side, one from the text and one that calls the handler through
  // RecordFilter. Neither is active after this.
  if (!Filter().empty()) {
    TFilterOptions options;
    options.CaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0;
    options.NoPartialCompare = (FilterOptions() & foNoPartialCompare) != 0;
    exprFilter_ = cursor_->AddFilter(this, Filter(), nullptr, false, nullptr, options);
  }
  if (OnFilterRecord())
    funcFilter_ = cursor_->AddFilter(this, {}, nullptr, false, &RecordFilter, TFilterOptions{});
}

void TTesselDataSet::DropFilterHandles() {
  if (exprFilter_ != nullptr) cursor_->DropFilter(exprFilter_);
  if (funcFilter_ != nullptr) cursor_->DropFilter(funcFilter_);
  exprFilter_ = funcFilter_ = nullptr;
}

void TTesselDataSet::ActivateFilterHandles(bool active) {
  if (active) {
    if (exprFilter_ != nullptr) cursor_->ActivateFilter(exprFilter_);
    if (funcFilter_ != nullptr) cursor_->ActivateFilter(funcFilter_);
  } else {
    // Taken off in the reverse of the order in which they were put on.
    if (funcFilter_ != nullptr) cursor_->DeactivateFilter(funcFilter_);
    if (exprFilter_ != nullptr) cursor_->DeactivateFilter(exprFilter_);
  }
}

bool TTesselDataSet::RecordFilter(void* dataset, TDataCursor&, const uint8_t* record, int32_t) {
  auto* self = static_cast<TTesselDataSet*>(dataset);
  // A record passes by default, so it stays visible when no handler is set or the handler fails
  // before it decides.
  bool accept = true;
  // The previous record and state are saved rather than reset, because the engine can call this in
  // the middle of another operation that uses them.
  const uint8_t* savedRecord = self->filterRecord_;
  const TDataSetState saved = self->SetTempState(dsFilter);
  self->filterRecord_ = record;
  try {
    if (self->OnFilterRecord()) self->OnFilterRecord()(*self, accept);
  } catch (const std::exception& e) {
    // Accept keeps the value it had when the handler failed.
    HandleApplicationException(e);
  }
  self->filterRecord_ = savedRecord;
  self->RestoreState(saved);
  return accept;
}

void TTesselDataSet::SetFilterText(const std::string& text) {
  if (Active() && text != Filter()) {
    CheckBrowseMode();
    // The new filter is built before the old one is touched. If AddFilter raises, the old filter
    // and its text both stay in force.
    TFilter* created = nullptr;
    if (!text.empty()) {
      TFilterOptions options;
      options.CaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0;
      options.NoPartialCompare = (FilterOptions() & foNoPartialCompare) != 0;
      created = cursor_->AddFilter(this, text, nullptr, false, nullptr, options);
    }
    // With Filtered on, the exchange changes which records are visible, so the lookup cursor is
    // dropped and the new filter activated at once. With Filtered off, the new filter just waits
    // for activation.
    if (Filtered()) {
      CursorPosChanged();
      DropLookupCursor();
      if (exprFilter_ != nullptr) cursor_->DropFilter(exprFilter_);
      if (created != nullptr) cursor_->ActivateFilter(created);
    } else if (exprFilter_ != nullptr) {
      cursor_->DropFilter(exprFilter_);
    }
    exprFilter_ = created;
  }
  TDataSet::SetFilterText(text);
  // The old position may not pass the new filter, so the dataset starts again at the first visible
  // record.
  if (Active() && Filtered()) First();
}

void TTesselDataSet::SetFilterOptions(TFilterOptionSet options) {
  if (Active() && options != FilterOptions() && !Filter().empty()) {
    const std::string text = Filter();
    // SetFilterText does nothing for an unchanged text, yet the options are fixed when a filter is
    // added. Clearing the stored text makes it look new, and the filter is built again with the
    // new options.
    TDataSet::SetFilterText(std::string());  // forces a rebuild below
    TDataSet::SetFilterOptions(options);
    if (exprFilter_ != nullptr) {
      cursor_->DropFilter(exprFilter_);
      exprFilter_ = nullptr;
    }
    SetFilterText(text);
    return;
  }
  TDataSet::SetFilterOptions(options);
}

void TTesselDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  // Noted before the event is moved away, since its own state cannot be relied on afterwards.
  const bool assigned = static_cast<bool>(event);
  if (Active()) CheckBrowseMode();
  // Stored first: the engine calls the filter while it is activated.
  TDataSet::SetOnFilterRecord(std::move(event));
  if (Active()) {
    // Replacing one handler by another also makes a new filter, although both go through
    // RecordFilter, which looks the handler up at each call.
    TFilter* created = assigned ? cursor_->AddFilter(this, {}, nullptr, false, &RecordFilter,
                                                  TFilterOptions{})
                             : nullptr;
    if (Filtered()) {
      CursorPosChanged();
      DropLookupCursor();
      if (funcFilter_ != nullptr) cursor_->DropFilter(funcFilter_);
      if (created != nullptr) cursor_->ActivateFilter(created);
    } else if (funcFilter_ != nullptr) {
      cursor_->DropFilter(funcFilter_);
    }
    funcFilter_ = created;
  }
  if (Active() && Filtered()) First();
}

void TTesselDataSet::SetFiltered(bool value) {
  // On a closed dataset the property is merely stored, and InternalOpen activates the filters
  // later. On an open one the dataset goes to its first record even if the value did not change.
  if (Active()) {
    CheckBrowseMode();
    if (value != Filtered()) {
      DropLookupCursor();
      CursorPosChanged();
      ActivateFilterHandles(value);
    }
    TDataSet::SetFiltered(value);
    First();
    return;
  }
  TDataSet::SetFiltered(value);
}

// Moves among the records that pass the filters even when Filtered is off, by activating them for
// the length of the search. Without restart the search continues from the active record, which is
// why the cursor is brought there first.
bool TTesselDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  if (!Filtered()) ActivateFilterHandles(true);
  uint16_t status = 0;
  try {
    if (goForward) {
      if (restart) cursor_->SetToBegin();
      status = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      status = cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    if (!Filtered()) ActivateFilterHandles(false);
    throw;
  }
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  // The position is saved while the filters are still active, and the cursor is sent back to it
  // once they are off again.
  if (status == 0) cursor_->GetBookmark(bookmark.data());
  if (!Filtered()) ActivateFilterHandles(false);
  if (status == 0) {
    cursor_->SetToBookmark(bookmark.data());
    Resync(rmExact | rmCenter);
    SetFound(true);
  }
  // BeforeScroll has fired in any case, but AfterScroll follows only a successful search.
  if (Found() && AfterScroll) AfterScroll(*this);
  return Found();
}

// --- Locate and lookup ---------------------------------------------------------------------

bool TTesselDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
  // The fields must be the first ones of the index, in the same order. An index on Country and
  // City serves Country or Country with City, but not City alone. Case sensitivity must agree only
  // if a string field takes part.
  if (indexFields_.size() < fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->FieldNo != indexFields_[i]) return false;
    if ((fields[i]->DataType() == ftString || fields[i]->DataType() == ftFixedChar) &&
        indexCaseInsensitive_ != caseInsensitive)
      return false;
  }
  return true;
}

namespace {
// Records a remote Locate asks for with each read while it compares them.
constexpr int32_t LOCATE_READ_AHEAD = 100;
}  // namespace

// Compares a record with the search image field by field. It has the signature of an engine
// filter, and the remote scan calls it directly with the same meaning. LocateRecord points
// locateSearch_ at its own local search for the length of either scan.
bool TTesselDataSet::LocateFilter(void* dataset, TDataCursor& cursor, const uint8_t* record,
                                  int32_t) {
  auto* self = static_cast<TTesselDataSet*>(dataset);
  const TLocateSearch& search = *self->locateSearch_;
  std::vector<uint8_t> left(260);
  std::vector<uint8_t> right(260);
  for (size_t i = 0; i < search.fields.size(); ++i) {
    TField* field = search.fields[i];
    bool leftNull = true;
    bool rightNull = true;
    cursor.GetField(field->FieldNo, record, left.data(), leftNull);
    cursor.GetField(field->FieldNo, search.record.data(), right.data(), rightNull);
    // Two nulls match; a null never matches a value.
    if (leftNull || rightNull) {
      if (leftNull != rightNull) return false;
      continue;
    }
    if (field->DataType() == ftString || field->DataType() == ftFixedChar) {
      std::string a(reinterpret_cast<const char*>(left.data()));
      const std::string b(reinterpret_cast<const char*>(right.data()));
      // For a partial search the record's value is cut to the length asked for: with Smith,
      // Smithson becomes its first 5 characters and matches. A length of 0 means the whole value
      // is compared.
      if (search.partialLengths[i] > 0) a = a.substr(0, search.partialLengths[i]);
      const bool same = (search.options & loCaseInsensitive) ? SameText(a, b) : a == b;
      if (!same) return false;
    } else if (std::memcmp(left.data(), right.data(), static_cast<size_t>(field->DataSize())) !=
               0) {
      return false;
    }
  }
  return true;
}

// Shared by Locate and Lookup. Tries the current index, then a lookup cursor, then a scan, and
// leaves the record found in TempBuffer, where Lookup reads it. The cursor may have moved on
// return even when nothing was found.
bool TTesselDataSet::LocateRecord(const std::string& keyFields, const TVariant& values,
                                  TLocateOptions options, bool sync) {
  CheckBrowseMode();
  CursorPosChanged();
  UpdateCursorPos();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<TVariant> list;
  // A single value counts as a list of one. The list is then fitted to the fields: surplus values
  // are dropped and missing ones become null, so one value for two fields looks for a null in the
  // second.
  if (values.IsArray()) list = values.AsArray(); else list.push_back(values);
  if (fields.size() == 1 && list.size() > 1) list.resize(1);
  list.resize(fields.size());
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;

  TLocateSearch search;
  search.fields = fields;
  search.options = options;
  // Same size as a block from AllocRecordBuffer, so field code that reaches behind the record
  // image stays inside it.
  search.record.assign(static_cast<size_t>(recordSize_ + CalcFieldsSize() + 8 + bookmarkSize_), 0);
  search.partialLengths.assign(fields.size(), 0);
  // The key values in a record image, written in a temporary filter state.
  {
    const uint8_t* savedRecord = filterRecord_;
    const TDataSetState saved = SetTempState(dsFilter);
    // In state dsFilter, SetValue ends up in this image instead of the active record, without
    // index or read-only checks and without change events.
    filterRecord_ = search.record.data();
    try {
      cursor_->ClearRecord(search.record.data());
      for (size_t i = 0; i < fields.size(); ++i) {
        TVariant value = list[i];
        const bool isString =
            fields[i]->DataType() == ftString || fields[i]->DataType() == ftFixedChar;
        if (isString && (options & loPartialKey) && !value.IsNull()) {
          std::string text = value.AsString();
          // One trailing star is accepted as a wildcard mark and removed, so Smi* searches for Smi
          // with a partial length of 3.
          if (!text.empty() && text.back() == '*') text.pop_back();
          value = TVariant(text);
          search.partialLengths[i] = text.size();
        }
        // Left out means null, because the image was cleared first. An empty string counts as null
        // for a field that is not a string, but is a real value for one that is.
        if (value.IsNull() || (value.Type() == varString && value.AsString().empty() && !isString))
          continue;
        fields[i]->SetValue(value);
      }
    } catch (...) {
      filterRecord_ = savedRecord;
      RestoreState(saved);
      throw;
    }
    filterRecord_ = savedRecord;
    RestoreState(saved);
  }

  bool found = false;
  TDataCursor* searchCursor = nullptr;
  if (MapsToIndex(fields, caseInsensitive)) {
    searchCursor = cursor_.get();
  } else {
    searchCursor = LookupCursor(fields, caseInsensitive);
  }
  if (searchCursor != nullptr) {
    int32_t count = static_cast<int32_t>(fields.size());
    int32_t partial = 0;
    // Just the last field can be partial in an index search, and it is not counted among the full
    // key fields. Searching Country US with City New gives a count of 1 and a partial length of 3.
    if ((options & loPartialKey) && search.partialLengths.back() > 0) {
      partial = static_cast<int32_t>(search.partialLengths.back());
      --count;
    }
    found = searchCursor->Find(false, search.record.data(), count, partial > 0, partial,
                               TempBuffer());
    if (found && partial > 0) {
      // The nearest key must still start with the partial value.
      found = LocateFilter(this, *searchCursor, TempBuffer(), 0);
    }
    if (found && caseInsensitive != indexCaseInsensitive_ && searchCursor == cursor_.get())
      found = LocateFilter(this, *searchCursor, TempBuffer(), 0);
    // A hit on the lookup cursor moves the dataset's own cursor only for Locate; Lookup passes
    // sync as false.
    if (found && sync && searchCursor != cursor_.get())
      CheckStatus(cursor_->SetToDataCursor(*searchCursor));
  } else if (cursor_->GetIsRemote()) {
    // A filter of this process cannot run on the server: the records come
    // here in blocks and are compared as the filter would.
    locateSearch_ = &search;
    TRemoteCursor& remote = *cursor_->RemoteCursor();
    // The caller's read-ahead is put back on both ways out, so the larger block size applies to
    // this scan alone.
    const int32_t readAhead = remote.ReadAheadCount;
    remote.ReadAheadCount = LOCATE_READ_AHEAD;
    try {
      cursor_->SetToBegin();
      while (!found && cursor_->GetNextRecord(TempBuffer()) == 0)
        found = LocateFilter(this, *cursor_, TempBuffer(), 0);
    } catch (...) {
      remote.ReadAheadCount = readAhead;
      locateSearch_ = nullptr;
      throw;
    }
    remote.ReadAheadCount = readAhead;
    locateSearch_ = nullptr;
  } else {
    locateSearch_ = &search;
    TFilter* filter = nullptr;
    try {
      filter = cursor_->AddFilter(this, {}, nullptr, false, &LocateFilter, TFilterOptions{});
      cursor_->ActivateFilter(filter);
      cursor_->SetToBegin();
      found = cursor_->GetNextRecord(TempBuffer()) == 0;
      // The bookmark is taken while the filter is active; after the filter is dropped, the cursor
      // is returned to it and the record read again into the scratch buffer.
      TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
      if (found) cursor_->GetBookmark(bookmark.data());
      cursor_->DropFilter(filter);
      // Cleared so that a failure in the lines below does not make the handler drop the same
      // filter twice.
      filter = nullptr;
      if (found) cursor_->SetToBookmark(bookmark.data());
      if (found) cursor_->GetCurrentRecord(TempBuffer());
    } catch (...) {
      if (filter != nullptr) cursor_->DropFilter(filter);
      locateSearch_ = nullptr;
      throw;
    }
    locateSearch_ = nullptr;
  }
  return found;
}

bool TTesselDataSet::Locate(const std::string& keyFields, const TVariant& values,
                            TLocateOptions options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  const bool found = LocateRecord(keyFields, values, options, true);
  SetFound(found);
  if (found) {
    // The buffers are reloaded around the record found. On a miss they stay as they are, so the
    // dataset keeps its active record although the cursor has moved.
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(*this);
  } else {
    CursorPosChanged();
  }
  return found;
}

TVariant TTesselDataSet::Lookup(const std::string& keyFields, const TVariant& values,
                                const std::string& resultFields) {
  TVariant result;
  // A miss returns an unassigned variant. Unlike Locate, this method neither fires scroll events
  // nor changes the active record.
  if (!LocateRecord(keyFields, values, 0, false)) {
    CursorPosChanged();
    return result;
  }
  CursorPosChanged();
  // The record found is in the scratch buffer: compute its calculated
  // fields there and read the results in a temporary filter state on it.
  uint8_t* buffer = TempBuffer();
  CalculateFields(buffer);
  const uint8_t* savedRecord = filterRecord_;
  filterRecord_ = buffer;
  const TDataSetState saved = SetTempState(dsFilter);
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    filterRecord_ = savedRecord;
    RestoreState(saved);
    throw;
  }
  filterRecord_ = savedRecord;
  RestoreState(saved);
  return result;
}

// --- Block reading -----------------------------------------------------------------------

void TTesselDataSet::ReadBlock() {
  // Goes in as the room in the block and comes back as the number of records read.
  int32_t count = blockCapacity_;
  const uint16_t status = cursor_->ReadRecordBlock(count, blockBuffer_.data(), nullptr);
  // End of table is accepted here, since the last block may be short. Eof is set only when no
  // record came at all; BlockReadNext deals with a short block.
  if (status != 0 && status != TESSEL_EOF) CheckStatus(status);
  blockCount_ = count;
  blockTotal_ += count;
  blockPosition_ = 0;
  if (count == 0) SetBofEof(false, true);
}

void TTesselDataSet::SetBlockReadSize(int32_t size) {
  if (size > 0) {
    // Returns without entering block mode at the end of the table or when more than one record
    // buffer is in use.
    if (Eof() || BufferCount() > 1) return;
    CheckActive();
    UpdateCursorPos();
    // Reading resumes at the current record.
    (void)cursor_->GetPriorRecord(nullptr);
    // The largest integer asks for a block of 65536 bytes instead of a number of records: at a
    // record size of 100 that holds 655. The next line raises the block to at least one record.
    const size_t bytes = size == std::numeric_limits<int32_t>::max()
                             ? 65536
                             : static_cast<size_t>(size) * static_cast<size_t>(recordSize_);
    blockBuffer_.assign(std::max(bytes, static_cast<size_t>(recordSize_)), 0);
    blockCapacity_ = static_cast<int32_t>(blockBuffer_.size() / static_cast<size_t>(recordSize_));
    blockPosition_ = blockCount_ = blockCapacity_;
    blockTotal_ = 0;
    TDataSet::SetBlockReadSize(size);
    ReadBlock();
    return;
  }
  blockBuffer_.clear();
  blockBuffer_.shrink_to_fit();
  blockCapacity_ = blockCount_ = blockPosition_ = 0;
  TDataSet::SetBlockReadSize(size);
  // Back in normal mode the record buffers are stale, so an open dataset loads them again from the
  // cursor.
  if (Active()) {
    CursorPosChanged();
    Resync(0);
  }
}

void TTesselDataSet::BlockReadNext() {
  if (Eof()) return;
  // Three cases: step within the block, stop after a short one, or fetch the next. With room for
  // 100 and 40 read, position 39 leads to Eof without asking the engine. If the last block was
  // exactly full, one more read returns 0 records and sets Eof.
  if (blockPosition_ < blockCount_ - 1) {
    ++blockPosition_;
  } else if (blockCount_ < blockCapacity_) {
    SetBofEof(false, true);
    return;
  } else {
    ReadBlock();
    if (Eof()) return;
  }
  if (HasCalcFields() || OnCalcFields) {
    uint8_t* record = GetActiveRecBuf();
    // The block has no room for calculated fields, so the record is copied to the scratch buffer
    // and computed there, where GetFieldData looks for them during block reading.
    std::memcpy(TempBuffer(), record, static_cast<size_t>(recordSize_));
    const TDataSetState saved = SetTempState(dsBrowse);
    RestoreState(saved);
    CalculateFields(TempBuffer());
  }
  DataEvent(deDataSetScroll, 1);
}

// --- Import, export, images ------------------------------------------------------------

TDataCursor* TTesselDataSet::OperationCursor(bool opened, bool exclusive,
                                             std::unique_ptr<TDataCursor>& temporary) {
  (void)opened;
  (void)exclusive;
  (void)temporary;
  // This version works on the dataset's open cursor and leaves temporary empty, so
  // RunOnOperationCursor has nothing to close.
  CheckActive();
  return cursor_.get();
}

namespace {

// Borrows both pointers. An instance lives on the stack of the transfer and is declared before the
// TTransferProgressScope, so it is destroyed after the callback has been taken off.
struct TProgressTarget {
  TDataSet* dataSet;
  const TProgressEvent* event;
};

bool TransferProgress(void* owner, TDataCursor&, int32_t percent) {
  auto* target = static_cast<TProgressTarget*>(owner);
  // The handler may be unassigned and is tested at each call. Progress cannot stop the transfer,
  // since the result is true either way.
  if (*target->event) (*target->event)(*target->dataSet, static_cast<uint16_t>(percent));
  return true;
}

// Keeps a transfer's progress callback on the cursor for one import or
// export, taking it off again however the transfer ends.
class TTransferProgressScope {
 public:
  using TSetter = void (TDataCursor::*)(void*, TDataCursor::TTransferProgressCallback);
  // The setter is passed as a member pointer, so the same class serves the import and the export
  // callback.
  TTransferProgressScope(TDataCursor& cursor, TSetter set, void* owner)
      : cursor_(cursor), set_(set) {
    (cursor_.*set_)(owner, &TransferProgress);
  }
  ~TTransferProgressScope() { (cursor_.*set_)(nullptr, nullptr); }
  // A copy would take the callback off when it is destroyed, while the original transfer is still
  // running.
  TTransferProgressScope(const TTransferProgressScope&) = delete;
  TTransferProgressScope& operator=(const TTransferProgressScope&) = delete;

 private:
  TDataCursor& cursor_;
  TSetter set_;
};

}  // namespace

// Runs work on the cursor OperationCursor supplies. HoldDatabase(true) is matched by
// HoldDatabase(false) on success and on failure, and it is released last, after a temporary cursor
// has been closed.
template <typename F>
void TTesselDataSet::RunOnOperationCursor(F work) {
  HoldDatabase(true);
  std::unique_ptr<TDataCursor> temporary;
  auto closeTemporary = [&temporary] {
    if (!temporary) return;
    // Used while another exception is under way, so an error from closing is swallowed and the
    // caller sees the first one. The normal path closes without this helper and lets the error
    // out.
    try {
      temporary->CloseCursor(true);
    } catch (...) {
    }
    temporary.reset();
  };
  try {
    if (Active()) CheckBrowseMode();
    work(*OperationCursor(true, false, temporary));
    if (temporary) temporary->CloseCursor(true);
  } catch (...) {
    closeTemporary();
    HoldDatabase(false);
    throw;
  }
  HoldDatabase(false);
}

void TTesselDataSet::ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                                 const std::vector<std::string>& fields,
                                 const std::string& dateFormat, const std::string& timeFormat,
                                 char decimalSeparator) {
  RunOnOperationCursor([&](TDataCursor& cursor) {
    // With a header line the file names its fields; otherwise the listed
    // fields (an empty slot for a name that is no field) or all of them.
    std::vector<TFieldDefinition> definitions;
    // With a header line this list stays empty and a count of 0 is passed.
    std::vector<const TFieldDefinition*> slots;
    if (!readHeaders) {
      if (fields.empty()) {
        for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n)
          definitions.push_back(cursor.GetFieldDefinition(n));
      } else {
        definitions.resize(fields.size());
      }
      for (size_t i = 0; i < fields.size(); ++i) {
        // An unknown name keeps its place as a null slot, so later columns still meet their
        // fields: Id, Foo, Name with no field Foo gives Id, null, Name.
        if (cursor.FieldExists(fields[i]))
          definitions[i] = cursor.GetFieldDefinitionByName(fields[i]);
      }
      // The slots point into definitions, so that vector must not grow or be resized after this
      // line.
      for (const auto& d : definitions) slots.push_back(d.FieldNumber != 0 ? &d : nullptr);
    }
    TProgressTarget target{this, &OnImportProgress};
    const TTransferProgressScope progress(cursor, &TDataCursor::SetImportProgressCallback,
                                          &target);
    cursor.ImportTable(fileName, delimiter, static_cast<uint16_t>(slots.size()), slots.data(),
                       dateFormat, timeFormat, decimalSeparator, readHeaders,
                       static_cast<bool>(OnImportProgress));
  });
  // The import moved the cursor and may have added records, so an open dataset is put back to its
  // first record.
  if (Active()) {
    CursorPosChanged();
    cursor_->SetToBegin();
    Resync(0);
  }
}

void TTesselDataSet::ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                                 const std::vector<std::string>& fields,
                                 const std::string& dateFormat, const std::string& timeFormat,
                                 char decimalSeparator) {
  // The cursor goes back to the dataset's record afterwards, also after a
  // failure.
  struct TRestore {
    // Works from the destructor, so it also runs while an exception passes through. Its own errors
    // are swallowed because throwing there would end the program.
    TTesselDataSet& dataSet;
    ~TRestore() {
      if (!dataSet.Active() || dataSet.IsEmpty()) return;
      try {
        dataSet.InternalSetToRecord(dataSet.ActiveBuffer());
      } catch (...) {
      }
    }
  } restore{*this};
  RunOnOperationCursor([&](TDataCursor& cursor) {
    std::vector<TFieldDefinition> definitions;
    if (fields.empty()) {
      for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n)
        definitions.push_back(cursor.GetFieldDefinition(n));
    } else {
      // Unlike the import, there are no null slots here: each listed name is looked up directly.
      for (const auto& name : fields) definitions.push_back(cursor.GetFieldDefinitionByName(name));
    }
    std::vector<const TFieldDefinition*> slots;
    for (const auto& d : definitions) slots.push_back(&d);
    TProgressTarget target{this, &OnExportProgress};
    const TTransferProgressScope progress(cursor, &TDataCursor::SetExportProgressCallback,
                                          &target);
    cursor.ExportTable(fileName, delimiter, static_cast<uint16_t>(slots.size()), slots.data(),
                       dateFormat, timeFormat, decimalSeparator, writeHeaders,
                       static_cast<bool>(OnExportProgress));
  });
}

void TTesselDataSet::SaveToStream(TStream& stream) {
  CheckActive();
  CheckBrowseMode();
  // Changes still held in buffers are written out before the image of the table is read.
  FlushBuffers();
  UpdateCursorPos();
  TTesselDataSetStream image(*cursor_, msRead);
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    const int32_t n = image.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    // Zero ends the copy, and so does a negative count.
    if (n <= 0) break;
    stream.Write(chunk.data(), n);
  }
}

void TTesselDataSet::LoadFromStream(TStream& stream) {
  CheckActive();
  CheckBrowseMode();
  {
    // The inner block destroys the image stream before the dataset moves the cursor and reloads
    // its buffers.
    TTesselDataSetStream image(*cursor_, msWrite);
    std::vector<uint8_t> chunk(65536);
    for (;;) {
      const int32_t n = stream.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      image.Write(chunk.data(), n);
    }
  }
  CursorPosChanged();
  cursor_->SetToBegin();
  Resync(0);
}

// --- TTesselDBDataSet --------------------------------------------------------------------

TTesselDBDataSet::TTesselDBDataSet(TComponent* owner) : TTesselDataSet(owner) {
  // A dataset created next to an auto-named session takes over its name; otherwise the session
  // name stays empty.
  if (TTesselSession* session = AutoSessionOf(owner)) sessionName_ = session->SessionName();
}

TTesselDBDataSet::~TTesselDBDataSet() {
  // Has to happen here as well as in the base destructor: by the time that one runs, the
  // CloseCursor override of this class is no longer reached.
  CloseForDestroy();
  if (database_ != nullptr) {
    // Folds whatever flags are still set into bit 0, so that the single call below clears the last
    // one and releases the database. Flags of 5, for example, become 1 and then 0.
    dbFlags_ = 1;
    try {
      SetDBFlag(0, false);
    } catch (...) {
    }
  }
}

TTesselSession* TTesselDBDataSet::GetDBSession() const {
  // An attached database decides. Without one the session is looked up by name, and an unknown
  // name falls back to Session().
  if (database_ != nullptr) return database_->Session();
  TTesselSession* session = Sessions().FindSession(sessionName_);
  return session != nullptr ? session : &Session();
}

TDataDirectory* TTesselDBDataSet::GetDBHandle() const {
  return database_ != nullptr ? database_->Handle() : nullptr;
}

void TTesselDBDataSet::CheckSessionBinding() {
  if (sessionName_.empty() || databaseName_.empty()) return;
  TTesselSession* named = Sessions().FindSession(sessionName_);
  // Acts only when the named session lacks the database and Session() has one of that name. That
  // database then looks up its own session again, and raises if its session name is unknown.
  if (named == nullptr || named->FindDatabase(databaseName_) != nullptr) return;
  TTesselDatabase* database = Session().FindDatabase(databaseName_);
  if (database != nullptr) database->ResolveSession(true);
}

// Each bit is one reason to hold the database. The first bit set opens and attaches it, the last
// one cleared detaches and releases it; those in between change nothing but the mask. Setting flag
// 1 and then 2 gives masks 2 and 6, with a single OpenDatabase. Repeating a call has no effect.
void TTesselDBDataSet::SetDBFlag(int flag, bool value) {
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if (dbFlags_ & bit) return;
    if (dbFlags_ == 0) {
      CheckSessionBinding();
      TTesselSession* session = Sessions().GetSessionByName(sessionName_);
      // Comes before the bit is set, so if opening raises the mask is still 0 and a later attempt
      // starts afresh.
      database_ = session->OpenDatabase(databaseName_, Owner());
      database_->AddDataSet(this);
    }
    dbFlags_ |= bit;
  } else {
    if (!(dbFlags_ & bit)) return;
    dbFlags_ &= static_cast<uint16_t>(~bit);
    if (dbFlags_ == 0 && database_ != nullptr) {
      // Called while database_ is still set. The member is cleared before the database is told, so
      // code called back from there finds the dataset already detached.
      DatabaseReleasing();
      TTesselDatabase* database = database_;
      database_ = nullptr;
      database->RemoveDataSet(this);
      if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
    }
  }
}

void TTesselDBDataSet::OpenCursor(bool infoQuery) {
  // The database has to be held before the cursor is created and until it is gone. On failure the
  // handle is therefore destroyed first and the flag cleared after it.
  SetDBFlag(dbfOpened, true);
  try {
    TTesselDataSet::OpenCursor(infoQuery);
  } catch (...) {
    DestroyHandle();
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TTesselDBDataSet::CloseCursor() {
  try {
    TTesselDataSet::CloseCursor();
  } catch (...) {
    // The flag is dropped even when closing fails, so the dataset does not keep the database in
    // use.
    SetDBFlag(dbfOpened, false);
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

void TTesselDBDataSet::SetDatabaseName(const std::string& value) {
  std::string name = value;
  // While the component is being loaded the name is stored as it comes, with no slash conversion
  // and no check.
  if (HasState(csReading) || HasState(csLoading)) {
    databaseName_ = name;
    return;
  }
  // Done before the comparison, so C:/data and C:\data count as the same name. Assigning the
  // current name is accepted even on an open dataset.
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name == databaseName_) return;
  CheckInactive();
  // An inactive dataset can still hold its database through another flag, and the name must not
  // change under it.
  if (database_ != nullptr) DatabaseError(SDatabaseOpen);
  databaseName_ = name;
  DataEvent(dePropertyChange, 0);
}

void TTesselDBDataSet::SetSessionName(const std::string& name) {
  // Checked first, so on an open dataset even assigning the same name raises.
  CheckInactive();
  sessionName_ = name;
  DataEvent(dePropertyChange, 0);
}

void TTesselDBDataSet::CheckOpen(uint16_t status) const {
  if (status != 0) DbiError(status);
}

}  // namespace tessel
