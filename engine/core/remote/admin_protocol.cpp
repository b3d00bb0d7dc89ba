#include "engine/core/remote/admin_protocol.h"

#include <cstring>

#include "engine/core/remote/remote_protocol.h"

namespace tessel {

namespace {

// Address lists are short; a longer one is a damaged message.
constexpr uint32_t MAX_ADDRESSES = 4096;

}  // namespace

void PackDouble(TRemoteMessage& m, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  m.Pack64(bits);
}

double UnpackDouble(TRemoteMessage& m) {
  const uint64_t bits = m.Unpack64();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TRemoteServerConfig::Pack(TRemoteMessage& m) const {
  m.PackBool(AcceptLogins);
  m.Pack16(MaxConnections);
  m.Pack16(IdleTimeout);
  m.Pack16(LoginDelay);
  m.Pack16(ReconnectGrace);
  m.Pack16(LogLevel);
  m.PackText(ServerName);
  PackNames(m, AllowedAddresses);
  PackNames(m, BlockedAddresses);
}

TRemoteServerConfig TRemoteServerConfig::Unpack(TRemoteMessage& m) {
  TRemoteServerConfig c;
  c.AcceptLogins = m.UnpackBool();
  c.MaxConnections = m.Unpack16();
  c.IdleTimeout = m.Unpack16();
  c.LoginDelay = m.Unpack16();
  c.ReconnectGrace = m.Unpack16();
  c.LogLevel = m.Unpack16();
  c.ServerName = m.UnpackText();
  c.AllowedAddresses = UnpackNames(m, MAX_ADDRESSES);
  c.BlockedAddresses = UnpackNames(m, MAX_ADDRESSES);
  return c;
}

void TRemoteSessionInfo::Pack(TRemoteMessage& m) const {
  m.Pack32(static_cast<uint32_t>(SessionID));
  PackDouble(m, CreatedOn);
  PackDouble(m, LastConnectedOn);
  m.PackText(UserName);
  m.PackText(UserAddress);
  m.PackByte(Type);
  m.PackText(ProcessText);
}

TRemoteSessionInfo TRemoteSessionInfo::Unpack(TRemoteMessage& m) {
  TRemoteSessionInfo i;
  i.SessionID = static_cast<int32_t>(m.Unpack32());
  i.CreatedOn = UnpackDouble(m);
  i.LastConnectedOn = UnpackDouble(m);
  i.UserName = m.UnpackText();
  i.UserAddress = m.UnpackText();
  i.Type = m.UnpackByte() == rtInternet ? rtInternet : rtLAN;
  // Servers before 3.08 send no process text.
  if (m.RemainingReplySize() > 0) i.ProcessText = m.UnpackText();
  return i;
}

}  // namespace tessel
