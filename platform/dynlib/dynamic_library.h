// Loading a shared library at run time and looking up its exports.
//
// A name without an extension gets ".so"; a name without a directory is
// searched the loader's way (LD_LIBRARY_PATH, the cache, the system
// directories) and then beside the running program. The library stays
// loaded as long as its TDynamicLibrary lives.
//
// Threads: one object is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace tessel::dynlib {

class TDynamicLibrary {
 public:
  // Loads `name`; null on failure, with the loader's reason in `error`.
  static std::unique_ptr<TDynamicLibrary> Load(const std::string& name, std::string* error = nullptr);
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // The address of the export `symbol`, or null when the library has none.
  void* Lookup(const std::string& symbol) const;
  // Lookup cast to a function pointer type.
  template <typename F>
  F LookupFunction(const std::string& symbol) const {
    return reinterpret_cast<F>(Lookup(symbol));
  }
  // The file name the library was loaded under (with the extension added).
  const std::string& FileName() const { return file_name_; }

 private:
  TDynamicLibrary(void* handle, std::string file_name)
      : handle_(handle), file_name_(std::move(file_name)) {}
  void* handle_;
  std::string file_name_;
};

// `name` with ".so" appended when its last component has no extension.
std::string LibraryFileName(const std::string& name);

}  // namespace tessel::dynlib
