// The agents records and calls over a substitute backend that records what was sent.
#include "frontend/desktop/assistantbridge/agents.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"

namespace tessaron::assistantbridge {
namespace {

// The bridge runs unchanged over this backend: each override notes its method name, then an Answer
// overload builds the reply, in part from the public fields, which a test sets before the call.
// Some overloads also keep the request's id, name or limit, so a test can read what was sent after
// the bridge's own trimming and clamping.
class Recording final : public connection::AgentsBackend {
 public:
  std::vector<std::string> calls;
  // Starts at -1, a value no case expects, so an expected 0 cannot pass merely because no limit
  // was sent.
  int32_t limit = -1;
  std::string sentID;
  agentspb::Agent agent;
  agentspb::Run run;
  agentspb::Proposal proposal;
  // False makes CreateVersion succeed with its version field unset.
  bool versionAnswered = true;

// Overload resolution picks the Answer by request type, so each method in the backend's list needs
// an overload taking its request, or this class does not compile.
#define TESSARON_RECORD(M)                                                                   \
  core::Result<agentspb::M##Response> M(const core::Context&, const agentspb::M##Request& r) \
      override {                                                                             \
    calls.push_back(#M);                                                                     \
    return Answer(r);                                                                        \
  }
  TESSARON_AGENTS_BACKEND_METHODS(TESSARON_RECORD)
#undef TESSARON_RECORD

 private:
  agentspb::CreateAgentResponse Answer(const agentspb::CreateAgentRequest& r) {
    agentspb::CreateAgentResponse out;
    *out.mutable_agent() = agent;
    sentID = r.name();
    return out;
  }
  agentspb::CreateVersionResponse Answer(const agentspb::CreateVersionRequest& r) {
    agentspb::CreateVersionResponse out;
    sentID = r.agent_id();
    if (versionAnswered) out.mutable_version()->set_actions(r.actions());
    return out;
  }
  agentspb::DecideProposalResponse Answer(const agentspb::DecideProposalRequest&) {
    agentspb::DecideProposalResponse out;
    *out.mutable_proposal() = proposal;
    return out;
  }
  agentspb::GetAgentResponse Answer(const agentspb::GetAgentRequest& r) {
    sentID = r.id();
    agentspb::GetAgentResponse out;
    *out.mutable_agent() = agent;
    return out;
  }
  agentspb::GetRunResponse Answer(const agentspb::GetRunRequest&) {
    agentspb::GetRunResponse out;
    *out.mutable_run() = run;
    return out;
  }
  agentspb::ListAgentsResponse Answer(const agentspb::ListAgentsRequest&) { return {}; }
  agentspb::ListEventsResponse Answer(const agentspb::ListEventsRequest& r) {
    limit = r.limit();
    return {};
  }
  agentspb::ListModelsResponse Answer(const agentspb::ListModelsRequest&) { return {}; }
  agentspb::ListProposalsResponse Answer(const agentspb::ListProposalsRequest& r) {
    limit = r.limit();
    // One proposal comes back whatever status or limit was asked for, which lets the tests call
    // at(0).
    agentspb::ListProposalsResponse out;
    *out.add_proposals() = proposal;
    return out;
  }
  agentspb::ListRunsResponse Answer(const agentspb::ListRunsRequest& r) {
    limit = r.limit();
    return {};
  }
  agentspb::ListSourcesResponse Answer(const agentspb::ListSourcesRequest&) { return {}; }
  agentspb::RunVersionResponse Answer(const agentspb::RunVersionRequest&) {
    agentspb::RunVersionResponse out;
    out.set_run_id("run-1");
    return out;
  }
  agentspb::SetEnabledResponse Answer(const agentspb::SetEnabledRequest&) {
    agentspb::SetEnabledResponse out;
    *out.mutable_agent() = agent;
    return out;
  }
  agentspb::TestVersionResponse Answer(const agentspb::TestVersionRequest& r) {
    limit = r.limit();
    return {};
  }
};

class AgentsTest : public ::testing::Test {
 protected:
  // Declared before bridge_ because members are initialised in declaration order and bridge_ is
  // built from it. The pointer is shared, so changes a test makes to the fields show in later
  // calls.
  std::shared_ptr<Recording> backend_ = std::make_shared<Recording>();
  AgentsBridge bridge_{backend_};
};

TEST_F(AgentsTest, RecordsFromMessages) {
  backend_->agent.set_id("a-1");
  backend_->agent.set_name("Triage");
  backend_->agent.mutable_created_at()->set_seconds(1'766'188'800);  // 2025-12-20
  // The 0.9 s has to be cut off, not rounded: the text expected below ends in 00:00:00Z, where
  // rounding would give 00:00:01Z.
  backend_->agent.mutable_created_at()->set_nanos(900'000'000);
  auto got = bridge_.AgentGet("  a-1 \n");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(backend_->sentID, "a-1");
  EXPECT_EQ(ToJson(*got), (core::Json{{"id", "a-1"},
                                      {"name", "Triage"},
                                      {"enabled", false},
                                      {"created_at", "2025-12-20T00:00:00Z"},
                                      {"version", nullptr}}));
  backend_->agent.mutable_current_version()->set_version(3);
  EXPECT_EQ(ToJson(*bridge_.AgentGet("a-1"))["version"]["version"], 3);
  // The backend still answers with version 3 here; the null comes from the conversion, which
  // leaves the version out for AgentSetEnabled.
  EXPECT_TRUE(ToJson(*bridge_.AgentSetEnabled("a-1", true))["version"].is_null());

  backend_->run.set_id("run-1");
  // Writing 0 through the mutable accessor makes the field present, so it reads as the epoch,
  // while finished_at was not touched and gives an empty string. Presence decides, not the value.
  backend_->run.mutable_started_at()->set_seconds(0);
  core::Json run = ToJson(*bridge_.AgentRun("run-1"));
  EXPECT_EQ(run["started_at"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(run["finished_at"], "");

  // The payload is JSON itself but has to come out as one string equal to the input, not as a
  // nested object.
  const std::string payload = R"({"to":"ops@example.com","body":"Ship it"})";
  backend_->proposal.set_payload(payload);
  auto listed = bridge_.AgentProposals("pending", 500);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(backend_->limit, 200);
  EXPECT_EQ(ToJson(listed->at(0))["payload"], payload);
  // Bytes that are not text still give a JSON answer.
  backend_->proposal.set_payload(std::string("\xff\xfe", 2));
  EXPECT_NO_THROW(core::WriteJsonOrNull(ToJson(bridge_.AgentProposals("", 1)->at(0))));
}

TEST_F(AgentsTest, ClampsChecksAndEmptyLists) {
  struct Case {
    std::function<void()> call;
    int32_t sent;
  };
  const std::vector<Case> cases = {
      {[&] { (void)bridge_.AgentTestVersion("a", "v", 80); }, 50},
      {[&] { (void)bridge_.AgentTestVersion("a", "v", -3); }, 0},
      {[&] { (void)bridge_.AgentRuns("a", "", 500); }, 200},
      {[&] { (void)bridge_.AgentEvents(500); }, 200},
      {[&] { (void)bridge_.AgentEvents(25); }, 25},
  };
  // Each call overwrites limit, so the check sees the value that row sent: 80 becomes 50 and -3
  // becomes 0, while 25 is within range and passes through.
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(backend_->limit, c.sent);
  }
  auto tested = bridge_.AgentTestVersion("a", "v", 5);
  ASSERT_TRUE(tested.ok());
  EXPECT_FALSE(tested->has_value());  // no runs: null
  auto list = bridge_.AgentsList();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());

  // Emptied so that the check below covers just the two refused calls: neither may reach the
  // backend.
  backend_->calls.clear();
  EXPECT_EQ(bridge_.AgentCreate(" \t ").error().text(), "agent name is required");
  AgentVersionInput in;
  in.AgentID = "  ";
  EXPECT_EQ(bridge_.AgentSaveVersion(in).error().text(), "agent_id is required");
  EXPECT_TRUE(backend_->calls.empty());
  in.AgentID = " a-1";
  in.Actions = R"([{"kind":"email"}])";
  auto saved = bridge_.AgentSaveVersion(in);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(backend_->sentID, " a-1");  // sent untrimmed
  EXPECT_EQ(saved->Actions, in.Actions);
  backend_->versionAnswered = false;
  EXPECT_EQ(bridge_.AgentSaveVersion(in).error().text(), "save returned no version");

  AgentsBridge none(nullptr);
  EXPECT_EQ(none.AgentsList().error().text(), kAgentsNotConfigured);
  // An empty name would also fail its own check, so this text proves that the null backend is
  // tested first.
  EXPECT_EQ(none.AgentCreate("").error().text(), kAgentsNotConfigured);
}

}  // namespace
}  // namespace tessaron::assistantbridge
