// The session manager's state: how it is made and closed down, how an operation is authorised,
// how a session is looked up and pinned, the memory bounds on the sessions it holds, and the
// listing of an owner's sessions.
#include "frontend/desktop/terminalconnector/manager.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/strings.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

namespace {

struct KeyBytes {
  std::string_view name;
  std::string_view bytes;
};

constexpr KeyBytes kKeySequences[] = {
    {"enter", "\r"},    {"tab", "\t"},      {"backspace", "\x7f"}, {"delete", "\x1b[3~"},
    {"escape", "\x1b"}, {"up", "\x1b[A"},   {"down", "\x1b[B"},    {"right", "\x1b[C"},
    {"left", "\x1b[D"}, {"ctrl_c", "\x03"}, {"ctrl_d", "\x04"},    {"ctrl_z", "\x1a"},
    {"ctrl_l", "\x0c"},
};

}  // namespace

std::optional<std::string_view> keySequence(std::string_view name) {
  for (const KeyBytes& k : kKeySequences) {
    if (k.name == name) return k.bytes;
  }
  return std::nullopt;
}

// ---- Primitives ----------------------------------------------------------------------------

Event::Event() { std::tie(ctx_, cancel_) = core::Context::WithCancel(core::Context::Background()); }

void Event::Raise() { cancel_(); }

bool Slot::TryTake() {
  core::MutexLock lock(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

core::Error Slot::Take(const core::Context& ctx, const core::Context* stop) {
  auto wake = [this] {
    core::MutexLock lock(mu_);
    cv_.NotifyAll();
  };
  core::ScopedOnDone onCtx(ctx, wake);
  std::optional<core::ScopedOnDone> onStop;
  if (stop) onStop.emplace(*stop, wake);
  core::MutexLock lock(mu_);
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    if (stop && stop->Done()) return ErrNotRunning;
    if (!held_) {
      held_ = true;
      return {};
    }
    cv_.Wait(mu_);
  }
}

void Slot::Give() {
  core::MutexLock lock(mu_);
  held_ = false;
  cv_.NotifyAll();
}

bool Slot::Held() {
  core::MutexLock lock(mu_);
  return held_;
}

void Managed::raiseChanged() {
  std::shared_ptr<ChangeSignal> fired = std::exchange(changed, std::make_shared<ChangeSignal>());
  fired->Fire();
}

core::Error joinErrors(const std::vector<core::Error>& errs) {
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  std::vector<std::string> texts;
  for (const core::Error& e : errs) texts.push_back(e.text());
  return core::Error::WithCauses(core::Join(texts, "\n"), errs);
}

bool waitEvent(const core::Context& ctx, const Event& event) {
  core::Mutex mu;
  core::CondVar cv;
  auto wake = [&] {
    core::MutexLock lock(mu);
    cv.NotifyAll();
  };
  core::ScopedOnDone onCtx(ctx, wake);
  core::ScopedOnDone onEvent(event.context(), wake);
  core::MutexLock lock(mu);
  while (!event.Raised() && !ctx.Done()) cv.Wait(mu);
  return event.Raised();
}

// ---- Making and closing --------------------------------------------------------------------

Manager::Manager(Config cfg, std::unique_ptr<Ledger> store, std::shared_ptr<ObserverPool> observers)
    : cfg_(std::move(cfg)),
      ledgerID_(store->ID()),
      observers_(std::move(observers)),
      store_(std::move(store)) {}

core::Result<std::unique_ptr<Manager>> Manager::New(Config cfg) {
  if (!cfg.Authorize || !std::filesystem::path(cfg.Directory).is_absolute()) {
    return ErrInvalidRequest;
  }
  if (cfg.BufferBytes == 0) cfg.BufferBytes = static_cast<int64_t>(kBufferBytes);
  if (cfg.MaxSessions == 0) cfg.MaxSessions = kDefaultMaxSessions;
  if (cfg.BufferBytes < kMinBufferBytes || cfg.BufferBytes > kMaxBufferBytes ||
      cfg.MaxSessions < 1 || cfg.MaxSessions > kMaxSessionsLimit) {
    return ErrInvalidRequest;
  }
  if (!cfg.StartProcess) cfg.StartProcess = startPtyProcess;
  std::vector<std::string> expected;
  if (!cfg.ExpectedLedgerID.empty()) expected.push_back(cfg.ExpectedLedgerID);
  core::Result<std::unique_ptr<Ledger>> ledger = openLedger(cfg.Directory, expected);
  if (!ledger.ok()) return ledger.error();
  if (!cfg.Observers) cfg.Observers = newEmulatorEngine;
  std::shared_ptr<ObserverPool> pool =
      ObserverPool::New(static_cast<int>(cfg.MaxSessions), cfg.Observers);
  std::unique_ptr<Manager> m(new Manager(std::move(cfg), std::move(*ledger), std::move(pool)));
  // Sessions an earlier run left active are found through the ledger when asked for.
  core::Result<std::vector<Session>> lost = m->store_->RecoverActive(core::Context::Background());
  if (!lost.ok()) {
    (void)m->store_->Close();
    return lost.error();
  }
  return m;
}

Manager::~Manager() {
  (void)Close();
  // A task reaches the manager until it returns, so none is left to outlive it.
  std::vector<core::Task> tasks;
  {
    core::MutexLock lock(tasksMu_);
    while (running_ > 0) tasksCv_.Wait(tasksMu_);
    tasks = std::move(tasks_);
  }
}

std::string Manager::LedgerID() const { return ledgerID_; }

size_t Manager::heldSessions() {
  core::MutexLock lock(mu_);
  return sessions_.size();
}

void Manager::spawn(const core::Context& parent, std::string name,
                    std::function<void(const core::Context&)> fn) {
  core::MutexLock lock(tasksMu_);
  std::erase_if(tasks_, [](const core::Task& t) { return !t.Running(); });
  ++running_;
  tasks_.emplace_back();
  tasks_.back().Start(parent, std::move(name),
                      [this, fn = std::move(fn)](const core::Context& ctx) {
                        fn(ctx);
                        core::MutexLock done(tasksMu_);
                        --running_;
                        tasksCv_.NotifyAll();
                      });
}

bool Manager::awaitTasks(const core::Context& ctx) {
  auto wake = [this] {
    core::MutexLock lock(tasksMu_);
    tasksCv_.NotifyAll();
  };
  core::ScopedOnDone onCtx(ctx, wake);
  core::MutexLock lock(tasksMu_);
  while (running_ > 0 && !ctx.Done()) tasksCv_.Wait(tasksMu_);
  return running_ == 0;
}

// ---- Authorisation and lookup --------------------------------------------------------------

core::Error Manager::authorize(const core::Context& ctx, std::string_view id,
                               std::string_view action, const Scope& scope) {
  if (!scope.Complete() || ctx.Done()) return ErrAccessDenied;
  {
    core::MutexLock lock(mu_);
    if (closed_ || std::find(revoked_.begin(), revoked_.end(), scope) != revoked_.end()) {
      return ErrAccessDenied;
    }
  }
  // The callback's own text stays with the runner.
  if (cfg_.Authorize(ctx, scope, id, action)) return ErrAccessDenied;
  return {};
}

core::Result<std::shared_ptr<Managed>> Manager::get(const core::Context& ctx, std::string_view id,
                                                    std::string_view action, const Scope& scope) {
  if (authorize(ctx, id, action, scope)) return ErrSessionUnavailable;
  core::MutexLock lock(mu_);
  if (closed_) return ErrSessionUnavailable;
  std::shared_ptr<Managed> m;
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    m = it->second;
  } else {
    core::Result<Session> stored = store_->Session(ctx, id);
    if (!stored.ok()) {
      if (core::Is(stored.error(), ErrSessionUnavailable)) return ErrSessionUnavailable;
      return stored.error();
    }
    if (stored->Owner != scope) return ErrSessionUnavailable;
    // A cold record: for this one operation, without output or process.
    m = std::make_shared<Managed>(mu_, static_cast<size_t>(cfg_.BufferBytes));
    m->held();
    m->meta = std::move(*stored);
    m->meta.OutputIncomplete = true;
    m->cold = true;
    m->done.Raise();
  }
  m->held();
  if (m->meta.Owner != scope) return ErrSessionUnavailable;
  m->lastUsed = ++clock_;
  ++m->pins;
  return m;
}

void Manager::setFault(const core::Error& err) {
  if (!fault_) fault_ = err;
}

core::Error Manager::saveSession(Managed& m) {
  m.held();
  core::Error err = store_->PutSession(core::Context::Background(), m.meta);
  if (err) setFault(err);
  return err;
}

core::Error Manager::putEffect(const LedgerOperation& operation) {
  core::Error err = store_->PutEffect(core::Context::Background(), operation);
  if (err) setFault(err);
  return err;
}

// ---- Memory bounds -------------------------------------------------------------------------

void Manager::release(Managed& m) {
  core::MutexLock lock(mu_);
  m.held();
  --m.pins;
  trimCache();
}

void Manager::finishJob(Managed& m) {
  core::MutexLock lock(mu_);
  m.held();
  --m.jobs;
  trimCache();
}

size_t Manager::retiredOutputBytes(Managed& m) {
  m.held();
  size_t n = m.raw.Data().size() + m.text.Data().size();
  if (m.screen && m.screen->observer()) n += m.screen->observer()->retainedBytes();
  return n;
}

void Manager::trimCache() {
  retainRetiredOutput();
  for (;;) {
    size_t counted = 0;
    std::map<std::string, std::shared_ptr<Managed>, std::less<>>::iterator candidate =
        sessions_.end();
    uint64_t candidateUsed = 0;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      Managed& m = *it->second;
      m.held();
      if (IsActive(m.meta) || m.jobs > 0) continue;
      ++counted;
      if (m.pins != 0 || m.input.Held()) continue;
      if (candidate == sessions_.end() || m.lastUsed < candidateUsed) {
        candidate = it;
        candidateUsed = m.lastUsed;
      }
    }
    if (counted <= kIdleEndedRecords || candidate == sessions_.end()) return;
    sessions_.erase(candidate);
  }
}

void Manager::retainRetiredOutput() {
  struct Retired {
    Managed* m;
    size_t size;
  };
  std::vector<Retired> list;
  size_t sum = 0;
  for (auto& entry : sessions_) {
    Managed& m = *entry.second;
    m.held();
    if (!m.meta.ExitedAt) continue;
    size_t n = retiredOutputBytes(m);
    list.push_back({&m, n});
    sum += n;
  }
  if (sum <= kRetiredOutputBytes) return;
  std::sort(list.begin(), list.end(), [](const Retired& a, const Retired& b) {
    a.m->held();
    b.m->held();
    if (*a.m->meta.ExitedAt != *b.m->meta.ExitedAt)
      return *a.m->meta.ExitedAt < *b.m->meta.ExitedAt;
    return a.m->meta.ID < b.m->meta.ID;
  });
  for (size_t i = 0; i < list.size(); ++i) {
    if (sum <= kRetiredOutputBytes) return;
    Managed& m = *list[i].m;
    m.held();
    size_t before = m.raw.Data().size() + m.text.Data().size();
    if (i + 1 < list.size()) {
      m.raw.Purge();
      m.text.Purge();
      if (m.screen) m.screen->disable(kReasonEvicted);
    } else {
      size_t observer =
          m.screen && m.screen->observer() ? m.screen->observer()->retainedBytes() : 0;
      int64_t room = static_cast<int64_t>(kRetiredOutputBytes) -
                     static_cast<int64_t>(sum - list[i].size) - static_cast<int64_t>(observer);
      size_t keep = room > 0 ? static_cast<size_t>(room / 2) : 0;
      size_t raw = m.raw.Data().size();
      m.raw.DropFront(raw > keep ? raw - keep : 0, false);
      size_t text = m.text.Data().size();
      m.text.DropFront(text > keep ? text - keep : 0, true);
    }
    if (m.raw.Data().size() + m.text.Data().size() < before) {
      m.meta.OutputIncomplete = true;
      m.raiseChanged();
    }
    size_t now = retiredOutputBytes(m);
    sum = sum - list[i].size + now;
    list[i].size = now;
  }
}

// ---- Listing -------------------------------------------------------------------------------

core::Result<SessionPage> Manager::ListPage(const core::Context& ctx, std::string_view pageToken,
                                            int64_t pageSize, const Scope& owner) {
  if (authorize(ctx, "", kActionList, owner)) return ErrAccessDenied;
  SessionPage page;
  {
    core::MutexLock lock(mu_);
    if (closed_) return ErrSessionUnavailable;
    core::Result<SessionPage> stored = store_->PageSessions(ctx, pageToken, pageSize, owner);
    if (!stored.ok()) return stored.error();
    page = std::move(*stored);
    for (Session& s : page.Sessions) {
      if (auto it = sessions_.find(s.ID); it != sessions_.end()) {
        it->second->held();
        s = it->second->meta;
      } else {
        s.OutputIncomplete = true;
      }
    }
  }
  if (authorize(ctx, "", kActionList, owner)) return ErrAccessDenied;
  return page;
}

core::Result<std::vector<Session>> Manager::List(const core::Context& ctx, const Scope& owner) {
  core::Result<SessionPage> page = ListPage(ctx, "", kMaxPageSize, owner);
  if (!page.ok()) return page.error();
  return std::move(page->Sessions);
}

}  // namespace tessaron::terminalconnector
