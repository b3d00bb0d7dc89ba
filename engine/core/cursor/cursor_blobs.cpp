/*
 * Keeps the blobs of one cursor in memory between opening and posting, using the reference word in
 * the record buffer as the link: zero or positive is a block number, negative is the handle of an
 * entry in buffers_. OpenBlob swaps the block number for a handle, and the read and write calls
 * find their buffer through it with Lookup. Changes stay in memory until FlushBlobBuffers writes
 * them, after which UpdateBlobBlocks puts the resulting block numbers into the record. Release is
 * the single way out of buffers_ and restores the reference if the record still holds the handle.
 */
#include "engine/core/cursor/cursor_blobs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/common/codec.h"
#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

namespace {

// The reference word of a blob field: a block number, or a negated handle.
int32_t ReferenceOf(const uint8_t* record, const TFieldDefinition& field) {
  // The field starts with the has-value byte, so the word sits at offset + 1 and the signature at
  // offset + 5. It must be read as signed, or handles would look like huge block numbers.
  return static_cast<int32_t>(LoadLe32(record + field.Offset + 1));
}

// Handle 3 is stored as -3, the bytes FD FF FF FF. The signature behind the word is left alone.
void StoreHandle(uint8_t* record, const TFieldDefinition& field, int32_t handle, bool hasValue) {
  StoreLe32(record + field.Offset + 1, static_cast<uint32_t>(-handle));
  record[field.Offset] = hasValue ? 1 : 0;
}


}  // namespace

TCursorBlobs::TCursorBlobs(TDataTable& table, TRecordCursorHooks* cursor)
    : table_(table), cursor_(cursor) {}

TCursorBlobs::~TCursorBlobs() = default;

void TCursorBlobs::StoreReference(uint8_t* record, const TFieldDefinition& field,
                                  int32_t firstBlock, int32_t signature) {
  StoreLe32(record + field.Offset + 1, static_cast<uint32_t>(firstBlock));
  StoreLe32(record + field.Offset + 5, static_cast<uint32_t>(signature));
  // The has-value byte follows the block number and not the content size, so a reference of 0
  // always reads as an empty blob.
  record[field.Offset] = firstBlock != 0 ? 1 : 0;
}

TBlobBuffer* TCursorBlobs::FindBlobBuffer(int32_t handle) const {
  // Rejects 0 and negative numbers before the search, as handles start at 1.
  if (handle <= 0) return nullptr;
  for (const auto& buffer : buffers_) {
    if (buffer->Handle() == handle) return buffer.get();
  }
  return nullptr;
}

const TBlobBuffer* TCursorBlobs::FindFieldBuffer(int32_t fieldNumber) const {
  const TBlobBuffer* found = nullptr;
  for (const auto& buffer : buffers_) {
    if (buffer->FieldNumber() != fieldNumber) continue;
    // A later buffer wins unless it would replace a changed one with an unchanged one. For A
    // unchanged, B changed, C unchanged, in order of opening, A is taken first, B replaces it and
    // C is passed over, so B is returned.
    if (found == nullptr || buffer->Changed() || !found->Changed()) found = buffer.get();
  }
  return found;
}

bool TCursorBlobs::ValidBlobBufferHandle(int32_t handle) const {
  return FindBlobBuffer(handle) != nullptr;
}

bool TCursorBlobs::ValidBlobHandle(const TFieldDefinition& field, const uint8_t* record) const {
  if (field.DataType != dtBlob) return false;
  const int32_t reference = ReferenceOf(record, field);
  // INT32_MIN is excluded before negating, because its positive counterpart does not fit into 32
  // bits and the negation would overflow. The same check recurs wherever a reference is turned
  // into a handle.
  return reference < 0 && reference != INT32_MIN && ValidBlobBufferHandle(-reference);
}

bool TCursorBlobs::HasChangedBlobs() const {
  return std::any_of(buffers_.begin(), buffers_.end(),
                     [](const auto& buffer) { return buffer->Changed(); });
}

// After 2147483647 the count starts again at 1, and numbers still held by open buffers are
// skipped, so a handle left in a record cannot come to name a second open buffer at the same time.
int32_t TCursorBlobs::NextHandle() {
  do {
    lastHandle_ = lastHandle_ >= INT32_MAX ? 1 : lastHandle_ + 1;
  } while (ValidBlobBufferHandle(lastHandle_));
  return lastHandle_;
}

// Separates two failures: a word of 0 or more means that the blob was never opened in this record,
// while a negative word without a buffer means that the handle is stale or the record belongs to
// another cursor.
uint16_t TCursorBlobs::Lookup(const TFieldDefinition& field, const uint8_t* record,
                              TBlobBuffer*& buffer) const {
  buffer = nullptr;
  if (field.DataType != dtBlob) return TESSEL_NOTABLOB;
  const int32_t reference = ReferenceOf(record, field);
  if (reference >= 0) return TESSEL_INVALIDBLOBHANDLE;
  buffer = reference == INT32_MIN ? nullptr : FindBlobBuffer(-reference);
  return buffer == nullptr ? TESSEL_INVALIDBLOBOFFSET : TESSEL_NONE;
}

void TCursorBlobs::Release(size_t index, uint8_t* record) {
  TBlobBuffer& buffer = *buffers_[index];
  // The record is touched only if it still holds this very handle. After UpdateBlobBlocks it holds
  // a block number, which must not be overwritten.
  if (record != nullptr && ReferenceOf(record, buffer.Field()) == -buffer.Handle()) {
    StoreReference(record, buffer.Field(), buffer.FirstBlock(), buffer.Signature());
  }
  // Destroys the buffer and moves the later ones down by one index, so loops that release several
  // must run from the end. The local reference is dead from here on.
  buffers_.erase(buffers_.begin() + static_cast<std::ptrdiff_t>(index));
}

// --- The blob API -------------------------------------------------------------------

uint16_t TCursorBlobs::OpenBlob(const TFieldDefinition& field, uint8_t* record, TBlobOpenMode mode,
                                bool keepOldCopy, int32_t& handle) {
  handle = 0;
  return ErrorCodeOf([&]() -> uint16_t {
    if (field.DataType != dtBlob) return TESSEL_NOTABLOB;
    const int32_t reference = ReferenceOf(record, field);
    if (reference < 0) {
      TBlobBuffer* open = reference == INT32_MIN ? nullptr : FindBlobBuffer(-reference);
      if (open == nullptr) return TESSEL_INVALIDBLOBOFFSET;
      // Reopening shares the buffer with its content and unsaved changes. The mode and keepOldCopy
      // of this call are ignored, those of the first open hold, and the limit on open blobs is not
      // applied.
      open->IncUseCount();
      handle = open->Handle();
      return TESSEL_NONE;
    }
    if (buffers_.size() >= MAX_OPEN_BLOBS) return TESSEL_OPENBLOBLIMIT;
    auto buffer = std::make_unique<TBlobBuffer>(table_, cursor_, field, GetRecordNo(record),
                                                reference, GetBlobSignature(record, field), mode);
    // The chain is read before a handle is taken and before the record is altered, so a failed
    // read leaves the block number in the record.
    buffer->Read();
    if (keepOldCopy) buffer->SaveBuffer();
    const int32_t opened = NextHandle();
    buffer->SetHandle(opened);
    StoreHandle(record, field, opened, buffer->Size() > 0);
    buffers_.push_back(std::move(buffer));
    handle = opened;
    return TESSEL_NONE;
  });
}

uint16_t TCursorBlobs::FreeBlob(const TFieldDefinition& field, uint8_t* record) {
  return ErrorCodeOf([&]() -> uint16_t {
    TBlobBuffer* buffer = nullptr;
    const uint16_t code = Lookup(field, record, buffer);
    if (code != TESSEL_NONE) return code;
    buffer->DecUseCount();
    // A changed buffer is kept even with no users left, because FlushBlobBuffers finds the data to
    // write only in buffers_.
    if (buffer->UseCount() > 0 || buffer->Changed()) return TESSEL_NONE;
    for (size_t i = 0; i < buffers_.size(); ++i) {
      if (buffers_[i].get() == buffer) {
        Release(i, record);
        break;
      }
    }
    return TESSEL_NONE;
  });
}

uint16_t TCursorBlobs::GetBlob(const TFieldDefinition& field, const uint8_t* record, int32_t offset,
                               int32_t count, void* destination, int32_t& read) {
  read = 0;
  return ErrorCodeOf([&]() -> uint16_t {
    TBlobBuffer* buffer = nullptr;
    const uint16_t code = Lookup(field, record, buffer);
    if (code != TESSEL_NONE) return code;
    if (offset < 0 || count < 0) return TESSEL_INVALIDBLOBLEN;
    const auto size = static_cast<int64_t>(buffer->Size());
    // Computed in 64 bits because offset plus count can exceed the 32-bit range. With size 10,
    // offset 8 and count 5, end is 13 and 2 bytes are copied. With offset 12 the difference is
    // negative and is raised to 0.
    const int64_t end = static_cast<int64_t>(offset) + count;
    const int64_t available = std::max<int64_t>(0, std::min(end, size) - offset);
    if (available > 0) {
      std::memcpy(destination, buffer->GetBuffer().data() + offset, static_cast<size_t>(available));
    }
    read = static_cast<int32_t>(available);
    // A read that stops exactly at the end is a full success. Only asking for more gives the end
    // code, and the bytes already copied are still valid then.
    return end > size ? TESSEL_ENDOFBLOB : TESSEL_NONE;
  });
}

uint16_t TCursorBlobs::PutBlob(const TFieldDefinition& field, uint8_t* record, int32_t offset,
                               int32_t count, const void* source) {
  return ErrorCodeOf([&]() -> uint16_t {
    TBlobBuffer* buffer = nullptr;
    const uint16_t code = Lookup(field, record, buffer);
    if (code != TESSEL_NONE) return code;
    if (offset < 0 || count < 0) return TESSEL_INVALIDBLOBLEN;
    const int64_t end = static_cast<int64_t>(offset) + count;
    if (end > INT32_MAX) return TESSEL_INVALIDBLOBLEN;
    // The buffer only ever grows here: writing 3 bytes at offset 12 into a blob of 10 makes it 15,
    // while the same write into a blob of 20 leaves the size alone. It must happen before the
    // copy, which needs the room.
    if (static_cast<size_t>(end) > buffer->Size()) buffer->SetSize(static_cast<size_t>(end));
    if (count > 0) {
      std::memcpy(buffer->GetBuffer().data() + offset, source, static_cast<size_t>(count));
    }
    // Set for a count of 0 too, so an empty write still makes the blob part of the post.
    buffer->SetChanged(true);
    record[field.Offset] = buffer->Size() > 0 ? 1 : 0;
    return TESSEL_NONE;
  });
}

uint16_t TCursorBlobs::TruncateBlob(const TFieldDefinition& field, uint8_t* record,
                                    int32_t length) {
  return ErrorCodeOf([&]() -> uint16_t {
    TBlobBuffer* buffer = nullptr;
    const uint16_t code = Lookup(field, record, buffer);
    if (code != TESSEL_NONE) return code;
    if (length < 0) return TESSEL_INVALIDBLOBLEN;
    buffer->SetSize(static_cast<size_t>(length));
    // Keeps the flag in the record in step with the buffer, so the field reads as empty as soon as
    // the length is 0, before anything is posted.
    record[field.Offset] = length > 0 ? 1 : 0;
    return TESSEL_NONE;
  });
}

uint16_t TCursorBlobs::GetBlobSize(const TFieldDefinition& field, const uint8_t* record,
                                   int32_t& size) {
  size = 0;
  return ErrorCodeOf([&]() -> uint16_t {
    TBlobBuffer* buffer = nullptr;
    const uint16_t code = Lookup(field, record, buffer);
    if (code != TESSEL_NONE) return code;
    size = static_cast<int32_t>(buffer->Size());
    return TESSEL_NONE;
  });
}

// --- Record editing -----------------------------------------------------------------

void TCursorBlobs::UpdateBlobSignatures(uint8_t* record) {
  for (const auto& buffer : buffers_) {
    // Unchanged blobs keep their signature, since their chains are not rewritten. A changed blob
    // uses up a number even if it is now empty.
    if (!buffer->Changed()) continue;
    const int32_t signature = table_.GetNextFreeBlobSignature();
    buffer->SetNewSignature(signature);
    PutBlobSignature(record, buffer->Field(), signature);
  }
}

bool TCursorBlobs::FlushBlobBuffers() {
  // The first pass only compares record numbers and the second writes, so a buffer of another
  // record raises before any chain has been touched.
  const TBlobBuffer* first = nullptr;
  for (const auto& buffer : buffers_) {
    if (!buffer->Changed()) continue;
    if (first == nullptr) {
      first = buffer.get();
    } else if (buffer->RecordNumber() != first->RecordNumber()) {
      RaiseTableError(TESSEL_MEMOCORRUPT, table_.DatabaseName(), table_.Name());
    }
  }
  bool wrote = false;
  for (const auto& buffer : buffers_) {
    if (!buffer->Changed()) continue;
    if (buffer->Size() == 0) {
      buffer->Remove();
    } else {
      // A buffer posted without UpdateBlobSignatures still gets a fresh
      // signature; UpdateBlobBlocks stores it with the first block.
      if (buffer->NewSignature() == 0) buffer->SetNewSignature(table_.GetNextFreeBlobSignature());
      buffer->Write(buffer->NewSignature());
    }
    // Removing a chain counts as a write too.
    wrote = true;
  }
  return wrote;
}

void TCursorBlobs::UpdateBlobBlocks(uint8_t* record) {
  for (const auto& buffer : buffers_) {
    // Skips fields that do not hold this handle, including those already converted, so a second
    // call changes nothing. It has to follow FlushBlobBuffers, which settles the block and
    // signature copied here.
    if (ReferenceOf(record, buffer->Field()) != -buffer->Handle()) continue;
    StoreReference(record, buffer->Field(), buffer->FirstBlock(), buffer->Signature());
  }
}

void TCursorBlobs::DeleteAllBlobs(uint8_t* record) {
  // Field positions count from 1, and the fields come from the table's own definitions.
  const int32_t count = table_.GetFieldCount();
  for (int32_t position = 1; position <= count; ++position) {
    TFieldDefinition field{};
    if (!table_.GetFieldDefinitionByPos(position, field) || field.DataType != dtBlob) continue;
    const int32_t reference = ReferenceOf(record, field);
    if (reference < 0) {
      TBlobBuffer* open = reference == INT32_MIN ? nullptr : FindBlobBuffer(-reference);
      if (open == nullptr) {
        RaiseTableError(TESSEL_INVALIDBLOBOFFSET, table_.DatabaseName(), table_.Name(),
                        field.FieldName.Str());
      }
      // An open blob reuses its buffer. A second buffer over the same chain would have the chain
      // freed twice.
      open->SetSize(0);
      continue;
    }
    // Block 0 means that the blob has no chain, so there is nothing to free.
    if (reference == 0) continue;
    auto buffer =
        std::make_unique<TBlobBuffer>(table_, cursor_, field, GetRecordNo(record), reference,
                                      GetBlobSignature(record, field), bmWrite);
    // Read is not called, so the buffer has no content, and the flag must be set by hand.
    // FlushBlobBuffers would otherwise skip it; as it is, it finds size 0 and removes the chain.
    buffer->SetChanged(true);
    const int32_t handle = NextHandle();
    buffer->SetHandle(handle);
    StoreHandle(record, field, handle, false);
    buffers_.push_back(std::move(buffer));
  }
}

void TCursorBlobs::CancelAllBlobs(uint8_t* record) {
  // Counts down because Release shifts the entries behind the removed one: with 3 buffers i runs
  // 2, 1, 0, and with none the body never runs.
  for (size_t i = buffers_.size(); i-- > 0;) {
    if (buffers_[i]->Changed()) Release(i, record);
  }
}

void TCursorBlobs::FreeAllBlobs(uint8_t* record) {
  // Changed buffers go as well, without being written, so when posting this must come after
  // FlushBlobBuffers and UpdateBlobBlocks.
  for (size_t i = buffers_.size(); i-- > 0;) Release(i, record);
}

}  // namespace tessel
