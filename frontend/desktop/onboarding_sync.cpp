// Onboarding ingest: the site syncs of the first run.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::resetOnboardingSync() {}

}  // namespace tessaron::desktop
