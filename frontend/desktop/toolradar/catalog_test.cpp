/*
 * Checks the tool catalogue and its lookups, the deny list, and the helpers that reduce names,
 * addresses and links to a comparable form. Some tests loop over the whole catalogue, so a new row
 * is tested against every lookup without new code. Others pin exact sizes, and a new tool or
 * denied term has to be entered there too. The remaining tests are tables that pair an input with
 * the result it must give.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/toolradar/internal.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tessaron::toolradar {
namespace {

TEST(Catalog, ThirtyFourToolsWithTheirDomainCounts) {
  // id -> {web domains, sender domains}
  const std::map<std::string, std::pair<size_t, size_t>> counts = {
      {"excel", {1, 0}},     {"outlook", {3, 0}},    {"slack", {1, 1}},      {"teams", {2, 0}},
      {"zoom", {1, 1}},      {"notion", {2, 2}},     {"linear", {1, 1}},     {"figma", {1, 1}},
      {"postman", {2, 1}},   {"vscode", {1, 0}},     {"quickbooks", {2, 2}}, {"sap_gui", {2, 0}},
      {"hubspot", {1, 2}},   {"salesforce", {3, 1}}, {"jira", {2, 2}},       {"github", {1, 1}},
      {"fireflies", {1, 1}}, {"asana", {1, 1}},      {"snowflake", {2, 1}},  {"bigquery", {1, 0}},
      {"airtable", {1, 1}},  {"stripe", {1, 1}},     {"gusto", {1, 1}},      {"netsuite", {1, 1}},
      {"gmail", {1, 0}},     {"tableau", {1, 1}},    {"powerbi", {1, 0}},    {"zendesk", {1, 1}},
      {"gong", {1, 1}},      {"fathom", {1, 1}},     {"otter", {1, 1}},      {"datadog", {1, 1}},
      {"cursor", {2, 0}},    {"docker", {1, 0}}};
  const auto& catalog = ToolCatalog();
  ASSERT_EQ(catalog.size(), 34u);
  EXPECT_EQ(catalog.front().ToolID, "excel");
  EXPECT_EQ(catalog.back().ToolID, "docker");
  for (const auto& t : catalog) {
    SCOPED_TRACE(t.ToolID);
    // Checked first because counts.at below throws for an id that is not in the table.
    ASSERT_TRUE(counts.count(t.ToolID));
    EXPECT_EQ(t.Domains.size(), counts.at(t.ToolID).first);
    EXPECT_EQ(t.SenderDomains.size(), counts.at(t.ToolID).second);
    EXPECT_FALSE(t.AppAliases.empty());
    EXPECT_FALSE(t.MentionTerms.empty());
  }
  // Equals the number of tools only while each one has mention terms, since the index skips a tool
  // without any.
  EXPECT_EQ(compiledToolCatalog().mentionRegex.size(), 34u);
  // A missing set would not show in the results, because mentionedTools falls back to the single
  // patterns; only this line notices that it failed to compile.
  ASSERT_NE(compiledToolCatalog().mentionSet, nullptr);
  auto zoom = LookupTool("zoom");
  ASSERT_TRUE(zoom);
  // "zoom.us" is both the first alias and the first web domain, so the order inside these lists
  // matters here.
  EXPECT_EQ(zoom->AppAliases.front(), zoom->Domains.front());
  auto otter = LookupTool("otter");
  ASSERT_TRUE(otter);
  // "Otter.ai" in lower case is also the tool's web domain and its mention term.
  EXPECT_EQ(core::ToLower(otter->DisplayName), otter->Domains.front());
  EXPECT_EQ(otter->MentionTerms.front(), otter->Domains.front());
}

// Every name of every tool resolves to it, and none of them is denied.
TEST(Catalog, EveryNameResolvesToItsToolAndNoneIsDenied) {
  for (const auto& t : ToolCatalog()) {
    SCOPED_TRACE(t.ToolID);
    std::vector<std::string> names = t.AppAliases;
    names.push_back(t.ToolID);
    names.push_back(t.DisplayName);
    for (const auto& n : names) {
      auto d = LookupTool(n);
      ASSERT_TRUE(d) << n;
      // Catches an alias shared by two tools: the index keeps the later one, so the earlier tool's
      // name would resolve to the wrong id.
      EXPECT_EQ(d->ToolID, t.ToolID) << n;
      auto m = MatchAppName(n);
      ASSERT_TRUE(m) << n;
      EXPECT_EQ(m->ToolID, t.ToolID) << n;
    }
    for (const auto& d : t.Domains) {
      auto m = MatchDomain(d);
      ASSERT_TRUE(m) << d;
      EXPECT_EQ(m->ToolID, t.ToolID);
    }
    for (const auto& d : t.SenderDomains) {
      auto m = MatchDomain(d);
      ASSERT_TRUE(m) << d;
      EXPECT_EQ(m->ToolID, t.ToolID);
    }
    for (const auto& term : t.MentionTerms) {
      auto hits = mentionedTools("we use " + term + " daily");
      // Exactly one hit means that no term contains another tool's term as a whole word.
      ASSERT_EQ(hits.size(), 1u) << term;
      EXPECT_EQ(hits[0]->ToolID, t.ToolID) << term;
      // mentionedTools does not ask the deny list, so the terms are checked against it here.
      EXPECT_FALSE(IsHardDenied(term).denied) << term;
    }
    for (const auto& n : names) EXPECT_FALSE(IsHardDenied(n).denied) << n;
    for (const auto& d : t.Domains) EXPECT_FALSE(IsHardDeniedDomain(d).denied) << d;
    for (const auto& d : t.SenderDomains) EXPECT_FALSE(IsHardDeniedDomain(d).denied) << d;
  }
}

TEST(Catalog, MatchAppName) {
  // The rows cover each step of the match. "Docker Desktop.app" is an alias once the ending is
  // gone, and "Microsoft Excel 16.0" needs its version removed. "tableau desktop public edition"
  // has no version to remove and is found by its first word. A row of blanks leaves an empty key,
  // and "Signal.exe" is denied before any lookup.
  struct Case {
    const char* name;
    const char* tool;  // "" when nothing
  } cases[] = {
      {"SLACK.EXE", "slack"},
      {"Slack.exe", "slack"},
      {"Zoom.lnk", "zoom"},
      {"figma.desktop", "figma"},
      {"Docker Desktop.app", "docker"},
      {"Microsoft Excel 16.0", "excel"},
      {"Tableau v2024.1", "tableau"},
      {"Postman-11.2", "postman"},
      {"Visual Studio Code Insiders", "vscode"},
      {"GitHub Desktop beta", "github"},
      {"tableau desktop public edition", "tableau"},
      {"zoom meeting", ""},  // a four-character alias is never a prefix
      {"jira cloud", ""},
      {"   ", ""},
      {"notepad", ""},
      {"Signal.exe", ""},
  };
  for (const auto& c : cases) {
    auto d = MatchAppName(c.name);
    EXPECT_EQ(d ? d->ToolID : "", c.tool) << c.name;
  }
}

TEST(Catalog, MatchDomainFallsBackToTheRegistrableDomain) {
  // Only the registrable domain "atlassian.net" is in the catalogue; the customer's own host is
  // not.
  EXPECT_EQ(MatchDomain("acme.atlassian.net")->ToolID, "jira");
  // Blanks and capitals are removed before the search.
  EXPECT_EQ(MatchDomain(" GitHub.com ")->ToolID, "github");
  // The web domain on record is "dashboard.stripe.com", so this match comes from the sender domain
  // "stripe.com".
  EXPECT_EQ(MatchDomain("bounce.stripe.com")->ToolID, "stripe");
  EXPECT_FALSE(MatchDomain("example.com"));
  EXPECT_FALSE(MatchDomain("login.microsoftonline.com"));
  EXPECT_FALSE(MatchDomain(""));
}

TEST(Denylist, SixCategoriesOfEightyThreeEntries) {
  std::map<std::string, int> perCategory;
  std::vector<std::string> order;
  int wholeWords = 0;
  for (const auto& e : hardDenylist()) {
    // A category is noted whenever it differs from the one before, so a category split into two
    // groups would appear twice and fail the comparison below. Entries of one category must stay
    // together.
    if (order.empty() || order.back() != e.category) order.emplace_back(e.category);
    perCategory[std::string(e.category)]++;
    // Adds 1 for each entry marked as a whole word.
    wholeWords += e.wholeWord;
    // Terms have to be stored in lower case.
    EXPECT_EQ(core::ToLower(e.term), e.term);
  }
  // The six category counts below add up to this: 26 + 14 + 11 + 4 + 10 + 18 = 83.
  EXPECT_EQ(hardDenylist().size(), 83u);
  EXPECT_EQ(wholeWords, 3);
  EXPECT_EQ(order,
            (std::vector<std::string>{"banking_payments", "password_manager", "sso_login_portal",
                                      "tessaron_lockbox", "personal_health", "consumer_social"}));
  EXPECT_EQ(perCategory["banking_payments"], 26);
  EXPECT_EQ(perCategory["password_manager"], 14);
  EXPECT_EQ(perCategory["sso_login_portal"], 11);
  EXPECT_EQ(perCategory["tessaron_lockbox"], 4);
  EXPECT_EQ(perCategory["personal_health"], 10);
  EXPECT_EQ(perCategory["consumer_social"], 18);
}

TEST(Denylist, IsHardDenied) {
  // Pairs of rows mark the borders of a match. "boa", "signal" and "keeper" count only as whole
  // words, so "boas", "signals" and "bookkeeper" pass, while "lockbox" is found inside
  // "MyLOCKBOXvault" as well. A denied host covers the hosts below it, as with
  // "eu.login.microsoftonline.com", but not a longer name with the same ending, as with
  // "notmicrosoftonline.com".
  struct Case {
    const char* text;
    const char* category;  // "" when allowed
  } cases[] = {
      {"PurchaseOrders.exe", "banking_payments"},  // a bank's name inside a longer word
      {"Wells Fargo Online", "banking_payments"},  // the compact form
      {"boa", "banking_payments"},
      {"boa-mobile", "banking_payments"},
      {"boas", ""},
      {"signal-desktop", "consumer_social"},
      {"Signal", "consumer_social"},
      {"signals", ""},
      {"bookkeeper", ""},
      {"keeper.exe", "password_manager"},
      {"Keeper Password Manager", "password_manager"},
      {"Lockbox", "tessaron_lockbox"},
      {"MyLOCKBOXvault", "tessaron_lockbox"},
      {"Tessaron Lockbox.app", "tessaron_lockbox"},
      {"https://secure.chase.com/web/auth", "banking_payments"},
      {"login.microsoftonline.com", "sso_login_portal"},
      {"https://eu.login.microsoftonline.com/common", "sso_login_portal"},
      {"ann@login.live.com", "sso_login_portal"},
      {"notmicrosoftonline.com", ""},
      {"statements@uhc.com", "personal_health"},
      {"t.me", "consumer_social"},
      {"Passwords.app", "password_manager"},
      {"passwords", "password_manager"},
      {"Messages", "consumer_social"},
      {"  ", ""},
      {"github", ""},
      {"Quarterly planning", ""},
  };
  for (const auto& c : cases) {
    Denial d = IsHardDenied(c.text);
    // Wrapped in a string so that the text is compared and not two pointers.
    EXPECT_EQ(d.denied, std::string(c.category) != "") << c.text;
    EXPECT_EQ(d.category, c.category) << c.text;
  }
}

TEST(Denylist, IsHardDeniedDomain) {
  // The host is taken from a mail address, a link or a bare name alike.
  EXPECT_TRUE(IsHardDeniedDomain("alerts@chase.com").denied);
  EXPECT_TRUE(IsHardDeniedDomain("https://www.paypal.com/signin").denied);
  EXPECT_TRUE(IsHardDeniedDomain("mail.plaid.com").denied);
  EXPECT_TRUE(IsHardDeniedDomain("signal").denied);  // no host: the text itself
  EXPECT_FALSE(IsHardDeniedDomain("github.com").denied);
  // This is gmail's web domain in the catalogue, so a denial would hide that tool from
  // MatchDomain.
  EXPECT_FALSE(IsHardDeniedDomain("mail.google.com").denied);
}

TEST(Domains, RegistrableDomain) {
  // The result is the public suffix plus one label: the suffix of "shop.bbc.co.uk" is "co.uk",
  // which gives "bbc.co.uk". A bare suffix, a single label, an IP address and an empty label have
  // no such domain. Capitals and one closing dot are removed.
  struct Case {
    const char* host;
    const char* want;  // "" for a failure
  } cases[] = {
      {"app.slack.com", "slack.com"},
      {"Example.COM.", "example.com"},
      {"shop.bbc.co.uk", "bbc.co.uk"},
      {"a.b.shop.com.au", "shop.com.au"},
      {"co.uk", ""},
      {"localhost", ""},
      {"192.168.1.10", ""},
      {"::1", ""},
      {"a..com", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = stripHostToETLDPlusOne(c.host);
    // A missing result becomes an empty string, so one comparison serves both outcomes.
    EXPECT_EQ(got.value_or(""), c.want) << c.host;
  }
}

TEST(Domains, ExtractBareDomain) {
  struct Case {
    // A string and not a char pointer, because one row contains a zero byte. Its length is given
    // as 21: 19 characters up to the last slash, the zero byte and the "x". Without the length the
    // text would end at the slash and pass as an ordinary link.
    std::string url;
    const char* want;
  } cases[] = {
      {"https://acme.atlassian.net/browse/X-1", "atlassian.net"},
      {"github.com/org/repo", "github.com"},
      {"https://shop.bbc.co.uk:8443/x", "bbc.co.uk"},
      {"http://localhost:3000", ""},
      {"http://127.0.0.1/", ""},
      {"http://[::1]:80/", ""},
      {"https://intranet/", ""},
      {"https://co.uk/", ""},
      {"https://secure.chase.com/", ""},
      {"https://github.com/\r\nx", ""},
      {"https://github.com/\nx", ""},
      {std::string("https://github.com/\0x", 21), ""},
      {"   ", ""},
      {"https://exa mple.com", ""},
  };
  for (const auto& c : cases) {
    // The scheme may be missing and the port is dropped. Nothing comes back for a denied host such
    // as "secure.chase.com", or for a link with a line break, a zero byte or a blank inside the
    // host.
    auto got = ExtractBareDomain(c.url);
    EXPECT_EQ(got.value_or(""), c.want) << c.url;
  }
}

TEST(Helpers, TrimAndCompact) {
  EXPECT_EQ(trimAppSuffix(" slack.exe "), "slack");
  EXPECT_EQ(trimAppSuffix("a.app.exe"), "a.app");      // one ending only
  EXPECT_EQ(trimAppSuffix("Slack.EXE"), "Slack.EXE");  // exact, callers lower-case first
  // Only a to z and 0 to 9 are kept, so the capitals W and F vanish together with the hyphen, the
  // blank and the "ü". Text has to be in lower case beforehand to keep all its letters.
  EXPECT_EQ(compactIdentifier("Wells-Fargo 2ü"), "ellsargo2");
  EXPECT_EQ(extractNormalizedHost("Ann <ann@Mail.Example.com>"), "mail.example.com");
  // A host without a dot is refused, even in a well-formed address.
  EXPECT_EQ(extractNormalizedHost("ann@localhost"), "");
  EXPECT_EQ(extractNormalizedHost("two words.com"), "");
  // The scheme, port, path and closing dot all go, and the rest is put in lower case.
  EXPECT_EQ(extractNormalizedHost("https://Host.Example.org.:8080/p"), "host.example.org");
}

}  // namespace
}  // namespace tessaron::toolradar
