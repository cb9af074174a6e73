/*
 * Turns a run and step identifier into a JSON view of the terminal session behind that step: raw
 * output, rendered screen and receipt. terminalTaskActivity drives the work. It checks the
 * request, asks for authorisation and lets terminalActivityBinding match the step and its newest
 * attempt with what the work and terminal backends hold. It then reads from the session manager
 * under an observation, and repeats binding and authorisation before it fills in the answer. A
 * step that cannot be bound yet is no error: the answer is marked unavailable and gives a reason.
 */
#include "frontend/desktop/terminalrunner/activity.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/operation.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/terminalrunner/runrecords.h"

namespace tessaron::terminalrunner {

namespace {

namespace tc = terminalconnector;
namespace tv1 = terminalapi::v1;

// A step with an operation outside this list is denied when it is bound, before its attempts are
// looked at.
constexpr std::array<std::string_view, 11> kTerminalStepOperations = {
    "terminal.create", "terminal.list",     "terminal.read",      "terminal.send",
    "terminal.key",    "terminal.resize",   "terminal.interrupt", "terminal.status",
    "terminal.close",  "terminal.artifact", "terminal.run"};

bool terminalStepOperation(std::string_view op) {
  return std::find(kTerminalStepOperations.begin(), kTerminalStepOperations.end(), op) !=
         kTerminalStepOperations.end();
}

// Mismatches share this one error, so the caller cannot tell which check refused.
core::Error denied() { return tc::ErrAccessDenied; }

// An absent or null member leaves the default in place; -1, 1.5 or a string gives an error.
core::Error readUnsigned(const core::Json& j, std::string_view key, uint64_t* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Values above the signed 64-bit range pass only through this branch; the one below takes signed
  // numbers that are not negative.
  if (it->is_number_unsigned()) {
    *out = it->get<uint64_t>();
    return {};
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    *out = static_cast<uint64_t>(it->get<int64_t>());
    return {};
  }
  return core::ErrJsonType;
}

// The receipt or task of the bound operation, copied into the binding: the binding as it stood
// when the backend holds none yet.
core::Result<ActivityBinding> lookUpRecord(const core::Context& ctx, const ActivityRunner& runner,
                                           std::string_view operation, ActivityBinding binding) {
  std::string id, source, op, session, state, kind;
  // The operation decides whether the backend keeps a task or a receipt for it; both are brought
  // to the same fields so that the checks below serve either.
  if (terminalapi::StepRecordOf(operation) == terminalapi::StepRecord::kTask) {
    tv1::GetTaskRequest request;
    request.set_source_id(binding.sourceID);
    request.set_operation_id(binding.operationID);
    auto got = grpccall::Unary(*runner.terminal, &terminalapi::TerminalServiceClient::GetTask, ctx,
                               request);
    if (!got.ok()) {
      // Not found is an ordinary state: the binding goes back with an empty receiptID, which the
      // caller reports as "receipt_unavailable". Other errors are passed on.
      if (grpccall::StatusCodeOf(got.error()) == grpc::StatusCode::NOT_FOUND) return binding;
      return got.error();
    }
    const tv1::TerminalTask& t = got->task();
    id = t.id(), source = t.source_id(), op = t.operation_id(), session = t.session_id();
    state = t.state(), kind = "task";
  } else {
    tv1::GetReceiptRequest request;
    request.set_source_id(binding.sourceID);
    request.set_operation_id(binding.operationID);
    auto got = grpccall::Unary(*runner.terminal, &terminalapi::TerminalServiceClient::GetReceipt,
                               ctx, request);
    if (!got.ok()) {
      if (grpccall::StatusCodeOf(got.error()) == grpc::StatusCode::NOT_FOUND) return binding;
      return got.error();
    }
    const tv1::Receipt& r = got->receipt();
    id = r.id(), source = r.source_id(), op = r.operation_id(), session = r.session_id();
    state = r.state(), kind = "command";
  }
  binding.receiptID = id;
  binding.sessionID = session;
  binding.state = state;
  binding.kind = kind;
  // The answer must name the source and operation that were asked for; the backend's lookup alone
  // is not relied on.
  if (source != binding.sourceID || op != binding.operationID) return denied();
  // An empty session is allowed, as a record can exist before its session is known; an empty state
  // is not.
  if (!isUUID(id) || (!session.empty() && !isUUID(session)) || state.empty()) return denied();
  return binding;
}

core::Json timeOrNull(const std::optional<core::Time>& t) {
  return t ? core::Json(core::FormatRFC3339Nano(*t)) : core::Json(nullptr);
}

core::Json sessionJson(const tc::Session& s) {
  return core::Json{{"id", s.ID},
                    {"operation_id", s.OperationID},
                    {"pid", s.PID},
                    {"state", s.State},
                    {"exit_code", s.ExitCode ? core::Json(*s.ExitCode) : core::Json(nullptr)},
                    {"created_at", core::FormatRFC3339Nano(s.CreatedAt)},
                    {"exited_at", timeOrNull(s.ExitedAt)},
                    {"observation_blocked", s.ObservationBlocked},
                    {"output_incomplete", s.OutputIncomplete}};
}

}  // namespace

core::Error FromJson(const core::Json& j, TerminalTaskActivityRequest* out) {
  if (!j.is_object()) return tc::ErrInvalidRequest;
  // Read into a local first, so *out keeps its old value when a member is refused.
  TerminalTaskActivityRequest r;
  if (core::ReadString(j, "run_id", &r.runID) || core::ReadString(j, "step_id", &r.stepID) ||
      readUnsigned(j, "cursor", &r.cursor) || core::ReadInt(j, "max_bytes", &r.maxBytes) ||
      core::ReadInt(j, "wait_ms", &r.waitMs)) {
    return tc::ErrInvalidRequest;
  }
  *out = std::move(r);
  return {};
}

bool validActivityRequest(const TerminalTaskActivityRequest& r) {
  if (!isUUID(r.runID)) return false;
  if (r.stepID.empty() || r.stepID.size() > kMaxActivityStepIDBytes || !core::ValidUTF8(r.stepID) ||
      r.stepID.find('\0') != std::string::npos) {
    return false;
  }
  // 0 asks for the default amount; 1 to 3 are refused.
  if (r.maxBytes != 0 && (r.maxBytes < 4 || r.maxBytes > kMaxActivityBytes)) return false;
  return r.waitMs >= 0 && r.waitMs <= kMaxActivityWaitMs;
}

core::Result<ActivityBinding> terminalActivityBinding(const core::Context& ctx,
                                                      workv1::WorkServiceClient& work,
                                                      const ActivityRunner& runner,
                                                      std::string_view runID,
                                                      std::string_view stepID) {
  workv1::pb::GetRunRequest request;
  request.set_id(std::string(runID));
  auto got = grpccall::Unary(work, &workv1::WorkServiceClient::GetRun, ctx, request);
  if (!got.ok()) return got.error();
  auto run = decodeActivityRun(got->run_json());
  if (!run.ok()) {
    return grpccall::StatusError(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "Run activity is unavailable."));
  }
  // The run must be the one asked for and belong to the runner's user. The limits on steps and
  // attempts also bound the two scans below.
  if (run->id != runID || run->ownerSubjectID != runner.subjectID || run->resultOnly ||
      run->sourceUnavailable || run->steps.size() > kMaxRunSteps ||
      run->attempts.size() > kMaxRunAttempts) {
    return denied();
  }
  const ActivityRunStep* step = nullptr;
  for (const ActivityRunStep& s : run->steps) {
    if (s.id != stepID) continue;
    // Two steps with the same identifier make the target ambiguous, so the run is refused rather
    // than the first one taken.
    if (step != nullptr) return denied();
    step = &s;
  }
  if (step == nullptr || !terminalStepOperation(step->operation)) return denied();
  // Null unless the step's input was captured; used below only when the attempt carries no input
  // itself.
  core::Json captured = step->inputCaptureStatus == "captured" ? step->input : core::Json();

  const ActivityAttempt* kept = nullptr;
  for (const ActivityAttempt& a : run->attempts) {
    if (a.stepID != stepID) continue;
    // The attempt with the highest fence is kept: 1, 3, 2 keeps 3. A second attempt with the
    // highest fence so far leaves no single newest one and is denied.
    if (kept != nullptr && a.fence == kept->fence) return denied();
    if (kept == nullptr || a.fence > kept->fence) kept = &a;
  }
  ActivityBinding binding;
  // Without an attempt nothing was dispatched, and the empty binding becomes
  // "accepted_binding_unavailable".
  if (kept == nullptr) return binding;

  std::optional<core::Uuid> runUUID = parseAnyUUID(runID);
  if (!runUUID) return denied();
  // The identifier is derived again from run and step, so an attempt recorded under another key
  // cannot be bound to this step.
  std::string operation = stepOperationID(*runUUID, stepID);
  if (kept->fence <= 0 || kept->operation != step->operation || kept->operationKey != operation ||
      (kept->state != "accepted" && kept->state != "unknown" && kept->state != "completed")) {
    return denied();
  }

  const core::Json& input = kept->input.is_null() ? captured : kept->input;
  if (input.is_null()) return binding;
  std::string inputText = core::WriteJsonOrNull(input);
  // Input that is too large or names no source leaves the step unbound, while input that names
  // another source is denied. The size is that of the input written out as JSON.
  if (inputText.size() > kMaxSourceInputBytes) return binding;
  std::optional<std::string> source = sourceOfInput(input);
  if (!source) return binding;
  if (*source != runner.sourceID) return denied();
  binding.sourceID = *source;
  binding.operationID = operation;
  return lookUpRecord(ctx, runner, step->operation, std::move(binding));
}

core::Result<core::Json> terminalTaskActivity(const ActivityDeps& deps,
                                              const TerminalTaskActivityRequest& request) {
  if (!validActivityRequest(request)) return tc::ErrInvalidRequest;
  if (deps.manager == nullptr || deps.runner.terminal == nullptr || deps.work == nullptr ||
      !deps.authorize) {
    return denied();
  }
  // The time limit covers the whole call, backend requests included. The call also ends early when
  // the window's context or the runner's ends.
  auto timed = core::Context::WithTimeout(deps.windowContext.value_or(core::Context::Background()),
                                          kActivityTimeout);
  const core::Context ctx = timed.first;
  const core::CancelFunc cancel = timed.second;
  core::ScopedOnDone runnerGone(deps.runnerContext, cancel);
  // Cancels on every return, so the timed context does not outlive the call.
  tc::ScopeExit endCall([cancel] { cancel(); });
  // The context's end, or the given error when it has not ended.
  auto endOr = [&ctx](core::Json object) -> core::Result<core::Json> {
    if (ctx.Done()) return ctx.Err();
    return object;
  };

  // No session is known yet, so this asks about observing in general; the check after the reads
  // names the session.
  if (core::Error err = deps.authorize(ctx, "", tc::kActionObserve)) return err;
  auto first = terminalActivityBinding(ctx, *deps.work, deps.runner, request.runID, request.stepID);
  if (!first.ok()) return first.error();

  // Starts as unavailable, so the early answers below only have to add their reason.
  core::Json out{{"run_id", request.runID},
                 {"step_id", request.stepID},
                 {"available", false},
                 {"output_unavailable", true},
                 {"untrusted", true}};
  if (first->operationID.empty()) {
    out["reason"] = "accepted_binding_unavailable";
    return endOr(std::move(out));
  }
  if (first->receiptID.empty() || first->sessionID.empty()) {
    out["reason"] = first->receiptID.empty() ? "receipt_unavailable" : "session_not_recorded";
    return endOr(std::move(out));
  }

  auto observation = deps.manager->BeginObservation(ctx, first->sessionID, deps.scope);
  if (!observation.ok()) {
    // A session that may not be observed is reported as a reason in the answer, not as an error.
    if (core::Is(observation.error(), tc::ErrObservationReset)) {
      out["reason"] = "private_process";
      return out;
    }
    return observation.error();
  }
  // Declared after the cancel guard and so run before it: the observation is finished on each path
  // out, errors included.
  tc::ScopeExit release([&observation] { observation->finish(); });

  int64_t limit = request.maxBytes == 0 ? kDefaultActivityBytes : request.maxBytes;
  auto frame = deps.manager->Read(ctx, deps.scope,
                                  {.SessionID = first->sessionID,
                                   .Format = "raw",
                                   .Cursor = request.cursor,
                                   .Limit = limit,
                                   .Wait = std::chrono::milliseconds(request.waitMs)});
  if (!frame.ok()) return frame.error();
  auto screen = deps.manager->LocalScreen(ctx, first->sessionID, kActivityScreenBytes, deps.scope);
  if (!screen.ok()) return screen.error();

  auto second =
      terminalActivityBinding(ctx, *deps.work, deps.runner, request.runID, request.stepID);
  if (!second.ok()) return second.error();
  // The state is left out of the comparison, since a command may move on during the reads; the
  // answer carries the later one.
  if (second->sourceID != first->sourceID || second->operationID != first->operationID ||
      second->sessionID != first->sessionID || second->receiptID != first->receiptID) {
    return denied();
  }
  if (core::Error err = deps.authorize(ctx, first->sessionID, tc::kActionObserve)) return err;
  // Data read before the call was cancelled or ran out of time is dropped in favour of the
  // context's error.
  if (ctx.Done()) return ctx.Err();

  bool available = !frame->OutputUnavailable;
  out["available"] = available;
  out["output_unavailable"] = !available;
  if (!available) out["reason"] = "history_unavailable";
  core::Json bytes = core::Json::array();
  // Raw output need not be valid UTF-8, so it goes out as numbers. Without the cast, byte 0xFF
  // could come out as -1 instead of 255 where char is signed.
  for (char c : frame->Data) bytes.push_back(static_cast<unsigned char>(c));
  out["bytes"] = std::move(bytes);
  out["session"] = sessionJson(frame->Session);
  out["screen"] = tc::ToJson(*screen);
  out["truncated"] = frame->Truncated;
  out["more"] = frame->More;
  out["receipt"] = core::Json{{"id", second->receiptID},
                              {"operation_id", second->operationID},
                              {"state", second->state},
                              {"kind", second->kind}};
  // Sent only as a pair and only when both are positive, so a reader never gets half a size.
  if (frame->Columns > 0 && frame->Rows > 0) {
    out["columns"] = frame->Columns;
    out["rows"] = frame->Rows;
  }
  // Cursors are left out without history, as there is no position to read on from.
  if (available) {
    out["earliest_cursor"] = frame->EarliestCursor;
    out["next_cursor"] = frame->NextCursor;
  }
  return out;
}

std::string osUserName() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion; 16384 bytes are then the start.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles while the entry does not fit, until it holds at least 1 MiB; after that
    // the result is "".
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return {};
    // pw_name points into the buffer, so it is copied into the returned string before the buffer
    // is freed.
    return found->pw_name;
  }
}

}  // namespace tessaron::terminalrunner
