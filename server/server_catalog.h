// What the server's administrators change while it runs: the databases it
// serves, the database users with their rights, and the login settings
// (whether logins are accepted, the addresses allowed and blocked, the
// server's name).
//
// Databases given by the configuration are served as configured and
// cannot be changed over the protocol; databases added by an administrator
// are kept, with every database user and the login settings, in the
// catalog file next to the users file ("USERS.catalog", mode 0600), which
// only the server reads:
//   database<TAB>NAME<TAB>DIRECTORY<TAB>DESCRIPTION
//   dbuser<TAB>DATABASE<TAB>USER<TAB>RIGHTS (decimal bits)
//   setting<TAB>KEY<TAB>VALUE   (accept-logins, allow, block, server-name)
//
// A database without database users is open to every user; once it has
// some, only they (and administrators, who hold every right) may open it,
// each with the rights given: bit 0 read, 1 insert, 2 update, 3 delete,
// 4 create, 5 alter, 6 drop.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessel::server {

enum TDatabaseRight : uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
};
inline constexpr uint8_t ALL_DATABASE_RIGHTS = 0x7F;

struct TLoginSettings {
  bool AcceptLogins = true;  // false: only administrators may log in
  std::vector<std::string> Allowed;  // client addresses; empty: any
  std::vector<std::string> Blocked;
  std::string ServerName;
};

class TServerCatalog {
 public:
  // The configured databases and the catalog file of `usersFile` (none
  // when empty: nothing is kept). False with `error` for a damaged file.
  bool Load(const std::vector<std::pair<std::string, std::string>>& configured,
            const std::string& usersFile, const std::string& serverName, std::string& error);

  std::vector<std::string> DatabaseNames() const;
  // The directory of a database (name compared ignoring case), or empty.
  std::string DatabaseDirectory(const std::string& name) const;
  // 11294 for an unknown database.
  void GetDatabase(const std::string& name, std::string& description,
                   std::string& directory) const;
  // The name must be a plain name (11293), new (11295), the directory an
  // existing absolute directory (11293). Modify and delete: 11294 for an
  // unknown name, 11293 for a configured database.
  void AddDatabase(const std::string& name, const std::string& description,
                   const std::string& directory);
  void ModifyDatabase(const std::string& name, const std::string& description,
                      const std::string& directory);
  void DeleteDatabase(const std::string& name);

  // Database users: 11294 unknown database, 11296 a user name the users
  // file does not hold (`userExists` false), 11298 a user added twice,
  // 11297 a user not listed.
  std::vector<std::string> DatabaseUserNames(const std::string& database) const;
  uint8_t GetDatabaseUser(const std::string& database, const std::string& user) const;
  void AddDatabaseUser(const std::string& database, const std::string& user, uint8_t rights,
                       bool userExists);
  void ModifyDatabaseUser(const std::string& database, const std::string& user, uint8_t rights);
  void DeleteDatabaseUser(const std::string& database, const std::string& user);
  // Removes a deleted user from every database.
  void ForgetUser(const std::string& user);
  // The rights of `user` in `database`: every right for an administrator
  // or a database without database users; false when the user may not
  // open it.
  bool RightsOf(const std::string& database, const std::string& user, bool admin,
                uint8_t& rights) const;

  TLoginSettings Login() const;
  void SetLogin(const TLoginSettings& settings);
  // Whether a client at `address` may log in at all: 0, or 11283 for an
  // address blocked or not allowed. Asked before the password is checked,
  // so that a refused address learns nothing of passwords.
  uint16_t CheckAddress(const std::string& address) const;
  // Whether a user with `admin` may log in now: 0, or 11281 while logins
  // are not accepted (administrators always may).
  uint16_t CheckLogin(bool admin) const;

 private:
  struct TDatabase {
    std::string Name, Directory, Description;
    bool Configured = false;
  };
  struct TDatabaseUser {
    std::string Database, User;
    uint8_t Rights = 0;
  };
  const TDatabase* FindDatabase(const std::string& name) const;
  TDatabase& Changeable(const std::string& name);
  TDatabaseUser* FindUser(const std::string& database, const std::string& user);
  void Save() const;

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<TDatabase> databases_;
  std::vector<TDatabaseUser> users_;
  TLoginSettings login_;
};

}  // namespace tessel::server
