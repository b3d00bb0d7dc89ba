// The dataset components over the engine cursor.
//
// TTesselDataSet turns each request of the framework's dataset model into
// calls of one engine cursor (`TDataCursor`): navigation, record buffers,
// bookmarks, field access, editing, blobs, filters, locate and lookup,
// block reading. TTesselDBDataSet adds the database component it holds
// while it needs it (a set of reasons, `SetDBFlag`). The table and query
// components derive from it.
//
// Record buffer (AllocRecordBuffer), computed when the cursor opens and
// after an index switch:
//
// | OFFSET | SIZE | CONTENT |
// |---|---|---|
// | 0 | record size | the engine's record image (cursor record buffer) |
// | record size | calc size | per calculated field: not-null byte, value |
// | + calc size | 4 | record number (32-bit signed) |
// | + 4 | 1 | bookmark flag (0 current, 1 before first, 2 after last, 3 inserted) |
// | + 8 | bookmark size | the engine bookmark of the record |
//
// Key buffers (six, TKeyIndex): byte 0 the modified flag, bytes 4-7 the
// field count, the record image from byte 8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "platform/framework/dataset.h"

namespace tessel {

class TTesselDatabase;
class TTesselSession;
class TDataSetStreamHelper;

enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
enum TFilterOptimizeLevel { foNone, foPartial, foFull };

using TProgressEvent = std::function<void(TDataSet& sender, uint16_t percentDone)>;

// The engine type and subtype of a framework field type (0 for none).
void FieldTypeToEngine(TFieldType type, uint8_t& dataType, uint8_t& subType);
// The framework type of an engine field definition; ftUnknown for none.
TFieldType EngineToFieldType(const TFieldDefinition& definition);

class TTesselDataSet : public TDataSet {
 public:
  explicit TTesselDataSet(TComponent* owner);
  ~TTesselDataSet() override;
  std::string ClassName() const override { return "TTesselDataSet"; }

  TDataCursor* Handle() const { return cursor_.get(); }
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool value);
  bool CopyOnAppend = false;
  int32_t RemoteReadSize = 1;
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;

  // --- Framework overrides (public part) ---
  int32_t RecordCount() override;
  int32_t RecNo() override;
  void SetRecNo(int32_t value) override;
  bool IsSequenced() override { return cursor_ != nullptr; }
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& left, const TBookmark& right) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  bool GetBlobFieldData(TField* field, std::string& data) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  bool GetCurrentRecord(uint8_t* buffer) override;
  void SetFilterText(const std::string& text) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptionSet options) override;
  void SetOnFilterRecord(TFilterRecordEvent event) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool Locate(const std::string& keyFields, const TVariant& values,
              TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& values,
                  const std::string& resultFields) override;
  void SetBlockReadSize(int32_t size) override;

  void FlushBuffers();
  TFilterOptimizeLevel GetFilterOptimizeLevel() const;
  bool SuppressAutoIncValues() const;
  void SetSuppressAutoIncValues(bool value);
  // The framework buffer the fields of this dataset read in its state.
  uint8_t* GetActiveRecBuf();
  // Marks the blob field changed in this edit (the blob stream's close).
  void MarkBlobModified(TField* field) { blobModified_.push_back(field); }
  bool BlobModified(TField* field) const;
  // Called by blob streams: the field-change event, with exceptions shown.
  void NotifyFieldChange(TField* field);

  // --- Import, export and table images ---
  void ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator);
  void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

 protected:
  // --- Subclass hooks ---
  // Makes and opens the engine cursor; null means it could not.
  virtual std::unique_ptr<TDataCursor> CreateHandle() = 0;
  virtual void DestroyHandle();
  virtual void PrepareCursor() {}
  // A cursor for a table-level operation: the own one when open, else a
  // temporary one (`opened`, `exclusive`), and whether it is temporary.
  virtual TDataCursor* OperationCursor(bool opened, bool exclusive,
                                       std::unique_ptr<TDataCursor>& temporary);
  // Holds the database for an operation (tables and queries), flag 3.
  virtual void HoldDatabase(bool) {}
  // Runs `work` on OperationCursor(opened, shared) with the database held;
  // a temporary cursor is closed and the database released in every case.
  template <typename F>
  void RunOnOperationCursor(F work);
  // Whether the key field numbers serve the current index (Locate).
  bool MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const;
  void SwitchIndexBuffers();
  // Fills FieldDefs from the field list of `cursor`.
  void FillFieldDefs(TDataCursor& cursor);
  void ReadIndexInfo();

  // --- TDataSet ---
  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  void GetBookmarkData(const uint8_t* buffer, void* data) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
  int32_t BookmarkSize() const override { return bookmarkSize_; }
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(uint8_t* buffer, bool append) override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(uint8_t* buffer) override;
  bool GetCanModify() override { return canModify_; }
  void DoBeforeClose() override;
  void DoOnNewRecord() override;
  void ClearCalcFields(uint8_t* buffer) override;
  void BlockReadNext() override;

  // Buffer parts.
  uint8_t* RecordInfo(uint8_t* buffer) const { return buffer + recordSize_ + CalcFieldsSize(); }
  const uint8_t* RecordInfo(const uint8_t* buffer) const {
    return buffer + recordSize_ + CalcFieldsSize();
  }
  uint8_t* KeyBuffer(TKeyIndex index) { return keyBuffers_[index].data(); }
  uint8_t* KeyRecord(TKeyIndex index) { return keyBuffers_[index].data() + 8; }
  bool KeyModified(TKeyIndex index) const { return keyBuffers_[index][0] != 0; }
  void SetKeyModified(TKeyIndex index, bool value) { keyBuffers_[index][0] = value ? 1 : 0; }
  int32_t KeyFieldCountOf(TKeyIndex index) const;
  void SetKeyFieldCountOf(TKeyIndex index, int32_t count);
  void InitKeyBuffer(TKeyIndex index);
  size_t KeyBufferSize() const { return 8 + static_cast<size_t>(recordSize_); }
  // Puts `values` into the key fields of the index in a temporary set-key
  // state on `index`'s buffer.
  void SetKeyFields(TKeyIndex index, const std::vector<TVariant>& values);
  // Engine status -> engine error.
  void CheckStatus(uint16_t status) const;
  void DropFilterHandles();
  void CreateFilterHandles();
  void ActivateFilterHandles(bool active);
  // Locate's search: `sync` moves the dataset onto the record found.
  bool LocateRecord(const std::string& keyFields, const TVariant& values, TLocateOptions options,
                    bool sync);
  // Hook: a cursor on an index that serves `fields` (tables), else null.
  virtual TDataCursor* LookupCursor(const std::vector<TField*>& /*fields*/,
                                    bool /*caseInsensitive*/) {
    return nullptr;
  }
  virtual void DropLookupCursor() {}

  std::unique_ptr<TDataCursor> cursor_;
  int32_t recordSize_ = 0;
  int32_t bookmarkSize_ = 0;
  bool canModify_ = false;
  std::vector<uint8_t> oldBuffer_;
  std::vector<std::vector<uint8_t>> keyBuffers_;
  TKeyIndex keyIndex_ = kiLookup;
  // Index information: key field numbers (cursor positions) and settings.
  std::vector<uint16_t> indexFields_;
  bool indexCaseInsensitive_ = false;
  uint16_t indexKeySize_ = 0;
  TFilter* exprFilter_ = nullptr;
  TFilter* funcFilter_ = nullptr;
  const uint8_t* filterRecord_ = nullptr;
  std::vector<TField*> blobModified_;
  // Block reading.
  std::vector<uint8_t> blockBuffer_;
  int32_t blockCapacity_ = 0;
  int32_t blockCount_ = 0;
  int32_t blockPosition_ = 0;
  int32_t blockTotal_ = 0;
  bool autoDisplayLabels_ = false;

 private:
  static bool RecordFilter(void* dataset, TDataCursor& cursor, const uint8_t* record,
                           int32_t recordNumber);
  static bool LocateFilter(void* dataset, TDataCursor& cursor, const uint8_t* record,
                           int32_t recordNumber);
  void ApplyDisplayLabels();
  void ReadBlock();
  // The values Locate compares in the filter-based search.
  struct TLocateSearch {
    std::vector<TField*> fields;
    std::vector<uint8_t> record;
    TLocateOptions options = 0;
    std::vector<size_t> partialLengths;
  };
  TLocateSearch* locateSearch_ = nullptr;
};

// Reasons a dataset holds its database (SetDBFlag).
inline constexpr int dbfOpened = 0;
inline constexpr int dbfTable = 3;
inline constexpr int dbfFieldList = 4;
inline constexpr int dbfIndexList = 5;

class TTesselDBDataSet : public TTesselDataSet {
 public:
  explicit TTesselDBDataSet(TComponent* owner);
  ~TTesselDBDataSet() override;
  std::string ClassName() const override { return "TTesselDBDataSet"; }

  const std::string& DatabaseName() const { return databaseName_; }
  virtual void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  TTesselDatabase* Database() const { return database_; }
  TTesselSession* GetDBSession() const;
  TDataDirectory* GetDBHandle() const;
  // Holds (`value`) or releases the database for reason `flag`; the first
  // reason opens it through the session, the last one releases it.
  void SetDBFlag(int flag, bool value);
  uint16_t DBFlags() const { return dbFlags_; }
  // Closes the dataset (the database component does this when it closes).
  virtual void Disconnect() { Close(); }
  void CheckOpen(uint16_t status) const;

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void HoldDatabase(bool value) override { SetDBFlag(dbfTable, value); }
  void CheckSessionBinding();
  // Called when the last reason to hold the database goes, before it is
  // released (queries free their statement then).
  virtual void DatabaseReleasing() {}
  // Holds the database for one operation; released in every case.
  class TDBFlagScope {
   public:
    TDBFlagScope(TTesselDBDataSet& dataSet, int flag) : dataSet_(dataSet), flag_(flag) {
      held_ = (dataSet_.dbFlags_ & (1u << flag)) != 0;
      dataSet_.SetDBFlag(flag, true);
    }
    ~TDBFlagScope() {
      if (!held_) {
        try {
          dataSet_.SetDBFlag(flag_, false);
        } catch (...) {
        }
      }
    }
    TDBFlagScope(const TDBFlagScope&) = delete;
    TDBFlagScope& operator=(const TDBFlagScope&) = delete;

   private:
    TTesselDBDataSet& dataSet_;
    int flag_;
    bool held_;
  };

  std::string databaseName_;
  std::string sessionName_;
  TTesselDatabase* database_ = nullptr;
  uint16_t dbFlags_ = 0;
};

}  // namespace tessel
