/*
 * Ties a gRPC call to a core::Context for as long as a binding lives, and adds small helpers for
 * stubs, method paths and errors. The binding copies the context's deadline to the call and
 * cancels the call when the context ends.
 */
#include "backend/services/assistant/api/client.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "backend/platform/clientversion/clientversion.h"
#include "backend/services/integrations/api/support/call_context.h"
#include "core/format.h"

namespace tessaron::assistantv1 {

std::unique_ptr<AssistantServiceClient> NewAssistantServiceClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return pb::AssistantService::NewStub(channel);
}

// A cancelling context may run the hook after RemoveOnDone has returned, so the hook reaches
// the call only through this record, and the binding's destructor waits out a hook in flight.
struct CallBinding::Shared {
  std::mutex mu;
  std::condition_variable idle;
  grpc::ClientContext* call = nullptr;
  bool busy = false;
};

std::string MethodPath(std::string_view method) {
  return "/" + std::string(kServiceName) + "/" + std::string(method);
}

// The call must outlive the binding, since the hook cancels it through a raw pointer.
CallBinding::CallBinding(const core::Context& ctx, grpc::ClientContext* call)
    : ctx_(ctx), shared_(std::make_shared<Shared>()) {
  apisupport::SetContextDeadline(call, ctx);
  shared_->call = call;
  hook_ = ctx_.OnDone([shared = shared_] {
    grpc::ClientContext* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      if (shared->call == nullptr) return;
      target = shared->call;
      shared->busy = true;
    }
    // Runs outside the lock; busy, set beforehand, keeps the destructor waiting until the pointer
    // is no longer used.
    target->TryCancel();
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->busy = false;
    }
    shared->idle.notify_all();
  });
}

CallBinding::~CallBinding() {
  ctx_.RemoveOnDone(hook_);
  std::unique_lock<std::mutex> lock(shared_->mu);
  // Cleared before waiting, so a hook that starts late finds null and returns.
  shared_->call = nullptr;
  shared_->idle.wait(lock, [this] { return !shared_->busy; });
}

core::Error StatusError(const grpc::Status& status) { return clientversion::StatusError(status); }

grpc::StatusCode StatusCodeOf(const core::Error& err) { return clientversion::StatusCodeOf(err); }

}  // namespace tessaron::assistantv1
