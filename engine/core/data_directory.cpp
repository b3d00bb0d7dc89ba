#include "engine/core/data_directory.h"

#include <cstdlib>

#include "engine/common/names.h"
#include "engine/core/data_session.h"
#include "engine/core/remote/remote_connection.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/table/data_table.h"
#include "engine/support/file_list.h"
#include "platform/os/os.h"

namespace tessel {

TDataDirectory::TDataDirectory(TDataSession& session) : session_(session) {}

TDataDirectory::~TDataDirectory() {
  // A transaction still in progress is rolled back before the tables go.
  if (transactionInProgress_) {
    try {
      RollbackTransaction();
    } catch (...) {
      // A destructor must not raise; the tables are freed all the same.
    }
  }
  tables_.clear();
  remote_.reset();
}

void TDataDirectory::OpenRemote() {
  remote_ = std::make_unique<TRemoteDatabase>(session_.RemoteConnection(), name_);
  remoteHandle_ = static_cast<int32_t>(remote_->Handle());
}

void TDataDirectory::SetNameAndPath(const std::string& name, const std::string& path) {
  name_ = name;
  path_ = path;
}

bool TDataDirectory::IsMemoryDatabase() const {
  return SameNameIgnoringCase(TrimBlanks(name_), MEMORY_DATABASE_NAME);
}

bool TDataDirectory::GetIsRemote() const { return session_.IsRemote(); }
bool TDataDirectory::GetIsLAN() const { return session_.IsLAN(); }
bool TDataDirectory::GetConnected() const { return session_.Connected(); }

std::string TDataDirectory::GetProperDataDirectoryName() const {
  return (session_.IsRemote() || session_.ServerMode()) ? name_ : path_;
}

void TDataDirectory::RemoteTransaction(int step, bool noRequest) {
  // A rollback without a transaction has nothing to undo, as locally.
  if (step == 2 && !transactionInProgress_) return;
  if (!noRequest) {
    if (step == 0)
      remote_->StartTransaction();
    else if (step == 2)
      remote_->RollbackTransaction();
    else
      remote_->CommitTransaction();
    // The server's commit always ends its transaction; one that goes on
    // starts anew at once, everything before it written.
    if (step == 3) remote_->StartTransaction();
  }
  transactionInProgress_ = step == 0 || step == 3;
}

void TDataDirectory::ListTableNames(TStringList& names) const {
  names.Clear();
  if (remote_) [[unlikely]] {
    for (const std::string& name : remote_->GetTableNames()) names.Add(name);
    return;
  }
  std::vector<std::string> found;
  GlobalFileList().GetFileNames(IsMemoryDatabase(), path_ + "*" + DATA_FILE_EXTENSION, found,
                                false);
  for (const std::string& name : found) names.Add(name);
}

bool TDataDirectory::DataTableExists(const std::string& name, bool inMemory) const {
  // In-memory tables are not served: none exists on a remote database.
  if (remote_) [[unlikely]] return !inMemory && remote_->DataTableExists(TrimBlanks(name));
  const std::string wanted = ExtractFileBaseName(TrimBlanks(name));
  for (const auto& table : tables_) {
    if (table->InMemory() == inMemory &&
        SameNameIgnoringCase(ExtractFileBaseName(TrimBlanks(table->Name())), wanted)) {
      return true;
    }
  }
  const std::string file = path_ + ChangeFileExt(TrimBlanks(name), DATA_FILE_EXTENSION);
  return GlobalFileList().FileExists(file, inMemory);
}

std::string TempTableNamePrefix(int32_t threadID) {
  // Widened to 64 bits first because the absolute value of -2147483648 does not fit in 32 bits; it
  // gives "21474". A shorter id such as 742 is used whole.
  return std::to_string(std::llabs(static_cast<int64_t>(threadID))).substr(0, 5);
}

std::string TDataDirectory::GetTempDataTableName(bool inMemory) const {
  const std::string prefix = TempTableNamePrefix(static_cast<int32_t>(os::OSGetThreadID()));
  // Prefix "12345" tries "123450.DAT", then "123451.DAT" and so on. The name is only tested, not
  // reserved.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    const std::string candidate = prefix + std::to_string(n) + DATA_FILE_EXTENSION;
    if (!DataTableExists(candidate, inMemory)) return candidate;
  }
  // Every counter value is taken; the last one is returned and its create
  // will report the clash.
  return prefix + "65535" + DATA_FILE_EXTENSION;
}

}  // namespace tessel
