// The item lists both ends of the remote protocol agree on: versions,
// the handshake, the error reply, the callback kinds, and the table and
// cursor information that travels with cursor requests. The client and the
// server pack and unpack them only through these functions, so the two
// cannot drift apart. docs/protocol/remote.md lists every request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/remote/remote_message.h"

namespace tessel {

// Engine versions in ten-thousandths (33000 is 3.30).
inline constexpr int64_t CLIENT_ENGINE_VERSION = 33000;
// Taken for a server whose handshake reply carries no version.
inline constexpr int64_t OLDEST_SERVER_ENGINE_VERSION = 30300;
// Servers from this version on take the lock protocol in the session
// parameters.
inline constexpr int64_t LOCK_PROTOCOL_ENGINE_VERSION = 30400;

// Server callbacks: the first item of a reply whose result code is
// TESSEL_REMOTECALLBACK.
enum TRemoteCallbackKind : uint8_t {
  rcTablePassword = 0,
  rcCallbackFilter = 1,
  rcRepairProgress = 2,
  rcRepairLog = 3,
  rcIndexProgress = 4,
  rcCopyProgress = 5,
  rcOptimizeProgress = 6,
  rcRestructureProgress = 7,
  rcDataLost = 8,
  rcUpgradeProgress = 9,
  rcUpgradeLog = 10,
  rcImportProgress = 15,
  rcExportProgress = 16,
};

// Whether the client answers callback `kind` with REQUEST_CALLBACKRESPONSE.
bool CallbackExpectsAnswer(uint8_t kind);

// Handshake items. The process text is the computer name directly followed
// by the process identifier in decimal.
struct TConnectionParams {
  int64_t EngineVersion = CLIENT_ENGINE_VERSION;
  int32_t SessionID = 0;  // re-connection only
  bool LAN = true;
  std::string ProcessText;
  uint32_t ThreadID = 0;

  void Pack(TRemoteMessage& m, bool reconnect) const;
  static TConnectionParams Unpack(TRemoteMessage& m, bool reconnect);
};

// Session parameters (REQUEST_SESSIONPARAMS).
struct TSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetries = 15;
  uint16_t LockWait = 100;
  uint8_t LockProtocol = 0;
  uint16_t ProgressSteps = 20;

  // The lock protocol travels only to servers that take it.
  void Pack(TRemoteMessage& m, int64_t serverVersion) const;
  // The server knows its own version and so whether the item is there.
  static TSessionParams Unpack(TRemoteMessage& m, bool withLockProtocol);
};

// A failed request's reply: the result code in the header and six texts,
// user, database, table, field, index and free text.
struct TErrorContexts {
  std::string User, Database, Table, Field, Index, Text;
};
// Packs the six texts into a begun message; the code goes in the header.
void PackErrorContexts(TRemoteMessage& m, const TErrorContexts& contexts);
TErrorContexts UnpackErrorContexts(TRemoteMessage& m);

// A list: a 32-bit count item, then one text item per name. At most
// `maxCount` names are accepted when reading.
void PackNames(TRemoteMessage& m, const std::vector<std::string>& names);
std::vector<std::string> UnpackNames(TRemoteMessage& m, uint32_t maxCount = 1u << 20);

// What a client needs to read a cursor's records: its fields (768-byte
// definitions, in-memory handles cleared), the record buffer size and the
// bookmark size.
struct TRemoteTableInfo {
  std::vector<TFieldDefinition> Fields;
  uint16_t RecordBufferSize = 0;
  int32_t BookmarkSize = 0;

  void Pack(TRemoteMessage& m) const;
  static TRemoteTableInfo Unpack(TRemoteMessage& m);
};

// The cursor's state after a request, which the client copies into its
// mirror: record count, record number and the record the cursor holds
// locked (0: none), the bookmark, the at-beginning and at-end flags.
struct TRemoteCursorInfo {
  int32_t RecordCount = 0;
  int32_t RecordNumber = 0;
  int32_t LockedRecord = 0;
  std::vector<uint8_t> Bookmark;
  bool AtBeginning = true;
  bool AtEnd = false;

  void Pack(TRemoteMessage& m) const;
  void Unpack(TRemoteMessage& m);
};

// The start of every request that acts at a cursor's position.
struct TCursorPrefix {
  uint32_t CursorID = 0;
  std::vector<uint8_t> Bookmark;
  bool AtBeginning = true;
  bool AtEnd = false;

  void Pack(TRemoteMessage& m) const;
  static TCursorPrefix Unpack(TRemoteMessage& m, int32_t maxBookmark);
};

}  // namespace tessel
