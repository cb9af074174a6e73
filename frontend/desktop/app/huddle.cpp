// The detached huddle window and the dictation surfaces. This platform offers neither a detached
// huddle window nor native dictation; the operations answer so in the vocabulary the page knows,
// and keep the stop hooks that every identity change and the shut-down call. The state lives in
// huddle::Surfaces.
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/identity/identity.h"

namespace tessaron::desktop {
namespace {

// The second field is left empty in the answers built here; the page then receives an object
// holding the state alone.
huddle::DictationStatus dictation(const char* state) { return huddle::DictationStatus{state, ""}; }

}  // namespace

core::Result<huddle::HuddleWindowState> App::HuddleWindow(const core::Context& /*ctx*/,
                                                          const std::string& action,
                                                          const std::string& /*conversationID*/,
                                                          const std::string& /*huddleID*/,
                                                          const std::string& /*title*/) {
  // This answer is a literal and leaves huddle_ untouched, so a "status" after a refused "open"
  // still reports "idle" with revision 0.
  if (action == "open") return huddle::HuddleWindowState{"", "", "unsupported", 0};
  if (action == "close") {
    stopHuddleWindow();
    return huddle_.Status();
  }
  // A window that exists would be focused here; this platform never has one.
  if (action == "focus" || action == "status") return huddle_.Status();
  return core::Error::New("Unknown huddle window action.");
}

void App::stopHuddleWindow() { huddle_.StopWindow(); }

// The returned closure must run once the identity change ends, or the change begun here stays
// open. It captures this, so it must not outlive App.
std::function<void()> App::beginHuddleWindowAuthChange() {
  huddle_.BeginAuthChange();
  return [this] { huddle_.EndAuthChange(); };
}

huddle::DictationStatus App::Dictation(const core::Context& /*ctx*/, const std::string& action,
                                       const std::string& sessionID) {
  bool needsID = action == "read" || action == "stop" || action == "start" || action == "cancel";
  bool known = needsID || action == "authorize" || action == "availability";
  // A malformed id counts only for the four actions that use one: "availability" with an empty id
  // passes, "start" with an upper-case id answers "failed".
  if (!known || (needsID && !identity::validDictationSessionID(sessionID))) {
    return dictation("failed");
  }
  // Cancelling comes before the session and window checks, so it also works when nobody is signed
  // in.
  if (action == "cancel") {
    discardStageDictation(sessionID);
    return dictation("idle");
  }
  // Holding a shared pointer keeps the scope alive for the whole call. Without a backend it is
  // null and the answer falls through to "unsupported".
  std::shared_ptr<connection::RpcScope> scope = backend_ ? backend_->scope : nullptr;
  if (!identity::workQuendsPilotOrganization().empty() && signedIn() && scope &&
      windowContext().valid()) {
    // One snapshot supplies both the paused flag and the context, so the two describe the same
    // moment.
    connection::RpcScope::State fence = scope->current();
    if (fence.paused || fence.ctx.Done()) return dictation("unavailable");
    if (action == "read" || action == "stop")
      return readStageDictation(action, sessionID, fence.ctx);
    return dictation("unsupported");
  }
  return dictation("unsupported");
}

huddle::DictationStatus App::readStageDictation(const std::string& /*action*/,
                                                const std::string& sessionID,
                                                const core::Context& fenceCtx) {
  // The lease is compared before and after signedIn(), because the session may change during that
  // question. Losing either the lease or the session discards the dictation and answers "idle".
  if (!huddle_.LeaseMatches(sessionID, fenceCtx)) return dictation("idle");
  bool stillSigned = signedIn();
  if (stillSigned && huddle_.LeaseMatches(sessionID, fenceCtx)) return dictation("unsupported");
  discardStageDictation(sessionID);
  return dictation("idle");
}

void App::discardStageDictation(const std::string& sessionID) {
  huddle_.DiscardDictation(sessionID);
}

void registerHuddleOperations(App& app, window::Bindings& b) {
  App* a = &app;
  using Args = const core::Json&;
  using Ctx = const core::Context&;
  b.Add("HuddleWindow", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    // Arguments are read in page order, and the first one that cannot be read ends the call before
    // App is reached.
    std::string part[4];
    for (size_t i = 0; i < 4; ++i) {
      auto s = stringArg(args, i);
      if (!s.ok()) return s.error();
      part[i] = *s;
    }
    auto state = a->HuddleWindow(ctx, part[0], part[1], part[2], part[3]);
    if (!state.ok()) return state.error();
    return state->ToJson();
  });
  b.Add("Dictation", [a](Ctx ctx, Args args) -> core::Result<core::Json> {
    auto action = stringArg(args, 0);
    if (!action.ok()) return action.error();
    auto session = stringArg(args, 1);
    if (!session.ok()) return session.error();
    return a->Dictation(ctx, *action, *session).ToJson();
  });
}

}  // namespace tessaron::desktop
