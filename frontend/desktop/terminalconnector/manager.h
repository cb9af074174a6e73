// The session manager: every local terminal session of the runner, from its creation to the
// collection of its exit, with the effects asked of it recorded in the ledger before and after
// they are performed, and the memory it keeps bounded.
//
//   auto manager = terminalconnector::Manager::New({.Directory = accountDir,
//                                                   .Authorize = runnerCheck});
//   terminalconnector::Session session;
//   core::Error err = (*manager)->Create(ctx, scope, request, &session);
//   auto frame = (*manager)->Read(ctx, scope, {.SessionID = session.ID, .Format = "text",
//                                              .Limit = 65536, .Wait = 5s});
//   (*manager)->Close();
//
// Lock order: a session's resizeMu, then the manager's mu, then the ledger's lock, the observer
// pool's, an observer's, a slot's, the recorder's or the task list's. The manager's mu is never
// held while Authorize runs, while bytes go to a process, or while anything is awaited.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/terminalconnector/output.h"
#include "frontend/desktop/terminalconnector/terminalconnector.h"

namespace tessaron::terminalconnector {

inline constexpr int64_t kMinBufferBytes = 4096;
inline constexpr int64_t kMaxBufferBytes = 16777216;
inline constexpr int64_t kMaxSessionsLimit = 64;
inline constexpr size_t kIdleEndedRecords = 128;
inline constexpr size_t kRetiredOutputBytes = 8388608;
inline constexpr size_t kMaxInputBytes = 65536;
inline constexpr size_t kMaxCommandBytes = 131072;
inline constexpr std::chrono::milliseconds kCollectGrace{100};
inline constexpr std::chrono::microseconds kReaderPause{100};
inline constexpr std::chrono::seconds kEffectWait{30};
inline constexpr std::chrono::seconds kCloseBudget{5};
inline constexpr std::chrono::milliseconds kScreenWait{500};
inline constexpr std::chrono::seconds kReplyWait{2};
inline constexpr std::chrono::seconds kMaxReadWait{30};
inline constexpr size_t kDefaultScreenBytes = 32768;
inline constexpr size_t kMinScreenBytes = 1024;

inline constexpr std::string_view kReasonPrivateInput = "private_input";
inline constexpr std::string_view kReasonProcessFailed = "process_failed";
inline constexpr std::string_view kReasonOutcomeUnknown = "process_outcome_unknown";
inline constexpr std::string_view kReasonResizeFailed = "resize_failed";
inline constexpr std::string_view kReasonPurged = "private_screen_purged";
inline constexpr std::string_view kReasonEvicted = "screen_evicted";
inline constexpr std::string_view kReasonNotRestored = "screen_not_restored";

// The bytes written for a key name; nullopt for a name not known.
std::optional<std::string_view> keySequence(std::string_view name);

// The runner's authorisation check: an error refuses.
using Authorizer = std::function<core::Error(const core::Context& ctx, const Scope& scope,
                                             std::string_view id, std::string_view action)>;
using ProcessStarter =
    std::function<core::Result<std::unique_ptr<Process>>(const CreateRequest& request)>;

struct Config {
  std::string ExpectedLedgerID;  // may be empty
  std::string Directory;         // absolute
  int64_t BufferBytes = 0;       // 0: 1 MiB; else 4 KiB to 16 MiB
  int64_t MaxSessions = 0;       // 0: 8; else 1 to 64
  Authorizer Authorize;          // required
  std::shared_ptr<Recorder> Record;
  // How a session's program is started; startPtyProcess when empty. Tests put a process of
  // their own behind a session here.
  ProcessStarter StartProcess;
  // How a screen's emulator is started; newEmulatorEngine when empty. For tests likewise.
  ObserverFactory Observers;
};

// A one-shot event: raised once, awaited as a context that ends when it is.
class Event {
 public:
  Event();
  void Raise();
  bool Raised() const { return ctx_.Done(); }
  const core::Context& context() const { return ctx_; }

 private:
  core::Context ctx_;
  core::CancelFunc cancel_;
};

// A slot with room for one token: one holder at a time.
class Slot {
 public:
  bool TryTake();
  // Waits for the slot. The context's error when it ends first, ErrNotRunning when stop does.
  core::Error Take(const core::Context& ctx, const core::Context* stop = nullptr);
  void Give();
  bool Held();

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  bool held_ TESSARON_GUARDED_BY(mu_) = false;
};

// A value handed over once from a task to the one who waits for it.
template <typename T>
class Handover {
 public:
  void Put(T value) {
    core::MutexLock lock(mu_);
    value_ = std::move(value);
    cv_.NotifyAll();
  }
  // The value, or nullopt when d passes or ctx ends first.
  std::optional<T> Wait(const core::Context& ctx, std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    core::ScopedOnDone wake(ctx, [this] {
      core::MutexLock lock(mu_);
      cv_.NotifyAll();
    });
    core::MutexLock lock(mu_);
    while (!value_ && !ctx.Done()) {
      if (!cv_.WaitUntil(mu_, until)) break;
    }
    return value_;
  }

 private:
  core::Mutex mu_;
  core::CondVar cv_;
  std::optional<T> value_ TESSARON_GUARDED_BY(mu_);
};

// The in-memory record of one session. Its mutable fields are guarded by the manager's mu.
struct Managed {
  Managed(core::Mutex& managerMu, size_t bufferBytes)
      : mu(managerMu), raw(bufferBytes), text(bufferBytes) {}
  // Tells the analysis that mu is the manager's mutex the caller holds.
  void held() const TESSARON_ASSERT_CAPABILITY(mu) {}

  core::Mutex& mu;
  Session meta TESSARON_GUARDED_BY(mu);
  std::shared_ptr<Process> proc TESSARON_GUARDED_BY(mu);  // absent in a cold record
  Ring raw TESSARON_GUARDED_BY(mu);
  Ring text TESSARON_GUARDED_BY(mu);
  Filter filter TESSARON_GUARDED_BY(mu);
  std::optional<ScreenState> screen TESSARON_GUARDED_BY(mu);
  const std::shared_ptr<ReplyQueue> replies = std::make_shared<ReplyQueue>(kReplyQueueSize);
  std::shared_ptr<ChangeSignal> changed TESSARON_GUARDED_BY(mu) = std::make_shared<ChangeSignal>();
  Slot input;
  Slot admission;
  Slot observation;
  Event done;
  int64_t pins TESSARON_GUARDED_BY(mu) = 0;
  int64_t jobs TESSARON_GUARDED_BY(mu) = 0;
  uint64_t lastUsed TESSARON_GUARDED_BY(mu) = 0;
  bool cold TESSARON_GUARDED_BY(mu) = false;
  uint16_t columns TESSARON_GUARDED_BY(mu) = 0;
  uint16_t rows TESSARON_GUARDED_BY(mu) = 0;
  core::Mutex resizeMu TESSARON_ACQUIRED_BEFORE(mu);

  // Wakes every reader waiting for a change and arms a fresh signal.
  void raiseChanged() TESSARON_REQUIRES(mu);
};

// Runs fn when the scope ends.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> fn_;
};

// The errors in order, their texts joined by line breaks; empty when there are none.
core::Error joinErrors(const std::vector<core::Error>& errs);
// Waits for the event or the end of ctx; true when the event was raised.
bool waitEvent(const core::Context& ctx, const Event& event);

// An observation in progress: finish ends it (only its first call counts).
struct Observation {
  std::function<void()> finish;
  Session session;
};

class Manager {
 public:
  static core::Result<std::unique_ptr<Manager>> New(Config cfg);
  // Closes the manager and joins its tasks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::string LedgerID() const;

  // *out is the session's metadata where the outcome leaves one, else empty.
  core::Error Create(const core::Context& ctx, const Scope& scope, const CreateRequest& request,
                     Session* out) TESSARON_EXCLUDES(mu_);
  core::Result<Session> Status(const core::Context& ctx, std::string_view id, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Result<Frame> Read(const core::Context& ctx, const Scope& scope, const ReadRequest& request)
      TESSARON_EXCLUDES(mu_);
  core::Error Send(const core::Context& ctx, const Scope& scope, const Input& input, Receipt* out)
      TESSARON_EXCLUDES(mu_);
  core::Error Control(const core::Context& ctx, const Scope& scope, const ControlRequest& request,
                      Receipt* out) TESSARON_EXCLUDES(mu_);
  core::Error Resize(const core::Context& ctx, std::string_view id, uint16_t columns, uint16_t rows,
                     const Scope& scope) TESSARON_EXCLUDES(mu_);
  core::Error Interrupt(const core::Context& ctx, std::string_view id, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Error CloseSession(const core::Context& ctx, std::string_view id, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Error ResumeObservation(const core::Context& ctx, std::string_view id, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Error Revoke(const core::Context& ctx, const Scope& scope) TESSARON_EXCLUDES(mu_);
  // Closes every session, the observer pool and the ledger within one 5 s budget.
  core::Error Close() TESSARON_EXCLUDES(mu_);

  core::Result<SessionPage> ListPage(const core::Context& ctx, std::string_view pageToken,
                                     int64_t pageSize, const Scope& owner) TESSARON_EXCLUDES(mu_);
  core::Result<std::vector<Session>> List(const core::Context& ctx, const Scope& owner)
      TESSARON_EXCLUDES(mu_);

  // maxBytes 0 means 32,768; else 1,024 to 32,768.
  core::Result<ScreenSnapshot> Screen(const core::Context& ctx, std::string_view id,
                                      size_t maxBytes, const Scope& scope) TESSARON_EXCLUDES(mu_);
  core::Result<ScreenSnapshot> LocalScreen(const core::Context& ctx, std::string_view id,
                                           size_t maxBytes, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Result<Observation> BeginObservation(const core::Context& ctx, std::string_view id,
                                             const Scope& scope) TESSARON_EXCLUDES(mu_);

  // For tests and the driver: the records held in memory.
  size_t heldSessions() TESSARON_EXCLUDES(mu_);

 private:
  explicit Manager(Config cfg, std::unique_ptr<Ledger> store,
                   std::shared_ptr<ObserverPool> observers);

  core::Error authorize(const core::Context& ctx, std::string_view id, std::string_view action,
                        const Scope& scope) TESSARON_EXCLUDES(mu_);
  core::Result<std::shared_ptr<Managed>> get(const core::Context& ctx, std::string_view id,
                                             std::string_view action, const Scope& scope)
      TESSARON_EXCLUDES(mu_);
  core::Error saveSession(Managed& m) TESSARON_REQUIRES(mu_);
  void setFault(const core::Error& err) TESSARON_REQUIRES(mu_);
  void release(Managed& m) TESSARON_EXCLUDES(mu_);
  void finishJob(Managed& m) TESSARON_EXCLUDES(mu_);
  void trimCache() TESSARON_REQUIRES(mu_);
  void retainRetiredOutput() TESSARON_REQUIRES(mu_);
  size_t retiredOutputBytes(Managed& m) TESSARON_REQUIRES(mu_);
  core::Error putEffect(const LedgerOperation& operation) TESSARON_REQUIRES(mu_);

  void collect(std::shared_ptr<Managed> m) TESSARON_EXCLUDES(mu_);
  void readOutput(std::shared_ptr<Managed> m, PtyCapture* capture) TESSARON_EXCLUDES(mu_);
  void watchObserver(std::shared_ptr<Managed> m) TESSARON_EXCLUDES(mu_);
  void replyProtocol(std::shared_ptr<Managed> m) TESSARON_EXCLUDES(mu_);
  core::Error finishControl(const core::Context& ctx, const Scope& scope,
                            const ControlRequest& request, LedgerOperation operation, Receipt* out)
      TESSARON_EXCLUDES(mu_);
  core::Error closeSession(const core::Context& ctx, Managed& m) TESSARON_EXCLUDES(mu_);
  core::Result<ScreenSnapshot> readScreen(const core::Context& ctx, std::string_view id,
                                          size_t maxBytes, const Scope& scope,
                                          std::string_view action) TESSARON_EXCLUDES(mu_);
  core::Result<std::function<void()>> lockObservation(const core::Context& ctx,
                                                      const std::shared_ptr<Managed>& m)
      TESSARON_EXCLUDES(mu_);
  void writeInput(const core::Context& ctx, std::shared_ptr<Managed> m, Scope scope, Input input,
                  std::string payload, LedgerOperation operation,
                  std::shared_ptr<Handover<core::Error>> result) TESSARON_EXCLUDES(mu_);

  // Starts a per-session task that Close awaits.
  void spawn(const core::Context& parent, std::string name,
             std::function<void(const core::Context&)> fn) TESSARON_EXCLUDES(tasksMu_);
  // True once every task has returned; false when ctx ends first.
  bool awaitTasks(const core::Context& ctx) TESSARON_EXCLUDES(tasksMu_);

  const Config cfg_;
  const std::string ledgerID_;
  const std::shared_ptr<ObserverPool> observers_;
  // Thread-safe itself; its writes are made under mu_ so that they follow the manager's order.
  const std::unique_ptr<Ledger> store_;

  core::Mutex mu_;
  std::map<std::string, std::shared_ptr<Managed>, std::less<>> sessions_ TESSARON_GUARDED_BY(mu_);
  uint64_t clock_ TESSARON_GUARDED_BY(mu_) = 0;
  std::vector<Scope> revoked_ TESSARON_GUARDED_BY(mu_);
  bool closed_ TESSARON_GUARDED_BY(mu_) = false;
  core::Error fault_ TESSARON_GUARDED_BY(mu_);

  core::Mutex tasksMu_ TESSARON_ACQUIRED_AFTER(mu_);
  core::CondVar tasksCv_;
  std::vector<core::Task> tasks_ TESSARON_GUARDED_BY(tasksMu_);
  int64_t running_ TESSARON_GUARDED_BY(tasksMu_) = 0;
};

}  // namespace tessaron::terminalconnector
