// The test flag, in a unit of its own: a program or library that links another definition of it
// as an object file (testing/testbuild) is a test build, and this unit is then never pulled from
// the library.
#include "core/build_constants.h"
#include "core/buildinfo.h"

namespace tessaron::core::build {

std::string_view TestFlag() { return TESSARON_BUILD_TEST_FLAG; }

}  // namespace tessaron::core::build
