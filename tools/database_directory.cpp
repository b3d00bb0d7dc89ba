/*
 * Checks that a directory operand names an existing directory. On failure it pairs the engine's
 * own error text with a hint on what to do. RequireDatabaseDirectory passes remote sessions
 * through unchecked; for a local one MissingDirectoryHint looks first at the drive mapping, then
 * at the mapped path.
 */
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/common/engine_error.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "platform/os/os.h"
#include "tools/tool.h"

namespace tessel::tool {
namespace {

// What to do about a database directory that is not there.
std::string MissingDirectoryHint(const std::string& directory) {
  const bool hasDrive = directory.size() >= 2 && directory[1] == ':' &&
                        std::isalpha(static_cast<unsigned char>(directory[0])) != 0;
  if (hasDrive) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(directory[0])));
    // "d:\data" asks for TESSEL_DRIVE_D; the letter is upper-cased so both spellings share one
    // variable.
    const std::string variable = std::string("TESSEL_DRIVE_") + letter;
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == '\0') {
      return "The drive " + std::string(1, letter) + ": is not mapped: set the environment " +
             "variable " + variable + " to the directory it stands for.";
    }
  }
  const std::string mapped = os::OSMapPath(directory);
  const std::string shown =
      "'" + directory + "'" + (mapped != directory ? " ('" + mapped + "')" : "");
  // With an error_code, exists reports failure by returning false instead of throwing, so a path
  // that cannot be examined reads as missing.
  std::error_code error;
  if (std::filesystem::exists(mapped, error)) return shown + " is not a directory.";
  return "The directory " + shown + " does not exist.";
}

}  // namespace

void RequireDatabaseDirectory(const std::string& directory) {
  // A remote session names the server's database; the server checks it.
  if (GetCurrentDataSession().IsRemote()) return;
  if (!directory.empty() && os::OSDirectoryExists(directory)) return;
  const std::string hint = directory.empty() ? "Name a database directory."
                                             : MissingDirectoryHint(directory);
  // The engine error is raised only to be caught here, which gives its message for the
  // THintedFailure.
  try {
    RaiseError(TESSEL_REMOTEINVDB, {}, {}, directory);
  } catch (const ETesselEngineError& e) {
    throw THintedFailure{e.Message(), hint};
  }
}

}  // namespace tessel::tool
