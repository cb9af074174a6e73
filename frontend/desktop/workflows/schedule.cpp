/*
 * Turns a scheduling request into a workflow definition in JSON, a one-line summary and the
 * instant of its next run, then answers with them or hands the definition to the Work service.
 * chatScheduleFor is the centre: it validates the request field by field, builds the trigger and
 * wraps it with Definition. chatSchedule and browserChatSchedule both go through it, so they
 * refuse the same requests with the same sentences. WallClock turns each civil time into an
 * instant, which keeps one-off dates and repeating runs consistent around clock changes. When a
 * first run is asked for, the save must come before it, because the run needs the id and revision
 * from the saved record.
 */
#include "frontend/desktop/workflows/schedule.h"

#include <absl/time/civil_time.h>

#include <climits>
#include <cstdio>

#include "backend/grpccall/grpccall.h"
#include "backend/services/work/api/workflows.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/workflows.h"

namespace tessaron::workflows {

namespace {

namespace pb = ::tessaron::work::v1;
using Stub = pb::WorkService::StubInterface;

// Goes in front of the user's text in the step's arguments only; the definition's own instructions
// field keeps the text as typed. The trailing blank after "Task:" separates the two.
constexpr char kPreamble[] =
    "This is one run of a task the user already scheduled. The schedule is handled for you; do "
    "not discuss scheduling, reminders or your ability to send messages. Do the task now and reply "
    "with the result only.\n\nTask: ";

// Indexed by the number chatDay returns, so Sunday must stay first and the order must match
// WeekdayNumber.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

core::Error Invalid(const char* sentence) {
  return workv1::Refusal(grpc::StatusCode::INVALID_ARGUMENT, sentence);
}

// A decimal integer with an optional sign and nothing else; false when it does not fit.
bool ParseInt(std::string_view s, int64_t* out) {
  // A lone sign or empty text leaves no digits and is refused. On failure the output is left
  // untouched. Leading zeros are plain decimal, so "09" reads as 9.
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Checked before the multiplication: with v at or below this bound, v * 10 plus a digit of at
    // most 9 stays within int64_t, so the signed arithmetic cannot overflow.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

// 0 for Sunday to 6 for Saturday.
int WeekdayNumber(absl::CivilDay d) {
  // Mapped by name because absl::Weekday counts from Monday; a plain cast would shift each day
  // against the cron field and the name tables here.
  switch (absl::GetWeekday(d)) {
    case absl::Weekday::sunday:
      return 0;
    case absl::Weekday::monday:
      return 1;
    case absl::Weekday::tuesday:
      return 2;
    case absl::Weekday::wednesday:
      return 3;
    case absl::Weekday::thursday:
      return 4;
    case absl::Weekday::friday:
      return 5;
    case absl::Weekday::saturday:
      return 6;
  }
  return 0;
}

// The wall-clock time on day d in the zone, with the offset in force before a change.
absl::Time WallClock(const absl::TimeZone& zone, absl::CivilDay d, int hour, int minute) {
  // For an ordinary time the fields pre, trans and post of the lookup are the same instant, so
  // choosing pre matters only in a gap or an overlap.
  return zone.At(absl::CivilMinute(d.year(), d.month(), d.day(), hour, minute)).pre;
}

// Stricter than ParseInt: signs and empty text fail, so a field such as "+5" cannot pass as a
// two-digit number.
bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// "YYYY-MM-DDTHH:MM" in the zone; false for any other shape or a date that does not exist.
bool ParseLocal(std::string_view text, const absl::TimeZone& zone, absl::Time* out) {
  // The length is tested first, which makes the fixed positions after it valid to index.
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') {
    return false;
  }
  std::string_view y = text.substr(0, 4), mo = text.substr(5, 2), d = text.substr(8, 2),
                   h = text.substr(11, 2), mi = text.substr(14, 2);
  // Must come before num, which subtracts '0' from each character without checking it.
  if (!Digits(y) || !Digits(mo) || !Digits(d) || !Digits(h) || !Digits(mi)) return false;
  auto num = [](std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
  };
  int year = num(y), month = num(mo), day = num(d), hour = num(h), minute = num(mi);
  // Hour and minute need their own check, since the comparison below covers only the date; 24:00
  // would otherwise roll over to the next day.
  if (hour > 23 || minute > 59) return false;
  // Civil times normalise out-of-range fields: a date that changes did not exist.
  absl::CivilDay civil(year, month, day);
  // For example, 2025-02-30 becomes 2 March 2025, so the month no longer matches and the text is
  // refused.
  if (civil.year() != year || civil.month() != month || civil.day() != day) return false;
  *out = WallClock(zone, civil, hour, minute);
  return true;
}

core::Json ResultSchema() {
  core::Json schema = core::Json::object();
  schema["additionalProperties"] = false;
  schema["properties"] = {{"result", {{"type", "string"}}}};
  schema["required"] = core::Json::array({"result"});
  schema["type"] = "object";
  return schema;
}

// Keys are inserted in sorted order: the writer keeps insertion order.
core::Json Definition(const WorkflowsRequest& r, std::string_view title,
                      std::string_view notification, core::Json trigger) {
  // The trigger arrives ready-made from chatScheduleFor, which also inserts its keys in sorted
  // order. A new key here or there has to go in at its alphabetical place.
  core::Json args = core::Json::object();
  args["instructions"] = std::string(kPreamble) + r.Instructions;
  args["output_schema"] = ResultSchema();
  core::Json step = core::Json::object();
  step["args"] = std::move(args);
  step["id"] = "instructions";
  step["operation"] = "reason";
  step["title"] = "Follow the instructions";
  core::Json def = core::Json::object();
  def["enabled"] = true;
  def["instructions"] = r.Instructions;
  def["notification"] = std::string(notification);
  def["steps"] = core::Json::array({std::move(step)});
  def["title"] = std::string(title);
  def["triggers"] = core::Json::array({std::move(trigger)});
  def["version"] = 1;
  return def;
}

// Prints twice: the first call only measures, the second fills the string, with one extra byte for
// the terminator that std::string already reserves. A failed measurement gives an empty string.
// Arguments pass straight to snprintf, so text must come as a C string and ends at its first NUL.
std::string Format(const char* format, auto... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

}  // namespace

ChatClock chatClock(std::string_view text) {
  auto parts = core::Split(core::TrimSpace(text), ':');
  ChatClock c;
  int64_t hour = 0, minute = 0;
  // Both parts may have one digit or a leading zero: "9:5" and "09:05" give the same clock. On any
  // failure the returned value keeps Ok false, so callers test Ok before using the hour, as 0:00
  // is also a valid time.
  if (parts.size() != 2 || !ParseInt(parts[0], &hour) || !ParseInt(parts[1], &minute)) return c;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return c;
  c.Hour = static_cast<int>(hour);
  c.Minute = static_cast<int>(minute);
  c.Ok = true;
  return c;
}

int chatDay(std::string_view rawJson) {
  // The quotes are stripped so that 3 and "3" both read as 3. The result is in 0 to 6 for any
  // input, which lets the caller index kDayNames without a check.
  std::string_view s = core::Trim(core::TrimSpace(rawJson), "\"");
  int64_t day = 0;
  if (!ParseInt(s, &day) || day < 0 || day > 6) return 1;
  return static_cast<int>(day);
}

core::Time chatNextRun(core::Time now, const absl::TimeZone& zone, int hour, int minute,
                       std::string_view repeat, const std::vector<int>& weekdays) {
  const absl::Time at = absl::FromChrono(now);
  // The weekday list plays no part here. At 10:00 on 1 March a 09:00 run has passed, so the answer
  // is 09:00 on 1 April; in December the month addition carries into January.
  if (repeat == "monthly") {
    absl::CivilMonth month = absl::ToCivilMonth(at, zone);
    absl::Time first = WallClock(zone, absl::CivilDay(month), hour, minute);
    if (first > at) return absl::ToChronoTime(first);
    return absl::ToChronoTime(WallClock(zone, absl::CivilDay(month + 1), hour, minute));
  }
  absl::CivilDay day = absl::ToCivilDay(at, zone);
  absl::Time candidate = WallClock(zone, day, hour, minute);
  // Eight candidates are needed, today and the seven days after. For a Monday task at 09:00 asked
  // about on Monday at 10:00, today's candidate has passed, six days are not listed, and the
  // eighth, next Monday, matches.
  for (int moves = 0; moves < 8; ++moves) {
    if (candidate > at) {
      int wd = WeekdayNumber(absl::ToCivilDay(candidate, zone));
      bool listed = weekdays.empty();
      for (int w : weekdays) listed = listed || w == wd;
      if (listed) break;
    }
    // Each candidate is rebuilt from the civil day instead of adding 24 hours, so the wall-clock
    // time holds across a clock change.
    day += 1;
    candidate = WallClock(zone, day, hour, minute);
  }
  return absl::ToChronoTime(candidate);
}

core::Result<ChatSchedule> chatScheduleFor(core::Time now, const WorkflowsRequest& r) {
  std::string_view title = core::TrimSpace(r.Title);
  // The first failing check decides the sentence the user sees, so the order of these checks is
  // part of the behaviour. The title is measured and stored trimmed, while the instructions are
  // measured and stored as given.
  if (title.empty() || title.size() > kMaxTaskTitle) return Invalid(kGiveName);
  if (core::TrimSpace(r.Instructions).empty()) return Invalid(kSayWhat);
  if (r.Instructions.size() > kMaxTaskInstructions) return Invalid(kShortenInstructions);
  ChatClock clock = chatClock(r.Time);
  if (!clock.Ok) return Invalid(kChooseTime);

  std::string zoneName(core::TrimSpace(r.Timezone));
  // The default is written into the trigger too, so a definition always names its zone.
  if (zoneName.empty()) zoneName = "UTC";
  ChatSchedule out;
  // The zone database is read by file name, which ends at a NUL byte: "UTC\0x" would load UTC
  // while the trigger kept the whole name.
  if (zoneName.find('\0') != std::string::npos || !browserconnector::knownTimeZone(zoneName) ||
      !absl::LoadTimeZone(zoneName, &out.Zone)) {
    return Invalid(kChooseZone);
  }

  // Only an empty value takes the default; any other text must match one of the three settings
  // exactly.
  std::string notification = r.Notification.empty() ? "changes" : r.Notification;
  if (notification != "every" && notification != "changes" && notification != "failures") {
    return Invalid(kChooseNotification);
  }

  std::string repeat = r.Repeat.empty() ? "weekdays" : r.Repeat;
  core::Json trigger = core::Json::object();
  trigger["enabled"] = true;
  trigger["id"] = "schedule";
  if (repeat == "once") {
    if (r.Date.empty()) return Invalid(kChooseDate);
    // Concatenated rather than formatted: a date with a NUL byte in it must stay invalid.
    std::string local = r.Date + Format("T%02d:%02d", clock.Hour, clock.Minute);
    absl::Time at;
    if (!ParseLocal(local, out.Zone, &at)) return Invalid(kChooseValidDate);
    // A time equal to now is refused as well, matching the strictly-after rule of chatNextRun.
    if (!(at > absl::FromChrono(now))) return Invalid(kChooseFuture);
    trigger["kind"] = "once";
    trigger["local_at"] = local;
    trigger["timezone"] = zoneName;
    out.Summary = "once on " + r.Date +
                  Format(" at %02d:%02d %s", clock.Hour, clock.Minute, zoneName.c_str());
    out.Next = absl::ToChronoTime(at);
  } else {
    // The cron text and the weekday list describe the same days twice, once for the trigger and
    // once for computing Next, so a change to one needs the other. Weekly on Tuesday at 09:05
    // gives "5 9 * * 2" and {2}; daily leaves the list empty, meaning any day.
    std::string schedule, label;
    std::vector<int> weekdays;
    if (repeat == "daily") {
      schedule = Format("%d %d * * %s", clock.Minute, clock.Hour, "*");
      label = "every day";
    } else if (repeat == "weekly") {
      int day = chatDay(r.Day);
      schedule = Format("%d %d * * %s", clock.Minute, clock.Hour, std::to_string(day).c_str());
      label = std::string("every ") + kDayNames[day];
      weekdays = {day};
    } else if (repeat == "monthly") {
      // Day of month 1 corresponds to the monthly branch of chatNextRun, which also looks only at
      // the first.
      schedule = Format("%d %d 1 * *", clock.Minute, clock.Hour);
      label = "every month";
    } else if (repeat == "weekdays") {
      schedule = Format("%d %d * * %s", clock.Minute, clock.Hour, "1-5");
      label = "every weekday";
      weekdays = {1, 2, 3, 4, 5};
    } else {
      return Invalid(kChooseRepeat);
    }
    trigger["kind"] = "cron";
    trigger["schedule"] = schedule;
    trigger["timezone"] = zoneName;
    out.Summary =
        Format("%s at %02d:%02d %s", label.c_str(), clock.Hour, clock.Minute, zoneName.c_str());
    out.Next = chatNextRun(now, out.Zone, clock.Hour, clock.Minute, repeat, weekdays);
  }

  auto text = core::WriteJson(Definition(r, title, notification, std::move(trigger)));
  if (!text.ok()) return text.error();
  out.Definition = std::move(*text);
  return out;
}

std::string nextRunLabel(core::Time next, const absl::TimeZone& zone) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  absl::CivilMinute c = absl::ToCivilMinute(absl::FromChrono(next), zone);
  // Twelve-hour clock: 0 and 12 both leave remainder 0 and show as 12, so 00:05 is "12:05 AM" and
  // 13:05 is "1:05 PM".
  int hour = c.hour() % 12;
  if (hour == 0) hour = 12;
  return Format("%s %d %s, %d:%02d %s", kDays[WeekdayNumber(absl::CivilDay(c))], c.day(),
                kMonths[c.month() - 1], hour, c.minute(), c.hour() < 12 ? "AM" : "PM");
}

int wordCount(std::string_view text) {
  int words = 0;
  bool inWord = false;
  // Counts the step from blank to non-blank, so repeated, leading and trailing blanks add nothing.
  // Text is read rune by rune, and the loop relies on each decode consuming at least one byte.
  while (!text.empty()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text, &len);
    text.remove_prefix(len);
    bool blank = core::IsSpaceRune(r);
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  return words;
}

core::Result<std::string> chatSchedule(const core::Context& ctx, const Deps& deps, core::Time now,
                                       const WorkflowsRequest& request) {
  auto schedule = chatScheduleFor(now, request);
  if (!schedule.ok()) return schedule.error();
  const std::string label = nextRunLabel(schedule->Next, schedule->Zone);

  // The answers are spliced from JSON texts so that the service's own records pass unchanged.
  std::string out = "{";
  // Any action other than this one continues to the save below.
  if (request.Action == "test-workflow") {
    std::string result =
        label.empty()
            ? Format("Schedule checks out: %s.", schedule->Summary.c_str())
            : Format(
                  "Schedule checks out: %s. Next run %s. The instructions are %d words long "
                  "and will run as a single step. Scheduled runs finish while Tessaron is "
                  "open and signed in.",
                  schedule->Summary.c_str(), label.c_str(), wordCount(request.Instructions));
    out += "\"definition\":" + schedule->Definition + ",\"next_run_label\":";
    core::AppendJsonString(&out, label);
    out += ",\"result\":";
    core::AppendJsonString(&out, result);
    return out + "}";
  }

  // Tested only after the check-only answer has returned, so that answer works without a service
  // connection.
  if (deps.work == nullptr) {
    return workv1::Refusal(grpc::StatusCode::UNAVAILABLE, kServiceUnavailable);
  }
  pb::SaveWorkflowRequest save;
  save.set_request_id(request.RequestID);
  save.set_expected_revision(0);
  save.set_definition_json(schedule->Definition);
  auto saved = grpccall::Unary(*deps.work, &Stub::SaveWorkflow, ctx, save);
  if (!saved.ok()) return saved.error();
  auto workflow = workJSON(saved->workflow_json());
  if (!workflow.ok()) return workflow.error();

  out += "\"next_run_label\":";
  core::AppendJsonString(&out, label);
  // Keys are appended in sorted order in each form of the answer; "run" therefore comes before
  // "workflow" below.
  if (!request.RunNow) return out + ",\"workflow\":" + *workflow + "}";

  std::string id;
  int64_t revision = 0;
  // Parsed only to read the id and revision; the answer still carries the text from the service,
  // not a rewritten copy.
  auto record = core::ParseJson(*workflow);
  if (!record.ok() || !record->is_object() || core::ReadString(*record, "id", &id) ||
      core::ReadInt(*record, "revision", &revision) || id.empty()) {
    return workv1::Refusal(grpc::StatusCode::INTERNAL, kInvalidWorkflow);
  }
  pb::RunWorkflowRequest run;
  run.set_workflow_id(id);
  // Uses the revision from the save's reply, so the run names the definition just stored. The
  // workflow is already saved here and stays so if starting the run fails.
  run.set_revision(revision);
  run.set_request_id(runNowRequestID(request.RequestID));
  run.set_inputs_json("{}");
  auto started = grpccall::Unary(*deps.work, &Stub::RunWorkflow, ctx, run);
  if (!started.ok()) return started.error();
  auto runJSON = workJSON(started->run_json());
  if (!runJSON.ok()) return runJSON.error();
  return out + ",\"run\":" + *runJSON + ",\"workflow\":" + *workflow + "}";
}

core::Result<core::Json> browserChatSchedule(core::Time now,
                                             const browserconnector::BrowserWorkflowRequest& r) {
  WorkflowsRequest request;
  if (core::Error err = FromJson(r.Raw, &request)) {
    return workv1::Refusal(grpc::StatusCode::INVALID_ARGUMENT, err.text());
  }
  auto schedule = chatScheduleFor(now, request);
  if (!schedule.ok()) return schedule.error();
  // Only the definition is passed on; the summary and next run are dropped. Nothing is saved or
  // started on this path.
  return core::ParseJson(schedule->Definition);
}

std::string runNowRequestID(std::string_view requestID) {
  std::string name = "tessaron.work.run-now.v1";
  // Appended separately because a NUL inside the literal would end it when converted to
  // std::string. It divides the fixed prefix from the request id. A version 5 UUID is a hash of
  // namespace and name, so altering the prefix changes the key for each request id, and a retry
  // would no longer match its earlier attempt.
  name.push_back('\0');
  name.append(requestID);
  return core::NewUuidV5(core::kNamespaceOID, name).String();
}

}  // namespace tessaron::workflows
