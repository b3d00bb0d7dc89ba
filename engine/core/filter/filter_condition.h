// Conditions of a filter tree that an index can answer, and the record
// sets an index gives for them.
//
// A condition is servable when its column is the first key column of an
// ascending index whose case attribute matches the condition (any index
// for columns that are not strings), and its constants are of the
// column's own type and survive being stored in a record unchanged (a
// string without trailing blanks that fits the field, for instance): only
// then does the order of the encoded keys agree with the evaluator's
// comparison. Servable forms, the column on the left:
//
//   column op constant                 op one of = <> < <= > >= (enBINARY
//                                      or the prepared enCOMPARE with its
//                                      partial length); = NULL and <> NULL
//   column [NOT] IN (constants)
//   column [NOT] BETWEEN constant AND constant
//   TEXTSEARCH(words IN column) = TRUE the column in the full-text index
//
// UPPER(column) or LOWER(column) stands for the column in a condition
// marked CaseInsensitive, served by a case-insensitive index.
//
// Record sets. The index gives the records whose keys hold a value that
// satisfies the condition; a record whose column is NULL is added when the
// condition holds for NULL, which the evaluator decides once (a NULL string
// compares as the empty text, <> is false against NULL). So the set equals
// what per-record evaluation gives, record for record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/support/exp_token.h"
#include "engine/support/records_bitmap.h"

namespace tessel {

class TDataCursor;

enum TFilterConditionKind : uint8_t {
  fcCompare,     // column op constant
  fcIn,          // column IN (values)
  fcBetween,     // column BETWEEN low AND high
  fcTextSearch,  // TEXTSEARCH(words IN column) = TRUE
};

struct TFilterCondition {
  TFilterConditionKind Kind = fcCompare;
  uint8_t Operator = eoEQ;  // fcCompare: = <> < <= > >=
  bool Negated = false;     // NOT IN, NOT BETWEEN
  TFieldDefinition Field{};
  int Slot = -1;             // the serving index (SYS_TEXT_INDEX_SLOT for full text)
  int32_t PartialLength = 0; // leading characters compared; 0 the whole value
  // The constants: one for fcCompare, the list for fcIn, low and high for
  // fcBetween, the search words for fcTextSearch.
  std::vector<const TExpToken*> Values;
};

// Whether `node` is servable, and how (`condition` filled). Nothing is
// read from the index.
bool GetFilterCondition(TDataCursor& cursor, const TExpToken& node, TFilterCondition& condition);

// The first index (primary, then secondary indexes in order) whose first
// key column is field `fieldNumber`, ascending, and, for strings, whose
// case attribute equals `caseInsensitive` (any with `anyCase`); -1 when
// none.
int ChangeToIndexForField(TDataCursor& cursor, const TFieldDefinition& field,
                          bool caseInsensitive, bool anyCase);

// The number of keys the condition's value part selects (NULL records
// aside), from key positions of the B-tree; false when a read had to
// restart. Text searches are not counted (-1).
bool CountIndexedRecords(TDataCursor& cursor, const TExpToken& node,
                         const TFilterCondition& condition, int32_t& count);

// ANDs `bitmap` with the records the condition selects; false when a read
// had to restart. `node` is the condition (evaluated once for a NULL
// column).
bool NavigateIndexedRecords(TDataCursor& cursor, const TExpToken& node,
                            const TFilterCondition& condition, TRecordsBitmap& bitmap);

// Sets the record of every key of `slot` at the logical positions `first`
// to `last`; false when a read had to restart.
bool ReadKeyRecords(TDataCursor& cursor, int slot, int32_t first, int32_t last,
                    TRecordsBitmap& bitmap);

// The condition as text for the explain output, such as
// "Name = 'Sm' (first 2 characters)" or "Qty IN (1, 2)".
std::string FilterConditionText(const TFilterCondition& condition);

// The name of the serving index for the explain output.
std::string FilterIndexName(TDataCursor& cursor, int slot);

}  // namespace tessel
