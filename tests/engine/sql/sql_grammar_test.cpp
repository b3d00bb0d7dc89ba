// The SQL grammar: syntax messages with their positions, and the parse
// records each statement kind fills.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace tessel {
namespace {

// Parses SQL text without running it, then checks either the syntax error or the records the
// parser filled. Parse builds a new TQueryStatement for each text and keeps it in statement_, from
// which Master and the tests read queries, fields, tables and expressions. ErrorOf wraps Parse and
// turns a thrown syntax error into its message and position. The tables named in the SQL are not
// created here, so the checks cover grammar alone. References and pointers taken from one
// statement end with the next Parse, so a test has to finish with them first.
class SqlGrammarTest : public ::testing::Test {
 protected:
  // session_ is declared before database_ and is therefore ready when the directory is opened from
  // it.
  SqlGrammarTest() : session_(false), database_(session_.OpenDataDirectory("Memory", "")) {}

  // Parses `sql` into a fresh statement.
  TQueryStatement& Parse(const std::string& sql) {
    // The statement is stored before it parses, so that ErrorOf can still read ErrorPosition from
    // it after ParseStatement throws. The assignment also destroys the previous statement and the
    // records it owned.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->ParseStatement(sql);
    return *statement_;
  }

  // The syntax message of `sql` ("" when it parses) and, in `position`, the
  // statement's ErrorPosition.
  std::string ErrorOf(const std::string& sql, int32_t& position) {
    // Reset first, so SQL that parses leaves -1 rather than the offset from an earlier call.
    position = -1;
    try {
      Parse(sql);
    } catch (const ETesselEngineError& e) {
      // The checks here are EXPECT because ASSERT returns without a value and cannot be used in a
      // function that returns a string. An exception of another type is not caught and fails the
      // test.
      EXPECT_EQ(e.ErrorCode, TESSEL_SQLPARSE) << sql;
      EXPECT_TRUE(e.ErrorTable.empty()) << sql;
      position = statement_->ErrorPosition;
      return e.ErrorText;
    }
    return "";
  }

  // Needs a Parse beforehand, since statement_ starts out null. The reference belongs to the
  // current statement.
  TDataQuery& Master() { return *statement_->Master; }

  // The order of these members matters: the directory comes from the session and the statement
  // holds on to the directory, so the statement must be destroyed first and the session last.
  TDataSession session_;
  TDataDirectory* database_;
  std::unique_ptr<TQueryStatement> statement_;
};

// One erroneous text with the message it must give. The marker's index is the expected zero-based
// offset: in "SELECT a, @, b FROM t" it is 10, which is the second comma once the marker is
// removed. A marker at the end expects the position just past the last character, so "SELECT a
// FROM t x, u X@" gives 22, the length of the text.
struct TSyntaxCase {
  const char* sql;  // "@" marks where the error is found (it is removed)
  // Compared for equality with the whole message, so spacing and the quoted token count too. The
  // token is quoted as the parser reports it, for instance without its quotes when it was a
  // string.
  const char* message;
};

// One or more cases per message family of the grammar.
const TSyntaxCase SYNTAX_CASES[] = {
    // Statement kinds and the end of a statement.
    {"@UPSERT INTO t",
     "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, "
     "instead found 'UPSERT'"},
    {"@",
     "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead "
     "found ''"},
    {"( @INSERT", "SELECT keyword expected, instead found 'INSERT'"},
    {"CREATE @VIEW v",
     "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword "
     "expected, instead found 'VIEW'"},
    {"ALTER @INDEX", "TABLE keyword expected, instead found 'INDEX'"},
    {"DROP @VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
    {"START @WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
    {"SELECT * FROM customer x @y", "End of SELECT statement expected, instead found 'y'"},
    {"COMMIT WORK FLUSH @NOW", "End of COMMIT statement expected, instead found 'NOW'"},
    {"DROP TABLE t @u", "End of DROP TABLE statement expected, instead found 'u'"},
    // SELECT columns.
    {"SELECT @FROM", "Source column expression is empty"},
    {"SELECT a, @, b FROM t", "Source column expression is empty"},
    {"SELECT SUM(MAX(a)) @FROM t", "Aggregate functions cannot be nested"},
    {"SELECT SUM(a) + 1 @FROM t", "Aggregate functions cannot be used within expressions"},
    {"SELECT a AS @( FROM t", "Symbol or string expected after AS keyword, instead found '('"},
    {"SELECT a x.@( FROM t",
     "Symbol or string expected after table correlation name, instead found '('"},
    {"SELECT a FROM t WHERE a IN (SELECT b @INTO u FROM v)",
     "The INTO clause can only be used with the master query"},
    {"SELECT a INTO @( FROM t", "Result table name expected in INTO clause, instead found '('"},
    {"SELECT a INTO db\\@, FROM t", "Result table name expected in INTO clause, instead found ','"},
    {"SELECT a b @WHERE c", "FROM keyword expected, instead found 'WHERE'"},
    // Sources and joins.
    {"SELECT a FROM @,", "Table name expected after FROM keyword, instead found ','"},
    {"SELECT a FROM t x, u X@", "Duplicate table correlation name 'X' found in source tables"},
    {"SELECT a FROM t INNER @LEFT JOIN u ON a = b",
     "JOIN keyword expected after INNER keyword, instead found 'LEFT'"},
    {"SELECT a FROM t LEFT OUTER @u",
     "JOIN keyword expected after LEFT or OUTER keyword, "
     "instead found 'u'"},
    {"SELECT a FROM t RIGHT @OUTER2",
     "JOIN keyword expected after RIGHT or OUTER keyword, "
     "instead found 'OUTER2'"},
    {"SELECT a FROM t JOIN @(", "Table name expected after JOIN keyword, instead found '('"},
    {"SELECT a FROM t JOIN u x @WHERE",
     "ON keyword expected in JOIN clause, instead found "
     "'WHERE'"},
    {"SELECT a FROM t JOIN u ON @", "JOIN clause is empty"},
    {"SELECT a FROM t @FULL OUTER JOIN u ON a = b",
     "Full outer joins are currently not supported in SQL SELECT statements"},
    {"SELECT a FROM ((t JOIN u ON a = b) @WHERE a = 1", "Mismatched join parentheses"},
    // Clauses.
    {"SELECT a FROM t WHERE @", "WHERE clause is empty"},
    {"SELECT a FROM t WHERE @SUM(a) > 1", "Aggregate functions are not allowed in WHERE clause"},
    {"SELECT a FROM t GROUP @a", "BY keyword expected after GROUP keyword, instead found 'a'"},
    {"SELECT a FROM t GROUP BY @(",
     "Column name or column number expected in GROUP BY clause, "
     "instead found '('"},
    {"SELECT a FROM t GROUP BY t.@(",
     "Column name or column number expected in GROUP BY "
     "clause, instead found '('"},
    {"SELECT a FROM t GROUP BY a HAVING @", "HAVING clause is empty"},
    {"SELECT a FROM t ORDER @a", "BY keyword expected after ORDER keyword, instead found 'a'"},
    {"SELECT a FROM t ORDER BY @99999",
     "Column name or column number expected in ORDER BY "
     "clause, instead found '99999'"},
    {"SELECT a FROM t TOP @x", "Integer value expected after TOP keyword, instead found 'x'"},
    {"SELECT a FROM t WITH @LOCK",
     "LOCKS keyword expected after WITH keyword, instead found "
     "'LOCK'"},
    {"SELECT a FROM t LANGUAGE @'LANG_KLINGON'",
     "Invalid language constant 'LANG_KLINGON' specified after LANGUAGE keyword"},
    {"SELECT a FROM t LANGUAGE 'English (USA)' SORT @'SRT_GERMAN_PHONE_BOOK'",
     "Invalid sort constant 'SRT_GERMAN_PHONE_BOOK' specified after SORT keyword"},
    {"SELECT a FROM t ENCRYPTED @BY 'x'",
     "WITH keyword expected after ENCRYPTED keyword, instead found 'BY'"},
    {"(SELECT a FROM t @UNION",
     "Right parentheses expected after SELECT statement, instead "
     "found 'UNION'"},
    {"SELECT a FROM t ORDER BY a @UNION SELECT b FROM u",
     "You cannot use an ORDER BY clause within a UNIONed query"},
    {"SELECT a FROM t UNION @DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
    // INSERT.
    {"INSERT @t VALUES (1)", "INTO keyword expected, instead found 't'"},
    {"INSERT INTO @(a) VALUES (1)", "Table name expected after INTO clause, instead found '('"},
    {"INSERT INTO MEMORY @(a)", "Table name expected after INTO keyword, instead found '('"},
    {"INSERT INTO db\\@(a)", "Table name expected after INTO keyword, instead found '('"},
    {"INSERT INTO t (@) VALUES (1)", "Table column name is empty"},
    {"INSERT INTO t (a @VALUES (1)",
     "Right parentheses expected after list of table columns, "
     "instead found 'VALUES'"},
    {"INSERT INTO t VALUES @1",
     "Left parentheses expected after VALUES keyword, instead found "
     "'1'"},
    {"INSERT INTO t VALUES (1, @)", "Value expression is empty"},
    {"INSERT INTO t VALUES (1 @2)",
     "Right parentheses expected after list of values, instead "
     "found '2'"},
    {"INSERT INTO t (a) @1", "VALUES or SELECT  keyword expected, instead found '1'"},
    {"INSERT INTO t VALUES (1) COMMIT INTERVAL @x",
     "Integer value expected after INTERVAL keyword, instead found 'x'"},
    {"INSERT INTO t VALUES (1) COMMIT @NOW",
     "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'NOW'"},
    {"INSERT INTO t (SELECT a FROM u@",
     "Right parentheses expected after SELECT statement, "
     "instead found ''"},
    // UPDATE.
    {"UPDATE @, SET a = 1", "Table name expected, instead found ','"},
    {"UPDATE t x @WHERE a = 1", "SET keyword expected, instead found 'WHERE'"},
    {"UPDATE t SET a @1", "Assignment (=) operator expected after column name, instead found '1'"},
    {"UPDATE t SET a = @", "Value expression is empty"},
    {"UPDATE t SET a = 1 FROM u@",
     "The first source table specified in FROM clause must match "
     "the table being updated in the UPDATE statement"},
    {"UPDATE t x SET a = 1 FROM t y @JOIN u ON a = b",
     "The first source table specified in "
     "FROM clause must match the table being "
     "updated in the UPDATE statement"},
    // DELETE.
    {"DELETE @t", "FROM keyword expected, instead found 't'"},
    // CREATE TABLE.
    {"CREATE TABLE IF @EXISTS t (a INT)",
     "NOT keyword expected after IF keyword, instead found "
     "'EXISTS'"},
    {"CREATE TABLE IF NOT @t (a INT)",
     "EXISTS keyword expected after NOT keyword, instead found "
     "'t'"},
    {"CREATE TABLE @(a INT)",
     "Table name expected after CREATE TABLE keywords, instead found "
     "'('"},
    {"CREATE TABLE t @a INT",
     "Left parentheses expected before list of table columns, instead "
     "found 'a'"},
    {"CREATE TABLE t (a @, b INT)",
     "SQL data type keyword expected, instead found ',' in table "
     "column"},
    {"CREATE TABLE t (a INT NOT @NUL)",
     "NULL keyword expected after NOT keyword, instead found "
     "'NUL'"},
    {"CREATE TABLE t (a INT DEFAULT @x)",
     "Default expression expected after DEFAULT keyword, "
     "instead found 'x'"},
    {"CREATE TABLE t (a INT MIN @(1))",
     "Minimum expression expected after MIN or MINIMUM "
     "keyword, instead found '('"},
    {"CREATE TABLE t (a INT MAXIMUM @\"x\")",
     "Maximum expression expected after MAX or MAXIMUM "
     "keyword, instead found 'x'"},
    {"CREATE TABLE t (a CHAR(2) CHARCASE @MIXED)",
     "UPPER, LOWER, or NOCHANGE keyword expected "
     "after CHARCASE keyword, instead found 'MIXED'"},
    {"CREATE TABLE t (a INT, CONSTRAINT k UNIQUE @KEY (a))",
     "PRIMARY keyword expected, instead found 'KEY'"},
    {"CREATE TABLE t (a INT, PRIMARY @(a))",
     "KEY keyword expected after PRIMARY keyword, instead "
     "found '('"},
    {"CREATE TABLE t (a INT, PRIMARY KEY @a)", "Left parentheses expected, instead found 'a'"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a @b))",
     "Right parentheses expected, instead found "
     "'b'"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (@))", "Index column name is empty"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (t.a@))",
     "Invalid use of table correlation name 't' specified in indexed columns"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a) COMPRESS @SOME)",
     "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found "
     "'SOME'"},
    {"CREATE TABLE t (a INT, TEXT @KEY (a))",
     "INDEX keyword expected after TEXT keyword, "
     "instead found 'KEY'"},
    {"CREATE TABLE t (a INT, TEXT INDEX @a)",
     "Left parentheses expected after TEXTINDEX keyword, "
     "instead found 'a'"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a @b))",
     "Right parentheses expected after TEXT INDEX "
     "clause, instead found 'b'"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a) STOP @LIST 'x')",
     "WORDS keyword expected after STOP keyword, instead found 'LIST'"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a) STOP WORDS @)", "Stop words are empty"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a) SPACE @'-')",
     "CHARS keyword expected after SPACE keyword, instead found '-'"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a) INCLUDE CHARS @)", "Character set is empty"},
    {"CREATE TABLE t (a INT, TEXT INDEX (a) INCLUDE @SET '-')",
     "CHARS keyword expected after INCLUDE keyword, instead found 'SET'"},
    {"CREATE TABLE t (a INT, BLOB @SIZE 512)",
     "BLOCK keyword expected after BLOB keyword, "
     "instead found 'SIZE'"},
    {"CREATE TABLE t (a INT, BLOB BLOCK @512)",
     "SIZE keyword expected after BLOCK keyword, "
     "instead found '512'"},
    {"CREATE TABLE t (a INT, BLOB BLOCK SIZE @70000)",
     "Integer value expected after SIZE "
     "keyword, instead found '70000'"},
    {"CREATE TABLE t (a INT, USER @VERSION 2)",
     "MAJOR or MINOR keyword expected after USER "
     "keyword, instead found 'VERSION'"},
    {"CREATE TABLE t (a INT, USER MAJOR @2)",
     "VERSION keyword expected after MAJOR keyword, "
     "instead found '2'"},
    {"CREATE TABLE t (a INT, USER MINOR @2)",
     "VERSION keyword expected after MINOR keyword, "
     "instead found '2'"},
    {"CREATE TABLE t (a INT, USER MINOR VERSION @x)",
     "Integer value expected after VERSION "
     "keyword, instead found 'x'"},
    {"CREATE TABLE t (a INT LAST @AUTO 5)",
     "AUTOINC keyword expected after LAST keyword, "
     "instead found 'AUTO'"},
    {"CREATE TABLE t (a INT LAST AUTOINC @)", "Next auto-increment number is empty"},
    {"CREATE TABLE t (a INT LAST AUTOINC -'x'@)",
     "Integer constant expected after AUTOINC keyword, instead found '-'x''"},
    {"CREATE TABLE t (a INT, LAST AUTOINC @5)",
     "Right parentheses expected after CREATE TABLE "
     "statement, instead found '5'"},
    // CREATE INDEX.
    {"CREATE UNIQUE @TABLE t", "INDEX keyword expected, instead found 'TABLE'"},
    {"CREATE INDEX @(a)", "Index name expected after INDEX keyword, instead found '('"},
    {"CREATE INDEX ix @FOR t (a)", "ON keyword expected after index name, instead found 'FOR'"},
    {"CREATE INDEX ix ON @(a)", "Table name expected after ON keyword, instead found '('"},
    {"CREATE INDEX IF NOT EXISTS ix ON t (a) COMPRESS @ALL",
     "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found "
     "'ALL'"},
    // ALTER TABLE.
    {"ALTER TABLE @(", "Table name expected after ALTER TABLE keywords, instead found '('"},
    {"ALTER TABLE t REDEFINE a INT AT @x",
     "Integer value expected after AT keyword, instead "
     "found 'x'"},
    {"ALTER TABLE t DROP CONSTRAINT k @KEY", "PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t DROP PRIMARY @(",
     "KEY keyword expected after PRIMARY keyword, instead found "
     "'('"},
    {"ALTER TABLE t ADD b INT @RENAME",
     "End of ALTER TABLE statement expected, instead found "
     "'RENAME'"},
    // DROP TABLE and DROP INDEX.
    {"DROP TABLE IF @NOT EXISTS t",
     "EXISTS keyword expected after IF keyword, instead found "
     "'NOT'"},
    {"DROP TABLE @;", "Table name expected after DROP TABLE keywords, instead found ';'"},
    {"DROP INDEX IF EXISTS @;", "Table name expected after DROP INDEX keywords, instead found ';'"},
    {"DROP INDEX ix@", "Table name expected after DROP INDEX keywords, instead found ''"},
    // Tokens and nesting.
    {"SELECT a FROM t WHERE b = @'open", "Missing single quote after 'open' in WHERE clause"},
    {"SELECT a FROM t GROUP BY a HAVING @? > 1", "Parameters are not allowed in HAVING clause"},
    // Names that could leave the database directory.
    {"SELECT a FROM @'../secret'", "Invalid table name '../secret' specified"},
    {"SELECT a FROM db\\@'x/y'", "Invalid table name 'x/y' specified"},
    {"INSERT INTO @'/etc/passwd' VALUES (1)", "Invalid table name '/etc/passwd' specified"},
    {"CREATE TABLE @[..] (a INT)", "Invalid table name '..' specified"},
    {"DROP TABLE @\"c:x\"", "Invalid table name 'c:x' specified"},
    {"DROP INDEX '..'@\\t.ix", "Invalid table name '..' specified"},
    {"SELECT a FROM @[db/t]", "Invalid table name 'db/t' specified"},
};

// Runs the whole table in one test. Message and position are checked with EXPECT and carry the SQL
// text, so one failing case does not hide those after it.
TEST_F(SqlGrammarTest, SyntaxErrorsGiveTheirMessageAndPosition) {
  for (const TSyntaxCase& c : SYNTAX_CASES) {
    std::string sql = c.sql;
    const size_t marker = sql.find('@');
    // A case without a marker ends the test here, because erase would throw when given npos.
    ASSERT_NE(marker, std::string::npos) << sql;
    // Only the first marker is removed. Its index then belongs to the character that followed it,
    // which is where the parser must report the error.
    sql.erase(marker, 1);
    int32_t position = -1;
    const std::string message = ErrorOf(sql, position);
    EXPECT_EQ(message, c.message) << sql;
    // A case with an empty message would stand for SQL that parses, where there is no position to
    // compare.
    if (*c.message != 0) {
      EXPECT_EQ(position, static_cast<int32_t>(marker)) << sql;
    }
  }
}

// Puts most SELECT clauses into a single statement, so it also shows that each clause stops where
// the next one begins. The checks follow the order of the records: flags, result columns, sources,
// joins, then grouping and ordering.
TEST_F(SqlGrammarTest, SelectRecords) {
  Parse(
      "SELECT DISTINCT c.name AS n, SUM(c.total) , COUNT(*), AVG(price * 2) avg2, upper(x) "
      "x.y FROM customer c, MEMORY orders LEFT OUTER JOIN items i ON i.id = orders.id "
      "RIGHT JOIN db\\parts ON parts.a = i.a INNER JOIN p ON p.x = 1 "
      "WHERE c.id = orders.cid GROUP BY 1, c.name HAVING SUM(c.total) > 10 "
      "ORDER BY n DESC, 2 NOCASE TOP 5 WITH LOCKS LANGUAGE 'German (Standard)' SORT "
      "'SRT_GERMAN_PHONE_BOOK' "
      "ENCRYPTED WITH 'pw' NOJOINOPTIMIZE;");
  const TDataQuery& q = Master();
  EXPECT_EQ(q.StatementType, skSelect);
  EXPECT_TRUE(q.Distinct && q.HasAverages && q.HasExpressionColumns && q.HasJoins);
  // NOCASE is written after the second ORDER BY column but is recorded once for the query, unlike
  // DESC, which is kept per column.
  EXPECT_TRUE(q.HasWhere && q.HasGroupBy && q.HasHaving && q.HasOrderBy && q.OrderByNoCase);
  EXPECT_TRUE(q.WithLocks && q.NoJoinOptimize && q.Encrypted && q.LanguageIDGiven);
  EXPECT_NE(q.LanguageID, 0);
  EXPECT_EQ(q.SortID, 1);
  EXPECT_EQ(q.Password, "pw");
  EXPECT_EQ(q.TopCount, 5);
  EXPECT_FALSE(q.SelectsAllColumns);

  // ASSERT, because the lines below index into the list and would read past its end if a column
  // were missing.
  ASSERT_EQ(q.ResultFields.size(), 5u);
  const TResultField& name = *q.ResultFields[0];
  EXPECT_FALSE(name.IsExpression);
  // The qualifier is kept as written: the record holds the alias "c", not the table name
  // "customer" it stands for.
  EXPECT_EQ(name.TableName, "c");
  EXPECT_EQ(name.FieldName, "name");
  EXPECT_EQ(name.ResultName, "n");
  EXPECT_FALSE(name.AutoName);
  const TResultField& sum = *q.ResultFields[1];
  // SUM over a plain column is recorded as a calculation on that column, not as an expression, so
  // FieldName still names the column.
  EXPECT_EQ(sum.Calculation, rcSum);
  EXPECT_FALSE(sum.IsExpression);
  EXPECT_EQ(sum.FieldName, "total");
  EXPECT_TRUE(sum.ResultName.empty()) << "an aggregate of a column names no result";
  EXPECT_TRUE(sum.AutoName);
  EXPECT_EQ(q.ResultFields[2]->Calculation, rcCount);
  EXPECT_EQ(q.ResultFields[2]->FieldName, "*");
  const TResultField& avg = *q.ResultFields[3];
  EXPECT_EQ(avg.Calculation, rcAvg);
  // The argument price * 2 is more than a column, so this aggregate counts as an expression and
  // keeps its source text. The alias after it works without AS and is not part of that text.
  EXPECT_TRUE(avg.IsExpression);
  EXPECT_EQ(avg.ExpressionText, "AVG(price * 2)");
  EXPECT_EQ(avg.ResultName, "avg2");
  EXPECT_EQ(q.ResultFields[4]->ExpressionText, "upper(x)");
  EXPECT_EQ(q.ResultFields[4]->ResultName, "y") << "x.y as an alias names y";

  ASSERT_EQ(q.SourceTables.size(), 5u);
  const TSourceTable& customer = *q.SourceTables[0];
  EXPECT_EQ(customer.TableName, "customer");
  EXPECT_EQ(customer.AliasName, "c");
  // Order counts from 1 while the list is indexed from 0, so the fifth source below has Order 5 at
  // index 4.
  EXPECT_EQ(customer.Order, 1);
  // A table written without a database gets the path of the directory the statement was created
  // for.
  EXPECT_EQ(customer.DatabaseName, database_->Path());
  EXPECT_TRUE(q.SourceTables[1]->InMemory);
  EXPECT_EQ(q.SourceTables[1]->DatabaseName, "Memory");
  // Without an alias of its own, a source is known by its table name.
  EXPECT_EQ(q.SourceTables[1]->AliasName, "orders");
  // A source written as db\parts is split into database and table. The target of SELECT INTO,
  // checked in SelectVariants, keeps both in one string instead.
  EXPECT_EQ(q.SourceTables[3]->TableName, "parts");
  EXPECT_EQ(q.SourceTables[3]->DatabaseName, "db");
  EXPECT_EQ(q.SourceTables[4]->Order, 5);

  // Five sources but three joins: customer and orders are separated by a comma and so add no join
  // record.
  ASSERT_EQ(q.JoinExpressions.size(), 3u);
  EXPECT_EQ(q.JoinExpressions[0]->JoinType, jtLeftOuter);
  // A join points at the record of the table it brings in, here items at index 2. It is the same
  // object that SourceTables owns, not a copy.
  EXPECT_EQ(q.JoinExpressions[0]->SourceTable, q.SourceTables[2].get());
  EXPECT_EQ(q.JoinExpressions[1]->JoinType, jtRightOuter);
  EXPECT_EQ(q.JoinExpressions[2]->JoinType, jtInner);
  // Checked with ASSERT because the next line dereferences the condition.
  ASSERT_NE(q.JoinExpressions[0]->Condition, nullptr);
  EXPECT_EQ(q.JoinExpressions[0]->Condition->Operator, eoEQ);

  ASSERT_EQ(q.GroupByFields.size(), 2u);
  // GROUP BY and ORDER BY accept either a column number or a name. "GROUP BY 1, c.name" fills
  // FieldNumber for the first entry and the two name fields for the second.
  EXPECT_EQ(q.GroupByFields[0]->FieldNumber, 1);
  EXPECT_EQ(q.GroupByFields[1]->TableName, "c");
  EXPECT_EQ(q.GroupByFields[1]->FieldName, "name");
  ASSERT_EQ(q.OrderByFields.size(), 2u);
  EXPECT_TRUE(q.OrderByFields[0]->Descending);
  EXPECT_EQ(q.OrderByFields[1]->FieldNumber, 2);
  // DESC belongs to the column it follows, so "n DESC, 2" leaves the second column ascending.
  EXPECT_FALSE(q.OrderByFields[1]->Descending);
  // The statement ends in a semicolon, which must be consumed too, leaving the parser at the end
  // of the text.
  EXPECT_TRUE(statement_->Parser->CheckToken(tkEnd));
}

// Short statements for forms the large one cannot hold at the same time, such as a bare star or an
// INTO target.
TEST_F(SqlGrammarTest, SelectVariants) {
  Parse("SELECT * FROM t");
  EXPECT_TRUE(Master().SelectsAllColumns);
  Parse("SELECT COUNT(*) FROM t");
  EXPECT_FALSE(Master().SelectsAllColumns) << "an aggregate is not the whole row";

  Parse("SELECT a INTO MEMORY FROM t");
  // FROM follows MEMORY directly and must not be taken for the target's name, so the flag is set
  // while the name stays empty.
  EXPECT_TRUE(Master().InMemoryTarget);
  EXPECT_TRUE(Master().TargetTableName.empty());
  Parse("SELECT a INTO db\\result FROM t");
  EXPECT_EQ(Master().TargetTableName, "db\\result");

  // Parentheses around a source are closed by its joins.
  Parse("SELECT a FROM ((t JOIN u ON t.a = u.a) JOIN v ON v.a = u.a)");
  // Each closing parenthesis comes after a join: the inner one ends t JOIN u, the outer one the
  // join with v. The nesting leaves a flat list of three sources.
  EXPECT_EQ(Master().SourceTables.size(), 3u);
  // Aliases differing only in case collide, but the same table twice with
  // distinct aliases does not.
  Parse("SELECT a FROM t x, t y");
  EXPECT_EQ(Master().SourceTables.size(), 2u);
}

// Checks how several SELECTs in one text are linked. Queries holds them in the order they open,
// while unions and sub-selects are told apart by flags and pointers on the records.
TEST_F(SqlGrammarTest, UnionChainsAndSubSelects) {
  TQueryStatement& s =
      Parse("SELECT a FROM t UNION ALL (SELECT b FROM u) UNION SELECT c FROM v ORDER BY 1 TOP 3");
  // The three queries are indexed right below, so a wrong count has to stop the test here.
  ASSERT_EQ(s.Queries.size(), 3u);
  TDataQuery& first = *s.Queries[0];
  TDataQuery& second = *s.Queries[1];
  TDataQuery& third = *s.Queries[2];
  // HasUnion and UnionAll describe the UNION that follows a query, not the one before it. The
  // first query is followed by UNION ALL, the second by a plain UNION and the third by nothing.
  // UnionMember marks the opposite side: it is set on the second and third.
  EXPECT_TRUE(first.HasUnion && first.UnionAll && first.LiveRequested);
  EXPECT_FALSE(first.UnionMember);
  EXPECT_TRUE(second.UnionMember && second.Parenthesized && second.HasUnion);
  EXPECT_FALSE(second.UnionAll);
  EXPECT_TRUE(third.UnionMember && !third.HasUnion && third.LiveRequested);
  // The chain is linked both ways. The pointers refer to records owned by Queries, so they are
  // compared by address.
  EXPECT_EQ(first.NextUnionQuery, &second);
  EXPECT_EQ(second.NextUnionQuery, &third);
  EXPECT_EQ(third.PriorUnionQuery, &second);
  EXPECT_EQ(second.PriorUnionQuery, &first);
  EXPECT_TRUE(first.HasOrderBy) << "ORDER BY after the chain belongs to its first query";
  EXPECT_FALSE(third.HasOrderBy);
  // TOP at the end of the chain goes to the first query as well, just like ORDER BY.
  EXPECT_EQ(first.TopCount, 3);

  Parse(
      "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b NOT IN (SELECT c FROM v ORDER BY "
      "c)) AND a > 1");
  ASSERT_EQ(statement_->Queries.size(), 3u);
  TDataQuery& inner = *statement_->Queries[1];
  // Queries[1] is the select on u and Queries[2] the one on v inside it, since the outer one opens
  // first. Both are in the same flat list as the master query.
  EXPECT_TRUE(inner.Nested && inner.LiveRequested);
  EXPECT_EQ(inner.SourceTables[0]->TableName, "u");
  EXPECT_TRUE(statement_->Queries[2]->HasOrderBy) << "a sub-select may order itself";
  // The tokens below are plain pointers into the tree owned by WhereExpression and last as long as
  // this statement does.
  const TExpToken* where = Master().WhereExpression.get();
  // "a IN (...) AND a > 1" has AND at the root with the IN test as its left side. ASSERT is used
  // because the operands are dereferenced next.
  ASSERT_EQ(where->Operator, eoAND);
  const TExpToken* in = where->Left;
  ASSERT_EQ(in->Operator, eoSUBIN);
  // Argument 1 of the IN token leads to the sub-select, and its SubQuery is the very record listed
  // in Queries, not a second copy.
  EXPECT_EQ(in->GetArgumentExpToken(1)->SubQuery, &inner);
}

// Checks the records of the three statements that change rows. The table being changed is stored
// as the first source table, while CREATE and DROP use TargetTableName.
TEST_F(SqlGrammarTest, InsertUpdateDeleteRecords) {
  Parse(
      "INSERT INTO MEMORY t (a, 'b c', \"\") VALUES (?, 2, ?) NOAUTOINC COMMIT INTERVAL 100 "
      "FLUSH");
  // Valid until the next Parse in this test, which is why the INSERT checks are complete before
  // the loop below starts.
  TDataQuery& insert = Master();
  EXPECT_EQ(insert.StatementType, skInsert);
  EXPECT_TRUE(insert.LiveRequested && insert.NoAutoInc && insert.CommitFlush);
  EXPECT_EQ(insert.CommitInterval, 100);
  ASSERT_EQ(insert.SourceTables.size(), 1u);
  EXPECT_TRUE(insert.SourceTables[0]->InMemory);
  ASSERT_EQ(insert.UpdateFields.size(), 3u);
  EXPECT_EQ(insert.UpdateFields[1]->FieldName, "b c");
  // A quoted name in a column list arrives as a string constant and is turned into a field token.
  // FromLiteral records that it was written in quotes.
  EXPECT_EQ(insert.UpdateFields[1]->Column->NodeClass, enFIELD);
  EXPECT_TRUE(insert.UpdateFields[1]->Column->FromLiteral);
  EXPECT_EQ(insert.UpdateFields[2]->Column->NodeClass, enCONST) << "an empty string stays";
  EXPECT_EQ(insert.UpdateValues.size(), 3u);
  // Parameters lists the question marks in text order. In VALUES (?, 2, ?) the literal 2 is left
  // out, so the second parameter is the value at index 2.
  ASSERT_EQ(statement_->Parameters.size(), 2u);
  // Same address, so the parameter and the inserted value are one token, owned by the UpdateValues
  // record.
  EXPECT_EQ(statement_->Parameters[0], insert.UpdateValues[0]->Value.get());
  EXPECT_EQ(statement_->Parameters[1], insert.UpdateValues[2]->Value.get());

  // The source SELECT may stand with or without parentheses, and both forms must give the same
  // records.
  for (const char* sql : {"INSERT INTO t SELECT a, b FROM u x COMMIT FLUSH",
                          "INSERT INTO t (SELECT a, b FROM u x) COMMIT FLUSH"}) {
    Parse(sql);
    TDataQuery& q = Master();
    EXPECT_TRUE(q.InsertFromSelect) << sql;
    ASSERT_EQ(statement_->Queries.size(), 2u) << sql;
    // The source query is owned by Queries like the others; SourceQuery just points at it.
    EXPECT_EQ(q.SourceQuery, statement_->Queries[1].get());
    EXPECT_TRUE(q.SourceQuery->Nested);
    EXPECT_EQ(q.SourceQuery->SourceTables[0]->AliasName, "x");
    // No column list was written, so a single "*" entry stands in for one.
    ASSERT_EQ(q.UpdateFields.size(), 1u);
    EXPECT_EQ(q.UpdateFields[0]->FieldName, "*") << "all columns of the target";
    EXPECT_TRUE(q.CommitFlush) << "COMMIT ends the source's alias list";
  }

  Parse(
      "UPDATE t x SET a = a + 1, 'b' = ? FROM t x JOIN u ON u.id = x.id, v WHERE u.k = 1 "
      "NOAUTOINC COMMIT FLUSH NOJOINOPTIMIZE");
  TDataQuery& update = Master();
  EXPECT_EQ(update.StatementType, skUpdate);
  // Without the merge there would be four sources: the updated t, then t, u and v from FROM. Since
  // "t x" matches the updated table, the list is t, u, v.
  ASSERT_EQ(update.SourceTables.size(), 3u) << "the first FROM source is the updated table";
  EXPECT_EQ(update.SourceTables[1]->Order, 2);
  EXPECT_EQ(update.UpdateFields.size(), 2u);
  EXPECT_EQ(update.UpdateFields[1]->FieldName, "b");
  // u is joined and v comes after a comma, so there is one join for the two extra sources.
  EXPECT_EQ(update.JoinExpressions.size(), 1u);
  EXPECT_TRUE(update.HasWhere && update.NoAutoInc && update.CommitFlush && update.NoJoinOptimize);
  EXPECT_EQ(statement_->Parameters.size(), 1u);

  Parse("DELETE FROM t WHERE a IN (SELECT b FROM u) COMMIT INTERVAL 5 NOJOINOPTIMIZE");
  EXPECT_EQ(Master().StatementType, skDelete);
  // The options after the closing parenthesis belong to the DELETE, not to the sub-select before
  // them.
  EXPECT_EQ(Master().CommitInterval, 5);
  EXPECT_EQ(statement_->Queries.size(), 2u);
}

// One CREATE TABLE with a wide choice of column attributes, constraints and table options,
// followed by two short ones for defaults and for where DESCRIPTION belongs. In the long one the
// options after the key follow each other without commas.
TEST_F(SqlGrammarTest, CreateTableRecords) {
  Parse(
      "CREATE TABLE IF NOT EXISTS db\\t (id AUTOINC DESCRIPTION 'key', name VARCHAR(20) NOT "
      "NULL DEFAULT 'x' MIN 'a' MAXIMUM 'zz' CHARCASE UPPER, price DECIMAL(10,2) DEFAULT -1.5, "
      "'when' TIMESTAMP DEFAULT CURRENT_TIMESTAMP, bin BYTES(8), CONSTRAINT pk UNIQUE DESC "
      "NOCASE PRIMARY KEY (id, 'name') COMPRESS FULL TEXT INDEX (name) STOP WORDS 'a  an' + "
      "' the' SPACE CHARS '-_' INCLUDE CHARS '@' DESCRIPTION 'Table' BLOB BLOCK SIZE 1024 "
      "LANGUAGE 'English (UK)' ENCRYPTED WITH '' USER MINOR VERSION 3 USER MAJOR VERSION 2 "
      "LAST AUTOINC -5)");
  const TDataQuery& q = Master();
  EXPECT_EQ(q.StatementType, skCreateTable);
  EXPECT_TRUE(q.IfNotExists);
  EXPECT_EQ(q.TargetTableName, "db\\t");
  ASSERT_EQ(q.CreateFields.size(), 5u);
  TCreateField& id = *q.CreateFields[0];
  // Called on each of these columns before its type, size and limits are read. The argument is the
  // column's place counted from 1, so index 0 passes 1 and index 4 passes 5.
  id.BuildFieldInfo(1);
  EXPECT_EQ(id.Name, "id");
  // AUTOINC is not a data type of its own in the records: it becomes an integer with a subtype.
  EXPECT_EQ(id.DataType, dtInteger);
  EXPECT_EQ(id.SubType, stAutoInc);
  EXPECT_EQ(id.Description, "key");
  TCreateField& name = *q.CreateFields[1];
  name.BuildFieldInfo(2);
  EXPECT_EQ(name.DataType, dtString);
  EXPECT_EQ(name.Size, 20);
  // Two separate facts: Required is the value, RequiredGiven says that the statement mentioned it.
  // ALTER TABLE relies on the second to leave unmentioned attributes alone.
  EXPECT_TRUE(name.Required && name.RequiredGiven);
  // Default and limits are kept as text without the quotes. MIN and MAXIMUM are used here; the
  // long and short keywords are both accepted.
  EXPECT_EQ(name.DefaultValue, "x");
  EXPECT_EQ(name.MinValue, "a");
  EXPECT_EQ(name.MaxValue, "zz");
  EXPECT_EQ(name.CharCase, ccUpper);
  TCreateField& price = *q.CreateFields[2];
  price.BuildFieldInfo(3);
  EXPECT_EQ(price.DataType, dtBCD);
  // In DECIMAL(10,2) the second number gives the decimals.
  EXPECT_EQ(price.Decimals, 2);
  // The minus sign is a token of its own in the text but has to end up in the stored default.
  EXPECT_EQ(price.DefaultValue, "-1.5");
  TCreateField& when = *q.CreateFields[3];
  when.BuildFieldInfo(4);
  EXPECT_EQ(when.Name, "when");
  // The keyword is kept as text and not replaced by the time of parsing.
  EXPECT_EQ(when.DefaultValue, "CURRENT_TIMESTAMP");
  TCreateField& bin = *q.CreateFields[4];
  bin.BuildFieldInfo(5);
  EXPECT_EQ(bin.Size, 8);

  // The primary key is an entry in CreateIndexes. The modifiers between CONSTRAINT pk and PRIMARY
  // KEY belong to that same entry.
  ASSERT_EQ(q.CreateIndexes.size(), 1u);
  const TCreateIndex& key = *q.CreateIndexes[0];
  EXPECT_TRUE(key.Unique && key.Descending && key.NoCase);
  EXPECT_EQ(key.Compression, icFull);
  // 'name' was quoted and id was not; both end up as plain names, in the order written, which is
  // the order of the key.
  EXPECT_EQ(key.FieldNames, (std::vector<std::string>{"id", "name"}));
  // Must be present before its field list is read through the pointer. The text index has its own
  // record and does not count among CreateIndexes.
  ASSERT_NE(q.TextIndex, nullptr);
  EXPECT_EQ(q.TextIndex->FieldNames, (std::vector<std::string>{"name"}));
  // The two strings are first joined to "a  an the" and then split at the spaces. The double space
  // after "a" must not give an empty word.
  EXPECT_EQ(q.StopWords, (std::vector<std::string>{"a", "an", "the"}));
  // '-_' is read as two single characters, so the hyphen is a member of the set and does not mark
  // a range.
  EXPECT_TRUE(TDataQuery::CharSetHas(q.SpaceChars, '-'));
  EXPECT_TRUE(TDataQuery::CharSetHas(q.SpaceChars, '_'));
  // Space and include characters are separate sets: '@' was given for INCLUDE and must not leak
  // into SPACE.
  EXPECT_FALSE(TDataQuery::CharSetHas(q.SpaceChars, '@'));
  EXPECT_TRUE(TDataQuery::CharSetHas(q.IncludeChars, '@'));
  EXPECT_EQ(q.Description, "Table");
  EXPECT_EQ(q.BlobBlockSize, 1024);
  EXPECT_TRUE(q.EncryptedGiven);
  EXPECT_FALSE(q.Encrypted) << "an empty password leaves the table unencrypted";
  // MINOR was written before MAJOR, so the two versions can come in either order without being
  // swapped.
  EXPECT_EQ(q.UserMajorVersion, 2);
  EXPECT_EQ(q.UserMinorVersion, 3);
  EXPECT_EQ(q.LastAutoInc, -5);

  // Defaults of the options.
  Parse("CREATE TABLE t (a INT LAST AUTOINC 5)");
  // LAST AUTOINC follows the column without a comma and must still be read as a table option, not
  // as a column attribute.
  EXPECT_EQ(Master().LastAutoInc, 5);
  EXPECT_EQ(Master().BlobBlockSize, 512);
  EXPECT_EQ(Master().UserMajorVersion, 1);
  // After a comma DESCRIPTION describes the table.
  Parse("CREATE TABLE t (a INT, DESCRIPTION 'd')");
  EXPECT_TRUE(Master().DescriptionGiven);
  // Compare the id column of the long statement, where DESCRIPTION follows the type without a
  // comma and describes the column.
  EXPECT_FALSE(Master().CreateFields[0]->DescriptionGiven);
}

// CREATE INDEX and ALTER TABLE reuse the CreateFields and CreateIndexes records of CREATE TABLE,
// with flags for what to do with each entry. The DROP statements need names and flags alone.
TEST_F(SqlGrammarTest, IndexAlterAndDropRecords) {
  Parse(
      "CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS byName ON MEMORY t (name, city) COMPRESS "
      "DUPBYTE");
  TDataQuery& index = Master();
  EXPECT_EQ(index.StatementType, skCreateIndex);
  EXPECT_TRUE(index.IfNotExists && index.InMemoryTarget);
  // The name itself is kept on the query, with its letter case unchanged; modifiers, compression
  // and fields are in the index record.
  EXPECT_EQ(index.IndexName, "byName");
  EXPECT_EQ(index.TargetTableName, "t");
  ASSERT_EQ(index.CreateIndexes.size(), 1u);
  EXPECT_TRUE(index.CreateIndexes[0]->Unique && index.CreateIndexes[0]->Descending &&
              index.CreateIndexes[0]->NoCase);
  EXPECT_EQ(index.CreateIndexes[0]->Compression, icDuplicateByte);
  EXPECT_EQ(index.CreateIndexes[0]->FieldNames, (std::vector<std::string>{"name", "city"}));

  Parse(
      "ALTER TABLE t ADD COLUMN b INT AT 2 NOT NULL, REDEFINE c d CHAR(5) DEFAULT 'q', "
      "REDEFINE e DESCRIPTION 'E', DROP f, DROP PRIMARY KEY, ADD PRIMARY KEY (b), "
      "DESCRIPTION 'new' NOBACKUP");
  TDataQuery& alter = Master();
  EXPECT_EQ(alter.StatementType, skAlterTable);
  EXPECT_TRUE(alter.NoBackup && alter.DescriptionGiven);
  // Four column items, b, c, e and f, in the order written. The two PRIMARY KEY items between and
  // after them go to CreateIndexes instead.
  ASSERT_EQ(alter.CreateFields.size(), 4u);
  TCreateField& added = *alter.CreateFields[0];
  EXPECT_TRUE(added.Add && added.RequiredGiven);
  // AT 2 gives the position, and NOT NULL after it must still be read as part of the same column.
  EXPECT_EQ(added.Position, 2);
  TCreateField& renamed = *alter.CreateFields[1];
  renamed.BuildFieldInfo(3);
  EXPECT_TRUE(renamed.Redefine);
  // "REDEFINE c d CHAR(5)" keeps the existing column in Name and its new one in NewName, so the
  // column can still be looked up.
  EXPECT_EQ(renamed.Name, "c");
  EXPECT_EQ(renamed.NewName, "d");
  EXPECT_EQ(renamed.DataType, dtString);
  EXPECT_EQ(renamed.Size, 5);
  EXPECT_TRUE(renamed.DefaultValueGiven);
  TCreateField& described = *alter.CreateFields[2];
  // Without a data type in the text the flag stays false, which tells "keep the type" apart from a
  // newly written one.
  EXPECT_FALSE(described.HasDataType);
  EXPECT_TRUE(described.DescriptionGiven);
  EXPECT_FALSE(described.RequiredGiven) << "only the attributes written are changed";
  // A dropped column is an entry of the same list, told apart by its Drop flag.
  EXPECT_TRUE(alter.CreateFields[3]->Drop);
  ASSERT_EQ(alter.CreateIndexes.size(), 2u);
  // The order of the items is kept, with the drop ahead of the add. It matters because adding a
  // primary key while one exists is refused.
  EXPECT_TRUE(alter.CreateIndexes[0]->Drop);
  EXPECT_TRUE(alter.CreateIndexes[1]->Add);

  // A table option after the last item is not a new column name.
  Parse("ALTER TABLE t REDEFINE a INT NOBACKUP");
  EXPECT_TRUE(Master().NoBackup);
  // NOBACKUP is read as the table option and not as part of the column item before it.
  EXPECT_EQ(Master().CreateFields[0]->NewColumn, nullptr);

  Parse("DROP TABLE IF EXISTS MEMORY t");
  EXPECT_EQ(Master().StatementType, skDropTable);
  EXPECT_TRUE(Master().IfExists && Master().InMemoryTarget);
  EXPECT_EQ(Master().TargetTableName, "t");
  Parse("DROP INDEX IF EXISTS t.ix");
  EXPECT_EQ(Master().StatementType, skDropIndex);
  EXPECT_TRUE(Master().IfExists);
  EXPECT_EQ(Master().TargetTableName, "t");
  EXPECT_EQ(Master().IndexName, "ix");
  Parse("DROP INDEX db\\t.ix");
  // The dot separates table from index. The database prefix stays on the table name, as with other
  // targets.
  EXPECT_EQ(Master().TargetTableName, "db\\t");
}

// Covers the optional words of the transaction statements: WORK may be left out, a closing
// semicolon is accepted and keywords work in lower case. FLUSH is the one that changes a record.
TEST_F(SqlGrammarTest, TransactionStatements) {
  const struct {
    const char* sql;
    uint8_t kind;
    bool flush;
  } cases[] = {
      {"START TRANSACTION", skStartTransaction, false},
      {"ROLLBACK WORK;", skRollback, false},
      {"COMMIT", skCommit, false},
      {"commit work flush", skCommit, true},
  };
  for (const auto& c : cases) {
    Parse(c.sql);
    EXPECT_EQ(Master().StatementType, c.kind) << c.sql;
    EXPECT_EQ(Master().CommitFlush, c.flush) << c.sql;
  }
  EXPECT_EQ(InternalStatementTypeToString(skDropIndex), "DROP INDEX");
  // A number outside the known kinds gives a fixed text instead of an error.
  EXPECT_EQ(InternalStatementTypeToString(13), "UNKNOWN");
}

// Sets the limit on nesting against plain length. Deeply nested input must end in an ordinary
// syntax error instead of exhausting the stack, while long flat input must parse.
TEST_F(SqlGrammarTest, NestingAndLengthEndInErrorsOrSucceed) {
  // Sub-selects nested beyond the limit fail cleanly.
  std::string deep = "SELECT a FROM t";
  // Each round wraps the previous text in one more sub-select, so the result is 2000 levels deep
  // around the innermost SELECT.
  for (int i = 0; i < 2000; ++i) deep = "SELECT a FROM t WHERE a IN (" + deep + ")";
  int32_t position = -1;
  const std::string message = ErrorOf(deep, position);
  // Looks for part of the message, so the rest of its wording is left open.
  EXPECT_NE(message.find("nested too deeply"), std::string::npos) << message;

  // Parenthesized expressions likewise.
  const std::string parentheses = "SELECT a FROM t WHERE " + std::string(100000, '(') + "1";
  // The 100000 parentheses are not closed either, but the depth error has to come first, before
  // the parser reaches the end of the text.
  EXPECT_NE(ErrorOf(parentheses, position).find("nested too deeply"), std::string::npos);

  // Long chains take no stack.
  std::string chain = "SELECT a FROM t0";
  for (int i = 1; i < 20000; ++i) chain += " UNION SELECT a FROM t" + std::to_string(i);
  EXPECT_EQ(ErrorOf(chain, position), "");
  // The first SELECT plus 19999 added by the loop. They lie side by side in Queries and are linked
  // by pointers, not nested in one another.
  EXPECT_EQ(statement_->Queries.size(), 20000u);
  std::string joins = "SELECT a FROM " + std::string(5000, '(') + "t0";
  for (int i = 1; i <= 5000; ++i) {
    // Each round closes one of the 5000 parentheses opened in front, giving "((t0 JOIN t1 ON a =
    // b) JOIN t2 ON a = b)" for two rounds. Parentheses around sources may thus go far deeper than
    // those in expressions.
    joins += " JOIN t" + std::to_string(i) + " ON a = b)";
  }
  EXPECT_EQ(ErrorOf(joins, position), "");
  // t0 and the 5000 tables joined to it.
  EXPECT_EQ(Master().SourceTables.size(), 5001u);
}

}  // namespace
}  // namespace tessel
