#include "frontend/desktop/lifecycle/lifecycle.h"

#include <cstdlib>

#include "core/log.h"

namespace tessaron::lifecycle {

void NoSuchStep(const std::string& table, std::string_view step) {
  core::Logf("lifecycle: %s has no step %q", table, std::string(step));
  std::abort();
}

}  // namespace tessaron::lifecycle
