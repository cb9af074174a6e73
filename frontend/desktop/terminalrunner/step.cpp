// One pass of the run loop and the authorisation in front of it: a command runs only after the
// backend confirmed its dispatch twice, an operation is taken once per runner, and a completion
// counts as delivered only when the backend's receipt matches it in every identifier.
#include <thread>

#include "frontend/desktop/terminalrunner/internal.h"
#include "frontend/desktop/terminalrunner/runner.h"

namespace tessaron::terminalrunner {

namespace {

using Stub = v1::TerminalService::StubInterface;

// The one-slot queue of the side task's answer: the task never waits for a reader.
struct ListingSlot {
  core::Mutex mu;
  core::CondVar cv;
  std::optional<core::Result<v1::ListSourcesResponse>> answer TESSARON_GUARDED_BY(mu);
};

}  // namespace

core::Error DesktopTerminal::authorize(const core::Context& caller,
                                       const terminalconnector::Scope& asked,
                                       std::string_view /*sessionID*/, std::string_view action) {
  auto [ctx, cancelAll] = core::Context::WithTimeout(caller, kAuthorizeLimit);
  struct Cancel {
    core::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancelAll};
  {
    core::MutexLock lock(mu);
    if (stopped) return terminalapi::ErrAccessDenied;
  }
  if (this->ctx.Done() || asked != scope()) return terminalapi::ErrAccessDenied;
  if (!terminalConsentMatches(consent.get(), device)) {
    closeLocal();
    return terminalapi::ErrAccessDenied;
  }
  if (client == nullptr) {
    closeLocal();
    return terminalapi::ErrAccessDenied;
  }
  auto slot = std::make_shared<ListingSlot>();
  std::thread([slot, ctx = ctx, client = client, backend = backend] {
    (void)backend;  // the client lives as long as the connection
    auto listing = grpccall::Unary(*client, &Stub::ListSources, ctx, v1::ListSourcesRequest());
    core::MutexLock lock(slot->mu);
    slot->answer = std::move(listing);
    slot->cv.NotifyAll();
  }).detach();
  auto live = who ? who(ctx) : core::Result<TerminalIdentity>(terminalapi::ErrAccessDenied);
  if (!live.ok() || !(*live == identity)) {
    closeLocal();
    return terminalapi::ErrAccessDenied;
  }
  core::Result<v1::ListSourcesResponse> listing = terminalapi::ErrAccessDenied;
  {
    core::MutexLock lock(slot->mu);
    // The call is bounded by ctx, so its answer always comes.
    while (!slot->answer) slot->cv.Wait(slot->mu);
    listing = std::move(*slot->answer);
  }
  if (!listing.ok()) {
    closeLocal();
    return terminalapi::ErrAccessDenied;
  }
  terminalapi::RunnerIdentity ids{.source_id = source.id(),
                                  .device_id = device.ID,
                                  .grant_id = device.GrantID,
                                  .instance_id = instance};
  auto own = terminalapi::CheckOwnSource(*listing, ids, false);
  if (!own.ok()) {
    closeLocal();
    return terminalapi::ErrAccessDenied;
  }
  if (action == terminalconnector::kActionObserve && !own->allow_observation()) {
    return terminalapi::ErrAccessDenied;
  }
  return {};
}

void DesktopTerminal::rememberCompleted(const std::string& operationID) {
  core::MutexLock lock(mu);
  if (seenOrder.size() < kCompletedRing) {
    seenOrder.push_back(operationID);
    return;
  }
  seen.erase(seenOrder[seenNext]);
  seenOrder[seenNext] = operationID;
  seenNext = (seenNext + 1) % kCompletedRing;
}

core::Error DesktopTerminal::step() {
  core::MutexLock stepLock(stepMu);
  auto [d, cancelStep] = core::Context::WithTimeout(ctx, kStepLimit);
  struct Cancel {
    core::CancelFunc f;
    ~Cancel() { f(); }
  } cancelAtEnd{cancelStep};

  if (core::Error err = authorize(d, scope(), "", terminalconnector::kActionList)) return err;

  std::optional<v1::CompleteRequest> waiting;
  std::string receiptID, sessionID;
  {
    core::MutexLock lock(mu);
    waiting = pending;
    receiptID = pendingReceiptID;
    sessionID = pendingSessionID;
  }

  if (waiting) {
    grpccall::CallContext call(d);
    if (core::Error err = rpcContext(call, "Complete")) return err;
    auto resp = grpccall::UnaryOn(call, *client, &Stub::Complete, *waiting);
    if (!resp.ok()) return resp.error();
    v1::Receipt answered;
    answered.set_id(receiptID);
    answered.set_source_id(waiting->source_id());
    answered.set_session_id(sessionID);
    answered.set_operation_id(waiting->operation_id());
    if (terminalapi::CheckCompleted(answered, *resp)) return terminalapi::ErrReplay;
    {
      core::MutexLock lock(mu);
      pending.reset();
      pendingReceiptID.clear();
      pendingSessionID.clear();
    }
    rememberCompleted(waiting->operation_id());
    if (observe) {
      observe(core::Json{{"event", "completed"},
                         {"operation_id", waiting->operation_id()},
                         {"receipt_id", receiptID}});
    }
    return {};
  }

  v1::NextCommandRequest ask;
  ask.set_source_id(source.id());
  ask.set_device_id(device.ID);
  ask.set_instance_id(instance);
  ask.set_grant_id(device.GrantID);
  v1::NextCommandResponse next;
  {
    grpccall::CallContext call(d);
    if (core::Error err = rpcContext(call, "NextCommand")) return err;
    auto resp = grpccall::UnaryOn(call, *client, &Stub::NextCommand, ask);
    if (!resp.ok()) return resp.error();
    next = std::move(*resp);
  }
  if (!next.has_receipt()) return {};
  if (terminalapi::CheckDispatch(next, source.id())) return terminalapi::ErrAccessDenied;
  const v1::Receipt& receipt = next.receipt();
  {
    core::MutexLock lock(mu);
    if (seen.count(receipt.operation_id())) return terminalapi::ErrReplay;
  }

  v1::GetReceiptRequest confirm;
  confirm.set_source_id(source.id());
  confirm.set_operation_id(receipt.operation_id());
  auto again = grpccall::Unary(*client, &Stub::GetReceipt, d, confirm);
  if (!again.ok()) return again.error();
  if (terminalapi::CheckStillDispatched(receipt, *again)) return terminalapi::ErrReplay;

  {
    core::MutexLock lock(mu);
    // Checked again: only a step takes operations, and steps never overlap, but the set is the
    // guard, so it is the set that decides.
    if (!seen.insert(receipt.operation_id()).second) return terminalapi::ErrReplay;
  }
  if (observe) {
    observe(core::Json{{"event", "command"},
                       {"operation_id", receipt.operation_id()},
                       {"action", v1::Action_Name(next.command().action())},
                       {"session_id", next.command().session_id()}});
  }

  std::string text = capResult(runCommand(*this, d, receipt.operation_id(), next.command()));

  core::MutexLock lock(mu);
  pending = terminalapi::NewCompleteRequest(next, std::move(text));
  pending->set_source_id(source.id());
  pendingReceiptID = receipt.id();
  pendingSessionID = receipt.session_id();
  return {};
}

std::string capResult(std::string text) {
  if (text.size() > kMaxResultBytes) return resultText(terminalconnector::ErrInvalidRequest);
  return text;
}

bool transientTerminalError(const core::Error& err) {
  if (!err) return false;
  if (core::Is(err, core::ErrDeadlineExceeded)) return true;
  switch (grpccall::StatusCodeOf(err)) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::ABORTED:
    case grpc::StatusCode::UNAVAILABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace tessaron::terminalrunner
