// The item lists of the server administration requests that carry more
// than a name or a number: the server configuration and a session's
// information, shared by the client and the server. docs/protocol/remote.md
// lists every administration request with its items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/remote/remote_message.h"

namespace tessel {

// REQUEST_GETCONFIG's reply and REQUEST_MODIFYCONFIG's items: whether
// users other than administrators may log in, five 16-bit values (maximum
// connections, idle time-out in seconds, login delay in milliseconds,
// reconnect grace in seconds, log level 0 error to 3 debug), the server's
// name and two address lists (allowed: empty for any; blocked).
struct TRemoteServerConfig {
  bool AcceptLogins = true;
  uint16_t MaxConnections = 0;
  uint16_t IdleTimeout = 0;
  uint16_t LoginDelay = 0;
  uint16_t ReconnectGrace = 0;
  uint16_t LogLevel = 0;
  std::string ServerName;
  std::vector<std::string> AllowedAddresses;
  std::vector<std::string> BlockedAddresses;

  void Pack(TRemoteMessage& m) const;
  static TRemoteServerConfig Unpack(TRemoteMessage& m);
};

enum TRemoteType : uint8_t { rtLAN = 0, rtInternet = 1 };

// REQUEST_GETSESSIONINFO's reply after its found flag.
struct TRemoteSessionInfo {
  int32_t SessionID = 0;
  double CreatedOn = 0;        // date-times, UTC
  double LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;
  TRemoteType Type = rtLAN;
  std::string ProcessText;     // the client's computer name and process id

  void Pack(TRemoteMessage& m) const;
  static TRemoteSessionInfo Unpack(TRemoteMessage& m);
};

void PackDouble(TRemoteMessage& m, double value);
double UnpackDouble(TRemoteMessage& m);

}  // namespace tessel
