// One user's view of one file: a logical handle on a shared file object of
// the process-wide registry (file_list.h). The data, index and blob files of
// a table derive from it and read and check their headers after the base
// operations.
//
// Every failure is raised as ETesselEngineError with the file name as the
// table context: the registry's negated codes as their positive codes, a
// short read as TESSEL_READERR, a short write or failed flush as
// TESSEL_WRITEERR. Operations that need an open file raise TESSEL_OSEBADF on
// a closed handler.
//
// Disk files: all handles of one file share the single operating-system file
// pointer, so a Seek and the Read or Write after it must run under the
// file's section: LockFileHandler ... UnlockFileHandler, or a
// TFileHandlerGuard. That classic pair keeps working as before. ReadAt and
// WriteAt name their offset instead: one call, no seek, no section, and the
// shared pointer (or an in-memory handle's position) is left alone.
//
// Threads: a handler is used by one thread at a time; the shared file
// object it refers to guards itself.
#pragma once

#include <cstdint>
#include <string>

#include "engine/support/abstract_file.h"
#include "engine/support/file_list.h"

namespace tessel {

class TFileHandler {
 public:
  // A closed handler for `fileName` (clamped to 255 characters).
  explicit TFileHandler(std::string fileName = {}, bool inMemory = false);
  // Closes the handle if one is still held; never raises.
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // --- Virtual operations -------------------------------------------------

  // Opens one handle with the handler's exclusive and temporary flags and
  // records the read-only results; does nothing when already open.
  // Raises TESSEL_OSENOENT when the file does not exist, TESSEL_OSEACCES
  // when it is open exclusively elsewhere in the process (or exclusive use
  // is asked while others have it open), or the mapped operating-system
  // error. Takes the registry's section.
  virtual void OpenFile();
  // Closes the held handle, if any; the handler is closed afterwards even
  // when the registry reports an error, which is then raised.
  virtual void CloseFile();
  // Creates (or truncates) the file and opens one handle on it, exclusive
  // until closed. Raises TESSEL_OSEACCES when the file is open, or the
  // mapped operating-system error.
  virtual void CreateFile();
  // Deletes the file. REQUIRES: nobody has it open (else TESSEL_OSEACCES);
  // TESSEL_OSENOENT for a missing in-memory file, mapped errors on disk.
  virtual void DeleteFile();
  // Renames the file; on success the handler takes the new name. Errors as
  // DeleteFile.
  virtual void RenameFile(const std::string& newName);
  // Copies the open file into a new file `destinationName` of the same
  // kind, or the file `sourceName` (opened exclusive) over the open file;
  // progress as TFileList::CopyToFile. REQUIRES: open (else TESSEL_OSEBADF).
  // Raises the registry's errors. Takes the registry's and the file's
  // sections.
  virtual void CopyToFile(const std::string& destinationName, bool compress, void* userData,
                          TProgressCallback callback, int32_t step);
  virtual void CopyFromFile(const std::string& sourceName, bool compress, void* userData,
                            TProgressCallback callback, int32_t step);
  // Reads up to `count` bytes at the handle's position; returns the number
  // read. Fewer than `count` raises TESSEL_READERR unless `allowShort`; a
  // failed read always does.
  virtual int32_t Read(void* buffer, int32_t count, bool allowShort = false);
  // Writes `count` bytes at the handle's position; a short or failed write
  // raises TESSEL_WRITEERR. A count of 0 truncates the file at the position.
  virtual void Write(const void* buffer, int32_t count);
  // Forces written data to stable storage; failure raises TESSEL_WRITEERR.
  virtual void Flush();

  // --- Non-virtual operations ---------------------------------------------

  // Reads up to `count` bytes at byte `offset`; returns the number read.
  // Fewer than `count` (the end of the file) raises TESSEL_READERR unless
  // `allowShort`; a failed read, or a negative offset or count, always
  // does. Neither uses nor moves the position. Takes no section for the
  // transfer. REQUIRES: open (else TESSEL_OSEBADF).
  int32_t ReadAt(int64_t offset, void* buffer, int32_t count, bool allowShort = false);
  // ReadAt for header bytes read again at every lock: a disk file may serve
  // them without a system call (TAbstractFile::ReadHeadAt); bytes past the
  // end of the file may then read as zeros instead of making the read short.
  int32_t ReadHeadAt(int64_t offset, void* buffer, int32_t count, bool allowShort = false);
  // Writes `count` bytes at byte `offset`, growing the file when it lies
  // past the end; a short or failed write, or a negative offset or count,
  // raises TESSEL_WRITEERR. A count of 0 writes nothing (it does NOT
  // truncate, unlike Write). The position is not used or moved.
  // REQUIRES: open (else TESSEL_OSEBADF).
  void WriteAt(int64_t offset, const void* buffer, int32_t count);

  // Moves the position: origin 0 from the start, 1 from the current
  // position, 2 from the end (offset added to the size). Returns the new
  // position. A seek that fails (a target before the start of the file)
  // raises TESSEL_READERR, because the read or write meant for the new
  // position would otherwise hit the old one.
  int64_t Seek(int64_t offset, int origin);
  // Seek(0, 1).
  int64_t GetPos();
  // The size, found by seeking to the end; the position is restored, also
  // when that seek fails. Takes the file's section.
  int64_t GetSize();
  // Opens (true) or closes through the virtual OpenFile/CloseFile when the
  // value differs from the current state.
  void SetIsOpen(bool value);
  // Whether the file exists (registered, or on disk).
  bool Exists();
  // Locks (lock = true) or unlocks one region of the shared file without
  // waiting; false when that fails or no file is open.
  bool LockRegion(int64_t offset, int64_t length, bool lock);
  // Enter and leave the shared file object's section; nothing while
  // closed. REQUIRES: do not close the handler between the two.
  void LockFileHandler();
  void UnlockFileHandler();

  // --- State ----------------------------------------------------------------

  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value) { inMemory_ = value; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  // Results of the last open.
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  bool IsOpen() const { return isOpen_; }
  int32_t Handle() const { return handle_; }
  // The shared file object while open, else nullptr.
  TAbstractFile* File() const { return file_; }

 protected:
  // Raises `code` naming the file.
  [[noreturn]] void RaiseFileError(uint16_t code) const;
  // Raises a negated registry result, if it is one.
  void CheckResult(int32_t result) const;
  // The shared file object; raises TESSEL_OSEBADF while closed.
  TAbstractFile& OpenedFile() const;

 private:
  bool inMemory_;
  std::string fileName_;
  int32_t handle_ = 0;
  TAbstractFile* file_ = nullptr;
  bool exclusive_ = false;
  bool temporary_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  bool isOpen_ = false;
};

// Holds a handler's file section (LockFileHandler) for the guard's lifetime.
// REQUIRES: the handler stays open while the guard lives.
class TFileHandlerGuard {
 public:
  explicit TFileHandlerGuard(TFileHandler& handler) : file_(handler.File()) {
    if (file_ != nullptr) file_->Section().Enter();
  }
  ~TFileHandlerGuard() {
    if (file_ != nullptr) file_->Section().Leave();
  }
  TFileHandlerGuard(const TFileHandlerGuard&) = delete;
  TFileHandlerGuard& operator=(const TFileHandlerGuard&) = delete;

 private:
  TAbstractFile* file_;
};

}  // namespace tessel
