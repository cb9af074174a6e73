// Task sites: getting a browser source's website open in the user's browser again through the
// allow-all control channel, moving a task to a new connection of its website when the site
// now lives in another browser of this device, following the backend's replacement links, and
// reopening the sites a workflow needs at most once a minute per source.
//
// Every operation runs on its caller's task; the broker is asked outside every lock.
#pragma once

#include <string>
#include <vector>

#include "backend/services/browser/api/documents.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace tessaron::browserconnector {

// The messages of the refusals, as the user reads them.
inline constexpr std::string_view kChooseHTTPSWebsite = "Choose an HTTPS website.";
inline constexpr std::string_view kHelperUnavailable = "The local browser helper is unavailable.";
inline constexpr std::string_view kBrowserDidNotRespond =
    "Your browser didn't respond. Open Chrome, then try again.";

// The most replacement links a task's source is followed through.
inline constexpr int kMaxReplacementHops = 4;

// Asks a live control session of the owner scope (that instance's; empty: any) to open and
// connect exactly "https://host[:port]".
core::Error openAllowedSiteIn(const core::Context& ctx, Broker* broker,
                              const std::string& ownerScope, const std::string& instance,
                              const std::string& origin);

// The task's source as the backend lists it now, after at most 4 replacement links.
core::Result<browserapi::SourceDocument> browserTaskSource(const Services& services,
                                                           const core::Context& ctx,
                                                           const std::string& sourceID,
                                                           const std::string& origin);

// Opens a task's website, in another browser of this device when only that one can open it
// now, and then moves the task's source to the new connection.
core::Error openTaskSite(const Services& services, const core::Context& ctx, Broker* broker,
                         const std::string& ownerScope, const std::string& sourceID,
                         const std::string& origin);

// Replaces the old source by the live site session of its origin in the given instance.
core::Error replaceBrowserSource(const Services& services, const core::Context& ctx, Broker* broker,
                                 const std::string& ownerScope, const std::string& instance,
                                 const browserapi::SourceDocument& old);

// Whether a reopen of the source may be asked now; records the time when so.
bool browserReopenDue(const Services& services, const std::string& sourceID);

// Asks the running browsers of the owner scope to reopen the connected sources among ids, at
// most once per 60 s per source. Silent.
void reopenAllowedSources(const Services& services, const core::Context& ctx, Broker* broker,
                          const std::string& ownerScope, const std::vector<std::string>& ids);

// A research workflow needs a live session of the source on a grant of observation version 2.
core::Error requireResearchSource(const Services& services, const core::Context& ctx,
                                  const std::string& sourceID);

}  // namespace tessaron::browserconnector
