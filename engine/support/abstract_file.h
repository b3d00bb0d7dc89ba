// Shared file objects: one per distinct file name and kind (disk or memory)
// per process, whatever number of tables, cursors and sessions use it.
//
// A shared file object hands out logical handles. Handle numbers are 1, 2,
// 3 ... for the life of the object and are never reused, so a stale handle
// can never reach somebody else's entry. Every handle of an in-memory file
// has its own position; all handles of a disk file share the one
// operating-system file pointer (see physical_file.h).
//
// Byte-range locks are exclusive and never wait. A region [s, e] (e = s +
// length - 1) conflicts with every held region it overlaps, including
// regions held through this same object: locks are not re-entrant. An unlock
// must name the offset and length of an earlier lock exactly. All locks
// vanish when the last handle closes.
//
// Threads: every operation enters the object's own recursive critical
// section. A caller that must keep several operations together (a seek and
// the read that follows on a disk file) holds the section around them with
// `Section()`; the operations enter it again. The positional ReadAt and
// WriteAt name their offset themselves and need no such bracket. Lock
// order: the file list's section (file_list.h) before a file's section,
// never the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/os/critical_section.h"

namespace tessel {

// Longest file name the engine keeps (a string of up to 255 characters).
inline constexpr size_t FILE_NAME_MAX = 255;
// Most logical handles one object holds at a time (the open count is 16-bit).
inline constexpr uint16_t FILE_HANDLES_MAX = 65535;

// Seek origins of the file layer.
inline constexpr int SEEK_FROM_BEGIN = 0;
inline constexpr int SEEK_FROM_CURRENT = 1;
inline constexpr int SEEK_FROM_END = 2;

// One region locked through a file object.
struct TFileLockEntry {
  int64_t Start;
  int64_t End;  // Start + Length - 1
  int64_t Length;
};

// One open logical handle.
struct TFileHandleEntry {
  int32_t Handle;
  int64_t Position;
};

class TAbstractFile {
 public:
  // A closed object for `name` (clamped to 255 characters) of the given kind.
  TAbstractFile(std::string name, bool inMemory, bool exclusive, bool temporary);
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // --- Virtual operations -------------------------------------------------

  // Index of `handle` in the handle list; -1 when absent or nothing is open.
  virtual int GetHandlePos(int32_t handle);
  // Size of the file in bytes.
  virtual int64_t GetFileSize();
  // Creates (or empties) the file and opens one handle on it.
  // REQUIRES: no handle is open. Returns the new handle number or a negated
  // engine code.
  virtual int32_t CreateNew();
  // Opens one more logical handle (position 0). Returns its number or a
  // negated engine code (TESSEL_OSEMFILE when the object holds the most
  // handles it can count).
  virtual int32_t Open();
  // Closes one handle. When it was the last, every lock of the object is
  // gone. Returns 0, -TESSEL_OSEBADF for an unknown handle, or a negated
  // engine code when the operating system failed to close (the handle is
  // closed all the same).
  virtual int32_t Close(int32_t handle);
  // Gives the object a new name (clamped to 255 characters). Returns 0 or a
  // negated engine code.
  virtual int32_t Rename(const std::string& newName);
  // Removes the file's contents. Returns 0 or a negated engine code.
  virtual int32_t Delete();
  // Read and write at the handle's position; return the number of bytes
  // moved or -1 on failure (unknown handle, negative count, I/O error). A
  // write of 0 bytes truncates (or extends) the file at the position.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count) = 0;
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count) = 0;
  // Read and write at byte `offset`, leaving the handle's position (and, for
  // a disk file, the shared file pointer) as it was. Return the number of
  // bytes moved (fewer for a read only at the end of the file, 0 at or past
  // it) or -1 on failure: unknown handle, negative offset or count, I/O
  // error. A write past the end grows the file (the gap reads as zeros); a
  // write of 0 bytes changes nothing (it does not truncate, unlike Write).
  virtual int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) = 0;
  virtual int32_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int32_t count) = 0;
  // ReadAt for the bytes of a file's header, which every lock of a shared
  // table reads again: a disk file may serve them from a view of its first
  // page without a system call (see TPhysicalFile). The result is that of
  // ReadAt, except that bytes within the view past the end of the file read
  // as zeros.
  virtual int32_t ReadHeadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
    return ReadAt(handle, offset, buffer, count);
  }
  // Forces written data to stable storage; false on failure.
  virtual bool Flush(int32_t handle);
  // Moves the handle's position: origin 0 from the start, 1 from the current
  // position, 2 from the end (the offset is added to the size). Returns the
  // new position, or -1 (position unchanged) for an unknown handle, an
  // unknown origin or a target before the start of the file.
  virtual int64_t Seek(int32_t handle, int origin, int64_t offset);
  // Locks or unlocks [offset, offset + length - 1] without waiting. A lock
  // fails when it overlaps any held region, when the region is empty,
  // negative or overflows, or when no handle is open; an unlock fails unless an earlier lock had
  // exactly this offset and length (the lock stays in place then).
  virtual bool Lock(int64_t offset, int64_t length);
  virtual bool Unlock(int64_t offset, int64_t length);

  // --- State ----------------------------------------------------------------

  // The object's critical section; see the note on threads above.
  os::TCriticalSection& Section() { return section_; }

  bool InMemory() const { return inMemory_; }
  const std::string& FileName() const { return fileName_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  // Set on an in-memory file opened temporary: the registry deletes it when
  // its last handle closes, as the platform does with a temporary disk file.
  bool DeleteOnLastClose() const { return deleteOnLastClose_; }
  void SetDeleteOnLastClose(bool value) { deleteOnLastClose_ = value; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  uint16_t OpenCount() const { return openCount_; }
  int32_t LastHandle() const { return lastHandle_; }
  // A copy of the held regions, in the order of their offsets.
  std::vector<TFileLockEntry> LockList();

 protected:
  // Appends a handle at position 0 and returns its number, or a negated
  // engine code when no further handle can be counted or numbered.
  int32_t AddHandle();
  // Removes a handle; false when it is not open.
  bool RemoveHandle(int32_t handle);
  // The in-process lock list, for both kinds: true when the region was
  // recorded (or removed).
  bool AddLockEntry(int64_t offset, int64_t length);
  bool RemoveLockEntry(int64_t offset, int64_t length);
  void SetFileNameClamped(const std::string& name);

  os::TCriticalSection section_;
  const bool inMemory_;
  bool exclusive_;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool temporary_;
  bool deleteOnLastClose_ = false;
  std::string fileName_;
  int64_t fileSize_ = 0;
  // The held regions by their start: a transaction may hold a lock on each
  // of many thousand records, each checked and released in logarithmic time.
  std::map<int64_t, TFileLockEntry> locks_;
  std::vector<TFileHandleEntry> handles_;
  uint16_t openCount_ = 0;
  int32_t lastHandle_ = 0;
};

}  // namespace tessel
