/*
 * Keeps user accounts in memory as salted password hashes and mirrors them to a text file. Load
 * fills the list and remembers the path that Save later writes to, so it has to run first. Adding
 * or modifying a user derives the new hash before taking the mutex, changes the list under it, and
 * saves once it is released, because Save locks the same non-recursive mutex. SetUser changes
 * memory alone and leaves saving to its caller. Check repeats the derivation with the stored salt
 * and iteration count and compares the results.
 */
#include "server/user_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "server/server_config.h"

namespace tessel::server {

namespace {

// Deterministic: the same password, salt and iteration count give the same 32 bytes, which is what
// lets Check repeat what Hashed did. Changing the algorithm or the length would invalidate every
// stored entry.
std::vector<uint8_t> Hash(const std::string& password, const std::vector<uint8_t>& salt,
                          uint32_t iterations) {
  std::vector<uint8_t> out(32);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    static_cast<int>(out.size()), out.data());
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  // Stops the process when the generator fails, so that no predictable salt or password is ever
  // handed out.
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    // High nibble first: the byte 175 becomes "af", the order FromHex reads back.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Reverses Hex, two digits per byte. An empty string gives an empty vector and succeeds; after a
// failure `out` may hold the bytes decoded so far.
bool FromHex(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no last field after a trailing separator, so it is added here: "a:b:" gives
  // "a", "b" and "". A line cut off after its salt thus still counts five fields, and its empty
  // hash is what gets it refused.
  if (!line.empty() && line.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

bool TUserStore::Load(const std::string& path, std::string& error) {
  std::lock_guard lock(mutex_);
  path_ = path;
  users_.clear();
  dummy_ = TUserRecord{"", false, PASSWORD_HASH_ITERATIONS, RandomBytes(16), RandomBytes(32), {}};
  std::ifstream in(path);
  if (!in) return true;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto parts = Split(line, ':');
    TUserRecord u;
    // Five fields is an entry without a description, six one with it.
    bool ok = (parts.size() == 5 || parts.size() == 6) && !parts[0].empty() &&
              (parts[1] == "0" || parts[1] == "1");
    if (ok) {
      u.Name = parts[0];
      u.Admin = parts[1] == "1";
      u.Iterations = static_cast<uint32_t>(std::strtoul(parts[2].c_str(), nullptr, 10));
      // strtoul returns 0 for text without digits, so the test for more than zero also refuses a
      // non-numeric count.
      ok = u.Iterations > 0 && FromHex(parts[3], u.Salt) && FromHex(parts[4], u.Hash) &&
           u.Hash.size() == 32;
      std::vector<uint8_t> description;
      if (ok && parts.size() == 6) {
        ok = FromHex(parts[5], description);
        u.Description.assign(description.begin(), description.end());
      }
    }
    if (!ok) {
      error = path + ": line " + std::to_string(number) + " is not a user entry";
      // One damaged line empties the whole store, so a caller does not go on with part of the
      // users.
      users_.clear();
      return false;
    }
    users_.push_back(std::move(u));
  }
  return true;
}

bool TUserStore::Save(std::string& error) const {
  std::lock_guard lock(mutex_);
  std::string text = "# name:admin:iterations:salt:hash[:description] (PBKDF2-HMAC-SHA256)\n";
  for (const TUserRecord& u : users_) {
    text += u.Name + ":" + (u.Admin ? "1" : "0") + ":" + std::to_string(u.Iterations) + ":" +
            Hex(u.Salt) + ":" + Hex(u.Hash);
    // The description is hex encoded because it is free text: a ":" or a line break in it would
    // otherwise split the entry.
    if (!u.Description.empty())
      text += ":" + Hex(std::vector<uint8_t>(u.Description.begin(), u.Description.end()));
    text += "\n";
  }
  namespace fs = std::filesystem;
  const std::string temporary = path_ + ".new";
  std::error_code ec;
  // Clears a leftover from an interrupted save, so that the file below is newly created.
  fs::remove(temporary, ec);
  {
    // Created empty and closed to everyone but the owner before the hashes
    // go in.
    std::ofstream create(temporary, std::ios::binary | std::ios::trunc);
    if (!create) {
      error = temporary + ": the users file cannot be created";
      return false;
    }
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  if (!ec) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows up in the stream state before the rename
    // rather than after it.
    out.close();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  // The old users file stays in place until this step, so a failure earlier leaves it untouched.
  if (!ec) fs::rename(temporary, path_, ec);
  if (ec) {
    fs::remove(temporary, ec);
    error = path_ + ": the users file cannot be written";
    return false;
  }
  return true;
}

bool TUserStore::Empty() const {
  std::lock_guard lock(mutex_);
  return users_.empty();
}

TUserRecord TUserStore::Hashed(const std::string& name, const std::string& password, bool admin,
                               uint32_t iterations) {
  TUserRecord u{name, admin, iterations, RandomBytes(16), {}, {}};
  u.Hash = Hash(password, u.Salt, iterations);
  return u;
}

void TUserStore::SetUser(const std::string& name, const std::string& password, bool admin,
                         uint32_t iterations) {
  TUserRecord u = Hashed(name, password, admin, iterations);
  std::lock_guard lock(mutex_);
  // Replaces the whole record, including the spelling of the name and the flag, when a name
  // differs only in case.
  for (TUserRecord& existing : users_) {
    if (SameNameIgnoringCase(existing.Name, name)) {
      existing = std::move(u);
      return;
    }
  }
  users_.push_back(std::move(u));
}

bool TUserStore::Check(const std::string& name, const std::string& password,
                       bool& admin) const {
  TUserRecord user;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    user = dummy_;
    for (const TUserRecord& u : users_) {
      if (!name.empty() && name.size() <= MAX_USER_NAME && SameNameIgnoringCase(u.Name, name)) {
        user = u;
        found = true;
        break;
      }
    }
  }
  // Works on a copy after the lock is released; the slow derivation would otherwise hold up every
  // other user of the store.
  const std::vector<uint8_t> hash = Hash(password, user.Salt, user.Iterations);
  const bool match = hash.size() == user.Hash.size() &&
                     CRYPTO_memcmp(hash.data(), user.Hash.data(), hash.size()) == 0;
  // The flag is set only after a full match, so a wrong password does not reveal that the name is
  // an administrator's.
  admin = found && match && user.Admin;
  return found && match;
}

std::vector<std::string> TUserStore::UserNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const TUserRecord& u : users_) names.push_back(u.Name);
  return names;
}

// Takes no lock: the caller must hold mutex_, and the pointer goes stale once users_ grows or
// shrinks.
TUserRecord* TUserStore::Find(const std::string& name) {
  for (TUserRecord& u : users_)
    if (SameNameIgnoringCase(u.Name, name)) return &u;
  return nullptr;
}

// Expects the caller to hold mutex_, so that the count and the change based on it see the same
// list.
int32_t TUserStore::AdminCount() const {
  int32_t n = 0;
  for (const TUserRecord& u : users_) n += u.Admin ? 1 : 0;
  return n;
}

// Must be called with mutex_ released, since Save locks it again and would deadlock.
void TUserStore::SaveOrRaise() const {
  std::string error;
  if (!Save(error)) RaiseError(TESSEL_OSEACCES, {}, {}, {}, path_, {}, {}, error);
}

namespace {

void CheckUser(const std::string& name, const std::string& description) {
  if (!IsPlainName(name) || name.size() > MAX_USER_NAME || description.size() > 255)
    RaiseError(TESSEL_REMOTEINVUSER, {}, name);
}

}  // namespace

void TUserStore::AddUser(const std::string& name, const std::string& password,
                         const std::string& description, bool admin, uint32_t iterations) {
  CheckUser(name, description);
  TUserRecord u = Hashed(name, password, admin, iterations);
  u.Description = description;
  {
    std::lock_guard lock(mutex_);
    // The duplicate test and the insertion share one lock, so two threads adding the same name
    // cannot both succeed.
    if (Find(name) != nullptr) RaiseError(TESSEL_REMOTEDUPUSER, {}, name);
    users_.push_back(std::move(u));
  }
  SaveOrRaise();
}

void TUserStore::ModifyUser(const std::string& name, const std::string& password,
                            const std::string& description, bool admin, uint32_t iterations) {
  CheckUser(name, description);
  TUserRecord fresh;
  // An empty password leaves `fresh` unused, and the stored salt, hash and iteration count stay as
  // they are.
  if (!password.empty()) fresh = Hashed(name, password, admin, iterations);
  {
    std::lock_guard lock(mutex_);
    TUserRecord* u = Find(name);
    if (u == nullptr) RaiseError(TESSEL_REMOTENOUSER, {}, name);
    // Refuses only a real demotion: saving the last administrator with the flag still set passes.
    if (u->Admin && !admin && AdminCount() == 1) RaiseError(TESSEL_REMOTEINVUSER, {}, name);
    if (!password.empty()) {
      u->Iterations = fresh.Iterations;
      u->Salt = fresh.Salt;
      u->Hash = fresh.Hash;
    }
    // Name is left alone, so modifying "ann" keeps a stored "Ann".
    u->Admin = admin;
    u->Description = description;
  }
  SaveOrRaise();
}

void TUserStore::ModifyUserPassword(const std::string& name, const std::string& password,
                                    uint32_t iterations) {
  // The false flag here is a filler: only the three hash fields are copied below, so the user's
  // own flag and description survive.
  const TUserRecord fresh = Hashed(name, password, false, iterations);
  {
    std::lock_guard lock(mutex_);
    TUserRecord* u = Find(name);
    if (u == nullptr) RaiseError(TESSEL_REMOTENOUSER, {}, name);
    u->Iterations = fresh.Iterations;
    u->Salt = fresh.Salt;
    u->Hash = fresh.Hash;
  }
  SaveOrRaise();
}

void TUserStore::DeleteUser(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    TUserRecord* u = Find(name);
    if (u == nullptr) RaiseError(TESSEL_REMOTENOUSER, {}, name);
    if (u->Admin && AdminCount() == 1) RaiseError(TESSEL_REMOTEINVUSER, {}, name);
    // Turns the pointer from Find into an index, which works because a vector's elements are
    // contiguous.
    users_.erase(users_.begin() + (u - users_.data()));
  }
  SaveOrRaise();
}

// Writes the outputs only for a user that is found; otherwise they keep the caller's values and
// the error is raised.
void TUserStore::GetUser(const std::string& name, std::string& description, bool& admin) const {
  std::lock_guard lock(mutex_);
  for (const TUserRecord& u : users_) {
    if (SameNameIgnoringCase(u.Name, name)) {
      description = u.Description;
      admin = u.Admin;
      return;
    }
  }
  RaiseError(TESSEL_REMOTENOUSER, {}, name);
}

bool TUserStore::HasUser(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const TUserRecord& u : users_)
    if (SameNameIgnoringCase(u.Name, name)) return true;
  return false;
}

std::string TUserStore::GeneratePassword(size_t length) {
  // Leaves out I, O, l, 0 and 1, which are easily mistaken for one another when read or typed.
  static const char alphabet[] =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  const std::vector<uint8_t> bytes = RandomBytes(length);
  std::string s;
  // The array's size counts the terminating zero, so one is subtracted: 57 characters remain, and
  // a byte of 60 picks index 3, "D".
  for (uint8_t b : bytes) s += alphabet[b % (sizeof alphabet - 1)];
  return s;
}

}  // namespace tessel::server
