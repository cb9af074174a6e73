// Task-invitation links and their acceptance against a scripted work service on loopback: the
// link table, what keeps or clears the pending invitation, the refused replies, and the switch.
#include "frontend/desktop/workflows/invitations.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::workflows {
namespace {

namespace pb = ::tessaron::work::v1;

// The one spelling that is accepted: the table below also gives this same UUID in upper case, in
// braces, with a "urn:uuid:" prefix and without dashes, and each of those is refused.
constexpr char kID[] = "0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";

// The rows that end in "#" pass through the suffix cut in taskInvitationID. "?#" loses its "#" and
// reaches linkID as a bare "?", which is accepted; "##" loses only one, and the other still
// refuses the link.
TEST(TaskInvitationLink, Table) {
  const std::string id = kID;
  const struct {
    std::string link;
    bool accepted;
  } cases[] = {
      {"tessaron://task-invitation/" + id, true},
      {"TESSARON://task-invitation/" + id, true},
      {"tessaron://task-invitation/" + id + "#", true},
      {"tessaron://task-invitation/" + id + "?", true},
      {"tessaron://task-invitation/" + id + "?#", true},
      {"tessaron://task-invitation/" + id + "#x", false},
      {"tessaron://task-invitation/" + id + "##", false},
      {"tessaron://task-invitation/" + id + "?a=1", false},
      {"tessaron://Task-Invitation/" + id, false},
      {"tessaron://user@task-invitation/" + id, false},
      {"tessaron://task-invitation:80/" + id, false},
      {"tessaron://task-invitation//" + id, false},
      {"tessaron://task-invitation/0B7C1D1E-2F3A-4B5C-8D9E-0F1A2B3C4D5E", false},
      {"tessaron://task-invitation/{" + id + "}", false},
      {"tessaron://task-invitation/urn:uuid:" + id, false},
      {"tessaron://task-invitation/0b7c1d1e2f3a4b5c8d9e0f1a2b3c4d5e", false},
      {"tessaron://task-invitation/00000000-0000-0000-0000-000000000000", false},
      {"tessaron://dashboard-access/" + id, false},
      {"https://task-invitation/" + id, false},
      {"tessaron:task-invitation/" + id, false},
      {"#", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A refused link yields an empty string rather than an error, so one comparison covers both
    // outcomes.
    EXPECT_EQ(taskInvitationID(c.link), c.accepted ? id : "") << c.link;
  }
}

// Records the id before it looks at the status, so a refused call shows in seen as well. A test
// that finds seen empty has therefore proved that no call arrived, not merely that none succeeded.
class AcceptService : public workv1::WorkServiceServer {
 public:
  grpc::Status AcceptWorkflowInvitation(grpc::ServerContext*,
                                        const pb::AcceptWorkflowInvitationRequest* request,
                                        pb::AcceptWorkflowInvitationResponse* response) override {
    // gRPC runs handlers on its own threads, not on the test's, so the recording takes the lock.
    std::lock_guard lock(mu);
    seen.push_back(request->id());
    if (!status.ok()) return status;
    *response = reply;
    return grpc::Status::OK;
  }
  std::mutex mu;
  // A default grpc::Status is OK, so a test that leaves this alone gets the reply below.
  grpc::Status status;
  pb::AcceptWorkflowInvitationResponse reply;
  std::vector<std::string> seen;
};

// The owner's side, as App keeps it: one pending id, cleared only when it still holds that id.
class InvitationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = workv1::NewWorkServiceClient(backend_.Dial());
    // The reply names the company the fixture starts in, so no switch happens unless a test
    // changes one of the two.
    service_.reply.set_workflow_id("wf-shared");
    service_.reply.set_organization_id("org-a");
  }

  // The callbacks capture this, so fields such as signInError or switchTo may still be changed
  // after Deps() returns. The client pointer and the lifetime are taken at the time of the call
  // and must be set before it.
  InvitationDeps Deps() {
    InvitationDeps d;
    d.remember = [this](const std::string& id) { pending = id; };
    d.clear = [this](const std::string& id) {
      if (pending == id) pending.clear();
    };
    d.authState = [this] { return State(); };
    d.signIn = [this]() -> core::Result<InvitationAuth> {
      ++signIns;
      if (signInError) return *signInError;
      signedIn = true;
      return State();
    };
    d.switchOrganization = [this]() -> core::Result<InvitationAuth> {
      ++switches;
      if (switchError) return *switchError;
      // Moves to switchTo whatever company the reply named, which lets a test land in the wrong
      // one. On a switchError the company stays as it was.
      organization = switchTo;
      return State();
    };
    d.work = client_.get();
    d.lifetime = lifetime;
    return d;
  }

  // The JSON carries only the company, so the text a test compares shows whether the state before
  // or after a switch was returned.
  InvitationAuth State() {
    return {signedIn, organization, core::Json{{"organization_id", organization}}};
  }

  // Folds both outcomes into one string: the error's text, or the destination's JSON by way of
  // to_json, with the keys in the order to_json sets them.
  std::string Open(std::string_view id) {
    auto out = openTaskInvitation(Deps(), id);
    if (!out.ok()) return out.error().text();
    core::Json j = *out;
    return j.dump();
  }

  // Members are destroyed in reverse order: the client goes first, then the backend, then the
  // service, which thus outlives the backend that was given its address.
  AcceptService service_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<workv1::WorkServiceClient> client_;
  core::Context lifetime;

  std::string pending;
  bool signedIn = true;
  std::string organization = "org-a";
  std::string switchTo = "org-a";
  std::optional<core::Error> signInError;
  std::optional<core::Error> switchError;
  int signIns = 0;
  int switches = 0;
};

TEST_F(InvitationTest, OpensInTheSameCompanyAndClearsThePendingId) {
  EXPECT_EQ(Open(kID), R"({"workflow_id":"wf-shared","auth":{"organization_id":"org-a"}})");
  EXPECT_EQ(service_.seen, std::vector<std::string>{kID});
  EXPECT_EQ(pending, "");
  EXPECT_EQ(switches, 0);
}

// The id is checked before remember is called. In the other order a malformed id would push out
// the valid one that is already pending.
TEST_F(InvitationTest, AnIdNotInCanonicalFormChangesNothing) {
  pending = "other";
  for (const char* id :
       {"0B7C1D1E-2F3A-4B5C-8D9E-0F1A2B3C4D5E", "", "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_EQ(Open(id), "Invalid task invitation.") << id;
  }
  EXPECT_EQ(pending, "other");
  EXPECT_TRUE(service_.seen.empty());
}

TEST_F(InvitationTest, SignsInFirstAndAFailedSignInKeepsItPending) {
  signedIn = false;
  signInError = core::Error::New("The sign-in window was closed.");
  EXPECT_EQ(Open(kID), "The sign-in window was closed.");
  EXPECT_EQ(pending, kID);
  EXPECT_TRUE(service_.seen.empty());

  // The failed sign-in returned before it set signedIn, so this open asks again: one failed and
  // one good sign-in make 2.
  signInError.reset();
  EXPECT_EQ(Open(kID), R"({"workflow_id":"wf-shared","auth":{"organization_id":"org-a"}})");
  EXPECT_EQ(signIns, 2);
  EXPECT_EQ(pending, "");
}

// The client is looked at only after remember, so the id is still there to be opened once a client
// exists.
TEST_F(InvitationTest, WithoutAWorkClientTasksAreUnavailable) {
  InvitationDeps d = Deps();
  d.work = nullptr;
  auto out = openTaskInvitation(d, kID);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "Tasks are unavailable.");
  EXPECT_EQ(pending, kID);
}

TEST_F(InvitationTest, RefusalsByCodeKeepOrClearThePendingId) {
  const struct {
    grpc::StatusCode code;
    std::string answer;
    bool cleared;
  } cases[] = {
      {grpc::StatusCode::NOT_FOUND, "This invitation was not found.", true},
      {grpc::StatusCode::PERMISSION_DENIED, "This invitation is for someone else.", true},
      {grpc::StatusCode::FAILED_PRECONDITION, "This invitation has expired.", true},
      {grpc::StatusCode::INVALID_ARGUMENT, "", true},
      {grpc::StatusCode::UNAUTHENTICATED, "Sign in again to open this task.", false},
      {grpc::StatusCode::UNAVAILABLE, kAcceptLater, false},
      {grpc::StatusCode::INTERNAL, kAcceptLater, false},
  };
  // The pending id needs no reset between rows: each Open remembers kID again before its call, so
  // a row that follows a cleared one starts with it set.
  for (const auto& c : cases) {
    // Rows that keep the id are sent a text that must not reach the user; only a final refusal
    // passes on the service's own message, even when that is empty.
    service_.status = grpc::Status(c.code, c.cleared ? c.answer : "backend detail");
    EXPECT_EQ(Open(kID), c.answer) << c.code;
    EXPECT_EQ(pending, c.cleared ? "" : kID) << c.code;
  }
}

// The call itself succeeds here; it is ReadAcceptedInvitation that turns the reply down. That
// happens before the switch is considered, so an empty company is not mistaken for another
// company, and switches stays 0.
TEST_F(InvitationTest, AReplyWithoutWorkflowOrCompanyIsTransient) {
  for (auto [workflow, org] : {std::pair<std::string, std::string>{"", "org-a"}, {"wf-1", ""}}) {
    service_.reply.set_workflow_id(workflow);
    service_.reply.set_organization_id(org);
    EXPECT_EQ(Open(kID), kAcceptLater);
    EXPECT_EQ(pending, kID);
  }
  EXPECT_EQ(switches, 0);
}

// The counter runs on through the three rounds, so 2 after the second means one switch in each: a
// mismatch is reported and not answered with another switch.
TEST_F(InvitationTest, AnotherCompanySwitchesOnceThenMustMatch) {
  organization = "org-b";
  switchTo = "org-a";
  EXPECT_EQ(Open(kID), R"({"workflow_id":"wf-shared","auth":{"organization_id":"org-a"}})");
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(pending, "");

  // The user picked yet another company in the switch.
  organization = "org-b";
  // The reply still names org-a while the switch lands in org-c. The error returns before clear is
  // reached, so the id stays pending.
  switchTo = "org-c";
  EXPECT_EQ(Open(kID), "Choose the company that shared this task, then open the invitation again.");
  EXPECT_EQ(switches, 2);
  EXPECT_EQ(pending, kID);

  // The switch's own failure passes unchanged.
  organization = "org-b";
  switchError = core::Error::New("Sign-in was cancelled.");
  EXPECT_EQ(Open(kID), "Sign-in was cancelled.");
  EXPECT_EQ(pending, kID);
}

// authState is read twice in an open: before the call, when seen is empty, and after the reply,
// when it holds one id. The newer id therefore arrives in between, and the closing clear, which
// names kID, no longer matches and leaves it alone.
TEST_F(InvitationTest, ALateOpenNeverClearsANewerInvitation) {
  const std::string newer = "1b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
  InvitationDeps d = Deps();
  d.authState = [&] {
    // A newer link arrives while this open is under way.
    if (!service_.seen.empty()) pending = newer;
    return State();
  };
  ASSERT_TRUE(openTaskInvitation(d, kID).ok());
  EXPECT_EQ(pending, newer);
}

// The lifetime has ended before the open starts, so the call fails without reaching the service.
// That counts as a passing failure, which keeps the id.
TEST_F(InvitationTest, TheAcceptanceRunsUnderTheLifetimeNotThePageCall) {
  auto [ended, end] = core::Context::WithCancel(core::Context::Background());
  end();
  lifetime = ended;
  EXPECT_EQ(Open(kID), kAcceptLater);
  EXPECT_EQ(pending, kID);
  EXPECT_TRUE(service_.seen.empty());
}

}  // namespace
}  // namespace tessaron::workflows
