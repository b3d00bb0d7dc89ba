// The server under load and under failure: many clients and a local
// process writing one table lose and duplicate nothing; a client or the
// server killed in the middle leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/table_definition.h"
#include "engine/sql/query_statement.h"
#include "tests/server/server_process.h"
#include "tests/support/engine_errors.h"

namespace tessel::testing {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A local session on the server's database directory.
struct TLocal {
  explicit TLocal(const std::string& dir)
      : session(false), db(session.OpenDataDirectory("Main", dir)) {}
  void Sql(const std::string& text) {
    TQueryStatement s(*db);
    s.PrepareStatement(text);
    TDataCursor* result = nullptr;
    s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
  }
  std::unique_ptr<TDataCursor> Open(const std::string& table) {
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName(table);
    c->OpenCursor();
    return c;
  }
  TDataSession session;
  TDataDirectory* db;
};

void Fill(const std::vector<TFieldDefinition>& fields, uint8_t* record, size_t size, int32_t key,
          int32_t writer) {
  std::memset(record, 0, size);
  PutFieldValue(record, fields[0], &key, false, 0, 0);
  PutFieldValue(record, fields[1], &writer, false, 0, 0);
}

// Keys of every record, counted.
std::map<int32_t, int> Keys(TDataCursor& c) {
  std::map<int32_t, int> keys;
  std::vector<uint8_t> r(c.GetRecordBufferSize());
  c.SetToBegin();
  while (c.GetNextRecord(r.data()) == 0) {
    int32_t k = 0;
    GetFieldValue(r.data(), c.Fields()[0], &k);
    ++keys[k];
  }
  return keys;
}

bool IsLockFailure(uint16_t code) {
  return code == TESSEL_LOCKED || code == TESSEL_LOCKTIMEOUT || code == TESSEL_RECLOCKFAILED;
}

TEST(RemoteFaults, ClientsAndALocalWriterLoseAndDuplicateNothing) {
  // Scaled down for CI; TESSEL_SERVER_LOAD_CLIENTS=64 and
  // TESSEL_SERVER_LOAD_SECONDS=30 for the full run.
  const int clients = EnvInt("TESSEL_SERVER_LOAD_CLIENTS", 4);
  const int seconds = EnvInt("TESSEL_SERVER_LOAD_SECONDS", 2);
  TServerProcess server;
  server.Start({"--max-connections", std::to_string(clients + 8)});
  TLocal local(server.DatabaseDir());
  // No key index: a row stored twice would show.
  local.Sql("CREATE TABLE L (K INTEGER, W INTEGER)");

  std::mutex mutex;
  std::vector<int32_t> acknowledged;
  std::atomic<int> otherFailures{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto writer = [&](int w, const std::function<void(uint8_t*)>& append,
                    const std::vector<TFieldDefinition>& fields, size_t size) {
    std::vector<uint8_t> r(size);
    for (int32_t n = 1; std::chrono::steady_clock::now() < until; ++n) {
      const int32_t key = w * 1000000 + n;
      Fill(fields, r.data(), size, key, w);
      const uint16_t code = ErrorOf([&] { append(r.data()); });
      if (code == 0) {
        std::lock_guard lock(mutex);
        acknowledged.push_back(key);
      } else if (!IsLockFailure(code)) {
        ++otherFailures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w <= clients; ++w) {
    threads.emplace_back([&, w] {
      auto c = server.Connect(true, w % 2 == 0);
      TRemoteDatabase db(*c, "Main");
      TRemoteCursor cursor(db);
      cursor.OpenCursor("L");
      writer(w, [&](uint8_t* r) { cursor.AppendRecord(r); }, cursor.Fields(),
             cursor.GetRecordBufferSize());
    });
  }
  threads.emplace_back([&] {
    TLocal own(server.DatabaseDir());
    auto cursor = own.Open("L");
    writer(999, [&](uint8_t* r) { cursor->AppendRecord(r); }, cursor->Fields(),
           cursor->GetRecordBufferSize());
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(otherFailures.load(), 0);
  auto cursor = local.Open("L");
  const std::map<int32_t, int> keys = Keys(*cursor);
  EXPECT_EQ(keys.size(), acknowledged.size());
  for (int32_t k : acknowledged) EXPECT_EQ(keys.count(k) ? keys.at(k) : 0, 1) << k;
  EXPECT_GT(acknowledged.size(), static_cast<size_t>(clients));
}

TEST(RemoteFaults, AKilledClientsTransactionIsRolledBackAndItsLocksReleased) {
  TServerProcess server;
  server.Start({"--reconnect-grace", "1"});
  TLocal local(server.DatabaseDir());
  local.Sql("CREATE TABLE T (K INTEGER, W INTEGER)");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    try {
      auto c = server.Connect();
      TRemoteDatabase db(*c, "Main");
      TRemoteCursor cursor(db);
      cursor.OpenCursor("T");
      db.StartTransaction();
      std::vector<uint8_t> r(cursor.GetRecordBufferSize());
      Fill(cursor.Fields(), r.data(), r.size(), 1, 1);
      cursor.AppendRecord(r.data());
      // Mid-request: the next request is on its way when the kill comes.
      c->BeginRequest(REQUEST_GETTABLENAMES);
      c->Request().Pack32(db.Handle());
      c->Send();
      (void)!write(ready[1], "x", 1);
      pause();
    } catch (...) {
    }
    _exit(1);
  }
  char ch;
  ASSERT_EQ(read(ready[0], &ch, 1), 1);
  auto cursor = local.Open("T");
  std::vector<uint8_t> r(cursor->GetRecordBufferSize());
  Fill(cursor->Fields(), r.data(), r.size(), 2, 2);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The server notices, waits the grace for a reconnect, then ends the
  // session: its transaction rolls back and the write lock it held goes.
  uint16_t code = 1;
  for (int i = 0; i < 100 && code != 0; ++i) {
    code = ErrorOf([&] { cursor->AppendRecord(r.data()); });
    if (code != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Keys(*cursor), (std::map<int32_t, int>{{2, 1}}));
  EXPECT_NE(server.Log().find("event=session-ended"), std::string::npos);
}

TEST(RemoteFaults, AfterTheServerIsKilledAndRestartedNothingStaysLockedAndClientsGoOn) {
  TServerProcess server;
  server.Start();
  TLocal local(server.DatabaseDir());
  local.Sql("CREATE TABLE T (K INTEGER, W INTEGER)");
  auto c = server.Connect();
  {
    TRemoteDatabase db(*c, "Main");
    TRemoteCursor cursor(db);
    cursor.OpenCursor("T");
    db.StartTransaction();
    std::vector<uint8_t> r(cursor.GetRecordBufferSize());
    Fill(cursor.Fields(), r.data(), r.size(), 1, 1);
    cursor.AppendRecord(r.data());
    server.Kill();
    // The session is gone with the server: the reconnect is refused.
    EXPECT_NE(ErrorOf([&] { cursor.SetToBegin(); }), 0);
    server.Start();
    EXPECT_NE(ErrorOf([&] { cursor.SetToBegin(); }), 0);
  }
  // A local writer is not held up by anything the dead server had.
  auto cursor = local.Open("T");
  std::vector<uint8_t> r(cursor->GetRecordBufferSize());
  Fill(cursor->Fields(), r.data(), r.size(), 2, 2);
  local.session.SetLockRetries(1);
  EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(r.data()); }), 0);
  // The client logs in again and carries on; the uncommitted row is gone.
  c->Disconnect();
  c->Login();
  TRemoteDatabase db(*c, "Main");
  TRemoteCursor again(db);
  again.OpenCursor("T");
  EXPECT_EQ(again.GetRecordCount(), 1);
}

TEST(RemoteFaults, StoppingTheServerRollsBackOpenTransactions) {
  TServerProcess server;
  server.Start();
  TLocal local(server.DatabaseDir());
  local.Sql("CREATE TABLE T (K INTEGER, W INTEGER)");
  auto c = server.Connect();
  TRemoteDatabase db(*c, "Main");
  TRemoteCursor cursor(db);
  cursor.OpenCursor("T");
  db.StartTransaction();
  std::vector<uint8_t> r(cursor.GetRecordBufferSize());
  Fill(cursor.Fields(), r.data(), r.size(), 1, 1);
  cursor.AppendRecord(r.data());
  EXPECT_TRUE(server.Stop());
  auto mine = local.Open("T");
  Fill(mine->Fields(), r.data(), r.size(), 2, 2);
  EXPECT_EQ(ErrorOf([&] { mine->AppendRecord(r.data()); }), 0);
  EXPECT_EQ(Keys(*mine), (std::map<int32_t, int>{{2, 1}}));
}

TEST(RemoteFaults, AChangeWhoseReplyWasLostIsNotAppliedTwice) {
  TServerProcess server;
  server.Start();
  TLocal local(server.DatabaseDir());
  local.Sql("CREATE TABLE T (K INTEGER, W INTEGER)");
  auto c = server.Connect();
  TRemoteDatabase db(*c, "Main");
  TRemoteCursor cursor(db);
  cursor.OpenCursor("T");
  std::vector<uint8_t> r(cursor.GetRecordBufferSize());
  Fill(cursor.Fields(), r.data(), r.size(), 7, 1);
  c->BeginRequest(REQUEST_APPENDRECORD);
  TCursorPrefix{cursor.Handle(), cursor.Bookmark(), cursor.AtBeginning(), cursor.AtEnd()}.Pack(
      c->Request());
  c->Request().Pack(r.data(), cursor.GetRecordBufferSize());
  c->Send();
  // Wait for the row, then lose the reply with the connection.
  auto local_cursor = local.Open("T");
  for (int i = 0; i < 100 && local_cursor->GetRecordCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    local_cursor->Refresh();
  }
  c->Reconnect();
  c->Send();
  c->Receive();
  EXPECT_EQ(c->GetResultCode(), 0);
  EXPECT_EQ(Keys(*local_cursor), (std::map<int32_t, int>{{7, 1}}));
}

}  // namespace
}  // namespace tessel::testing
