/*
 * Checks the screening rules through ScreenDocument, the deny lists and small text helpers
 * directly, and the JSON form of documents and policies. The main test is a table: each row starts
 * from a mail document that passes, changes a few fields and names the expected reason, so both
 * the verdict and the order of the rules are pinned. The list test guards counts and spelling,
 * since a wrongly written entry would silently stop matching. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/time.h"
#include "frontend/desktop/localingest/internal.h"

namespace tessaron::localingest {
namespace {

// The four switches stand in the order HR, payroll, benefits, legal; the shorter brace lists in
// the table rely on the same order.
SensitivityPolicy allSet() { return {true, true, true, true}; }

// Builds a document that passes every rule, then lets the row change it, so a refusal can only
// come from what fill sets. New rows should keep this base harmless.
IngestDocument doc(std::function<void(IngestDocument&)> fill) {
  IngestDocument d;
  d.SourceID = "work-mail";
  d.Provider = "gmail";
  d.ExternalUID = "m1";
  d.Kind = "mail";
  fill(d);
  return d;
}

TEST(Screening, TheRulesInOrder) {
  struct Case {
    const char* name;
    SensitivityPolicy policy;
    IngestDocument d;
    const char* reason;  // empty: allowed
  };
  const SensitivityPolicy none;
  // Only the second switch, payroll, is on, so legal mail is still refused under this policy.
  const SensitivityPolicy payroll{false, true, false, false};
  const SensitivityPolicy payrollLegal{false, true, false, true};
  const Case cases[] = {
      // The hard deny list comes first, whatever the switches say.
      {"bank provider, every switch set", allSet(), doc([](auto& d) { d.Provider = "Chase"; }),
       kReasonHardDenylist},
      {"bank sender before payroll", allSet(), doc([](auto& d) { d.Sender = "payroll@chase.com"; }),
       kReasonHardDenylist},
      {"key file of a denied source", allSet(), doc([](auto& d) {
         // Both the host and the key file would be refused; expecting the deny list's reason
         // proves which rule runs first.
         d.OriginURL = "https://accounts.google.com/x";
         d.FilePath = "/home/a/id.pem";
       }),
       kReasonHardDenylist},
      {"provider Lock Box", none, doc([](auto& d) { d.Provider = "Lock Box"; }),
       kReasonHardDenylist},
      {"provider LOCKBOX", none, doc([](auto& d) { d.Provider = "LOCKBOX"; }), kReasonHardDenylist},
      {"provider Tessaron Lockbox alone passes", none,
       doc([](auto& d) { d.Provider = "Tessaron Lockbox"; }), ""},
      {"source id holding lockbox", none, doc([](auto& d) {
         // The provider normalises to "tessaronlockbox", which is not among the provider tokens,
         // so the refusal here has to come from the source id.
         d.Provider = "Tessaron Lockbox";
         d.SourceID = "my-lockbox-notes";
       }),
       kReasonHardDenylist},
      {"origin without scheme", none, doc([](auto& d) { d.OriginURL = "www.paypal.com/activity"; }),
       kReasonHardDenylist},
      {"origin with trailing dot", none,
       doc([](auto& d) { d.OriginURL = "https://login.live.com./oauth"; }), kReasonHardDenylist},
      {"origin with port", none,
       doc([](auto& d) { d.OriginURL = "https://Accounts.Google.com:8443/signin"; }),
       kReasonHardDenylist},
      {"ordinary origin", none, doc([](auto& d) { d.OriginURL = "https://docs.example.com/d/1"; }),
       ""},
      {"bank subdomain sender", none, doc([](auto& d) { d.Sender = "alerts@secure.chase.com"; }),
       kReasonHardDenylist},
      {"look-alike suffix is another domain", none,
       doc([](auto& d) { d.Sender = "news@notchase.com"; }), ""},
      {"bank recipient in angle brackets", none, doc([](auto& d) {
         // The denied address is the second recipient and sits in brackets, so the row fails if
         // only the first is tested or the display name is not removed.
         d.Recipients = {"team@example.com", "Bank <help@wellsfargo.com>"};
       }),
       kReasonHardDenylist},
      {".PEM in upper case", none, doc([](auto& d) { d.FilePath = "C:\\certs\\SERVER.PEM"; }),
       kReasonSensitivePath},
      {"under a .ssh folder", none, doc([](auto& d) { d.FilePath = "/home/a/.ssh/config"; }),
       kReasonSensitivePath},
      {"a .pem folder is not a key file", none,
       doc([](auto& d) { d.FilePath = "/home/a/x.pem/notes.txt"; }), ""},
      // HR, payroll, benefits and legal mail: the sender is tested first.
      {"payroll to legal", none, doc([](auto& d) {
         d.Sender = "payroll@example.com";
         d.Recipients = {"legal@example.com"};
       }),
       kReasonPayroll},
      {"payroll to legal, payroll allowed", payroll, doc([](auto& d) {
         // The sender's category is now allowed, so the search must go on to the recipient and
         // report legal instead.
         d.Sender = "payroll@example.com";
         d.Recipients = {"legal@example.com"};
       }),
       kReasonLegal},
      {"payroll to legal, both allowed", payrollLegal, doc([](auto& d) {
         d.Sender = "payroll@example.com";
         d.Recipients = {"legal@example.com"};
       }),
       ""},
      {"display name with the address in brackets", none,
       doc([](auto& d) { d.Recipients = {"\"People Team\" <hr.team@example.com>"}; }), kReasonHR},
      {"benefits with a plus tag", none,
       doc([](auto& d) { d.Sender = "benefits+2026@example.com"; }), kReasonBenefits},
      {"+payroll has an empty local part", none,
       doc([](auto& d) { d.Sender = "+payroll@example.com"; }), ""},
      {"hrteam and paralegal are not the words", none, doc([](auto& d) {
         // A listed word must start the local part and be followed by a separator or the end:
         // "hrteam" lacks the separator, while "paralegal" and "chr" merely end in a listed word.
         d.Sender = "hrteam@example.com";
         d.Recipients = {"paralegal@example.com", "chr@example.com"};
       }),
       ""},
      {"legal-ops", none, doc([](auto& d) { d.Recipients = {"legal-ops@example.com"}; }),
       kReasonLegal},
      // Channels, split into words.
      {"#people-ops is two words", none, doc([](auto& d) { d.Channel = "#people-ops"; }), ""},
      {"#peopleops", none, doc([](auto& d) { d.Channel = "#peopleops"; }), kReasonHR},
      {"hr-announcements", none, doc([](auto& d) { d.Channel = "hr-announcements"; }), kReasonHR},
      {"hr-announcements, HR allowed",
       {true, false, false, false},
       doc([](auto& d) { d.Channel = "hr-announcements"; }),
       ""},
      {"allowed word passed over for the next",
       {true, false, false, false},
       doc([](auto& d) { d.Channel = "@hr/legal"; }),
       kReasonLegal},
      {"plain mail passes", none, doc([](auto& d) {
         d.Sender = "Ana <ana@example.com>";
         d.Channel = "#general";
       }),
       ""},
  };
  // The checks are EXPECT, not ASSERT, so one failing row does not hide the others, and the row's
  // name is printed to identify it.
  for (const Case& c : cases) {
    Screening got = ScreenDocument(c.policy, c.d);
    // An empty expected reason means allowed; the flag and the reason must agree in every row.
    EXPECT_EQ(got.allowed, std::string(c.reason).empty()) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
  }
}

// The totals are written out, so adding or removing an entry in either list means changing the
// numbers here too. The 70 entries divide into 54 hosts and 16 bare tokens, told apart only by the
// full stop.
TEST(Screening, DenyListsHaveTheirKindsAndCounts) {
  EXPECT_EQ(deniedProviderTokenCount(), 37u);
  size_t n = 0;
  const std::string_view* entries = deniedHostsAndTokens(&n);
  ASSERT_EQ(n, 70u);
  // A duplicate, or a second empty slot in the fixed-size array, would make the set smaller than
  // n.
  std::set<std::string_view> distinct(entries, entries + n);
  EXPECT_EQ(distinct.size(), n);
  size_t hosts = 0;
  for (size_t i = 0; i < n; ++i) {
    if (entries[i].find('.') != std::string_view::npos) ++hosts;
    // Hosts and source ids are put in lower case before comparison, so an entry with a capital
    // letter or a space would not match as intended.
    EXPECT_EQ(normalizeToken(entries[i]), entries[i]) << "lower case, no blanks";
  }
  EXPECT_EQ(hosts, 54u);
  for (const char* named :
       {"lockbox", "tessaron-lockbox", "tessaronlockbox", "keychain", "patientportal"}) {
    EXPECT_TRUE(distinct.count(named)) << named;
  }
}

TEST(Screening, HelpersReadHostsAddressesAndTokens) {
  EXPECT_EQ(normalizeToken("  Lock Box "), "lockbox");
  EXPECT_EQ(extractHostLower("  "), "");
  // Both the port and the IPv6 brackets must go.
  EXPECT_EQ(extractHostLower("http://[::1]:80/x"), "::1");
  // A scheme with no host behind it gives an empty string, not an error.
  EXPECT_EQ(extractHostLower("https://"), "");
  EXPECT_EQ(extractEmailDomain("Ana <ana@Example.COM>"), "example.com");
  EXPECT_EQ(extractEmailDomain("ana@example.com.;"), "example.com");
  EXPECT_EQ(extractEmailDomain("ana@"), "");
  EXPECT_EQ(extractEmailLocalPart("\"Ana B\" <Ana.B@example.com>"), "ana.b");
  EXPECT_EQ(extractEmailLocalPart("@example.com"), "");
  // "signal" stands only in the provider list, so this passes through the exact lookup; the next
  // line passes through the substring search.
  EXPECT_TRUE(matchesDeniedTokenExactOrHost("signal"));
  EXPECT_TRUE(matchesDeniedTokenExactOrHost("mail-from-chase.com-alerts"));
  EXPECT_FALSE(matchesDeniedTokenExactOrHost("tessaron_mail"));
  EXPECT_FALSE(matchesDeniedTokenExactOrHost(""));
}

TEST(Screening, DocumentJsonRoundTripsAndLeavesOutEmptyFields) {
  IngestDocument d;
  d.SourceID = "s";
  d.Provider = "gmail";
  d.ExternalUID = "m1";
  d.Kind = "mail";
  // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z, the text expected below.
  // UpdatedAt stays unset and is still written, as the year 1.
  d.OccurredAt = core::FromUnixSeconds(1'800'000'000);
  EXPECT_EQ(core::WriteJsonOrNull(ToJson(d)),
            R"({"source_id":"s","provider":"gmail","external_uid":"m1","content_hash":"",)"
            R"("kind":"mail","occurred_at":"2027-01-15T08:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");
  // Fills the fields that were left out of the text above, so the round trip covers them as well.
  d.Recipients = {"a@b.c"};
  d.Metadata = {{"k", "v"}};
  d.AttachmentCount = 2;
  d.IsEdit = true;
  d.Deleted = true;
  IngestDocument back;
  // A returned error counts as true, so ASSERT_FALSE means the read succeeded.
  ASSERT_FALSE(FromJson(ToJson(d), &back));
  EXPECT_EQ(back, d);
  IngestDocument kept = d;
  // A plain string stands where a list belongs. The error has to name the field, and kept must
  // still equal d afterwards.
  core::Error bad = FromJson(core::Json{{"recipients", "a@b.c"}}, &kept);
  ASSERT_TRUE(bad);
  EXPECT_NE(bad.text().find("recipients"), std::string::npos);
  EXPECT_EQ(kept, d) << "a failed read leaves the record as it was";
  // A string that is not a timestamp must be refused too, not read as the zero time.
  EXPECT_TRUE(FromJson(core::Json{{"updated_at", "yesterday"}}, &kept));

  SensitivityPolicy policy;
  // The switches alternate, so a mix-up between neighbouring fields would show.
  ASSERT_FALSE(FromJson(ToJson(SensitivityPolicy{true, false, true, false}), &policy));
  EXPECT_EQ(policy, (SensitivityPolicy{true, false, true, false}));
}

}  // namespace
}  // namespace tessaron::localingest
