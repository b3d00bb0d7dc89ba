// The open blobs of one cursor (`TCursorBlobs`): the cursor's blob
// operations, which the cursor forwards here with the field definition and
// the record buffer they work on.
//
// A blob field's stored value is a has-value byte, the first block number
// (0 for an empty blob) and the blob signature. While the blob is open in
// memory (a TBlobBuffer of this object), the first word of the value in the
// cursor's record buffer holds the negated handle of the buffer instead; a
// non-negative value is always a block number. Handles are 1 and up, unique
// among the open buffers.
//
// The blob API returns 0 or an engine error code and never raises:
//   TESSEL_NOTABLOB (10753)          the field is not a blob;
//   TESSEL_INVALIDBLOBHANDLE (10030) the blob is not open (or an unknown
//                                    handle);
//   TESSEL_OPENBLOBLIMIT (9494)      a 129th open blob;
//   TESSEL_INVALIDBLOBOFFSET (9998)  a negative reference that is no open
//                                    handle;
//   TESSEL_ENDOFBLOB (8711)          a read ran past the end;
//   TESSEL_INVALIDBLOBLEN (10029)    a negative offset or count, or a blob
//                                    that would grow beyond 2147483647 bytes;
//   the codes of reading a chain (blob_buffer.h), TESSEL_OSENOMEM (11016)
//   when memory runs out, TESSEL_OSUNKNOWN (11047) for anything else.
// The record-editing operations (UpdateBlobSignatures ... FreeAllBlobs)
// raise instead, as the rest of record editing does.
//
// Posting a record, inside the table's write lock: UpdateBlobSignatures on
// the stored record, FlushBlobBuffers, UpdateBlobBlocks, FreeAllBlobs;
// deleting one: DeleteAllBlobs first; cancelling an edit: CancelAllBlobs.
//
// Threads: used by the thread that uses its cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/blob/blob_buffer.h"
#include "engine/core/table/record_cursor_hooks.h"

namespace tessel {

class TDataTable;

// Most blobs one cursor keeps open.
inline constexpr size_t MAX_OPEN_BLOBS = 128;

class TCursorBlobs {
 public:
  // The open blobs of a cursor on `table`; `cursor` (may be null) takes the
  // read locks of disk reads. Both must outlive it.
  TCursorBlobs(TDataTable& table, TRecordCursorHooks* cursor);
  ~TCursorBlobs();
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  // --- The blob API (codes, never raising) ---------------------------------------

  // Opens the blob of `field` in `record`. A reference that already is an
  // open handle counts one more use of that buffer. Otherwise the chain is
  // read into a new buffer (with the record's number and the field's
  // signature), a copy kept as old content when `keepOldCopy` (fields of a
  // full-text index), and the reference replaced by the negated handle with
  // the has-value byte set when the content is not empty. `handle` receives
  // the handle (0 on failure, when nothing changed).
  [[nodiscard]] uint16_t OpenBlob(const TFieldDefinition& field, uint8_t* record,
                                  TBlobOpenMode mode, bool keepOldCopy, int32_t& handle);
  // Counts one use less; at 0 an unchanged buffer is released and the
  // reference in `record` restored to its first block number. A changed
  // buffer stays open until the edit is posted or cancelled.
  [[nodiscard]] uint16_t FreeBlob(const TFieldDefinition& field, uint8_t* record);
  // Copies up to `count` bytes from `offset`; `read` receives the number
  // copied. A range past the end copies what lies before the end (nothing
  // from an offset at or beyond it) and returns TESSEL_ENDOFBLOB.
  [[nodiscard]] uint16_t GetBlob(const TFieldDefinition& field, const uint8_t* record,
                                 int32_t offset, int32_t count, void* destination, int32_t& read);
  // Stores `count` bytes at `offset`, growing the blob to offset + count
  // when needed (a gap is zero-filled); marks it changed and sets the
  // has-value byte.
  [[nodiscard]] uint16_t PutBlob(const TFieldDefinition& field, uint8_t* record, int32_t offset,
                                 int32_t count, const void* source);
  // Sets the blob's length (growing with zeros); marks it changed; the
  // has-value byte follows the new length.
  [[nodiscard]] uint16_t TruncateBlob(const TFieldDefinition& field, uint8_t* record,
                                      int32_t length);
  [[nodiscard]] uint16_t GetBlobSize(const TFieldDefinition& field, const uint8_t* record,
                                     int32_t& size);
  // Whether the field's reference in `record` is an open handle of this
  // cursor; whether `handle` is one.
  bool ValidBlobHandle(const TFieldDefinition& field, const uint8_t* record) const;
  bool ValidBlobBufferHandle(int32_t handle) const;

  // --- Record editing (raising) --------------------------------------------------

  // Gives every changed buffer a new signature from the table's counter
  // and stores it into the field in `record` (the stored record image).
  void UpdateBlobSignatures(uint8_t* record);
  // Writes every changed buffer in the order opened: an empty one removes
  // its chain, any other writes it (TBlobBuffer::Write). Every changed
  // buffer must belong to the same record (TESSEL_MEMOCORRUPT before
  // anything is written otherwise). Returns whether blob data was written.
  // REQUIRES: the table's write lock (or the table open exclusively).
  bool FlushBlobBuffers();
  // Stores the first block number and signature of every open buffer whose
  // handle `record` holds into that field (has-value byte: first block not
  // 0), so that the image holds block references only.
  void UpdateBlobBlocks(uint8_t* record);
  // Marks every blob of `record` for removal: an open buffer is emptied, a
  // blob not open gets an empty buffer over its chain (not read); both are
  // changed, so that the post sequence frees their chains.
  // TESSEL_INVALIDBLOBOFFSET for a negative reference that is no open
  // handle.
  void DeleteAllBlobs(uint8_t* record);
  // Releases every changed buffer (its changes are lost), restoring its
  // reference in `record` (may be null) to the chain it was read from.
  void CancelAllBlobs(uint8_t* record);
  // Releases every buffer, restoring their references in `record` (may be
  // null) to their first block numbers.
  void FreeAllBlobs(uint8_t* record);

  size_t OpenBlobCount() const { return buffers_.size(); }
  bool HasChangedBlobs() const;
  // The open buffer with that handle, or nullptr.
  TBlobBuffer* FindBlobBuffer(int32_t handle) const;
  // The open buffer of the field with that number that an edit would post:
  // the changed one opened last, else the one opened last; nullptr when
  // none is open.
  const TBlobBuffer* FindFieldBuffer(int32_t fieldNumber) const;

 private:
  // The open buffer the field's reference in `record` names; a code when
  // there is none.
  uint16_t Lookup(const TFieldDefinition& field, const uint8_t* record, TBlobBuffer*& buffer) const;
  int32_t NextHandle();
  // Writes `firstBlock` and `signature` into the field's reference in
  // `record`, with the has-value byte (1 when `firstBlock` is not 0).
  static void StoreReference(uint8_t* record, const TFieldDefinition& field, int32_t firstBlock,
                             int32_t signature);
  // Removes buffer `index`; when `record` (may be null) holds its handle,
  // the reference gets the buffer's first block and signature back.
  void Release(size_t index, uint8_t* record);

  TDataTable& table_;
  TRecordCursorHooks* cursor_;
  std::vector<std::unique_ptr<TBlobBuffer>> buffers_;
  int32_t lastHandle_ = 0;
};

}  // namespace tessel
