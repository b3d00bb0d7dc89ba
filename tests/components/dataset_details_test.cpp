// Dataset details over a table: block reading, calculated fields, record
// numbers, copying records, table names with paths, and what an error
// leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/table/table_definition.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

class DatasetDetailsTest : public TComponentTest {};

TEST_F(DatasetDetailsTest, BlockReadingWalksEveryRecordOnce) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 25);
  table->First();
  table->Next();  // reading resumes at the current record, Id 2
  // Four does not divide the run from the start of the table, so blocks have to be counted from
  // the current record.
  table->SetBlockReadSize(4);
  EXPECT_EQ(table->State(), dsBlockRead);
  std::vector<int> ids;
  while (!table->Eof()) {
    ids.push_back(table->FieldByName("Id").AsInteger());
    table->Next();
  }
  // Of 25 records only Id 1 was passed over, which leaves Ids 2 to 25; a record skipped or
  // repeated at a block boundary would break the sequence.
  ASSERT_EQ(ids.size(), 24u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int>(i) + 2);
  // A size of zero ends block reading and brings back the normal browse state.
  table->SetBlockReadSize(0);
  EXPECT_EQ(table->State(), dsBrowse);
  // At the end, entering block reading is refused.
  table->Last();
  table->Next();
  table->SetBlockReadSize(4);
  // The refusal is silent: no exception, the state simply stays dsBrowse.
  EXPECT_EQ(table->State(), dsBrowse);
}

TEST_F(DatasetDetailsTest, CalculatedFieldsRecordNumbersAndCopies) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 5);
  table->Close();
  // Persistent fields: the data fields wanted and one calculated field.
  for (const char* name : {"Id", "Name", "Grp"}) {
    // Name needs the type and size of its column, a string of 20; the other two are plain
    // integers, including Id, whose column is auto-increment.
    auto field = CreateField(std::string(name) == "Name" ? ftString : ftInteger,
                             std::string(name) == "Name" ? 20 : 0);
    field->SetFieldName(name);
    table->AddField(std::move(field));
  }
  auto twice = std::make_unique<TIntegerField>(ftInteger);
  twice->SetFieldName("Twice");
  // Marks the field as having no column in the table; its value comes from the handler below.
  twice->FieldKind = fkCalculated;
  table->AddField(std::move(twice));
  table->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Twice").SetAsInteger(d.FieldByName("Id").AsInteger() * 2);
  };
  table->Open();
  // Three data fields and Twice: once fields are added by hand, the table's other columns get
  // none.
  EXPECT_EQ(table->FieldCount(), 4);
  table->Last();
  EXPECT_EQ(table->FieldByName("Twice").AsInteger(), 10);
  EXPECT_EQ(table->RecNo(), 5);
  table->SetRecNo(2);
  EXPECT_EQ(table->FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(table->FieldByName("Twice").AsInteger(), 4);
  // The calculated field is worked out for the record looked up, Id 3, while the table stays on
  // record 2, as the copy below relies on.
  EXPECT_EQ(table->Lookup("Id", TVariant(3), "Twice").AsInteger(), 6);
  // Small is a column of the table but was not among the fields added, so it cannot be found by
  // name.
  EXPECT_THROW(table->FieldByName("Small"), EDatabaseError);

  // Despite its name the setting also applies to Insert, as used here.
  table->CopyOnAppend = true;
  table->Insert();
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N2");  // copied from the current record
  table->FieldByName("Name").SetAsString("Copy");
  table->Post();
  // Grp was not assigned, so its 2 comes from the copied record (2 % 3). Id was not copied: the
  // new record gets 6, hence 12 in Twice.
  EXPECT_EQ(table->FieldByName("Grp").AsInteger(), 2);
  EXPECT_EQ(table->FieldByName("Twice").AsInteger(), 12);
}

TEST_F(DatasetDetailsTest, TableNameWithAPathNamesItsDatabaseAndGotoCurrent) {
  CreateEverything()->Open();
  TTesselTable* byPath = NewTable("x");
  // Replaces the placeholder "x" and the "TestDb" set by NewTable: the path part becomes the
  // database name, the rest the table name.
  byPath->SetTableName(dir_.Path() + "Everything");
  std::string directory = dir_.Path();
  // The component reports the directory with backslashes, so the expected value is converted
  // before comparing.
  std::replace(directory.begin(), directory.end(), '/', '\\');
  EXPECT_EQ(byPath->DatabaseName(), directory);
  EXPECT_EQ(byPath->TableName(), "Everything");
  byPath->Open();
  // No database component stands for this directory by name, so opening the table made a temporary
  // one.
  EXPECT_TRUE(byPath->Database()->Temporary());

  TTesselTable* a = NewTable("Everything");
  TTesselTable* b = NewTable("Everything");
  a->Open();
  Fill(*a, 6);
  b->Open();
  a->First();
  // Three steps on from Id 1 is Id 4, the record b must land on.
  a->MoveBy(3);
  b->GotoCurrent(*a);
  EXPECT_EQ(b->FieldByName("Id").AsInteger(), 4);
  // Other has the same fields and indexes as Everything, so matching structure is not enough for
  // GotoCurrent.
  TTesselTable* other = CreateEverything("Other");
  other->Open();
  try {
    other->GotoCurrent(*a);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Source and destination tables are incompatible.");
  }
}

TEST_F(DatasetDetailsTest, InMemoryTablesAndReadOnlyTables) {
  TTesselTable* memory = NewTable("Scratch");
  // This database name alone selects memory; no directory or database component is set up for it.
  memory->SetDatabaseName("Memory");
  EXPECT_TRUE(memory->InMemory());
  memory->FieldDefs().Add("N", ftInteger);
  memory->CreateTable();
  memory->Open();
  memory->AppendRecord({TVariant(4)});
  EXPECT_EQ(memory->RecordCount(), 1);
  EXPECT_TRUE(memory->Database()->Temporary());
  EXPECT_TRUE(memory->Database()->Handle()->IsMemoryDatabase());

  // In a designer an in-memory table is made on open and dropped on close.
  TTesselTable* designed = NewTable("Designed");
  designed->SetDatabaseName("Memory");
  designed->SetDesigning(true);
  // Without field definitions there is nothing to make the table from; adding one below lets the
  // same call succeed.
  EXPECT_THROW(designed->Open(), Exception);
  designed->FieldDefs().Add("N", ftInteger);
  designed->Open();
  EXPECT_TRUE(designed->Active());
  designed->Close();
  EXPECT_FALSE(designed->GetExists());

  CreateEverything()->Open();
  TTesselTable* readOnly = NewTable("Everything");
  readOnly->SetReadOnly(true);
  readOnly->Open();
  EXPECT_FALSE(readOnly->CanModify());
  try {
    readOnly->Append();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot modify a read-only dataset");
  }
  // The refused Append must not leave the dataset halfway into inserting.
  EXPECT_EQ(readOnly->State(), dsBrowse);
  // A closed dataset asked for its records.
  readOnly->Close();
  try {
    readOnly->RecordCount();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
  }
}

TEST_F(DatasetDetailsTest, TheSessionsPasswordHandlerOpensAnEncryptedTable) {
  database_->Open();
  {
    // The inner scope destroys the exclusive cursor before the component opens the same table.
    TDataCursor cursor(*database_->Handle());
    cursor.SetTableName("Locked");
    cursor.SetExclusive(true);
    TTableDefinition definition;
    definition.Encrypted = true;
    definition.Password = "Sesame";
    definition.Fields.push_back(MakeFieldDefinition(1, "Name", dtString, 10));
    cursor.CreateTable(definition);
  }
  // Starts the session without passwords, so that opening has to ask the handler.
  Session().RemoveAllPasswords();
  int asked = 0;
  Session().OnPassword = [&](TTesselSession& session, bool& continueOpen) {
    EXPECT_FALSE(continueOpen);  // preset
    if (++asked == 1) session.AddPassword("Sesame");
    // Only the first request continues; the second, after the passwords are removed again, adds
    // nothing and declines.
    continueOpen = asked == 1;
  };
  TTesselTable* table = NewTable("Locked");
  table->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(table->Encrypted());
  table->Close();
  // Declining leaves the table closed with the engine's error.
  Session().RemoveAllPasswords();
  EXPECT_THROW(table->Open(), ETesselEngineError);
  EXPECT_EQ(asked, 2);
  // The failed open must also let go of the database it had attached to.
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(DatasetDetailsTest, AnErrorLeavesNoLockAndNoHeldDatabase) {
  TTesselTable* table = CreateEverything();
  table->Open();
  Fill(*table, 3);
  TTesselTable* exclusive = NewTable("Everything");
  // The first component still has the table open in shared mode, so an exclusive open has to fail.
  exclusive->SetExclusive(true);
  try {
    exclusive->Open();
    FAIL();
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TESSEL_OSEACCES);
  }
  EXPECT_EQ(exclusive->Database(), nullptr);

  // A key violation on post leaves the record free for another editor.
  table->SetIndexName("ByName");
  table->First();
  table->Edit();
  table->FieldByName("Grp").SetAsInteger(9);
  TTesselTable* second = NewTable("Everything");
  second->Open();
  second->First();
  EXPECT_THROW(second->Edit(), ETesselEngineError);  // locked by the first
  // Drops the unsaved Grp value and releases the record lock taken by Edit.
  table->Cancel();
  second->Edit();  // free again
  second->Cancel();

  // Both shared users have to close first, since either one would block the exclusive open. That
  // it then succeeds also shows that the earlier failures left nothing held.
  table->Close();
  second->Close();
  exclusive->Open();  // nobody else holds the table now
  EXPECT_TRUE(exclusive->Active());
}

}  // namespace
}  // namespace tessel::testing
