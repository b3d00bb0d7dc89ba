// The item lists of the table-level requests (creating, restructuring,
// repairing, upgrading, optimizing, copying, renaming, emptying and
// deleting tables, adding and deleting indexes, the data header), shared
// by the client and the server so that the two cannot drift apart.
// docs/protocol/remote.md lists every request with its items.
//
// Requests on a closed table name it through the server's cursor (made by
// REQUEST_CREATECURSOR and not open) with TTableTarget; requests on an
// open table begin with the cursor prefix (TCursorPrefix) and are answered
// with the cursor information.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/data_header.h"
#include "engine/common/field_definition.h"
#include "engine/common/index_header.h"
#include "engine/core/remote/remote_message.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

class TDataCursor;
class TDataTable;
struct TRepairOptions;
struct TOptimizeOptions;

// A closed table the request acts on: the server's cursor, the table name
// and the exclusive and read-only flags the cursor takes.
struct TTableTarget {
  uint32_t CursorID = 0;
  std::string Table;
  bool Exclusive = false;
  bool ReadOnly = false;

  void Pack(TRemoteMessage& m) const;
  static TTableTarget Unpack(TRemoteMessage& m);
};

// A table definition: header values, the 768-byte field definitions, the
// primary and secondary index descriptions and the full-text index.
// Counts are checked against the engine's limits before anything is
// reserved (TESSEL_UNCOMPRESS); the values themselves are validated by the
// operation as a local definition is.
void PackTableDefinition(TRemoteMessage& m, const TTableDefinition& definition);
TTableDefinition UnpackTableDefinition(TRemoteMessage& m);

void PackIndexDefinition(TRemoteMessage& m, const TIndexDefinition& definition);
TIndexDefinition UnpackIndexDefinition(TRemoteMessage& m);

void PackRepairOptions(TRemoteMessage& m, const TRepairOptions& options);
TRepairOptions UnpackRepairOptions(TRemoteMessage& m);
void PackOptimizeOptions(TRemoteMessage& m, const TOptimizeOptions& options);
TOptimizeOptions UnpackOptimizeOptions(TRemoteMessage& m);

// What a table's description shows: its data header (the password
// blanked: it never travels back), the figures kept outside the header,
// its fields, its indexes and its full-text parameters.
struct TRemoteTableDescription {
  struct TIndex {
    int32_t Slot = 0;
    TIndexDefinition Definition{};
    bool Unique = false;
    std::vector<uint16_t> KeyFields;
  };

  TDataHeader Header{};
  std::string VersionText;
  double LastUpdated = 0;  // the framework's date-time
  int32_t PhysicalRecords = 0;
  uint32_t BlobBlockSize = 0;
  std::vector<TFieldDefinition> Fields;  // in position order
  std::vector<TIndex> Indexes;           // the primary index first, when there is one
  bool HasIndexFile = false;
  // The full-text index (with HasIndexFile).
  std::vector<uint16_t> TextFields;
  std::vector<std::string> StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;

  // Reads everything from an open table: the full-text parameters through
  // `cursor` (open on the table) when given, else from the index file
  // under the table's read lock.
  static TRemoteTableDescription Describe(TDataTable& table, TDataCursor* cursor = nullptr);
  // The field of number `number`, or nullptr.
  const TFieldDefinition* FieldByNumber(uint16_t number) const;

  void Pack(TRemoteMessage& m) const;
  static TRemoteTableDescription Unpack(TRemoteMessage& m);
};

// Answers of the data-loss callback of a restructure.
struct TDataLostAnswer {
  bool Continue = true;
  bool StopAsking = false;
};

}  // namespace tessel
