// Building a whole tree at once from keys in ascending order.
//
// Inserting keys one by one descends the tree for every key and splits
// pages half full; a tree built from sorted keys needs neither. The leaves
// are laid down from left to right, each taking the next entries; every
// finished level gives the level above one entry per page (its first key,
// its page number and the keys below it), until a level fits on one page,
// which becomes the root. A page is released as soon as its right
// neighbour exists, so the cache writes the finished pages in runs of
// consecutive numbers while the build goes on.
//
// Fill: a level of fixed-size entries (interior pages, uncompressed
// leaves) shares its entries evenly over the fewest pages that hold them,
// so no page falls below half its maximum; compressed leaves take entries
// until the next one would not pack, and the last leaf holds at least one.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/index/index_file.h"

namespace tessel {

namespace {

// The entries of one level: a key pointer, a record or child page number
// and the keys below the entry (1 on leaves).
struct TLevelEntries {
  std::vector<const uint8_t*> Keys;
  std::vector<int32_t> Numbers;
  std::vector<int32_t> Counts;
};

}  // namespace

void TIndexFile::BuildTree(int slot, size_t count, const uint8_t* const* keys,
                           const int32_t* records) {
  if (GetRootPageNumber(slot) != 0) RaiseCorrupt();
  if (count == 0) return;
  const TPageSettings settings = GetPageSettings(slot);
  const size_t keySize = settings.KeySize;

  TLevelEntries current;
  current.Keys.assign(keys, keys + count);
  current.Numbers.assign(records, records + count);
  // The first keys of the pages of the level being built, kept for the
  // level above (the pages themselves may be written out meanwhile).
  std::vector<uint8_t> firstKeys;
  // The first keys of the level below, which `current` points into.
  std::vector<uint8_t> levelKeys;
  bool leafLevel = true;
  for (;;) {
    const size_t n = current.Keys.size();
    TLevelEntries above;
    firstKeys.clear();
    std::vector<int32_t> pageNumbers;
    std::vector<int32_t> pageTotals;
    TPageRef page;
    auto startPage = [&] {
      TPageRef next(this, GetNextFreePage(slot));
      next->SetPageType(leafLevel ? ptLeaf : ptInterior);
      if (page) {
        next->SetLeftPageNumber(page->PageNumber());
        page->SetRightPageNumber(next->PageNumber());
        pageTotals.push_back(static_cast<int32_t>(page->GetTotalLowerKeyEntryCount()));
        page->SetChanged(true);
      }
      page = std::move(next);
      pageNumbers.push_back(page->PageNumber());
    };
    auto put = [&](size_t i) {
      const int entries = page->NumberOfKeyEntries();
      page->InsertKeyEntry(entries, current.Keys[i], current.Numbers[i],
                           leafLevel ? 1 : current.Counts[i]);
      if (entries == 0) {
        firstKeys.insert(firstKeys.end(), current.Keys[i], current.Keys[i] + keySize);
      }
    };

    startPage();
    const bool packed = leafLevel && settings.Compression != icNone;
    if (packed) {
      for (size_t i = 0; i < n; ++i) {
        put(i);
        if (page->PageDataOverflowed()) {
          if (page->NumberOfKeyEntries() == 1) RaiseCorrupt();
          page->DeleteKeyEntry(page->NumberOfKeyEntries());
          startPage();
          put(i);
        }
      }
    } else {
      const size_t most = static_cast<size_t>(std::max(1, page->GetMaximumKeyEntries()));
      const size_t pages = (n + most - 1) / most;
      const size_t base = n / pages;
      const size_t extra = n % pages;
      size_t i = 0;
      for (size_t p = 0; p < pages; ++p) {
        if (p > 0) startPage();
        const size_t take = base + (p < extra ? 1 : 0);
        for (size_t e = 0; e < take; ++e) put(i++);
      }
    }
    pageTotals.push_back(static_cast<int32_t>(page->GetTotalLowerKeyEntryCount()));
    page->SetChanged(true);

    if (pageNumbers.size() == 1) {
      page->SetPageType(leafLevel ? ptRootLeaf : ptRoot);
      SetRootPageNumber(slot, page->PageNumber());
      MarkHeaderChanged();
      return;
    }
    page.Release();
    // The level above points into levelKeys, which the next round leaves
    // alone while it fills firstKeys.
    levelKeys.swap(firstKeys);
    const size_t pageCount = pageNumbers.size();
    above.Keys.resize(pageCount);
    for (size_t p = 0; p < pageCount; ++p) above.Keys[p] = levelKeys.data() + p * keySize;
    above.Numbers = std::move(pageNumbers);
    above.Counts = std::move(pageTotals);
    current = std::move(above);
    leafLevel = false;
  }
}

TIndexFile::TTreeBuilder::TTreeBuilder(TIndexFile& file, int slot)
    : file_(file), slot_(slot) {
  if (file_.GetRootPageNumber(slot) != 0) file_.RaiseCorrupt();
  const TPageSettings settings = file_.GetPageSettings(slot);
  packedLeaves_ = settings.Compression != icNone;
  keySize_ = settings.KeySize;
}

void TIndexFile::TTreeBuilder::StartPage(size_t level) {
  TPageRef page(&file_, file_.GetNextFreePage(slot_));
  page->SetPageType(level == 0 ? ptLeaf : ptInterior);
  page->SetChanged(true);
  TLevel& l = levels_[level];
  if (l.Page) {
    page->SetLeftPageNumber(l.Page->PageNumber());
    l.Page->SetRightPageNumber(page->PageNumber());
  }
  l.Page = std::move(page);
  ++l.Pages;
}

void TIndexFile::TTreeBuilder::NextPage(size_t level) {
  const TPage& done = *levels_[level].Page;
  std::array<uint8_t, MAX_KEY_SIZE> first{};
  std::memcpy(first.data(), done.GetKeyEntryPtr(1), keySize_);
  const int32_t number = done.PageNumber();
  const auto total = static_cast<int32_t>(done.GetTotalLowerKeyEntryCount());
  StartPage(level);  // links the pages and releases the finished one
  Put(level + 1, first.data(), number, total);
}

void TIndexFile::TTreeBuilder::Put(size_t level, const uint8_t* key, int32_t number,
                                   int32_t count) {
  if (level == levels_.size()) levels_.emplace_back();
  if (!levels_[level].Page) StartPage(level);
  TPage* page = levels_[level].Page.Get();
  const int n = page->NumberOfKeyEntries();
  if (level == 0 && packedLeaves_) {
    page->InsertKeyEntry(n, key, number, 1);
    if (!page->PageDataOverflowed()) return;
    if (n == 0) file_.RaiseCorrupt();
    page->DeleteKeyEntry(n + 1);
    NextPage(level);
    levels_[level].Page->InsertKeyEntry(0, key, number, 1);
    return;
  }
  if (n >= std::max(1, page->GetMaximumKeyEntries())) {
    NextPage(level);
    page = levels_[level].Page.Get();
  }
  page->InsertKeyEntry(page->NumberOfKeyEntries(), key, number, count);
}

void TIndexFile::TTreeBuilder::Finish() {
  for (size_t level = 0; level < levels_.size(); ++level) {
    TPageRef page = std::move(levels_[level].Page);
    const bool leaf = level == 0;
    if (level + 1 == levels_.size()) {
      // Only a level of one page has no level above it.
      page->SetPageType(leaf ? ptRootLeaf : ptRoot);
      page->SetChanged(true);
      file_.SetRootPageNumber(slot_, page->PageNumber());
      break;
    }
    if (!(leaf && packedLeaves_) &&
        page->NumberOfKeyEntries() < page->GetMaximumKeyEntries() / 2) {
      TPageRef left = file_.FetchPage(slot_, page->LeftPageNumber());
      page->BalanceWithLeftPage(*left);
      left->SetChanged(true);
      // The left page's entry is the last one of the open page above.
      TPage* above = levels_[level + 1].Page.Get();
      above->SetLowerKeyEntryCount(above->NumberOfKeyEntries(),
                                   static_cast<int32_t>(left->GetTotalLowerKeyEntryCount()));
      above->SetChanged(true);
    }
    page->SetChanged(true);
    std::array<uint8_t, MAX_KEY_SIZE> first{};
    std::memcpy(first.data(), page->GetKeyEntryPtr(1), keySize_);
    const int32_t number = page->PageNumber();
    const auto total = static_cast<int32_t>(page->GetTotalLowerKeyEntryCount());
    page.Release();
    Put(level + 1, first.data(), number, total);
  }
  levels_.clear();
  file_.MarkHeaderChanged();
}

}  // namespace tessel
