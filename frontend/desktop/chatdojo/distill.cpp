/*
 * Boils the recorder's turns and stream events down to a report of recurring workflows, tool
 * sequences and failures, then turns it into JSON and a file. Distill copies the recorder's state
 * once under the lock and hands that copy to the scorecard and to three grouping functions. Each
 * of those keeps its groups in a vector, finds them through a map from a text key to an index, and
 * sorts them by count with a text tie-break, so equal input gives equal order.
 * WriteDistilledSnapshot runs Distill, renders the text and replaces the report file in the chosen
 * folder.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/files.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/chatdojo/internal.h"

namespace tessaron::chatdojo {

// The extern declaration in the included header gives this constant external linkage; a
// namespace-scope const alone would be private to this file.
const core::Error ErrTraceDirNotConfigured =
    core::Error::New("chatdojo: trace directory not configured");

namespace {

namespace fs = std::filesystem;

// Read and write for the owner only.
constexpr mode_t kReportFileMode = 0600;

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }
bool blank(std::string_view s) { return core::TrimSpace(s).empty(); }

// Builds the text that serves as grouping key and sort tie-break: the steps search and draft
// become "search->draft", so order matters and draft before search is another group.
std::string joinArrow(const std::vector<std::string>& list) { return core::Join(list, "->"); }

// The gate for distillWorkflows, matched exactly. A kind added here raises ObservedCount only,
// unless it also gets its own counter there.
bool isWorkflowKind(std::string_view k) {
  return k == "task_approved" || k == "task_rejected" || k == "workflow_mended" ||
         k == "workflow_drifted" || k == "workflow_triggered" || k == "workflow_discovered";
}

// Starts from an explicit array so that an empty list is still written as an array.
core::Json stringList(const std::vector<std::string>& v) {
  core::Json j = core::Json::array();
  for (const std::string& s : v) j.push_back(s);
  return j;
}

}  // namespace

// Groups by the signature of trigger, approval mode and steps. Mended, drifted, triggered and
// discovered events count as observed but do not touch the approval rate.
std::vector<DistilledWorkflowPattern> distillWorkflows(const std::vector<StreamEvent>& events) {
  struct Group {
    DistilledWorkflowPattern p;
    std::set<std::string> sources;
  };
  std::vector<Group> groups;
  // Holds indices, not pointers, because the vector of groups may move its elements as it grows.
  std::unordered_map<std::string, size_t> bySignature;
  for (const StreamEvent& e : events) {
    if (!isWorkflowKind(e.Kind)) continue;
    std::string trigger = trimmed(e.TriggerKind);
    if (trigger.empty()) trigger = "event";
    std::string approval = trimmed(e.ApprovalMode);
    if (approval.empty()) approval = "approval_gated";
    // Without step verbs the kind stands in as the only step. A task_approved event with blank
    // trigger and approval mode thus gets "event|approval_gated|task_approved", while a
    // task_rejected one with the same blanks lands in a separate group.
    std::vector<std::string> steps =
        e.StepVerbs.empty() ? std::vector<std::string>{e.Kind} : e.StepVerbs;
    std::string signature = trigger + "|" + approval + "|" + joinArrow(steps);
    // The map copies the signature, so the original can still be moved into the new group. The
    // current size is the index that group is about to get.
    auto [it, added] = bySignature.emplace(signature, groups.size());
    if (added) {
      Group g;
      g.p.Signature = std::move(signature);
      g.p.TriggerKind = std::move(trigger);
      g.p.ApprovalMode = std::move(approval);
      g.p.StepVerbs = std::move(steps);
      groups.push_back(std::move(g));
    }
    // Taken only after the possible push_back, which could leave an earlier reference dangling.
    Group& g = groups[it->second];
    ++g.p.ObservedCount;
    if (!blank(e.SourceKind)) g.sources.insert(trimmed(e.SourceKind));
    if (e.Kind == "task_approved") ++g.p.ApprovedCount;
    if (e.Kind == "task_rejected") ++g.p.RejectedCount;
    if (e.Kind == "workflow_mended") ++g.p.MendedCount;
    if (e.Kind == "workflow_drifted") ++g.p.DriftedCount;
  }
  std::vector<DistilledWorkflowPattern> out;
  out.reserve(groups.size());
  for (Group& g : groups) {
    // The set has already dropped duplicates and put the sources in sorted order.
    g.p.SourceKinds.assign(g.sources.begin(), g.sources.end());
    // Only decisions form the base of the rate: 2 approved and 1 rejected give 0.6667 whatever the
    // observed count, and no decision at all gives 0 instead of a division by zero.
    const int64_t decided = g.p.ApprovedCount + g.p.RejectedCount;
    g.p.ApprovalRate =
        decided > 0 ? roundRate(static_cast<double>(g.p.ApprovedCount) / decided) : 0;
    out.push_back(std::move(g.p));
  }
  // Signatures are unique per group, so ties in the count are settled completely.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.ObservedCount != b.ObservedCount) return a.ObservedCount > b.ObservedCount;
    return a.Signature < b.Signature;
  });
  return out;
}

// Groups turns by the trimmed names of their tool calls in call order. Calls with a blank name are
// left out of the sequence, and a turn with no named call is not counted.
std::vector<DistilledActionPlaybook> distillPlaybooks(const std::vector<TurnEpisode>& episodes) {
  struct Group {
    DistilledActionPlaybook p;
    std::string key;
    int64_t successes = 0;
    std::vector<int64_t> latencies;
    std::set<std::string> artifacts;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> byKey;
  for (const TurnEpisode& e : episodes) {
    std::vector<std::string> sequence;
    for (const ToolCallRecord& t : e.Tools) {
      if (!blank(t.Name)) sequence.push_back(trimmed(t.Name));
    }
    if (sequence.empty()) continue;
    std::string key = joinArrow(sequence);
    auto [it, added] = byKey.emplace(key, groups.size());
    if (added) {
      Group g;
      g.p.Sequence = std::move(sequence);
      g.key = std::move(key);
      groups.push_back(std::move(g));
    }
    Group& g = groups[it->second];
    ++g.p.Count;
    if (resolvedOnFirstPass(e)) ++g.successes;
    g.latencies.push_back(e.LatencyMs);
    g.artifacts.insert(e.Artifacts.begin(), e.Artifacts.end());
  }
  // Sorted while still groups, because the tie-breaking key is not part of the playbook that is
  // returned.
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.p.Count != b.p.Count) return a.p.Count > b.p.Count;
    return a.key < b.key;
  });
  std::vector<DistilledActionPlaybook> out;
  out.reserve(groups.size());
  for (Group& g : groups) {
    g.p.ArtifactKinds.assign(g.artifacts.begin(), g.artifacts.end());
    // A group exists only once a turn has been counted in it, so Count is at least 1 here.
    g.p.FirstPassSuccessRate = roundRate(static_cast<double>(g.successes) / g.p.Count);
    g.p.MedianLatencyMs = medianInt64(g.latencies);
    out.push_back(std::move(g.p));
  }
  return out;
}

// Counts failures from the turns first and the events second. That order is required: the first
// pass notes which requests it has counted, and the second uses the notes to skip events telling
// of the same failure.
std::vector<DistilledFailureSignature> distillFailures(const std::vector<TurnEpisode>& episodes,
                                                       const std::vector<StreamEvent>& events) {
  std::vector<DistilledFailureSignature> sigs;
  std::map<std::pair<std::string, std::string>, size_t> byKey;  // kind, joined sequence
  // Adds one to the signature of this kind and joined sequence, creating it on first use. The
  // sequence is filled in separately because a list holding one empty name joins to the same key
  // as an empty list.
  auto count = [&](const std::string& kind, const std::vector<std::string>& sequence) {
    auto [it, added] = byKey.emplace(std::make_pair(kind, joinArrow(sequence)), sigs.size());
    if (added) sigs.push_back(DistilledFailureSignature{kind, {}, 0});
    DistilledFailureSignature& s = sigs[it->second];
    if (s.ToolSequence.empty() && !sequence.empty()) s.ToolSequence = sequence;
    ++s.Count;
  };

  // What the turns already accounted for, by request ID, or for refusals by request ID and tool
  // name. Empty request IDs are not stored, since they would match unrelated events.
  std::unordered_set<std::string> ratedDown, rewound, dashboardFailed, refused;
  auto remember = [](std::unordered_set<std::string>& set, const std::string& id) {
    if (!id.empty()) set.insert(id);
  };
  for (const TurnEpisode& e : episodes) {
    std::unordered_set<std::string> counted;
    // Counts a kind at most once per turn, keeping the sequence of its first occurrence.
    auto once = [&](const std::string& kind, const std::vector<std::string>& sequence) {
      if (counted.insert(kind).second) count(kind, sequence);
    };
    // Grows along with the loop, so a failing call is filed under the calls up to and including
    // itself: if draft fails in search, draft, send, the sequence is search, draft. The checks
    // after the loop see all the names.
    std::vector<std::string> names;
    for (const ToolCallRecord& t : e.Tools) {
      names.push_back(t.Name);
      // Tested before OK, so a refused call is not counted as a tool error as well.
      if (t.Refused) {
        const std::string name = blank(t.Name) ? "unknown" : trimmed(t.Name);
        once("tool_refused:" + name, names);
        remember(refused, e.RequestID.empty() ? "" : e.RequestID + "|" + t.Name);
      } else if (!t.OK) {
        const std::string errorKind = blank(t.ErrorKind) ? "error" : trimmed(t.ErrorKind);
        // Uses count rather than once: two failing calls in one turn are two errors.
        count("tool_error:" + t.Name + ":" + errorKind, names);
      }
    }
    if (e.DashboardOpenFailed) {
      once("dashboard_open_failed", names);
      remember(dashboardFailed, e.RequestID);
    }
    if (e.Rewound) {
      once("rewound", names);
      remember(rewound, e.RequestID);
    }
    if (e.Rating == "down" || e.Outcome == "rated_down") {
      once("rated_down", names);
      remember(ratedDown, e.RequestID);
    }
    if (e.Outcome == "fallback") once("llm_fallback", names);
    if (e.Outcome == "error") once("turn_error", names);
    // Runs last, so a tag that repeats a kind already counted through once, such as "rewound",
    // adds nothing.
    for (const std::string& tag : e.FailureTags) {
      if (!blank(tag)) once(trimmed(tag), names);
    }
  }

  for (const StreamEvent& e : events) {
    const std::vector<std::string>& steps = e.StepVerbs;
    // An event without a request ID cannot be tied to a turn, so it is counted.
    auto skipped = [&](const std::unordered_set<std::string>& set, const std::string& key) {
      return !e.RequestID.empty() && set.count(key) > 0;
    };
    if (e.Kind == "turn_rated") {
      if (e.Outcome == "down" && !skipped(ratedDown, e.RequestID)) count("rated_down", steps);
    } else if (e.Kind == "tool_refused") {
      std::string name = steps.empty() || blank(steps.front()) ? "unknown" : trimmed(steps.front());
      // The key names the tool too, as in "r1|search", so a refusal of another tool in the same
      // request still counts.
      if (!skipped(refused, e.RequestID + "|" + name)) count("tool_refused:" + name, steps);
    } else if (e.Kind == "turn_rewound") {
      // Rejections and drifts below have no counterpart among the turn checks, so they are counted
      // without a lookup.
      if (!skipped(rewound, e.RequestID)) count("rewound", steps);
    } else if (e.Kind == "task_rejected") {
      std::string mode = blank(e.ApprovalMode) ? "review" : trimmed(e.ApprovalMode);
      count("task_rejected:" + mode, steps);
    } else if (e.Kind == "workflow_drifted") {
      std::string source = blank(e.SourceKind) ? "stream" : trimmed(e.SourceKind);
      count("workflow_drifted:" + source, steps);
    } else if (e.Kind == "dashboard_open_failed") {
      if (!skipped(dashboardFailed, e.RequestID)) count("dashboard_open_failed", steps);
    }
  }

  // Sorts indices instead of the signatures because the joined sequence, the last tie-break, lives
  // only in the map key.
  std::vector<std::pair<std::string, size_t>> order;  // joined sequence, index
  order.reserve(sigs.size());
  for (const auto& [key, index] : byKey) order.emplace_back(key.second, index);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const DistilledFailureSignature& x = sigs[a.second];
    const DistilledFailureSignature& y = sigs[b.second];
    if (x.Count != y.Count) return x.Count > y.Count;
    if (x.Kind != y.Kind) return x.Kind < y.Kind;
    return a.first < b.first;
  });
  std::vector<DistilledFailureSignature> out;
  out.reserve(order.size());
  // Each index occurs once in the map, so no signature is moved from twice. The moving has to wait
  // until the sort, which reads them, is over.
  for (const auto& [_, index] : order) out.push_back(std::move(sigs[index]));
  return out;
}

core::Json ToJson(const DistilledWorkflowPattern& p) {
  core::Json j = core::Json::object();
  j["signature"] = p.Signature;
  j["trigger_kind"] = p.TriggerKind;
  j["source_kinds"] = stringList(p.SourceKinds);
  j["step_verbs"] = stringList(p.StepVerbs);
  j["approval_mode"] = p.ApprovalMode;
  j["observed_count"] = p.ObservedCount;
  j["approved_count"] = p.ApprovedCount;
  j["rejected_count"] = p.RejectedCount;
  j["mended_count"] = p.MendedCount;
  j["drifted_count"] = p.DriftedCount;
  j["approval_rate"] = p.ApprovalRate;
  return j;
}

core::Json ToJson(const DistilledActionPlaybook& p) {
  core::Json j = core::Json::object();
  j["sequence"] = stringList(p.Sequence);
  if (!p.ArtifactKinds.empty()) j["artifact_kinds"] = stringList(p.ArtifactKinds);
  j["count"] = p.Count;
  j["first_pass_success_rate"] = p.FirstPassSuccessRate;
  j["median_latency_ms"] = p.MedianLatencyMs;
  return j;
}

core::Json ToJson(const DistilledFailureSignature& s) {
  core::Json j = core::Json::object();
  j["kind"] = s.Kind;
  if (!s.ToolSequence.empty()) j["tool_sequence"] = stringList(s.ToolSequence);
  j["count"] = s.Count;
  return j;
}

core::Json ToJson(const DistilledReport& r) {
  core::Json j = core::Json::object();
  j["schema_version"] = r.SchemaVersion;
  j["generated_at"] = core::FormatRFC3339Nano(r.GeneratedAt);
  j["policy_id"] = r.PolicyID;
  j["policy_version"] = r.PolicyVersion;
  j["scorecard"] = ToJson(r.Scorecard);
  core::Json workflows = core::Json::array();
  for (const auto& p : r.CommonWorkflows) workflows.push_back(ToJson(p));
  j["common_workflows"] = std::move(workflows);
  core::Json playbooks = core::Json::array();
  for (const auto& p : r.ActionPlaybooks) playbooks.push_back(ToJson(p));
  j["action_playbooks"] = std::move(playbooks);
  core::Json failures = core::Json::array();
  for (const auto& s : r.FailureSignatures) failures.push_back(ToJson(s));
  j["failure_signatures"] = std::move(failures);
  // The same summary that Distill copies out of the scorecard, repeated at the top level.
  if (r.DraftEditSummary) j["draft_edit_summary"] = ToJson(*r.DraftEditSummary);
  return j;
}

core::Result<std::string> WriteDistilledReportText(const DistilledReport& r) {
  return core::WriteJson(ToJson(r), core::JsonWriteOptions{.escape_html = true, .indent = 2});
}

// The returned copy is built before the lock is released, so the policy and both rings belong to
// the same moment.
Recorder::Snapshot Recorder::snapshot() const {
  core::MutexLock lock(mu_);
  return Snapshot{policy_, {episodes_.begin(), episodes_.end()}, {events_.begin(), events_.end()}};
}

chatdojo::Scorecard Recorder::Scorecard() const {
  Snapshot s = snapshot();
  return computeScorecard(s.episodes, s.events, s.policy);
}

// The scorecard and all three lists work on one snapshot, so a turn recorded meanwhile appears in
// all of them or in none.
DistilledReport Recorder::Distill() const {
  Snapshot s = snapshot();
  DistilledReport r;
  r.Scorecard = computeScorecard(s.episodes, s.events, s.policy);
  r.GeneratedAt = std::chrono::system_clock::now();
  r.PolicyID = s.policy.PolicyID;
  r.PolicyVersion = s.policy.Version;
  r.CommonWorkflows = distillWorkflows(s.events);
  r.ActionPlaybooks = distillPlaybooks(s.episodes);
  r.FailureSignatures = distillFailures(s.episodes, s.events);
  r.DraftEditSummary = r.Scorecard.DraftEditSummary;
  return r;
}

DistilledSnapshot Recorder::WriteDistilledSnapshot(std::string_view folder) const {
  // The trace folder is fixed when the recorder is made, so it needs no lock.
  std::string dir = trimmed(folder);
  if (dir.empty()) dir = TraceDir();
  DistilledSnapshot out;
  // Built before anything can fail, so each early return below still carries the report.
  out.report = Distill();
  if (dir.empty()) {
    out.error = ErrTraceDirNotConfigured;
    return out;
  }
  if (core::Error err = makeTraceDir(fs::path(dir))) {
    out.error = err;
    return out;
  }
  core::Result<std::string> text = WriteDistilledReportText(out.report);
  if (!text.ok()) {
    out.error = text.error();
    return out;
  }
  const fs::path path = fs::path(dir) / kDistilledReportFile;
  if (core::Error err = core::WriteFileAtomic(path, *text, kReportFileMode)) {
    out.error = err;
    return out;
  }
  // Set only after the write has succeeded, so a non-empty path means the file is in place.
  out.path = path.string();
  return out;
}

}  // namespace tessaron::chatdojo
