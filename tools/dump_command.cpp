// tessel dump DIR TABLE: the records of a table as CSV (RFC 4180) on
// standard output, read through a cursor. Memo fields are written as text,
// other blobs as hexadecimal; a null is an empty field and an empty value
// an empty quoted one.

#include <algorithm>
#include <cctype>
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
#include "engine/core/table/table_definition.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/date_time.h"
#include "platform/framework/format_settings.h"
#include "platform/os/os.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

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
};

TDumpOptions ParseOptions(const TArguments& arguments) {
  TDumpOptions options;
  std::vector<std::string> rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&](const char* name) {
      if (i + 1 >= arguments.size()) throw TUsageError{std::string(name) + " expects a value"};
      return arguments[++i];
    };
    if (a == "--index") {
      options.hasIndex = true;
      options.index = value("--index");
    } else if (a == "--from") {
      options.hasFrom = true;
      options.from = value("--from");
    } else if (a == "--to") {
      options.hasTo = true;
      options.to = value("--to");
    } else if (a == "--reverse") {
      options.reverse = true;
    } else if (a.rfind("--", 0) == 0) {
      throw TUsageError{"unknown option '" + a + "'"};
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) throw TUsageError{"expects a database directory and a table name"};
  options.directory = rest[0];
  options.table = rest[1];
  return options;
}

// One CSV field: quoted when it holds a separator, a quote or a line break,
// or is an empty text (which must not read as null).
void WriteCsvField(std::ostream& out, const std::string& text, bool quoteEmpty) {
  const bool quote = (quoteEmpty && text.empty()) || text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    out << text;
    return;
  }
  out << '"';
  for (char c : text) {
    if (c == '"') out << '"';
    out << c;
  }
  out << '"';
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

TFormatSettings FixedSettings() {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  return settings;
}

// The value text of a field that is not null.
std::string ValueText(const TFieldDefinition& field, const uint8_t* value) {
  switch (field.DataType) {
    case dtString: {
      const size_t length = strnlen(reinterpret_cast<const char*>(value), field.PhysicalSize);
      return std::string(reinterpret_cast<const char*>(value), length);
    }
    case dtDate:
      return AnsiDateToStr(DayNumberToDateTime(static_cast<int32_t>(LoadLe32(value))));
    case dtTime:
      return AnsiTimeToStr(true, TimeMSecsToDateTime(static_cast<int32_t>(LoadLe32(value))));
    case dtTimeStamp: {
      double ms = 0;
      std::memcpy(&ms, value, sizeof ms);
      return AnsiDateTimeToStr(true, MSecsToDateTime(ms));
    }
    case dtBoolean:
      return AnsiBooleanToStr(LoadLe16(value) != 0);
    case dtSmallInt:
      return std::to_string(static_cast<int16_t>(LoadLe16(value)));
    case dtInteger:
      return std::to_string(static_cast<int32_t>(LoadLe32(value)));
    case dtWord:
      return std::to_string(LoadLe16(value));
    case DATA_TYPE_UINT32:
      return std::to_string(LoadLe32(value));
    case dtLargeInt:
      return std::to_string(static_cast<int64_t>(LoadLe64(value)));
    case dtFloat: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      return AnsiFloatToStr(number);
    }
    case dtBCD: {
      TBcd bcd{};
      std::memcpy(&bcd, value, sizeof bcd);
      return BcdToStr(bcd, FixedSettings());
    }
    default:
      return Hex(value, field.PhysicalSize);
  }
}

uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  throw TUsageError{"'" + std::string(1, c) + "' is not a hexadecimal digit"};
}

int64_t ParseInteger(const std::string& text, int64_t low, int64_t high) {
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw TUsageError{"'" + text + "' is not a valid number for the key field"};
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
        std::memcpy(value.data(), text.data(), std::min<size_t>(text.size(), 255));
        break;
      case dtDate:
        StoreLe32(value.data(), static_cast<uint32_t>(DateTimeToDayNumber(StrToAnsiDate(text))));
        break;
      case dtTime:
        StoreLe32(value.data(), static_cast<uint32_t>(DateTimeToTimeMSecs(StrToAnsiTime(text))));
        break;
      case dtTimeStamp: {
        const double ms = DateTimeToMSecs(StrToAnsiDateTime(text));
        std::memcpy(value.data(), &ms, sizeof ms);
        break;
      }
      case dtBoolean:
        StoreLe16(value.data(), StrToAnsiBoolean(text) ? 1 : 0);
        break;
      case dtSmallInt:
        StoreLe16(value.data(), static_cast<uint16_t>(ParseInteger(text, -32768, 32767)));
        break;
      case dtWord:
        StoreLe16(value.data(), static_cast<uint16_t>(ParseInteger(text, 0, 65535)));
        break;
      case dtInteger:
        StoreLe32(value.data(), static_cast<uint32_t>(ParseInteger(
                                    text, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max())));
        break;
      case DATA_TYPE_UINT32:
        StoreLe32(value.data(), static_cast<uint32_t>(ParseInteger(text, 0, 4294967295LL)));
        break;
      case dtLargeInt:
        StoreLe64(value.data(), static_cast<uint64_t>(ParseInteger(
                                    text, std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max())));
        break;
      case dtFloat: {
        const double number = StrToAnsiFloat(text);
        std::memcpy(value.data(), &number, sizeof number);
        break;
      }
      case dtBCD: {
        const TBcd bcd = StrToBcd(text, FixedSettings());
        std::memcpy(value.data(), &bcd, sizeof bcd);
        break;
      }
      default: {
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
    throw;
  } catch (const std::exception&) {
    throw TUsageError{"'" + text + "' is not a valid value for the key field " +
                      field.FieldName.Str()};
  }
  cursor.PutPhysicalField(field.Position, record.data(), value.data());
}

// Limits the cursor to the keys whose first field lies between the bounds
// (a bound not given is open).
void ApplyRange(TDataCursor& cursor, const TDumpOptions& options) {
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
    std::fill(record.begin(), record.end(), 0);
    PutKeyText(cursor, field, options.to, record);
    cursor.GetKeyValues(record.data(), end.data());
  } else {
    std::fill(end.begin(), end.end(), 0xFF);
  }
  if (cursor.GetKeyDescending()) {
    // Index order runs from the highest value down: --to is where it
    // starts, and an open bound lies at the other end of the bytes.
    std::swap(start, end);
    if (!options.hasFrom) std::fill(end.begin(), end.end(), 0x00);
    if (!options.hasTo) std::fill(start.begin(), start.end(), 0xFF);
  }
  cursor.SetRange(true, start.data(), 1, end.data(), 1);
}

// The text of a blob that is not null, read through the cursor's blob
// operations: a memo as its characters, any other blob as hexadecimal.
std::string BlobText(TDataCursor& cursor, int32_t position, const TFieldDefinition& field,
                     uint8_t* record) {
  int32_t handle = 0;
  cursor.CheckStatus(cursor.OpenBlob(position, record, false, handle, bmRead),
                     field.FieldName.Str());
  int32_t size = 0;
  uint16_t code = cursor.GetBlobSize(position, record, false, size);
  std::string data(code == TESSEL_NONE ? static_cast<size_t>(size) : 0, '\0');
  int32_t read = 0;
  if (code == TESSEL_NONE && size > 0) {
    code = cursor.GetBlob(position, record, false, read, size, data.data(), 0);
  }
  const uint16_t freed = cursor.FreeBlob(position, record, false);
  cursor.CheckStatus(code != TESSEL_NONE ? code : freed, field.FieldName.Str());
  data.resize(static_cast<size_t>(read));
  if (field.SubType == stMemo || field.SubType == stFmtMemo) return data;
  return Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Closes a cursor and its database however the command ends.
class TDumpSource {
 public:
  explicit TDumpSource(const std::string& directory) : session_(GetCurrentDataSession()) {
    if (!os::OSDirectoryExists(directory)) RaiseError(TESSEL_REMOTEINVDB, {}, {}, directory);
    database_ = session_.OpenDataDirectory(directory, directory);
  }
  ~TDumpSource() {
    try {
      cursor_.reset();
    } catch (...) {
      // Closing after a failure must not hide the first error.
    }
    session_.CloseDataDirectory(database_);
  }
  TDumpSource(const TDumpSource&) = delete;
  TDumpSource& operator=(const TDumpSource&) = delete;

  TDataCursor& Open(const std::string& table) {
    cursor_ = std::make_unique<TDataCursor>(*database_);
    cursor_->SetTableName(table);
    cursor_->SetReadOnly(true);
    cursor_->OpenCursor();
    return *cursor_;
  }

 private:
  TDataSession& session_;
  TDataDirectory* database_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace

// tessel dump [--index NAME] [--from KEY] [--to KEY] [--reverse] DIR TABLE
int CommandDump(const TArguments& arguments, std::ostream& out) {
  const TDumpOptions options = ParseOptions(arguments);
  TDumpSource source(options.directory);
  TDataCursor& cursor = source.Open(options.table);
  if (options.hasIndex) cursor.SetIndexName(options.index);
  if (options.hasFrom || options.hasTo) ApplyRange(cursor, options);

  const std::vector<TFieldDefinition>& fields = cursor.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << ',';
    WriteCsvField(out, fields[i].FieldName.Str(), false);
  }
  out << "\r\n";

  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  std::vector<uint8_t> value(256);
  if (options.reverse) {
    cursor.SetToEnd();
  } else {
    cursor.SetToBegin();
  }
  for (;;) {
    const uint16_t status =
        options.reverse ? cursor.GetPriorRecord(buffer.data()) : cursor.GetNextRecord(buffer.data());
    if (status == TESSEL_EOF || status == TESSEL_BOF) break;
    cursor.CheckStatus(status);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out << ',';
      std::fill(value.begin(), value.end(), 0);
      const bool isNull = GetFieldValue(buffer.data(), fields[i], value.data());
      if (fields[i].DataType == dtBlob) {
        const int32_t position = static_cast<int32_t>(i) + 1;
        if (!isNull) WriteCsvField(out, BlobText(cursor, position, fields[i], buffer.data()), true);
        continue;
      }
      if (!isNull) WriteCsvField(out, ValueText(fields[i], value.data()), true);
    }
    out << "\r\n";
  }
  return 0;
}

}  // namespace tessel::tool
