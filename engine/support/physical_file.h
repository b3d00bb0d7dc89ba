// Disk files, over the operating-system layer (platform/os/os.h).
//
// One object holds one operating-system handle, opened by the first logical
// open and closed with the last logical handle; every table, cursor and
// session of the process that uses the file goes through it.
//
// Opening: a file carrying the read-only attribute is opened for reading
// and reports both the read-only and the read-only-attribute flag. Otherwise
// it is opened for reading and writing; when that fails, once more for
// reading only, which reports the read-only flag alone. Exclusive objects
// open without sharing (modes 16 and 18), others with full sharing (64 and
// 66).
//
// Positions: all logical handles share the one operating-system file
// pointer. A seek and the read or write that follows are one unit, so the
// caller holds Section() across both (TFileHandler's LockFileHandler). The
// positional ReadAt and WriteAt (pread and pwrite underneath) neither use
// nor move that pointer: they need no seek and no section, and any number
// of threads may run them at once, also between another caller's Seek and
// Read.
//
// Locks: the operating system's exclusive byte-range locks on the shared
// handle, checked first against the object's own list of held regions, so
// a region can never be locked twice within the process and an unlock must
// match an earlier lock exactly, whatever the platform's own rules.
//
// Threads: as every shared file object (abstract_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/support/abstract_file.h"
#include "platform/os/os.h"

namespace tessel {

// Mode bytes of the four ways a disk file is opened.
inline constexpr uint8_t FILE_MODE_READ_EXCLUSIVE = os::OS_ACCESS_READ | os::OS_SHARE_EXCLUSIVE;  // 16
inline constexpr uint8_t FILE_MODE_READ_SHARED = os::OS_ACCESS_READ | os::OS_SHARE_DENYNONE;      // 64
inline constexpr uint8_t FILE_MODE_READWRITE_EXCLUSIVE =
    os::OS_ACCESS_READWRITE | os::OS_SHARE_EXCLUSIVE;  // 18
inline constexpr uint8_t FILE_MODE_READWRITE_SHARED =
    os::OS_ACCESS_READWRITE | os::OS_SHARE_DENYNONE;  // 66

class TPhysicalFile : public TAbstractFile {
 public:
  TPhysicalFile(std::string name, bool exclusive, bool temporary);
  // Closes the operating-system handle if one is still open.
  ~TPhysicalFile() override;

  // The size as the operating system reports it; the file pointer is put
  // back where it was. For a closed object, the size found by name (0 when
  // absent); -1 when the operating system fails.
  int64_t GetFileSize() override;
  // Creates or truncates the file (read-write, no sharing) and opens one
  // handle. REQUIRES: no handle open (else -TESSEL_OSEACCES). Returns the
  // handle or the mapped operating-system error, negated.
  int32_t CreateNew() override;
  // The first open reads the attributes and opens the operating-system
  // handle (see above); later opens only add a logical handle. Returns the
  // handle or the mapped operating-system error, negated.
  int32_t Open() override;
  // Closing the last handle closes the operating-system handle, which also
  // releases every lock.
  int32_t Close(int32_t handle) override;
  // Rename and delete on disk; REQUIRES no handle open (else
  // -TESSEL_OSEACCES). Return 0 or the mapped error, negated.
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  // Read and write at the shared file pointer; a write of 0 bytes truncates
  // (or extends) the file there.
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  // One positional operating-system call each; the section is held only to
  // check the handle, not during the transfer.
  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) override;
  int32_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int32_t count) override;
  // Bytes within the first HEAD_VIEW_SIZE of the file come from a shared
  // read-only view of them, made at the first such read and kept while the
  // operating-system handle is open: every write to the file, by any
  // process, shows in it at once. Only while the native operating-system
  // layer is installed (a layer installed for tests sees every read);
  // otherwise, and when the view cannot be made or read, ReadAt.
  int32_t ReadHeadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) override;
  bool Flush(int32_t handle) override;
  // Moves the shared file pointer; -1 on failure (pointer unchanged).
  int64_t Seek(int32_t handle, int origin, int64_t offset) override;
  bool Lock(int64_t offset, int64_t length) override;
  bool Unlock(int64_t offset, int64_t length) override;

  // Whether the operating-system handle is open.
  bool IsOSHandleOpen() const { return osHandle_ >= 0; }
  // Device and inode of the open file; false while closed or unknown.
  bool Identity(uint64_t& device, uint64_t& inode) const;

 private:
  // Reads the identity of the freshly opened handle.
  void ReadIdentity();
  // Closes the operating-system handle; false when that failed.
  bool CloseOSHandle();

  static constexpr size_t HEAD_VIEW_SIZE = 4096;
  // Gives up the view of the first bytes, if one was made.
  void ReleaseHeadView();

  os::TOSHandle osHandle_ = os::OS_INVALID_HANDLE;
  const void* headView_ = nullptr;
  bool headViewTried_ = false;
  bool hasIdentity_ = false;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace tessel
