// Import and export of delimited text through a cursor.
#include "engine/core/maintenance/import_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/request_codes.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/maintenance/import_parser.h"
#include "engine/support/expression.h"
#include "engine/support/physical_file.h"
#include "engine/support/value_text.h"

namespace tessel {

namespace {

// Characters of a faulty value quoted in an error message.
constexpr size_t ERROR_VALUE_MAX = 60;

// One column of the file: the cursor field it goes to (0: none).
struct TColumn {
  // Index in the cursor's own numbering, which starts at 1, so 0 is free to mark a column whose
  // values are passed over.
  int32_t Field = 0;
  TFieldDefinition Definition{};
};

// Converts the value in `value` between the field's stored form and text:
// dates, times and numbers in the caller's formats, strings as they are,
// everything else in the engine's fixed text. False when it does not
// convert.
bool ConvertValue(uint8_t* value, const TFieldDefinition& field, bool toText,
                  const TCallerFormats& formats) {
  const auto type = static_cast<TDataType>(field.DataType);
  switch (type) {
    case dtString:
      return true;
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return toText ? ConvertDateTimeToFormat(value, type, formats)
                    : ConvertFormatToDateTime(value, type, formats.DateFormat, formats.TimeFormat);
    case dtFloat:
    case dtBCD:
      return toText ? ConvertNumberToFormat(value, type, formats)
                    : ConvertFormatToNumber(value, type, field.Decimals, formats.Separator);
    default: {
      if (toText) {
        // Text may take up all but the last byte, which ExportTable sets to zero before it reads
        // the text.
        return ConvertExpression(type, field.Size, field.Decimals, value, 0,
                                 static_cast<int32_t>(VALUE_BUFFER_SIZE - 1), dtString);
      }
      const size_t length = strnlen(reinterpret_cast<const char*>(value), VALUE_BUFFER_SIZE - 1);
      return ConvertExpression(dtString, static_cast<int32_t>(length), 0, value, field.Decimals,
                               field.Size, type);
    }
  }
}

// The cursor field named `name` (ignoring case), 0 when there is none.
int32_t FindField(const TDataCursor& cursor, std::string_view name, TFieldDefinition& found) {
  for (int32_t n = 1; n <= cursor.GetFieldCount(); ++n) {
    TFieldDefinition field = cursor.GetFieldDefinition(n);
    if (SameNameIgnoringCase(field.FieldName.Str(), name)) {
      found = field;
      return n;
    }
  }
  return 0;
}

// Looks up each listed name and keeps the cursor's own definition, not the caller's. A null entry
// or an unknown name leaves Field at 0 without an error: an import skips that column's values, an
// export writes it empty.
std::vector<TColumn> ResolveColumns(const TDataCursor& cursor, uint16_t count,
                                    const TFieldDefinition* const* fields) {
  std::vector<TColumn> columns(count);
  for (uint16_t i = 0; i < count; ++i) {
    if (fields[i] == nullptr) continue;
    columns[i].Field = FindField(cursor, fields[i]->FieldName.Str(), columns[i].Definition);
  }
  return columns;
}

std::string Excerpt(std::string_view text) {
  std::string out(text.substr(0, ERROR_VALUE_MAX));
  if (text.size() > ERROR_VALUE_MAX) out += "...";
  return out;
}

std::string OnLine(int64_t line) { return " on line " + std::to_string(line); }

// The file of an import or export, closed on every path.
class TTransferFile {
 public:
  explicit TTransferFile(const std::string& name) : file_(name, true, false) {}
  ~TTransferFile() {
    if (handle_ > 0) (void)file_.Close(handle_);
  }
  TTransferFile(const TTransferFile&) = delete;
  TTransferFile& operator=(const TTransferFile&) = delete;

  // 0 or the engine code of the failure.
  uint16_t Open(bool create) {
    const int32_t result = create ? file_.CreateNew() : file_.Open();
    if (result < 0) return static_cast<uint16_t>(-result);
    handle_ = result;
    return 0;
  }
  int64_t Size() { return file_.GetFileSize(); }
  int32_t Read(void* buffer, int32_t count) { return file_.Read(handle_, buffer, count); }
  int32_t Write(const void* buffer, int32_t count) { return file_.Write(handle_, buffer, count); }

 private:
  TPhysicalFile file_;
  int32_t handle_ = 0;
};

// Reports percentages through a callback: each time the percentage moved on
// by the step, and 100 at the end unless that was the last one reported.
class TTransferProgress {
 public:
  TTransferProgress(TDataCursor& cursor, void* owner, TDataCursor::TTransferProgressCallback callback,
                    int32_t step)
      : cursor_(cursor), owner_(owner), callback_(callback), step_(std::max(step, 1)) {}

  void Report(int64_t done, int64_t total) {
    if (callback_ == nullptr) return;
    // A total of 0 counts as done, which also avoids a division by zero.
    const int32_t percent = total <= 0 ? 100 : static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100));
    // The next report is measured from the last value given, not from multiples of the step: with
    // a step of 10, a jump from 0 to 23 is reported and the next one comes at 33 or above.
    if (percent >= last_ + step_) {
      last_ = percent;
      (void)callback_(owner_, cursor_, percent);
    }
  }
  void Finish() {
    if (callback_ == nullptr || last_ == 100) return;
    last_ = 100;
    (void)callback_(owner_, cursor_, 100);
  }

 private:
  TDataCursor& cursor_;
  void* owner_;
  TDataCursor::TTransferProgressCallback callback_;
  int32_t step_;
  int32_t last_ = 0;
};

// The import's own transaction: written every IMPORT_COMMIT_ROWS lines and at
// the end. On a failure the lines before it are written, unless an append
// failed after it had begun to change the table: those since the last write
// are rolled back.
class TImportTransaction {
 public:
  // Inside a transaction the caller already started, own_ is false and this class neither writes
  // nor rolls back anything.
  explicit TImportTransaction(TDataDirectory& database)
      : database_(database), own_(!database.TransactionInProgress()) {
    if (own_) database_.StartTransaction();
  }
  // Acts only when the import left without Finish. A commit that throws falls through to the
  // rollback. No exception may leave, since this can run while another one is on its way and a
  // second would end the program.
  ~TImportTransaction() {
    if (!own_ || !active_) return;
    try {
      if (keepOnFailure_) {
        database_.CommitTransaction(true);
        return;
      }
    } catch (...) {
    }
    try {
      if (database_.TransactionInProgress()) database_.RollbackTransaction();
    } catch (...) {
    }
  }
  TImportTransaction(const TImportTransaction&) = delete;
  TImportTransaction& operator=(const TImportTransaction&) = delete;

  void Appended() {
    // Rows are counted only in an own transaction. No new one is started after this commit, so
    // later rows rely on the same transaction staying open.
    if (own_ && ++pending_ >= IMPORT_COMMIT_ROWS) {
      database_.CommitTransaction(false);
      pending_ = 0;
    }
  }
  void SetKeepOnFailure(bool keep) { keepOnFailure_ = keep; }
  void Finish() {
    if (!own_) return;
    // Cleared before the commit, so the destructor does not commit a second time.
    active_ = false;
    database_.CommitTransaction(true);
  }

 private:
  TDataDirectory& database_;
  bool own_;
  bool active_ = true;
  bool keepOnFailure_ = true;
  int32_t pending_ = 0;
};

// Errors of AppendRecord raised before anything changed.
bool AppendLeftTableUnchanged(uint16_t code) {
  // Any code not listed here makes endLine choose the rollback, so a code may be added only if
  // AppendRecord raises it before its first change.
  return code == TESSEL_KEYVIOL || code == TESSEL_MINVALERR || code == TESSEL_MAXVALERR ||
         code == TESSEL_REQDERR;
}

}  // namespace

void TDataCursor::ImportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                              const TFieldDefinition* const* fields, const std::string& dateFormat,
                              const std::string& timeFormat, char decimalSeparator, bool headers,
                              bool progress) {
  if (remote_) [[unlikely]] return RemoteTransfer(true, fileName, delimiter, fieldCount, fields, dateFormat, timeFormat, decimalSeparator, headers, progress);
  const auto fail = [this](const std::string& text, const std::string& field = {}) {
    RaiseTableError(TESSEL_IMPORTERROR, DatabaseContext(), tableName_, field, {}, text);
  };
  // Without a header line the field list is the only source of columns. With one, the list is not
  // used for mapping, though its size is still checked below.
  if (fieldCount == 0 && !headers) fail("No fields specified for import data");
  CheckNotReadOnly();
  if (fieldCount > TRANSFER_FIELDS_MAX || (fieldCount > 0 && fields == nullptr))
    RaiseTableError(TESSEL_OUTOFRANGE, DatabaseContext(), tableName_);

  std::vector<TColumn> columns;
  if (!headers) columns = ResolveColumns(*this, fieldCount, fields);

  TTransferFile file(fileName);
  if (const uint16_t code = file.Open(false); code != 0)
    RaiseTableError(code, DatabaseContext(), tableName_, {}, {}, fileName);
  const int64_t fileSize = file.Size();

  // The extra byte holds the zero that ends the text, since the parser scans for it and does not
  // compare each position with the length.
  std::vector<char> text(TRANSFER_BLOCK_SIZE + 1, '\0');
  size_t length = 0;     // bytes of the file in `text`
  int64_t consumed = 0;  // bytes of the file read so far
  bool atEnd = false;
  // Tops up the buffer behind the bytes already in it. A read shorter than asked for marks the end
  // of the file, so a file of exactly one block is seen to end only at the next fill.
  const auto fill = [&]() {
    while (!atEnd && length < TRANSFER_BLOCK_SIZE) {
      const int32_t want = static_cast<int32_t>(TRANSFER_BLOCK_SIZE - length);
      const int32_t got = file.Read(text.data() + length, want);
      if (got < 0) RaiseTableError(TESSEL_READERR, DatabaseContext(), tableName_, {}, {}, fileName);
      length += static_cast<size_t>(got);
      consumed += got;
      if (got < want) atEnd = true;
    }
    text[length] = '\0';
  };

  const uint16_t recordSize = GetRecordBufferSize();
  std::vector<uint8_t> record(recordSize);
  // Without defaults or computed fields every line starts from the same
  // image, copied instead of built again.
  const bool copyTemplate = !HasDefaults() && !HasComputedFields();
  std::vector<uint8_t> blank(recordSize);
  InitRecord(blank.data());
  // Has to run for each line, or a field the line leaves out would keep the previous line's value.
  const auto initRecord = [&]() {
    if (copyTemplate) {
      std::memcpy(record.data(), blank.data(), recordSize);
    } else {
      InitRecord(record.data());
    }
  };

  const TCallerFormats formats(dateFormat, timeFormat, decimalSeparator);
  TImportParser parser;
  parser.SetDelimiter(delimiter);
  parser.SetErrorCode(TESSEL_IMPORTERROR);
  parser.SetTableName(tableName_);
  parser.SetContext("import data");

  TTransferProgress report(*this, importProgressOwner_, importProgress_,
                           database_.Session().GetProgressPercent());
  // Started after the checks and the opening of the file, so that their failures come before there
  // is anything to write or roll back.
  TImportTransaction transaction(database_);

  uint8_t value[VALUE_BUFFER_SIZE];
  std::string token;
  token.reserve(IMPORT_VALUE_MAX);

  bool headerLine = headers;
  // Text before this offset is done with and may be overwritten by the next fill; the rest is read
  // again if the line is incomplete.
  size_t lineStart = 0;     // offset of the current line in `text`
  int64_t lineNumber = 1;   // file line of the current line's start
  int64_t tokenLine = 1;    // file line of the current token
  size_t column = 0;
  // Set by a delimiter or by a value for a known field. A blank line leaves it false and adds no
  // record, while a line of delimiters alone does add one.
  bool hasContent = false;

  fill();
  report.Report(consumed, fileSize);
  parser.SetExpression(text.data(), length);
  parser.SetFinal(atEnd);
  initRecord();

  const auto startLine = [&]() {
    initRecord();
    column = 0;
    hasContent = false;
    tokenLine = lineNumber;
    parser.SetLineNumber(lineNumber);
  };
  parser.SetLineNumber(lineNumber);

  // Ends the current line (`lines` file lines long) and starts the next.
  const auto endLine = [&](int64_t lines) {
    if (headerLine) {
      if (!hasContent) fail("No fields specified for import data" + OnLine(lineNumber));
      headerLine = false;
    } else if (hasContent) {
      try {
        AppendRecord(record.data(), false);
      } catch (const ETesselEngineError& e) {
        // Decides what the destructor of transaction does as the exception passes: keep the lines
        // before this one or roll them back. It has to be set before the rethrow.
        transaction.SetKeepOnFailure(AppendLeftTableUnchanged(e.ErrorCode));
        throw;
      } catch (...) {
        transaction.SetKeepOnFailure(false);
        throw;
      }
      transaction.Appended();
    }
    lineNumber += lines;
    lineStart = parser.NextPos();
    startLine();
  };

  for (;;) {
    int kind = parser.NextToken();
    // A carriage return has to be followed by a line feed. When the block ends between the two,
    // TOKEN_INCOMPLETE falls through to the refill below.
    if (kind == TOKEN_CARRIAGE_RETURN) {
      kind = parser.NextToken();
      if (kind == TOKEN_LINE_FEED) {
        endLine(tokenLine - lineNumber + 1);
        continue;
      }
      if (kind != TOKEN_INCOMPLETE)
        fail("Missing line feed after carriage return in import data" + OnLine(tokenLine));
    }
    if (kind == TOKEN_INCOMPLETE) {
      // The line goes on past the block: move it to the front, read on and
      // read it again.
      if (lineStart == 0)
        fail("Line longer than " + std::to_string(TRANSFER_BLOCK_SIZE) +
             " bytes in import data" + OnLine(lineNumber));
      // With 65536 bytes held and the line starting at 65000, 536 bytes move to the front and up
      // to 65000 new ones follow. The ranges can overlap, which memmove allows.
      std::memmove(text.data(), text.data() + lineStart, length - lineStart);
      length -= lineStart;
      lineStart = 0;
      fill();
      report.Report(consumed, fileSize);
      parser.SetExpression(text.data(), length);
      parser.SetFinal(atEnd);
      // The line is parsed again from its start, so the columns and the record built from its
      // first part have to go, and the column count returns to 0.
      if (headerLine) columns.clear();
      startLine();
      continue;
    }
    if (kind == TOKEN_LINE_FEED) {
      endLine(tokenLine - lineNumber + 1);
      continue;
    }
    if (kind == TOKEN_END) {
      // The parser also stops at a zero byte within the data; only a stop at length is the true
      // end.
      if (parser.GetCurPos() < length)
        fail("Embedded NULL (0x00) found in import data" + OnLine(tokenLine));
      if (hasContent && !headerLine) {
        AppendRecord(record.data(), false);
      }
      break;
    }
    // The parser returns characters as unsigned values, so a delimiter above 127 would not match
    // without the cast where char is signed.
    if (kind == static_cast<unsigned char>(delimiter)) {
      hasContent = true;
      ++column;
      continue;
    }
    // A value, quoted or not.
    const int64_t valueLine = tokenLine;
    // Line feeds inside the value move tokenLine on, while valueLine keeps the line where the
    // value began, for the messages.
    if (kind != TOKEN_UNQUOTED) {
      const std::string_view raw = parser.RawToken();
      tokenLine += std::count(raw.begin(), raw.end(), '\n');
    }
    if (headerLine) {
      const std::string name = parser.TokenAsString();
      TColumn entry;
      entry.Field = FindField(*this, name, entry.Definition);
      if (entry.Field == 0) RaiseTableError(TESSEL_OUTOFRANGE, DatabaseContext(), tableName_, name);
      // Empty names leave gaps: for A;;C the third name grows the vector to 3 and entry 1 keeps
      // Field 0, so its values are skipped.
      if (columns.size() <= column) columns.resize(column + 1);
      columns[column] = entry;
      hasContent = true;
      continue;
    }
    // Only a value past the last column is an error; extra delimiters at the end of a line pass.
    if (column >= columns.size())
      fail("Invalid number of fields in import data" + OnLine(valueLine));
    const TColumn& target = columns[column];
    if (target.Field == 0) continue;
    hasContent = true;
    const TFieldDefinition& field = target.Definition;
    if (field.DataType == dtBlob) {
      PutField(target.Field, record.data(), nullptr);
      continue;
    }
    token.clear();
    parser.AppendTokenText(token, IMPORT_VALUE_MAX);
    // Clears what a longer value before left behind the token, which could otherwise be read as
    // part of it.
    std::memset(value, 0, sizeof value);
    std::memcpy(value, token.data(), token.size());
    const bool converted = ConvertValue(value, field, false, formats);
    if (!converted)
      fail("Invalid data value in import data" + OnLine(valueLine) + ": '" + Excerpt(token) + "'",
           field.FieldName.Str());
    PutField(target.Field, record.data(), value);
  }
  transaction.Finish();
  report.Finish();
}

void TDataCursor::ExportTable(const std::string& fileName, char delimiter, uint16_t fieldCount,
                              const TFieldDefinition* const* fields, const std::string& dateFormat,
                              const std::string& timeFormat, char decimalSeparator, bool headers,
                              bool progress) {
  if (remote_) [[unlikely]] return RemoteTransfer(false, fileName, delimiter, fieldCount, fields, dateFormat, timeFormat, decimalSeparator, headers, progress);
  const auto fail = [this](const std::string& text, const std::string& field = {}) {
    RaiseTableError(TESSEL_EXPORTERROR, DatabaseContext(), tableName_, field, {}, text);
  };
  if (fieldCount == 0) fail("No fields specified for export data");
  if (fieldCount > TRANSFER_FIELDS_MAX || fields == nullptr)
    RaiseTableError(TESSEL_OUTOFRANGE, DatabaseContext(), tableName_);
  const std::vector<TColumn> columns = ResolveColumns(*this, fieldCount, fields);

  // One read lock for the whole export instead of one per record.
  UserReadLockTable();
  // Releases the lock on every way out. Declared after the lock is taken and before the file, it
  // runs once the file is closed, and it swallows exceptions since another may be under way.
  struct TUnlock {
    TDataCursor& cursor;
    ~TUnlock() {
      try {
        cursor.UserReadUnlockTable();
      } catch (...) {
      }
    }
  } unlock{*this};

  TTransferFile file(fileName);
  if (const uint16_t code = file.Open(true); code != 0)
    RaiseTableError(code, DatabaseContext(), tableName_, {}, {}, fileName);

  const TCallerFormats formats(dateFormat, timeFormat, decimalSeparator);
  // Fields are added to `out` as they are made and written out once it
  // holds a block; a quoted field is at most twice a value and its quotes.
  std::string out;
  // Between fields the buffer stays below a block, so the most a value adds is twice its size, two
  // quotes and a two-byte line end: hence the 4.
  out.reserve(TRANSFER_BLOCK_SIZE + 2 * VALUE_BUFFER_SIZE + 4);
  const auto flush = [&]() {
    if (out.empty()) return;
    if (file.Write(out.data(), static_cast<int32_t>(out.size())) != static_cast<int32_t>(out.size()))
      RaiseTableError(TESSEL_WRITEERR, DatabaseContext(), tableName_, {}, {}, fileName);
    out.clear();
  };
  // Ends field `i` with its separator.
  const auto add = [&](size_t i) {
    if (i + 1 < columns.size()) {
      out += delimiter;
    } else {
      out += "\r\n";
    }
    if (out.size() >= TRANSFER_BLOCK_SIZE) flush();
  };

  TTransferProgress report(*this, exportProgressOwner_, exportProgress_,
                           database_.Session().GetProgressPercent());
  const int32_t count = GetRecordCount();
  std::vector<uint8_t> record(GetRecordBufferSize());
  uint8_t value[VALUE_BUFFER_SIZE];
  int64_t line = 0;

  // The cursor may stand anywhere, so it is moved to the start first; its old position is not
  // restored.
  SetToBegin();
  while (GetNextRecord(record.data()) == 0) {
    if (line == 0 && headers) {
      for (size_t i = 0; i < columns.size(); ++i) {
        // Names come from the caller's list, so a name unknown to the cursor still heads its empty
        // column.
        if (fields[i] != nullptr) out += fields[i]->FieldName.Str();
        add(i);
      }
    }
    if (line == 0) {
      line = 1;
      report.Report(0, count);
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const TColumn& column = columns[i];
      const TFieldDefinition& field = column.Definition;
      // A column without a field, a blob or a null puts nothing between its separators, but add
      // still runs, so the columns after it keep their places.
      if (column.Field != 0 && field.DataType != dtBlob) {
        std::memset(value, 0, sizeof value);
        bool isNull = false;
        GetField(column.Field, record.data(), value, isNull);
        if (!isNull) {
          const bool converted = ConvertValue(value, field, true, formats);
          if (!converted)
            fail("Error exporting data value" + OnLine(line + (headers ? 1 : 0)),
                 field.FieldName.Str());
          // Makes sure the text ends within the buffer, as it is scanned for its zero byte below.
          value[VALUE_BUFFER_SIZE - 1] = 0;
          const char* text = reinterpret_cast<const char*>(value);
          // Strings are quoted even when empty, which tells an empty string from a null, for which
          // nothing is written.
          if (field.DataType == dtString) {
            out += '"';
            // Runs without quotes go in whole; each quote is doubled.
            for (const char* c = text;;) {
              const char* quote = std::strchr(c, '"');
              if (quote == nullptr) {
                out += c;
                break;
              }
              // The quote is taken with the run before it and the next line adds the second one:
              // a"b becomes a"" and then b.
              out.append(c, static_cast<size_t>(quote - c) + 1);
              out += '"';
              c = quote + 1;
            }
            out += '"';
          } else {
            out += text;
          }
        }
      }
      add(i);
    }
    report.Report(line, count);
    ++line;
  }
  flush();
  report.Finish();
}

}  // namespace tessel
