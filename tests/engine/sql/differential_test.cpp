// Differential tests: random tables and random queries run by Tessel and by
// SQLite, whose answers must agree.
//
// The generator stays within what both dialects answer alike: integers and
// strings of lower-case letters (so case rules and collations agree), no
// division, NULLs only where both dialects treat them alike (see
// Condition), an empty string result read as NULL (Tessel's string
// functions give NULL for one), MIN and MAX only of numbers and dates, an
// order compared only where ORDER BY fixes it (by the unique id), and
// numbers compared within a relative 1e-9. Each query is written twice, once in
// each dialect (TOP / LIMIT, SUBSTRING(s FROM a FOR b) / substr(s, a, b),
// IF / CASE, ...).
//
// The corpus is TESSEL_SQL_DIFFERENTIAL_QUERIES queries (default 300) over
// databases of 30 queries each, from TESSEL_SQL_DIFFERENTIAL_SEED (default
// 1).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/sql_test_database.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

// One text in both dialects.
struct TPair {
  std::string tessel;
  std::string sqlite;
};

TPair Same(const std::string& text) { return {text, text}; }
TPair operator+(const TPair& a, const TPair& b) { return {a.tessel + b.tessel, a.sqlite + b.sqlite}; }
TPair operator+(const TPair& a, const std::string& b) { return {a.tessel + b, a.sqlite + b}; }

using TRow = std::vector<std::string>;  // "NULL" for a null

class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : random_(seed) {}

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Between(0, static_cast<int>(items.size()) - 1))];
  }

  std::string Word() {
    std::string word;
    const int length = Between(1, 4);
    for (int i = 0; i < length; ++i) word += static_cast<char>('a' + Between(0, 2));
    return word;
  }

  // The statements that make and fill the tables t1, t2, t3: id unique and
  // never null; a, k small integers; b a short word; c a number with two
  // decimals whose second is never 5 (so rounding to one place has no
  // ties); d a date.
  std::vector<std::string> Schema() {
    std::vector<std::string> statements;
    for (const char* table : {"t1", "t2", "t3"}) {
      statements.push_back(std::string("CREATE TABLE ") + table +
                           " (id INTEGER, a INTEGER, b VARCHAR(8), c FLOAT, d DATE, k INTEGER)");
      const int rows = Between(0, 25);
      for (int id = 1; id <= rows; ++id) {
        const std::string a = Chance(15) ? "NULL" : std::to_string(Between(-4, 4));
        const std::string b = Chance(15) ? "NULL" : "'" + Word() + "'";
        static const char* fractions[] = {".12", ".37", ".64", ".81"};
        const std::string c = Chance(15) ? "NULL"
                                         : std::to_string(Between(-20, 20)) + fractions[Between(0, 3)];
        char date[16];
        std::snprintf(date, sizeof date, "'%04d-%02d-%02d'", Between(1990, 2030), Between(1, 12),
                      Between(1, 28));
        const std::string d = Chance(15) ? "NULL" : date;
        const std::string k = std::to_string(Between(0, 3));
        statements.push_back(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) +
                             ", " + a + ", " + b + ", " + c + ", " + d + ", " + k + ")");
      }
    }
    return statements;
  }

  // An integer expression over the columns of `t`.
  TPair IntExpression(const std::string& t, int depth = 0) {
    const std::string a = t + ".a";
    const std::string k = t + ".k";
    switch (depth > 1 ? Between(0, 2) : Between(0, 11)) {
      case 0: return Same(a);
      case 1: return Same(k);
      case 2: return Same(std::to_string(Between(-3, 5)));
      case 3: return Same("(") + IntExpression(t, depth + 1) + " + " + IntExpression(t, depth + 1) + ")";
      case 4: return Same("(") + IntExpression(t, depth + 1) + " - " + IntExpression(t, depth + 1) + ")";
      case 5: return Same("(") + IntExpression(t, depth + 1) + " * " + IntExpression(t, depth + 1) + ")";
      case 6: return Same("ABS(") + IntExpression(t, depth + 1) + ")";
      case 7: return Same("COALESCE(" + a + ", " + k + ", 0)");
      case 8: {
        const TPair s = StringExpression(t, depth + 1);
        return TPair{"LENGTH(" + s.tessel + ")", "length(" + s.sqlite + ")"};
      }
      case 9: {
        const TPair condition = Condition(t, depth + 1);
        const TPair x = IntExpression(t, depth + 1);
        const TPair y = IntExpression(t, depth + 1);
        return TPair{"IF(" + condition.tessel + " THEN " + x.tessel + " ELSE " + y.tessel + ")",
                     "(CASE WHEN " + condition.sqlite + " THEN " + x.sqlite + " ELSE " + y.sqlite + " END)"};
      }
      case 10: {
        const TPair x = IntExpression(t, depth + 1);
        return TPair{"IFNULL(" + a + " THEN " + x.tessel + " ELSE " + k + ")",
                     "(CASE WHEN " + a + " IS NULL THEN " + x.sqlite + " ELSE " + k + " END)"};
      }
      default: {
        const std::string w = "'" + std::string(1, static_cast<char>('a' + Between(0, 2))) + "'";
        // POS and OCCURS give 0 for a NULL text, instr NULL: only texts.
        const std::string b = "COALESCE(" + t + ".b, 'c')";
        if (Chance(50)) return TPair{"POS(" + w + " IN " + b + ")", "instr(" + b + ", " + w + ")"};
        return TPair{"OCCURS(" + w + " IN " + b + ")",
                     "((length(" + b + ") - length(replace(" + b + ", " + w + ", ''))) / length(" + w + "))"};
      }
    }
  }

  TPair DatePart(const std::string& t) {
    const std::string d = t + ".d";
    switch (Between(0, 2)) {
      case 0: return TPair{"EXTRACT(YEAR FROM " + d + ")", "CAST(strftime('%Y', " + d + ") AS INTEGER)"};
      case 1: return TPair{"EXTRACT(MONTH FROM " + d + ")", "CAST(strftime('%m', " + d + ") AS INTEGER)"};
      default: return TPair{"EXTRACT(DAY FROM " + d + ")", "CAST(strftime('%d', " + d + ") AS INTEGER)"};
    }
  }

  TPair StringExpression(const std::string& t, int depth = 0) {
    const std::string b = t + ".b";
    const std::string w = "'" + std::string(1, static_cast<char>('a' + Between(0, 2))) + "'";
    switch (depth > 1 ? 0 : Between(0, 8)) {
      case 0: return Same(b);
      case 1: return TPair{"UPPER(" + b + ")", "upper(" + b + ")"};
      case 2: return TPair{"LOWER(UPPER(" + b + "))", "lower(upper(" + b + "))"};
      case 3: {
        const std::string from = std::to_string(Between(1, 3));
        const std::string length = std::to_string(Between(1, 3));
        return TPair{"SUBSTRING(" + b + " FROM " + from + " FOR " + length + ")",
                     "nullif(substr(" + b + ", " + from + ", " + length + "), '')"};
      }
      case 4: {
        // A replacement no longer than what it replaces: Tessel sizes the
        // result column from the text's own size.
        const std::string with = "'" + std::string(1, static_cast<char>('a' + Between(0, 2))) + "'";
        return TPair{"REPLACE(" + w + " WITH " + with + " IN " + b + ")",
                     "nullif(replace(" + b + ", " + w + ", " + with + "), '')"};
      }
      case 5: return TPair{"TRIM(LEADING " + w + " FROM " + b + ")", "nullif(ltrim(" + b + ", " + w + "), '')"};
      case 6: return TPair{"TRIM(TRAILING " + w + " FROM " + b + ")", "nullif(rtrim(" + b + ", " + w + "), '')"};
      case 7: return TPair{"TRIM(BOTH " + w + " FROM " + b + ")", "nullif(trim(" + b + ", " + w + "), '')"};
      default: return TPair{"CAST(" + t + ".k AS VARCHAR(10))", "CAST(" + t + ".k AS TEXT)"};
    }
  }

  TPair NumberExpression(const std::string& t) {
    const std::string c = t + ".c";
    switch (Between(0, 3)) {
      case 0: return Same(c);
      case 1: return TPair{"ROUND(" + c + " TO 1)", "round(" + c + ", 1)"};
      case 2: return Same("(" + c + " + " + t + ".k)");
      default: return Same("ABS(" + c + ")");
    }
  }

  // A condition that holds for the same rows in both dialects. Tessel
  // compares with two values: a comparison with a NULL operand is false
  // (but NULL = NULL is true, and a NULL string orders as the empty one)
  // and NOT NULL is true. So comparisons have at most one operand that can
  // be NULL and strings are ordered only when present; AND and OR, which
  // treat false and unknown alike in a WHERE, combine freely; NOT applies
  // only to conditions on columns that are never NULL.
  TPair Condition(const std::string& t, int depth = 0) {
    static const std::vector<std::string> comparisons = {"=", "<>", "<", "<=", ">", ">="};
    static const std::vector<std::string> ordering = {"<", "<=", ">", ">="};
    switch (depth > 1 ? Between(0, 3) : Between(0, 11)) {
      case 0: return IntExpression(t, depth + 1) + " " + Pick(comparisons) + " " + std::to_string(Between(-4, 6));
      case 1:
        if (Chance(50)) return Same(t + ".b " + Pick(std::vector<std::string>{"=", "<>"}) + " '" + Word() + "'");
        return Same("(" + t + ".b IS NOT NULL AND " + t + ".b " + Pick(ordering) + " '" + Word() + "')");
      case 2: return Same(t + (Chance(50) ? ".a IS NULL" : ".b IS NOT NULL"));
      case 3: return Same(t + ".c " + Pick(comparisons) + " " + std::to_string(Between(-10, 10)) + ".5");
      case 4: return Same("(") + Condition(t, depth + 1) + " AND " + Condition(t, depth + 1) + ")";
      case 5: return Same("(") + Condition(t, depth + 1) + " OR " + Condition(t, depth + 1) + ")";
      case 6: {
        const std::string column = t + (Chance(50) ? ".k" : ".id");
        if (Chance(50)) return Same("NOT (" + column + " " + Pick(comparisons) + " " + std::to_string(Between(0, 5)) + ")");
        return Same("NOT (" + t + ".k IN (" + std::to_string(Between(0, 3)) + ", " + std::to_string(Between(0, 3)) + "))");
      }
      case 7: {
        const int low = Between(-4, 2);
        return Same(t + ".a BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + Between(0, 4)));
      }
      case 8: return Same(t + ".k IN (" + std::to_string(Between(0, 3)) + ", " + std::to_string(Between(0, 3)) + ")");
      case 9: {
        const std::string pattern = Chance(50) ? Word() + "%" : "%" + Word();
        return Same(t + ".b LIKE '" + pattern + "'");
      }
      case 10: return Same(t + ".a " + Pick(comparisons) + " " + t + ".k");
      default: return DatePart(t) + " " + Pick(comparisons) + " " + std::to_string(Between(1, 12));
    }
  }

  // A select-list column over `t`.
  TPair Column(const std::string& t) {
    switch (Between(0, 4)) {
      case 0: return IntExpression(t);
      case 1: return StringExpression(t);
      case 2: return NumberExpression(t);
      case 3: return DatePart(t);
      default: return Same(t + "." + Pick(std::vector<std::string>{"a", "b", "c", "k"}));
    }
  }

  TPair Columns(const std::string& t, int count) {
    TPair list;
    for (int i = 0; i < count; ++i) {
      if (i > 0) list = list + ", ";
      list = list + Column(t) + " AS x" + std::to_string(i);
    }
    return list;
  }

  // One query and whether its row order is fixed.
  struct TQuery {
    TPair text;
    bool ordered = false;
  };

  TQuery Query() {
    const std::string t = Pick(std::vector<std::string>{"t1", "t2", "t3"});
    const std::string u = t == "t1" ? "t2" : "t1";
    const TPair where = Chance(60) ? Same(" WHERE ") + Condition(t) : TPair{};
    switch (Between(0, 9)) {
      case 0:
        return {Same("SELECT ") + Columns(t, Between(1, 3)) + " FROM " + t + where, false};
      case 1: {
        // Ordered by the unique id, perhaps cut to the first rows.
        const std::string direction = Chance(50) ? " DESC" : "";
        TPair text = Same("SELECT " + t + ".id, ") + Columns(t, Between(1, 2)) + " FROM " + t + where +
                     " ORDER BY " + t + ".id" + direction;
        if (Chance(40)) {
          const std::string n = std::to_string(Between(1, 5));
          text = text + TPair{" TOP " + n, " LIMIT " + n};
        }
        return {text, true};
      }
      case 2: {
        const std::vector<std::string> aggregates = {
            "COUNT(*)", "COUNT(" + t + ".a)", "SUM(" + t + ".a)", "MIN(" + t + ".a)",
            "MAX(" + t + ".c)", "AVG(" + t + ".k)", "MIN(" + t + ".d)", "SUM(" + t + ".c)"};
        TPair list = Same(Pick(aggregates));
        for (int i = Between(0, 2); i > 0; --i) list = list + ", " + Pick(aggregates);
        return {Same("SELECT ") + list + " FROM " + t + where, false};
      }
      case 3: {
        const std::string key = t + "." + Pick(std::vector<std::string>{"a", "b", "k"});
        TPair text = Same("SELECT " + key + ", COUNT(" + t + ".id), SUM(" + t + ".c), MAX(" + t + ".a) FROM " + t) +
                     where + " GROUP BY " + key;
        if (Chance(40)) text = text + " HAVING COUNT(" + t + ".id) > " + std::to_string(Between(0, 2));
        return {text, false};
      }
      case 4: {
        const std::string columns = Pick(std::vector<std::string>{t + ".a", t + ".b", t + ".a, " + t + ".k"});
        return {Same("SELECT DISTINCT " + columns + " FROM " + t) + where, false};
      }
      case 5: {
        const std::string join = Chance(50) ? " INNER JOIN " : " LEFT OUTER JOIN ";
        // Tessel joins NULL to NULL with "=": the nullable columns say so.
        const std::string on = Pick(std::vector<std::string>{"(" + t + ".a = " + u + ".a AND " + t + ".a IS NOT NULL)",
                                                             t + ".k = " + u + ".k", t + ".id = " + u + ".k",
                                                             "(" + t + ".b = " + u + ".b AND " + u + ".b IS NOT NULL)"});
        return {Same("SELECT " + t + ".id, " + u + ".id, " + u + ".b FROM " + t + join + u + " ON " + on) +
                    where,
                false};
      }
      case 6: {
        const TPair joined = Same("SELECT " + t + ".id, " + u + ".k FROM " + t + ", " + u + " WHERE " + t +
                                  ".k = " + u + ".k AND ") +
                             Condition(u);
        return {joined, false};
      }
      case 7: {
        const std::string all = Chance(50) ? " UNION ALL " : " UNION ";
        const std::string column = Pick(std::vector<std::string>{"a", "b", "k"});
        return {Same("SELECT " + t + "." + column + " FROM " + t) + where + all + "SELECT " + u + "." + column +
                    " FROM " + u + " WHERE " + Condition(u),
                false};
      }
      case 8: {
        // NOT IN of a NULL is true in Tessel: only k, never NULL, is negated.
        const std::string negation = Chance(50) ? " NOT" : "";
        const std::string column = negation.empty() ? Pick(std::vector<std::string>{"a", "k"}) : "k";
        return {Same("SELECT " + t + ".id FROM " + t + " WHERE " + t + "." + column + negation + " IN (SELECT " +
                     u + "." + column + " FROM " + u + " WHERE " + u + "." + column + " IS NOT NULL AND ") +
                    Condition(u) + ")",
                false};
      }
      default: {
        // A grouping over a join.
        return {Same("SELECT " + t + ".k, COUNT(*), MIN(" + u + ".c) FROM " + t + " INNER JOIN " + u + " ON " +
                     t + ".a = " + u + ".a AND " + u + ".a IS NOT NULL GROUP BY " + t + ".k"),
                false};
      }
    }
  }

 private:
  std::mt19937 random_;
};

class TSqliteDatabase {
 public:
  TSqliteDatabase() { sqlite3_open(":memory:", &db_); }
  ~TSqliteDatabase() { sqlite3_close(db_); }
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // The rows of `sql`; false with the message in `error` on a failure.
  bool Run(const std::string& sql, std::vector<TRow>& rows, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return false;
    }
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      TRow row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
          row.push_back("NULL");
        } else {
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
      }
      rows.push_back(row);
    }
    if (status != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool ReadNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  double x = 0;
  double y = 0;
  if (!ReadNumber(a, x) || !ReadNumber(b, y)) return false;
  return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

bool SameRows(std::vector<TRow> a, std::vector<TRow> b, bool ordered) {
  if (a.size() != b.size()) return false;
  if (!ordered) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
  }
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (size_t c = 0; c < a[r].size(); ++c) {
      if (!SameValue(a[r][c], b[r][c])) return false;
    }
  }
  return true;
}

std::string RowsText(const std::vector<TRow>& rows) {
  std::string text;
  for (size_t r = 0; r < rows.size() && r < 12; ++r) {
    text += "   ";
    for (const std::string& value : rows[r]) text += " " + value;
    text += "\n";
  }
  if (rows.size() > 12) text += "    ... " + std::to_string(rows.size()) + " rows\n";
  return text;
}

int EnvironmentNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : otherwise;
}

TEST(DifferentialTest, TesselAnswersAsSqliteDoes) {
  constexpr int kQueriesPerDatabase = 30;
  const int total = EnvironmentNumber("TESSEL_SQL_DIFFERENTIAL_QUERIES", 300);
  const int seed = EnvironmentNumber("TESSEL_SQL_DIFFERENTIAL_SEED", 1);
  int run = 0;
  int mismatches = 0;
  std::string report;
  for (int database = 0; run < total; ++database) {
    TGenerator generator(static_cast<uint32_t>(seed * 7919 + database));
    testing::TTempDir dir;
    testing::TSqlTestDatabase tessel("db", dir.Path());
    TSqliteDatabase sqlite;
    for (const std::string& statement : generator.Schema()) {
      std::vector<TRow> none;
      std::string error;
      ASSERT_TRUE(sqlite.Run(statement, none, error)) << statement << ": " << error;
      ASSERT_NO_THROW(tessel.Run(statement)) << statement;
    }
    for (int q = 0; q < kQueriesPerDatabase && run < total; ++q, ++run) {
      const TGenerator::TQuery query = generator.Query();
      std::vector<TRow> expected;
      std::string error;
      if (!sqlite.Run(query.text.sqlite, expected, error)) {
        ADD_FAILURE() << "SQLite refused its own form: " << query.text.sqlite << ": " << error;
        continue;
      }
      std::vector<TRow> actual;
      std::string failure;
      try {
        for (const auto& row : tessel.Run(query.text.tessel).rows) {
          TRow texts;
          for (const tool::TValueText& value : row) texts.push_back(value ? *value : "NULL");
          actual.push_back(texts);
        }
      } catch (const ETesselEngineError& e) {
        failure = e.Message();
      }
      if (failure.empty() && SameRows(actual, expected, query.ordered)) continue;
      if (++mismatches <= 10) {
        report += "\n" + query.text.tessel + "\n  SQLite: " + query.text.sqlite + "\n  expected:\n" +
                  RowsText(expected) +
                  (failure.empty() ? "  actual:\n" + RowsText(actual) : "  failed: " + failure + "\n");
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << mismatches << " of " << run << " queries differ (seed " << seed << "):"
                           << report;
}

}  // namespace
}  // namespace tessel
