// The terminal runner as App holds it: App hands the runner its backend connection, its sign-in,
// who is signed in and where device credentials live, and forwards the start-up step, the two
// invalidations of the lifecycle tables and the TerminalSource operation; and the operations
// that show what the runner does (a run step's activity, the local status) and a work run's
// transcripts. None of them runs inside the operation guard.
#include "backend/services/work/api/client.h"
#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "frontend/desktop/terminalrunner/activity.h"
#include "frontend/desktop/terminalrunner/execute.h"
#include "frontend/desktop/terminalrunner/status.h"
#include "frontend/desktop/terminalrunner/transcripts.h"
#include "platform/credstore/credstore.h"

namespace tessaron::desktop {

terminalrunner::Host App::terminalHost() {
  terminalrunner::Host h;
  h.backend = backend_;
  h.channel = std::string(core::build::Channel());
  if (auth_) {
    h.credentialAccount = signin::credentialAccount(auth_->config(), h.channel);
    h.signedIn = [auth = auth_] { return auth->SignedIn(); };
  } else {
    h.signedIn = [] { return false; };
  }
  h.whoAmI = [this](const core::Context& ctx) { return whoAmI(ctx); };
  h.store = terminalStore_ ? terminalStore_ : credstore::NewSecretServiceStore();
  return h;
}

void App::startTerminalRunner(const window::WindowContext& wctx) {
  terminalrunner::startTerminalRunner(terminal_, terminalHost(), wctx.ctx());
}

TerminalRevocation App::invalidateTerminal(bool durable) {
  return terminalrunner::invalidateTerminal(terminal_, terminalHost(), durable);
}

TerminalRevocation App::invalidateTerminalNow(bool durable) {
  return terminalrunner::invalidateTerminalNow(terminal_, terminalHost(), durable);
}

core::Result<std::string> App::TerminalSource(
    const terminalrunner::TerminalSourceRequest& request) {
  return terminalrunner::TerminalSource(terminal_, terminalHost(), request);
}

namespace {

namespace tr = terminalrunner;

// The page's value of a terminal result: the text made by terminalJSON, parsed back, so the page
// receives the object itself.
core::Result<core::Json> terminalValue(const core::Json& value, const core::Error& err) {
  auto text = tr::terminalJSON(value, err);
  if (!text.ok()) return text.error();
  return core::ParseJson(*text);
}

}  // namespace

tr::TranscriptDeps App::transcriptDeps() {
  tr::TranscriptDeps d;
  if (backend_) {
    d.work = backend_->client<workv1::pb::WorkService>();
    d.terminal = backend_->client<terminalapi::v1::TerminalService>();
    d.hold = backend_;
  }
  d.windowContext = [this] { return windowCallContext(); };
  d.saveDialog = [this](const core::Context& ctx, const window::DialogOptions& o) {
    return windowContext().SaveFileDialog(ctx, o);
  };
  if (transcriptDepsForTest_) transcriptDepsForTest_(d);
  return d;
}

core::Result<core::Json> App::TerminalTaskActivity(const tr::TerminalTaskActivityRequest& request) {
  tr::ActivityDeps d;
  d.windowContext = windowCallContext();
  if (backend_) d.work = backend_->client<workv1::pb::WorkService>();
  auto current = tr::currentTerminal(terminal_);
  if (current.ok()) {
    std::shared_ptr<tr::DesktopTerminal> r = *current;
    d.manager = r->manager.get();
    d.runner = {
        .subjectID = r->identity.subject, .sourceID = r->source.id(), .terminal = r->client};
    d.scope = r->scope();
    d.runnerContext = r->ctx;
    d.authorize = [r](const core::Context& ctx, std::string_view id, std::string_view action) {
      return r->authorize(ctx, r->scope(), id, action);
    };
    d.hold = r;
  }
  auto out = tr::terminalTaskActivity(d, request);
  return terminalValue(out.ok() ? *out : core::Json(), out.error());
}

core::Result<std::string> App::pendingTerminalRevocation() {
  if (!backend_) return std::string();
  tr::Host host = terminalHost();
  auto [ctx, cancel] = core::Context::WithTimeout(context(), tr::kLocalStatusTimeout);
  auto identity = tr::terminalIdentity(host, ctx);
  cancel();
  if (!identity.ok()) return identity.error();
  auto consent = tr::consentStore(terminal_, host);
  if (!consent.ok() || !host.store) return terminalconnector::ErrAccessDenied;
  std::string account =
      tr::terminalAccount(host, identity->subject, identity->company, identity->organization);
  std::shared_ptr<tr::TerminalConsentStore> store = *consent;
  return tr::pendingTerminalSourceID(*host.store, account, [store] { return store->Current(); });
}

core::Result<core::Json> App::TerminalLocalStatus() {
  tr::LocalStatusDeps d;
  d.cleanupUnknown = tr::terminalCleanupUnconfirmed(terminal_);
  auto current = tr::currentTerminal(terminal_);
  if (current.ok()) {
    std::shared_ptr<tr::DesktopTerminal> r = *current;
    d.source = r->source;
    d.runnerContext = r->ctx;
    d.authorizeList = [r](const core::Context& ctx) {
      return r->authorize(ctx, r->scope(), "", terminalconnector::kActionList);
    };
  } else {
    d.pendingRevocation = [this] { return pendingTerminalRevocation(); };
  }
  auto out = tr::terminalLocalStatus(d);
  return terminalValue(out.ok() ? *out : core::Json(), out.error());
}

core::Result<core::Json> App::TerminalRunTranscripts(const tr::TerminalTranscriptRequest& request) {
  auto out = tr::runTranscripts(context(), transcriptDeps(), request);
  return terminalValue(out.ok() ? *out : core::Json(), out.error());
}

core::Result<core::Json> App::TerminalTranscriptText(const tr::TerminalTranscriptRequest& request) {
  auto out = tr::transcriptView(context(), transcriptDeps(), request);
  return terminalValue(out.ok() ? *out : core::Json(), out.error());
}

core::Result<bool> App::TerminalSaveTranscript(const tr::TerminalTranscriptRequest& request) {
  return tr::TerminalSaveTranscript(transcriptDeps(), request);
}

void registerTerminalRunnerOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("TerminalSource",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto arg = objectArg(args, 0);
          if (!arg.ok()) return arg.error();
          terminalrunner::TerminalSourceRequest request;
          if (core::Error err = terminalrunner::FromJson(*arg, &request)) return err;
          auto text = a->TerminalSource(request);
          if (!text.ok()) return text.error();
          // The text is the page's value itself, not a quoted string.
          auto value = core::ParseJson(*text);
          if (!value.ok()) return value.error();
          return *value;
        });
  b.Add("TerminalTaskActivity",
        [a](const core::Context&, const core::Json& args) -> core::Result<core::Json> {
          auto arg = objectArg(args, 0);
          if (!arg.ok()) return arg.error();
          terminalrunner::TerminalTaskActivityRequest request;
          if (core::Error err = terminalrunner::FromJson(*arg, &request)) {
            return terminalValue(core::Json(), err);
          }
          return a->TerminalTaskActivity(request);
        });
  b.Add("TerminalLocalStatus",
        [a](const core::Context&, const core::Json&) -> core::Result<core::Json> {
          return a->TerminalLocalStatus();
        });
  auto transcriptRequest =
      [](const core::Json& args) -> core::Result<tr::TerminalTranscriptRequest> {
    auto arg = objectArg(args, 0);
    if (!arg.ok()) return arg.error();
    tr::TerminalTranscriptRequest request;
    if (core::Error err = tr::FromJson(*arg, &request)) return err;
    return request;
  };
  b.Add("TerminalRunTranscripts",
        [a, transcriptRequest](const core::Context&,
                               const core::Json& args) -> core::Result<core::Json> {
          auto request = transcriptRequest(args);
          if (!request.ok()) return request.error();
          return a->TerminalRunTranscripts(*request);
        });
  b.Add("TerminalTranscriptText",
        [a, transcriptRequest](const core::Context&,
                               const core::Json& args) -> core::Result<core::Json> {
          auto request = transcriptRequest(args);
          if (!request.ok()) return request.error();
          return a->TerminalTranscriptText(*request);
        });
  b.Add("TerminalSaveTranscript",
        [a, transcriptRequest](const core::Context&,
                               const core::Json& args) -> core::Result<core::Json> {
          auto request = transcriptRequest(args);
          if (!request.ok()) return request.error();
          auto saved = a->TerminalSaveTranscript(*request);
          if (!saved.ok()) return saved.error();
          return core::Json(*saved);
        });
}

}  // namespace tessaron::desktop
