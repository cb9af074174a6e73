// The identity transitions of App against a loopback identity provider and a loopback backend.
#include "frontend/desktop/identity/identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backend/grpccall/grpccall.h"
#include "backend/services/tenancy/api/tenancy.grpc.pb.h"
#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/buildinfo.h"
#include "core/clock.h"
#include "core/strings.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/app/dispatch.h"
#include "frontend/desktop/app/operations.h"
#include "frontend/desktop/connection/backend_client.h"
#include "frontend/desktop/connection/rpc_scope.h"
#include "frontend/desktop/connection/whoami.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "platform/credstore/credstore.h"
#include "platform/credstore/test_keyring.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
using identity::kSignOutTerminalError;
using identity::kSwitchTerminalError;
using identity::workQuendsPilotOrganization;

// A lower-case version 4 UUID. It serves both in the scripted person and as the id in dashboard
// links, where its exact shape matters.
const char kID[] = "3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f";

// The application's sign-in manager reads the Secret Service as soon as App asks whether anyone
// is signed in, so every test of this program gets the private keyring before any test runs:
// nothing here may reach the user's own keyring, and the keyring must come before the first use
// of the session bus. A probe child of the sign-in manager's tests keeps its parent's keyring.
class PrivateKeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!core::GetEnv("TESSARON_AUTH_PROBE").empty()) return;
    if (core::Error err = credstore::testing::UsePrivateKeyring()) {
      std::fprintf(stderr, "private keyring: %s\n", err.text().c_str());
    }
  }
};
// The registration runs during static initialisation, which puts the environment in place before
// any test starts. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new PrivateKeyringEnvironment);

using testing::FreePort;

// The identity lookup, and the directory and team calls of the organisation screens.
class AuthService final : public testing::FakeIdentity {
 public:
  grpc::Status ListDirectory(grpc::ServerContext*, const auth::v1::ListDirectoryRequest*,
                             auth::v1::ListDirectoryResponse* resp) override {
    // gRPC runs handlers on its own threads while test bodies change the script, so both sides
    // take mu around these fields.
    std::lock_guard<std::mutex> lock(mu);
    *resp = directory;
    return status;
  }
  // The team is echoed from the request, so comparing the answer checks the encoding in both
  // directions.
  grpc::Status PutTeam(grpc::ServerContext*, const auth::v1::PutTeamRequest* req,
                       auth::v1::PutTeamResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    *resp->mutable_team() = req->team();
    return status;
  }
  grpc::Status ChangeCompanyAdmin(grpc::ServerContext*,
                                  const auth::v1::ChangeCompanyAdminRequest* req,
                                  auth::v1::ChangeCompanyAdminResponse*) override {
    std::lock_guard<std::mutex> lock(mu);
    // The request is kept before the scripted status is returned, so a test can inspect it even
    // when the call fails.
    lastChange = *req;
    return status;
  }
  std::mutex mu;
  auth::v1::ListDirectoryResponse directory;
  auth::v1::ChangeCompanyAdminRequest lastChange;
  // A default-constructed status is OK. This one covers the directory, team and role calls; the
  // identity lookup is scripted through SetStatus instead.
  grpc::Status status;
};

// A scripted client service: tests fill in the answers, and the handlers record what App sent. As
// in AuthService, mu guards the fields shared with the server's threads.
class TenancyService final : public tenancy::v1::TenancyService::Service {
 public:
  grpc::Status ListClients(grpc::ServerContext*, const tenancy::v1::ListClientsRequest* req,
                           tenancy::v1::ListClientsResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    lastList = *req;
    *resp = list;
    return status;
  }
  grpc::Status UpdateClient(grpc::ServerContext*, const tenancy::v1::UpdateClientRequest* req,
                            tenancy::v1::UpdateClientResponse*) override {
    std::lock_guard<std::mutex> lock(mu);
    lastUpdate = *req;
    return status;
  }
  grpc::Status EnrollClient(grpc::ServerContext*, const tenancy::v1::EnrollClientRequest*,
                            tenancy::v1::EnrollClientResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    // Counted before the status is returned, so failed attempts count too. The tests compare this
    // number before and after a step to prove that no call was made.
    ++enrollCalls;
    *resp = enroll;
    return enrollStatus;
  }
  std::mutex mu;
  tenancy::v1::ListClientsResponse list;
  tenancy::v1::ListClientsRequest lastList;
  tenancy::v1::UpdateClientRequest lastUpdate;
  tenancy::v1::EnrollClientResponse enroll;
  // Enrolment has its own status, so it can fail while listing and updating clients still succeed,
  // and the other way round.
  grpc::Status status, enrollStatus;
  int enrollCalls = 0;
};

// Each test gets its own identity provider and backend from SetUp, then calls MakeApp for an App
// wired to them. StartWindow is a further step for tests that look at events or call operations as
// the page does; it needs the App from MakeApp.
class IdentityAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idp_ = std::make_unique<testing::FakeIdp>("client-identity");
    // An error object converts to true when it holds a failure, so ASSERT_FALSE here means that
    // the start succeeded.
    ASSERT_FALSE(idp_->Start());
    // Services are added before the start because a gRPC server takes its services while it is
    // being built.
    server_.AddService(&authSvc_);
    server_.AddService(&tenancySvc_);
    ASSERT_FALSE(server_.Start());
    auth::v1::WhoAmIResponse who = testing::Person("user_1", kID, "org_1");
    who.set_organization_name("Acme");
    // This role is what the sign-in test later expects to see reflected as Operator.
    who.add_roles("operator");
    authSvc_.SetPerson(who);
  }
  void TearDown() override {
    // Closing the shell lets Run return, so the join can finish; a std::thread destroyed while
    // still joinable would terminate the program. Tests without a window have a null shell and no
    // thread, and skip both steps.
    if (shell_) shell_->Close();
    if (runner_.joinable()) runner_.join();
  }

  // May be called several times in one test, each call replacing the App and its peer. With follow
  // false the browser records the sign-in page but does not come back from it.
  void MakeApp(bool organizations = true, bool follow = true) {
    follow_ = follow;
    browser_ = std::make_unique<testing::TestBrowser>(true);
    stalled_ = std::make_unique<testing::TestBrowser>(false);
    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
    // The opener looks at follow_ each time a page is opened, not when the App is built, so a test
    // can sign in normally and then let the next sign-in stall. Timeouts run on clock_, which
    // moves only when a test advances it.
    core::Error connected = testing::SignInThrough(
        *peer_, *idp_, "client-identity",
        [this](const std::string& url) { (follow_ ? browser_ : stalled_)->Opener()(url); }, server_,
        testing::InMemory(&clock_), organizations);
    ASSERT_FALSE(connected) << connected.text();
    // terminalCleared_ is read on each invocation, so a test can sign in first and make the
    // invalidation fail afterwards. The stub also checks that a durable invalidation is asked for.
    peer_->SetTerminalInvalidation([this](bool durable) {
      EXPECT_TRUE(durable);
      TerminalRevocation r;
      r.LocalAuthorizationCleared = terminalCleared_;
      return r;
    });
    peer_->SetShowWindow(showAppWindow);
    // Steps can be reported from a thread other than the test's, as in the switch test, hence the
    // lock. The text is copied because a string_view does not own it.
    peer_->SetTrace([this](std::string_view step) {
      std::lock_guard<std::mutex> l(traceMu_);
      steps_.emplace_back(step);
    });
  }

  // Runs the window shell headless so App has a window context.
  void StartWindow() {
    // The operations are registered before the shell exists, so a call from the page finds them
    // from the start.
    registerOperations(*app_, bindings_);
    // The port number in the instance id keeps this shell apart from other running instances,
    // which could otherwise be taken for the same application.
    auto o = desktopWindowOptions(
        *app_, bindings_, assets_,
        singleInstanceID("test", "identity-" + std::to_string(FreePort())), {});
    shell_ = std::make_unique<window::Shell>(std::move(o), window::Shell::Kind::kHeadless);
    // Run occupies its thread until the shell closes, so it gets one of its own. Waiting for the
    // page keeps the test from sending calls or links too early.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    ASSERT_TRUE(shell_->WaitPageLoaded(5s));
  }

  std::vector<std::string> Steps() {
    // The list is copied under the lock, so a comparison never reads it while another step is
    // being added.
    std::lock_guard<std::mutex> l(traceMu_);
    return steps_;
  }
  void ClearSteps() {
    std::lock_guard<std::mutex> l(traceMu_);
    steps_.clear();
  }
  uint64_t Gen() { return peer_->identityGen(); }
  std::string Preview() { return peer_->previewSubject(); }
  std::string SignedInOrg() { return peer_->signedInOrgID(); }
  connection::BackendClient* Backend() { return peer_->backend(); }
  // Keeps the matching events in their recorded order. It uses the shell directly, so StartWindow
  // must have run first.
  std::vector<window::RecordedEvent> Events(std::string_view name) {
    std::vector<window::RecordedEvent> out;
    for (auto& e : shell_->Events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Members are destroyed in reverse order: the shell goes before the bindings and assets it was
  // built from, the peer before its App, and the App before the servers and the clock it uses.
  // Keep this in mind when adding or moving a member.
  testing::TempHome home_;
  core::ManualClock clock_;
  std::unique_ptr<testing::FakeIdp> idp_;
  AuthService authSvc_;
  TenancyService tenancySvc_;
  testing::FakeBackend server_;
  std::unique_ptr<testing::TestBrowser> browser_, stalled_;
  // Atomic because the opener may read it on a thread that is running a sign-in while the test
  // body changes it.
  std::atomic<bool> follow_{true};
  core::Context ctx_;  // the page call's context in the tests that call App directly
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
  bool terminalCleared_ = true;
  std::mutex traceMu_;
  std::vector<std::string> steps_;
  window::Bindings bindings_;
  window::AssetTable assets_;
  std::unique_ptr<window::Shell> shell_;
  std::thread runner_;
};

// The key is the subject, a NUL byte and the organisation, 6 + 1 + 5 = 12 bytes. It is joined from
// pieces because a string built from one literal would end at the NUL and hold only "user_1".
const std::string kPreview = std::string("user_1") + '\0' + "org_1";

// Each reading without a session raises the generation by one, here to 1 and then 2. Signing in,
// and readings made while signed in, leave it at 2.
TEST_F(IdentityAppTest, GenerationRisesWhileSignedOutAndNeverBySigningIn) {
  MakeApp();
  AuthState out = app_->GetAuthState(ctx_);
  EXPECT_TRUE(out.Configured);
  EXPECT_FALSE(out.SignedIn);
  // Without an identity the roles are absent, which is different from an empty list.
  EXPECT_FALSE(out.Roles.has_value());
  EXPECT_EQ(Gen(), 1u);
  (void)app_->GetAuthState(ctx_);
  EXPECT_EQ(Gen(), 2u);

  AuthResult in = app_->SignIn(ctx_);
  ASSERT_FALSE(in.err) << in.err.text();
  EXPECT_EQ(Gen(), 2u);
  EXPECT_TRUE(in.state.SignedIn);
  EXPECT_EQ(in.state.SubjectID, "user_1");
  EXPECT_EQ(in.state.OrganizationName, "Acme");
  EXPECT_TRUE(in.state.Operator);
  EXPECT_EQ(Preview(), kPreview);
  EXPECT_EQ(SignedInOrg(), "org_1");
  (void)app_->GetAuthState(ctx_);
  EXPECT_EQ(Gen(), 2u);
}

// A reading is held at the backend while its session ends, then released. Its answer may go back
// to the caller, but must not bring back the cached identity.
TEST_F(IdentityAppTest, ALateWhoAmIAnswerOfAnEarlierIdentityIsDropped) {
  MakeApp();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  // Emptied beforehand so that the final check can tell whether the late answer wrote the
  // organisation back.
  peer_->clearSignedInOrgID();
  authSvc_.hold.Enable();
  // Counted, not assumed: the sign-in may have asked more than once (a retry after UNAVAILABLE).
  const int before = authSvc_.hold.Arrived();
  AuthState late;
  std::thread reader([&] { late = app_->GetAuthState(ctx_); });
  // Waiting for one more arrival than before proves that this reader's request has reached the
  // backend, so the session ends in the middle of the reading rather than before it.
  ASSERT_TRUE(authSvc_.hold.WaitArrived(before + 1));
  // The session ends while the reading waits for the backend; the next reading finds no session.
  peer_->auth()->SignOut();
  (void)app_->GetAuthState(ctx_);
  // Taken after the signed-out reading has raised the generation, so any later difference could
  // come only from the late answer.
  uint64_t gen = Gen();
  authSvc_.hold.Release();
  // The join must come before late is read, since the other thread writes it.
  reader.join();
  EXPECT_EQ(late.SubjectID, "user_1");  // the reading itself still answers what it saw
  EXPECT_EQ(Gen(), gen);
  EXPECT_EQ(Preview(), "") << "the preview cache key of the identity that left came back";
  EXPECT_EQ(SignedInOrg(), "");
}

// Checks the full tear-down order. The terminal is dealt with first, because a failure there must
// leave everything else alone, and the fence is paused before the tunnel stops and the session is
// dropped.
TEST_F(IdentityAppTest, SignOutTearsDownInOrderThenAnswersTheSignedOutState) {
  MakeApp();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  uint64_t gen = Gen();
  ClearSteps();
  AuthResult out = app_->SignOut(ctx_);
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_FALSE(out.state.SignedIn);
  EXPECT_FALSE(peer_->auth()->SignedIn());
  // Sign-out raises the generation by two, against one for a switch or a lost session. No
  // signed-out reading came before, so here it goes from 0 to 2.
  EXPECT_EQ(Gen(), gen + 2);
  EXPECT_EQ(Preview(), "");
  // The comparison covers order as well as content, so moving, adding or dropping a step in the
  // sign-out path means changing this list.
  EXPECT_EQ(Steps(), (std::vector<std::string>{"invalidateTerminal",
                                               "beginHuddleWindowAuthChange",
                                               "discardStageDictation",
                                               "stopNetworkCapture",
                                               "resetOnboardingSync",
                                               "teardownLocalFS",
                                               "clearBrowserNeedsLogin",
                                               "clearPilotDashboards",
                                               "resetChatDojo",
                                               "wipeLocalSearch",
                                               "wipeToolRadar",
                                               "wipeIngestStatus",
                                               "resetSearchDojo",
                                               "RealtimeStop",
                                               "clearPendingNotificationOpen",
                                               "pause fence",
                                               "resetProductionDojoState",
                                               "eraseChatDojoTraces",
                                               "stop tunnel",
                                               "sign out",
                                               "resume fence"}));
  // The fence has to be open again, or backend calls after the next sign-in would still be turned
  // away.
  EXPECT_FALSE(Backend()->scope->current().paused);
  // Zero shows that the change opened by beginHuddleWindowAuthChange was closed again by the
  // function it returned.
  EXPECT_EQ(peer_->huddleAuthChanges(), 0);
}

// Both operations must give up at their first step when the terminal cannot be cleared, leaving
// the session, the generation and the preview key as they were.
TEST_F(IdentityAppTest, TerminalNotClearedStopsSignOutAndSwitchBeforeAnything) {
  struct Case {
    const char* name;
    std::function<AuthResult(App&)> run;
    const char* sentence;
  } cases[] = {
      {"SignOut", [this](App& a) { return a.SignOut(ctx_); }, kSignOutTerminalError},
      {"SwitchOrganization", [this](App& a) { return a.SwitchOrganization(ctx_); },
       kSwitchTerminalError},
  };
  for (const Case& c : cases) {
    // A fresh App for each case keeps the first operation from influencing the second.
    MakeApp();
    ASSERT_FALSE(app_->SignIn(ctx_).err);
    terminalCleared_ = false;
    uint64_t gen = Gen();
    ClearSteps();
    AuthResult r = c.run(*app_);
    EXPECT_EQ(r.err.text(), c.sentence) << c.name;
    // The returned state is not a reading of the session: it says signed out although the manager,
    // checked below, still holds the session.
    EXPECT_FALSE(r.state.SignedIn) << c.name;
    EXPECT_EQ(Steps(), std::vector<std::string>{"invalidateTerminal"}) << c.name;
    EXPECT_EQ(Gen(), gen) << c.name;
    EXPECT_EQ(Preview(), kPreview) << c.name;
    EXPECT_TRUE(peer_->auth()->SignedIn()) << c.name;
    // Restored because the fixture's flag outlives the App of this round and the next case starts
    // from it.
    terminalCleared_ = true;
  }
  // The table compares against the constant itself, so only this check would notice a change of
  // its wording.
  EXPECT_EQ(std::string(kSignOutTerminalError),
            "Terminal access could not be disabled durably. Sign-out did not complete; local "
            "terminal authorization is blocked and process cleanup may be unconfirmed. Try again.");
}

// A session that ends by itself is torn down and announced once, however often the loss is
// reported. The next sign-in makes a new loss reportable.
TEST_F(IdentityAppTest, TwoSessionLossesEmitOneEventAndASignInRearmsIt) {
  MakeApp();
  StartWindow();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  peer_->notifyAuthLost();  // a failed call alone does not end a session that can refresh
  EXPECT_TRUE(Events("auth:changed").empty());

  // Ends the session in the manager directly, bypassing App::SignOut, so App still holds its
  // identity state when the loss is reported.
  peer_->auth()->SignOut();
  uint64_t gen = Gen();
  ClearSteps();
  // The backend call cannot get a token, fails UNAUTHENTICATED and reports the loss.
  auto who = connection::WhoAmI(Backend(), core::Context::Background());
  EXPECT_EQ(grpccall::StatusCodeOf(who.error()), grpc::StatusCode::UNAUTHENTICATED);
  // The same loss reported again finds no session to lose: nothing runs a second time.
  peer_->notifyAuthLost();
  // Two reports reached App, but the generation rose once, which shows that the second did no
  // work.
  EXPECT_EQ(Gen(), gen + 1);
  auto events = Events("auth:changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["detail"], "Your session ended. Sign in again to continue.");
  EXPECT_EQ(events[0].payload["signed_in"], false);
  EXPECT_EQ(events[0].payload["configured"], true);
  // In contrast to sign-out, no fence is paused and the terminal is invalidated later in the
  // sequence. The event comes last, so a page reacting to it finds the old state already gone.
  EXPECT_EQ(Steps(), (std::vector<std::string>{
                         "discardStageDictation", "stopHuddleWindow", "resetOnboardingSync",
                         "teardownLocalFS", "clearBrowserNeedsLogin", "clearPilotDashboards",
                         "resetChatDojo", "wipeLocalSearch", "wipeToolRadar", "wipeIngestStatus",
                         "resetSearchDojo", "invalidateTerminalNow", "cancel realtime",
                         "cancel capture", "stop tunnel", "resetProductionDojoState",
                         "eraseChatDojoTraces", "emit auth:changed"}));

  ASSERT_FALSE(app_->SignIn(ctx_).err);
  peer_->auth()->SignOut();
  peer_->notifyAuthLost();
  // The count includes the event from the first loss, so two means exactly one more.
  EXPECT_EQ(Events("auth:changed").size(), 2u);
}

// With nobody signed in, a refused call (an error report, a read of the page) had no session to
// lose: nothing is torn down, and a folder granted before sign-in stays granted.
TEST_F(IdentityAppTest, ARefusedCallWithNobodySignedInErasesNothing) {
  MakeApp();
  testing::TempHome home;
  std::filesystem::create_directories(home.work() / "Reports");
  // AddRoot answers the root as the service stores it. That value, not the path passed in, is
  // compared at the end.
  auto root = peer_->localfsService()->AddRoot((home.work() / "Reports").string());
  ASSERT_TRUE(root.ok()) << root.error().text();
  ClearSteps();
  // There is no session to supply a token, so the call fails just as it does after a loss; only
  // the absence of an earlier session makes the difference.
  auto who = connection::WhoAmI(Backend(), core::Context::Background());
  EXPECT_EQ(grpccall::StatusCodeOf(who.error()), grpc::StatusCode::UNAUTHENTICATED);
  peer_->notifyAuthLost();
  EXPECT_TRUE(Steps().empty());
  EXPECT_EQ(peer_->localfsService()->AuthorizedRoots(), std::vector<std::string>{*root});
}

// Follows a switch through its three phases: the tear-down, the wait for the browser with backend
// calls refused, and the return to the old session when nobody completes the sign-in.
TEST_F(IdentityAppTest, SwitchPausesTheFenceAndResumesItAfterATimedOutSignIn) {
  MakeApp(/*organizations=*/true);
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  uint64_t gen = Gen();
  ClearSteps();
  follow_ = false;  // the browser of the switch never comes back
  AuthResult result;
  // SwitchOrganization blocks until the browser returns or time runs out, so it runs on its own
  // thread while the test looks at the state in between.
  std::thread switcher([&] { result = app_->SwitchOrganization(ctx_); });
  // A sleeper on the manual clock means that the sign-in is already waiting. The tear-down and the
  // pause are therefore done, and the checks below do not race with them.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(Gen(), gen + 1);
  EXPECT_EQ(Preview(), "");
  // While the fence is paused a call fails with UNAVAILABLE and a text of its own, not with
  // UNAUTHENTICATED, so it is not mistaken for a lost session.
  auto during = connection::WhoAmI(Backend(), core::Context::Background());
  ASSERT_FALSE(during.ok());
  auto status = grpccall::StatusOf(during.error());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(status->error_message(), "organization switching in progress");

  // Moving the manual clock by 601 seconds takes the waiting sign-in past its limit at once,
  // without any real delay.
  clock_.Advance(601s);
  switcher.join();
  EXPECT_EQ(result.err.text(), "sign-in timed out \u2014 try again");
  // The previous session is still stored and in force.
  EXPECT_TRUE(result.state.SignedIn);
  EXPECT_EQ(result.state.OrganizationID, "org_1");
  // Even a failed switch must reopen the fence; otherwise the session that stays in force could
  // not reach the backend. The call below proves that it can.
  EXPECT_FALSE(Backend()->scope->current().paused);
  EXPECT_TRUE(connection::WhoAmI(Backend(), core::Context::Background()).ok());
  // Where sign-out wipes local search and the ingest status, a switch closes the one and stops the
  // other. It has no "sign out" step, which is why the old session can survive a failure.
  EXPECT_EQ(Steps(),
            (std::vector<std::string>{
                "invalidateTerminal", "beginHuddleWindowAuthChange", "discardStageDictation",
                "stopNetworkCapture", "RealtimeStop", "clearPendingNotificationOpen",
                "resetOnboardingSync", "teardownLocalFS", "clearBrowserNeedsLogin",
                "clearPilotDashboards", "resetChatDojo", "closeLocalSearch", "stopIngestStatus",
                "resetProductionDojoState", "pause fence", "sign in", "resume fence"}));
  std::vector<std::string> opened = stalled_->opened();
  ASSERT_EQ(opened.size(), 1u);
  // The provider is asked to prompt again, so that an existing browser session does not silently
  // return the same organisation.
  EXPECT_NE(opened[0].find("prompt=consent"), std::string::npos);
}

// The refusal comes after the surfaces have been stopped but before the identity is touched: the
// steps end ahead of the fence, the generation stays and the session remains.
TEST_F(IdentityAppTest, SwitchWithOrganisationsOffStillStopsTheSurfaces) {
  MakeApp(/*organizations=*/false);
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  uint64_t gen = Gen();
  ClearSteps();
  AuthResult r = app_->SwitchOrganization(ctx_);
  EXPECT_EQ(r.err.text(), "Clerk Organizations is not enabled for this app");
  EXPECT_TRUE(r.state.SignedIn);
  EXPECT_EQ(Gen(), gen);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"invalidateTerminal", "beginHuddleWindowAuthChange",
                                               "discardStageDictation", "stopNetworkCapture",
                                               "RealtimeStop", "clearPendingNotificationOpen"}));
}

// A failed identity lookup never signs the user out here. It changes the detail text, and of the
// four codes only PERMISSION_DENIED leaves IdentityUnavailable false.
TEST_F(IdentityAppTest, WhoAmIFailuresBecomeTheDetail) {
  struct Case {
    grpc::StatusCode code;
    const char* detail;
    bool unavailable;
  } cases[] = {
      {grpc::StatusCode::UNAVAILABLE, "Signed in. The Tessaron service is temporarily unavailable.",
       true},
      {grpc::StatusCode::PERMISSION_DENIED,
       "Signed in. Your account does not have access to the Tessaron service.", false},
      {grpc::StatusCode::UNAUTHENTICATED,
       "The Tessaron service did not accept this session. Sign out and sign in again.", true},
      {grpc::StatusCode::INTERNAL,
       "Signed in. Account details could not be loaded from the Tessaron service.", true},
  };
  MakeApp();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  for (const Case& c : cases) {
    // Set on the identity lookup itself; the status field of AuthService would affect only the
    // organisation calls.
    authSvc_.SetStatus(grpc::Status(c.code, "scripted"));
    AuthState s = app_->GetAuthState(ctx_);
    EXPECT_TRUE(s.SignedIn);
    EXPECT_EQ(s.Detail, c.detail);
    EXPECT_EQ(s.IdentityUnavailable, c.unavailable);
    EXPECT_EQ(s.SubjectID, "");
    EXPECT_FALSE(s.Roles.has_value());
    // Sign-in had filled the preview key, so the first failure must already clear it. Content
    // cached for a subject is not kept under an unconfirmed identity.
    EXPECT_EQ(Preview(), "");
  }
}

// Covers enrolment in turn: eligible, not eligible, failing, skipped for a pending dashboard link,
// and skipped when signed out.
TEST_F(IdentityAppTest, SignInEnrolsTheCompanyUnlessADashboardAccessIsPending) {
  MakeApp();
  {
    std::lock_guard<std::mutex> l(tenancySvc_.mu);
    tenancySvc_.enroll.set_eligible(true);
    tenancySvc_.enroll.set_company_name("Acme Ltd");
  }
  AuthResult in = app_->SignIn(ctx_);
  ASSERT_FALSE(in.err);
  EXPECT_EQ(in.state.EligibleCompany, "Acme Ltd");
  {
    std::lock_guard<std::mutex> l(tenancySvc_.mu);
    // The company name is still "Acme Ltd" in the scripted answer, so the empty result shows that
    // eligibility decides, not the presence of a name.
    tenancySvc_.enroll.set_eligible(false);  // a named company that is not eligible
  }
  EXPECT_EQ(app_->EnrollCompany(ctx_).EligibleCompany, "");
  {
    std::lock_guard<std::mutex> l(tenancySvc_.mu);
    tenancySvc_.enrollStatus = grpc::Status(grpc::StatusCode::UNAVAILABLE, "down");
  }
  // An enrolment failure is reported through the detail of a signed-in state; it does not undo the
  // session.
  AuthState failed = app_->EnrollCompany(ctx_);
  EXPECT_TRUE(failed.SignedIn);
  EXPECT_EQ(failed.Detail,
            "Client management is temporarily unavailable. Reload Clients and resume any "
            "unfinished setup.");

  app_->receiveLink(std::string("tessaron://dashboard-access/") + kID);
  EXPECT_EQ(peer_->PendingDashboardAccess(), kID);
  // Earlier steps have already called the service, so the test looks for an unchanged count rather
  // than for zero.
  int before = tenancySvc_.enrollCalls;
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  EXPECT_EQ(tenancySvc_.enrollCalls, before);

  ASSERT_FALSE(app_->SignOut(ctx_).err);
  before = tenancySvc_.enrollCalls;
  EXPECT_FALSE(app_->EnrollCompany(ctx_).SignedIn);
  EXPECT_EQ(tenancySvc_.enrollCalls, before) << "signed out: no call";
}

// Email sign-in depends on organisations being on and on the build itself, so the test goes only
// as far as this build allows.
TEST_F(IdentityAppTest, EmailSignInTrimsTheAddressAndRefusesOthers) {
  MakeApp(/*organizations=*/false);
  EXPECT_EQ(app_->SignInWithEmail(ctx_, "ann@example.com").err.text(),
            "Email sign-in is unavailable in this build.");
  MakeApp(/*organizations=*/true);
  // Without a pilot organisation, or on a channel that does not offer email sign-in, the refusal
  // is the correct result and the remaining checks do not apply.
  if (workQuendsPilotOrganization().empty() || !core::EmailSignInChannel(core::build::Channel())) {
    EXPECT_EQ(app_->SignInWithEmail(ctx_, "ann@example.com").err.text(),
              "Email sign-in is unavailable in this build.");
    return;
  }
  EXPECT_EQ(app_->SignInWithEmail(ctx_, "Ann <ann@example.com>").err.text(),
            "Enter a valid work email.");
  // No authorize request has reached the provider, so the "Name <address>" form was refused before
  // any page was opened.
  EXPECT_TRUE(idp_->lastAuthorizeParams().empty());
  // Two leading spaces and one trailing space are removed, and the bare address reaches the
  // provider as its login hint.
  AuthResult r = app_->SignInWithEmail(ctx_, "  ann@example.com ");
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(idp_->lastAuthorizeParams()["login_hint"], "ann@example.com");
  EXPECT_TRUE(r.state.SignedIn);
}

TEST_F(IdentityAppTest, ClientsEncodeFieldNamesAndMapActions) {
  // With no backend the availability error wins even over an unknown action, which shows the order
  // of the two checks.
  App bare;
  EXPECT_EQ(bare.Clients(ctx_, core::Json{{"action", "nonsense"}}).error().text(),
            "Client management is unavailable. Update the app and connect the backend.");
  MakeApp();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  // Signing in made calls of its own. Clearing them lets the empty method list below prove that
  // unknown actions never reach the server.
  server_.ClearCalls();
  // Actions are matched exactly: a capital letter, a leading space and an empty string are all
  // refused.
  for (const char* action : {"List", " list", ""}) {
    EXPECT_EQ(app_->Clients(ctx_, core::Json{{"action", action}}).error().text(),
              "Unknown client action.");
  }
  EXPECT_TRUE(server_.methods().empty());

  auto empty = app_->Clients(ctx_, core::Json{{"action", "list"}, {"offset", 50}});
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(*empty, "{}");
  // The page gave only an offset, so this 50 is the default page size; that it equals the offset
  // sent is coincidence.
  EXPECT_EQ(tenancySvc_.lastList.limit(), 50);
  EXPECT_EQ(tenancySvc_.lastList.offset(), 50);

  {
    std::lock_guard<std::mutex> l(tenancySvc_.mu);
    auto* c = tenancySvc_.list.add_clients();
    c->set_id("c1");
    c->set_name("Globex");
    c->add_domains("globex.example");
    c->set_state(tenancy::v1::CLIENT_STATE_APPROVED);
    // This is 2^53 + 1, which a double cannot hold: passing through one would turn it into
    // 9007199254740992. The expected text below would reveal the lost digit.
    c->set_version(9007199254740993);
  }
  auto listed = app_->Clients(ctx_, core::Json{{"action", "list"}});
  ASSERT_TRUE(listed.ok());
  // Field names keep their proto spelling, the enum appears as its number, 3 for approved, and the
  // 64-bit version is a plain number rather than the quoted string of protobuf's standard JSON.
  EXPECT_EQ(*listed,
            R"({"clients":[{"id":"c1","name":"Globex","domains":["globex.example"],"state":3,)"
            R"("version":9007199254740993}]})");

  {
    std::lock_guard<std::mutex> l(tenancySvc_.mu);
    tenancySvc_.status = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "client changed");
  }
  auto stale = app_->Clients(ctx_, core::Json{{"action", "update"},
                                              {"id", "c1"},
                                              {"version", 4},
                                              {"state", 2},
                                              {"domains", {"a.example"}}});
  // For this failed precondition the server's own message is passed on to the page, unlike the
  // general sentence used for organisation failures.
  EXPECT_EQ(stale.error().text(), "client changed");
  // The page's "version" travels as expected_version, so the server can refuse an update based on
  // an older copy. The request was recorded although the call failed.
  EXPECT_EQ(tenancySvc_.lastUpdate.expected_version(), 4);
  EXPECT_EQ(tenancySvc_.lastUpdate.state(), tenancy::v1::CLIENT_STATE_SETTING_UP);
  EXPECT_EQ(tenancySvc_.lastUpdate.domains_size(), 1);
}

// The organisation counterpart of the clients test. Results are JSON objects here, not text, and
// an empty response becomes an empty object.
TEST_F(IdentityAppTest, OrganizationsEncodeFieldNamesAndMapActions) {
  App bare;
  EXPECT_EQ(bare.Organizations(ctx_, core::Json{{"action", "admin"}}).error().text(),
            "Organization management is unavailable: the backend is not configured");
  MakeApp();
  ASSERT_FALSE(app_->SignIn(ctx_).err);
  for (const char* action : {"Admin", " admin", "remove"}) {
    EXPECT_EQ(app_->Organizations(ctx_, core::Json{{"action", action}}).error().text(),
              "Unknown organization action");
  }
  auto dir = app_->Organizations(ctx_, core::Json{{"action", "directory"}});
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(*dir, core::Json::object());

  auto team = app_->Organizations(
      ctx_, core::Json{{"action", "put-team"},
                       {"request_id", "r1"},
                       {"team",
                        {{"name", "Ops"}, {"member_subject_ids", {"u1", "u2"}}, {"version", 12}}}});
  ASSERT_TRUE(team.ok()) << team.error().text();
  // Compared as text, so the key order, the snake_case names and the unquoted version are all
  // fixed by this check.
  EXPECT_EQ(core::WriteJsonOrNull(*team),
            R"({"team":{"name":"Ops","member_subject_ids":["u1","u2"],"version":12}})");

  auto invited = app_->Organizations(ctx_, core::Json{{"action", "set-role"},
                                                      {"request_id", "r2"},
                                                      {"subject_id", "u2"},
                                                      {"role", "admin"},
                                                      {"expected_role", "member"}});
  ASSERT_TRUE(invited.ok());
  EXPECT_EQ(*invited, core::Json::object());
  // The page's "set-role" has to arrive as the matching enum value, and the expected role travels
  // with it so that the server can compare it with the current one.
  EXPECT_EQ(authSvc_.lastChange.action(), auth::v1::COMPANY_ADMIN_ACTION_SET_ROLE);
  EXPECT_EQ(authSvc_.lastChange.expected_role(), "member");

  {
    std::lock_guard<std::mutex> l(authSvc_.mu);
    authSvc_.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such team");
  }
  // The server's "no such team" does not reach the page; a general sentence takes its place.
  EXPECT_EQ(app_->Organizations(ctx_, core::Json{{"action", "directory"}}).error().text(),
            "Organization management is temporarily unavailable. Try again.");
}

TEST_F(IdentityAppTest, DeepLinksWaitForTheWindowAndMalformedOnesAreIgnored) {
  MakeApp();
  const std::string dashboard = std::string("tessaron://dashboard-access/") + kID;
  // Dropping the first character and adding one at the end keeps the length at 36 but moves each
  // hyphen one place left. A check of length alone would accept this id.
  app_->receiveLink("tessaron://dashboard-access/" + std::string(kID).substr(1) + "a");
  app_->receiveLink("/home/ann/report.xlsx");
  EXPECT_EQ(peer_->PendingDashboardAccess(), "");
  app_->receiveLink(dashboard);
  EXPECT_EQ(peer_->PendingDashboardAccess(), kID);

  StartWindow();
  EXPECT_TRUE(Events("dashboard-access:open").empty()) << "nothing is sent for an earlier link";
  const std::string other = "0e9a1b2c-3d4e-4f5a-8b6c-7d8e9f0a1b2c";
  app_->receiveLink("tessaron://task-invitation/" + other);
  // The extra path segment makes the link malformed although its id is valid. The single event and
  // the single run of window actions below show that it had no effect.
  app_->receiveLink("tessaron://task-invitation/" + other + "/x");
  auto opened = Events("task-invitation:open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].payload, other);
  EXPECT_EQ(peer_->pendingTaskInvitation(), other);
  // Opening a valid link also brings the application forward: a minimised window is restored
  // before it is shown.
  EXPECT_EQ(shell_->WindowActions(),
            (std::vector<std::string>{"show-application", "unminimise", "show"}));
}

TEST_F(IdentityAppTest, ATaskInvitationLinkStaysPendingForThePage) {
  MakeApp();
  const std::string id = "0e9a1b2c-3d4e-4f5a-8b6c-7d8e9f0a1b2c";
  // An empty fragment is no fragment.
  app_->receiveLink("tessaron://task-invitation/" + id + "#");
  StartWindow();
  // The page asks for the pending id itself once it has loaded, which is how a link received
  // before the window existed still gets through.
  auto pending = shell_->CallFromPage("PendingTaskInvitation", core::Json::array());
  ASSERT_TRUE(pending.ok()) << pending.error().text();
  EXPECT_EQ(*pending, id);
  EXPECT_TRUE(Events("task-invitation:open").empty()) << "nothing is sent for an earlier link";

  // The same id in upper case is refused, and the pending one stays: a bad request must not
  // replace or clear a good invitation.
  auto refused = shell_->CallFromPage("OpenTaskInvitation",
                                      core::Json::array({"0E9A1B2C-3D4E-4F5A-8B6C-7D8E9F0A1B2C"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Invalid task invitation.");
  EXPECT_EQ(peer_->pendingTaskInvitation(), id);
}

TEST_F(IdentityAppTest, HuddleWindowAndDictationAnswerWhatThisPlatformCanDo) {
  MakeApp();
  StartWindow();
  // Calls go through the page's bindings rather than straight to App, so reading the arguments and
  // converting the results to JSON are covered as well.
  auto call = [&](const char* name, core::Json args) { return shell_->CallFromPage(name, args); };
  auto open = call("HuddleWindow", {"open", "conv", "huddle", "Title"});
  ASSERT_TRUE(open.ok()) << open.error().text();
  EXPECT_EQ(
      *open,
      (core::Json{
          {"conversation_id", ""}, {"huddle_id", ""}, {"phase", "unsupported"}, {"revision", 0}}));
  // These run after the refused "open", so "idle" with revision 0 also shows that the refusal left
  // no trace in the window's state.
  for (const char* action : {"status", "close", "focus"}) {
    auto s = call("HuddleWindow", {action, "", "", ""});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)["phase"], "idle") << action;
    EXPECT_EQ((*s)["revision"], 0) << action;
  }
  EXPECT_EQ(call("HuddleWindow", {"Open", "", "", ""}).error().text(),
            "Unknown huddle window action.");

  const std::string v4 = "3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f";
  // The first id is valid except for its capitals; the second has version digit 1 where a version
  // 4 id has 4. The third case has a good id but an unknown action.
  struct Case {
    const char* action;
    std::string id;
    const char* state;
  } cases[] = {
      {"start", "3F2C9A4E-8B1D-4C7A-9E2F-1A2B3C4D5E6F", "failed"},
      {"start", "3f2c9a4e-8b1d-1c7a-9e2f-1a2b3c4d5e6f", "failed"},
      {"dance", v4, "failed"},
      {"cancel", v4, "idle"},  // signed out
      {"availability", "", "unsupported"},
  };
  auto check = [&](const Case& c) {
    auto d = call("Dictation", {c.action, c.id});
    ASSERT_TRUE(d.ok());
    // The whole object is compared, so an empty detail must be left out rather than sent as an
    // empty string.
    EXPECT_EQ(*d, (core::Json{{"state", c.state}})) << c.action << " " << c.id;
  };
  for (const Case& c : cases) check(c);
  if (workQuendsPilotOrganization().empty()) return;  // every answer is "unsupported" then

  ASSERT_FALSE(app_->SignIn(ctx_).err);
  // Being signed in is not enough to read: no lease matches this id, so the answer is "idle", not
  // "unsupported".
  check({"read", v4, "idle"});  // no dictation of this id
  check({"availability", "", "unsupported"});
  // Pausing the scope stands for an identity change in progress. The same "start" is "unavailable"
  // now and "unsupported" after the resume, so the page can tell a passing state from a missing
  // feature.
  Backend()->scope->pause();
  check({"availability", "", "unavailable"});
  check({"start", v4, "unavailable"});
  Backend()->scope->resume();
  check({"start", v4, "unsupported"});
}

}  // namespace
}  // namespace tessaron::desktop
