/*
 * Keeps one client's settings, passwords and open databases, and mirrors them to a server when the
 * session is remote. Opening a database either shares one already in the list, raising its use
 * count, or adds a new one that the session owns until its count returns to 0. In remote mode the
 * first open creates the connection and logs in, then sends the stored settings and passwords.
 * Later changes go out at once through the same send methods, which do nothing until the login has
 * happened, so callers may configure a session at any time before it.
 */
#include "engine/core/data_session.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/request_codes.h"
#include "platform/os/os.h"

namespace tessel {

// The current directory is read once here, so a later change of the process's working directory
// does not alter how empty database directories are resolved. Both paths get their trailing
// separator now, ready for file names to be appended.
TDataSession::TDataSession(bool serverMode)
    : serverMode_(serverMode),
      currentDirectory_(IncludeTrailingSeparator(os::OSGetCurrentDirectory())),
      privateDirectory_(IncludeTrailingSeparator(os::OSGetTempDirectory())) {}

TDataSession::~TDataSession() {
  // Both kinds forget their passwords before the databases go; a remote
  // session's connection closes last.
  if (!isRemote_) DeleteAllPasswords();
  FreeDataDirectories();
  if (remote_) remote_->Disconnect();
}

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& name,
                                                const std::string& directory, bool) {
  if (isRemote_) [[unlikely]] {
    // A remote database is known by its name on the server; it has no
    // path here, so that file names of its operations are plain names in
    // the server's directory of the database.
    for (const auto& open : directories_) {
      if (SameNameIgnoringCase(TrimBlanks(open->Name()), TrimBlanks(name))) {
        open->IncUseCount();
        return open.get();
      }
    }
    // Logging in comes before the database object exists, because OpenRemote needs a usable
    // connection.
    RemoteLogin();
    auto created = std::make_unique<TDataDirectory>(*this);
    created->SetNameAndPath(TrimBlanks(name), {});
    created->OpenRemote();
    created->IncUseCount();
    // Added only after OpenRemote has returned, so a database the server refuses with an exception
    // is freed and never listed.
    directories_.push_back(std::move(created));
    return directories_.back().get();
  }
  std::string path;
  if (!SameNameIgnoringCase(TrimBlanks(name), MEMORY_DATABASE_NAME)) {
    path = TrimBlanks(directory).empty() ? currentDirectory_ : IncludeTrailingSeparator(directory);
  } else {
    path = IncludeTrailingSeparator(directory);
  }
  // Only the path identifies a local database. Opening "Sales" and then "Archive" on the same
  // directory returns the same object, still named "Sales", with use count 2.
  for (const auto& open : directories_) {
    if (SameNameIgnoringCase(TrimBlanks(open->Path()), TrimBlanks(path))) {
      open->IncUseCount();
      return open.get();
    }
  }
  auto created = std::make_unique<TDataDirectory>(*this);
  created->SetNameAndPath(name, path);
  created->IncUseCount();
  directories_.push_back(std::move(created));
  return directories_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool) {
  if (directory == nullptr) return;
  const auto it = std::find_if(directories_.begin(), directories_.end(),
                               [directory](const auto& d) { return d.get() == directory; });
  // The list is searched by address first, so an unknown pointer is turned away before anything is
  // read through it.
  if (it == directories_.end() || directory->UseCount() == 0) return;
  directory->DecUseCount();
  // Erasing destroys the database, so the pointer must not be used after the last close.
  if (directory->UseCount() == 0) directories_.erase(it);
}

void TDataSession::FreeDataDirectories() {
  // Free from the end so that a database's destructor never sees a list
  // holding already-freed neighbours.
  while (!directories_.empty()) directories_.pop_back();
}

// Falls back at the time of the call, so emptying the private directory takes effect on the next
// request for it.
std::string TDataSession::GetPrivateDirectory() const {
  return privateDirectory_.empty() ? currentDirectory_ : privateDirectory_;
}

void TDataSession::SetPrivateDirectory(const std::string& directory) {
  const std::string value =
      TrimBlanks(directory).empty() ? std::string() : IncludeTrailingSeparator(directory);
  if (value != privateDirectory_) privateDirectory_ = value;
}

// The division drops the remainder: 20 steps give 5, 3 steps give 33, and more than 100 steps give
// 0. Zero steps are handled apart to avoid dividing by zero.
uint16_t TDataSession::GetProgressPercent() const {
  return progressSteps_ == 0 ? 100 : static_cast<uint16_t>(100 / progressSteps_);
}

// A connected remote session sends changed parameters to its server; that
// belongs to the remote client and is hooked in there.
void TDataSession::SetForceBufferFlush(bool value) {
  // An unchanged value returns early, which spares a remote session a needless request; the other
  // setters below do the same.
  if (forceBufferFlush_ == value) return;
  forceBufferFlush_ = value;
  SendSessionParams();
}
void TDataSession::SetStrictChangeDetection(bool value) {
  if (strictChangeDetection_ == value) return;
  strictChangeDetection_ = value;
  SendSessionParams();
}
void TDataSession::SetLockRetries(uint8_t value) {
  if (lockRetries_ == value) return;
  lockRetries_ = value;
  SendSessionParams();
}
void TDataSession::SetLockWait(uint16_t value) {
  if (lockWait_ == value) return;
  lockWait_ = value;
  SendSessionParams();
}
void TDataSession::SetLockProtocol(TLockProtocol value) {
  if (lockProtocol_ == value) return;
  lockProtocol_ = value;
  SendSessionParams();
}

// The first call builds the connection from the address, port, timeout and callbacks held at that
// moment, and later calls return the same object. Creating it does not log in; RemoteLogin does
// that.
TRemoteConnection& TDataSession::RemoteConnection() {
  if (!remote_) {
    remote_ = std::make_unique<TRemoteConnection>();
    remote_->Settings().LAN = isLAN_;
    remote_->Settings().Address = remoteAddress_;
    remote_->Settings().Port = remotePort_;
    remote_->Settings().Timeout = remoteTimeout_;
    remote_->SetLoginCallback(login_.function, login_.userData);
    remote_->SetTraceCallback(trace_.function, trace_.userData);
  }
  return *remote_;
}

void TDataSession::SendSessionParams() {
  // Only a logged-in remote session tells its server; the server's version
  // decides whether the lock protocol goes along.
  if (!isRemote_ || !remote_ || !remote_->LoggedIn()) return;
  // The whole set is sent each time, even when a single setting changed, so the server receives a
  // consistent picture.
  TSessionParams p;
  p.ForceBufferFlush = forceBufferFlush_;
  p.StrictChangeDetection = strictChangeDetection_;
  p.LockRetries = lockRetries_;
  p.LockWait = lockWait_;
  p.LockProtocol = lockProtocol_;
  p.ProgressSteps = progressSteps_;
  remote_->SetSessionParams(p);
}

void TDataSession::SendPassword(uint16_t code, const std::string& password) {
  if (!isRemote_ || !remote_ || !remote_->LoggedIn()) return;
  remote_->BeginRequest(code);
  // Deleting all passwords needs no text, so that request goes out with its code alone.
  if (code != REQUEST_DELALLPASSWORDS) remote_->Request().PackText(password);
  remote_->Call();
}

// Does nothing when already logged in, so each remote open can call it. The parameters and
// passwords must follow Login, because their send methods return early before it.
void TDataSession::RemoteLogin() {
  TRemoteConnection& connection = RemoteConnection();
  if (connection.LoggedIn()) return;
  connection.Login();
  // What the session was given before it logged in reaches the server now.
  SendSessionParams();
  for (const std::string& password : passwords_) SendPassword(REQUEST_ADDPASSWORD, password);
}

void TDataSession::AddPassword(const std::string& password) {
  if (password.empty() || CheckForPassword(password)) return;
  // Stored whether or not a server is reachable; before login SendPassword does nothing, and
  // RemoteLogin sends the list later.
  passwords_.push_back(password);
  SendPassword(REQUEST_ADDPASSWORD, password);
}

void TDataSession::DeletePassword(const std::string& password) {
  const auto it = std::find(passwords_.begin(), passwords_.end(), password);
  if (it == passwords_.end()) return;
  passwords_.erase(it);
  SendPassword(REQUEST_DELPASSWORD, password);
}

void TDataSession::DeleteAllPasswords() {
  // The server is told first, then the local texts are wiped and dropped.
  SendPassword(REQUEST_DELALLPASSWORDS, {});
  // Overwrite before releasing so the texts do not linger in freed memory.
  for (std::string& p : passwords_) std::fill(p.begin(), p.end(), '\0');
  passwords_.clear();
}

bool TDataSession::CheckForPassword(const std::string& password) const {
  return std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end();
}

// A change while connected is ignored without an error, so callers that depend on it should read
// IsRemote back.
void TDataSession::SetIsRemote(bool value) {
  if (!Connected()) isRemote_ = value;
}

void TDataSession::SetIsLAN(bool value) {
  if (Connected()) return;
  isLAN_ = value;
  // A connection object may already exist without being connected, so it must receive the new
  // value too.
  if (remote_) remote_->Settings().LAN = value;
}

// Once a connection object exists it alone answers; until then the stored flag does, which starts
// out false.
bool TDataSession::Connected() const { return remote_ ? remote_->Connected() : connected_; }

int64_t TDataSession::RemoteEngineVersion() const {
  return remote_ ? remote_->RemoteEngineVersion() : remoteEngineVersion_;
}

void TDataSession::SetLoginCallback(TLoginCallback callback, void* userData) {
  login_ = {callback, userData};
}
void TDataSession::SetTraceCallback(TTraceCallback callback, void* userData) {
  trace_ = {callback, userData};
}
void TDataSession::SetGetProcessIDCallback(TGetProcessIDCallback callback, void* userData) {
  getProcessID_ = {callback, userData};
}
void TDataSession::SetGetPathCallback(TGetPathCallback callback, void* userData) {
  getPath_ = {callback, userData};
}
void TDataSession::SetGetRightsCallback(TGetRightsCallback callback, void* userData) {
  getRights_ = {callback, userData};
}
void TDataSession::SetCheckRightsCallback(TCheckRightsCallback callback, void* userData) {
  checkRights_ = {callback, userData};
}

// Callbacks without a function are left alone, so their user data stays as it was. Databases
// opened later are not touched by this call.
void TDataSession::CheckCallbacks(void* userData) {
  auto replace = [userData](auto& callback) {
    if (callback.function != nullptr) callback.userData = userData;
  };
  replace(login_);
  replace(trace_);
  replace(getProcessID_);
  replace(getPath_);
  replace(getRights_);
  replace(checkRights_);
  for (const auto& directory : directories_) directory->SetCallbackUserData(userData);
}

void TDataSession::DoGetProcessID(std::string& text, int32_t maxLength) const {
  if (getProcessID_.function != nullptr) getProcessID_.function(getProcessID_.userData, text, maxLength);
}

void TDataSession::DoGetPath(const std::string& databaseName, std::string& path,
                             int32_t maxLength) const {
  if (getPath_.function != nullptr) getPath_.function(getPath_.userData, databaseName, path, maxLength);
}

void TDataSession::DoGetRights(const std::string& databaseName, uint8_t& rights) const {
  if (getRights_.function != nullptr) getRights_.function(getRights_.userData, databaseName, rights);
}

// The object pointer is handed to the callback unread, so its meaning is a matter between the
// caller and the callback.
void TDataSession::DoCheckRights(void* object, uint8_t requiredRight) const {
  if (checkRights_.function != nullptr) checkRights_.function(checkRights_.userData, object, requiredRight);
}

}  // namespace tessel
