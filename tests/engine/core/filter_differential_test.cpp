// Random filters over random data: the records that pass are the same with
// index optimization, with per-record evaluation through the compiled
// program, and with the plain tree evaluation of the expression; walking
// an index order shows the same records in key order.
//
// The seed is printed; TESSEL_FILTER_SEED repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/filter/filter.h"
#include "engine/support/expression.h"
#include "tests/engine/core/filter_fixture.h"

namespace tessel::testing {
namespace {

using V = std::vector<int32_t>;

constexpr int kRows = 400;
constexpr int kExpressions = 2000;

// Rows and expressions draw from one random stream, so one draw more or less anywhere changes
// everything generated after it for the same seed. How the standard library maps draws to ranges
// is up to its implementation, so a seed is sure to repeat a run only with the same library.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : random_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Word() {
    static const char* const syllables[] = {"sm", "Sm", "SM", "ba", "Be", "al", "AL", "ro",
                                            "x",  "Y",  "a",  "b",  "o",  "_",  "9"};
    std::string word;
    const int n = 1 + Pick(3);
    // The 15 is the number of syllables. The mixed-case spellings give the case-insensitive index
    // and UPPER and LOWER something to match, and no syllable has a quote, so a word can go
    // straight into a quoted literal.
    for (int i = 0; i < n; ++i) word += syllables[Pick(15)];
    return word;
  }
  std::string Text(size_t limit) {
    std::string text = Word();
    if (Chance(20)) text += " " + Word();
    // The cut can leave a space at the end: with limit 6, "smSmx ab" becomes "smSmx ". The result
    // is never empty, so it never turns into NULL.
    return text.substr(0, limit);
  }

  TFilterRow Row() {
    TFilterRow r;
    // About 15 percent of the values are NULL: an unset text stays empty, which the fixture stores
    // as NULL, while numbers are drawn anyway and only flagged.
    auto has = [&] { return !Chance(15); };
    if (has()) r.name = Text(12);
    if (has()) r.city = Text(10);
    if (has()) r.code = Text(6);
    if (has()) {
      static const char* const words[] = {"red", "green", "apple", "wine", "the", "pie", "redder"};
      r.words = words[Pick(7)];
      for (int i = Pick(3); i > 0; --i) r.words += std::string(" ") + words[Pick(7)];
    }
    r.hasAmount = has();
    // Quarters from -24.75 to 25.25 are exact in binary, so equality with a constant can hit.
    r.amount = (Pick(200) - 100) / 4.0 + (Chance(50) ? 0.5 : 0.25);
    r.hasQty = has();
    r.qty = Pick(40) - 20;
    r.hasSmall = has();
    r.small = static_cast<int16_t>(Pick(30) - 15);
    r.hasBig = has();
    r.big = static_cast<int64_t>(Pick(30) - 15) * 10000000000LL;
    r.hasW = has();
    r.w = static_cast<uint16_t>(Pick(50));
    r.hasBorn = has();
    r.born = 730000 + Pick(60);
    r.hasAt = has();
    r.at = Pick(48) * 1800000;
    r.hasStamp = has();
    r.stamp = (730000.0 + Pick(20)) * 86400000.0 + Pick(4) * 21600000.0;
    r.hasFlag = has();
    r.flag = Chance(50);
    r.hasPrice = has();
    r.price = Pick(4000) - 2000;
    r.hasRank = has();
    r.rank = Pick(10);
    return r;
  }

  // A constant literal for the column, near the data.
  std::string Constant(const std::string& column) {
    if (column == "Name" || column == "City" || column == "Code") {
      return "'" + Text(column == "Code" ? 6 : 10) + "'";
    }
    if (column == "Amount") return std::to_string((Pick(200) - 100) / 4.0 + 0.25 * Pick(3));
    // Constants reach a little past the data on both sides: Qty holds -20 to 19 and its constants
    // run from -22 to 21, so some comparisons accept or reject every value that is not NULL.
    if (column == "Qty") return std::to_string(Pick(44) - 22);
    if (column == "Small") return std::to_string(Pick(34) - 17);
    if (column == "Big") return std::to_string((Pick(34) - 17) * 10000000000LL);
    if (column == "W") return std::to_string(Pick(54));
    if (column == "Rank") return std::to_string(Pick(12));
    // Price is held in hundredths but the literal has a single decimal, so only stored prices such
    // as 2.80 can be equal to it.
    if (column == "Price") return std::to_string(Pick(44) - 22) + "." + std::to_string(Pick(10));
    if (column == "Flag") return Chance(50) ? "TRUE" : "FALSE";
    if (column == "Born") return "CAST('" + DateText(730000 + Pick(64) - 2) + "' AS DATE)";
    if (column == "At") return "CAST('" + TimeText(Pick(50) * 1800000) + "' AS TIME)";
    if (column == "Stamp") {
      return "CAST('" + DateText(730000 + Pick(22)) + " " + TimeText(Pick(4) * 21600000) +
             "' AS TIMESTAMP)";
    }
    return "NULL";
  }

  std::string Condition() {
    static const char* const columns[] = {"Name", "City", "Code", "Amount", "Qty",
                                          "Small", "Big", "W", "Born", "At",
                                          "Stamp", "Flag", "Price", "Rank"};
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string column = columns[Pick(14)];
    const bool text = column == "Name" || column == "City" || column == "Code";
    // Booleans compare only for equality.
    const bool flag = column == "Flag";
    const std::string op = ops[Pick(flag ? 2 : 6)];
    // The bounds follow the order of the cases: a Boolean stops at case 4, numbers and dates at
    // case 7, and the cases from 8 on are for text. Three cases share the plain comparison, which
    // makes it the likeliest form.
    switch (Pick(text ? 12 : flag ? 5 : 8)) {
      case 0:
      case 1:
      case 2:
        return column + " " + op + " " + Constant(column);
      case 3:
        return Constant(column) + " " + op + " " + column;
      case 4:
        if (flag && Chance(50)) return Chance(50) ? "Flag" : "NOT Flag";
        return column + (Chance(50) ? " = NULL" : " <> NULL");
      case 5: {
        std::string list = Constant(column);
        // Counting down to 0 adds one to three entries, so the list holds two to four.
        for (int i = Pick(3); i >= 0; --i) list += ", " + (Chance(10) ? "NULL" : Constant(column));
        return column + (Chance(30) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 6:
        // The two ends are drawn separately, so the first can exceed the second, which leaves an
        // empty range.
        return column + (Chance(30) ? " NOT BETWEEN " : " BETWEEN ") + Constant(column) +
               " AND " + Constant(column);
      case 7:
        if (column == "Born" || column == "At" || column == "Stamp") {
          return column + " " + op + " " + Constant(column);
        }
        if (text) return "LENGTH(" + column + ") " + op + " " + std::to_string(Pick(8));
        return column + " + 1 " + ops[Pick(6)] + " " + Constant(column);
      case 8: {
        // The prefix has up to three characters, as in 'sm%'; 'sm_%' asks for at least one more
        // character. A _ in the word itself also acts as a wildcard.
        std::string prefix = Word().substr(0, 3);
        return column + (Chance(30) ? " NOT LIKE '" : " LIKE '") + prefix +
               (Chance(20) ? "_%'" : "%'");
      }
      case 9:
        // The sides may be folded differently: LOWER(Name) = UPPER('ba') sets 'ba' against 'BA'.
        // Case 10 folds both alike.
        return std::string(Chance(50) ? "UPPER(" : "LOWER(") + column + ") " + ops[Pick(6)] +
               " UPPER(" + Constant(column) + ")";
      case 10: {
        const char* f = Chance(50) ? "UPPER" : "LOWER";
        return std::string(f) + "(" + column + ") " + (Chance(50) ? "=" : "<>") + " " + f + "(" +
               Constant(column) + ")";
      }
      default: {
        static const char* const searches[] = {"red", "apple wine", "re*", "the", "pie red*",
                                               "green*", "nothing"};
        return std::string("TEXTSEARCH('") + searches[Pick(7)] + "' IN Words)";
      }
    }
  }

  std::string Expression(int depth = 0) {
    // Depth 3 ends the nesting, so one expression joins at most 2 * 2 * 2 = 8 conditions.
    if (depth >= 3 || Chance(35)) return Condition();
    switch (Pick(5)) {
      case 0:
        return "NOT (" + Expression(depth + 1) + ")";
      case 1:
      case 2:
        return "(" + Expression(depth + 1) + ") AND (" + Expression(depth + 1) + ")";
      case 3:
        return "(" + Expression(depth + 1) + ") OR (" + Expression(depth + 1) + ")";
      default:
        return Chance(10) ? "1 = 1" : Condition();
    }
  }

 private:
  static std::string DateText(int32_t day) {
    int32_t y = 0;
    int32_t m = 0;
    int32_t d = 0;
    DecodeDayNumber(day, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
  }
  static std::string TimeText(int32_t ms) {
    char text[16];
    // 5400000 ms gives 01:30:00: 1 hour, 90 % 60 = 30 minutes, 5400 % 60 = 0 seconds.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60);
    return text;
  }

  std::mt19937 random_;
};

class FilterDifferentialTest : public TFilterTableTest {};

TEST_F(FilterDifferentialTest, OptimizedPerRecordAndPlainEvaluationAgree) {
  uint32_t seed = 20261218;
  if (const char* text = std::getenv("TESSEL_FILTER_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  std::printf("filter corpus seed %u (TESSEL_FILTER_SEED repeats it)\n", seed);
  TGenerator generator(seed);
  std::vector<TFilterRow> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(generator.Row());
  MakeTable(rows);

  auto cursor = OpenCursor();
  // Physical order matches the record-number order in which Evaluated collects identifiers, so the
  // lists can be compared without sorting.
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  TFilterOptions options;
  options.CountCosts = true;
  options.UseIndexHeuristics = true;
  int indexed = 0;
  int failures = 0;
  for (int i = 0; i < kExpressions && failures < 10; ++i) {
    const std::string text = generator.Expression();
    SCOPED_TRACE("expression " + std::to_string(i) + ": " + text);
    TFilter* filter = nullptr;
    try {
      filter = cursor->AddFilter(nullptr, text, nullptr, true, nullptr, options);
    } catch (const ETesselEngineError& e) {
      ADD_FAILURE() << "does not verify: " << e.what();
      ++failures;
      continue;
    }
    // Optimization is switched on before the filter is activated, and the level, the walk and the
    // count are all taken before it is switched off. The same filter then answers the second walk
    // record by record.
    cursor->SetFilterOptimization(true);
    cursor->ActivateFilter(filter);
    if (filter->OptimizeLevel != olNone) ++indexed;
    const V optimized = Walk(*cursor);
    const int32_t count = cursor->GetRecordCount();
    cursor->SetFilterOptimization(false);
    const V perRecord = Walk(*cursor);
    // This is the reference list: Evaluated goes through the table's records by number instead of
    // walking the cursor.
    const V plain = Evaluated(*cursor, text, true);
    bool same = optimized == plain && perRecord == plain &&
                count == static_cast<int32_t>(plain.size());
    // Preparing changes no answer, except where a BCD column meets a
    // float constant: the tree evaluator compares those two in binary
    // floating point (2.80 is not 2.8 there), the prepared constant is a
    // BCD value.
    const bool raw = text.find("Price") == std::string::npos;
    if (raw) same = same && Evaluated(*cursor, text) == plain;
    if (i % 20 == 0) {
      // Index order: the same records, in key order, both ways.
      cursor->SetFilterOptimization(true);
      cursor->SetIndexName("ByName");
      V forward = Walk(*cursor);
      V backward = Walk(*cursor, false);
      std::reverse(backward.begin(), backward.end());
      // The walks are compared before the sort, while forward is still in index order; once sorted
      // by identifier it can be compared with plain.
      same = same && forward == backward;
      std::sort(forward.begin(), forward.end());
      same = same && forward == plain && cursor->GetRecordCount() == count;
      // The next round compares unsorted walks with plain, so physical order has to come back.
      cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    }
    if (!same) {
      ++failures;
      ADD_FAILURE() << "optimized " << ::testing::PrintToString(optimized) << "\nper record "
                    << ::testing::PrintToString(perRecord) << "\nplain "
                    << ::testing::PrintToString(plain) << "\ncount " << count;
    }
    cursor->DropFilter(filter);
  }
  std::printf("%d expressions, %d of them answered at least partly from indexes\n", kExpressions,
              indexed);
  // More than 500 of the 2000 must use an index; without this floor the lists could agree while no
  // index was ever used.
  EXPECT_GT(indexed, kExpressions / 4) << "the corpus exercises the indexes";
}

}  // namespace
}  // namespace tessel::testing
