// App's side of the Work gateway: what the gateway reads of App (the backend's work client, its
// fence and webhook origin, the session-lost handling, the browser and chat schedules, the
// inference exchange, the pilot's edited drafts and approval marks, the chat dojo, and the mock
// work service while the mock switch is on), and the interface's Workflows and WorkflowsText
// operations, outside the operation guard.
#include "frontend/desktop/workflows/workflows.h"

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/client.h"
#include "backend/services/terminal/api/client.h"
#include "backend/services/work/api/client.h"
#include "core/buildinfo.h"
#include "core/crypto.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/browserconnector/callcontext.h"
#include "frontend/desktop/browserconnector/tasksites.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "frontend/desktop/workflows/runner.h"
#include "frontend/desktop/workflows/schedule.h"

namespace tessaron::desktop {

// Built afresh for every call, so each request works with the backend and fence of that moment.
// The callbacks hold a bare `this` and must not outlive App.
workflows::Deps App::workflowsDeps() {
  workflows::Deps d;
  d.channel = std::string(core::build::Channel());
  if (localMockPilotEnabled()) {
    d.mock = [this](const workflows::WorkflowsRequest& r) { return mockPilotWorkflows(r); };
  }
  // Without a backend both the work client and the webhook origin stay unset.
  if (backend_) {
    d.work = backend_->client<work::v1::WorkService>();
    d.webhookOrigin = connection::webhookOrigin(backend_->target());
  }
  d.fence = fence();
  d.sessionLost = [this] { notifyAuthLost(); };
  d.scheduleBrowserWorkflow = [this](const core::Context& ctx,
                                     const browserconnector::BrowserWorkflowRequest& r) {
    return scheduleBrowserWorkflow(ctx, r);
  };
  d.scheduleChatWorkflow = [this](const core::Context& ctx, const workflows::WorkflowsRequest& r) {
    return scheduleChatWorkflow(ctx, r);
  };
  d.downloadRunArtifact = [this](const core::Context& ctx, const core::Context& scope,
                                 const workflows::WorkflowsRequest& r) {
    return downloadRunArtifact(ctx, scope, r);
  };
  d.exchange = inferenceExchange_;
  d.putEditedDraft = [this](std::string_view id, std::string subject, std::string body) {
    pilotChat().putProdEditedDraft(id, {std::move(subject), std::move(body)});
  };
  d.takeEditedDraft = [this](std::string_view id) { (void)pilotChat().takeProdEditedDraft(id); };
  d.markApprovalRecorded = [this](std::string_view id) {
    pilotChat().markProdApprovalRecorded(id);
  };
  d.recordStreamEvent = [this](chatdojo::StreamEvent e) {
    ensureChatDojo().RecordStreamEvent(std::move(e));
  };
  // Runs last, so a test can replace anything set above.
  if (workflowsDepsForTest_) workflowsDepsForTest_(d);
  return d;
}

core::Result<std::string> App::Workflows(const workflows::WorkflowsRequest& request) {
  return workflows::workflows(windowOrLifetimeContext(), workflowsDeps(), request);
}

// ---- The chat schedule ----

core::Result<std::string> App::scheduleChatWorkflow(const core::Context& ctx,
                                                    const workflows::WorkflowsRequest& request) {
  // The time comes from the work runner's clock, so chat schedules and the runner go by the same
  // time. The fresh Deps made here do not recurse: workflowsDeps only stores the callback that
  // leads back to this method.
  return workflows::chatSchedule(ctx, workflowsDeps(), workRunnerClock_->Now(), request);
}

core::Result<core::Json> App::chatScheduleFor(
    core::Time now, const browserconnector::BrowserWorkflowRequest& request) {
  return workflows::browserChatSchedule(now, request);
}

// ---- The work runner ----

void App::startWorkRunner(const window::WindowContext& wctx) {
  if (!core::WorkRunnerChannel(core::build::Channel())) return;
  {
    // The flag lets only the first call start the runner, and stopWorkRunner does not clear it.
    // The lock is released before Start, because the runner's steps take mu_ themselves.
    core::MutexLock lock(mu_);
    if (workRunnerStarted_) return;
    workRunnerStarted_ = true;
  }
  core::Clock* clock = workRunnerClock_;
  // The pool loop calls workRunnerStepAt for each step and passes in the discovery state, which
  // therefore lasts longer than one step. The window context is captured by copy for the
  // "work:changed" event.
  workRunner_.Start(wctx.ctx(), "work runner", [this, wctx, clock](const core::Context& ctx) {
    workflows::runWorkPool(
        ctx, *clock,
        [this](const core::Context& c, workflows::WorkDiscovery& d) {
          return workRunnerStepAt(c, d);
        },
        [wctx] { wctx.Emit("work:changed", nullptr); });
  });
}

// Waits at most 3 s: a step still running then honours the cancelled runner context on its own,
// and shut-down goes on without it.
void App::stopWorkRunner() { workRunner_.Stop(std::chrono::milliseconds(3000)); }

// One turn of the work runner: check that work is possible, tie the step to the current company,
// find out what this desktop can serve, then wire up a WorkRunner and run it. An empty outcome
// means there was nothing to do and is not an error; a step that was cut short returns
// ErrCanceled.
workflows::StepOutcome App::workRunnerStepAt(const core::Context& ctx,
                                             workflows::WorkDiscovery& discovery) {
  if (!core::WorkRunnerChannel(core::build::Channel())) return {};
  if (!auth_ || !auth_->SignedIn()) return {};
  // This copy keeps the same backend alive for the whole step, and the callbacks below share it.
  std::shared_ptr<connection::BackendClient> backend = backend_;
  if (!backend || backend->client<auth::v1::AuthService>() == nullptr ||
      backend->client<work::v1::WorkService>() == nullptr || !backend->scope) {
    return {};
  }
  std::shared_ptr<browserconnector::Broker> broker;
  {
    // Only the pointer is read under the lock; the broker is used after it is released. It may be
    // null, which the code below allows for.
    core::MutexLock lock(mu_);
    broker = browser_.broker();
  }
  // While a company switch is under way the fence is paused or its context has ended.
  const connection::RpcScope::State fence = backend->scope->current();
  if (fence.paused || fence.ctx.Done()) return {};
  const core::Context fenceCtx = fence.ctx;

  // The step ends with the company it began in: every request carries the fence context it
  // read, and the fence context's end cancels the step.
  auto [limited, cancel] = core::Context::WithTimeout(ctx, workflows::kStepLimit);
  // Calls cancel on every return path, so the time limit's context does not linger after an early
  // exit.
  struct CancelAtEnd {
    core::CancelFunc fn;
    ~CancelAtEnd() { fn(); }
  } cancelAtEnd{cancel};
  const core::Context stepCtx = workflows::WithWorkCompany(limited, fenceCtx);
  // Cancels the step as soon as the fence context ends. Being declared after cancelAtEnd, it is
  // destroyed first, so the registration is gone before the final cancel runs.
  core::ScopedOnDone onSwitch(fenceCtx, cancel);
  // Looks at both contexts, so a company switch counts even if its cancel has not yet reached
  // stepCtx.
  auto ended = [&] { return stepCtx.Done() || fenceCtx.Done(); };

  const bool inferenceReady = privateInferenceReady();
  const bool browserAllowed = broker && (broker->HasActive() || broker->HasControl());
  // Stays unset when private inference is ready, and then the terminal is not asked at all.
  // Otherwise it holds a set, and an empty set means that no terminal source can serve.
  std::optional<std::set<std::string>> terminalSources;
  if (!inferenceReady) {
    terminalSources.emplace();
    auto sources = terminalWorkSources(stepCtx);
    if (!sources.ok()) {
      // Checked first, so that a call broken off by a company switch is not reported as a terminal
      // failure. Any other error ends the step only if the browser cannot serve either; with a
      // browser the step goes on with an empty set.
      if (ended()) return {false, core::ErrCanceled};
      if (!browserAllowed) return {false, sources.error()};
    } else if (*sources) {
      terminalSources = std::move(**sources);
    }
    // Nothing on this desktop can serve a run.
    if (!browserAllowed && terminalSources->empty()) return {};
  }

  browserconnector::Services services = browserServices();
  workflows::BrowserSourcesCheck browser;
  // Without a broker these two callbacks stay unset.
  if (broker) {
    browser.sessionLive = [broker] { return broker->HasActive() || broker->HasControl(); };
    browser.activeSources = [broker](const std::string& owner) {
      std::vector<std::string> ids;
      for (const auto& s : broker->Active(owner)) ids.push_back(s.registration.SourceID);
      return ids;
    };
  }
  browser.owner = [services](const core::Context& c) {
    return browserconnector::browserOwner(services, c);
  };
  // Asks the backend which of the given sources are current and copies its map out of the reply.
  // Holding `backend` rather than reading backend_ keeps the question with the backend the step
  // began with.
  browser.currentSources = [backend](const core::Context& c, const std::vector<std::string>& ids)
      -> core::Result<std::map<std::string, std::string>> {
    auto* client = backend->client<browser::v1::BrowserService>();
    if (client == nullptr) return core::Error::New("no browser service");
    browser::v1::CurrentSourcesRequest request;
    for (const std::string& id : ids) request.add_source_ids(id);
    auto reply = grpccall::Unary(
        *client, &browser::v1::BrowserService::StubInterface::CurrentSources, c, request);
    if (!reply.ok()) return reply.error();
    return std::map<std::string, std::string>(reply->current().begin(), reply->current().end());
  };
  browser.reopen = [services, broker](const core::Context& c, const std::string& owner,
                                      const std::vector<std::string>& ids) {
    browserconnector::reopenAllowedSources(services, c, broker.get(), owner, ids);
  };

  workflows::WorkRunner runner;
  runner.callWork = [this](const core::Context& c, const workflows::WorkflowsRequest& r) {
    return workflows::workflows(c, workflowsDeps(), r);
  };
  // Names the company as JSON text, for example ["t-1","o-1","s-1"] for tenant, organisation and
  // subject. The contexts are checked after the call, so an answer that arrives once the company
  // has changed is not used. An empty subject or organisation gives the choose-a-company error; an
  // empty tenant passes.
  runner.companyScope = [backend, fenceCtx](const core::Context& c) -> core::Result<std::string> {
    auto who = connection::WhoAmI(backend.get(), c);
    if (!who.ok()) return who.error();
    if (fenceCtx.Done() || c.Done()) return core::ErrCanceled;
    if (who->subject_id().empty() || who->organization_id().empty()) {
      return core::Error::New(workflows::kChooseCompany);
    }
    return core::WriteJsonOrNull(
        core::Json::array({who->tenant_id(), who->organization_id(), who->subject_id()}));
  };
  // Captures `browser` by value, so all its callbacks have to be set before this line.
  runner.browserReady = [browser](const core::Context& c, const std::vector<std::string>& ids) {
    return browser.ready(c, ids);
  };
  // Asked anew at each call, since readiness may change after the check at the start of the step.
  runner.inferenceReady = [this] { return privateInferenceReady(); };
  runner.terminalUnknown = [this](const core::Context& c, const workflows::RunnerRun& run) {
    return terminalTaskUnknown(c, run);
  };
  runner.clock = workRunnerClock_;
  runner.discovery = &discovery;
  runner.browserAllowed = browserAllowed;
  runner.terminalSources = std::move(terminalSources);

  workflows::StepOutcome outcome = runner.step(stepCtx);
  // A step cut short by a company switch or its time limit counts as cancelled, whatever it did.
  if (ended()) return {false, core::ErrCanceled};
  // Local review tasks are polled only after a step without error. They can mark the turn as
  // having worked even when the runner itself did nothing.
  if (!outcome.err && pollApprovedLocalReviewTasks(stepCtx)) outcome.worked = true;
  return outcome;
}

// The terminal runner is read once, under its state's lock, and then only through the fields it
// never changes after it is shared and its own stopped flag.
core::Result<std::optional<std::set<std::string>>> App::terminalWorkSources(
    const core::Context& ctx) {
  std::shared_ptr<terminalrunner::DesktopTerminal> runner;
  {
    // The copied pointer keeps the terminal alive after the lock is released, and the callbacks
    // below hold it too. Without a terminal the shared function is called with null.
    core::MutexLock lock(terminal_.mu);
    runner = terminal_.terminal;
  }
  if (!runner) return workflows::terminalWorkSources(ctx, nullptr);
  workflows::LiveTerminal live;
  live.ctx = runner->ctx;
  live.stopped = [runner] { return runner->isStopped(); };
  live.sourceID = runner->source.id();
  live.deviceID = runner->device.ID;
  live.grantID = runner->device.GrantID;
  live.instance = runner->instance;
  // Without a client listSources stays unset, while the identity fields are still filled in.
  if (runner->client != nullptr) {
    live.listSources =
        [runner](const core::Context& c) -> core::Result<workflows::TerminalListing> {
      using Stub = terminal::v1::TerminalService::StubInterface;
      auto reply = grpccall::Unary(*runner->client, &Stub::ListSources, c,
                                   terminal::v1::ListSourcesRequest());
      if (!reply.ok()) return reply.error();
      workflows::TerminalListing listing;
      listing.taskEngineAvailable = reply->task_engine_available();
      for (const auto& s : reply->sources()) {
        listing.sources.push_back({.id = s.id(),
                                   .state = s.state(),
                                   .allowObservation = s.allow_observation(),
                                   .deviceID = s.device_id(),
                                   .instanceID = s.instance_id(),
                                   .grantID = s.grant_id()});
      }
      return listing;
    };
  }
  return workflows::terminalWorkSources(ctx, &live);
}

// True only when the backend reports the run's current terminal operation in the state "unknown".
// With no terminal client, no current operation or an operation the backend cannot find, the
// answer is false; any other failed call is returned as an error.
core::Result<bool> App::terminalTaskUnknown(const core::Context& ctx,
                                            const workflows::RunnerRun& run) {
  std::shared_ptr<connection::BackendClient> backend = backend_;
  auto* client = backend ? backend->client<terminal::v1::TerminalService>() : nullptr;
  if (client == nullptr) return false;
  auto op = workflows::currentTerminalOperation(run);
  if (!op) return false;
  using Stub = terminal::v1::TerminalService::StubInterface;
  std::string state;
  core::Error err;
  // A task and a plain operation are looked up with the same source and operation IDs, but through
  // different calls.
  if (op->task) {
    terminal::v1::GetTaskRequest request;
    request.set_source_id(op->sourceID);
    request.set_operation_id(op->operationID);
    auto reply = grpccall::Unary(*client, &Stub::GetTask, ctx, request);
    if (reply.ok()) state = reply->task().state();
    err = reply.ok() ? core::Error() : reply.error();
  } else {
    terminal::v1::GetReceiptRequest request;
    request.set_source_id(op->sourceID);
    request.set_operation_id(op->operationID);
    auto reply = grpccall::Unary(*client, &Stub::GetReceipt, ctx, request);
    if (reply.ok()) state = reply->receipt().state();
    err = reply.ok() ? core::Error() : reply.error();
  }
  // NOT_FOUND is an answer in itself, so it becomes false. Other failures leave the state open and
  // must not pass for a "no".
  if (err) {
    auto status = grpccall::StatusOf(err);
    if (status && status->error_code() == grpc::StatusCode::NOT_FOUND) return false;
    return err;
  }
  return state == "unknown";
}

void registerWorkflowOperations(App& app, window::Bindings& b) {
  App* a = &app;
  // Shared by both operations, so they accept the same request and fail alike. The handlers keep a
  // bare App pointer, so App has to outlive the bindings.
  auto decode = [](const core::Json& args) -> core::Result<workflows::WorkflowsRequest> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    workflows::WorkflowsRequest r;
    if (core::Error err = workflows::FromJson(*request, &r)) return err;
    return r;
  };
  // The bytes form, as a byte slice reaches a page: Base64 text.
  b.Add("Workflows",
        [a, decode](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto r = decode(args);
          if (!r.ok()) return r.error();
          auto answer = a->Workflows(*r);
          if (!answer.ok()) return answer.error();
          // An answer of {} reaches the page as "e30=".
          return core::Json(core::Base64Encode(*answer));
        });
  // Runs the same request but returns the answer as a plain JSON string, which suits answers that
  // are text.
  b.Add("WorkflowsText",
        [a, decode](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto r = decode(args);
          if (!r.ok()) return r.error();
          auto answer = a->Workflows(*r);
          if (!answer.ok()) return answer.error();
          return core::Json(std::move(*answer));
        });
}

}  // namespace tessaron::desktop
