// tessel rename, empty and drop: whole-table operations on a table of a
// database directory, through a cursor as every program does them.
#include <ostream>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/maintenance/table_copy.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {

// Returns the name unchanged, so a caller can check and use an operand in one expression. The
// directory serves only to fill in the error raised for a name that is not plain.
std::string TableOperand(const std::string& name, const std::string& directory) {
  if (!IsPlainTableName(name)) RaiseError(TESSEL_OSEACCES, {}, {}, directory, name);
  return name;
}

namespace {

// Runs `work` on a closed cursor of TABLE in DIR (operands 0 and 1).
template <typename TWork>
void WithCursor(const TCommandLine& line, bool exclusive, TWork work) {
  const std::string& directory = line.Operands()[0];
  RequireDatabaseDirectory(directory);
  // Both operands are checked before the database is opened, so a bad name raises its error
  // without a session having been started.
  const std::string table = TableOperand(line.Operands()[1], directory);
  const TOpenDatabase database(directory);
  // Declared after the database object and so destroyed before it, also when `work` throws; the
  // cursor never outlives the database it refers to.
  TDataCursor cursor(database.Database());
  cursor.SetTableName(table);
  // Set while the cursor is still closed, so that it is in place when `work` opens it, as RunEmpty
  // does.
  cursor.SetExclusive(exclusive);
  work(cursor, table);
}

int RunRename(const TCommandLine& line, const TToolStreams& streams) {
  // The new name is checked before WithCursor looks at the directory or TABLE, so with several bad
  // operands this error comes first.
  const std::string target = TableOperand(line.Operands()[2], line.Operands()[0]);
  WithCursor(line, false, [&](TDataCursor& cursor, const std::string& table) {
    // Renaming an existing table to its own name also ends here, because the target is then found.
    if (cursor.Database().DataTableExists(target, false)) {
      RaiseError(TESSEL_TABLEEXISTS, {}, {}, line.Operands()[0], target);
    }
    cursor.RenameTable(target);
    streams.out << "renamed " << table << " to " << target << "\n";
  });
  return 0;
}

int RunEmpty(const TCommandLine& line, const TToolStreams& streams) {
  WithCursor(line, true, [&](TDataCursor& cursor, const std::string& table) {
    // The count has to be read between opening and emptying; after EmptyTable the removed records
    // could no longer be counted.
    cursor.OpenCursor();
    // A fresh cursor has no filter or range: a remote one's record count is
    // the table's.
    const int32_t records =
        cursor.GetIsRemote() ? cursor.GetRecordCount() : cursor.GetActualRecordCount();
    cursor.EmptyTable();
    cursor.CloseCursor(false);
    // Reached only when emptying and closing raised no error, so the line never reports a removal
    // that failed.
    streams.out << "emptied " << table << ": " << records << " records removed\n";
  });
  return 0;
}

int RunDrop(const TCommandLine& line, const TToolStreams& streams) {
  // Unlike RunEmpty, this leaves the cursor closed and asks for no exclusive mode; DeleteTable
  // works from the table name alone.
  WithCursor(line, false, [&](TDataCursor& cursor, const std::string& table) {
    cursor.DeleteTable();
    streams.out << "dropped " << table << "\n";
  });
  return 0;
}

}  // namespace

const TToolCommand& RenameCommand() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const TToolCommand command{
      {"rename",
       "DIR TABLE NEWNAME",
       "rename TABLE of the database directory DIR to NEWNAME",
       "Moves the table's data, index and blob files to the new name in the same\n"
       "directory. Fails when a table NEWNAME exists or another program uses TABLE;\n"
       "names are table names, not paths.\n",
       {},
       3,
       3},
      RunRename};
  return command;
}

const TToolCommand& EmptyCommand() {
  static const TToolCommand command{
      {"empty",
       "DIR TABLE",
       "remove every record of TABLE, keeping its fields, indexes and full-text settings",
       "Takes the table exclusively.\n",
       {},
       2,
       2},
      RunEmpty};
  return command;
}

const TToolCommand& DropCommand() {
  static const TToolCommand command{
      {"drop",
       "DIR TABLE",
       "delete TABLE with its data, index and blob files",
       "Fails when another program uses the table; an encrypted table needs its\n"
       "password.\n",
       {},
       2,
       2},
      RunDrop};
  return command;
}

}  // namespace tessel::tool
