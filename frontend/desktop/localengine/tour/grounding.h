// What the onboarding tour asks of the run's evidence before it shows a prepared reply: is
// every name and number in this text one the run actually saw? The index is built once per
// call from the run's own inputs and only read afterwards.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::localengine {

class TourGroundingIndex {
 public:
  virtual ~TourGroundingIndex() = default;
  // True only when the trimmed text is non-empty, holds no secret-shaped token or raw path, and
  // every file name, amount, percentage, number and capitalised name in it is known.
  virtual bool isGroundedText(std::string_view text) const = 0;
};

// The run's evidence gathered into an index. Either harness and the tour may be null; the sheets
// and the tour are read during the call only. Never null.
std::unique_ptr<TourGroundingIndex> buildTourProvenanceIndex(
    const std::vector<const SheetIntel*>& sheets, const CompanyHarness* company,
    const TourPersonalization* tour, const localfs::ScanResult& scan,
    const BrowserSignals& signals);

}  // namespace tessaron::localengine
