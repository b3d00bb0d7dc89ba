// An open blob in memory (`TBlobBuffer`): one per open blob per cursor.
//
// Opening a blob reads its whole chain into the buffer; reads and writes of
// the blob go to the buffer; posting the record writes a changed buffer
// back into a chain under a new signature. The signature the buffer was
// read with is the one its chain must carry: a chain that carries another
// one was replaced by another user (TESSEL_KEYORRECDELETED), and a write
// never touches such a chain.
//
// Chain checks while reading and writing (every one raises before any
// byte of a wrong chain is used):
//   - each block carries the blob's signature (8708 otherwise);
//   - each block links back to the block it was reached from, the first to
//     0: a loop in the chain re-enters some block from a block other than
//     its predecessor, so it is found at the first repeated block (8963);
//   - each next link lies within 1 .. blocks used (8963);
//   - the chain holds the total length the first block gives (8711 when it
//     ends early).
//
// Threads: used by the thread that uses its cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/field_definition.h"
#include "engine/core/table/record_cursor_hooks.h"

namespace tessel {

class TDataTable;

// Stream modes of an open blob: read (0), write (1), read-write (2).
enum TBlobOpenMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

class TBlobBuffer {
 public:
  // A buffer for the blob of `field` whose chain starts at `firstBlock` (0:
  // empty blob) with `signature`, read through `cursor` (may be null: the
  // table then takes its own read lock for each disk read). `table` and
  // the cursor must outlive it. Nothing is read yet.
  TBlobBuffer(TDataTable& table, TRecordCursorHooks* cursor, const TFieldDefinition& field,
              int32_t recordNumber, int32_t firstBlock, int32_t signature, TBlobOpenMode mode);
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // Reads the chain into the buffer (empty for first block 0), starting
  // over whenever the cursor's read lock reports changes. Raises 8708 when
  // a block carries another signature, 8963 for a corrupt chain (a link
  // outside the file, a wrong back link, a total length below 0), 8711 when
  // the chain ends before the total length. The buffer is unchanged
  // afterwards; after an error it is empty.
  void Read();
  // Writes the (non-empty) content into a chain under `newSignature`: the
  // blob's own chain is reused from its first block on (or a first block
  // taken from the free chain), extended with free blocks and cut back,
  // its surplus blocks freed. Afterwards the buffer's signature is the new
  // one and it is unchanged. Raises 8708 when the first block carries
  // another signature than the buffer's, 9479 when the file cannot hold
  // the value (nothing is written in either case), 8963 for a corrupt
  // chain. An empty content removes the chain instead.
  // REQUIRES: the table's write lock (or the table open exclusively).
  void Write(int32_t newSignature);
  // Frees the chain (all its blocks go to the free chain); first block 0,
  // unchanged afterwards. Errors as TBlobFile::FreeBlobBlocks.
  // REQUIRES: the table's write lock.
  void Remove();

  // --- Content ----------------------------------------------------------------------

  // Resizes the content (new bytes zero) and marks it changed.
  void SetSize(size_t size);
  size_t Size() const { return content_.size(); }
  // The content; a caller that changes it marks the buffer changed.
  std::vector<uint8_t>& GetBuffer() { return content_; }
  const std::vector<uint8_t>& GetBuffer() const { return content_; }
  // The content as first read, kept only after SaveBuffer (for fields of a
  // full-text index); empty otherwise.
  const std::vector<uint8_t>& GetOldBuffer() const { return oldContent_; }
  bool HasOldBuffer() const { return hasOldContent_; }
  // Keeps a copy of the current content as the old content.
  void SaveBuffer();

  // --- State ------------------------------------------------------------------------

  const TFieldDefinition& Field() const { return field_; }
  int32_t FieldNumber() const { return field_.FieldNumber; }
  int32_t RecordNumber() const { return recordNumber_; }
  int32_t FirstBlock() const { return firstBlock_; }
  // The signature the chain carries (after Write the new one).
  int32_t Signature() const { return signature_; }
  // The signature the next Write gives the chain (0 until one is handed
  // out).
  int32_t NewSignature() const { return newSignature_; }
  void SetNewSignature(int32_t signature) { newSignature_ = signature; }
  bool Changed() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  TBlobOpenMode Mode() const { return mode_; }
  uint16_t UseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  // The handle the cursor gave it (its record references hold the negated
  // handle), and a remote cursor's server handle.
  int32_t Handle() const { return handle_; }
  void SetHandle(int32_t handle) { handle_ = handle; }
  int32_t RemoteHandle() const { return remoteHandle_; }
  void SetRemoteHandle(int32_t handle) { remoteHandle_ = handle; }

 private:
  // One attempt of Read; false when a change report means starting over.
  bool TryRead();

  TDataTable& table_;
  TRecordCursorHooks* cursor_;
  TFieldDefinition field_;
  int32_t recordNumber_;
  int32_t firstBlock_;
  int32_t signature_;
  int32_t newSignature_ = 0;
  TBlobOpenMode mode_;
  bool changed_ = false;
  uint16_t useCount_ = 1;
  int32_t handle_ = 0;
  int32_t remoteHandle_ = 0;
  std::vector<uint8_t> content_;
  std::vector<uint8_t> oldContent_;
  bool hasOldContent_ = false;
};

}  // namespace tessel
