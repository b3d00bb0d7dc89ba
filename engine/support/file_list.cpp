#include "engine/support/file_list.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "engine/common/error_codes.h"
#include "engine/common/short_string.h"
#include "engine/support/memory_file.h"
#include "engine/support/physical_file.h"
#include "platform/os/os.h"

namespace tessel {
namespace {

constexpr int32_t Failure(uint16_t code) { return -static_cast<int32_t>(code); }

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The name as the registry keeps it: without surrounding blanks, at most
// 255 characters.
std::string StoredName(std::string_view name) {
  size_t first = 0;
  size_t last = name.size();
  while (first < last && IsBlank(name[first])) ++first;
  while (last > first && IsBlank(name[last - 1])) --last;
  return ClampString(name.substr(first, last - first), FILE_NAME_MAX);
}

// The form in which stored names are compared exactly: one separator.
std::string NameKey(std::string_view storedName) {
  std::string key(storedName);
  for (char& c : key) {
    if (IsSeparator(c)) c = '/';
  }
  return key;
}

// Splits a path after its last separator.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {std::string(), path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

// A leading dot starts the name, not an extension.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// Closes a handle the registry opened for itself, when the scope ends unless
// closed explicitly before.
class TOwnHandle {
 public:
  TOwnHandle(TFileList& list, TAbstractFile* file, bool inMemory, int32_t handle)
      : list_(list), file_(file), inMemory_(inMemory), handle_(handle) {}
  ~TOwnHandle() {
    if (file_ != nullptr) (void)list_.CloseFile(file_, inMemory_, handle_);
  }
  TOwnHandle(const TOwnHandle&) = delete;
  TOwnHandle& operator=(const TOwnHandle&) = delete;

  int32_t Close() {
    TAbstractFile* file = std::exchange(file_, nullptr);
    return list_.CloseFile(file, inMemory_, handle_);
  }

 private:
  TFileList& list_;
  TAbstractFile* file_;
  bool inMemory_;
  int32_t handle_;
};

}  // namespace

bool MatchesFileMask(const std::string& name, const std::string& mask) {
  return os::OSMatchesFileMask(name, mask);
}

TFileList::~TFileList() { files_.clear(); }

size_t TFileList::Count() {
  os::TCriticalSectionGuard guard(section_);
  return files_.size();
}

TAbstractFile* TFileList::FindByName(const std::string& name, bool inMemory) {
  if (!inMemory) {
    // A disk file is the file its name leads to on disk (the exact name, or
    // the case fallback of the last component); the object is the one open
    // on that device and inode.
    uint64_t device;
    uint64_t inode;
    if (!os::OSFileIdentityOfName(StoredName(name), device, inode)) return nullptr;
    return FindByIdentity(device, inode, nullptr);
  }
  // In-memory files: the exact name wins; otherwise a name in the same
  // directory whose last component differs in case only (the smallest such
  // name if there are several, so the choice is stable).
  const std::string key = NameKey(StoredName(name));
  const auto [directory, last] = SplitPath(key);
  TAbstractFile* fallback = nullptr;
  for (const auto& file : files_) {
    if (!file->InMemory()) continue;
    const std::string fileKey = NameKey(file->FileName());
    if (fileKey == key) return file.get();
    const auto [fileDirectory, fileLast] = SplitPath(fileKey);
    if (fileDirectory == directory && os::OSSameFileNameIgnoringCase(fileLast, last) &&
        (fallback == nullptr || file->FileName() < fallback->FileName())) {
      fallback = file.get();
    }
  }
  return fallback;
}

int TFileList::IndexOf(const TAbstractFile* file, bool inMemory) {
  // Compares pointers only: `file` may be a stale pointer and must not be
  // read before it is known to be registered.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].get() == file) return files_[i]->InMemory() == inMemory ? static_cast<int>(i) : -1;
  }
  return -1;
}

bool TFileList::IsRegistered(const TAbstractFile* file) {
  for (const auto& registered : files_) {
    if (registered.get() == file) return true;
  }
  return false;
}

TAbstractFile* TFileList::FindByIdentity(uint64_t device, uint64_t inode,
                                         const TAbstractFile* except) {
  for (const auto& other : files_) {
    if (other.get() == except || other->InMemory()) continue;
    uint64_t otherDevice;
    uint64_t otherInode;
    if (static_cast<const TPhysicalFile&>(*other).Identity(otherDevice, otherInode) &&
        otherDevice == device && otherInode == inode) {
      return other.get();
    }
  }
  return nullptr;
}

TAbstractFile* TFileList::FindByIdentity(const TAbstractFile& file) {
  if (file.InMemory()) return nullptr;
  uint64_t device;
  uint64_t inode;
  if (!static_cast<const TPhysicalFile&>(file).Identity(device, inode)) return nullptr;
  return FindByIdentity(device, inode, &file);
}

bool TFileList::FileExists(const std::string& name, bool inMemory) {
  os::TCriticalSectionGuard guard(section_);
  // A registered disk file exists on disk too: nobody can delete it.
  if (!inMemory) return os::OSFileExists(StoredName(name));
  return FindByName(name, inMemory) != nullptr;
}

int32_t TFileList::OpenRegistered(TAbstractFile& file, bool& readOnly, bool& readOnlyAttribute,
                                  bool exclusive, bool temporary) {
  if (file.OpenCount() > 0) {
    if (file.Exclusive() || exclusive) return Failure(TESSEL_OSEACCES);
  } else {
    file.SetExclusive(exclusive);
    file.SetTemporary(temporary);
  }
  int32_t handle = file.Open();
  if (handle > 0 && temporary && file.InMemory()) file.SetDeleteOnLastClose(true);
  if (handle > 0) {
    readOnly = file.ReadOnly();
    readOnlyAttribute = file.ReadOnlyAttribute();
  }
  return handle;
}

int32_t TFileList::OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file,
                            bool& readOnly, bool& readOnlyAttribute, bool exclusive,
                            bool temporary) {
  os::TCriticalSectionGuard guard(section_);
  if (TAbstractFile* found = FindByName(name, inMemory)) {
    int32_t handle = OpenRegistered(*found, readOnly, readOnlyAttribute, exclusive, temporary);
    if (handle > 0) file = found;
    return handle;
  }
  if (inMemory) return Failure(TESSEL_OSENOENT);

  auto opened = std::make_unique<TPhysicalFile>(StoredName(name), exclusive, temporary);
  int32_t handle = opened->Open();
  if (handle < 0) return handle;
  if (TAbstractFile* same = FindByIdentity(*opened)) {
    // Another name of a file that is open already: use that object and give
    // back the second operating-system handle.
    opened.reset();
    handle = OpenRegistered(*same, readOnly, readOnlyAttribute, exclusive, temporary);
    if (handle > 0) file = same;
    return handle;
  }
  readOnly = opened->ReadOnly();
  readOnlyAttribute = opened->ReadOnlyAttribute();
  files_.push_back(std::move(opened));
  file = files_.back().get();
  return handle;
}

int32_t TFileList::CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file,
                              bool temporary) {
  os::TCriticalSectionGuard guard(section_);
  // A disk file open anywhere, this process included, makes the create
  // itself fail with TESSEL_OSEACCES, so only in-memory files are looked up.
  if (TAbstractFile* found = inMemory ? FindByName(name, inMemory) : nullptr) {
    if (found->OpenCount() > 0) return Failure(TESSEL_OSEACCES);
    found->SetExclusive(true);
    found->SetTemporary(temporary);
    // A created file stays after its handle closes, temporary or not.
    found->SetDeleteOnLastClose(false);
    int32_t handle = found->CreateNew();
    if (handle > 0) file = found;
    return handle;
  }

  std::unique_ptr<TAbstractFile> created;
  if (inMemory) {
    created = std::make_unique<TMemoryFile>(StoredName(name), true, temporary);
  } else {
    created = std::make_unique<TPhysicalFile>(StoredName(name), true, temporary);
  }
  int32_t handle = created->CreateNew();
  if (handle < 0) return handle;
  // Creating a file that is open under another name: the platform let the
  // create through, but two objects must never share one file.
  if (FindByIdentity(*created) != nullptr) return Failure(TESSEL_OSEACCES);
  files_.push_back(std::move(created));
  file = files_.back().get();
  return handle;
}

int32_t TFileList::CloseFile(TAbstractFile* file, bool inMemory, int32_t handle) {
  os::TCriticalSectionGuard guard(section_);
  int index = IndexOf(file, inMemory);
  if (index < 0 || file->OpenCount() == 0) return Failure(TESSEL_OSENOENT);
  int32_t result = file->Close(handle);
  if (file->OpenCount() > 0) return result;
  if (inMemory && file->DeleteOnLastClose()) {
    // An in-memory file opened temporary goes with its last handle; left
    // registered, every temporary name ever used would stay taken.
    (void)file->Delete();
  } else if (inMemory) {
    return result;
  }
  files_.erase(files_.begin() + index);
  return result;
}

int32_t TFileList::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
  os::TCriticalSectionGuard guard(section_);
  TAbstractFile* target = FindByName(newName, inMemory);
  if (TAbstractFile* found = FindByName(name, inMemory)) {
    if (found->OpenCount() > 0) return Failure(TESSEL_OSEACCES);
    if (target != nullptr && target != found) return Failure(TESSEL_OSEACCES);
    return found->Rename(StoredName(newName));
  }
  if (inMemory) return Failure(TESSEL_OSENOENT);
  // Never move a file over one that this process has open.
  if (target != nullptr) return Failure(TESSEL_OSEACCES);
  TPhysicalFile onDisk(StoredName(name), false, false);
  return onDisk.Rename(StoredName(newName));
}

int32_t TFileList::DeleteFile(const std::string& name, bool inMemory) {
  os::TCriticalSectionGuard guard(section_);
  if (TAbstractFile* found = FindByName(name, inMemory)) {
    if (found->OpenCount() > 0) return Failure(TESSEL_OSEACCES);
    int32_t result = found->Delete();
    if (result == 0) files_.erase(files_.begin() + IndexOf(found, inMemory));
    return result;
  }
  if (inMemory) return Failure(TESSEL_OSENOENT);
  TPhysicalFile onDisk(StoredName(name), false, false);
  return onDisk.Delete();
}

int32_t TFileList::CopyData(TAbstractFile& from, int32_t fromHandle, TAbstractFile& to,
                            int32_t toHandle, int64_t total, void* userData,
                            TProgressCallback callback, int32_t step) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[FILE_COPY_CHUNK]);
  int64_t done = 0;
  int32_t reported = 0;
  for (;;) {
    int32_t count = from.Read(fromHandle, buffer.get(), FILE_COPY_CHUNK);
    if (count < 0) return Failure(TESSEL_READERR);
    if (count > 0 && to.Write(toHandle, buffer.get(), count) != count) {
      return Failure(TESSEL_WRITEERR);
    }
    done += count;
    if (callback != nullptr) {
      // An empty source is done at once; a source that grew while copying
      // never reports more than all of it.
      int64_t percent = total > 0 ? (done * 200 + total) / (total * 2) : 100;
      if (percent > 100) percent = 100;
      if (percent - reported >= step) {
        reported = static_cast<int32_t>(percent);
        callback(userData, reported);
      }
    }
    if (count < FILE_COPY_CHUNK) return 0;
  }
}

int32_t TFileList::CopyToFile(TAbstractFile* source, int32_t sourceHandle,
                              bool destinationInMemory, const std::string& destinationName,
                              bool /*compress*/, void* userData, TProgressCallback callback,
                              int32_t step) {
  os::TCriticalSectionGuard guard(section_);
  if (!IsRegistered(source) || source->GetHandlePos(sourceHandle) < 0) {
    return Failure(TESSEL_OSEBADF);
  }
  os::TCriticalSectionGuard sourceGuard(source->Section());

  TAbstractFile* destination = nullptr;
  int32_t handle = CreateFile(destinationName, destinationInMemory, destination, false);
  if (handle < 0) return handle;
  TOwnHandle closer(*this, destination, destinationInMemory, handle);

  int64_t total = source->Seek(sourceHandle, SEEK_FROM_END, 0);
  if (total < 0 || source->Seek(sourceHandle, SEEK_FROM_BEGIN, 0) != 0) {
    return Failure(TESSEL_READERR);
  }
  if (destination->Seek(handle, SEEK_FROM_BEGIN, 0) != 0) return Failure(TESSEL_WRITEERR);
  int32_t result =
      CopyData(*source, sourceHandle, *destination, handle, total, userData, callback, step);
  if (result < 0) return result;
  return closer.Close();
}

int32_t TFileList::CopyFromFile(TAbstractFile* destination, int32_t destinationHandle,
                                bool sourceInMemory, const std::string& sourceName,
                                bool /*compress*/, void* userData, TProgressCallback callback,
                                int32_t step) {
  os::TCriticalSectionGuard guard(section_);
  if (!IsRegistered(destination) || destination->GetHandlePos(destinationHandle) < 0) {
    return Failure(TESSEL_OSEBADF);
  }
  os::TCriticalSectionGuard destinationGuard(destination->Section());

  TAbstractFile* source = nullptr;
  bool readOnly = false;
  bool readOnlyAttribute = false;
  int32_t handle =
      OpenFile(sourceName, sourceInMemory, source, readOnly, readOnlyAttribute, true, false);
  if (handle < 0) return handle;
  TOwnHandle closer(*this, source, sourceInMemory, handle);

  int64_t total = source->Seek(handle, SEEK_FROM_END, 0);
  if (total < 0 || source->Seek(handle, SEEK_FROM_BEGIN, 0) != 0) {
    return Failure(TESSEL_READERR);
  }
  if (destination->Seek(destinationHandle, SEEK_FROM_BEGIN, 0) != 0) {
    return Failure(TESSEL_WRITEERR);
  }
  int32_t result =
      CopyData(*source, handle, *destination, destinationHandle, total, userData, callback, step);
  if (result < 0) return result;
  // The destination may have been longer than the source: cut what is left
  // of its old contents, so that it ends up an exact copy.
  if (destination->Write(destinationHandle, nullptr, 0) != 0) return Failure(TESSEL_WRITEERR);
  return closer.Close();
}

void TFileList::GetFileNames(bool inMemory, const std::string& pattern,
                             std::vector<std::string>& names, bool withExtensions) {
  os::TCriticalSectionGuard guard(section_);
  names.clear();
  const std::string trimmed = StoredName(pattern);
  if (!inMemory) {
    os::OSListFiles(names, trimmed, withExtensions);
    return;
  }
  auto [directory, mask] = SplitPath(trimmed);
  const std::string directoryKey = NameKey(directory);
  for (const auto& file : files_) {
    if (!file->InMemory()) continue;
    auto [fileDirectory, fileName] = SplitPath(file->FileName());
    if (NameKey(fileDirectory) != directoryKey || !MatchesFileMask(fileName, mask)) continue;
    names.push_back(withExtensions ? fileName : WithoutExtension(fileName));
  }
}

namespace {

std::mutex& GlobalListMutex() {
  // Never destroyed: engine objects may still be torn down during exit.
  static auto* mutex = new std::mutex();
  return *mutex;
}

TFileList* globalList = nullptr;

}  // namespace

TFileList& GlobalFileList() {
  std::lock_guard<std::mutex> lock(GlobalListMutex());
  if (globalList == nullptr) globalList = new TFileList();
  return *globalList;
}

void CreateGlobalFileList() {
  std::lock_guard<std::mutex> lock(GlobalListMutex());
  if (globalList == nullptr) globalList = new TFileList();
}

void FreeGlobalFileList() {
  std::lock_guard<std::mutex> lock(GlobalListMutex());
  delete globalList;
  globalList = nullptr;
}

}  // namespace tessel
