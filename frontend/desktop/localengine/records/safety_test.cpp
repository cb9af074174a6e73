#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

namespace tessaron::localengine {
namespace {

// Token shapes are put together at run time so no scanner takes the source for a leak.
std::string Rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST(TextSafety, PatternsCompile) {
  EXPECT_TRUE(secretTokenPattern().ok());
  EXPECT_TRUE(modelKeyPattern().ok());
  EXPECT_TRUE(documentCodePattern().ok());
}

TEST(TextSafety, SecretTokens) {
  struct Case {
    std::string text;
    bool secret;
  } cases[] = {
      {"Authorization: whatever", true},
      {"password reset link", false},
      {"password = x", true},
      {"my PASSWD:x", true},
      {"set api-key=1", true},
      {"the client_secret: z", true},
      {"sessionid =7", true},
      {"cookies=1", false},  // not the whole word
      {"bearer " + Rep('a', 8), true},
      {"bearer " + Rep('a', 7), false},
      {"x eyJ" + Rep('a', 10) + "." + Rep('b', 10), true},
      {"eyJ" + Rep('a', 9) + "." + Rep('b', 10), false},
      {"sk_"
       "live_" +
           Rep('9', 8),
       true},
      {"sk_"
       "prod_" +
           Rep('9', 8),
       false},
      {"gh"
       "p_" +
           Rep('Z', 8),
       true},
      {"gh"
       "x_" +
           Rep('Z', 8),
       false},
      {"xox"
       "b-" +
           Rep('1', 8),
       true},
      {"AKIA" + Rep('Q', 16), true},
      {"AKIA" + Rep('Q', 15), false},
      {"AKIA" + Rep('Q', 17), false},
      {"key:-----BEGIN RSA PRIVATE KEY-----", true},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN PUBLIC KEY-----", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasTourSecretToken(c.text), c.secret) << c.text;

  // Model keys are caught by the tour test only.
  std::string model12 =
      "sk-"
      "ant" +
      Rep('k', 12);
  EXPECT_TRUE(hasTourSecretToken(model12));
  EXPECT_FALSE(matchesSecretToken(model12));
  EXPECT_FALSE(
      hasTourSecretToken("sk-"
                         "ant" +
                         Rep('k', 11)));
  EXPECT_TRUE(
      hasTourSecretToken("sk-"
                         "proj-" +
                         Rep('k', 20)));
  EXPECT_TRUE(hasTourSecretToken("AIza" + Rep('x', 20)));
  EXPECT_FALSE(hasTourSecretToken("AIza" + Rep('x', 19)));
}

TEST(TextSafety, RawPaths) {
  for (const char* p : {"/Users/ann/Desktop/q3.xlsx", "C:\\Reports\\q3.xlsx", "c:\\x",
                        "\\\\fileserver\\share\\q3.xlsx", "see https://x.io/home/a"}) {
    EXPECT_TRUE(hasRawOSPath(p)) << p;
  }
  for (const char* p : {"/usr/local/bin", "C:/Reports/q3.xlsx", "see /home/", ""}) {
    EXPECT_FALSE(hasRawOSPath(p)) << p;
  }
  struct Case {
    const char* in;
    const char* out;
  } strips[] = {
      {"Open /Users/ann/Desktop/Q3 Plan.xlsx today", "Open Q3 Plan.xlsx today"},
      {"From C:\\Reports\\q3.xlsx, see row 4", "From q3.xlsx, see row 4"},
      // A folder with a blank in its name no longer leaves the account name behind.
      {"C:\\Users\\Jane Doe\\Desktop\\q3.xlsx", "q3.xlsx"},
      {"see /Users/Jane Doe/My Files/q3.xlsx now", "see q3.xlsx now"},
      {"\\\\srv\\share\\Team A\\plan.xlsx", "plan.xlsx"},
      {"no path here", "no path here"},
  };
  for (const auto& c : strips) {
    std::string out = stripRawOSPaths(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_FALSE(hasRawOSPath(out)) << c.in;
  }
  EXPECT_EQ(cleanBaseFileName("C:\\Data\\"), "Data");
  EXPECT_EQ(cleanBaseFileName("report.xlsx"), "report.xlsx");
  EXPECT_EQ(cleanBaseFileName("   "), "");
  EXPECT_EQ(cleanBaseFileName("C:"), ".");
}

TEST(TextSafety, TourTextAndClaims) {
  EXPECT_EQ(sanitizeTourText("see /Users/ann/"
                             "bearer " +
                                 Rep('a', 9),
                             80),
            "");
  EXPECT_EQ(sanitizeTourText("View in browser", 80), "");
  EXPECT_EQ(sanitizeTourText("Reconcile  Q3   invoices", 10), "Reconcile\u2026");
  // A cut whose ellipsis would complete a drive path gives nothing.
  EXPECT_EQ(sanitizeTourText("Open C:\\ Upnien", 9), "");
  EXPECT_EQ(sanitizeTourText("Check C:\\Users\\Ann\\q3.xlsx (B2) in Chrome (Work)", 80),
            "Check q3.xlsx in");

  for (const char* claim :
       {"Already sent the update to Ann", "This was auto-sent", "I've sent it", "i have sent it"}) {
    EXPECT_TRUE(claimsAutoSend(claim)) << claim;
  }
  for (const char* no : {"Draft only, never auto-send. I have sent nothing", "Sent items reviewed",
                         "Prepares reply drafts (draft only \u2014 never auto-sent).", ""}) {
    EXPECT_FALSE(claimsAutoSend(no)) << no;
  }
  EXPECT_EQ(stripTrailingApprovalBracket(
                "Follow up with Ann [Draft only \u2014 you approve before sending]"),
            "Follow up with Ann");
  EXPECT_EQ(stripTrailingApprovalBracket("Follow up [draft only]"), "Follow up [draft only]");
  EXPECT_EQ(stripTrailingApprovalBracket("A [Approval-gated] B"), "A [Approval-gated] B");
  EXPECT_EQ(tourBenignWords().size(), 169u);
  EXPECT_TRUE(tourBenignWords().count("tessaron"));
}

TEST(TextSafety, MeetingTextDropsSecretLines) {
  EXPECT_EQ(scrubMeetingText("  Ann:   hello \n\npassword: x\n Bo  agreed ", 100),
            "Ann: hello\nBo agreed");
  EXPECT_EQ(scrubMeetingText("api_key=1\nAuthorization: y", 100), "");
}

}  // namespace
}  // namespace tessaron::localengine
