// Opening one table of a database directory for a tool command, and giving
// it back however the command ends.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tessel {
enum TDurability : uint8_t;
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataTable;
}  // namespace tessel

namespace tessel::tool {

// The durability level named "off", "normal" or "full"; false for any
// other name.
bool DurabilityFromName(const std::string& name, TDurability& value);

// Tells on `err` that the table's index file is missing, when it is: the
// read-only open then rebuilt the record index in memory only, and the
// table shows in physical order without the indexes the file held.
void WarnWhenIndexMissing(const TDataTable& table, std::ostream& err);

// Opens the database directory `directory` in the current session for one
// command and closes it again however the command ends. Raises 11293 (with
// a hint) for a directory that is missing. With `memory` it is the
// in-memory database instead (and `directory` is unused). In a remote
// session `directory` is the name of a database on the server.
class TOpenDatabase {
 public:
  explicit TOpenDatabase(const std::string& directory, bool memory = false);
  ~TOpenDatabase();
  TOpenDatabase(const TOpenDatabase&) = delete;
  TOpenDatabase& operator=(const TOpenDatabase&) = delete;

  TDataDirectory& Database() const { return *database_; }

 private:
  TDataSession& session_;
  TDataDirectory* database_ = nullptr;
};

// An open cursor on one table of an open database, closed however the
// command ends (a failure while closing does not hide the first error).
class TTableCursor {
 public:
  TTableCursor(TDataDirectory& database, const std::string& table, bool readOnly);
  ~TTableCursor();
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  TDataCursor& operator*() const { return *cursor_; }
  TDataCursor* operator->() const { return cursor_.get(); }

 private:
  std::unique_ptr<TDataCursor> cursor_;
};

class TOpenTable {
 public:
  // Opens `table` in the database directory `directory` of the current
  // session, shared and read-only (it creates and changes no file: a
  // missing index file is rebuilt in memory), and runs the full header
  // check. Raises the engine's error for a missing directory (11293), a
  // missing table (11010), or damaged files.
  TOpenTable(const std::string& directory, const std::string& table);
  ~TOpenTable();
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;

  TDataTable& Table() const { return *table_; }
  TDataDirectory& Database() const { return *database_; }

 private:
  void Release();

  TDataSession& session_;
  TDataDirectory* database_ = nullptr;
  TDataTable* table_ = nullptr;
};

}  // namespace tessel::tool
