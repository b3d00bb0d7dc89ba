// Building the bitmap of one filter from its candidates.
//
// On entry the bitmap holds the candidate records; afterwards it holds
// those of them that pass the filter. A node is answered from the indexes
// when its level is not none and reading its keys costs less than reading
// the candidates (Cost against candidates × record size); otherwise its
// candidates are read and tested one by one.
//   no columns    evaluated once: every candidate passes or none does
//   AND           Left narrows the candidates, Right is tested on the rest
//   OR (full)     both sides from the candidates, united
//   NOT           the operand's passing candidates are taken away
//   condition     ANDed with the records of its key ranges
#pragma once

#include "engine/support/records_bitmap.h"

namespace tessel {

class TDataCursor;
class TFilter;

// Narrows `bitmap` to the records that pass `filter`. Without `optimize`
// every node is evaluated per record. Returns false when a read found the
// table changed underneath: the caller starts the update over.
bool UpdateFilterBitmap(TDataCursor& cursor, TFilter& filter, TRecordsBitmap& bitmap,
                        bool optimize);

}  // namespace tessel
