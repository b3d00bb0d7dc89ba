// Data sources and data links: how a dataset tells the code that depends on
// it (controls, detail datasets) about its changes.
//
// A TDataSource names one dataset; any number of TDataLink objects watch a
// source. The dataset sends each TDataEvent to its sources, a source to its
// links, and a link turns it into the virtual call for it: ActiveChanged
// when the dataset opened or closed, RecordChanged for a changed field
// (nullptr: the whole record), DataSetChanged, DataSetScrolled,
// LayoutChanged, CheckBrowseMode. A link whose source is disabled hears
// nothing.
//
// TMasterDataLink is the link of a detail dataset: it resolves a list of
// field names on the master and calls OnMasterChange when the master moves
// to another record or one of those fields changes, and OnMasterDisable when
// the master closes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/framework/component.h"
#include "platform/framework/dataset.h"

namespace tessel {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;
  std::string ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  TDataSetState State() const { return dataSet_ != nullptr ? dataSet_->State() : dsInactive; }

  // Called by the dataset.
  void DataEvent(TDataEvent event, intptr_t info);
  void Notification(TComponent* component, TOperation operation) override;

  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;

 private:
  friend class TDataLink;
  void NotifyLinks(TDataEvent event, intptr_t info);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState lastState_ = dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const {
    return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
  }
  // Whether the source's dataset is open.
  bool Active() const { return active_; }

  // Called by the source.
  void DataEvent(TDataEvent event, intptr_t info);
  // Re-evaluates Active and calls ActiveChanged when it changed.
  void UpdateActive();

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}

 private:
  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
};

class TMasterDataLink : public TDataLink {
 public:
  // `dataSet` is the detail dataset that owns this link.
  explicit TMasterDataLink(TDataSet* dataSet) : dataSet_(dataSet) {}

  TDataSet* DetailDataSet() const { return dataSet_; }
  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames (resolved while active).
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* dataSet_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace tessel
