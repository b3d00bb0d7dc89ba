/*
 * Builds exact-count transfers and whole-stream copies on the virtual Read, Write and Seek, and
 * supplies those three for a byte vector and for an operating-system handle. Copies run in chunks
 * because one Read or Write takes only a 32-bit count. Memory streams load and save files through
 * a short-lived TFileStream, whose destructor closes the handle. A failed call on a handle raises
 * EStreamError or a subclass, with the system's reason in the message.
 */
#include "platform/framework/streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tessel {

namespace {

constexpr int32_t kCopyChunk = 65536;

// Must be called straight after the failing call, before another system call can replace the last
// error.
std::string LastOSReason() { return std::strerror(os::OSLastError()); }

}  // namespace

// Moves the real position to the end and back, so the three seeks must stay in this order.
int64_t TStream::Size() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// A short transfer has already moved some bytes and the position when this raises; nothing is
// rolled back.
void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TStream::WriteString(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, kCopyChunk));
    WriteBuffer(bytes.data() + done, chunk);
    done += static_cast<size_t>(chunk);
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    // Size puts the position back where it found it, so the copy still starts at 0.
    count = source.Size();
  }
  // A count of 200000 gets a 65536-byte buffer and goes in chunks of 65536, 65536, 65536 and 3392.
  // The lower bound of 1 covers an empty source.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1),
                                                                     kCopyChunk)));
  int64_t left = count;
  while (left > 0) {
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(left, kCopyChunk));
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    left -= chunk;
  }
  return count;
}

std::string TStream::ReadRest() {
  std::string bytes;
  char buffer[kCopyChunk];
  for (;;) {
    const int32_t got = Read(buffer, kCopyChunk);
    // A short read is not taken for the end; the loop stops only when a read moves nothing.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// ---------------------------------------------------------------- memory

TMemoryStream::TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  // The position may lie past the end, where size - position_ would be negative.
  if (count <= 0 || position_ >= size) return 0;
  const auto moved = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(moved));
  position_ += moved;
  return moved;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  // A memory stream holds at most 2 GiB; a write that would pass it moves
  // nothing.
  if (end > std::numeric_limits<int32_t>::max()) return 0;
  // Growing zero-fills any gap: with 3 bytes held and the position at 5, writing 2 bytes makes 7,
  // and bytes 3 and 4 are zero. A write inside the data keeps the tail.
  if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = position_;
  if (origin == soEnd) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  if (target < 0) throw EStreamError("Stream seek before the start");
  // A target past the end is kept as it is; data_ does not grow until something is written there.
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
    throw EStreamError("Invalid stream size");
  }
  data_.resize(static_cast<size_t>(size));
  position_ = std::min(position_, size);
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.Size();
  if (size > std::numeric_limits<int32_t>::max()) throw EStreamError("Stream too large");
  // Sized first so that the bytes land straight in data_. A read that then fails does not bring
  // the old contents back.
  SetSize(size);
  position_ = 0;
  source.ReadBuffer(data_.data(), static_cast<int32_t>(size));
}

void TMemoryStream::SaveToStream(TStream& target) {
  // Starts from the first byte whatever position_ is.
  target.WriteBuffer(data_.data(), static_cast<int32_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& name) {
  TFileStream file(name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& name) {
  TFileStream file(name, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------- handle

int32_t THandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t moved = os::OSFileRead(handle_, buffer, count);
  // Only a negative result is a failure; a short count is passed on for the caller, or ReadBuffer,
  // to judge.
  if (moved < 0) throw EReadError("Stream read error. " + LastOSReason());
  return moved;
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int32_t moved = os::OSFileWrite(handle_, buffer, count);
  if (moved < 0) throw EWriteError("Stream write error. " + LastOSReason());
  return moved;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The origin goes down as a plain number, so the values of TSeekOrigin must match what
  // OSFileSeek expects.
  const int64_t position = os::OSFileSeek(handle_, static_cast<int>(origin), offset);
  if (position < 0) throw EStreamError("Stream seek error. " + LastOSReason());
  return position;
}

void THandleStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  const int64_t position = Seek(0, soCurrent);
  // The file is cut or extended at the handle's position, hence the move first. Afterwards, with a
  // new size of 200, an old position of 500 becomes 200 and one of 100 is restored.
  Seek(size, soBeginning);
  if (!os::OSSetEndOfFile(handle_)) throw EStreamError("Stream size error. " + LastOSReason());
  Seek(std::min(position, size), soBeginning);
}

// ---------------------------------------------------------------- file

namespace {

os::TOSHandle OpenFileForStream(const std::string& name, uint16_t mode) {
  // Tested as a whole value before the mask below: the low byte of fmCreate is 0, the same as
  // fmOpenRead.
  if (mode == fmCreate) {
    const os::TOSHandle handle = os::OSFileCreate(name, false);
    if (handle == os::OS_INVALID_HANDLE) {
      throw EFCreateError("Cannot create file \"" + name + "\". " + LastOSReason());
    }
    return handle;
  }
  const os::TOSHandle handle = os::OSFileOpen(name, static_cast<uint8_t>(mode & 0xFF), false);
  if (handle == os::OS_INVALID_HANDLE) {
    throw EFOpenError("Cannot open file \"" + name + "\". " + LastOSReason());
  }
  return handle;
}

}  // namespace

// The file is opened before the base is built, so when opening throws, the destructor does not run
// and no invalid handle is closed.
TFileStream::TFileStream(const std::string& name, uint16_t mode)
    : THandleStream(OpenFileForStream(name, mode)), name_(name) {}

// THandleStream leaves its handle open, so closing it is done here.
TFileStream::~TFileStream() { os::OSFileClose(handle_); }

}  // namespace tessel
