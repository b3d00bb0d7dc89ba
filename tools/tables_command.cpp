/*
 * Prints the names of the tables in one database directory, sorted. RunTables lets the engine fill
 * a string list, closes the directory, and then sorts and prints from the list alone.
 */
#include <ostream>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// tessel tables DIR: the table names of a database directory, one a line,
// sorted ignoring case.
int RunTables(const TCommandLine& line, const TToolStreams& streams) {
  const std::string& directory = line.Operands()[0];
  RequireDatabaseDirectory(directory);

  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory(directory, directory);
  TStringList names;
  // Set before the list is filled, so that it governs the names as they are added.
  names.SetDuplicates(dupAccept);
  database->ListTableNames(names);
  session.CloseDataDirectory(database);
  // Sorting is switched on only once all names are in, and before the loop reads them.
  names.SetSorted(true);
  for (const std::string& name : names.Items()) streams.out << name << "\n";
  return 0;
}

}  // namespace

const TToolCommand& TablesCommand() {
  static const TToolCommand command{
      {"tables", "DIR", "list the tables of the database directory DIR, one a line",
       "The names are sorted ignoring case.\n", {}, 1, 1},
      RunTables};
  return command;
}

}  // namespace tessel::tool
