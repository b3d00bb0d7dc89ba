/*
 * Turns stored records into text and joins the texts into CSV lines. For a record with a cursor,
 * each field is fetched into a scratch buffer and becomes a null, a blob text read through the
 * cursor, or a converted value. A record image without a cursor takes the same path, except that
 * its blobs become nulls. When a conversion throws, the raw bytes are examined again to choose an
 * error code that fits the field's type. The CSV functions then keep nulls and empty texts apart.
 */
#include "tools/record_text.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/table/data_table.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/value_text.h"
#include "platform/framework/bcd.h"
#include "platform/framework/date_time.h"

namespace tessel::tool {
namespace {

// Two digits a byte, high half first: 0xA5 gives 10 and 5, written "A5".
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

// The value text of a field that is not null.
std::string ValueText(const TFieldDefinition& field, const uint8_t* value) {
  switch (field.DataType) {
    case dtString: {
      // A string that fills its field has no terminating zero, so the search must stop at
      // PhysicalSize.
      const size_t length = strnlen(reinterpret_cast<const char*>(value), field.PhysicalSize);
      return std::string(reinterpret_cast<const char*>(value), length);
    }
    case dtDate:
      return AnsiDateToStr(DayNumberToDateTime(static_cast<int32_t>(LoadLe32(value))));
    case dtTime:
      return AnsiTimeToStr(true, TimeMSecsToDateTime(static_cast<int32_t>(LoadLe32(value))));
    case dtTimeStamp: {
      double ms = 0;
      // Copied rather than read through a cast pointer, since `value` need not be aligned for a
      // double.
      std::memcpy(&ms, value, sizeof ms);
      return AnsiDateTimeToStr(true, MSecsToDateTime(ms));
    }
    case dtBoolean:
      return AnsiBooleanToStr(LoadLe16(value) != 0);
    // The signed cast matters: the bytes FF FF are -1 as dtSmallInt but 65535 as dtWord.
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
      return BcdToStr(bcd, FixedFormatSettings());
    }
    default:
      // Types without a case are written as their whole stored width, so 4 bytes give 8 digits.
      return Hex(value, field.PhysicalSize);
  }
}

// The error for a stored value that ValueText cannot write: below or above
// the range of its type where it has one, otherwise damaged record data.
uint16_t DamagedValueCode(const TFieldDefinition& field, const uint8_t* value) {
  // Meant for values that ValueText has already refused: a day that is not below the minimum must
  // then be above the maximum. A time of -1 gives TESSEL_MINVALERR.
  switch (field.DataType) {
    case dtDate:
      return static_cast<int32_t>(LoadLe32(value)) < MIN_DAY_NUMBER ? TESSEL_MINVALERR
                                                                     : TESSEL_MAXVALERR;
    case dtTime:
      return static_cast<int32_t>(LoadLe32(value)) < 0 ? TESSEL_MINVALERR : TESSEL_MAXVALERR;
    case dtTimeStamp: {
      double ms = 0;
      std::memcpy(&ms, value, sizeof ms);
      // Tested first because NaN compares false with everything and would otherwise be reported as
      // too large.
      if (std::isnan(ms)) return TESSEL_FILECORRUPT;
      return ms < MSECS_PER_DAY ? TESSEL_MINVALERR : TESSEL_MAXVALERR;
    }
    default:
      return TESSEL_FILECORRUPT;
  }
}

std::string FieldText(const TDataCursor& cursor, const TFieldDefinition& field,
                      const uint8_t* value) {
  try {
    return ValueText(field, value);
  } catch (const Exception&) {
    // Has to throw, as no text is returned after it. The cursor supplies the directory and table
    // names for the message.
    RaiseTableError(DamagedValueCode(field, value), cursor.Database().GetProperDataDirectoryName(),
                    cursor.Table().Name(), field.FieldName.Str());
  }
}

// The text of a blob that is not null, read through the cursor's blob
// operations: a memo as its characters, any other blob as hexadecimal.
std::string BlobText(TDataCursor& cursor, int32_t position, const TFieldDefinition& field,
                     uint8_t* record) {
  int32_t handle = 0;
  cursor.CheckStatus(cursor.OpenBlob(position, record, false, handle, bmRead),
                     field.FieldName.Str());
  int32_t size = 0;
  // From here on errors are kept in `code` instead of raised, so that FreeBlob is reached once the
  // blob is open. An empty blob skips the read and gives an empty text.
  uint16_t code = cursor.GetBlobSize(position, record, false, size);
  std::string data(code == TESSEL_NONE ? static_cast<size_t>(size) : 0, '\0');
  int32_t read = 0;
  if (code == TESSEL_NONE && size > 0) {
    code = cursor.GetBlob(position, record, false, read, size, data.data(), 0);
  }
  const uint16_t freed = cursor.FreeBlob(position, record, false);
  // An error from the size or the read takes precedence over one from freeing the blob.
  cursor.CheckStatus(code != TESSEL_NONE ? code : freed, field.FieldName.Str());
  data.resize(static_cast<size_t>(read));
  if (field.SubType == stMemo || field.SubType == stFmtMemo) return data;
  return Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

}  // namespace

TFormatSettings FixedFormatSettings() {
  // A copy, so the session's own separator is left unchanged.
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  return settings;
}

std::vector<TValueText> RecordTexts(TDataCursor& cursor, uint8_t* buffer) {
  const std::vector<TFieldDefinition>& fields = cursor.Fields();
  std::vector<TValueText> texts;
  texts.reserve(fields.size());
  std::vector<uint8_t> value(256);
  for (size_t i = 0; i < fields.size(); ++i) {
    // The scratch buffer is shared by the fields; clearing it keeps bytes of a longer earlier
    // value from showing up behind a shorter one.
    std::fill(value.begin(), value.end(), 0);
    // True means null. Testing it first also keeps BlobText from being called for a null blob.
    if (GetFieldValue(buffer, fields[i], value.data())) {
      texts.emplace_back();
    } else if (fields[i].DataType == dtBlob) {
      // Blob operations count fields from 1, the vector from 0.
      texts.emplace_back(BlobText(cursor, static_cast<int32_t>(i) + 1, fields[i], buffer));
    } else {
      texts.emplace_back(FieldText(cursor, fields[i], value.data()));
    }
  }
  return texts;
}

std::vector<TValueText> StoredRecordTexts(const std::vector<TFieldDefinition>& fields,
                                          const uint8_t* buffer) {
  std::vector<TValueText> texts;
  texts.reserve(fields.size());
  std::vector<uint8_t> value(256);
  for (const TFieldDefinition& field : fields) {
    std::fill(value.begin(), value.end(), 0);
    if (GetFieldValue(buffer, field, value.data()) || field.DataType == dtBlob) {
      texts.emplace_back();
      continue;
    }
    try {
      texts.emplace_back(ValueText(field, value.data()));
    } catch (const Exception&) {
      // With no cursor there is no table or directory to report, so the field name alone is
      // passed.
      RaiseError(DamagedValueCode(field, value.data()), {}, {}, {}, {}, field.FieldName.Str());
    }
  }
  return texts;
}

void AppendCsvField(std::string& line, const std::string& text, bool quoteEmpty) {
  const bool quote =
      (quoteEmpty && text.empty()) || text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    line += text;
    return;
  }
  // Quotes inside the text are doubled: a"b becomes "a""b".
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

std::string CsvHeaderLine(const TDataCursor& cursor) {
  std::string header;
  const std::vector<TFieldDefinition>& fields = cursor.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) header += ',';
    AppendCsvField(header, fields[i].FieldName.Str(), false);
  }
  return header + "\r\n";
}

std::string CsvRecordLine(const std::vector<TValueText>& values) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ',';
    // A null adds nothing between its commas, so null, empty text and x give ,"",x as the line.
    if (values[i]) AppendCsvField(line, *values[i], true);
  }
  return line + "\r\n";
}

// Dates, times and Booleans are stored as numbers too, but their texts are not numbers, so they
// fall to the default.
bool IsNumericField(const TFieldDefinition& field) {
  switch (field.DataType) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case DATA_TYPE_UINT32:
    case dtLargeInt:
    case dtFloat:
    case dtBCD:
      return true;
    default:
      return false;
  }
}

}  // namespace tessel::tool
