/*
 * Checks live-data identifiers against three RE2 patterns, each compiled once and shared by all
 * callers through its accessor.
 */
#include "backend/services/dashboards/livedata/patterns.h"

namespace tessaron::dashboards::livedata {

// Being a function-local static, the pattern is built on first use, so even start-up code in
// another source file finds it ready.
const RE2& liveDataIDPattern() {
  static const RE2 re{kLiveDataIDPattern};
  return re;
}

const RE2& liveDataPathPattern() {
  static const RE2 re{kLiveDataPathPattern};
  return re;
}

const RE2& liveDataColumnPattern() {
  static const RE2 re{kLiveDataColumnPattern};
  return re;
}

bool IsLiveDataID(std::string_view t) { return RE2::FullMatch(t, liveDataIDPattern()); }
bool IsLiveDataPath(std::string_view t) { return RE2::FullMatch(t, liveDataPathPattern()); }
bool IsLiveDataColumn(std::string_view t) { return RE2::FullMatch(t, liveDataColumnPattern()); }

namespace {
// Initialising this constant calls the accessors, which moves compilation from the first lookup to
// program start.
[[maybe_unused]] const bool kCompiled =
    liveDataIDPattern().ok() && liveDataPathPattern().ok() && liveDataColumnPattern().ok();
}  // namespace

}  // namespace tessaron::dashboards::livedata
