// Process entry of the desktop program.
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/embedded_assets.h"

int main(int argc, char** argv) {
  return tessaron::desktop::runMain(argc, argv, tessaron::desktop::embeddedInterfaceAssets());
}
