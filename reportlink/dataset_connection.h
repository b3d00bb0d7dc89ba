// Data connections over a framework dataset: TKPCustomDataSetConnection
// serves the dataset GetDataSet returns, TKPDataSetConnection publishes it as
// the DataSet property.
//
// Columns are the dataset's fields in field order, typed by
// KPDataTypeOfField; rows are the dataset's records from First on. Open
// remembers the dataset's open state, position, filter text and filtered
// flag and Restore puts them back. Without LocalFilter a consumer's filter
// becomes the dataset's filter text ("[Name] = 'x' and ...").
#pragma once

#include <string>

#include "platform/framework/dataset.h"
#include "reportlink/custom_connection.h"

namespace tessel {

// The column type of a framework field type.
TKPDataType KPDataTypeOfField(TFieldType type);

class TKPCustomDataSetConnection : public TKPCustomConnection {
 public:
  explicit TKPCustomDataSetConnection(TComponent* owner) : TKPCustomConnection(owner) {}
  std::string ClassName() const override { return "TKPCustomDataSetConnection"; }

 protected:
  virtual TDataSet* GetDataSet() = 0;

  void DoFirst() override;
  void DoNext() override;
  bool DoEOF() override;
  void DoGetCols() override;
  void DoGetRow() override;
  void DoSetFilter() override;
  void DoOpen() override;
  void DoRestore() override;

 private:
  bool first_eof_test_ = false;
  bool opened_ = false;
  bool was_active_ = false;
  bool had_bookmark_ = false;
  TBookmark bookmark_;
  std::string filter_text_;
  bool filtered_ = false;
};

class TKPDataSetConnection : public TKPCustomDataSetConnection {
 public:
  explicit TKPDataSetConnection(TComponent* owner) : TKPCustomDataSetConnection(owner) {}
  ~TKPDataSetConnection() override;
  std::string ClassName() const override { return "TKPDataSetConnection"; }
  void Notification(TComponent* component, TOperation operation) override;

  TDataSet* DataSet() const { return data_set_; }
  // Registers for the dataset's removal: when it is freed DataSet becomes
  // null.
  void SetDataSet(TDataSet* data_set);

 protected:
  TDataSet* GetDataSet() override { return data_set_; }

 private:
  TDataSet* data_set_ = nullptr;
};

}  // namespace tessel
