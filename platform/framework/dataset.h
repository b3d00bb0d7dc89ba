// The generic dataset model: a component that shows the records of some
// source one at a time through field objects, with the states, events,
// bookmarks, filters and data links that data-aware code relies on. A
// subclass binds it to a source by overriding the Internal* operations and
// the record-buffer primitives; this class does the state machine.
//
// States. Closed datasets are dsInactive. An open dataset is in dsBrowse,
// or dsEdit/dsInsert while a record is changed, dsSetKey while key values
// are entered (tables), dsBlockRead while records are read in blocks.
// dsCalcFields, dsFilter, dsNewValue, dsOldValue and dsInternalCalc are
// temporary states a subclass enters around a callback (SetTempState) so
// that field access reads the buffer that callback is about.
//
// Buffers. The dataset keeps one active record buffer (the current record)
// and a scratch buffer. `recordCount_` says whether the active buffer holds
// a record (0 for an empty dataset). Eof and Bof are set when a move found
// no record beyond the current one; the subclass's cursor may then stand
// beyond the active record, which `cursorStale_` records so that the next
// operation first puts the cursor back on the active record
// (UpdateCursorPos -> InternalSetToRecord).
//
// Every step has its events in this order: Before<step>, the work, After<step>;
// moves also fire BeforeScroll and AfterScroll around the move. Events are
// std::function members, empty when not assigned.
//
// Threads: a dataset is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/component.h"
#include "platform/framework/db_error.h"
#include "platform/framework/field_defs.h"
#include "platform/framework/fields.h"
#include "platform/framework/variant.h"

namespace tessel {

class TDataSource;
class TStream;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deDisabledStateChange
};
enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmStreamRead = 0, bmStreamWrite = 1, bmStreamReadWrite = 2 };

using TResyncMode = uint8_t;
inline constexpr TResyncMode rmExact = 1;
inline constexpr TResyncMode rmCenter = 2;
using TLocateOptions = uint8_t;
inline constexpr TLocateOptions loCaseInsensitive = 1;
inline constexpr TLocateOptions loPartialKey = 2;
// The dataset's filter options (FilterOptions).
using TFilterOptionSet = uint8_t;
inline constexpr TFilterOptionSet foCaseInsensitive = 1;
inline constexpr TFilterOptionSet foNoPartialCompare = 2;

using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;

// Raised to end an operation silently (an error event answered daAbort).
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  // Closes the dataset (events are not fired), frees its fields and
  // detaches its data sources.
  ~TDataSet() override;
  std::string ClassName() const override { return "TDataSet"; }

  // --- Open and close ---
  bool Active() const { return state_ != dsInactive; }
  // While the component is loaded from a form only the value is kept;
  // Loaded applies it.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;
  TDataSetState State() const { return state_; }

  // --- Navigation ---
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return recordCount_ == 0; }
  bool Found() const { return found_; }
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to `distance` records (negative: back); returns the records moved.
  int MoveBy(int distance);
  void Refresh();
  // Re-reads the active record from the cursor (rmExact: it must still be
  // there, else "Record not found"; otherwise a neighbour is taken).
  void Resync(TResyncMode mode);

  // --- Editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Append or insert, set the fields in order (null entries stay null), post.
  void AppendRecord(const std::vector<TVariant>& values);
  void InsertRecord(const std::vector<TVariant>& values);
  // Posts or cancels (per the Post outcome) a pending edit: posts it.
  void CheckBrowseMode();
  // Asks the data-aware controls to write their pending values.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // --- Bookmarks ---
  // The bookmark of the active record (empty for an empty dataset).
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& left, const TBookmark& right);

  // --- Counts ---
  virtual int32_t RecordCount() { return 0; }
  virtual int32_t RecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}
  virtual bool IsSequenced() { return true; }

  // --- Fields ---
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i) const { return fields_.at(static_cast<size_t>(i)).get(); }
  TField* FindField(const std::string& name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(const std::string& name) const;
  // The fields of a ";"-separated list, each must exist.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // Adds a persistent field (kept across open and close); only while closed.
  TField* AddField(std::unique_ptr<TField> field);
  // Value of a field, or an array of values for a ";" list.
  TVariant FieldValues(const std::string& names) const;
  bool DefaultFields() const { return defaultFields_; }

  // --- Filters and searching ---
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilterText(const std::string& text) { filterText_ = text; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptionSet FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptionSet options) { filterOptions_ = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent event) { onFilterRecord_ = std::move(event); }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  // `values` is one value, or an array with one value per key field.
  virtual bool Locate(const std::string& /*keyFields*/, const TVariant& /*values*/,
                      TLocateOptions /*options*/) {
    return false;
  }
  virtual TVariant Lookup(const std::string& /*keyFields*/, const TVariant& /*values*/,
                          const std::string& /*resultFields*/) {
    return {};
  }

  // --- Block reading ---
  int32_t BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int32_t size);

  // --- Controls ---
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- Data sources ---
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  // Whether `source` feeds this dataset, directly or through masters.
  virtual bool IsLinkedTo(TDataSource* source) const;
  // Tells every data source (and through them every link) of `event`.
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // --- Field data (called by the fields) ---
  // The native value of `field` in the current record buffer; false: null.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // The whole value of a blob field; false: null.
  virtual bool GetBlobFieldData(TField* field, std::string& data);
  virtual void SetBlobFieldData(TField* field, const std::string& data);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Copies the current record into `buffer`; false when there is none.
  virtual bool GetCurrentRecord(uint8_t* /*buffer*/) { return false; }

  bool AutoCalcFields = true;

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert,
      AfterInsert, BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel,
      BeforeDelete, AfterDelete, BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh,
      OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // --- Record buffers (subclass) ---
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
  virtual void GetBookmarkData(const uint8_t* buffer, void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  virtual int32_t BookmarkSize() const = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) = 0;

  // --- Cursor (subclass) ---
  virtual bool IsCursorOpen() const = 0;
  // Makes the source ready and calls InternalOpen; the inverse.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(uint8_t* buffer, bool append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(uint8_t* buffer) = 0;
  virtual void InternalHandleException();
  virtual bool GetCanModify() { return true; }

  // --- Hooks ---
  virtual void DoBeforeClose();
  virtual void DoOnNewRecord();
  virtual void ClearCalcFields(uint8_t* /*buffer*/) {}
  // Runs OnCalcFields (and resolves lookup fields) on `buffer`.
  virtual void CalculateFields(uint8_t* buffer);
  virtual void BlockReadNext();
  virtual void SetModified(bool value) { modified_ = value; }

  // --- Services for subclasses ---
  // Closes without events; every subclass that overrides the cursor
  // operations calls it first thing in its destructor.
  void CloseForDestroy() noexcept;
  uint8_t* ActiveBuffer() const { return activeBuffer_; }
  uint8_t* TempBuffer() const { return tempBuffer_; }
  // The buffer of the calc-fields step.
  uint8_t* CalcBuffer() const { return calcBuffer_; }
  int32_t BufferCount() const { return 1; }
  int32_t CalcFieldsSize() const { return calcFieldsSize_; }
  bool HasCalcFields() const { return calcFieldsSize_ > 0; }
  int32_t RecordCountInBuffers() const { return recordCount_; }
  void SetState(TDataSetState state);
  // Enters a temporary state and returns the one to restore.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  // The cursor may stand elsewhere than the active record: the next
  // operation repositions it first.
  void CursorPosChanged() { cursorStale_ = true; }
  void UpdateCursorPos();
  void SetFound(bool value) { found_ = value; }
  // Forgets the buffered record (the next move reads afresh).
  void ClearBuffers();
  // Creates the field objects for the field definitions.
  void CreateFields();
  void DestroyFields();
  // Gives every calculated field its offset and computes CalcFieldsSize.
  void BindFields(bool binding);
  void InitRecord(uint8_t* buffer);
  void SetCurrentBlockState(int32_t count) { recordCount_ = count; }
  void SetBofEof(bool bof, bool eof) {
    bof_ = bof;
    eof_ = eof;
  }
  void AllocateBuffers();
  void FreeBuffers();

 private:
  // Insert (before the current record) and Append (after the last).
  void BeginInsert(bool append);
  void DoInternalOpen();
  void DoInternalClose(bool events);
  // One step forward or back into the active buffer; false at the end.
  bool StepRecord(bool forward);
  // Runs `step`, passing an error to `event`: retry, abort (EAbort) or fail.
  void RunWithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& step);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void CheckRequiredFields();
  void SetFieldValues(const std::vector<TVariant>& values);

  TDataSetState state_ = dsInactive;
  bool streamedActive_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool modified_ = false;
  bool cursorStale_ = false;
  bool defaultFields_ = false;
  int32_t recordCount_ = 0;
  int32_t blockReadSize_ = 0;
  int32_t disableCount_ = 0;
  bool pendingChange_ = false;
  int32_t calcFieldsSize_ = 0;
  uint8_t* activeBuffer_ = nullptr;
  uint8_t* tempBuffer_ = nullptr;
  uint8_t* calcBuffer_ = nullptr;
  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataSource*> dataSources_;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptionSet filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;

  friend class TCalcBufferScope;
};

}  // namespace tessel
