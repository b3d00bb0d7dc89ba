// tessel-server's network side: the listening socket, one thread per
// connection, and the sessions of the clients.
//
// A connection starts with the handshake: the connection parameters make a
// new session, the re-connection parameters take over the session a
// dropped connection left (named by its identifier and the client's
// process text). A session whose connection dropped waits the reconnect
// grace for its client, then ends. A change request that is repeated as
// the first request after a re-connection is answered with the reply the
// server already sent, not carried out again, so a client that lost the
// reply does not apply its change twice.
//
// Threads: Run blocks in the calling thread; Stop may be called from any
// thread (and RequestStop from a signal handler).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/remote/remote_message.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/tls_context.h"
#include "server/server_context.h"

namespace tessel::server {

class TServerSession;

class TRemoteServer : private TSessionControl {
 public:
  explicit TRemoteServer(TServerConfig config);
  ~TRemoteServer();
  TRemoteServer(const TRemoteServer&) = delete;
  TRemoteServer& operator=(const TRemoteServer&) = delete;

  // Loads the users file (creating the administrator "admin" when it has no
  // user: with the password of the configured file, or a generated one
  // handed out in `generatedPassword`), the TLS certificate and key when
  // configured, and starts listening. With TLS every connection begins with
  // the TLS handshake; one that fails it is closed.
  bool Start(std::string& error, std::string& generatedPassword);
  uint16_t Port() const { return listener_.Port(); }
  // Serves until Stop or RequestStop, then ends every connection and
  // session: open transactions are rolled back, every lock released.
  void Run();
  void Stop();
  // Only sets a flag: safe in a signal handler. Run notices it within a
  // second.
  static void RequestStop();
  TServerContext& Context() { return context_; }

 private:
  struct TConnection;
  struct TSlot {
    std::unique_ptr<TServerSession> session;
    TConnection* attached = nullptr;
    std::chrono::steady_clock::time_point detachedAt;
    bool awaitingRepeat = false;
    std::vector<uint8_t> lastRequest;
    std::vector<uint8_t> lastReply;
    double created = 0;
    double lastConnected = 0;
    std::string user;  // copied after each request, for the session list
    bool endRequested = false;
  };

  std::vector<TSessionSummary> ListSessions() override;
  bool DisconnectSession(int32_t id) override;
  bool RemoveSession(int32_t id, int32_t requester) override;

  void Serve(TConnection& connection);
  TServerSession* Attach(TConnection& connection, TRemoteMessage& request,
                         TRemoteMessage& reply, uint16_t& result, int32_t& sessionID);
  void Detach(int32_t sessionID, bool end);
  void Reap(bool all);
  int32_t NewSessionID();

  TServerContext context_;
  net::TTcpListener listener_;
  std::unique_ptr<net::TTlsContext> tls_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<TConnection>> connections_;
  std::map<int32_t, TSlot> sessions_;
  std::thread::id runThread_;
};

}  // namespace tessel::server
