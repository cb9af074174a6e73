// Process entry of the desktop program.
#include "frontend/desktop/dispatch.h"
#include "frontend/desktop/embedded_assets.h"

int main(int argc, char** argv) {
  return tessaron::desktop::runMain(argc, argv, tessaron::desktop::embeddedInterfaceAssets());
}
