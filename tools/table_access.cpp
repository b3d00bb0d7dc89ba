/*
 * Holds a database, a cursor or a table open for one scope, and turns durability names into engine
 * levels. TOpenDatabase opens a directory through the current session and TTableCursor then opens
 * one table on it, so the database object has to outlive the cursor. TOpenTable does both steps by
 * itself, without a cursor, and ends with the header check.
 */
#include "tools/table_access.h"

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "tools/tool.h"

namespace tessel::tool {

// The match is exact, so "Full" gives false, and `value` is then left as the caller set it.
bool DurabilityFromName(const std::string& name, TDurability& value) {
  if (name == "off") {
    value = duOff;
  } else if (name == "normal") {
    value = duNormal;
  } else if (name == "full") {
    value = duFull;
  } else {
    return false;
  }
  return true;
}

TOpenDatabase::TOpenDatabase(const std::string& directory, bool memory)
    : session_(GetCurrentDataSession()) {
  if (memory) {
    database_ = session_.OpenDataDirectory("Memory", "");
    return;
  }
  // A remote session opens the server's database of that name.
  if (session_.IsRemote()) {
    // Returns before the check below, which looks for a local directory; here `directory` is only
    // a name on the server.
    database_ = session_.OpenDataDirectory(directory, {});
    return;
  }
  RequireDatabaseDirectory(directory);
  database_ = session_.OpenDataDirectory(directory, directory);
}

TTableCursor::TTableCursor(TDataDirectory& database, const std::string& table, bool readOnly)
    : cursor_(std::make_unique<TDataCursor>(database)) {
  cursor_->SetTableName(table);
  cursor_->SetReadOnly(readOnly);
  cursor_->OpenCursor();
}

TTableCursor::~TTableCursor() {
  try {
    cursor_.reset();
  } catch (...) {
    // Closing after a failure must not hide the first error.
  }
}

TOpenDatabase::~TOpenDatabase() {
  try {
    session_.CloseDataDirectory(database_);
  } catch (...) {
    // Closing after a failure must not hide the first error.
  }
}

TOpenTable::TOpenTable(const std::string& directory, const std::string& table)
    : session_(GetCurrentDataSession()) {
  RequireDatabaseDirectory(directory);
  database_ = session_.OpenDataDirectory(directory, directory);
  try {
    const int32_t result =
        database_->OpenDataTable(table, table_, true, false, false, false, false, false, false,
                                 true);
    // A negative result is the error code with its sign turned: -11010 is raised as error 11010,
    // with the database and table names.
    if (result < 0) {
      RaiseTableError(static_cast<uint16_t>(-result), database_->GetProperDataDirectoryName(),
                      table);
    }
    table_->CheckHeader();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so what was opened is given back
    // here.
    Release();
    throw;
  }
}

TOpenTable::~TOpenTable() { Release(); }

void WarnWhenIndexMissing(const TDataTable& table, std::ostream& err) {
  if (!table.IndexWasMissing()) return;
  err << "tessel: warning: the index file of table '" << table.Name()
      << "' is missing; the table is shown in physical order, without its indexes\n";
}

// The table is closed before its directory. Each pointer is cleared once closed, and a null one is
// skipped, so this also works after a partial open.
void TOpenTable::Release() {
  if (table_ != nullptr) {
    try {
      (void)database_->CloseDataTable(table_, false, false, false);
    } catch (...) {
      // Closing after a failure must not hide the first error.
    }
    table_ = nullptr;
  }
  if (database_ != nullptr) {
    session_.CloseDataDirectory(database_);
    database_ = nullptr;
  }
}

}  // namespace tessel::tool
