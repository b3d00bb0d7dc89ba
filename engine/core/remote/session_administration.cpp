/*
 * Offers the server's administration calls as methods of a session. Each method first checks
 * isRemote_: a local session sends nothing and gets an empty, zero or false result, while a remote
 * one builds a temporary TRemoteAdministration over its connection and forwards the arguments
 * unchanged. The temporary lives until the end of the statement, so no administration object is
 * kept between calls.
 */
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_admin.h"

namespace tessel {

// On a local session the list is empty and no error is raised, so an empty list alone does not
// tell a caller that a server was asked. The other list methods behave the same way.
std::vector<std::string> TDataSession::GetRemoteUserNames() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteUserNames();
}

// The three reference parameters are written only on a remote session. On a local one they keep
// whatever the caller put in them, so they should be initialised before the call.
void TDataSession::GetRemoteUser(const std::string& name, std::string& password,
                                 std::string& description, bool& admin) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).GetRemoteUser(name, password, description, admin);
}

// On a local session this returns normally without adding anything. The same holds for the other
// methods here that return nothing, so callers who must know that the change was made have to
// check for a remote session themselves.
void TDataSession::AddRemoteUser(const std::string& name, const std::string& password,
                                 const std::string& description, bool admin) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).AddRemoteUser(name, password, description, admin);
}

void TDataSession::ModifyRemoteUser(const std::string& name, const std::string& password,
                                    const std::string& description, bool admin) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).ModifyRemoteUser(name, password, description, admin);
}

void TDataSession::ModifyRemoteUserPassword(const std::string& name, const std::string& password) {
  if (isRemote_) TRemoteAdministration(RemoteConnection()).ModifyRemoteUserPassword(name, password);
}

void TDataSession::DeleteRemoteUser(const std::string& name) {
  if (isRemote_) TRemoteAdministration(RemoteConnection()).DeleteRemoteUser(name);
}

std::vector<std::string> TDataSession::GetRemoteDatabaseNames() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteDatabaseNames();
}

// As with GetRemoteUser, description and serverPath are left untouched on a local session.
void TDataSession::GetRemoteDatabase(const std::string& name, std::string& description,
                                     std::string& serverPath) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).GetRemoteDatabase(name, description, serverPath);
}

void TDataSession::AddRemoteDatabase(const std::string& name, const std::string& description,
                                     const std::string& serverPath) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).AddRemoteDatabase(name, description, serverPath);
}

void TDataSession::ModifyRemoteDatabase(const std::string& name, const std::string& description,
                                        const std::string& serverPath) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).ModifyRemoteDatabase(name, description, serverPath);
}

void TDataSession::DeleteRemoteDatabase(const std::string& name) {
  if (isRemote_) TRemoteAdministration(RemoteConnection()).DeleteRemoteDatabase(name);
}

std::vector<std::string> TDataSession::GetRemoteDatabaseUserNames(const std::string& database) {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteDatabaseUserNames(database);
}

// A local session gives 0, which a caller cannot tell apart from a rights value of 0 sent by a
// server.
uint8_t TDataSession::GetRemoteDatabaseUser(const std::string& database, const std::string& user) {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteDatabaseUser(database, user);
}

void TDataSession::AddRemoteDatabaseUser(const std::string& database, const std::string& user,
                                         uint8_t rights) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).AddRemoteDatabaseUser(database, user, rights);
}

void TDataSession::ModifyRemoteDatabaseUser(const std::string& database, const std::string& user,
                                            uint8_t rights) {
  if (isRemote_)
    TRemoteAdministration(RemoteConnection()).ModifyRemoteDatabaseUser(database, user, rights);
}

void TDataSession::DeleteRemoteDatabaseUser(const std::string& database, const std::string& user) {
  if (isRemote_) TRemoteAdministration(RemoteConnection()).DeleteRemoteDatabaseUser(database, user);
}

// A local session gets a value-initialised configuration, which describes no server. Passing it on
// to ModifyRemoteConfig of a remote session would send those initial values as settings.
TRemoteServerConfig TDataSession::GetRemoteConfig() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteConfig();
}

void TDataSession::ModifyRemoteConfig(const TRemoteServerConfig& config) {
  if (isRemote_) TRemoteAdministration(RemoteConnection()).ModifyRemoteConfig(config);
}

std::vector<std::string> TDataSession::GetRemoteLog() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteLog();
}

// The 0 of a local session is a placeholder and not a time, so it should not be used in date
// arithmetic. The same goes for the UTC variant below.
double TDataSession::GetRemoteDateTime() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteDateTime();
}

double TDataSession::GetRemoteUTCDateTime() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteUTCDateTime();
}

int32_t TDataSession::GetRemoteUpTime() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteUpTime();
}

double TDataSession::GetRemoteMemoryUsage() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteMemoryUsage();
}

std::string TDataSession::GetRemoteServerName() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteServerName();
}

std::string TDataSession::GetRemoteMainAddress() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteMainAddress();
}

// Port 0 stands for a local session here, as the empty string does for the address methods.
int32_t TDataSession::GetRemoteMainPort() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteMainPort();
}

std::string TDataSession::GetRemoteAdminAddress() {
  if (!isRemote_) return {};
  return TRemoteAdministration(RemoteConnection()).GetRemoteAdminAddress();
}

int32_t TDataSession::GetRemoteAdminPort() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteAdminPort();
}

int32_t TDataSession::GetRemoteSessionCount() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteSessionCount();
}

int32_t TDataSession::GetRemoteConnectedSessionCount() {
  if (!isRemote_) return 0;
  return TRemoteAdministration(RemoteConnection()).GetRemoteConnectedSessionCount();
}

// Returns false on a local session without touching info, so info may be read only after a true
// result. The session is chosen by number here, whereas the two methods below take a session ID;
// the two values are not interchangeable.
bool TDataSession::GetRemoteSessionInfo(int32_t number, TRemoteSessionInfo& info) {
  if (!isRemote_) return false;
  return TRemoteAdministration(RemoteConnection()).GetRemoteSessionInfo(number, info);
}

// False on a local session means that no request was made, so it does not show that the server
// lacks such a session.
bool TDataSession::DisconnectRemoteSession(int32_t sessionID) {
  if (!isRemote_) return false;
  return TRemoteAdministration(RemoteConnection()).DisconnectRemoteSession(sessionID);
}

bool TDataSession::RemoveRemoteSession(int32_t sessionID) {
  if (!isRemote_) return false;
  return TRemoteAdministration(RemoteConnection()).RemoveRemoteSession(sessionID);
}

}  // namespace tessel
