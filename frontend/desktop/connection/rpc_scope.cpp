#include "frontend/desktop/connection/rpc_scope.h"

#include <utility>

namespace tessaron::connection {

using grpc::experimental::InterceptionHookPoints;
using grpc::experimental::InterceptorBatchMethods;

namespace rpc_internal {

bool RefusingInterceptor::HandleRefused(InterceptorBatchMethods* methods) {
  if (!refused_) return false;
  if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
    methods->FailHijackedSendMessage();
  }
  if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_RECV_MESSAGE)) {
    methods->FailHijackedRecvMessage();
  }
  if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_RECV_STATUS)) {
    *methods->GetRecvStatus() = status_;
  }
  methods->Proceed();
  return true;
}

void RefusingInterceptor::Refuse(InterceptorBatchMethods* methods, grpc::Status status) {
  refused_ = true;
  status_ = std::move(status);
  // Hijack runs this interceptor again at once for the receiving half of the batch, which
  // HandleRefused answers.
  methods->Hijack();
}

void RefusingInterceptor::Proceed(InterceptorBatchMethods* methods) {
  if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
    hook_.Unhook();
  }
  methods->Proceed();
}

}  // namespace rpc_internal

namespace {

class FenceInterceptor final : public rpc_internal::RefusingInterceptor {
 public:
  FenceInterceptor(std::shared_ptr<RpcScope> scope, grpc::ClientContext* call)
      : RefusingInterceptor(call), scope_(std::move(scope)) {}

  void Intercept(InterceptorBatchMethods* methods) override {
    if (HandleRefused(methods)) return;
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      RpcScope::State state = scope_->current();
      if (state.paused) {
        Refuse(methods, grpc::Status(grpc::StatusCode::UNAVAILABLE, kFencePausedMessage));
        return;
      }
      // A pause since the read above has ended state.ctx already: the call is cancelled at once.
      CancelWith(state.ctx);
    }
    Proceed(methods);
  }

 private:
  std::shared_ptr<RpcScope> scope_;
};

class FenceFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit FenceFactory(std::shared_ptr<RpcScope> scope) : scope_(std::move(scope)) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    if (info->type() != grpc::experimental::ClientRpcInfo::Type::UNARY) return nullptr;
    return new FenceInterceptor(scope_, info->client_context());
  }

 private:
  std::shared_ptr<RpcScope> scope_;
};

}  // namespace

RpcScope::RpcScope() {
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

RpcScope::~RpcScope() {
  if (cancel_) cancel_();
}

void RpcScope::pause() {
  core::CancelFunc cancel;
  {
    core::MutexLock lock(mu_);
    if (paused_) return;
    paused_ = true;
    cancel = cancel_;
  }
  // Outside the lock: cancelling runs the callbacks of every call and task derived from ctx.
  // Until it returns, readers already see the fence paused.
  cancel();
}

void RpcScope::resume() {
  core::MutexLock lock(mu_);
  if (!paused_) return;
  // A fresh child of the root: no callbacks can run while it is made.
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  paused_ = false;
}

RpcScope::State RpcScope::current() const {
  core::MutexLock lock(mu_);
  return State{ctx_, paused_};
}

bool RpcScope::runInScope(const core::Context& scope, const std::function<void()>& step) const {
  core::MutexLock lock(mu_);
  // pause sets paused_ under this lock before it cancels, so while it is held an open fence
  // with a live current context stays so.
  if (paused_ || !ctx_.SameAs(scope) || scope.Done()) return false;
  step();
  return true;
}

std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> RpcScope::intercept() {
  return std::make_unique<FenceFactory>(shared_from_this());
}

}  // namespace tessaron::connection
