/*
 * Fills in the current session's remote settings from the command line and environment on
 * construction, and logs that session out on destruction if a login took place.
 */
#include "tools/remote_login.h"

#include <cstdlib>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/remote/remote_connection.h"
#include "platform/os/os.h"
#include "tools/tool.h"

namespace tessel::tool {

TRemoteLogin::TRemoteLogin(const TCommandLine& line) {
  if (!line.Has("--user")) throw TUsageError{"--remote needs --user NAME"};
  TDataSession& session = GetCurrentDataSession();
  session.SetIsRemote(true);
  TRemoteSettings& settings = session.RemoteConnection().Settings();
  std::string target = line.Value("--remote");
  const size_t colon = target.rfind(':');
  // Split only at a single colon: "db:12005" gives host "db" and port 12005, while "::1" has two
  // colons and stays whole as the host.
  if (colon != std::string::npos && target.find(':') == colon) {
    const std::string port = target.substr(colon + 1);
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || n < 1 || n > 65535)
      throw TUsageError{"--remote takes HOST[:PORT], not '" + target + "'"};
    settings.Port = static_cast<int32_t>(n);
    target.erase(colon);
  }
  settings.Host = target;
  settings.UserName = line.Value("--user");
  if (const char* password = std::getenv("TESSEL_PASSWORD")) {
    settings.Password = password;
  } else if (!os::OSReadSecretLine("Password: ", settings.Password)) {
    throw TUsageError{"no password: set TESSEL_PASSWORD or type it when asked"};
  }
}

// An exception leaving a destructor would end the program, hence the catch; without a login there
// is nothing to log out.
TRemoteLogin::~TRemoteLogin() {
  try {
    TRemoteConnection& connection = GetCurrentDataSession().RemoteConnection();
    if (connection.LoggedIn()) connection.Logout();
  } catch (...) {
    // The command's own outcome stands.
  }
}

}  // namespace tessel::tool
