// Databases: open directories of table files.
//
// A `TDataDirectory` belongs to one session and owns the shared open-table
// objects (`TDataTable`, one per table name and in-memory flag) of the
// cursors that opened tables in it. The database named "Memory" with an
// empty directory holds in-memory tables only.
//
// Invariants: two open databases of one session never share a path (local)
// or a name (remote); the table list holds each table name at most once per
// in-memory flag.
//
// Threads: used by one thread at a time, like its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/string_list.h"

namespace tessel {

class TDataSession;
class TDataTable;
class TRemoteDatabase;
struct TTableDefinition;

inline constexpr const char* MEMORY_DATABASE_NAME = "Memory";
inline constexpr const char* DATA_FILE_EXTENSION = ".DAT";

class TDataDirectory {
 public:
  explicit TDataDirectory(TDataSession& session);
  // Rolls back a transaction still in progress and frees every table.
  virtual ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  const std::string& Name() const { return name_; }
  // The resolved directory with a trailing "/", empty for the in-memory
  // database.
  const std::string& Path() const { return path_; }
  void SetNameAndPath(const std::string& name, const std::string& path);
  // Whether this is the in-memory database ("Memory" with an empty path).
  bool IsMemoryDatabase() const;

  uint16_t UseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  bool GetHasOpenTables() const { return !tables_.empty(); }
  bool GetIsRemote() const;
  bool GetIsLAN() const;
  bool GetConnected() const;
  bool TransactionInProgress() const { return transactionInProgress_; }

  // --- Transactions (table/transactions.cpp) ------------------------------------
  //
  // A transaction groups the changes made through this database: every
  // table in the list, and every table opened while it runs, keeps its
  // changes in memory and holds its data file's write byte until the end
  // (TDataTable's transaction operations). Other processes keep reading the
  // state before the transaction and cannot write these tables meanwhile.
  // The `noRequest` flags are for remote databases and unused here.

  // Nothing while a transaction is in progress. Starts the transaction on
  // every table in list order; when one fails, every table is rolled back
  // and the error passes on (the database stays out of transaction).
  void StartTransaction(bool noRequest = false);
  // Takes the full write lock of every table (last to first), then writes
  // every table (last to first), then always releases the locks of every
  // table (EndCommitTransaction); tables nobody uses any more are freed.
  // With `endTransaction` the database leaves the transaction; without,
  // everything is written and the transaction goes on. What was written
  // before a failure stays written; the first failure passes on after
  // every lock is released.
  void CommitTransaction(bool endTransaction = true, bool forceFlush = false,
                         bool noRequest = false);
  // Rolls every table back (last to first), freeing those nobody uses any
  // more, and leaves the transaction. The first failure passes on after
  // every table was rolled back.
  void RollbackTransaction(bool noRequest = false);
  uint8_t Rights() const { return rights_; }
  void SetRights(uint8_t rights) { rights_ = rights; }
  int32_t RemoteHandle() const { return remoteHandle_; }
  // The database on the server of a database of a remote session (null for
  // a local one). Table names, table existence and transactions of such a
  // database are requests to the server, and its cursors forward there.
  TRemoteDatabase* RemoteDatabase() const { return remote_.get(); }
  // Opens the served database of this name through the session's
  // connection, which is logged in.
  void OpenRemote();
  void* CallbackUserData() const { return callbackUserData_; }
  void SetCallbackUserData(void* userData) { callbackUserData_ = userData; }

  // The database's name for remote sessions and server mode, else its path.
  // This is the database context of every error raised for its tables.
  std::string GetProperDataDirectoryName() const;

  // Clears `names` and fills it with the table names of the database: the
  // files matching "*.DAT" in the directory, or the in-memory files of that
  // pattern for the database named "Memory", without path or extension.
  void ListTableNames(TStringList& names) const;
  // Whether the table exists: open in this database with the same in-memory
  // flag, or its ".DAT" file exists (on disk, or among the memory files).
  bool DataTableExists(const std::string& name, bool inMemory) const;
  // A table name not yet used: the first five digits of the calling thread's
  // id followed by a counter, with ".DAT".
  std::string GetTempDataTableName(bool inMemory) const;

  // The open tables of this database (owned). The table-level operations
  // that open, close, create, rename and delete tables work on this list
  // and return 0 or a negated engine code that the calling cursor raises.
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }

  // The open table of this database named `name` (trimmed, ignoring case)
  // with that in-memory flag, or nullptr.
  TDataTable* FindDataTable(const std::string& name, bool inMemory) const;

  // Opens table `name` for one more user and hands it out in `table`. A
  // table in use (or kept by a transaction) is shared, unless it is open
  // exclusively or exclusive use is asked while others use it (and
  // `overrideExclusive` is not set): -TESSEL_OSEACCES. An idle table takes
  // the requested exclusive, in-memory and temporary flags; a table not yet
  // open is made and added to the list only when it opens. The client use
  // count grows unless exactly one of `resultSet` and `sourceTable` is set.
  // `first` is the cursor's (false only for repair) and not used here.
  // Errors of the open pass on (the new table is freed then). With
  // `readOnly` an open of the table's files creates and changes no file (a
  // missing index file is rebuilt in memory; TDataTable::OpenTable).
  [[nodiscard]] int32_t OpenDataTable(const std::string& name, TDataTable*& table, bool first,
                                      bool exclusive, bool overrideExclusive, bool inMemory,
                                      bool temporary, bool resultSet, bool sourceTable,
                                      bool readOnly = false);
  // Closes one use of `table` (with `force`, see TDataTable::CloseTable);
  // without users and transaction it is freed and leaves the list, else its
  // client use count drops unless exactly one of the flags is set.
  // -TESSEL_OSENOENT for a table not in the list. Errors of the close pass
  // on (the table is freed all the same when nobody uses it).
  [[nodiscard]] int32_t CloseDataTable(TDataTable* table, bool force, bool sourceTable,
                                       bool resultSet);
  // Creates table `name` from `definition` (TDataTable::CreateTable) and
  // hands it out open, exclusive, with use count 1. -TESSEL_OSEACCES while
  // an open table of that name is in use or in a transaction; an idle one
  // is reused. A new table joins the list only when the creation succeeded.
  // Errors of validation and creation pass on.
  [[nodiscard]] int32_t CreateDataTable(const std::string& name, bool inMemory, bool temporary,
                                        const TTableDefinition& definition, TDataTable*& table);
  // Renames (TDataTable::RenameTable) or deletes (TDataTable::DeleteTable)
  // the files of table `name`: -TESSEL_OSEACCES while the table is open
  // with users; an idle open table does the work itself (a deleted one
  // leaves the list), otherwise a temporary table object does. File errors
  // pass on. For a remote database the server renames or deletes (its
  // errors raised); creating, backups and in-memory tables are refused
  // (-TESSEL_REMOTEINVREQUEST).
  [[nodiscard]] int32_t RenameDataTable(const std::string& name, bool inMemory,
                                        const std::string& newName, bool backup = false);
  [[nodiscard]] int32_t DeleteDataTable(const std::string& name, bool inMemory);

 protected:
  std::vector<std::unique_ptr<TDataTable>> tables_;

 private:
  // Closes and frees `table` when nobody uses it and no transaction keeps
  // it (transactions.cpp).
  void FreeIfUnused(TDataTable* table);
  // Starts the transaction in progress on a table just opened
  // (data_directory_tables.cpp).
  void JoinTransaction(TDataTable& table);
  // The transaction requests of a remote database: start (0), commit (1),
  // commit and go on (3), roll back (2); with `noRequest` only the state
  // changes (data_directory.cpp).
  void RemoteTransaction(int step, bool noRequest);

  TDataSession& session_;
  std::unique_ptr<TRemoteDatabase> remote_;
  int32_t remoteHandle_ = 0;
  std::string name_;
  std::string path_;
  uint16_t useCount_ = 0;
  bool transactionInProgress_ = false;
  uint8_t rights_ = 0;
  void* callbackUserData_ = nullptr;
};

// The first five digits of the absolute thread id: the prefix of temporary
// table and sort-run names.
std::string TempTableNamePrefix(int32_t threadID);

}  // namespace tessel
