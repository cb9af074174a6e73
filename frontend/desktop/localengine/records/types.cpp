// Deep copies of the engine's records. Every record is a plain value (lists are vectors,
// optional records are std::optional), so a copy already shares no list, map or record with its
// source; these functions name the copies the readers of the runner's state take.
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::localengine {

BrowserSignals CloneSignals(const BrowserSignals& signals) { return signals; }

DiscoveryBrief CloneBrief(const DiscoveryBrief& brief) { return brief; }

std::optional<TourPersonalization> CloneTourPersonalization(
    const std::optional<TourPersonalization>& tour) {
  return tour;
}

std::optional<MendableWorkflowSpec> CloneMendableWorkflowSpec(
    const std::optional<MendableWorkflowSpec>& spec) {
  return spec;
}

}  // namespace tessaron::localengine
