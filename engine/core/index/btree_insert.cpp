// Tree changes, part one: the descent that records its path, insertion
// with splits and upward propagation of first keys.
//
// An insert descends with InsertScan, taking on each interior page the last
// entry whose key is <= the new key (the first entry when every key is
// greater: the new key becomes that subtree's first key). Only when the
// leaf is reached, and nothing on the way was found damaged, is anything
// changed: the subtree counts along the path grow by one, the key goes in
// after any equal keys, and a new first key of a page is copied up while
// the entry above is the first of its page too. A page that overflows
// splits into ceil(n / 2) and n div 2 entries; the parent gets an entry for
// the new right page, and may split in turn; a split root makes a new root
// with two entries.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"

namespace tessel {

void TIndexFile::DescendForChange(int slot, const uint8_t* key, bool forInsert, TPath& path,
                                  THeldPath* held) {
  path.clear();
  path.reserve(8);
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  int32_t number = GetRootPageNumber(slot);
  if (number == 0) RaiseCorrupt();
  for (int level = 1;; ++level) {
    TPageRef page;
    (void)FetchTreePage(nullptr, slot, number, level, page);
    const bool interior = page->IsInterior();
    int entry = forInsert ? page->InsertScan(info, key) : page->DeleteScan(info, key);
    if (interior && forInsert) entry = std::max(1, entry);
    path.push_back({number, entry});
    const int32_t child = interior ? page->GetRecordNumber(entry) : 0;
    if (held != nullptr) held->Keep(std::move(page));
    if (!interior) return;
    number = child;
  }
}

TIndexFile::THeldPath::~THeldPath() {
  for (size_t i = 0; i < count_; ++i) file_.PutPage(pages_[i]);
}

void TIndexFile::THeldPath::Keep(TPageRef page) {
  pages_[count_++] = page.Get();
  page.Detach();
}

TPageRef TIndexFile::PathPage(int slot, const THeldPath& held, const TPath& path, size_t level) {
  if (level < held.Count()) {
    TPage* page = held.At(level);
    page->IncUseCount();
    return TPageRef(this, page);
  }
  return FetchPage(slot, path[level].Page);
}

void TIndexFile::UpdateUpperIndexKeys(int slot, const TPath& path, int level, const uint8_t* key) {
  for (int l = level - 1; l >= 1; --l) {
    const TPathStep& step = path[static_cast<size_t>(l - 1)];
    TPageRef page = FetchPage(slot, step.Page);
    page->UpdateKeyEntry(step.Entry, key);
    page->SetChanged(true);
    if (step.Entry != 1) break;
  }
}

void TIndexFile::InsertKey(int slot, const uint8_t* key, int32_t recordNumber) {
  // One path kept for every single change, so that an insert allocates
  // nothing.
  (void)InsertKeyOnPath(slot, key, recordNumber, changePath_);
}

void TIndexFile::CheckRoomForSplit(int slot, const TPath& path) {
  // A split may take a page for every level and one for a new root; with
  // an empty free chain they must all fit into the file before anything
  // changes.
  if (GetNextFreePageNumber(slot) == 0) {
    const int64_t last = static_cast<int64_t>(GetNextEndingPageNumber(slot)) +
                         static_cast<int64_t>(path.size());
    if (last > MAX_INDEX_PAGE_NUMBER ||
        (last + 1) * static_cast<int64_t>(INDEX_PAGE_SIZE) > MAX_INDEX_FILE_SIZE) {
      RaiseTable(TESSEL_TABLEFULL);
    }
  }
}

bool TIndexFile::InsertKeyOnPath(int slot, const uint8_t* key, int32_t recordNumber,
                                 TPath& path) {
  const TPageSettings settings = GetPageSettings(slot);
  // Only the key's bytes are set: nothing reads past them.
  std::array<uint8_t, MAX_KEY_SIZE> copy;
  std::memcpy(copy.data(), key, settings.KeySize);
  path.clear();
  if (GetRootPageNumber(slot) == 0) {
    TPageRef root(this, GetNextFreePage(slot));
    root->SetPageType(ptRootLeaf);
    root->InsertKeyEntry(0, copy.data(), recordNumber);
    root->SetChanged(true);
    SetRootPageNumber(slot, root->PageNumber());
    path.push_back({root->PageNumber(), 1});
    return true;
  }
  // A list with pages to spare keeps the pages of the descent held until
  // the key is in: each is changed once more, and filed in the recency
  // chains once. A list of a few pages fetches them again instead, so
  // that it stays at its capacity rather than grow by 64.
  THeldPath held(*this);
  const bool hold = lists_[slot].Capacity >= HELD_PATH_MIN_CAPACITY;
  DescendForChange(slot, copy.data(), true, path, hold ? &held : nullptr);
  CheckRoomForSplit(slot, path);
  const int leafLevel = static_cast<int>(path.size());
  for (int level = 1; level < leafLevel; ++level) {
    const TPathStep& step = path[static_cast<size_t>(level - 1)];
    TPageRef page = PathPage(slot, held, path, static_cast<size_t>(level - 1));
    page->SetLowerKeyEntryCount(step.Entry, page->GetLowerKeyEntryCount(step.Entry) + 1);
    page->SetChanged(true);
  }
  bool overflowed = false;
  {
    TPathStep& step = path.back();
    TPageRef leaf = PathPage(slot, held, path, static_cast<size_t>(leafLevel - 1));
    leaf->InsertKeyEntry(step.Entry, copy.data(), recordNumber);
    leaf->SetChanged(true);
    overflowed = leaf->PageDataOverflowed();
    if (step.Entry == 0) UpdateUpperIndexKeys(slot, path, leafLevel, copy.data());
    ++step.Entry;
  }
  if (overflowed) SplitPage(slot, path, leafLevel);
  MarkHeaderChanged();
  return !overflowed;
}

void TIndexFile::InsertSortedKeys(int slot, const uint8_t* const* keys,
                                  const int32_t* recordNumbers, size_t count) {
  const TKeyCompareInfo& info = GetKeyCompareInfo(slot);
  const size_t k = GetPageSettings(slot).KeySize;
  std::array<uint8_t, MAX_KEY_SIZE> fence{};
  TPath path;
  size_t i = 0;
  while (i < count) {
    const bool stayed = InsertKeyOnPath(slot, keys[i], recordNumbers[i], path);
    ++i;
    if (!stayed || i == count) continue;
    // The leaf takes every key below the key of the next entry at the
    // deepest level where the path is not on its page's last entry (no
    // bound on the rightmost leaf): one InsertKey would descend to it.
    const int leafLevel = static_cast<int>(path.size());
    bool bounded = false;
    for (int level = leafLevel - 1; level >= 1 && !bounded; --level) {
      const TPathStep& step = path[static_cast<size_t>(level - 1)];
      TPageRef page = FetchPage(slot, step.Page);
      if (step.Entry < page->NumberOfKeyEntries()) {
        std::memcpy(fence.data(), page->GetKeyEntryPtr(step.Entry + 1), k);
        bounded = true;
      }
    }
    TPageRef leaf = FetchPage(slot, path.back().Page);
    const bool counts = leaf->HasKeyCounts();
    while (i < count) {
      const uint8_t* key = keys[i];
      if (bounded && CompareKeys(info, key, fence.data(), k) >= 0) break;
      const int n = leaf->NumberOfKeyEntries();
      const int after = CompareKeys(info, key, leaf->GetKeyEntryPtr(n), k) >= 0
                            ? n
                            : leaf->InsertScan(info, key);
      // A new first key must be copied upwards: left to InsertKey.
      if (after == 0) break;
      CheckRoomForSplit(slot, path);
      if (counts) {
        for (int level = 1; level < leafLevel; ++level) {
          const TPathStep& step = path[static_cast<size_t>(level - 1)];
          TPageRef page = FetchPage(slot, step.Page);
          page->SetLowerKeyEntryCount(step.Entry, page->GetLowerKeyEntryCount(step.Entry) + 1);
          page->SetChanged(true);
        }
      }
      std::array<uint8_t, MAX_KEY_SIZE> copy{};
      std::memcpy(copy.data(), key, k);
      leaf->InsertKeyEntry(after, copy.data(), recordNumbers[i]);
      leaf->SetChanged(true);
      ++i;
      if (leaf->PageDataOverflowed()) {
        path.back().Entry = after + 1;
        leaf.Release();
        SplitPage(slot, path, leafLevel);
        break;
      }
    }
  }
  if (count > 0) MarkHeaderChanged();
}

void TIndexFile::SplitPage(int slot, TPath& path, int level) {
  for (;; --level) {
    TPageRef page = FetchPage(slot, path[static_cast<size_t>(level - 1)].Page);
    const uint8_t oldType = page->PageType();
    const bool wasRoot = page->IsRootType();
    const bool leaf = page->IsLeaf();
    TPageRef right(this, GetNextFreePage(slot));
    right->SetPageType(leaf ? ptLeaf : ptInterior);
    page->SetPageType(leaf ? ptLeaf : ptInterior);
    if (!page->SplitIntoPage(*right)) {
      page->SetPageType(oldType);
      SetNextFreePage(slot, right.Get());
      RaiseCorrupt();
    }
    right->SetLeftPageNumber(page->PageNumber());
    right->SetRightPageNumber(page->RightPageNumber());
    if (page->RightPageNumber() != 0) {
      TPageRef after = FetchPage(slot, page->RightPageNumber());
      after->SetLeftPageNumber(right->PageNumber());
      after->SetChanged(true);
    }
    page->SetRightPageNumber(right->PageNumber());
    page->SetChanged(true);
    right->SetChanged(true);
    const auto pageTotal = static_cast<int32_t>(page->GetTotalLowerKeyEntryCount());
    const auto rightTotal = static_cast<int32_t>(right->GetTotalLowerKeyEntryCount());

    if (wasRoot) {
      TPageRef root(this, GetNextFreePage(slot));
      root->SetPageType(ptRoot);
      root->InsertKeyEntry(0, page->GetKeyEntryPtr(1), page->PageNumber(), pageTotal);
      root->InsertKeyEntry(1, right->GetKeyEntryPtr(1), right->PageNumber(), rightTotal);
      root->SetChanged(true);
      SetRootPageNumber(slot, root->PageNumber());
      return;
    }
    const TPathStep& step = path[static_cast<size_t>(level - 2)];
    TPageRef parent = FetchPage(slot, step.Page);
    parent->SetLowerKeyEntryCount(step.Entry, pageTotal);
    parent->InsertKeyEntry(step.Entry, right->GetKeyEntryPtr(1), right->PageNumber(), rightTotal);
    parent->SetChanged(true);
    if (!parent->PageDataOverflowed()) return;
  }
}

void TIndexFile::UpdateKey(int slot, const uint8_t* oldKey, const uint8_t* newKey,
                           int32_t recordNumber) {
  DeleteKey(slot, oldKey);
  InsertKey(slot, newKey, recordNumber);
}

}  // namespace tessel
