/*
 * Exercises the search tools from the inside out: the readers of loosely typed JSON arguments, the
 * scope and hit mappings, then whole SearchWorkspaceHistory calls against a real store filled with
 * the fixture corpus. The fixture builds the tool from three callbacks, which supply the identity,
 * run the query and hand out the dojo. The query callback copies the request into seen_ on its way
 * to the store, so a test can compare what was asked with what was answered. seen_ keeps just the
 * latest request, so it has to be read before the next search.
 */
#include "frontend/desktop/searchtools/searchtools.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/time.h"
#include "frontend/desktop/localsearch/query_fixtures.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::searchtools {
namespace {

namespace ls = localsearch;

// A value of the wrong type reads as empty, zero or unset instead of raising an error, so one odd
// argument does not fail a whole call.
TEST(SearchToolArgs, ReadersAreTolerant) {
  const core::Json args = core::Json::parse(R"({
    "five": 5, "blank": "   ", "list": ["  a ", "", 3, "b"], "neg": -2.7, "text": " 42 ",
    "fourOh": "4.0", "flag": true, "yes": "yes", "T": " T ", "zero": "0", "big": 1e300
  })");
  EXPECT_EQ(stringArg(args, "five"), "");
  EXPECT_EQ(stringArg(args, "blank"), "");
  // Entries are trimmed, then blanks and non-strings are dropped, so four entries leave two.
  EXPECT_EQ(stringSliceArg(args, "list"), (std::vector<std::string>{"a", "b"}));
  // Fractions are cut towards zero: -2.7 gives -2, where rounding down would give -3.
  EXPECT_EQ(int64Arg(args, "neg"), -2);
  EXPECT_EQ(int64Arg(args, "text"), 42);
  // Text has to spell a whole number. " 42 " passes once trimmed, but "4.0" does not and reads as
  // 0.
  EXPECT_EQ(int64Arg(args, "fourOh"), 0);
  EXPECT_EQ(int64Arg(args, "flag"), 0);
  // 1e300 is far beyond int64_t, and a plain cast would be undefined behaviour, so the reader has
  // to clamp it.
  EXPECT_EQ(int64Arg(args, "big"), INT64_MAX);
  EXPECT_EQ(optionalBoolArg(args, "flag"), true);
  // An unknown word gives nullopt, not false, so callers can tell "not decided" from an explicit
  // no.
  EXPECT_EQ(optionalBoolArg(args, "yes"), std::nullopt);
  EXPECT_EQ(optionalBoolArg(args, "T"), true);
  EXPECT_EQ(optionalBoolArg(args, "zero"), false);
  EXPECT_EQ(optionalBoolArg(core::Json(), "flag"), std::nullopt);
}

TEST(SearchToolArgs, Dates) {
  const core::Json args = core::Json::parse(R"({
    "day": "2024-05-03", "rfc": "2024-05-02T23:30:00-02:00", "frac": "2024-05-03T01:30:00.5Z",
    "bad": "May 3", "num": 7, "null": null, "blank": " "
  })");
  // The first star unwraps the Result and the second the optional date inside it. An error and an
  // absent date are thus separate outcomes.
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "day", false)), "2024-05-03T00:00:00Z");
  // The last argument asks for the end of the day, so that a date used as an upper bound takes in
  // that whole day.
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "day", true)), "2024-05-03T23:59:59Z");
  // A full timestamp ignores the end-of-day flag and is just moved to UTC: 23:30 at -02:00 is
  // 01:30 on the next day.
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "rfc", true)), "2024-05-03T01:30:00Z");
  // The half second is dropped on output, as formatUTC prints whole seconds.
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "frac", false)), "2024-05-03T01:30:00Z");
  // Null, blank and missing all mean "no date given": the call succeeds with an empty optional.
  for (const char* none : {"null", "blank", "missing"}) {
    EXPECT_FALSE(parseSearchDateArg(args, none, false)->has_value()) << none;
  }
  // The word "bad" in the message is the argument's key, not its value. The text "May 3" is not
  // echoed.
  EXPECT_EQ(parseSearchDateArg(args, "bad", false).error().text(),
            "localsearch: invalid argument: invalid bad format (expected RFC3339 or YYYY-MM-DD)");
  // A non-text value gets a message of its own, without the format hint.
  EXPECT_EQ(parseSearchDateArg(args, "num", false).error().text(),
            "localsearch: invalid argument: invalid num value");
  EXPECT_EQ(formatUTC(core::Time{}), "");
}

TEST(SearchToolArgs, PilotAndInterfaceNumbers) {
  // The interface's numbers are reals; the pilot's keep the model's text.
  const core::Json page = core::Json::parse(R"({"limit": 15.9, "i": 7})");
  auto pilot = DecodePilotToolArgs(
      R"({"limit": 15.9, "n": 42, "e": 4e1, "neg": -3, "list": [1, "a"], "o": {"x": 2.5}})");
  ASSERT_TRUE(pilot.ok()) << pilot.error().text();
  EXPECT_EQ(int64Arg(page, "limit"), 15);
  // The pilot's number is still the text 15.9 here, which is not a whole number, so it reads as 0.
  // The interface's real 15.9 was cut to 15 above.
  EXPECT_EQ(int64Arg(*pilot, "limit"), 0);
  EXPECT_EQ(floatArg(*pilot, "limit"), 15.9);
  EXPECT_EQ(int64Arg(*pilot, "n"), 42);
  EXPECT_EQ(int64Arg(*pilot, "neg"), -3);
  // 4e1 equals 40, but its text is not a plain integer. The integer reader gives 0 while the float
  // reader gives 40.
  EXPECT_EQ(int64Arg(*pilot, "e"), 0);
  EXPECT_EQ(floatArg(*pilot, "e"), 40);
  // Numbers inside nested objects are converted as well, not just those at the top level.
  EXPECT_EQ(floatArg((*pilot)["o"], "x"), 2.5);
  // A number kept as text must still not pass for a string, neither here nor in the list below,
  // where 1 is dropped and "a" stays.
  EXPECT_EQ(stringArg(*pilot, "n"), "");
  EXPECT_EQ(stringSliceArg(*pilot, "list"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(floatArg(page, "i"), 7);
  const core::Json texts = core::Json::parse(R"({"t": " 2.5 ", "bad": "2.5x", "b": true})");
  EXPECT_EQ(floatArg(texts, "t"), 2.5);
  // The whole text has to be a number. The leading 2.5 of "2.5x" is not taken on its own.
  EXPECT_EQ(floatArg(texts, "bad"), 0);
  EXPECT_EQ(floatArg(texts, "b"), 0);
  EXPECT_EQ(floatArg(texts, "missing"), 0);
  // Empty input, an unclosed object, a trailing comma and text after a complete object all fail
  // with the same error kind.
  for (const char* bad : {"", "{", "[1,]", R"({"a": 1} x)"}) {
    auto r = DecodePilotToolArgs(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(core::Is(r.error(), ls::ErrInvalidArgument));
  }
  // The brackets balance, so this is well-formed JSON, yet an array nested 100 deep must be
  // refused too.
  EXPECT_FALSE(DecodePilotToolArgs(std::string(100, '[') + std::string(100, ']')).ok());
}

TEST(SearchToolArgs, DatesAtTheirBounds) {
  const core::Json args = core::Json::parse(
      R"({"to": "2024-03-01", "to2": "2024-03-01T10:00:00+02:00", "f": "03/01/2024",
          "frac": "2024-03-01T08:00:00.750+02:00"})");
  auto endOfDay = parseSearchDateArg(args, "to", true);
  // The end of a day is its last nanosecond. The Dates test sees 23:59:59 for such a bound because
  // formatUTC cuts the fraction.
  EXPECT_EQ(core::FormatRFC3339Nano(**endOfDay), "2024-03-01T23:59:59.999999999Z");
  // The end-of-day flag is set here too, but a time was given, so 10:00 at +02:00 simply becomes
  // 08:00 UTC.
  EXPECT_EQ(core::FormatRFC3339Nano(**parseSearchDateArg(args, "to2", true)),
            "2024-03-01T08:00:00Z");
  EXPECT_EQ(core::FormatRFC3339Nano(**parseSearchDateArg(args, "to", false)),
            "2024-03-01T00:00:00Z");
  EXPECT_EQ(parseSearchDateArg(args, "f", false).error().text(),
            "localsearch: invalid argument: invalid f format (expected RFC3339 or YYYY-MM-DD)");
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "frac", false)), "2024-03-01T06:00:00Z");
}

TEST(SearchToolArgs, DojoScopes) {
  // Case and outer spaces do not matter. "calendar" and the empty word both fall back to "all".
  const std::vector<std::pair<std::string, std::string>> words = {
      {"XLSX", "spreadsheet"}, {" Outlook ", "email"},
      {"calendar", "all"},     {"", "all"},
      {"docx", "doc"},         {"attachment_pdf", "attachment"},
      {"quends", "chat"},      {"fireflies", "meeting"},
      {"local_fs", "local"},   {"timeline", "timeline"}};
  for (const auto& [word, scope] : words) EXPECT_EQ(docKindToSearchDojoScope(word), scope) << word;
  // Document kinds win over the scope word: "pdf" leads to "attachment" although the caller said
  // "email".
  EXPECT_EQ(deriveSearchDojoScope({"pdf"}, "email"), "attachment");
  // With no kinds given, the scope word decides, passing through the same kind of mapping: "gmail"
  // becomes "email".
  EXPECT_EQ(deriveSearchDojoScope({}, "gmail"), "email");
  EXPECT_EQ(deriveSearchDojoScope({}, ""), "all");
  // Kinds that map to different scopes widen the result to "all", even when one of them matches
  // the scope word.
  EXPECT_EQ(deriveSearchDojoScope({"attachment", "email"}, "email"), "all");
}

TEST(SearchToolMaps, PriorKeysAndCloudHits) {
  EXPECT_EQ(policySourcePriorKey(" PDF ", ""), "attachment_pdf");
  // For a plain "attachment" the second argument picks the key: "sheet_rows" leads to the
  // spreadsheet key, while "body" leads to the PDF one.
  EXPECT_EQ(policySourcePriorKey("attachment", "sheet_rows"), "attachment_xlsx");
  EXPECT_EQ(policySourcePriorKey("attachment", "body"), "attachment_pdf");
  EXPECT_EQ(policySourcePriorKey("transcript", ""), "meeting_transcript");
  EXPECT_EQ(policySourcePriorKey("chat", ""), "doc");

  auto hit = decodeCloudHitMap(core::Json::parse(
      R"({"score": 0.7, "source_kind": "drive", "quote": "q", "locator": {"page": 2},
          "path_or_uri": "https://x/1", "participants": ["a", 3], "is_attachment": "true"})"));
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->Origin, "cloud");
  EXPECT_EQ(hit->BaseScore, 0.7);
  // The input names no visibility, so the hit is treated as private instead of being taken for
  // shared.
  EXPECT_EQ(hit->VisibilityScope, "private");
  // Several fields are filled from alternative keys: source_kind gives the provider, quote the
  // snippet and path_or_uri the address.
  EXPECT_EQ(hit->Provider, "drive");
  EXPECT_EQ(hit->Snippet, "q");
  EXPECT_EQ(hit->LocatorJSON, R"({"page":2})");
  EXPECT_EQ(hit->URIOrPath, "https://x/1");
  // The number 3 is not a name and is dropped without failing the hit.
  EXPECT_EQ(hit->Participants, std::vector<std::string>{"a"});
  EXPECT_TRUE(hit->IsAttachment);
  EXPECT_FALSE(hit->OccurredAt.has_value());

  ls::QueryHit local;
  local.DocID = "d";
  local.DocKind = "attachment";
  local.Score = 2;
  local.Receipt.Locator = core::Json::object();
  searchdojo::SearchPolicy p = searchdojo::DefaultPolicy();
  p.source_priors["attachment_pdf"] = 1.5;
  federated::Candidate c = localHitToFederatedCandidate(local, p);
  // The local score is multiplied by the prior of its source: 2 times 1.5 is 3. The kind
  // "attachment" finds its prior under "attachment_pdf".
  EXPECT_EQ(c.BaseScore, 3);
  EXPECT_EQ(c.Provider, "attachment");
  // An empty locator object becomes an empty string, not "{}".
  EXPECT_EQ(c.LocatorJSON, "");
  EXPECT_TRUE(c.IsAttachment);
  EXPECT_EQ(c.VisibilityScope, "private");
}

// The search dojo as App holds it: a real recorder, its normalised episodes kept as it hands
// them back.
class RecordingDojo final : public SearchDojoBridge {
 public:
  // Two types share the name SearchDojoBridge: this class implements the tool's interface and
  // forwards to the searchdojo one held in real.
  RecordingDojo()
      : real(std::make_shared<searchdojo::SearchDojoBridge>(
            searchdojo::NewRecorder("", searchdojo::DefaultPolicy()))) {}
  void Reset() override { real->Reset(); }
  searchdojo::SearchPolicy GetPolicy() override { return real->GetPolicy(); }
  void RecordSearchEpisode(const searchdojo::SearchEpisode& e) override {
    episodes.push_back(real->RecordSearchEpisode(e));
  }
  // Public so that tests can apply a policy or read the scorecard behind the tool's back.
  std::shared_ptr<searchdojo::SearchDojoBridge> real;
  std::vector<searchdojo::SearchEpisode> episodes;
};

// Gives each test a fresh store in a temporary home, plus a factory for tools wired to it.
class HistorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::Context::Background();
    // The clock is pinned to the fixture's time, so results that depend on the date do not drift
    // with the day of the run.
    store_ = ls::testing::mustOpen({.DBPath = home_.path("s.sqlite").string(),
                                    .TenantID = ls::testing::kFixtureTenant,
                                    .SubjectID = ls::testing::kFixtureSubject,
                                    .ACLEpoch = "e1",
                                    .NowFn = [] { return ls::testing::fixtureNow(); }});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // store.
    ASSERT_NE(store_, nullptr);
    for (const auto& s : ls::testing::fixtureSources())
      ASSERT_TRUE(store_->UpsertSource(ctx, s).ok());
    ASSERT_TRUE(store_->UpsertBatch(ctx, ls::testing::fixtureCorpus()).ok());
  }

  // Builds a new SearchTools on each call. Its callbacks capture this, so it must not outlive the
  // fixture.
  SearchTools tools(core::Error identityErr = {}, std::string subject = "ana") {
    return SearchTools(
        {.ensureReady = [identityErr, subject](const core::Context&) -> core::Result<Identity> {
           // A default Error counts as ok, so tools() signs in normally and a real error stands
           // for a failed identity check.
           if (!identityErr.ok()) return identityErr;
           return Identity{"acme", subject, "e1"};
         },
         .query =
             [this](const core::Context& ctx, const Identity& id, const ls::QueryRequest& r) {
               // Copied before the caller's identity is filled in below, so seen_ shows the
               // request as the tool made it.
               seen_ = r;
               ls::QueryRequest req = r;
               // Tenant, subject and epoch come from the identity that ensureReady returned, not
               // from the tool's arguments.
               req.CallerTenantID = id.tenant;
               req.CallerSubjectID = id.subject;
               req.ACLEpoch = id.aclEpoch;
               // dojo_ is read when the callback runs, so a test may set it at any time. Until
               // then the tool gets a null pointer.
               return store_->Query(ctx, req);
             },
         .dojo = [this]() -> std::shared_ptr<SearchDojoBridge> { return dojo_; }});
  }

  // Declared before store_ and therefore destroyed after it, so the database is closed while its
  // directory still exists.
  testing::TempHome home_;
  std::unique_ptr<ls::Store> store_;
  // A call refused before it reaches the query callback leaves the previous request here.
  ls::QueryRequest seen_;
  std::shared_ptr<RecordingDojo> dojo_;
};

TEST_F(HistorySearchTest, AnswersWithLocalHitMaps) {
  auto ctx = core::Context::Background();
  auto r = tools().SearchWorkspaceHistory(
      ctx,
      core::Json::parse(
          R"({"query": " budgt ", "limit": 15.9, "source_types": ["document", "spreadsheet", "pdf"],
                                 "include_attachments": "false"})"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The misspelt " budgt " is trimmed, and further down it still has to find the budget file.
  EXPECT_EQ(seen_.Limit, 15);
  EXPECT_EQ(seen_.IncludeAttachments, false);
  // Unset means that neither the caller nor the wording chose a mode, which differs from an
  // explicit false.
  EXPECT_FALSE(seen_.HistoricalMode.has_value());
  EXPECT_EQ((*r)["query"], "budgt");
  EXPECT_EQ((*r)["federated_merged"], false);
  EXPECT_EQ((*r)["policy_id"], kDefaultPolicyID);
  const core::Json& hit = (*r)["hits"][0];
  EXPECT_EQ(hit["doc_id"], "file-budget");
  EXPECT_EQ(hit["origins"], core::Json::array({"local"}));
  EXPECT_EQ(hit["receipt"]["label"], "budget.xlsx:Summary!A1:C3");
  EXPECT_EQ(hit["receipt"]["source_kind"], "local_fs");
  EXPECT_EQ(hit["occurred_at"], "2026-06-01T08:00:00Z");
  EXPECT_FALSE(hit.contains("owner_subject_id"));
  EXPECT_FALSE(hit.contains("thread_key"));

  // A phrase of the policy marks the question as historical.
  r = tools().SearchWorkspaceHistory(ctx, core::Json::parse(R"({"query": "the old budget"})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen_.HistoricalMode, true);
  EXPECT_EQ((*r)["historical_mode"], true);
  r = tools().SearchWorkspaceHistory(
      ctx, core::Json::parse(R"({"query": "the old budget", "historical_mode": false})"));
  // The caller's false beats the policy's phrase "the old budget", which alone gave true just
  // above.
  EXPECT_EQ(seen_.HistoricalMode, false);
}

TEST_F(HistorySearchTest, Refusals) {
  auto ctx = core::Context::Background();
  // A limit narrows nothing, so it does not make up for a blank query.
  for (const char* args : {"null", "{}", R"({"query": "  ", "limit": 5})"}) {
    auto r = tools().SearchWorkspaceHistory(ctx, core::Json::parse(args));
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().text(),
              "localsearch: invalid argument: query, person, or date range is required");
  }
  // The bad date is reported for itself, not as a missing criterion.
  auto bad = tools().SearchWorkspaceHistory(ctx, core::Json::parse(R"({"date_to": "soon"})"));
  EXPECT_EQ(bad.error().text(),
            "localsearch: invalid argument: invalid date_to format (expected RFC3339 or "
            "YYYY-MM-DD)");
  // An identity failure ends the call, and its error reaches the caller unchanged.
  auto signedOut =
      tools(core::Error::New("localsearch: permission denied: unable to verify identity"))
          .SearchWorkspaceHistory(ctx, core::Json::parse(R"({"query": "budget"})"));
  EXPECT_EQ(signedOut.error().text(), "localsearch: permission denied: unable to verify identity");
}

// Makes n cloud hits with equal scores, ids from "cloud-0" upwards, and a time that falls on the
// next day in UTC.
core::Json cloudHits(int n) {
  core::Json list = core::Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"doc_id", "cloud-" + std::to_string(i)},
                    {"title", "Q3 plan " + std::to_string(i)},
                    {"occurred_at", "2024-05-02T23:30:00-02:00"},
                    {"score", 0.5},
                    {"visibility", "company_shared"}});
  }
  return list;
}

TEST_F(HistorySearchTest, LimitsAndCloudHits) {
  auto ctx = core::Context::Background();
  // requested is the limit the store is asked for, which can be larger than the number of hits
  // returned.
  struct Case {
    const char* name;
    core::Json args;
    int requested;
  };
  auto pilot = [](const char* json) { return *DecodePilotToolArgs(json); };
  // Absent, zero and the pilot's 15.9, which reads as 0, give the default of 10, and 500 is capped
  // at 100. With cloud hits, a limit of 5 asks the store for 20 to give the fusion more to choose
  // from, while 30 stays 30.
  const Case cases[] = {
      {"absent", {{"query", "budget"}}, 10},
      {"zero", {{"query", "budget"}, {"limit", 0}}, 10},
      {"500", {{"query", "budget"}, {"limit", 500}}, 100},
      {"text 15", {{"query", "budget"}, {"limit", "15"}}, 15},
      {"interface 15.9", {{"query", "budget"}, {"limit", 15.9}}, 15},
      {"pilot 15.9", pilot(R"({"query": "budget", "limit": 15.9})"), 10},
      {"five cloud hits, limit 5",
       {{"query", "budget"}, {"limit", 5}, {"cloud_hits", cloudHits(5)}},
       20},
      {"cloud hits, limit 30",
       {{"query", "budget"}, {"limit", 30}, {"cloud_hits", cloudHits(5)}},
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tools().SearchWorkspaceHistory(ctx, c.args);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(seen_.Limit, c.requested);
  }
  auto merged = tools().SearchWorkspaceHistory(
      ctx, {{"query", "budget"}, {"limit", 5}, {"cloud_hits", cloudHits(5)}});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ((*merged)["federated_merged"], true);
  // Though 20 local hits were asked for, the merged list is cut back to the caller's limit of 5.
  EXPECT_EQ((*merged)["hits"].size(), 5u);
  EXPECT_GE((*merged)["total_candidates"], 5);
  bool sawCloud = false, sawLocal = false;
  for (const core::Json& h : (*merged)["hits"]) {
    ASSERT_TRUE(h.contains("boost_reasons"));
    if (h["origins"] == core::Json::array({"cloud"})) {
      sawCloud = true;
      // A cloud-only hit's receipt is its own; its date is the UTC one.
      const std::string n = h["doc_id"].get<std::string>().substr(6);
      // The six characters removed from the id are "cloud-", leaving the number used in the title.
      // 23:30 on 2 May at -02:00 is already 3 May in UTC, hence the label's date.
      EXPECT_EQ(h["receipt"]["label"], "Q3 plan " + n + " (2024-05-03)");
      EXPECT_EQ(h["receipt"]["source_kind"], "cloud");
      EXPECT_EQ(h["visibility"], "company_shared");
      EXPECT_EQ(h["occurred_at"], "2024-05-03T01:30:00Z");
    } else {
      sawLocal = true;
      EXPECT_EQ(h["origins"], core::Json::array({"local"}));
      EXPECT_FALSE(h["receipt"]["label"].get<std::string>().empty());
    }
  }
  // The checks in the loop run just for the kinds of hit that turn up, so both kinds must be
  // proved present.
  EXPECT_TRUE(sawCloud);
  EXPECT_TRUE(sawLocal);

  // The interface pages through the local hits; the fusion has no later page. "renewal" is in
  // three of the caller's passages, so two pages of one and the rest of two show the paging.
  auto page =
      tools().SearchWorkspaceHistory(ctx, {{"query", "renewal"}, {"limit", 1}, {"offset", 1}});
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_EQ(seen_.Offset, 1);
  auto firstTwo = tools().SearchWorkspaceHistory(ctx, {{"query", "renewal"}, {"limit", 2}});
  ASSERT_EQ((*firstTwo)["hits"].size(), 2u);
  ASSERT_EQ((*page)["hits"].size(), 1u);
  // Offset 1 with limit 1 must give the second hit of the first two, which holds only if the
  // ranking is the same in both calls.
  EXPECT_EQ((*page)["hits"][0]["chunk_id"], (*firstTwo)["hits"][1]["chunk_id"]);
  // Two of the three matches were returned, so one is left. With limit 100 all three fit and
  // has_more turns false.
  EXPECT_EQ((*firstTwo)["has_more"], true);
  auto all = tools().SearchWorkspaceHistory(ctx, {{"query", "renewal"}, {"limit", 100}});
  EXPECT_EQ((*all)["hits"].size(), 3u);
  EXPECT_EQ((*all)["has_more"], false);
  // A negative offset is raised to 0, not refused.
  ASSERT_TRUE(tools().SearchWorkspaceHistory(ctx, {{"query", "budget"}, {"offset", -3}}).ok());
  EXPECT_EQ(seen_.Offset, 0);
  auto fused = tools().SearchWorkspaceHistory(
      ctx, {{"query", "budget"}, {"offset", 20}, {"cloud_hits", cloudHits(2)}});
  ASSERT_FALSE(fused.ok());
  EXPECT_EQ(fused.error().text(),
            "localsearch: invalid argument: offset cannot be combined with cloud_hits");

  // An empty list counts as no cloud hits: nothing is merged and the hits carry no boost_reasons.
  auto empty = tools().SearchWorkspaceHistory(
      ctx, {{"query", "budget"}, {"cloud_hits", core::Json::array()}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)["federated_merged"], false);
  EXPECT_FALSE((*empty)["hits"][0].contains("boost_reasons"));
}

TEST_F(HistorySearchTest, CloudHitErrors) {
  auto ctx = core::Context::Background();
  struct Case {
    core::Json cloud;
    const char* text;
  };
  // An object in place of the list, entries that are a number or null, and an unreadable date
  // inside an entry each fail the whole call. Bad entries are not skipped.
  const Case cases[] = {
      {{{"doc_id", "x"}}, "localsearch: invalid argument: cloud_hits must be a list"},
      {core::Json::array({1}), "localsearch: invalid argument: cloud_hits entries must be objects"},
      {core::Json::array({nullptr}),
       "localsearch: invalid argument: cloud_hits entries must be objects"},
      {core::Json::array({{{"occurred_at", "May 2"}}}),
       "localsearch: invalid argument: invalid occurred_at format (expected RFC3339 or "
       "YYYY-MM-DD)"},
  };
  // The dojo is attached here so that the last check can show that rejected arguments leave no
  // episode behind.
  dojo_ = std::make_shared<RecordingDojo>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = tools().SearchWorkspaceHistory(ctx, {{"query", "budget"}, {"cloud_hits", c.cloud}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
  auto none = tools().SearchWorkspaceHistory(ctx, core::Json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(dojo_->episodes.empty());
}

TEST_F(HistorySearchTest, Episodes) {
  auto ctx = core::Context::Background();
  // Without the dojo nothing is recorded and the default policy answers.
  auto plain = tools().SearchWorkspaceHistory(ctx, {{"query", "budget"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["policy_id"], kDefaultPolicyID);

  dojo_ = std::make_shared<RecordingDojo>();
  auto ok = tools().SearchWorkspaceHistory(
      ctx, {{"query", "budget"}, {"source_types", {"pdf"}}, {"reformulated", "yes"}});
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(dojo_->episodes.size(), 1u);
  const searchdojo::SearchEpisode& e = dojo_->episodes[0];
  EXPECT_EQ(e.PolicyID, kDefaultPolicyID);
  // The scope is derived from the source types: "pdf" maps to "attachment".
  EXPECT_EQ(e.SourceScope, "attachment");
  EXPECT_EQ(e.HitCount, static_cast<int64_t>((*ok)["hits"].size()));
  // "yes" is not a word the boolean reader knows, so the flag stays false.
  EXPECT_FALSE(e.Reformulated);
  // The argument was not given, so a handoff to chat is assumed. The second search turns it off
  // explicitly.
  EXPECT_TRUE(e.HandedOffToChat);
  EXPECT_FALSE(e.ACLCanaryBlocked);

  // A refusal of the index's access rule: recorded as blocked, the error unchanged.
  auto denied = tools({}, "").SearchWorkspaceHistory(
      ctx, {{"query", "budget"}, {"source_scope", "gmail"}, {"handed_off_to_chat", false}});
  // The identity check passes here and the refusal comes from the query itself, which is why an
  // episode is recorded, unlike for bad arguments.
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(core::Is(denied.error(), ls::ErrPermissionDenied));
  ASSERT_EQ(dojo_->episodes.size(), 2u);
  const searchdojo::SearchEpisode& d = dojo_->episodes[1];
  EXPECT_TRUE(d.ACLCanaryBlocked);
  // A blocked search also counts as one without results.
  EXPECT_TRUE(d.ZeroResult);
  EXPECT_EQ(d.HitCount, 0);
  EXPECT_EQ(d.SourceScope, "email");
  EXPECT_FALSE(d.HandedOffToChat);
  // The recorder behind the bridge has counted the block too, not just the list kept by the test.
  EXPECT_EQ(dojo_->real->Scorecard().ACLCanaryBlockedCount, 1);
}

TEST_F(HistorySearchTest, PolicyOfTheDojoDecidesHistoricalWords) {
  auto ctx = core::Context::Background();
  dojo_ = std::make_shared<RecordingDojo>();
  auto before = tools().SearchWorkspaceHistory(ctx, {{"query", "budget zebra"}});
  ASSERT_TRUE(before.ok());
  // "zebra" means nothing to the default policy, so the mode stays unset and the episode shows no
  // historical intent.
  EXPECT_FALSE(seen_.HistoricalMode.has_value());
  EXPECT_FALSE(dojo_->episodes.back().HistoricalIntent);
  // Applied to the bridge that dojo_ forwards to, so the next search sees the new keyword without
  // dojo_ being replaced.
  ASSERT_TRUE(dojo_->real->ApplyPolicy(R"({"historical_keywords": ["zebra"]})").ok());
  auto after = tools().SearchWorkspaceHistory(ctx, {{"query", "budget zebra"}});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(seen_.HistoricalMode, true);
  EXPECT_EQ((*after)["historical_mode"], true);
  EXPECT_TRUE(dojo_->episodes.back().HistoricalIntent);
  // Dates and wording of the past count too, unless the caller decides.
  auto when = tools().SearchWorkspaceHistory(ctx, {{"query", "when did the pricing change"}});
  ASSERT_TRUE(when.ok());
  // The new keyword is not in this query. The wording "when did" is enough to mark it as
  // historical.
  EXPECT_EQ(seen_.HistoricalMode, true);
  auto off = tools().SearchWorkspaceHistory(
      ctx, {{"query", "when did the pricing change"}, {"historical_mode", false}});
  ASSERT_TRUE(off.ok());
  // An explicit false from the caller also beats the wording, just as it beats a policy phrase.
  EXPECT_EQ(seen_.HistoricalMode, false);
}

}  // namespace
}  // namespace tessaron::searchtools
