// The process-wide registry of shared file objects.
//
// Every open or create of a file goes through one `TFileList`, so that one
// object (and for a disk file one operating-system handle) serves every
// table, cursor and session of the process that uses the same file.
//
// Names: compared after trimming leading and trailing blanks, reading "\"
// as "/", and only among objects of the same kind: an in-memory file and a
// disk file of one name are different files. The exact name wins; only when
// nothing has it exactly does the last component match ignoring case (under
// os::OSSameFileNameIgnoringCase), never the directories. A disk file object
// is the file on disk its name leads to, identified by device and inode, so
// two names of one file share one object and two files whose names differ
// in case only are two objects.
//
// Lifetimes: a disk file object is registered while it has open handles and
// is freed with its last one. An in-memory file object stays registered,
// with its contents, until DeleteFile or until the registry is destroyed,
// except one opened temporary: it is deleted with its last handle, as a
// temporary disk file is.
// The registry owns its objects; a TAbstractFile* handed out stays valid
// until the handle that came with it is closed.
//
// Results: 0 or a handle number on success, a negated engine code
// (error_codes.h) on failure. Nothing here raises, except that an exception
// thrown while a new object opens or creates its file (out of memory) frees
// that object and passes on.
//
// Threads: every operation holds the registry's section for its whole
// duration, a copy included. Lock order: the registry's section, then a
// file's section; never call the registry while holding a file's section
// that another thread may wait for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/support/abstract_file.h"
#include "platform/os/critical_section.h"

namespace tessel {

// Receives the percentage done of a copy.
using TProgressCallback = void (*)(void* userData, int32_t percent);

// Bytes moved per read and write of a copy.
inline constexpr int32_t FILE_COPY_CHUNK = 65536;

class TFileList {
 public:
  TFileList() = default;
  // Frees every object still registered (closing their operating-system
  // handles).
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Whether a file of the kind and name is registered; for disk files that
  // are not, whether the operating system reports a file of that name (a
  // directory does not count).
  bool FileExists(const std::string& name, bool inMemory);

  // Creates (or truncates) the file and opens one handle on it; the object
  // is marked exclusive until that handle closes. Fails with
  // -TESSEL_OSEACCES when the file is registered with open handles, or with
  // the mapped operating-system error. On success `file` is the object.
  [[nodiscard]] int32_t CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file,
                                   bool temporary);

  // Opens one handle. A file that already has handles fails with
  // -TESSEL_OSEACCES when it was opened exclusive or `exclusive` is asked;
  // an in-memory file that was never created fails with -TESSEL_OSENOENT; a
  // disk file fails with the mapped operating-system error. On success
  // `file`, `readOnly` and `readOnlyAttribute` describe the object.
  [[nodiscard]] int32_t OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file,
                                 bool& readOnly, bool& readOnlyAttribute, bool exclusive,
                                 bool temporary);

  // Closes one handle of a registered object. -TESSEL_OSENOENT when `file`
  // is not registered as that kind or has no open handles, -TESSEL_OSEBADF
  // when `handle` is not one of its handles. Closing the last handle of a
  // disk file frees the object (`file` is dangling afterwards), reporting a
  // failed operating-system close as its mapped error.
  [[nodiscard]] int32_t CloseFile(TAbstractFile* file, bool inMemory, int32_t handle);

  // Rename or delete a file that no one has open: -TESSEL_OSEACCES while it
  // has handles; an unregistered in-memory file fails with -TESSEL_OSENOENT;
  // an unregistered disk file is renamed or deleted on disk (mapped errors).
  // An in-memory file cannot take the name of another registered one
  // (-TESSEL_OSEACCES).
  [[nodiscard]] int32_t RenameFile(const std::string& name, bool inMemory,
                                   const std::string& newName);
  [[nodiscard]] int32_t DeleteFile(const std::string& name, bool inMemory);

  // Copies the open file `source` (through `sourceHandle`, whose position
  // ends up past the copied bytes) into a new file: the destination is
  // created (replacing one that no one has open), filled in chunks of 64 KiB
  // and closed again, also on failure. After each chunk the percentage done
  // (rounded) is reported through `callback`, when given, each time it has
  // grown by at least `step` since the last report. `compress` is accepted
  // for the interface; copies are always made unchanged.
  // Fails with -TESSEL_OSEBADF when `source`/`sourceHandle` is not an open
  // registered handle, the errors of CreateFile, -TESSEL_READERR or
  // -TESSEL_WRITEERR. Holds the registry's and the source's sections.
  [[nodiscard]] int32_t CopyToFile(TAbstractFile* source, int32_t sourceHandle,
                                   bool destinationInMemory, const std::string& destinationName,
                                   bool compress, void* userData, TProgressCallback callback,
                                   int32_t step);
  // The other way: opens the named file exclusive, copies it over the open
  // file `destination` from its start and cuts the destination to the
  // source's size, then closes the named file again. Errors as CopyToFile,
  // with those of OpenFile.
  [[nodiscard]] int32_t CopyFromFile(TAbstractFile* destination, int32_t destinationHandle,
                                     bool sourceInMemory, const std::string& sourceName,
                                     bool compress, void* userData, TProgressCallback callback,
                                     int32_t step);

  // Replaces `names` with the names of the files that match `pattern` (a
  // path whose last component may hold "*" and "?", compared ignoring
  // case): for disk files those in the directory, for in-memory files the
  // registered ones in the same directory. Names come without path and,
  // unless `withExtensions`, without extension.
  void GetFileNames(bool inMemory, const std::string& pattern, std::vector<std::string>& names,
                    bool withExtensions);

  // Enter and leave the registry's section.
  void LockFileList() { section_.Enter(); }
  void UnlockFileList() { section_.Leave(); }

  // Number of registered objects (of both kinds).
  size_t Count();

 private:
  // The registered object of the kind whose name matches, or nullptr.
  TAbstractFile* FindByName(const std::string& name, bool inMemory);
  // Index of a registered object of the kind, -1 if absent.
  int IndexOf(const TAbstractFile* file, bool inMemory);
  // Whether `file` is one of the registered objects (pointers compared only).
  bool IsRegistered(const TAbstractFile* file);
  // A registered open disk file with the same device and inode (other than
  // `except`), or nullptr.
  TAbstractFile* FindByIdentity(uint64_t device, uint64_t inode, const TAbstractFile* except);
  TAbstractFile* FindByIdentity(const TAbstractFile& file);
  // Opens one more handle on a registered object (step 2 of OpenFile).
  int32_t OpenRegistered(TAbstractFile& file, bool& readOnly, bool& readOnlyAttribute,
                         bool exclusive, bool temporary);
  // The copy loop: `from` to `to`, both at position 0 already.
  int32_t CopyData(TAbstractFile& from, int32_t fromHandle, TAbstractFile& to, int32_t toHandle,
                   int64_t total, void* userData, TProgressCallback callback, int32_t step);

  os::TCriticalSection section_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// The one registry of the process. Engine initialisation creates it and
// finalisation frees it (with every object still registered);
// GlobalFileList creates it on first use when nothing else has.
// REQUIRES for FreeGlobalFileList: no other thread uses the registry; a
// handler that still holds a handle afterwards may only be closed or
// destroyed (its stale object is compared, never touched).
TFileList& GlobalFileList();
void CreateGlobalFileList();
void FreeGlobalFileList();

// Whether `name` matches `mask` ("*" any run of characters, "?" exactly one),
// ignoring case as file names do (os::OSMatchesFileMask). A mask ending in
// ".*" also matches the name without any extension, so "*.*" matches every
// name (as directory listings do).
bool MatchesFileMask(const std::string& name, const std::string& mask);

}  // namespace tessel
