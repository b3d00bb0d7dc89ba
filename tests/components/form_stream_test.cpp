// Components streamed from a text form: settings held back while reading,
// activation in creation order once the form is read.
#include <gtest/gtest.h>

#include <string>

#include "components/component_registration.h"
#include "components/tessel_query.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "platform/framework/form_reader.h"
#include "tests/components/component_fixture.h"

namespace tessel::testing {
namespace {

class FormStreamTest : public TComponentTest {
 protected:
  FormStreamTest() {
    RegisterTesselComponents();
    TTesselTable* table = CreateEverything("Test");
    table->Open();
    Fill(*table, 3);
    delete table;
    // The fixture's database would hold the name the form uses.
    delete database_;
    database_ = nullptr;
  }

  // The host form's layout: the table before the database it names.
  std::string Form(const std::string& directory, const std::string& tableName) const {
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
  EXPECT_EQ(query->RecordCount(), 2);
}

TEST_F(FormStreamTest, StoredDefinitionsCreateTheTable) {
  TComponent form(nullptr);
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
  table->IndexDefs().SetUpdated(false);
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs()[0].Options & ixPrimary, ixPrimary);
  EXPECT_EQ(table->IndexDefs()[1].Name, "ByQty");
}

TEST_F(FormStreamTest, MissingTableOrDirectoryRaisesTheEngineError) {
  for (const auto& [directory, name] :
       {std::pair{dir_.Path(), std::string("Missing")},
        std::pair{dir_.Path() + "nowhere/", std::string("Test")}}) {
    SCOPED_TRACE(directory + name);
    TComponent form(nullptr);
    try {
      ReadForm(form, Form(directory, name));
      FAIL() << "no error";
    } catch (const ETesselEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TESSEL_OSENOENT);
    }
    auto* table = dynamic_cast<TTesselTable*>(form.FindComponent("Table1"));
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Database(), nullptr);
  }
  // Nothing stays open: the table opens afterwards from a good form.
  TComponent form(nullptr);
  ReadForm(form, Form(dir_.Path(), "Test"));
  EXPECT_TRUE(dynamic_cast<TTesselTable*>(form.FindComponent("Table1"))->Active());
}

}  // namespace
}  // namespace tessel::testing
