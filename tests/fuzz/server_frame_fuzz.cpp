// Feeds arbitrary bytes to a logged-in server session as a stream of
// request frames: the frame checks, the decompression of Internet-mode
// payloads, the item readers and every request's handling must end in a
// reply (success or an engine error), never a crash, a hang or an
// out-of-bounds access. The first byte chooses LAN or Internet mode.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/remote/remote_message.h"
#include "engine/core/remote/request_codes.h"
#include "server/server_context.h"
#include "server/server_session.h"

namespace {

using namespace tessel;
using namespace tessel::server;

// Callbacks have no client here: the request fails as if it had gone away.
struct TNoClient : TCallbackChannel {
  TRemoteMessage* Callback(TRemoteMessage&, bool) override { RaiseError(TESSEL_REMOTECOMMLOST); }
};

TServerContext& Context() {
  static TServerContext* context = [] {
    char pattern[] = "/tmp/server_frame_fuzz_XXXXXX";
    const char* dir = mkdtemp(pattern);
    TServerConfig config;
    config.Databases = {{"Main", std::string(dir ? dir : "/tmp") + "/"}};
    config.MaxMessageSize = 1 << 20;
    config.LoginDelayMs = 0;
    config.LogLevel = TLogLevel::llError;
    auto* c = new TServerContext(config);
    std::string error;
    c->Users.Load(std::string(dir ? dir : "/tmp") + "/users", error);
    c->Users.SetUser("u", "p", false, 1);
    return c;
  }();
  return *context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TConnectionParams params;
  params.LAN = (data[0] & 1) == 0;
  TServerSession session(Context(), 1, params, "127.0.0.1:1");
  TNoClient channel;
  TRemoteMessage request, reply;
  request.BeginPack();
  request.PackText("u");
  request.PackText("p");
  request.EndPack(REQUEST_LOGIN, false);
  request.SetReadPosition(MESSAGE_HEADER_SIZE);
  session.Handle(request, reply, channel);
  // The rest: frames one after the other, each with its own length.
  size_t at = 1;
  while (at + 4 <= size) {
    const int32_t total = static_cast<int32_t>(LoadLe32(data + at));
    if (total < MESSAGE_HEADER_SIZE || static_cast<size_t>(total) > size - at) break;
    request.ResizeForReceive(total);
    std::memcpy(request.Bytes(), data + at, static_cast<size_t>(total));
    at += static_cast<size_t>(total);
    try {
      request.BeginUnpack(!params.LAN, Context().Config.MaxMessageSize);
    } catch (const ETesselEngineError&) {
      continue;
    }
    session.Handle(request, reply, channel);
  }
  return 0;
}
