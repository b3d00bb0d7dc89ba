// Tree reads: descents, positioning searches, stepping across leaves and
// logical positions.
//
// A descent starts at the root (level 1) and takes one entry per interior
// page; every page on the way must have entries and the type its level
// calls for, and no descent goes below level 64. Logical positions add up
// the keys left of each entry taken (the subtree counts of interior
// entries, the entries before it on the leaf), starting from 1.
#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"

namespace tessel {

namespace {

// Positions are summed in 64 bits but stored in 32, so a sum too large sticks at the top instead
// of wrapping: 3000000000 becomes 2147483647, and a negative sum becomes 0.
int32_t ClampPosition(int64_t position) {
  return static_cast<int32_t>(std::clamp<int64_t>(position, 0, INT32_MAX));
}

}  // namespace

// Returns false when GetPage does, with page left as it was; damage raises instead. Callers may
// therefore rely on a true result meaning a page in use, with at least one entry, of the type its
// level needs.
bool TIndexFile::FetchTreePage(TRecordCursorHooks* cursor, int slot, int32_t number, int level,
                               TPageRef& page) {
  // Interior pages that point back at each other would otherwise keep a descent going without end.
  if (level > MAX_INDEX_LEVELS) RaiseCorrupt();
  TPage* raw = nullptr;
  if (!GetPage(cursor, slot, number, false, raw)) return false;
  // The reference takes the page before the checks, so that it owns the page if one of them
  // raises.
  page = TPageRef(this, raw);
  const bool rootType = raw->IsRootType();
  // Empty pages are refused here because the searches take entry 1, or the last entry, without
  // looking at the count first. A root type below level 1 means that the descent has come back to
  // a root.
  if (raw->IsFree() || raw->PageType() == ptData || raw->NumberOfKeyEntries() == 0 ||
      rootType != (level == 1)) {
    RaiseCorrupt();
  }
  return true;
}

// Keeps a walk with StepKey from circling in a chain of leaves that forms a loop. The tally lives
// in the position, so it carries on from one call to the next.
void TIndexFile::CountCrossing(TIndexPosition& position, bool forward) const {
  const int8_t direction = forward ? 1 : -1;
  // A turn starts the tally anew. Stepping to and fro over one leaf boundary is legitimate and
  // would otherwise add up to the limit.
  if (position.CrossDirection != direction) {
    position.CrossDirection = direction;
    position.Crossings = 0;
  }
  // A walk in one direction visits every leaf at most once.
  if (++position.Crossings > GetNextEndingPageNumber(position.Slot)) RaiseCorrupt();
}

// Positions on the first entry not below the key. The result is frFound when it equals the key,
// frNext when it is greater, frEdge on the last key of the tree when every key is smaller, and
// frEmpty without a tree. A false return means only that a page could not be had; the position is
// then not filled in.
bool TIndexFile::FindKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key, size_t length,
                         TIndexPosition& position, TFindResult& result, bool withPosition) {
  position.Clear();
  position.Slot = slot;
  result = frEmpty;
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  int32_t number = GetRootPageNumber(slot);
  if (number == 0) return true;
  int64_t keysLeft = 0;
  // The keys below the entry taken on the level above (unknown at the
  // root).
  int64_t pageTotal = -1;
  for (int level = 1;; ++level) {
    TPageRef page;
    if (!FetchTreePage(cursor, slot, number, level, page)) return false;
    const bool counted = page->HasKeyCounts();
    if (page->IsInterior()) {
      // The last subtree whose first key is below the key holds the first
      // key not below it, or ends just before it.
      const int entry = std::max(1, page->LowerBoundScan(info, key, length) - 1);
      // Adds the keys of the subtrees before the entry taken. With counts 40, 50, 60 and entry 3
      // that is 90, and 60 goes down as the next page's total. Without counts the total stays
      // unknown and the leaf level replaces the sum.
      keysLeft += page->GetPageKeyCount(entry - 1, pageTotal);
      pageTotal = counted ? page->GetLowerKeyEntryCount(entry) : -1;
      number = page->GetRecordNumber(entry);
      continue;
    }
    if (!withPosition) {
      // Without a wanted position the walk over the leaves to the left is spared; LogicalPosition
      // then holds only a place relative to this leaf, not to the tree.
      keysLeft = 0;
    } else if (!counted && !CountKeysLeftOf(cursor, slot, *page, keysLeft)) {
      return false;
    }
    const int entry = page->LowerBoundScan(info, key, length);
    const int count = page->NumberOfKeyEntries();
    if (entry <= count) {
      position.LeafPage = page->PageNumber();
      position.Entry = entry;
      position.LogicalPosition = ClampPosition(keysLeft + entry);
      result = CompareKeys(info, page->GetKeyEntryPtr(entry), key, length) == 0 ? frFound : frNext;
      return true;
    }
    // Every key of the tree is below the one sought, so the position rests on the last key.
    if (page->RightPageNumber() == 0) {
      position.LeafPage = page->PageNumber();
      position.Entry = count;
      position.LogicalPosition = ClampPosition(keysLeft + count);
      result = frEdge;
      return true;
    }
    TPageRef next;
    // The descent went left on purpose, so the answer may be the first entry of the next leaf.
    // With leaves 10, 15 and 20, 25, both 17 and 20 lead to the first leaf, whose scan gives 3 of
    // 2 entries; the step right lands on 20, as frNext for 17 and frFound for 20.
    if (!FetchSiblingLeaf(cursor, slot, *page, true, next)) return false;
    position.LeafPage = next->PageNumber();
    position.Entry = 1;
    position.LogicalPosition = ClampPosition(keysLeft + count + 1);
    result = CompareKeys(info, next->GetKeyEntryPtr(1), key, length) == 0 ? frFound : frNext;
    return true;
  }
}

// The mirror of FindKey: positions on the last entry not above the key. Here frNext means that the
// entry is smaller than the key, and frEdge that every key is greater and the position rests on
// the first one. The logical position is always worked out.
bool TIndexFile::FindLastKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key,
                             size_t length, TIndexPosition& position, TFindResult& result) {
  position.Clear();
  position.Slot = slot;
  result = frEmpty;
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  int32_t number = GetRootPageNumber(slot);
  if (number == 0) return true;
  int64_t keysLeft = 0;
  // The keys below the entry taken on the level above (unknown at the
  // root).
  int64_t pageTotal = -1;
  for (int level = 1;; ++level) {
    TPageRef page;
    if (!FetchTreePage(cursor, slot, number, level, page)) return false;
    const bool counted = page->HasKeyCounts();
    if (page->IsInterior()) {
      // The last subtree whose first key is not above the key.
      const int entry = std::max(1, page->UpperBoundScan(info, key, length));
      keysLeft += page->GetPageKeyCount(entry - 1, pageTotal);
      pageTotal = counted ? page->GetLowerKeyEntryCount(entry) : -1;
      number = page->GetRecordNumber(entry);
      continue;
    }
    if (!counted && !CountKeysLeftOf(cursor, slot, *page, keysLeft)) return false;
    const int entry = page->UpperBoundScan(info, key, length);
    if (entry >= 1) {
      position.LeafPage = page->PageNumber();
      position.Entry = entry;
      position.LogicalPosition = ClampPosition(keysLeft + entry);
      result = CompareKeys(info, page->GetKeyEntryPtr(entry), key, length) == 0 ? frFound : frNext;
      return true;
    }
    // No key of the tree is at or below the one sought.
    if (page->LeftPageNumber() == 0) {
      position.LeafPage = page->PageNumber();
      position.Entry = 1;
      position.LogicalPosition = ClampPosition(keysLeft + 1);
      result = frEdge;
      return true;
    }
    TPageRef previous;
    // Reached when the entry above holds a lower key than the leaf's own first one, so that the
    // descent ends one leaf too far right. The answer is the last entry of the left leaf, and
    // keysLeft, which counts all keys before the present leaf, is already its position.
    if (!FetchSiblingLeaf(cursor, slot, *page, false, previous)) return false;
    position.LeafPage = previous->PageNumber();
    position.Entry = previous->NumberOfKeyEntries();
    position.LogicalPosition = ClampPosition(keysLeft);
    result = CompareKeys(info, previous->GetKeyEntryPtr(position.Entry), key, length) == 0
                 ? frFound
                 : frNext;
    return true;
  }
}

// Tells only whether the key exists, with no position and no counting of keys, and never looks at
// a sibling leaf.
bool TIndexFile::SearchKey(TRecordCursorHooks* cursor, int slot, const uint8_t* key, bool& found) {
  found = false;
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  int32_t number = GetRootPageNumber(slot);
  if (number == 0) return true;
  for (int level = 1;; ++level) {
    TPageRef page;
    if (!FetchTreePage(cursor, slot, number, level, page)) return false;
    bool match = false;
    const int entry = page->SearchScan(info, key, match);
    if (page->IsLeaf()) {
      // Only a match on the leaf counts; one on an interior page merely steers the descent, which
      // is why match starts afresh on each level.
      found = match;
      return true;
    }
    number = page->GetRecordNumber(entry);
  }
}

// Shared by GotoFirstKey and GotoLastKey. An empty tree gives true with any false and a cleared
// position.
bool TIndexFile::DescendToEdge(TRecordCursorHooks* cursor, int slot, bool last,
                               TIndexPosition& position, bool& any) {
  position.Clear();
  position.Slot = slot;
  any = false;
  int32_t number = GetRootPageNumber(slot);
  if (number == 0) return true;
  int64_t keysLeft = 0;
  for (int level = 1;; ++level) {
    TPageRef page;
    if (!FetchTreePage(cursor, slot, number, level, page)) return false;
    const int entry = last ? page->NumberOfKeyEntries() : 1;
    if (page->IsInterior()) {
      keysLeft += page->GetPageKeyCount(entry - 1);
      number = page->GetRecordNumber(entry);
      continue;
    }
    // In a tree without counts this replaces the sum from the interior pages. For the last key it
    // means a walk over all the other leaves.
    if (!page->HasKeyCounts() && !CountKeysLeftOf(cursor, slot, *page, keysLeft)) return false;
    position.LeafPage = page->PageNumber();
    position.Entry = entry;
    position.LogicalPosition = ClampPosition(keysLeft + entry);
    any = true;
    return true;
  }
}

bool TIndexFile::GotoFirstKey(TRecordCursorHooks* cursor, int slot, TIndexPosition& position,
                              bool& any) {
  return DescendToEdge(cursor, slot, false, position, any);
}

bool TIndexFile::GotoLastKey(TRecordCursorHooks* cursor, int slot, TIndexPosition& position,
                             bool& any) {
  return DescendToEdge(cursor, slot, true, position, any);
}

namespace {

// A page a position may stand on: a leaf in use with its entry.
bool IsPositionLeaf(const TPage& page, int entry) {
  // A position outlives the call that made it, and a delete may since have freed its page or left
  // it with fewer entries.
  return page.IsLeaf() && !page.IsFree() && entry >= 1 && entry <= page.NumberOfKeyEntries();
}

}  // namespace

// Moves the position by one key. At either end of the tree it returns true with moved false and
// leaves the position where it was.
bool TIndexFile::StepKey(TRecordCursorHooks* cursor, TIndexPosition& position, bool forward,
                         bool& moved) {
  moved = false;
  if (!position.Valid()) RaiseCorrupt();
  TPage* raw = nullptr;
  if (!GetPage(cursor, position.Slot, position.LeafPage, false, raw)) return false;
  TPageRef page(this, raw);
  if (!IsPositionLeaf(*raw, position.Entry)) RaiseCorrupt();
  const int32_t step = forward ? 1 : -1;
  if (forward ? position.Entry < raw->NumberOfKeyEntries() : position.Entry > 1) {
    position.Entry += step;
    position.LogicalPosition += step;
    moved = true;
    return true;
  }
  const int32_t sibling = forward ? raw->RightPageNumber() : raw->LeftPageNumber();
  if (sibling == 0) return true;
  // Counted before the sibling is fetched, so that a loop of otherwise sound leaves ends in an
  // error.
  CountCrossing(position, forward);
  TPageRef next;
  if (!FetchSiblingLeaf(cursor, position.Slot, *raw, forward, next)) return false;
  // Leaves chained out of key order: the keys met across the boundary must
  // keep the direction of the walk.
  const TPage& lower = forward ? *raw : *next;
  const TPage& upper = forward ? *next : *raw;
  // Only a strictly greater key raises: equal keys are allowed and may lie on both sides of a
  // boundary.
  if (CompareKeys(GetKeyCompareInfo(position.Slot), lower.GetKeyEntryPtr(lower.NumberOfKeyEntries()),
                  upper.GetKeyEntryPtr(1), raw->Settings().KeySize) > 0) {
    RaiseCorrupt();
  }
  // Page and entry change only now, after the sibling has passed all checks. Going backward the
  // walk enters at the sibling's last entry.
  position.LeafPage = sibling;
  position.Entry = forward ? 1 : next->NumberOfKeyEntries();
  position.LogicalPosition += step;
  moved = true;
  return true;
}

// Finds the n-th key, counting from 1, by taking subtree counts off n on the way down. An n below
// 1 or beyond the last key gives true with found false.
bool TIndexFile::GotoLogicalKey(TRecordCursorHooks* cursor, int slot, int32_t n,
                                TIndexPosition& position, bool& found) {
  position.Clear();
  position.Slot = slot;
  found = false;
  int32_t number = GetRootPageNumber(slot);
  if (number == 0 || n < 1) return true;
  int64_t remaining = n;
  for (int level = 1;; ++level) {
    TPageRef page;
    if (!FetchTreePage(cursor, slot, number, level, page)) return false;
    const int count = page->NumberOfKeyEntries();
    if (page->IsInterior()) {
      if (!page->HasKeyCounts()) {
        // The walk makes its own descent from the root, so this page need not stay held for its
        // whole length.
        page.Release();
        return WalkToLogicalKey(cursor, slot, n, position, found);
      }
      int entry = 1;
      for (;; ++entry) {
        // With counts 40, 50, 60 and n = 100, 60 remain after entry 1 and 10 after entry 2, so
        // entry 3 is taken and its 10th key sought. An n of exactly 40 stays in entry 1.
        const int64_t below = page->GetLowerKeyEntryCount(entry);
        if (remaining <= below) break;
        if (entry == count) {
          // Beyond the last key of the tree; below the root the counts lie.
          if (level == 1) return true;
          RaiseCorrupt();
        }
        remaining -= below;
      }
      number = page->GetRecordNumber(entry);
      continue;
    }
    // On a root leaf n is simply past the end. Deeper down, the count in the parent promised more
    // keys than the leaf holds.
    if (remaining > count) {
      if (level == 1) return true;
      RaiseCorrupt();
    }
    position.LeafPage = page->PageNumber();
    position.Entry = static_cast<int>(remaining);
    position.LogicalPosition = n;
    found = true;
    return true;
  }
}

// With counts, or with a single leaf, the root page alone gives the answer. Without them the cost
// is a descent to the last leaf and a walk back over the rest.
bool TIndexFile::GetKeyCount(TRecordCursorHooks* cursor, int slot, int32_t& count) {
  count = 0;
  const int32_t root = GetRootPageNumber(slot);
  if (root == 0) return true;
  TPageRef page;
  if (!FetchTreePage(cursor, slot, root, 1, page)) return false;
  if (page->IsInterior() && !page->HasKeyCounts()) {
    // The last key's position is the count.
    page.Release();
    TIndexPosition last;
    bool any = false;
    if (!GotoLastKey(cursor, slot, last, any)) return false;
    count = any ? last.LogicalPosition : 0;
    return true;
  }
  count = ClampPosition(page->GetTotalLowerKeyEntryCount());
  return true;
}

// The caller must first see that there is a sibling on that side; a page number of 0 is not caught
// here.
bool TIndexFile::FetchSiblingLeaf(TRecordCursorHooks* cursor, int slot, const TPage& from,
                                  bool forward, TPageRef& sibling) {
  const int32_t number = forward ? from.RightPageNumber() : from.LeftPageNumber();
  TPage* raw = nullptr;
  if (!GetPage(cursor, slot, number, false, raw)) return false;
  sibling = TPageRef(this, raw);
  const int32_t back = forward ? raw->LeftPageNumber() : raw->RightPageNumber();
  // The link must hold both ways. An empty leaf is refused because callers go straight to its
  // first or last entry, and a root leaf because it has no siblings.
  if (!raw->IsLeaf() || raw->IsRootType() || raw->IsFree() || raw->NumberOfKeyEntries() == 0 ||
      back != from.PageNumber()) {
    RaiseCorrupt();
  }
  return true;
}

// Sets keys rather than adding to it, and leaves out the entries of the given leaf itself. It
// fetches one page for every leaf to the left, which is why trees with counts do without it.
bool TIndexFile::CountKeysLeftOf(TRecordCursorHooks* cursor, int slot, const TPage& leaf,
                                 int64_t& keys) {
  keys = 0;
  const int32_t limit = GetNextEndingPageNumber(slot);
  TPageRef held;
  const TPage* page = &leaf;
  for (int32_t crossings = 0; page->LeftPageNumber() != 0; ++crossings) {
    // A chain longer than the file has pages follows a loop.
    if (crossings >= limit) RaiseCorrupt();
    TPageRef left;
    if (!FetchSiblingLeaf(cursor, slot, *page, false, left)) return false;
    keys += left->NumberOfKeyEntries();
    // The page pointer refers to the held page, so the old one is let go only after its left
    // neighbour has been fetched through it.
    held = std::move(left);
    page = held.Get();
  }
  return true;
}

// The slow way of GotoLogicalKey for trees without counts: goes along the leaves from the first.
// It relies on the caller having ruled out n below 1.
bool TIndexFile::WalkToLogicalKey(TRecordCursorHooks* cursor, int slot, int32_t n,
                                  TIndexPosition& position, bool& found) {
  TIndexPosition first;
  bool any = false;
  if (!GotoFirstKey(cursor, slot, first, any)) return false;
  position.Clear();
  position.Slot = slot;
  found = false;
  if (!any) return true;
  TPage* raw = nullptr;
  if (!GetPage(cursor, slot, first.LeafPage, false, raw)) return false;
  TPageRef page(this, raw);
  const int32_t limit = GetNextEndingPageNumber(slot);
  int64_t before = 0;
  for (int32_t crossings = 0;; ++crossings) {
    const int count = page->NumberOfKeyEntries();
    // With leaves of 10 and 12 keys and n = 15, the first leaf is passed and before becomes 10; 5
    // is within the second leaf, so the entry is 5.
    if (n - before <= count) {
      position.LeafPage = page->PageNumber();
      position.Entry = static_cast<int>(n - before);
      position.LogicalPosition = n;
      found = true;
      return true;
    }
    before += count;
    if (page->RightPageNumber() == 0) return true;  // beyond the last key
    if (crossings >= limit) RaiseCorrupt();
    TPageRef next;
    if (!FetchSiblingLeaf(cursor, slot, *page, true, next)) return false;
    page = std::move(next);
  }
}

// The key may be null when only the record number is wanted; otherwise its buffer must have room
// for the slot's KeySize bytes.
bool TIndexFile::ReadPositionKey(TRecordCursorHooks* cursor, const TIndexPosition& position,
                                 uint8_t* key, int32_t& recordNumber) {
  recordNumber = 0;
  if (!position.Valid()) RaiseCorrupt();
  TPage* raw = nullptr;
  if (!GetPage(cursor, position.Slot, position.LeafPage, false, raw)) return false;
  TPageRef page(this, raw);
  if (!IsPositionLeaf(*raw, position.Entry)) RaiseCorrupt();
  if (key != nullptr) std::memcpy(key, raw->GetKeyEntryPtr(position.Entry), raw->Settings().KeySize);
  recordNumber = raw->GetRecordNumber(position.Entry);
  return true;
}

// Asks only the leaf the position stands on, so a run going on in the next leaf is cut at the
// boundary. A max below 1 is taken as 1, and count stays 1 when the page could not be had.
bool TIndexFile::CountSequentialRecords(TRecordCursorHooks* cursor, const TIndexPosition& position,
                                        bool forward, int max, int& count) {
  count = 1;
  if (!position.Valid()) RaiseCorrupt();
  TPage* raw = nullptr;
  if (!GetPage(cursor, position.Slot, position.LeafPage, false, raw)) return false;
  TPageRef page(this, raw);
  if (!IsPositionLeaf(*raw, position.Entry)) RaiseCorrupt();
  count = raw->CountSequentialRecords(position.Entry, forward, std::max(1, max));
  return true;
}

}  // namespace tessel
