#include "server/server_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessel::server {

namespace {

std::string Quoted(const std::string& value) {
  bool plain = !value.empty();
  for (char ch : value)
    if (ch == ' ' || ch == '"' || ch == '=' || static_cast<unsigned char>(ch) < 32) plain = false;
  if (plain) return value;
  std::string out = "\"";
  for (char ch : value) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (static_cast<unsigned char>(ch) < 32) {
      out += ' ';
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

const char* LevelName(TLogLevel level) {
  switch (level) {
    case TLogLevel::llError: return "error";
    case TLogLevel::llWarning: return "warning";
    case TLogLevel::llInfo: return "info";
    case TLogLevel::llDebug: return "debug";
  }
  return "info";
}

}  // namespace

void TServerLog::Write(TLogLevel level, const std::string& event,
                       std::initializer_list<std::pair<const char*, std::string>> fields) {
  if (!Enabled(level)) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string line = std::string("time=") + stamp + " level=" + LevelName(level) + " event=" + event;
  for (const auto& [key, value] : fields) line += std::string(" ") + key + "=" + Quoted(value);
  std::lock_guard lock(mutex_);
  recent_.push_back(line);
  if (recent_.size() > KEPT_LINES) recent_.pop_front();
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::vector<std::string> TServerLog::RecentLines() const {
  std::lock_guard lock(mutex_);
  return std::vector<std::string>(recent_.begin(), recent_.end());
}

}  // namespace tessel::server
