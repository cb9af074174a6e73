// The chat dojo's place in App: the one recorder of the process, its reset with local state, the
// local-files events it turns into operational events (so watched workbooks and discovered
// workflows count in the dojo's scorecard), and the interface's operations on it.
//
// The operations call the recorder directly, without the panic guard: the recorder's work is
// plain computation over its own memory and reports its failures as values.

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/app/app.h"
#include "frontend/desktop/app/operations.h"

namespace tessaron::desktop {
namespace {

// A member as text when it is one; anything else reads as empty, since a payload is the
// emitter's JSON and a part of it may be missing.
std::string textAt(const core::Json& j, const char* key) {
  // Checked before the lookup, so a null, an array or a bare string reads as empty text.
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Returns a reference into the given value, or to a shared null when the member is missing, so
// lookups can be chained without checks: a missing "spec" gives null, and "known" of that is null
// again. The value passed in must outlive the result, so do not hand it a temporary and keep the
// reference.
const core::Json& memberAt(const core::Json& j, const char* key) {
  // Static, because the reference returned must stay valid after the call.
  static const core::Json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// Trailing slashes are dropped first, so "/home/u/Books/" gives "Books". A path without a slash is
// returned whole.
std::string lastPathElement(std::string_view path) {
  std::string_view p = core::TrimRight(path, "/");
  // Nothing left after trimming means either an empty path, which stays empty, or one made of
  // slashes, which gives "/".
  if (p.empty()) return path.empty() ? "" : "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Holds the fields that the three watched-file events share, so they cannot drift apart; the
// summary is left empty for the caller to fill.
chatdojo::StreamEvent fileSaveEvent(std::string kind, std::string outcome) {
  chatdojo::StreamEvent e;
  e.Kind = std::move(kind);
  e.SourceKind = "file";
  e.TriggerKind = "file_save";
  e.ApprovalMode = "live_view";
  e.StepVerbs = {"watch_save", "refresh_dashboard"};
  e.Outcome = std::move(outcome);
  return e;
}

// Sorts a free-text trigger by the first matching word group, ignoring case. The order decides
// when several match: "After the meeting, save the file" is meeting_end, and "email the file" is
// file_save.
std::string triggerKind(std::string_view summary) {
  std::string s = core::ToLower(summary);
  // Matches parts of words as well, so "profile" counts as "file" and "saved" as "save".
  auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  if (has("meeting")) return "meeting_end";
  if (has("save") || has("excel") || has("file")) return "file_save";
  if (has("email") || has("message")) return "inbound_message";
  return "event";
}

// Starts from defaults and replaces each one just when the proposal gives a usable value, so a
// proposal with missing parts still yields a complete event.
chatdojo::StreamEvent discoveredEvent(const core::Json& proposal) {
  chatdojo::StreamEvent e;
  e.Kind = "workflow_discovered";
  e.WorkflowID = textAt(proposal, "id");
  e.SourceKind = "file";
  e.TriggerKind = "event";
  e.ApprovalMode = "approval_gated";
  e.Outcome = "ok";
  const core::Json& spec = memberAt(proposal, "spec");
  // Tells "no steps listed" from "steps listed but blank"; an empty verb list alone could not.
  bool stepsGiven = false;
  if (spec.is_object()) {
    const core::Json& known = memberAt(spec, "known");
    const core::Json& sources = memberAt(known, "sources");
    // The first source alone decides the source kind. The emptiness check must come before
    // front(), which is undefined on an empty array.
    if (sources.is_array() && !sources.empty()) {
      std::string kind = textAt(sources.front(), "kind");
      if (!kind.empty()) e.SourceKind = kind;
    }
    // A missing summary reads as empty text, matches no word and gives "event", the same as the
    // default.
    e.TriggerKind = triggerKind(textAt(known, "trigger_summary"));
    std::string mode = textAt(known, "approval_mode");
    if (!mode.empty()) e.ApprovalMode = mode;
    const core::Json& steps = memberAt(known, "steps");
    if (steps.is_array() && !steps.empty()) {
      // Set before the verbs are read, so a list of blank verbs does not fall back to the
      // proposal's kind.
      stepsGiven = true;
      for (const core::Json& step : steps) {
        std::string verb(core::TrimSpace(textAt(step, "verb")));
        if (!verb.empty()) e.StepVerbs.push_back(std::move(verb));
      }
    }
  }
  // With no steps, the kind stands in as the single verb: a proposal of kind "digest" gives
  // {"digest"}.
  if (!stepsGiven) e.StepVerbs = {textAt(proposal, "kind")};
  std::string title(core::TrimSpace(textAt(proposal, "title")));
  // A blank title leaves the summary empty, so the fixed text never appears without a name.
  if (!title.empty()) e.LocalSummary = "Discovered workflow candidate from live signals: " + title;
  return e;
}

}  // namespace

// Returns the one recorder, making it at first use. The mutex guards the pointer, not the work
// done through it: callers use the reference after the lock is released, which holds because a
// stored recorder is never replaced.
chatdojo::Recorder& App::ensureChatDojo() {
  {
    core::MutexLock lock(chatDojoMu_);
    if (chatDojo_) return *chatDojo_;
  }
  // Made outside the lock, since it reads the policy file; the first one stored is the one every
  // caller gets, and a racing twin is dropped unused (nothing is on disk before a first line).
  std::unique_ptr<chatdojo::Recorder> made = chatdojo::NewRecorderFromEnv();
  // The second check is needed because another thread may have stored its recorder while this one
  // was being made. The lock is declared after the new recorder, so it is released before an
  // unused twin is destroyed.
  core::MutexLock lock(chatDojoMu_);
  if (!chatDojo_) chatDojo_ = std::move(made);
  return *chatDojo_;
}

// Empties the recorder but does not make one, so a reset before first use stays without effect. A
// seam, when set, takes over the whole call.
void App::resetChatDojo() {
  if (localfsSeams_.resetChatDojo) {
    localfsSeams_.resetChatDojo();
    return;
  }
  chatdojo::Recorder* r = nullptr;
  {
    // The lock covers just the pointer read; the reset itself runs outside it, so ensureChatDojo
    // is not held up meanwhile.
    core::MutexLock lock(chatDojoMu_);
    r = chatDojo_.get();
  }
  // The recorder is never dropped once made, so it outlives this call.
  if (r != nullptr) r->Reset();
}

core::Error App::eraseChatDojoTraces() {
  if (localfsSeams_.eraseChatDojoTraces) {
    // The seam reports nothing back, so this path counts as success.
    localfsSeams_.eraseChatDojoTraces();
    return {};
  }
  // Traces of an earlier run are on disk even when this one has not made its recorder yet.
  return ensureChatDojo().EraseTraces();
}

// Turns one named local-files event into none, one or several stream events. A name that no branch
// handles records nothing, though the recorder is made by then.
void App::recordLocalFSEventToChatDojo(std::string_view name, const core::Json& payload) {
  if (localfsSeams_.recordLocalFSEventToChatDojo) {
    localfsSeams_.recordLocalFSEventToChatDojo(name, payload);
    return;
  }
  chatdojo::Recorder& dojo = ensureChatDojo();
  if (name == "localfs:watch-error") {
    chatdojo::StreamEvent e = fileSaveEvent("workflow_drifted", "drift");
    e.LocalSummary = "A watched local spreadsheet could not be refreshed on the latest save.";
    dojo.RecordStreamEvent(std::move(e));
  } else if (name == "localfs:dashboard-updated") {
    // The snapshot's own file name wins; the path is the fallback when the snapshot is missing or
    // its name is blank. "/home/u/Books/Q3 forecast.xlsx" then gives "Q3 forecast.xlsx".
    std::string file(core::TrimSpace(textAt(memberAt(payload, "snapshot"), "file_name")));
    if (file.empty()) file = lastPathElement(textAt(payload, "file_path"));
    chatdojo::StreamEvent updated = fileSaveEvent("file_updated", "ok");
    updated.LocalSummary =
        file.empty() ? "A watched local workbook saved and refreshed its live dashboard."
                     : "Watched workbook " + file + " saved and refreshed its live dashboard.";
    // One save gives two events in this order: the file's update with its summary, then the
    // workflow run it set off, without one.
    dojo.RecordStreamEvent(std::move(updated));
    dojo.RecordStreamEvent(fileSaveEvent("workflow_triggered", "ok"));
  } else if (name == "localfs:engine-ready") {
    // A brief that is null, or whose proposals are not an array, records nothing.
    if (!payload.is_object()) return;
    const core::Json& proposals = memberAt(payload, "proposals");
    if (!proposals.is_array()) return;
    for (const core::Json& p : proposals) {
      // An entry that is not an object is skipped and the rest are still recorded, in the order of
      // the brief.
      if (p.is_object()) dojo.RecordStreamEvent(discoveredEvent(p));
    }
  }
}

chatdojo::Policy App::ChatDojoGetPolicy(const core::Context&) { return ensureChatDojo().Policy(); }

// Checking is left to the recorder; success returns the policy now in force, failure the
// recorder's error.
core::Result<chatdojo::Policy> App::ChatDojoApplyPolicy(const core::Context&,
                                                        const std::string& policyJSON) {
  return ensureChatDojo().ApplyPolicyJSON(policyJSON);
}

chatdojo::Scorecard App::ChatDojoScorecard(const core::Context&) {
  return ensureChatDojo().Scorecard();
}

chatdojo::DistilledReport App::ChatDojoDistillReport(const core::Context&) {
  return ensureChatDojo().Distill();
}

core::Result<std::string> App::ChatDojoExportSnapshot(const core::Context&,
                                                      const std::string& folder) {
  chatdojo::DistilledSnapshot s = ensureChatDojo().WriteDistilledSnapshot(folder);
  // The snapshot carries both an error and a path, so the error is looked at before the path is
  // used.
  if (s.error) return s.error;
  return s.path;
}

std::string App::ChatDojoTraceDir(const core::Context&) { return ensureChatDojo().TraceDir(); }

void App::ChatDojoRecordDashboardOpenFailure(const core::Context&, const std::string& requestID,
                                             const std::string& page,
                                             const std::string& workItemOrigin,
                                             const std::string& reason) {
  ensureChatDojo().MarkDashboardOpenFailed(requestID, page, workItemOrigin, reason);
}

void App::ChatDojoRecordToolRefusal(const core::Context&, const std::string& requestID,
                                    const std::string& toolName, const std::string& detail) {
  ensureChatDojo().MarkToolRefused(requestID, toolName, detail);
}

// Decoding comes first, so refused text returns its error before the recorder is touched.
core::Error App::ChatDojoRecordDraftEditTelemetry(const core::Context&, const std::string& taskID,
                                                  const std::string& telemetryJSON) {
  core::Result<emaildraft::DraftEditTelemetry> t =
      chatdojo::DecodeDraftEditTelemetry(telemetryJSON);
  if (!t.ok()) return t.error();
  chatdojo::Recorder& dojo = ensureChatDojo();
  // Trimming precedes the cut so that blanks do not count towards the limit, and the cut is by
  // code points so that no UTF-8 character is split.
  const std::string id =
      core::FirstRunes(core::TrimSpace(taskID), chatdojo::kMaxDraftEditTaskIDCodePoints);
  dojo.RecordDraftEditTelemetry(id, *t);
  return core::Error();
}

// Binds each operation under the name the page calls. The functions keep a plain pointer to the
// App, so it must outlive the bindings. Arguments are read by position, an argument error becomes
// the operation's result, and operations without a value answer with JSON null.
void registerChatDojoOperations(App& app, window::Bindings& b) {
  App* a = &app;
  b.Add("ChatDojoGetPolicy",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return chatdojo::ToJson(a->ChatDojoGetPolicy(ctx));
        });
  b.Add("ChatDojoApplyPolicy",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto text = stringArg(args, 0);
          if (!text.ok()) return text.error();
          auto p = a->ChatDojoApplyPolicy(ctx, *text);
          if (!p.ok()) return p.error();
          return chatdojo::ToJson(*p);
        });
  b.Add("ChatDojoScorecard",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return chatdojo::ToJson(a->ChatDojoScorecard(ctx));
        });
  b.Add("ChatDojoDistillReport",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return chatdojo::ToJson(a->ChatDojoDistillReport(ctx));
        });
  b.Add("ChatDojoExportSnapshot",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto folder = stringArg(args, 0);
          if (!folder.ok()) return folder.error();
          auto path = a->ChatDojoExportSnapshot(ctx, *folder);
          if (!path.ok()) return path.error();
          return core::Json(*path);
        });
  b.Add("ChatDojoTraceDir",
        [a](const core::Context& ctx, const core::Json&) -> core::Result<core::Json> {
          return core::Json(a->ChatDojoTraceDir(ctx));
        });
  b.Add("ChatDojoRecordDashboardOpenFailure",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          // Every argument is read before the App is called, so one bad argument means nothing is
          // recorded.
          std::string fields[4];
          for (size_t i = 0; i < 4; ++i) {
            auto v = stringArg(args, i);
            if (!v.ok()) return v.error();
            fields[i] = std::move(*v);
          }
          a->ChatDojoRecordDashboardOpenFailure(ctx, fields[0], fields[1], fields[2], fields[3]);
          return core::Json();
        });
  b.Add("ChatDojoRecordToolRefusal",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          std::string fields[3];
          for (size_t i = 0; i < 3; ++i) {
            auto v = stringArg(args, i);
            if (!v.ok()) return v.error();
            fields[i] = std::move(*v);
          }
          a->ChatDojoRecordToolRefusal(ctx, fields[0], fields[1], fields[2]);
          return core::Json();
        });
  b.Add("ChatDojoRecordDraftEditTelemetry",
        [a](const core::Context& ctx, const core::Json& args) -> core::Result<core::Json> {
          auto taskID = stringArg(args, 0);
          if (!taskID.ok()) return taskID.error();
          auto text = stringArg(args, 1);
          if (!text.ok()) return text.error();
          // An error tests true when it is set, so the body runs on refusal and the decoder's
          // message reaches the page.
          if (core::Error err = a->ChatDojoRecordDraftEditTelemetry(ctx, *taskID, *text)) {
            return err;
          }
          return core::Json();
        });
}

}  // namespace tessaron::desktop
