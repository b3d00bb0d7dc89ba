/*
 * Passes calls from other threads to the main one through a single queue, and runs TThread objects
 * on top of that. Post adds a call and wakes the main thread, CheckSynchronize takes the calls out
 * and runs them, and Synchronize sleeps until its own call is marked done. The queue's mutex
 * guards the list, the wake hook and a call's done and error, and is not held while a call or the
 * hook runs. Each TThread has a mutex of its own for its thread handle and finished state.
 */
#include "platform/framework/thread.h"

#include <chrono>
#include <deque>
#include <memory>

#include "platform/os/os.h"

namespace tessel {

namespace {

// The thread that ran the program's static initialisation: the main one.
const std::thread::id g_main_thread = std::this_thread::get_id();

// One call waiting for the main thread. A synchronised call has a waiter
// that blocks until `done`.
struct TPendingCall {
  // Compared by RemoveQueuedEvents; stays null for synchronised calls and those from the free
  // Queue.
  const void* owner = nullptr;
  std::function<void()> method;
  bool synchronous = false;
  bool done = false;
  std::exception_ptr error;
};

struct TMainQueue {
  std::mutex mutex;
  std::condition_variable arrived;  // a call was added (or a thread ended)
  std::condition_variable finished;  // a synchronised call was run
  std::deque<std::shared_ptr<TPendingCall>> calls;
  std::function<void()> wake;
};

TMainQueue& MainQueue() {
  static TMainQueue* queue = new TMainQueue;  // outlives every thread
  return *queue;
}

void Post(const std::shared_ptr<TPendingCall>& call) {
  TMainQueue& queue = MainQueue();
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.calls.push_back(call);
    // Copied under the lock but called after it is released, because a hook that used the queue
    // would otherwise block on a mutex its own thread holds.
    wake = queue.wake;
  }
  queue.arrived.notify_all();
  if (wake) wake();
}

void NotifyMainThread() { MainQueue().arrived.notify_all(); }

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

void SetWakeMainThread(std::function<void()> wake) {
  TMainQueue& queue = MainQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.wake = std::move(wake);
}

bool CheckSynchronize(int timeoutMs) {
  if (!IsMainThread()) return false;
  TMainQueue& queue = MainQueue();
  std::deque<std::shared_ptr<TPendingCall>> calls;
  {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.calls.empty() && timeoutMs > 0) {
      // The wait has no condition, so it can end early with nothing queued, for instance when a
      // thread finishes; the function then returns false.
      queue.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    // Taking the whole batch lets calls run without the lock. Those that arrive meanwhile wait for
    // the next round.
    calls.swap(queue.calls);
  }
  if (calls.empty()) return false;
  while (!calls.empty()) {
    std::shared_ptr<TPendingCall> call = calls.front();
    calls.pop_front();
    if (call->synchronous) {
      std::exception_ptr error;
      try {
        call->method();
      } catch (...) {
        error = std::current_exception();
      }
      {
        // done is set after a failure too, or the thread in Synchronize would wait forever.
        std::lock_guard<std::mutex> lock(queue.mutex);
        call->error = std::move(error);
        call->done = true;
      }
      queue.finished.notify_all();
      continue;
    }
    try {
      call->method();
    } catch (...) {
      // The calls not yet run go back in front, in their order, and the
      // error goes to the message loop.
      std::lock_guard<std::mutex> lock(queue.mutex);
      // If A, B and C were taken and B throws, B is not run again and C goes ahead of a D that
      // arrived meanwhile.
      queue.calls.insert(queue.calls.begin(), calls.begin(), calls.end());
      throw;
    }
  }
  return true;
}

void Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TPendingCall>();
  call->method = method;
  call->synchronous = true;
  Post(call);
  TMainQueue& queue = MainQueue();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.finished.wait(lock, [&] { return call->done; });
    // Taken out under the lock: the main thread's copy of the call may go
    // at any time now, and must not take the exception with it.
    error = std::move(call->error);
  }
  if (error) std::rethrow_exception(error);
}

void QueueFor(const void* owner, std::function<void()> method) {
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TPendingCall>();
  call->owner = owner;
  call->method = std::move(method);
  Post(call);
}

void Queue(std::function<void()> method) { QueueFor(nullptr, std::move(method)); }

void RemoveQueuedEvents(const void* owner) {
  if (owner == nullptr) return;
  TMainQueue& queue = MainQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  std::erase_if(queue.calls, [owner](const std::shared_ptr<TPendingCall>& call) {
    // Synchronised calls are kept, since a thread is blocked until they have run.
    return !call->synchronous && call->owner == owner;
  });
}

// ---------------------------------------------------------------- TThread

TThread::TThread() = default;

TThread::~TThread() {
  RemoveQueuedEvents(this);
  // A FreeOnTerminate thread has detached itself before its delete, so it is not joinable here and
  // does not wait for itself.
  if (started_ && thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  // Held until thread_ is assigned: Run takes the same lock before detaching, so even a very quick
  // thread finds its handle stored. started_ is never reset, so an object runs Execute at most
  // once.
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  thread_id_ = os::CurrentOS().GetThreadID();
  try {
    Execute();
  } catch (...) {
    fatal_exception_ = std::current_exception();
  }
  if (on_terminate_) {
    try {
      tessel::Synchronize([this] { on_terminate_(nullptr); });
    } catch (...) {
      // An error from Execute is kept in preference to one from the OnTerminate handler.
      if (!fatal_exception_) fatal_exception_ = std::current_exception();
    }
  }
  if (free_on_terminate_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      thread_.detach();
    }
    delete this;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a waiter cannot miss the notification between testing finished_
    // and falling asleep.
    finished_ = true;
  }
  state_changed_.notify_all();
  NotifyMainThread();
}

int32_t TThread::WaitFor() {
  Start();
  // The main thread waits in slices of up to 20 ms, because it must keep running calls, among them
  // the OnTerminate call that Run makes before it sets finished_.
  if (IsMainThread()) {
    while (!finished_) CheckSynchronize(20);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    state_changed_.wait(lock, [this] { return finished_.load(); });
  }
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the handle out lets one caller alone join it; a later WaitFor finds it empty and
    // just returns the value.
    running.swap(thread_);
  }
  if (running.joinable()) running.join();
  return return_value_;
}

}  // namespace tessel
