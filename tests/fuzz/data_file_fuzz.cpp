// Opens arbitrary bytes as a table's data file and walks its records: every
// input must end in success or an engine error, never a crash, a hang or an
// out-of-bounds access.
#include <cstddef>
#include <cstdint>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/record.h"
#include "engine/core/table_definition.h"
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
  tessel::TDataDirectory* database = session.OpenDataDirectory("Memory", "");
  PutMemoryFile("FUZZ.DAT", data, size);
  (void)tessel::GlobalFileList().DeleteFile("FUZZ.IDX", true);
  try {
    WalkTable(*database);
  } catch (const tessel::ETesselEngineError&) {
  }
  session.CloseDataDirectory(database);
  return 0;
}
