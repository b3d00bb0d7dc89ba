// The rights a session holds in a database it opened (kept with the
// engine's database as its rights byte, set when the session opens it from
// the database users of the catalog), and their checks before a request
// reads or changes anything.
#pragma once

#include "server/server_catalog.h"

namespace tessel {
class TDataDirectory;
class TQueryStatement;
}  // namespace tessel

namespace tessel::server {

// 11288 unless the session's rights in `database` hold `right`.
void RequireRight(const TDataDirectory& database, TDatabaseRight right);
// Makes `statement` check, before each statement of its script is run, the
// right its kind needs (read for SELECT, insert, update, delete, create for
// CREATE TABLE and INDEX, alter for ALTER TABLE, drop for DROP TABLE and
// INDEX); a statement without the right stops the script there with 11288.
void GuardStatementRights(TQueryStatement& statement, const TDataDirectory& database);

}  // namespace tessel::server
