/*
 * Fills one pointer list from several threads at once, then checks how the duplicate setting
 * treats a pointer that is added twice.
 */
#include "platform/framework/thread_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tessel {
namespace {

TEST(ThreadListTest, ThreadsAddingAndWalkingUnderTheLockLoseNothing) {
  TThreadList<int> list;
  list.SetDuplicates(dupAccept);
  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        list.Add(&value);
        auto locked = list.LockList();  // the lock is recursive
        list.Add(&value);
        ASSERT_EQ(locked->back(), &value);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads x 1000 rounds x 2 adds = 8000; dupAccept is what lets the same pointer count each
  // time.
  EXPECT_EQ(list.Count(), 8000);
}

TEST(ThreadListTest, DuplicatesAreDroppedOrRefused) {
  TThreadList<int> list;
  int a = 0, b = 0;
  list.Add(&a);
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(list.Count(), 2);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(&b), std::invalid_argument);
  list.Remove(&a);
  // With a removed, b has moved up to index 0.
  EXPECT_EQ((*list.LockList())[0], &b);
}

}  // namespace
}  // namespace tessel
