/*
 * Runs the query analysis on tables of inputs and compares whole results, so order and duplicates
 * count as well as content. Most cases call the functions directly on plain values. One test goes
 * further: it turns the tokens into a full-text expression and runs that on an in-memory index.
 * The historical tests pass a fixed time in June 2025, which keeps the expected years independent
 * of the clock. Loops use EXPECT with the failing input or index in the message, so one bad case
 * does not hide the others.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localsearch/query_internal.h"
#include "frontend/desktop/localsearch/query_test_util.h"

namespace tessaron::localsearch {
namespace {

using Strings = std::vector<std::string>;
using std::chrono::hours;

// A bad literal is recorded as a failure and yields the default time, so the test continues
// instead of reading an absent value.
core::Time at(const char* rfc3339) {
  auto t = core::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : core::Time{};
}

TEST(QueryTokens, Table) {
  struct Case {
    std::string query, person;
    Strings want;
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {"   ", " \t", {}},
      {"the a of I x y", "z", {}},
      {"the report", "", {"report"}},
      {"__init__", "", {"init"}},
      {"follow-up", "", {"follow-up", "follow", "up"}},
      {"Budget budget BUDGET", "", {"budget"}},
      {"invoice", "Sale Ops", {"invoice", "sale", "ops"}},
      {"Q3-report_final for ACME", "", {"q3-report_final", "q3", "report", "final", "acme"}},
      {"--x-- ab-_-cd", "", {"ab-_-cd", "ab", "cd"}},
      // Words of other scripts stay whole and are lower-cased fully.
      {"Straße Köln", "", {"straße", "köln"}},
      {"Müller's café", "", {"müller", "café"}},
      {"ΩΜΈΓΑ report", "", {"ωμέγα", "report"}},
      {"Zoë\xff"
       "xy",
       "",
       {"zoë", "xy"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractSearchTokens(c.query, c.person), c.want) << c.query << " / " << c.person;
  }
}

TEST(QueryTokens, ScannerKeepsDuplicatesAndStopsAtMaximum) {
  // The scanner itself neither removes duplicates nor lower-cases. The underscore before "c" is
  // missing from the result because a separator cannot begin a word.
  EXPECT_EQ(scanAlphaNumTokens("a-b, a-b; _c", 0), (Strings{"a-b", "a-b", "c"}));
  EXPECT_EQ(scanAlphaNumTokens("one two three four", 2), (Strings{"one", "two"}));
  // \xc3 announces a two-byte character, but "(" cannot complete it. Scanning has to recover and
  // still find "y".
  EXPECT_EQ(scanAlphaNumTokens("x\xc3(y", 0), (Strings{"x", "y"}));
}

// Checks that the tokenizer here and the one in the index agree. "cafe" and "café" must both reach
// d1, which needs the index to fold accents, while "Müller" must arrive as one word to reach d2.
TEST(QueryTokens, TokensOfAccentedWordsFindTheirDocumentsInFullText) {
  testing::SchemaDB db;
  db.addDocument("d1", "Visit", {"Meeting with Frau Straße in KÖLN about the café order"});
  db.addDocument("d2", "Other", {"Müller signed the contract"});
  for (const auto& [query, doc] : std::vector<std::pair<std::string, std::string>>{
           {"Straße Köln", "d1"}, {"cafe", "d1"}, {"café", "d1"}, {"Müller", "d2"}}) {
    MatchExpr s = buildSelectiveChunksFTSExpr(extractSearchTokens(query, ""));
    std::string error;
    EXPECT_EQ(db.match("chunks_fts", s.expr, &error), Strings{doc}) << query << ": " << s.expr;
    // An empty result could also come from a rejected expression, so the error text is checked
    // separately.
    EXPECT_EQ(error, "");
  }
}

TEST(QueryTokens, IdentifierClasses) {
  // The last entry is three Arabic-Indic digits. They take six bytes in UTF-8, so they pass the
  // four-byte minimum, and they show that digits of other scripts count.
  for (const char* t : {"inv-4471", "q3report", "1234", "po1234", "abc1", "\u0663\u0664\u0665"}) {
    EXPECT_TRUE(isIdentifierToken(t)) << t;
  }
  // "2023", "1999" and "20ab" fail as year-like, "q3" and "ab1" for their length, and the rest for
  // having no digit.
  for (const char* t : {"2023", "1999", "20ab", "q3", "report", "", "ab1"}) {
    EXPECT_FALSE(isIdentifierToken(t)) << t;
  }
  EXPECT_TRUE(isYearLikeToken("20ab"));
  EXPECT_FALSE(isYearLikeToken("2a23"));
}

TEST(QueryTokens, HistoricalIntentIn2025) {
  const core::Time now = at("2025-06-15T12:00:00Z");
  struct Case {
    std::string query;
    bool historical;
    std::vector<int> years;
  };
  // "2040" lies outside the year pattern. "40 years ago" leads to 1985, before the first reported
  // year, and "41 years ago" is over the limit and flagged only by the cue. "one year ago" fits
  // neither the number words nor the cue, which has the plural. In "x2019 2019x" no word boundary
  // separates the digits from the letter.
  const std::vector<Case> cases = {
      {"invoices 2019", true, {2019}},
      {"plan 2026", false, {2026}},
      {"report 2025", false, {2025}},
      {"since 1985", true, {}},
      {"2040", false, {}},
      {"3 years ago", true, {2022}},
      {"five years ago", true, {2020}},
      {"Two Year Ago", true, {2023}},
      {"40 years ago", true, {}},
      {"41 years ago", true, {}},
      {"one year ago", false, {}},
      {"0 years ago", true, {}},  // only through the cue
      {"2024 and 2019 and 2024", true, {2019, 2024}},
      {"Who was our former CFO", true, {}},
      {"formerly", false, {}},
      {"the ARCHIVE of 2021", true, {2021}},
      {"x2019 2019x", false, {}},
  };
  for (const Case& c : cases) {
    QueryRequest r;
    r.Query = c.query;
    HistoricalIntent got = detectHistoricalIntent(now, r);
    EXPECT_EQ(got.historical, c.historical) << c.query;
    EXPECT_EQ(got.years, c.years) << c.query;
  }
}

// Each request isolates one input. "plan" contains no cue or year, so any flag there comes from
// the mode or the date bound.
TEST(QueryTokens, HistoricalModeAndDateBounds) {
  const core::Time now = at("2025-06-15T12:00:00Z");
  QueryRequest r;
  r.Query = "3 years ago";
  r.HistoricalMode = false;
  HistoricalIntent off = detectHistoricalIntent(now, r);
  EXPECT_FALSE(off.historical);
  // Switching the mode off clears the flag but not the year: 2025 - 3 = 2022 is still reported.
  EXPECT_EQ(off.years, std::vector<int>{2022});

  QueryRequest on;
  on.Query = "plan";
  on.HistoricalMode = true;
  EXPECT_TRUE(detectHistoricalIntent(now, on).historical);

  QueryRequest to;
  to.Query = "plan";
  to.DateTo = now - hours(400 * 24);
  EXPECT_TRUE(detectHistoricalIntent(now, to).historical);
  // Exactly 365 days is the edge and does not count; the case below adds one second and does.
  to.DateTo = now - hours(365 * 24);
  EXPECT_FALSE(detectHistoricalIntent(now, to).historical);
  QueryRequest from;
  from.Query = "plan";
  from.DateFrom = now - hours(365 * 24) - std::chrono::seconds(1);
  EXPECT_TRUE(detectHistoricalIntent(now, from).historical);
}

TEST(QueryTokens, SourceTypeFilter) {
  auto doc = [](const char* kind) {
    DocumentRecord d;
    d.DocKind = kind;
    return d;
  };
  struct Case {
    Strings types;
    std::string docKind, sourceKind;
    bool want;
  };
  // "chat_item" has no synonym, so that case matches through the source kind "chat". "gmail"
  // matches "GMAIL" because case is ignored. In the last case one fitting entry is enough,
  // although "spreadsheet" fits nothing.
  const std::vector<Case> cases = {
      {{}, "pdf", "", true},
      {{"document"}, "pdf", "", true},
      {{"meeting"}, "transcript", "", true},
      {{"chat_window"}, "chat_item", "chat", true},
      {{" "}, "pdf", "folder", false},
      {{"", " "}, "pdf", "", false},
      {{" EMAIL "}, "email", "", true},
      {{"gmail"}, "email", "GMAIL", true},
      {{"spreadsheet"}, "pdf", "folder", false},
      {{"spreadsheet", "file"}, "pdf", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesSourceTypeFilter(c.sourceKind, c.types, doc(c.docKind.c_str())), c.want)
        << c.docKind << "/" << c.sourceKind;
  }
  EXPECT_EQ(canonicalLocalSearchKind("  Chat_Window "), "chat");
  EXPECT_EQ(canonicalLocalSearchKind(" Other "), "other");
}

TEST(QueryTokens, DateFilter) {
  const core::Time t = at("2024-03-06T04:30:00Z");
  const std::optional<core::Time> none;
  // An undated document passes only while no bound is set; the next line adds one and it fails.
  EXPECT_TRUE(matchesDateFilter(core::Time{}, none, none));
  EXPECT_FALSE(matchesDateFilter(core::Time{}, none, t));
  EXPECT_TRUE(matchesDateFilter(t, none, t));
  // With both bounds equal to t, the range is a single instant and still includes it.
  EXPECT_TRUE(matchesDateFilter(t, t, t));
  EXPECT_FALSE(matchesDateFilter(t, t + hours(1), none));
  EXPECT_FALSE(matchesDateFilter(t + hours(1), none, t));
  // Zones do not matter: the bound is the same instant written at -05:00.
  EXPECT_TRUE(matchesDateFilter(t, at("2024-03-05T23:30:00-05:00"), none));
}

TEST(QueryTokens, AccessDecisions) {
  auto doc = [](const char* tenant, const char* scope, const char* owner, Strings allowed = {}) {
    DocumentRecord d;
    d.TenantID = tenant;
    d.VisibilityScope = scope;
    d.OwnerSubjectID = owner;
    d.AllowedSubjects = std::move(allowed);
    return d;
  };
  struct Case {
    DocumentRecord d;
    std::string tenant, subject;
    bool want;
  };
  DocumentRecord deleted = doc("t1", "private", "ana");
  // Sets the field to the default time, which shows that having a value at all marks the document
  // deleted.
  deleted.DeletedAt = core::Time{};
  // Most cases change one thing from an allowed one. The tenant cases show the difference between
  // scopes: an empty tenant on one side does not block the owner of a private document, but
  // company_shared needs equal tenants, and two empty ones are equal. "BO" is refused because
  // subjects are compared case-sensitively.
  const std::vector<Case> cases = {
      {doc("t1", "private", "ana"), "t1", "ana", true},
      {doc("t1", "private", "ana"), "t1", "", false},
      {doc("t1", "private", "ana"), "t1", "bo", false},
      {doc("t1", "private", ""), "t1", "", false},
      {doc("t1", "Private", "ana"), "t1", "ana", false},
      {deleted, "t1", "ana", false},
      {doc("t1", "private", "ana"), "t2", "ana", false},
      {doc("", "private", "ana"), "t2", "ana", true},
      {doc("t1", "private", "ana"), "", "ana", true},
      {doc("t1", "company_shared", "ana"), "t1", "bo", true},
      {doc("", "company_shared", "ana"), "", "bo", true},
      {doc("", "company_shared", "ana"), "t1", "bo", false},
      {doc("t1", "company_shared", "ana"), "", "bo", false},
      {doc("t1", "participants", "ana", {"bo", "cy"}), "t1", "cy", true},
      {doc("t1", "participants", "ana", {"bo"}), "t1", "ana", true},
      {doc("t1", "participants", "ana", {"bo"}), "t1", "BO", false},
      {doc("t1", "", "ana"), "t1", "ana", false},
      {doc("t1", "public", "ana"), "t1", "ana", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index is printed because a case has no name; it counts from 0 in table order.
    EXPECT_EQ(allowsCaller(c.tenant, c.subject, c.d), c.want) << "case " << i;
  }
}

}  // namespace
}  // namespace tessaron::localsearch
