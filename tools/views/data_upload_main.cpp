#include <iostream>
#include <string>
#include <vector>

#include "tools/views/data_upload.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tessaron::views::driver::RunDataUpload(args, std::cout, std::cerr);
}
