// Parse records of SQL statements: the query object `TDataQuery` and the
// records the grammar fills for it (select columns, source tables, joins,
// assignments, column and index clauses, ORDER BY and GROUP BY items).
//
// A statement (query_statement.h) owns its queries; a query owns its
// records, and every record owns its expression trees (TExpTokenPtr), so
// dropping a query frees everything it parsed. Nodes refer back to source
// tables and sub-select queries (TExpToken::SourceTable, SubQuery) without
// owning them.
//
// `ParseQuery` parses one statement at the parser's current token and
// leaves the first token after it current (after the ";" when one was
// there). The grammar itself lives in sql_parser*.cpp.
//
// Threads: a query belongs to its statement and is used by one thread at a
// time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/index_header.h"
#include "engine/sql/query_execution.h"
#include "engine/support/exp_token.h"

namespace tessel {

class TQueryStatement;
class TDataQuery;
class TDataCursor;
class TDataDirectory;
class TFilter;

// ---- Statement kinds ---------------------------------------------------------

// Kind codes of a query, one byte each.
inline constexpr uint8_t skUnknown = 0;
inline constexpr uint8_t skSelect = 1;
inline constexpr uint8_t skInsert = 2;
inline constexpr uint8_t skUpdate = 3;
inline constexpr uint8_t skDelete = 4;
inline constexpr uint8_t skCreateTable = 5;
inline constexpr uint8_t skAlterTable = 6;
inline constexpr uint8_t skDropTable = 7;
inline constexpr uint8_t skCreateIndex = 8;
inline constexpr uint8_t skDropIndex = 9;
inline constexpr uint8_t skStartTransaction = 10;
inline constexpr uint8_t skRollback = 11;
inline constexpr uint8_t skCommit = 12;

// "SELECT", "INSERT", ..., "CREATE TABLE", ..., "COMMIT"; "UNKNOWN" for any
// other code. The name used in messages.
std::string InternalStatementTypeToString(uint8_t kind);

// ---- Enumerations of the records -------------------------------------------

enum TResultCalculation : uint8_t {
  rcNone = 0,
  rcSum = 1,
  rcRunSum = 2,
  rcMin = 3,
  rcMax = 4,
  rcAvg = 5,
  rcCount = 6,
};

enum TJoinType : uint8_t {
  jtNone = 0,  // the implicit join between neighbouring tables of a FROM list
  jtInner = 1,
  jtLeftOuter = 2,
  jtRightOuter = 3,
  jtFullOuter = 4,  // never produced by the parser
};

// Compression of an index (COMPRESS clause): the codes of TIndexCompression
// (engine/common/index_header.h), icNone to icFull.

// CharCase of a column clause.
inline constexpr uint8_t ccNone = 0;
inline constexpr uint8_t ccLower = 1;
inline constexpr uint8_t ccUpper = 2;

// Longest name or text a record keeps.
inline constexpr size_t SQL_NAME_MAX = 255;

// Name of the in-memory database, as source tables carry it.
inline constexpr const char* SQL_MEMORY_DATABASE = "Memory";

// ---- Records ------------------------------------------------------------------

// One column of the select list.
class TResultField {
 public:
  explicit TResultField(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  TExpTokenPtr Expression;   // the column's tree
  bool IsExpression = false; // false: a plain column reference or an aggregate of one
  std::string TableName;     // source table (alias) named by the column, up to 255
  std::string FieldName;     // source column name, up to 255
  std::string ResultName;    // the alias, or the column name while AutoName
  bool AutoName = true;      // true until an alias is given
  std::string ExpressionText;
  TResultCalculation Calculation = rcNone;

  // Sets the column name and, while the result name is empty and the name
  // is not "*", the result name too.
  void SetFieldName(std::string_view name);

  // ---- Filled by verification of the select list.
  class TSourceTable* SourceTable = nullptr;
  uint16_t SourceFieldNumber = 0;
  uint16_t ResultPosition = 0;  // 1-based field number in the result
  uint8_t SourceDataType = 0;
  uint8_t SourceSubType = 0;
  int32_t SourceSize = 0;
  uint8_t SourceScale = 0;
  uint8_t ResultDataType = 0;
  uint8_t ResultSubType = 0;
  int32_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool CountAll = false;        // COUNT(*)
  uint16_t AverageCountField = 0;  // AVG: field number of its hidden count column
};

// An INSERT column or the column on the left of an UPDATE assignment.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  TExpTokenPtr Column;
  std::string FieldName;
  std::string TableName;
};

// An INSERT value or the value on the right of an UPDATE assignment.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  TExpTokenPtr Value;
};

// A column clause of CREATE TABLE or ALTER TABLE.
class TCreateField {
 public:
  explicit TCreateField(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  TExpTokenPtr Column;     // name, DataType, SubType and the type arguments
  TExpTokenPtr NewColumn;  // REDEFINE old new: the second name (with its type)
  bool HasDataType = false;     // a data type was written for Column
  bool HasNewDataType = false;  // a data type was written for NewColumn

  // Filled by BuildFieldInfo.
  std::string Name;
  std::string NewName;
  uint16_t FieldNumber = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;
  uint8_t Decimals = 0;

  std::string Description;
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  uint8_t CharCase = ccNone;
  bool CharCaseGiven = false;
  std::string MinValue;
  bool MinValueGiven = false;
  std::string MaxValue;
  bool MaxValueGiven = false;
  std::string DefaultValue;
  bool DefaultValueGiven = false;
  bool Add = false;
  bool Redefine = false;
  bool Drop = false;
  int32_t Position = 0;  // AT value; 0 when not given

  // Copies the column name, `fieldNumber`, the data type and sub type of the
  // column tree (of the new column's tree when a REDEFINE renames and
  // retypes), the size (DataSize less one for strings, DataSize for bytes)
  // and the decimals (Scale for BCD). A REDEFINE naming two columns takes
  // the first as Name and the second as NewName.
  void BuildFieldInfo(uint16_t fieldNumber);
};

// A primary key, the index of CREATE INDEX or the TEXT INDEX columns.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  std::vector<TExpTokenPtr> Columns;
  std::vector<std::string> FieldNames;  // filled by BuildFieldsList
  bool Unique = false;
  bool Descending = false;
  bool NoCase = false;
  uint8_t Compression = icNone;
  bool Add = false;
  bool Redefine = false;
  bool Drop = false;

  // FieldNames = each column tree's column name, or the text of a
  // quoted-string column.
  void BuildFieldsList();
};

// An ORDER BY item.
class TOrderByField {
 public:
  explicit TOrderByField(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  std::string FieldName;
  std::string TableName;
  uint16_t FieldNumber = 0;  // 1-based position in the select list; 0 when named
  bool Descending = false;
};

// A GROUP BY item.
class TGroupByField {
 public:
  explicit TGroupByField(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  std::string FieldName;
  std::string TableName;
  uint16_t FieldNumber = 0;  // 1-based position in the select list; 0 when named
};

class TSourceTable;

// A join from a parent source table to a child, built while planning.
class TJoin {
 public:
  TSourceTable* Parent = nullptr;
  TSourceTable* Child = nullptr;
  TJoinType JoinType = jtNone;
  TExpTokenPtr Condition;  // conditions of one pair combined with AND
  TFilter* Filter = nullptr;  // placed on the child's cursor
};

// One table of FROM, JOIN, UPDATE or DELETE (or INSERT's target).
class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery& query) : Query(&query) {}
  virtual ~TSourceTable() = default;

  TDataQuery* Query;
  std::string TableName;     // without path and data-file extension
  std::string DatabaseName;  // directory or database name; "Memory" for in-memory
  std::string AliasName;     // correlation name
  bool InMemory = false;
  uint16_t Order = 0;        // 1, 2, ... in order of appearance
  bool AliasGiven = false;

  // Sets the table from a name as written ("/" taken as "\"; a name equal to
  // the current one changes nothing): the name without path and extension,
  // and the database: "Memory" for an in-memory table, the directory part
  // of the name when there is one, else the statement's database. The alias
  // becomes the bare table name unless one was given. Nothing changes once
  // the table's cursor is open.
  void SetTableName(std::string_view name);
  // Replaces the alias (not once the cursor is open).
  void SetAliasName(std::string_view alias);

  // ---- Execution state.
  TDataCursor* Cursor = nullptr;
  TDataDirectory* Directory = nullptr;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;  // joins for which this is the parent
  TExpTokenPtr JoinScanExpression;
  bool AtEndForward = false;
  bool AtEndBackward = false;
};

// One JOIN ... ON of the source list.
class TJoinExpression {
 public:
  explicit TJoinExpression(TDataQuery& query) : Query(&query) {}

  TDataQuery* Query;
  TSourceTable* SourceTable = nullptr;  // the table the JOIN introduced
  TExpTokenPtr Condition;
  TJoinType JoinType = jtNone;
};

// ---- The query ----------------------------------------------------------------

class TDataQuery {
 public:
  explicit TDataQuery(TQueryStatement& statement);
  ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  TQueryStatement* Statement;
  bool Executed = false;
  bool Nested = false;
  uint8_t StatementType = skUnknown;
  bool Parenthesized = false;
  double ExecutionTime = 0;
  bool LiveRequested = false;
  int32_t RowsAffected = 0;
  int32_t MaxRows = -1;
  bool Distinct = false;
  bool HasAverages = false;
  bool HasExpressionColumns = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool HasWhere = false;
  bool HasGroupBy = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool OrderByNoCase = false;
  bool InMemoryTarget = false;
  bool InsertFromSelect = false;
  TDataQuery* SourceQuery = nullptr;
  bool UnionMember = false;
  bool HasUnion = false;
  bool UnionAll = false;
  TDataQuery* NextUnionQuery = nullptr;
  TDataQuery* PriorUnionQuery = nullptr;
  // The table of INTO, CREATE TABLE, ALTER TABLE, DROP TABLE, CREATE INDEX
  // and DROP INDEX ("first\second" when written in two parts; empty for
  // INTO MEMORY without a name), and the index of CREATE INDEX and DROP
  // INDEX.
  std::string TargetTableName;
  std::string IndexName;
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  TExpTokenPtr WhereExpression;
  TExpTokenPtr HavingExpression;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  int32_t TopCount = -1;
  bool WithLocks = false;
  uint16_t LanguageID = 0;
  bool LanguageIDGiven = false;
  uint16_t SortID = 0;
  bool SortIDGiven = false;
  bool Encrypted = false;
  std::string Password;
  bool EncryptedGiven = false;
  bool NoAutoInc = false;
  int32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool CommitFlush = false;
  uint16_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  uint16_t UserMajorVersion = 1;
  bool UserMajorVersionGiven = false;
  uint16_t UserMinorVersion = 0;
  bool UserMinorVersionGiven = false;
  int32_t LastAutoInc = -1;
  bool NoBackup = false;
  bool IfNotExists = false;
  bool IfExists = false;
  std::vector<std::string> StopWords;
  bool StopWordsGiven = false;
  std::array<uint8_t, 32> SpaceChars{};    // bit c of byte c / 8: character c
  std::array<uint8_t, 32> IncludeChars{};

  // Outputs of preparing, copied to the statement for its Master.
  bool ResultIsLive = false;
  bool ResultIsUpdatable = false;
  bool SelectsAllColumns = false;

  // What the executor keeps between preparing and executing.
  TQueryExecutionPtr Execution;

  // Parses one statement at the parser's current token (see the file
  // comment). Nothing happens when the query is already executed. Raises
  // the statement's syntax error (TESSEL_SQLPARSE) on bad syntax.
  void ParseQuery(bool nested, bool unionMember, TDataQuery* priorUnionQuery);

  // Whether character c is in the set.
  static bool CharSetHas(const std::array<uint8_t, 32>& set, unsigned char c) {
    return (set[c / 8] >> (c % 8)) & 1;
  }
  static void CharSetAdd(std::array<uint8_t, 32>& set, unsigned char c) {
    set[c / 8] = static_cast<uint8_t>(set[c / 8] | (1u << (c % 8)));
  }

  // Appends a new source table with the next Order.
  TSourceTable& AddSourceTable();

 private:
  friend class TSqlParser;
  // Clears every parse field back to its default.
  void ResetParseFields();
};

}  // namespace tessel
