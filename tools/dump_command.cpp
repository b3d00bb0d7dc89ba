// tessel dump DIR TABLE: the records of a table as CSV (RFC 4180) on
// standard output, read through a cursor. Memo fields are written as text,
// other blobs as hexadecimal; a null is an empty field and an empty value
// an empty quoted one.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/core/filter/filter.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/date_time.h"
#include "platform/framework/format_settings.h"
#include "tools/progress.h"
#include "tools/record_text.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// The flags stand apart from the texts because an empty text can be a real value: --index "" picks
// the primary index, while no --index leaves the cursor's index as it is.
struct TDumpOptions {
  std::string directory;
  std::string table;
  bool hasIndex = false;
  std::string index;
  bool hasFrom = false;
  std::string from;
  bool hasTo = false;
  std::string to;
  bool reverse = false;
  bool hasFilter = false;
  std::string filter;
  bool explain = false;
};

// An option given twice counts with its last value, as Value returns it. Both operands are there
// whenever the line was parsed to its end, since the spec demands exactly two; a help request
// skips that check and must not get here.
TDumpOptions ReadOptions(const TCommandLine& line) {
  TDumpOptions options;
  options.directory = line.Operands()[0];
  options.table = line.Operands()[1];
  options.hasIndex = line.Has("--index");
  options.index = line.Value("--index");
  options.hasFrom = line.Has("--from");
  options.from = line.Value("--from");
  options.hasTo = line.Has("--to");
  options.to = line.Value("--to");
  options.reverse = line.Has("--reverse");
  options.hasFilter = line.Has("--filter");
  options.filter = line.Value("--filter");
  options.explain = line.Has("--explain");
  return options;
}

// Takes either letter case: 'b' becomes 'B' and gives 11.
uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  throw TUsageError{"'" + std::string(1, c) + "' is not a hexadecimal digit"};
}

// A whole number for a key field of type `field` that holds low … high.
int64_t ParseInteger(const std::string& text, const TFieldDefinition& field, int64_t low,
                     int64_t high) {
  const std::string name = field.FieldName.Str();
  // The bool from the sign test is the start position, 1 past a sign and 0 otherwise: "-12" leaves
  // "12", and a lone "-" leaves nothing and is refused.
  const std::string digits = text.substr(!text.empty() && (text[0] == '-' || text[0] == '+'));
  // Checked before stoll, which would skip leading blanks and stop quietly at trailing text,
  // reading "12x" as 12.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    throw TUsageError{"'" + text + "' is not a whole number (the key field " + name +
                      " holds whole numbers)"};
  }
  size_t used = 0;
  int64_t value = 0;
  bool inRange = true;
  try {
    value = std::stoll(text, &used);
  } catch (const std::out_of_range&) {
    // The number does not fit 64 bits; value is still 0 here, so the flag is what leads to the
    // range message.
    inRange = false;
  }
  if (!inRange || value < low || value > high) {
    throw TUsageError{"'" + text + "' is out of range for the key field " + name + " (" +
                      std::to_string(low) + " to " + std::to_string(high) + ")"};
  }
  return value;
}

// Stores the key text `text` as the value of `field` in `record`.
void PutKeyText(TDataCursor& cursor, const TFieldDefinition& field, const std::string& text,
                std::vector<uint8_t>& record) {
  std::vector<uint8_t> value(256, 0);
  try {
    switch (field.DataType) {
      case dtString:
        // At most 255 of the 256 zeroed bytes are filled, so a terminating zero always remains;
        // longer text is cut without an error.
        std::memcpy(value.data(), text.data(), std::min<size_t>(text.size(), 255));
        break;
      case dtDate:
        StoreLe32(value.data(), static_cast<uint32_t>(DateTimeToDayNumber(StrToAnsiDate(text))));
        break;
      case dtTime:
        StoreLe32(value.data(), static_cast<uint32_t>(DateTimeToTimeMSecs(StrToAnsiTime(text))));
        break;
      case dtTimeStamp: {
        // Held as a double count of milliseconds, whose bytes are copied as they lie in memory.
        const double ms = DateTimeToMSecs(StrToAnsiDateTime(text));
        std::memcpy(value.data(), &ms, sizeof ms);
        break;
      }
      case dtBoolean:
        StoreLe16(value.data(), StrToAnsiBoolean(text) ? 1 : 0);
        break;
      case dtSmallInt:
        // ParseInteger has checked the range, so the cast loses nothing: -2 is stored as 0xFFFE.
        StoreLe16(value.data(), static_cast<uint16_t>(ParseInteger(text, field, -32768, 32767)));
        break;
      case dtWord:
        StoreLe16(value.data(), static_cast<uint16_t>(ParseInteger(text, field, 0, 65535)));
        break;
      case dtInteger:
        StoreLe32(value.data(), static_cast<uint32_t>(ParseInteger(
                                    text, field, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max())));
        break;
      case DATA_TYPE_UINT32:
        StoreLe32(value.data(), static_cast<uint32_t>(ParseInteger(text, field, 0, 4294967295LL)));
        break;
      case dtLargeInt:
        StoreLe64(value.data(), static_cast<uint64_t>(ParseInteger(
                                    text, field, std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max())));
        break;
      case dtFloat: {
        const double number = StrToAnsiFloat(text);
        std::memcpy(value.data(), &number, sizeof number);
        break;
      }
      case dtBCD: {
        const TBcd bcd = StrToBcd(text, FixedFormatSettings());
        std::memcpy(value.data(), &bcd, sizeof bcd);
        break;
      }
      default: {
        // Other types are given as pairs of hexadecimal digits, at most PhysicalSize bytes: "0A1F"
        // fills 0x0A and 0x1F and leaves the rest zero.
        if (text.size() % 2 != 0 || text.size() / 2 > field.PhysicalSize) {
          throw TUsageError{"'" + text + "' is not a hexadecimal value of the key field"};
        }
        for (size_t i = 0; i < text.size() / 2; ++i) {
          value[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
        }
        break;
      }
    }
  } catch (const TUsageError&) {
    // ParseInteger and HexDigit already say what is wrong, so their message goes out unchanged;
    // the next handler turns other failed conversions into a usage error too.
    throw;
  } catch (const std::exception&) {
    throw TUsageError{"'" + text + "' is not a valid value for the key field " +
                      field.FieldName.Str()};
  }
  // The value goes to its field's place in the record, from which the caller has GetKeyValues
  // build the key.
  cursor.PutPhysicalField(field.Position, record.data(), value.data());
}

// Limits the cursor to the keys whose first field lies between the bounds
// (a bound not given is open).
void ApplyRange(TDataCursor& cursor, const TDumpOptions& options) {
  // Without an index order there is no first key field to compare with. RunDump selects --index
  // before this, so the test sees the index asked for.
  if (cursor.GetIsPhysicalNavigation() || cursor.GetKeyFieldCount() == 0) {
    throw TUsageError{"--from and --to need an index (the table has no primary index)"};
  }
  const TFieldDefinition field = cursor.GetKeyFieldDefinition(1);
  const size_t keySize = cursor.GetKeySize();
  std::vector<uint8_t> start(std::max<size_t>(keySize, RANGE_KEY_BUFFER_SIZE), 0);
  std::vector<uint8_t> end(start.size(), 0);
  std::vector<uint8_t> record(cursor.GetRecordBufferSize(), 0);
  if (options.hasFrom) {
    PutKeyText(cursor, field, options.from, record);
    cursor.GetKeyValues(record.data(), start.data());
  } else {
    std::fill(start.begin(), start.end(), 0x00);
  }
  if (options.hasTo) {
    // The record buffer is shared by both bounds; clearing it keeps traces of the --from value out
    // of the --to key.
    std::fill(record.begin(), record.end(), 0);
    PutKeyText(cursor, field, options.to, record);
    cursor.GetKeyValues(record.data(), end.data());
  } else {
    // 0xFF in every byte stands for no upper limit.
    std::fill(end.begin(), end.end(), 0xFF);
  }
  // For --from 10 --to 20 the swap leaves start with the key of 20 and end with that of 10. With
  // only --from 10, start is all 0xFF and end holds the key of 10.
  if (cursor.GetKeyDescending()) {
    // Index order runs from the highest value down: --to is where it
    // starts, and an open bound lies at the other end of the bytes.
    std::swap(start, end);
    if (!options.hasFrom) std::fill(end.begin(), end.end(), 0x00);
    if (!options.hasTo) std::fill(start.begin(), start.end(), 0xFF);
  }
  // Each bound covers one key field, the one PutKeyText filled.
  cursor.SetRange(true, start.data(), 1, end.data(), 1);
}

// Closes a cursor and its database however the command ends.
class TDumpSource {
 public:
  explicit TDumpSource(const std::string& directory) : database_(directory) {}

  TDataDirectory& Database() const { return database_.Database(); }

  // The reference is good while this object lives and until the next Open, which replaces the
  // cursor.
  TDataCursor& Open(const std::string& table) {
    cursor_ = std::make_unique<TTableCursor>(database_.Database(), table, true);
    return **cursor_;
  }

 private:
  TOpenDatabase database_;  // declared first: closed after the cursor
  std::unique_ptr<TTableCursor> cursor_;
};

const char* LevelName(TOptimizeLevel level) {
  switch (level) {
    case olFull: return "full";
    case olPartial: return "partial";
    default: return "none";
  }
}

// Activates the filter of --filter on the cursor (its conditions rated with
// key counts) and, with --explain, tells on standard error how it was
// answered: the optimize level, and each condition read from an index.
void ApplyFilter(TDataCursor& cursor, const TDumpOptions& options, const TToolStreams& streams) {
  if (options.hasFilter) {
    TFilterOptions filterOptions;
    filterOptions.CountCosts = true;
    filterOptions.UseIndexHeuristics = true;
    TFilter* filter =
        cursor.AddFilter(nullptr, options.filter, nullptr, true, nullptr, filterOptions);
    cursor.ActivateFilter(filter);
  }
  // Reporting comes after the activation because it asks the cursor what the active filter did.
  if (!options.explain) return;
  if (!options.hasFilter) {
    streams.err << "optimize level: none (no filter)\n";
    return;
  }
  streams.err << "optimize level: " << LevelName(cursor.GetFilterOptimizeLevel()) << "\n";
  const std::vector<TFilterIndexUse> uses = cursor.GetFilterIndexUses();
  for (const TFilterIndexUse& use : uses) {
    streams.err << "index " << (use.Index.empty() ? "primary index" : use.Index) << ": "
                << use.Condition;
    // A negative count means there is no estimate to show.
    if (use.EstimatedCount >= 0) streams.err << " (estimated " << use.EstimatedCount << " keys)";
    streams.err << "\n";
  }
  // Below olFull some conditions are left to test on the records themselves; with no index in use
  // that is the whole filter.
  if (cursor.GetFilterOptimizeLevel() != olFull) {
    streams.err << "per record: " << (uses.empty() ? "the whole filter" : "the other conditions")
                << "\n";
  }
  streams.err << "records passing: " << cursor.GetRecordCount() << "\n";
}

// tessel dump [--index NAME] [--from KEY] [--to KEY] [--reverse] [--filter EXPRESSION]
// [--explain] DIR TABLE.
// Every line is built in full before it is written, so a failure part way
// leaves the lines before it and never a part of one.
int RunDump(const TCommandLine& commandLine, const TToolStreams& streams) {
  const TDumpOptions options = ReadOptions(commandLine);
  TDumpSource source(options.directory);
  TDataCursor& cursor = source.Open(options.table);
  if (!cursor.GetIsRemote()) WarnWhenIndexMissing(cursor.Table(), streams.err);
  // Has to come before the range: the index decides the key fields that ApplyRange reads.
  if (options.hasIndex) cursor.SetIndexName(options.index);
  if (options.hasFrom || options.hasTo) ApplyRange(cursor, options);
  ApplyFilter(cursor, options, streams);

  // Written only after index, range and filter were accepted, so a key text that cannot be read
  // leaves standard output empty.
  streams.out << CsvHeaderLine(cursor);

  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  // The starting end has to fit the direction of the calls in the loop: GetPriorRecord after
  // SetToEnd, GetNextRecord after SetToBegin.
  if (options.reverse) {
    cursor.SetToEnd();
  } else {
    cursor.SetToBegin();
  }
  // The count is asked for only when progress is shown; otherwise 0 is passed.
  TProgress progress(streams, streams.showProgress ? cursor.GetRecordCount() : 0, "records");
  for (;;) {
    const uint16_t status =
        options.reverse ? cursor.GetPriorRecord(buffer.data()) : cursor.GetNextRecord(buffer.data());
    // Reaching either end is the normal way out and has to be tested before CheckStatus, which
    // gets the other statuses. An empty table thus gives the header alone.
    if (status == TESSEL_EOF || status == TESSEL_BOF) break;
    cursor.CheckStatus(status);
    streams.out << CsvRecordLine(RecordTexts(cursor, buffer.data()));
    progress.Step();
  }
  return 0;
}

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid. The option
// names must match those ReadOptions asks for: a name that differs reads as not given, without an
// error.
const TToolCommand& DumpCommand() {
  static const TToolCommand command{
      {"dump", "DIR TABLE", "write a table's records as CSV",
       "CSV (RFC 4180): a header line of field names, then one line per record in the\n"
       "engine's fixed value texts. A null is an empty field, an empty text \"\". Memos\n"
       "are written as text, other blobs as hexadecimal.\n",
       {{"--index", "NAME", "walk that index (\"\" the primary index)"},
        {"--from", "KEY", "start at this value of the index's first field"},
        {"--to", "KEY", "end at this value of the index's first field"},
        {"--reverse", "", "walk from the last record to the first"},
        {"--filter", "EXPRESSION", "only the records for which the filter expression is true"},
        {"--explain", "", "tell on standard error how the filter was answered (indexes used)"}},
       2, 2},
      RunDump};
  return command;
}

}  // namespace tessel::tool
