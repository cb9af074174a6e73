// The broker's callbacks that keep its site sessions and the backend's browser sources in step:
// a new grant becomes a connected source, and a stop, a close or a browser-wide stop revokes
// them. Every change carries a name-based request id, so a repeated callback asks the backend
// for the same change again instead of making a second one, and each change is followed by
// "browser:changed".
//
// Thread-safe: the callbacks run on the broker's request threads at once and share nothing but
// the device credential's lock and the notifier.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/crypto.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace tessaron::browserconnector {

// The idempotency id of connecting a grant: a version 5 UUID in the grant id's namespace.
std::string connectRequestID(const core::Uuid& grant, const std::string& deviceID,
                             const std::string& ownerScope, const std::string& instance,
                             const std::string& origin);
// The idempotency id of revoking a source ("native-stop" or "native-close").
std::string revokeRequestID(const std::string& sourceID, bool closed);

core::Result<Registration> registerBrowser(const Services& services, const core::Context& ctx,
                                           const Grant& grant);
// The extension stopped a site session (revokeBrowser) or closed it (closeBrowserSource).
core::Error revokeBrowser(const Services& services, const core::Context& ctx,
                          const Registration& registration);
core::Error closeBrowserSource(const Services& services, const core::Context& ctx,
                               const Registration& registration);
// Both of those: closed tells which.
core::Error endBrowserSource(const Services& services, const core::Context& ctx,
                             const Registration& registration, bool closed);
core::Error revokeStoppedBrowser(const Services& services, const core::Context& ctx,
                                 const std::string& ownerScope,
                                 const std::vector<std::string>& sourceIDs);

}  // namespace tessaron::browserconnector
