#include "backend/services/assistant/api/client.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/format.h"

namespace tessaron::assistantv1 {

namespace {

constexpr std::array<const char*, 17> kCodeNames = {
    "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// One sentinel per code, so the code stays recoverable from a wrapped error.
const std::array<core::Error, 17>& CodeSentinels() {
  static const std::array<core::Error, 17> sentinels = [] {
    std::array<core::Error, 17> s;
    for (size_t i = 0; i < s.size(); ++i) {
      s[i] = core::Error::New(core::Format("rpc error: code = %s", kCodeNames[i]));
    }
    return s;
  }();
  return sentinels;
}

}  // namespace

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

CallBinding::CallBinding(const core::Context& ctx, grpc::ClientContext* call)
    : ctx_(ctx), shared_(std::make_shared<Shared>()) {
  if (auto deadline = ctx.Deadline()) {
    auto left = *deadline - core::Context::Clock::now();
    call->set_deadline(std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
  }
  shared_->call = call;
  hook_ = ctx_.OnDone([shared = shared_] {
    grpc::ClientContext* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      if (shared->call == nullptr) return;
      target = shared->call;
      shared->busy = true;
    }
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
  shared_->call = nullptr;
  shared_->idle.wait(lock, [this] { return !shared_->busy; });
}

core::Error StatusError(const grpc::Status& status) {
  if (status.ok()) return core::Error();
  size_t code = static_cast<size_t>(status.error_code());
  if (code >= kCodeNames.size()) code = static_cast<size_t>(grpc::StatusCode::UNKNOWN);
  const core::Error& sentinel = CodeSentinels()[code];
  return core::Error::WithCause(sentinel.text() + " desc = " + status.error_message(), sentinel);
}

grpc::StatusCode StatusCodeOf(const core::Error& err) {
  const auto& sentinels = CodeSentinels();
  for (size_t i = 1; i < sentinels.size(); ++i) {
    if (core::Is(err, sentinels[i])) return static_cast<grpc::StatusCode>(i);
  }
  return grpc::StatusCode::OK;
}

}  // namespace tessaron::assistantv1
