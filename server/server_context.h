// What every session of one server shares: the settings, the users, the
// log, the start time and the count of failed logins per client address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "server/server_config.h"
#include "server/server_log.h"
#include "server/user_store.h"

namespace tessel::server {

class TServerContext {
 public:
  explicit TServerContext(TServerConfig config)
      : Config(std::move(config)), Log(Config.LogLevel), Started(std::chrono::steady_clock::now()) {}

  // The directory of a served database (name compared ignoring case), or
  // an empty text.
  std::string DatabaseDirectory(const std::string& name) const;

  // Failed logins from one address: each failure delays the answer by the
  // login delay times the failures so far (at most ten seconds); a success
  // clears the count.
  int32_t NoteFailedLogin(const std::string& address);
  void ClearFailedLogins(const std::string& address);

  TServerConfig Config;
  TServerLog Log;
  TUserStore Users;
  std::chrono::steady_clock::time_point Started;
  std::atomic<int32_t> Connections{0};
  std::atomic<int32_t> Sessions{0};

 private:
  std::mutex mutex_;
  std::map<std::string, int32_t> failedLogins_;
};

}  // namespace tessel::server
