// remote_bench: requests per second and latency percentiles of three
// workloads through tessel-server (in this process, on 127.0.0.1) with 1, 8
// and 64 clients, against the same workloads on local sessions (one per
// thread) in the same run:
//   lookup  one row by key through SQL (prepare, execute, read the row)
//   block   1 000 records read as one block from the start of the table
//   insert  one appended record, outside a transaction
// Each cell runs REMOTE_BENCH_SECONDS seconds (default 2). Prints one line
// per cell and the ratio remote ÷ local of operations per second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"
#include "server/remote_server.h"
#include "server/user_store.h"

namespace {

using namespace tessel;
using Clock = std::chrono::steady_clock;

constexpr int32_t ROWS = 20000;

struct TCell {
  double opsPerSecond = 0;
  double p50 = 0, p99 = 0;  // microseconds
};

// One client's operations: set up once, then one operation per call.
class TWorker {
 public:
  virtual ~TWorker() = default;
  virtual void Lookup(int32_t key) = 0;
  virtual void Block() = 0;
  virtual void Insert(int32_t key) = 0;
};

void Fill(const std::vector<TFieldDefinition>& f, uint8_t* r, size_t size, int32_t k) {
  std::memset(r, 0, size);
  const int32_t v = k * 3;
  PutFieldValue(r, f[0], &k, false, 0, 0);
  PutFieldValue(r, f[1], &v, false, 0, 0);
}

class TLocalWorker : public TWorker {
 public:
  explicit TLocalWorker(const std::string& dir)
      : session_(false), db_(session_.OpenDataDirectory("Main", dir)) {
    cursor_ = std::make_unique<TDataCursor>(*db_);
    cursor_->SetTableName("T");
    cursor_->OpenCursor();
    record_.resize(cursor_->GetRecordBufferSize());
    block_.resize(size_t{1000} * record_.size());
  }
  void Lookup(int32_t key) override {
    TQueryStatement s(*db_);
    s.PrepareStatement("SELECT V FROM T WHERE K = " + std::to_string(key));
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
    std::vector<uint8_t> r(result->GetRecordBufferSize());
    result->SetToBegin();
    result->GetNextRecord(r.data());
  }
  void Block() override {
    int32_t count = 1000;
    cursor_->SetToBegin();
    cursor_->ReadNextRecordBlock(count, block_.data(), nullptr);
  }
  void Insert(int32_t key) override {
    Fill(cursor_->Fields(), record_.data(), record_.size(), key);
    cursor_->AppendRecord(record_.data());
  }

 private:
  TDataSession session_;
  TDataDirectory* db_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_, block_;
};

class TRemoteWorker : public TWorker {
 public:
  explicit TRemoteWorker(uint16_t port) {
    connection_.Settings().Port = port;
    connection_.Settings().UserName = "bench";
    connection_.Settings().Password = "bench";
    connection_.Login();
    db_ = std::make_unique<TRemoteDatabase>(connection_, "Main");
    cursor_ = std::make_unique<TRemoteCursor>(*db_);
    cursor_->OpenCursor("T");
    record_.resize(cursor_->GetRecordBufferSize());
    block_.resize(size_t{1000} * record_.size());
  }
  ~TRemoteWorker() override {
    cursor_.reset();
    db_.reset();
  }
  void Lookup(int32_t key) override {
    TRemoteStatement s(*db_);
    s.PrepareStatement("SELECT V FROM T WHERE K = " + std::to_string(key));
    s.ExecuteStatement();
    std::vector<uint8_t> r(s.Result()->GetRecordBufferSize());
    s.Result()->ReadAheadCount = 1;
    s.Result()->GetNextRecord(r.data());
  }
  void Block() override {
    int32_t count = 1000;
    cursor_->SetToBegin();
    cursor_->ReadRecordBlock(count, block_.data());
  }
  void Insert(int32_t key) override {
    Fill(cursor_->Fields(), record_.data(), record_.size(), key);
    cursor_->AppendRecord(record_.data());
  }

 private:
  TRemoteConnection connection_;
  std::unique_ptr<TRemoteDatabase> db_;
  std::unique_ptr<TRemoteCursor> cursor_;
  std::vector<uint8_t> record_, block_;
};

TCell Run(int clients, int seconds, int workload,
          const std::function<std::unique_ptr<TWorker>()>& make, std::atomic<int32_t>& nextKey) {
  std::vector<std::unique_ptr<TWorker>> workers;
  for (int i = 0; i < clients; ++i) workers.push_back(make());
  std::mutex mutex;
  std::vector<double> latencies;
  int64_t operations = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      std::vector<double> own;
      uint32_t seed = 12345u + static_cast<uint32_t>(i);
      while (Clock::now() < until) {
        const auto t0 = Clock::now();
        try {
          if (workload == 0) {
            seed = seed * 1103515245u + 12345u;
            workers[size_t(i)]->Lookup(1 + static_cast<int32_t>(seed % ROWS));
          } else if (workload == 1) {
            workers[size_t(i)]->Block();
          } else {
            workers[size_t(i)]->Insert(nextKey++);
          }
        } catch (const std::exception&) {
          continue;  // lock conflicts of concurrent writers are retried
        }
        own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      std::lock_guard lock(mutex);
      operations += static_cast<int64_t>(own.size());
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  workers.clear();
  std::sort(latencies.begin(), latencies.end());
  TCell cell;
  cell.opsPerSecond = static_cast<double>(operations) / elapsed;
  if (!latencies.empty()) {
    cell.p50 = latencies[latencies.size() / 2];
    cell.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return cell;
}

}  // namespace

int main() {
  const char* env = std::getenv("REMOTE_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 2;
  bench::TBenchDir dir("remote");
  {
    TDataSession session(false);
    TDataDirectory* db = session.OpenDataDirectory("Main", dir.Path());
    TQueryStatement s(*db);
    s.PrepareStatement("CREATE TABLE T (K INTEGER, V INTEGER, PRIMARY KEY (K))");
    TDataCursor* none = nullptr;
    s.ExecuteStatement(none, 0, false, nullptr, 0, nullptr);
    TDataCursor c(*db);
    c.SetTableName("T");
    c.OpenCursor();
    std::vector<uint8_t> r(c.GetRecordBufferSize());
    db->StartTransaction();
    for (int32_t k = 1; k <= ROWS; ++k) {
      Fill(c.Fields(), r.data(), r.size(), k);
      c.AppendRecord(r.data());
    }
    db->CommitTransaction();
  }
  server::TServerConfig config;
  config.Port = 0;
  config.Databases = {{"Main", dir.Path()}};
  config.UsersFile = dir.Path() + "users";
  config.LogLevel = server::TLogLevel::llError;
  config.MaxConnections = 1000;
  {
    server::TUserStore users;
    std::string error;
    users.Load(config.UsersFile, error);
    users.SetUser("bench", "bench", true, 1000);
    users.Save(error);
  }
  server::TRemoteServer server(config);
  std::string error, generated;
  if (!server.Start(error, generated)) {
    std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
    return 1;
  }
  std::thread serving([&] { server.Run(); });
  std::atomic<int32_t> nextKey{ROWS + 1};
  const char* names[] = {"lookup", "block1000", "insert"};
  std::printf("%-10s %7s | %12s %9s %9s | %12s %9s %9s | %6s\n", "workload", "clients",
              "remote op/s", "p50 us", "p99 us", "local op/s", "p50 us", "p99 us", "ratio");
  for (int workload = 0; workload < 3; ++workload) {
    for (int clients : {1, 8, 64}) {
      const TCell remote = Run(clients, seconds, workload,
                               [&] { return std::make_unique<TRemoteWorker>(server.Port()); }, nextKey);
      const TCell local = Run(clients, seconds, workload,
                              [&] { return std::make_unique<TLocalWorker>(dir.Path()); }, nextKey);
      std::printf("%-10s %7d | %12.0f %9.0f %9.0f | %12.0f %9.0f %9.0f | %6.2f\n", names[workload],
                  clients, remote.opsPerSecond, remote.p50, remote.p99, local.opsPerSecond,
                  local.p50, local.p99,
                  local.opsPerSecond > 0 ? remote.opsPerSecond / local.opsPerSecond : 0.0);
      std::fflush(stdout);
    }
  }
  server::TRemoteServer::RequestStop();
  serving.join();
  return 0;
}
