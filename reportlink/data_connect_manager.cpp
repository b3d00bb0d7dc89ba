/*
 * Keeps a mutex-guarded list of raw pointers to connections, which it does not own, and searches
 * it in the order of addition, so of two connections with equal names the one added earlier is
 * found.
 */
#include "reportlink/data_connect_manager.h"

#include <algorithm>

#include "platform/framework/component.h"
#include "reportlink/custom_connection.h"

namespace tessel {

void TDataConnectManager::Add(TKPCustomConnection* connection) {
  std::lock_guard guard(mutex_);
  connections_.push_back(connection);
}

// Removing a pointer that is not listed changes nothing, and a pointer added twice loses both
// entries.
void TDataConnectManager::Remove(TKPCustomConnection* connection) {
  std::lock_guard guard(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                     connections_.end());
}

TKPCustomConnection* TDataConnectManager::FindConnection(const std::string& name) {
  std::lock_guard guard(mutex_);
  for (TKPCustomConnection* connection : connections_) {
    if (SameName(connection->Name(), name)) return connection;
  }
  return nullptr;
}

TDataConnectManager& DataConnectManager() {
  static TDataConnectManager* manager = new TDataConnectManager;  // never freed: used at exit
  return *manager;
}

}  // namespace tessel
