/*
 * Ties SQL statements to the rights held on a database. A callback set on the statement maps the
 * statement kind to one right and tests that right's bit in the database's mask, raising an error
 * when it is missing. RequireRight can also be called directly for work that is not a statement.
 */
#include "server/database_rights.h"

#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace tessel::server {

namespace {

const char* RightName(TDatabaseRight right) {
  switch (right) {
    case drRead: return "read";
    case drInsert: return "insert";
    case drUpdate: return "update";
    case drDelete: return "delete";
    case drCreate: return "create";
    case drAlter: return "alter";
    case drDrop: return "drop";
  }
  return "";
}

// The right a statement of `kind` needs; false for the kinds that need none
// (transactions).
bool RightOfKind(uint8_t kind, TDatabaseRight& right) {
  switch (kind) {
    case skSelect: right = drRead; return true;
    case skInsert: right = drInsert; return true;
    case skUpdate: right = drUpdate; return true;
    case skDelete: right = drDelete; return true;
    case skCreateTable:
    case skCreateIndex: right = drCreate; return true;
    case skAlterTable: right = drAlter; return true;
    case skDropTable:
    case skDropIndex: right = drDrop; return true;
    case skStartTransaction:
    case skRollback:
    case skCommit: return false;
    // A kind not listed above demands the alter right, so a new statement kind is not let through
    // without a check.
    default: right = drAlter; return true;
  }
}

}  // namespace

void RequireRight(const TDataDirectory& database, TDatabaseRight right) {
  // The enum value is the bit number: for a right with value 2, a mask of 5 (binary 101) passes
  // and 3 (binary 011) does not.
  if ((database.Rights() >> right) & 1) return;
  RaiseError(TESSEL_REMOTENOTAUTH, {}, {}, database.Name(), {}, {}, {},
             std::string("no ") + RightName(right) + " right");
}

void GuardStatementRights(TQueryStatement& statement, const TDataDirectory& database) {
  // The callback takes plain data as void*, hence the const_cast; the database is only read
  // through it. The statement keeps this pointer, so the database must outlive its use.
  statement.SetQueryStatementCallback(
      const_cast<TDataDirectory*>(&database),
      [](void* data, uint8_t kind, bool, bool, bool) {
        TDatabaseRight right = drRead;
        if (RightOfKind(kind, right)) RequireRight(*static_cast<TDataDirectory*>(data), right);
      });
}

}  // namespace tessel::server
