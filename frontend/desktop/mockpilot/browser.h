// The browser sources of the simulated backend: the real broker's live sessions of the fixed
// owner "local-pilot-owner", listed without a backend, with the helper install and the opening
// of work sites as on the real road.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/distribution.h"
#include "frontend/desktop/browserconnector/sources.h"
#include "frontend/desktop/browserconnector/worksites.h"

namespace tessaron::mockpilot {

struct BrowserHost {
  // The running broker, null when none runs; the window's context (a background one without a
  // window).
  std::shared_ptr<browserconnector::Broker> broker;
  core::Context window = core::Context::Background();
  browserconnector::HarvestHost harvest;
  // The build's distribution and the private browser folder; the build's own when empty.
  std::function<core::Result<browserconnector::Distribution>()> distribution;
  std::function<core::Result<std::filesystem::path>()> folder;
  // Pushes "browser:changed"; opens a page in the user's default browser.
  std::function<void()> emitChanged;
  std::function<void(const std::string& url)> openBrowser;
  // Opens an allowed site in any browser through the extension (openAllowedSiteIn); empty: the
  // real one.
  std::function<core::Error(const core::Context&, browserconnector::Broker*,
                            const std::string& origin)>
      openAllowedSite;
  core::Clock* clock = &core::SystemClock();
};

// The owner's live sessions of the broker as browser source records, in the broker's order,
// stamped with one time; none without a broker.
std::vector<core::Json> mockPilotRealBrowserSources(browserconnector::Broker* broker,
                                                    core::Time now);

// The browser sources operation by action ("", "list", "check", "stop", "install",
// "open_site"); any other action is INVALID_ARGUMENT "Unknown browser source action.".
core::Result<std::string> mockPilotBrowserSources(
    const BrowserHost& host, const browserconnector::BrowserSourcesRequest& request);

}  // namespace tessaron::mockpilot
