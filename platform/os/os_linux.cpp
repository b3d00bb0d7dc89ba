// The Linux implementation of the operating-system layer (NativeOS()).
//
// A handle is a file descriptor. Beside every descriptor it handed out, the
// layer keeps one entry in its handle table, guarded by one mutex:
//   - the access the caller asked for. The descriptor itself is opened for
//     reading and writing whenever the file allows it, because a write
//     (exclusive) lock needs a writable descriptor; the asked-for access is
//     enforced here instead.
//   - the regions locked through the handle. Byte-range locks are
//     open-file-description locks (F_OFD_SETLK), which conflict between
//     descriptors of this and other processes, but never between locks of one
//     descriptor, and the kernel "unlocks" a range that was never locked. The
//     table makes a second lock of an overlapping region through the same
//     handle fail, and an unlock succeed only for exactly a held region.
//   - the file's identity and path, for deleting temporary files on close.
//
// Share modes live in four bytes at OS_SHARE_REGION_OFFSET: one marker byte
// each for "open with read access", "open with write access", "denies
// reading to others" and "denies writing to others". An open holds a shared
// (read) lock on each marker that applies to it, and none on the others.
// Two opens conflict when one asks for an access the other denies. An open
// sets its markers first and then asks the kernel (F_OFD_GETLK) whether any
// other descriptor holds a marker it conflicts with; if so it drops its
// markers again and fails. Of two conflicting opens racing each other at
// least one therefore fails (both may), and never both succeed. Only
// shared locks and tests are used, so a descriptor that can only read the
// file takes part in full.
//
// After the markers are set the open checks that its path still names the
// file it opened: a delete or rename that held the file exclusively
// (FileDelete, FileRename) may have run between the open and the markers,
// and the open then starts again on what the path names now.
//
// Exclusive byte-range locks on a descriptor that cannot write (the file is
// only readable for this process): the kernel gives such a descriptor only
// shared locks, which never conflict with one another. The layer then takes
// the shared lock and asks the kernel whether any other descriptor holds a
// lock on the region; if one does it drops its lock and reports the region
// busy. Two such lockers racing for one free region may both fail, but never
// both hold it; against writable descriptors the kernel decides alone.
//
// Invariants, kept under the mutex:
//   - every region in a handle's table is locked by the kernel through that
//     descriptor; no two regions of one handle overlap; none reaches the
//     share region at OS_SHARE_REGION_OFFSET;
//   - every descriptor in the table holds its share markers. They are never
//     in the region table, so FileUnlock cannot drop them.
//   - a descriptor leaves the table before it is closed.
//
// Delete on close: a handle opened temporary, when closed, takes the two
// deny markers and asks whether any other descriptor (of any process) still
// holds a marker. If none does, it deletes the file (when its path still
// names the same file). If one does and it belongs to this process, the
// file is remembered and the probe repeats whenever a handle on it closes.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "platform/os/os.h"

namespace tessel::os {
namespace {

struct THandleState {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool canRead = false;  // the access the caller asked for
  bool canWrite = false;
  bool descriptorReadable = false;  // the access the descriptor really has
  bool descriptorWritable = false;
  bool deleteOnClose = false;
  // Offset -> length of every region locked through the handle, in order,
  // so that a transaction holding many record locks checks and releases
  // each in logarithmic time.
  std::map<int64_t, int64_t> regions;
};

struct TPendingDelete {
  uint64_t device;
  uint64_t inode;
  std::string path;
};

// What a read or write needs to know about a handle.
struct TAccess {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
};

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirPtr = std::unique_ptr<DIR, TDirCloser>;

void SplitPath(const std::string& path, std::string& directory, std::string& base) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory.clear();
    base = path;
  } else {
    directory = path.substr(0, slash + 1);
    base = path.substr(slash + 1);
  }
}

// The mapped path of `name`; when nothing of that exact name exists, the
// entry of its directory whose name matches the last component ignoring case
// (the smallest such name if there are several, so the choice is stable).
std::string ResolveName(const std::string& name) {
  std::string path = OSMapPath(name);
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) == 0) return path;
  const int savedError = errno;
  std::string directory, base;
  SplitPath(path, directory, base);
  if (base.empty() || base == "." || base == "..") return path;
  TDirPtr dir(::opendir(directory.empty() ? "." : directory.c_str()));
  std::string found;
  if (dir) {
    while (const dirent* entry = ::readdir(dir.get())) {
      if (OSSameFileNameIgnoringCase(entry->d_name, base) &&
          (found.empty() || found > entry->d_name)) {
        found = entry->d_name;
      }
    }
  }
  errno = savedError;
  return found.empty() ? path : directory + found;
}

// Repeats `step(done)`, one system call moving bytes from position `done`,
// until `count` bytes have moved, retrying interrupted calls. A call that
// moves nothing ends a read (end of file) and fails a write with EIO (no
// progress and no reason given: never spin). Returns the bytes moved or -1.
template <typename Step>
int32_t Transfer(int32_t count, bool zeroEndsTransfer, Step step) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t moved = step(done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (moved == 0) {
      if (zeroEndsTransfer) break;
      errno = EIO;
      return -1;
    }
    done += static_cast<int32_t>(moved);
  }
  return done;
}

// A non-blocking lock request (F_OFD_SETLK) or lock test (F_OFD_GETLK) for
// a region on the open file description of `fd`, repeated when interrupted.
bool OfdRequest(int fd, int command, short type, int64_t offset, int64_t length,
                struct flock& lock) {
  lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  while (::fcntl(fd, command, &lock) == -1) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool OfdLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock {};
  return OfdRequest(fd, F_OFD_SETLK, type, offset, length, lock);
}

bool IsConflict(int error) { return error == EAGAIN || error == EACCES; }

// 1 when a description other than `fd`'s holds a lock on some byte of the
// region, 0 when none does, -1 (errno set) when the kernel cannot tell.
int HeldByOther(int fd, int64_t offset, int64_t length) {
  struct flock probe {};
  if (!OfdRequest(fd, F_OFD_GETLK, F_WRLCK, offset, length, probe)) return -1;
  return probe.l_type == F_UNLCK ? 0 : 1;
}

// The share markers, in the order of their bytes from OS_SHARE_REGION_OFFSET.
enum TShareMarker { smRead = 0, smWrite = 1, smDenyRead = 2, smDenyWrite = 3, smCount = 4 };

// What one open holds of the share region.
struct TShare {
  bool marker[smCount] = {};

  static TShare Of(bool read, bool write, bool denyRead, bool denyWrite) {
    TShare share;
    share.marker[smRead] = read;
    share.marker[smWrite] = write;
    share.marker[smDenyRead] = denyRead;
    share.marker[smDenyWrite] = denyWrite;
    return share;
  }
  // The markers of others this open conflicts with: an access it denies, a
  // denial of an access it has.
  TShare Conflicts() const {
    return Of(marker[smDenyRead], marker[smDenyWrite], marker[smRead], marker[smWrite]);
  }
};

// Calls `step(offset, length)` for each run of consecutive markers that are
// set, until a step fails; whether all succeeded.
template <typename Step>
bool ForEachMarkerRun(const TShare& share, Step step) {
  for (int first = 0; first < smCount;) {
    if (!share.marker[first]) {
      ++first;
      continue;
    }
    int end = first + 1;
    while (end < smCount && share.marker[end]) ++end;
    if (!step(OS_SHARE_REGION_OFFSET + first, int64_t{end - first})) return false;
    first = end;
  }
  return true;
}

// Sets the markers of `share` on `fd` and then checks that no other
// description holds a marker they conflict with. On a conflict (EACCES) or a
// failure the markers set here are dropped again. `readable`: the
// descriptor can read, so its markers are shared locks; a write-only
// descriptor can only hold exclusive ones (two such opens always conflict).
bool TakeShare(int fd, const TShare& share, bool readable) {
  const short type = readable ? F_RDLCK : F_WRLCK;
  const bool set = ForEachMarkerRun(share, [&](int64_t offset, int64_t length) {
    return OfdLock(fd, type, offset, length);
  });
  int error = 0;
  if (!set) {
    error = IsConflict(errno) ? EACCES : errno;
  } else {
    ForEachMarkerRun(share.Conflicts(), [&](int64_t offset, int64_t length) {
      const int held = HeldByOther(fd, offset, length);
      if (held != 0) error = held > 0 ? EACCES : errno;
      return held == 0;
    });
  }
  if (error == 0) return true;
  ForEachMarkerRun(share, [&](int64_t offset, int64_t length) {
    return OfdLock(fd, F_UNLCK, offset, length);
  });
  errno = error;
  return false;
}

// The markers of an open with the given access and sharing value.
TShare ShareOfOpen(bool read, bool write, int sharing) {
  const bool denyRead = sharing <= 1 || sharing == 3;
  const bool denyWrite = sharing <= 2;
  return TShare::Of(read, write, denyRead, denyWrite);
}

// Takes an exclusive lock on a region through a descriptor that can only
// read: a shared lock, kept only when no other description holds any lock
// on the region (EAGAIN otherwise).
bool ReadOnlyExclusiveLock(int fd, int64_t offset, int64_t length) {
  if (!OfdLock(fd, F_RDLCK, offset, length)) return false;
  const int held = HeldByOther(fd, offset, length);
  if (held == 0) return true;
  const int error = held > 0 ? EAGAIN : errno;
  OfdLock(fd, F_UNLCK, offset, length);
  errno = error;
  return false;
}

// Errors after which opening for reading and writing may still succeed for
// the access actually asked.
bool MayRetryNarrower(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// 0001-01-01 is day 0 of this count (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra);
}

bool StatName(const std::string& name, struct stat& info) {
  // The exact name is the common case: one call, and the case fallback only
  // when it names nothing.
  const std::string mapped = OSMapPath(name);
  if (!mapped.empty() && ::stat(mapped.c_str(), &info) == 0) return true;
  const std::string path = ResolveName(name);
  return path != mapped && ::stat(path.c_str(), &info) == 0;
}

// Random numbers: one generator per thread, so a draw takes no lock and
// makes no system call. It is seeded at the thread's first draw from the
// process id, the thread id, two clocks and a process-wide sequence number
// (two threads never start alike), and again after a fork.
struct TThreadRandom {
  std::mt19937 engine;
  uint64_t generation = UINT64_MAX;  // fork generation it was seeded in
};

thread_local TThreadRandom threadRandom;

// Moved on in every child process a fork creates (pthread_atfork).
std::atomic<uint64_t> forkGeneration{0};
std::atomic<uint32_t> seedSequence{0};

void OnForkChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

void SeedThreadRandom(TThreadRandom& random, uint64_t generation) {
  const uint64_t wall = static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  const uint64_t steady = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  const uint32_t sequence = seedSequence.fetch_add(1, std::memory_order_relaxed);
  std::seed_seq seed{static_cast<uint32_t>(::getpid()),
                     static_cast<uint32_t>(::gettid()),
                     static_cast<uint32_t>(wall),
                     static_cast<uint32_t>(wall >> 32),
                     static_cast<uint32_t>(steady),
                     static_cast<uint32_t>(steady >> 32),
                     sequence,
                     static_cast<uint32_t>(generation)};
  random.engine.seed(seed);
  random.generation = generation;
}

class TLinuxOS final : public TOSInterface {
 public:
  TLinuxOS() { ::pthread_atfork(nullptr, nullptr, &OnForkChild); }

  TOSHandle FileOpen(const std::string& name, uint8_t mode, bool temporary) override {
    const int access = mode & 0x03;
    const int sharing = mode >> 4;
    if (access == 3 || sharing > 4) {
      errno = EINVAL;
      return OS_INVALID_HANDLE;
    }
    const int asked = access == OS_ACCESS_READ    ? O_RDONLY
                      : access == OS_ACCESS_WRITE ? O_WRONLY
                                                  : O_RDWR;
    const int common = O_CLOEXEC | O_NOCTTY;
    const TShare share =
        ShareOfOpen(access != OS_ACCESS_WRITE, access != OS_ACCESS_READ, sharing);
    return OpenAndRegister([&](std::string& path, THandleState& state) {
      path = ResolveName(name);
      int flags = O_RDWR;
      int fd = ::open(path.c_str(), O_RDWR | common);
      if (fd < 0 && asked != O_RDWR && MayRetryNarrower(errno)) {
        flags = asked;
        fd = ::open(path.c_str(), asked | common);
      }
      state.canRead = access != OS_ACCESS_WRITE;
      state.canWrite = access != OS_ACCESS_READ;
      state.descriptorReadable = flags != O_WRONLY;
      state.descriptorWritable = flags != O_RDONLY;
      state.deleteOnClose = temporary;
      return fd;
    }, share, nullptr);
  }

  TOSHandle FileCreate(const std::string& name, bool /*temporary: no such mark here*/) override {
    struct stat created {};
    const TOSHandle handle = OpenAndRegister(
        [&](std::string& path, THandleState& state) {
          // Names ignore case: creating over an existing file whose name
          // differs only in case replaces that file instead of adding a
          // second one.
          path = ResolveName(name);
          state.canRead = state.canWrite = true;
          state.descriptorReadable = state.descriptorWritable = true;
          // No O_TRUNC: a file somebody else has open must survive the
          // failed create, so the truncation waits for the share markers.
          return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        },
        ShareOfOpen(true, true, 0), &created);
    if (handle == OS_INVALID_HANDLE) return handle;
    // A new file is empty already. Truncating it anyway would cost a flush
    // on close on file systems that guard against replace-by-truncate.
    if (created.st_size > 0 && ::ftruncate(static_cast<int>(handle), 0) != 0) {
      const int error = errno;
      FileClose(handle);
      errno = error;
      return OS_INVALID_HANDLE;
    }
    return handle;
  }

  bool FileClose(TOSHandle handle) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      errno = EBADF;
      return false;
    }
    const int fd = static_cast<int>(handle);
    const THandleState state = std::move(it->second);
    handles_.erase(it);

    const auto pending = FindPending(state.device, state.inode);
    if (state.deleteOnClose || pending != pending_.end()) {
      // Denying all access to others succeeds only when nobody else holds
      // the file; it also keeps new opens out until the descriptor closes.
      if (TakeShare(fd, TShare::Of(false, false, true, true), state.descriptorReadable)) {
        // The name it has now, which a rename may have changed since the open.
        const std::string path =
            CurrentPath(fd, pending != pending_.end() ? pending->path : state.path);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 &&
            static_cast<uint64_t>(info.st_dev) == state.device &&
            static_cast<uint64_t>(info.st_ino) == state.inode) {
          ::unlink(path.c_str());
        }
        if (pending != pending_.end()) pending_.erase(pending);
      } else {
        // Only a handle of this process can repeat the probe; without one the
        // entry would outlive the file and might match a later one.
        const bool heldHere = HeldInProcess(state.device, state.inode);
        if (heldHere && pending == pending_.end()) {
          pending_.push_back({state.device, state.inode, state.path});
        } else if (!heldHere && pending != pending_.end()) {
          pending_.erase(pending);
        }
      }
    }
    // Linux releases the descriptor even when close reports an error, and an
    // interrupted close has closed it too.
    if (::close(fd) != 0 && errno != EINTR) return false;
    return true;
  }

  bool FileDelete(const std::string& name) override {
    const std::string path = ResolveName(name);
    const THeldForChange held(path);
    if (!held.ok) return false;
    return ::unlink(path.c_str()) == 0;
  }

  bool FileRename(const std::string& oldName, const std::string& newName) override {
    const std::string from = ResolveName(oldName);
    const std::string to = OSMapPath(newName);
    const THeldForChange held(from);
    if (!held.ok) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: check, then rename. Renaming
    // a file onto itself in another case is allowed.
    struct stat target {};
    struct stat source {};
    if (::lstat(to.c_str(), &target) == 0 &&
        !(::lstat(from.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
          source.st_ino == target.st_ino)) {
      errno = EEXIST;
      return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool FileLock(TOSHandle handle, int64_t offset, int64_t length) override {
    if (length <= 0 || offset < 0 || offset > OS_SHARE_REGION_OFFSET - length) {
      errno = EINVAL;
      return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      errno = EBADF;
      return false;
    }
    THandleState& state = it->second;
    const int64_t last = offset + length - 1;
    // Held regions never overlap one another, so only the last one that
    // starts at or before `last` can overlap the new one.
    const auto after = state.regions.upper_bound(last);
    if (after != state.regions.begin()) {
      const auto& [heldOffset, heldLength] = *std::prev(after);
      if (heldOffset + heldLength - 1 >= offset) {
        errno = EAGAIN;
        return false;
      }
    }
    const int fd = static_cast<int>(handle);
    const bool locked = state.descriptorWritable ? OfdLock(fd, F_WRLCK, offset, length)
                                                 : ReadOnlyExclusiveLock(fd, offset, length);
    if (!locked) {
      if (IsConflict(errno)) errno = EAGAIN;
      return false;
    }
    state.regions.emplace(offset, length);
    return true;
  }

  bool FileUnlock(TOSHandle handle, int64_t offset, int64_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      errno = EBADF;
      return false;
    }
    std::map<int64_t, int64_t>& regions = it->second.regions;
    const auto region = regions.find(offset);
    if (region == regions.end() || region->second != length) {
      errno = EINVAL;
      return false;
    }
    if (!OfdLock(static_cast<int>(handle), F_UNLCK, offset, length)) return false;
    regions.erase(region);
    return true;
  }

  int64_t FileSeek(TOSHandle handle, int origin, int64_t offset) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return -1;
    int whence;
    switch (origin) {
      case OS_SEEK_BEGIN:
        whence = SEEK_SET;
        break;
      case OS_SEEK_CURRENT:
        whence = SEEK_CUR;
        break;
      case OS_SEEK_END:
        whence = SEEK_END;
        break;
      default:
        errno = EINVAL;
        return -1;
    }
    return ::lseek(access.fd, offset, whence);
  }

  int32_t FileRead(TOSHandle handle, void* buffer, int32_t count) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return -1;
    if (!access.canRead) {
      errno = EBADF;
      return -1;
    }
    if (count < 0) {
      errno = EINVAL;
      return -1;
    }
    char* bytes = static_cast<char*>(buffer);
    return Transfer(count, true, [&](int32_t done) {
      return ::read(access.fd, bytes + done, static_cast<size_t>(count - done));
    });
  }

  int32_t FileWrite(TOSHandle handle, const void* buffer, int32_t count) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return -1;
    if (!access.canWrite) {
      errno = EBADF;
      return -1;
    }
    if (count < 0) {
      errno = EINVAL;
      return -1;
    }
    const char* bytes = static_cast<const char*>(buffer);
    return Transfer(count, false, [&](int32_t done) {
      return ::write(access.fd, bytes + done, static_cast<size_t>(count - done));
    });
  }

  const void* FileMapHead(TOSHandle handle, size_t length) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0 || !access.canRead || length == 0) return nullptr;
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, access.fd, 0);
    return view == MAP_FAILED ? nullptr : view;
  }

  void FileUnmapHead(const void* view, size_t length) override {
    if (view != nullptr) ::munmap(const_cast<void*>(view), length);
  }

  int32_t FileReadAt(TOSHandle handle, int64_t offset, void* buffer, int32_t count) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return -1;
    if (!access.canRead) {
      errno = EBADF;
      return -1;
    }
    if (offset < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    char* bytes = static_cast<char*>(buffer);
    return Transfer(count, true, [&](int32_t done) {
      return ::pread(access.fd, bytes + done, static_cast<size_t>(count - done),
                     static_cast<off_t>(offset + done));
    });
  }

  int32_t FileWriteAt(TOSHandle handle, int64_t offset, const void* buffer,
                      int32_t count) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return -1;
    if (!access.canWrite) {
      errno = EBADF;
      return -1;
    }
    if (offset < 0 || count < 0) {
      errno = EINVAL;
      return -1;
    }
    const char* bytes = static_cast<const char*>(buffer);
    return Transfer(count, false, [&](int32_t done) {
      return ::pwrite(access.fd, bytes + done, static_cast<size_t>(count - done),
                      static_cast<off_t>(offset + done));
    });
  }

  bool SetEndOfFile(TOSHandle handle) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return false;
    if (!access.canWrite) {
      errno = EBADF;
      return false;
    }
    const off_t position = ::lseek(access.fd, 0, SEEK_CUR);
    if (position < 0) return false;
    while (::ftruncate(access.fd, position) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool FileFlush(TOSHandle handle) override {
    const TAccess access = Lookup(handle);
    if (access.fd < 0) return false;
    return ::fdatasync(access.fd) == 0;
  }

  bool FileIdentity(TOSHandle handle, uint64_t& device, uint64_t& inode) override {
    // Read when the handle was opened: a file's identity never changes.
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      errno = EBADF;
      return false;
    }
    device = it->second.device;
    inode = it->second.inode;
    return true;
  }

  bool FileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode) override {
    struct stat info {};
    if (!StatName(name, info)) return false;
    device = static_cast<uint64_t>(info.st_dev);
    inode = static_cast<uint64_t>(info.st_ino);
    return true;
  }

  int32_t FileAttr(const std::string& name) override {
    struct stat info {};
    if (!StatName(name, info)) return -1;
    int32_t attributes = 0;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= OS_ATTR_READONLY;
    if (S_ISDIR(info.st_mode)) attributes |= OS_ATTR_DIRECTORY;
    return attributes;
  }

  int32_t FileAge(const std::string& name) override {
    struct stat info {};
    if (!StatName(name, info)) return -1;
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    struct tm local {};
    const time_t seconds = info.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr) {
      local = {};
      local.tm_year = 80;
      local.tm_mday = 1;
    }
    int year = local.tm_year + 1900;
    if (year < 1980) {
      year = 1980;
      local.tm_mon = 0;
      local.tm_mday = 1;
      local.tm_hour = local.tm_min = local.tm_sec = 0;
    } else if (year > 2107) {
      year = 2107;
      local.tm_mon = 11;
      local.tm_mday = 31;
      local.tm_hour = 23;
      local.tm_min = 59;
      local.tm_sec = 58;
    }
    const uint32_t date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return static_cast<int32_t>(date << 16 | time);
  }

  int64_t SizeOfFile(const std::string& name) override {
    struct stat info {};
    if (!StatName(name, info) || !S_ISREG(info.st_mode)) return 0;
    return static_cast<int64_t>(info.st_size);
  }

  double TimeStampOfFile(const std::string& name) override {
    struct stat info {};
    if (!StatName(name, info)) return 0.0;
    struct tm local {};
    const time_t seconds = info.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr) return 0.0;
    const int64_t days =
        DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) -
        DaysFromCivil(1899, 12, 30);
    const int64_t milliseconds =
        (int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
        info.st_mtim.tv_nsec / 1000000;
    return static_cast<double>(days) + static_cast<double>(milliseconds) / 86400000.0;
  }

  void ListFiles(std::vector<std::string>& names, const std::string& pattern,
                 bool withExtensions) override {
    names.clear();
    std::string directory, base;
    SplitPath(OSMapPath(pattern), directory, base);
    if (base.empty()) return;
    TDirPtr dir(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == ".." || !OSMatchesFileMask(entryName, base)) continue;
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
        struct stat info {};
        regular = ::fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
      }
      if (!regular) continue;
      std::string result(entryName);
      if (!withExtensions) {
        const size_t dot = result.rfind('.');
        if (dot != std::string::npos && dot > 0) result.erase(dot);
      }
      names.push_back(std::move(result));
    }
  }

  bool DirectoryExists(const std::string& name) override {
    const std::string path = OSMapPath(name);
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  bool CreateDirectory(const std::string& name) override {
    const std::string path = OSMapPath(name);
    if (path.empty()) {
      errno = ENOENT;
      return false;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && DirectoryExists(name);
  }

  std::string GetCurrentDirectory() override {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return std::string();
      buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return WithTrailingSlash(std::move(buffer));
  }

  std::string GetTempDirectory() override {
    const char* value = std::getenv("TMPDIR");
    return WithTrailingSlash((value != nullptr && *value != '\0') ? value : "/tmp");
  }

  std::string GetModuleFileName() override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length < 0) return std::string();
      if (static_cast<size_t>(length) < buffer.size()) {
        buffer.resize(static_cast<size_t>(length));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string GetComputerName() override {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::string();
    std::string name(host);
    name = name.substr(0, name.find('.'));  // the host's own name, no domain
    return name.substr(0, 15);
  }

  std::string GetUserName() override {
    std::string name;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
      name = found->pw_name;
    } else if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
      name = user;
    } else {
      name = std::to_string(::geteuid());
    }
    return name.substr(0, 255);
  }

  uint32_t GetProcessID() override { return static_cast<uint32_t>(::getpid()); }
  uint32_t GetThreadID() override { return static_cast<uint32_t>(::gettid()); }

  void Sleep(uint32_t milliseconds) override {
    if (milliseconds == 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  uint32_t GetTickCount() override {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t milliseconds =
        static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<uint32_t>(milliseconds);
  }

  uint32_t Random(uint32_t range) override {
    if (range == 0) return 0;
    TThreadRandom& random = threadRandom;
    // A forked child would repeat its parent's numbers: the fork handler
    // moves the generation on, and every thread's generator reseeds on its
    // next draw.
    const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (random.generation != generation) SeedThreadRandom(random, generation);
    return std::uniform_int_distribution<uint32_t>(0, range - 1)(random.engine);
  }

 private:
  static std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
  }

  // Opens a descriptor through `open(path, state)` (which fills in the path
  // and the access and returns the descriptor or -1), checks that it is a
  // file, takes its share markers, and enters it into the table. When the
  // path no longer names the file opened (deleted or renamed meanwhile), it
  // starts again. `info`, when given, receives the file's status as opened.
  // Closes the descriptor on any failure (a share conflict is EACCES).
  template <typename Open>
  TOSHandle OpenAndRegister(Open open, const TShare& share, struct stat* info) {
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1;; ++attempt) {
      std::string path;
      THandleState state;
      const int fd = open(path, state);
      if (fd < 0) return OS_INVALID_HANDLE;
      struct stat opened {};
      int error = 0;
      if (::fstat(fd, &opened) != 0) {
        error = errno;
      } else if (S_ISDIR(opened.st_mode)) {
        error = EISDIR;
      } else if (!TakeShare(fd, share, state.descriptorReadable)) {
        error = errno;
      }
      if (error == 0) {
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino) {
          state.path = std::move(path);
          state.device = static_cast<uint64_t>(opened.st_dev);
          state.inode = static_cast<uint64_t>(opened.st_ino);
          // Table files are read at scattered offsets; read-ahead would be
          // waste.
          ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
          if (info != nullptr) *info = opened;
          std::lock_guard<std::mutex> guard(mutex_);
          handles_[fd] = std::move(state);
          return fd;
        }
        // The name changed hands while this open took its markers.
        error = attempt < ATTEMPTS ? 0 : EACCES;
      }
      ::close(fd);
      if (error != 0) {
        errno = error;
        return OS_INVALID_HANDLE;
      }
    }
  }

  // Holds the file `path` names with no sharing while its name changes,
  // closing it again at the end of the scope. `ok` is false (errno set)
  // when the file is missing or somebody has it open (EACCES). A file that
  // cannot be opened for reading, or is no regular file, is not held.
  struct THeldForChange {
    explicit THeldForChange(const std::string& path) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        ok = errno == EACCES || errno == EPERM;
        return;
      }
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
          !TakeShare(fd, ShareOfOpen(true, false, 0), true)) {
        ok = false;
      }
      if (!ok) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        errno = error;
      }
    }
    ~THeldForChange() {
      if (fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
      }
    }
    THeldForChange(const THeldForChange&) = delete;
    THeldForChange& operator=(const THeldForChange&) = delete;

    int fd = -1;
    bool ok = true;
  };

  // The descriptor of a known handle and its asked-for access; fd -1 and
  // EBADF for an unknown one.
  TAccess Lookup(TOSHandle handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
      errno = EBADF;
      return {};
    }
    return {static_cast<int>(handle), it->second.canRead, it->second.canWrite};
  }

  std::vector<TPendingDelete>::iterator FindPending(uint64_t device, uint64_t inode) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->device == device && it->inode == inode) return it;
    }
    return pending_.end();
  }

  // The path the descriptor's file has now, or `fallback` if unknown.
  static std::string CurrentPath(int fd, const std::string& fallback) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path || path[0] != '/')
      return fallback;
    return std::string(path, static_cast<size_t>(length));
  }

  bool HeldInProcess(uint64_t device, uint64_t inode) const {
    for (const auto& [handle, state] : handles_) {
      if (state.device == device && state.inode == inode) return true;
    }
    return false;
  }

  std::mutex mutex_;  // guards handles_ and pending_
  std::map<TOSHandle, THandleState> handles_;
  std::vector<TPendingDelete> pending_;

};

}  // namespace

// Reading a view of a file that was cut to nothing raises SIGBUS. A copy
// out of a view marks its thread; the handler sends a marked thread back to
// the copy, which reports the failure, and leaves every other SIGBUS to the
// handler installed before it (or to the default action).
namespace {

thread_local sigjmp_buf* tViewCopy = nullptr;
struct sigaction gEarlierBusAction {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (tViewCopy != nullptr) siglongjmp(*tViewCopy, 1);
  const struct sigaction& earlier = gEarlierBusAction;
  if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
    earlier.sa_sigaction(signal, info, context);
    return;
  }
  if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler != SIG_DFL &&
      earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(signal);
    return;
  }
  // The default action: the faulting access runs again and ends the
  // process as it would have without this handler.
  ::signal(SIGBUS, SIG_DFL);
}

void InstallBusHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  sigemptyset(&action.sa_mask);
  // Not blocked while it runs: the jump back leaves the signal mask as it
  // was without saving and restoring it (which would be a system call per
  // copy).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigaction(SIGBUS, &action, &gEarlierBusAction);
}

}  // namespace

bool OSCopyFromFileHead(const void* view, size_t offset, void* buffer, size_t count) {
  static std::once_flag installed;
  std::call_once(installed, InstallBusHandler);
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) {
    tViewCopy = nullptr;
    return false;
  }
  tViewCopy = &back;
  // The fences keep the copy between the marking and the unmarking.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const volatile uint8_t* from = static_cast<const volatile uint8_t*>(view) + offset;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tViewCopy = nullptr;
  return true;
}

TOSInterface& NativeOS() {
  // Never destroyed, so code running in static destructors may still use it.
  static TLinuxOS* const os = new TLinuxOS();
  return *os;
}

}  // namespace tessel::os
