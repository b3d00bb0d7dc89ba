// A database directory for SQL tests: runs one statement at a time through
// the statement object and gives a SELECT's rows as value texts (the fixed
// forms the tool writes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "tools/record_text.h"

namespace tessel::testing {

struct TSqlResult {
  uint8_t statementType = skUnknown;
  int32_t rowsAffected = 0;
  std::vector<TFieldDefinition> columns;          // a SELECT's result columns
  std::vector<std::vector<tool::TValueText>> rows;  // its rows, in order
};

class TSqlTestDatabase {
 public:
  // Starts the engine and opens `directory` as the database ("Memory" with
  // an empty directory is the in-memory database).
  TSqlTestDatabase(const std::string& name, const std::string& directory) {
    database_ = GetCurrentDataSession().OpenDataDirectory(name, directory);
  }
  ~TSqlTestDatabase() {
    try {
      GetCurrentDataSession().CloseDataDirectory(database_);
    } catch (...) {
      // A test's failure is reported by the test, not by closing.
    }
  }
  TSqlTestDatabase(const TSqlTestDatabase&) = delete;
  TSqlTestDatabase& operator=(const TSqlTestDatabase&) = delete;

  TDataDirectory& Database() const { return *database_; }

  // Prepares and executes `sql` (one statement or a script); raises the
  // engine's error.
  TSqlResult Run(const std::string& sql) const {
    TQueryStatement statement(*database_);
    statement.PrepareStatement(sql);
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, 0, false, nullptr, 0, nullptr);
    TSqlResult result;
    result.statementType = statement.StatementType;
    result.rowsAffected = statement.RowsAffected;
    if (cursor == nullptr) return result;
    result.columns = cursor->Fields();
    std::vector<uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    for (;;) {
      const uint16_t status = cursor->GetNextRecord(buffer.data());
      if (status == TESSEL_EOF) break;
      cursor->CheckStatus(status);
      result.rows.push_back(tool::RecordTexts(*cursor, buffer.data()));
    }
    return result;
  }

 private:
  TEngineGuard engine_;
  TDataDirectory* database_ = nullptr;
};

}  // namespace tessel::testing
