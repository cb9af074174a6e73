// The local search, tool radar, ingest status and search dojo bridges that NewApp makes.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::buildLocalBridges() { buildIngestStatus(); }

}  // namespace tessaron::desktop
