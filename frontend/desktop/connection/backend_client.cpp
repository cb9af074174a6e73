/*
 * Opens one gRPC channel to the backend and puts a chain of interceptors and a typed client per
 * service on it. newBackendClient fills the Shared block first, since the interceptors read it
 * without a lock, then creates the channel and registers the clients. A call passes the fence,
 * gains build metadata, and at the innermost link gets its bearer token or is refused; its final
 * status is then examined for a lost session or a required update. Close pauses the fence, marks
 * Shared closed and cancels the context that running calls are tied to.
 */
#include "frontend/desktop/connection/backend_client.h"

#include <grpcpp/security/credentials.h>
#include <openssl/x509.h>

#include "backend/platform/clientversion/clientversion.h"
#include "backend/services/agents/api/agents_client.h"
#include "backend/services/assistant/api/client.h"
#include "backend/services/browser/api/client.h"
#include "backend/services/dashboards/api/dashboards_client.h"
#include "backend/services/dashboards/api/v2/views_client.h"
#include "backend/services/ingestion/api/client.h"
#include "backend/services/memory/api/memory_client.h"
#include "backend/services/notifications/api/notifications_client.h"
#include "backend/services/ops/api/ops_client.h"
#include "backend/services/quends/api/quends_client.h"
#include "backend/services/realtime/api/realtime_client.h"
#include "backend/services/sharing/api/sharing_client.h"
#include "backend/services/tenancy/api/tenancy_client.h"
#include "backend/services/terminal/api/client.h"
#include "backend/services/user/api/auth_client.h"
#include "backend/services/work/api/client.h"
#include "backend/services/work/api/runs.h"
#include "core/buildinfo.h"
#include "core/files.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::connection {

using grpc::experimental::ClientRpcInfo;
using grpc::experimental::InterceptionHookPoints;
using grpc::experimental::InterceptorBatchMethods;

// The extern declaration in the header gives this const external linkage, so each unit uses the
// same address as the key. With a copy per unit, a token pinned in one would not be found in
// another.
const char pinnedBackendCredential = 0;
const core::Error ErrBackendNotConfigured = core::Error::New("backend is not configured");

namespace {

// 8,388,608 bytes. It serves both as the channel's limit and as the default entry of the service
// configuration, so the two stay equal.
constexpr int kMaxReceiveBytes = 8 * 1024 * 1024;
// With the time-out below, a connection that has gone silent is given up after about 40 s: 30 s
// until the ping, then 10 s without an answer.
constexpr int kKeepAliveMs = 30'000;
constexpr int kKeepAliveTimeoutMs = 10'000;
constexpr const char* kClosingMessage = "grpc: the client connection is closing";

}  // namespace

// What the interceptors share with the BackendClient; it lives as long as the channel does.
struct BackendClient::Shared {
  // May be null; the credentials then fail as "signed out" unless the call has a pinned token.
  std::shared_ptr<TokenSource> auth;
  // This callback and the next may be empty; the interceptors test them before calling.
  std::function<void()> on_unauthenticated;
  std::function<void(int64_t)> on_update_required;
  // Must be complete before the channel exists: interceptors hold a plain pointer to it and read
  // it without a lock.
  BuildMetadata metadata;
  // Ended by Close: every call in flight is cancelled with it, and later calls are refused.
  core::Context conn_ctx;
  core::CancelFunc conn_cancel;
  // Atomic because Close may set it while calls on other threads read it.
  std::atomic<bool> closed{false};
};

namespace {

using Shared = std::shared_ptr<BackendClient::Shared>;

bool IsUnary(const ClientRpcInfo* info) { return info->type() == ClientRpcInfo::Type::UNARY; }

// Client metadata: fills the build keys the caller left out.
class MetadataInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit MetadataInterceptor(const BuildMetadata* metadata) : metadata_(metadata) {}
  void Intercept(InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      withMissingMetadata(methods->GetSendInitialMetadata(), *metadata_);
    }
    // gRPC waits for Proceed at each hook point, including those that need no work here; without
    // it the call would hang.
    methods->Proceed();
  }

 private:
  // Borrowed from Shared, which the factory that made this interceptor keeps alive.
  const BuildMetadata* metadata_;
};

// Session-lost detection, unary calls only: UNAUTHENTICATED while no usable session remains.
class SessionLostInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit SessionLostInterceptor(Shared shared) : shared_(std::move(shared)) {}
  void Intercept(InterceptorBatchMethods* methods) override {
    // An UNAUTHENTICATED status alone is not enough: while SignedIn is still true the callback
    // stays quiet, since one refused token does not mean the session is gone. Without a token
    // source, any such status counts as a lost session.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS) &&
        methods->GetRecvStatus()->error_code() == grpc::StatusCode::UNAUTHENTICATED &&
        shared_->on_unauthenticated && !(shared_->auth && shared_->auth->SignedIn())) {
      shared_->on_unauthenticated();
    }
    methods->Proceed();
  }

 private:
  Shared shared_;
};

// Required-update detection: the final status of every call, unary or stream. A stream's
// failed open and its failed receives end in that status; its normal end is OK and ignored.
class UpdateRequiredInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit UpdateRequiredInterceptor(Shared shared) : shared_(std::move(shared)) {}
  void Intercept(InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS) &&
        shared_->on_update_required) {
      // The minimum build is passed on only when the status asks for an update; an ordinary
      // failure leaves the callback alone.
      auto signal = clientversion::Required(*methods->GetRecvStatus());
      if (signal.required) shared_->on_update_required(signal.minimum_build);
    }
    methods->Proceed();
  }

 private:
  Shared shared_;
};

// The per-call credentials, innermost: a closed connection or an ended context refuses the call;
// otherwise "authorization" carries the pinned token or the sign-in manager's, and a session
// that cannot give one fails the call as UNAUTHENTICATED before anything is sent.
class CredentialsInterceptor final : public rpc_internal::RefusingInterceptor {
 public:
  // The context is looked up from the ClientContext as the interceptor is made, so the call must
  // already be bound to it when it starts.
  CredentialsInterceptor(Shared shared, grpc::ClientContext* call)
      : RefusingInterceptor(call), shared_(std::move(shared)), ctx_(grpccall::ContextOf(call)) {}

  void Intercept(InterceptorBatchMethods* methods) override {
    // True means the base class has dealt with this hook point for a refused call, so nothing
    // below may run.
    if (HandleRefused(methods)) return;
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      // Tested before the context, so after Close a call is answered with the closing message even
      // if its own context has ended too. Refuse takes the place of Proceed, hence the return.
      if (shared_->closed) {
        Refuse(methods, grpc::Status(grpc::StatusCode::CANCELLED, kClosingMessage));
        return;
      }
      // backendUnaryCall lets calls with an ended context through, so this is where they are
      // stopped before a token is fetched.
      if (ctx_.Done()) {
        Refuse(methods, grpccall::ContextStatus(ctx_.Err()));
        return;
      }
      std::string token;
      const std::string* pinned = ctx_.ValueAs<std::string>(&pinnedBackendCredential);
      // An empty pinned token counts as none, and the sign-in manager is asked instead. A pinned
      // token is sent as it stands, with no refresh.
      if (pinned != nullptr && !pinned->empty()) {
        token = *pinned;
      } else {
        // May block while the token is refreshed; passing ctx_ lets the caller's cancellation end
        // that wait.
        auto got = shared_->auth ? shared_->auth->Token(ctx_)
                                 : core::Result<std::string>(core::Error::New("signed out"));
        if (!got.ok()) {
          Refuse(methods, grpc::Status(grpc::StatusCode::UNAUTHENTICATED, got.error().text()));
          return;
        }
        token = std::move(got).value();
      }
      auto* metadata = methods->GetSendInitialMetadata();
      // The metadata is a multimap, so emplace alone would leave an earlier value beside the new
      // one; erasing first means exactly one authorization entry is sent.
      metadata->erase("authorization");
      metadata->emplace("authorization", "Bearer " + token);
      // Ties the call to the connection's context, so that conn_cancel in Close ends it while it
      // is in flight.
      CancelWith(shared_->conn_ctx);
    }
    Proceed(methods);
  }

 private:
  Shared shared_;
  core::Context ctx_;
};

// Names the interceptor a ChainFactory makes. The order in which calls meet them is set by the
// chain in newBackendClient, not by this list.
enum class Link { kMetadata, kSessionLost, kUpdateRequired, kCredentials };

class ChainFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  ChainFactory(Shared shared, Link link) : shared_(std::move(shared)), link_(link) {}
  // gRPC calls this for each call and takes ownership of the result. A null result leaves this
  // link out for that call, which is how streams skip session-lost detection.
  grpc::experimental::Interceptor* CreateClientInterceptor(ClientRpcInfo* info) override {
    switch (link_) {
      case Link::kMetadata:
        // Empty for a build without a usable build number, so there is nothing to add.
        if (shared_->metadata.empty()) return nullptr;
        return new MetadataInterceptor(&shared_->metadata);
      case Link::kSessionLost:
        if (!IsUnary(info)) return nullptr;
        return new SessionLostInterceptor(shared_);
      case Link::kUpdateRequired:
        return new UpdateRequiredInterceptor(shared_);
      case Link::kCredentials:
        return new CredentialsInterceptor(shared_, info->client_context());
    }
    return nullptr;
  }

 private:
  Shared shared_;
  Link link_;
};

// The system's trust roots: SSL_CERT_FILE, else OpenSSL's default bundle. Empty when neither
// can be read, which leaves gRPC to its own default roots.
std::string SystemRoots() {
  std::string path = core::GetEnv(X509_get_default_cert_file_env());
  // Only an unset or empty variable leads to the default bundle. A variable that names an
  // unreadable file gives an empty result without trying it.
  if (path.empty()) path = X509_get_default_cert_file();
  auto pem = core::ReadFile(path);
  return pem.ok() ? *pem : std::string();
}

// Go's net.SplitHostPort, for the host alone.
bool SplitHost(std::string_view address, std::string_view* host) {
  // Bracketed form, for IPv6: "[::1]:443" has its bracket at 4 and a colon at 5, and gives "::1".
  // "[::1]" without a port is refused. On false, *host is left untouched.
  if (!address.empty() && address[0] == '[') {
    size_t end = address.find(']');
    if (end == std::string_view::npos || end + 1 >= address.size() || address[end + 1] != ':') {
      return false;
    }
    if (address.find(':', end + 2) != std::string_view::npos) return false;
    *host = address.substr(1, end - 1);
    return true;
  }
  // The last colon must also be the only one: "localhost:50051" gives "localhost", while "::1:80"
  // is refused because the host part would hold colons itself.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (address.substr(0, colon).find(':') != std::string_view::npos) return false;  // too many
  // Brackets are accepted only at the start, in the form handled above.
  if (address.find_first_of("[]") != std::string_view::npos) return false;
  *host = address.substr(0, colon);
  return true;
}

}  // namespace

// CredentialsInterceptor reads the value back as std::string, so the stored type and the one asked
// for there must change together.
core::Context WithPinnedBackendCredential(const core::Context& ctx, std::string token) {
  return ctx.WithValue(&pinnedBackendCredential, std::move(token));
}

// Chosen when the program is built, so it tells the build's target and not the machine: a 32-bit
// x86 build reports linux/386 on a 64-bit system too.
std::string_view ClientPlatform() {
#if defined(__x86_64__)
  return "linux/amd64";
#elif defined(__aarch64__)
  return "linux/arm64";
#elif defined(__i386__)
  return "linux/386";
#else
  return "linux/unknown";
#endif
}

std::string builtinBackendAddress() {
  return core::Format("api.%s:443", core::build::ProductDomain());
}

std::string backendAddress() {
  std::string address = core::deploymentSetting("TESSARON_API_ADDR", builtinBackendAddress());
  // The last resort begins with "localhost:", so plainTextAddress sends it without TLS.
  return address.empty() ? "localhost:50051" : address;
}

bool plainTextAddress(std::string_view address) {
  return core::HasPrefix(address, "localhost:") || core::HasPrefix(address, "127.0.0.1:");
}

std::string webhookOrigin(std::string_view address) {
  if (core::HasPrefix(address, "dns:///")) address.remove_prefix(7);
  if (address.empty()) address = "localhost:50051";
  std::string_view host = address;
  std::string_view split;
  if (SplitHost(address, &split)) host = split;
  if (host == "localhost" || host == "127.0.0.1") return "http://" + std::string(host) + ":8080";
  return "https://" + std::string(host);
}

BuildMetadata clientBuildMetadata() {
  return clientBuildMetadata(core::build::Version(), core::build::BuildNumber(),
                             core::build::Channel());
}

BuildMetadata clientBuildMetadata(std::string_view version, std::string_view build_number,
                                  std::string_view channel) {
  // All five keys or none: the result is empty for "0" or a non-decimal number, and ChainFactory
  // then adds no metadata interceptor.
  if (build_number == "0" || !clientversion::ParseDecimal(build_number)) return {};
  return {{"x-tessaron-client", "desktop"},
          {"x-tessaron-client-build", std::string(build_number)},
          {"x-tessaron-client-version", std::string(version)},
          {"x-tessaron-client-channel", std::string(channel)},
          {"x-tessaron-client-os", std::string(kClientOS)}};
}

void withMissingMetadata(std::multimap<std::string, std::string>* metadata,
                         const BuildMetadata& build) {
  for (const auto& [key, value] : build) {
    // gRPC metadata keys are lower case, so both the lookup and the insertion use the lowered key.
    // The count test matters because a multimap would accept a second value under the same key.
    std::string lower = core::ToLower(key);
    if (metadata->count(lower) == 0) metadata->emplace(lower, value);
  }
}

BackendClient::~BackendClient() { Close(); }

// The fence is paused first, so new unary calls meet its answer before the connection's. closed is
// set before the cancel, so a call that starts afterwards is refused rather than tied to an ended
// context. exchange returns the old value, so a repeated Close, such as the destructor's, does not
// cancel again. The channel object stays, and stateName goes on reporting its state.
void BackendClient::Close() {
  if (scope) scope->pause();
  if (shared_ && !shared_->closed.exchange(true)) shared_->conn_cancel();
}

// Returns the address of the StubInterface that addClient stored, which client() casts back to the
// same type. Storing another type under the key would make that cast invalid. Null for an
// unregistered service becomes ErrBackendNotConfigured in backendUnaryCall.
void* BackendClient::clientOf(std::type_index service) const {
  auto it = clients_.find(service);
  return it == clients_.end() ? nullptr : it->second.get();
}

std::string BackendClient::stateName() const {
  if (!conn) return "SHUTDOWN";
  // The false argument asks for the state without starting a connection.
  switch (conn->GetState(false)) {
    case GRPC_CHANNEL_IDLE:
      return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
      return "CONNECTING";
    case GRPC_CHANNEL_READY:
      return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
      return "SHUTDOWN";
  }
  return "";
}

std::string backendServiceConfig() {
  core::Json entries = core::Json::array();
  for (const core::Json& entry : dashboards::v2::ViewsMethodConfigs()) {
    // The views package brings its own default entry; this connection has its own default.
    const core::Json& names = entry["name"];
    // A single empty name, {}, is gRPC's form for the default that covers methods without an entry
    // of their own. A configuration with two such entries is invalid, so this one is dropped.
    if (names.size() == 1 && names[0].empty()) continue;
    entries.push_back(entry);
  }
  auto artifact = core::ParseJson(workv1::ArtifactReplyServiceConfig());
  // If the text does not parse, its entries are left out and the calls they name fall under the
  // default entry below.
  if (artifact.ok()) {
    for (const core::Json& entry : (*artifact)["methodConfig"]) entries.push_back(entry);
  }
  // Becomes {"name":[{}],"maxResponseMessageBytes":8388608}, the one default entry in the list.
  entries.push_back({{"name", core::Json::array({core::Json::object()})},
                     {"maxResponseMessageBytes", kMaxReceiveBytes}});
  return core::WriteJsonOrNull({{"methodConfig", entries}});
}

core::Result<std::unique_ptr<BackendClient>> newBackendClient(
    std::shared_ptr<TokenSource> auth, std::function<void()> on_unauthenticated,
    std::function<void(int64_t)> on_update_required, BackendClientOptions options) {
  std::string address = options.address.empty() ? backendAddress() : options.address;

  std::shared_ptr<grpc::ChannelCredentials> transport;
  // Decides from the address alone whether the channel uses TLS, so the address must be settled
  // before this point.
  if (plainTextAddress(address)) {
    transport = grpc::InsecureChannelCredentials();
  } else {
    // gRPC's TLS client refuses versions below 1.2.
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs =
        options.root_certificates.empty() ? SystemRoots() : options.root_certificates;
    transport = grpc::SslCredentials(ssl);
  }

  // The constructor is private and open to this function as a friend; std::make_unique could not
  // reach it.
  std::unique_ptr<BackendClient> client(new BackendClient());
  client->target_ = address;
  client->scope = std::make_shared<RpcScope>();

  auto shared = std::make_shared<BackendClient::Shared>();
  shared->auth = std::move(auth);
  shared->on_unauthenticated = std::move(on_unauthenticated);
  shared->on_update_required = std::move(on_update_required);
  shared->metadata = std::move(options.metadata);
  // Derived from Background, so no caller's cancellation or deadline can end the connection; only
  // conn_cancel does.
  auto [conn_ctx, conn_cancel] = core::Context::WithCancel(core::Context::Background());
  shared->conn_ctx = conn_ctx;
  shared->conn_cancel = conn_cancel;
  // Set before the channel is made, so that Close also works when the client is destroyed on the
  // failure path below.
  client->shared_ = shared;

  grpc::ChannelArguments args;
  // gRPC applies the smaller of this and a method's limit in the service configuration, so an
  // entry there can lower 8 MiB for its method but not raise it.
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  args.SetServiceConfigJSON(backendServiceConfig());
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAliveMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepAliveTimeoutMs);
  // Keeps the pings going while no call is open, so a dead idle connection is noticed before the
  // next call needs it.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);

  // Outermost first. The unary chain is fence, metadata, session-lost, required-update; the
  // stream chain metadata and required-update (the fence and session-lost factories skip
  // streams). The credentials come last, as gRPC runs per-call credentials after interceptors.
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> chain;
  // The scope supplies the fence's factory itself, so it must exist before the chain is built.
  chain.push_back(client->scope->intercept());
  chain.push_back(std::make_unique<ChainFactory>(shared, Link::kMetadata));
  chain.push_back(std::make_unique<ChainFactory>(shared, Link::kSessionLost));
  chain.push_back(std::make_unique<ChainFactory>(shared, Link::kUpdateRequired));
  chain.push_back(std::make_unique<ChainFactory>(shared, Link::kCredentials));

  client->conn = grpc::experimental::CreateCustomChannelWithInterceptors(address, transport, args,
                                                                         std::move(chain));
  // Covers only a channel that could not be created, not an unreachable backend. The text reads
  // like "dial localhost:50051: could not create the channel". The return also destroys the
  // client, whose destructor runs Close.
  if (!client->conn) {
    client->scope->pause();
    return core::Errorf("dial %s: %w", address, core::Error::New("could not create the channel"));
  }

  const auto& conn = client->conn;
  // The template argument is the lookup key, so callers must name the same service type in
  // client(). Registering a service twice would replace the first client. All of this must be done
  // before the client is returned, because lookups take no lock.
  client->addClient<browser::v1::BrowserService>(browser::v1::NewBrowserServiceClient(conn));
  client->addClient<terminal::v1::TerminalService>(terminal::v1::NewTerminalServiceClient(conn));
  client->addClient<workv1::pb::WorkService>(workv1::NewWorkServiceClient(conn));
  client->addClient<assistantv1::pb::AssistantService>(
      assistantv1::NewAssistantServiceClient(conn));
  client->addClient<realtime::v2::RealtimeService>(realtime::v2::NewRealtimeServiceClient(conn));
  client->addClient<notifications::v1::NotificationsService>(
      notifications::v1::NewNotificationsServiceClient(conn));
  client->addClient<quends::v1::QuendsService>(quends::v1::NewQuendsServiceClient(conn));
  client->addClient<memory::v1::MemoryService>(memory::NewMemoryServiceClient(conn));
  client->addClient<ops::v1::OpsService>(ops::v1::NewOpsServiceClient(conn));
  client->addClient<auth::v1::AuthService>(auth::v1::NewAuthServiceClient(conn));
  client->addClient<tenancy::v1::TenancyService>(tenancy::v1::NewTenancyServiceClient(conn));
  client->addClient<agents::v1::AgentsService>(agents::NewAgentsServiceClient(conn));
  client->addClient<dashboards::v1::DashboardsService>(
      dashboards::v1::NewDashboardsServiceClient(conn));
  client->addClient<dashboards::v2::ViewsService>(dashboards::v2::NewViewsServiceClient(conn));
  client->addClient<ingest::v1::IngestService>(ingest::v1::NewIngestServiceClient(conn));
  client->addClient<sharing::v1::SharingService>(sharing::v1::NewSharingServiceClient(conn));
  return client;
}

}  // namespace tessaron::connection
