/*
 * Runs an engine session for the databases and datasets that share it: starts and stops it, passes
 * settings on, logs in to a server, and hands out database components by name. Settings are kept
 * in members while the session is inactive and pushed to the engine handle by StartSession; most
 * can also be changed later through SetEngineSetting. The default session brings up the engine
 * itself, so the others start it first. OpenDatabase and CloseDatabase must be paired, because a
 * reference count decides when a database is closed or deleted. Starting, stopping and locking
 * share one global recursive mutex.
 */
#include "components/tessel_session.h"

#include <algorithm>

#include "components/component_messages.h"
#include "components/tessel_database.h"
#include "components/tessel_dataset.h"
#include "components/tessel_session_list.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine.h"
#include "engine/core/remote/remote_connection.h"
#include "platform/framework/application_services.h"
#include "platform/framework/db_error.h"
#include "platform/framework/string_utils.h"

namespace tessel {

namespace {

// Shared by all sessions; GetPassword turns to it only when the session has no OnPassword handler.
TPasswordDialogFunction passwordDialog = nullptr;

std::string Cut255(const std::string& text) { return text.substr(0, 255); }

}  // namespace

void SetPasswordDialogFunction(TPasswordDialogFunction function) { passwordDialog = function; }

TTesselSession::TTesselSession(TComponent* owner) : TComponent(owner) {
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TTesselSession*>(owner->Components(i));
      // An automatically named session tolerates no other session under the same owner. This
      // guards against a newcomer; SetAutoSessionName makes the check from the other side.
      if (other != nullptr && other != this && other->AutoSessionName())
        DatabaseError(SAutoSessionExists);
    }
  }
  // Registration comes last, so a constructor that fails the check above leaves no entry in the
  // list.
  Sessions().AddSession(this);
}

TTesselSession::~TTesselSession() {
  // Stopping comes first, while the databases still exist and can be closed through a live handle.
  StopSession();
  if (autoSessionNumber_ >= 0) Sessions().ReleaseAutoSessionNumber(autoSessionNumber_);
  // Temporary databases are owned by the session; the others only leave it.
  DestroyComponents();
  // Walks a copy, since a database leaving the session can take itself off databases_ through
  // RemoveDatabase in the middle of the loop.
  for (TTesselDatabase* database : std::vector<TTesselDatabase*>(databases_))
    database->SetSession(nullptr);
  Sessions().RemoveSession(this);
}

std::string TTesselSession::EngineVersion() const { return TESSEL_ENGINE_VERSION; }

// --- Start and stop -------------------------------------------------------------

void TTesselSession::SetActive(bool value) {
  if (HasState(csReading) || HasState(csLoading)) {
    // The other properties may not have been read yet, so the wish is only noted; Loaded acts on
    // it.
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  // The mutex must be recursive: starting an ordinary session activates the default one, which
  // comes through here again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(Sessions().GlobalLock());
  if (value) StartSession(); else StopSession();
}

void TTesselSession::StartSession() {
  // Fired before the name is checked and while the session still counts as inactive, so a handler
  // can supply the name here.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) DatabaseError(SSessionNameMissing);
  try {
    // Only the default session calls InitializeTessel, so it must be running before another
    // session can open its own handle.
    if (!default_) Session().SetActive(true);
    if (default_) {
      InitializeTessel();
      // The default session borrows the session the engine made for itself; ownHandle_ is used by
      // the others only.
      handle_ = &GetCurrentDataSession();
    } else {
      StartDataSession(ownHandle_, false);
      handle_ = ownHandle_.get();
    }
    // Values assigned while the session was inactive reach the engine here for the first time.
    handle_->SetPrivateDirectory(privateDir_);
    handle_->SetStrictChangeDetection(strictChangeDetection_);
    handle_->SetForceBufferFlush(forceBufferFlush_);
    handle_->SetLockRetries(lockRetryCount_);
    handle_->SetLockWait(lockWaitTime_);
    handle_->SetLockProtocol(lockProtocol_);
    handle_->SetDurability(durability_);
    handle_->SetProgress(progressSteps_);
    ApplyLimits();
    if (sessionType_ == stRemote) {
      StartRemote();
    } else {
      handle_->SetIsRemote(false);
    }
  } catch (...) {
    // Undoes a start that got partway, for instance a failed login. If no handle was obtained yet,
    // StopSession does nothing.
    StopSession();
    throw;
  }
}

void TTesselSession::StartRemote() {
  handle_->SetIsLAN(remoteType_ == rtLAN);
  TRemoteConnection& connection = handle_->RemoteConnection();
  TRemoteSettings& settings = connection.Settings();
  settings.Host = Cut255(remoteHost_);
  settings.Address = Cut255(remoteAddress_);
  settings.Port = remotePort_;
  settings.Service = Cut255(remoteService_);
  settings.Trace = remoteTrace_;
  settings.UserName = Cut255(remoteUser_);
  settings.Password = Cut255(remotePassword_);
  // Set before connecting, so that after a failed Connect or Login StopSession sees a remote
  // session and cleans up the connection.
  handle_->SetIsRemote(true);
  connection.Connect();
  connection.SetTraceCallback(&RemoteTraceCallback, this);
  // The login callback serves this login only; it is removed again however
  // the login ends.
  connection.SetLoginCallback(&RemoteLoginCallback, this);
  struct TRemoveLoginCallback {
    TRemoteConnection& connection;
    ~TRemoveLoginCallback() { connection.SetLoginCallback(nullptr, nullptr); }
  } remove{connection};
  connection.Login();
  // Sent after the login, when the server knows who is asking; the settings were applied to the
  // local handle earlier, in StartSession.
  handle_->SendSessionParams();
}

void TTesselSession::StopSession() noexcept {
  if (handle_ == nullptr) return;
  if (default_ && !TesselInitialized()) {
    // The process is ending and the engine's own session, this one's
    // handle, has already been closed with it.
    handle_ = nullptr;
    return;
  }
  // Closing databases works on the engine's current session, which may be another one at this
  // point.
  SetCurrentDataSession(handle_);
  // Goes backwards and checks the index again because closing one database can remove others as
  // well. With three entries, if handling index 2 removes two of them, index 1 is skipped and
  // index 0 is still handled.
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;
    TTesselDatabase* database = databases_[i];
    try {
      // Temporary databases were created by OpenDatabase and end with the session; the rest belong
      // to the application and are only closed. An error in one does not keep the others from
      // being closed.
      if (database->Temporary()) delete database; else database->Close();
    } catch (...) {
    }
  }
  if (handle_->IsRemote()) {
    try {
      TRemoteConnection& connection = handle_->RemoteConnection();
      connection.Logout();
      connection.SetTraceCallback(nullptr, nullptr);
    } catch (...) {
    }
  }
  if (default_) {
    handle_ = nullptr;
    ExitTessel();
  } else {
    handle_ = nullptr;
    CloseDataSession(ownHandle_);
    // The handle just closed had been made current above, so the default session's handle takes
    // its place if it has one.
    TTesselSession& main = Session();
    if (&main != this && main.EngineSession() != nullptr)
      SetCurrentDataSession(main.EngineSession());
  }
}

void TTesselSession::Loaded() {
  TComponent::Loaded();
  try {
    // The number is taken before activation because StartSession refuses a session without a name.
    if (autoSessionName_ && autoSessionNumber_ < 0) {
      autoSessionNumber_ = Sessions().TakeAutoSessionNumber();
      UpdateAutoSessionName();
    }
    if (streamedActive_) {
      streamedActive_ = false;
      SetActive(true);
    }
  } catch (const std::exception& e) {
    // In the designer the error is only reported, so the form can still be loaded and corrected;
    // at run time it goes to the caller.
    if (!HasState(csDesigning)) throw;
    HandleApplicationException(e);
  }
}

void TTesselSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive);
}

// --- Settings -------------------------------------------------------------------

template <typename T, typename F>
void TTesselSession::SetEngineSetting(T& member, T value, F apply) {
  // An inactive session only stores the value, and StartSession passes it on later. An active one
  // takes the lock, skips an unchanged value and tells the engine at once. The member is assigned
  // before apply runs, which ApplyLimits relies on because it reads limits_ and not the argument.
  if (!Active()) {
    member = value;
    return;
  }
  TSessionLock lock(*this);
  if (member == value) return;
  member = value;
  apply(*handle_);
}

void TTesselSession::SetForceBufferFlush(bool value) {
  SetEngineSetting(forceBufferFlush_, value, [&](TDataSession& s) { s.SetForceBufferFlush(value); });
}
void TTesselSession::SetLockRetryCount(uint8_t value) {
  SetEngineSetting(lockRetryCount_, value, [&](TDataSession& s) { s.SetLockRetries(value); });
}
void TTesselSession::SetLockWaitTime(uint16_t value) {
  SetEngineSetting(lockWaitTime_, value, [&](TDataSession& s) { s.SetLockWait(value); });
}
void TTesselSession::SetLockProtocol(TLockProtocol value) {
  SetEngineSetting(lockProtocol_, value, [&](TDataSession& s) { s.SetLockProtocol(value); });
}
void TTesselSession::SetDurability(TDurability value) {
  SetEngineSetting(durability_, value, [&](TDataSession& s) { s.SetDurability(value); });
}
void TTesselSession::SetPrivateDir(const std::string& value) {
  SetEngineSetting(privateDir_, value, [&](TDataSession& s) { s.SetPrivateDirectory(value); });
}
void TTesselSession::SetProgressSteps(uint16_t value) {
  // A value above 100 is ignored and the old setting stays.
  if (value > 100) return;
  SetEngineSetting(progressSteps_, value, [&](TDataSession& s) { s.SetProgress(value); });
}
void TTesselSession::SetStrictChangeDetection(bool value) {
  SetEngineSetting(strictChangeDetection_, value,
                   [&](TDataSession& s) { s.SetStrictChangeDetection(value); });
}

void TTesselSession::SetLimit(int index, int32_t value, int32_t minimum) {
  // Values that are too small are raised, not refused: 0 with a minimum of 1 is stored as 1.
  value = std::max(value, minimum);
  SetEngineSetting(limits_[index], value, [this](TDataSession&) { ApplyLimits(); });
}

// Writes the whole set of limits even when one has changed. The positions in limits_ are fixed by
// this order, and SetLimit's index must follow it.
void TTesselSession::ApplyLimits() {
  handle_->MaxTableDataBufferSize = limits_[0];
  handle_->MaxTableDataBufferCount = limits_[1];
  handle_->MaxTableIndexBufferSize = limits_[2];
  handle_->MaxTableBlobBufferSize = limits_[3];
  handle_->MaxTableBlobBufferCount = limits_[4];
}

// The connection settings below are read once, in StartRemote, so they can be changed only while
// the session is inactive.
void TTesselSession::SetSessionType(TSessionType value) { CheckInactive(); sessionType_ = value; }
void TTesselSession::SetRemoteType(TRemoteType value) { CheckInactive(); remoteType_ = value; }
void TTesselSession::SetRemoteHost(const std::string& value) { CheckInactive(); remoteHost_ = value; }
void TTesselSession::SetRemoteAddress(const std::string& value) {
  CheckInactive();
  remoteAddress_ = value;
}
void TTesselSession::SetRemotePort(int32_t value) { CheckInactive(); remotePort_ = value; }
void TTesselSession::SetRemoteService(const std::string& value) {
  CheckInactive();
  remoteService_ = value;
}
void TTesselSession::SetRemoteUser(const std::string& value) { CheckInactive(); remoteUser_ = value; }
void TTesselSession::SetRemotePassword(const std::string& value) {
  CheckInactive();
  remotePassword_ = value;
}

std::string TTesselSession::GetCurrentRemoteUser() const {
  return Active() && sessionType_ == stRemote ? remoteUser_ : std::string();
}

// --- Names ----------------------------------------------------------------------

void TTesselSession::SetSessionName(const std::string& name) {
  // An automatic name may be changed only by UpdateAutoSessionName, which sets renaming_ around
  // its call.
  if (autoSessionName_ && !renaming_) DatabaseError(SAutoSessionActive);
  if (name == sessionName_) return;
  CheckInactive();
  if (!name.empty()) {
    TTesselSession* other = Sessions().FindSession(name);
    if (other != nullptr && other != this && !(other->IsDefault() && name.empty()))
      DatabaseErrorFmt(SDuplicateSessionName, name);
  }
  sessionName_ = name;
}

void TTesselSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (HasState(csReading) || HasState(csLoading)) {
    // While loading only the flag is stored; Loaded takes the number and builds the name.
    autoSessionName_ = value;
    return;
  }
  if (value) {
    CheckInactive();
    if (Owner() != nullptr) {
      // Automatic naming points the owner's datasets and databases at this session, so a second
      // session beside it would be ambiguous.
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TTesselSession*>(Owner()->Components(i));
        if (other != nullptr && other != this) DatabaseError(SAutoSessionExclusive);
      }
    }
    autoSessionName_ = true;
    autoSessionNumber_ = Sessions().TakeAutoSessionNumber();
    UpdateAutoSessionName();
  } else {
    autoSessionName_ = false;
    Sessions().ReleaseAutoSessionNumber(autoSessionNumber_);
    autoSessionNumber_ = -1;
  }
}

void TTesselSession::UpdateAutoSessionName() {
  renaming_ = true;
  try {
    // Numbers count from 0 and names from 1: a component named Main with number 0 becomes
    // "Main_1".
    SetSessionName(Name() + "_" + std::to_string(autoSessionNumber_ + 1));
  } catch (...) {
    renaming_ = false;
    throw;
  }
  renaming_ = false;
  if (Owner() == nullptr) return;
  // Datasets and databases find their session by name, so those under the same owner are given the
  // new one. Names that differ only in case are left alone.
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* component = Owner()->Components(i);
    if (auto* dataSet = dynamic_cast<TTesselDBDataSet*>(component)) {
      if (!SameText(dataSet->SessionName(), sessionName_)) dataSet->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TTesselDatabase*>(component)) {
      if (!SameText(database->SessionName(), sessionName_)) database->SetSessionName(sessionName_);
    }
  }
}

void TTesselSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (autoSessionName_ && autoSessionNumber_ >= 0 && !HasState(csLoading)) {
    // The old number goes back before a new one is taken, and the session name is rebuilt because
    // it starts with the component's name.
    Sessions().ReleaseAutoSessionNumber(autoSessionNumber_);
    autoSessionNumber_ = Sessions().TakeAutoSessionNumber();
    UpdateAutoSessionName();
  }
}

void TTesselSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opInsert || !autoSessionName_ || component->Owner() != Owner() ||
      component == this)
    return;
  if (auto* dataSet = dynamic_cast<TTesselDBDataSet*>(component)) {
    dataSet->SetSessionName(sessionName_);
  } else if (auto* database = dynamic_cast<TTesselDatabase*>(component)) {
    database->SetSession(this);
  }
}

// --- Locking --------------------------------------------------------------------

TDataSession* TTesselSession::Handle() {
  MakeCurrent();
  return handle_;
}

void TTesselSession::MakeCurrent() {
  // Asking for the handle or locking the session starts it if needed, so callers do not have to
  // activate it themselves.
  if (!Active()) SetActive(true);
  SetCurrentDataSession(handle_);
}

void TTesselSession::LockSession() {
  if (lockCount_ == 0) {
    std::recursive_mutex& lock = Sessions().GlobalLock();
    lock.lock();
    // MakeCurrent may have to start the session and can fail. The mutex is then given back and
    // lockCount_ stays 0, so a failed call must not be followed by UnlockSession.
    try {
      MakeCurrent();
    } catch (...) {
      lock.unlock();
      throw;
    }
  }
  ++lockCount_;
}

void TTesselSession::UnlockSession() {
  // Only the call that brings the count to 0 frees the mutex; one with the count already at 0 does
  // nothing.
  if (lockCount_ > 0 && --lockCount_ == 0) Sessions().GlobalLock().unlock();
}

// --- Databases ------------------------------------------------------------------

void TTesselSession::AddDatabase(TTesselDatabase* database) {
  // A database is listed once however often it is added, but the notification goes out on each
  // call.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end())
    databases_.push_back(database);
  NotifyDatabase(dbAdd, database);
}

void TTesselSession::RemoveDatabase(TTesselDatabase* database) {
  const auto it = std::find(databases_.begin(), databases_.end(), database);
  if (it == databases_.end()) return;
  databases_.erase(it);
  NotifyDatabase(dbRemove, database);
}

void TTesselSession::NotifyDatabase(TTesselDatabaseEvent event, TTesselDatabase* database) {
  if (DatabaseNotification) DatabaseNotification(event, database);
}

TTesselDatabase* TTesselSession::FindDatabase(const std::string& name) {
  for (TTesselDatabase* database : databases_) {
    // A permanent database that has no name yet must not match a search for an empty name.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (SameText(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

// Looks first for a shared database of the given owner, then for one of that name in the session,
// and creates a temporary one if both fail. Each successful call adds a reference that the caller
// gives back through CloseDatabase.
TTesselDatabase* TTesselSession::OpenDatabase(const std::string& name, TComponent* owner) {
  TSessionLock lock(*this);
  TTesselDatabase* database = nullptr;
  if (owner != nullptr) {
    for (TTesselDatabase* candidate : databases_) {
      if (candidate->Owner() == owner && candidate->HandleShared() &&
          SameText(candidate->DatabaseName(), name)) {
        database = candidate;
        break;
      }
    }
  }
  if (database == nullptr) database = FindDatabase(name);
  bool created = false;
  if (database == nullptr) {
    database = new TTesselDatabase(this);
    created = true;
    try {
      database->SetTemporary(true);
      database->SetDatabaseName(name);
      // The name given doubles as the location: the server's database name in a remote session,
      // otherwise a directory. The in-memory database has none, so its directory is left unset.
      if (sessionType_ == stRemote) {
        database->SetRemoteDatabase(name);
      } else if (!SameText(name, MEMORY_DATABASE_NAME)) {
        database->SetDirectory(name);
      }
      database->SetKeepConnection(keepConnections_);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // Only a database made by this call is deleted; one found in the list belongs to others. The
    // reference is added after the open, so a failure leaves the count as it was.
    if (created) delete database;
    throw;
  }
  database->AddRef();
  return database;
}

void TTesselSession::CloseDatabase(TTesselDatabase* database) {
  if (database == nullptr) return;
  TSessionLock lock(*this);
  database->Release();
  // After two OpenDatabase calls for one name, the first CloseDatabase leaves the database open
  // and the second brings the count to 0. KeepConnection keeps it open even then, until
  // DropConnections or the end of the session.
  if (database->RefCount() == 0 && !database->KeepConnection()) {
    if (!database->Temporary()) {
      database->Close();
    } else if (!database->HasState(csDestroying)) {
      delete database;
    }
  }
}

void TTesselSession::DropConnections() {
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;
    TTesselDatabase* database = databases_[i];
    // Frees temporary databases that KeepConnection kept open after their last user left; those
    // still in use stay.
    if (database->Temporary() && database->RefCount() == 0) delete database;
  }
}

void TTesselSession::GetDatabaseNames(TStringList& list) {
  // Sorting and removing duplicates happen in a list of its own, so the caller's list keeps its
  // settings. Names that are paths, as temporary databases often have, are left out.
  TStringList names;
  names.SetSorted(true);
  names.SetDuplicates(dupIgnore);
  for (TTesselDatabase* database : databases_)
    if (!IsDatabasePath(database->DatabaseName())) names.Add(database->DatabaseName());
  list.Clear();
  for (const std::string& name : names.Items()) list.Add(name);
}

void TTesselSession::GetTableNames(const std::string& databaseName, TStringList& list) {
  list.Clear();
  TTesselDatabase* database = OpenDatabase(databaseName);
  try {
    database->Handle()->ListTableNames(list);
  } catch (...) {
    // The reference from OpenDatabase is given back on failure too; otherwise a temporary database
    // would stay open.
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// --- Passwords ------------------------------------------------------------------

void TTesselSession::AddPassword(const std::string& password) {
  TSessionLock lock(*this);
  handle_->AddPassword(Cut255(password));
}

void TTesselSession::RemovePassword(const std::string& password) {
  TSessionLock lock(*this);
  // Cut in the same way as in AddPassword, so a password longer than 255 characters still matches
  // the stored one.
  handle_->DeletePassword(Cut255(password));
}

void TTesselSession::RemoveAllPasswords() {
  TSessionLock lock(*this);
  handle_->DeleteAllPasswords();
}

bool TTesselSession::GetPassword() {
  if (OnPassword) {
    // Starts as false, so a handler that leaves it alone refuses the open. Without a handler the
    // dialog function decides, and without that the answer is no.
    bool continueOpen = false;
    OnPassword(*this, continueOpen);
    return continueOpen;
  }
  return passwordDialog != nullptr && passwordDialog(*this);
}

bool TTesselSession::RemoteLoginCallback(void* session, std::string& userName,
                                         std::string& password) {
  auto* self = static_cast<TTesselSession*>(session);
  // Starts as true, unlike in GetPassword: a handler that only fills in the name and password lets
  // the login go on and must clear the flag to cancel it.
  bool continueLogin = true;
  if (self->OnRemoteLogin) {
    self->OnRemoteLogin(*self, userName, password, continueLogin);
  } else {
    continueLogin = RemoteLoginDialog(userName, password);
  }
  // Both strings go back to the connection by reference, so they are cut after the handler or
  // dialog has changed them, to the length StartRemote uses.
  userName = Cut255(userName);
  password = Cut255(password);
  return continueLogin;
}

void TTesselSession::RemoteTraceCallback(void* session, const std::string& text) {
  // The pointer is the session that StartRemote registered together with this function;
  // StopSession takes it back after the logout.
  auto* self = static_cast<TTesselSession*>(session);
  if (self->OnRemoteTrace) self->OnRemoteTrace(*self, text);
}

bool TTesselSession::PasswordCallback(void* session) {
  return static_cast<TTesselSession*>(session)->GetPassword();
}

}  // namespace tessel
