/*
 * Turns the records of an open cursor into text in one of three formats. WriteResult fetches
 * record after record into one reused buffer, has RecordTexts turn each into optional texts, and
 * hands these to the path chosen by the mode. The CSV and JSON paths send a row to the stream at
 * once, while the table path collects the rows in TTableText, because a column's width is known
 * only after the last row.
 */
#include "tools/sql_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/field_definition.h"
#include "engine/core/cursor/data_cursor.h"
#include "tools/json_writer.h"
#include "tools/record_text.h"

namespace tessel::tool {
namespace {

// The text reads as a JSON number (so "INF" and "NAN" are written quoted).
bool IsJsonNumber(const std::string& text) {
  // The index moves over the text once, through sign, whole part, fraction and exponent, and must
  // end exactly at the text's end: "-12.5e3" passes, while "12abc" stops at 2 of 5 and fails.
  size_t i = 0;
  // Tells whether at least one digit was passed, which is what makes "1." and "1e" fail.
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size()) return false;
  // JSON allows no leading zeros, so after a first 0 no further digit is taken: "007" leaves the
  // index at 1 and fails the last check, "0.7" goes on to its fraction.
  if (text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// Fields and values are matched by position without a check, so `values` must hold an entry for
// each field, in the same order.
std::string JsonLine(const std::vector<TFieldDefinition>& fields,
                     const std::vector<TValueText>& values) {
  std::string line = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += JsonQuote(fields[i].FieldName.Str());
    line += ':';
    // The null test comes first because the branches after it dereference the value.
    if (!values[i]) {
      line += "null";
    } else if (fields[i].DataType == dtBoolean) {
      line += *values[i] == "True" ? "true" : "false";
    } else if (IsNumericField(fields[i]) && IsJsonNumber(*values[i])) {
      line += *values[i];
    } else {
      line += JsonQuote(*values[i]);
    }
  }
  return line + "}\n";
}

// Rows of an aligned table: a header, a rule, then the rows, the columns
// parted by " | ", numbers to the right and everything else to the left.
// A null is an empty cell.
class TTableText {
 public:
  // Keeps a reference to `fields`, which must outlive this object. The widths are sized before
  // Measure indexes them, and start from the header's.
  explicit TTableText(const std::vector<TFieldDefinition>& fields) : fields_(fields) {
    std::vector<std::string> header;
    for (const TFieldDefinition& field : fields) header.push_back(field.FieldName.Str());
    widths_.assign(fields.size(), 0);
    Measure(header);
    header_ = std::move(header);
  }

  void Add(const std::vector<TValueText>& values) {
    std::vector<std::string> row;
    for (const TValueText& value : values) row.push_back(value ? Printable(*value) : std::string());
    Measure(row);
    rows_.push_back(std::move(row));
  }

  void Write(std::ostream& out) const {
    out << Line(header_, false);
    std::string rule;
    for (size_t i = 0; i < widths_.size(); ++i) {
      // As wide as the " | " between cells, so the crosses stand under the bars: widths 2 and 5
      // give "---+------".
      if (i > 0) rule += "-+-";
      rule += std::string(widths_[i], '-');
    }
    out << rule << "\n";
    for (const auto& row : rows_) out << Line(row, true);
  }

 private:
  // Line breaks and tabs inside a value would break the columns.
  static std::string Printable(const std::string& text) {
    std::string shown = text;
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return shown;
  }

  void Measure(const std::vector<std::string>& row) {
    // Widths count bytes, not characters on the screen.
    for (size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], row[i].size());
  }

  std::string Line(const std::vector<std::string>& row, bool alignNumbers) const {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += " | ";
      // Not below zero, as each row went through Measure before; an unmeasured row could make this
      // unsigned difference wrap around.
      const std::string pad(widths_[i] - row[i].size(), ' ');
      const bool last = i + 1 == row.size();
      if (alignNumbers && IsNumericField(fields_[i])) {
        line += pad + row[i];
      } else {
        line += row[i];
        // The last column gets no padding when its text is on the left.
        if (!last) line += pad;
      }
    }
    return line + "\n";
  }

  const std::vector<TFieldDefinition>& fields_;
  std::vector<size_t> widths_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

// `mode` is assigned only for a known name, so a caller may pass its live setting and keep it when
// the name is refused.
bool OutputModeFromName(const std::string& name, TOutputMode& mode) {
  if (name == "csv") {
    mode = TOutputMode::omCsv;
  } else if (name == "json") {
    mode = TOutputMode::omJson;
  } else if (name == "table") {
    mode = TOutputMode::omTable;
  } else {
    return false;
  }
  return true;
}

int64_t WriteResult(TDataCursor& cursor, TOutputMode mode, std::ostream& out) {
  // Declared before the table, which holds a reference to this vector.
  const std::vector<TFieldDefinition> fields = cursor.Fields();
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  TTableText table(fields);
  // Written before the first fetch, so an empty CSV result still has its header line.
  if (mode == TOutputMode::omCsv) out << CsvHeaderLine(cursor);
  int64_t rows = 0;
  cursor.SetToBegin();
  for (;;) {
    const uint16_t status = cursor.GetNextRecord(buffer.data());
    // The end of the rows is a status too, and has to be taken out before CheckStatus sees the
    // rest.
    if (status == TESSEL_EOF) break;
    cursor.CheckStatus(status);
    const std::vector<TValueText> values = RecordTexts(cursor, buffer.data());
    switch (mode) {
      case TOutputMode::omCsv: out << CsvRecordLine(values); break;
      case TOutputMode::omJson: out << JsonLine(fields, values); break;
      case TOutputMode::omTable: table.Add(values); break;
    }
    ++rows;
  }
  if (mode == TOutputMode::omTable) table.Write(out);
  return rows;
}

}  // namespace tessel::tool
