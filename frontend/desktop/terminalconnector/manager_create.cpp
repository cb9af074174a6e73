// Starting a session and collecting it: the checks and ledger steps of a create, the process
// start with its screen, and the three tasks that live as long as the session.
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "frontend/desktop/terminalconnector/internal.h"
#include "frontend/desktop/terminalconnector/manager.h"

namespace tessaron::terminalconnector {

namespace {

bool SizeAllowed(int columns, int rows) {
  return columns >= 1 && columns <= 1000 && rows >= 1 && rows <= 1000 && columns * rows <= 20000;
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Checks the request and fills in the default size.
bool ValidCreate(CreateRequest* r) {
  if (!ledgerUUID(r->OperationID) || !ledgerUUID(r->SessionID)) return false;
  if (r->Executable.empty() || HasNul(r->Executable)) return false;
  std::error_code ec;
  std::filesystem::path cwd(r->Cwd);
  if (HasNul(r->Cwd) || !cwd.is_absolute() || !std::filesystem::is_directory(cwd, ec)) {
    return false;
  }
  if (r->Columns == 0) r->Columns = 80;
  if (r->Rows == 0) r->Rows = 24;
  if (!SizeAllowed(r->Columns, r->Rows)) return false;
  size_t total = r->Executable.size();
  for (const std::string& a : r->Args) {
    if (HasNul(a)) return false;
    total += a.size();
  }
  for (const std::string& e : r->Environment) {
    size_t eq = e.find('=');
    if (HasNul(e) || eq == std::string::npos || eq == 0) return false;
    total += e.size();
  }
  return total <= kMaxCommandBytes;
}

}  // namespace

core::Error Manager::Create(const core::Context& ctx, const Scope& scope,
                            const CreateRequest& request, Session* out) {
  *out = {};
  if (authorize(ctx, request.OperationID, kActionCreate, scope)) return ErrAccessDenied;
  CreateRequest req = request;
  if (!ValidCreate(&req)) return ErrInvalidRequest;

  // Held to the end, across the process start, so Started comes before any Output.
  core::MutexLock lock(mu_);
  if (closed_) return ErrNotRunning;
  if (fault_) return fault_;

  auto known = [&](const Session& stored) TESSARON_REQUIRES(mu_) {
    if (auto it = sessions_.find(req.SessionID); it != sessions_.end()) {
      it->second->held();
      *out = it->second->meta;
    } else {
      *out = stored;
      out->OutputIncomplete = true;
    }
  };
  core::Result<LedgerOperation> effect = store_->Effect(ctx, req.OperationID);
  if (effect.ok()) {
    if (effect->Owner != scope) return ErrSessionUnavailable;
    if (effect->Action != kActionCreate || effect->SessionID != req.SessionID) {
      return ErrInvalidRequest;
    }
    core::Result<Session> stored = store_->Session(ctx, req.SessionID);
    if (stored.ok()) {
      known(*stored);
      return {};
    }
    if (auto it = sessions_.find(req.SessionID); it != sessions_.end()) {
      it->second->held();
      *out = it->second->meta;
    }
    return stored.error();
  }
  if (!core::Is(effect.error(), ErrSessionUnavailable)) return effect.error();

  size_t active = 0;
  for (auto& entry : sessions_) {
    entry.second->held();
    if (IsActive(entry.second->meta)) ++active;
  }
  trimCache();
  auto max = static_cast<size_t>(cfg_.MaxSessions);
  if (active >= max || sessions_.size() >= max + kIdleEndedRecords) return ErrInputBusy;

  Session meta{.ID = req.SessionID,
               .OperationID = req.OperationID,
               .Owner = scope,
               .PID = 0,
               .State = std::string(kStateStarting),
               .CreatedAt = std::chrono::system_clock::now()};
  core::Result<PreparedSession> prepared = store_->PrepareCreate(ctx, meta);
  if (!prepared.ok()) return prepared.error();
  if (prepared->Existing) {
    known(prepared->Session);
    return {};
  }

  auto m = std::make_shared<Managed>(mu_, static_cast<size_t>(cfg_.BufferBytes));
  m->held();
  m->meta = prepared->Session;
  m->screen = newScreen(observers_, req.Columns, req.Rows, m->replies);
  sessions_[m->meta.ID] = m;

  const std::shared_ptr<ScreenObserver>& observer = m->screen->observer();
  if (observer && observer->snapshot().first.reason == kReasonCapacity) {
    m->meta.State = std::string(kStateFailed);
    m->done.Raise();
    core::Error err = saveSession(*m);
    *out = m->meta;
    return err ? err : ErrInputBusy;
  }

  std::shared_ptr<Process> proc;
  if (!ctx.Done()) {
    CreateRequest start = req;
    start.Environment = {"TERM=xterm-256color", "COLORTERM=truecolor"};
    start.Environment.insert(start.Environment.end(), req.Environment.begin(),
                             req.Environment.end());
    core::Result<std::unique_ptr<Process>> started = cfg_.StartProcess(start);
    if (started.ok()) proc = std::move(*started);
  }
  if (!proc) {
    m->meta.State = std::string(kStateFailed);
    m->screen->disable(kReasonProcessFailed);
    m->done.Raise();
    (void)saveSession(*m);
    *out = m->meta;
    return ErrProcessStart;
  }

  m->proc = proc;
  m->meta.PID = proc->PID();
  m->columns = req.Columns;
  m->rows = req.Rows;
  m->meta.State = std::string(kStateRunning);
  if (saveSession(*m)) {
    // The ledger still says "starting", which the next start turns into "lost".
    m->meta.State = std::string(kStateUnknown);
    m->screen->disable(kReasonOutcomeUnknown);
    spawn(core::Context::Background(), "terminal session close", [proc](const core::Context&) {
      (void)proc->Close();
      (void)proc->Wait();
    });
    m->done.Raise();
    *out = m->meta;
    return ErrReplay;
  }

  m->jobs = 3;
  spawn(core::Context::Background(), "terminal observer watcher",
        [this, m](const core::Context&) { watchObserver(m); });
  m->lastUsed = ++clock_;
  if (cfg_.Record) cfg_.Record->Started(m->meta, req.Executable, req.Args, req.Cwd);
  spawn(core::Context::Background(), "terminal session collector",
        [this, m](const core::Context&) { collect(m); });
  spawn(core::Context::Background(), "terminal protocol replier",
        [this, m](const core::Context&) { replyProtocol(m); });
  *out = m->meta;
  return {};
}

void Manager::watchObserver(std::shared_ptr<Managed> m) {
  std::shared_ptr<ScreenObserver> observer;
  {
    core::MutexLock lock(mu_);
    m->held();
    if (m->screen) observer = m->screen->observer();
  }
  if (observer) {
    while (!observer->waitDone(std::chrono::seconds(1))) {
    }
  }
  finishJob(*m);
}

void Manager::collect(std::shared_ptr<Managed> m) {
  std::shared_ptr<Process> proc;
  {
    core::MutexLock lock(mu_);
    m->held();
    proc = m->proc;
  }
  std::unique_ptr<PtyCapture> capture = startPTYCapture(proc.get());
  auto readerDone = std::make_shared<Event>();
  spawn(core::Context::Background(), "terminal session reader",
        [this, m, c = capture.get(), readerDone](const core::Context&) {
          readOutput(m, c);
          readerDone->Raise();
        });

  core::Result<int64_t> exit = proc->Wait();
  bool incomplete = false;
  if (!capture->waitDone(kCollectGrace)) {
    capture->stop();
    incomplete = true;
  }
  (void)proc->Close();
  while (!capture->waitDone(std::chrono::seconds(1))) {
  }
  readerDone->context().Wait();
  if (proc->OutputIncomplete()) incomplete = true;

  {
    core::MutexLock lock(mu_);
    m->held();
    if (incomplete) m->meta.OutputIncomplete = true;
    if (m->screen) m->screen->finish(m->raw.End(), m->meta.OutputIncomplete);
    if (m->meta.State != kStateClosed) m->meta.State = std::string(kStateExited);
    if (!exit.ok()) {
      m->meta.State = std::string(kStateUnknown);
    } else {
      m->meta.ExitCode = *exit;
    }
    m->meta.ExitedAt = std::chrono::system_clock::now();
    retainRetiredOutput();
    m->raiseChanged();
    (void)saveSession(*m);
    if (cfg_.Record) cfg_.Record->Exited(m->meta);
    m->done.Raise();
  }
  finishJob(*m);
}

void Manager::readOutput(std::shared_ptr<Managed> m, PtyCapture* capture) {
  std::string chunk;
  while (capture->next(&chunk)) {
    {
      core::MutexLock lock(mu_);
      m->held();
      m->raw.AppendRaw(chunk);
      if (!m->meta.ObservationBlocked) {
        if (m->screen) m->screen->write(chunk, m->raw.End());
        std::string text = m->filter.Append(chunk);
        if (!text.empty()) {
          m->text.AppendText(text);
          if (cfg_.Record) cfg_.Record->Output(m->meta.ID, text);
        }
      }
      m->raiseChanged();
    }
    // The mutex does not queue its waiters: a reader that takes it again at once, as one whose
    // program never stops writing does, would keep every other session and every read waiting.
    std::this_thread::sleep_for(kReaderPause);
  }
  core::MutexLock lock(mu_);
  m->held();
  if (!m->meta.ObservationBlocked) {
    std::string text = m->filter.Flush();
    if (!text.empty()) {
      m->text.AppendText(text);
      if (cfg_.Record) cfg_.Record->Output(m->meta.ID, text);
    }
  }
  m->raiseChanged();
}

}  // namespace tessaron::terminalconnector
