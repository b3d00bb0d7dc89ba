// The fixed text forms of a cursor's records, shared by every command that
// writes records: dump, and the results of sql.
//
// Values are written in the engine's fixed forms (dates yyyy-mm-dd, "." as
// the decimal separator, booleans True/False); memo blobs as their text,
// other blobs and byte fields as hexadecimal. A null is "no text".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/format_settings.h"

namespace tessel {
class TDataCursor;
struct TFieldDefinition;
}  // namespace tessel

namespace tessel::tool {

// One value of a record: its text, or nothing for a null.
using TValueText = std::optional<std::string>;

// The value texts of the record in `buffer` (a record buffer of `cursor`),
// one per field of the cursor. A stored value its type cannot hold (a day,
// time or timestamp outside 0001-01-01 … 9999-12-31, a BCD that is no
// number) is a damaged record: the engine error names the field.
std::vector<TValueText> RecordTexts(TDataCursor& cursor, uint8_t* buffer);

// The value texts of a record image read from `fields` alone, for records
// that arrive without a local cursor (results of a remote server): blobs,
// whose bytes stay with the server, are written as nulls. A damaged value
// raises as in RecordTexts, naming the field.
std::vector<TValueText> StoredRecordTexts(const std::vector<TFieldDefinition>& fields,
                                          const uint8_t* buffer);

// The CSV field of `text` appended to `line`: quoted when it holds a comma,
// a quote or a line break, or when it is empty and `quoteEmpty` (an empty
// text must not read as a null).
void AppendCsvField(std::string& line, const std::string& text, bool quoteEmpty);

// The CSV line (RFC 4180, ended by CR LF) of the field names of `cursor`.
std::string CsvHeaderLine(const TDataCursor& cursor);
// The CSV line of one record's texts: a null is an empty field, an empty
// text "".
std::string CsvRecordLine(const std::vector<TValueText>& values);

// The session's format settings with "." as the decimal separator: the
// fixed form of BCD values.
TFormatSettings FixedFormatSettings();

// The field holds a number (integers, floats, BCD): JSON writes it bare.
bool IsNumericField(const TFieldDefinition& field);

}  // namespace tessel::tool
