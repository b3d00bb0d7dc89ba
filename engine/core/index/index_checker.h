// The tree checker: walks the trees and free chains of an index file and
// reports every way they break the invariants of index_file.h. Tests use
// it after changing trees; verify and repair use it to judge a file.
//
// Checked for each tree, level by level from the root: page types (0 or 3
// at the root, 1 or 2 below), entries on every page, all leaves at one
// depth of at most 64 levels, keys in strictly ascending order through the
// leaves, each interior entry's key equal to its child's first key and its
// count equal to the keys below it (unless the tree has no counts),
// sibling links that chain each level left to right with 0 at both ends,
// and the fill of pages below the root (half the maximum, rounded down; one
// entry on compressed leaves). For the file: every free chain holds only
// free pages, and every page lies in exactly one tree, free chain or data
// chain.
//
// Pages are read through the file's caches without a cursor: REQUIRES the
// table's read or write lock, or exclusive use. A page that cannot be read
// is reported, never raised; the walk never follows a page twice, so
// loops end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

class TIndexFile;

struct TIndexCheckResult {
  std::vector<std::string> Problems;
  int64_t Keys = 0;       // keys in the trees walked
  int32_t TreePages = 0;  // pages of those trees
  int32_t FreePages = 0;  // pages on their free chains
  int Depth = 0;          // levels of the deepest tree walked
  bool Ok() const { return Problems.empty(); }
};

// Checks the tree and free chain of one slot.
TIndexCheckResult CheckIndexTree(TIndexFile& file, int slot);
// Checks every slot in use (0 with a primary index, 1 .. index count, 31,
// 32), their data chains, and that every page of the file and of the
// temporary page file is accounted for exactly once.
TIndexCheckResult CheckIndexFile(TIndexFile& file);

}  // namespace tessel
