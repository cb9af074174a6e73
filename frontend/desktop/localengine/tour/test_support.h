// For tests: a grounding index decided by a rule the test gives, so the tour's use of the index
// can be shown without the run's whole evidence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "frontend/desktop/localengine/tour/grounding.h"

namespace tessaron::localengine {

class RuleGroundingIndex final : public TourGroundingIndex {
 public:
  explicit RuleGroundingIndex(std::function<bool(std::string_view)> rule)
      : rule_(std::move(rule)) {}
  bool isGroundedText(std::string_view text) const override { return rule_ && rule_(text); }

 private:
  std::function<bool(std::string_view)> rule_;
};

}  // namespace tessaron::localengine
