// Which extension identities a build accepts, and how the interface is told about them.
// Everything here is a pure value computation and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tessaron::browserconnector {

// The id of the extension as embedded (its manifest's key) and of the copy the desktop writes
// for users to load themselves (the self-install key); both follow from key pairs of our own.
extern const std::string_view kDevelopmentExtensionID;
extern const std::string_view kSelfInstallExtensionID;
// base64 of the DER SubjectPublicKeyInfo of the self-install key pair.
extern const std::string_view kSelfInstallKey;

// 32 letters "a" to "p".
bool validExtensionID(std::string_view id);
// "chrome-extension://" + id + "/".
std::string extensionOrigin(std::string_view id);

struct DistributionInfo {
  bool Development = false;
  std::string ChromeID;
  std::string EdgeID;
  std::string ChromeURL;
  std::string EdgeURL;
  bool SelfInstall = false;

  core::Json ToJson() const;
};

struct Distribution {
  std::string ChromeID;
  std::string EdgeID;
  bool Development = false;

  // The allowed extension origins, Chrome's first; none when an id is invalid.
  std::vector<std::string> origins() const;
  // Whether origin is exactly one of origins().
  bool allows(std::string_view origin) const;
  bool selfInstall() const;
  DistributionInfo Info() const;
};

Distribution DevelopmentDistribution();
// Fails with "browser marketplace identities are not configured".
core::Result<Distribution> StoreDistribution(std::string_view chromeID, std::string_view edgeID);

// The build's distribution from its channel and its two build-time identities: the development
// distribution for a local or development channel when neither identity is set.
core::Result<Distribution> browserDistribution(std::string_view channel, std::string_view chromeID,
                                               std::string_view edgeID);
// The same with this build's channel and identities.
core::Result<Distribution> browserDistribution();

}  // namespace tessaron::browserconnector
