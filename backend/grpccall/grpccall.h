// The one layer between the system's contexts and errors and a gRPC call, shared by every
// service client and by the backend connection:
//
//  - CallContext binds a core::Context to the grpc::ClientContext of one call, unary or stream:
//    the call carries the context's deadline (or a nearer time-out), the context's end cancels
//    the call, and the connection's interceptors find the context again with ContextOf, so
//    values a caller attached to it (a pinned credential, a trace) travel with the call.
//  - CancelHook ties the end of a further context (a connection's, a fence's, a grace period's)
//    to a call that somebody else owns.
//  - Status errors: a failed grpc::Status as a core::Error value and back.
//  - The client template: a service's typed client is its generated stub interface, made on a
//    shared channel; method paths and descriptors come from the generated service name.
//  - The google.api.http routes of a service, read from its descriptor.
//
//   grpccall::CallContext call(ctx, std::chrono::seconds(30));
//   if (grpc::Status early = call.ContextStatus(); !early.ok()) return StatusError(early);
//   grpc::Status st = client.ListMeetings(call.get(), request, &response);
//
// or, for the plain case, grpccall::Unary(client, &Client::ListMeetings, ctx, request, timeout).
//
// Thread-safety: a CallContext or CancelHook serves one call and is used by one thread, while
// the contexts bound to it may end on any thread. Everything else here is stateless or
// immutable after construction and safe from any thread.
#pragma once

#include <google/protobuf/descriptor.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::grpccall {

// ---- Binding a context to a call ----

// Ties the end of a context to a call it does not own: when the context ends, the call is
// cancelled, except when the context ended by its deadline and the call carries that deadline
// too; gRPC then ends the call itself, with DEADLINE_EXCEEDED as the caller expects.
//
// Safe against the context ending on any thread at any moment: at once in Hook (an ended context
// cancels the call before it starts), while Unhook runs on another thread (Unhook waits for a
// cancellation in progress; afterwards the hook never touches the call), and when the hook ends
// on the thread that is ending the context, inside one of its callbacks, where RemoveOnDone
// cannot stop the hook's callback (it then finds the call detached). An interceptor that gRPC
// runs inside the call's own TryCancel may unhook too; the ClientContext must outlive that
// cancellation, which it does when it is destroyed only after its call has returned. So a hook
// serves the synchronous and completion-queue APIs: gRPC's callback API may run a reactor's
// OnDone inside the cancellation, and that must not destroy the ClientContext.
class CancelHook {
 public:
  CancelHook() = default;
  CancelHook(const core::Context& ctx, grpc::ClientContext* call) { Hook(ctx, call); }
  ~CancelHook() { Unhook(); }
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

  // Ties ctx to call, replacing an earlier tie of this hook.
  void Hook(const core::Context& ctx, grpc::ClientContext* call);
  void Unhook();

  struct Target;

 private:
  core::Context ctx_;
  std::shared_ptr<Target> target_;
  uint64_t id_ = 0;
};

// The grpc::ClientContext of one call, bound to a core::Context: the call's deadline is the
// context's, or the time-out's when that comes first; the context's end (or the time-out)
// cancels the call (see CancelHook); and while the CallContext lives, ContextOf(get()) gives
// ctx(). Keep it alive for the whole call, streams included; one call per CallContext. Set the
// call's deadline only through it; metadata and other options may be set on get() before the
// call starts.
class CallContext {
 public:
  explicit CallContext(const core::Context& ctx,
                       std::optional<core::Context::Clock::duration> timeout = std::nullopt);
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  grpc::ClientContext* get() { return &call_; }
  // The context the call runs under: the caller's, or its child that ends at the time-out.
  const core::Context& ctx() const { return ctx_; }
  // Empty while ctx() is live; then core::ErrCanceled or core::ErrDeadlineExceeded.
  core::Error Err() const { return ctx_.Err(); }
  // The status to report instead of making the call when ctx() ended before it began (see
  // ContextStatus below); OK while it is live.
  grpc::Status ContextStatus() const;

 private:
  core::Context ctx_;
  core::CancelFunc cancel_;  // ends the time-out child
  grpc::ClientContext call_;
  CancelHook hook_;
};

// The context bound to a call by a live CallContext, for interceptors that hold only the
// grpc::ClientContext (ClientRpcInfo::client_context()); Background() for any other call.
core::Context ContextOf(const grpc::ClientContext* call);

// Sets a call's deadline (gRPC's are wall-clock) from a steady-clock time point, carrying over
// the time that remains.
void SetSteadyDeadline(grpc::ClientContext* call, std::chrono::steady_clock::time_point at);

// ---- Status errors ----

// A failed status as an error value, "rpc error: code = Unavailable desc = …", that keeps the
// whole status (code, message and details) for StatusOf and keeps the code testable with
// core::Is(err, CodeError(code)) through any wrapping. An OK status gives the empty error.
core::Error StatusError(const grpc::Status& status);
// The status inside an error made by StatusError (also wrapped), or nothing.
std::optional<grpc::Status> StatusOf(const core::Error& err);
// The code of that status, or OK for an error without one.
grpc::StatusCode StatusCodeOf(const core::Error& err);
// The sentinel of one code ("rpc error: code = Unauthenticated"), for core::Is.
const core::Error& CodeError(grpc::StatusCode code);
// The canonical name of a code as the rest of the system writes it ("NotFound", "Canceled").
const char* CodeName(grpc::StatusCode code);
// The text of a failed call, the same as StatusError's: "rpc error: code = NotFound desc = …".
std::string StatusText(const grpc::Status& status);
// The status of a call whose context has ended with err: DEADLINE_EXCEEDED for
// core::ErrDeadlineExceeded, CANCELLED otherwise, with the error's text; OK for the empty error.
grpc::Status ContextStatus(const core::Error& err);

// ---- The client template ----

// A service's typed client: the generated stub interface, with one operation per method in the
// service's order, so the generated Mock…Stub can stand in. It holds nothing but the channel,
// adds no deadline, retry or metadata of its own (the caller's CallContext and the channel's
// interceptors bring those) and returns the call's status unchanged. Safe from many threads.
template <typename Service>
using Client = typename Service::StubInterface;

// Service's client on channel, the one shared backend connection; the client keeps a share of
// the channel.
template <typename Service>
std::unique_ptr<Client<Service>> NewClient(std::shared_ptr<grpc::ChannelInterface> channel) {
  return Service::NewStub(channel);
}

// "tessaron.quends.v1.QuendsService", as the generated code names it.
template <typename Service>
constexpr std::string_view ServiceName() {
  return Service::service_full_name();
}

// The full method name: "/tessaron.quends.v1.QuendsService/ListPeople".
template <typename Service>
std::string MethodPath(std::string_view method) {
  std::string out = "/";
  out += ServiceName<Service>();
  out += '/';
  out += method;
  return out;
}

namespace internal {
const google::protobuf::ServiceDescriptor* FindService(std::string_view full_name,
                                                       void (*linked)());
const google::protobuf::MethodDescriptor* FindMethod(
    const google::protobuf::ServiceDescriptor* service, std::string_view name_or_path);
}  // namespace internal

// The service's descriptor, from the schema compiled into the program.
template <typename Service>
const google::protobuf::ServiceDescriptor* ServiceDescriptor() {
  // Naming the stub's factory keeps the generated schema code, and with it the descriptor, in
  // the program.
  return internal::FindService(ServiceName<Service>(),
                               reinterpret_cast<void (*)()>(&Service::NewStub));
}

// A method of the service by its short name ("NextCommand") or its full path
// ("/tessaron.browser.v1.BrowserService/NextCommand"); nullptr when the service has no such
// method or the path names another service.
template <typename Service>
const google::protobuf::MethodDescriptor* FindMethod(std::string_view name_or_path) {
  return internal::FindMethod(ServiceDescriptor<Service>(), name_or_path);
}

// One unary call with its own CallContext: the response, or the call's status as the error
// (StatusError; an ended context gives its ContextStatus without a call being made).
//
//   auto who = grpccall::Unary(*auth, &AuthServiceClient::WhoAmI, ctx, WhoAmIRequest(), 10s);
template <typename AnyClient, typename Stub, typename Request, typename Response>
core::Result<Response> Unary(AnyClient& client,
                             grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&,
                                                          Response*),
                             const core::Context& ctx, const std::type_identity_t<Request>& request,
                             std::optional<core::Context::Clock::duration> timeout = std::nullopt) {
  CallContext call(ctx, timeout);
  if (grpc::Status early = call.ContextStatus(); !early.ok()) return StatusError(early);
  Response response;
  grpc::Status status = (client.*method)(call.get(), request, &response);
  if (!status.ok()) return StatusError(status);
  return response;
}

// ---- HTTP routes ----
//
// The routes of a service's methods, read from their google.api.http options and turned into
// path patterns. The desktop reaches every service over gRPC only; the routes are built so the
// schema packages carry the whole contract, and so tests can hold the descriptors to it.
//
// Patterns follow the google.api.http template rules that these schemas use: literal segments,
// single-segment variables "{field}" and an optional custom verb after the last segment
// ("/v1/shares/{id}:revoke"). Templates with "*", "**" or "{field=...}" are refused rather than
// half-understood.

struct PathSegment {
  bool variable = false;
  std::string text;  // the literal, or the bound field's name
};

class PathPattern {
 public:
  // Parses "/v1/data/setups/{id}/uploads/{request_id}".
  static core::Result<PathPattern> Parse(std::string_view tmpl);

  const std::string& tmpl() const { return tmpl_; }
  const std::vector<PathSegment>& segments() const { return segments_; }
  // The fields that the path binds, in template order.
  std::vector<std::string> Variables() const;
  // The bound values when path matches (a variable takes one non-empty segment, still
  // percent-encoded); nullopt otherwise.
  std::optional<std::map<std::string, std::string>> Match(std::string_view path) const;

 private:
  std::string tmpl_;
  std::vector<PathSegment> segments_;
};

struct HttpRoute {
  std::string method;       // the gRPC method name, "QueryRecords"
  std::string verb;         // "GET", "POST", "PUT", "DELETE", "PATCH"
  std::string tmpl;         // the whole template as the schema writes it
  PathPattern pattern;      // the template without its custom verb
  std::string custom_verb;  // "revoke"; empty when the template has none
  std::string body;         // "*", a request field, or empty
  // Request fields that the query string may set: every top-level field the path and body do
  // not take. Empty when the body is "*".
  std::vector<std::string> query_fields;
};

// The routes of every mapped method of the service, in method order. Fails when a mapping is
// malformed or binds a field the request message does not have.
core::Result<std::vector<HttpRoute>> ReadHttpRoutes(
    const google::protobuf::ServiceDescriptor* service);

struct HttpRouteMatch {
  const HttpRoute* route = nullptr;
  std::map<std::string, std::string> bound;  // path variable → captured segment (still encoded)
};

// The route a request reaches, as the HTTP gateway picks it: the query and fragment are ignored,
// the custom verb is split off first (so a captured segment never runs past a colon, and a path
// with a verb reaches only a route with the same verb), and where two routes match, the one
// with more literal segments wins.
std::optional<HttpRouteMatch> ResolveHttpRoute(const std::vector<HttpRoute>& routes,
                                               std::string_view http_verb, std::string_view path);

// The routes of a service; when they cannot be read, the error is logged after the schema
// package's short name ("datasets: <error>" for "tessaron.datasets.v1.DatasetsService") and the
// table is empty. service_name names the service when its descriptor is missing.
std::vector<HttpRoute> ReadHttpRoutesOrLog(const google::protobuf::ServiceDescriptor* service,
                                           std::string_view service_name = {});

// The service's routes, read once (ReadHttpRoutesOrLog).
template <typename Service>
const std::vector<HttpRoute>& ServiceRoutes() {
  static const std::vector<HttpRoute> routes =
      ReadHttpRoutesOrLog(ServiceDescriptor<Service>(), ServiceName<Service>());
  return routes;
}

}  // namespace tessaron::grpccall
