// The --remote HOST[:PORT] and --user NAME options of the tool's commands:
// the current engine session becomes a remote session of that server, so
// that the command's databases, cursors and statements run there.
#pragma once

#include "tools/command_line.h"

namespace tessel::tool {

// Makes the current session remote with the server and user of `line`; the
// password comes from TESSEL_PASSWORD, else it is asked for without echo.
// Logging in happens with the first database opened. Logs out when the
// command ends. Raises TUsageError for a malformed HOST[:PORT], a missing
// --user or no password.
class TRemoteLogin {
 public:
  explicit TRemoteLogin(const TCommandLine& line);
  ~TRemoteLogin();
  TRemoteLogin(const TRemoteLogin&) = delete;
  TRemoteLogin& operator=(const TRemoteLogin&) = delete;
};

}  // namespace tessel::tool
