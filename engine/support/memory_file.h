// Files held wholly in memory, for in-memory tables.
//
// The contents live in one buffer whose capacity is a multiple of 4096 bytes.
// The capacity grows in 4096-byte steps with new space zero-filled and never
// shrinks, except that asking for less than one byte frees it. Bytes between
// the file size and the capacity are always zero, so a file that is
// truncated and then written beyond its end reads zeros in the gap, as a
// disk file would. Underneath, the memory is reserved geometrically (half
// as much again as held, at least), so that growing a file block by block
// moves each byte a bounded number of times; the capacity shows only the
// 4096-byte steps asked for, and only that much is ever zeroed or touched.
//
// Each logical handle has its own position. A read at position p of n bytes
// returns nothing when p is at or beyond the size, the bytes up to the end
// when p + n passes it (the position becomes the size), and n bytes
// otherwise. A write beyond the size grows the file first; a write of 0
// bytes sets the size to the handle's position. ReadAt and WriteAt behave
// the same at an offset of their own and leave the position alone; a
// WriteAt of 0 bytes changes nothing.
//
// Threads: as every shared file object (abstract_file.h). A pointer from
// `GetFileBufferPtr` stays valid only while the caller holds the section and
// nothing resizes the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/support/abstract_file.h"

namespace tessel {

// The step in which in-memory buffers grow.
inline constexpr int64_t MEMORY_FILE_BLOCK = 4096;
// The largest in-memory file: more than any machine keeps in memory, so a
// wild position fails as a write error instead of asking the allocator for
// an absurd block.
inline constexpr int64_t MEMORY_FILE_MAX_SIZE = int64_t{1} << 40;

class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile(std::string name, bool exclusive, bool temporary);

  // Empties the contents (the buffer is freed), sets the size to 0 and opens
  // one handle. REQUIRES: no handle is open (else -TESSEL_OSEACCES).
  int32_t CreateNew() override;
  // Frees the contents.
  int32_t Delete() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  // Fails (-1) for a negative position or count, or when the buffer cannot
  // grow to the size asked for; the file is unchanged then.
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  // Bounds-checked copies under the section; failures as Read and Write.
  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) override;
  int32_t WriteAt(int32_t handle, int64_t offset, const void* buffer, int32_t count) override;

  // The contents (GetFileSize() bytes); nullptr while the buffer is empty.
  // REQUIRES: the caller holds Section() while using the pointer.
  uint8_t* GetFileBufferPtr() { return buffer_.get(); }
  // Capacity of the buffer in bytes (a multiple of 4096).
  int64_t Capacity() const { return capacity_; }
  // Bytes reserved behind the buffer (at least the capacity).
  int64_t Allocated() const { return allocated_; }
  // Makes the buffer hold at least `size` bytes (rounded up to 4096, new
  // space zero-filled; a smaller size keeps the buffer as it is). A size
  // below 1 frees the buffer and empties the file. Returns false when the
  // memory cannot be had or `size` exceeds MEMORY_FILE_MAX_SIZE; nothing
  // changes then.
  bool ResizeFileBuffer(int64_t size);

 private:
  // Sets the file size, growing the buffer as needed and zeroing whatever
  // lies beyond a smaller size. False when the buffer cannot grow.
  bool SetSize(int64_t size);
  // Makes the allocation hold at least `capacity` bytes, geometrically;
  // the contents up to the file size move along. False when out of memory
  // (nothing changes then).
  bool Reserve(int64_t capacity);
  // The copies behind Read/ReadAt and Write/WriteAt: `count` bytes at
  // `position`; the number moved or -1. REQUIRES the section.
  int32_t CopyOut(int64_t position, void* buffer, int32_t count) const;
  int32_t CopyIn(int64_t position, const void* buffer, int32_t count);

  struct TFreeBuffer {
    void operator()(uint8_t* buffer) const noexcept;
  };
  static int64_t RoundUpToBlock(int64_t size) {
    return (size + MEMORY_FILE_BLOCK - 1) / MEMORY_FILE_BLOCK * MEMORY_FILE_BLOCK;
  }

  std::unique_ptr<uint8_t, TFreeBuffer> buffer_;
  int64_t capacity_ = 0;   // visible: whole 4096-byte blocks asked for
  int64_t allocated_ = 0;  // bytes behind buffer_
  int64_t zeroedTo_ = 0;   // bytes past the file size are zero up to here
};

}  // namespace tessel
