// Preparing a filter text: parse, verify, normalize, prepare.
//
//   parse      the expression language with extended predicates; text after
//              the first complete expression is not examined
//   verify     against the cursor's columns (names ignore case; a string
//              literal naming a column is that column; a lone Boolean
//              becomes "X = True"); the root must be Boolean
//   normalize  a comparison at the root (or under a root NOT) with the
//              column on the right is turned around: 5 < Amount becomes
//              Amount > 5
//   prepare    on a copy: operands without columns are computed once and
//              converted to the column's type; UPPER / LOWER on both sides
//              mark a comparison case-insensitive; = and <> on a string
//              constant become prepared comparisons (enCOMPARE) when the
//              case-insensitive option is on or the constant ends in a run
//              of "*" (a prefix: 'Sm*' matches every value starting with
//              Sm, unless partial compares are off); LIKE with a pattern
//              ending in a run of "%" and no "_" becomes the prepared = (NOT
//              LIKE the prepared <>) on the prefix
//
// Errors: 10051 "Filter error for the table '%s' - %s" with the parser's
// and verifier's messages ending in " in filter expression", and "filter
// expression must be a boolean expression".
#pragma once

#include <string>

#include "engine/core/filter/filter.h"
#include "engine/support/exp_token.h"

namespace tessel {

// The text's prepared tree.
TExpTokenPtr PrepareFilterText(TDataCursor& cursor, const std::string& text,
                               const TFilterOptions& options);

// Whether the text is a prefix pattern: not empty, not starting with
// `wildcard`, and everything from its first `wildcard` on is `wildcard`.
bool EndsWithWildCard(const std::string& text, char wildcard);

// The prepare step on a verified tree: a prepared copy.
TExpTokenPtr BuildNextFilterExpression(const TExpToken& root, uint16_t language, uint16_t sort,
                                       const TFilterOptions& options);

}  // namespace tessel
