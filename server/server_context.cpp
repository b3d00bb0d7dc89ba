#include "server/server_context.h"

#include <ctime>


namespace tessel::server {

double ServerDateTime(bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (utc)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  const std::time_t asUtc = timegm(&t);
  return static_cast<double>(asUtc) / 86400.0 + 25569.0;
}

std::string TServerContext::DatabaseDirectory(const std::string& name) const {
  return Catalog.DatabaseDirectory(name);
}

int32_t TServerContext::NoteFailedLogin(const std::string& address) {
  std::lock_guard lock(mutex_);
  // Bounded: a flood of addresses cannot grow the table without limit.
  if (failedLogins_.size() > 65536) failedLogins_.clear();
  return ++failedLogins_[address];
}

void TServerContext::ClearFailedLogins(const std::string& address) {
  std::lock_guard lock(mutex_);
  failedLogins_.erase(address);
}

}  // namespace tessel::server
