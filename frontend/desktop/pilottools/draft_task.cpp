/*
 * Turns a request to queue a draft into an approval task, after refusing drafts that are really
 * terminal, GitHub or browser actions. toolQueueDraftTaskCtx decodes the arguments, applies
 * isDisallowedInternalDraftTask, builds the payload and hands it to a mock or backend queue
 * supplied in deps, so a failed step stops it before queueing.
 * queuePilotApprovalTaskWithPayloadLocked adds a run and a task to local mock state, each holding
 * the other's ID, and buildPilotDraftRun makes the run. The tool reports failures as JSON with an
 * error field.
 */
#include "frontend/desktop/pilottools/draft_task.h"

#include <re2/re2.h>

#include <array>
#include <chrono>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::pilottools {
namespace {

using core::Json;

constexpr std::string_view kRequired = "title and content are required";
// Starts with a space because it is appended straight after the verdict's reason, which ends in a
// full stop.
constexpr std::string_view kTwoGate =
    " Inbox (queue_draft_task) is strictly for outbound communication to other people (email, "
    "Slack/Teams, external share). Use run_local_command or propose_meeting_tickets for "
    "terminal/git/gh actions, or browser_interact for browser actions, and ask for quick "
    "confirmation right here in chat instead.";

// In the order they are tried: "github pr" must be reached as itself, so it reads as the words
// the model wrote, though "github" would refuse it too.
constexpr std::array<std::string_view, 22> kInternalDestinations = {"terminal",
                                                                    "local terminal",
                                                                    "shell",
                                                                    "bash",
                                                                    "zsh",
                                                                    "cli",
                                                                    "git",
                                                                    "github",
                                                                    "github issues",
                                                                    "github pr",
                                                                    "pull request",
                                                                    "repo",
                                                                    "repository",
                                                                    "local repo",
                                                                    "codebase",
                                                                    "staging",
                                                                    "staging branch",
                                                                    "browser",
                                                                    "chrome",
                                                                    "edge",
                                                                    "browser_interact",
                                                                    "run_local_command"};

// Looked for anywhere in the destination, not just at its start, so "reply by email" counts as
// outbound.
constexpr std::array<std::string_view, 5> kOutboundWords = {"slack", "teams", "email", "gmail",
                                                            "outlook"};

// Anchored to the start of the title: "Open a PR for login" matches, "Notes on how we open a PR"
// does not. The static is compiled once, on first use.
const re2::RE2& actionTitlePattern() {
  static const re2::RE2 re(
      R"((?i)^\s*(?:run\s+(?:local\s+)?command|execute\s+|create\s+(?:a\s+)?github\s+(?:issue|pr|ticket)|open\s+(?:a\s+)?(?:github\s+)?(?:pr|pull request)|push\s+(?:to\s+)?(?:branch|staging|main)|browser\s+(?:action|interact|type)|terminal\s+command))");
  return re;
}

// A command counts only at the start of the text or after whitespace or a backtick, so "`git push"
// matches but "legit push" does not. The gh branch lists only verbs that change something: "gh pr
// create" matches, "gh pr list" does not.
const re2::RE2& commandPattern() {
  static const re2::RE2 re(
      R"((?i)(?:^|[\s`])(?:gh\s+(?:issue|pr|repo|run|api)\s+(?:create|edit|comment|merge|close|reopen|review)|git\s+(?:checkout|switch|branch|add|commit|push|pull|merge|rebase|reset|stash)|rm\s+-[a-z]*[rf]|python3?\s+-c\b|run_local_command|browser_interact|npm\s+run\b|go\s+test\b|make\s+\w+))");
  return re;
}

// PartialMatch accepts a hit anywhere in the text, so any anchoring has to come from the pattern
// itself.
bool matches(const re2::RE2& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Expects text already trimmed and lowercased, since the words are compared as they stand. "@"
// counts anywhere, but "#" only as the first character, as in "#releases".
bool isOutboundDestination(std::string_view d) {
  if (d.find('@') != std::string_view::npos || d.starts_with("#")) return true;
  for (std::string_view w : kOutboundWords) {
    if (d.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The word itself, or the word and then a space, ":" or "/" ("terminal: zsh", "repo/app").
bool namesInternalWord(std::string_view d, std::string_view word) {
  if (d == word) return true;
  // Past this line the destination is longer than the word, which keeps the index on the next line
  // in range. That next character is what separates "git status" from "gitlab", where the "l"
  // means no match.
  if (!d.starts_with(word) || d.size() == word.size()) return false;
  const char next = d[word.size()];
  return next == ' ' || next == ':' || next == '/';
}

// Describes a planned step in the run's definition; runStep records the progress of the step with
// the same ID.
Json step(std::string_view id, std::string_view title, std::string_view operation) {
  return Json{{"id", id}, {"title", title}, {"operation", operation}};
}

Json runStep(std::string_view id, std::string_view title, std::string_view state,
             std::string_view output) {
  return Json{{"id", id}, {"title", title}, {"state", state}, {"output", output}};
}

// Trimming comes first so that text made only of spaces also gets the fallback.
std::string orDefault(std::string_view text, std::string_view fallback) {
  return core::nonEmptyString(core::TrimSpace(text), fallback);
}

}  // namespace

// The checks run from destination to title to text, and the first that decides wins. An outbound
// destination settles it at once, so "github pr via slack" is accepted whatever the title or text
// says. An empty destination is not refused by itself; the title and text still have to pass.
InternalDraftVerdict isDisallowedInternalDraftTask(std::string_view title,
                                                   std::string_view destination,
                                                   std::string_view draftText) {
  // The trimmed original is kept beside the lowercase copy: matching uses the copy, while the
  // refusal quotes the destination in the caller's own case.
  const std::string_view trimmedDestination = core::TrimSpace(destination);
  const std::string d = core::ToLower(trimmedDestination);
  if (isOutboundDestination(d)) return {};
  if (!d.empty()) {
    for (std::string_view word : kInternalDestinations) {
      if (namesInternalWord(d, word)) {
        return {true, core::Format("destination %q is an internal tool/system, not an outbound "
                                   "message to another person.",
                                   std::string(trimmedDestination))};
      }
    }
  }
  if (matches(actionTitlePattern(), title)) {
    return {true, core::Format("draft %q is an internal terminal/GitHub/browser action, not "
                               "outbound communication to another person.",
                               std::string(core::TrimSpace(title)))};
  }
  // Unlike the action pattern, which looks at the title alone, this one also reads the draft text,
  // so a command pasted into the body is caught under a harmless title.
  if (matches(commandPattern(), title) || matches(commandPattern(), draftText)) {
    return {true,
            "this payload contains an internal terminal/git/gh/browser command rather than an "
            "outbound message to another person."};
  }
  return {};
}

Json toolQueueDraftTaskCtx(const core::Context& ctx, const DraftTaskDeps& deps,
                           std::string_view args) {
  core::Result<DesktopQueueDraftArgs> in = decodeDesktopQueueDraftArgs(args);
  if (!in.ok()) return Json{{"error", kRequired}};
  const std::string_view content = core::TrimSpace(in->content);
  // Either field is enough: the intent stands in when the content is blank, and only a request
  // with both blank is turned away here.
  if (content.empty() && core::TrimSpace(in->intent).empty()) return Json{{"error", kRequired}};

  const std::string draftText = content.empty() ? in->intent : std::string(content);
  // Runs on the arguments as given, before the payload is built, so a refused draft costs no build
  // and reaches no queue.
  if (InternalDraftVerdict v = isDisallowedInternalDraftTask(in->title, in->destination, draftText);
      v.refused) {
    // Carries a status and ok set to false, unlike the other errors here, so a caller can tell
    // this refusal from a plain failure.
    return Json{{"ok", false},
                {"status", "rejected_two_gate"},
                {"error", v.reason + std::string(kTwoGate)}};
  }

  core::Result<DesktopEmailDraftResult> built =
      buildDesktopEmailDraftPayload(ctx, deps.payload, *in);
  // From here on the title, destination and content come from the built result, not from the
  // arguments, so the queue and the reply agree.
  if (!built.ok()) return Json{{"error", built.error().text()}};

  std::string taskID;
  // An unset mockMode means the real backend. Each queue function is tested before it is called,
  // because calling an empty one would fail instead of giving the model an error it can read.
  if (deps.mockMode && deps.mockMode()) {
    if (!deps.queueMock) return Json{{"error", "work service is unavailable"}};
    taskID = deps.queueMock(built->title, built->destination, built->content, built->payload);
  } else {
    if (!deps.queueBackend) return Json{{"error", "work service is unavailable"}};
    core::Result<std::string> queued =
        deps.queueBackend(ctx, built->title, built->destination, built->content, built->payload);
    if (!queued.ok()) return Json{{"error", queued.error().text()}};
    taskID = *queued;
  }

  // Reached only after a queue call has returned without error, so the callback hears of no failed
  // attempts. It is optional.
  if (deps.queued) deps.queued(ctx, taskID);

  const emaildraft::ComposedDraft& draft = built->draft;
  Json out{{"ok", true},
           {"task_id", taskID},
           {"status", "queued_for_approval"},
           {"title", built->title},
           {"destination", built->destination},
           {"audience_class", draft.AudienceClass},
           {"stakes_class", draft.StakesClass},
           {"send_blocked", draft.SendBlocked}};
  // The two lists are added only when they hold something, so a reader must treat a missing key as
  // an empty list.
  if (!draft.RiskFlags.empty()) out["risk_flags"] = draft.RiskFlags;
  if (!draft.UnresolvedDecisions.empty()) out["unresolved_decisions"] = draft.UnresolvedDecisions;
  core::PutOmitEmpty(out, "meta_note", draft.MetaNote);
  return out;
}

// Builds the run as if the first two steps were already done, leaving only the approval open.
// Blank names get the same defaults as in queuePilotApprovalTaskWithPayloadLocked, so names
// already defaulted there pass through unchanged.
Json buildPilotDraftRun(std::string_view runID, std::string_view taskID, std::string_view title,
                        std::string_view destination, std::string_view stamp) {
  const std::string name = orDefault(title, "Review draft");
  const std::string to = orDefault(destination, "Inbox review");
  Json definition{
      {"version", 1},
      {"title", name},
      {"instructions", core::Format("Prepare draft for %s and wait for human approval.", to)},
      {"notification", "changes"},
      {"enabled", true},
      {"triggers", Json::array()},
      {"steps", Json::array({step("gather-context", "Gather workspace context", "literal"),
                             step("prepare-draft", "Prepare draft for review", "literal"),
                             step("wait-approval", "Wait for your approval", "review")})}};
  // The IDs and their order repeat those in the definition above; change both together, or a
  // step's progress no longer lines up with its plan. The last step's state matches the run's own
  // "waiting_review".
  Json steps = Json::array(
      {runStep("gather-context", "Gather workspace context", "completed",
               core::Format("Collected context for %s.", name)),
       runStep("prepare-draft", "Prepare draft for review", "completed",
               core::Format("Prepared ready-to-review draft addressed to %s.", to)),
       runStep("wait-approval", "Wait for your approval", "waiting_review",
               "Waiting for your sign-off in Inbox before anything is sent or executed.")});
  return Json{{"id", runID},
              {"title", name},
              {"workflow_id", "wf-local-drafts"},
              {"workflow_revision", 1},
              {"revision", 1},
              {"state", "waiting_review"},
              {"task_id", taskID},
              {"created_at", stamp},
              {"updated_at", stamp},
              {"result", nullptr},
              {"definition", std::move(definition)},
              {"steps", std::move(steps)}};
}

// Takes no lock itself, though it changes the counter, the runs and the tasks, so the caller must
// hold whatever guards the state for the whole call.
std::string queuePilotApprovalTaskWithPayloadLocked(mockpilot::LocalMockPilotState& state,
                                                    std::string_view title,
                                                    std::string_view destination,
                                                    std::string_view content,
                                                    std::string_view payload, core::Time now) {
  // The counter goes up before it is used: with nextSeq at 4 the task is "task-draft-5", its run
  // is "run-task-draft-5" and nextSeq stays 5, so the next draft gets new IDs.
  const std::string taskID = core::Format("task-draft-%d", ++state.nextSeq);
  const std::string runID = "run-" + taskID;
  const std::string name = orDefault(title, "Review draft");
  const std::string to = orDefault(destination, "Inbox review");
  std::string body(payload);
  // A payload that was passed in is stored unchanged. Only an empty one is replaced, by a reply
  // payload made from the defaulted title and destination.
  if (body.empty()) {
    body = core::WriteJsonOrNull(Json{{"kind", "inbound_reply"},
                                      {"local_exec", true},
                                      {"recipient", to},
                                      {"destination", to},
                                      {"subject", name},
                                      {"content", content},
                                      {"on_approve", kDraftApproveText}});
  }
  state.runs.push_back(buildPilotDraftRun(runID, taskID, name, to, mockpilot::localRFC3339(now)));

  const auto since = now.time_since_epoch();
  // Rounds down rather than toward zero, so the nanoseconds left over are never negative, as a
  // protobuf timestamp requires. A time of -1.5 s becomes -2 s plus 500,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  work::v1::HumanTask task;
  task.set_id(taskID);
  task.set_kind(work::v1::TASK_KIND_REVIEW);
  task.set_state(work::v1::TASK_STATE_OPEN);
  task.set_revision(1);
  task.set_title(name);
  task.set_body(std::string(content));
  task.set_run_id(runID);
  task.set_review_payload_json(body);
  // Derived from the task ID, not from the payload, so it is the same whatever the draft says.
  task.set_review_digest("digest-" + taskID);
  task.set_notification_reason("review_requested");
  task.mutable_created_at()->set_seconds(seconds.count());
  task.mutable_created_at()->set_nanos(static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()));
  *task.mutable_updated_at() = task.created_at();
  // The task is moved into the list, so it must not be read after this; the ID returned is a
  // separate string.
  state.tasks.push_back(std::move(task));
  return taskID;
}

}  // namespace tessaron::pilottools
