/*
 * Wraps the dlopen family: Load completes the file name, tries the loader's search and then the
 * program's directory, and hands out an object that closes the library when destroyed.
 */
#include "platform/dynlib/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace tessel::dynlib {

namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string text(path, static_cast<size_t>(length));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace

std::string LibraryFileName(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a directory: "plug.d/core" becomes "plug.d/core.so",
  // while "core.1" stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) file += ".so";
  return file;
}

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::Load(const std::string& name, std::string* error) {
  const std::string file = LibraryFileName(name);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string reason;
  if (!handle) {
    // Read before the second attempt, whose own failure would replace the message.
    const char* text = dlerror();
    reason = text ? text : "";
  }
  if (!handle && file.find('/') == std::string::npos) {
    const std::string beside = ProgramDirectory() + file;
    handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle) {
    if (error) *error = reason.empty() ? "cannot load " + file : reason;
    return nullptr;
  }
  return std::unique_ptr<TDynamicLibrary>(new TDynamicLibrary(handle, file));
}

// Addresses obtained from Lookup must not be used after this.
TDynamicLibrary::~TDynamicLibrary() { dlclose(handle_); }

void* TDynamicLibrary::Lookup(const std::string& symbol) const {
  return dlsym(handle_, symbol.c_str());
}

}  // namespace tessel::dynlib
