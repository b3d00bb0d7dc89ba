// The framework's streams: a byte sequence with a position, read and written
// in chunks.
//
// TStream is the base: Read and Write move up to `count` bytes at the
// position and return how many moved (Read returns fewer at the end);
// ReadBuffer and WriteBuffer insist on the whole count and raise EReadError
// or EWriteError otherwise. Seek returns the new position. Subclasses:
//   TMemoryStream  bytes in memory, growing as written;
//   THandleStream  an open handle of the operating-system layer (not owned);
//   TFileStream    a file it opens or creates by name, and closes.
// Files are reached only through platform/os, so the fault-injecting layer
// of the tests applies to them too.
//
// Threads: a stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/exception.h"
#include "platform/os/os.h"

namespace tessel {

class EStreamError : public Exception {
 public:
  explicit EStreamError(std::string message) : Exception(std::move(message)) {}
};
// Fewer bytes than asked for could be read ("Stream read error").
class EReadError : public EStreamError {
 public:
  explicit EReadError(std::string message) : EStreamError(std::move(message)) {}
};
// Fewer bytes than given could be written ("Stream write error").
class EWriteError : public EStreamError {
 public:
  explicit EWriteError(std::string message) : EStreamError(std::move(message)) {}
};
// A file stream could not create ("Cannot create file \"x\". <reason>") or
// open ("Cannot open file \"x\". <reason>") its file.
class EFCreateError : public EStreamError {
 public:
  explicit EFCreateError(std::string message) : EStreamError(std::move(message)) {}
};
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(std::string message) : EStreamError(std::move(message)) {}
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Modes of TFileStream: fmCreate, or one access value with one share value
// (the same values as the operating-system layer's mode byte).
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Move up to `count` bytes (a negative count moves none); return the
  // number moved. A failure of the medium raises EStreamError.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position; a position before the start raises EStreamError.
  // A position past the end is allowed: a later write fills the gap with
  // zeros, a read there returns 0.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  // Makes the stream `size` bytes long; the position stays unless it was
  // past the new end, then it moves to the end.
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Exactly `count` bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  void WriteString(const std::string& bytes);
  // Copies `count` bytes from `source` at its position; a count of 0 copies
  // the whole source from its start. Returns the bytes copied; a source
  // shorter than `count` raises EReadError.
  int64_t CopyFrom(TStream& source, int64_t count);
  // The rest of the stream from the position, advancing to the end.
  std::string ReadRest();
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  // The bytes; valid until the next write or size change.
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }
  std::string DataString() const { return std::string(data_.begin(), data_.end()); }
  void Clear();
  // Replace the contents with the whole of another stream or file (position
  // 0 after), or write the contents out.
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target);
  void LoadFromFile(const std::string& name);
  void SaveToFile(const std::string& name);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A stream over a handle opened elsewhere; the handle stays open when the
// stream is freed. Failures of the handle raise EStreamError with the
// operating system's reason.
class THandleStream : public TStream {
 public:
  explicit THandleStream(os::TOSHandle handle) : handle_(handle) {}

  os::TOSHandle Handle() const { return handle_; }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

 protected:
  os::TOSHandle handle_;
};

// A stream over a named file: fmCreate creates it (or empties it), any other
// mode opens an existing file with that access and sharing. The file is
// closed when the stream is freed.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& name, uint16_t mode);
  ~TFileStream() override;

  const std::string& FileName() const { return name_; }

 private:
  std::string name_;
};

}  // namespace tessel
