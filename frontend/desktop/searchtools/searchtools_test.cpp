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

TEST(SearchToolArgs, ReadersAreTolerant) {
  const core::Json args = core::Json::parse(R"({
    "five": 5, "blank": "   ", "list": ["  a ", "", 3, "b"], "neg": -2.7, "text": " 42 ",
    "fourOh": "4.0", "flag": true, "yes": "yes", "T": " T ", "zero": "0", "big": 1e300
  })");
  EXPECT_EQ(stringArg(args, "five"), "");
  EXPECT_EQ(stringArg(args, "blank"), "");
  EXPECT_EQ(stringSliceArg(args, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(int64Arg(args, "neg"), -2);
  EXPECT_EQ(int64Arg(args, "text"), 42);
  EXPECT_EQ(int64Arg(args, "fourOh"), 0);
  EXPECT_EQ(int64Arg(args, "flag"), 0);
  EXPECT_EQ(int64Arg(args, "big"), INT64_MAX);
  EXPECT_EQ(optionalBoolArg(args, "flag"), true);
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
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "day", false)), "2024-05-03T00:00:00Z");
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "day", true)), "2024-05-03T23:59:59Z");
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "rfc", true)), "2024-05-03T01:30:00Z");
  EXPECT_EQ(formatUTC(**parseSearchDateArg(args, "frac", false)), "2024-05-03T01:30:00Z");
  for (const char* none : {"null", "blank", "missing"}) {
    EXPECT_FALSE(parseSearchDateArg(args, none, false)->has_value()) << none;
  }
  EXPECT_EQ(parseSearchDateArg(args, "bad", false).error().text(),
            "localsearch: invalid argument: invalid bad format (expected RFC3339 or YYYY-MM-DD)");
  EXPECT_EQ(parseSearchDateArg(args, "num", false).error().text(),
            "localsearch: invalid argument: invalid num value");
  EXPECT_EQ(formatUTC(core::Time{}), "");
}

class HistorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::Context::Background();
    store_ = ls::testing::mustOpen({.DBPath = home_.path("s.sqlite").string(),
                                    .TenantID = ls::testing::kFixtureTenant,
                                    .SubjectID = ls::testing::kFixtureSubject,
                                    .ACLEpoch = "e1",
                                    .NowFn = [] { return ls::testing::fixtureNow(); }});
    ASSERT_NE(store_, nullptr);
    for (const auto& s : ls::testing::fixtureSources())
      ASSERT_TRUE(store_->UpsertSource(ctx, s).ok());
    ASSERT_TRUE(store_->UpsertBatch(ctx, ls::testing::fixtureCorpus()).ok());
  }

  HistorySearch tools(core::Error identityErr = {}) {
    return HistorySearch(
        {.ensureReady = [identityErr](const core::Context&) -> core::Result<Identity> {
           if (!identityErr.ok()) return identityErr;
           return Identity{"acme", "ana", "e1"};
         },
         .query =
             [this](const core::Context& ctx, const Identity& id, const ls::QueryRequest& r) {
               seen_ = r;
               ls::QueryRequest req = r;
               req.CallerTenantID = id.tenant;
               req.CallerSubjectID = id.subject;
               req.ACLEpoch = id.aclEpoch;
               return store_->Query(ctx, req);
             }});
  }

  testing::TempHome home_;
  std::unique_ptr<ls::Store> store_;
  ls::QueryRequest seen_;
};

TEST_F(HistorySearchTest, AnswersWithLocalHitMaps) {
  auto ctx = core::Context::Background();
  auto r = tools().SearchWorkspaceHistory(
      ctx,
      core::Json::parse(
          R"({"query": " budgt ", "limit": 15.9, "source_types": ["document", "spreadsheet", "pdf"],
                                 "include_attachments": "false"})"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(seen_.Limit, 15);
  EXPECT_EQ(seen_.IncludeAttachments, false);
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
  EXPECT_EQ(seen_.HistoricalMode, false);
}

TEST_F(HistorySearchTest, Refusals) {
  auto ctx = core::Context::Background();
  for (const char* args : {"null", "{}", R"({"query": "  ", "limit": 5})"}) {
    auto r = tools().SearchWorkspaceHistory(ctx, core::Json::parse(args));
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().text(),
              "localsearch: invalid argument: query, person, or date range is required");
  }
  auto bad = tools().SearchWorkspaceHistory(ctx, core::Json::parse(R"({"date_to": "soon"})"));
  EXPECT_EQ(bad.error().text(),
            "localsearch: invalid argument: invalid date_to format (expected RFC3339 or "
            "YYYY-MM-DD)");
  auto signedOut =
      tools(core::Error::New("localsearch: permission denied: unable to verify identity"))
          .SearchWorkspaceHistory(ctx, core::Json::parse(R"({"query": "budget"})"));
  EXPECT_EQ(signedOut.error().text(), "localsearch: permission denied: unable to verify identity");
}

}  // namespace
}  // namespace tessaron::searchtools
