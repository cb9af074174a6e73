// Work sites: the connected websites that are a meeting recorder, web mail or team chat, and
// the work signals the local engine gets from them. Here are the site classification, the
// first harvest when the user opens a work site, the placeholders a discovery run gets for the
// connected ones, the browsers' display names and the cleaning of observed page text with the
// secret-text pattern that the pilot's tools and onboarding use too.
//
// The pure functions are thread-safe. The harvest runs on its caller's task; it takes the
// connector's needs-login lock only for one lookup or change at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/connector.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::browserconnector {

inline constexpr std::string_view kKindMeeting = "meeting";
inline constexpr std::string_view kKindEmail = "email";
inline constexpr std::string_view kKindChat = "chat";
inline constexpr std::string_view kKindWeb = "web";

// An origin as a work site. When !ok every other member is empty.
struct WorkSite {
  std::string Origin;  // scheme (lower case) "://" host as written, port included
  std::string Host;    // lower case, no port
  std::string Kind;
  std::string Provider;
  std::string DisplayName;
  bool ok = false;
};

// An https origin (or http on 127.0.0.1, any port) without user information, as parseWebURL
// reads it; the host is matched without a final dot, and a host of no known service is of kind
// "web".
WorkSite classifyWorkSiteOrigin(std::string_view origin);

// The display names of the known services of one kind, in the order the table holds them.
std::vector<std::string> workSiteDisplayNames(std::string_view kind);

// "Edge" and "Microsoft Edge" are "Microsoft Edge"; empty, "Chrome" and "Google Chrome" are
// "Chrome"; anything else comes back trimmed.
std::string normalizeConnectedBrowserName(std::string_view name);

// The display names of the browsers that hold the owner scope's live control and site
// sessions, each once, in ascending byte order. Marks other scopes' control sessions stale.
std::vector<std::string> connectedBrowserNames(Broker* broker, const std::string& ownerScope);

// The text on one line with single spaces and no control characters, clipped to n code points
// (the last one "…") when n > 1; empty when it is blank or holds anything
// synctext::observedSecretPattern finds. The one implementation is synctext's.
std::string sanitizeObservedText(std::string_view text, int n);

// The outcome of a first harvest as the interface shows it.
struct SiteCheck {
  std::string Origin;
  std::string Provider;
  std::string Kind;
  std::string BrowserName;
  std::string Title;
  std::string State;  // "connected", "ready" or "needs_login"
  bool SignedIn = true;
  bool SignalFed = false;

  core::Json ToJson() const;
};

// The state of one background site sync as onboarding reports it.
struct SiteSyncStatus {
  std::string Origin;
  std::string SiteID;
  std::string Provider;
  std::string Stage;
  int64_t PagesScanned = 0;
  int64_t ItemsDownloaded = 0;
  std::string LocalFile;
  bool Uploaded = false;
  std::string UploadMode;
  int64_t AnalyzedCount = 0;
  std::string Detail;
  std::string Error;
  std::string UpdatedAt;

  core::Json ToJson() const;
};

// The first page a harvest observed, for the site sync to start from.
struct SiteSyncSeed {
  std::string SourceID;
  std::string BrowserName;
  std::string Title;
  bool Page1Done = false;
  bool Page1AtEnd = false;
  std::vector<localengine::MeetingSignal> Meetings;
  std::vector<localengine::EmailSignal> Emails;
  std::vector<localengine::ChatSignal> Chats;
};

// What onboarding is told of the site it observes.
struct SiteRecord {
  std::string Host;
  std::string Kind;
  std::string Provider;
  std::string DisplayName;
  std::string BrowserName;
  std::chrono::milliseconds ObservationTimeout{0};  // 8 s when not above 0
};

// What onboarding observed of the first page.
struct SiteObservation {
  std::string State;  // "ready", "needs_login" or another state
  std::string Title;
  bool AtEnd = false;       // the listing ended on this page
  bool Structured = false;  // the selectors, not the page text, gave the signals
  std::vector<localengine::MeetingSignal> Meetings;
  std::vector<localengine::EmailSignal> Emails;
  std::vector<localengine::ChatSignal> Chats;
};

// The part of onboarding's site sync that the harvest calls: observing a site's first page
// through the broker, and starting (or finding running) the site's background sync.
class SiteOnboarding {
 public:
  virtual ~SiteOnboarding() = default;
  virtual core::Result<SiteObservation> observeFirstPage(const core::Context& ctx, Broker& broker,
                                                         const std::string& sourceID,
                                                         const std::string& ownerScope,
                                                         const WorkSite& site,
                                                         const SiteRecord& record) = 0;
  virtual std::optional<SiteSyncStatus> startSiteSync(const WorkSite& site,
                                                      const std::string& ownerScope,
                                                      const SiteSyncSeed& seed) = 0;
};

// What a harvest needs of the application.
struct HarvestHost {
  Connector* connector = nullptr;  // the needs-login flags; required
  // Onboarding's part; without it nothing is observed and no sync starts.
  SiteOnboarding* onboarding = nullptr;
  // Hands signals to the local engine's runner; without it nothing is fed.
  std::function<void(const localengine::BrowserSignals&)> feed;
  core::Clock* clock = nullptr;  // the system clock when null
};

inline constexpr auto kHarvestObservation = std::chrono::seconds(9);

struct HarvestResult {
  std::optional<SiteCheck> check;
  std::optional<SiteSyncStatus> sync;
};

// The first harvest of a website the user opened: nothing when it is not a valid origin, there
// is no broker or owner scope, or no live site session of the owner holds it.
HarvestResult harvestBrowserSiteSignal(const HarvestHost& host, const core::Context& ctx,
                                       Broker* broker, const std::string& ownerScope,
                                       std::string_view origin);

// One placeholder per connected work-site provider that the known signals have no signal of,
// and one connected-tool entry per live work-site session. ownerScope empty: nothing.
localengine::BrowserSignals liveBrowserSignals(const HarvestHost& host, Broker* broker,
                                               const std::string& ownerScope,
                                               const localengine::BrowserSignals& known);

// The owner scope for a discovery run's live signals: the local pilot's while it is active,
// else the signed-in identity's asked within 1.5 s; empty on any failure.
std::string liveSignalsOwner(const Services& services);

}  // namespace tessaron::browserconnector
