// The statement object: scripts parsed statement by statement, the
// parameters of a statement and their binding, and the state a failed parse
// leaves.
#include "engine/sql/query_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

// Checks how a statement object splits a script, orders the queries of a statement, collects and
// binds its parameters, and what it keeps after a failed parse. The tests on this fixture only
// parse and bind, so the tables named in their SQL are never created. A second fixture runs
// scripts against a real table with one key column, where preparing parses the first statement and
// executing carries on through the rest. In both, parsing comes before binding or execution,
// because the parameters belong to the statement parsed last.
class QueryStatementTest : public ::testing::Test {
 protected:
  QueryStatementTest()
      : session_(false),
        database_(session_.OpenDataDirectory("Memory", "")),
        statement_(*database_) {}

  // The order of these members matters: the session has to exist before it opens the directory,
  // and the directory pointer has to be set before the statement is built from it. Destruction
  // runs the other way, so the statement goes before the session.
  TDataSession session_;
  TDataDirectory* database_;
  TQueryStatement statement_;
};

TEST_F(QueryStatementTest, ScriptIsParsedStatementByStatement) {
  statement_.ParseStatement("SELECT a FROM t;\n  DELETE FROM u ;  \n  ");
  EXPECT_EQ(statement_.Master->StatementType, skSelect);
  EXPECT_FALSE(statement_.Parser->CheckToken(tkEnd));
  statement_.ParseNextStatement();
  EXPECT_EQ(statement_.Master->StatementType, skDelete);
  ASSERT_EQ(statement_.Queries.size(), 1u) << "the queries of the first statement are freed";
  // Master is a plain pointer to the entry at index 0 of Queries, which owns the query.
  EXPECT_EQ(statement_.Master, statement_.Queries[0].get());
  EXPECT_TRUE(statement_.Parser->CheckToken(tkEnd)) << "trailing blanks end the script";

  // A statement ended by the end of the text is complete too.
  statement_.ParseStatement("COMMIT");
  EXPECT_TRUE(statement_.Parser->CheckToken(tkEnd));
  // -1 stands for no error; a failed parse leaves a zero-based offset into the text instead.
  EXPECT_EQ(statement_.ErrorPosition, -1);
}

TEST_F(QueryStatementTest, FailedParseLeavesPositionAndNoParameters) {
  EXPECT_THROW(statement_.ParseStatement("INSERT INTO t VALUES (?, ?) garbage"),
               ETesselEngineError);
  // Counted from zero: the closing parenthesis is at 26, the blank at 27 and "garbage" starts at
  // 28.
  EXPECT_EQ(statement_.ErrorPosition, 28);
  EXPECT_TRUE(statement_.Parameters.empty()) << "their trees may be gone";
  EXPECT_EQ(statement_.Parser->Context, "SQL statement");

  // An error in a later statement of a script is positioned in the script.
  statement_.ParseStatement("SELECT a FROM t; SELECT b FROM u x y");
  EXPECT_THROW(statement_.ParseNextStatement(), ETesselEngineError);
  // The first statement with its semicolon takes offsets 0 to 15 and the second starts at 17.
  // There x at 33 passes as an alias of u, so the refused word is y at 35, not 18 as it would be
  // within its own statement.
  EXPECT_EQ(statement_.ErrorPosition, 35);

  // An error of the scanner is positioned at the literal.
  EXPECT_THROW(statement_.ParseStatement("SELECT 'abc FROM t"), ETesselEngineError);
  EXPECT_EQ(statement_.ErrorPosition, 7);
}

TEST_F(QueryStatementTest, QueriesAreOrderedMasterFirst) {
  statement_.ParseStatement(
      "INSERT INTO t SELECT a FROM u WHERE a IN (SELECT b FROM v) UNION SELECT c FROM w");
  ASSERT_EQ(statement_.Queries.size(), 4u);
  EXPECT_EQ(statement_.Queries[0]->StatementType, skInsert);
  EXPECT_EQ(statement_.Queries[0]->SourceQuery, statement_.Queries[1].get());
  EXPECT_TRUE(statement_.Queries[2]->Nested) << "the sub-select comes while its query parses";
  EXPECT_TRUE(statement_.Queries[3]->UnionMember);

  // The pointer stays good across the move because the list holds owning pointers: reordering
  // shifts those, not the queries. Master then follows whatever stands at index 0.
  TDataQuery* source = statement_.Queries[1].get();
  statement_.MoveDataQuery(1, 0);
  EXPECT_EQ(statement_.Master, source);
  statement_.MoveDataQuery(0, 9);  // outside the list: nothing
  EXPECT_EQ(statement_.Master, source);
}

TEST_F(QueryStatementTest, ParametersAreBoundInOrder) {
  statement_.ParseStatement("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  ASSERT_EQ(statement_.Parameters.size(), 5u);

  std::vector<TFieldDefinition> definitions = {MakeFieldDefinition(1, "i", dtInteger),
                                               MakeFieldDefinition(2, "s", dtString, 5),
                                               MakeFieldDefinition(3, "m", dtBlob, 0, stMemo),
                                               MakeFieldDefinition(4, "b", dtBlob, 0, stBinary),
                                               MakeFieldDefinition(5, "n", dtBCD, 0, stNone, 2)};
  // Bytes that nothing writes stay 0xEE, so neither a null flag nor a text's terminator is zero by
  // accident.
  std::vector<uint8_t> buffer(256, 0xEE);
  uint16_t offset = 0;
  // Lays the fields out one after another, each a flag byte (1 present, 0 NULL) followed by its
  // value. UpdateFieldSize must come first, since PhysicalSize is read from its result. With
  // 8-byte pointers a blob takes 1 + 4 + 8 = 13 bytes.
  for (TFieldDefinition& d : definitions) {
    UpdateFieldSize(d);
    d.Offset = offset;
    // A blob's value is its length and the address of its bytes.
    const size_t size = d.DataType == dtBlob ? 4 + sizeof(void*) : d.PhysicalSize;
    offset = static_cast<uint16_t>(offset + 1 + size);
  }
  const char memo[] = "memo text";
  const uint8_t bytes[] = {1, 0, 2};
  buffer[definitions[0].Offset] = 1;
  StoreLe32(&buffer[definitions[0].Offset + 1], 42);
  buffer[definitions[1].Offset] = 1;
  // Five bytes, so the terminating zero is copied with the four letters.
  std::memcpy(&buffer[definitions[1].Offset + 1], "abcd", 5);
  auto putBlob = [&](const TFieldDefinition& d, const void* data, uint32_t length) {
    buffer[d.Offset] = 1;
    std::memcpy(&buffer[d.Offset + 1], &length, 4);
    // Copies the address, not the bytes it points to, so the data must still exist when the
    // parameters are bound. memcpy is used because the offset need not be aligned for a pointer.
    std::memcpy(&buffer[d.Offset + 5], &data, sizeof data);
  };
  putBlob(definitions[2], memo, 9);
  putBlob(definitions[3], bytes, 3);
  buffer[definitions[4].Offset] = 0;  // NULL

  // Only four of the five are bound: the count limits the binding.
  statement_.SetStatementParameters(4, definitions.data(), buffer.data());
  const std::vector<TExpToken*>& p = statement_.Parameters;
  EXPECT_EQ(p[0]->DataType, dtInteger);
  EXPECT_FALSE(p[0]->IsNull);
  EXPECT_EQ(p[0]->DataSize, 4);
  EXPECT_EQ(LoadLe32(p[0]->ValueData()), 42u);
  // The size is the column's five characters plus the terminator, not the length of "abcd".
  EXPECT_EQ(p[1]->DataSize, 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(p[1]->ValueData()), "abcd");
  EXPECT_EQ(p[2]->SubType, stMemo);
  EXPECT_EQ(p[2]->DataSize, 10) << "a memo gets a terminating zero";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[2]->ValueData())), memo);
  // A binary blob gets no terminator, and its bytes contain a zero, so it is compared by length
  // and memcmp rather than as text.
  EXPECT_EQ(p[3]->DataSize, 3);
  EXPECT_EQ(std::memcmp(p[3]->ValueData(), bytes, 3), 0);
  EXPECT_EQ(p[4]->DataType, dtNone) << "beyond the count nothing is bound";

  statement_.SetStatementParameters(5, definitions.data(), buffer.data());
  EXPECT_TRUE(p[4]->IsNull);
  EXPECT_EQ(p[4]->DataType, dtBCD);
  EXPECT_EQ(p[4]->Scale, 2);

  // A blob longer than any expression value is refused.
  putBlob(definitions[3], bytes, 0xFFFFFFF0u);
  EXPECT_EQ(testing::ErrorOf([&] {
              statement_.SetStatementParameters(4, definitions.data(), buffer.data());
            }),
            TESSEL_EXPRESSIONLIMIT);

  // More definitions than parameters bind the parameters there are.
  statement_.ParseStatement("UPDATE t SET a = ?");
  // The buffer still holds the oversized blob length in its fourth field, so this call also shows
  // that fields past the last parameter are not bound.
  statement_.SetStatementParameters(5, definitions.data(), buffer.data());
  EXPECT_EQ(statement_.Parameters[0]->DataType, dtInteger);
}

TEST_F(QueryStatementTest, ParametersOutsideValuesAreRefused) {
  // The refused places are a select list, HAVING, the column list of an INSERT and a DEFAULT.
  for (const char* sql : {"SELECT ? FROM t", "SELECT a FROM t GROUP BY a HAVING ? > 1",
                          "INSERT INTO t (?) VALUES (1)", "CREATE TABLE t (a INT DEFAULT ?)"}) {
    EXPECT_THROW(statement_.ParseStatement(sql), ETesselEngineError) << sql;
    EXPECT_TRUE(statement_.Parameters.empty()) << sql;
  }
  statement_.ParseStatement(
      "SELECT a FROM t JOIN u ON u.a = ? WHERE b = ? AND c IN (SELECT d "
      "FROM v WHERE e = ?)");
  // One each from ON, WHERE and the sub-select: parameters of nested queries join the same list.
  EXPECT_EQ(statement_.Parameters.size(), 3u);
}

// Statements run against tables: the script loop, executing again, and the
// flags preparing reports.
class QueryStatementRunTest : public ::testing::Test {
 protected:
  QueryStatementRunTest() : db_("", dir_.Path()) {
    db_.Run("CREATE TABLE t (k INTEGER, PRIMARY KEY (k))");
  }

  // Declared before the database, so the directory exists when the database opens in it and is
  // removed only after the database is gone.
  testing::TTempDir dir_;
  testing::TSqlTestDatabase db_;
};

TEST_F(QueryStatementRunTest, ScriptRunsEveryStatementAndKeepsTheLast) {
  TQueryStatement statement(db_.Database());
  std::vector<uint8_t> kinds;
  // The first argument is handed back as data on each call, so the vector must outlive the runs
  // that report to it.
  statement.SetQueryStatementCallback(&kinds, [](void* data, uint8_t kind, bool, bool, bool) {
    static_cast<std::vector<uint8_t>*>(data)->push_back(kind);
  });
  statement.PrepareStatement(
      "INSERT INTO t (k) VALUES (?); INSERT INTO t (k) VALUES (7);\nSELECT k FROM t ORDER BY k;");
  // Only the first statement is parsed so far; the type and parameter count describe it alone.
  EXPECT_EQ(statement.StatementType, skInsert);
  EXPECT_EQ(statement.ParameterCount, 1);

  TFieldDefinition parameter = MakeFieldDefinition(1, "p", dtInteger);
  UpdateFieldSize(parameter);
  // The same layout as a record field: flag byte 1 for present, then the integer in four
  // little-endian bytes.
  uint8_t value[5] = {1};
  StoreLe32(value + 1, 5);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result, 1, false, value, 1, &parameter);
  EXPECT_TRUE(statement.InScript);
  EXPECT_EQ(statement.RowsAffected, 4) << "two rows inserted and two returned";
  ASSERT_NE(result, nullptr) << "the cursor of the last statement";
  EXPECT_EQ(result->GetRecordCount(), 2);
  EXPECT_EQ(kinds, (std::vector<uint8_t>{skInsert, skInsert, skSelect}));

  // Again: only the last statement runs.
  statement.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  EXPECT_FALSE(statement.InScript);
  EXPECT_EQ(statement.RowsAffected, 2);
  // Still the keys 5 and 7. Running the script's inserts again would have collided with the
  // primary key.
  EXPECT_EQ(db_.Run("SELECT k FROM t").rows.size(), 2u);

  // A later statement cannot have parameters: nothing gives them values.
  TQueryStatement later(db_.Database());
  // Preparing succeeds because the second DELETE is not parsed yet. Its parameter is refused
  // during execution, after the first DELETE has removed key 5 and left key 7.
  later.PrepareStatement("DELETE FROM t WHERE k = 5; DELETE FROM t WHERE k = ?");
  EXPECT_THROW(later.ExecuteStatement(result, 0, false, nullptr, 0, nullptr), ETesselEngineError);
  EXPECT_EQ(db_.Run("SELECT k FROM t").rows.size(), 1u) << "the first statement stays done";
}

TEST_F(QueryStatementRunTest, LiveResultsAreAskedForAndIntoRefusesThem) {
  db_.Run("INSERT INTO t VALUES (1)");
  TQueryStatement live(db_.Database());
  // Set before preparing, since the live flags checked below are worked out there, without
  // executing.
  live.RequestLive = true;
  live.PrepareStatement("SELECT * FROM t");
  EXPECT_TRUE(live.SelectsAllColumns);
  EXPECT_TRUE(live.ResultIsLive && live.ResultIsUpdatable);

  TQueryStatement into(db_.Database());
  into.RequestLive = true;
  into.PrepareStatement("SELECT * INTO MEMORY copy FROM t");
  EXPECT_FALSE(into.Master->LiveRequested);
  EXPECT_FALSE(into.ResultIsLive);
}

}  // namespace
}  // namespace tessel
