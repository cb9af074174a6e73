/*
 * Turns a decoded workflow request into a saved workflow by way of two backend services. FromJson
 * fills the request; scheduleBrowserWorkflow checks it, settles a base id, asks the browser
 * service for a definition, puts in the title, notification and trigger, saves the result through
 * the work service and may start a run. A research trigger is built before planning because the
 * base id is hashed from it. The ids of the plan, save and run requests all derive from that base,
 * so it must be final before the first of them. No state is kept between requests, and a failed
 * step ends the request at once.
 */
#include "frontend/desktop/browserconnector/workflows.h"

#include <absl/time/time.h>

#include <map>

#include "backend/services/work/api/client.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/browserconnector/browsercalls.h"
#include "frontend/desktop/browserconnector/tasksites.h"
#include "frontend/desktop/browserconnector/weburl.h"

namespace tessaron::browserconnector {

namespace {

using WorkStub = work::v1::WorkService::StubInterface;

constexpr std::string_view kBaseRefusal =
    "Choose a connected browser, task instructions and five-minute schedule.";
constexpr std::string_view kScheduleUnavailable = "Browser schedule is unavailable.";

bool blank(std::string_view text) { return core::TrimSpace(text).empty(); }

// The same value with the keys of every object in alphabetical order.
core::Json sortedKeys(const core::Json& value) {
  if (value.is_object()) {
    // The map orders the keys by their bytes and holds pointers into value, which outlives it, so
    // members are copied only once, by the recursion.
    std::map<std::string, const core::Json*> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys[it.key()] = &it.value();
    core::Json out = core::Json::object();
    for (const auto& [key, member] : keys) out[key] = sortedKeys(*member);
    return out;
  }
  // Items keep their order, since it carries meaning in a list; only objects inside them are
  // reordered.
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const core::Json& item : value) out.push_back(sortedKeys(item));
    return out;
  }
  return value;
}

// Equal base and name give an equal id, while a different name gives another one, so the plan,
// save and run of one request don't share an id.
std::string derived(const core::Uuid& base, std::string_view name) {
  return core::NewUuidV5(base, name).String();
}

bool acceptableStartPage(const std::string& page) {
  // Counted in bytes and tested before parsing: 4096 passes, 4097 doesn't.
  if (page.size() > kMaxStartPage) return false;
  auto url = parseWebURL(page);
  return url && url->scheme == "https" && !url->host.empty() && !url->hasUserInfo &&
         !url->hasFragment;
}

}  // namespace

// Reads into a local request and moves it to out only at the end, so a failed read leaves out as
// it was.
core::Error FromJson(const core::Json& value, BrowserWorkflowRequest* out) {
  if (!value.is_object()) return core::Wrap(core::ErrJsonType, "workflow request");
  BrowserWorkflowRequest r;
  // The braced list needs one type for all pairs, here a key and a std::string pointer, which is
  // why the flags are read separately below.
  for (auto [key, field] :
       {std::pair{"action", &r.Action}, std::pair{"request_id", &r.RequestID},
        std::pair{"proposal_id", &r.ProposalID}, std::pair{"title", &r.Title},
        std::pair{"browser_source_id", &r.BrowserSourceID}, std::pair{"browser_url", &r.BrowserURL},
        std::pair{"browser_schedule", &r.BrowserSchedule}, std::pair{"repeat", &r.Repeat},
        std::pair{"timezone", &r.Timezone}, std::pair{"instructions", &r.Instructions},
        std::pair{"notification", &r.Notification}}) {
    if (auto err = core::ReadString(value, key, field)) return err;
  }
  if (auto err = core::ReadBool(value, "browser_research", &r.BrowserResearch)) return err;
  if (auto err = core::ReadBool(value, "run_now", &r.RunNow)) return err;
  // An absent or null list means no typing grants; any other value that isn't an array is an
  // error.
  if (auto it = value.find("browser_typing"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) return core::Wrap(core::ErrJsonType, "browser_typing");
    for (const core::Json& g : *it) {
      // One malformed grant fails the whole request instead of being dropped, so a workflow isn't
      // planned with fewer grants than were sent.
      if (!g.is_object()) return core::Wrap(core::ErrJsonType, "browser_typing");
      BrowserTypingGrant grant;
      if (auto err = core::ReadString(g, "site", &grant.Site)) return err;
      if (auto err = core::ReadString(g, "text", &grant.Text)) return err;
      if (auto err = core::ReadBool(g, "submit", &grant.Submit)) return err;
      r.BrowserTyping.push_back(std::move(grant));
    }
  }
  r.Raw = value;
  *out = std::move(r);
  return {};
}

bool knownTimeZone(std::string_view name) {
  // With the empty name replaced, zone has at least one character, which front() below requires.
  std::string zone = name.empty() ? "UTC" : std::string(name);
  // The name becomes a path under the zone database: it may not climb out of it.
  if (zone.find("..") != std::string::npos || zone.front() == '/') return false;
  absl::TimeZone tz;
  // Only the success of the lookup counts; the loaded zone is thrown away.
  return absl::LoadTimeZone(zone, &tz);
}

core::Result<core::Json> researchTrigger(core::Time now, const BrowserWorkflowRequest& request,
                                         const ChatScheduleFunc& chatSchedule) {
  // The zone is checked for every repeat, even "now", whose trigger has no zone, and "custom",
  // which replaces it with UTC.
  if (!knownTimeZone(request.Timezone)) {
    return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, "Choose a valid time zone.");
  }
  const std::string& repeat = request.Repeat;
  core::Json trigger = core::Json::object();
  // A manual trigger has no schedule; scheduleBrowserWorkflow starts its run right after the save.
  if (repeat == "now") {
    trigger["id"] = "manual";
    trigger["kind"] = "manual";
    trigger["enabled"] = true;
  } else if (repeat == "once" || repeat == "daily" || repeat == "weekly") {
    // Calling an empty std::function throws, so it is tested first. The other repeats work without
    // a builder.
    if (!chatSchedule) return browserStatus(grpc::StatusCode::INTERNAL, kScheduleUnavailable);
    auto definition = chatSchedule(now, request);
    if (!definition.ok()) return definition.error();
    // A definition that isn't an object gets end() here without a lookup, and the test below then
    // refuses it.
    auto triggers = definition->is_object() ? definition->find("triggers") : definition->end();
    if (!definition->is_object() || triggers == definition->end() || !triggers->is_array() ||
        triggers->size() != 1) {
      return browserStatus(grpc::StatusCode::INTERNAL, kScheduleUnavailable);
    }
    trigger = (*triggers)[0];
  } else if (repeat == "custom" || repeat == "minutes") {
    // The schedule for "minutes", every fifth minute; "custom" overwrites it.
    std::string schedule = "*/5 * * * *";
    std::string zone = request.Timezone.empty() ? "UTC" : request.Timezone;
    if (repeat == "custom") {
      std::vector<std::string> words;
      std::string word;
      // The added space ends the last word, which would otherwise never be stored. " 0  9 * * 1-5
      // " gives five words and is joined as "0 9 * * 1-5".
      for (char c : request.BrowserSchedule + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
          // Runs of spaces add no empty words. The clear() gives the moved-from string a known
          // state before it is filled again.
          if (!word.empty()) words.push_back(std::move(word));
          word.clear();
        } else {
          word.push_back(c);
        }
      }
      if (words.size() != 5) {
        return browserStatus(grpc::StatusCode::INVALID_ARGUMENT,
                             "Choose run once, every five minutes, daily or weekly.");
      }
      schedule = core::Join(words, " ");
      // A custom expression is read in UTC whatever zone the request names.
      zone = "UTC";
    }
    trigger["id"] = "schedule";
    trigger["kind"] = "cron";
    trigger["schedule"] = schedule;
    trigger["timezone"] = zone;
    trigger["enabled"] = true;
  } else {
    return browserStatus(grpc::StatusCode::INVALID_ARGUMENT,
                         "Choose run once, every five minutes, daily or weekly.");
  }
  // Matters for the trigger taken from the chat schedule, whose type hasn't been checked yet; the
  // ones built here are objects.
  if (!trigger.is_object()) {
    return browserStatus(grpc::StatusCode::INTERNAL, "Browser trigger is unavailable.");
  }
  return sortedKeys(trigger);
}

std::string researchRequestID(const core::Json& trigger, const std::string& notification,
                              const core::Uuid& base, const BrowserWorkflowRequest& request) {
  // The id depends on the position of each element, so reordering or inserting one would give a
  // repeated request a new id.
  core::Json key = core::Json::array();
  key.push_back(request.BrowserSourceID);
  key.push_back(request.BrowserURL);
  key.push_back(request.Title);
  key.push_back(request.Instructions);
  // Sorted again because a caller may pass a trigger whose keys are in another order; the id must
  // not depend on that.
  key.push_back(sortedKeys(trigger));
  key.push_back(notification);
  // Without grants the array stays at six elements, with no empty list at the end.
  if (!request.BrowserTyping.empty()) {
    core::Json grants = core::Json::array();
    for (const BrowserTypingGrant& g : request.BrowserTyping) {
      // These members are hashed in the order written here: site, text, submit. They aren't
      // sorted, so swapping the lines changes the ids.
      core::Json one = core::Json::object();
      one["site"] = g.Site;
      one["text"] = g.Text;
      one["submit"] = g.Submit;
      grants.push_back(std::move(one));
    }
    key.push_back(std::move(grants));
  }
  return derived(base, core::WriteJsonOrNull(key));
}

// The order is: refuse bad input, fix the base id, plan, adjust the definition, save, run. If the
// run fails its error is returned, although the workflow is already saved.
core::Result<std::string> scheduleBrowserWorkflow(const WorkflowHost& host,
                                                  const core::Context& ctx,
                                                  const BrowserWorkflowRequest& request) {
  const Services& services = host.services;
  auto refuse = [] { return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, kBaseRefusal); };
  // A proposal id wins whenever it is present: a malformed one is refused even if the request id
  // is good.
  auto parsed =
      core::Uuid::Parse(request.ProposalID.empty() ? request.RequestID : request.ProposalID);
  // The nil id parses, but as a namespace it would give unrelated requests the same derived ids.
  if (!parsed.ok() || parsed->IsNil()) return refuse();
  core::Uuid base = *parsed;
  BrowserStub* browser = browserStub(services);
  if (browser == nullptr || request.BrowserSourceID.empty()) return refuse();
  bool research = request.BrowserResearch;
  // Public workflows accept only the five-minute repeat; the other repeats need research.
  if (!research && request.Repeat != "minutes") return refuse();
  // Blankness is judged on the trimmed text, but the size counts every byte, outer spaces
  // included.
  if (blank(request.Instructions) || request.Instructions.size() > kMaxInstructions ||
      blank(request.Title) || request.Title.size() > kMaxTitle) {
    return refuse();
  }
  // The default is filled in before the research key is hashed, so an empty preference and
  // "changes" give the same id.
  std::string notification = request.Notification.empty() ? "changes" : request.Notification;

  core::Json trigger;
  if (research) {
    if (!acceptableStartPage(request.BrowserURL)) {
      return browserStatus(grpc::StatusCode::INVALID_ARGUMENT,
                           "Choose an HTTPS starting page in the selected website.");
    }
    auto built = researchTrigger(services.now(), request, host.chatSchedule);
    if (!built.ok()) return built.error();
    trigger = std::move(*built);
    // From here the base covers the content too: the same proposal with another title or start
    // page gets new plan, save and run ids.
    auto key = core::Uuid::Parse(researchRequestID(trigger, notification, base, request));
    if (key.ok()) base = *key;
    // The host's own check replaces the default one. An error from either stops the request before
    // anything is planned.
    core::Error ready = host.requireResearch
                            ? host.requireResearch(ctx, request.BrowserSourceID)
                            : requireResearchSource(services, ctx, request.BrowserSourceID);
    if (ready) return ready;
  }
  bool test = request.Action == "test-workflow";
  // Applied on top of the research key, so testing and creating the same proposal never share a
  // plan, save or run id.
  if (test) base = core::NewUuidV5(base, "browser-schedule-test");
  if (notification != "changes" && notification != "every" && notification != "failures") {
    return browserStatus(grpc::StatusCode::INVALID_ARGUMENT, "Choose a notification preference.");
  }

  std::string message;
  std::string definitionText;
  if (research) {
    browser::v1::PlanResearchRequest plan;
    plan.set_source_id(request.BrowserSourceID);
    plan.set_request_id(derived(base, "browser-research-plan"));
    plan.set_message(request.Instructions);
    plan.set_start_url(request.BrowserURL);
    plan.set_confirmed(true);
    for (const BrowserTypingGrant& g : request.BrowserTyping) {
      auto* t = plan.add_typing();
      t->set_site(g.Site);
      t->set_text(g.Text);
      t->set_submit(g.Submit);
    }
    auto planned = callBrowser(services, ctx, &BrowserStub::PlanResearch, "PlanResearch", plan);
    if (!planned.ok()) return planned.error();
    message = planned->message();
    definitionText = planned->definition_json();
  } else {
    browser::v1::PlanPublicWorkflowRequest plan;
    plan.set_source_id(request.BrowserSourceID);
    plan.set_request_id(derived(base, "browser-schedule-plan"));
    plan.set_message(request.Instructions);
    auto planned =
        callBrowser(services, ctx, &BrowserStub::PlanPublicWorkflow, "PlanPublicWorkflow", plan);
    if (!planned.ok()) return planned.error();
    message = planned->message();
    definitionText = planned->definition_json();
  }
  // No definition means the planner declined; its message explains why and becomes the error text.
  if (definitionText.empty()) {
    return browserStatus(grpc::StatusCode::FAILED_PRECONDITION, message);
  }
  auto definition = core::ParseJson(definitionText);
  if (!definition.ok() || !definition->is_object()) {
    return browserStatus(grpc::StatusCode::INTERNAL, "Browser workflow proposal is unavailable.");
  }
  (*definition)["title"] = request.Title;
  (*definition)["notification"] = notification;
  // Research needs exactly one planned trigger as well, although its own trigger then takes that
  // one's place.
  auto triggers = definition->find("triggers");
  if (triggers == definition->end() || !triggers->is_array() || triggers->size() != 1 ||
      !(*triggers)[0].is_object()) {
    return browserStatus(grpc::StatusCode::INTERNAL, kScheduleUnavailable);
  }
  core::Json one = research ? trigger : (*triggers)[0];
  // A public workflow keeps the planner's zone unless the request names one; a research trigger
  // already has its zone settled.
  if (!research && !request.Timezone.empty()) one["timezone"] = request.Timezone;
  // A test is started explicitly below, so its saved trigger is switched off.
  if (test) one["enabled"] = false;
  (*definition)["triggers"] = core::Json::array({sortedKeys(one)});

  auto* work = services.backend->client<work::v1::WorkService>();
  if (work == nullptr) {
    return browserStatus(grpc::StatusCode::UNAVAILABLE, "The backend is unavailable.");
  }
  work::v1::SaveWorkflowRequest save;
  save.set_request_id(derived(base, "browser-schedule-save"));
  save.set_definition_json(core::WriteJsonOrNull(*definition));
  core::Json evidence = core::Json::object();
  core::Json source = core::Json::object();
  source["id"] = request.BrowserSourceID;
  source["kind"] = "browser";
  evidence["sources"] = core::Json::array({source});
  save.set_source_evidence_json(core::WriteJsonOrNull(evidence));
  grpccall::CallContext saveCall(ctx);
  auto saved = grpccall::UnaryOn(saveCall, *work, &WorkStub::SaveWorkflow, save);
  if (!saved.ok()) return saved.error();
  auto workflow = core::ParseJson(saved->workflow_json());
  std::string id;
  int64_t revision = 0;
  std::string nextRun;
  // Read errors are dropped because the test below judges id and revision by their values; the
  // next run time may stay empty.
  if (workflow.ok() && workflow->is_object()) {
    (void)core::ReadString(*workflow, "id", &id);
    (void)core::ReadInt(*workflow, "revision", &revision);
    (void)core::ReadString(*workflow, "next_run_at", &nextRun);
  }
  if (id.empty() || revision <= 0) {
    return browserStatus(grpc::StatusCode::INTERNAL, "Saved browser workflow is unavailable.");
  }
  core::Json out = core::Json::object();
  out["workflow"] = *workflow;
  out["next_run_label"] = nextRun;
  // A test and a research "now" run without RunNow being set.
  if (request.RunNow || test || (research && request.Repeat == "now")) {
    work::v1::RunWorkflowRequest run;
    run.set_workflow_id(id);
    // Ties the run to the revision just saved.
    run.set_revision(revision);
    run.set_request_id(derived(base, "browser-schedule-run"));
    run.set_inputs_json("{}");
    grpccall::CallContext runCall(ctx);
    auto ran = grpccall::UnaryOn(runCall, *work, &WorkStub::RunWorkflow, run);
    if (!ran.ok()) return ran.error();
    auto runJson = core::ParseJson(ran->run_json());
    // The run was already accepted, so a reply that isn't valid JSON is passed on as a plain
    // string instead of failing the request.
    out["run"] = runJson.ok() ? *runJson : core::Json(ran->run_json());
  }
  return core::WriteJsonOrNull(out);
}

}  // namespace tessaron::browserconnector
