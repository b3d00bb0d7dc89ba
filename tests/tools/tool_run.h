// Running the tessel tool as a user would, for the tool's tests.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

namespace tessel {

struct TRun {
  int exitCode;
  std::string out;     // standard output, then standard error
  std::string stdOut;  // each of them alone
  std::string stdErr;
};

// Runs `command` through the shell (it must hold no single quote), its
// standard error kept apart.
inline TRun RunShellCommand(const std::string& command) {
  char errPath[] = "/tmp/tessel-tool-test-XXXXXX";
  const int errFile = ::mkstemp(errPath);
  if (errFile < 0) return {-1, {}, {}, {}};
  ::close(errFile);
  // The tool's exit code is appended after a "#" so one pipe carries both.
  const std::string wrapped = "sh -c '" + command + " 2>" + errPath + "; echo \"#$?\"'";
  TRun run{-1, {}, {}, {}};
  FILE* pipe = popen(wrapped.c_str(), "r");
  if (pipe != nullptr) {
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      run.stdOut.append(buffer.data(), n);
    }
    pclose(pipe);
  }
  const size_t mark = run.stdOut.rfind('#');
  if (mark != std::string::npos) {
    run.exitCode = std::stoi(run.stdOut.substr(mark + 1));
    run.stdOut.resize(mark);
  }
  run.stdErr = testing::ReadFileBytes(errPath);
  ::unlink(errPath);
  run.out = run.stdOut + run.stdErr;
  return run;
}

// Runs the tool through the shell with `arguments` (quoted for it, in
// double quotes), after `prefix` (such as "env NAME=VALUE").
inline TRun RunTool(const std::string& arguments, const std::string& prefix = "") {
  return RunShellCommand(prefix + " " + std::string(TESSEL_TOOL_PATH) + " " + arguments);
}

// Runs the shell script `lines`, in which $TESSEL names the tool, so that
// its arguments may be quoted in any way.
inline TRun RunToolScript(const std::string& lines) {
  char path[] = "/tmp/tessel-tool-script-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return {-1, {}, {}, {}};
  ::close(file);
  testing::WriteFileBytes(path, "TESSEL=" + std::string(TESSEL_TOOL_PATH) + "\n" + lines + "\n");
  TRun run = RunShellCommand(std::string("sh ") + path);
  ::unlink(path);
  return run;
}

}  // namespace tessel
