// A tessel-server process for tests: a users file with two users (the
// administrator "admin" and "alice", hashed with few iterations so that
// logins are quick), one database "Main" on a fresh directory, and the
// server started on a free port of 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/remote_connection.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {

inline constexpr const char* TEST_USER = "alice";
inline constexpr const char* TEST_PASSWORD = "secret one";

class TServerProcess {
 public:
  TServerProcess();
  ~TServerProcess();

  // Starts the server (on the port of the last start when there was one);
  // `extra` are further options.
  void Start(const std::vector<std::string>& extra = {});
  // SIGTERM and wait (true when it exited 0), or SIGKILL.
  bool Stop();
  void Kill();
  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& DatabaseDir() const { return databaseDir_; }
  const std::string& UsersFile() const { return usersFile_; }
  std::string Log() const;

  // A connection to this server, logged in as alice unless told otherwise.
  std::unique_ptr<TRemoteConnection> Connect(bool login = true, bool lan = true);

 private:
  TTempDir dir_;
  std::string databaseDir_;
  std::string usersFile_;
  std::string logFile_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A writer process of the load and failure tests (server_load_client),
// with its log and its standard error in files of `dir`: "local" on the
// database directory `where`, or "remote" through the server at port
// `where`, for `seconds`.
struct TWriterProcess {
  pid_t pid = -1;
  std::string log;
  std::string errors;
};
TWriterProcess SpawnWriter(const TTempDir& dir, const std::string& mode, const std::string& where,
                           int32_t writer, int seconds);
// Waits for the process: its exit status, or 128 + the signal that ended it.
int WaitFor(const TWriterProcess& process);

}  // namespace tessel::testing
