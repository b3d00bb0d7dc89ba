#include "engine/core/table/data_table.h"

#include <atomic>
#include <exception>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/text/text_index.h"
#include "engine/core/table/try_step.h"
#include "platform/os/os.h"

namespace tessel {

namespace {

// The extension of a trimmed name: from its last "." after the last
// directory separator, or empty.
std::string ExtensionOf(const std::string& name) {
  // A dot inside a directory name is no extension: in "C:\data.old\orders" the last dot is at 7
  // and the last separator at 11, so the result is empty.
  const size_t dot = name.find_last_of('.');
  const size_t separator = name.find_last_of("/\\:");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return name.substr(dot);
}

}  // namespace

std::string EnsureFileExt(const std::string& name, const std::string& oldExtension,
                          const std::string& newExtension) {
  // With ".DAT" as the old extension and ".IDX" as the new one, " orders.dat " becomes
  // "orders.IDX", while "orders.v2" keeps its own ending and becomes "orders.v2.IDX".
  const std::string trimmed = TrimBlanks(name);
  const std::string extension = ExtensionOf(trimmed);
  if (!extension.empty() && SameNameIgnoringCase(extension, oldExtension)) {
    return trimmed.substr(0, trimmed.size() - extension.size()) + newExtension;
  }
  return trimmed + newExtension;
}

// The lock state receives raw pointers to the three file objects. It is declared after them in the
// class, so they exist when it is built and outlive it at destruction; keep that member order.
TDataTable::TDataTable(TDataDirectory& directory)
    : directory_(directory),
      dataFile_(std::make_unique<TDataFile>(*this)),
      indexFile_(std::make_unique<TIndexFile>(*this)),
      blobFile_(std::make_unique<TBlobFile>(*this)),
      locks_(*this, dataFile_.get(), indexFile_.get(), blobFile_.get()) {}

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

// The blob field count belongs to the data file, so a closed table reports no blob fields whatever
// its definition holds.
bool TDataTable::HasBlobFields() const {
  return dataFile_->IsOpen() && dataFile_->GetBlobFieldCount() > 0;
}

bool TDataTable::HasPrimaryIndex() const {
  return indexFile_->IsOpen() && !indexFile_->GetNoPrimaryIndex();
}

void TDataTable::SetHasPrimaryIndex(bool value) { indexFile_->SetNoPrimaryIndex(!value); }

int32_t TDataTable::SecondaryIndexCount() const {
  return indexFile_->IsOpen() ? indexFile_->GetIndexCount() : 0;
}

int32_t TDataTable::GetLastIndexUpdateStamp() const {
  return indexFile_->IsOpen() ? indexFile_->GetLastUpdateStamp() : 0;
}

// --- Open, close, create, delete, rename ---------------------------------------

void TDataTable::AssignTableParams() {
  // A table name that already ends in the data extension gives the same three files as the bare
  // name, because the ending is replaced rather than doubled.
  const std::string base = directory_.Path() + TrimBlanks(name_);
  auto assign = [&](TFileHandler& file, const char* extension) {
    file.SetFileName(EnsureFileExt(base, DATA_FILE_EXTENSION, extension));
    file.SetInMemory(inMemory_);
    file.SetExclusive(exclusive_);
    file.SetTemporary(temporary_);
  };
  assign(*dataFile_, DATA_FILE_EXTENSION);
  assign(*indexFile_, INDEX_FILE_EXTENSION);
  assign(*blobFile_, BLOB_FILE_EXTENSION);
}

// Ends in one of three ways: the existing index file is open, a new empty one is open under the
// usual name, or a private in-memory one stands in for it. In the last two cases the index has no
// keys yet, and OpenTable has them rebuilt after the other files are open.
void TDataTable::OpenIndexFile() {
  try {
    indexFile_->OpenFile();
    return;
  } catch (const ETesselEngineError& e) {
    // Only a file that does not exist is replaced. Any other failure, such as a damaged or locked
    // index, passes on so that an existing index is not overwritten.
    if (e.ErrorCode != TESSEL_OSENOENT) throw;
  }
  indexWasMissing_ = true;
  // An in-memory table gets its index under the usual name even when the open may not create
  // files, as that touches no disk. The data file must be open by now, because its read-only state
  // takes part in the choice.
  bool onDisk = inMemory_ || (!openWithoutCreating_ && !readOnly_ && !dataFile_->ReadOnly());
  if (onDisk) {
    try {
      // The lost file's primary index cannot be known: the table has none
      // until one is added again.
      indexFile_->CreateFile();
      indexFile_->SetNoPrimaryIndex(true);
      // The header is written before the close so that the reopened file already carries the
      // no-primary-index flag.
      indexFile_->WriteHeader(false);
      indexFile_->CloseFile();
      indexFile_->OpenFile();
    } catch (const ETesselEngineError& e) {
      // A directory that cannot be written still lets the table be read.
      if (e.ErrorCode != TESSEL_OSEACCES || inMemory_) throw;
      onDisk = false;
    }
  }
  if (!onDisk) {
    // Rebuilt in memory for this open only: nothing reaches the disk, and
    // since no other process shares this index the table takes no locks
    // and stays read-only.
    static std::atomic<uint32_t> counter{0};
    // The counter is shared by all tables of the process and is atomic, so two opens of one table
    // get different names, such as "orders.IDX#1" and "orders.IDX#2". The suffixed name stays
    // until AssignTableParams sets the usual one again.
    indexFile_->SetFileName(indexFile_->FileName() + "#" + std::to_string(++counter));
    indexFile_->SetInMemory(true);
    indexFile_->SetTemporary(true);
    indexFile_->CreateFile();
    indexFile_->SetNoPrimaryIndex(true);
    indexInMemoryOnly_ = true;
    // OpenTable turns this flag into read-only, and the lock state sees it through
    // IsReadOnlyByAttribute.
    noLock_ = true;
  }
}

void TDataTable::RebuildMissingIndex() {
  indexFile_->SetNoPrimaryIndex(true);
  std::vector<uint8_t> key(SYS_DELETED_KEY_SIZE);
  int32_t active = 0;
  // Record numbers start at 1 and the count takes in deleted records. With 5 physical records of
  // which 2 are deleted, 5 keys are entered and the active count becomes 3.
  const int32_t used = GetPhysicalRecordsUsed();
  for (int32_t n = 1; n <= used; ++n) {
    TRecord* record = nullptr;
    // The read is repeated until it reports success; the key is built from the record it delivers.
    while (!dataFile_->GetRecord(nullptr, n, true, false, READ_FORWARD, record)) {
    }
    // The key and the deleted flag are taken while the record is held, before PutRecord hands it
    // back.
    TIndexFile::GetDeletedKeyValues(record->GetRecordBufferPtr(), key.data());
    const bool deleted = record->GetIsDeleted();
    dataFile_->PutRecord(record);
    indexFile_->InsertKey(SYS_DELETED_INDEX_SLOT, key.data(), n);
    if (!deleted) ++active;
  }
  indexFile_->SetActualRecordCount(active);
}

void TDataTable::OpenTable() {
  IncUseCount();
  if (open_) return;
  readOnlyAsked_ = readOnly_;
  try {
    AssignTableParams();
    OpenJournal();
    dataFile_->OpenFile();
    OpenIndexFile();
    if (GetBlobFieldCount() > 0) {
      blobFile_->SetBlockSize(GetBlobBlockSize());
      blobFile_->OpenFile();
    }
    readOnly_ = readOnly_ || dataFile_->ReadOnly() || indexFile_->ReadOnly();
    readOnlyAttribute_ = dataFile_->ReadOnlyAttribute() || indexFile_->ReadOnlyAttribute();
    if (blobFile_->IsOpen()) {
      readOnly_ = readOnly_ || blobFile_->ReadOnly();
      readOnlyAttribute_ = readOnlyAttribute_ || blobFile_->ReadOnlyAttribute();
    }
    if (noLock_) readOnly_ = true;
    if (indexWasMissing_) RebuildIndexAtOpen();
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

void TDataTable::OpenJournal() {
  journal_.reset();
  if (inMemory_ || temporary_) return;
  const std::string names[JOURNAL_FILES] = {dataFile_->FileName(), indexFile_->FileName(),
                                            blobFile_->FileName()};
  journal_ = std::make_unique<TJournal>(
      EnsureFileExt(dataFile_->FileName(), DATA_FILE_EXTENSION, JOURNAL_FILE_EXTENSION), names);
  // Nothing of the table has been read yet: the files are opened by name
  // for a rollback.
  (void)journal_->RecoverIfNeeded(nullptr);
}

bool TDataTable::AnnounceJournal() {
  // Under the write lock (or exclusive): nobody else makes the file now.
  bool created = false;
  try {
    created = journal_->CreateIfMissing();
  } catch (const ETesselEngineError&) {
    journal_.reset();
    return false;
  }
  if (created && !exclusive_ && dataFile_->IsOpen()) dataFile_->WriteHeader(true);
  return true;
}

bool TDataTable::RecoverJournal(bool lookForNew) {
  if (journal_ == nullptr || (!journal_->IsOpen() && !(lookForNew && journal_->OpenIfPresent()))) {
    return false;
  }
  TFileHandler* const handlers[JOURNAL_FILES] = {dataFile_.get(), indexFile_.get(),
                                                 blobFile_.get()};
  if (!journal_->RecoverIfNeeded(handlers)) return false;
  FreeBuffers(true, true);
  return true;
}

void TDataTable::EndJournalCommit() {
  if (journal_ == nullptr || !journal_->Active()) return;
  if (journal_->Failed()) {
    RollbackJournalCommit();
    return;
  }
  TFileHandler* const handlers[JOURNAL_FILES] = {dataFile_.get(), indexFile_.get(),
                                                 blobFile_.get()};
  journal_->Commit(handlers);
}

void TDataTable::RollbackJournalCommit() {
  TFileHandler* const handlers[JOURNAL_FILES] = {dataFile_.get(), indexFile_.get(),
                                                 blobFile_.get()};
  try {
    journal_->Rollback(handlers);
  } catch (...) {
    // The journal stays active on disk: the next lock rolls it back.
  }
  try {
    FreeBuffers(true, true);
  } catch (...) {
    // The next lock's change detection reads the headers again.
  }
}

void TDataTable::RebuildIndexAtOpen() {
  if (indexInMemoryOnly_) {
    RebuildMissingIndex();
    return;
  }
  // Others may open the table meanwhile: they wait for the write lock and
  // then see the rebuilt index through its new stamp.
  const bool locked = !locks_.WriteLocked();
  if (locked) WriteLockTable();
  try {
    RebuildMissingIndex();
    // The third flag forces the index header out, which moves its stamp on disk before the lock is
    // released.
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    if (locked) {
      try {
        WriteUnlockTable();
      } catch (...) {
        // The rebuild's own error is the one to report.
      }
    }
    throw;
  }
  if (locked) WriteUnlockTable();
}

void TDataTable::CloseFiles() {
  std::exception_ptr first;
  if (journal_ != nullptr) {
    TryStep(first, [&] { EndJournalCommit(); });
    journal_.reset();
  }
  TryStep(first, [&] { indexFile_->CloseFile(); });
  if (indexInMemoryOnly_) {
    // The index built for one open goes with it.
    TryStep(first, [&] {
      if (indexFile_->Exists()) indexFile_->DeleteFile();
    });
    indexFile_->SetInMemory(inMemory_);
    indexFile_->SetTemporary(temporary_);
    indexInMemoryOnly_ = false;
  }
  TryStep(first, [&] { blobFile_->CloseFile(); });
  TryStep(first, [&] { dataFile_->CloseFile(); });
  if (first) std::rethrow_exception(first);
}

void TDataTable::CloseTable(bool force) {
  DecUseCount();
  // A table in a transaction stays open at use count zero, because its uncommitted changes exist
  // only in the caches.
  if (useCount_ > 0 || transactionInProgress_) return;
  std::exception_ptr first;
  // A shared table is not flushed at this point: its changes are written before a write lock is
  // released. An exclusive table takes no locks, so this is where its remaining changes reach the
  // files.
  if (open_ && exclusive_ && !readOnly_) {
    TryStep(first, [&] {
      if (force && temporary_) {
        FreeBuffers(false, false);
      } else {
        FlushBuffers(false, false, false, false, false);
      }
    });
  }
  // The image guards refer to the file objects, so they go before the locks are released and the
  // files closed.
  imageGuards_.clear();
  imageState_ = imNone;
  TryStep(first, [&] { locks_.ReleaseAll(); });
  TryStep(first, [&] { CloseFiles(); });
  indexWasMissing_ = false;
  headerWritten_ = false;
  open_ = false;
  // What this open found (a missing index kept in memory) is not the next
  // open's.
  openWithoutCreating_ = false;
  noLock_ = false;
  readOnly_ = readOnlyAsked_;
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
    // The primary index (none without key fields), then the secondary
    // indexes in order; validation has made sure each can be added.
    indexFile_->CreateFile();
    indexFile_->AddPrimaryIndex(MakeIndexDefinition(checked.PrimaryIndex));
    for (const TIndexDescription& index : checked.SecondaryIndexes) {
      indexFile_->AddSecondaryIndex(MakeIndexDefinition(index));
    }
    StoreTextIndexDefinition(checked);
    indexFile_->FlushPageBuffers();
    indexFile_->WriteHeader(false);
    if (GetBlobFieldCount() > 0) {
      blobFile_->SetBlockSize(GetBlobBlockSize());
      blobFile_->CreateFile();
    }
    // A journal left by an earlier table of this name names other files;
    // it goes, and the new table journals its commits from now on.
    const std::string journalName =
        EnsureFileExt(dataFile_->FileName(), DATA_FILE_EXTENSION, JOURNAL_FILE_EXTENSION);
    if (!inMemory_ && os::OSFileExists(journalName)) (void)os::OSFileDelete(journalName);
    OpenJournal();
  } catch (...) {
    // A file that is open was created by this call: a half-made table is
    // removed rather than left to be opened later.
    TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    std::vector<TFileHandler*> made;
    for (TFileHandler* file : files) {
      if (file->IsOpen()) made.push_back(file);
    }
    open_ = false;
    try {
      CloseTable(true);
    } catch (...) {
      // The creation's own error is the one to report.
    }
    for (TFileHandler* file : made) {
      try {
        file->DeleteFile();
      } catch (...) {
        // As above.
      }
    }
    throw;
  }
}

void TDataTable::StoreTextIndexDefinition(const TTableDefinition& definition) {
  const TTextIndexDescription& text = definition.TextIndex;
  // The slot's existing definition is read, changed in its key fields alone and stored back, so
  // its other settings survive. No text fields gives a key field count of 0.
  TIndexDefinition slot = indexFile_->GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
  slot.KeyFieldCount = static_cast<uint8_t>(text.Fields.size());
  for (size_t i = 0; i < text.Fields.size(); ++i) slot.KeyFields[i] = text.Fields[i];
  indexFile_->SetIndexDefinition(SYS_TEXT_INDEX_SLOT, slot);
  // Without parameters of its own the table has the defaults, which need
  // no stored chain.
  if (!text.HasParams()) return;
  TTextIndexParams params;
  params.SetLanguage(definition.LanguageID, definition.SortID);
  // Defaults come first and the table's own values are laid over them; an empty character set
  // leaves its default in place.
  params.SetDefaults();
  if (text.HasStopWords) params.SetStopWords(text.StopWords);
  if (!text.SpaceChars.Empty()) params.SpaceChars = text.SpaceChars;
  if (!text.IncludeChars.Empty()) params.IncludeChars = text.IncludeChars;
  TIndexFileTextParams(*indexFile_, nullptr, DatabaseName(), name_).WriteTextIndexParams(params);
}

void TDataTable::DeleteTable() {
  AssignTableParams();
  dataFile_->DeleteFile();
  indexFile_->DeleteFile();
  if (blobFile_->Exists()) blobFile_->DeleteFile();
  RemoveJournalFile();
}

void TDataTable::RemoveJournalFile() {
  if (inMemory_) return;
  // The table is closed: its last open rolled back whatever the journal
  // held, so the file holds nothing the table needs.
  const std::string journalName =
      EnsureFileExt(dataFile_->FileName(), DATA_FILE_EXTENSION, JOURNAL_FILE_EXTENSION);
  if (os::OSFileExists(journalName)) (void)os::OSFileDelete(journalName);
}

void TDataTable::RenameTable(const std::string& newName, bool backup) {
  AssignTableParams();
  // The journal of the old name holds nothing once the table is closed.
  RemoveJournalFile();
  const std::string trimmed = TrimBlanks(newName);
  const bool hasDirectory = trimmed.find_first_of(":\\/") != std::string::npos;
  const std::string base = (hasDirectory || inMemory_) ? trimmed : directory_.Path() + trimmed;
  struct TPart {
    TFileHandler* file;
    const char* extension;
    const char* backupExtension;
  };
  const TPart parts[] = {{dataFile_.get(), DATA_FILE_EXTENSION, DATA_BACKUP_EXTENSION},
                         {indexFile_.get(), INDEX_FILE_EXTENSION, INDEX_BACKUP_EXTENSION},
                         {blobFile_.get(), BLOB_FILE_EXTENSION, BLOB_BACKUP_EXTENSION}};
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

// Headers are cleared before the buffers are dropped, and the headers are not re-read, so the
// cleared values stay in force.
void TDataTable::EmptyTable() {
  dataFile_->ClearHeader();
  if (indexFile_->IsOpen()) indexFile_->ClearHeader();
  if (blobFile_->IsOpen()) blobFile_->ClearHeader();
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
  // At the full level the flush's writes wait in the journal until it has
  // gone to disk once for all of them.
  if (journal_ != nullptr) journal_->BeginDeferral(Session().Durability());
  try {
    WriteBuffers(adjust, forceData, forceIndex, forceBlob, forceOS);
    if (journal_ != nullptr) journal_->ApplyDeferred();
  } catch (...) {
    // A flush that failed half way is undone whole.
    if (journal_ != nullptr) {
      journal_->DiscardDeferred();
      if (journal_->Active()) RollbackJournalCommit();
    }
    throw;
  }
  // Without the write lock nothing else ends the commit (a table open
  // exclusively takes no locks).
  if (!locks_.WriteLocked()) EndJournalCommit();
}

void TDataTable::WriteBuffers(bool adjust, bool forceData, bool forceIndex, bool forceBlob,
                              bool forceOS) {
  bool wrote = dataFile_->FlushRecordBuffers();
  wrote = dataFile_->WriteHeader(forceData) || wrote;
  wrote = dataFile_->WriteFields() || wrote;
  if (wrote && (forceOS || Session().ForceBufferFlush())) dataFile_->Flush();
  if (adjust) dataFile_->AdjustRecordBuffers();
  if (indexFile_->IsOpen()) {
    bool wroteIndex = indexFile_->FlushPageBuffers();
    wroteIndex = indexFile_->WriteHeader(forceIndex) || wroteIndex;
    if (wroteIndex && (forceOS || Session().ForceBufferFlush())) indexFile_->Flush();
    if (adjust) indexFile_->AdjustPageBuffers();
  }
  if (HasBlobFields() && blobFile_->IsOpen()) {
    bool wroteBlob = blobFile_->FlushBlockBuffers();
    wroteBlob = blobFile_->WriteHeader(forceBlob) || wroteBlob;
    if (wroteBlob && (forceOS || Session().ForceBufferFlush())) blobFile_->Flush();
    if (adjust) blobFile_->AdjustBlockBuffers();
  }
}

void TDataTable::UpdateHeaderStamps(bool data, bool index, bool blob) {
  if (data) dataFile_->UpdateHeaderStamp();
  if (index && indexFile_->IsOpen()) indexFile_->UpdateHeaderStamp();
  if (blob && blobFile_->IsOpen()) blobFile_->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjust, bool reread) {
  dataFile_->FreeRecordBuffers();
  indexFile_->FreePageBuffers();
  blobFile_->FreeBlockBuffers();
  // Cache sizes are recomputed before the buffers are fitted to them, and the index and blob
  // caches take part only while their files are open.
  if (adjust) {
    dataFile_->SizeRecordCache();
    dataFile_->AdjustRecordBuffers();
    if (indexFile_->IsOpen()) {
      indexFile_->SizePageCache();
      indexFile_->AdjustPageBuffers();
    }
    if (blobFile_->IsOpen()) {
      blobFile_->SizeBlockCache();
      blobFile_->AdjustBlockBuffers();
    }
  }
  if (reread && dataFile_->IsOpen()) dataFile_->ReadHeader();
  if (reread && indexFile_->IsOpen()) indexFile_->ReadHeader();
  if (reread && blobFile_->IsOpen()) blobFile_->ReadHeader();
}

void TDataTable::FlushOSBuffers() {
  if (readOnly_ || Session().ForceBufferFlush()) return;
  if (dataFile_->IsOpen()) dataFile_->Flush();
  if (indexFile_->IsOpen()) indexFile_->Flush();
  if (blobFile_->IsOpen()) blobFile_->Flush();
}

bool TDataTable::PerformChangeDetection() {
  if (exclusive_) return false;
  // A writer that died in a commit left its journal active: the files are
  // put back as they were before that commit before any stamp is read.
  const bool journalKnown = journal_ != nullptr && journal_->IsOpen();
  bool changed = RecoverJournal(false);
  try {
    changed = CompareStamps() || changed;
  } catch (const ETesselEngineError&) {
    // Headers a dead writer left half written: roll back, then look again.
    if (journalKnown || !RecoverJournal(true)) throw;
    (void)CompareStamps();
    return true;
  }
  // A journal made since this table found none: its maker moved the
  // stamps, so it is looked for only when they moved. The headers were read
  // above, before the journal was known: when another process was rolling
  // it back meanwhile (the wait ends once it is idle), they may be those of
  // the commit cut short, or half restored. They are read once more now that
  // the files are as the rollback left them; a rollback done here re-read
  // them already.
  if (changed && !journalKnown && !RecoverJournal(true) && journal_ != nullptr &&
      journal_->IsOpen()) {
    (void)CompareStamps();
  }
  return changed;
}

bool TDataTable::CompareStamps() {
  bool changed = false;
  // A changed index file discards the index pages and, since the records
  // it points to changed with it, the data header and records as well.
  if (indexFile_->CheckForChanges()) {
    indexFile_->FreePageBuffers();
    (void)dataFile_->CheckForChanges();
    dataFile_->FreeRecordBuffers();
    changed = true;
  } else if (dataFile_->CheckForChanges()) {
    dataFile_->FreeRecordBuffers();
    changed = true;
  }
  // A change of the blob file alone discards only the blob blocks.
  if (HasBlobFields() && blobFile_->IsOpen() && blobFile_->CheckForChanges()) {
    blobFile_->FreeBlockBuffers();
    changed = true;
  }
  return changed;
}

void TDataTable::SortRecordBuffers(int32_t fieldCount, const TFieldDefinition* fields,
                                   bool caseInsensitive, bool unique, void* userData,
                                   bool hasGroup, TSortRecordCallback group, bool hasAverage,
                                   TSortRecordCallback average, bool hasHaving,
                                   TSortRecordCallback having, int32_t greatestCount) {
  if (!exclusive_) RaiseTableError(TESSEL_NEEDEXCLACCESS, DatabaseName(), name_);
  // Sorting puts records under other physical numbers, and index keys point to records by that
  // number, so sorting an indexed table would leave its keys pointing at the wrong records.
  if (HasPrimaryIndex() || SecondaryIndexCount() > 0) return;
  dataFile_->SortRecordBuffers(fieldCount, fields, caseInsensitive, unique, userData, hasGroup,
                               group, hasAverage, average, hasHaving, having, greatestCount);
  // These options can reduce the number of records, so the active count kept in the index header
  // is set from what the data file holds afterwards. A greatestCount of 0 already counts as a
  // limit; a negative one does not.
  if (indexFile_->IsOpen() && (unique || hasGroup || greatestCount >= 0)) {
    indexFile_->SetActualRecordCount(dataFile_->GetPhysicalRecordsUsed());
  }
}

}  // namespace tessel
