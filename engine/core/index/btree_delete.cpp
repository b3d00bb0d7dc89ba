// Tree changes, part two: deletion with merging and balancing, and freeing
// whole trees.
//
// A delete descends with DeleteScan to the leaf entry equal to the key; a
// key that is not there is damage (8965) and nothing is changed. Then the
// subtree counts along the path drop by one, the entry goes, and a new
// first key is copied up. A page below the root that falls under half its
// maximum entries is joined with a sibling under the same parent (the left
// one unless the page is its parent's first child): merged into one page
// when together they hold fewer than the maximum, otherwise balanced so
// that the left page holds total - total div 2. A merge removes an entry
// from the parent, which may underflow in turn. Compressed leaves never
// merge: one is removed only when it is empty. An emptied single-leaf root
// empties the tree (root 0); a root left with one child hands the root to
// it. Every emptied page goes on the index's free chain.
#include <array>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"

namespace tessel {

namespace {

using TKeyCopy = std::array<uint8_t, MAX_KEY_SIZE>;

TKeyCopy CopyKey(const TPage& page, int entry) {
  TKeyCopy copy{};
  std::memcpy(copy.data(), page.GetKeyEntryPtr(entry), page.Settings().KeySize);
  return copy;
}

}  // namespace

void TIndexFile::DeleteKey(int slot, const uint8_t* key) {
  const TPageSettings settings = GetPageSettings(slot);
  if (GetRootPageNumber(slot) == 0) RaiseCorrupt();
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  TPath& path = changePath_;
  DescendForChange(slot, key, false, path);
  const int leafLevel = static_cast<int>(path.size());
  {
    TPageRef leaf = FetchPage(slot, path.back().Page);
    if (CompareKeys(info, leaf->GetKeyEntryPtr(path.back().Entry), key, settings.KeySize) != 0) {
      RaiseCorrupt();
    }
  }
  for (int level = 1; level < leafLevel; ++level) {
    const TPathStep& step = path[static_cast<size_t>(level - 1)];
    TPageRef page = FetchPage(slot, step.Page);
    page->SetLowerKeyEntryCount(step.Entry, page->GetLowerKeyEntryCount(step.Entry) - 1);
    page->SetChanged(true);
  }
  {
    const TPathStep& step = path.back();
    TPageRef leaf = FetchPage(slot, step.Page);
    leaf->DeleteKeyEntry(step.Entry);
    leaf->SetChanged(true);
    if (step.Entry == 1 && leaf->NumberOfKeyEntries() > 0) {
      const TKeyCopy first = CopyKey(*leaf, 1);
      leaf.Release();
      UpdateUpperIndexKeys(slot, path, leafLevel, first.data());
    }
  }
  RebalancePage(slot, path, leafLevel);
  MarkHeaderChanged();
}

void TIndexFile::RebalancePage(int slot, TPath& path, int level) {
  for (;; --level) {
    TPageRef page = FetchPage(slot, path[static_cast<size_t>(level - 1)].Page);
    const int count = page->NumberOfKeyEntries();

    if (level == 1) {
      if (count == 0) {
        SetNextFreePage(slot, page.Get());
        SetRootPageNumber(slot, 0);
      } else if (page->PageType() == ptRoot && count == 1) {
        const int32_t child = page->GetRecordNumber(1);
        SetNextFreePage(slot, page.Get());
        TPageRef only = FetchPage(slot, child);
        only->SetPageType(only->IsLeaf() ? ptRootLeaf : ptRoot);
        only->SetLeftPageNumber(0);
        only->SetRightPageNumber(0);
        only->SetChanged(true);
        SetRootPageNumber(slot, child);
      }
      return;
    }

    TPathStep& step = path[static_cast<size_t>(level - 2)];
    TPageRef parent = FetchPage(slot, step.Page);
    const int entry = step.Entry;

    if (page->IsCompressedLeaf()) {
      if (count > 0) return;
      const int32_t left = page->LeftPageNumber();
      const int32_t right = page->RightPageNumber();
      if (left != 0) {
        TPageRef before = FetchPage(slot, left);
        before->SetRightPageNumber(right);
        before->SetChanged(true);
      }
      if (right != 0) {
        TPageRef after = FetchPage(slot, right);
        after->SetLeftPageNumber(left);
        after->SetChanged(true);
      }
      SetNextFreePage(slot, page.Get());
      parent->DeleteKeyEntry(entry);
      parent->SetChanged(true);
      if (entry == 1 && parent->NumberOfKeyEntries() > 0) {
        const TKeyCopy first = CopyKey(*parent, 1);
        UpdateUpperIndexKeys(slot, path, level - 1, first.data());
      }
      continue;
    }

    const int maximum = page->GetMaximumKeyEntries();
    if (count >= maximum / 2) return;
    // A parent with a single child offers no sibling under it; the
    // parent's own rebalancing deals with it.
    if (parent->NumberOfKeyEntries() < 2) return;
    const bool useLeft = entry > 1;
    const int siblingEntry = useLeft ? entry - 1 : entry + 1;
    const int32_t siblingNumber = parent->GetRecordNumber(siblingEntry);
    TPageRef sibling = FetchPage(slot, siblingNumber);
    const bool linked = useLeft ? (page->LeftPageNumber() == siblingNumber &&
                                   sibling->RightPageNumber() == page->PageNumber())
                                : (page->RightPageNumber() == siblingNumber &&
                                   sibling->LeftPageNumber() == page->PageNumber());
    if (!linked || sibling->IsFree() || sibling->IsLeaf() != page->IsLeaf() ||
        sibling->IsRootType()) {
      RaiseCorrupt();
    }

    if (count + sibling->NumberOfKeyEntries() < maximum) {
      if (useLeft) {
        page->MergeWithLeftPage(*sibling);
        sibling->SetRightPageNumber(page->RightPageNumber());
        if (page->RightPageNumber() != 0) {
          TPageRef after = FetchPage(slot, page->RightPageNumber());
          after->SetLeftPageNumber(siblingNumber);
          after->SetChanged(true);
        }
        SetNextFreePage(slot, page.Get());
        parent->SetLowerKeyEntryCount(
            siblingEntry, static_cast<int32_t>(sibling->GetTotalLowerKeyEntryCount()));
        parent->DeleteKeyEntry(entry);
      } else {
        page->MergeWithRightPage(*sibling);
        sibling->SetLeftPageNumber(page->LeftPageNumber());
        if (page->LeftPageNumber() != 0) {
          TPageRef before = FetchPage(slot, page->LeftPageNumber());
          before->SetRightPageNumber(siblingNumber);
          before->SetChanged(true);
        }
        SetNextFreePage(slot, page.Get());
        const TKeyCopy first = CopyKey(*sibling, 1);
        parent->SetRecordNumber(entry, siblingNumber);
        parent->SetLowerKeyEntryCount(entry,
                                      static_cast<int32_t>(sibling->GetTotalLowerKeyEntryCount()));
        parent->UpdateKeyEntry(entry, first.data());
        parent->DeleteKeyEntry(siblingEntry);
        if (entry == 1) UpdateUpperIndexKeys(slot, path, level - 1, first.data());
      }
      sibling->SetChanged(true);
      parent->SetChanged(true);
      continue;
    }

    if (useLeft) {
      page->BalanceWithLeftPage(*sibling);
      parent->SetLowerKeyEntryCount(siblingEntry,
                                    static_cast<int32_t>(sibling->GetTotalLowerKeyEntryCount()));
      parent->SetLowerKeyEntryCount(entry, static_cast<int32_t>(page->GetTotalLowerKeyEntryCount()));
      parent->UpdateKeyEntry(entry, page->GetKeyEntryPtr(1));
    } else {
      page->BalanceWithRightPage(*sibling);
      parent->SetLowerKeyEntryCount(entry, static_cast<int32_t>(page->GetTotalLowerKeyEntryCount()));
      parent->SetLowerKeyEntryCount(siblingEntry,
                                    static_cast<int32_t>(sibling->GetTotalLowerKeyEntryCount()));
      parent->UpdateKeyEntry(siblingEntry, sibling->GetKeyEntryPtr(1));
      const TKeyCopy first = CopyKey(*page, 1);
      parent->UpdateKeyEntry(entry, first.data());
      if (entry == 1) UpdateUpperIndexKeys(slot, path, level - 1, first.data());
    }
    page->SetChanged(true);
    sibling->SetChanged(true);
    parent->SetChanged(true);
    return;
  }
}

void TIndexFile::FreeIndexPages(int slot) {
  const int32_t root = GetRootPageNumber(slot);
  if (root == 0) return;
  FreeSubtree(slot, root, 1);
  SetRootPageNumber(slot, 0);
}

void TIndexFile::FreeSubtree(int slot, int32_t number, int level) {
  if (level > MAX_INDEX_LEVELS) RaiseCorrupt();
  TPageRef page = FetchPage(slot, number);
  if (page->IsFree() || page->PageType() == ptData) RaiseCorrupt();
  if (page->IsInterior()) {
    std::vector<int32_t> children;
    for (int entry = 1; entry <= page->NumberOfKeyEntries(); ++entry) {
      children.push_back(page->GetRecordNumber(entry));
    }
    for (const int32_t child : children) FreeSubtree(slot, child, level + 1);
  }
  SetNextFreePage(slot, page.Get());
}

}  // namespace tessel
