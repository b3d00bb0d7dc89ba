// The table image: the table's files in one stream (layout in data_table.h).

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/data_table.h"

namespace tessel {

namespace {

void GrowImage(std::vector<uint8_t>& image, size_t size) {
  if (image.size() >= size) return;
  image.resize((size + FILE_BUFFER_STEP - 1) / FILE_BUFFER_STEP * FILE_BUFFER_STEP, 0);
}

// Reads `size` bytes of `file` from offset 0 into the image at `at`.
void ReadWholeFile(TFileHandler& file, int64_t size, std::vector<uint8_t>& image, size_t at) {
  file.Seek(0, SEEK_FROM_BEGIN);
  if (size > 0) file.Read(image.data() + at, static_cast<int32_t>(size));
}

// Replaces the contents of `file` with `size` bytes of the image at `at`.
void WriteWholeFile(TFileHandler& file, const uint8_t* bytes, int64_t size) {
  file.Seek(0, SEEK_FROM_BEGIN);
  if (size > 0) file.Write(bytes, static_cast<int32_t>(size));
  file.Write(nullptr, 0);
}

}  // namespace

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
  const bool wasLocked = locks_.ReadLocked();
  locks_.ReadLockTable();
  imageReadLocked_ = !wasLocked && locks_.ReadLocked();
  imageState_ = imLoading;
  try {
    imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*dataFile_));
    imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*indexFile_));
    // Blob file seam: the blob file's handle lock is taken here.

    const int64_t dataSize = dataFile_->GetFileSize();
    // Index file seam: the index file's size comes from its header; the
    // placeholder's is its physical size.
    const int64_t indexSize = indexFile_->IsOpen() ? indexFile_->GetSize() : 0;
    const bool withBlob = GetBlobFieldCount() > 0;
    const int64_t total = 8 + dataSize + indexSize + (withBlob ? 4 : 0);
    if (dataSize > INT32_MAX || indexSize > INT32_MAX || total > INT32_MAX) {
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
      // Blob file seam: the blob file's size and bytes go here; without a
      // blob file the part is empty.
      StoreLe32(image_.data() + at, 0);
      at += 4;
    }
    imageSize_ = at;
  } catch (...) {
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
  const bool wasLocked = locks_.WriteLocked();
  locks_.WriteLockTable();
  imageWriteLocked_ = !wasLocked && locks_.WriteLocked();
  imageState_ = imSaving;
  imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*dataFile_));
  imageGuards_.push_back(std::make_unique<TFileHandlerGuard>(*indexFile_));
  // Blob file seam: the blob file's handle lock is taken here.
  image_.clear();
  imageSize_ = 0;
}

int32_t TDataTable::SaveToBuffer(const void* source, int32_t offset, int32_t length) {
  if (offset < 0 || length < 0) return 0;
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
  if (static_cast<size_t>(offset) > imageSize_) {
    std::fill(image_.begin() + static_cast<std::ptrdiff_t>(imageSize_), image_.begin() + offset, 0);
  }
  std::memcpy(image_.data() + offset, source, static_cast<size_t>(length));
  imageSize_ = std::max(imageSize_, end);
  return length;
}

void TDataTable::EndBufferSave() {
  std::exception_ptr first;
  try {
    if (imageSize_ == 0) {
      EmptyTable();
      dataFile_->WriteHeader(true);
      dataFile_->WriteFields();
      // Index and blob file seams: their cleared headers are written here.
    } else {
      // Check the whole image before anything is written.
      const uint8_t* bytes = image_.data();
      auto corrupt = [&] { RaiseTableError(TESSEL_HEADERCORRUPT, DatabaseName(), name_); };
      size_t at = 0;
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
      if (header.Version != DATA_FILE_VERSION) {
        RaiseTableError(TESSEL_OLDVERSION, DatabaseName(), name_);
      }
      if (header.FieldCount > MAX_FIELD_COUNT || header.RecordSize < RECORD_HEADER_SIZE ||
          dataSize < static_cast<int64_t>(DATA_HEADER_SIZE) +
                         static_cast<int64_t>(FIELD_DEFINITION_SIZE) * header.FieldCount) {
        corrupt();
      }
      int64_t indexSize = 0;
      const size_t indexAt = part(indexSize);
      int64_t blobSize = 0;
      if (header.BlobFieldCount > 0 && at < imageSize_) part(blobSize);

      const int32_t keptStamp = dataFile_->GetLastUpdateStamp();
      WriteWholeFile(*dataFile_, bytes + dataAt, dataSize);
      // Index file seam: the real index file re-reads its header after this.
      if (indexFile_->IsOpen()) WriteWholeFile(*indexFile_, bytes + indexAt, indexSize);
      // Blob file seam: the blob part is written to the blob file here.
      FreeBuffers(false, false);
      dataFile_->ReloadHeaderAndFields();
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
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace tessel
