// CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX
// through SQL text, checked against the table's definitions.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/cursor/data_cursor.h"
#include "tests/engine/sql/sql_expect.h"
#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

// Runs definition statements as SQL text against a database in a temporary directory and compares
// the resulting table with one line of text. A test changes a table through db_.Run, then Describe
// opens a cursor on it and spells out its fields and indexes. Statements that must be refused go
// through ExpectError, which checks the error code and part of the message. Statements within a
// test build on one another, so their order matters.
class SqlDdlTest : public ::testing::Test {
 protected:
  SqlDdlTest() : db_("", dir_.Path()) {}

  // "number:name:type:size:required" per field in position order, then the
  // primary key's field numbers and the secondary index names.
  std::string Describe(const std::string& table) {
    TDataCursor cursor(db_.Database());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::string text;
    for (const TFieldDefinition& f : cursor.Fields()) {
      text += std::to_string(f.FieldNumber) + ":" + f.FieldName.Str() + ":" +
              GetDataTypeName(f.DataType, f.SubType) + ":" + std::to_string(f.Size) +
              (f.Required ? ":req" : "") + " ";
    }
    text += "pk(";
    // Key fields are read only when a primary key exists; a table without one gives "pk()".
    if (!cursor.GetNoPrimaryIndex()) {
      for (uint16_t field : cursor.GetKeyFields(0)) text += std::to_string(field) + ",";
    }
    text += ")";
    // Slot 0 is the primary key read above, so secondary indexes start at 1 and the count is an
    // inclusive bound.
    for (int slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
      text += " " + cursor.GetIndexDefinition(slot).IndexName.Str();
    }
    return text;
  }
  void ExpectError(const std::string& sql, uint16_t code, const std::string& text) {
    ExpectSqlError(db_, sql, code, text);
  }

  // Must stay ahead of db_: members are built in this order and db_ takes the path, and
  // destruction in reverse keeps the directory until the database is gone.
  TTempDir dir_;
  TSqlTestDatabase db_;
};

TEST_F(SqlDdlTest, CreateTableAndIndexes) {
  db_.Run("CREATE TABLE t (a INTEGER NOT NULL, b CHAR(10) DEFAULT 'x', PRIMARY KEY (a))");
  db_.Run("CREATE UNIQUE NOCASE INDEX byb ON t (b)");
  EXPECT_EQ(Describe("t"), "1:a:integer:0:req 2:b:string:10 pk(1,) byb");
  db_.Run("CREATE TABLE IF NOT EXISTS t (z INTEGER)");
  db_.Run("CREATE INDEX IF NOT EXISTS byb ON t (a)");
  EXPECT_EQ(Describe("t"), "1:a:integer:0:req 2:b:string:10 pk(1,) byb");
  ExpectError("CREATE TABLE t (z INTEGER)", TESSEL_TABLEEXISTS, "");
  ExpectError("CREATE TABLE c (a INTEGER, b CHAR(10), PRIMARY KEY (z))", TESSEL_SQLPARSE,
              "Invalid field name 'z' specified for index");
  ExpectError("CREATE INDEX ix ON t (nosuch)", TESSEL_SQLPARSE,
              "Invalid field name 'nosuch' specified for index ix");
  // The default of b applies to rows inserted without it.
  db_.Run("INSERT INTO t (a) VALUES (1)");
  EXPECT_EQ(*db_.Run("SELECT b FROM t").rows.at(0).at(0), "x");
}

TEST_F(SqlDdlTest, AlterTableChangesOnlyWhatItNames) {
  db_.Run("CREATE TABLE t (a INTEGER, b CHAR(10), PRIMARY KEY (a))");
  db_.Run("INSERT INTO t VALUES (1, 'one')");
  db_.Run("ALTER TABLE t ADD c INTEGER AT 1");
  // Inserting c at position 1 moves a from 1 to 2, and the primary key's field number has to
  // follow it.
  EXPECT_EQ(Describe("t"), "1:c:integer:0 2:a:integer:0 3:b:string:10 pk(2,)");
  db_.Run("ALTER TABLE t REDEFINE b NOT NULL");
  EXPECT_EQ(Describe("t"), "1:c:integer:0 2:a:integer:0 3:b:string:10:req pk(2,)");
  db_.Run("ALTER TABLE t REDEFINE b b2 CHAR(20)");
  // NOT NULL came from the previous statement and is not repeated here, yet it must survive the
  // rename and the wider size.
  EXPECT_EQ(Describe("t"), "1:c:integer:0 2:a:integer:0 3:b2:string:20:req pk(2,)");
  EXPECT_EQ(*db_.Run("SELECT b2 FROM t").rows.at(0).at(0), "one");
  ExpectError("ALTER TABLE t ADD PRIMARY KEY (c)", TESSEL_SQLPARSE,
              "Cannot REDEFINE the primary key using the ADD keyword");
  ExpectError("ALTER TABLE t DROP nosuch", TESSEL_SQLPARSE, "Column nosuch not found");
  db_.Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b2)");
  db_.Run("ALTER TABLE t DROP c");
  // The key now lies on b2, which was field 3. With c gone it is field 2, so this "pk(2,)" means a
  // different column than the ones above.
  EXPECT_EQ(Describe("t"), "1:a:integer:0 2:b2:string:20:req pk(2,)");
}

TEST_F(SqlDdlTest, TablesAScriptUsedAreFreeForDefinitionChanges) {
  // The statements of a script share their tables' cursors; a definition
  // change in the script, or after it, still has the table to itself.
  db_.Run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); SELECT * FROM t; "
          "INSERT INTO t VALUES (2); ALTER TABLE t ADD b CHAR(3); INSERT INTO t VALUES (3, 'x')");
  // Rows 1 and 2 were inserted before the ALTER and row 3 after it, so both sides of the change
  // must be kept.
  EXPECT_EQ(db_.Run("SELECT COUNT(*) FROM t").rows.at(0).at(0), "3");
  db_.Run("UPDATE t SET b = 'y'; DELETE FROM t WHERE a = 1");
  db_.Run("DROP TABLE t");
  EXPECT_FALSE(db_.Database().DataTableExists("t", false));
}

TEST_F(SqlDdlTest, DropTablesAndIndexes) {
  db_.Run("CREATE TABLE t (a INTEGER, b CHAR(10), PRIMARY KEY (a))");
  db_.Run("CREATE INDEX byb ON t (b)");
  db_.Run("DROP INDEX IF EXISTS t.nosuch");
  db_.Run("DROP INDEX t.byb");
  db_.Run("DROP INDEX t.PRIMARY");
  // PRIMARY in place of an index name removed the primary key; the fields stay as they were.
  EXPECT_EQ(Describe("t"), "1:a:integer:0 2:b:string:10 pk()");
  db_.Run("DROP INDEX IF EXISTS t.PRIMARY");
  ExpectError("DROP INDEX t.byb", TESSEL_INVALIDINDEXNAME, "");
  db_.Run("DROP TABLE t");
  EXPECT_FALSE(db_.Database().DataTableExists("t", false));
  db_.Run("DROP TABLE IF EXISTS t");
  ExpectError("DROP TABLE t", TESSEL_OSENOENT, "");
}

}  // namespace
}  // namespace tessel::testing
