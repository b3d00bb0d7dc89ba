// The client end of a remote session: one TCP connection to a database
// server, its handshake, login and logout, and the request/reply exchange
// with the reconnect rule, error replies and server callbacks.
//
// A request is packed into Request() (BeginRequest, then items), sent and
// its reply read into Reply() by SendReceive or Call. When sending or
// receiving fails, SendReceive reconnects once (the re-connection handshake
// names the server's session by its identifier) and repeats the request; a
// second failure passes on as TESSEL_REMOTECOMMLOST. An error reply is
// raised as the engine error the server met, with its contexts and the
// server's location, so a remote failure looks like a local one.
//
// In Internet mode (LAN off) every payload except the handshake's is
// compressed.
//
// Threads: a connection belongs to one thread at a time; requests are
// strictly one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/remote/remote_message.h"
#include "engine/core/remote/remote_protocol.h"
#include "platform/net/tcp_socket.h"
#include "platform/net/tls_context.h"

namespace tessel {

struct TRemoteSettings {
  std::string Host;                 // used when not empty
  std::string Address = "127.0.0.1";
  int32_t Port = DEFAULT_REMOTE_PORT;
  std::string Service;              // resolved instead of the port when set
  bool LAN = true;
  int32_t Timeout = DEFAULT_REMOTE_TIMEOUT;  // seconds: the wait slice
  bool Trace = false;
  std::string UserName;
  std::string Password;
  int32_t MaxMessageSize = DEFAULT_MAX_MESSAGE_SIZE;
  // TLS for the connection (off: the protocol travels as it is). The
  // server's certificate must be signed by a certificate of TlsCAFile (the
  // system's trusted ones when empty) and name the host or address
  // connected to; otherwise connecting fails with 11280.
  bool Tls = false;
  std::string TlsCAFile;
};

// Answers one server callback of `kind` whose items follow in `callback`;
// for the kinds that expect an answer, packs it into `answer` (already begun).
using TRemoteCallbackHandler =
    std::function<void(uint8_t kind, TRemoteMessage& callback, TRemoteMessage& answer)>;

class TRemoteConnection {
 public:
  TRemoteConnection() = default;
  // Disconnects and marks the connection gone for the objects made on it.
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  // Change only while not connected.
  TRemoteSettings& Settings() { return settings_; }
  const TRemoteSettings& Settings() const { return settings_; }
  void SetLoginCallback(TLoginCallback callback, void* userData);
  void SetTraceCallback(TTraceCallback callback, void* userData);

  // True while this connection exists. The databases, cursors and
  // statements made on it keep this flag, so that one destroyed after its
  // session (and the session's connection) frees only its own memory and
  // sends nothing instead of reading the freed connection.
  std::shared_ptr<const bool> Liveness() const { return alive_; }

  bool Connected() const { return connected_; }
  bool LoggedIn() const { return loggedIn_; }
  int32_t RemoteSessionID() const { return sessionID_; }
  int64_t RemoteEngineVersion() const { return remoteEngineVersion_; }
  // "3.30" for 33000.
  std::string GetRemoteEngineVersionText() const;
  // The host when set, else the address.
  std::string GetRemoteLocation() const;

  // Opens the connection and sends the connection parameters; nothing when
  // connected. 11280 when the server cannot be reached.
  void Connect();
  // The same, sending the re-connection parameters; the pending request is
  // kept and restored.
  void Reconnect();
  void Disconnect();
  // Up to three attempts: the set user name and password first (when both
  // are set), then what the login callback answers; a callback that declines
  // ends the login with EAbort, no callback with TESSEL_REMOTEINVLOGIN.
  // Connects first.
  void Login();
  // Sends the logout (no reply is read) and disconnects.
  void Logout();
  void SetSessionParams(const TSessionParams& params);
  // Reconnects when not connected.
  void CheckForConnection();

  // --- requests
  TRemoteMessage& Request() { return send_; }
  TRemoteMessage& Reply() { return receive_; }
  void BeginRequest(uint16_t code);
  uint16_t GetRequestCode() const { return requestCode_; }
  uint16_t GetResultCode() const { return receive_.Code(); }
  void Send();
  // Reads one reply; then answers server callbacks with `handler` until a
  // reply that is not a callback arrives.
  void Receive(const TRemoteCallbackHandler& handler = nullptr);
  void SendReceive(const TRemoteCallbackHandler& handler = nullptr);
  // Raises the reply's error, when it carries one.
  void CheckForDataError();
  // SendReceive and CheckForDataError: the common form of a request.
  void Call(const TRemoteCallbackHandler& handler = nullptr) {
    SendReceive(handler);
    CheckForDataError();
  }

 private:
  void Open(bool reconnect);
  void Handshake(bool reconnect);
  void ReceiveOne();
  [[noreturn]] void Lost();
  void DoTrace(const std::string& text) const;
  bool Compressing() const { return !settings_.LAN && !handshake_; }

  TRemoteSettings settings_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<net::TTcpSocket> socket_;
  std::unique_ptr<net::TTlsContext> tls_;  // made at the first TLS connection
  bool connected_ = false;
  bool loggedIn_ = false;
  bool handshake_ = false;
  bool paramsSent_ = false;
  int32_t sessionID_ = 0;
  int64_t remoteEngineVersion_ = 0;
  uint16_t requestCode_ = 0;
  TRemoteMessage send_;
  TRemoteMessage receive_;
  TLoginCallback login_ = nullptr;
  void* loginData_ = nullptr;
  TTraceCallback trace_ = nullptr;
  void* traceData_ = nullptr;
};

}  // namespace tessel
