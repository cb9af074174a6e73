// The work bridge in App: what the pilot's engine takes of App for it (the work service of the
// backend connection, the organisation fence, the local-files event road, the chat dojo, the
// granted folders and the latest brief's repositories) and the operations App forwards to it.
// The bridge itself is frontend/desktop/pilotchat (workbridge.h).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/work/api/work.grpc.pb.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/pilottools/ticket_exec.h"

namespace tessaron::desktop {

void App::fillWorkBridgeDeps(pilotchat::PilotChatDeps& d) {
  pilotchat::WorkBridgeDeps& wb = d.workBridge;
  std::shared_ptr<connection::BackendClient> backend = backend_;
  if (backend && backend->client<work::v1::WorkService>()) {
    // The pointer shares the connection's ownership, so a call keeps its client alive.
    wb.workClient = [backend]() -> std::shared_ptr<pilotchat::WorkStub> {
      return std::shared_ptr<pilotchat::WorkStub>(backend,
                                                  backend->client<work::v1::WorkService>());
    };
  }
  wb.fence = [this]() -> std::optional<pilotchat::OrgFenceState> {
    connection::RpcScope* scope = fence();
    if (!scope) return std::nullopt;
    connection::RpcScope::State state = scope->current();
    return pilotchat::OrgFenceState{state.ctx, state.paused};
  };
  // The discovery start refreshes the radar and the brief's harnesses before it starts the
  // sync, so the sync does not feed the same signals to the radar a second time.
  wb.emitLocalFSEvent = [this](std::string_view name, const core::Json& payload) {
    if (localData_) {
      localData_->Emit(name, payload);
    } else {
      emitEvent(std::string(name), payload);
    }
  };
  // The poll gives the limit through the context; the executor's own gate decides where it runs.
  wb.executeMeetingTicket = [this](const core::Context& ctx, const std::string& taskID,
                                   const std::string& taskTitle, const core::Json& payload) {
    return pilottools::executeApprovedMeetingTicketCore(ctx, ticketExecDeps(), taskID, taskTitle,
                                                        payload);
  };
  wb.recordStreamEvent = [this](chatdojo::StreamEvent e) {
    ensureChatDojo().RecordStreamEvent(std::move(e));
  };
  wb.latestBriefRepoPaths = [this] {
    std::vector<std::string> paths;
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return paths;
    auto [brief, ok] = runner->Latest();
    if (!ok || !brief.Company) return paths;
    for (const auto& repo : brief.Company->LocalRepos) paths.push_back(repo.Path);
    return paths;
  };
  wb.cacheRootOverride = [this]() -> std::optional<std::filesystem::path> {
    core::MutexLock lock(mu_);
    return workBridgeCacheRoot_;
  };
  d.clearEditedDrafts = [this] {
    if (pilotchat::PilotChat* chat = pilotChatIfMade()) chat->clearProdEditedDrafts();
  };
}

void App::syncDiscoveryBriefIntoBackend(const window::WindowContext& wctx,
                                        const core::Context& fence, const std::string& org,
                                        const localengine::DiscoveryBrief& brief) {
  if (localfsSeams_.syncDiscoveryBriefIntoBackend) {
    localfsSeams_.syncDiscoveryBriefIntoBackend(wctx, fence, org, brief);
    return;
  }
  std::optional<core::Context> parent;
  if (wctx.valid()) parent = wctx.ctx();
  pilotChat().syncDiscoveryBriefIntoBackend(parent ? &*parent : nullptr, &fence, org, brief);
}

void App::wipeApprovedDraftsDir() {
  if (localfsSeams_.wipeApprovedDraftsDir) {
    localfsSeams_.wipeApprovedDraftsDir();
    return;
  }
  pilotChat().wipeApprovedDraftsDir();
}

bool App::pollApprovedLocalReviewTasks(const core::Context& ctx) {
  return pilotChat().pollApprovedLocalReviewTasks(ctx);
}

core::Result<std::string> App::queueBackendDraftTaskWithPayload(const core::Context& ctx,
                                                                std::string_view title,
                                                                std::string_view destination,
                                                                std::string_view body,
                                                                std::string_view payload) {
  return pilotChat().queueBackendDraftTaskWithPayload(ctx, title, destination, body, payload);
}

core::Json App::mendBackendWorkflow(const core::Context& ctx, std::string_view reference,
                                    std::string_view slotID, std::string_view value,
                                    std::string_view rule, std::string_view note) {
  return pilotChat().mendBackendWorkflow(ctx, reference, slotID, value, rule, note);
}

}  // namespace tessaron::desktop
