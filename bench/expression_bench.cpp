// Expressions: a typical filter (two comparisons, a LIKE and an arithmetic
// term) evaluated over the record images of table T, against SQLite
// evaluating the same WHERE clause over the same rows of an in-memory table;
// and the rate of parsing and verifying short filter texts, against SQLite
// preparing the same condition as a statement.
//
// Run: build/release/bench/expression_bench [--rows=N]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "bench/bench_support.h"
#include "engine/common/field_definition.h"
#include "engine/core/engine.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "platform/framework/date_time.h"

namespace tessel::bench {
namespace {

// Read both when the data is built and in the timed loops, so it may change only before the first
// call of Data().
int32_t gRows = 1000000;

// 1950-01-01 as an engine day number, for SQLite's copy of the condition.
const int32_t kBornLimit = DateTimeToDayNumber(EncodeDate(1950, 1, 1));

// BM_SQLiteFilter spells out the same condition in SQL; a change here has to be made there too, or
// the two "matches" counters stop agreeing.
constexpr const char* kTesselFilter =
    "Amount * 1.1 > 2500 AND City LIKE 'B%' AND Born >= '1950-01-01'";
constexpr const char* kShortFilter = "Amount > 10 AND Name LIKE 'A%'";

// The columns of T without the note, laid out as a stored table lays them.
class TImages {
 public:
  TImages() {
    TTableDefinition definition;
    definition.Fields = {MakeFieldDefinition(1, "Id", dtInteger),
                         MakeFieldDefinition(2, "Name", dtString, 30),
                         MakeFieldDefinition(3, "City", dtString, 20),
                         MakeFieldDefinition(4, "Amount", dtFloat),
                         MakeFieldDefinition(5, "Born", dtDate)};
    ValidateTableDefinition(definition, "bench", "T");
    // Copied after validation, because the record size, the field writes, Resolve and Value all
    // work from this copy.
    fields_ = definition.Fields;
    recordSize_ = ComputeRecordSize(fields_.data(), fields_.size());
    // Both factors are widened before multiplying: 30,000,000 rows of 100 bytes come to
    // 3,000,000,000 bytes, which no longer fits in an int32_t.
    images_.assign(static_cast<size_t>(recordSize_) * static_cast<size_t>(gRows), 0);
    TRowGenerator rows;
    // Ids start at 1 and images at 0, so id 1 fills Image(0) and the last id fills Image(gRows -
    // 1).
    for (int32_t id = 1; id <= gRows; ++id) {
      const TBenchRow row = rows.Row(id);
      uint8_t* image = Image(id - 1);
      PutFieldValue(image, fields_[0], &row.id, false, 0, 0);
      PutFieldValue(image, fields_[1], row.name.c_str(), false, 0, 0);
      PutFieldValue(image, fields_[2], row.city.c_str(), false, 0, 0);
      PutFieldValue(image, fields_[3], &row.amount, false, 0, 0);
      PutFieldValue(image, fields_[4], &row.born, false, 0, 0);
    }
  }

  const uint8_t* Image(int32_t i) const {
    return images_.data() + static_cast<size_t>(i) * static_cast<size_t>(recordSize_);
  }
  uint8_t* Image(int32_t i) {
    return images_.data() + static_cast<size_t>(i) * static_cast<size_t>(recordSize_);
  }

  // The filter's column lookup and value callback.
  static bool Resolve(void* owner, TExpToken& node) {
    // Names match regardless of case. The first match gives the node its field number, type and
    // value size; with no match the node stays untouched and the result is false.
    for (const TFieldDefinition& field : static_cast<TImages*>(owner)->fields_) {
      if (strcasecmp(field.FieldName.Str().c_str(), node.FieldName.c_str()) != 0) continue;
      node.FieldNumber = field.FieldNumber;
      node.DataType = field.DataType;
      node.SubType = field.SubType;
      node.Scale = field.Decimals;
      node.SetDataSize(field.PhysicalSize);
      return true;
    }
    return false;
  }
  static void Value(void* owner, const uint8_t* record, TExpToken& node) {
    // Indexing by number works only while the fields are numbered from 1 without gaps in vector
    // order: Amount is number 4 and sits in fields_[3]. The node must have gone through Resolve
    // first.
    const TFieldDefinition& field = static_cast<TImages*>(owner)->fields_[node.FieldNumber - 1];
    node.IsNull = GetFieldValue(record, field, node.ValueData());
  }

 private:
  std::vector<TFieldDefinition> fields_;
  int32_t recordSize_ = 0;
  std::vector<uint8_t> images_;
};

// Parses the text into a token tree and binds its column names to the fields of `owner` through
// Resolve. NextToken has to load the first token before ParseExpression1 can start. The caller
// owns the returned tree and passes the same owner again when evaluating it.
TExpTokenPtr PrepareFilter(const char* text, TImages& owner) {
  TExpressionParser parser;
  parser.ErrorTableName = "T";
  parser.Context = "filter expression";
  parser.SetExpression(text);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression1(pmAllowExtPredicates);
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "bench", "T", true, true, TImages::Resolve, &owner,
                        nullptr, root.get(), "filter expression");
  return root;
}

// Holds the data for both sides. The engine guard is created before the images and, being declared
// first, is destroyed after them.
class TData {
 public:
  TData() {
    engine_ = std::make_unique<TEngineGuard>();
    images_ = std::make_unique<TImages>();
    sqlite3_open(":memory:", &db_);
    sqlite3_exec(db_,
                 "PRAGMA case_sensitive_like=ON;"
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL,"
                 " born INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    TRowGenerator rows;
    for (int32_t id = 1; id <= gRows; ++id) {
      const TBenchRow row = rows.Row(id);
      sqlite3_bind_int(insert, 1, row.id);
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text; `row` outlives
      // the step that reads it.
      sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, row.city.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, row.amount);
      sqlite3_bind_int(insert, 5, row.born);
      sqlite3_step(insert);
      // A stepped statement must be reset before it accepts new bindings.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  }
  ~TData() { sqlite3_close(db_); }

  TImages& Images() { return *images_; }
  sqlite3* SQLite() const { return db_; }

 private:
  std::unique_ptr<TEngineGuard> engine_;
  std::unique_ptr<TImages> images_;
  sqlite3* db_ = nullptr;
};

// Built on the first call and shared by all four benchmarks. Each calls it ahead of its timing
// loop, which keeps the loading out of the measured time.
TData& Data() {
  static TData data;
  return data;
}

void BM_TesselFilter(benchmark::State& state) {
  TImages& images = Data().Images();
  // Prepared once outside the loop, so that only evaluation is timed.
  const TExpTokenPtr filter = PrepareFilter(kTesselFilter, images);
  int64_t matches = 0;
  for (auto _ : state) {
    // Restarted for each pass, so the counter reports the matches of one pass rather than a total
    // over all iterations.
    matches = 0;
    for (int32_t i = 0; i < gRows; ++i) {
      const TExpTokenPtr result =
          EvaluateExpressionToken(filter.get(), images.Image(i), &images, 0, 0, TImages::Value);
      // A null result counts as no match, as in a WHERE clause.
      if (!result->IsNull && GetExpInteger(*result) != 0) ++matches;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * gRows);
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_SQLiteFilter(benchmark::State& state) {
  sqlite3* db = Data().SQLite();
  // The born column holds day numbers, so the limit is inserted as an integer. SQLite sorts
  // integers below text, and a quoted date would match no row.
  const std::string sql =
      "SELECT count(*) FROM t WHERE amount * 1.1 > 2500 AND city LIKE 'B%' AND born >= " +
      std::to_string(kBornLimit);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    // An aggregate without GROUP BY returns exactly one row, so this single step scans the whole
    // table.
    if (sqlite3_step(count) == SQLITE_ROW) matches = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    benchmark::DoNotOptimize(matches);
  }
  sqlite3_finalize(count);
  state.SetItemsProcessed(state.iterations() * gRows);
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_TesselParseAndVerify(benchmark::State& state) {
  TImages& images = Data().Images();
  for (auto _ : state) {
    // The tree is also freed within the timed iteration, just as BM_SQLitePrepare finalizes its
    // statement inside the loop.
    TExpTokenPtr root = PrepareFilter(kShortFilter, images);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SQLitePrepare(benchmark::State& state) {
  sqlite3* db = Data().SQLite();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM t WHERE amount > 10 AND name LIKE 'A%'", -1,
                       &statement, nullptr);
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TesselFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TesselParseAndVerify);
BENCHMARK(BM_SQLitePrepare);

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The prefix is 7 characters long, so "--rows=5000" leaves "5000" for atoi. This runs before
    // any benchmark can trigger the loading of the data.
    if (std::strncmp(argv[i], "--rows=", 7) == 0) tessel::bench::gRows = std::atoi(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
