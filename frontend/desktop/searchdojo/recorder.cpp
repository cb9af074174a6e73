// The search-episode recorder: the active policy, the two bounded logs and the trace files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

#include "core/filepath.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

namespace {

// Only the initial reservation; the logs grow past it until keepNewest caps them.
constexpr size_t kInitialRoom = 32;

std::string trimLower(std::string_view s) { return core::ToLower(core::TrimSpace(s)); }

// The words must be given in lower case, since they are compared with the trimmed, lowered input.
// The match is on the whole word: " Email " becomes "email", while "inbox" or an empty string
// gives the fallback.
std::string oneOf(std::string_view s, std::initializer_list<std::string_view> words,
                  std::string_view fallback) {
  std::string t = trimLower(s);
  for (auto w : words) {
    if (t == w) return t;
  }
  return std::string(fallback);
}

// Drops the oldest entries from the front, so the log stays in recording order. The callers hold
// mu_ and call this after each push, so at most one entry goes at a time.
template <typename T>
void keepNewest(std::vector<T>* log) {
  if (log->size() > Recorder::kMaxRecords) {
    log->erase(log->begin(),
               log->begin() + static_cast<std::ptrdiff_t>(log->size() - Recorder::kMaxRecords));
  }
}

// One record as one line in one write, so concurrent appends never interleave within a line.
// Every failure only ends this append: the record is already kept in memory.
void appendJSONL(const std::string& dir, const char* name, const core::Json& record) {
  if (core::MkdirPrivate(dir)) return;
  auto text = core::WriteJson(record);
  if (!text.ok()) return;
  std::string line = std::move(*text);
  line.push_back('\n');
  const std::string path = core::filepath::Join({dir, name});
  // O_APPEND places each write at the current end of the file, O_NOFOLLOW makes the open fail if
  // the name is a symbolic link, and the mode 0600 applies only when the file is created here.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t n;
  // A write that fails with EINTR has written nothing, so repeating it cannot duplicate the line.
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace

// Callers may pass free text, but only a word from the list reaches the logs and reports.
std::string sanitizeSourceScope(std::string_view s) {
  return oneOf(s,
               {"all", "email", "attachment", "chat", "meeting", "spreadsheet", "doc", "local",
                "timeline", "tool_radar"},
               "all");
}

std::string sanitizeToolCategory(std::string_view s) {
  return oneOf(
      s,
      {"crm", "issue_tracker", "erp_accounting", "design", "docs_wiki", "hr_payroll",
       "support_desk", "communication", "analytics", "cloud_storage", "code_hosting", "other_saas"},
      "other_saas");
}

std::string sanitizeSignalKind(std::string_view s) {
  return oneOf(s, {"mention", "app_open", "combined", "browser_domain"}, "combined");
}

// An unknown action counts as ignored, so it can't raise the connect rate by mistake.
std::string sanitizeRadarAction(std::string_view s) {
  return oneOf(s, {"ignored", "snoozed", "connected"}, "ignored");
}

// LocalDebugSummary is left out on purpose: it may hold query text and stays in memory. The keys
// are written in this order, and a test compares the resulting line byte by byte, so adding or
// moving one changes the trace format.
core::Json EpisodeToJSON(const SearchEpisode& e) {
  return core::Json{{"episode_id", e.EpisodeID},
                    {"timestamp", core::FormatRFC3339Nano(e.Timestamp)},
                    {"policy_id", e.PolicyID},
                    {"policy_version", e.PolicyVersion},
                    {"source_scope", e.SourceScope},
                    {"historical_intent", e.HistoricalIntent},
                    {"hit_count", e.HitCount},
                    {"latency_ms", e.LatencyMs},
                    {"clicked_rank", e.ClickedRank},
                    {"receipt_opened", e.ReceiptOpened},
                    {"dwell_ms", e.DwellMs},
                    {"reformulated", e.Reformulated},
                    {"zero_result", e.ZeroResult},
                    {"handed_off_to_chat", e.HandedOffToChat},
                    {"acl_canary_blocked", e.ACLCanaryBlocked}};
}

core::Json RadarEventToJSON(const RadarFeedbackEvent& e) {
  return core::Json{{"event_id", e.EventID},
                    {"timestamp", core::FormatRFC3339Nano(e.Timestamp)},
                    {"tool_category", e.ToolCategory},
                    {"signal_kind", e.SignalKind},
                    {"action", e.Action},
                    {"confidence", e.Confidence}};
}

Recorder::Recorder(std::string traceDir, const SearchPolicy& policy, core::Clock& clock)
    : traceDir_(core::TrimSpace(traceDir)), clock_(clock) {
  // Validate returns an error, so the true branch is the invalid case. A bad policy doesn't stop
  // construction; the recorder starts with the default one.
  policy_ = policy.Validate() ? DefaultPolicy() : policy.Clone();
  episodes_.reserve(kInitialRoom);
  radarSignals_.reserve(kInitialRoom);
}

std::shared_ptr<Recorder> NewRecorder(std::string traceDir, const SearchPolicy& policy) {
  return std::make_shared<Recorder>(std::move(traceDir), policy);
}

// A policy that can't be loaded is replaced by the default without a report. An empty trace
// directory means that records stay in memory only.
std::shared_ptr<Recorder> NewRecorderFromEnv() {
  LoadedPolicy loaded = LoadPolicyFromEnv();
  SearchPolicy policy = loaded.error ? DefaultPolicy() : std::move(loaded.policy);
  return NewRecorder(core::GetEnv("TESSARON_SEARCH_DOJO_TRACE_DIR"), policy);
}

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new policy.
SearchPolicy Recorder::Policy() const {
  core::MutexLock lock(mu_);
  return policy_.Clone();
}

// Validation and copying happen before the lock is taken, which is then held only for the move. A
// rejected policy leaves the active one as it was.
core::Error Recorder::SetPolicy(const SearchPolicy& p) {
  if (auto err = p.Validate()) return err;
  SearchPolicy copy = p.Clone();
  core::MutexLock lock(mu_);
  policy_ = std::move(copy);
  return {};
}

core::Result<SearchPolicy> Recorder::ApplyPolicyJSON(std::string_view text) {
  auto parsed = ParsePolicyJSON(text);
  if (!parsed.ok()) return parsed.error();
  if (auto err = SetPolicy(*parsed)) return err;
  // Hands back the policy parsed from this text instead of reading policy_ again, which another
  // thread may have replaced by now.
  return std::move(*parsed);
}

SearchEpisode Recorder::RecordSearchEpisode(SearchEpisode e) {
  const core::Time now = clock_.Now();
  // A blank identifier is replaced, but one with content is kept exactly as given, spaces
  // included. The sequence number keeps two records from the same millisecond apart and is used up
  // only when an identifier is made.
  if (core::TrimSpace(e.EpisodeID).empty()) {
    e.EpisodeID = "sep_" + std::to_string(core::UnixMillis(now)) + "_" + std::to_string(nextSeq());
  }
  if (e.Timestamp == core::Time{}) e.Timestamp = now;
  e.SourceScope = sanitizeSourceScope(e.SourceScope);
  e.HitCount = std::max<int64_t>(e.HitCount, 0);
  e.LatencyMs = std::max<int64_t>(e.LatencyMs, 0);
  e.ClickedRank = std::max<int64_t>(e.ClickedRank, 0);
  e.DwellMs = std::max<int64_t>(e.DwellMs, 0);
  // This runs after the clamping, so a count of -3 also ends as a zero result. The flag is only
  // ever raised here: a caller who sets it along with hits keeps it.
  if (e.HitCount == 0) e.ZeroResult = true;
  {
    // The policy fields are filled in under the same lock as the push, so identifier and version
    // come from one policy even if SetPolicy runs at the same time.
    core::MutexLock lock(mu_);
    if (core::TrimSpace(e.PolicyID).empty()) e.PolicyID = policy_.policy_id;
    if (core::TrimSpace(e.PolicyVersion).empty()) e.PolicyVersion = policy_.version;
    episodes_.push_back(e);
    keepNewest(&episodes_);
  }
  // The file is written after the lock is released, so a slow disk doesn't hold up other threads.
  // Lines from concurrent calls may therefore land in a different order than in memory.
  if (!traceDir_.empty()) appendJSONL(traceDir_, "search_episodes.jsonl", EpisodeToJSON(e));
  return e;
}

RadarFeedbackEvent Recorder::RecordRadarFeedback(RadarFeedbackEvent e) {
  const core::Time now = clock_.Now();
  if (core::TrimSpace(e.EventID).empty()) {
    e.EventID = "rfb_" + std::to_string(core::UnixMillis(now)) + "_" + std::to_string(nextSeq());
  }
  if (e.Timestamp == core::Time{}) e.Timestamp = now;
  e.ToolCategory = sanitizeToolCategory(e.ToolCategory);
  e.SignalKind = sanitizeSignalKind(e.SignalKind);
  e.Action = sanitizeRadarAction(e.Action);
  // NaN compares false with everything, so it needs the isfinite test. Infinity also becomes 0,
  // whereas a finite 1.7 is cut to 1 below.
  if (!std::isfinite(e.Confidence) || e.Confidence < 0) e.Confidence = 0;
  if (e.Confidence > 1) e.Confidence = 1;
  {
    core::MutexLock lock(mu_);
    radarSignals_.push_back(e);
    keepNewest(&radarSignals_);
  }
  if (!traceDir_.empty()) appendJSONL(traceDir_, "radar_signals.jsonl", RadarEventToJSON(e));
  return e;
}

// Walks the log from the newest entry back and skips blank summaries, which don't count towards n.
// Zero or a negative n means 5.
std::vector<std::string> Recorder::RecentLocalDebugSummaries(int n) const {
  if (n <= 0) n = 5;
  std::vector<std::string> out;
  core::MutexLock lock(mu_);
  for (auto it = episodes_.rbegin(); it != episodes_.rend(); ++it) {
    if (out.size() >= static_cast<size_t>(n)) break;
    // This view points into the log, so the text is copied to out while the lock is still held.
    std::string_view s = core::TrimSpace(it->LocalDebugSummary);
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

// Clears only the two logs. The policy, the sequence counter and the trace files stay, so
// identifiers made later don't repeat earlier ones.
void Recorder::Reset() {
  core::MutexLock lock(mu_);
  episodes_.clear();
  radarSignals_.clear();
}

// Copies the policy and both logs under one lock, so they belong to the same moment and the caller
// can compute from them without holding it.
Recorder::Snapshot Recorder::snapshot() const {
  core::MutexLock lock(mu_);
  return Snapshot{policy_.Clone(), episodes_, radarSignals_};
}

}  // namespace tessaron::searchdojo
