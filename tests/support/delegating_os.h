// An operating-system layer for tests that forwards every call to another
// one: a test derives from it and overrides only the calls it scripts, such
// as Sleep or Random.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os.h"

namespace tessel::testing {

// Every override passes its arguments on unchanged and returns the inner layer's result. An
// override in a derived class is seen only by callers that go through this object; calls the inner
// layer makes on itself do not come back here. The methods do not call each other either, so
// scripting one leaves its relatives forwarding: a test that makes FileRead fail still gets real
// data from FileReadAt.
class TDelegatingOS : public os::TOSInterface {
 public:
  // Keeps a reference and takes no ownership: the inner layer has to outlive this object.
  explicit TDelegatingOS(os::TOSInterface& inner) : inner_(inner) {}

  // The handle is the inner layer's own, with no wrapping, so it can be used on either object.
  os::TOSHandle FileOpen(const std::string& name, uint8_t mode, bool temporary) override {
    return inner_.FileOpen(name, mode, temporary);
  }
  os::TOSHandle FileCreate(const std::string& name, bool temporary) override {
    return inner_.FileCreate(name, temporary);
  }
  bool FileClose(os::TOSHandle handle) override { return inner_.FileClose(handle); }
  bool FileDelete(const std::string& name) override { return inner_.FileDelete(name); }
  bool FileRename(const std::string& from, const std::string& to) override {
    return inner_.FileRename(from, to);
  }
  bool FileLock(os::TOSHandle handle, int64_t offset, int64_t length) override {
    return inner_.FileLock(handle, offset, length);
  }
  bool FileUnlock(os::TOSHandle handle, int64_t offset, int64_t length) override {
    return inner_.FileUnlock(handle, offset, length);
  }
  // No file position is tracked here. An override of FileRead or FileWrite that answers without
  // calling the base never reaches the inner layer, so nothing moves there for a later call to
  // see.
  int64_t FileSeek(os::TOSHandle handle, int origin, int64_t offset) override {
    return inner_.FileSeek(handle, origin, offset);
  }
  int32_t FileRead(os::TOSHandle handle, void* buffer, int32_t count) override {
    return inner_.FileRead(handle, buffer, count);
  }
  int32_t FileWrite(os::TOSHandle handle, const void* buffer, int32_t count) override {
    return inner_.FileWrite(handle, buffer, count);
  }
  int32_t FileReadAt(os::TOSHandle handle, int64_t offset, void* buffer, int32_t count) override {
    return inner_.FileReadAt(handle, offset, buffer, count);
  }
  int32_t FileWriteAt(os::TOSHandle handle, int64_t offset, const void* buffer,
                      int32_t count) override {
    return inner_.FileWriteAt(handle, offset, buffer, count);
  }
  bool SetEndOfFile(os::TOSHandle handle) override { return inner_.SetEndOfFile(handle); }
  bool FileFlush(os::TOSHandle handle) override { return inner_.FileFlush(handle); }
  // `device` and `inode` are results filled in by the inner layer. An override that returns true
  // without calling the base has to set both itself.
  bool FileIdentity(os::TOSHandle handle, uint64_t& device, uint64_t& inode) override {
    return inner_.FileIdentity(handle, device, inode);
  }
  bool FileIdentityOfName(const std::string& name, uint64_t& device, uint64_t& inode) override {
    return inner_.FileIdentityOfName(name, device, inode);
  }
  int32_t FileAttr(const std::string& name) override { return inner_.FileAttr(name); }
  int32_t FileAge(const std::string& name) override { return inner_.FileAge(name); }
  int64_t SizeOfFile(const std::string& name) override { return inner_.SizeOfFile(name); }
  double TimeStampOfFile(const std::string& name) override {
    return inner_.TimeStampOfFile(name);
  }
  void ListFiles(std::vector<std::string>& names, const std::string& pattern,
                 bool withExtensions) override {
    inner_.ListFiles(names, pattern, withExtensions);
  }
  bool DirectoryExists(const std::string& name) override { return inner_.DirectoryExists(name); }
  bool CreateDirectory(const std::string& name) override { return inner_.CreateDirectory(name); }
  std::string GetCurrentDirectory() override { return inner_.GetCurrentDirectory(); }
  std::string GetTempDirectory() override { return inner_.GetTempDirectory(); }
  std::string GetModuleFileName() override { return inner_.GetModuleFileName(); }
  std::string GetComputerName() override { return inner_.GetComputerName(); }
  std::string GetUserName() override { return inner_.GetUserName(); }
  uint32_t GetProcessID() override { return inner_.GetProcessID(); }
  uint32_t GetThreadID() override { return inner_.GetThreadID(); }
  // Time is forwarded in two separate calls. A test whose Sleep returns at once still reads the
  // inner clock through GetTickCount, so it must override both if the time slept is to show.
  void Sleep(uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  uint32_t GetTickCount() override { return inner_.GetTickCount(); }
  uint32_t Random(uint32_t range) override { return inner_.Random(range); }

 private:
  os::TOSInterface& inner_;
};

}  // namespace tessel::testing
