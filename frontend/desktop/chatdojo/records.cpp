/*
 * Builds the JSON form of turn episodes, tool calls and stream events, and works out an episode's
 * failure tags. Text fields sent through putString, and several lists, counts and flags, appear
 * only when they hold something, so a reader must take a missing key as empty, zero or false. Tool
 * calls are nested inside their episode through the same ToJson overload set. The tag list is
 * cleaned by dedupeNonEmpty, which the redaction code also uses for its scrubbed lists.
 */
#include <unordered_set>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"

namespace tessaron::chatdojo {
namespace {

std::string timeText(core::Time t) { return core::FormatRFC3339Nano(t); }

void putString(core::Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

// Trims each entry, drops blanks and keeps the first of equal ones, in input order. Comparison is
// case-sensitive: {" a", "a", "", "B"} gives {"a", "B"}.
std::vector<std::string> dedupeNonEmpty(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  std::unordered_set<std::string> seen;
  for (const std::string& s : list) {
    std::string t(core::TrimSpace(s));
    // insert copies t into the set, so moving t out afterwards does not disturb the stored key.
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

core::Json ToJson(const ToolCallRecord& r) {
  core::Json j = core::Json::object();
  j["name"] = r.Name;
  j["duration_ms"] = r.DurationMs;
  j["ok"] = r.OK;
  putString(j, "error_kind", r.ErrorKind);
  putString(j, "artifact_kind", r.ArtifactKind);
  if (r.Refused) j["refused"] = true;
  putString(j, "refusal_reason", r.RefusalReason);
  return j;
}

core::Json ToJson(const TurnEpisode& e) {
  core::Json j = core::Json::object();
  j["episode_id"] = e.EpisodeID;
  putString(j, "request_id", e.RequestID);
  putString(j, "conversation_id", e.ConversationID);
  j["policy_id"] = e.PolicyID;
  j["policy_version"] = e.PolicyVersion;
  putString(j, "page", e.Page);
  putString(j, "work_item_origin", e.WorkItemOrigin);
  j["started_at"] = timeText(e.StartedAt);
  j["finished_at"] = timeText(e.FinishedAt);
  j["latency_ms"] = e.LatencyMs;
  // A value of 0 is left out, so the output does not tell a measured zero from an unset one.
  if (e.FirstSignalMs != 0) j["first_signal_ms"] = e.FirstSignalMs;
  j["used_llm"] = e.UsedLLM;
  putString(j, "provider", e.Provider);
  putString(j, "model", e.Model);
  j["rounds"] = e.Rounds;
  if (!e.Tools.empty()) {
    core::Json tools = core::Json::array();
    for (const ToolCallRecord& t : e.Tools) tools.push_back(ToJson(t));
    j["tools"] = std::move(tools);
  }
  if (!e.Artifacts.empty()) j["artifacts"] = e.Artifacts;
  j["grounded"] = e.Grounded;
  j["outcome"] = e.Outcome;
  putString(j, "rating", e.Rating);
  if (e.RatingNoteLen != 0) j["rating_note_len"] = e.RatingNoteLen;
  if (e.Rewound) j["rewound"] = true;
  if (e.DashboardOpenFailed) j["dashboard_open_failed"] = true;
  if (!e.FailureTags.empty()) j["failure_tags"] = e.FailureTags;
  putString(j, "redacted_prompt_pattern", e.RedactedPromptPattern);
  return j;
}

core::Json ToJson(const StreamEvent& e) {
  core::Json j = core::Json::object();
  j["event_id"] = e.EventID;
  j["timestamp"] = timeText(e.Timestamp);
  j["kind"] = e.Kind;
  putString(j, "source_kind", e.SourceKind);
  putString(j, "workflow_id", e.WorkflowID);
  putString(j, "request_id", e.RequestID);
  putString(j, "trigger_kind", e.TriggerKind);
  putString(j, "approval_mode", e.ApprovalMode);
  if (!e.StepVerbs.empty()) j["step_verbs"] = e.StepVerbs;
  putString(j, "outcome", e.Outcome);
  if (e.DraftTelemetry) j["draft_telemetry"] = emaildraft::ToJson(*e.DraftTelemetry);
  if (e.OnboardingTelemetry) j["onboarding_telemetry"] = ToJson(*e.OnboardingTelemetry);
  return j;
}

// Starts from the tags already stored and adds those implied by the flags, rating and refused
// tools. Running it on its own result adds nothing, because duplicates are dropped at the end. For
// the same reason a "down" rating together with a "rated_down" outcome gives one tag.
std::vector<std::string> deriveEpisodeFailureTags(const TurnEpisode& e) {
  std::vector<std::string> tags = e.FailureTags;
  if (e.DashboardOpenFailed) tags.push_back("dashboard_open_failed");
  if (e.Rewound) tags.push_back("rewound");
  if (e.Rating == "down" || e.Outcome == "rated_down") tags.push_back("rated_down");
  for (const ToolCallRecord& t : e.Tools) {
    if (!t.Refused) continue;
    // The name is trimmed here because the final clean-up trims only the ends of the whole tag,
    // not the part after the colon. A blank name gives "tool_refused:unknown".
    std::string name(core::TrimSpace(t.Name));
    tags.push_back("tool_refused:" + (name.empty() ? std::string("unknown") : name));
  }
  return dedupeNonEmpty(tags);
}

}  // namespace tessaron::chatdojo
