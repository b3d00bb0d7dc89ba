// The index file: open, create, close, header, definitions, page caches and
// locks. The tree operations are in btree_search.cpp, btree_insert.cpp and
// btree_delete.cpp; keys in index_keys.cpp.
#include "engine/core/index/index_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/core/table/table_locks.h"
#include "engine/support/compression.h"
#include "platform/os/os.h"

namespace tessel {

namespace {

// Pages one flush write carries at most.
constexpr int32_t FLUSH_RUN_PAGES = 32;
constexpr const char* TEMPORARY_PAGE_FILE_EXTENSION = ".TMP";

// Page numbers start at 1 and the header sits at offset 0, so page 1 begins one page size into the
// file and page 3 begins at three. The number is widened to 64 bits before the multiplication,
// which would otherwise overflow for high page numbers. The temporary page file uses the same
// offsets although it has no header.
int64_t PageOffset(int32_t number) { return static_cast<int64_t>(number) * INDEX_PAGE_SIZE; }

// How strongly the cache keeps a page: the root is on every descent and an
// interior page on every descent through its subtree, a leaf (or a data or
// free page) on few. Eviction takes the lowest rank, least recently used
// first.
int KeepRank(const TPage& page) {
  if (page.IsFree()) return 0;
  switch (page.PageType()) {
    case ptRoot:
    case ptRootLeaf:
      return 2;
    case ptInterior:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// The page held so far is put back before the new one is taken over, so its use count is not lost.
// Clearing the source's pointer leaves one owner of the hold; without it the same use would be
// given back twice. Assigning a reference to itself changes nothing.
TPageRef& TPageRef::operator=(TPageRef&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = other.file_;
    page_ = other.page_;
    other.page_ = nullptr;
  }
  return *this;
}

// Clearing page_ makes a second call harmless, so a reference may be released early and then
// destroyed.
void TPageRef::Release() {
  if (page_ != nullptr && file_ != nullptr) file_->PutPage(page_);
  page_ = nullptr;
}

TIndexFile::TIndexFile(TDataTable& table) : TFileHandler({}, table.InMemory()), table_(table) {}

// Cached pages are dropped here without being written, so changes that must last have to be
// flushed beforehand. The chains are reset first because they link the very pages that Drain then
// destroys.
TIndexFile::~TIndexFile() {
  for (TPageList& list : lists_) {
    for (auto& chain : list.Chains) chain.Reset();
    list.Pages.Drain([](std::unique_ptr<TPage>) {});
  }
  detached_.clear();
  if (tempFile_ != nullptr) {
    try {
      tempFile_->CloseFile();
    } catch (...) {
      // A destructor must not raise.
    }
  }
}

// RaiseTableError takes the field before the index, the reverse of the order of this method's
// parameters.
void TIndexFile::RaiseTable(uint16_t code, const std::string& index,
                            const std::string& field) const {
  RaiseTableError(code, table_.DatabaseName(), table_.Name(), field, index);
}

void TIndexFile::RaiseCorrupt() const { RaiseTable(TESSEL_INDEXCORRUPT); }

// This accepts 0 to INDEX_SLOT_COUNT - 1 and says nothing about whether the slot holds an index;
// GetPageSettings makes that stricter test.
void TIndexFile::CheckSlot(int slot) const {
  if (slot < 0 || slot >= INDEX_SLOT_COUNT) RaiseTable(TESSEL_INVALIDINDEXNAME, std::to_string(slot));
}

// The same call serves reading and writing, so applying it twice must give the first bytes back.
// The header and each page image are scrambled separately from their own first byte, which lets
// any page be read without its neighbours.
void TIndexFile::Scramble(uint8_t* bytes, size_t length) const {
  if (!table_.GetEncrypted()) return;
  const TScrambleKey key = ScrambleKeySettings().DataKey;
  EncryptBuffer(bytes, static_cast<uint32_t>(length), key.A, key.B);
}

// Key information goes stale when a definition changes or moves to another slot, so the methods
// that do either call this afterwards.
void TIndexFile::InvalidateKeyInfo() {
  for (auto& info : keyInfo_) info.reset();
}

// --- Open, create, close ---------------------------------------------------------

void TIndexFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  // The version is checked before the other header fields, since it decides whether their layout
  // can be relied on, and the file size is compared last because it is computed from a page count
  // that CheckHeader has to accept first. A failure in any step closes the file again, so a failed
  // open does not leave it half open.
  try {
    ReadHeader();
    CheckHeaderVersion();
    CheckHeader();
    CheckFileSize();
    SizePageCache();
  } catch (...) {
    try {
      CloseFile();
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
}

void TIndexFile::CloseFile() {
  // The header may be a damaged one that failed its checks.
  header_.IndexCount = std::min<uint8_t>(header_.IndexCount, MAX_SECONDARY_INDEXES);
  // Temporary indexes are removed from the highest slot down. Removing one shifts just the slots
  // above it, which were visited already, so none is skipped.
  for (int slot = header_.IndexCount; slot >= 1; --slot) {
    if (IsTemporarySlot(slot)) {
      FreePageList(slot);
      for (int s = slot; s < header_.IndexCount; ++s) {
        header_.Indexes[s] = header_.Indexes[s + 1];
        MovePageList(s + 1, s);
      }
      header_.Indexes[header_.IndexCount] = TIndexDefinition{};
      --header_.IndexCount;
    }
  }
  // Changed pages are discarded here, so the caller must flush them before closing. Pages still
  // held move to detached_, which the next line destroys, so no page reference may outlive the
  // close.
  FreePageBuffers();
  detached_.clear();
  pagePool_.Clear();
  ioBuffer_ = {};
  header_ = TIndexHeader{};
  InvalidateKeyInfo();
  // An error from the temporary file is kept until the main file has been closed too, then raised.
  // Raising it at once would leave the main file open.
  std::exception_ptr first;
  try {
    CloseTemporaryFile();
  } catch (...) {
    first = std::current_exception();
  }
  TFileHandler::CloseFile();
  if (first) std::rethrow_exception(first);
}

void TIndexFile::CreateFile() {
  TIndexHeader header{};
  header.Version = INDEX_FILE_VERSION;
  // 1 is the number the first page will get, so this value means a file without pages.
  header.NextPageNumber = 1;
  TIndexDefinition& deleted = header.Indexes[SYS_DELETED_INDEX_SLOT];
  deleted.IndexName = SYS_DELETED_INDEX_NAME;
  deleted.KeySize = SYS_DELETED_KEY_SIZE;
  deleted.Compression = icNone;
  TIndexDefinition& text = header.Indexes[SYS_TEXT_INDEX_SLOT];
  text.IndexName = SYS_TEXT_INDEX_NAME;
  text.KeySize = SYS_TEXT_KEY_SIZE;
  text.Compression = icFull;
  header.HeaderChanged = 1;
  TFileHandler::CreateFile();
  FreePageBuffers();
  // The new header replaces the old one only after the file was created; if creation raises, the
  // header in memory is untouched.
  header_ = header;
  InvalidateKeyInfo();
  SizePageCache();
  WriteHeader(false);
}

void TIndexFile::CloseTemporaryFile() {
  tempNextPage_ = 1;
  if (tempFile_ == nullptr) return;
  // Ownership moves to a local first, so tempFile_ is already null if closing or deleting raises,
  // and the next use of a temporary slot starts a new file. Numbering restarts at 1 for the same
  // reason.
  std::unique_ptr<TFileHandler> file = std::move(tempFile_);
  file->CloseFile();
  // A temporary file on disk went with its last handle; one in memory
  // stays registered until deleted.
  if (file->Exists()) file->DeleteFile();
}

void TIndexFile::WriteFileAt(TFileHandler& file, int64_t offset, const void* buffer,
                             int32_t count) {
  // Pages of temporary indexes live in a private file no other process
  // reads: only the index file itself is journalled.
  if (&file == this) {
    table_.JournaledWriteAt(jfIndex, file, offset, buffer, count);
  } else {
    file.WriteAt(offset, buffer, count);
  }
}

// Permanent slots live in this file; temporary slots share one private file that is created on
// first use, so an index whose pages all stay cached may never need it.
TFileHandler& TIndexFile::PageFile(int slot) {
  if (!IsTemporarySlot(slot)) return *this;
  if (tempFile_ == nullptr) {
    const std::string directory = table_.Session().GetPrivateDirectory();
    // The name is built from up to five digits of the thread number and a counter that rises until
    // no such file exists. Thread 1234567 first tries "I123450" and then "I123451", each with the
    // extension.
    const std::string prefix =
        std::to_string(std::llabs(static_cast<int64_t>(static_cast<int32_t>(os::OSGetThreadID()))))
            .substr(0, 5);
    auto file = std::make_unique<TFileHandler>(std::string(), table_.InMemory());
    int32_t counter = 0;
    do {
      file->SetFileName(directory + "I" + prefix + std::to_string(counter++) +
                        TEMPORARY_PAGE_FILE_EXTENSION);
    } while (file->Exists());
    file->SetExclusive(true);
    file->SetTemporary(true);
    file->CreateFile();
    // The member is set only once creation has succeeded, so a failure leaves it null and a later
    // call tries again.
    tempFile_ = std::move(file);
  }
  return *tempFile_;
}

// --- Header ---------------------------------------------------------------------------

void TIndexFile::ReadHeader() {
  // The header is read into a local, so a short read or a damaged temporary flag raises before
  // header_ changes. The range checks are not made here: callers run CheckHeaderVersion and
  // CheckHeader afterwards.
  TIndexHeader header{};
  const int32_t read = ReadAt(0, &header, static_cast<int32_t>(INDEX_HEADER_SIZE), true);
  if (read != static_cast<int32_t>(INDEX_HEADER_SIZE)) RaiseTable(TESSEL_HEADERCORRUPT);
  Scramble(reinterpret_cast<uint8_t*>(&header), INDEX_HEADER_SIZE);
  header.HeaderChanged = 0;
  // Temporary definitions are never written: one in the file is damage.
  for (const TIndexDefinition& definition : header.Indexes) {
    if (definition.Temporary != 0) RaiseTable(TESSEL_HEADERCORRUPT);
  }
  // Temporary indexes live only in this object: they follow the indexes
  // the file holds.
  std::vector<TIndexDefinition> temporary;
  for (int slot = 1; slot <= std::min<int>(header_.IndexCount, MAX_SECONDARY_INDEXES); ++slot) {
    if (IsTemporarySlot(slot)) temporary.push_back(header_.Indexes[slot]);
  }
  header_ = header;
  for (const TIndexDefinition& definition : temporary) {
    // This stops when the slots are full. It also keeps an impossible index count read from the
    // file from indexing past the array; CheckHeader then rejects that count.
    if (header_.IndexCount >= MAX_SECONDARY_INDEXES) break;
    header_.Indexes[++header_.IndexCount] = definition;
  }
  InvalidateKeyInfo();
}

bool TIndexFile::WriteHeader(bool force) {
  if (!GetWriteHeader() && !force) return false;
  header_.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeStamp) + 1u);
  TIndexHeader copy = header_;
  int kept = 0;
  for (int slot = 1; slot <= std::min<int>(header_.IndexCount, MAX_SECONDARY_INDEXES); ++slot) {
    if (!IsTemporarySlot(slot)) copy.Indexes[++kept] = header_.Indexes[slot];
  }
  for (int slot = kept + 1; slot <= MAX_SECONDARY_INDEXES; ++slot) {
    copy.Indexes[slot] = TIndexDefinition{};
  }
  copy.IndexCount = static_cast<uint8_t>(kept);
  Scramble(reinterpret_cast<uint8_t*>(&copy), INDEX_HEADER_SIZE);
  WriteFileAt(*this, 0, &copy, static_cast<int32_t>(INDEX_HEADER_SIZE));
  header_.HeaderChanged = 0;
  table_.SetHeaderWritten(true);
  return true;
}

// This changes the stamp in memory alone; the file sees it at the next WriteHeader, which adds one
// more. Readers test for a difference, so the size of the step does not matter.
void TIndexFile::UpdateHeaderStamp() {
  header_.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeStamp) + 1u);
  MarkHeaderChanged();
  table_.SetHeaderWritten(true);
}

void TIndexFile::ClearHeader() {
  table_.EndCommitBeforeCut();
  FreePageBuffers();
  {
    TFileHandlerGuard guard(*this);
    Seek(static_cast<int64_t>(INDEX_HEADER_SIZE), SEEK_FROM_BEGIN);
    Write(nullptr, 0);
  }
  if (table_.Session().ForceBufferFlush()) Flush();
  if (tempFile_ != nullptr) {
    TFileHandlerGuard guard(*tempFile_);
    tempFile_->Seek(0, SEEK_FROM_BEGIN);
    tempFile_->Write(nullptr, 0);
  }
  tempNextPage_ = 1;
  header_.Version = INDEX_FILE_VERSION;
  header_.NextPageNumber = 1;
  header_.ActualRecordCount = 0;
  for (TIndexDefinition& definition : header_.Indexes) {
    definition.RootPage = 0;
    definition.FreePage = 0;
    definition.DataRootPage = 0;
  }
  MarkHeaderChanged();
}

void TIndexFile::CheckHeaderVersion() const {
  if (header_.Version != INDEX_FILE_VERSION) RaiseTable(TESSEL_OLDVERSION);
}

// Runs before header values are used as array bounds, loop limits or page numbers. A failed check
// raises, so later code may rely on the index count, key sizes and page numbers being in range.
void TIndexFile::CheckHeader() const {
  auto corrupt = [&] { RaiseTable(TESSEL_HEADERCORRUPT); };
  if (header_.IndexCount > MAX_SECONDARY_INDEXES) corrupt();
  if (header_.NextPageNumber < 1 || header_.NextPageNumber > MAX_INDEX_PAGE_NUMBER) corrupt();
  auto check = [&](int slot, uint16_t requiredKeySize) {
    const TIndexDefinition& d = header_.Indexes[slot];
    if (d.KeySize > MAX_KEY_SIZE || d.KeyFieldCount > INDEX_KEY_FIELDS ||
        d.Compression > icFull) {
      corrupt();
    }
    if (requiredKeySize != 0 && d.KeySize != requiredKeySize) corrupt();
    // The primary and system slots count as unique by position, whatever their flag says. Keys of
    // other non-unique indexes end in a record ID suffix, so a key no longer than the suffix would
    // have no room for field bytes.
    const bool unique = slot == PRIMARY_INDEX_SLOT || slot >= SYS_DELETED_INDEX_SLOT || d.Unique;
    if (!unique && d.KeySize <= RECORD_ID_SUFFIX_SIZE) corrupt();
    // Temporary indexes number their pages in a file of their own, so their limit is a different
    // counter. Page 0 means none: with a next number of 1, 0 is the sole value accepted.
    const int32_t next = d.Temporary ? tempNextPage_ : header_.NextPageNumber;
    for (const int32_t page : {d.RootPage, d.FreePage, d.DataRootPage}) {
      if (page < 0 || page >= next) corrupt();
    }
  };
  check(PRIMARY_INDEX_SLOT, 0);
  for (int slot = 1; slot <= header_.IndexCount; ++slot) {
    // A secondary slot within the count must have a key, whereas the primary slot may have size 0
    // because a table can lack a primary index.
    if (header_.Indexes[slot].KeySize == 0) corrupt();
    check(slot, 0);
  }
  check(SYS_DELETED_INDEX_SLOT, SYS_DELETED_KEY_SIZE);
  check(SYS_TEXT_INDEX_SLOT, SYS_TEXT_KEY_SIZE);
}

// The next ending number is the first one not yet in use, so with 5 there the valid pages are 1 to
// 4.
void TIndexFile::CheckPageNumber(int slot, int32_t page) const {
  if (page < 1 || page >= GetNextEndingPageNumber(slot)) RaiseCorrupt();
}

bool TIndexFile::CheckForChanges() {
  if (!IsOpen()) return false;
  // Every read lock comes here: the stamp alone, through the file's view of
  // its first page when it has one (no system call).
  uint8_t stamp[4] = {};
  if (ReadHeadAt(0, stamp, 4, true) != 4) RaiseTable(TESSEL_HEADERCORRUPT);
  // Scrambling works byte by byte from the start of the header, so its
  // first four bytes decipher on their own.
  Scramble(stamp, sizeof stamp);
  if (static_cast<int32_t>(LoadLe32(stamp)) == header_.ChangeStamp) return false;
  ReadHeader();
  CheckHeaderVersion();
  CheckHeader();
  CheckFileSize();
  return true;
}

void TIndexFile::CheckFileSize() {
  // Pages reach the file before the header that counts them, so a file
  // shorter than its header claims was damaged.
  if (GetSize() < GetFileSize()) RaiseTable(TESSEL_HEADERCORRUPT);
}

// --- Header values ---------------------------------------------------------------------

void TIndexFile::SetRootPageNumber(int slot, int32_t page) {
  // The slot indexes the array without a check, here and in the next two setters, so it must be
  // valid already. Each setter marks the header, because the new number would otherwise not reach
  // the file with an unforced write.
  header_.Indexes[slot].RootPage = page;
  MarkHeaderChanged();
}

void TIndexFile::SetDataRootPageNumber(int slot, int32_t page) {
  header_.Indexes[slot].DataRootPage = page;
  MarkHeaderChanged();
}

void TIndexFile::SetNextFreePageNumber(int slot, int32_t page) {
  header_.Indexes[slot].FreePage = page;
  MarkHeaderChanged();
}

int32_t TIndexFile::GetNextEndingPageNumber(int slot) const {
  return IsTemporarySlot(slot) ? tempNextPage_ : header_.NextPageNumber;
}

void TIndexFile::SetNextEndingPageNumber(int slot, int32_t page) {
  // The temporary counter lives in memory alone, so a change to it gives no reason to write the
  // header.
  if (IsTemporarySlot(slot)) {
    tempNextPage_ = page;
  } else {
    header_.NextPageNumber = page;
    MarkHeaderChanged();
  }
}

void TIndexFile::SetActualRecordCount(int32_t count) {
  header_.ActualRecordCount = count;
  MarkHeaderChanged();
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
  header_.NoPrimaryIndex = value ? 1 : 0;
  MarkHeaderChanged();
}

void TIndexFile::SetIndexCount(int count) {
  // The count is limited to the range the array can hold. Definitions and page lists are not moved
  // or cleared, so the caller must have put the slots in order.
  header_.IndexCount = static_cast<uint8_t>(std::clamp(count, 0, MAX_SECONDARY_INDEXES));
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

// CheckHeader applies the same rule. A false result means that the keys in this slot carry the
// record ID suffix.
bool TIndexFile::GetKeyUnique(int slot) const {
  return slot == PRIMARY_INDEX_SLOT || slot == SYS_DELETED_INDEX_SLOT ||
         slot == SYS_TEXT_INDEX_SLOT || header_.Indexes[slot].Unique != 0;
}

std::vector<uint16_t> TIndexFile::GetKeyFields(int slot) const {
  const TIndexDefinition& d = header_.Indexes[slot];
  std::vector<uint16_t> fields;
  // The stored count is capped at the array size, so a header that has not been checked yet cannot
  // cause a read past it.
  for (size_t i = 0; i < std::min<size_t>(d.KeyFieldCount, INDEX_KEY_FIELDS); ++i) {
    fields.push_back(d.KeyFields[i]);
  }
  return fields;
}

int64_t TIndexFile::GetFileSize() const {
  // This is the size the header claims, not the size on disk; CheckFileSize compares the two. A
  // next number of 4 gives the header plus three pages.
  return static_cast<int64_t>(header_.NextPageNumber - 1) * static_cast<int64_t>(INDEX_PAGE_SIZE) +
         static_cast<int64_t>(INDEX_HEADER_SIZE);
}

// --- Definitions ---------------------------------------------------------------------------

namespace {

// Key field numbers of a definition: up to the first zero, at most 16.
size_t CountKeyFields(const TIndexDefinition& definition) {
  // The stored KeyFieldCount is not consulted. Fields 3, 5, 0, 7 count as two, and Registered then
  // stores 2 and clears the 7.
  size_t n = 0;
  while (n < INDEX_KEY_FIELDS && definition.KeyFields[n] != 0) ++n;
  return n;
}

// A copy with an empty tree, the counted fields and the reserved bytes zero.
TIndexDefinition Registered(const TIndexDefinition& definition, size_t fields, uint16_t keySize) {
  TIndexDefinition d = definition;
  d.KeySize = keySize;
  d.KeyFieldCount = static_cast<uint8_t>(fields);
  for (size_t i = fields; i < INDEX_KEY_FIELDS; ++i) {
    d.KeyFields[i] = 0;
    d.FieldDescending[i] = 0;
  }
  // The caller's definition may be copied from another slot or table, and its page numbers would
  // point into a foreign tree.
  d.RootPage = d.FreePage = d.DataRootPage = 0;
  std::memset(d.Reserved1, 0, sizeof d.Reserved1);
  std::memset(d.Reserved2, 0, sizeof d.Reserved2);
  return d;
}

}  // namespace

TIndexDefinition TIndexFile::GetIndexDefinition(int slot) const {
  CheckSlot(slot);
  return header_.Indexes[slot];
}

std::string TIndexFile::IndexName(int slot) const {
  // The primary index has a fixed name that does not come from its definition. A slot out of range
  // gives an empty name instead of an error.
  if (slot == PRIMARY_INDEX_SLOT) return PRIMARY_INDEX_NAME;
  if (slot < 0 || slot >= INDEX_SLOT_COUNT) return {};
  return header_.Indexes[slot].IndexName.Str();
}

uint16_t TIndexFile::ComputeKeySize(const TIndexDefinition& definition, bool primary) const {
  const std::string name = primary ? std::string(PRIMARY_INDEX_NAME) : definition.IndexName.Str();
  const size_t fields = CountKeyFields(definition);
  uint32_t size = 0;
  for (size_t i = 0; i < fields; ++i) {
    TFieldDefinition field{};
    if (!table_.GetFieldDefinitionByNumber(definition.KeyFields[i], field)) {
      RaiseTable(TESSEL_SEARCHCOLREQD, name, std::to_string(definition.KeyFields[i]));
    }
    if (field.DataType == dtBlob) RaiseTable(TESSEL_SEARCHCOLREQD, name, field.FieldName.Str());
    // Each field takes one byte beyond its indexed size. Two fields of 4 and 20 bytes give 5 + 21
    // = 26, to which a non-unique secondary index adds its record ID suffix. The sum is kept in 32
    // bits so that it cannot wrap before the limit is tested.
    size += GetIndexedSize(field) + 1u;
  }
  // The limit covers the field bytes alone and is tested before the suffix is added. Size 0 passes
  // for a primary index, where it means no key fields, but not for a secondary one.
  if (size > MAX_KEY_FIELD_BYTES || (!primary && size == 0)) RaiseTable(TESSEL_INVALIDKEY, name);
  if (!primary && !definition.Unique) size += RECORD_ID_SUFFIX_SIZE;
  return static_cast<uint16_t>(size);
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  if (HasPrimaryIndex()) RaiseTable(TESSEL_PRIMARYKEYREDEFINE);
  if (definition.KeyFieldCount > INDEX_KEY_FIELDS) RaiseTable(TESSEL_INDEXLIMIT);
  if (definition.Compression > icFull) RaiseTable(TESSEL_INVALIDIDXDESC, PRIMARY_INDEX_NAME);
  const size_t fields = CountKeyFields(definition);
  // A definition without key fields is a valid way to say that the table has no primary index; it
  // sets the flag and leaves the slot alone.
  if (fields == 0) {
    SetNoPrimaryIndex(true);
    return;
  }
  const uint16_t keySize = ComputeKeySize(definition, true);
  TIndexDefinition d = Registered(definition, fields, keySize);
  d.IndexName = "";
  d.Unique = 1;
  d.Temporary = 0;
  // Checks that can raise come before this line, so a refused definition changes nothing. Buffers
  // cached for the slot were laid out for its former key size and must go before the new
  // definition takes effect.
  FreePageList(PRIMARY_INDEX_SLOT);
  header_.Indexes[PRIMARY_INDEX_SLOT] = d;
  header_.NoPrimaryIndex = 0;
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

int TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  if (header_.IndexCount >= MAX_SECONDARY_INDEXES) RaiseTable(TESSEL_INDEXLIMIT);
  if (definition.KeyFieldCount > INDEX_KEY_FIELDS) RaiseTable(TESSEL_INDEXLIMIT);
  const std::string name = TrimBlanks(definition.IndexName.Str());
  if (name.empty()) RaiseTable(TESSEL_INDEXNAMEREQUIRED);
  if (!IsAlphabetChar(static_cast<uint8_t>(name[0]))) RaiseTable(TESSEL_INVALIDINDEXNAME, name);
  // Names are compared trimmed and without regard to case, and temporary indexes take part, so a
  // permanent index cannot share a name with one of them.
  for (int slot = 1; slot <= header_.IndexCount; ++slot) {
    if (SameNameIgnoringCase(TrimBlanks(header_.Indexes[slot].IndexName.Str()), name)) {
      RaiseTable(TESSEL_INDEXEXISTS, name);
    }
  }
  if (definition.Compression > icFull) RaiseTable(TESSEL_INVALIDIDXDESC, name);
  TIndexDefinition trimmed = definition;
  trimmed.IndexName = name;
  const uint16_t keySize = ComputeKeySize(trimmed, false);
  TIndexDefinition d = Registered(trimmed, CountKeyFields(trimmed), keySize);
  d.Unique = d.Unique ? 1 : 0;
  // The new index goes behind the others and no existing slot moves. If a temporary index stands
  // before it, its slot in memory is higher than the one WriteHeader gives it in the file.
  const int slot = header_.IndexCount + 1;
  FreePageList(slot);
  header_.Indexes[slot] = d;
  header_.IndexCount = static_cast<uint8_t>(slot);
  MarkHeaderChanged();
  InvalidateKeyInfo();
  return slot;
}

// Puts the slot's whole free chain in front of the chain of SYS_DELETED_INDEX_SLOT, so the pages
// stay usable once this slot's definition is gone. With 7, 9 here and 4 there, page 9 is linked to
// 4 and the result is 7, 9, 4.
void TIndexFile::HandFreeChain(int slot) {
  TIndexDefinition& d = header_.Indexes[slot];
  // The receiving slot would be linked to itself, and the pages of a temporary index lie in
  // another file, where their numbers mean different pages.
  if (slot == SYS_DELETED_INDEX_SLOT || d.Temporary || d.FreePage == 0) return;
  int32_t tail = d.FreePage;
  for (int32_t steps = 0;; ++steps) {
    // A chain cannot hold more pages than the file has, so passing that count proves a loop.
    if (steps > header_.NextPageNumber) RaiseCorrupt();
    TPageRef page = FetchPage(slot, tail);
    if (!page->IsFree()) RaiseCorrupt();
    if (page->RightPageNumber() == 0) {
      page->SetRightPageNumber(header_.Indexes[SYS_DELETED_INDEX_SLOT].FreePage);
      // The reference ends with the loop body, which releases the page into a changed chain.
      // FlushPageList can therefore write it below; a page still held would be left out.
      page->SetChanged(true);
      break;
    }
    tail = page->RightPageNumber();
  }
  header_.Indexes[SYS_DELETED_INDEX_SLOT].FreePage = d.FreePage;
  d.FreePage = 0;
  MarkHeaderChanged();
  // The pages now belong to another slot's chain: none may stay cached
  // under this one.
  FlushPageList(slot);
  FreePageList(slot);
}

// Just the free chain is handed over here. Pages still in the slot's tree would afterwards belong
// to no slot, so the caller must have freed the tree first.
void TIndexFile::DeleteIndex(int slot) {
  CheckSlot(slot);
  if (slot == PRIMARY_INDEX_SLOT) {
    HandFreeChain(slot);
    FreePageList(slot);
    header_.Indexes[slot] = TIndexDefinition{};
    header_.NoPrimaryIndex = 1;
  } else if (slot >= 1 && slot <= header_.IndexCount) {
    const bool temporary = IsTemporarySlot(slot);
    HandFreeChain(slot);
    if (!temporary) FlushPageList(slot);
    FreePageList(slot);
    // Definition and page list move down together, since a cached page is found by its slot.
    // Deleting slot 2 of 4 moves 3 to 2 and 4 to 3, then blanks slot 4. Slot numbers a caller kept
    // for later indexes are out of date after this.
    for (int s = slot; s < header_.IndexCount; ++s) {
      header_.Indexes[s] = header_.Indexes[s + 1];
      MovePageList(s + 1, s);
    }
    header_.Indexes[header_.IndexCount] = TIndexDefinition{};
    --header_.IndexCount;
    if (temporary) {
      // The temporary file is shared by the temporary indexes, so it goes with the last of them.
      bool any = false;
      for (int s = 1; s <= header_.IndexCount; ++s) any = any || IsTemporarySlot(s);
      if (!any) CloseTemporaryFile();
    }
  } else {
    RaiseTable(TESSEL_INVALIDINDEXNAME, std::to_string(slot));
  }
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

void TIndexFile::DeleteTemporaryIndexes() {
  // Going downward keeps the slots still to be visited in place, as deletion shifts just the
  // higher ones. The final close covers a temporary file left without any index and does nothing
  // if DeleteIndex closed it already.
  for (int slot = header_.IndexCount; slot >= 1; --slot) {
    if (IsTemporarySlot(slot)) DeleteIndex(slot);
  }
  CloseTemporaryFile();
}

void TIndexFile::SetIndexDefinition(int slot, const TIndexDefinition& definition) {
  CheckSlot(slot);
  HandFreeChain(slot);
  FreePageList(slot);
  // The key size is taken from the caller as it stands, not computed from the fields, and the slot
  // starts with an empty tree. The index count is unchanged.
  header_.Indexes[slot] = Registered(definition, CountKeyFields(definition), definition.KeySize);
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

void TIndexFile::UpdateIndexDefinition(int slot, const TIndexDefinition& definition) {
  CheckSlot(slot);
  TIndexDefinition& d = header_.Indexes[slot];
  // Just the name and the field numbers are replaced; key size, field count and tree stay. The new
  // numbers must therefore describe fields that give the same keys, as after a renumbering, or the
  // existing tree no longer fits.
  d.IndexName = definition.IndexName.Str();
  std::memcpy(d.KeyFields, definition.KeyFields, sizeof d.KeyFields);
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

// Unlike DeleteIndex, this neither shifts later slots nor lowers the count, and it does not hand
// over the slot's free chain.
void TIndexFile::ClearIndexDefinition(int slot) {
  CheckSlot(slot);
  FreePageList(slot);
  header_.Indexes[slot] = TIndexDefinition{};
  MarkHeaderChanged();
  InvalidateKeyInfo();
}

int TIndexFile::IndexExists(const std::string& name) const {
  const std::string wanted = TrimBlanks(name);
  // The search covers the primary and secondary slots but not the system ones. Slot 0 is compared
  // by its stored name, not by the fixed name that IndexName returns.
  for (int slot = 0; slot <= header_.IndexCount; ++slot) {
    if (SameNameIgnoringCase(TrimBlanks(header_.Indexes[slot].IndexName.Str()), wanted)) {
      return slot;
    }
  }
  return -1;
}

// --- Pages -------------------------------------------------------------------------------

TPageSettings TIndexFile::GetPageSettings(int slot) const {
  CheckSlot(slot);
  const TIndexDefinition& d = header_.Indexes[slot];
  TPageSettings settings;
  settings.Slot = static_cast<uint8_t>(slot);
  settings.KeySize = d.KeySize;
  settings.Descending = d.Descending != 0;
  settings.Unique = GetKeyUnique(slot);
  settings.NoKeyCounts = d.NoKeyCounts != 0;
  settings.Compression = d.Compression;
  // No page can be laid out with these values, so a slot without an index raises here before a
  // buffer is made for it.
  if (d.KeySize < 1 || d.KeySize > MAX_KEY_SIZE || d.Compression > icFull ||
      (!settings.Unique && d.KeySize <= RECORD_ID_SUFFIX_SIZE)) {
    RaiseCorrupt();
  }
  return settings;
}

// On true the page is held and the caller must give it back with PutPage. False comes back only
// when the cursor's ReadLockTable returned true during a miss; page is then null and the caller
// has to start its walk again. Without a cursor the result is true or an error.
bool TIndexFile::GetPage(TRecordCursorHooks* cursor, int slot, int32_t number, bool isNew,
                         TPage*& page) {
  page = nullptr;
  CheckSlot(slot);
  const int32_t next = GetNextEndingPageNumber(slot);
  // The first unused number is accepted just with isNew and extends the file by one page. With
  // isNew and a lower number, the page is fetched as usual.
  if (number < 1 || number > next || (number == next && !isNew)) RaiseCorrupt();
  TPageList& list = lists_[slot];
  if (number == next) {
    if (number > MAX_INDEX_PAGE_NUMBER ||
        PageOffset(number) + static_cast<int64_t>(INDEX_PAGE_SIZE) > MAX_INDEX_FILE_SIZE) {
      RaiseTable(TESSEL_TABLEFULL);
    }
    // The new page exists in the cache alone until it is flushed, so it is marked changed at once.
    // It is held before it enters the list, and the counter advances last, so an error on the way
    // leaves the number unused.
    std::unique_ptr<TPage> fresh = GetNewPageBuffer(slot, number, false);
    fresh->SetChanged(true);
    fresh->IncUseCount();
    page = list.Pages.Insert(number, std::move(fresh));
    SetNextEndingPageNumber(slot, number + 1);
    ++stats_.Hits;
    return true;
  }
  if (TPage* cached = list.Pages.Find(number)) {
    // A held page is in no chain, which is what keeps eviction and flushing away from it.
    Untrack(list, cached);
    ++stats_.Hits;
    cached->IncUseCount();
    page = cached;
    return true;
  }
  // A cached page needs no lock from the cursor; this is asked just before the file has to be
  // read.
  if (cursor != nullptr && !cursor->StrictChangeDetection() && cursor->ReadLockTable()) {
    return false;
  }
  ++stats_.Misses;
  std::unique_ptr<TPage> fresh = GetNewPageBuffer(slot, number, true);
  try {
    ReadPageBuffer(slot, *fresh);
  } catch (...) {
    // The buffer has not entered the list yet, so a page that failed to load cannot be found by a
    // later call.
    pagePool_.Push(std::move(fresh));
    throw;
  }
  fresh->IncUseCount();
  page = list.Pages.Insert(number, std::move(fresh));
  return true;
}

// The last release decides where the page goes: a detached one returns to the pool, any other is
// filed as the most recently used of the chain for its present rank and state.
void TIndexFile::PutPage(TPage* page) {
  if (page == nullptr) return;
  page->DecUseCount();
  if (page->IsHeld()) return;
  if (page->Detached()) {
    const auto it = std::find_if(detached_.begin(), detached_.end(),
                                 [page](const auto& p) { return p.get() == page; });
    if (it != detached_.end()) {
      pagePool_.Push(std::move(*it));
      detached_.erase(it);
    }
    return;
  }
  // The list is found through the slot stored in the page, so MovePageList has to keep that number
  // current.
  Track(lists_[page->Settings().Slot], page);
}

bool TIndexFile::GetRootPage(TRecordCursorHooks* cursor, int slot, TPage*& page) {
  page = nullptr;
  const int32_t root = GetRootPageNumber(slot);
  // An empty tree gives true with a null page, so callers must test the page as well as the
  // result.
  if (root == 0) return true;
  return GetPage(cursor, slot, root, false, page);
}

bool TIndexFile::GetDataRootPage(TRecordCursorHooks* cursor, int slot, TPage*& page) {
  page = nullptr;
  const int32_t root = GetDataRootPageNumber(slot);
  if (root == 0) return true;
  return GetPage(cursor, slot, root, false, page);
}

// Takes the head of the slot's free chain or, if that is empty, extends the file. With 7 at the
// head and linked to 4, it returns page 7 and leaves 4 as the head. The page comes back held and
// marked changed.
TPage* TIndexFile::GetNextFreePage(int slot) {
  (void)GetPageSettings(slot);
  TIndexDefinition& d = header_.Indexes[slot];
  TPage* page = nullptr;
  if (d.FreePage != 0) {
    (void)GetPage(nullptr, slot, d.FreePage, false, page);
    if (!page->IsFree()) {
      // The page is put back before raising; otherwise it would stay held and could not be
      // evicted.
      PutPage(page);
      RaiseCorrupt();
    }
    // The link to the next free page is read before Clear resets the page.
    d.FreePage = page->RightPageNumber();
    page->Clear();
  } else {
    (void)GetPage(nullptr, slot, GetNextEndingPageNumber(slot), true, page);
  }
  page->SetChanged(true);
  MarkHeaderChanged();
  return page;
}

// Pushes the page onto the front of the slot's free chain. A page that is already free is refused,
// since adding it twice would make the chain loop. The caller's hold stays and must still be
// released.
void TIndexFile::SetNextFreePage(int slot, TPage* page) {
  if (page->IsFree()) RaiseCorrupt();
  TIndexDefinition& d = header_.Indexes[slot];
  page->SetFree(true);
  page->SetRightPageNumber(d.FreePage);
  page->SetChanged(true);
  d.FreePage = page->PageNumber();
  MarkHeaderChanged();
}

TPageRef TIndexFile::FetchPage(int slot, int32_t number) {
  TPage* page = nullptr;
  (void)GetPage(nullptr, slot, number, false, page);
  return TPageRef(this, page);
}

// --- Page caches -------------------------------------------------------------------------

int TIndexFile::ChainOf(const TPage& page) {
  // Each rank has two chains, the even one for unchanged and the odd one for changed pages. A
  // changed root has rank 2 and goes to chain 5; an unchanged leaf goes to chain 0.
  return KeepRank(page) * 2 + (page.Changed() ? 1 : 0);
}

// The page must be in no chain when this is called. The rising tick records the order of use
// across chains, which Retrack needs.
void TIndexFile::Track(TPageList& list, TPage* page) {
  list.Chains[static_cast<size_t>(ChainOf(*page))].PushFront(
      page, static_cast<uint8_t>(ChainOf(*page)), ++tick_);
}

void TIndexFile::Untrack(TPageList& list, TPage* page) {
  // The chain recorded in the page is used rather than ChainOf, because the page may have changed
  // state since it was filed.
  if (page->Chain != NO_CACHE_CHAIN) list.Chains[page->Chain].Remove(page);
}

void TIndexFile::Retrack(TPageList& list, TPage** pages, size_t count) {
  // In the order of their last use, so that the chains stay in that order
  // among them.
  std::sort(pages, pages + count,
            [](const TPage* a, const TPage* b) { return a->Tick < b->Tick; });
  for (size_t i = 0; i < count; ++i) {
    Untrack(list, pages[i]);
    Track(list, pages[i]);
  }
}

TPage* TIndexFile::FindPageBuffer(int slot, int32_t number) {
  return lists_[slot].Pages.Find(number);
}

// The caller receives the page, and any unwritten changes go with it, so a changed page must be
// written first.
std::unique_ptr<TPage> TIndexFile::RemovePageBuffer(int slot, TPage* page) {
  TPageList& list = lists_[slot];
  Untrack(list, page);
  return list.Pages.Remove(page->PageNumber());
}

// An unchanged page of any rank is preferred to a changed one, because giving it up costs no
// write: even a clean root goes before a changed leaf. Held pages are in no chain and so cannot be
// returned.
TPage* TIndexFile::FindPageBufferToDelete(TPageList& list, bool changedToo) {
  for (int rank = 0; rank < KEEP_RANKS; ++rank) {
    auto& clean = list.Chains[static_cast<size_t>(rank * 2)];
    // A page is filed by its state when released; one changed since (not
    // the way the tree works, but cheap to allow) is filed again here.
    while (TPage* page = clean.LeastRecent()) {
      // A misfiled page moves to a different chain than this one, so the loop shortens the chain
      // each time and ends.
      if (!page->Changed() && KeepRank(*page) == rank) return page;
      clean.Remove(page);
      Track(list, page);
    }
  }
  if (!changedToo) return nullptr;
  for (int rank = 0; rank < KEEP_RANKS; ++rank) {
    if (TPage* page = list.Chains[static_cast<size_t>(rank * 2 + 1)].LeastRecent()) return page;
  }
  return nullptr;
}

void TIndexFile::WriteVictimRun(int slot, TPage* victim) {
  // The victim goes with the changed, unheld leaves of consecutive numbers
  // around it: one write, and those leaves can later leave the cache
  // without one. Upper pages around it change again soon and stay.
  TPageList& list = lists_[slot];
  auto joins = [&](int32_t number) -> TPage* {
    TPage* page = list.Pages.Find(number);
    return page != nullptr && page->Changed() && !page->IsHeld() && KeepRank(*page) == 0 ? page
                                                                                        : nullptr;
  };
  // The run grows to the left first and then to the right, up to 32 pages. If leaves 10 to 50 are
  // all changed and 50 is the victim, first stops at 19 and nothing is left for the right side.
  int32_t first = victim->PageNumber();
  int32_t last = first;
  const int32_t limit = FLUSH_RUN_PAGES;
  while (last - first + 1 < limit && first > 1 && joins(first - 1) != nullptr) --first;
  while (last - first + 1 < limit && joins(last + 1) != nullptr) ++last;
  std::array<TPage*, FLUSH_RUN_PAGES> run{};
  std::array<TPage*, FLUSH_RUN_PAGES> others{};
  size_t written = 0;
  for (int32_t n = first; n <= last; ++n) {
    run[static_cast<size_t>(n - first)] = list.Pages.Find(n);
    if (n != victim->PageNumber()) others[written++] = run[static_cast<size_t>(n - first)];
  }
  WritePageRun(slot, run.data(), static_cast<size_t>(last - first + 1));
  // The written neighbours are clean now and must leave the changed chain. The victim is left out
  // because the caller removes it from the cache next.
  Retrack(list, others.data(), written);
}

void TIndexFile::WritePageRun(int slot, TPage* const* pages, size_t count) {
  // A single page of a table that is not enciphered goes out of its own
  // buffer when its entries are stored as on disk.
  uint8_t* own = (count == 1 && !table_.GetEncrypted()) ? pages[0]->ImageInPlace() : nullptr;
  if (own != nullptr) {
    WriteFileAt(PageFile(slot), PageOffset(pages[0]->PageNumber()), own,
                static_cast<int32_t>(INDEX_PAGE_SIZE));
    pages[0]->SetChanged(false);
    ++stats_.Writes;
    table_.SetHeaderWritten(true);
    return;
  }
  const size_t bytes = count * INDEX_PAGE_SIZE;
  if (ioBuffer_.size() < bytes) ioBuffer_.resize(bytes);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* image = ioBuffer_.data() + i * INDEX_PAGE_SIZE;
    if (!pages[i]->Write(image)) RaiseCorrupt();
    Scramble(image, INDEX_PAGE_SIZE);
  }
  WriteFileAt(PageFile(slot), PageOffset(pages[0]->PageNumber()), ioBuffer_.data(),
              static_cast<int32_t>(bytes));
  for (size_t i = 0; i < count; ++i) pages[i]->SetChanged(false);
  ++stats_.Writes;
  table_.SetHeaderWritten(true);
}

std::unique_ptr<TPage> TIndexFile::GetNewPageBuffer(int slot, int32_t number, bool forRead) {
  const TPageSettings settings = GetPageSettings(slot);
  TPageList& list = lists_[slot];
  if (!list.Weighed || !(list.WeighedSettings == settings)) {
    list.Weighed = true;
    list.WeighedSettings = settings;
    list.PageWeight = static_cast<int32_t>(
        (TPage::MemoryBytesFor(settings) + INDEX_BUFFER_BYTES_PER_PAGE - 1) /
        INDEX_BUFFER_BYTES_PER_PAGE);
  }
  const int32_t weight = list.PageWeight;
  if (weight != list.Weight) {
    list.Weight = weight;
    list.Capacity = std::max<int32_t>(static_cast<int32_t>(list.Pages.Size()),
                                      list.Target(capacityTarget_));
  }
  if (static_cast<int32_t>(list.Pages.Size()) < list.Capacity) {
    return pagePool_.Pop(number, settings, !forRead);
  }
  TPage* victim = FindPageBufferToDelete(list, false);
  if (victim == nullptr && !table_.TransactionLocked()) {
    // No clean page to give up: write the one that goes (with its run)
    // rather than every changed page, so the pages that stay keep their
    // changes for one later write.
    victim = FindPageBufferToDelete(list, true);
    if (victim != nullptr) WriteVictimRun(slot, victim);
  }
  if (victim != nullptr) {
    std::unique_ptr<TPage> page = RemovePageBuffer(slot, victim);
    page->Initialize(number, settings, !forRead);
    return page;
  }
  list.Capacity += PAGE_CACHE_GROWTH;
  return pagePool_.Pop(number, settings, !forRead);
}

void TIndexFile::ReadPageBuffer(int slot, TPage& page) {
  // Straight into the page: its fixed-size entries need no unpacking.
  uint8_t* image = page.ImageBuffer();
  const int32_t read = PageFile(slot).ReadAt(PageOffset(page.PageNumber()), image,
                                             static_cast<int32_t>(INDEX_PAGE_SIZE), true);
  ++stats_.Reads;
  // A short read means that the page is counted in the header but is not completely in the file.
  if (read != static_cast<int32_t>(INDEX_PAGE_SIZE)) RaiseCorrupt();
  Scramble(image, INDEX_PAGE_SIZE);
  if (!page.Read(image)) RaiseCorrupt();
}

bool TIndexFile::FlushPageList(int slot) {
  TPageList& list = lists_[slot];
  // The changed pages that are not held are exactly those of the changed
  // chains (a held page is in no chain).
  std::vector<TPage*> dirty;
  // The pages are gathered first, because writing and refiling them would alter the chains during
  // the walk.
  for (int rank = 0; rank < KEEP_RANKS; ++rank) {
    const auto& chain = list.Chains[static_cast<size_t>(rank * 2 + 1)];
    for (TPage* page = chain.LeastRecent(); page != nullptr; page = page->MoreRecent) {
      dirty.push_back(page);
    }
  }
  if (dirty.empty()) return false;
  std::sort(dirty.begin(), dirty.end(),
            [](const TPage* a, const TPage* b) { return a->PageNumber() < b->PageNumber(); });
  try {
    size_t start = 0;
    // Sorted pages are joined while their numbers follow one another, up to 32 at a time. Pages 3,
    // 4, 5 and 9 take two writes, one for 3 to 5 and one for 9.
    while (start < dirty.size()) {
      size_t end = start + 1;
      while (end < dirty.size() && end - start < static_cast<size_t>(FLUSH_RUN_PAGES) &&
             dirty[end]->PageNumber() == dirty[end - 1]->PageNumber() + 1) {
        ++end;
      }
      WritePageRun(slot, dirty.data() + start, end - start);
      start = end;
    }
  } catch (...) {
    // The runs written are clean now; the rest stay changed.
    Retrack(list, dirty.data(), dirty.size());
    throw;
  }
  Retrack(list, dirty.data(), dirty.size());
  return true;
}

bool TIndexFile::FlushPageBuffers() {
  bool wrote = false;
  // The call stands before wrote in the expression; the other way round, the first list written
  // would stop the remaining ones from being flushed.
  for (int slot = 0; slot < INDEX_SLOT_COUNT; ++slot) wrote = FlushPageList(slot) || wrote;
  return wrote;
}

// Drops the slot's pages without writing them, so callers that need the changes must flush first.
// Held pages are kept in detached_ until their last release, so pointers to them stay valid though
// the cache no longer finds them.
void TIndexFile::FreePageList(int slot) {
  TPageList& list = lists_[slot];
  for (auto& chain : list.Chains) chain.Reset();
  list.Pages.Drain([this](std::unique_ptr<TPage> page) {
    // Resetting a chain as a whole does not touch its pages, so their old links are cleared one by
    // one; otherwise Untrack could later act on a chain they have left.
    page->MoreRecent = page->LessRecent = nullptr;
    page->Chain = NO_CACHE_CHAIN;
    if (page->IsHeld()) {
      page->SetDetached(true);
      detached_.push_back(std::move(page));
    } else {
      pagePool_.Push(std::move(page));
    }
  });
}

void TIndexFile::FreePageBuffers() {
  for (int slot = 0; slot < INDEX_SLOT_COUNT; ++slot) FreePageList(slot);
}

void TIndexFile::MovePageList(int from, int to) {
  FreePageList(to);
  // The swap leaves the source with the list just emptied. Held pages move along with the rest, so
  // their holders are not disturbed.
  std::swap(lists_[from], lists_[to]);
  // A page released later is filed in the list of its slot.
  lists_[to].Pages.ForEach([to](TPage* page) { page->SetSlot(static_cast<uint8_t>(to)); });
}

size_t TIndexFile::PageCacheBytes() const {
  size_t bytes = 0;
  for (const TPageList& list : lists_) {
    bytes += list.Pages.TableBytes();
    list.Pages.ForEach([&bytes](const TPage* page) { bytes += page->MemoryBytes(); });
  }
  return bytes + pagePool_.MemoryBytes();
}

void TIndexFile::SizePageCache() {
  capacityTarget_ =
      std::max<int32_t>(1, table_.Session().MaxTableIndexBufferSize / INDEX_BUFFER_BYTES_PER_PAGE);
  for (TPageList& list : lists_) {
    // Capacity is not set below the number of pages already cached, so this evicts nothing;
    // AdjustPageBuffers does the shrinking.
    list.Capacity =
        std::max<int32_t>(static_cast<int32_t>(list.Pages.Size()), list.Target(capacityTarget_));
  }
}

void TIndexFile::AdjustPageBuffers() {
  for (int slot = 0; slot < INDEX_SLOT_COUNT; ++slot) {
    TPageList& list = lists_[slot];
    bool flushed = false;
    // Unchanged pages go first. When none is left, the list is flushed once to make more; if there
    // is still no victim, the remaining pages are held and the loop gives up. Unlike
    // GetNewPageBuffer, this does not test for a transaction, so call it when changed pages may
    // reach the file.
    while (static_cast<int32_t>(list.Pages.Size()) > list.Target(capacityTarget_)) {
      TPage* victim = FindPageBufferToDelete(list, false);
      if (victim == nullptr && !flushed) {
        flushed = true;
        FlushPageList(slot);
        victim = FindPageBufferToDelete(list, false);
      }
      if (victim == nullptr) break;
      pagePool_.Push(RemovePageBuffer(slot, victim));
    }
    list.Capacity =
        std::max<int32_t>(static_cast<int32_t>(list.Pages.Size()), list.Target(capacityTarget_));
  }
}

// --- Locks -----------------------------------------------------------------------------------

bool TIndexFile::WriteLock() { return LockFileWriteRegion(this); }
bool TIndexFile::WriteUnLock() { return UnlockFileWriteRegion(this); }
// This slot is a lock position filled in by the call, not an index slot, and the same value must
// be passed to ReadUnLock.
bool TIndexFile::ReadLock(int32_t& slot) { return LockFileReadSlot(this, slot); }
bool TIndexFile::ReadUnLock(int32_t slot) { return UnlockFileReadSlot(this, slot); }

}  // namespace tessel
