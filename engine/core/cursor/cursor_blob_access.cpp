// The cursor's blob operations: field lookup, the change check of an open,
// and the record-editing steps, forwarded to the cursor's open blobs
// (TCursorBlobs).

#include <exception>
#include <new>
#include <vector>

#include "engine/common/blob_header.h"
#include "engine/common/codec.h"
#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"

namespace tessel {

// Blob calls on a cursor end in one of two places: the local open blobs in blobs_, or, for a
// remote cursor, a RemoteBlob request. The local path of the field-based calls resolves the field
// number through BlobFieldOf first and passes the definition and the caller's record buffer on,
// because the open handle lives in that buffer. The record-editing steps forward without a field
// lookup and do nothing when blobs_ is null. CloneBlob combines open, read and write to give a new
// record its own copy of a blob.
uint16_t TDataCursor::BlobFieldOf(int32_t n, bool physical, TFieldDefinition& field) const {
  // A closed cursor and one without a blob store give the same code as a blob that is not open, so
  // callers may use blobs_ unchecked once BlobFieldOf returned TESSEL_NONE.
  if (!open_ || blobs_ == nullptr) return TESSEL_INVALIDBLOBHANDLE;
  return ErrorCodeOf([&]() -> uint16_t {
    // The two numberings differ: physical picks the table's field numbers, otherwise n counts in
    // the cursor's own field list. A lookup that raises for a bad n becomes a return code through
    // ErrorCodeOf.
    field = physical ? GetPhysicalFieldDefinition(n) : GetFieldDefinition(n);
    return field.DataType == dtBlob ? TESSEL_NONE : TESSEL_NOTABLOB;
  });
}

// The answer becomes keepOldCopy in TCursorBlobs::OpenBlob, so a field found among the key fields
// of the text index slot keeps its old content while it is edited. Without an index file no field
// counts as text indexed.
bool TDataCursor::IsTextIndexed(const TFieldDefinition& field) const {
  const TIndexFile* index = IndexFileOf();
  if (index == nullptr) return false;
  for (const uint16_t number : index->GetKeyFields(SYS_TEXT_INDEX_SLOT)) {
    if (number == field.FieldNumber) return true;
  }
  return false;
}

// --- The blob API -------------------------------------------------------------------

uint16_t TDataCursor::OpenBlob(int32_t n, void* record, bool physical, int32_t& handle,
                               TBlobOpenMode mode) {
  if (remote_) [[unlikely]] return RemoteBlob(REQUEST_OPENBLOB, n, record, physical, handle, 0, nullptr, 0, mode);
  // Cleared before the first check that can fail, so every local failure leaves the caller with
  // handle 0.
  handle = 0;
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  auto* image = static_cast<uint8_t*>(record);
  return ErrorCodeOf([&]() -> uint16_t {
    // The bracket can raise, on entry as well as in Close, which is why this body runs inside
    // ErrorCodeOf while the other blob calls return the code of blobs_ directly.
    TCursorBracket bracket(*this);
    // A failure code from here does not skip the Close below; it is kept in result and returned
    // only after the bracket has ended normally.
    const uint16_t result = blobs_->OpenBlob(field, image, mode, IsTextIndexed(field), handle);
    try {
      bracket.Close();
    } catch (...) {
      // The blob must not stay open behind a failure the caller is told of:
      // it would hold the record's reference with nobody to free it.
      if (result == TESSEL_NONE) (void)blobs_->FreeBlob(field, image);
      handle = 0;
      throw;
    }
    return result;
  });
}

uint16_t TDataCursor::FreeBlob(int32_t n, void* record, bool physical) {
  if (remote_) [[unlikely]] {
    // RemoteBlob wants an output argument for every request; freeing has no value to hand back, so
    // a local takes it.
    int32_t unused = 0;
    return RemoteBlob(REQUEST_FREEBLOB, n, record, physical, unused, 0, nullptr, 0);
  }
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  return blobs_->FreeBlob(field, static_cast<uint8_t*>(record));
}

uint16_t TDataCursor::GetBlob(int32_t n, const void* record, bool physical, int32_t& read,
                              int32_t count, void* destination, int32_t offset) {
  if (remote_) [[unlikely]] return RemoteBlob(REQUEST_GETBLOB, n, const_cast<void*>(record), physical, read, count, destination, offset);
  // Set first so that a failed field lookup reports 0 bytes copied and not whatever the caller's
  // variable held.
  read = 0;
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  return blobs_->GetBlob(field, static_cast<const uint8_t*>(record), offset, count, destination,
                         read);
}

uint16_t TDataCursor::PutBlob(int32_t n, void* record, bool physical, int32_t count,
                              const void* source, int32_t offset) {
  // count is passed twice, once as the output argument and once as the length. It is a by-value
  // parameter here, so anything written to it stays in this call.
  if (remote_) [[unlikely]] return RemoteBlob(REQUEST_PUTBLOB, n, record, physical, count, count, const_cast<void*>(source), offset);
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  return blobs_->PutBlob(field, static_cast<uint8_t*>(record), offset, count, source);
}

uint16_t TDataCursor::TruncateBlob(int32_t n, void* record, bool physical, int32_t length) {
  if (remote_) [[unlikely]] {
    int32_t unused = 0;
    return RemoteBlob(REQUEST_TRUNCATEBLOB, n, record, physical, unused, length, nullptr, 0);
  }
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  return blobs_->TruncateBlob(field, static_cast<uint8_t*>(record), length);
}

uint16_t TDataCursor::GetBlobSize(int32_t n, const void* record, bool physical, int32_t& size) {
  if (remote_) [[unlikely]] return RemoteBlob(REQUEST_GETBLOBSIZE, n, const_cast<void*>(record), physical, size, 0, nullptr, 0);
  size = 0;
  TFieldDefinition field{};
  const uint16_t code = BlobFieldOf(n, physical, field);
  if (code != TESSEL_NONE) return code;
  return blobs_->GetBlobSize(field, static_cast<const uint8_t*>(record), size);
}

// Any lookup failure, such as a closed cursor, a field number that raises or a field of another
// type, simply answers false. Only then is the reference in the record compared with the open
// buffers.
bool TDataCursor::ValidBlobHandle(int32_t n, const void* record, bool physical) const {
  TFieldDefinition field{};
  if (BlobFieldOf(n, physical, field) != TESSEL_NONE) return false;
  return blobs_->ValidBlobHandle(field, static_cast<const uint8_t*>(record));
}

bool TDataCursor::ValidBlobBufferHandle(int32_t handle) const {
  return blobs_ != nullptr && blobs_->ValidBlobBufferHandle(handle);
}

size_t TDataCursor::OpenBlobCount() const { return blobs_ == nullptr ? 0 : blobs_->OpenBlobCount(); }

// --- Record editing -----------------------------------------------------------------

void TDataCursor::UpdateBlobSignatures(void* record) {
  // Must run on the same record image that UpdateBlobBlocks gets later: both find the buffers
  // through the handles still standing in its blob fields.
  if (blobs_ != nullptr) blobs_->UpdateBlobSignatures(static_cast<uint8_t*>(record));
}

// False covers both a cursor without a blob store and one whose flush wrote no blob data.
bool TDataCursor::FlushBlobBuffers() { return blobs_ != nullptr && blobs_->FlushBlobBuffers(); }

void TDataCursor::UpdateBlobBlocks(void* record) {
  if (blobs_ != nullptr) blobs_->UpdateBlobBlocks(static_cast<uint8_t*>(record));
}

void TDataCursor::DeleteAllBlobs(void* record) {
  if (blobs_ != nullptr) blobs_->DeleteAllBlobs(static_cast<uint8_t*>(record));
}

void TDataCursor::CancelAllBlobs(void* record) {
  // A remote cursor has nothing to undo here, and the record buffer stays as it is.
  if (remote_) [[unlikely]] return;
  if (blobs_ != nullptr) blobs_->CancelAllBlobs(static_cast<uint8_t*>(record));
}

void TDataCursor::FreeAllBlobs(void* record) {
  // The remote side releases all its blobs at once and is not given the record, so references in
  // this buffer are not restored by this call.
  if (remote_) [[unlikely]] return remote_->FreeAllBlobs();
  if (blobs_ != nullptr) blobs_->FreeAllBlobs(static_cast<uint8_t*>(record));
}

uint32_t TDataCursor::GetBlobBlockSize() const { return table_->GetBlobBlockSize(); }

uint32_t TDataCursor::GetBlobBlockBufferSize() const {
  // The bytes of blob data one block holds: the block size less the header at its start.
  return table_->GetBlobBlockSize() - static_cast<uint32_t>(BLOB_BLOCK_HEADER_SIZE);
}

int32_t TDataCursor::GetNextFreeBlobSignature() { return table_->GetNextFreeBlobSignature(); }

// --- Copying the current record ------------------------------------------------------

void TDataCursor::CloneBlob(const TFieldDefinition& field, uint8_t* target) {
  // Blob calls return codes while copying a record is expected to raise, so each code is turned
  // into a table error that names the field.
  auto check = [&](uint16_t code) {
    if (code != TESSEL_NONE) {
      RaiseTableError(code, DatabaseContext(), tableName_, field.FieldName.Str());
    }
  };
  // The source is read through a copy of the image, so that the cursor's
  // own record never holds a handle.
  std::vector<uint8_t> source(currentRecord_);
  std::vector<uint8_t> content;
  int32_t handle = 0;
  check(blobs_->OpenBlob(field, source.data(), bmRead, false, handle));
  // The bytes are copied out because FreeBlob on the next step may release the buffer they come
  // from; a reference into it would dangle.
  content = blobs_->FindBlobBuffer(handle)->GetBuffer();
  // Restores the reference in the temporary image only. The blob was opened with bmRead and never
  // changed, so its use count going to 0 releases the buffer.
  check(blobs_->FreeBlob(field, source.data()));

  // The copy is a new blob (no chain yet) holding the same data; posting
  // the new record writes it under a signature of its own.
  StoreLe32(target + field.Offset + 1, 0);
  PutBlobSignature(target, field, 0);
  target[field.Offset] = 0;
  // This blob is left open on purpose: target keeps the negated handle, through which the posting
  // steps find the buffer and replace it by a real block number.
  check(blobs_->OpenBlob(field, target, bmReadWrite, IsTextIndexed(field), handle));
  // Runs for empty content too. A count of 0 still marks the buffer as changed.
  check(blobs_->PutBlob(field, target, 0, static_cast<int32_t>(content.size()), content.data()));
}

}  // namespace tessel
