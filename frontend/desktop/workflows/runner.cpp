/*
 * Finds workflow runs that wait for a runner and asks the work service to continue them, at most
 * one per step. A step goes through the run states in order, pages each state's list into a queue,
 * fetches every candidate it examines afresh and continues the first one that passes the readiness
 * checks. Two poller threads repeat such steps, each with its own queue and paging position, while
 * they share the claims and the back-off table so that they do not continue the same run at once.
 * The decoding functions turn the service's JSON into runs and work out which terminal and browser
 * sources a definition needs.
 */
#include "frontend/desktop/workflows/runner.h"

#include <thread>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"

namespace tessaron::workflows {

namespace {

// The order of search: a later state is looked at only when the earlier ones gave no run to
// continue. The names also key the queues and offsets in WorkDiscovery.
constexpr const char* kRunnerStates[] = {"queued", "waiting_runner", "running"};

core::Error DecodeError() { return core::ErrJsonType; }

// A null reads as a default run rather than an error. It has no ID, and eligible refuses it for
// that.
core::Result<RunnerRun> RunFromJson(const core::Json& j) {
  RunnerRun run;
  if (j.is_null()) return run;
  if (!j.is_object()) return DecodeError();
  if (core::Error err = core::ReadString(j, "id", &run.ID)) return err;
  if (core::Error err = core::ReadInt(j, "revision", &run.Revision)) return err;
  if (core::Error err = core::ReadString(j, "state", &run.State)) return err;
  if (core::Error err = core::ReadBool(j, "result_only", &run.ResultOnly)) return err;
  // Kept as text and decoded only when the steps are needed. A null definition becomes the text
  // "null", which DecodeSteps reads as no steps.
  if (auto it = j.find("definition"); it != j.end()) run.Definition = core::WriteJsonOrNull(*it);
  if (auto it = j.find("resume_after"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return DecodeError();
    auto at = core::ParseRFC3339(it->get<std::string>());
    if (!at.ok()) return at.error();
    run.ResumeAfter = *at;
  }
  if (core::Error err = core::ReadInt(j, "current_step", &run.CurrentStep)) return err;
  if (auto it = j.find("permissions"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return DecodeError();
    if (core::Error err = core::ReadBool(*it, "can_control", &run.CanControl)) return err;
  }
  return run;
}

// One step of a definition as the runner reads it.
struct DefinitionStep {
  std::string id;
  std::string operation;
  std::optional<core::Json> args;  // absent when the step has none
};

// {"steps": [{"id", "operation", "args"}]}; a null anywhere reads as nothing, as absent.
bool DecodeSteps(std::string_view raw, std::vector<DefinitionStep>* out) {
  // Steps are appended as they are read, so after a false result the list may hold those before
  // the bad one and must not be used.
  auto def = core::ParseJson(raw);
  if (!def.ok()) return false;
  if (def->is_null()) return true;
  if (!def->is_object()) return false;
  auto steps = def->find("steps");
  if (steps == def->end() || steps->is_null()) return true;
  if (!steps->is_array()) return false;
  for (const core::Json& s : *steps) {
    DefinitionStep step;
    // A null step still takes its place in the list, because current_step counts by position.
    if (!s.is_null()) {
      if (!s.is_object()) return false;
      if (core::ReadString(s, "id", &step.id) ||
          core::ReadString(s, "operation", &step.operation)) {
        return false;
      }
      if (auto args = s.find("args"); args != s.end()) step.args = *args;
    }
    out->push_back(std::move(step));
  }
  return true;
}

// The "source_id" of args read as an object; false when args is neither absent, null nor an
// object with a string (or null) "source_id".
bool SourceID(const std::optional<core::Json>& args, std::string* out) {
  // True means well-formed, not found: the output stays as it was, so a caller that needs a source
  // must also test it for empty.
  if (!args || args->is_null()) return true;
  if (!args->is_object()) return false;
  return !core::ReadString(*args, "source_id", out);
}

// The zero byte keeps the two parts apart; without it "a" with "bc" and "ab" with "c" would make
// the same key.
std::string RunKey(std::string_view scope, std::string_view runID) {
  std::string key(scope);
  key.push_back('\0');
  key.append(runID);
  return key;
}

WorkflowsRequest Request(const char* action) {
  WorkflowsRequest r;
  r.Action = action;
  return r;
}

StepOutcome Fail(core::Error err) { return StepOutcome{false, std::move(err)}; }

// Releases a claim when the step returns.
class Claim {
 public:
  // The caller must already hold the claim, that is, have got true from InFlightSet::claim for
  // this key. Otherwise the destructor would release a claim that belongs to the other poller.
  // Copies are forbidden because each would release the key once more.
  Claim(InFlightSet& set, std::string key) : set_(set), key_(std::move(key)) {}
  ~Claim() { set_.release(key_); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  InFlightSet& set_;
  std::string key_;
};

}  // namespace

core::Result<RunnerRun> DecodeRunnerRun(std::string_view text) {
  auto j = core::ParseJson(text);
  if (!j.ok()) return j.error();
  return RunFromJson(*j);
}

core::Result<RunnerPage> DecodeRunnerPage(std::string_view text) {
  auto j = core::ParseJson(text);
  if (!j.ok()) return j.error();
  RunnerPage page;
  if (j->is_null()) return page;
  if (!j->is_object()) return DecodeError();
  if (auto items = j->find("items"); items != j->end() && !items->is_null()) {
    if (!items->is_array()) return DecodeError();
    for (const core::Json& item : *items) {
      // One unreadable item fails the whole page.
      auto run = RunFromJson(item);
      if (!run.ok()) return run.error();
      page.Items.push_back(std::move(*run));
    }
  }
  int64_t next = 0;
  if (core::Error err = core::ReadInt(*j, "next_offset", &next)) return err;
  // Checked before the cast, which would otherwise turn 4294967296 into 0, an offset that looks
  // valid.
  if (next < INT32_MIN || next > INT32_MAX) return DecodeError();
  page.NextOffset = static_cast<int32_t>(next);
  if (core::Error err = core::ReadBool(*j, "has_more", &page.HasMore)) return err;
  return page;
}

// A running run may be taken up only from its resume_after time on, that moment included; without
// such a time it is refused. The revision must be positive.
bool RunnerRun::eligible(core::Time now) const {
  if (ID.empty() || Revision <= 0 || ResultOnly || !CanControl) return false;
  if (State == "queued" || State == "waiting_runner") return true;
  if (State == "running") return ResumeAfter && now >= *ResumeAfter;
  return false;
}

// Looks at all steps, including those before CurrentStep, so a terminal step that is already done
// still sets terminal. One browser step without a usable source fails the whole answer.
core::Result<RunnerDependencies> RunnerRun::dependencies() const {
  RunnerDependencies deps;
  if (Definition.empty()) return deps;
  std::vector<DefinitionStep> steps;
  if (!DecodeSteps(Definition, &steps)) return core::Error::New(kInvalidDefinition);
  for (const DefinitionStep& s : steps) {
    if (core::HasPrefix(s.operation, "terminal.")) deps.terminal = true;
    if (s.operation == "reason" || s.operation == "draft") deps.modelSteps = true;
    if (core::HasPrefix(s.operation, "browser.")) {
      std::string source;
      if (!s.args || !s.args->is_object() || !SourceID(s.args, &source) || source.empty()) {
        return core::Error::New(kBrowserSourceUnavailable);
      }
      bool seen = false;
      // Drops repeats but keeps the order of first use: sources a, b, a give a, b.
      for (const std::string& have : deps.browserSources) seen = seen || have == source;
      if (!seen) deps.browserSources.push_back(std::move(source));
    }
  }
  return deps;
}

// True only when each step from CurrentStep on is a terminal step whose source is in ready. With
// the steps "terminal.run" and "draft" the answer is false from either position. The args of all
// steps must be well-formed, even those of steps already passed.
bool RunnerRun::terminalSourcesReady(const std::set<std::string>& ready) const {
  std::vector<DefinitionStep> steps;
  // Empty text is not JSON, so "null" stands in for it. Both give zero steps, and the range check
  // below then answers false.
  if (!DecodeSteps(Definition.empty() ? "null" : Definition, &steps)) return false;
  for (const DefinitionStep& s : steps) {
    std::string source;
    if (!SourceID(s.args, &source)) return false;
  }
  // Without this check a CurrentStep equal to the number of steps would skip the loop and answer
  // true with nothing left to do. It also keeps a negative value out of the cast to size_t.
  if (CurrentStep < 0 || CurrentStep >= static_cast<int64_t>(steps.size())) return false;
  for (size_t i = static_cast<size_t>(CurrentStep); i < steps.size(); ++i) {
    std::string source;
    SourceID(steps[i].args, &source);
    if (!core::HasPrefix(steps[i].operation, "terminal.") || ready.count(source) == 0) {
      return false;
    }
  }
  return true;
}

std::optional<TerminalOperation> currentTerminalOperation(const RunnerRun& run) {
  auto runID = core::Uuid::Parse(run.ID);
  // The run's id serves as the namespace of the operation id below, so it has to be a UUID.
  if (!runID.ok()) return std::nullopt;
  std::vector<DefinitionStep> steps;
  if (!DecodeSteps(run.Definition.empty() ? "null" : run.Definition, &steps)) return std::nullopt;
  for (const DefinitionStep& s : steps) {
    std::string source;
    if (!SourceID(s.args, &source)) return std::nullopt;
  }
  if (run.CurrentStep < 0 || run.CurrentStep >= static_cast<int64_t>(steps.size())) {
    return std::nullopt;
  }
  const DefinitionStep& current = steps[static_cast<size_t>(run.CurrentStep)];
  TerminalOperation op;
  SourceID(current.args, &op.sourceID);
  if (!core::HasPrefix(current.operation, "terminal.") || current.id.empty() ||
      op.sourceID.empty()) {
    return std::nullopt;
  }
  op.task = current.operation == "terminal.run";
  // A version 5 UUID is a hash of namespace and name, so the same run and step id give the same
  // operation id each time. The revision has no part in it.
  op.operationID = core::NewUuidV5(*runID, current.id).String();
  return op;
}

// Built from scope, run and revision alone, so asking again for the same revision repeats the same
// request id, and a new revision gets a new one. The zero bytes keep neighbouring parts from
// running together.
std::string runnerReceipt(std::string_view scope, const RunnerRun& run) {
  std::string name = "tessaron.work.runner.v1";
  name.push_back('\0');
  name.append(scope);
  name.push_back('\0');
  name.append(run.ID);
  name.push_back('\0');
  name.append(std::to_string(run.Revision));
  return core::NewUuidV5(core::kNamespaceOID, name).String();
}

// Does not wait: false means that the key is already held.
bool InFlightSet::claim(const std::string& key) {
  core::MutexLock lock(mu_);
  return keys_.insert(key).second;
}

void InFlightSet::release(const std::string& key) {
  core::MutexLock lock(mu_);
  keys_.erase(key);
}

// Returns a copy, so the caller can read it after the lock is released.
std::optional<RunnerBackoff> BackoffTable::get(const std::string& key) {
  core::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// The delay doubles with each failure: factor 1 for the first, 4 for the third, 64 for the
// seventh, but no more than kStallCeiling. From the eighth on it is the ceiling without any shift,
// so a long row of failures cannot overflow.
RunnerBackoff BackoffTable::stall(const std::string& key, core::Time now) {
  core::MutexLock lock(mu_);
  RunnerBackoff& entry = entries_[key];
  entry.failures++;
  std::chrono::seconds delay = kStallCeiling;
  if (entry.failures < 8)
    delay = std::min<std::chrono::seconds>(kStallBase * (int64_t{1} << (entry.failures - 1)),
                                           kStallCeiling);
  entry.until = now + delay;
  return entry;
}

void BackoffTable::clear(const std::string& key) {
  core::MutexLock lock(mu_);
  entries_.erase(key);
}

StepOutcome WorkRunner::step(const core::Context& ctx) const {
  if (!companyScope) return Fail(core::Error::New(kChooseCompany));
  auto scoped = companyScope(ctx);
  if (!scoped.ok()) return Fail(scoped.error());
  const std::string scope = *scoped;
  if (scope.empty() || discovery == nullptr || !callWork) return {};

  WorkDiscovery& d = *discovery;
  // A discovery that brings no tables gets its own. runWorkPool sets them beforehand, which is
  // what makes its two pollers see each other's claims and stalls.
  if (!d.inFlight) d.inFlight = std::make_shared<InFlightSet>();
  if (!d.backoff) d.backoff = std::make_shared<BackoffTable>();
  // A new scope drops the offsets and queued runs of the earlier one. The claims and back-off
  // entries may stay, because their keys contain the scope.
  if (d.scope != scope || !d.started) {
    d.scope = scope;
    d.started = true;
    d.offsets.clear();
    d.pending.clear();
  }
  const core::Time now = clock->Now();

  for (const char* state : kRunnerStates) {
    std::deque<RunnerRun>& pending = d.pending[state];
    // Pages are fetched only while the queue is empty, so runs left from an earlier step are used
    // first. The limit on pages bounds the calls when page after page holds nothing that may be
    // continued.
    for (int pages = 0; pending.empty() && pages < kRunnerPagesPerState; ++pages) {
      if (ctx.Done()) return Fail(ctx.Err());
      WorkflowsRequest find = Request("find-runs");
      find.State = state;
      find.Limit = kRunnerPageLimit;
      find.Offset = d.offsets[state];
      auto answer = callWork(ctx, find);
      if (!answer.ok()) return Fail(answer.error());
      auto page = DecodeRunnerPage(*answer);
      // While there is more, the next offset must lie beyond the one asked for; an answer of 50 to
      // a request at 50 would fetch the same page again and again.
      if (!page.ok() || page->Items.size() > static_cast<size_t>(kRunnerPageLimit) ||
          (page->HasMore &&
           (page->NextOffset <= find.Offset || page->NextOffset > kRunnerMaxOffset))) {
        return Fail(core::Error::New(kInvalidDiscovery));
      }
      // Kept for the next step, which goes on from here. After the last page it returns to 0, and
      // the list is read from the start.
      d.offsets[state] = page->HasMore ? page->NextOffset : 0;
      for (RunnerRun& item : page->Items) {
        if (!item.ResultOnly && item.CanControl) pending.push_back(std::move(item));
      }
      if (!page->HasMore) break;
    }

    for (int examined = 0; examined < kRunnerCandidatesPerState && !pending.empty(); ++examined) {
      // Only the id is taken from the queued entry, copied before pop_front destroys it. The entry
      // may be out of date, so the state and revision come from the fresh get-run answer.
      const std::string candidate = pending.front().ID;
      pending.pop_front();
      if (ctx.Done()) return Fail(ctx.Err());
      WorkflowsRequest get = Request("get-run");
      get.ID = candidate;
      auto fetched = callWork(ctx, get);
      if (!fetched.ok()) return Fail(fetched.error());
      auto run = DecodeRunnerRun(*fetched);
      if (!run.ok() || run->ID != candidate) return Fail(core::Error::New(kInvalidIdentity));
      // A candidate passed over here or by a check below has already left the queue; it is seen
      // again only when the paging comes round to it.
      if (!run->eligible(now)) continue;
      auto deps = run->dependencies();
      if (!deps.ok()) return Fail(deps.error());
      if (deps->modelSteps && !(inferenceReady && inferenceReady())) continue;
      if (!deps->browserSources.empty()) {
        if (!browserReady) continue;
        auto ready = browserReady(ctx, deps->browserSources);
        if (!ready.ok()) return Fail(ready.error());
        if (!*ready) continue;
      }
      bool serverRoad = false;
      // With terminalSources set, a run whose remaining steps are all terminal steps on ready
      // sources goes on with the flag true. Any other run is skipped if it has a terminal step
      // anywhere or if browserAllowed is not set. Without terminalSources the flag stays false and
      // nothing is skipped.
      if (terminalSources) {
        serverRoad = run->terminalSourcesReady(*terminalSources);
        if (!serverRoad && (deps->terminal || !browserAllowed)) continue;
      }
      if (ctx.Done()) return Fail(ctx.Err());
      const std::string key = RunKey(scope, run->ID);
      // Looked at before the claim, so a run that is backing off leaves no claim to give back.
      if (auto entry = d.backoff->get(key); entry && entry->until > now) continue;
      if (!d.inFlight->claim(key)) continue;
      // Holds the claim until step returns, so it covers both the continue call and the back-off
      // update after it.
      Claim claim(*d.inFlight, key);

      WorkflowsRequest cont = Request("continue-run");
      cont.ID = run->ID;
      cont.ExpectedRevision = run->Revision;
      cont.RequestID = runnerReceipt(scope, *run);
      cont.UseServerInference = serverRoad;
      auto continued = callWork(ctx, cont);
      if (!continued.ok()) return Fail(continued.error());
      auto after = DecodeRunnerRun(*continued);
      if (!after.ok() || after->ID != run->ID) {
        return Fail(core::Error::New(kInvalidContinuation));
      }
      // The run is waiting again at the same step, which alone does not count as a stall:
      // terminalUnknown has to confirm it. If that lookup fails, the run is treated as continued
      // and its back-off is cleared.
      if (after->State == "waiting_runner" && after->CurrentStep == run->CurrentStep &&
          terminalUnknown) {
        auto unknown = terminalUnknown(ctx, *run);
        if (unknown.ok() && *unknown) {
          d.backoff->stall(key, now);
          return StepOutcome{false, ctx.Done() ? ctx.Err() : core::Error()};
        }
      }
      d.backoff->clear(key);
      return StepOutcome{true, ctx.Done() ? ctx.Err() : core::Error()};
    }
  }
  return {};
}

// False means not at the moment, and a missing callback other than activeSources or reopen reads
// that way too. Only a failure to learn the owner is returned as an error.
core::Result<bool> BrowserSourcesCheck::ready(const core::Context& ctx,
                                              const std::vector<std::string>& ids) const {
  if (!sessionLive || !sessionLive()) return false;
  if (!owner) return false;
  auto scope = owner(ctx);
  if (!scope.ok()) return scope.error();
  if (!currentSources) return false;
  auto current = currentSources(ctx, ids);
  // A failed lookup is not an error of the step: the run waits for a later one.
  if (!current.ok()) return false;
  std::set<std::string> active;
  if (activeSources) {
    for (std::string& id : activeSources(*scope)) active.insert(std::move(id));
  }
  bool result = true;
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    auto it = current->find(id);
    // An id without a current source makes the answer false but cannot be reopened, as nothing is
    // known to open. The loop goes on so that the others are still collected.
    if (it == current->end()) {
      result = false;
    } else if (active.count(it->second) == 0) {
      missing.push_back(it->second);
    }
  }
  if (missing.empty()) return result;
  // The answer stays false after a reopen; a later step looks again whether the sources have
  // become active.
  if (reopen) reopen(ctx, *scope, missing);
  return false;
}

// The loop counts the present failure before it asks, so the first one waits twice kFailureBase,
// and the second and all later ones four times.
std::chrono::seconds pollerDelay(const StepOutcome& outcome, int failures) {
  if (outcome.err) return kFailureBase * (int64_t{1} << std::min(failures, 2));
  return outcome.worked ? std::chrono::seconds(kWorkedWait) : std::chrono::seconds(kIdleWait);
}

// The first step runs without a wait, and the loop ends only through ctx. A single step without an
// error sets the failure count back to 0.
void runWorkLoop(const core::Context& ctx, core::Clock& clock, const PollerStep& step,
                 const std::function<void()>& changed) {
  std::chrono::seconds delay(0);
  int failures = 0;
  for (;;) {
    if (delay.count() > 0) {
      if (clock.Sleep(ctx, delay) || ctx.Done()) return;
    } else if (ctx.Done()) {
      return;
    }
    StepOutcome outcome = step(ctx);
    // An outcome that arrives after the end is dropped, so changed is not called for it.
    if (ctx.Done()) return;
    failures = outcome.err ? failures + 1 : 0;
    if (!outcome.err && outcome.worked && changed) changed();
    delay = pollerDelay(outcome, failures);
  }
}

// Blocks until both pollers have ended. The joins are required: the threads use the local
// discoveries and the caller's arguments by reference. Both threads call step and changed,
// possibly at the same moment.
void runWorkPool(const core::Context& ctx, core::Clock& clock, const PoolStep& step,
                 const std::function<void()>& changed) {
  auto inFlight = std::make_shared<InFlightSet>();
  auto backoff = std::make_shared<BackoffTable>();
  WorkDiscovery discoveries[2];
  std::thread pollers[2];
  for (int i = 0; i < 2; ++i) {
    discoveries[i].inFlight = inFlight;
    discoveries[i].backoff = backoff;
    WorkDiscovery* d = &discoveries[i];
    pollers[i] = std::thread([&ctx, &clock, &step, &changed, d] {
      runWorkLoop(
          ctx, clock, [&step, d](const core::Context& c) { return step(c, *d); }, changed);
    });
  }
  for (std::thread& t : pollers) t.join();
}

core::Result<std::optional<std::set<std::string>>> terminalWorkSources(const core::Context& ctx,
                                                                       const LiveTerminal* live) {
  using Sources = std::optional<std::set<std::string>>;
  // Reads live only when called, and the test below checks for null first.
  auto gone = [live] { return live->ctx.Done() || (live->stopped && live->stopped()); };
  // No value means that there is no terminal to ask; an empty set means that there is one but none
  // of its sources can be used.
  if (live == nullptr || gone() || !live->listSources) return Sources();
  auto listing = live->listSources(ctx);
  if (!listing.ok()) return listing.error();
  // The terminal may have gone away while the listing ran, so its context is looked at once more.
  if (!listing->taskEngineAvailable || live->ctx.Done()) return Sources();
  std::set<std::string> own;
  // A runner without a source of its own has no own source to serve from.
  if (live->sourceID.empty()) return Sources(std::move(own));
  for (const TerminalSourceRecord& s : listing->sources) {
    // The id alone is not enough: a record under the same id from another device, instance or
    // grant does not count, nor does one that is disconnected or not open to observation. The set
    // thus holds at most this runner's own source.
    if (s.id == live->sourceID && s.state == "connected" && s.allowObservation &&
        s.deviceID == live->deviceID && s.instanceID == live->instance &&
        s.grantID == live->grantID) {
      own.insert(s.id);
    }
  }
  return Sources(std::move(own));
}

}  // namespace tessaron::workflows
