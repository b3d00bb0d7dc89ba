// Bookkeeping for the caches of numbered file units (index pages, blob
// blocks): a map from unit number to the cached object that owns it, and
// intrusive recency chains, so that finding a unit, adding or removing
// one, marking its use and picking an eviction victim each take constant
// time whatever the number of units cached.
//
// TNumberMap: open addressing with linear probing over a power-of-two
// table kept at most half full; removal shifts the following entries back
// (no tombstones), so lookups never slow down as units come and go.
//
// TRecencyChain: a doubly linked list of entries, most recent at the
// front. An entry (derived from TCacheEntry) is in at most one chain at a
// time and remembers which one (its Chain number, NO_CACHE_CHAIN when in
// none) and the tick of its last linking, so that entries taken from
// several chains can be put back in the order of their last use.
//
// Threads: one thread at a time, the one that uses the owning cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tessel {

inline constexpr uint8_t NO_CACHE_CHAIN = 0xFF;

template <typename T>
struct TCacheEntry {
  T* MoreRecent = nullptr;
  T* LessRecent = nullptr;
  uint8_t Chain = NO_CACHE_CHAIN;
  uint64_t Tick = 0;  // when it was last linked into a chain
};

template <typename T>
class TRecencyChain {
 public:
  T* MostRecent() const { return most_; }
  T* LeastRecent() const { return least_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Links `entry` (in no chain) as the most recent, as chain `chain`.
  void PushFront(T* entry, uint8_t chain, uint64_t tick) {
    entry->LessRecent = most_;
    entry->MoreRecent = nullptr;
    if (most_ != nullptr) most_->MoreRecent = entry;
    most_ = entry;
    if (least_ == nullptr) least_ = entry;
    entry->Chain = chain;
    entry->Tick = tick;
    ++size_;
  }
  // Links `entry` (in no chain) as the least recent, as chain `chain`.
  void PushBack(T* entry, uint8_t chain, uint64_t tick) {
    entry->MoreRecent = least_;
    entry->LessRecent = nullptr;
    if (least_ != nullptr) least_->LessRecent = entry;
    least_ = entry;
    if (most_ == nullptr) most_ = entry;
    entry->Chain = chain;
    entry->Tick = tick;
    ++size_;
  }
  // Unlinks `entry`, which is in this chain.
  void Remove(T* entry) {
    if (entry->MoreRecent != nullptr) {
      entry->MoreRecent->LessRecent = entry->LessRecent;
    } else {
      most_ = entry->LessRecent;
    }
    if (entry->LessRecent != nullptr) {
      entry->LessRecent->MoreRecent = entry->MoreRecent;
    } else {
      least_ = entry->MoreRecent;
    }
    entry->MoreRecent = entry->LessRecent = nullptr;
    entry->Chain = NO_CACHE_CHAIN;
    --size_;
  }
  // Forgets every entry (their links are the owner's to reset).
  void Reset() {
    most_ = least_ = nullptr;
    size_ = 0;
  }

 private:
  T* most_ = nullptr;
  T* least_ = nullptr;
  size_t size_ = 0;
};

// Owns the cached objects by number.
template <typename T>
class TNumberMap {
 public:
  TNumberMap() = default;
  TNumberMap(const TNumberMap&) = delete;
  TNumberMap& operator=(const TNumberMap&) = delete;
  TNumberMap(TNumberMap&&) noexcept = default;
  TNumberMap& operator=(TNumberMap&&) noexcept = default;

  size_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // Bytes of the table itself (not of the objects).
  size_t TableBytes() const { return slots_.capacity() * sizeof(TSlot); }

  T* Find(int32_t number) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const TSlot& slot = slots_[i];
      if (slot.Value == nullptr) return nullptr;
      if (slot.Number == number) return slot.Value.get();
    }
  }
  // Adds `value` under `number`, which must not be in the map.
  T* Insert(int32_t number, std::unique_ptr<T> value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(number);
    while (slots_[i].Value != nullptr) i = (i + 1) & mask_;
    slots_[i].Number = number;
    slots_[i].Value = std::move(value);
    ++count_;
    return slots_[i].Value.get();
  }
  // Takes the object under `number` out of the map (nullptr when absent).
  std::unique_ptr<T> Remove(int32_t number) {
    if (count_ == 0) return nullptr;
    size_t i = Home(number);
    while (slots_[i].Value != nullptr && slots_[i].Number != number) i = (i + 1) & mask_;
    if (slots_[i].Value == nullptr) return nullptr;
    std::unique_ptr<T> removed = std::move(slots_[i].Value);
    --count_;
    // Shift back the entries of the run after the hole that may not stay
    // behind it: those whose home does not lie cyclically in (hole, j].
    size_t hole = i;
    for (size_t j = (i + 1) & mask_; slots_[j].Value != nullptr; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].Number);
      const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!stays) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    return removed;
  }
  // Calls visit(T*) for every object, in no particular order. `visit` must
  // not change the map.
  template <typename F>
  void ForEach(F&& visit) const {
    for (const TSlot& slot : slots_) {
      if (slot.Value != nullptr) visit(slot.Value.get());
    }
  }
  // Hands every object to take(std::unique_ptr<T>) and empties the map.
  template <typename F>
  void Drain(F&& take) {
    for (TSlot& slot : slots_) {
      if (slot.Value != nullptr) take(std::move(slot.Value));
    }
    count_ = 0;
  }

 private:
  struct TSlot {
    int32_t Number = 0;
    std::unique_ptr<T> Value;
  };
  static constexpr size_t MIN_SLOTS = 16;

  // Fibonacci hashing spreads runs of consecutive numbers over the table.
  size_t Home(int32_t number) const {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(number)) *
                                0x9E3779B97F4A7C15ull) >>
                               shift_);
  }
  void Grow() {
    const size_t size = std::max(MIN_SLOTS, slots_.size() * 2);
    std::vector<TSlot> old = std::exchange(slots_, std::vector<TSlot>(size));
    mask_ = size - 1;
    shift_ = 64;
    for (size_t s = size; s > 1; s >>= 1) --shift_;
    for (TSlot& slot : old) {
      if (slot.Value == nullptr) continue;
      size_t i = Home(slot.Number);
      while (slots_[i].Value != nullptr) i = (i + 1) & mask_;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<TSlot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace tessel
