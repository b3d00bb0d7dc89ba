/*
 * Stands between a caller and the wrapped layer: apart from FileIdentityOfName, a file operation
 * takes the mutex, asks Fails whether to fail, and otherwise goes on to inner_. Writes and
 * truncations first leave an undo record on their file, and a successful flush clears those
 * records. DropUnflushedWrites and SimulatePowerLoss work through what is left. The mutex is not
 * recursive, so code holding it must call inner_ and not the class's own public operations, which
 * also keeps internal calls out of the counts.
 */
#include "platform/os/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <random>

namespace tessel::os {
namespace {

// Undo records are read and written back in pieces of this size, so a large
// truncation needs no single huge transfer.
constexpr int64_t UNDO_CHUNK = 1 << 20;

bool SameName(const std::string& a, const std::string& b) {
  const std::string left = OSMapPath(a);
  const std::string right = OSMapPath(b);
  return OSSameFileNameIgnoringCase(left, right);
}

// Keeps errno across the wrapper's own bookkeeping calls.
class TErrnoKeeper {
 public:
  TErrnoKeeper() : saved_(errno) {}
  ~TErrnoKeeper() { errno = saved_; }
  TErrnoKeeper(const TErrnoKeeper&) = delete;
  TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace

TFaultInjectionOS::TFaultInjectionOS(TOSInterface& inner) : inner_(inner) {}

void TFaultInjectionOS::FailCall(TOSOperation operation, uint32_t nth, int32_t error,
                                 bool forGood) {
  std::lock_guard<std::mutex> guard(mutex_);
  // What is stored is the number of calls to let through: nth 3 becomes remaining 2, so two calls
  // pass and the third fails. Zero is caught first, since 0 - 1 would wrap to a huge unsigned
  // count.
  faults_.push_back({operation, nth == 0 ? 0 : nth - 1, error, forGood});
}

void TFaultInjectionOS::ClearFaults() {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.clear();
}

uint64_t TFaultInjectionOS::CallCount(TOSOperation operation) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (operation != opAnyFile) return counts_[operation];
  uint64_t total = 0;
  for (uint64_t count : counts_) total += count;
  return total;
}

void TFaultInjectionOS::ResetCounts() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::fill(std::begin(counts_), std::end(counts_), 0);
}

void TFaultInjectionOS::PowerOffAtWrite(uint32_t nth) {
  std::lock_guard<std::mutex> guard(mutex_);
  powerOffCountdown_ = nth == 0 ? 1 : nth;
}

void TFaultInjectionOS::RestorePower() {
  std::lock_guard<std::mutex> guard(mutex_);
  poweredOff_ = false;
  powerOffCountdown_ = 0;
}

bool TFaultInjectionOS::PoweredOff() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return poweredOff_;
}

bool TFaultInjectionOS::Fails(TOSOperation operation) {
  ++counts_[operation];
  // The > 0 test comes first so that an unarmed countdown stays 0 instead of wrapping. After
  // PowerOffAtWrite(2) the first write brings 2 to 1 and the second 1 to 0; since poweredOff_ is
  // tested afterwards, that second write already fails.
  if (powerOffCountdown_ > 0 && (operation == opFileWrite || operation == opFileWriteAt) &&
      --powerOffCountdown_ == 0) {
    poweredOff_ = true;
  }
  if (poweredOff_) {
    errno = EIO;
    return true;
  }
  bool fail = false;
  int32_t error = 0;
  // The loop goes on after a fault has fired, so that every matching fault counts this call. With
  // faults armed for the first and the second write, the first write fires one and lowers the
  // other to 0, and the next write fires that one.
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->operation != operation && it->operation != opAnyFile) {
      ++it;
    } else if (it->remaining > 0) {
      --it->remaining;
      ++it;
    } else {
      if (!fail) error = it->error;
      fail = true;
      it = it->forGood ? it + 1 : faults_.erase(it);
    }
  }
  if (fail) errno = error;
  return fail;
}

void TFaultInjectionOS::Track(TOSHandle handle, const std::string& name, bool canRead,
                              bool canWrite) {
  TErrnoKeeper keep;
  TFileKey key{};
  // A handle whose identity cannot be had stays untracked: its calls still pass through, but its
  // writes leave no records, which is why the other methods check the result of find.
  if (!inner_.FileIdentity(handle, key.device, key.inode)) return;
  TFileRecord& file = files_[key];
  // A closed file's records under another name belong to a file that has
  // gone; its inode now serves this one.
  if (file.openHandles == 0 && !file.name.empty() && !SameName(file.name, name)) file.undo.clear();
  file.name = name;
  ++file.openHandles;
  handles_[handle] = {key, canRead, canWrite};
}

void TFaultInjectionOS::RecordUndo(TOSHandle handle, int64_t offset, int32_t count,
                                   bool truncate, const void* written) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  TErrnoKeeper keep;
  // The size is found by seeking to the end, so the pointer is read first and put back at once;
  // the write or truncation that follows may depend on it.
  const int64_t pointer = inner_.FileSeek(handle, OS_SEEK_CURRENT, 0);
  const int64_t size = pointer < 0 ? -1 : inner_.FileSeek(handle, OS_SEEK_END, 0);
  if (pointer >= 0) inner_.FileSeek(handle, OS_SEEK_BEGIN, pointer);
  const int64_t position = offset < 0 ? pointer : offset;
  if (position < 0 || size < 0) return;  // the operation itself will fail the same way
  TUndo undo{position, std::string(), size, std::string(), false};
  // Only bytes inside the old size can be saved. In a 10-byte file, a write of 4 at offset 2 keeps
  // bytes 2 to 5, a write of 4 at offset 8 keeps just bytes 8 and 9, and a truncation at 6 keeps
  // the tail, 6 to 9.
  int64_t end = size;
  if (!truncate && size - position > count) end = position + count;  // no overflow
  if (end > position) {
    undo.bytes.resize(static_cast<size_t>(end - position));
    int64_t done = 0;
    while (done < end - position) {
      const int32_t piece = static_cast<int32_t>(std::min(UNDO_CHUNK, end - position - done));
      const int32_t got =
          inner_.FileReadAt(handle, position + done, undo.bytes.data() + done, piece);
      if (got <= 0) break;
      done += got;
    }
    undo.bytes.resize(static_cast<size_t>(done));
  }
  undo.truncation = truncate;
  if (written != nullptr && count > 0) {
    undo.written.assign(static_cast<const char*>(written), static_cast<size_t>(count));
  }
  files_[it->second.key].undo.push_back(std::move(undo));
}

void TFaultInjectionOS::Restore(TOSHandle handle, const std::vector<TUndo>& undo) {
  TErrnoKeeper keep;
  const int64_t position = inner_.FileSeek(handle, OS_SEEK_CURRENT, 0);
  // The newest record goes first because it may hold bytes that an earlier write had put there. If
  // xxxx was overwritten by AAAA and then by BBBB, the records hold xxxx and AAAA; going back
  // writes AAAA, then xxxx.
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    if (!it->bytes.empty() && inner_.FileSeek(handle, OS_SEEK_BEGIN, it->offset) == it->offset) {
      const int64_t total = static_cast<int64_t>(it->bytes.size());
      for (int64_t done = 0; done < total;) {
        const int32_t piece = static_cast<int32_t>(std::min(UNDO_CHUNK, total - done));
        if (inner_.FileWrite(handle, it->bytes.data() + done, piece) != piece) break;
        done += piece;
      }
    }
    // Setting the size after the bytes cuts off what an append added. If 4 bytes were written at
    // offset 8 of a 10-byte file, the 2 saved bytes go back to 8 and 9, and the file is then cut
    // from 12 to 10.
    if (inner_.FileSeek(handle, OS_SEEK_BEGIN, it->oldSize) == it->oldSize) {
      inner_.SetEndOfFile(handle);
    }
  }
  if (position >= 0) inner_.FileSeek(handle, OS_SEEK_BEGIN, position);
}

template <typename TBody>
void TFaultInjectionOS::ForEachChangedFile(TBody body) {
  for (auto file = files_.begin(); file != files_.end();) {
    if (!file->second.undo.empty()) {
      TOSHandle handle = OS_INVALID_HANDLE;
      // An open handle is used only if it was asked for with write access, since body writes
      // through it. A file with nothing but read handles is reopened by name like a closed one.
      for (const auto& [open, record] : handles_) {
        if (record.key == file->first && record.canWrite) {
          handle = open;
          break;
        }
      }
      const bool reopened = handle == OS_INVALID_HANDLE;
      if (reopened) {
        TErrnoKeeper keep;
        handle = inner_.FileOpen(file->second.name, OS_ACCESS_READWRITE | OS_SHARE_DENYNONE, false);
        TFileKey key{};
        // Device and inode must match the record's key before anything is written, or old bytes
        // would land in a file they never came from.
        if (handle != OS_INVALID_HANDLE &&
            !(inner_.FileIdentity(handle, key.device, key.inode) && key == file->first)) {
          inner_.FileClose(handle);  // another file took the name meanwhile
          handle = OS_INVALID_HANDLE;
        }
      }
      if (handle != OS_INVALID_HANDLE) {
        body(handle, file->second.undo);
        if (reopened) {
          TErrnoKeeper keep;
          inner_.FileClose(handle);
        }
      }
      file->second.undo.clear();
    }
    file = file->second.openHandles == 0 ? files_.erase(file) : std::next(file);
  }
}

void TFaultInjectionOS::DropUnflushedWrites() {
  std::lock_guard<std::mutex> guard(mutex_);
  ForEachChangedFile([this](TOSHandle handle, const std::vector<TUndo>& undo) {
    Restore(handle, undo);
  });
}

void TFaultInjectionOS::SimulatePowerLoss(uint64_t seed) {
  std::lock_guard<std::mutex> guard(mutex_);
  // One generator serves the files in turn, in device and inode order, so what a seed does depends
  // on which files have records and on their inodes.
  std::mt19937_64 random(seed);
  ForEachChangedFile([&](TOSHandle handle, const std::vector<TUndo>& undo) {
    Restore(handle, undo);
    TErrnoKeeper keep;
    std::vector<size_t> order(undo.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    for (const size_t n : order) {
      const TUndo& step = undo[n];
      const uint64_t fate = random() % 3;  // 0 lost, 1 whole, 2 torn
      if (fate == 0) continue;
      // A truncation cannot be torn, so fates 1 and 2 both apply it whole.
      if (step.truncation) {
        if (inner_.FileSeek(handle, OS_SEEK_BEGIN, step.offset) == step.offset) {
          inner_.SetEndOfFile(handle);
        }
        continue;
      }
      size_t length = step.written.size();
      // The remainder runs from 0 to length - 1, so a torn write is never whole: of 10 bytes, 0 to
      // 9 arrive. The length > 0 test keeps the modulo from dividing by zero.
      if (fate == 2 && length > 0) length = static_cast<size_t>(random() % length);
      for (size_t done = 0; done < length;) {
        const int32_t piece =
            static_cast<int32_t>(std::min<int64_t>(UNDO_CHUNK, static_cast<int64_t>(length - done)));
        if (inner_.FileWriteAt(handle, step.offset + static_cast<int64_t>(done),
                               step.written.data() + done, piece) != piece) {
          break;
        }
        done += static_cast<size_t>(piece);
      }
    }
  });
  poweredOff_ = false;
  powerOffCountdown_ = 0;
}

TOSHandle TFaultInjectionOS::FileOpen(const std::string& name, uint8_t mode, bool temporary) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileOpen)) return OS_INVALID_HANDLE;
  const int access = mode & 0x03;
  TOSHandle handle = OS_INVALID_HANDLE;
  if (access == OS_ACCESS_WRITE) {
    // Readable underneath, so the bytes a write replaces can be kept.
    const uint8_t readWrite = static_cast<uint8_t>((mode & ~0x03) | OS_ACCESS_READWRITE);
    handle = inner_.FileOpen(name, readWrite, temporary);
  }
  // Reached for the other access modes, and for write access when the wider open was refused, for
  // instance on a file that may be written but not read.
  if (handle == OS_INVALID_HANDLE) handle = inner_.FileOpen(name, mode, temporary);
  if (handle != OS_INVALID_HANDLE) {
    // The rights asked for are recorded, not those of the handle underneath, so that FileRead can
    // refuse a handle that is readable only because its access was widened.
    Track(handle, name, access != OS_ACCESS_WRITE, access != OS_ACCESS_READ);
  }
  return handle;
}

TOSHandle TFaultInjectionOS::FileCreate(const std::string& name, bool temporary) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileCreate)) return OS_INVALID_HANDLE;
  const TOSHandle handle = inner_.FileCreate(name, temporary);
  if (handle != OS_INVALID_HANDLE) {
    Track(handle, name, true, true);
    const auto it = handles_.find(handle);
    if (it != handles_.end()) files_[it->second.key].undo.clear();  // creation is durable
  }
  return handle;
}

bool TFaultInjectionOS::FileClose(TOSHandle handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool failed = Fails(opFileClose);
  // The injected errno is kept before the real close, which runs in either case and could
  // overwrite it.
  const int injectedError = errno;
  const bool closed = inner_.FileClose(handle);
  if (failed) errno = injectedError;
  const auto it = handles_.find(handle);
  if (it != handles_.end()) {
    const auto file = files_.find(it->second.key);
    // A file with pending undo records outlives its last handle here, so its writes can still be
    // taken back after the close.
    if (file != files_.end() && --file->second.openHandles == 0 && file->second.undo.empty()) {
      files_.erase(file);
    }
    handles_.erase(it);
  }
  return closed && !failed;
}

bool TFaultInjectionOS::FileDelete(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileDelete)) return false;
  if (!inner_.FileDelete(name)) return false;
  // Records of a closed file of that name are void once it is gone.
  for (auto file = files_.begin(); file != files_.end();) {
    // A file with open handles keeps its records even under this name, as it can still be restored
    // through them.
    const bool gone = file->second.openHandles == 0 && SameName(file->second.name, name);
    file = gone ? files_.erase(file) : std::next(file);
  }
  return true;
}

bool TFaultInjectionOS::FileRename(const std::string& oldName, const std::string& newName) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileRename)) return false;
  if (!inner_.FileRename(oldName, newName)) return false;
  // Files are keyed by identity, so only the name needs to change. Without this, restoring a
  // closed file would look for it under a name it no longer has.
  for (auto& [key, file] : files_) {
    if (SameName(file.name, oldName)) file.name = newName;
  }
  return true;
}

bool TFaultInjectionOS::FileLock(TOSHandle handle, int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileLock)) return false;
  return inner_.FileLock(handle, offset, length);
}

bool TFaultInjectionOS::FileUnlock(TOSHandle handle, int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileUnlock)) return false;
  return inner_.FileUnlock(handle, offset, length);
}

int64_t TFaultInjectionOS::FileSeek(TOSHandle handle, int origin, int64_t offset) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileSeek)) return -1;
  return inner_.FileSeek(handle, origin, offset);
}

int32_t TFaultInjectionOS::FileRead(TOSHandle handle, void* buffer, int32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileRead)) return -1;
  const auto it = handles_.find(handle);
  if (it != handles_.end() && !it->second.canRead) {
    errno = EBADF;
    return -1;
  }
  return inner_.FileRead(handle, buffer, count);
}

int32_t TFaultInjectionOS::FileWrite(TOSHandle handle, const void* buffer, int32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileWrite)) return -1;
  const auto it = handles_.find(handle);
  if (count > 0 && it != handles_.end() && it->second.canWrite) {
    RecordUndo(handle, -1, count, false, buffer);
  }
  return inner_.FileWrite(handle, buffer, count);
}

int32_t TFaultInjectionOS::FileReadAt(TOSHandle handle, int64_t offset, void* buffer,
                                      int32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileReadAt)) return -1;
  const auto it = handles_.find(handle);
  if (it != handles_.end() && !it->second.canRead) {
    errno = EBADF;
    return -1;
  }
  return inner_.FileReadAt(handle, offset, buffer, count);
}

int32_t TFaultInjectionOS::FileWriteAt(TOSHandle handle, int64_t offset, const void* buffer,
                                       int32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileWriteAt)) return -1;
  const auto it = handles_.find(handle);
  // A negative offset is kept from RecordUndo, which would take it for the file pointer and save
  // the wrong range; the wrapped layer still gets the call.
  if (count > 0 && offset >= 0 && it != handles_.end() && it->second.canWrite) {
    RecordUndo(handle, offset, count, false, buffer);
  }
  return inner_.FileWriteAt(handle, offset, buffer, count);
}

bool TFaultInjectionOS::SetEndOfFile(TOSHandle handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opSetEndOfFile)) return false;
  const auto it = handles_.find(handle);
  if (it != handles_.end() && it->second.canWrite) RecordUndo(handle, -1, 0, true);
  return inner_.SetEndOfFile(handle);
}

bool TFaultInjectionOS::FileFlush(TOSHandle handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileFlush)) return false;
  if (!inner_.FileFlush(handle)) return false;
  const auto it = handles_.find(handle);
  // Reached only after the wrapped flush succeeded; a failed one, injected or real, leaves the
  // records, so those writes can still be lost.
  if (it != handles_.end()) files_[it->second.key].undo.clear();
  return true;
}

bool TFaultInjectionOS::FileIdentityOfName(const std::string& name, uint64_t& device,
                                           uint64_t& inode) {
  return inner_.FileIdentityOfName(name, device, inode);
}

bool TFaultInjectionOS::FileIdentity(TOSHandle handle, uint64_t& device, uint64_t& inode) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileIdentity)) return false;
  return inner_.FileIdentity(handle, device, inode);
}

int32_t TFaultInjectionOS::FileAttr(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileAttr)) return -1;
  return inner_.FileAttr(name);
}

int32_t TFaultInjectionOS::FileAge(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opFileAge)) return -1;
  return inner_.FileAge(name);
}

int64_t TFaultInjectionOS::SizeOfFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opSizeOfFile)) return 0;
  return inner_.SizeOfFile(name);
}

double TFaultInjectionOS::TimeStampOfFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opTimeStampOfFile)) return 0.0;
  return inner_.TimeStampOfFile(name);
}

void TFaultInjectionOS::ListFiles(std::vector<std::string>& names, const std::string& pattern,
                                  bool withExtensions) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opListFiles)) {
    names.clear();
    return;
  }
  inner_.ListFiles(names, pattern, withExtensions);
}

bool TFaultInjectionOS::DirectoryExists(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opDirectoryExists)) return false;
  return inner_.DirectoryExists(name);
}

bool TFaultInjectionOS::CreateDirectory(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Fails(opCreateDirectory)) return false;
  return inner_.CreateDirectory(name);
}

}  // namespace tessel::os
