// Compiled expressions of computed fields.
//
// A computed field of a cursor's field list names its expression by a
// handle in the definition's CompiledExpression member (the definition is
// a fixed 768-byte record, so it cannot carry the tree itself). Whoever
// builds a field list with computed fields registers each verified tree
// here, puts the handle into the definition and releases the handle when
// no cursor uses that list any more. The column nodes of a tree name
// stored fields of the cursor by field number (FieldNumber).
//
// Threads: the registry is process-wide and locked; a tree itself is
// evaluated by one thread at a time.
#pragma once

#include <cstdint>

#include "engine/support/exp_token.h"

namespace tessel {

// Takes the tree and returns its handle (1 and up, never reused while
// registered).
uint32_t RegisterComputedExpression(TExpTokenPtr expression);
// The registered tree, nullptr for a handle not registered (or 0).
const TExpToken* FindComputedExpression(uint32_t handle);
// Frees the tree; nothing for a handle not registered.
void ReleaseComputedExpression(uint32_t handle);

}  // namespace tessel
