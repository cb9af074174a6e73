/*
 * Drives the scheduling code against a fake browser service from the fixture and a fake work
 * service defined here. Tests start from a valid request, change a field or a fake's answer, and
 * compare the error text or the messages the fakes recorded. Expected ids are recomputed with
 * NewUuidV5 from one fixed key, so a change to a derivation name or to the hashed content fails
 * here. The recordings are guarded by each fake's mutex, which tests take after the calls they
 * inspect.
 */
#include "frontend/desktop/browserconnector/workflows.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/work.grpc.pb.h"
#include "frontend/desktop/browserconnector/sites_fixture.h"

namespace tessaron::browserconnector {
namespace {

// Records each request and answers with OK. Handlers run on gRPC's server threads while the test
// body reads the lists, hence the mutex around every access.
class ScriptedWork : public work::v1::WorkService::Service {
 public:
  grpc::Status SaveWorkflow(grpc::ServerContext*, const work::v1::SaveWorkflowRequest* req,
                            work::v1::SaveWorkflowResponse* resp) override {
    core::MutexLock lock(mu);
    saves.push_back(*req);
    // Answers with whatever text the test has put in workflow, which lets PlannerAnswers return a
    // saved workflow without a usable id or revision.
    resp->set_workflow_json(workflow);
    return grpc::Status::OK;
  }
  grpc::Status RunWorkflow(grpc::ServerContext*, const work::v1::RunWorkflowRequest* req,
                           work::v1::RunWorkflowResponse* resp) override {
    core::MutexLock lock(mu);
    runs.push_back(*req);
    resp->set_run_json(R"({"id":"run-1"})");
    return grpc::Status::OK;
  }
  core::Mutex mu;
  std::string workflow TESSARON_GUARDED_BY(mu) =
      R"({"id":"wf-1","revision":1,"next_run_at":"in 5 minutes"})";
  std::vector<work::v1::SaveWorkflowRequest> saves TESSARON_GUARDED_BY(mu);
  std::vector<work::v1::RunWorkflowRequest> runs TESSARON_GUARDED_BY(mu);
};

// A valid, non-nil id: it passes the base check and is the namespace from which the expected ids
// are derived.
const std::string kKey = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class WorkflowsTest : public SitesFixture {
 public:
  // GoogleTest constructs the fixture before it calls SetUp, so the fake is already in the list by
  // then.
  WorkflowsTest() { extraServices_.push_back(&work_); }

  // The callbacks capture this, so a host must not outlive the test that made it.
  WorkflowHost host() {
    WorkflowHost h;
    h.services = services();
    h.services.clock = &clock_;
    h.chatSchedule = [this](core::Time,
                            const BrowserWorkflowRequest& r) -> core::Result<core::Json> {
      scheduled_.push_back(r.Repeat);
      // The same definition whatever the time and repeat, so a test can tell a trigger that was
      // passed through from one built by researchTrigger.
      return chatDefinition_;
    };
    h.requireResearch = [this](const core::Context&, const std::string& id) {
      checked_.push_back(id);
      // A default error means success, so every source counts as ready for research.
      return core::Error();
    };
    return h;
  }
  // Passes every check as it stands. Fields left out keep their defaults, so the empty
  // notification becomes "changes" and nothing asks for a run.
  static BrowserWorkflowRequest publicRequest() {
    return {.Action = "create-workflow",
            .RequestID = kKey,
            .Title = "Front page",
            .BrowserSourceID = kSource,
            .Repeat = "minutes",
            .Instructions = "Watch the front page"};
  }
  // With repeat "now" the trigger is manual and the workflow is run after the save, though RunNow
  // stays false.
  static BrowserWorkflowRequest researchRequest() {
    BrowserWorkflowRequest r = publicRequest();
    r.BrowserResearch = true;
    r.BrowserURL = "https://work.example/search?q=tessaron";
    r.Repeat = "now";
    return r;
  }
  // Prefers the bare message of a gRPC status, the text given to browserStatus, and falls back to
  // the error's own text.
  static std::string messageOf(const core::Error& err) {
    auto s = grpccall::StatusOf(err);
    return s ? s->error_message() : err.text();
  }
  // Takes the work fake's lock itself, so tests call it before they lock. An index without a save
  // throws; a definition that doesn't parse gives a null value.
  core::Json savedTrigger(size_t i = 0) {
    core::MutexLock lock(work_.mu);
    auto def = core::ParseJson(work_.saves.at(i).definition_json());
    return def.ok() ? (*def)["triggers"][0] : core::Json();
  }

  ScriptedWork work_;
  core::ManualClock clock_;
  // Has no "enabled" member and names a zone no request here uses, so any change made to the
  // trigger would show.
  core::Json chatDefinition_ = core::Json::parse(
      R"({"triggers":[{"id":"t","kind":"cron","schedule":"0 9 * * 1","timezone":"Europe/Paris"}]})");
  std::vector<std::string> scheduled_;
  std::vector<std::string> checked_;
};

TEST_F(WorkflowsTest, BaseChecks) {
  const std::string refusal =
      "Choose a connected browser, task instructions and five-minute schedule.";
  // Each entry spoils one field of a valid request. "bad proposal" leaves the request id valid,
  // which shows that the proposal id is preferred. The sizes are one byte over the limits of 4000
  // and 200.
  std::vector<std::pair<std::string, std::function<void(BrowserWorkflowRequest&)>>> cases = {
      {"public daily", [](auto& r) { r.Repeat = "daily"; }},
      {"no key", [](auto& r) { r.RequestID = ""; }},
      {"nil key", [](auto& r) { r.RequestID = "00000000-0000-0000-0000-000000000000"; }},
      {"bad proposal", [](auto& r) { r.ProposalID = "p-1"; }},
      {"no source", [](auto& r) { r.BrowserSourceID = ""; }},
      {"blank instructions", [](auto& r) { r.Instructions = " \n\t"; }},
      {"4,001 bytes", [](auto& r) { r.Instructions = std::string(4001, 'x'); }},
      {"blank title", [](auto& r) { r.Title = "  "; }},
      {"201-byte title", [](auto& r) { r.Title = std::string(201, 't'); }},
  };
  for (auto& [name, change] : cases) {
    BrowserWorkflowRequest r = publicRequest();
    change(r);
    auto got = scheduleBrowserWorkflow(host(), core::Context::Background(), r);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(grpccall::StatusCodeOf(got.error()), grpc::StatusCode::INVALID_ARGUMENT) << name;
    EXPECT_EQ(messageOf(got.error()), refusal) << name;
  }
  // No refused request may have reached the planner. The lock is still held during the last call
  // below, which must be refused before planning as well.
  core::MutexLock lock(browser_.mu);
  EXPECT_TRUE(browser_.publicPlans.empty());

  BrowserWorkflowRequest bad = publicRequest();
  bad.Notification = "sometimes";
  EXPECT_EQ(messageOf(scheduleBrowserWorkflow(host(), core::Context::Background(), bad).error()),
            "Choose a notification preference.");
}

TEST_F(WorkflowsTest, APublicWorkflowIsPlannedSavedAndNotRun) {
  BrowserWorkflowRequest r = publicRequest();
  // Exactly the limit, so it must be accepted and arrive unshortened.
  r.Instructions = std::string(4000, 'x');
  r.Timezone = "Europe/Berlin";
  auto got = scheduleBrowserWorkflow(host(), core::Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  auto out = core::Json::parse(*got);
  EXPECT_EQ(out["next_run_label"], "in 5 minutes");
  EXPECT_EQ(out["workflow"]["id"], "wf-1");
  EXPECT_FALSE(out.contains("run"));
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.publicPlans.size(), 1u);
    // A public request uses the parsed id directly as the base, with no research key in between.
    EXPECT_EQ(browser_.publicPlans[0].request_id(),
              core::NewUuidV5(*core::Uuid::Parse(kKey), "browser-schedule-plan").String());
    EXPECT_EQ(browser_.publicPlans[0].message().size(), 4000u);
  }
  // The requested zone replaces the one the planner gave.
  EXPECT_EQ(savedTrigger()["timezone"], "Europe/Berlin");
  core::MutexLock lock(work_.mu);
  ASSERT_EQ(work_.saves.size(), 1u);
  auto def = core::Json::parse(work_.saves[0].definition_json());
  EXPECT_EQ(def["title"], "Front page");
  EXPECT_EQ(def["notification"], "changes");
  // Compared as text, so the order of the members counts too.
  EXPECT_EQ(work_.saves[0].source_evidence_json(),
            R"({"sources":[{"id":")" + kSource + R"(","kind":"browser"}]})");
  // The code doesn't set these two fields, so they arrive with their protobuf defaults.
  EXPECT_EQ(work_.saves[0].id(), "");
  EXPECT_EQ(work_.saves[0].expected_revision(), 0);
  EXPECT_TRUE(work_.runs.empty());
}

TEST_F(WorkflowsTest, ResearchTriggers) {
  // The Tokyo case shows a custom schedule falling back to UTC, while "minutes" keeps New York. "0
  // 9 * *" has four fields and "0 9 * * 1 2" has six, so both are refused.
  struct Case {
    std::string repeat, schedule, zone;
    std::string want;  // the trigger, or the refusal
  } cases[] = {
      {"now", "", "", R"({"enabled":true,"id":"manual","kind":"manual"})"},
      {"custom", " 0  9 * * 1-5 ", "Asia/Tokyo",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * 1-5","timezone":"UTC"})"},
      {"minutes", "", "America/New_York",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"*/5 * * * *","timezone":"America/New_York"})"},
      {"minutes", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"*/5 * * * *","timezone":"UTC"})"},
      {"weekly", "", "",
       R"({"id":"t","kind":"cron","schedule":"0 9 * * 1","timezone":"Europe/Paris"})"},
      {"custom", "0 9 * *", "", "Choose run once, every five minutes, daily or weekly."},
      {"custom", "0 9 * * 1 2", "", "Choose run once, every five minutes, daily or weekly."},
      {"hourly", "", "", "Choose run once, every five minutes, daily or weekly."},
      {"now", "", "Mars/Olympus", "Choose a valid time zone."},
      {"now", "", "../../etc/passwd", "Choose a valid time zone."},
      {"now", "", "/usr/share/zoneinfo/UTC", "Choose a valid time zone."},
  };
  for (const Case& k : cases) {
    BrowserWorkflowRequest r = researchRequest();
    r.Repeat = k.repeat;
    r.BrowserSchedule = k.schedule;
    r.Timezone = k.zone;
    auto got = researchTrigger(clock_.Now(), r, host().chatSchedule);
    // A trigger starts with a brace and a refusal doesn't, so the first character tells which
    // result is expected.
    if (k.want.front() == '{') {
      ASSERT_TRUE(got.ok()) << k.repeat << ": " << got.error().text();
      // Comparing the dumped text checks the sorted key order as well as the values.
      EXPECT_EQ(got->dump(), k.want) << k.repeat;
    } else {
      ASSERT_FALSE(got.ok()) << k.repeat << " " << k.zone;
      EXPECT_EQ(messageOf(got.error()), k.want) << k.repeat << " " << k.zone;
    }
  }
  // Replaced only after the loop, because the weekly case needs the original definition. An empty
  // list fails the rule of exactly one trigger.
  chatDefinition_ = core::Json::parse(R"({"triggers":[]})");
  BrowserWorkflowRequest r = researchRequest();
  r.Repeat = "once";
  EXPECT_EQ(messageOf(researchTrigger(clock_.Now(), r, host().chatSchedule).error()),
            "Browser schedule is unavailable.");
}

TEST_F(WorkflowsTest, ResearchIsPlannedFromItsStartPageAndRunNow) {
  BrowserWorkflowRequest r = researchRequest();
  r.BrowserTyping = {{"https://work.example", "tessaron", true}};
  auto got = scheduleBrowserWorkflow(host(), core::Context::Background(), r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(core::Json::parse(*got)["run"], core::Json::parse(R"({"id":"run-1"})"));
  // The source check ran once, with the id from the request.
  EXPECT_EQ(checked_, std::vector<std::string>{kSource});
  // Needs no chat schedule, since "now" never calls it.
  auto trigger = researchTrigger(clock_.Now(), r, {});
  ASSERT_TRUE(trigger.ok());
  // Rebuilds the chain by hand: the request id is the namespace of the research key, and that key
  // is the namespace of the plan, save and run ids below.
  core::Uuid key =
      *core::Uuid::Parse(researchRequestID(*trigger, "changes", *core::Uuid::Parse(kKey), r));
  {
    core::MutexLock lock(browser_.mu);
    ASSERT_EQ(browser_.researchPlans.size(), 1u);
    const auto& plan = browser_.researchPlans[0];
    EXPECT_EQ(plan.request_id(), core::NewUuidV5(key, "browser-research-plan").String());
    EXPECT_EQ(plan.start_url(), r.BrowserURL);
    EXPECT_TRUE(plan.confirmed());
    ASSERT_EQ(plan.typing_size(), 1);
    EXPECT_EQ(plan.typing(0).text(), "tessaron");
    EXPECT_TRUE(plan.typing(0).submit());
    EXPECT_EQ(plan.earlier_requests_size(), 0);
  }
  // The built trigger is saved in place of the planner's.
  EXPECT_EQ(savedTrigger(), *trigger);
  core::MutexLock lock(work_.mu);
  EXPECT_EQ(work_.saves[0].request_id(), core::NewUuidV5(key, "browser-schedule-save").String());
  ASSERT_EQ(work_.runs.size(), 1u);
  EXPECT_EQ(work_.runs[0].request_id(), core::NewUuidV5(key, "browser-schedule-run").String());
  EXPECT_EQ(work_.runs[0].workflow_id(), "wf-1");
  EXPECT_EQ(work_.runs[0].revision(), 1);
  EXPECT_EQ(work_.runs[0].inputs_json(), "{}");
}

TEST_F(WorkflowsTest, StartPages) {
  // A query and a missing path are accepted. The refused pages have a fragment, plain http, user
  // info or no host.
  for (auto [page, ok] :
       {std::pair{"https://work.example/a/b?q=1", true}, std::pair{"https://work.example", true},
        std::pair{"https://work.example/#top", false}, std::pair{"http://work.example/", false},
        std::pair{"https://me@work.example/", false}, std::pair{"https:///path", false}}) {
    BrowserWorkflowRequest r = researchRequest();
    r.BrowserURL = page;
    auto got = scheduleBrowserWorkflow(host(), core::Context::Background(), r);
    EXPECT_EQ(got.ok(), ok) << page;
    if (!ok) {
      EXPECT_EQ(messageOf(got.error()), "Choose an HTTPS starting page in the selected website.")
          << page;
    }
  }
  BrowserWorkflowRequest longPage = researchRequest();
  // The prefix has 21 characters, so the page is 4117 bytes long, over the limit of 4096.
  longPage.BrowserURL = "https://work.example/" + std::string(4096, 'a');
  EXPECT_FALSE(scheduleBrowserWorkflow(host(), core::Context::Background(), longPage).ok());
}

TEST_F(WorkflowsTest, TestRunsAreSavedDisabledUnderTheirOwnIds) {
  BrowserWorkflowRequest create = publicRequest();
  ASSERT_TRUE(scheduleBrowserWorkflow(host(), core::Context::Background(), create).ok());
  BrowserWorkflowRequest test = create;
  test.Action = "test-workflow";
  ASSERT_TRUE(scheduleBrowserWorkflow(host(), core::Context::Background(), test).ok());
  // A normal save leaves the planner's trigger without an "enabled" member; only the test adds
  // one, set to false.
  EXPECT_FALSE(savedTrigger(0).contains("enabled"));
  EXPECT_EQ(savedTrigger(1)["enabled"], false);
  core::MutexLock lock(work_.mu);
  ASSERT_EQ(work_.saves.size(), 2u);
  EXPECT_NE(work_.saves[0].request_id(), work_.saves[1].request_id());
  ASSERT_EQ(work_.runs.size(), 1u);  // only the test runs
  // A test puts one more derivation between the request id and the save id, which keeps it apart
  // from the first save.
  core::Uuid testKey = core::NewUuidV5(*core::Uuid::Parse(kKey), "browser-schedule-test");
  EXPECT_EQ(work_.saves[1].request_id(),
            core::NewUuidV5(testKey, "browser-schedule-save").String());
}

TEST_F(WorkflowsTest, TheResearchKeyFollowsTheRequest) {
  core::Uuid base = *core::Uuid::Parse(kKey);
  BrowserWorkflowRequest r = researchRequest();
  auto trigger = researchTrigger(clock_.Now(), r, {});
  ASSERT_TRUE(trigger.ok());
  std::string key = researchRequestID(*trigger, "changes", base, r);
  // An equal request built afresh gives the same id, so nothing but the content is hashed.
  EXPECT_EQ(key, researchRequestID(*trigger, "changes", base, researchRequest()));
  // The name is the compact array; the trigger's keys are sorted whatever order they came in.
  core::Json shuffled = core::Json::parse(R"({"kind":"manual","id":"manual","enabled":true})");
  EXPECT_EQ(researchRequestID(shuffled, "changes", base, r), key);
  // The six elements written out by hand: source, page, title, instructions, trigger,
  // notification. Spaces or another order would give a different id.
  std::string name = R"([")" + kSource +
                     R"(","https://work.example/search?q=tessaron",)"
                     R"("Front page","Watch the front page",)"
                     R"({"enabled":true,"id":"manual","kind":"manual"},"changes"])";
  EXPECT_EQ(key, core::NewUuidV5(base, name).String());
  BrowserWorkflowRequest typed = r;
  typed.BrowserTyping = {{"https://work.example", "tessaron", false}};
  std::string withGrant = researchRequestID(*trigger, "changes", base, typed);
  EXPECT_NE(withGrant, key);
  // Turning on submit alone must change the id: the permission differs although site and text are
  // the same.
  typed.BrowserTyping[0].Submit = true;
  EXPECT_NE(researchRequestID(*trigger, "changes", base, typed), withGrant);
  // Drops the closing bracket of the six-element name and appends the grants as a seventh element.
  // Their members stay in the order site, text, submit, which isn't alphabetical.
  EXPECT_EQ(withGrant,
            core::NewUuidV5(
                base, name.substr(0, name.size() - 1) +
                          R"(,[{"site":"https://work.example","text":"tessaron","submit":false}]])")
                .String());
}

TEST_F(WorkflowsTest, PlannerAnswers) {
  {
    // The lock ends with the block, before the call below makes the fake's handler read these
    // fields.
    core::MutexLock lock(browser_.mu);
    browser_.planDefinition = "";
    browser_.planMessage = "That site has nothing to watch.";
  }
  auto declined = scheduleBrowserWorkflow(host(), core::Context::Background(), publicRequest());
  ASSERT_FALSE(declined.ok());
  // A declined plan has its own status code, so a caller can tell it from bad input, and carries
  // the planner's message unchanged.
  EXPECT_EQ(grpccall::StatusCodeOf(declined.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(messageOf(declined.error()), "That site has nothing to watch.");
  // The first three cases fail on the definition, before anything is saved. A single empty object
  // is enough of a trigger to reach the save, so the last two fail on the saved workflow's empty
  // id and zero revision.
  struct Case {
    std::string definition, workflow, want;
  } cases[] = {
      {"[1]", "", "Browser workflow proposal is unavailable."},
      {R"({"triggers":[]})", "", "Browser schedule is unavailable."},
      {R"({"triggers":[{},{}]})", "", "Browser schedule is unavailable."},
      {R"({"triggers":[{}]})", R"({"id":"","revision":1})",
       "Saved browser workflow is unavailable."},
      {R"({"triggers":[{}]})", R"({"id":"w","revision":0})",
       "Saved browser workflow is unavailable."},
  };
  for (const Case& k : cases) {
    {
      core::MutexLock lock(browser_.mu);
      browser_.planDefinition = k.definition;
    }
    // An empty workflow text leaves the fake's usable answer in place.
    if (!k.workflow.empty()) {
      core::MutexLock lock(work_.mu);
      work_.workflow = k.workflow;
    }
    auto got = scheduleBrowserWorkflow(host(), core::Context::Background(), publicRequest());
    ASSERT_FALSE(got.ok()) << k.definition;
    EXPECT_EQ(messageOf(got.error()), k.want) << k.definition;
  }
}

}  // namespace
}  // namespace tessaron::browserconnector
