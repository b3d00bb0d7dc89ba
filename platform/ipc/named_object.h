// Named inter-process objects: shared-memory sections, events and a mutex,
// found by name by every process of the same user.
//
// Each named object is one POSIX shared-memory segment named
// "/tessel.<uid>.<scope>.<kind>.<name>". Sections are plain segments (their
// bytes start zeroed). Events and mutexes hold a small header: a
// process-shared robust mutex guarding the object's state, the state itself
// (signalled flag and pulse generation of an event), and for a named mutex a
// second robust, recursive pthread mutex that is the mutex itself.
//
// Opening follows one rule for every kind: open the existing object, and
// create it only when none exists. A creator killed before it finished
// initialising leaves a segment whose ready mark is never set; the next opener
// waits a moment for the mark, then removes that segment and creates it anew,
// so no name stays unusable. A process killed while it owns a named mutex
// leaves it abandoned: the next owner gets it, told so by TWaitResult
// wrAbandoned. A process killed inside an event's short state update leaves
// that state lock to the next caller in the same way (robust mutex).
//
// Waiting does not use a shared condition variable: a waiter killed inside a
// process-shared pthread condition variable can block later signallers for
// ever. Waiters sleep on futex words instead (one per object, one per scope
// for waits on several objects), which no dead process can hold.
//
// Threads: every object may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessel::ipc {

inline constexpr uint32_t IPC_INFINITE = 0xFFFFFFFFu;

enum class TWaitResult {
  wrSignaled,   // the event was signalled / the mutex is now owned
  wrAbandoned,  // the mutex is owned; its previous owner died holding it
  wrTimeout,    // nothing within the time-out
  wrFailed,     // an operating-system failure (errno is kept)
};

// Every name is placed in a scope (empty by default), so that independent
// groups of processes (test runs) do not meet. Set it before opening objects;
// child processes inherit it. The environment variable TESSEL_IPC_SCOPE gives
// the initial scope.
void SetNameScope(const std::string& scope);
std::string NameScope();
// Removes every named object of the current scope (not of the empty scope):
// the names are free afterwards, open handles keep working.
void RemoveScopeObjects();

// A named shared-memory section, mapped read/write over its whole size.
class TSharedMemory {
 public:
  // Opens the section `name`, creating it when it does not exist. A section
  // smaller than `size` is grown to it (existing bytes are kept). Returns
  // null on failure (errno is kept). `created` tells whether it was new.
  static std::unique_ptr<TSharedMemory> Open(const std::string& name, size_t size,
                                             bool* created = nullptr);
  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  TSharedMemory(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

struct TSyncHeader;

// A named event, auto-reset (a wait that sees it signalled clears it, one
// waiter per signal) or manual-reset (stays signalled until reset).
class TNamedEvent {
 public:
  // Opens the event `name`, creating it (not signalled) when it does not
  // exist. The reset kind is the creator's. Null on failure, also when the
  // name belongs to a mutex.
  static std::unique_ptr<TNamedEvent> Open(const std::string& name, bool manual_reset);
  ~TNamedEvent();
  TNamedEvent(const TNamedEvent&) = delete;
  TNamedEvent& operator=(const TNamedEvent&) = delete;

  void Set();
  void Reset();
  // Releases the threads waiting now (manual-reset) or one of them
  // (auto-reset) and leaves the event not signalled.
  void Pulse();
  // Waits up to `milliseconds` (IPC_INFINITE: no limit) for the event.
  TWaitResult Wait(uint32_t milliseconds);
  bool IsManualReset() const;

  // Waits for the first of `events` to be signalled; `index` receives its
  // position. Only that one event is consumed.
  static TWaitResult WaitAny(std::span<TNamedEvent* const> events, uint32_t milliseconds,
                             size_t* index);

 private:
  friend struct TEventAccess;
  TNamedEvent(TSyncHeader* header, size_t size) : header_(header), size_(size) {}
  TSyncHeader* header_;
  size_t size_;
};

// A named mutex owned by one thread at a time, recursively.
class TNamedMutex {
 public:
  // Opens the mutex `name`, creating it (not owned) when it does not exist.
  static std::unique_ptr<TNamedMutex> Open(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Waits up to `milliseconds` to own the mutex (again, when this thread owns
  // it already: ownership counts).
  TWaitResult Acquire(uint32_t milliseconds);
  // Gives up one count of ownership; false when this thread does not own it.
  bool Release();

 private:
  TNamedMutex(TSyncHeader* header, size_t size) : header_(header), size_(size) {}
  TSyncHeader* header_;
  size_t size_;
};

}  // namespace tessel::ipc
