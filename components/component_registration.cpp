#include "components/component_registration.h"

#include "components/tessel_database.h"
#include "components/tessel_session.h"
#include "components/tessel_query.h"
#include "components/tessel_table.h"
#include "platform/framework/data_link.h"

namespace tessel {

namespace {

template <typename T>
void DataSetProperties(TClassBuilder<T>& b) {
  b.Boolean("Active", &TDataSet::SetActive)
      .Property("AutoCalcFields", [](T& t, const TFormValue& v, TFormReader&) {
        t.AutoCalcFields = ValueAsBoolean(v);
      })
      .Boolean("AutoDisplayLabels", &TTesselDataSet::SetAutoDisplayLabels)
      .Property("CopyOnAppend", [](T& t, const TFormValue& v, TFormReader&) {
        t.CopyOnAppend = ValueAsBoolean(v);
      })
      .String("Filter", &TDataSet::SetFilter)
      .Boolean("Filtered", &TDataSet::SetFiltered)
      .Property("FilterOptions", [](T& t, const TFormValue& v, TFormReader&) {
        TFilterOptionSet options = 0;
        for (const std::string& item : ValueAsSet(v)) {
          if (SameName(item, "foCaseInsensitive")) options |= foCaseInsensitive;
          else if (SameName(item, "foNoPartialCompare")) options |= foNoPartialCompare;
          else throw EInvalidPropertyValue();
        }
        t.SetFilterOptions(options);
      });
  for (auto [name, member] : std::initializer_list<std::pair<const char*, TDataSetNotifyEvent TDataSet::*>>{
           {"BeforeOpen", &TDataSet::BeforeOpen},     {"AfterOpen", &TDataSet::AfterOpen},
           {"BeforeClose", &TDataSet::BeforeClose},   {"AfterClose", &TDataSet::AfterClose},
           {"BeforeInsert", &TDataSet::BeforeInsert}, {"AfterInsert", &TDataSet::AfterInsert},
           {"BeforeEdit", &TDataSet::BeforeEdit},     {"AfterEdit", &TDataSet::AfterEdit},
           {"BeforePost", &TDataSet::BeforePost},     {"AfterPost", &TDataSet::AfterPost},
           {"BeforeCancel", &TDataSet::BeforeCancel}, {"AfterCancel", &TDataSet::AfterCancel},
           {"BeforeDelete", &TDataSet::BeforeDelete}, {"AfterDelete", &TDataSet::AfterDelete},
           {"BeforeScroll", &TDataSet::BeforeScroll}, {"AfterScroll", &TDataSet::AfterScroll},
           {"BeforeRefresh", &TDataSet::BeforeRefresh},
           {"AfterRefresh", &TDataSet::AfterRefresh}, {"OnCalcFields", &TDataSet::OnCalcFields},
           {"OnNewRecord", &TDataSet::OnNewRecord}}) {
    b.Property(name, [member = member](T& target, const TFormValue& value, TFormReader& reader) {
      const std::string& method = ValueAsIdent(value);
      target.*member =
          SameName(method, "nil") ? TDataSetNotifyEvent() : reader.FindMethod<TDataSetNotifyEvent>(method);
    });
  }
  b.Property("OnFilterRecord", [](T& t, const TFormValue& v, TFormReader& reader) {
    const std::string& method = ValueAsIdent(v);
    t.SetOnFilterRecord(SameName(method, "nil") ? TFilterRecordEvent()
                                                : reader.FindMethod<TFilterRecordEvent>(method));
  });
}

TFieldType FieldTypeOf(const std::string& name) {
  for (int t = ftUnknown; t <= ftGuid; ++t)
    if (SameName(FieldTypeName(static_cast<TFieldType>(t)), name)) return static_cast<TFieldType>(t);
  throw EInvalidPropertyValue();
}

TIndexOptions IndexOptionsOf(const TFormValue& value) {
  static const std::pair<const char*, TIndexOptions> names[] = {
      {"ixPrimary", ixPrimary},     {"ixUnique", ixUnique},
      {"ixDescending", ixDescending}, {"ixCaseInsensitive", ixCaseInsensitive},
      {"ixExpression", ixExpression}, {"ixNonMaintained", ixNonMaintained}};
  TIndexOptions options = 0;
  for (const std::string& item : ValueAsSet(value)) {
    bool known = false;
    for (const auto& [name, option] : names) {
      if (SameName(item, name)) {
        options |= option;
        known = true;
      }
    }
    if (!known) throw EInvalidPropertyValue();
  }
  return options;
}

const std::vector<TFormItem>& ValueAsCollection(const TFormValue& value) {
  if (value.kind != vkCollection) throw EInvalidPropertyValue();
  return value.collection;
}

// FieldDefs and IndexDefs as a form stores them: one item per definition.
void ReadFieldDefs(TTesselTable& table, const TFormValue& value) {
  TFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  for (const TFormItem& item : ValueAsCollection(value)) {
    std::string name;
    TFieldType type = ftUnknown;
    int32_t size = 0;
    int32_t precision = 0;
    bool required = false;
    for (const TFormProperty& p : item.properties) {
      if (SameName(p.name, "Name")) name = ValueAsString(p.value);
      else if (SameName(p.name, "DataType")) type = FieldTypeOf(ValueAsIdent(p.value));
      else if (SameName(p.name, "Size")) size = ValueAsInt32(p.value);
      else if (SameName(p.name, "Precision")) precision = ValueAsInt32(p.value);
      else if (SameName(p.name, "Required")) required = ValueAsBoolean(p.value);
      else throw EPropertyError("Property " + p.name + " does not exist");
    }
    defs.Add(name, type, size, required).Precision = precision;
  }
  table.StoreDefs = true;
}

void ReadIndexDefs(TTesselTable& table, const TFormValue& value) {
  TIndexDefs& defs = table.IndexDefs();
  defs.Clear();
  for (const TFormItem& item : ValueAsCollection(value)) {
    std::string name;
    std::string fields;
    TIndexOptions options = 0;
    for (const TFormProperty& p : item.properties) {
      if (SameName(p.name, "Name")) name = ValueAsString(p.value);
      else if (SameName(p.name, "Fields")) fields = ValueAsString(p.value);
      else if (SameName(p.name, "Options")) options = IndexOptionsOf(p.value);
      else throw EPropertyError("Property " + p.name + " does not exist");
    }
    defs.Add(name, fields, options);
  }
  table.StoreDefs = true;
}

}  // namespace

void RegisterTesselComponents(TClassRegistry& registry) {
  {
    TClassBuilder<TDataSource> b(registry, "TDataSource", "TComponent");
    b.Reference<TDataSet>("DataSet", &TDataSource::SetDataSet)
        .Boolean("Enabled", &TDataSource::SetEnabled);
  }
  {
    TClassBuilder<TTesselSession> b(registry, "TTesselSession", "TComponent");
    b.String("EngineVersion", &TTesselSession::SetEngineVersion)
        .Boolean("Active", &TTesselSession::SetActive)
        .Boolean("AutoSessionName", &TTesselSession::SetAutoSessionName)
        .Boolean("ForceBufferFlush", &TTesselSession::SetForceBufferFlush)
        .Boolean("KeepConnections", &TTesselSession::SetKeepConnections)
        .Integer("LockRetryCount", &TTesselSession::SetLockRetryCount)
        .Integer("LockWaitTime", &TTesselSession::SetLockWaitTime)
        .Enum("LockProtocol", &TTesselSession::SetLockProtocol,
              {{"lpPessimistic", lpPessimistic}, {"lpOptimistic", lpOptimistic}})
        .Enum("Durability", &TTesselSession::SetDurability,
              {{"duOff", duOff}, {"duNormal", duNormal}, {"duFull", duFull}})
        .String("PrivateDir", &TTesselSession::SetPrivateDir)
        .Integer("ProgressSteps", &TTesselSession::SetProgressSteps)
        .String("SessionName", &TTesselSession::SetSessionName)
        .Boolean("StrictChangeDetection", &TTesselSession::SetStrictChangeDetection)
        .Enum("SessionType", &TTesselSession::SetSessionType,
              {{"stLocal", stLocal}, {"stRemote", stRemote}})
        .Enum("RemoteType", &TTesselSession::SetRemoteType,
              {{"rtLAN", rtLAN}, {"rtInternet", rtInternet}})
        .String("RemoteHost", &TTesselSession::SetRemoteHost)
        .String("RemoteAddress", &TTesselSession::SetRemoteAddress)
        .Integer("RemotePort", &TTesselSession::SetRemotePort)
        .String("RemoteService", &TTesselSession::SetRemoteService)
        .Boolean("RemoteTrace", &TTesselSession::SetRemoteTrace)
        .String("RemoteUser", &TTesselSession::SetRemoteUser)
        .String("RemotePassword", &TTesselSession::SetRemotePassword);
    b.EventMember("OnPassword", &TTesselSession::OnPassword);
    b.EventMember("OnStartup", &TTesselSession::OnStartup);
    b.EventMember("OnRemoteLogin", &TTesselSession::OnRemoteLogin);
    b.EventMember("OnRemoteTrace", &TTesselSession::OnRemoteTrace);
  }
  {
    TClassBuilder<TTesselDatabase> b(registry, "TTesselDatabase", "TComponent");
    b.String("EngineVersion", &TTesselDatabase::SetEngineVersion)
        .Boolean("Connected", &TTesselDatabase::SetConnected)
        .String("DatabaseName", &TTesselDatabase::SetDatabaseName)
        .String("Directory", &TTesselDatabase::SetDirectory)
        .String("RemoteDatabase", &TTesselDatabase::SetRemoteDatabase)
        .Boolean("HandleShared", &TTesselDatabase::SetHandleShared)
        .Boolean("KeepConnection", &TTesselDatabase::SetKeepConnection)
        .String("SessionName", &TTesselDatabase::SetSessionName);
    b.EventMember("BeforeConnect", &TTesselDatabase::BeforeConnect);
  }
  {
    TClassBuilder<TTesselTable> b(registry, "TTesselTable", "TComponent");
    DataSetProperties(b);
    b.String("DatabaseName", &TTesselTable::SetDatabaseName)
        .String("SessionName", &TTesselDBDataSet::SetSessionName)
        .String("EngineVersion", &TTesselTable::SetEngineVersion)
        .Boolean("Exclusive", &TTesselTable::SetExclusive)
        .String("IndexFieldNames", &TTesselTable::SetIndexFieldNames)
        .String("IndexName", &TTesselTable::SetIndexName)
        .String("MasterFields", &TTesselTable::SetMasterFields)
        .Reference<TDataSource>("MasterSource", &TTesselTable::SetMasterSource)
        .Boolean("ReadOnly", &TTesselTable::SetReadOnly)
        .String("TableName", &TTesselTable::SetTableName)
        .Property("StoreDefs", [](TTesselTable& t, const TFormValue& v, TFormReader&) {
          t.StoreDefs = ValueAsBoolean(v);
        })
        .Property("FieldDefs", [](TTesselTable& t, const TFormValue& v, TFormReader&) {
          ReadFieldDefs(t, v);
        })
        .Property("IndexDefs", [](TTesselTable& t, const TFormValue& v, TFormReader&) {
          ReadIndexDefs(t, v);
        });
    b.EventMember("OnImportProgress", &TTesselTable::OnImportProgress);
    b.EventMember("OnExportProgress", &TTesselTable::OnExportProgress);
    b.EventMember("OnVerifyProgress", &TTesselTable::OnVerifyProgress);
    b.EventMember("OnVerifyLog", &TTesselTable::OnVerifyLog);
    b.EventMember("OnRepairProgress", &TTesselTable::OnRepairProgress);
    b.EventMember("OnRepairLog", &TTesselTable::OnRepairLog);
    b.EventMember("OnUpgradeProgress", &TTesselTable::OnUpgradeProgress);
    b.EventMember("OnUpgradeLog", &TTesselTable::OnUpgradeLog);
    b.EventMember("OnIndexProgress", &TTesselTable::OnIndexProgress);
    b.EventMember("OnCopyProgress", &TTesselTable::OnCopyProgress);
    b.EventMember("OnOptimizeProgress", &TTesselTable::OnOptimizeProgress);
    b.EventMember("OnRestructureProgress", &TTesselTable::OnRestructureProgress);
    b.EventMember("OnDataLost", &TTesselTable::OnDataLost);
  }
  {
    TClassBuilder<TTesselQuery> b(registry, "TTesselQuery", "TComponent");
    DataSetProperties(b);
    b.String("DatabaseName", &TTesselQuery::SetDatabaseName)
        .String("SessionName", &TTesselDBDataSet::SetSessionName)
        .String("EngineVersion", &TTesselQuery::SetEngineVersion)
        .Reference<TDataSource>("DataSource", &TTesselQuery::SetDataSource)
        .Property("ParamCheck", [](TTesselQuery& q, const TFormValue& v, TFormReader&) {
          q.ParamCheck = ValueAsBoolean(v);
        })
        .Boolean("RequestLive", &TTesselQuery::SetRequestLive)
        .Integer("MaxRowCount", &TTesselQuery::SetMaxRowCount)
        .Property("SQL.Strings", [](TTesselQuery& q, const TFormValue& v, TFormReader&) {
          q.SetSQL(ValueAsStrings(v));
        })
        .Boolean("ReadOnly", &TTesselQuery::SetReadOnly);
    b.EventMember("OnQueryProgress", &TTesselQuery::OnQueryProgress);
    b.EventMember("OnSaveProgress", &TTesselQuery::OnSaveProgress);
    b.EventMember("OnImportProgress", &TTesselQuery::OnImportProgress);
    b.EventMember("OnExportProgress", &TTesselQuery::OnExportProgress);
  }
}

}  // namespace tessel
