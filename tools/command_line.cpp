/*
 * Checks an argument list against a TCommandSpec and writes usage and help text from the same
 * spec. ParseCommandLine walks the arguments once from left to right, resolves each option through
 * FindOption and fills the private maps and operand list of TCommandLine, which its accessors then
 * read. The operand count is checked after the walk, so an unknown option is reported before a
 * wrong count. CommandHelp puts the text of CommandSynopsis on its usage line.
 */
#include "tools/command_line.h"

#include <algorithm>
#include <cctype>

namespace tessel::tool {
namespace {

// Matches the whole name with its dashes, without abbreviations. The pointer leads into
// spec.options, so it holds only while the spec lives unchanged.
const TOptionSpec* FindOption(const TCommandSpec& spec, const std::string& name) {
  const auto it = std::find_if(spec.options.begin(), spec.options.end(),
                               [&](const TOptionSpec& option) { return option.name == name; });
  return it == spec.options.end() ? nullptr : &*it;
}

std::string OperandCountMessage(const TCommandSpec& spec) {
  if (spec.maxOperands == 0) return "takes no operands";
  return "expects " + spec.operands;
}

}  // namespace

// An empty result can also mean the option was given as "--name="; Has tells the two apart.
const std::string& TCommandLine::Value(const std::string& option) const {
  static const std::string none;
  const auto it = values_.find(option);
  return it == values_.end() ? none : it->second;
}

const std::vector<std::string>& TCommandLine::Values(const std::string& option) const {
  static const std::vector<std::string> none;
  const auto it = allValues_.find(option);
  return it == allValues_.end() ? none : it->second;
}

TCommandLine ParseCommandLine(const TCommandSpec& spec, const TArguments& arguments) {
  TCommandLine line;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      if (!optionsEnded && argument == "-h") {
        line.helpAsked_ = true;
        return line;
      }
      line.operands_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help") {
      line.helpAsked_ = true;
      return line;
    }
    const size_t equals = argument.find('=');
    // Without '=' equals is npos and substr takes the whole argument. Only the first '=' splits,
    // so "--filter=a=b" gives the value "a=b".
    const std::string name = argument.substr(0, equals);
    const TOptionSpec* option = FindOption(spec, name);
    if (option == nullptr) throw TUsageError{"unknown option '" + name + "'"};
    if (option->valueName.empty()) {
      if (equals != std::string::npos) throw TUsageError{name + " takes no value"};
      // Has looks for the key, so an empty entry is enough to mark the option as given.
      line.values_[name].clear();
    } else {
      if (equals == std::string::npos && i + 1 >= arguments.size()) {
        throw TUsageError{name + " expects " + option->valueName};
      }
      // The next argument is taken as it stands, even when it starts with "--", and ++i keeps the
      // loop from reading it again.
      const std::string value = equals != std::string::npos ? argument.substr(equals + 1) : arguments[++i];
      line.values_[name] = value;
      line.allValues_[name].push_back(value);
    }
  }
  if (line.operands_.size() < spec.minOperands || line.operands_.size() > spec.maxOperands) {
    throw TUsageError{OperandCountMessage(spec)};
  }
  return line;
}

std::string CommandSynopsis(const TCommandSpec& spec) {
  std::string synopsis = "tessel " + spec.name;
  if (!spec.options.empty()) synopsis += " [OPTIONS]";
  if (!spec.operands.empty()) synopsis += " " + spec.operands;
  return synopsis;
}

std::string CommandHelp(const TCommandSpec& spec) {
  // The summary as a sentence.
  std::string summary = spec.summary;
  if (!summary.empty()) {
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  }
  std::string help = "Usage: " + CommandSynopsis(spec) + "\n\n" + summary + ".\n";
  if (!spec.details.empty()) help += "\n" + spec.details;
  help += "\nOptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const TOptionSpec& option : spec.options) {
    rows.emplace_back(option.name + (option.valueName.empty() ? "" : " " + option.valueName),
                      option.help);
  }
  rows.emplace_back("--help", "show this help");
  rows.emplace_back("--", "end of the options: what follows are operands");
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    // width is the longest left part, so the subtraction cannot go below zero: with width 19 the 9
    // characters of "--reverse" are followed by 12 spaces.
    help += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
  }
  return help;
}

}  // namespace tessel::tool
