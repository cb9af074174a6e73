#include "frontend/desktop/browserconnector/callcontext.h"

#include <cstdlib>

#include "backend/grpccall/grpccall.h"
#include "backend/services/browser/api/client.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "frontend/desktop/connection/whoami.h"

namespace tessaron::browserconnector {

namespace {

constexpr auto kControlOwnerTimeout = std::chrono::seconds(10);

}  // namespace

core::Error browserStatus(grpc::StatusCode code, std::string_view message) {
  return grpccall::StatusError(grpc::Status(code, std::string(message)));
}

CallScope::CallScope(core::Context ctx, core::CancelFunc cancel, core::Context company,
                     uint64_t hook)
    : ctx_(std::move(ctx)), cancel_(std::move(cancel)), company_(std::move(company)), hook_(hook) {}

CallScope::~CallScope() {
  company_.RemoveOnDone(hook_);
  cancel_();
}

core::Result<std::unique_ptr<CallScope>> browserContext(const Services& services,
                                                        const core::Context& parent,
                                                        core::Context::Clock::duration timeout) {
  connection::BackendClient* backend = services.backend.get();
  if (backend == nullptr || backend->client<browser::v1::BrowserService>() == nullptr ||
      backend->client<auth::v1::AuthService>() == nullptr || !backend->scope || !services.signIn ||
      !services.signIn->SignedIn()) {
    return browserStatus(grpc::StatusCode::UNAUTHENTICATED,
                         "Open Tessaron and sign in to your company.");
  }
  connection::RpcScope::State fence = backend->scope->current();
  if (fence.paused || fence.ctx.Done()) {
    return browserStatus(grpc::StatusCode::CANCELLED, "Company switching is in progress.");
  }
  auto [derived, cancel] = core::Context::WithTimeout(parent, timeout);
  // The cancel function shares the context's state, so the hook stays sound even when it runs
  // after the scope has gone.
  uint64_t hook = fence.ctx.OnDone([cancel = cancel] { cancel(); });
  auto release = [&, cancel = cancel] {
    fence.ctx.RemoveOnDone(hook);
    cancel();
  };
  auto token = services.signIn->Token(derived);
  if (!token.ok()) {
    release();
    return browserStatus(grpc::StatusCode::UNAUTHENTICATED, "Sign in to connect your browser.");
  }
  if (derived.Done() || fence.ctx.Done()) {
    release();
    return browserStatus(grpc::StatusCode::CANCELLED, "The company changed.");
  }
  return std::make_unique<CallScope>(
      connection::WithPinnedBackendCredential(derived, std::move(*token)), cancel, fence.ctx, hook);
}

std::string backendTarget(const Services& services) {
  if (services.backend) return services.backend->target();
  if (const char* configured = std::getenv("TESSARON_API_ADDR")) {
    std::string_view trimmed = core::Trim(configured, " \t\r\n");
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return connection::builtinBackendAddress();
}

std::string ownerScopeOf(std::string_view target, std::string_view tenant,
                         std::string_view organization, std::string_view subject) {
  core::Json parts = core::Json::array(
      {std::string(target), std::string(tenant), std::string(organization), std::string(subject)});
  return core::Sha256Hex(core::WriteJsonOrNull(parts));
}

core::Result<std::string> browserOwner(const Services& services, const core::Context& ctx) {
  auto who = connection::WhoAmI(services.backend.get(), ctx);
  if (!who.ok()) return who.error();
  if (who->tenant_id().empty() || who->organization_id().empty() || who->subject_id().empty()) {
    return browserStatus(grpc::StatusCode::PERMISSION_DENIED,
                         "Choose an active company to connect your browser.");
  }
  return ownerScopeOf(backendTarget(services), who->tenant_id(), who->organization_id(),
                      who->subject_id());
}

core::Result<std::string> browserControlOwner(const Services& services, const core::Context& ctx) {
  if (services.pilotActive()) return std::string(kLocalPilotOwner);
  auto scope = browserContext(services, ctx, kControlOwnerTimeout);
  if (!scope.ok()) return scope.error();
  return browserOwner(services, (*scope)->ctx());
}

core::Result<DeviceCredential> parseDeviceCredential(std::string_view stored) {
  const core::Error reset = core::Error::New("Browser device authorization needs to be reset.");
  if (stored.size() > credstore::kMaxSecretBytes) return reset;
  DeviceCredential c;
  auto json = core::ParseJson(stored);
  if (!json.ok() || FromJson(*json, &c) || c.Version != 1 ||
      !browserapi::ValidDeviceSecret(c.Authorization) || !core::Uuid::Parse(c.DeviceID).ok()) {
    return reset;
  }
  return c;
}

core::Result<DeviceCredential> browserDevice(const Services& services) {
  Connector& connector = *services.connector;
  core::MutexLock lock(connector.credentialMu());
  if (connector.credential()) return *connector.credential();
  std::shared_ptr<credstore::Store> store = services.store;
  if (!store) store = credstore::NewSecretServiceStore();
  const std::string account = core::Sha256Hex(backendTarget(services));
  auto stored = store->Get(kDeviceService, account);
  if (!stored.ok() && core::Is(stored.error(), credstore::ErrNotFound)) {
    DeviceCredential created;
    created.Version = 1;
    created.Authorization = core::HexEncode(core::RandomBytes(32));
    if (created.Authorization.size() != 64) {
      return core::Error::New("Browser device authorization is unavailable.");
    }
    core::Uuid id = core::NewUuidV4();
    if (id.IsNil()) return core::Error::New("Browser device identity is unavailable.");
    created.DeviceID = id.String();
    if (store->Set(kDeviceService, account, core::WriteJsonOrNull(created.ToJson()))) {
      return core::Error::New(
          "The OS credential store could not save browser device authorization.");
    }
    connector.setCredential(created);
    return created;
  }
  if (!stored.ok()) return core::Error::New("The OS credential store is unavailable.");
  auto read = parseDeviceCredential(*stored);
  if (!read.ok()) return read.error();
  connector.setCredential(*read);
  return *read;
}

}  // namespace tessaron::browserconnector
