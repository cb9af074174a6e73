/*
 * Checks the action item count and the meetings list without a backend. A table of notes goes
 * through countActionItems, and a scripted backend takes the ingestion service's place, recording
 * each limit it is sent and returning a prepared answer or an error. The list test fills that
 * answer first and then reads limits, records and failures in turn, so its later steps depend on
 * the state the earlier ones leave.
 */
#include "frontend/desktop/views/memory.h"

#include <gtest/gtest.h>

namespace tessaron::views {
namespace {

TEST(CountActionItems, Table) {
  struct Case {
    std::string notes;
    int64_t want;
  } cases[] = {
      {"1. Send deck\n- Book room\n\n\xE2\x80\xA2  \n(2) Call Ann", 3},
      {"", 0},
      {"12.\n3)\n * \n", 0},
      {"[ ] check the numbers", 1},
      {"  \t- indented\r\n\xE2\x80\xA2 bullet\nplain", 3},
      {"--**1.2.3 x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(countActionItems(c.notes), c.want) << c.notes;
}

class ScriptedMeetings final : public connection::MeetingsBackend {
 public:
  core::Result<ingest::v1::ListMeetingsResponse> ListMeetings(
      const core::Context&, const ingest::v1::ListMeetingsRequest& request) override {
    limits.push_back(request.limit());
    if (fail) return core::Error::New("rpc error: code = Unavailable desc = down");
    return answer;
  }
  std::vector<int32_t> limits;
  bool fail = false;
  ingest::v1::ListMeetingsResponse answer;
};

TEST(MeetingsList, ClampsTheLimitAndCopiesEveryField) {
  auto source = std::make_shared<ScriptedMeetings>();
  ingest::v1::Meeting* m = source->answer.add_meetings();
  m->set_id("m1");
  m->set_title("Weekly");
  m->mutable_started_at()->set_seconds(1'767'225'600);
  // Nanoseconds that must not show up in the expected `started_at` text.
  m->mutable_started_at()->set_nanos(500);
  m->set_duration_minutes(30);
  m->set_attendee_count(4);
  m->set_action_items("- one\n- two");
  m->set_transcript_url("https://x/t");
  m->set_transcript_stored(true);
  source->answer.add_meetings()->set_id("m2");

  for (int64_t limit : {-5, 500, 20}) ASSERT_TRUE(MeetingsList(source, false, limit).ok());
  // Compared before the next call, which would append its own 10 to the recorded limits.
  EXPECT_EQ(source->limits, (std::vector<int32_t>{0, 100, 20}));

  auto list = MeetingsList(source, false, 10);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(core::WriteJsonOrNull(ToJson((*list)[0])),
            R"({"id":"m1","title":"Weekly","started_at":"2026-01-01T00:00:00Z","ended_at":"",)"
            R"("duration_minutes":30,"attendee_count":4,"status":"","summary":"",)"
            R"("action_items":"- one\n- two","action_item_count":2,"transcript_url":"https://x/t",)"
            R"("organizer_email":"","transcript_stored":true,"archive_status":""})");
  EXPECT_EQ((*list)[1].StartedAt, "");
  EXPECT_EQ((*list)[1].ActionItemCount, 0);

  source->fail = true;
  // The backend's error must come through with its text unchanged.
  EXPECT_EQ(MeetingsList(source, false, 10).error().text(),
            "rpc error: code = Unavailable desc = down");
  EXPECT_EQ(MeetingsList(nullptr, false, 10).error().text(), kApiNotConfigured);
  auto mock = MeetingsList(nullptr, true, 10);
  ASSERT_TRUE(mock.ok());
  EXPECT_TRUE(mock->empty());
}

}  // namespace
}  // namespace tessaron::views
