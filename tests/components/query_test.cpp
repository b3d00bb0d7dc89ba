// The query component: SQL text and parameters, preparation, execution,
// live and canned results, parameters from a master dataset.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/tessel_query.h"
#include "engine/common/engine_error.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

// Runs SQL through query components against a table of 20 rows, where Grp is the remainder of Id
// divided by 3: group 0 has six rows, groups 1 and 2 have seven each. The expected ids and counts
// all follow from that. The constructor closes the table once it is filled, and NewQuery hands out
// queries on TestDb that are neither prepared nor open. Several tests check Database() for null,
// since a query holds its database for as long as it is prepared, not just while it is open.
class QueryTest : public TComponentTest {
 protected:
  QueryTest() {
    TTesselTable* table = CreateEverything();
    table->Open();
    Fill(*table, 20);
    table->Close();
  }
  TTesselQuery* NewQuery(const std::string& sql) {
    auto* query = new TTesselQuery(owner_.get());
    query->SetDatabaseName("TestDb");
    query->SetSQLText(sql);
    return query;
  }
};

// Gives the text of a raised Exception. A step that raises nothing yields "(no error)", so a
// comparison with an expected message then fails.
std::string MessageOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST_F(QueryTest, SelectWithParametersBrowsesTheResult) {
  TTesselQuery* query =
      NewQuery("SELECT Id, Name FROM Everything WHERE Grp = :g AND Id > :low ORDER BY Id");
  // The parameters are known as soon as the text is set, before any preparation.
  ASSERT_EQ(query->GetParamsCount(), 2);
  query->ParamByName("g").SetValue(TVariant(1));
  query->ParamByName("low").SetValue(TVariant(5));
  query->Open();
  EXPECT_EQ(query->GetStatementType(), stSelect);
  std::vector<int> ids;
  for (query->First(); !query->Eof(); query->Next()) ids.push_back(query->FieldByName("Id").AsInteger());
  // Group 1 is 1, 4, 7, 10, 13, 16, 19; Id > 5 drops the first two.
  EXPECT_EQ(ids, (std::vector<int>{7, 10, 13, 16, 19}));
  EXPECT_TRUE(query->Locate("Name", TVariant("N13"), 0));
  EXPECT_EQ(query->FieldByName("Id").AsInteger(), 13);

  // Changing the text closes and unprepares; a kept name keeps its value.
  query->SetSQLText("SELECT Id FROM Everything WHERE Grp = :g");
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->ParamByName("g").Value().AsInteger(), 1);
  query->SetMaxRowCount(3);
  query->Open();
  // Seven rows match; the row limit cuts the result to three.
  EXPECT_EQ(query->RecordCount(), 3);
  query->Close();
  EXPECT_TRUE(query->Prepared());
  EXPECT_NE(query->Database(), nullptr);  // held while prepared
  query->UnPrepare();
  EXPECT_EQ(query->Database(), nullptr);
}

TEST_F(QueryTest, ExecSQLRunsChangesAndLiveResultsWrite) {
  TTesselQuery* update = NewQuery("UPDATE Everything SET Small = 99 WHERE Grp = :g");
  update->ParamByName("g").SetValue(TVariant(0));
  update->ExecSQL();
  EXPECT_FALSE(update->Active());
  // Group 0 is 3, 6, 9, 12, 15 and 18.
  EXPECT_EQ(update->RowsAffected(), 6);
  EXPECT_EQ(update->GetStatementType(), stUpdate);
  update->UnPrepare();
  EXPECT_EQ(update->Database(), nullptr);

  TTesselQuery* live = NewQuery("SELECT Id, Name, Grp FROM Everything WHERE Grp = 2");
  live->SetRequestLive(true);
  live->Open();
  EXPECT_TRUE(live->GetResultIsLive());
  live->First();
  live->Edit();
  live->FieldByName("Name").SetAsString("Live");
  live->Post();
  TTesselQuery* check = NewQuery("SELECT Name FROM Everything WHERE Id = 2");
  // ExecSQL on a SELECT opens the result, so the field can be read without a call to Open.
  check->ExecSQL();
  EXPECT_TRUE(check->Active());
  EXPECT_EQ(check->FieldByName("Name").AsString(), "Live");

  // A long string parameter goes as a blob, blanks as null.
  TTesselQuery* insert = NewQuery("INSERT INTO Everything (Name, Notes) VALUES (:n, :m)");
  insert->ParamByName("n").SetValue(TVariant("   "));
  insert->ParamByName("m").SetValue(TVariant(std::string(300, 'q')));
  insert->ExecSQL();
  EXPECT_EQ(insert->RowsAffected(), 1);
  // The INSERT names no Id; after 20 rows the new one gets 21.
  TTesselQuery* inserted = NewQuery("SELECT Name, Notes FROM Everything WHERE Id = 21");
  inserted->Open();
  EXPECT_TRUE(inserted->FieldByName("Name").IsNull());
  EXPECT_EQ(inserted->FieldByName("Notes").AsString(), std::string(300, 'q'));
}

TEST_F(QueryTest, ParametersFromAMasterAndMessages) {
  TTesselTable* master = NewTable("Everything");
  master->Open();
  auto* source = new TDataSource(owner_.get());
  source->SetDataSet(master);
  // The parameter has the name of a master field and is given no value here, so it takes the value
  // from the master's current row.
  TTesselQuery* detail = NewQuery("SELECT Id FROM Everything WHERE Grp = :Grp");
  detail->SetDataSource(source);
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 7);  // master on Id 1, Grp 1
  master->Next();                       // Grp 2
  // Groups 1 and 2 both have seven rows, so the count alone cannot show that the detail moved; the
  // Id check after it does.
  EXPECT_EQ(detail->RecordCount(), 7);
  detail->First();
  EXPECT_EQ(detail->FieldByName("Id").AsInteger(), 2);
  master->Next();  // Grp 0
  EXPECT_EQ(detail->RecordCount(), 6);

  auto* back = new TDataSource(owner_.get());
  back->SetDataSet(detail);
  TTesselQuery* other = NewQuery("SELECT Id FROM Everything");
  other->SetDataSource(back);
  auto* loop = new TDataSource(owner_.get());
  loop->SetDataSet(other);
  // The chain would close on itself: detail reads from other through loop, and other reads from
  // detail through back.
  EXPECT_EQ(MessageOf([&] { detail->SetDataSource(loop); }), "Circular data links are not allowed.");

  TTesselQuery* empty = NewQuery("");
  EXPECT_EQ(MessageOf([&] { empty->Open(); }), "No SQL statement available");
  EXPECT_EQ(empty->Database(), nullptr);
  TTesselQuery* bad = NewQuery("SELEKT 1");
  // The statement fails while being prepared, so no preparation remains and the database is let
  // go. The unbound query below gets past that stage and fails later, which is why it needs
  // UnPrepare.
  EXPECT_THROW(bad->Open(), ETesselEngineError);
  EXPECT_FALSE(bad->Prepared());
  EXPECT_EQ(bad->Database(), nullptr);
  TTesselQuery* unbound = NewQuery("SELECT Id FROM Everything WHERE Id = :x");
  EXPECT_EQ(MessageOf([&] { unbound->Open(); }), "No value for parameter 'x'");
  EXPECT_TRUE(unbound->Prepared());  // the preparation stands, holding the database
  unbound->UnPrepare();
  EXPECT_EQ(unbound->Database(), nullptr);
  detail->Close();
  detail->Prepare();
  detail->Open();
  EXPECT_EQ(MessageOf([&] { detail->UnPrepare(); }),
            "Cannot perform this operation on an open dataset");
}

}  // namespace
}  // namespace tessel::testing
