#include "engine/core/maintenance/table_copy.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/blob_transfer.h"
#include "engine/core/maintenance/table_swap.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/value_text.h"
#include "platform/framework/date_time.h"

namespace tessel {
namespace {

std::string NowText() { return AnsiDateTimeToStr(true, Now()); }

// The description of a stored index definition; `renumber` maps a key
// field number of the source to the new table's (0: the field is gone).
template <typename TRenumber>
bool DescribeIndex(const TIndexDefinition& stored, TRenumber renumber, TIndexDescription& out) {
  out = {};
  out.Name = stored.IndexName.Str();
  out.Descending = stored.Descending != 0;
  out.CaseInsensitive = stored.CaseInsensitive != 0;
  out.Unique = stored.Unique != 0;
  out.Compression = static_cast<TIndexCompression>(stored.Compression);
  for (int i = 0; i < std::min<int>(stored.KeyFieldCount, INDEX_KEY_FIELDS); ++i) {
    const uint16_t number = renumber(stored.KeyFields[i]);
    if (number == 0) return false;
    out.Fields.push_back(number);
    out.FieldDescending.push_back(stored.FieldDescending[i] != 0);
  }
  return true;
}

// The definition a table rewritten or copied from `cursor`'s table is
// created with: `fields` (numbered by position) and, with `indexes`, the
// source's primary, secondary (not temporary) and full-text indexes over
// them; `numbers` holds the source field number of each of `fields`.
TTableDefinition DescribeTable(TDataCursor& cursor, std::vector<TFieldDefinition> fields,
                               const std::vector<uint16_t>& numbers, bool indexes) {
  TDataTable& table = cursor.Table();
  TTableDefinition definition;
  definition.LanguageID = table.GetLanguageID();
  definition.SortID = table.GetSortID();
  definition.UserMajorVersion = table.GetUserMajorVersion();
  definition.UserMinorVersion = table.GetUserMinorVersion();
  definition.Encrypted = table.GetEncrypted();
  definition.Password = table.GetPassword();
  definition.Description = table.GetDescription();
  definition.BlobBlockSize = table.GetBlobBlockSize();
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
  definition.Fields = std::move(fields);
  TakeTextParams(cursor, definition.TextIndex);
  if (!indexes) return definition;
  const auto renumber = [&](uint16_t number) {
    const auto at = std::find(numbers.begin(), numbers.end(), number);
    return at == numbers.end() ? uint16_t{0} : static_cast<uint16_t>(at - numbers.begin() + 1);
  };
  const TIndexFile& index = table.IndexFile();
  if (table.HasPrimaryIndex() &&
      !DescribeIndex(index.GetIndexDefinition(0), renumber, definition.PrimaryIndex)) {
    definition.PrimaryIndex = {};
  }
  for (int slot = 1; slot <= table.SecondaryIndexCount(); ++slot) {
    const TIndexDefinition stored = index.GetIndexDefinition(slot);
    if (stored.Temporary != 0) continue;
    TIndexDescription described;
    if (DescribeIndex(stored, renumber, described)) {
      definition.SecondaryIndexes.push_back(std::move(described));
    }
  }
  const TIndexDefinition text = index.GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  for (int i = 0; i < std::min<int>(text.KeyFieldCount, INDEX_KEY_FIELDS); ++i) {
    if (const uint16_t number = renumber(text.KeyFields[i])) {
      definition.TextIndex.Fields.push_back(number);
    }
  }
  return definition;
}

// The indexes of a new table, built over its records once they are all
// in: a build sorts the keys and lays each tree down in one pass, where
// keys inserted record by record make random page reads and writes. The
// record index and the full-text entries are kept record by record.
struct TDeferredIndexes {
  TIndexDescription Primary;
  std::vector<TIndexDescription> Secondary;
};

TDeferredIndexes DeferIndexes(TTableDefinition& definition) {
  TDeferredIndexes deferred{std::move(definition.PrimaryIndex),
                            std::move(definition.SecondaryIndexes)};
  definition.PrimaryIndex = {};
  definition.SecondaryIndexes.clear();
  return deferred;
}

void BuildIndexes(TDataCursor& target, const TDeferredIndexes& deferred) {
  if (deferred.Primary.Fields.empty() && deferred.Secondary.empty()) return;
  // The appended records are written first: a build reads every record
  // through the cache, and a cache full of changed records would have to
  // be searched for one it may give up at each read.
  target.FlushBuffers(true, false, true, true, true);
  if (!deferred.Primary.Fields.empty()) {
    TIndexDescription primary = deferred.Primary;
    primary.Unique = true;
    target.AddPrimaryIndex(MakeIndexDefinition(primary));
  }
  for (const TIndexDescription& index : deferred.Secondary) {
    target.AddSecondaryIndex(MakeIndexDefinition(index));
  }
}

// Opens the new table `name` exclusively, taking the identifiers it is
// given.
void OpenTarget(TDataCursor& target, const std::string& name, bool inMemory) {
  target.SetTableName(name);
  target.SetExclusive(true);
  target.SetInMemory(inMemory);
  target.OpenCursor();
  target.SetSuppressAutoIncValues(true);
  target.SetIndexPos(PHYSICAL_ORDER_POS);
}

// Appends every record `source` walks from its beginning to `target`;
// `fill` builds the new record from the source record. Reports progress by
// the record ordinal against the record count.
template <typename TFill>
void CopyRecords(TDataCursor& source, TDataCursor& target, TMaintenanceReport& report,
                 TFill fill) {
  std::vector<uint8_t> from(source.GetRecordBufferSize());
  std::vector<uint8_t> to(target.GetRecordBufferSize());
  const int64_t count = source.GetRecordCount();
  int64_t done = 0;
  source.SetToBegin();
  while (source.GetNextRecord(from.data()) == 0) {
    fill(from.data(), to.data());
    PutRecordID(to.data(), GetRecordID(from.data()));
    try {
      target.AppendRecord(to.data(), false);
    } catch (...) {
      target.CancelAllBlobs(to.data());
      throw;
    }
    source.FreeAllBlobs(from.data());
    report.Progress(++done, count);
  }
}

// Gives the new table the source's last record identifier (never lower
// than its own).
void TakeLastRecordID(TDataCursor& target, int32_t last) {
  TDataTable& table = target.Table();
  if (table.GetLastRecordID() >= last) return;
  table.UpdateHeader(table.GetPassword(), table.GetDescription(), table.GetUserMajorVersion(),
                     table.GetUserMinorVersion(), last);
}

}  // namespace

bool IsPlainTableName(const std::string& name) {
  const std::string trimmed = TrimBlanks(name);
  return !trimmed.empty() && trimmed != "." && trimmed != ".." &&
         trimmed.find_first_of("/\\:") == std::string::npos;
}

void OptimizeTable(TDataCursor& cursor, const TOptimizeOptions& options,
                   TMaintenanceReport& report) {
  if (cursor.GetIsRemote()) [[unlikely]]
    return TRemoteTableOperations::OptimizeTable(
        *cursor.RemoteCursor(), TRemoteTableOperations::TargetOf(cursor), options, report);
  cursor.CheckNotOpen();
  cursor.CheckExclusive();
  cursor.CheckNotReadOnly();
  TDataDirectory& database = cursor.Database();
  const std::string name = cursor.TableName();
  const bool inMemory = cursor.InMemory();
  cursor.OpenCursor();
  std::string tempName;
  TDataCursor target(database);
  try {
    cursor.SetIndexName(options.IndexName);
    report.Log("Optimization of table " + name + " started at " + NowText());
    std::vector<TFieldDefinition> fields;
    std::vector<uint16_t> numbers;
    for (int32_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p) {
      fields.push_back(cursor.GetPhysicalFieldDefinitionByPos(p));
      numbers.push_back(fields.back().FieldNumber);
    }
    TTableDefinition definition = DescribeTable(cursor, fields, numbers, true);
    const TDeferredIndexes indexes = DeferIndexes(definition);
    tempName = CreateTemporaryTable(database, inMemory, definition);
    OpenTarget(target, tempName, inMemory);
    // The two tables have the same record layout: a record is copied as it
    // is and only its blobs are written again, as chains of the new table.
    std::vector<int32_t> blobs;
    for (size_t p = 0; p < fields.size(); ++p) {
      if (fields[p].DataType == dtBlob) blobs.push_back(static_cast<int32_t>(p + 1));
    }
    const size_t size = std::min(cursor.GetRecordBufferSize(), target.GetRecordBufferSize());
    report.BeginStep("Optimizing table " + name);
    CopyRecords(cursor, target, report, [&](uint8_t* from, uint8_t* to) {
      std::memcpy(to, from, size);
      for (const int32_t p : blobs) {
        target.PutField(p, to, nullptr);
        TransferBlob(cursor, p, from, target, p, to);
      }
    });
    BuildIndexes(target, indexes);
    TakeLastRecordID(target, cursor.Table().GetLastRecordID());
    const int32_t records = cursor.GetActualRecordCount();
    target.CloseCursor(false);
    cursor.CloseCursor(false);
    ReplaceTable(database, inMemory, name, tempName, !options.NoBackup);
    report.EndStep();
    report.Log(std::to_string(records) + " records of " + name + " written in " +
               (options.IndexName.empty() ? std::string("primary index") : options.IndexName) +
               " order");
    report.Log("Optimization of table " + name + " completed at " + NowText());
  } catch (...) {
    CloseQuietly(target);
    CloseQuietly(cursor);
    if (!tempName.empty() && database.DataTableExists(tempName, inMemory)) {
      DeleteQuietly(database, inMemory, tempName);
    }
    throw;
  }
}

void CopyTable(TDataCursor& cursor, const TCopyOptions& options, TMaintenanceReport& report) {
  if (cursor.GetIsRemote()) [[unlikely]]
    return TRemoteTableOperations::CopyTable(*cursor.RemoteCursor(), options.Destination,
                                             options.TableName, options.CopyIndexes, report);
  if (!cursor.IsOpen()) RaiseTableError(TESSEL_OSEBADF, cursor.Database().GetProperDataDirectoryName(), cursor.TableName());
  const std::string newName = TrimBlanks(options.TableName);
  if (!IsPlainTableName(newName)) {
    RaiseTableError(TESSEL_OSEACCES, cursor.Database().GetProperDataDirectoryName(), newName);
  }
  TDataSession& session = cursor.Database().Session();
  const std::string destination = TrimBlanks(options.Destination);
  const bool toMemory = ::strcasecmp(destination.c_str(), MEMORY_DATABASE_NAME) == 0;
  TDataDirectory* database = &cursor.Database();
  bool opened = false;
  if (toMemory) {
    database = session.OpenDataDirectory(MEMORY_DATABASE_NAME, "");
    opened = true;
  } else if (!destination.empty()) {
    database = session.OpenDataDirectory(destination, destination);
    opened = true;
  }
  struct TRelease {
    TDataSession& session;
    TDataDirectory* database;
    bool opened;
    ~TRelease() {
      if (opened) session.CloseDataDirectory(database);
    }
  } release{session, database, opened};
  if (database == &cursor.Database() && toMemory == cursor.InMemory() &&
      ::strcasecmp(newName.c_str(), TrimBlanks(cursor.TableName()).c_str()) == 0) {
    RaiseTableError(TESSEL_OSEACCES, cursor.Database().GetProperDataDirectoryName(), newName);
  }

  cursor.UserReadLockTable();
  struct TUnlock {
    TDataCursor& cursor;
    ~TUnlock() {
      try {
        cursor.UserReadUnlockTable();
      } catch (...) {
      }
    }
  } unlock{cursor};

  report.Log("Copy of table " + cursor.TableName() + " to " + newName + " started at " + NowText());
  // The cursor's fields except hidden ones; computed values are stored.
  std::vector<TFieldDefinition> fields;
  std::vector<uint16_t> numbers;
  std::vector<int32_t> positions;
  for (int32_t p = 1; p <= cursor.GetFieldCount(); ++p) {
    TFieldDefinition field = cursor.GetFieldDefinitionByPos(p);
    if (field.Hidden != 0) continue;
    numbers.push_back(field.Computed != 0 ? uint16_t{0} : field.FieldNumber);
    field.Computed = 0;
    field.Hidden = 0;
    fields.push_back(field);
    positions.push_back(p);
  }
  TTableDefinition definition = DescribeTable(cursor, fields, numbers, options.CopyIndexes);
  const TDeferredIndexes indexes = DeferIndexes(definition);

  TDataCursor target(*database);
  target.SetTableName(newName);
  target.SetExclusive(true);
  target.SetInMemory(toMemory);
  target.CreateTable(definition, true);
  try {
    OpenTarget(target, newName, toMemory);
    report.BeginStep("Copying table " + cursor.TableName() + " to " + newName);
    CopyRecords(cursor, target, report, [&](uint8_t* from, uint8_t* to) {
      target.InitRecord(to);
      uint8_t value[VALUE_BUFFER_SIZE];
      for (size_t i = 0; i < positions.size(); ++i) {
        const auto q = static_cast<int32_t>(i + 1);
        if (definition.Fields[i].DataType == dtBlob) {
          target.PutField(q, to, nullptr);
          TransferBlob(cursor, positions[i], from, target, q, to);
          continue;
        }
        bool isNull = false;
        std::memset(value, 0, sizeof value);
        cursor.GetField(positions[i], from, value, isNull);
        target.PutField(q, to, isNull ? nullptr : value);
      }
    });
    BuildIndexes(target, indexes);
    TakeLastRecordID(target, cursor.Table().GetLastRecordID());
    const int32_t records = target.GetActualRecordCount();
    target.CloseCursor(false);
    report.EndStep();
    report.Log(std::to_string(records) + " records of " + cursor.TableName() + " copied to " +
               newName);
    report.Log("Copy of table " + cursor.TableName() + " to " + newName + " completed at " +
               NowText());
  } catch (...) {
    CloseQuietly(target);
    DeleteQuietly(*database, toMemory, newName);
    throw;
  }
}

}  // namespace tessel
