// The work runner's step against a stateful set of runs behind the gateway's call, and its
// pollers on a manual clock.
#include "frontend/desktop/workflows/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json.h"
#include "core/time.h"

namespace tessaron::workflows {
namespace {

// Checks how runs are judged, what one step does and how the poll loops wait, with no network and
// no real delay. The step tests share a fixture that wires a WorkRunner to an in-memory store of
// runs, a hand-moved clock and one WorkDiscovery. A step pages, fetches and continues runs through
// that store, which logs the requests it receives, and the test then reads the log and the stored
// states. Discovery state lasts between the steps of a test, so a test that wants passed-over runs
// met again first clears the pending runs or puts in a new WorkDiscovery. The other tests call the
// judgements directly with hand-built records and callbacks, or drive the loops with a step of
// their own.
const char kScope[] = R"(["t","org-1","user-1"])";

// Runs kept by id, paged by state, fetched and continued as the gateway answers them. A
// continuation completes the run and raises its revision unless the run is set to stall.
class FakeRuns {
 public:
  void add(core::Json run) {
    core::MutexLock lock(mu_);
    runs_.push_back(std::move(run));
  }
  // Takes effect at the next "continue-run": a stalled run is answered with its state and revision
  // unchanged, and the request still succeeds.
  void stall(const std::string& id, bool on) {
    core::MutexLock lock(mu_);
    stalls_[id] = on;
  }
  // Answers "find-runs" with this text while set.
  void rawPage(std::optional<std::string> text) {
    core::MutexLock lock(mu_);
    // An empty optional takes the fixed answer away, and "find-runs" goes back to paging the
    // stored runs.
    if (!text) {
      rawPage_ = nullptr;
      return;
    }
    // The lambda keeps its own copy of the text and ignores the request, so every state and offset
    // gets the same page.
    rawPage_ = [text = *text](const WorkflowsRequest&) { return text; };
  }
  void rawPage(std::function<std::string(const WorkflowsRequest&)> fn) {
    core::MutexLock lock(mu_);
    rawPage_ = std::move(fn);
  }
  // Runs inside each "continue-run" before it is answered.
  void onContinue(std::function<void(const WorkflowsRequest&)> fn) {
    core::MutexLock lock(mu_);
    onContinue_ = std::move(fn);
  }
  // Hands out a copy made under the lock, so a test can walk the log while later steps add to it.
  std::vector<WorkflowsRequest> calls() {
    core::MutexLock lock(mu_);
    return calls_;
  }
  // Shortens the log to "action id", or to the action alone when the request has no id, as with
  // "find-runs". It takes no lock itself because calls() already does.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.Action + (c.ID.empty() ? "" : " " + c.ID));
    return out;
  }
  void clearCalls() {
    core::MutexLock lock(mu_);
    calls_.clear();
  }
  std::string stateOf(const std::string& id) {
    core::MutexLock lock(mu_);
    for (const auto& r : runs_) {
      if (r["id"] == id) return r["state"].get<std::string>();
    }
    // An unknown id gives an empty string, so a comparison with a real state fails instead of
    // crashing.
    return "";
  }

  // Answers one request in two locked parts: the first logs it and copies the hook, the second
  // reads or changes the runs. A request is therefore in the log even when its answer is an error.
  core::Result<std::string> call(const core::Context&, const WorkflowsRequest& r) {
    std::function<void(const WorkflowsRequest&)> hook;
    {
      core::MutexLock lock(mu_);
      calls_.push_back(r);
      hook = onContinue_;
    }
    // Runs with mu_ released, because the hook may start another runner's step whose requests come
    // back into call() on this same thread. The run still has its old state and revision here, as
    // it is changed further down.
    if (r.Action == "continue-run" && hook) hook(r);
    core::MutexLock lock(mu_);
    if (r.Action == "find-runs") {
      // The page function runs while mu_ is held, so it must work from the request alone and not
      // call back into this object.
      if (rawPage_) return rawPage_(r);
      std::vector<core::Json> matching;
      for (const auto& run : runs_) {
        if (run["state"] == r.State) matching.push_back(run);
      }
      core::Json items = core::Json::array();
      // The end of the page is also the next offset. With 2 matching runs, offset 0 and limit 50
      // it is min(2, 50) = 2, so both are sent and has_more is false. An offset past the last
      // match gives an empty page.
      size_t end = std::min(matching.size(), static_cast<size_t>(r.Offset + r.Limit));
      for (size_t i = static_cast<size_t>(r.Offset); i < end; ++i) items.push_back(matching[i]);
      core::Json page = {{"items", items},
                         {"next_offset", static_cast<int64_t>(end)},
                         {"has_more", end < matching.size()}};
      return core::WriteJsonOrNull(page);
    }
    for (auto& run : runs_) {
      if (run["id"] != r.ID) continue;
      if (r.Action == "get-run") return core::WriteJsonOrNull(run);
      if (r.Action == "continue-run") {
        // A continuation must name the revision the run has now. Repeating one after the run was
        // completed fails here, because completion raised the revision.
        if (run["revision"] != r.ExpectedRevision) return core::Error::New("revision mismatch");
        if (!stalls_[r.ID]) {
          // State and revision change together: a run continued at revision 1 is answered as
          // completed at revision 2, and later pages of its old state leave it out.
          run["state"] = "completed";
          run["revision"] = r.ExpectedRevision + 1;
        }
        return core::WriteJsonOrNull(run);
      }
    }
    // Reached for an id that no stored run has, and for an action other than the three handled
    // above.
    return core::Error::New("The Work service could not find this.");
  }

 private:
  core::Mutex mu_;
  // Kept in the order of adding, which is also the order within a page. Tests that expect one run
  // to be met before another rely on this.
  std::vector<core::Json> runs_ TESSARON_GUARDED_BY(mu_);
  std::map<std::string, bool> stalls_ TESSARON_GUARDED_BY(mu_);
  std::function<std::string(const WorkflowsRequest&)> rawPage_ TESSARON_GUARDED_BY(mu_);
  std::function<void(const WorkflowsRequest&)> onContinue_ TESSARON_GUARDED_BY(mu_);
  std::vector<WorkflowsRequest> calls_ TESSARON_GUARDED_BY(mu_);
};

// Builds a run that is eligible when its state is "queued": revision 1, controllable and not
// result-only. Without steps the definition member is left out altogether, and current_step is
// left for the test to set.
core::Json RunJson(const std::string& id, const std::string& state, core::Json steps = nullptr) {
  core::Json run = {{"id", id},
                    {"revision", 1},
                    {"state", state},
                    {"result_only", false},
                    {"permissions", {{"can_control", true}}}};
  if (!steps.is_null()) run["definition"] = {{"steps", steps}};
  return run;
}

// The step id joins operation and source, such as "terminal.run-t-1", or "reason-" without a
// source. In that case args is absent too, not an empty object.
core::Json StepJson(const std::string& op, const std::string& source = "") {
  core::Json s = {{"id", op + "-" + source}, {"operation", op}};
  if (!source.empty()) s["args"] = {{"source_id", source}};
  return s;
}

// Holds one poller's parts. The services capture the fixture, so a test can change scope_ or the
// runs between steps and the next step sees it. browserReady, terminalUnknown and terminalSources
// stay unset and browserAllowed stays false until a test sets them.
class RunnerStep : public ::testing::Test {
 protected:
  RunnerStep() {
    runner_.callWork = [this](const core::Context& ctx, const WorkflowsRequest& r) {
      return runs_.call(ctx, r);
    };
    runner_.companyScope = [this](const core::Context&) -> core::Result<std::string> {
      return scope_;
    };
    runner_.inferenceReady = [] { return true; };
    runner_.clock = &clock_;
    runner_.discovery = &discovery_;
    // Both tables hang on the discovery. A test that assigns a new WorkDiscovery{} drops them
    // along with the offsets and pending runs, and its later steps run with both pointers null.
    discovery_.inFlight = std::make_shared<InFlightSet>();
    discovery_.backoff = std::make_shared<BackoffTable>();
  }
  StepOutcome RunStep() { return runner_.step(core::Context::Background()); }
  // Lists the continuations that were sent, whether or not they moved the run, so its size shows
  // if a step sent one more.
  std::vector<WorkflowsRequest> Continued() {
    std::vector<WorkflowsRequest> out;
    for (auto& c : runs_.calls()) {
      if (c.Action == "continue-run") out.push_back(c);
    }
    return out;
  }

  FakeRuns runs_;
  // Stands still unless a test moves it, which lets resume and back-off times be compared exactly.
  core::ManualClock clock_{core::Time(std::chrono::seconds(1'772'704'800))};
  WorkDiscovery discovery_;
  WorkRunner runner_;
  std::string scope_ = kScope;
};

TEST_F(RunnerStep, ContinuesTheFirstEligibleRunUnderItsReceipt) {
  runs_.add(RunJson("run-1", "queued", {StepJson("reason")}));
  runs_.add(RunJson("run-2", "queued"));
  StepOutcome got = RunStep();
  EXPECT_TRUE(got.worked);
  EXPECT_FALSE(got.err);
  // One page of queued runs is enough: the step ends once run-1 is continued, without asking for
  // the other states or fetching run-2.
  EXPECT_EQ(runs_.actions(),
            (std::vector<std::string>{"find-runs", "get-run run-1", "continue-run run-1"}));
  auto calls = runs_.calls();
  EXPECT_EQ(calls[0].State, "queued");
  EXPECT_EQ(calls[0].Limit, 50);
  EXPECT_EQ(calls[0].Offset, 0);
  EXPECT_EQ(calls[2].ExpectedRevision, 1);
  // uuid.uuid5(NAMESPACE_OID, "tessaron.work.runner.v1\0<scope>\0run-1\01") in python3 for
  // revision 3; the receipt changes with the revision.
  RunnerRun r;
  r.ID = "run-1";
  r.Revision = 3;
  EXPECT_EQ(runnerReceipt(kScope, r), "92a24140-80e8-585e-9652-9f269e457502");
  r.Revision = 4;
  EXPECT_EQ(runnerReceipt(kScope, r), "6139bc02-9afc-5084-b384-1772437830b0");
  r.Revision = 1;
  // The request id can be computed again from scope, run id and revision alone, so the test
  // derives it for revision 1 and compares it with what was sent.
  EXPECT_EQ(calls[2].RequestID, runnerReceipt(kScope, r));
  // terminalSources is unset in this test, and such a step leaves the server inference flag off.
  EXPECT_FALSE(calls[2].UseServerInference);
  EXPECT_EQ(runs_.stateOf("run-1"), "completed");

  // The rest of the page is used before a new one is fetched.
  runs_.clearCalls();
  EXPECT_TRUE(RunStep().worked);
  EXPECT_EQ(runs_.actions(), (std::vector<std::string>{"get-run run-2", "continue-run run-2"}));
}

// Each page breaks one rule: 51 items against a limit of 50, has_more with a next offset that does
// not move past 0, a next offset above 10000, items that are an object, and a page that is an
// array. A refused page ends the step with an error, not as an idle step.
TEST_F(RunnerStep, RefusesBadPages) {
  core::Json items = core::Json::array();
  for (int i = 0; i < 51; ++i) items.push_back(RunJson("r" + std::to_string(i), "queued"));
  struct Case {
    std::string page;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {core::WriteJsonOrNull({{"items", items}, {"next_offset", 51}, {"has_more", false}}),
       kInvalidDiscovery},
      {R"({"items":[],"next_offset":0,"has_more":true})", kInvalidDiscovery},
      {R"({"items":[],"next_offset":10001,"has_more":true})", kInvalidDiscovery},
      {R"({"items":{},"next_offset":0,"has_more":false})", kInvalidDiscovery},
      {R"([])", kInvalidDiscovery},
  };
  for (const Case& c : cases) {
    // Every case starts at offset 0 with nothing pending. Otherwise an earlier case could decide
    // what this one asks for.
    discovery_ = WorkDiscovery{};
    runs_.rawPage(c.page);
    StepOutcome got = RunStep();
    EXPECT_FALSE(got.worked) << c.page;
    if (c.err) {
      EXPECT_EQ(got.err.text(), c.err) << c.page;
    } else {
      EXPECT_FALSE(got.err) << c.page;
    }
  }
}

TEST_F(RunnerStep, OffsetsAdvanceWithHasMoreAndStartOverWithout) {
  // Pages of 50 up to 150 runs, all already gone when fetched.
  runs_.rawPage([](const WorkflowsRequest& r) {
    return core::WriteJsonOrNull({{"items", core::Json::array()},
                                  {"next_offset", r.Offset + 50},
                                  {"has_more", r.Offset + 50 < 150}});
  });
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(RunStep().err);
  std::vector<int32_t> queued;
  for (auto& c : runs_.calls()) {
    // The same step pages the other states too, so their offsets are left out to follow one state
    // by itself.
    if (c.State == "queued") queued.push_back(c.Offset);
  }
  // Two pages a step at most; a page without has_more starts the next refill over.
  EXPECT_EQ(queued, (std::vector<int32_t>{0, 50, 100, 0, 50}));

  // The largest next offset the gateway lets through is accepted.
  runs_.rawPage([](const WorkflowsRequest& r) {
    return core::WriteJsonOrNull({{"items", core::Json::array()},
                                  {"next_offset", r.Offset == 0 ? 10000 : 0},
                                  {"has_more", r.Offset == 0}});
  });
  discovery_ = WorkDiscovery{};
  EXPECT_FALSE(RunStep().err);

  // A new company scope starts over.
  runs_.rawPage(std::string(R"({"items":[],"next_offset":50,"has_more":false})"));
  // Plants an offset under the old scope. The first request of the next step must carry 0, or the
  // new company's runs before 50 would be skipped.
  discovery_.offsets["queued"] = 50;
  runs_.clearCalls();
  scope_ = R"(["t","org-2","user-1"])";
  EXPECT_FALSE(RunStep().err);
  EXPECT_EQ(runs_.calls()[0].Offset, 0);
}

TEST_F(RunnerStep, ResultOnlyAndUncontrollableRunsAreNeverExamined) {
  core::Json resultOnly = RunJson("ro", "queued");
  resultOnly["result_only"] = true;
  core::Json noControl = RunJson("nc", "queued");
  noControl["permissions"]["can_control"] = false;
  runs_.add(resultOnly);
  runs_.add(noControl);
  EXPECT_FALSE(RunStep().worked);
  // Both runs are dropped on what the page says about them, so no "get-run" is spent on either.
  for (const std::string& a : runs_.actions()) EXPECT_EQ(a, "find-runs");
}

TEST(RunnerRun, Eligibility) {
  const core::Time now = core::Time(std::chrono::seconds(1'772'704'800));
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas that capture nothing, which is why the resume
    // times are written out again below instead of using now. The limit is inclusive: a resume
    // time equal to now is eligible, one second later is not.
    void (*edit)(RunnerRun&);
    bool eligible;
  } cases[] = {
      {"queued", [](RunnerRun&) {}, true},
      {"waiting_runner", [](RunnerRun& r) { r.State = "waiting_runner"; }, true},
      {"running without resume_after", [](RunnerRun& r) { r.State = "running"; }, false},
      {"running, resume_after now",
       [](RunnerRun& r) {
         r.State = "running";
         r.ResumeAfter = core::Time(std::chrono::seconds(1'772'704'800));
       },
       true},
      {"running, resume_after ahead",
       [](RunnerRun& r) {
         r.State = "running";
         r.ResumeAfter = core::Time(std::chrono::seconds(1'772'704'801));
       },
       false},
      {"completed", [](RunnerRun& r) { r.State = "completed"; }, false},
      {"no id", [](RunnerRun& r) { r.ID.clear(); }, false},
      {"revision 0", [](RunnerRun& r) { r.Revision = 0; }, false},
      {"result only", [](RunnerRun& r) { r.ResultOnly = true; }, false},
      {"no control", [](RunnerRun& r) { r.CanControl = false; }, false},
  };
  // Each case starts from a run that is eligible as it stands and changes what its name says, so a
  // false result can be laid to that change.
  for (const Case& c : cases) {
    RunnerRun r;
    r.ID = "run-1";
    r.Revision = 1;
    r.State = "queued";
    r.CanControl = true;
    c.edit(r);
    EXPECT_EQ(r.eligible(now), c.eligible) << c.name;
  }
}

TEST(RunnerRun, DependenciesOfTheDefinition) {
  auto deps = [](const std::string& definition) {
    RunnerRun r;
    r.Definition = definition;
    return r.dependencies();
  };
  auto two = deps(R"({"steps":[{"operation":"browser.read","args":{"source_id":"s-1"}},)"
                  R"({"operation":"browser.click","args":{"source_id":"s-1"}},)"
                  R"({"operation":"browser.read","args":{"source_id":"s-2"}},)"
                  R"({"operation":"terminal.run","args":{"source_id":"t-1"}},)"
                  R"({"operation":"draft"}]})");
  ASSERT_TRUE(two.ok());
  // s-1 is used by two steps but listed once, and the order follows the first use of each source.
  EXPECT_EQ(two->browserSources, (std::vector<std::string>{"s-1", "s-2"}));
  EXPECT_TRUE(two->terminal);
  EXPECT_TRUE(two->modelSteps);
  // A run without a definition depends on nothing and is no error. RunJson without steps makes
  // such a run.
  EXPECT_TRUE(deps("").ok());
  EXPECT_FALSE(deps(R"({"steps":[{"operation":"notify"}]})")->modelSteps);
  EXPECT_EQ(deps(R"({"steps":{}})").error().text(), kInvalidDefinition);
  EXPECT_EQ(deps(R"({"steps":[{"operation":3}]})").error().text(), kInvalidDefinition);
  // Three ways to lack a source: empty args, no args, and args that are a string. All give the
  // browser source error, while a wrongly typed steps or operation member gives the definition
  // error.
  for (const char* noSource : {R"({"steps":[{"operation":"browser.read","args":{}}]})",
                               R"({"steps":[{"operation":"browser.read"}]})",
                               R"({"steps":[{"operation":"browser.read","args":"s-1"}]})"}) {
    EXPECT_EQ(deps(noSource).error().text(), kBrowserSourceUnavailable) << noSource;
  }
}

// The bad run stays queued in the store, so the second step can reach the good one only because
// the first step took the bad one off its pending runs. Without that, one broken definition would
// hold up all the runs behind it.
TEST_F(RunnerStep, DefinitionErrorsFailTheStepAndDropTheRun) {
  runs_.add(
      RunJson("bad", "queued", {{{"operation", "browser.read"}, {"args", core::Json::object()}}}));
  runs_.add(RunJson("good", "queued"));
  EXPECT_EQ(RunStep().err.text(), kBrowserSourceUnavailable);
  EXPECT_TRUE(RunStep().worked);
  EXPECT_EQ(runs_.stateOf("good"), "completed");
}

TEST_F(RunnerStep, PassesOverWhatThisDesktopCannotServe) {
  runner_.inferenceReady = [] { return false; };
  runs_.add(RunJson("draft", "queued", {StepJson("draft")}));
  runs_.add(RunJson("browser", "queued", {StepJson("browser.read", "s-1")}));
  std::vector<std::vector<std::string>> asked;
  runner_.browserReady = [&asked](const core::Context&, const std::vector<std::string>& ids) {
    asked.push_back(ids);
    return core::Result<bool>(false);
  };
  // The draft run is passed over because inference is not ready, the browser run because its check
  // says no. Neither is an error, so the step goes on past both and ends idle.
  EXPECT_FALSE(RunStep().worked);
  EXPECT_TRUE(Continued().empty());
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"s-1"}}));

  // The browser check's own error ends the step.
  runs_.add(RunJson("browser-2", "queued", {StepJson("browser.read", "s-2")}));
  runner_.browserReady = [](const core::Context&, const std::vector<std::string>&) {
    return core::Result<bool>(core::Error::New("no owner"));
  };
  // The runs passed over above are no longer pending, so a new discovery makes the step page and
  // examine them again.
  discovery_ = WorkDiscovery{};
  runs_.clearCalls();
  EXPECT_EQ(RunStep().err.text(), "no owner");
}

TEST_F(RunnerStep, TerminalSourcesChooseTheRoad) {
  runner_.terminalSources = std::set<std::string>{"t-1"};
  core::Json terminalOnly =
      RunJson("terminal", "queued", {StepJson("reason"), StepJson("terminal.run", "t-1")});
  // Moves the run past its "reason" step, leaving only terminal work on t-1. Left at step 0 it
  // would still have a model step ahead and would not count as ready for the terminal sources.
  terminalOnly["current_step"] = 1;
  runs_.add(terminalOnly);
  runs_.add(RunJson("other-source", "queued", {StepJson("terminal.run", "t-2")}));
  runs_.add(RunJson("browser", "queued", {StepJson("browser.read", "s-1")}));
  runner_.browserReady = [](const core::Context&, const std::vector<std::string>&) {
    return core::Result<bool>(true);
  };

  EXPECT_TRUE(RunStep().worked);
  ASSERT_EQ(Continued().size(), 1u);
  EXPECT_EQ(Continued()[0].ID, "terminal");
  // A run whose remaining steps are all terminal work on a ready source is continued with server
  // inference.
  EXPECT_TRUE(Continued()[0].UseServerInference);

  // Not while the browser is not allowed; then on the tunnel road.
  runner_.browserAllowed = false;
  // The terminal run is completed by now, t-2 is not among the ready sources and the browser is
  // not allowed, so nothing is left to continue even though browserReady would say yes.
  EXPECT_FALSE(RunStep().worked);
  EXPECT_EQ(Continued().size(), 1u);
  discovery_ = WorkDiscovery{};
  runner_.browserAllowed = true;
  EXPECT_TRUE(RunStep().worked);
  ASSERT_EQ(Continued().size(), 2u);
  EXPECT_EQ(Continued()[1].ID, "browser");
  EXPECT_FALSE(Continued()[1].UseServerInference);
  // No step here had t-2 among its sources, so this run was passed over each time and kept its
  // state.
  EXPECT_EQ(runs_.stateOf("other-source"), "queued");
}

TEST(RunnerRun, TerminalRemainder) {
  const std::string def =
      R"({"steps":[{"operation":"reason"},{"operation":"terminal.run","args":{"source_id":"t-1"}},)"
      R"({"operation":"terminal.write","args":{"source_id":"t-1"}}]})";
  // The definition has steps 0 to 2. Starting at 1 or 2 leaves only terminal steps on t-1;
  // starting at 0 includes "reason". Positions 3 and -1 lie outside the list and give false, so an
  // empty remainder does not count as ready.
  struct Case {
    int64_t current;
    std::set<std::string> ready;
    bool want;
  } cases[] = {{1, {"t-1"}, true},  {0, {"t-1"}, false},  {2, {"t-1"}, true},
               {3, {"t-1"}, false}, {-1, {"t-1"}, false}, {1, {"t-2"}, false}};
  for (const Case& c : cases) {
    RunnerRun r;
    r.Definition = def;
    r.CurrentStep = c.current;
    EXPECT_EQ(r.terminalSourcesReady(c.ready), c.want) << c.current;
  }
}

TEST(RunnerRun, CurrentTerminalOperation) {
  RunnerRun r;
  r.ID = "0b0e6a8e-3c1f-4f7a-9a52-2d1c9f0e7b11";
  r.Definition = R"({"steps":[{"id":"step-1","operation":"reason"},)"
                 R"({"id":"step-2","operation":"terminal.run","args":{"source_id":"t-1"}},)"
                 R"({"id":"step-3","operation":"terminal.write","args":{"source_id":"t-1"}}]})";
  r.CurrentStep = 1;
  auto op = currentTerminalOperation(r);
  ASSERT_TRUE(op);
  // uuid.uuid5(UUID(run id), "step-2") in python3.
  EXPECT_EQ(op->operationID, "f2dc8be7-4ac9-57e3-a47d-b08241fe4770");
  EXPECT_EQ(op->sourceID, "t-1");
  EXPECT_TRUE(op->task);
  r.CurrentStep = 2;
  ASSERT_TRUE(currentTerminalOperation(r));
  // "terminal.write" is still a terminal operation, but only "terminal.run" is a task.
  EXPECT_FALSE(currentTerminalOperation(r)->task);
  r.CurrentStep = 0;
  // Step 0 is a "reason" step and position 3 is past the end, so neither yields an operation.
  EXPECT_FALSE(currentTerminalOperation(r));
  r.CurrentStep = 3;
  EXPECT_FALSE(currentTerminalOperation(r));
  r.CurrentStep = 1;
  // Back at a step that gave an operation before, but this run id is not a UUID and cannot serve
  // as the namespace for the operation id.
  r.ID = "run-1";
  EXPECT_FALSE(currentTerminalOperation(r));
}

// Each round lets the run stall once, shows that it is left alone one second later, then moves the
// clock to the end of the wait so that the next round may try again.
TEST_F(RunnerStep, AStalledRunBacksOffAndAKnownOneClearsIt) {
  runs_.add(RunJson("stuck", "waiting_runner", {StepJson("terminal.run", "t-1")}));
  runs_.stall("stuck", true);
  bool unknown = true;
  runner_.terminalUnknown = [&unknown](const core::Context&, const RunnerRun&) {
    return core::Result<bool>(unknown);
  };
  // The separator is added as a character. A "\0" string literal would count as empty and join
  // scope and id without it, so the key would match no entry.
  const std::string key = std::string(kScope) + '\0' + "stuck";
  std::vector<int64_t> waits;
  for (int i = 0; i < 5; ++i) {
    // Drops leftovers of the previous step so that this one pages the run again. Otherwise an idle
    // result could mean only that the run was not looked at.
    discovery_.pending.clear();
    StepOutcome got = RunStep();
    EXPECT_FALSE(got.worked);
    EXPECT_FALSE(got.err);
    auto entry = discovery_.backoff->get(key);
    ASSERT_TRUE(entry);
    waits.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(entry->until - clock_.Now()).count());
    // Within the wait the run is passed over.
    clock_.Advance(std::chrono::seconds(1));
    discovery_.pending.clear();
    // An idle result alone would not tell a skipped run from one that stalled again, so the count
    // of sent continuations is compared as well.
    size_t before = Continued().size();
    EXPECT_FALSE(RunStep().worked);
    EXPECT_EQ(Continued().size(), before);
    // Exactly the end of the wait, not past it: the next round does continue the run, so until
    // itself is already allowed.
    clock_.Set(entry->until);
  }
  // The wait doubles from 15 s with each stall: 15, 30, 60, 120. The fifth would be 240 s but is
  // held at 120 s.
  EXPECT_EQ(waits, (std::vector<int64_t>{15, 30, 60, 120, 120}));

  // The store still answers this run unchanged, so this answer is the one thing that differs from
  // the rounds above. The step now counts as worked and the stall entry is removed, so a later
  // stall would start again from 15 s.
  unknown = false;  // the terminal service answered NOT_FOUND: known
  discovery_.pending.clear();
  EXPECT_TRUE(RunStep().worked);
  EXPECT_FALSE(discovery_.backoff->get(key));
}

TEST_F(RunnerStep, TwoPollersMeetingOneRunContinueItOnce) {
  runs_.add(RunJson("run-1", "queued"));
  WorkDiscovery other;
  // The second poller has its own discovery but the same tables. The shared in-flight set is where
  // it learns that the run is already being continued.
  other.inFlight = discovery_.inFlight;
  other.backoff = discovery_.backoff;
  // The copy keeps the same services, so both runners reach the same store. Its discovery pointer
  // must be replaced, or both would use one set of pending runs.
  WorkRunner second = runner_;
  second.discovery = &other;
  StepOutcome inner;
  bool once = false;
  // While this poller's continuation is under way, the other poller's step meets the run.
  runs_.onContinue([&](const WorkflowsRequest&) {
    // If the inner step did send a continuation, the hook would be entered again. The flag ends
    // that recursion, and the count below then shows the second request.
    if (once) return;
    once = true;
    inner = second.step(core::Context::Background());
  });
  EXPECT_TRUE(RunStep().worked);
  // The run was still queued when the inner step met it, so its state did not hide it. Meeting a
  // run in flight is an idle step, not an error.
  EXPECT_FALSE(inner.worked);
  EXPECT_FALSE(inner.err);
  EXPECT_EQ(Continued().size(), 1u);
}

TEST_F(RunnerStep, ScopeErrorsAndInvalidAnswers) {
  runner_.companyScope = [](const core::Context&) -> core::Result<std::string> {
    return core::Error::New(kChooseCompany);
  };
  EXPECT_EQ(RunStep().err.text(), kChooseCompany);
  // Without a company scope the step ends before it sends a single request.
  EXPECT_TRUE(runs_.calls().empty());

  runner_.companyScope = [](const core::Context&) -> core::Result<std::string> {
    return std::string(kScope);
  };
  runs_.add(RunJson("run-1", "queued"));
  runner_.callWork = [this](const core::Context& ctx,
                            const WorkflowsRequest& r) -> core::Result<std::string> {
    // The answer is a readable record but names another run. The step must refuse it, or it would
    // judge and continue a run it did not ask for.
    if (r.Action == "get-run") return std::string(R"({"id":"run-2"})");
    return runs_.call(ctx, r);
  };
  EXPECT_EQ(RunStep().err.text(), kInvalidIdentity);

  discovery_ = WorkDiscovery{};
  runner_.callWork = [this](const core::Context& ctx,
                            const WorkflowsRequest& r) -> core::Result<std::string> {
    // The id is right but the revision is a string, which fails the whole record. What the
    // continuation did is then unknown, so the step reports an error instead of counting it as
    // worked.
    if (r.Action == "continue-run") return std::string(R"({"id":"run-1","revision":"x"})");
    return runs_.call(ctx, r);
  };
  EXPECT_EQ(RunStep().err.text(), kInvalidContinuation);
}

TEST(BrowserSourcesCheck, ReadyOnlyWithEveryCurrentSourceActive) {
  std::vector<std::string> reopened;
  BrowserSourcesCheck check;
  bool live = true;
  check.sessionLive = [&live] { return live; };
  check.owner = [](const core::Context&) -> core::Result<std::string> { return std::string("o"); };
  check.currentSources =
      [](const core::Context&,
         const std::vector<std::string>&) -> core::Result<std::map<std::string, std::string>> {
    // s-2 has been replaced by s-2b. Only s-2b is active below, so s-2 is ready just when the
    // check looks at the source that stands for it now.
    return std::map<std::string, std::string>{{"s-1", "s-1"}, {"s-2", "s-2b"}, {"s-3", "s-3"}};
  };
  check.activeSources = [](const std::string& owner) {
    return owner == "o" ? std::vector<std::string>{"s-1", "s-2b"} : std::vector<std::string>{};
  };
  check.reopen = [&reopened](const core::Context&, const std::string&,
                             const std::vector<std::string>& ids) { reopened = ids; };
  const core::Context ctx = core::Context::Background();
  EXPECT_TRUE(check.ready(ctx, {"s-1", "s-2"}).value());
  // Unknown to the service: not ready, and nothing to reopen when the rest are active.
  EXPECT_FALSE(check.ready(ctx, {"s-1", "s-9"}).value());
  EXPECT_TRUE(reopened.empty());
  EXPECT_FALSE(check.ready(ctx, {"s-1", "s-3"}).value());
  // Only the known source that is not active is asked to reopen; s-1 is active and is left alone.
  EXPECT_EQ(reopened, (std::vector<std::string>{"s-3"}));
  live = false;
  EXPECT_FALSE(check.ready(ctx, {"s-1"}).value());
  live = true;
  check.currentSources = [](const core::Context&, const std::vector<std::string>&)
      -> core::Result<std::map<std::string, std::string>> { return core::Error::New("down"); };
  // A failure of the browser service counts as not ready, so the run can wait. The owner's failure
  // below is passed on as an error instead.
  EXPECT_FALSE(check.ready(ctx, {"s-1"}).value());
  check.owner = [](const core::Context&) -> core::Result<std::string> {
    return core::Error::New("no owner");
  };
  EXPECT_EQ(check.ready(ctx, {"s-1"}).error().text(), "no owner");
}

// ---- The pollers ----

// A clock whose sleeps pass at once and are written down.
class RecordingClock : public core::Clock {
 public:
  core::Time Now() override { return now_; }
  // Writes the wait down before looking at the context, so a wait begun after the end would show
  // in the list too. It moves now_ on by the full wait and returns the context's error once that
  // has ended.
  core::Error Sleep(const core::Context& ctx, std::chrono::nanoseconds d) override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    now_ += std::chrono::duration_cast<core::Time::duration>(d);
    return ctx.Done() ? ctx.Err() : core::Error();
  }
  std::vector<int64_t> sleeps;

 private:
  core::Time now_;
};

// The desktop's own sources among the listing, and none while the runner cannot serve.
TEST(TerminalWorkSources, OnlyTheRunnersOwnConnectedObservedSource) {
  // Matches in every field the runner built by live(), so a case that changes one field shows that
  // this field alone shuts the source out.
  const TerminalSourceRecord own{.id = "src-1",
                                 .state = "connected",
                                 .allowObservation = true,
                                 .deviceID = "dev-1",
                                 .instanceID = "inst-1",
                                 .grantID = "grant-1"};
  // Builds a runner able to serve. Listing and error are captured by value because listSources is
  // called after this function has returned.
  auto live = [](TerminalListing listing, core::Error err = {}) {
    LiveTerminal t;
    t.ctx = core::Context::Background();
    t.stopped = [] { return false; };
    t.sourceID = "src-1";
    t.deviceID = "dev-1";
    t.grantID = "grant-1";
    t.instance = "inst-1";
    t.listSources = [listing, err](const core::Context&) -> core::Result<TerminalListing> {
      if (err) return err;
      return listing;
    };
    return t;
  };
  auto with = [&](auto change) {
    TerminalSourceRecord s = own;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<TerminalSourceRecord> sources;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"its own", {own}, {"src-1"}},
      {"another source", {with([](auto& s) { s.id = "src-2"; })}, {}},
      {"not connected", {with([](auto& s) { s.state = "revoked"; })}, {}},
      {"observation off", {with([](auto& s) { s.allowObservation = false; })}, {}},
      {"another device", {with([](auto& s) { s.deviceID = "dev-2"; })}, {}},
      {"another instance", {with([](auto& s) { s.instanceID = "inst-2"; })}, {}},
      {"another grant", {with([](auto& s) { s.grantID = ""; })}, {}},
      {"among others", {with([](auto& s) { s.id = "src-0"; }), own}, {"src-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveTerminal t = live({c.sources, true});
    auto got = terminalWorkSources(core::Context::Background(), &t);
    ASSERT_TRUE(got.ok());
    // A live runner always yields a set here, even an empty one. That is a different answer from
    // no set at all, which the later checks expect when the runner cannot serve.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.want);
  }

  // No runner, a stopped or ended one, no client, or no task engine: none.
  EXPECT_FALSE(terminalWorkSources(core::Context::Background(), nullptr)->has_value());
  LiveTerminal stopped = live({{own}, true});
  stopped.stopped = [] { return true; };
  EXPECT_FALSE(terminalWorkSources(core::Context::Background(), &stopped)->has_value());
  LiveTerminal ended = live({{own}, true});
  // The runner's own context is ended while the caller's stays open, so the missing set can come
  // only from the runner.
  auto [gone, cancel] = core::Context::WithCancel(core::Context::Background());
  cancel();
  ended.ctx = gone;
  EXPECT_FALSE(terminalWorkSources(core::Context::Background(), &ended)->has_value());
  LiveTerminal noClient = live({{own}, true});
  noClient.listSources = nullptr;
  EXPECT_FALSE(terminalWorkSources(core::Context::Background(), &noClient)->has_value());
  LiveTerminal noEngine = live({{own}, false});
  EXPECT_FALSE(terminalWorkSources(core::Context::Background(), &noEngine)->has_value());
  // A runner without a source of its own serves from none.
  LiveTerminal sourceless = live({{own}, true});
  // The listing still holds src-1, but the runner no longer claims it. The answer is an empty set,
  // not a missing one, since the runner itself is live.
  sourceless.sourceID.clear();
  auto none = terminalWorkSources(core::Context::Background(), &sourceless);
  ASSERT_TRUE(none.ok() && none->has_value());
  EXPECT_TRUE((*none)->empty());
  // The listing's failure is the caller's to judge.
  LiveTerminal failing = live({}, core::Error::New("terminal access denied"));
  auto err = terminalWorkSources(core::Context::Background(), &failing);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text(), "terminal access denied");
}

TEST(RunWorkLoop, WaitsAfterEachKindOfStep) {
  RecordingClock clock;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  const core::Error x = core::Error::New("x");
  // fail, fail, idle, worked, three failures in a row, idle; the last one worked but the runner
  // was stopped during it.
  const std::vector<StepOutcome> script = {{false, x}, {false, x},  {false, {}},
                                           {true, {}}, {false, x},  {false, x},
                                           {false, x}, {false, {}}, {true, {}}};
  size_t i = 0;
  int changes = 0;
  std::vector<int> changesBefore;
  runWorkLoop(
      ctx, clock,
      [&](const core::Context&) {
        // Notes how many changes had been announced when each step began, which fixes the place of
        // the announcement and not just its number.
        changesBefore.push_back(changes);
        StepOutcome o = script[i++];
        // Ends the context during the last step. That step worked, yet neither an announcement nor
        // a wait may follow it.
        if (i == script.size()) cancel();
        return o;
      },
      [&] { changes++; });
  EXPECT_EQ(i, script.size());
  // Nine steps give eight waits, as none follows the last. Two failures wait 30 and 60 s, idle 15,
  // worked 5. The count then starts afresh, so the next three failures wait 30, 60 and 60 s.
  EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{30, 60, 15, 5, 30, 60, 60, 15}));
  // One "work:changed" after the worked step, before its 5 s wait; none once stopped.
  EXPECT_EQ(changesBefore, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(changes, 1);
}

TEST(RunWorkPool, TwoPollersShareTheirTablesUntilTheContextEnds) {
  core::ManualClock clock;
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  core::Mutex mu;
  std::set<WorkDiscovery*> discoveries;
  std::set<InFlightSet*> sets;
  std::atomic<int> steps{0};
  std::thread pool([&, ctx = ctx] {
    runWorkPool(
        ctx, clock,
        [&](const core::Context&, WorkDiscovery& d) {
          {
            // The two pollers call this step from their own threads, so the sets need a lock. The
            // counter is atomic and stays outside it.
            core::MutexLock lock(mu);
            discoveries.insert(&d);
            sets.insert(d.inFlight.get());
          }
          steps++;
          return StepOutcome{};
        },
        [] {});
  });
  // Both first steps run at once; then both pollers wait 15 s.
  ASSERT_TRUE(clock.WaitForSleepers(2));
  EXPECT_EQ(steps.load(), 2);
  // The manual clock is not moved, so ending the context is what brings both pollers out of their
  // waits. The pool returns after both have ended, and join() waits for that.
  cancel();
  pool.join();
  core::MutexLock lock(mu);
  // The addresses tell the pollers apart: two discoveries, but one in-flight set between them.
  // They are counted, not followed, since the pool has already returned.
  EXPECT_EQ(discoveries.size(), 2u);
  EXPECT_EQ(sets.size(), 1u);
}

// The count includes the failure just seen, so the first comes in as 1. From the second on the
// wait stays at 60 s, also at 9. Without an error the count is 0 and worked alone decides between
// 5 and 15 s.
TEST(PollerDelay, ThirtySixtyFifteenFive) {
  const StepOutcome fail{false, core::Error::New("x")};
  EXPECT_EQ(pollerDelay(fail, 1), std::chrono::seconds(30));
  EXPECT_EQ(pollerDelay(fail, 2), std::chrono::seconds(60));
  EXPECT_EQ(pollerDelay(fail, 3), std::chrono::seconds(60));
  EXPECT_EQ(pollerDelay(fail, 9), std::chrono::seconds(60));
  EXPECT_EQ(pollerDelay(StepOutcome{false, {}}, 0), std::chrono::seconds(15));
  EXPECT_EQ(pollerDelay(StepOutcome{true, {}}, 0), std::chrono::seconds(5));
}

}  // namespace
}  // namespace tessaron::workflows
