// The table component against the engine cursor: every record, field and
// order the dataset shows is what a cursor reads directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/component_messages.h"
#include "engine/core/cursor/data_cursor.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

using TRow = std::vector<std::string>;

// Every field of the cursor's current record as text of its stored bytes
// (blobs: their content), "<null>" for null.
TRow CursorRow(TDataCursor& cursor, uint8_t* buffer) {
  TRow row;
  // The cursor numbers its fields from 1 and the dataset from 0, so field n here ends up beside
  // Fields(n - 1) of DataSetRow when two rows are compared.
  for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    const TFieldDefinition d = cursor.GetFieldDefinition(n);
    if (d.DataType == dtBlob) {
      int32_t handle = 0;
      int32_t size = 0;
      // The blob calls form a fixed sequence on one record buffer: open, ask the size, read, free.
      // The free also runs for an empty blob, so each open has its match before the buffer takes
      // the next record.
      EXPECT_EQ(cursor.OpenBlob(n, buffer, false, handle), 0);
      EXPECT_EQ(cursor.GetBlobSize(n, buffer, false, size), 0);
      // GetBlob writes straight into this string, so it must have its full length beforehand.
      std::string data(static_cast<size_t>(size), '\0');
      int32_t read = 0;
      if (size > 0) {
        EXPECT_EQ(cursor.GetBlob(n, buffer, false, read, size, data.data(), 0), 0);
      }
      EXPECT_EQ(cursor.FreeBlob(n, buffer, false), 0);
      // A blob of size 0 counts as null here, while DataSetRow asks IsNull. The rows agree only if
      // the dataset also reports a blob without content as null.
      row.push_back(size == 0 ? "<null>" : data);
      continue;
    }
    // The whole stored width is taken, not just the meaningful part. The vector starts zeroed, so
    // bytes a read leaves untouched are the same on both sides.
    std::vector<uint8_t> value(d.PhysicalSize);
    bool isNull = true;
    cursor.GetField(n, buffer, value.data(), isNull);
    row.push_back(isNull ? "<null>" : std::string(value.begin(), value.end()));
  }
  return row;
}

// The same through the dataset's field objects.
TRow DataSetRow(TDataSet& dataSet) {
  TRow row;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField* field = dataSet.Fields(i);
    if (field->IsBlob()) {
      row.push_back(field->IsNull() ? "<null>" : field->AsString());
      continue;
    }
    // For the rows to match, DataSize must equal the PhysicalSize the cursor gives for the same
    // field, because strings of different length never compare equal.
    std::vector<uint8_t> value(static_cast<size_t>(field->DataSize()));
    // GetData returns false for a null field, and the buffer is then not looked at.
    row.push_back(field->GetData(value.data()) ? std::string(value.begin(), value.end())
                                               : "<null>");
  }
  return row;
}

std::vector<TRow> CursorRows(TDataDirectory& database, const std::string& table,
                             const std::string& index, bool backward = false) {
  // A cursor of its own reads the table, so the position, index and filter of the dataset under
  // test stay as they are.
  TDataCursor cursor(database);
  cursor.SetTableName(table);
  cursor.OpenCursor();
  cursor.SetIndexName(index);
  // One buffer serves all records. CursorRow copies the values out before the next read overwrites
  // it.
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  std::vector<TRow> rows;
  if (backward) {
    // The end lies behind the last record, so the first GetPriorRecord delivers the last record
    // itself. SetToBegin mirrors this for the forward loop. Any nonzero result stops the reading.
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == 0) rows.push_back(CursorRow(cursor, buffer.data()));
  } else {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) rows.push_back(CursorRow(cursor, buffer.data()));
  }
  cursor.CloseCursor(true);
  return rows;
}

std::vector<TRow> DataSetRows(TDataSet& dataSet, bool backward = false) {
  std::vector<TRow> rows;
  if (backward) {
    // Bof turns true only when Prior finds nothing before the current record, so the first record
    // is still added before the loop stops. Eof works the same way going forward.
    for (dataSet.Last(); !dataSet.Bof(); dataSet.Prior()) rows.push_back(DataSetRow(dataSet));
  } else {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) rows.push_back(DataSetRow(dataSet));
  }
  return rows;
}

class TableBrowseTest : public TComponentTest {};

TEST_F(TableBrowseTest, EveryOrderBothWaysMatchesTheCursor) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 40);
  // Later tests lean on the same pattern in the filled records: record i is named "N" plus i, and
  // its Grp is the remainder of i divided by 3.
  ASSERT_EQ(table->RecordCount(), 40);
  ASSERT_EQ(table->FieldCount(), 17);
  // The empty name selects the primary order. The loop variable is a std::string built from each
  // literal, which SCOPED_TRACE then shows with a failure.
  for (const std::string index : {"", "ByName", "ByGroup"}) {
    SCOPED_TRACE(index);
    table->SetIndexName(index);
    const auto expected = CursorRows(*database_->Handle(), "Everything", index);
    // Two empty lists would compare equal, so the count is settled before the rows are compared.
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(DataSetRows(*table), expected);
    // The backward pass is held against a cursor that also runs backward, so it does not depend on
    // the forward result.
    EXPECT_EQ(DataSetRows(*table, true),
              CursorRows(*database_->Handle(), "Everything", index, true));
  }
}

TEST_F(TableBrowseTest, FieldTextsAndTypes) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 2);
  // Record 2 is read first because it has a value in each field checked here; record 1 has nulls
  // and serves the checks at the end.
  table->First();
  table->Next();
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N2");
  EXPECT_EQ(table->FieldByName("Small").AsInteger(), -2);
  // Count is 7 times the Id: 14 here, and likewise 77 for Id 11 and 35 for Id 5 in the search
  // test.
  EXPECT_EQ(table->FieldByName("Count").AsInteger(), 14);
  EXPECT_TRUE(table->FieldByName("Flag").AsBoolean());
  EXPECT_EQ(table->FieldByName("Flag").DisplayText(), "True");
  EXPECT_DOUBLE_EQ(table->FieldByName("Amount").AsFloat(), 3.0);
  EXPECT_EQ(table->FieldByName("Exact").AsString(), "2.25");
  EXPECT_EQ(table->FieldByName("Day").AsString(), "2020-01-03");
  // The whole part of a date-time counts days and the fraction is the time of day, so + 0.5 means
  // noon.
  EXPECT_DOUBLE_EQ(table->FieldByName("Stamp").AsDateTime(), EncodeDate(2021, 6, 3) + 0.5);
  // Bit 40 lies outside 32 bits: the value is 1099511627778, and a read cut to 32 bits would give
  // 2.
  EXPECT_EQ(table->FieldByName("Big").AsLargeInt(), (int64_t{1} << 40) | 2);
  EXPECT_EQ(table->FieldByName("Notes").AsString(), std::string(602, 'm'));
  EXPECT_EQ(table->FieldByName("Id").DataType(), ftAutoInc);
  EXPECT_EQ(table->FieldByName("Price").DataType(), ftCurrency);
  EXPECT_EQ(table->FieldByName("Notes").DataType(), ftMemo);
  table->First();
  EXPECT_TRUE(table->FieldByName("Amount").IsNull());
  // A null reads as an empty text, so only IsNull tells it from a stored empty value.
  EXPECT_EQ(table->FieldByName("Amount").AsString(), "");
  EXPECT_TRUE(table->FieldByName("Notes").IsNull());
}

TEST_F(TableBrowseTest, EditCancelDeleteAndInsertReachTheTable) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 5);
  table->First();
  table->MoveBy(2);  // Id 3
  table->Edit();
  table->FieldByName("Name").SetAsString("Changed");
  table->FieldByName("Notes").SetAsString("new memo");
  // Cancel has to take back both kinds of change: the name inside the record and the memo, which
  // was null before.
  table->Cancel();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N3");
  EXPECT_TRUE(table->FieldByName("Notes").IsNull());

  // The same edit once more, now posted, which also shows that the cancelled one left nothing
  // behind.
  table->Edit();
  table->FieldByName("Name").SetAsString("Changed");
  table->FieldByName("Notes").SetAsString("new memo");
  table->Post();
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(table->FieldByName("Notes").AsString(), "new memo");

  table->Next();  // Id 4
  // After a delete the following record becomes current, so Id 5 is expected without a move.
  table->Delete();
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 5);
  table->Insert();
  table->FieldByName("Name").SetAsString("Inserted");
  table->Post();
  // One record deleted and one inserted leave the count at 5 - 1 + 1 = 5. The count alone proves
  // little, so the rows are compared with the cursor's as well.
  EXPECT_EQ(table->RecordCount(), 5);
  EXPECT_EQ(DataSetRows(*table), CursorRows(*database_->Handle(), "Everything", ""));
  table->Locate("Name", TVariant("Changed"), 0);
  EXPECT_EQ(table->FieldByName("Notes").AsString(), "new memo");
}

TEST_F(TableBrowseTest, BookmarksReturnAndCompare) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 10);
  table->SetIndexName("ByName");
  table->First();
  // Names sort as text: N1, N10, N2, N3, N4. Four steps from the first therefore lead to N4, not
  // N5.
  table->MoveBy(4);
  const std::string name = table->FieldByName("Name").AsString();
  const TBookmark mark = table->GetBookmark();
  table->Last();
  const TBookmark last = table->GetBookmark();
  EXPECT_TRUE(table->BookmarkValid(mark));
  table->GotoBookmark(mark);
  EXPECT_EQ(table->FieldByName("Name").AsString(), name);
  // The result follows the positions in the current index order: N4 stands before N9, the last of
  // the ten names.
  EXPECT_EQ(table->CompareBookmarks(mark, last), -1);
  EXPECT_EQ(table->CompareBookmarks(last, mark), 1);
  EXPECT_EQ(table->CompareBookmarks(mark, mark), 0);
  // An empty bookmark ranks behind a real one, and two empty ones are equal.
  EXPECT_EQ(table->CompareBookmarks(mark, {}), -1);
  EXPECT_EQ(table->CompareBookmarks({}, mark), 1);
  EXPECT_EQ(table->CompareBookmarks({}, {}), 0);
}

TEST_F(TableBrowseTest, KeysFindAndNearest) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 12);
  table->SetIndexName("ByGroup");
  // ByGroup is keyed on Grp and then Name, and the values are given in that order. 7 leaves
  // remainder 1, so (1, "N7") exists; N8 is in group 2, so (1, "N8") does not.
  EXPECT_TRUE(table->FindKey({TVariant(1), TVariant("N7")}));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 7);
  EXPECT_FALSE(table->FindKey({TVariant(1), TVariant("N8")}));
  // Group 2 runs N11, N2, N5, N8 in text order, so the place for "N3" falls between N2 and N5.
  table->FindNearest({TVariant(2), TVariant("N3")});
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N5");  // next key after (2, "N3")
  // The index has two fields, so a third key value is refused.
  EXPECT_THROW(table->FindKey({TVariant(1), TVariant("x"), TVariant(3)}), EDatabaseError);

  // From here to Post, field assignments fill the search key and not the current record. Only
  // fields of the current index are accepted, which is why Small throws.
  table->SetKey();
  table->FieldByName("Grp").SetAsInteger(0);
  table->FieldByName("Name").SetAsString("N9");
  EXPECT_THROW(table->FieldByName("Small").SetAsInteger(1), EDatabaseError);
  // This Post stores the key values for GotoKey; no record is written.
  table->Post();
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 9);
  // EditKey starts from the stored key, where SetKey starts a new one. Cancelling drops "zz", so
  // the second GotoKey still searches for (0, "N9").
  table->EditKey();
  table->FieldByName("Name").SetAsString("zz");
  table->Cancel();  // keeps "N9"
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 9);
}

TEST_F(TableBrowseTest, RangesLimitTheRecords) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 12);
  table->SetIndexName("ByGroup");
  // Giving only the first index field on both ends takes in the whole group, whatever the name. 12
  // records in three groups make 4.
  table->SetRange({TVariant(1)}, {TVariant(1)});
  EXPECT_TRUE(table->GetRanged());
  std::vector<int> ids;
  for (table->First(); !table->Eof(); table->Next()) ids.push_back(table->FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 10, 4, 7}));  // names N1 < N10 < N4 < N7
  EXPECT_EQ(table->RecordCount(), 4);

  // Only a start: open-ended upwards.
  table->SetRangeStart();
  // Between SetRangeStart and Post the assignment goes into the start of the range, as it does
  // into the key after SetKey.
  table->FieldByName("Grp").SetAsInteger(2);
  table->Post();
  // Posting the end without a value leaves the range open above. ApplyRange then puts both ends
  // into effect.
  table->SetRangeEnd();
  table->Post();
  table->ApplyRange();
  EXPECT_EQ(table->RecordCount(), 4);
  // The earlier range also held 4 records, so the count cannot tell the two apart; the group of
  // the first record does.
  table->First();
  EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 2);

  table->CancelRange();
  EXPECT_FALSE(table->GetRanged());
  EXPECT_EQ(table->RecordCount(), 12);
  table->CancelRange();  // without a range: nothing
  EXPECT_EQ(table->RecordCount(), 12);
}

TEST_F(TableBrowseTest, FiltersLocateAndLookup) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 20);
  table->SetFilter("Grp = 2");
  table->SetFiltered(true);
  // Of the Ids 1 to 20, those in group 2 are 2, 5, 8, 11, 14, 17 and 20.
  EXPECT_EQ(table->RecordCount(), 7);
  for (table->First(); !table->Eof(); table->Next()) EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 2);
  // The handler adds to the filter text and does not replace it: a record must pass both.
  table->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = d.FieldByName("Id").AsInteger() > 10;
  });
  EXPECT_EQ(table->RecordCount(), 4);  // Grp 2 and Id > 10: 11, 14, 17, 20
  // Switching filtering off suspends the text and the handler together but keeps both set.
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 20);

  // Not indexed: found through a filter; indexed: through the index.
  EXPECT_TRUE(table->Locate("Count", TVariant(77), 0));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 11);
  table->SetIndexName("ByName");
  EXPECT_TRUE(table->Locate("Name", TVariant("n15"), loCaseInsensitive));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 15);
  // N1 and N10 to N19 all begin with "N1"; in name order the first of them is N1.
  EXPECT_TRUE(table->Locate("Name", TVariant("N1*"), loPartialKey));
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N1");
  EXPECT_FALSE(table->Locate("Name", TVariant("Nothing"), 0));
  // The first match in name order: N15 (Grp 0, Flag False) before N3.
  EXPECT_TRUE(table->Locate("Grp;Flag", TVariant(std::vector<TVariant>{TVariant(0), TVariant(false)}), 0));
  // In name order group 0 begins with N12, which is passed over because its Flag does not match.
  // The values of the array belong to the listed fields by position.
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 15);
  table->First();
  EXPECT_EQ(table->Lookup("Count", TVariant(35), "Name").AsString(), "N5");
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N1");  // Lookup does not move
  // Count holds multiples of 7 only, so 36 is in no record and Lookup answers with a null value.
  EXPECT_TRUE(table->Lookup("Count", TVariant(36), "Name").IsNull());
  table->First();
  // The handler must go first: it accepts only Ids above 10 and would turn away Id 1.
  table->SetOnFilterRecord(nullptr);
  table->SetFilter("Grp = 1");
  // FindFirst and FindNext apply the filter although filtering is off. They walk the current name
  // order, so N10 follows N1 within group 1.
  EXPECT_TRUE(table->FindFirst());
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 1);
  EXPECT_TRUE(table->FindNext());
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 10);
}

TEST_F(TableBrowseTest, LocateThroughAnotherIndexAndAfterChanges) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 15);
  // The primary order is current; ByGroup (Grp;Name) serves Grp, so the
  // first match is the first in its order: N11.
  EXPECT_TRUE(table->Locate("Grp", TVariant(2), 0));
  // The Id is kept because the other component changes this very record further down.
  const int first = table->FieldByName("Id").AsInteger();
  EXPECT_EQ(first, 11);
  EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 2);
  EXPECT_TRUE(table->Locate("Grp;Name", TVariant(std::vector<TVariant>{TVariant(0), TVariant("N12")}), 0));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 12);
  // In ByGroup order N15 would come after N12; getting 13 shows that the search used that index
  // without making it the dataset's order.
  table->Next();  // the dataset's own order goes on from there
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 13);
  // A change through another component is seen by the next search.
  TTesselTable* other = NewTable("Everything");
  other->Open();
  other->Locate("Id", TVariant(first), 0);
  other->Edit();
  other->FieldByName("Grp").SetAsInteger(7);
  other->Post();
  table->Refresh();
  EXPECT_TRUE(table->Locate("Grp", TVariant(7), 0));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), first);
  // With a filter the search keeps to the records that pass.
  table->SetFilter("Id > 11");
  table->SetFiltered(true);
  // The only record in group 7 is Id 11, which the filter shuts out.
  EXPECT_FALSE(table->Locate("Grp", TVariant(7), 0));
  // Among 15 records, group 2 has only Id 14 above 11, so N11's old place at the head of the group
  // no longer matters.
  EXPECT_TRUE(table->Locate("Grp", TVariant(2), 0));
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 14);
}

TEST_F(TableBrowseTest, MasterDetailFollowsTheMaster) {
  TTesselTable* master = CreateEverything("Master");
  master->Open();
  Fill(*master, 3);
  TTesselTable* detail = CreateEverything("Detail");
  detail->Open();
  Fill(*detail, 12);
  // The link works through the detail's current index: the master's Grp is matched with the
  // leading field of ByGroup, so this index has to be selected.
  detail->SetIndexName("ByGroup");
  auto* source = new TDataSource(owner_.get());
  source->SetDataSet(master);
  detail->SetMasterSource(source);
  detail->SetMasterFields("Grp");
  master->First();  // Grp 1
  // The 12 detail records split into three groups of 4. The detail follows each move of the master
  // without being told.
  EXPECT_EQ(detail->RecordCount(), 4);
  master->Next();  // Grp 2
  EXPECT_EQ(detail->RecordCount(), 4);
  for (detail->First(); !detail->Eof(); detail->Next())
    EXPECT_EQ(detail->FieldByName("Grp").AsInteger(), 2);
  detail->Append();  // the master field goes into the new record
  detail->FieldByName("Name").SetAsString("child");
  detail->Post();
  EXPECT_EQ(detail->FieldByName("Grp").AsInteger(), 2);
  EXPECT_EQ(detail->RecordCount(), 5);
  master->Close();
  // With the master closed the restriction is lifted, and all 12 records plus the appended one
  // show.
  EXPECT_EQ(detail->RecordCount(), 13);

  auto* back = new TDataSource(owner_.get());
  back->SetDataSet(detail);
  // The detail already follows the master, so linking the master to the detail would close a
  // circle and is refused.
  EXPECT_THROW(master->SetMasterSource(back), EDatabaseError);
}

}  // namespace
}  // namespace tessel::testing
