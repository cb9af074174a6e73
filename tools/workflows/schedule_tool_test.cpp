// tessaron-schedule as a child process: the schedule's parts on one line, the zone's offset on
// the next run, and a refusal's sentence with exit status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "testing/process/process.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron {
namespace {

class ScheduleTool : public ::testing::Test {
 protected:
  core::Json run(std::vector<std::string> args) {
    last_ = testing::RunChild(SCHEDULE_TOOL, args, home_.work());
    auto j = core::ParseJson(last_.out);
    EXPECT_TRUE(j.ok()) << last_.out << last_.err;
    return j.ok() ? *j : core::Json();
  }
  testing::TempHome home_;
  testing::ChildResult last_;
};

TEST_F(ScheduleTool, PrintsTheScheduleInItsZone) {
  auto out = run({"--now", "2026-03-27T12:00:00Z",
                  R"({"request_id":"req-1","title":"Report","instructions":"Write it.",)"
                  R"("time":"2:30","timezone":"Europe/Berlin","repeat":"weekly","day":0})"});
  EXPECT_EQ(last_.status, 0) << last_.err;
  EXPECT_EQ(out["summary"], "every Sunday at 02:30 Europe/Berlin");
  // The spring-forward gap: 02:30 is 03:30 of the new offset.
  EXPECT_EQ(out["next_run"], "2026-03-29T03:30:00+02:00");
  EXPECT_EQ(out["next_run_label"], "Sun 29 Mar, 3:30 AM");
  EXPECT_EQ(out["first_run_key"], "da8989a6-fa33-5cfc-be6b-4f0e0b7f07ed");
  EXPECT_EQ(out["definition"]["triggers"][0]["schedule"], "30 2 * * 0");
}

TEST_F(ScheduleTool, RefusalsAndUsage) {
  auto out = run({"--now", "2026-03-05T10:00:00Z",
                  R"({"title":"T","instructions":"x","time":"9","repeat":"daily"})"});
  EXPECT_EQ(last_.status, 1);
  EXPECT_EQ(out["error"], "Choose a valid time.");

  last_ = testing::RunChild(SCHEDULE_TOOL, {}, home_.work());
  EXPECT_EQ(last_.status, 2);
}

}  // namespace
}  // namespace tessaron
