// The pilot's drafts of messages to other people in App: what the draft payload reaches of App
// (the engine's signals and brief, the signed-in identity, the comms preferences on the backend,
// the signed model call), the "queue_draft_task" tool with its two roads, and, in local mode,
// the review of each queued draft under the turn that asked for it, approved or rejected here.
// Nothing here sends a message: an approved draft is saved for the user to send by hand.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/services/notifications/api/notifications.grpc.pb.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/localdata/localdata.h"
#include "frontend/desktop/localengine/analysis/runner.h"
#include "frontend/desktop/pilottools/draft_caller.h"
#include "frontend/desktop/pilottools/draft_payload.h"
#include "frontend/desktop/pilottools/draft_task.h"
#include "frontend/desktop/pilottools/reply_drafts.h"

namespace tessaron::desktop {
namespace {

constexpr std::string_view kReviewedInInbox =
    "This draft is reviewed in the Inbox, where its decision goes to your company's Tessaron "
    "service.";

// The mock state's review task of a draft, or null.
work::v1::HumanTask* findTaskLocked(mockpilot::LocalMockPilotState& state, std::string_view id)
    TESSARON_REQUIRES(state.mu) {
  for (work::v1::HumanTask& t : state.tasks) {
    if (t.id() == id) return &t;
  }
  return nullptr;
}

core::Json* findRunLocked(mockpilot::LocalMockPilotState& state, std::string_view id)
    TESSARON_REQUIRES(state.mu) {
  for (core::Json& r : state.runs) {
    if (r.is_object() && r.value("id", "") == id) return &r;
  }
  return nullptr;
}

std::string decisionWord(work::v1::TaskReviewDecision d) {
  switch (d) {
    case work::v1::TASK_REVIEW_DECISION_APPROVE:
      return "approved";
    case work::v1::TASK_REVIEW_DECISION_REJECT:
      return "rejected";
    default:
      return "";
  }
}

}  // namespace

std::shared_ptr<pilottools::DraftPayloadDeps> App::draftPayloadDeps() {
  auto d = std::make_shared<pilottools::DraftPayloadDeps>();
  d->signals = [this] {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    return runner ? runner->SignalsSnapshot() : localengine::BrowserSignals{};
  };
  d->latestBrief = [this]() -> std::optional<localengine::DiscoveryBrief> {
    std::shared_ptr<localengine::Runner> runner = localData_ ? localEngine() : nullptr;
    if (!runner) return std::nullopt;
    auto [brief, ok] = runner->Latest();
    if (!ok) return std::nullopt;
    return brief;
  };
  d->signedInIdentity = [this](const core::Context& ctx) {
    return pilotChat().resolveSignedInIdentity(ctx);
  };
  d->mockMode = localMockPilotEnabled();
  d->mockDemoIdentity = [this] {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    return pilotchat::SignedInIdentity{.email = state.email, .name = state.name};
  };
  std::shared_ptr<connection::BackendClient> backend = backend_;
  if (backend && backend->client<notifications::v1::NotificationsService>()) {
    // The pointer shares the connection's ownership, so the call keeps its client alive.
    d->notificationsClient =
        [backend]() -> std::shared_ptr<notifications::v1::NotificationsServiceClient> {
      return std::shared_ptr<notifications::v1::NotificationsServiceClient>(
          backend, backend->client<notifications::v1::NotificationsService>());
    };
  }
  d->signedIn = [this] { return signedIn(); };
  d->hasInferenceExchange = [this] { return pilotChat().hasInferenceExchange(); };
  d->newDraftCaller = [this](std::string orgID) -> std::unique_ptr<emaildraft::LLMCaller> {
    return std::make_unique<pilottools::DesktopSignedDraftCaller>(&pilotChat(), std::move(orgID));
  };
  return d;
}

void App::fillPilotDraftTools(pilotchat::PilotChatDeps& d) {
  auto deps = std::make_shared<pilottools::DraftTaskDeps>();
  deps->mockMode = [this] { return localMockPilotEnabled(); };
  deps->queueBackend = [this](const core::Context& ctx, const std::string& title,
                              const std::string& destination, const std::string& content,
                              const std::string& payload) {
    return pilotChat().queueBackendDraftTaskWithPayload(ctx, title, destination, content, payload);
  };
  deps->queueMock = [this](const std::string& title, const std::string& destination,
                           const std::string& content, const std::string& payload) {
    return queuePilotApprovalTaskWithPayload(title, destination, content, payload);
  };
  deps->queued = [this](const core::Context& ctx, const std::string& taskID) {
    pilotchat::PilotChatTurnMeta turn = pilotchat::pilotChatTurnMetaFromCtx(ctx);
    draftReviews_.record({turn.conversationID, turn.requestID, taskID});
  };
  d.tools.raw["queue_draft_task"] = [this, deps](const core::Context& ctx, std::string_view args) {
    // Read afresh on every call: the backend connection and the mode change with sign-in.
    std::shared_ptr<pilottools::DraftPayloadDeps> payload = draftPayloadDeps();
    pilottools::DraftTaskDeps call = *deps;
    call.payload = payload.get();
    return pilottools::toolQueueDraftTaskCtx(ctx, call, args);
  };
}

std::string App::queuePilotApprovalTaskWithPayload(const std::string& title,
                                                   const std::string& destination,
                                                   const std::string& content,
                                                   const std::string& payload) {
  std::string id;
  {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    id = pilottools::queuePilotApprovalTaskWithPayloadLocked(state, title, destination, content,
                                                             payload, core::SystemClock().Now());
  }
  emitMockPilotEvent("work:changed");
  return id;
}

core::Json App::PilotDraftReviews(std::string_view conversationID) {
  core::Json out = core::Json::array();
  if (!localMockPilotEnabled()) return out;
  std::vector<pilottools::DraftReviewLedger::Entry> queued =
      draftReviews_.list(core::TrimSpace(conversationID));
  if (queued.empty()) return out;
  std::vector<std::string> internalDomains;
  {
    std::shared_ptr<pilottools::DraftPayloadDeps> deps = draftPayloadDeps();
    std::optional<localengine::DiscoveryBrief> brief = deps->latestBrief();
    mockpilot::LocalMockPilotState& state = mockPilot();
    std::string email;
    {
      core::MutexLock lock(state.mu);
      email = state.email;
    }
    internalDomains = pilottools::resolveDesktopInternalDomains(email, brief ? &*brief : nullptr);
  }
  mockpilot::LocalMockPilotState& state = mockPilot();
  core::MutexLock lock(state.mu);
  for (const pilottools::DraftReviewLedger::Entry& e : queued) {
    const work::v1::HumanTask* task = findTaskLocked(state, e.taskID);
    if (!task) continue;  // gone with a reset of the simulated backend
    auto payload = core::ParseJson(task->review_payload_json());
    core::Json item{
        {"task_id", task->id()},
        {"title", task->title()},
        {"request_id", e.requestID},
        {"state", task->state() == work::v1::TASK_STATE_OPEN ? "open" : "decided"},
        {"decision", decisionWord(task->decision())},
        {"payload", payload.ok() && payload->is_object() ? *payload : core::Json::object()},
        {"internal_domains", internalDomains}};
    out.push_back(std::move(item));
  }
  return out;
}

core::Result<core::Json> App::PilotDecideDraftReview(std::string_view taskID,
                                                     std::string_view decision, bool edited,
                                                     std::string_view subject,
                                                     std::string_view body) {
  if (!localMockPilotEnabled()) return core::Error::New(std::string(kReviewedInInbox));
  const bool approve = decision == "approve";
  if (!approve && decision != "reject") return core::Error::New("Choose a review decision.");
  core::Json answer = core::Json::object();
  {
    mockpilot::LocalMockPilotState& state = mockPilot();
    core::MutexLock lock(state.mu);
    work::v1::HumanTask* task = findTaskLocked(state, core::TrimSpace(taskID));
    if (!task) return core::Errorf("The draft %q is no longer waiting for review.", taskID);
    if (task->state() != work::v1::TASK_STATE_OPEN) {
      return core::Errorf("This draft was already %s.", decisionWord(task->decision()));
    }
    const core::Time now = core::SystemClock().Now();
    task->set_state(work::v1::TASK_STATE_COMPLETED);
    task->set_decision(approve ? work::v1::TASK_REVIEW_DECISION_APPROVE
                               : work::v1::TASK_REVIEW_DECISION_REJECT);
    task->set_decided_by("local-pilot-owner");
    task->mutable_decided_at()->set_seconds(core::UnixSeconds(now));
    *task->mutable_updated_at() = task->decided_at();
    task->set_revision(task->revision() + 1);
    if (approve) {
      std::string payload = task->review_payload_json();
      if (edited) {
        payload = pilottools::applyEditedDraftToReviewPayloadJSON(payload, subject, body);
        task->set_review_payload_json(payload);
      }
      auto read = pilottools::parseInboundReplyReviewPayload(payload);
      pilottools::InboundReplyReviewPayload reply =
          read.ok() ? *read : pilottools::InboundReplyReviewPayload{};
      pilottools::approveInboundReplyDraftLocked(
          &state, task, reply,
          [this](std::string_view id, std::string_view to, std::string_view subj,
                 std::string_view text) {
            return pilotChat().writeApprovedReplyDraftFile(id, to, subj, text);
          });
      if (const core::Json* run = findRunLocked(state, task->run_id())) {
        const core::Json value = run->contains("result") && (*run)["result"].is_object()
                                     ? (*run)["result"].value("value", core::Json::object())
                                     : core::Json::object();
        answer["draft_file"] = value.value("draft_file", "");
        answer["compose_hint"] = value.value("compose_hint", "");
      }
    } else if (core::Json* run = findRunLocked(state, task->run_id())) {
      (*run)["state"] = "cancelled";
      (*run)["updated_at"] = mockpilot::localRFC3339(now);
    }
  }
  emitMockPilotEvent("work:changed");
  return answer;
}

void registerPilotDraftOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("PilotDraftReviews", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto conversation = stringArg(args, 0);
    if (!conversation.ok()) return conversation.error();
    return a->PilotDraftReviews(*conversation);
  });
  b.Add("PilotDecideDraftReview", [a](Ctx, Args args) -> core::Result<core::Json> {
    auto id = stringArg(args, 0);
    auto decision = stringArg(args, 1);
    if (!id.ok()) return id.error();
    if (!decision.ok()) return decision.error();
    const bool edited = args.size() > 2 && args[2].is_boolean() && args[2].get<bool>();
    auto subject = args.size() > 3 ? stringArg(args, 3) : core::Result<std::string>(std::string());
    auto body = args.size() > 4 ? stringArg(args, 4) : core::Result<std::string>(std::string());
    if (!subject.ok()) return subject.error();
    if (!body.ok()) return body.error();
    return a->PilotDecideDraftReview(*id, *decision, edited, *subject, *body);
  });
}

}  // namespace tessaron::desktop
