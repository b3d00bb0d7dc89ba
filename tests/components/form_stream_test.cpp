// Components streamed from a text form: settings held back while reading,
// activation in creation order once the form is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "components/component_registration.h"
#include "components/tessel_query.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "platform/framework/form_reader.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

// Reads forms written as text into a root component on the stack, then finds the streamed
// components by name and checks the state they reached. The constructor leaves a filled table on
// disk in dir_ and removes the fixture's own database component, so a form must bring its own
// database or name the directory itself. Form builds the table-and-database text shared by the
// success and failure cases, while the other tests write theirs in place. Settings that open
// something, such as Active, take effect within ReadForm, so a failing open raises its error from
// there.
class FormStreamTest : public TComponentTest {
 protected:
  FormStreamTest() {
    RegisterTesselComponents();
    TTesselTable* table = CreateEverything("Test");
    table->Open();
    // Three rows, Id 1 to 3 with Name starting at N1; the counts expected below rest on them.
    Fill(*table, 3);
    delete table;
    // The fixture's database would hold the name the form uses.
    delete database_;
    // The pointer belongs to the base fixture, so it must not go on naming the deleted component.
    database_ = nullptr;
  }

  // The host form's layout: the table before the database it names.
  std::string Form(const std::string& directory, const std::string& tableName) const {
    // Active = True is read before any database called TestDatabase exists, so the table can only
    // open if that setting waits for the rest of the text. Both arguments land between single
    // quotes as they are and must not contain one.
    return "object Form1: TComponent\n"
           "  object Table1: TTesselTable\n"
           "    Active = True\n"
           "    DatabaseName = 'TestDatabase'\n"
           "    TableName = '" + tableName + "'\n"
           "  end\n"
           "  object Database1: TTesselDatabase\n"
           "    Connected = True\n"
           "    DatabaseName = 'TestDatabase'\n"
           "    Directory = '" + directory + "'\n"
           "    SessionName = 'Default'\n"
           "  end\n"
           "end\n";
  }
};

TEST_F(FormStreamTest, TableOpensThroughTheDatabaseItNames) {
  TComponent form(nullptr);
  ReadForm(form, Form(dir_.Path(), "Test"));
  auto* table = dynamic_cast<TTesselTable*>(form.FindComponent("Table1"));
  auto* database = dynamic_cast<TTesselDatabase*>(form.FindComponent("Database1"));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(table->Active());
  EXPECT_TRUE(database->Connected());
  // Together with the next check this shows that the table joined the streamed Database1, not a
  // temporary database made for the same name.
  EXPECT_FALSE(database->Temporary());
  EXPECT_EQ(table->Database(), database);
  EXPECT_EQ(database->GetDataSetCount(), 1);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(table->FieldByName("Name").AsString(), "N1");
}

TEST_F(FormStreamTest, QueryRunsItsStreamedText) {
  TComponent form(nullptr);
  ReadForm(form, "object Form1: TComponent\n"
                 "  object Database1: TTesselDatabase\n"
                 "    Connected = True\n"
                 "    DatabaseName = 'TestDatabase'\n"
                 "    Directory = '" + dir_.Path() + "'\n"
                 "  end\n"
                 "  object Query1: TTesselQuery\n"
                 "    DatabaseName = 'TestDatabase'\n"
                 "    SQL.Strings = (\n"
                 "      'SELECT Name FROM Test'\n"
                 "      'WHERE Id > 1')\n"
                 "    Active = True\n"
                 "  end\n"
                 "end\n");
  auto* query = dynamic_cast<TTesselQuery*>(form.FindComponent("Query1"));
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->Active());
  // The two SQL lines form one statement; of Ids 1 to 3, the condition Id > 1 leaves 2 and 3.
  EXPECT_EQ(query->RecordCount(), 2);
}

TEST_F(FormStreamTest, StoredDefinitionsCreateTheTable) {
  TComponent form(nullptr);
  // DatabaseName is a directory path here, so no database component is needed. The form does not
  // set Active, because the table has no files until CreateTable runs.
  ReadForm(form, "object Form1: TComponent\n"
                 "  object Table1: TTesselTable\n"
                 "    DatabaseName = '" + dir_.Path() + "'\n"
                 "    TableName = 'Made'\n"
                 "    FieldDefs = <\n"
                 "      item\n"
                 "        Name = 'Code'\n"
                 "        DataType = ftString\n"
                 "        Size = 6\n"
                 "        Required = True\n"
                 "      end\n"
                 "      item\n"
                 "        Name = 'Qty'\n"
                 "        DataType = ftInteger\n"
                 "      end>\n"
                 "    IndexDefs = <\n"
                 "      item\n"
                 "        Name = 'ByQty'\n"
                 "        Fields = 'Qty'\n"
                 "      end\n"
                 "      item\n"
                 "        Name = ''\n"
                 "        Fields = 'Code'\n"
                 "        Options = [ixPrimary, ixUnique]\n"
                 "      end>\n"
                 "    StoreDefs = True\n"
                 "  end\n"
                 "end\n");
  auto* table = dynamic_cast<TTesselTable*>(form.FindComponent("Table1"));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->StoreDefs);
  ASSERT_EQ(table->FieldDefs().Count(), 2);
  EXPECT_TRUE(table->FieldDefs()[0].Required);
  table->CreateTable();
  table->Open();
  EXPECT_EQ(table->FieldByName("Code").Size(), 6);
  // Marks the definitions as out of date so that the next call reads them from the created table.
  // The order tells the two lists apart: the form gives ByQty first and the primary index second,
  // the table gives the primary index first.
  table->IndexDefs().SetUpdated(false);
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs()[0].Options & ixPrimary, ixPrimary);
  EXPECT_EQ(table->IndexDefs()[1].Name, "ByQty");
}

TEST_F(FormStreamTest, MissingTableOrDirectoryRaisesTheEngineError) {
  // One case has a good directory without the table, the other a directory that does not exist;
  // both must end in the same error code.
  for (const auto& [directory, name] :
       {std::pair{dir_.Path(), std::string("Missing")},
        std::pair{dir_.Path() + "nowhere/", std::string("Test")}}) {
    SCOPED_TRACE(directory + name);
    // Declared outside the try block so that the form and what was read into it survive the
    // exception and can be inspected.
    TComponent form(nullptr);
    try {
      ReadForm(form, Form(directory, name));
      FAIL() << "no error";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_OSENOENT);
    }
    auto* table = dynamic_cast<TTesselTable*>(form.FindComponent("Table1"));
    // A failed activation does not remove the component: it stays on the form, closed and holding
    // no database.
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Database(), nullptr);
  }
  // Nothing stays open: the table opens afterwards from a good form.
  TComponent form(nullptr);
  ReadForm(form, Form(dir_.Path(), "Test"));
  EXPECT_TRUE(dynamic_cast<TTesselTable*>(form.FindComponent("Table1"))->Active());
}

// The session's durability comes from the form, reaches its engine session
// and decides whether the tables written through it keep a journal.
TEST_F(FormStreamTest, SessionDurabilityDecidesTheJournal) {
  TComponent form(nullptr);
  ReadForm(form, "object Form1: TComponent\n"
                 "  object Session1: TTesselSession\n"
                 "    SessionName = 'Quiet'\n"
                 "    Durability = duOff\n"
                 "    Active = True\n"
                 "  end\n"
                 "  object Database1: TTesselDatabase\n"
                 "    DatabaseName = 'QuietDb'\n"
                 "    Directory = '" + dir_.Path() + "'\n"
                 "    SessionName = 'Quiet'\n"
                 "  end\n"
                 "end\n");
  auto* session = dynamic_cast<TTesselSession*>(form.FindComponent("Session1"));
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->Active());
  EXPECT_EQ(session->Durability(), duOff);
  EXPECT_EQ(session->EngineSession()->Durability(), duOff);

  // Creates a table under the given name, writes three rows through the Quiet session and tells
  // whether a .JNL file of that name is in the directory. Each call needs a new name, or a file
  // left by an earlier call could decide the answer.
  const auto write = [&](const std::string& name) {
    TTesselTable table(&form);
    table.SetSessionName("Quiet");
    table.SetDatabaseName("QuietDb");
    table.SetTableName(name);
    table.FieldDefs().Add("Id", ftInteger);
    table.FieldDefs().Add("Name", ftString, 10);
    // The primary index is the one with an empty name.
    table.IndexDefs().Add("", "Id", ixPrimary);
    table.CreateTable();
    table.Open();
    for (int i = 1; i <= 3; ++i) {
      table.Append();
      table.FieldByName("Id").SetAsInteger(i);
      table.FieldByName("Name").SetAsString("N" + std::to_string(i));
      table.Post();
    }
    // The table is closed before the lookup, so the answer is about a journal that remains after
    // closing, not one present only while the table is open.
    table.Close();
    return std::filesystem::exists(dir_.Path() + name + ".JNL");
  };
  EXPECT_FALSE(write("Off"));
  // Changed while active: forwarded to the engine session.
  session->SetDurability(duNormal);
  EXPECT_EQ(session->EngineSession()->Durability(), duNormal);
  EXPECT_TRUE(write("Normal"));
  // For duFull only the setting is followed to the engine session; no table is written with it.
  session->SetDurability(duFull);
  EXPECT_EQ(session->EngineSession()->Durability(), duFull);
  // A session started later takes the value it was given while inactive.
  session->Close();
  // The component keeps the durability across Close and hands it over again on Open.
  session->Open();
  EXPECT_EQ(session->EngineSession()->Durability(), duFull);
}

}  // namespace
}  // namespace tessel::testing
