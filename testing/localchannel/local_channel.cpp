// The build channel of a test program built as a local build (see CMakeLists.txt here).
#include "core/buildinfo.h"

namespace tessaron::core::build {

std::string_view Channel() { return "local"; }

}  // namespace tessaron::core::build
