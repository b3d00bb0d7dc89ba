// The one argument parser every command of the tool shares.
//
// A command describes itself once (TCommandSpec): its synopsis, what it
// does, its options and its operands. The same description parses its
// arguments and writes its help, so the two cannot disagree.
//
// Rules, as shells of other databases have them:
// - "--name" is an option, "--name VALUE" or "--name=VALUE" one with a value;
// - "--help" or "-h" asks for the command's help;
// - "--" ends the options: everything after it is an operand;
// - any other argument, including one that starts with a single "-" (an
//   expression such as "-1 + 2"), is an operand.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessel::tool {

using TArguments = std::vector<std::string>;

// Wrong arguments: the tool prints the message and how to get help, and
// exits with 2.
struct TUsageError {
  std::string message;
};

struct TOptionSpec {
  std::string name;       // with its dashes: "--index"
  std::string valueName;  // "NAME"; empty for an option without a value
  std::string help;       // one line
};

struct TCommandSpec {
  std::string name;      // "dump"
  std::string operands;  // "DIR TABLE", as shown in the synopsis
  std::string summary;   // one line, for the list of commands
  std::string details;   // further lines of the command's help (may be empty)
  std::vector<TOptionSpec> options;
  size_t minOperands = 0;
  size_t maxOperands = 0;
};

class TCommandLine {
 public:
  // True when the option without a value was given.
  bool Has(const std::string& option) const { return values_.count(option) != 0; }
  // The value of an option with a value (the last one given); empty when
  // it was not given.
  const std::string& Value(const std::string& option) const;
  // Every value of an option with a value, in the order given.
  const std::vector<std::string>& Values(const std::string& option) const;
  const TArguments& Operands() const { return operands_; }
  bool HelpAsked() const { return helpAsked_; }

 private:
  friend TCommandLine ParseCommandLine(const TCommandSpec& spec, const TArguments& arguments);

  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> allValues_;
  TArguments operands_;
  bool helpAsked_ = false;
};

// Parses the arguments of one command (the command name not among them).
// Raises TUsageError for an option the command does not know, an option
// without its value, a value given to an option that takes none, and the
// wrong number of operands. A request for help returns at once, whatever
// else the arguments hold.
TCommandLine ParseCommandLine(const TCommandSpec& spec, const TArguments& arguments);

// The command's help: usage line, summary, details and options.
std::string CommandHelp(const TCommandSpec& spec);

// "tessel dump [OPTIONS] DIR TABLE"
std::string CommandSynopsis(const TCommandSpec& spec);

}  // namespace tessel::tool
