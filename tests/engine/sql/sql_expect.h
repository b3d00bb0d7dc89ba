// Checks shared by the SQL execution tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sql/sql_test_database.h"

namespace tessel::testing {

// Running `sql` raises engine error `code` whose message holds `text`.
inline void ExpectSqlError(TSqlTestDatabase& db, const std::string& sql, uint16_t code,
                           const std::string& text) {
  SCOPED_TRACE(sql);
  try {
    db.Run(sql);
    ADD_FAILURE() << "no error";
  } catch (const ETesselEngineError& e) {
    EXPECT_EQ(e.ErrorCode, code);
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

}  // namespace tessel::testing
