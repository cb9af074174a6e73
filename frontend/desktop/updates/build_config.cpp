// The shipped build's update configuration, in a unit of its own: a test program that links
// another definition of it as an object file (test_build_config.cpp) updates from its own feed,
// and this unit is then never pulled from the library.
#include "core/buildinfo.h"
#include "frontend/desktop/updates/updates.h"

namespace tessaron::updates {

UpdateConfig buildUpdateConfig() {
  UpdateConfig c;
  c.channel = std::string(core::build::Channel());
  c.build = std::string(core::build::BuildNumber());
  c.version = std::string(core::build::Version());
  c.downloadBase = TESSARON_UPDATE_DOWNLOAD_BASE;
  c.publicKey = TESSARON_UPDATE_PUBLIC_KEY;
  c.appcast = c.downloadBase + c.channel + "/linux/appcast.xml";
  c.installerURL = TESSARON_UPDATE_INSTALLER_URL;
  return c;
}

}  // namespace tessaron::updates
