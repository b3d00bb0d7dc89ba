// A table for the filter tests: a column of every indexable type, most of
// them indexed, a string field in the full-text index, random rows with
// NULLs from a seed.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/filter/filter_prepare.h"
#include "engine/core/index/index_file.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "platform/framework/bcd.h"
#include "tests/engine/core/table_fixture.h"

namespace tessel::testing {

// One row; empty optionals are NULL.
struct TFilterRow {
  std::string name, city, code, words;  // "" is NULL (a stored empty string is)
  bool hasAmount = false, hasQty = false, hasSmall = false, hasBig = false, hasW = false;
  bool hasBorn = false, hasAt = false, hasStamp = false, hasFlag = false, hasPrice = false;
  bool hasRank = false;
  double amount = 0;
  int32_t qty = 0;
  int16_t small = 0;
  int64_t big = 0;
  uint16_t w = 0;
  int32_t born = 0;  // day number
  int32_t at = 0;    // milliseconds of the day
  double stamp = 0;  // milliseconds since 0001-01-01
  bool flag = false;
  int64_t price = 0;  // hundredths
  int32_t rank = 0;
};

// Columns: 1 Id (auto-increment, primary index), 2 Name string 12 (index
// ByName), 3 City string 10 (case-insensitive index ByCity), 4 Code
// string 6, 5 Amount float, 6 Qty integer, 7 Small, 8 Big large integer,
// 9 W word, 10 Born date, 11 At time, 12 Stamp timestamp, 13 Flag
// Boolean, 14 Price BCD (2 places), 15 Words string 40 (full text),
// 16 Rank integer. Indexed: every column but Code, Price and Rank.
class TFilterTableTest : public TTableTest {
 protected:
  static TTableDefinition FilterDefinition() {
    return Definition({Field(1, "Id", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 12),
                       Field(3, "City", dtString, 10), Field(4, "Code", dtString, 6),
                       Field(5, "Amount", dtFloat), Field(6, "Qty", dtInteger),
                       Field(7, "Small", dtSmallInt), Field(8, "Big", dtLargeInt),
                       Field(9, "W", dtWord), Field(10, "Born", dtDate), Field(11, "At", dtTime),
                       Field(12, "Stamp", dtTimeStamp), Field(13, "Flag", dtBoolean),
                       Field(14, "Price", dtBCD, 0, 0, 2), Field(15, "Words", dtString, 40),
                       Field(16, "Rank", dtInteger)});
  }

  // Creates table "F" with its indexes and appends `rows` through a
  // cursor, which keeps every index and the full-text entries.
  void MakeTable(const std::vector<TFilterRow>& rows) {
    rows_ = rows;
    TTableDefinition definition = FilterDefinition();
    definition.PrimaryIndex.Fields = {1};
    struct TSecondary {
      const char* name;
      uint16_t field;
      bool caseInsensitive;
    };
    const TSecondary secondaries[] = {
        {"ByName", 2, false}, {"ByCity", 3, true}, {"ByAmount", 5, false},
        {"ByQty", 6, false},  {"BySmall", 7, false}, {"ByBig", 8, false},
        {"ByW", 9, false},    {"ByBorn", 10, false}, {"ByAt", 11, false},
        {"ByStamp", 12, false}, {"ByFlag", 13, false}};
    for (const TSecondary& s : secondaries) {
      TIndexDescription index;
      index.Name = s.name;
      index.Fields = {s.field};
      index.CaseInsensitive = s.caseInsensitive;
      definition.SecondaryIndexes.push_back(index);
    }
    TDataTable& table = Create("F", definition);
    TIndexDefinition textIndex = table.IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    textIndex.KeyFieldCount = 1;
    textIndex.KeyFields[0] = 15;
    table.IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, textIndex);
    table.FlushBuffers(false, true, true, false, false);
    Close(&table);

    auto cursor = OpenCursor();
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
    for (const TFilterRow& r : rows) {
      cursor->InitRecord(buffer.data());
      auto put = [&](int32_t position, const void* value, bool has) {
        cursor->PutField(position, buffer.data(), has ? value : nullptr);
      };
      put(2, r.name.c_str(), !r.name.empty());
      put(3, r.city.c_str(), !r.city.empty());
      put(4, r.code.c_str(), !r.code.empty());
      put(5, &r.amount, r.hasAmount);
      put(6, &r.qty, r.hasQty);
      put(7, &r.small, r.hasSmall);
      put(8, &r.big, r.hasBig);
      put(9, &r.w, r.hasW);
      put(10, &r.born, r.hasBorn);
      put(11, &r.at, r.hasAt);
      put(12, &r.stamp, r.hasStamp);
      const uint16_t flag = r.flag ? 1 : 0;
      put(13, &flag, r.hasFlag);
      TBcd bcd{};
      CurrToBCD(TCurrency{r.price * 100}, bcd, 32, 2);
      put(14, &bcd, r.hasPrice);
      put(15, r.words.c_str(), !r.words.empty());
      put(16, &r.rank, r.hasRank);
      cursor->AppendRecord(buffer.data(), false);
    }
    cursor->CloseCursor(false);
  }

  std::unique_ptr<TDataCursor> OpenCursor(bool sourceTable = false) {
    auto cursor = std::make_unique<TDataCursor>(*db_);
    cursor->SetTableName("F");
    cursor->SetIsSourceTable(sourceTable);
    cursor->OpenCursor();
    return cursor;
  }

  static int32_t IdOf(const uint8_t* buffer) {
    return static_cast<int32_t>(LoadLe32(buffer + RECORD_ID_OFFSET));
  }

  // The identifiers met walking the cursor forward (or backward) from the
  // start (end).
  static std::vector<int32_t> Walk(TDataCursor& cursor, bool forward = true) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
    forward ? cursor.SetToBegin() : cursor.SetToEnd();
    while ((forward ? cursor.GetNextRecord(buffer.data()) : cursor.GetPriorRecord(buffer.data())) ==
           0) {
      ids.push_back(IdOf(buffer.data()));
    }
    return ids;
  }

  // The identifiers of the records for which the tree evaluator finds
  // `text` true: as parsed and verified (`prepared` false), or as a filter
  // prepares it (constants computed and converted to the column types,
  // prefix patterns), nothing optimized either way.
  std::vector<int32_t> Evaluated(TDataCursor& cursor, const std::string& text,
                                 bool prepared = false, const TFilterOptions& options = {}) {
    TExpTokenPtr root;
    if (prepared) {
      root = PrepareFilterText(cursor, text, options);
    } else {
      TExpressionParser parser;
      parser.ErrorTableName = "F";
      parser.Context = "filter expression";
      parser.SetExpression(text);
      parser.NextToken();
      root = parser.ParseExpression1(pmAllowExtPredicates);
      VerifyExpressionToken(TESSEL_INVALIDFILTER, "db", "F", true, true,
                            TDataCursor::FilterResolveColumn, &cursor, nullptr, root.get(),
                            "filter expression");
    }
    std::vector<int32_t> ids;
    TDataTable& table = cursor.Table();
    for (int32_t n = 1; n <= table.GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(table.GetRecord(nullptr, n, false, false, READ_FORWARD, record));
      std::vector<uint8_t> image(record->GetRecordBufferPtr(),
                                 record->GetRecordBufferPtr() + record->RecordSize());
      const bool deleted = record->GetIsDeleted();
      table.PutRecord(record);
      if (deleted) continue;
      TExpTokenPtr result = EvaluateExpressionToken(root.get(), image.data(), &cursor,
                                                    cursor.SortID(), cursor.LanguageID(),
                                                    TDataCursor::FilterColumnValue);
      if (!result->IsNull && GetExpInteger(*result) != 0) {
        ids.push_back(static_cast<int32_t>(LoadLe32(image.data() + RECORD_ID_OFFSET)));
      }
    }
    return ids;
  }

  std::vector<TFilterRow> rows_;
};

}  // namespace tessel::testing
