/*
 * Checks one table's data, index and blob files against each other and, when repairing, puts right
 * what it can. Run drives the passes in a fixed order: headers, records, free record chain, index
 * trees, index rebuild, blob free chain, last identifier. The record pass fills the state the
 * later ones judge by: the active count, the identifiers seen, the map of blob blocks in use and
 * the flag that the indexes still match. Faults go through one method that logs them and clears
 * the result. Verification takes the same path but holds back the writes to the files.
 */
#include "engine/core/maintenance/table_repair.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/common/data_types.h"
#include "engine/common/engine_error.h"
#include "engine/common/error_codes.h"
#include "engine/common/index_header.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/remote/remote_table_operations.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/file_handler.h"
#include "engine/support/value_text.h"
#include "platform/framework/date_time.h"

namespace tessel {
namespace {

std::string NowText() { return AnsiDateTimeToStr(true, Now()); }

// Walks one record after another with the stored image in hand; the
// record stays held while `image` is in use and is released at the end.
class THeldRecord {
 public:
  // Asks again until GetRecord succeeds, without a limit. An exception leaves the constructor
  // before the object exists, so the destructor does not run and nothing is put back.
  THeldRecord(TDataTable& table, TDataCursor& cursor, int32_t number) : table_(table) {
    while (!table.GetRecord(&cursor, number, true, false, READ_FORWARD, record_)) {
    }
  }
  ~THeldRecord() { table_.PutRecord(record_); }
  // Not copyable: a second holder would put the same record back twice.
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord* operator->() const { return record_; }
  // Points into the held record itself, not a copy. What is written here reaches the file only if
  // the record is also marked with SetChanged.
  uint8_t* Image() const { return record_->GetRecordBufferPtr(); }

 private:
  TDataTable& table_;
  TRecord* record_ = nullptr;
};

// Good for a single Run: the counts, the identifier set and the flags build up during the passes
// and are not reset.
class TTableRepair {
 public:
  TTableRepair(TDataCursor& cursor, const TRepairOptions& options, TMaintenanceReport& report)
      : cursor_(cursor), options_(options), report_(report), repair_(!options.VerifyOnly) {}

  bool Run();

 private:
  TDataTable& Table() const { return cursor_.Table(); }
  TIndexFile& Index() const { return Table().IndexFile(); }
  const char* Verb() const { return repair_ ? "Repair" : "Verification"; }
  std::string Fixed() const { return repair_ ? ", error fixed" : ""; }
  // Clears the result even when the fault is then fixed, so a repair that found something returns
  // false just as a verification does.
  void Fault(const std::string& line) {
    correct_ = false;
    report_.Log(line);
  }

  void OpenCursor();
  bool IndexHeaderSound();
  void MoveIndexFileAside();
  bool FieldLayoutSound();
  void CheckDataHeader();
  void CheckFieldNames(int32_t fieldCount);
  void CheckOtherHeaders();
  void CheckRecords();
  void CheckRecord(int32_t n);
  void CheckKeys(int32_t n, const uint8_t* image, bool active);
  bool KeyPointsTo(int slot, const uint8_t* key, int32_t n);
  void CheckBlobs(int32_t n, uint8_t* image, bool active, bool& changed);
  bool CheckBlobChain(int32_t first, int32_t signature, bool& restamped);
  void CheckFreeChain();
  void CheckBlobFreeChain();
  void RebuildBlobFreeChain();
  void CheckIndexTrees();
  void RebuildIndexes();
  void RebuildFreeChain();
  void CheckLastIdentifier();
  std::vector<int> Slots() const;
  std::vector<uint8_t> CursorImage(const uint8_t* image) const;
  bool HasTextIndex() const { return Index().GetKeyFieldCount(SYS_TEXT_INDEX_SLOT) > 0; }

  TDataCursor& cursor_;
  TRepairOptions options_;
  TMaintenanceReport& report_;
  bool repair_;
  // What Run returns: true as long as no fault has been logged.
  bool correct_ = true;
  // Goes from true to false only. Once false, CheckKeys does no more lookups, the tree check is
  // skipped and Run calls RebuildIndexes.
  bool indexesValid_ = true;
  // False when the stored text parameters could not be read; the rebuild then starts from reset
  // parameters instead of carrying the stored ones over.
  bool textParamsValid_ = true;
  int32_t records_ = 0;  // physical records walked
  // Active records counted by CheckRecord; RebuildIndexes replaces it with the number it indexed,
  // which is lower when duplicates were deleted.
  int32_t active_ = 0;
  int32_t largestId_ = 0;
  // Identifiers of the records walked so far, deleted ones included, so that a repeated one is
  // noticed at its second record.
  std::set<int32_t> ids_;
  std::vector<int32_t> blobBlocks_;  // per block: 1 when a blob uses it
  // True once the blob header has passed or been repaired. Until then blobBlocks_ is empty and
  // must not be indexed.
  bool blobsUsable_ = false;
  std::vector<uint8_t> key_;
  // Set when the index rebuild deletes a record with blobs, whose blocks then have to go onto the
  // free chain.
  bool rebuildBlobChain_ = false;
  // Set when the index header is still bad after the open; RebuildIndexes then leaves the file
  // alone.
  bool indexHeaderBad_ = false;
};

// The repairing flag goes on before the first open, so that the open already runs under it; the
// guard in Run takes it off again. A repair gets past a bad index header by two ways: the open
// succeeds but the header check fails, or the open itself raises one of three errors.
void TTableRepair::OpenCursor() {
  cursor_.SetRepairing(true);
  try {
    cursor_.OpenCursor();
    if (repair_ && !IndexHeaderSound()) {
      // Definitions that break the index rules cannot be rebuilt from.
      cursor_.CloseCursor(true);
      MoveIndexFileAside();
    }
    return;
  } catch (const ETesselEngineError& e) {
    // A verification passes the error on unchanged, as setting the index file aside would alter
    // the table. A repair goes on only for these three codes.
    if (!repair_ || (e.ErrorCode != TESSEL_INDEXCORRUPT && e.ErrorCode != TESSEL_HEADERCORRUPT &&
                     e.ErrorCode != TESSEL_OLDVERSION)) {
      throw;
    }
  }
  // The data file may be sound while the index header is not: set the
  // index file aside and let the open build a new one.
  const std::string base = cursor_.Database().Path() + cursor_.TableName();
  if (!TFileHandler(base + INDEX_FILE_EXTENSION, cursor_.InMemory()).Exists()) throw;
  MoveIndexFileAside();
}

// Turns the exception of CheckHeader into an answer. Only engine errors count as a bad header;
// other exceptions pass through.
bool TTableRepair::IndexHeaderSound() {
  try {
    Index().CheckHeader();
    return true;
  } catch (const ETesselEngineError&) {
    return false;
  }
}

// Needs the cursor closed and leaves it open. An earlier backup is deleted first to free the name
// for the rename, so only the latest index file set aside is kept. Clearing indexesValid_ makes
// Run fill the new index file from the records.
void TTableRepair::MoveIndexFileAside() {
  const std::string base = cursor_.Database().Path() + cursor_.TableName();
  TFileHandler index(base + INDEX_FILE_EXTENSION, cursor_.InMemory());
  TFileHandler backup(base + INDEX_BACKUP_EXTENSION, cursor_.InMemory());
  if (backup.Exists()) backup.DeleteFile();
  index.RenameFile(base + INDEX_BACKUP_EXTENSION);
  cursor_.OpenCursor();
  Fault("Invalid index file header, index file moved to " + std::string(INDEX_BACKUP_EXTENSION) +
        " and rebuilt" + Fixed());
  indexesValid_ = false;
}

// Applies the name rules in turn: not blank, first character a letter or underscore, not used
// before. A blank name of field 3 becomes "Repaired_Fld3", and "9Lives" becomes "_9Lives". In
// verification the faults are logged and the definitions stay as they are.
void TTableRepair::CheckFieldNames(int32_t fieldCount) {
  TDataFile& data = Table().DataFile();
  const std::string suffix = repair_ ? " in table header, error fixed" : " in table header";
  std::vector<std::string> seen;
  for (int32_t position = 1; position <= fieldCount; ++position) {
    TFieldDefinition field{};
    if (!data.GetFieldDefinitionByPos(position, field)) break;
    std::string name = field.FieldName.Str();
    const std::string number = std::to_string(position);
    std::string fixedName = name;
    if (TrimBlanks(name).empty()) {
      Fault("Invalid field name (blank) for field # " + number + suffix);
      fixedName = "Repaired_Fld" + number;
    } else if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') {
      Fault("Invalid field name (first character) for field " + name + suffix);
      // The prefix makes the name one character longer, so it is cut back to what the name field
      // holds.
      fixedName = ("_" + name).substr(0, FIELD_NAME_MAX);
    } else {
      // Names are compared in upper case, so "Name" and "NAME" collide. The cast to unsigned char
      // is needed because toupper is undefined for negative char values.
      std::string upper = TrimBlanks(name);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (std::find(seen.begin(), seen.end(), upper) != seen.end()) {
        Fault("Invalid field name (duplicate) for field " + name + suffix);
        fixedName = (number + name).substr(0, FIELD_NAME_MAX);
      }
      seen.push_back(upper);
    }
    if (field.DataType == 0) {
      Fault("Invalid field data type (Unknown) for field " + name +
            (repair_ ? " in table header, error cannot be fixed" : " in table header"));
    }
    if (repair_ && fixedName != name) {
      field.FieldName.Assign(fixedName);
      data.UpdateFieldDefinitionByPos(position, field);
    }
  }
}

// Decides whether record images can be read through the field definitions at all, so it runs
// before any record is fetched. The later passes use field offsets without checking them again.
bool TTableRepair::FieldLayoutSound() {
  const TDataFile& data = Table().DataFile();
  TDataHeader header{};
  data.GetHeader(header);
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
    TFieldDefinition field{};
    if (!data.GetFieldDefinitionByPos(position, field)) return false;
    // The stored physical size must be the one the type and declared size
    // give: readers take a value's width from the type.
    TFieldDefinition sized = field;
    // Works on a copy, because UpdateFieldSize overwrites the size that is to be compared.
    UpdateFieldSize(sized);
    if (sized.PhysicalSize != field.PhysicalSize || field.DataType == 0) return false;
    // The extra byte is the null flag in front of the value: a field at offset 100 with a physical
    // size of 20 takes bytes 100 to 120 and needs a record size of at least 121.
    if (field.Offset < RECORD_ID_OFFSET ||
        field.Offset + field.PhysicalSize + 1 > header.RecordSize) {
      return false;
    }
  }
  return header.RecordSize >= RECORD_HEADER_SIZE;
}

// Brings the header into line with the field definitions and the file's real size, and sets
// records_, the upper bound of every later walk over the records.
void TTableRepair::CheckDataHeader() {
  TDataFile& data = Table().DataFile();
  TDataHeader header{};
  data.GetHeader(header);
  CheckFieldNames(header.FieldCount);
  bool changed = false;
  int32_t blobFields = 0;
  int32_t computedSize = RECORD_HEADER_SIZE;
  for (int32_t position = 1; position <= header.FieldCount; ++position) {
    TFieldDefinition field{};
    if (!data.GetFieldDefinitionByPos(position, field)) break;
    if (field.DataType == dtBlob) ++blobFields;
    // Takes the furthest end of a field, not a sum, so fields need not be stored in offset order.
    // The record header size is the minimum for a table without fields.
    computedSize = std::max<int32_t>(computedSize, field.Offset + field.PhysicalSize + 1);
  }
  if (computedSize != header.RecordSize) {
    // The records cannot be read at another size: only reported.
    Fault(std::string("Invalid physical record length in table header") +
          (repair_ ? ", error cannot be fixed" : ""));
  }
  const int64_t first = data.GetFirstRecordOffset();
  int64_t size = 0;
  {
    TFileHandlerGuard guard(data);
    size = data.GetSize();
  }
  const int64_t recordSize = header.RecordSize;
  // Bytes after the last whole record. With the first record at 1000, a record size of 300 and a
  // file of 2050 bytes, 150 are left over; a repair cuts the file to 1900, which leaves 3 records.
  // FieldLayoutSound has already required a minimum record size, so the divisor is not zero.
  const int64_t remainder = size > first ? (size - first) % recordSize : 0;
  if (remainder != 0) {
    Fault("Physical records not aligned on even record size boundaries" + Fixed());
    if (repair_) {
      size -= remainder;
      data.CutFile(size);
    }
  }
  // The division drops a partial record, so the count is also right in verification, where the
  // file is not cut.
  const int64_t records = size > first ? (size - first) / recordSize : 0;
  records_ = static_cast<int32_t>(std::min<int64_t>(records, MAX_RECORD_COUNT));
  // The header holds the number the next appended record would get, one more than the count: 4 for
  // 3 records.
  if (header.NextRecordNumber != records_ + 1) {
    Fault("Physical record count not correct" + Fixed());
    header.NextRecordNumber = records_ + 1;
    changed = true;
  }
  // Only the head of the chain is tested for range here, 0 meaning an empty chain; CheckFreeChain
  // follows the links.
  if (header.FirstFreeRecord < 0 || header.FirstFreeRecord > records_) {
    Fault("Invalid next free record pointer" + Fixed());
    header.FirstFreeRecord = 0;
    changed = true;
  }
  if (header.BlobFieldCount != blobFields) {
    Fault("Invalid BLOB field count in table header" + Fixed());
    header.BlobFieldCount = static_cast<uint16_t>(blobFields);
    changed = true;
  }
  if (repair_) {
    // A repair writes the header even if no field of it was wrong, since the version is set each
    // time.
    header.Version = DATA_FILE_VERSION;
    data.ReplaceHeader(header);
  } else {
    // Verification changes nothing: it walks the records both the file and
    // the header hold.
    TDataHeader kept{};
    data.GetHeader(kept);
    // With 3 whole records in the file, a stored next number of 6 gives 3 and one of 3 gives 2.
    records_ = std::clamp(kept.NextRecordNumber - 1, 0, records_);
  }
  (void)changed;
}

void TTableRepair::CheckOtherHeaders() {
  // A repair has dealt with a bad index header at the open, so it is mostly verification that
  // reports one here.
  if (!IndexHeaderSound()) {
    Fault("Invalid index file header");
    indexesValid_ = false;
    indexHeaderBad_ = true;
  }
  if (Table().GetBlobFieldCount() > 0 && Table().BlobFile().IsOpen()) {
    try {
      Table().BlobFile().CheckHeader();
      blobsUsable_ = true;
    } catch (const ETesselEngineError&) {
      Fault("Invalid BLOB file header" + Fixed());
      if (repair_) {
        // Keep what the blocks say; the free chain is rebuilt below.
        Table().BlobFile().SetNextFreeBlockNumber(0);
        // With the chain head set to 0, CheckBlobFreeChain finds the unused blocks on no chain and
        // has them linked again.
        blobsUsable_ = Table().BlobFile().GetNextBlockNumber() >= 1;
      }
    }
    TBlobFile& blobs = Table().BlobFile();
    // A header that counts more blocks than the file holds would have
    // every later step cover blocks that are not there.
    const int64_t held =
        std::max<int64_t>(0, (blobs.GetSize() - static_cast<int64_t>(BLOB_HEADER_SIZE)) /
                                 static_cast<int64_t>(blobs.GetBlockSize()));
    // A partial block at the end does not count: with blocks of 512 bytes, 1300 bytes after the
    // header hold 2 blocks, and a repair sets the next block number to 3. Verification cannot
    // correct the count and gives up on the blob file instead.
    if (blobsUsable_ && blobs.GetPhysicalBlocksUsed() > held) {
      Fault("Invalid BLOB file header" + Fixed());
      if (repair_) {
        blobs.SetNextBlockNumber(static_cast<int32_t>(held) + 1);
      } else {
        blobsUsable_ = false;
      }
    }
    if (blobsUsable_) {
      // Blocks are numbered from 1, so entry 0 is spare. All entries start at 0, unused, and
      // CheckBlobChain claims them.
      blobBlocks_.assign(static_cast<size_t>(Table().BlobFile().GetPhysicalBlocksUsed()) + 1, 0);
    }
  }
  if (HasTextIndex()) {
    // The call is made only to see whether the parameters can be read. If not, the text entries
    // cannot be relied on and the indexes are marked for rebuilding.
    try {
      cursor_.GetTextIndexParams();
    } catch (const ETesselEngineError&) {
      textParamsValid_ = false;
      Fault("Invalid or corrupt text indexing parameters in index" + Fixed());
      indexesValid_ = false;
    }
  }
}

// The primary index, if there is one, then the secondary ones. The system slots for deleted
// records and text are left out, so callers handle those themselves.
std::vector<int> TTableRepair::Slots() const {
  std::vector<int> slots;
  if (Index().HasPrimaryIndex()) slots.push_back(PRIMARY_INDEX_SLOT);
  for (int slot = 1; slot <= Index().GetIndexCount(); ++slot) slots.push_back(slot);
  return slots;
}

// The cursor's record buffer can be larger than the stored record; the bytes beyond the stored
// image are zero.
std::vector<uint8_t> TTableRepair::CursorImage(const uint8_t* image) const {
  std::vector<uint8_t> buffer(std::max<size_t>(cursor_.GetRecordBufferSize(),
                                               Table().GetRecordSize()));
  std::memcpy(buffer.data(), image, Table().GetRecordSize());
  return buffer;
}

// True only if the exact key is found and its entry carries record number n. The same key leading
// to another record counts as missing.
bool TTableRepair::KeyPointsTo(int slot, const uint8_t* key, int32_t n) {
  TIndexPosition position;
  TFindResult result{};
  if (!Index().FindKey(&cursor_, slot, key, Index().GetKeySize(slot), position, result) ||
      result != frFound) {
    return false;
  }
  int32_t number = 0;
  return Index().ReadPositionKey(&cursor_, position, nullptr, number) && number == n;
}

// Stops at the first mismatch, since a rebuild covers every index anyway; the fault is logged once
// by RebuildIndexes, not per record.
void TTableRepair::CheckKeys(int32_t n, const uint8_t* image, bool active) {
  if (!indexesValid_) return;
  try {
    key_.assign(MAX_KEY_SIZE, 0);
    for (const int slot : Slots()) {
      Index().GetKeyValues(slot, image, key_.data());
      // Works in both directions: an active record must be found in each index and a deleted one
      // in none of them.
      if (KeyPointsTo(slot, key_.data(), n) != active) {
        indexesValid_ = false;
        return;
      }
    }
    TIndexFile::GetDeletedKeyValues(image, key_.data());
    // This slot has an entry for every record whatever its status, so the lookup must succeed for
    // active and deleted records alike.
    if (!KeyPointsTo(SYS_DELETED_INDEX_SLOT, key_.data(), n)) {
      indexesValid_ = false;
      return;
    }
    if (active && HasTextIndex() && textParamsValid_) {
      const std::vector<uint8_t> buffer = CursorImage(image);
      if (!cursor_.TextIndex().VerifyTextIndexes(buffer.data(), buffer.size())) {
        indexesValid_ = false;
      }
    }
  } catch (const ETesselEngineError&) {
    // A tree that cannot be searched does not match the records.
    indexesValid_ = false;
  }
}

// Follows one blob's blocks and claims them in blobBlocks_. The chain is good if each block is
// free to claim, carries the expected signature and points back to its predecessor, and if the
// block lengths add up to the blob length in the first block: 500 + 500 + 200 for a blob of 1200.
bool TTableRepair::CheckBlobChain(int32_t first, int32_t signature, bool& restamped) {
  TBlobFile& blobs = Table().BlobFile();
  const int32_t used = blobs.GetPhysicalBlocksUsed();
  std::vector<int32_t> chain;
  int32_t previous = 0;
  int32_t block = first;
  int64_t length = -1;
  int64_t read = 0;
  const int32_t capacity = blobs.GetBlockBufferSize();
  bool ok = true;
  while (block != 0) {
    // A claimed block belongs to another blob or was already visited in this chain, so this test
    // also ends a chain that loops back on itself.
    if (block < 1 || block > used || blobBlocks_[block] != 0 ||
        static_cast<int32_t>(chain.size()) >= used) {
      ok = false;
      break;
    }
    TBlock* b = blobs.FetchBlock(block, 1);
    // Copied, because it is still read after the block has been put back.
    const TBlobBlockHeader header = b->Header();
    // With AdoptSignatures a repair takes a foreign signature as belonging to this record and
    // stamps the block anew; otherwise a mismatch breaks the chain.
    if (header.BlobSignature != signature && options_.AdoptSignatures && repair_) {
      b->SetBlobSignature(signature);
      restamped = true;
    } else if (header.BlobSignature != signature) {
      ok = false;
    }
    // Put back before the result is looked at, so a block with a wrong signature is released too.
    blobs.PutBlock(b);
    if (!ok) break;
    if (header.PrevBlock != previous || header.BlockLength > capacity) {
      ok = false;
      break;
    }
    if (length < 0) length = header.BlobLength;
    read += header.BlockLength;
    chain.push_back(block);
    blobBlocks_[block] = 1;
    previous = block;
    block = header.NextBlock;
  }
  if (ok && read != std::max<int64_t>(length, 0)) ok = false;
  if (!ok) {
    // Blocks of a broken chain go back to the free chain a repair builds.
    for (const int32_t b : chain) blobBlocks_[b] = 0;
  }
  return ok;
}

void TTableRepair::CheckBlobs(int32_t n, uint8_t* image, bool active, bool& changed) {
  if (Table().GetBlobFieldCount() == 0) return;
  const std::string where = " for physical record # " + std::to_string(n);
  for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
    TFieldDefinition field{};
    if (!Table().GetFieldDefinitionByPos(position, field) || field.DataType != dtBlob) continue;
    // A blob value starts with a flag byte, followed by the number of its first block in
    // little-endian order: 01 05 00 00 00 means block 5.
    uint8_t* value = image + field.Offset;
    const bool hasValue = value[0] != 0;
    const int32_t reference = static_cast<int32_t>(LoadLe32(value + 1));
    auto setNull = [&] {
      std::memset(value, 0, 9);
      changed = true;
    };
    // The engine's delete leaves the blob values of some freed records in
    // place (their chains are on the free chain already): not a fault.
    if (!active) continue;
    if (!hasValue) {
      if (reference != 0) {
        Fault("Invalid BLOB offset into BLOB file" + where + (repair_ ? ", error fixed" : ""));
        setNull();
      }
      continue;
    }
    // Without a usable blob file the limit is 0, so a repair sets each blob value with a positive
    // reference to null.
    const int32_t used = blobsUsable_ ? Table().BlobFile().GetPhysicalBlocksUsed() : 0;
    if (reference < 0 || reference > used) {
      Fault("Invalid BLOB offset into BLOB file" + where + (repair_ ? ", error fixed" : ""));
      setNull();
      continue;
    }
    // A set flag with reference 0 is accepted as it is: there is no chain to check.
    if (reference == 0) continue;
    bool restamped = false;
    bool ok = false;
    // A chain that cannot be read counts as a broken one: the value becomes null and the rest of
    // the record is kept.
    try {
      ok = CheckBlobChain(reference, GetBlobSignature(image, field), restamped);
    } catch (const ETesselEngineError&) {
      ok = false;
    }
    if (!ok) {
      Fault("Invalid BLOB data in BLOB file" + where +
            (repair_ ? ", error fixed but BLOB data lost" : ""));
      setNull();
    }
  }
}

// Status and identifier are settled first, because the key and blob checks work on the image as
// corrected here. A change to either one makes the stored index entries suspect, hence the cleared
// indexesValid_.
void TTableRepair::CheckRecord(int32_t n) {
  THeldRecord record(Table(), cursor_, n);
  uint8_t* image = record.Image();
  bool changed = false;
  const std::string where = " for physical record # " + std::to_string(n);
  uint8_t status = GetRecordStatus(image);
  if (status != RECORD_ACTIVE && status != RECORD_DELETED) {
    Fault("Invalid record status" + where + (repair_ ? ", error fixed but physical record deleted"
                                                      : ""));
    indexesValid_ = false;
    // A record of unknown status is treated as deleted from here on: its blobs are not claimed and
    // it goes onto the free chain.
    status = RECORD_DELETED;
    PutRecordStatus(image, RECORD_DELETED);
    changed = true;
  }
  const bool active = status == RECORD_ACTIVE;
  int32_t id = GetRecordID(image);
  if (id <= 0 || ids_.count(id) != 0) {
    Fault("Logical record ID" + where + " is " + (repair_ ? "invalid, error fixed" : "invalid"));
    // Starts above both the largest identifier seen and the table's last one: 40 and 57 give 58.
    // At the upper limit the search restarts at 1 and takes the first number not yet seen.
    id = std::max(largestId_, Table().GetLastRecordID());
    id = id >= MAX_IDENTIFIER ? 1 : id + 1;
    while (ids_.count(id) != 0) ++id;
    PutRecordID(image, id);
    changed = true;
    indexesValid_ = false;
  }
  ids_.insert(id);
  largestId_ = std::max(largestId_, id);
  if (active) ++active_;
  CheckKeys(n, image, active);
  CheckBlobs(n, image, active, changed);
  if (!active && GetRecordNo(image) != 0 && Table().HasPrimaryIndex()) {
    // The free chain is checked as a whole afterwards.
  }
  if (changed && repair_) {
    record->SetChanged(true);
  } else if (changed) {
    // Verification changes nothing on disk: the cached image is dropped.
    Table().DataFile().FreeRecordBuffers();
  }
}

void TTableRepair::CheckRecords() {
  report_.BeginStep(repair_ ? "Repairing record, index, and BLOB data"
                            : "Verifying record, index, and BLOB data");
  for (int32_t n = 1; n <= records_; ++n) {
    // An engine error costs only the record it occurs in; it is logged and the walk goes on with
    // the next.
    try {
      CheckRecord(n);
    } catch (const ETesselEngineError& e) {
      Fault("Unexpected error " + std::to_string(e.ErrorCode) + (repair_ ? " during repair" : " during verification") +
            " for physical record # " + std::to_string(n) +
            (repair_ ? ", continuing with repair" : ", continuing with verification"));
    }
    report_.Progress(n, records_);
  }
  report_.EndStep();
}

// Needs the counts of CheckRecords. It only reports; a repair builds the chain anew at the end in
// any case.
void TTableRepair::CheckFreeChain() {
  TDataTable& table = Table();
  if (!table.HasPrimaryIndex()) return;  // such tables never reuse deleted records
  std::vector<uint8_t> onChain(static_cast<size_t>(records_) + 1, 0);
  int32_t n = table.DataFile().GetFirstFreeRecord();
  bool broken = false;
  int32_t length = 0;
  while (n != 0 && !broken) {
    // The mark made at each visit catches a chain that runs in a circle.
    if (n < 0 || n > records_ || onChain[n] != 0) {
      broken = true;
      break;
    }
    onChain[n] = 1;
    ++length;
    THeldRecord record(table, cursor_, n);
    if (GetRecordStatus(record.Image()) != RECORD_DELETED) broken = true;
    // A deleted record holds the number of the next free one in its record number field; 0 ends
    // the chain.
    n = GetRecordNo(record.Image());
  }
  // Every record that is not active must be on the chain: with 10 records of which 7 are active,
  // it must have 3 links.
  if (!broken && length != records_ - active_) broken = true;
  if (broken) Fault("Free record chain is invalid" + Fixed());
}

// Must come after RebuildIndexes, which can delete more records. The old head is dropped first, so
// that links of the former chain are not carried into the new one.
void TTableRepair::RebuildFreeChain() {
  TDataTable& table = Table();
  TDataHeader header{};
  table.DataFile().GetHeader(header);
  header.FirstFreeRecord = 0;
  table.DataFile().ReplaceHeader(header);
  for (int32_t n = records_; n >= 1; --n) {
    THeldRecord record(table, cursor_, n);
    if (GetRecordStatus(record.Image()) != RECORD_ACTIVE) table.SetNextFreeRecord(record.operator->());
  }
}

// Needs the claims made during the record pass. Each block must either belong to a blob or be on
// the free chain: if blobs use 1, 2 and 4 of 6 blocks, the chain must hold exactly 3, 5 and 6.
void TTableRepair::CheckBlobFreeChain() {
  if (!blobsUsable_) return;
  TBlobFile& blobs = Table().BlobFile();
  const int32_t used = blobs.GetPhysicalBlocksUsed();
  // In this copy 1 is a block used by a blob and 2 one met on the free chain. Reaching either
  // again breaks the chain.
  std::vector<uint8_t> seen(blobBlocks_.begin(), blobBlocks_.end());
  bool broken = false;
  int32_t block = blobs.GetNextFreeBlockNumber();
  while (block != 0) {
    if (block < 1 || block > used || seen[block] != 0) {
      broken = true;
      break;
    }
    seen[block] = 2;
    try {
      TBlock* b = blobs.FetchBlock(block, 1);
      block = b->GetNextBlockNumber();
      blobs.PutBlock(b);
    } catch (const ETesselEngineError&) {
      broken = true;
      break;
    }
  }
  // A block still at 0 is lost: no blob uses it and the chain does not offer it.
  for (int32_t b = 1; b <= used && !broken; ++b) broken = seen[b] == 0;
  if (broken) Fault("Invalid BLOB free block chain" + Fixed());
  if (broken && repair_) RebuildBlobFreeChain();
}

// Starts from an empty chain each time, so a second call in the same run does no harm. Blocks are
// entered from the highest number down.
void TTableRepair::RebuildBlobFreeChain() {
  TBlobFile& blobs = Table().BlobFile();
  blobs.SetNextFreeBlockNumber(0);
  for (int32_t b = blobs.GetPhysicalBlocksUsed(); b >= 1; --b) {
    if (blobBlocks_[b] != 0) continue;
    TBlock* block = blobs.FetchBlock(b, 1);
    blobs.SetNextFreeBlock(block);
    blobs.PutBlock(block);
  }
}

// Compares the stored count with the active records first and walks the index file only if that
// and the key lookups agreed.
void TTableRepair::CheckIndexTrees() {
  if (indexesValid_ && Index().GetActualRecordCount() != active_) indexesValid_ = false;
  report_.BeginStep(repair_ ? "Repairing index data" : "Verifying index data");
  if (indexesValid_ && !CheckIndexFile(Index()).Ok()) indexesValid_ = false;
  report_.EndStep();
}

// Empties the indexes and fills them again from the records. Deciding which duplicates to drop is
// part of this, so it can delete records and must run before the free chains are settled.
void TTableRepair::RebuildIndexes() {
  // Sound indexes rebuilt on request are no fault: nothing is logged as one and the result stays
  // as it was.
  const bool forced = options_.ForceIndexRebuild && indexesValid_;
  if (!repair_) {
    if (!indexesValid_) Fault("Indexes do not match record data and are invalid");
    return;
  }
  if (indexHeaderBad_) return;  // a repair moved such a file aside at the open
  if (!forced) {
    Fault("Indexes do not match record data and are invalid, starting to fix indexes");
  }
  const bool text = HasTextIndex();
  std::vector<std::string> stopWords;
  TCharSet space;
  TCharSet include;
  if (text) {
    if (textParamsValid_) {
      const TLanguageStringList& words = cursor_.GetTextStopWords();
      // Copied out before ClearHeader and set again after it, so that the table's own stop words
      // and character sets survive the rebuild.
      for (int i = 0; i < words.Count(); ++i) stopWords.push_back(words[i]);
      space = cursor_.GetTextSpaceChars();
      include = cursor_.GetTextIncludeChars();
    } else {
      cursor_.TextIndex().ResetTextIndexParams();
    }
  }
  TIndexFile& index = Index();
  index.ClearHeader();
  if (text) {
    if (textParamsValid_) {
      cursor_.SetTextIndexParams(&stopWords, space, include);
    } else {
      cursor_.GetTextIndexParams();
      stopWords.clear();
      for (int i = 0; i < cursor_.GetTextStopWords().Count(); ++i) {
        stopWords.push_back(cursor_.GetTextStopWords()[i]);
      }
      cursor_.SetTextIndexParams(&stopWords, cursor_.GetTextSpaceChars(),
                                 cursor_.GetTextIncludeChars());
    }
  }
  report_.BeginStep(forced ? "Rebuilding indexes" : "Repairing indexes");
  // Read after ClearHeader, so the rebuild depends on the index definitions outlasting that call.
  const std::vector<int> slots = Slots();
  // One row of MAX_KEY_SIZE bytes per index, so the keys of a record for all indexes are at hand
  // together: the third starts at 2 * MAX_KEY_SIZE.
  std::vector<uint8_t> keys(slots.size() * MAX_KEY_SIZE);
  std::vector<uint8_t> deleted(SYS_DELETED_KEY_SIZE);
  int32_t active = 0;
  // The text entries of all records are gathered and entered in key order
  // batch by batch rather than word by word into random leaves. A batch
  // that fails to go in is reported against the record whose words filled
  // it; the entries it held are lost with it, as they would be word by
  // word once the tree can take no more.
  std::optional<TTextBatch> textBatch;
  if (text) textBatch.emplace(cursor_.TextIndex());
  for (int32_t n = 1; n <= records_; ++n) {
    try {
      THeldRecord record(Table(), cursor_, n);
      uint8_t* image = record.Image();
      if (GetRecordStatus(image) == RECORD_ACTIVE) {
        bool duplicate = false;
        // The keys for all indexes are checked before one is inserted. A violation in the second
        // index would otherwise leave an entry for a deleted record in the first.
        for (size_t i = 0; i < slots.size(); ++i) {
          uint8_t* key = keys.data() + i * MAX_KEY_SIZE;
          index.GetKeyValues(slots[i], image, key);
          try {
            index.CheckForKeyViolation(slots[i], key);
          } catch (const ETesselEngineError& e) {
            if (e.ErrorCode != TESSEL_KEYVIOL) throw;
            duplicate = true;
            break;
          }
        }
        // The record that comes first in the file keeps the key: if records 4 and 9 have the same
        // unique key, 9 is deleted.
        if (duplicate) {
          Fault("Error rebuilding index keys for physical record # " + std::to_string(n) +
                ", error fixed but physical record deleted");
          for (int32_t position = 1; position <= Table().GetFieldCount(); ++position) {
            TFieldDefinition field{};
            if (!Table().GetFieldDefinitionByPos(position, field) || field.DataType != dtBlob) {
              continue;
            }
            const int32_t first = static_cast<int32_t>(LoadLe32(image + field.Offset + 1));
            if (first > 0 && blobsUsable_ && first < static_cast<int32_t>(blobBlocks_.size())) {
              // Its blocks join the free chain the blob pass rebuilds.
              int32_t b = first;
              int32_t steps = 0;
              // Stops at a block no longer marked as used, which also ends a chain that returns to
              // a block just released; the step count is a second bound.
              while (b > 0 && b < static_cast<int32_t>(blobBlocks_.size()) &&
                     blobBlocks_[b] != 0 && steps++ < static_cast<int32_t>(blobBlocks_.size())) {
                blobBlocks_[b] = 0;
                TBlock* block = Table().BlobFile().FetchBlock(b, 1);
                b = block->GetNextBlockNumber();
                Table().BlobFile().PutBlock(block);
              }
              rebuildBlobChain_ = true;
            }
            std::memset(image + field.Offset, 0, 9);
          }
          // Set before the deleted-slot key is derived below, so that the key shows the new
          // status.
          PutRecordStatus(image, RECORD_DELETED);
          record->SetChanged(true);
        } else {
          for (size_t i = 0; i < slots.size(); ++i) {
            index.InsertKey(slots[i], keys.data() + i * MAX_KEY_SIZE, n);
          }
          if (text) {
            const std::vector<uint8_t> buffer = CursorImage(image);
            cursor_.TextIndex().CreateTextIndexes(buffer.data(), buffer.size());
          }
          ++active;
        }
      }
      // Done for active and deleted records alike, as CheckKeys expects an entry for each one in
      // this slot.
      TIndexFile::GetDeletedKeyValues(image, deleted.data());
      index.InsertKey(SYS_DELETED_INDEX_SLOT, deleted.data(), n);
    } catch (const ETesselEngineError& e) {
      Fault("Unexpected error " + std::to_string(e.ErrorCode) +
            " during rebuild of index keys for physical record # " + std::to_string(n) +
            ", continuing with repair");
    }
    report_.Progress(n, records_);
  }
  // Enters the text entries still waiting in the batch. It lies outside the per-record handler, so
  // an error here ends the repair.
  if (textBatch) textBatch->Finish();
  index.SetActualRecordCount(active);
  active_ = active;
  report_.EndStep();
  if (!forced) report_.Log("Invalid indexes fixed");
  if (!forced) correct_ = false;
}

// The last identifier may be higher than the largest in use, but not lower, or new records could
// be given one that exists. With 57 stored and 61 in use, a repair stores 61. Identifiers given
// out by CheckRecord are included.
void TTableRepair::CheckLastIdentifier() {
  if (Table().GetLastRecordID() >= largestId_) return;
  Fault("Invalid next available record ID (auto-increment)" + Fixed());
  if (repair_) Table().SetNextFreeRecordID(largestId_);
}

bool TTableRepair::Run() {
  // These checks come before the guard is set up: a cursor that was already open raises an error
  // and is not closed by this method.
  cursor_.CheckNotOpen();
  cursor_.CheckExclusive();
  if (repair_) cursor_.CheckNotReadOnly();
  // Closes the cursor on every way out. The destructor must not throw, so errors of the close are
  // dropped, and the repairing flag is taken off outside the try so that it goes even when the
  // close fails.
  struct TClose {
    TDataCursor& cursor;
    ~TClose() {
      try {
        cursor.CloseCursor(true);
      } catch (...) {
        // The pass's own error, if any, is the one to report.
      }
      cursor.SetRepairing(false);
    }
  } close{cursor_};
  OpenCursor();
  const std::string name = cursor_.TableName();
  report_.SetProgressPercent(Table().Session().GetProgressPercent());
  report_.Log(std::string(Verb()) + " of table " + name + " started at " + NowText());
  report_.BeginStep(repair_ ? "Repairing headers" : "Verifying headers");
  if (!FieldLayoutSound()) {
    // Records cannot be read through definitions that do not fit them.
    Fault(std::string("Invalid field definitions in table header") +
          (repair_ ? ", error cannot be fixed" : ""));
    report_.Log(std::string(Verb()) + " of table " + name + " completed at " + NowText());
    // Nothing has been read through the bad definitions or written to the data file at this point.
    return false;
  }
  CheckDataHeader();
  CheckOtherHeaders();
  report_.EndStep();
  CheckRecords();
  CheckFreeChain();
  CheckIndexTrees();
  if (!indexesValid_ || (options_.ForceIndexRebuild && repair_)) RebuildIndexes();
  // Follows the index rebuild, because blocks released from deleted duplicates must be on the free
  // chain as well.
  CheckBlobFreeChain();
  if (repair_ && rebuildBlobChain_) RebuildBlobFreeChain();
  if (repair_) RebuildFreeChain();
  CheckLastIdentifier();
  if (repair_) {
    if (HasTextIndex()) cursor_.WriteTextIndexParams();
    Table().FlushBuffers(false, true, true, true, false);
  }
  report_.Log(std::string(Verb()) + " of table " + name + " completed at " + NowText());
  // Closed here explicitly so that an error while closing reaches the caller; the guard would
  // swallow it.
  cursor_.CloseCursor(true);
  return correct_;
}

}  // namespace

// A remote cursor hands the whole job to its server connection. Locally each call gets its own
// TTableRepair, so no state carries over between tables.
bool RepairTable(TDataCursor& cursor, const TRepairOptions& options, TMaintenanceReport& report) {
  if (cursor.GetIsRemote()) [[unlikely]]
    return TRemoteTableOperations::RepairTable(
        *cursor.RemoteCursor(), TRemoteTableOperations::TargetOf(cursor), options, report);
  return TTableRepair(cursor, options, report).Run();
}

}  // namespace tessel
