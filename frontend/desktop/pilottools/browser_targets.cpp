/*
 * Finds the live browser tab of a site for one owner scope, and decides separately whether an
 * address is off limits. Tools reach the connector through a thin adapter, so the search works
 * against the BrowserBroker interface alone. The search looks for a live session first, then asks
 * a control channel to open the site and polls until the tab registers or time runs out. The block
 * check is its own call, which the tab search does not make. Apart from constant lists the code
 * keeps no state between calls, and takes broker and services from BrowserAccess when needed.
 */
#include "frontend/desktop/pilottools/browser_targets.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "backend/grpccall/grpccall.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/tasksites.h"
#include "frontend/desktop/browserconnector/worksites.h"

namespace tessaron::pilottools {

// Eleven password managers and vaults, 27 banks, card issuers, brokerages and payment or
// money-transfer services, three sign-in and checkout addresses of a payment processor, twelve
// identity-provider sign-in hosts, two code-hosting sign-in paths, two accounting sign-ins.
const std::vector<std::string_view> kSensitiveSubstrings = {
    "1password", "lastpass", "bitwarden", "dashlane", "keepass", "keepersecurity", "nordpass",
    "roboform", "enpass", "lockbox", "keychain",
    //
    "chase.com", "bankofamerica", "wellsfargo", "citibank", "capitalone", "usbank", "pnc.com",
    "hsbc", "barclays", "santander", "americanexpress", "discover.com", "schwab", "fidelity",
    "vanguard", "etrade", "robinhood", "paypal", "venmo", "wise.com", "revolut", "coinbase",
    "zelle", "westernunion", "moneygram", "cash.app", "klarna",
    //
    "dashboard.stripe.com/login", "checkout.stripe.com", "billing.stripe.com",
    //
    "accounts.google.com", "login.microsoftonline.com", "login.live.com", "login.microsoft.com",
    "appleid.apple.com", "idmsa.apple.com", "okta.com", "auth0.com", "onelogin.com",
    "duosecurity.com", "pingidentity.com", "login.salesforce.com",
    //
    "github.com/login", "github.com/session",
    //
    "login.xero.com", "accounts.intuit.com"};

// The closing dot makes an entry match a whole first label: "login." hits login.example.com but
// not loginhelp.example.com.
const std::vector<std::string_view> kSensitiveHostPrefixes = {
    "login.", "signin.",   "sign-in.", "sso.",   "idp.",     "auth.",
    "oauth.", "accounts.", "lockbox.", "vault.", "banking.", "onlinebanking."};

// Written without a closing slash, because the match tests the bare path and then the entry with
// "/" added.
const std::vector<std::string_view> kSensitivePaths = {
    "/login",    "/signin", "/sign-in", "/oauth",          "/sso",    "/saml",
    "/sessions", "/mfa",    "/2fa",     "/password-reset", "/lockbox"};

namespace {

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One part, or nothing when the address has none.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) {
    curl_free(text);
    return std::nullopt;
  }
  std::string out(text);
  // libcurl allocated the text, so it is copied first and then released with curl_free.
  curl_free(text);
  return out;
}

template <typename D>
D orShipped(D value, D shipped) {
  return value.count() > 0 ? value : shipped;
}

// Forwards to the connector's broker and shares its ownership, so that broker lives at least as
// long as the adapter. The pointer is not checked here: connectorBroker, which builds it, turns
// null away beforehand.
class ConnectorBroker final : public BrowserBroker {
 public:
  explicit ConnectorBroker(std::shared_ptr<browserconnector::Broker> b) : b_(std::move(b)) {}
  std::vector<browserconnector::ActiveSession> active(const std::string& owner) override {
    return b_->Active(owner);
  }
  std::vector<browserconnector::Control> controls(const std::string& owner) override {
    return b_->Controls(owner);
  }
  core::Error openSite(const core::Context& ctx, const std::string& owner,
                       const std::string& origin) override {
    return browserconnector::openAllowedSiteIn(ctx, b_.get(), owner, "", origin);
  }
  core::Result<std::string> call(const core::Context& ctx, const std::string& sourceID,
                                 const std::string& owner, std::string_view command) override {
    return b_->Call(ctx, sourceID, owner, command);
  }

 private:
  std::shared_ptr<browserconnector::Broker> b_;
};

// Fetches the broker anew for each question, so one that starts or goes away later is noticed.
// Without a broker the answers are an empty owner, no origins and no control session.
class ConnectorPresence final : public pilotchat::BrowserPresence {
 public:
  explicit ConnectorPresence(BrowserAccess access) : access_(std::move(access)) {}
  std::string activeOwner() override {
    std::shared_ptr<BrowserBroker> b = broker();
    return resolveActiveBrowserOwner(access_, b.get());
  }
  std::vector<std::string> activeOrigins(const std::string& owner) override {
    std::vector<std::string> out;
    if (std::shared_ptr<BrowserBroker> b = broker()) {
      for (const browserconnector::ActiveSession& s : b->active(owner)) {
        out.push_back(s.grant.Origin);
      }
    }
    return out;
  }
  bool hasLiveControlSession(const std::string& owner) override {
    std::shared_ptr<BrowserBroker> b = broker();
    return b && !b->controls(owner).empty();
  }

 private:
  // Calling an empty std::function would throw, so that case becomes a null broker.
  std::shared_ptr<BrowserBroker> broker() { return access_.broker ? access_.broker() : nullptr; }
  BrowserAccess access_;
};

// The first live session of the site, with every live origin in the broker's order up to it.
bool lookUpTab(BrowserBroker& broker, const std::string& owner, const std::string& origin,
               ActiveBrowserTab& tab) {
  // The same tab is passed in on every poll; without clearing, the list would grow with each look.
  // The other fields are written only on a hit.
  tab.connectedSites.clear();
  for (const browserconnector::ActiveSession& s : broker.active(owner)) {
    tab.connectedSites.push_back(s.grant.Origin);
    if (core::EqualFold(s.grant.Origin, origin)) {
      tab.registration = s.registration;
      tab.grantID = s.grant.ID;
      tab.grantOrigin = s.grant.Origin;
      tab.browserName = browserconnector::normalizeConnectedBrowserName(s.grant.BrowserName);
      return true;
    }
  }
  return false;
}

// Looks once more so that connectedSites shows what is live at the moment of failure. That look
// can hit a tab that has just registered and fill the other fields too, so callers must test error
// before using them.
ActiveBrowserTab tabFailure(BrowserBroker& broker, const std::string& owner,
                            const std::string& origin, core::Error err) {
  ActiveBrowserTab tab;
  (void)lookUpTab(broker, owner, origin, tab);
  tab.error = std::move(err);
  return tab;
}

}  // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
  UrlHandle u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedURL p;
  p.scheme = urlPart(u.get(), CURLUPART_SCHEME).value_or("");
  p.host = urlPart(u.get(), CURLUPART_HOST).value_or("");
  p.port = urlPart(u.get(), CURLUPART_PORT).value_or("");
  p.hasUserInfo = urlPart(u.get(), CURLUPART_USER).has_value() ||
                  urlPart(u.get(), CURLUPART_PASSWORD).has_value() ||
                  urlPart(u.get(), CURLUPART_OPTIONS).has_value();
  p.path = urlPart(u.get(), CURLUPART_PATH).value_or("");
  p.hasQuery = urlPart(u.get(), CURLUPART_QUERY).has_value();
  if (p.scheme.empty()) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return std::nullopt;
  auto whole = urlPart(u.get(), CURLUPART_URL);
  if (!whole) return std::nullopt;
  p.withoutFragment = std::move(*whole);
  return p;
}

// The defaults come from the struct's own initialisers, so they are kept in one place. The values
// are given by position and must follow the field order of BrowserLimits. Replacing a zero tabPoll
// with 100 ms also keeps the tab wait from spinning without a pause.
BrowserLimits effectiveBrowserLimits(const BrowserLimits& l) {
  const BrowserLimits shipped;
  return BrowserLimits{
      orShipped(l.openSite, shipped.openSite), orShipped(l.tabWait, shipped.tabWait),
      orShipped(l.tabPoll, shipped.tabPoll),   orShipped(l.owner, shipped.owner),
      orShipped(l.observe, shipped.observe),   orShipped(l.preTypeObserve, shipped.preTypeObserve),
      orShipped(l.type, shipped.type)};
}

std::shared_ptr<BrowserBroker> connectorBroker(std::shared_ptr<browserconnector::Broker> broker) {
  if (!broker) return nullptr;
  return std::make_shared<ConnectorBroker>(std::move(broker));
}

bool isBlockedSensitiveBrowserURL(std::string_view origin, std::string_view url) {
  // No entry contains a space, so the one between the two texts stops a match from forming across
  // their seam. The lists are lower case, hence the lowering.
  std::string joined = core::ToLower(core::TrimSpace(std::string(origin) + " " + std::string(url)));
  for (std::string_view entry : kSensitiveSubstrings) {
    if (joined.find(entry) != std::string::npos) return true;
  }
  // Origin and address are parsed apart, since either may carry the telling host or path. A blank
  // or unparseable one is skipped without ending the check of the other.
  for (std::string_view text : {origin, url}) {
    std::string_view trimmed = core::TrimSpace(text);
    if (trimmed.empty()) continue;
    std::optional<ParsedURL> p = parseURL(trimmed);
    if (!p) continue;
    std::string host = core::ToLower(core::TrimSpace(p->host));
    for (std::string_view prefix : kSensitiveHostPrefixes) {
      if (core::HasPrefix(host, prefix)) return true;
    }
    std::string path = core::ToLower(core::TrimSpace(p->path));
    for (std::string_view entry : kSensitivePaths) {
      // "/login" and "/login/reset" match, "/login-help" does not. The parser has already split
      // off the query, so "/login?next=/home" matches as well.
      if (path == entry || core::HasPrefix(path, std::string(entry) + "/")) return true;
    }
  }
  return false;
}

ActiveBrowserTab ensureActiveBrowserTab(const core::Context& ctx, BrowserBroker& broker,
                                        const std::string& ownerScope, const std::string& origin,
                                        const BrowserLimits& given) {
  const BrowserLimits limits = effectiveBrowserLimits(given);
  ActiveBrowserTab tab;
  // Comes before the control check, so a site that is already connected needs no control channel.
  if (lookUpTab(broker, ownerScope, origin, tab)) return tab;
  // With no channel to ask, failing here spares the caller the open and the tab wait.
  if (broker.controls(ownerScope).empty()) {
    return tabFailure(broker, ownerScope, origin,
                      core::Errorf("site %s is not connected in Chrome/Edge yet — open Chrome or "
                                   "Edge with the Tessaron browser extension installed and "
                                   "signed in, or open %s in a connected tab",
                                   origin, origin));
  }
  {
    // The open gets its own limit under the caller's context, and is cancelled before the error
    // check so that both outcomes release it.
    auto [openCtx, cancel] = core::Context::WithTimeout(ctx, limits.openSite);
    core::Error err = broker.openSite(openCtx, ownerScope, origin);
    cancel();
    if (err) return tabFailure(broker, ownerScope, origin, std::move(err));
  }
  // Starts after the open has returned, so a slow open does not use up the tab wait. With the
  // shipped limits the two together may take about 12000 + 3000 ms.
  const auto deadline = core::Context::Clock::now() + limits.tabWait;
  while (true) {
    // Looking before testing the deadline gives one last look after the final pause, so a tab that
    // registers during that pause is still found.
    if (lookUpTab(broker, ownerScope, origin, tab)) return tab;
    auto now = core::Context::Clock::now();
    if (now >= deadline || ctx.Done()) {
      return tabFailure(broker, ownerScope, origin,
                        core::Errorf("site %s did not register an active tab in time", origin));
    }
    // Cuts the last pause to the time left: with a wait of 3000 ms and a poll of 700 ms, four full
    // pauses reach 2800 and the fifth lasts 200. The explicit type is needed because the two
    // durations may differ in unit.
    auto pause = std::min<core::Context::Clock::duration>(limits.tabPoll, deadline - now);
    if (ctx.WaitFor(pause)) return tabFailure(broker, ownerScope, origin, ctx.Err());
  }
}

std::string resolveActiveBrowserOwner(const BrowserAccess& access, const BrowserBroker* broker) {
  if (broker == nullptr) return "";
  browserconnector::Services services;
  if (access.services) services = access.services();
  // Tested before the identity is asked, so the local pilot needs no sign-in. The broker itself is
  // only tested for null.
  if (services.pilotActive()) return std::string(browserconnector::kLocalPilotOwner);
  // Starts from the background context because no caller context is passed in; the owner limit,
  // 2000 ms as shipped, is what bounds the lookup.
  auto scope = browserconnector::browserContext(services, core::Context::Background(),
                                                effectiveBrowserLimits(access.limits).owner);
  if (!scope.ok()) return "";
  auto owner = browserconnector::browserOwner(services, (*scope)->ctx());
  return owner.ok() ? *owner : std::string();
}

std::shared_ptr<pilotchat::BrowserPresence> browserPresence(BrowserAccess access) {
  return std::make_shared<ConnectorPresence>(std::move(access));
}

std::string browserErrorText(const core::Error& err) {
  if (std::optional<grpc::Status> status = grpccall::StatusOf(err)) {
    // A status with an empty message falls through to the error's own text, so the reader is not
    // handed a blank sentence.
    if (!status->error_message().empty()) return status->error_message();
  }
  return err.text();
}

}  // namespace tessaron::pilottools
