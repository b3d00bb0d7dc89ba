/*
 * Forwards file operations to the process-wide registry and to the shared file object it hands
 * out, and turns their failure results into raised errors that carry the file name. Opening or
 * creating stores a handle and a file pointer; transfers go through OpenedFile, which refuses a
 * handler without a pointer, and pass that handle along. Registry calls report through
 * CheckResult, while reads, writes and seeks test their own results. Closing empties the stored
 * state, after which the same handler can be opened again.
 */
#include "engine/support/file_handler.h"

#include <utility>

#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/short_string.h"

namespace tessel {

TFileHandler::TFileHandler(std::string fileName, bool inMemory)
    : inMemory_(inMemory), fileName_(ClampString(fileName, FILE_NAME_MAX)) {}

TFileHandler::~TFileHandler() {
  // Calls the registry directly, because during destruction a virtual CloseFile would no longer
  // reach a derived override. The result is dropped, since CheckResult could raise.
  if (file_ == nullptr) return;
  try {
    (void)GlobalFileList().CloseFile(file_, inMemory_, handle_);
  } catch (...) {
    // A destructor must not raise; the handle goes with the registry then.
  }
}

void TFileHandler::SetFileName(const std::string& name) {
  fileName_ = ClampString(name, FILE_NAME_MAX);
}

void TFileHandler::RaiseFileError(uint16_t code) const { RaiseTableError(code, {}, fileName_); }

// Zero and positive results, including handles, pass; a result of -5 raises code 5.
void TFileHandler::CheckResult(int32_t result) const {
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

TAbstractFile& TFileHandler::OpenedFile() const {
  if (file_ == nullptr) RaiseFileError(TESSEL_OSEBADF);
  return *file_;
}

void TFileHandler::OpenFile() {
  if (isOpen_) return;
  TFileList& list = GlobalFileList();
  if (!list.FileExists(fileName_, inMemory_)) RaiseFileError(TESSEL_OSENOENT);
  // The results go into locals first, so that a failed open raises in CheckResult before any
  // member has changed.
  TAbstractFile* file = nullptr;
  bool readOnly = false;
  bool readOnlyAttribute = false;
  int32_t handle =
      list.OpenFile(fileName_, inMemory_, file, readOnly, readOnlyAttribute, exclusive_, temporary_);
  CheckResult(handle);
  handle_ = handle;
  file_ = file;
  readOnly_ = readOnly;
  readOnlyAttribute_ = readOnlyAttribute;
  isOpen_ = true;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  int32_t handle = GlobalFileList().CreateFile(fileName_, inMemory_, file, temporary_);
  CheckResult(handle);
  handle_ = handle;
  file_ = file;
  // CreateFile reports no read-only results, so values left by an earlier open are cleared here.
  readOnly_ = false;
  readOnlyAttribute_ = false;
  isOpen_ = true;
}

void TFileHandler::CloseFile() {
  // The members are emptied before the registry is called. If the close then raises, neither a
  // second CloseFile nor the destructor passes the same handle again.
  TAbstractFile* file = std::exchange(file_, nullptr);
  int32_t handle = std::exchange(handle_, 0);
  isOpen_ = false;
  if (file != nullptr) CheckResult(GlobalFileList().CloseFile(file, inMemory_, handle));
}

void TFileHandler::DeleteFile() { CheckResult(GlobalFileList().DeleteFile(fileName_, inMemory_)); }

void TFileHandler::RenameFile(const std::string& newName) {
  CheckResult(GlobalFileList().RenameFile(fileName_, inMemory_, newName));
  // Reached only after a successful rename; a failure raises above, still under the old name.
  SetFileName(newName);
}

void TFileHandler::CopyToFile(const std::string& destinationName, bool compress, void* userData,
                              TProgressCallback callback, int32_t step) {
  TAbstractFile& file = OpenedFile();
  CheckResult(GlobalFileList().CopyToFile(&file, handle_, inMemory_, destinationName, compress,
                                          userData, callback, step));
}

void TFileHandler::CopyFromFile(const std::string& sourceName, bool compress, void* userData,
                                TProgressCallback callback, int32_t step) {
  TAbstractFile& file = OpenedFile();
  CheckResult(GlobalFileList().CopyFromFile(&file, handle_, inMemory_, sourceName, compress,
                                            userData, callback, step));
}

int32_t TFileHandler::Read(void* buffer, int32_t count, bool allowShort) {
  int32_t read = OpenedFile().Read(handle_, buffer, count);
  // With count 512 and 100 bytes read, this raises, or returns 100 when allowShort is set. A
  // negative result raises in both cases.
  if (read < 0 || (read < count && !allowShort)) RaiseFileError(TESSEL_READERR);
  return read;
}

void TFileHandler::Write(const void* buffer, int32_t count) {
  // The file layer's failure value is -1, so a count of -1 must never reach
  // the comparison below.
  TAbstractFile& file = OpenedFile();
  if (count < 0 || file.Write(handle_, buffer, count) != count) RaiseFileError(TESSEL_WRITEERR);
}

int32_t TFileHandler::ReadAt(int64_t offset, void* buffer, int32_t count, bool allowShort) {
  int32_t read = OpenedFile().ReadAt(handle_, offset, buffer, count);
  if (read < 0 || (read < count && !allowShort)) RaiseFileError(TESSEL_READERR);
  return read;
}

int32_t TFileHandler::ReadHeadAt(int64_t offset, void* buffer, int32_t count, bool allowShort) {
  int32_t read = OpenedFile().ReadHeadAt(handle_, offset, buffer, count);
  if (read < 0 || (read < count && !allowShort)) RaiseFileError(TESSEL_READERR);
  return read;
}

void TFileHandler::WriteAt(int64_t offset, const void* buffer, int32_t count) {
  TAbstractFile& file = OpenedFile();
  // Testing count first keeps a count of -1 from matching a failure result of -1, as in Write.
  if (count < 0 || file.WriteAt(handle_, offset, buffer, count) != count) {
    RaiseFileError(TESSEL_WRITEERR);
  }
}

void TFileHandler::Flush() {
  if (!OpenedFile().Flush(handle_)) RaiseFileError(TESSEL_WRITEERR);
}

int64_t TFileHandler::Seek(int64_t offset, int origin) {
  // The file object takes the origin before the offset, the reverse of this method's order.
  int64_t position = OpenedFile().Seek(handle_, origin, offset);
  if (position < 0) RaiseFileError(TESSEL_READERR);
  return position;
}

int64_t TFileHandler::GetPos() { return Seek(0, SEEK_FROM_CURRENT); }

int64_t TFileHandler::GetSize() {
  TAbstractFile& file = OpenedFile();
  // Held from reading the position until it is restored, so that users of the section never see
  // the shared pointer parked at the end.
  os::TCriticalSectionGuard guard(file.Section());
  const int64_t position = GetPos();
  int64_t size;
  try {
    size = Seek(0, SEEK_FROM_END);
  } catch (...) {
    // Calls the file object directly and ignores the result, so that a failed restore cannot
    // replace the error being rethrown.
    file.Seek(handle_, SEEK_FROM_BEGIN, position);
    throw;
  }
  // Goes through the raising Seek: a size is returned only once the position is back.
  Seek(position, SEEK_FROM_BEGIN);
  return size;
}

void TFileHandler::SetIsOpen(bool value) {
  if (value == isOpen_) return;
  if (value) {
    OpenFile();
  } else {
    CloseFile();
  }
}

bool TFileHandler::Exists() { return GlobalFileList().FileExists(fileName_, inMemory_); }

bool TFileHandler::LockRegion(int64_t offset, int64_t length, bool lock) {
  if (!isOpen_ || file_ == nullptr) return false;
  return lock ? file_->Lock(offset, length) : file_->Unlock(offset, length);
}

void TFileHandler::LockFileHandler() {
  if (file_ != nullptr) file_->Section().Enter();
}

void TFileHandler::UnlockFileHandler() {
  // CloseFile clears the pointer tested here, so closing between the two calls would skip Leave
  // and keep the section held.
  if (file_ != nullptr) file_->Section().Leave();
}

}  // namespace tessel
