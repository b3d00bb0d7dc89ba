// The framework's threads, and running calls on the main thread.
//
// TThread runs Execute on a thread of its own. It is made suspended; Start
// (or Resume) lets it run. (A class that wants its thread running at once
// calls Start at the end of its own constructor: the thread must not run
// Execute before the object is whole.) Terminate only sets
// Terminated, which Execute is expected to watch. WaitFor blocks until
// Execute has returned and gives ReturnValue. With FreeOnTerminate the
// thread object deletes itself once Execute and OnTerminate are done (such a
// thread must not be waited for or deleted by anyone else). An exception
// that escapes Execute ends the thread and is kept as FatalException.
//
// The main thread (the one that started the program) owns the components.
// Other threads hand work to it:
//   Synchronize(f)  runs f on the main thread and waits for it; an exception
//                   f raises is raised again in the waiting thread;
//   Queue(f)        runs f on the main thread later and does not wait.
// Called on the main thread, both run f at once. The main thread runs the
// waiting calls in CheckSynchronize, which the application's message loop
// calls whenever WakeMainThread tells it work is waiting (the windowing
// side installs that hook); a program without a message loop calls
// CheckSynchronize itself. WaitFor on the main thread keeps running waiting
// calls, so a thread that synchronises while the main thread waits for it
// cannot deadlock.
//
// Threads: everything here may be called from any thread, except that
// CheckSynchronize does nothing outside the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/framework/component.h"

namespace tessel {

// Whether the calling thread is the main thread.
bool IsMainThread();
// Runs the calls waiting for the main thread; on the main thread only. With
// a timeout (milliseconds) it first waits that long for a call to arrive.
// Returns whether it ran any.
bool CheckSynchronize(int timeoutMs = 0);
// Called (from any thread) whenever a call starts waiting for the main
// thread; the message loop installs a hook that wakes it. nullptr removes it.
void SetWakeMainThread(std::function<void()> wake);

// Runs `method` on the main thread and waits for it (see above).
void Synchronize(const std::function<void()>& method);
// Runs `method` on the main thread later.
void Queue(std::function<void()> method);
// Drops the queued calls that `owner` put in with QueueFor (a thread
// object about to go drops its own).
void QueueFor(const void* owner, std::function<void()> method);
void RemoveQueuedEvents(const void* owner);

class TThread {
 public:
  TThread();
  // Terminates and waits for a thread that is still running (not for a
  // FreeOnTerminate thread, which deletes itself). By then a derived class's
  // members are gone: a class whose Execute uses them calls Terminate and
  // WaitFor in its own destructor.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Lets a suspended thread run; does nothing once it runs.
  void Start();
  void Resume() { Start(); }
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  bool Suspended() const { return !started_; }
  // Blocks until Execute has returned (a suspended thread is started
  // first); returns ReturnValue. On the main thread it keeps running
  // synchronised calls meanwhile.
  int32_t WaitFor();
  int32_t ReturnValue() const { return return_value_; }
  void SetFreeOnTerminate(bool value) { free_on_terminate_ = value; }
  bool FreeOnTerminate() const { return free_on_terminate_; }
  // Called on the main thread (synchronised) after Execute returns, with
  // a null sender.
  void SetOnTerminate(TNotifyEvent event) { on_terminate_ = std::move(event); }
  std::exception_ptr FatalException() const { return fatal_exception_; }
  uint32_t ThreadID() const { return thread_id_; }

  // The member forms of the free functions, for Execute.
  void Synchronize(const std::function<void()>& method) { tessel::Synchronize(method); }
  void Queue(std::function<void()> method) { QueueFor(this, std::move(method)); }

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int32_t value) { return_value_ = value; }

 private:
  void Run();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable state_changed_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> free_on_terminate_{false};
  std::atomic<int32_t> return_value_{0};
  std::atomic<uint32_t> thread_id_{0};
  TNotifyEvent on_terminate_;
  std::exception_ptr fatal_exception_;
};

}  // namespace tessel
