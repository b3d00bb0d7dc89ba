// Whole-table operations of a cursor: create, delete, rename, back up and
// empty the table it names, and read the header of a closed table. The
// directory (data_directory_tables.cpp) finds or makes the shared table
// object; the file work is the table's.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

namespace {

// Whether a table name names a file of another directory.
bool HasDirectory(const std::string& name) {
  // The colon counts as well as both kinds of slash, so a drive-relative name such as "C:orders"
  // is caught although it has no slash.
  return name.find_first_of("/\\:") != std::string::npos;
}

}  // namespace

// The directory's operations return 0 or a negated engine code; negating again restores the code
// to raise. Zero and positive results pass.
void TDataCursor::CheckResult(int32_t result) const {
  if (result < 0) RaiseTable(static_cast<uint16_t>(-result));
}

// --- Create, delete, rename ---------------------------------------------------------------

void TDataCursor::CreateTable(const TTableDefinition& definition, bool replaceExisting) {
  if (remote_) [[unlikely]]
    return TRemoteTableOperations::CreateTable(*remote_, TRemoteTableOperations::TargetOf(*this),
                                               definition, replaceExisting);
  CheckExclusive();
  CheckNotReadOnly();
  CheckNotOpen();
  // This check also finds a table that is open in this database, not just its file. With
  // replaceExisting it is skipped, yet CreateDataTable still refuses a table that is in use or in
  // a transaction.
  if (!replaceExisting && database_.DataTableExists(tableName_, inMemory_)) {
    RaiseTable(TESSEL_TABLEEXISTS);
  }
  TDataTable* table = nullptr;
  CheckResult(database_.CreateDataTable(tableName_, inMemory_, temporary_, definition, table));
  // The table is created exclusively and open once: closing it flushes.
  CheckResult(database_.CloseDataTable(table, false, false, false));
}

void TDataCursor::DeleteTable() {
  if (remote_) [[unlikely]]
    return TRemoteTableOperations::DeleteTable(*remote_, TRemoteTableOperations::TargetOf(*this));
  CheckNotOpen();
  // HeaderTable is called for its checks, not its result: an encrypted table raises here, before
  // any file is touched, unless the session holds its password. The temporary object is freed
  // before the directory works on the same files.
  std::unique_ptr<TDataTable> holder;
  (void)HeaderTable(holder);
  holder.reset();
  CheckResult(database_.DeleteDataTable(tableName_, inMemory_));
}

void TDataCursor::RenameTable(const std::string& newName) {
  if (remote_) [[unlikely]]
    return TRemoteTableOperations::RenameTable(*remote_, TRemoteTableOperations::TargetOf(*this),
                                               TrimBlanks(newName));
  CheckNotOpen();
  const std::string target = TrimBlanks(newName);
  // The test runs on the trimmed name, so a name of blanks only is refused as empty. The rejected
  // name goes into the error.
  if (target.empty() || HasDirectory(target)) RaiseTable(TESSEL_OSEACCES, target);
  std::unique_ptr<TDataTable> holder;
  (void)HeaderTable(holder);
  holder.reset();
  CheckResult(database_.RenameDataTable(tableName_, inMemory_, target));
}

// A backup takes the rename path with the table's own name as target and the backup flag set.
// There is no remote branch: the directory refuses remote backups with a code that CheckResult
// raises.
void TDataCursor::InternalBackupTable() {
  CheckNotOpen();
  CheckResult(database_.RenameDataTable(tableName_, inMemory_, tableName_, true));
}

// --- Emptying ------------------------------------------------------------------------------

void TDataCursor::EmptyTable() {
  if (remote_) [[unlikely]] {
    TRemoteTableOperations::EmptyTable(*remote_);
    TakeRemoteState();
    return;
  }
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  CheckExclusive();
  CheckNotReadOnly();
  // The full-text parameters live in the index file, which is cut back:
  // they are loaded first and written again afterwards.
  const bool textFields = !TextIndex().TextFields().empty() ||
                          table_->IndexFile().GetDataRootPageNumber(SYS_TEXT_INDEX_SLOT) != 0;
  // These are copies, so they do not depend on the index file once the table is emptied.
  std::vector<std::string> stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  if (textFields) {
    stopWords = GetTextStopWords().Items();
    spaceChars = GetTextSpaceChars();
    includeChars = GetTextIncludeChars();
  }
  table_->EmptyTable();
  if (textFields) {
    SetTextIndexParams(&stopWords, spaceChars, includeChars);
    WriteTextIndexParams();
  }
  FlushBuffers(false, false, true, true, true);
  // indexPos_ keeps its value but is applied again, since the emptied index needs the cursor's
  // order, range and filters set up anew. The bracket is closed explicitly so that SetToBegin runs
  // outside it.
  TCursorBracket bracket(*this);
  InternalSetIndexPos(indexPos_);
  UpdateRangeAndFilters();
  bracket.Close();
  SetToBegin();
}

void TDataCursor::EmptyIndex() {
  if (!open_) RaiseTable(TESSEL_OSEBADF);
  CheckExclusive();
  CheckNotReadOnly();
  // Only the index file is cleared; the records stay in the data file.
  table_->IndexFile().ClearHeader();
  FlushBuffers(false, false, true, false, false);
  InternalSetIndexPos(indexPos_);
}

// --- Header of a closed table ------------------------------------------------------------------

const TDataTable& TDataCursor::HeaderTable(std::unique_ptr<TDataTable>& holder) {
  // The result refers to the object in holder, or to table_ when a local cursor is open and holder
  // stays null. Callers must keep holder alive while they use the reference.
  if (remote_) [[unlikely]] {
    // The server's header, password blanked, in a table object of its own.
    holder = std::make_unique<TDataTable>(database_);
    holder->SetName(tableName_);
    holder->DataFile().ReplaceHeader(TRemoteTableOperations::GetDataHeader(*remote_, tableName_));
    return *holder;
  }
  if (open_) return *table_;
  holder = std::make_unique<TDataTable>(database_);
  holder->SetName(tableName_);
  holder->SetInMemory(inMemory_);
  holder->AssignTableParams();
  TDataHeader header{};
  {
    TFileHandler file(holder->DataFile().FileName(), inMemory_);
    file.OpenFile();
    file.LockFileHandler();
    try {
      (void)file.ReadAt(0, &header, static_cast<int32_t>(DATA_HEADER_SIZE), true);
    } catch (...) {
      // The lock must be released on the failure path too, before the error passes on.
      file.UnlockFileHandler();
      throw;
    }
    file.UnlockFileHandler();
    file.CloseFile();
  }
  // The fields of another file version cannot be read with this layout, so everything but the
  // version number is zeroed. The number is saved first because the assignment wipes it.
  if (header.Version != DATA_FILE_VERSION) {
    const uint8_t version = header.Version;
    header = TDataHeader{};
    header.Version = version;
  }
  holder->DataFile().ReplaceHeader(header);
  if (holder->GetEncrypted()) {
    const std::string password = holder->GetPassword();
    // The callback returns true to ask for another check. If it supplies the password on its
    // second call, CheckForPassword runs three times; the loop ends when the session holds the
    // password or the callback is absent or declines.
    while (!database_.Session().CheckForPassword(password)) {
      if (passwordCallback_ == nullptr || !passwordCallback_(passwordUserData_)) {
        RaiseTable(TESSEL_NOTSUFFTABLERIGHTS);
      }
    }
  }
  return *holder;
}

void TDataCursor::GetDataHeader(TDataHeader& header) {
  std::unique_ptr<TDataTable> holder;
  HeaderTable(holder).GetDataHeader(header);
}

// The value is returned by copy because holder is freed on return. On a closed local table each
// call opens, locks and reads the file again, so GetDataHeader is cheaper for several fields.
template <typename TValue>
TValue TDataCursor::HeaderValue(TValue (TDataTable::*getter)() const) {
  std::unique_ptr<TDataTable> holder;
  return (HeaderTable(holder).*getter)();
}

uint16_t TDataCursor::GetLanguageID() { return HeaderValue(&TDataTable::GetLanguageID); }
uint16_t TDataCursor::GetSortID() { return HeaderValue(&TDataTable::GetSortID); }
uint16_t TDataCursor::GetUserMajorVersion() { return HeaderValue(&TDataTable::GetUserMajorVersion); }
uint16_t TDataCursor::GetUserMinorVersion() { return HeaderValue(&TDataTable::GetUserMinorVersion); }
// This still answers for a closed table of another file version, whose version number HeaderTable
// keeps.
std::string TDataCursor::GetVersionNum() { return HeaderValue(&TDataTable::GetVersionNum); }
bool TDataCursor::GetEncrypted() { return HeaderValue(&TDataTable::GetEncrypted); }
std::string TDataCursor::GetPassword() { return HeaderValue(&TDataTable::GetPassword); }
std::string TDataCursor::GetDescription() { return HeaderValue(&TDataTable::GetDescription); }
double TDataCursor::GetLastUpdated() { return HeaderValue(&TDataTable::GetLastUpdated); }
int32_t TDataCursor::GetLastRecordID() { return HeaderValue(&TDataTable::GetLastRecordID); }

}  // namespace tessel
