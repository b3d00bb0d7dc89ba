// The `tessel` command-line tool: one function per command, each described
// by a TCommandSpec that parses its arguments and writes its help.
//
// Standard output carries results alone; messages, warnings and progress go
// to standard error. Exit codes: 0 success, 1 a failure (the engine's
// message on standard error), 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/command_line.h"

namespace tessel::tool {

inline constexpr int EXIT_ENGINE_FAILURE = 1;
inline constexpr int EXIT_USAGE = 2;

// An engine failure with a line that tells the user what to do about it;
// the tool prints the engine's message, then the hint.
struct THintedFailure {
  std::string message;
  std::string hint;
};

struct TToolStreams {
  std::ostream& out;
  std::ostream& err;
  // Progress of long work may be drawn on `err`: it is a terminal, and the
  // results go elsewhere.
  bool showProgress = false;
};

struct TToolCommand {
  TCommandSpec spec;
  int (*run)(const TCommandLine& line, const TToolStreams& streams);
};

// Runs the tool; `showProgress` as in TToolStreams.
int RunTool(const TArguments& arguments, std::ostream& out, std::ostream& err,
            bool showProgress = false);

const TToolCommand& TablesCommand();
const TToolCommand& InfoCommand();
const TToolCommand& DemoCommand();
const TToolCommand& EvalCommand();
const TToolCommand& DumpCommand();
const TToolCommand& VerifyCommand();
const TToolCommand& RepairCommand();
const TToolCommand& RenameCommand();
const TToolCommand& EmptyCommand();
const TToolCommand& DropCommand();
const TToolCommand& ImportCommand();
const TToolCommand& ExportCommand();
const TToolCommand& OptimizeCommand();
const TToolCommand& UpgradeCommand();
const TToolCommand& CopyCommand();
const TToolCommand& SqlCommand();

// A table name operand: a name in the database, never a path. A name with
// a directory separator or drive colon in it, "." or ".." is refused with
// the engine's access error (11013), so that no command reaches a file
// outside the database directory.
std::string TableOperand(const std::string& name, const std::string& directory);

// Raises the engine's error for a database directory that does not exist
// (11293), with a hint that names the path, or, for an unmapped drive
// letter, the environment variable to set.
void RequireDatabaseDirectory(const std::string& directory);

}  // namespace tessel::tool
