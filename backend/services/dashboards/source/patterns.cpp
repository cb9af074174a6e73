/*
 * Matches source ids against one RE2 pattern, which is built on the accessor's first call;
 * kCompiled makes that call at start-up.
 */
#include "backend/services/dashboards/source/patterns.h"

namespace tessaron::dashboards::source {

const RE2& sourceIDPattern() {
  static const RE2 re{kSourceIDPattern};
  return re;
}

bool IsSourceID(std::string_view text) { return RE2::FullMatch(text, sourceIDPattern()); }

namespace {
[[maybe_unused]] const bool kCompiled = sourceIDPattern().ok();
}  // namespace

}  // namespace tessaron::dashboards::source
