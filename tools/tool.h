// The `tessel` command-line tool: one function per command.
//
// Exit codes: 0 success, 1 an engine failure (its message on standard
// error), 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessel::tool {

inline constexpr int EXIT_ENGINE_FAILURE = 1;
inline constexpr int EXIT_USAGE = 2;

// Thrown by a command for wrong arguments; main prints the usage hint.
struct TUsageError {
  std::string message;
};

using TArguments = std::vector<std::string>;

int RunTool(const TArguments& arguments, std::ostream& out, std::ostream& err);

int CommandTables(const TArguments& arguments, std::ostream& out);
int CommandInfo(const TArguments& arguments, std::ostream& out);
int CommandDemo(const TArguments& arguments, std::ostream& out);
int CommandEval(const TArguments& arguments, std::ostream& out);
int CommandDump(const TArguments& arguments, std::ostream& out);

}  // namespace tessel::tool
