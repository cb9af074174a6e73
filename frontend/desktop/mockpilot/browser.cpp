// The browser sources of the simulated backend.
#include "frontend/desktop/mockpilot/browser.h"

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "frontend/desktop/browserconnector/tasksites.h"

namespace tessaron::mockpilot {
namespace {

namespace bc = browserconnector;
using core::Json;
using grpc::StatusCode;

constexpr auto kHelperLimit = std::chrono::seconds(15);

const std::string& owner() {
  static const std::string scope(bc::kLocalPilotOwner);
  return scope;
}

core::Result<std::filesystem::path> folderOf(const BrowserHost& host) {
  return host.folder ? host.folder() : bc::Directory();
}

core::Result<bc::Distribution> distributionOf(const BrowserHost& host) {
  return host.distribution ? host.distribution() : bc::browserDistribution();
}

std::string listAnswer(const BrowserHost& host, const bc::HarvestResult& harvest) {
  bc::Broker* broker = host.broker.get();
  auto dist = distributionOf(host);
  auto folder = folderOf(host);
  Json names = Json::array();
  for (const std::string& n : bc::connectedBrowserNames(broker, owner())) names.push_back(n);
  Json out = Json::object();
  out["allow_all"] = broker != nullptr && !broker->Controls(owner()).empty();
  out["connected_browsers"] = std::move(names);
  out["distribution"] = dist.ok() ? dist->Info().ToJson() : bc::DistributionInfo().ToJson();
  out["extension_seen"] = folder.ok() && bc::ExtensionSeen(*folder);
  out["helper_ready"] = broker != nullptr;
  out["public_hn_workflows"] = false;
  out["research_workflows"] = false;
  if (harvest.check) out["site_check"] = harvest.check->ToJson();
  if (harvest.sync) out["site_sync"] = harvest.sync->ToJson();
  out["sources"] = mockPilotRealBrowserSources(broker, host.clock->Now());
  return core::WriteJsonOrNull(out);
}

core::Result<std::string> install(const BrowserHost& host) {
  auto dist = distributionOf(host);
  if (!dist.ok()) {
    return bc::browserStatus(StatusCode::FAILED_PRECONDITION,
                             "Browser marketplace installation is not configured for this build.");
  }
  if (!host.broker) return bc::browserStatus(StatusCode::UNAVAILABLE, bc::kHelperUnavailable);
  auto folder = folderOf(host);
  if (!folder.ok()) return folder.error();
  auto [ctx, cancel] = core::Context::WithTimeout(host.window, kHelperLimit);
  auto copy = bc::Install(ctx, *folder, *dist);
  cancel();
  if (!copy.ok()) {
    return bc::browserStatus(StatusCode::UNAVAILABLE, "The browser helper could not be installed.");
  }
  Json out = Json::object();
  out["distribution"] = dist->Info().ToJson();
  out["extension_folder"] = copy->string();
  out["extension_seen"] = bc::ExtensionSeen(*folder);
  return core::WriteJsonOrNull(out);
}

bc::HarvestResult openSite(const BrowserHost& host, std::string_view origin) {
  const std::string trimmed(core::TrimSpace(origin));
  const bc::WorkSite site = bc::classifyWorkSiteOrigin(trimmed);
  const bool classified = site.ok && site.Kind != "web";
  const std::string target = classified ? site.Origin : trimmed;
  bc::Broker* broker = host.broker.get();
  bool reachable = false;
  if (broker != nullptr) {
    for (const bc::ActiveSession& s : broker->Active(owner())) {
      if (core::EqualFold(s.grant.Origin, target)) reachable = true;
    }
    if (!reachable && !broker->Controls(owner()).empty()) {
      auto [ctx, cancel] = core::Context::WithTimeout(host.window, kHelperLimit);
      core::Error err = host.openAllowedSite
                            ? host.openAllowedSite(ctx, broker, target)
                            : bc::openAllowedSiteIn(ctx, broker, owner(), "", target);
      cancel();
      reachable = !err;  // a failure only means the default browser opens it instead
    }
  }
  if (reachable)
    return bc::harvestBrowserSiteSignal(host.harvest, host.window, broker, owner(), target);
  if (host.openBrowser) host.openBrowser(target);
  bc::HarvestResult out;
  if (classified) {
    bc::SiteCheck check;
    check.Origin = target;
    check.Provider = site.Provider;
    check.Kind = site.Kind;
    check.State = "opened_externally";
    check.SignedIn = false;
    out.check = std::move(check);
  }
  return out;
}

}  // namespace

std::vector<Json> mockPilotRealBrowserSources(bc::Broker* broker, core::Time now) {
  std::vector<Json> out;
  if (broker == nullptr) return out;
  const std::string seen = core::FormatRFC3339(now);
  for (const bc::ActiveSession& s : broker->Active(owner())) {
    Json r = Json::object();
    r["browser_instance_id"] = s.grant.Instance;
    r["browser_name"] = s.grant.BrowserName.empty() ? "Chrome" : s.grant.BrowserName;
    r["device_id"] = "local-pilot-device";
    r["grant_id"] = s.grant.ID;
    r["id"] = s.registration.SourceID;
    r["last_seen_at"] = seen;
    r["local"] = true;
    r["observation_version"] = s.grant.ObservationVersion;
    r["origin"] = s.grant.Origin;
    r["research_ready"] = s.grant.ObservationVersion == 2;
    r["revision"] = 1;
    r["state"] = "connected";
    out.push_back(std::move(r));
  }
  return out;
}

core::Result<std::string> mockPilotBrowserSources(const BrowserHost& host,
                                                  const bc::BrowserSourcesRequest& request) {
  const std::string& a = request.Action;
  if (a.empty() || a == "list" || a == "check") return listAnswer(host, {});
  if (a == "stop") {
    if (host.broker && !request.SourceID.empty()) {
      host.broker->RevokeLocal(request.SourceID, owner());
      if (host.emitChanged) host.emitChanged();
    }
    return listAnswer(host, {});
  }
  if (a == "install") return install(host);
  if (a == "open_site") {
    if (core::TrimSpace(request.Origin).empty()) return listAnswer(host, {});
    return listAnswer(host, openSite(host, request.Origin));
  }
  return bc::browserStatus(StatusCode::INVALID_ARGUMENT, "Unknown browser source action.");
}

}  // namespace tessaron::mockpilot
