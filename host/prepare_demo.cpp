// tessel-host-demo: prepares the host's demo directory (the one D:\Temp
// stands for): the table "Test" with varied rows of every data type, memos
// and binary data included, and the report project "Test.lmo" holding a new
// project. Rows go in through the table component like any program's.
//
//   tessel-host-demo DIR [ROWS]     (ROWS defaults to 300)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "components/tessel_database.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "platform/framework/date_time.h"
#include "reportlink/lumo_project_manager.h"

namespace tessel {
namespace {

// CreateTestTable picks from the names with i % 12 and from the cities with % 10, so a change in
// either array's length needs the same change in those divisors.
constexpr const char* kNames[] = {"Ada",   "Grace", "Alan",  "Edsger", "Barbara", "Donald",
                                  "Frances", "Niklaus", "Margaret", "Ken", "Dennis", "Radia"};
constexpr const char* kCities[] = {"Lisbon", "Oslo", "Quito", "Nairobi", "Kyoto",
                                   "Perth",  "Lima", "Tartu", "Accra",   "Dublin"};

// Builds the table from its field and index definitions, then appends the rows through one open
// table. Every value is computed from the row number alone, with no random source, so the same row
// count gives the same contents on each run.
void CreateTestTable(TTesselDatabase& database, int rows) {
  TTesselTable table(database.Owner());
  table.SetDatabaseName(database.DatabaseName());
  table.SetTableName("Test");
  TFieldDefs& defs = table.FieldDefs();
  defs.Add("ID", ftAutoInc);
  defs.Add("Name", ftString, 30);
  defs.Add("City", ftString, 20);
  defs.Add("Rank", ftSmallint);
  defs.Add("Quantity", ftInteger);
  defs.Add("Stock", ftWord);
  defs.Add("Active", ftBoolean);
  defs.Add("Weight", ftFloat);
  defs.Add("Price", ftCurrency);
  defs.Add("Rate", ftBCD, 4);
  defs.Add("Joined", ftDate);
  defs.Add("Starts", ftTime);
  defs.Add("Updated", ftDateTime);
  defs.Add("Code", ftBytes, 4);
  defs.Add("Tag", ftVarBytes, 8);
  defs.Add("Serial", ftLargeint);
  defs.Add("Notes", ftMemo);
  defs.Add("Data", ftBlob);
  // The definitions must be complete before CreateTable, which makes the table from them, and the
  // table must exist before Open.
  table.IndexDefs().Add("", "ID", ixPrimary);
  table.IndexDefs().Add("ByName", "Name", ixCaseInsensitive);
  table.CreateTable();
  table.Open();
  // Rows count from 1. ID is not set in the loop, since it is an autoincrement field that the
  // table fills itself.
  for (int i = 1; i <= rows; ++i) {
    const std::string name = kNames[i % 12];
    table.Append();
    table.FieldByName("Name").SetAsString(name + " " + std::to_string(i));
    // 7 and 10 share no factor, so ten successive rows visit all ten cities in a scattered order:
    // row 1 takes index 7 (Tartu), row 2 index 4 (Kyoto).
    table.FieldByName("City").SetAsString(kCities[(i * 7) % 10]);
    // Runs from -10 to 10, so negative numbers and zero occur too: row 1 gives -9, row 10 gives 0.
    table.FieldByName("Rank").SetAsInteger((i % 21) - 10);
    table.FieldByName("Quantity").SetAsInteger(i * 37 % 1000);
    table.FieldByName("Stock").SetAsInteger(i * 11 % 65536);
    table.FieldByName("Active").SetAsBoolean(i % 3 != 0);
    // Every fifth row gets no weight, which leaves rows with an unset field among the data.
    if (i % 5 != 0) table.FieldByName("Weight").SetAsFloat(i * 0.75 + 0.125);
    table.FieldByName("Price").SetAsFloat(i * 1.25);
    table.FieldByName("Rate").SetAsString(std::to_string(i % 100) + ".0625");
    // Adding to a TDateTime adds days, so row 1 joins on 2015-01-04.
    table.FieldByName("Joined").SetAsDateTime(EncodeDate(2015, 1, 1) + i * 3);
    // The remainders keep each part in its valid range; row 61 starts at 13:13:01.
    table.FieldByName("Starts").SetAsDateTime(EncodeTime(i % 24, (i * 13) % 60, i % 60, 0));
    // The fraction of a day becomes the time: row 1 is 2026-01-01 08:52:48.
    table.FieldByName("Updated").SetAsDateTime(EncodeDate(2026, 1, 1) + i * 0.37);
    // Always four characters, the full size of the Code field: row 1 gives "CB1z".
    table.FieldByName("Code").SetAsString(std::string("C") + static_cast<char>('A' + i % 26) +
                                          std::to_string(i % 10) + "z");
    table.FieldByName("Tag").SetAsString("t" + std::to_string(i % 1000));
    // Starts at 2 to the power 36, so no serial fits in 32 bits.
    table.FieldByName("Serial").SetAsLargeInt((int64_t{1} << 36) + i * 1001);
    // Every fourth row has no memo; the others have one sentence and up to five note lines.
    if (i % 4 != 0) {
      std::string notes = name + " lives in " + kCities[(i * 7) % 10] + ".";
      for (int line = 0; line < i % 6; ++line) notes += "\nNote line " + std::to_string(line + 1);
      table.FieldByName("Notes").SetAsString(notes);
    }
    // Between 16 and 63 bytes. The string carries its own length, so zero bytes inside it count as
    // data: in row 8, byte 8 is 8 + 248 = 256, masked to 0.
    std::string data(16 + i % 48, '\0');
    for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>((i + b * 31) & 0xff);
    table.FieldByName("Data").SetAsString(data);
    table.Post();
  }
  table.Close();
}

// Creates the directory with any missing parents, writes the table, then saves a new project
// beside it. A failure leaves by exception, which main turns into exit code 1.
int Run(const std::string& directory, int rows) {
  std::filesystem::create_directories(directory);
  InitializeTesselComponents();
  {
    // The inner block ends the owner's life, and with it the database it owns, before
    // FinalizeTesselComponents runs.
    TComponent owner(nullptr);
    auto* database = new TTesselDatabase(&owner);
    database->SetDatabaseName("DemoDatabase");
    database->SetDirectory(directory);
    CreateTestTable(*database, rows);
  }
  FinalizeTesselComponents();
  TLumoProjectManager project;
  project.New();
  project.SaveToFile((std::filesystem::path(directory) / "Test.lmo").string());
  std::printf("%s: table Test with %d rows, project Test.lmo\n", directory.c_str(), rows);
  return 0;
}

}  // namespace
}  // namespace tessel

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists.
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help") {
    std::fprintf(argc >= 2 ? stdout : stderr,
                 "Usage: tessel-host-demo DIR [ROWS]\n"
                 "Writes the table Test (ROWS rows, 300 by default) and the project Test.lmo\n"
                 "into DIR, the directory the host reaches as D:\\Temp.\n");
    return argc >= 2 ? 0 : 2;
  }
  const int rows = argc == 3 ? std::atoi(argv[2]) : 300;
  // Zero passes and gives an empty table. argv[2] exists here, because the default of 300 is never
  // negative.
  if (rows < 0) {
    std::fprintf(stderr, "tessel-host-demo: bad row count %s\n", argv[2]);
    return 2;
  }
  try {
    return tessel::Run(argv[1], rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
