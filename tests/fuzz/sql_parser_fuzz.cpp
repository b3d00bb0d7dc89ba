// Feeds arbitrary text to the SQL statement parser. Every input must end in
// parsed queries or an engine error, never a crash, a hang, a stack
// overflow or an out-of-bounds access; a script is parsed statement by
// statement to its end, as the script loop does. On success every parsed
// record must be consistent: each union member links back to its prior
// query, and every parameter is a "?" node.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/exp_token.h"

namespace {

void CheckQueries(const tessel::TQueryStatement& statement) {
  for (const auto& query : statement.Queries) {
    if (query->NextUnionQuery != nullptr && query->NextUnionQuery->PriorUnionQuery != query.get()) {
      std::abort();
    }
    if (query->StatementType < tessel::skSelect || query->StatementType > tessel::skCommit) {
      std::abort();
    }
  }
  for (const tessel::TExpToken* parameter : statement.Parameters) {
    if (!parameter->IsParameter) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tessel::TDataSession session(false);
  static tessel::TDataDirectory* database = session.OpenDataDirectory("Memory", "");
  tessel::TQueryStatement statement(*database);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    statement.ParseStatement(text);
    CheckQueries(statement);
    // The rest of a script, one statement after the other.
    for (int i = 0; i < 64 && !statement.Parser->CheckToken(tessel::tkEnd); ++i) {
      statement.ParseNextStatement();
      CheckQueries(statement);
    }
  } catch (const tessel::ETesselEngineError&) {
    if (statement.ErrorPosition < 0 || static_cast<size_t>(statement.ErrorPosition) > size) {
      std::abort();
    }
  }
  tessel::ExpTokenStack().Clear();
  return 0;
}
