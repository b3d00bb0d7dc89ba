// Imports arbitrary bytes as a delimited text file into a table of several
// types, then exports what was imported: every input must end in success or
// an engine error, never a crash, a hang or an out-of-bounds access. The
// first byte chooses the delimiter and whether the first line names the
// fields; the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"

namespace {

constexpr const char* kTable = "FUZZ";
// The four entries match the two-bit mask applied to the first input byte, so any byte gives a
// valid index. A longer list needs a wider mask.
constexpr char kDelimiters[] = {',', ';', '\t', '|'};

struct TFuzzState {
  std::string directory;
  std::string input;
  std::string output;
  tessel::TDataDirectory* database = nullptr;
};

// The statics are built on the first call and serve all later inputs. The engine guard is declared
// first, so it exists before the directory is opened and is destroyed after the state.
TFuzzState& State() {
  static tessel::TEngineGuard engine;
  static TFuzzState state = [] {
    TFuzzState s;
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/tessel-import-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    s.directory = std::string(pattern) + "/";
    s.input = s.directory + "in.txt";
    s.output = s.directory + "out.txt";
    s.database = tessel::GetCurrentDataSession().OpenDataDirectory("fuzz", s.directory);
    return s;
  }();
  return state;
}

// Closes the new table at once, because the caller opens it again through a cursor. It runs for
// each input, so that rows of one import do not reach the next.
void CreateTable(tessel::TDataDirectory& database) {
  tessel::TTableDefinition definition;
  definition.Fields = {
      tessel::MakeFieldDefinition(1, "S", tessel::dtString, 20),
      tessel::MakeFieldDefinition(2, "I", tessel::dtInteger),
      tessel::MakeFieldDefinition(3, "D", tessel::dtDate),
      tessel::MakeFieldDefinition(4, "F", tessel::dtFloat),
      tessel::MakeFieldDefinition(5, "C", tessel::dtBCD, 0, 0, 2),
      tessel::MakeFieldDefinition(6, "TS", tessel::dtTimeStamp),
      tessel::MakeFieldDefinition(7, "B", tessel::dtBoolean),
      tessel::MakeFieldDefinition(8, "M", tessel::dtBlob, 0, tessel::stMemo),
  };
  tessel::TDataTable* table = nullptr;
  if (database.CreateDataTable(kTable, true, false, definition, table) < 0) std::abort();
  (void)database.CloseDataTable(table, false, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TFuzzState& state = State();
  FILE* file = std::fopen(state.input.c_str(), "wb");
  if (file == nullptr) std::abort();
  // Opening with "wb" has already emptied the file, so a one-byte input imports an empty file and
  // not what the previous input left.
  if (size > 1) std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  CreateTable(*state.database);
  {
    tessel::TDataCursor cursor(*state.database);
    cursor.SetTableName(kTable);
    cursor.SetInMemory(true);
    cursor.OpenCursor();
    std::vector<tessel::TFieldDefinition> fields;
    for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) fields.push_back(cursor.GetFieldDefinition(n));
    std::vector<const tessel::TFieldDefinition*> slots;
    // The pointers are taken only after the list of fields is complete, since push_back may move
    // the elements.
    for (const tessel::TFieldDefinition& field : fields) slots.push_back(&field);
    // Bits 0 and 1 choose the delimiter and bit 2 the header line: 0x06 gives index 2, the tab,
    // with headers.
    const char delimiter = kDelimiters[data[0] & 3];
    const bool headers = (data[0] & 4) != 0;
    try {
      cursor.ImportTable(state.input, delimiter, headers ? 0 : static_cast<uint16_t>(slots.size()),
                         slots.data(), "yyyy-mm-dd", "hh:nn:ss.zzz", '.', headers);
    } catch (const tessel::ETesselEngineError&) {
    }
    // The export also runs after a failed import, so rows stored before the error must be
    // exportable too.
    try {
      cursor.ExportTable(state.output, delimiter, static_cast<uint16_t>(slots.size()), slots.data(),
                         "yyyy-mm-dd", "hh:nn:ss.zzz", '.', headers);
    } catch (const tessel::ETesselEngineError&) {
      std::abort();  // what was imported must export
    }
    cursor.CloseCursor(true);
  }
  (void)state.database->DeleteDataTable(kTable, true);
  return 0;
}
