/*
 * Runs the dataset state machine over the cursor and buffer primitives a subclass supplies. Moves
 * and edits first settle a pending edit through CheckBrowseMode, then position the cursor, read
 * into the active buffer, and announce the result through DataEvent to sources and their links.
 * The shared state is state_, recordCount_, cursorStale_ and the Bof/Eof flags, and most steps
 * depend on these being updated before the event goes out. The cursor must be put back on the
 * active record before an operation that works from it, which UpdateCursorPos does.
 */
#include "platform/framework/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/framework/data_link.h"
#include "platform/framework/streams.h"
#include "platform/framework/string_utils.h"

namespace tessel {

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fieldDefs_([this] {
        // Marks the definitions as updated once the subclass has filled them in.
        InternalInitFieldDefs();
        fieldDefs_.SetUpdated(true);
      }) {}

TDataSet::~TDataSet() {
  // Subclasses close in their own destructors (CloseForDestroy), while
  // their overrides still exist.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
  fields_.clear();
}

// --- Open and close -----------------------------------------------------------

void TDataSet::SetActive(bool value) {
  // Opening now could run before the other streamed properties are set, so the wish is stored and
  // Loaded carries it out.
  if (HasState(csReading) || HasState(csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      DoInternalOpen();
    } catch (...) {
      // Undoes a half-finished open. A second error from CloseCursor is swallowed so that the
      // rethrow below reports the one that made the open fail.
      if (IsCursorOpen()) {
        try {
          CloseCursor();
        } catch (...) {
        }
      }
      FreeBuffers();
      state_ = dsInactive;
      throw;
    }
    Fire(AfterOpen);
  } else {
    if (!HasState(csDestroying)) DoBeforeClose();
    DoInternalClose(true);
    if (!HasState(csDestroying)) Fire(AfterClose);
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

// Being noexcept, it swallows errors from the subclass's close and still leaves the dataset
// inactive. It does nothing when neither the state nor the cursor is open.
void TDataSet::CloseForDestroy() noexcept {
  if (!Active() && !IsCursorOpen()) return;
  try {
    DoInternalClose(false);
  } catch (...) {
    state_ = dsInactive;
  }
}

void TDataSet::DoBeforeClose() { Fire(BeforeClose); }

void TDataSet::OpenCursor(bool /*infoQuery*/) { InternalOpen(); }

void TDataSet::CloseCursor() {
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::DoInternalOpen() {
  // dsOpening already counts as Active(), so CheckInactive raises while the cursor is being
  // opened.
  state_ = dsOpening;
  OpenCursor(false);
  AllocateBuffers();
  bof_ = true;
  eof_ = false;
  modified_ = false;
  cursorStale_ = false;
  // Written directly rather than through SetState: links are told at the end, when the first
  // record is in the buffer.
  state_ = dsBrowse;
  // Read the first record.
  InternalFirst();
  recordCount_ = GetRecord(activeBuffer_, gmNext, true) == grOK ? 1 : 0;
  eof_ = recordCount_ == 0;
  DataEvent(deUpdateState, 0);
}

void TDataSet::DoInternalClose(bool /*events*/) {
  if (blockReadSize_ > 0) SetBlockReadSize(0);
  // The state goes inactive before the cursor and buffers go, and the event follows last, so links
  // that react to it find a closed dataset.
  state_ = dsInactive;
  recordCount_ = 0;
  bof_ = eof_ = true;
  CloseCursor();
  FreeBuffers();
  DataEvent(deUpdateState, 0);
}

void TDataSet::AllocateBuffers() {
  FreeBuffers();
  activeBuffer_ = AllocRecordBuffer();
  tempBuffer_ = AllocRecordBuffer();
}

void TDataSet::FreeBuffers() {
  if (activeBuffer_ != nullptr) FreeRecordBuffer(activeBuffer_);
  if (tempBuffer_ != nullptr) FreeRecordBuffer(tempBuffer_);
  // Nulling both pointers lets a repeated call, such as the one at the start of AllocateBuffers,
  // pass without freeing twice.
  activeBuffer_ = tempBuffer_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Every real state change starts with a clean modified flag; it is cleared before the event, so
  // handlers already see it false.
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Sends no event and leaves modified_ alone, so links do not notice the detour. Each call needs a
// matching RestoreState, on the error path too.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

// --- Navigation ---------------------------------------------------------------

void TDataSet::UpdateCursorPos() {
  // With no buffered record there is nothing to return to, so just the flag is cleared.
  if (cursorStale_ && recordCount_ > 0) {
    InternalSetToRecord(activeBuffer_);
  }
  cursorStale_ = false;
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  cursorStale_ = false;
}

bool TDataSet::StepRecord(bool forward) {
  UpdateCursorPos();
  // Reads into the scratch buffer and swaps on success; a failed step therefore leaves the current
  // record intact.
  if (GetRecord(tempBuffer_, forward ? gmNext : gmPrior, true) != grOK) {
    // The cursor now stands beyond the active record.
    cursorStale_ = true;
    return false;
  }
  std::swap(tempBuffer_, activeBuffer_);
  recordCount_ = 1;
  return true;
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  // Also clears cursorStale_: the cursor is about to be moved anyway, so returning to the old
  // record would be wasted.
  ClearBuffers();
  InternalFirst();
  recordCount_ = GetRecord(activeBuffer_, gmNext, true) == grOK ? 1 : 0;
  bof_ = true;
  eof_ = recordCount_ == 0;
  DataEvent(deDataSetChange, 0);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  InternalLast();
  recordCount_ = GetRecord(activeBuffer_, gmPrior, true) == grOK ? 1 : 0;
  eof_ = true;
  bof_ = recordCount_ == 0;
  DataEvent(deDataSetChange, 0);
  Fire(AfterScroll);
}

void TDataSet::Next() {
  if (state_ == dsBlockRead) {
    BlockReadNext();
    return;
  }
  MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

// Returns the signed number of records really moved. With two records after the current one,
// MoveBy(5) steps twice, fails on the third step, sets Eof and returns 2, still showing the last
// record. MoveBy(2) lands on that same record with Eof false, since no step has failed yet.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
  Fire(BeforeScroll);
  int moved = 0;
  if (recordCount_ == 0) {
    bof_ = eof_ = true;
  } else {
    if (distance > 0) bof_ = false; else eof_ = false;
    while (moved != distance) {
      const bool forward = distance > 0;
      if (!StepRecord(forward)) {
        if (forward) eof_ = true; else bof_ = true;
        break;
      }
      moved += forward ? 1 : -1;
    }
  }
  DataEvent(deDataSetScroll, moved);
  Fire(AfterScroll);
  return moved;
}

void TDataSet::BlockReadNext() { MoveBy(1); }

void TDataSet::SetBlockReadSize(int32_t size) {
  if (size > 0) {
    CheckActive();
    // Set without deUpdateState, so links are not told of block reading. Next then goes through
    // the virtual BlockReadNext, and CheckBrowseMode leaves this state as it is.
    state_ = dsBlockRead;
  } else if (state_ == dsBlockRead) {
    state_ = dsBrowse;
  }
  blockReadSize_ = size;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Resync reads from the cursor, so it must stand on the active record before the refresh.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

void TDataSet::Resync(TResyncMode mode) {
  // Reads from where the cursor stands; callers put it there first.
  if (mode & rmExact) {
    if (GetRecord(activeBuffer_, gmCurrent, false) != grOK) DatabaseError(SBookmarkNotFound);
    // Without rmExact the order is current, next, prior: after deleting a middle record the
    // following one shows, after deleting the last one the record before it.
    recordCount_ = 1;
  } else if (GetRecord(activeBuffer_, gmCurrent, false) == grOK ||
             GetRecord(activeBuffer_, gmNext, false) == grOK ||
             GetRecord(activeBuffer_, gmPrior, false) == grOK) {
    recordCount_ = 1;
  } else {
    recordCount_ = 0;
  }
  cursorStale_ = false;
  // Any record found clears both flags, even when it is the first or last; they are set again by a
  // later move that fails.
  bof_ = recordCount_ == 0;
  eof_ = recordCount_ == 0;
  DataEvent(deDataSetChange, 0);
}

// --- Editing ------------------------------------------------------------------

void TDataSet::RunWithErrorEvent(const TDataSetErrorEvent& event,
                                 const std::function<void()>& step) {
  // Loops until the step succeeds or an exception leaves. The action starts as daFail, so a
  // handler that does not set it lets the error through; daRetry runs the whole step again, which
  // must therefore be repeatable. An EAbort passes without asking the handler.
  for (;;) {
    try {
      step();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (!event) throw;
      TDataAction action = daFail;
      event(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // There is nothing to edit in an empty dataset, so an edit becomes an insert.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  UpdateCursorPos();
  // The state changes after InternalEdit succeeds; if it fails, the dataset stays in browse.
  RunWithErrorEvent(OnEditError, [this] { InternalEdit(); });
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::InitRecord(uint8_t* buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Insert() { BeginInsert(false); }

void TDataSet::Append() { BeginInsert(true); }

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  if (append) {
    ClearBuffers();
    InternalLast();
  } else {
    // The cursor stays on the record the new one is inserted before.
    UpdateCursorPos();
    cursorStale_ = false;
  }
  // Runs while the cursor is positioned and before the active buffer is overwritten with the blank
  // record.
  InternalInsert();
  InitRecord(activeBuffer_);
  if (append) SetBookmarkFlag(activeBuffer_, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  eof_ = append;
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Leaves insert state and shows an existing record again if OnNewRecord fails.
    Cancel();
    throw;
  }
  // Values filled in by OnNewRecord do not count as a change. Moving away from an otherwise
  // untouched new record therefore cancels it in CheckBrowseMode instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
    DatabaseError(SNotEditingDataSet);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : fields_) {
    // Read-only, auto-increment and non-data fields may be null here. The first offending field
    // raises, before InternalPost, and the dataset stays in its edit state.
    if (field->Required && !field->ReadOnly && field->FieldKind == fkData &&
        field->DataType() != ftAutoInc && field->IsNull())
      DatabaseErrorFmt(SFieldRequired, field->DisplayName());
  }
}

void TDataSet::Post() {
  // Controls write their values first, so the required check and InternalPost see them. It also
  // makes Post raise in browse state; dsSetKey passes it but ends at the next line, leaving key
  // entry to an override.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckRequiredFields();
  UpdateCursorPos();
  RunWithErrorEvent(OnPostError, [this] { InternalPost(); });
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered here because SetState below overwrites the state.
  const bool wasInsert = state_ == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (wasInsert) {
    // The new record never existed: show the record the cursor is on.
    recordCount_ = 0;
    cursorStale_ = false;
  }
  Resync(0);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted record is not in the source yet, so deleting it means cancelling the insert.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  UpdateCursorPos();
  RunWithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  SetState(dsBrowse);
  // The buffer still holds the deleted record; Resync replaces it with a neighbour, or finds the
  // dataset empty.
  recordCount_ = 0;
  Resync(0);
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // modified_ is read after UpdateRecord, because the controls may only then write their
      // values and set it.
      if (modified_) Post(); else Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// Matches values to fields by position and stops at the shorter list: five values for three fields
// use the first three. A null, or a value for a read-only or non-data field, is skipped but still
// takes up its position.
void TDataSet::SetFieldValues(const std::vector<TVariant>& values) {
  for (size_t i = 0; i < values.size() && i < fields_.size(); ++i) {
    TField* field = fields_[i].get();
    if (field->FieldKind == fkData && !field->ReadOnly && !values[i].IsNull())
      field->SetValue(values[i]);
  }
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFieldValues(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFieldValues(values);
  Post();
}

// --- Bookmarks ----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // A record still being inserted carries bfInserted, so it yields an empty bookmark, which
  // GotoBookmark ignores.
  if (!Active() || recordCount_ == 0 || GetBookmarkFlag(activeBuffer_) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(BookmarkSize()));
  GetBookmarkData(activeBuffer_, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalGotoBookmark(bookmark.data());
  recordCount_ = GetRecord(activeBuffer_, gmCurrent, false) == grOK ? 1 : 0;
  cursorStale_ = false;
  bof_ = eof_ = false;
  if (recordCount_ == 0) bof_ = eof_ = true;
  DataEvent(deDataSetChange, 0);
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }

// An empty bookmark sorts after a filled one, and two empty ones are equal. Others are ordered by
// their raw bytes.
int TDataSet::CompareBookmarks(const TBookmark& left, const TBookmark& right) {
  if (left.empty() && right.empty()) return 0;
  if (right.empty()) return -1;
  if (left.empty()) return 1;
  return std::memcmp(left.data(), right.data(), std::min(left.size(), right.size()));
}

// --- Fields -------------------------------------------------------------------

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_)
    if (SameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, name);
  return *field;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  // FieldByName raises for an unknown name, so the list comes back complete or not at all.
  for (const std::string& name : SplitFieldNames(names)) list.push_back(&FieldByName(name));
  return list;
}

// Takes ownership and returns a borrowed pointer. Having at least one such field stops
// CreateFields from making default ones.
TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (FindField(field->FieldName()) != nullptr)
    DatabaseErrorFmt(SDuplicateFieldName, field->FieldName());
  field->SetDataSet(this);
  fields_.push_back(std::move(field));
  return fields_.back().get();
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) return list[0]->GetValue();
  std::vector<TVariant> values;
  for (TField* field : list) values.push_back(field->GetValue());
  return TVariant(std::move(values));
}

void TDataSet::CreateFields() {
  defaultFields_ = fields_.empty();
  if (!defaultFields_) return;
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    std::unique_ptr<TField> field = CreateField(def.DataType, def.Size);
    // Definitions for which CreateField gives no object are left out of the field list.
    if (!field) continue;
    field->SetFieldName(def.Name);
    field->FieldNo = def.FieldNo;
    field->Required = def.Required;
    if (def.DataType == ftAutoInc) field->ReadOnly = true;
    if (auto* bcd = dynamic_cast<TBCDField*>(field.get())) bcd->Precision = def.Precision;
    field->SetDataSet(this);
    fields_.push_back(std::move(field));
  }
}

void TDataSet::DestroyFields() {
  // Fields added through AddField survive closing; the ones CreateFields made are rebuilt at the
  // next open.
  if (defaultFields_) fields_.clear();
  defaultFields_ = false;
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (const auto& field : fields_) {
    if (!binding) continue;
    if (field->FieldKind == fkData) {
      const int i = fieldDefs_.IndexOf(field->FieldName());
      if (i < 0) DatabaseErrorFmt(SFieldNotFound, field->FieldName());
      field->FieldNo = fieldDefs_[i].FieldNo;
    } else {
      field->FieldNo = 0;
      // Non-data fields are packed one after another, each taking its data size plus one byte.
      // Sizes 4 and 8 give offsets 0 and 5 and a total of 14. Data fields take their number from
      // the definitions instead.
      field->Offset = calcFieldsSize_;
      calcFieldsSize_ += field->DataSize() + 1;
    }
  }
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  if (calcFieldsSize_ == 0 && !OnCalcFields) return;
  // The previous buffer and state are kept so that calls can nest: a handler or lookup that
  // triggers another calculation returns to the outer one. Both are restored on the error path as
  // well.
  uint8_t* savedCalc = calcBuffer_;
  calcBuffer_ = buffer;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    // Cleared first, so a field the lookups and OnCalcFields leave unset does not keep the value
    // of an earlier record.
    ClearCalcFields(buffer);
    for (const auto& field : fields_) {
      if (field->FieldKind != fkLookup || field->LookupDataSet == nullptr) continue;
      const TVariant key = FieldValues(field->KeyFields);
      field->SetValue(field->LookupDataSet->Lookup(field->LookupKeyFields, key,
                                                   field->LookupResultField));
    }
    Fire(OnCalcFields);
  } catch (...) {
    RestoreState(saved);
    calcBuffer_ = savedCalc;
    throw;
  }
  RestoreState(saved);
  calcBuffer_ = savedCalc;
}

bool TDataSet::GetBlobFieldData(TField* field, std::string& data) {
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmStreamRead);
  data.clear();
  if (!stream) return false;
  const int64_t size = stream->Size();
  data.resize(static_cast<size_t>(size));
  if (size > 0) stream->Read(data.data(), static_cast<int32_t>(size));
  // An empty blob is reported like a null one, with data cleared in both cases.
  return size > 0;
}

void TDataSet::SetBlobFieldData(TField* field, const std::string& data) {
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmStreamWrite);
  // The write stream is created even for empty data; just the write is left out.
  if (stream && !data.empty()) stream->Write(data.data(), static_cast<int32_t>(data.size()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

void TDataSet::InternalHandleException() {}

// --- Controls and data sources ------------------------------------------------

void TDataSet::DisableControls() { ++disableCount_; }

void TDataSet::EnableControls() {
  // Calls nest: after two DisableControls the second EnableControls sends the event. All changes
  // held back meanwhile become a single deDataSetChange, and surplus calls do nothing.
  if (disableCount_ > 0 && --disableCount_ == 0 && pendingChange_) {
    pendingChange_ = false;
    if (Active()) DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
    dataSources_.push_back(source);
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  // Covers the direct link; an override has to follow master links for the circular check in
  // TDataSource::SetDataSet to see them.
  return source != nullptr && source->DataSet() == this;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // Done even while controls are disabled, so the modified flag, OnChange and calculated fields
  // stay current. Only data fields set modified_; calculated values are not stored with the
  // record.
  if (event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    if (field != nullptr && field->FieldKind == fkData) modified_ = true;
    if (field != nullptr && field->OnChange) field->OnChange(*field);
    if (state_ != dsSetKey && AutoCalcFields && calcFieldsSize_ > 0 && activeBuffer_ != nullptr)
      CalculateFields(activeBuffer_);
  }
  // State changes must still reach the links, which derive Active from them, and deCheckBrowseMode
  // must still settle pending detail edits. The rest is remembered for EnableControls.
  if (disableCount_ > 0 && event != deUpdateState && event != deCheckBrowseMode) {
    pendingChange_ = true;
    return;
  }
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_))
    source->DataEvent(event, info);
}

}  // namespace tessel
