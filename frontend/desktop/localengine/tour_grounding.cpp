// Stand-ins until the model synthesis checks tour texts against the evidence: nothing counts as
// grounded, so the tour shows no reply that rests only on a model-made draft (the safe side to
// fail on), and the model's tour copy replaces nothing.
#include "frontend/desktop/localengine/tour_grounding.h"

#include "frontend/desktop/localengine/tour.h"

namespace tessaron::localengine {

namespace {

class NothingGrounded final : public TourGroundingIndex {
 public:
  bool isGroundedText(std::string_view) const override { return false; }
};

}  // namespace

std::unique_ptr<TourGroundingIndex> buildTourProvenanceIndex(const std::vector<const SheetIntel*>&,
                                                             const CompanyHarness*,
                                                             const TourPersonalization*,
                                                             const localfs::ScanResult&,
                                                             const BrowserSignals&) {
  return std::make_unique<NothingGrounded>();
}

// Until the model's tour copy can be checked against the evidence, the rule-based tour stands.
std::optional<TourPersonalization> upgradeTourPersonalizationWithLLM(
    const std::optional<TourPersonalization>& tour, const std::optional<TourPersonalization>&,
    const std::vector<const SheetIntel*>&, const CompanyHarness*, const localfs::ScanResult&,
    const BrowserSignals&) {
  return CloneTourPersonalization(tour);
}

}  // namespace tessaron::localengine
