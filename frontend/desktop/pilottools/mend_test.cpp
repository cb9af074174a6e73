/*
 * Runs the mend_workflow tool and the specification reader against the mock pilot's real state. A
 * test builds a MendFixture, whose dependencies keep chat-dojo and interface events and count
 * backend calls, passes JSON arguments to the tool, and compares the answer and a copy of the
 * records with expected JSON. WorkflowMendTest turns the mock switch on, so a mend takes the
 * simulation road unless the test changes the build channel or the switch. The extraction test
 * needs no state and also checks that a specification written back reads the same.
 */
#include "frontend/desktop/pilottools/mend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/mutex.h"
#include "core/time.h"
#include "frontend/desktop/mockpilot/mockpilot.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

// Four simulated workflows: a specification at the top level only (with steps and a rule), one
// inside the definition only (a blocking slot and two slots of one kind), one without a
// definition, and a bare record.
constexpr char kWorkflows[] = R"([
  {"id": "wf-kpi", "title": "Weekly KPI digest", "revision": 3,
   "updated_at": "2026-01-01T00:00:00Z",
   "definition": {"version": 1, "title": "Weekly KPI digest"},
   "mend": {"schema_version": 1, "maturity": "learning", "autonomy_wall": "APPROVAL_GATED",
            "known": {"approval_mode": " ",
                      "steps": [{"id": "s1", "verb": " read_sheet "}, {"id": "s2", "verb": ""},
                                {"id": "s3", "verb": "draft_email"}],
                      "rules": ["Always target the staging branch"]},
            "open_slots": [{"id": "recipients", "kind": "audience", "status": "open",
                            "blocking": false, "question": "Who gets it?"}],
            "mend_count": 1, "last_mend_note": "First look"}},
  {"id": "wf-release", "title": "Release notes", "revision": 1,
   "definition": {"version": 1, "title": "Release notes",
     "mend": {"schema_version": 2, "maturity": "draft", "autonomy_wall": "APPROVAL_GATED",
              "known": {"approval_mode": "in_chat"},
              "open_slots": [
                {"id": "branch", "kind": "repo", "status": "open", "blocking": true,
                 "question": "Which branch?"},
                {"id": "cadence", "kind": "timing", "status": "open", "blocking": false,
                 "question": "How often?"},
                {"id": "day", "kind": "timing", "status": "open", "blocking": false,
                 "question": "Which day?"}],
              "mend_count": 0}}},
  {"id": "wf-invoice", "title": "Invoice chase", "revision": 5,
   "mend": {"schema_version": 1, "maturity": "learning", "autonomy_wall": "APPROVAL_GATED",
            "known": {},
            "open_slots": [{"id": "threshold", "kind": "amount", "status": "open",
                            "blocking": true, "question": "Above what?"}],
            "mend_count": 4}},
  {"id": "wf-standup", "title": "Standup notes"}
])";

// The mock pilot's real state and lock behind the tool, a fixed clock, and what the tool hands
// the chat dojo and the interface. Both of those must come after the state is let go.
class MendFixture {
 public:
  // The lambdas stored in deps_ capture this, so a fixture has to stay at the address it was built
  // at for as long as the tool may call them.
  explicit MendFixture(const char* workflows = kWorkflows)
      : clock_(core::Time(std::chrono::seconds(1'790'000'000))),
        state_(mockpilot::newLocalMockPilotState(clock_)) {
    // Replaces whatever records the new mock state starts with, so the indexes in SimCase count
    // from kWorkflows alone.
    setWorkflows(workflows);
    // With the switch at "1" this channel leads to the simulation; a test that wants the backend
    // sets "production" after construction.
    deps_.buildChannel = "local";
    deps_.clock = &clock_;
    // The lock spans the whole of fn, as the tool expects. That is also what lets expectStateFree
    // notice an event sent from inside fn.
    deps_.withMockWorkflows = [this](const std::function<void(std::vector<Json>&)>& fn) {
      mockpilot::LocalMockPilotState& s = *state_;
      core::MutexLock lock(s.mu);
      fn(s.workflows);
    };
    // Only counts the call and drops its arguments. A test that looks at the arguments puts its
    // own function here.
    deps_.mendBackendWorkflow = [this](const core::Context&, std::string_view, std::string_view,
                                       std::string_view, std::string_view, std::string_view) {
      ++backendCalls_;
      return Json{{"ok", true}};
    };
    // The lock is probed at the moment of the call, before the event is stored, because by the
    // time the test looks at events_ the state is free again in either case.
    deps_.recordStreamEvent = [this](chatdojo::StreamEvent e) {
      expectStateFree("chat-dojo record");
      events_.push_back(std::move(e));
    };
    deps_.emitMockPilotEvent = [this](std::string_view name, const Json& data) {
      expectStateFree("interface event");
      emitted_.emplace_back(name, data);
    };
  }

  // A fatal assertion returns from this function only: on unreadable text the old records stay,
  // the failure is recorded and the caller carries on.
  void setWorkflows(const char* text) {
    auto parsed = core::ParseJson(text);
    ASSERT_TRUE(parsed.ok());
    mockpilot::LocalMockPilotState& s = *state_;
    core::MutexLock lock(s.mu);
    s.workflows.assign(parsed->begin(), parsed->end());
  }
  // Returns a copy made under the lock, so a list taken before a mend can be compared with one
  // taken after it.
  std::vector<Json> workflows() {
    mockpilot::LocalMockPilotState& s = *state_;
    core::MutexLock lock(s.mu);
    return s.workflows;
  }
  // Goes through dump(), so the tool decodes real argument text. Malformed text cannot be written
  // as a Json value and is passed to toolMendWorkflowCtx directly.
  Json mend(const Json& args) {
    return toolMendWorkflowCtx(core::Context::Background(), deps_, args.dump());
  }

  // Open to the tests, which replace single dependencies between construction and the call.
  WorkflowMendDeps deps_;
  int backendCalls_ = 0;
  std::vector<chatdojo::StreamEvent> events_;
  std::vector<std::pair<std::string, Json>> emitted_;
  // Has to stay declared above state_: members are built in declaration order, and the state is
  // created from this clock.
  core::ManualClock clock_;

 private:
  // Tries the lock rather than waiting for it, so a callback made too early becomes a failure
  // naming the call instead of a test that may hang. A lock that was gained is released at once,
  // because workflows() needs it afterwards.
  void expectStateFree(const char* what) {
    mockpilot::LocalMockPilotState& s = *state_;
    if (s.mu.try_lock()) {
      s.mu.unlock();
    } else {
      ADD_FAILURE() << what << " made while the mock state is held";
    }
  }
  std::unique_ptr<mockpilot::LocalMockPilotState> state_;
};

// Google Test builds a new object for each test, so mock_ sets the switch anew before each body
// runs. A ScopedEnv inside a body overrides it for that scope.
class WorkflowMendTest : public ::testing::Test {
 protected:
  testing::ScopedEnv mock_{"TESSARON_LOCAL_MOCK_PILOT", "1"};
};

// Runs the same cases with the same expected errors on both channels, which shows that the refusal
// does not depend on the road. One fixture serves all the cases of a channel, so a single unwanted
// mend or call shows up in the checks after the loop.
TEST_F(WorkflowMendTest, RefusesArgumentsWithNothingToMendBeforeChoosingARoad) {
  struct Case {
    std::string args;
    std::string error;
  };
  const std::string nothing = "provide slot_id+value, rule(s), or note to mend the workflow";
  const std::string invalid = "invalid arguments for mend_workflow";
  // The first four decode but leave nothing to mend: a value without a slot, a workflow alone, or
  // blanks and a null rule. The others must fail to decode. "Note" with true belongs there because
  // keys match ignoring letter case; were the key ignored, the error would be the other one. The
  // last text is 262,144 letters plus 12 bytes of JSON around them, so it is over the limit.
  const std::vector<Case> cases = {
      {"{}", nothing},
      {R"({"value": "weekly"})", nothing},
      {R"({"workflow_id": "wf-kpi"})", nothing},
      {R"({"rule": "  ", "rules": [" ", null], "note": " ", "slot_id": ""})", nothing},
      {"", invalid},
      {"[]", invalid},
      {"null", invalid},
      {"{\"note\": \"x\"} trailing", invalid},
      {R"({"slot_id": 5})", invalid},
      {R"({"Note": true})", invalid},
      {R"({"rules": "one rule"})", invalid},
      {R"({"rules": ["ok", 2]})", invalid},
      {"{\"note\": \"" + std::string(kMaxMendWorkflowArgsBytes, 'x') + "\"}", invalid},
  };
  for (const char* channel : {"local", "production"}) {
    MendFixture f;
    f.deps_.buildChannel = channel;
    const std::vector<Json> before = f.workflows();
    for (const Case& c : cases) {
      // Cuts the text to 60 characters, which keeps the oversized case from flooding a failure
      // message.
      SCOPED_TRACE(std::string(channel) + ": " + c.args.substr(0, 60));
      Json r = toolMendWorkflowCtx(core::Context::Background(), f.deps_, c.args);
      // Compares the whole object, so an extra key beside "error" fails too.
      EXPECT_EQ(r, (Json{{"error", c.error}}));
    }
    // Whole records are compared, so even a changed revision or time stamp would count as a mend.
    EXPECT_EQ(f.workflows(), before);
    EXPECT_EQ(f.backendCalls_, 0);
    EXPECT_TRUE(f.events_.empty());
    EXPECT_TRUE(f.emitted_.empty());
  }
}

// Sends one set of padded arguments down each road. The backend must get them trimmed, with the
// rules as one text, and its answer must come back as it is; the simulation must give the rules
// back as a list.
TEST_F(WorkflowMendTest, BackendRoadGetsOneJoinedRuleAndAnswersUnchanged) {
  struct Road {
    std::optional<std::string> env;
    std::string channel;
    bool backend;
  };
  // Among these rows the simulation needs the switch to be exactly "1" and a channel other than
  // "production". The text " 1" with a leading blank does not count as on, while an empty channel
  // does not prevent the simulation.
  const std::vector<Road> roads = {
      {"1", "production", true}, {"1", "local", false}, {"1", "development", false},
      {"1", "", false},          {" 1", "local", true}, {std::nullopt, "local", true},
  };
  // Four rule texts go in and three come out: "rule" leads, the blank entry is dropped, and the
  // rest keep their order. Joined with "; " they give the text expected below.
  const Json args = {{"workflow_id", "  Release notes "},
                     {"slot_id", " branch "},
                     {"value", " staging "},
                     {"rule", " Tag every release "},
                     {"rules", {"Never push to main ", "  ", " cc the lead"}},
                     {"note", " Branch set "}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.env.value_or("(unset)") + " in \"" + road.channel + "\"");
    // Overrides the switch set by the test class for this row; nullopt stands for a variable that
    // is not set.
    testing::ScopedEnv env("TESSARON_LOCAL_MOCK_PILOT", road.env);
    MendFixture f;
    f.deps_.buildChannel = road.channel;
    const core::Context ctx = core::Context::Background();
    // Owns its texts, because the views handed to the backend need not outlive the call. The
    // context is kept as an address to check which object arrived.
    struct Call {
      const core::Context* ctx;
      std::string reference, slot, value, rules, note;
    };
    std::vector<Call> calls;
    // An error object, so the test shows that a backend failure is passed on as it is and not
    // wrapped or reworded.
    const Json answer = {{"error", "failed to save mended workflow: revision conflict"}};
    f.deps_.mendBackendWorkflow = [&](const core::Context& c, std::string_view reference,
                                      std::string_view slot, std::string_view value,
                                      std::string_view rules, std::string_view note) {
      calls.push_back({&c, std::string(reference), std::string(slot), std::string(value),
                       std::string(rules), std::string(note)});
      return answer;
    };
    const std::vector<Json> before = f.workflows();
    Json r = toolMendWorkflowCtx(ctx, f.deps_, args.dump());
    if (road.backend) {
      EXPECT_EQ(r, answer);
      ASSERT_EQ(calls.size(), 1u);
      // Compares addresses: the turn's own context has to reach the backend, not a copy or a fresh
      // one.
      EXPECT_EQ(calls[0].ctx, &ctx);
      EXPECT_EQ(calls[0].reference, "Release notes");
      EXPECT_EQ(calls[0].slot, "branch");
      EXPECT_EQ(calls[0].value, "staging");
      EXPECT_EQ(calls[0].rules, "Tag every release; Never push to main; cc the lead");
      EXPECT_EQ(calls[0].note, "Branch set");
      // The backend road must leave the simulated records alone and record no chat-dojo event.
      EXPECT_EQ(f.workflows(), before);
      EXPECT_TRUE(f.events_.empty());
    } else {
      EXPECT_TRUE(calls.empty());
      // The padded title "Release notes" was given as the reference, and the answer names the
      // record by its id.
      EXPECT_EQ(r.value("workflow_id", ""), "wf-release");
      EXPECT_EQ(r["rules_added"], (Json{"Tag every release", "Never push to main", "cc the lead"}));
    }
  }

  // Without a backend function the tool still answers an object, here on the production channel
  // where the mock switch is on but does not count.
  MendFixture f;
  f.deps_.buildChannel = "production";
  f.deps_.mendBackendWorkflow = nullptr;
  EXPECT_EQ(f.mend({{"note", "x"}}), (Json{{"error", "work service is unavailable"}}));
}

// One simulated mend: the arguments, the record that must change (none for a refusal) with the
// values it must then hold (JSON pointers into the record), and the answer's values.
struct SimCase {
  // Shown with each failure through SCOPED_TRACE, so it should say which rule the case stands for.
  const char* name;
  Json args;
  // The order is 0 wf-kpi, 1 wf-release, 2 wf-invoice, 3 wf-standup; inserting a record earlier in
  // kWorkflows shifts these indexes.
  int mended;  // index into kWorkflows, -1 for an error
  // Only the keys listed here are compared, so a case names just the values it is about. An
  // expected null still requires the key to be present.
  Json answer;
  std::vector<std::pair<const char*, Json>> stored;
};

// Each case starts from a fresh fixture, so its counts follow from kWorkflows. Without a
// workflow_id the slot chooses the record: "branch" exists only in wf-release, while "max-rows"
// exists nowhere and falls to the first record. A given reference may be an id, a title in any
// letter case or a part of one title; "e" occurs in several and finds nothing.
TEST_F(WorkflowMendTest, SimulationRoadMendsTheChosenRecord) {
  const Json none = nullptr;
  // The maturity follows the slots left open. Resolving "branch" takes wf-release from draft to
  // learning, since "cadence" and "day" are open but not blocking; with no slot left open a
  // workflow is active. A slot may be named by its kind only when one slot has that kind: "Repo"
  // resolves "branch", whereas "TIMING" fits two and is added as a fourth slot, at index 3. A
  // successful mend adds one to the count and to a stored revision, so wf-invoice goes from 4 to 5
  // and from 5 to 6.
  const std::vector<SimCase> cases = {
      {"a slot only the second workflow has, keys in other letter case",
       {{"Slot_ID", "branch"}, {"VALUE", " staging "}},
       1,
       {{"workflow_id", "wf-release"},
        {"workflow_title", "Release notes"},
        {"resolved_slot", "branch"},
        {"resolved_value", "staging"},
        {"rule_added", ""},
        {"rules_added", none},
        {"locked_rules", none},
        {"maturity", "learning"},
        {"mend_count", 1},
        {"remaining_open_slots", {"cadence", "day"}}},
       {{"/definition/mend/open_slots/0/status", "resolved"},
        {"/definition/mend/open_slots/0/resolved_value", "staging"},
        {"/definition/mend/last_mend_note", "Resolved branch = staging"},
        {"/definition/mend/schema_version", 2},
        {"/revision", 2}}},
      {"a slot no workflow has mends the first with a new resolved slot",
       {{"slot_id", "max-rows"}, {"value", "50"}},
       0,
       {{"workflow_id", "wf-kpi"},
        {"resolved_slot", "max-rows"},
        {"maturity", "learning"},
        {"remaining_open_slots", {"recipients"}}},
       {{"/mend/open_slots/1",
         {{"id", "max-rows"},
          {"kind", "rule_threshold"},
          {"status", "resolved"},
          {"blocking", false},
          {"question", "max-rows"},
          {"resolved_value", "50"}}},
        {"/revision", 4}}},
      {"the kind of two slots adds a slot; a blocking slot left open keeps the maturity",
       {{"workflow_id", "wf-release"}, {"slot_id", "TIMING"}, {"value", "weekly"}},
       1,
       {{"resolved_slot", "TIMING"},
        {"maturity", "draft"},
        {"remaining_open_slots", {"branch", "cadence", "day"}}},
       {{"/definition/mend/open_slots/3/id", "TIMING"},
        {"/definition/mend/open_slots/3/kind", "rule_threshold"},
        {"/definition/mend/open_slots/1/status", "open"}}},
      {"the kind of one slot resolves it; a title ignoring case",
       {{"workflow_id", " release NOTES "}, {"slot_id", "Repo"}},
       1,
       {{"resolved_slot", "branch"}, {"resolved_value", ""}, {"maturity", "learning"}},
       {{"/definition/mend/open_slots/0/status", "resolved"},
        {"/definition/mend/last_mend_note", "Resolved branch = "}}},
      {"a rule given twice in other letter case is added once",
       {{"rule", "Cc the team lead"}, {"rules", {"cc THE team lead", "  ", nullptr}}},
       0,
       {{"rule_added", "Cc the team lead"},
        {"rules_added", {"Cc the team lead"}},
        {"locked_rules", {"Always target the staging branch", "Cc the team lead"}},
        {"resolved_slot", ""}},
       {{"/mend/last_mend_note", "Added rule: Cc the team lead"}}},
      {"a rule the workflow holds is not added again, found by a part of its title",
       {{"workflow_id", "Weekly KPI"}, {"rule", " always target the STAGING branch "}},
       0,
       {{"rule_added", "always target the STAGING branch"},
        {"rules_added", none},
        {"locked_rules", {"Always target the staging branch"}},
        {"mend_count", 2}},
       {{"/mend/last_mend_note", "First look"},
        {"/mend/known/rules", {"Always target the staging branch"}}}},
      {"the last open slot makes the workflow active",
       {{"workflow_id", "wf-invoice"}, {"slot_id", "threshold"}, {"value", "500"}},
       2,
       {{"maturity", "active"}, {"remaining_open_slots", Json::array()}, {"mend_count", 5}},
       {{"/definition/version", 1},
        {"/definition/title", "Invoice chase"},
        {"/definition/mend/maturity", "active"},
        {"/revision", 6}}},
      {"a note given with a slot and rules is the mend note",
       {{"workflow_id", "wf-kpi"},
        {"slot_id", "recipients"},
        {"value", "ops@example.com"},
        {"rules", {"Skip holidays"}},
        {"note", "  Set the recipients  "}},
       0,
       {{"maturity", "active"}, {"rule_added", "Skip holidays"}},
       {{"/mend/last_mend_note", "Set the recipients"}}},
      {"without a note, added rules are noted before the slot",
       {{"workflow_id", "wf-kpi"},
        {"slot_id", "recipients"},
        {"value", "ops"},
        {"rules", {"Skip holidays", "Attach the sheet"}}},
       0,
       {{"rule_added", "Skip holidays; Attach the sheet"}},
       {{"/mend/last_mend_note", "Added rule: Skip holidays; Attach the sheet"}}},
      {"a record without a definition gets one",
       {{"workflow_id", "Standup notes"}, {"rule", "Post by 10am"}},
       3,
       {{"workflow_id", "wf-standup"}, {"maturity", "active"}, {"mend_count", 1}},
       {{"/definition/version", 1},
        {"/definition/title", "Standup notes"},
        {"/mend/schema_version", 1},
        {"/mend/autonomy_wall", "APPROVAL_GATED"},
        {"/mend/known/rules", {"Post by 10am"}}}},
      {"a workflow no record is",
       {{"workflow_id", "  Payroll  "}, {"note", "x"}},
       -1,
       {{"error", "workflow \"Payroll\" not found"}},
       {}},
      {"a part of several titles names none",
       {{"workflow_id", "e"}, {"note", "x"}},
       -1,
       {{"error", "workflow \"e\" not found"}},
       {}},
  };
  // Taken from a separate fixture that no mend touches, as the reference for the records a case
  // must leave alone.
  const std::vector<Json> original = MendFixture().workflows();
  for (const SimCase& c : cases) {
    SCOPED_TRACE(c.name);
    MendFixture f;
    Json r = f.mend(c.args);
    std::vector<Json> after = f.workflows();
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(after.size(), original.size());
    for (const auto& item : c.answer.items()) {
      // A missing key is compared as the text "(missing)", so it cannot pass for an expected null
      // such as "rules_added".
      EXPECT_EQ(r.contains(item.key()) ? r[item.key()] : Json("(missing)"), item.value())
          << item.key();
    }
    if (c.mended < 0) {
      // A refusal carries "error" alone, changes no record and sends nothing to the chat dojo or
      // the interface.
      EXPECT_EQ(r.size(), 1u);
      EXPECT_EQ(after, original);
      EXPECT_TRUE(f.events_.empty());
      EXPECT_TRUE(f.emitted_.empty());
      continue;
    }
    EXPECT_EQ(r["ok"], true);
    // The mend may touch the chosen record only; the others must be equal down to their time
    // stamps.
    for (size_t i = 0; i < after.size(); ++i) {
      if (static_cast<int>(i) != c.mended) {
        EXPECT_EQ(after[i], original[i]) << i;
      }
    }
    const Json& record = after[c.mended];
    // The mend is written to both places, wherever it was read from: wf-kpi starts with the
    // top-level copy only and wf-release with the definition's only.
    EXPECT_EQ(record["mend"], record["definition"]["mend"]);
    // The manual clock is not moved during a case, so the stamp can be compared exactly.
    EXPECT_EQ(record["updated_at"], core::FormatRFC3339(f.clock_.Now()));
    for (const auto& [pointer, want] : c.stored) {
      Json::json_pointer p(pointer);
      EXPECT_EQ(record.contains(p) ? record[p] : Json("(missing)"), want) << pointer;
    }
    // Exactly one event of each sort for one mend, checked fatally because the first element is
    // read next.
    ASSERT_EQ(f.events_.size(), 1u);
    EXPECT_EQ(f.events_[0].Kind, "workflow_mended");
    EXPECT_EQ(f.events_[0].WorkflowID, r["workflow_id"]);
    EXPECT_EQ(f.events_[0].Outcome, "ok");
    ASSERT_EQ(f.emitted_.size(), 1u);
    // The interface event carries null as its data, so it says that something changed but not
    // which workflow.
    EXPECT_EQ(f.emitted_[0], (std::pair<std::string, Json>{"work:changed", nullptr}));
  }
}

// Makes two mends on one fixture and reads the events in order. The first names neither workflow
// nor slot and so goes to wf-kpi, the first record.
TEST_F(WorkflowMendTest, SimulationRoadRecordsTheMendForTheChatDojo) {
  MendFixture f;
  f.mend({{"rule", "Skip holidays"}});
  f.mend({{"workflow_id", "wf-invoice"}, {"slot_id", "threshold"}});
  ASSERT_EQ(f.events_.size(), 2u);
  const chatdojo::StreamEvent& kpi = f.events_[0];
  EXPECT_EQ(kpi.SourceKind, "workflow");
  EXPECT_EQ(kpi.TriggerKind, "chat_request");
  // The record's own approval_mode is a single blank, which must not be reported as the mode.
  EXPECT_EQ(kpi.ApprovalMode, "approval_gated");
  // Three steps give two verbs: " read_sheet " is trimmed and the empty verb of s2 is left out.
  EXPECT_EQ(kpi.StepVerbs, (std::vector<std::string>{"read_sheet", "draft_email"}));
  EXPECT_EQ(kpi.LocalSummary, "Mended workflow \"Weekly KPI digest\" (Added rule: Skip holidays).");
  // No value was given, so the note would end in "= "; the summary shows it without the trailing
  // blank, although the stored note keeps it.
  EXPECT_EQ(f.events_[1].LocalSummary, "Mended workflow \"Invoice chase\" (Resolved threshold =).");
}

// Mends a record in the backend's form, whose version is a text. The mend must not turn it into a
// number, drop the resolved slot or lose definition keys it has no use for.
TEST_F(WorkflowMendTest, BackendFormKeepsItsSlotsRulesAndVersionText) {
  MendFixture f(R"([{"id": "wf-deploy", "title": "Deploy review", "revision": 7,
    "definition": {"enabled": false, "steps_json": "[]",
      "mend": {"schema_version": "mend.workflow.v1", "maturity": "draft",
               "autonomy_wall": "APPROVAL_GATED",
               "known": {"rules": ["Never push to main"]},
               "open_slots": [
                 {"id": "reviewer", "kind": "rule", "status": "open", "blocking": true,
                  "question": "Who reviews?"},
                 {"id": "window", "kind": "rule", "status": "resolved", "blocking": false,
                  "question": "window", "answer": "weekdays"}],
               "mend_count": 2, "last_mend_note": "Resolved window = weekdays"}}}])");
  // Only a rule is added, so the blocking slot "reviewer" stays open and the maturity stays draft.
  // "window" is already resolved and is not among the remaining slots; the count goes from 2 to 3.
  Json r = f.mend({{"rule", "Tag the release"}});
  EXPECT_EQ(r["remaining_open_slots"], (Json{"reviewer"}));
  EXPECT_EQ(r["maturity"], "draft");
  EXPECT_EQ(r["mend_count"], 3);
  EXPECT_EQ(r["locked_rules"], (Json{"Never push to main", "Tag the release"}));

  // Copies the record, because the list returned by workflows() is gone at the end of this
  // statement.
  const Json record = f.workflows().at(0);
  // Both copies get the same checks, the top-level one having been created by this mend.
  for (const char* at : {"/mend", "/definition/mend"}) {
    SCOPED_TRACE(at);
    const Json& mend = record[Json::json_pointer(at)];
    EXPECT_EQ(mend["schema_version"], "mend.workflow.v1");
    ASSERT_EQ(mend["open_slots"].size(), 2u);
    EXPECT_EQ(mend["open_slots"][0]["id"], "reviewer");
    EXPECT_EQ(mend["open_slots"][0]["blocking"], true);
    EXPECT_EQ(mend["open_slots"][1]["status"], "resolved");
    EXPECT_EQ(mend["known"]["rules"], (Json{"Never push to main", "Tag the release"}));
    EXPECT_EQ(mend["last_mend_note"], "Added rule: Tag the release");
  }
  // These keys are not part of the mend and must survive the rewriting of the definition around
  // it.
  EXPECT_EQ(record["definition"]["enabled"], false);
  EXPECT_EQ(record["definition"]["steps_json"], "[]");
  EXPECT_EQ(record["revision"], 8);

  // Reading the result again shows that the text form survives a full round: it counts as version
  // 1 and keeps its form, so the next mend writes the text again.
  std::optional<WorkflowMendSpec> again = extractWorkflowMendSpec(&record);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->versionForm, MendVersionForm::kBackendText);
  EXPECT_EQ(again->spec.SchemaVersion, 1);
  EXPECT_EQ(again->spec.OpenSlots.size(), 2u);
}

// Covers which of the two places wins and which versions are refused, then writes each accepted
// specification and reads it back.
TEST(ExtractWorkflowMendSpecTest, ReadsTheDefinitionsMendThenTheRecords) {
  struct Case {
    const char* record;  // nullptr: no record
    // Zero can stand for "none" because a stored version of 0 is itself refused, so no accepted
    // case needs that value.
    int64_t version;     // 0: none
    MendVersionForm form = MendVersionForm::kNumber;
  };
  // With 4 in the definition and 5 at the top the answer is 4. A definition whose version is "x"
  // does not read, so the top-level 3 is used, and a null or textual definition falls through in
  // the same way. The backend's text must match exactly: a leading blank or "v2" gives none. One
  // badly typed key, such as "open_slots" holding a text, rejects the whole object.
  const std::vector<Case> cases = {
      {nullptr, 0},
      {"[1, 2]", 0},
      {R"({"mend": {"schema_version": 1, "extra": true}})", 1},
      {R"({"definition": {"mend": {"schema_version": "mend.workflow.v1"}}})", 1,
       MendVersionForm::kBackendText},
      {R"({"mend": {"schema_version": "mend.workflow.v2"}})", 0},
      {R"({"mend": {"schema_version": " mend.workflow.v1"}})", 0},
      {R"({"mend": {"schema_version": 0}})", 0},
      {R"({"mend": {"maturity": "learning"}})", 0},
      {R"({"mend": {"schema_version": 1.5}})", 0},
      {R"({"mend": {"schema_version": -3}})", 0},
      {R"({"mend": "plain text"})", 0},
      {R"({"mend": {"schema_version": 2, "open_slots": "not a list"}})", 0},
      {R"({"definition": {"mend": {"schema_version": 4}}, "mend": {"schema_version": 5}})", 4},
      {R"({"definition": {"mend": {"schema_version": "x"}}, "mend": {"schema_version": 3}})", 3},
      {R"({"definition": {"mend": null}, "mend": {"schema_version": 2}})", 2},
      {R"({"definition": "text", "mend": {"schema_version": 2}})", 2},
      {R"({"definition": {"mend": {"schema_version": 4}}, "mend": null})", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record ? c.record : "(no record)");
    // Stays empty for the case without a record, which becomes the null pointer passed below.
    std::optional<Json> record;
    if (c.record) {
      auto parsed = core::ParseJson(c.record);
      ASSERT_TRUE(parsed.ok());
      record = std::move(*parsed);
    }
    std::optional<WorkflowMendSpec> m = extractWorkflowMendSpec(record ? &*record : nullptr);
    if (c.version == 0) {
      EXPECT_FALSE(m.has_value());
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->spec.SchemaVersion, c.version);
    EXPECT_EQ(m->versionForm, c.form);
    // What is written back reads back as the same specification in the same form.
    Json holder = {{"mend", workflowMendSpecJson(*m)}};
    std::optional<WorkflowMendSpec> again = extractWorkflowMendSpec(&holder);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->versionForm, c.form);
    // Compares the JSON forms, which covers the written fields and the version's form at once.
    EXPECT_EQ(workflowMendSpecJson(*again), holder["mend"]);
  }
}

}  // namespace
}  // namespace tessaron::pilottools
