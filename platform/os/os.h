// The operating-system layer: files, byte-range locks, time, ids and system
// facts. Engine code reaches the operating system only through this header.
//
// Every call goes through one replaceable `TOSInterface`. The default
// implementation is the Linux one (os_linux.cpp); tests install a wrapper
// (`TFaultInjectionOS`, fault_injection.h) that fails chosen calls or drops
// writes that were never flushed.
//
// Threads: the interface functions may be called from any thread; the Linux
// implementation guards its own tables. `SetCurrentOS` must only be called
// while no other thread uses the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::os {

// An operating-system file handle; negative values mean "no handle".
using TOSHandle = int64_t;
inline constexpr TOSHandle OS_INVALID_HANDLE = -1;

// Mode byte of OSFileOpen. Bits 0-1 select access, bits 4-7 sharing.
inline constexpr uint8_t OS_ACCESS_READ = 0;
inline constexpr uint8_t OS_ACCESS_WRITE = 1;
inline constexpr uint8_t OS_ACCESS_READWRITE = 2;
inline constexpr uint8_t OS_SHARE_EXCLUSIVE = 0x10;  // 0 or 1: no sharing
inline constexpr uint8_t OS_SHARE_DENYWRITE = 0x20;  // others may read
inline constexpr uint8_t OS_SHARE_DENYREAD = 0x30;   // others may write
inline constexpr uint8_t OS_SHARE_DENYNONE = 0x40;   // others may read and write

// Seek origins.
inline constexpr int OS_SEEK_BEGIN = 0;
inline constexpr int OS_SEEK_CURRENT = 1;
inline constexpr int OS_SEEK_END = 2;

// Bit 0 of OSFileAttr: the file carries the read-only attribute.
inline constexpr int32_t OS_ATTR_READONLY = 1;
// Bit 4 of OSFileAttr: the name is a directory.
inline constexpr int32_t OS_ATTR_DIRECTORY = 0x10;

// The region that share modes lock (above every engine region): four marker
// bytes, for open with read access, open with write access, denying reading
// and denying writing (see FileOpen). It is reserved: FileLock refuses
// regions reaching it.
inline constexpr int64_t OS_SHARE_REGION_OFFSET = int64_t{1} << 40;
inline constexpr int64_t OS_SHARE_REGION_LENGTH = 4;

// Platform code of OSGetPlatform (this layer reports a POSIX platform).
inline constexpr int32_t OS_PLATFORM_POSIX = 3;

// Every failing call returns its failure value (OS_INVALID_HANDLE, false,
// -1, ...) and leaves the reason in errno (OSLastError). Every name passes
// through OSMapPath first. A name that does not exist exactly is looked up
// again ignoring case (OSSameFileNameIgnoringCase) in its directory, for its
// last component only (the exact name wins when both exist), by FileOpen,
// FileCreate, FileDelete, FileRename (the old name), FileIdentityOfName,
// FileAttr, FileAge, SizeOfFile and TimeStampOfFile.
class TOSInterface {
 public:
  virtual ~TOSInterface() = default;

  // Opens an existing file. `mode` is the mode byte above; an access of 3 or
  // a sharing value above 4 fails with EINVAL, a directory with EISDIR.
  // Sharing is kept between every two opens of the file, in this process or
  // another, whatever access the descriptors have: an open fails with EACCES
  // when it asks for an access (reading, writing) that another open denies,
  // or denies an access that another open has. Sharing 0 or 1 denies both,
  // 2 (others may read) denies writing, 3 (others may write) denies reading,
  // 4 denies nothing. Of two conflicting opens made at the same moment at
  // least one fails. A temporary open is deleted when the last handle on the
  // file closes (see FileClose). Returns the handle or OS_INVALID_HANDLE.
  virtual TOSHandle FileOpen(const std::string& name, uint8_t mode, bool temporary) = 0;
  // Creates the file, or truncates an existing one, open for reading and
  // writing with no sharing. A file open anywhere else is left untouched and
  // the call fails with EACCES. An existing empty file is not truncated (a
  // truncation makes some file systems flush the file when it closes).
  // `temporary` only marks the file (this platform has no such mark); it is
  // NOT deleted on close.
  virtual TOSHandle FileCreate(const std::string& name, bool temporary) = 0;
  // Closes the handle, releasing its locks. When it was opened temporary, or
  // an earlier temporary close found the file still open in this process,
  // and no other handle anywhere holds the file, the file is deleted. (A
  // handle of another process closing last does not delete it.) An unknown
  // handle fails with EBADF.
  virtual bool FileClose(TOSHandle handle) = 0;
  // Delete and rename a file that nobody has open: while any handle, of this
  // process or another, is open on it the call fails with EACCES (the file
  // is held with no sharing across the change, so an open racing it fails
  // or finds the new state). A file this process may not read cannot be
  // checked and is deleted or renamed as the directory allows.
  virtual bool FileDelete(const std::string& name) = 0;
  // Renames a file; fails with EEXIST rather than replace an existing file.
  virtual bool FileRename(const std::string& oldName, const std::string& newName) = 0;
  // Exclusive, non-blocking byte-range lock. Fails at once when any byte of
  // the region is held by anybody, this process and this handle included;
  // that conflict fails with EAGAIN (see OSIsLockConflict). Every other
  // errno is a real failure: EINVAL for a length below 1, a negative offset
  // or a region reaching OS_SHARE_REGION_OFFSET, EBADF for an unknown handle.
  // Regions beyond the end of the file are fine. Locks vanish when the handle
  // closes. This holds also for a file that this process can only read (no
  // write permission for it, read-only file system), with one difference:
  // two such lockers asking for one free region at the same moment may both
  // fail (never both succeed).
  virtual bool FileLock(TOSHandle handle, int64_t offset, int64_t length) = 0;
  // Releases a lock taken through this handle with exactly this offset and
  // length; anything else fails with EINVAL and changes nothing.
  virtual bool FileUnlock(TOSHandle handle, int64_t offset, int64_t length) = 0;
  // Moves the handle's single file pointer (origin OS_SEEK_BEGIN, _CURRENT or
  // _END); returns the new position or -1.
  virtual int64_t FileSeek(TOSHandle handle, int origin, int64_t offset) = 0;
  // Move `count` bytes at the file pointer and advance it, retrying partial
  // transfers and interruptions. Return the number of bytes moved (fewer only
  // at the end of the file for a read), or -1 on failure (then the pointer
  // may have moved). Reading a handle opened for writing only, or writing one
  // opened for reading only, fails with EBADF. A write of 0 bytes does
  // nothing.
  virtual int32_t FileRead(TOSHandle handle, void* buffer, int32_t count) = 0;
  virtual int32_t FileWrite(TOSHandle handle, const void* buffer, int32_t count) = 0;
  // Move `count` bytes at byte `offset` of the file, neither using nor moving
  // the file pointer, so callers sharing one handle need not agree on where
  // it stands. Partial transfers and interruptions are retried. Return the
  // number of bytes moved (fewer only at the end of the file for a read; 0
  // for a read at or past the end), or -1 on failure. A negative offset or
  // count fails with EINVAL; access is checked as for FileRead and
  // FileWrite. A write past the end extends the file (the gap reads as
  // zeros); a write of 0 bytes does nothing, it never truncates.
  // The Linux layer uses pread and pwrite. The default here, for layers that
  // do not override it, seeks, transfers and puts the pointer back through
  // this interface's own calls: correct for one thread, but not atomic
  // against another thread's Seek and Read on the same handle.
  virtual int32_t FileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count);
  virtual int32_t FileWriteAt(TOSHandle handle, int64_t offset, const void* buffer,
                              int32_t count);
  // A read-only view of the first `length` bytes of an open, readable file
  // that every write to the file shows at once (the file's cached pages
  // back it), or nullptr when the layer offers none; the default offers
  // none, so that a layer wrapping the native one sees every read. Bytes
  // of the view past the end of the file read as zeros; a view whose file
  // was cut to nothing cannot be read (OSCopyFromFileHead says so).
  virtual const void* FileMapHead(TOSHandle handle, size_t length);
  // Gives up a view made by this layer's FileMapHead.
  virtual void FileUnmapHead(const void* view, size_t length);
  // Truncates (or extends) the file at the file pointer.
  virtual bool SetEndOfFile(TOSHandle handle) = 0;
  // Forces written data to disk (fdatasync).
  virtual bool FileFlush(TOSHandle handle) = 0;
  // Device and inode of an open handle: the identity of a shared file.
  virtual bool FileIdentity(TOSHandle handle, uint64_t& device, uint64_t& inode) = 0;
  // Device and inode of the file a name leads to (false, errno set, when it
  // names nothing). The default asks the native layer.
  virtual bool FileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode);

  // Attribute bits (OS_ATTR_READONLY when no write permission bit is set,
  // OS_ATTR_DIRECTORY for a directory), negative on failure.
  virtual int32_t FileAttr(const std::string& name) = 0;
  // Last-write time in packed local date-time form (date << 16 | time, date
  // (year - 1980) << 9 | month << 5 | day, time hour << 11 | minute << 5 |
  // second / 2), -1 when missing or a directory. Times outside 1980..2107
  // are clamped to that range, so an existing file never reports -1.
  virtual int32_t FileAge(const std::string& name) = 0;
  // Size and last-write time (local time, days since 1899-12-30) of a file;
  // 0 if absent.
  virtual int64_t SizeOfFile(const std::string& name) = 0;
  virtual double TimeStampOfFile(const std::string& name) = 0;
  // Replaces `names` with the names of the regular files matching the
  // pattern (a path whose last component may hold * and ? wildcards,
  // compared ignoring case; "x.*" also matches "x"), without path and,
  // unless `withExtensions`, without extension. In no particular order.
  virtual void ListFiles(std::vector<std::string>& names, const std::string& pattern,
                         bool withExtensions) = 0;
  virtual bool DirectoryExists(const std::string& name) = 0;
  // Creates one directory (its parent must exist); true when it exists after.
  virtual bool CreateDirectory(const std::string& name) = 0;

  virtual std::string GetCurrentDirectory() = 0;
  virtual std::string GetTempDirectory() = 0;
  virtual std::string GetModuleFileName() = 0;
  virtual std::string GetComputerName() = 0;
  virtual std::string GetUserName() = 0;
  virtual uint32_t GetProcessID() = 0;
  virtual uint32_t GetThreadID() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual uint32_t GetTickCount() = 0;
  // A pseudo-random number in [0, range); 0 when range is 0. The Linux
  // layer draws from a generator of the calling thread, seeded at the
  // thread's first draw (and again in a forked child) from the process id,
  // the thread id and the clock; a draw makes no system call.
  virtual uint32_t Random(uint32_t range) = 0;
};

// The interface in use, and the Linux implementation behind it by default.
TOSInterface& CurrentOS();
TOSInterface& NativeOS();
// Installs another interface; nullptr restores the native one. The caller
// keeps ownership.
void SetCurrentOS(TOSInterface* os);

// Installs an interface for the lifetime of the guard (tests).
class TScopedOS {
 public:
  explicit TScopedOS(TOSInterface& os);
  ~TScopedOS();
  TScopedOS(const TScopedOS&) = delete;
  TScopedOS& operator=(const TScopedOS&) = delete;

 private:
  TOSInterface* previous_;
};

// Maps a stored path onto this platform: "\" becomes "/", and a leading
// drive letter ("D:\Temp") is replaced by the directory named in the
// environment variable TESSEL_DRIVE_D (an unmapped drive maps to a path
// that does not exist). Other paths are returned unchanged.
std::string OSMapPath(const std::string& name);

// The free functions of the engine's interface, forwarding to CurrentOS().
TOSHandle OSFileOpen(const std::string& name, uint8_t mode, bool temporary);
TOSHandle OSFileCreate(const std::string& name, bool temporary);
bool OSFileClose(TOSHandle handle);
bool OSFileDelete(const std::string& name);
bool OSFileRename(const std::string& oldName, const std::string& newName);
bool OSFileLock(TOSHandle handle, int64_t offset, int64_t length);
bool OSFileUnlock(TOSHandle handle, int64_t offset, int64_t length);
int64_t OSFileSeek(TOSHandle handle, int origin, int64_t offset);
int32_t OSFileRead(TOSHandle handle, void* buffer, int32_t count);
int32_t OSFileWrite(TOSHandle handle, const void* buffer, int32_t count);
int32_t OSFileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count);
int32_t OSFileWriteAt(TOSHandle handle, int64_t offset, const void* buffer, int32_t count);
bool OSSetEndOfFile(TOSHandle handle);
bool OSFileFlush(TOSHandle handle);
// FileMapHead of the installed layer; a view is given up with
// OSUnmapFileHead, which goes to the native layer (the only one that
// makes views).
const void* OSMapFileHead(TOSHandle handle, size_t length);
void OSUnmapFileHead(const void* view, size_t length);
// Copies `count` bytes at `offset` of a view made by FileMapHead, without
// a system call; false when the file no longer holds the view's pages (it
// was cut to nothing since), leaving `buffer` undefined, so that the caller
// reads the bytes the ordinary way. REQUIRES offset + count <= the view's
// length.
bool OSCopyFromFileHead(const void* view, size_t offset, void* buffer, size_t count);
// Whether the native layer is the one installed.
bool OSNativeInstalled();
bool OSFileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode);
// File names ignore case under the upper-case mapping of the English (United
// States) locale over its code page (so "é" and "É" are one letter), byte
// for byte.
uint8_t OSFileNameUpper(uint8_t c);
bool OSSameFileNameIgnoringCase(std::string_view a, std::string_view b);
// Whether `name` matches `mask` ("*" any run of characters, "?" exactly
// one), ignoring case as above. A mask ending in ".*" also matches the name
// without any extension, so "*.*" matches every name.
bool OSMatchesFileMask(std::string_view name, std::string_view mask);
int32_t OSFileAttr(const std::string& name);
int32_t OSFileAge(const std::string& name);
bool OSFileExists(const std::string& name);  // OSFileAge != -1
int64_t OSSizeOfFile(const std::string& name);
double OSTimeStampOfFile(const std::string& name);
void OSListFiles(std::vector<std::string>& names, const std::string& pattern,
                 bool withExtensions);
bool OSDirectoryExists(const std::string& name);
bool OSCreateDirectory(const std::string& name);
// The last error number (errno) of the calling thread; implementations of
// TOSInterface set it on every failure.
int32_t OSLastError();
void OSSetLastError(int32_t error);
// The last error mapped onto an engine error code (TESSEL_OSENOENT, ...).
uint16_t OSLastNativeError();
// The mapping itself, for a given errno value.
uint16_t OSMapErrorToEngineCode(int32_t error);
// Whether a failed OSFileLock's error means "held by somebody else" (busy)
// rather than an I/O failure.
bool OSIsLockConflict(int32_t error);

std::string OSGetCurrentDirectory();  // with a trailing "/"
std::string OSGetTempDirectory();     // with a trailing "/"
std::string OSGetWindowsDirectory();  // the system configuration directory
std::string OSGetSystemDirectory();   // the system library directory
std::string OSGetModuleFileName();
std::string OSGetComputerName();  // at most 15 characters
std::string OSGetUserName();      // at most 255 characters
uint32_t OSGetProcessID();
uint32_t OSGetThreadID();
void OSSleep(uint32_t milliseconds);
uint32_t OSGetTickCount();
uint32_t OSRandom(uint32_t range);
std::string OSBackSlash();
std::string OSForwardSlash();
std::string OSColon();
std::string OSExtSeparator();
double OSGetVersion();  // major.minor of the kernel as a decimal number
int32_t OSGetPlatform();
// The resident memory of this process in bytes (0 when the system does not
// tell).
int64_t OSGetResidentMemory();

// Whether a standard stream of the process is a terminal (programs show
// progress only there).
enum TStandardStream : int { ssInput = 0, ssOutput = 1, ssError = 2 };
bool OSIsTerminal(TStandardStream stream);
// Reads one line from standard input; on a terminal `prompt` goes to
// standard error first and the typed characters are not echoed (for
// passwords). False at the end of input.
bool OSReadSecretLine(const std::string& prompt, std::string& line);

// The socket layer's last error of the calling thread (set by platform/net).
int32_t OSLastSocketError();
void OSSetLastSocketError(int32_t error);

}  // namespace tessel::os
