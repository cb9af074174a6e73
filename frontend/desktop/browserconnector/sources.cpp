#include "frontend/desktop/browserconnector/sources.h"

#include "core/utf8.h"
#include "frontend/desktop/browserconnector/browsercalls.h"
#include "frontend/desktop/browserconnector/install.h"
#include "frontend/desktop/browserconnector/privatefolder.h"
#include "frontend/desktop/browserconnector/tasksites.h"

namespace tessaron::browserconnector {

namespace {

core::Result<std::filesystem::path> folderOf(
    const std::function<core::Result<std::filesystem::path>()>& folder) {
  return folder ? folder() : Directory();
}

struct Listed {
  std::optional<std::vector<browserapi::SourceDocument>> sources;  // none: the backend's null
  bool publicHN = false;
  bool research = false;
};

core::Result<Listed> listSources(const Services& services, const core::Context& ctx) {
  auto answer = callBrowser(services, ctx, &BrowserStub::ListSources, "ListSources",
                            browser::v1::ListSourcesRequest());
  if (!answer.ok()) return answer.error();
  Listed out;
  out.publicHN = answer->public_hn_workflows();
  out.research = answer->research_workflows();
  if (core::TrimSpace(answer->sources_json()) == "null") return out;
  auto sources = browserapi::ParseSourcesJson(answer->sources_json());
  if (!sources.ok()) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE, "Browser sources are unavailable.");
  }
  out.sources = std::move(*sources);
  return out;
}

core::Result<std::string> listResult(const SourcesHost& host, const core::Context& ctx,
                                     const std::string& owner, const HarvestResult& harvest) {
  auto listed = listSources(host.services, ctx);
  if (!listed.ok()) return listed.error();
  Broker* broker = host.broker.get();
  if (broker != nullptr && listed->sources) {
    std::vector<ActiveSession> live = broker->Active(owner);
    for (auto& source : *listed->sources) {
      for (const ActiveSession& s : live) {
        if (s.registration.SourceID == source.id) {
          browserapi::MarkLiveSession(source, s.grant.ObservationVersion);
        }
      }
    }
  }
  auto dist = host.distribution ? host.distribution() : browserDistribution();
  core::Json out = core::Json::object();
  out["allow_all"] = broker != nullptr && !broker->Controls(owner).empty();
  core::Json names = core::Json::array();
  for (const std::string& n : connectedBrowserNames(broker, owner)) names.push_back(n);
  out["connected_browsers"] = std::move(names);
  out["distribution"] = dist.ok() ? dist->Info().ToJson() : DistributionInfo().ToJson();
  out["extension_seen"] = browserExtensionSeen(host.folder);
  out["helper_ready"] = broker != nullptr;
  out["public_hn_workflows"] = listed->publicHN;
  out["research_workflows"] = listed->research;
  if (harvest.check) out["site_check"] = harvest.check->ToJson();
  if (harvest.sync) out["site_sync"] = harvest.sync->ToJson();
  if (listed->sources) {
    core::Json sources = core::Json::array();
    for (const auto& source : *listed->sources) {
      sources.push_back(browserapi::SourceDocumentJson(source));
    }
    out["sources"] = std::move(sources);
  } else {
    out["sources"] = nullptr;
  }
  return core::WriteJsonOrNull(out);
}

core::Result<std::string> install(const SourcesHost& host, const core::Context& ctx) {
  auto dist = host.distribution ? host.distribution() : browserDistribution();
  if (!dist.ok()) {
    return browserStatus(grpc::StatusCode::FAILED_PRECONDITION,
                         "Browser marketplace installation is not configured for this build.");
  }
  if (!host.broker) return browserStatus(grpc::StatusCode::UNAVAILABLE, kHelperUnavailable);
  auto folder = folderOf(host.folder);
  if (!folder.ok()) return folder.error();
  auto copy = Install(ctx, *folder, *dist);
  if (!copy.ok()) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE,
                         "The browser helper could not be installed.");
  }
  core::Json out = core::Json::object();
  out["distribution"] = dist->Info().ToJson();
  out["extension_folder"] = copy->string();
  out["extension_seen"] = ExtensionSeen(*folder);
  return core::WriteJsonOrNull(out);
}

}  // namespace

core::Error FromJson(const core::Json& value, BrowserSourcesRequest* out) {
  if (!value.is_object()) return core::Wrap(core::ErrJsonType, "browser sources request");
  BrowserSourcesRequest r;
  if (auto err = core::ReadString(value, "action", &r.Action)) return err;
  if (auto err = core::ReadString(value, "source_id", &r.SourceID)) return err;
  if (auto err = core::ReadInt(value, "expected_revision", &r.ExpectedRevision)) return err;
  if (auto err = core::ReadString(value, "request_id", &r.RequestID)) return err;
  if (auto err = core::ReadString(value, "origin", &r.Origin)) return err;
  *out = std::move(r);
  return {};
}

bool browserExtensionSeen(const std::function<core::Result<std::filesystem::path>()>& folder) {
  auto dir = folderOf(folder);
  return dir.ok() && ExtensionSeen(*dir);
}

core::Result<std::string> browserSources(const SourcesHost& host,
                                         const BrowserSourcesRequest& request) {
  const Services& services = host.services;
  if (services.pilotActive() && host.mockPilot) return host.mockPilot(request);
  core::Context window = host.window.value_or(core::Context::Background());
  bool open = request.Action == "open_site";
  auto scope = browserContext(services, window, open ? kOpenSiteTimeout : kSourcesTimeout);
  if (!scope.ok()) return scope.error();
  const core::Context& call = (*scope)->ctx();
  auto owner = browserOwner(services, call);
  if (!owner.ok()) return owner.error();
  Broker* broker = host.broker.get();

  if (open) {
    if (core::Error err =
            openTaskSite(services, call, broker, *owner, request.SourceID, request.Origin)) {
      return err;
    }
    HarvestResult harvest =
        harvestBrowserSiteSignal(host.harvest, window, broker, *owner, request.Origin);
    return listResult(host, call, *owner, harvest);
  }
  if (request.Action == "install") return install(host, call);
  if (request.Action == "stop") {
    if (request.SourceID.empty() || request.RequestID.empty() || request.ExpectedRevision <= 0) {
      return browserStatus(grpc::StatusCode::INVALID_ARGUMENT,
                           "A browser source and revision are required.");
    }
    browser::v1::RevokeSourceRequest revoke;
    revoke.set_id(request.SourceID);
    revoke.set_request_id(request.RequestID);
    revoke.set_expected_revision(request.ExpectedRevision);
    auto revoked = callBrowser(services, call, &BrowserStub::RevokeSource, "RevokeSource", revoke);
    if (!revoked.ok()) return revoked.error();
    if (broker != nullptr) broker->RevokeLocal(request.SourceID, *owner);
    services.connector->emitChanged();
    return listResult(host, call, *owner, {});
  }
  if (request.Action == "list" || request.Action == "check") {
    return listResult(host, call, *owner, {});
  }
  return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, "Unknown browser source action.");
}

}  // namespace tessaron::browserconnector
