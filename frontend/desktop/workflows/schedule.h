// The chat schedule builder: a task asked for in plain words (a name, instructions, a time of
// day, a zone, how often it repeats, when to notify) becomes a whole workflow definition with
// one reasoning step and one trigger. "test-workflow" checks it without the backend;
// "create-workflow" saves it and may start its first run at once.
//
// Wall-clock times are read in the chosen zone over the system's zone database. A time that
// falls in a daylight-saving gap or overlap takes the offset in force just before the change:
// 02:30 on a spring-forward day is 03:30 of the new offset, and a repeated hour is its first
// occurrence.
//
// State: none. Threads: every function may run on any task, any number at once.
#pragma once

#include <absl/time/time.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/workflows/workflows.h"

namespace tessaron::workflows {

// ---- Refusals (each an INVALID_ARGUMENT status) ----
inline constexpr char kGiveName[] = "Give the task a name.";
inline constexpr char kSayWhat[] = "Say what the task should do each run.";
inline constexpr char kShortenInstructions[] = "Shorten the instructions to 8,000 characters.";
inline constexpr char kChooseTime[] = "Choose a valid time.";
inline constexpr char kChooseZone[] = "Choose a valid time zone.";
inline constexpr char kChooseNotification[] = "Choose a valid notification setting.";
inline constexpr char kChooseRepeat[] = "Choose how often the task repeats.";
inline constexpr char kChooseDate[] = "Choose a date.";
inline constexpr char kChooseValidDate[] = "Choose a valid date.";
inline constexpr char kChooseFuture[] = "Choose a date and time in the future.";
// INTERNAL, when a saved workflow cannot be started for want of its id.
inline constexpr char kInvalidWorkflow[] = "The Work service returned an invalid workflow.";

inline constexpr size_t kMaxTaskTitle = 200;
inline constexpr size_t kMaxTaskInstructions = 8000;

struct ChatSchedule {
  std::string Definition;  // the workflow definition, compact JSON with its keys sorted
  std::string Summary;     // "every weekday at 09:05 Europe/Berlin"
  core::Time Next;         // the next run
  absl::TimeZone Zone;     // the chosen zone, the one Next is shown in
};

struct ChatClock {
  int Hour = 0;
  int Minute = 0;
  bool Ok = false;
};

// "H:M" with blanks only around it; the hour 0 to 23, the minute 0 to 59.
ChatClock chatClock(std::string_view text);
// The weekday (0 Sunday to 6 Saturday) of a raw JSON value, a number or a string holding one;
// anything else is 1 (Monday).
int chatDay(std::string_view rawJson);
// The first run strictly after now at hour:minute in the zone: for "monthly" on the first of a
// month, otherwise on the first day whose weekday is listed (any day when none are).
core::Time chatNextRun(core::Time now, const absl::TimeZone& zone, int hour, int minute,
                       std::string_view repeat, const std::vector<int>& weekdays);
// The schedule of the request at now, or an INVALID_ARGUMENT status with one of the refusals.
core::Result<ChatSchedule> chatScheduleFor(core::Time now, const WorkflowsRequest& request);
// The next run in its zone as people read it: "Tue 5 Mar, 9:07 AM".
std::string nextRunLabel(core::Time next, const absl::TimeZone& zone);
// The number of runs of non-blank characters.
int wordCount(std::string_view text);
// "test-workflow" (no backend call) and "create-workflow" (SaveWorkflow, then RunWorkflow under
// runNowRequestID when the request asks to run it now) through deps.work.
core::Result<std::string> chatSchedule(const core::Context& ctx, const Deps& deps, core::Time now,
                                       const WorkflowsRequest& request);
// The browser-workflow scheduler's builder: the request's raw JSON read as a WorkflowsRequest,
// and its schedule's definition as a JSON object.
core::Result<core::Json> browserChatSchedule(core::Time now,
                                             const browserconnector::BrowserWorkflowRequest& r);
// The idempotency key of a workflow's first run: the same request id gives the same key.
std::string runNowRequestID(std::string_view requestID);

}  // namespace tessaron::workflows
