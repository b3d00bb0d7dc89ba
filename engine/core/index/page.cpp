#include "engine/core/index/page.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The bytes a and b share from their start, at most `limit`; eight at a
// time, since the entries of one word share all but their last few bytes.
int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8) {
      uint64_t x = 0;
      uint64_t y = 0;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + std::countr_zero(x ^ y) / 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The zero bytes that end key[0, end), at most `limit`.
int TrailingZeroCount(const uint8_t* key, int end, int limit) {
  int n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8) {
      uint64_t x = 0;
      std::memcpy(&x, key + end - n - 8, 8);
      if (x != 0) return n + std::countl_zero(x) / 8;
    }
  }
  while (n < limit && key[end - 1 - n] == 0) ++n;
  return n;
}

// Numbers in memory are little-endian as on disk, so that fixed-size
// entries move between the two forms as whole blocks.
int32_t LoadNumber(const uint8_t* p) { return static_cast<int32_t>(LoadLe32(p)); }
void StoreNumber(uint8_t* p, int32_t v) { StoreLe32(p, static_cast<uint32_t>(v)); }

// memcpy for the short runs of key bytes that packing and unpacking move
// once per entry: a library call each would cost more than the copy. Runs
// up to 32 bytes are two overlapping fixed-size moves.
template <size_t N>
void CopyPair(uint8_t* to, const uint8_t* from, size_t n) {
  // Needs N <= n <= 2 * N, or the two blocks miss bytes or start before the source. With N 8 and n
  // 11 the head is bytes 0 to 7 and the tail bytes 3 to 10. Bytes 3 to 7 are written twice with
  // the same values.
  uint8_t head[N];
  uint8_t tail[N];
  std::memcpy(head, from, N);
  std::memcpy(tail, from + n - N, N);
  std::memcpy(to, head, N);
  std::memcpy(to + n - N, tail, N);
}

inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    CopyPair<16>(to, from, n);
  } else if (n >= 8) {
    CopyPair<8>(to, from, n);
  } else if (n >= 4) {
    CopyPair<4>(to, from, n);
  } else {
    // Takes 0 to 3 bytes. Zero is a normal length here, for instance when a key equals the one
    // before it and no key bytes are left to move.
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Entries a page buffer holds (one beyond what may fit), by the smallest
// form an entry may take.
int EntryCapacity(const TPageSettings& settings) {
  const int k = settings.KeySize;
  int smallest = k + 4;
  if (settings.Compression != icNone) {
    const int shared = std::min(k, MAX_COMPRESSED_RUN);
    // The smallest packed entry has both runs at their limit. A key of 600 bytes under icFull can
    // shrink to 600 - 508 + 6 = 98 bytes; a short key shrinks to the count bytes and the number
    // alone, 6 bytes or, with one compression, 5.
    const int compressed = settings.Compression == icFull
                               ? std::max(6, k - 2 * MAX_COMPRESSED_RUN + 6)
                               : std::max(5, k - shared + 5);
    smallest = std::min(smallest, compressed);
  }
  // If 100 of the smallest entries fit, the capacity is 102. Read refuses a count of 102 or more,
  // so a page of 101 entries just read still has room for one InsertKeyEntry.
  return static_cast<int>(PAGE_DATA_SIZE) / std::max(1, smallest) + 2;
}

// The bytes of a page buffer's entry area: room for one entry beyond what
// fits in each form the pages of an index take - leaves of K + 4 bytes,
// interior pages of K + 8 - and, for compressed leaves, every entry that
// may pack into a page expanded to K + 10 bytes. A page that must hold
// more (entries moved in before a split) grows its buffer.
size_t EntryAreaBytes(const TPageSettings& settings, int capacity) {
  const size_t k = settings.KeySize;
  size_t bytes = PAGE_DATA_SIZE;
  if (settings.Compression != icNone) {
    bytes = std::max(bytes, static_cast<size_t>(capacity) * (k + 10));
  }
  for (const size_t stride : {k + 4, k + 8}) {
    bytes = std::max(bytes, (PAGE_DATA_SIZE / stride + 2) * stride);
  }
  return bytes;
}

}  // namespace

// --- Whole page -------------------------------------------------------------

size_t TPage::MemoryBytesFor(const TPageSettings& settings) {
  return sizeof(TPage) + PAGE_HEADER_SIZE + EntryAreaBytes(settings, EntryCapacity(settings)) +
         PAGE_READ_SLACK;
}

void TPage::Reserve(int entries) {
  const size_t bytes =
      PAGE_HEADER_SIZE + static_cast<size_t>(std::max(entries, 0)) * stride_ + PAGE_READ_SLACK;
  if (bytes > image_.size()) image_.resize(bytes);
}

void TPage::Initialize(int32_t number, const TPageSettings& settings, bool zeroEntries) {
  pageNumber_ = number;
  // A page evicted for another page of the same index (every miss of a
  // full cache) keeps its buffer as it is.
  if (image_.empty() || !(settings == settings_)) {
    settings_ = settings;
    capacity_ = EntryCapacity(settings_);
    const size_t bytes = PAGE_HEADER_SIZE + EntryAreaBytes(settings_, capacity_) + PAGE_READ_SLACK;
    if (image_.size() < bytes || image_.capacity() > 2 * bytes) {
      // A page taken back from another index keeps no more than it needs.
      image_.resize(bytes);
      image_.shrink_to_fit();
    }
  }
  if (zeroEntries) std::memset(Entries(), 0, PAGE_DATA_SIZE);
  type_ = ptLeaf;
  stride_ = StrideFor(type_);
  count_ = 0;
  left_ = right_ = 0;
  packedSize_ = 0;
  changed_ = free_ = detached_ = false;
  useCount_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
}

void TPage::Clear() {
  std::memset(Entries(), 0, PAGE_DATA_SIZE);
  type_ = ptLeaf;
  stride_ = StrideFor(type_);
  count_ = 0;
  left_ = right_ = 0;
  packedSize_ = 0;
  free_ = false;
}

// Decides both the interior stride and whether counts are read or stored. Without counts the
// getters report 0 for interior pages.
bool TPage::HasKeyCounts() const {
  return !settings_.NoKeyCounts && settings_.Slot != SYS_TEXT_INDEX_SLOT;
}

// Offsets within an entry are key at 0, number at k, count at k + 4, d at k + 8 and t at k + 9.
// For a 20-byte key that makes 24 bytes for a plain leaf, 30 for a compressed one, and 28 or 24
// for an interior page with or without counts.
size_t TPage::StrideFor(uint8_t type) const {
  const size_t k = settings_.KeySize;
  switch (type) {
    case ptLeaf:
    case ptRootLeaf:
      return settings_.Compression != icNone ? k + 10 : k + 4;
    case ptRoot:
    case ptInterior:
      return HasKeyCounts() ? k + 8 : k + 4;
    default:
      return k + 10;
  }
}

void TPage::Relayout(size_t stride, bool wasLeaf) {
  const size_t old = stride_;
  const size_t k = settings_.KeySize;
  const std::vector<uint8_t> copy(Entries(), Entries() + count_ * old);
  stride_ = stride;
  Reserve(count_);
  for (int i = 1; i <= count_; ++i) {
    const uint8_t* from = copy.data() + static_cast<size_t>(i - 1) * old;
    uint8_t* to = EntryPtr(i);
    std::memcpy(to, from, k + 4);
    if (stride >= k + 8) {
      const int32_t lower = wasLeaf ? 1 : (old >= k + 8 ? LoadNumber(from + k + 4) : 0);
      StoreNumber(to + k + 4, lower);
    }
    if (stride >= k + 10) to[k + 8] = to[k + 9] = 0;
  }
}

// The part of the key in which trailing zeros may be left out. A key that is not unique ends in
// its record identifier, which is stored outside the zero run, so a 20-byte key has a body of 16.
// A key no longer than the suffix counts as all body.
int TPage::BodyLength() const {
  const int k = settings_.KeySize;
  return (settings_.Unique || k <= RECORD_ID_SUFFIX_SIZE) ? k : k - RECORD_ID_SUFFIX_SIZE;
}

// Bytes the entry takes on disk: the count bytes, the key bytes not left out and the 4-byte
// number. With k 20, d 8 and t 3 under icFull that is 2 + 9 + 4 = 15, which is 20 - 8 - 3 + 6.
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

// Returns false for an image whose type, count or entries do not fit the settings. Settings and
// capacity must already be set by Initialize, since the image does not carry the key size or
// compression.
bool TPage::Read(const uint8_t* image) {
  const bool inPlace = image == image_.data();
  if (inPlace && (image[0] == ptLeaf || image[0] == ptRootLeaf) &&
      settings_.Compression != icNone) {
    // Expanding a compressed leaf would overwrite the packed entries it
    // still reads.
    std::array<uint8_t, INDEX_PAGE_SIZE> packed;
    std::memcpy(packed.data(), image, INDEX_PAGE_SIZE);
    // The second call sees a different buffer, so inPlace is false there and the recursion ends
    // after one step.
    return Read(packed.data());
  }
  const uint8_t type = image[0];
  const int count = LoadLe16(image + 1);
  const int32_t left = static_cast<int32_t>(LoadLe32(image + 3));
  const int32_t right = static_cast<int32_t>(LoadLe32(image + 7));
  // Cleared before any check and set again only after the entries have been accepted, so a failed
  // read leaves a page with no entries.
  count_ = 0;
  packedSize_ = 0;
  free_ = false;
  if (type > ptData) return false;
  type_ = type;
  stride_ = StrideFor(type_);
  left_ = left;
  right_ = right;
  const uint8_t* p = image + PAGE_HEADER_SIZE;
  const uint8_t* const end = image + INDEX_PAGE_SIZE;
  if (type == ptData) {
    if (!inPlace) std::memcpy(Entries(), p, PAGE_DATA_SIZE);
    return true;
  }
  if (count == 0) {
    // Write stores a count of 0 both for free pages and for pages without entries, so either one
    // comes back as free.
    free_ = true;
    return true;
  }
  if (count >= capacity_) return false;

  const int k = settings_.KeySize;
  const int body = BodyLength();
  const bool leaf = IsLeaf();
  const bool compressed = leaf && settings_.Compression != icNone;
  if (!compressed) {
    // Fixed-size entries are kept in memory as on disk: one copy, or none
    // when the image was read into the page itself.
    const size_t bytes = static_cast<size_t>(count) * Stride();
    if (static_cast<int64_t>(bytes) > end - p) return false;
    if (!inPlace) std::memcpy(Entries(), p, bytes);
    count_ = count;
    return true;
  }
  int packed = 0;
  for (int i = 1; i <= count; ++i) {
    uint8_t* e = EntryPtr(i);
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
    if (d > std::min(k, MAX_COMPRESSED_RUN) || t > MAX_COMPRESSED_RUN) return false;
    // The first entry has no predecessor to share bytes with.
    if (i == 1 && d != 0) return false;
    // The previous entry is already expanded to its full key, so its first d bytes can be taken
    // directly even if it was itself stored with a shared prefix.
    if (d > 0) CopyBytes(e, EntryPtr(i - 1), static_cast<size_t>(d));
    if (d < body) {
      if (t > body - d) return false;
      // With k 20, body 16, d 8 and t 3, bytes 0 to 7 come from the previous key, the next 5 from
      // the image, bytes 13 to 15 become zero, and the 4 suffix bytes follow from the image.
      const int head = body - d - t;
      const int suffix = k - body;
      if (end - p < head + suffix + 4) return false;
      CopyBytes(e + d, p, static_cast<size_t>(head));
      p += head;
      std::memset(e + body - t, 0, static_cast<size_t>(t));
      CopyBytes(e + body, p, static_cast<size_t>(suffix));
      p += suffix;
    } else {
      // The shared prefix covers the whole body, so no zero run can remain and only the rest of
      // the suffix is stored.
      if (t != 0) return false;
      if (end - p < k - d + 4) return false;
      CopyBytes(e + d, p, static_cast<size_t>(k - d));
      p += k - d;
    }
    StoreNumber(e + k, static_cast<int32_t>(LoadLe32(p)));
    p += 4;
    StoreNumber(e + k + 4, 1);
    // The counts just parsed are the entry's packed form: kept, not
    // recomputed, so a read costs one pass over the entries.
    e[k + 8] = static_cast<uint8_t>(d);
    e[k + 9] = static_cast<uint8_t>(t);
    packed += EntrySize(d, t);
  }
  count_ = count;
  packedSize_ = packed;
  if (packedSize_ > static_cast<int>(PAGE_DATA_SIZE)) {
    count_ = 0;
    packedSize_ = 0;
    return false;
  }
  return true;
}

// Works from the stored d and t without recomputing them, so they must match the current keys. A
// false result can leave the image partly filled, and it must not be used then.
bool TPage::Write(uint8_t* image) const {
  // Clears the whole image first, so bytes after the last entry are zero and not leftovers of the
  // caller's buffer.
  std::memset(image, 0, INDEX_PAGE_SIZE);
  image[0] = type_;
  StoreLe32(image + 3, static_cast<uint32_t>(left_));
  StoreLe32(image + 7, static_cast<uint32_t>(right_));
  uint8_t* p = image + PAGE_HEADER_SIZE;
  if (type_ == ptData) {
    std::memcpy(p, Entries(), PAGE_DATA_SIZE);
    return true;
  }
  if (free_ || count_ == 0) return true;
  if (PageDataOverflowed()) return false;
  StoreLe16(image + 1, static_cast<uint16_t>(count_));
  const int k = settings_.KeySize;
  const int body = BodyLength();
  const bool compressed = IsCompressedLeaf();
  if (compressed) StoreLe16(image + 11, static_cast<uint16_t>(packedSize_));
  uint8_t* const end = image + INDEX_PAGE_SIZE;
  if (!compressed) {
    const size_t bytes = static_cast<size_t>(count_) * Stride();
    if (static_cast<int64_t>(bytes) > end - p) return false;
    std::memcpy(p, Entries(), bytes);
    return true;
  }
  for (int i = 1; i <= count_; ++i) {
    const uint8_t* e = EntryPtr(i);
    const int d = e[k + 8];
    const int t = e[k + 9];
    if (end - p < EntrySize(d, t)) return false;
    if (HasDuplicateByte(settings_.Compression)) *p++ = static_cast<uint8_t>(d);
    if (HasTrailingByte(settings_.Compression)) *p++ = static_cast<uint8_t>(t);
    if (d < body) {
      const int head = body - d - t;
      CopyBytes(p, e + d, static_cast<size_t>(head));
      p += head;
      CopyBytes(p, e + body, static_cast<size_t>(k - body));
      p += k - body;
    } else {
      CopyBytes(p, e + d, static_cast<size_t>(k - d));
      p += k - d;
    }
    StoreLe32(p, static_cast<uint32_t>(LoadNumber(e + k)));
    p += 4;
  }
  return true;
}

// Avoids a copy when the entries already have their disk form behind the header. Returns null when
// they do not, as in a compressed leaf with entries, or when there are too many to fit.
uint8_t* TPage::ImageInPlace() {
  const bool withEntries = type_ != ptData && !free_ && count_ > 0;
  if (withEntries && (IsCompressedLeaf() || PageDataOverflowed())) return nullptr;
  uint8_t* image = image_.data();
  image[0] = type_;
  StoreLe16(image + 1, static_cast<uint16_t>(withEntries ? count_ : 0));
  StoreLe32(image + 3, static_cast<uint32_t>(left_));
  StoreLe32(image + 7, static_cast<uint32_t>(right_));
  StoreLe16(image + 11, 0);
  const size_t used =
      type_ == ptData ? PAGE_DATA_SIZE : (withEntries ? static_cast<size_t>(count_) * Stride() : 0);
  // Old entries may still lie behind the last live one, for example after a delete, and would
  // otherwise end up in the image.
  std::memset(image + PAGE_HEADER_SIZE + used, 0, PAGE_DATA_SIZE - used);
  return image;
}

// Takes over contents and settings but keeps this page's own number, and marks the page changed
// because its contents are now different.
void TPage::Copy(const TPage& other) {
  settings_ = other.settings_;
  capacity_ = other.capacity_;
  stride_ = other.stride_;
  if (image_.size() < other.image_.size()) image_.resize(other.image_.size());
  std::memcpy(Entries(), other.Entries(),
              std::max(static_cast<size_t>(other.count_) * Stride(), PAGE_DATA_SIZE));
  type_ = other.type_;
  count_ = other.count_;
  left_ = other.left_;
  right_ = other.right_;
  packedSize_ = other.packedSize_;
  free_ = other.free_;
  changed_ = true;
}

void TPage::SetPageType(uint8_t type) {
  // Both states are taken before type_ changes: Relayout needs to know what the old entries were,
  // and the last line compares the old form with the new.
  const bool was = IsCompressedLeaf();
  const bool wasLeaf = IsLeaf();
  const size_t stride = StrideFor(type);
  if (stride != stride_) {
    if (count_ > 0 && type != ptData && type_ != ptData) {
      Relayout(stride, wasLeaf);
    } else {
      stride_ = stride;
    }
  }
  type_ = type;
  // Entering the compressed form fills in d and t; leaving it resets packedSize_ to 0.
  if (was != IsCompressedLeaf()) CalculateCompressedSize();
}

void TPage::SetNumberOfKeyEntries(int count) {
  // Can only cut entries off the end. A negative or larger count is ignored.
  if (count >= 0 && count < count_) {
    count_ = count;
    CalculateCompressedSize();
  }
}

// Freeing drops the entries and the left link but leaves right_ as it is. Passing false only
// clears the flag and brings no entries back.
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
  // Based on unpacked entries, so for a compressed leaf this is not the limit; PageDataOverflowed
  // compares packed bytes there.
  const int size = IsInterior() ? k + (HasKeyCounts() ? 8 : 4) : k + 4;
  return static_cast<int>(PAGE_DATA_SIZE) / size;
}

bool TPage::PageDataOverflowed() const {
  if (IsCompressedLeaf()) return packedSize_ > static_cast<int>(PAGE_DATA_SIZE);
  return count_ > GetMaximumKeyEntries();
}

int TPage::RecalculateEntry(int entry, const uint8_t* previousKey) {
  const int k = settings_.KeySize;
  const int body = BodyLength();
  uint8_t* key = EntryPtr(entry);
  int d = 0;
  if (previousKey != nullptr && HasDuplicateByte(settings_.Compression)) {
    d = CommonPrefixLength(key, previousKey, std::min(k, MAX_COMPRESSED_RUN));
  }
  int t = 0;
  if (HasTrailingByte(settings_.Compression)) {
    int limit = std::min(MAX_COMPRESSED_RUN, body);
    if (settings_.Compression == icFull) {
      limit = (k - d < MIN_TRAILING_TAIL || d >= body) ? 0 : std::min(limit, body - d);
    }
    t = TrailingZeroCount(key, body, limit);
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

void TPage::RefreshEntry(int entry) {
  // Positions outside the page are ignored, so callers can pass the entry after the last one
  // without checking.
  if (!IsCompressedLeaf() || entry < 1 || entry > count_) return;
  const int k = settings_.KeySize;
  const uint8_t* e = EntryPtr(entry);
  // The old size must be worked out first, because RecalculateEntry overwrites the d and t it
  // comes from.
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
    if (i > from && HasDuplicateByte(settings_.Compression)) {
      d = CommonPrefixLength(key, EntryPtr(i - 1), std::min(k, MAX_COMPRESSED_RUN));
    }
    int t = 0;
    if (HasTrailingByte(settings_.Compression)) {
      int limit = std::min(MAX_COMPRESSED_RUN, body);
      if (settings_.Compression == icFull) {
        limit = (k - d < MIN_TRAILING_TAIL || d >= body) ? 0 : std::min(limit, body - d);
      }
      t = TrailingZeroCount(key, body, limit);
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

int64_t TPage::GetPageKeyCount(int before) const {
  if (IsLeaf()) return before;
  if (!HasKeyCounts()) return 0;
  return SumCounts(1, before);
}

int64_t TPage::GetPageKeyCount(int before, int64_t pageTotal) const {
  if (pageTotal < 0 || IsLeaf() || !HasKeyCounts() || before <= count_ / 2) {
    return GetPageKeyCount(before);
  }
  return pageTotal - SumCounts(before + 1, count_);
}

int64_t TPage::SumCounts(int from, int to) const {
  // One pass over the count fields, which sit at the same place in every
  // entry.
  const size_t stride = Stride();
  const uint8_t* count = Entries() + static_cast<size_t>(from - 1) * stride + settings_.KeySize + 4;
  int64_t total = 0;
  for (int i = from; i <= to; ++i, count += stride) total += LoadNumber(count);
  return total;
}

void TPage::InsertKeyEntry(int after, const uint8_t* key, int32_t number, int32_t lowerCount) {
  const int position = after + 1;
  Reserve(count_ + 1);
  const size_t stride = Stride();
  std::memmove(EntryPtr(position + 1), EntryPtr(position),
               static_cast<size_t>(count_ - after) * stride);
  ++count_;
  uint8_t* e = EntryPtr(position);
  const int k = settings_.KeySize;
  std::memcpy(e, key, static_cast<size_t>(k));
  StoreNumber(e + k, number);
  if (stride >= static_cast<size_t>(k) + 8) StoreNumber(e + k + 4, IsLeaf() ? 1 : lowerCount);
  if (IsCompressedLeaf()) {
    e[k + 8] = e[k + 9] = 0;
    packedSize_ += RecalculateEntry(position, position > 1 ? EntryPtr(position - 1) : nullptr);
    RefreshEntry(position + 1);
  }
}

void TPage::UpdateKeyEntry(int entry, const uint8_t* key) {
  std::memcpy(EntryPtr(entry), key, settings_.KeySize);
  RefreshEntry(entry);
  // The next entry's shared prefix was measured against the replaced key.
  RefreshEntry(entry + 1);
}

void TPage::DeleteKeyEntry(int entry) {
  const int k = settings_.KeySize;
  if (IsCompressedLeaf()) {
    const uint8_t* e = EntryPtr(entry);
    // Has to happen before the move, which overwrites the d and t of the deleted entry.
    packedSize_ -= EntrySize(e[k + 8], e[k + 9]);
  }
  std::memmove(EntryPtr(entry), EntryPtr(entry + 1), static_cast<size_t>(count_ - entry) * Stride());
  --count_;
  // The following entry now sits at this position with a new predecessor. If the last entry was
  // deleted, the position is past the end and nothing happens.
  RefreshEntry(entry);
}

// --- In-page searches -----------------------------------------------------------

namespace {

// Whether keys of the index compare as plain unsigned bytes ("Sys
// Deleted", and every index but "Sys Text" under the default collation),
// and whether that order is reversed (a descending index): CompareKeys
// answers the same as a comparison of big-endian words then.
bool ComparesAsBytes(const TKeyCompareInfo& info, bool& reverse) {
  reverse = false;
  if (info.IndexSlot == SYS_TEXT_INDEX_SLOT) return false;
  if (info.IndexSlot == SYS_DELETED_INDEX_SLOT) return true;
  if (info.Language != 0) return false;
  reverse = info.Descending;
  return true;
}

uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// A search key cut into big-endian words, the last one masked to the
// bytes it holds, so that an entry's key compares with one unsigned
// comparison per 8 bytes. The entry side is loaded 8 bytes at a time: a
// page buffer can be read PAGE_READ_SLACK bytes past its entries.
class TWordKey {
 public:
  TWordKey(const uint8_t* key, size_t length)
      : count_((length + 7) / 8), mask_(~uint64_t{0} << (8 * ((8 - length % 8) % 8))) {
    std::array<uint8_t, 8> tail{};
    const size_t full = length / 8;
    for (size_t i = 0; i < full; ++i) words_[i] = LoadBig64(key + 8 * i);
    if (length % 8 != 0) {
      std::memcpy(tail.data(), key + 8 * full, length % 8);
      words_[full] = LoadBig64(tail.data());
    }
  }
  // -1, 0 or 1 as `entry`'s key compares with this key.
  int CompareEntry(const uint8_t* entry) const {
    const size_t last = count_ - 1;
    for (size_t i = 0; i < last; ++i) {
      const uint64_t x = LoadBig64(entry + 8 * i);
      const uint64_t y = words_[i];
      if (x != y) return x < y ? -1 : 1;
    }
    const uint64_t x = LoadBig64(entry + 8 * last) & mask_;
    const uint64_t y = words_[last];
    return (x > y) - (x < y);
  }
  // A key of at most 8 bytes: one word, compared inline.
  bool SingleWord() const { return count_ == 1; }
  uint64_t FirstWord() const { return words_[0]; }
  uint64_t Mask() const { return mask_; }

 private:
  size_t count_;
  uint64_t mask_;
  // Only the first count_ words are set: a search builds one per page.
  std::array<uint64_t, (MAX_KEY_SIZE + 7) / 8> words_;
};

// The number of leading entries of a page (first at `entries`, `stride`
// bytes apart, `count` of them) for which `before` holds, `before` being
// true for a prefix of them: a binary search whose step is a conditional
// move rather than a branch, fetching both entries the next step may look
// at while this one is compared, since the entries of a page lie on
// different cache lines until the last few steps.
template <typename Before>
int PartitionPoint(const uint8_t* entries, size_t stride, int count, Before before) {
  if (count <= 0) return 0;
  size_t base = 0;
  size_t n = static_cast<size_t>(count);
  while (n > 1) {
    const size_t half = n / 2;
    __builtin_prefetch(entries + (base + half / 2) * stride);
    __builtin_prefetch(entries + (base + half + half / 2) * stride);
    base = before(entries + (base + half) * stride) ? base + half : base;
    n -= half;
  }
  return static_cast<int>(base) + (before(entries + base * stride) ? 1 : 0);
}

// BoundScan for keys that compare as bytes: entries lie before the bound
// while they compare below the key (not above it, with OrEqual), in the
// order reversed with Reverse.
template <bool OrEqual, bool Reverse>
int WordBound(const uint8_t* entries, size_t stride, int count, const TWordKey& probe) {
  if (probe.SingleWord()) {
    const uint64_t y = probe.FirstWord();
    const uint64_t mask = probe.Mask();
    return PartitionPoint(entries, stride, count, [&](const uint8_t* e) {
      const uint64_t x = LoadBig64(e) & mask;
      if constexpr (Reverse) return OrEqual ? x >= y : x > y;
      return OrEqual ? x <= y : x < y;
    });
  }
  return PartitionPoint(entries, stride, count, [&](const uint8_t* e) {
    const int c = Reverse ? -probe.CompareEntry(e) : probe.CompareEntry(e);
    return OrEqual ? c <= 0 : c < 0;
  });
}

}  // namespace

int TPage::BoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length,
                     bool orEqual) const {
  const uint8_t* entries = Entries();
  const size_t stride = Stride();
  bool reverse = false;
  if (length == 0 || length > MAX_KEY_SIZE || !ComparesAsBytes(info, reverse)) {
    // Collations and the full-text order: the general comparison.
    const int limit = orEqual ? 1 : 0;
    return PartitionPoint(entries, stride, count_, [&](const uint8_t* e) {
      return CompareKeys(info, e, key, length) < limit;
    });
  }
  const TWordKey probe(key, length);
  if (reverse) {
    return orEqual ? WordBound<true, true>(entries, stride, count_, probe)
                   : WordBound<false, true>(entries, stride, count_, probe);
  }
  return orEqual ? WordBound<true, false>(entries, stride, count_, probe)
                 : WordBound<false, false>(entries, stride, count_, probe);
}

int TPage::UpperBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const {
  return BoundScan(info, key, length, true);
}

int TPage::InsertScan(const TKeyCompareInfo& info, const uint8_t* key) const {
  return UpperBoundScan(info, key, settings_.KeySize);
}

int TPage::DeleteScan(const TKeyCompareInfo& info, const uint8_t* key) const {
  // A key before the first entry still gets position 1, so there is an entry to descend through.
  return std::max(1, InsertScan(info, key));
}

int TPage::SearchScan(const TKeyCompareInfo& info, const uint8_t* key, bool& match) const {
  const int position = DeleteScan(info, key);
  // An equal key in an interior page is not a hit, as only leaves can set match. Among equal leaf
  // keys the position is that of the last.
  match = IsLeaf() && CompareKeys(info, EntryPtr(position), key, settings_.KeySize) == 0;
  return position;
}

int TPage::LowerBoundScan(const TKeyCompareInfo& info, const uint8_t* key, size_t length) const {
  return BoundScan(info, key, length, false) + 1;
}

// Length of the run of neighbouring entries whose numbers go up by 1 forwards or down by 1
// backwards. Numbers 7, 8, 9, 12 from entry 1 forwards give 3. The result is at least 1, even for
// a position outside the page or a max of 0.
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
  if (n <= 0) return;
  // Between compressed leaves the moved entries keep their packed form
  // except the first (its previous entry changes), and so do the entries
  // left behind except the one that now follows the gap: only those and
  // the entry after the insertion point are recomputed, not both pages.
  const bool incremental = IsCompressedLeaf() && source.IsCompressedLeaf() &&
                           source.stride_ == stride_ && source.settings_.KeySize == settings_.KeySize;
  int moved = 0;
  if (incremental) {
    const int k = settings_.KeySize;
    for (int i = from; i < from + n; ++i) {
      const uint8_t* e = source.EntryPtr(i);
      moved += EntrySize(e[k + 8], e[k + 9]);
    }
  }
  Reserve(count_ + n);
  const size_t stride = Stride();
  std::memmove(EntryPtr(after + n + 1), EntryPtr(after + 1),
               static_cast<size_t>(count_ - after) * stride);
  if (source.stride_ == stride) {
    std::memcpy(EntryPtr(after + 1), source.EntryPtr(from), static_cast<size_t>(n) * stride);
  } else {
    // Pages of different forms (never on one level of a sound tree): entry
    // by entry.
    const int k = settings_.KeySize;
    for (int i = 0; i < n; ++i) {
      uint8_t* e = EntryPtr(after + 1 + i);
      std::memcpy(e, source.EntryPtr(from + i), static_cast<size_t>(k) + 4);
      if (stride >= static_cast<size_t>(k) + 8) {
        StoreNumber(e + k + 4, source.GetLowerKeyEntryCount(from + i));
      }
      if (stride >= static_cast<size_t>(k) + 10) e[k + 8] = e[k + 9] = 0;
    }
  }
  count_ += n;
  std::memmove(source.EntryPtr(from), source.EntryPtr(from + n),
               static_cast<size_t>(source.count_ - from - n + 1) * stride);
  source.count_ -= n;
  if (!incremental) {
    CalculateCompressedSize();
    source.CalculateCompressedSize();
    return;
  }
  packedSize_ += moved;
  source.packedSize_ -= moved;
  RefreshEntry(after + 1);
  RefreshEntry(after + n + 1);
  source.RefreshEntry(from);
}

bool TPage::SplitIntoPage(TPage& right) {
  const int n = count_;
  // The left page keeps the odd entry: of 7 entries 4 stay and 3 move.
  int keep = (n + 1) / 2;
  if (IsCompressedLeaf()) {
    const int limit = static_cast<int>(PAGE_DATA_SIZE);
    // Equal counts need not mean equal packed sizes, so the boundary moves one entry at a time
    // towards the side that fits. The limit on tries ends a search that would swing between two
    // positions forever. On failure neither page has been changed.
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

// Appends behind the left page's last entry, which keeps key order; this page ends up empty. Links
// between pages are not touched.
void TPage::MergeWithLeftPage(TPage& left) { left.TakeEntries(*this, 1, count_, left.count_); }

void TPage::MergeWithRightPage(TPage& right) { right.TakeEntries(*this, 1, count_, 0); }

// Moves entries only across the shared boundary, the end of left and the front of right, so order
// holds in both pages.
void TPage::Redistribute(TPage& left, TPage& right, int leftCount) {
  if (left.count_ > leftCount) {
    right.TakeEntries(left, leftCount + 1, left.count_ - leftCount, 0);
  } else if (left.count_ < leftCount) {
    left.TakeEntries(right, 1, leftCount - left.count_, left.count_);
  }
}

void TPage::BalanceWithLeftPage(TPage& left) {
  const int total = left.count_ + count_;
  // Splits by entry count, with the odd entry going left: 9 entries become 5 and 4.
  Redistribute(left, *this, total - total / 2);
}

void TPage::BalanceWithRightPage(TPage& right) {
  const int total = count_ + right.count_;
  Redistribute(*this, right, total - total / 2);
}

// --- Pool -----------------------------------------------------------------------

std::unique_ptr<TPage> TPageStack::Pop(int32_t number, const TPageSettings& settings,
                                       bool zeroEntries) {
  std::unique_ptr<TPage> page;
  if (pages_.empty()) {
    page = std::make_unique<TPage>();
  } else {
    page = std::move(pages_.back());
    pages_.pop_back();
    // Subtracted before Initialize, which may resize the buffer, so the amount matches what Push
    // added.
    bytes_ -= page->MemoryBytes();
  }
  page->Initialize(number, settings, zeroEntries);
  return page;
}

void TPageStack::Push(std::unique_ptr<TPage> page) {
  // A page that is not kept is destroyed when the pointer goes out of scope. Both the number of
  // pages and their total bytes are limited, since pages with long keys hold larger buffers.
  if (page == nullptr || pages_.size() >= PAGE_STACK_CAPACITY) return;
  const size_t bytes = page->MemoryBytes();
  if (bytes_ + bytes > PAGE_STACK_CAPACITY * PAGE_STACK_BYTES_PER_PAGE) return;
  bytes_ += bytes;
  pages_.push_back(std::move(page));
}

}  // namespace tessel
