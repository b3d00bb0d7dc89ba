// SELECT execution through SQL text: result columns and names, WHERE as
// filters, live and canned results, aggregates, ordering, joins, unions,
// sub-selects, and the errors of unknown tables, columns and functions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/core/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "tests/engine/sql/sql_expect.h"
#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Header line and rows, values separated by "|", NULL for no value.
std::string Text(const TSqlResult& result) {
  std::string text;
  // The header is written even when there are no rows, so an empty result is its column names
  // alone.
  for (size_t i = 0; i < result.columns.size(); ++i) {
    text += (i ? "|" : "") + result.columns[i].FieldName.Str();
  }
  for (const auto& row : result.rows) {
    // The line break goes before each row, not after it, so the expected texts end without one.
    text += "\n";
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : "NULL");
  }
  return text;
}

// Two small tables whose gaps serve the NULL and outer join cases: Dee has no department, Cid has
// no hire date, and department 30 has no employees. Many expected texts depend on these rows, so a
// changed row means checking them again.
class SqlSelectTest : public ::testing::Test {
 protected:
  SqlSelectTest() : db_("", dir_.Path()) {
    for (const char* sql : {
             "CREATE TABLE emp (id INTEGER, name CHAR(20), dept INTEGER, pay INTEGER, "
             "hired DATE, PRIMARY KEY (id))",
             "CREATE INDEX bydept ON emp (dept)",
             "CREATE TABLE dept (id INTEGER, title CHAR(20))",
             "INSERT INTO emp VALUES (1, 'Ann', 10, 100, '2020-01-01')",
             "INSERT INTO emp VALUES (2, 'Bob', 10, 200, '2020-01-04')",
             "INSERT INTO emp VALUES (3, 'Cid', 20, 300, NULL)",
             "INSERT INTO emp VALUES (4, 'Dee', NULL, 400, '2021-06-30')",
             "INSERT INTO dept VALUES (10, 'Sales')",
             "INSERT INTO dept VALUES (20, 'Tools')",
             "INSERT INTO dept VALUES (30, 'Empty')",
         }) {
      db_.Run(sql);
    }
  }
  std::string Query(const std::string& sql) { return Text(db_.Run(sql)); }

  // Declared before db_, which is opened on its path and must be closed before the directory is
  // removed.
  TTempDir dir_;
  TSqlTestDatabase db_;
};

// Some expected values worked out: RUNSUM carries on across groups, 400, 400 + 300 = 700, 700 +
// 300 = 1000. AVG(hired) skips Cid's NULL and averages days 0, 3 and 546 from 2020-01-01, which is
// day 183, 2020-07-02. UNION merges the repeated 10, while UNION ALL keeps all three. In the LEFT
// OUTER JOIN with a WHERE, the unmatched 'Empty' row drops out because NULL <> 'Ann' is not true.
TEST_F(SqlSelectTest, ResultRowsOfEachClause) {
  struct TCase {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT * FROM dept, emp WHERE emp.dept = dept.id AND pay > 150",
       "id|title|id_1|name|dept|pay|hired\n10|Sales|2|Bob|10|200|2020-01-04\n"
       "20|Tools|3|Cid|20|300|NULL"},
      {"SELECT name, pay * 2 AS twice, 'k' FROM emp WHERE dept = 10",
       "name|twice|Expression\nAnn|200|k\nBob|400|k"},
      {"SELECT name FROM emp WHERE 250 < pay", "name\nCid\nDee"},
      // Index ranges: exclusive integer bounds, BETWEEN beside a filter,
      // an empty range, and a bound no integer key holds.
      {"SELECT name FROM emp WHERE id > 1 AND 4 > id", "name\nBob\nCid"},
      {"SELECT name FROM emp WHERE id BETWEEN 2 AND 3 AND pay > 250", "name\nCid"},
      {"SELECT COUNT(*) FROM emp WHERE id >= 3 AND id <= 2", "Count Of *\n0"},
      {"SELECT name FROM emp WHERE id = 2.5 OR id = 4", "name\nDee"},
      {"SELECT name FROM emp WHERE id >= 2.5 AND id <= 3", "name\nCid"},
      {"SELECT name FROM emp ORDER BY pay DESC TOP 2", "name\nDee\nCid"},
      {"SELECT name FROM emp TOP 1", "name\nAnn"},
      {"SELECT DISTINCT dept FROM emp ORDER BY dept", "dept\nNULL\n10\n20"},
      {"SELECT dept, COUNT(*), SUM(pay), AVG(pay), MIN(hired), MAX(pay) FROM emp "
       "WHERE dept IS NOT NULL GROUP BY dept",
       "dept|Count Of *|Sum Of pay|Average Of pay|Min Of hired|Max Of pay\n"
       "10|2|300|150|2020-01-01|200\n20|1|300|300|NULL|300"},
      {"SELECT dept, RUNSUM(pay) FROM emp GROUP BY dept", "dept|Running Sum Of pay\n"
                                                          "NULL|400\n10|700\n20|1000"},
      {"SELECT dept, SUM(pay) FROM emp GROUP BY dept HAVING SUM(pay) > 300",
       "dept|Sum Of pay\nNULL|400"},
      {"SELECT AVG(hired), COUNT(hired) FROM emp",
       "Average Of hired|Count Of hired\n2020-07-02|3"},
      {"SELECT COUNT(name), 1 FROM emp WHERE pay > 1000", "Count Of name|Expression\n0|1"},
      {"SELECT COUNT(*) FROM emp WHERE dept = 10", "Count Of *\n2"},
      {"SELECT title, name FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id",
       "title|name\nSales|Ann\nSales|Bob\nTools|Cid\nEmpty|NULL"},
      {"SELECT title, name FROM dept LEFT OUTER JOIN emp ON emp.dept = dept.id "
       "WHERE name <> 'Ann'",
       "title|name\nSales|Bob\nTools|Cid"},
      {"SELECT name, title FROM emp RIGHT OUTER JOIN dept ON emp.dept = dept.id",
       "name|title\nAnn|Sales\nBob|Sales\nCid|Tools\nNULL|Empty"},
      {"SELECT dept FROM emp WHERE dept = 10 UNION SELECT id FROM dept", "dept\n10\n20\n30"},
      {"SELECT dept FROM emp WHERE dept = 10 UNION ALL SELECT id FROM dept WHERE id < 20",
       "dept\n10\n10\n10"},
      {"SELECT title FROM dept WHERE id IN (SELECT dept FROM emp) ORDER BY title DESC",
       "title\nTools\nSales"},
      {"SELECT title FROM dept WHERE id NOT IN (SELECT dept FROM emp WHERE pay < 250)",
       "title\nTools\nEmpty"},
  };
  for (const TCase& c : cases) {
    // Adds the SQL text to a failure, as the cases share one EXPECT line.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.expected);
  }
}

TEST_F(SqlSelectTest, IntoATableAndWithLocks) {
  // One statement both creates the table and returns its rows.
  EXPECT_EQ(Query("SELECT name, pay INTO kept FROM emp WHERE pay < 250 WITH LOCKS"),
            "name|pay\nAnn|100\nBob|200");
  // Eve's pay of 50 meets the WHERE of the SELECT above, so she would show up in kept if it still
  // followed emp.
  db_.Run("INSERT INTO emp VALUES (5, 'Eve', 10, 50, NULL)");
  // The table INTO made stays as it was filled.
  EXPECT_EQ(Query("SELECT * FROM kept"), "name|pay\nAnn|100\nBob|200");
  // kept exists by now, so a second INTO raises an error instead of replacing it.
  EXPECT_THROW(db_.Run("SELECT name INTO kept FROM emp"), ETesselEngineError);
  // A table name that leads out of the database directory is refused.
  EXPECT_THROW(db_.Run("SELECT name INTO \"../kept\" FROM emp"), ETesselEngineError);
}

// Both aliases below end in the same 30 characters. The first, 36 long, loses its leading
// "abcdef". The second, 38 long, would give the same name, so it gives up two more leading
// characters to make room for "_1" and stays at 30.
TEST_F(SqlSelectTest, RowLimitAndAliasNames) {
  TQueryStatement statement(db_.Database());
  // Zero is a real limit and does not mean unlimited: the statement still gives a cursor, with no
  // records in it.
  statement.SetMaxNumOfRows(0);
  statement.PrepareStatement("SELECT * FROM emp");
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 0);
  // The last 30 characters of a long alias, and "_1" on a clash within them.
  EXPECT_EQ(Query("SELECT name AS abcdefghijabcdefghijabcdefghijXYZ123, "
                  "pay AS qqabcdefghijabcdefghijabcdefghijXYZ123 FROM emp WHERE id = 1"),
            "ghijabcdefghijabcdefghijXYZ123|ijabcdefghijabcdefghijXYZ123_1\nAnn|100");
}

TEST_F(SqlSelectTest, LiveResultEditsTheTableAndCannedDoesNot) {
  TQueryStatement live(db_.Database());
  // Set before PrepareStatement, since ResultIsLive is already read after preparing and before the
  // first execution. It is a request only: the ORDER BY pay further down is refused a live result.
  live.RequestLive = true;
  live.PrepareStatement("SELECT name, pay FROM emp WHERE dept = 10");
  EXPECT_TRUE(live.ResultIsLive);
  TDataCursor* cursor = nullptr;
  live.ExecuteStatement(cursor, 0, false, nullptr, 0, nullptr);
  ASSERT_NE(cursor, nullptr);
  // For a SELECT this is the number of rows selected, here Ann and Bob.
  EXPECT_EQ(live.RowsAffected, 2);
  // The WHERE condition is answered by the table's index: a range on it.
  EXPECT_TRUE(cursor->GetRangeActive());
  EXPECT_EQ(cursor->GetIndexName(), "bydept");
  // Record buffers belong to the caller and take their size from the cursor.
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
  cursor->SetToBegin();
  // SetToBegin stands before the first record, so one step is needed to reach Ann. A status of 0
  // means a record was read.
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  cursor->GetCurrentRecord(buffer.data(), true);
  const int32_t pay = 111;
  // Fields are numbered from 1 in the order of the select list, so 2 is pay. This changes the
  // buffer alone; ModifyRecord then writes it to the table.
  cursor->PutField(2, buffer.data(), &pay);
  cursor->ModifyRecord(buffer.data());
  // Reads the table through a separate statement, so the new value must have reached emp itself.
  EXPECT_EQ(Query("SELECT pay FROM emp WHERE id = 1"), "pay\n111");

  // A join (or an ORDER BY no index gives) makes the result canned.
  TQueryStatement canned(db_.Database());
  canned.RequestLive = true;
  canned.PrepareStatement("SELECT name, pay FROM emp ORDER BY pay");
  EXPECT_FALSE(canned.ResultIsLive);
  // From here `cursor` stands for the canned result; the live one is not used again.
  canned.ExecuteStatement(cursor, 0, false, nullptr, 0, nullptr);
  cursor->SetToBegin();
  // The buffer can be used again because both statements select the same two columns. Another
  // select list would need a buffer of its own size.
  ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
  const int32_t other = 999;
  // Ann, now at 111, is still the lowest paid and so the first row here. If this result were live,
  // her row in emp would become 999.
  cursor->PutField(2, buffer.data(), &other);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(Query("SELECT pay FROM emp WHERE id = 1"), "pay\n111");

  // A parameter is a constant to the WHERE conditions: the primary index
  // answers it, and a condition no range gives is a filter the index of
  // its column serves.
  TQueryStatement lookup(db_.Database());
  lookup.RequestLive = true;
  lookup.PrepareStatement("SELECT name FROM emp WHERE id = ? AND dept >= ?");
  // Describes the parameters as fields, numbered in the order of the question marks. Sizes and
  // offsets have to agree with the `values` array that is passed along.
  TFieldDefinition parameters[2] = {MakeFieldDefinition(1, "p", dtInteger),
                                    MakeFieldDefinition(2, "q", dtInteger)};
  parameters[0].PhysicalSize = parameters[1].PhysicalSize = 4;
  // The second value starts after the first one's leading byte and its four bytes of PhysicalSize.
  parameters[1].Offset = 5;
  const uint8_t values[10] = {1, 3, 0, 0, 0, 1, 20, 0, 0, 0};
  lookup.ExecuteStatement(cursor, 2, false, values, 2, parameters);
  EXPECT_EQ(cursor->GetRecordCount(), 1);
  EXPECT_TRUE(cursor->GetRangeActive());
  // The condition on id gives the range, although bydept could have given one for the other
  // condition.
  EXPECT_EQ(cursor->GetIndexPos(), PRIMARY_INDEX_POS);
  // The condition on dept is left over from the range and is the one filter that uses an index.
  ASSERT_EQ(cursor->GetFilterIndexUses().size(), 1u);
  EXPECT_EQ(cursor->GetFilterIndexUses().front().Index, "bydept");

  // An ORDER BY that the primary index gives stays live, in its order.
  TQueryStatement ordered(db_.Database());
  ordered.RequestLive = true;
  ordered.PrepareStatement("SELECT * FROM emp ORDER BY id");
  EXPECT_TRUE(ordered.ResultIsLive);
}

TEST_F(SqlSelectTest, AResultIsSavedAsATableOfTheDatabaseOnly) {
  TQueryStatement statement(db_.Database());
  // Grouped, so the rows exist in the result only and saving has to write them out as a table.
  statement.PrepareStatement("SELECT dept, SUM(pay) AS total FROM emp GROUP BY dept");
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, false, nullptr, 0, nullptr);
  // Needs the executed statement, whose result it copies. The alias total becomes a column name of
  // the new table.
  statement.SaveResultToTable("saved", "", false);
  EXPECT_EQ(Query("SELECT * FROM saved"), "dept|total\nNULL|400\n10|300\n20|300");
  // A parent directory, a subdirectory and a backslash form: each would place the table outside
  // the database directory itself.
  for (const char* name : {"../saved", "sub/saved", "..\\saved"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(statement.SaveResultToTable(name, "", false), ETesselEngineError);
  }
  // Here the name is plain and it is the directory argument that points elsewhere.
  EXPECT_THROW(statement.SaveResultToTable("x", "/tmp", false), ETesselEngineError);
}

// Both statements run once before the other process writes and once after it, without being
// prepared again. Their second run must therefore notice the change by itself and not answer from
// what this process read before.
TEST_F(SqlSelectTest, ASelectSeesAChangeMadeByAnotherProcess) {
  TQueryStatement live(db_.Database());
  live.RequestLive = true;
  live.PrepareStatement("SELECT * FROM dept");
  TDataCursor* liveCursor = nullptr;
  live.ExecuteStatement(liveCursor, 0, false, nullptr, 0, nullptr);
  TQueryStatement canned(db_.Database());
  canned.PrepareStatement("SELECT title FROM dept ORDER BY title");
  TDataCursor* cannedCursor = nullptr;
  canned.ExecuteStatement(cannedCursor, 0, false, nullptr, 0, nullptr);
  // The counts before the change, so that the 4 found later can come only from the added row.
  ASSERT_EQ(liveCursor->GetRecordCount(), 3);
  ASSERT_EQ(cannedCursor->GetRecordCount(), 3);

  // The other process has an engine of its own: it execs nothing, but
  // opens the table anew with its own files and locks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reported to the parent as exit code: 0 for one row inserted, 2 for another count, 3 for an
    // exception.
    int code = 1;
    try {
      // Lives inside the try block, so its database is closed before _exit, which runs no
      // destructors.
      TSqlTestDatabase other("", dir_.Path());
      code = other.Run("INSERT INTO dept VALUES (40, 'Added')").rowsAffected == 1 ? 0 : 2;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  // Waits for the child to end, so the row is written before the statements run again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended normally and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // Executed again as it stands; the live result must count the new row, 3 + 1 = 4.
  live.ExecuteStatement(liveCursor, 0, false, nullptr, 0, nullptr);
  EXPECT_EQ(liveCursor->GetRecordCount(), 4);
  // The canned result is a copy made by the first run, so it has to be built anew to hold the
  // fourth title.
  canned.ExecuteStatement(cannedCursor, 0, false, nullptr, 0, nullptr);
  EXPECT_EQ(cannedCursor->GetRecordCount(), 4);
}

TEST_F(SqlSelectTest, ErrorsOfUnknownNamesAndMisusedClauses) {
  // Column numbers in ORDER BY refer to the select list and start at 1. That is why 3 is refused
  // for `SELECT name` although emp has five columns.
  struct TCase {
    const char* sql;
    uint16_t code;
    const char* text;
  } cases[] = {
      {"SELECT * FROM nosuch", TESSEL_OSENOENT, "does not exist"},
      {"SELECT nosuch FROM emp", TESSEL_SQLPARSE, "Invalid column name 'nosuch'"},
      {"SELECT emp.name FROM dept", TESSEL_SQLPARSE, "Invalid column name 'name'"},
      {"SELECT NOSUCHFN(name) FROM emp", TESSEL_SQLPARSE, "Unknown or unexpected function"},
      {"SELECT name, SUM(pay) FROM emp", TESSEL_SQLPARSE,
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT name FROM emp HAVING pay > 1", TESSEL_SQLPARSE,
       "A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT name FROM emp ORDER BY 0", TESSEL_SQLPARSE,
       "Invalid column number '0' specified in ORDER BY clause"},
      {"SELECT name FROM emp ORDER BY 3", TESSEL_SQLPARSE,
       "Invalid column number '3' specified in ORDER BY clause"},
      {"SELECT name FROM emp ORDER BY nosuch", TESSEL_SQLPARSE,
       "Invalid column name 'nosuch' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT dept, SUM(pay) FROM emp GROUP BY dept HAVING MIN(pay) > 1", TESSEL_SQLPARSE,
       "Expression in HAVING clause not found in source columns"},
      {"SELECT NULL FROM emp", TESSEL_SQLPARSE, "Column expression cannot be a NULL constant"},
      {"SELECT id FROM emp UNION SELECT id, title FROM dept", TESSEL_SQLPARSE,
       "The number of columns  in the UNION query must match the  number of columns"},
      {"SELECT id FROM emp UNION SELECT title FROM dept", TESSEL_SQLPARSE,
       "Type mismatch between column expression 'title' in the UNION query"},
      {"SELECT * FROM emp WHERE pay", TESSEL_SQLPARSE,
       "WHERE or JOIN clause must be a boolean expression"},
  };
  // Run against the same database in turn, which works as each of the statements fails and leaves
  // the tables as they were.
  for (const TCase& c : cases) ExpectSqlError(db_, c.sql, c.code, c.text);
}

}  // namespace
}  // namespace tessel::testing
