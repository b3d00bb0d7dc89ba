/*
 * Turns each administrative call into one request on a borrowed TRemoteConnection and unpacks the
 * reply into plain values. Begin starts a request and Call exchanges it; Texts joins the two for
 * requests made only of strings, while calls that need flags, bytes or numbers pack their items
 * between Begin and Call. The connection has one request buffer and one reply buffer, so a message
 * reference returned here is good only until the next request, and its items must be packed or
 * read in the fixed order both ends use. A refusal by the server is raised inside Call, before any
 * result is read.
 */
#include "engine/core/remote/remote_admin.h"

#include "engine/core/remote/remote_protocol.h"
#include "engine/core/remote/request_codes.h"

namespace tessel {

// Reopens a dropped connection first, then clears the shared request buffer and remembers the
// code. The caller packs its items into the returned message and must finish with Call before
// another request begins on the same connection.
TRemoteMessage& TRemoteAdministration::Begin(uint16_t code) {
  connection_.CheckForConnection();
  connection_.BeginRequest(code);
  return connection_.Request();
}

// The reply comes back positioned at its first item, because an error code in it has already been
// raised as an exception. Callers therefore need no check of their own before unpacking.
TRemoteMessage& TRemoteAdministration::Call() {
  connection_.Call();
  return connection_.Reply();
}

// A request whose items are `texts`, sent and its reply returned.
TRemoteMessage& TRemoteAdministration::Texts(uint16_t code,
                                             std::initializer_list<std::string_view> texts) {
  // The views point into the caller's strings, which stay alive because the request is packed and
  // sent before this returns. An empty list gives a request with no items.
  TRemoteMessage& m = Begin(code);
  for (std::string_view t : texts) m.PackText(t);
  return Call();
}

std::vector<std::string> TRemoteAdministration::GetRemoteUserNames() {
  return UnpackNames(Texts(REQUEST_GETUSERNAMES, {}));
}

void TRemoteAdministration::GetRemoteUser(const std::string& name, std::string& password,
                                          std::string& description, bool& admin) {
  TRemoteMessage& r = Texts(REQUEST_GETUSER, {name});
  // The reply's first item is stepped over unread; without this the description would be read from
  // the wrong item. The output arguments change only after the call has succeeded, so a raised
  // error leaves them as they were.
  r.SkipUnpack();
  password.clear();
  description = r.UnpackText();
  admin = r.UnpackBool();
}

void TRemoteAdministration::AddRemoteUser(const std::string& name, const std::string& password,
                                          const std::string& description, bool admin) {
  // The flag at the end keeps this from going through Texts, which packs strings only. The order
  // is name, password, description, administrator flag.
  TRemoteMessage& m = Begin(REQUEST_ADDUSER);
  m.PackText(name);
  m.PackText(password);
  m.PackText(description);
  m.PackBool(admin);
  Call();
}

void TRemoteAdministration::ModifyRemoteUser(const std::string& name,
                                             const std::string& password,
                                             const std::string& description, bool admin) {
  TRemoteMessage& m = Begin(REQUEST_MODIFYUSER);
  m.PackText(name);
  m.PackText(password);
  m.PackText(description);
  m.PackBool(admin);
  Call();
}

void TRemoteAdministration::ModifyRemoteUserPassword(const std::string& name,
                                                     const std::string& password) {
  // Sends only the two strings, so unlike ModifyRemoteUser it needs neither the description nor
  // the administrator flag.
  Texts(REQUEST_MODIFYUSERPASSWORD, {name, password});
}

void TRemoteAdministration::DeleteRemoteUser(const std::string& name) {
  Texts(REQUEST_DELETEUSER, {name});
}

std::vector<std::string> TRemoteAdministration::GetRemoteDatabaseNames() {
  return UnpackNames(Texts(REQUEST_GETDBNAMES, {}));
}

void TRemoteAdministration::GetRemoteDatabase(const std::string& name, std::string& description,
                                              std::string& serverPath) {
  TRemoteMessage& r = Texts(REQUEST_GETDB, {name});
  description = r.UnpackText();
  serverPath = r.UnpackText();
}

void TRemoteAdministration::AddRemoteDatabase(const std::string& name,
                                              const std::string& description,
                                              const std::string& serverPath) {
  Texts(REQUEST_ADDDB, {name, description, serverPath});
}

void TRemoteAdministration::ModifyRemoteDatabase(const std::string& name,
                                                 const std::string& description,
                                                 const std::string& serverPath) {
  Texts(REQUEST_MODIFYDB, {name, description, serverPath});
}

void TRemoteAdministration::DeleteRemoteDatabase(const std::string& name) {
  Texts(REQUEST_DELETEDB, {name});
}

std::vector<std::string> TRemoteAdministration::GetRemoteDatabaseUserNames(
    const std::string& database) {
  return UnpackNames(Texts(REQUEST_GETDBUSERNAMES, {database}));
}

uint8_t TRemoteAdministration::GetRemoteDatabaseUser(const std::string& database,
                                                     const std::string& user) {
  // The result is a bit set, not a level: 3 (bits 0 and 1) means read and insert, 15 adds update
  // and delete, and 127 has all seven rights.
  return Texts(REQUEST_GETDBUSER, {database, user}).UnpackByte();
}

void TRemoteAdministration::AddRemoteDatabaseUser(const std::string& database,
                                                  const std::string& user, uint8_t rights) {
  TRemoteMessage& m = Begin(REQUEST_ADDDBUSER);
  m.PackText(database);
  m.PackText(user);
  // Replaces nothing on this side: the byte goes out as given, with no check of its bits.
  m.PackByte(rights);
  Call();
}

void TRemoteAdministration::ModifyRemoteDatabaseUser(const std::string& database,
                                                     const std::string& user, uint8_t rights) {
  TRemoteMessage& m = Begin(REQUEST_MODIFYDBUSER);
  m.PackText(database);
  m.PackText(user);
  m.PackByte(rights);
  Call();
}

void TRemoteAdministration::DeleteRemoteDatabaseUser(const std::string& database,
                                                     const std::string& user) {
  Texts(REQUEST_DELETEDBUSER, {database, user});
}

TRemoteServerConfig TRemoteAdministration::GetRemoteConfig() {
  return TRemoteServerConfig::Unpack(Texts(REQUEST_GETCONFIG, {}));
}

void TRemoteAdministration::ModifyRemoteConfig(const TRemoteServerConfig& config) {
  // Begin runs as the argument of Pack, so the request is already started when the configuration
  // writes its items into it.
  config.Pack(Begin(REQUEST_MODIFYCONFIG));
  Call();
}

std::vector<std::string> TRemoteAdministration::GetRemoteLog() {
  return UnpackNames(Texts(REQUEST_GETLOG, {}));
}

double TRemoteAdministration::GetRemoteDateTime() {
  return UnpackDouble(Texts(REQUEST_GETDATETIME, {}));
}

double TRemoteAdministration::GetRemoteUTCDateTime() {
  return UnpackDouble(Texts(REQUEST_GETUTCDATETIME, {}));
}

int32_t TRemoteAdministration::GetRemoteUpTime() {
  // The up-time travels as a 64-bit item, unlike the ports and session counts, which are 32-bit.
  // The unpacking width must match the item, so the narrowing to the return type happens only
  // after the read.
  return static_cast<int32_t>(Texts(REQUEST_GETUPTIME, {}).Unpack64());
}

double TRemoteAdministration::GetRemoteMemoryUsage() {
  return UnpackDouble(Texts(REQUEST_GETMEMORYUSAGE, {}));
}

std::string TRemoteAdministration::GetRemoteServerName() {
  return Texts(REQUEST_GETSERVERNAME, {}).UnpackText();
}

std::string TRemoteAdministration::GetRemoteMainAddress() {
  return Texts(REQUEST_GETMAINADDRESS, {}).UnpackText();
}

int32_t TRemoteAdministration::GetRemoteMainPort() {
  return static_cast<int32_t>(Texts(REQUEST_GETMAINPORT, {}).Unpack32());
}

std::string TRemoteAdministration::GetRemoteAdminAddress() {
  return Texts(REQUEST_GETADMINADDRESS, {}).UnpackText();
}

int32_t TRemoteAdministration::GetRemoteAdminPort() {
  return static_cast<int32_t>(Texts(REQUEST_GETADMINPORT, {}).Unpack32());
}

int32_t TRemoteAdministration::GetRemoteSessionCount() {
  return static_cast<int32_t>(Texts(REQUEST_GETSESSIONS, {}).Unpack32());
}

int32_t TRemoteAdministration::GetRemoteConnectedSessionCount() {
  return static_cast<int32_t>(Texts(REQUEST_GETCONNECTEDSESSIONS, {}).Unpack32());
}

bool TRemoteAdministration::GetRemoteSessionInfo(int32_t number, TRemoteSessionInfo& info) {
  // The number goes out as the same 32 bits unsigned. The session count is a separate request, so
  // a session counted a moment ago may be gone by now; the flag in the reply covers that case.
  Begin(REQUEST_GETSESSIONINFO).Pack32(static_cast<uint32_t>(number));
  TRemoteMessage& r = Call();
  // The session's details are unpacked only after a true flag. A false one is an ordinary answer,
  // not an error, and ends the reading here.
  if (!r.UnpackBool()) return false;
  info = TRemoteSessionInfo::Unpack(r);
  return true;
}

// Takes the session's identifier, not the running number that GetRemoteSessionInfo counts by. The
// server's flag is returned as it is; a refusal of the request itself is raised instead.
bool TRemoteAdministration::DisconnectRemoteSession(int32_t sessionID) {
  Begin(REQUEST_DISCONNECTSESSION).Pack32(static_cast<uint32_t>(sessionID));
  return Call().UnpackBool();
}

bool TRemoteAdministration::RemoveRemoteSession(int32_t sessionID) {
  Begin(REQUEST_REMOVESESSION).Pack32(static_cast<uint32_t>(sessionID));
  return Call().UnpackBool();
}

}  // namespace tessel
