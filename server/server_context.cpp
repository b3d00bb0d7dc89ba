#include "server/server_context.h"

#include "engine/common/names.h"

namespace tessel::server {

std::string TServerContext::DatabaseDirectory(const std::string& name) const {
  for (const auto& [n, dir] : Config.Databases)
    if (SameNameIgnoringCase(n, name)) return dir;
  return {};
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
