// Settings of tessel-server, read from a configuration file and the command
// line (the command line wins).
//
// Configuration file: one "key = value" per line, "#" starts a comment.
// Keys are the long option names without "--": address, port, database
// (NAME=DIR, repeated), users, max-message, idle-timeout, max-connections,
// login-delay, log-level, admin-password-file, tls-certificate, tls-key.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessel::server {

enum class TLogLevel { llError = 0, llWarning = 1, llInfo = 2, llDebug = 3 };

struct TServerConfig {
  std::string Address = "127.0.0.1";
  uint16_t Port = 12005;
  std::vector<std::pair<std::string, std::string>> Databases;  // name, directory
  std::string UsersFile;
  int32_t MaxMessageSize = 16 * 1024 * 1024;
  int32_t IdleTimeout = 600;  // seconds without a request before a connection is dropped
  int32_t MaxConnections = 256;
  int32_t LoginDelayMs = 500;  // after every failed login, growing with each failure
  // Seconds a session whose connection dropped waits for its client to
  // reconnect before it is ended.
  int32_t ReconnectGrace = 60;
  TLogLevel LogLevel = TLogLevel::llInfo;
  // Password of the administrator created at the first start; a generated
  // one is printed once when this is empty.
  std::string AdminPasswordFile;
  std::string ServerName = "tessel-server";
  // TLS for every connection when both are set (PEM files): the server's
  // certificate chain and its private key. Off by default.
  std::string TlsCertificateFile;
  std::string TlsKeyFile;
};

// Parses `argv` (a configuration file named by --config is read first).
// Returns 0 to run, 1 on an error, 2 on a usage error; `message` tells why
// (or holds the help text, with `help` set).
int ParseServerArguments(int argc, char** argv, TServerConfig& config, std::string& message,
                         bool& help);

// A database name is a plain name: letters, digits, "_", "-", " " and ".",
// never "." or "..".
bool IsPlainName(const std::string& name);

}  // namespace tessel::server
