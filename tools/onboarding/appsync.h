// One site sync in the program's own App, started headless, for tessaron-onboarding sync.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace tessaron::onboarding::driver {

// Starts a sync of origin as the onboarding screen does, prints every record the page would be
// sent ("localfs:site-sync") as a JSON line until the sync is ready or failed (or limit has
// passed), and copies the batch file it saved into keepDir, since App's shut-down deletes the
// onboarding folder. 0 when the sync ended ready.
int RunAppSiteSync(const std::string& origin, const std::string& keepDir,
                   std::chrono::milliseconds limit, std::ostream& out, std::ostream& err);

}  // namespace tessaron::onboarding::driver
