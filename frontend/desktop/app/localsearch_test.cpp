// The identity gate of local search against a loopback identity provider and backend: who may
// open the index, with which ACL epoch, and what a change of identity during the check does.
#include "frontend/desktop/localsearch/localsearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/clock.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/app_test_peer.h"
#include "frontend/desktop/app/app_test_support.h"
#include "frontend/desktop/identity/identity.h"
#include "frontend/desktop/searchdojo/searchdojo.h"
#include "frontend/desktop/signin/auth_manager.h"
#include "platform/credstore/credstore.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/fake_identity/fake_identity.h"
#include "testing/fake_idp/fake_idp.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Signs a real App in against loopback servers and asks it repeatedly for a verified identity,
// checking both the answer and what the App remembers afterwards. A test sets the backend's status
// and person and the cached identity, then calls Ready(), which goes through the gate and opens
// the index. Where timing matters, the backend holds WhoAmI open while the test changes the
// session from another thread. The last test leaves the gate aside and checks where the search
// policy comes from. The cached identity is the subject and the organisation joined by a NUL,
// added as a single char because a C string literal would be cut off there.
const std::string kPreview = std::string("s-1") + '\0' + "o-1";

// The members' order matters: they are destroyed in reverse, so the App goes before the servers,
// the browser and the clock that its sign-in was given. The fixture prepares the sign-in but does
// not perform it, so each test chooses when the session begins.
class LocalSearchReadyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idp_ = std::make_unique<testing::FakeIdp>("client-search");
    ASSERT_FALSE(idp_->Start());
    server_.AddService(&authSvc_);
    ASSERT_FALSE(server_.Start());
    browser_ = std::make_unique<testing::TestBrowser>(true);
    auth::v1::WhoAmIResponse who = testing::Person("s-1", "t-1", "o-1");
    // Stray spaces and mixed case are deliberate. The epoch expected later is computed from
    // "admin" and {"admin", "viewer"}, so the roles must be trimmed, lowercased and put in order
    // before they are hashed.
    who.set_organization_role(" Admin ");
    who.add_roles("Viewer");
    who.add_roles(" admin");
    authSvc_.SetPerson(who);

    app_ = std::make_unique<App>();
    peer_ = std::make_unique<AppTestPeer>(*app_);
    ASSERT_FALSE(testing::SignInThrough(
        *peer_, *idp_, "client-search", [this](const std::string& url) { browser_->Opener()(url); },
        server_, testing::InMemory(&clock_)));
    // A newly constructed App has no search bridge; without this call a signed-in Ready() would
    // end in the "bridge is unavailable" error.
    peer_->buildLocalBridges();
  }
  void TearDown() override { (void)peer_->teardownLocalFS(false); }

  void SignIn() { ASSERT_FALSE(peer_->auth()->SignIn(core::Context::Background())); }
  core::Result<identity::Identity> Ready() {
    return peer_->ensureLocalSearchReady(core::Context::Background());
  }

  testing::TempHome home_;
  core::ManualClock clock_;
  std::unique_ptr<testing::FakeIdp> idp_;
  testing::FakeIdentity authSvc_;
  testing::FakeBackend server_;
  std::unique_ptr<testing::TestBrowser> browser_;
  std::unique_ptr<App> app_;
  std::unique_ptr<AppTestPeer> peer_;
};

TEST_F(LocalSearchReadyTest, VerifiedIdentityOpensItsIndexAndKeepsItOpen) {
  SignIn();
  // With nothing cached, the identity found afterwards can only have come from the backend's
  // answer.
  peer_->setPreviewIdentity("", "");
  // Read after the preview identity is set, because the expected epoch must be computed from the
  // generation that the check itself will see.
  uint64_t gen = peer_->identityGen();
  auto id = Ready();
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id->tenant, "t-1");
  EXPECT_EQ(id->subject, "s-1");
  EXPECT_EQ(id->aclEpoch,
            identity::computeSearchACLEpoch(gen, "t-1", "o-1", "admin", {"admin", "viewer"}));
  // The verification is written back as the cached identity.
  EXPECT_EQ(peer_->previewSubject(), kPreview);
  EXPECT_EQ(peer_->signedInOrgID(), "o-1");

  auto* bridge = peer_->localSearchBridge();
  ASSERT_TRUE(bridge->IsOpen());
  auto pair = bridge->EnsureOpen(core::Context::Background(), "t-1", "s-1", id->aclEpoch);
  ASSERT_TRUE(pair.ok());
  // Holding this pointer keeps the first store alive, so a store opened anew could not land on the
  // same address and pass for it.
  std::shared_ptr<localsearch::Store> store = pair->store;
  auto again = Ready();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->aclEpoch, id->aclEpoch);
  EXPECT_EQ(bridge->EnsureOpen(core::Context::Background(), "t-1", "s-1", id->aclEpoch)->store,
            store)
      << "the same identity reopened its store";
}

TEST_F(LocalSearchReadyTest, RefusalsAndFallbacks) {
  using localsearch::ErrPermissionDenied;
  // One row gives the backend's status, the cached identity with the last known organisation, the
  // backend's answer, and then either the error text or the identity expected.
  struct Case {
    const char* name;
    grpc::Status status;
    std::string preview, lastOrg;
    std::string tenantID, orgID;  // the backend's answer when it answers
    std::string wantError;        // empty: success
    std::string wantTenant, wantSubject, wantOrg;
  };
  // INTERNAL stands for a backend that could not answer, where the cached identity may step in.
  // UNAUTHENTICATED and PERMISSION_DENIED are answers, and no cache overrides them.
  const grpc::Status kFailing(grpc::StatusCode::INTERNAL, "backend failed");
  // For example, with a failing backend, s-1 and o-1 cached and o-2 as the last organisation, the
  // result is tenant o-2, subject s-1, organisation o-2. With only the subject cached there is no
  // organisation to use as tenant, so the check is refused.
  const std::vector<Case> cases = {
      {"backend refuses the session even with a cached identity",
       grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no"), kPreview, "o-1", "t-1", "o-1",
       "localsearch: permission denied: verified identity required"},
      {"backend denies the identity", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no"),
       kPreview, "", "t-1", "o-1", "localsearch: permission denied: verified identity required"},
      {"backend failing, cached identity with its organisation", kFailing, kPreview, "", "", "", "",
       "o-1", "s-1", "o-1"},
      {"backend failing, last organisation wins over the cached one", kFailing, kPreview, "o-2", "",
       "", "", "o-2", "s-1", "o-2"},
      {"backend failing, no cached identity", kFailing, "", "o-1", "", "",
       "localsearch: permission denied: unable to verify identity"},
      {"backend failing, cached subject without any organisation", kFailing, "s-1", "", "", "",
       "localsearch: permission denied: unable to verify identity"},
      {"blank tenant takes the organisation", grpc::Status::OK, "", "", "", "o-9", "", "o-9", "s-1",
       "o-9"},
      {"no tenant and no organisation", grpc::Status::OK, "", "", "", "",
       "localsearch: permission denied: verified tenant and subject identity required"},
  };
  // One session serves all the rows; each row therefore sets the status, the person and the cached
  // identity again before asking.
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    authSvc_.SetStatus(c.status);
    // The subject is padded with spaces while the rows expect a plain s-1, so trimming is checked
    // along with each answer.
    authSvc_.SetPerson(testing::Person(" s-1 ", c.tenantID, c.orgID));
    peer_->setPreviewIdentity(c.preview, c.lastOrg);
    uint64_t gen = peer_->identityGen();
    auto id = Ready();
    if (!c.wantError.empty()) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().text(), c.wantError);
      EXPECT_TRUE(core::Is(id.error(), ErrPermissionDenied));
      // Applies to the rows where the backend returned an error. The row refused in spite of an OK
      // status, for want of a tenant, is not checked for this.
      if (!c.status.ok()) {
        EXPECT_EQ(peer_->previewSubject(), c.preview) << "a refusal wrote the identity back";
      }
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->tenant, c.wantTenant);
    EXPECT_EQ(id->subject, c.wantSubject);
    // A fallback or an answer without roles hashes empty role and roles.
    EXPECT_EQ(id->aclEpoch, identity::computeSearchACLEpoch(gen, c.wantTenant, c.wantOrg, "", {}));
  }
}

TEST_F(LocalSearchReadyTest, SignedOutMissingBridgeAndEndedContext) {
  // Signed out: refused before any backend call.
  auto out = Ready();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "localsearch: permission denied: signed out");
  // The refusal wraps two errors, so a caller can recognise it as a denied permission or, more
  // narrowly, as a signed-out session.
  EXPECT_TRUE(core::Is(out.error(), localsearch::ErrPermissionDenied));
  EXPECT_TRUE(core::Is(out.error(), signin::ErrSignedOut));
  EXPECT_EQ(authSvc_.Calls(), 0);

  SignIn();
  auto [ctx, cancel] = core::Context::WithCancel(core::Context::Background());
  // Cancelled before the call: the context is looked at ahead of the gate, so the count of backend
  // calls stays at zero even with a valid session.
  cancel();
  auto ended = peer_->ensureLocalSearchReady(ctx);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(core::Is(ended.error(), core::ErrCanceled)) << ended.error().text();
  EXPECT_EQ(authSvc_.Calls(), 0);

  App bare;
  AppTestPeer barePeer(bare);
  // Borrows the fixture's signed-in manager, with a deleter that does nothing because the
  // fixture's App still owns it. This App passes the signed-in check and stops at the bridge that
  // was never built.
  barePeer.SetAuth(std::shared_ptr<signin::AuthManager>(peer_->auth(), [](auto*) {}));
  auto none = barePeer.ensureLocalSearchReady(core::Context::Background());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "localsearch: local search bridge is unavailable");
  // A missing bridge is a fault of the program and not a refusal, so callers must be able to tell
  // the two apart.
  EXPECT_FALSE(core::Is(none.error(), localsearch::ErrPermissionDenied));
}

// The sign-out names what it erases from what the program already holds: with a backend that
// never answers WhoAmI it still completes, and the person's index is gone from the disk.
TEST_F(LocalSearchReadyTest, SignOutErasesTheIndexWithoutAskingTheBackend) {
  SignIn();
  testing::ClearAuthorizationOnRevocation(*peer_);
  fs::path folder = home_.work() / "Notes";
  fs::create_directories(folder);
  std::ofstream(folder / "plan.txt") << "the plan for the launch\n";
  auto id = Ready();
  ASSERT_TRUE(id.ok()) << id.error().text();
  ASSERT_FALSE(peer_->localSearchBridge()->IndexRoots(core::Context::Background(), id->tenant,
                                                      id->subject, id->aclEpoch, {folder.string()},
                                                      nullptr));
  // The path is formed from the same tenant, subject and epoch that opened the index; another
  // epoch would name another file.
  auto db = localsearch::DefaultDBPath(id->tenant, id->subject, id->aclEpoch);
  ASSERT_TRUE(db.ok());
  // Without this, the check after the sign-out would also pass for an index that never existed.
  ASSERT_TRUE(fs::exists(*db));

  authSvc_.hold.Enable();  // from here on WhoAmI never answers
  // Ready() has already called the backend, so the sign-out is measured against this count and not
  // against zero.
  int before = authSvc_.Calls();
  auto start = std::chrono::steady_clock::now();
  AuthResult out = app_->SignOut(core::Context::Background());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the sign-out waited on the backend";
  // Released before the assertions, so that a failing one does not leave the backend blocked.
  authSvc_.hold.Release();
  ASSERT_FALSE(out.err) << out.err.text();
  EXPECT_EQ(authSvc_.Calls(), before);
  EXPECT_FALSE(fs::exists(*db));
  EXPECT_FALSE(peer_->localSearchBridge()->IsOpen());
}

TEST_F(LocalSearchReadyTest, IdentityChangeDuringWhoAmIIsRefusedAndWritesNothingBack) {
  SignIn();
  peer_->setPreviewIdentity("", "");
  authSvc_.hold.Enable();
  // A Result needs a value or an error from the start; this text would show that the thread never
  // stored its answer.
  core::Result<identity::Identity> late = core::Error::New("not run");
  // Taken before the thread starts, so that the wait below is for this thread's call and not
  // satisfied by an earlier one.
  int arrived = authSvc_.hold.Arrived();
  std::thread reader([&] { late = Ready(); });
  // From here the reader is past the signed-in check and waiting on the backend, which is the
  // moment the identity has to change.
  ASSERT_TRUE(authSvc_.hold.WaitArrived(arrived + 1));
  // The sign-out's first identity step: a new generation while the session still stands.
  peer_->clearIdentity();
  authSvc_.hold.Release();
  // The join also makes it sound to read late, which the other thread wrote.
  reader.join();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(),
            "localsearch: permission denied: active session changed during identity verification");
  // The late answer named a real person, yet neither the cached subject nor the organisation may
  // come back after they were cleared, and no index may be opened for them.
  EXPECT_EQ(peer_->previewSubject(), "");
  EXPECT_EQ(peer_->signedInOrgID(), "");
  EXPECT_FALSE(peer_->localSearchBridge()->IsOpen());

  // The session ended while the backend answered: the signed-out refusal.
  authSvc_.hold.Enable();
  arrived = authSvc_.hold.Arrived();
  std::thread second([&] { late = Ready(); });
  ASSERT_TRUE(authSvc_.hold.WaitArrived(arrived + 1));
  // Ends the session in the manager itself, where the first half only cleared the App's identity.
  // That is why the error is now the signed-out one and not the changed session.
  peer_->auth()->SignOut();
  authSvc_.hold.Release();
  second.join();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "localsearch: permission denied: signed out");
}

TEST_F(LocalSearchReadyTest, DashboardUpdatesReachTheOpenIndex) {
  SignIn();
  fs::path folder = home_.work() / "Sheets";
  fs::create_directories(folder);
  auto id = Ready();
  ASSERT_TRUE(id.ok()) << id.error().text();
  auto* bridge = peer_->localSearchBridge();
  localsearch::IndexReport report;
  // The folder is still empty, so this makes it an indexed root without adding a document, and the
  // count of zero below is a true starting point.
  ASSERT_FALSE(bridge->IndexRoots(core::Context::Background(), id->tenant, id->subject,
                                  id->aclEpoch, {folder.string()}, &report));
  auto before = bridge->Stats(core::Context::Background());
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->ActiveDocuments, 0);

  // A workbook the spreadsheet watcher reports: the event's road hands it to the indexer, on
  // local data's own task once the page has the event.
  std::ofstream(folder / "plan.csv") << "month,total\nJan,120\n";
  // Only the event announces the new file; nothing here asks the bridge to index again.
  peer_->emitLocalFSEvent("localfs:dashboard-updated",
                          core::Json{{"file_path", (folder / "plan.csv").string()}});
  int64_t active = 0;
  // The work runs on another task, so the count is polled. Failed statistics give -1, which ends
  // the wait at once and then shows up in the comparison with 1.
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        auto after = bridge->Stats(core::Context::Background());
        active = after.ok() ? after->ActiveDocuments : -1;
        return active != 0;
      },
      testing::kWaitBound, "the workbook in the index"));
  EXPECT_EQ(active, 1);
}

// NewApp's search dojo reads its policy file once; without a dojo the tools get the default.
TEST(SearchDojoOfApp, ActivePolicyComesFromTheDojoAndSurvivesTheWipe) {
  testing::TempHome home;
  // The process id in the name keeps test processes running side by side from sharing the file.
  const fs::path policy = fs::temp_directory_path() / ("dojo-policy-" + std::to_string(::getpid()));
  std::ofstream(policy) << R"({"policy_id": "from-file", "rrf_k": 50})";
  ::setenv("TESSARON_SEARCH_DOJO_POLICY", policy.c_str(), 1);
  App app;
  AppTestPeer peer(app);
  // No bridges are built yet, so there is no dojo to ask and the default policy is the answer.
  EXPECT_EQ(peer.activeSearchPolicy(), searchdojo::DefaultPolicy());
  peer.buildLocalBridges();
  ASSERT_NE(peer.searchDojo(), nullptr);
  // File and variable are gone before the policy is looked at, so the values below must have been
  // read while the bridges were built.
  fs::remove(policy);
  ::unsetenv("TESSARON_SEARCH_DOJO_POLICY");
  EXPECT_EQ(peer.activeSearchPolicy().policy_id, "from-file");
  EXPECT_EQ(peer.activeSearchPolicy().rrf_k, 50);
  (void)peer.teardownLocalFS(true);
  // Wiping the local data resets what the dojo has gathered but leaves the policy in force.
  EXPECT_EQ(peer.activeSearchPolicy().policy_id, "from-file");

  // A policy file that fails validation gives the default policy, silently.
  std::ofstream(policy) << R"({"flags": {"disable_acl": true}})";
  ::setenv("TESSARON_SEARCH_DOJO_POLICY", policy.c_str(), 1);
  // A second App is needed because the first has already read its policy and would not look at the
  // new file.
  App other;
  AppTestPeer otherPeer(other);
  otherPeer.buildLocalBridges();
  fs::remove(policy);
  ::unsetenv("TESSARON_SEARCH_DOJO_POLICY");
  EXPECT_EQ(otherPeer.activeSearchPolicy(), searchdojo::DefaultPolicy());
  (void)otherPeer.teardownLocalFS(false);
}

}  // namespace
}  // namespace tessaron::desktop
