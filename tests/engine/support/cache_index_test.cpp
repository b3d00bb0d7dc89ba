// The number map and recency chains the page and block caches are built on.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/support/cache_index.h"

namespace tessel::testing {
namespace {

struct TUnit : TCacheEntry<TUnit> {
  explicit TUnit(int32_t n) : Number(n) {}
  int32_t Number;
};

// Random adds and removals against std::map: numbers in clusters of
// consecutive values and far apart, so that runs of the probe table wrap
// around its end and removal has to shift entries back across it.
TEST(CacheIndexTest, TheMapAgreesWithAnOrderedMapThroughAddsAndRemovals) {
  std::mt19937 random(4711);
  TNumberMap<TUnit> map;
  std::map<int32_t, TUnit*> model;
  for (int op = 0; op < 200000; ++op) {
    const int32_t number = random() % 2 == 0 ? 1 + static_cast<int32_t>(random() % 3000)
                                             : static_cast<int32_t>(random() % 2000000000) + 1;
    const auto it = model.find(number);
    if (it == model.end()) {
      model[number] = map.Insert(number, std::make_unique<TUnit>(number));
    } else if (random() % 2 == 0) {
      std::unique_ptr<TUnit> removed = map.Remove(number);
      ASSERT_EQ(removed.get(), it->second) << number;
      model.erase(it);
    }
    ASSERT_EQ(map.Size(), model.size());
    if (op % 1000 == 0) {
      for (const auto& [n, unit] : model) ASSERT_EQ(map.Find(n), unit) << n;
      for (int32_t n = 1; n <= 3000; ++n) {
        if (model.count(n) == 0) {
          ASSERT_EQ(map.Find(n), nullptr) << n;
        }
      }
    }
  }
  EXPECT_EQ(map.Remove(0), nullptr);
  size_t visited = 0;
  map.ForEach([&](TUnit* unit) {
    ++visited;
    EXPECT_EQ(model.at(unit->Number), unit);
  });
  EXPECT_EQ(visited, model.size());
  size_t drained = 0;
  map.Drain([&](std::unique_ptr<TUnit> unit) { drained += unit != nullptr ? 1 : 0; });
  EXPECT_EQ(drained, model.size());
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(map.Find(model.begin()->first), nullptr);
}

TEST(CacheIndexTest, AChainKeepsItsEntriesMostRecentFirst) {
  std::vector<std::unique_ptr<TUnit>> units;
  for (int32_t n = 1; n <= 4; ++n) units.push_back(std::make_unique<TUnit>(n));
  TRecencyChain<TUnit> chain;
  for (auto& unit : units) chain.PushFront(unit.get(), 3, static_cast<uint64_t>(unit->Number));
  auto order = [&] {
    std::vector<int32_t> numbers;
    for (TUnit* u = chain.MostRecent(); u != nullptr; u = u->LessRecent) numbers.push_back(u->Number);
    return numbers;
  };
  EXPECT_EQ(order(), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(chain.LeastRecent()->Number, 1);
  // Removing the ends and the middle keeps both directions linked.
  chain.Remove(units[0].get());
  chain.Remove(units[3].get());
  chain.Remove(units[2].get());
  EXPECT_EQ(order(), (std::vector<int32_t>{2}));
  EXPECT_EQ(chain.LeastRecent(), units[1].get());
  EXPECT_EQ(units[0]->Chain, NO_CACHE_CHAIN);
  chain.PushFront(units[0].get(), 3, 9);
  EXPECT_EQ(order(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(chain.Size(), 2u);
  EXPECT_EQ(units[0]->Chain, 3);
  EXPECT_EQ(units[0]->Tick, 9u);
}

}  // namespace
}  // namespace tessel::testing
