// Local data in App: the identity gate and local data's view of App (made with App), the start
// step, and the lifecycle steps of the subsystems that keep data of local files. The state,
// locks and tasks of local data are its package's (frontend/desktop/localdata).
#include <utility>

#include "backend/services/user/api/auth_client.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

namespace {

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

}  // namespace

void App::buildIdentityGate() {
  identity::GateOptions o;
  o.signedIn = [this] { return signedIn(); };
  o.readFields = [this] {
    core::MutexLock lock(mu_);
    return identity::IdentityFields{identityGen_, trimmed(signedInOrgID_),
                                    identity::SplitPreviewIdentity(previewSubject_)};
  };
  o.recordVerified = [this](uint64_t generation, const std::string& org,
                            const std::string& subject) {
    core::MutexLock lock(mu_);
    if (identityGen_ != generation) return false;
    if (!org.empty()) signedInOrgID_ = org;
    if (!subject.empty()) previewSubject_ = org.empty() ? subject : subject + '\0' + org;
    return true;
  };
  o.canVerify = [this] {
    return localMockPilotEnabled() || (backend_ && backend_->client<auth::v1::AuthService>());
  };
  // In local mode the simulated backend answers; without a backend the call fails at once.
  o.whoAmI = [this](const core::Context& ctx) { return whoAmI(ctx); };
  o.userInfo = [this](const core::Context& ctx) { return identityProviderUserInfo(ctx); };
  gate_ = std::make_unique<identity::Gate>(std::move(o));
}

localdata::Host App::localDataHost() {
  localdata::Host h;
  h.lifetime = lifetime_;
  h.signedIn = [this] { return signedIn(); };
  h.ensureSearchReady = [this](const core::Context& ctx) { return ensureLocalSearchReady(ctx); };
  h.lookUpIdentity = [this](const core::Context& ctx, bool* moved) {
    return gate_->LookUp(ctx, moved);
  };
  h.identityCurrent = [this](uint64_t generation) {
    core::MutexLock lock(mu_);
    return identityGen_ == generation && !previewSubject_.empty();
  };
  h.knownIdentities = [this] { return knownIdentities(); };
  h.emitWindow = [this](std::string_view name, const core::Json& payload) {
    emitEvent(name, payload);
  };
  h.recordToChatDojo = [this](std::string_view name, const core::Json& payload) {
    recordLocalFSEventToChatDojo(name, payload);
  };
  h.point = [this](std::string_view point, const core::Context& ctx) {
    if (localfsSeams_.at) localfsSeams_.at(point, ctx);
  };
  return h;
}

std::vector<identity::Identity> App::knownIdentities() {
  std::vector<identity::Identity> out;
  {
    core::MutexLock lock(mu_);
    identity::Identity preview = identity::SplitPreviewIdentity(previewSubject_);
    std::string org = trimmed(signedInOrgID_);
    if (!preview.subject.empty()) {
      preview.tenant = !org.empty() ? org : preview.organization;
      out.push_back(std::move(preview));
    }
  }
  if (auto last = gate_->LastVerified()) out.push_back(*last);
  return out;
}

void App::initLocalFS() { (void)localData_->Service(); }

core::Error App::eraseLocalData() {
  IdentityRun run(lifetime_);
  (void)localReset_.Execute(run, lifecycleTrace_);
  if (run.eraseFailures.empty()) return {};
  return core::Errorf("localfs: local data could not be fully erased: %s",
                      core::Join(run.eraseFailures, "; "));
}

void App::closeLocalSearch() {
  if (localSearch_) (void)localSearch_->Close();
}

void App::stopIngestStatus() {
  if (ingestStatus_) ingestStatus_->Stop();
}

// Each subsystem that keeps data of local files erases its own, right after local data's
// teardown and in the order that teardown used to call them: the browser's needs-login flags,
// the pilot's dashboards, the chat dojo, then (with wipe) local search, the tool radar,
// connector ingest and the search dojo; without wipe, local search is closed and ingest stopped.
// Onboarding sync and the production chat state keep their own places in each table; the tables
// that erase also erase the chat dojo's trace files, right after the production chat state.
void App::addLocalDataSteps() {
  using Fn = lifecycle::Steps::Fn;
  using Run = lifecycle::Run;
  auto chain = [](lifecycle::Steps& table, std::string anchor,
                  std::vector<std::pair<std::string, Fn>> steps) {
    for (auto& [name, fn] : steps) {
      table.AddAfter(anchor, name, std::move(fn));
      anchor = name;
    }
  };
  // Erasing steps run only in the identity tables, whose runs carry the failures.
  auto erase = [](std::function<core::Error()> wipe) -> Fn {
    return [wipe = std::move(wipe)](Run& r) {
      if (core::Error err = wipe()) {
        static_cast<IdentityRun&>(r).eraseFailures.push_back(err.text());
      }
    };
  };
  const std::pair<std::string, Fn> browser{"clearBrowserNeedsLogin",
                                           [this](Run&) { clearBrowserNeedsLogin(); }};
  const std::pair<std::string, Fn> dashboards{"clearPilotDashboards",
                                              [this](Run&) { clearPilotDashboards(); }};
  const std::pair<std::string, Fn> chatDojo{"resetChatDojo", [this](Run&) { resetChatDojo(); }};
  const std::pair<std::string, Fn> wipeSearch{
      "wipeLocalSearch",
      erase([this] { return localSearch_ ? localSearch_->WipeOnSignOut() : core::Error(); })};
  const std::pair<std::string, Fn> wipeRadar{
      "wipeToolRadar",
      erase([this] { return toolRadar_ ? toolRadar_->WipeOnSignOut() : core::Error(); })};
  const std::pair<std::string, Fn> wipeIngest{
      "wipeIngestStatus",
      erase([this] { return ingestStatus_ ? ingestStatus_->WipeOnSignOut() : core::Error(); })};
  const std::pair<std::string, Fn> searchDojo{"resetSearchDojo", [this](Run&) {
                                                if (searchDojo_) searchDojo_->Reset();
                                              }};
  // After the production chat's reset, which a turn still under way finds, so that no turn
  // records into the traces once they are erased.
  const std::pair<std::string, Fn> eraseTraces{"eraseChatDojoTraces",
                                               erase([this] { return eraseChatDojoTraces(); })};
  const std::pair<std::string, Fn> closeSearch{"closeLocalSearch",
                                               [this](Run&) { closeLocalSearch(); }};
  const std::pair<std::string, Fn> stopIngest{"stopIngestStatus",
                                              [this](Run&) { stopIngestStatus(); }};

  for (lifecycle::Steps* t :
       std::initializer_list<lifecycle::Steps*>{&signOut_, &sessionLost_, &mockSignOut_}) {
    chain(*t, "teardownLocalFS",
          {browser, dashboards, chatDojo, wipeSearch, wipeRadar, wipeIngest, searchDojo});
    chain(*t, "resetProductionDojoState", {eraseTraces});
  }
  for (lifecycle::Steps* t :
       std::initializer_list<lifecycle::Steps*>{&shutdown_, &organizationSwitch_}) {
    chain(*t, "teardownLocalFS", {browser, dashboards, chatDojo, closeSearch, stopIngest});
  }
  chain(localReset_, "teardownLocalFS", {browser, dashboards});
  chain(localReset_, "resetOnboardingSync", {chatDojo});
  chain(localReset_, "resetProductionDojoState",
        {eraseTraces, wipeSearch, wipeRadar, wipeIngest, searchDojo});
}

}  // namespace tessaron::desktop
