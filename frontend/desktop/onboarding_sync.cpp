// Onboarding ingest: the site syncs of the first run.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

void App::resetOnboardingSync() {
  if (localfsSeams_.resetOnboardingSync) localfsSeams_.resetOnboardingSync();
}

}  // namespace tessaron::desktop
