// The work runner: two pollers that carry the signed-in company's workflow runs forward from
// this desktop through the Work gateway. A step looks for runs that are queued, waiting for a
// runner or running, fetches each candidate afresh, passes over what this desktop cannot serve
// now (private inference, browser sources, terminal sources) and continues at most one run under
// a request id derived from the run, so a continuation sent again is the same request.
//
// State: a poller's WorkDiscovery lasts from step to step; the in-flight set and the back-off
// table are shared by both pollers and lock themselves. Everything else is built for each step.
// Threads: each poller runs its steps one at a time on its own thread; a WorkDiscovery is used by
// its poller only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

// ---- The runner's own errors (plain errors) ----
inline constexpr char kInvalidDiscovery[] = "invalid runner discovery";
inline constexpr char kInvalidIdentity[] = "invalid runner identity";
inline constexpr char kInvalidDefinition[] = "invalid runner definition";
inline constexpr char kBrowserSourceUnavailable[] = "browser workflow source is unavailable";
inline constexpr char kInvalidContinuation[] = "invalid runner continuation";
inline constexpr char kChooseCompany[] = "choose a company to run work";

// ---- Fixed values ----
inline constexpr int32_t kRunnerPageLimit = 50;
inline constexpr int32_t kRunnerMaxOffset = 10000;
inline constexpr int kRunnerPagesPerState = 2;
inline constexpr int kRunnerCandidatesPerState = 4;
inline constexpr auto kStallBase = std::chrono::seconds(15);
inline constexpr auto kStallCeiling = std::chrono::seconds(120);
inline constexpr auto kStepLimit = std::chrono::seconds(110);
inline constexpr auto kIdleWait = std::chrono::seconds(15);
inline constexpr auto kWorkedWait = std::chrono::seconds(5);
inline constexpr auto kFailureBase = std::chrono::seconds(15);

struct RunnerDependencies {
  bool terminal = false;                    // some step is a "terminal." operation
  std::vector<std::string> browserSources;  // distinct, first seen first
  bool modelSteps = false;                  // some step is "reason" or "draft"
};

// One run as the Work service sends it, read for what the runner judges.
struct RunnerRun {
  std::string ID;
  int64_t Revision = 0;
  std::string State;
  bool ResultOnly = false;
  std::string Definition;  // raw JSON; empty when absent
  std::optional<core::Time> ResumeAfter;
  int64_t CurrentStep = 0;
  bool CanControl = false;

  bool eligible(core::Time now) const;
  core::Result<RunnerDependencies> dependencies() const;
  // Whether every step from the current one on is a terminal operation on a ready source.
  bool terminalSourcesReady(const std::set<std::string>& ready) const;
};
// A run's JSON object; a member of the wrong type fails the whole record.
core::Result<RunnerRun> DecodeRunnerRun(std::string_view text);

struct RunnerPage {
  std::vector<RunnerRun> Items;
  int32_t NextOffset = 0;
  bool HasMore = false;
};
core::Result<RunnerPage> DecodeRunnerPage(std::string_view text);

// The terminal operation a run stands at: its source, its operation id (a version 5 UUID of the
// step's id in the namespace of the run's id) and whether it is a task ("terminal.run") or a
// receipt. None unless the run id is a UUID and the current step is a terminal operation with
// an id and a source.
struct TerminalOperation {
  std::string sourceID;
  std::string operationID;
  bool task = false;
};
std::optional<TerminalOperation> currentTerminalOperation(const RunnerRun& run);

// The request id of a run's continuation: the same revision under the same company scope always
// gets the same id.
std::string runnerReceipt(std::string_view scope, const RunnerRun& run);

// The runs being continued now, by key (scope and run id), shared by both pollers.
class InFlightSet {
 public:
  bool claim(const std::string& key);
  void release(const std::string& key);

 private:
  core::Mutex mu_;
  std::set<std::string> keys_ TESSARON_GUARDED_BY(mu_);
};

struct RunnerBackoff {
  int failures = 0;
  core::Time until;
};

// Stalled runs and when they may be continued again, by key, shared by both pollers.
class BackoffTable {
 public:
  std::optional<RunnerBackoff> get(const std::string& key);
  // Records one more stall of key at now: 15 s doubling up to 120 s.
  RunnerBackoff stall(const std::string& key, core::Time now);
  void clear(const std::string& key);

 private:
  core::Mutex mu_;
  std::map<std::string, RunnerBackoff> entries_ TESSARON_GUARDED_BY(mu_);
};

// One poller's view of the runs, kept for the life of the runner.
struct WorkDiscovery {
  std::string scope;
  bool started = false;  // offsets and pending hold for scope
  std::map<std::string, int32_t> offsets;
  std::map<std::string, std::deque<RunnerRun>> pending;
  std::shared_ptr<InFlightSet> inFlight;
  std::shared_ptr<BackoffTable> backoff;
};

// What a step ends with: worked means one run was continued (or, from the App's step, an
// approved local review task was executed). Both may be set when the context ended after the
// work was done.
struct StepOutcome {
  bool worked = false;
  core::Error err;
};

// The services of one step.
struct WorkRunner {
  std::function<core::Result<std::string>(const core::Context&, const WorkflowsRequest&)> callWork;
  // The company scope: the JSON array [tenant, organisation, subject], or an error.
  std::function<core::Result<std::string>(const core::Context&)> companyScope;
  std::function<core::Result<bool>(const core::Context&, const std::vector<std::string>&)>
      browserReady;
  std::function<bool()> inferenceReady;
  // Whether the run's current terminal operation is reported unknown.
  std::function<core::Result<bool>(const core::Context&, const RunnerRun&)> terminalUnknown;
  core::Clock* clock = &core::SystemClock();
  WorkDiscovery* discovery = nullptr;
  bool browserAllowed = false;
  std::optional<std::set<std::string>> terminalSources;

  StepOutcome step(const core::Context& ctx) const;
};

// Whether a run's browser sources can be served now: an extension session is live, the browser
// service knows every source, and each one's current source is active for the owner scope.
// Sources that are known but not active are asked to reopen, and the run waits for a later step.
// App binds the parts over the broker and the browser service.
struct BrowserSourcesCheck {
  // Absent without a broker; else whether it has an active or a live control session.
  std::function<bool()> sessionLive;
  std::function<core::Result<std::string>(const core::Context&)> owner;
  // The browser service's CurrentSources: requested id to the id that stands for it now.
  std::function<core::Result<std::map<std::string, std::string>>(const core::Context&,
                                                                 const std::vector<std::string>&)>
      currentSources;
  // The source ids of the broker's active sessions for the owner scope.
  std::function<std::vector<std::string>(const std::string& owner)> activeSources;
  std::function<void(const core::Context&, const std::string& owner,
                     const std::vector<std::string>& ids)>
      reopen;

  core::Result<bool> ready(const core::Context& ctx, const std::vector<std::string>& ids) const;
};

// ---- The live terminal runner, as the work runner reads it ----
// One source of the terminal service's listing.
struct TerminalSourceRecord {
  std::string id;
  std::string state;
  bool allowObservation = false;
  std::string deviceID;
  std::string instanceID;
  std::string grantID;
};
struct TerminalListing {
  std::vector<TerminalSourceRecord> sources;
  bool taskEngineAvailable = false;
};
// What the work runner needs of the desktop's live terminal runner; App fills it from its own.
struct LiveTerminal {
  core::Context ctx;              // ends when the runner is invalidated
  std::function<bool()> stopped;  // the runner's stopped flag, read under its own lock
  std::string sourceID;           // the runner's own source; empty while it has none
  std::string deviceID;
  std::string grantID;  // the device's grant
  std::string instance;
  // ListSources over the runner's own terminal service client; absent without a client.
  std::function<core::Result<TerminalListing>(const core::Context&)> listSources;
};
// The ids of the listed sources that are this desktop's own and may serve terminal steps now;
// none when there is no live runner (null, stopped or ended) or its task engine is unavailable.
core::Result<std::optional<std::set<std::string>>> terminalWorkSources(const core::Context& ctx,
                                                                       const LiveTerminal* live);

// ---- The pollers ----
using PollerStep = std::function<StepOutcome(const core::Context&)>;
using PoolStep = std::function<StepOutcome(const core::Context&, WorkDiscovery&)>;

// The wait after a step: 30 s after the first failure, 60 s after the second and later ones;
// 5 s after a worked step and 15 s after an idle one.
std::chrono::seconds pollerDelay(const StepOutcome& outcome, int failures);
// One poller: steps until ctx ends, waiting on clock between them; changed after a worked step.
void runWorkLoop(const core::Context& ctx, core::Clock& clock, const PollerStep& step,
                 const std::function<void()>& changed);
// Two pollers with their own discoveries over one in-flight set and one back-off table; returns
// when both have ended (when ctx ends).
void runWorkPool(const core::Context& ctx, core::Clock& clock, const PoolStep& step,
                 const std::function<void()>& changed);

}  // namespace tessaron::workflows
