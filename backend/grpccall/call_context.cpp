#include <mutex>
#include <unordered_map>

#include "backend/grpccall/grpccall.h"

namespace tessaron::grpccall {

namespace {

// How far the call's own deadline may lie past the moment its context ran out for gRPC to be
// left to end the call: the two clocks are converted once, when the call is bound, so they
// agree far closer than this unless the wall clock was set meanwhile.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

// The contexts of the calls bound by a live CallContext. Never destroyed: a call may still end
// while the program exits.
struct Registry {
  std::mutex mu;
  std::unordered_map<const grpc::ClientContext*, core::Context> calls;
};

Registry& Calls() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

// Shared between the hook and the callback registered with the context. The lock is held across
// TryCancel, which never blocks, so Unhook (and with it the ClientContext's end) cannot come in
// the middle of it. Recursive because an interceptor that gRPC runs inside the cancellation, on
// the cancelling thread, may unhook.
struct CancelHook::Target {
  std::recursive_mutex mu;
  grpc::ClientContext* call = nullptr;
  core::Context ctx;
};

void CancelHook::Hook(const core::Context& ctx, grpc::ClientContext* call) {
  Unhook();
  ctx_ = ctx;
  target_ = std::make_shared<Target>();
  target_->call = call;
  target_->ctx = ctx;
  // The callback reaches the call only through the target, never through this hook: on the
  // cancelling thread RemoveOnDone cannot stop a callback the cancellation has already taken,
  // and the hook may be gone by the time it runs. Runs at once when ctx has already ended.
  id_ = ctx_.OnDone([target = target_] {
    std::lock_guard<std::recursive_mutex> lock(target->mu);
    grpc::ClientContext* c = target->call;
    if (c == nullptr) return;
    if (core::Is(target->ctx.Err(), core::ErrDeadlineExceeded) &&
        c->deadline() <= std::chrono::system_clock::now() + kDeadlineSlack) {
      return;  // gRPC ends the call at the same deadline, as DEADLINE_EXCEEDED
    }
    c->TryCancel();
  });
}

void CancelHook::Unhook() {
  if (!target_) return;
  ctx_.RemoveOnDone(id_);
  {
    std::lock_guard<std::recursive_mutex> lock(target_->mu);
    target_->call = nullptr;
    // Drops the target's share of the context, so that a callback still held by a cancellation
    // keeps nothing alive.
    target_->ctx = core::Context();
  }
  target_.reset();
  ctx_ = core::Context();
  id_ = 0;
}

void SetSteadyDeadline(grpc::ClientContext* call, std::chrono::steady_clock::time_point at) {
  auto remaining = at - std::chrono::steady_clock::now();
  call->set_deadline(std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(remaining));
}

CallContext::CallContext(const core::Context& ctx,
                         std::optional<core::Context::Clock::duration> timeout)
    : ctx_(ctx) {
  if (timeout) {
    auto at = core::Context::Clock::now() + *timeout;
    std::optional<core::Context::Clock::time_point> current = ctx.Deadline();
    if (!current || at < *current) {
      auto [child, cancel] = core::Context::WithDeadline(ctx, at);
      ctx_ = child;
      cancel_ = cancel;
    }
  }
  if (auto at = ctx_.Deadline()) SetSteadyDeadline(&call_, *at);
  {
    Registry& r = Calls();
    std::lock_guard<std::mutex> lock(r.mu);
    r.calls[&call_] = ctx_;
  }
  hook_.Hook(ctx_, &call_);
}

CallContext::~CallContext() {
  hook_.Unhook();
  {
    Registry& r = Calls();
    std::lock_guard<std::mutex> lock(r.mu);
    r.calls.erase(&call_);
  }
  if (cancel_) cancel_();
}

grpc::Status CallContext::ContextStatus() const { return grpccall::ContextStatus(ctx_.Err()); }

core::Context ContextOf(const grpc::ClientContext* call) {
  Registry& r = Calls();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.calls.find(call);
  return it == r.calls.end() ? core::Context::Background() : it->second;
}

}  // namespace tessaron::grpccall
