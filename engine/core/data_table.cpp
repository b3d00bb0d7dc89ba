#include "engine/core/data_table.h"

#include <exception>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"

namespace tessel {

namespace {

// The extension of a trimmed name: from its last "." after the last
// directory separator, or empty.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t separator = name.find_last_of("/\\:");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return name.substr(dot);
}

// Runs `step`, keeping the first exception for the caller to raise later.
template <typename F>
void TryStep(std::exception_ptr& first, F&& step) {
  try {
    step();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}

}  // namespace

std::string EnsureFileExt(const std::string& name, const std::string& oldExtension,
                          const std::string& newExtension) {
  const std::string trimmed = TrimBlanks(name);
  const std::string extension = ExtensionOf(trimmed);
  if (!extension.empty() && SameNameIgnoringCase(extension, oldExtension)) {
    return trimmed.substr(0, trimmed.size() - extension.size()) + newExtension;
  }
  return trimmed + newExtension;
}

TDataTable::TDataTable(TDataDirectory& directory)
    : directory_(directory),
      dataFile_(std::make_unique<TDataFile>(*this)),
      indexFile_(std::make_unique<TFileHandler>()),
      locks_(*this, dataFile_.get(), indexFile_.get(), blobFile_) {}

TDataTable::~TDataTable() {
  imageGuards_.clear();
  try {
    locks_.ReleaseAll();
  } catch (...) {
    // Closing the files below drops whatever is still held.
  }
  try {
    CloseFiles();
  } catch (...) {
    // A destructor must not raise.
  }
}

std::string TDataTable::DatabaseName() const { return directory_.GetProperDataDirectoryName(); }

const TDataSession& TDataTable::Session() const { return directory_.Session(); }

bool TDataTable::IsRemote() const { return directory_.GetIsRemote(); }

bool TDataTable::HasBlobFields() const {
  return dataFile_->IsOpen() && dataFile_->GetBlobFieldCount() > 0;
}

// --- Open, close, create, delete, rename ---------------------------------------

void TDataTable::AssignTableParams() {
  const std::string base = directory_.Path() + TrimBlanks(name_);
  auto assign = [&](TFileHandler& file, const char* extension) {
    file.SetFileName(EnsureFileExt(base, DATA_FILE_EXTENSION, extension));
    file.SetInMemory(inMemory_);
    file.SetExclusive(exclusive_);
    file.SetTemporary(temporary_);
  };
  assign(*dataFile_, DATA_FILE_EXTENSION);
  assign(*indexFile_, INDEX_FILE_EXTENSION);
  // Blob file seam: the ".BLB" name is given to the blob file here.
}

void TDataTable::OpenIndexFile() {
  // Index file seam: the real index file reads and checks its header here,
  // and a missing one is created with a fresh header.
  try {
    indexFile_->OpenFile();
  } catch (const ETesselEngineError& e) {
    if (e.ErrorCode != TESSEL_OSENOENT) throw;
    indexFile_->CreateFile();
    indexFile_->CloseFile();
    indexFile_->OpenFile();
    indexWasMissing_ = true;
  }
}

void TDataTable::OpenTable() {
  IncUseCount();
  if (open_) return;
  try {
    AssignTableParams();
    dataFile_->OpenFile();
    OpenIndexFile();
    // Blob file seam: with blob fields the blob file opens here, with the
    // header's blob block size.
    readOnly_ = readOnly_ || dataFile_->ReadOnly() || indexFile_->ReadOnly();
    readOnlyAttribute_ = dataFile_->ReadOnlyAttribute() || indexFile_->ReadOnlyAttribute();
    if (noLock_) readOnly_ = true;
    open_ = true;
  } catch (...) {
    try {
      CloseTable(true);
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
}

void TDataTable::CloseFiles() {
  std::exception_ptr first;
  TryStep(first, [&] { indexFile_->CloseFile(); });
  // Blob file seam: the blob file closes here when the table has blob
  // fields.
  TryStep(first, [&] { dataFile_->CloseFile(); });
  if (first) std::rethrow_exception(first);
}

void TDataTable::CloseTable(bool force) {
  DecUseCount();
  if (useCount_ > 0 || transactionInProgress_) return;
  std::exception_ptr first;
  if (open_ && exclusive_ && !readOnly_) {
    TryStep(first, [&] {
      if (force && temporary_) {
        FreeBuffers(false, false);
      } else {
        FlushBuffers(false, false, false, false, false);
      }
    });
  }
  imageGuards_.clear();
  imageState_ = imNone;
  TryStep(first, [&] { locks_.ReleaseAll(); });
  TryStep(first, [&] { CloseFiles(); });
  indexWasMissing_ = false;
  headerWritten_ = false;
  open_ = false;
  if (first) std::rethrow_exception(first);
}

void TDataTable::CreateTable(const TTableDefinition& definition) {
  TTableDefinition checked = definition;
  ValidateTableDefinition(checked, DatabaseName(), name_);
  IncUseCount();
  open_ = true;
  try {
    AssignTableParams();
    dataFile_->CreateDataFile(checked);
    // Index file seam: the index file is created here with the primary,
    // secondary and full-text index definitions.
    indexFile_->CreateFile();
    // Blob file seam: with blob fields the blob file is created here with
    // the table's blob block size.
  } catch (...) {
    open_ = false;
    try {
      CloseTable(true);
    } catch (...) {
      // The creation's own error is the one to report.
    }
    throw;
  }
}

void TDataTable::DeleteTable() {
  AssignTableParams();
  dataFile_->DeleteFile();
  indexFile_->DeleteFile();
  // Blob file seam: the ".BLB" file is deleted here when it exists.
  TFileHandler blob(EnsureFileExt(directory_.Path() + TrimBlanks(name_), DATA_FILE_EXTENSION,
                                  BLOB_FILE_EXTENSION),
                    inMemory_);
  if (blob.Exists()) blob.DeleteFile();
}

void TDataTable::RenameTable(const std::string& newName, bool backup) {
  AssignTableParams();
  const std::string trimmed = TrimBlanks(newName);
  const bool hasDirectory = trimmed.find_first_of(":\\/") != std::string::npos;
  const std::string base = (hasDirectory || inMemory_) ? trimmed : directory_.Path() + trimmed;
  TFileHandler blob(EnsureFileExt(directory_.Path() + TrimBlanks(name_), DATA_FILE_EXTENSION,
                                  BLOB_FILE_EXTENSION),
                    inMemory_);
  struct TPart {
    TFileHandler* file;
    const char* extension;
    const char* backupExtension;
  };
  const TPart parts[] = {{dataFile_.get(), DATA_FILE_EXTENSION, DATA_BACKUP_EXTENSION},
                         {indexFile_.get(), INDEX_FILE_EXTENSION, INDEX_BACKUP_EXTENSION},
                         {&blob, BLOB_FILE_EXTENSION, BLOB_BACKUP_EXTENSION}};
  for (const TPart& part : parts) {
    if (!part.file->Exists()) continue;
    const std::string target =
        EnsureFileExt(base, DATA_FILE_EXTENSION, backup ? part.backupExtension : part.extension);
    if (backup) {
      TFileHandler old(target, inMemory_);
      if (old.Exists()) old.DeleteFile();
    }
    part.file->RenameFile(target);
  }
}

void TDataTable::EmptyTable() {
  dataFile_->ClearHeader();
  // Index file seam: the index file's header is cleared here (the file cut
  // back to its header and definitions). The placeholder has no header and
  // is simply cut to nothing.
  if (indexFile_->IsOpen()) {
    TFileHandlerGuard guard(*indexFile_);
    indexFile_->Seek(0, SEEK_FROM_BEGIN);
    indexFile_->Write(nullptr, 0);
  }
  // Blob file seam: the blob file's header is cleared here.
  FreeBuffers(false, false);
}

// --- Buffers -----------------------------------------------------------------------

void TDataTable::FlushBuffers(bool adjust, bool forceData, bool forceIndex, bool forceBlob,
                              bool forceOS) {
  if (readOnly_) return;
  if (transactionInProgress_) {
    UpdateHeaderStamps(forceData, forceIndex, forceBlob);
    return;
  }
  bool wrote = dataFile_->FlushRecordBuffers();
  wrote = dataFile_->WriteHeader(forceData) || wrote;
  wrote = dataFile_->WriteFields() || wrote;
  if (wrote && (forceOS || Session().ForceBufferFlush())) dataFile_->Flush();
  if (adjust) dataFile_->AdjustRecordBuffers();
  // Index file seam: the index file's changed pages and header are written
  // here, with the same operating-system flush and cache adjustment.
  // Blob file seam: likewise the blob file's blocks and header, when the
  // table has blob fields and the blob file is open.
}

void TDataTable::UpdateHeaderStamps(bool data, bool index, bool blob) {
  if (data) dataFile_->UpdateHeaderStamp();
  // Index and blob file seams: their stamps are incremented here.
  (void)index;
  (void)blob;
}

void TDataTable::FreeBuffers(bool adjust, bool reread) {
  dataFile_->FreeRecordBuffers();
  // Index and blob file seams: their page and block caches are discarded
  // here.
  if (adjust) {
    dataFile_->SizeRecordCache();
    dataFile_->AdjustRecordBuffers();
  }
  if (reread && dataFile_->IsOpen()) dataFile_->ReadHeader();
}

void TDataTable::FlushOSBuffers() {
  if (readOnly_ || Session().ForceBufferFlush()) return;
  if (dataFile_->IsOpen()) dataFile_->Flush();
  if (indexFile_->IsOpen()) indexFile_->Flush();
  // Blob file seam: the blob file is flushed here when there are blob
  // fields.
}

bool TDataTable::PerformChangeDetection() {
  if (exclusive_) return false;
  bool changed = false;
  // Index file seam: a changed index header discards the index pages,
  // re-reads the data header and discards the records; the check comes
  // first and makes the data file's own check unnecessary.
  if (dataFile_->CheckForChanges()) {
    dataFile_->FreeRecordBuffers();
    changed = true;
  }
  // Blob file seam: a changed blob header discards the blob blocks.
  return changed;
}

void TDataTable::SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields,
                                   bool caseInsensitive, bool unique, void* userData,
                                   bool hasGroup, TSortRecordCallback group, bool hasAverage,
                                   TSortRecordCallback average, bool hasHaving,
                                   TSortRecordCallback having, int32_t greatestCount) {
  if (!exclusive_) RaiseTableError(TESSEL_NEEDEXCLACCESS, DatabaseName(), name_);
  if (HasPrimaryIndex() || SecondaryIndexCount() > 0) return;
  dataFile_->SortRecordBuffers(fieldCount, fields, caseInsensitive, unique, userData, hasGroup,
                               group, hasAverage, average, hasHaving, having, greatestCount);
  // Index file seam: the index header's active record count becomes the
  // number of records kept.
}

}  // namespace tessel
