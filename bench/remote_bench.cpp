// remote_bench: requests per second and latency percentiles of three
// workloads through tessel-server (in this process, on 127.0.0.1) with 1, 8
// and 64 clients, against the same workloads on local sessions (one per
// thread) and against PostgreSQL (started by the benchmark on a Unix
// socket of its own) in the same run:
//   lookup  one row by key: Tessel a key search on the cursor's primary
//           index (remote: one request), PostgreSQL a prepared SELECT
//           executed with the key as its parameter
//   block   1 000 records read as one block from the start of the table
//           (PostgreSQL: a prepared SELECT ... ORDER BY k LIMIT 1000)
//   insert  one appended record, outside a transaction (autocommit)
// Each cell runs REMOTE_BENCH_SECONDS seconds (default 2). Prints one line
// per cell and the ratios remote ÷ local and remote ÷ PostgreSQL of
// operations per second.
//
// PostgreSQL: the binaries of TESSEL_BENCH_PG_BIN (default
// /usr/lib/postgresql/15/bin); initdb into a scratch directory, postgres on
// a Unix socket in it (no TCP), stopped at the end. Run as root, both run
// as the user "postgres". Without libpq at build time, or without the
// binaries, the PostgreSQL columns are skipped with a message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef TESSEL_BENCH_POSTGRES
#include <libpq-fe.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
constexpr int32_t BLOCK = 1000;

struct TCell {
  double opsPerSecond = 0;
  double p50 = 0, p99 = 0;  // microseconds
  bool ran = false;
};

// One client's operations: set up once, then one operation per call. An
// operation checks what it read (the key found, the records of the block),
// so that no side is timed on less work.
class TWorker {
 public:
  virtual ~TWorker() = default;
  virtual void Lookup(int32_t key) = 0;
  virtual void Block() = 0;
  virtual void Insert(int32_t key) = 0;
};

[[noreturn]] void Wrong(const std::string& what) {
  std::fprintf(stderr, "remote_bench: %s\n", what.c_str());
  std::exit(1);
}

void Fill(const std::vector<TFieldDefinition>& f, uint8_t* r, size_t size, int32_t k) {
  std::memset(r, 0, size);
  const int32_t v = k * 3;
  PutFieldValue(r, f[0], &k, false, 0, 0);
  PutFieldValue(r, f[1], &v, false, 0, 0);
}

int32_t ValueOf(const std::vector<TFieldDefinition>& f, const uint8_t* r) {
  int32_t v = 0;
  GetFieldValue(r, f[1], &v);
  return v;
}

// The key search and the block through a cursor, local or remote alike.
template <typename TCursor>
void FindOn(TCursor& cursor, std::vector<uint8_t>& key, std::vector<uint8_t>& found, int32_t k) {
  Fill(cursor.Fields(), key.data(), key.size(), k);
  if (!cursor.Find(false, key.data(), 1, false, 0, found.data()) ||
      ValueOf(cursor.Fields(), found.data()) != k * 3)
    Wrong("key " + std::to_string(k) + " not found");
}

class TLocalWorker : public TWorker {
 public:
  explicit TLocalWorker(const std::string& dir)
      : session_(false), db_(session_.OpenDataDirectory("Main", dir)), cursor_(*db_) {
    cursor_.SetTableName("T");
    cursor_.OpenCursor();
    key_.resize(cursor_.GetRecordBufferSize());
    found_.resize(key_.size());
    block_.resize(size_t{BLOCK} * key_.size());
  }
  void Lookup(int32_t k) override { FindOn(cursor_, key_, found_, k); }
  void Block() override {
    int32_t count = BLOCK;
    cursor_.SetToBegin();
    cursor_.ReadNextRecordBlock(count, block_.data(), nullptr);
    if (count != BLOCK) Wrong("short block");
  }
  void Insert(int32_t k) override {
    Fill(cursor_.Fields(), key_.data(), key_.size(), k);
    cursor_.AppendRecord(key_.data());
  }

 private:
  TDataSession session_;
  TDataDirectory* db_;
  TDataCursor cursor_;
  std::vector<uint8_t> key_, found_, block_;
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
    key_.resize(cursor_->GetRecordBufferSize());
    found_.resize(key_.size());
    block_.resize(size_t{BLOCK} * key_.size());
  }
  ~TRemoteWorker() override {
    cursor_.reset();
    db_.reset();
  }
  void Lookup(int32_t k) override { FindOn(*cursor_, key_, found_, k); }
  void Block() override {
    int32_t count = BLOCK;
    cursor_->SetToBegin();
    cursor_->ReadRecordBlock(count, block_.data());
    if (count != BLOCK) Wrong("short block");
  }
  void Insert(int32_t k) override {
    Fill(cursor_->Fields(), key_.data(), key_.size(), k);
    cursor_->AppendRecord(key_.data());
  }

 private:
  TRemoteConnection connection_;
  std::unique_ptr<TRemoteDatabase> db_;
  std::unique_ptr<TRemoteCursor> cursor_;
  std::vector<uint8_t> key_, found_, block_;
};

#ifdef TESSEL_BENCH_POSTGRES

// A PostgreSQL cluster of its own: initdb into `dir`, the server listening
// only on a Unix socket in `dir`, stopped (fast shutdown) on destruction.
class TPostgres {
 public:
  TPostgres(const std::string& bin, const std::string& dir) : dir_(dir) {
    // initdb and postgres refuse to run as root.
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (pw == nullptr) {
        error_ = "running as root and there is no user \"postgres\" to run PostgreSQL as";
        return;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    std::filesystem::create_directories(dir_);
    if (uid_ != 0 && chown(dir_.c_str(), uid_, gid_) != 0) {
      error_ = "cannot hand " + dir_ + " to the user postgres";
      return;
    }
    const std::string data = dir_ + "/data";
    if (Run({bin + "/initdb", "-D", data, "-A", "trust", "-U", "bench", "-E", "UTF8",
             "--no-sync", "--no-instructions"}, false) != 0) {
      error_ = "initdb failed (see " + dir_ + "/pg.log)";
      return;
    }
    pid_ = Run({bin + "/postgres", "-D", data, "-k", dir_, "-c", "listen_addresses=",
                "-c", "max_connections=200", "-c", "shared_buffers=128MB",
                "-c", "synchronous_commit=off"}, true);
    // Ready when a connection succeeds.
    for (int i = 0; i < 300; ++i) {
      if (PQping(ConnectionInfo().c_str()) == PQPING_OK) return;
      usleep(20000);
    }
    error_ = "postgres did not start (see " + dir_ + "/pg.log)";
  }
  ~TPostgres() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Error() const { return error_; }
  std::string ConnectionInfo() const {
    return "host=" + dir_ + " user=bench dbname=postgres";
  }

 private:
  // Runs `args` as the PostgreSQL user with its output in pg.log: waits for
  // it and returns the exit status, or with `background` returns its pid.
  int Run(std::vector<std::string> args, bool background) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logName = dir_ + "/pg.log";
    const int log = open(logName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (uid_ != 0 && (setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (log >= 0) close(log);
    if (pid < 0) return -1;
    if (background) return pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  std::string error_;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The same three operations through libpq: prepared statements, binary
// parameters and results, autocommit.
class TPostgresWorker : public TWorker {
 public:
  explicit TPostgresWorker(const std::string& info) : c_(PQconnectdb(info.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) Wrong(std::string("libpq: ") + PQerrorMessage(c_));
    Prepare("lookup", "SELECT v FROM t WHERE k = $1", 1);
    Prepare("block", "SELECT k, v FROM t ORDER BY k LIMIT 1000", 0);
    Prepare("insert", "INSERT INTO t VALUES ($1, $2)", 2);
  }
  ~TPostgresWorker() override { PQfinish(c_); }
  void Lookup(int32_t k) override {
    PGresult* r = Execute("lookup", {k});
    if (PQntuples(r) != 1 || Int(r, 0, 0) != k * 3) Wrong("key " + std::to_string(k));
    PQclear(r);
  }
  void Block() override {
    PGresult* r = Execute("block", {});
    if (PQntuples(r) != BLOCK) Wrong("short block");
    int64_t sum = 0;
    for (int i = 0; i < BLOCK; ++i) sum += Int(r, i, 0) + Int(r, i, 1);
    if (sum == 0) Wrong("empty block");
    PQclear(r);
  }
  void Insert(int32_t k) override { PQclear(Execute("insert", {k, k * 3})); }

 private:
  void Prepare(const char* name, const char* sql, int count) {
    const Oid types[2] = {23, 23};  // int4
    PGresult* r = PQprepare(c_, name, sql, count, types);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Wrong(std::string("prepare: ") + PQerrorMessage(c_));
    PQclear(r);
  }
  PGresult* Execute(const char* name, std::vector<int32_t> values) {
    std::vector<uint32_t> network(values.size());
    std::vector<const char*> pointers(values.size());
    std::vector<int> lengths(values.size(), 4), formats(values.size(), 1);
    for (size_t i = 0; i < values.size(); ++i) {
      network[i] = htonl(static_cast<uint32_t>(values[i]));
      pointers[i] = reinterpret_cast<const char*>(&network[i]);
    }
    PGresult* r = PQexecPrepared(c_, name, static_cast<int>(values.size()), pointers.data(),
                                 lengths.data(), formats.data(), 1);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
      Wrong(std::string("execute: ") + PQerrorMessage(c_));
    return r;
  }
  static int32_t Int(const PGresult* r, int row, int column) {
    uint32_t v;
    std::memcpy(&v, PQgetvalue(r, row, column), 4);
    return static_cast<int32_t>(ntohl(v));
  }

  PGconn* c_;
};

// Table t as table T: k integer primary key, v integer, the same rows.
bool LoadPostgres(const std::string& info) {
  PGconn* c = PQconnectdb(info.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  for (const char* sql : {"CREATE TABLE t (k integer PRIMARY KEY, v integer)",
                          "INSERT INTO t SELECT g, g * 3 FROM generate_series(1, 20000) g",
                          "VACUUM ANALYZE t"}) {
    if (!ok) break;
    PGresult* r = PQexec(c, sql);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "remote_bench: %s: %s", sql, PQerrorMessage(c));
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

#endif

// Runs `clients` workers of one kind on one workload for `seconds`.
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
            workers[size_t(i)]->Lookup(1 + static_cast<int32_t>((seed >> 8) % ROWS));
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
  cell.ran = true;
  cell.opsPerSecond = static_cast<double>(operations) / elapsed;
  if (!latencies.empty()) {
    cell.p50 = latencies[latencies.size() / 2];
    cell.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return cell;
}

double Ratio(const TCell& a, const TCell& b) {
  return a.ran && b.ran && b.opsPerSecond > 0 ? a.opsPerSecond / b.opsPerSecond : 0.0;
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

  bool postgres = false;
#ifdef TESSEL_BENCH_POSTGRES
  const char* pgBin = std::getenv("TESSEL_BENCH_PG_BIN");
  TPostgres cluster(pgBin && *pgBin ? pgBin : "/usr/lib/postgresql/15/bin",
                    dir.Path() + "postgres");
  if (!cluster.Error().empty())
    std::fprintf(stderr, "remote_bench: PostgreSQL skipped: %s\n", cluster.Error().c_str());
  else
    postgres = LoadPostgres(cluster.ConnectionInfo());
#else
  std::fprintf(stderr, "remote_bench: PostgreSQL skipped: built without libpq\n");
#endif

  std::atomic<int32_t> nextKey{ROWS + 1};
  const char* names[] = {"lookup", "block1000", "insert"};
  std::printf("%-10s %7s | %11s %8s %8s | %11s %8s %8s | %11s %8s %8s | %6s %6s\n", "workload",
              "clients", "remote op/s", "p50 us", "p99 us", "local op/s", "p50 us", "p99 us",
              "pg op/s", "p50 us", "p99 us", "r/loc", "r/pg");
  for (int workload = 0; workload < 3; ++workload) {
    for (int clients : {1, 8, 64}) {
      const TCell remote = Run(clients, seconds, workload,
                               [&] { return std::make_unique<TRemoteWorker>(server.Port()); }, nextKey);
      const TCell local = Run(clients, seconds, workload,
                              [&] { return std::make_unique<TLocalWorker>(dir.Path()); }, nextKey);
      TCell pg;
#ifdef TESSEL_BENCH_POSTGRES
      if (postgres)
        pg = Run(clients, seconds, workload,
                 [&] { return std::make_unique<TPostgresWorker>(cluster.ConnectionInfo()); },
                 nextKey);
#endif
      std::printf("%-10s %7d | %11.0f %8.0f %8.0f | %11.0f %8.0f %8.0f | %11.0f %8.0f %8.0f | "
                  "%6.2f %6.2f\n",
                  names[workload], clients, remote.opsPerSecond, remote.p50, remote.p99,
                  local.opsPerSecond, local.p50, local.p99, pg.opsPerSecond, pg.p50, pg.p99,
                  Ratio(remote, local), Ratio(remote, pg));
      std::fflush(stdout);
    }
  }
  (void)postgres;
  server::TRemoteServer::RequestStop();
  serving.join();
  return 0;
}
