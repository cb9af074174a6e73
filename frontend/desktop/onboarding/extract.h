// One page of a connected work site read through the browser extension: first as rows that a
// per-provider table of CSS selectors names, and only when that yields nothing usable as a
// plain snapshot of the page's text. A second entry point reads one Gmail page (an inbox page
// or the sent folder) with the Gmail selectors alone.
//
// Both run on the caller's task, hold no lock and keep no state between calls; the broker runs
// one command at a time per extension connection.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/onboarding/rows.h"

namespace tessaron::onboarding {

// What the extension answers to an observe command; members of other names are ignored.
struct ObserveResponse {
  std::string state;
  std::string title;
  bool atEnd = false;
  std::vector<ObservedSnapshotRow> rows;
};

// The answer read: blank or null is an empty answer; anything but an object, or a known member
// of the wrong type, is unreadable. Rows past the 40 asked for are dropped.
core::Result<ObserveResponse> decodeObserveResponse(std::string_view body);

// Pauses between structured tries; a meeting recorder's list fills in more slowly.
inline constexpr std::chrono::milliseconds kStructuredRetryPause{1500};
inline constexpr std::chrono::milliseconds kStructuredMeetingRetryPause{2000};
// Each extension call's limit when the caller gives none above zero.
inline constexpr std::chrono::milliseconds kDefaultObserveCallTimeout{8000};

// The extraction request for the provider (trimmed, lower-cased): {"rows", "limit": 40,
// "fields"}; nullopt for a provider without selectors (Google Chat, an unclassified site).
std::optional<core::Json> structuredExtractSpecForSite(std::string_view provider);

// timeout when above zero, else kDefaultObserveCallTimeout.
std::chrono::milliseconds observeCallTimeout(std::chrono::milliseconds timeout);

// Observes origin + "/" structured first (two tries, three on a meeting site, with a pause on
// clock between empty ones), then by snapshot. States the extension reports, "needs_login"
// included, come back in *result with no error; the error is set only when the snapshot call
// fails or ctx ends during a pause, and *result is then empty. Any state but "ready" leaves
// every other member of *result empty. "now" of the signals is clock.Now().
core::Error observeSiteStructuredFirst(const core::Context& ctx, browserconnector::Broker& broker,
                                       const std::string& sourceID, const std::string& ownerScope,
                                       const std::string& origin,
                                       const browserconnector::SiteRecord& target,
                                       browserconnector::SiteObservation* result,
                                       core::Clock& clock = core::SystemClock());

struct GmailStructuredPage {
  std::vector<localengine::EmailSignal> Emails;
  std::string State;  // empty after a failed call
  bool ok = false;
};

// One Gmail page (pageURL) read with the Gmail selectors within timeout (8 s when not above
// zero). A failed or empty answer gives ok false and no state; a state other than "ready", or
// rows that do not parse, ok false with the state. A sent-folder page's e-mails are marked sent
// and not unreplied.
GmailStructuredPage observeGmailStructuredPage(
    const core::Context& ctx, browserconnector::Broker& broker, const std::string& sourceID,
    const std::string& ownerScope, const std::string& origin, const std::string& pageURL,
    bool sentFolder, std::chrono::milliseconds timeout, core::Clock& clock = core::SystemClock());

}  // namespace tessaron::onboarding
