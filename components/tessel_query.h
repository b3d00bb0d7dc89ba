// The query component: runs SQL text through the engine's statement object
// and shows a SELECT's result cursor as a dataset.
//
// Unprepared -> Prepare (holds the database, flag 1; parses and prepares
// the text) -> prepared -> open (the statement executed, its result
// adopted) -> closed (still prepared) -> UnPrepare, or a change of the SQL
// text (the statement is freed; the database is released when nothing else
// holds it). The result cursor belongs to the statement.
//
// Parameters: ":name" markers of the text. Params holds each name once;
// the engine gets a "?" per marker, each bound to the value of its name, so
// a name used twice is given twice. With a DataSource, parameters not bound
// take the values of the source's fields of the same names, and the query
// runs again when the source moves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/tessel_dataset.h"
#include "engine/sql/query_statement.h"
#include "platform/framework/data_link.h"
#include "platform/framework/params.h"
#include "platform/framework/string_list.h"

namespace tessel {

enum TSQLStatementType {
  stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stCreateIndex, stAlterTable,
  stDropIndex, stDropTable, stStartTransaction, stRollbackTransaction, stCommitTransaction
};

inline constexpr const char* SEmptySQLStatement = "No SQL statement available";
inline constexpr const char* SNoParameterValue = "No value for parameter '%s'";

using TQueryProgressEvent =
    std::function<void(TDataSet& sender, uint16_t percentDone, bool& abortQuery)>;

class TTesselQuery : public TTesselDBDataSet {
 public:
  explicit TTesselQuery(TComponent* owner);
  ~TTesselQuery() override;
  std::string ClassName() const override { return "TTesselQuery"; }

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  // The SQL text, as lines.
  const TStringList& SQL() const { return sql_; }
  std::string SQLText() const;
  void SetSQL(const std::vector<std::string>& lines);
  void SetSQLText(const std::string& text);
  TParams& Params() { return params_; }
  TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  int GetParamsCount() const { return params_.Count(); }
  bool ParamCheck = true;
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value);
  int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  TDataSource* DataSource() const { return paramLink_.DataSource(); }
  void SetDataSource(TDataSource* source);
  void SetDatabaseName(const std::string& name) override;
  TQueryProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return statement_ != nullptr; }
  void ExecSQL();
  void SaveToTable(const std::string& databaseName, const std::string& tableName);
  TSQLStatementType GetStatementType() const;
  bool GetResultIsLive() const { return statement_ != nullptr && statement_->ResultIsLive; }
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  // Closes and unprepares: the statement belongs to the database that is
  // closing (a remote one's lives on the server).
  void Disconnect() override;
  bool IsLinkedTo(TDataSource* source) const override;
  void GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail);

 protected:
  std::unique_ptr<TDataCursor> CreateHandle() override;
  void DestroyHandle() override;
  bool GetCanModify() override { return canModify_ && !readOnly_; }
  void DatabaseReleasing() override;

 private:
  // Watches DataSource: the query runs again when the source moves.
  class TParamLink : public TDataLink {
   public:
    explicit TParamLink(TTesselQuery& query) : query_(query) {}

   protected:
    void ActiveChanged() override { query_.RefreshParams(); }
    void RecordChanged(TField* field) override {
      if (field == nullptr) query_.RefreshParams();
    }

   private:
    TTesselQuery& query_;
  };

  void SQLChanged();
  void SetPrepared(bool value);
  void SetParamsFromSource();
  void RefreshParams();
  // Runs the prepared statement with the parameters; its result cursor
  // (null for statements without one).
  TDataCursor* Execute();

  TStringList sql_;
  std::string engineText_;
  std::vector<std::string> markers_;
  TParams params_;
  std::unique_ptr<TQueryStatement> statement_;
  TDataCursor* executed_ = nullptr;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool readOnly_ = false;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  TParamLink paramLink_;
};

}  // namespace tessel
