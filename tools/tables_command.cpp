#include <ostream>

#include "engine/common/engine_error.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "platform/os/os.h"
#include "tools/tool.h"

namespace tessel::tool {

// tessel tables DIR: the table names of a database directory, one a line,
// sorted ignoring case.
int CommandTables(const TArguments& arguments, std::ostream& out) {
  if (arguments.size() != 1) throw TUsageError{"expects one database directory"};
  const std::string& directory = arguments[0];
  if (!os::OSDirectoryExists(directory)) RaiseError(TESSEL_REMOTEINVDB, {}, {}, directory);

  TDataSession& session = GetCurrentDataSession();
  TDataDirectory* database = session.OpenDataDirectory(directory, directory);
  TStringList names;
  names.SetDuplicates(dupAccept);
  database->ListTableNames(names);
  session.CloseDataDirectory(database);
  names.SetSorted(true);
  for (const std::string& name : names.Items()) out << name << "\n";
  return 0;
}

}  // namespace tessel::tool
