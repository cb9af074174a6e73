// The eight stream actions over the document transfer drivers: the fence tie, the restarts the
// backend asks for (with their random extra), and per attempt the leases of staged content and
// originals, released with the attempt's completion mark.
#include "backend/services/dashboards/api/v2/transfer.h"

#include <random>

#include "backend/grpccall/grpccall.h"
#include "backend/services/dashboards/api/v2/compose_relay.h"
#include "core/format.h"
#include "frontend/desktop/views/internal.h"

namespace tessaron::views {

namespace {

namespace v2 = dashboards::v2;
using internal::Status;

core::Error ContextStatus(const core::Context& ctx) {
  return grpccall::StatusError(grpccall::ContextStatus(ctx.Err()));
}

// The command frame of an action; false for an action outside the eight.
bool BuildCommand(const ViewsRequest& r, v2::TransferDocumentRequest* c) {
  const std::string& a = r.Action;
  if (a == "get") {
    c->mutable_get()->set_id(r.ID);
  } else if (a == "put") {
    v2::PutDocumentRequest* p = c->mutable_put();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_surface(r.Surface);
    p->set_kind(r.Kind);
    p->set_title(r.Title);
    p->set_expected_version(r.ExpectedVersion);
    p->set_save(r.Save);
    p->set_folder_id(r.FolderID);
  } else if (a == "revert") {
    v2::RevertDocumentRequest* p = c->mutable_revert();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_expected_version(r.ExpectedVersion);
  } else if (a == "comment") {
    v2::AddCommentRequest* p = c->mutable_comment();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_text(r.Message);
  } else if (a == "compose") {
    v2::ComposeDocumentRequest* p = c->mutable_compose();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_surface(r.Surface);
    p->set_kind(r.Kind);
    p->set_message(r.Message);
    p->set_expected_version(r.ExpectedVersion);
    p->set_folder_id(r.FolderID);
    p->set_apply_changes(r.ApplyChanges);
  } else if (a == "sharing") {
    v2::SetSharingRequest* p = c->mutable_sharing();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_expected_version(r.ExpectedVersion);
    p->set_sharing_json(r.Sharing);
  } else if (a == "schedule") {
    v2::SetScheduleRequest* p = c->mutable_schedule();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_expected_version(r.ExpectedVersion);
    p->set_enabled(r.Enabled);
    p->set_cadence(r.Cadence);
    p->set_timezone(r.Timezone);
    p->set_notify(r.Notify);
  } else if (a == "import-file") {
    v2::PutDocumentRequest* p = c->mutable_import_file()->mutable_document();
    p->set_id(r.ID);
    p->set_request_id(r.RequestID);
    p->set_surface(r.Surface);
    p->set_title(r.Title);
    p->set_expected_version(r.ExpectedVersion);
    p->set_folder_id(r.FolderID);
    p->set_kind("workbook");
    p->set_save(true);
  } else {
    return false;
  }
  return true;
}

// The leases one attempt holds, released with its completion mark on every way out.
class Leases {
 public:
  // Room for both leases an attempt can hold, so a pointer handed out stays valid.
  explicit Leases(const Deps& deps) : deps_(deps) { held_.reserve(2); }
  ~Leases() {
    for (const OriginalLease& l : held_) releaseOriginal(deps_, l, completed_);
  }
  core::Result<const OriginalLease*> Take(const std::string& handle, bool workbook) {
    auto lease = leaseUpload(deps_, handle, workbook);
    if (!lease.ok()) return lease.error();
    held_.push_back(std::move(*lease));
    return &held_.back();
  }
  void Completed() { completed_ = true; }

 private:
  const Deps& deps_;
  std::vector<OriginalLease> held_;
  bool completed_ = false;
};

// The uniform extra of a restart's wait, 0 to d/2 in whole nanoseconds.
std::chrono::nanoseconds RestartExtra(std::chrono::nanoseconds d) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> extra(0, d.count() / 2);
  return std::chrono::nanoseconds(extra(rng));
}

}  // namespace

core::Result<std::string> transferDocumentAttempt(const core::Context& ctx, const Deps& deps,
                                                  const ViewsRequest& request) {
  auto [attempt_ctx, cancel] = core::Context::WithCancel(ctx);
  struct CancelOnExit {
    core::CancelFunc& fn;
    ~CancelOnExit() { fn(); }
  } cancel_on_exit{cancel};
  // Declared after the context, so the leases go back before the attempt's context ends.
  Leases leases(deps);
  const bool takes_content = request.Action == "put" || request.Action == "import-file";
  const OriginalLease* staged = nullptr;
  if (!request.ContentUploadHandle.empty()) {
    if (!request.Content.empty() || !takes_content) {
      return Status(grpc::StatusCode::INVALID_ARGUMENT, kInvalidStagedCommand);
    }
    auto lease = leases.Take(request.ContentUploadHandle, /*workbook=*/true);
    if (!lease.ok()) return lease.error();
    staged = *lease;
  }
  const OriginalLease* original = nullptr;
  if (request.Action == "import-file") {
    auto lease = leases.Take(request.OriginalHandle, /*workbook=*/false);
    if (!lease.ok()) return lease.error();
    original = *lease;
  }
  v2::TransferDocumentRequest command;
  if (!BuildCommand(request, &command)) {
    return Status(grpc::StatusCode::UNIMPLEMENTED, kUnaryDocumentCommand);
  }
  if (takes_content && static_cast<int64_t>(request.Content.size()) > kMaxInlineContentBytes) {
    return Status(grpc::StatusCode::INVALID_ARGUMENT, kInlineContentTooLarge);
  }

  v2::TransferOptions options;
  options.unary_fallback = false;  // the gateway's own unary road answers instead
  options.max_restarts = 0;        // each restart is a new attempt with its own leases
  options.check_json = false;      // viewsResponse checks the document
  core::Result<v2::TransferOutcome> outcome = core::Error::New("not run");
  if (request.Action == "compose") {
    v2::RelayOptions relay;
    relay.organization_id = deps.organizationID;
    relay.exchange = deps.exchange;
    relay.unavailable_message = deps.inferenceOrigin ? kInferenceUnavailable : kConnectTunnel;
    outcome = v2::ComposeDocument(attempt_ctx, *deps.views, command.compose(), relay, options);
  } else {
    v2::ContentSource content;
    if (takes_content && !request.Content.empty()) {
      content.inline_bytes = std::string_view(request.Content);
    } else if (staged != nullptr) {
      content.staged_fd = staged->fd;
    }
    v2::OriginalSource from;
    if (original != nullptr) {
      from.fd = original->fd;
      from.size = original->size;
      from.sha256 = original->sha256;
      command.mutable_import_file()->mutable_original()->set_filename(original->name);
    }
    outcome =
        v2::TransferDocument(attempt_ctx, *deps.views, std::move(command), content, from, options);
  }
  if (!outcome.ok()) return outcome.error();
  leases.Completed();
  return std::move(outcome->document_json);
}

core::Result<std::string> transferDocument(const core::Context& ctx, const Deps& deps,
                                           const ViewsRequest& request) {
  core::Context call_ctx = ctx;
  core::CancelFunc cancel = [] {};
  std::unique_ptr<core::ScopedOnDone> fence_tie;
  if (deps.fence != nullptr) {
    connection::RpcScope::State st = deps.fence->current();
    if (st.paused) {
      return Status(grpc::StatusCode::UNAVAILABLE, connection::kFencePausedMessage);
    }
    // An organisation switch ends the fence's context, and with it this transfer.
    std::tie(call_ctx, cancel) = core::Context::WithCancel(ctx);
    fence_tie = std::make_unique<core::ScopedOnDone>(st.ctx, cancel);
  }
  struct Leave {
    core::CancelFunc& cancel;
    std::unique_ptr<core::ScopedOnDone>& tie;
    ~Leave() {
      tie.reset();
      cancel();
    }
  } leave{cancel, fence_tie};

  core::Clock& clock = internal::ClockOf(deps);
  for (int restarts = 0;; ++restarts) {
    if (call_ctx.Done()) return ContextStatus(call_ctx);
    auto result = transferDocumentAttempt(call_ctx, deps, request);
    if (result.ok()) return result;
    std::optional<grpc::Status> status = grpccall::StatusOf(result.error());
    if (!status || status->error_code() != grpc::StatusCode::RESOURCE_EXHAUSTED) return result;
    // The backend asks to wait; a backend that keeps asking must not hold the user past the
    // drivers' cap.
    std::optional<std::chrono::nanoseconds> delay = v2::RetryDelay(*status);
    if (!delay || restarts >= v2::kMaxTransferRestarts) return result;
    if (clock.Sleep(call_ctx, *delay + RestartExtra(*delay))) return ContextStatus(call_ctx);
  }
}

}  // namespace tessaron::views
