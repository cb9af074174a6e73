/*
 * Runs RecordPager against an in-process fake backend whose QueryRecords answers come from a table
 * of pages. Each fixture test fills the table, walks it through a real client, and then compares
 * the pages or errors it got, in some cases with the requests the service recorded. The tests
 * cover a full walk, refused pages and a repeated call after a failure. The last test needs no
 * backend: it checks the limits of New, the texts DecodeRecords takes and the choice made by
 * RecordFields.
 */
#include "backend/services/datasets/api/record_pager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "testing/fake_backend/fake_backend.h"

namespace tessaron::datasets::v1 {
namespace {

// Answers QueryRecords from a table of cursor → page; remembers every request.
class PagedService final : public DatasetsService::Service {
 public:
  struct Page {
    std::string records_json;
    std::string next_after;
  };
  // Keyed by the request's after, with "" for the first page. A cursor missing from the table gets
  // INVALID_ARGUMENT, so a pager sending a wrong cursor shows up as a failed call.
  std::map<std::string, Page> pages;
  int failures_left = 0;
  std::vector<QueryRecordsRequest> seen;
  std::mutex mu;

  grpc::Status QueryRecords(grpc::ServerContext*, const QueryRecordsRequest* req,
                            QueryRecordsResponse* resp) override {
    std::lock_guard<std::mutex> lock(mu);
    // Recorded before the failure branch, so failed attempts are in seen too; the retry test
    // counts on that.
    seen.push_back(*req);
    if (failures_left > 0) {
      --failures_left;
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "try again");
    }
    auto it = pages.find(req->after());
    if (it == pages.end()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad cursor");
    resp->set_records_json(it->second.records_json);
    resp->set_next_after(it->second.next_after);
    resp->mutable_fresh_at()->set_seconds(1'700'000'000);
    return grpc::Status::OK;
  }
};

class RecordPagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.AddService(&service_);
    ASSERT_FALSE(backend_.Start());
    client_ = NewDatasetsServiceClient(backend_.Dial());
  }
  // limit must be one that New accepts, 1 to kGridPageSize, because the pager is moved out of the
  // result.
  RecordPager MakePager(int32_t limit) {
    QueryRecordsRequest first;
    first.set_dataset_id("ds-1");
    first.set_collection("orders");
    first.set_limit(limit);
    first.set_filter_json(R"({"status":"open"})");
    auto pager = RecordPager::New(first);
    EXPECT_TRUE(pager.ok());
    return std::move(pager).value();
  }

  // Declared before backend_, which is given a pointer to it: members are destroyed in reverse
  // order, so the service outlives the backend.
  PagedService service_;
  testing::FakeBackend backend_;
  std::unique_ptr<DatasetsServiceClient> client_;
};

TEST_F(RecordPagerTest, WalksEveryPageWithTheSameQuery) {
  // The first page mixes a record wrapped in "data" with a plain one, and RecordFields finds the
  // id in both. The last page is empty and has no cursor, so it counts as a success and still ends
  // the walk.
  service_.pages = {{"", {R"([{"data":{"id":1}},{"id":2}])", "c1"}},
                    {"c1", {R"([{"id":3}])", "c2"}},
                    {"c2", {"[]", ""}}};
  RecordPager pager = MakePager(2);
  std::vector<core::Json> ids;
  while (!pager.done()) {
    auto page = pager.Next(core::Context::Background(), *client_);
    ASSERT_TRUE(page.ok()) << page.error().text();
    ASSERT_TRUE(page->fresh_at.has_value());
    for (const auto& r : page->records) ids.push_back(RecordFields(r)["id"]);
  }
  EXPECT_EQ(ids, (std::vector<core::Json>{1, 2, 3}));
  ASSERT_EQ(service_.seen.size(), 3u);
  std::vector<std::string> cursors;
  for (const auto& r : service_.seen) {
    cursors.push_back(r.after());
    EXPECT_EQ(r.dataset_id(), "ds-1");
    EXPECT_EQ(r.collection(), "orders");
    EXPECT_EQ(r.limit(), 2);
    EXPECT_EQ(r.filter_json(), R"({"status":"open"})");
  }
  EXPECT_EQ(cursors, (std::vector<std::string>{"", "c1", "c2"}));
  EXPECT_TRUE(core::Is(pager.Next(core::Context::Background(), *client_).error(), ErrPagerDone));
}

TEST_F(RecordPagerTest, RefusesOversizedPagesAndRepeatingCursors) {
  struct Case {
    const char* name;
    std::map<std::string, PagedService::Page> pages;
    // How many calls succeed before the refused one. In the loop case "" leads to "a", "a" to "b"
    // and "b" back to "a", so two pages pass and the third is refused.
    int good_pages;
    core::Error err;
  };
  const Case cases[] = {
      {"over the limit", {{"", {R"([{"a":1},{"a":2},{"a":3}])", "c1"}}}, 0, ErrPageTooLarge},
      {"cursor equals the one sent",
       {{"", {"[]", "c1"}}, {"c1", {"[]", "c1"}}},
       1,
       ErrCursorRepeated},
      {"cursor loops back",
       {{"", {"[]", "a"}}, {"a", {"[]", "b"}}, {"b", {"[]", "a"}}},
       2,
       ErrCursorRepeated},
      {"not an array", {{"", {R"({"a":1})", ""}}}, 0, ErrRecordsMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.pages = c.pages;
    // Each case needs a new pager, since sent cursors and a refusal stay with the old one.
    RecordPager pager = MakePager(2);
    for (int i = 0; i < c.good_pages; ++i) {
      ASSERT_TRUE(pager.Next(core::Context::Background(), *client_).ok());
    }
    auto bad = pager.Next(core::Context::Background(), *client_);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(core::Is(bad.error(), c.err)) << bad.error().text();
    EXPECT_TRUE(pager.done());
    // The walk stays ended with the same refusal.
    EXPECT_TRUE(core::Is(pager.Next(core::Context::Background(), *client_).error(), c.err));
  }
}

TEST_F(RecordPagerTest, FailedCallCanBeRetriedAtTheSameCursor) {
  service_.pages = {{"", {"[]", "c1"}}, {"c1", {R"([{"id":9}])", ""}}};
  RecordPager pager = MakePager(kRecordPageSize);
  ASSERT_TRUE(pager.Next(core::Context::Background(), *client_).ok());
  // Only the next call fails: the service counts this down to 0 and answers the one after it
  // normally.
  service_.failures_left = 1;
  auto failed = pager.Next(core::Context::Background(), *client_);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(core::Is(failed.error(), ErrQueryFailed));
  EXPECT_NE(failed.error().text().find("code = Unavailable"), std::string::npos);
  EXPECT_FALSE(pager.done());
  auto retried = pager.Next(core::Context::Background(), *client_);
  ASSERT_TRUE(retried.ok()) << retried.error().text();
  EXPECT_EQ(retried->records.size(), 1u);
  // seen holds the first page's request at 0, the failed call at 1 and the repeat at 2; equal
  // cursors show that the failure did not move the pager.
  EXPECT_EQ(service_.seen[1].after(), "c1");
  EXPECT_EQ(service_.seen[2].after(), "c1");
}

TEST(RecordPager, LimitsAndDecoding) {
  // The values lie just outside the accepted range: 0 and -1 below it, 501 above.
  for (int32_t limit : {0, -1, kGridPageSize + 1}) {
    QueryRecordsRequest r;
    r.set_limit(limit);
    EXPECT_TRUE(core::Is(RecordPager::New(r).error(), ErrPageLimit)) << limit;
  }
  QueryRecordsRequest with_cursor;
  with_cursor.set_limit(10);
  with_cursor.set_after("x");
  EXPECT_FALSE(RecordPager::New(with_cursor).ok());

  // The grid's largest page is accepted; one more record is not.
  std::string five_hundred = "[";
  // The closing bracket is left off so that both texts can grow from this one: "]" makes 500
  // records, ",{}]" makes 501.
  for (int i = 0; i < kGridPageSize; ++i) five_hundred += i ? ",{}" : "{}";
  EXPECT_TRUE(DecodeRecords(five_hundred + "]", kGridPageSize).ok());
  EXPECT_TRUE(
      core::Is(DecodeRecords(five_hundred + ",{}]", kGridPageSize).error(), ErrPageTooLarge));

  struct Case {
    const char* json;
    bool ok;
  };
  // No case comes near the limit of 10, so each refusal must be for malformed text: a non-object
  // element, text after the array, an unclosed array, null, or a key given twice in one object.
  const Case cases[] = {
      {"", true},         {"[]", true},   {" [ {} ] ", true}, {"[1]", false},
      {"[{}] []", false}, {"[{}", false}, {"null", false},    {R"([{"a":1,"a":2}])", false}};
  for (const Case& c : cases) {
    auto got = DecodeRecords(c.json, 10);
    EXPECT_EQ(got.ok(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_TRUE(core::Is(got.error(), ErrRecordsMalformed)) << c.json;
    }
  }

  EXPECT_EQ(RecordFields(core::Json::parse(R"({"data":{"x":1},"id":"r"})")),
            core::Json::parse(R"({"x":1})"));
  // A "data" member that is a string is no wrapper, so x is read from the record itself.
  EXPECT_EQ(RecordFields(core::Json::parse(R"({"data":"text","x":2})"))["x"], 2);
}

}  // namespace
}  // namespace tessaron::datasets::v1
