// The table image: the table's files in one stream (layout in data_table.h).

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/table/data_table.h"
#include "engine/support/compression.h"

namespace tessel {

namespace {

// Rounds the new length up to a whole multiple of FILE_BUFFER_STEP, so with a step of S a request
// for S + 1 bytes gives 2 * S. The vector is therefore usually longer than the real content, and
// imageSize_ has to be kept separately. A call that grows it can move the bytes, so pointers into
// the image don't survive it.
void GrowImage(std::vector<uint8_t>& image, size_t size) {
  if (image.size() >= size) return;
  image.resize((size + FILE_BUFFER_STEP - 1) / FILE_BUFFER_STEP * FILE_BUFFER_STEP, 0);
}

// Reads `size` bytes of `file` from offset 0 into the image at `at`.
void ReadWholeFile(TFileHandler& file, int64_t size, std::vector<uint8_t>& image, size_t at) {
  // The caller must already have grown the image to at least `at + size` and checked that `size`
  // fits an int32_t.
  file.Seek(0, SEEK_FROM_BEGIN);
  if (size > 0) file.Read(image.data() + at, static_cast<int32_t>(size));
}

// Replaces the contents of `file` with `size` bytes of the image at `at`.
void WriteWholeFile(TFileHandler& file, const uint8_t* bytes, int64_t size) {
  // The empty write comes last, at the position just after the new bytes, and is made for size 0
  // as well, then at offset 0.
  file.Seek(0, SEEK_FROM_BEGIN);
  if (size > 0) file.Write(bytes, static_cast<int32_t>(size));
  file.Write(nullptr, 0);
}

// Puts the image's blob part (`size` bytes, 0 for none) into the blob
// file, which gets blocks of `blockSize` bytes; a blob file that is not
// open yet (the image brought blob fields) is created for it. The cache
// must be empty.
void StoreBlobPart(TBlobFile& blob, uint32_t blockSize, const uint8_t* bytes, int64_t size) {
  blob.SetBlockSize(blockSize);
  // Read before the contents are replaced, because ReadHeader below brings in the stamp of the
  // image. A blob file that is not open has no stamp to keep, and 0 lets the other one win.
  const int32_t keptStamp = blob.IsOpen() ? blob.GetLastUpdateStamp() : 0;
  if (!blob.IsOpen()) {
    blob.CreateFile();
    if (size > 0) WriteWholeFile(blob, bytes, size);
    blob.CloseFile();
    blob.OpenFile();
  } else if (size > 0) {
    WriteWholeFile(blob, bytes, size);
    blob.ReadHeader();
  } else {
    blob.ClearHeader();
  }
  blob.SizeBlockCache();
  // As for the data header: a stamp above the one other users kept.
  blob.SetLastUpdateStamp(std::max(keptStamp, blob.GetLastUpdateStamp()));
  blob.WriteHeader(true);
}

}  // namespace

// Undoes what either Begin call took. Each flag is cleared before its unlock, so an unlock that
// raises is not tried a second time, and a failed read unlock doesn't prevent the write unlock.
// The state is back to imNone before the first error is passed on.
void TDataTable::ReleaseImageLocks() {
  std::exception_ptr first;
  imageGuards_.clear();
  if (imageReadLocked_) {
    imageReadLocked_ = false;
    try {
      locks_.ReadUnlockTable();
    } catch (...) {
      first = std::current_exception();
    }
  }
  if (imageWriteLocked_) {
    imageWriteLocked_ = false;
    try {
      locks_.WriteUnlockTable();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  imageState_ = imNone;
  if (first) std::rethrow_exception(first);
}

void TDataTable::BeginBufferLoad() {
  // Records an exclusive cursor changed are still only in the cache; the
  // image must hold them.
  FlushBuffers(false, false, false, false, false);
  // ReadLockTable returns whether changes were seen, not whether it took the lock, so the flag is
  // compared before and after. A lock the caller held already, or a table that takes none, leaves
  // imageReadLocked_ false, and ReleaseImageLocks then leaves the lock alone.
  const bool wasLocked = locks_.ReadLocked();
  locks_.ReadLockTable();
  imageReadLocked_ = !wasLocked && locks_.ReadLocked();
  imageState_ = imLoading;
  try {
    imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*dataFile_));
    imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*indexFile_));
    if (blobFile_->IsOpen()) imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*blobFile_));

    const int64_t dataSize = dataFile_->GetFileSize();
    // The index file's size comes from its header: the header and every
    // page the flush above wrote.
    const int64_t indexSize = indexFile_->IsOpen() ? indexFile_->GetFileSize() : 0;
    const bool withBlob = GetBlobFieldCount() > 0;
    const int64_t blobSize = withBlob && blobFile_->IsOpen() ? blobFile_->GetFileSize() : 0;
    // Each part is preceded by a 4-byte length. Data of 1000 and an index of 4096 bytes give 8 +
    // 1000 + 4096 = 5104; with blob fields and 600 blob bytes it is 5104 + 4 + 600 = 5708. With
    // blob fields but a closed blob file the length word is still there and holds 0.
    const int64_t total = 8 + dataSize + indexSize + (withBlob ? 4 + blobSize : 0);
    // Tested before any memory is taken. The part lengths are read back as signed 32-bit values
    // and LoadFromBuffer takes 32-bit offsets, so nothing larger could be addressed.
    if (dataSize > INT32_MAX || indexSize > INT32_MAX || blobSize > INT32_MAX ||
        total > INT32_MAX) {
      RaiseTableError(TESSEL_TABLEFULL, DatabaseName(), name_);
    }
    image_.clear();
    GrowImage(image_, static_cast<size_t>(total));
    size_t at = 0;
    StoreLe32(image_.data() + at, static_cast<uint32_t>(dataSize));
    at += 4;
    ReadWholeFile(*dataFile_, dataSize, image_, at);
    at += static_cast<size_t>(dataSize);
    StoreLe32(image_.data() + at, static_cast<uint32_t>(indexSize));
    at += 4;
    if (indexSize > 0) ReadWholeFile(*indexFile_, indexSize, image_, at);
    at += static_cast<size_t>(indexSize);
    if (withBlob) {
      StoreLe32(image_.data() + at, static_cast<uint32_t>(blobSize));
      at += 4;
      if (blobSize > 0) ReadWholeFile(*blobFile_, blobSize, image_, at);
      at += static_cast<size_t>(blobSize);
    }
    imageSize_ = at;
  } catch (...) {
    // A failed begin leaves no image, no lock and the state imNone, so there is nothing for
    // EndBufferLoad to finish.
    image_ = {};
    imageSize_ = 0;
    try {
      ReleaseImageLocks();
    } catch (...) {
      // The load's own error is the one to report.
    }
    throw;
  }
}

int32_t TDataTable::LoadFromBuffer(void* destination, int32_t offset, int32_t length) const {
  // Bounded by imageSize_, not by the rounded vector length. With 5104 bytes, a request for 4096
  // at offset 5000 gives 104, and the next one at 5104 gives 0, which tells the reader that the
  // end is reached.
  if (offset < 0 || length <= 0 || static_cast<size_t>(offset) >= imageSize_) return 0;
  const size_t count = std::min(static_cast<size_t>(length), imageSize_ - offset);
  std::memcpy(destination, image_.data() + offset, count);
  return static_cast<int32_t>(count);
}

void TDataTable::EndBufferLoad() {
  image_ = {};
  imageSize_ = 0;
  ReleaseImageLocks();
}

void TDataTable::BeginBufferSave() {
  // The same before-and-after comparison as in BeginBufferLoad. The lock then stays until
  // EndBufferSave, across all the SaveToBuffer calls; the files are not written before that.
  const bool wasLocked = locks_.WriteLocked();
  locks_.WriteLockTable();
  imageWriteLocked_ = !wasLocked && locks_.WriteLocked();
  imageState_ = imSaving;
  imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*dataFile_));
  imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*indexFile_));
  if (blobFile_->IsOpen()) imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*blobFile_));
  image_.clear();
  imageSize_ = 0;
}

int32_t TDataTable::SaveToBuffer(const void* source, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0) return 0;
  // A zero length sets the end of the image to `offset`, which may cut it or extend it; `source`
  // is not read.
  if (length == 0) {
    GrowImage(image_, static_cast<size_t>(offset));
    if (static_cast<size_t>(offset) > imageSize_) {
      std::fill(image_.begin() + static_cast<std::ptrdiff_t>(imageSize_),
                image_.begin() + offset, 0);
    }
    imageSize_ = static_cast<size_t>(offset);
    return 0;
  }
  const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  if (end > INT32_MAX) return 0;
  GrowImage(image_, end);
  // GrowImage zeroes only bytes it adds, while bytes beyond a cut keep their old values. After a
  // cut from 900 to 300, a write at 500 clears 300 to 499 here, so the old bytes don't come back.
  if (static_cast<size_t>(offset) > imageSize_) {
    std::fill(image_.begin() + static_cast<std::ptrdiff_t>(imageSize_), image_.begin() + offset, 0);
  }
  std::memcpy(image_.data() + offset, source, static_cast<size_t>(length));
  imageSize_ = std::max(imageSize_, end);
  return length;
}

void TDataTable::EndBufferSave() {
  std::exception_ptr first;
  // Every error is caught and held, so that the image is dropped and the locks are released on all
  // paths. A failed check leaves the files as they were, because the writing starts only after the
  // last check.
  try {
    if (imageSize_ == 0) {
      EmptyTable();
      dataFile_->WriteHeader(true);
      dataFile_->WriteFields();
      if (indexFile_->IsOpen()) indexFile_->WriteHeader(true);
      if (blobFile_->IsOpen()) blobFile_->WriteHeader(true);
    } else {
      // Check the whole image before anything is written.
      const uint8_t* bytes = image_.data();
      auto corrupt = [&] { RaiseTableError(TESSEL_HEADERCORRUPT, DatabaseName(), name_); };
      size_t at = 0;
      // Reads one length word, moves `at` past the part and returns where the part starts. For the
      // 5104-byte example the data part starts at 4 and the index part at 1008, leaving `at` at
      // 5104. Since `at` never passes imageSize_, the subtractions can't wrap; a length with its
      // top bit set turns negative and is refused.
      auto part = [&](int64_t& size) {
        if (imageSize_ - at < 4) corrupt();
        size = static_cast<int32_t>(LoadLe32(bytes + at));
        at += 4;
        if (size < 0 || static_cast<uint64_t>(size) > imageSize_ - at) corrupt();
        const size_t start = at;
        at += static_cast<size_t>(size);
        return start;
      };
      int64_t dataSize = 0;
      const size_t dataAt = part(dataSize);
      if (dataSize < static_cast<int64_t>(DATA_HEADER_SIZE)) corrupt();
      TDataHeader header{};
      std::memcpy(&header, bytes + dataAt, DATA_HEADER_SIZE);
      // The version is tested before the other fields, which have their meaning only in this
      // layout. This header is used as it stands, and its Encrypted field decides whether the
      // index and blob headers need decrypting.
      if (header.Version != DATA_FILE_VERSION) {
        RaiseTableError(TESSEL_OLDVERSION, DatabaseName(), name_);
      }
      if (header.FieldCount > MAX_FIELD_COUNT || header.RecordSize < RECORD_HEADER_SIZE ||
          dataSize < static_cast<int64_t>(DATA_HEADER_SIZE) +
                         static_cast<int64_t>(FIELD_DEFINITION_SIZE) * header.FieldCount) {
        corrupt();
      }
      int64_t indexSize = 0;
      // Called even when the index file is closed, because `at` has to move past this part to
      // reach the blob part.
      const size_t indexAt = part(indexSize);
      if (indexFile_->IsOpen()) {
        if (indexSize < static_cast<int64_t>(INDEX_HEADER_SIZE)) corrupt();
        TIndexHeader indexHeader{};
        std::memcpy(&indexHeader, bytes + indexAt, INDEX_HEADER_SIZE);
        // Only the local copy is decrypted; the bytes in the image go to the file unchanged.
        if (header.Encrypted != 0) {
          const TScrambleKey key = ScrambleKeySettings().DataKey;
          DecryptBuffer(&indexHeader, INDEX_HEADER_SIZE, key.A, key.B);
        }
        if (indexHeader.Version != INDEX_FILE_VERSION) {
          RaiseTableError(TESSEL_OLDVERSION, DatabaseName(), name_);
        }
        // The pages the header counts must fit in the part: NextPageNumber 3 needs at least three
        // pages of bytes. The product is taken in 64 bits so that a large page number can't wrap
        // to a small one.
        if (indexHeader.IndexCount > MAX_SECONDARY_INDEXES || indexHeader.NextPageNumber < 1 ||
            static_cast<int64_t>(indexHeader.NextPageNumber) *
                    static_cast<int64_t>(INDEX_PAGE_SIZE) > indexSize) {
          corrupt();
        }
      }
      int64_t blobSize = 0;
      size_t blobAt = 0;
      // The image may end after the index part even with blob fields. blobSize then stays 0 and
      // StoreBlobPart sets up a blob file without contents.
      if (header.BlobFieldCount > 0 && at < imageSize_) blobAt = part(blobSize);
      const uint32_t blockSize =
          header.BlobBlockSize == 0 ? DEFAULT_BLOB_BLOCK_SIZE : header.BlobBlockSize;
      if (header.BlobFieldCount > 0) {
        if (blockSize < MIN_BLOB_BLOCK_SIZE || blockSize > MAX_BLOB_BLOCK_SIZE) corrupt();
        if (blobSize > 0) {
          if (blobSize < static_cast<int64_t>(BLOB_HEADER_SIZE)) corrupt();
          TBlobHeader blobHeader{};
          std::memcpy(&blobHeader, bytes + blobAt, BLOB_HEADER_SIZE);
          if (header.Encrypted != 0) {
            const TScrambleKey key = ScrambleKeySettings().DataKey;
            DecryptBuffer(&blobHeader, BLOB_HEADER_SIZE, key.A, key.B);
          }
          if (blobHeader.Version != BLOB_FILE_VERSION) {
            RaiseTableError(TESSEL_OLDVERSION, DatabaseName(), name_);
          }
        }
      }

      // Both stamps must be read before the files are overwritten and their headers reloaded. With
      // a kept stamp of 40 and 12 in the image, the std::max calls below go on from 40.
      const int32_t keptStamp = dataFile_->GetLastUpdateStamp();
      const int32_t keptIndexStamp = indexFile_->GetLastUpdateStamp();
      WriteWholeFile(*dataFile_, bytes + dataAt, dataSize);
      if (indexFile_->IsOpen()) WriteWholeFile(*indexFile_, bytes + indexAt, indexSize);
      // Comes after the writes and before the reload, so nothing buffered from the old contents is
      // used with the new headers; StoreBlobPart also relies on it.
      FreeBuffers(false, false);
      dataFile_->ReloadHeaderAndFields();
      if (indexFile_->IsOpen()) {
        indexFile_->ReadHeader();
        indexFile_->CheckHeader();
        indexFile_->SizePageCache();
        indexFile_->SetLastUpdateStamp(std::max(keptIndexStamp, indexFile_->GetLastUpdateStamp()));
        indexFile_->WriteHeader(true);
      }
      if (header.BlobFieldCount > 0) StoreBlobPart(*blobFile_, blockSize, bytes + blobAt, blobSize);
      // Other users kept the stamp before this save; the image may carry
      // that same stamp, so the new header gets one above both.
      dataFile_->SetLastUpdateStamp(std::max(keptStamp, dataFile_->GetLastUpdateStamp()));
      dataFile_->WriteHeader(true);
    }
  } catch (...) {
    first = std::current_exception();
  }
  image_ = {};
  imageSize_ = 0;
  try {
    ReleaseImageLocks();
  } catch (...) {
    // An error from the save itself takes precedence over one from the unlock.
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace tessel
