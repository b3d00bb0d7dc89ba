// The server under load: 64 client threads for 30 seconds through one
// server, while local writer processes and client processes that are
// killed mid-request write the same table. This test runs about 40
// seconds, far above the usual limit, because a run that short is what
// shows leaks, lost rows and stuck locks that a quick run hides; the
// work per second scales with the machine, the checks do not.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/server/load_workload.h"
#include "tests/server/server_process.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// A number of /proc/<pid>/status ("VmRSS" in kB, "Threads").
int64_t ProcessStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Client threads through the server, each with its own connection and log.
class TClientThreads {
 public:
  TClientThreads(TServerProcess& server, int count, int32_t firstWriter, int runSeconds)
      : logs_(count), stats_(count), options_(count) {
    const auto until = steady_clock::now() + seconds(runSeconds);
    for (int i = 0; i < count; ++i) {
      options_[i].Writer = firstWriter + i;
      threads_.emplace_back([&, i, until] {
        std::ostringstream log;
        try {
          // Half the clients in Internet mode: compressed payloads under load.
          auto connection = server.Connect(true, i % 2 == 0);
          auto table = OpenRemoteAccess(*connection);
          RunWorkload(*table, options_[i], until, log, stats_[i]);
          connection->Logout();
        } catch (const std::exception& e) {
          ++stats_[i].Failures;
          stats_[i].FirstFailure = e.what();
        }
        logs_[i] = log.str();
        std::lock_guard lock(mutex_);
        ++finished_;
        done_.notify_all();
      });
    }
  }

  // Waits for every thread; false when some did not end in `limit`: a
  // request was never answered.
  bool Join(steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    const bool all = done_.wait_for(lock, limit, [&] { return finished_ == threads_.size(); });
    lock.unlock();
    if (!all) return false;
    for (std::thread& t : threads_) t.join();
    return true;
  }

  // Detaches threads that never ended, so that the test can report instead
  // of hanging.
  ~TClientThreads() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.detach();
  }

  const std::vector<std::string>& Logs() const { return logs_; }
  const std::vector<TWorkloadStats>& Stats() const { return stats_; }

 private:
  std::vector<std::string> logs_;
  std::vector<TWorkloadStats> stats_;
  std::vector<TWorkloadOptions> options_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t finished_ = 0;
};

void ExpectAllAnswered(const TClientThreads& clients, int64_t& operations) {
  for (const TWorkloadStats& s : clients.Stats()) {
    EXPECT_EQ(s.Failures, 0) << s.FirstFailure;
    EXPECT_EQ(s.Operations, s.Answered);
    EXPECT_GT(s.Operations, 0);
    operations += s.Operations;
  }
}

constexpr int CLIENTS = 64;
constexpr int WARM_UP_SECONDS = 3;
constexpr int RUN_SECONDS = 30;
// A killed client's session ends this long after its connection dropped.
constexpr int GRACE_SECONDS = 2;
// Growth of the server's resident memory from the end of the warm-up to
// the end of the run that still counts as flat: allocator caches and
// arenas settle during the warm-up, but one request's worth of leak per
// request would be hundreds of megabytes here.
constexpr int64_t RSS_TOLERANCE_KB = 24 * 1024;

TEST(RemoteLoad, ClientsAndLocalWritersLoseNothingAndTheServerStaysFlat) {
  TServerProcess server;
  server.Start({"--reconnect-grace", std::to_string(GRACE_SECONDS), "--max-connections", "200",
                "--log-level", "warning"});
  CreateLoadTable(server.DatabaseDir());
  TTempDir logs;
  TReplay replay;
  int64_t operations = 0;

  // Warm-up: the same work, briefly, so that what the server keeps for good
  // (allocator arenas, thread stacks' high water) is there before the
  // memory is first measured.
  {
    TClientThreads warm(server, CLIENTS, 1, WARM_UP_SECONDS);
    ASSERT_TRUE(warm.Join(seconds(WARM_UP_SECONDS + 120))) << "a request was never answered";
    ExpectAllAnswered(warm, operations);
    for (const std::string& log : warm.Logs()) replay.Apply(log);
  }
  std::this_thread::sleep_for(seconds(1));
  const int64_t rssWarm = ProcessStatus(server.Pid(), "VmRSS");
  const int64_t threadsWarm = ProcessStatus(server.Pid(), "Threads");

  // The run: client threads, two local writers, and client processes of
  // which one is killed every few seconds and replaced by a new one.
  const auto started = steady_clock::now();
  std::vector<TWriterProcess> locals, remotes, killed;
  for (int32_t w : {1001, 1002})
    locals.push_back(SpawnWriter(logs, "local", server.DatabaseDir(), w, RUN_SECONDS));
  int32_t nextRemote = 2001;
  for (int i = 0; i < 2; ++i)
    remotes.push_back(SpawnWriter(logs, "remote", std::to_string(server.Port()), nextRemote++,
                                  RUN_SECONDS));
  TClientThreads clients(server, CLIENTS, 101, RUN_SECONDS);
  for (int round = 0; steady_clock::now() - started < seconds(RUN_SECONDS - 6); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 + 457 * (round % 3)));
    TWriterProcess& victim = remotes[round % remotes.size()];
    kill(victim.pid, SIGKILL);
    WaitFor(victim);
    killed.push_back(victim);
    const int left = RUN_SECONDS - static_cast<int>(std::chrono::duration_cast<seconds>(
                                                        steady_clock::now() - started)
                                                        .count());
    victim = SpawnWriter(logs, "remote", std::to_string(server.Port()), nextRemote++,
                         std::max(left, 1));
  }
  ASSERT_TRUE(clients.Join(seconds(RUN_SECONDS + 120))) << "a request was never answered";
  ExpectAllAnswered(clients, operations);
  for (const TWriterProcess& p : locals) EXPECT_EQ(WaitFor(p), 0) << ReadFileBytes(p.errors);
  for (const TWriterProcess& p : remotes) EXPECT_EQ(WaitFor(p), 0) << ReadFileBytes(p.errors);
  EXPECT_GE(killed.size(), 5u);

  // Every session has ended (the killed ones after the grace).
  std::this_thread::sleep_for(seconds(GRACE_SECONDS + 2));
  const int64_t rssAfter = ProcessStatus(server.Pid(), "VmRSS");
  const int64_t threadsAfter = ProcessStatus(server.Pid(), "Threads");

  for (const std::string& log : clients.Logs()) replay.Apply(log);
  for (const auto* group : {&locals, &remotes, &killed})
    for (const TWriterProcess& p : *group) replay.Apply(ReadFileBytes(p.log));
  EXPECT_EQ(replay.Check(ReadRows(server.DatabaseDir())), "");

  // Nothing a killed client's session held is left: a local writer gets
  // the table's write lock at once.
  EXPECT_EQ(WriteLockLocally(server.DatabaseDir(), 1), 0);

  std::printf("[ load ] %lld requests, %zu rows committed; server RSS %lld kB after the warm-up, "
              "%lld kB after the run; threads %lld and %lld\n",
              static_cast<long long>(operations), replay.Committed(),
              static_cast<long long>(rssWarm), static_cast<long long>(rssAfter),
              static_cast<long long>(threadsWarm), static_cast<long long>(threadsAfter));
  ASSERT_GT(rssWarm, 0);
#ifndef __SANITIZE_ADDRESS__
  // The address checker keeps freed memory in quarantine, so a server built
  // with it grows by design; the figure means something only without it.
  EXPECT_LE(rssAfter, rssWarm + RSS_TOLERANCE_KB);
#endif
  EXPECT_LE(threadsAfter, threadsWarm);
}

}  // namespace
}  // namespace tessel::testing
