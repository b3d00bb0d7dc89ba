/*
 * Picks a command by the first argument, runs it and turns the outcome into text and an exit code.
 * RunTool() calls Run(), which answers help and version requests itself and hands a command to
 * RunCommand(). There the specification widened by SpecOf() parses the arguments, and only then
 * does the engine start and the command's own function run. Exceptions thrown on the way end in
 * the handlers of RunCommand(), which print the message and choose between exit codes 1 and 2.
 */
#include "tools/tool.h"

#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "tools/remote_login.h"
#include "tools/table_access.h"

namespace tessel::tool {
namespace {

constexpr const char* kVersion = "tessel 0.1.0";

// A command missing from this list can neither be run by name nor appear in the help, which prints
// the commands in this order. The list is built at the first call, so it does not depend on the
// order in which static objects of other files are set up.
const std::vector<const TToolCommand*>& Commands() {
  static const std::vector<const TToolCommand*> commands = {
      &TablesCommand(),   &InfoCommand(),    &DumpCommand(),   &EvalCommand(),
      &VerifyCommand(),   &RepairCommand(),  &OptimizeCommand(), &UpgradeCommand(),
      &CopyCommand(),     &RenameCommand(),  &EmptyCommand(),  &DropCommand(),
      &ImportCommand(),   &ExportCommand(),  &SqlCommand(),    &DemoCommand(),
  };
  return commands;
}

const TToolCommand* FindCommand(const std::string& name) {
  for (const TToolCommand* command : Commands()) {
    if (command->spec.name == name) return command;
  }
  return nullptr;
}

// SpecOf() declares the option and RunCommand() reads it, both through this constant, so the two
// spellings cannot drift apart.
constexpr const char* kDurabilityOption = "--durability";
constexpr const char* kDurabilityUsage = "--durability takes off, normal or full";

// The commands that write tables take the session's durability level.
bool Writes(const TToolCommand& command) {
  // Commands are compared by address. This works because an accessor such as ImportCommand()
  // returns the same static object at each call; one that returned a copy would never match.
  for (const TToolCommand* writer :
       {&RepairCommand(), &OptimizeCommand(), &UpgradeCommand(), &CopyCommand(), &EmptyCommand(),
        &ImportCommand(), &SqlCommand(), &DemoCommand()}) {
    if (writer == &command) return true;
  }
  return false;
}

// The table commands that run on a tessel-server with --remote (sql has
// its own help for it).
bool RunsRemotely(const TToolCommand& command) {
  // Being listed here both adds the remote options to the command's specification and lets
  // RunCommand() log in for it. eval, sql and demo are left out.
  for (const TToolCommand* table :
       {&TablesCommand(), &InfoCommand(), &DumpCommand(), &VerifyCommand(), &RepairCommand(),
        &OptimizeCommand(), &UpgradeCommand(), &CopyCommand(), &RenameCommand(),
        &EmptyCommand(), &DropCommand(), &ImportCommand(), &ExportCommand()}) {
    if (table == &command) return true;
  }
  return false;
}

// The command's own description, with the options every writing command
// and every table command share.
TCommandSpec SpecOf(const TToolCommand& command) {
  // Works on a copy: the command's own specification is shared and static, and appending to it
  // would repeat the added text and options at each call.
  TCommandSpec spec = command.spec;
  if (RunsRemotely(command)) {
    spec.details +=
        "With --remote HOST[:PORT] the command runs on a tessel-server (port 12005\n"
        "unless given) in its database named DIR, as the user of --user; the password\n"
        "comes from TESSEL_PASSWORD, else it is asked for. Output and exit codes are\n"
        "those of a local database. Table names stay names: the server refuses paths.\n";
    if (&command == &ImportCommand() || &command == &ExportCommand() ||
        &command == &CopyCommand()) {
      spec.details +=
          "Remotely, FILE is a plain file name in the database's directory on the\n"
          "server (not a file here), and --to names another database of the server.\n";
    }
    spec.options.push_back(
        {"--remote", "HOST[:PORT]", "run on a tessel-server; DIR names its database"});
    spec.options.push_back({"--user", "NAME", "the user name on the server (with --remote)"});
  }
  if (Writes(command)) {
    spec.options.push_back({kDurabilityOption, "LEVEL",
                            "off (no journal), normal (the default: a killed process) or full "
                            "(also a power loss)"});
  }
  return spec;
}

std::string Help() {
  std::string help =
      "Usage: tessel COMMAND [OPTIONS] [OPERANDS]\n"
      "\n"
      "Commands:\n";
  for (const TToolCommand* command : Commands()) {
    std::string left = command->spec.name + " " + command->spec.operands;
    // Pads the left column to 22 characters so that the summaries line up: "import DIR TABLE FILE"
    // has 21 and gets one blank. A longer one, such as "export DIR TABLE [FILE]" with 23, is not
    // cut and pushes its summary one column to the right.
    if (left.size() < 22) left += std::string(22 - left.size(), ' ');
    help += "  " + left + "  " + command->spec.summary + "\n";
  }
  help +=
      "  help COMMAND            the options of a command (also: tessel COMMAND --help)\n"
      "  --version               print the version\n"
      "  --help                  print this help\n"
      "\n"
      "Results go to standard output. A failure prints the engine's message on\n"
      "standard error and exits with 1; wrong arguments exit with 2.\n";
  return help;
}

int Usage(std::ostream& err, const std::string& prefix, const std::string& message,
          const std::string& helpCommand) {
  err << prefix << ": " << message << "\nTry '" << helpCommand << "'.\n";
  return EXIT_USAGE;
}

// The engine's message for a failure that is not an engine error.
std::string EngineMessage(uint16_t code, const char* text) {
  // RaiseError() builds the message from the code and text, so the error is raised only to be
  // caught at once and read.
  try {
    RaiseError(code, {}, {}, {}, {}, {}, {}, text);
  } catch (const ETesselEngineError& e) {
    return e.Message();
  }
}

int RunCommand(const TToolCommand& command, const TArguments& arguments,
               const TToolStreams& streams) {
  const std::string prefix = "tessel " + command.spec.name;
  try {
    const TCommandSpec spec = SpecOf(command);
    const TCommandLine line = ParseCommandLine(spec, arguments);
    // Help is answered before the engine starts, so it needs neither a database nor a login.
    if (line.HelpAsked()) {
      streams.out << CommandHelp(spec);
      return 0;
    }
    TDurability durability = duNormal;
    const bool setDurability = !line.Values(kDurabilityOption).empty();
    // A level such as "fast" is refused here as a usage error, before anything is opened. Without
    // the option the session keeps the level it has, and the duNormal above is never applied.
    if (setDurability && !DurabilityFromName(line.Value(kDurabilityOption), durability)) {
      throw TUsageError{kDurabilityUsage};
    }
    // Applies to the commands of RunsRemotely() alone; sql is not among them and passes this
    // check.
    if (line.Has("--user") && !line.Has("--remote") && RunsRemotely(command))
      throw TUsageError{"--user goes with --remote"};
    TEngineGuard engine;
    if (setDurability) GetCurrentDataSession().SetDurability(durability);
    // Declared after the engine guard, so the login is destroyed first, while the engine is still
    // running. Both are gone before a handler below runs.
    std::optional<TRemoteLogin> login;
    if (RunsRemotely(command) && line.Has("--remote")) login.emplace(line);
    return command.run(line, streams);
  } catch (const TUsageError& e) {
    // The one handler that returns by itself, with 2. The others print and fall through to the
    // failure code 1 at the end.
    return Usage(streams.err, prefix, e.message, "tessel help " + command.spec.name);
  } catch (const THintedFailure& e) {
    streams.err << e.message << "\n" << e.hint << "\n";
  } catch (const ETesselEngineError& e) {
    streams.err << e.Message() << "\n";
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand before the general
    // one to keep its own error code.
    streams.err << EngineMessage(TESSEL_OSENOMEM, "") << "\n";
  } catch (const std::exception& e) {
    streams.err << EngineMessage(TESSEL_OSUNKNOWN, e.what()) << "\n";
  }
  return EXIT_ENGINE_FAILURE;
}

int Run(const TArguments& arguments, std::ostream& out, std::ostream& err, bool showProgress) {
  if (arguments.empty()) {
    err << Help();
    return EXIT_USAGE;
  }
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || (name == "help" && arguments.size() == 1)) {
    out << Help();
    return 0;
  }
  if (name == "--version") {
    out << kVersion << "\n";
    return 0;
  }
  if (name == "help") {
    // arguments[1] exists here: "help" on its own was answered above.
    const TToolCommand* command = FindCommand(arguments[1]);
    if (arguments.size() > 2) return Usage(err, "tessel help", "expects one command", "tessel --help");
    if (command == nullptr) {
      return Usage(err, "tessel help", "unknown command '" + arguments[1] + "'", "tessel --help");
    }
    out << CommandHelp(SpecOf(*command));
    return 0;
  }
  const TToolCommand* command = FindCommand(name);
  if (command == nullptr) {
    // The dash only chooses the wording: "--foo" is an unknown option, while a lone "-" is an
    // unknown command.
    const bool option = name.size() > 1 && name[0] == '-';
    return Usage(err, "tessel", (option ? "unknown option '" : "unknown command '") + name + "'",
                 "tessel --help");
  }
  const TToolStreams streams{out, err, showProgress};
  return RunCommand(*command, TArguments(arguments.begin() + 1, arguments.end()), streams);
}

}  // namespace

int RunTool(const TArguments& arguments, std::ostream& out, std::ostream& err,
            bool showProgress) {
  const int result = Run(arguments, out, err, showProgress);
  // Results that did not reach their file (a full disk) are a failure, not
  // a success.
  out.flush();
  // Only a success is turned into a failure; a command that has already failed keeps its own exit
  // code.
  if (result == 0 && !out) {
    err << "tessel: the results could not be written to standard output\n";
    return EXIT_ENGINE_FAILURE;
  }
  return result;
}

}  // namespace tessel::tool
