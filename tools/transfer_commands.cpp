// tessel import and tessel export: delimited text into and out of a table
// through the engine's import and export, with their progress on standard
// error.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// TransferOptions() spells out these two defaults in its help texts, so a change here has to be
// made there too.
const char* const kDefaultDateFormat = "yyyy-mm-dd";
const char* const kDefaultTimeFormat = "hh:nn:ss.zzz";

// Progress of one transfer: a line a terminal redraws, else one line per
// step; nothing with --quiet.
class TTransferPrinter {
 public:
  TTransferPrinter(const TToolStreams& streams, std::string step)
      : streams_(streams), step_(std::move(step)) {}
  // A transfer that fails at 40% leaves the cursor at the end of the bar. This ends that line
  // while the exception unwinds, before RunCommand() prints the error, so the message starts on a
  // line of its own.
  ~TTransferPrinter() {
    if (barShown_) streams_.err << "\n";
  }
  TTransferPrinter(const TTransferPrinter&) = delete;
  TTransferPrinter& operator=(const TTransferPrinter&) = delete;

  static bool Report(void* owner, TDataCursor&, int32_t percent) {
    // `owner` is the pointer registered together with this callback and has to be a
    // TTransferPrinter, since the cast checks nothing.
    auto* self = static_cast<TTransferPrinter*>(owner);
    if (self->streams_.showProgress) {
      self->streams_.err << "\r" << self->step_ << " " << percent << "%" << std::flush;
      // At 40% the bar stays open and the destructor still owes a line break; at 100% the break is
      // written here and the destructor adds none.
      self->barShown_ = percent < 100;
      if (percent == 100) self->streams_.err << "\n";
    } else {
      self->streams_.err << self->step_ << " " << percent << "%\n";
    }
    return true;
  }

 private:
  // Kept by reference, so the streams have to outlive the printer.
  const TToolStreams& streams_;
  std::string step_;
  bool barShown_ = false;
};

struct TTransferSettings {
  char delimiter = ',';
  bool headers = false;
  std::string dateFormat = kDefaultDateFormat;
  std::string timeFormat = kDefaultTimeFormat;
  char decimalSeparator = '.';
  std::vector<std::string> fieldNames;  // empty: every field of the table
};

char OneCharacter(const std::string& option, const std::string& value) {
  // Accepts the word "tab" as well as a backslash followed by "t", because a real tab is awkward
  // to type in a shell.
  if (value == "tab" || value == "\\t") return '\t';
  // The size counts bytes, so a character that takes several bytes in UTF-8 is refused, as is an
  // empty value. Quotes are refused because they enclose values in the text, and line breaks
  // because they end its lines.
  if (value.size() != 1 || value[0] == '\0' || value[0] == '\r' || value[0] == '\n' ||
      value[0] == '"' || value[0] == '\'')
    throw TUsageError{option + " takes one character other than a quote or line break, or 'tab'"};
  return value[0];
}

TTransferSettings ReadSettings(const TCommandLine& line) {
  TTransferSettings settings;
  if (line.Has("--delimiter")) settings.delimiter = OneCharacter("--delimiter", line.Value("--delimiter"));
  if (line.Has("--decimal"))
    settings.decimalSeparator = OneCharacter("--decimal", line.Value("--decimal"));
  // Compared after both options are read, so that defaults count too: "--decimal ," alone is
  // refused because the delimiter is still a comma, which would make 1,5 look like two values.
  if (settings.decimalSeparator == settings.delimiter)
    throw TUsageError{"the decimal separator must differ from the delimiter"};
  settings.headers = line.Has("--header");
  if (line.Has("--date-format")) settings.dateFormat = line.Value("--date-format");
  if (line.Has("--time-format")) settings.timeFormat = line.Value("--time-format");
  if (line.Has("--fields")) {
    // Names are split at commas whatever --delimiter says; that option concerns the data file
    // only.
    const std::string& list = line.Value("--fields");
    size_t start = 0;
    for (;;) {
      const size_t end = list.find(',', start);
      // For "id, name" the first comma is at 2 and gives "id"; the next search starts at 3, finds
      // none, and the rest of the list gives "name" once trimmed. A length of npos takes
      // everything up to the end.
      std::string name = TrimBlanks(list.substr(start, end == std::string::npos ? end : end - start));
      // "id," ends in an empty piece and is refused, and so is an empty list. An empty
      // `fieldNames` therefore means that --fields was not given.
      if (name.empty()) throw TUsageError{"--fields holds an empty field name"};
      settings.fieldNames.push_back(std::move(name));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return settings;
}

// A cursor on DIR TABLE of the current session, closed with its database.
class TTransferCursor {
 public:
  // The last argument opens the cursor for writing, which import needs to append its records.
  TTransferCursor(const std::string& directory, const std::string& table)
      : database_(directory), cursor_(database_.Database(), table, false) {}

  TDataCursor& Cursor() { return *cursor_; }

  // The definitions of the named fields, or of every field.
  std::vector<TFieldDefinition> Fields(const std::vector<std::string>& names) const {
    std::vector<TFieldDefinition> fields;
    if (names.empty()) {
      // Field numbers run from 1 up to and including the field count.
      for (int32_t n = 1; n <= cursor_->GetFieldCount(); ++n)
        fields.push_back(cursor_->GetFieldDefinition(n));
      return fields;
    }
    // The result follows the order of `names`, not that of the table: "name,id" gives name first,
    // which sets the order of the columns in the text. A name given twice gives its field twice.
    for (const std::string& name : names) {
      bool found = false;
      for (int32_t n = 1; n <= cursor_->GetFieldCount() && !found; ++n) {
        const TFieldDefinition field = cursor_->GetFieldDefinition(n);
        if (SameNameIgnoringCase(field.FieldName.Str(), name)) {
          fields.push_back(field);
          found = true;
        }
      }
      // An unknown name stops the command here, before the transfer starts, with an error that
      // carries the database, table and field names.
      if (!found)
        RaiseTableError(TESSEL_OUTOFRANGE, database_.Database().Name(), cursor_->TableName(),
                        name);
    }
    return fields;
  }

 private:
  TOpenDatabase database_;  // declared first: closed after the cursor
  TTableCursor cursor_;
};

// The slots point into `fields`, so that vector has to stay alive and unchanged while they are
// used. Both callers keep it in a const local; passing a temporary would leave the pointers
// dangling.
std::vector<const TFieldDefinition*> Slots(const std::vector<TFieldDefinition>& fields) {
  std::vector<const TFieldDefinition*> slots;
  for (const TFieldDefinition& field : fields) slots.push_back(&field);
  return slots;
}

int RunImport(const TCommandLine& line, const TToolStreams& streams) {
  const TTransferSettings settings = ReadSettings(line);
  // Checked before the database is opened, so contradictory options touch no table.
  if (settings.headers && !settings.fieldNames.empty())
    throw TUsageError{"--header and --fields cannot be given together: the header line names the fields"};
  TTransferCursor transfer(line.Operands()[0], line.Operands()[1]);
  TTransferPrinter printer(streams, "Importing");
  // With --quiet no callback is registered, so the printer never draws and its destructor has no
  // line to end.
  if (!line.Has("--quiet")) transfer.Cursor().SetImportProgressCallback(&printer, &TTransferPrinter::Report);
  // With --header the list stays empty and the slot count is 0, as the header line names the
  // fields. Without it, Fields() gives those of --fields or, when none are named, every field in
  // table order.
  const std::vector<TFieldDefinition> fields =
      settings.headers ? std::vector<TFieldDefinition>{} : transfer.Fields(settings.fieldNames);
  const std::vector<const TFieldDefinition*> slots = Slots(fields);
  transfer.Cursor().ImportTable(line.Operands()[2], settings.delimiter,
                                static_cast<uint16_t>(slots.size()), slots.data(),
                                settings.dateFormat, settings.timeFormat,
                                settings.decimalSeparator, settings.headers);
  return 0;
}

// A temporary file for an export to standard output, removed at the end.
class TTemporaryFile {
 public:
  TTemporaryFile() {
    std::string pattern = "/tmp/tessel-export-XXXXXX";
    // mkstemp() replaces the six X's in place, so `pattern` has to be writable and holds the real
    // name afterwards. It also creates the file, which reserves the name; the descriptor is closed
    // because the export works by path.
    const int fd = ::mkstemp(pattern.data());
    // Throwing here skips the destructor, so nothing is unlinked when no file was created.
    if (fd < 0) throw THintedFailure{"cannot create a temporary file in /tmp", "give a FILE to export to"};
    ::close(fd);
    path_ = pattern;
  }
  // Also runs when the export raises, as the owner in RunExport() is a local smart pointer.
  ~TTemporaryFile() { ::unlink(path_.c_str()); }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

int RunExport(const TCommandLine& line, const TToolStreams& streams) {
  const TTransferSettings settings = ReadSettings(line);
  TTransferCursor transfer(line.Operands()[0], line.Operands()[1]);
  TTransferPrinter printer(streams, "Exporting");
  if (!line.Has("--quiet")) transfer.Cursor().SetExportProgressCallback(&printer, &TTransferPrinter::Report);
  const std::vector<TFieldDefinition> fields = transfer.Fields(settings.fieldNames);
  const std::vector<const TFieldDefinition*> slots = Slots(fields);
  // FILE is the only optional operand, so a third operand means that the export goes to a file.
  const bool toFile = line.Operands().size() > 2;
  // A remote export writes its file on the server.
  if (!toFile && GetCurrentDataSession().IsRemote())
    throw TUsageError{"with --remote, export needs a FILE (written on the server)"};
  // Declared at function level so that the file outlives both the export into it and the copy to
  // the output stream.
  std::unique_ptr<TTemporaryFile> temporary;
  if (!toFile) temporary = std::make_unique<TTemporaryFile>();
  const std::string& path = toFile ? line.Operands()[2] : temporary->Path();
  transfer.Cursor().ExportTable(path, settings.delimiter, static_cast<uint16_t>(slots.size()),
                                slots.data(), settings.dateFormat, settings.timeFormat,
                                settings.decimalSeparator, settings.headers);
  if (!toFile) {
    std::ifstream in(path, std::ios::binary);
    streams.out << in.rdbuf();
    streams.out.flush();
  }
  return 0;
}

// One list for both commands, copied into the specification of each. An option added here has an
// effect only once ReadSettings() or the run functions read it.
const std::vector<TOptionSpec>& TransferOptions() {
  static const std::vector<TOptionSpec> options = {
      {"--delimiter", "CHAR", "the character between values (default ','; 'tab' for a tab)"},
      {"--header", "", "the first line holds the field names"},
      {"--fields", "LIST", "the fields of the columns, separated by commas (default: all)"},
      {"--date-format", "FORMAT", "format of dates (default yyyy-mm-dd)"},
      {"--time-format", "FORMAT", "format of times (default hh:nn:ss.zzz)"},
      {"--decimal", "CHAR", "decimal separator of floats and BCD values (default '.')"},
      {"--quiet", "", "print no progress"},
  };
  return options;
}

}  // namespace

const TToolCommand& ImportCommand() {
  // Static, so each call returns the same object; tool.cpp tells commands apart by its address.
  // SpecOf() adds the remote and durability options, which is why they are not listed here.
  static const TToolCommand command{
      {"import",
       "DIR TABLE FILE",
       "append the lines of the delimited text FILE to TABLE",
       "Each line that holds something becomes a record; blank lines are skipped.\n"
       "Values may be quoted with single or double quotes (a quote inside doubled);\n"
       "an empty value leaves the field at its default. With --header the first\n"
       "line names the field of each column; else --fields, or every field in order.\n"
       "A value that does not convert stops the import with the line it is on; the\n"
       "lines before it stay in the table. Lines end with CR LF (a bare LF is read\n"
       "too) and must be shorter than 64 KiB.\n",
       TransferOptions(),
       3,
       3},
      RunImport};
  return command;
}

const TToolCommand& ExportCommand() {
  // RunsRemotely() lists this command but Writes() does not, so it gains --remote and --user but
  // no --durability.
  static const TToolCommand command{
      {"export",
       "DIR TABLE [FILE]",
       "write the records of TABLE as delimited text to FILE or standard output",
       "Strings are written in double quotes (a quote inside doubled), nulls and\n"
       "blobs as nothing, lines end with CR LF. A table without records gives an\n"
       "empty file, even with --header.\n",
       TransferOptions(),
       2,
       3},
      RunExport};
  return command;
}

}  // namespace tessel::tool
