// Transactions of a database and of its tables.
//
// While a table is in transaction it holds its data file's write byte, so
// no other process writes the table, and every change stays in its caches
// (FlushBuffers only moves the stamps in memory). Commit takes the full
// write lock of every table before writing any of them, writes records and
// pages before headers, and releases the locks only when all are written,
// so that another process sees either none or all of a table's changes.
// Rollback drops the caches and re-reads the headers, which are what the
// disk held when the transaction began.

#include <algorithm>
#include <exception>

#include "engine/core/data_directory.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/try_step.h"

namespace tessel {

// --- Tables -----------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (readOnly_ || transactionInProgress_ || !open_) return;
  if (exclusive_) FlushBuffers(false, false, false, false, false);
  transactionInProgress_ = true;
  headerWritten_ = false;
  try {
    locks_.TransactionWriteLockTable();
  } catch (...) {
    transactionInProgress_ = false;
    throw;
  }
}

void TDataTable::BeginCommitTransaction() {
  if (!transactionInProgress_) return;
  locks_.WriteLockTable();
}

void TDataTable::CommitTransaction(bool adjust, bool forceFlush) {
  if (!transactionInProgress_) return;
  transactionInProgress_ = false;
  try {
    FlushBuffers(adjust, false, false, false, forceFlush);
  } catch (...) {
    transactionInProgress_ = true;
    throw;
  }
  transactionInProgress_ = true;
}

void TDataTable::EndCommitTransaction(bool endTransaction) {
  if (!transactionInProgress_) return;
  std::exception_ptr first;
  TryStep(first, [&] { locks_.WriteUnlockTable(); });
  if (endTransaction) {
    TryStep(first, [&] { locks_.TransactionWriteUnlockTable(); });
    transactionInProgress_ = false;
  } else if (!exclusive_) {
    if (!locks_.TableIsLocked()) {
      TryStep(first, [&] { locks_.WriteUnlockAllRecords(true); });
    } else if (!locks_.TableLockedAtTransactionStart()) {
      TryStep(first, [&] { locks_.UserWriteUnlockTable(); });
    }
  }
  if (first) std::rethrow_exception(first);
}

void TDataTable::RollbackTransaction() {
  if (!transactionInProgress_) return;
  transactionInProgress_ = false;
  std::exception_ptr first;
  if (open_) TryStep(first, [&] { FreeBuffers(true, true); });
  TryStep(first, [&] { locks_.WriteUnlockTable(); });
  TryStep(first, [&] { locks_.TransactionWriteUnlockTable(); });
  if (first) std::rethrow_exception(first);
}

// --- Databases ----------------------------------------------------------------------

void TDataDirectory::FreeIfUnused(TDataTable* table) {
  if (table->UseCount() > 0 || table->GetTransactionInProgress()) return;
  const auto it = std::find_if(tables_.begin(), tables_.end(),
                               [table](const auto& t) { return t.get() == table; });
  if (it == tables_.end()) return;
  std::unique_ptr<TDataTable> owned = std::move(*it);
  tables_.erase(it);
  if (owned->IsOpen()) owned->CloseTable(true);
}

void TDataDirectory::StartTransaction(bool noRequest) {
  if (transactionInProgress_) return;
  if (remote_) [[unlikely]] return RemoteTransaction(0, noRequest);
  try {
    for (const auto& table : tables_) table->StartTransaction();
  } catch (...) {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
      try {
        (*it)->RollbackTransaction();
      } catch (...) {
        // The start's own error is the one to report.
      }
    }
    throw;
  }
  transactionInProgress_ = true;
}

void TDataDirectory::CommitTransaction(bool endTransaction, bool forceFlush, bool noRequest) {
  if (remote_) [[unlikely]] return RemoteTransaction(endTransaction ? 1 : 3, noRequest);
  std::exception_ptr first;
  // The list as it is now: freeing tables below must not disturb the walk.
  std::vector<TDataTable*> tables;
  for (const auto& table : tables_) tables.push_back(table.get());
  TryStep(first, [&] {
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->BeginCommitTransaction();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      (*it)->CommitTransaction(true, forceFlush);
    }
  });
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    TryStep(first, [&] { (*it)->EndCommitTransaction(endTransaction); });
    if (endTransaction) TryStep(first, [&] { FreeIfUnused(*it); });
  }
  if (endTransaction) transactionInProgress_ = false;
  if (first) std::rethrow_exception(first);
}

void TDataDirectory::RollbackTransaction(bool noRequest) {
  if (remote_) [[unlikely]] return RemoteTransaction(2, noRequest);
  std::exception_ptr first;
  std::vector<TDataTable*> tables;
  for (const auto& table : tables_) tables.push_back(table.get());
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    TryStep(first, [&] { (*it)->RollbackTransaction(); });
    TryStep(first, [&] { FreeIfUnused(*it); });
  }
  transactionInProgress_ = false;
  if (first) std::rethrow_exception(first);
}

}  // namespace tessel
