/*
 * Holds the served databases, the rights of their users and the login settings in memory, and
 * rewrites them to a text file after each change. Load fills the lists at start, with configured
 * databases first; these are never written to the file. The methods that serve requests take the
 * mutex and then use FindDatabase, FindUser, Changeable and Save, which take no lock themselves
 * and rely on the caller's. Names of databases and users match without regard to case. Load
 * reports a failure through its result, while refused requests and failed writes raise an engine
 * error.
 */
#include "server/server_catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "server/server_config.h"

namespace tessel::server {

namespace {

namespace fs = std::filesystem;

// Keeps empty fields, so a line with three tabs gives four parts even when the last is empty, as
// with a database without a description. There is at least one part, so the caller may read the
// first unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // On the last field the length is npos, which takes the rest of the line.
    parts.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

// A text that goes into one field of a catalog line.
bool FitsALine(const std::string& text) {
  // Exactly 1024 bytes still fit. Tabs and line ends are refused because they would split the
  // field, or start another entry, when the file is loaded again.
  if (text.size() > 1024) return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\0'; });
}

// A relative path would depend on the directory the server was started in. With the error code, a
// path that cannot be examined counts as unusable instead of throwing.
bool IsUsableDirectory(const std::string& directory) {
  std::error_code ec;
  return FitsALine(directory) && fs::path(directory).is_absolute() &&
         fs::is_directory(directory, ec);
}

bool Contains(const std::vector<std::string>& list, const std::string& address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace

bool TServerCatalog::Load(const std::vector<std::pair<std::string, std::string>>& configured,
                          const std::string& usersFile, const std::string& serverName,
                          std::string& error) {
  std::lock_guard lock(mutex_);
  // Everything is cleared first, so a repeated load does not add to the old lists.
  databases_.clear();
  users_.clear();
  login_ = {};
  login_.ServerName = serverName;
  // These go in before the file is read, so the duplicate check below finds them.
  for (const auto& [name, directory] : configured)
    databases_.push_back(TDatabase{name, directory, {}, true});
  // Without a users file there is no catalog file either, and changes last only as long as the
  // process.
  path_ = usersFile.empty() ? std::string() : usersFile + ".catalog";
  if (path_.empty()) return true;
  std::ifstream in(path_);
  // A missing file is normal: it is first written when something changes.
  if (!in) return true;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> p = SplitTabs(line);
    bool ok = false;
    if (p[0] == "database" && p.size() == 4 && IsPlainName(p[1])) {
      const auto it = std::find_if(databases_.begin(), databases_.end(), [&](const TDatabase& d) {
        return SameNameIgnoringCase(d.Name, p[1]);
      });
      // A name the configuration serves now keeps its configured directory.
      if (it == databases_.end()) databases_.push_back(TDatabase{p[1], p[2], p[3], false});
      ok = true;
    } else if (p[0] == "dbuser" && p.size() == 4) {
      users_.push_back(
          TDatabaseUser{p[1], p[2], static_cast<uint8_t>(std::strtoul(p[3].c_str(), nullptr, 10))});
      ok = true;
    } else if (p[0] == "setting" && p.size() == 3) {
      ok = true;
      // Any value but 0 accepts logins. Allow and block lines add one address each, and a server
      // name given here replaces the configured one.
      if (p[1] == "accept-logins")
        login_.AcceptLogins = p[2] != "0";
      else if (p[1] == "allow")
        login_.Allowed.push_back(p[2]);
      else if (p[1] == "block")
        login_.Blocked.push_back(p[2]);
      else if (p[1] == "server-name")
        login_.ServerName = p[2];
      else
        ok = false;
    }
    // One bad line stops the load, so that a damaged catalog is not half used and then
    // overwritten. The reported number counts blank and comment lines too.
    if (!ok) {
      error = path_ + ": line " + std::to_string(number) + " is not a catalog entry";
      return false;
    }
  }
  return true;
}

// Writes the complete catalog to a second file and renames it over the old one, so a failed write
// leaves the previous catalog intact. The caller must hold the mutex.
void TServerCatalog::Save() const {
  if (path_.empty()) return;
  std::ostringstream text;
  text << "# tessel-server catalog: databases added over the protocol, database users,\n"
       << "# login settings. Written by the server.\n";
  for (const TDatabase& d : databases_)
    if (!d.Configured)
      text << "database\t" << d.Name << "\t" << d.Directory << "\t" << d.Description << "\n";
  for (const TDatabaseUser& u : users_)
    text << "dbuser\t" << u.Database << "\t" << u.User << "\t" << int{u.Rights} << "\n";
  text << "setting\taccept-logins\t" << (login_.AcceptLogins ? 1 : 0) << "\n";
  for (const std::string& a : login_.Allowed) text << "setting\tallow\t" << a << "\n";
  for (const std::string& a : login_.Blocked) text << "setting\tblock\t" << a << "\n";
  text << "setting\tserver-name\t" << login_.ServerName << "\n";
  const std::string temporary = path_ + ".new";
  std::error_code ec;
  // A file left from an interrupted save goes first, so that the one below is newly created.
  fs::remove(temporary, ec);
  {
    // Created empty and closed, so that its permissions can be narrowed to the owner before any
    // content is in it.
    std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
    if (!create) RaiseError(TESSEL_OSEACCES, {}, {}, {}, temporary);
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  if (!ec) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    // Closing flushes the buffer, so a full disk shows in the stream state tested next rather than
    // going unnoticed in the destructor.
    out.close();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(temporary, path_, ec);
  if (ec) {
    // This overwrites the error code, which no longer matters because the failure is already being
    // reported.
    fs::remove(temporary, ec);
    RaiseError(TESSEL_OSEACCES, {}, {}, {}, path_);
  }
}

// The pointer leads into the vector and holds only until databases are added or removed, so it
// must not be kept beyond the caller's lock.
const TServerCatalog::TDatabase* TServerCatalog::FindDatabase(const std::string& name) const {
  for (const TDatabase& d : databases_)
    if (SameNameIgnoringCase(d.Name, name)) return &d;
  return nullptr;
}

// Finds a database that may be changed over the protocol, or raises an error for an unknown or
// configured one. The cast only removes the const that FindDatabase adds.
TServerCatalog::TDatabase& TServerCatalog::Changeable(const std::string& name) {
  const TDatabase* d = FindDatabase(name);
  if (d == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, name);
  if (d->Configured)
    RaiseError(TESSEL_REMOTEINVDB, {}, {}, name, {}, {}, {},
               "a configured database is changed in the configuration");
  return const_cast<TDatabase&>(*d);
}

// Like FindDatabase, returns a pointer into the vector, which the next insertion or removal makes
// invalid.
TServerCatalog::TDatabaseUser* TServerCatalog::FindUser(const std::string& database,
                                                        const std::string& user) {
  for (TDatabaseUser& u : users_)
    if (SameNameIgnoringCase(u.Database, database) && SameNameIgnoringCase(u.User, user))
      return &u;
  return nullptr;
}

std::vector<std::string> TServerCatalog::DatabaseNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const TDatabase& d : databases_) names.push_back(d.Name);
  return names;
}

std::string TServerCatalog::DatabaseDirectory(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const TDatabase* d = FindDatabase(name);
  // An unknown name gives an empty text here, whereas GetDatabase raises an error.
  return d == nullptr ? std::string() : d->Directory;
}

void TServerCatalog::GetDatabase(const std::string& name, std::string& description,
                                 std::string& directory) const {
  std::lock_guard lock(mutex_);
  const TDatabase* d = FindDatabase(name);
  if (d == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, name);
  description = d->Description;
  directory = d->Directory;
}

void TServerCatalog::AddDatabase(const std::string& name, const std::string& description,
                                 const std::string& directory) {
  // Checked before locking, so that a slow file system does not hold up other sessions.
  if (!IsPlainName(name) || !FitsALine(description) || !IsUsableDirectory(directory))
    RaiseError(TESSEL_REMOTEINVDB, {}, {}, name);
  std::lock_guard lock(mutex_);
  // Tested under the same lock as the insertion, so two sessions cannot both add the name.
  if (FindDatabase(name) != nullptr) RaiseError(TESSEL_REMOTEDUPDB, {}, {}, name);
  databases_.push_back(TDatabase{name, directory, description, false});
  Save();
}

// Replaces description and directory together; the name itself cannot be changed here.
void TServerCatalog::ModifyDatabase(const std::string& name, const std::string& description,
                                    const std::string& directory) {
  if (!FitsALine(description) || !IsUsableDirectory(directory))
    RaiseError(TESSEL_REMOTEINVDB, {}, {}, name);
  std::lock_guard lock(mutex_);
  TDatabase& d = Changeable(name);
  d.Description = description;
  d.Directory = directory;
  Save();
}

void TServerCatalog::DeleteDatabase(const std::string& name) {
  std::lock_guard lock(mutex_);
  const TDatabase& d = Changeable(name);
  // Copied because erasing the entry leaves `d` referring to something else, and the users are
  // matched by this name afterwards.
  const std::string stored = d.Name;
  // The distance from the first element is the index: the third database gives 2.
  databases_.erase(databases_.begin() + (&d - databases_.data()));
  // The entries of its users go too, or a later database of the same name would take over their
  // rights.
  users_.erase(std::remove_if(users_.begin(), users_.end(),
                              [&](const TDatabaseUser& u) {
                                return SameNameIgnoringCase(u.Database, stored);
                              }),
               users_.end());
  Save();
}

// An empty list means that the database is open to all users, as RightsOf decides; an unknown
// database is an error instead.
std::vector<std::string> TServerCatalog::DatabaseUserNames(const std::string& database) const {
  std::lock_guard lock(mutex_);
  if (FindDatabase(database) == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, database);
  std::vector<std::string> names;
  for (const TDatabaseUser& u : users_)
    if (SameNameIgnoringCase(u.Database, database)) names.push_back(u.User);
  return names;
}

uint8_t TServerCatalog::GetDatabaseUser(const std::string& database,
                                        const std::string& user) const {
  std::lock_guard lock(mutex_);
  if (FindDatabase(database) == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, database);
  // FindUser is not const because other callers change its result; here it is only read.
  const TDatabaseUser* u = const_cast<TServerCatalog*>(this)->FindUser(database, user);
  if (u == nullptr) RaiseError(TESSEL_REMOTENODBUSER, {}, user, database);
  return u->Rights;
}

// The catalog does not know the server's accounts, so the caller says in `userExists` whether this
// one exists.
void TServerCatalog::AddDatabaseUser(const std::string& database, const std::string& user,
                                     uint8_t rights, bool userExists) {
  std::lock_guard lock(mutex_);
  const TDatabase* d = FindDatabase(database);
  if (d == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, database);
  if (!userExists || !IsPlainName(user)) RaiseError(TESSEL_REMOTEINVDBUSER, {}, user, database);
  if (FindUser(database, user) != nullptr) RaiseError(TESSEL_REMOTEDUPDBUSER, {}, user, database);
  users_.push_back(
      TDatabaseUser{d->Name, user, static_cast<uint8_t>(rights & ALL_DATABASE_RIGHTS)});
  Save();
}

void TServerCatalog::ModifyDatabaseUser(const std::string& database, const std::string& user,
                                        uint8_t rights) {
  std::lock_guard lock(mutex_);
  if (FindDatabase(database) == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, database);
  TDatabaseUser* u = FindUser(database, user);
  if (u == nullptr) RaiseError(TESSEL_REMOTENODBUSER, {}, user, database);
  // Replaces the whole set, so a right missing from `rights` is withdrawn.
  u->Rights = static_cast<uint8_t>(rights & ALL_DATABASE_RIGHTS);
  Save();
}

void TServerCatalog::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  std::lock_guard lock(mutex_);
  if (FindDatabase(database) == nullptr) RaiseError(TESSEL_REMOTENODB, {}, {}, database);
  TDatabaseUser* u = FindUser(database, user);
  if (u == nullptr) RaiseError(TESSEL_REMOTENODBUSER, {}, user, database);
  // The offset must be taken before the erase, which makes `u` invalid.
  users_.erase(users_.begin() + (u - users_.data()));
  Save();
}

// Drops a user from all databases at once. The file is rewritten only if an entry was really
// removed.
void TServerCatalog::ForgetUser(const std::string& user) {
  std::lock_guard lock(mutex_);
  const size_t before = users_.size();
  users_.erase(std::remove_if(users_.begin(), users_.end(),
                              [&](const TDatabaseUser& u) {
                                return SameNameIgnoringCase(u.User, user);
                              }),
               users_.end());
  if (users_.size() != before) Save();
}

// Decides whether a user may open a database, and with which rights. A database with no listed
// users is open to everyone with all rights; one entry closes it to users not listed. If only ann
// is listed, with rights 3, then ann gets true and 3, bob gets false, and an administrator gets
// true and all rights.
bool TServerCatalog::RightsOf(const std::string& database, const std::string& user, bool admin,
                              uint8_t& rights) const {
  std::lock_guard lock(mutex_);
  // Also left in place when the result is false, so the caller must look at the result before
  // using the rights.
  rights = ALL_DATABASE_RIGHTS;
  if (admin) return true;
  bool listed = false;
  for (const TDatabaseUser& u : users_) {
    if (!SameNameIgnoringCase(u.Database, database)) continue;
    listed = true;
    if (SameNameIgnoringCase(u.User, user)) {
      rights = u.Rights;
      return true;
    }
  }
  // Reached when the user has no entry: true only if nobody else has one for this database either.
  return !listed;
}

TLoginSettings TServerCatalog::Login() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, which the caller can read without the lock.
  return login_;
}

// Replaces all login settings at once. Each list may have up to 4096 entries, and each text must
// fit into a catalog line, or nothing changes.
void TServerCatalog::SetLogin(const TLoginSettings& settings) {
  const auto fits = [](const std::vector<std::string>& list) {
    return list.size() <= 4096 && std::all_of(list.begin(), list.end(), FitsALine);
  };
  if (!fits(settings.Allowed) || !fits(settings.Blocked) || !FitsALine(settings.ServerName))
    RaiseError(TESSEL_REMOTEINVREQUEST, {}, {}, {}, {}, {}, {}, "invalid setting");
  std::lock_guard lock(mutex_);
  const TLoginSettings before = login_;
  login_ = settings;
  try {
    Save();
  } catch (...) {
    // Puts the old settings back, so that a failed save does not leave rules in force that the
    // caller was told were refused.
    login_ = before;
    throw;
  }
}

// Blocking wins: an address on both lists is refused. An empty allow list admits every address not
// blocked. Addresses are compared as exact text, so another spelling of the same one does not
// match.
uint16_t TServerCatalog::CheckAddress(const std::string& address) const {
  std::lock_guard lock(mutex_);
  if (Contains(login_.Blocked, address)) return TESSEL_REMOTEADDRESSBLOCK;
  if (!login_.Allowed.empty() && !Contains(login_.Allowed, address))
    return TESSEL_REMOTEADDRESSBLOCK;
  return 0;
}

// Administrators still get in while logins are switched off, and so can switch them on again. Zero
// means accepted.
uint16_t TServerCatalog::CheckLogin(bool admin) const {
  std::lock_guard lock(mutex_);
  return !login_.AcceptLogins && !admin ? TESSEL_REMOTENOLOGIN : 0;
}

}  // namespace tessel::server
