#include "backend/services/terminal/api/exchange.h"

#include <utility>

#include "core/crypto.h"
#include "core/format.h"

namespace tessaron::terminalapi {

const core::Error ErrAccessDenied = core::Error::New("terminal access denied");
const core::Error ErrOutcomeUnknown = core::Error::New("terminal operation outcome unknown");
const core::Error ErrReplay =
    core::Error::WithCause("terminal operation outcome unknown; do not replay", ErrOutcomeUnknown);
const core::Error ErrArtifactReceiptMismatch =
    core::Error::New("terminal artifact receipt mismatch");
const core::Error ErrSourceUnavailable = core::Error::New("terminal source unavailable");

bool IsCanonicalUuid(std::string_view text) {
  auto u = core::Uuid::Parse(text);
  return u.ok() && u->String() == text;
}

core::Error CheckDispatch(const v1::NextCommandResponse& response, std::string_view source_id) {
  auto deny = [](std::string_view why) { return core::Wrap(ErrAccessDenied, why); };
  if (!response.has_receipt()) return deny("no receipt");
  const v1::Receipt& r = response.receipt();
  if (source_id.empty() || r.source_id() != source_id) return deny("receipt of another source");
  if (r.state() != kReceiptDispatched) return deny(core::Format("receipt state %q", r.state()));
  if (!IsCanonicalUuid(r.id())) return deny("receipt id is not a UUID");
  if (!IsCanonicalUuid(r.operation_id())) return deny("operation id is not a UUID");
  if (!IsCanonicalUuid(response.fence())) return deny("fence is not a UUID");
  if (!response.has_command()) return deny("no command");
  if (response.command().session_id() != r.session_id()) {
    return deny("command session differs from the receipt's");
  }
  return core::Error();
}

bool SameReceipt(const v1::Receipt& a, const v1::Receipt& b) {
  return a.id() == b.id() && a.source_id() == b.source_id() &&
         a.operation_id() == b.operation_id() && a.session_id() == b.session_id();
}

core::Error CheckStillDispatched(const v1::Receipt& dispatched,
                                 const v1::GetReceiptResponse& response) {
  if (!response.has_receipt() || !SameReceipt(dispatched, response.receipt())) {
    return core::Wrap(ErrOutcomeUnknown, "another receipt");
  }
  if (response.receipt().state() != kReceiptDispatched) {
    return core::Wrap(ErrOutcomeUnknown, core::Format("receipt %q", response.receipt().state()));
  }
  return core::Error();
}

core::Error CheckCompleted(const v1::Receipt& dispatched, const v1::CompleteResponse& response) {
  if (!response.has_receipt() || !SameReceipt(dispatched, response.receipt())) {
    return core::Wrap(ErrOutcomeUnknown, "another receipt");
  }
  if (response.receipt().state() != kReceiptCompleted) {
    return core::Wrap(ErrOutcomeUnknown, core::Format("receipt %q", response.receipt().state()));
  }
  return core::Error();
}

v1::CompleteRequest NewCompleteRequest(const v1::NextCommandResponse& dispatch,
                                       std::string result_json) {
  v1::CompleteRequest req;
  req.set_source_id(dispatch.receipt().source_id());
  req.set_operation_id(dispatch.receipt().operation_id());
  req.set_fence(dispatch.fence());
  req.set_result_json(std::move(result_json));
  return req;
}

core::Error PerformedOperations::CheckNotPerformed(std::string_view operation_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_.count(operation_id) ? ErrReplay : core::Error();
}

core::Error PerformedOperations::Record(std::string_view operation_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return done_.emplace(operation_id).second ? core::Error() : ErrReplay;
}

core::Error CheckArtifactReceipt(const v1::PutArtifactRequest& request,
                                 const v1::PutArtifactResponse& response) {
  if (!response.has_artifact()) return ErrArtifactReceiptMismatch;
  const v1::Artifact& a = response.artifact();
  // Compared as text: the digest is defined as lower-case hex, so another spelling is no match.
  if (a.sha256() != core::Sha256Hex(request.content()) ||
      a.size() != static_cast<int64_t>(request.content().size()) ||
      a.source_id() != request.source_id() || a.operation_id() != request.operation_id()) {
    return ErrArtifactReceiptMismatch;
  }
  return core::Error();
}

core::Result<v1::Source> CheckOwnSource(const v1::ListSourcesResponse& response,
                                        const RunnerIdentity& runner, bool observe) {
  if (runner.source_id.empty()) return core::Wrap(ErrSourceUnavailable, "not registered");
  for (const auto& s : response.sources()) {
    if (s.id() != runner.source_id) continue;
    if (s.state() != kSourceConnected) {
      return core::Wrap(ErrSourceUnavailable, core::Format("source %q", s.state()));
    }
    if (s.device_id() != runner.device_id || s.grant_id() != runner.grant_id ||
        s.instance_id() != runner.instance_id) {
      return core::Wrap(ErrSourceUnavailable, "source held by another registration");
    }
    if (observe && !s.allow_observation()) {
      return core::Wrap(ErrSourceUnavailable, "observation not allowed");
    }
    return s;
  }
  return core::Wrap(ErrSourceUnavailable, "source not listed");
}

bool WorkRunnerReady(const v1::ListSourcesResponse& response, const RunnerIdentity& runner) {
  return response.task_engine_available() && CheckOwnSource(response, runner, true).ok();
}

core::Result<v1::Source> CheckConnected(const v1::ConnectResponse& response) {
  if (!response.has_source() || response.source().id().empty()) {
    return core::Wrap(ErrSourceUnavailable, "registration answered without a source");
  }
  return response.source();
}

core::Result<v1::Source> CheckReconnected(const v1::ReconnectRequest& request,
                                          const v1::ReconnectResponse& response) {
  if (!response.has_source() || response.source().id() != request.source_id()) {
    return core::Wrap(ErrSourceUnavailable, "re-attachment answered without the source");
  }
  return response.source();
}

bool RevocationConfirmed(const v1::RevokeRequest& request, const v1::RevokeResponse& response) {
  return response.has_source() && response.source().id() == request.source_id() &&
         response.source().state() == kSourceRevoked;
}

core::Result<std::optional<v1::RevokeRequest>> PlanUserRevocation(
    const v1::ListSourcesResponse& listing, std::string_view source_id) {
  for (const auto& s : listing.sources()) {
    if (s.id() != source_id) continue;
    if (s.state() == kSourceRevoked) return std::optional<v1::RevokeRequest>();
    v1::RevokeRequest req;
    req.set_source_id(s.id());
    req.set_expected_revision(s.revision());
    return std::optional<v1::RevokeRequest>(std::move(req));
  }
  return core::Wrap(ErrSourceUnavailable, "source not listed");
}

bool IsTransient(grpc::StatusCode code) {
  return code == grpc::StatusCode::DEADLINE_EXCEEDED ||
         code == grpc::StatusCode::RESOURCE_EXHAUSTED || code == grpc::StatusCode::ABORTED ||
         code == grpc::StatusCode::UNAVAILABLE;
}

}  // namespace tessaron::terminalapi
