#include "engine/support/memory_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/common/error_codes.h"

namespace tessel {

TMemoryFile::TMemoryFile(std::string name, bool exclusive, bool temporary)
    : TAbstractFile(std::move(name), true, exclusive, temporary) {}

void TMemoryFile::TFreeBuffer::operator()(uint8_t* buffer) const noexcept { std::free(buffer); }

bool TMemoryFile::ResizeFileBuffer(int64_t size) {
  os::TCriticalSectionGuard guard(section_);
  if (size < 1) {
    buffer_.reset();
    capacity_ = 0;
    allocated_ = 0;
    fileSize_ = 0;
    return true;
  }
  if (size <= capacity_) return true;
  if (size > MEMORY_FILE_MAX_SIZE) return false;
  const int64_t capacity = RoundUpToBlock(size);
  if (capacity > allocated_) {
    // Growing by a quarter of what is held at least makes a file written
    // block by block cost linear time instead of one copy of everything
    // per block. The spare room is untouched zero pages until used.
    const int64_t wanted =
        std::min(MEMORY_FILE_MAX_SIZE, std::max(capacity, RoundUpToBlock(allocated_ + allocated_ / 4)));
    // calloc hands out zeroed pages without touching them, so a large sparse
    // file costs address space rather than a pass over the memory.
    auto* grown = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(wanted), 1));
    int64_t got = wanted;
    if (grown == nullptr && wanted > capacity) {
      grown = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
      got = capacity;
    }
    if (grown == nullptr) return false;
    if (fileSize_ > 0) std::memcpy(grown, buffer_.get(), static_cast<size_t>(fileSize_));
    buffer_.reset(grown);
    allocated_ = got;
  }
  // Every byte past the file size is zero up to the allocation's end, so
  // the visible capacity may simply move up.
  capacity_ = capacity;
  return true;
}

bool TMemoryFile::SetSize(int64_t size) {
  if (size < 1) return ResizeFileBuffer(0);
  if (size > fileSize_) {
    if (!ResizeFileBuffer(size)) return false;
  } else if (size < fileSize_) {
    // The buffer keeps its capacity; what lies beyond the new end must read
    // as zeros if the file grows again.
    std::memset(buffer_.get() + size, 0, static_cast<size_t>(fileSize_ - size));
  }
  fileSize_ = size;
  return true;
}

int32_t TMemoryFile::CreateNew() {
  os::TCriticalSectionGuard guard(section_);
  if (openCount_ != 0) return -static_cast<int32_t>(TESSEL_OSEACCES);
  ResizeFileBuffer(0);
  return TAbstractFile::CreateNew();
}

int32_t TMemoryFile::Delete() {
  os::TCriticalSectionGuard guard(section_);
  ResizeFileBuffer(0);
  return 0;
}

int32_t TMemoryFile::CopyOut(int64_t position, void* buffer, int32_t count) const {
  if (position < 0 || position >= fileSize_) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, fileSize_ - position));
  if (n > 0) std::memcpy(buffer, buffer_.get() + position, static_cast<size_t>(n));
  return n;
}

int32_t TMemoryFile::CopyIn(int64_t position, const void* buffer, int32_t count) {
  int64_t end;
  if (__builtin_add_overflow(position, static_cast<int64_t>(count), &end)) return -1;
  if (end > fileSize_ && !SetSize(end)) return -1;
  std::memcpy(buffer_.get() + position, buffer, static_cast<size_t>(count));
  return count;
}

int32_t TMemoryFile::Read(int32_t handle, void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  int index = GetHandlePos(handle);
  if (index < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  const int64_t position = handles_[index].Position;
  const int32_t n = CopyOut(position, buffer, count);
  if (n > 0) handles_[index].Position = position + n;
  return n;
}

int32_t TMemoryFile::Write(int32_t handle, const void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  int index = GetHandlePos(handle);
  if (index < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  int64_t position = handles_[index].Position;
  if (position < 0) return -1;
  if (count == 0) return SetSize(position) ? 0 : -1;
  const int32_t n = CopyIn(position, buffer, count);
  if (n > 0) handles_[index].Position = position + n;
  return n;
}

int32_t TMemoryFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  if (GetHandlePos(handle) < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) {
    return -1;
  }
  return CopyOut(offset, buffer, count);
}

int32_t TMemoryFile::WriteAt(int32_t handle, int64_t offset, const void* buffer, int32_t count) {
  os::TCriticalSectionGuard guard(section_);
  if (GetHandlePos(handle) < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) {
    return -1;
  }
  if (count == 0) return 0;
  return CopyIn(offset, buffer, count);
}

}  // namespace tessel
