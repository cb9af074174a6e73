/*
 * Compiles the dotted-name pattern into one shared RE2, at program start at the latest, and
 * matches whole texts against it.
 */
#include "backend/services/dashboards/definition/names.h"

namespace tessaron::dashboards::definition {

const RE2& dottedNamePattern() {
  static const RE2 re{kDottedNamePattern};
  return re;
}

bool IsDottedName(std::string_view text) { return RE2::FullMatch(text, dottedNamePattern()); }

namespace {
[[maybe_unused]] const bool kCompiled = dottedNamePattern().ok();
}  // namespace

}  // namespace tessaron::dashboards::definition
