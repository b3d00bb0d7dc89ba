// TDataConnectManager: the process-wide list of connection components, so
// that a consumer in the same process finds a connection by name and drives
// it by direct calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tessel {

class TKPCustomConnection;

class TDataConnectManager {
 public:
  void Add(TKPCustomConnection* connection);
  void Remove(TKPCustomConnection* connection);
  // The first connection whose Name equals `name` ignoring case, or null.
  TKPCustomConnection* FindConnection(const std::string& name);

 private:
  std::mutex mutex_;
  std::vector<TKPCustomConnection*> connections_;
};

// The one manager of the process (lives as long as the program).
TDataConnectManager& DataConnectManager();

}  // namespace tessel
