// The terminal runner: with the user's consent this desktop is a terminal source of the backend's
// terminal service, takes one command at a time, verifies it twice, runs it once on the local
// session manager and reports its result until the backend confirms the receipt.
//
// DesktopTerminal is one runner (one connection of the source); TerminalState is what App keeps
// for the runner for the life of the process (the current runner, the generation that makes a
// connection overlapping an invalidation lose, the consent store and the close-down record). App
// holds one TerminalState privately and fills a Host with what the runner needs of it.
//
// Lock order: TerminalState's init, then its mu, then the fence's lock or a runner's mu. A
// runner's stepMu comes before its mu. No lock is held across a backend call or a close-down,
// except init, which serialises connections and invalidations whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/grpccall/grpccall.h"
#include "backend/services/terminal/api/client.h"
#include "backend/services/terminal/api/exchange.h"
#include "backend/services/user/api/auth.pb.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/task.h"
#include "frontend/desktop/terminalconnector/manager.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace tessaron::connection {
class BackendClient;
}  // namespace tessaron::connection
namespace tessaron::credstore {
class Store;
}  // namespace tessaron::credstore

namespace tessaron::terminalrunner {

namespace v1 = ::tessaron::terminal::v1;
using namespace std::chrono_literals;

inline constexpr size_t kMaxResultBytes = 131072;
inline constexpr size_t kCompletedRing = 4096;
inline constexpr auto kStepLimit = 10s;
inline constexpr auto kAuthorizeLimit = 5s;
inline constexpr auto kRevokeLimit = 2s;
inline constexpr auto kConnectLimit = 15s;
inline constexpr auto kRunTick = 1s;
inline constexpr auto kFirstReconnectDelay = 5s;
inline constexpr auto kMaxReconnectDelay = 120s;

inline constexpr std::string_view kRevocationConfirmed = "confirmed";
inline constexpr std::string_view kRevocationUnknown = "unknown";

// The identity a runner acts for. Equal when all three texts are.
struct TerminalIdentity {
  std::string subject;
  std::string company;
  std::string organization;
  bool operator==(const TerminalIdentity&) const = default;
};

// The consent epoch of this installation and sign-in configuration.
class TerminalConsentStore {
 public:
  virtual ~TerminalConsentStore() = default;
  virtual core::Result<std::string> Current() = 0;
  virtual core::Result<std::string> Rotate() = 0;
};
// The device store's consent file in dir.
std::shared_ptr<TerminalConsentStore> newConsentStore(std::filesystem::path dir);

using TerminalArtifactReader = terminaldevice::ArtifactReader;
using IdentityReader = std::function<core::Result<TerminalIdentity>(const core::Context& ctx)>;
using DevicePersister = std::function<core::Error(const std::string& account,
                                                  const terminaldevice::Credentials& device)>;

// The outcome of an invalidation.
struct TerminalRevocation {
  bool LocalStopped = false;
  std::string BackendRevocation = "unknown";  // "confirmed" or "unknown"
  bool LocalAuthorizationCleared = false;
  std::string SourceID;  // left out when empty
};
core::Json ToJson(const TerminalRevocation& r);

// The argument of the TerminalSource operation and of a fresh connection.
struct TerminalSourceRequest {
  std::string Action;  // "connect", "list" or "revoke"
  bool ConfirmLocalExecution = false;
  bool AllowScheduled = false;
  bool AllowObservation = false;
  std::string Label;
  std::string SourceID;
};
core::Error FromJson(const core::Json& value, TerminalSourceRequest* out);

// What the runner needs of App. Copied into every supervisor, so it holds only shared values.
struct Host {
  std::shared_ptr<connection::BackendClient> backend;
  // A sign-in manager exists and reports a usable session.
  std::function<bool()> signedIn;
  // Who is signed in (App's whoAmI); the backend's WhoAmI when empty.
  std::function<core::Result<auth::v1::WhoAmIResponse>(const core::Context&)> whoAmI;
  std::string channel;
  // The sign-in configuration's credential account; empty without a sign-in manager.
  std::string credentialAccount;
  // Where the device credentials are kept.
  std::shared_ptr<credstore::Store> store;
  // The program's configuration folder; core::AppConfigDir when empty.
  std::function<core::Result<std::filesystem::path>()> configDir;
  // The supervisor's and the run loop's clock, the loop's tick and the reconnection delays.
  core::Clock* clock = &core::SystemClock();
  std::chrono::nanoseconds tick = kRunTick;
  std::chrono::nanoseconds firstDelay = kFirstReconnectDelay;
  std::chrono::nanoseconds maxDelay = kMaxReconnectDelay;
  // Sees each command taken and each completion confirmed (the driver prints them).
  std::function<void(const core::Json& event)> observe;
  // Starts session programs; the pseudo-terminal when empty (tests).
  terminalconnector::ProcessStarter startProcess;
};

class TerminalState;

class DesktopTerminal : public std::enable_shared_from_this<DesktopTerminal> {
 public:
  DesktopTerminal() = default;
  DesktopTerminal(const DesktopTerminal&) = delete;
  DesktopTerminal& operator=(const DesktopTerminal&) = delete;

  core::Mutex mu TESSARON_ACQUIRED_AFTER(stepMu);
  core::Mutex stepMu;
  // Set before the runner is shared and never changed afterwards.
  core::Context ctx;
  core::CancelFunc cancel;
  std::shared_ptr<terminalconnector::Manager> manager;
  std::shared_ptr<connection::BackendClient> backend;  // keeps client alive
  v1::TerminalService::StubInterface* client = nullptr;
  v1::Source source;
  terminaldevice::Credentials device;
  std::string account;
  std::string instance;
  TerminalIdentity identity;
  IdentityReader who;

  std::optional<v1::CompleteRequest> pending TESSARON_GUARDED_BY(mu);
  std::string pendingReceiptID TESSARON_GUARDED_BY(mu);
  std::string pendingSessionID TESSARON_GUARDED_BY(mu);
  std::set<std::string, std::less<>> seen TESSARON_GUARDED_BY(mu);
  std::vector<std::string> seenOrder TESSARON_GUARDED_BY(mu);
  size_t seenNext TESSARON_GUARDED_BY(mu) = 0;
  bool stopped TESSARON_GUARDED_BY(mu) = false;

  TerminalArtifactReader artifactReader;
  std::shared_ptr<TerminalConsentStore> consent;
  std::shared_ptr<credstore::Store> store;
  DevicePersister persistDevice;
  std::function<core::Error()> closeManager;
  std::function<void(const core::Json&)> observe;
  terminalconnector::ProcessStarter startProcess;
  std::once_flag closeOnce;
  std::once_flag cleanupRecord;
  bool cleanupConfirmed TESSARON_GUARDED_BY(mu) = false;
  bool cleanupFinished TESSARON_GUARDED_BY(mu) = false;

  terminalconnector::Scope scope() const;
  // Readies one call of method with the runner header where the method carries it.
  core::Error rpcContext(grpccall::CallContext& call, std::string_view method) const;
  core::Error writeDevice(const terminaldevice::Credentials& device);

  // The session manager's check: "terminal access denied" or no error.
  core::Error authorize(const core::Context& ctx, const terminalconnector::Scope& scope,
                        std::string_view sessionID, std::string_view action) TESSARON_EXCLUDES(mu);
  core::Error step() TESSARON_EXCLUDES(mu, stepMu);
  void rememberCompleted(const std::string& operationID) TESSARON_EXCLUDES(mu);
  void run() TESSARON_EXCLUDES(mu, stepMu);
  core::Error openManager(const std::filesystem::path& directory,
                          std::shared_ptr<terminalconnector::Recorder> recorder)
      TESSARON_EXCLUDES(mu);
  void closeLocal() TESSARON_EXCLUDES(mu);
  TerminalRevocation revoke() TESSARON_EXCLUDES(mu);

  bool isStopped() TESSARON_EXCLUDES(mu);
  bool hasPending() TESSARON_EXCLUDES(mu);

  // Tests: the run loop's tick.
  core::Clock* clock = &core::SystemClock();
  std::chrono::nanoseconds tick = kRunTick;
};

// App's terminal fields. Thread-safe; the destructor ends every supervisor.
class TerminalState {
 public:
  TerminalState();
  ~TerminalState();
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  core::Mutex init TESSARON_ACQUIRED_BEFORE(mu);
  core::Mutex mu;
  std::shared_ptr<DesktopTerminal> terminal TESSARON_GUARDED_BY(mu);
  uint64_t terminalGeneration TESSARON_GUARDED_BY(mu) = 0;
  std::shared_ptr<TerminalConsentStore> terminalConsent TESSARON_GUARDED_BY(mu);
  std::shared_ptr<DesktopTerminal> terminalCleanup TESSARON_GUARDED_BY(mu);
  int64_t terminalCleanupPending TESSARON_GUARDED_BY(mu) = 0;
  bool terminalCleanupUnknown TESSARON_GUARDED_BY(mu) = false;

  // Runs fn on a task this state owns and ends when the state goes.
  void spawn(std::string name, std::function<void(const core::Context&)> fn)
      TESSARON_EXCLUDES(tasksMu_);
  // Ends every task (the supervisors' sleeps included) within bound.
  void stopTasks(std::chrono::milliseconds bound = core::kDefaultStopBound)
      TESSARON_EXCLUDES(tasksMu_);
  // The lifetime of the tasks: ends with stopTasks.
  const core::Context& lifetime() const { return life_; }

 private:
  core::Context life_;
  core::CancelFunc endLife_;
  core::Mutex tasksMu_;
  std::vector<std::unique_ptr<core::Task>> tasks_ TESSARON_GUARDED_BY(tasksMu_);
};

// ---- Keys ----
// SHA-256 of the compact JSON array [channel, credential account], 64 lower-case hex digits.
std::string consentNamespace(std::string_view channel, std::string_view credentialAccount);
// SHA-256 of the compact JSON array [target, channel, credential account, subject, company,
// organisation].
std::string terminalAccount(const Host& host, std::string_view subject, std::string_view company,
                            std::string_view organization);
core::Result<std::filesystem::path> terminalDirectory(const Host& host, std::string_view account);
core::Result<std::filesystem::path> consentDirectory(const Host& host);
// The device's stored epoch equals the store's current one; the store is read every time.
bool terminalConsentMatches(TerminalConsentStore* store, const terminaldevice::Credentials& device);

// ---- App's operations over its state ----
core::Result<TerminalIdentity> terminalIdentity(const Host& host, const core::Context& ctx);
core::Result<std::shared_ptr<DesktopTerminal>> currentTerminal(TerminalState& state);
core::Result<std::shared_ptr<TerminalConsentStore>> consentStore(TerminalState& state,
                                                                 const Host& host);
core::Result<std::shared_ptr<DesktopTerminal>> connectTerminal(
    TerminalState& state, const Host& host, const core::Context& ctx, bool reconnect,
    const TerminalSourceRequest& request);
void startTerminalRunner(TerminalState& state, const Host& host, const core::Context& ctx);
bool closeTerminalLocal(TerminalState& state, std::shared_ptr<DesktopTerminal> runner);
bool terminalCleanupUnconfirmed(TerminalState& state);
TerminalRevocation invalidateTerminal(TerminalState& state, const Host& host, bool durable);
TerminalRevocation invalidateTerminalNow(TerminalState& state, const Host& host, bool durable);
// "confirmed" or "unknown".
std::string retryTerminalRevocation(const Host& host, const core::Context& ctx,
                                    std::string_view sourceID);
// The TerminalSource operation: raw JSON text; an error only when encoding fails.
core::Result<std::string> TerminalSource(TerminalState& state, const Host& host,
                                         const TerminalSourceRequest& request);

// ---- Package-level ----
struct SuperviseSettings {
  core::Clock* clock = &core::SystemClock();
  std::chrono::nanoseconds firstDelay = kFirstReconnectDelay;
  std::chrono::nanoseconds maxDelay = kMaxReconnectDelay;
  // Ends the sleeps only when the owner goes; invalidations do not interrupt them.
  core::Context lifetime = core::Context::Background();
};
void superviseTerminal(const std::function<void()>& run, const std::function<bool()>& alive,
                       const std::function<core::Error(const core::Context&)>& reconnect,
                       const SuperviseSettings& settings = {});
bool transientTerminalError(const core::Error& err);

}  // namespace tessaron::terminalrunner
