// Shared pieces of the benchmarks: the deterministic rows of table T and a
// scratch directory that is removed afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace tessel::bench {

inline constexpr uint32_t BENCH_SEED = 20261218;

// A directory under the temporary directory, emptied on construction and
// removed with everything in it on destruction.
class TBenchDir {
 public:
  explicit TBenchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("tessel-bench-" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TBenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TBenchDir(const TBenchDir&) = delete;
  TBenchDir& operator=(const TBenchDir&) = delete;

  std::string Path() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Row i of table T: id, name (8-30 letters), city (one of 1000), amount,
// born (a day number), note (95-100 characters of words).
struct TBenchRow {
  int32_t id;
  std::string name;
  std::string city;
  double amount;
  int32_t born;
  std::string note;
};

class TRowGenerator {
 public:
  explicit TRowGenerator(uint32_t seed = BENCH_SEED) : random_(seed) {
    std::mt19937 cities(seed + 1);
    for (auto& city : cities_) city = Letters(cities, 5, 20);
  }

  TBenchRow Row(int32_t id) {
    TBenchRow row;
    row.id = id;
    row.name = Letters(random_, 8, 30);
    row.city = cities_[random_() % cities_.size()];
    row.amount = static_cast<double>(random_() % 1000000) / 100.0;
    row.born = 700000 + static_cast<int32_t>(random_() % 30000);
    const size_t length = 95 + random_() % 6;
    while (row.note.size() < length) {
      row.note += Letters(random_, 2, 9);
      row.note += ' ';
    }
    row.note.resize(length);
    return row;
  }

 private:
  static std::string Letters(std::mt19937& random, size_t low, size_t high) {
    std::string s(low + random() % (high - low + 1), 'a');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    s[0] = static_cast<char>(s[0] - 32);
    return s;
  }

  std::mt19937 random_;
  std::array<std::string, 1000> cities_;
};

}  // namespace tessel::bench
