// Effects on a session: input, the control operations and their direct forms, the local reset
// after secret input, and the withdrawal of a scope and the manager's shutdown. Every effect is
// recorded "unknown" before anything reaches the process and "delivered" once it has in full.
#include <string>
#include <utility>

#include "frontend/desktop/terminalconnector/internal.h"
#include "frontend/desktop/terminalconnector/manager.h"

namespace tessaron::terminalconnector {

namespace {

bool SizeAllowed(int columns, int rows) {
  return columns >= 1 && columns <= 1000 && rows >= 1 && rows <= 1000 && columns * rows <= 20000;
}

Receipt ReceiptOf(const LedgerOperation& op) {
  return Receipt{.ID = op.ID,
                 .SessionID = op.SessionID,
                 .State = op.State,
                 .Bytes = op.Bytes,
                 .AcceptedAt = op.AcceptedAt};
}

core::Error Answer(const LedgerOperation& op) {
  return op.State == kOutcomeDelivered ? core::Error() : ErrReplay;
}

// What a terminal gets for typed text: every line break becomes CR.
std::string TypedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else if (text[i] == '\n') {
      out.push_back('\r');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

core::Error Manager::Send(const core::Context& ctx, const Scope& scope, const Input& input,
                          Receipt* out) {
  *out = {};
  core::Result<std::shared_ptr<Managed>> got = get(ctx, input.SessionID, kActionInput, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });

  std::string payload;
  if (!input.Key.empty()) {
    std::optional<std::string_view> bytes = keySequence(input.Key);
    if (!input.Text.empty() || !bytes) return ErrInvalidRequest;
    payload = std::string(*bytes);
  } else {
    payload = input.Text;
  }
  if (!ledgerUUID(input.OperationID) || payload.empty() || payload.size() > kMaxInputBytes) {
    return ErrInvalidRequest;
  }
  if (input.Key.empty()) payload = TypedText(payload);

  if (!m->admission.TryTake()) return ctx.Done() ? ctx.Err() : ErrInputBusy;
  bool admitted = true;
  ScopeExit giveAdmission([&] {
    if (admitted) m->admission.Give();
  });
  std::function<void()> unlockObservation;
  ScopeExit endObservation([&] {
    if (unlockObservation) unlockObservation();
  });
  if (input.Secret) {
    core::Result<std::function<void()>> unlock = lockObservation(ctx, m);
    if (!unlock.ok()) return unlock.error();
    unlockObservation = *unlock;
  }
  if (authorize(ctx, input.SessionID, kActionInput, scope)) return ErrSessionUnavailable;

  core::MutexLock lock(mu_);
  m->held();
  core::Result<LedgerOperation> known = store_->Effect(ctx, input.OperationID);
  if (known.ok()) {
    lock.Unlock();
    if (known->Owner != scope) return ErrSessionUnavailable;
    if (known->Action != kActionInput || known->SessionID != input.SessionID) {
      return ErrInvalidRequest;
    }
    *out = ReceiptOf(*known);
    return Answer(*known);
  }
  if (!core::Is(known.error(), ErrSessionUnavailable)) return known.error();
  if (fault_) return fault_;
  if (m->meta.State != kStateRunning) return ErrNotRunning;

  if (!input.Key.empty()) {
    std::optional<ScreenState> screen = m->screen;
    lock.Unlock();
    core::Result<std::string> translated =
        screen ? screen->key(ctx, input.Key, payload) : core::Result<std::string>(payload);
    if (!translated.ok()) return translated.error();
    if (authorize(ctx, input.SessionID, kActionInput, scope)) return ErrAccessDenied;
    lock.Lock();
    m->held();
    if (m->meta.State != kStateRunning || closed_ || fault_) return ErrNotRunning;
    payload = *translated;
  }

  LedgerOperation op{.ID = input.OperationID,
                     .SessionID = input.SessionID,
                     .Owner = scope,
                     .Action = std::string(kActionInput),
                     .State = std::string(kOutcomeUnknown),
                     .Bytes = 0,
                     .AcceptedAt = std::chrono::system_clock::now()};
  Receipt receipt = ReceiptOf(op);
  core::Result<PreparedEffect> prepared = store_->PrepareEffect(ctx, op);
  if (!prepared.ok()) return prepared.error();
  if (prepared->Existing) {
    *out = ReceiptOf(prepared->Operation);
    return ErrReplay;
  }
  if (input.Secret) {
    m->meta.ObservationBlocked = true;
    if (m->screen) m->screen->disable(kReasonPrivateInput);
    m->text.Purge();
    m->filter.Reset();
    if (cfg_.Record) cfg_.Record->Private(m->meta.ID);
    if (core::Error err = saveSession(*m)) {
      *out = receipt;
      return err;
    }
  }
  ++m->pins;  // the writer's
  lock.Unlock();

  std::pair<core::Context, core::CancelFunc> writer = core::Context::WithCancel(ctx);
  ScopeExit stopWriter([&] { writer.second(); });
  auto result = std::make_shared<Handover<core::Error>>();
  admitted = false;  // the writer gives it back
  spawn(writer.first, "terminal input writer",
        [this, m, scope, input, payload, op, result](const core::Context& tctx) {
          writeInput(tctx, m, scope, input, payload, op, result);
        });
  std::optional<core::Error> written = result->Wait(ctx, kEffectWait);
  if (!written) {
    *out = receipt;
    return ErrReplay;
  }
  core::Result<LedgerOperation> stored = store_->Effect(core::Context::Background(), op.ID);
  if (!stored.ok()) {
    *out = receipt;
    return ErrReplay;
  }
  *out = ReceiptOf(*stored);
  return *written;
}

void Manager::writeInput(const core::Context& ctx, std::shared_ptr<Managed> m, Scope scope,
                         Input input, std::string payload, LedgerOperation op,
                         std::shared_ptr<Handover<core::Error>> result) {
  size_t written = 0;
  bool complete = false;
  bool slot = false;
  if (!m->input.Take(ctx, &m->done.context())) {
    slot = true;
    if (!authorize(ctx, input.SessionID, kActionInput, scope)) {
      std::shared_ptr<Process> proc;
      {
        core::MutexLock lock(mu_);
        m->held();
        proc = m->proc;
      }
      core::Error err = proc->Write(payload, &written);
      complete = !err && written == payload.size();
    }
  }
  bool stored = false;
  {
    core::MutexLock lock(mu_);
    m->held();
    op.Bytes = static_cast<int64_t>(written);
    if (complete) {
      op.State = std::string(kOutcomeDelivered);
      if (!input.Secret && !m->meta.ObservationBlocked && cfg_.Record) {
        cfg_.Record->Input(input.SessionID, input.Text, input.Key);
      }
    }
    stored = !putEffect(op);
  }
  m->admission.Give();
  if (slot) m->input.Give();
  result->Put(complete && stored ? core::Error() : ErrReplay);
  release(*m);
}

core::Error Manager::Control(const core::Context& ctx, const Scope& scope,
                             const ControlRequest& request, Receipt* out) {
  *out = {};
  bool sized = request.Columns != 0 || request.Rows != 0;
  bool valid = ledgerUUID(request.OperationID) && ledgerUUID(request.SessionID) &&
               ((request.Action == kActionResize && SizeAllowed(request.Columns, request.Rows)) ||
                ((request.Action == kActionInterrupt || request.Action == kActionClose) && !sized));
  if (!valid) return ErrInvalidRequest;
  if (authorize(ctx, request.SessionID, request.Action, scope)) return ErrSessionUnavailable;

  // Looked up before the session, so a repeat is answered also once the session has ended.
  core::Result<LedgerOperation> known = store_->Effect(ctx, request.OperationID);
  if (known.ok()) {
    if (known->Owner != scope) return ErrSessionUnavailable;
    if (known->Action != request.Action || known->SessionID != request.SessionID) {
      return ErrInvalidRequest;
    }
    *out = ReceiptOf(*known);
    return Answer(*known);
  }
  if (!core::Is(known.error(), ErrSessionUnavailable)) return known.error();

  core::Result<std::shared_ptr<Managed>> got = get(ctx, request.SessionID, request.Action, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });
  bool interrupt = request.Action == kActionInterrupt;
  bool slot = false;
  if (interrupt) {
    if (!m->input.TryTake()) return ErrInputBusy;
    slot = true;
  }
  ScopeExit giveSlot([&] {
    if (slot) m->input.Give();
  });

  core::MutexLock lock(mu_);
  m->held();
  if (fault_) return fault_;
  if (closed_ || (request.Action != kActionClose && m->meta.State != kStateRunning)) {
    return ErrNotRunning;
  }
  LedgerOperation op{.ID = request.OperationID,
                     .SessionID = request.SessionID,
                     .Owner = scope,
                     .Action = request.Action,
                     .State = std::string(kOutcomeUnknown),
                     .Bytes = 0,
                     .AcceptedAt = std::chrono::system_clock::now()};
  core::Result<PreparedEffect> prepared = store_->PrepareEffect(ctx, op);
  if (!prepared.ok()) return prepared.error();
  if (prepared->Existing) {
    *out = ReceiptOf(prepared->Operation);
    return Answer(prepared->Operation);
  }
  if (!interrupt) {
    lock.Unlock();
    return finishControl(ctx, scope, request, op, out);
  }

  ++m->pins;  // the interrupt task's
  lock.Unlock();
  slot = false;  // the task gives it back
  auto result = std::make_shared<Handover<std::pair<Receipt, core::Error>>>();
  spawn(core::Context::Background(), "terminal interrupt",
        [this, m, scope, request, op, result](const core::Context& tctx) {
          Receipt r;
          core::Error err = finishControl(tctx, scope, request, op, &r);
          m->input.Give();
          result->Put({r, err});
          release(*m);
        });
  std::optional<std::pair<Receipt, core::Error>> answer = result->Wait(ctx, kEffectWait);
  if (!answer) {
    *out = ReceiptOf(op);
    return ErrReplay;
  }
  *out = answer->first;
  return answer->second;
}

core::Error Manager::finishControl(const core::Context& ctx, const Scope& scope,
                                   const ControlRequest& request, LedgerOperation op,
                                   Receipt* out) {
  core::Error err;
  if (request.Action == kActionClose) {
    err = CloseSession(ctx, request.SessionID, scope);
  } else if (request.Action == kActionResize) {
    err = Resize(ctx, request.SessionID, request.Columns, request.Rows, scope);
  } else {
    err = Interrupt(ctx, request.SessionID, scope);
  }
  if (err) {
    // The action's own error is not passed on: the ledger keeps "unknown".
    *out = ReceiptOf(op);
    return ErrReplay;
  }
  op.State = std::string(kOutcomeDelivered);
  {
    core::MutexLock lock(mu_);
    if (putEffect(op)) {
      op.State = std::string(kOutcomeUnknown);
      *out = ReceiptOf(op);
      return ErrReplay;
    }
  }
  *out = ReceiptOf(op);
  return {};
}

core::Error Manager::Resize(const core::Context& ctx, std::string_view id, uint16_t columns,
                            uint16_t rows, const Scope& scope) {
  if (!SizeAllowed(columns, rows)) return ErrInvalidRequest;
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionResize, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });
  core::MutexLock resizing(m->resizeMu);
  std::shared_ptr<Process> proc;
  {
    core::MutexLock lock(mu_);
    m->held();
    if (m->meta.State != kStateRunning || !m->proc) return ErrNotRunning;
    proc = m->proc;
  }
  core::Error err = proc->Resize(columns, rows);
  core::MutexLock lock(mu_);
  m->held();
  if (err) {
    if (m->screen) m->screen->disable(kReasonResizeFailed);
  } else {
    m->columns = columns;
    m->rows = rows;
    if (m->screen) m->screen->resize(columns, rows, m->raw.End());
  }
  return err;
}

core::Error Manager::Interrupt(const core::Context& ctx, std::string_view id, const Scope& scope) {
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionInterrupt, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });
  std::shared_ptr<Process> proc;
  {
    core::MutexLock lock(mu_);
    m->held();
    if (m->meta.State != kStateRunning || !m->proc) return ErrNotRunning;
    proc = m->proc;
  }
  core::Error err = proc->Interrupt();
  if (!err && cfg_.Record) {
    core::MutexLock lock(mu_);
    m->held();
    if (!m->meta.ObservationBlocked) cfg_.Record->Input(m->meta.ID, "", "interrupt");
  }
  return err;
}

core::Error Manager::CloseSession(const core::Context& ctx, std::string_view id,
                                  const Scope& scope) {
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionClose, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  core::Error err = closeSession(ctx, *m);
  release(*m);
  return err;
}

core::Error Manager::closeSession(const core::Context& ctx, Managed& m) {
  std::shared_ptr<Process> proc;
  core::Error saved;
  {
    core::MutexLock lock(mu_);
    m.held();
    if (!m.proc) return {};
    proc = m.proc;
    if (m.meta.State == kStateRunning) {
      m.meta.State = std::string(kStateClosed);
      m.meta.OutputIncomplete = true;
      m.raiseChanged();
      saved = saveSession(m);
    }
  }
  // On a task of its own, so a process that does not close cannot hold up the caller's budget.
  auto closed = std::make_shared<Handover<core::Error>>();
  spawn(core::Context::Background(), "terminal process close",
        [proc, closed](const core::Context&) { closed->Put(proc->Close()); });
  if (!waitEvent(ctx, m.done)) return ctx.Err();
  std::optional<core::Error> closeErr = closed->Wait(ctx, kEffectWait);
  if (!closeErr) return ctx.Done() ? ctx.Err() : core::ErrDeadlineExceeded;
  return saved ? saved : *closeErr;
}

core::Error Manager::ResumeObservation(const core::Context& ctx, std::string_view id,
                                       const Scope& scope) {
  core::Result<std::shared_ptr<Managed>> got = get(ctx, id, kActionResumeObservation, scope);
  if (!got.ok()) return got.error();
  std::shared_ptr<Managed> m = *got;
  ScopeExit unpin([&] { release(*m); });
  core::MutexLock lock(mu_);
  m->held();
  if (m->proc && !m->meta.ExitedAt) return ErrObservationReset;
  m->raw.Purge();
  m->text.Purge();
  if (m->screen) m->screen->disable(kReasonPurged);
  m->filter.Reset();
  m->meta.ObservationBlocked = false;
  m->raiseChanged();
  return saveSession(*m);
}

core::Error Manager::Revoke(const core::Context& ctx, const Scope& scope) {
  std::vector<std::shared_ptr<Managed>> owned;
  {
    core::MutexLock lock(mu_);
    if (std::find(revoked_.begin(), revoked_.end(), scope) == revoked_.end()) {
      revoked_.push_back(scope);
    }
    for (auto& entry : sessions_) {
      entry.second->held();
      if (entry.second->meta.Owner == scope) owned.push_back(entry.second);
    }
  }
  std::vector<core::Error> errs;
  for (const std::shared_ptr<Managed>& m : owned) {
    if (core::Error err = closeSession(ctx, *m)) errs.push_back(err);
  }
  return joinErrors(errs);
}

core::Error Manager::Close() {
  std::vector<std::shared_ptr<Managed>> all;
  {
    core::MutexLock lock(mu_);
    if (closed_) return {};
    closed_ = true;
    for (auto& entry : sessions_) all.push_back(entry.second);
  }
  auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kCloseBudget);
  std::vector<core::Error> errs;
  for (const std::shared_ptr<Managed>& m : all) {
    if (core::Error err = closeSession(ctx, *m)) errs.push_back(err);
  }
  if (core::Error err = observers_->shutdown(ctx)) errs.push_back(err);
  // The tasks still running are awaited again when the manager goes.
  (void)awaitTasks(ctx);
  if (core::Error err = store_->Close()) errs.push_back(err);
  cancel();
  return joinErrors(errs);
}

}  // namespace tessaron::terminalconnector
