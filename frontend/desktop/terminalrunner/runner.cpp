// The runner's record, its keys, the live identity, and how terminal access is switched off: the
// local close-down, App's record of it, invalidation and revocation at the backend.
#include "frontend/desktop/terminalrunner/runner.h"

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/crypto.h"
#include "core/files.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/terminalemulator/terminalemulator.h"
#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/recorder.h"

namespace tessaron::terminalrunner {

namespace {

class DeviceConsentStore final : public TerminalConsentStore {
 public:
  explicit DeviceConsentStore(std::filesystem::path dir) : store_(std::move(dir)) {}
  core::Result<std::string> Current() override { return store_.Current(); }
  core::Result<std::string> Rotate() override { return store_.Rotate(); }

 private:
  terminaldevice::ConsentStore store_;
};

std::string digestOf(const core::Json& array) {
  return core::Sha256Hex(core::WriteJsonOrNull(array));
}

}  // namespace

std::shared_ptr<TerminalConsentStore> newConsentStore(std::filesystem::path dir) {
  return std::make_shared<DeviceConsentStore>(std::move(dir));
}

core::Json ToJson(const TerminalRevocation& r) {
  core::Json j = core::Json::object();
  j["local_stopped"] = r.LocalStopped;
  j["backend_revocation"] = r.BackendRevocation;
  j["local_authorization_cleared"] = r.LocalAuthorizationCleared;
  if (!r.SourceID.empty()) j["source_id"] = r.SourceID;
  return j;
}

core::Error FromJson(const core::Json& value, TerminalSourceRequest* out) {
  if (!value.is_object()) return core::ErrJsonType;
  TerminalSourceRequest r;
  auto text = [&](const char* key, std::string* field) -> bool {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *field = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool* field) -> bool {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    *field = it->get<bool>();
    return true;
  };
  if (!text("action", &r.Action) || !flag("confirm_local_execution", &r.ConfirmLocalExecution) ||
      !flag("allow_scheduled", &r.AllowScheduled) ||
      !flag("allow_observation", &r.AllowObservation) || !text("label", &r.Label) ||
      !text("source_id", &r.SourceID)) {
    return core::ErrJsonType;
  }
  *out = std::move(r);
  return {};
}

// ---- Keys ----

std::string consentNamespace(std::string_view channel, std::string_view credentialAccount) {
  return digestOf(core::Json::array({std::string(channel), std::string(credentialAccount)}));
}

std::string terminalAccount(const Host& host, std::string_view subject, std::string_view company,
                            std::string_view organization) {
  std::string target = host.backend ? host.backend->target() : std::string();
  return digestOf(
      core::Json::array({target, host.channel, host.credentialAccount, std::string(subject),
                         std::string(company), std::string(organization)}));
}

namespace {
core::Result<std::filesystem::path> configFolder(const Host& host) {
  if (host.configDir) return host.configDir();
  return core::AppConfigDir();
}
}  // namespace

core::Result<std::filesystem::path> terminalDirectory(const Host& host, std::string_view account) {
  auto dir = configFolder(host);
  if (!dir.ok()) return dir.error();
  return *dir / "terminal" / std::string(account);
}

core::Result<std::filesystem::path> consentDirectory(const Host& host) {
  auto dir = configFolder(host);
  if (!dir.ok()) return dir.error();
  return *dir / "terminal-consent" / consentNamespace(host.channel, host.credentialAccount);
}

bool terminalConsentMatches(TerminalConsentStore* store,
                            const terminaldevice::Credentials& device) {
  if (store == nullptr || device.ConsentEpoch.empty()) return false;
  auto current = store->Current();
  return current.ok() && *current == device.ConsentEpoch;
}

// ---- The runner's record ----

terminalconnector::Scope DesktopTerminal::scope() const {
  return terminalconnector::Scope{.SubjectID = identity.subject,
                                  .CompanyID = identity.company,
                                  .DeviceID = device.ID,
                                  .GrantID = device.GrantID};
}

core::Error DesktopTerminal::rpcContext(grpccall::CallContext& call,
                                        std::string_view method) const {
  return terminalapi::PrepareTerminalCall(call, method, device.Capability);
}

core::Error DesktopTerminal::writeDevice(const terminaldevice::Credentials& d) {
  if (persistDevice) return persistDevice(account, d);
  if (!store) return terminalconnector::ErrMetadataUnavailable;
  return terminaldevice::Save(*store, account, d);
}

bool DesktopTerminal::isStopped() {
  core::MutexLock lock(mu);
  return stopped;
}

bool DesktopTerminal::hasPending() {
  core::MutexLock lock(mu);
  return pending.has_value();
}

void DesktopTerminal::closeLocal() {
  std::call_once(closeOnce, [this] {
    {
      core::MutexLock lock(mu);
      stopped = true;
    }
    if (cancel) cancel();
    bool ok = false;
    if (closeManager) {
      ok = !closeManager();
    } else if (manager) {
      ok = !manager->Close();
    }
    core::MutexLock lock(mu);
    cleanupConfirmed = ok;
    cleanupFinished = true;
  });
}

TerminalRevocation DesktopTerminal::revoke() {
  closeLocal();
  TerminalRevocation r;
  {
    core::MutexLock lock(mu);
    r.LocalStopped = cleanupConfirmed;
  }
  r.SourceID = source.id();
  // The epoch goes first: even when the backend cannot be reached, nothing local authorises any
  // more.
  if (consent) r.LocalAuthorizationCleared = consent->Rotate().ok();
  if (!source.id().empty() && client != nullptr) {
    auto [ctx, cancelCall] = core::Context::WithTimeout(core::Context::Background(), kRevokeLimit);
    grpccall::CallContext call(ctx);
    if (!rpcContext(call, "Revoke")) {
      v1::RevokeRequest req;
      req.set_source_id(source.id());
      req.set_expected_revision(source.revision());
      auto resp =
          grpccall::UnaryOn(call, *client, &v1::TerminalService::StubInterface::Revoke, req);
      if (resp.ok() && terminalapi::RevocationConfirmed(req, *resp)) {
        r.BackendRevocation = std::string(kRevocationConfirmed);
      }
    }
    cancelCall();
  }
  terminaldevice::Credentials stored = device;
  stored.AllowScheduled = false;
  stored.AllowObservation = false;
  if (r.BackendRevocation == kRevocationConfirmed) {
    stored.SourceID.clear();
    stored.GrantID.clear();
  }
  // A failure here changes nothing: the rotated epoch already refuses the stored device.
  (void)writeDevice(stored);
  return r;
}

// ---- App's state ----

TerminalState::TerminalState() {
  std::tie(life_, endLife_) = core::Context::WithCancel({});
  // The screen emulator's interpreter options can be set only before the process's first
  // JavaScript engine starts, and the window's web view starts one of its own: set them now,
  // while App is made and before any window.
  terminalemulator::PrepareInterpreter();
  // The program's transcript worker uploads with whichever runner is current when a part's
  // turn comes.
  registerTranscriptRunnerProvider(this, [this]() -> std::optional<TranscriptRunner> {
    auto current = currentTerminal(*this);
    if (!current.ok()) return std::nullopt;
    const std::shared_ptr<DesktopTerminal>& r = *current;
    return TranscriptRunner{.sourceID = r->source.id(),
                            .context = r->ctx,
                            .manager = r->manager.get(),
                            .scope = r->scope(),
                            .client = r->client,
                            .capability = r->device.Capability,
                            .hold = r};
  });
}

TerminalState::~TerminalState() {
  unregisterTranscriptRunnerProvider(this);
  stopTasks();
}

void TerminalState::spawn(std::string name, std::function<void(const core::Context&)> fn) {
  core::MutexLock lock(tasksMu_);
  // Finished tasks are dropped as new ones come, so the list stays as long as the live ones.
  std::erase_if(tasks_, [](const std::unique_ptr<core::Task>& t) { return !t->Running(); });
  auto task = std::make_unique<core::Task>();
  task->Start(life_, std::move(name), std::move(fn));
  tasks_.push_back(std::move(task));
}

void TerminalState::stopTasks(std::chrono::milliseconds bound) {
  endLife_();
  std::vector<std::unique_ptr<core::Task>> tasks;
  {
    core::MutexLock lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->Stop(bound);
}

core::Result<TerminalIdentity> terminalIdentity(const Host& host, const core::Context& ctx) {
  if (!host.backend || !host.backend->scope ||
      host.backend->client<auth::v1::AuthService>() == nullptr) {
    return terminalapi::ErrAccessDenied;
  }
  connection::RpcScope::State fence = host.backend->scope->current();
  if (fence.paused || fence.ctx.Done()) return terminalapi::ErrAccessDenied;
  auto who = host.whoAmI ? host.whoAmI(ctx) : connection::WhoAmI(host.backend.get(), ctx);
  if (!who.ok() || fence.ctx.Done()) return terminalapi::ErrAccessDenied;
  if (who->subject_id().empty() || who->tenant_id().empty() || who->organization_id().empty()) {
    return terminalapi::ErrAccessDenied;
  }
  return TerminalIdentity{who->subject_id(), who->tenant_id(), who->organization_id()};
}

core::Result<std::shared_ptr<DesktopTerminal>> currentTerminal(TerminalState& state) {
  core::MutexLock lock(state.mu);
  if (!state.terminal) return terminalapi::ErrAccessDenied;
  return state.terminal;
}

core::Result<std::shared_ptr<TerminalConsentStore>> consentStore(TerminalState& state,
                                                                 const Host& host) {
  core::MutexLock lock(state.mu);
  if (state.terminalConsent) return state.terminalConsent;
  auto dir = consentDirectory(host);
  if (!dir.ok()) return terminaldevice::ErrConsentUnavailable;
  state.terminalConsent = newConsentStore(*dir);
  return state.terminalConsent;
}

bool closeTerminalLocal(TerminalState& state, std::shared_ptr<DesktopTerminal> runner) {
  {
    core::MutexLock lock(state.mu);
    if (!runner) runner = state.terminalCleanup;
    // A close-down of no known runner cannot be confirmed.
    if (!runner) state.terminalCleanupUnknown = true;
  }
  if (runner) {
    std::call_once(runner->cleanupRecord, [&] {
      {
        core::MutexLock lock(state.mu);
        state.terminalCleanup = runner;
        ++state.terminalCleanupPending;
      }
      runner->closeLocal();
      bool confirmed;
      {
        core::MutexLock lock(runner->mu);
        confirmed = runner->cleanupConfirmed;
      }
      core::MutexLock lock(state.mu);
      --state.terminalCleanupPending;
      if (!confirmed) state.terminalCleanupUnknown = true;
    });
  }
  bool confirmed = false;
  if (runner) {
    core::MutexLock lock(runner->mu);
    confirmed = runner->cleanupConfirmed;
  }
  core::MutexLock lock(state.mu);
  return runner && confirmed && !state.terminalCleanupUnknown && state.terminalCleanupPending == 0;
}

bool terminalCleanupUnconfirmed(TerminalState& state) {
  std::shared_ptr<DesktopTerminal> current, cleanup;
  {
    core::MutexLock lock(state.mu);
    if (state.terminalCleanupUnknown || state.terminalCleanupPending > 0) return true;
    current = state.terminal;
    cleanup = state.terminalCleanup;
  }
  for (const auto& r : {current, cleanup}) {
    if (!r) continue;
    core::MutexLock lock(r->mu);
    if (r->stopped && (!r->cleanupFinished || !r->cleanupConfirmed)) return true;
  }
  return false;
}

TerminalRevocation invalidateTerminal(TerminalState& state, const Host& host, bool durable) {
  core::MutexLock lock(state.init);
  return invalidateTerminalNow(state, host, durable);
}

TerminalRevocation invalidateTerminalNow(TerminalState& state, const Host& host, bool durable) {
  std::shared_ptr<DesktopTerminal> runner;
  {
    core::MutexLock lock(state.mu);
    ++state.terminalGeneration;
    runner = std::move(state.terminal);
    state.terminal.reset();
    if (runner) state.terminalCleanup = runner;
  }
  bool local = closeTerminalLocal(state, runner);
  if (!runner || (!durable && runner->device.AllowScheduled)) {
    TerminalRevocation r;
    r.LocalStopped = local;
    if (durable) {
      auto store = consentStore(state, host);
      r.LocalAuthorizationCleared = store.ok() && (*store)->Rotate().ok();
    }
    return r;
  }
  TerminalRevocation r = runner->revoke();
  r.LocalStopped = local;
  return r;
}

std::string retryTerminalRevocation(const Host& host, const core::Context& ctx,
                                    std::string_view sourceID) {
  auto* client = terminalClient(host);
  if (client == nullptr) return std::string(kRevocationUnknown);
  auto listing = grpccall::Unary(*client, &v1::TerminalService::StubInterface::ListSources, ctx,
                                 v1::ListSourcesRequest());
  if (!listing.ok()) return std::string(kRevocationUnknown);
  auto plan = terminalapi::PlanUserRevocation(*listing, sourceID);
  if (!plan.ok()) return std::string(kRevocationUnknown);
  if (!plan->has_value()) return std::string(kRevocationConfirmed);
  grpccall::CallContext call(ctx);
  if (terminalapi::PrepareTerminalCall(call, "Revoke")) return std::string(kRevocationUnknown);
  auto resp = grpccall::UnaryOn(call, *client, &v1::TerminalService::StubInterface::Revoke, **plan);
  if (resp.ok() && terminalapi::RevocationConfirmed(**plan, *resp)) {
    return std::string(kRevocationConfirmed);
  }
  return std::string(kRevocationUnknown);
}

v1::TerminalService::StubInterface* terminalClient(const Host& host) {
  return host.backend ? host.backend->client<v1::TerminalService>() : nullptr;
}

}  // namespace tessaron::terminalrunner
