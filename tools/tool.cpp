#include "tools/tool.h"

#include <exception>
#include <functional>
#include <map>
#include <ostream>

#include "engine/common/engine_error.h"
#include "engine/core/engine.h"

namespace tessel::tool {
namespace {

constexpr const char* kVersion = "tessel 0.1.0";

constexpr const char* kHelp =
    "Usage: tessel COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  tables DIR              list the tables of the database directory DIR, one a line\n"
    "  info [--json] DIR TABLE show a table's header and field definitions\n"
    "  demo DIR                create a small demo database in DIR\n"
    "  eval [--type] EXPR      evaluate a constant expression and print its value\n"
    "                          (--type: its data type name first, on a line of its own)\n"
    "  dump [OPTIONS] DIR TABLE\n"
    "                          write a table's records as CSV: a header line of field\n"
    "                          names, then one line per record\n"
    "      --index NAME        walk that index (\"\" the primary index)\n"
    "      --from KEY, --to KEY  only keys whose first field lies in that range\n"
    "      --reverse           walk from the last record to the first\n"
    "  --version               print the version\n"
    "  --help                  print this help\n"
    "\n"
    "A failure prints the engine's message on standard error and exits with 1;\n"
    "wrong arguments exit with 2.\n";

using TCommand = std::function<int(const TArguments&, std::ostream&)>;

const std::map<std::string, TCommand>& Commands() {
  static const std::map<std::string, TCommand> commands = {
      {"tables", CommandTables},
      {"info", CommandInfo},
      {"demo", CommandDemo},
      {"eval", CommandEval},
      {"dump", CommandDump},
  };
  return commands;
}

}  // namespace

int RunTool(const TArguments& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    err << kHelp;
    return EXIT_USAGE;
  }
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h") {
    out << kHelp;
    return 0;
  }
  if (name == "--version") {
    out << kVersion << "\n";
    return 0;
  }
  const auto command = Commands().find(name);
  if (command == Commands().end()) {
    err << "tessel: unknown command '" << name << "'\nTry 'tessel --help'.\n";
    return EXIT_USAGE;
  }
  try {
    TEngineGuard engine;
    return command->second(TArguments(arguments.begin() + 1, arguments.end()), out);
  } catch (const TUsageError& e) {
    err << "tessel " << name << ": " << e.message << "\nTry 'tessel --help'.\n";
    return EXIT_USAGE;
  } catch (const ETesselEngineError& e) {
    err << e.Message() << "\n";
    return EXIT_ENGINE_FAILURE;
  } catch (const std::exception& e) {
    err << "tessel: " << e.what() << "\n";
    return EXIT_ENGINE_FAILURE;
  }
}

}  // namespace tessel::tool
