/*
 * Keeps sets of record numbers in 32-bit words and recycles the bitmaps through a shared pool.
 * Sizing and the whole-word operations may leave stray bits past the covered range, so the
 * counting and scanning methods mask the last word, and growth clears what it newly covers.
 * Counting goes through a word counter chosen on its first use; the two scans walk word by word
 * and drop surplus bits in the final word. A pooled bitmap travels from Take through its handle's
 * deleter to Return, and the spare list is touched under the pool's critical section.
 */
#include "engine/support/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessel {
namespace {

constexpr int32_t WORD_BITS = 32;
constexpr uint32_t FULL_WORD = ~uint32_t{0};
// 256 bytes of 4-byte words make 64 words, so each allocation step has room for 2048 records.
constexpr size_t WORDS_PER_STEP = RECORDS_BITMAP_CAPACITY_STEP / sizeof(uint32_t);

// Bit counting. A build for the baseline x86-64 processor has no population
// count instruction, and std::popcount becomes a call into the compiler's
// support library for every word. The bitmaps count with inline arithmetic
// instead, and on x86-64 a whole run of words is counted by a second build of
// the loop that uses the instruction, chosen once when the processor has it.

// The set bits of a 64-bit value, without a call.
constexpr int32_t CountBits(uint64_t v) {
  // Each two-bit field becomes the count of its own bits: 3 gives 3 - 1 = 2, and 2 gives 2 - 1 =
  // 1. The next two lines add neighbouring fields into four-bit and then eight-bit counts.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  // The multiplication adds the eight byte counts into the top byte, which the shift brings down.
  // The largest sum is 64, so it cannot overflow that byte.
  return static_cast<int32_t>((v * 0x0101010101010101ull) >> 56);
}
constexpr int32_t CountBits(uint32_t v) { return CountBits(uint64_t{v}); }
static_assert(CountBits(uint64_t{0}) == 0 && CountBits(~uint64_t{0}) == 64 &&
              CountBits(uint64_t{0x8000000000000001ull}) == 2 && CountBits(0xF0F0F0F0u) == 16 &&
              CountBits(uint64_t{0x123456789ABCDEF0ull}) == 32);

// The set bits of words[0..count), two words at a time.
template <typename Count64>
int32_t CountWordsWith(const uint32_t* words, int32_t count, Count64 count64) {
  int32_t total = 0;
  int32_t i = 0;
  for (; i + 1 < count; i += 2) {
    uint64_t pair;
    // Copying avoids the alignment and aliasing rules that a cast to a 64-bit pointer would break.
    // Which word lands in which half does not matter for a count.
    std::memcpy(&pair, words + i, sizeof pair);
    total += count64(pair);
  }
  // An odd count leaves one word over, which is widened with zero bits.
  if (i < count) total += count64(uint64_t{words[i]});
  return total;
}

int32_t CountWordsPortable(const uint32_t* words, int32_t count) {
  return CountWordsWith(words, count, [](uint64_t v) { return CountBits(v); });
}

#if defined(__x86_64__) && defined(__GNUC__)
// The instruction faults on a processor without it, so this function must be reached through
// ChooseCountWords and not called directly.
__attribute__((target("popcnt"))) int32_t CountWordsPopcnt(const uint32_t* words,
                                                           int32_t count) {
  return CountWordsWith(words, count,
                        [](uint64_t v) __attribute__((target("popcnt"))) {
                          return static_cast<int32_t>(__builtin_popcountll(v));
                        });
}

using TCountWords = int32_t (*)(const uint32_t*, int32_t);

TCountWords ChooseCountWords() {
  // Needed in case the first count happens during static initialisation, before the processor data
  // has been set up.
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? CountWordsPopcnt : CountWordsPortable;
}

int32_t CountWords(const uint32_t* words, int32_t count) {
  // The local static makes the choice once, even when several threads count for the first time
  // together.
  static const TCountWords chosen = ChooseCountWords();
  return chosen(words, count);
}
#else
int32_t CountWords(const uint32_t* words, int32_t count) {
  return CountWordsPortable(words, count);
}
#endif

// Words needed for `bits` bits; computed in 64 bits so INT32_MAX does not
// overflow.
int32_t WordsFor(int32_t bits) {
  return static_cast<int32_t>((static_cast<int64_t>(bits) + WORD_BITS - 1) / WORD_BITS);
}

// Bits 0..bit of a word.
uint32_t MaskUpTo(int32_t bit) { return bit >= WORD_BITS - 1 ? FULL_WORD : (1u << (bit + 1)) - 1; }

// Bits bit..31 of a word.
uint32_t MaskFrom(int32_t bit) { return FULL_WORD << bit; }

// The word must not be zero; zero would give -1. The scans test for that before they call this.
int32_t HighestBit(uint32_t word) { return WORD_BITS - 1 - std::countl_zero(word); }

}  // namespace

TRecordsBitmap::TRecordsBitmap(int32_t numOfBits) { SetNumOfBits(numOfBits); }

uint32_t TRecordsBitmap::LastWordMask() const {
  // With 40 records the last word holds 8 of them and the mask is 0xFF. A remainder of 0 means a
  // full last word, not an empty one.
  const int32_t rest = numOfBits_ % WORD_BITS;
  return rest == 0 ? FULL_WORD : (1u << rest) - 1;
}

void TRecordsBitmap::SetNumOfBits(int32_t n) {
  if (n < 0) n = 0;
  const int32_t newWordCount = WordsFor(n);
  // Rounds up to whole steps: 33 records need 2 words and get 64, while 0 records need none.
  const size_t needed =
      (static_cast<size_t>(newWordCount) + WORDS_PER_STEP - 1) / WORDS_PER_STEP * WORDS_PER_STEP;
  // Growing may move the buffer, so a pointer taken from Words() earlier must be fetched again.
  if (needed > words_.size()) words_.resize(needed, 0);

  if (n > numOfBits_) {
    // The buffer past the old end may hold bits from SetBits or NotBits; the
    // records now covered start clear.
    const int32_t first = numOfBits_;
    // Growing from 40 to 100 records clears bits 8 to 31 of word 1 and then words 2 and 3. Growing
    // from 40 to 50 stays inside word 1, and the fill below gets an empty range.
    int32_t word = first / WORD_BITS;
    if (first % WORD_BITS != 0) {
      words_[word] &= ~MaskFrom(first % WORD_BITS);
      ++word;
    }
    std::fill(words_.begin() + word, words_.begin() + newWordCount, 0u);
  }
  numOfBits_ = n;
  wordCount_ = newWordCount;
}

bool TRecordsBitmap::IsBitSet(int32_t n) const {
  if (n < 1 || n > numOfBits_) return false;
  const int32_t bit = n - 1;
  return (words_[bit / WORD_BITS] >> (bit % WORD_BITS) & 1u) != 0;
}

void TRecordsBitmap::SetBit(int32_t n) {
  if (n < 1 || n > numOfBits_) return;
  const int32_t bit = n - 1;
  words_[bit / WORD_BITS] |= 1u << (bit % WORD_BITS);
}

void TRecordsBitmap::ClearBit(int32_t n) {
  if (n < 1 || n > numOfBits_) return;
  const int32_t bit = n - 1;
  words_[bit / WORD_BITS] &= ~(1u << (bit % WORD_BITS));
}

void TRecordsBitmap::SetBits() { std::fill(words_.begin(), words_.end(), FULL_WORD); }

void TRecordsBitmap::ClearBits() { std::fill(words_.begin(), words_.end(), 0u); }

void TRecordsBitmap::AndBits(const TRecordsBitmap& other) {
  const int32_t shared = std::min(wordCount_, other.wordCount_);
  for (int32_t i = 0; i < shared; ++i) words_[i] &= other.words_[i];
  std::fill(words_.begin() + shared, words_.begin() + wordCount_, 0u);
}

void TRecordsBitmap::OrBits(const TRecordsBitmap& other) {
  const int32_t shared = std::min(wordCount_, other.wordCount_);
  for (int32_t i = 0; i < shared; ++i) words_[i] |= other.words_[i];
}

void TRecordsBitmap::XorBits(const TRecordsBitmap& other) {
  const int32_t shared = std::min(wordCount_, other.wordCount_);
  for (int32_t i = 0; i < shared; ++i) words_[i] ^= other.words_[i];
}

void TRecordsBitmap::NotBits() {
  // The unused tail of the last word is inverted too, so those bits may now be set; LastWordMask
  // hides them from the counts and scans.
  for (int32_t i = 0; i < wordCount_; ++i) words_[i] = ~words_[i];
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
  // Copies the meaningful words and leaves older contents beyond them in place. That is harmless
  // because SetNumOfBits clears them before they are covered.
  std::copy(other.words_.begin(), other.words_.begin() + other.wordCount_, words_.begin());
  numOfBits_ = other.numOfBits_;
  wordCount_ = other.wordCount_;
}

bool TRecordsBitmap::IsEmpty() const {
  if (wordCount_ == 0) return true;
  const int32_t last = wordCount_ - 1;
  for (int32_t i = 0; i < last; ++i) {
    if (words_[i] != 0) return false;
  }
  return (words_[last] & LastWordMask()) == 0;
}

// One past the last record makes "before n" include every covered record.
int32_t TRecordsBitmap::GetTotalBitsSet() const { return GetPreviousTotalBitsSet(numOfBits_ + 1); }

int32_t TRecordsBitmap::GetPreviousTotalBitsSet(int32_t n) const {
  // Records 1..bits, that is bit indexes 0..bits-1.
  const int32_t bits = std::clamp(n - 1, 0, numOfBits_);
  const int32_t fullWords = bits / WORD_BITS;
  int32_t total = CountWords(words_.data(), fullWords);
  const int32_t rest = bits % WORD_BITS;
  // For n = 41 this is 40 records: one full word plus the low 8 bits of the next. The test also
  // prevents reading past the buffer when the records end exactly at its end.
  if (rest != 0) total += CountBits(words_[fullWords] & ((1u << rest) - 1));
  return total;
}

// Example with records 3, 35 and 40 set, position 3 and 2 wanted: the rest of word 0 is empty, and
// word 1 holds bits 2 and 7. Dropping the lowest leaves bit 7, so position becomes 32 + 7 + 1 =
// 40.
bool TRecordsBitmap::GetNextBitsSet(int32_t& position, int32_t wanted, int32_t& count) const {
  if (wanted <= 0) return true;
  // Record position + 1 is bit index `start`.
  const int32_t start = std::max(position, 0);
  if (start >= numOfBits_) return false;

  const int32_t last = wordCount_ - 1;
  int32_t index = start / WORD_BITS;
  uint32_t word = words_[index] & MaskFrom(start % WORD_BITS);
  int32_t remaining = wanted;
  for (;;) {
    if (index == last) word &= LastWordMask();
    if (word != 0) {
      const int32_t found = CountBits(word);
      // The comparison is strict so that a word holding exactly the number still wanted takes the
      // other branch and reports success.
      if (found < remaining) {
        // The whole word (a full word counts 32 at once).
        remaining -= found;
        count += found;
        position = index * WORD_BITS + HighestBit(word) + 1;
      } else {
        for (int32_t i = 1; i < remaining; ++i) word &= word - 1;  // drop the lowest
        position = index * WORD_BITS + std::countr_zero(word) + 1;
        count += remaining;
        return true;
      }
    }
    if (++index > last) return false;
    word = words_[index];
  }
}

bool TRecordsBitmap::GetPreviousBitsSet(int32_t& position, int32_t wanted, int32_t& count) const {
  if (wanted <= 0) return true;
  // Record position - 1 is bit index `top`.
  const int32_t top = std::min(position, numOfBits_ + 1) - 2;
  if (top < 0) return false;

  // No mask for the last word is needed here, because top is at most numOfBits_ - 1 and MaskUpTo
  // already cuts off the bits above it.
  int32_t index = top / WORD_BITS;
  uint32_t word = words_[index] & MaskUpTo(top % WORD_BITS);
  int32_t remaining = wanted;
  for (;;) {
    if (word != 0) {
      const int32_t found = CountBits(word);
      if (found < remaining) {
        remaining -= found;
        count += found;
        position = index * WORD_BITS + std::countr_zero(word) + 1;
      } else {
        // Drops the remaining - 1 highest records, since this scan meets the highest ones first.
        for (int32_t i = 1; i < remaining; ++i) word &= ~(1u << HighestBit(word));
        position = index * WORD_BITS + HighestBit(word) + 1;
        count += remaining;
        return true;
      }
    }
    if (index == 0) return false;
    word = words_[--index];
  }
}

void TRecordsBitmapReturn::operator()(TRecordsBitmap* bitmap) const noexcept {
  // Ownership is taken before the pool is looked at, so a handle without a pool still frees its
  // bitmap.
  std::unique_ptr<TRecordsBitmap> owned(bitmap);
  if (stack != nullptr) stack->Return(std::move(owned));
}

TPooledRecordsBitmap TRecordsBitmapStack::Take() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    // The lock covers just the move out of the list; clearing or allocating a bitmap happens after
    // it is released.
    os::TCriticalSectionGuard guard(section_);
    if (!spares_.empty()) {
      bitmap = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  if (bitmap) {
    bitmap->ClearBits();
  } else {
    bitmap = std::make_unique<TRecordsBitmap>();
  }
  return TPooledRecordsBitmap(bitmap.release(), TRecordsBitmapReturn{this});
}

void TRecordsBitmapStack::Return(std::unique_ptr<TRecordsBitmap> bitmap) noexcept {
  if (!bitmap) return;
  os::TCriticalSectionGuard guard(section_);
  if (spares_.size() >= RECORDS_BITMAP_POOL_CAPACITY) return;  // freed on leaving
  if (spares_.capacity() < RECORDS_BITMAP_POOL_CAPACITY) {
    // Reserve once so that no later return can fail to allocate; if even
    // this fails the bitmap is simply freed.
    try {
      spares_.reserve(RECORDS_BITMAP_POOL_CAPACITY);
    } catch (...) {
      return;
    }
  }
  spares_.push_back(std::move(bitmap));
}

size_t TRecordsBitmapStack::Count() {
  os::TCriticalSectionGuard guard(section_);
  return spares_.size();
}

void TRecordsBitmapStack::Clear() {
  // Declared outside the locked block so that the bitmaps are freed after the lock is released.
  // The swap also takes the reserved capacity away, so the next Return reserves again.
  std::vector<std::unique_ptr<TRecordsBitmap>> spares;
  {
    os::TCriticalSectionGuard guard(section_);
    spares.swap(spares_);
  }
}

TRecordsBitmapStack& RecordsBitmapStack() {
  static TRecordsBitmapStack* const stack = new TRecordsBitmapStack();
  return *stack;
}

}  // namespace tessel
