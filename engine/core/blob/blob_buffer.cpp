#include "engine/core/blob/blob_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/common/engine_error.h"
#include "engine/core/blob/blob_file.h"
#include "engine/core/table/data_table.h"

namespace tessel {

namespace {

// The content grows as blocks arrive, not to the length the first block
// claims at once: a damaged length then costs no more memory than the
// blocks the file really holds.
constexpr size_t READ_RESERVE = size_t{1} << 20;

}  // namespace

TBlobBuffer::TBlobBuffer(TDataTable& table, TRecordCursorHooks* cursor,
                         const TFieldDefinition& field, int32_t recordNumber, int32_t firstBlock,
                         int32_t signature, TBlobOpenMode mode)
    : table_(table),
      cursor_(cursor),
      field_(field),
      recordNumber_(recordNumber),
      firstBlock_(firstBlock),
      signature_(signature),
      mode_(mode) {}

void TBlobBuffer::SetSize(size_t size) {
  content_.resize(size, 0);
  changed_ = true;
}

void TBlobBuffer::SaveBuffer() {
  oldContent_ = content_;
  hasOldContent_ = true;
}

// --- Reading ------------------------------------------------------------------------

void TBlobBuffer::Read() {
  content_.clear();
  changed_ = false;
  if (firstBlock_ == 0) return;
  try {
    while (!TryRead()) content_.clear();
  } catch (...) {
    content_.clear();
    throw;
  }
}

bool TBlobBuffer::TryRead() {
  TBlobFile& file = table_.BlobFile();
  const int32_t capacity = file.GetBlockBufferSize();
  TBlock* fetched = nullptr;
  if (!file.GetBlock(cursor_, firstBlock_, 1, fetched)) return false;
  TBlockHold block(file, fetched);
  if (block->GetBlobSignature() != signature_) file.RaiseTable(TESSEL_KEYORRECDELETED);
  if (block->GetPrevBlockNumber() != 0) file.RaiseTable(TESSEL_MEMOCORRUPT);
  const int32_t total = block->GetBlobLength();
  if (total < 0) file.RaiseTable(TESSEL_MEMOCORRUPT);
  content_.resize(std::min(static_cast<size_t>(total), READ_RESERVE));

  size_t placed = 0;
  for (;;) {
    const size_t count =
        std::min(static_cast<size_t>(capacity), static_cast<size_t>(total) - placed);
    if (content_.size() < placed + count) {
      content_.resize(
          std::min(static_cast<size_t>(total), std::max(placed + count, 2 * content_.size())));
    }
    block->GetBlockData(0, static_cast<int32_t>(count), content_.data() + placed);
    placed += count;
    if (placed == static_cast<size_t>(total)) return true;

    const int32_t next = block->GetNextBlockNumber();
    if (next == 0) break;
    if (!file.ValidBlockNumber(next)) file.RaiseTable(TESSEL_MEMOCORRUPT);
    const int32_t previous = block->BlockNumber();
    block.Reset();
    const int32_t readAhead = file.GetNumReadAheadBlocks(static_cast<int64_t>(total) - placed);
    if (!file.GetBlock(cursor_, next, readAhead, fetched)) return false;
    block = TBlockHold(file, fetched);
    if (block->GetBlobSignature() != signature_) file.RaiseTable(TESSEL_KEYORRECDELETED);
    if (block->GetPrevBlockNumber() != previous) file.RaiseTable(TESSEL_MEMOCORRUPT);
  }
  file.RaiseTable(TESSEL_ENDOFBLOB);
}

// --- Writing ------------------------------------------------------------------------

void TBlobBuffer::Write(int32_t newSignature) {
  if (content_.empty()) {
    Remove();
    return;
  }
  TBlobFile& file = table_.BlobFile();
  if (content_.size() > static_cast<size_t>(INT32_MAX)) file.RaiseTable(TESSEL_INVALIDBLOBLEN);
  const auto total = static_cast<int32_t>(content_.size());
  const int32_t capacity = file.GetBlockBufferSize();

  // Near the file's size limit, make sure the value fits into its own
  // chain, the free chain and the room left before a byte of the old value
  // is replaced: a write that stopped halfway would lose both values.
  const int32_t needed = file.GetNumReadAheadBlocks(total);
  const int32_t appendable = file.GetAppendableBlocks();
  if (appendable < needed) {
    int32_t have = appendable;
    have += file.CountChainBlocks(firstBlock_, needed - have);
    have += file.CountChainBlocks(file.GetNextFreeBlockNumber(), needed - have);
    if (have < needed) file.RaiseTable(TESSEL_TABLEFULL);
  }

  // 1. The first block: the blob's own, or one from the free chain.
  TBlockHold block;
  if (firstBlock_ != 0) {
    file.CheckBlockNumber(firstBlock_);
    block = TBlockHold(file, file.FetchBlock(firstBlock_, file.GetNumReadAheadBlocks(total)));
    // A first block with another signature belongs to another blob now;
    // writing over it would destroy that blob.
    if (block->GetBlobSignature() != signature_) file.RaiseTable(TESSEL_KEYORRECDELETED);
    if (block->GetPrevBlockNumber() != 0) file.RaiseTable(TESSEL_MEMOCORRUPT);
  } else {
    block = TBlockHold(file, file.GetNextFreeBlock(newSignature));
    firstBlock_ = block->BlockNumber();
  }
  block->SetBlobLength(total);

  // 2. Fill the blocks in chain order, continuing into the old chain while
  // it lasts and into free blocks after it.
  int32_t placed = 0;
  for (;;) {
    const int32_t count = std::min(capacity, total - placed);
    block->PutBlockData(0, count, content_.data() + placed);
    block->TruncateBlockData(count);
    block->SetBlobSignature(newSignature);
    placed += count;
    if (placed == total) break;

    const int32_t next = block->GetNextBlockNumber();
    TBlockHold following;
    if (next != 0) {
      if (!file.ValidBlockNumber(next)) file.RaiseTable(TESSEL_MEMOCORRUPT);
      following =
          TBlockHold(file, file.FetchBlock(next, file.GetNumReadAheadBlocks(total - placed)));
      if (following->GetBlobSignature() != signature_ ||
          following->GetPrevBlockNumber() != block->BlockNumber()) {
        file.RaiseTable(TESSEL_MEMOCORRUPT);
      }
    } else {
      following = TBlockHold(file, file.GetNextFreeBlock(newSignature));
      block->SetNextBlockNumber(following->BlockNumber());
    }
    following->SetPrevBlockNumber(block->BlockNumber());
    following->SetBlobLength(0);
    block = std::move(following);
  }

  // 4. The rest of the old chain is no longer needed.
  if (block->GetNextBlockNumber() != 0) file.FreeNextBlocks(block.Get(), signature_, false);
  signature_ = newSignature;
  newSignature_ = 0;
  changed_ = false;
}

void TBlobBuffer::Remove() {
  if (firstBlock_ != 0) table_.BlobFile().FreeBlobBlocks(firstBlock_, signature_, false);
  firstBlock_ = 0;
  newSignature_ = 0;
  changed_ = false;
}

}  // namespace tessel
