// The organisation fence: while the signed-in identity changes (organisation switch, sign-out,
// shut-down) every unary backend call is refused, and pausing cancels the unary calls in flight
// and all work whose context was derived from the fence context, so no call of the old identity
// completes after a change has begun and none starts before it has ended.
//
// One fence per backend connection, always owned by a shared_ptr: the connection's interceptor
// factory shares it.
// pause, resume, current and the interceptor may run on any thread; the lock is held only to read
// or replace the fence's fields, never while a call runs or a context is cancelled.
//
// The helper in rpc_internal lets the connection's interceptors refuse calls and tie them to a
// further context; it is not for use outside the backend connection.
#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include <functional>
#include <memory>

#include "backend/grpccall/grpccall.h"
#include "core/context.h"
#include "core/mutex.h"

namespace tessaron::connection {

inline constexpr const char* kFencePausedMessage = "organization switching in progress";

class RpcScope : public std::enable_shared_from_this<RpcScope> {
 public:
  // Open, with a fresh fence context.
  RpcScope();
  ~RpcScope();
  RpcScope(const RpcScope&) = delete;
  RpcScope& operator=(const RpcScope&) = delete;

  // Ends the fence context (cancelling the unary calls passing the fence and the work derived
  // from it) and refuses new unary calls. Pausing a paused fence changes nothing.
  void pause();
  // Opens a paused fence with a new fence context; work derived from the old one stays
  // cancelled. Resuming an open fence changes nothing.
  void resume();

  struct State {
    core::Context ctx;  // derive backend work from it so that pause cancels it
    bool paused = false;
  };
  // The fence context and the paused flag, read together.
  State current() const;

  // Runs step with the fence's lock held, provided `scope` is the very fence context that is
  // current, it has not ended and the fence is open; false, without running step, otherwise. A
  // pause waits until step has returned, so a short last step (a rename into place) cannot be
  // overtaken by a company switch. step must be short and must not touch the fence.
  bool runInScope(const core::Context& scope, const std::function<void()>& step) const
      TESSARON_EXCLUDES(mu_);

  // The first interceptor of the unary chain: refuses a call with UNAVAILABLE
  // "organization switching in progress" while paused, and otherwise ties the call's
  // cancellation to the fence context. Streaming calls pass it untouched.
  std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> intercept();

 private:
  mutable core::Mutex mu_;
  core::Context ctx_ TESSARON_GUARDED_BY(mu_);
  core::CancelFunc cancel_ TESSARON_GUARDED_BY(mu_);
  bool paused_ TESSARON_GUARDED_BY(mu_) = false;
};

namespace rpc_internal {

// A per-call interceptor that can fail its call without sending anything: from the initial
// metadata on, every send fails, every receive finds nothing, and the status is the refusal.
// Interceptors outside it still see that status. It can also tie its call to a further context
// (the fence's, the connection's) until the call's status has arrived.
class RefusingInterceptor : public grpc::experimental::Interceptor {
 protected:
  explicit RefusingInterceptor(grpc::ClientContext* call) : call_(call) {}
  // Call first in Intercept; true when the batch belonged to a refused call and was handled.
  bool HandleRefused(grpc::experimental::InterceptorBatchMethods* methods);
  // Call instead of Proceed, only with PRE_SEND_INITIAL_METADATA in the batch.
  void Refuse(grpc::experimental::InterceptorBatchMethods* methods, grpc::Status status);
  // From now until the call's status arrives, the end of ctx cancels the call (an ended ctx
  // cancels it at once).
  void CancelWith(const core::Context& ctx) { hook_.Hook(ctx, call_); }
  // Call at the end of Intercept instead of methods->Proceed(): releases the tie of CancelWith
  // once the status is in.
  void Proceed(grpc::experimental::InterceptorBatchMethods* methods);

 private:
  grpc::ClientContext* call_;
  grpccall::CancelHook hook_;
  bool refused_ = false;
  grpc::Status status_;
};

}  // namespace rpc_internal

}  // namespace tessaron::connection
