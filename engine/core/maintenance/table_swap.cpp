#include "engine/core/maintenance/table_swap.h"

#include <cstring>
#include <strings.h>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

std::string StripDataExtension(const std::string& name) {
  const size_t n = std::strlen(DATA_FILE_EXTENSION);
  if (name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, DATA_FILE_EXTENSION) == 0) {
    return name.substr(0, name.size() - n);
  }
  return name;
}

std::string CreateTemporaryTable(TDataDirectory& database, bool inMemory,
                                 const TTableDefinition& definition) {
  const std::string tempName = StripDataExtension(database.GetTempDataTableName(inMemory));
  TDataTable* table = nullptr;
  if (const int32_t code = database.CreateDataTable(tempName, inMemory, false, definition, table)) {
    RaiseTableError(static_cast<uint16_t>(-code), database.GetProperDataDirectoryName(), tempName);
  }
  if (const int32_t code = database.CloseDataTable(table, false, false, false)) {
    DeleteQuietly(database, inMemory, tempName);
    RaiseTableError(static_cast<uint16_t>(-code), database.GetProperDataDirectoryName(), tempName);
  }
  return tempName;
}

void ReplaceTable(TDataDirectory& database, bool inMemory, const std::string& name,
                  const std::string& tempName, bool backup) {
  const std::string dbName = database.GetProperDataDirectoryName();
  int32_t code = backup && !inMemory ? database.RenameDataTable(name, inMemory, name, true)
                                     : database.DeleteDataTable(name, inMemory);
  if (code != 0) {
    DeleteQuietly(database, inMemory, tempName);
    RaiseTableError(static_cast<uint16_t>(-code), dbName, name);
  }
  code = database.RenameDataTable(tempName, inMemory, name);
  if (code != 0) RaiseTableError(static_cast<uint16_t>(-code), dbName, name);
}

void TakeTextParams(TDataCursor& cursor, TTextIndexDescription& text) {
  const TLanguageStringList& words = cursor.GetTextStopWords();
  text.HasStopWords = true;
  text.StopWords.clear();
  for (int i = 0; i < words.Count(); ++i) text.StopWords.push_back(words[i]);
  text.SpaceChars = cursor.GetTextSpaceChars();
  text.IncludeChars = cursor.GetTextIncludeChars();
}

void DeleteQuietly(TDataDirectory& database, bool inMemory, const std::string& name) {
  try {
    (void)database.DeleteDataTable(name, inMemory);
  } catch (const ETesselEngineError&) {
  }
}

void CloseQuietly(TDataCursor& cursor) {
  try {
    cursor.CloseCursor(true);
  } catch (const ETesselEngineError&) {
  }
}

}  // namespace tessel
