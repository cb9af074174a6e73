/*
 * Pins the exact results of the identity functions, mostly by feeding literal inputs and comparing
 * whole strings. Larger groups of inputs run in loops, several of which stream the input so that a
 * failure names it. Refusals are checked as empty strings or false, since these functions report a
 * bad input that way and not through an error. No state is shared between tests; inside the
 * company gate test one answer message is altered step by step, so the order of its checks
 * matters.
 */
#include "frontend/desktop/identity/identity.h"

#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"
#include "core/crypto.h"

namespace tessaron::identity {
namespace {

// The rows go down the fallback chain: a name wins over an e-mail, an empty name falls to the
// e-mail, and a blank name with no e-mail gives the product's letters. The accented rows would
// break if a letter were taken or upper-cased by byte, because those letters take two bytes in
// UTF-8.
TEST(Initials, NamesEmailsAndTheProductName) {
  struct Case {
    const char* name;
    const char* email;
    const char* want;
  } cases[] = {
      {"ann", "", "A"},
      {"ann   van\tdyke", "x@example.com", "AD"},  // first and last word, runs of white space
      {"", "élodie@example.com", "É"},             // whole characters, upper-cased
      {"  ", "", "TE"},
      {"Ünal Çelik", "", "ÜÇ"},
  };
  for (const Case& c : cases) EXPECT_EQ(initialsFor(c.name, c.email), c.want) << c.name;
}

// A refusal is an empty hint, so a caller can tell it from an address without a separate flag.
TEST(SignInEmailHint, AcceptsOnePlainAddressOnly) {
  EXPECT_EQ(signInEmailHint("  ann@example.com \t"), "ann@example.com");
  // "@example.com" is 12 bytes, so the local part gets 242 and the address is exactly 254, the
  // longest accepted. The last bad row puts one more "a" in front, making 255, which must be
  // refused.
  std::string local(254 - std::string("@example.com").size(), 'a');
  EXPECT_EQ(signInEmailHint(local + "@example.com"), local + "@example.com");
  for (std::string bad : {std::string("Ann <ann@example.com>"), std::string("<ann@example.com>"),
                          std::string("ann@example.com (work)"), std::string("ann"),
                          std::string("ann@example.com, bob@example.com"), std::string(""),
                          "a" + local + "@example.com"}) {
    EXPECT_EQ(signInEmailHint(bad), "") << bad;
  }
}

// The accepted result is always the bare id, so a trailing "?" or an upper-case scheme leaves no
// trace in it. Most refused rows change one thing in a good link, which shows the rule that a
// failure has broken.
TEST(DeepLinks, LinkForm) {
  const std::string id = "3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f";
  struct Case {
    std::string link;
    const char* host;
    bool bareQueryRefused;
    bool accepted;
  } cases[] = {
      {"tessaron://dashboard-access/" + id, "dashboard-access", false, true},
      {"TESSARON://dashboard-access/" + id, "dashboard-access", false, true},
      {"tessaron://dashboard-access/" + id + "?", "dashboard-access", false, true},
      {"tessaron://work-chat/" + id + "?", "work-chat", true, false},
      {"tessaron://work-chat/" + id, "work-chat", true, true},
      {"tessaron://DASHBOARD-ACCESS/" + id, "dashboard-access", false, false},
      {"tessaron://dashboard-access/3F2C9A4E-8B1D-4C7A-9E2F-1A2B3C4D5E6F", "dashboard-access",
       false, false},
      {"tessaron://dashboard-access/{" + id + "}", "dashboard-access", false, false},
      {"tessaron://dashboard-access/urn:uuid:" + id, "dashboard-access", false, false},
      {"tessaron://dashboard-access/00000000-0000-0000-0000-000000000000", "dashboard-access",
       false, false},
      {"tessaron://dashboard-access/3f2c9a4e8b1d-4c7a-9e2f-1a2b3c4d5e6f", "dashboard-access", false,
       false},
      {"tessaron://dashboard-access/" + id + "/more", "dashboard-access", false, false},
      {"tessaron://dashboard-access/" + id + "?x=1", "dashboard-access", false, false},
      {"tessaron://dashboard-access/" + id + "#top", "dashboard-access", false, false},
      {"tessaron://user@dashboard-access/" + id, "dashboard-access", false, false},
      {"tessaron://dashboard-access:80/" + id, "dashboard-access", false, false},
      {"https://dashboard-access/" + id, "dashboard-access", false, false},
      {"tessaron:dashboard-access/" + id, "dashboard-access", false, false},
      {"tessaron://task-invitation/" + id, "dashboard-access", false, false},
      {"/home/ann/report.xlsx", "dashboard-access", false, false},
      {"--hidden", "dashboard-access", false, false},
  };
  // One expectation serves both kinds of row: the id for an accepted link, the empty string for a
  // refused one.
  for (const Case& c : cases) {
    EXPECT_EQ(linkID(c.link, c.host, c.bareQueryRefused), c.accepted ? id : "") << c.link;
  }
  // The wrapper has to supply the host itself; the link alone is passed.
  EXPECT_EQ(workChatLinkID("tessaron://work-chat/" + id), id);
}

TEST(WorkPilot, OrganisationByChannelAndTheCompanyGate) {
  // Production needs neither pilot setting: both are empty here and the answer is still "all".
  EXPECT_EQ(workQuendsPilotOrganizationFor("production", "", "", "api.example:443"), "all");
  EXPECT_EQ(workQuendsPilotOrganizationFor("stage", "org_s", "org_l", "x:1"), "org_s");
  EXPECT_EQ(workQuendsPilotOrganizationFor("local", "org_s", "org_l", "127.0.0.1:50051"), "org_l");
  EXPECT_EQ(workQuendsPilotOrganizationFor("local", "org_s", "org_l", "localhost:50051"), "org_l");
  EXPECT_EQ(workQuendsPilotOrganizationFor("local", "org_s", "org_l", "api.example:443"), "");
  // A loopback name without a port is not taken as a loopback backend address, so the local pilot
  // stays off.
  EXPECT_EQ(workQuendsPilotOrganizationFor("local", "org_s", "org_l", "localhost"), "");
  // Unknown and empty channels get no pilot even with both settings filled and a loopback address,
  // so a new channel starts switched off.
  for (const char* channel : {"beta", "development", ""}) {
    EXPECT_EQ(workQuendsPilotOrganizationFor(channel, "org_s", "org_l", "127.0.0.1:1"), "");
  }

  auth::v1::WhoAmIResponse who;
  who.set_subject_id("user_1");
  who.set_organization_id("org_1");
  // Upper case is deliberate: the company gate takes any usual UUID form, while a deep link
  // demands the canonical lower-case one.
  who.set_tenant_id("3F2C9A4E-8B1D-4C7A-9E2F-1A2B3C4D5E6F");
  EXPECT_TRUE(authorizedWorkQuends("all", who));
  EXPECT_TRUE(authorizedWorkQuends("org_1", who));
  EXPECT_FALSE(authorizedWorkQuends("org_2", who));
  // An empty pilot, which is what a build outside the pilot gets, matches no company; it must not
  // be read as "no restriction".
  EXPECT_FALSE(authorizedWorkQuends("", who));
  for (const char* tenant :
       {"{3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f}", "urn:uuid:3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f",
        "3f2c9a4e8b1d4c7a9e2f1a2b3c4d5e6f"}) {
    who.set_tenant_id(tenant);
    EXPECT_TRUE(authorizedWorkQuends("all", who)) << tenant;
  }
  // Even "all" demands a real company: an empty, non-UUID or nil tenant id is refused.
  for (const char* tenant : {"", "tenant-1", "00000000-0000-0000-0000-000000000000"}) {
    who.set_tenant_id(tenant);
    EXPECT_FALSE(authorizedWorkQuends("all", who)) << tenant;
  }
  // The loop above left the nil UUID in the message. A valid tenant is put back so that the blank
  // subject alone can cause the refusal below.
  who.set_tenant_id("3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f");
  who.set_subject_id("  ");
  EXPECT_FALSE(authorizedWorkQuends("all", who));
}

TEST(Dictation, SessionIDs) {
  EXPECT_TRUE(validDictationSessionID("3f2c9a4e-8b1d-4c7a-9e2f-1a2b3c4d5e6f"));
  EXPECT_FALSE(validDictationSessionID("3F2C9A4E-8B1D-4C7A-9E2F-1A2B3C4D5E6F"));
  // The version is the first digit of the third group: "4c7a" became "1c7a" and nothing else
  // changed.
  EXPECT_FALSE(validDictationSessionID("3f2c9a4e-8b1d-1c7a-9e2f-1a2b3c4d5e6f"));  // version 1
  EXPECT_FALSE(validDictationSessionID(""));
}

TEST(RpcSentences, ByStatusCode) {
  using grpc::StatusCode;
  // Builds the error through the gRPC wrapper, so it carries a status code for the functions to
  // branch on, unlike the plain error used further down.
  auto err = [](StatusCode code, const char* msg) {
    return grpccall::StatusError(grpc::Status(code, msg));
  };
  const char* kOrgDown = "Organization management is temporarily unavailable. Try again.";
  const char* kClientsDown =
      "Client management is temporarily unavailable. Reload Clients and resume any unfinished "
      "setup.";
  // For these codes the server's own message reaches the user unchanged on both screens, so its
  // wording is part of what the page shows.
  for (StatusCode code :
       {StatusCode::INVALID_ARGUMENT, StatusCode::ALREADY_EXISTS, StatusCode::PERMISSION_DENIED,
        StatusCode::RESOURCE_EXHAUSTED, StatusCode::FAILED_PRECONDITION, StatusCode::ABORTED}) {
    EXPECT_EQ(organizationRPCError(err(code, "version is stale")).text(), "version is stale");
    EXPECT_EQ(clientRPCError(err(code, "version is stale")).text(), "version is stale");
  }
  // The server's "x" is dropped here; each screen puts its own sign-in sentence in its place.
  EXPECT_EQ(organizationRPCError(err(StatusCode::UNAUTHENTICATED, "x")).text(),
            "Sign in again to manage your organization.");
  EXPECT_EQ(clientRPCError(err(StatusCode::UNAUTHENTICATED, "x")).text(),
            "Sign in again to manage clients.");
  // Other codes, and an error with no gRPC status, end in the screen's fixed sentence, so texts
  // such as "slow" do not reach the page.
  for (const core::Error& e :
       {err(StatusCode::NOT_FOUND, "gone"), err(StatusCode::DEADLINE_EXCEEDED, "slow"),
        core::Error::New("no status at all")}) {
    EXPECT_EQ(organizationRPCError(e).text(), kOrgDown);
    EXPECT_EQ(clientRPCError(e).text(), kClientsDown);
  }
}

TEST(Identity, SearchACLEpochHashesTheNormalisedIdentity) {
  // The hashed text is "g3|t-1|o-1|admin|admin,viewer": the role is trimmed and lower-cased, the
  // blank role is dropped and the rest are sorted. The literal digest pins the format itself;
  // changing it would give an unchanged identity a different epoch.
  EXPECT_EQ(computeSearchACLEpoch(3, "t-1", "o-1", " Admin ", {"Viewer", " admin", ""}),
            "v1:3:b7ed34a4081260e3");
  // Blanks around the texts, role case and role order do not change the epoch.
  EXPECT_EQ(computeSearchACLEpoch(7, " t ", " o ", "Lead", {"b", "A", " "}),
            computeSearchACLEpoch(7, "t", "o", "lead", {"a", "b"}));
  // Rebuilds the digest from the documented text and keeps the first 16 hex digits, which are 8 of
  // the 32 bytes of SHA-256.
  std::string hashed = core::Sha256Hex("g7|t|o|lead|a,b").substr(0, 16);
  EXPECT_EQ(computeSearchACLEpoch(7, "t", "o", "lead", {"a", "b"}), "v1:7:" + hashed);
  // The fallback identity has no role and no roles.
  EXPECT_EQ(computeSearchACLEpoch(2, "o-1", "o-1", "", {}),
            "v1:2:" + core::Sha256Hex("g2|o-1|o-1||").substr(0, 16));
  // Another generation is another epoch.
  EXPECT_NE(computeSearchACLEpoch(4, "t-1", "o-1", "admin", {"admin", "viewer"}),
            computeSearchACLEpoch(3, "t-1", "o-1", "admin", {"admin", "viewer"}));
}

}  // namespace
}  // namespace tessaron::identity
