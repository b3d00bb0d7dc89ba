// The blob file: header, blocks, the free-block chain and the block cache.
// The invariants are listed in blob_file.h.

#include "engine/core/blob/blob_file.h"

#include <algorithm>
#include <optional>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/compression.h"

namespace tessel {

namespace {

// Marks the file range of a read in progress for as long as it lives.
class TReadInProgress {
 public:
  TReadInProgress(int64_t& offset, int64_t& length, int64_t start, int64_t bytes)
      : offset_(offset), length_(length) {
    offset_ = start;
    length_ = bytes;
  }
  // FlushBlockBuffers takes an offset of 0 or more as a read still running, so -1 means none.
  // Resetting it in the destructor also removes the mark when the read throws.
  ~TReadInProgress() {
    offset_ = -1;
    length_ = 0;
  }
  TReadInProgress(const TReadInProgress&) = delete;
  TReadInProgress& operator=(const TReadInProgress&) = delete;

 private:
  int64_t& offset_;
  int64_t& length_;
};

TScrambleKey DataKey() { return ScrambleKeySettings().DataKey; }

}  // namespace

// --- TBlock ------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* file, int32_t dataSize)
    : file_(file), data_(static_cast<size_t>(std::max(dataSize, 0)), 0) {}

void TBlock::SetDataSize(int32_t size) { data_.resize(static_cast<size_t>(std::max(size, 0)), 0); }

// Checks against the room in data_, not against the stored BlockLength. The sum is taken in 64
// bits, so two large 32-bit arguments cannot wrap past the test. With 500 data bytes, offset 496
// and count 4 pass, since 500 is not above 500; count 5 raises TESSEL_INVALIDBLOBLEN.
void TBlock::CheckRange(int64_t offset, int64_t count) const {
  if (offset < 0 || count < 0 || offset + count > static_cast<int64_t>(data_.size())) {
    file_->RaiseTable(TESSEL_INVALIDBLOBLEN);
  }
}

// `source` must hold the block header followed by data_.size() bytes. Header and data are
// descrambled as two separate buffers, which has to mirror Write. The block number is not part of
// the image; it comes from SetBlockNumber.
void TBlock::Read(const void* source) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  uint8_t head[BLOB_BLOCK_HEADER_SIZE];
  std::memcpy(head, bytes, BLOB_BLOCK_HEADER_SIZE);
  std::memcpy(data_.data(), bytes + BLOB_BLOCK_HEADER_SIZE, data_.size());
  if (file_->Encrypted()) {
    const TScrambleKey key = DataKey();
    DecryptBuffer(head, BLOB_BLOCK_HEADER_SIZE, key.A, key.B);
    DecryptBuffer(data_.data(), static_cast<uint32_t>(data_.size()), key.A, key.B);
  }
  std::memcpy(&header_, head, BLOB_BLOCK_HEADER_SIZE);
  changed_ = false;
}

// Scrambles the copy in `destination`, so the block in memory stays readable. changed_ is cleared
// although nothing is on disk yet; when the disk write fails, FlushBlockBuffers sets it again.
void TBlock::Write(void* destination) {
  auto* bytes = static_cast<uint8_t*>(destination);
  std::memcpy(bytes, &header_, BLOB_BLOCK_HEADER_SIZE);
  std::memcpy(bytes + BLOB_BLOCK_HEADER_SIZE, data_.data(), data_.size());
  if (file_->Encrypted()) {
    const TScrambleKey key = DataKey();
    EncryptBuffer(bytes, BLOB_BLOCK_HEADER_SIZE, key.A, key.B);
    EncryptBuffer(bytes + BLOB_BLOCK_HEADER_SIZE, static_cast<uint32_t>(data_.size()), key.A,
                  key.B);
  }
  changed_ = false;
}

void TBlock::Initialize() {
  header_ = {};
  std::fill(data_.begin(), data_.end(), 0);
  changed_ = true;
}

// The block number, use count and chain links stay this block's own. If the sizes differ, only the
// shorter length is copied and the rest of a larger block keeps its old bytes.
void TBlock::Copy(const TBlock& other) {
  header_ = other.header_;
  const size_t count = std::min(data_.size(), other.data_.size());
  std::memcpy(data_.data(), other.data_.data(), count);
  changed_ = true;
}

void TBlock::SetPrevBlockNumber(int32_t number) {
  header_.PrevBlock = number;
  changed_ = true;
}

void TBlock::SetNextBlockNumber(int32_t number) {
  header_.NextBlock = number;
  changed_ = true;
}

void TBlock::SetBlockLength(int32_t length) {
  CheckRange(0, length);
  header_.BlockLength = static_cast<uint16_t>(length);
  changed_ = true;
}

void TBlock::SetBlobSignature(int32_t signature) {
  header_.BlobSignature = signature;
  changed_ = true;
}

void TBlock::SetBlobLength(int32_t length) {
  header_.BlobLength = length;
  changed_ = true;
}

void TBlock::GetBlockData(int32_t offset, int32_t count, void* out) const {
  CheckRange(offset, count);
  if (count > 0) std::memcpy(out, data_.data() + offset, static_cast<size_t>(count));
}

// Leaves BlockLength alone. TBlobBuffer::Write therefore follows it with TruncateBlockData, which
// sets the length.
void TBlock::PutBlockData(int32_t offset, int32_t count, const void* data) {
  CheckRange(offset, count);
  if (count > 0) std::memcpy(data_.data() + offset, data, static_cast<size_t>(count));
  changed_ = true;
}

// Zeroing the tail keeps bytes of an earlier, longer value from staying behind a shorter one. With
// 500 data bytes and length 120, bytes 120 to 499 become zero.
void TBlock::TruncateBlockData(int32_t length) {
  CheckRange(0, length);
  std::fill(data_.begin() + length, data_.end(), 0);
  header_.BlockLength = static_cast<uint16_t>(length);
  changed_ = true;
}

// The data bytes keep their old content; ReadBlockBuffers replaces them through Read and
// GetNextFreeBlock through Initialize. The links are nulled without touching the neighbours, so
// the block must have left its chain before.
void TBlock::Recycle() {
  header_ = {};
  blockNumber_ = 0;
  changed_ = false;
  useCount_ = 0;
  MoreRecent = LessRecent = nullptr;
  Chain = NO_CACHE_CHAIN;
}

// A pooled block may date from another block size, hence SetDataSize. It also keeps the file it
// was created for, as `file` is used only for a new block, so one stack must serve one file.
std::unique_ptr<TBlock> TBlockStack::Pop(TBlobFile* file, int32_t dataSize) {
  if (blocks_.empty()) return std::make_unique<TBlock>(file, dataSize);
  std::unique_ptr<TBlock> block = std::move(blocks_.back());
  blocks_.pop_back();
  block->Recycle();
  block->SetDataSize(dataSize);
  return block;
}

// When the stack is full the block is destroyed on return, so a raw pointer to it must not be used
// after the call.
void TBlockStack::Push(std::unique_ptr<TBlock> block) {
  if (block == nullptr || blocks_.size() >= BLOCK_STACK_CAPACITY) return;
  blocks_.push_back(std::move(block));
}

// --- TBlobFile: basics ------------------------------------------------------------

TBlobFile::TBlobFile(TDataTable& table) : TFileHandler({}, table.InMemory()), table_(table) {}

TBlobFile::~TBlobFile() {
  // The chains link blocks of the map; drop them first.
  for (auto& chain : chains_) chain.Reset();
  blocks_.Drain([](std::unique_ptr<TBlock>) {});
  detached_.clear();
}

void TBlobFile::RaiseTable(uint16_t code) const {
  RaiseTableError(code, table_.DatabaseName(), table_.Name());
}

bool TBlobFile::Encrypted() const { return table_.GetEncrypted(); }

void TBlobFile::SetBlockSize(uint32_t size) {
  if (size < MIN_BLOB_BLOCK_SIZE || size > MAX_BLOB_BLOCK_SIZE) RaiseTable(TESSEL_BLOBLIMIT);
  blockSize_ = size;
  // A block larger than BLOB_READ_BYTES would divide to 0; the lower bound of 1 still lets it be
  // read.
  blocksPerRead_ = std::max(1, BLOB_READ_BYTES / static_cast<int32_t>(size));
  blocks_.ForEach([this](TBlock* block) { block->SetDataSize(GetBlockBufferSize()); });
}

// Rounds up, so this is also the number of blocks a value needs, which is how TBlobBuffer::Write
// uses it. With a capacity of 500, 1001 bytes give (1001 + 499) / 500 = 3. The limit per disk read
// is applied later, in GetBlock.
int32_t TBlobFile::GetNumReadAheadBlocks(int64_t size) const {
  if (size <= 0) return 0;
  const int64_t capacity = GetBlockBufferSize();
  return static_cast<int32_t>(std::min<int64_t>((size + capacity - 1) / capacity, INT32_MAX));
}

// Never shrinks, and rounds up to a whole step so that slowly rising sizes do not reallocate each
// time. If the step were 4096, a size of 5000 would give 8192.
void TBlobFile::GrowBuffer(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() >= size) return;
  buffer.resize((size + FILE_BUFFER_STEP - 1) / FILE_BUFFER_STEP * FILE_BUFFER_STEP);
}

// Positional transfers: no seek, so no section over the shared file
// pointer is needed. Reads may come back short at the end of the file.
int32_t TBlobFile::ReadAt(int64_t offset, void* buffer, int32_t count) {
  return TFileHandler::ReadAt(offset, buffer, count, true);
}

// Header and block writes both come through here and so reach the table's journaled write; calling
// the base class directly would bypass it.
void TBlobFile::WriteAt(int64_t offset, const void* buffer, int32_t count) {
  table_.JournaledWriteAt(jfBlob, *this, offset, buffer, count);
}

// --- Open, create, close ------------------------------------------------------------

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    CheckHeaderVersion();
    SizeBlockCache();
  } catch (...) {
    try {
      CloseFile();
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
}

void TBlobFile::CloseFile() {
  // Closing writes nothing, so changed blocks and the header must be written before. Blocks still
  // held move to detached_, which the next line destroys; callers must have put theirs back by
  // now.
  FreeBlockBuffers();
  detached_.clear();
  blockPool_.Clear();
  readBuffer_ = {};
  writeBuffer_ = {};
  TFileHandler::CloseFile();
}

void TBlobFile::CreateFile() {
  TFileHandler::CreateFile();
  FreeBlockBuffers();
  header_ = {};
  header_.Version = BLOB_FILE_VERSION;
  header_.FirstFreeBlock = 0;
  // Block numbers start at 1 because 0 means "no block" in every link.
  header_.NextBlockNumber = 1;
  MarkHeaderChanged();
  SizeBlockCache();
  WriteHeader(false);
}

// --- Header -------------------------------------------------------------------------

bool TBlobFile::ReadHeaderBytes(TBlobHeader& header) {
  uint8_t bytes[BLOB_HEADER_SIZE];
  // A short read means the file ends inside the header. `header` is then left as it was, and the
  // callers raise TESSEL_HEADERCORRUPT.
  if (ReadAt(0, bytes, BLOB_HEADER_SIZE) != static_cast<int32_t>(BLOB_HEADER_SIZE)) return false;
  if (Encrypted()) {
    const TScrambleKey key = DataKey();
    DecryptBuffer(bytes, BLOB_HEADER_SIZE, key.A, key.B);
  }
  std::memcpy(&header, bytes, BLOB_HEADER_SIZE);
  return true;
}

void TBlobFile::WriteHeaderBytes(const TBlobHeader& header) {
  uint8_t bytes[BLOB_HEADER_SIZE];
  std::memcpy(bytes, &header, BLOB_HEADER_SIZE);
  if (Encrypted()) {
    const TScrambleKey key = DataKey();
    EncryptBuffer(bytes, BLOB_HEADER_SIZE, key.A, key.B);
  }
  WriteAt(0, bytes, BLOB_HEADER_SIZE);
}

void TBlobFile::ReadHeader() {
  TBlobHeader header{};
  if (!ReadHeaderBytes(header)) RaiseTable(TESSEL_HEADERCORRUPT);
  // The flag describes unwritten changes in this process; a value stored in the file must not make
  // a freshly read header look changed.
  header.HeaderChanged = 0;
  header_ = header;
}

// Works on a copy and takes it over only after the write, so when the write throws, header_ keeps
// its old stamp and changed flag and a later call tries again.
bool TBlobFile::WriteHeader(bool force) {
  if (!HeaderChanged() && !force) return false;
  TBlobHeader header = header_;
  // Adding in unsigned arithmetic makes the stamp wrap from INT32_MAX to INT32_MIN instead of
  // overflowing. CheckForChanges compares only for equality, so the wrap does not disturb it.
  header.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header.ChangeStamp) + 1u);
  header.HeaderChanged = 0;
  WriteHeaderBytes(header);
  header_ = header;
  table_.SetHeaderWritten(true);
  return true;
}

// Changes the stamp in memory only. The next WriteHeader stores it and adds one more on the way.
void TBlobFile::UpdateHeaderStamp() {
  header_.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeStamp) + 1u);
  MarkHeaderChanged();
  table_.SetHeaderWritten(true);
}

// Keeps ChangeStamp, unlike CreateFile, so the next WriteHeader continues the count and users
// comparing stamps notice the change. The new header stays in memory until then.
void TBlobFile::ClearHeader() {
  table_.EndCommitBeforeCut();
  {
    // Seek and Write share the file pointer, so the guard has to span both; a seek in between
    // would move the place of the cut.
    TFileHandlerGuard guard(*this);
    Seek(static_cast<int64_t>(BLOB_HEADER_SIZE), SEEK_FROM_BEGIN);
    Write(nullptr, 0);
  }
  if (table_.Session().ForceBufferFlush()) Flush();
  header_.Version = BLOB_FILE_VERSION;
  header_.FirstFreeBlock = 0;
  header_.NextBlockNumber = 1;
  MarkHeaderChanged();
}

void TBlobFile::CheckHeaderVersion() const {
  if (header_.Version != BLOB_FILE_VERSION) RaiseTable(TESSEL_OLDVERSION);
}

void TBlobFile::CheckHeader() {
  CheckHeaderVersion();
  if (header_.NextBlockNumber < 1 || header_.FirstFreeBlock < 0 ||
      header_.FirstFreeBlock > GetPhysicalBlocksUsed()) {
    RaiseTable(TESSEL_HEADERCORRUPT);
  }
}

void TBlobFile::CheckBlockNumber(int32_t blockNumber) const {
  if (!ValidBlockNumber(blockNumber)) RaiseTable(TESSEL_MEMOCORRUPT);
}

// Takes over the whole header from disk when the stamps differ, so header changes not yet written
// would be lost. Cached blocks are not touched here.
bool TBlobFile::CheckForChanges() {
  TBlobHeader header{};
  if (!ReadHeaderBytes(header)) RaiseTable(TESSEL_HEADERCORRUPT);
  if (header.ChangeStamp == header_.ChangeStamp) return false;
  if (header.Version != BLOB_FILE_VERSION) RaiseTable(TESSEL_OLDVERSION);
  header.HeaderChanged = 0;
  header_ = header;
  return true;
}

void TBlobFile::SetNextBlockNumber(int32_t number) {
  header_.NextBlockNumber = number;
  MarkHeaderChanged();
}

void TBlobFile::SetNextFreeBlockNumber(int32_t number) {
  header_.FirstFreeBlock = number;
  MarkHeaderChanged();
}

// --- Blocks -------------------------------------------------------------------------

bool TBlobFile::GetBlock(TRecordCursorHooks* cursor, int32_t blockNumber, int32_t readAhead,
                         TBlock*& block) {
  block = nullptr;
  CheckBlockNumber(blockNumber);

  TBlock* found = blocks_.Find(blockNumber);
  if (found != nullptr) {
    // A held block is in neither chain, which is what keeps FindBlockBufferToDelete from choosing
    // it. PutBlock files it again. A hit reads no disk and makes no change check.
    Untrack(found);
    ++stats_.Hits;
    found->IncUseCount();
    block = found;
    return true;
  }

  // A miss: the disk is read, so its change stamps are checked first.
  std::optional<TOwnReadLock> ownLock;
  if (cursor != nullptr) {
    // Under strict change detection ReadLockTable is not called at all. Otherwise true from it
    // means the table changed, and the caller must start the value over, as TBlobBuffer::Read
    // does.
    if (!cursor->StrictChangeDetection() && cursor->ReadLockTable()) return false;
  } else {
    ownLock.emplace(table_);
    if (ownLock->Changed()) {
      ownLock->Release();
      return false;
    }
  }
  {
    // The change check may have brought in a header with fewer blocks.
    CheckBlockNumber(blockNumber);
    // Read-ahead stops at the last used block and at blocksPerRead_. With 10 blocks used, block 8
    // and a read-ahead of 5, 3 blocks are available, so at most 3 are read.
    const int32_t available = GetPhysicalBlocksUsed() - blockNumber + 1;
    const int32_t count =
        std::clamp(readAhead, 1, std::max(1, std::min(available, blocksPerRead_)));
    ReadBlockBuffers(blockNumber, count);
    ++stats_.Misses;
    found = FindBlockBuffer(blockNumber);
    // ReadBlockBuffers keeps only whole blocks, so nothing is found when the file ends before the
    // block its header counts.
    if (found == nullptr) RaiseTable(TESSEL_MEMOCORRUPT);
    Untrack(found);
    found->IncUseCount();
  }
  if (ownLock) ownLock->Release();
  block = found;
  return true;
}

// Only the last release moves the block. One in detached_ left the cache while it was held and
// goes to the pool, not back into a chain.
void TBlobFile::PutBlock(TBlock* block) {
  if (block == nullptr) return;
  block->DecUseCount();
  if (block->IsHeld()) return;
  for (auto it = detached_.begin(); it != detached_.end(); ++it) {
    if (it->get() == block) {
      blockPool_.Push(std::move(*it));
      detached_.erase(it);
      return;
    }
  }
  // The chain is chosen now, so a block changed while it was held lands among the changed ones.
  Track(block);
}

TBlock* TBlobFile::FetchBlock(int32_t blockNumber, int32_t readAhead) {
  // Under the write lock the table's read lock does nothing, so the first
  // call succeeds; a table that is not locked gets one more try on the
  // fresh buffers its change check left.
  for (int attempt = 0; attempt < 2; ++attempt) {
    TBlock* block = nullptr;
    if (GetBlock(nullptr, blockNumber, readAhead, block)) return block;
  }
  RaiseTable(TESSEL_LOCKTIMEOUT);
}

// Returns a held, zeroed block marked changed: the head of the free chain if there is one, else a
// new block at the end of the file. The caller must release it with PutBlock.
TBlock* TBlobFile::GetNextFreeBlock(int32_t writingSignature) {
  if (header_.NextBlockNumber < 1) RaiseTable(TESSEL_HEADERCORRUPT);
  const int32_t head = header_.FirstFreeBlock;
  if (head != 0) {
    TBlock* block = FetchBlock(head, 1);
    const int32_t next = block->GetNextBlockNumber();
    // Freed blocks carry signature 0. A free block with the signature being written already
    // belongs to this value, so handing it out again would tie the chain into a loop.
    if ((writingSignature != 0 && block->GetBlobSignature() == writingSignature) ||
        (next != 0 && !ValidBlockNumber(next))) {
      PutBlock(block);
      RaiseTable(TESSEL_MEMOCORRUPT);
    }
    SetNextFreeBlockNumber(next);
    block->Initialize();
    return block;
  }
  const int32_t number = header_.NextBlockNumber;
  if (number == INT32_MAX || BlockOffset(number) + blockSize_ > MAX_BLOB_FILE_SIZE) {
    RaiseTable(TESSEL_TABLEFULL);
  }
  std::unique_ptr<TBlock> created = GetNewBlockBuffer(number);
  // The new block must reach the file, or the file would end before the
  // next block number: it starts out changed.
  created->Initialize();
  created->IncUseCount();
  // The next block number is raised only after the block is in the map, so an error while finding
  // a buffer leaves the header as it was.
  TBlock* block = blocks_.Insert(number, std::move(created));
  header_.NextBlockNumber = number + 1;
  MarkHeaderChanged();
  ++stats_.Hits;
  return block;
}

// Applies the same two limits as GetNextFreeBlock, file size and INT32_MAX, so TBlobBuffer::Write
// can tell beforehand whether appending will succeed.
int32_t TBlobFile::GetAppendableBlocks() const {
  const int32_t next = header_.NextBlockNumber;
  if (next < 1) return 0;
  const int64_t bySize = (MAX_BLOB_FILE_SIZE - BlockOffset(next)) / blockSize_;
  return static_cast<int32_t>(
      std::clamp<int64_t>(std::min<int64_t>(bySize, INT32_MAX - next), 0, INT32_MAX));
}

// Stops at `limit`, so a loop in the chain cannot run on. An invalid link ends the count without
// an error, and a limit of 0 or less gives 0.
int32_t TBlobFile::CountChainBlocks(int32_t firstBlock, int32_t limit) {
  int32_t count = 0;
  for (int32_t n = firstBlock; count < limit && ValidBlockNumber(n); ++count) {
    TBlockHold block(*this, FetchBlock(n, 1));
    n = block->GetNextBlockNumber();
  }
  return count;
}

// Pushes the block onto the front of the free chain, which is linked forwards only, so PrevBlock
// is 0. Freeing 5, 6, 7 in turn with 2 at the head gives 7, 6, 5, 2.
void TBlobFile::SetNextFreeBlock(TBlock* block) {
  const int32_t head = header_.FirstFreeBlock;
  block->SetPrevBlockNumber(0);
  block->SetNextBlockNumber(head);
  block->SetBlockLength(0);
  block->SetBlobSignature(0);
  block->SetBlobLength(0);
  SetNextFreeBlockNumber(block->BlockNumber());
}

// With `repairing`, wrong signatures and back links are accepted; otherwise either one raises.
// `previous` is the block expected in the first back link, 0 for a whole blob.
void TBlobFile::FreeChain(int32_t blockNumber, int32_t previous, int32_t signature,
                          bool repairing) {
  int64_t steps = 0;
  const int64_t limit = GetPhysicalBlocksUsed();
  while (blockNumber != 0) {
    // A chain cannot hold more blocks than the file has: a longer walk
    // runs in a loop.
    if (++steps > limit || !ValidBlockNumber(blockNumber)) RaiseTable(TESSEL_MEMOCORRUPT);
    TBlockHold block(*this, FetchBlock(blockNumber, 1));
    if (block->GetBlobSignature() != signature) {
      if (!repairing) RaiseTable(TESSEL_MEMOCORRUPT);
      block->SetBlobSignature(signature);
    }
    if (!repairing && block->GetPrevBlockNumber() != previous) RaiseTable(TESSEL_MEMOCORRUPT);
    // Must be read before SetNextFreeBlock overwrites the link with the old free head, or the rest
    // of the chain would be lost.
    const int32_t next = block->GetNextBlockNumber();
    SetNextFreeBlock(block.Get());
    previous = blockNumber;
    blockNumber = next;
  }
}

void TBlobFile::FreeBlobBlocks(int32_t firstBlock, int32_t signature, bool repairing) {
  FreeChain(firstBlock, 0, signature, repairing);
}

void TBlobFile::FreeNextBlocks(TBlock* block, int32_t signature, bool repairing) {
  const int32_t next = block->GetNextBlockNumber();
  if (next == 0) return;
  // The kept block is cut off first, so it no longer points at blocks about to join the free
  // chain.
  block->SetNextBlockNumber(0);
  FreeChain(next, block->BlockNumber(), signature, repairing);
}

// --- The map and the chains ---------------------------------------------------------

TBlock* TBlobFile::FindBlockBuffer(int32_t blockNumber) { return blocks_.Find(blockNumber); }

// Chain 0 holds clean blocks and chain 1 changed ones. The rising tick records the order of use,
// which FlushBlockBuffers needs to restore it.
void TBlobFile::Track(TBlock* block) {
  const uint8_t chain = block->Changed() ? 1 : 0;
  chains_[chain].PushFront(block, chain, ++tick_);
}

void TBlobFile::Untrack(TBlock* block) {
  if (block->Chain != NO_CACHE_CHAIN) chains_[block->Chain].Remove(block);
}

std::unique_ptr<TBlock> TBlobFile::RemoveBlockBuffer(TBlock* block) {
  Untrack(block);
  return blocks_.Remove(block->BlockNumber());
}

TBlock* TBlobFile::FindBlockBufferToDelete() {
  while (TBlock* block = chains_[0].LeastRecent()) {
    if (!block->Changed()) return block;
    // Changed since it was filed: it belongs with the changed blocks.
    chains_[0].Remove(block);
    Track(block);
  }
  return nullptr;
}

// Finds a buffer in this order: the pool while below capacity, the least recently used clean
// block, the same after a flush. The returned block is not yet in the map; the caller inserts it.
std::unique_ptr<TBlock> TBlobFile::GetNewBlockBuffer(int32_t blockNumber) {
  std::unique_ptr<TBlock> block;
  if (static_cast<int32_t>(blocks_.Size()) < capacity_) {
    block = blockPool_.Pop(this, GetBlockBufferSize());
  } else {
    TBlock* victim = FindBlockBufferToDelete();
    if (victim == nullptr && !table_.TransactionLocked()) {
      FlushBlockBuffers();
      victim = FindBlockBufferToDelete();
    }
    if (victim != nullptr) {
      block = RemoveBlockBuffer(victim);
      block->Recycle();
    } else {
      // No clean block can be had, because the rest are held or changed blocks that may not be
      // flushed under a transaction lock. The cache then grows past its target until
      // AdjustBlockBuffers shrinks it.
      capacity_ += BLOCK_CACHE_GROWTH;
      block = blockPool_.Pop(this, GetBlockBufferSize());
    }
  }
  block->SetBlockNumber(blockNumber);
  return block;
}

// --- Cache sizing and discarding ---------------------------------------------------

void TBlobFile::SizeBlockCache() {
  const TDataSession& session = table_.Session();
  // The byte limit and the count limit both apply, and at least one block is allowed. A limit of
  // 100000 bytes with 512-byte blocks gives 195, or 50 if the count limit is 50.
  const int64_t target =
      std::min<int64_t>(session.MaxTableBlobBufferSize / static_cast<int64_t>(blockSize_),
                        session.MaxTableBlobBufferCount);
  capacityTarget_ = static_cast<int32_t>(std::max<int64_t>(target, 1));
  capacity_ = std::max(static_cast<int32_t>(blocks_.Size()), capacityTarget_);
}

// Empties the cache without writing, so changed blocks lose their content unless they were flushed
// before.
void TBlobFile::FreeBlockBuffers() {
  for (auto& chain : chains_) chain.Reset();
  blocks_.Drain([this](std::unique_ptr<TBlock> block) {
    block->MoreRecent = block->LessRecent = nullptr;
    block->Chain = NO_CACHE_CHAIN;
    if (block->IsHeld()) {
      // A caller still holds it: it leaves the cache now and goes back to
      // the pool when released.
      detached_.push_back(std::move(block));
    } else {
      blockPool_.Push(std::move(block));
    }
  });
}

void TBlobFile::AdjustBlockBuffers() {
  bool flushed = false;
  while (static_cast<int32_t>(blocks_.Size()) > capacityTarget_) {
    TBlock* victim = FindBlockBufferToDelete();
    if (victim == nullptr) {
      // One flush is enough: if no clean block turns up after it, the remaining blocks are held or
      // could not be written, and another round would not end.
      if (flushed || table_.TransactionLocked()) break;
      FlushBlockBuffers();
      flushed = true;
      continue;
    }
    blockPool_.Push(RemoveBlockBuffer(victim));
  }
  capacity_ = std::max(static_cast<int32_t>(blocks_.Size()), capacityTarget_);
}

// --- Reading and writing blocks ----------------------------------------------------

void TBlobFile::ReadBlockBuffers(int32_t blockNumber, int32_t count) {
  if (blockNumber < 1 || count < 1) RaiseTable(TESSEL_MEMOCORRUPT);
  const int64_t offset = BlockOffset(blockNumber);
  const int32_t bytes = count * static_cast<int32_t>(blockSize_);
  GrowBuffer(readBuffer_, static_cast<size_t>(bytes));
  TReadInProgress reading(readOffset_, readLength_, offset, bytes);
  const int32_t got = ReadAt(offset, readBuffer_.data(), bytes);
  ++stats_.Reads;
  // Only complete blocks count. With 512-byte blocks, 1300 bytes read give 2, and a negative
  // result gives 0.
  const int32_t whole = std::max(got, 0) / static_cast<int32_t>(blockSize_);

  // The requested block is taken last, so that it ends at the head of the
  // chain and no eviction for its successors can touch it.
  for (int32_t i = whole - 1; i >= 0; --i) {
    const int32_t number = blockNumber + i;
    const uint8_t* image = readBuffer_.data() + static_cast<size_t>(i) * blockSize_;
    TBlock* cached = FindBlockBuffer(number);
    if (cached != nullptr) {
      // A held block may be in use and a changed one is newer than the file, so neither may be
      // overwritten by the disk image.
      if (cached->IsHeld() || cached->Changed()) continue;
      cached->Read(image);
      Untrack(cached);
      Track(cached);
      continue;
    }
    std::unique_ptr<TBlock> created = GetNewBlockBuffer(number);
    created->Read(image);
    Track(blocks_.Insert(number, std::move(created)));
  }
}

bool TBlobFile::FlushBlockBuffers() {
  const int64_t size = blockSize_;
  // The changed blocks no caller holds are exactly those of the changed
  // chain; a run may not reach into the file range of a read in progress.
  std::vector<TBlock*> dirty;
  for (TBlock* b = chains_[1].LeastRecent(); b != nullptr; b = b->MoreRecent) {
    if (!b->Changed()) continue;
    if (readOffset_ >= 0) {
      const int64_t at = BlockOffset(b->BlockNumber());
      // True when the two ranges overlap. For a read of bytes 1024 to 2047, a 512-byte block at
      // 1536 is left out and stays changed, while one at 2048 is written.
      if (at + size > readOffset_ && at < readOffset_ + readLength_) continue;
    }
    dirty.push_back(b);
  }
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TBlock* a, const TBlock* b) { return a->BlockNumber() < b->BlockNumber(); });
  // Written blocks join the clean chain in the order of their last use.
  auto refile = [&] {
    std::sort(dirty.begin(), dirty.end(),
              [](const TBlock* a, const TBlock* b) { return a->Tick < b->Tick; });
    for (TBlock* b : dirty) {
      Untrack(b);
      Track(b);
    }
  };
  size_t i = 0;
  try {
    while (i < dirty.size()) {
      // Neighbouring numbers are gathered into one write: changed blocks 3, 4, 5 and 9 take two
      // writes, one for 3 to 5 and one for 9.
      size_t end = i + 1;
      // A run stays within one write of at most 2 GiB.
      while (end < dirty.size() && dirty[end]->BlockNumber() == dirty[end - 1]->BlockNumber() + 1 &&
             static_cast<int64_t>(end - i + 1) * size <= INT32_MAX) {
        ++end;
      }
      const size_t count = end - i;
      GrowBuffer(writeBuffer_, count * static_cast<size_t>(size));
      for (size_t k = 0; k < count; ++k) {
        dirty[i + k]->Write(writeBuffer_.data() + k * static_cast<size_t>(size));
      }
      try {
        WriteAt(BlockOffset(dirty[i]->BlockNumber()), writeBuffer_.data(),
                static_cast<int32_t>(count * static_cast<size_t>(size)));
      } catch (...) {
        // Not on disk: the blocks stay changed, to be written later.
        for (size_t k = 0; k < count; ++k) dirty[i + k]->SetChanged(true);
        throw;
      }
      ++stats_.Writes;
      table_.SetHeaderWritten(true);
      i = end;
    }
  } catch (...) {
    // Runs written before the error are clean now and must move to chain 0; the others go back to
    // the changed chain.
    refile();
    throw;
  }
  refile();
  return true;
}

}  // namespace tessel
