// The program's one connection to the backend: a single gRPC channel that carries every backend
// call, with the typed service clients made on it, the per-call credentials and client metadata,
// the interceptor chains (organisation fence, client metadata, session-lost and required-update
// detection), and Close. The thin call wrappers with their fixed time-outs stand beside it, one
// header per service they call (whoami.h, meetings.h, agents.h), so that a unit includes only
// the service clients it uses.
//
// Ownership: App owns the BackendClient (made once by newBackendClient) until its shut-down hook
// calls Close, which pauses the fence for good and ends every call in flight. The typed clients
// are made on the shared channel by newBackendClient; they hold no state of their own and stay
// valid for the BackendClient's life. A schema's client is added with one line there.
//
// Calls: bind each call's grpc::ClientContext to a core::Context with grpccall::CallContext, so
// the call gets the context's deadline and cancellation, and the credentials find the context
// (grpccall::ContextOf): a pinned token, the sign-in manager's refresh under the caller's
// cancellation. Calls that the backend packages make are bound the same way.
//
// Thread-safety: every method may be called from any thread at once; the channel multiplexes the
// calls. The interceptors keep no state of their own; the session-lost and required-update
// callbacks run on the thread that made the call, after the call has ended.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "core/context.h"
#include "core/result.h"
#include "frontend/desktop/connection/rpc_scope.h"

namespace tessaron::connection {

// What the connection needs of the sign-in manager; App adapts AuthManager to it.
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

struct BackendClientOptions {
  std::string address;            // empty: backendAddress()
  std::string root_certificates;  // PEM trust roots for TLS; empty: the system's
  BuildMetadata metadata = clientBuildMetadata();
};

class BackendClient {
 public:
  ~BackendClient();
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;

  // The typed client of one of the backend's services, made on `conn` by newBackendClient:
  // client<auth::v1::AuthService>() is the AuthServiceClient. Null for a service the connection
  // does not carry. A unit includes the header of only the services it calls.
  template <typename Service>
  typename Service::StubInterface* client() const {
    return static_cast<typename Service::StubInterface*>(clientOf(typeid(Service)));
  }

  std::shared_ptr<RpcScope> scope;
  std::shared_ptr<grpc::Channel> conn;

  // The address the connection was made with.
  const std::string& target() const { return target_; }
  // The channel's state in gRPC's words: "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE" or
  // "SHUTDOWN". Never starts a connection.
  std::string stateName() const;

  // Pauses the fence (cancelling unary calls in flight and refusing new ones), then closes the
  // connection: calls in flight end and later calls fail without being sent.
  void Close();

  // What the interceptors share with the client (internal to the connection).
  struct Shared;

 private:
  friend core::Result<std::unique_ptr<BackendClient>> newBackendClient(std::shared_ptr<TokenSource>,
                                                                       std::function<void()>,
                                                                       std::function<void(int64_t)>,
                                                                       BackendClientOptions);
  BackendClient() = default;
  void* clientOf(std::type_index service) const;
  template <typename Service>
  void addClient(std::unique_ptr<typename Service::StubInterface> stub) {
    clients_[typeid(Service)] = std::shared_ptr<typename Service::StubInterface>(std::move(stub));
  }

  std::shared_ptr<Shared> shared_;
  // Filled once by newBackendClient and read-only afterwards, so lookups take no lock.
  std::map<std::type_index, std::shared_ptr<void>> clients_;
  std::string target_;
};

// One unary call through a typed client with a fixed time-out: the response, or the call's
// status as the error (grpccall::StatusError), or ErrBackendNotConfigured without a client.
// The call goes through the interceptors even when ctx has ended, so that a paused fence still
// answers "organization switching in progress" for work derived from its context. The wrappers
// are made of it.
template <typename AnyClient, typename Stub, typename Request, typename Response>
core::Result<Response> backendUnaryCall(AnyClient* client,
                                        grpc::Status (Stub::*method)(grpc::ClientContext*,
                                                                     const Request&, Response*),
                                        const core::Context& ctx,
                                        const std::type_identity_t<Request>& request,
                                        std::chrono::nanoseconds timeout) {
  if (client == nullptr) return ErrBackendNotConfigured;
  grpccall::CallContext call(ctx, timeout);
  return grpccall::UnaryOn(call, *client, method, request);
}

// The connection's service configuration: the views calls' 8 MiB limits each way, the cap on
// run-artifact replies, and the connection's 8 MiB receive limit for every other method.
std::string backendServiceConfig();

// Builds the connection. The channel connects lazily on the first call and reconnects by itself,
// so an unreachable backend is not an error here; a failure reads "dial <address>: <cause>".
core::Result<std::unique_ptr<BackendClient>> newBackendClient(
    std::shared_ptr<TokenSource> auth, std::function<void()> on_unauthenticated,
    std::function<void(int64_t)> on_update_required, BackendClientOptions options = {});

}  // namespace tessaron::connection
