// The test flag of a program or library linked as a test build (see CMakeLists.txt here).
#include "core/buildinfo.h"

namespace tessaron::core::build {

std::string_view TestFlag() { return "1"; }

}  // namespace tessaron::core::build
