// The server's users: names, salted slow hashes of their passwords and an
// administrator flag, kept in a users file that only the server reads
// (created with mode 0600).
//
// File format, one user per line, fields separated by ":":
//   name:admin(0|1):iterations:salt(hex):hash(hex)[:description(hex)]
// The hash is PBKDF2-HMAC-SHA256 of the password with the salt; names are
// compared ignoring case and are plain names (IsPlainName), so that no name
// can break a line. Lines starting with "#" are comments.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::server {

struct TUserRecord {
  std::string Name;
  bool Admin = false;
  uint32_t Iterations = 0;
  std::vector<uint8_t> Salt;
  std::vector<uint8_t> Hash;
  std::string Description;
};

inline constexpr uint32_t PASSWORD_HASH_ITERATIONS = 100000;
inline constexpr size_t MAX_USER_NAME = 255;

class TUserStore {
 public:
  // Loads `path`; a missing file is an empty store. False (with `error`)
  // when the file cannot be read or a line is damaged.
  bool Load(const std::string& path, std::string& error);
  // Writes the store to its file through a temporary file and a rename,
  // mode 0600.
  bool Save(std::string& error) const;
  bool Empty() const;

  // Adds or replaces a user with a fresh salt. `iterations` is lowered only
  // by tests.
  void SetUser(const std::string& name, const std::string& password, bool admin,
               uint32_t iterations = PASSWORD_HASH_ITERATIONS);
  // Whether the name and password match a user. The hash is computed and
  // compared in constant time whether or not the user exists, so the answer
  // takes as long either way. `admin` receives the user's flag.
  bool Check(const std::string& name, const std::string& password, bool& admin) const;
  std::vector<std::string> UserNames() const;

  // The administration of users. Each raises the engine's error: 11290 for
  // a name that is not a plain name or a description of more than 255
  // characters, 11292 for adding a user that exists, 11291 for a user that
  // does not. Passwords are only ever hashed. Modify keeps the password
  // when `password` is empty. Deleting or demoting the last administrator
  // is refused (11290), so the server always keeps one. The store is saved
  // after each change (its error raised as 11013 with the file's name).
  void AddUser(const std::string& name, const std::string& password,
               const std::string& description, bool admin,
               uint32_t iterations = PASSWORD_HASH_ITERATIONS);
  void ModifyUser(const std::string& name, const std::string& password,
                  const std::string& description, bool admin,
                  uint32_t iterations = PASSWORD_HASH_ITERATIONS);
  void ModifyUserPassword(const std::string& name, const std::string& password,
                          uint32_t iterations = PASSWORD_HASH_ITERATIONS);
  void DeleteUser(const std::string& name);
  // The user's description and administrator flag (never its password or
  // hash); 11291 for a user that does not exist.
  void GetUser(const std::string& name, std::string& description, bool& admin) const;
  bool HasUser(const std::string& name) const;

  // A random password of `length` letters and digits.
  static std::string GeneratePassword(size_t length = 20);

 private:
  TUserRecord* Find(const std::string& name);
  int32_t AdminCount() const;
  void SaveOrRaise() const;
  static TUserRecord Hashed(const std::string& name, const std::string& password, bool admin,
                            uint32_t iterations);

  std::string path_;
  mutable std::mutex mutex_;
  std::vector<TUserRecord> users_;
  // Hashed against when the user does not exist.
  TUserRecord dummy_;
};

}  // namespace tessel::server
