#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace tessel {

void TDataQuery::ParseQuery(bool nested, bool unionMember, TDataQuery* priorUnionQuery) {
  if (Executed) return;
  ResetParseFields();
  Nested = nested;
  UnionMember = unionMember;
  PriorUnionQuery = priorUnionQuery;
  Statement->Parser->RaiseParseError("SQL statements cannot be parsed yet");
}

}  // namespace tessel
