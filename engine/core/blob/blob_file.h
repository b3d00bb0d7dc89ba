// The blob file of a table (".BLB"), its blocks (`TBlock`) and its block
// cache. The byte layout of header and blocks is in
// engine/common/blob_header.h; docs/formats/blob_file.md describes it too.
//
// A blob is a doubly linked chain of blocks: the first block has previous
// link 0 and carries the blob's total length; every block carries the
// blob's signature; the last has next link 0. Free blocks form one chain
// through their next links, headed by the header's first free block; a
// freed block gets previous link, lengths and signature 0. Blocks 1 ..
// next block number - 1 exist; a block is appended by taking the next
// block number.
//
// Block cache. Every block a caller fetches is a TBlock of this file.
// Invariants (those of the record cache, data_file.h, with blocks for
// records):
//   - `blocks_` maps each cached block number to its block; every cached
//     block no caller holds is in exactly one of two recency chains, the
//     clean one or the changed one (filed by its state when released or
//     read), so that a victim, the least recent clean block, is found at
//     once and a flush visits only changed blocks. A held block is in
//     neither; blocks change only while held.
//   - A held block (use count > 0) is never evicted and never overwritten
//     by a read; a changed block is never evicted without being written,
//     and a read never overwrites it either (the cached image wins).
//   - The list holds at most `capacity_` blocks. The capacity starts at the
//     target min(MaxTableBlobBufferSize div B, MaxTableBlobBufferCount) of
//     the session (at least 1) and grows by 64 only when every block is
//     held or changed and flushing is not allowed (a transaction holds the
//     table) or did not help; AdjustBlockBuffers brings it back.
//   - Blocks are written only by FlushBlockBuffers: one write per run of
//     consecutive changed, unheld blocks, none inside a read in progress;
//     a block written joins the clean chain as the most recent.
//
// Change detection: the kept header carries the change stamp of the last
// header read or written; CheckForChanges compares it with the stamp on
// disk, and the table then discards the cache (data_table.h).
//
// Reads and writes of blocks: a read that misses the cache takes the
// table's read lock through the cursor first (unless the session checks
// eagerly), and reports a change found there by returning false, so that
// the caller starts over on fresh buffers. Everything that changes blocks
// (taking and freeing blocks, writing chains) requires the table's write
// lock, or the table open exclusively; it fetches blocks without a cursor.
//
// Threads: a blob file is used by the thread that uses its table. File
// regions are read and written under the file handle's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/common/blob_header.h"
#include "engine/core/table/record_cursor_hooks.h"
#include "engine/support/cache_index.h"
#include "engine/support/file_handler.h"

namespace tessel {

class TDataTable;
class TBlobFile;

// Bytes one read of consecutive blocks fetches at most.
inline constexpr int32_t BLOB_READ_BYTES = 16384;
// Steps in which a block cache that cannot evict grows.
inline constexpr int32_t BLOCK_CACHE_GROWTH = 64;
// Spare blocks a pool keeps at most.
inline constexpr size_t BLOCK_STACK_CAPACITY = 64;
// Largest blob file: appending a block beyond it raises TESSEL_TABLEFULL,
// which keeps every block below the lock regions at the top of the 32-bit
// offset space.
inline constexpr int64_t MAX_BLOB_FILE_SIZE = 4000000000LL;

// Counters of the block cache (each 32-bit, wrapping).
struct TBlockCacheStats {
  uint32_t Hits = 0;    // requests served from the cache, and new blocks
  uint32_t Misses = 0;  // requests that had to read
  uint32_t Reads = 0;   // file reads
  uint32_t Writes = 0;  // file writes
};

// One cached block: its number, the 18 header bytes as values, the data
// part (B - 18 bytes), a changed flag (set by every change, cleared when the
// block is read from or written to the file), a use count and the links of
// the cache's recency chains (TCacheEntry, kept by the blob file).
class TBlock : public TCacheEntry<TBlock> {
 public:
  // An empty block of `file` (which must outlive it), number 0, with a
  // data part of `dataSize` bytes.
  TBlock(TBlobFile* file, int32_t dataSize);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  TBlobFile* BlobFile() const { return file_; }
  int32_t BlockNumber() const { return blockNumber_; }
  void SetBlockNumber(int32_t number) { blockNumber_ = number; }
  int32_t DataSize() const { return static_cast<int32_t>(data_.size()); }
  // Resizes the data part; new bytes are zero.
  void SetDataSize(int32_t size);

  // Takes the B bytes of the block as stored at `source`: header and data
  // part are deciphered separately when the table is encrypted. Clears the
  // changed flag.
  void Read(const void* source);
  // Stores the B bytes of the block at `destination`, header and data part
  // enciphered separately when the table is encrypted. Clears the changed
  // flag.
  void Write(void* destination);
  // Zeroes header and data; marks changed.
  void Initialize();
  // Takes header and data of `other` (same data size); marks changed.
  void Copy(const TBlock& other);

  const TBlobBlockHeader& Header() const { return header_; }
  int32_t GetPrevBlockNumber() const { return header_.PrevBlock; }
  int32_t GetNextBlockNumber() const { return header_.NextBlock; }
  uint16_t GetBlockLength() const { return header_.BlockLength; }
  int32_t GetBlobSignature() const { return header_.BlobSignature; }
  int32_t GetBlobLength() const { return header_.BlobLength; }
  // Each marks the block changed. SetBlockLength raises
  // TESSEL_INVALIDBLOBLEN (10029) for a length above the data size.
  void SetPrevBlockNumber(int32_t number);
  void SetNextBlockNumber(int32_t number);
  void SetBlockLength(int32_t length);
  void SetBlobSignature(int32_t signature);
  void SetBlobLength(int32_t length);

  // Copy `count` data bytes from `offset` out, or in (marking changed). A
  // range outside the data part raises TESSEL_INVALIDBLOBLEN.
  void GetBlockData(int32_t offset, int32_t count, void* out) const;
  void PutBlockData(int32_t offset, int32_t count, const void* data);
  // Sets the block length to `length` and zeroes the data after it; marks
  // changed. TESSEL_INVALIDBLOBLEN above the data size or below 0.
  void TruncateBlockData(int32_t length);
  const uint8_t* Data() const { return data_.data(); }
  // Bytes of memory the block takes.
  size_t MemoryBytes() const { return sizeof(TBlock) + data_.capacity(); }

  bool Changed() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  uint16_t UseCount() const { return useCount_; }
  bool IsHeld() const { return useCount_ > 0; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }

  // Zeroes header, number, flags, use count and links, keeping the buffer;
  // used when the block is reused. The data part keeps its old bytes: a
  // reused block is always filled next (Read) or zeroed (Initialize).
  void Recycle();

 private:
  void CheckRange(int64_t offset, int64_t count) const;

  TBlobFile* file_;
  int32_t blockNumber_ = 0;
  bool changed_ = false;
  uint16_t useCount_ = 0;
  TBlobBlockHeader header_{};
  std::vector<uint8_t> data_;
};

// A pool of spare blocks: keeps at most 64, frees the rest, and hands out
// a kept block recycled (or a new one).
class TBlockStack {
 public:
  TBlockStack() = default;
  TBlockStack(const TBlockStack&) = delete;
  TBlockStack& operator=(const TBlockStack&) = delete;

  std::unique_ptr<TBlock> Pop(TBlobFile* file, int32_t dataSize);
  void Push(std::unique_ptr<TBlock> block);
  size_t Count() const { return blocks_.size(); }
  void Clear() { blocks_.clear(); }

 private:
  std::vector<std::unique_ptr<TBlock>> blocks_;
};

class TBlobFile : public TFileHandler {
 public:
  // A closed blob file of `table`, which must outlive it, with blocks of
  // 512 bytes until SetBlockSize.
  explicit TBlobFile(TDataTable& table);
  // Frees the cache (changed blocks are lost; flush first) and closes the
  // handle; never raises.
  ~TBlobFile() override;

  TDataTable& Table() const { return table_; }

  // --- Block size ---------------------------------------------------------------

  // The table's blob block size B (the data header's). REQUIRES: the cache
  // is empty. TESSEL_BLOBLIMIT (9498) outside 64..65535.
  void SetBlockSize(uint32_t size);
  uint32_t GetBlockSize() const { return blockSize_; }
  // Data bytes of a block: B - 18.
  int32_t GetBlockBufferSize() const { return static_cast<int32_t>(blockSize_) - 18; }
  // Blocks one read fetches at most: 16384 div B, at least 1.
  int32_t BlocksPerRead() const { return blocksPerRead_; }
  // Blocks needed for `size` data bytes, rounded up (0 for 0 bytes).
  int32_t GetNumReadAheadBlocks(int64_t size) const;

  // --- Open, create, close ------------------------------------------------------

  // Opens the file through the file layer, reads the header (8961 when the
  // file is shorter than it) and checks the version (12035 unless 5), and
  // sizes the cache. On failure the file is closed again and the error
  // passes on.
  void OpenFile() override;
  // Discards the cache (without writing: flush first) and closes the
  // handle.
  void CloseFile() override;
  // Creates (or truncates) the file with an empty header (version 5, free
  // chain 0, next block 1) and writes it; the file stays open.
  void CreateFile() override;

  // --- Header ---------------------------------------------------------------------

  // Reads the 512 header bytes under the file handle's lock (deciphered
  // when encrypted) and clears the changed flag; 8961 when the file is
  // shorter than that.
  void ReadHeader();
  // Only when the header was changed or `force`: increments the change
  // stamp and writes the 512 bytes (enciphered when encrypted) under the
  // file handle's lock, sets the table's header-written flag and clears the
  // changed flag. Returns whether it wrote.
  bool WriteHeader(bool force);
  // Increments the change stamp and marks the header changed, without
  // writing; sets the table's header-written flag.
  void UpdateHeaderStamp();
  // Empties the file: cuts it back to the header (flushing the operating
  // system's buffers when the session forces flushes), version 5, next
  // block 1, free chain 0; marks the header changed. The change stamp
  // stays, so the next header write still moves it for other users. The
  // cache is the table's to discard.
  void ClearHeader();
  // TESSEL_OLDVERSION (12035) unless the version is 5.
  void CheckHeaderVersion() const;
  // The check of a table's first opening: 12035 for a version other than 5;
  // 8961 for a next block number below 1 or a free-chain head outside
  // 0 .. blocks used.
  void CheckHeader();
  // TESSEL_MEMOCORRUPT (8963) unless 1 <= `blockNumber` <= blocks used.
  void CheckBlockNumber(int32_t blockNumber) const;
  bool ValidBlockNumber(int32_t blockNumber) const {
    return blockNumber >= 1 && blockNumber <= GetPhysicalBlocksUsed();
  }
  // Reads the header from disk and reports whether its change stamp differs
  // from the kept one; the new header is kept then (12035 when its version
  // is no longer 5).
  bool CheckForChanges();
  void GetHeader(TBlobHeader& header) const { header = header_; }
  bool HeaderChanged() const { return header_.HeaderChanged != 0; }
  void MarkHeaderChanged() { header_.HeaderChanged = 1; }
  // Replaces the kept change stamp (the next header write stores it + 1).
  void SetLastUpdateStamp(int32_t stamp) { header_.ChangeStamp = stamp; }
  int32_t GetLastUpdateStamp() const { return header_.ChangeStamp; }

  // --- Header values ----------------------------------------------------------------

  // Blocks used: next block number - 1 (0 for a damaged header below 1).
  int32_t GetPhysicalBlocksUsed() const {
    return header_.NextBlockNumber > 1 ? header_.NextBlockNumber - 1 : 0;
  }
  int32_t GetNextBlockNumber() const { return header_.NextBlockNumber; }
  // Repair only: cuts the blocks used back to those the file holds.
  void SetNextBlockNumber(int32_t number);
  // Header and every block used, in bytes.
  int64_t GetFileSize() const {
    return static_cast<int64_t>(GetPhysicalBlocksUsed()) * blockSize_ +
           static_cast<int64_t>(BLOB_HEADER_SIZE);
  }
  // The head of the free chain; setting it marks the header changed.
  int32_t GetNextFreeBlockNumber() const { return header_.FirstFreeBlock; }
  void SetNextFreeBlockNumber(int32_t number);
  // File offset of block `blockNumber` (>= 1).
  int64_t BlockOffset(int32_t blockNumber) const {
    return static_cast<int64_t>(BLOB_HEADER_SIZE) +
           static_cast<int64_t>(blockNumber - 1) * blockSize_;
  }

  // --- Blocks -----------------------------------------------------------------------

  // Fetches block `blockNumber` held (use count + 1). A cached block is
  // served from the cache. Otherwise the read lock is taken through
  // `cursor` (or by the table itself when it is null, and released after
  // the read) unless the cursor's session checks eagerly; when that finds
  // changes the call returns false at once and the caller starts over.
  // Then one file read brings in the block and up to `readAhead` - 1 of its
  // successors (at most BlocksPerRead, never beyond the blocks used).
  // Raises TESSEL_MEMOCORRUPT for a number outside 1 .. blocks used and for
  // a block the file does not hold; file errors pass on.
  bool GetBlock(TRecordCursorHooks* cursor, int32_t blockNumber, int32_t readAhead, TBlock*& block);
  // Releases a block fetched by GetBlock or GetNextFreeBlock.
  void PutBlock(TBlock* block);
  // The same as GetBlock for callers that hold the table's write lock (or
  // have it exclusively): no cursor, and a change report (which the write
  // lock rules out) only makes it fetch again.
  TBlock* FetchBlock(int32_t blockNumber, int32_t readAhead);

  // Takes a block for a blob (held, cleared, changed): the head of the free
  // chain, whose next link becomes the new head; or, with the chain empty,
  // a fresh block appended at the next block number. A free block that
  // already carries `writingSignature` (not 0) means the chain of the blob
  // being written ran into itself. Raises TESSEL_MEMOCORRUPT for such a
  // block and for a free-chain link outside 0 .. blocks used,
  // TESSEL_HEADERCORRUPT for a next block number below 1, TESSEL_TABLEFULL
  // when the file would grow beyond 4 000 000 000 bytes or 2147483647
  // blocks. REQUIRES: the write lock.
  TBlock* GetNextFreeBlock(int32_t writingSignature = 0);
  // Puts a (held) block at the head of the free chain: next link = old
  // head, previous link, lengths and signature 0. Marks block and header
  // changed. REQUIRES: the write lock.
  void SetNextFreeBlock(TBlock* block);
  // Blocks that can still be appended before the file reaches its limits.
  int32_t GetAppendableBlocks() const;
  // Blocks of the chain from `firstBlock` (a blob's or the free chain),
  // following next links until 0, a link outside the file or `limit`
  // blocks. REQUIRES: the write lock.
  int32_t CountChainBlocks(int32_t firstBlock, int32_t limit);
  // Frees the chain that starts at `firstBlock` (0: nothing). Every block
  // must carry `signature` and link back to its predecessor; when
  // `repairing`, a block with another signature is restamped and the back
  // links are not checked. A walk longer than the blocks used, a link
  // outside 1 .. blocks used, a wrong signature or back link raise
  // TESSEL_MEMOCORRUPT; blocks freed before that stay free. REQUIRES: the
  // write lock.
  void FreeBlobBlocks(int32_t firstBlock, int32_t signature, bool repairing);
  // Frees every block after `block` (held) in its chain, as FreeBlobBlocks
  // with `signature`, and makes `block` the last of its chain.
  void FreeNextBlocks(TBlock* block, int32_t signature, bool repairing);

  // --- Block cache (cache order as in data_file.h) -------------------------------

  // Writes every changed, unheld block (outside a read in progress), one
  // write per run of consecutive block numbers; each write sets the
  // table's header-written flag. Returns whether anything was written.
  bool FlushBlockBuffers();
  // Discards every cached block, changed ones included. A block a caller
  // still holds leaves the cache at once and returns to the pool when it
  // is released.
  void FreeBlockBuffers();
  // Evicts clean, unheld blocks (flushing once when none is left) until the
  // cache is within its target; then capacity = max(count, target).
  void AdjustBlockBuffers();
  // Recomputes the capacity target from the session's budgets (at least 1
  // block); the capacity becomes max(cached blocks, target).
  void SizeBlockCache();
  // Reads `count` consecutive blocks from `blockNumber` with one read; only
  // blocks the file holds are taken. Held or changed cached images stay.
  void ReadBlockBuffers(int32_t blockNumber, int32_t count);

  // The cached block with that number, or nullptr.
  TBlock* FindBlockBuffer(int32_t blockNumber);
  size_t CachedBlockCount() const { return blocks_.Size(); }
  int32_t CacheCapacity() const { return capacity_; }
  int32_t CacheCapacityTarget() const { return capacityTarget_; }
  // Bytes of memory the cached blocks and their bookkeeping take.
  size_t BlockCacheBytes() const {
    size_t bytes = blocks_.TableBytes();
    blocks_.ForEach([&bytes](const TBlock* block) { bytes += block->MemoryBytes(); });
    return bytes;
  }
  const TBlockCacheStats& CacheStats() const { return stats_; }
  void ResetCacheStats() { stats_ = {}; }

  // Raises `code` with the table's contexts.
  [[noreturn]] void RaiseTable(uint16_t code) const;
  // Whether the table's contents are scrambled.
  bool Encrypted() const;

 private:
  // Walks and frees the chain from `blockNumber`, whose predecessor is
  // `previous`.
  void FreeChain(int32_t blockNumber, int32_t previous, int32_t signature, bool repairing);
  void WriteHeaderBytes(const TBlobHeader& header);
  bool ReadHeaderBytes(TBlobHeader& header);

  // Files an unheld block as the most recent of its chain (clean or
  // changed); takes a block out of its chain (none when held).
  void Track(TBlock* block);
  void Untrack(TBlock* block);
  // A block for a new entry: a pooled one while below capacity, else the
  // least recently used clean unheld block (flushing once when there is
  // none and no transaction holds the table), else the capacity grows. The
  // block is numbered and cleared, in no chain and not in the map yet.
  std::unique_ptr<TBlock> GetNewBlockBuffer(int32_t blockNumber);
  TBlock* FindBlockBufferToDelete();
  std::unique_ptr<TBlock> RemoveBlockBuffer(TBlock* block);
  static void GrowBuffer(std::vector<uint8_t>& buffer, size_t size);
  int32_t ReadAt(int64_t offset, void* buffer, int32_t count);
  void WriteAt(int64_t offset, const void* buffer, int32_t count);

  TDataTable& table_;
  uint32_t blockSize_ = 512;
  int32_t blocksPerRead_ = BLOB_READ_BYTES / 512;
  TBlobHeader header_{};
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;

  TNumberMap<TBlock> blocks_;
  // Chain 0: clean blocks; chain 1: changed blocks.
  std::array<TRecencyChain<TBlock>, 2> chains_;
  uint64_t tick_ = 0;
  int32_t capacityTarget_ = 1;
  int32_t capacity_ = 1;
  TBlockCacheStats stats_;
  int64_t readOffset_ = -1;  // file range of a read in progress
  int64_t readLength_ = 0;
  std::vector<std::unique_ptr<TBlock>> detached_;
  TBlockStack blockPool_;
};

// Holds one block of a blob file and releases it (PutBlock) when it goes.
class TBlockHold {
 public:
  TBlockHold() = default;
  TBlockHold(TBlobFile& file, TBlock* block) : file_(&file), block_(block) {}
  ~TBlockHold() { Reset(); }
  TBlockHold(TBlockHold&& other) noexcept
      : file_(other.file_), block_(std::exchange(other.block_, nullptr)) {}
  TBlockHold& operator=(TBlockHold&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.file_;
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  TBlockHold(const TBlockHold&) = delete;
  TBlockHold& operator=(const TBlockHold&) = delete;

  TBlock* operator->() const { return block_; }
  TBlock* Get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  // Releases the block now.
  void Reset() {
    if (block_ != nullptr) file_->PutBlock(std::exchange(block_, nullptr));
  }

 private:
  TBlobFile* file_ = nullptr;
  TBlock* block_ = nullptr;
};

}  // namespace tessel
