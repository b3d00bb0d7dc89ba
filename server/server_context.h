// What every session of one server shares: the settings, the users, the
// log, the start time and the count of failed logins per client address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/server_catalog.h"
#include "server/server_config.h"
#include "server/server_log.h"
#include "server/user_store.h"

namespace tessel::server {

// The time now as the engine's date-time (days since 1899-12-30 with the
// time of day as the fraction), in UTC or the server's local time.
double ServerDateTime(bool utc);

// A session as the administration requests list it.
struct TSessionSummary {
  int32_t ID = 0;
  double Created = 0;        // date-times: days since 1899-12-30, UTC
  double LastConnected = 0;
  std::string User;          // empty before the login
  std::string Address;       // the client's address and port
  std::string ProcessText;   // the client's computer name and process id
  bool LAN = true;
  bool Connected = false;
};

// What the administration requests ask of the network side, which owns
// the sessions and their connections.
class TSessionControl {
 public:
  virtual ~TSessionControl() = default;
  // Every session, connected or waiting for its client, by identifier.
  virtual std::vector<TSessionSummary> ListSessions() = 0;
  // Drops the session's connection (the session waits for its client to
  // reconnect); false for an unknown session.
  virtual bool DisconnectSession(int32_t id) = 0;
  // Ends the session: its transactions are rolled back, its locks
  // released. False for an unknown session and for `requester` itself.
  virtual bool RemoveSession(int32_t id, int32_t requester) = 0;
};

class TServerContext {
 public:
  explicit TServerContext(TServerConfig config)
      : Config(std::move(config)), Log(Config.LogLevel), Started(std::chrono::steady_clock::now()) {}

  // The directory of a served database (name compared ignoring case, from
  // the catalog), or an empty text.
  std::string DatabaseDirectory(const std::string& name) const;

  // Failed logins from one address: each failure delays the answer by the
  // login delay times the failures so far (at most ten seconds); a success
  // clears the count.
  int32_t NoteFailedLogin(const std::string& address);
  void ClearFailedLogins(const std::string& address);

  TServerConfig Config;
  TServerLog Log;
  TUserStore Users;
  TServerCatalog Catalog;
  std::chrono::steady_clock::time_point Started;
  std::atomic<int32_t> Connections{0};
  std::atomic<int32_t> Sessions{0};
  // Set by the server that owns the sessions; null without one.
  TSessionControl* Control = nullptr;

 private:
  std::mutex mutex_;
  std::map<std::string, int32_t> failedLogins_;
};

}  // namespace tessel::server
