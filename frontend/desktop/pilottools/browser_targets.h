// What the pilot's browser work stands on: the block that keeps it away from banking, payment,
// password-manager and sign-in pages, the search for the live tab of a connected site (asking
// the extension to open it when need be), and the owner scope under which browser sources of
// the signed-in company are addressed.
//
//   BrowserAccess access{.broker = ..., .services = ...};
//   auto broker = access.broker();
//   std::string owner = resolveActiveBrowserOwner(access, broker.get());
//   ActiveBrowserTab tab = ensureActiveBrowserTab(ctx, *broker, owner, "https://github.com");
//
// Everything runs on the caller's task; the tab wait polls there and starts no task. The broker
// guards its own tables; nothing here holds a lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/broker.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

namespace tessaron::pilottools {

// The sentences the browser tools and the approval of a browser action answer with.
inline constexpr char kBrowserNotConnected[] =
    "Browser extension is not connected yet. Open Chrome or Edge with the Tessaron browser "
    "extension installed and signed in, then try again.";
inline constexpr char kBrowserSessionUnavailable[] =
    "Browser extension session is unavailable. Sign in to Tessaron in Chrome or Edge and try "
    "again.";
inline constexpr char kBrowserSensitive[] =
    "Banking, payment, password-manager, and authentication pages are strictly blocked.";

// The broker's calls the browser tools make; the running program's is connectorBroker.
class BrowserBroker {
 public:
  virtual ~BrowserBroker() = default;
  // The owner scope's live site sessions (heard from within 25 s), in no fixed order.
  virtual std::vector<browserconnector::ActiveSession> active(const std::string& ownerScope) = 0;
  // The owner scope's live allow-all control channels.
  virtual std::vector<browserconnector::Control> controls(const std::string& ownerScope) = 0;
  // Asks a control channel of the owner scope, in any browser, to open and connect the site.
  virtual core::Error openSite(const core::Context& ctx, const std::string& ownerScope,
                               const std::string& origin) = 0;
  // One command to the live session of the source and owner scope; the extension's raw answer.
  virtual core::Result<std::string> call(const core::Context& ctx, const std::string& sourceID,
                                         const std::string& ownerScope,
                                         std::string_view command) = 0;
};

// The browser connector's running broker as the tools call it.
std::shared_ptr<BrowserBroker> connectorBroker(std::shared_ptr<browserconnector::Broker> broker);

// How long each step may take. A value of zero or less falls back to the shipped one.
struct BrowserLimits {
  std::chrono::milliseconds openSite{12000};
  std::chrono::milliseconds tabWait{3000};
  std::chrono::milliseconds tabPoll{100};
  std::chrono::milliseconds owner{2000};
  std::chrono::milliseconds observe{12000};
  std::chrono::milliseconds preTypeObserve{10000};
  std::chrono::milliseconds type{60000};
};
BrowserLimits effectiveBrowserLimits(const BrowserLimits& limits);

// The browser connector as the pilot reaches it.
struct BrowserAccess {
  // The running broker; an empty function or null: not started (yet).
  std::function<std::shared_ptr<BrowserBroker>()> broker;
  // The application's connector services: sign-in, backend and the local mock pilot switch.
  std::function<browserconnector::Services()> services;
  BrowserLimits limits;
};

// An absolute address as libcurl's URL parser reads it (any scheme, which it writes in lower
// case). Nothing when it refuses the text or finds no scheme.
struct ParsedURL {
  std::string scheme;
  std::string host;  // as written, without the port
  std::string port;  // as written; empty when none was
  bool hasUserInfo = false;
  std::string path;
  bool hasQuery = false;
  // The whole address written out again without its fragment.
  std::string withoutFragment;
  // "host" or "host:port".
  std::string authority() const { return port.empty() ? host : host + ":" + port; }
};
std::optional<ParsedURL> parseURL(std::string_view text);

// The lists the block matches, lower case. The substring list is matched anywhere in origin and
// page address; the host prefixes at the start of a host without its port; the paths as the
// whole path or followed by "/".
extern const std::vector<std::string_view> kSensitiveSubstrings;
extern const std::vector<std::string_view> kSensitiveHostPrefixes;
extern const std::vector<std::string_view> kSensitivePaths;

// True for a banking, payment, password-manager or sign-in page. Either text may be blank or
// unparseable; the substring list still applies to its text.
bool isBlockedSensitiveBrowserURL(std::string_view origin, std::string_view url);

// A connected site's live tab. On failure error is set and only connectedSites is filled.
struct ActiveBrowserTab {
  browserconnector::Registration registration;
  std::string grantID;
  // The grant's own origin, which the broker compares exactly against every command's.
  std::string grantOrigin;
  std::string browserName;  // normalizeConnectedBrowserName of the grant's
  // The grant origins of the owner's live sessions in the broker's order; when found, the list
  // ends with the found site.
  std::vector<std::string> connectedSites;
  core::Error error;
};

// The live tab whose grant origin equals origin ignoring case. Not connected: a live control
// channel is asked to open the site (bounded by limits.openSite) and the tab is awaited for
// limits.tabWait, looked up every limits.tabPoll; without a control channel it fails with the
// not-connected sentence. Errors: the open's message, "site %s did not register an active tab
// in time", the context's error when it ends during a pause.
ActiveBrowserTab ensureActiveBrowserTab(const core::Context& ctx, BrowserBroker& broker,
                                        const std::string& ownerScope, const std::string& origin,
                                        const BrowserLimits& limits = {});

// The owner scope of the signed-in company: "" without a broker, "local-pilot-owner" while the
// local mock pilot is on, else the identity's asked within limits.owner; "" on any failure.
std::string resolveActiveBrowserOwner(const BrowserAccess& access, const BrowserBroker* broker);

// The connector as the pilot's workspace hint reads it.
std::shared_ptr<pilotchat::BrowserPresence> browserPresence(BrowserAccess access);

// A failure's sentence as a person reads it: a status error's own message, else its text.
std::string browserErrorText(const core::Error& err);

}  // namespace tessaron::pilottools
