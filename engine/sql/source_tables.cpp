// Source tables of a query: where they live, their cursors, column
// resolution and evaluation against their current records, and storing
// values into record buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/computed_fields.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_execution_state.h"
#include "engine/sql/query_statement.h"
#include "engine/support/expression.h"

namespace tessel {

void RaiseSqlError(const std::string& message) {
  RaiseError(TESSEL_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

// Refuses a slash, backslash or colon anywhere in the name, and two adjacent dots anywhere, so
// "a..b" fails as well as "../a". An empty name passes. The test looks at the text alone and needs
// no open database, which lets ResolveTableDatabase run it before anything is opened.
void CheckPlainTableName(const std::string& name) {
  const bool separator = name.find_first_of("/\\:") != std::string::npos;
  if (separator || name.find("..") != std::string::npos) {
    RaiseError(TESSEL_OSEACCES, {}, {}, {}, name, {}, {},
               "Table names may not name a directory");
  }
}

namespace {

// Whether `databaseName` names the statement's database: empty, its name,
// or its path with or without the trailing separator.
bool NamesStatementDatabase(const TDataDirectory& database, const std::string& databaseName) {
  // A blank or absent name means the statement's own database. The name is compared ignoring case,
  // while the path comparison below is exact. Backslashes are turned into slashes in the given
  // text only, and trailing slashes are dropped on both sides, so "/data/shop/" matches a path of
  // "/data/shop".
  const std::string name = TrimBlanks(databaseName);
  if (name.empty() || SameNameIgnoringCase(name, database.Name())) return true;
  std::string path = database.Path();
  std::string given = name;
  std::replace(given.begin(), given.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!given.empty() && given.back() == '/') given.pop_back();
  return given == path;
}

}  // namespace

// Picks the directory that holds a table. An in-memory table of a disk database comes from the
// session's memory database; any other table has to belong to the statement's database, or the
// call fails. The reference returned is owned by the session or the statement, not by the caller.
TDataDirectory& ResolveTableDatabase(TQueryExecution& execution, const std::string& databaseName,
                                     bool inMemory, const std::string& tableName) {
  CheckPlainTableName(tableName);
  if (inMemory && !execution.Database.IsMemoryDatabase()) {
    TDataDirectory* memory =
        execution.Database.Session().OpenDataDirectory(MEMORY_DATABASE_NAME, "");
    // Each open is recorded, even when the same directory is opened for several tables, because
    // the destructor closes one entry of this list per open made here.
    execution.OpenedDirectories.push_back(memory);
    return *memory;
  }
  if (!inMemory && !NamesStatementDatabase(execution.Database, databaseName)) {
    RaiseError(TESSEL_OSEACCES, {}, {}, databaseName, tableName, {}, {},
               "Table names may not name a directory");
  }
  return execution.Database;
}

namespace {

// The executions alive, so that a provider called with an owner can tell
// an execution from another owner (a filter's cursor).
struct TLiveExecutions {
  // Guards Owners, which executions change in their constructor and destructor and
  // AttachExtraTable reads.
  std::mutex Lock;
  std::unordered_set<const void*> Owners;
};
TLiveExecutions& LiveExecutions() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe, so no set-up call is needed.
  static TLiveExecutions live;
  return live;
}

// LASTAUTOINC('t') and IDENT_CURRENT('t'): the table opened read-only once
// per query, in the query's database.
void AttachExtraTable(void* owner, TExpToken& node, const std::string& tableName) {
  {
    TLiveExecutions& live = LiveExecutions();
    const std::lock_guard<std::mutex> guard(live.Lock);
    // This test has to come before the cast below: the owner arrives as an untyped pointer, and
    // reading another kind of object as a TQueryExecution would be undefined behaviour.
    if (live.Owners.count(owner) == 0) return;
  }
  auto& execution = *static_cast<TQueryExecution*>(owner);
  const std::string name = TrimBlanks(tableName);
  for (auto& extra : execution.ExtraTables) {
    if (SameNameIgnoringCase(extra->TableName, name)) {
      node.SourceTable = extra.get();
      return;
    }
  }
  try {
    TDataDirectory& database = ResolveTableDatabase(execution, {}, false, name);
    auto cursor = std::make_unique<TDataCursor>(database);
    cursor->SetTableName(name);
    cursor->SetInMemory(database.IsMemoryDatabase());
    cursor->SetReadOnly(true);
    cursor->SetIsSourceTable(true);
    cursor->OpenCursor();
    // The execution takes the cursor and the table only once the open has succeeded. Until then
    // the local unique pointers own them, so a failed open leaves nothing half registered in
    // ExtraTables for a later lookup to find.
    auto extra = std::make_unique<TSourceTable>(execution.Query);
    extra->TableName = name;
    extra->Cursor = cursor.get();
    extra->Directory = &database;
    node.SourceTable = extra.get();
    execution.ExtraCursors.push_back(std::move(cursor));
    execution.ExtraTables.push_back(std::move(extra));
  } catch (const ETesselEngineError&) {
    // Engine errors from the lookup or the open are replaced by one SQL error, so a missing table
    // and a refused name read the same to the user.
    RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  }
}

// Takes a read lock before asking for the identifier and gives it up through the bracket. A node
// without a table or an open cursor yields 0.
int32_t ExtraTableLastID(TSourceTable* table) {
  if (table == nullptr || table->Cursor == nullptr) return 0;
  // The last identifier as the table's header on disk has it now.
  TCursorBracket bracket(*table->Cursor, TCursorBracket::TUnlockOnly{});
  table->Cursor->ReadLockTable();
  const int32_t id = table->Cursor->GetLastRecordID();
  bracket.Close();
  return id;
}

}  // namespace

void InstallSubSelectHooks();

void InstallExpressionHooks() {
  // The static initialiser runs the lambda once per process, however often and from however many
  // threads this is called, so callers may simply call it before they need the hooks.
  static const bool installed = [] {
    InstallSubSelectHooks();
    SetSourceTableHooks(&AttachExtraTable, &ExtraTableLastID);
    return true;
  }();
  (void)installed;
}

// Database is bound to the statement's directory here, so the statement must already have one.
// ResultSource gets the special order number by which SourceColumnValue tells result columns from
// table columns. Registration comes last, when the members are built.
TQueryExecution::TQueryExecution(TDataQuery& query)
    : Query(query), Database(*query.Statement->Directory), ResultSource(query) {
  ResultSource.Order = RESULT_SOURCE_ORDER;
  TLiveExecutions& live = LiveExecutions();
  const std::lock_guard<std::mutex> guard(live.Lock);
  live.Owners.insert(this);
}

namespace {

// Source cursors a finished statement of a script left for the next ones,
// so that a script of many statements on one table opens it once.
struct TParkedCursors {
  std::vector<std::unique_ptr<TDataCursor>> Cursors;
};
// When the list is full the cursor at its front, the one parked longest, is dropped and thereby
// closed.
constexpr size_t MAX_PARKED_CURSORS = 16;

// ExecutionCache is held untyped by the statement and created on first use. The cast is right only
// while this function remains the one place that fills it.
TParkedCursors& ParkedCursorsOf(TQueryStatement& statement) {
  if (!statement.ExecutionCache) statement.ExecutionCache = std::make_shared<TParkedCursors>();
  return *static_cast<TParkedCursors*>(statement.ExecutionCache.get());
}

// Keeps a source cursor back as a plain cursor of its table: no filters,
// range or mapping, in physical order.
void ParkCursor(TQueryStatement& statement, std::unique_ptr<TDataCursor> cursor) noexcept {
  try {
    // Only cursors of the statement's own database: another one (the
    // in-memory database a query opened) may close before the statement.
    if (!cursor || !cursor->IsOpen() || cursor->IsResultSet() ||
        &cursor->Database() != statement.Directory) {
      return;
    }
    if (cursor->GetFilterCount() > 0) cursor->DropAllFilters();
    if (cursor->GetRangeActive()) cursor->CancelRange();
    // TakeParkedCursor does not compare index positions, and OpenSourceTables records the position
    // it finds as the table's base order. A cursor left in another order would therefore hand that
    // order on to the next statement.
    if (cursor->GetIndexPos() != PHYSICAL_ORDER_POS) return;
    // A statement that suppressed automatic numbers must not pass that setting to the next user of
    // the cursor.
    cursor->SetSuppressAutoIncValues(false);
    TParkedCursors& parked = ParkedCursorsOf(statement);
    if (parked.Cursors.size() >= MAX_PARKED_CURSORS) parked.Cursors.erase(parked.Cursors.begin());
    parked.Cursors.push_back(std::move(cursor));
  } catch (...) {
    // A cursor that cannot be reset is closed with the unique pointer.
  }
}

// Hands back a parked cursor of the same directory, table, memory setting and read-only mode, or
// null when there is none. The cursor leaves the list, so two sources on one table in the same
// query never share a position: the second gets another parked cursor or a newly opened one.
std::unique_ptr<TDataCursor> TakeParkedCursor(TQueryStatement& statement,
                                              const TDataDirectory& database,
                                              const std::string& table, bool inMemory,
                                              bool readOnly) {
  if (!statement.ExecutionCache) return nullptr;
  auto& cursors = ParkedCursorsOf(statement).Cursors;
  for (auto it = cursors.begin(); it != cursors.end(); ++it) {
    TDataCursor& cursor = **it;
    if (&cursor.Database() == &database && cursor.InMemory() == inMemory &&
        cursor.ReadOnly() == readOnly && SameNameIgnoringCase(cursor.TableName(), table)) {
      std::unique_ptr<TDataCursor> taken = std::move(*it);
      cursors.erase(it);
      return taken;
    }
  }
  return nullptr;
}

}  // namespace

void ReleaseParkedCursors(TQueryStatement& statement) {
  if (statement.ExecutionCache) ParkedCursorsOf(statement).Cursors.clear();
}

// Tear-down order matters. The execution leaves the live set first, so that the hooks stop
// recognising it; source tables lose their raw cursor pointers before the cursors go; the opened
// directories are closed last, after the cursors on them.
TQueryExecution::~TQueryExecution() {
  {
    TLiveExecutions& live = LiveExecutions();
    const std::lock_guard<std::mutex> guard(live.Lock);
    live.Owners.erase(this);
  }
  // These tables hold raw pointers to the cursors in ExtraCursors, so they go first.
  ExtraTables.clear();
  ExtraCursors.clear();
  for (auto& source : Query.SourceTables) {
    source->Joins.clear();
    source->Cursor = nullptr;
  }
  // ParkCursor keeps only cursors of the statement's own directory. Those of the memory database
  // are closed here, before that directory is closed below.
  for (auto& cursor : Cursors) ParkCursor(*Query.Statement, std::move(cursor));
  Cursors.clear();
  // A temporary result table goes with its cursor's close.
  if (ResultTable) {
    try {
      ResultTable->CloseCursor(true);
    } catch (...) {
      // Freeing the statement goes on; the table is closed with the cursor.
    }
  }
  ResultTable.reset();
  for (uint32_t handle : ComputedHandles) ReleaseComputedExpression(handle);
  for (TDataDirectory* directory : OpenedDirectories) {
    Database.Session().CloseDataDirectory(directory);
  }
}

void TQueryExecutionDeleter::operator()(TQueryExecution* execution) const noexcept {
  delete execution;
}

// Returns the number of source tables when the table is not among them, or when the pointer is
// null, so callers must compare the result with that size before indexing.
size_t TQueryExecution::IndexOf(const TSourceTable* table) const {
  for (size_t i = 0; i < Query.SourceTables.size(); ++i) {
    if (Query.SourceTables[i].get() == table) return i;
  }
  return Query.SourceTables.size();
}

TQueryExecution& ExecutionOf(TDataQuery& query) {
  if (!query.Execution) query.Execution = TQueryExecutionPtr(new TQueryExecution(query));
  return *query.Execution;
}

// Opens every source in FROM order. SourceTables, Cursors and BaseIndexPos end up parallel: index
// i means the same table in all three. The sources hold raw pointers while the execution owns the
// cursors.
void OpenSourceTables(TQueryExecution& execution, bool writable) {
  TDataQuery& query = execution.Query;
  execution.Cursors.clear();
  execution.BaseIndexPos.clear();
  // Numbers start at 1 and follow the list, so the first table in FROM has order 1.
  uint16_t order = 1;
  for (auto& source : query.SourceTables) {
    source->Order = order++;
    TDataDirectory& database = ResolveTableDatabase(execution, source->DatabaseName,
                                                    source->InMemory, source->TableName);
    const bool inMemory = source->InMemory || database.IsMemoryDatabase();
    std::unique_ptr<TDataCursor> cursor =
        TakeParkedCursor(*query.Statement, database, ExtractFileBaseName(source->TableName),
                         inMemory, !writable);
    if (!cursor) {
      cursor = std::make_unique<TDataCursor>(database);
      cursor->SetTableName(source->TableName);
      cursor->SetInMemory(inMemory);
      cursor->SetIsSourceTable(true);
      cursor->SetReadOnly(!writable);
      cursor->OpenCursor();
    }
    // A reused cursor skips the open but still gets a fresh zeroed buffer and a cleared end mark,
    // so no record of the previous statement shows through.
    source->Directory = &database;
    source->RecordBuffer.assign(cursor->GetRecordBufferSize(), 0);
    source->Cursor = cursor.get();
    source->AtEndForward = false;
    execution.BaseIndexPos.push_back(cursor->GetIndexPos());
    execution.Cursors.push_back(std::move(cursor));
  }
  if (!query.SourceTables.empty()) {
    TDataCursor& first = *query.SourceTables.front()->Cursor;
    // Without a LANGUAGE or SORT clause, comparisons follow the first source table; each of the
    // two falls back on its own.
    if (!query.LanguageIDGiven) query.LanguageID = first.LanguageID();
    if (!query.SortIDGiven) query.SortID = first.SortID();
  }
}

uint16_t QueryLanguage(const TQueryExecution& execution) { return execution.Query.LanguageID; }
uint16_t QuerySort(const TQueryExecution& execution) { return execution.Query.SortID; }

namespace {

// A column of the source tables by table (alias, or table name when no alias
// matches) and name; the first table that has it when no table is named.
bool FindSourceColumn(TQueryExecution& execution, const std::string& tableName,
                      const std::string& fieldName, TSourceTable*& table,
                      const TFieldDefinition*& field) {
  auto lookIn = [&](TSourceTable& source) {
    if (source.Cursor == nullptr) return false;
    for (const TFieldDefinition& f : source.Cursor->Fields()) {
      if (SameNameIgnoringCase(f.FieldName.Str(), fieldName)) {
        table = &source;
        field = &f;
        return true;
      }
    }
    return false;
  };
  auto& sources = execution.Query.SourceTables;
  if (!tableName.empty()) {
    for (auto& source : sources) {
      // A matching alias settles the question, even if that table lacks the column. In FROM a b, b
      // c the name b.x is looked up in table a, whose alias is b, and the table named b is not
      // tried.
      if (SameNameIgnoringCase(source->AliasName, tableName)) return lookIn(*source);
    }
    for (auto& source : sources) {
      if (SameNameIgnoringCase(source->TableName, tableName)) return lookIn(*source);
    }
    return false;
  }
  for (auto& source : sources) {
    if (lookIn(*source)) return true;
  }
  return false;
}

// Callback of the expression verifier: copies the column's type and size into the node and binds
// it to its source. The table name is rewritten to the alias, so a column written by table name
// and one written by alias end up the same. The owner must be a TQueryExecution, as
// VerifySourceExpression passes it.
bool ResolveSourceColumn(void* owner, TExpToken& node) {
  auto& execution = *static_cast<TQueryExecution*>(owner);
  TSourceTable* table = nullptr;
  const TFieldDefinition* field = nullptr;
  if (!FindSourceColumn(execution, node.TableName, node.FieldName, table, field)) return false;
  node.FieldNumber = field->FieldNumber;
  node.DataType = field->DataType;
  node.SubType = field->SubType;
  node.Scale = field->Decimals;
  node.SetDataSize(field->PhysicalSize);
  node.TableName = table->AliasName;
  node.SourceTable = table;
  return true;
}

}  // namespace

bool FindQueryColumn(TQueryExecution& execution, const std::string& tableName,
                     const std::string& fieldName, TSourceTable*& table,
                     const TFieldDefinition*& field) {
  return FindSourceColumn(execution, tableName, fieldName, table, field);
}

void VerifySourceExpression(TQueryExecution& execution, TExpToken* node,
                            const std::string& context, bool condition) {
  if (node == nullptr) return;
  VerifyExpressionToken(TESSEL_SQLPARSE, {}, {}, false, condition, &ResolveSourceColumn, &execution,
                        nullptr, node, context);
}

// Callback that fetches a column's value during evaluation. A source with no cursor, or one marked
// at its end, counts as a row of NULLs instead of yielding whatever its buffer last held.
void SourceColumnValue(void*, const uint8_t* record, TExpToken& node) {
  TSourceTable* table = node.SourceTable;
  if (table != nullptr && table->Order == RESULT_SOURCE_ORDER) {
    // A result column: of the group record given, or of the row the
    // result source holds.
    const uint8_t* row = record != nullptr ? record : table->RecordBuffer.data();
    table->Cursor->EvaluateCalculatedFieldData(row, node);
    return;
  }
  if (table == nullptr || table->Cursor == nullptr || table->AtEndForward) {
    SetExpNull(node);
    return;
  }
  table->Cursor->EvaluateCalculatedFieldData(table->RecordBuffer.data(), node);
}

TExpTokenPtr EvaluateSourceExpression(TQueryExecution& execution, const TExpToken* node) {
  return EvaluateExpressionToken(node, nullptr, &execution, QuerySort(execution),
                                 QueryLanguage(execution), &SourceColumnValue);
}

bool SourceConditionHolds(TQueryExecution& execution, const TExpToken* node) {
  TExpTokenPtr value = EvaluateSourceExpression(execution, node);
  // A condition that evaluates to NULL does not hold, as SQL requires of WHERE and ON.
  return !value->IsNull && GetExpInteger(*value) != 0;
}

void ApplyTableOptions(const TDataQuery& query, uint16_t language, uint16_t sort,
                       TTableDefinition& definition) {
  definition.LanguageID = language;
  definition.SortID = sort;
  definition.BlobBlockSize = query.BlobBlockSize;
  definition.Description = query.Description;
  // Encryption without a password is switched off, and a password is stored only together with
  // encryption, so the two fields agree.
  definition.Encrypted = query.Encrypted && !query.Password.empty();
  definition.Password = definition.Encrypted ? query.Password : std::string();
  definition.UserMajorVersion = query.UserMajorVersion;
  definition.UserMinorVersion = query.UserMinorVersion;
}

// Builds a text key under which equal values meet, whatever numeric type they have. The leading
// letter separates kinds, so the text 5 ("s5") and the number 5 cannot collide.
std::string ValueKey(const TExpToken& value) {
  if (IsNumericDataType(value.DataType)) {
    TCurrency currency{};
    if (value.DataType != dtFloat && GetExpCurrency(value, currency)) {
      return "n" + std::to_string(currency.Scaled);
    }
    const double d = GetExpFloat(value);
    // A float with at most four decimals is keyed in ten-thousandths: 2.5 gives 25000 and
    // "n25000". The bound keeps the product inside 64 bits, as 9e14 times 10000 is 9e18 and the
    // limit is about 9.22e18.
    if (std::floor(d * 10000) == d * 10000 && std::fabs(d) < 9e14) {
      return "n" + std::to_string(static_cast<int64_t>(d * 10000));
    }
    return "f" + std::to_string(d);
  }
  if (IsTextDataType(value.DataType, value.SubType)) return "s" + GetExpString(value);
  return "v" + ExpressionValueToText(value);
}

// Stores a value in a record buffer, converting it to the field's type. BLOBs go through open,
// write and free calls; other types through a local buffer and PutField. Pass truncateBlob when
// the record may already hold a BLOB to be replaced. A null mismatchSuffix turns a failed
// conversion into NULL instead of an error.
void PutValueIntoField(TDataCursor& cursor, int32_t position, const TFieldDefinition& field,
                       uint8_t* record, const TExpToken& value, bool truncateBlob,
                       const std::string* mismatchSuffix, const std::string& valueText) {
  if (field.DataType == dtBlob) {
    int32_t handle = 0;
    if (value.IsNull) {
      if (truncateBlob && record[field.Offset] != 0) {
        cursor.CheckStatus(cursor.OpenBlob(position, record, false, handle, bmReadWrite));
        cursor.CheckStatus(cursor.TruncateBlob(position, record, false, 0));
        cursor.CheckStatus(cursor.FreeBlob(position, record, false));
      }
      cursor.PutField(position, record, nullptr);
      return;
    }
    int32_t length = std::max(value.DataSize, 0);
    if (IsTextDataType(value.DataType, value.SubType) && length > 0 &&
        value.ValueData()[length - 1] == 0) {
      // A text value may carry its terminating zero in DataSize; one is taken off so that it does
      // not become part of the BLOB's contents.
      --length;
    }
    cursor.CheckStatus(cursor.OpenBlob(position, record, false, handle, bmReadWrite));
    if (truncateBlob) cursor.CheckStatus(cursor.TruncateBlob(position, record, false, 0));
    cursor.CheckStatus(cursor.PutBlob(position, record, false, length, value.ValueData(), 0));
    // Cuts the BLOB at the length just written, so a longer old value leaves no tail.
    cursor.CheckStatus(cursor.TruncateBlob(position, record, false, length));
    cursor.CheckStatus(cursor.FreeBlob(position, record, false));
    return;
  }
  if (value.IsNull) {
    cursor.PutField(position, record, nullptr);
    return;
  }
  // The zeroed extra byte keeps text terminated even when the value fills the whole buffer; longer
  // values are cut at VALUE_BUFFER_SIZE.
  uint8_t buffer[VALUE_BUFFER_SIZE + 1] = {};
  const size_t bytes = std::min<size_t>(static_cast<size_t>(std::max(value.DataSize, 0)),
                                        VALUE_BUFFER_SIZE);
  std::memcpy(buffer, value.ValueData(), bytes);
  const bool sameType = value.DataType == field.DataType ||
                        (value.DataType == dtInteger && IsAutoIncField(field));
  if (value.DataType == dtBlob && field.DataType == dtString) {
    // The terminator goes after the copied bytes or into the field's last byte, whichever comes
    // first: 5 bytes into a 20-byte field end at index 5, and 40 bytes end at index 19.
    buffer[std::min<size_t>(bytes, field.PhysicalSize > 0 ? field.PhysicalSize - 1u : 0u)] = 0;
  } else if (!sameType || (field.DataType == dtBCD && value.Scale != field.Decimals)) {
    if (!ConvertExpression(value.DataType, value.DataSize, value.Scale, buffer, field.Decimals,
                           field.PhysicalSize, field.DataType)) {
      if (mismatchSuffix != nullptr) {
        RaiseSqlError("Type mismatch between column " + field.FieldName.Str() +
                      " and constant value " + valueText + *mismatchSuffix);
      }
      cursor.PutField(position, record, nullptr);
      return;
    }
  }
  if (field.DataType == dtString && field.PhysicalSize > 0) buffer[field.PhysicalSize - 1] = 0;
  cursor.PutField(position, record, buffer);
}

}  // namespace tessel
