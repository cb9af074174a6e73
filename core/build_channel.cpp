// The build channel, in a unit of its own: a program that links another definition of it as an
// object file (testing/localchannel) is a build of that channel, and this unit is then never
// pulled from the library.
#include "core/build_constants.h"
#include "core/buildinfo.h"

namespace tessaron::core::build {

std::string_view Channel() { return TESSARON_BUILD_CHANNEL; }

}  // namespace tessaron::core::build
