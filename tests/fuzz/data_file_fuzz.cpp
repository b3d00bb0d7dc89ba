// Opens arbitrary bytes as a table's data file and walks its records: every
// input must end in success or an engine error, never a crash, a hang or an
// out-of-bounds access. A sound blob file lies beside it (plain or
// scrambled, as the input's header asks), so inputs that declare blob
// fields are opened and walked as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/common/data_header.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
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

void PutMemoryFile(const char* name, const uint8_t* data, size_t size) {
  tessel::TFileList& files = tessel::GlobalFileList();
  (void)files.DeleteFile(name, true);
  tessel::TAbstractFile* file = nullptr;
  const int32_t handle = files.CreateFile(name, true, file, false);
  if (handle <= 0) return;
  if (size > 0) (void)file->Write(handle, data, static_cast<int32_t>(size));
  (void)files.CloseFile(file, true, handle);
}

// Offset of the encrypted flag in the data file header (any non-zero value
// is read as encrypted).
constexpr size_t kEncryptedOffset = offsetof(tessel::TDataHeader, Encrypted);

std::vector<uint8_t> ReadMemoryFile(const std::string& name) {
  tessel::TFileHandler file(name, true);
  file.OpenFile();
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  if (!bytes.empty()) (void)file.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
  file.CloseFile();
  return bytes;
}

// The blob file of a new in-memory table with one memo field: its header
// and no blocks. The table's files are removed again.
std::vector<uint8_t> BuildBlobFile(tessel::TDataSession& session, bool encrypted) {
  tessel::TDataDirectory* database = session.OpenDataDirectory("Build", "");
  tessel::TTableDefinition definition;
  definition.Fields = {tessel::MakeFieldDefinition(1, "Name", tessel::dtString, 10),
                       tessel::MakeFieldDefinition(2, "Memo", tessel::dtBlob, 0, tessel::stMemo)};
  definition.Encrypted = encrypted;
  if (encrypted) definition.Password = "fuzz";
  tessel::TDataTable* table = nullptr;
  if (database->CreateDataTable(kTable, true, false, definition, table) < 0) std::abort();
  if (database->CloseDataTable(table, false, false, false) < 0) std::abort();
  std::vector<uint8_t> bytes = ReadMemoryFile(database->Path() + kTable + ".BLB");
  if (bytes.empty()) std::abort();
  if (database->DeleteDataTable(kTable, true) < 0) std::abort();
  session.CloseDataDirectory(database);
  return bytes;
}

void WalkTable(tessel::TDataDirectory& database) {
  tessel::TDataTable* table = nullptr;
  if (database.OpenDataTable(kTable, table, true, false, false, true, false, false, false) < 0) {
    return;
  }
  try {
    table->CheckHeader();
    const int32_t count = table->GetPhysicalRecordsUsed();
    const uint16_t fields = table->GetFieldCount();
    uint8_t value[256];
    for (int32_t number = 1; number <= count && number <= 4096; ++number) {
      tessel::TRecord* record = nullptr;
      if (!table->GetRecord(nullptr, number, true, true, 1, record)) continue;
      for (uint16_t position = 1; position <= fields; ++position) {
        tessel::TFieldDefinition field{};
        if (table->GetFieldDefinitionByPos(position, field)) {
          (void)tessel::GetFieldValue(record->GetRecordBufferPtr(), field, value);
        }
      }
      table->PutRecord(record);
    }
  } catch (const tessel::ETesselEngineError&) {
  }
  try {
    (void)database.CloseDataTable(table, true, false, false);
  } catch (const tessel::ETesselEngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tessel::TEngineGuard engine;
  tessel::TDataSession& session = tessel::GetCurrentDataSession();
  static const std::vector<uint8_t> plainBlobs = BuildBlobFile(session, false);
  static const std::vector<uint8_t> scrambledBlobs = BuildBlobFile(session, true);
  tessel::TDataDirectory* database = session.OpenDataDirectory("Memory", "");
  PutMemoryFile("FUZZ.DAT", data, size);
  (void)tessel::GlobalFileList().DeleteFile("FUZZ.IDX", true);
  const std::vector<uint8_t>& blobs =
      size > kEncryptedOffset && data[kEncryptedOffset] != 0 ? scrambledBlobs : plainBlobs;
  PutMemoryFile("FUZZ.BLB", blobs.data(), blobs.size());
  try {
    WalkTable(*database);
  } catch (const tessel::ETesselEngineError&) {
  }
  session.CloseDataDirectory(database);
  return 0;
}
