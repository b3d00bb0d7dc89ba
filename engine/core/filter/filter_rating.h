// Rating a filter tree for index use, and reordering its AND chains.
//
// Every node gets an OptimizeLevel: olFull when indexes answer it whole,
// olPartial when an AND has an indexed side (that side is then the Left,
// evaluated first), olNone when it is evaluated per record. With counting,
// a servable condition also gets EstimatedCount (keys in its range) and
// Cost (that count times the index's key size); with the cost check as
// well, a condition that selects more than 90 % of the table's records is
// rated olNone (CostDowngraded), unless it is ANDed with a fully rated
// condition. AND takes the smaller count, OR the larger, and both the sum
// of the costs (-1 when one is unknown).
#pragma once

#include "engine/support/exp_token.h"

namespace tessel {

class TDataCursor;

// Rates the tree at `root` in place and returns its level. Starts over
// when a count had to restart.
TOptimizeLevel GetExpressionOptimizeLevel(TDataCursor& cursor, TExpToken* root, bool count,
                                          bool costCheck);

// Puts the cheapest conditions of every AND chain first (the rated before
// the unrated, full before partial, lower known cost first; ties keep
// their order). The tree must be rated; rate it again afterwards.
void RewriteExpression(TExpToken* root);

// The combined level of filters rated `levels`, in list order: all full
// gives full, all none none, anything else partial.
TOptimizeLevel CombineOptimizeLevels(const TOptimizeLevel* levels, size_t count);

}  // namespace tessel
