// App's side of the assistant operations: what the router reads of App (the backend's assistant
// client and fence, the window, the signed-in company, the exchanges, the pilot's local chat)
// and the interface's Assistant and AssistantFeedback, each under the operation guard.
#include "backend/grpccall/grpccall.h"
#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/assistantbridge/router.h"
#include "frontend/desktop/reports/guard.h"

namespace tessaron::desktop {

namespace ab = assistantbridge;

// Connects the page's assistant calls to the shared router. A bound operation decodes its JSON
// arguments into a request, the App method runs the router under the report guard, and the JSON
// text that comes back is parsed for the page. Each call builds its own set of router dependencies
// inside the guard, so a changed sign-in, backend or exchange is picked up by the next call. Most
// of those dependencies are callbacks into App that hold a bare this pointer, so they must not
// outlive it. A window context that isn't valid becomes an empty optional here.
std::optional<core::Context> App::windowCallContext() {
  window::WindowContext w = windowContext();
  if (!w.valid()) return std::nullopt;
  return w.ctx();
}

ab::RouterDeps App::assistantDeps() {
  ab::RouterDeps d;
  d.channel = std::string(core::build::Channel());
  d.mockSwitch = localMockPilotEnabled();
  d.mock = mockPilotAnswers_.get();
  // Without a backend connection the client keeps its default value.
  if (backend_) d.assistant = backend_->client<assistant::v1::AssistantService>();
  d.fence = fence();
  d.windowContext = [this] { return windowCallContext(); };
  d.sessionLost = [this] { notifyAuthLost(); };
  {
    // The lock covers only the copy of the company id and is released before the rest is filled
    // in. Callers must not already hold mu_.
    core::MutexLock lock(mu_);
    d.organizationID = signedInOrgID_;
  }
  d.exchange = inferenceExchange_;
  d.streamExchange = inferenceStreamExchange_;
  // This is a flag, not the address: an origin that failed to load also counts as configured, so a
  // bad setting is not taken for an absent one.
  d.inferenceOrigin = !inferenceOrigin_.empty() || static_cast<bool>(inferenceOriginErr_);
  d.emit = emitAssistantStream_;
  d.local.shouldRun = [this](const pilotchat::AssistantRequest& r) {
    return shouldRunProductionLocalDojoChat(r);
  };
  d.local.tryTurn = [this](const core::Context& ctx, const pilotchat::AssistantRequest& r) {
    return tryProductionLocalDojoChat(ctx, r);
  };
  d.local.mergeHistory = [this](std::string_view conv,
                                const std::optional<assistant::v1::ListTurnsResponse>& backend) {
    return mergeProductionLocalChatHistory(conv, backend);
  };
  d.local.hasTurn = [this](std::string_view conv, std::string_view req) {
    return hasProdLocalChatTurn(conv, req);
  };
  d.local.truncate = [this](std::string_view conv, std::string_view req) {
    return truncateProductionLocalChat(conv, req);
  };
  d.local.rate = [this](std::string_view conv, std::string_view req, std::string_view rating,
                        std::string_view note) {
    rateProductionLocalChat(conv, req, rating, note);
  };
  // modelReady is set only with the mock switch on; otherwise the callback stays empty.
  if (d.mockSwitch) {
    d.local.modelReady = [this] { return pilotChat().resolvePilotChatLLM().ok; };
  }
  d.local.pollApprovedReviewTasks = [this](const core::Context& ctx) {
    return pollApprovedLocalReviewTasks(ctx);
  };
  // The test hook runs last, so whatever it changes overrides the values set above.
  if (assistantDepsForTest_) assistantDepsForTest_(d);
  return d;
}

core::Result<std::string> App::Assistant(const pilotchat::AssistantRequest& request) {
  return reports::guardResult<std::string>(backend_.get(), "Assistant",
                                           [&] { return ab::Assistant(assistantDeps(), request); });
}

core::Result<std::string> App::AssistantFeedback(const std::string& conversationID,
                                                 const std::string& requestID,
                                                 const std::string& rating,
                                                 const std::string& note) {
  // Feedback has no router entry of its own: it travels as an ordinary request whose action is
  // "rate".
  pilotchat::AssistantRequest r;
  r.action = "rate";
  r.conversationID = conversationID;
  r.requestID = requestID;
  r.rating = rating;
  r.note = note;
  return reports::guardResult<std::string>(backend_.get(), "AssistantFeedback",
                                           [&] { return ab::Assistant(assistantDeps(), r); });
}

namespace {

// The router's answer is JSON text; the page receives it as the JSON value it holds.
core::Result<core::Json> asJson(const core::Result<std::string>& r) {
  if (!r.ok()) return r.error();
  auto parsed = core::ParseJson(*r);
  // Text that doesn't parse is reported with the router's general failure message, not the
  // parser's detail.
  if (!parsed.ok()) return core::Error::New(ab::kCouldNotFinish);
  return *parsed;
}

}  // namespace

void registerAssistantOperations(App& app, window::Bindings& b) {
  // The handlers keep this pointer, so the App must outlive the bindings.
  App* a = &app;
  b.Add("Assistant", [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
    auto request = requestArg(args, 0);
    if (!request.ok()) return request.error();
    pilotchat::AssistantRequest r;
    if (core::Error err = pilotchat::FromJson(*request, &r)) return err;
    return asJson(a->Assistant(r));
  });
  b.Add("AssistantFeedback",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          std::string v[4];
          // The arguments are positional: conversation, request, rating, note. The first one that
          // can't be read as a string ends the call before anything is sent.
          for (size_t i = 0; i < 4; ++i) {
            auto s = stringArg(args, i);
            if (!s.ok()) return s.error();
            v[i] = *s;
          }
          return asJson(a->AssistantFeedback(v[0], v[1], v[2], v[3]));
        });
}

}  // namespace tessaron::desktop
