// The file layer: what TFileHandler adds on top of the operating system's
// own calls, and how in-memory files grow. Each Tessel figure is measured
// beside the plain operation doing the same work in the same run, and the
// summary after the runs gives the ratio (Tessel throughput / plain
// throughput; 1.00 means the layer costs nothing).
//
// Workloads (fixed iteration counts; every workload is run once untimed
// first, so the page cache and the allocator are warm):
//   MemoryGrow   append 16 MiB and 64 MiB in 4 KiB writes to a new
//                in-memory file (TFileHandler::Write), against appending the
//                same blocks to a std::vector<uint8_t>. The counter
//                "reserved/size" is the memory the file held per byte.
//   DiskWrite    write a new 64 MiB disk file in 4 KiB blocks, through the
//                classic Seek + Write under the file's section and through
//                WriteAt, against pwrite on a plain descriptor. No flush on
//                either side (equal durability: none); the file is removed
//                outside the timing and created afresh in every iteration
//                on both sides.
//   DiskRead     read a 64 MiB disk file in 4 KiB blocks, sequentially,
//                through Seek + Read and through ReadAt, against pread. Warm
//                page cache; a checksum of the bytes read is compared.
//   CreateClose  create 1 000 files, write 4 KiB into each and close it,
//                through TFileHandler (CreateFile, WriteAt, CloseFile),
//                against open(O_CREAT) + pwrite + close. The files are
//                deleted after each iteration, outside the timing.
//   OpenClose    open and close one existing file 10 000 times through
//                TFileHandler (share markers included), against open + close.
//
// Run: build/release/bench/file_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/support/file_handler.h"
#include "engine/support/memory_file.h"

namespace tessel::bench {
namespace {

constexpr int32_t kBlock = 4096;
constexpr int64_t kDiskBytes = int64_t{64} << 20;
constexpr int kCreateCount = 1000;
constexpr int kOpenCount = 10000;

TBenchDir& Dir() {
  static TBenchDir dir("file");
  return dir;
}

const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> block = [] {
    std::vector<uint8_t> bytes(kBlock);
    std::mt19937 random(BENCH_SEED);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }();
  return block;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "file_bench: %s failed\n", what);
    std::abort();
  }
}

// Runs `work` once untimed, then once per iteration.
template <typename Work>
void Timed(benchmark::State& state, Work work) {
  work();
  for (auto _ : state) work();
}

// --- In-memory growth -------------------------------------------------------------------

void BM_TesselMemoryGrow(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  double reserved = 0;
  Timed(state, [&] {
    TFileHandler handler(Dir().Path() + "grow.dat", true);
    handler.CreateFile();
    for (int64_t done = 0; done < bytes; done += kBlock) handler.Write(Block().data(), kBlock);
    reserved = static_cast<double>(static_cast<TMemoryFile*>(handler.File())->Allocated());
    handler.CloseFile();
    handler.DeleteFile();
  });
  state.counters["reserved/size"] = reserved / static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_PlainMemoryGrow(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  double reserved = 0;
  Timed(state, [&] {
    std::vector<uint8_t> buffer;
    for (int64_t done = 0; done < bytes; done += kBlock) {
      buffer.insert(buffer.end(), Block().begin(), Block().end());
    }
    benchmark::DoNotOptimize(buffer.data());
    reserved = static_cast<double>(buffer.capacity());
  });
  state.counters["reserved/size"] = reserved / static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * bytes);
}

// --- Disk writes and reads --------------------------------------------------------------

enum TWay : int { wyClassic = 0, wyPositional = 1 };
const char* const kWayNames[] = {"Seek + Read/Write", "ReadAt/WriteAt"};

// Runs `work` once untimed, then once per iteration, removing the file
// `name` before each run outside the timing.
template <typename Work>
void TimedOnNewFile(benchmark::State& state, const std::string& name, Work work) {
  std::filesystem::remove(name);
  work();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(name);
    state.ResumeTiming();
    work();
  }
  std::filesystem::remove(name);
}

void BM_TesselDiskWrite(benchmark::State& state) {
  const auto way = static_cast<TWay>(state.range(0));
  const std::string name = Dir().Path() + "write.dat";
  TimedOnNewFile(state, name, [&] {
    TFileHandler handler(name);
    handler.CreateFile();
    for (int64_t at = 0; at < kDiskBytes; at += kBlock) {
      if (way == wyClassic) {
        TFileHandlerGuard guard(handler);
        handler.Seek(at, SEEK_FROM_BEGIN);
        handler.Write(Block().data(), kBlock);
      } else {
        handler.WriteAt(at, Block().data(), kBlock);
      }
    }
    handler.CloseFile();
  });
  state.SetLabel(kWayNames[way]);
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
}

void BM_PlainDiskWrite(benchmark::State& state) {
  const std::string name = Dir().Path() + "plain_write.dat";
  TimedOnNewFile(state, name, [&] {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    Check(fd >= 0, "open");
    for (int64_t at = 0; at < kDiskBytes; at += kBlock) {
      Check(::pwrite(fd, Block().data(), kBlock, at) == kBlock, "pwrite");
    }
    ::close(fd);
  });
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
}

const std::string& ReadFile() {
  static const std::string name = [] {
    const std::string path = Dir().Path() + "read.dat";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    Check(fd >= 0, "open");
    for (int64_t at = 0; at < kDiskBytes; at += kBlock) {
      Check(::pwrite(fd, Block().data(), kBlock, at) == kBlock, "pwrite");
    }
    ::close(fd);
    return path;
  }();
  return name;
}

void BM_TesselDiskRead(benchmark::State& state) {
  const auto way = static_cast<TWay>(state.range(0));
  std::vector<uint8_t> buffer(kBlock);
  uint64_t sum = 0;
  TFileHandler handler(ReadFile());
  handler.OpenFile();
  Timed(state, [&] {
    sum = 0;
    for (int64_t at = 0; at < kDiskBytes; at += kBlock) {
      if (way == wyClassic) {
        TFileHandlerGuard guard(handler);
        handler.Seek(at, SEEK_FROM_BEGIN);
        handler.Read(buffer.data(), kBlock);
      } else {
        handler.ReadAt(at, buffer.data(), kBlock);
      }
      sum += buffer[static_cast<size_t>(at / kBlock) % kBlock];
    }
  });
  handler.CloseFile();
  state.SetLabel(kWayNames[way]);
  state.counters["checksum"] = static_cast<double>(sum);
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
}

void BM_PlainDiskRead(benchmark::State& state) {
  std::vector<uint8_t> buffer(kBlock);
  uint64_t sum = 0;
  const int fd = ::open(ReadFile().c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "open");
  Timed(state, [&] {
    sum = 0;
    for (int64_t at = 0; at < kDiskBytes; at += kBlock) {
      Check(::pread(fd, buffer.data(), kBlock, at) == kBlock, "pread");
      sum += buffer[static_cast<size_t>(at / kBlock) % kBlock];
    }
  });
  ::close(fd);
  state.counters["checksum"] = static_cast<double>(sum);
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
}

// --- Creating, opening and closing files ------------------------------------------------

std::string CreatedName(int i) { return Dir().Path() + "c" + std::to_string(i) + ".DAT"; }

void RemoveCreated() {
  for (int i = 0; i < kCreateCount; ++i) ::unlink(CreatedName(i).c_str());
}

// Runs `work` once untimed, then once per iteration, removing the created
// files after each run outside the timing.
template <typename Work>
void TimedCreates(benchmark::State& state, Work work) {
  work();
  RemoveCreated();
  for (auto _ : state) {
    work();
    state.PauseTiming();
    RemoveCreated();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCreateCount);
}

void BM_TesselCreateClose(benchmark::State& state) {
  TimedCreates(state, [] {
    for (int i = 0; i < kCreateCount; ++i) {
      TFileHandler handler(CreatedName(i));
      handler.CreateFile();
      handler.WriteAt(0, Block().data(), kBlock);
      handler.CloseFile();
    }
  });
}

void BM_PlainCreateClose(benchmark::State& state) {
  TimedCreates(state, [] {
    for (int i = 0; i < kCreateCount; ++i) {
      const int fd = ::open(CreatedName(i).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      Check(fd >= 0 && ::pwrite(fd, Block().data(), kBlock, 0) == kBlock, "create");
      ::close(fd);
    }
  });
}

void BM_TesselOpenClose(benchmark::State& state) {
  Timed(state, [&] {
    for (int i = 0; i < kOpenCount; ++i) {
      TFileHandler handler(ReadFile());
      handler.OpenFile();
      handler.CloseFile();
    }
  });
  state.SetItemsProcessed(state.iterations() * kOpenCount);
}

void BM_PlainOpenClose(benchmark::State& state) {
  Timed(state, [&] {
    for (int i = 0; i < kOpenCount; ++i) {
      const int fd = ::open(ReadFile().c_str(), O_RDWR | O_CLOEXEC);
      Check(fd >= 0, "open");
      ::close(fd);
    }
  });
  state.SetItemsProcessed(state.iterations() * kOpenCount);
}

constexpr int kIterations = 5;

BENCHMARK(BM_TesselMemoryGrow)->Arg(16)->Arg(64)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_PlainMemoryGrow)->Arg(16)->Arg(64)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_TesselDiskWrite)->Arg(wyClassic)->Arg(wyPositional)->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(BM_PlainDiskWrite)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_TesselDiskRead)->Arg(wyClassic)->Arg(wyPositional)->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(BM_PlainDiskRead)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_TesselCreateClose)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_PlainCreateClose)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_TesselOpenClose)->Iterations(kIterations)->UseRealTime();
BENCHMARK(BM_PlainOpenClose)->Iterations(kIterations)->UseRealTime();

// --- Summary ----------------------------------------------------------------------------

// Prints the usual table and keeps each run's rate (bytes or items per
// second) for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        const auto it = run.counters.find(counter);
        if (it != run.counters.end()) rates_[Key(run.benchmark_name())] = it->second.value;
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nRatios (Tessel / plain, throughput):\n");
    const struct {
      const char* tessel;
      const char* plain;
      const char* what;
    } pairs[] = {
        {"BM_TesselMemoryGrow/16", "BM_PlainMemoryGrow/16", "memory file grows to 16 MiB"},
        {"BM_TesselMemoryGrow/64", "BM_PlainMemoryGrow/64", "memory file grows to 64 MiB"},
        {"BM_TesselDiskWrite/0", "BM_PlainDiskWrite", "disk write, Seek + Write"},
        {"BM_TesselDiskWrite/1", "BM_PlainDiskWrite", "disk write, WriteAt"},
        {"BM_TesselDiskRead/0", "BM_PlainDiskRead", "disk read, Seek + Read"},
        {"BM_TesselDiskRead/1", "BM_PlainDiskRead", "disk read, ReadAt"},
        {"BM_TesselCreateClose", "BM_PlainCreateClose", "create, write 4 KiB, close"},
        {"BM_TesselOpenClose", "BM_PlainOpenClose", "open and close"},
    };
    for (const auto& pair : pairs) {
      const auto tessel = rates_.find(pair.tessel);
      const auto plain = rates_.find(pair.plain);
      if (tessel == rates_.end() || plain == rates_.end() || plain->second <= 0) continue;
      std::printf("  %-30s ratio %.2f\n", pair.what, tessel->second / plain->second);
    }
  }

 private:
  // The name without the fixed suffixes ("/iterations:5/real_time").
  static std::string Key(const std::string& name) {
    const size_t cut = name.find("/iterations:");
    return cut == std::string::npos ? name : name.substr(0, cut);
  }

  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tessel::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
