/*
 * Carries a dataset's events to its dependents in two hops, dataset to source and source to links,
 * and keeps the pointers on both sides in step. A link caches whether its source is enabled and
 * has an open dataset; UpdateActive recomputes that and calls ActiveChanged on a flip. Loops over
 * links run on a copy of the vector, because SetDataSource edits links_ while they run.
 */
#include "platform/framework/data_link.h"

#include <algorithm>

namespace tessel {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Runs before any pointer changes, so a refused dataset leaves the old one attached.
  if (dataSet != nullptr && dataSet->IsLinkedTo(this)) DatabaseError(SCircularDataLinkFw);
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->AddDataSource(this);
    // A dataset with another owner can be destroyed independently; Notification below then drops
    // the pointer.
    if (dataSet_->Owner() != Owner()) FreeNotification(dataSet_);
  }
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateActive();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateActive();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) SetDataSet(nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    // Keeps OnStateChange from firing for a deUpdateState that brought no new state.
    if (State() != lastState_) {
      lastState_ = State();
      if (OnStateChange) OnStateChange(*this);
    }
  } else if (event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
             event == deDataSetScroll || event == deLayoutChange) {
    // For the other events info is no field pointer (a scroll passes its distance), so the handler
    // gets nullptr.
    if (OnDataChange)
      OnDataChange(*this, event == deFieldChange || event == deRecordChange
                              ? reinterpret_cast<TField*>(info)
                              : nullptr);
  }
  NotifyLinks(event, info);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, info);
}

// An ActiveChanged triggered here is the empty base version, since the derived part is already
// destroyed.
TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) {
    auto& links = dataSource_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->links_.push_back(this);
  UpdateActive();
}

void TDataLink::UpdateActive() {
  const bool active = dataSource_ != nullptr && dataSource_->Enabled() &&
                      dataSource_->DataSet() != nullptr && dataSource_->DataSet()->Active();
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the active_ test, because this event is what turns an inactive link active.
  if (event == deUpdateState) {
    UpdateActive();
    const bool editing = active_ && (DataSet()->State() == dsEdit || DataSet()->State() == dsInsert);
    if (editing != editing_) {
      editing_ = editing;
      EditingChanged();
    }
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(static_cast<int>(info));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (names == fieldNames_) return;
  fieldNames_ = names;
  // Active has not flipped, so UpdateActive would not resolve the new names.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // A closed detail hears nothing. An empty field list disables the detail just as a closed master
  // does.
  if (dataSet_->Active() && !dataSet_->HasState(csDestroying)) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Settles the detail's pending edit while the master is still on its record.
  if (dataSet_->Active()) dataSet_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !dataSet_->Active() || fields_.empty()) return;
  // With FieldNames "A;B" a change to C stops here; nullptr, which scrolls also pass, goes
  // through.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end())
    return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace tessel
