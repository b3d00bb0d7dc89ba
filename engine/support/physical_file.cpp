/*
 * Serves the logical handles of a disk file from one operating-system handle, with section_
 * guarding that handle, the mapped view and the list of locks. Open and CreateNew obtain the
 * handle and pair it with a logical one; Close gives it up once the count of logical handles
 * reaches zero. Read, Write and Seek keep the section for the whole system call because they share
 * the file pointer, whereas positional transfers and copies from the view only check the logical
 * handle and pick up what they need inside it.
 */
#include "engine/support/physical_file.h"

#include <utility>

#include "engine/common/error_codes.h"

namespace tessel {
namespace {

// The operating system's last error as a negated engine code; read it
// before any further call to the layer.
int32_t LastOSError() { return -static_cast<int32_t>(os::OSLastNativeError()); }

}  // namespace

TPhysicalFile::TPhysicalFile(std::string name, bool exclusive, bool temporary)
    : TAbstractFile(std::move(name), false, exclusive, temporary) {}

TPhysicalFile::~TPhysicalFile() {
  if (osHandle_ >= 0) CloseOSHandle();
}

// Clearing headViewTried_ as well lets the next operating-system handle map a view of its own;
// left set, ReadHeadAt would go to ReadAt for good after a reopen.
void TPhysicalFile::ReleaseHeadView() {
  os::OSUnmapFileHead(headView_, HEAD_VIEW_SIZE);
  headView_ = nullptr;
  headViewTried_ = false;
}

bool TPhysicalFile::CloseOSHandle() {
  // The view goes first so that the close is the last call into the layer, and Close can still
  // read its error through LastOSError.
  ReleaseHeadView();
  bool closed = os::OSFileClose(osHandle_);
  // Forgotten even when the close failed, so the same handle is never closed twice and the object
  // counts as closed either way.
  osHandle_ = os::OS_INVALID_HANDLE;
  hasIdentity_ = false;
  return closed;
}

void TPhysicalFile::ReadIdentity() {
  hasIdentity_ = os::CurrentOS().FileIdentity(osHandle_, device_, inode_);
}

bool TPhysicalFile::Identity(uint64_t& device, uint64_t& inode) const {
  if (osHandle_ < 0 || !hasIdentity_) return false;
  device = device_;
  inode = inode_;
  return true;
}

int64_t TPhysicalFile::GetFileSize() {
  os::TCriticalSectionGuard guard(section_);
  if (osHandle_ < 0) return os::OSSizeOfFile(fileName_);
  // The pointer is moved to the end and back under the section; otherwise another thread's Read or
  // Write could run at the end of the file.
  int64_t position = os::OSFileSeek(osHandle_, os::OS_SEEK_CURRENT, 0);
  if (position < 0) return -1;
  int64_t size = os::OSFileSeek(osHandle_, os::OS_SEEK_END, 0);
  os::OSFileSeek(osHandle_, os::OS_SEEK_BEGIN, position);
  return size;
}

int32_t TPhysicalFile::CreateNew() {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ != 0) return -static_cast<int32_t>(TESSEL_OSEACCES);
  if (osHandle_ >= 0) CloseOSHandle();
  os::TOSHandle handle = os::OSFileCreate(fileName_, temporary_);
  if (handle < 0) return LastOSError();
  osHandle_ = handle;
  ReadIdentity();
  readOnly_ = false;
  readOnlyAttribute_ = false;
  fileSize_ = 0;
  int32_t result = AddHandle();
  // Without a logical handle no later Close would reach the operating-system handle, so it is
  // given up here.
  if (result < 0) CloseOSHandle();
  return result;
}

int32_t TPhysicalFile::Open() {
  os::TCriticalSectionGuard guard(section_);
  // Later opens skip the attributes and keep the read-only flags found when the operating-system
  // handle was opened.
  if (osHandle_ >= 0) return AddHandle();

  int32_t attributes = os::OSFileAttr(fileName_);
  if (attributes < 0) return LastOSError();
  readOnlyAttribute_ = (attributes & os::OS_ATTR_READONLY) != 0;
  readOnly_ = readOnlyAttribute_;

  const uint8_t readMode = exclusive_ ? FILE_MODE_READ_EXCLUSIVE : FILE_MODE_READ_SHARED;
  os::TOSHandle handle;
  if (readOnly_) {
    handle = os::OSFileOpen(fileName_, readMode, temporary_);
  } else {
    handle = os::OSFileOpen(
        fileName_, exclusive_ ? FILE_MODE_READWRITE_EXCLUSIVE : FILE_MODE_READWRITE_SHARED,
        temporary_);
    if (handle < 0) {
      // Not writable for us (a read-only medium, missing rights): reading
      // may still be allowed.
      handle = os::OSFileOpen(fileName_, readMode, temporary_);
      if (handle >= 0) readOnly_ = true;
    }
  }
  // When both attempts failed, the error reported is that of the read-only one, the last call
  // made.
  if (handle < 0) return LastOSError();
  osHandle_ = handle;
  ReadIdentity();
  int32_t result = AddHandle();
  if (result < 0) CloseOSHandle();
  return result;
}

int32_t TPhysicalFile::Close(int32_t handle) {
  os::TCriticalSectionGuard guard(section_);
  if (!RemoveHandle(handle)) return -static_cast<int32_t>(TESSEL_OSEBADF);
  // The logical handle is already gone when this close fails, so the error is not a reason to call
  // Close again with it.
  if (openCount_ == 0 && osHandle_ >= 0 && !CloseOSHandle()) return LastOSError();
  return 0;
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ != 0) return -static_cast<int32_t>(TESSEL_OSEACCES);
  if (!os::OSFileRename(fileName_, newName)) return LastOSError();
  // The name changes only after the rename on disk succeeded, so a failed rename leaves the object
  // with its old name.
  SetFileNameClamped(newName);
  return 0;
}

int32_t TPhysicalFile::Delete() {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ != 0) return -static_cast<int32_t>(TESSEL_OSEACCES);
  if (!os::OSFileDelete(fileName_)) return LastOSError();
  return 0;
}

int32_t TPhysicalFile::Read(int32_t handle, void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  if (GetHandlePos(handle) < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  return os::OSFileRead(osHandle_, buffer, count);
}

int32_t TPhysicalFile::Write(int32_t handle, const void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  if (GetHandlePos(handle) < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  if (count == 0) return os::OSSetEndOfFile(osHandle_) ? 0 : -1;
  return os::OSFileWrite(osHandle_, buffer, count);
}

int32_t TPhysicalFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
  os::TOSHandle osHandle;
  {
    // While `handle` is open the operating-system handle stays open, so the
    // transfer itself runs outside the section.
    os::TCriticalSectionGuard guard(section_);
    if (GetHandlePos(handle) < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) {
      return -1;
    }
    osHandle = osHandle_;
  }
  return os::OSFileReadAt(osHandle, offset, buffer, count);
}

int32_t TPhysicalFile::ReadHeadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
  // Only a range wholly inside the view qualifies: 96 bytes at offset 4000 end at 4096 and do, 97
  // bytes go to ReadAt. Unusable arguments also end up there and get its checks.
  if (offset >= 0 && count > 0 && buffer != nullptr &&
      offset + count <= static_cast<int64_t>(HEAD_VIEW_SIZE) && os::OSNativeInstalled()) {
    const void* view = nullptr;
    {
      os::TCriticalSectionGuard guard(section_);
      if (GetHandlePos(handle) < 0) return -1;
      if (!headViewTried_) {
        headView_ = os::OSMapFileHead(osHandle_, HEAD_VIEW_SIZE);
        // Set even when mapping failed, so a file that cannot be mapped costs one attempt per
        // operating-system handle, not one per read.
        headViewTried_ = true;
      }
      view = headView_;
    }
    if (view != nullptr &&
        os::OSCopyFromFileHead(view, static_cast<size_t>(offset), buffer, static_cast<size_t>(count))) {
      return count;
    }
  }
  return ReadAt(handle, offset, buffer, count);
}

int32_t TPhysicalFile::WriteAt(int32_t handle, int64_t offset, const void* buffer,
                               int32_t count) {
  os::TOSHandle osHandle;
  {
    os::TCriticalSectionGuard guard(section_);
    if (GetHandlePos(handle) < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) {
      return -1;
    }
    osHandle = osHandle_;
  }
  // Comes after the checks, so a bad handle still yields -1; unlike Write, zero bytes leave the
  // file size alone.
  if (count == 0) return 0;
  return os::OSFileWriteAt(osHandle, offset, buffer, count);
}

bool TPhysicalFile::Flush(int32_t handle) {
  os::TCriticalSectionGuard guard(section_);
  return GetHandlePos(handle) >= 0 && os::OSFileFlush(osHandle_);
}

int64_t TPhysicalFile::Seek(int32_t handle, int origin, int64_t offset) {
  os::TCriticalSectionGuard guard(section_);
  if (GetHandlePos(handle) < 0) return -1;
  if (origin != SEEK_FROM_BEGIN && origin != SEEK_FROM_CURRENT && origin != SEEK_FROM_END) {
    return -1;
  }
  int64_t position = os::OSFileSeek(osHandle_, origin, offset);
  return position < 0 ? -1 : position;
}

bool TPhysicalFile::Lock(int64_t offset, int64_t length) {
  os::TCriticalSectionGuard guard(section_);
  // Entering the region first lets a conflict with a held one be refused without asking the
  // operating system; the entry is taken out again if the system refuses.
  if (osHandle_ < 0 || !AddLockEntry(offset, length)) return false;
  if (os::OSFileLock(osHandle_, offset, length)) return true;
  RemoveLockEntry(offset, length);
  return false;
}

bool TPhysicalFile::Unlock(int64_t offset, int64_t length) {
  os::TCriticalSectionGuard guard(section_);
  if (osHandle_ < 0 || !RemoveLockEntry(offset, length)) return false;
  // If this fails the entry is rebuilt with an inclusive end: 10 bytes at offset 100 go back as
  // 100 to 109.
  if (os::OSFileUnlock(osHandle_, offset, length)) return true;
  // The operating system still holds the region: keep it on the list.
  locks_.emplace(offset, TFileLockEntry{offset, offset + length - 1, length});
  return false;
}

}  // namespace tessel
