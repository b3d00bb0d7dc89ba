// The administration of a database server over a remote connection:
// users, databases, database users, the configuration, the log, the
// server's state and its sessions. Each call is one request; the server
// refuses every call but the reading of its name, addresses, ports, time
// and up-time, and a user's change of their own password, to users who
// are not administrators (11289). Passwords go to the server only to be
// hashed there: GetRemoteUser never gives one back.
//
// Threads: as the connection, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/admin_protocol.h"
#include "engine/core/remote/remote_connection.h"

namespace tessel {

class TRemoteAdministration {
 public:
  explicit TRemoteAdministration(TRemoteConnection& connection) : connection_(connection) {}

  // --- users
  std::vector<std::string> GetRemoteUserNames();
  // `password` is always cleared: the server keeps only its hash.
  void GetRemoteUser(const std::string& name, std::string& password, std::string& description,
                     bool& admin);
  void AddRemoteUser(const std::string& name, const std::string& password,
                     const std::string& description, bool admin);
  // An empty password keeps the user's password.
  void ModifyRemoteUser(const std::string& name, const std::string& password,
                        const std::string& description, bool admin);
  void ModifyRemoteUserPassword(const std::string& name, const std::string& password);
  void DeleteRemoteUser(const std::string& name);

  // --- databases
  std::vector<std::string> GetRemoteDatabaseNames();
  void GetRemoteDatabase(const std::string& name, std::string& description,
                         std::string& serverPath);
  void AddRemoteDatabase(const std::string& name, const std::string& description,
                         const std::string& serverPath);
  void ModifyRemoteDatabase(const std::string& name, const std::string& description,
                            const std::string& serverPath);
  void DeleteRemoteDatabase(const std::string& name);

  // --- database users; rights: bit 0 read, 1 insert, 2 update, 3 delete,
  // 4 create, 5 alter, 6 drop
  std::vector<std::string> GetRemoteDatabaseUserNames(const std::string& database);
  uint8_t GetRemoteDatabaseUser(const std::string& database, const std::string& user);
  void AddRemoteDatabaseUser(const std::string& database, const std::string& user,
                             uint8_t rights);
  void ModifyRemoteDatabaseUser(const std::string& database, const std::string& user,
                                uint8_t rights);
  void DeleteRemoteDatabaseUser(const std::string& database, const std::string& user);

  // --- configuration and state
  TRemoteServerConfig GetRemoteConfig();
  void ModifyRemoteConfig(const TRemoteServerConfig& config);
  std::vector<std::string> GetRemoteLog();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  int32_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteServerName();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();

  // --- sessions
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // Session `number` counts from 1; false when there is no such session
  // (`info` is then untouched).
  bool GetRemoteSessionInfo(int32_t number, TRemoteSessionInfo& info);
  bool DisconnectRemoteSession(int32_t sessionID);
  bool RemoveRemoteSession(int32_t sessionID);

 private:
  TRemoteMessage& Begin(uint16_t code);
  TRemoteMessage& Call();
  TRemoteMessage& Texts(uint16_t code, std::initializer_list<std::string_view> texts);

  TRemoteConnection& connection_;
};

}  // namespace tessel
