// Index order under active filters: stepping through the keys of the order
// (within the range) and over every key whose record is clear in the
// visible-records bitmap.
//
// As in index_search.cpp every tree read returns false when change
// detection discarded the caches; the operation then starts over from where
// the cursor is, and a position is committed only when an attempt
// completes.

#include <cstdlib>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/index/index_file.h"

namespace tessel {

namespace {

template <typename TAttempt>
void UntilComplete(TAttempt attempt) {
  // An attempt may run several times, so each one has to reset its results and work on copies of
  // the cursor's position.
  while (!attempt()) {
  }
}

}  // namespace

// The return value only says whether the reads completed; found says whether a key passed. The key
// at the given position is tested before any step, so a caller looking for the next key must step
// first.
bool TDataCursor::FilterScan(TIndexPosition& position, bool forward, bool& found) {
  found = false;
  TIndexFile& index = *IndexFileOf();
  for (;;) {
    // Tested before each read, so a step that leaves the range ends the scan with found still
    // false.
    if (position.LogicalPosition < rangeFirst_ || position.LogicalPosition > rangeLast_) {
      return true;
    }
    int32_t record = 0;
    if (!index.ReadPositionKey(this, position, nullptr, record)) return false;
    if (filterBitmap_->IsBitSet(record)) {
      found = true;
      return true;
    }
    bool moved = false;
    if (!index.StepKey(this, position, forward, moved)) return false;
    if (!moved) return true;
  }
}

void TDataCursor::FilterIndexGotoEdge(bool last) {
  UntilComplete([&] {
    if (visibleCount_ == 0 || IndexRecordCount() == 0) {
      ResetPosition();
      return true;
    }
    TIndexPosition position;
    bool found = false;
    // The scan starts at the edge of the range and runs inwards: backwards from rangeLast_ for the
    // last key, forwards from rangeFirst_ for the first.
    if (!IndexFileOf()->GotoLogicalKey(this, indexPos_, last ? rangeLast_ : rangeFirst_, position,
                                       found)) {
      return false;
    }
    if (found && !FilterScan(position, !last, found)) return false;
    if (!found) {
      ResetPosition();
      return true;
    }
    if (!TakeIndexPosition(position)) return false;
    bof_ = false;
    eof_ = false;
    return true;
  });
}

void TDataCursor::FilterIndexGotoLogical(int32_t n) {
  // Past the count the cursor rests on the last passing key, flagged at the end. Otherwise it
  // walks from the first: n = 4 is the first passing key plus a skip of 3.
  if (n > visibleCount_) {
    FilterIndexGotoEdge(true);
    if (!(bof_ && eof_)) eof_ = true;
    return;
  }
  FilterIndexGotoEdge(false);
  if (bof_ && eof_) return;
  if (n < 1) {
    bof_ = true;
    return;
  }
  if (n > 1) FilterIndexSkip(n - 1);
}

void TDataCursor::FilterIndexSkip(int32_t n) {
  if (n == 0) return;
  if (visibleCount_ == 0) {
    ResetPosition();
    return;
  }
  const bool forward = n > 0;
  int32_t steps = std::abs(n);
  // Moving away from a boundary starts on the first (last) passing key.
  if ((forward && bof_) || (!forward && eof_) || !indexPosition_.Valid()) {
    FilterIndexGotoEdge(!forward);
    if (bof_ && eof_) return;
    // Reaching the edge key used up one step: a skip of 3 from the beginning lands on the first
    // passing key and has 2 left.
    --steps;
  }
  UntilComplete([&] {
    TIndexPosition position = indexPosition_;
    // reached trails position and holds the last key that passed. With 3 steps wanted and 2
    // passing keys left, the cursor stays on the second of them and is flagged at the end.
    TIndexPosition reached = indexPosition_;
    int32_t remaining = steps;
    bool offEnd = false;
    while (remaining > 0) {
      bool moved = false;
      if (!IndexFileOf()->StepKey(this, position, forward, moved)) return false;
      bool found = false;
      if (moved && !FilterScan(position, forward, found)) return false;
      if (!moved || !found) {
        offEnd = true;
        break;
      }
      reached = position;
      --remaining;
    }
    if (!TakeIndexPosition(reached)) return false;
    bof_ = offEnd && !forward;
    eof_ = offEnd && forward;
    return true;
  });
}

// The number is found by walking the keys from the start of the range up to and including the
// current one and counting those that pass, so its cost grows with the distance. If the range
// starts at key 4, the cursor is on key 7 and keys 4, 6 and 7 pass, the result is 3.
int32_t TDataCursor::FilterIndexRecordNumber() {
  if ((bof_ && eof_) || !indexPosition_.Valid()) return 0;
  int32_t number = 0;
  UntilComplete([&] {
    // Cleared in each attempt, or a restart would add to a partial count.
    number = 0;
    TIndexPosition position;
    bool found = false;
    if (!IndexFileOf()->GotoLogicalKey(this, indexPos_, rangeFirst_, position, found)) {
      return false;
    }
    while (found && position.LogicalPosition <= indexPosition_.LogicalPosition) {
      int32_t record = 0;
      if (!IndexFileOf()->ReadPositionKey(this, position, nullptr, record)) return false;
      if (filterBitmap_->IsBitSet(record)) ++number;
      bool moved = false;
      if (!IndexFileOf()->StepKey(this, position, true, moved)) return false;
      found = moved;
    }
    return true;
  });
  return number;
}

// A locate ignores the filters, so it may end on a key that does not pass. The cursor then moves
// forward to the next one that does, or to the last passing key with eof_ set when none follows.
void TDataCursor::FilterIndexAfterLocate() {
  if (bof_ && eof_) return;
  if (eof_) {
    FilterIndexGotoEdge(true);
    if (!(bof_ && eof_)) eof_ = true;
    return;
  }
  if (filterBitmap_->IsBitSet(physRecNo_)) return;
  bool found = false;
  UntilComplete([&] {
    TIndexPosition position = indexPosition_;
    if (!FilterScan(position, true, found)) return false;
    // Complete but without a match: the position is left alone here and settled after the loop.
    if (!found) return true;
    return TakeIndexPosition(position);
  });
  if (!found) {
    FilterIndexGotoEdge(true);
    if (!(bof_ && eof_)) eof_ = true;
  }
}

}  // namespace tessel
