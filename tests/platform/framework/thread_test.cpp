#include "platform/framework/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Runs a function as its Execute.
class TFunctionThread : public TThread {
 public:
  explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : body_(std::move(body)) {}
  using TThread::SetReturnValue;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TFunctionThread&)> body_;
};

TEST(ThreadTest, SynchronizeRunsOnTheMainThreadWhileItWaits) {
  std::vector<std::string> log;  // touched on the main thread only
  std::string worker_error;
  TFunctionThread thread([&](TFunctionThread& self) {
    EXPECT_FALSE(IsMainThread());
    self.Synchronize([&] { log.push_back(IsMainThread() ? "main" : "worker"); });
    try {
      self.Synchronize([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      worker_error = e.what();  // raised again in the thread that waited
    }
    self.SetReturnValue(42);
  });
  EXPECT_TRUE(thread.Suspended());
  thread.Start();
  // WaitFor on the main thread runs the synchronised calls meanwhile.
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(log, (std::vector<std::string>{"main"}));
  EXPECT_EQ(worker_error, "from main");
  // On the main thread itself the call runs at once.
  bool ran = false;
  Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(ThreadTest, QueuedCallsRunInOrderAndAThreadsOwnAreDroppedWithIt) {
  std::vector<int> order;
  std::atomic<bool> queued{false};
  auto* thread = new TFunctionThread([&](TFunctionThread& self) {
    Queue([&] { order.push_back(1); });
    Queue([&] { order.push_back(2); });
    self.Queue([&] { order.push_back(3); });  // dropped with the thread below
    queued = true;
  });
  thread->Start();
  while (!queued) std::this_thread::yield();
  // Queue does not wait: nothing ran yet. (Waiting off the loop, so that
  // nothing runs the queue meanwhile.)
  while (!thread->Finished()) std::this_thread::yield();
  EXPECT_TRUE(order.empty());
  delete thread;
  while (CheckSynchronize(0)) {
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ThreadTest, FreeOnTerminateThreadEndsWithOnTerminateOnTheMainThreadAndDeletesItself) {
  struct TSelfFreeing : TFunctionThread {
    TSelfFreeing(std::atomic<bool>& gone, std::function<void(TFunctionThread&)> body)
        : TFunctionThread(std::move(body)), gone_(gone) {}
    ~TSelfFreeing() override { gone_ = true; }
    std::atomic<bool>& gone_;
  };
  std::atomic<bool> gone{false};
  bool terminate_on_main = false;
  auto* thread = new TSelfFreeing(gone, [](TFunctionThread& self) {
    while (!self.Terminated()) std::this_thread::yield();
    throw std::runtime_error("escapes Execute");  // kept, not fatal to the program
  });
  thread->SetFreeOnTerminate(true);
  thread->SetOnTerminate([&](TComponent*) { terminate_on_main = IsMainThread(); });
  thread->Start();
  thread->Terminate();
  for (int i = 0; i < 500 && !gone; ++i) CheckSynchronize(10);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(terminate_on_main);

  TFunctionThread failing([](TFunctionThread&) { throw std::runtime_error("boom"); });
  failing.WaitFor();  // starts a suspended thread first
  ASSERT_TRUE(failing.FatalException());
  EXPECT_THROW(std::rethrow_exception(failing.FatalException()), std::runtime_error);
}

}  // namespace
}  // namespace tessel
