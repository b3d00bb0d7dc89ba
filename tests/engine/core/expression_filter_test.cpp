// A filter expression parsed, verified against a table's columns and
// evaluated on the record images of that table, record by record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "engine/support/value_text.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {
namespace {

// Column lookup of a filter: by name, ignoring case, among the table's fields.
bool ResolveColumn(void* owner, TExpToken& node) {
  // The owner must be the table handed to VerifyExpressionToken. False tells the caller that no
  // field has that name; otherwise the node takes over the field's number and type, and
  // ColumnValue later depends on that number.
  const auto& table = *static_cast<const TDataTable*>(owner);
  TFieldDefinition field{};
  if (!table.GetFieldDefinitionByName(node.FieldName, field)) return false;
  node.FieldNumber = field.FieldNumber;
  node.DataType = field.DataType;
  node.SubType = field.SubType;
  node.Scale = field.Decimals;
  node.SetDataSize(field.PhysicalSize);
  return true;
}

// Reads the node's column out of the record image into the node. It finds the field by the number
// ResolveColumn stored, so an expression has to be verified before it is evaluated.
void ColumnValue(void* owner, const uint8_t* record, TExpToken& node) {
  const auto& table = *static_cast<const TDataTable*>(owner);
  TFieldDefinition field{};
  // In a void function a failed ASSERT only leaves this callback: the test is marked failed, but
  // evaluation carries on with the node as it was.
  ASSERT_TRUE(table.GetFieldDefinitionByNumber(node.FieldNumber, field));
  node.IsNull = GetFieldValue(record, field, node.ValueData());
}

class ExpressionFilterTest : public TTableTest {
 protected:
  void SetUp() override {
    TDataTable& table = Create("People", Definition({Field(1, "Id", dtInteger, 0, stAutoInc),
                                                     Field(2, "Last Name", dtString, 20),
                                                     Field(3, "Amount", dtFloat),
                                                     Field(4, "Born", dtDate),
                                                     Field(5, "Active", dtBoolean)}));
    struct TRow {
      const char* name;
      double amount;
      const char* born;
      bool active;
    };
    // The expected lists name records by their position here, counted from 1: Baker is 2 and the
    // row without a name is 4. Inserting or moving a row changes the identifiers the tests expect.
    // Lower-case alder tells case-sensitive matching from UPPER, and its leap day serves the date
    // arithmetic.
    const std::vector<TRow> rows = {
        {"Adams", 12.5, "1970-05-01", true},  {"Baker", 99, "1985-11-30", false},
        {"Allen", 5, "2001-01-01", true},     {nullptr, 40, "1999-12-31", true},
        {"alder", 80, "1960-02-29", false},   {"Brown", 10, "2010-07-04", true},
    };
    // The callback gets record numbers from 1, hence n - 1, and fills fields 2 to 5; it does not
    // set Id.
    AppendRecords(table, static_cast<int32_t>(rows.size()), [&](uint8_t* image, int32_t n) {
      const TRow& row = rows[static_cast<size_t>(n - 1)];
      TFieldDefinition field{};
      table.GetFieldDefinitionByPos(2, field);
      PutFieldValue(image, field, row.name, row.name == nullptr, 0, 0);
      table.GetFieldDefinitionByPos(3, field);
      PutFieldValue(image, field, &row.amount, false, 0, 0);
      table.GetFieldDefinitionByPos(4, field);
      // The date goes in as a day number, which is why Born + 1 means the next day.
      const int32_t day = DateTimeToDayNumber(StrToAnsiDate(row.born));
      PutFieldValue(image, field, &day, false, 0, 0);
      table.GetFieldDefinitionByPos(5, field);
      const uint16_t active = row.active ? 1 : 0;
      PutFieldValue(image, field, &active, false, 0, 0);
    });
    table_ = &table;
  }
  void TearDown() override { Close(table_); }

  // The identifiers of the records that pass `filter`, in record order.
  std::vector<int32_t> Passing(const std::string& filter) {
    TExpressionParser parser;
    parser.ErrorCode = TESSEL_INVALIDFILTER;
    parser.ErrorTableName = "People";
    parser.Context = "filter expression";
    parser.SetExpression(filter);
    parser.NextToken();
    TExpTokenPtr root = parser.ParseExpression1(pmAllowExtPredicates);
    VerifyExpressionToken(TESSEL_INVALIDFILTER, "db", "People", true, true, ResolveColumn,
                          table_, nullptr, root.get(), "filter expression");
    EXPECT_EQ(root->DataType, dtBoolean) << filter;
    std::vector<int32_t> ids;
    // Record numbers start at 1 and follow the order of appending, so the identifiers come out
    // ascending. The tree is parsed and verified once, then evaluated anew on each image.
    for (int32_t n = 1; n <= table_->GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(table_->GetRecord(nullptr, n, false, false, READ_FORWARD, record));
      TExpTokenPtr result = EvaluateExpressionToken(
          root.get(), record->GetRecordBufferPtr(), table_, table_->GetSortID(),
          table_->GetLanguageID(), ColumnValue);
      // A record passes when the filter is true; false and NULL fail.
      if (!result->IsNull && GetExpInteger(*result) != 0) {
        ids.push_back(GetRecordID(record->GetRecordBufferPtr()));
      }
      table_->PutRecord(record);
    }
    return ids;
  }

  TDataTable* table_ = nullptr;
};

TEST_F(ExpressionFilterTest, FiltersSelectRecords) {
  using V = std::vector<int32_t>;
  EXPECT_EQ(Passing("'Last Name' LIKE 'A%' AND Amount > 10"), V({1}));
  // Adams and Allen pass by name, Baker (198) and alder (exactly 160) by amount. Record 4 has no
  // name and its 80 is below 160, so NULL OR false leaves it out.
  EXPECT_EQ(Passing("'Last Name' LIKE 'A%' OR Amount * 2 >= 160"), V({1, 2, 3, 5}));
  EXPECT_EQ(Passing("Active AND Born >= '1990-01-01'"), V({3, 4, 6}));
  EXPECT_EQ(Passing("NOT Active"), V({2, 5}));
  EXPECT_EQ(Passing("[Last Name] IS NULL"), V({4}));
  EXPECT_EQ(Passing("[Last Name] IS NOT NULL AND Id IN (4, 5, 6)"), V({5, 6}));
  EXPECT_EQ(Passing("UPPER([Last Name]) LIKE 'A%'"), V({1, 3, 5}));
  // BETWEEN takes in both ends: Allen, born in 2001, passes.
  EXPECT_EQ(Passing("EXTRACT(YEAR FROM Born) BETWEEN 1980 AND 2001"), V({2, 3, 4}));
  // 1960 is a leap year, so the day after alder's 29 February is 1 March.
  EXPECT_EQ(Passing("Born + 1 = '1960-03-01'"), V({5}));
  EXPECT_EQ(Passing("Amount / (Id - 1) > 40"), V({2}));  // record 1 divides by zero: NULL
  EXPECT_EQ(Passing("1 = 1"), V({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Passing("'Last Name' = 'Nobody'"), V());
}

TEST_F(ExpressionFilterTest, FilterErrorsNameTheTable) {
  try {
    // Amount is a float, so the comparison with 'x' must throw and the next line must stay
    // unreached.
    Passing("Amount > 'x' AND Active");
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_INVALIDFILTER);
    EXPECT_EQ(e.Message(),
              "Tessel Engine Error # 10051 Filter error for the table 'People' - Type mismatch "
              "between column 'Amount' and constant 'x' in filter expression");
  }
}

}  // namespace
}  // namespace tessel::testing
