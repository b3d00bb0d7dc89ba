#include "engine/sql/data_query.h"

#include <algorithm>

#include "engine/common/data_types.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/sql/query_statement.h"

namespace tessel {

std::string InternalStatementTypeToString(uint8_t kind) {
  switch (kind) {
    case skSelect: return "SELECT";
    case skInsert: return "INSERT";
    case skUpdate: return "UPDATE";
    case skDelete: return "DELETE";
    case skCreateTable: return "CREATE TABLE";
    case skAlterTable: return "ALTER TABLE";
    case skDropTable: return "DROP TABLE";
    case skCreateIndex: return "CREATE INDEX";
    case skDropIndex: return "DROP INDEX";
    case skStartTransaction: return "START TRANSACTION";
    case skRollback: return "ROLLBACK";
    case skCommit: return "COMMIT";
    default: return "UNKNOWN";
  }
}

namespace {

std::string Clamp(std::string_view s) { return std::string(s.substr(0, SQL_NAME_MAX)); }

}  // namespace

// ---- Records ------------------------------------------------------------------

void TResultField::SetFieldName(std::string_view name) {
  FieldName = Clamp(name);
  if (ResultName.empty() && name != "*") ResultName = FieldName;
}

void TCreateField::BuildFieldInfo(uint16_t fieldNumber) {
  const bool renames = Redefine && NewColumn != nullptr;
  const TExpToken* typed = (renames && HasNewDataType) ? NewColumn.get() : Column.get();
  Name = Column != nullptr ? Column->FieldName : std::string();
  NewName = renames ? NewColumn->FieldName : std::string();
  FieldNumber = fieldNumber;
  if (typed == nullptr) return;
  DataType = typed->DataType;
  SubType = typed->SubType;
  Size = 0;
  Decimals = 0;
  if (DataType == dtString) {
    Size = typed->DataSize > 0 ? typed->DataSize - 1 : 0;
  } else if (DataType == dtBytes || DataType == dtVarBytes) {
    Size = typed->DataSize;
  } else if (DataType == dtBCD) {
    Decimals = typed->Scale;
  }
}

void TCreateIndex::BuildFieldsList() {
  FieldNames.clear();
  for (const TExpTokenPtr& column : Columns) {
    if (column == nullptr) continue;
    if (column->NodeClass == enCONST && column->DataType == dtString && !column->IsNull) {
      FieldNames.push_back(Clamp(column->Text));
    } else {
      FieldNames.push_back(column->FieldName);
    }
  }
}

void TSourceTable::SetTableName(std::string_view written) {
  if (Cursor != nullptr) return;
  std::string name(written);
  std::replace(name.begin(), name.end(), '/', '\\');
  if (name == TableName) return;
  const size_t slash = name.find_last_of('\\');
  TableName = Clamp(ExtractFileBaseName(name));
  if (InMemory) {
    DatabaseName = SQL_MEMORY_DATABASE;
  } else if (slash != std::string::npos) {
    std::string directory = name.substr(0, slash);
    const bool remote =
        Query->Statement->Directory != nullptr && Query->Statement->Directory->GetIsRemote();
    if (remote)
      directory.erase(std::remove(directory.begin(), directory.end(), '\\'), directory.end());
    DatabaseName = Clamp(directory);
  } else {
    TDataDirectory* database = Query->Statement->Directory;
    DatabaseName = database == nullptr       ? std::string()
                   : database->GetIsRemote() ? database->Name()
                                             : database->Path();
  }
  if (!AliasGiven) AliasName = TableName;
}

void TSourceTable::SetAliasName(std::string_view alias) {
  if (Cursor != nullptr) return;
  AliasName = Clamp(alias);
  AliasGiven = true;
}

// ---- The query ----------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement& statement) : Statement(&statement) {}

TDataQuery::~TDataQuery() = default;

TSourceTable& TDataQuery::AddSourceTable() {
  auto table = std::make_unique<TSourceTable>(*this);
  table->Order = static_cast<uint16_t>(SourceTables.size() + 1);
  SourceTables.push_back(std::move(table));
  return *SourceTables.back();
}

void TDataQuery::ResetParseFields() {
  StatementType = skUnknown;
  Parenthesized = false;
  LiveRequested = false;
  MaxRows = -1;
  Distinct = HasAverages = HasExpressionColumns = HasJoins = NoJoinOptimize = false;
  HasWhere = HasGroupBy = HasHaving = HasOrderBy = OrderByNoCase = false;
  InMemoryTarget = InsertFromSelect = false;
  SourceQuery = nullptr;
  UnionMember = HasUnion = UnionAll = false;
  NextUnionQuery = PriorUnionQuery = nullptr;
  TargetTableName.clear();
  IndexName.clear();
  JoinExpressions.clear();
  SourceTables.clear();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  WhereExpression.reset();
  HavingExpression.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  TopCount = -1;
  WithLocks = false;
  LanguageID = SortID = 0;
  LanguageIDGiven = SortIDGiven = false;
  Encrypted = EncryptedGiven = false;
  Password.clear();
  NoAutoInc = false;
  CommitInterval = 0;
  CommitIntervalGiven = CommitFlush = false;
  BlobBlockSize = 512;
  BlobBlockSizeGiven = false;
  Description.clear();
  DescriptionGiven = false;
  UserMajorVersion = 1;
  UserMinorVersion = 0;
  UserMajorVersionGiven = UserMinorVersionGiven = false;
  LastAutoInc = -1;
  NoBackup = IfNotExists = IfExists = false;
  StopWords.clear();
  StopWordsGiven = false;
  SpaceChars.fill(0);
  IncludeChars.fill(0);
  ResultIsLive = ResultIsUpdatable = SelectsAllColumns = false;
}

}  // namespace tessel
