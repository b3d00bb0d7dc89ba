// tessel sql DIR [SCRIPT]: runs SQL statements against a database
// directory (or the in-memory database with --memory): the statements of
// SCRIPT, else those read from standard input, which on a terminal is an
// interactive shell.

#include <iostream>
#include <optional>
#include <string>

#include "platform/os/os.h"
#include "tools/remote_login.h"
#include "tools/sql_output.h"
#include "tools/sql_session.h"
#include "tools/sql_shell.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

int RunSql(const TCommandLine& line, const TToolStreams& streams) {
  const bool memory = line.Has("--memory");
  if (memory && line.Has("--remote")) throw TUsageError{"--memory and --remote exclude one another"};
  const TArguments& operands = line.Operands();
  // With --memory the sole operand is the script, so two are too many; otherwise the first operand
  // is the directory and must be there.
  if (memory ? operands.size() > 1 : operands.empty()) {
    throw TUsageError{memory ? "expects [SCRIPT] with --memory" : "expects DIR [SCRIPT]"};
  }
  // Each option given adds 1, so --csv with --json makes 2 and is refused.
  const int modes = line.Has("--csv") + line.Has("--json") + line.Has("--table");
  if (modes > 1) throw TUsageError{"--csv, --json and --table exclude one another"};

  TSqlSettings settings;
  // The terminal decides only the default; an explicit option below replaces it. Output sent to a
  // file or pipe is therefore CSV unless told otherwise.
  settings.mode = os::OSIsTerminal(os::ssOutput) ? TOutputMode::omTable : TOutputMode::omCsv;
  if (line.Has("--csv")) settings.mode = TOutputMode::omCsv;
  if (line.Has("--json")) settings.mode = TOutputMode::omJson;
  if (line.Has("--table")) settings.mode = TOutputMode::omTable;
  settings.verbose = line.Has("--verbose");
  settings.timer = line.Has("--timer");
  // Read before the login, so that an error in --param stops the command before a password is
  // asked for.
  TSqlParameters parameters = TSqlParameters::FromOptions(line.Values("--param"));

  // Declared before the session so that it is destroyed after it: the session ends first, then the
  // logout happens. It stays empty for a local database, and then no logout is tried.
  std::optional<TRemoteLogin> login;
  if (line.Has("--remote")) login.emplace(line);
  TSqlSession session(memory ? std::string() : operands[0], memory);
  session.settings = settings;
  session.parameters = std::move(parameters);
  // The script's position depends on --memory. With it, one operand is more than 0 and operand 0
  // runs as the script; without it, a lone DIR is not more than 1 and the statements come from
  // standard input.
  const size_t scriptOperand = memory ? 0 : 1;
  if (operands.size() > scriptOperand) {
    session.RunScript(operands[scriptOperand], streams.out, streams.err);
    return 0;
  }
  TSqlShell shell(session, streams.out, streams.err);
  // Input from a file or pipe goes through the same shell object and session, but by RunInput
  // instead of the interactive loop.
  if (os::OSIsTerminal(os::ssInput)) {
    shell.RunInteractive();
  } else {
    shell.RunInput(std::cin);
  }
  return 0;
}

}  // namespace

// The lower operand count is 0 because --memory needs no DIR; RunSql itself refuses a missing DIR
// in the other case. The entry is built on the first call and lasts until the program ends.
const TToolCommand& SqlCommand() {
  static const TToolCommand command{
      {"sql", "DIR [SCRIPT]", "run SQL statements against the database directory DIR",
       "SCRIPT holds statements separated by ';'. Each SELECT's result goes to standard\n"
       "output as CSV with a header line (the value texts of dump), as JSON lines\n"
       "with --json, or as an aligned table with --table (the default on a terminal);\n"
       "results are separated by one empty line, and nothing else is written there.\n"
       "A failing statement prints the engine's message and exits with 1; the\n"
       "statements before it stay done.\n"
       "Without SCRIPT the statements are read from standard input; on a terminal\n"
       "that is an interactive shell (.help lists its dot-commands), which keeps its\n"
       "history in ~/.tessel_sql_history (or $TESSEL_SQL_HISTORY; empty for none).\n"
       "--param N=VALUE gives the N-th '?' of each statement its value: 'text' in\n"
       "single quotes a string, NULL a null, a whole number an integer, a decimal\n"
       "number a float, anything else a string as written.\n"
       "With --remote HOST[:PORT] the statements run on a tessel-server (port 12005\n"
       "unless given) in its database named DIR, as the user of --user; the password\n"
       "comes from TESSEL_PASSWORD, else it is asked for. Output, parameters and the\n"
       "shell are the same as for a local database.\n",
       {{"--memory", "", "use the in-memory database (no DIR)"},
        {"--csv", "", "write results as CSV (the default unless on a terminal)"},
        {"--json", "", "write results as JSON lines: one object a row"},
        {"--table", "", "write results as an aligned table"},
        {"--param", "N=VALUE", "the value of the N-th '?' (may be given again)"},
        {"--verbose", "", "row counts of every statement on standard error"},
        {"--timer", "", "the time of every statement on standard error"},
        {"--remote", "HOST[:PORT]", "run on a tessel-server; DIR names its database"},
        {"--user", "NAME", "the user name on the server (with --remote)"}},
       0,
       2},
      RunSql};
  return command;
}

}  // namespace tessel::tool
