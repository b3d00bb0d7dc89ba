// The server's log: one line per event on standard error, as key=value
// pairs ("time=... level=info event=connect peer=127.0.0.1:40312 ...").
// Values with blanks or quotes are quoted. Passwords never reach it. The
// last lines are kept for the administrators' log request.
#pragma once

#include <atomic>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/server_config.h"

namespace tessel::server {

class TServerLog {
 public:
  explicit TServerLog(TLogLevel level) : level_(level) {}
  void Write(TLogLevel level, const std::string& event,
             std::initializer_list<std::pair<const char*, std::string>> fields);
  bool Enabled(TLogLevel level) const { return level <= level_.load(); }
  TLogLevel Level() const { return level_.load(); }
  void SetLevel(TLogLevel level) { level_ = level; }
  // The last lines written (at most KEPT_LINES), oldest first, without
  // their line ends.
  std::vector<std::string> RecentLines() const;

  static constexpr size_t KEPT_LINES = 1000;

 private:
  std::atomic<TLogLevel> level_;
  mutable std::mutex mutex_;
  std::deque<std::string> recent_;
};

}  // namespace tessel::server
