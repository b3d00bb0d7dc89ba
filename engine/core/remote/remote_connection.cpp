/*
 * Carries requests to the server and replies back over one socket, with a single buffer for each
 * direction. SendReceive drives Send and Receive, and when either ends in Lost it reconnects
 * through Open and Handshake and sends the same request again. That works because Handshake puts
 * the pending request aside and restores it, and because the session identifier from the first
 * handshake outlives Disconnect. Nearly everything else depends on connected_ and socket_ changing
 * together, which Open and Disconnect see to.
 */
#include "engine/core/remote/remote_connection.h"

#include <cstdio>
#include <utility>

#include "engine/common/engine_error.h"
#include "engine/core/remote/message_transport.h"
#include "engine/core/remote/request_codes.h"
#include "platform/framework/dataset.h"
#include "platform/os/os.h"

namespace tessel {

// The flag lives in shared memory that databases and cursors also hold, so they can still read it,
// now false, after this object is gone. Only the socket is closed; no logout is sent.
TRemoteConnection::~TRemoteConnection() {
  *alive_ = false;
  Disconnect();
}

void TRemoteConnection::SetLoginCallback(TLoginCallback callback, void* userData) {
  login_ = callback;
  loginData_ = userData;
}

void TRemoteConnection::SetTraceCallback(TTraceCallback callback, void* userData) {
  trace_ = callback;
  traceData_ = userData;
}

std::string TRemoteConnection::GetRemoteEngineVersionText() const {
  char text[32];
  // The text is rounded to two decimals, so 33080 gives 3.31.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(remoteEngineVersion_) / 10000.0);
  return text;
}

std::string TRemoteConnection::GetRemoteLocation() const {
  return settings_.Host.empty() ? settings_.Address : settings_.Host;
}

void TRemoteConnection::DoTrace(const std::string& text) const {
  if (settings_.Trace && trace_) trace_(traceData_, text);
}

// Can be called repeatedly, as a missing socket is skipped. The session identifier and the engine
// version stay, since Reconnect needs the first to name its session.
void TRemoteConnection::Disconnect() {
  if (socket_) socket_->Close();
  socket_.reset();
  connected_ = false;
}

// The code raised here is the one SendReceive looks for to decide on a repetition, so a failure
// that must not be repeated has to be raised with another code.
void TRemoteConnection::Lost() {
  Disconnect();
  RaiseError(TESSEL_REMOTECOMMLOST, GetRemoteLocation());
}

void TRemoteConnection::Open(bool reconnect) {
  const uint32_t started = os::OSGetTickCount();
  const std::string& target = settings_.Host.empty() ? settings_.Address : settings_.Host;
  // The setting is in seconds and the socket takes milliseconds: 30 becomes 30000.
  auto socket = net::TTcpSocket::Connect(target, static_cast<uint16_t>(settings_.Port),
                                         settings_.Service, settings_.Timeout * 1000);
  if (!socket || settings_.Port < 0 || settings_.Port > 65535) {
    Disconnect();
    RaiseError(TESSEL_REMOTECONNECT, GetRemoteLocation());
  }
  if (settings_.Tls) {
    std::string error;
    // The context is kept for later connections; TlsCAFile is consulted only while there is none.
    // StartTls gets the same name that was dialled, the one the server's certificate must carry.
    if (!tls_) tls_ = net::TTlsContext::ForClient(settings_.TlsCAFile, error);
    if (!tls_ || !socket->StartTls(*tls_, target, settings_.Timeout * 1000, error)) {
      Disconnect();
      RaiseError(TESSEL_REMOTECONNECT, GetRemoteLocation(), {}, {}, {}, {}, {}, error);
    }
  }
  // Both members must be set before Handshake, because Send treats a missing socket or a false
  // connected_ as a lost connection.
  socket_ = std::make_unique<net::TTcpSocket>(std::move(*socket));
  connected_ = true;
  if (settings_.Trace) {
    std::string text = reconnect ? "Re-connection to " : "Connection to ";
    text += settings_.Service.empty() ? "port " + std::to_string(settings_.Port)
                                      : "service " + settings_.Service;
    text += " at host " + target + " completed in " +
            std::to_string(os::OSGetTickCount() - started) + " msecs";
    DoTrace(text);
  }
  Handshake(reconnect);
}

void TRemoteConnection::Handshake(bool reconnect) {
  // The pending request waits aside while the handshake uses the buffers.
  TRemoteMessage kept = std::move(send_);
  // BeginRequest below overwrites the code, and the header of a pending request not yet finished
  // is written from it later, so it is saved with the message.
  const uint16_t keptCode = requestCode_;
  send_ = TRemoteMessage();
  // Turns compression off for the exchange in both directions, even with LAN off, since
  // Compressing looks at this flag.
  handshake_ = true;
  try {
    TConnectionParams params;
    params.SessionID = sessionID_;
    params.LAN = settings_.LAN;
    params.ProcessText = os::OSGetComputerName() + std::to_string(os::OSGetProcessID());
    params.ThreadID = os::OSGetThreadID();
    BeginRequest(reconnect ? REQUEST_RECONNECT : REQUEST_CONNECTPARAMS);
    params.Pack(send_, reconnect);
    Send();
    ReceiveOne();
    const uint16_t result = receive_.Code();
    // The refusal is raised with the location only, and the socket is closed first because a
    // connection without an accepted handshake is of no use.
    if (result != 0) {
      Disconnect();
      RaiseError(result, GetRemoteLocation());
    }
    // Only the first handshake's reply is read for these two values; a re-connection goes on with
    // the ones already held.
    if (!reconnect) {
      sessionID_ = static_cast<int32_t>(receive_.Unpack32());
      // A server that sends no version after the identifier is taken to be of the oldest supported
      // engine.
      remoteEngineVersion_ = receive_.RemainingReplySize() >= 4
                                 ? static_cast<int64_t>(receive_.Unpack64())
                                 : OLDEST_SERVER_ENGINE_VERSION;
    }
  } catch (...) {
    // The flag, message and code go back before the exception leaves; otherwise later payloads
    // would travel uncompressed and the pending request would be lost.
    handshake_ = false;
    send_ = std::move(kept);
    requestCode_ = keptCode;
    throw;
  }
  handshake_ = false;
  send_ = std::move(kept);
  requestCode_ = keptCode;
}

void TRemoteConnection::Connect() {
  if (connected_) return;
  Open(false);
}

void TRemoteConnection::Reconnect() {
  Disconnect();
  Open(true);
}

void TRemoteConnection::CheckForConnection() {
  if (!connected_) Reconnect();
}

void TRemoteConnection::BeginRequest(uint16_t code) {
  requestCode_ = code;
  send_.BeginPack();
}

void TRemoteConnection::Send() {
  // Raising here instead of failing quietly lets SendReceive open the connection again for callers
  // that never check it themselves.
  if (!connected_ || !socket_) Lost();
  const uint32_t started = os::OSGetTickCount();
  // The header of a repeated request is already written; the payload then
  // is already in its final form.
  if (TMessageHeader::Decode(send_.Bytes()).TotalLength != send_.TotalLength())
    send_.EndPack(requestCode_, Compressing());
  if (!WriteFrame(*socket_, send_, settings_.Timeout * 1000)) Lost();
  if (settings_.Trace)
    DoTrace("Send request - Code: " + TranslateMessageConstant(requestCode_) +
            " Size: " + std::to_string(send_.TotalLength()) + " Total Time: " +
            std::to_string(os::OSGetTickCount() - started) + " msecs");
}

void TRemoteConnection::ReceiveOne() {
  const uint32_t started = os::OSGetTickCount();
  TFrameRead r = TFrameRead::frTimeout;
  // A timeout only ends one wait, not the request. With Timeout at 100, a reply that begins after
  // 250 seconds lets two reads run out and is taken by the third. Any other result but frOk counts
  // as a lost connection.
  while (r == TFrameRead::frTimeout && connected_)
    r = ReadFrame(*socket_, receive_, settings_.MaxMessageSize, settings_.Timeout * 1000,
                  settings_.Timeout * 1000);
  if (r != TFrameRead::frOk) Lost();
  try {
    receive_.BeginUnpack(Compressing(), settings_.MaxMessageSize);
  } catch (const ETesselEngineError&) {
    // A reply that cannot be read leaves the stream in an unknown place.
    Disconnect();
    throw;
  }
  if (settings_.Trace)
    DoTrace("Receive reply - Code: " + TranslateErrorConstant(receive_.Code()) + " Size: " +
            std::to_string(receive_.TotalLength()) + " Total Time: " +
            std::to_string(os::OSGetTickCount() - started) + " msecs");
}

void TRemoteConnection::Receive(const TRemoteCallbackHandler& handler) {
  ReceiveOne();
  while (receive_.Code() == TESSEL_REMOTECALLBACK) {
    const uint8_t kind = receive_.UnpackByte();
    TRemoteMessage answer;
    answer.BeginPack();
    // The handler finds the callback's items after the kind byte. With no handler, a kind that
    // expects an answer still gets one, without items.
    if (handler) handler(kind, receive_, answer);
    if (CallbackExpectsAnswer(kind)) {
      // The answer goes out on its own; the pending request stays as it is
      // for a repetition.
      answer.EndPack(REQUEST_CALLBACKRESPONSE, Compressing());
      if (!WriteFrame(*socket_, answer, settings_.Timeout * 1000)) Lost();
    }
    ReceiveOne();
  }
}

void TRemoteConnection::SendReceive(const TRemoteCallbackHandler& handler) {
  try {
    Send();
    Receive(handler);
  } catch (const ETesselEngineError& e) {
    // Only a lost connection is repeated. A reply that arrived but cannot be
    // read means the server did the work: repeating it could apply a change
    // twice.
    if (e.ErrorCode != TESSEL_REMOTECOMMLOST) throw;
    // The whole exchange starts over, so a handler may be called again for callbacks it had
    // already answered before the loss.
    Reconnect();
    Send();
    Receive(handler);
  }
}

void TRemoteConnection::CheckForDataError() {
  const uint16_t result = receive_.Code();
  // On success nothing is unpacked, so the caller finds the reply at its first item. On failure
  // the items are the error's contexts instead of results.
  if (result == 0) return;
  const TErrorContexts c = UnpackErrorContexts(receive_);
  RaiseError(result, GetRemoteLocation(), c.User, c.Database, c.Table, c.Field, c.Index,
             c.Text);
}

void TRemoteConnection::Login() {
  Connect();
  // True here means the first round uses the stored name and password without asking. It is reset
  // before sending, so later rounds go to the callback.
  bool asked = !settings_.UserName.empty() && !settings_.Password.empty();
  for (int attempt = 1;; ++attempt) {
    if (!asked) {
      // Without a callback nobody can be asked: the refusal stands.
      if (!login_) {
        Disconnect();
        RaiseError(TESSEL_REMOTEINVLOGIN, GetRemoteLocation(), settings_.UserName);
      }
      if (!login_(loginData_, settings_.UserName, settings_.Password)) {
        Disconnect();
        throw EAbort();
      }
    }
    asked = false;
    BeginRequest(REQUEST_LOGIN);
    send_.PackText(settings_.UserName);
    send_.PackText(settings_.Password);
    // The result code is examined here, not through Call, because a refused login may be tried
    // again. Stored credentials refused in round 1 leave the callback rounds 2 and 3; a refusal in
    // round 3, or another error in any round, disconnects and raises.
    SendReceive();
    const uint16_t result = receive_.Code();
    if (result == 0) {
      loggedIn_ = true;
      return;
    }
    if (result == TESSEL_REMOTEINVLOGIN && attempt < 3) {
      settings_.UserName.clear();
      settings_.Password.clear();
      continue;
    }
    Disconnect();
    RaiseError(result, GetRemoteLocation(), settings_.UserName);
  }
}

void TRemoteConnection::Logout() {
  if (!connected_) {
    loggedIn_ = false;
    return;
  }
  BeginRequest(REQUEST_LOGOUT);
  try {
    // A failed logout is tried once more on a new connection, where Handshake has restored the
    // request. A second failure is dropped, since the connection is closed below in either case.
    Send();
  } catch (const Exception&) {
    try {
      Reconnect();
      Send();
    } catch (const Exception&) {
    }
  }
  loggedIn_ = false;
  Disconnect();
}

void TRemoteConnection::SetSessionParams(const TSessionParams& params) {
  CheckForConnection();
  BeginRequest(REQUEST_SESSIONPARAMS);
  params.Pack(send_, remoteEngineVersion_);
  // Pack is given the server's engine version learned at the first handshake, as the items depend
  // on what that server understands.
  Call();
  paramsSent_ = true;
}

}  // namespace tessel
