// The receipt and timeline tools over a real store of a temporary home.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/localsearch/localsearch.h"
#include "frontend/desktop/localsearch/store_test_util.h"
#include "frontend/desktop/searchtools/searchtools.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::searchtools {
namespace {

namespace ls = localsearch;
// Five documents go into a real local store, and the two reading functions of the bridge are
// lambdas that keep each request before passing it on. A test can therefore check both what a tool
// asked for and what it made of the store's answer. SearchTools takes its deps when constructed,
// so the tests build a new one for each call, and a change made to deps_ beforehand takes effect.
// The request lists and failParent_ are shared by the calls within a test, which is why they are
// reset between steps.
const core::Context kBg = core::Context::Background();

// Chunks are named after the document and their position: the second body of call becomes call-1.
// Every document carries Dana as a participant, which makes her count even where no body names
// her. The date has to parse, because the result is dereferenced at once.
ls::UpsertItem doc(const std::string& id, const std::string& kind, const std::string& when,
                   std::vector<std::string> bodies, const std::string& parent = "") {
  ls::UpsertItem it;
  it.Document.ID = id;
  it.Document.DocKind = kind;
  it.Document.Title = "Title " + id;
  it.Document.FileName = id + (kind == "attachment" ? ".pdf" : "");
  it.Document.ParentDocID = parent;
  it.Document.OccurredAt = *core::ParseRFC3339(when);
  it.Document.Participants = {"Dana Whitfield <dana@example.com>"};
  for (size_t i = 0; i < bodies.size(); ++i) {
    ls::ChunkRecord c;
    c.ID = id + "-" + std::to_string(i);
    c.Body = bodies[i];
    if (kind == "transcript") {
      c.ChunkKind = "transcript_window";
      c.Locator = core::Json{{"start_sec", i * 60}, {"end_sec", i * 60 + 60}};
    }
    it.Chunks.push_back(c);
  }
  return it;
}

class ReceiptTimelineTools : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ =
        localsearch::testing::mustOpen({.TenantID = "t1", .SubjectID = "ann", .ACLEpoch = "e1"});
    ASSERT_NE(store_, nullptr);
    // UpsertBatch returns an error that reads as false on success. The mail gets a blank middle
    // body and two attachments, and July lies outside the range asked for later, so that joining,
    // children and date bounds each have something to show.
    ASSERT_FALSE(store_->UpsertBatch(
        kBg,
        {doc("mail", "email", "2024-01-10T09:00:00Z",
             {"Dana Whitfield sent the plan.", "  ", "Thanks"}),
         doc("a1", "attachment", "2024-01-10T09:00:00Z", {"budget table"}, "mail"),
         doc("a2", "attachment", "2024-01-10T09:00:00Z", {"slides"}, "mail"),
         doc("call", "transcript", "2024-02-12T09:00:00Z", {"hi", "Dana Whitfield joins", "bye"}),
         doc("jul", "email", "2024-07-20T09:00:00Z", {"Dana Whitfield asked about v3."})}));
    deps_.ensureReady = [](const core::Context&) -> core::Result<Identity> {
      return Identity{"t1", "ann", "e1"};
    };
    deps_.openContext = [this](const core::Context& ctx, const Identity& id,
                               ls::OpenRequest r) -> core::Result<ls::OpenResponse> {
      // Kept before the caller fields are set, so the list shows what the tool itself wrote.
      requests_.push_back(r);
      // With the flag set, the first opening passes and each later one fails until the list is
      // cleared; after an attachment's own read, the one that fails is its parent's.
      if (failParent_ && requests_.size() > 1) return ls::ErrNotFound;
      // The bridge's part: the tool leaves both fields to whoever supplies this function.
      r.CallerSubjectID = id.subject;
      r.CallerTenantID = id.tenant;
      return store_->OpenContext(ctx, r);
    };
    deps_.timeline = [this](const core::Context& ctx, const Identity& id,
                            ls::TimelineRequest r) -> core::Result<ls::TimelineResponse> {
      timelines_.push_back(r);
      r.CallerSubjectID = id.subject;
      r.CallerTenantID = id.tenant;
      return store_->Timeline(ctx, r);
    };
  }

  // Declared before the store, so it is constructed first and destroyed last, and the store is
  // released while its home still exists.
  testing::TempHome home_;
  std::unique_ptr<ls::Store> store_;
  SearchToolsDeps deps_;
  std::vector<ls::OpenRequest> requests_;
  std::vector<ls::TimelineRequest> timelines_;
  bool failParent_ = false;
};

// The search dojo's seam keeping what it was asked to record.
class EpisodeLog final : public SearchDojoBridge {
 public:
  void Reset() override { episodes.clear(); }
  void RecordSearchEpisode(const searchdojo::SearchEpisode& e) override { episodes.push_back(e); }
  std::vector<searchdojo::SearchEpisode> episodes;
};

TEST_F(ReceiptTimelineTools, ReceiptArgumentsFallBackToTheReceiptMap) {
  struct Case {
    std::string name;
    core::Json args;
    std::string doc, sheet;
    int64_t start, end;
  };
  // In the second case start_row 0.0 reads as 0 and counts as unset, so the locator's 7 is taken;
  // end_row is in neither place and stays 0. In the third the receipt is a text and is passed
  // over.
  const std::vector<Case> cases = {
      {"receipt only",
       {{"receipt",
         {{"doc_id", "d-1"}, {"locator", {{"sheet", "Q1"}, {"start_row", 5}, {"end_row", 9}}}}}},
       "d-1",
       "Q1",
       5,
       9},
      {"top level wins",
       {{"doc_id", "d-2"},
        {"sheet", "Top"},
        {"start_row", 0.0},
        {"receipt", {{"doc_id", "d-1"}, {"locator", {{"sheet", "Q1"}, {"start_row", 7}}}}}},
       "d-2",
       "Top",
       7,
       0},
      {"a receipt that is no object", {{"doc_id", "d-3"}, {"receipt", "d-9"}}, "d-3", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, because the check below expects exactly one request. The IDs are not
    // in the store, so the opening fails and its result is dropped; only the request matters.
    requests_.clear();
    (void)SearchTools(deps_).OpenSearchReceipt(kBg, c.args);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].DocID, c.doc);
    EXPECT_EQ(requests_[0].Sheet, c.sheet);
    EXPECT_EQ(requests_[0].StartRow, c.start);
    EXPECT_EQ(requests_[0].EndRow, c.end);
  }
  requests_.clear();
  auto none = SearchTools(deps_).OpenSearchReceipt(kBg, core::Json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "localsearch: invalid argument: doc_id or chunk_id is required");
  EXPECT_TRUE(requests_.empty());
  auto missing = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "nope"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(core::Is(missing.error(), ls::ErrNotFound));
}

TEST_F(ReceiptTimelineTools, ReceiptResultMaps) {
  auto att = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "a1"}});
  ASSERT_TRUE(att.ok()) << att.error().text();
  const core::Json& parent = (*att)["parent_email"];
  EXPECT_EQ(parent["doc_id"], "mail");
  // The blank body in the middle is missing from the text but counted among the three chunks.
  EXPECT_EQ(parent["body"], "Dana Whitfield sent the plan.\n\nThanks");
  EXPECT_EQ(parent["chunks"].size(), 3u);
  EXPECT_EQ(parent["receipt"]["doc_id"], "mail");
  EXPECT_EQ(requests_.back().ContextWindow, 4);
  EXPECT_EQ((*att)["document"]["uri_or_path"], "");
  EXPECT_EQ((*att)["document"]["visibility"], "private");
  EXPECT_FALSE(att->contains("transcript_window_sec"));

  failParent_ = true;
  // Without this the earlier openings would count and the attachment's own read would fail in
  // place of the parent's.
  requests_.clear();
  auto summary = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "a1"}});
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ((*summary)["parent_email"]["doc_id"], "mail");
  EXPECT_FALSE((*summary)["parent_email"].contains("body"));
  // The openings that follow add to the same uncleared list and would all fail otherwise.
  failParent_ = false;

  auto mail = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "mail"}});
  ASSERT_TRUE(mail.ok());
  ASSERT_EQ((*mail)["child_attachments"].size(), 2u);
  EXPECT_EQ((*mail)["child_attachments"][0]["doc_id"], "a1");
  // Opened by document alone, the mail takes its first chunk as the focal one, and the surrounding
  // chunks include it.
  EXPECT_EQ((*mail)["focal_chunk"]["chunk_id"], "mail-0");
  EXPECT_EQ((*mail)["surrounding_chunks"].size(), 3u);
  auto jul = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "jul"}});
  ASSERT_TRUE(jul.ok());
  EXPECT_FALSE(jul->contains("child_attachments"));
  EXPECT_FALSE(jul->contains("parent_email"));

  auto call = SearchTools(deps_).OpenSearchReceipt(kBg, {{"chunk_id", "call-1"}});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ((*call)["transcript_window_sec"], 60);
  EXPECT_EQ((*call)["focal_chunk"]["locator"], (core::Json{{"start_sec", 60}, {"end_sec", 120}}));
}

TEST_F(ReceiptTimelineTools, TimelineArgumentsAndMaps) {
  struct Case {
    std::string name;
    core::Json args;
    std::string entity;
    int64_t limit;
  };
  // An entity of one blank is trimmed away and person is taken ahead of name. Limit 0 becomes the
  // default 20, and 250.0, a real as the interface sends it, is cut to 100.
  const std::vector<Case> cases = {
      {"name only", {{"name", "Dana Whitfield"}}, "Dana Whitfield", 20},
      {"person before name", {{"entity", " "}, {"person", "Dana"}, {"name", "Other"}}, "Dana", 20},
      {"limit 0", {{"entity", "Dana"}, {"limit", 0}}, "Dana", 20},
      {"limit 250", {{"entity", "Dana"}, {"limit", 250.0}}, "Dana", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timelines_.clear();
    auto r = SearchTools(deps_).CheckEntityTimeline(kBg, c.args);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(timelines_.size(), 1u);
    EXPECT_EQ(timelines_[0].Entity, c.entity);
    EXPECT_EQ(timelines_[0].Limit, c.limit);
  }

  // Both arguments are bad; the entity's error comes back because it is read first.
  auto blank =
      SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", " "}, {"date_from", "03/01/2024"}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "localsearch: invalid argument: entity is required");
  auto badDate = SearchTools(deps_).CheckEntityTimeline(
      kBg, {{"entity", "Dana"}, {"date_from", "03/01/2024"}});
  ASSERT_FALSE(badDate.ok());
  EXPECT_TRUE(core::Is(badDate.error(), ls::ErrInvalidArgument));

  auto dana = SearchTools(deps_).CheckEntityTimeline(
      kBg, {{"entity", "Dana Whitfield"}, {"date_to", "2024-02-12"}});
  ASSERT_TRUE(dana.ok());
  // A plain date_to takes in the whole day: the February call counts (the mail's attachments
  // name her among their people too), the July mail does not.
  EXPECT_EQ((*dana)["total_mentions"], 4);
  EXPECT_EQ((*dana)["first_seen"], "2024-01-10T09:00:00Z");
  EXPECT_EQ((*dana)["last_seen"], "2024-02-12T09:00:00Z");
  // January's three are the mail and its two attachments, February's one is the call; together
  // they make the total of 4.
  EXPECT_EQ((*dana)["monthly_counts"], (core::Json{{"2024-01", 3}, {"2024-02", 1}}));
  ASSERT_FALSE((*dana)["milestones"].empty());
  const core::Json& first = (*dana)["milestones"][0];
  EXPECT_EQ(first["kind"], "first_seen");
  EXPECT_EQ(first["occurred_at"], "2024-01-10T09:00:00Z");
  for (const char* key :
       {"occurred_at", "kind", "title", "summary", "doc_id", "chunk_id", "score", "receipt"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }

  // An unknown entity is an answer and not an error, with empty containers and empty texts in
  // place of nulls.
  auto nobody = SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", "Nobody Known"}});
  ASSERT_TRUE(nobody.ok());
  EXPECT_EQ((*nobody)["total_mentions"], 0);
  EXPECT_EQ((*nobody)["milestones"], core::Json::array());
  EXPECT_EQ((*nobody)["monthly_counts"], core::Json::object());
  EXPECT_EQ((*nobody)["first_seen"], "");
  EXPECT_EQ((*nobody)["activity_drop_off"], "");
}

TEST_F(ReceiptTimelineTools, EpisodesOfOpeningsAndTimelines) {
  auto dojo = std::make_shared<EpisodeLog>();
  const core::Time jul = *core::ParseRFC3339("2024-07-20T09:00:00Z");
  // The clock lambda captures this variable by reference, so assigning to it moves the tools'
  // time.
  core::Time now = jul + std::chrono::hours(24 * 366);
  deps_.dojo = [dojo]() -> std::shared_ptr<SearchDojoBridge> { return dojo; };
  deps_.now = [&now] { return now; };
  ls::UpsertItem undated = doc("undated", "note", "2024-01-01T00:00:00Z", {"no date"});
  // doc() needs a date it can parse, so the zero time is set afterwards.
  undated.Document.OccurredAt = core::Time{};
  ASSERT_FALSE(store_->UpsertBatch(kBg, {undated}));

  struct Case {
    const char* name;
    core::Json args;
    int days;
    int64_t rank, dwell;
    bool historical;
    std::string scope;
  };
  // The days run from July 20: 366 exceed the limit of 365, 364 do not. The undated note is not
  // historical at 366 days either, because a zero date is ruled out, and its missing rank and
  // negative dwell become 1 and 0. The call is from February and so still older than the mail.
  const Case cases[] = {
      {"366 days, rank from rank",
       {{"doc_id", "jul"}, {"clicked_rank", 0}, {"rank", 3}},
       366,
       3,
       0,
       true,
       "email"},
      {"364 days",
       {{"doc_id", "jul"}, {"clicked_rank", 2}, {"dwell_ms", 1500}},
       364,
       2,
       1500,
       false,
       "email"},
      {"no date, no rank, negative dwell",
       {{"doc_id", "undated"}, {"dwell_ms", -50}},
       366,
       1,
       0,
       false,
       "doc"},
      {"a transcript", {{"chunk_id", "call-1"}, {"rank", 2.0}}, 366, 2, 0, true, "meeting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dojo->episodes.clear();
    now = jul + std::chrono::hours(24 * c.days);
    auto r = SearchTools(deps_).OpenSearchReceipt(kBg, c.args);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(dojo->episodes.size(), 1u);
    const searchdojo::SearchEpisode& e = dojo->episodes[0];
    EXPECT_EQ(e.ClickedRank, c.rank);
    EXPECT_EQ(e.DwellMs, c.dwell);
    EXPECT_EQ(e.HistoricalIntent, c.historical);
    EXPECT_EQ(e.SourceScope, c.scope);
    EXPECT_EQ(e.PolicyID, kDefaultPolicyID);
    EXPECT_TRUE(e.ReceiptOpened);
    EXPECT_EQ(e.HitCount, 1);
    EXPECT_FALSE(e.ZeroResult);
  }

  // Refusals: only the access rule's leaves an episode.
  dojo->episodes.clear();
  (void)SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "nope"}});
  (void)SearchTools(deps_).OpenSearchReceipt(kBg, core::Json::object());
  (void)SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", " "}});
  // An unknown document, missing IDs and a blank entity: none reaches the recorder.
  EXPECT_TRUE(dojo->episodes.empty());
  // Another subject than the one the store was opened for, which the store answers with permission
  // denied.
  deps_.ensureReady = [](const core::Context&) -> core::Result<Identity> {
    return Identity{"t1", "zed", "e1"};
  };
  auto denied = SearchTools(deps_).OpenSearchReceipt(kBg, {{"doc_id", "jul"}, {"rank", 4}});
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(core::Is(denied.error(), ls::ErrPermissionDenied));
  ASSERT_EQ(dojo->episodes.size(), 1u);
  EXPECT_EQ(dojo->episodes[0].SourceScope, "all");
  EXPECT_TRUE(dojo->episodes[0].ACLCanaryBlocked);
  EXPECT_TRUE(dojo->episodes[0].ZeroResult);
  // Rank 4 was passed, but a refusal does not record it.
  EXPECT_EQ(dojo->episodes[0].ClickedRank, 0);
  EXPECT_FALSE(dojo->episodes[0].ReceiptOpened);

  deps_.ensureReady = [](const core::Context&) -> core::Result<Identity> {
    return Identity{"t1", "", "e1"};
  };
  dojo->episodes.clear();
  auto blocked = SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", "Dana"}});
  ASSERT_FALSE(blocked.ok());
  ASSERT_EQ(dojo->episodes.size(), 1u);
  EXPECT_TRUE(dojo->episodes[0].ACLCanaryBlocked);
  EXPECT_EQ(dojo->episodes[0].SourceScope, "timeline");
  EXPECT_TRUE(dojo->episodes[0].HistoricalIntent);

  deps_.ensureReady = [](const core::Context&) -> core::Result<Identity> {
    return Identity{"t1", "ann", "e1"};
  };
  dojo->episodes.clear();
  auto answered = SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", "Dana Whitfield"}});
  ASSERT_TRUE(answered.ok());
  auto nobody = SearchTools(deps_).CheckEntityTimeline(kBg, {{"entity", "Nobody Known"}});
  ASSERT_TRUE(nobody.ok());
  ASSERT_EQ(dojo->episodes.size(), 2u);
  // The hits are the milestones returned, not the mentions.
  EXPECT_EQ(dojo->episodes[0].HitCount, static_cast<int64_t>((*answered)["milestones"].size()));
  EXPECT_FALSE(dojo->episodes[0].ZeroResult);
  EXPECT_FALSE(dojo->episodes[0].ACLCanaryBlocked);
  // No mentions at all make the second episode a zero result, though the call succeeded.
  EXPECT_TRUE(dojo->episodes[1].ZeroResult);
}

}  // namespace
}  // namespace tessaron::searchtools
