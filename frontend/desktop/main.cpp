// Process entry of the desktop program.
#include <cstdio>

#include "core/buildinfo.h"
#include "frontend/desktop/localenv.h"

int main() {
  tessaron::desktop::loadLocalEnv();
  auto info = tessaron::core::binaryRuntimeInfo();
  std::printf("Tessaron %s (build %s, %s)\n", info.Version.c_str(), info.BuildNumber.c_str(),
              info.Channel.c_str());
  return 0;
}
