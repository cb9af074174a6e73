// The pilot's chat engine in App: what the engine takes of App (the two exchanges, the identity
// fields under App's lock, WhoAmI and the identity provider, the chat dojo's policy, the
// workspace search tools) and the operations App forwards to it. The engine itself is
// frontend/desktop/pilotchat.
#include <memory>
#include <utility>

#include "backend/services/user/api/auth_client.h"
#include "core/buildinfo.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "frontend/desktop/signin/auth_manager.h"

namespace tessaron::desktop {

core::Result<core::Json> App::identityProviderUserInfo(const core::Context& ctx) {
  if (!auth_ || auth_->config().frontendAPIURL.empty()) {
    return core::Error::New("no identity provider is configured");
  }
  return auth_->UserInfo(ctx);
}

pilotchat::PilotChat& App::pilotChat() {
  {
    core::MutexLock lock(pilotChatMu_);
    if (pilotChat_) return *pilotChat_;
  }
  pilotchat::PilotChatDeps d;
  d.exchange = inferenceExchange_;
  d.streamExchange = inferenceStreamExchange_;
  d.mockMode = [this] { return localMockPilotEnabled(); };
  d.signedIn = [this] { return signedIn(); };
  d.privateInferenceReady = [this] { return privateInferenceReady(); };
  d.inferenceOrigin = inferenceOrigin_;
  d.testBuild = core::build::TestFlag() == "1";
  d.readIdentity = [this] {
    core::MutexLock lock(mu_);
    return pilotchat::IdentityFields{identityGen_, {signedInOrgID_, signedInEmail_, signedInName_}};
  };
  d.storeIdentity = [this](uint64_t generation, const pilotchat::SignedInIdentity& id) {
    core::MutexLock lock(mu_);
    if (identityGen_ != generation) return false;
    if (!id.organizationID.empty()) signedInOrgID_ = id.organizationID;
    if (!id.email.empty()) signedInEmail_ = id.email;
    if (!id.name.empty()) signedInName_ = id.name;
    return true;
  };
  // In local mode the simulated backend answers WhoAmI, as it does for the identity gate;
  // without either, nothing is asked.
  d.whoAmIOrganization = [this](const core::Context& ctx) -> core::Result<std::string> {
    if (!localMockPilotEnabled() && !(backend_ && backend_->client<auth::v1::AuthService>())) {
      return core::Error::New("no authentication service");
    }
    auto who = whoAmI(ctx);
    if (!who.ok()) return who.error();
    return who->organization_id();
  };
  d.userInfo = [this](const core::Context& ctx) { return identityProviderUserInfo(ctx); };
  d.policy = [this] { return ensureChatDojo().Policy(); };
  // The search tools answer through the seam App holds; before it is made, the index counts as
  // closed.
  auto seam = [this](core::Result<core::Json> (searchtools::WorkspaceSearchTools::*tool)(
                  const core::Context&, const core::Json&)) {
    return
        [this, tool](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          if (!workspaceSearchTools_) return localsearch::ErrStoreClosed;
          return ((*workspaceSearchTools_).*tool)(ctx, args);
        };
  };
  d.tools.search["search_workspace_history"] =
      seam(&searchtools::WorkspaceSearchTools::SearchWorkspaceHistory);
  d.tools.search["open_search_receipt"] =
      seam(&searchtools::WorkspaceSearchTools::OpenSearchReceipt);
  d.tools.search["check_entity_timeline"] =
      seam(&searchtools::WorkspaceSearchTools::CheckEntityTimeline);
  auto made = std::make_unique<pilotchat::PilotChat>(std::move(d));
  core::MutexLock lock(pilotChatMu_);
  if (!pilotChat_) pilotChat_ = std::move(made);
  return *pilotChat_;
}

bool App::signedInferenceAvailable() { return pilotChat().signedInferenceAvailable(); }

core::Result<pilotchat::SignedChatAnswer> App::callSignedInferenceChat(
    const core::Context& ctx, std::string_view organizationID, const core::Json& body, bool stream,
    const std::function<void(const std::string&)>& onText) {
  return pilotChat().callSignedInferenceChat(ctx, organizationID, body, stream, onText);
}

pilotchat::SignedInIdentity App::resolveSignedInIdentity(const core::Context& ctx) {
  return pilotChat().resolveSignedInIdentity(ctx);
}

pilotchat::ToolOutcome App::executePilotToolTracked(const core::Context& ctx, std::string_view name,
                                                    std::string_view args) {
  return pilotChat().executePilotToolTracked(ctx, name, args);
}

core::Result<std::string> App::runTessaronInferenceToolLoop(
    const core::Context& ctx, const std::string& systemPrompt,
    const std::vector<pilotchat::PriorTurn>& priorTurns,
    const std::function<void(const std::string&)>& onProgress, pilotchat::ToolLoopInput& input) {
  return pilotChat().runTessaronInferenceToolLoop(ctx, systemPrompt, priorTurns, onProgress, input);
}

}  // namespace tessaron::desktop
