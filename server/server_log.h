// The server's log: one line per event on standard error, as key=value
// pairs ("time=... level=info event=connect peer=127.0.0.1:40312 ...").
// Values with blanks or quotes are quoted. Passwords never reach it.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "server/server_config.h"

namespace tessel::server {

class TServerLog {
 public:
  explicit TServerLog(TLogLevel level) : level_(level) {}
  void Write(TLogLevel level, const std::string& event,
             std::initializer_list<std::pair<const char*, std::string>> fields);
  bool Enabled(TLogLevel level) const { return level <= level_; }

 private:
  TLogLevel level_;
  std::mutex mutex_;
};

}  // namespace tessel::server
