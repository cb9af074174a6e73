// The update configuration of a test build of the program: the production channel's feed path
// under a download host the test starts (TESSARON_TEST_UPDATE_BASE, "https://localhost:<port>/")
// and the key its archives are signed with (TESSARON_TEST_UPDATE_KEY), both chosen by the test
// that starts the program. Linked only into test programs (see CMakeLists.txt here), in place of
// build_config.cpp; the shipped program never reads these variables.
#include "core/buildinfo.h"
#include "core/strings.h"
#include "frontend/desktop/updates/updates.h"

namespace tessaron::updates {

UpdateConfig buildUpdateConfig() {
  UpdateConfig c;
  c.channel = "production";
  c.build = std::string(core::build::BuildNumber());
  c.version = std::string(core::build::Version());
  c.downloadBase = core::GetEnv("TESSARON_TEST_UPDATE_BASE");
  c.publicKey = core::GetEnv("TESSARON_TEST_UPDATE_KEY");
  c.appcast = c.downloadBase + c.channel + "/linux/appcast.xml";
  c.installerURL = c.downloadBase + "downloads/production/linux/Tessaron-linux.tar.gz";
  return c;
}

}  // namespace tessaron::updates
