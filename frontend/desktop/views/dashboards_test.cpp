/*
 * Checks the dashboards operations and the invitation flow against scripted services, down to the
 * exact JSON and error text. The record tests use an in-process backend that returns preset
 * messages and keeps the last request of each kind, while the access tests call a gRPC service
 * through a client, so status codes travel as they do in use. The access callbacks read and change
 * the fixture's members: a test sets those before a call and reads the counters and pending id
 * after it. State carries over between the steps of a test, so their order matters.
 */
#include "frontend/desktop/views/dashboards.h"

#include <gtest/gtest.h>

#include <mutex>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/views/views.h"
#include "testing/fake_backend/fake_backend.h"

namespace tessaron::views {
namespace {

namespace dv1 = dashboards::v1;
namespace v2 = dashboards::v2;

// A default core::Error tests false, so calls succeed until a test sets fail, which then applies
// to each operation until it is reset.
class ScriptedDashboards final : public connection::DashboardsBackend {
 public:
  core::Result<dv1::ListViewsResponse> ListDashboardViews(const core::Context&) override {
    if (fail) return fail;
    return views;
  }
  core::Result<dv1::SaveViewResponse> SaveDashboardView(const core::Context&,
                                                        const dv1::SaveViewRequest& r) override {
    // Recorded before the failure check, so the request can be inspected even when the call is
    // scripted to fail.
    saved = r;
    if (fail) return fail;
    return saveAnswer;
  }
  core::Result<dv1::ExecuteDatasetsResponse> ExecuteDashboardDatasets(
      const core::Context&, const dv1::ExecuteDatasetsRequest& r) override {
    executed = r;
    if (fail) return fail;
    return results;
  }
  core::Result<dv1::ComposeViewResponse> ComposeDashboardView(
      const core::Context&, const dv1::ComposeViewRequest& r) override {
    composed = r;
    if (fail) return fail;
    return composeAnswer;
  }
  core::Error fail;
  dv1::ListViewsResponse views;
  dv1::SaveViewResponse saveAnswer;
  dv1::ExecuteDatasetsResponse results;
  dv1::ComposeViewResponse composeAnswer;
  dv1::SaveViewRequest saved;
  dv1::ExecuteDatasetsRequest executed;
  dv1::ComposeViewRequest composed;
};

// Comparing text and not values also pins the key order and which keys are left out.
std::string js(const core::Json& j) { return core::WriteJsonOrNull(j); }

TEST(Dashboards, SavedViewRecords) {
  ScriptedDashboards b;
  dv1::SavedView* v = b.views.add_views();
  v->set_id("v1");
  v->set_title("Sales");
  v->set_version(5);
  v->set_definition_json(R"({"blocks": [1]})");
  // These seconds are the first instant of 2026 in UTC, and 100,000,000 nanoseconds are a tenth of
  // a second, printed as .1 without trailing zeros.
  v->mutable_updated_at()->set_seconds(1'767'225'600);
  v->mutable_updated_at()->set_nanos(100'000'000);
  b.views.add_views()->set_id("v2");  // no definition: the view is null
  auto list = ListSavedViews(&b);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  // The definition went in with a space after its colon and comes out without it, because it was
  // parsed and written anew. The creation time was not set and is empty.
  EXPECT_EQ(js(ToJson((*list)[0])),
            R"({"id":"v1","owner_user_id":"","title":"Sales","kind":"","visibility":"",)"
            R"("derived_from":"","view":{"blocks":[1]},"version":5,"created_at":"",)"
            R"("updated_at":"2026-01-01T00:00:00.1Z"})");
  EXPECT_TRUE((*list)[1].View.is_null());

  // No views at all is an empty list, not a failure.
  b.views.Clear();
  ASSERT_TRUE(ListSavedViews(&b).ok());
  EXPECT_TRUE(ListSavedViews(&b)->empty());

  b.fail = core::Error::New("rpc error: code = Unavailable desc = down");
  EXPECT_EQ(ListSavedViews(&b).error().text(),
            "saved views are unavailable: rpc error: code = Unavailable desc = down");
  EXPECT_EQ(ListSavedViews(nullptr).error().text(), kDashboardsNotConfigured);
}

TEST(Dashboards, SaveExecuteAndCompose) {
  ScriptedDashboards b;
  b.saveAnswer.mutable_view()->set_id("v9");
  SaveViewWireRequest save;
  // FromJson returns an error object, so false here means the JSON was read.
  ASSERT_FALSE(FromJson(core::Json::parse(R"({"artifact_id":"a1","view":{"x":1}})"), &save));
  auto saved = SaveView(&b, save);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->ID, "v9");
  EXPECT_EQ(b.saved.artifact_id(), "a1");
  EXPECT_EQ(b.saved.definition_json(), R"({"x":1})");

  dv1::DatasetResult* ok = b.results.add_results();
  ok->set_id("d1");
  ok->set_data_json("[1,2]");
  // The first result has data and no failure, the second a failure and no data, which covers both
  // optional keys.
  dv1::DatasetResult* bad = b.results.add_results();
  bad->set_id("d2");
  bad->mutable_failure()->set_kind("timeout");
  bad->mutable_failure()->set_message("too slow");
  std::vector<DatasetDefWire> defs;
  ASSERT_FALSE(FromJson(core::Json::parse(R"([{"id":"d1","source":"s","operation":"o",
      "params":{"n":1}},{"id":"d2","params":null}])"),
                        &defs));
  auto results = ExecuteDatasets(&b, defs);
  ASSERT_TRUE(results.ok());
  EXPECT_EQ(b.executed.datasets(0).params_json(), R"({"n":1})");
  // The explicit null reaches the service as empty text, not as "null".
  EXPECT_EQ(b.executed.datasets(1).params_json(), "");
  EXPECT_EQ(js(ToJson((*results)[0])),
            R"({"id":"d1","source":"","operation":"","fresh_at":"","data":[1,2]})");
  EXPECT_EQ(js(ToJson((*results)[1])), R"({"id":"d2","source":"","operation":"","fresh_at":"",)"
                                       R"("failure":{"kind":"timeout","message":"too slow"}})");

  b.composeAnswer.set_message("done");
  b.composeAnswer.set_provider("p");
  b.composeAnswer.set_model("m");
  // The interface record has no field for the cost, so the expected JSON below does not show it.
  b.composeAnswer.set_cost_usd(1.5);
  dv1::ViewCommand* c = b.composeAnswer.add_commands();
  c->set_type("replace");
  c->set_view_json(R"({"y":2})");
  b.composeAnswer.add_commands()->set_type("noop");  // no view: null
  ComposeViewWireRequest compose;
  ASSERT_FALSE(FromJson(core::Json::parse(R"({"message":"hi","conversation":[{"role":"user",
      "content":"a"}],"current_view":null})"),
                        &compose));
  auto answer = ComposeView(&b, compose);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(b.composed.current_view_json(), "");
  EXPECT_EQ(b.composed.conversation(0).content(), "a");
  // The bytes C2 B7 are the middle dot in UTF-8 that joins provider and model.
  EXPECT_EQ(js(ToJson(*answer)),
            "{\"message\":\"done\",\"commands\":[{\"type\":\"replace\",\"artifact_id\":\"\","
            "\"view\":{\"y\":2}},{\"type\":\"noop\",\"artifact_id\":\"\",\"view\":null}],"
            "\"provider\":\"p \xC2\xB7 m\"}");
  // Clearing removes the commands and the model too, so commands must turn to null and the label
  // must lose its dot.
  b.composeAnswer.Clear();
  b.composeAnswer.set_provider("p");
  EXPECT_EQ(js(ToJson(*ComposeView(&b, compose))),
            R"({"message":"","commands":null,"provider":"p"})");

  // One scripted error goes through three operations to show that each puts its own sentence in
  // front.
  b.fail = core::Error::New("boom");
  EXPECT_EQ(SaveView(&b, save).error().text(), "the view could not be saved: boom");
  EXPECT_EQ(ExecuteDatasets(&b, defs).error().text(), "execution is unavailable: boom");
  EXPECT_EQ(ComposeView(&b, compose).error().text(), "composition failed: boom");
}

// AcceptDashboardInvitation as scripted per test.
class Invitations final : public v2::ViewsService::Service {
 public:
  // Runs on a gRPC server thread, so it takes the lock under which the tests script the reply and
  // status. The id is noted before the status is looked at, so refused calls are recorded too.
  grpc::Status AcceptDashboardInvitation(grpc::ServerContext*,
                                         const v2::AcceptDashboardInvitationRequest* q,
                                         v2::AcceptDashboardInvitationResponse* r) override {
    std::lock_guard<std::mutex> lock(mu);
    ids.push_back(q->id());
    if (!status.ok()) return status;
    r->CopyFrom(reply);
    return grpc::Status::OK;
  }
  std::mutex mu;
  grpc::Status status;
  v2::AcceptDashboardInvitationResponse reply;
  std::vector<std::string> ids;
};

// Lower-case with hyphens, the form the id check accepts.
constexpr char kID[] = "0b6c1f7e-3a5d-4c2b-9e8f-1a2b3c4d5e6f";

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gRPC services are registered before the server starts, and the client is dialled once it is
    // running.
    backend_.AddService(&views_);
    ASSERT_FALSE(backend_.Start());
    client_ = v2::NewViewsServiceClient(backend_.Dial());
  }
  // The callbacks capture the fixture and read its members when called, so changes made after
  // Deps() still take effect. The result must not outlive the fixture.
  AccessDeps Deps() {
    AccessDeps d;
    d.views = client_.get();
    d.authState = [this] {
      return AccessAuth{signedIn_, org_, core::Json{{"organization_id", org_}}};
    };
    d.signIn = [this]() -> core::Result<AccessAuth> {
      // Counted before the scripted failure, so failed attempts show up in the number.
      ++signIns_;
      if (signInErr_) return signInErr_;
      signedIn_ = true;
      // The flow only checks that sign-in succeeded and asks authState for the record, so the null
      // state here does not reach an answer.
      return AccessAuth{true, org_, nullptr};
    };
    d.switchOrganization = [this]() -> core::Result<AccessAuth> {
      ++switches_;
      if (switchErr_) return switchErr_;
      org_ = switchTo_;
      // The extra key marks this record, so a test can tell the switch's state from the one
      // authState gives.
      return AccessAuth{true, org_, core::Json{{"organization_id", org_}, {"switched", true}}};
    };
    d.setPending = [this](const std::string& id) { pending_ = id; };
    d.clearPendingIf = [this](const std::string& id) {
      if (pending_ == id) pending_.clear();
    };
    return d;
  }
  void Reply(std::string document, std::string org) {
    std::lock_guard<std::mutex> lock(views_.mu);
    views_.reply.set_document_id(std::move(document));
    views_.reply.set_organization_id(std::move(org));
    views_.reply.set_message("Welcome");
  }

  // Members are destroyed in reverse order, so the client goes first, then the server, and the
  // service it calls last.
  Invitations views_;
  tessaron::testing::FakeBackend backend_;
  std::unique_ptr<v2::ViewsServiceClient> client_;
  bool signedIn_ = true;
  std::string org_ = "org-a";
  std::string switchTo_ = "org-b";
  core::Error signInErr_, switchErr_;
  int signIns_ = 0, switches_ = 0;
  std::string pending_;
};

TEST_F(AccessTest, OwnOrganisationOpensWithoutASwitch) {
  Reply("doc-1", "org-a");
  auto d = OpenDashboardAccess(Deps(), kID);
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(js(ToJson(*d)),
            R"({"message":"Welcome","document_id":"doc-1","auth":{"organization_id":"org-a"}})");
  EXPECT_EQ(switches_, 0);
  EXPECT_EQ(pending_, "");
}

// The user starts in org-a and the reply names org-b, so one switch is needed, and its record
// becomes the answer's auth.
TEST_F(AccessTest, SwitchesIntoTheSharingOrganisation) {
  Reply("doc-1", "org-b");
  auto d = OpenDashboardAccess(Deps(), kID);
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(switches_, 1);
  EXPECT_EQ(d->Auth["switched"], true);
  EXPECT_EQ(pending_, "");

  // Still another organisation after the switch: the invitation stays pending.
  org_ = "org-a";
  // The scripted reply still names org-b, so landing in org-c leaves the user outside the sharing
  // organisation.
  switchTo_ = "org-c";
  EXPECT_EQ(OpenDashboardAccess(Deps(), kID).error().text(), kChooseSharingCompany);
  EXPECT_EQ(pending_, kID);
  // A failed switch comes back as it stands.
  switchErr_ = core::Error::New("the sign-in was cancelled");
  EXPECT_EQ(OpenDashboardAccess(Deps(), kID).error().text(), "the sign-in was cancelled");
  EXPECT_EQ(pending_, kID);
}

// The reply names another organisation, but with no document to open there is nothing to switch
// for.
TEST_F(AccessTest, AnEmptyDocumentNeverSwitches) {
  Reply("", "org-b");
  auto d = OpenDashboardAccess(Deps(), kID);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->DocumentID, "");
  EXPECT_EQ(switches_, 0);
}

// Each status carries the same message, so the expected text shows which codes let the service's
// sentence through and which replace it.
TEST_F(AccessTest, RefusalsAndThePendingId) {
  struct Case {
    grpc::StatusCode code;
    std::string want;
    bool kept;
  } cases[] = {
      {grpc::StatusCode::FAILED_PRECONDITION, "Invitation already used", false},
      {grpc::StatusCode::NOT_FOUND, "Invitation already used", false},
      {grpc::StatusCode::UNAVAILABLE, kServiceFailed, true},
      {grpc::StatusCode::UNAUTHENTICATED, kSignInAgain, true},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(views_.mu);
      views_.status = grpc::Status(c.code, "Invitation already used");
    }
    // Emptied each round, so an id found afterwards was set by this call and not left from the one
    // before.
    pending_ = "";
    EXPECT_EQ(OpenDashboardAccess(Deps(), kID).error().text(), c.want);
    EXPECT_EQ(pending_, c.kept ? kID : "") << c.want;
  }
  // A newer link in the meantime is not cleared.
  {
    std::lock_guard<std::mutex> lock(views_.mu);
    views_.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "gone");
  }
  AccessDeps d = Deps();
  // Stands in for a second link opened during the call: the flow clears kID, but "newer" is
  // pending and must stay.
  d.setPending = [this](const std::string&) { pending_ = "newer"; };
  EXPECT_EQ(OpenDashboardAccess(d, kID).error().text(), "gone");
  EXPECT_EQ(pending_, "newer");
}

TEST_F(AccessTest, InvalidIdsSignInAndNoClient) {
  pending_ = "earlier";
  // Upper case, all zeros, missing hyphens and empty text are each refused, with no call to the
  // service and the earlier pending id untouched.
  for (const char* id :
       {"0B6C1F7E-3A5D-4C2B-9E8F-1A2B3C4D5E6F", "00000000-0000-0000-0000-000000000000",
        "0b6c1f7e3a5d4c2b9e8f1a2b3c4d5e6f", ""}) {
    EXPECT_EQ(OpenDashboardAccess(Deps(), id).error().text(), kInvalidInvitation) << id;
  }
  EXPECT_EQ(pending_, "earlier");
  EXPECT_TRUE(views_.ids.empty());

  signedIn_ = false;
  signInErr_ = core::Error::New("sign-in failed");
  EXPECT_EQ(OpenDashboardAccess(Deps(), kID).error().text(), "sign-in failed");
  EXPECT_EQ(pending_, kID);
  signInErr_ = {};
  Reply("doc-1", "org-a");
  // The failed attempt left signedIn_ false, so this call signs in again, which makes two. It then
  // succeeds and clears the pending id.
  EXPECT_TRUE(OpenDashboardAccess(Deps(), kID).ok());
  EXPECT_EQ(signIns_, 2);

  AccessDeps none = Deps();
  none.views = nullptr;
  EXPECT_EQ(OpenDashboardAccess(none, kID).error().text(), kAccessUnavailable);
  // The success above had emptied the pending id, so this call set it before noticing that there
  // is no client.
  EXPECT_EQ(pending_, kID);
}

}  // namespace
}  // namespace tessaron::views
