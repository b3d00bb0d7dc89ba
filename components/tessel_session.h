// The session component: owns one engine session (`TDataSession`) and the
// database components that belong to it.
//
// Inactive (no engine session) or active. The default session ("Default")
// initialises the engine and takes its current session; any other session
// starts an engine session of its own. Every engine-backed setting is
// stored while inactive and forwarded to the engine session, under the
// session lock, when it changes on an active one. A remote session connects
// to its server and logs in when it starts (the login asks OnRemoteLogin or
// the login dialog when user name or password is missing) and logs out when
// it stops; its databases are the server's and every engine operation of
// its datasets goes there.
//
// Threads: a session is used by one thread at a time (LockSession's count
// is per session object); the global lock of Sessions() serialises all
// engine access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "platform/framework/component.h"
#include "platform/framework/string_list.h"

namespace tessel {

class TTesselDatabase;
class TTesselSession;

enum TSessionType { stLocal, stRemote };
enum TRemoteType { rtLAN, rtInternet };
enum TTesselDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };

using TTesselPasswordEvent = std::function<void(TTesselSession& sender, bool& continueOpen)>;
using TLoginEvent = std::function<void(TTesselSession& sender, std::string& userName,
                                       std::string& password, bool& continueLogin)>;
using TTraceEvent = std::function<void(TTesselSession& sender, const std::string& message)>;
using TSessionNotifyEvent = std::function<void(TTesselSession& sender)>;
using TDatabaseNotificationHook = std::function<void(TTesselDatabaseEvent, TTesselDatabase*)>;
// Shows the password dialog for a session; set by the dialog's library.
using TPasswordDialogFunction = bool (*)(TTesselSession& session);
void SetPasswordDialogFunction(TPasswordDialogFunction function);

class TTesselSession : public TComponent {
 public:
  explicit TTesselSession(TComponent* owner);
  // Stops the session (temporary databases are freed, others closed),
  // unregisters it and frees its database list.
  ~TTesselSession() override;
  std::string ClassName() const override { return "TTesselSession"; }

  // --- Published ---
  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool value);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  // How much a commit survives (see TDataSession::SetDurability).
  TDurability Durability() const { return durability_; }
  void SetDurability(TDurability value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return progressSteps_; }
  // A value above 100 is ignored.
  void SetProgressSteps(uint16_t value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);
  TRemoteType RemoteType() const { return remoteType_; }
  void SetRemoteType(TRemoteType value);
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value);
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& value);
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value) { remoteTrace_ = value; }
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& value);
  // Read from a form, never written to one.
  void SetRemotePassword(const std::string& value);

  TTesselPasswordEvent OnPassword;
  TSessionNotifyEvent OnStartup;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;

  // --- Buffer limits (run time) ---
  int32_t MaxTableDataBufferSize() const { return limits_[0]; }
  void SetMaxTableDataBufferSize(int32_t value) { SetLimit(0, value, 8192); }
  int32_t MaxTableDataBufferCount() const { return limits_[1]; }
  void SetMaxTableDataBufferCount(int32_t value) { SetLimit(1, value, 16); }
  int32_t MaxTableIndexBufferSize() const { return limits_[2]; }
  void SetMaxTableIndexBufferSize(int32_t value) { SetLimit(2, value, 16384); }
  int32_t MaxTableBlobBufferSize() const { return limits_[3]; }
  void SetMaxTableBlobBufferSize(int32_t value) { SetLimit(3, value, 8192); }
  int32_t MaxTableBlobBufferCount() const { return limits_[4]; }
  void SetMaxTableBlobBufferCount(int32_t value) { SetLimit(4, value, 32); }

  // --- Operations ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session; reading it starts the session and makes it current.
  TDataSession* Handle();
  // The engine session as it is (null while inactive), without starting it.
  TDataSession* EngineSession() const { return handle_; }
  bool IsDefault() const { return default_; }
  void SetDefault(bool value) { default_ = value; }
  int GetDatabaseCount() const { return static_cast<int>(databases_.size()); }
  TTesselDatabase* GetDatabase(int index) const { return databases_.at(static_cast<size_t>(index)); }
  // Finds a database by name, or makes a temporary one for a name no
  // component provides (a directory path, or "Memory"); opens it and counts
  // one use. With `owner`, a HandleShared database of that owner wins.
  TTesselDatabase* OpenDatabase(const std::string& name, TComponent* owner = nullptr);
  // One use less; an unused database without KeepConnection is closed (a
  // temporary one freed).
  void CloseDatabase(TTesselDatabase* database);
  TTesselDatabase* FindDatabase(const std::string& name);
  void DropConnections();
  void GetDatabaseNames(TStringList& list);
  void GetTableNames(const std::string& databaseName, TStringList& list);
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  void LockSession();
  void UnlockSession();
  void MakeCurrent();
  // Asks for a table password: OnPassword (Continue preset False), else the
  // password dialog. Every cursor of the session's datasets asks this.
  bool GetPassword();
  static bool PasswordCallback(void* session);
  // The engine session's login and trace callbacks of a remote session:
  // OnRemoteLogin (Continue preset True) or the remote login dialog, the
  // names cut to 255 characters; OnRemoteTrace.
  static bool RemoteLoginCallback(void* session, std::string& userName, std::string& password);
  // Start step of a remote session: settings, connection, login, session
  // parameters.
  void StartRemote();
  static void RemoteTraceCallback(void* session, const std::string& text);
  std::string GetCurrentRemoteUser() const;

  TDatabaseNotificationHook DatabaseNotification;

  // Called by the database components.
  void AddDatabase(TTesselDatabase* database);
  void RemoveDatabase(TTesselDatabase* database);
  void NotifyDatabase(TTesselDatabaseEvent event, TTesselDatabase* database);
  // Gives an auto-named session's name to the datasets and databases of
  // its owner.
  void UpdateAutoSessionName();

  void Loaded() override;
  void SetName(const std::string& name) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void StartSession();
  void StopSession() noexcept;
  void CheckInactive() const;
  void SetLimit(int index, int32_t value, int32_t minimum);
  void ApplyLimits();
  // Runs `apply` on the engine session under the session lock when active.
  template <typename T, typename F>
  void SetEngineSetting(T& member, T value, F apply);

  std::unique_ptr<TDataSession> ownHandle_;
  TDataSession* handle_ = nullptr;
  std::vector<TTesselDatabase*> databases_;
  bool autoSessionName_ = false;
  bool forceBufferFlush_ = false;
  bool keepConnections_ = true;
  uint8_t lockRetryCount_ = DEFAULT_LOCK_RETRIES;
  uint16_t lockWaitTime_ = DEFAULT_LOCK_WAIT;
  TLockProtocol lockProtocol_ = lpPessimistic;
  TDurability durability_ = duNormal;
  std::string privateDir_;
  uint16_t progressSteps_ = DEFAULT_PROGRESS_STEPS;
  std::string sessionName_;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = stLocal;
  TRemoteType remoteType_ = rtLAN;
  std::string remoteHost_;
  std::string remoteAddress_ = "127.0.0.1";
  int32_t remotePort_ = DEFAULT_REMOTE_PORT;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
  int32_t limits_[5] = {DEFAULT_TABLE_DATA_BUFFER_SIZE, DEFAULT_TABLE_DATA_BUFFER_COUNT,
                        DEFAULT_TABLE_INDEX_BUFFER_SIZE, DEFAULT_TABLE_BLOB_BUFFER_SIZE,
                        DEFAULT_TABLE_BLOB_BUFFER_COUNT};
  bool default_ = false;
  bool streamedActive_ = false;
  int32_t autoSessionNumber_ = -1;
  bool renaming_ = false;
  int32_t lockCount_ = 0;
};

// Locks a session for the life of the object.
class TSessionLock {
 public:
  explicit TSessionLock(TTesselSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionLock() { session_.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TTesselSession& session_;
};

}  // namespace tessel
