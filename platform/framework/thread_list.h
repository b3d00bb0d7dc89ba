// The framework's locked list: a list of pointers guarded by a recursive
// mutex, for lists that several threads share (the session list, the
// connection list). Every access goes through LockList, which holds the
// mutex until the returned guard goes away.
//
//   {
//     auto list = sessions.LockList();
//     for (TSession* s : *list) ...
//   }
//
// Add, Remove and Clear lock for the one call. The list never owns what it
// points to.
#pragma once

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/framework/string_list.h"

namespace tessel {

template <typename T>
class TThreadList {
 public:
  // The locked list; the mutex is held while the guard lives.
  class TLocked {
   public:
    explicit TLocked(TThreadList& owner) : lock_(owner.mutex_), items_(owner.items_) {}
    std::vector<T*>& operator*() { return items_; }
    std::vector<T*>* operator->() { return &items_; }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    std::vector<T*>& items_;
  };

  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  // What Add does with a pointer already in the list: dupIgnore (the
  // default) drops it, dupAccept adds it again, dupError raises
  // std::invalid_argument.
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

  TLocked LockList() { return TLocked(*this); }

  void Add(T* item) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (duplicates_ != dupAccept && std::find(items_.begin(), items_.end(), item) != items_.end()) {
      if (duplicates_ == dupError) throw std::invalid_argument("List does not allow duplicates");
      return;
    }
    items_.push_back(item);
  }
  // Removes every occurrence.
  void Remove(T* item) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  }
  void Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    items_.clear();
  }
  int Count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<int>(items_.size());
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<T*> items_;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace tessel
