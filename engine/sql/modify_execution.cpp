// INSERT, UPDATE and DELETE: the target's columns and values checked, rows
// appended, changed or deleted through the target cursor, in a transaction
// of their own (committed every so many rows) outside an explicit one.
#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/sql/query_execution.h"
#include "engine/sql/query_execution_state.h"
#include "engine/sql/query_statement.h"
#include "engine/support/expression.h"

namespace tessel {

namespace {

// The suffixes are passed on by address in PutValues, so they are lasting objects, not
// temporaries.
const std::string INSERT_SUFFIX = " in INSERT statement";
const std::string UPDATE_SUFFIX = " in UPDATE statement";

// Both lists grow together, so entry i of each describes the same target column. Positions count
// from 1: index 0 is stored as 1.
void AddTargetField(TQueryExecution& execution, const TDataCursor& cursor, size_t index) {
  execution.TargetFields.push_back(cursor.Fields()[index]);
  execution.TargetPositions.push_back(static_cast<int32_t>(index + 1));
}

// The columns of INSERT or of UPDATE's assignments, resolved against the
// target table; "*" (or no column list) stands for every visible field.
void VerifyUpdateFields(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  TSourceTable& target = *query.SourceTables.front();
  const TDataCursor& cursor = *target.Cursor;
  // Both lists are emptied first, so preparing again after a failure doesn't add the columns a
  // second time.
  execution.TargetFields.clear();
  execution.TargetPositions.clear();
  const bool all = query.UpdateFields.empty() ||
                   (query.UpdateFields.size() == 1 && query.UpdateFields[0]->FieldName == "*");
  // The expansion to all visible fields applies to INSERT only. In an UPDATE a "*" goes through
  // the search below like any other name.
  if (all && query.StatementType == skInsert) {
    for (size_t i = 0; i < cursor.Fields().size(); ++i) {
      if (cursor.Fields()[i].Hidden == 0) AddTargetField(execution, cursor, i);
    }
  } else {
    for (const auto& column : query.UpdateFields) {
      // A qualifier may be the target's alias or its table name. With any other qualifier the
      // search is skipped and the column is reported as invalid, even if the target has a field of
      // that name.
      const bool otherTable = !column->TableName.empty() &&
                              !SameNameIgnoringCase(column->TableName, target.AliasName) &&
                              !SameNameIgnoringCase(column->TableName, target.TableName);
      // The field count serves as the mark for not found, since it is one past the last valid
      // index.
      size_t found = cursor.Fields().size();
      for (size_t i = 0; i < cursor.Fields().size() && !otherTable; ++i) {
        if (SameNameIgnoringCase(cursor.Fields()[i].FieldName.Str(), column->FieldName)) {
          found = i;
          break;
        }
      }
      if (found == cursor.Fields().size()) {
        RaiseSqlError("Invalid column name '" + column->FieldName +
                      "' or table correlation name " + column->TableName +
                      " specified in table columns");
      }
      AddTargetField(execution, cursor, found);
    }
  }
  // PutValues pairs values and columns by index without a further check, so the counts have to
  // agree here.
  if (execution.TargetFields.size() != query.UpdateValues.size()) {
    RaiseSqlError("The number of values must match the number of table columns");
  }
}

// Values verified, and constants converted to their column's type once.
void VerifyUpdateValues(TQueryExecution& execution, bool insert) {
  TDataQuery& query = execution.Query;
  for (size_t i = 0; i < query.UpdateValues.size(); ++i) {
    TExpToken* value = query.UpdateValues[i]->Value.get();
    if (value == nullptr) RaiseSqlError("Value expression is empty");
    // INSERT values are verified without any source tables, whereas UPDATE values go through the
    // check for source expressions.
    if (insert) {
      VerifyExpressionToken(TESSEL_SQLPARSE, {}, {}, false, false, nullptr, &execution, nullptr,
                            value, "insert values");
    } else {
      VerifySourceExpression(execution, value, "update values");
    }
    const TFieldDefinition& field = execution.TargetFields[i];
    // An auto-increment column is compared and converted as an integer, whatever its field
    // definition says about its type.
    const uint8_t columnType = IsAutoIncField(field) ? uint8_t{dtInteger} : field.DataType;
    // Only plain constants of another type are converted. Nulls, parameters and computed
    // expressions are left to the evaluation at execution.
    if (value->NodeClass != enCONST || value->IsNull || value->IsParameter ||
        value->DataType == columnType) {
      continue;
    }
    const bool dateColumn =
        columnType == dtDate || columnType == dtTime || columnType == dtTimeStamp;
    // A string for a date, time or timestamp column gets a trial conversion first, so that a bad
    // literal is reported with its own text and the expected kind of value.
    if (value->DataType == dtString && dateColumn) {
      const std::string text = GetExpString(*value);
      // The buffer starts zeroed and the copy stops one byte short of its end, so the text stays
      // terminated even when it has to be cut.
      uint8_t buffer[VALUE_BUFFER_SIZE] = {};
      std::memcpy(buffer, text.c_str(), std::min(text.size() + 1, sizeof buffer - 1));
      if (!ConvertExpression(dtString, value->DataSize, 0, buffer, 0,
                             GetDataTypeValueSize(columnType), columnType)) {
        RaiseSqlError("Date, time, or timestamp expression expected, instead found '" + text +
                      "' in update values");
      }
    } else if (columnType != dtBlob &&
               !CheckBinaryTypes(eoEQ, columnType, field.SubType, value->DataType,
                                 value->SubType)) {
      RaiseSqlError("Type mismatch between column '" + field.FieldName.Str() + "' and constant '" +
                    value->Text + "' in update values");
    }
    // Constants for blob columns keep their own type and are not converted in advance.
    if (columnType == dtBlob) continue;
    TExpTokenPtr converted = GetNewExpTokenInstance();
    converted->DataType = columnType;
    // The auto-increment subtype is dropped from the converted constant, in keeping with its
    // treatment as a plain integer.
    converted->SubType = field.SubType == stAutoInc ? uint8_t{stNone} : field.SubType;
    converted->Scale = field.Decimals;
    converted->SetDataSize(field.PhysicalSize);
    EvaluateExpression(*converted, *value);
    // Null constants were passed over above, so a null here can only come from the conversion.
    if (converted->IsNull) {
      RaiseSqlError("Type mismatch between column '" + field.FieldName.Str() + "' and constant '" +
                    value->Text + "' in update values");
    }
    // The copy overwrites the whole node, so the source text and the link to the parent are saved
    // and put back. PutValues still passes that text on for each stored value.
    const std::string text = value->Text;
    TExpToken* parent = value->Parent;
    value->Copy(*converted);
    value->NodeClass = enCONST;
    value->Operator = eoCONST;
    value->Text = text;
    value->Parent = parent;
  }
}

// INSERT ... SELECT takes one value per result column of its SELECT: a
// reference to that column of the current result row.
void ProcessSubSelectUpdateValues(TQueryExecution& execution) {
  TDataQuery& query = execution.Query;
  TDataQuery* select = query.SourceQuery;
  if (select == nullptr) RaiseSqlError("Internal error: INSERT has no SELECT");
  // The SELECT has to be prepared first, because its result cursor supplies the columns for the
  // loop below.
  PrepareQuery(*select);
  TQueryExecution& source = ExecutionOf(*select);
  if (source.ResultCursor == nullptr) RaiseSqlError("Internal error: INSERT has no SELECT");
  // The result cursor is set up as a source with a record buffer of its own. The field nodes made
  // below point to it, and ExecuteSubSelectInsertQuery reads each result row into that buffer.
  source.ResultSource.Cursor = source.ResultCursor;
  source.ResultSource.RecordBuffer.assign(source.ResultCursor->GetRecordBufferSize(), 0);
  query.UpdateValues.clear();
  for (const TFieldDefinition& field : source.ResultCursor->Fields()) {
    // Hidden result columns yield no value, so they don't count when the number of values is
    // compared with the number of target columns.
    if (field.Hidden != 0) continue;
    auto value = std::make_unique<TUpdateValue>(query);
    value->Value = GetNewExpTokenInstance();
    TExpToken& node = *value->Value;
    node.NodeClass = enFIELD;
    node.Operator = eoFIELD;
    node.FieldName = field.FieldName.Str();
    node.Text = node.FieldName;
    node.FieldNumber = field.FieldNumber;
    node.DataType = field.DataType;
    node.SubType = field.SubType;
    node.Scale = field.Decimals;
    node.SetDataSize(field.PhysicalSize);
    // The node keeps a plain pointer into the SELECT's execution, which therefore has to live as
    // long as these values are used.
    node.SourceTable = &source.ResultSource;
    query.UpdateValues.push_back(std::move(value));
  }
}

// Stores value i in target column i, as lined up by VerifyUpdateFields. The text passed along is
// that of the original expression, not of the evaluated value.
void PutValues(TQueryExecution& execution, TDataCursor& cursor, uint8_t* record,
               const std::vector<TExpTokenPtr>& values, bool update) {
  for (size_t i = 0; i < values.size(); ++i) {
    PutValueIntoField(cursor, execution.TargetPositions[i], execution.TargetFields[i], record,
                      *values[i], update, update ? &UPDATE_SUFFIX : &INSERT_SUFFIX,
                      execution.Query.UpdateValues[i]->Value->Text);
  }
}

// Computes all values without touching the target's record. `row` is the SELECT's current row for
// INSERT ... SELECT and null for a plain INSERT or an UPDATE.
void EvaluateValues(TQueryExecution& execution, const uint8_t* row,
                    std::vector<TExpTokenPtr>& values) {
  TDataQuery& query = execution.Query;
  // The callers that handle many rows pass the same vector each time; every entry is replaced on
  // each call.
  values.resize(query.UpdateValues.size());
  for (size_t i = 0; i < query.UpdateValues.size(); ++i) {
    values[i] = EvaluateExpressionToken(query.UpdateValues[i]->Value.get(), row, &execution,
                                        QuerySort(execution), QueryLanguage(execution),
                                        &SourceColumnValue);
  }
}

// A new record of the target with the values, appended; a failure cancels
// the record (and the blobs it opened).
void AppendValues(TQueryExecution& execution, TDataCursor& cursor, uint8_t* record,
                  const std::vector<TExpTokenPtr>& values) {
  // The same buffer serves row after row, so it is initialized again before each one; otherwise
  // columns not listed could carry over values from the row before.
  cursor.InitRecord(record);
  try {
    PutValues(execution, cursor, record, values, false);
    cursor.AppendRecord(record, false);
  } catch (...) {
    cursor.CancelRecord();
    throw;
  }
}

}  // namespace

void PrepareInsertQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  if (execution.Prepared) return;
  execution.TargetFirst = true;
  if (query.SourceTables.empty()) RaiseSqlError("Table name expected");
  OpenSourceTables(execution, true);
  // This fills UpdateValues, so it must come before VerifyUpdateFields, which compares their
  // number with the columns.
  if (query.InsertFromSelect) ProcessSubSelectUpdateValues(execution);
  VerifyUpdateFields(execution);
  // Values taken from a SELECT are field references built from its result columns, so there are no
  // constants to convert.
  if (!query.InsertFromSelect) VerifyUpdateValues(execution, true);
  // The flag is set last, so an error in any step leaves the query unprepared and the next call
  // goes through all steps again.
  execution.Prepared = true;
}

void ExecuteInsertQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  TSourceTable& target = *query.SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoIncValues(query.NoAutoInc);
  // The count is reset before any work, so a statement that fails does not show the rows of an
  // earlier run.
  query.RowsAffected = 0;
  uint8_t* record = target.RecordBuffer.data();
  std::vector<TExpTokenPtr> values;
  EvaluateValues(execution, nullptr, values);
  AppendValues(execution, cursor, record, values);
  query.RowsAffected = 1;
}

void ExecuteSubSelectInsertQuery(TDataQuery& query) {
  TQueryExecution& execution = ExecutionOf(query);
  TSourceTable& target = *query.SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoIncValues(query.NoAutoInc);
  query.RowsAffected = 0;
  TQueryExecution& source = ExecutionOf(*query.SourceQuery);
  TDataCursor& rows = *source.ResultCursor;
  uint8_t* row = source.ResultSource.RecordBuffer.data();
  uint8_t* record = target.RecordBuffer.data();
  std::vector<TExpTokenPtr> values;
  // The transaction object spans the whole loop and is finished only after the last row; an
  // exception leaves without reaching Finish.
  TImplicitTransaction transaction(query, cursor);
  // Starting from the first row lets the same prepared statement be executed again.
  rows.SetToBegin();
  int32_t count = 0;
  while (rows.GetNextRecord(row) == 0) {
    // `row` points into the buffer that the field references read from, so the values must be
    // evaluated after the fetch and before the next one.
    EvaluateValues(execution, row, values);
    AppendValues(execution, cursor, record, values);
    query.RowsAffected = ++count;
    // The running count is passed on after each append, so a commit made here takes in the row
    // just added.
    transaction.RowDone(count);
  }
  transaction.Finish();
}

namespace {

void PrepareChange(TDataQuery& query, bool update) {
  TQueryExecution& execution = ExecutionOf(query);
  if (execution.Prepared) return;
  execution.TargetFirst = true;
  execution.RowOrderFree = true;
  if (query.SourceTables.empty()) RaiseSqlError("Table name expected");
  OpenSourceTables(execution, true);
  PlanCombinedRows(execution);
  // DELETE has neither target columns nor values, so it needs only the opened tables and the plan
  // for the combined rows.
  if (update) {
    VerifyUpdateFields(execution);
    VerifyUpdateValues(execution, false);
  }
  execution.Prepared = true;
}

// Carries the state of one statement through the untyped context pointer of the row visitor.
// LastRecord holds the record changed last, so that a target row joined to several source rows in
// succession is counted once.
struct TChangeContext {
  TImplicitTransaction* Transaction;
  std::vector<TExpTokenPtr> Values;
  int32_t LastRecord = 0;
  int32_t Count = 0;
};

bool UpdateRow(void* context, TQueryExecution& execution) {
  auto& change = *static_cast<TChangeContext*>(context);
  TSourceTable& target = *execution.Query.SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  uint8_t* record = target.RecordBuffer.data();
  // Every value is computed from the row as read before any is stored.
  EvaluateValues(execution, nullptr, change.Values);
  // The number is taken before the row is modified, so the comparison below uses the record the
  // visit started from.
  const int32_t number = cursor.GetPhysicalRecordNumber();
  cursor.GetCurrentRecord(record, true);
  try {
    PutValues(execution, cursor, record, change.Values, true);
    cursor.ModifyRecord(record, true, false);
  } catch (...) {
    cursor.CancelRecord();
    throw;
  }
  // The changed record is read back into the buffer, so that a further combination with the same
  // target row computes from the new values.
  cursor.GetCurrentRecord(record);
  // Repeated visits update the row again but don't count again: records 5, 5, 7 give a count of 2.
  // Only the previous record is remembered, so 5, 7, 5 would give 3.
  if (number != change.LastRecord) {
    change.LastRecord = number;
    execution.Query.RowsAffected = ++change.Count;
    change.Transaction->RowDone(change.Count);
  }
  return true;
}

bool DeleteRow(void* context, TQueryExecution& execution) {
  auto& change = *static_cast<TChangeContext*>(context);
  TSourceTable& target = *execution.Query.SourceTables.front();
  TDataCursor& cursor = *target.Cursor;
  // The number has to be read before the deletion, while the cursor still stands on the record.
  const int32_t number = cursor.GetPhysicalRecordNumber();
  if (number == change.LastRecord) return true;  // joined again after its deletion
  cursor.DeleteRecord(target.RecordBuffer.data(), false);
  // The record is remembered only once its deletion has succeeded.
  change.LastRecord = number;
  execution.Query.RowsAffected = ++change.Count;
  change.Transaction->RowDone(change.Count);
  return true;
}

// Runs UPDATE and DELETE alike; the visitor passed in decides what happens to each combined row.
void ExecuteChange(TDataQuery& query, TCombinedRowVisit visit) {
  TQueryExecution& execution = ExecutionOf(query);
  TDataCursor& cursor = *query.SourceTables.front()->Cursor;
  cursor.SetSuppressAutoIncValues(query.NoAutoInc);
  query.RowsAffected = 0;
  PlaceWhereFilters(execution);
  TImplicitTransaction transaction(query, cursor);
  // The context points to the local transaction, so it is valid only during this call.
  TChangeContext context{&transaction, {}, 0, 0};
  ForEachCombinedRow(execution, &context, visit, true);
  transaction.Finish();
}

}  // namespace

void PrepareUpdateQuery(TDataQuery& query) { PrepareChange(query, true); }
void PrepareDeleteQuery(TDataQuery& query) { PrepareChange(query, false); }
void ExecuteUpdateQuery(TDataQuery& query) { ExecuteChange(query, &UpdateRow); }
void ExecuteDeleteQuery(TDataQuery& query) { ExecuteChange(query, &DeleteRow); }

}  // namespace tessel
