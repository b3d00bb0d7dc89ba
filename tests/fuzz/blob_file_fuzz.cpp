// Opens arbitrary bytes as the blob file of a valid table with a blob field
// and reads every blob the table's records name, then writes one blob and
// removes another through the damaged file: every input must end in
// success or an engine error, never a crash, a hang or an out-of-bounds
// access.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/blob/blob_file.h"
#include "engine/core/cursor/cursor_blobs.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/file_handler.h"
#include "engine/support/file_list.h"

namespace {

constexpr const char* kTable = "FUZZ";
// The reading loop also counts to this number, so it has to match the records that BuildDataFile
// appends.
constexpr int32_t kRecords = 8;
// Position of the memo field in the table, counted from 1.
constexpr int32_t kMemo = 2;

// Replaces a file in memory with the given bytes. The result of the deletion is ignored because
// the file may not exist yet. If creation fails nothing is written, and a size of zero leaves an
// empty file.
void PutMemoryFile(const char* name, const uint8_t* data, size_t size) {
  tessel::TFileList& files = tessel::GlobalFileList();
  (void)files.DeleteFile(name, true);
  tessel::TAbstractFile* file = nullptr;
  const int32_t handle = files.CreateFile(name, true, file, false);
  if (handle <= 0) return;
  if (size > 0) (void)file->Write(handle, data, static_cast<int32_t>(size));
  (void)files.CloseFile(file, true, handle);
}

tessel::TFieldDefinition MakeField(uint16_t number, const char* name, uint8_t type,
                                   uint8_t size = 0) {
  tessel::TFieldDefinition field{};
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

// The data file of table FUZZ: blocks of 64 bytes; record n names block n
// with signature n, and the last record block 1 with signature 1 again.
std::vector<uint8_t> BuildDataFile(tessel::TDataDirectory& database) {
  tessel::TTableDefinition definition;
  definition.Fields = {MakeField(1, "Name", tessel::dtString, 10),
                       MakeField(2, "Memo", tessel::dtBlob)};
  definition.BlobBlockSize = 64;
  tessel::TDataTable* table = nullptr;
  // Without the table no input could be tested, so a failure here ends the process instead of
  // passing unnoticed.
  if (database.CreateDataTable(kTable, true, false, definition, table) < 0) std::abort();
  tessel::TFieldDefinition memo{};
  // The definition is fetched back from the table because MakeField sets no offset, and the offset
  // is needed to write into the record image.
  table->GetFieldDefinitionByPos(kMemo, memo);
  for (int32_t n = 1; n <= kRecords; ++n) {
    tessel::TRecord* record = nullptr;
    table->AppendRecord(record);
    record->Initialize(true);
    uint8_t* image = record->GetRecordBufferPtr();
    // Record 8 names block 1, as record 1 does, so two records share one blob and a change made
    // through one can affect the other.
    const int32_t block = n == kRecords ? 1 : n;
    image[memo.Offset] = 1;
    tessel::StoreLe32(image + memo.Offset + 1, static_cast<uint32_t>(block));
    tessel::PutBlobSignature(image, memo, block);
    record->SetChanged(true);
    table->PutRecord(record);
  }
  // The table is flushed and closed before its file is opened again below, so that the bytes read
  // are the finished ones.
  table->FlushBuffers(false, true, true, true, false);
  (void)database.CloseDataTable(table, false, false, false);

  tessel::TFileHandler file(std::string(kTable) + ".DAT", true);
  file.OpenFile();
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  file.Seek(0, tessel::SEEK_FROM_BEGIN);
  file.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  file.CloseFile();
  return bytes;
}

// Reads through a read-only open, skipping records and blobs that cannot be opened. An engine
// error is not caught here: it ends the whole pass and leaves the remaining steps of the input
// undone.
void ReadEveryBlob(tessel::TDataTable& table, const tessel::TFieldDefinition& memo) {
  std::vector<uint8_t> out(4096);
  for (int32_t n = 1; n <= kRecords; ++n) {
    tessel::TRecord* record = nullptr;
    if (!table.GetRecord(nullptr, n, false, false, 1, record)) continue;
    // The blob calls work on a copy of the record image, so the record itself can be given back
    // before they start.
    std::vector<uint8_t> image(record->GetRecordBufferPtr(),
                               record->GetRecordBufferPtr() + record->RecordSize());
    table.PutRecord(record);
    tessel::TCursorBlobs blobs(table, nullptr);
    int32_t handle = 0;
    if (blobs.OpenBlob(memo, image.data(), tessel::bmRead, false, handle) != 0) continue;
    // Starts at zero, so no data is read if the size call leaves it unset.
    int32_t size = 0;
    (void)blobs.GetBlobSize(memo, image.data(), size);
    int32_t read = 0;
    // Each call asks for a full 4096 bytes, even at the end: a size of 5000 gives reads at 0 and
    // 4096, the second reaching past the blob's end.
    for (int32_t offset = 0; offset < size; offset += static_cast<int32_t>(out.size())) {
      (void)blobs.GetBlob(memo, image.data(), offset, static_cast<int32_t>(out.size()), out.data(),
                          read);
    }
    (void)blobs.FreeBlob(memo, image.data());
  }
}

// Posts `length` bytes into record `n`'s blob (0: deletes its blobs).
void PostBlob(tessel::TDataTable& table, const tessel::TFieldDefinition& memo, int32_t n,
              int32_t length) {
  tessel::TRecord* record = nullptr;
  if (!table.GetRecord(nullptr, n, false, false, 1, record)) return;
  // This points into the record's own buffer, not a copy, so the record is kept until the blobs
  // are freed.
  uint8_t* image = record->GetRecordBufferPtr();
  tessel::TCursorBlobs blobs(table, nullptr);
  try {
    if (length == 0) {
      blobs.DeleteAllBlobs(image);
    } else {
      int32_t handle = 0;
      // At 64 bytes a block, the 300 bytes posted by the caller need at least five blocks, so the
      // write has to deal with a chain and not just a single block.
      const std::vector<uint8_t> content(static_cast<size_t>(length), 0x5A);
      if (blobs.OpenBlob(memo, image, tessel::bmReadWrite, false, handle) == 0) {
        (void)blobs.PutBlob(memo, image, 0, length, content.data());
      }
    }
    // Signatures, buffers and block numbers are updated in this order under the table's write
    // lock.
    table.WriteLockTable();
    blobs.UpdateBlobSignatures(image);
    blobs.FlushBlobBuffers();
    blobs.UpdateBlobBlocks(image);
  } catch (const tessel::ETesselEngineError&) {
  }
  // Runs after success and after a caught engine error alike, and before PutRecord, because the
  // blobs were opened on this record's buffer.
  blobs.FreeAllBlobs(image);
  table.PutRecord(record);
  // The unlock is also tried when an earlier error kept the lock from being taken, so an engine
  // error of its own is swallowed separately.
  try {
    table.WriteUnlockTable();
  } catch (const tessel::ETesselEngineError&) {
  }
}

}  // namespace

// The engine and the table's data file are built once and kept for later inputs, while the files
// in memory are replaced for each input, because posting blobs changes them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tessel::TEngineGuard engine;
  tessel::TDataSession& session = tessel::GetCurrentDataSession();
  tessel::TDataDirectory* database = session.OpenDataDirectory("Memory", "");
  static const std::vector<uint8_t> dataFile = BuildDataFile(*database);
  PutMemoryFile("FUZZ.DAT", dataFile.data(), dataFile.size());
  PutMemoryFile("FUZZ.BLB", data, size);
  (void)tessel::GlobalFileList().DeleteFile("FUZZ.IDX", true);

  tessel::TDataTable* table = nullptr;
  try {
    if (database->OpenDataTable(kTable, table, true, false, false, true, false, false, false) ==
        0) {
      tessel::TFieldDefinition memo{};
      table->GetFieldDefinitionByPos(kMemo, memo);
      // The header check has its own handler so that a damaged header does not prevent the reads
      // and writes below.
      try {
        table->BlobFile().CheckHeader();
      } catch (const tessel::ETesselEngineError&) {
      }
      // Reading comes first, on the input as it arrived. Then record 1 gets 300 bytes and record 2
      // loses its blobs, and the second reading walks whatever those changes made of the damaged
      // file.
      ReadEveryBlob(*table, memo);
      PostBlob(*table, memo, 1, 300);
      PostBlob(*table, memo, 2, 0);
      ReadEveryBlob(*table, memo);
    }
  } catch (const tessel::ETesselEngineError&) {
  }
  // The pointer starts as null, so this also closes a table that was opened before an error
  // interrupted the work.
  if (table != nullptr) {
    try {
      (void)database->CloseDataTable(table, true, false, false);
    } catch (const tessel::ETesselEngineError&) {
    }
  }
  session.CloseDataDirectory(database);
  return 0;
}
