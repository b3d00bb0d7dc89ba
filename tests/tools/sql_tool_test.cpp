// tessel sql run as a user would: scripts given as an operand and on
// standard input, the three output forms, parameters, failures and the
// in-memory database.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"

namespace tessel {
namespace {

// Runs `tessel sql OPTIONS DIR SCRIPT`, the script passed through a file
// so that its quotes need no escaping; OPTIONS are shell words.
TRun RunSql(const testing::TTempDir& dir, const std::string& script,
            const std::string& options = "") {
  const std::string file = dir.File("script.sql.txt");
  testing::WriteFileBytes(file, script);
  return RunToolScript("exec \"$TESSEL\" sql " + options + " " + dir.Path() + "db \"$(cat " + file +
                       ")\"");
}

// Runs `tessel sql OPTIONS DIR` with `input` on standard input.
TRun RunSqlInput(const testing::TTempDir& dir, const std::string& input,
                 const std::string& options = "") {
  const std::string file = dir.File("input.sql.txt");
  testing::WriteFileBytes(file, input);
  return RunToolScript("exec \"$TESSEL\" sql " + options + " " + dir.Path() + "db <" + file);
}

class SqlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.Path() + "db");
    const TRun made = RunSql(dir_,
                             "CREATE TABLE t (id INTEGER, name VARCHAR(20), amount FLOAT, "
                             "PRIMARY KEY (id));"
                             "INSERT INTO t VALUES (1, 'Ann', 1.5);"
                             "INSERT INTO t VALUES (2, NULL, NULL);"
                             "INSERT INTO t VALUES (3, 'a,\"b\"', -2);");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    ASSERT_EQ(made.out, "");
  }

  testing::TTempDir dir_;
};

TEST_F(SqlToolTest, ResultsAsCsvJsonAndTable) {
  const std::string select = "SELECT id, name, amount FROM t ORDER BY id;";
  // CSV in the forms of dump (a null empty and unquoted; SQL has no empty
  // text, whose literal '' is the null).
  const TRun csv = RunSql(dir_, select);
  EXPECT_EQ(csv.exitCode, 0) << csv.out;
  EXPECT_EQ(csv.stdOut, "id,name,amount\r\n1,Ann,1.5\r\n2,,\r\n3,\"a,\"\"b\"\"\",-2\r\n");
  EXPECT_EQ(csv.stdErr, "");

  const TRun json = RunSql(dir_, select, "--json");
  EXPECT_EQ(json.stdOut,
            "{\"id\":1,\"name\":\"Ann\",\"amount\":1.5}\n"
            "{\"id\":2,\"name\":null,\"amount\":null}\n"
            "{\"id\":3,\"name\":\"a,\\\"b\\\"\",\"amount\":-2}\n");

  const TRun table = RunSql(dir_, select, "--table");
  EXPECT_EQ(table.stdOut,
            "id | name  | amount\n"
            "---+-------+-------\n"
            " 1 | Ann   |    1.5\n"
            " 2 |       |       \n"
            " 3 | a,\"b\" |     -2\n");
}

TEST_F(SqlToolTest, SeveralStatementsOneEmptyLineBetweenResults) {
  // A ";" inside a string or a comment does not end the statement; only
  // SELECTs write to standard output, --verbose counts every statement.
  const TRun run = RunSql(dir_,
                          "SELECT name FROM t WHERE id = 1;\n"
                          "UPDATE t SET name = 'x;y' WHERE id = 2; /* ; */\n"
                          "SELECT name FROM t WHERE id = 2;;\n",
                          "--verbose");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.stdOut, "name\r\nAnn\r\n\r\nname\r\nx;y\r\n");
  EXPECT_EQ(run.stdErr, "1 row\nUPDATE: 1 row\n1 row\n");

  const TRun timed = RunSql(dir_, "SELECT id FROM t WHERE id = 3;", "--timer");
  EXPECT_EQ(timed.stdOut, "id\r\n3\r\n");
  EXPECT_EQ(timed.stdErr.rfind("Time: ", 0), 0u) << timed.stdErr;
}

TEST_F(SqlToolTest, AFailingStatementStopsTheScriptAfterTheOnesBefore) {
  const TRun run = RunSql(dir_,
                          "INSERT INTO t VALUES (4, 'kept', 0);\n"
                          "SELECT id FROM t WHERE id = 4;\n"
                          "SELECT nosuch FROM t;\n"
                          "INSERT INTO t VALUES (5, 'never', 0);");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.stdOut, "id\r\n4\r\n");
  EXPECT_NE(run.stdErr.find("nosuch"), std::string::npos) << run.stdErr;

  const TRun after = RunSql(dir_, "SELECT id FROM t WHERE id >= 4;");
  EXPECT_EQ(after.stdOut, "id\r\n4\r\n");

  // A syntax error tells where it is in the script (FORM reads as the
  // column's alias, so the parser stops at t).
  const TRun syntax = RunSql(dir_, "SELECT id FROM t;\nSELECT id\n  FORM t;");
  EXPECT_EQ(syntax.exitCode, 1);
  EXPECT_NE(syntax.stdErr.find("SQL error - FROM keyword expected, instead found 't'"), std::string::npos)
      << syntax.stdErr;
  EXPECT_NE(syntax.stdErr.find("at line 3, column 8"), std::string::npos) << syntax.stdErr;
}

TEST_F(SqlToolTest, ParametersAreBoundNotSpliced) {
  // The value is bound as data: quotes inside it cannot change the statement.
  const TRun run = RunSql(dir_, "SELECT id FROM t WHERE name = ? OR id = ?;",
                          "--param \"1=x' OR '1'='1\" --param 2=3");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.stdOut, "id\r\n3\r\n");

  const TRun typed = RunSql(dir_, "INSERT INTO t VALUES (?, ?, ?); SELECT name, amount FROM t WHERE id = 9;",
                            "--param 1=9 --param \"2='42'\" --param 3=NULL");
  EXPECT_EQ(typed.exitCode, 0) << typed.out;
  EXPECT_EQ(typed.stdOut, "name,amount\r\n42,\r\n");

  const std::pair<const char*, const char*> wrong[] = {
      {"--param 2=1", "--param 1 is missing"},
      {"--param x=1", "--param takes N=VALUE"},
      {"--param 1=1 --param 1=2", "given twice"},
  };
  for (const auto& [options, message] : wrong) {
    const TRun refused = RunSql(dir_, "SELECT id FROM t WHERE id = ?;", options);
    EXPECT_EQ(refused.exitCode, 2) << options;
    EXPECT_NE(refused.stdErr.find(message), std::string::npos) << refused.stdErr;
  }
  const TRun missing = RunSql(dir_, "SELECT id FROM t WHERE id = ? OR id = ?;", "--param 1=1");
  EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(SqlToolTest, StandardInputRunsStatementsAndDotCommands) {
  const std::string csv = dir_.File("out.csv");
  const TRun run = RunSqlInput(dir_,
                               ".mode json\n"
                               "SELECT id\n  FROM t\n  WHERE id = 1;\n"
                               ".tables\n"
                               ".indexes t\n"
                               ".export t " + csv + "\n"
                               "CREATE TABLE u (id INTEGER, name VARCHAR(20), amount FLOAT);\n"
                               ".import " + csv + " u\n"
                               "SELECT COUNT(*) AS n FROM u;\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The second result after one empty line, as every result after the
  // first.
  EXPECT_EQ(run.stdOut, "{\"id\":1}\nt\nPRIMARY (\"id\") UNIQUE\n\n{\"n\":3}\n");

  const TRun failed = RunSqlInput(dir_, "SELECT id FROM t WHERE id = 1;\n.nosuch\nSELECT 2 FROM t;\n");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.stdOut, "id\r\n1\r\n");
  EXPECT_NE(failed.stdErr.find("Unknown command '.nosuch'"), std::string::npos);
}

TEST_F(SqlToolTest, SchemaReadsBackAsTheSameTable) {
  const TRun schema = RunSqlInput(dir_, ".schema t\n");
  EXPECT_EQ(schema.exitCode, 0) << schema.out;
  EXPECT_EQ(schema.stdOut,
            "CREATE TABLE \"t\" (\n"
            "  \"id\" INTEGER,\n"
            "  \"name\" VARCHAR(20),\n"
            "  \"amount\" FLOAT,\n"
            "  UNIQUE PRIMARY KEY (\"id\")\n"
            ");\n");
  // Run under another name, it makes a table with the same definition.
  std::string again = schema.stdOut;
  again.replace(again.find("\"t\""), 3, "\"t2\"");
  ASSERT_EQ(RunSql(dir_, again).exitCode, 0);
  const TRun copy = RunSqlInput(dir_, ".schema t2\n");
  EXPECT_EQ(copy.stdOut, again);
}

// The level chosen on the command line or in the shell decides whether a
// table written keeps a journal beside it.
TEST_F(SqlToolTest, DurabilityDecidesTheJournal) {
  const auto journal = [&](const std::string& table) {
    return std::filesystem::exists(dir_.Path() + "db/" + table + ".JNL");
  };
  const auto write = [](const std::string& table) {
    return "CREATE TABLE " + table + " (id INTEGER, PRIMARY KEY (id));INSERT INTO " + table +
           " VALUES (1);";
  };
  EXPECT_EQ(RunSql(dir_, write("quiet"), "--durability off").exitCode, 0);
  EXPECT_FALSE(journal("quiet"));
  EXPECT_EQ(RunSql(dir_, write("kept"), "--durability=full").exitCode, 0);
  EXPECT_TRUE(journal("kept"));
  const TRun shell = RunSqlInput(dir_, ".durability off\n" + write("shell") + "\n");
  EXPECT_EQ(shell.exitCode, 0) << shell.out;
  EXPECT_FALSE(journal("shell"));

  const TRun refused = RunSql(dir_, "SELECT id FROM t;", "--durability fast");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.stdErr.find("--durability takes off, normal or full"), std::string::npos)
      << refused.stdErr;
  const TRun badDot = RunSqlInput(dir_, ".durability fast\n");
  EXPECT_EQ(badDot.exitCode, 1);
  EXPECT_NE(badDot.stdErr.find("Usage: .durability"), std::string::npos) << badDot.stdErr;
  // Every command that writes takes the option; one that only reads does not.
  for (const char* writer : {"sql", "import", "repair", "optimize", "upgrade", "copy", "empty",
                             "demo"}) {
    EXPECT_NE(RunTool(std::string("help ") + writer).stdOut.find("--durability"),
              std::string::npos)
        << writer;
  }
  EXPECT_EQ(RunTool("dump --durability off " + dir_.Path() + "db t").exitCode, 2);
}

TEST(SqlTool, MemoryDatabaseAndUsage) {
  const TRun run = RunTool(
      "sql --memory \"CREATE TABLE m (a INTEGER); INSERT INTO m VALUES (7); SELECT a FROM m;\"");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.stdOut, "a\r\n7\r\n");

  const std::pair<const char*, const char*> wrong[] = {
      {"sql", "expects DIR [SCRIPT]"},
      {"sql --memory a b", "expects [SCRIPT] with --memory"},
      {"sql --json --table d x", "exclude one another"},
  };
  for (const auto& [arguments, message] : wrong) {
    const TRun refused = RunTool(arguments);
    EXPECT_EQ(refused.exitCode, 2) << arguments;
    EXPECT_NE(refused.stdErr.find(message), std::string::npos) << refused.stdErr;
  }
  const TRun missing = RunTool("sql /nonexistent/dir \"SELECT 1 FROM t;\"");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.stdErr.find("does not exist"), std::string::npos) << missing.stdErr;
}

}  // namespace
}  // namespace tessel
