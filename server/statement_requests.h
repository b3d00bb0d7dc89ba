// A client's SQL statement on the server: the engine's statement object on
// one of the session's databases, and the parameter values a separate
// parameter request left for its next execution.
#pragma once

#include "engine/core/remote/statement_parameters.h"
#include "engine/sql/query_statement.h"
#include "server/server_session.h"

namespace tessel::server {

struct TServerSession::TStatementEntry {
  explicit TStatementEntry(TDataDirectory& d) : statement(d), directory(d) {}
  TQueryStatement statement;
  TDataDirectory& directory;
  TStatementParameters parameters;
};

}  // namespace tessel::server
