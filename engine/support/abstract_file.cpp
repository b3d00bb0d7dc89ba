#include "engine/support/abstract_file.h"

#include <iterator>
#include <limits>
#include <utility>

#include "engine/common/error_codes.h"
#include "engine/common/short_string.h"

namespace tessel {

TAbstractFile::TAbstractFile(std::string name, bool inMemory, bool exclusive, bool temporary)
    : inMemory_(inMemory), exclusive_(exclusive), temporary_(temporary) {
  SetFileNameClamped(name);
}

void TAbstractFile::SetFileNameClamped(const std::string& name) {
  fileName_ = ClampString(name, FILE_NAME_MAX);
}

// The returned index holds only while the caller stays in the section, since closing a handle
// erases its entry and shifts the later ones down.
int TAbstractFile::GetHandlePos(int32_t handle) {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ == 0) return -1;
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].Handle == handle) return static_cast<int>(i);
  }
  return -1;
}

int64_t TAbstractFile::GetFileSize() {
  os::TCriticalSectionGuard guard(section_);
  return fileSize_;
}

int32_t TAbstractFile::AddHandle() {
  // One more handle at 65535 would wrap the 16-bit count to 0, which the other methods read as
  // closed. The second test prevents signed overflow; as numbers are not reused, it refuses new
  // handles even after all the old ones are closed.
  if (openCount_ == FILE_HANDLES_MAX || lastHandle_ == std::numeric_limits<int32_t>::max()) {
    return -static_cast<int32_t>(TESSEL_OSEMFILE);
  }
  handles_.push_back({++lastHandle_, 0});
  ++openCount_;
  return lastHandle_;
}

bool TAbstractFile::RemoveHandle(int32_t handle) {
  int index = GetHandlePos(handle);
  if (index < 0) return false;
  handles_.erase(handles_.begin() + index);
  --openCount_;
  // Locks belong to the object's open state: with no handle left nobody can
  // unlock them any more, so they go with the last handle.
  if (openCount_ == 0) locks_.clear();
  return true;
}

int32_t TAbstractFile::CreateNew() {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ != 0) return -static_cast<int32_t>(TESSEL_OSEACCES);
  fileSize_ = 0;
  readOnly_ = false;
  readOnlyAttribute_ = false;
  return AddHandle();
}

int32_t TAbstractFile::Open() {
  os::TCriticalSectionGuard guard(section_);
  return AddHandle();
}

int32_t TAbstractFile::Close(int32_t handle) {
  os::TCriticalSectionGuard guard(section_);
  return RemoveHandle(handle) ? 0 : -static_cast<int32_t>(TESSEL_OSEBADF);
}

int32_t TAbstractFile::Rename(const std::string& newName) {
  os::TCriticalSectionGuard guard(section_);
  SetFileNameClamped(newName);
  return 0;
}

int32_t TAbstractFile::Delete() {
  os::TCriticalSectionGuard guard(section_);
  fileSize_ = 0;
  return 0;
}

bool TAbstractFile::Flush(int32_t handle) { return GetHandlePos(handle) >= 0; }

int64_t TAbstractFile::Seek(int32_t handle, int origin, int64_t offset) {
  os::TCriticalSectionGuard guard(section_);
  int index = GetHandlePos(handle);
  if (index < 0) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_FROM_BEGIN:
      base = 0;
      break;
    case SEEK_FROM_CURRENT:
      base = handles_[index].Position;
      break;
    case SEEK_FROM_END:
      base = GetFileSize();
      break;
    default:
      return -1;
  }
  int64_t target;
  // A target past the end is accepted; only overflow and negative targets are refused. With a size
  // of 100 and the end as origin, offset -30 gives 70, while -101 gives -1 and leaves the position
  // alone.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  handles_[index].Position = target;
  return target;
}

bool TAbstractFile::AddLockEntry(int64_t offset, int64_t length) {
  int64_t end;
  if (openCount_ == 0 || offset < 0 || length < 1 || __builtin_add_overflow(offset, length - 1, &end)) return false;
  // Held regions never overlap one another, so only the last one that
  // starts at or before `end` can overlap the new one.
  const auto after = locks_.upper_bound(end);
  if (after != locks_.begin() && std::prev(after)->second.End >= offset) return false;
  locks_.emplace(offset, TFileLockEntry{offset, end, length});
  return true;
}

bool TAbstractFile::RemoveLockEntry(int64_t offset, int64_t length) {
  const auto it = locks_.find(offset);
  if (it == locks_.end() || it->second.Length != length) return false;
  locks_.erase(it);
  return true;
}

bool TAbstractFile::Lock(int64_t offset, int64_t length) {
  os::TCriticalSectionGuard guard(section_);
  return AddLockEntry(offset, length);
}

bool TAbstractFile::Unlock(int64_t offset, int64_t length) {
  os::TCriticalSectionGuard guard(section_);
  return RemoveLockEntry(offset, length);
}

std::vector<TFileLockEntry> TAbstractFile::LockList() {
  os::TCriticalSectionGuard guard(section_);
  std::vector<TFileLockEntry> list;
  list.reserve(locks_.size());
  for (const auto& [start, entry] : locks_) list.push_back(entry);
  return list;
}

}  // namespace tessel
