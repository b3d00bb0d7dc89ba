#include "server/server_config.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace tessel::server {

namespace {

const char* const HELP =
    "Usage: tessel-server [OPTION]...\n"
    "Serves databases (directories of tables) to remote clients over TCP.\n"
    "\n"
    "  --config FILE           read settings from FILE (key = value lines)\n"
    "  --address ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N                port to listen on (default 12005; 0 picks one)\n"
    "  --database NAME=DIR     serve directory DIR as database NAME (repeatable)\n"
    "  --users FILE            users file (required; created with mode 0600)\n"
    "  --admin-password-file F first start: the administrator's password is\n"
    "                          read from F instead of generated and printed\n"
    "  --max-message BYTES     largest request accepted (default 16777216)\n"
    "  --idle-timeout SECONDS  drop connections idle this long (default 600)\n"
    "  --max-connections N     connections served at once (default 256)\n"
    "  --login-delay MS        delay after a failed login (default 500)\n"
    "  --reconnect-grace SECONDS  keep a dropped session for its reconnect (default 60)\n"
    "  --log-level LEVEL       error, warning, info or debug (default info)\n"
    "  --tls-certificate FILE  serve over TLS with this certificate chain (PEM)\n"
    "  --tls-key FILE          the certificate's private key (PEM); both or\n"
    "                          neither: without them connections are plain\n"
    "  --help                  show this help and exit\n"
    "\n"
    "The port actually listened on is printed to standard output as\n"
    "\"listening ADDRESS:PORT\". One log line per connection and per failed\n"
    "request goes to standard error. SIGTERM or SIGINT stops the server:\n"
    "open transactions are rolled back and every lock is released.\n";

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Applies one setting; an empty result means it was taken.
std::string Apply(TServerConfig& c, const std::string& key, const std::string& value) {
  int64_t n = 0;
  if (key == "address") {
    c.Address = value;
  } else if (key == "port") {
    if (!ParseInt(value, 0, 65535, n)) return "invalid port '" + value + "'";
    c.Port = static_cast<uint16_t>(n);
  } else if (key == "database") {
    const size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
      return "a database is given as NAME=DIR, not '" + value + "'";
    const std::string name = Trim(value.substr(0, eq));
    if (!IsPlainName(name)) return "invalid database name '" + name + "'";
    c.Databases.emplace_back(name, Trim(value.substr(eq + 1)));
  } else if (key == "users") {
    c.UsersFile = value;
  } else if (key == "admin-password-file") {
    c.AdminPasswordFile = value;
  } else if (key == "max-message") {
    if (!ParseInt(value, 1024, 1 << 30, n)) return "invalid max-message '" + value + "'";
    c.MaxMessageSize = static_cast<int32_t>(n);
  } else if (key == "idle-timeout") {
    if (!ParseInt(value, 1, 86400 * 7, n)) return "invalid idle-timeout '" + value + "'";
    c.IdleTimeout = static_cast<int32_t>(n);
  } else if (key == "max-connections") {
    if (!ParseInt(value, 1, 100000, n)) return "invalid max-connections '" + value + "'";
    c.MaxConnections = static_cast<int32_t>(n);
  } else if (key == "login-delay") {
    if (!ParseInt(value, 0, 60000, n)) return "invalid login-delay '" + value + "'";
    c.LoginDelayMs = static_cast<int32_t>(n);
  } else if (key == "reconnect-grace") {
    if (!ParseInt(value, 0, 86400, n)) return "invalid reconnect-grace '" + value + "'";
    c.ReconnectGrace = static_cast<int32_t>(n);
  } else if (key == "tls-certificate") {
    c.TlsCertificateFile = value;
  } else if (key == "tls-key") {
    c.TlsKeyFile = value;
  } else if (key == "log-level") {
    static const std::map<std::string, TLogLevel> levels = {{"error", TLogLevel::llError},
                                                            {"warning", TLogLevel::llWarning},
                                                            {"info", TLogLevel::llInfo},
                                                            {"debug", TLogLevel::llDebug}};
    const auto it = levels.find(value);
    if (it == levels.end()) return "invalid log-level '" + value + "'";
    c.LogLevel = it->second;
  } else {
    return "unknown setting '" + key + "'";
  }
  return {};
}

std::string ReadConfigFile(const std::string& path, TServerConfig& c) {
  std::ifstream in(path);
  if (!in) return path + ": cannot be read";
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return path + ":" + std::to_string(number) + ": no '='";
    const std::string error = Apply(c, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    if (!error.empty()) return path + ":" + std::to_string(number) + ": " + error;
  }
  return {};
}

}  // namespace

bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == ' ' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

int ParseServerArguments(int argc, char** argv, TServerConfig& config, std::string& message,
                         bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      help = true;
      message = HELP;
      return 0;
    }
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--config") {
      message = ReadConfigFile(argv[i + 1], config);
      if (!message.empty()) return 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      message = "unexpected argument '" + arg + "'";
      return 2;
    }
    std::string key = arg.substr(2), value;
    // --key=value, the value taken from the first "=" (--database=NAME=DIR).
    const size_t eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.erase(eq);
    } else {
      if (i + 1 >= argc) {
        message = "option '" + arg + "' needs a value";
        return 2;
      }
      value = argv[++i];
    }
    if (key == "config") continue;
    const std::string error = Apply(config, key, value);
    if (!error.empty()) {
      message = error;
      return 2;
    }
  }
  if (config.TlsCertificateFile.empty() != config.TlsKeyFile.empty()) {
    message = "TLS needs both --tls-certificate and --tls-key";
    return 2;
  }
  if (config.UsersFile.empty()) {
    message = "a users file is required (--users FILE)";
    return 2;
  }
  return 0;
}

}  // namespace tessel::server
