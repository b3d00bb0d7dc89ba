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
    zeroedTo_ = 0;
    fileSize_ = 0;
    return true;
  }
  if (size <= capacity_) return true;
  if (size > MEMORY_FILE_MAX_SIZE) return false;
  const int64_t capacity = RoundUpToBlock(size);
  if (capacity > allocated_ && !Reserve(capacity)) return false;
  // Bytes past the file size are zero up to zeroedTo_; room shown for the
  // first time beyond that is zeroed now, so memory reserved but never
  // shown is never touched.
  if (capacity > zeroedTo_) {
    std::memset(buffer_.get() + zeroedTo_, 0, static_cast<size_t>(capacity - zeroedTo_));
    zeroedTo_ = capacity;
  }
  capacity_ = capacity;
  return true;
}

bool TMemoryFile::Reserve(int64_t capacity) {
  // Growing by half of what is held at least makes a file written block by
  // block cost linear time instead of one copy of everything per block.
  int64_t wanted = std::min(MEMORY_FILE_MAX_SIZE,
                            std::max(capacity, RoundUpToBlock(allocated_ + allocated_ / 2)));
  if (capacity > 2 * allocated_) {
    // A jump far past the end (or the first block): a fresh zeroed block,
    // which calloc hands out as untouched pages, so a large sparse file
    // costs address space rather than a pass over the memory.
    auto* fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(wanted), 1));
    if (fresh == nullptr && wanted > capacity) {
      wanted = capacity;
      fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(wanted), 1));
    }
    if (fresh == nullptr) return false;
    if (fileSize_ > 0) std::memcpy(fresh, buffer_.get(), static_cast<size_t>(fileSize_));
    buffer_.reset(fresh);
    zeroedTo_ = wanted;
  } else {
    // realloc moves a large block by remapping its pages, not by copying
    // them; what it adds is not zeroed.
    auto* grown = static_cast<uint8_t*>(std::realloc(buffer_.get(), static_cast<size_t>(wanted)));
    if (grown == nullptr && wanted > capacity) {
      wanted = capacity;
      grown = static_cast<uint8_t*>(std::realloc(buffer_.get(), static_cast<size_t>(wanted)));
    }
    if (grown == nullptr) return false;  // the old buffer is still there
    (void)buffer_.release();
    buffer_.reset(grown);
  }
  allocated_ = wanted;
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
