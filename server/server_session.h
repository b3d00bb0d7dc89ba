// One client's session on the server: its own engine session in server
// mode with the databases, cursors and statements it opened, each known to
// the client only by a number this session handed out. Numbers are looked
// up in this session's tables only, so one client never reaches another
// client's cursors, statements or transactions.
//
// Threads: a session is used by one connection thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/remote_message.h"
#include "engine/core/remote/remote_protocol.h"

namespace tessel {
class TDataSession;
class TDataDirectory;
class TDataCursor;
class TQueryStatement;
class TFilter;
}  // namespace tessel

namespace tessel::server {

class TServerContext;

// A table or file name stays inside its database's directory: no
// separators, no parent references, no drive letters, no control
// characters. TESSEL_REMOTEINVREQUEST otherwise.
void CheckTableName(const std::string& name);

// The way back to the client while a request runs: sends a server callback
// (kind and items already packed after BeginPack) and, for the kinds that
// expect one, waits for the client's answer (request 75), which it returns
// ready for reading.
class TCallbackChannel {
 public:
  virtual ~TCallbackChannel() = default;
  virtual TRemoteMessage* Callback(TRemoteMessage& callback, bool expectAnswer) = 0;
};

class TServerSession {
 public:
  TServerSession(TServerContext& context, int32_t id, const TConnectionParams& params,
                 std::string peer);
  // Rolls back open transactions and frees every statement, cursor and
  // database, which releases every lock the session held.
  ~TServerSession();
  TServerSession(const TServerSession&) = delete;
  TServerSession& operator=(const TServerSession&) = delete;

  int32_t ID() const { return id_; }
  const std::string& ProcessText() const { return processText_; }
  const std::string& UserName() const { return user_; }
  bool LAN() const { return lan_; }
  bool LoggedIn() const { return loggedIn_; }
  int32_t FailedLogins() const { return failedLogins_; }
  void SetPeer(std::string peer) { peer_ = std::move(peer); }
  const std::string& Peer() const { return peer_; }

  // Carries out one request (unpacked, read position at its first item)
  // and packs the reply's items into `reply` (begun). Returns the result
  // code for the reply's header. Failures become error replies with their
  // contexts; nothing escapes but running out of memory.
  uint16_t Handle(TRemoteMessage& request, TRemoteMessage& reply, TCallbackChannel& channel);

 private:
  struct TCursorEntry {
    std::unique_ptr<TDataCursor> owned;  // null for a statement's result
    TDataCursor* cursor = nullptr;
    uint32_t statement = 0;  // the statement whose result this is
    std::map<uint32_t, TFilter*> filters;
  };
  struct TStatementEntry;

  void Dispatch(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  // The statement requests (statement_requests.cpp); false for any other
  // request code.
  bool DispatchStatementRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  // Table-level and administration requests (table_requests.cpp,
  // admin_requests.cpp); false when `code` is none of theirs.
  bool DispatchTableRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  bool DispatchAdminRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  void Login(TRemoteMessage& in);
  // Logs the refusal of a login by the server's settings and raises `code`.
  [[noreturn]] void RefuseLogin(const std::string& user, uint16_t code) const;
  void RequireAdmin() const;
  TDataDirectory& Directory(uint32_t id) const;
  TCursorEntry& Entry(uint32_t id);
  TDataCursor& OpenCursorOf(uint32_t id);
  // Reads the prefix and moves the cursor to the client's position.
  TDataCursor& Position(TRemoteMessage& in, uint32_t* id = nullptr);
  void PackInfo(TDataCursor& c, TRemoteMessage& out) const;
  // The current index position (1 byte) and key size (2 bytes) after the
  // cursor information of an open or an index change.
  void PackIndexInfo(TDataCursor& c, TRemoteMessage& out) const;
  // A search key or record image of the request, in a buffer large enough
  // for any key.
  void ReadSearchData(TRemoteMessage& in, TDataCursor& c, bool keyGiven,
                      std::vector<uint8_t>& data) const;
  // Searches, ranges and locks; the blob requests.
  void CursorRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  void BlobRequest(uint16_t code, TRemoteMessage& in, TRemoteMessage& out);
  void PackRecordEntry(TDataCursor& c, uint16_t status, const uint8_t* record,
                       TRemoteMessage& out) const;
  void ReadRecordInto(TRemoteMessage& in, TDataCursor& c, std::vector<uint8_t>& buffer) const;
  std::string ConfinedFileName(TDataCursor& c, const std::string& name) const;
  void DropStatementResult(uint32_t statement);
  uint32_t NextID() { return ++lastID_; }

  TServerContext& context_;
  int32_t id_;
  std::string processText_;
  std::string peer_;
  bool lan_;
  bool loggedIn_ = false;
  bool admin_ = false;
  int32_t failedLogins_ = 0;
  std::string user_;
  std::unique_ptr<TDataSession> engine_;
  std::map<uint32_t, TDataDirectory*> directories_;
  std::map<uint32_t, TCursorEntry> cursors_;
  std::map<uint32_t, std::unique_ptr<TStatementEntry>> statements_;
  uint32_t lastID_ = 0;
  TCallbackChannel* channel_ = nullptr;
  // Where in its SQL text a failed statement request found the error; sent
  // after the contexts of the error reply (-1: not sent).
  int32_t errorPosition_ = -1;
};

}  // namespace tessel::server
