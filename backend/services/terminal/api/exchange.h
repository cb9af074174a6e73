// What the terminal runner and the work runner rely on in the service's answers: the checks of a
// dispatched command, the guard against performing an operation twice, the confirmation of a
// completion, a registration and a revocation, the artifact receipt, the runner's own source in
// a listing, and the status codes worth trying again.
//
// The check functions are pure and thread-safe; PerformedOperations is thread-safe.
#pragma once

#include <grpcpp/support/status.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "backend/services/terminal/api/terminal.pb.h"
#include "core/error.h"
#include "core/result.h"

namespace tessaron::terminalapi {

namespace v1 = ::tessaron::terminal::v1;

extern const core::Error ErrAccessDenied;    // "terminal access denied"
extern const core::Error ErrOutcomeUnknown;  // "terminal operation outcome unknown"
extern const core::Error ErrReplay;          // "terminal operation outcome unknown; do not replay"
extern const core::Error ErrArtifactReceiptMismatch;  // "terminal artifact receipt mismatch"
extern const core::Error ErrSourceUnavailable;        // "terminal source unavailable"

inline constexpr std::string_view kSourceConnected = "connected";
inline constexpr std::string_view kSourceRevoked = "revoked";
inline constexpr std::string_view kReceiptDispatched = "dispatched";
inline constexpr std::string_view kReceiptCompleted = "completed";
inline constexpr std::string_view kReceiptUnknown = "unknown";

// Canonical lower-case 8-4-4-4-12 UUID text.
bool IsCanonicalUuid(std::string_view text);

// The ids of the runner's latest Connect or Reconnect.
struct RunnerIdentity {
  std::string source_id;
  std::string device_id;
  std::string grant_id;
  std::string instance_id;
};

// A NextCommand answer holding a dispatch: a receipt of the runner's own source in state
// "dispatched" whose id and operation id are UUIDs, a fence that is a UUID, a command, and a
// command session id equal to the receipt's. Anything else is ErrAccessDenied and nothing runs.
// An answer without a receipt (nothing waits) is not a dispatch: check has_receipt() first.
core::Error CheckDispatch(const v1::NextCommandResponse& response, std::string_view source_id);

// Whether two receipts are the same operation: id, source, operation and session.
bool SameReceipt(const v1::Receipt& a, const v1::Receipt& b);

// The second look before running: GetReceipt must answer the same receipt still "dispatched";
// otherwise the outcome is unknown (ErrOutcomeUnknown).
core::Error CheckStillDispatched(const v1::Receipt& dispatched,
                                 const v1::GetReceiptResponse& response);

// A completion ends the operation only when the answer holds the same receipt "completed";
// anything else leaves it pending (ErrOutcomeUnknown).
core::Error CheckCompleted(const v1::Receipt& dispatched, const v1::CompleteResponse& response);

// The completion to keep pending for a performed command.
v1::CompleteRequest NewCompleteRequest(const v1::NextCommandResponse& dispatch,
                                       std::string result_json);

// The operations this runner has performed. An operation id is claimed before its command runs
// and is never performed again. The runner's durable ledger keeps the same set across restarts;
// this is the in-process form.
class PerformedOperations {
 public:
  // ErrReplay when the operation was already performed.
  core::Error CheckNotPerformed(std::string_view operation_id) const;
  // Records the operation; ErrReplay when it already was.
  core::Error Record(std::string_view operation_id);

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> done_;
};

// The stored artifact must carry the runner's own lower-case SHA-256 of the content, the content
// length and the request's source and operation; otherwise ErrArtifactReceiptMismatch.
core::Error CheckArtifactReceipt(const v1::PutArtifactRequest& request,
                                 const v1::PutArtifactResponse& response);

// The runner goes on only while its own source is listed "connected" with the device, grant and
// instance of its latest registration (and allow_observation when it is to observe); otherwise
// ErrSourceUnavailable and the runner closes its local sessions.
core::Result<v1::Source> CheckOwnSource(const v1::ListSourcesResponse& response,
                                        const RunnerIdentity& runner, bool observe);

// The work runner's view: a terminal source is ready only while the task engine is available and
// the live runner's own source passes CheckOwnSource with observation.
bool WorkRunnerReady(const v1::ListSourcesResponse& response, const RunnerIdentity& runner);

// Connect: the answer must hold a source with an id; its id and choices are taken from it.
core::Result<v1::Source> CheckConnected(const v1::ConnectResponse& response);
// Reconnect: the answer must hold the stored source.
core::Result<v1::Source> CheckReconnected(const v1::ReconnectRequest& request,
                                          const v1::ReconnectResponse& response);
// Revoke is confirmed only by the same source in state "revoked".
bool RevocationConfirmed(const v1::RevokeRequest& request, const v1::RevokeResponse& response);

// The user's revocation of a remembered source while no runner is live, from a listing: nullopt
// when the source is already "revoked" (confirmed without a call), else the request at the
// listed revision. A source that is not listed is ErrSourceUnavailable.
core::Result<std::optional<v1::RevokeRequest>> PlanUserRevocation(
    const v1::ListSourcesResponse& listing, std::string_view source_id);

// DEADLINE_EXCEEDED, RESOURCE_EXHAUSTED, ABORTED and UNAVAILABLE: tried again at the next step.
bool IsTransient(grpc::StatusCode code);

}  // namespace tessaron::terminalapi
