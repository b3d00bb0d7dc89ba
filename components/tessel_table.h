// The table component: a dataset over one table of a database, with index
// selection, keys and ranges, master-detail, and the operations on the
// table as a whole (create, delete, empty, rename, indexes, verify, repair,
// restructure, import, export, images, locks, header information).
//
// Keys: SetKey/EditKey put the dataset in dsSetKey on the lookup key
// buffer, where the index fields take values; Post keeps them, Cancel
// restores them. GotoKey and GotoNearest search them. Ranges use the range
// start and end buffers the same way; ApplyRange hands them to the cursor
// when they differ from the range applied. A master link keeps the range
// on the master's fields.
//
// Table operations hold the database for their duration and use the open
// cursor or a temporary one, which they always close and free, also on
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/restructure_defs.h"
#include "components/tessel_dataset.h"
#include "engine/core/maintenance/restructure.h"
#include "platform/framework/data_link.h"

namespace tessel {

using TSteppedProgressEvent =
    std::function<void(TDataSet& sender, const std::string& step, uint16_t percentDone)>;
using TLogEvent = std::function<void(TDataSet& sender, const std::string& message)>;
using TDataLostEvent =
    std::function<void(TDataSet& sender, TDataLossCause cause, const std::string& context,
                       bool& continueRestructure, bool& stopAsking)>;

// The master link kept with the dataset components.
class TTesselMasterDataLink : public TMasterDataLink {
 public:
  using TMasterDataLink::TMasterDataLink;
};

class TTesselTable : public TTesselDBDataSet {
 public:
  explicit TTesselTable(TComponent* owner);
  ~TTesselTable() override;
  std::string ClassName() const override { return "TTesselTable"; }

  // --- Published ---
  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  void SetDatabaseName(const std::string& name) override;
  std::string IndexName() const { return indexIsFields_ ? std::string() : index_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return indexIsFields_ ? index_ : std::string(); }
  void SetIndexFieldNames(const std::string& names);
  TIndexDefs& IndexDefs() { return indexDefs_; }
  bool StoreDefs = false;
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names);
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  bool InMemory() const { return inMemory_; }

  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress;
  TDataLostEvent OnDataLost;

  // --- Indexes ---
  void UpdateIndexDefs();
  void GetIndexNames(TStringList& list);
  int GetIndexFieldCount() const { return static_cast<int>(indexFields_.size()); }
  TField* GetIndexField(int i);

  // --- Keys and ranges ---
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TVariant>& values);
  void FindNearest(const std::vector<TVariant>& values);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  bool GetRanged() const;
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t count);
  void GotoCurrent(TTesselTable& other);
  bool IsLinkedTo(TDataSource* source) const override;
  // The master fields and the detail index fields.
  void GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail);

  // --- Table operations ---
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  bool GetExists();
  std::string GetFullTableName();
  int32_t GetPhysicalRecordCount();
  // Copies the records into `tableName` of the database component or
  // directory named `databaseName` (empty: this table's database).
  void CopyTable(const std::string& databaseName, const std::string& tableName);
  void OptimizeTable(const std::string& indexName, bool noBackup);
  bool UpgradeTable();
  bool VerifyTable();
  bool RepairTable(bool forceIndexRebuild);
  // Restructures the closed table to RestructureFieldDefs and
  // RestructureIndexDefs.
  void RestructureTable(uint16_t languageID, uint16_t sortID, uint16_t userMajorVersion,
                        uint16_t userMinorVersion, bool encrypted, const std::string& password,
                        const std::string& description, uint16_t blobBlockSize,
                        int32_t lastAutoIncValue, bool noBackup);
  TRestructureFieldDefs& RestructureFieldDefs();
  TRestructureIndexDefs& RestructureIndexDefs();
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);
  bool TableIsLocked();
  bool RecordIsLocked();
  // Header information of the open or closed table.
  uint16_t LanguageID();
  uint16_t SortID();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  std::string VersionNum();
  bool Encrypted();
  std::string Description();
  int32_t LastAutoIncValue();
  uint32_t BlobBlockSize();

  void Post() override;
  void Cancel() override;
  void DataEvent(TDataEvent event, intptr_t info) override;

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void DestroyHandle() override;
  void PrepareCursor() override;
  void InternalInitFieldDefs() override;
  void DoOnNewRecord() override;
  TDataCursor* OperationCursor(bool opened, bool exclusive,
                               std::unique_ptr<TDataCursor>& temporary) override;
  TDataCursor* LookupCursor(const std::vector<TField*>& fields, bool caseInsensitive) override;
  void DropLookupCursor() override;
  void InternalRefresh() override;

 private:
  std::unique_ptr<TDataCursor> GetHandle(bool open, bool exclusive);
  // CreateTable without its check that the dataset is closed.
  void CreateTableFiles();
  void SetKeyBuffer(TKeyIndex index, bool clear);
  void PostKeyBuffer(bool commit);
  bool SetCursorRange();
  void ResetCursorRange();
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  void SwitchToIndex(const std::string& name);
  std::string ResolveIndexName(const std::string& value, bool isFields);
  void FillIndexDefs(TDataCursor& cursor);
  TIndexDefinition EncodeIndexDefinition(const std::string& name, const std::string& fields,
                                         TIndexOptions options);
  void DecodeIndexDefinition(const TIndexDefinition& definition, int number, TIndexDef& def);
  void CheckKeyIndex() const;
  void PropertyChanged();
  // Runs `work` on the open cursor or a temporary one made like GetHandle.
  template <typename F>
  auto WithCursor(bool opened, bool exclusive, int flag, F work);
  // Runs an index change on the open cursor or a temporary exclusive one;
  // IndexDefs are stale afterwards, also after a failure.
  template <typename F>
  void ChangeIndexes(F change);

  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
  std::string index_;
  bool indexIsFields_ = false;
  TIndexDefs indexDefs_;
  TTesselMasterDataLink masterLink_;
  // A clone of the cursor on an index that serves the key fields of
  // Locate and Lookup, with the field list and case option it was made for.
  std::unique_ptr<TDataCursor> lookupCursor_;
  std::string lookupFields_;
  bool lookupCaseInsensitive_ = false;
  TRestructureFieldDefs restructureFieldDefs_;
  TRestructureIndexDefs restructureIndexDefs_;
};

}  // namespace tessel
