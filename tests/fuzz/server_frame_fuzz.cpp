// Feeds arbitrary bytes to a logged-in server session as a stream of
// request frames: the frame checks, the decompression of Internet-mode
// payloads, the item readers and every request's handling must end in a
// reply (success or an engine error), never a crash, a hang or an
// out-of-bounds access. The first byte chooses LAN or Internet mode.
//
// Before the input's frames run, the session already holds one of each
// handle, so that mutated requests reach the item parsing behind the handle
// lookup of every request group:
//   1  the database "Main"            (database and transaction requests)
//   2  a cursor open on table T        (prefix, record, import/export)
//   3  an expression filter on it      (filter requests)
//   4  a statement prepared on T       (statement requests)
// and a transaction is open on 1, so most changes vanish with the session.
// T has an integer key K (index IK) and a 20-character S; in.csv in the
// database directory holds a few lines to import.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_message.h"
#include "engine/core/remote/request_codes.h"
#include "engine/sql/query_statement.h"
#include "server/server_context.h"
#include "server/server_session.h"

namespace {

using namespace tessel;
using namespace tessel::server;
namespace fs = std::filesystem;

// Callbacks have no client here: the request fails as if it had gone away.
struct TNoClient : TCallbackChannel {
  TRemoteMessage* Callback(TRemoteMessage&, bool) override { RaiseError(TESSEL_REMOTECOMMLOST); }
};

// The database directory, made once and removed when the process ends
// (kept in a plain array: it must outlive every static destructor).
char directory[] = "/tmp/server_frame_fuzz_XXXXXX";

std::string Directory() {
  static const bool made = [] {
    if (mkdtemp(directory) == nullptr) abort();
    atexit([] { fs::remove_all(directory); });
    return true;
  }();
  (void)made;
  return std::string(directory) + "/";
}

void Sql(TDataDirectory& db, const std::string& text) {
  TQueryStatement s(db);
  s.PrepareStatement(text);
  TDataCursor* result = nullptr;
  s.ExecuteStatement(result, 0, false, nullptr, 0, nullptr);
}

// (Re)makes table T with a few rows and the import file; everything else
// an input left in the directory (exports, other tables) goes.
void ResetDatabase() {
  for (const auto& entry : fs::directory_iterator(Directory())) {
    if (entry.path().filename() != "users") fs::remove_all(entry.path());
  }
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("Main", Directory());
  Sql(*db, "CREATE TABLE T (K INTEGER, S CHAR(20))");
  Sql(*db, "CREATE INDEX IK ON T (K)");
  Sql(*db, "INSERT INTO T VALUES (1, 'one')");
  Sql(*db, "INSERT INTO T VALUES (2, 'two')");
  Sql(*db, "INSERT INTO T VALUES (3, 'three')");
  std::ofstream(Directory() + "in.csv") << "K,S\n4,four\n5,five\n";
}

// The table's files grow when inputs commit: start again past this size.
constexpr uintmax_t MAX_TABLE_BYTES = 256 << 10;
// Statement executions one input may make. A statement may rightly do work
// that grows fast with its repetitions (an INSERT ... SELECT doubles the
// table each time): without a bound the fuzzer finds that, not faults.
constexpr int MAX_EXECUTIONS = 6;

void ResetWhenGrown() {
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(Directory()))
    if (entry.is_regular_file()) total += entry.file_size();
  if (total > MAX_TABLE_BYTES) ResetDatabase();
}

TServerContext& Context() {
  static TServerContext* context = [] {
    TServerConfig config;
    config.Databases = {{"Main", Directory()}};
    config.MaxMessageSize = 1 << 20;
    config.LoginDelayMs = 0;
    config.LogLevel = TLogLevel::llError;
    auto* c = new TServerContext(config);
    std::string error;
    c->Users.Load(Directory() + "users", error);
    c->Users.SetUser("u", "p", false, 1);
    ResetDatabase();
    return c;
  }();
  return *context;
}

// Builds and handles one request of the harness's own (always
// uncompressed: it does not pass through the frame reader).
template <typename TItems>
void Prepare(TServerSession& session, TNoClient& channel, uint16_t code, TItems items) {
  TRemoteMessage request, reply;
  request.BeginPack();
  items(request);
  request.EndPack(code, false);
  request.SetReadPosition(MESSAGE_HEADER_SIZE);
  session.Handle(request, reply, channel);
}

void PackPrefix(TRemoteMessage& m) {
  m.Pack32(2);
  m.Pack(nullptr, 0);
  m.PackBool(true);
  m.PackBool(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TServerContext& context = Context();
  ResetWhenGrown();
  TConnectionParams params;
  params.LAN = (data[0] & 1) == 0;
  TServerSession session(context, 1, params, "127.0.0.1:1");
  TNoClient channel;
  Prepare(session, channel, REQUEST_LOGIN, [](TRemoteMessage& m) {
    m.PackText("u");
    m.PackText("p");
  });
  Prepare(session, channel, REQUEST_OPENDATADIR, [](TRemoteMessage& m) { m.PackText("Main"); });
  Prepare(session, channel, REQUEST_CREATECURSOR, [](TRemoteMessage& m) { m.Pack32(1); });
  Prepare(session, channel, REQUEST_OPENCURSOR, [](TRemoteMessage& m) {
    m.Pack32(2);
    m.PackText("T");
    m.PackBool(false);
    m.PackBool(false);
    m.PackBool(false);
  });
  Prepare(session, channel, REQUEST_ADDEXPRFILTER, [](TRemoteMessage& m) {
    m.Pack32(2);
    m.PackText("K > 1");
    m.PackBool(false);
  });
  Prepare(session, channel, REQUEST_CREATESTMT, [](TRemoteMessage& m) { m.Pack32(1); });
  Prepare(session, channel, REQUEST_PREPARESTMT, [](TRemoteMessage& m) {
    m.Pack32(4);
    m.PackText("SELECT * FROM T WHERE K > 1");
    m.PackBool(false);  // not a live result
    m.Pack32(0);        // no row limit
  });
  Prepare(session, channel, REQUEST_STARTTXN, [](TRemoteMessage& m) { m.Pack32(1); });
  Prepare(session, channel, REQUEST_SETTOBEGIN, PackPrefix);

  // The rest: frames one after the other, each with its own length.
  TRemoteMessage request, reply;
  size_t at = 1;
  int executions = 0;
  while (at + 4 <= size) {
    const int32_t total = static_cast<int32_t>(LoadLe32(data + at));
    if (total < MESSAGE_HEADER_SIZE || static_cast<size_t>(total) > size - at) break;
    request.ResizeForReceive(total);
    std::memcpy(request.Bytes(), data + at, static_cast<size_t>(total));
    at += static_cast<size_t>(total);
    try {
      request.BeginUnpack(!params.LAN, context.Config.MaxMessageSize);
    } catch (const ETesselEngineError&) {
      continue;
    }
    if (request.Code() == REQUEST_EXECUTESTMT && ++executions > MAX_EXECUTIONS) break;
    session.Handle(request, reply, channel);
  }
  return 0;
}
