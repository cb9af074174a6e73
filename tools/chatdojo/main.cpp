#include <iostream>

#include "tools/chatdojo/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return tessaron::chatdojo::driver::Run(args, std::cin, std::cout, std::cerr);
}
