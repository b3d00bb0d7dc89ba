/*
 * Turns SQL text into an open dataset or a single execution. A changed text drops the prepared
 * statement and is parsed for parameter markers. Opening reaches CreateHandle, which prepares if
 * needed, fills unbound parameters from the linked source and calls Execute. Execute packs the
 * parameters into one record buffer with matching field definitions and hands both to the
 * statement. ExecSQL takes the same path but parks a SELECT's cursor in executed_ for CreateHandle
 * to adopt. Because the statement owns that cursor, SetPrepared refuses to work while one is open.
 */
#include "components/tessel_query.h"

#include <cstring>

#include "components/component_messages.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/data_directory.h"
#include "platform/framework/bcd.h"
#include "platform/framework/number_text.h"

namespace tessel {

namespace {

// The abort flag is passed on by reference, so a handler that sets it hands its answer straight
// back to the engine.
void QueryProgress(void* userData, int32_t percent, bool& abort) {
  auto* query = static_cast<TTesselQuery*>(userData);
  if (query->OnQueryProgress) query->OnQueryProgress(*query, static_cast<uint16_t>(percent), abort);
}

// The abort flag is left unnamed because OnSaveProgress has no way to set it; a save only reports
// its progress.
void SaveProgress(void* userData, int32_t percent, bool&) {
  auto* query = static_cast<TTesselQuery*>(userData);
  if (query->OnSaveProgress) query->OnSaveProgress(*query, static_cast<uint16_t>(percent));
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Writes `value` in the engine's stored form of `d` at `out`.
void StoreValue(const TFieldDefinition& d, TFieldType type, const TVariant& value, uint8_t* out) {
  switch (d.DataType) {
    case dtString: {
      // Neither a length nor a terminator is stored. Execute hands over a zero-filled record, so
      // the bytes behind a short text stay zero.
      const std::string text = TrimRight(value.AsString()).substr(0, d.Size);
      std::memcpy(out, text.data(), text.size());
      break;
    }
    case dtSmallInt: { const int16_t v = static_cast<int16_t>(value.AsInteger()); std::memcpy(out, &v, 2); break; }
    case dtWord: { const uint16_t v = static_cast<uint16_t>(value.AsInteger()); std::memcpy(out, &v, 2); break; }
    case dtBoolean: { const uint16_t v = value.AsBoolean() ? 1 : 0; std::memcpy(out, &v, 2); break; }
    case dtInteger: { const int32_t v = static_cast<int32_t>(value.AsInteger()); std::memcpy(out, &v, 4); break; }
    case dtLargeInt: { const int64_t v = value.AsInteger(); std::memcpy(out, &v, 8); break; }
    case dtFloat: { const double v = value.AsFloat(); std::memcpy(out, &v, 8); break; }
    case dtDate: { const int32_t v = DateTimeToDayNumber(value.AsDateTime()); std::memcpy(out, &v, 4); break; }
    case dtTime: { const int32_t v = DateTimeToTimeMSecs(value.AsDateTime()); std::memcpy(out, &v, 4); break; }
    case dtTimeStamp: { const double v = DateTimeToMSecs(value.AsDateTime()); std::memcpy(out, &v, 8); break; }
    case dtBCD: {
      TFormatSettings settings = FormatSettings();
      // The text is both written and parsed with this separator, so 1.5 survives the trip through
      // FloatToStr and StrToBcd whatever the user's locale uses. A string parameter is parsed the
      // same way and must therefore use a point.
      settings.DecimalSeparator = '.';
      const std::string text =
          value.Type() == varString ? value.AsString() : FloatToStr(value.AsFloat(), settings);
      TBcd bcd = StrToBcd(text, settings);
      TBcd normal{};
      // Brings the value to the field's number of decimals, which Execute sets to 4 for ftBCD. If
      // NormalizeBcd fails, the value is stored as parsed.
      if (NormalizeBcd(bcd, normal, 32, d.Decimals)) bcd = normal;
      std::memcpy(out, &bcd, sizeof bcd);
      break;
    }
    default: {
      const std::string bytes = value.AsString();
      // Longer values are cut to the field's size; shorter ones leave zeros behind them.
      std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), d.PhysicalSize));
    }
  }
  (void)type;
}

}  // namespace

TTesselQuery::TTesselQuery(TComponent* owner) : TTesselDBDataSet(owner), paramLink_(*this) {
  maxRowCount_ = -1;
}

TTesselQuery::~TTesselQuery() {
  // The order matters: the cursor belongs to the statement, so the dataset has to let go of it
  // before the statement is freed.
  CloseForDestroy();
  statement_.reset();
  paramLink_.SetDataSource(nullptr);
}

std::string TTesselQuery::EngineVersion() const { return TESSEL_ENGINE_VERSION; }

std::string TTesselQuery::SQLText() const {
  std::string text;
  for (int i = 0; i < sql_.Count(); ++i) {
    if (i > 0) text += "\n";
    text += sql_[i];
  }
  return text;
}

void TTesselQuery::SetSQL(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  // The line count is compared as well because different lists can join to the same text: no lines
  // and one empty line both give an empty string.
  if (text == SQLText() && sql_.Count() == static_cast<int>(lines.size())) return;
  if (!HasState(csLoading)) {
    Close();
    UnPrepare();
  }
  sql_.Clear();
  for (const std::string& line : lines) sql_.Add(line);
  SQLChanged();
}

void TTesselQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each newline ends a line, so "a\n" gives "a" and an empty line, and an empty text gives one
  // empty line. SQLText joins the lines back to the same text.
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  SetSQL(lines);
}

void TTesselQuery::SQLChanged() {
  const std::string text = SQLText();
  // While loading there is nothing to close or unprepare, so only the engine text and the markers
  // are worked out, and no change event is sent.
  if (HasState(csLoading) || HasState(csReading)) {
    engineText_ = params_.ParseSQL(text, false, &markers_);
    return;
  }
  Close();
  UnPrepare();
  if (ParamCheck || HasState(csDesigning)) {
    // The parse rebuilds params_, so a copy is taken first and the values already given are
    // carried over to the new list.
    const TParams old = params_;
    engineText_ = params_.ParseSQL(text, true, &markers_);
    params_.AssignValues(old);
  } else {
    // Without parsing, the engine gets the text as written. The empty marker list makes Execute
    // bind the parameters in list order.
    engineText_ = text;
    markers_.clear();
  }
  DataEvent(dePropertyChange, 0);
}

void TTesselQuery::SetRequestLive(bool value) {
  requestLive_ = value;
  if (statement_) statement_->RequestLive = value;
}

void TTesselQuery::SetMaxRowCount(int32_t value) {
  maxRowCount_ = value;
  if (statement_) statement_->SetMaxNumOfRows(value);
}

void TTesselQuery::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TTesselQuery::SetDatabaseName(const std::string& name) {
  // A prepared statement was built on the old database's handle, so a new name needs a closed
  // query and drops the statement.
  if (!HasState(csLoading) && name != DatabaseName()) {
    CheckInactive();
    UnPrepare();
  }
  TTesselDBDataSet::SetDatabaseName(name);
}

void TTesselQuery::SetDataSource(TDataSource* source) {
  // Follows the chain of sources from query to query and raises an error on meeting this one. If A
  // is to read from B while B already reads from A, the walk visits B, then A, and stops there. A
  // dataset of another class ends the walk.
  for (TDataSet* walk = source != nullptr ? source->DataSet() : nullptr; walk != nullptr;) {
    if (walk == this) DatabaseError(SCircularDataLink);
    auto* query = dynamic_cast<TTesselQuery*>(walk);
    walk = query != nullptr && query->DataSource() != nullptr ? query->DataSource()->DataSet()
                                                               : nullptr;
  }
  paramLink_.SetDataSource(source);
}

bool TTesselQuery::IsLinkedTo(TDataSource* source) const {
  if (TTesselDBDataSet::IsLinkedTo(source)) return true;
  TDataSource* own = paramLink_.DataSource();
  return own != nullptr && own->DataSet() != nullptr &&
         (own == source || own->DataSet()->IsLinkedTo(source));
}

// --- Preparation and execution ----------------------------------------------------

void TTesselQuery::Prepare() { SetPrepared(true); }

void TTesselQuery::UnPrepare() { SetPrepared(false); }

void TTesselQuery::SetPrepared(bool value) {
  if (value == Prepared()) return;
  if (IsCursorOpen()) DatabaseError(SDataSetOpen);
  if (!value) {
    // The statement goes before the flag that holds the database, so it never outlives the handle
    // it was made from.
    statement_.reset();
    SetDBFlag(1, false);
    return;
  }
  if (engineText_.size() < 2) DatabaseError(SEmptySQLStatement);
  // The database has to be held before GetDBHandle is called. A failure below undoes both steps,
  // leaving the query unprepared.
  SetDBFlag(1, true);
  try {
    statement_ = std::make_unique<TQueryStatement>(*GetDBHandle());
    statement_->RequestLive = requestLive_;
    statement_->SetMaxNumOfRows(maxRowCount_);
    statement_->PrepareStatement(engineText_);
  } catch (...) {
    statement_.reset();
    SetDBFlag(1, false);
    throw;
  }
}

void TTesselQuery::DatabaseReleasing() { statement_.reset(); }

void TTesselQuery::Disconnect() {
  Close();
  UnPrepare();
}

void TTesselQuery::SetParamsFromSource() {
  TDataSource* source = paramLink_.DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet& master = *source->DataSet();
  master.FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    TParam& param = params_[i];
    // Bound parameters keep the value the caller gave them; only the others follow the source.
    if (param.Bound()) continue;
    TField& field = master.FieldByName(param.Name);
    param.TakeValue(field.GetValue(), field.DataType());
  }
}

void TTesselQuery::RefreshParams() {
  if (!Active()) return;
  DisableControls();
  try {
    TDataSource* source = paramLink_.DataSource();
    // A source in dsSetKey is having search values typed in, not showing a record, so the query is
    // not run again for it.
    if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active() &&
        source->DataSet()->State() != dsSetKey) {
      // Closing keeps the statement prepared, so the reopen only takes the new parameter values
      // and executes; the SQL is not prepared again.
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// Works in two passes. The first picks an engine type for each parameter and lays out the record;
// the second writes the values at the offsets found. The definitions and the record must agree,
// since the engine reads the one by the other.
TDataCursor* TTesselQuery::Execute() {
  // One engine parameter per marker, in order of appearance (without
  // parsed markers, the parameters in list order).
  std::vector<const TParam*> bound;
  // For "a = :x or b = :x" markers_ holds x twice, and both entries of bound point at the same
  // TParam, so its value is sent twice.
  if (!markers_.empty()) {
    for (const std::string& name : markers_) bound.push_back(&params_.ParamByName(name));
  } else {
    for (int i = 0; i < params_.Count(); ++i) bound.push_back(&params_[i]);
  }
  std::vector<TFieldDefinition> definitions;
  std::vector<std::string> blobTexts(bound.size());
  std::vector<size_t> offsets;
  size_t offset = 0;
  for (size_t i = 0; i < bound.size(); ++i) {
    const TParam& param = *bound[i];
    TFieldType type = param.DataType;
    // String fields are defined with 250 characters, so a longer text travels as a memo blob: 250
    // characters still go as a string, 251 as a blob.
    const bool longString = (type == ftString || type == ftFixedChar || type == ftWideString) &&
                            param.Value().AsString().size() > 250;
    uint8_t dataType = 0;
    uint8_t subType = 0;
    FieldTypeToEngine(type, dataType, subType);
    if (longString) {
      dataType = dtBlob;
      subType = stMemo;
    }
    if (dataType == dtNone) DatabaseErrorFmt(SNoParameterValue, param.Name);
    TFieldDefinition d = MakeFieldDefinition(static_cast<uint16_t>(i + 1), param.Name.substr(0, 30),
                                             dataType, dataType == dtString ? 250 : 0, subType,
                                             type == ftBCD ? 4 : 0);
    if (dataType == dtBytes || dataType == dtVarBytes)
      d.Size = static_cast<uint8_t>(std::clamp<size_t>(param.Value().AsString().size(), 1, 250));
    UpdateFieldSize(d);
    d.Offset = static_cast<uint16_t>(offset);
    definitions.push_back(d);
    offsets.push_back(offset);
    // Each value is preceded by one byte that tells whether it is set. A blob takes a length and a
    // pointer in place of its data. With 8-byte pointers, a 4-byte integer followed by a blob
    // gives offsets 0 and 5 and a total of 5 + 13 = 18.
    offset += 1 + (dataType == dtBlob ? sizeof(uint32_t) + sizeof(void*) : d.PhysicalSize);
  }
  // The extra byte keeps the vector non-empty, so data() points at real storage even when there
  // are no parameters.
  std::vector<uint8_t> record(offset + 1, 0);
  for (size_t i = 0; i < bound.size(); ++i) {
    const TParam& param = *bound[i];
    const TFieldDefinition& d = definitions[i];
    uint8_t* at = record.data() + offsets[i];
    // Skipping leaves the leading byte at 0, which marks the value as null.
    if (param.IsNull()) continue;
    // An empty string counts as blank too. The rule covers dtString only: 300 spaces were turned
    // into a blob above and are sent as they are.
    if (param.Value().Type() == varString && d.DataType == dtString &&
        TrimRight(param.Value().AsString()).empty())
      continue;  // only blanks: null
    at[0] = 1;
    if (d.DataType == dtBlob) {
      // The record holds only a pointer to these bytes, so the copy must live until
      // ExecuteStatement returns. blobTexts got its full size up front and never grows, which
      // keeps the pointers valid.
      blobTexts[i] = param.Value().AsString();
      const uint32_t length = static_cast<uint32_t>(blobTexts[i].size());
      const char* bytes = blobTexts[i].data();
      std::memcpy(at + 1, &length, sizeof length);
      std::memcpy(at + 1 + sizeof length, &bytes, sizeof bytes);
    } else {
      StoreValue(d, param.DataType, param.Value(), at + 1);
    }
  }
  // Set on every run, with null when there is no handler, so a handler removed since the last run
  // is no longer called.
  statement_->SetQueryProgressCallback(this, OnQueryProgress ? &QueryProgress : nullptr);
  TDataCursor* result = nullptr;
  try {
    statement_->ExecuteStatement(result, static_cast<uint16_t>(definitions.size()),
                                 static_cast<bool>(OnQueryProgress), record.data(),
                                 static_cast<int32_t>(definitions.size()), definitions.data());
  } catch (const ETesselEngineError& e) {
    // A statement whose text did not parse is of no further use; dropping it makes the next
    // Prepare build a new one.
    if (e.ErrorCode == TESSEL_SQLPARSE) UnPrepare();
    throw;
  }
  // GetCanModify then answers false, so the dataset does not offer edits that the cursor cannot
  // take.
  if (result != nullptr && result->ReadOnly()) readOnly_ = true;
  rowsAffected_ = statement_->RowsAffected;
  executionTime_ = statement_->ExecutionTime;
  return result;
}

std::unique_ptr<TDataCursor> TTesselQuery::CreateHandle() {
  // ExecSQL has already run the statement, so its cursor is adopted and the SELECT does not run
  // twice. The field is cleared first, so the next open executes again.
  if (executed_ != nullptr) {
    TDataCursor* adopted = executed_;
    executed_ = nullptr;
    return std::unique_ptr<TDataCursor>(adopted);
  }
  if (SQLText().empty()) DatabaseError(SEmptySQLStatement);
  Prepare();
  SetParamsFromSource();
  TDataCursor* result = Execute();
  if (result == nullptr) DatabaseError(SHandleError);
  return std::unique_ptr<TDataCursor>(result);
}

void TTesselQuery::DestroyHandle() {
  // The statement owns its result cursor.
  (void)cursor_.release();
}

void TTesselQuery::ExecSQL() {
  CheckInactive();
  // Holds the database during the run. For a SELECT the flag stays set, as the query is left open;
  // otherwise, and on failure, it is cleared.
  SetDBFlag(dbfOpened, true);
  try {
    Prepare();
    SetParamsFromSource();
    TDataCursor* result = Execute();
    if (GetStatementType() == stSelect && result != nullptr) {
      executed_ = result;
      Open();
    } else {
      SetDBFlag(dbfOpened, false);
    }
  } catch (...) {
    executed_ = nullptr;
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TTesselQuery::SaveToTable(const std::string& databaseName, const std::string& tableName) {
  CheckActive();
  if (!statement_) DatabaseError(SDataSetClosed);
  statement_->SetSaveProgressCallback(this, OnSaveProgress ? &SaveProgress : nullptr);
  statement_->SaveResultToTable(tableName, databaseName, static_cast<bool>(OnSaveProgress));
}

TSQLStatementType TTesselQuery::GetStatementType() const {
  if (!statement_) return stUnknown;
  // The engine numbers the statements in another order than the enum, so a cast would be wrong:
  // engine code 6 is ALTER TABLE, while the enum's value 6 is stCreateIndex.
  switch (statement_->StatementType) {
    case 1: return stSelect;
    case 2: return stInsert;
    case 3: return stUpdate;
    case 4: return stDelete;
    case 5: return stCreateTable;
    case 6: return stAlterTable;
    case 7: return stDropTable;
    case 8: return stCreateIndex;
    case 9: return stDropIndex;
    case 10: return stStartTransaction;
    case 11: return stRollbackTransaction;
    case 12: return stCommitTransaction;
    default: return stUnknown;
  }
}

void TTesselQuery::GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail) {
  master.clear();
  detail.clear();
  TDataSource* source = paramLink_.DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TField* field = source->DataSet()->FindField(params_[i].Name);
    // A parameter without a field of its name in the source has no part in the link.
    if (field == nullptr) continue;
    master.push_back(field);
    if (TField* own = FindField(params_[i].Name)) detail.push_back(own);
  }
}

}  // namespace tessel
