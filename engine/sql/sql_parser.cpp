// The SQL grammar: one recursive-descent parser per statement kind, driving
// the statement's expression parser for tokens and for every expression.
//
// Recursion is bounded: UNION chains, join lists and every list of columns
// or items are read in loops; only sub-selects nest, and the statement
// limits how deeply (SQL_QUERY_MAX_DEPTH) on top of the expression parser's
// own nesting limit.
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/common/names.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "engine/support/language.h"

namespace tessel {

namespace {

// A list of keywords: a constant table or a list written at the call.
class TWords {
 public:
  // The default is an empty range, which ends no alias; callers without extra stop words pass it.
  constexpr TWords() = default;
  // Deliberately implicit, so a constant array can be passed where TWords is expected. Only
  // pointers are kept: the array must outlive the object, which the constexpr tables at namespace
  // scope do.
  template <size_t N>
  constexpr TWords(const std::string_view (&words)[N]) : begin_(words), end_(words + N) {}
  constexpr const std::string_view* begin() const { return begin_; }
  constexpr const std::string_view* end() const { return end_; }

 private:
  const std::string_view* begin_ = nullptr;
  const std::string_view* end_ = nullptr;
};

// Words that end an unmarked alias after a source table.
constexpr std::string_view SELECT_ALIAS_STOPS[] = {
    "LEFT", "RIGHT", "INNER", "JOIN",      "WHERE",    "ORDER",          "GROUP", "HAVING",
    "TOP",  "RANGE", "WITH",  "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "FULL"};
// Added to the SELECT list only when the SELECT feeds an INSERT, whose own clauses follow it. In
// other SELECTs both words remain usable as aliases.
constexpr std::string_view INSERT_SOURCE_ALIAS_STOPS[] = {"NOAUTOINC", "COMMIT"};
constexpr std::string_view UPDATE_ALIAS_STOPS[] = {
    "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE", "FULL"};
constexpr std::string_view DELETE_ALIAS_STOPS[] = {"LEFT",  "RIGHT",  "INNER",          "JOIN",
                                                   "WHERE", "COMMIT", "NOJOINOPTIMIZE", "FULL"};
// ON is mandatory after a joined table, so it is the one word that can follow there without being
// an alias.
constexpr std::string_view JOIN_ALIAS_STOPS[] = {"ON"};
constexpr std::string_view UPDATE_TABLE_ALIAS_STOPS[] = {"SET"};
// Words that begin a primary-key clause.
constexpr std::string_view PRIMARY_KEY_STARTS[] = {"CONSTRAINT", "PRIMARY", "UNIQUE",     "ASC",
                                                   "ASCENDING",  "DESC",    "DESCENDING", "NOCASE"};
// Words that end the column list of CREATE TABLE.
constexpr std::string_view CREATE_COLUMNS_END[] = {
    "CONSTRAINT", "PRIMARY", "UNIQUE",      "ASC",  "ASCENDING", "DESC",      "DESCENDING",
    "NOCASE",     "TEXT",    "DESCRIPTION", "BLOB", "LANGUAGE",  "ENCRYPTED", "USER"};
// Words after the first name of REDEFINE that are not a new name: the column
// attributes and the table options that may follow the last item.
constexpr std::string_view REDEFINE_NOT_NEW_NAME[] = {
    "AT",       "DESCRIPTION", "NOT",  "DEFAULT",  "MIN",       "MINIMUM", "MAX",  "MAXIMUM",
    "CHARCASE", "TEXT",        "BLOB", "LANGUAGE", "ENCRYPTED", "USER",    "LAST", "NOBACKUP"};

// Tests a range of operators, so it relies on the aggregates standing together in the enumeration
// between eoSUM and eoAVG. An aggregate added inside that range also needs a case in
// CalculationOf, or its column ends up with rcNone.
bool IsAggregateNode(const TExpToken& node) {
  return node.NodeClass == enFUNC && node.Operator >= eoSUM && node.Operator <= eoAVG;
}

TResultCalculation CalculationOf(TExpOperator op) {
  switch (op) {
    case eoSUM: return rcSum;
    case eoRUNSUM: return rcRunSum;
    case eoCOUNT: return rcCount;
    case eoMIN: return rcMin;
    case eoMAX: return rcMax;
    case eoAVG: return rcAvg;
    default: return rcNone;
  }
}

// Sets the parser's Context phrase for a clause and gives the previous one
// back when the clause is done (also when it fails).
class TContextScope {
 public:
  // The old phrase is copied, not referenced, so scopes can nest: a sub-select inside a WHERE
  // clause sets its own phrases on the same parser, and each destructor puts back what it found.
  TContextScope(TExpressionParser& parser, std::string_view context)
      : parser_(parser), saved_(parser.Context) {
    parser_.Context = context;
  }
  ~TContextScope() { parser_.Context = std::move(saved_); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TExpressionParser& parser_;
  std::string saved_;
};

}  // namespace

// A table as written: [MEMORY] name ["\" name].
struct TTableReference {
  bool InMemory = false;
  std::string Name;  // the first name, or "first\second"
};

// Parses one query into its TDataQuery. Sub-selects and UNION members get a TSqlParser of their
// own, but all of them share the statement's expression parser and so its token position: each one
// starts at the current token and leaves the first token it did not use. An object serves one
// query, because the correlation names gathered in it belong to that query.
class TSqlParser {
 public:
  explicit TSqlParser(TDataQuery& query)
      : q_(query), s_(*query.Statement), p_(*query.Statement->Parser) {}

  void ParseQuery(bool nested, bool unionMember, TDataQuery* priorUnionQuery);

 private:
  // ---- Tokens and failures.
  [[noreturn]] void Fail(std::string_view message) const { p_.RaiseParseError(message); }
  // The message completed with the current token and a closing quote.
  [[noreturn]] void Found(std::string_view message) const {
    // The message has to end with an open quote. With the text "FROM keyword expected, instead
    // found '" and the token WHERE, the user reads: FROM keyword expected, instead found 'WHERE'.
    std::string text(message);
    text.append(p_.TokenAsString()).append("'");
    p_.RaiseParseError(text);
  }
  bool Is(std::string_view word) const { return p_.CheckTokenSymbol(word); }
  template <typename TList>
  bool IsAny(const TList& words) const {
    for (std::string_view w : words) {
      if (p_.CheckTokenSymbol(w)) return true;
    }
    return false;
  }
  // A braced list cannot be deduced by the template above, hence this overload. The explicit
  // template argument sends the call there; without it the function would call itself.
  bool IsAny(std::initializer_list<std::string_view> words) const {
    return IsAny<std::initializer_list<std::string_view>>(words);
  }
  bool IsChar(char c) const { return p_.CheckToken(static_cast<uint8_t>(c)); }
  bool IsName() const { return p_.TokenIsSymbolOrString(); }
  void Next() { p_.NextToken(); }
  // Consumes the identifier `word` when it is current.
  bool Accept(std::string_view word) {
    if (!Is(word)) return false;
    Next();
    return true;
  }
  void Expect(std::string_view word, std::string_view message) {
    if (!Is(word)) Found(message);
    Next();
  }
  void ExpectChar(char c, std::string_view message) {
    if (!IsChar(c)) Found(message);
    Next();
  }
  // The current token as an integer between 0 and `max`, consumed; else
  // `message` with the token.
  int64_t ExpectInteger(int64_t max, std::string_view message);
  // End of a statement: ";" consumed, the end of the text accepted.
  void ParseTerm();

  // ---- Expressions of clauses.
  TExpTokenPtr ParseClause(int level, TParseModifiers modifiers, const char* context,
                           const char* emptyMessage, std::string* text = nullptr);
  // A column named by a level-8 primary; a non-empty quoted string becomes
  // a column of that name.
  TExpTokenPtr ParseColumnName(const char* context, const char* emptyMessage);

  // ---- Names and tables.
  TTableReference ReadTableReference(std::string_view missingFirst, std::string_view missingLater,
                                     bool nameOptionalAfterMemory = false);
  void CheckTableName(std::string_view name) const;
  TSourceTable& AddSourceTable(const TTableReference& table);
  // [AS alias | alias]; an unmarked alias is a name that is none of `stops`.
  void ParseTableAlias(TSourceTable& table, TWords stops, TWords moreStops = {});
  void CheckDuplicateAlias(const TSourceTable& table);

  // ---- SELECT and the source lists.
  void ParseSelectQuery();
  void ParseSelectBody();
  void ParseResultColumn();
  void ParseInto();
  void ParseSourceList(TWords stops, TWords moreStops, bool firstIsUpdated);
  void ParseSource(TWords stops, TWords moreStops, bool isUpdated);
  void ParseJoins(int32_t& openParentheses);
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseByItem(const char* message, std::string& table, std::string& column, uint16_t& number);
  void ParseSelectExtensions();
  void ParseLanguage();
  void ParseEncrypted();
  void ParseUnion();
  bool IsInsertSource() const;

  // ---- INSERT, UPDATE, DELETE.
  void ParseInsertQuery();
  void ParseUpdateQuery();
  void ParseDeleteQuery();
  void ParseCommitInterval();
  void ParseAssignment();

  // ---- Data definition and transactions.
  void ParseCreateTableQuery();
  void ParseCreateIndexQuery();
  void ParseAlterTableQuery();
  void ParseDropTableQuery();
  void ParseDropIndexQuery();
  void ParseTransactionQuery();
  void ParseIfNotExists();
  void ParseIfExists();
  void ParseTargetTable(std::string_view missing);
  TCreateField& ParseColumnDefinition(bool typeRequired);
  // A data type for the column node, checked; false when `optional` and
  // none is written.
  bool ParseColumnType(TExpToken& column, bool optional);
  void ParseColumnAttributes(TCreateField& field, bool withPosition);
  std::string ParseValidityCheck(const char* message);
  TCreateIndex& ParsePrimaryKey();
  void ParseIndexAttributes(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index, const char* leftMessage, const char* rightMessage);
  void ParseCompression(TCreateIndex& index);
  void ParseCreateTableExtensions();
  std::string ParseTextExpression(const char* context, const char* emptyMessage);
  void ParseLastAutoInc();

  TDataQuery& q_;
  TQueryStatement& s_;
  TExpressionParser& p_;
  // Filled by CheckDuplicateAlias. Each query has its own set, so a sub-select or UNION member may
  // reuse a name of the query around it.
  std::unordered_set<std::string> aliases_;  // correlation names so far, upper case
};

// ---- Tokens -------------------------------------------------------------------------

int64_t TSqlParser::ExpectInteger(int64_t max, std::string_view message) {
  if (!p_.CheckToken(tkInteger)) Found(message);
  const std::string digits = p_.TokenAsString();
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the sum from overflowing however long the number is: with a
    // limit of 65535, 70000 fails at its fifth digit. The largest limits passed are those of
    // 32-bit integers, far below a tenth of the 64-bit range. The token is not yet consumed, so
    // the message shows it whole.
    if (value > max) Found(message);
  }
  Next();
  return value;
}

// Whatever follows the semicolon stays unread, so the caller can go on with the next statement of
// a script. At the end of the text nothing is consumed.
void TSqlParser::ParseTerm() {
  if (IsChar(';')) {
    Next();
    return;
  }
  if (p_.CheckToken(tkEnd)) return;
  Found("End of " + InternalStatementTypeToString(q_.StatementType) +
        " statement expected, instead found '");
}

// ---- Expressions of clauses --------------------------------------------------------

TExpTokenPtr TSqlParser::ParseClause(int level, TParseModifiers modifiers, const char* context,
                                     const char* emptyMessage, std::string* text) {
  // A token that cannot begin an expression and closes a clause.
  if (p_.CheckToken(tkEnd) || IsChar(';') || IsChar(',') || IsChar(')')) Fail(emptyMessage);
  // From here on, errors raised inside the expression name this clause; the phrase is put back
  // when the function returns or throws.
  TContextScope scope(p_, context);
  // The mark has to be set before the first token of the expression is read, since
  // ExpressionAsString below returns the text as written from there on.
  p_.MarkExpressionLiteral();
  TExpTokenPtr node;
  // The level chooses where the expression grammar is entered: 1 accepts a whole condition, 8 a
  // single primary such as a column name. Any level not listed is treated as 1.
  switch (level) {
    case 5: node = p_.ParseExpression5(modifiers); break;
    case 7: node = p_.ParseExpression7(modifiers); break;
    case 8: node = p_.ParseExpression8(modifiers); break;
    default: node = p_.ParseExpression1(modifiers); break;
  }
  if (text != nullptr) *text = p_.ExpressionAsString();
  return node;
}

// Lets a column name be written in quotes. The string constant's type is saved and FromLiteral
// set, so the node still shows what it was before it became a column. The result is not bound to
// be a column: a number, for instance, comes back as a constant, so a caller that depends on a
// field must test NodeClass, as ParseDropIndexQuery does.
TExpTokenPtr TSqlParser::ParseColumnName(const char* context, const char* emptyMessage) {
  TExpTokenPtr node = ParseClause(8, pmNone, context, emptyMessage);
  if (node->NodeClass == enCONST && node->DataType == dtString && !node->IsParameter &&
      !node->Text.empty()) {
    node->SavedDataType = node->DataType;
    node->SavedSubType = node->SubType;
    node->SavedDataSize = node->DataSize;
    node->SavedScale = node->Scale;
    node->NodeClass = enFIELD;
    // Names are cut to SQL_NAME_MAX here and wherever else this parser stores one, so a longer
    // name and its cut form are the same name.
    node->FieldName = node->Text.substr(0, SQL_NAME_MAX);
    node->TableName.clear();
    node->FromLiteral = true;
  }
  return node;
}

// ---- Names and tables -----------------------------------------------------------------

void TSqlParser::CheckTableName(std::string_view name) const {
  // A part naming a directory step could lead outside the database.
  if (!IsPlainTableName(std::string(name))) {
    Fail("Invalid table name '" + std::string(name) + "' specified");
  }
}

// Reads a table name with its optional MEMORY mark and optional first part. Both parts are checked
// one by one before they are joined by a backslash, since the joined form could no longer tell its
// separator from one written inside a name.
TTableReference TSqlParser::ReadTableReference(std::string_view missingFirst,
                                               std::string_view missingLater,
                                               bool nameOptionalAfterMemory) {
  TTableReference table;
  if (Is("MEMORY")) {
    table.InMemory = true;
    Next();
    // Serves INTO MEMORY without a name, as in SELECT a INTO MEMORY FROM t: FROM would otherwise
    // be taken for the name. The reference then comes back with InMemory set and an empty Name.
    if (nameOptionalAfterMemory && (!IsName() || Is("FROM"))) return table;
    if (!IsName()) Found(missingLater);
  } else if (!IsName()) {
    Found(missingFirst);
  }
  table.Name = p_.TokenAsString();
  CheckTableName(table.Name);
  Next();
  if (IsChar('\\')) {
    Next();
    if (!IsName()) Found(missingLater);
    const std::string second = p_.TokenAsString();
    CheckTableName(second);
    Next();
    table.Name += "\\" + second;
  }
  // The cut applies to the joined text, so two parts together may be no longer than a single name.
  table.Name = table.Name.substr(0, SQL_NAME_MAX);
  return table;
}

TSourceTable& TSqlParser::AddSourceTable(const TTableReference& reference) {
  TSourceTable& table = q_.AddSourceTable();
  table.InMemory = reference.InMemory;
  table.SetTableName(reference.Name);
  return table;
}

// After AS any name is taken, even one of the stop words. Without AS a stop word means there is no
// alias, and it stays current for the clause it begins.
void TSqlParser::ParseTableAlias(TSourceTable& table, TWords stops, TWords moreStops) {
  if (Is("AS")) {
    Next();
    if (!IsName()) Found("Symbol or string expected after AS keyword, instead found '");
  } else if (!IsName() || IsAny(stops) || IsAny(moreStops)) {
    return;
  }
  table.SetAliasName(p_.TokenAsString());
  Next();
}

// Call it after ParseTableAlias, since it compares the name the table ends up with. A name whose
// letters differ only in ASCII case counts as taken.
void TSqlParser::CheckDuplicateAlias(const TSourceTable& table) {
  // Names compare ignoring ASCII case; a set keeps long FROM lists linear.
  std::string key = table.AliasName;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!aliases_.insert(std::move(key)).second) {
    Fail("Duplicate table correlation name '" + table.AliasName + "' found in source tables");
  }
}

// ---- Deciding the statement kind ------------------------------------------------------

void TSqlParser::ParseQuery(bool nested, bool unionMember, TDataQuery* priorUnionQuery) {
  q_.ResetParseFields();
  q_.Nested = nested;
  q_.UnionMember = unionMember;
  q_.PriorUnionQuery = priorUnionQuery;
  if (IsChar('(')) {
    Next();
    if (!Is("SELECT")) Found("SELECT keyword expected, instead found '");
    q_.Parenthesized = true;
    q_.StatementType = skSelect;
  } else if (Is("SELECT")) {
    q_.StatementType = skSelect;
  } else if (unionMember) {
    // Every kind but SELECT is ruled out here for a member of a UNION.
    Found("SELECT keyword expected, instead found '");
  } else if (Is("INSERT")) {
    q_.StatementType = skInsert;
  } else if (Is("UPDATE")) {
    q_.StatementType = skUpdate;
  } else if (Is("DELETE")) {
    q_.StatementType = skDelete;
  } else if (Is("CREATE")) {
    Next();
    if (Is("TABLE")) {
      q_.StatementType = skCreateTable;
    } else if (Is("INDEX") ||
               IsAny({"UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
      // The attributes may precede INDEX, as in CREATE UNIQUE INDEX, so any of them already
      // decides the kind. Nothing is consumed, and ParseCreateIndexQuery reads them itself.
      q_.StatementType = skCreateIndex;
    } else {
      Found(
          "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword "
          "expected, instead found '");
    }
  } else if (Is("ALTER")) {
    Next();
    if (!Is("TABLE")) Found("TABLE keyword expected, instead found '");
    q_.StatementType = skAlterTable;
  } else if (Is("DROP")) {
    Next();
    if (Is("TABLE")) {
      q_.StatementType = skDropTable;
    } else if (Is("INDEX")) {
      q_.StatementType = skDropIndex;
    } else {
      Found("TABLE or INDEX keyword expected, instead found '");
    }
  } else if (Is("START")) {
    Next();
    if (!Is("TRANSACTION")) Found("TRANSACTION keyword expected, instead found '");
    q_.StatementType = skStartTransaction;
  } else if (Is("ROLLBACK")) {
    q_.StatementType = skRollback;
  } else if (Is("COMMIT")) {
    q_.StatementType = skCommit;
  } else {
    Found(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
        "found '");
  }
  // At this point the deciding keyword is still current: SELECT, INSERT, TABLE, TRANSACTION and so
  // on. Each parser below begins by consuming it, except the one for CREATE INDEX, which may stand
  // on an attribute instead. The default covers START TRANSACTION, ROLLBACK and COMMIT.
  switch (q_.StatementType) {
    case skSelect: ParseSelectQuery(); break;
    case skInsert: ParseInsertQuery(); break;
    case skUpdate: ParseUpdateQuery(); break;
    case skDelete: ParseDeleteQuery(); break;
    case skCreateTable: ParseCreateTableQuery(); break;
    case skCreateIndex: ParseCreateIndexQuery(); break;
    case skAlterTable: ParseAlterTableQuery(); break;
    case skDropTable: ParseDropTableQuery(); break;
    case skDropIndex: ParseDropIndexQuery(); break;
    default: ParseTransactionQuery(); break;
  }
}

void TDataQuery::ParseQuery(bool nested, bool unionMember, TDataQuery* priorUnionQuery) {
  // A query that has been executed keeps the fields it was parsed into; no token is consumed.
  if (Executed) return;
  TSqlParser(*this).ParseQuery(nested, unionMember, priorUnionQuery);
}

// ---- SELECT -------------------------------------------------------------------------------

bool TSqlParser::IsInsertSource() const {
  const TDataQuery* head = &q_;
  while (head->PriorUnionQuery != nullptr) head = head->PriorUnionQuery;
  if (!head->Nested) return false;
  for (const std::unique_ptr<TDataQuery>& query : s_.Queries) {
    if (query->SourceQuery == head) return true;
  }
  return false;
}

// Reads a whole SELECT with its UNION chain. ORDER BY and TOP after the last member belong to the
// first query, which stands for the combined result. A nested SELECT leaves the end of the
// statement to the one around it, which may still have clauses to read.
void TSqlParser::ParseSelectQuery() {
  ParseSelectBody();
  if (q_.UnionMember) return;  // the chain's first query goes on
  if (Is("UNION")) {
    ParseUnion();
    ParseOrderBy();
    if (Is("TOP")) {
      Next();
      q_.TopCount = static_cast<int32_t>(
          ExpectInteger(std::numeric_limits<int32_t>::max(),
                        "Integer value expected after TOP keyword, instead found '"));
    }
  }
  if (!q_.Nested) ParseTerm();
}

// The clauses are read in one fixed order. One that is out of place is not recognised, stays
// current and fails later, when the end of the statement or a closing parenthesis is expected.
void TSqlParser::ParseSelectBody() {
  Next();  // SELECT
  if (Is("ALL")) Next();
  if (Accept("DISTINCT")) q_.Distinct = true;
  ParseResultColumn();
  while (IsChar(',')) {
    Next();
    ParseResultColumn();
  }
  // True for a lone star. The test on Calculation keeps out an aggregate, since such a column also
  // takes over the field name of its argument.
  q_.SelectsAllColumns = q_.ResultFields.size() == 1 && q_.ResultFields[0]->Calculation == rcNone &&
                         q_.ResultFields[0]->FieldName == "*";
  if (Is("INTO")) ParseInto();
  Expect("FROM", "FROM keyword expected, instead found '");
  ParseSourceList(SELECT_ALIAS_STOPS, IsInsertSource() ? INSERT_SOURCE_ALIAS_STOPS : TWords{},
                  false);
  if (Is("WHERE")) ParseWhere();
  if (Is("GROUP")) ParseGroupBy();
  if (Is("HAVING")) ParseHaving();
  // Members leave ORDER BY unread, so that the chain's first query can claim the one that ends the
  // statement.
  if (!q_.UnionMember) ParseOrderBy();
  ParseSelectExtensions();
  if (q_.Parenthesized) {
    ExpectChar(')', "Right parentheses expected after SELECT statement, instead found '");
  }
}

// Sorts a result column into one of three kinds: a plain column, an aggregate over a column or
// expression, or an expression. The first two with a plain column keep table and field name; the
// others are flagged as expressions, and the query is told that it has some.
void TSqlParser::ParseResultColumn() {
  auto field = std::make_unique<TResultField>(q_);
  // The reference stays good when the list grows, because the vector moves only the pointers and
  // the column itself remains where it was allocated.
  TResultField& rf = *field;
  q_.ResultFields.push_back(std::move(field));
  // A list that runs into FROM has lost a column.
  if (Is("FROM")) Fail("Source column expression is empty");
  std::string text;
  rf.Expression =
      ParseClause(1, pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates,
                  "source column expression", "Source column expression is empty", &text);
  const TExpToken& node = *rf.Expression;
  if (node.NodeClass == enFIELD) {
    rf.IsExpression = false;
    rf.TableName = node.TableName;
    rf.SetFieldName(node.FieldName);
    rf.ExpressionText = text;
  } else if (IsAggregateNode(node)) {
    rf.Calculation = CalculationOf(node.Operator);
    if (rf.Calculation == rcAvg) q_.HasAverages = true;
    rf.ExpressionText = text;
    const TExpToken* argument = node.GetArgumentExpToken(0);
    if (argument != nullptr) {
      // SUM(MAX(a)) is refused here. Further down the same test refuses SUM(a) + 1, because an
      // aggregate is accepted only as the outermost node of a column.
      if (ContainsAggregates(argument)) Fail("Aggregate functions cannot be nested");
      if (argument->NodeClass == enFIELD) {
        rf.IsExpression = false;
        rf.TableName = argument->TableName;
        rf.FieldName = argument->FieldName;
        // The result name is left empty here, whereas a plain column goes through SetFieldName. An
        // alias, if one follows, fills it in below.
        rf.ResultName.clear();
      } else {
        rf.IsExpression = true;
        q_.HasExpressionColumns = true;
      }
    }
  } else {
    if (ContainsAggregates(&node)) Fail("Aggregate functions cannot be used within expressions");
    rf.IsExpression = true;
    rf.ExpressionText = text;
    q_.HasExpressionColumns = true;
  }
  // The alias.
  if (Is("AS")) {
    Next();
    // AS is optional. Without it, INTO and FROM are not taken as an alias, since they begin the
    // next clause.
    if (!IsName()) Found("Symbol or string expected after AS keyword, instead found '");
  } else if (!IsName() || Is("INTO") || Is("FROM")) {
    return;
  }
  std::string alias = p_.TokenAsString();
  Next();
  if (IsChar('.')) {
    Next();
    if (!IsName()) {
      Found("Symbol or string expected after table correlation name, instead found '");
    }
    // Of an alias written with a correlation name, only the last part is kept: a AS t.total is
    // named total.
    alias = p_.TokenAsString();
    Next();
  }
  rf.ResultName = alias.substr(0, SQL_NAME_MAX);
  // Marks the name as written by the user rather than made up.
  rf.AutoName = false;
}

void TSqlParser::ParseInto() {
  // Sub-selects, UNION members and the source of an INSERT are queries other than the master, so
  // INTO is refused in them.
  if (&q_ != s_.Master) Fail("The INTO clause can only be used with the master query");
  Next();
  const TTableReference target =
      ReadTableReference("Result table name expected in INTO clause, instead found '",
                         "Result table name expected in INTO clause, instead found '", true);
  q_.InMemoryTarget = target.InMemory;
  q_.TargetTableName = target.Name;
  // A result stored in a table of its own is not a live view of the source, so a request for one
  // is withdrawn.
  q_.LiveRequested = false;
}

// Tables separated by commas count as joined, although no join expression is recorded for them;
// their conditions would come from WHERE. Only the first table can stand for the one being
// updated.
void TSqlParser::ParseSourceList(TWords stops, TWords moreStops, bool firstIsUpdated) {
  ParseSource(stops, moreStops, firstIsUpdated);
  while (IsChar(',')) {
    q_.HasJoins = true;
    Next();
    ParseSource(stops, moreStops, false);
  }
}

// Reads one table with the joins hanging on it. Opening parentheses are counted first and handed
// to ParseJoins, which matches them as the joins close.
void TSqlParser::ParseSource(TWords stops, TWords moreStops, bool isUpdated) {
  int32_t open = 0;
  while (IsChar('(')) {
    ++open;
    Next();
  }
  const TTableReference reference =
      ReadTableReference("Table name expected after FROM keyword, instead found '",
                         "Table name expected after FROM keyword, instead found '");
  if (isUpdated) {
    // The updated table again, with nothing new but its joins.
    const TSourceTable& updated = *q_.SourceTables.front();
    bool same = reference.InMemory == updated.InMemory &&
                SameNameIgnoringCase(ExtractFileBaseName(reference.Name), updated.TableName);
    std::string alias;
    if (Is("AS")) {
      Next();
      if (!IsName()) Found("Symbol or string expected after AS keyword, instead found '");
      alias = p_.TokenAsString();
      Next();
    } else if (IsName() && !IsAny(stops) && !IsAny(moreStops)) {
      alias = p_.TokenAsString();
      Next();
    }
    if (!alias.empty() && !SameNameIgnoringCase(alias, updated.AliasName)) same = false;
    if (!same) {
      Fail(
          "The first source table specified in FROM clause must match the table being "
          "updated in the UPDATE statement");
    }
  } else {
    TSourceTable& table = AddSourceTable(reference);
    ParseTableAlias(table, stops, moreStops);
    CheckDuplicateAlias(table);
  }
  ParseJoins(open);
}

// Reads the joins in a loop, one joined table and one ON condition each, and appends them in the
// order written. JOIN alone means an inner join, and OUTER is optional after LEFT and RIGHT.
void TSqlParser::ParseJoins(int32_t& open) {
  auto isJoin = [this] { return IsAny({"JOIN", "INNER", "LEFT", "RIGHT"}); };
  if (!isJoin() && !Is("FULL")) return;
  while (isJoin()) {
    TJoinType type = jtInner;
    if (Is("INNER")) {
      Next();
      if (!Is("JOIN")) Found("JOIN keyword expected after INNER keyword, instead found '");
    } else if (Is("LEFT") || Is("RIGHT")) {
      const bool left = Is("LEFT");
      type = left ? jtLeftOuter : jtRightOuter;
      Next();
      if (Is("OUTER")) Next();
      if (!Is("JOIN")) {
        Found(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                   : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
      }
    }
    Next();  // JOIN
    TSourceTable& table = AddSourceTable(
        ReadTableReference("Table name expected after JOIN keyword, instead found '",
                           "Table name expected after JOIN keyword, instead found '"));
    ParseTableAlias(table, JOIN_ALIAS_STOPS);
    CheckDuplicateAlias(table);
    Expect("ON", "ON keyword expected in JOIN clause, instead found '");
    auto join = std::make_unique<TJoinExpression>(q_);
    // A raw pointer into the query's own list of source tables, so a join must not outlive its
    // table.
    join->SourceTable = &table;
    join->JoinType = type;
    // The closing parenthesis of a nested join ends the condition and is left for the loop below.
    join->Condition = ParseClause(1, pmAllowExtPredicates | pmAllowParameters, "JOIN clause",
                                  "JOIN clause is empty");
    q_.JoinExpressions.push_back(std::move(join));
    q_.HasJoins = true;
    // In ((a JOIN b ON x) JOIN c ON y) the count starts at 2, drops to 1 after x and to 0 after y.
    // Once it is 0, a further parenthesis is left alone, because it belongs to something outside,
    // such as the sub-select this list is part of.
    while (open > 0 && IsChar(')')) {
      --open;
      Next();
    }
  }
  if (Is("FULL")) Fail("Full outer joins are currently not supported in SQL SELECT statements");
  if (open > 0) Fail("Mismatched join parentheses");
}

void TSqlParser::ParseWhere() {
  Next();
  // Of the clauses parsed here, WHERE is the only one that admits sub-selects. Aggregates are not
  // admitted; conditions on them go into HAVING.
  q_.WhereExpression = ParseClause(1, pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects,
                                   "WHERE clause", "WHERE clause is empty");
  q_.HasWhere = true;
}

// An item is either a column number or a name. A number sets only the number and leaves the names
// empty, which is how the two forms are told apart afterwards.
void TSqlParser::ParseByItem(const char* message, std::string& table, std::string& column,
                             uint16_t& number) {
  if (p_.CheckToken(tkInteger)) {
    number = static_cast<uint16_t>(ExpectInteger(std::numeric_limits<uint16_t>::max(), message));
    return;
  }
  if (!IsName()) Found(message);
  column = p_.TokenAsString().substr(0, SQL_NAME_MAX);
  Next();
  if (IsChar('.')) {
    Next();
    if (!IsName()) Found(message);
    // What was read first turns out to be the table: for t.c, column holds t until the dot, then t
    // moves to table and c becomes the column.
    table = column;
    column = p_.TokenAsString().substr(0, SQL_NAME_MAX);
    Next();
  }
}

void TSqlParser::ParseGroupBy() {
  Next();
  Expect("BY", "BY keyword expected after GROUP keyword, instead found '");
  do {
    auto item = std::make_unique<TGroupByField>(q_);
    ParseByItem("Column name or column number expected in GROUP BY clause, instead found '",
                item->TableName, item->FieldName, item->FieldNumber);
    // The loop condition below also consumes the comma, so the next round starts on the item after
    // it. The same form is used for the other lists read with do and while.
    q_.GroupByFields.push_back(std::move(item));
  } while (IsChar(',') && (Next(), true));
  q_.HasGroupBy = true;
}

void TSqlParser::ParseHaving() {
  Next();
  // HAVING works on groups, so aggregates are allowed, while parameters and sub-selects are not
  // requested.
  q_.HavingExpression =
      ParseClause(1, pmAllowAggregates, "HAVING clause", "HAVING clause is empty");
  q_.HasHaving = true;
}

// Does nothing when no ORDER is current, so callers need not test for it. The direction belongs to
// the single item, but NOCASE comes after the whole list and applies to all of it.
void TSqlParser::ParseOrderBy() {
  if (!Is("ORDER")) return;
  Next();
  Expect("BY", "BY keyword expected after ORDER keyword, instead found '");
  do {
    auto item = std::make_unique<TOrderByField>(q_);
    ParseByItem("Column name or column number expected in ORDER BY clause, instead found '",
                item->TableName, item->FieldName, item->FieldNumber);
    if (Is("ASC") || Is("ASCENDING")) {
      Next();
    } else if (Is("DESC") || Is("DESCENDING")) {
      item->Descending = true;
      Next();
    }
    q_.OrderByFields.push_back(std::move(item));
  } while (IsChar(',') && (Next(), true));
  if (Accept("NOCASE")) q_.OrderByNoCase = true;
  q_.HasOrderBy = true;
}

// LanguageID has to be set before SORT is looked at, because the valid sort names depend on the
// language. The Given flags stop OpenSourceTables from replacing these values with those of the
// first source table.
void TSqlParser::ParseLanguage() {
  Next();  // LANGUAGE
  const std::string language = p_.TokenAsString();
  if (!IsValidLanguageConstant(language)) {
    Fail("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
  }
  q_.LanguageID = ConvertLanguageConstantToID(language);
  q_.LanguageIDGiven = true;
  Next();
  if (Is("SORT")) {
    Next();
    const std::string sort = p_.TokenAsString();
    if (!IsValidSortConstant(q_.LanguageID, sort)) {
      Fail("Invalid sort constant '" + sort + "' specified after SORT keyword");
    }
    q_.SortID = ConvertSortConstantToID(q_.LanguageID, sort);
    q_.SortIDGiven = true;
    Next();
  }
}

void TSqlParser::ParseEncrypted() {
  Next();  // ENCRYPTED
  Expect("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
  q_.Password = p_.TokenAsString().substr(0, SQL_NAME_MAX);
  q_.Encrypted = !q_.Password.empty();
  q_.EncryptedGiven = true;
  Next();
}

// Each option may be left out, but those present must follow this order: TOP, WITH LOCKS,
// LANGUAGE, ENCRYPTED, NOJOINOPTIMIZE.
void TSqlParser::ParseSelectExtensions() {
  if (Is("TOP")) {
    Next();
    q_.TopCount = static_cast<int32_t>(
        ExpectInteger(std::numeric_limits<int32_t>::max(),
                      "Integer value expected after TOP keyword, instead found '"));
  }
  if (Is("WITH")) {
    Next();
    Expect("LOCKS", "LOCKS keyword expected after WITH keyword, instead found '");
    q_.WithLocks = true;
  }
  if (Is("LANGUAGE")) ParseLanguage();
  if (Is("ENCRYPTED")) ParseEncrypted();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = true;
}

void TSqlParser::ParseUnion() {
  // The chain is read here, member after member, so that its length costs
  // no stack.
  TDataQuery* last = &q_;
  while (Is("UNION")) {
    // Members do not read ORDER BY, so this can only catch one written before the first UNION. The
    // one after the last member is read once the chain is complete.
    if (last->HasOrderBy) Fail("You cannot use an ORDER BY clause within a UNIONed query");
    last->HasUnion = true;
    last->LiveRequested = true;
    Next();
    // ALL is kept on the left-hand query, so each flag describes the link to the query after it.
    // In a UNION ALL b UNION c, a has it set and b has not.
    last->UnionAll = Is("ALL");
    if (last->UnionAll) Next();
    TDataQuery& member = s_.AddDataQuery(std::make_unique<TDataQuery>(s_));
    last->NextUnionQuery = &member;
    // This does not recurse further: a member returns after its body, and the UNION that follows
    // it is picked up by this loop.
    member.ParseQuery(false, true, last);
    member.LiveRequested = true;
    last = &member;
  }
}

// ---- INSERT, UPDATE, DELETE ---------------------------------------------------------------

void TSqlParser::ParseCommitInterval() {
  if (!Is("COMMIT")) return;
  Next();
  if (Is("INTERVAL")) {
    Next();
    q_.CommitInterval = static_cast<int32_t>(
        ExpectInteger(std::numeric_limits<int32_t>::max(),
                      "Integer value expected after INTERVAL keyword, instead found '"));
    q_.CommitIntervalGiven = true;
    if (Accept("FLUSH")) q_.CommitFlush = true;
  } else if (Accept("FLUSH"))
    q_.CommitFlush = true;
  else {
    Found("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

// Reads the target, an optional column list, and then either VALUES or a source SELECT.
// UpdateFields is never left empty: without a column list it holds one star entry that stands for
// all columns. The number of values is not compared with the number of columns here.
void TSqlParser::ParseInsertQuery() {
  q_.LiveRequested = true;
  Next();  // INSERT
  Expect("INTO", "INTO keyword expected, instead found '");
  TSourceTable& table =
      AddSourceTable(ReadTableReference("Table name expected after INTO clause, instead found '",
                                        "Table name expected after INTO keyword, instead found '"));
  // An alias is taken without AS. VALUES and SELECT are excepted because they begin the next part.
  if (IsName() && !Is("VALUES") && !Is("SELECT")) {
    table.SetAliasName(p_.TokenAsString());
    Next();
  }
  // "(" directly before SELECT opens the source SELECT, not a column list:
  // all columns are targeted and the matching ")" is required after it.
  bool selectInParentheses = false;
  bool allColumns = true;
  if (IsChar('(')) {
    Next();
    if (Is("SELECT")) {
      selectInParentheses = true;
    } else {
      allColumns = false;
      do {
        auto field = std::make_unique<TUpdateField>(q_);
        field->Column = ParseColumnName("table column", "Table column name is empty");
        field->FieldName = field->Column->FieldName;
        field->TableName = field->Column->TableName;
        q_.UpdateFields.push_back(std::move(field));
      } while (IsChar(',') && (Next(), true));
      ExpectChar(')', "Right parentheses expected after list of table columns, instead found '");
    }
  }
  if (allColumns) {
    auto field = std::make_unique<TUpdateField>(q_);
    field->Column = GetNewExpTokenInstance();
    field->Column->NodeClass = enFIELD;
    field->Column->Text = "*";
    field->Column->FieldName = "*";
    field->FieldName = "*";
    q_.UpdateFields.push_back(std::move(field));
  }
  // An open parenthesis before SELECT rules out VALUES, so the two forms cannot be mixed.
  if (!selectInParentheses && Is("VALUES")) {
    Next();
    ExpectChar('(', "Left parentheses expected after VALUES keyword, instead found '");
    do {
      auto value = std::make_unique<TUpdateValue>(q_);
      value->Value =
          ParseClause(1, pmAllowParameters, "value expression", "Value expression is empty");
      q_.UpdateValues.push_back(std::move(value));
    } while (IsChar(',') && (Next(), true));
    ExpectChar(')', "Right parentheses expected after list of values, instead found '");
  } else if (Is("SELECT")) {
    q_.InsertFromSelect = true;
    TDataQuery& source = s_.AddDataQuery(std::make_unique<TDataQuery>(s_));
    // The link must exist before the source is parsed, because IsInsertSource looks for it while
    // reading the source list.
    q_.SourceQuery = &source;
    // Parsed as nested, the SELECT does not demand the end of the statement, which leaves
    // NOAUTOINC and COMMIT to be read below.
    source.ParseQuery(true, false, nullptr);
    source.LiveRequested = true;
    if (selectInParentheses) {
      ExpectChar(')', "Right parentheses expected after SELECT statement, instead found '");
    }
  } else {
    Found("VALUES or SELECT  keyword expected, instead found '");
  }
  if (Accept("NOAUTOINC")) q_.NoAutoInc = true;
  ParseCommitInterval();
  ParseTerm();
}

// Adds one entry to each of the two lists, so UpdateFields and UpdateValues stay parallel: the
// value at index i goes to the column at index i.
void TSqlParser::ParseAssignment() {
  auto field = std::make_unique<TUpdateField>(q_);
  field->Column = ParseColumnName("table column", "Table column name is empty");
  field->FieldName = field->Column->FieldName;
  field->TableName = field->Column->TableName;
  q_.UpdateFields.push_back(std::move(field));
  ExpectChar('=', "Assignment (=) operator expected after column name, instead found '");
  auto value = std::make_unique<TUpdateValue>(q_);
  value->Value = ParseClause(1, pmAllowParameters, "value expression", "Value expression is empty");
  q_.UpdateValues.push_back(std::move(value));
}

void TSqlParser::ParseUpdateQuery() {
  q_.LiveRequested = true;
  Next();  // UPDATE
  int32_t open = 0;
  // The table may be wrapped in parentheses, as in UPDATE (t) SET. All of them must be closed
  // before SET, as no join can stand here; joins come in the FROM clause.
  while (IsChar('(')) {
    ++open;
    Next();
  }
  // The updated table must be added first, since ParseSource compares the first table of the FROM
  // clause with the front of the list.
  TSourceTable& table = AddSourceTable(ReadTableReference("Table name expected, instead found '",
                                                          "Table name expected, instead found '"));
  ParseTableAlias(table, UPDATE_TABLE_ALIAS_STOPS);
  CheckDuplicateAlias(table);
  while (open > 0 && IsChar(')')) {
    --open;
    Next();
  }
  if (open > 0) Fail("Mismatched join parentheses");
  Expect("SET", "SET keyword expected, instead found '");
  ParseAssignment();
  while (IsChar(',')) {
    Next();
    ParseAssignment();
  }
  if (Is("FROM")) {
    Next();
    // Passing true makes the first table of this list a repetition of the updated one, not a new
    // source.
    ParseSourceList(UPDATE_ALIAS_STOPS, {}, true);
  }
  if (Is("WHERE")) ParseWhere();
  if (Accept("NOAUTOINC")) q_.NoAutoInc = true;
  ParseCommitInterval();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = true;
  ParseTerm();
}

void TSqlParser::ParseDeleteQuery() {
  q_.LiveRequested = true;
  Next();  // DELETE
  Expect("FROM", "FROM keyword expected, instead found '");
  // DELETE names its table in the FROM list itself, so every table here is a new source.
  ParseSourceList(DELETE_ALIAS_STOPS, {}, false);
  if (Is("WHERE")) ParseWhere();
  ParseCommitInterval();
  if (Accept("NOJOINOPTIMIZE")) q_.NoJoinOptimize = true;
  ParseTerm();
}

// ---- Data definition ------------------------------------------------------------------------

void TSqlParser::ParseIfNotExists() {
  if (!Is("IF")) return;
  Next();
  Expect("NOT", "NOT keyword expected after IF keyword, instead found '");
  Expect("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
  q_.IfNotExists = true;
}

void TSqlParser::ParseIfExists() {
  if (!Is("IF")) return;
  Next();
  Expect("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
  q_.IfExists = true;
}

void TSqlParser::ParseTargetTable(std::string_view missing) {
  const TTableReference target = ReadTableReference(missing, missing);
  q_.TargetTableName = target.Name;
  q_.InMemoryTarget = target.InMemory;
}

// Keeps a default or limit as text with its sign in front: the tokens - and 5 give "-5". Only a
// literal or one of the named constants is accepted, not an expression, and the text is cut to
// SQL_NAME_MAX.
std::string TSqlParser::ParseValidityCheck(const char* message) {
  std::string sign;
  if (IsChar('-') || IsChar('+')) {
    sign = p_.TokenAsString();
    Next();
  }
  if (!(IsAny({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "TRUE", "FALSE"}) ||
        p_.CheckToken(tkSingleQuoted) || p_.CheckToken(tkInteger) || p_.CheckToken(tkFloat))) {
    Found(message);
  }
  std::string text = sign + p_.TokenAsString();
  Next();
  return text.substr(0, SQL_NAME_MAX);
}

// Reads the attributes in one fixed order: position, description, NOT NULL, default, minimum,
// maximum, character case. The position is accepted only for ALTER TABLE. Each value has a Given
// flag, so a column that does not mention an attribute can be told from one that sets it to its
// initial value.
void TSqlParser::ParseColumnAttributes(TCreateField& field, bool withPosition) {
  if (IsChar(',')) return;
  if (withPosition && Is("AT")) {
    Next();
    field.Position = static_cast<int32_t>(
        ExpectInteger(std::numeric_limits<int32_t>::max(),
                      "Integer value expected after AT keyword, instead found '"));
  }
  if (Is("DESCRIPTION")) {
    Next();
    field.Description = p_.TokenAsString().substr(0, SQL_NAME_MAX);
    field.DescriptionGiven = true;
    Next();
  }
  if (Is("NOT")) {
    Next();
    Expect("NULL", "NULL keyword expected after NOT keyword, instead found '");
    field.Required = true;
    field.RequiredGiven = true;
  }
  if (Is("DEFAULT")) {
    Next();
    field.DefaultValue =
        ParseValidityCheck("Default expression expected after DEFAULT keyword, instead found '");
    field.DefaultValueGiven = true;
  }
  if (Is("MIN") || Is("MINIMUM")) {
    Next();
    field.MinValue = ParseValidityCheck(
        "Minimum expression expected after MIN or MINIMUM keyword, instead found '");
    field.MinValueGiven = true;
  }
  if (Is("MAX") || Is("MAXIMUM")) {
    Next();
    field.MaxValue = ParseValidityCheck(
        "Maximum expression expected after MAX or MAXIMUM keyword, instead found '");
    field.MaxValueGiven = true;
  }
  if (Is("CHARCASE")) {
    Next();
    if (Is("UPPER")) {
      field.CharCase = ccUpper;
    } else if (Is("LOWER")) {
      field.CharCase = ccLower;
    } else if (Is("NOCHANGE")) {
      field.CharCase = ccNone;
    } else {
      Found("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
    }
    field.CharCaseGiven = true;
    Next();
  }
}

bool TSqlParser::ParseColumnType(TExpToken& column, bool optional) {
  // The type's errors are reported in the column's phrase.
  TContextScope scope(p_, "table column");
  if (!p_.ParseDataTypeExpression(column, pmNone, optional)) return false;
  VerifyDataTypeToken(TESSEL_SQLPARSE, {}, {}, column, nullptr, "table column");
  return true;
}

// The field is put in the list before it is parsed, and the reference returned stays valid as the
// list grows. HasDataType may be false only when the type is optional, as in REDEFINE.
TCreateField& TSqlParser::ParseColumnDefinition(bool typeRequired) {
  auto created = std::make_unique<TCreateField>(q_);
  TCreateField& field = *created;
  q_.CreateFields.push_back(std::move(created));
  field.Column = ParseColumnName("table column", "Table column name is empty");
  field.HasDataType = ParseColumnType(*field.Column, !typeRequired);
  return field;
}

// The order is fixed: UNIQUE, then the direction, then NOCASE. ASC is accepted but changes
// nothing, as it is the opposite of the Descending flag.
void TSqlParser::ParseIndexAttributes(TCreateIndex& index) {
  if (Accept("UNIQUE")) index.Unique = true;
  if (Is("ASC") || Is("ASCENDING")) {
    Next();
  } else if (Is("DESC") || Is("DESCENDING")) {
    index.Descending = true;
    Next();
  }
  if (Accept("NOCASE")) index.NoCase = true;
}

void TSqlParser::ParseIndexColumns(TCreateIndex& index, const char* leftMessage,
                                   const char* rightMessage) {
  ExpectChar('(', leftMessage);
  do {
    TExpTokenPtr column = ParseClause(8, pmNone, "index column", "Index column name is empty");
    // The index belongs to a single table, so a column written as t.c is refused.
    if (column->NodeClass == enFIELD && !column->TableName.empty()) {
      Fail("Invalid use of table correlation name '" + column->TableName +
           "' specified in indexed columns");
    }
    index.Columns.push_back(std::move(column));
  } while (IsChar(',') && (Next(), true));
  ExpectChar(')', rightMessage);
  // Has to wait until all columns are in, because the list is built from them.
  index.BuildFieldsList();
}

void TSqlParser::ParseCompression(TCreateIndex& index) {
  if (!Is("COMPRESS")) return;
  Next();
  if (Is("FULL")) {
    index.Compression = icFull;
  } else if (Is("DUPBYTE")) {
    index.Compression = icDuplicateByte;
  } else if (Is("TRAILBYTE")) {
    index.Compression = icTrailingByte;
  } else if (Is("NONE")) {
    index.Compression = icNone;
  } else {
    Found(
        "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead "
        "found '");
  }
  Next();
}

TCreateIndex& TSqlParser::ParsePrimaryKey() {
  auto created = std::make_unique<TCreateIndex>(q_);
  TCreateIndex& index = *created;
  q_.CreateIndexes.push_back(std::move(created));
  if (Is("CONSTRAINT")) {
    Next();
    if (IsName()) Next();  // the constraint's name is not kept
  }
  // The attributes stand between the constraint's name and PRIMARY, which is why
  // PRIMARY_KEY_STARTS holds them too.
  ParseIndexAttributes(index);
  Expect("PRIMARY", "PRIMARY keyword expected, instead found '");
  Expect("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
  ParseIndexColumns(index, "Left parentheses expected, instead found '",
                    "Right parentheses expected, instead found '");
  ParseCompression(index);
  return index;
}

// Evaluates a constant text while parsing. No column resolver and no value callback are passed, so
// the expression has to do without columns. NULL becomes an empty text.
std::string TSqlParser::ParseTextExpression(const char* context, const char* emptyMessage) {
  TExpTokenPtr tree = ParseClause(5, pmNone, context, emptyMessage);
  VerifyExpressionToken(TESSEL_SQLPARSE, {}, {}, false, false, nullptr, nullptr, nullptr,
                        tree.get(), context);
  TExpTokenPtr value =
      EvaluateExpressionToken(tree.get(), nullptr, nullptr, q_.SortID, q_.LanguageID, nullptr);
  return value->IsNull ? std::string() : GetExpString(*value);
}

// Accepts an integer constant with an optional sign. The sign arrives as a unary node around the
// constant, so it is peeled off first and applied to the 64-bit value before the range test; that
// is why the lowest 32-bit number can be reached although its positive counterpart is out of
// range.
void TSqlParser::ParseLastAutoInc() {
  Next();  // LAST
  Expect("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
  std::string text;
  TExpTokenPtr tree = ParseClause(7, pmNone, "next auto-increment number",
                                  "Next auto-increment number is empty", &text);
  const TExpToken* constant = tree.get();
  bool negative = false;
  if (constant->NodeClass == enUNARY && constant->Left != nullptr) {
    negative = constant->Operator == eoMINUS;
    constant = constant->Left;
  }
  const bool integer = constant->NodeClass == enCONST && !constant->IsNull &&
                       !constant->IsParameter && IsIntegerDataType(constant->DataType);
  int64_t value = integer ? GetExpInteger(*constant) : 0;
  if (negative) value = -value;
  if (!integer || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    Fail("Integer constant expected after AUTOINC keyword, instead found '" + text + "'");
  }
  q_.LastAutoInc = static_cast<int32_t>(value);
}

// Table options shared by CREATE TABLE, where they stand before the closing parenthesis, and ALTER
// TABLE, where they follow the last item. Each is optional, but the order is fixed, from TEXT
// INDEX down to LAST AUTOINC.
void TSqlParser::ParseCreateTableExtensions() {
  if (Is("TEXT")) {
    Next();
    Expect("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
    q_.TextIndex = std::make_unique<TCreateIndex>(q_);
    ParseIndexColumns(*q_.TextIndex,
                      "Left parentheses expected after TEXTINDEX keyword, instead found '",
                      "Right parentheses expected after TEXT INDEX clause, instead found '");
    if (Is("STOP")) {
      Next();
      Expect("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
      const std::string words = ParseTextExpression("stop words", "Stop words are empty");
      q_.StopWords.clear();
      size_t start = 0;
      while (start <= words.size()) {
        // A missing blank gives npos, which is cut to the length of the text. For "the  of" with
        // two blanks, blank is 3 and "the" is stored; the empty piece at 4 is skipped; the last
        // piece runs from 5 to 7 and stores "of"; start becomes 8 and the loop ends.
        const size_t blank = std::min(words.find(' ', start), words.size());
        if (blank > start) q_.StopWords.push_back(words.substr(start, blank - start));
        start = blank + 1;
      }
      q_.StopWordsGiven = true;
    }
    if (Is("SPACE")) {
      Next();
      Expect("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
      // Reading the characters as unsigned keeps those above 127 from turning into negative
      // numbers on platforms where char is signed.
      for (unsigned char c : ParseTextExpression("character set", "Character set is empty")) {
        TDataQuery::CharSetAdd(q_.SpaceChars, c);
      }
    }
    if (Is("INCLUDE")) {
      Next();
      Expect("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
      for (unsigned char c : ParseTextExpression("character set", "Character set is empty")) {
        TDataQuery::CharSetAdd(q_.IncludeChars, c);
      }
    }
  }
  if (Is("DESCRIPTION")) {
    Next();
    q_.Description = p_.TokenAsString().substr(0, SQL_NAME_MAX);
    q_.DescriptionGiven = true;
    Next();
  }
  if (Is("BLOB")) {
    Next();
    Expect("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
    Expect("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
    q_.BlobBlockSize = static_cast<uint16_t>(
        ExpectInteger(std::numeric_limits<uint16_t>::max(),
                      "Integer value expected after SIZE keyword, instead found '"));
    q_.BlobBlockSizeGiven = true;
  }
  if (Is("LANGUAGE")) ParseLanguage();
  if (Is("ENCRYPTED")) ParseEncrypted();
  // Two rounds allow the major and the minor version in either order, each with its own USER
  // keyword. A third USER clause stays unread and fails as an unexpected word.
  for (int clause = 0; clause < 2 && Is("USER"); ++clause) {
    Next();
    const bool major = Is("MAJOR");
    if (!major && !Is("MINOR")) {
      Found("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    }
    Next();
    Expect("VERSION", major ? "VERSION keyword expected after MAJOR keyword, instead found '"
                            : "VERSION keyword expected after MINOR keyword, instead found '");
    const auto version = static_cast<uint16_t>(
        ExpectInteger(std::numeric_limits<uint16_t>::max(),
                      "Integer value expected after VERSION keyword, instead found '"));
    if (major) {
      q_.UserMajorVersion = version;
      q_.UserMajorVersionGiven = true;
    } else {
      q_.UserMinorVersion = version;
      q_.UserMinorVersionGiven = true;
    }
  }
  if (Is("LAST")) ParseLastAutoInc();
}

void TSqlParser::ParseCreateTableQuery() {
  Next();  // TABLE
  ParseIfNotExists();
  ParseTargetTable("Table name expected after CREATE TABLE keywords, instead found '");
  ExpectChar('(', "Left parentheses expected before list of table columns, instead found '");
  // The loop ends on a word that opens the key or an option, or on the closing parenthesis. A
  // comma before the key is therefore optional: both a INTEGER, PRIMARY KEY (a) and a INTEGER
  // PRIMARY KEY (a) are read.
  while (!IsAny(CREATE_COLUMNS_END) && !IsChar(')')) {
    TCreateField& field = ParseColumnDefinition(true);
    ParseColumnAttributes(field, false);
    if (!IsChar(',')) break;
    Next();
  }
  if (IsAny(PRIMARY_KEY_STARTS)) ParsePrimaryKey();
  ParseCreateTableExtensions();
  ExpectChar(')', "Right parentheses expected after CREATE TABLE statement, instead found '");
  ParseTerm();
}

void TSqlParser::ParseCreateIndexQuery() {
  auto created = std::make_unique<TCreateIndex>(q_);
  TCreateIndex& index = *created;
  q_.CreateIndexes.push_back(std::move(created));
  // No keyword is skipped first, because the current token may already be an attribute; INDEX
  // itself is consumed below.
  ParseIndexAttributes(index);
  Expect("INDEX", "INDEX keyword expected, instead found '");
  ParseIfNotExists();
  if (!IsName()) Found("Index name expected after INDEX keyword, instead found '");
  q_.IndexName = p_.TokenAsString().substr(0, SQL_NAME_MAX);
  Next();
  Expect("ON", "ON keyword expected after index name, instead found '");
  ParseTargetTable("Table name expected after ON keyword, instead found '");
  ParseIndexColumns(index, "Left parentheses expected, instead found '",
                    "Right parentheses expected, instead found '");
  ParseCompression(index);
  ParseTerm();
}

// Reads a list of items separated by commas, each starting with its own ADD, REDEFINE or DROP.
// Columns go to CreateFields and primary keys to CreateIndexes, with a flag on the entry saying
// what to do with it. Table options may follow, with or without any item before them.
void TSqlParser::ParseAlterTableQuery() {
  Next();  // TABLE
  ParseTargetTable("Table name expected after ALTER TABLE keywords, instead found '");
  while (Is("ADD") || Is("REDEFINE") || Is("DROP")) {
    const bool add = Is("ADD");
    const bool redefine = Is("REDEFINE");
    Next();
    if (!add && !redefine) {
      if (Is("CONSTRAINT") || Is("PRIMARY")) {
        auto created = std::make_unique<TCreateIndex>(q_);
        // An entry that drops the key carries no columns; the flag alone says what is meant.
        created->Drop = true;
        if (Is("CONSTRAINT")) {
          Next();
          if (IsName()) Next();
        }
        Expect("PRIMARY", "PRIMARY keyword expected, instead found '");
        Expect("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
        q_.CreateIndexes.push_back(std::move(created));
      } else {
        // The word COLUMN is optional here and after ADD and REDEFINE.
        if (Is("COLUMN")) Next();
        auto created = std::make_unique<TCreateField>(q_);
        created->Drop = true;
        created->Column = ParseColumnName("table column", "Table column name is empty");
        q_.CreateFields.push_back(std::move(created));
      }
    } else if (IsAny(PRIMARY_KEY_STARTS)) {
      TCreateIndex& index = ParsePrimaryKey();
      index.Add = add;
      index.Redefine = redefine;
    } else {
      if (Is("COLUMN")) Next();
      // A new column needs a type, while a redefined one may leave it out and keep to its
      // attributes or new name.
      TCreateField& field = ParseColumnDefinition(add);
      field.Add = add;
      field.Redefine = redefine;
      // For REDEFINE a b INTEGER the first call reads a and finds no type, then b is taken as the
      // new name with INTEGER as its type. In REDEFINE a INTEGER the type was read above and
      // nothing is left to be a new name.
      if (redefine && !p_.TokenAsString().empty() && !IsAny(REDEFINE_NOT_NEW_NAME) &&
          !IsChar(';') && !IsChar(',') && !p_.CheckToken(tkEnd)) {
        field.NewColumn = ParseColumnName("table column", "Table column name is empty");
        field.HasNewDataType = ParseColumnType(*field.NewColumn, true);
      }
      ParseColumnAttributes(field, true);
    }
    if (!IsChar(',')) break;
    Next();
  }
  ParseCreateTableExtensions();
  if (Accept("NOBACKUP")) q_.NoBackup = true;
  ParseTerm();
}

void TSqlParser::ParseDropTableQuery() {
  Next();  // TABLE
  ParseIfExists();
  ParseTargetTable("Table name expected after DROP TABLE keywords, instead found '");
  ParseTerm();
}

// The index is written as table.index, which the expression parser reads as a qualified column:
// for orders.ByDate the TableName is orders and the FieldName is ByDate. These become the target
// table and the index name.
void TSqlParser::ParseDropIndexQuery() {
  Next();  // INDEX
  ParseIfExists();
  constexpr const char* missing = "Table name expected after DROP INDEX keywords, instead found '";
  if (Accept("MEMORY")) q_.InMemoryTarget = true;
  if (!IsName()) Found(missing);
  TExpTokenPtr reference =
      ParseColumnName("index name expression", "Index name expression is empty");
  std::string prefix;
  // A bare name followed by a backslash is the first part of a two-part table name; it is checked
  // and kept, and the rest is read as table.index again.
  if (IsChar('\\') && reference->NodeClass == enFIELD && reference->TableName.empty()) {
    prefix = reference->FieldName;
    CheckTableName(prefix);
    Next();
    if (!IsName()) Found(missing);
    reference = ParseColumnName("index name expression", "Index name expression is empty");
  }
  // A name without a table is refused, since it would leave open which table the index belongs to.
  if (reference->NodeClass != enFIELD || reference->TableName.empty()) Found(missing);
  CheckTableName(reference->TableName);
  q_.TargetTableName =
      (prefix.empty() ? reference->TableName : prefix + "\\" + reference->TableName)
          .substr(0, SQL_NAME_MAX);
  q_.IndexName = reference->FieldName;
  ParseTerm();
}

void TSqlParser::ParseTransactionQuery() {
  Next();  // TRANSACTION, ROLLBACK or COMMIT
  // WORK is optional after ROLLBACK and COMMIT, and FLUSH is accepted after COMMIT only. Any other
  // word fails in ParseTerm.
  if (q_.StatementType != skStartTransaction && Is("WORK")) Next();
  if (q_.StatementType == skCommit && Is("FLUSH")) {
    q_.CommitFlush = true;
    Next();
  }
  ParseTerm();
}

}  // namespace tessel
