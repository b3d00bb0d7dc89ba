/*
 * Tests shared memory, events and mutexes that threads and processes find by name. Each test sets
 * its own name scope, and forked children inherit it, so opening the same name on either side
 * reaches the same object. Timing and kills are part of the tests: some waits must already be
 * running when a pulse comes, and some owners die while they hold a mutex. Children leave with
 * _exit or are killed, so they never run the fixture's cleanup.
 */
#include "platform/ipc/named_object.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace tessel::ipc {
namespace {

// Every test runs in a scope of its own and removes its names afterwards.
class NamedObjectTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart, and the test name keeps
  // tests within one program apart.
  void SetUp() override {
    SetNameScope("ipctest" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { RemoveScopeObjects(); }
};

// Runs `body` in a child process and returns its exit status.
template <typename F>
int RunChild(F body) {
  const pid_t pid = fork();
  // _exit ends the child without running exit handlers or returning into the test framework copied
  // by fork.
  if (pid == 0) {
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal yields 128, which cannot be taken for the 0 or 1 the body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(NamedObjectTest, SectionIsSharedAndGrowsButNeverShrinks) {
  bool created = false;
  auto first = TSharedMemory::Open("BUF", 4096, &created);
  ASSERT_TRUE(first);
  EXPECT_TRUE(created);
  EXPECT_EQ(first->Size(), 4096u);
  // A new section starts out filled with zeros.
  EXPECT_EQ(first->Data()[100], 0);
  std::memcpy(first->Data(), "hello", 5);

  auto small = TSharedMemory::Open("BUF", 16, &created);
  ASSERT_TRUE(small);
  EXPECT_FALSE(created);
  EXPECT_EQ(small->Size(), 4096u);  // the existing size wins
  EXPECT_EQ(std::memcmp(small->Data(), "hello", 5), 0);

  // Asking for more than the present 4096 bytes enlarges the section and keeps its contents.
  auto big = TSharedMemory::Open("BUF", 70000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Size(), 70000u);
  EXPECT_EQ(std::memcmp(big->Data(), "hello", 5), 0);

  // Another process sees the bytes and its writes come back.
  EXPECT_EQ(RunChild([] {
              auto view = TSharedMemory::Open("BUF", 4096);
              if (!view || std::memcmp(view->Data(), "hello", 5) != 0) return 1;
              // The child asked for 4096 bytes but gets a view of the whole section, so it can
              // write the last byte, 70000 - 1.
              view->Data()[69999] = 7;
              return 0;
            }),
            0);
  EXPECT_EQ(big->Data()[69999], 7);
}

TEST_F(NamedObjectTest, EventResetKindsAndTimeOut) {
  auto automatic = TNamedEvent::Open("AUTO", false);
  auto manual = TNamedEvent::Open("MANUAL", true);
  ASSERT_TRUE(automatic && manual);
  // A new event starts unsignalled; a wait of 0 just tests the state without blocking.
  EXPECT_EQ(automatic->Wait(0), TWaitResult::wrTimeout);

  automatic->Set();
  EXPECT_EQ(automatic->Wait(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic->Wait(20), TWaitResult::wrTimeout);  // taken by the first wait

  manual->Set();
  EXPECT_EQ(manual->Wait(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual->Wait(0), TWaitResult::wrSignaled);  // stays until reset
  manual->Reset();
  EXPECT_EQ(manual->Wait(0), TWaitResult::wrTimeout);

  // The creator's kind wins over a later opener's.
  auto again = TNamedEvent::Open("MANUAL", false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsManualReset());
  // A mutex cannot be opened under an event's name.
  EXPECT_FALSE(TNamedMutex::Open("AUTO"));
}

TEST_F(NamedObjectTest, PulseReleasesOnlyCurrentWaiters) {
  auto manual = TNamedEvent::Open("PULSE", true);
  auto automatic = TNamedEvent::Open("APULSE", false);
  ASSERT_TRUE(manual && automatic);

  // No waiter: a pulse leaves nothing behind.
  manual->Pulse();
  automatic->Pulse();
  EXPECT_EQ(manual->Wait(0), TWaitResult::wrTimeout);
  EXPECT_EQ(automatic->Wait(0), TWaitResult::wrTimeout);

  std::atomic<int> manual_released{0}, auto_released{0};
  std::vector<std::thread> waiters;
  // Three threads wait on each event. The manual one must release all three; the automatic one
  // must release a single thread and let the other two time out.
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto e = TNamedEvent::Open("PULSE", true);
      if (e->Wait(3000) == TWaitResult::wrSignaled) ++manual_released;
    });
    waiters.emplace_back([&] {
      auto e = TNamedEvent::Open("APULSE", false);
      // The time must outlast the 200 ms pause before the pulse, yet it is kept short because two
      // of these waits run to their end.
      if (e->Wait(600) == TWaitResult::wrSignaled) ++auto_released;
    });
  }
  // A pulse is not remembered, so the threads get time to enter their waits first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  manual->Pulse();
  automatic->Pulse();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(manual_released, 3);
  EXPECT_EQ(auto_released, 1);
  EXPECT_EQ(manual->Wait(0), TWaitResult::wrTimeout);
}

TEST_F(NamedObjectTest, WaitAnyAcrossProcessesTakesOnlyTheSignalledEvent) {
  auto a = TNamedEvent::Open("A", false);
  auto b = TNamedEvent::Open("B", true);
  ASSERT_TRUE(a && b);
  // The order here fixes the reported index: 0 for A, 1 for B.
  TNamedEvent* both[] = {a.get(), b.get()};
  size_t index = 9;
  EXPECT_EQ(TNamedEvent::WaitAny(both, 30, &index), TWaitResult::wrTimeout);

  // A pulse of the second event, made by another process while we wait.
  const pid_t pid = fork();
  if (pid == 0) {
    // The parent must already be in WaitAny when the pulse comes, or it would be missed. A is set
    // 150 ms later and, unlike a pulse, stays signalled until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    TNamedEvent::Open("B", true)->Pulse();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    TNamedEvent::Open("A", false)->Set();
    _exit(0);
  }
  EXPECT_EQ(TNamedEvent::WaitAny(both, 5000, &index), TWaitResult::wrSignaled);
  // B's pulse ends the first wait without using up anything of A; A's own signal then ends the
  // second.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(TNamedEvent::WaitAny(both, 5000, &index), TWaitResult::wrSignaled);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(b->Wait(0), TWaitResult::wrTimeout);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(NamedObjectTest, MutexCountsOwnershipPerThread) {
  auto mutex = TNamedMutex::Open("CONTROL");
  ASSERT_TRUE(mutex);
  EXPECT_EQ(mutex->Acquire(0), TWaitResult::wrSignaled);
  // The owner may acquire again at once. Two acquires need two releases, so the third Release
  // below has to fail.
  EXPECT_EQ(mutex->Acquire(0), TWaitResult::wrSignaled);
  std::thread other([] {
    auto m = TNamedMutex::Open("CONTROL");
    EXPECT_FALSE(m->Release());  // not the owner
    EXPECT_EQ(m->Acquire(50), TWaitResult::wrTimeout);
  });
  other.join();
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());
  // After the matching releases another thread can take the mutex, which shows that the count went
  // back to zero.
  std::thread later([] {
    auto m = TNamedMutex::Open("CONTROL");
    EXPECT_EQ(m->Acquire(50), TWaitResult::wrSignaled);
    EXPECT_TRUE(m->Release());
  });
  later.join();
}

TEST_F(NamedObjectTest, KilledOwnerLeavesMutexAbandonedNotLocked) {
  auto mutex = TNamedMutex::Open("CONTROL");
  ASSERT_TRUE(mutex);
  // The child writes a byte once it holds the mutex, so the parent's timeout below comes from real
  // ownership and not from a slow start.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto m = TNamedMutex::Open("CONTROL");
    if (m->Acquire(1000) != TWaitResult::wrSignaled) _exit(1);
    char byte = 1;
    if (write(pipe_fds[1], &byte, 1) != 1) _exit(1);
    // Stays alive as owner until the parent kills it.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
  EXPECT_EQ(mutex->Acquire(50), TWaitResult::wrTimeout);
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting for the child makes sure that it is gone before the mutex is tried again.
  waitpid(pid, &status, 0);
  // wrAbandoned still hands over ownership, so a Release must follow; the next Acquire reports the
  // normal result again.
  EXPECT_EQ(mutex->Acquire(1000), TWaitResult::wrAbandoned);
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(mutex->Acquire(0), TWaitResult::wrSignaled);  // healthy again
  EXPECT_TRUE(mutex->Release());
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Children open, take, signal and wait in a loop and are killed at random
// moments (seed printed); afterwards every name still works for a new pair.
TEST_F(NamedObjectTest, RandomKillsLeaveEveryNameUsable) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 12; ++round) {
    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c) {
      const pid_t pid = fork();
      if (pid == 0) {
        // The loop has no normal end: a child leaves by itself only with 3 for a failed open or 2
        // for a mutex timeout. wrAbandoned is accepted, since another child may have been killed
        // as owner.
        for (;;) {
          auto m = TNamedMutex::Open("CTL");
          auto e = TNamedEvent::Open("EV", false);
          auto s = TSharedMemory::Open("SEC", 65536);
          if (!m || !e || !s) _exit(3);
          if (m->Acquire(2000) == TWaitResult::wrTimeout) _exit(2);
          s->Data()[0]++;
          e->Set();
          e->Wait(1);
          m->Release();
        }
      }
      children.push_back(pid);
    }
    // Waits 0 to 19999 microseconds, so the kills can land in any step, the opening and creating
    // of the objects included.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    for (pid_t pid : children) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      // A child that ended by itself reported a failure.
      EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    }
    auto m = TNamedMutex::Open("CTL");
    auto e = TNamedEvent::Open("EV", false);
    ASSERT_TRUE(m && e);
    const TWaitResult got = m->Acquire(1000);
    // Which result comes depends on whether a child died while it held the mutex; both make this
    // process the owner.
    EXPECT_TRUE(got == TWaitResult::wrSignaled || got == TWaitResult::wrAbandoned);
    // A killed child may have left the event signalled; clearing it makes the wait below depend on
    // the Set that follows.
    e->Reset();
    e->Set();
    EXPECT_EQ(e->Wait(1000), TWaitResult::wrSignaled);
    EXPECT_TRUE(m->Release());
  }
}

TEST_F(NamedObjectTest, CreatorThatDiedBeforeInitialisingIsReplaced) {
  // The remains of a creator killed between creating and initialising: a
  // segment of the right name that is empty, or sized but never marked ready.
  const std::string base = "/tessel." + std::to_string(getuid()) + "." + NameScope() + ".o.";
  // Size 0 stands for a creator that died before sizing the segment, 4096 for one that died after
  // it; ftruncate fills with zeros, so nothing in it marks it ready.
  for (const off_t size : {off_t{0}, off_t{4096}}) {
    const std::string name = "STALE" + std::to_string(size);
    // O_EXCL makes the call fail if the name exists, so the leftover is certain to be the one made
    // here.
    const int fd = shm_open((base + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    auto mutex = TNamedMutex::Open(name);
    ASSERT_TRUE(mutex) << name;
    // Opening is not enough: the mutex must also work, so it is taken and released once.
    EXPECT_EQ(mutex->Acquire(100), TWaitResult::wrSignaled);
    EXPECT_TRUE(mutex->Release());
  }
}

}  // namespace
}  // namespace tessel::ipc
