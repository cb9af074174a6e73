/*
 * Keeps the recent chat turns and stream events in memory and, when a trace folder is set, appends
 * each as a JSON line on disk. A record gets its missing fields, is redacted, enters a bounded
 * list under mu_ and is traced after that lock is released. An event also patches the newest
 * episode with its request id, and the Mark and telemetry methods work by building such an event.
 * mu_ guards the policy, the redaction terms and both lists, while filesMu_ and the erasures_
 * count keep records from before an erasure out of the files. Failed trace writes are dropped, so
 * they do not disturb recording.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/buildinfo.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/chatdojo/internal.h"

namespace tessaron::chatdojo {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kTraceDirMode = 0750;
// Traces hold conversation data, so only the owner may read them, even though the folder's mode
// lets its group in.
constexpr mode_t kTraceFileMode = 0600;

core::Time nowUTC() { return std::chrono::system_clock::now(); }

// A default-constructed time stands for "not given", so a caller cannot record exactly that
// instant; it would be replaced by the current time.
bool isZero(core::Time t) { return t == core::Time{}; }

std::string trimmed(std::string_view s) { return std::string(core::TrimSpace(s)); }

}  // namespace

// Creates the folder and its missing parents, each new one with exactly kTraceDirMode (mkdir's
// mode is narrowed by the umask, so it is set again).
core::Error makeTraceDir(const fs::path& dir) {
  // A bare file name has an empty parent path, and then there is no folder to make.
  if (dir.empty()) return core::Error();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return core::Error();
    // Something other than a folder already has this name, and mkdir could not succeed.
    return core::PathError("mkdir", dir.string(), ENOTDIR);
  }
  // The parent of the root is the root itself, so the comparison ends the recursion there. For
  // /a/b with neither present, /a is made first and then /a/b.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (core::Error err = makeTraceDir(dir.parent_path())) return err;
  }
  if (::mkdir(dir.c_str(), kTraceDirMode) != 0) {
    // Another thread or process may have made the folder since the stat above. That counts as
    // success, and its mode is left as it is.
    if (errno == EEXIST) return core::Error();
    return core::PathError("mkdir", dir.string(), errno);
  }
  ::chmod(dir.c_str(), kTraceDirMode);
  return core::Error();
}

// Appends one record as one line, making the folder on demand. It takes no lock of its own and can
// be called from several threads or processes at once.
core::Error appendJSONL(const std::string& path, const core::Json& record) {
  fs::path p(path);
  if (core::Error err = makeTraceDir(p.parent_path())) return err;
  // The text is produced before the file is opened, so a record that cannot be written as JSON
  // does not leave an empty file behind.
  core::Result<std::string> text = core::WriteJson(record);
  if (!text.ok()) return text.error();
  std::string line = std::move(*text);
  // The newline belongs to the same buffer as the record, so both go out in the single write
  // below.
  line += '\n';
  // A link planted at the file's name is refused rather than followed.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kTraceFileMode);
  if (fd < 0) return core::PathError("open", path, errno);
  // One write per line: lines of concurrent writers never mix in a file opened for appending.
  ssize_t n = ::write(fd, line.data(), line.size());
  // close() may overwrite errno, so the value from write() is saved first.
  int writeErrno = errno;
  ::close(fd);
  if (n < 0) return core::PathError("write", path, writeErrno);
  // A short write, for instance on a nearly full disk, sets no errno and is reported as EIO. It is
  // not retried, because a second write could land after another writer's line.
  if (static_cast<size_t>(n) != line.size()) return core::PathError("write", path, EIO);
  return core::Error();
}

std::string DefaultDogfoodTraceDir() {
  // Without a per-user cache folder there is no tracing: a fixed name in the shared temporary
  // folder could be made first, or planted as a link, by another user.
  core::Result<fs::path> cache = core::AppCacheDir();
  // The empty string is the sign for "no tracing" throughout the recorder, so a missing cache
  // folder needs no error of its own.
  if (!cache.ok() || core::TrimSpace(cache->string()).empty()) return "";
  return (*cache / "chat-dojo" / "traces").string();
}

// An explicit value decides first, even in a test build; only a blank one falls through to the
// test check and then to the default folder. " OFF " gives "", while "/X/Traces" comes back with
// its case kept, since only the copy used for comparing is lowered.
std::string resolveTraceDirFromEnv(std::string_view value, bool testBuild) {
  std::string v = trimmed(value);
  if (!v.empty()) {
    std::string lower = core::ToLower(v);
    if (lower == "0" || lower == "off" || lower == "none" || lower == "false") return "";
    return v;
  }
  if (testBuild) return "";
  return DefaultDogfoodTraceDir();
}

std::unique_ptr<Recorder> NewRecorderFromEnv() {
  LoadedPolicy loaded = LoadPolicyFromEnv();
  // A policy file that fails to parse leaves an empty policy in the result, so on any error the
  // default is used instead. The error itself is not reported here.
  chatdojo::Policy policy = loaded.error ? DefaultPolicy() : std::move(loaded.policy);
  std::string dir = resolveTraceDirFromEnv(core::GetEnv("TESSARON_CHAT_DOJO_TRACE_DIR"),
                                           core::build::TestFlag() == "1");
  return std::make_unique<Recorder>(std::move(dir), policy);
}

Recorder::Recorder(std::string traceDir, const chatdojo::Policy& policy)
    : policy_(policy.Validate() ? DefaultPolicy() : policy), traceDir_(trimmed(traceDir)) {}

std::string Recorder::nextID(std::string_view prefix) {
  // Turns and events share one counter, so an id such as ep_1700000000000_1 may be followed by
  // ev_1700000000000_2. The number tells apart ids made in the same millisecond. Relaxed order is
  // enough because only uniqueness matters, not the order of other memory.
  uint64_t n = seq_.fetch_add(1, std::memory_order_relaxed) + 1;
  return core::Format("%s_%d_%d", prefix, core::UnixMillis(nowUTC()), n);
}

// No lock is needed, because the methods here do not change traceDir_ after construction.
std::string Recorder::TraceDir() const { return traceDir_; }

// New terms apply to later records only; what is already stored or traced is not scrubbed again.
void Recorder::SetRedactionTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> cleaned = dedupeNonEmpty(terms);
  core::MutexLock lock(mu_);
  redactionTerms_ = std::move(cleaned);
}

chatdojo::Policy Recorder::Policy() const {
  core::MutexLock lock(mu_);
  return policy_;
}

core::Error Recorder::SetPolicy(const chatdojo::Policy& p) {
  // The check comes before the change, so a refused policy leaves the current one in force.
  if (core::Error err = p.Validate()) return err;
  core::MutexLock lock(mu_);
  policy_ = p;
  return core::Error();
}

// The text is laid over the built-in default, not over the policy in force. Settings from an
// earlier call therefore do not carry over, and blank text brings back the default.
core::Result<chatdojo::Policy> Recorder::ApplyPolicyJSON(std::string_view text) {
  core::Result<chatdojo::Policy> p = ParsePolicyJSON(text);
  if (!p.ok()) return p.error();
  if (core::Error err = SetPolicy(*p)) return err;
  return p;
}

// Clears memory only. The trace files stay, and the id counter runs on so that later ids do not
// repeat earlier ones.
void Recorder::Reset() {
  core::MutexLock lock(mu_);
  episodes_.clear();
  events_.clear();
}

// Empties the lists first and then the files. A recorder that stored its entry before the clearing
// holds the old count: if it is already appending, the writer lock waits and its line is wiped
// afterwards; if it comes later, appendTrace sees the changed count and writes nothing.
core::Error Recorder::EraseTraces() {
  {
    core::MutexLock lock(mu_);
    episodes_.clear();
    events_.clear();
    // The count rises under the same lock that clears the lists, so an entry and the count read
    // with it fall on the same side of the erasure.
    erasures_.fetch_add(1);
  }
  if (traceDir_.empty()) return core::Error();
  core::WriterLock files(filesMu_);
  core::Error first;
  for (const char* name : {"episodes.jsonl", "stream_events.jsonl", kDistilledReportFile}) {
    core::Error err = core::WipeFile(fs::path(traceDir_) / name);
    // A failure does not stop the loop, so the remaining files are still wiped. The first error is
    // the one returned.
    if (err && !first) first = err;
  }
  return first;
}

void Recorder::appendTrace(const char* file, const core::Json& record, uint64_t erasures) {
  if (traceDir_.empty()) return;
  // Recorders share this lock and may append side by side; only an erasure takes it exclusively.
  core::ReaderLock files(filesMu_);
  // The count has to be compared while the lock is held. Checked earlier, an erasure could finish
  // in between and the old record would reappear in a wiped file.
  if (erasures_.load() != erasures) return;
  (void)appendJSONL((fs::path(traceDir_) / file).string(), record);
}

// Works on its own copy and returns the redacted form, which is also what is kept in memory and
// traced.
TurnEpisode Recorder::RecordTurn(TurnEpisode e) {
  const core::Time now = nowUTC();
  if (e.EpisodeID.empty()) e.EpisodeID = nextID("ep");
  if (isZero(e.StartedAt)) e.StartedAt = now;
  if (isZero(e.FinishedAt)) e.FinishedAt = now;
  // A latency given by the caller is kept. Otherwise it is computed, 1000 ms to 3500 ms giving
  // 2500, unless the turn appears to end before it starts, which leaves the value alone.
  if (e.LatencyMs < 1 && e.FinishedAt >= e.StartedAt) {
    e.LatencyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(e.FinishedAt - e.StartedAt).count();
  }
  if (e.Outcome.empty()) e.Outcome = "resolved";
  std::vector<std::string> terms;
  {
    core::MutexLock lock(mu_);
    // Id, version and terms are read under one lock, so a policy change in between cannot pair the
    // id of one policy with the version of another.
    if (e.PolicyID.empty()) e.PolicyID = policy_.PolicyID;
    if (e.PolicyVersion.empty()) e.PolicyVersion = policy_.Version;
    terms = redactionTerms_;
  }
  // Tags and scrubbing are pure work on the caller's copy and a copy of the terms, so they run
  // outside the lock: eight recording threads would otherwise queue behind each other's
  // scrubbing, which is most of a record's cost.
  e.Artifacts = dedupeNonEmpty(e.Artifacts);
  // Tags are derived before redaction and so see the original values.
  e.FailureTags = deriveEpisodeFailureTags(e);
  TurnEpisode stored = RedactTurnEpisode(e, terms);
  uint64_t erasures = 0;
  {
    core::MutexLock lock(mu_);
    episodes_.push_back(stored);
    while (episodes_.size() > kMaxEpisodes) episodes_.pop_front();
    // Read in the same locked section as the insertion, which is what lets appendTrace tell
    // whether an erasure came after it.
    erasures = erasures_.load();
  }
  appendTrace("episodes.jsonl", ToJson(stored), erasures);
  return stored;
}

// Completes, sanitises and redacts an event, stores it, then carries its meaning over to the
// matching episode. Only the copy in memory is patched: the episode's line in the trace file stays
// as written, and the event's own line records the change.
StreamEvent Recorder::RecordStreamEvent(StreamEvent e) {
  const core::Time now = nowUTC();
  if (e.EventID.empty()) e.EventID = nextID("ev");
  if (isZero(e.Timestamp)) e.Timestamp = now;
  // Blank verbs disappear here, so a refusal whose only verb is blank has no tool name left below.
  e.StepVerbs = dedupeNonEmpty(e.StepVerbs);
  if (e.DraftTelemetry) {
    const emaildraft::DraftEditTelemetry& d = *e.DraftTelemetry;
    // The telemetry is rebuilt field by field even if the caller says it is clean, so free text
    // placed in one of its fields does not pass through unchecked.
    e.DraftTelemetry = emaildraft::SanitizeEditTelemetry(
        d.AudienceClass, d.StakesClass, d.HasFingerprint, d.SameRecipientHit, d.Outcome,
        d.EditDistanceBucket, d.LengthDeltaBucket, d.GreetingEdited, d.SignoffEdited,
        d.SubjectEdited, d.PlaceholderResolved, d.ToneNudge);
  }
  if (e.OnboardingTelemetry) {
    const chatdojo::OnboardingTelemetry& o = *e.OnboardingTelemetry;
    e.OnboardingTelemetry = SanitizeOnboardingTelemetry(
        o.Step, o.InputMode, o.HostingChoice, o.CloudInterest, o.PersonalizationMode, o.RoleMode,
        o.AlertsOptedIn, o.DurationMs, o.SessionHash);
  }
  std::vector<std::string> terms;
  {
    core::MutexLock lock(mu_);
    terms = redactionTerms_;
  }
  StreamEvent stored = RedactStreamEvent(e, terms);
  // The reason a refusal gives its tool records, scrubbed before the lock for the same reason.
  const std::string refusalReason =
      stored.Kind == "tool_refused" ? RedactTextWithTerms(stored.LocalSummary, terms) : "";
  uint64_t erasures = 0;
  {
    core::MutexLock lock(mu_);
    events_.push_back(stored);
    while (events_.size() > kMaxEvents) events_.pop_front();
    erasures = erasures_.load();
    TurnEpisode* ep = nullptr;
    // Without this check an event with no request id would match episodes that have none either.
    if (!stored.RequestID.empty()) {
      // The search runs from the back because a request can have several episodes and the newest
      // is meant. Both ids are in their stored, redacted form, so they compare alike.
      for (auto it = episodes_.rbegin(); it != episodes_.rend(); ++it) {
        if (it->RequestID == stored.RequestID) {
          ep = &*it;
          break;
        }
      }
    }
    if (ep != nullptr) {
      auto addTag = [ep](const std::string& tag) {
        ep->FailureTags.push_back(tag);
        // Refusing the same tool twice leaves a single tag.
        ep->FailureTags = dedupeNonEmpty(ep->FailureTags);
      };
      if (stored.Kind == "tool_refused") {
        if (!stored.StepVerbs.empty()) {
          const std::string tool = stored.StepVerbs.front();
          addTag("tool_refused:" + tool);
          const std::string& reason = refusalReason;
          bool found = false;
          // The event does not say which call was refused, so every call of that tool is marked. A
          // reason already present is kept.
          for (ToolCallRecord& t : ep->Tools) {
            if (t.Name != tool) continue;
            found = true;
            t.OK = false;
            t.Refused = true;
            if (t.RefusalReason.empty() && !reason.empty()) t.RefusalReason = reason;
          }
          // A tool refused before any call was recorded still has to show up in the episode, so an
          // entry with zero duration stands in for the call.
          if (!found) {
            ep->Tools.push_back(ToolCallRecord{tool, 0, false, "refused", "", true, reason});
          }
        }
      } else if (stored.Kind == "turn_rewound") {
        ep->Rewound = true;
        ep->Outcome = "rewound";
        addTag("rewound");
      } else if (stored.Kind == "dashboard_open_failed") {
        ep->DashboardOpenFailed = true;
        addTag("dashboard_open_failed");
      } else if (stored.Kind == "turn_rated") {
        // The rating is stored whatever its text, but only "up" and "down" change the outcome.
        // Tags are only added, so an "up" after a "down" leaves the rated_down tag in place.
        ep->Rating = stored.Outcome;
        if (stored.Outcome == "up") {
          ep->Outcome = "rated_up";
        } else if (stored.Outcome == "down") {
          ep->Outcome = "rated_down";
          addTag("rated_down");
        }
      }
    }
  }
  appendTrace("stream_events.jsonl", ToJson(stored), erasures);
  return stored;
}

StreamEvent Recorder::RecordDraftEditTelemetry(std::string_view requestID,
                                               const emaildraft::DraftEditTelemetry& d) {
  // RecordStreamEvent sanitises again, but the verbs and the outcome below are taken from these
  // values and need them clean already.
  emaildraft::DraftEditTelemetry t = emaildraft::SanitizeEditTelemetry(
      d.AudienceClass, d.StakesClass, d.HasFingerprint, d.SameRecipientHit, d.Outcome,
      d.EditDistanceBucket, d.LengthDeltaBucket, d.GreetingEdited, d.SignoffEdited, d.SubjectEdited,
      d.PlaceholderResolved, d.ToneNudge);
  StreamEvent e;
  e.Kind = "draft_edit_telemetry";
  e.SourceKind = "email";
  e.TriggerKind = "inbox_approval";
  e.ApprovalMode = "approval_gated";
  e.RequestID = trimmed(requestID);
  e.StepVerbs = {"compose_email_draft", "human_review", t.Outcome};
  // Outcomes other than skipped and rejected count as approved; the finer value stays in the step
  // verbs and the telemetry.
  e.Outcome = t.Outcome == "skipped"    ? "skipped"
              : t.Outcome == "rejected" ? "rejected"
                                        : "approved";
  e.DraftTelemetry = std::move(t);
  return RecordStreamEvent(std::move(e));
}

StreamEvent Recorder::RecordOnboardingTelemetry(std::string_view step, std::string_view inputMode,
                                                std::string_view hostingChoice,
                                                std::string_view cloudInterest,
                                                std::string_view personalizationMode,
                                                std::string_view roleMode, bool alertsOptedIn,
                                                int64_t durationMs, std::string_view sessionHash) {
  // Sanitised here because the step and input mode also become step verbs. No request id is set,
  // so the event patches no episode.
  chatdojo::OnboardingTelemetry t = SanitizeOnboardingTelemetry(
      step, inputMode, hostingChoice, cloudInterest, personalizationMode, roleMode, alertsOptedIn,
      durationMs, sessionHash);
  StreamEvent e;
  e.Kind = "onboarding_telemetry";
  e.SourceKind = "onboarding";
  e.TriggerKind = "onboarding_step";
  e.StepVerbs = {"onboarding", t.Step, t.InputMode};
  e.Outcome = "ok";
  e.OnboardingTelemetry = std::move(t);
  return RecordStreamEvent(std::move(e));
}

void Recorder::MarkDashboardOpenFailed(std::string_view requestID, std::string_view page,
                                       std::string_view workItemOrigin, std::string_view reason) {
  StreamEvent e;
  e.Kind = "dashboard_open_failed";
  // The source falls back from the work item's origin to the page and then to a fixed word, so it
  // is not left empty.
  e.SourceKind = trimmed(workItemOrigin);
  if (e.SourceKind.empty()) e.SourceKind = trimmed(page);
  if (e.SourceKind.empty()) e.SourceKind = "dashboard";
  e.TriggerKind = "chat_request";
  e.RequestID = trimmed(requestID);
  e.StepVerbs = {"open_dashboard"};
  e.Outcome = "dashboard_open_failed";
  e.LocalSummary = trimmed(reason);
  RecordStreamEvent(std::move(e));
}

void Recorder::MarkToolRefused(std::string_view requestID, std::string_view tool,
                               std::string_view reason) {
  std::string name = trimmed(tool);
  // A blank verb would be dropped by RecordStreamEvent and the refusal would not reach the
  // episode, hence the placeholder name.
  if (name.empty()) name = "unknown";
  StreamEvent e;
  e.Kind = "tool_refused";
  e.SourceKind = "tool";
  e.TriggerKind = "chat_request";
  e.RequestID = trimmed(requestID);
  e.StepVerbs = {name};
  e.Outcome = "tool_refused:" + name;
  e.LocalSummary = trimmed(reason);
  RecordStreamEvent(std::move(e));
}

void Recorder::MarkTurnRewound(const std::vector<std::string>& requestIDs,
                               std::string_view reason) {
  // Each request gets its own event, since one event can patch only one episode.
  for (const std::string& id : requestIDs) {
    if (core::TrimSpace(id).empty()) continue;
    StreamEvent e;
    e.Kind = "turn_rewound";
    e.SourceKind = "chat";
    e.RequestID = id;
    e.Outcome = "rewound";
    e.LocalSummary = std::string(reason);
    RecordStreamEvent(std::move(e));
  }
}

void Recorder::MarkTurnRated(std::string_view requestID, std::string_view rating, int64_t noteLen) {
  std::string id = trimmed(requestID);
  if (id.empty()) return;
  {
    // The event built below carries no note length, so it is put on the episode directly. The lock
    // must end before RecordStreamEvent, which takes it again itself.
    core::MutexLock lock(mu_);
    for (auto it = episodes_.rbegin(); it != episodes_.rend(); ++it) {
      if (it->RequestID == id) {
        it->RatingNoteLen = noteLen;
        break;
      }
    }
  }
  StreamEvent e;
  e.Kind = "turn_rated";
  e.SourceKind = "chat";
  e.RequestID = id;
  e.Outcome = trimmed(rating);
  RecordStreamEvent(std::move(e));
}

// Returns the newest distinct summaries, newest first; a limit of zero or less means 5. Repeats
// are judged by kind and lowercased text, so "Same note" and "same NOTE" of one kind give one
// line, in the spelling of the later event.
std::vector<std::string> Recorder::RecentOperationalSummary(int limit) const {
  if (limit <= 0) limit = 5;
  std::vector<std::string> out;
  std::vector<std::string> keys;
  core::MutexLock lock(mu_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (out.size() >= static_cast<size_t>(limit)) break;
    std::string summary = trimmed(it->LocalSummary);
    if (summary.empty()) continue;
    std::string key = it->Kind + "|" + core::ToLower(summary);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(summary));
  }
  return out;
}

// Returns a copy, so callers can walk it without the lock while recording goes on.
std::vector<TurnEpisode> Recorder::Episodes() const {
  core::MutexLock lock(mu_);
  return {episodes_.begin(), episodes_.end()};
}

std::vector<StreamEvent> Recorder::Events() const {
  core::MutexLock lock(mu_);
  return {events_.begin(), events_.end()};
}

}  // namespace tessaron::chatdojo
