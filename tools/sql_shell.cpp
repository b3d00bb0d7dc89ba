/*
 * Reads lines from a stream or a terminal and runs them as dot-commands or SQL. AddLine is the
 * centre: it sends a dot-command to DotCommand, or gathers text in `pending` until it ends with a
 * complete statement and then runs it in the session. A false result means leave, and it travels
 * up from DotCommand through AddLine and RunLines, also out of files run by .read. Failures are
 * exceptions; RunInteractive reports them and goes on, while RunInput lets them pass to its
 * caller.
 */
#include "tools/sql_shell.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "platform/os/os.h"
#include "tools/sql_schema.h"
#include "tools/sql_script.h"
#include "tools/table_access.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

constexpr const char* kPrompt = "tessel> ";
// As wide as the main prompt, so the lines of a statement start in the same column.
constexpr const char* kContinuationPrompt = "   ...> ";
// Files that .read one another stop here rather than exhausting the stack.
constexpr int kReadDepthLimit = 16;

constexpr const char* kHelp =
    ".help                  this list\n"
    ".tables                the tables of the database\n"
    ".schema [TABLE]        the CREATE statements of a table, or of every table\n"
    ".indexes TABLE         the indexes of a table\n"
    ".mode csv|json|table   how results are written\n"
    ".import FILE TABLE     append the lines of a CSV file with a header line to TABLE\n"
    ".export TABLE FILE     write TABLE to a CSV file with a header line\n"
    ".timer on|off          each statement's time after it\n"
    ".durability LEVEL      off|normal|full: what the commits after it survive\n"
    ".read FILE             run the statements and dot-commands of FILE\n"
    ".quit                  leave the shell\n"
    "Statements end with ';' and may span lines.\n";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The words of a dot-command; a word in double quotes may hold blanks.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      // There is no escape for a quote inside a quoted word, and a missing closing quote takes the
      // rest of the line. The pair "" gives an empty word, which still counts as an argument.
      for (++i; i < line.size() && line[i] != '"'; ++i) word += line[i];
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

[[noreturn]] void Refuse(const std::string& message) {
  throw THintedFailure{message, "Type .help for the dot-commands."};
}

// The counts include the command itself, so a command with two arguments expects 3 words.
void ExpectWords(const std::vector<std::string>& words, size_t low, size_t high,
                 const std::string& usage) {
  if (words.size() < low || words.size() > high) Refuse("Usage: " + usage);
}

// The file that keeps the shell's history: $TESSEL_SQL_HISTORY (empty: no
// history kept), else ~/.tessel_sql_history.
std::string HistoryFile() {
  // A variable that is set but empty is returned as it is. Callers take an empty path to mean no
  // history, which is also the result when HOME is missing or empty.
  if (const char* path = std::getenv("TESSEL_SQL_HISTORY")) return path;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.tessel_sql_history" : std::string();
}

}  // namespace

// The result of RunLines is dropped: for the outermost input, .quit and the end of the text both
// just end the run.
void TSqlShell::RunInput(std::istream& in) { RunLines(in); }

bool TSqlShell::RunLines(std::istream& in) {
  // Belongs to this input alone, so a file run by .read starts with no text pending, and its last
  // statement is finished before the caller's next line.
  std::string pending;
  std::string line;
  while (std::getline(in, line)) {
    if (!AddLine(line, pending)) return false;
  }
  Finish(pending);
  return true;
}

bool TSqlShell::AddLine(const std::string& line, std::string& pending) {
  // A leading dot marks a command only while no text is pending. Inside a statement, a line such
  // as ".5 + x" belongs to the SQL.
  if (Trim(pending).empty()) {
    pending.clear();
    const std::string trimmed = Trim(line);
    if (!trimmed.empty() && trimmed[0] == '.') return DotCommand(trimmed);
  }
  pending += line;
  // getline and readline strip the line break. It is put back so that words on two lines stay
  // apart and the places in error messages count the lines as typed.
  pending += '\n';
  // The test looks at the whole pending text. With "SELECT 1; SELECT 2" nothing runs yet, and a
  // ";" on the next line then runs both statements.
  if (EndsWithCompleteStatement(pending)) {
    // The text is taken out before it runs, so `pending` is already empty if the script throws.
    const std::string script = std::move(pending);
    pending.clear();
    session_.RunScript(script, out_, err_);
  }
  return true;
}

// Runs what is left at the end of the input, so the last statement needs no ";". Blank text is
// dropped.
void TSqlShell::Finish(std::string& pending) {
  const std::string script = std::move(pending);
  pending.clear();
  if (!Trim(script).empty()) session_.RunScript(script, out_, err_);
}

bool TSqlShell::DotCommand(const std::string& line) {
  const std::vector<std::string> words = Words(line);
  // There is at least one word, because AddLine passes a trimmed line that starts with a dot.
  const std::string& command = words[0];
  TDataDirectory& database = session_.Database();
  if (command == ".quit" || command == ".exit") {
    return false;
  } else if (command == ".help") {
    out_ << kHelp;
  } else if (command == ".tables") {
    ExpectWords(words, 1, 1, ".tables");
    for (const std::string& name : TableNames(database)) out_ << name << "\n";
  } else if (command == ".schema") {
    ExpectWords(words, 1, 2, ".schema [TABLE]");
    if (words.size() == 2) {
      out_ << TableSchema(database, words[1]);
    } else {
      for (const std::string& name : TableNames(database)) out_ << TableSchema(database, name);
    }
  } else if (command == ".indexes") {
    ExpectWords(words, 2, 2, ".indexes TABLE");
    for (const std::string& index : TableIndexes(database, words[1])) out_ << index << "\n";
  } else if (command == ".mode") {
    ExpectWords(words, 2, 2, ".mode csv|json|table");
    // An unknown name leaves the current mode as it was.
    if (!OutputModeFromName(words[1], session_.settings.mode)) Refuse("Usage: .mode csv|json|table");
  } else if (command == ".timer") {
    ExpectWords(words, 2, 2, ".timer on|off");
    if (words[1] != "on" && words[1] != "off") Refuse("Usage: .timer on|off");
    session_.settings.timer = words[1] == "on";
  } else if (command == ".durability") {
    ExpectWords(words, 2, 2, ".durability off|normal|full");
    TDurability durability = duNormal;
    if (!DurabilityFromName(words[1], durability)) Refuse("Usage: .durability off|normal|full");
    GetCurrentDataSession().SetDurability(durability);
  } else if (command == ".import") {
    ExpectWords(words, 3, 3, ".import FILE TABLE");
    Import(words[1], words[2]);
  } else if (command == ".export") {
    ExpectWords(words, 3, 3, ".export TABLE FILE");
    Export(words[1], words[2]);
  } else if (command == ".read") {
    ExpectWords(words, 2, 2, ".read FILE");
    // Checked before the file is opened, so a file that reads itself ends with this message.
    if (readDepth_ >= kReadDepthLimit) {
      Refuse(".read files nest deeper than " + std::to_string(kReadDepthLimit) + " levels");
    }
    std::ifstream file(words[1], std::ios::binary);
    if (!file) Refuse("Cannot open '" + words[1] + "'");
    ++readDepth_;
    // The destructor lowers the depth on each way out, also when a statement in the file throws.
    // The interactive shell goes on after such a failure, and without this the count would creep
    // up to the limit.
    struct TDepth {
      int& depth;
      ~TDepth() { --depth; }
    } depth{readDepth_};
    // Passes on a false from the file, so a .quit inside it leaves the shell and not just the
    // file.
    return RunLines(file);
  } else {
    Refuse("Unknown command '" + command + "'");
  }
  return true;
}

// The separator, date and time formats and decimal sign are the same as in Export; change them
// together, or exported files no longer fit the import.
void TSqlShell::Import(const std::string& file, const std::string& table) {
  TTableCursor cursor(session_.Database(), table, false);
  (*cursor).ImportTable(file, ',', 0, nullptr, "yyyy-mm-dd", "hh:nn:ss.zzz", '.', true);
}

void TSqlShell::Export(const std::string& table, const std::string& file) {
  TTableCursor cursor(session_.Database(), table, false);
  // Names each field of the table. The pointers rely on Fields() giving a reference into the
  // cursor, which therefore has to stay open until ExportTable returns.
  std::vector<const TFieldDefinition*> fields;
  for (const TFieldDefinition& field : (*cursor).Fields()) fields.push_back(&field);
  (*cursor).ExportTable(file, ',', static_cast<uint16_t>(fields.size()), fields.data(), "yyyy-mm-dd",
                        "hh:nn:ss.zzz", '.', true);
}

// Must be called from within a catch block: the bare throw raises the current exception again to
// sort it by type, and with none in flight it ends the program.
void TSqlShell::ReportFailure() {
  try {
    throw;
  } catch (const THintedFailure& e) {
    err_ << e.message << "\n" << e.hint << "\n";
  } catch (const ETesselEngineError& e) {
    err_ << e.Message() << "\n";
  } catch (const std::bad_alloc&) {
    // Has to come before std::exception, its base class, which would otherwise catch it first.
    err_ << "Out of memory\n";
  } catch (const std::exception& e) {
    err_ << e.what() << "\n";
  }
}

void TSqlShell::RunInteractive() {
  const std::string history = HistoryFile();
  // Results redirected away from the terminal keep to themselves: the
  // prompts and the echo of the line being edited go to standard error.
  if (!os::OSIsTerminal(os::ssOutput)) rl_outstream = stderr;
  using_history();
  if (!history.empty()) read_history(history.c_str());
  std::string pending;
  for (;;) {
    // Cleared before each prompt, so an empty line parts only the results that come from the same
    // input.
    session_.StartNewOutput();
    // Both streams are flushed so that earlier output appears before the prompt, which readline
    // writes by itself.
    out_.flush();
    err_.flush();
    char* input = readline(Trim(pending).empty() ? kPrompt : kContinuationPrompt);
    // A null pointer is the end of the input, such as Ctrl-D on an empty line.
    if (input == nullptr) break;
    // readline gives memory from malloc that the caller frees. Copying it first lets it be freed
    // before AddLine, which may throw.
    const std::string line = input;
    std::free(input);
    if (!Trim(line).empty()) add_history(line.c_str());
    try {
      if (!AddLine(line, pending)) break;
    } catch (...) {
      // The next line starts a new statement instead of being joined to text that failed.
      pending.clear();
      ReportFailure();
    }
  }
  try {
    // At the end of the input, a statement still lacking its ";" is run. It has its own handler,
    // so that a failure here does not keep the history from being saved.
    Finish(pending);
  } catch (...) {
    ReportFailure();
  }
  out_.flush();
  if (!history.empty()) write_history(history.c_str());
}

}  // namespace tessel::tool
