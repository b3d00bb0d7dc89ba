// The table-level operations of a database: opening, closing, creating,
// renaming and deleting the shared open-table objects of its list.

#include <algorithm>
#include <memory>

#include "engine/common/error_codes.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

namespace {

// Client use counts follow opens and closes unless exactly one of the two
// flags is set.
bool CountsClient(bool resultSet, bool sourceTable) { return resultSet == sourceTable; }

}  // namespace

// A table opened while the database has a transaction in progress joins
// it at once; when it cannot, it is closed again and the error passes on.
void TDataDirectory::JoinTransaction(TDataTable& table) {
  // Outside a transaction the newly opened table needs nothing more.
  if (!transactionInProgress_) return;
  try {
    table.StartTransaction();
  } catch (...) {
    try {
      table.CloseTable(true);
    } catch (...) {
      // The start's own error is the one to report.
    }
    // Once the inner handler has ended, this rethrows the exception from StartTransaction, even
    // when CloseTable threw one of its own.
    throw;
  }
}

namespace {

// A table with use count 0 can still belong to a running transaction, so the count alone does not
// tell whether its object may be reused or dropped.
bool InUseOrInTransaction(const TDataTable& table) {
  return table.UseCount() > 0 || table.GetTransactionInProgress();
}

}  // namespace

// The match needs both the trimmed name, ignoring case, and the same storage kind, so an in-memory
// "Orders" and a disk "orders" are two separate entries. The list keeps ownership of the returned
// object.
TDataTable* TDataDirectory::FindDataTable(const std::string& name, bool inMemory) const {
  const std::string wanted = TrimBlanks(name);
  for (const auto& table : tables_) {
    if (table->InMemory() == inMemory && SameNameIgnoringCase(TrimBlanks(table->Name()), wanted)) {
      return table.get();
    }
  }
  return nullptr;
}

int32_t TDataDirectory::OpenDataTable(const std::string& name, TDataTable*& table, bool /*first*/,
                                      bool exclusive, bool overrideExclusive, bool inMemory,
                                      bool temporary, bool resultSet, bool sourceTable,
                                      bool readOnly) {
  // Cleared first, so the caller holds null after a refusal or an exception.
  table = nullptr;
  TDataTable* found = FindDataTable(name, inMemory);
  if (found != nullptr && InUseOrInTransaction(*found)) {
    const bool inUse = found->UseCount() > 0;
    // A conflict exists when either side wants exclusive use, but only against a table that is
    // really open. With use count 0 and a transaction holding the object, the middle test is false
    // and the open goes ahead.
    if ((found->Exclusive() || exclusive) && (inUse || !found->GetTransactionInProgress()) &&
        !overrideExclusive) {
      return -TESSEL_OSEACCES;
    }
    found->OpenTable();
  } else if (found != nullptr) {
    // An idle object takes on the new opener's flags before it opens, whereas the shared branch
    // above keeps the flags already in force.
    found->SetExclusive(exclusive);
    found->SetInMemory(inMemory);
    found->SetIsTemporary(temporary);
    found->SetOpenWithoutCreating(readOnly);
    found->OpenTable();
    JoinTransaction(*found);
  } else {
    auto created = std::make_unique<TDataTable>(*this);
    created->SetName(name);
    created->SetExclusive(exclusive);
    created->SetInMemory(inMemory);
    created->SetIsTemporary(temporary);
    created->SetOpenWithoutCreating(readOnly);
    created->OpenTable();
    JoinTransaction(*created);
    // The raw pointer is taken before the move, which leaves created empty. The list gains the
    // table only after the open and the join have succeeded, so an exception from either frees the
    // new object and leaves the list as it was.
    found = created.get();
    tables_.push_back(std::move(created));
  }
  if (CountsClient(resultSet, sourceTable)) found->IncClientUseCount();
  table = found;
  return 0;
}

// The sourceTable and resultSet flags should be those given at the open, since they decide whether
// the client count moves. Once the last use ends outside a transaction, the table object is
// destroyed and the caller's pointer is no longer valid.
int32_t TDataDirectory::CloseDataTable(TDataTable* table, bool force, bool sourceTable,
                                       bool resultSet) {
  const auto it = std::find_if(tables_.begin(), tables_.end(),
                               [table](const auto& t) { return t.get() == table; });
  if (it == tables_.end()) return -TESSEL_OSENOENT;
  // Runs after a successful close and after a failed one. An object nobody needs is erased, and
  // its client count goes with it; otherwise only the client count is lowered.
  auto settle = [&] {
    if (!InUseOrInTransaction(*table)) {
      tables_.erase(std::find_if(tables_.begin(), tables_.end(),
                                 [table](const auto& t) { return t.get() == table; }));
    } else if (CountsClient(resultSet, sourceTable)) {
      table->DecClientUseCount();
    }
  };
  // A table kept only by its transaction has no open left to close, so just the bookkeeping runs.
  if (table->UseCount() > 0) {
    try {
      table->CloseTable(force);
    } catch (...) {
      settle();
      throw;
    }
  }
  settle();
  return 0;
}

int32_t TDataDirectory::CreateDataTable(const std::string& name, bool inMemory, bool temporary,
                                        const TTableDefinition& definition, TDataTable*& table) {
  table = nullptr;
  // A remote database has no table objects here: its tables are created by
  // the server (TDataCursor::CreateTable sends the request).
  if (remote_) [[unlikely]] return -TESSEL_REMOTEINVREQUEST;
  TDataTable* found = FindDataTable(name, inMemory);
  if (found != nullptr && InUseOrInTransaction(*found)) return -TESSEL_OSEACCES;
  std::unique_ptr<TDataTable> created;
  TDataTable* target = found;
  if (target == nullptr) {
    created = std::make_unique<TDataTable>(*this);
    created->SetName(name);
    target = created.get();
  }
  // Creation takes the table exclusively, whether the object is new or an idle one from the list.
  target->SetExclusive(true);
  target->SetInMemory(inMemory);
  target->SetIsTemporary(temporary);
  target->CreateTable(definition);
  // Listed only after CreateTable returns, so a failed creation leaves no new entry behind.
  if (created != nullptr) tables_.push_back(std::move(created));
  table = target;
  return 0;
}

int32_t TDataDirectory::RenameDataTable(const std::string& name, bool inMemory,
                                        const std::string& newName, bool backup) {
  if (remote_) [[unlikely]] {
    // The server renames its files; backups of a remote table are its own.
    if (backup || inMemory) return -TESSEL_REMOTEINVREQUEST;
    TRemoteCursor cursor(*remote_);
    TRemoteTableOperations::RenameTable(cursor, TTableTarget{0, name, false, false}, newName);
    return 0;
  }
  TDataTable* found = FindDataTable(name, inMemory);
  if (found != nullptr) {
    if (found->UseCount() > 0) return -TESSEL_OSEACCES;
    found->RenameTable(newName, backup);
    return 0;
  }
  // With no object in the list, a temporary one does the work. It never enters tables_ and is
  // destroyed on return.
  TDataTable once(*this);
  once.SetName(name);
  once.SetInMemory(inMemory);
  once.RenameTable(newName, backup);
  return 0;
}

int32_t TDataDirectory::DeleteDataTable(const std::string& name, bool inMemory) {
  if (remote_) [[unlikely]] {
    if (inMemory) return -TESSEL_REMOTEINVREQUEST;
    TRemoteCursor cursor(*remote_);
    TRemoteTableOperations::DeleteTable(cursor, TTableTarget{0, name, false, false});
    return 0;
  }
  TDataTable* found = FindDataTable(name, inMemory);
  if (found != nullptr) {
    if (found->UseCount() > 0) return -TESSEL_OSEACCES;
    found->DeleteTable();
    // The entry goes only after DeleteTable has succeeded; if that throws, the object stays in the
    // list.
    tables_.erase(std::find_if(tables_.begin(), tables_.end(),
                               [found](const auto& t) { return t.get() == found; }));
    return 0;
  }
  TDataTable once(*this);
  once.SetName(name);
  once.SetInMemory(inMemory);
  once.DeleteTable();
  return 0;
}

}  // namespace tessel
