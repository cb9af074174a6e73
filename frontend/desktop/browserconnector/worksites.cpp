#include "frontend/desktop/browserconnector/worksites.h"

#include <algorithm>
#include <set>

#include "core/format.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/weburl.h"
#include "frontend/desktop/synctext/synctext.h"

namespace tessaron::browserconnector {

namespace {

// How a row matches a host: exactly one of its names, or its domain itself or any subdomain,
// or only a subdomain of its domain (where the bare domain is the service's marketing site).
enum class Match { Exact, DomainOrSub, SubOnly };

struct Row {
  Match match;
  std::vector<std::string_view> names;
  std::string_view kind;
  std::string_view provider;
  std::string_view display;
};

const std::vector<Row>& workSiteRows() {
  static const std::vector<Row> rows = {
      {Match::Exact, {"fireflies.ai", "app.fireflies.ai"}, kKindMeeting, "fireflies", "Fireflies"},
      {Match::Exact, {"fathom.video", "app.fathom.video"}, kKindMeeting, "fathom", "Fathom"},
      {Match::DomainOrSub, {"zoom.us"}, kKindMeeting, "zoom", "Zoom"},
      {Match::DomainOrSub, {"otter.ai"}, kKindMeeting, "otter", "Otter"},
      {Match::SubOnly, {"gong.io"}, kKindMeeting, "gong", "Gong"},
      {Match::Exact, {"notion.so", "www.notion.so"}, kKindMeeting, "notion", "Notion"},
      {Match::Exact, {"grain.com", "app.grain.com"}, kKindMeeting, "grain", "Grain"},
      {Match::Exact, {"read.ai", "app.read.ai"}, kKindMeeting, "readai", "Read AI"},
      {Match::Exact, {"loom.com", "www.loom.com"}, kKindMeeting, "loom", "Loom"},
      {Match::Exact, {"meet.google.com"}, kKindMeeting, "gmeet", "Google Meet"},
      {Match::Exact,
       {"outlook.office.com", "outlook.office365.com", "outlook.live.com",
        "outlook.cloud.microsoft"},
       kKindEmail,
       "outlook",
       "Outlook"},
      {Match::Exact, {"mail.google.com"}, kKindEmail, "gmail", "Gmail"},
      {Match::Exact,
       {"teams.microsoft.com", "teams.live.com", "teams.cloud.microsoft"},
       kKindChat,
       "teams",
       "Microsoft Teams"},
      {Match::SubOnly, {"slack.com"}, kKindChat, "slack", "Slack"},
      {Match::Exact, {"chat.google.com"}, kKindChat, "google_chat", "Google Chat"},
  };
  return rows;
}

bool matches(const Row& row, std::string_view host) {
  for (std::string_view name : row.names) {
    bool sub = host.size() > name.size() + 1 && host.ends_with(name) &&
               host[host.size() - name.size() - 1] == '.';
    switch (row.match) {
      case Match::Exact:
        if (host == name) return true;
        break;
      case Match::DomainOrSub:
        if (host == name || sub) return true;
        break;
      case Match::SubOnly:
        if (sub) return true;
        break;
    }
  }
  return false;
}

bool workKind(std::string_view kind) {
  return kind == kKindMeeting || kind == kKindEmail || kind == kKindChat;
}

std::string lowerTrim(std::string_view text) { return lowerASCII(core::TrimSpace(text)); }

// The one signal that stands for a connected site when nothing of it was observed.
void addPlaceholder(localengine::BrowserSignals& out, const WorkSite& site, std::string_view title,
                    core::Time at) {
  std::string text = core::Format("Connected %s workspace", site.DisplayName);
  if (site.Kind == kKindMeeting) {
    localengine::MeetingSignal m;
    m.Provider = site.Provider;
    m.Title = title.empty() ? core::Format("%s recordings & notes", site.DisplayName)
                            : std::string(title);
    m.Transcript = text;
    m.RecordedAt = at;
    m.OriginURL = site.Origin;
    out.Meetings.push_back(std::move(m));
  } else if (site.Kind == kKindEmail) {
    localengine::EmailSignal e;
    e.Provider = site.Provider;
    e.Subject = title.empty() ? core::Format("%s inbox", site.DisplayName) : std::string(title);
    e.Snippet = text;
    e.ReceivedAt = at;
    e.OriginURL = site.Origin;
    out.Emails.push_back(std::move(e));
  } else if (site.Kind == kKindChat) {
    localengine::ChatSignal c;
    c.Provider = site.Provider;
    c.Channel = title.empty() ? site.DisplayName : std::string(title);
    c.Text = text;
    c.SentAt = at;
    c.OriginURL = site.Origin;
    out.Chats.push_back(std::move(c));
  }
}

core::Time nowOf(const HarvestHost& host) {
  return (host.clock != nullptr ? *host.clock : core::SystemClock()).Now();
}

}  // namespace

WorkSite classifyWorkSiteOrigin(std::string_view origin) {
  auto url = parseWebURL(core::TrimSpace(origin));
  if (!url || url->host.empty() || url->hasUserInfo) return {};
  std::string scheme = lowerASCII(url->scheme);
  if (scheme != "https" && !(scheme == "http" && url->host == "127.0.0.1")) return {};
  WorkSite site;
  site.ok = true;
  site.Origin = scheme + "://" + url->host + (url->hasPort ? ":" + url->port : "");
  // "app.slack.com." is the same site as "app.slack.com".
  std::string_view host = url->host;
  if (host.ends_with('.')) host.remove_suffix(1);
  site.Host = lowerASCII(host);
  site.Kind = std::string(kKindWeb);
  for (const Row& row : workSiteRows()) {
    if (matches(row, site.Host)) {
      site.Kind = std::string(row.kind);
      site.Provider = std::string(row.provider);
      site.DisplayName = std::string(row.display);
      break;
    }
  }
  return site;
}

std::vector<std::string> workSiteDisplayNames(std::string_view kind) {
  std::vector<std::string> out;
  for (const Row& row : workSiteRows()) {
    if (row.kind == kind) out.emplace_back(row.display);
  }
  return out;
}

std::string normalizeConnectedBrowserName(std::string_view name) {
  std::string_view trimmed = core::TrimSpace(name);
  if (trimmed == "Edge" || trimmed == "Microsoft Edge") return "Microsoft Edge";
  if (trimmed.empty() || trimmed == "Chrome" || trimmed == "Google Chrome") return "Chrome";
  return std::string(trimmed);
}

std::vector<std::string> connectedBrowserNames(Broker* broker, const std::string& ownerScope) {
  if (broker == nullptr || ownerScope.empty()) return {};
  std::set<std::string> names;
  for (const Control& c : broker->Controls(ownerScope)) {
    names.insert(normalizeConnectedBrowserName(c.BrowserName));
  }
  for (const ActiveSession& s : broker->Active(ownerScope)) {
    names.insert(normalizeConnectedBrowserName(s.grant.BrowserName));
  }
  return {names.begin(), names.end()};
}

std::string sanitizeObservedText(std::string_view text, int n) {
  return synctext::sanitizeObservedText(text, n);
}

core::Json SiteCheck::ToJson() const {
  core::Json out = core::Json::object();
  out["origin"] = Origin;
  if (!Provider.empty()) out["provider"] = Provider;
  if (!Kind.empty()) out["kind"] = Kind;
  if (!BrowserName.empty()) out["browser_name"] = BrowserName;
  if (!Title.empty()) out["title"] = Title;
  out["state"] = State;
  out["signed_in"] = SignedIn;
  out["signal_fed"] = SignalFed;
  return out;
}

core::Json SiteSyncStatus::ToJson() const {
  core::Json out = core::Json::object();
  out["origin"] = Origin;
  out["site_id"] = SiteID;
  out["provider"] = Provider;
  out["stage"] = Stage;
  out["pages_scanned"] = PagesScanned;
  out["items_downloaded"] = ItemsDownloaded;
  out["local_file"] = LocalFile;
  out["uploaded"] = Uploaded;
  out["upload_mode"] = UploadMode;
  out["analyzed_count"] = AnalyzedCount;
  out["detail"] = Detail;
  out["error"] = Error;
  out["updated_at"] = UpdatedAt;
  return out;
}

HarvestResult harvestBrowserSiteSignal(const HarvestHost& host, const core::Context& ctx,
                                       Broker* broker, const std::string& ownerScope,
                                       std::string_view origin) {
  WorkSite site = classifyWorkSiteOrigin(origin);
  if (!site.ok || broker == nullptr || ownerScope.empty()) return {};
  std::optional<ActiveSession> session;
  for (ActiveSession& s : broker->Active(ownerScope)) {
    if (lowerASCII(s.grant.Origin) == lowerASCII(site.Origin)) {
      session = std::move(s);
      break;
    }
  }
  if (!session) return {};
  SiteCheck check;
  check.Origin = site.Origin;
  check.Provider = site.Provider;
  check.Kind = site.Kind;
  check.BrowserName = normalizeConnectedBrowserName(session->grant.BrowserName);
  check.State = "connected";
  if (!workKind(site.Kind)) return {check, std::nullopt};

  core::Time at = nowOf(host);
  SiteSyncSeed seed;
  seed.SourceID = session->registration.SourceID;
  seed.BrowserName = check.BrowserName;
  if (host.onboarding != nullptr) {
    SiteRecord record{site.Host,        site.Kind,         site.Provider,
                      site.DisplayName, check.BrowserName, kHarvestObservation};
    auto seen = host.onboarding->observeFirstPage(ctx, *broker, session->registration.SourceID,
                                                  ownerScope, site, record);
    if (seen.ok() && seen->State == "ready") {
      host.connector->setNeedsLogin(site.Origin, false);
      check.State = "ready";
      check.Title = seen->Title;
      seed.Title = seen->Title;
      seed.Page1Done = true;
      seed.Page1AtEnd = seen->AtEnd;
      seed.Meetings = seen->Meetings;
      seed.Emails = seen->Emails;
      seed.Chats = seen->Chats;
    } else if (seen.ok() && seen->State == "needs_login") {
      host.connector->setNeedsLogin(site.Origin, true);
      check.State = "needs_login";
      check.SignedIn = false;
      check.SignalFed = false;
      return {check, std::nullopt};
    }
  }

  localengine::BrowserSignals signals;
  signals.ConnectedTools.push_back(site.DisplayName);
  if (!seed.Meetings.empty() || !seed.Emails.empty() || !seed.Chats.empty()) {
    signals.Meetings = seed.Meetings;
    signals.Emails = seed.Emails;
    signals.Chats = seed.Chats;
  } else {
    addPlaceholder(signals, site, seed.Title, at);
  }
  host.connector->setNeedsLogin(site.Origin, false);
  if (host.feed) {
    host.feed(signals);
    check.SignalFed = true;
  }
  HarvestResult result{check, std::nullopt};
  if (host.onboarding != nullptr)
    result.sync = host.onboarding->startSiteSync(site, ownerScope, seed);
  return result;
}

localengine::BrowserSignals liveBrowserSignals(const HarvestHost& host, Broker* broker,
                                               const std::string& ownerScope,
                                               const localengine::BrowserSignals& known) {
  localengine::BrowserSignals out;
  if (broker == nullptr || ownerScope.empty()) return out;
  std::set<std::string> meetings, emails, chats;
  for (const auto& m : known.Meetings) meetings.insert(lowerTrim(m.Provider));
  for (const auto& e : known.Emails) emails.insert(lowerTrim(e.Provider));
  for (const auto& c : known.Chats) chats.insert(lowerTrim(c.Provider));
  core::Time at = nowOf(host);
  for (const ActiveSession& s : broker->Active(ownerScope)) {
    WorkSite site = classifyWorkSiteOrigin(s.grant.Origin);
    if (!site.ok || !workKind(site.Kind) || host.connector->needsLogin(site.Origin)) continue;
    out.ConnectedTools.push_back(site.DisplayName);
    std::set<std::string>& seen = site.Kind == kKindMeeting ? meetings
                                  : site.Kind == kKindEmail ? emails
                                                            : chats;
    if (!seen.insert(site.Provider).second) continue;
    addPlaceholder(out, site, {}, at);
  }
  return out;
}

std::string liveSignalsOwner(const Services& services) {
  if (services.pilotActive()) return std::string(kLocalPilotOwner);
  auto scope =
      browserContext(services, core::Context::Background(), std::chrono::milliseconds(1500));
  if (!scope.ok()) return {};
  auto owner = browserOwner(services, (*scope)->ctx());
  return owner.ok() ? *owner : std::string();
}

}  // namespace tessaron::browserconnector
