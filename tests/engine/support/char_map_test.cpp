/*
 * Checks that a language's character map lists the 256 byte values in that language's collation
 * order, and that a map is built once for a language and sort flag and then shared. The tests read
 * maps through GetLanguageCharMap into their own copies, and the cache test reads the entry count
 * of the common list behind it. That list outlives a single test, so it has to be emptied before
 * its count says anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/support/language.h"

namespace tessel {
namespace {

constexpr uint16_t FRENCH = 0x040C;
constexpr uint16_t GERMAN = 0x0407;

// Gives a byte's rank in the map, so a smaller result means it sorts earlier; a byte not in the
// map would give 256.
int Position(const TCharMap& map, uint8_t byte) {
  return static_cast<int>(std::find(map.begin(), map.end(), byte) - map.begin());
}

TEST(CharMapTest, LanguageZeroIsTheIdentity) {
  TCharMap map{};
  GetLanguageCharMap(0, 0, map);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(map[static_cast<size_t>(i)], i);
}

TEST(CharMapTest, LanguageMapsFollowCollationWithoutAccents) {
  TCharMap map{};
  GetLanguageCharMap(FRENCH, 0, map);
  TCharMap sorted = map;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i) << "a permutation";
  // Every neighbour pair is in order.
  for (size_t i = 1; i < map.size(); ++i) {
    EXPECT_LE(OSCompareCharNoAccent(FRENCH, 0, static_cast<char>(map[i - 1]),
                                    static_cast<char>(map[i])),
              0);
  }
  // Dictionary order, accents beside their letter, lower case before upper.
  EXPECT_LT(Position(map, 'a'), Position(map, 'B'));
  EXPECT_LT(Position(map, 'e'), Position(map, 0xE9));
  EXPECT_LT(Position(map, 0xE9), Position(map, 'E'));
  EXPECT_LT(Position(map, 'E'), Position(map, 'f'));
  EXPECT_LT(Position(map, '9'), Position(map, 'a'));

  TCharMap phoneBook{};
  GetLanguageCharMap(GERMAN, SORT_GERMAN_PHONE_BOOK, phoneBook);
  TCharMap built{};
  TLanguageCharMapsList::BuildCharMap(GERMAN, SORT_GERMAN_PHONE_BOOK, built);
  EXPECT_EQ(phoneBook, built);
}

TEST(CharMapTest, CacheBuildsOneMapPerPairAcrossThreads) {
  // Maps left by earlier tests would otherwise add to the count of 1 expected below.
  FreeAllCharMaps();
  std::vector<TCharMap> maps(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < maps.size(); ++t) {
    threads.emplace_back([&maps, t] { GetLanguageCharMap(GERMAN, 0, maps[t]); });
  }
  for (auto& thread : threads) thread.join();
  for (const TCharMap& map : maps) EXPECT_EQ(map, maps[0]);
  EXPECT_EQ(LanguageCharMaps().Count(), 1);
  TCharMap other{};
  {
    const TCharMapsGuard guard;  // recursive: the lookups below take it again
    GetLanguageCharMap(GERMAN, SORT_GERMAN_PHONE_BOOK, other);
    GetLanguageCharMap(GERMAN, 0, other);
  }
  EXPECT_EQ(LanguageCharMaps().Count(), 2);
  FinalizeLanguages();
  EXPECT_EQ(LanguageCharMaps().Count(), 0);
}

}  // namespace
}  // namespace tessel
