#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {}  // namespace tessaron::workflows
