// Filters on a cursor: the list and its errors, prepared comparisons and
// their optimize levels, the count rule, navigation and counts under
// filters in both orders, bitmap maintenance, callback and evaluate-last
// filters, clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/filter/filter.h"
#include "engine/core/filter/filter_prepare.h"
#include "tests/engine/core/filter_fixture.h"

namespace tessel::testing {
namespace {

using V = std::vector<int32_t>;

// Fixture of eight rows with identifiers 1 to 8 in insertion order. The expected lists in the
// tests are built from these values, so changing a row, or the order of the rows, means working
// the lists out again.
class FilterTest : public TFilterTableTest {
 protected:
  void SetUp() override {
    auto row = [](const char* name, const char* city, double amount, int32_t qty,
                  const char* words) {
      TFilterRow r;
      r.name = name;
      r.city = city;
      // A negative amount stands for NULL. Row 4 passes -1 and so fails "Amount > 4", yet passes
      // "NOT (Amount > 10)".
      r.hasAmount = amount >= 0;
      r.amount = amount;
      r.hasQty = true;
      r.qty = qty;
      r.words = words;
      return r;
    };
    MakeTable({row("Smith", "Paris", 12.5, 1, "red apple"),      // 1
               row("Smythe", "PARIS", 3, 2, "green apple"),      // 2
               row("SMITH", "Rome", 40, 3, "red wine"),          // 3
               row("Sm*", "paris", -1, 4, "blue"),               // 4 (Amount NULL)
               row("*", "Oslo", 7, 5, ""),                       // 5
               row("Samuel", "", 99, 6, "red red"),              // 6
               row("Adams", "Lima", 5, 7, "apple pie"),          // 7
               row("", "Rome", 60, 8, "wine")});                 // 8
  }

  // The identifiers passing `text`, sorted; `level` receives the filter's
  // optimize level. The same identifiers must come out with optimization
  // off, and from the plain evaluation unless the text uses the filters'
  // own "*" prefixes or options.
  V Passing(const std::string& text, TFilterOptions options = {}, TOptimizeLevel* level = nullptr,
            bool plain = true) {
    auto cursor = OpenCursor();
    // Physical order returns the rows in the order they were added, whatever index the filter's
    // conditions could use.
    cursor->SetIndexPos(PHYSICAL_ORDER_POS);
    TFilter* filter = cursor->AddFilter(nullptr, text, nullptr, true, nullptr, options);
    if (level != nullptr) *level = filter->OptimizeLevel;
    cursor->ActivateFilter(filter);
    V ids = Walk(*cursor);
    // The count is taken without walking, so it has to agree with the walk even when part of the
    // condition is checked record by record.
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(ids.size())) << text;
    // The filter stays active while optimization is switched off, so the second walk tests the
    // same expression by another path, and a difference points at the index path.
    cursor->SetFilterOptimization(false);
    EXPECT_EQ(Walk(*cursor), ids) << text << " (per record)";
    if (plain) {
      EXPECT_EQ(Evaluated(*cursor, text), ids) << text << " (plain)";
    }
    return ids;
  }
};

TEST_F(FilterTest, TheFilterListRefusesWhatItCannotHold) {
  auto cursor = OpenCursor();
  std::vector<TFilter*> filters;
  // The list holds 64 filters, active or not; the next one must be refused.
  for (int i = 0; i < 64; ++i) {
    filters.push_back(cursor->AddFilter(nullptr, "Qty > " + std::to_string(i), nullptr, true,
                                        nullptr, {}));
  }
  EXPECT_EQ(ErrorOf([&] { cursor->AddFilter(nullptr, "Qty > 0", nullptr, true, nullptr, {}); }),
            TESSEL_INTERNALLIMIT);
  // After the drop the old pointer must be refused by all three calls. They run before the next
  // AddFilter, because a new filter could be given the same address and make the old pointer look
  // valid.
  cursor->DropFilter(filters[3]);
  EXPECT_EQ(ErrorOf([&] { cursor->DropFilter(filters[3]); }), TESSEL_NOSUCHFILTER);
  EXPECT_EQ(ErrorOf([&] { cursor->ActivateFilter(filters[3]); }), TESSEL_NOSUCHFILTER);
  EXPECT_EQ(ErrorOf([&] { cursor->DeactivateFilter(filters[3]); }), TESSEL_NOSUCHFILTER);
  // Reset needs an active filter of the cursor.
  EXPECT_EQ(ErrorOf([&] { cursor->ResetFilter(nullptr, filters[4]); }), TESSEL_NOSUCHFILTER);
  // The drop left 63 filters, so this one fits again. It is not wrapped in ErrorOf, and a raised
  // error would therefore fail the test.
  cursor->AddFilter(nullptr, "Qty > 0", nullptr, true, nullptr, {});
  cursor->DropAllFilters();
  EXPECT_EQ(cursor->GetFilterCount(), 0u);

  const struct {
    const char* text;
    // With nullptr the case checks just the error code and the common prefix with the table name,
    // leaving the parser's own wording free to change.
    const char* message;
  } bad[] = {
      {"", "filter expression is invalid"},
      {"Qty + 1", "filter expression must be a boolean expression"},
      {"Qty >", nullptr},
      {"Nothing = 1", nullptr},
      {"Name = 1", nullptr},
  };
  for (const auto& b : bad) {
    try {
      cursor->AddFilter(nullptr, b.text, nullptr, true, nullptr, {});
      ADD_FAILURE() << b.text;
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER) << b.text;
      const std::string what = e.what();
      EXPECT_NE(what.find("Filter error for the table 'F' - "), std::string::npos) << what;
      if (b.message != nullptr) {
        EXPECT_NE(what.find(b.message), std::string::npos) << what;
      }
    }
  }
  // A refused expression must leave no entry behind in the list.
  EXPECT_EQ(cursor->GetFilterCount(), 0u);
}

// Each row of the table goes through Passing, which compares the indexed walk, the walk per record
// and, where the meaning is the same, the plain evaluation.
TEST_F(FilterTest, PreparedComparisonsAndTheirLevels) {
  TFilterOptions noPartial;
  noPartial.NoPartialCompare = true;
  TFilterOptions caseless;
  caseless.CaseInsensitive = true;
  const struct {
    // A star after some text is a prefix: 'Sm*' takes Smith, Smythe and Sm*, but not SMITH,
    // because case counts. With NoPartialCompare it takes just row 4, whose name is literally Sm*.
    // A star alone is ordinary text and finds row 5.
    const char* text;
    TFilterOptions options;
    // A comparison with NULL is false and NOT turns it into true, so "NOT (Amount > 10)" includes
    // row 4 with its NULL amount. The text search for 'the' takes each row that has words at all,
    // which leaves out row 5.
    V ids;
    // The level belongs to the whole expression, not to one condition: "5 < Amount" is olFull
    // alone and olPartial beside "Qty > 2". A list with a field in it, as in IN (12.5, 3, Qty),
    // falls to olNone, while the same list of constants is olFull.
    TOptimizeLevel level;
    bool plain;  // the plain evaluation means the same
  } cases[] = {
      {"Name = 'Sm*'", {}, {1, 2, 4}, olFull, false},
      {"Name = 'Sm*'", noPartial, {4}, olFull, true},
      {"Name = '*'", {}, {5}, olFull, true},
      {"Name <> 'Sm*'", {}, {3, 5, 6, 7, 8}, olFull, false},
      {"Name LIKE 'Sm%'", {}, {1, 2, 4}, olFull, true},
      {"Name NOT LIKE 'Sm%'", {}, {3, 5, 6, 7, 8}, olFull, true},
      {"Name LIKE 'S_m%'", {}, {6}, olNone, true},
      {"Name = 'smith'", caseless, {1, 3}, olNone, false},
      {"City = 'paris'", caseless, {1, 2, 4}, olFull, false},
      {"UPPER(City) = UPPER('paris')", {}, {1, 2, 4}, olFull, true},
      {"UPPER(Name) = UPPER('smith')", {}, {1, 3}, olNone, true},
      {"5 < Amount", {}, {1, 5, 3, 6, 8}, olFull, true},
      {"Qty > 2 AND 5 < Amount", {}, {3, 5, 6, 8}, olPartial, true},
      {"Amount IN (12.5, 3, Qty)", {}, {1, 2}, olNone, true},
      {"Amount IN (12.5, 3, 41)", {}, {1, 2}, olFull, true},
      {"Qty NOT BETWEEN 2 AND 6", {}, {1, 7, 8}, olFull, true},
      {"Amount = NULL OR Name = NULL", {}, {4, 8}, olFull, true},
      {"NOT (Amount > 10)", {}, {2, 4, 5, 7}, olFull, true},
      {"1 = 1", {}, {1, 2, 3, 4, 5, 6, 7, 8}, olNone, true},
      {"1 = 0", {}, {}, olNone, true},
      {"Amount > 10 garbage", {}, {1, 3, 6, 8}, olFull, false},
      {"TEXTSEARCH('red' IN Words)", {}, {1, 3, 6}, olFull, true},
      {"TEXTSEARCH('app* red' IN Words)", {}, {1}, olFull, true},
      {"TEXTSEARCH('the' IN Words)", {}, {1, 2, 3, 4, 6, 7, 8}, olNone, true},
      {"Code = 'X' OR Qty = 1", {}, {1}, olNone, true},
  };
  for (const auto& c : cases) {
    TOptimizeLevel level = olNone;
    V ids = Passing(c.text, c.options, &level, c.plain);
    // The table may name the identifiers in any order, as 1, 5, 3, 6, 8 does, so both sides are
    // sorted before the compare.
    std::sort(ids.begin(), ids.end());
    V expected = c.ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected) << c.text;
    EXPECT_EQ(level, c.level) << c.text;
  }
}

TEST_F(FilterTest, TheCountRuleSendsBroadConditionsOfSourceTablesToTheScan) {
  TFilterOptions options;
  options.CountCosts = true;
  options.UseIndexHeuristics = true;
  // The same filter and options run on both kinds of cursor, so the kind alone decides whether the
  // broad condition is downgraded.
  for (const bool source : {true, false}) {
    auto cursor = OpenCursor(source);
    TFilter* broad = cursor->AddFilter(nullptr, "Qty > 0", nullptr, true, nullptr, options);
    // "Qty > 0" matches all 8 rows, so its index would save nothing. The estimate is 8 in both
    // runs, but the source table alone gives up the index for it.
    EXPECT_EQ(broad->OptimizeLevel, source ? olNone : olFull);
    EXPECT_EQ(broad->Expression->CostDowngraded, source);
    EXPECT_EQ(broad->Expression->EstimatedCount, 8);
    // Next to a narrow indexed condition the broad one is read from its
    // index again.
    TFilter* both =
        cursor->AddFilter(nullptr, "Qty > 0 AND Qty = 3", nullptr, true, nullptr, options);
    EXPECT_EQ(both->OptimizeLevel, olFull);
    // The smaller estimate wins for an AND: 8 for "Qty > 0" and 1 for "Qty = 3" give 1.
    EXPECT_EQ(both->Expression->EstimatedCount, 1);
    // A null filter activates the whole list. The broad filter passes each row, so the second one
    // alone decides the result.
    cursor->ActivateFilter(nullptr);
    EXPECT_EQ(Walk(*cursor), V({3}));
  }
}

TEST_F(FilterTest, NavigationAndCountsHonourActiveFilters) {
  auto cursor = OpenCursor();
  TFilter* filter =
      cursor->AddFilter(nullptr, "Amount > 4 AND Qty <> 6", nullptr, true, nullptr, {});
  EXPECT_EQ(cursor->GetRecordCount(), 8) << "an inactive filter changes nothing";
  cursor->ActivateFilter(filter);
  for (const uint8_t order : {PHYSICAL_ORDER_POS, PRIMARY_INDEX_POS}) {
    cursor->SetIndexPos(order);
    // Amount drops rows 2 (3) and 4 (NULL), and Qty drops row 6. Both orders give the same list,
    // since the identifiers rise in each.
    EXPECT_EQ(Walk(*cursor), V({1, 3, 5, 7, 8}));
    EXPECT_EQ(Walk(*cursor, false), V({8, 7, 5, 3, 1}));
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    // Record numbers count the passing records, not the stored ones: the third of 1, 3, 5, 7, 8 is
    // row 5.
    ASSERT_TRUE(cursor->SetToRecordNumber(3));
    EXPECT_EQ(IdOf(cursor->GetCurrentRecordBuffer()), 5);
    EXPECT_EQ(cursor->GetRecordNumber(), 3);
    // Five records pass, so number 6 does not exist. The call reports false and leaves the cursor
    // at the end.
    EXPECT_FALSE(cursor->SetToRecordNumber(6));
    EXPECT_TRUE(cursor->AtEnd());
  }
  // Index order by name: the passing keys in key order; a range narrows
  // them further.
  cursor->SetIndexName("ByName");
  V byName = Walk(*cursor);
  // A null name sorts first, then "*", Adams, SMITH and Smith, because capitals come before small
  // letters.
  EXPECT_EQ(byName, V({8, 5, 7, 3, 1}));
  EXPECT_EQ(Walk(*cursor, false), V({1, 3, 7, 5, 8}));
  std::vector<uint8_t> low(cursor->GetRecordBufferSize(), 0);
  std::vector<uint8_t> high(cursor->GetRecordBufferSize(), 0);
  cursor->PutField(2, low.data(), "A");
  cursor->PutField(2, high.data(), "S");
  cursor->SetRange(false, low.data(), 1, high.data(), 1);
  // "*" sorts below "A" and "SMITH" above "S", so Adams alone lies in the range.
  EXPECT_EQ(Walk(*cursor), V({7}));
  EXPECT_EQ(cursor->GetRecordCount(), 1);
  cursor->CancelRange();
  // A search lands on the nearest passing key.
  std::vector<uint8_t> key(cursor->GetRecordBufferSize(), 0);
  cursor->PutField(2, key.data(), "Samuel");
  cursor->Find(false, key.data(), 1, true, 0, nullptr);
  // Samuel is row 6, which the filter drops by its quantity. The next key, Sm*, is row 4 and fails
  // on its NULL amount, so the search ends on Smith, row 1.
  EXPECT_EQ(IdOf(cursor->GetCurrentRecordBuffer()), 1);

  cursor->DeactivateFilter(filter);
  EXPECT_EQ(cursor->GetRecordCount(), 8);
  EXPECT_EQ(Walk(*cursor).size(), 8u);
}

TEST_F(FilterTest, WrittenAndDeletedRecordsKeepTheCountsRight) {
  auto cursor = OpenCursor();
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  cursor->ActivateFilter(cursor->AddFilter(nullptr, "Qty < 5", nullptr, true, nullptr, {}));
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  std::vector<uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
  // The buffer is shared by the calls, so it is initialised before each append. The new rows get
  // the identifiers 9 and 10.
  auto append = [&](int32_t qty) {
    cursor->InitRecord(buffer.data());
    cursor->PutField(6, buffer.data(), &qty);
    cursor->AppendRecord(buffer.data());
  };
  // A new record that fails stays out of the count; one that passes is in.
  append(50);
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  append(0);
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  EXPECT_EQ(Walk(*cursor), V({1, 2, 3, 4, 10}));
  // Deleting a visible record lowers the count by one.
  ASSERT_TRUE(cursor->SetToRecordNumber(2));
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  cursor->DeleteRecord(buffer.data());
  EXPECT_EQ(cursor->GetRecordCount(), 4);
  // A record changed so that it fails leaves the view.
  ASSERT_TRUE(cursor->SetToRecordNumber(1));
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
  const int32_t nine = 9;
  cursor->PutField(6, buffer.data(), &nine);
  cursor->ModifyRecord(buffer.data());
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk(*cursor), V({3, 4, 10}));
  // The low-level forms used by other writers keep the same bookkeeping.
  cursor->DeleteRecordInBitmap(3);
  EXPECT_EQ(Walk(*cursor), V({4, 10}));
  EXPECT_EQ(cursor->GetRecordCount(), 2);
}

TEST_F(FilterTest, ChangesThroughAnotherCursorRebuildTheFilters) {
  auto reader = OpenCursor();
  reader->SetIndexName("ByName");
  reader->ActivateFilter(reader->AddFilter(nullptr, "Qty >= 7", nullptr, true, nullptr, {}));
  // This walk makes the reader build its filter before the writer appends; without it there would
  // be nothing out of date to rebuild.
  EXPECT_EQ(Walk(*reader), V({8, 7}));
  auto writer = OpenCursor();
  std::vector<uint8_t> buffer(writer->GetRecordBufferSize(), 0);
  writer->InitRecord(buffer.data());
  const int32_t qty = 70;
  writer->PutField(2, buffer.data(), "Baker");
  writer->PutField(6, buffer.data(), &qty);
  writer->AppendRecord(buffer.data());
  // The reader sees the change at its next operation and rebuilds its
  // filter: the new record passes and sorts between the two.
  EXPECT_EQ(reader->GetRecordCount(), 3);
  // The null name of row 8 comes first, then Adams and then Baker, so the new row 9 ends the list.
  EXPECT_EQ(Walk(*reader), V({8, 7, 9}));
}

struct TCallbackLog {
  std::vector<int32_t> seen;
};

// The dataset pointer is the one given to AddFilter and must point to a TCallbackLog. Each call
// logs the identifier from the record's header before it decides, so the log also shows records
// that the callback rejects.
bool EvenQty(void* dataset, TDataCursor& cursor, const uint8_t* record, int32_t) {
  static_cast<TCallbackLog*>(dataset)->seen.push_back(
      static_cast<int32_t>(LoadLe32(record + RECORD_ID_OFFSET)));
  int32_t qty = 0;
  bool isNull = true;
  cursor.GetField(6, record, &qty, isNull);
  return !isNull && qty % 2 == 0;
}

TEST_F(FilterTest, EvaluateLastFiltersSeeOnlyWhatEarlierFiltersAccept) {
  auto cursor = OpenCursor();
  cursor->SetIndexPos(PHYSICAL_ORDER_POS);
  TCallbackLog log;
  TFilterOptions last;
  last.EvaluateLast = true;
  // The callback is added first on purpose: EvaluateLast, and not the order in the list, must put
  // it behind the amount filter.
  TFilter* callback = cursor->AddFilter(&log, {}, nullptr, true, EvenQty, last);
  TFilter* amount = cursor->AddFilter(nullptr, "Amount > 4", nullptr, true, nullptr, {});
  EXPECT_TRUE(callback->IsCallback);
  EXPECT_EQ(callback->OptimizeLevel, olNone);
  cursor->ActivateFilter(nullptr);
  EXPECT_EQ(Walk(*cursor), V({6, 8}));
  std::sort(log.seen.begin(), log.seen.end());
  // A record may be tested more than once during a walk, so the log is reduced to distinct
  // identifiers. Rows 2 and 4 must be missing, as the amount filter stops them first.
  log.seen.erase(std::unique(log.seen.begin(), log.seen.end()), log.seen.end());
  EXPECT_EQ(log.seen, V({1, 3, 5, 6, 7, 8})) << "the callback ran after Amount > 4";

  // A clone carries both filters, active.
  auto clone = cursor->CloneCursor();
  EXPECT_EQ(clone->GetFilterCount(), 2u);
  clone->SetIndexPos(PHYSICAL_ORDER_POS);
  EXPECT_EQ(Walk(*clone), V({6, 8}));

  cursor->DeactivateFilter(amount);
  // With the amount filter off the callback decides alone, so rows 2 and 4 return.
  EXPECT_EQ(Walk(*cursor), V({2, 4, 6, 8}));
}

// A pattern is a prefix when text comes first and nothing but stars follows the first star. "Sm**"
// qualifies, while "S*m*" fails on the letter between its stars.
TEST(FilterPrepareTest, PrefixPatterns) {
  const struct {
    const char* text;
    bool prefix;
  } cases[] = {{"Sm*", true}, {"Sm**", true}, {"*", false}, {"*Sm", false}, {"S*m", false},
               {"Sm", false}, {"", false},    {"S*m*", false}};
  for (const auto& c : cases) EXPECT_EQ(EndsWithWildCard(c.text, '*'), c.prefix) << c.text;
}

}  // namespace
}  // namespace tessel::testing
