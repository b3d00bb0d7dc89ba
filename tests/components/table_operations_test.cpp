// Operations on whole tables through the table component, blob streams,
// restructure definitions, and the order of their events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "components/component_messages.h"
#include "components/tessel_blob_stream.h"
#include "components/tessel_dataset_stream.h"
#include "engine/common/engine_error.h"
#include "platform/framework/streams.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

// Returns the message of the exception the step throws. A step that throws nothing gives a text
// that equals no expected message, so the comparison fails instead of passing unnoticed. Only
// exceptions of the framework's Exception type are caught; others go on to the test.
std::string MessageOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Records the events of a table as lines, in order.
struct TEventRecorder {
  // All handlers append to this one list, which is what keeps the order across different events.
  // They hold a pointer to the recorder, so it must stay alive and in place as long as the
  // attached table can raise events.
  std::vector<std::string> lines;
  void Attach(TTesselTable& table) {
    // Each of the three makers takes an event name and returns a handler that puts it in front of
    // its line. A line reads "verify", the step and the percent for a stepped event, "index 100"
    // for a plain one and "verify log: ..." for a log. The name is kept as a pointer, so it must
    // be a literal.
    auto stepped = [this](const char* name) {
      return [this, name](TDataSet&, const std::string& step, uint16_t percent) {
        lines.push_back(std::string(name) + " " + step + " " + std::to_string(percent));
      };
    };
    auto plain = [this](const char* name) {
      return [this, name](TDataSet&, uint16_t percent) {
        lines.push_back(std::string(name) + " " + std::to_string(percent));
      };
    };
    auto log = [this](const char* name) {
      return [this, name](TDataSet&, const std::string& line) {
        lines.push_back(std::string(name) + ": " + line);
      };
    };
    table.OnVerifyProgress = stepped("verify");
    table.OnRepairProgress = stepped("repair");
    table.OnVerifyLog = log("verify log");
    table.OnRepairLog = log("repair log");
    table.OnIndexProgress = plain("index");
    table.OnRestructureProgress = plain("restructure");
    table.OnImportProgress = plain("import");
    table.OnCopyProgress = plain("copy");
    table.OnOptimizeProgress = plain("optimize");
    table.OnUpgradeProgress = stepped("upgrade");
    table.OnUpgradeLog = log("upgrade log");
    table.OnExportProgress = plain("export");
    table.OnDataLost = [this](TDataSet&, TDataLossCause cause, const std::string& context,
                              bool& continueRestructure, bool&) {
      // The cause is written as its number, so a deleted field shows up as "lost 3 Notes".
      lines.push_back("lost " + std::to_string(cause) + " " + context);
      // Agreeing to go on lets the restructure finish in spite of the loss.
      continueRestructure = true;
    };
  }
  bool Has(const std::string& prefix) const {
    for (const auto& line : lines)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

class TableOperationsTest : public TComponentTest {};

TEST_F(TableOperationsTest, CreateReordersThePrimaryIndexAndTheTableWorks) {
  TTesselTable* table = NewTable("Ordered");
  table->FieldDefs().Add("Code", ftString, 8);
  table->FieldDefs().Add("Qty", ftInteger);
  // The primary index is deliberately defined second; after CreateTable it must stand at position
  // 0.
  table->IndexDefs().Add("ByQty", "Qty", 0);
  table->IndexDefs().Add("", "Code", ixPrimary);
  table->CreateTable();
  EXPECT_EQ(table->IndexDefs()[0].Options & ixPrimary, ixPrimary);
  EXPECT_TRUE(table->GetExists());
  table->Open();
  // Existence is asked once with the table closed and once with it open, and both must say yes.
  EXPECT_TRUE(table->GetExists());
  // "b" goes in before "a", so reading "a" first proves key order and not the order of entry.
  table->AppendRecord({TVariant("b"), TVariant(1)});
  table->AppendRecord({TVariant("a"), TVariant(2)});
  table->First();
  EXPECT_EQ(table->FieldByName("Code").AsString(), "a");  // primary order
  table->IndexDefs().SetUpdated(false);
  TStringList names;
  table->GetIndexNames(names);
  // The primary index has no name and is not listed, so only ByQty remains.
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "ByQty");
  std::string directory = dir_.Path();
  // The full table name is reported with backslashes, so the directory is brought to the same form
  // before comparing. It already ends in a separator.
  std::replace(directory.begin(), directory.end(), '/', '\\');
  EXPECT_EQ(table->GetFullTableName(), directory + "Ordered");
  EXPECT_EQ(table->GetPhysicalRecordCount(), 2);
  EXPECT_EQ(table->UserMajorVersion(), 1);
}

TEST_F(TableOperationsTest, IndexesVerifyRepairAndEventsInOrder) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 30);
  table->Close();
  TEventRecorder recorder;
  recorder.Attach(*table);
  Session().SetProgressSteps(4);
  // The index is added, and later deleted, with the table closed and exclusive use switched on
  // around the call.
  table->SetExclusive(true);
  table->AddIndex("BySmall", "Small", ixUnique);
  ASSERT_FALSE(recorder.lines.empty());
  EXPECT_EQ(recorder.lines.back(), "index 100");
  table->SetExclusive(false);

  recorder.lines.clear();
  EXPECT_TRUE(table->VerifyTable());
  ASSERT_FALSE(recorder.lines.empty());
  // Each step reports from 0 to 100, one step after the other.
  std::string step;
  // No percent is compared with this start value: the first line always differs from the empty
  // step and takes the branch that expects 0.
  int last = -1;
  for (const auto& line : recorder.lines) {
    // Log lines carry free text instead of a percent, and stoi would throw on them or misread
    // them.
    if (line.rfind("verify log", 0) == 0) continue;
    // The split is made at the last space because a step's text may contain spaces itself: "verify
    // some step 50" gives "verify some step" and 50.
    const size_t space = line.rfind(' ');
    const std::string current = line.substr(0, space);
    const int percent = std::stoi(line.substr(space + 1));
    if (current != step) {
      EXPECT_EQ(percent, 0) << line;
      step = current;
    } else {
      // The same percent may be reported twice in a row; only going back within a step is an
      // error.
      EXPECT_GE(percent, last) << line;
    }
    // The value is kept in both branches, so the second line of a step is measured against that
    // step's own 0.
    last = percent;
  }
  EXPECT_TRUE(table->RepairTable(false));
  EXPECT_TRUE(recorder.Has("repair"));

  // Without handlers the verdict is the same, with reporting off.
  TTesselTable* quiet = NewTable("Everything");
  EXPECT_TRUE(quiet->VerifyTable());

  table->Open();
  EXPECT_EQ(MessageOf([&] { table->VerifyTable(); }),
            "Cannot perform this operation on an open dataset");
  table->SetIndexName("BySmall");
  table->First();
  // Small is the negated Id, so in ascending order the last of the 30 records comes first.
  EXPECT_EQ(table->FieldByName("Small").AsInteger(), -30);
  table->Close();
  // The table still names BySmall as its order, so that is reset before the index is removed.
  table->SetIndexName("");
  table->SetExclusive(true);
  table->DeleteIndex("BySmall");
  table->SetExclusive(false);
  TStringList names;
  table->GetIndexNames(names);
  EXPECT_EQ(names.IndexOf("BySmall"), -1);
}

TEST_F(TableOperationsTest, CopyOptimizeAndUpgradeReportTheirProgress) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 12);
  table->First();
  // Id 1 goes, which leaves 11 records and Id 2 as the current one for the checks after the copy.
  table->Delete();
  TEventRecorder recorder;
  recorder.Attach(*table);
  // Copying works on an open table, which stays open on the same record. Optimizing and upgrading
  // are run after closing it.
  table->CopyTable("TestDb", "Copied");
  EXPECT_EQ(recorder.lines.back(), "copy 100");
  EXPECT_TRUE(table->Active());
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 2);
  table->Close();
  TTesselTable* copy = NewTable("Copied");
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 11);
  copy->Close();

  recorder.lines.clear();
  table->OptimizeTable("ByName", true);
  EXPECT_TRUE(recorder.Has("optimize 100"));
  table->Open();
  EXPECT_EQ(table->RecordCount(), 11);
  // The physical count equals the logical one, so the optimized table holds no place for the
  // deleted record.
  EXPECT_EQ(table->GetPhysicalRecordCount(), 11);
  table->Close();

  recorder.lines.clear();
  EXPECT_FALSE(table->UpgradeTable());  // already current: left alone
  EXPECT_TRUE(recorder.Has("upgrade log: "));
  table->Open();
  // With the table open again the call must be refused before any work is done.
  EXPECT_EQ(MessageOf([&] { table->OptimizeTable("", true); }),
            "Cannot perform this operation on an open dataset");
}

TEST_F(TableOperationsTest, EmptyRenameDeleteAndTheirMessages) {
  TTesselTable* table = CreateEverything();
  // Exclusive use is set while the table is still closed, so that Open already takes it that way.
  table->SetExclusive(true);
  table->Open();
  Fill(*table, 5);
  // Emptying is allowed on the open table and leaves it open, whereas renaming demands a closed
  // one.
  table->EmptyTable();
  EXPECT_TRUE(table->Active());
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(MessageOf([&] { table->RenameTable("Other"); }),
            "Cannot perform this operation on an open dataset");
  table->Close();
  table->RenameTable("Renamed");
  // The component takes over the new name itself, so the existence check and the delete that
  // follow concern the renamed table.
  EXPECT_EQ(table->TableName(), "Renamed");
  EXPECT_TRUE(table->GetExists());
  table->DeleteTable();
  EXPECT_FALSE(table->GetExists());
  // The component still carries the name of the deleted table, so opening it fails in the engine.
  EXPECT_THROW(table->Open(), ETesselEngineError);
  EXPECT_EQ(table->Database(), nullptr);  // released after the failure

  TTesselTable* unnamed = NewTable("");
  EXPECT_EQ(MessageOf([&] { unnamed->Open(); }), "Missing table name.");
  // Without a name the existence check answers no instead of throwing.
  EXPECT_FALSE(unnamed->GetExists());
  EXPECT_EQ(unnamed->Database(), nullptr);
}

TEST_F(TableOperationsTest, RestructureCarriesDataAndReportsLosses) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 6);
  table->Close();
  TEventRecorder recorder;
  recorder.Attach(*table);
  // A reference to the table's own list, filled from the existing table. What is changed in it
  // below is what RestructureTable carries out.
  TRestructureFieldDefs& fields = table->RestructureFieldDefs();
  ASSERT_EQ(fields.GetCount(), 17);
  EXPECT_EQ(fields.Find("Name").Size, 20);
  // The checks of the definitions.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { fields.Add(0, "name", ftInteger, 0, false); }, "Duplicate field name 'name'"},
      {[&] { fields.Add(0, "", ftInteger, 0, false); }, "Field name missing"},
      {[&] { fields.Add(0, "S0", ftString, 0, false); }, "Invalid field size"},
      {[&] { fields.Add(0, "S251", ftString, 251, false); }, "Invalid field size"},
      {[&] { fields.Add(0, "B33", ftBCD, 33, false); }, "Invalid field size"},
      {[&] { fields.Add(0, "I4", ftInteger, 4, false); }, "Invalid field size"},
      {[&] { fields.Find("Nope"); }, "Field 'Nope' not found"},
      {[&] { table->RestructureIndexDefs().Add("byname", "Name", 0); },
       "Duplicate index name 'byname'"},
      {[&] { table->RestructureIndexDefs().FindIndexForFields("Small"); },
       "No index for fields 'Small'"},
  };
  // Each case fails before it alters a list, so the definitions are still those of the table
  // afterwards. "name" and "byname" also show that names are compared without regard to case.
  for (const auto& [step, message] : cases) EXPECT_EQ(MessageOf(step), message);
  // ByGroup is keyed on Grp and Name; asking for its leading field alone is enough to find it.
  EXPECT_EQ(table->RestructureIndexDefs().FindIndexForFields("Grp").Name, "ByGroup");

  fields.Delete(fields.IndexOf("Notes"));
  fields.Add(0, "Extra", ftString, 12, false);
  // The 2 comes back as the user major version at the end of the test; a newly created table has
  // 1.
  table->RestructureTable(0, 0, 2, 0, false, "", "", 512, -1, true);
  EXPECT_TRUE(recorder.Has("restructure 100"));
  EXPECT_TRUE(recorder.Has("lost 3 Notes"));  // a field deletion
  table->Open();
  // FindField gives a null pointer for a missing field, where FieldByName would throw.
  EXPECT_EQ(table->FindField("Notes"), nullptr);
  ASSERT_NE(table->FindField("Extra"), nullptr);
  EXPECT_EQ(table->RecordCount(), 6);
  table->First();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N1");
  EXPECT_EQ(table->UserMajorVersion(), 2);
}

TEST_F(TableOperationsTest, ImportExportAndTableImages) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 4);
  TEventRecorder recorder;
  recorder.Attach(*table);
  const std::string file = dir_.File("out.txt");
  table->ExportTable(file, ',', true, {"Id", "Name"}, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_TRUE(recorder.Has("export 100"));
  const std::string text = ReadFileBytes(file);
  // Lines end in a carriage return and a line feed. Cutting at the line feed leaves the "\r" in
  // the compared text.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Id,Name\r");
  table->Close();

  TTesselTable* copy = NewTable("Copy");
  copy->FieldDefs().Add("Id", ftInteger);
  copy->FieldDefs().Add("Name", ftString, 20);
  copy->CreateTable();
  copy->Open();
  // The copied handler still writes to the recorder of the first table.
  copy->OnImportProgress = table->OnImportProgress;
  // The file brings its own header line, so the list given here is not used: "ignored" names no
  // field and the records arrive all the same. A count of 4, not 5, shows that the header did not
  // become a record.
  copy->ImportTable(file, ',', true, {"ignored"}, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(copy->RecordCount(), 4);
  copy->Last();
  EXPECT_EQ(copy->FieldByName("Name").AsString(), "N4");

  // The whole table as one image, and back into an emptied table.
  TMemoryStream image;
  copy->SaveToStream(image);
  EXPECT_GT(image.Size(), 0);
  copy->Close();
  copy->SetExclusive(true);
  copy->EmptyTable();
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 0);
  // Writing leaves the stream at its end, so it must be rewound or the load would find nothing to
  // read.
  image.Seek(0, soBeginning);
  copy->LoadFromStream(image);
  EXPECT_EQ(copy->RecordCount(), 4);
}

TEST_F(TableOperationsTest, BlobStreamsReadWriteAndRefuse) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 2);
  table->First();
  // The field object follows the current record, so one reference serves all the steps below. It
  // must not be used once the table is closed, since the fields are gone then.
  TField& notes = table->FieldByName("Notes");
  // The constructor itself refuses, because a write stream needs a record that is being edited.
  EXPECT_EQ(MessageOf([&] { TTesselBlobStream stream(&notes, bmStreamWrite); }),
            "Table is not in edit or insert mode.");
  table->Next();  // a memo of 602 bytes
  {
    TTesselBlobStream stream(&notes, bmStreamRead);
    std::string buffer(1000, '\0');
    // From position 600 of 602 only two bytes are left, so a request for 10 returns 2 and the next
    // one 0.
    stream.Seek(600, soBeginning);
    EXPECT_EQ(stream.Read(buffer.data(), 10), 2);  // what is left, then nothing
    EXPECT_EQ(stream.Read(buffer.data(), 10), 0);
    EXPECT_EQ(stream.Size(), 602);
  }
  table->Edit();
  {
    // The block ends the stream before the next one opens and before the record is posted.
    TTesselBlobStream stream(&notes, bmStreamWrite);
    stream.Write("abc", 3);
  }
  {
    // A second write stream in the same edit keeps the open blob and
    // empties it.
    TTesselBlobStream stream(&notes, bmStreamWrite);
    EXPECT_EQ(stream.Size(), 0);
    stream.Write("xyz!", 4);
  }
  table->Post();
  EXPECT_EQ(notes.AsString(), "xyz!");
  table->FieldByName("Id").ReadOnly = true;
  // A read-only field does not prevent editing the record; only the assignment to it is refused.
  table->Edit();
  EXPECT_EQ(MessageOf([&] { table->FieldByName("Id").SetAsInteger(5); }),
            "Field Id cannot be modified.");
  table->Cancel();
  // Closed datasets and empty ones have no record to stream.
  table->Close();
  EXPECT_EQ(MessageOf([&] { table->FieldByName("Notes"); }), "Field 'Notes' not found");
}

}  // namespace
}  // namespace tessel::testing
