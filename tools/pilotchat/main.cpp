/*
 * Hands the arguments after the program name to the tool-script runner or the driver, whose result
 * becomes the exit status.
 */
#include <iostream>

#include "tools/pilotchat/driver.h"
#include "tools/pilotchat/toolscript.h"

int main(int argc, char** argv) {
  // Has to come before any input or output on the standard streams.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tessaron::pilotchat::driver::IsToolScript(args)) {
    return tessaron::pilotchat::driver::RunToolScript(args, std::cout, std::cerr);
  }
  return tessaron::pilotchat::driver::Run(args, std::cin, std::cout, std::cerr);
}
