/*
 * Passes the arguments after the program name to RunTool, allowing progress only when standard
 * error is a terminal and standard output is not.
 */
#include <iostream>

#include "platform/os/os.h"
#include "tools/tool.h"

int main(int argc, char** argv) {
  const tessel::tool::TArguments arguments(argv + 1, argv + argc);
  return tessel::tool::RunTool(arguments, std::cout, std::cerr,
                               tessel::os::OSIsTerminal(tessel::os::ssError) &&
                                   !tessel::os::OSIsTerminal(tessel::os::ssOutput));
}
