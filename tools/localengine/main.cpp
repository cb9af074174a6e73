/*
 * Passes the arguments after the program name and the standard streams to Main.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/localengine/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tessaron::tools::localengine::Main(args, std::cin, std::cout, std::cerr);
}
