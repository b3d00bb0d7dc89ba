// Script tests of the SQL engine: each text file under logic/ is a series
// of records, run in order against a fresh database directory.
//
//   statement ok                 the statement (following lines up to a
//   SQL ...                      blank line) must succeed
//
//   statement error TEXT         it must fail, the engine's message
//   SQL ...                      containing TEXT
//
//   query TYPES [rowsort]        a SELECT whose result has one column per
//   SQL ...                      letter of TYPES (I integer, R real shown
//   ----                         with three decimals, T text, B boolean)
//   ROW                          and exactly these rows, each written as
//   ...                          its values separated by single blanks
//                                (NULL for a null, (empty) for an empty
//                                text); with rowsort the order is ignored
//
// Lines starting with "#" between records are comments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

struct TLogicRecord {
  enum TKind { lkStatementOk, lkStatementError, lkQuery } kind = lkStatementOk;
  size_t line = 0;            // where the record starts in its file
  std::string argument;       // the error text, or the column types
  bool rowsort = false;
  std::string sql;
  std::vector<std::string> expected;
};

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

// The records of a file; a header the runner does not know is a failure
// of the file itself.
std::vector<TLogicRecord> ReadRecords(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(TrimRight(line));
  std::vector<TLogicRecord> records;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& header = lines[i];
    if (header.empty() || header[0] == '#') {
      ++i;
      continue;
    }
    TLogicRecord record;
    record.line = i + 1;
    if (header == "statement ok") {
      record.kind = TLogicRecord::lkStatementOk;
    } else if (header.rfind("statement error", 0) == 0) {
      record.kind = TLogicRecord::lkStatementError;
      record.argument = header.size() > 16 ? header.substr(16) : std::string();
    } else if (header.rfind("query ", 0) == 0) {
      record.kind = TLogicRecord::lkQuery;
      std::istringstream words(header.substr(6));
      words >> record.argument;
      std::string mode;
      if (words >> mode) {
        if (mode != "rowsort") ADD_FAILURE() << path << ":" << record.line << ": unknown mode " << mode;
        record.rowsort = true;
      }
    } else {
      ADD_FAILURE() << path << ":" << record.line << ": unknown record '" << header << "'";
      return records;
    }
    ++i;
    while (i < lines.size() && !lines[i].empty() && lines[i] != "----") {
      record.sql += lines[i++] + "\n";
    }
    if (record.kind == TLogicRecord::lkQuery) {
      if (i >= lines.size() || lines[i] != "----") {
        ADD_FAILURE() << path << ":" << record.line << ": a query needs ---- before its rows";
        return records;
      }
      ++i;
      while (i < lines.size() && !lines[i].empty()) record.expected.push_back(lines[i++]);
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string ValueForm(const tool::TValueText& value, char type) {
  if (!value) return "NULL";
  if (value->empty()) return "(empty)";
  if (type == 'R') {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", std::stod(*value));
    return text;
  }
  return *value;
}

std::string RowsText(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "  " + row + "\n";
  return text;
}

void RunRecord(testing::TSqlTestDatabase& database, const TLogicRecord& record,
               const std::string& place) {
  switch (record.kind) {
    case TLogicRecord::lkStatementOk:
      try {
        database.Run(record.sql);
      } catch (const ETesselEngineError& e) {
        ADD_FAILURE() << place << ": failed: " << e.Message() << "\n" << record.sql;
      }
      return;
    case TLogicRecord::lkStatementError:
      try {
        database.Run(record.sql);
        ADD_FAILURE() << place << ": succeeded, expected an error containing '" << record.argument
                      << "'\n" << record.sql;
      } catch (const ETesselEngineError& e) {
        EXPECT_NE(e.Message().find(record.argument), std::string::npos)
            << place << ": the message\n  " << e.Message() << "\ndoes not contain\n  "
            << record.argument << "\n" << record.sql;
      }
      return;
    case TLogicRecord::lkQuery: {
      testing::TSqlResult result;
      try {
        result = database.Run(record.sql);
      } catch (const ETesselEngineError& e) {
        ADD_FAILURE() << place << ": failed: " << e.Message() << "\n" << record.sql;
        return;
      }
      if (result.columns.size() != record.argument.size()) {
        ADD_FAILURE() << place << ": " << result.columns.size() << " columns, the types name "
                      << record.argument.size() << "\n" << record.sql;
        return;
      }
      std::vector<std::string> actual;
      for (const auto& row : result.rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
          if (c > 0) line += ' ';
          line += ValueForm(row[c], record.argument[c]);
        }
        actual.push_back(line);
      }
      std::vector<std::string> expected = record.expected;
      if (record.rowsort) {
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(actual, expected) << place << ":\n" << record.sql << "expected:\n"
                                  << RowsText(expected) << "actual:\n" << RowsText(actual);
      return;
    }
  }
}

std::vector<std::string> LogicFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(TESSEL_SQL_LOGIC_DIR, error)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class LogicTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LogicTest, RunsItsRecords) {
  const std::string path = std::string(TESSEL_SQL_LOGIC_DIR) + "/" + GetParam();
  const std::vector<TLogicRecord> records = ReadRecords(path);
  ASSERT_FALSE(records.empty()) << path;
  testing::TTempDir dir;
  testing::TSqlTestDatabase database("db", dir.Path());
  for (const TLogicRecord& record : records) {
    RunRecord(database, record, GetParam() + ":" + std::to_string(record.line));
  }
}

std::string FileTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 5);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicTest);
INSTANTIATE_TEST_SUITE_P(Files, LogicTest, ::testing::ValuesIn(LogicFiles()), FileTestName);

}  // namespace
}  // namespace tessel
