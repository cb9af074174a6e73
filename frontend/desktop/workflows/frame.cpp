// The frame: the checks before any backend call, the time limit, the company fence, and the
// failure table every action's outcome goes through.
#include <grpcpp/grpcpp.h>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/workflows.h"
#include "core/buildinfo.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

const char workCompanyKey = 0;

core::Context WithWorkCompany(const core::Context& ctx, const core::Context& scope) {
  return ctx.WithValue(&workCompanyKey, scope);
}

namespace {

core::Error Refuse(grpc::StatusCode code, std::string_view message) {
  return workv1::Refusal(code, message);
}

// The end of a time-limited context as the status the failure table reads.
core::Error EndedStatus(const core::Context& limited) {
  core::Error ended = limited.Err();
  grpc::StatusCode code = core::Is(ended, core::ErrDeadlineExceeded)
                              ? grpc::StatusCode::DEADLINE_EXCEEDED
                              : grpc::StatusCode::CANCELLED;
  return Refuse(code, ended.text());
}

}  // namespace

core::Error workFailure(const core::Error& err) {
  std::optional<grpc::Status> status = grpccall::StatusOf(err);
  grpc::StatusCode code = status ? status->error_code() : grpc::StatusCode::UNKNOWN;
  switch (code) {
    case grpc::StatusCode::CANCELLED:
      return core::Error::New(kReopenInCompany);
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::ABORTED:
      return core::Error::New(status->error_message());
    case grpc::StatusCode::UNAUTHENTICATED:
      return core::Error::New(kSignInAgain);
    default:
      return core::Error::New(kCouldNotComplete);
  }
}

core::Result<std::string> workJSON(std::string_view text) {
  if (core::Error err = workv1::CheckWorkJson(text)) return err;
  return std::string(text);
}

core::Result<std::string> workPageJSON(std::string_view items, int32_t next_offset, bool has_more) {
  return workv1::WorkPageJson(items, next_offset, has_more);
}

std::chrono::seconds workTimeLimit(const WorkflowsRequest& r) {
  const std::string& a = r.Action;
  bool long_call = a == "continue-run" || a == "run-workflow" ||
                   (a == "control-run" && (r.Control == "resume" || r.Control == "retry")) ||
                   ((a == "create-workflow" || a == "test-workflow") && !r.BrowserSourceID.empty());
  return long_call ? kLongLimit : kShortLimit;
}

core::Result<std::string> workflows(const core::Context& ctx, const Deps& deps,
                                    WorkflowsRequest request) {
  // 1. The mock work service takes the request unchanged.
  if (deps.mock) return deps.mock(request);
  // 2–5. Nothing that fails here reaches the backend.
  if (!core::WorkflowsReady(deps.channel)) {
    return Refuse(grpc::StatusCode::FAILED_PRECONDITION, kUnavailableInVersion);
  }
  if (deps.work == nullptr) return Refuse(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  if (core::Error err = workv1::CheckListBounds(request.Limit, request.Offset)) return err;
  for (const std::string* payload :
       {&request.Definition, &request.Inputs, &request.Response, &request.ReviewPayload}) {
    if (core::Error err = workv1::CheckPayload(*payload)) return err;
  }
  // 6. The time limit, a child of the caller's context.
  auto [limited, cancel] = core::Context::WithTimeout(ctx, workTimeLimit(request));
  struct CancelOnReturn {
    core::CancelFunc fn;
    ~CancelOnReturn() { fn(); }
  } release{cancel};
  // 7. The company fence. Without one the scope never ends.
  core::Context scope;
  std::optional<core::ScopedOnDone> scopeEnds;
  if (deps.fence != nullptr) {
    connection::RpcScope::State fence = deps.fence->current();
    const core::Context* began = ctx.ValueAs<core::Context>(&workCompanyKey);
    if (began != nullptr && !began->SameAs(fence.ctx)) {
      return Refuse(grpc::StatusCode::CANCELLED, kCompanyChangedBefore);
    }
    if (fence.paused) return Refuse(grpc::StatusCode::FAILED_PRECONDITION, kSwitchInProgress);
    scope = fence.ctx;
    // An ended scope runs this at once; the callback only cancels, so it may run on any thread.
    scopeEnds.emplace(scope, [cancel] { cancel(); });
  }
  // 8.
  if (limited.Done() || scope.Done()) return Refuse(grpc::StatusCode::CANCELLED, kInterrupted);
  // 9.
  core::Result<std::string> result = workflowsCall(limited, scope, deps, request);
  // 10. A company switch during the call wins over its result, success included.
  if (scope.Done()) return Refuse(grpc::StatusCode::CANCELLED, kReopenInCompany);
  if (limited.Done()) return workFailure(EndedStatus(limited));
  if (!result.ok()) {
    std::optional<grpc::Status> status = grpccall::StatusOf(result.error());
    if (status && status->error_code() == grpc::StatusCode::UNAUTHENTICATED && deps.sessionLost) {
      deps.sessionLost();
    }
    return workFailure(result.error());
  }
  return result;
}

}  // namespace tessaron::workflows
