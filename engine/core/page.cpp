/*
 * Holds one index page in memory as entries of equal width, numbered from 1, and converts it to
 * and from the page image. Each entry keeps its full key, a number, a lower key count and the
 * bytes d and t: how many leading bytes it shares with the key before it, and how many zeros end
 * its body. Initialize sets the key size and capacity, so it comes before Read or any edit. Edits
 * on a compressed leaf keep d, t and packedSize_ current, because Write and the overflow test use
 * them as they stand.
 */
#include "engine/core/page.h"

#include <algorithm>
#include <cstring>

#include "engine/common/codec.h"

namespace tessel {

namespace {

// The most bytes d or t may count.
constexpr int MAX_COMPRESSED_RUN = 254;
// With both compressions no trailing zeros are left out when fewer than
// this many key bytes follow the shared prefix.
constexpr int MIN_TRAILING_TAIL = 5;

bool HasDuplicateByte(uint8_t compression) {
  return compression == icDuplicateByte || compression == icFull;
}
bool HasTrailingByte(uint8_t compression) {
  return compression == icTrailingByte || compression == icFull;
}

// The number's offset depends on the key size and may be unaligned, so memcpy is used. Numbers in
// memory keep the host's byte order; the page image goes through LoadLe32 and StoreLe32.
int32_t LoadNumber(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreNumber(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// --- Whole page -------------------------------------------------------------

void TPage::Initialize(int32_t number, const TPageSettings& settings) {
  pageNumber_ = number;
  settings_ = settings;
  // Capacity follows from the smallest size an entry can pack to, since a compressed leaf can hold
  // far more entries than k + 4 bytes each would allow. With k = 20 and icDuplicateByte, shared is
  // 20, so an entry can shrink to 5 bytes and the division uses 5 instead of 24.
  const int k = settings_.KeySize;
  int smallest = k + 4;
  if (settings_.Compression != icNone) {
    const int shared = std::min(k, MAX_COMPRESSED_RUN);
    const int compressed = settings_.Compression == icFull
                               ? std::max(6, k - 2 * MAX_COMPRESSED_RUN + 6)
                               : std::max(5, k - shared + 5);
    smallest = std::min(smallest, compressed);
  }
  capacity_ = static_cast<int>(PAGE_DATA_SIZE) / std::max(1, smallest) + 2;
  // A ptData page keeps its raw bytes in this same buffer, so it must hold at least PAGE_DATA_SIZE
  // whatever the stride.
  const size_t bytes = std::max(static_cast<size_t>(capacity_) * Stride(), PAGE_DATA_SIZE);
  if (entries_.size() < bytes) entries_.resize(bytes);
  std::memset(entries_.data(), 0, PAGE_DATA_SIZE);
  type_ = ptLeaf;
  count_ = 0;
  left_ = right_ = 0;
  packedSize_ = 0;
  changed_ = free_ = detached_ = false;
  useCount_ = 0;
  MoreRecent = LessRecent = nullptr;
}

// Unlike Initialize, this leaves the page number, settings, change flag, use count and list links
// alone.
void TPage::Clear() {
  std::memset(entries_.data(), 0, PAGE_DATA_SIZE);
  type_ = ptLeaf;
  count_ = 0;
  left_ = right_ = 0;
  packedSize_ = 0;
  free_ = false;
}

bool TPage::HasKeyCounts() const {
  return !settings_.NoKeyCounts && settings_.Slot != SYS_TEXT_INDEX_SLOT;
}

// In a non-unique index the last RECORD_ID_SUFFIX_SIZE bytes of the key stay outside the body, so
// trailing zeros are not cut from them. A key no longer than that suffix counts wholly as body.
int TPage::BodyLength() const {
  const int k = settings_.KeySize;
  return (settings_.Unique || k <= RECORD_ID_SUFFIX_SIZE) ? k : k - RECORD_ID_SUFFIX_SIZE;
}

// Adds up the key bytes left over, the 4-byte number and one byte each for d and t where the
// compression stores them. With icFull, k = 20, d = 6 and t = 3 give 11 + 4 + 2 = 17.
int TPage::EntrySize(int d, int t) const {
  const int k = settings_.KeySize;
  switch (settings_.Compression) {
    case icDuplicateByte:
      return k - d + 5;
    case icTrailingByte:
      return k - t + 5;
    case icFull:
      return k - d - t + 6;
    default:
      return k + 4;
  }
}

// Expands every key to full length, so searches need not know about compression. count_ stays 0
// until the last entry is decoded; a failed read therefore leaves no entries in the page, not some
// of them.
bool TPage::Read(const uint8_t* image) {
  const uint8_t type = image[0];
  const int count = LoadLe16(image + 1);
  const int32_t left = static_cast<int32_t>(LoadLe32(image + 3));
  const int32_t right = static_cast<int32_t>(LoadLe32(image + 7));
  count_ = 0;
  packedSize_ = 0;
  free_ = false;
  if (type > ptData) return false;
  type_ = type;
  left_ = left;
  right_ = right;
  const uint8_t* p = image + PAGE_HEADER_SIZE;
  const uint8_t* const end = image + INDEX_PAGE_SIZE;
  if (type == ptData) {
    std::memcpy(entries_.data(), p, PAGE_DATA_SIZE);
    return true;
  }
  // No entries means a free page, whose links have still been taken over. Write produces this form
  // for a free or empty page.
  if (count == 0) {
    free_ = true;
    return true;
  }
  // Must come before the loop, which would otherwise write past the entry buffer.
  if (count >= capacity_) return false;

  const int k = settings_.KeySize;
  const int body = BodyLength();
  const bool leaf = IsLeaf();
  const bool compressed = leaf && settings_.Compression != icNone;
  const bool counts = HasKeyCounts();
  for (int i = 1; i <= count; ++i) {
    uint8_t* e = EntryPtr(i);
    if (!compressed) {
      const int size = k + 4 + ((!leaf && counts) ? 4 : 0);
      if (end - p < size) return false;
      std::memcpy(e, p, static_cast<size_t>(k));
      StoreNumber(e + k, static_cast<int32_t>(LoadLe32(p + k)));
      // A leaf entry stands for one key. An interior entry without stored counts gets 0, the value
      // GetLowerKeyEntryCount reports for it.
      StoreNumber(e + k + 4,
                  leaf ? 1 : (counts ? static_cast<int32_t>(LoadLe32(p + k + 4)) : 0));
      e[k + 8] = e[k + 9] = 0;
      p += size;
      continue;
    }
    int d = 0;
    int t = 0;
    if (HasDuplicateByte(settings_.Compression)) {
      if (p >= end) return false;
      d = *p++;
    }
    if (HasTrailingByte(settings_.Compression)) {
      if (p >= end) return false;
      t = *p++;
    }
    // Both bytes come from the image and serve as copy lengths below, so they are bounded first.
    // The first entry has no key before it to copy from, hence d must be 0 there.
    if (d > std::min(k, MAX_COMPRESSED_RUN) || t > MAX_COMPRESSED_RUN) return false;
    if (i == 1 && d != 0) return false;
    if (d > 0) std::memcpy(e, EntryPtr(i - 1), static_cast<size_t>(d));
    // If d ends inside the body, the image holds the rest of the body without its t zeros, then
    // the whole suffix. For a unique key with k = 10, d = 2 and t = 7, one byte is read to offset
    // 2 and offsets 3 to 9 are zeroed. Otherwise the shared part covers the body and only k - d
    // suffix bytes follow.
    if (d < body) {
      if (t > body - d) return false;
      const int head = body - d - t;
      const int suffix = k - body;
      if (end - p < head + suffix + 4) return false;
      std::memcpy(e + d, p, static_cast<size_t>(head));
      p += head;
      std::memset(e + body - t, 0, static_cast<size_t>(t));
      std::memcpy(e + body, p, static_cast<size_t>(suffix));
      p += suffix;
    } else {
      if (t != 0) return false;
      if (end - p < k - d + 4) return false;
      std::memcpy(e + d, p, static_cast<size_t>(k - d));
      p += k - d;
    }
    StoreNumber(e + k, static_cast<int32_t>(LoadLe32(p)));
    p += 4;
    StoreNumber(e + k + 4, 1);
  }
  count_ = count;
  // d and t are worked out again from the full keys and may differ from those in the image, so the
  // total is checked against the size Write would produce.
  if (compressed && CalculateCompressedSize() > static_cast<int>(PAGE_DATA_SIZE)) {
    count_ = 0;
    packedSize_ = 0;
    return false;
  }
  return true;
}

// Returns false when the entries do not fit. The image has been cleared and partly filled by then,
// so it must not be used.
bool TPage::Write(uint8_t* image) const {
  std::memset(image, 0, INDEX_PAGE_SIZE);
  image[0] = type_;
  StoreLe32(image + 3, static_cast<uint32_t>(left_));
  StoreLe32(image + 7, static_cast<uint32_t>(right_));
  uint8_t* p = image + PAGE_HEADER_SIZE;
  if (type_ == ptData) {
    std::memcpy(p, entries_.data(), PAGE_DATA_SIZE);
    return true;
  }
  // The count field stays 0 from the memset, which is how Read recognizes a free page; the type
  // and links are already stored.
  if (free_ || count_ == 0) return true;
  if (PageDataOverflowed()) return false;
  StoreLe16(image + 1, static_cast<uint16_t>(count_));
  const int k = settings_.KeySize;
  const int body = BodyLength();
  const bool leaf = IsLeaf();
  const bool compressed = IsCompressedLeaf();
  const bool counts = HasKeyCounts();
  if (compressed) StoreLe16(image + 11, static_cast<uint16_t>(packedSize_));
  uint8_t* const end = image + INDEX_PAGE_SIZE;
  for (int i = 1; i <= count_; ++i) {
    const uint8_t* e = EntryPtr(i);
    if (!compressed) {
      const int size = k + 4 + ((!leaf && counts) ? 4 : 0);
      if (end - p < size) return false;
      std::memcpy(p, e, static_cast<size_t>(k));
      StoreLe32(p + k, static_cast<uint32_t>(LoadNumber(e + k)));
      if (!leaf && counts) StoreLe32(p + k + 4, static_cast<uint32_t>(LoadNumber(e + k + 4)));
      p += size;
      continue;
    }
    const int d = e[k + 8];
    const int t = e[k + 9];
    if (end - p < EntrySize(d, t)) return false;
    if (HasDuplicateByte(settings_.Compression)) *p++ = static_cast<uint8_t>(d);
    if (HasTrailingByte(settings_.Compression)) *p++ = static_cast<uint8_t>(t);
    if (d < body) {
      const int head = body - d - t;
      std::memcpy(p, e + d, static_cast<size_t>(head));
      p += head;
      std::memcpy(p, e + body, static_cast<size_t>(k - body));
      p += k - body;
    } else {
      std::memcpy(p, e + d, static_cast<size_t>(k - d));
      p += k - d;
    }
    StoreLe32(p, static_cast<uint32_t>(LoadNumber(e + k)));
    p += 4;
  }
  return true;
}

// Takes over contents and settings but not the page number, use count or list links. The page
// counts as changed even if the other one was not.
void TPage::Copy(const TPage& other) {
  settings_ = other.settings_;
  capacity_ = other.capacity_;
  if (entries_.size() < other.entries_.size()) entries_.resize(other.entries_.size());
  std::memcpy(entries_.data(), other.entries_.data(),
              std::max(static_cast<size_t>(other.count_) * Stride(), PAGE_DATA_SIZE));
  type_ = other.type_;
  count_ = other.count_;
  left_ = other.left_;
  right_ = other.right_;
  packedSize_ = other.packedSize_;
  free_ = other.free_;
  changed_ = true;
}

// Packed sizes apply only to compressed leaves. Entering that state computes d and t for all
// entries; leaving it sets packedSize_ to 0.
void TPage::SetPageType(uint8_t type) {
  const bool was = IsCompressedLeaf();
  type_ = type;
  if (was != IsCompressedLeaf()) CalculateCompressedSize();
}

// Can only cut entries off the end; a negative, equal or larger count is ignored.
void TPage::SetNumberOfKeyEntries(int count) {
  if (count >= 0 && count < count_) {
    count_ = count;
    CalculateCompressedSize();
  }
}

// Freeing drops the entries and the left link but keeps right_. Passing false only lowers the flag
// and brings nothing back.
void TPage::SetFree(bool free) {
  free_ = free;
  if (free) {
    count_ = 0;
    packedSize_ = 0;
    left_ = 0;
  }
}

int TPage::GetMaximumKeyEntries() const {
  const int k = settings_.KeySize;
  const int size = IsInterior() ? k + (HasKeyCounts() ? 8 : 4) : k + 4;
  return static_cast<int>(PAGE_DATA_SIZE) / size;
}

// A page in memory may hold more than its image can, until it is split. Compressed leaves are
// judged by packed bytes, other pages by entry count.
bool TPage::PageDataOverflowed() const {
  if (IsCompressedLeaf()) return packedSize_ > static_cast<int>(PAGE_DATA_SIZE);
  return count_ > GetMaximumKeyEntries();
}

// For a unique icFull key with k = 10, bytes A B C and seven zeros after a key starting A B D give
// d = 2. The tail of 8 bytes is long enough to cut zeros, so t = 7 and the size is 10 - 2 - 7 + 6
// = 7. The limit body - d keeps the two runs from overlapping.
int TPage::RecalculateEntry(int entry, const uint8_t* previousKey) {
  const int k = settings_.KeySize;
  const int body = BodyLength();
  uint8_t* key = EntryPtr(entry);
  int d = 0;
  if (previousKey != nullptr && HasDuplicateByte(settings_.Compression)) {
    const int limit = std::min(k, MAX_COMPRESSED_RUN);
    while (d < limit && key[d] == previousKey[d]) ++d;
  }
  int t = 0;
  if (HasTrailingByte(settings_.Compression)) {
    int limit = std::min(MAX_COMPRESSED_RUN, body);
    if (settings_.Compression == icFull) {
      limit = (k - d < MIN_TRAILING_TAIL || d >= body) ? 0 : std::min(limit, body - d);
    }
    while (t < limit && key[body - 1 - t] == 0) ++t;
  }
  key[k + 8] = static_cast<uint8_t>(d);
  key[k + 9] = static_cast<uint8_t>(t);
  return EntrySize(d, t);
}

int TPage::CalculateCompressedSize() {
  packedSize_ = 0;
  if (!IsCompressedLeaf()) return 0;
  for (int i = 1; i <= count_; ++i) {
    packedSize_ += RecalculateEntry(i, i > 1 ? EntryPtr(i - 1) : nullptr);
  }
  return packedSize_;
}

// The old size comes from the stored d and t, so these must be the values already counted in
// packedSize_. An entry out of range is ignored, which lets callers refresh the one after the
// last.
void TPage::RefreshEntry(int entry) {
  if (!IsCompressedLeaf() || entry < 1 || entry > count_) return;
  const int k = settings_.KeySize;
  const uint8_t* e = EntryPtr(entry);
  const int old = EntrySize(e[k + 8], e[k + 9]);
  packedSize_ += RecalculateEntry(entry, entry > 1 ? EntryPtr(entry - 1) : nullptr) - old;
}

int TPage::RangePackedSize(int from, int to) const {
  // Computed on a scratch copy of the d and t bytes: the page's own stay.
  const int k = settings_.KeySize;
  const int body = BodyLength();
  int total = 0;
  for (int i = from; i <= to; ++i) {
    const uint8_t* key = EntryPtr(i);
    int d = 0;
    // The first entry of the range gets d = 0 because it would open its own page after a split,
    // even if it shares bytes with its present neighbour.
    if (i > from && HasDuplicateByte(settings_.Compression)) {
      const uint8_t* previous = EntryPtr(i - 1);
      const int limit = std::min(k, MAX_COMPRESSED_RUN);
      while (d < limit && key[d] == previous[d]) ++d;
    }
    int t = 0;
    if (HasTrailingByte(settings_.Compression)) {
      int limit = std::min(MAX_COMPRESSED_RUN, body);
      if (settings_.Compression == icFull) {
        limit = (k - d < MIN_TRAILING_TAIL || d >= body) ? 0 : std::min(limit, body - d);
      }
      while (t < limit && key[body - 1 - t] == 0) ++t;
    }
    total += EntrySize(d, t);
  }
  return total;
}

// --- Entries ------------------------------------------------------------------

int32_t TPage::GetRecordNumber(int entry) const {
  return LoadNumber(EntryPtr(entry) + settings_.KeySize);
}

void TPage::SetRecordNumber(int entry, int32_t number) {
  StoreNumber(EntryPtr(entry) + settings_.KeySize, number);
}

int32_t TPage::GetLowerKeyEntryCount(int entry) const {
  if (IsLeaf()) return 1;
  if (!HasKeyCounts()) return 0;
  return LoadNumber(EntryPtr(entry) + settings_.KeySize + 4);
}

void TPage::SetLowerKeyEntryCount(int entry, int32_t count) {
  if (IsLeaf() || !HasKeyCounts()) return;
  StoreNumber(EntryPtr(entry) + settings_.KeySize + 4, count);
}

int64_t TPage::GetTotalLowerKeyEntryCount() const { return GetPageKeyCount(count_); }

// Counts the keys under the first entries of the page. An interior page without key counts yields
// 0.
int64_t TPage::GetPageKeyCount(int before) const {
  if (IsLeaf()) return before;
  int64_t total = 0;
  for (int i = 1; i <= before; ++i) total += GetLowerKeyEntryCount(i);
  return total;
}

// Passing 0 for after inserts at the front. Room is not checked here, and key must not point at an
// entry that the move shifts.
void TPage::InsertKeyEntry(int after, const uint8_t* key, int32_t number, int32_t lowerCount) {
  const int position = after + 1;
  const size_t stride = Stride();
  std::memmove(EntryPtr(position + 1), EntryPtr(position),
               static_cast<size_t>(count_ - after) * stride);
  ++count_;
  uint8_t* e = EntryPtr(position);
  const int k = settings_.KeySize;
  std::memcpy(e, key, static_cast<size_t>(k));
  StoreNumber(e + k, number);
  StoreNumber(e + k + 4, IsLeaf() ? 1 : lowerCount);
  e[k + 8] = e[k + 9] = 0;
  if (IsCompressedLeaf()) {
    // The new entry adds its whole size. The one behind it now follows a different key, so its d
    // may change and only the difference is added.
    packedSize_ += RecalculateEntry(position, position > 1 ? EntryPtr(position - 1) : nullptr);
    RefreshEntry(position + 1);
  }
}

void TPage::UpdateKeyEntry(int entry, const uint8_t* key) {
  std::memcpy(EntryPtr(entry), key, settings_.KeySize);
  RefreshEntry(entry);
  RefreshEntry(entry + 1);
}

void TPage::DeleteKeyEntry(int entry) {
  const int k = settings_.KeySize;
  // The size must be taken off before the move overwrites the entry's d and t bytes.
  if (IsCompressedLeaf()) {
    const uint8_t* e = EntryPtr(entry);
    packedSize_ -= EntrySize(e[k + 8], e[k + 9]);
  }
  std::memmove(EntryPtr(entry), EntryPtr(entry + 1), static_cast<size_t>(count_ - entry) * Stride());
  --count_;
  RefreshEntry(entry);
}

// --- In-page searches -----------------------------------------------------------

int TPage::UpperBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const {
  // Finds the last entry not above the key, or 0 if there is none; entries must be in the order
  // CompareKeys gives. For keys 10, 20, 20, 30 and a search for 20, the result is 3, while
  // LowerBoundScan gives 2.
  int low = 1;
  int high = count_;
  while (low <= high) {
    const int middle = (low + high) / 2;
    if (CompareKeys(info, EntryPtr(middle), key, length) <= 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return high;
}

// The result fits the after argument of InsertKeyEntry, placing a key behind those equal to it.
int TPage::InsertScan(const TKeyCompareInfo& info, const uint8_t* key) const {
  return UpperBoundScan(info, key, settings_.KeySize);
}

// A key below the first entry still yields position 1, so the result alone does not show that the
// key exists.
int TPage::DeleteScan(const TKeyCompareInfo& info, const uint8_t* key) const {
  return std::max(1, InsertScan(info, key));
}

int TPage::SearchScan(const TKeyCompareInfo& info, const uint8_t* key, bool& match) const {
  const int position = DeleteScan(info, key);
  match = IsLeaf() && CompareKeys(info, EntryPtr(position), key, settings_.KeySize) == 0;
  return position;
}

// Finds the first entry not below the key, or count_ + 1 when every entry is below it.
int TPage::LowerBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const {
  int low = 1;
  int high = count_;
  while (low <= high) {
    const int middle = (low + high) / 2;
    if (CompareKeys(info, EntryPtr(middle), key, length) < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Measures a run of record numbers that rise by one going forward or fall by one going backward.
// Numbers 7, 8, 9, 12 read forward from entry 1 give 3. The result is at least 1, even for an
// entry out of range.
int TPage::CountSequentialRecords(int entry, bool forward, int max) const {
  if (entry < 1 || entry > count_) return 1;
  int n = 1;
  int32_t previous = GetRecordNumber(entry);
  const int step = forward ? 1 : -1;
  for (int i = entry + step; n < max && i >= 1 && i <= count_; i += step) {
    const int32_t number = GetRecordNumber(i);
    if (number != previous + step) break;
    previous = number;
    ++n;
  }
  return n;
}

// --- Restructuring ----------------------------------------------------------------

void TPage::TakeEntries(TPage& source, int from, int n, int after) {
  // Opens a gap behind entry after, copies n entries into it and closes the hole in the source.
  // Both pages must share one stride, and the target needs room for n more.
  if (n <= 0) return;
  const size_t stride = Stride();
  std::memmove(EntryPtr(after + n + 1), EntryPtr(after + 1),
               static_cast<size_t>(count_ - after) * stride);
  std::memcpy(EntryPtr(after + 1), source.EntryPtr(from), static_cast<size_t>(n) * stride);
  count_ += n;
  std::memmove(source.EntryPtr(from), source.EntryPtr(from + n),
               static_cast<size_t>(source.count_ - from - n + 1) * stride);
  source.count_ -= n;
  // Entries at the seams have new predecessors, so the copied d and t bytes no longer hold and
  // both pages are computed afresh.
  CalculateCompressedSize();
  source.CalculateCompressedSize();
}

bool TPage::SplitIntoPage(TPage& right) {
  const int n = count_;
  int keep = (n + 1) / 2;
  if (IsCompressedLeaf()) {
    const int limit = static_cast<int>(PAGE_DATA_SIZE);
    // The split starts at the middle and moves one entry at a time towards the side that fits. The
    // limit on tries ends the loop if the two sides take turns at being too large. On false
    // neither page has changed.
    for (int tries = 0;; ++tries) {
      if (keep < 1 || keep >= n || tries > n) return false;
      const bool leftFits = RangePackedSize(1, keep) <= limit;
      const bool rightFits = RangePackedSize(keep + 1, n) <= limit;
      if (leftFits && rightFits) break;
      if (!leftFits && !rightFits) return false;
      keep += leftFits ? 1 : -1;
    }
  }
  right.TakeEntries(*this, keep + 1, n - keep, 0);
  return true;
}

void TPage::MergeWithLeftPage(TPage& left) { left.TakeEntries(*this, 1, count_, left.count_); }

void TPage::MergeWithRightPage(TPage& right) { right.TakeEntries(*this, 1, count_, 0); }

// Moves entries only across the boundary, from the end of left or the start of right, so key order
// holds. The balance methods give left the odd entry: a total of 7 becomes 4 and 3. Packed bytes
// are not considered.
void TPage::Redistribute(TPage& left, TPage& right, int leftCount) {
  if (left.count_ > leftCount) {
    right.TakeEntries(left, leftCount + 1, left.count_ - leftCount, 0);
  } else if (left.count_ < leftCount) {
    left.TakeEntries(right, 1, leftCount - left.count_, left.count_);
  }
}

void TPage::BalanceWithLeftPage(TPage& left) {
  const int total = left.count_ + count_;
  Redistribute(left, *this, total - total / 2);
}

void TPage::BalanceWithRightPage(TPage& right) {
  const int total = count_ + right.count_;
  Redistribute(*this, right, total - total / 2);
}

// --- Pool -----------------------------------------------------------------------

std::unique_ptr<TPage> TPageStack::Pop(int32_t number, const TPageSettings& settings) {
  std::unique_ptr<TPage> page;
  if (pages_.empty()) {
    page = std::make_unique<TPage>();
  } else {
    // A pooled page still has its old contents and links; Initialize resets them and reuses the
    // buffer if it is large enough.
    page = std::move(pages_.back());
    pages_.pop_back();
  }
  page->Initialize(number, settings);
  return page;
}

// Takes ownership in any case: a page that finds the pool full is destroyed on return.
void TPageStack::Push(std::unique_ptr<TPage> page) {
  if (page == nullptr || pages_.size() >= PAGE_STACK_CAPACITY) return;
  pages_.push_back(std::move(page));
}

}  // namespace tessel
