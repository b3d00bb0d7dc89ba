// INSERT, UPDATE and DELETE through SQL text: values checked and
// converted, rows counted, the implicit transaction with its commit
// interval, and explicit transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"

#include "tests/engine/sql/sql_expect.h"
#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Flattens one column into a single string, with ';' after each value, so that one comparison
// checks the values, their order and the number of rows: keys 7 and 8 give "7;8;", and a result
// without rows gives "". A NULL is written as the word NULL. `column` counts from 0 in the order
// of the select list and must lie within it, as it is not checked.
std::string Column(const TSqlResult& result, size_t column = 0) {
  std::string text;
  for (const auto& row : result.rows) text += (row[column] ? *row[column] : "NULL") + ";";
  return text;
}

// `text` may be just a part of the message: the tests give the same error in a longer and a
// shorter form.
void ExpectError(TSqlTestDatabase& db, const std::string& sql, uint16_t code,
                 const std::string& text) {
  ExpectSqlError(db, sql, code, text);
}

// Each test gets a fixture of its own, so it starts with an empty table t in a new directory and
// auto-increment values from 1.
class SqlModifyTest : public ::testing::Test {
 protected:
  SqlModifyTest() : db_("", dir_.Path()) {
    db_.Run("CREATE TABLE t (n AUTOINC, k INTEGER, s CHAR(10), d DATE, m MEMO, PRIMARY KEY (k))");
  }
  // Adds keys 1 to `rows` with s = 'v1', 'v2' and so on, one statement per row. n is left out, so
  // the table numbers it; d and m are left out too and stay NULL.
  void Fill(int rows) {
    for (int i = 1; i <= rows; ++i) {
      db_.Run("INSERT INTO t (k, s) VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) +
              "')");
    }
  }

  // Must be declared before db_: the constructor passes its path to db_, and members are destroyed
  // in reverse order, so the database closes before its directory goes.
  TTempDir dir_;
  TSqlTestDatabase db_;
};

TEST_F(SqlModifyTest, InsertChecksAndConvertsItsValues) {
  EXPECT_EQ(db_.Run("INSERT INTO t VALUES (0, 7, 'x', '2024-02-29', 'memo')").rowsAffected, 1);
  EXPECT_EQ(Column(db_.Run("SELECT d, m, n FROM t"), 0), "2024-02-29;");
  EXPECT_EQ(Column(db_.Run("SELECT d, m, n FROM t"), 1), "memo;");
  // The 0 given for n was not stored: the column took its first auto-increment value instead.
  EXPECT_EQ(Column(db_.Run("SELECT d, m, n FROM t"), 2), "1;");
  // NOAUTOINC keeps the auto-increment value given.
  db_.Run("INSERT INTO t VALUES (50, 8, 'y', NULL, NULL) NOAUTOINC");
  EXPECT_EQ(Column(db_.Run("SELECT n FROM t WHERE k = 8")), "50;");
  // Reads and fills the same table. Only the two rows present at the start are copied, to 107 and
  // 108; meeting the new rows again would add keys such as 207.
  db_.Run("INSERT INTO t SELECT n, k + 100, s, d, m FROM t");
  EXPECT_EQ(Column(db_.Run("SELECT k FROM t ORDER BY k")), "7;8;107;108;");

  ExpectError(db_, "INSERT INTO t VALUES (1, 2)", TESSEL_SQLPARSE,
              "The number of values must match the number of table columns");
  // The 30th of February has the right form but is no date, whereas the leap day 2024-02-29 was
  // accepted above.
  ExpectError(db_, "INSERT INTO t (k, d) VALUES (3, '2024-02-30')", TESSEL_SQLPARSE,
              "Date, time, or timestamp expression expected, instead found '2024-02-30' in "
              "update values");
  ExpectError(db_, "INSERT INTO t (k, nosuch) VALUES (3, 1)", TESSEL_SQLPARSE,
              "Invalid column name 'nosuch'");
  ExpectError(db_, "INSERT INTO t (k, d) VALUES (3, 4.5)", TESSEL_SQLPARSE,
              "Type mismatch between column 'd' and constant");
  // Key 7 is held by the first row, so the value converts well and the primary key refuses it.
  ExpectError(db_, "INSERT INTO t (k) VALUES (7)", TESSEL_KEYVIOL, "");
}

TEST_F(SqlModifyTest, LastAutoIncNamesATableOfTheDatabase) {
  Fill(2);
  db_.Run("CREATE TABLE c (pn INTEGER)");
  // The function names t while the insert goes to c: Fill(2) left 2 as the last number given in t.
  // The single row of c then lets the SELECTs below return one value each.
  db_.Run("INSERT INTO c VALUES (LASTAUTOINC('t'))");
  EXPECT_EQ(Column(db_.Run("SELECT pn, IDENT_CURRENT('t') FROM c"), 0), "2;");
  EXPECT_EQ(Column(db_.Run("SELECT pn, IDENT_CURRENT('t') FROM c"), 1), "2;");
  ExpectError(db_, "SELECT LASTAUTOINC('nosuch') FROM c", TESSEL_SQLPARSE,
              "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  ExpectError(db_, "SELECT LASTAUTOINC('../t') FROM c", TESSEL_SQLPARSE, "Illegal use");
}

TEST_F(SqlModifyTest, UpdateAndDeleteCountTheRowsTheyChange) {
  Fill(5);
  // Gives row 2 a memo, so that setting m to NULL further down has something to empty.
  db_.Run("UPDATE t SET m = 'text' WHERE k = 2");
  // Keys 4 and 5 become 14 and 15, which keeps the order of the rows for the check below.
  EXPECT_EQ(db_.Run("UPDATE t SET s = s || '!', k = k + 10 WHERE k > 3").rowsAffected, 2);
  EXPECT_EQ(Column(db_.Run("SELECT s FROM t ORDER BY k")), "v1;v2;v3;v4!;v5!;");
  // Records that leave the WHERE filter when changed are each met once.
  EXPECT_EQ(db_.Run("UPDATE t SET k = k + 100 WHERE k < 3").rowsAffected, 2);
  // Brings 101 and 102 back to 1 and 2. A count of 2 also shows that the update before it moved
  // each row by 100 once.
  EXPECT_EQ(db_.Run("UPDATE t SET k = k - 100 WHERE k > 100").rowsAffected, 2);
  EXPECT_EQ(Column(db_.Run("SELECT k FROM t ORDER BY k")), "1;2;3;14;15;");
  // Setting a blob to NULL empties it.
  db_.Run("UPDATE t SET m = NULL");
  EXPECT_EQ(Column(db_.Run("SELECT m FROM t WHERE k = 2")), "NULL;");

  // A target joined to two matching rows changes once and counts once.
  db_.Run("CREATE TABLE j (k INTEGER, w CHAR(5))");
  db_.Run("INSERT INTO j VALUES (1, 'a')");
  db_.Run("INSERT INTO j VALUES (1, 'b')");
  // Row 1 of t matches both rows of j, so the join yields it twice.
  EXPECT_EQ(db_.Run("UPDATE t SET s = 'joined' FROM t, j WHERE t.k = j.k").rowsAffected, 1);
  EXPECT_EQ(Column(db_.Run("SELECT s FROM t WHERE k = 1")), "joined;");

  EXPECT_EQ(db_.Run("DELETE FROM t WHERE k > 10").rowsAffected, 2);
  // Without a WHERE the remaining keys 1, 2 and 3 go, after 14 and 15 were deleted above.
  EXPECT_EQ(db_.Run("DELETE FROM t").rowsAffected, 3);
  EXPECT_EQ(Column(db_.Run("SELECT COUNT(*) FROM t")), "0;");
}

TEST_F(SqlModifyTest, AFailingStatementRollsBackToItsLastCommit) {
  Fill(10);
  // k + 5 collides with an existing key at the sixth row in key order: the
  // whole statement is undone.
  ExpectError(db_, "UPDATE t SET k = k + 5 WHERE k <= 6", TESSEL_KEYVIOL, "");
  // 1 + 2 + ... + 10 = 55. A changed key left behind would add 5 to the sum.
  EXPECT_EQ(Column(db_.Run("SELECT SUM(k) FROM t")), "55;");
  // With a commit interval of 2 the rows of the completed intervals stay.
  db_.Run("CREATE TABLE u (k INTEGER, PRIMARY KEY (k))");
  // Set up to collide with the fourth row of the SELECT below, 4 + 100.
  db_.Run("INSERT INTO u VALUES (104)");
  ExpectError(db_, "INSERT INTO u SELECT k + 100 FROM t ORDER BY k COMMIT INTERVAL 2",
              TESSEL_KEYVIOL, "");
  // 101 and 102 were committed as the first interval. 103 was in the second one and is undone when
  // 104 fails; the 104 seen here is the row inserted beforehand.
  EXPECT_EQ(Column(db_.Run("SELECT k FROM u ORDER BY k")), "101;102;104;");
}

TEST_F(SqlModifyTest, ProgressReportsAndAStopKeepsTheRowsDone) {
  Fill(40);
  // State shared with the callback through its data pointer. The default stopAt of 101 lies above
  // any percentage, so a run is stopped only if a test lowers it.
  struct TSeen {
    std::vector<int32_t> percents;
    int32_t stopAt = 101;
  } seen;
  // Captures nothing and reaches its state through `data`, so `seen` has to outlive the statements
  // that report to it.
  auto progress = [](void* data, int32_t percent, bool& abort) {
    auto& s = *static_cast<TSeen*>(data);
    s.percents.push_back(percent);
    abort = percent >= s.stopAt;
  };
  {
    TQueryStatement statement(db_.Database());
    statement.SetQueryProgressCallback(&seen, progress);
    statement.PrepareStatement("SELECT k FROM t");
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, 0, false, nullptr, 0, nullptr);
    ASSERT_FALSE(seen.percents.empty());
    EXPECT_TRUE(std::is_sorted(seen.percents.begin(), seen.percents.end()));
    EXPECT_EQ(seen.percents.back(), 100);
    EXPECT_EQ(seen.percents.size(), 20u);  // every 5 % with 20 progress steps
  }
  // Clears the percentages of the SELECT and puts stopAt back before it is lowered.
  seen = TSeen{};
  seen.stopAt = 50;
  TQueryStatement update(db_.Database());
  update.SetQueryProgressCallback(&seen, progress);
  update.PrepareStatement("UPDATE t SET s = 'done'");
  TDataCursor* none = nullptr;
  update.ExecuteStatement(none, 0, false, nullptr, 0, nullptr);
  // Half of 40 rows. The abort ends the statement without an error and without undoing the rows
  // already changed, unlike a key violation.
  EXPECT_EQ(update.RowsAffected, 20);
  EXPECT_EQ(Column(db_.Run("SELECT COUNT(*) FROM t WHERE s = 'done'")), "20;");
}

TEST_F(SqlModifyTest, ExplicitTransactionsSpanStatements) {
  Fill(3);
  const TSqlResult script =
      db_.Run("DELETE FROM t WHERE k = 1; START TRANSACTION; UPDATE t SET s = 'gone'; ROLLBACK");
  // The count is that of the DELETE, which ran before the transaction started and so survives the
  // ROLLBACK. The two rows of the undone UPDATE are not in it.
  EXPECT_EQ(script.rowsAffected, 1);
  EXPECT_EQ(Column(db_.Run("SELECT s FROM t ORDER BY k")), "v2;v3;");
  db_.Run("START TRANSACTION; DELETE FROM t WHERE k = 2; COMMIT FLUSH");
  EXPECT_EQ(Column(db_.Run("SELECT k FROM t")), "3;");
  ExpectError(db_, "START TRANSACTION; START TRANSACTION", TESSEL_SQLPARSE,
              "Transaction already in progress for database '");
  // The first START TRANSACTION of the failed script took effect and is still open. Without this
  // ROLLBACK the COMMIT below would find a transaction and raise no error.
  db_.Run("ROLLBACK");
  ExpectError(db_, "COMMIT", TESSEL_SQLPARSE, "Transaction not in progress for database '");
  ExpectError(db_, "ROLLBACK WORK", TESSEL_SQLPARSE, "Transaction not in progress");
}

}  // namespace
}  // namespace tessel::testing
