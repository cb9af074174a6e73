// The detached huddle window and the dictation surfaces. This platform offers neither a detached
// huddle window nor native dictation; the operations answer so in the vocabulary the page knows,
// and keep the stop hooks that every identity change and the shut-down call.
#include <map>
#include <mutex>

#include "frontend/desktop/app.h"
#include "frontend/desktop/backend_client.h"
#include "frontend/desktop/identity.h"

namespace tessaron::desktop {

// One detached huddle window. Nothing on this platform makes one; the stop path still handles
// one so the epoch and the authentication-change count keep their meaning.
struct detachedHuddle {
  HuddleWindowState state;
  core::Context ctx;
  core::CancelFunc cancel;
};

namespace {

// One dictation in progress of an App.
struct stageDictationLease {
  std::string id;
  core::Context company;  // the fence context when the lease was made
  std::function<bool()> stop;
};

// The process-wide dictation registry: at most one lease per App. The lock is held while a
// lease's stop function runs, so a stop function never calls back into the registry.
std::mutex g_dictationMu;
std::map<const App*, stageDictationLease>& dictationLeases() {
  static auto* leases = new std::map<const App*, stageDictationLease>();
  return *leases;
}

DictationStatus dictation(const char* state) { return DictationStatus{state, ""}; }

}  // namespace

core::Json HuddleWindowState::ToJson() const {
  core::Json j = core::Json::object();
  j["conversation_id"] = ConversationID;
  j["huddle_id"] = HuddleID;
  j["phase"] = Phase;
  j["revision"] = Revision;
  return j;
}

core::Json DictationStatus::ToJson() const {
  core::Json j = core::Json::object();
  j["state"] = State;
  if (!Text.empty()) j["text"] = Text;
  return j;
}

core::Result<HuddleWindowState> App::HuddleWindow(const std::string& action,
                                                  const std::string& /*conversationID*/,
                                                  const std::string& /*huddleID*/,
                                                  const std::string& /*title*/) {
  auto status = [this] {
    std::lock_guard<std::mutex> lock(huddle.huddleWindowMu);
    if (huddle.huddleWindow) return huddle.huddleWindow->state;
    return HuddleWindowState{"", "", "idle", huddle.huddleWindowRevision};
  };
  if (action == "open") return HuddleWindowState{"", "", "unsupported", 0};
  if (action == "close") {
    stopHuddleWindow();
    return status();
  }
  // A window that exists would be focused here; this platform never has one.
  if (action == "focus" || action == "status") return status();
  return core::Error::New("Unknown huddle window action.");
}

void App::stopHuddleWindow() {
  std::shared_ptr<detachedHuddle> window;
  {
    std::lock_guard<std::mutex> lock(huddle.huddleWindowMu);
    window = huddle.huddleWindow;
    ++huddle.huddleWindowEpoch;
  }
  // The window's own task clears huddleWindow once it has ended.
  if (window && window->cancel) window->cancel();
}

std::function<void()> App::beginHuddleWindowAuthChange() {
  {
    std::lock_guard<std::mutex> lock(huddle.huddleWindowMu);
    ++huddle.huddleWindowAuthChanges;
  }
  stopHuddleWindow();
  return [this] {
    std::lock_guard<std::mutex> lock(huddle.huddleWindowMu);
    --huddle.huddleWindowAuthChanges;
  };
}

DictationStatus App::Dictation(const std::string& action, const std::string& sessionID) {
  bool needsID = action == "read" || action == "stop" || action == "start" || action == "cancel";
  bool known = needsID || action == "authorize" || action == "availability";
  if (!known || (needsID && !validDictationSessionID(sessionID))) return dictation("failed");
  if (action == "cancel") {
    discardStageDictation(sessionID);
    return dictation("idle");
  }
  std::shared_ptr<rpcScope> scope = backend ? backend->scope : nullptr;
  if (!workQuendsPilotOrganization().empty() && signedIn() && scope && windowContext().valid()) {
    rpcScope::State fence = scope->current();
    if (fence.paused || fence.ctx.Done()) return dictation("unavailable");
    if (action == "read" || action == "stop")
      return readStageDictation(action, sessionID, fence.ctx);
    return dictation("unsupported");
  }
  return dictation("unsupported");
}

DictationStatus App::readStageDictation(const std::string& /*action*/, const std::string& sessionID,
                                        const core::Context& fenceCtx) {
  // The fence replaces its context only after ending the old one, so a lease whose context is
  // still alive was made under the fence context in force.
  auto sameLease = [&](const stageDictationLease* lease) {
    return lease && lease->id == sessionID && !lease->company.Done() && !fenceCtx.Done();
  };
  bool matched = false;
  {
    std::lock_guard<std::mutex> lock(g_dictationMu);
    auto it = dictationLeases().find(this);
    matched = sameLease(it == dictationLeases().end() ? nullptr : &it->second);
  }
  if (!matched) return dictation("idle");
  bool stillSigned = signedIn();
  {
    std::lock_guard<std::mutex> lock(g_dictationMu);
    auto it = dictationLeases().find(this);
    if (stillSigned && sameLease(it == dictationLeases().end() ? nullptr : &it->second)) {
      return dictation("unsupported");
    }
  }
  discardStageDictation(sessionID);
  return dictation("idle");
}

void App::discardStageDictation(const std::string& sessionID) {
  std::lock_guard<std::mutex> lock(g_dictationMu);
  auto it = dictationLeases().find(this);
  if (it == dictationLeases().end()) return;
  if (!sessionID.empty() && sessionID != it->second.id) return;
  stageDictationLease lease = std::move(it->second);
  dictationLeases().erase(it);
  if (lease.stop) lease.stop();
}

}  // namespace tessaron::desktop
