// `tessel info --json` shows a table's full-text index: fields, stop words
// and the two character sets as codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/core/text/text_index.h"
#include "tests/support/temp_dir.h"

namespace tessel {
namespace {

std::string InfoJson(const std::string& directory, const std::string& table) {
  // Directory and table go to the shell unquoted, so neither may contain spaces or shell
  // characters.
  const std::string command = std::string(TESSEL_TOOL_PATH) + " info --json " + directory + " " +
                              table + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  // A failing tool is recorded with its output, but the text is still returned for the caller's
  // own checks.
  EXPECT_EQ(pclose(pipe), 0) << out;
  return out;
}

TEST(TextIndexInfo, JsonListsFieldsStopWordsAndCodes) {
  testing::TTempDir dir;
  {
    // The inner scope ends the session before the tool, a separate process, opens the same tables.
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("db", dir.Path());
    TTableDefinition definition;
    definition.Fields = {MakeFieldDefinition(1, "Id", dtInteger),
                         MakeFieldDefinition(2, "Notes", dtString, 40)};
    TDataTable* table = nullptr;
    // Plain is closed without any text index parameters being written, so it later shows what the
    // tool prints as defaults.
    ASSERT_EQ(db->CreateDataTable("Plain", false, false, definition, table), 0);
    ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);

    ASSERT_EQ(db->CreateDataTable("Texts", false, false, definition, table), 0);
    TIndexFile& file = table->IndexFile();
    TIndexDefinition text = file.GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    text.KeyFieldCount = 1;
    // KeyFields holds field numbers, so 2 selects Notes, the name expected in the JSON.
    text.KeyFields[0] = 2;
    file.SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
    TTextIndexParams params;
    params.SetStopWords({"the", "and"});
    // The sets are printed as character codes: space and semicolon become 32 and 59, and the
    // letters a and b below become 97 and 98.
    params.SpaceChars = StringToCharSet(" ;");
    params.IncludeChars = StringToCharSet("ab");
    TIndexFileTextParams(file, nullptr, "db", "Texts").WriteTextIndexParams(params);
    table->FlushBuffers(false, false, false, false, false);
    ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);
  }

  const std::string texts = InfoJson(dir.Path(), "Texts");
  // The stop words were given as "the", "and" but are expected in sorted order.
  EXPECT_NE(texts.find("\"textIndex\":{\"fields\":[\"Notes\"],\"stopWords\":[\"and\",\"the\"],"
                       "\"spaceChars\":[32,59],\"includeChars\":[97,98]}"),
            std::string::npos)
      << texts;

  // Without stored parameters: no fields, the defaults.
  const std::string plain = InfoJson(dir.Path(), "Plain");
  EXPECT_NE(plain.find("\"textIndex\":{\"fields\":[],\"stopWords\":[\"A\",\"AN\",\"AND\","),
            std::string::npos)
      << plain;
  // Only the ends of the default sets are compared: the space characters start at 1 and finish
  // with 92 and 96, and the included ones start with the digits 0 and 1, codes 48 and 49.
  EXPECT_NE(plain.find("\"spaceChars\":[1,2,3,"), std::string::npos) << plain;
  EXPECT_NE(plain.find(",92,96],\"includeChars\":[48,49,"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tessel
