#include "engine/core/remote/remote_protocol.h"

#include <cstring>

#include "engine/common/engine_error.h"

namespace tessel {

bool CallbackExpectsAnswer(uint8_t kind) {
  return kind == rcTablePassword || kind == rcCallbackFilter || kind == rcDataLost;
}

void TConnectionParams::Pack(TRemoteMessage& m, bool reconnect) const {
  m.Pack64(static_cast<uint64_t>(EngineVersion));
  if (reconnect) m.Pack32(static_cast<uint32_t>(SessionID));
  m.PackBool(LAN);
  m.PackText(ProcessText);
  m.Pack32(ThreadID);
}

TConnectionParams TConnectionParams::Unpack(TRemoteMessage& m, bool reconnect) {
  TConnectionParams p;
  p.EngineVersion = static_cast<int64_t>(m.Unpack64());
  if (reconnect) p.SessionID = static_cast<int32_t>(m.Unpack32());
  p.LAN = m.UnpackBool();
  p.ProcessText = m.UnpackText();
  p.ThreadID = m.Unpack32();
  return p;
}

void TSessionParams::Pack(TRemoteMessage& m, int64_t serverVersion) const {
  m.PackBool(ForceBufferFlush);
  m.PackBool(StrictChangeDetection);
  m.PackByte(LockRetries);
  m.Pack16(LockWait);
  if (serverVersion >= LOCK_PROTOCOL_ENGINE_VERSION) m.PackByte(LockProtocol);
  m.Pack16(ProgressSteps);
}

TSessionParams TSessionParams::Unpack(TRemoteMessage& m, bool withLockProtocol) {
  TSessionParams p;
  p.ForceBufferFlush = m.UnpackBool();
  p.StrictChangeDetection = m.UnpackBool();
  p.LockRetries = m.UnpackByte();
  p.LockWait = m.Unpack16();
  if (withLockProtocol) p.LockProtocol = m.UnpackByte();
  p.ProgressSteps = m.Unpack16();
  return p;
}

void PackErrorContexts(TRemoteMessage& m, const TErrorContexts& c) {
  for (const std::string* s : {&c.User, &c.Database, &c.Table, &c.Field, &c.Index, &c.Text})
    m.PackText(ClampContext(*s));
}

TErrorContexts UnpackErrorContexts(TRemoteMessage& m) {
  TErrorContexts c;
  for (std::string* s : {&c.User, &c.Database, &c.Table, &c.Field, &c.Index, &c.Text})
    *s = ClampContext(m.UnpackItem());
  return c;
}

void PackNames(TRemoteMessage& m, const std::vector<std::string>& names) {
  m.Pack32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) m.PackText(n);
}

std::vector<std::string> UnpackNames(TRemoteMessage& m, uint32_t maxCount) {
  const uint32_t count = m.Unpack32();
  // Each name takes at least its 4-byte length: a count the message cannot
  // hold is refused before anything is reserved.
  if (count > maxCount || count > static_cast<uint32_t>(m.RemainingReplySize()) / 4)
    RaiseError(TESSEL_UNCOMPRESS);
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(m.UnpackText());
  return names;
}

void TRemoteTableInfo::Pack(TRemoteMessage& m) const {
  m.Pack32(static_cast<uint32_t>(Fields.size()));
  for (TFieldDefinition f : Fields) {
    f.CompiledExpression = 0;  // a handle of the server's memory
    m.Pack(&f, FIELD_DEFINITION_SIZE);
  }
  m.Pack16(RecordBufferSize);
  m.Pack32(static_cast<uint32_t>(BookmarkSize));
}

TRemoteTableInfo TRemoteTableInfo::Unpack(TRemoteMessage& m) {
  TRemoteTableInfo info;
  const uint32_t count = m.Unpack32();
  if (count > 4096 || count > static_cast<uint32_t>(m.RemainingReplySize()) / FIELD_DEFINITION_SIZE)
    RaiseError(TESSEL_UNCOMPRESS);
  info.Fields.resize(count);
  for (TFieldDefinition& f : info.Fields) {
    const std::string_view item = m.UnpackItem();
    if (item.size() != FIELD_DEFINITION_SIZE) RaiseError(TESSEL_UNCOMPRESS);
    std::memcpy(&f, item.data(), FIELD_DEFINITION_SIZE);
    f.CompiledExpression = 0;
  }
  info.RecordBufferSize = m.Unpack16();
  info.BookmarkSize = static_cast<int32_t>(m.Unpack32());
  if (info.BookmarkSize < 0 || info.BookmarkSize > 4096) RaiseError(TESSEL_UNCOMPRESS);
  return info;
}

void TRemoteCursorInfo::Pack(TRemoteMessage& m) const {
  m.Pack32(static_cast<uint32_t>(RecordCount));
  m.Pack32(static_cast<uint32_t>(RecordNumber));
  m.Pack32(static_cast<uint32_t>(LockedRecord));
  m.Pack(Bookmark.data(), static_cast<int32_t>(Bookmark.size()));
  m.PackBool(AtBeginning);
  m.PackBool(AtEnd);
}

void TRemoteCursorInfo::Unpack(TRemoteMessage& m) {
  RecordCount = static_cast<int32_t>(m.Unpack32());
  RecordNumber = static_cast<int32_t>(m.Unpack32());
  LockedRecord = static_cast<int32_t>(m.Unpack32());
  const std::string_view b = m.UnpackItem();
  Bookmark.assign(b.begin(), b.end());
  AtBeginning = m.UnpackBool();
  AtEnd = m.UnpackBool();
}

void TCursorPrefix::Pack(TRemoteMessage& m) const {
  m.Pack32(CursorID);
  m.Pack(Bookmark.data(), static_cast<int32_t>(Bookmark.size()));
  m.PackBool(AtBeginning);
  m.PackBool(AtEnd);
}

TCursorPrefix TCursorPrefix::Unpack(TRemoteMessage& m, int32_t maxBookmark) {
  TCursorPrefix p;
  p.CursorID = m.Unpack32();
  const std::string_view b = m.UnpackItem();
  if (static_cast<int32_t>(b.size()) > maxBookmark) RaiseError(TESSEL_UNCOMPRESS);
  p.Bookmark.assign(b.begin(), b.end());
  p.AtBeginning = m.UnpackBool();
  p.AtEnd = m.UnpackBool();
  return p;
}

}  // namespace tessel
