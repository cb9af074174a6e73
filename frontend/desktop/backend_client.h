// The program's one connection to the backend: a single gRPC channel that carries every backend
// call, with the typed service clients made on it, the per-call credentials and client metadata,
// the interceptor chains (organisation fence, client metadata, session-lost and required-update
// detection), the thin call wrappers with their fixed time-outs, and Close.
//
// Ownership: App owns the backendClient (made once by newBackendClient) until its shut-down hook
// calls Close, which pauses the fence for good and ends every call in flight. The typed clients
// are members made on the shared channel; they hold no state of their own and stay valid for the
// backendClient's life. A schema's client is added as one member and one line in
// newBackendClient.
//
// Calls: bind each call's grpc::ClientContext to a core::Context with CallContext, so the call
// gets the context's deadline and cancellation, and the credentials see the context (a pinned
// token, the sign-in manager's refresh under the caller's cancellation).
//
// Thread-safety: every method may be called from any thread at once; the channel multiplexes the
// calls. The interceptors keep no state of their own; the session-lost and required-update
// callbacks run on the thread that made the call, after the call has ended.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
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
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/rpc_scope.h"

namespace tessaron::desktop {

// What the connection needs of the sign-in manager; App adapts authManager to it.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A valid access token, refreshed when it is about to expire; an error ("signed out") when
  // the session cannot give one. May block while refreshing; honours ctx.
  virtual core::Result<std::string> Token(const core::Context& ctx) = 0;
  // Whether a usable session remains (an unexpired access token in memory or a stored refresh
  // token).
  virtual bool SignedIn() = 0;
};

// The context key under which a caller pins the access token that its backend calls carry
// instead of the sign-in manager's. Only its address is used.
extern const char pinnedBackendCredential;
core::Context WithPinnedBackendCredential(const core::Context& ctx, std::string token);

extern const core::Error ErrBackendNotConfigured;  // "backend is not configured"

// The operating system and platform this build reports to the backend.
inline constexpr std::string_view kClientOS = "linux";
std::string_view ClientPlatform();  // "linux/amd64"

// The built-in address (the product's API host, port 443) and the configured one
// (TESSARON_API_ADDR, else the built-in address, else "localhost:50051").
std::string builtinBackendAddress();
std::string backendAddress();
// Plain text exactly for addresses beginning "localhost:" or "127.0.0.1:" (case matters).
bool plainTextAddress(std::string_view address);
// The public origin of webhooks for a backend address.
std::string webhookOrigin(std::string_view address);

// The five "x-tessaron-client" keys with the build's identity, in order; empty when the build
// number is not a decimal integer or is "0".
using BuildMetadata = std::vector<std::pair<std::string, std::string>>;
BuildMetadata clientBuildMetadata();
BuildMetadata clientBuildMetadata(std::string_view version, std::string_view build_number,
                                  std::string_view channel);
// Adds each build key the metadata lacks; values the caller set itself always win.
void withMissingMetadata(std::multimap<std::string, std::string>* metadata,
                         const BuildMetadata& build);

// A grpc::ClientContext bound to a core::Context for one call: the call's deadline is the
// context's (or the time-out's, when nearer), and the context's end cancels the call. Keep it
// alive for the whole call, streams included. Not copyable; one call per CallContext.
class CallContext {
 public:
  explicit CallContext(const core::Context& ctx);
  CallContext(const core::Context& ctx, std::chrono::nanoseconds timeout);
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  grpc::ClientContext* get() { return &call_; }
  const core::Context& ctx() const { return ctx_; }

 private:
  void Bind();
  core::Context ctx_;
  core::CancelFunc cancel_;
  grpc::ClientContext call_;
  rpc_internal::CancelHook hook_;
};

struct BackendClientOptions {
  std::string address;            // empty: backendAddress()
  std::string root_certificates;  // PEM trust roots for TLS; empty: the system's
  BuildMetadata metadata = clientBuildMetadata();
};

// The meetings and agents operations of the interface reach the backend only through these, so
// App can hold a substitute; backendClient implements both with its wrappers.
class meetingsBackend {
 public:
  virtual ~meetingsBackend() = default;
  virtual core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) = 0;
};

// clang-format 14 lays this list out anew on every run, so it keeps the layout written here.
// clang-format off
#define TESSARON_AGENTS_BACKEND_METHODS(X)                                             \
  X(CreateAgent) X(CreateVersion) X(DecideProposal) X(GetAgent) X(GetRun) X(ListAgents) \
  X(ListEvents) X(ListModels) X(ListProposals) X(ListRuns) X(ListSources)               \
  X(RunVersion) X(SetEnabled) X(TestVersion)
// clang-format on

class agentsBackend {
 public:
  virtual ~agentsBackend() = default;
#define TESSARON_AGENTS_DECLARE(M)                                          \
  virtual core::Result<agents::v1::M##Response> M(const core::Context& ctx, \
                                                  const agents::v1::M##Request& request) = 0;
  TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_DECLARE)
#undef TESSARON_AGENTS_DECLARE
};

class backendClient : public meetingsBackend, public agentsBackend {
 public:
  ~backendClient() override;
  backendClient(const backendClient&) = delete;
  backendClient& operator=(const backendClient&) = delete;

  // The typed service clients, all on `conn`. The integrations and datasets clients are made
  // per call on `conn` by the gateways that use them.
  std::unique_ptr<browser::v1::BrowserServiceClient> browser;
  std::unique_ptr<terminal::v1::TerminalServiceClient> terminal;
  std::unique_ptr<assistantv1::AssistantServiceClient> assistant;
  std::unique_ptr<realtime::v2::RealtimeServiceClient> realtime;
  std::unique_ptr<notifications::v1::NotificationsServiceClient> notifications;
  std::unique_ptr<quends::v1::QuendsServiceClient> quends;
  std::unique_ptr<memory::MemoryServiceClient> memory;
  std::unique_ptr<ops::v1::OpsServiceClient> ops;
  std::unique_ptr<auth::v1::AuthServiceClient> auth;
  std::unique_ptr<tenancy::v1::TenancyServiceClient> tenancy;
  std::unique_ptr<agents::AgentsServiceClient> agents;
  std::unique_ptr<ingest::v1::IngestServiceClient> ingestion;
  std::unique_ptr<workv1::WorkServiceClient> work;
  std::unique_ptr<dashboards::v2::ViewsServiceClient> views;
  std::unique_ptr<dashboards::v1::DashboardsServiceClient> dashboards;
  std::unique_ptr<sharing::v1::SharingServiceClient> sharing;

  std::shared_ptr<rpcScope> scope;
  std::shared_ptr<grpc::Channel> conn;

  // The address the connection was made with.
  const std::string& target() const { return target_; }

  // The thin wrappers: one call with a fixed time-out; the call's status as the error
  // (grpccall::StatusError), or ErrBackendNotConfigured without the client.
  core::Result<auth::v1::WhoAmIResponse> WhoAmI(const core::Context& ctx);  // 10 s
  core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context& ctx, const ingest::v1::ListMeetingsRequest& request) override;  // 30 s
  // The agents operations, 10 s each.
#define TESSARON_AGENTS_OVERRIDE(M)                                 \
  core::Result<agents::v1::M##Response> M(const core::Context& ctx, \
                                          const agents::v1::M##Request& request) override;
  TESSARON_AGENTS_BACKEND_METHODS(TESSARON_AGENTS_OVERRIDE)
#undef TESSARON_AGENTS_OVERRIDE

  // Pauses the fence (cancelling unary calls in flight and refusing new ones), then closes the
  // connection: calls in flight end and later calls fail without being sent.
  void Close();

  // What the interceptors share with the client (internal to the connection).
  struct Shared;

 private:
  friend core::Result<std::unique_ptr<backendClient>> newBackendClient(std::shared_ptr<TokenSource>,
                                                                       std::function<void()>,
                                                                       std::function<void(int64_t)>,
                                                                       BackendClientOptions);
  backendClient() = default;

  std::shared_ptr<Shared> shared_;
  std::string target_;
};

// One unary call through a typed client with a fixed time-out: the response, or the call's
// status as the error (grpccall::StatusError), or ErrBackendNotConfigured without a client.
// The wrappers of backendClient are made of it.
template <typename Client, typename Request, typename Response>
core::Result<Response> backendUnaryCall(
    Client* client, grpc::Status (Client::*method)(grpc::ClientContext*, const Request&, Response*),
    const core::Context& ctx, const Request& request, std::chrono::nanoseconds timeout) {
  if (client == nullptr) return ErrBackendNotConfigured;
  CallContext call(ctx, timeout);
  Response response;
  grpc::Status status = (client->*method)(call.get(), request, &response);
  if (!status.ok()) return grpccall::StatusError(status);
  return response;
}

// The connection's service configuration: the views calls' 8 MiB limits each way, the cap on
// run-artifact replies, and the connection's 8 MiB receive limit for every other method.
std::string backendServiceConfig();

// Builds the connection. The channel connects lazily on the first call and reconnects by itself,
// so an unreachable backend is not an error here; a failure reads "dial <address>: <cause>".
core::Result<std::unique_ptr<backendClient>> newBackendClient(
    std::shared_ptr<TokenSource> auth, std::function<void()> on_unauthenticated,
    std::function<void(int64_t)> on_update_required, BackendClientOptions options = {});

}  // namespace tessaron::desktop
