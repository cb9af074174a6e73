/*
 * Pins the exact text that records take on their way to the interface, and the requests built from
 * what the interface sends back. Each test fills protobuf messages in place, calls the hand-over
 * functions directly and compares whole strings, so key order, left-out fields and escapes are all
 * part of the check. Bad input must come back as a failed Result rather than as partial text. The
 * tests share no state, so their order does not matter.
 */
#include "backend/services/dashboards/api/dashboards_handover.h"

#include <gtest/gtest.h>

namespace tessaron::dashboards::v1 {
namespace {

// Performs no range check, so the tests can also build times that HandOverTime must refuse.
google::protobuf::Timestamp At(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

TEST(DashboardsHandOver, TimeForm) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    const char* want;
  };
  // The fraction keeps its leading zeros and loses only the trailing ones: 1'000 ns prints as
  // .000001 and 10 ns as .00000001. The last two rows are the first second of year 1 and the last
  // second of year 9999.
  const Case kCases[] = {
      {1772357400, 0, "2026-03-01T09:30:00Z"},
      {1772357400, 100'000'000, "2026-03-01T09:30:00.1Z"},
      {1772357400, 120'000'000, "2026-03-01T09:30:00.12Z"},
      {1772357400, 1'000, "2026-03-01T09:30:00.000001Z"},
      {1772357400, 999'999'999, "2026-03-01T09:30:00.999999999Z"},
      {1772357400, 10, "2026-03-01T09:30:00.00000001Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : kCases) {
    google::protobuf::Timestamp t = At(c.seconds, c.nanos);
    auto text = HandOverTime(&t);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, c.want);
  }
  EXPECT_EQ(*HandOverTime(nullptr), "");
  // Each value lies one step past a limit: a second after year 9999, a second before year 1, a
  // negative fraction, and a full second of nanoseconds.
  for (auto bad : {At(253402300800, 0), At(-62135596801, 0), At(0, -1), At(0, 1'000'000'000)}) {
    auto text = HandOverTime(&bad);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(core::Is(text.error(), ErrHandOver));
  }
}

TEST(DashboardsHandOver, Records) {
  struct Case {
    const char* name;
    DatasetResult result;
    const char* want;
  };
  std::vector<Case> cases;
  {
    DatasetResult r;
    r.set_id("sales");
    r.set_source("crm");
    r.set_operation("pipeline");
    *r.mutable_fresh_at() = At(1772357400, 100'000'000);
    // The space after the colon and the trailing zero of 2.50 would be lost if the text were
    // parsed and written again, so the comparison shows that it is copied byte for byte.
    r.set_data_json(R"({"rows": [1, 2.50]})");
    cases.push_back({"data spliced unchanged", r,
                     R"({"id":"sales","source":"crm","operation":"pipeline",)"
                     R"("fresh_at":"2026-03-01T09:30:00.1Z","data_json":{"rows": [1, 2.50]}})"});
  }
  {
    DatasetResult r;
    r.set_id("b");
    r.mutable_failure()->set_kind("timeout");
    r.mutable_failure()->set_message("The source took too long.");
    cases.push_back({"failure without data", r,
                     R"({"id":"b","fresh_at":"","failure":{"kind":"timeout",)"
                     R"("message":"The source took too long."}})"});
  }
  {
    DatasetResult r;
    r.set_id("c");
    cases.push_back({"neither", r, R"({"id":"c","fresh_at":""})"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteDatasetsResponse resp;
    *resp.add_results() = c.result;
    auto text = DatasetResultsJson(resp);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, std::string("[") + c.want + "]");
  }

  EXPECT_EQ(*SavedViewsJson(ListViewsResponse()), "[]");
  ListViewsResponse views;
  SavedView* v = views.add_views();
  v->set_id("view-1");
  v->set_title("Pipeline <Q3>");
  v->set_version(4);
  *v->mutable_updated_at() = At(0, 5'000'000);
  v->set_definition_json(R"({"blocks":[]})");
  views.add_views()->set_id("view-2");
  EXPECT_EQ(*SavedViewsJson(views),
            R"([{"id":"view-1","title":"Pipeline \u003cQ3\u003e","version":4,"created_at":"",)"
            R"("updated_at":"1970-01-01T00:00:00.005Z","definition_json":{"blocks":[]}},)"
            R"({"id":"view-2","created_at":"","updated_at":""}])");

  // Text that is not one JSON value is refused rather than spliced into a broken reply.
  for (std::string_view bad :
       {std::string_view("{\"blocks\":"), std::string_view("{} {}"), std::string_view("nope"),
        std::string_view("\"\xff\""), std::string_view("null\n\0{", 7),
        // nlohmann's reader skips a byte-order mark; spliced, it would sit inside the reply.
        std::string_view("\xEF\xBB\xBF{\"blocks\":[]}")}) {
    SCOPED_TRACE(bad);
    // v still points at the first view inside the list, so each pass replaces only that
    // definition. The error must name "view-1", which tells the reader which record of the list
    // was refused.
    v->set_definition_json(std::string(bad));
    auto text = SavedViewsJson(views);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(core::Is(text.error(), ErrHandOver));
    EXPECT_NE(text.error().text().find("\"view-1\""), std::string::npos);
  }
}

TEST(DashboardsHandOver, ComposeAndProvider) {
  ComposeViewResponse resp;
  resp.set_provider("anthropic");
  ViewCommand* cmd = resp.add_commands();
  cmd->set_type("save_report");
  cmd->set_artifact_id("view-9");
  cmd->set_view_json(R"({"title":"T","blocks":[]})");
  // The cost is set here but missing from the expected text: it is not handed to the interface.
  resp.set_cost_usd(0.25);
  EXPECT_EQ(*ComposeViewJson(resp),
            R"({"commands":[{"type":"save_report","artifact_id":"view-9",)"
            R"("view_json":{"title":"T","blocks":[]}}],"provider":"anthropic",)"
            R"("provider_label":"anthropic"})");
  EXPECT_EQ(ProviderLabel("anthropic", "opus"), "anthropic · opus");
  EXPECT_EQ(ProviderLabel("anthropic", ""), "anthropic");
}

TEST(DashboardsHandOver, RequestsFromTheInterface) {
  auto req = DatasetsRequestFromJson(
      R"([{"id":"a","source":"crm","operation":"deals","params":{"stage":"won","limit":5}},)"
      R"({"id":"b","source":"crm","operation":"count"},{"id":"c","params":null}])");
  ASSERT_TRUE(req.ok()) << req.error().text();
  ASSERT_EQ(req->datasets_size(), 3);
  EXPECT_EQ(req->datasets(0).params_json(), R"({"stage":"won","limit":5})");
  EXPECT_EQ(req->datasets(1).params_json(), "");
  EXPECT_EQ(req->datasets(2).params_json(), "");
  // The explicit length 6 keeps the bytes after the NUL. Without it the view would stop at "[]", a
  // valid empty list, and the case would prove nothing.
  for (std::string_view bad :
       {std::string_view("{}"), std::string_view("[1]"), std::string_view(R"([{"id":7}])"),
        std::string_view(R"([{"id":"a","extra":1}])"), std::string_view("["), std::string_view(""),
        std::string_view("[]\0[1]", 6)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DatasetsRequestFromJson(bad).ok());
  }

  ChatTurn turn;
  turn.set_role("user");
  turn.set_content("Show revenue");
  // The third form has white space around the literal, so comparing the raw text with "null" would
  // not be enough.
  for (const char* none : {"", "null", " null\n"}) {
    auto compose = NewComposeViewRequest("Add a chart", {turn}, none);
    ASSERT_TRUE(compose.ok());
    EXPECT_EQ(compose->current_view_json(), "");
    EXPECT_EQ(compose->conversation_size(), 1);
  }
  EXPECT_EQ(NewComposeViewRequest("x", {}, R"({"blocks":[]})")->current_view_json(),
            R"({"blocks":[]})");
  EXPECT_FALSE(NewComposeViewRequest("x", {}, "{").ok());

  EXPECT_EQ(NewSaveViewRequest("", "{}", 1766102400123).artifact_id(), "view-1766102400123");
  EXPECT_EQ(NewSaveViewRequest("view-5", "{}", 1).artifact_id(), "view-5");
}

}  // namespace
}  // namespace tessaron::dashboards::v1
