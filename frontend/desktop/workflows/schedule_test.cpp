// The chat schedule builder with a fixed clock: its refusals, the definition it writes, the next
// runs (daylight-saving changes included), the label, and the two actions against the recording
// work service.
#include "frontend/desktop/workflows/schedule.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "core/time.h"
#include "frontend/desktop/browserconnector/workflows.h"
#include "frontend/desktop/workflows/workflows_test_support.h"

namespace tessaron::workflows::testing {
namespace {

using grpc::StatusCode;

// Parses a fixed instant. A bad literal is recorded as a failure and yields a default Time,
// because ASSERT_TRUE cannot be used in a function that returns a value, so the calling test runs
// on with that default.
core::Time At(const char* rfc3339) {
  auto t = core::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : core::Time();
}

// A request that passes: the test changes one field at a time.
WorkflowsRequest Task() {
  // Day, Date and Notification stay empty and the builder accepts that, since a daily task needs
  // no day or date. A refusal after a single edit can therefore be laid to the edited field.
  WorkflowsRequest r;
  r.Action = "test-workflow";
  r.RequestID = "req-1";
  r.Title = "Inbox";
  r.Instructions = "Sum up my inbox.";
  r.Time = "9:05";
  r.Timezone = "UTC";
  r.Repeat = "daily";
  return r;
}

// The outer blanks of a time are dropped and one-digit parts are accepted, so " 9:5 " reads as 9
// and 5. Blanks beside the colon are refused, as in "9: 05". A plus sign passes while a minus does
// not, and an hour too large for an integer is refused instead of wrapping round.
TEST(ChatClock, ReadsHourAndMinute) {
  struct Case {
    const char* text;
    bool ok;
    int hour, minute;
  } cases[] = {
      {"0:00", true, 0, 0},   {"23:59", true, 23, 59},  {" 9:5 ", true, 9, 5},
      {"+9:05", true, 9, 5},  {"24:00", false, 0, 0},   {"9:60", false, 0, 0},
      {"9", false, 0, 0},     {"9:05:00", false, 0, 0}, {"-1:00", false, 0, 0},
      {"9: 05", false, 0, 0}, {"9 :05", false, 0, 0},   {":05", false, 0, 0},
      {"", false, 0, 0},      {"nine:05", false, 0, 0}, {"99999999999999999999:00", false, 0, 0},
  };
  for (const Case& c : cases) {
    ChatClock got = chatClock(c.text);
    EXPECT_EQ(got.Ok, c.ok) << c.text;
    // Hour and minute are compared for accepted texts alone; the zeros in the refused rows state
    // no expectation.
    if (c.ok) {
      EXPECT_EQ(got.Hour, c.hour) << c.text;
      EXPECT_EQ(got.Minute, c.minute) << c.text;
    }
  }
}

// chatDay takes the member's raw JSON text, so a number and a quoted number both have to read: 3
// and "3" give the same day. Days run from 0, Sunday, to 6. What does not read as such a day falls
// back to 1, Monday, without an error: 7, -1, 3.0, null and the absent field alike.
TEST(ChatDay, ReadsNumbersAndStringsElseMonday) {
  struct Case {
    const char* raw;
    int day;
  } cases[] = {{"0", 0},     {"6", 6}, {"\"3\"", 3}, {" 3 ", 3}, {"7", 1},   {"-1", 1},
               {"\"x\"", 1}, {"", 1},  {"null", 1},  {"3.0", 1}, {"\"\"", 1}};
  for (const Case& c : cases) EXPECT_EQ(chatDay(c.raw), c.day) << c.raw;
}

TEST(ChatScheduleFor, RefusesEachFieldWithItsSentence) {
  // The half minute matters: a one-off run at 10:00 is already thirty seconds past at this
  // instant, which the last row of the table relies on.
  const core::Time now = At("2026-03-05T10:00:30Z");
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(WorkflowsRequest&);
    const char* sentence;
  } cases[] = {
      {"blank title", [](WorkflowsRequest& r) { r.Title = " \t "; }, kGiveName},
      {"201-byte title", [](WorkflowsRequest& r) { r.Title = std::string(201, 'a'); }, kGiveName},
      {"blank instructions", [](WorkflowsRequest& r) { r.Instructions = "  \n "; }, kSayWhat},
      {"8,001 bytes, the excess blanks",
       [](WorkflowsRequest& r) { r.Instructions = std::string(8000, 'a') + " "; },
       kShortenInstructions},
      {"hour 24", [](WorkflowsRequest& r) { r.Time = "24:00"; }, kChooseTime},
      {"seconds", [](WorkflowsRequest& r) { r.Time = "9:05:00"; }, kChooseTime},
      {"unknown zone", [](WorkflowsRequest& r) { r.Timezone = "Mars/Olympus"; }, kChooseZone},
      {"zone climbing out", [](WorkflowsRequest& r) { r.Timezone = "../../etc/passwd"; },
       kChooseZone},
      {"zone with a NUL", [](WorkflowsRequest& r) { r.Timezone = std::string("UTC\0x", 5); },
       kChooseZone},
      {"notification", [](WorkflowsRequest& r) { r.Notification = "always"; }, kChooseNotification},
      {"notification untrimmed", [](WorkflowsRequest& r) { r.Notification = " every"; },
       kChooseNotification},
      {"repeat", [](WorkflowsRequest& r) { r.Repeat = "hourly"; }, kChooseRepeat},
      {"once without a date",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // An empty date has its own sentence, apart from the one for a date that is present but
         // does not read.
         r.Date = "";
       },
       kChooseDate},
      {"once 2026-3-05",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // Month and day need two digits here, unlike the time, where "9:5" is accepted.
         r.Date = "2026-3-05";
       },
       kChooseValidDate},
      {"once on 30 February",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // Well formed but not on the calendar. It has to be refused, not carried over into March.
         r.Date = "2026-02-30";
       },
       kChooseValidDate},
      {"once with a blank before the date",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // The date is not trimmed, so a leading blank spoils an otherwise valid future day.
         r.Date = " 2026-03-06";
       },
       kChooseValidDate},
      {"once with a NUL after the date",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // The explicit length of 12 covers the ten characters of the date, the NUL and the x.
         // Without it the string would end at the NUL and hold a valid date.
         r.Date = std::string("2026-03-06\0x", 12);
       },
       kChooseValidDate},
      {"once in the past",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         // With the 9:05 of Task this lies a day before the fixed clock.
         r.Date = "2026-03-04";
       },
       kChooseFuture},
      {"once in the present minute",
       [](WorkflowsRequest& r) {
         r.Repeat = "once";
         r.Date = "2026-03-05";
         // 10:00 stands for 10:00:00, which is before 10:00:30, so the current minute counts as
         // past. The row "once in the next minute" in FindsTheNextRun shows the other side of the
         // limit, with 10:01 accepted.
         r.Time = "10:00";
       },
       kChooseFuture},
  };
  for (const Case& c : cases) {
    // A fresh request for each row keeps one row's edit from reaching the next.
    WorkflowsRequest r = Task();
    c.edit(r);
    auto got = chatScheduleFor(now, r);
    // Stops the test here, since a result that succeeded has no error for the two checks below to
    // read.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(CodeOf(got.error()), StatusCode::INVALID_ARGUMENT) << c.name;
    EXPECT_EQ(MessageOf(got.error()), c.sentence) << c.name;
  }

  // The accepted side of both limits. The title is measured after trimming: 204 bytes with its
  // blanks, 200 without, and it passes. Instructions are measured as they came, which is why 8,000
  // bytes pass here while 8,000 and one trailing blank are refused in the table.
  WorkflowsRequest longest = Task();
  longest.Title = "  " + std::string(200, 'a') + "  ";
  longest.Instructions = std::string(8000, 'a');
  EXPECT_TRUE(chatScheduleFor(now, longest).ok());
}

// Pins the definition byte for byte, so a change in key order, escaping or the fixed prompt shows
// here. The odd input also covers the defaults: an empty zone becomes UTC, an empty repeat becomes
// weekdays and an empty notification becomes "changes".
TEST(ChatScheduleFor, WritesTheWholeDefinitionWithSortedKeys) {
  WorkflowsRequest r = Task();
  r.Title = "  Inbox  ";
  r.Instructions = " Sum up <my> inbox. ";
  r.Time = " 9:5 ";
  r.Timezone = "";
  r.Repeat = "";
  auto got = chatScheduleFor(At("2026-03-05T10:00:00Z"), r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Definition,
            R"({"enabled":true,"instructions":" Sum up \u003cmy\u003e inbox. ",)"
            R"("notification":"changes","steps":[{"args":{"instructions":"This is one run of a )"
            R"(task the user already scheduled. The schedule is handled for you; do not discuss )"
            R"(scheduling, reminders or your ability to send messages. Do the task now and reply )"
            R"(with the result only.\n\nTask:  Sum up \u003cmy\u003e inbox. ",)"
            R"("output_schema":{"additionalProperties":false,"properties":{"result":)"
            R"({"type":"string"}},"required":["result"],"type":"object"}},"id":"instructions",)"
            R"("operation":"reason","title":"Follow the instructions"}],"title":"Inbox",)"
            R"("triggers":[{"enabled":true,"id":"schedule","kind":"cron","schedule":"5 9 * * 1-5",)"
            R"("timezone":"UTC"}],"version":1})");
  EXPECT_EQ(got->Summary, "every weekday at 09:05 UTC");
  // The clock stands at 10:00 on Thursday 5 March, past that day's 09:05, so the next weekday run
  // is Friday's.
  EXPECT_EQ(core::FormatRFC3339(got->Next), "2026-03-06T09:05:00Z");
}

// One schedule and what the builder must make of it. The next run is written in UTC but the label
// in the schedule's own zone, so the two may show different hours for the same instant.
struct NextCase {
  const char* name;
  const char* now;
  const char* repeat;
  const char* time;
  const char* zone;
  const char* day;   // raw JSON
  const char* date;  // for "once"
  // Exact JSON text of the definition's first trigger: a cron expression for the repeating kinds,
  // a local date and time for "once".
  const char* trigger;
  const char* summary;
  const char* next;  // UTC
  const char* label;
};

TEST(ChatScheduleFor, FindsTheNextRun) {
  // Monthly runs fall on the 1st; the 15th in a row's name is the clock's day. "Today" is the
  // zone's: 23:30 UTC on 5 March is 00:30 on the 6th in Berlin, so 9:00 that day is still ahead.
  // In the New York gap, 2:30 is read at the old offset of -5, giving 07:30 UTC, which the label
  // shows as 3:30 AM at the new offset of -4. In the overlap, 1:30 is read at -4, giving 05:30
  // UTC.
  const NextCase cases[] = {
      {"daily, time passed today", "2026-03-05T10:00:00Z", "daily", "9:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * *","timezone":"UTC"})",
       "every day at 09:00 UTC", "2026-03-06T09:00:00Z", "Fri 6 Mar, 9:00 AM"},
      {"daily at midnight", "2026-03-05T10:00:00Z", "daily", "0:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 0 * * *","timezone":"UTC"})",
       "every day at 00:00 UTC", "2026-03-06T00:00:00Z", "Fri 6 Mar, 12:00 AM"},
      {"daily at 23:59", "2026-03-05T10:00:00Z", "daily", "23:59", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"59 23 * * *","timezone":"UTC"})",
       "every day at 23:59 UTC", "2026-03-05T23:59:00Z", "Thu 5 Mar, 11:59 PM"},
      {"weekdays on a Friday evening", "2026-03-06T18:00:00Z", "weekdays", "9:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * 1-5","timezone":"UTC"})",
       "every weekday at 09:00 UTC", "2026-03-09T09:00:00Z", "Mon 9 Mar, 9:00 AM"},
      {"weekly on day 0", "2026-03-05T10:00:00Z", "weekly", "12:30", "UTC", "0", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"30 12 * * 0","timezone":"UTC"})",
       "every Sunday at 12:30 UTC", "2026-03-08T12:30:00Z", "Sun 8 Mar, 12:30 PM"},
      {"weekly on \"5\"", "2026-03-05T10:00:00Z", "weekly", "9:00", "UTC", "\"5\"", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * 5","timezone":"UTC"})",
       "every Friday at 09:00 UTC", "2026-03-06T09:00:00Z", "Fri 6 Mar, 9:00 AM"},
      {"weekly on day 7", "2026-03-05T10:00:00Z", "weekly", "9:00", "UTC", "7", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * 1","timezone":"UTC"})",
       "every Monday at 09:00 UTC", "2026-03-09T09:00:00Z", "Mon 9 Mar, 9:00 AM"},
      {"weekly without a day", "2026-03-05T10:00:00Z", "weekly", "9:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * 1","timezone":"UTC"})",
       "every Monday at 09:00 UTC", "2026-03-09T09:00:00Z", "Mon 9 Mar, 9:00 AM"},
      {"monthly on the 15th", "2026-03-15T08:00:00Z", "monthly", "9:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 1 * *","timezone":"UTC"})",
       "every month at 09:00 UTC", "2026-04-01T09:00:00Z", "Wed 1 Apr, 9:00 AM"},
      {"monthly on the 1st before the time", "2026-03-01T08:00:00Z", "monthly", "9:00", "UTC", "",
       "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 1 * *","timezone":"UTC"})",
       "every month at 09:00 UTC", "2026-03-01T09:00:00Z", "Sun 1 Mar, 9:00 AM"},
      {"monthly in December", "2026-12-15T08:00:00Z", "monthly", "9:00", "UTC", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 1 * *","timezone":"UTC"})",
       "every month at 09:00 UTC", "2027-01-01T09:00:00Z", "Fri 1 Jan, 9:00 AM"},
      {"daily in the zone's today", "2026-03-05T23:30:00Z", "daily", "9:00", "Europe/Berlin", "",
       "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"0 9 * * *",)"
       R"("timezone":"Europe/Berlin"})",
       "every day at 09:00 Europe/Berlin", "2026-03-06T08:00:00Z", "Fri 6 Mar, 9:00 AM"},
      {"once in the next minute", "2026-03-05T10:00:30Z", "once", "10:01", "UTC", "", "2026-03-05",
       R"({"enabled":true,"id":"schedule","kind":"once","local_at":"2026-03-05T10:01",)"
       R"("timezone":"UTC"})",
       "once on 2026-03-05 at 10:01 UTC", "2026-03-05T10:01:00Z", "Thu 5 Mar, 10:01 AM"},
      // A wall-clock time in a spring-forward gap takes the offset before the change.
      {"daily walk into the New York gap", "2026-03-07T12:00:00-05:00", "daily", "2:30",
       "America/New_York", "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"30 2 * * *",)"
       R"("timezone":"America/New_York"})",
       "every day at 02:30 America/New_York", "2026-03-08T07:30:00Z", "Sun 8 Mar, 3:30 AM"},
      {"once in the Berlin gap", "2026-03-01T00:00:00Z", "once", "2:30", "Europe/Berlin", "",
       "2026-03-29",
       R"({"enabled":true,"id":"schedule","kind":"once","local_at":"2026-03-29T02:30",)"
       R"("timezone":"Europe/Berlin"})",
       "once on 2026-03-29 at 02:30 Europe/Berlin", "2026-03-29T01:30:00Z", "Sun 29 Mar, 3:30 AM"},
      {"weekly into the Berlin gap", "2026-03-27T12:00:00Z", "weekly", "2:30", "Europe/Berlin", "0",
       "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"30 2 * * 0",)"
       R"("timezone":"Europe/Berlin"})",
       "every Sunday at 02:30 Europe/Berlin", "2026-03-29T01:30:00Z", "Sun 29 Mar, 3:30 AM"},
      // A repeated hour is its first occurrence.
      {"daily in the New York overlap", "2026-10-31T12:00:00Z", "daily", "1:30", "America/New_York",
       "", "",
       R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"30 1 * * *",)"
       R"("timezone":"America/New_York"})",
       "every day at 01:30 America/New_York", "2026-11-01T05:30:00Z", "Sun 1 Nov, 1:30 AM"},
      {"once in the Berlin overlap", "2026-10-01T00:00:00Z", "once", "2:30", "Europe/Berlin", "",
       "2026-10-25",
       R"({"enabled":true,"id":"schedule","kind":"once","local_at":"2026-10-25T02:30",)"
       R"("timezone":"Europe/Berlin"})",
       "once on 2026-10-25 at 02:30 Europe/Berlin", "2026-10-25T00:30:00Z", "Sun 25 Oct, 2:30 AM"},
  };
  for (const NextCase& c : cases) {
    WorkflowsRequest r = Task();
    r.Repeat = c.repeat;
    r.Time = c.time;
    r.Timezone = c.zone;
    r.Day = c.day;
    r.Date = c.date;
    auto got = chatScheduleFor(At(c.now), r);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    // Parsing the definition again lets the trigger be compared alone; the text around it is
    // covered by the test of the whole definition.
    auto def = core::ParseJson(got->Definition);
    ASSERT_TRUE(def.ok()) << c.name;
    EXPECT_EQ(core::WriteJsonOrNull((*def)["triggers"][0]), c.trigger) << c.name;
    EXPECT_EQ(got->Summary, c.summary) << c.name;
    EXPECT_EQ(core::FormatRFC3339(got->Next), c.next) << c.name;
    // Uses the zone the builder resolved, so this also proves that the returned Zone fits the
    // returned Next.
    EXPECT_EQ(nextRunLabel(got->Next, got->Zone), c.label) << c.name;
  }
}

// Noon is 12 PM and midnight 12 AM, never hour 0. Day and hour carry no leading zero, the minute
// does, and the year is left out.
TEST(NextRunLabel, WritesTheTwelveHourClock) {
  absl::TimeZone utc = absl::UTCTimeZone();
  EXPECT_EQ(nextRunLabel(At("2024-03-05T09:07:00Z"), utc), "Tue 5 Mar, 9:07 AM");
  EXPECT_EQ(nextRunLabel(At("2024-03-05T12:00:00Z"), utc), "Tue 5 Mar, 12:00 PM");
  EXPECT_EQ(nextRunLabel(At("2024-12-25T00:05:00Z"), utc), "Wed 25 Dec, 12:05 AM");
  EXPECT_EQ(nextRunLabel(At("2024-12-25T23:05:00Z"), utc), "Wed 25 Dec, 11:05 PM");
}

// The keys are fixed literals, so a change to the namespace, the prefix or its NUL separator fails
// here. Such a change would give a repeated request a new first-run key, and the service could no
// longer match it to the earlier one.
TEST(RunNowRequestID, IsTheNameBasedKeyOfTheRequest) {
  // uuid.uuid5(uuid.NAMESPACE_OID, "tessaron.work.run-now.v1\0" + id) in python3.
  EXPECT_EQ(runNowRequestID("req-1"), "da8989a6-fa33-5cfc-be6b-4f0e0b7f07ed");
  // An empty id is not refused: the prefix alone is hashed.
  EXPECT_EQ(runNowRequestID(""), "1961fc44-1d54-595f-9a3c-d6c1fd080688");
  EXPECT_EQ(runNowRequestID("b1c0e7f2-0000-4000-8000-000000000001"),
            "e1d5bba3-4a3d-5d4f-8451-a1bb6b7cf738");
}

TEST(WordCount, CountsRunsOfNonBlanks) {
  EXPECT_EQ(wordCount(""), 0);
  EXPECT_EQ(wordCount("  \n\t "), 0);
  // The no-break space separates words too: Sum, up, my and inbox make 4. Splitting at ASCII
  // blanks alone would give 3.
  EXPECT_EQ(wordCount(" Sum  up\nmy\u00a0inbox. "), 4);
}

// The browser-workflow scheduler keeps only the trigger this builder makes.
TEST(BrowserChatSchedule, GivesTheResearchTriggerItsSchedule) {
  const char* json =
      R"({"action":"create-workflow","browser_source_id":"src-1","browser_research":true,)"
      R"("title":"Prices","instructions":"Check the prices.","time":"7:15",)"
      R"("timezone":"Europe/Berlin","repeat":"daily"})";
  auto raw = core::ParseJson(json);
  ASSERT_TRUE(raw.ok());
  browserconnector::BrowserWorkflowRequest request;
  // FromJson returns an error that tests true on failure, so false means the request was read.
  ASSERT_FALSE(browserconnector::FromJson(*raw, &request));
  // The scheduler takes the builder as a callback. Passing the real one checks that both sides
  // agree on how title, time, zone and repeat are handed over.
  auto trigger =
      browserconnector::researchTrigger(At("2026-03-05T10:00:00Z"), request, &browserChatSchedule);
  ASSERT_TRUE(trigger.ok()) << trigger.error().text();
  // The trigger comes back by itself, without the definition around it: 7:15 daily becomes "15 7 *
  // * *" in the zone of the request.
  EXPECT_EQ(core::WriteJsonOrNull(*trigger),
            R"({"enabled":true,"id":"schedule","kind":"cron","schedule":"15 7 * * *",)"
            R"("timezone":"Europe/Berlin"})");
}

// Runs chatSchedule against the recording service with the clock held at Thursday 5 March, 10:00
// UTC. The 9:05 of Task has passed by then, which is why the answers below name Friday 6 March.
class ChatScheduleTest : public GatewayTest {
 protected:
  core::Result<std::string> Schedule(const WorkflowsRequest& r) {
    return chatSchedule(core::Context::Background(), deps_, At("2026-03-05T10:00:00Z"), r);
  }
  // Compares one recorded call, by its position since the start of the test, with a request given
  // in protobuf text form.
  void ExpectSent(size_t index, const std::string& method, const std::string& text_form) {
    auto calls = work_.calls();
    // Guards the indexing below. A failed ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_GT(calls.size(), index);
    EXPECT_EQ(calls[index].method, method);
    // New() makes an empty message of the recorded request's own type, so the helper serves any
    // method. The caller owns that message, hence the unique_ptr.
    std::unique_ptr<google::protobuf::Message> want(calls[index].request->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text_form, want.get()));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*want, *calls[index].request))
        << calls[index].request->DebugString();
  }
};

TEST_F(ChatScheduleTest, TestWorkflowChecksWithoutTheBackend) {
  WorkflowsRequest r = Task();
  r.Instructions = " Sum up\n my inbox ";
  auto got = Schedule(r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(work_.calls().empty());
  // Built from the same clock and request, so the expected answer can embed the definition without
  // spelling it out again; its exact text is pinned elsewhere.
  auto def = chatScheduleFor(At("2026-03-05T10:00:00Z"), r);
  ASSERT_TRUE(def.ok());
  // The definition sits in the answer as a JSON value, not as a quoted string. The word count
  // ignores the line break and the outer blanks, which leaves 4.
  EXPECT_EQ(*got, R"({"definition":)" + def->Definition +
                      R"(,"next_run_label":"Fri 6 Mar, 9:05 AM","result":"Schedule checks out: )"
                      R"(every day at 09:05 UTC. Next run Fri 6 Mar, 9:05 AM. The instructions )"
                      R"(are 4 words long and will run as a single step. Scheduled runs finish )"
                      R"(while Tessaron is open and signed in."})");

  // A refusal keeps the builder's sentence and, like the successful check, happens before any call
  // to the service.
  r.Time = "25:00";
  auto refused = Schedule(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(MessageOf(refused.error()), kChooseTime);
  EXPECT_TRUE(work_.calls().empty());
}

TEST_F(ChatScheduleTest, CreateWorkflowSavesAndRunsUnderTheFirstRunKey) {
  // The blanks after the colons are deliberate: the answer below must carry this text unchanged,
  // which a parse and rewrite would not do.
  Reply("SaveWorkflow", R"(workflow_json: '{"id": "wf-9", "revision": 1}')");
  Reply("RunWorkflow", R"(run_json: '{"id":"run-1"}')");
  WorkflowsRequest r = Task();
  r.Action = "create-workflow";
  r.RunNow = true;
  auto def = chatScheduleFor(At("2026-03-05T10:00:00Z"), r);
  ASSERT_TRUE(def.ok());

  // Sends the same request twice. The recorder keeps all calls, so the first round fills positions
  // 0 and 1 and the second 2 and 3.
  for (int i = 0; i < 2; ++i) {
    auto got = Schedule(r);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, R"({"next_run_label":"Fri 6 Mar, 9:05 AM","run":{"id":"run-1"},)"
                    R"("workflow":{"id": "wf-9", "revision": 1}})");
    // Printing a real message leaves the escaping of the quotes inside the definition to protobuf.
    // The save carries the caller's request id as it is, while the run carries the key derived
    // from it, the same value the RunNowRequestID test expects for "req-1".
    pb::SaveWorkflowRequest save;
    save.set_request_id("req-1");
    save.set_definition_json(def->Definition);
    std::string saveText;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(save, &saveText));
    ExpectSent(2 * i, "SaveWorkflow", saveText);
    // A repeat of the request asks for its first run under the same key.
    ExpectSent(
        2 * i + 1, "RunWorkflow",
        R"(workflow_id: "wf-9" revision: 1 request_id: "da8989a6-fa33-5cfc-be6b-4f0e0b7f07ed")"
        R"( inputs_json: "{}")");
  }
}

TEST_F(ChatScheduleTest, CreateWorkflowWithoutRunNowOnlySaves) {
  // This reply has no revision, and that is accepted when nothing is to be started.
  Reply("SaveWorkflow", R"(workflow_json: '{"id":"wf-9"}')");
  WorkflowsRequest r = Task();
  r.Action = "create-workflow";
  auto got = Schedule(r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The "run" member is absent, not null, when no run was asked for.
  EXPECT_EQ(*got, R"({"next_run_label":"Fri 6 Mar, 9:05 AM","workflow":{"id":"wf-9"}})");
  EXPECT_EQ(work_.calls().size(), 1u);
}

TEST_F(ChatScheduleTest, CreateWorkflowFailures) {
  WorkflowsRequest r = Task();
  r.Action = "create-workflow";
  // Asking for a first run is what makes the id necessary, so the malformed replies below must
  // fail.
  r.RunNow = true;

  // A saved workflow without an id cannot be started.
  for (const char* reply : {R"(workflow_json: '{"revision":1}')", R"(workflow_json: '{"id":7}')",
                            R"(workflow_json: '[]')"}) {
    // The three replies cover an id that is missing, one that is a number, and a reply that is not
    // an object. They are valid JSON, so the refusal comes from the lookup of the id and not from
    // parsing.
    Reply("SaveWorkflow", reply);
    auto got = Schedule(r);
    ASSERT_FALSE(got.ok()) << reply;
    EXPECT_EQ(CodeOf(got.error()), StatusCode::INTERNAL) << reply;
    EXPECT_EQ(MessageOf(got.error()), kInvalidWorkflow) << reply;
  }
  // Proves that no run was requested for a workflow that could not be named.
  for (const auto& c : work_.calls()) EXPECT_EQ(c.method, "SaveWorkflow");

  // The service's own errors come back unchanged, for the frame to map.
  work_.Answer("SaveWorkflow", [](grpc::ServerContext*, const google::protobuf::Message&,
                                  google::protobuf::Message*) {
    return grpc::Status(StatusCode::PERMISSION_DENIED, "no");
  });
  // The save now fails in the service itself, and its status code must survive instead of turning
  // into the INTERNAL used for a malformed reply.
  auto denied = Schedule(r);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(CodeOf(denied.error()), StatusCode::PERMISSION_DENIED);

  // A copy, so the fixture's own dependencies keep their client.
  Deps none = deps_;
  none.work = nullptr;
  // Called directly because Schedule always passes deps_. The request is valid, so the missing
  // client is what yields UNAVAILABLE.
  auto unavailable = chatSchedule(core::Context::Background(), none, At("2026-03-05T10:00:00Z"), r);
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(CodeOf(unavailable.error()), StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace tessaron::workflows::testing
