// Opens arbitrary bytes as the index file of a valid table and walks every
// index: forward and backward key by key, by logical position and by key,
// then runs the tree checker and one insert and delete through the damaged
// file. Every input must end in success or an engine error, never a crash,
// a hang or an out-of-bounds access.
//
// An input whose first byte is even is the whole index file. An odd first
// byte makes the rest a list of patches (2-byte page number, 2-byte offset,
// 1 byte value) to a sound index file with three trees (uncompressed
// unique, fully compressed non-unique, duplicate-byte compressed), so that
// damage reaches deep into real trees.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/file_handler.h"
#include "engine/support/file_list.h"

namespace {

constexpr const char* kTable = "FUZZ";
// Damaged links can lead a walk round in a circle, so the steps are limited. The sound trees hold
// at most 700 keys each, which the limit lets through completely.
constexpr int kSteps = 3000;

// Replaces the file of that name. The result of the delete is ignored, since on the first input
// there may be nothing to delete. Without a valid handle it returns and writes nothing.
void PutMemoryFile(const std::string& name, const uint8_t* data, size_t size) {
  tessel::TFileList& files = tessel::GlobalFileList();
  (void)files.DeleteFile(name, true);
  tessel::TAbstractFile* file = nullptr;
  const int32_t handle = files.CreateFile(name, true, file, false);
  if (handle <= 0) return;
  if (size > 0) (void)file->Write(handle, data, static_cast<int32_t>(size));
  (void)files.CloseFile(file, true, handle);
}

// Returns the whole content. An empty file gives an empty vector and skips the read; an engine
// error goes on to the caller.
std::vector<uint8_t> ReadMemoryFile(const std::string& name) {
  tessel::TFileHandler file(name, true);
  file.OpenFile();
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  file.Seek(0, tessel::SEEK_FROM_BEGIN);
  if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  file.CloseFile();
  return bytes;
}

tessel::TTableDefinition TableDefinition() {
  tessel::TTableDefinition definition;
  definition.Fields = {tessel::MakeFieldDefinition(1, "Id", tessel::dtInteger),
                       tessel::MakeFieldDefinition(2, "Name", tessel::dtString, 20)};
  return definition;
}

// Describes an index on a single field, given by its position in the table counted from 1. What is
// not set here stays zero.
tessel::TIndexDefinition IndexDefinition(const char* name, uint16_t field, bool unique,
                                         uint8_t compression) {
  tessel::TIndexDefinition d{};
  d.IndexName = name;
  d.Unique = unique ? 1 : 0;
  d.Compression = compression;
  d.KeyFields[0] = field;
  d.KeyFieldCount = 1;
  return d;
}

// The data file of an empty table FUZZ, and a sound index file for it.
struct TSeed {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Index;
};

// Fills the three trees without adding any record to the table: one scratch record supplies the
// key values, and the loop counter serves as record ID. The data file therefore stays that of an
// empty table while the index holds real keys.
TSeed BuildSeed(tessel::TDataDirectory& database) {
  tessel::TDataTable* table = nullptr;
  if (database.CreateDataTable(kTable, true, false, TableDefinition(), table) < 0) std::abort();
  tessel::TIndexFile& file = table->IndexFile();
  // The fill loop addresses these indexes as slots 0 to 2, so an index added here needs a higher
  // loop limit as well.
  file.AddPrimaryIndex(IndexDefinition("", 1, true, tessel::icNone));
  file.AddSecondaryIndex(IndexDefinition("ByName", 2, false, tessel::icFull));
  file.AddSecondaryIndex(IndexDefinition("Names", 2, true, tessel::icDuplicateByte));
  std::vector<uint8_t> record(table->GetRecordSize(), 0);
  tessel::TFieldDefinition id{};
  tessel::TFieldDefinition name{};
  table->GetFieldDefinitionByPos(1, id);
  table->GetFieldDefinitionByPos(2, name);
  // Scratch space shared by the three indexes. It has to hold the longest of their keys, so a
  // longer key field may need more room.
  std::vector<uint8_t> key(64);
  for (int32_t n = 1; n <= 700; ++n) {
    // 7919 has no factor in common with 1000, so the 700 values are all different but come in
    // scattered order: 919, 838, 757 and so on. For n = 1 the name becomes "Name46x1", as 919 % 97
    // is 46. The common start gives the compressed trees something to compress, and the n at the
    // end keeps names unique.
    const int32_t value = (n * 7919) % 1000;
    const std::string text = "Name" + std::to_string(value % 97) + "x" + std::to_string(n);
    tessel::PutFieldValue(record.data(), id, &value, false, 0, 0);
    tessel::PutFieldValue(record.data(), name, text.c_str(), false, 0, 0);
    tessel::PutRecordID(record.data(), n);
    for (int slot = 0; slot <= 2; ++slot) {
      file.GetKeyValues(slot, record.data(), key.data());
      bool found = false;
      (void)file.SearchKey(nullptr, slot, key.data(), found);
      // A key that is already there is left out, so no unique index is given the same key twice.
      if (!found) file.InsertKey(slot, key.data(), n);
    }
  }
  // The files are read back only after the flush and the close, so that buffered changes are in
  // the images.
  table->FlushBuffers(false, true, true, false, false);
  (void)database.CloseDataTable(table, false, false, false);
  TSeed seed;
  seed.Data = ReadMemoryFile(std::string(kTable) + ".DAT");
  seed.Index = ReadMemoryFile(std::string(kTable) + ".IDX");
  return seed;
}

// Goes through one index in three stages: stepping both ways, access by position and key, then a
// change. Each stage, and each direction of the first, catches its own engine errors, so damage
// found by one does not keep the others from running.
void WalkIndex(tessel::TIndexFile& file, int slot) {
  const size_t keySize = file.GetKeySize(slot);
  // Size zero would leave no buffer to pass on, and the upper limit keeps a wrong size from
  // causing a huge allocation.
  if (keySize == 0 || keySize > tessel::MAX_KEY_SIZE) return;
  std::vector<uint8_t> key(keySize);
  for (const bool forward : {true, false}) {
    try {
      tessel::TIndexPosition position;
      bool moved = false;
      (void)(forward ? file.GotoFirstKey(nullptr, slot, position, moved)
                     : file.GotoLastKey(nullptr, slot, position, moved));
      // An index without keys leaves moved false and ends the loop before the first read. StepKey
      // then updates it at the end of each round.
      for (int steps = 0; moved && steps < kSteps; ++steps) {
        int32_t record = 0;
        (void)file.ReadPositionKey(nullptr, position, key.data(), record);
        int count = 0;
        (void)file.CountSequentialRecords(nullptr, position, forward, 8, count);
        (void)file.StepKey(nullptr, position, forward, moved);
      }
    } catch (const tessel::ETesselEngineError&) {
    }
  }
  try {
    int32_t count = 0;
    (void)file.GetKeyCount(nullptr, slot, count);
    // Samples positions 1, 8, 15 and so on up to 64, at most ten of them, however large a count
    // the damaged file reports.
    for (int32_t n = 1; n <= count && n <= 64; n += 7) {
      tessel::TIndexPosition position;
      bool found = false;
      (void)file.GotoLogicalKey(nullptr, slot, n, position, found);
      if (!found) continue;
      int32_t record = 0;
      (void)file.ReadPositionKey(nullptr, position, key.data(), record);
      // The key just read is searched at full length and then by its first part only. keySize / 2
      // + 1 stays within the key even for one byte, where it gives 1.
      tessel::TFindResult result = tessel::frEmpty;
      (void)file.FindKey(nullptr, slot, key.data(), keySize, position, result);
      (void)file.FindLastKey(nullptr, slot, key.data(), keySize / 2 + 1, position, result);
    }
  } catch (const tessel::ETesselEngineError&) {
  }
  // Comes last because it changes the tree that the stages above read. If the insert raises an
  // error, the delete is skipped.
  try {
    std::memset(key.data(), 0x41, keySize);
    file.InsertKey(slot, key.data(), 1);
    file.DeleteKey(slot, key.data());
  } catch (const tessel::ETesselEngineError&) {
  }
}

// A table that does not open, whether by a negative result or by an error, ends the run quietly,
// since arbitrary bytes are often refused. After the open, checker, flush and close each have
// their own handler, so an error in one still lets the next run.
void WalkTable(tessel::TDataDirectory& database) {
  tessel::TDataTable* table = nullptr;
  try {
    if (database.OpenDataTable(kTable, table, true, true, false, true, false, false, false) < 0) {
      return;
    }
  } catch (const tessel::ETesselEngineError&) {
    return;
  }
  tessel::TIndexFile& file = table->IndexFile();
  try {
    (void)tessel::CheckIndexFile(file);
  } catch (const tessel::ETesselEngineError&) {
  }
  std::vector<int> slots = {tessel::PRIMARY_INDEX_SLOT, tessel::SYS_DELETED_INDEX_SLOT,
                            tessel::SYS_TEXT_INDEX_SLOT};
  // Secondary indexes are numbered from 1; the primary and the two system indexes have slots of
  // their own and are listed by name above.
  for (int slot = 1; slot <= file.GetIndexCount(); ++slot) slots.push_back(slot);
  for (const int slot : slots) WalkIndex(file, slot);
  try {
    table->FlushBuffers(false, false, false, false, false);
  } catch (const tessel::ETesselEngineError&) {
  }
  try {
    (void)database.CloseDataTable(table, true, false, false);
  } catch (const tessel::ETesselEngineError&) {
  }
}

}  // namespace

// Both files are written anew for each input, because the walk may change them. The data file is
// the same sound one each time; only the index varies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tessel::TEngineGuard engine;
  tessel::TDataSession& session = tessel::GetCurrentDataSession();
  tessel::TDataDirectory* database = session.OpenDataDirectory("Memory", "");
  // Needs the open directory, so it is built here during the first call and then kept for all
  // later ones.
  static const TSeed seed = BuildSeed(*database);
  PutMemoryFile(std::string(kTable) + ".DAT", seed.Data.data(), seed.Data.size());
  if (size > 0 && (data[0] & 1) != 0) {
    std::vector<uint8_t> index = seed.Index;
    // An incomplete patch at the end is ignored: 12 bytes give patches at 1 and 6, and the last
    // byte is dropped.
    for (size_t at = 1; at + 5 <= size; at += 5) {
      // The remainders keep each patch inside the image, so no input is wasted on a position out
      // of range. With 10 pages, page number 23 changes page 3.
      const size_t page = tessel::LoadLe16(data + at) % (index.size() / tessel::INDEX_PAGE_SIZE);
      const size_t offset = tessel::LoadLe16(data + at + 2) % tessel::INDEX_PAGE_SIZE;
      index[page * tessel::INDEX_PAGE_SIZE + offset] = data[at + 4];
    }
    PutMemoryFile(std::string(kTable) + ".IDX", index.data(), index.size());
  } else {
    // The choosing byte is not written to the file. Inputs of no byte or one byte give an empty
    // index file.
    PutMemoryFile(std::string(kTable) + ".IDX", size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  }
  // Catches what WalkTable leaves outside its own handlers, such as an error from GetIndexCount,
  // so that the directory is still closed.
  try {
    WalkTable(*database);
  } catch (const tessel::ETesselEngineError&) {
  }
  session.CloseDataDirectory(database);
  return 0;
}
