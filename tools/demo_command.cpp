/*
 * Builds a small database of two linked tables, writing records and index keys directly through
 * the table layer rather than through a cursor. The command makes sure the directory exists, opens
 * it in the current session and, unless forced, refuses one that holds tables. Each table is then
 * defined, created, filled and closed before the next one starts. Rows are plain literals that are
 * converted to the engine's field bytes by data type, and each record's keys are entered while the
 * record is still held.
 */
#include <array>
#include <cstring>
#include <ostream>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "platform/framework/date_time.h"
#include "platform/os/os.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// Only the string fields below pass a size; the other types leave it 0.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = stNone) {
  return MakeFieldDefinition(number, name, type, size, subType);
}

// A non-unique secondary index over one field.
TIndexDescription Index(const char* name, uint16_t field, bool caseInsensitive) {
  TIndexDescription index;
  index.Name = name;
  index.Fields = {field};
  index.CaseInsensitive = caseInsensitive;
  return index;
}

// One value of a demo row: text for strings, a number for everything else.
struct TDemoValue {
  // A row literal fills these in order: {"London"} is text, {nullptr, 42} a number, {nullptr, 0,
  // true} a null, and {} a placeholder for the auto-increment field.
  const char* text = nullptr;
  double number = 0;
  bool isNull = false;
};

// Adds the keys of a new record to every index of the table: the primary
// index, the secondary indexes and "Sys Deleted" (which holds every
// physical record), and counts it as active. Every unique index is checked
// before any key goes in, so a duplicate leaves the indexes as they were.
// REQUIRES: the table open exclusively (or its write lock held).
void AddRecordKeys(TDataTable& table, const TRecord& record) {
  TIndexFile& index = table.IndexFile();
  std::vector<int> slots;
  if (index.HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_SLOT);
  // Secondary indexes are numbered from 1, so the last slot equals the count.
  for (int slot = 1; slot <= index.GetIndexCount(); ++slot) slots.push_back(slot);
  slots.push_back(SYS_DELETED_INDEX_SLOT);
  // keys[i] belongs to slots[i], and the insert loop relies on that pairing. A table with a
  // primary index and one secondary index gets three keys: primary, slot 1 and "Sys Deleted".
  std::vector<std::vector<uint8_t>> keys;
  for (const int slot : slots) {
    keys.emplace_back(MAX_KEY_SIZE, 0);
    index.GetKeyValues(slot, record.GetRecordBufferPtr(), keys.back().data());
    index.CheckForKeyViolation(slot, keys.back().data());
  }
  // A separate second pass, because a violation found in a later slot must not leave keys already
  // inserted in earlier ones.
  for (size_t i = 0; i < slots.size(); ++i) {
    index.InsertKey(slots[i], keys[i].data(), record.RecordNumber());
  }
  index.IncActualRecordCount();
}

// Appends rows to a table opened for creation, straight into its record
// cache, adds their keys to its indexes, then writes everything out.
void AppendRows(TDataTable& table, const std::vector<std::vector<TDemoValue>>& rows) {
  const uint16_t fieldCount = table.GetFieldCount();
  for (const auto& row : rows) {
    TRecord* record = nullptr;
    if (!table.GetNextFreeRecord(nullptr, record)) RaiseError(TESSEL_FILECORRUPT);
    record->Initialize(true);
    // Field positions count from 1 and row values from 0. A row shorter than the field list leaves
    // the remaining fields as Initialize set them.
    for (uint16_t position = 1; position <= fieldCount && position <= row.size(); ++position) {
      TFieldDefinition field{};
      table.GetFieldDefinitionByPos(position, field);
      // An auto-increment field is the record identifier Initialize gave.
      if (IsAutoIncField(field)) continue;
      const TDemoValue& value = row[position - 1];
      // Zeroed scratch space for one value, written below in the width of the field's type.
      std::array<uint8_t, 256> bytes{};
      switch (field.DataType) {
        // The text is stored straight from the literal, so this continue moves on to the next
        // field and skips the shared store after the switch.
        case dtString:
          PutFieldValue(record->GetRecordBufferPtr(), field, value.text, value.isNull,
                        table.GetLanguageID(), table.GetSortID());
          continue;
        case dtInteger: {
          // Numbers travel as double in the row but must be stored as four bytes: 2.0 becomes the
          // int32 value 2.
          const auto v = static_cast<int32_t>(value.number);
          std::memcpy(bytes.data(), &v, sizeof v);
          break;
        }
        case dtFloat:
          std::memcpy(bytes.data(), &value.number, sizeof value.number);
          break;
        case dtDate: {
          // Holds the day number from Day(), which a double carries exactly, so the cast back
          // loses nothing.
          const auto v = static_cast<int32_t>(value.number);
          std::memcpy(bytes.data(), &v, sizeof v);
          break;
        }
        case dtBoolean: {
          // A boolean takes two bytes, 1 for a number other than zero and 0 for zero.
          const auto v = static_cast<uint16_t>(value.number != 0);
          std::memcpy(bytes.data(), &v, sizeof v);
          break;
        }
        default:
          break;
      }
      PutFieldValue(record->GetRecordBufferPtr(), field, bytes.data(), value.isNull,
                    table.GetLanguageID(), table.GetSortID());
    }
    record->SetChanged(true);
    try {
      AddRecordKeys(table, *record);
    } catch (...) {
      // A failed key check must still hand the record back to the table before the error travels
      // on.
      table.PutRecord(record);
      throw;
    }
    table.PutRecord(record);
  }
  // Runs once after the last row; a failure in a row skips it and leaves the closing to
  // CreateDemoTable.
  table.FlushBuffers(true, true, true, true, false);
}

// Turns a calendar date into the engine's day number, the form in which date fields are stored.
int32_t Day(int year, int month, int day) {
  return DateTimeToDayNumber(EncodeDate(year, month, day));
}

void CreateDemoTable(TDataDirectory& database, const std::string& name,
                     TTableDefinition definition,
                     const std::vector<std::vector<TDemoValue>>& rows) {
  // Without --force the caller has already refused a directory with tables, so this matters when
  // the demo is created again over an old one. Tables with other names are left alone.
  if (database.DataTableExists(name, false)) (void)database.DeleteDataTable(name, false);
  TDataTable* table = nullptr;
  // A negative result is an engine error code with its sign turned, so it is negated again before
  // raising.
  const int32_t created = database.CreateDataTable(name, false, false, definition, table);
  if (created < 0) {
    RaiseTableError(static_cast<uint16_t>(-created), database.GetProperDataDirectoryName(), name);
  }
  try {
    AppendRows(*table, rows);
  } catch (...) {
    (void)database.CloseDataTable(table, true, false, false);
    throw;
  }
  (void)database.CloseDataTable(table, false, false, false);
}

// Refuses a directory that already holds tables, so that a mistyped path
// never replaces somebody's data: the engine's "already exists" error for
// the first of them, with a hint that names them all.
void RefuseTables(TDataDirectory& database, const std::string& directory) {
  TStringList names;
  names.SetDuplicates(dupAccept);
  database.ListTableNames(names);
  if (names.Count() == 0) return;
  // Sorted before use, so the table named in the error is also the first in the hint's list, for
  // example "Customers, Orders".
  names.SetSorted(true);
  std::string list;
  for (const std::string& name : names.Items()) list += (list.empty() ? "" : ", ") + name;
  // As in RequireDatabaseDirectory, the error is raised to obtain its message and leaves as a
  // hinted failure.
  try {
    RaiseTableError(TESSEL_TABLEEXISTS, database.GetProperDataDirectoryName(), names.Items()[0]);
  } catch (const ETesselEngineError& e) {
    throw THintedFailure{e.Message(), "The directory '" + directory + "' already holds tables (" +
                                          list + "); give --force to create the demo tables " +
                                          "there anyway (replacing Customers and Orders)."};
  }
}

// tessel demo [--force] DIR: a small database of customers and orders in DIR.
int RunDemo(const TCommandLine& line, const TToolStreams& streams) {
  // The command's description demands exactly one operand, so index 0 exists here.
  const std::string& directory = line.Operands()[0];
  // The result is ignored because the check on the next line reports a directory that could not be
  // created.
  if (!os::OSDirectoryExists(directory)) (void)os::OSCreateDirectory(directory);
  RequireDatabaseDirectory(directory);
  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory(directory, directory);
  try {
    if (!line.Has("--force")) RefuseTables(*database, directory);
    TTableDefinition customers;
    customers.Description = "Customers of the demo";
    customers.Fields = {Field(1, "ID", dtInteger, 0, stAutoInc), Field(2, "Name", dtString, 30),
                        Field(3, "City", dtString, 20), Field(4, "Balance", dtFloat, 0, stMoney),
                        Field(5, "Since", dtDate), Field(6, "Active", dtBoolean)};
    // Fields is indexed from 0, so this is Name, whereas the index definitions below use field
    // numbers from 1: 1 is ID and 2 is Name.
    customers.Fields[1].Required = 1;
    customers.PrimaryIndex.Fields = {1};
    customers.SecondaryIndexes.push_back(Index("ByName", 2, true));
    CreateDemoTable(*database, "Customers", customers,
                    {{{}, {"Ada Lovelace"}, {"London"}, {nullptr, 1250.5}, {nullptr, double(Day(2019, 3, 7))}, {nullptr, 1}},
                     {{}, {"Blaise Pascal"}, {"Clermont"}, {nullptr, -20}, {nullptr, double(Day(2020, 6, 19))}, {nullptr, 1}},
                     {{}, {"Carl Gauss"}, {"Brunswick"}, {nullptr, 0}, {nullptr, double(Day(2021, 4, 30))}, {nullptr, 0}},
                     {{}, {"Emmy Noether"}, {"Erlangen"}, {nullptr, 310.75}, {nullptr, double(Day(2022, 3, 23))}, {nullptr, 1}},
                     {{}, {"Alan Turing"}, {nullptr, 0, true}, {nullptr, 42}, {nullptr, double(Day(2023, 6, 23))}, {nullptr, 1}}});

    TTableDefinition orders;
    orders.Description = "Orders of the demo customers";
    orders.Fields = {Field(1, "OrderNo", dtInteger, 0, stAutoInc), Field(2, "Customer", dtInteger),
                     Field(3, "Item", dtString, 40), Field(4, "Amount", dtFloat),
                     Field(5, "Ordered", dtDate)};
    orders.PrimaryIndex.Fields = {1};
    orders.SecondaryIndexes.push_back(Index("ByCustomer", 2, false));
    // The Customer values 1, 2 and 4 refer to the first, second and fourth rows above. They count
    // on identifiers being given in row order from 1, so reordering the customers changes who
    // placed which order.
    CreateDemoTable(*database, "Orders", orders,
                    {{{}, {nullptr, 1}, {"Analytical engine notes"}, {nullptr, 99.5}, {nullptr, double(Day(2024, 1, 15))}},
                     {{}, {nullptr, 2}, {"Calculating machine"}, {nullptr, 450}, {nullptr, double(Day(2024, 2, 2))}},
                     {{}, {nullptr, 4}, {"Ring theory primer"}, {nullptr, 35.25}, {nullptr, double(Day(2024, 2, 29))}},
                     {{}, {nullptr, 1}, {"Punched cards"}, {nullptr, 12}, {nullptr, double(Day(2024, 3, 1))}}});
  } catch (...) {
    // The directory is closed on failure as well as on success. Nothing here removes a Customers
    // table that was finished before Orders failed.
    session.CloseDataDirectory(database);
    throw;
  }
  session.CloseDataDirectory(database);
  streams.out << "Created the demo database in " << directory << "\n";
  return 0;
}

}  // namespace

const TToolCommand& DemoCommand() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const TToolCommand command{
      {"demo", "DIR", "create a small demo database (tables Customers and Orders) in DIR",
       "DIR is created when it does not exist. A directory that already holds tables\n"
       "is refused unless --force is given.\n",
       {{"--force", "", "create the demo tables even where tables exist (replacing "
                        "Customers and Orders)"}},
       1, 1},
      RunDemo};
  return command;
}

}  // namespace tessel::tool
