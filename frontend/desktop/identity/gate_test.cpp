#include "frontend/desktop/identity/gate.h"

#include <gtest/gtest.h>

#include <atomic>

#include "backend/grpccall/grpccall.h"
#include "frontend/desktop/identity/identity.h"

namespace tessaron::identity {
namespace {

// Its text is the prefix of the expected errors below, since the gate wraps it with %w.
const core::Error kDenied = core::Error::New("localsearch: permission denied");
const core::Error kSignedOut = core::Error::New("signed out");

// App's side as the gate sees it: the identity fields, the backend's answer and the provider's.
struct World {
  bool signedIn = true;
  bool canVerify = true;
  // The two organisations differ to show which one wins: organizationID is preferred, so the cases
  // expect "org-held". Generation 4 reappears in the epoch prefix "v1:4:".
  IdentityFields fields{4, "org-held", {"", "subj-held", "", "org-preview"}};
  core::Result<auth::v1::WhoAmIResponse> who = core::Error::New("no backend");
  core::Result<core::Json> info = core::Error::New("no provider");
  // Moves the generation while WhoAmI runs, as a sign-out would.
  bool moveDuringCall = false;
  std::atomic<int> whoCalls{0};
  std::string recordedOrg, recordedSubject;

  // The functions capture this and read the fields when called. The world must therefore outlive
  // the gate and stay where it is, and a test can alter it after the gate is built.
  GateOptions Options() {
    GateOptions o;
    o.signedIn = [this] { return signedIn; };
    o.readFields = [this] { return fields; };
    o.recordVerified = [this](uint64_t gen, const std::string& org, const std::string& subject) {
      // Refuses a stale generation as App does, which is what the "generation moved" case relies
      // on.
      if (gen != fields.generation) return false;
      recordedOrg = org;
      recordedSubject = subject;
      return true;
    };
    o.canVerify = [this] { return canVerify; };
    o.whoAmI = [this](const core::Context&) {
      ++whoCalls;
      // Runs after the gate has taken its snapshot: it holds 4 while the fields now say 5.
      if (moveDuringCall) ++fields.generation;
      return who;
    };
    o.userInfo = [this](const core::Context&) { return info; };
    return o;
  }
};

auth::v1::WhoAmIResponse Who(std::string subject, std::string tenant, std::string org) {
  auth::v1::WhoAmIResponse r;
  r.set_subject_id(subject);
  r.set_tenant_id(tenant);
  r.set_organization_id(org);
  r.set_organization_role("Admin");
  return r;
}

// Wraps the code as a gRPC status error, so the gate can tell a refusal from an unreachable
// backend.
core::Error Status(grpc::StatusCode code) {
  return grpccall::StatusError(grpc::Status(code, "refused"));
}

TEST(Gate, SearchFormVerifiesFallsBackOrRefuses) {
  struct Case {
    const char* name;
    std::function<void(World&)> set;
    std::string error;  // "" for success
    std::string tenant, subject;
  } cases[] = {
      {"verified", [](World& w) { w.who = Who(" subj ", "", " org-v "); }, "", "org-v", "subj"},
      {"refused", [](World& w) { w.who = Status(grpc::StatusCode::UNAUTHENTICATED); },
       "localsearch: permission denied: verified identity required"},
      {"forbidden", [](World& w) { w.who = Status(grpc::StatusCode::PERMISSION_DENIED); },
       "localsearch: permission denied: verified identity required"},
      {"unreachable, held identity stands in",
       [](World& w) { w.who = Status(grpc::StatusCode::UNAVAILABLE); }, "", "org-held",
       "subj-held"},
      {"unreachable, nothing held",
       [](World& w) {
         w.who = Status(grpc::StatusCode::UNAVAILABLE);
         // The organisation is still held, which shows that it is not enough without a subject.
         w.fields.preview.subject.clear();
       },
       "localsearch: permission denied: unable to verify identity"},
      {"no backend: the provider names the subject",
       [](World& w) {
         w.canVerify = false;
         // The provider is asked only when the preview identity has no subject.
         w.fields.preview.subject.clear();
         w.info = core::Json{{"sub", " from-idp "}};
       },
       "", "org-held", "from-idp"},
      {"signed out meanwhile",
       [](World& w) {
         w.who = Who("s", "t", "o");
         // False from the start serves as well as a change during the call, because the search
         // form first looks at the session after WhoAmI.
         w.signedIn = false;
       },
       "signed out"},
      {"generation moved",
       [](World& w) {
         w.who = Who("s", "t", "o");
         w.moveDuringCall = true;
       },
       "localsearch: permission denied: active session changed during identity verification"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.set(w);
    Gate gate(w.Options());
    auto id = gate.VerifyForSearch(core::Context::Background(), kDenied, kSignedOut);
    if (!c.error.empty()) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().text(), c.error);
      // A failed check must not leave an identity behind for a later erasure to name.
      EXPECT_FALSE(gate.LastVerified());
      continue;
    }
    ASSERT_TRUE(id.ok()) << id.error().text();
    EXPECT_EQ(id->tenant, c.tenant);
    EXPECT_EQ(id->subject, c.subject);
    // A search from position 0 only, so this tests for a prefix; the hash after it is left
    // unchecked.
    EXPECT_EQ(id->aclEpoch.rfind("v1:4:", 0), 0u) << id->aclEpoch;
    EXPECT_EQ(w.recordedSubject, c.subject);
    ASSERT_TRUE(gate.LastVerified());
    EXPECT_EQ(gate.LastVerified()->subject, c.subject);
  }
}

TEST(Gate, PolicyFormFillsGapsAndDropsAnAnswerAcrossAnIdentityChange) {
  World w;
  Gate gate(w.Options());
  // The backend's tenant, else its organisation; failures leave the program's own fields.
  w.who = Who("s", "", "org-v");
  // The tenant is empty in the answer, so the organisation takes its place.
  EXPECT_EQ(gate.LookUp(core::Context::Background())->tenant, "org-v");
  w.who = core::Error::New("unreachable");
  auto held = gate.LookUp(core::Context::Background());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->tenant, "org-held");
  EXPECT_EQ(held->subject, "subj-held");

  bool moved = false;
  w.moveDuringCall = true;
  // The snapshot holds generation 4 and the call raises it to 5, so the otherwise usable held
  // identity is dropped.
  EXPECT_FALSE(gate.LookUp(core::Context::Background(), &moved));
  EXPECT_TRUE(moved);

  w.moveDuringCall = false;
  w.signedIn = false;
  EXPECT_FALSE(gate.LookUp(core::Context::Background(), &moved));
  // Still true from the lookup before, so this shows that LookUp clears the flag even when it
  // returns early.
  EXPECT_FALSE(moved);
  // The two dropped lookups left the earlier identity in place, so there is something to forget.
  gate.Forget();
  EXPECT_FALSE(gate.LastVerified());
}

TEST(Identity, KeysSplitAtTheirFirstNul) {
  Identity key = SplitPolicyKey(PolicyKey("T", "S"));
  EXPECT_EQ(key.tenant, "T");
  EXPECT_EQ(key.subject, "S");
  EXPECT_EQ(SplitPolicyKey("T-only").tenant, "T-only");
  Identity preview = SplitPreviewIdentity(std::string(" subj \0 org\0x ", 14));
  // The length is given because the literal holds NULs and would otherwise end at the first. The
  // second NUL belongs to the organisation, which comes out as five bytes.
  EXPECT_EQ(preview.subject, "subj");
  EXPECT_EQ(preview.organization, std::string("org\0x", 5));
}

}  // namespace
}  // namespace tessaron::identity
