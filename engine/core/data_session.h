// Engine sessions.
//
// A session (`TDataSession`) is the root of the engine state of one client:
// its settings for locking, flushing and change detection, the passwords it
// knows for encrypted tables, its private directory for temporary files, and
// the databases (`TDataDirectory`) it has open, which it owns. A session is
// local (tables are files reached directly, or in-memory tables) or remote
// (every operation is a request to a database server; the remote members are
// kept here, the protocol lives with the remote client).
//
// Threads: a session and its databases are used by one thread at a time;
// the engine does not lock them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/names.h"

namespace tessel {

class TDataDirectory;
class TRemoteConnection;
struct TRemoteServerConfig;
struct TRemoteSessionInfo;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// How the session's commits survive crashes (engine/core/table/journal.h):
// duOff writes in place with no journal (a process killed in the middle of
// a commit can leave it half written); duNormal makes every commit atomic
// against a killed process through the table's commit journal, without
// waiting for the disk; duFull also forces journal and table files to disk
// before a commit returns, so that a commit that returned survives a power
// loss and none is left half written by one.
enum TDurability : uint8_t { duOff = 0, duNormal = 1, duFull = 2 };

// Callbacks of a session, each called with the user-data object it was set
// with. The remote client calls the login and trace callbacks; a server's
// sessions call the other four when they open databases by name.
using TLoginCallback = bool (*)(void* userData, std::string& user, std::string& password);
using TTraceCallback = void (*)(void* userData, const std::string& text);
using TGetProcessIDCallback = void (*)(void* userData, std::string& text, int32_t maxLength);
using TGetPathCallback = void (*)(void* userData, const std::string& databaseName,
                                  std::string& path, int32_t maxLength);
using TGetRightsCallback = void (*)(void* userData, const std::string& databaseName,
                                    uint8_t& rights);
using TCheckRightsCallback = void (*)(void* userData, void* object, uint8_t requiredRight);

inline constexpr uint8_t DEFAULT_LOCK_RETRIES = 15;
inline constexpr uint16_t DEFAULT_LOCK_WAIT = 100;  // milliseconds
inline constexpr uint16_t DEFAULT_PROGRESS_STEPS = 20;
inline constexpr int32_t DEFAULT_TABLE_DATA_BUFFER_SIZE = 16384;
inline constexpr int32_t DEFAULT_TABLE_DATA_BUFFER_COUNT = 8192;
inline constexpr int32_t DEFAULT_TABLE_INDEX_BUFFER_SIZE = 16384;
inline constexpr int32_t DEFAULT_TABLE_BLOB_BUFFER_SIZE = 32768;
inline constexpr int32_t DEFAULT_TABLE_BLOB_BUFFER_COUNT = 8192;
inline constexpr uint16_t DEFAULT_REMOTE_PORT = 12005;
inline constexpr int32_t DEFAULT_REMOTE_TIMEOUT = 300;  // seconds

class TDataSession {
 public:
  explicit TDataSession(bool serverMode);
  // Deletes all passwords (local) and frees every open database with its
  // tables.
  virtual ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  bool ServerMode() const { return serverMode_; }

  // Opens a database: the directory is resolved (trimmed, trailing "/", the
  // session's current directory when empty; the database named "Memory"
  // with an empty directory is the in-memory database with an empty path).
  // A database already open on the same path (compared ignoring case) is
  // returned with its use count raised; otherwise a new one with use count
  // 1. The session keeps ownership. `remoteFlag` is used by remote sessions.
  // A remote session ignores `directory`: it logs in when not logged in
  // and opens the served database `name` (names compare ignoring case).
  TDataDirectory* OpenDataDirectory(const std::string& name, const std::string& directory,
                                    bool remoteFlag = false);
  // Lowers the use count; at 0 the database is freed with its tables. A null
  // or unknown directory, or one whose count is already 0, is ignored.
  void CloseDataDirectory(TDataDirectory* directory, bool noRequest = false);
  void FreeDataDirectories();
  bool GetHasOpenDirectories() const { return !directories_.empty(); }
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const {
    return directories_;
  }

  const std::string& GetCurrentDirectory() const { return currentDirectory_; }
  // The private directory, or the current directory when it is empty.
  std::string GetPrivateDirectory() const;
  // Empty text empties it; otherwise the trimmed text with a trailing "/".
  void SetPrivateDirectory(const std::string& directory);

  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgress(uint16_t steps) { progressSteps_ = steps; }
  // Percentage between two progress reports: 100 div steps, 100 for 0 steps.
  uint16_t GetProgressPercent() const;

  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetries() const { return lockRetries_; }
  void SetLockRetries(uint8_t value);
  uint16_t LockWait() const { return lockWait_; }
  void SetLockWait(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  // Applies to every commit the session's tables make from then on.
  // Default duNormal.
  TDurability Durability() const { return durability_; }
  void SetDurability(TDurability value) { durability_ = value; }

  // Passwords compare exactly (case matters). Adding an empty password or
  // one already known does nothing. A remote session sends every change to
  // its server, whose tables it opens (the passwords known at login go
  // with the login).
  void AddPassword(const std::string& password);
  void DeletePassword(const std::string& password);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& password) const;
  const std::vector<std::string>& Passwords() const { return passwords_; }

  // Remote mode; both change only while not connected.
  bool IsRemote() const { return isRemote_; }
  void SetIsRemote(bool value);
  bool IsLAN() const { return isLAN_; }
  void SetIsLAN(bool value);
  bool Connected() const;
  // 0 for a local session, so that every test against a minimum server
  // version fails for it.
  int64_t RemoteEngineVersion() const;
  // The connection of a remote session to its server (made on first use
  // from the session's remote settings and callbacks; remote_cursor.h has
  // the databases, cursors and statements that use it). A change of a lock
  // or flush setting of a logged-in remote session is sent to the server.
  TRemoteConnection& RemoteConnection();
  const std::string& RemoteAddress() const { return remoteAddress_; }
  uint16_t RemotePort() const { return remotePort_; }
  int32_t RemoteTimeout() const { return remoteTimeout_; }

  // --- Administration of the server (engine/core/remote/session_administration.cpp)
  // The requests of TRemoteAdministration (remote_admin.h) through this
  // session's connection; each does nothing for a local session (results
  // empty, zero or false).
  std::vector<std::string> GetRemoteUserNames();
  void GetRemoteUser(const std::string& name, std::string& password, std::string& description,
                     bool& admin);
  void AddRemoteUser(const std::string& name, const std::string& password,
                     const std::string& description, bool admin);
  void ModifyRemoteUser(const std::string& name, const std::string& password,
                        const std::string& description, bool admin);
  void ModifyRemoteUserPassword(const std::string& name, const std::string& password);
  void DeleteRemoteUser(const std::string& name);
  std::vector<std::string> GetRemoteDatabaseNames();
  void GetRemoteDatabase(const std::string& name, std::string& description,
                         std::string& serverPath);
  void AddRemoteDatabase(const std::string& name, const std::string& description,
                         const std::string& serverPath);
  void ModifyRemoteDatabase(const std::string& name, const std::string& description,
                            const std::string& serverPath);
  void DeleteRemoteDatabase(const std::string& name);
  std::vector<std::string> GetRemoteDatabaseUserNames(const std::string& database);
  uint8_t GetRemoteDatabaseUser(const std::string& database, const std::string& user);
  void AddRemoteDatabaseUser(const std::string& database, const std::string& user, uint8_t rights);
  void ModifyRemoteDatabaseUser(const std::string& database, const std::string& user,
                                uint8_t rights);
  void DeleteRemoteDatabaseUser(const std::string& database, const std::string& user);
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
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  bool GetRemoteSessionInfo(int32_t number, TRemoteSessionInfo& info);
  bool DisconnectRemoteSession(int32_t sessionID);
  bool RemoveRemoteSession(int32_t sessionID);

  void SetLoginCallback(TLoginCallback callback, void* userData);
  void SetTraceCallback(TTraceCallback callback, void* userData);
  void SetGetProcessIDCallback(TGetProcessIDCallback callback, void* userData);
  void SetGetPathCallback(TGetPathCallback callback, void* userData);
  void SetGetRightsCallback(TGetRightsCallback callback, void* userData);
  void SetCheckRightsCallback(TCheckRightsCallback callback, void* userData);
  // Replaces the user data of every callback that is set and hands the
  // object on to every open database.
  void CheckCallbacks(void* userData);
  // Call their callback when one is set; otherwise the out-values keep what
  // the caller put in them.
  void DoGetProcessID(std::string& text, int32_t maxLength) const;
  void DoGetPath(const std::string& databaseName, std::string& path, int32_t maxLength) const;
  void DoGetRights(const std::string& databaseName, uint8_t& rights) const;
  void DoCheckRights(void* object, uint8_t requiredRight) const;

  // Sends the lock, flush and progress settings to the server (a
  // logged-in remote session only; the setters above do it on a change).
  void SendSessionParams();

  // Cache budgets of every table opened in this session.
  int32_t MaxTableDataBufferSize = DEFAULT_TABLE_DATA_BUFFER_SIZE;
  int32_t MaxTableDataBufferCount = DEFAULT_TABLE_DATA_BUFFER_COUNT;
  int32_t MaxTableIndexBufferSize = DEFAULT_TABLE_INDEX_BUFFER_SIZE;
  int32_t MaxTableBlobBufferSize = DEFAULT_TABLE_BLOB_BUFFER_SIZE;
  int32_t MaxTableBlobBufferCount = DEFAULT_TABLE_BLOB_BUFFER_COUNT;

 private:
  template <typename F>
  struct TCallback {
    F function = nullptr;
    void* userData = nullptr;
  };

  // Logs a remote session in (when it is not) and sends it the session
  // parameters and the passwords it knows.
  void RemoteLogin();
  // Sends a password change of a logged-in remote session to its server.
  void SendPassword(uint16_t code, const std::string& password);

  bool serverMode_;
  std::unique_ptr<TRemoteConnection> remote_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::string currentDirectory_;
  std::string privateDirectory_;
  uint16_t progressSteps_ = DEFAULT_PROGRESS_STEPS;
  std::vector<std::string> passwords_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetries_ = DEFAULT_LOCK_RETRIES;
  uint16_t lockWait_ = DEFAULT_LOCK_WAIT;
  TLockProtocol lockProtocol_ = lpPessimistic;
  TDurability durability_ = duNormal;
  bool isRemote_ = false;
  int64_t remoteEngineVersion_ = 0;
  bool isLAN_ = true;
  bool connected_ = false;
  std::string remoteAddress_ = "127.0.0.1";
  uint16_t remotePort_ = DEFAULT_REMOTE_PORT;
  int32_t remoteTimeout_ = DEFAULT_REMOTE_TIMEOUT;
  TCallback<TLoginCallback> login_;
  TCallback<TTraceCallback> trace_;
  TCallback<TGetProcessIDCallback> getProcessID_;
  TCallback<TGetPathCallback> getPath_;
  TCallback<TGetRightsCallback> getRights_;
  TCallback<TCheckRightsCallback> checkRights_;
};

}  // namespace tessel
