// Recursive critical sections: the owning thread may enter again, and must
// leave as often as it entered.
#pragma once

#include <mutex>

namespace tessel::os {

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

  // BasicLockable, so std::lock_guard and std::unique_lock work too.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the guard's lifetime.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
  ~TCriticalSectionGuard() { section_.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& section_;
};

// The engine's functional names for the same primitive.
TCriticalSection* OSAllocCriticalSection();
void OSInitializeCriticalSection(TCriticalSection* section);
void OSEnterCriticalSection(TCriticalSection* section);
void OSLeaveCriticalSection(TCriticalSection* section);
void OSDeleteCriticalSection(TCriticalSection* section);
void OSDeAllocCriticalSection(TCriticalSection* section);

}  // namespace tessel::os
