// An operating-system layer for tests: it wraps another TOSInterface and
// passes every call on, except that it can
//   - fail chosen calls: the Nth call from now of one kind of file operation,
//     or of any file operation, once or for good, with a chosen errno. A
//     failed call does not reach the wrapped layer (except FileClose, below)
//     and returns what a real failure returns: OS_INVALID_HANDLE, false, -1,
//     0 for SizeOfFile and TimeStampOfFile, an empty list for ListFiles.
//   - count calls per kind of file operation (failed calls included);
//   - lose every write and truncation made through it since the file was last
//     flushed, as a power failure would (DropUnflushedWrites), or, closer to
//     what a disk does when the power goes, keep each of them whole, drop it
//     or tear it at a random byte, applied in a random order
//     (SimulatePowerLoss);
//   - cut the power at the Nth write from now: that write and every file
//     operation after it fail with EIO until SimulatePowerLoss
//     (PowerOffAtWrite).
//
// Typical use:
//   TFaultInjectionOS faults;            // wraps NativeOS()
//   TScopedOS installed(faults);         // the engine now calls through it
//   faults.FailCall(opFileWrite, 2, EIO);  // the second write from now fails
//
// Model of durability: a successful FileFlush through any handle makes the
// whole file durable (as fdatasync does). Each write or SetEndOfFile records
// the bytes it overwrites and the size before it; DropUnflushedWrites plays
// those records back in reverse, so every file ends as it was at its last
// flush (or when it was first opened or created through the wrapper). A
// positional write (FileWriteAt) is recorded the same way at its offset,
// and neither it nor its record moves the file pointer. The truncation by
// FileCreate itself counts as durable. Files are told apart by
// device and inode, so two handles on one file share one record. A file
// whose handles are all closed is reopened by its last name to restore it;
// a file deleted since (or replaced by another under that name) is skipped.
// A handle asked for write access only is opened for reading too underneath,
// so the overwritten bytes can be read; reads through it still fail (EBADF).
//
// Only file operations (FileOpen .. CreateDirectory) can be counted or
// failed; the system facts (directories, names, ids, time, Random) pass
// straight through.
//
// Threads: every member may be called from any thread; one mutex serialises
// the file operations passing through the wrapper.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace tessel::os {

// The kinds of file operation the wrapper counts and can fail.
enum TOSOperation : uint8_t {
  opFileOpen,
  opFileCreate,
  opFileClose,
  opFileDelete,
  opFileRename,
  opFileLock,
  opFileUnlock,
  opFileSeek,
  opFileRead,
  opFileWrite,
  opFileReadAt,   // the positional calls are kinds of their own
  opFileWriteAt,
  opSetEndOfFile,
  opFileFlush,
  opFileIdentity,
  opFileAttr,
  opFileAge,
  opSizeOfFile,
  opTimeStampOfFile,
  opListFiles,
  opDirectoryExists,
  opCreateDirectory,
  opAnyFile,  // FailCall: any of the above; CallCount: all of them together
};
inline constexpr int OS_OPERATION_KINDS = opAnyFile;

class TFaultInjectionOS final : public TOSInterface {
 public:
  // Wraps `inner`, which must outlive the wrapper. No faults, counts at 0.
  explicit TFaultInjectionOS(TOSInterface& inner = NativeOS());
  TFaultInjectionOS(const TFaultInjectionOS&) = delete;
  TFaultInjectionOS& operator=(const TFaultInjectionOS&) = delete;

  // Arms a fault: the `nth` call of `operation` from now (1 = the next one)
  // fails with errno `error`; with `forGood`, that call and every later one
  // of the kind fail until ClearFaults. Several faults may be armed; each
  // counts calls on its own. A failed FileClose still closes the wrapped
  // handle, as close(2) releases the descriptor even when it reports an
  // error. REQUIRES nth >= 1 (0 is treated as 1).
  void FailCall(TOSOperation operation, uint32_t nth, int32_t error, bool forGood = false);
  // Disarms every fault.
  void ClearFaults();

  // The number of calls of `operation` made through the wrapper since it was
  // made or since ResetCounts.
  uint64_t CallCount(TOSOperation operation) const;
  void ResetCounts();

  // Undoes every write and truncation made through the wrapper since each
  // file's last successful flush, then forgets them. Handles stay open and
  // keep their file pointers. The calls it makes to the wrapped layer are
  // neither counted nor failed.
  void DropUnflushedWrites();
  // From the `nth` write (FileWrite or FileWriteAt; 1 = the next) on,
  // every file operation fails with EIO, as after a power cut: nothing
  // more reaches the files, nothing is flushed. REQUIRES nth >= 1.
  void PowerOffAtWrite(uint32_t nth);
  bool PoweredOff() const;
  // Ends a power cut as a killed process ends: everything written stays
  // (the operating system has it), the records are kept.
  void RestorePower();
  // What survives a power cut: every file is first put back as it was at
  // its last flush, then each write and truncation made since is, in an
  // order drawn from `seed`, dropped, applied whole, or (writes only)
  // applied up to a random byte. Afterwards the records are forgotten and
  // the power is on again. Handles stay open.
  void SimulatePowerLoss(uint64_t seed);

  TOSHandle FileOpen(const std::string& name, uint8_t mode, bool temporary) override;
  TOSHandle FileCreate(const std::string& name, bool temporary) override;
  bool FileClose(TOSHandle handle) override;
  bool FileDelete(const std::string& name) override;
  bool FileRename(const std::string& oldName, const std::string& newName) override;
  bool FileLock(TOSHandle handle, int64_t offset, int64_t length) override;
  bool FileUnlock(TOSHandle handle, int64_t offset, int64_t length) override;
  int64_t FileSeek(TOSHandle handle, int origin, int64_t offset) override;
  int32_t FileRead(TOSHandle handle, void* buffer, int32_t count) override;
  int32_t FileWrite(TOSHandle handle, const void* buffer, int32_t count) override;
  int32_t FileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count) override;
  int32_t FileWriteAt(TOSHandle handle, int64_t offset, const void* buffer,
                      int32_t count) override;
  bool SetEndOfFile(TOSHandle handle) override;
  bool FileFlush(TOSHandle handle) override;
  bool FileIdentity(TOSHandle handle, uint64_t& device, uint64_t& inode) override;
  // Passed through as it is, never failed nor counted.
  bool FileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode) override;
  int32_t FileAttr(const std::string& name) override;
  int32_t FileAge(const std::string& name) override;
  int64_t SizeOfFile(const std::string& name) override;
  double TimeStampOfFile(const std::string& name) override;
  void ListFiles(std::vector<std::string>& names, const std::string& pattern,
                 bool withExtensions) override;
  bool DirectoryExists(const std::string& name) override;
  bool CreateDirectory(const std::string& name) override;

  std::string GetCurrentDirectory() override { return inner_.GetCurrentDirectory(); }
  std::string GetTempDirectory() override { return inner_.GetTempDirectory(); }
  std::string GetModuleFileName() override { return inner_.GetModuleFileName(); }
  std::string GetComputerName() override { return inner_.GetComputerName(); }
  std::string GetUserName() override { return inner_.GetUserName(); }
  uint32_t GetProcessID() override { return inner_.GetProcessID(); }
  uint32_t GetThreadID() override { return inner_.GetThreadID(); }
  void Sleep(uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  uint32_t GetTickCount() override { return inner_.GetTickCount(); }
  uint32_t Random(uint32_t range) override { return inner_.Random(range); }

 private:
  struct TFault {
    TOSOperation operation;
    uint32_t remaining;  // calls still to let through before failing
    int32_t error;
    bool forGood;
  };
  // The state before one write or truncation: the bytes it replaced inside
  // the old size, and the old size.
  struct TUndo {
    int64_t offset;
    std::string bytes;
    int64_t oldSize;
    // What the operation did, for SimulatePowerLoss: the bytes a write
    // wrote at `offset`, or a truncation to `offset`.
    std::string written;
    bool truncation = false;
  };
  struct TFileKey {
    uint64_t device;
    uint64_t inode;
    auto operator<=>(const TFileKey&) const = default;
  };
  struct TFileRecord {
    std::string name;         // the name it was last opened or renamed by
    std::vector<TUndo> undo;  // oldest first
    int openHandles = 0;
  };
  struct THandleRecord {
    TFileKey key;
    bool canRead;
    bool canWrite;
  };

  // Counts a call of `operation` and decides whether it fails; on failure
  // sets errno. REQUIRES mutex_.
  bool Fails(TOSOperation operation);
  // Enters a handle fresh from the wrapped layer into the tables.
  void Track(TOSHandle handle, const std::string& name, bool canRead, bool canWrite);
  // Records the state the range [offset, offset + count) of the handle's
  // file had, or the truncation at `offset` when `truncate`; an offset of -1
  // stands for the file pointer. The pointer is left where it was.
  // REQUIRES mutex_.
  void RecordUndo(TOSHandle handle, int64_t offset, int32_t count, bool truncate,
                  const void* written = nullptr);
  // Writes one file's records back through `handle`. REQUIRES mutex_.
  void Restore(TOSHandle handle, const std::vector<TUndo>& undo);
  // Calls `body` with a writable handle of each file that has records
  // (reopened by name when none is open; skipped when the name now holds
  // another file), then forgets the records. REQUIRES mutex_.
  template <typename TBody>
  void ForEachChangedFile(TBody body);

  TOSInterface& inner_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<TFault> faults_;
  uint64_t counts_[OS_OPERATION_KINDS] = {};
  std::map<TFileKey, TFileRecord> files_;
  std::map<TOSHandle, THandleRecord> handles_;
  uint32_t powerOffCountdown_ = 0;  // writes until the power goes; 0: never
  bool poweredOff_ = false;
};

}  // namespace tessel::os
