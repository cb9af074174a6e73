/*
 * Gets a website opened in one of the user's browsers through the broker and keeps the task's
 * source in step with where the site is live. openTaskSite is the main path: it resolves the
 * source from the backend's list, picks a browser instance from the broker's live sessions, asks
 * for the site to be opened and, if it chose another browser, has the backend replace the source.
 * Opening must come first, because the replacement is found by looking for the site session that
 * the opening brings about. Reopening connected sources and the check for research workflows use
 * the same list and sessions. Broker errors are turned into gRPC statuses with a sentence for the
 * user.
 */
#include "frontend/desktop/browserconnector/tasksites.h"

#include <set>

#include "core/error.h"
#include "frontend/desktop/browserconnector/browsercalls.h"
#include "frontend/desktop/browserconnector/frames.h"
#include "frontend/desktop/browserconnector/weburl.h"

namespace tessaron::browserconnector {

namespace {

// Exactly "https://host[:port]" with the scheme in lower case.
bool plainHTTPSOrigin(const std::string& origin) {
  auto url = parseWebURL(origin);
  if (!url || url->scheme != "https" || url->host.empty() || url->hasUserInfo) return false;
  std::string rebuilt = "https://" + url->host + (url->hasPort ? ":" + url->port : "");
  return rebuilt == origin;
}

}  // namespace

core::Error openAllowedSiteIn(const core::Context& ctx, Broker* broker,
                              const std::string& ownerScope, const std::string& instance,
                              const std::string& origin) {
  // The origin is checked before the broker, so a malformed one gets the same answer whether or
  // not the helper runs.
  if (!plainHTTPSOrigin(origin)) {
    return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, kChooseHTTPSWebsite);
  }
  if (broker == nullptr) return browserStatus(grpc::StatusCode::UNAVAILABLE, kHelperUnavailable);
  core::Error err = broker->OpenSite(ctx, ownerScope, instance, origin);
  if (!err) return {};
  if (core::Is(err, ErrSiteDenied)) {
    return browserStatus(grpc::StatusCode::PERMISSION_DENIED,
                         "Your browser didn't allow this website. Choose Allow on all websites "
                         "in the Tessaron extension, then try again.");
  }
  if (core::Is(err, ErrCompanyChanged)) {
    return browserStatus(grpc::StatusCode::FAILED_PRECONDITION,
                         "Tessaron is using a different company. Choose Allow on all websites in "
                         "the Tessaron extension again.");
  }
  // Every other broker error ends here, including the case where no control session is there to
  // ask.
  return browserStatus(grpc::StatusCode::UNAVAILABLE, kBrowserDidNotRespond);
}

core::Result<browserapi::SourceDocument> browserTaskSource(const Services& services,
                                                           const core::Context& ctx,
                                                           const std::string& sourceID,
                                                           const std::string& origin) {
  auto list = listBrowserSources(services, ctx);
  if (!list.ok()) return list.error();
  // Both id and origin must match, so a replacement link can't lead a task to another website. The
  // pointers refer into the local list, which stays unchanged until the result is copied out.
  auto find = [&](const std::string& id) -> const browserapi::SourceDocument* {
    for (const auto& s : list->sources) {
      if (s.id == id && s.origin == origin) return &s;
    }
    return nullptr;
  };
  const browserapi::SourceDocument* current = find(sourceID);
  if (current == nullptr) {
    return browserStatus(grpc::StatusCode::NOT_FOUND,
                         "This task's browser connection is unavailable.");
  }
  // The bound also ends a circle of links. With revoked sources a to f linked in a row, the walk
  // goes b, c, d, e and returns e. The caller may therefore get a source that isn't connected.
  for (int hop = 0; hop < kMaxReplacementHops; ++hop) {
    if (current->state == browserapi::kStateConnected || current->replaced_by.empty()) break;
    const browserapi::SourceDocument* next = find(current->replaced_by);
    // A link to an unlisted source or another origin ends the walk with the last source found, not
    // with an error.
    if (next == nullptr) break;
    current = next;
  }
  return *current;
}

core::Error openTaskSite(const Services& services, const core::Context& ctx, Broker* broker,
                         const std::string& ownerScope, const std::string& sourceID,
                         const std::string& origin) {
  // Without a source there is nothing to move, so any browser of the owner scope may open the
  // site.
  if (sourceID.empty()) return openAllowedSiteIn(ctx, broker, ownerScope, "", origin);
  auto source = browserTaskSource(services, ctx, sourceID, origin);
  if (!source.ok()) return source.error();
  std::string instance = source->browser_instance_id;
  bool replace = false;
  if (broker != nullptr) {
    auto device = browserDevice(services);
    // A move is considered only for a source of this device. If the device can't be read, that is
    // no failure here: the source's own instance is asked as usual.
    if (device.ok() && device->DeviceID == source->device_id) {
      bool siteHere = false;
      for (const ActiveSession& s : broker->Active(ownerScope)) {
        if (s.grant.Instance == instance) siteHere = true;
      }
      std::vector<Control> controls = broker->Controls(ownerScope);
      bool controlHere = false;
      // A set, so several control sessions of one browser count as one candidate.
      std::set<std::string> others;
      for (const Control& c : controls) {
        if (c.Instance == instance) {
          controlHere = true;
        } else {
          others.insert(c.Instance);
        }
      }
      // Moves only when the choice is unambiguous. If the source's browser A has no session here
      // and the controls are B and B, the site opens in B. With B and C the request stays with A,
      // and so it does while A has a session of any site.
      if (!siteHere && !controlHere && others.size() == 1) {
        instance = *others.begin();
        replace = true;
      }
    }
  }
  if (core::Error err = openAllowedSiteIn(ctx, broker, ownerScope, instance, origin)) return err;
  if (replace) return replaceBrowserSource(services, ctx, broker, ownerScope, instance, *source);
  return {};
}

core::Error replaceBrowserSource(const Services& services, const core::Context& ctx, Broker* broker,
                                 const std::string& ownerScope, const std::string& instance,
                                 const browserapi::SourceDocument& old) {
  auto device = browserDevice(services);
  if (!device.ok()) return device.error();
  std::string replacement;
  // Takes the first live session that matches both the instance and the old source's origin; its
  // source becomes the replacement.
  if (broker != nullptr) {
    for (const ActiveSession& s : broker->Active(ownerScope)) {
      if (s.grant.Instance == instance && s.grant.Origin == old.origin) {
        replacement = s.registration.SourceID;
        break;
      }
    }
  }
  // The browser may have accepted the opening without a site session having registered yet. The
  // backend is then not called and the old source stays as it is.
  if (replacement.empty()) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE, kBrowserDidNotRespond);
  }
  browser::v1::ReplaceSourceRequest request;
  request.set_id(old.id);
  request.set_replacement_id(replacement);
  auto replaced = callBrowser(services, ctx, &BrowserStub::ReplaceSource, "ReplaceSource", request,
                              device->Authorization);
  if (!replaced.ok()) return replaced.error();
  services.connector->emitChanged();
  return {};
}

bool browserReopenDue(const Services& services, const std::string& sourceID) {
  return services.connector->reopenDue(sourceID, services.now());
}

void reopenAllowedSources(const Services& services, const core::Context& ctx, Broker* broker,
                          const std::string& ownerScope, const std::vector<std::string>& ids) {
  if (broker == nullptr) return;
  std::set<std::string> instances;
  for (const Control& c : broker->Controls(ownerScope)) instances.insert(c.Instance);
  // Without a control session no browser could be asked, so the backend's list isn't fetched
  // either.
  if (instances.empty()) return;
  auto list = listBrowserSources(services, ctx);
  if (!list.ok()) return;
  for (const std::string& id : ids) {
    for (const auto& s : list->sources) {
      // The due check must stay last, because it records the time when it says yes. Placed
      // earlier, a source whose browser isn't running would use up its interval without being
      // asked. It also makes a duplicate id harmless, as the second pass is no longer due.
      if (s.id != id || s.state != browserapi::kStateConnected ||
          instances.count(s.browser_instance_id) == 0 || !browserReopenDue(services, id)) {
        continue;
      }
      // A refused or failed reopen is asked again on a later check, after the interval.
      (void)broker->OpenSite(ctx, ownerScope, s.browser_instance_id, s.origin);
    }
  }
}

core::Error requireResearchSource(const Services& services, const core::Context& ctx,
                                  const std::string& sourceID) {
  // The shared pointer keeps the broker alive for the whole check, even if the connector lets go
  // of it meanwhile.
  std::shared_ptr<Broker> broker = services.connector->broker();
  if (!broker) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE,
                         "Open Tessaron and reconnect the selected browser.");
  }
  auto owner = browserOwner(services, ctx);
  if (!owner.ok()) return owner.error();
  for (const ActiveSession& s : broker->Active(*owner)) {
    // The version must be equal, not merely at least as high, and a live session with another
    // version is treated like no session.
    if (s.registration.SourceID == sourceID &&
        s.grant.ObservationVersion == browserapi::kResearchObservationVersion) {
      return {};
    }
  }
  return browserStatus(
      grpc::StatusCode::FAILED_PRECONDITION,
      "Reconnect this website with the current Tessaron extension in the selected browser.");
}

}  // namespace tessaron::browserconnector
