/*
 * Accepts client connections, runs each on its own thread and passes framed requests to a session
 * that can outlive its socket. Run accepts sockets and reaps what has ended. A connection's thread
 * goes through Serve, which binds the connection to a session slot in Attach, handles requests in
 * a loop and lets the slot go in Detach. The mutex guards the lists of connections and sessions.
 * Threads are joined and ended sessions destroyed outside it, because a finishing thread needs the
 * lock in Detach and a rollback may take long.
 */
#include "server/remote_server.h"

#include <openssl/rand.h>

#include <fstream>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/remote/message_transport.h"
#include "engine/core/remote/remote_message.h"
#include "engine/core/remote/remote_protocol.h"
#include "engine/core/remote/request_codes.h"
#include "server/server_session.h"

namespace tessel::server {

namespace {

// Shared by the whole process, because the static RequestStop has no server object to reach.
std::atomic<bool> stopRequested{false};

// The server's engine version, sent in the handshake.
constexpr int64_t SERVER_ENGINE_VERSION = CLIENT_ENGINE_VERSION;
// Largest handshake message: a few short items.
constexpr int32_t MAX_HANDSHAKE_SIZE = 4096;
// Failed logins one connection may make before it is dropped.
constexpr int32_t MAX_FAILED_LOGINS = 5;
// Wait before each further piece of a message that has begun.
constexpr int32_t PIECE_WAIT_MS = 30000;

// Requests whose repetition would change data again.
bool ChangesData(uint16_t code) {
  // Serve keeps the last request of these kinds together with its reply. The opening and creating
  // requests are listed too, so a repeat gets the first reply back instead of a second run. A kind
  // missing here is simply carried out again.
  switch (code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_STARTTXN:
    case REQUEST_COMMITTXN:
    case REQUEST_ROLLBACKTXN:
    case REQUEST_EXECUTESTMT:
    case REQUEST_IMPORTTABLE:
    case REQUEST_CREATECURSOR:
    case REQUEST_OPENDATADIR:
    case REQUEST_CREATESTMT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One client's socket and thread, and also the channel through which its session calls the client
// back in the middle of a request. It is held by unique_ptr, so its address stays fixed for the
// thread's reference and for the slot's attached pointer.
struct TRemoteServer::TConnection : TCallbackChannel {
  net::TTcpSocket socket;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::string peer;
  bool lan = true;
  int32_t maxSize = DEFAULT_MAX_MESSAGE_SIZE;
  TRemoteMessage answer;

  // Runs on the connection's own thread inside the session's Handle, so the callback and its
  // answer travel between a request and its reply. The returned message is the member `answer`,
  // which the next answered callback overwrites. Without an expected answer the result is null.
  TRemoteMessage* Callback(TRemoteMessage& callback, bool expectAnswer) override {
    callback.EndPack(TESSEL_REMOTECALLBACK, !lan);
    if (!WriteFrame(socket, callback, PIECE_WAIT_MS)) RaiseError(TESSEL_REMOTECOMMLOST, peer);
    if (!expectAnswer) return nullptr;
    // The client gets the short piece wait even for the first byte, not the idle timeout, because
    // a request is held up meanwhile.
    if (ReadFrame(socket, answer, maxSize, PIECE_WAIT_MS, PIECE_WAIT_MS) != TFrameRead::frOk)
      RaiseError(TESSEL_REMOTECOMMLOST, peer);
    answer.BeginUnpack(!lan, maxSize);
    if (answer.Code() != REQUEST_CALLBACKRESPONSE) RaiseError(TESSEL_REMOTECALLBACKERR, peer);
    return &answer;
  }
};

TRemoteServer::TRemoteServer(TServerConfig config) : context_(std::move(config)) {
  // Sessions list, disconnect and remove each other through this pointer.
  context_.Control = this;
}

TRemoteServer::~TRemoteServer() { Stop(); }

void TRemoteServer::RequestStop() { stopRequested = true; }

// Prepares everything in order and opens the port last, so no client connects before users,
// catalog and TLS are ready. The first failing step returns false with its reason in `error`.
bool TRemoteServer::Start(std::string& error, std::string& generatedPassword) {
  stopRequested = false;
  if (!context_.Users.Load(context_.Config.UsersFile, error)) return false;
  if (!context_.Catalog.Load(context_.Config.Databases, context_.Config.UsersFile,
                             context_.Config.ServerName, error))
    return false;
  if (context_.Users.Empty()) {
    std::string password;
    if (!context_.Config.AdminPasswordFile.empty()) {
      std::ifstream in(context_.Config.AdminPasswordFile);
      std::getline(in, password);
      // An unreadable or empty file fails here. A file whose first line is blank is read
      // successfully and is caught by the empty password check below.
      if (!in && password.empty()) {
        error = context_.Config.AdminPasswordFile + ": cannot be read";
        return false;
      }
    } else {
      password = TUserStore::GeneratePassword();
      generatedPassword = password;
    }
    if (password.empty()) {
      error = "the administrator's password is empty";
      return false;
    }
    context_.Users.SetUser("admin", password, true);
    // The new administrator must be on disk before the server goes on, or the password handed out
    // would be lost at the next start.
    if (!context_.Users.Save(error)) return false;
  }
  if (!context_.Config.TlsCertificateFile.empty()) {
    tls_ = net::TTlsContext::ForServer(context_.Config.TlsCertificateFile,
                                       context_.Config.TlsKeyFile, error);
    if (!tls_) return false;
  }
  if (!listener_.Listen(context_.Config.Address, context_.Config.Port)) {
    error = "cannot listen on " + context_.Config.Address + ":" +
            std::to_string(context_.Config.Port);
    return false;
  }
  context_.Log.Write(TLogLevel::llInfo, "listening",
                     {{"address", context_.Config.Address},
                      {"port", std::to_string(listener_.Port())},
                      {"tls", tls_ ? "on" : "off"}});
  return true;
}

// The caller must hold the mutex, since the sessions map is searched here.
int32_t TRemoteServer::NewSessionID() {
  // Random, so that a client cannot guess another client's session when it
  // re-connects.
  for (;;) {
    uint32_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    // Clearing the top bit keeps the identifier from being negative: 0x80000005 becomes 5. Zero is
    // refused because Serve uses it for no session.
    const int32_t id = static_cast<int32_t>(v & 0x7FFFFFFF);
    if (id != 0 && sessions_.count(id) == 0) return id;
  }
}

void TRemoteServer::Run() {
  while (!stopping_ && !stopRequested) {
    // The wait of one second bounds how late a stop is noticed. Reap runs after each wait, with or
    // without a new socket, so expired sessions end on an idle server too.
    auto socket = listener_.Accept(1000);
    Reap(false);
    if (!socket) continue;
    {
      // Connections beyond the limit (and a few for their refusal) are
      // closed at once: a flood of connections cannot pile up threads.
      std::lock_guard lock(mutex_);
      // With MaxConnections 100, a connection above the limit still gets a thread, so Attach can
      // refuse it with a proper result code. Once 116 are listed, the next socket is dropped
      // without an answer.
      if (connections_.size() >= static_cast<size_t>(context_.Config.MaxConnections) + 16) {
        context_.Log.Write(TLogLevel::llWarning, "connection-refused",
                           {{"peer", socket->PeerName()}, {"reason", "too-many"}});
        continue;
      }
    }
    auto c = std::make_unique<TConnection>();
    c->socket = std::move(*socket);
    c->peer = c->socket.PeerName();
    c->maxSize = context_.Config.MaxMessageSize;
    // Taken before the move below empties `c`. The object itself stays where it is, owned by the
    // list.
    TConnection& ref = *c;
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(std::move(c));
    }
    ref.thread = std::thread([this, &ref] {
      ++context_.Connections;
      // An exception that left the thread function would terminate the whole process, so it is
      // logged and ends this connection only.
      try {
        std::string error;
        if (tls_ && !ref.socket.StartTls(*tls_, {}, PIECE_WAIT_MS, error))
          context_.Log.Write(TLogLevel::llWarning, "tls-refused",
                             {{"peer", ref.peer}, {"error", error}});
        else
          Serve(ref);
      } catch (const std::exception& e) {
        context_.Log.Write(TLogLevel::llError, "connection-failed",
                           {{"peer", ref.peer}, {"error", e.what()}});
      }
      ref.socket.Close();
      --context_.Connections;
      // Set last, because from here on Reap may take the connection out of the list, join the
      // thread and destroy the object.
      ref.finished = true;
    });
  }
  Stop();
}

// The flag goes up first, so that Serve loops end and Detach ends their sessions instead of
// keeping them for the grace. A second call, such as the destructor's after Run, finds the
// connections and sessions already gone.
void TRemoteServer::Stop() {
  stopping_ = true;
  listener_.Close();
  std::list<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    // Ends the reads in which idle connection threads wait, which could otherwise last for the
    // whole idle timeout.
    for (auto& c : connections_) c->socket.Shutdown();
    // Moved out so that the joins below run without the lock. A thread being joined still needs it
    // in Detach, and holding it here would deadlock.
    connections.swap(connections_);
  }
  for (auto& c : connections)
    if (c->thread.joinable()) c->thread.join();
  Reap(true);
}

// Collects expired sessions and finished connections under the lock and disposes of them after it.
// `all` cancels the reconnect grace but still leaves sessions that have a connection.
void TRemoteServer::Reap(bool all) {
  std::vector<std::unique_ptr<TServerSession>> ended;
  std::list<std::unique_ptr<TConnection>> done;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // With a grace of 60 seconds, a session detached exactly 60 seconds ago stays and ends on
      // the first pass after that. The steady clock keeps changes of the system time out of this.
      const bool expired = it->second.attached == nullptr &&
                           (all || now - it->second.detachedAt >
                                       std::chrono::seconds(context_.Config.ReconnectGrace));
      if (expired) {
        ended.push_back(std::move(it->second.session));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
  for (auto& s : ended) {
    context_.Log.Write(TLogLevel::llInfo, "session-ended",
                       {{"session", std::to_string(s->ID())}, {"user", s->UserName()}});
    s.reset();  // rolls back and releases outside the lock
  }
}

// Called by a connection's thread when it lets its session go. The session ends at once after a
// logout, on server stop or when its removal was requested; otherwise it waits for its client from
// this moment on.
void TRemoteServer::Detach(int32_t sessionID, bool end) {
  // Declared outside the locked block, so the session is destroyed on return, after the lock is
  // released.
  std::unique_ptr<TServerSession> ended;
  {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(sessionID);
    if (it == sessions_.end()) return;
    it->second.attached = nullptr;
    it->second.detachedAt = std::chrono::steady_clock::now();
    if (end || stopping_ || it->second.endRequested) {
      ended = std::move(it->second.session);
      sessions_.erase(it);
    }
  }
  // Wakes an Attach that waits to take over this session, also when the slot has just been erased.
  changed_.notify_all();
}

// Binds a connection to a new session or to the one it re-connects to. A refusal returns null with
// the reason in `result`. A new session's reply carries its identifier and the engine version; a
// re-connection's reply has no content.
TServerSession* TRemoteServer::Attach(TConnection& connection, TRemoteMessage& request,
                                      TRemoteMessage& reply, uint16_t& result,
                                      int32_t& sessionID) {
  const bool reconnect = request.Code() == REQUEST_RECONNECT;
  const TConnectionParams params = TConnectionParams::Unpack(request, reconnect);
  reply.BeginPack();
  result = 0;
  if (params.ProcessText.size() > 1024) {
    result = TESSEL_REMOTEINVREQUEST;
    return nullptr;
  }
  // The thread counted itself before it came here, hence the greater-than: with a limit of 100,
  // the 101st connection sees 101 and is refused.
  if (context_.Connections > context_.Config.MaxConnections) {
    result = TESSEL_REMOTEMAXCONNECT;
    return nullptr;
  }
  std::unique_lock lock(mutex_);
  if (!reconnect) {
    sessionID = NewSessionID();
    TSlot& slot = sessions_[sessionID];
    slot.session = std::make_unique<TServerSession>(context_, sessionID, params, connection.peer);
    slot.attached = &connection;
    slot.created = slot.lastConnected = ServerDateTime(true);
    reply.Pack32(static_cast<uint32_t>(sessionID));
    reply.Pack64(static_cast<uint64_t>(SERVER_ENGINE_VERSION));
    return slot.session.get();
  }
  auto it = sessions_.find(params.SessionID);
  if (it == sessions_.end() || it->second.session->ProcessText() != params.ProcessText) {
    // Unknown, ended, or another process's session: the same answer.
    result = TESSEL_REMOTEINVLOGIN;
    return nullptr;
  }
  // The old connection may not have noticed yet that it is gone.
  if (it->second.attached != nullptr) it->second.attached->socket.Shutdown();
  // Waiting releases the mutex, which lets the old connection's thread get through Detach. The
  // slot may be erased meanwhile, so the condition looks it up afresh instead of trusting the
  // earlier iterator.
  changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    it = sessions_.find(params.SessionID);
    return it == sessions_.end() || it->second.attached == nullptr;
  });
  // Either the session ended during the wait, or a connection still holds it, for example the old
  // one busy with a long request.
  if (it == sessions_.end() || it->second.attached != nullptr) {
    result = TESSEL_REMOTEINVLOGIN;
    return nullptr;
  }
  it->second.attached = &connection;
  it->second.lastConnected = ServerDateTime(true);
  // Tells Serve to compare the next request, and only that one, with the last change request.
  it->second.awaitingRepeat = true;
  it->second.session->SetPeer(connection.peer);
  sessionID = params.SessionID;
  return it->second.session.get();
}

// Runs one connection from handshake to disconnect on its own thread. It returns early without a
// log of the disconnect when no session was attached or the handshake reply could not be sent.
void TRemoteServer::Serve(TConnection& connection) {
  TRemoteMessage request, reply;
  // The handshake: uncompressed, small, and first.
  if (ReadFrame(connection.socket, request, MAX_HANDSHAKE_SIZE, PIECE_WAIT_MS, PIECE_WAIT_MS) !=
      TFrameRead::frOk)
    return;
  uint16_t result = 0;
  int32_t sessionID = 0;
  TServerSession* session = nullptr;
  try {
    request.BeginUnpack(false, MAX_HANDSHAKE_SIZE);
    if (request.Code() != REQUEST_CONNECTPARAMS && request.Code() != REQUEST_RECONNECT) {
      context_.Log.Write(TLogLevel::llWarning, "handshake-refused",
                         {{"peer", connection.peer}, {"request", std::to_string(request.Code())}});
      return;
    }
    session = Attach(connection, request, reply, result, sessionID);
  } catch (const ETesselEngineError&) {
    result = TESSEL_REMOTEINVREQUEST;
  }
  // Starts the reply afresh, so that an error carries no half-packed content. It is also needed
  // when unpacking threw before Attach had begun the reply.
  if (result != 0) reply.BeginPack();
  reply.EndPack(result, false);
  const bool sent = WriteFrame(connection.socket, reply, PIECE_WAIT_MS);
  context_.Log.Write(result == 0 ? TLogLevel::llInfo : TLogLevel::llWarning, "connect",
                     {{"peer", connection.peer},
                      {"session", std::to_string(sessionID)},
                      {"result", std::to_string(result)}});
  if (session == nullptr) return;
  if (!sent) {
    // The session is kept for the grace period, since its client may try to re-connect again.
    Detach(sessionID, false);
    return;
  }
  connection.lan = session->LAN();
  bool end = false;
  const char* why = "closed";
  while (!stopping_) {
    // The idle timeout, configured in seconds, covers only the wait for a request to begin. The
    // rest of a begun message has the shorter piece wait.
    const TFrameRead r = ReadFrame(connection.socket, request, context_.Config.MaxMessageSize,
                                   context_.Config.IdleTimeout * 1000, PIECE_WAIT_MS);
    if (r != TFrameRead::frOk) {
      why = r == TFrameRead::frTimeout ? "idle" : r == TFrameRead::frTooLarge ? "too-large" : "closed";
      break;
    }
    std::vector<uint8_t> raw;
    TSlot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      // The pointer stays valid after the lock is released: map entries do not move, and an
      // attached slot is erased only by this thread's own Detach.
      slot = &sessions_.at(sessionID);
      // Compares whole frames as they came off the wire, so a request that differs in one byte is
      // carried out as a new one.
      const bool repeat = slot->awaitingRepeat && !slot->lastRequest.empty() &&
                          slot->lastRequest.size() == static_cast<size_t>(request.TotalLength()) &&
                          std::equal(slot->lastRequest.begin(), slot->lastRequest.end(),
                                     request.Bytes());
      slot->awaitingRepeat = false;
      // Copied so that the sending below happens without the lock.
      if (repeat) raw = slot->lastReply;
    }
    if (!raw.empty()) {
      TRemoteMessage again;
      again.ResizeForReceive(static_cast<int32_t>(raw.size()));
      std::copy(raw.begin(), raw.end(), again.Bytes());
      if (!WriteFrame(connection.socket, again, PIECE_WAIT_MS)) break;
      continue;
    }
    // Taken before BeginUnpack works on the message, because a later repeat is compared in its
    // received form.
    const std::vector<uint8_t> received(request.Bytes(), request.Bytes() + request.TotalLength());
    uint16_t code = 0;
    try {
      request.BeginUnpack(!connection.lan, context_.Config.MaxMessageSize);
      code = request.Code();
    } catch (const ETesselEngineError&) {
      // The connection is dropped without a reply, but `end` stays false, so the session waits for
      // a re-connection.
      why = "unreadable";
      break;
    }
    // A logout gets no reply; Detach ends the session instead of keeping it for the grace.
    if (code == REQUEST_LOGOUT) {
      end = true;
      why = "logout";
      break;
    }
    // Runs without the mutex. A long request does not hold up other connections, and the session
    // can call back into ListSessions or RemoveSession, which lock the same non-recursive mutex.
    const uint16_t status = session->Handle(request, reply, connection);
    reply.EndPack(status, !connection.lan);
    if (session->FailedLogins() >= MAX_FAILED_LOGINS) {
      // Answered, then dropped: guessing goes on only as fast as connecting.
      WriteFrame(connection.socket, reply, PIECE_WAIT_MS);
      why = "failed-logins";
      break;
    }
    {
      std::lock_guard lock(mutex_);
      if (code == REQUEST_LOGIN) slot->user = session->UserName();
      if (ChangesData(code)) {
        // Stored before the reply is sent, so that a reply lost in the write below can be sent
        // again.
        slot->lastRequest = received;
        slot->lastReply.assign(reply.Bytes(), reply.Bytes() + reply.TotalLength());
      }
    }
    if (!WriteFrame(connection.socket, reply, PIECE_WAIT_MS)) {
      why = "reply-lost";
      break;
    }
  }
  context_.Log.Write(TLogLevel::llInfo, "disconnect",
                     {{"peer", connection.peer},
                      {"session", std::to_string(sessionID)},
                      {"reason", why}});
  Detach(sessionID, end);
}

// Sessions waiting for their client are listed too, with the last value false.
std::vector<TSessionSummary> TRemoteServer::ListSessions() {
  std::lock_guard lock(mutex_);
  std::vector<TSessionSummary> list;
  for (const auto& [id, slot] : sessions_) {
    if (!slot.session) continue;
    list.push_back(TSessionSummary{id, slot.created, slot.lastConnected, slot.user,
                                   slot.session->Peer(), slot.session->ProcessText(),
                                   slot.session->LAN(), slot.attached != nullptr});
  }
  return list;
}

// Cuts only the connection; the session stays for its grace and the client may return to it. False
// means an unknown identifier, not a session without a connection.
bool TRemoteServer::DisconnectSession(int32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (it->second.attached != nullptr) it->second.attached->socket.Shutdown();
  return true;
}

// Ends a session for good, though one that is connected may still exist for a while after true is
// returned. A session cannot remove itself.
bool TRemoteServer::RemoveSession(int32_t id, int32_t requester) {
  std::unique_ptr<TServerSession> ended;
  {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || id == requester) return false;
    if (it->second.attached != nullptr) {
      // Its connection thread ends it when it lets go.
      it->second.endRequested = true;
      it->second.attached->socket.Shutdown();
      return true;
    }
    ended = std::move(it->second.session);
    sessions_.erase(it);
  }
  context_.Log.Write(TLogLevel::llInfo, "session-removed", {{"session", std::to_string(id)}});
  ended.reset();  // rolls back and releases outside the lock
  return true;
}

}  // namespace tessel::server
