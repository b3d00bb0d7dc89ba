// The table-level operations of a remote session: each is one request to
// the database server, which carries out the local operation on its own
// files and sends the maintenance log lines and progress back as server
// callbacks while the request runs.
//
// Operations on a closed table take the server cursor of `cursor` (made,
// not open) and name the table with its exclusive and read-only flags, as
// a local cursor is set before such an operation; those on an open table
// act at the cursor's position and bring its state back. Failures arrive
// as the engine errors the server met.
//
// Threads: as their connection, one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/common/data_header.h"
#include "engine/core/maintenance/maintenance_report.h"
#include "engine/core/maintenance/restructure.h"
#include "engine/core/maintenance/table_copy.h"
#include "engine/core/maintenance/table_repair.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/table_protocol.h"

namespace tessel {

class TDataCursor;

// Where the server's callbacks of one operation go: log lines and progress
// with their step texts to `Report`, the data-loss question of a
// restructure to `DataLost` (every loss is accepted without it), index and
// restructure percentages to `Progress`.
struct TRemoteMaintenanceCallbacks {
  TMaintenanceReport* Report = nullptr;
  std::function<TDataLostAnswer(uint8_t cause, const std::string& context)> DataLost;
  std::function<void(uint16_t percent)> Progress;
};

class TRemoteTableOperations {
 public:
  // The table a closed cursor of a remote session names, with its flags.
  static TTableTarget TargetOf(const TDataCursor& cursor);

  // --- closed tables
  // The data header of the table (the password blanked): of the cursor's
  // open table, else of `table`.
  static TDataHeader GetDataHeader(TRemoteCursor& cursor, const std::string& table);
  // Everything `tessel info` shows of the table, read from it opened shared
  // and read-only on the server.
  static TRemoteTableDescription DescribeTable(TRemoteCursor& cursor, const std::string& table);
  static void CreateTable(TRemoteCursor& cursor, const TTableTarget& target,
                          const TTableDefinition& definition, bool replaceExisting = false);
  static TRestructurePath RestructureTable(TRemoteCursor& cursor, const TTableTarget& target,
                                           const TTableDefinition& definition,
                                           int32_t lastAutoInc, bool noBackup,
                                           const TRemoteMaintenanceCallbacks& callbacks = {});
  // Whether the table was found correct.
  static bool RepairTable(TRemoteCursor& cursor, const TTableTarget& target,
                          const TRepairOptions& options, TMaintenanceReport& report);
  // Whether the table was upgraded.
  static bool UpgradeTable(TRemoteCursor& cursor, const TTableTarget& target,
                           TMaintenanceReport& report);
  static void OptimizeTable(TRemoteCursor& cursor, const TTableTarget& target,
                            const TOptimizeOptions& options, TMaintenanceReport& report);
  static void DeleteTable(TRemoteCursor& cursor, const TTableTarget& target);
  static void RenameTable(TRemoteCursor& cursor, const TTableTarget& target,
                          const std::string& newName);

  // --- open tables
  static void EmptyTable(TRemoteCursor& cursor);
  // Copies the cursor's records in its order into `tableName` of the
  // server's database `database` (empty: the cursor's own database).
  static void CopyTable(TRemoteCursor& cursor, const std::string& database,
                        const std::string& tableName, bool copyIndexes,
                        TMaintenanceReport& report);
  static void AddPrimaryIndex(TRemoteCursor& cursor, const TIndexDefinition& definition,
                              const std::function<void(uint16_t)>& progress = nullptr);
  // Returns the new slot.
  static int AddSecondaryIndex(TRemoteCursor& cursor, const TIndexDefinition& definition,
                               const std::function<void(uint16_t)>& progress = nullptr);
  static void DeleteIndex(TRemoteCursor& cursor, const std::string& name,
                          bool removeDefinition = true);
  static void DeleteAllIndexes(TRemoteCursor& cursor);
  static void SetSuppressAutoIncValues(TRemoteCursor& cursor, bool value);

 private:
  static void Call(TRemoteCursor& cursor, const TRemoteMaintenanceCallbacks& callbacks);
  static void BeginClosed(TRemoteCursor& cursor, uint16_t code, const TTableTarget& target,
                          bool mayBeOpen = false);
  static void EndOpen(TRemoteCursor& cursor);
};

}  // namespace tessel
