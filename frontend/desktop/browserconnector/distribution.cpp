/*
 * Decides which browser extension may talk to this build and describes that choice as JSON. The
 * channel and the two build-time ids select either the development distribution or a checked store
 * distribution. Origins, the origin check and the store addresses are then derived from the chosen
 * ids, without any shared state.
 */
#include "frontend/desktop/browserconnector/distribution.h"

#include <algorithm>

#include "core/buildinfo.h"
#include "core/format.h"

#ifndef TESSARON_BROWSER_CHROME_ID
// A fallback for builds that do not define the identity themselves; the Edge one below works the
// same way.
#define TESSARON_BROWSER_CHROME_ID ""
#endif
#ifndef TESSARON_BROWSER_EDGE_ID
#define TESSARON_BROWSER_EDGE_ID ""
#endif

namespace tessaron::browserconnector {

const std::string_view kDevelopmentExtensionID = "hpmnmgmomanohcijfkappjhcpfdjdldd";
const std::string_view kSelfInstallExtensionID = "mcjbejnnjdnopnjbhdigmejbmgcpmppc";
const std::string_view kSelfInstallKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqPYTqvZZGk+UBHib9FktsO56fsI4sVSYIPll2NRRdy7Fq6Gh"
    "wvMzKytT23rgWzJ88VTC1Y0YhrzVLyqiXbpWpKfWtMS7MtEJK6/o8PXHHGfRMj/3dSWVmZT0SYmFV6X1Qw1fcQJD/2Dg"
    "wSrIhYNxbafUg8I8X06Cthf5jHdz1hzOBl6hm/6kER9/5bALir7akWfRhPHcLqsNUEPpHBmE9yX3Zt+IntFvN4M+HLhD"
    "64im0/L3NVfFDeoM6XBgl96/p6PriYUGmBjK5sWDyo3rW7dH1u0OAOAindwPdf2JdCX0HR5p/AweHikvpayAp40n1Zt7"
    "KAjHbCicJxIN6Qv7SwIDAQAB";

namespace {

// Without a trailing slash, since Info() appends a path that begins with one.
constexpr std::string_view kChromeStore = "https://chromewebstore.google.com";
constexpr std::string_view kEdgeStore = "https://microsoftedge.microsoft.com";

core::Error notConfigured() {
  return core::Errorf("browser marketplace identities are not configured");
}

}  // namespace

bool validExtensionID(std::string_view id) {
  // Sixteen possible letters in 32 places; upper case is refused, as the browsers' ids are lower
  // case.
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::string extensionOrigin(std::string_view id) {
  // The closing slash is part of the origin here, and allows() compares the whole string.
  return "chrome-extension://" + std::string(id) + "/";
}

core::Json DistributionInfo::ToJson() const {
  core::Json out = core::Json::object();
  out["development"] = Development;
  out["chrome_extension_id"] = ChromeID;
  out["edge_extension_id"] = EdgeID;
  // The last three keys are left out when they do not apply, so a reader must treat them as
  // optional.
  if (!ChromeURL.empty()) out["chrome_store_url"] = ChromeURL;
  if (!EdgeURL.empty()) out["edge_store_url"] = EdgeURL;
  if (SelfInstall) out["self_install"] = true;
  return out;
}

std::vector<std::string> Distribution::origins() const {
  // One invalid id empties the whole list, so a bad Edge id also shuts out Chrome. An empty Edge
  // id is valid and means there is none.
  if (!validExtensionID(ChromeID) || (!EdgeID.empty() && !validExtensionID(EdgeID))) return {};
  std::vector<std::string> out{extensionOrigin(ChromeID)};
  // The development distribution uses one id for both browsers, which must yield a single origin.
  if (!EdgeID.empty() && EdgeID != ChromeID) out.push_back(extensionOrigin(EdgeID));
  return out;
}

bool Distribution::allows(std::string_view origin) const {
  for (const std::string& o : origins()) {
    if (o == origin) return true;
  }
  return false;
}

bool Distribution::selfInstall() const {
  return !Development && ChromeID == kSelfInstallExtensionID;
}

DistributionInfo Distribution::Info() const {
  DistributionInfo info;
  info.Development = Development;
  info.ChromeID = ChromeID;
  info.EdgeID = EdgeID;
  info.SelfInstall = selfInstall();
  // A development extension has no store page, and invalid ids must not end up in an address.
  if (!Development && !origins().empty()) {
    info.ChromeURL = std::string(kChromeStore) + "/detail/" + ChromeID;
    if (!EdgeID.empty()) info.EdgeURL = std::string(kEdgeStore) + "/addons/detail/" + EdgeID;
  }
  return info;
}

Distribution DevelopmentDistribution() {
  return Distribution{std::string(kDevelopmentExtensionID), std::string(kDevelopmentExtensionID),
                      true};
}

core::Result<Distribution> StoreDistribution(std::string_view chromeID, std::string_view edgeID) {
  // The development id is refused although it is well formed, so a store build never accepts the
  // development extension.
  if (!validExtensionID(chromeID) || chromeID == kDevelopmentExtensionID) return notConfigured();
  // Edge is optional, but an id that is given must pass the same checks.
  if (!edgeID.empty() && (!validExtensionID(edgeID) || edgeID == kDevelopmentExtensionID)) {
    return notConfigured();
  }
  return Distribution{std::string(chromeID), std::string(edgeID), false};
}

core::Result<Distribution> browserDistribution(std::string_view channel, std::string_view chromeID,
                                               std::string_view edgeID) {
  bool localChannel = channel.empty() || channel == "local" || channel == "development";
  // A single id is enough to leave development mode: the "local" channel with only a Chrome id
  // gets a store distribution.
  if (localChannel && chromeID.empty() && edgeID.empty()) return DevelopmentDistribution();
  // Other channels have no fallback, so a missing Chrome id is an error here.
  return StoreDistribution(chromeID, edgeID);
}

core::Result<Distribution> browserDistribution() {
  return browserDistribution(core::build::Channel(), TESSARON_BROWSER_CHROME_ID,
                             TESSARON_BROWSER_EDGE_ID);
}

}  // namespace tessaron::browserconnector
