/*
 * Walks the trees, free chains and data chains of an index file and collects what is wrong as
 * lines of text, going on where it can. A tree is read level by level, each parent passing down
 * the first key and, where it has counts, the number of keys it expects of a child. All walks of
 * one checker mark the pages they meet in shared maps: a page met twice is reported at once, and
 * pages met by none are found by the accounting, which must therefore run after the slots.
 */
#include "engine/core/index/index_checker.h"

#include <cstring>
#include <map>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"

namespace tessel {

namespace {

class TChecker {
 public:
  TChecker(TIndexFile& file, TIndexCheckResult& result) : file_(file), result_(result) {}

  void CheckSlot(int slot) {
    CheckTree(slot);
    CheckFreeChain(slot);
    CheckDataChain(slot);
  }

  // Every page of the slot's file must have been met.
  void CheckAccounting(bool temporary, int slot) {
    // Page numbers run from 1 up to, but not including, the ending number. A walk that broke off
    // early leaves pages unmarked, so one damaged page can bring many of these reports.
    const int32_t next = file_.GetNextEndingPageNumber(slot);
    const auto& seen = temporary ? tempSeen_ : seen_;
    for (int32_t page = 1; page < next; ++page) {
      if (seen.find(page) == seen.end()) {
        Problem(slot, page, "is in no tree and on no free chain");
      }
    }
  }

 private:
  void Problem(int slot, int32_t page, const std::string& text) {
    std::string line = "slot " + std::to_string(slot);
    if (page != 0) line += " page " + std::to_string(page);
    result_.Problems.push_back(line + ": " + text);
  }

  // Marks a page met; false (reported) when it was met before.
  bool Visit(int slot, int32_t page) {
    // Temporary slots number their pages in a file of their own; with one map, page 5 of both
    // files would pass for the same page.
    auto& seen = file_.GetHeader().Indexes[slot].Temporary ? tempSeen_ : seen_;
    const auto [it, inserted] = seen.emplace(page, slot);
    if (!inserted) {
      Problem(slot, page, "was reached before (from slot " + std::to_string(it->second) + ")");
    }
    return inserted;
  }

  // The page held, or an empty reference (reported) when it cannot be read.
  TPageRef Fetch(int slot, int32_t page) {
    try {
      TPage* raw = nullptr;
      (void)file_.GetPage(nullptr, slot, page, false, raw);
      return TPageRef(&file_, raw);
    } catch (const ETesselEngineError& e) {
      Problem(slot, page, "cannot be read (error " + std::to_string(e.ErrorCode) + ")");
      return {};
    }
  }

  void CheckTree(int slot) {
    const int32_t root = file_.GetRootPageNumber(slot);
    if (root == 0) return;
    TKeyCompareInfo info;
    try {
      info = file_.GetKeyCompareInfo(slot);
    } catch (const ETesselEngineError& e) {
      Problem(slot, 0, "key fields do not fit the table (error " + std::to_string(e.ErrorCode) + ")");
      return;
    }
    const size_t keySize = file_.GetKeySize(slot);
    // Kept from page to page, so the key order is checked across leaf boundaries too.
    std::vector<uint8_t> lastKey(keySize);
    bool haveLast = false;

    // Each entry of a level's page list carries what its parent expects.
    struct TExpect {
      int32_t Page;
      const uint8_t* Key;  // into parentKeys
      int64_t Count;       // -1: not checked
    };
    std::vector<int32_t> level{root};
    std::vector<TExpect> expects{{root, nullptr, -1}};
    std::vector<uint8_t> parentKeys;
    for (int depth = 1; !level.empty(); ++depth) {
      if (depth > MAX_INDEX_LEVELS) {
        Problem(slot, 0, "the tree is deeper than 64 levels");
        return;
      }
      result_.Depth = std::max(result_.Depth, depth);
      std::vector<int32_t> nextLevel;
      std::vector<TExpect> nextExpects;
      std::vector<uint8_t> nextKeys;
      std::vector<std::pair<int32_t, int32_t>> links;  // (left, right) of each page
      bool leaves = false;
      bool interiors = false;
      for (size_t i = 0; i < level.size(); ++i) {
        const int32_t number = level[i];
        // A page met before ends the walk of this tree, which also stops child links that form a
        // loop.
        if (!Visit(slot, number)) return;
        TPageRef page = Fetch(slot, number);
        if (!page) return;
        ++result_.TreePages;
        links.emplace_back(page->LeftPageNumber(), page->RightPageNumber());
        const int count = page->NumberOfKeyEntries();
        const bool rootType = page->IsRootType();
        if (page->IsFree() || page->PageType() == ptData || count == 0) {
          Problem(slot, number, "is on a tree path without entries");
          return;
        }
        if (rootType != (depth == 1)) Problem(slot, number, "has the wrong page type for its level");
        (page->IsLeaf() ? leaves : interiors) = true;
        const TExpect& expect = expects[i];
        // The bytes must be the same, not just compare as equal, since the parent's key is a copy
        // of the child's first key.
        if (expect.Key != nullptr && std::memcmp(expect.Key, page->GetKeyEntryPtr(1), keySize) != 0) {
          Problem(slot, number, "first key differs from its parent's key");
        }
        if (expect.Count >= 0 && expect.Count != page->GetTotalLowerKeyEntryCount()) {
          Problem(slot, number, "holds " + std::to_string(page->GetTotalLowerKeyEntryCount()) +
                                    " keys, its parent counts " + std::to_string(expect.Count));
        }
        if (depth > 1) {
          // With room for 21 entries the least is 21 / 2 = 10, so 9 are reported. A compressed
          // leaf needs just one entry, and the root is exempt.
          const bool underfull = page->IsCompressedLeaf()
                                     ? count < 1
                                     : count < page->GetMaximumKeyEntries() / 2;
          if (underfull) Problem(slot, number, "is less than half full");
        }
        if (page->PageDataOverflowed()) Problem(slot, number, "holds more than fits");
        for (int entry = 1; entry <= count; ++entry) {
          const uint8_t* key = page->GetKeyEntryPtr(entry);
          if (page->IsLeaf()) {
            // Equal neighbours are reported as well: leaf keys must rise strictly.
            if (haveLast && CompareKeys(info, lastKey.data(), key, keySize) >= 0) {
              Problem(slot, number, "keys out of order at entry " + std::to_string(entry));
            }
            std::memcpy(lastKey.data(), key, keySize);
            haveLast = true;
            ++result_.Keys;
          } else {
            // Compared within the page only. Order between interior pages follows from the leaf
            // order together with the first-key check against the parent.
            if (entry > 1 && CompareKeys(info, page->GetKeyEntryPtr(entry - 1), key, keySize) >= 0) {
              Problem(slot, number, "interior keys out of order at entry " + std::to_string(entry));
            }
            nextLevel.push_back(page->GetRecordNumber(entry));
            nextKeys.insert(nextKeys.end(), key, key + keySize);
            nextExpects.push_back(
                {page->GetRecordNumber(entry), nullptr,
                 page->HasKeyCounts() ? page->GetLowerKeyEntryCount(entry) : int64_t{-1}});
          }
        }
      }
      if (leaves && interiors) Problem(slot, 0, "leaves at more than one depth");
      for (size_t i = 0; i < level.size(); ++i) {
        // Children were appended from left to right, so the list gives the order the links must
        // follow: for pages 4, 9, 7, page 9 needs 4 on its left and 7 on its right.
        const int32_t wantLeft = i == 0 ? 0 : level[i - 1];
        const int32_t wantRight = i + 1 == level.size() ? 0 : level[i + 1];
        if (links[i].first != wantLeft || links[i].second != wantRight) {
          Problem(slot, level[i], "sibling links do not chain its level");
        }
      }
      parentKeys = std::move(nextKeys);
      // The Key pointers are set only now because the key buffer may move while it grows. With
      // 8-byte keys, the third child's key starts at byte 16.
      for (size_t i = 0; i < nextExpects.size(); ++i) {
        nextExpects[i].Key = parentKeys.data() + i * keySize;
      }
      level = std::move(nextLevel);
      expects = std::move(nextExpects);
    }
  }

  // Free pages are chained through their right page numbers. Each is marked before its link is
  // followed, so a loop ends at the first page met again.
  void CheckFreeChain(int slot) {
    for (int32_t page = file_.GetNextFreePageNumber(slot); page != 0;) {
      if (!Visit(slot, page)) return;
      TPageRef ref = Fetch(slot, page);
      if (!ref) return;
      if (!ref->IsFree()) {
        Problem(slot, page, "is on the free chain but holds entries");
        return;
      }
      ++result_.FreePages;
      page = ref->RightPageNumber();
    }
  }

  void CheckDataChain(int slot) {
    for (int32_t page = file_.GetDataRootPageNumber(slot); page != 0;) {
      if (!Visit(slot, page)) return;
      TPageRef ref = Fetch(slot, page);
      if (!ref) return;
      if (ref->PageType() != ptData) {
        Problem(slot, page, "is on the data chain but is no data page");
        return;
      }
      page = ref->RightPageNumber();
    }
  }

  TIndexFile& file_;
  TIndexCheckResult& result_;
  std::map<int32_t, int> seen_;      // page of the file -> slot that reached it
  std::map<int32_t, int> tempSeen_;  // page of the temporary page file -> slot
};

}  // namespace

// Does no accounting: the pages of other slots were not walked and would be reported as lost.
TIndexCheckResult CheckIndexTree(TIndexFile& file, int slot) {
  TIndexCheckResult result;
  TChecker checker(file, result);
  checker.CheckSlot(slot);
  return result;
}

TIndexCheckResult CheckIndexFile(TIndexFile& file) {
  TIndexCheckResult result;
  TChecker checker(file, result);
  std::vector<int> slots;
  // A primary slot without a key size is left out. The other slots need no such test, as a tree
  // without a root passes at once.
  if (file.GetKeySize(PRIMARY_INDEX_SLOT) != 0) slots.push_back(PRIMARY_INDEX_SLOT);
  for (int slot = 1; slot <= file.GetIndexCount(); ++slot) slots.push_back(slot);
  slots.push_back(SYS_DELETED_INDEX_SLOT);
  slots.push_back(SYS_TEXT_INDEX_SLOT);
  int temporarySlot = -1;
  for (const int slot : slots) {
    checker.CheckSlot(slot);
    if (file.GetHeader().Indexes[slot].Temporary) temporarySlot = slot;
  }
  checker.CheckAccounting(false, PRIMARY_INDEX_SLOT);
  // tempSeen_ gathers the pages of all temporary slots, so one pass is enough; the slot kept
  // supplies the ending page number.
  if (temporarySlot >= 0) checker.CheckAccounting(true, temporarySlot);
  return result;
}

}  // namespace tessel
